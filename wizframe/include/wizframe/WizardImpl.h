#pragma once
// The base code of wizard processes and pages (static library wizbase,
// compiled into every deliverable that has wizards). A concrete process
// derives from WizardProcessImpl, a concrete page from WizardPageImpl; both
// become objects through ModuleObject<T>.
#include <cstdint>
#include <vector>
#include "FacePtr.h"
#include "dlgkit/DialogBase.h"
#include "wizframe/WizardFaces.h"

class WizardProcessImpl : public WizardProcessFrame, public WizardStep {
 public:
  using Faces = FaceList<WizardProcessFrame, WizardStep>;

  // Creates a new frame in this process and runs it; its errors (the cancel
  // error among them) pass to the caller.
  void Run(uint32_t parent) override;
  // A snapshot sharing the bag (copy on write).
  MemoryProperties GetProperties() override;
  // The bag shares the given bag's data (a copy for other kinds of bag).
  void SetProperties(const Properties& properties) override;
  BaseString GetHelpFile() override { return BaseString(""); }
  bool OnCancel() override { return true; }
  void Step(int) override {}

  // The frame calls Init only while this is false, then sets it.
  bool IsInitialised() const { return mInitialised; }
  void SetInitialised() { mInitialised = true; }

 protected:
  WizardProcessImpl() = default;
  virtual ~WizardProcessImpl() = default;

  // Shows one of this process's pages through the running frame.
  void DoPage(WizardPage* page, int direction);
  // The steps view of the running frame; only while Run runs.
  void SetSteps(const std::vector<BaseString>& titles, int current);
  void SetCurrentStep(uint32_t index);

  FacePtr<WizardDialog> mpWizardDlg;
  MemoryProperties mProperties;

 private:
  bool mInitialised = false;
};

class WizardPageBaseImpl : public WizardPageImplFace {
 public:
  void Step(int) override {}
  void Initialize() override {}
  void OnEnter(int, bool& autoAdvance) override { autoAdvance = false; }
  int OnAutoAdvance(int, bool& handled) override {
    handled = false;
    return kWizardForward;
  }
  bool OnBack() override { return true; }
  bool OnNext() override { return true; }
  bool QueryCancel() override { return true; }
  bool OnHelp() override { return false; }

  // The frame calls Initialize only while this is false, then sets it.
  bool IsInitialised() const { return mInitialised; }
  void SetInitialised() { mInitialised = true; }
  // Null before the page was shown.
  WizardProcessImpl* GetProcessOrNull() const { return mpWizProcess; }
  void SetProcess(WizardProcessImpl* process);
  // Asserted: only after the page was shown.
  WizardProcessImpl* GetProcess() const;
  FacePtr<WizardDialogForPage> GetDialog() const;
  void SetDialog(const FacePtr<WizardDialogForPage>& dialog);

 protected:
  WizardPageBaseImpl() = default;
  virtual ~WizardPageBaseImpl() = default;

 private:
  bool mInitialised = false;
  WizardProcessImpl* mpWizProcess = nullptr;  // no reference: the process owns its pages
  FacePtr<WizardDialogForPage> mpWizDialog;
};

// The dialog part of every page: a modeless dialog from a template with the
// skin's background colour, high contrast honoured, and a guard around every
// message: an Error from a handler is shown and cancels the wizard.
class SkinnedPage : public dlg::Dialog {
 public:
  plat::COLORREF GetBackground() const { return mBackground; }
  bool IsHighContrastOn() const { return mHighContrast; }

 protected:
  SkinnedPage(int templateId, plat::HINSTANCE module);
  ~SkinnedPage() override;
  // The concrete page's messages: true when handled, with the answer.
  virtual bool OnPageMessage(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam,
                             plat::LRESULT& result);
  bool ProcessMessage(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam,
                      plat::LRESULT& result) final;

 private:
  bool SkinMessage(uint32_t message, plat::WPARAM wParam, plat::LRESULT& result);

  plat::COLORREF mBackground;
  plat::HBRUSH mhBrush = 0;
  bool mHighContrast;
};

class WizardPageImpl : public WizardPageBaseImpl, public SkinnedPage {
 public:
  using Faces = FaceList<WizardPageImplFace, DialogFace>;

 protected:
  WizardPageImpl(int templateId, plat::HINSTANCE module) : SkinnedPage(templateId, module) {}
};
