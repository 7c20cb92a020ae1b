// The enrolment wizard in its frame against a passport manager in this
// process, driven as a person drives it: a new passport with a wrong and
// then the right password, the question before destroying a token's
// passport, the edit path that keeps the stored password, the offer of a
// password to an account without one, and a failed fill that deletes the
// new passport and ends the wizard cancelled. Passwords are checked through
// a PAM service of the test's own (pam_wrapper, in a copy of this program).
// PNGs of the pages land in PW_SHOT_DIR when that is set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "CountedObject.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "FakePassport.h"
#include "Windows.h"
#include "directory_fixture.h"
#include "fmtest.h"
#include "known_leaks.h"
#include "pam_fixture.h"
#include "passwiz/EnrollFaces.h"
#include "plat/account.h"
#include "plat/regkey.h"
#include "plat/ui.h"
#include "plat/uidisplay.h"
#include "plat/uidlg.h"
#include "plat/uitest.h"
#include "pngdiff.h"
#include "wizframe/WizardFaces.h"

namespace {

namespace ut = plat::uitest;
using fake::S;

constexpr int kPassword = 29120;
constexpr int kSave = 29130;
constexpr int kNewPassword = 1016;
constexpr int kNewRetype = 1017;
constexpr int kTokenInfo = 29140;
constexpr int kInfoText = 29141;
constexpr int kConfirmPassword = 29139;
constexpr int kConfirmRetype = 29140;
constexpr int kConfirmChange = 29138;

std::string Me() {
  plat::Account a;
  return plat::AccountOfUid(plat::CallerUid(), &a) ? a.user : std::string("nobody");
}

void Shot(plat::HWND w, const char* name) { EXPECT_TRUE(wiztest::Shot(w, name)) << name; }

using wiztest::BoxShown;
using wiztest::ErrorShown;
using wiztest::Frame;
using wiztest::kErrorSummary;
using wiztest::kFirstBoxButton;
using wiztest::kUser;
using wiztest::Shown;

constexpr int kKeyboard = 29127;

// How the page left its keyboard indicator: the page's own WM_DESTROY runs
// before its controls', so the control must have its own procedure back by
// the end of it.
plat::WNDPROC gPageProc = nullptr;
plat::HWND gWatchedKeyboard = 0;
std::string gKeyboardLeft;
plat::LRESULT LeaveWatchProc(plat::HWND h, uint32_t message, plat::WPARAM w, plat::LPARAM l) {
  const plat::LRESULT r = plat::CallWindowProc(gPageProc, h, message, w, l);
  if (message == plat::WM_DESTROY)
    gKeyboardLeft = plat::GetWindowLongPtr(gWatchedKeyboard, plat::GWLP_WNDPROC) ==
                            static_cast<intptr_t>(plat::GetClassLongPtr(gWatchedKeyboard, plat::GCLP_WNDPROC))
                        ? "own procedure"
                        : "still subclassed";
  return r;
}
void WatchLeave(plat::HWND page, plat::HWND keyboard) {
  gWatchedKeyboard = keyboard;
  gKeyboardLeft = "not destroyed";
  gPageProc = reinterpret_cast<plat::WNDPROC>(
      plat::SetWindowLongPtr(page, plat::GWLP_WNDPROC, reinterpret_cast<intptr_t>(&LeaveWatchProc)));
}

// Steps run one after the other at the idle points of the modal loops; a
// step answers false to be asked again.
void Script(std::vector<std::function<bool()>> steps) {
  auto shared = std::make_shared<std::vector<std::function<bool()>>>(std::move(steps));
  auto at = std::make_shared<size_t>(0);
  ut::OnIdle([shared, at] {
    if (*at >= shared->size()) return true;
    if ((*shared)[*at]()) ++*at;
    return *at >= shared->size();
  });
}

class Fixture {
 public:
  Fixture() {
    for (const char* lib : {"resmanager.so", "dlgkit.so", "wizframe.so", "passwiz.so"})
      GetClassMgr()->Register(BaseString(fmtest::BinPath(lib).c_str()));
    manager = ModuleObject<fake::FakeManager>::CreateObject();
    GetClassMgr()->Register(FacePtr<ClassFactory>(ModuleObject<Factory>::CreateObject()));
    TheManager() = manager;
  }
  ~Fixture() {
    ut::ClearScripts();
    TheManager().Release();
  }

  // Runs a new wizard; the error of Run, empty when it finished.
  Error Run(bool edit, const MemoryProperties& in, MemoryProperties* out = nullptr) {
    FacePtr<WizardProcess> wizard(S("CID_EnrollPassportProcess"), S(""));
    FacePtr<EnrollProcessAccess>(wizard)->SetEditExisting(edit);
    wizard->SetProperties(in);
    Error result;
    try {
      wizard->Run(0);
    } catch (const Error& e) {
      result = e;
    }
    ut::ClearScripts();
    if (out) *out = wizard->GetProperties();
    return result;
  }

  FacePtr<ModuleObject<fake::FakeManager>> manager;

 private:
  static FacePtr<ModuleObject<fake::FakeManager>>& TheManager() {
    static FacePtr<ModuleObject<fake::FakeManager>> m;
    return m;
  }
  class Factory : public ClassFactory {
   public:
    using Faces = FaceList<ClassFactory>;
    void CreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) override {
      if (std::string(cid.c_str()) == "CID_PassportManager")
        out = FacePtr<BaseFace>(static_cast<PassportManager*>(TheManager().Get()));
    }
    void EnumClasses(std::vector<ClassEntry>& classes) override {
      classes.push_back(ClassEntry{
          S("CID_PassportManager"), Binary(), {InterfaceEntry{S("IID_PassportManager"), Binary()}}});
    }
  };
};

// The fill page against its kept picture (fill.png, fill-hc.png in high
// contrast), with a tolerance for font rendering: its title, paragraph and
// status all show. Also kept in PW_SHOT_DIR when that is set.
void ShootFill() {
  const plat::HWND frame = Frame();
  ASSERT_NE(plat::HWND{}, frame);
  ut::Pump();
  const char* keep = std::getenv("PW_SHOT_DIR");
  const std::string dir = keep && *keep ? std::string(keep) : fmtest::MakeTempDir("fill");
  const std::string name = plat::IsHighContrast() ? "fill-hc.png" : "fill.png";
  ASSERT_TRUE(ut::RenderPng(frame, dir + "/fill.png"));
  const fmtest::PngDiff d =
      fmtest::ComparePng(dir + "/fill.png", std::string(PASSWIZ_GOLDEN_DIR) + "/" + name);
  EXPECT_TRUE(d.sameSize) << "see " << dir << "/fill.png against " << name;
  EXPECT_LT(d.badShare, 0.01) << "see " << dir << "/fill.png against " << name;
}
plat::LRESULT FillShooterProc(plat::HWND h, uint32_t msg, plat::WPARAM w, plat::LPARAM l) {
  if (msg == plat::WM_USER) {
    ShootFill();
    return 0;
  }
  return plat::DefWindowProc(h, msg, w, l);
}
// A window of the wizard's thread that takes the fill page's picture when
// the fill thread sends it WM_USER.
plat::HWND FillShooter() {
  static const bool registered = [] {
    plat::WNDCLASS wc;
    wc.lpszClassName = "FillShooter";
    wc.lpfnWndProc = FillShooterProc;
    return plat::RegisterClass(wc) != 0;
  }();
  if (!registered) return 0;
  return plat::CreateWindowEx(0, "FillShooter", "", plat::WS_POPUP, 0, 0, 1, 1, 0, 0, nullptr, nullptr);
}

MemoryProperties Record(fake::FakePassport& p) {
  auto records = p.WithApplication("Kestrune4.1");
  if (records.size() != 1) return {};
  MemoryProperties r;
  r.Import(records[0]->attrs.GetBinary(S("0x00000011")));
  return r;
}

FMTEST_CHILD_TEST(EnrollChild, Scenarios) {
  dirtest::Setup setup;
  setup.computer = "WS1";
  ASSERT_TRUE(dirtest::Apply(setup));
  plat::SetPamService("fm-test");
  // Two layouts, so the identity page's indicator shows the current one.
  plat::SetKeyboardLayoutSource(
      std::make_shared<plat::FixedKeyboardLayouts>(std::vector<std::string>{"us", "de"}));
  Fixture f;
  const std::string me = Me();
  std::vector<std::string> seen;

  // 1. A new passport: the wrong password is refused with its reason, the
  // right one enrols; the record, keys and wizard results follow.
  Script({
      [&] {
        const plat::HWND frame = Frame();
        if (!frame) return false;
        seen.push_back("user " + ut::Text(ut::Item(frame, kUser)));
        seen.push_back(std::string("save box ") +
                       (plat::IsWindowVisible(ut::Item(frame, kSave)) ? "shown" : "hidden"));
        const plat::HWND keyboard = ut::Item(frame, kKeyboard);
        seen.push_back("keyboard " + (plat::IsWindowVisible(keyboard) ? ut::Text(keyboard) : "hidden"));
        WatchLeave(plat::GetParent(keyboard), keyboard);
        Shot(frame, "identity-new.png");
        plat::SetWindowText(ut::Item(frame, kPassword), "wrong");
        ut::Click(ut::Item(frame, kIdcBtnNext));
        return true;
      },
      [&] {
        const plat::HWND error = ErrorShown();
        if (!error) return false;
        const std::string text = ut::Text(ut::Item(error, kErrorSummary));
        seen.push_back(std::string("refused: ") +
                       (text.find("Valid password must be entered to enroll the user.") != std::string::npos
                            ? "valid password asked"
                            : text));
        Shot(error, "wrong-password.png");
        ut::Click(ut::Item(error, 1));
        return true;
      },
      [&] {
        if (ErrorShown()) return false;
        const plat::HWND frame = Frame();
        seen.push_back(std::string("still on identity ") + (frame ? "yes" : "no"));
        plat::SetWindowText(ut::Item(frame, kPassword), "Secret-1");
        ut::Click(ut::Item(frame, kIdcBtnNext));
        return true;
      },
  });
  // The fill page while its thread makes the first key pair. The picture is
  // taken on the wizard's own thread, with its paint done: taken from the
  // fill thread it caught the page half painted.
  const plat::HWND shooter = FillShooter();
  f.manager->onGenerate = [shooter](const BaseString& label) {
    if (std::string(label.c_str()) == "Kestrune Sign Key") plat::SendMessage(shooter, plat::WM_USER, 0, 0);
  };
  MemoryProperties out;
  const Error first = f.Run(false, MemoryProperties(), &out);
  EXPECT_FALSE(first.HasLayers()) << first.Format().c_str();
  EXPECT_EQ((std::vector<std::string>{"user " + me, "save box hidden", "keyboard EN",
                                      "refused: valid password asked", "still on identity yes"}),
            seen);
  EXPECT_EQ("own procedure", gKeyboardLeft);
  ASSERT_TRUE(f.manager->current);
  fake::FakePassport& made = *f.manager->current;
  EXPECT_EQ((std::vector<std::string>{"Init " + me + " | User " + me, "Enroll", "Update",
                                      "CreateObject Kestrune4.1", "GenerateKeyPair 0 Kestrune Sign Key",
                                      "GenerateKeyPair 0 Kestrune Encryption Key",
                                      "CreateObject Kestrune4.1Keys", "Update"}),
            made.log);
  const MemoryProperties record = Record(made);
  EXPECT_STREQ(me.c_str(), record.GetString(S("0x11"), S("?")).c_str());
  EXPECT_STREQ("", record.GetString(S("0x12"), S("?")).c_str());
  EXPECT_STREQ("Secret-1", record.GetString(S("P1"), S("?")).c_str());
  EXPECT_EQ(1u, record.GetNumber(S("VALID"), 9));
  EXPECT_EQ(1u, made.WithApplication("Kestrune4.1Keys").size());
  EXPECT_STREQ(me.c_str(), out.GetString(S("User"), S("?")).c_str());
  EXPECT_STREQ("", out.GetString(S("Domain"), S("?")).c_str());
  EXPECT_EQ(1u, out.GetNumber(S("PassPresent"), 9));
  EXPECT_STREQ("Secret-1", out.GetString(S("Password"), S("?")).c_str());
  // The passport's own enrolment got the wizard's bag.
  EXPECT_STREQ(me.c_str(), made.enrollProperties.GetString(S("User"), S("?")).c_str());

  f.manager->onGenerate = nullptr;

  // 2. The token already holds a passport: No keeps the page, Yes destroys
  // the old one (after a logon as its delete options ask) and enrols anew.
  FacePtr<ModuleObject<fake::FakePassport>> old = f.manager->current;
  old->info.SetNumber(S("DELETE_OPTIONS"), 2);
  old->log.clear();
  seen.clear();
  auto answer = [&](int button, const char* shot) {
    return [&, button, shot] {
      const plat::HWND box = BoxShown();
      if (!box) return false;
      // The box paints its text itself: its caption tells the questions apart.
      seen.push_back(ut::Text(box));
      if (shot) Shot(box, shot);
      ut::Click(ut::Item(box, kFirstBoxButton + button));
      return true;
    };
  };
  auto next = [&](const char* password) {
    return [&, password] {
      if (BoxShown() || ErrorShown()) return false;
      const plat::HWND frame = Frame();
      if (!frame) return false;
      plat::SetWindowText(ut::Item(frame, kPassword), password);
      ut::Click(ut::Item(frame, kIdcBtnNext));
      return true;
    };
  };
  Script({next("Secret-1"), answer(1, "destroy-token.png"), next("Secret-1"), answer(0, nullptr)});
  const Error second = f.Run(false, MemoryProperties());
  EXPECT_FALSE(second.HasLayers()) << second.Format().c_str();
  EXPECT_EQ((std::vector<std::string>{"Passport Settings", "Passport Settings"}), seen);
  EXPECT_EQ((std::vector<std::string>{"Logon SO", "Delete", "Update"}), old->log);
  ASSERT_TRUE(f.manager->current && f.manager->current.Get() != old.Get());
  EXPECT_EQ(1u, Record(*f.manager->current).GetNumber(S("VALID"), 9));

  // 3. Editing: the stored password shows as "__nochange__", which passes
  // without a test and keeps the stored one; no new keys.
  fake::FakePassport& edited = *f.manager->current;
  edited.info.SetString(S("FNAME"), S(me.c_str()));
  edited.info.SetNumber(S("STATE"), 2);
  edited.log.clear();
  seen.clear();
  Script({[&] {
    const plat::HWND frame = Frame();
    if (!frame) return false;
    seen.push_back("password " + ut::Text(ut::Item(frame, kPassword)));
    seen.push_back(std::string("user editable ") +
                   (plat::IsWindowEnabled(ut::Item(frame, kUser)) ? "yes" : "no"));
    Shot(frame, "identity-edit.png");
    ut::Click(ut::Item(frame, kIdcBtnNext));
    return true;
  }});
  const Error third = f.Run(true, MemoryProperties(), &out);
  EXPECT_FALSE(third.HasLayers()) << third.Format().c_str();
  EXPECT_EQ((std::vector<std::string>{"password __nochange__", "user editable no"}), seen);
  EXPECT_EQ((std::vector<std::string>{"Logon", "UnblockAndEnroll", "Update"}), edited.log);
  EXPECT_STREQ("Secret-1", Record(edited).GetString(S("P1"), S("?")).c_str());
  EXPECT_EQ(1u, edited.WithApplication("Kestrune4.1Keys").size());

  // 4. A fill that fails for a new passport: the error is shown, the
  // passport deleted, and the wizard ends cancelled.
  f.manager->current->deleted = true;
  f.manager->failNewOn = "GenerateKeyPair";
  seen.clear();
  Script({next("Secret-1"), [&] {
            const plat::HWND error = ErrorShown();
            if (!error) return false;
            seen.push_back(ut::Text(ut::Item(error, kErrorSummary)).substr(0, 22));
            Shot(error, "fill-failed.png");
            ut::Click(ut::Item(error, 1));
            return true;
          }});
  const Error fourth = f.Run(false, MemoryProperties());
  EXPECT_EQ(ERROR_CANCELLED, fourth.GetCode()) << fourth.Format().c_str();
  EXPECT_EQ((std::vector<std::string>{"The token refused it."}), seen);
  EXPECT_TRUE(f.manager->current->deleted);
  const std::vector<std::string>& failedLog = f.manager->current->log;
  ASSERT_GE(failedLog.size(), 3u);
  EXPECT_EQ((std::vector<std::string>{"Logon SO", "Delete", "Update"}),
            std::vector<std::string>(failedLog.end() - 3, failedLog.end()));
  f.manager->failNewOn.clear();

  // 5. An account without a password is offered one; the new password is
  // set through the password service, then the wizard is cancelled.
  plat::SetPamService("fm-empty");
  seen.clear();
  Script({answer(0, "no-password.png"),
          [&] {
            const plat::HWND dialog = Shown([](plat::HWND h) { return ut::Item(h, kNewRetype) != 0; });
            if (!dialog) return false;
            Shot(dialog, "new-password.png");
            plat::SetWindowText(ut::Item(dialog, kNewPassword), "Fresh-7");
            plat::SetWindowText(ut::Item(dialog, kNewRetype), "Fresh-7");
            ut::Click(ut::Item(dialog, 1));
            return true;
          },
          [&] {
            if (BoxShown() || ErrorShown()) return false;
            const plat::HWND frame = Frame();
            if (!frame) return false;
            plat::PostMessage(frame, plat::WM_COMMAND, plat::IDCANCEL, 0);
            return true;
          }});
  const Error fifth = f.Run(false, MemoryProperties());
  EXPECT_EQ(ERROR_CANCELLED, fifth.GetCode()) << fifth.Format().c_str();
  EXPECT_EQ((std::vector<std::string>{"Passport Settings"}), seen);
  EXPECT_EQ(plat::PasswordCheck::kOk, plat::CheckPassword(me, "Fresh-7").check);
  // 6. An administrator: the token's information, then a refused password
  // that the confirmation dialog takes once it passes the test.
  plat::SetPamService("fm-test");
  f.manager->removable = true;
  seen.clear();
  Script({[&] {
            const plat::HWND frame = Frame();
            if (!frame) return false;
            ut::Click(ut::Item(frame, kTokenInfo));
            return true;
          },
          [&] {
            const plat::HWND info = Shown([](plat::HWND h) { return ut::Item(h, kInfoText) != 0; });
            if (!info) return false;
            seen.push_back("info " + ut::Text(ut::Item(info, kInfoText)));
            Shot(info, "token-info.png");
            ut::Click(ut::Item(info, 1));
            return true;
          },
          next("wrong"),
          [&] {
            const plat::HWND error = ErrorShown();
            if (!error) return false;
            ut::Click(ut::Item(error, 1));
            return true;
          },
          [&] {
            const plat::HWND confirm = Shown([](plat::HWND h) { return ut::Item(h, kConfirmChange) != 0; });
            if (!confirm || ErrorShown()) return false;
            seen.push_back("confirm shows " + ut::Text(ut::Item(confirm, kConfirmPassword)));
            Shot(confirm, "confirm-password.png");
            plat::SetWindowText(ut::Item(confirm, kConfirmPassword), "Secret-1");
            plat::SetWindowText(ut::Item(confirm, kConfirmRetype), "Secret-1");
            ut::Click(ut::Item(confirm, 1));
            return true;
          }});
  MemoryProperties admin;
  admin.SetNumber(S("Administrator"), 1);
  const Error sixth = f.Run(false, admin);
  EXPECT_FALSE(sixth.HasLayers()) << sixth.Format().c_str();
  EXPECT_EQ((std::vector<std::string>{"info Token state: Initied\r\n", "confirm shows wrong"}), seen);
  EXPECT_STREQ("Secret-1", Record(*f.manager->current).GetString(S("P1"), S("?")).c_str());

  // 7. Opening the user's passport for an edit: what ends the wizard, and
  // what is shown on the way (the blocked question answered per case).
  struct OpenCase {
    const char* what;
    std::function<void(fake::FakeManager&, fake::FakePassport&)> setup;
    int answer;  // the question's button
    std::vector<std::string> shown;
    std::vector<std::string> log;
  };
  const std::vector<OpenCase> openCases = {
      {"another passport opened",
       [](fake::FakeManager& m, fake::FakePassport&) {
         m.openAs = "PASSTYPE=LocalPassport;PASSPORT=User mallory";
       },
       0,
       {"error Access denied."},
       {}},
      {"blocked, not unblocked",
       [](fake::FakeManager&, fake::FakePassport& p) { p.info.SetNumber(S("STATE"), 3); },
       1,
       {"question Gatemark"},
       {}},
      {"blocked, unblocked",
       [](fake::FakeManager&, fake::FakePassport& p) {
         p.info.SetNumber(S("STATE"), 3);
         p.info.SetNumber(S("UNBLOCK_OPTIONS"), 2);
       },
       // Then the passport lacks a record: said, and the page goes on as for a new user.
       0,
       {"question Gatemark", "question Passport Settings", "page"},
       {"Logon SO"}},
      {"no active verification",
       [](fake::FakeManager&, fake::FakePassport& p) { p.info.SetString(S("ACTIVE_VERIFICATION"), S("0")); },
       0,
       {},
       {"Logon"}},
      {"somebody else's passport",
       [](fake::FakeManager&, fake::FakePassport& p) { p.info.SetString(S("FNAME"), S("CORP\\mallory")); },
       0,
       {"error Only logged on user can edit his passport."},
       {"Logon"}},
  };
  for (const OpenCase& c : openCases) {
    SCOPED_TRACE(c.what);
    f.manager->openAs.clear();
    auto passport = ModuleObject<fake::FakePassport>::CreateObject();
    passport->info.SetNumber(S("STATE"), 2);
    passport->info.SetString(S("ACTIVE_VERIFICATION"), S("1"));
    passport->info.SetString(S("FNAME"), S(me.c_str()));
    f.manager->current = passport;
    c.setup(*f.manager, *passport);
    std::vector<std::string> shown;
    auto handled = std::make_shared<plat::HWND>(0);
    ut::OnIdle([&, handled] {
      if (const plat::HWND error = ErrorShown()) {
        if (error == *handled) return false;
        *handled = error;
        std::string text = ut::Text(ut::Item(error, kErrorSummary));
        shown.push_back("error " + text.substr(0, text.find('\r')));
        ut::Click(ut::Item(error, 1));
      } else if (const plat::HWND box = BoxShown()) {
        if (box == *handled) return false;
        *handled = box;
        shown.push_back("question " + ut::Text(box));
        ut::Click(ut::Item(box, kFirstBoxButton + c.answer));
      } else if (const plat::HWND frame = Frame()) {
        if (frame == *handled) return false;
        *handled = frame;
        shown.push_back("page");
        plat::PostMessage(frame, plat::WM_COMMAND, plat::IDCANCEL, 0);
      }
      return false;
    });
    MemoryProperties in;
    in.SetString(S("User"), S(me.c_str()));
    const Error e = f.Run(true, in);
    EXPECT_EQ(ERROR_CANCELLED, e.GetCode()) << e.Format().c_str();
    EXPECT_EQ(c.shown, shown);
    EXPECT_EQ(c.log, passport->log);
  }

  // 8. Secure mode: the "Save windows password" box is offered; without it
  // no password is tested or stored.
  {
    plat::RegKey key;
    ASSERT_EQ(0, key.Create(plat::HKEY_LOCAL_MACHINE, "Software\\Orvane\\Passport", plat::KEY_ALL_ACCESS));
    ASSERT_EQ(0, key.WriteDword("OEM", 0));
  }
  f.manager->current->deleted = true;
  f.manager->removable = false;
  seen.clear();
  Script({[&] {
            const plat::HWND frame = Frame();
            if (!frame) return false;
            const plat::HWND save = ut::Item(frame, kSave);
            seen.push_back(std::string("save box ") + (plat::IsWindowVisible(save) ? "shown" : "hidden") +
                           (ut::IsChecked(save) ? " checked" : " unchecked"));
            Shot(frame, "identity-secure.png");
            ut::Click(save);
            return true;
          },
          [&] {
            const plat::HWND frame = Frame();
            if (ut::IsChecked(ut::Item(frame, kSave))) return false;
            seen.push_back(std::string("password ") +
                           (plat::IsWindowEnabled(ut::Item(frame, kPassword)) ? "enabled" : "disabled"));
            ut::Click(ut::Item(frame, kIdcBtnNext));
            return true;
          }});
  const Error eighth = f.Run(false, MemoryProperties(), &out);
  EXPECT_FALSE(eighth.HasLayers()) << eighth.Format().c_str();
  EXPECT_EQ((std::vector<std::string>{"save box shown checked", "password disabled"}), seen);
  EXPECT_EQ(0u, out.GetNumber(S("PassPresent"), 9));
  EXPECT_EQ(Properties::TYPE_NONE, out.GetType(S("Password")));
  const MemoryProperties secureRecord = Record(*f.manager->current);
  EXPECT_EQ(0u, secureRecord.GetNumber(S("VALID"), 9));
  EXPECT_STREQ("", secureRecord.GetString(S("P1"), S("?")).c_str());
  (void)plat::RegKey::DeleteTree(plat::HKEY_LOCAL_MACHINE, "Software\\Orvane\\Passport");

  plat::SetPamService("");
  plat::SetKeyboardLayoutSource(nullptr);
  dirtest::Clear();
}

TEST(EnrollWizard, Scenarios) {
  std::string why;
  if (!pamtest::Available(&why)) GTEST_SKIP() << why;
  const std::string me = Me();
  const std::string dir = pamtest::MakeServices(me + ":Secret-1:fm-test\n");
  const std::string empty = dir + "/passdb-empty";
  std::ofstream(empty) << me << "::fm-empty\n";
  pamtest::WriteService(dir, "fm-empty", empty, std::string(pamtest::kMatrix) + " passdb=" + empty);
  std::vector<std::string> env = pamtest::WrapperEnv(dir);
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer refuses PAM loaded with deep binding, as the
  // address sanitizer does.
  env.push_back("PAM_WRAPPER_DISABLE_DEEPBIND=1");
  env.push_back("UID_WRAPPER_DISABLE_DEEPBIND=1");
#endif
  EXPECT_EQ(fmtest::RunChildTest("EnrollChild.Scenarios", env), 0);
}

}  // namespace
