// dlgshot: renders the common dialogs to PNG files - the caption window
// with each contents dialog, the message box and the error display (also
// with a description wider than its details list, at the list's start and
// scrolled to its end) - in normal colours and in high contrast, and names
// the files it wrote. With
// --templates it renders dialog templates of any module as they stand, for
// the dialogs no program or test can show on their own.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include "ClassManager.h"
#include "CountedObject.h"
#include "ErrorCodes.h"
#include "Properties.h"
#include "SuitePlugins.h"
#include "cli.h"
#include "dlgkit/DlgFaces.h"
#include "plat/module.h"
#include "plat/msgbox.h"
#include "plat/ui.h"
#include "plat/uiauto.h"
#include "plat/uictl.h"
#include "plat/uidlg.h"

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
constexpr size_t kPictures = 16;  // one per window above, in order
// The message box numbers its buttons from 1024: "No" is the second.
constexpr uint32_t kMsgBoxNoId = 1025;
constexpr uint32_t kDetailsId = 1001;  // the error dialog's "Details" button
constexpr int kDetailsListId = 1000;   // and the list the button shows
constexpr int kScrollToEnd = 10000;    // past the widest list: to its end
// An error code of the suite's own range, as a layer of a shown error.
constexpr uint32_t kSuiteErrorCode = 0xE72B000A;

// Renders the top-level window with this title once it is up, then cancels.
void ShootWhenUp(const std::string& title, const std::string& path, uint32_t cancelId) {
  plat::uiauto::OnIdle([title, path, cancelId] {
    plat::HWND w = plat::uiauto::FindTopLevel(title);
    if (!w || !plat::IsWindowVisible(w)) return false;
    if (plat::uiauto::RenderPng(w, path)) gWritten.push_back(path);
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
  plat::uiauto::OnIdle([path, dialog] {
    plat::HWND w = dialog->GetWindow();
    if (!w) return false;
    plat::HWND frame = plat::GetParent(w);
    if (plat::uiauto::RenderPng(frame, path)) gWritten.push_back(path);
    plat::PostMessage(w, plat::WM_COMMAND, 2, 0);
    return true;
  });
  try {
    caption->DoModal(contents, true);
  } catch (const Error&) {
  }
}

// The error display with its details shown, the list scrolled scroll
// pixels sideways first.
void ShootError(const FacePtr<Gui::CommonDialogs>& common, const Error& error, const std::string& path,
                int scroll) {
  plat::uiauto::OnIdle([path, scroll] {
    plat::HWND w = plat::uiauto::FindTopLevel("Fenmark fingerprint software");
    if (!w || !plat::IsWindowVisible(w)) return false;
    plat::PostMessage(w, plat::WM_COMMAND, kDetailsId, 0);  // details shown
    plat::uiauto::OnIdle([w, path, scroll] {
      if (plat::GetDlgItemText(w, kDetailsId) != "&Details <<") return false;
      if (scroll)
        plat::SendDlgItemMessage(w, kDetailsListId, plat::LVM_SCROLL, static_cast<plat::WPARAM>(scroll), 0);
      if (plat::uiauto::RenderPng(w, path)) gWritten.push_back(path);
      plat::PostMessage(w, plat::WM_COMMAND, 1, 0);
      return true;
    });
    return true;
  });
  common->ShowError(error, 0, BaseString(""), false, BaseString(""), 0, BaseString(""));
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
                     BaseString("Question"), plat::MB_YESNO | plat::MB_ICONQUESTION, BaseString(""), 0);
  Error error(5, BaseString("Access is denied."));
  error.AddLayer(kSuiteErrorCode, BaseString("The passport cannot be opened."));
  error.AddLayer(kSuiteErrorCode, BaseString("Logon failed."));
  ShootError(common, error, dir + "/error" + suffix, 0);
  // The reader's refusal is wider than the details list.
  const Error inUse(ERROR_SENSOR_IN_USE,
                    BaseString("The fingerprint reader is in use for another account's operation. Try again "
                               "when it has ended."));
  ShootError(common, inUse, dir + "/error-reader" + suffix, 0);
  ShootError(common, inUse, dir + "/error-reader-end" + suffix, kScrollToEnd);
}

intptr_t TemplateProc(plat::HWND, uint32_t message, plat::WPARAM, plat::LPARAM) {
  return message == plat::WM_INITDIALOG ? 1 : 0;
}

// One template of a module as <module>-<id>.png (and -hc.png): controls as
// the template places them, with their template texts. A page template
// (a child of the wizard frame) stands alone as a captioned window so that
// its caption names it. False when the module has no such template or the
// window cannot be made.
bool RenderTemplate(plat::HINSTANCE module, const std::string& stem, int id, const std::string& dir,
                    bool highContrast) {
  plat::DlgTemplate t;
  if (!plat::LoadDialogTemplate(module, id, &t)) return false;
  if (t.style & plat::WS_CHILD)
    t.style = (t.style & ~(plat::WS_CHILD | plat::DS_CONTROL)) | plat::WS_POPUP | plat::WS_CAPTION;
  t.style &= ~plat::WS_VISIBLE;
  plat::SetHighContrast(highContrast);
  const plat::HWND w = plat::CreateDialogIndirectParam(module, t, 0, TemplateProc, 0);
  if (!w) return false;
  plat::ShowWindow(w, plat::SW_SHOW);
  plat::uiauto::Pump();
  const std::string path = dir + "/" + stem + "-" + std::to_string(id) + (highContrast ? "-hc.png" : ".png");
  const bool rendered = plat::uiauto::RenderPng(w, path);
  if (rendered) gWritten.push_back(path);
  plat::DestroyWindow(w);
  plat::uiauto::Pump();
  return rendered;
}

// --templates <folder> <module> <id>...: the module's templates of those ids.
int Templates(const std::vector<std::string>& args) {
  if (args.size() < 4) throw fmcli::UsageError("--templates needs a folder, a module and at least one id");
  const std::string& folder = args[1];
  const std::string& path = args[2];
  std::vector<int> ids;
  for (size_t i = 3; i < args.size(); ++i)
    ids.push_back(static_cast<int>(fmcli::ParseInteger("a dialog id", args[i], 1, UINT16_MAX)));
  auto* module = static_cast<plat::HINSTANCE>(plat::LoadLibrary(path.c_str()));
  if (!module) throw fmcli::Failure("cannot load " + path + ": " + plat::LoaderMessage());
  fmcli::MakeFolders(folder);
  // The module's file name without its extension names its pictures.
  const std::string stem = std::filesystem::path(path).stem().string();
  std::string missing;
  for (int id : ids)
    for (bool hc : {false, true})
      if (!RenderTemplate(module, stem, id, folder, hc))
        missing += (missing.empty() ? "" : ", ") + std::to_string(id) + (hc ? " (high contrast)" : "");
  for (const std::string& p : gWritten) std::printf("%s\n", p.c_str());
  if (!missing.empty()) throw fmcli::Failure("templates of " + path + " not rendered: " + missing);
  return 0;
}

constexpr fmcli::Program kProgram{
    "dlgshot",
    "usage: dlgshot <folder>\n"
    "       dlgshot --templates <folder> <module> <id>...\n"
    "Renders the caption window with the user id, password and parameter dialogs, the message\n"
    "box and the error display (also with a long description, at its start and scrolled to\n"
    "its end) to PNG files in <folder>, in normal colours and high contrast.\n"
    "With --templates, renders the module's dialog templates of those ids as they stand, to\n"
    "<module>-<id>.png and <module>-<id>-hc.png, and fails naming those it could not render.\n"};

int Main(const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "--templates") return Templates(args);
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
