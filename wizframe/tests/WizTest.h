#pragma once
// Scripted wizard processes and pages for the frame's tests: every call the
// frame makes is written to a log, and each object answers as the test set
// it up.
#include <functional>
#include <string>
#include <vector>
#include "CountedObject.h"
#include "wizframe/WizardImpl.h"

namespace wiztest {

// Pages of these tests have no resource template: they make their own.
constexpr int kPageWidth = 180;  // dialog units
constexpr int kPageHeight = 90;
constexpr int kEditId = 100;  // the edit box of a page
// A command that a page answers by running its onCommand.
constexpr int kThrowCommand = 5000;

class Page : public WizardPageImpl {
 public:
  Page(std::string name, std::vector<std::string>& log, uint32_t dialogId = 0)
      : WizardPageImpl(static_cast<int>(dialogId), nullptr), mName(std::move(name)), mLog(log) {}

  void Step(int direction) override { Log("Step(" + std::to_string(direction) + ")"); }
  void Initialize() override { Log("Initialize"); }
  void OnEnter(int direction, bool& autoAdvance) override {
    Log("OnEnter(" + std::to_string(direction) + ")");
    autoAdvance = autoForward && direction == kWizardForward;
  }
  int OnAutoAdvance(int direction, bool& handled) override {
    Log("OnAutoAdvance(" + std::to_string(direction) + ")");
    const plat::HWND frame = GetDialog()->GetWindow();
    buttonsHiddenInAutoAdvance = true;
    for (int id : {kIdcBtnBack, kIdcBtnNext, kIdcBtnHelp, plat::IDCANCEL})
      if (plat::IsWindowVisible(plat::GetDlgItem(frame, id))) buttonsHiddenInAutoAdvance = false;
    return WizardPageImpl::OnAutoAdvance(direction, handled);
  }
  bool OnBack() override {
    Log("OnBack");
    return true;
  }
  bool OnNext() override {
    Log("OnNext");
    return true;
  }
  bool QueryCancel() override {
    Log("QueryCancel");
    return allowCancel;
  }
  bool OnHelp() override {
    if (helpError) throw Error(helpError, BaseString("help failed"));
    return false;
  }
  uint32_t GetDialogId() override { return static_cast<uint32_t>(mTemplateId); }

  bool autoForward = false;
  bool allowCancel = true;
  bool withEdit = true;
  uint32_t helpError = 0;                   // thrown by OnHelp when set
  bool buttonsHiddenInAutoAdvance = false;  // seen in the last OnAutoAdvance
  // Run by the page's kThrowCommand handler (a throw there is the point).
  std::function<void()> onCommand;

 protected:
  plat::DlgTemplate GetTemplate() override {
    plat::DlgTemplate t;
    t.style = plat::WS_POPUP | plat::WS_CAPTION | plat::DS_SETFONT;
    t.cx = kPageWidth;
    t.cy = kPageHeight;
    t.title = mName;
    if (withEdit) {
      plat::DlgItemTemplate edit;
      edit.windowClass = "edit";
      edit.style = plat::WS_CHILD | plat::WS_VISIBLE | plat::WS_TABSTOP | plat::WS_BORDER;
      edit.x = 10;
      edit.y = 10;
      edit.cx = 100;
      edit.cy = 12;
      edit.id = kEditId;
      t.items.push_back(edit);
    }
    return t;
  }
  bool OnPageMessage(uint32_t message, plat::WPARAM wParam, plat::LPARAM, plat::LRESULT&) override {
    if (message == plat::WM_COMMAND && (wParam & 0xFFFF) == kThrowCommand && onCommand) {
      onCommand();
      return true;
    }
    return false;
  }

 private:
  void Log(const std::string& what) { mLog.push_back(mName + "." + what); }
  std::string mName;
  std::vector<std::string>& mLog;
};

// A process over its pages; an entry without page stands for a sub-process,
// pushed when the walk reaches it from either side.
class Process : public WizardProcessImpl {
 public:
  Process(std::string name, std::vector<std::string>& log) : mName(std::move(name)), mLog(log) {}

  void AddPage(Page* page) {
    mEntries.push_back({FacePtr<WizardPage>(static_cast<WizardPage*>(page)), nullptr});
  }
  void AddSub(Process* sub) { mEntries.push_back({FacePtr<WizardPage>(), sub}); }

  void Init() override {
    Log("Init");
    if (!steps.empty()) SetSteps(steps, 0);
  }
  void OnEnter(int direction) override {
    Log("OnEnter(" + std::to_string(direction) + ")");
    mPos = direction == kWizardForward ? -1 : static_cast<int>(mEntries.size());
  }
  bool OnCancel() override {
    Log("OnCancel");
    if (cancelError) throw Error(cancelError, BaseString("cancel failed"));
    return allowCancel;
  }
  bool Continue(int direction) override {
    Log("Continue(" + std::to_string(direction) + ")");
    const int next = mPos + direction;
    if (next < 0 || next >= static_cast<int>(mEntries.size())) return false;
    mPos = next;
    Entry& e = mEntries[static_cast<size_t>(mPos)];
    if (e.sub) {
      e.sub->mpWizardDlg = mpWizardDlg;
      mpWizardDlg->StartProcess(e.sub, direction);
    } else {
      DoPage(e.page.Get(), direction);
    }
    if (currentStep >= 0) SetCurrentStep(static_cast<uint32_t>(currentStep));
    return true;
  }
  bool IsOnBegining() override { return mPos <= 0; }
  bool IsOnEnd() override { return mPos >= static_cast<int>(mEntries.size()) - 1; }
  void Step(int direction) override { Log("Step(" + std::to_string(direction) + ")"); }
  BaseString GetHelpFile() override { return BaseString(helpFile.c_str()); }

  // The running frame (empty outside Run).
  FacePtr<WizardDialog> Frame() const { return mpWizardDlg; }
  MemoryProperties& Bag() { return mProperties; }

  bool allowCancel = true;
  uint32_t cancelError = 0;
  std::string helpFile;
  std::vector<BaseString> steps;
  int currentStep = -1;

 private:
  struct Entry {
    FacePtr<WizardPage> page;
    Process* sub;
  };
  void Log(const std::string& what) { mLog.push_back(mName + "." + what); }
  std::string mName;
  std::vector<std::string>& mLog;
  std::vector<Entry> mEntries;
  int mPos = -1;
};

}  // namespace wiztest
