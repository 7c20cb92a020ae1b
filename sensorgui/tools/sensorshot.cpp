// sensorshot: renders the sensor dialogs to PNG files - the enrolment
// dialog showing a hint, and the verification dialog in the caption window
// waiting for a finger - in normal colours and in high contrast, and names
// the files it wrote.
#include <cstdio>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "CountedObject.h"
#include "DlgEnroll.h"
#include "DlgMatch.h"
#include "Properties.h"
#include "SuitePlugins.h"
#include "cli.h"
#include "plat/ui.h"
#include "plat/uiauto.h"

namespace {

std::vector<std::string> gWritten;
constexpr size_t kPictures = 4;
constexpr uint32_t kMoistenFinger = 3;
// Both dialogs take their first capture 10 ms after they start.
constexpr uint32_t kFirstStep = 10;

// A servant whose sensor always shows a damp finger: the hint stays up
// however late the picture is taken.
class StillSensor : public ZerEd::EnrollServant, public ZerEd::MatchServant {
 public:
  using Faces = FaceList<ZerEd::EnrollServant, ZerEd::MatchServant>;
  uint32_t Capture(uint32_t*, uint32_t*) override { return kMoistenFinger; }
  bool Accept() override { return false; }
  void Enroll() override {}
  uint32_t GetEnrollResult() override { return kNoResult; }
  void Match() override {}
  uint32_t GetMatchResult() override { return kNoResult; }
};

// Once the first capture's painting is done, renders the window and cancels
// it. Until the first capture a step is due within kFirstStep; the idle
// point comes again once it has run.
void ShootAfterFirstCapture(plat::HWND (*window)(void*), void* dialog, plat::HWND (*shot)(void*),
                            const std::string& path) {
  plat::uiauto::OnIdle([=] {
    const plat::HWND w = window(dialog);
    if (!w) return false;
    const uint32_t due = plat::NextTimerDue();
    if (due != plat::INFINITE && due <= kFirstStep) return false;
    if (plat::uiauto::RenderPng(shot(dialog), path)) gWritten.push_back(path);
    plat::PostMessage(w, plat::WM_COMMAND, 2, 0);
    return true;
  });
}

void Shoot(const std::string& dir, bool highContrast) {
  plat::SetHighContrast(highContrast);
  const std::string suffix = highContrast ? "-hc.png" : ".png";
  {
    auto sensor = ModuleObject<StillSensor>::CreateObject();
    auto dialog = ModuleObject<sensorgui::DlgEnrollQxVerImpl>::CreateObject();
    dialog->SetServant(FacePtr<BaseFace>(static_cast<ZerEd::EnrollServant*>(sensor.Get())));
    auto window = [](void* d) { return static_cast<sensorgui::DlgEnrollQxVerImpl*>(d)->GetWindow(); };
    ShootAfterFirstCapture(window, dialog.Get(), window, dir + "/enroll" + suffix);
    try {
      dialog->DoModal(0, 0);
    } catch (const Error&) {
      // cancelled once rendered
    }
  }
  {
    auto sensor = ModuleObject<StillSensor>::CreateObject();
    auto dialog = ModuleObject<sensorgui::DlgMatchQxVerImpl>::CreateObject();
    dialog->SetButtons({BaseString("Password")});
    dialog->SetServant(FacePtr<BaseFace>(static_cast<ZerEd::MatchServant*>(sensor.Get())));
    FacePtr<CaptionDialog2> caption(BaseString("CID_CommonCaptionDialog"), BaseString(""));
    MemoryProperties config;
    config.SetString(BaseString(kCcdWindowTitle), BaseString("Fenmark fingerprint software"));
    config.SetString(BaseString(kCcdText), BaseString("Swipe your finger to log on."));
    caption->SetConfig(config);
    auto window = [](void* d) { return static_cast<sensorgui::DlgMatchQxVerImpl*>(d)->GetWindow(); };
    auto host = [](void* d) {
      return plat::GetParent(static_cast<sensorgui::DlgMatchQxVerImpl*>(d)->GetWindow());
    };
    ShootAfterFirstCapture(window, dialog.Get(), host, dir + "/verify" + suffix);
    try {
      caption->DoModal(FacePtr<ContentsDialog>(static_cast<ContentsDialog*>(dialog.Get())), true);
    } catch (const Error&) {
      // cancelled once rendered
    }
  }
  plat::uiauto::ClearScripts();
}

constexpr fmcli::Program kProgram{
    "sensorshot",
    "usage: sensorshot <folder>\n"
    "Renders the enrolment dialog and the verification dialog in its caption window to PNG\n"
    "files in <folder>, in normal colours and high contrast.\n"};

int Main(const std::vector<std::string>& args) {
  const std::string folder = fmcli::OutputFolder(args);
  try {
    RegisterSuitePlugins({"resmanager.so", "dlgkit.so"});
    fmcli::MakeFolders(folder);
    Shoot(folder, false);
    Shoot(folder, true);
  } catch (const Error& e) {
    throw fmcli::Failure(e.Format().c_str());
  }
  for (const std::string& p : gWritten) std::printf("%s\n", p.c_str());
  return gWritten.size() == kPictures ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return fmcli::Run(kProgram, argc, argv, Main); }
