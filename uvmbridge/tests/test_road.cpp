// The four exports against the passport manager's service (its real caption
// window) and the simulated sensor, their dialogs the real ones of this
// process, as the host suite's logon module would call them: a local user
// with no passport is registered, enrols a finger and is then verified by
// another impression of it; a user of a domain whose passports live on a
// token server (fmtokensrv over TLS) is created there, enrols through the
// fingerprint wizard and is verified by his finger; the same account without
// a domain still gets a local passport. After every export no
// window of this process is left and no assertion failed.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "ErrorCodes.h"
#include "PassportManager.h"
#include "SimSensor.h"
#include "TsDomainUser.h"
#include "TsServer.h"
#include "directory_fixture.h"
#include "fmtest.h"
#include "ntlm_leaks.h"
#include "plat/account.h"
#include "plat/msgbox.h"
#include "plat/process.h"
#include "plat/regkey.h"
#include "plat/testhooks.h"
#include "plat/ui.h"
#include "plat/uitest.h"
#include "uvmbridge/UvmFaces.h"
#include "wizframe/WizardFaces.h"

using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__)
// What the NTLM exchanges leave in system libraries, and the mechanism
// plug-in the GSS glue opened for the client's own credentials, kept until
// exit. Stacks unwound in full: those libraries keep no frame pointers.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() {
  return FM_NTLM_LEAK_SUPPRESSIONS "leak:krb5int_open_plugin\n";
}
#endif

namespace {

namespace ut = plat::uitest;

using RegisteredFn = uint32_t (*)(const char16_t*, int32_t*);

constexpr uint64_t kFinger = 31;
constexpr char kDomainPassword[] = "Dom-pass-1";
// The fingerprint wizard of a server passport's enrolment.
constexpr int kFingerList = 27116;
constexpr int kEnrollButton = 27117;
constexpr int kPowerOnCheck = 27122;
constexpr int kRightIndex = 3;
// The error display and the message box of the common dialogs.
constexpr int kErrorSummary = 1002;
constexpr int kErrorIcon = 1004;
constexpr int kFirstBoxButton = 1024;
// The enrolment dialog's title.
constexpr char kSwipeTitle[] = "Swipe your finger three times to enroll.";

std::string Me() {
  plat::Account a;
  return plat::AccountOfUid(plat::CallerUid(), &a) ? a.user : std::string("nobody");
}

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Failed assertions answer Ignore and are kept, so that a test can name them.
class AssertionBoxes : public plat::MessageBoxProvider {
 public:
  int Show(const std::string& text, const std::string&, uint32_t) override {
    std::lock_guard<std::mutex> g(mLock);
    mShown.push_back(text);
    return plat::IDIGNORE;
  }
  std::vector<std::string> Shown() {
    std::lock_guard<std::mutex> g(mLock);
    return mShown;
  }

 private:
  std::mutex mLock;
  std::vector<std::string> mShown;
};

plat::HWND Shown(const std::function<bool(plat::HWND)>& what) {
  return ut::FindTopLevelIf([&](plat::HWND h) { return plat::IsWindowVisible(h) && what(h); });
}

plat::HWND ErrorShown() {
  return Shown([](plat::HWND h) {
    return ut::Item(h, kErrorSummary) != 0 && ut::Item(h, kErrorIcon) != 0 && ut::Item(h, plat::IDOK) != 0;
  });
}

plat::HWND BoxShown() {
  return Shown([](plat::HWND h) { return ut::Item(h, kFirstBoxButton) != 0; });
}

// The titles of the top-level windows this process still has.
std::vector<std::string> WindowsLeft() {
  std::vector<std::string> left;
  for (plat::HWND w : plat::EnumTopLevelWindows())
    left.push_back(ut::Text(w) + (plat::IsWindowVisible(w) ? " (shown)" : " (hidden)"));
  return left;
}

class UvmRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("FENMARK_ADMIN", "1", 1);
    // The dialogs of the road are this process's: the caption window and the
    // common dialogs, the sensor's dialogs inside them, and the fingerprint
    // wizard of a server passport.
    for (const char* lib : {"remote.so", "resmanager.so", "dlgkit.so", "sensordev.so", "sensorgui.so",
                            "passport.so", "passvault.so", "hostclient.so", "wizframe.so", "fingerwiz.so"})
      GetClassMgr()->Register(BaseString(fmtest::BinPath(lib).c_str()));
    void* lib = dlopen(fmtest::BinPath("uvmbridge.so").c_str(), RTLD_NOW);
    ASSERT_NE(nullptr, lib) << dlerror();
    gVerify = reinterpret_cast<VerifyDataInGINAFn>(dlsym(lib, "VerifyDataInGINA"));
    gRegister = reinterpret_cast<VerifyDataInGINAFn>(dlsym(lib, "RegisterUserData"));
    gIsRegistered = reinterpret_cast<RegisteredFn>(dlsym(lib, "IsUserDataRegistered"));
    gCanRegister = reinterpret_cast<RegisteredFn>(dlsym(lib, "CanRegisterUserData"));
    ASSERT_TRUE(gVerify && gRegister && gIsRegistered && gCanRegister);
  }
  void SetUp() override {
    plat::SetMessageBoxProvider(&mAssertions);
    mAssertionsBefore = plat::FailedAssertionCount();
    mSpool.Clear();
  }
  void TearDown() override {
    ut::ClearScripts();
    plat::SetMessageBoxProvider(nullptr);
    StopService();
  }
  // server: the service also reaches the token server.
  void StartService(bool server) {
    ::unlink((plat::DataRoot() + "/service.ready").c_str());
    std::vector<std::string> args{fmtest::BinPath("passport_service"), "--caption"};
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
  // After an export: no window of this process stays, no assertion failed.
  void ExpectNothingLeft(const char* step) {
    EXPECT_EQ(std::vector<std::string>{}, WindowsLeft()) << step;
    EXPECT_EQ(mAssertionsBefore, plat::FailedAssertionCount()) << step;
    EXPECT_EQ(std::vector<std::string>{}, mAssertions.Shown()) << step;
  }
  // Until ut::ClearScripts: an error shown is kept in mErrors and closed,
  // and more runs on every idle turn of this thread's dialogs.
  void WatchDialogs(const std::function<void()>& more = {}) {
    ut::OnIdle([this, more] {
      if (const plat::HWND error = ErrorShown()) {
        mErrors.push_back(ut::Text(ut::Item(error, kErrorSummary)));
        ut::Click(ut::Item(error, plat::IDOK));
        return false;
      }
      if (more) more();
      return false;
    });
  }
  // Three swipes of the finger, lifted after each.
  void PutForEnrolment() {
    for (uint32_t i = 1; i <= 3; ++i) {
      mSpool.PutFinger(sensorsim::MadeUpFinger(kFinger, i), 2, false);
      mSpool.Lift();
    }
  }
  // The swipes once the enrolment dialog is up, as a person would give
  // them: what the service reads from the sensor before is not theirs.
  void SwipeWhenAsked() {
    if (mSwiped || !EnrolmentShown()) return;
    mSpool.Clear();
    PutForEnrolment();
    mSwiped = true;
  }
  static bool EnrolmentShown() {
    return Shown([](plat::HWND h) {
             for (plat::HWND c : ut::Children(h))
               if (ut::Text(c) == kSwipeTitle) return true;
             return false;
           }) != 0;
  }
  // name verified with a finger lying on the sensor: the export's result and
  // whether the finger was the user's.
  std::pair<uint32_t, int32_t> Verify(const std::u16string& name, uint64_t finger, uint32_t impression) {
    mSpool.Clear();
    mSpool.PutFinger(sensorsim::MadeUpFinger(finger, impression), 0, false);
    int32_t verified = 7;
    WatchDialogs();
    const uint32_t result = gVerify(0, name.c_str(), nullptr, &verified);
    ut::ClearScripts();
    mSpool.Clear();
    EXPECT_EQ(std::vector<std::string>{}, mErrors);
    return {result, verified};
  }
  static FacePtr<PassportManager> Manager() {
    return FacePtr<PassportManager>(BaseString("CID_PassportManager"), BaseString("kvserver"));
  }

  static VerifyDataInGINAFn gVerify;
  static VerifyDataInGINAFn gRegister;
  static RegisteredFn gIsRegistered;
  static RegisteredFn gCanRegister;
  plat::DataRootForTest mRoot{fmtest::MakeTempDir("test")};  // first: the members below live in it
  int mService = -1;
  sensorsim::Spool mSpool;
  AssertionBoxes mAssertions;
  uint32_t mAssertionsBefore = 0;
  std::vector<std::string> mErrors;  // the texts of the errors shown
  bool mSwiped = false;              // the enrolment dialog had its swipes
};
VerifyDataInGINAFn UvmRoad::gVerify = nullptr;
VerifyDataInGINAFn UvmRoad::gRegister = nullptr;
RegisteredFn UvmRoad::gIsRegistered = nullptr;
RegisteredFn UvmRoad::gCanRegister = nullptr;

TEST_F(UvmRoad, ANewLocalUserIsRegisteredEnrolledAndVerifiedByHisFinger) {
  ASSERT_NO_FATAL_FAILURE(StartService(false));
  const std::u16string me = Wide(Me());
  int32_t answer = 7;
  EXPECT_EQ(0u, gIsRegistered(me.c_str(), &answer));
  EXPECT_EQ(0, answer);
  answer = 7;
  EXPECT_EQ(0u, gCanRegister(me.c_str(), &answer));
  EXPECT_EQ(1, answer);
  ExpectNothingLeft("before the registration");

  WatchDialogs([this] { SwipeWhenAsked(); });
  int32_t registered = 7;
  const uint32_t result = gRegister(0, me.c_str(), nullptr, &registered);
  ut::ClearScripts();
  ASSERT_EQ(0u, result) << (mErrors.empty() ? "" : "shown: " + mErrors[0]);
  EXPECT_EQ(1, registered);
  EXPECT_EQ(std::vector<std::string>{}, mErrors);
  ExpectNothingLeft("RegisterUserData");
  fmtest::Tell(Me() + " had no passport; RegisterUserData made a local one and enrolled made-up finger " +
               std::to_string(kFinger) + " (impressions 1 to 3)");

  answer = 7;
  EXPECT_EQ(0u, gIsRegistered(me.c_str(), &answer));
  EXPECT_EQ(1, answer);
  ExpectNothingLeft("IsUserDataRegistered");
  const std::vector<BaseString> passports = Manager()->EnumPassports();
  ASSERT_EQ(1u, passports.size());
  EXPECT_EQ("PASSPORT=User " + Me() + ";PASSTYPE=LocalPassport", passports[0].c_str());

  EXPECT_EQ(std::make_pair(uvm::kVerifyRan, 1), Verify(me, kFinger, 5));
  ExpectNothingLeft("VerifyDataInGINA with the user's finger");
  fmtest::Tell("VerifyDataInGINA accepted impression 5 of finger " + std::to_string(kFinger) + " for " +
               Me());
}

// A name too long for the store's file is refused before the first swipe.
// A passport left half made (fingers stored, the user data record and keys
// not: the registering process killed between its creation and its filling)
// is completed by the next registration, and the user logs on.
TEST_F(UvmRoad, ANameTooLongIsRefusedFirstAndAHalfMadePassportIsCompleted) {
  ASSERT_NO_FATAL_FAILURE(StartService(false));
  const std::u16string tooLong = Wide(std::string(130, 'a'));
  WatchDialogs([this] { SwipeWhenAsked(); });
  int32_t registered = 7;
  EXPECT_EQ(ERROR_PASSPORT_USER_NAME, gRegister(0, tooLong.c_str(), nullptr, &registered));
  ut::ClearScripts();
  EXPECT_EQ(0, registered);
  EXPECT_FALSE(mSwiped) << "no swipe was asked for";
  ASSERT_EQ(1u, mErrors.size());
  EXPECT_NE(std::string::npos, mErrors[0].find("is too long")) << mErrors[0];
  EXPECT_TRUE(Manager()->EnumPassports().empty());
  mErrors.clear();
  ExpectNothingLeft("RegisterUserData with a name too long");

  // What the kill leaves: the passport stored with its fingers, not filled.
  const std::u16string me = Wide(Me());
  WatchDialogs([this] { SwipeWhenAsked(); });
  {
    FacePtr<Passport> half = Manager()->CreatePassport(nullptr, BaseString("PASSTYPE=LocalPassport"));
    half->Init(0, 0, BaseString(Me().c_str()), 0, 1, BaseString(("User " + Me()).c_str()));
    MemoryProperties none;
    half->Enroll(&none);
    half->Update();
  }
  ut::ClearScripts();
  ASSERT_TRUE(mSwiped);
  auto publicKeys = [] {
    BaseString ident(("PASSTYPE=LocalPassport;PASSPORT=User " + Me()).c_str());
    MemoryProperties pattern;
    pattern.SetNumber(BaseString("0x00000000"), 2);
    return Manager()->OpenPassport(nullptr, ident, 0)->FindObjects(&pattern).size();
  };
  ASSERT_EQ(0u, publicKeys());

  // Registered again: his finger identifies him, and the passport is filled.
  mSpool.Clear();
  mSpool.PutFinger(sensorsim::MadeUpFinger(kFinger, 4), 0, false);
  WatchDialogs();
  registered = 7;
  const uint32_t result = gRegister(0, me.c_str(), nullptr, &registered);
  ut::ClearScripts();
  mSpool.Clear();
  ASSERT_EQ(0u, result) << (mErrors.empty() ? "" : "shown: " + mErrors[0]);
  EXPECT_EQ(1, registered);
  EXPECT_EQ(2u, publicKeys()) << "the sign and the encryption key";
  ExpectNothingLeft("RegisterUserData of a half-made passport");
  EXPECT_EQ(std::make_pair(uvm::kVerifyRan, 1), Verify(me, kFinger, 5));
  ExpectNothingLeft("VerifyDataInGINA after the completion");
}

// Whether a user is registered is only a question. With a server type the
// default, host processes ask at once about a local user (no domain), one
// of them as an ordinary account: each gets its answer from the local
// type's passports (the ordinary account's list holds its own alone, so it
// is told no), and the machine's default stays the server type throughout,
// not only at the end.
TEST_F(UvmRoad, QuestionsFromManyProcessesAndAnOrdinaryAccountLeaveTheDefaultType) {
  ASSERT_NO_FATAL_FAILURE(StartService(false));
  const std::u16string me = Wide(Me());
  WatchDialogs([this] { SwipeWhenAsked(); });
  int32_t registered = 7;
  const uint32_t result = gRegister(0, me.c_str(), nullptr, &registered);
  ut::ClearScripts();
  ASSERT_EQ(0u, result) << (mErrors.empty() ? "" : "shown: " + mErrors[0]);
  auto manager = Manager();
  ASSERT_TRUE(tstest::ChooseServerType(manager)) << "the service offers no server type";
  const std::string server = manager->GetDefaultPassport().key.c_str();

  const std::string ask = fmtest::BinPath("uvm_ask");
  std::vector<int> askers;
  for (int i = 0; i < 4; ++i) askers.push_back(fmtest::Spawn({ask, Me(), "20", "1"}));
  const bool root = ::geteuid() == 0;
  if (root) {
    // The ordinary account reaches the service's socket below the data roots.
    for (const std::string& dir : {fmtest::DataRoot(), plat::DataRoot()})
      ASSERT_EQ(0, ::chmod(dir.c_str(), 0711)) << dir;
    askers.push_back(fmtest::Spawn(
        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", ask, Me(), "5", "0"}));
  }
  std::vector<std::string> defaults;  // each other default seen meanwhile
  std::vector<int> results(askers.size(), -1);
  fmtest::WaitUntil(
      [&] {
        const std::string now = manager->GetDefaultPassport().key.c_str();
        if (now != server) defaults.push_back(now);
        bool done = true;
        for (size_t i = 0; i < askers.size(); ++i) {
          int status = 0;
          if (results[i] < 0 && ::waitpid(askers[i], &status, WNOHANG) == askers[i])
            results[i] = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
          done = done && results[i] >= 0;
        }
        return done;
      },
      120s);
  for (size_t i = 0; i < askers.size(); ++i) {
    if (results[i] < 0) {
      ::kill(askers[i], SIGKILL);
      fmtest::Wait(askers[i]);
    }
    EXPECT_EQ(0, results[i]) << (i < 4 ? "asker " + std::to_string(i) : std::string("the ordinary account"));
  }
  EXPECT_EQ(std::vector<std::string>{}, defaults) << "the default type changed while they asked";
  EXPECT_EQ(server, manager->GetDefaultPassport().key.c_str());
  fmtest::Tell(std::to_string(askers.size()) + " host processes" +
               (root ? ", one of them as the account nobody," : "") + " asked whether " + Me() +
               " is registered while the server type was the default: each was told yes (the account " +
               "nobody, which learns nothing of another's passport, no), and the default stayed the " +
               "server type");
  if (!root) GTEST_SKIP() << "the ordinary account's question needs root to run it (setpriv)";
}

// The token server, its domain with this process's account as a user who
// may create his passport, and the service reaching it with the server type
// as the default.
class UvmServerRoad : public UvmRoad {
 protected:
  void SetUp() override {
    UvmRoad::SetUp();
    ASSERT_NO_FATAL_FAILURE(tstest::StartForDomainUser(mServer, Me(), kDomainPassword));
    ASSERT_NO_FATAL_FAILURE(StartService(true));
    auto manager = Manager();
    ASSERT_TRUE(tstest::ChooseServerType(manager)) << "the service offers no server type";
  }
  void TearDown() override {
    UvmRoad::TearDown();
    tstest::UndoDomainUser(mServer);
  }
  tstest::Server mServer;
};

TEST_F(UvmServerRoad, ADomainUserIsCreatedOnTheTokenServerEnrolledAndVerified) {
  const std::u16string name = Wide(std::string(tstest::kDomain) + "\\" + Me());
  int32_t answer = 7;
  EXPECT_EQ(0u, gIsRegistered(name.c_str(), &answer));
  EXPECT_EQ(0, answer);
  answer = 7;
  EXPECT_EQ(0u, gCanRegister(name.c_str(), &answer));
  EXPECT_EQ(1, answer) << "the server lets its users create their passports";
  ExpectNothingLeft("before the registration");

  // The question whether to create the passport on the server is answered
  // Yes; the fingerprint wizard then takes the right index finger with
  // three swipes, Next once it is marked, and Finish with power-on security
  // left off.
  enum { kAsk, kFind, kEnrolling, kPowerOn, kDone } step = kAsk;
  std::vector<std::string> boxes;
  WatchDialogs([&] {
    if (const plat::HWND box = BoxShown()) {
      std::string texts = ut::Text(box);
      for (plat::HWND c : ut::Children(box)) texts += " | " + ut::Text(c);
      boxes.push_back(texts);
      ut::Click(ut::Item(box, kFirstBoxButton));  // Yes
      if (step == kAsk) step = kFind;
      return;
    }
    if (step == kEnrolling) SwipeWhenAsked();
    const plat::HWND frame =
        Shown([](plat::HWND h) { return ut::Item(h, kFingerList) != 0 && ut::Item(h, kIdcBtnNext) != 0; });
    if (!frame) return;
    const plat::HWND button = ut::Item(frame, kEnrollButton);
    if (step == kFind) {
      mSwiped = false;
      ut::Select(ut::Item(frame, kFingerList), kRightIndex);
      ut::Click(button);
      step = kEnrolling;
    } else if (step == kPowerOn && ut::Text(ut::Item(frame, kIdcBtnNext)) == "&Finish") {
      if (ut::IsChecked(ut::Item(frame, kPowerOnCheck))) ut::Click(ut::Item(frame, kPowerOnCheck));
      ut::Click(ut::Item(frame, kIdcBtnNext));
      step = kDone;
    } else if (step == kEnrolling && ut::Text(button) == "&Delete") {
      // In the same turn: the page may not get another idle turn.
      ut::Click(ut::Item(frame, kIdcBtnNext));
      step = kPowerOn;
    }
  });
  int32_t registered = 7;
  const uint32_t result = gRegister(0, name.c_str(), nullptr, &registered);
  ut::ClearScripts();
  ASSERT_EQ(0u, result) << (mErrors.empty() ? "" : "shown: " + mErrors[0]);
  EXPECT_EQ(1, registered);
  EXPECT_EQ(std::vector<std::string>{}, mErrors);
  EXPECT_EQ(kDone, step) << "the finger was not enrolled";
  ASSERT_EQ(1u, boxes.size());
  // The question whether to create the passport (its text is drawn, not a
  // control's).
  EXPECT_EQ(0u, boxes[0].find("Fenmark fingerprint software")) << boxes[0];
  EXPECT_NE(std::string::npos, boxes[0].find("&Yes | &No")) << boxes[0];
  ExpectNothingLeft("RegisterUserData");
  EXPECT_TRUE(mServer.Administration()
                  ->OpenAdministration(BaseString("Passports"))
                  ->HasPassport(BaseString(Me().c_str())));
  fmtest::Tell(Me() + " of the domain " + tstest::kDomain + " had no passport; RegisterUserData created " +
               "the user on the token server and enrolled made-up finger " + std::to_string(kFinger) +
               " into a server passport there");

  answer = 7;
  EXPECT_EQ(0u, gIsRegistered(name.c_str(), &answer));
  EXPECT_EQ(1, answer);
  ExpectNothingLeft("IsUserDataRegistered");

  EXPECT_EQ(std::make_pair(uvm::kVerifyRan, 1), Verify(name, kFinger, 5));
  ExpectNothingLeft("VerifyDataInGINA with the user's finger");
  fmtest::Tell("VerifyDataInGINA accepted impression 5 of finger " + std::to_string(kFinger) + " for " +
               tstest::kDomain + "\\" + Me());

  // The same account without a domain is a local user even while the
  // server type is the default: his passport is of the local type.
  const std::u16string local = Wide(Me());
  mSwiped = false;
  WatchDialogs([this] { SwipeWhenAsked(); });
  registered = 7;
  const uint32_t localResult = gRegister(0, local.c_str(), nullptr, &registered);
  ut::ClearScripts();
  ASSERT_EQ(0u, localResult) << (mErrors.empty() ? "" : "shown: " + mErrors[0]);
  EXPECT_EQ(1, registered);
  ExpectNothingLeft("RegisterUserData of the local user");
  answer = 7;
  EXPECT_EQ(0u, gIsRegistered(local.c_str(), &answer));
  EXPECT_EQ(1, answer);
  EXPECT_EQ(std::make_pair(uvm::kVerifyRan, 1), Verify(local, kFinger, 6));
  ExpectNothingLeft("VerifyDataInGINA of the local user");
  fmtest::Tell("with the server type the default, RegisterUserData made " + Me() +
               " (no domain) a local passport, and VerifyDataInGINA accepted impression 6 of his finger");
}

}  // namespace
