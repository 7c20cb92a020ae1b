// wizshot: renders the wizard frame with a sample page to PNG files, in
// normal colours and in high contrast, and names the files it wrote.
#include <cstdio>
#include <string>
#include <vector>
#include "ClassManager.h"
#include "CountedObject.h"
#include "SuitePlugins.h"
#include "cli.h"
#include "plat/ui.h"
#include "plat/uiauto.h"
#include "wizframe/WizardImpl.h"

namespace {

// Filled by the idle callback in Shoot, one path per picture rendered, and read by Main once both
// Shoot calls have returned.
std::vector<std::string> gWritten;
// Must equal the number of Shoot calls in Main, which compares it with the size of gWritten.
constexpr size_t kPictures = 2;
constexpr uint32_t kSamplePageId = 301;
constexpr int kCurrentStep = 1;

// A page as the passport wizards have them: a title, a text and a few fields.
class SamplePage : public WizardPageImpl {
 public:
  SamplePage() : WizardPageImpl(static_cast<int>(kSamplePageId), nullptr) {}
  uint32_t GetDialogId() override { return kSamplePageId; }

 protected:
  plat::DlgTemplate GetTemplate() override {
    // NOLINTBEGIN(readability-magic-numbers): a layout in dialog units
    plat::DlgTemplate t;
    t.style = plat::WS_POPUP | plat::WS_CAPTION | plat::DS_SETFONT;
    t.cx = 230;
    t.cy = 130;
    // Shoot searches for a top-level window by this same text, so change both strings together.
    t.title = "Passport settings";
    // Appends one control to t, which it holds by reference. Positions and sizes are narrowed to
    // 16 bits, so keep them within the int16_t range.
    auto item = [&t](const char* cls, const char* text, uint32_t style, int x, int y, int cx, int cy,
                     int id) {
      plat::DlgItemTemplate i;
      i.windowClass = cls;
      i.title = text;
      i.style = plat::WS_CHILD | plat::WS_VISIBLE | style;
      i.x = static_cast<int16_t>(x);
      i.y = static_cast<int16_t>(y);
      i.cx = static_cast<int16_t>(cx);
      i.cy = static_cast<int16_t>(cy);
      i.id = static_cast<uint32_t>(id);
      t.items.push_back(i);
    };
    item("static", "Choose the passport to use and enter its password.", 0, 10, 10, 210, 20, 100);
    item("static", "&Passport:", 0, 10, 40, 60, 10, 101);
    item("edit", "User alice", plat::WS_BORDER | plat::WS_TABSTOP, 75, 38, 140, 12, 102);
    item("static", "Pass&word:", 0, 10, 60, 60, 10, 103);
    item("edit", "secret", plat::WS_BORDER | plat::WS_TABSTOP | plat::ES_PASSWORD, 75, 58, 140, 12, 104);
    item("button", "&Remember the passport", plat::BS_AUTOCHECKBOX | plat::WS_TABSTOP, 75, 80, 140, 12, 105);
    return t;
    // NOLINTEND(readability-magic-numbers)
  }
};

class SampleWizard : public WizardProcessImpl {
 public:
  SampleWizard() : mPage(ModuleObject<SamplePage>::CreateObject()) {}
  void Init() override {
    SetSteps({BaseString("Welcome"), BaseString("Passport"), BaseString("Fingers"), BaseString("Finish")},
             kCurrentStep);
  }
  void OnEnter(int) override {}
  // Gives the wizard exactly one page: the first call shows it and returns true, later calls
  // return false. mShown is set before DoPage, so a call made while the page is still up also
  // returns false.
  bool Continue(int direction) override {
    if (mShown) return false;
    mShown = true;
    DoPage(mPage.Get(), direction);
    return true;
  }
  bool IsOnBegining() override { return false; }
  bool IsOnEnd() override { return false; }
  BaseString GetHelpFile() override { return BaseString("wizard.hlp"); }

 private:
  FacePtr<ModuleObject<SamplePage>> mPage;
  bool mShown = false;
};

void Shoot(const std::string& dir, bool highContrast) {
  // The setting is made before the wizard exists and is not restored afterwards, so each shot
  // passes its own value.
  plat::SetHighContrast(highContrast);
  const std::string path = dir + (highContrast ? "/wizard-hc.png" : "/wizard.png");
  // Registered before Run so that it is in place when the window appears. It returns false while
  // the window is missing or hidden, and true once a picture has been tried. The path is captured
  // by value, so the callback owns its copy.
  plat::uiauto::OnIdle([path] {
    plat::HWND w = plat::uiauto::FindTopLevel("Passport settings");
    if (!w || !plat::IsWindowVisible(w)) return false;
    if (plat::uiauto::RenderPng(w, path)) gWritten.push_back(path);
    // Posted even when rendering failed, so the dialog is still told to close; the missing path
    // then shows up in Main's count.
    plat::PostMessage(w, plat::WM_COMMAND, plat::IDCANCEL, 0);
    return true;
  });
  auto wizard = ModuleObject<SampleWizard>::CreateObject();
  try {
    wizard->Run(0);
  } catch (const Error& e) {
    // Cancelling is the expected end here, since the callback posts IDCANCEL itself. Other errors
    // go on to Main, which turns them into a Failure.
    if (e.GetCode() != ERROR_CANCELLED) throw;
  }
}

constexpr fmcli::Program kProgram{
    "wizshot",
    "usage: wizshot <folder>\n"
    "Renders the wizard frame with a sample page to wizard.png and wizard-hc.png (high\n"
    "contrast) in <folder>.\n"};

int Main(const std::vector<std::string>& args) {
  const std::string folder = fmcli::OutputFolder(args);
  try {
    RegisterSuitePlugins({"resmanager.so", "dlgkit.so", "wizframe.so"});
    fmcli::MakeFolders(folder);
    Shoot(folder, false);
    Shoot(folder, true);
  } catch (const Error& e) {
    throw fmcli::Failure(e.Format().c_str());
  }
  for (const std::string& p : gWritten) std::printf("%s\n", p.c_str());
  // Checked after printing, so if only one picture succeeds its path is still listed, and then 1
  // != 2 fails the run.
  if (gWritten.size() != kPictures) throw fmcli::Failure("the frame was not rendered");
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return fmcli::Run(kProgram, argc, argv, Main); }
