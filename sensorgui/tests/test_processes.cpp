// A service asks for the sensor dialogs at "back://": the real dialogs run
// in this process, on the thread that called the service, and drive the
// device's servants over the remote manager with the simulated sensor's
// swipes - an enrolment, a verification, and a failed one the user
// cancels - and the verification dialog's extra buttons travel with it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "DriverFaces.h"
#include "MatchDriver.h"
#include "SgProcesses.h"
#include "SimSensor.h"
#include "fmtest.h"
#include "plat/process.h"
#include "plat/ui.h"
#include "plat/uitest.h"
#include "plat/uitesthooks.h"
#include "plat/wait.h"

using namespace std::chrono_literals;

namespace {

class TwoProcesses : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SgProcessRegister(false); }
  void SetUp() override {
    ::unlink((plat::DataRoot() + "/service.ready").c_str());
    mService = fmtest::Spawn({fmtest::BinPath("sensorgui_service")});
    ASSERT_GT(mService, 0);
    ASSERT_TRUE(fmtest::WaitUntil(
        [] { return !fmtest::ReadFile(plat::DataRoot() + "/service.ready").empty(); }, 60s));
    ASSERT_EQ("ready\n", fmtest::ReadFile(plat::DataRoot() + "/service.ready"));
    mSpool.Clear();
  }
  void TearDown() override {
    plat::uitest::ClearScripts();
    plat::SetVirtualClock(false);
    if (mService > 0) {
      ::kill(mService, SIGKILL);
      fmtest::Wait(mService);
    }
  }
  // The dialogs' steps run on the virtual clock; what the service does
  // (the consolidation) runs in real time and is polled.
  static void DriveClock(const std::function<void()>& each) {
    plat::SetVirtualClock(true);
    plat::uitest::OnIdle([each] {
      if (each) each();
      const uint32_t due = plat::NextTimerDue();
      plat::AdvanceVirtualClock(due == plat::INFINITE ? 10 : std::max<uint32_t>(due, 1));
      return false;
    });
  }
  // One swipe: the finger lies for two grabs, then it is lifted.
  void Swipe(uint64_t finger, uint32_t impression) {
    mSpool.PutFinger(sensorsim::MadeUpFinger(finger, impression), 2, false);
    mSpool.Lift();
  }
  int mService = -1;
  sensorsim::Spool mSpool;
};

TEST_F(TwoProcesses, TheRealEnrolmentDialogEnrolsAFingerForTheService) {
  for (uint32_t i = 1; i <= 3; ++i) Swipe(31, i);
  FacePtr<DeviceDriver> driver(BaseString("CID_Test::DeviceDriver"), BaseString("kvserver"));
  const uint32_t me = plat::GetCurrentThreadId();
  uint32_t ranOn = 0;
  std::string title;
  DriveClock([&] {
    const plat::HWND w = plat::uitest::FindTopLevel("Fingerprint Enrollment");
    if (w && !ranOn) {
      ranOn = plat::GetWindowThreadProcessId(w, nullptr);
      title = plat::GetWindowText(w);
    }
  });
  EXPECT_EQ(1u, driver->Enroll()) << "one template in the service's set";
  EXPECT_EQ(me, ranOn) << "the dialog ran on the thread that called the service";
  EXPECT_EQ("Fingerprint Enrollment", title);
}

// The device's own verification: dlgkit's caption window in the service
// hosts the real verification dialog made here.
TEST_F(TwoProcesses, TheRealVerificationDialogVerifiesForTheDevice) {
  for (uint32_t i = 1; i <= 3; ++i) Swipe(31, i);
  FacePtr<DeviceDriver> driver(BaseString("CID_Test::DeviceDriver"), BaseString("kvserver"));
  DriveClock(nullptr);
  ASSERT_EQ(1u, driver->Enroll());

  Swipe(31, 4);
  EXPECT_EQ(0u, driver->Match()) << "the enrolled finger is verified";

  // Another finger fails and the dialog waits for it to lift and for the
  // next; the user gives up.
  plat::uitest::ClearScripts();
  Swipe(43, 1);
  std::string shown;
  DriveClock([&] {
    const plat::HWND host =
        plat::uitest::FindTopLevelIf([](plat::HWND w) { return plat::uitest::Item(w, 2); });
    const auto statics = host ? plat::uitest::Children(host, "Static") : std::vector<plat::HWND>{};
    for (plat::HWND s : statics) {
      if (plat::uitest::Text(s) != "Match failed." || !shown.empty()) continue;
      shown = plat::uitest::Text(s);
      plat::uitest::Click(plat::uitest::Item(host, 2));
    }
  });
  try {
    driver->Match();
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(ERROR_CANCELLED, e.GetCode());
  }
  EXPECT_EQ("Match failed.", shown);
}

TEST_F(TwoProcesses, TheVerificationDialogRunsInTheCaptionWindowOfThisProcess) {
  FacePtr<MatchDriver> driver(BaseString("CID_Test::MatchDriver"), BaseString("kvserver"));
  DriveClock(nullptr);
  EXPECT_EQ(1, driver->Verify({})) << "a finger after one empty grab matched";

  // The extra buttons travel with SetButtons; the second ends it with 21.
  plat::uitest::ClearScripts();
  std::vector<std::string> captions;
  DriveClock([&] {
    const plat::HWND host =
        plat::uitest::FindTopLevelIf([](plat::HWND w) { return plat::uitest::Item(w, 21); });
    if (!host || !captions.empty()) return;
    for (int id : {20, 21, 2}) captions.push_back(plat::uitest::Text(plat::uitest::Item(host, id)));
    plat::uitest::Click(plat::uitest::Item(host, 21));
  });
  EXPECT_EQ(21, driver->Verify({BaseString("Password"), BaseString("Later")}));
  EXPECT_EQ((std::vector<std::string>{"Password", "Later", "Cancel"}), captions);
}

}  // namespace
