// The test wizard "CID_TestWizard": one page. Its bag's "Mode" says how the
// wizard ends: "finish" and "cancel" by themselves, "wait" not at all (the
// page writes "wizard.shown" below the data root when it is up); a finished
// wizard answers "Echo" = "Name" + " done"; "HelpFile" is its help file.
#include <fstream>
#include "CountedObject.h"
#include "PluginExports.h"
#include "plat/process.h"
#include "wizframe/WizardImpl.h"

namespace {

class AutoPage : public WizardPageImpl {
 public:
  AutoPage() : WizardPageImpl(0, nullptr) {}
  void OnEnter(int, bool& autoAdvance) override {
    autoAdvance = !wait;
    if (wait) std::ofstream(plat::DataRoot() + "/wizard.shown") << "shown\n";
  }
  int OnAutoAdvance(int direction, bool& handled) override {
    if (cancel) {
      // The user's Cancel, as the button sends it.
      plat::PostMessage(GetDialog()->GetWindow(), plat::WM_COMMAND, plat::IDCANCEL, 0);
      handled = true;
      return 0;
    }
    return WizardPageImpl::OnAutoAdvance(direction, handled);
  }
  uint32_t GetDialogId() override { return 0; }
  bool cancel = false;
  bool wait = false;

 protected:
  plat::DlgTemplate GetTemplate() override {
    plat::DlgTemplate t;
    t.style = plat::WS_POPUP | plat::WS_CAPTION;
    t.cx = 120;
    t.cy = 60;
    t.title = "Remote page";
    return t;
  }
};

class TestWizard : public WizardProcessImpl {
 public:
  TestWizard() : mPage(ModuleObject<AutoPage>::CreateObject()) {}
  void Init() override {}
  void OnEnter(int) override { mShown = false; }
  bool Continue(int direction) override {
    if (mShown || direction != kWizardForward) {
      if (mShown) {
        mProperties.SetString(BaseString("Echo"), mProperties.GetString(BaseString("Name"), BaseString("")) +
                                                      BaseString(" done"));
      }
      return false;
    }
    mShown = true;
    const BaseString mode = mProperties.GetString(BaseString("Mode"), BaseString(""));
    mPage->cancel = mode.Compare("cancel") == 0;
    mPage->wait = mode.Compare("wait") == 0;
    DoPage(mPage.Get(), direction);
    return true;
  }
  bool IsOnBegining() override { return true; }
  bool IsOnEnd() override { return true; }
  BaseString GetHelpFile() override { return mProperties.GetString(BaseString("HelpFile"), BaseString("")); }

 private:
  FacePtr<ModuleObject<AutoPage>> mPage;
  bool mShown = false;
};

const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<TestWizard>("CID_TestWizard"),
};

}  // namespace

DEFINE_PLUGIN_EXPORTS(kClasses, 0)
