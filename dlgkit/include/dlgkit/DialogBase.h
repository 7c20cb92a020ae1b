#pragma once
// The dialog window base every driveable dialog of the suite derives from
// (static library dlgbase, compiled into each deliverable that shows
// dialogs): a template-made window bound to its object from the first
// message on, errors carried out of a running dialog, and the skinned
// background of contents dialogs.
#include <cstdint>
#include "BaseString.h"
#include "Error.h"
#include "dlgkit/DlgFaces.h"
#include "gui/Bitmap.h"
#include "plat/ui.h"
#include "plat/uidlg.h"

namespace dlg {

// The Windows error of the last failure as an Error.
[[noreturn]] void ThrowLastError();
// High contrast on, read at the time of use.
bool IsHighContrast();
// A string of a module's table ("" when missing); module null: the program.
BaseString LoadString(plat::HINSTANCE module, uint32_t id);
// The skin module "ResKv.dll" through the resource manager of this process.
plat::HINSTANCE GetResourceModule();
// A window's text; the window system's copy is wiped (it may be a password).
BaseString TakeWindowText(plat::HWND hwnd);
// Rectangle of a child in its parent's client coordinates.
plat::RECT ChildRect(plat::HWND child);
// Moves a child by (dx, dy) in its parent, size kept.
void MoveChildBy(plat::HWND child, int dx, int dy);
// Grows a window's height by dy (position kept).
void GrowBy(plat::HWND hwnd, int dy);
// A child control of the dialog's module: "STATIC", "EDIT", "COMBOBOX", "BUTTON".
plat::HWND CreateChild(plat::HWND parent, const char* cls, const plat::RECT& rect, const BaseString& text,
                       uint32_t style, uint32_t exStyle, int id);

class Dialog : public DialogFace {
 public:
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  int DoModal(plat::HWND parent, uint32_t param) override;
  void EndDialog(int result) override;
  plat::HWND Create(plat::HWND parent, uint32_t param) override;
  void Destroy() override;
  void SetText(const BaseString& text) override { mText = text; }
  BaseString GetText() override { return mText; }
  void SetError(const Error& error) override { mError = error; }
  Error GetError() override { return mError; }
  plat::DLGPROC GetDialogProc() override { return &Dialog::DialogProc; }
  void OnFinalMessage(plat::HWND) override {}
  plat::HWND GetWindow() override { return mhWnd; }

  // The template of a module (null: the program), or the Windows error.
  static plat::DlgTemplate LoadTemplate(plat::HINSTANCE module, int id);

 protected:
  Dialog(int templateId, plat::HINSTANCE resourceModule)
      : mTemplateId(templateId), mhResource(resourceModule) {}
  virtual ~Dialog();
  // The class's message map: true when handled, with the handler's value.
  virtual bool ProcessMessage(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam,
                              plat::LRESULT& result) = 0;
  // The template to run; the base loads mTemplateId from mhResource.
  virtual plat::DlgTemplate GetTemplate() { return LoadTemplate(mhResource, mTemplateId); }
  const plat::Msg* CurrentMessage() const { return mpCurrentMsg; }
  // The modal run without the result mapping of DoModal (-1 on failure).
  intptr_t RunModal(plat::HWND parent, uint32_t param);

  plat::HWND mhWnd = 0;
  int mTemplateId;
  plat::HINSTANCE mhResource;

 private:
  static intptr_t DialogProc(plat::HWND hwnd, uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
  void Prepare();

  BaseString mText;
  Error mError;
  const plat::Msg* mpCurrentMsg = nullptr;
};

// A dialog that a caption window hosts as a child: the skin's background,
// and EndDialog posts WM_CLOSE to the host instead of ending a loop.
class BackgroundDialog : public Dialog, public PaletteMessageMap {
 public:
  plat::HPALETTE GetPalette() override { return mBackgroundLoaded ? mBackground.GetPalette() : 0; }
  bool LoadBackground(uint32_t bitmapId, uint32_t layoutId, plat::HINSTANCE module, bool fitWidth,
                      bool fitHeight);
  bool FitToBackground(bool fitWidth, bool fitHeight);

 protected:
  using Dialog::Dialog;
  bool ProcessMessage(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam,
                      plat::LRESULT& result) override;

  bool mBackgroundLoaded = false;
  Bitmap mBackground;
  Bitmap::RepeatInfo mRepeat;
};

class ContentsDialogImpl : public BackgroundDialog {
 public:
  void EndDialog(int result) override;

 protected:
  using BackgroundDialog::BackgroundDialog;
};

}  // namespace dlg
