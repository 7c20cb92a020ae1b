#pragma once
// The interfaces of the wizard frame and of the wizard processes and pages it
// runs. Only IID_WizardProcess is remotable (proxy and stub in wizframe.so,
// method number = slot - 2); the others are called inside one process.
#include <cstdint>
#include <vector>
#include "BaseFace.h"
#include "BaseString.h"
#include "Properties.h"
#include "plat/ui.h"

// Directions of a wizard step.
constexpr int kWizardForward = 1;
constexpr int kWizardBackward = -1;

// Called on a page that another page replaces and on a process that Next or
// Back pops.
struct WizardStep : BaseFace {
  FACE_ID(BaseFace, "IID_WizardStep");
  virtual void Step(int direction) = 0;  // slot 3
};

// What a caller of a wizard sees: run it and exchange its property bag.
struct WizardProcess : BaseFace {
  FACE_ID(BaseFace, "IID_WizardProcess");
  // 1: runs the wizard modally, owned by parent; throws the cancel error
  // when the user cancelled, the wizard's error when it failed.
  virtual void Run(uint32_t parent) = 0;
  virtual MemoryProperties GetProperties() = 0;                  // 2
  virtual void SetProperties(const Properties& properties) = 0;  // 3
  // 4: empty when the wizard has no help.
  virtual BaseString GetHelpFile() = 0;
};

// The frame-side operations of a process (same table, not remoted).
struct WizardProcessFrame : WizardProcess {
  FACE_ID(WizardProcess, "IID_WizardProcessImpl");
  virtual void Init() = 0;                   // slot 7: once per process object
  virtual void OnEnter(int direction) = 0;   // 8: every time it is pushed
  virtual bool OnCancel() = 0;               // 9: false keeps the wizard open
  virtual bool Continue(int direction) = 0;  // 10: false: no page that way
  virtual bool IsOnBegining() = 0;           // 11
  virtual bool IsOnEnd() = 0;                // 12
};

// A page as the frame drives it.
struct WizardPage : WizardStep {
  FACE_ID(WizardStep, "IID_WizardPage");
  virtual void Initialize() = 0;                               // slot 4: before the first OnEnter
  virtual void OnEnter(int direction, bool& autoAdvance) = 0;  // 5
  // 6: handled true: the frame steps nowhere; else 1 steps forward, any
  // other value back.
  virtual int OnAutoAdvance(int direction, bool& handled) = 0;
  virtual bool OnBack() = 0;           // 7
  virtual bool OnNext() = 0;           // 8
  virtual bool QueryCancel() = 0;      // 9
  virtual bool OnHelp() = 0;           // 10: true when the page showed help itself
  virtual uint32_t GetDialogId() = 0;  // 11: help context 0x20000 + id
};

// The page base's faces: they give code that knows the base classes the
// object behind them (wizframe/WizardImpl.h).
struct WizardPageBaseFace : WizardPage {
  FACE_ID(WizardPage, "IID_WizardPageBaseImpl");
};
struct WizardPageImplFace : WizardPageBaseFace {
  FACE_ID(WizardPageBaseFace, "IID_WizardPageImpl");
};

// The frame as processes drive it.
struct WizardDialog : BaseFace {
  FACE_ID(BaseFace, "IID_WizardDialog");
  // 3: pushes process and shows its first page that way; throws
  // ERROR_WIZARD_NO_PAGE when it has none.
  virtual void StartProcess(WizardProcessFrame* process, int direction) = 0;
  // 4: runs the wizard modally with process at the bottom of the stack: 1001
  // when it finished; throws the cancel error or the wizard's error.
  virtual int Run(plat::HWND parent, WizardProcessFrame* process) = 0;
  // 5: shows a page of the top process (page: its primary face).
  virtual void ShowPage(BaseFace* page, int direction) = 0;
  // 6, 7: the steps view; ignored while a sub-process is stacked.
  virtual void SetSteps(const std::vector<BaseString>& titles, int current) = 0;
  virtual void SetCurrentStep(uint32_t index) = 0;
};
struct WizardDialogImplFace : WizardDialog {
  FACE_ID(WizardDialog, "IID_WizardDialogImpl");
};

// The frame as its pages see it.
struct WizardDialogForPage : BaseFace {
  FACE_ID(BaseFace, "IID_WizardDialogForPage");
  // 3 to 6: enable and show, or disable and hide; a hidden button stays
  // hidden through UpdateButtons until the next page is shown.
  virtual void ShowCancel(bool show) = 0;
  virtual void ShowHelp(bool show) = 0;
  virtual void ShowBack(bool show) = 0;
  virtual void ShowNext(bool show) = 0;
  virtual void UpdateButtons() = 0;                  // 7
  virtual plat::HWND GetWindow() = 0;                // 8
  virtual void SetText(const BaseString& text) = 0;  // 9: the frame's caption
};

// Window ids and messages of the frame.
constexpr int kIdcBtnBack = 1000;
constexpr int kIdcBtnNext = 1001;
constexpr int kIdcBtnHelp = 1002;
// End code of a wizard that finished.
constexpr int kWizardFinished = 1001;
// Private message of a page: ends the wizard cancelled. A page sends it on
// to its frame, which ends through its own EndDialog (restoring a parent
// frame it covers).
constexpr uint32_t kWizardPageCancelMessage = 0x7400;
// Registered message that ends every wizard frame at once, cancelled.
constexpr const char kWizardInterruptMessage[] = "KVCSSINTERRUPT_MSG";
// Help context of a page: this plus its dialog id.
constexpr uint32_t kWizardHelpContextBase = 0x20000;
