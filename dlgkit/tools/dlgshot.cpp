// dlgshot: renders the common dialogs to PNG files - the caption window
// with each contents dialog, the message box and the error display - in
// normal colours and in high contrast, and names the files it wrote.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>
#include "ClassManager.h"
#include "CountedObject.h"
#include "Properties.h"
#include "SuitePlugins.h"
#include "cli.h"
#include "dlgkit/DlgFaces.h"
#include "plat/msgbox.h"
#include "plat/ui.h"
#include "plat/uitest.h"

namespace {

class Accept : public CdUserIdCallback,
               public CdPasswordCallback,
               public CdUserIdPasswordCallback,
               public CdParamCallback {
 public:
  using Faces = FaceList<CdUserIdCallback, CdPasswordCallback, CdUserIdPasswordCallback, CdParamCallback>;
  bool OnCommand(uint32_t, const BaseString&, BaseString&) override { return true; }
  bool OnCommand(uint32_t, const BaseString&, const BaseString&, BaseString&) override { return true; }
  bool OnCommand(uint32_t, const std::vector<BaseString>&, BaseString&) override { return true; }
};

std::vector<std::string> gWritten;
constexpr size_t kPictures = 12;  // one per window above, in order
// The message box numbers its buttons from 1024: "No" is the second.
constexpr uint32_t kMsgBoxNoId = 1025;
constexpr uint32_t kDetailsId = 1001;  // the error dialog's "Details" button
// An error code of the suite's own range, as a layer of a shown error.
constexpr uint32_t kSuiteErrorCode = 0xE72B000A;

// Renders the top-level window with this title once it is up, then cancels.
void ShootWhenUp(const std::string& title, const std::string& path, uint32_t cancelId) {
  plat::uitest::OnIdle([title, path, cancelId] {
    plat::HWND w = plat::uitest::FindTopLevel(title);
    if (!w || !plat::IsWindowVisible(w)) return false;
    if (plat::uitest::RenderPng(w, path)) gWritten.push_back(path);
    plat::PostMessage(w, plat::WM_COMMAND, cancelId, 0);
    return true;
  });
}

void Caption(const std::string& path, const FacePtr<ContentsDialog>& contents, const char* text) {
  FacePtr<CaptionDialog2> caption(BaseString("CID_CommonCaptionDialog"), BaseString(""));
  MemoryProperties config;
  config.SetString(BaseString(kCcdWindowTitle), BaseString("Fenmark fingerprint software"));
  config.SetString(BaseString(kCcdText), BaseString(text));
  caption->SetConfig(config);
  FacePtr<DialogFace> dialog(contents);
  plat::uitest::OnIdle([path, dialog] {
    plat::HWND w = dialog->GetWindow();
    if (!w) return false;
    plat::HWND frame = plat::GetParent(w);
    if (plat::uitest::RenderPng(frame, path)) gWritten.push_back(path);
    plat::PostMessage(w, plat::WM_COMMAND, 2, 0);
    return true;
  });
  try {
    caption->DoModal(contents, true);
  } catch (const Error&) {
  }
}

void Shoot(const std::string& dir, bool highContrast) {
  plat::SetHighContrast(highContrast);
  const std::string suffix = highContrast ? "-hc.png" : ".png";
  auto accept = ModuleObject<Accept>::CreateObject();
  FacePtr<CdUserIdPasswordCallback> userCb(static_cast<CdUserIdPasswordCallback*>(accept.Get()));
  const char* modes[] = {"CID_CdUserId", "CID_CdPassword", "CID_CdUserIdPassword"};
  const char* names[] = {"userid", "password", "userid-password"};
  for (int i = 0; i < 3; ++i) {
    FacePtr<CdUserIdPassword> d(BaseString(modes[i]), BaseString(""));
    d->SetCallback(userCb);
    FacePtr<CdUserId>(d)->SetCallback(
        FacePtr<CdUserIdCallback>(static_cast<CdUserIdCallback*>(accept.Get())));
    FacePtr<CdPassword>(d)->SetCallback(
        FacePtr<CdPasswordCallback>(static_cast<CdPasswordCallback*>(accept.Get())));
    d->SetUserId(BaseString("alice"), true);
    if (i == 2) d->SetAddText(BaseString("Administrator must be present to complete this operation."));
    Caption(dir + "/caption-" + names[i] + suffix, FacePtr<ContentsDialog>(d), "Identify yourself");
  }
  FacePtr<CdParam> p(BaseString("CID_CdParam"), BaseString(""));
  p->SetCallback(FacePtr<CdParamCallback>(static_cast<CdParamCallback*>(accept.Get())));
  p->AddEdit(BaseString("Name:"), BaseString("Administrator"), false, true);
  p->AddEdit(BaseString("Password:"), BaseString("secret"), true, false);
  p->AddCombo(BaseString("Domain:"), BaseString("HOME"), {BaseString("WORK")}, true, false);
  Caption(dir + "/caption-param" + suffix, FacePtr<ContentsDialog>(p), "Administrator logon");

  FacePtr<Gui::CommonDialogs> common(BaseString("CID_Gui::CommonDialogs"), BaseString(""));
  ShootWhenUp("Question", dir + "/msgbox" + suffix, kMsgBoxNoId);
  common->MessageBox(0,
                     BaseString("There is no passport for the current user on the server.\r\n\r\nDo you want "
                                "to create a new passport?"),
                     BaseString("Question"), plat::MB_YESNO | plat::MB_ICONWARNING, BaseString(""), 0);
  Error error(5, BaseString("Access is denied."));
  error.AddLayer(kSuiteErrorCode, BaseString("The passport cannot be opened."));
  error.AddLayer(kSuiteErrorCode, BaseString("Logon failed."));
  plat::uitest::OnIdle([dir, suffix] {
    plat::HWND w = plat::uitest::FindTopLevel("Fenmark fingerprint software");
    if (!w || !plat::IsWindowVisible(w)) return false;
    plat::PostMessage(w, plat::WM_COMMAND, kDetailsId, 0);  // details shown
    const std::string path = dir + "/error" + suffix;
    plat::uitest::OnIdle([w, path] {
      if (plat::GetDlgItemText(w, kDetailsId) != "&Details <<") return false;
      if (plat::uitest::RenderPng(w, path)) gWritten.push_back(path);
      plat::PostMessage(w, plat::WM_COMMAND, 1, 0);
      return true;
    });
    return true;
  });
  common->ShowError(error, 0, BaseString(""), false, BaseString(""), 0, BaseString(""));
}

constexpr fmcli::Program kProgram{
    "dlgshot",
    "usage: dlgshot <folder>\n"
    "Renders the caption window with the user id, password and parameter dialogs, the message\n"
    "box and the error display to PNG files in <folder>, in normal colours and high contrast.\n"};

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
