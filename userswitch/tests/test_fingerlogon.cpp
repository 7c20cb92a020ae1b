// The finger logon against the passport manager of a service with local
// passports and the simulated sensor, the interactive-logon stand-in and the
// user logon dialog on the offscreen display: the logon switches the
// console's session and keeps the passport's record current, a refused
// password is asked again, cancels keep the held faces, broken user data and
// a machine without passports end the attempt.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Branding.h"
#include "CountedObject.h"
#include "ErrorCodes.h"
#include "FingerLogon.h"
#include "FusState.h"
#include "MainDlg.h"
#include "PassportManager.h"
#include "PersistentProperties.h"
#include "PluginExports.h"
#include "PpDriver.h"
#include "PpService.h"
#include "ScriptedDialogs.h"
#include "SimSensor.h"
#include "Threads.h"
#include "UsTest.h"
#include "UserLogon.h"
#include "dlgkit/DlgFaces.h"
#include "passvault/ObjectFaces.h"
#include "passwiz/EnrollFaces.h"
#include "plat/named.h"
#include "plat/process.h"
#include "plat/regkey.h"
#include "plat/testhooks.h"
#include "plat/uidisplay.h"
#include "plat/uitest.h"
#include "uiprobe.h"
#include "wizframe/WizardFaces.h"

namespace {

using namespace std::chrono_literals;
using ustest::S;
namespace ut = plat::uitest;

// The dialogs look at their cancel every 250 or 300 ms; a loaded machine
// under a sanitizer may take some seconds more to unwind the attempt.
constexpr auto kShutdownLimit = 15s;
constexpr int kErrorSummaryId = 1002;  // the error display's summary field
constexpr int kIdentityUser = 29118;   // the enrolment wizard's user name field

// The interactive-logon stand-in's folder, below the test's data root.
std::string StandIn() { return plat::DataRoot() + "/printlogon"; }
std::string Seat() { return fmtest::DataRoot() + "/seat0"; }
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
// The window lives in this process's session; the reader serves only the
// console's active session.
uint32_t WindowSession() { return plat::CurrentSessionId(); }
void SetConsole(uint32_t session) { WriteText(Seat(), "ACTIVE=" + std::to_string(session) + "\n"); }

MemoryProperties Record(uint32_t valid, const char* user, const char* domain, const char* p1) {
  MemoryProperties r;
  r.SetNumber(S("VALID"), valid);
  r.SetString(S("0x11"), S(user));
  r.SetString(S("0x12"), S(domain));
  r.SetString(S("P1"), S(p1));
  r.SetString(S("P2"), S(""));
  return r;
}

// Serves the recorder's common dialogs ahead of dlgkit's real ones, which
// the remote calls of the reader's dialogs need registered; dlgkit's own
// while real is set.
class RecorderFirst : public ClassFactory {
 public:
  using Faces = FaceList<ClassFactory>;
  static bool& Real() {
    static bool real = false;
    return real;
  }
  void CreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) override {
    static const auto recorder = reinterpret_cast<LibCreateInstanceFn>(
        ::dlsym(::dlopen(fmtest::BinPath("usfakedialogs.so").c_str(), RTLD_NOW), kLibCreateInstance));
    static const auto dlgkit = reinterpret_cast<LibCreateInstanceFn>(
        ::dlsym(::dlopen(fmtest::BinPath("dlgkit.so").c_str(), RTLD_NOW), kLibCreateInstance));
    if (std::string(cid.c_str()) == "CID_Gui::CommonDialogs") (Real() ? dlgkit : recorder)(cid, out);
  }
  void EnumClasses(std::vector<ClassEntry>& classes) override {
    ClassEntry entry{S("CID_Gui::CommonDialogs"), Binary(), {}};
    AppendFaceIds<Gui::CommonDialogs>(entry.interfaces);
    classes.push_back(entry);
  }
};

// The enrolment wizard of the TokenEnroll test; elsewhere none is served.
struct WizardScript {
  bool served = false;
  bool real = false;    // passwiz's own wizard
  bool cancel = false;  // else it ends normally without a passport
  uint32_t parent = 0;
  uint32_t logon = 0;
};
WizardScript gWizard;

class FakeWizard : public WizardProcess, public EnrollProcessAccess {
 public:
  using Faces = FaceList<WizardProcess, EnrollProcessAccess>;
  void Run(uint32_t parent) override {
    gWizard.parent = parent;
    if (gWizard.cancel) throw Error(ERROR_CANCELLED, S(""));
  }
  MemoryProperties GetProperties() override { return {}; }
  void SetProperties(const Properties& p) override { gWizard.logon = p.GetNumber(S("Logon"), 0); }
  BaseString GetHelpFile() override { return S(""); }
  void SetEditExisting(bool) override {}
  FacePtr<Passport> GetPassport() override { return {}; }
};

class WizardFactory : public ClassFactory {
 public:
  using Faces = FaceList<ClassFactory>;
  void CreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) override {
    if (std::string(cid.c_str()) != "CID_EnrollPassportProcess") return;
    if (gWizard.real) {
      static const auto passwiz = reinterpret_cast<LibCreateInstanceFn>(
          ::dlsym(::dlopen(fmtest::BinPath("passwiz.so").c_str(), RTLD_NOW), kLibCreateInstance));
      passwiz(cid, out);
    } else if (gWizard.served) {
      out = ModuleObject<FakeWizard>::CreateFace();
    }
  }
  void EnumClasses(std::vector<ClassEntry>& classes) override {
    ClassEntry entry{S("CID_EnrollPassportProcess"), Binary(), {}};
    AppendFaceIds<WizardProcess>(entry.interfaces);
    AppendFaceIds<EnrollProcessAccess>(entry.interfaces);
    classes.push_back(entry);
  }
};

class FingerLogon : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("FENMARK_ADMIN", "1", 1);
    ::setenv("FENMARK_SEAT0", Seat().c_str(), 1);
    plat::UseOffscreenDisplay();
    for (const char* lib : {"remote.so", "resmanager.so", "dlgkit.so", "sensordev.so", "sensordev_testlib.so",
                            "passport.so", "passport_testlib.so", "passvault.so", "userswitch.so"})
      GetClassMgr()->Register(BaseString(fmtest::BinPath(lib).c_str()));
    // Factories serve before libraries: the recording common dialogs, and
    // the reader's dialogs answering from the simulated sensor.
    ustest::Dialogs::Get();
    GetClassMgr()->Register(FacePtr<ClassFactory>(ModuleObject<RecorderFirst>::CreateObject()));
    scripted::RegisterDialogs(false, true);
    GetClassMgr()->Register(FacePtr<ClassFactory>(ModuleObject<WizardFactory>::CreateObject()));
  }
  void SetUp() override {
    // The service finds the logon class through the default libraries, and
    // the logon class its library in the install directories.
    plat::RegKey key;
    ASSERT_EQ(0, key.Create(plat::HKEY_LOCAL_MACHINE, "Software\\Orvane\\LibPaths", plat::KEY_ALL_ACCESS));
    ASSERT_EQ(0, key.WriteString("userswitch", fmtest::BinPath("userswitch.so")));
    plat::RegKey dirs;
    ASSERT_EQ(0,
              dirs.Create(plat::HKEY_LOCAL_MACHINE, "Software\\Kestrune\\InstallDir", plat::KEY_ALL_ACCESS));
    ASSERT_EQ(0, dirs.WriteString("Dir0", fmtest::BinDir()));
    std::filesystem::create_directories(StandIn());
    std::filesystem::remove(StandIn() + "/calls");
    WriteText(StandIn() + "/accounts", "alice secret 7\n");
    std::filesystem::permissions(StandIn() + "/accounts",  // it holds passwords
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    SetConsole(WindowSession());
    ustest::Dialogs::Get().take();
    ustest::Dialogs::Get().answer(1);
    ASSERT_TRUE(mService.Start());
    mSpool.Clear();
  }
  void TearDown() override {
    userswitch::ShutdownThreads();  // when a test ended while they ran
    RecorderFirst::Real() = false;
    ut::ClearScripts();
    userswitch::DropLogonFaces();
    mService.Stop();
  }
  static FacePtr<PassportManager> Manager() {
    return FacePtr<PassportManager>(S("CID_PassportManager"), S("kvserver"));
  }
  void Put(uint64_t finger, uint32_t impression) {
    mSpool.PutFinger(sensorsim::MadeUpFinger(finger, impression), 1, false);
  }
  // Runs f, reporting an error it throws as a failure of what.
  template <class F>
  static bool Try(const char* what, F&& f) {
    try {
      f();
      return true;
    } catch (const Error& e) {
      ADD_FAILURE() << what << ": " << e.Format().c_str();
      return false;
    }
  }
  // The passport of finger 31, opened by name and logged on with the finger.
  FacePtr<Passport> OpenByName() {
    SetConsole(WindowSession());
    PutFinger();
    BaseString ident("PASSTYPE=LocalPassport;PASSPORT=alice");
    FacePtr<Passport> p = Manager()->OpenPassport(nullptr, ident, 0);
    p->Logon(nullptr, false);
    return p;
  }
  static std::vector<FacePtr<BaseFace>> Records(Passport& p) {
    MemoryProperties pattern;
    pattern.SetString(S("0x00000010"), S("Kestrune4.1"));
    return p.FindObjects(&pattern);
  }
  // The local passport "alice" of finger 31.
  void Enrol() {
    for (uint32_t i = 1; i <= 3; ++i) Put(kFinger, i);
    Try("enrolment",
        [] { FacePtr<PassportDriver>(S("CID_Test::PassportDriver"), S("kvserver"))->Enrol(S("alice")); });
  }
  // Replaces the passport's user records.
  void SetRecords(const std::vector<MemoryProperties>& records) {
    Try("storing the records", [&] {
      FacePtr<Passport> p = OpenByName();
      for (const FacePtr<BaseFace>& o : Records(*p)) FacePtr<PassportObject>(o)->Delete();
      for (const MemoryProperties& r : records) {
        MemoryProperties object;
        object.SetNumber(S("0x00000000"), 0);
        object.SetNumber(S("0x00000001"), 1);
        object.SetNumber(S("0x00000002"), 1);
        object.SetString(S("0x00000010"), S("Kestrune4.1"));
        object.SetBinary(S("0x00000011"), r.Export());
        p->CreateObject(&object);
      }
      p->Update();
    });
  }
  // The stored record, read through a new open.
  MemoryProperties StoredRecord() {
    MemoryProperties r;
    Try("reading the record", [&] {
      FacePtr<Passport> p = OpenByName();
      const std::vector<FacePtr<BaseFace>> found = Records(*p);
      if (found.size() == 1) r.Import(FacePtr<PassportObject>(found[0])->GetBinary(S("0x00000011")));
    });
    return r;
  }
  // The finger on the reader for an attempt.
  // Impressions 4 to 8 take turns after the enrolment's three.
  void PutFinger() { Put(kFinger, 4 + mImpressions++ % 5); }
  // One attempt by the window of session 1; counts the re-arms.
  bool Attempt() {
    userswitch::LogonWindow w;
    w.sessionId = WindowSession();
    w.enableFingers = [this] { ++mEnabled; };
    return userswitch::PrintLogonUser(w);
  }
  static std::string Calls() { return fmtest::ReadFile(StandIn() + "/calls"); }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // Every user logon dialog: fields seen, then the password typed and OK,
  // or Cancel for an empty answer.
  void AnswerLogonDialogs(std::vector<std::string> passwords) {
    mAnswers = std::move(passwords);
    ut::OnIdle([this] {
      const plat::HWND dialog = ut::FindTopLevel("Logon");
      if (!dialog || dialog == mAnswered) return false;
      mAnswered = dialog;
      mShownUsers.push_back(ut::Text(ut::Item(dialog, logonver::kIdUserField)));
      if (const char* dir = std::getenv("USERSWITCH_PNG_DIR"); dir && *dir)
        ut::RenderPng(dialog, std::string(dir) + "/userlogon.png");
      const std::string answer = mAnswers.empty() ? std::string() : mAnswers.front();
      if (!mAnswers.empty()) mAnswers.erase(mAnswers.begin());
      if (answer.empty()) {
        ut::Click(ut::Item(dialog, plat::IDCANCEL));
      } else {
        plat::SetFocus(ut::Item(dialog, logonver::kIdPasswordField));
        ut::Type(answer);
        ut::Click(ut::Item(dialog, plat::IDOK));
      }
      return false;
    });
  }

  // The library's threads as the host starts them, and an inserted token
  // for the attempt; with finger, the finger stays on the reader until the
  // attempt has read it.
  void StartAndPresent(bool finger) {
    userswitch::SetBusy(0);
    userswitch::StartThreads();
    ASSERT_TRUE(fmtest::WaitUntil(
        [] { return std::string(userswitch::GetThreadState().windowText.c_str()) != "Please wait..."; }, 60s))
        << "the finger thread's first round";
    if (finger) mSpool.PutFinger(sensorsim::MadeUpFinger(kFinger, 4 + mImpressions++ % 5), 0, false);
    FacePtr<PassportManagerEvents>(Manager())->PostEvent(kPassportEventInserted, S(""));
  }
  // A visible window of the attempt (any but the fingerprint window).
  static plat::HWND OpenDialog() {
    const plat::HWND window = userswitch::MainDlg().GetHandle();
    return ut::FindTopLevelIf([window](plat::HWND h) { return h != window && plat::IsWindowVisible(h); });
  }
  // The host's shutdown while the attempt shows what: it must end within
  // the limit. Else the user closes whatever is open, so that the test can
  // end.
  static void ExpectPromptShutdown(const char* what) {
    std::atomic<bool> ended{false};
    const auto start = std::chrono::steady_clock::now();
    std::thread host([&ended] {
      userswitch::ShutdownThreads();
      ended = true;
    });
    const bool prompt = fmtest::WaitUntil([&ended] { return ended.load(); }, kShutdownLimit);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    fmtest::WaitUntil(
        [&] {
          if (const plat::HWND open = OpenDialog()) ut::Close(open);
          return ended.load();
        },
        60s);
    host.join();
    EXPECT_TRUE(prompt) << "shutdown behind " << what;
    if (prompt)
      fmtest::Tell("the shutdown behind " + std::string(what) + " took " + std::to_string(took.count()) +
                   " ms");
  }

  static constexpr uint64_t kFinger = 31;
  plat::DataRootForTest mRoot{fmtest::MakeTempDir("test")};  // first: the members below live in it
  uint32_t mImpressions = 0;
  PpService mService;
  int mEnabled = 0;
  sensorsim::Spool mSpool;
  std::vector<std::string> mAnswers;
  std::vector<std::string> mShownUsers;
  plat::HWND mAnswered = 0;
};

TEST_F(FingerLogon, AFingerLogsTheOwnerOnAndTheRecordIsKept) {
  Enrol();
  SetRecords({Record(1, "alice", "OLDDOMAIN", "secret")});
  PutFinger();
  EXPECT_TRUE(Attempt());
  EXPECT_TRUE(ustest::Dialogs::Get().take().empty());
  EXPECT_EQ(7u, plat::WTSGetActiveConsoleSessionId());
  EXPECT_EQ(1u, Count(Calls(), "logon alice session 7"));
  EXPECT_TRUE(mShownUsers.empty());
  EXPECT_EQ(0, mEnabled);
  const MemoryProperties r = StoredRecord();
  EXPECT_EQ(1u, r.GetNumber(S("VALID"), 9));
  EXPECT_STREQ("alice", r.GetString(S("0x11"), S("?")).c_str());
  EXPECT_STREQ("", r.GetString(S("0x12"), S("?")).c_str());
  EXPECT_STREQ("secret", r.GetString(S("P1"), S("?")).c_str());
}

// The faces an attempt holds live as long as the window: once the threads
// have ended, a restarted service and a new start find none of the last
// run's, and the next finger logs on without an error.
TEST_F(FingerLogon, ANewRunHoldsNothingOfTheLastOne) {
  Enrol();
  SetRecords({Record(1, "alice", "", "secret")});
  PutFinger();
  ASSERT_TRUE(Attempt());
  userswitch::SetBusy(0);
  userswitch::StartThreads();
  ASSERT_TRUE(fmtest::WaitUntil(
      [] { return std::string(userswitch::GetThreadState().windowText.c_str()) != "Please wait..."; }, 60s))
      << "the finger thread's first round";
  userswitch::ShutdownThreads();
  mService.Stop();
  ASSERT_TRUE(mService.Start());
  SetConsole(WindowSession());
  PutFinger();
  EXPECT_TRUE(Attempt());
  EXPECT_EQ(std::vector<std::string>{}, ustest::Dialogs::Get().take());
  EXPECT_EQ(2u, Count(Calls(), "logon alice session 7"));
}

TEST_F(FingerLogon, ARefusedPasswordIsAskedAgainUntilTheLogonStartsOrTheUserCancels) {
  // The stored password is stale: refused, shown, asked, refused again,
  // then the right one logs on and is stored.
  Enrol();
  SetRecords({Record(1, "alice", "", "stale")});
  AnswerLogonDialogs({"wrong", "secret"});
  PutFinger();
  EXPECT_TRUE(Attempt());
  EXPECT_EQ((std::vector<std::string>{"alice", "alice"}), mShownUsers);
  EXPECT_EQ((std::vector<std::string>{"error|Attempt to logon user failed.",
                                      "error|Attempt to logon user failed."}),
            ustest::Dialogs::Get().take());
  EXPECT_EQ(7u, plat::WTSGetActiveConsoleSessionId());
  EXPECT_STREQ("secret", StoredRecord().GetString(S("P1"), S("?")).c_str());

  // Not yet valid and no empty password: the dialog asks first; its Cancel
  // ends the attempt as a cancel, nothing shown, fingers re-armed.
  SetRecords({Record(0, "alice", "", "")});
  ut::ClearScripts();
  mAnswered = 0;
  mShownUsers.clear();
  AnswerLogonDialogs({""});
  PutFinger();
  EXPECT_FALSE(Attempt());
  EXPECT_EQ((std::vector<std::string>{"alice"}), mShownUsers);
  EXPECT_TRUE(ustest::Dialogs::Get().take().empty());
  EXPECT_EQ(1, mEnabled);
  EXPECT_EQ(WindowSession(), plat::WTSGetActiveConsoleSessionId());
  EXPECT_EQ(0u, StoredRecord().GetNumber(S("VALID"), 9));
}

TEST_F(FingerLogon, MissingOrDuplicatedUserDataOrTheEnrolButtonEndTheAttempt) {
  Enrol();
  for (size_t records : {0, 2}) {
    SetRecords(std::vector<MemoryProperties>(records, Record(1, "alice", "", "secret")));
    PutFinger();
    EXPECT_FALSE(Attempt()) << records;
    EXPECT_EQ((std::vector<std::string>{"error|Cannot identify token data objects."}),
              ustest::Dialogs::Get().take())
        << records;
  }
  EXPECT_EQ(2, mEnabled);
  // The reader's "Enroll" button enrols instead; no wizard here.
  scripted::TheScript().pressButton = 0;
  EXPECT_FALSE(Attempt());
  scripted::TheScript().pressButton = -1;
  EXPECT_EQ(std::vector<std::string>{"Enroll"}, scripted::TheScript().buttons);
  EXPECT_EQ((std::vector<std::string>{"error|New user cannot be enrolled."}), ustest::Dialogs::Get().take());
  EXPECT_EQ(std::string::npos, Calls().find("logon "));
  EXPECT_EQ(WindowSession(), plat::WTSGetActiveConsoleSessionId());
}

TEST_F(FingerLogon, WithoutPassportsCancelsKeepTheHeldFacesAndFailuresDropThem) {
  // The offer refused, twice: the logon class made in the service once.
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(Attempt());
    const std::vector<std::string> shown = ustest::Dialogs::Get().take();
    ASSERT_EQ(1u, shown.size());
    EXPECT_NE(std::string::npos, shown[0].find("|You need a passport to pass through the Fenmark fingerprint "
                                               "software authentication.\r\n\r\nTo enroll a new passport, "
                                               "press Enroll button."))
        << shown[0];
  }
  EXPECT_EQ(1u, Count(Calls(), "initialize"));
  // Another session on the console: a cancel before anything is asked.
  SetConsole(WindowSession() + 5);
  EXPECT_FALSE(Attempt());
  EXPECT_TRUE(ustest::Dialogs::Get().take().empty());
  SetConsole(WindowSession());
  EXPECT_EQ(1u, Count(Calls(), "initialize"));
  EXPECT_EQ(3, mEnabled);

  // "Enroll" with no wizard at hand: the enrolment's failure is shown and
  // the next attempt makes its faces anew.
  ustest::Dialogs::Get().answer(0);
  EXPECT_FALSE(Attempt());
  std::vector<std::string> shown = ustest::Dialogs::Get().take();
  ASSERT_EQ(2u, shown.size());
  EXPECT_EQ("error|New user cannot be enrolled.", shown[1]);
  ustest::Dialogs::Get().answer(1);
  EXPECT_FALSE(Attempt());
  EXPECT_EQ(2u, Count(Calls(), "initialize"));
  EXPECT_EQ(std::string::npos, Calls().find("logon "));
}

TEST_F(FingerLogon, TheEnrolmentQuestionShowsTheQuestionIcon) {
  RecorderFirst::Real() = true;
  int pixels = -1;
  ut::WhenShown(logonver::DialogTitle().c_str(), [&pixels](plat::HWND box) {
    pixels = uiprobe::IconPixels(box);
    ut::Click(ut::ChildByText(box, "Cancel"));
  });
  EXPECT_FALSE(Attempt());
  EXPECT_GT(pixels, 100) << "the stock question icon";
}

TEST_F(FingerLogon, AFailedOrEmptyEnrolmentThrowsAndTheFirstEnrolmentIsRecordedOnlyWhenTheWizardEnded) {
  gWizard.served = true;
  struct Case {
    bool cancel;
    uint32_t code;
    uint32_t firstEnrollAfter;
  } cases[] = {
      {true, ERROR_CANCELLED, 1},
      {false, ERROR_PASSPORT_NOT_PROVIDED, 0},
  };
  for (const Case& c : cases) {
    ustest::ClearBag("Kestrune\\Gatemark\\1.0");
    PersistentProperties gatemark;
    gatemark.Open(S("Kestrune\\Gatemark\\1.0"), false);
    gatemark.SetNumber(S("FirstEnroll"), 1);
    gWizard.cancel = c.cancel;
    gWizard.logon = 0;
    try {
      userswitch::TokenEnroll(0x4321);
      ADD_FAILURE() << "no passport, yet no error";
    } catch (const Error& e) {
      EXPECT_EQ(c.code, e.GetCode()) << c.cancel;
      EXPECT_STREQ("New user cannot be enrolled.", e.GetText().c_str());
    }
    EXPECT_EQ(0x4321u, gWizard.parent);
    EXPECT_EQ(1u, gWizard.logon);
    EXPECT_EQ(c.firstEnrollAfter, gatemark.GetNumber(S("FirstEnroll"), 9)) << c.cancel;
  }
  gWizard.served = false;
}

// The library's threads, as the host starts them, with a finger whose
// attempt stops in a dialog: the host's shutdown still ends them, at once,
// behind the error display of a refused password and behind the password
// dialog.
TEST_F(FingerLogon, TheThreadsEndPromptlyBehindAnOpenDialog) {
  Enrol();
  RecorderFirst::Real() = true;  // the common dialogs' own error display
  // The error display of the refused password, by its summary.
  const auto errorDisplay = [](plat::HWND h) {
    return ut::Text(ut::Item(h, kErrorSummaryId)).find("Attempt to logon user failed.") != std::string::npos;
  };
  const auto passwordDialog = [](plat::HWND h) { return ut::Item(h, logonver::kIdPasswordField) != 0; };
  struct Case {
    const char* what;
    MemoryProperties record;
    std::function<bool(plat::HWND)> isDialog;
  } cases[] = {
      {"the error display", Record(1, "alice", "", "stale"), errorDisplay},
      {"the password dialog", Record(0, "alice", "", ""), passwordDialog},
  };
  for (const Case& c : cases) {
    SetRecords({c.record});
    ASSERT_NO_FATAL_FAILURE(StartAndPresent(true));
    ASSERT_TRUE(fmtest::WaitUntil([&] { return c.isDialog(OpenDialog()); }, 60s)) << c.what;
    ExpectPromptShutdown(c.what);
    mSpool.Lift();
  }
  // Left set by the shutdown; the next attempt of a window clears it, these
  // tests' direct attempts do not.
  if (auto cancel = plat::NamedEvent::Open(userswitch::kGuiCancelEventName)) cancel->Reset();
}

// Without a passport on the machine the attempt asks whether to enrol one,
// and "Enroll" opens the enrolment wizard: the host's shutdown ends both at
// once, the question long before its 30 seconds' time-out.
TEST_F(FingerLogon, TheThreadsEndPromptlyBehindTheEnrolmentQuestionAndItsWizard) {
  RecorderFirst::Real() = true;  // the common dialogs' own question box
  gWizard.real = true;           // passwiz's own wizard in its frame
  GetClassMgr()->Register(BaseString(fmtest::BinPath("wizframe.so").c_str()));
  const auto question = [](plat::HWND h) {
    return h && ut::Text(h) == logonver::DialogTitle().c_str() && ut::ChildByText(h, "Enroll") != 0;
  };
  const auto wizard = [](plat::HWND h) {
    return h && ut::Item(h, kIdentityUser) && ut::Item(h, kIdcBtnNext);
  };
  struct Case {
    const char* what;
    bool enroll;  // "Enroll" pressed in the question
    std::function<bool(plat::HWND)> isDialog;
  } cases[] = {
      {"the enrolment question", false, question},
      {"the enrolment wizard", true, wizard},
  };
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(StartAndPresent(false));
    ASSERT_TRUE(fmtest::WaitUntil([&] { return question(OpenDialog()); }, 60s)) << "the question";
    if (c.enroll) {
      ut::Click(ut::ChildByText(OpenDialog(), "Enroll"));
      ASSERT_TRUE(fmtest::WaitUntil([&] { return wizard(OpenDialog()); }, 60s)) << c.what;
    }
    ExpectPromptShutdown(c.what);
  }
  gWizard.real = false;
  if (auto cancel = plat::NamedEvent::Open(userswitch::kGuiCancelEventName)) cancel->Reset();
}

}  // namespace
