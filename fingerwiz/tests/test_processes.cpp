// The edit wizard across two processes, as a person walks it: the service
// holds the template set and the device, this process runs the wizard the
// service's factory made here; a click on the hands page brings up the real
// enrolment dialog, the simulated sensor's swipes of a made-up finger enrol
// it and the service's set holds it; a second click and a Yes delete it
// there again. PNGs of each step land in FW_SHOT_DIR when that is set.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "Error.h"
#include "ErrorCodes.h"
#include "FwPages.h"
#include "FwProcesses.h"
#include "SimSensor.h"
#include "fmtest.h"
#include "plat/process.h"
#include "plat/ui.h"
#include "plat/uidlg.h"
#include "plat/uitest.h"
#include "plat/uitesthooks.h"
#include "plat/wait.h"
#include "wizframe/WizardFaces.h"

using namespace std::chrono_literals;

namespace {

namespace ut = plat::uitest;

class WizardTwoProcesses : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { FwProcessRegister(false); }
  void SetUp() override {
    ::unlink((plat::DataRoot() + "/service.ready").c_str());
    mService = fmtest::Spawn({fmtest::BinPath("fingerwiz_service")});
    ASSERT_GT(mService, 0);
    ASSERT_TRUE(fmtest::WaitUntil(
        [] { return !fmtest::ReadFile(plat::DataRoot() + "/service.ready").empty(); }, 60s));
    ASSERT_EQ("ready\n", fmtest::ReadFile(plat::DataRoot() + "/service.ready"));
    mSpool.Clear();
  }
  void TearDown() override {
    ut::ClearScripts();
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

TEST_F(WizardTwoProcesses, HandsPageEnrolsAFingerIntoTheServicesSetAndDeletesIt) {
  // Three impressions the device takes as good ones (a poor one only asks
  // for another swipe, and the dialog waits for it).
  for (uint32_t i = 1; i <= 3; ++i) Swipe(31, i);
  FacePtr<FwHost> host(BaseString("CID_Test::FingerWizHost"), BaseString("kvserver"));
  FacePtr<BaseFace> made;
  try {
    made = host->MakeWizard();
  } catch (const Error& e) {
    FAIL() << e.Format().c_str();
  }
  FacePtr<Proxy> proxy;
  proxy.QueryFaceOrNull(made);
  EXPECT_FALSE(proxy) << "the wizard made at back:// is this process's own object";
  FacePtr<WizardProcess> wizard(made);
  ASSERT_TRUE(wizard);

  plat::HWND frame = 0, page = 0, list = 0, button = 0;
  // The left index finger's tip, from the page's centre and the string
  // table's origin and centre of finger 4.
  auto clickLeftIndex = [&] {
    plat::RECT c{};
    plat::GetClientRect(page, &c);
    const int x = c.right / 2 - 180 + 10 + 97, y = c.bottom / 2 - 125 + 20 + 11;
    ut::MoveMouse(page, x, y);
    ut::ClickAt(page, x, y);
  };
  enum Step { kFindPage, kEnrolling, kAsked, kDeleting, kDone };
  Step step = kFindPage;
  std::string enrolment, enrolled, asked, deleted;
  uint32_t setAfterEnrolment = 0;
  int goodImages = 0;
  std::string lastHint;
  // The dialogs' steps run on the virtual clock; what the service does
  // (the consolidation) runs in real time and is polled.
  plat::SetVirtualClock(true);
  ut::OnIdle([&] {
    switch (step) {
      case kFindPage:
        frame = ut::FindTopLevelIf([](plat::HWND h) {
          return plat::IsWindowVisible(h) && ut::Item(h, kFingerList) != 0 &&
                 ut::Item(h, plat::IDCANCEL) != 0;
        });
        if (!frame) break;
        list = ut::Item(frame, kFingerList);
        button = ut::Item(frame, kEnrollButton);
        page = plat::GetParent(list);
        Shot(frame, "walk-1-hands-empty.png");
        step = kEnrolling;
        clickLeftIndex();
        break;
      case kEnrolling: {
        // Any other window is an error shown instead of the enrolment: its
        // texts fail the test, and it and the wizard are closed.
        const plat::HWND other = ut::FindTopLevelIf([&](plat::HWND h) {
          return h != frame && plat::IsWindowVisible(h) && ut::Text(h) != "Fingerprint Enrollment";
        });
        if (other) {
          std::string texts = ut::Text(other);
          for (plat::HWND c : ut::Children(other)) texts += " | " + ut::Text(c);
          ADD_FAILURE() << "shown instead: " << texts;
          step = kDone;
          plat::PostMessage(other, plat::WM_COMMAND, plat::IDCANCEL, 0);
          plat::PostMessage(frame, plat::WM_COMMAND, plat::IDCANCEL, 0);
          break;
        }
        const plat::HWND w = ut::FindTopLevel("Fingerprint Enrollment");
        if (w) {
          if (enrolment.empty()) enrolment = plat::GetWindowText(w);
          // The picture of the second good swipe: the progress shows one
          // swipe done.
          const plat::HWND hint = ut::ChildByText(w, "Good image.");
          const std::string now = hint ? "good" : "";
          if (now == "good" && lastHint != now && ++goodImages == 2) Shot(w, "walk-2-enrolment.png");
          lastHint = now;
          break;
        }
        if (enrolment.empty()) break;
        // Back on the page once the dialog has gone.
        enrolled = std::to_string(ut::Selection(list)) + " " + ut::Text(button);
        setAfterEnrolment = host->Fingers();
        Shot(frame, "walk-3-hands-enrolled.png");
        step = kAsked;
        clickLeftIndex();  // enrolled: asks before deleting
        break;
      }
      case kAsked: {
        const plat::HWND box = MessageBoxShown();
        if (!box) break;
        asked = ut::Text(box) + ": " + ut::Text(ut::Item(box, kFirstBoxButton));
        Shot(box, "walk-4-delete-question.png");
        step = kDeleting;
        ut::Click(ut::Item(box, kFirstBoxButton));
        break;
      }
      case kDeleting:
        if (MessageBoxShown()) break;
        deleted = std::to_string(ut::Selection(list)) + " " + ut::Text(button);
        Shot(frame, "walk-5-hands-deleted.png");
        step = kDone;
        plat::PostMessage(frame, plat::WM_COMMAND, plat::IDCANCEL, 0);
        break;
      case kDone:
        break;
    }
    const uint32_t due = plat::NextTimerDue();
    plat::AdvanceVirtualClock(due == plat::INFINITE ? 10 : std::max<uint32_t>(due, 1));
    return false;
  });
  try {
    wizard->Run(0);
    ADD_FAILURE() << "the wizard finished";
  } catch (const Error& e) {
    EXPECT_EQ(ERROR_CANCELLED, e.GetCode()) << e.Format().c_str();
  }
  ut::ClearScripts();
  EXPECT_EQ("Fingerprint Enrollment", enrolment);
  EXPECT_GE(goodImages, 2) << "the dialog showed the good swipes";
  EXPECT_EQ("3 &Delete", enrolled) << "the page marks the enrolled finger";
  EXPECT_EQ(1u << 4, setAfterEnrolment) << "the service's set holds finger 4";
  EXPECT_EQ("User Enrollment: &Yes", asked);
  EXPECT_EQ("3 &Enroll", deleted) << "the mark is gone";
  EXPECT_EQ(0u, host->Fingers()) << "the service's set no longer holds it";
  if (setAfterEnrolment == 1u << 4)
    fmtest::Tell(
        "the hands page enrolled made-up finger 31 (impressions 1 to 3) as finger 4, the left index, "
        "into the service's template set");
  std::string answer = asked;
  answer.erase(std::remove(answer.begin(), answer.end(), '&'), answer.end());
  if (setAfterEnrolment == 1u << 4 && host->Fingers() == 0)
    fmtest::Tell("the person answered \"" + answer + "\" and the finger was deleted from the set again");
}

}  // namespace
