#pragma once
// The wizard frame: a modal dialog that keeps a stack of wizard processes,
// shows one page at a time in its page area and turns its buttons into
// calls on the page and the processes.
#include <string>
#include <vector>
#include "BaseString.h"
#include "Layout.h"
#include "dlgkit/DialogBase.h"
#include "gui/Bitmap.h"
#include "gui/Font.h"
#include "wizframe/WizardImpl.h"

namespace wiz {

// Marks a frame window (its user-data word), so that a frame started from a
// frame knows its owner as one.
constexpr intptr_t kFrameMark = 0x2343ADEF;

// The list of step titles beside the page area.
class StepsView {
 public:
  StepsView() = default;
  StepsView(const StepsView&) = delete;
  StepsView& operator=(const StepsView&) = delete;
  ~StepsView();

  // Bitmaps, fonts and metrics of the skin; false at the first that fails.
  bool Load(plat::HINSTANCE module);
  // The view's rectangle left of the page area, and how many items fit.
  void Layout(const plat::RECT& inner);
  plat::HWND Create(plat::HWND parent);
  void Destroy();
  void SetSteps(const std::vector<BaseString>& titles, int current);
  void SetCurrent(uint32_t index);

  int GetCurrent() const { return mCurrent; }
  int GetFirstVisible() const { return mFirstVisible; }
  int GetFit() const { return mFit; }
  plat::HWND GetWindow() const { return mhWnd; }

 private:
  static plat::LRESULT Proc(plat::HWND hwnd, uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
  void Paint();
  void Repaint();

  std::vector<BaseString> mTitles;
  int mCurrent = -1;
  int mFirstVisible = 0;
  int mFit = 0;
  Bitmap mCurrentBmp, mOtherBmp;
  plat::SIZE mItemSize{0, 0};
  Font mCurrentFont, mOtherFont;
  plat::POINT mTextPoint{0, 0};
  int mTopMargin = 0, mSpacing = 0, mBottomMargin = 0;
  plat::RECT mRect{};
  plat::HWND mhWnd = 0;
  plat::WNDPROC mpStaticProc = nullptr;
};

class WizardDialogImpl : public WizardDialogImplFace,
                         public WizardDialogForPage,
                         public dlg::Dialog,
                         public PaletteMessageMap {
 public:
  using Faces = FaceList<WizardDialogImplFace, WizardDialogForPage>;

  WizardDialogImpl();
  ~WizardDialogImpl() override;

  // IID_WizardDialog
  void StartProcess(WizardProcessFrame* process, int direction) override;
  int Run(plat::HWND parent, WizardProcessFrame* process) override;
  void ShowPage(BaseFace* page, int direction) override;
  void SetSteps(const std::vector<BaseString>& titles, int current) override;
  void SetCurrentStep(uint32_t index) override;

  // IID_WizardDialogForPage
  void ShowCancel(bool show) override;
  void ShowHelp(bool show) override;
  void ShowBack(bool show) override;
  void ShowNext(bool show) override;
  void UpdateButtons() override;
  plat::HWND GetWindow() override { return mhWnd; }
  void SetText(const BaseString& text) override;

  // Ends the dialog; a parent frame this one covers comes back where this
  // one is.
  void EndDialog(int code) override;
  plat::HPALETTE GetPalette() override { return mBands[kBandLeft].GetPalette(); }

  // For tests: the geometry and the steps view now.
  const FrameLayout& GetLayout() const { return mLayout; }
  const StepsView& GetStepsView() const { return mStepsView; }

 protected:
  bool ProcessMessage(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam,
                      plat::LRESULT& result) override;

 private:
  void LoadSkin();
  void SetUp();
  void Start();
  void OnNext();
  void OnBack();
  void OnCancel();
  void OnHelp();
  void UpdateButtonsNow();
  uint32_t GetDefId() const;
  void LayoutButtons();
  void SizeToClient();
  void PlaceFrame();
  void PaintBackground(plat::HDC dc);
  // Stores the error and ends the dialog with it.
  void Fail(const Error& error);
  void ShowButton(plat::HWND button, bool show, bool& hideFlag);

  std::vector<WizardProcessFrame*> mProcessStack;  // no references: processes outlive the run
  WizardProcessFrame* mpRoot = nullptr;
  WizardPageBaseImpl* mpCurrentPage = nullptr;  // no reference: processes own their pages
  DialogFace* mpCurrentDialog = nullptr;
  bool mHideBack = false, mHideNext = false, mHideHelp = false, mHideCancel = false;
  int mNavigating = 0;  // inside Start, Next or Back: errors go to their handler

  plat::HINSTANCE mhSkin = nullptr;
  plat::COLORREF mBGColor;
  Bitmap mBands[kBandCount];
  Bitmap mMark;  // the banner under high contrast
  Bitmap::RepeatInfo mStretch[kBandCount];
  FrameLayout mLayout;
  BaseString mTextBack, mTextNext, mTextHelp, mTextCancel, mTextFinish;
  StepsView mStepsView;
  plat::HWND mhBack = 0, mhNext = 0, mhHelp = 0, mhCancel = 0;
  bool mOverParent = false, mParentHidden = false;
  uint32_t mInterruptMessage;
};

}  // namespace wiz
