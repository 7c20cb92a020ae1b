/*
 * Declares the button box, the error display and the single object that offers both through a
 * face. CommonDialogsEntry keeps no dialog state: its display calls go straight to the free
 * functions of this namespace, with the flag-style message box entering through MessageBoxFlags.
 * MsgBoxImpl is a Dialog that holds the texts, button captions, event and idle bookkeeping of one
 * box for as long as that box runs.
 */
#pragma once
// The message box, the error display and the common-dialogs entry object.
#include <list>
#include <vector>
#include "dlgkit/DialogBase.h"
#include "dlgkit/DlgFaces.h"

namespace dlg {

class MsgBoxImpl : public Dialog {
 public:
  MsgBoxImpl(plat::HWND owner, const BaseString& caption, const BaseString& text, uint32_t icon,
             const std::list<BaseString>& captions, uint32_t options, uint32_t seconds);
  // The dialog result as MessageBoxEx answers it.
  int Run(const BaseString& eventName);
  // Restarts the idle measure by stamping the current UI clock value into mLastInput.
  void NoteInput() { mLastInput = plat::UiClockNow(); }
  // Lives on its caller's stack: no counting.
  uint32_t AddRef() override { return 1; }
  // False tells the caller that the object was not destroyed; its lifetime ends with the stack
  // frame, whatever the number of AddRef and Release calls.
  bool Release() override { return false; }
  BaseFace* QueryInterface(const char*) override { return nullptr; }

 protected:
  bool ProcessMessage(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam,
                      plat::LRESULT& result) override;
  plat::DlgTemplate GetTemplate() override;

 private:
  void OnInitDialog();
  void Layout();
  bool IdleExpired() const;

  plat::HWND mhOwner;
  BaseString mCaption, mText;
  uint32_t mIcon;
  std::vector<BaseString> mCaptions;
  uint32_t mOptions;
  uint32_t mSeconds;
  plat::Waitable* mpEvent = nullptr;
  plat::RECT mTextRect{};
  std::vector<plat::HWND> mButtons;
  uint32_t mLastInput = 0;
  plat::HHOOK mHook = 0;
  MsgBoxImpl* mpOuterIdleBox = nullptr;  // the thread's watched box before this one
};

int MessageBoxEx(uint32_t owner, const BaseString& caption, const BaseString& text, uint32_t icon,
                 const std::list<BaseString>& captions, uint32_t options, const BaseString& event,
                 uint32_t seconds);
// Text comes before caption here, while MessageBoxEx takes caption before text. Both are
// BaseString, so swapped arguments compile without a warning.
int MessageBoxFlags(uint32_t owner, const BaseString& text, const BaseString& caption, uint32_t flags,
                    const BaseString& event, uint32_t seconds);
bool ShowError(const Error& error, uint32_t owner, const BaseString& extraButton, bool showCancelled,
               const BaseString& event, uint32_t seconds, const BaseString& okText);
// The code cell of a layer in the error display's list.
BaseString FormatErrorCode(uint32_t code);

// The one entry object of CID_Gui::CommonDialogs: each reference is a module lock.
class CommonDialogsEntry : public Gui::CommonDialogs {
 public:
  uint32_t AddRef() override;
  bool Release() override;
  BaseFace* QueryInterface(const char* iid) override;
  bool ShowError(const Error& error, uint32_t owner, const BaseString& extraButton, bool showCancelled,
                 const BaseString& event, uint32_t seconds, const BaseString& okText) override {
    // The dlg:: qualifier is needed: a plain ShowError would find this member first and call
    // itself without end. The same holds for MessageBoxEx below, while MessageBoxFlags has a name
    // of its own and needs none.
    return dlg::ShowError(error, owner, extraButton, showCancelled, event, seconds, okText);
  }
  int MessageBox(uint32_t owner, const BaseString& text, const BaseString& caption, uint32_t flags,
                 const BaseString& event, uint32_t idleSeconds) override {
    return MessageBoxFlags(owner, text, caption, flags, event, idleSeconds);
  }
  int MessageBoxEx(uint32_t owner, const BaseString& caption, const BaseString& text, uint32_t icon,
                   const std::list<BaseString>& captions, uint32_t options, const BaseString& event,
                   uint32_t idleSeconds) override {
    return dlg::MessageBoxEx(owner, caption, text, icon, captions, options, event, idleSeconds);
  }
  static CommonDialogsEntry& Instance();
};

}  // namespace dlg
