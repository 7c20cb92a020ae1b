// The device in a service process, its dialogs in the user's: enrolment and
// verification through the remote manager, and a user process killed in the
// middle of a verification.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "DriverFaces.h"
#include "SdSetup.h"
#include "SimSensor.h"
#include "fmtest.h"
#include "plat/process.h"

using namespace std::chrono_literals;

namespace {

class TwoProcesses : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SdRegister(false); }
  void SetUp() override {
    ::unlink((plat::DataRoot() + "/service.ready").c_str());
    mService = fmtest::Spawn({fmtest::BinPath("sensordev_service")});
    ASSERT_GT(mService, 0);
    ASSERT_TRUE(fmtest::WaitUntil(
        [] { return !fmtest::ReadFile(plat::DataRoot() + "/service.ready").empty(); }, 60s));
    ASSERT_EQ("ready\n", fmtest::ReadFile(plat::DataRoot() + "/service.ready"));
    mSpool.Clear();
  }
  void TearDown() override {
    if (mService > 0) {
      ::kill(mService, SIGKILL);
      fmtest::Wait(mService);
    }
  }
  void Put(uint64_t finger, uint32_t impression, uint32_t count = 1) {
    mSpool.PutFinger(sensorsim::MadeUpFinger(finger, impression), count, false);
  }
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

}  // namespace
