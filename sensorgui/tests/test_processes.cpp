// The device in a service process asks for the enrolment dialog at
// "back://": the real dialog runs in this process, on the thread that
// called the service, and drives the device's servant over the remote
// manager with the simulated sensor's swipes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "DriverFaces.h"
#include "SgProcesses.h"
#include "SimSensor.h"
#include "fmtest.h"
#include "plat/process.h"
#include "plat/ui.h"
#include "plat/uitest.h"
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
  // The dialog's steps run on the virtual clock; the consolidation runs
  // in the service in real time and is polled.
  plat::SetVirtualClock(true);
  plat::uitest::OnIdle([&] {
    const plat::HWND w = plat::uitest::FindTopLevel("Fingerprint Enrollment");
    if (w && !ranOn) {
      ranOn = plat::GetWindowThreadProcessId(w, nullptr);
      title = plat::GetWindowText(w);
    }
    const uint32_t due = plat::NextTimerDue();
    plat::AdvanceVirtualClock(due == plat::INFINITE ? 10 : std::max<uint32_t>(due, 1));
    return false;
  });
  EXPECT_EQ(1u, driver->Enroll()) << "one template in the service's set";
  EXPECT_EQ(me, ranOn) << "the dialog ran on the thread that called the service";
  EXPECT_EQ("Fingerprint Enrollment", title);
}

}  // namespace
