#pragma once
// The enrolment dialog ("CID_ZerEd::DlgEnrollQxVerImpl"): three swipes of
// one finger, a hint after every bad image, the finger clip while it waits,
// the merge clip while the swipes are consolidated; it ends when the finger
// is enrolled, or starts over after a failed consolidation. The servant does
// the fingerprint work; the dialog polls it from its window timers.
#include "SensorGui.h"
#include "dlgkit/DialogBase.h"
#include "sensordev/SensorDevFaces.h"

namespace sensorgui {

class DlgEnrollQxVerImpl : public ZerEd::Gui, public dlg::Dialog {
 public:
  using Faces = FaceList<ZerEd::Gui, DialogFace>;
  enum State : int32_t {
    CAPTURING = 0,
    WAIT_LIFT = 1,
    CONSOLIDATING = 2,
    MERGING = 3,
    SUCCEEDED = 4,
    FAILED = 5,
    SHOWING_HINT = 6,
  };
  static constexpr uintptr_t kStepTimer = 2;
  static constexpr uintptr_t kReplayTimer = 3;
  static constexpr int kMergeControl = 1002;

  DlgEnrollQxVerImpl();
  ~DlgEnrollQxVerImpl() override;

  void SetButtons(const std::vector<BaseString>&) override {}
  void SetServant(const FacePtr<BaseFace>& servant) override;
  void SetProperties(const Properties& values) override;  // the settings
  // Runs the dialog owned by the caption window the user sees; returns once
  // the finger is enrolled.
  void DoModal() override;
  using dlg::Dialog::DoModal;

  uint32_t GoodCount() const { return mRuns.GoodCount(); }
  uint32_t EmptyCount() const { return mRuns.EmptyCount(); }
  bool WatchesDevices() const { return mNotifications.Registered(); }

 protected:
  bool ProcessMessage(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam,
                      plat::LRESULT& result) override;

 private:
  void OnInitDialog();
  void Start();
  void OnStep();
  void StepCapturing();
  void StepWaitLift();
  void StepConsolidating();
  void OnReplay();
  void OnMergeStopped();
  void OnCancel();
  void OnDestroy();
  void Paint(plat::HDC dc);
  void InvalidatePictures();
  void Repaint();
  void Next(uint32_t ms);
  void PlayFinger();
  void CloseFinger();
  plat::HWND MakeStatic(const plat::RECT& rect, const BaseString& text, uint32_t align);

  FacePtr<ZerEd::EnrollServant> mpServant;
  EnrollRuns mRuns;
  int32_t mState = CAPTURING;
  uint32_t mLastHint = kHintNoFinger;
  uint32_t mResult = kNoResult;
  uint32_t mCaptureOut1 = 0;
  uint32_t mCaptureOut2 = 0;
  bool mShowPicture = false;
  bool mSkinned = true;

  DialogResources mRes;
  Bitmap mBackground;
  Bitmap::RepeatInfo mRepeat;
  Bitmap mProgress[3];
  BaseString mFingerClip;
  BaseString mMergeClip;
  plat::HWND mhFinger = 0;
  plat::HWND mhMerge = 0;
  plat::HWND mhTitle = 0;
  plat::HWND mhInstruction = 0;
  plat::HWND mhHint = 0;
  plat::HWND mhCancel = 0;
  StaticColours mColours;
  DeviceNotifications mNotifications;
};

}  // namespace sensorgui
