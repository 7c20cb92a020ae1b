// The service asks the user across processes: the caption window and the
// parameter dialog are created at "back://" by a service object that a
// thread of this process called, and run on that thread.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include "DlgProc.h"
#include "DlgService.h"
#include "DlgTest.h"
#include "plat/process.h"

namespace {

using namespace std::chrono_literals;

// Starts dlg_service as a process of its own for each test and calls it through mRemote from the
// test's thread. RunParam returns only when its dialog has ended, so a test first queues a
// WhenIdle script that finds the window and works it, and then makes the call.
class ProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { DlgProcRegister(); }
  // The ready file goes before the service starts: the wait below accepts a file that isn't empty,
  // so one left by an earlier service would end it too early.
  void SetUp() override {
    ::unlink((plat::DataRoot() + "/dlgservice.ready").c_str());
    mService = fmtest::Spawn({fmtest::BinPath("dlg_service")});
    ASSERT_GT(mService, 0);
    ASSERT_TRUE(fmtest::WaitUntil(
        [] { return !fmtest::ReadFile(plat::DataRoot() + "/dlgservice.ready").empty(); }, 20s));
    mRemote = FacePtr<DlgService>(BaseString("CID_DlgTestService"), BaseString("kvserver"));
  }
  // Also runs after a failed SetUp. The face is released while the service still lives to hear of
  // it.
  void TearDown() override {
    plat::uitest::ClearScripts();
    mRemote.Release();
    // kill with 0 or -1 would signal a whole group of processes, this one included.
    if (mService > 0) {
      ::kill(mService, SIGKILL);
      fmtest::Wait(mService);
    }
  }
  int mService = -1;
  FacePtr<DlgService> mRemote;
};

TEST_F(ProcessTest, TheDialogRunsOnTheCallingThreadAndOkReachesTheWaitingServiceThread) {
  const uint32_t me = plat::GetCurrentThreadId();
  uint32_t ranOn = 0;
  std::string title;
  // Until the caption and its first edit exist the script returns false, to be tried again.
  WhenIdle([&] {
    plat::HWND caption = plat::uitest::FindTopLevel("Service");
    if (!caption) return false;
    auto edits = plat::uitest::Children(caption, "Edit");
    if (edits.empty()) return false;
    ranOn = plat::GetWindowThreadProcessId(caption, nullptr);
    title = plat::GetDlgItemText(caption, 1012);
    plat::SetWindowText(edits[0], "bob");
    plat::HWND contents = plat::GetParent(edits[0]);
    // Posted, not sent, so that the script returns before OK closes the window.
    plat::PostMessage(contents, plat::WM_COMMAND, 1, 0);
    return true;
  });
  EXPECT_EQ(1, mRemote->RunParam(BaseString("Log on as administrator")));
  EXPECT_EQ(me, ranOn) << "the window belongs to the thread that called the service";
  EXPECT_EQ("Log on as administrator", title);
  EXPECT_STREQ("bob|HOME|", mRemote->LastValues().c_str());
  // One word holds several fields: 0x00010001 would pass the bit 0 check and fail the next with a
  // count of 1.
  const uint32_t stats = mRemote->Stats();
  EXPECT_EQ(1u, stats & 1) << "the callback ran on the service thread that waited in DoModal";
  EXPECT_EQ(0u, (stats >> 16) & 0xFF) << "the service's callback object was released";
}

TEST_F(ProcessTest, CancelInTheUserProcessIsTheCancelErrorInTheService) {
  WhenIdle([] {
    plat::HWND caption = plat::uitest::FindTopLevel("Service");
    if (!caption || plat::uitest::Children(caption, "Edit").empty()) return false;
    plat::uitest::Key(plat::VK_ESCAPE);
    return true;
  });
  EXPECT_EQ(static_cast<int>(ERROR_CANCELLED), mRemote->RunParam(BaseString("x")));
}

TEST_F(ProcessTest, AUserProcessKilledMidDialogReleasesTheServicesSide) {
  const std::string ready = fmtest::MakeTempDir("client") + "/ready";
  const int client = fmtest::Spawn({fmtest::BinPath("dlg_client"), ready});
  ASSERT_GT(client, 0);
  ASSERT_TRUE(fmtest::WaitUntil([&] { return !fmtest::ReadFile(ready).empty(); }, 20s));
  EXPECT_EQ(1u, (mRemote->Stats() >> 8) & 0xFF) << "the service waits in the dialog";
  ::kill(client, SIGKILL);
  fmtest::Wait(client);
  // Without a mask the shift keeps the callback count too: 0x00010000 gives 0x100, so both counts
  // must reach zero.
  EXPECT_TRUE(fmtest::WaitUntil([&] { return (mRemote->Stats() >> 8) == 0; }, 20s))
      << "the call ended and its objects were released";
  EXPECT_EQ(2u, mRemote->Stats() & 2) << "a caption nested after the failure had a level of its own";
}

}  // namespace
