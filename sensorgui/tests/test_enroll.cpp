// The enrolment dialog's state machine on the virtual clock, driven by a
// scripted servant: the good and "no finger" runs, hints, the lift, three
// swipes to one enrolment, the merge clip before the consolidation, the
// restart after a failed one, cancel and servant errors.
#include "DlgEnroll.h"
#include "SgTest.h"
#include "plat/uictl.h"

namespace {

using sensorgui::DlgEnrollQxVerImpl;

class EnrollTest : public SensorDialogTest<DlgEnrollQxVerImpl, FakeEnrollServant, ZerEd::EnrollServant> {
 protected:
  int Run() override {
    auto* dialog = mDialog.Get();
    DriveClock([dialog] { return dialog->GetWindow(); });
    return mDialog->DoModal(0, 0);
  }
  bool FingerClipShown() const {
    const auto clip = plat::uitest::Children(Window(), plat::MCIWND_WINDOW_CLASS);
    return clip.size() == 1 && plat::IsWindowVisible(clip[0]);
  }
  bool MergePlaying() const {
    return plat::uitest::AnimationPlaying(plat::GetDlgItem(Window(), DlgEnrollQxVerImpl::kMergeControl));
  }
  void Settings(uint32_t good, uint32_t empty) {
    MemoryProperties p;
    p.SetNumber(BaseString("EnrollCountGood"), good);
    p.SetNumber(BaseString("EnrollCountEmpty"), empty);
    mDialog->SetProperties(p);
  }
  // Queues one swipe: good images, then "no finger".
  void Swipe(int good, int empty = 1) {
    for (int i = 0; i < good; ++i) mServant->hints.push_back(0);
    for (int i = 0; i < empty; ++i) mServant->hints.push_back(1);
  }
};

TEST_F(EnrollTest, CountsFromTheSettings) {
  struct Case {
    bool set;
    uint32_t good, empty;
    uint32_t goodCount, emptyCount;
  };
  const Case cases[] = {
      {false, 0, 0, 3, 1},          // without settings three good images in a row
      {true, 1, 1, 2, 1},           // the device's defaults
      {true, 10, 0, 5, 1},          // capped, and never zero
      {true, 4, 9, 5, 5},           // both capped
      {true, 0xFFFFFFFF, 3, 0, 3},  // the sum wraps, as an unsigned sum does
  };
  for (const Case& c : cases) {
    auto dialog = ModuleObject<DlgEnrollQxVerImpl>::CreateObject();
    if (c.set) {
      MemoryProperties p;
      p.SetNumber(BaseString("EnrollCountGood"), c.good);
      p.SetNumber(BaseString("EnrollCountEmpty"), c.empty);
      dialog->SetProperties(p);
    }
    EXPECT_EQ(c.goodCount, dialog->GoodCount()) << c.good;
    EXPECT_EQ(c.emptyCount, dialog->EmptyCount()) << c.empty;
  }
}

TEST_F(EnrollTest, ThreeSwipesMergeThenConsolidateToSuccess) {
  Settings(1, 1);
  for (int i = 0; i < 3; ++i) Swipe(2);
  mServant->results = {101, 101, 0};
  bool mergeAfterEnroll = false;
  bool playingAtFirstResult = true;
  bool watching = false;
  mServant->hook = [&](const std::string& op) {
    watching = watching || mDialog->WatchesDevices();
    if (op == "E") {
      plat::uitest::OnIdle([&] {
        mergeAfterEnroll = MergePlaying();
        return true;
      });
    }
    if (op == "R101" && mServant->TimeOf("R101", 1) == UINT32_MAX) playingAtFirstResult = MergePlaying();
  };
  EXPECT_EQ(1, Run());
  EXPECT_EQ("C0 C0 A C1 C0 C0 A C1 C0 C0 A C1 E R101 R101 R0", mServant->Sequence());
  EXPECT_TRUE(mergeAfterEnroll) << "the merge clip plays after Enroll";
  EXPECT_FALSE(playingAtFirstResult) << "results are asked once the merge clip ended";
  // Two good images 10 ms apart make the swipe; the lift is looked for a
  // second after it was accepted.
  EXPECT_EQ(10u, mServant->TimeOf("C0", 1) - mServant->TimeOf("C0", 0));
  EXPECT_EQ(1000u, mServant->TimeOf("C1") - mServant->TimeOf("A"));
  EXPECT_EQ(200u, mServant->TimeOf("R101", 1) - mServant->TimeOf("R101", 0));
  EXPECT_EQ(1000u, plat::UiClockNow() - mServant->TimeOf("R0")) << "success shows for a second";
  EXPECT_TRUE(watching) << "the dialog watched for device changes while up";
  EXPECT_FALSE(mDialog->WatchesDevices()) << "and stopped when its window went";
}

TEST_F(EnrollTest, WithoutSettingsThreeGoodImagesAreNeededAndAnEmptyRunEndsASwipe) {
  // Two good images and a gap do not make a swipe; three in a row do.
  mServant->hints = {0, 0, 1, 0, 0, 0, 2, 1};
  mServant->hook = [&](const std::string& op) {
    if (mServant->calls.size() == 10) plat::PostMessage(Window(), plat::WM_COMMAND, 2, 0);
    (void)op;
  };
  EXPECT_EQ(ERROR_CANCELLED, CodeOf([&] { Run(); }));
  EXPECT_EQ("C0 C0 C1 C0 C0 C0 A C2 C1 C1", mServant->Sequence());
  // A hint other than "no finger" while waiting for the lift is polled again soon.
  EXPECT_EQ(10u, mServant->TimeOf("C1", 1) - mServant->TimeOf("C2"));
}

TEST_F(EnrollTest, ABadImageShowsItsHintForASecondInsteadOfTheClip) {
  Settings(1, 1);
  mServant->hints = {1, 3, 1};
  std::string text;
  bool clip = true;
  mServant->hook = [&](const std::string& op) {
    if (mServant->calls.size() == 2) {
      // The step's painting is done once the timer handler returned.
      plat::uitest::OnIdle([&] {
        text = HintText();
        clip = FingerClipShown();
        return true;
      });
    }
    if (mServant->calls.size() == 3) plat::PostMessage(Window(), plat::WM_COMMAND, 2, 0);
    (void)op;
  };
  EXPECT_EQ(ERROR_CANCELLED, CodeOf([&] { Run(); }));
  EXPECT_EQ("Moisten finger.", text);
  EXPECT_FALSE(clip);
  EXPECT_EQ(1010u, mServant->TimeOf("C1", 1) - mServant->TimeOf("C3")) << "one second, then capturing";
  EXPECT_EQ(100u, mServant->TimeOf("C3") - mServant->TimeOf("C1", 0)) << "no finger: polled every 100 ms";
}

TEST_F(EnrollTest, ARefusedSwipeDoesNotCount) {
  Settings(1, 1);
  Swipe(2);
  for (int i = 0; i < 3; ++i) Swipe(2);
  mServant->accepts = {false};
  EXPECT_EQ(1, Run());
  EXPECT_EQ("C0 C0 A- C1 C0 C0 A C1 C0 C0 A C1 C0 C0 A C1 E R0", mServant->Sequence());
  EXPECT_EQ(1000u, mServant->TimeOf("C1") - mServant->TimeOf("A-")) << "capturing again after a second";
}

TEST_F(EnrollTest, AFailedConsolidationRestartsAfterThreeSeconds) {
  Settings(1, 1);
  for (int i = 0; i < 6; ++i) Swipe(2);
  mServant->results = {3, 0};
  std::string text;
  bool mergeShown = true;
  mServant->hook = [&](const std::string& op) {
    if (op == "R3") {
      plat::uitest::OnIdle([&] {
        text = HintText();
        mergeShown = plat::IsWindowVisible(plat::GetDlgItem(Window(), DlgEnrollQxVerImpl::kMergeControl));
        return true;
      });
    }
  };
  EXPECT_EQ(1, Run());
  EXPECT_EQ("This finger is already enrolled.", text);
  EXPECT_FALSE(mergeShown) << "the merged finger's last frame must not cover the failure";
  const std::string round = "C0 C0 A C1 C0 C0 A C1 C0 C0 A C1 E";
  EXPECT_EQ(round + " R3 " + round + " R0", mServant->Sequence()) << "three new swipes after the failure";
  EXPECT_EQ(3010u, mServant->TimeOf("C0", 6) - mServant->TimeOf("R3"));
}

TEST_F(EnrollTest, CancelWhileConsolidatingIsTheCancelError) {
  Settings(1, 1);
  for (int i = 0; i < 3; ++i) Swipe(2);
  mServant->results = {101, 101, 101, 101};
  mServant->hook = [&](const std::string& op) {
    if (op == "R101" && mServant->TimeOf("R101", 1) != UINT32_MAX)
      plat::PostMessage(Window(), plat::WM_COMMAND, 2, 0);
  };
  try {
    Run();
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(ERROR_CANCELLED, e.GetCode());
    EXPECT_STREQ("", e.GetText().c_str());
  }
}

TEST_F(EnrollTest, AServantErrorEndsTheDialogAndComesOut) {
  Settings(1, 1);
  Swipe(2);
  const Error gone(ERROR_SENSOR_NOT_CONNECTED, BaseString("The sensor is not connected."));
  mServant->hook = [&](const std::string& op) {
    if (op == "A") mServant->failCapture = &gone;
  };
  EXPECT_EQ(ERROR_SENSOR_NOT_CONNECTED, CodeOf([&] { Run(); }));
  EXPECT_EQ("C0 C0 A", mServant->Sequence());

  // Without a servant the run ends with an error too.
  auto bare = ModuleObject<DlgEnrollQxVerImpl>::CreateObject();
  DriveClock([&] { return bare->GetWindow(); });
  EXPECT_EQ(ERROR_GENERAL, CodeOf([&] { bare->DoModal(0, 0); }));
}

TEST_F(EnrollTest, AServantOfAnotherInterfaceIsRefused) {
  auto match = ModuleObject<FakeMatchServant>::CreateObject();
  EXPECT_EQ(0xE7230002u, CodeOf([&] {
              mDialog->SetServant(FacePtr<BaseFace>(static_cast<ZerEd::MatchServant*>(match.Get())));
            }));
}

TEST_F(EnrollTest, HighContrastLeavesColoursAndFontsToTheSystem) { ExpectTheSystemsLookUnderHighContrast(); }

}  // namespace
