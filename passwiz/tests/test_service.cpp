// The enrolment wizard in a user process against the passport manager of a
// service through "kvserver": a new local passport enrolled with the
// simulated sensor gets the user data record, two key pairs with their
// labels and the key container, all read back through the service after a
// restart, where another impression of the finger logs its owner on; a
// failed enrolment leaves no passport behind. A PNG of the identity page
// lands in PW_SHOT_DIR when that is set. Secure mode without a
// saved password keeps the system's password service out of it.
// With the server type made the default, the wizard creates a server
// passport for a domain user on the token server (fmtokensrv over TLS):
// the typed password passes the domain's credential test, the finger is
// enrolled through the fingerprint wizard, and the passport with its record
// and keys is read back from the token server through a fresh service.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "PassportManager.h"
#include "ScriptedDialogs.h"
#include "SimSensor.h"
#include "TsDomainUser.h"
#include "TsServer.h"
#include "Windows.h"
#include "directory_fixture.h"
#include "fmtest.h"
#include "known_leaks.h"
#include "pam_fixture.h"
#include "passvault/ObjectFaces.h"
#include "passwiz/EnrollFaces.h"
#include "passwiz/UserRecord.h"
#include "plat/account.h"
#include "plat/process.h"
#include "plat/regkey.h"
#include "plat/testhooks.h"
#include "plat/ui.h"
#include "plat/uidlg.h"
#include "plat/uitest.h"
#include "wizframe/WizardFaces.h"

using namespace std::chrono_literals;

namespace {

namespace ut = plat::uitest;

BaseString S(const char* s) { return BaseString(s); }

// Every layer of an error, for failure messages.
std::string Layers(const Error& e) {
  std::string out;
  for (uint32_t i = 0; i < e.GetLayerCount(); ++i) {
    char code[16];
    std::snprintf(code, sizeof code, "%08X ", e.GetCode(i));
    out += std::string(i ? "\n" : "") + code + e.GetText(i).c_str();
  }
  return out;
}

constexpr int kSave = 29130;
constexpr int kPassword = 29120;
constexpr int kFingerList = 27116;
constexpr int kEnrollButton = 27117;
constexpr int kPowerOnCheck = 27122;
constexpr int kCaptionText = 1012;  // the caption window's text line
constexpr const char kPassportTitle[] = "Fenmark Passport";

// The caption windows shown now, each as "title | text".
std::vector<std::string> CaptionsShown() {
  std::vector<std::string> out;
  ut::FindTopLevelIf([&out](plat::HWND h) {
    if (plat::IsWindowVisible(h) && ut::Item(h, kCaptionText) != 0 && ut::Item(h, kIdcBtnNext) == 0)
      out.push_back(ut::Text(h) + " | " + ut::Text(ut::Item(h, kCaptionText)));
    return false;
  });
  return out;
}

using wiztest::kErrorSummary;

uint32_t gScriptedDialogs = 0;  // the registration of the scripted sensor dialogs

class ServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("FENMARK_ADMIN", "1", 1);
    for (const char* lib : {"remote.so", "resmanager.so", "dlgkit.so", "sensordev.so", "sensordev_testlib.so",
                            "passport.so", "passvault.so", "wizframe.so", "passwiz.so"})
      GetClassMgr()->Register(BaseString(fmtest::BinPath(lib).c_str()));
    // The sensor's dialogs answer from the simulated sensor; the caption
    // window and the common dialogs stay the real ones.
    gScriptedDialogs = scripted::RegisterDialogs(false, false);
  }
  void SetUp() override {
    StartService();
    mSpool.Clear();
    plat::RegKey key;
    ASSERT_EQ(0, key.Create(plat::HKEY_LOCAL_MACHINE, "Software\\Orvane\\Passport", plat::KEY_ALL_ACCESS));
    ASSERT_EQ(0, key.WriteDword("OEM", 0));
  }
  void TearDown() override {
    ut::ClearScripts();
    StopService();
  }
  // caption: the service's real caption window (the wizard asks for it);
  // else its scripted dialogs answer from the simulated sensor.
  // server: the service also reaches the token server.
  void StartService(bool caption = true, bool server = false) {
    ::unlink((plat::DataRoot() + "/service.ready").c_str());
    std::vector<std::string> args{fmtest::BinPath("passport_service")};
    if (caption) args.push_back("--caption");
    if (server) args.push_back("--server");
    mService = fmtest::Spawn(args);
    ASSERT_GT(mService, 0);
    ASSERT_TRUE(fmtest::WaitUntil(
        [] { return !fmtest::ReadFile(plat::DataRoot() + "/service.ready").empty(); }, 60s));
    ASSERT_EQ("ready\n", fmtest::ReadFile(plat::DataRoot() + "/service.ready"));
  }
  void StopService() {
    if (mService <= 0) return;
    ::kill(mService, SIGKILL);
    fmtest::Wait(mService);
    mService = -1;
  }
  static std::string Me() {
    plat::Account a;
    return plat::AccountOfUid(plat::CallerUid(), &a) ? a.user : std::string("nobody");
  }
  // Runs the wizard for a new passport: the save box cleared, Next; an
  // error shown on the way is kept in shown and closed.
  // With password, the identity page gets it typed (the save box is hidden
  // for server passports) and more runs on every idle turn after that.
  Error RunWizard(std::vector<std::string>& shown, const MemoryProperties* bag = nullptr,
                  const char* password = nullptr, const std::function<void()>& more = {}) {
    ut::OnIdle([&] {
      if (const plat::HWND error = wiztest::ErrorShown()) {
        shown.push_back(ut::Text(ut::Item(error, kErrorSummary)));
        ut::Click(ut::Item(error, 1));
        return false;
      }
      const plat::HWND frame = wiztest::Frame();
      if (!frame || mPressed == frame) {
        if (more) more();
        return false;
      }
      if (password) {
        plat::SetWindowText(ut::Item(frame, kPassword), password);
      } else if (ut::IsChecked(ut::Item(frame, kSave))) {
        ut::Click(ut::Item(frame, kSave));
        return false;
      }
      // A typed password means a server passport: its page gets a name of its own.
      EXPECT_TRUE(wiztest::Shot(frame, password ? "enrol-identity-server.png" : "enrol-identity.png"));
      mPressed = frame;
      ut::Click(ut::Item(frame, kIdcBtnNext));
      return false;
    });
    FacePtr<WizardProcess> wizard(S("CID_EnrollPassportProcess"), S(""));
    if (bag) {
      MemoryProperties properties = wizard->GetProperties();
      properties.Merge(*bag, {}, true);
      wizard->SetProperties(properties);
    }
    Error result;
    try {
      wizard->Run(0);
    } catch (const Error& e) {
      result = e;
    }
    ut::ClearScripts();
    mPressed = 0;
    return result;
  }
  void PutForEnrolment(uint64_t finger) {
    for (uint32_t i = 1; i <= 3; ++i) mSpool.PutFinger(sensorsim::MadeUpFinger(finger, i), 1, false);
  }
  static FacePtr<PassportManager> Manager() {
    return FacePtr<PassportManager>(S("CID_PassportManager"), S("kvserver"));
  }

  int mService = -1;
  plat::HWND mPressed = 0;
  sensorsim::Spool mSpool;
};

std::string Label(const FacePtr<BaseFace>& object) {
  try {
    return FacePtr<PassportObject>(object)->GetString(passwiz::AttributeName(passwiz::kCkaLabel)).c_str();
  } catch (const Error&) {
    return "";
  }
}

// What the fill page wrote into p: the user data record, the two key pairs
// with their labels and the key container naming them, sign pair first.
void ExpectFilled(const FacePtr<Passport>& p, const std::string& user, const char* domain, uint32_t valid,
                  const char* password) {
  const MemoryProperties pattern = passwiz::RecordTemplate(true, true);
  const std::vector<FacePtr<BaseFace>> records = p->FindObjects(&pattern);
  ASSERT_EQ(1u, records.size());
  const MemoryProperties record = passwiz::ReadRecord(records[0]);
  EXPECT_STREQ(user.c_str(), record.GetString(S("0x11"), S("?")).c_str());
  EXPECT_STREQ(domain, record.GetString(S("0x12"), S("?")).c_str());
  EXPECT_EQ(valid, record.GetNumber(S("VALID"), 9));
  EXPECT_STREQ(password, record.GetString(S("P1"), S("?")).c_str());

  std::vector<std::string> labels;
  for (const char* label : {"Kestrune Sign Key", "Kestrune Encryption Key"}) {
    MemoryProperties find;
    find.SetString(passwiz::AttributeName(passwiz::kCkaLabel), S(label));
    for (const FacePtr<BaseFace>& o : p->FindObjects(&find)) labels.push_back(Label(o));
  }
  EXPECT_EQ((std::vector<std::string>{"Kestrune Sign Key", "Kestrune Sign Key", "Kestrune Encryption Key",
                                      "Kestrune Encryption Key"}),
            labels);
  MemoryProperties keys;
  keys.SetNumber(passwiz::AttributeName(passwiz::kCkaClass), passwiz::kCkoData);
  keys.SetString(passwiz::AttributeName(passwiz::kCkaApplication), S(passwiz::kKeysApplication));
  const std::vector<FacePtr<BaseFace>> containers = p->FindObjects(&keys);
  ASSERT_EQ(1u, containers.size());
  const std::vector<Binary> ids = passwiz::ReadKeyIds(
      FacePtr<PassportObject>(containers[0])->GetBinary(passwiz::AttributeName(passwiz::kCkaValue)));
  ASSERT_EQ(2u, ids.size());
  MemoryProperties signPair;
  signPair.SetBinary(passwiz::AttributeName(passwiz::kCkaId), ids[0]);
  const std::vector<FacePtr<BaseFace>> sign = p->FindObjects(&signPair);
  ASSERT_EQ(2u, sign.size());
  EXPECT_EQ("Kestrune Sign Key", Label(sign[0]));
}

TEST_F(ServiceTest, ANewLocalPassportWithRecordAndKeys) {
  PutForEnrolment(31);
  std::vector<std::string> shown;
  const Error e = RunWizard(shown);
  ASSERT_FALSE(e.HasLayers()) << Layers(e) << (shown.empty() ? "" : "\nshown: " + shown[0]);
  EXPECT_TRUE(shown.empty()) << shown[0];
  const std::string me = Me();
  fmtest::Tell(me +
               " ran the enrolment wizard and enrolled made-up finger 31 (impressions 1 to 3) into a new " +
               "local passport with the account's password");

  // Through a restarted service the reader picks the passport: another
  // impression of the same finger opens it with its owner logged on, and
  // the passport's own logon takes a third one. Outside a wizard no caption
  // window of this process is at hand, so the reader's dialogs are the
  // service's scripted ones, as for the logon screens' tests.
  StopService();
  StartService(false);
  BaseString ident;
  mSpool.PutFinger(sensorsim::MadeUpFinger(31, 5), 1, false);
  FacePtr<Passport> p = Manager()->OpenPassport(nullptr, ident, 0);
  EXPECT_NE(std::string::npos, std::string(ident.c_str()).find("PASSPORT=User " + me)) << ident.c_str();
  EXPECT_STREQ(me.c_str(), p->GetInfo().GetString(S("FNAME"), S("")).c_str());
  p->Logoff();
  mSpool.PutFinger(sensorsim::MadeUpFinger(31, 6), 1, false);
  p->Logon(nullptr, false);
  fmtest::Tell("after a restart of the service, impression 5 of finger 31 opened the passport \"" +
               std::string(ident.c_str()) + "\" and impression 6 logged its owner " + me + " on");

  ExpectFilled(p, me, "", 0, "");
}

// "Edit passport and fingerprints" of the control centre: the wizard opens
// the user's passport, and the finger is read in a caption window that
// carries the passport's title (the window's name on the display) and
// "Opening user's passport"; no other caption window shows meanwhile. The
// wizard is then cancelled on its identity page.
TEST_F(ServiceTest, EditingOpensThePassportInATitledCaptionWindow) {
  PutForEnrolment(31);
  std::vector<std::string> shown;
  Error e = RunWizard(shown);
  ASSERT_FALSE(e.HasLayers()) << Layers(e) << (shown.empty() ? "" : "\nshown: " + shown[0]);

  // From here the sensor's real dialogs, which show in the caption window.
  GetClassMgr()->Unregister(gScriptedDialogs);
  GetClassMgr()->Register(BaseString(fmtest::BinPath("sensorgui.so").c_str()));
  std::set<std::string> captions;
  bool fingered = false;
  bool cancelled = false;
  ut::OnIdle([&] {
    const std::vector<std::string> now = CaptionsShown();
    captions.insert(now.begin(), now.end());
    if (!now.empty() && !fingered) {
      EXPECT_TRUE(wiztest::Shot(ut::FindTopLevelIf([](plat::HWND h) {
                                  return plat::IsWindowVisible(h) && ut::Item(h, kCaptionText) != 0 &&
                                         ut::Item(h, kIdcBtnNext) == 0;
                                }),
                                "edit-opening.png"));
      // The opening and the passport's own logon each read the finger.
      mSpool.PutFinger(sensorsim::MadeUpFinger(31, 5), 1, false);
      mSpool.PutFinger(sensorsim::MadeUpFinger(31, 6), 1, false);
      fingered = true;
    }
    if (const plat::HWND error = wiztest::ErrorShown()) {
      shown.push_back(ut::Text(ut::Item(error, kErrorSummary)));
      ut::Click(ut::Item(error, 1));
    } else if (const plat::HWND frame = wiztest::Frame(); frame && !cancelled) {
      cancelled = true;
      ut::Click(ut::Item(frame, plat::IDCANCEL));
    }
    return false;
  });
  FacePtr<WizardProcess> wizard(S("CID_EnrollPassportProcess"), S(""));
  FacePtr<EnrollProcessAccess>(wizard)->SetEditExisting(true);
  MemoryProperties bag;
  bag.SetString(S("User"), S(Me().c_str()));
  bag.SetString(S("Domain"), S(""));
  wizard->SetProperties(bag);
  try {
    wizard->Run(0);
    e = Error();
  } catch (const Error& caught) {
    e = caught;
  }
  ut::ClearScripts();
  gScriptedDialogs = scripted::RegisterDialogs(false, false);
  EXPECT_TRUE(cancelled) << "the identity page never showed: " << Layers(e)
                         << (shown.empty() ? "" : "\nshown: " + shown[0]);
  EXPECT_EQ(ERROR_CANCELLED, e.GetCode()) << Layers(e);
  EXPECT_EQ((std::set<std::string>{std::string(kPassportTitle) + " | Opening user's passport"}), captions);
}

TEST_F(ServiceTest, AFailedEnrolmentLeavesNoPassport) {
  // The enrolment dialog gets no finger: the passport's enrolment fails
  // inside the fill page, which deletes the new passport.
  std::vector<std::string> shown;
  const Error e = RunWizard(shown);
  EXPECT_EQ(ERROR_CANCELLED, e.GetCode()) << Layers(e);
  BaseString ident = BaseString(("PASSPORT=User " + Me()).c_str());
  try {
    Manager()->OpenPassport(nullptr, ident, 0);
    ADD_FAILURE() << "the passport is still there";
  } catch (const Error& error) {
    EXPECT_EQ(ERROR_PASSPORT_NOT_CACHED, error.GetCode()) << error.Format().c_str();
  }
  EXPECT_TRUE(Manager()->EnumPassports().empty());
}

// The token server, its domain with this process's account as a user, and
// the service reaching it with the server type as the default.
class ServerServiceTest : public ServiceTest {
 protected:
  static constexpr const char kDomainPassword[] = "Dom-pass-1";
  // The fingerprint wizard of a server passport's enrolment shows here.
  static void SetUpTestSuite() {
    ServiceTest::SetUpTestSuite();
    GetClassMgr()->Register(BaseString(fmtest::BinPath("fingerwiz.so").c_str()));
  }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(tstest::StartForDomainUser(mServer, Me(), kDomainPassword));
    ASSERT_NO_FATAL_FAILURE(StartService(true, true));
    mSpool.Clear();
    auto manager = Manager();
    ASSERT_TRUE(tstest::ChooseServerType(manager)) << "the service offers no server type";
  }
  void TearDown() override {
    ServiceTest::TearDown();
    tstest::UndoDomainUser(mServer);
  }
  tstest::Server mServer;
};

// The domain's credential test runs through PAM, which has no privilege to
// check a domain account here, so the NTLM exchange against the domain's
// user file decides: PAM services of the test's own, in a child copy of
// this program with the wrapper preloaded.
class ServerEnrolment : public ServerServiceTest {
 public:
  void Run() {
    SetUpTestSuite();
    SetUp();
    if (!HasFatalFailure()) TestBody();
    TearDown();
  }
  void TestBody() override;
};

FMTEST_CHILD_TEST(ServerEnrolmentChild, NewPassport) {
  plat::SetPamService("fm-nopriv");
  ServerEnrolment().Run();
  plat::SetPamService("");
}

TEST(ServerEnrolmentWizard, ANewServerPassportOnTheTokenServer) {
  std::string why;
  if (!pamtest::Available(&why)) GTEST_SKIP() << why;
  std::vector<std::string> env = pamtest::WrapperEnv(pamtest::MakeServices(""));
#if defined(__SANITIZE_THREAD__)
  env.push_back("PAM_WRAPPER_DISABLE_DEEPBIND=1");
  env.push_back("UID_WRAPPER_DISABLE_DEEPBIND=1");
#endif
  EXPECT_EQ(0, fmtest::RunChildTest("ServerEnrolmentChild.NewPassport", env));
}

void ServerEnrolment::TestBody() {
  MemoryProperties bag;
  bag.SetString(S("User"), S(Me().c_str()));
  bag.SetString(S("Domain"), S(tstest::kDomain));
  // The fingerprint wizard: the left index finger picked in the list and
  // enrolled with three impressions waiting, Next once it is marked, then
  // Finish on the power-on page. A message box on the way fails the test
  // and is answered.
  enum { kFind, kEnrolling, kPowerOn, kDone } step = kFind;
  std::vector<std::string> boxes, shown;
  const auto fingers = [&] {
    if (const plat::HWND box = wiztest::BoxShown()) {
      std::string texts = ut::Text(box);
      for (plat::HWND c : ut::Children(box, "static")) texts += " | " + ut::Text(c);
      boxes.push_back(texts);
      ut::Click(ut::Item(box, wiztest::kFirstBoxButton));
      return;
    }
    const plat::HWND frame = ut::FindTopLevelIf([](plat::HWND h) {
      return plat::IsWindowVisible(h) && ut::Item(h, kFingerList) != 0 && ut::Item(h, kIdcBtnNext) != 0;
    });
    if (!frame) return;
    const plat::HWND button = ut::Item(frame, kEnrollButton);
    if (step == kFind) {
      PutForEnrolment(31);
      ut::Select(ut::Item(frame, kFingerList), 3);
      ut::Click(button);
      step = kEnrolling;
    } else if (step == kPowerOn && ut::Text(ut::Item(frame, kIdcBtnNext)) == "&Finish") {
      // Power-on security left off: switched on, it wants a finger of its own.
      if (ut::IsChecked(ut::Item(frame, kPowerOnCheck))) ut::Click(ut::Item(frame, kPowerOnCheck));
      ut::Click(ut::Item(frame, kIdcBtnNext));
      step = kDone;
    } else if (step == kEnrolling && ut::Text(button) == "&Delete") {
      // In the same turn: the page may not get another idle turn.
      ut::Click(ut::Item(frame, kIdcBtnNext));
      step = kPowerOn;
    }
  };
  const Error e = RunWizard(shown, &bag, kDomainPassword, fingers);
  ASSERT_FALSE(e.HasLayers()) << Layers(e) << (shown.empty() ? "" : "\nshown: " + shown[0]);
  EXPECT_TRUE(shown.empty()) << shown[0];
  EXPECT_EQ(kDone, step) << "the finger was not enrolled";
  EXPECT_TRUE(boxes.empty()) << boxes[0];

  // On the token server, and through a fresh service from there, logged on
  // by another impression of the finger (its dialogs the service's scripted
  // ones, as no wizard's caption window is at hand).
  EXPECT_TRUE(mServer.Administration()->OpenAdministration(S("Passports"))->HasPassport(S(Me().c_str())));
  StopService();
  ASSERT_NO_FATAL_FAILURE(StartService(false, true));
  mSpool.PutFinger(sensorsim::MadeUpFinger(31, 5), 1, false);
  BaseString ident = BaseString(("PASSPORT=" + Me() + ";DATABASE=" + tstest::kDomain).c_str());
  FacePtr<Passport> p = Manager()->OpenPassport(nullptr, ident, 0);
  EXPECT_NE(std::string::npos, std::string(ident.c_str()).find("REMOTE=1")) << ident.c_str();
  EXPECT_EQ(0u, p->GetInfo().GetNumber(S("CACHED"), 9));
  p->Logon(nullptr, false);
  ExpectFilled(p, Me(), tstest::kDomain, 1, kDomainPassword);
}

}  // namespace
