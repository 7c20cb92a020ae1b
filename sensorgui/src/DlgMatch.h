#pragma once
// The verification dialog ("CID_ZerEd::DlgMatchQxVerImpl"): the contents of
// the caption window while a finger is proved. It polls the match servant
// for swipes, shows the hint of every bad image, matches every good one and
// ends when one matched, or with the user's extra button or Cancel. It
// remembers a sensor plugged in or pulled out and tells the device module
// through "KV_CHANGE_DEVICE_EVENT" when it closes.
#include <vector>

#include "SensorGui.h"
#include "dlgkit/DialogBase.h"
#include "sensordev/SensorDevFaces.h"

namespace sensorgui {

constexpr char kChangeDeviceEvent[] = "KV_CHANGE_DEVICE_EVENT";

class DlgMatchQxVerImpl : public ZerEd::Gui,
                          public ContentsDialog,
                          public ModalContentsDialog,
                          public dlg::ContentsDialogImpl {
 public:
  using Faces = FaceList<ZerEd::Gui, ContentsDialog, ModalContentsDialog, DialogFace>;
  enum State : int32_t {
    CAPTURING = 0,
    WAIT_LIFT = 1,
    MATCHING = 2,
    MATCHED = 4,
    FAILED = 5,
  };
  static constexpr uintptr_t kStepTimer = 1;
  static constexpr int kFirstExtraId = 20;

  DlgMatchQxVerImpl();
  ~DlgMatchQxVerImpl() override;

  void SetButtons(const std::vector<BaseString>& labels) override { mCaptions = labels; }
  void SetServant(const FacePtr<BaseFace>& servant) override;
  void SetProperties(const Properties&) override {}
  void DoModal() override {}
  using dlg::Dialog::DoModal;
  // The caption window shows this dialog: capturing starts.
  void Start(InterruptibleMessageLoop* loop) override;
  void EndDialog(int result) override;
  bool DeviceChanged() const { return mDeviceChanged; }

 protected:
  bool ProcessMessage(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam,
                      plat::LRESULT& result) override;

 private:
  void OnInitDialog();
  void OnStep();
  void OnCommand(int id);
  plat::LRESULT OnDeviceChange(plat::WPARAM event, plat::LPARAM data);
  void OnDestroy();
  void Paint(plat::HDC dc);
  void InvalidatePicture();
  void Next(uint32_t ms);

  FacePtr<ZerEd::MatchServant> mpServant;
  std::vector<BaseString> mCaptions;
  std::vector<plat::HWND> mExtraButtons;
  plat::HWND mhCancel = 0;
  plat::HWND mhHint = 0;
  int32_t mState = CAPTURING;
  uint32_t mLastHint = kHintNoFinger;
  uint32_t mMatchResult = kNoResult;
  uint32_t mCaptureOut1 = 0;
  uint32_t mCaptureOut2 = 0;
  bool mSkinned = true;
  bool mDeviceChanged = false;

  DialogResources mRes;
  Bitmap mBackdrop;
  plat::POINT mPicturePoint{};
  StaticColours mColours;
  DeviceNotifications mNotifications;
};

}  // namespace sensorgui
