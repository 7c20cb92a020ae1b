// The device in a service process, its dialogs in the user's: enrolment and
// verification through the remote manager, and a user process killed in the
// middle of a verification.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "DriverFaces.h"
#include "PowerOnStore.h"
#include "SdSetup.h"
#include "SimSensor.h"
#include "fmtest.h"
#include "plat/process.h"
#include "plat/uitest.h"

using namespace std::chrono_literals;

namespace {

class TwoProcesses : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SdRegister(false); }
  void SetUp() override {
    ::unlink((plat::DataRoot() + "/service.ready").c_str());
    std::vector<std::string> argv = {fmtest::BinPath("sensordev_service")};
    argv.insert(argv.end(), ServiceArgs().begin(), ServiceArgs().end());
    mService = fmtest::Spawn(argv);
    ASSERT_GT(mService, 0);
    ASSERT_TRUE(fmtest::WaitUntil(
        [] { return !fmtest::ReadFile(plat::DataRoot() + "/service.ready").empty(); }, 60s));
    ASSERT_EQ("ready\n", fmtest::ReadFile(plat::DataRoot() + "/service.ready"));
    mSpool.Clear();
  }
  void TearDown() override {
    plat::uitest::ClearScripts();
    if (mService > 0) {
      ::kill(mService, SIGKILL);
      fmtest::Wait(mService);
    }
  }
  virtual const std::vector<std::string>& ServiceArgs() const {
    static const std::vector<std::string> none;
    return none;
  }
  void Put(uint64_t finger, uint32_t impression, uint32_t count = 1) {
    mSpool.PutFinger(sensorsim::MadeUpFinger(finger, impression), count, false);
  }
  // When a message box with this caption shows in this process, notes its
  // buttons (the box paints its text, so the style is what can be seen) and
  // owner, and presses the button of that index.
  static void AnswerBox(const std::string& caption, int button, std::vector<std::string>* buttons,
                        plat::HWND* owner = nullptr) {
    plat::uitest::WhenShown(caption, [button, buttons, owner](plat::HWND box) {
      for (plat::HWND b : plat::uitest::Children(box, "Button")) buttons->push_back(plat::GetWindowText(b));
      if (owner) *owner = plat::GetWindow(box, plat::GW_OWNER);
      plat::PostMessage(box, plat::WM_COMMAND, kFirstBoxButton + button, 0);
    });
  }
  static constexpr int kFirstBoxButton = 1024;
  int mService = -1;
  sensorsim::Spool mSpool;
};

TEST_F(TwoProcesses, EnrolAndVerifyWithDialogsInTheUserProcess) {
  FacePtr<DeviceDriver> driver(BaseString("CID_Test::DeviceDriver"), BaseString("kvserver"));
  for (uint32_t i = 1; i <= 3; ++i) Put(31, i);
  EXPECT_EQ(1u, driver->Enroll());
  EXPECT_EQ(0u, scripted::TheScript().enrollResult.load());
  Put(31, 4);
  EXPECT_EQ(0u, driver->Match());
  EXPECT_EQ(0u, scripted::TheScript().matchResult.load());
  Put(43, 1);
  EXPECT_NE(0u, driver->Match());
  EXPECT_EQ(scripted::Callback::kNotMatched, scripted::TheScript().matchResult.load());
}

TEST_F(TwoProcesses, AUserProcessKilledMidVerificationReleasesLockAndDevice) {
  ::unlink((plat::DataRoot() + "/user.indialog").c_str());
  const int user = fmtest::Spawn({fmtest::BinPath("sensordev_user")});
  ASSERT_GT(user, 0);
  ASSERT_TRUE(
      fmtest::WaitUntil([] { return !fmtest::ReadFile(plat::DataRoot() + "/user.indialog").empty(); }, 60s));
  ::kill(user, SIGKILL);
  fmtest::Wait(user);

  // The next caller of the same session: its notification sees a finger
  // (no lock left behind), and it verifies.
  FacePtr<DeviceDriver> driver(BaseString("CID_Test::DeviceDriver"), BaseString("kvserver"));
  Put(31, 1, 0);
  EXPECT_EQ(EVENT_OBJECT_PRESENT, driver->WaitFinger());
  mSpool.Clear();
  for (uint32_t i = 1; i <= 3; ++i) Put(31, i);
  EXPECT_EQ(1u, driver->Enroll());
  Put(31, 4);
  EXPECT_EQ(0u, driver->Match());
}

// A caller of another session that declares this session in its
// environment (and trusts its own declaration) is counted under its own
// session: its verification, held open in the dialog, does not stop this
// session's finger notifications.
TEST_F(TwoProcesses, ACallerCannotDeclareAnotherSession) {
  // The kernel starts a new audit session for a process that sets its login
  // id, as a logon does.
  const char* const newSession = "echo 0 >/proc/self/loginuid 2>/dev/null";
  if (fmtest::Run({"/bin/sh", "-c", newSession}) != 0)
    GTEST_SKIP() << "this kernel or account cannot start a second audit session";
  const int32_t mine = plat::ProcessIdToSessionId(uint32_t(::getpid()));
  ASSERT_GE(mine, 0);
  ::unlink((plat::DataRoot() + "/user.indialog").c_str());
  const int attacker =
      fmtest::Spawn({"/bin/sh", "-c",
                     std::string(newSession) +
                         " || exit 97; exec env FENMARK_SESSION=\"$1\" FENMARK_TRUST_SESSION_ENV=1 \"$0\"",
                     fmtest::BinPath("sensordev_user"), std::to_string(mine)});
  ASSERT_GT(attacker, 0);
  ASSERT_TRUE(
      fmtest::WaitUntil([] { return !fmtest::ReadFile(plat::DataRoot() + "/user.indialog").empty(); }, 60s));

  FacePtr<DeviceDriver> driver(BaseString("CID_Test::DeviceDriver"), BaseString("kvserver"));
  Put(31, 1, 0);
  EXPECT_EQ(EVENT_OBJECT_PRESENT, driver->WaitFinger());
  ::kill(attacker, SIGKILL);
  fmtest::Wait(attacker);
}

// With dlgkit's caption dialog in the service, whose window opens here.
class TwoProcessesDlgkitCaption : public TwoProcesses {
 protected:
  const std::vector<std::string>& ServiceArgs() const override {
    static const std::vector<std::string> args = {"--dlgkit-caption"};
    return args;
  }
};

// The service's DeleteTemplates asks the user process with dlgkit's
// message box, owned by the window the caption dialog finds active there,
// and removes what the answer allows.
TEST_F(TwoProcessesDlgkitCaption, DeleteTemplatesAsksTheUserProcess) {
  const plat::HWND app =
      plat::CreateWindowEx(0, "STATIC", "Passports", plat::WS_OVERLAPPEDWINDOW | plat::WS_VISIBLE, 0, 0, 300,
                           200, 0, 0, nullptr, nullptr);
  ASSERT_TRUE(app);
  plat::SetActiveWindow(app);
  FacePtr<DeviceDriver> driver(BaseString("CID_Test::DeviceDriver"), BaseString("kvserver"));
  for (uint32_t i = 1; i <= 3; ++i) Put(31, i);
  ASSERT_EQ(1u, driver->Enroll());
  const Binary enrolled = driver->FirstTemplate();
  ASSERT_FALSE(enrolled.IsEmpty());
  auto entry = [](uint32_t finger, const Binary& data) {
    TbxEntry e;
    e.userId = BaseString("alice");
    e.finger = finger;
    e.data = data;
    return e;
  };
  const uint8_t otherBytes[] = {9, 9, 9};
  const Binary other(otherBytes, sizeof otherBytes);
  struct Case {
    const char* what;
    std::vector<TbxEntry> entries;
    int button;  // 0 Yes, 1 No
    size_t left;
    uint32_t enabled;
  };
  const Case cases[] = {
      {"one of two corresponds", {entry(1, enrolled), entry(5, other)}, 0, 1, 1},
      {"all correspond, the user says no", {entry(1, enrolled)}, 1, 1, 1},
      {"all correspond", {entry(1, enrolled)}, 0, 0, 0},
  };
  sensorsim::PowerOnStore store;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sensorsim::PowerOnData d = store.Read();
    d.entries = c.entries;
    d.enabled = 1;
    store.Write(d);
    std::vector<std::string> buttons;
    plat::HWND owner = 0;
    AnswerBox("Deleting passport...", c.button, &buttons, &owner);
    driver->DeleteTemplates();
    EXPECT_EQ((std::vector<std::string>{"&Yes", "&No"}), buttons);
    EXPECT_EQ(app, owner);
    const sensorsim::PowerOnData after = store.Read();
    EXPECT_EQ(c.left, after.entries.size());
    EXPECT_EQ(c.enabled, after.enabled);
    plat::uitest::ClearScripts();
  }
  plat::DestroyWindow(app);
}

// A static discharge at the sensor in the service: the retry prompt shows
// in the user process; Retry gives hint 9, Cancel lets the error through.
TEST_F(TwoProcesses, TheDischargePromptShowsInTheUserProcess) {
  FacePtr<DeviceDriver> driver(BaseString("CID_Test::DeviceDriver"), BaseString("kvserver"));
  constexpr uint32_t kDischarge = 0xFFFFFBCA;
  for (int button : {0, 1}) {  // Retry, Cancel
    SCOPED_TRACE(button);
    mSpool.PushError(-1078, 1, sensorsim::ErrorTarget::kGrab);
    std::vector<std::string> buttons;
    AnswerBox("Biometric device", button, &buttons);
    uint32_t hint = 0;
    bool passedOn = false;
    try {
      hint = driver->Capture();
    } catch (const Error& e) {
      for (uint32_t i = 0; i < e.GetLayerCount(); ++i) passedOn = passedOn || e.GetCode(i) == kDischarge;
    }
    EXPECT_EQ((std::vector<std::string>{"&Retry", "Cancel"}), buttons);
    if (button == 0) {
      EXPECT_EQ(9u, hint);
    } else {
      EXPECT_TRUE(passedOn);
    }
    plat::uitest::ClearScripts();
    mSpool.Clear();
  }
}

}  // namespace
