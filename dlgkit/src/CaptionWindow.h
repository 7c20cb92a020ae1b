#pragma once
// The caption window of the user's process (CID_CommonCaptionDialog): a
// skinned frame with a title, a text line and a wait hint that hosts a
// contents dialog and runs the interruptible loop for it.
#include "Properties.h"
#include "dlgkit/DialogBase.h"
#include "dlgkit/DlgFaces.h"
#include "dlgkit/MessageLoop.h"
#include "gui/Bitmap.h"
#include "gui/Font.h"

namespace dlg {

constexpr int kCaptionTemplate = 25003;
constexpr int kCaptionTextId = 1012;
constexpr int kCaptionHintId = 1013;
constexpr uint32_t kStrPleaseWait = 10;
// The skin's mark alone, on black, in the resource module: what stands for a
// banner under high contrast, where the skin's pictures are not drawn.
constexpr uint32_t kMarkBitmapId = 25008;

class CommonCaptionDialog : public CaptionDialog2, public BackgroundDialog, public Cancelable {
 public:
  using Faces = FaceList<CaptionDialog2, DialogFace, Cancelable>;
  CommonCaptionDialog();
  ~CommonCaptionDialog() override;

  uint32_t GetParent(bool create) override;
  void SetParent(uint32_t window) override { mhParent = window; }
  bool Show(bool show) override;
  void Refresh() override;
  void GetConfig(Properties& out) override;
  void SetConfig(const Properties& config) override;
  BaseString GetInterruptEvent() override { return GetText(); }
  void SetInterruptEvent(const BaseString& name) override { SetText(name); }
  int DoModal(const FacePtr<ContentsDialog>& contents, bool autoHide) override;
  void SetCanceler(const FacePtr<CaptionCanceler>& canceler) override { mpCanceler = canceler; }
  void Cancel() override;

  // The window face's modal run is the dialog base's (never used for a caption).
  using BackgroundDialog::DoModal;

 protected:
  bool ProcessMessage(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam,
                      plat::LRESULT& result) override;

 private:
  struct Position {
    int32_t x = 0, y = 0;
    uint32_t align = 0;
  };
  void EnsureWindow();
  void OnInitDialog();
  void OnPaint();
  void UpdateWaitHint(bool invalidate);
  void LayoutWindow();
  plat::RECT PlaceWindow(plat::SIZE size);
  void DropContents();
  static Position ReadPosition(const BaseString& text);

  FacePtr<DialogFace> mpContentsDlg;
  FacePtr<CaptionCanceler> mpCanceler;
  uint32_t mhParent = 0;
  MemoryProperties mConfig;
  Font mTextFont, mHintFont;
  Bitmap mLogo;  // the heading's mark in high contrast, where the background is not drawn
  Position mTextPos, mHintPos;
  int mHeaderHeight = 0;
  bool mInModal = false;
};

}  // namespace dlg
