#pragma once
// The interfaces of the common dialogs: the window face every dialog serves,
// the caption window and its service-side wrapper, the contents dialogs with
// their callbacks, and the common-dialogs entry. All but DialogFace,
// Cancelable and ModalContentsDialog are remotable (proxies and stubs in
// dlgkit.so); the comments give each operation's method number.
#include <cstdint>
#include <list>
#include <vector>
#include "BaseFace.h"
#include "BaseString.h"
#include "Error.h"
#include "FacePtr.h"
#include "Properties.h"
#include "plat/uidlg.h"

// ---- local faces ----

// A dialog window made from a template (local only).
struct DialogFace : BaseFace {
  FACE_ID(BaseFace, "IID_Dialog");
  virtual int DoModal(plat::HWND parent, uint32_t param) = 0;  // slot 3
  virtual void EndDialog(int result) = 0;                      // 4
  virtual plat::HWND Create(plat::HWND parent, uint32_t param) = 0;
  virtual void Destroy() = 0;
  virtual void SetText(const BaseString& text) = 0;
  virtual BaseString GetText() = 0;
  virtual void SetError(const Error& error) = 0;
  virtual Error GetError() = 0;
  virtual plat::DLGPROC GetDialogProc() = 0;
  virtual void OnFinalMessage(plat::HWND hwnd) = 0;  // slot 12
  // Slot 13: the window, 0 when none exists.
  virtual plat::HWND GetWindow() = 0;
};

// The caption window's Cancel (local only): its running DoModal ends cancelled.
struct Cancelable : BaseFace {
  FACE_ID(BaseFace, "IID_Cancelable");
  virtual void Cancel() = 0;
};

class InterruptibleMessageLoop;
// A contents dialog that wants the caption window's loop before it runs.
struct ModalContentsDialog : BaseFace {
  FACE_ID(BaseFace, "IID_ModalContentsDialog");
  virtual void Start(InterruptibleMessageLoop* loop) = 0;
};

// ---- caption window ----

// Marks a dialog that a caption window may host; no operation.
struct ContentsDialog : BaseFace {
  FACE_ID(BaseFace, "IID_ContentsDialog");
};

struct CaptionCanceler : BaseFace {
  FACE_ID(BaseFace, "IID_CaptionDialog2::Canceler");
  virtual bool IsCanceled() = 0;  // 1
};

struct ClientCaptionDialog : BaseFace {
  FACE_ID(BaseFace, "IID_ClientCaptionDialog");
  virtual uint32_t GetParent(bool create) = 0;                 // 1
  virtual void SetParent(uint32_t window) = 0;                 // 2
  virtual bool Show(bool show) = 0;                            // 3
  virtual void Refresh() = 0;                                  // 4
  virtual void GetConfig(Properties& out) = 0;                 // 5
  virtual void SetConfig(const Properties& config) = 0;        // 6
  virtual BaseString GetInterruptEvent() = 0;                  // 8
  virtual void SetInterruptEvent(const BaseString& name) = 0;  // 7
};

struct CaptionDialog : ClientCaptionDialog {
  FACE_ID(ClientCaptionDialog, "IID_CaptionDialog");
  virtual int DoModal(const FacePtr<ContentsDialog>& contents, bool autoHide) = 0;  // 11
};

struct CaptionDialog2 : CaptionDialog {
  FACE_ID(CaptionDialog, "IID_CaptionDialog2");
  virtual void SetCanceler(const FacePtr<CaptionCanceler>& canceler) = 0;  // 12
};

struct ClientCaptionDialogGetter : BaseFace {
  FACE_ID(BaseFace, "IID_ClientCaptionDialogGetter");
  virtual FacePtr<ClientCaptionDialog> Get() = 0;  // 1
};

// Configuration keys of the caption window.
constexpr const char kCcdWindowTitle[] = "CCD_WINDOW_TITLE";
constexpr const char kCcdText[] = "CCD_TEXT";
constexpr const char kCcdWaitHint[] = "CCD_WAIT_HINT";
constexpr const char kCcdTimeout[] = "CCD_TIMEOUT";
constexpr const char kCcdDisallowUi[] = "CCD_DISALLOW_UI";

// ---- contents dialogs and their callbacks ----

struct CdPasswordCallback : BaseFace {
  FACE_ID(BaseFace, "IID_CdPasswordCallback");
  virtual bool OnCommand(uint32_t cancelled, const BaseString& password, BaseString& message) = 0;  // 1
};
struct CdPassword : ContentsDialog {
  FACE_ID(ContentsDialog, "IID_CdPassword");
  virtual void SetCallback(const FacePtr<CdPasswordCallback>& callback) = 0;  // 1
  virtual void SetAddText(const BaseString& text) = 0;                        // 2
};

struct CdUserIdCallback : BaseFace {
  FACE_ID(BaseFace, "IID_CdUserIdCallback");
  virtual bool OnCommand(uint32_t cancelled, const BaseString& userId, BaseString& message) = 0;  // 1
};
struct CdUserId : ContentsDialog {
  FACE_ID(ContentsDialog, "IID_CdUserId");
  virtual void SetCallback(const FacePtr<CdUserIdCallback>& callback) = 0;  // 1
  virtual void SetUserId(const BaseString& userId) = 0;                     // 2
  virtual void SetAddText(const BaseString& text) = 0;                      // 3
};

struct CdUserIdPasswordCallback : BaseFace {
  FACE_ID(BaseFace, "IID_CdUserIdPasswordCallback");
  virtual bool OnCommand(uint32_t cancelled, const BaseString& userId, const BaseString& password,
                         BaseString& message) = 0;  // 1
};
struct CdUserIdPassword : ContentsDialog {
  FACE_ID(ContentsDialog, "IID_CdUserIdPassword");
  virtual void SetCallback(const FacePtr<CdUserIdPasswordCallback>& callback) = 0;  // 1
  virtual void SetUserId(const BaseString& userId, bool editable) = 0;              // 2
  virtual void SetAddText(const BaseString& text) = 0;                              // 3
};

struct CdParamCallback : BaseFace {
  FACE_ID(BaseFace, "IID_CdParamCallback");
  virtual bool OnCommand(uint32_t cancelled, const std::vector<BaseString>& values, BaseString& message) = 0;
};
struct CdParam : ContentsDialog {
  FACE_ID(ContentsDialog, "IID_CdParam");
  virtual void SetCallback(const FacePtr<CdParamCallback>& callback) = 0;  // 1
  virtual int AddEdit(const BaseString& label, const BaseString& value, bool password, bool readOnly) = 0;
  virtual void SetEdit(int index, const BaseString& value, bool password, bool readOnly) = 0;  // 3
  virtual int AddCombo(const BaseString& label, const BaseString& value, const std::vector<BaseString>& items,
                       bool listOnly, bool sorted) = 0;  // 4
  virtual void SetCombo(int index, const BaseString& value, const std::vector<BaseString>& items,
                        bool listOnly,
                        bool sorted) = 0;                     // 5
  virtual void SetControlState(int index, bool enabled) = 0;  // 6
  virtual void SetAddText(const BaseString& text) = 0;        // 7
};

// ---- the common-dialogs entry ----

namespace Gui {
struct CommonDialogs : BaseFace {
  FACE_ID(BaseFace, "IID_Gui::CommonDialogs");
  // 1: true when the extra button ended the dialog. seconds is carried only.
  virtual bool ShowError(const Error& error, uint32_t owner, const BaseString& extraButton,
                         bool showCancelled, const BaseString& event, uint32_t seconds,
                         const BaseString& okText) = 0;
  // 2: the Windows button id, or -1 when the box was not shown or timed out.
  virtual int MessageBox(uint32_t owner, const BaseString& text, const BaseString& caption, uint32_t flags,
                         const BaseString& event, uint32_t idleSeconds) = 0;
  // 3: the index of the pressed button, -1 not shown or timed out, -2
  // cancelled, -3 interrupted.
  virtual int MessageBoxEx(uint32_t owner, const BaseString& caption, const BaseString& text, uint32_t icon,
                           const std::list<BaseString>& captions, uint32_t options, const BaseString& event,
                           uint32_t idleSeconds) = 0;
};
}  // namespace Gui
