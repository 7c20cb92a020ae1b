/*
 * Enrols a Windows user on a fingerprint passport, or edits the one the user already has, as a
 * wizard process with two pages. The process shows the identity page first; its OnNext checks
 * account and password, creates the passport when enrolling, and puts user, domain and password
 * into the process's property set. The same OnNext hands the passport to the fill page, which
 * enrols on entry and then writes the record on a worker thread while it pumps messages. That
 * order is needed: without the handed-over passport the fill page does nothing. Helper dialogs
 * collect a new or confirmed password and show token details.
 */
#include "EnrollWizard.h"

#include <cstdio>
#include <string>
#include <vector>

#include "Accounts.h"
#include "Caption.h"
#include "ClassManager.h"
#include "CountedObject.h"
#include "EnumDomains.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "PassportFill.h"
#include "PassportManager.h"
#include "Thread.h"
#include "Trace.h"
#include "UserTest.h"
#include "dlgkit/DialogBase.h"
#include "dlgkit/DlgFaces.h"
#include "dlgkit/KbdIndicator.h"
#include "gui/Bitmap.h"
#include "passwiz/UserRecord.h"
#include "plat/account.h"
#include "plat/ascii.h"
#include "plat/directory.h"
#include "plat/gfx.h"
#include "plat/module.h"
#include "plat/thread.h"
#include "plat/uicursor.h"
#include "plat/uidlg.h"
#include "wizframe/ParamMap.h"
#include "wizframe/WizardImpl.h"

TRACE_MODULE("EnrollWiz");

namespace passwiz {
namespace {

// Identity page and its controls.
constexpr int kDialogIdentity = 29109;
// Control ids need to be unique only within one dialog, and dialog ids are a separate space, so
// numbers recur: 29120 is the password box here and also the information dialog, 29140 the token
// button here and the retype box of dialog 29119.
constexpr int kTitle = 29113;
constexpr int kText = 29110;
constexpr int kUser = 29118;
constexpr int kPassword = 29120;
constexpr int kDomainEdit = 29122;
constexpr int kKbdIndicator = 29127;
constexpr int kDomainList = 29128;
constexpr int kSave = 29130;
constexpr int kDomainLabel = 29132;
constexpr int kTokenInfo = 29140;
// Fill page.
constexpr int kDialogFill = 29108;
// New Windows password.
constexpr int kDialogNewPassword = 130;
constexpr int kNewUser = 1018;
constexpr int kNewPassword = 1016;
constexpr int kNewRetype = 1017;
// Confirm or change a refused password.
constexpr int kDialogConfirm = 29119;
constexpr int kConfirmPassword = 29139;
constexpr int kConfirmRetype = 29140;
constexpr int kConfirmChange = 29138;
// Token information.
constexpr int kDialogInfo = 29120;
constexpr int kInfoText = 29141;

// Button results and message box flags have the values Windows itself uses, so they can be
// compared with a message box's answer and combined: kMbYesNo with kMbIconQuestion gives 0x24.
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdYes = 6;
constexpr uint32_t kMbOk = 0;
constexpr uint32_t kMbYesNo = 4;
constexpr uint32_t kMbIconQuestion = 0x20;
constexpr uint32_t kMbIconExclamation = 0x30;
constexpr uint32_t kMbSetForeground = 0x10000;
constexpr uint32_t kMbTopmost = 0x40000;
// The top of the 0 to 1000 weight scale of a Windows font; ordinary bold is 700, so this asks for
// the heaviest face.
constexpr int kBoldWeight = 1000;
// Longest password NewPasswordDialog accepts: a length of 256 passes, 257 is refused.
constexpr int kMaxPassword = 256;
constexpr uint32_t kBannerBitmap = 23504;  // of "ResKv.dll"
// The keyboard indicator's skin strings of "ResKv.dll": background, text,
// text background, border width.
constexpr uint32_t kIndicatorBg = 27001, kIndicatorText = 27024, kIndicatorTextBg = 27025,
                   kIndicatorBorder = 27026;
constexpr uint32_t kBannerRepeat = 23500;
constexpr uint32_t kNoIdentity = 1;
constexpr uint32_t kNotOwner = 1000;

const char kCaption[] = "Passport Settings";
const char kNotFormatted[] =
    "This passport is not formated properly to work with Fenmark fingerprint software applications.";
const char kNoServer[] =
    "Check installation of Fenmark fingerprint software. The Orvane server (idhost) is probably not running.";

// Finds the module by an address inside it, the function's own, so dialog templates load from the
// binary this code sits in, even if that is a DLL and not the program. The static is filled on the
// first call and reused.
plat::HINSTANCE OwnModule() {
  static const plat::HINSTANCE module = plat::ModuleOfAddress(reinterpret_cast<const void*>(&OwnModule));
  return module;
}

bool SameText(const BaseString& a, const BaseString& b) {
  return plat::AsciiEqualNoCase(a.c_str(), b.c_str());
}
BaseString S(const char* text) { return BaseString(text); }
BaseString ComputerName() { return BaseString(plat::ComputerName().c_str()); }

// The common dialogs' message box; -1 when it could not be shown.
int MessageBoxOf(plat::HWND owner, const BaseString& text, const BaseString& caption, uint32_t flags) {
  try {
    FacePtr<Gui::CommonDialogs> dialogs(S("CID_Gui::CommonDialogs"), S(""));
    return dialogs->MessageBox(owner, text, caption, flags, S(""), 0);
  } catch (const Error& e) {
    TRACE(1, "MessageBox failed: %s(%08x)", e.GetText().c_str(), e.GetCode());
    // No button has the value -1, so callers that test for kIdYes take a box that could not be
    // shown as a refusal.
    return -1;
  }
}

// Called from catch blocks and from the fill thread, so a failure to show the error is traced and
// dropped here; it must not replace the error being handled or escape from the thread's Run.
void ShowError(const Error& error, plat::HWND owner) {
  try {
    FacePtr<Gui::CommonDialogs> dialogs(S("CID_Gui::CommonDialogs"), S(""));
    dialogs->ShowError(error, owner, S(""), false, S(""), 0, S(""));
  } catch (const Error& e) {
    TRACE(1, "ShowError failed: %s(%08x)", e.GetText().c_str(), e.GetCode());
  }
}

void TraceLayers(const Error& e) {
  for (uint32_t i = 0; i < e.GetLayerCount(); ++i)
    TRACE(1, "[%02u] : %s(%08x)", i, e.GetText(i).c_str(), e.GetCode(i));
}

FacePtr<PassportManager> CreateManager() {
  try {
    return FacePtr<PassportManager>(S("CID_PassportManager"), IdHost::GetBinding());
  } catch (Error& e) {
    // The hint is added to the caught object itself and the bare throw passes that same object on,
    // so the caller gets the original code and texts together with the suggestion.
    e.SetSuggestion(S(kNoServer));
    throw;
  }
}

// "REMOTE" = "1" in the type's identification string: server passports.
bool IsRemoteType(const MemoryProperties& info) {
  // Callers use the answer to choose how a passport is named: the plain user name plus a DATABASE
  // field for remote types, a name starting with "User" for local ones.
  ParamMap dsn;
  dsn.Parse(info.GetString(S("DSN"), S("")));
  return dsn.Get("REMOTE").Compare(S("1")) == 0;
}

// Logon before unblocking or deleting, as the passport's options ask.
void LogonForOptions(Passport& passport, uint32_t options) {
  // A value outside 1 to 3 leads to no logon at all; the delete path relies on this by taking 0
  // when the passport names no DELETE_OPTIONS.
  if (options == 1 || options == 3) passport.Logon(nullptr, false);
  if (options == 2) passport.Logon(nullptr, true);
}

BaseString TextOf(plat::HWND dialog, int id) { return dlg::TakeWindowText(plat::GetDlgItem(dialog, id)); }

// The text and its copies are wiped: it may be a password.
void WipeText(BaseString& text) {
  std::string copy = text.c_str();
  plat::WipeSecret(copy);
  text = BaseString("");
}

// A modal dialog of this module; the password dialogs carry the skin's
// banner on top.
class ModalDialog : public dlg::Dialog {
 public:
  // These dialogs live on the caller's stack for one DoModal call, so reference counting is
  // switched off: Release must not delete them.
  uint32_t AddRef() override { return 1; }
  bool Release() override { return false; }
  BaseFace* QueryInterface(const char*) override { return nullptr; }

 protected:
  ModalDialog(int id, bool banner) : dlg::Dialog(id, OwnModule()), mWantBanner(banner) {}

  // Called from WM_INITDIALOG, once the window and its controls exist. The banner is decoration:
  // if the resource module or the bitmap cannot be had, the method returns early and the dialog
  // keeps its template layout.
  void AddBanner() {
    if (!mWantBanner) return;
    plat::HINSTANCE res = nullptr;
    try {
      res = dlg::GetResourceModule();
    } catch (const Error&) {
      return;
    }
    if (!res || !mBanner.Load(kBannerBitmap, res, StretchInfo::GetDefault(), false)) return;
    mBannerLoaded = true;
    Bitmap::RepeatInfo info;
    // The repeat settings are optional. They are scaled with the same StretchInfo as the bitmap
    // and taken only if still valid afterwards; otherwise mRepeat keeps its default.
    if (info.Parse(dlg::LoadString(res, kBannerRepeat).c_str())) {
      info.Scale(StretchInfo::GetDefault());
      if (info.IsValid()) mRepeat = info;
    }
    // Makes room at the top: with a banner 60 pixels high the window grows by 60 and each direct
    // child moves down by 60, which keeps the template's spacing. Centring comes last because it
    // needs the new height.
    const int h = mBanner.GetSize().cy;
    dlg::GrowBy(mhWnd, h);
    for (plat::HWND child = plat::GetWindow(mhWnd, plat::GW_CHILD); child;
         child = plat::GetWindow(child, plat::GW_HWNDNEXT))
      dlg::MoveChildBy(child, 0, h);
    Centre();
  }

  void Centre() {
    // For a dialog, GetParent gives the owner window; without one the screen is the frame. With an
    // owner from x = 100 to 900 and a dialog 300 wide, the left edge lands at 100 + (800 - 300) /
    // 2 = 350.
    const plat::HWND owner = plat::GetParent(mhWnd);
    plat::RECT o{};
    if (owner) {
      plat::GetWindowRect(owner, &o);
    } else {
      o = plat::RECT{0, 0, plat::GetSystemMetrics(plat::SM_CXSCREEN),
                     plat::GetSystemMetrics(plat::SM_CYSCREEN)};
    }
    plat::RECT r{};
    plat::GetWindowRect(mhWnd, &r);
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    plat::SetWindowPos(mhWnd, 0, o.left + (o.right - o.left - w) / 2, o.top + (o.bottom - o.top - h) / 2, 0,
                       0, plat::SWP_NOSIZE | plat::SWP_NOZORDER);
  }

  // Answers WM_ERASEBKGND, whose wParam is the device context. Without a loaded banner it returns
  // false and leaves the erasing to others. Otherwise it fills the client area first and draws the
  // banner over it across the full width; the result 1 tells Windows the background is done.
  bool EraseBackground(plat::WPARAM wParam, plat::LRESULT& result) {
    if (!mBannerLoaded) return false;
    auto dc = static_cast<plat::HDC>(wParam);
    plat::RECT cr{};
    plat::GetClientRect(mhWnd, &cr);
    plat::HBRUSH b = plat::CreateSolidBrush(plat::GetSysColor(plat::COLOR_BTNFACE));
    plat::FillRect(dc, &cr, b);
    plat::DeleteObject(b);
    mBanner.DrawRepeat(dc, plat::POINT{0, 0}, plat::SIZE{cr.right, mBanner.GetSize().cy}, mRepeat, true);
    result = 1;
    return true;
  }

 private:
  bool mWantBanner;
  bool mBannerLoaded = false;
  Bitmap mBanner;
  Bitmap::RepeatInfo mRepeat;
};

// Dialog 130: a new Windows password for an account that has none.
class NewPasswordDialog : public ModalDialog {
 public:
  // Only collects and checks the text. The account itself is changed by OfferPassword after
  // DoModal returned kIdOk, while this object still holds the password.
  NewPasswordDialog(const BaseString& user, int maxLength)
      : ModalDialog(kDialogNewPassword, false), mUser(user), mMax(maxLength) {}
  ~NewPasswordDialog() override { WipeText(mPassword); }
  const BaseString& Password() const { return mPassword; }

 protected:
  bool ProcessMessage(uint32_t message, plat::WPARAM wParam, plat::LPARAM, plat::LRESULT& result) override {
    if (message == plat::WM_INITDIALOG) {
      plat::SetDlgItemText(mhWnd, kNewUser, mUser.c_str());
      Centre();
      result = 1;
      return true;
    }
    // The high word is the notification code. Button clicks carry 0, so messages such as edit
    // notifications stop here.
    if (message != plat::WM_COMMAND || plat::HiWord(wParam) != 0) return false;
    if (plat::LoWord(wParam) == kIdCancel) {
      EndDialog(kIdCancel);
    } else if (plat::LoWord(wParam) == kIdOk) {
      OnOk();
    } else {
      return false;
    }
    result = 0;
    return true;
  }

 private:
  // The checks run in a fixed order: both boxes equal, then empty, then too long. A failed check
  // keeps the dialog open, and mPassword is filled on the last path alone, just before closing.
  void OnOk() {
    BaseString password = TextOf(mhWnd, kNewPassword);
    BaseString retype = TextOf(mhWnd, kNewRetype);
    const bool same = password.Compare(retype) == 0;
    WipeText(retype);
    if (!same) {
      WipeText(password);
      MessageBoxOf(mhWnd, S("Password does not match."), S(kCaption), kMbOk);
      // Only the retype box is cleared and focused, so a slip there does not cost the first entry.
      plat::SetDlgItemText(mhWnd, kNewRetype, "");
      plat::SetFocus(plat::GetDlgItem(mhWnd, kNewRetype));
      return;
    }
    if (password.IsEmpty()) {
      // With the limit of 256 that OfferPassword passes, an empty password is refused here. The
      // question below is reached only with a limit of zero or less, which also lifts the length
      // check.
      if (mMax > 0) {
        MessageBoxOf(mhWnd, S("Password is empty. Password must be at least 1 character long."), S(kCaption),
                     kMbOk);
        return;
      }
      if (MessageBoxOf(mhWnd, S("Password is empty. Do you really want to set an empty password?"),
                       S(kCaption), kMbYesNo) != kIdYes)
        return;
    } else if (mMax > 0 && static_cast<int>(password.GetLength()) > mMax) {
      WipeText(password);
      MessageBoxOf(
          mhWnd,
          FormatMessageString("Password is too long. Maximum password length is %1!d! characters.", mMax),
          S(kCaption), kMbOk);
      return;
    }
    mPassword = password;
    WipeText(password);
    EndDialog(kIdOk);
  }

  BaseString mUser;
  int mMax;
  BaseString mPassword;
};

// Dialog 29119: confirm a password the credential test refused, or set it
// as the account's password (administrators).
class ConfirmPasswordDialog : public ModalDialog {
 public:
  // CheckCredentials opens this for an administrator after the typed password failed the logon
  // test. OK tests the text now in the box again; the change button sets it as the account's
  // password. The dialog closes with kIdOk only if that step succeeded.
  ConfirmPasswordDialog(const BaseString& user, const BaseString& domain, const BaseString& password)
      : ModalDialog(kDialogConfirm, true), mUser(user), mDomain(domain), mPassword(password) {}
  ~ConfirmPasswordDialog() override { WipeText(mPassword); }
  // After OK: the password that passed or was set.
  const BaseString& Password() const { return mPassword; }

 protected:
  bool ProcessMessage(uint32_t message, plat::WPARAM wParam, plat::LPARAM, plat::LRESULT& result) override {
    if (message == plat::WM_INITDIALOG) {
      plat::SetDlgItemText(mhWnd, kConfirmPassword, mPassword.c_str());
      AddBanner();
      // The refused password is already filled in, so typing starts in the retype box. Having set
      // the focus by hand, the handler must answer 0, or Windows would move it to the first
      // control.
      plat::SetFocus(plat::GetDlgItem(mhWnd, kConfirmRetype));
      result = 0;
      return true;
    }
    if (message == plat::WM_ERASEBKGND) return EraseBackground(wParam, result);
    if (message != plat::WM_COMMAND || plat::HiWord(wParam) != 0) return false;
    const int id = plat::LoWord(wParam);
    if (id == kIdCancel) {
      EndDialog(kIdCancel);
    } else if (id == kIdOk || id == kConfirmChange) {
      OnConfirm(id == kConfirmChange);
    } else {
      return false;
    }
    result = 0;
    return true;
  }

 private:
  void OnConfirm(bool change) {
    BaseString password = TextOf(mhWnd, kConfirmPassword);
    BaseString retype = TextOf(mhWnd, kConfirmRetype);
    const bool same = password.Compare(retype) == 0;
    WipeText(retype);
    if (!same) {
      WipeText(password);
      MessageBoxOf(mhWnd, S("Password confirmation is different than password."), S(kCaption),
                   kMbIconExclamation);
      return;
    }
    try {
      if (change) {
        // A change reports failure as a code, a logon test by throwing. Turning a nonzero code
        // into an Error brings both to the one catch below, which shows it and keeps the dialog
        // open.
        const uint32_t code = ChangeAccountPassword(mUser, S(""), password);
        if (code != 0) throw MakeSystemError(code, BaseString(), true);
      } else {
        TryLogonUser(mUser, mDomain, password);
      }
    } catch (const Error& e) {
      WipeText(password);
      ShowError(e, mhWnd);
      return;
    }
    // Replaced only after success; until then the member still holds the text the dialog was
    // opened with.
    WipeText(mPassword);
    mPassword = password;
    WipeText(password);
    EndDialog(kIdOk);
  }

  BaseString mUser;
  BaseString mDomain;
  BaseString mPassword;
};

// Dialog 29120: what the default passport's token says about itself.
class TokenInfoDialog : public ModalDialog {
 public:
  explicit TokenInfoDialog(const BaseString& text) : ModalDialog(kDialogInfo, true), mText(text) {}

 protected:
  bool ProcessMessage(uint32_t message, plat::WPARAM wParam, plat::LPARAM, plat::LRESULT& result) override {
    if (message == plat::WM_INITDIALOG) {
      plat::SetDlgItemText(mhWnd, kInfoText, mText.c_str());
      AddBanner();
      result = 1;
      return true;
    }
    if (message == plat::WM_ERASEBKGND) return EraseBackground(wParam, result);
    // OK and Cancel both close with kIdOk: there is nothing to decide, and ShowTokenInfo ignores
    // the result.
    if (message == plat::WM_COMMAND && plat::HiWord(wParam) == 0 &&
        (plat::LoWord(wParam) == kIdOk || plat::LoWord(wParam) == kIdCancel)) {
      EndDialog(kIdOk);
      result = 0;
      return true;
    }
    return false;
  }

 private:
  BaseString mText;
};

class EnrollPassportProcess;

// A bold title, sized to its text.
class BoldTitle {
 public:
  ~BoldTitle() {
    if (mhFont) plat::DeleteObject(mhFont);
  }
  // Copies the dialog's own font, raises the weight and gives the result to the title control, so
  // the typeface and size still match the page. If the control, the font or its description cannot
  // be had, the title stays as it is.
  void Apply(plat::HWND dialog, int id) {
    const plat::HWND h = plat::GetDlgItem(dialog, id);
    plat::LOGFONT lf{};
    const auto font = static_cast<plat::HGDIOBJ>(plat::SendMessage(dialog, plat::WM_GETFONT, 0, 0));
    if (!h || !font || plat::GetObject(font, sizeof lf, &lf) == 0) return;
    lf.lfWeight = kBoldWeight;
    mhFont = plat::CreateFontIndirect(&lf);
    plat::SendMessage(h, plat::WM_SETFONT, static_cast<plat::WPARAM>(mhFont), 0);
  }

 private:
  // Windows does not copy a font passed with WM_SETFONT, so it has to exist as long as the control
  // uses it. It is therefore deleted with this object and not at the end of Apply.
  plat::HFONT mhFont = 0;
};

// ---- the fill page ----

// Writes the record and the keys while the page keeps painting.
class PassportFillThread : public Runnable {
 public:
  // Has to run before CreateThread, because Run reads these members without a lock.
  void Setup(const FacePtr<Passport>& passport, plat::HWND page, bool editing,
             const MemoryProperties& properties) {
    mPassport = passport;
    mhPage = page;
    mEditing = editing;
    mProperties = properties;
  }
  // A zero timeout only polls. The event is manual-reset, so neither this test nor the page's wait
  // uses up the signal, and later calls still see it.
  bool Done() { return mDone.Wait(0); }
  plat::Event& DoneEvent() { return mDone.GetObject(); }
  bool Failed() const { return mFailed; }

 protected:
  void Run() override {
    TRACE_SCOPE(3, "PassportFillThread::Run");
    try {
      // Setting the text of a window that belongs to another thread is a sent message: it returns
      // only when that thread handles it. This is why OnAutoAdvance must keep pumping messages
      // while the record is written.
      FillPassport(*mPassport, mProperties, mEditing, ComputerName(),
                   [this](const BaseString& text) { plat::SetDlgItemText(mhPage, kText, text.c_str()); });
    } catch (const Error& e) {
      TraceLayers(e);
      mFailed = true;
      // A passport just created would otherwise stay behind half filled, so it is deleted after a
      // logon. An edited passport is left in place. An error of this cleanup is only traced; the
      // user is shown the first one.
      if (!mEditing) {
        try {
          mPassport->Logon(nullptr, true);
          mPassport->Delete();
          mPassport->Update();
        } catch (const Error& again) {
          TRACE(1, "Cannot delete passport");
          TraceLayers(again);
        }
      }
      ShowError(e, mhPage);
    }
    // The reference is dropped before the event is set, so this thread no longer holds the
    // passport when the page sees the signal. The posted message also wakes the page's message
    // loop.
    mPassport.Release();
    mDone.Set();
    plat::PostMessage(mhPage, plat::WM_USER, 0, 0);
  }

 private:
  FacePtr<Passport> mPassport;
  plat::HWND mhPage = 0;
  bool mEditing = false;
  MemoryProperties mProperties;
  Event mDone{plat::EventReset::kManual};
  // Written before mDone is set and read by the page after its wait, so a plain bool is enough.
  bool mFailed = false;
};

class PassportFillPage : public WizardPageImpl {
 public:
  PassportFillPage() : WizardPageImpl(kDialogFill, OwnModule()) {}

  // Called by the identity page's OnNext. Until then mPassport is empty, and both OnEnter and
  // OnAutoAdvance return early.
  void SetPassport(const FacePtr<Passport>& passport, bool editing) {
    mPassport = passport;
    mEditing = editing;
  }
  uint32_t GetDialogId() override { return kDialogFill; }

  void OnEnter(int, bool& autoAdvance) override {
    TRACE(3, "OnEnter");
    // Nothing is asked on this page, so it moves on by itself and OnAutoAdvance does the long
    // part.
    autoAdvance = true;
    if (!mPassport) return;
    MemoryProperties properties = GetProcess()->GetProperties();
    const PassportCaption caption(GetDialog()->GetWindow(), mEditing ? "Editing user" : "Enrolling new user");
    // The enrolment runs here on the page's own thread, with the properties the identity page
    // stored. Only the work of FillPassport is left to the worker thread.
    try {
      if (mEditing) {
        mPassport->UnblockAndEnroll(&properties, false);
        plat::SetDlgItemText(mhWnd, kText, "Saving passport");
      } else {
        mPassport->Enroll(&properties);
        mPassport->Update();
        plat::SetDlgItemText(mhWnd, kText, "Creating user objects");
      }
    } catch (const Error&) {
      // CreateNew has already made the passport, so a failed or cancelled enrolment removes it
      // again. The original error is rethrown in any case; a failure of the removal is only
      // traced.
      if (!mEditing) {
        try {
          mPassport->Delete();
          mPassport->Update();
        } catch (const Error& again) {
          TRACE(1, "Cannot delete passport");
          TraceLayers(again);
        }
      }
      throw;
    }
  }

  int OnAutoAdvance(int, bool& handled) override {
    TRACE(3, "Run");
    handled = false;
    if (!mPassport) return kWizardForward;
    auto thread = ModuleObject<PassportFillThread>::CreateObject();
    thread->Setup(mPassport, mhWnd, mEditing, GetProcess()->GetProperties());
    thread->CreateThread(true, false);
    plat::Msg msg{};
    // Each round empties the message queue, then sleeps until the thread is done or new input
    // arrives. Emptying comes first because the wait wakes only for input that has arrived since
    // the queue was last looked at.
    while (!thread->Done()) {
      while (plat::PeekMessage(&msg, 0, 0, 0, plat::PM_REMOVE)) {
        if (msg.message == plat::WM_QUIT) {
          // Not ours: the thread's owner asked to quit; hand it on.
          plat::PostQuitMessage(static_cast<int>(msg.wParam));
          break;
        }
        plat::TranslateMessage(&msg);
        plat::DispatchMessage(&msg);
      }
      // Handling the messages may have lasted until the end of the work; then there is nothing
      // left to wait for.
      if (thread->Done()) break;
      plat::Waitable* objects[1] = {&thread->DoneEvent()};
      plat::MsgWaitForMultipleObjectsEx(objects, 1, plat::INFINITE, plat::QS_ALLINPUT, 0);
    }
    // The event is set before Run returns, and the thread still posts a message to this page
    // afterwards, so its real end is awaited before going on.
    thread->Wait();
    // A new passport that failed was deleted and the error shown: the
    // wizard ends cancelled, so that no caller counts it as enrolled.
    if (thread->Failed() && !mEditing) {
      handled = true;
      plat::PostMessage(mhWnd, kWizardPageCancelMessage, 0, 0);
    }
    // A further forward step from this page makes the process's Continue return false, as no page
    // follows.
    return kWizardForward;
  }

  bool OnNext() override {
    TRACE(3, "OnNext");
    return true;
  }

 protected:
  bool OnPageMessage(uint32_t message, plat::WPARAM, plat::LPARAM, plat::LRESULT& result) override {
    if (message == plat::WM_INITDIALOG) {
      mTitle.Apply(mhWnd, kTitle);
      result = 1;
      return true;
    }
    return false;
  }

 private:
  FacePtr<Passport> mPassport;
  bool mEditing = false;
  BoldTitle mTitle;
};

// ---- the process ----

class EnrollPassportPage;

// Owns both pages and the passport reference that GetPassport hands out. mCurrent names the page
// on show, 0 for identity and 1 for fill. The identity page keeps plain pointers to the process
// and to the fill page, so the process must outlive their use.
class EnrollPassportProcess : public WizardProcessImpl, public EnrollProcessAccess {
 public:
  using Faces = FaceList<WizardProcessFrame, WizardStep, EnrollProcessAccess>;

  void Init() override;
  // No page is shown yet: mEntering makes the next Continue choose the identity page, whatever
  // direction it is given.
  void OnEnter(int) override {
    mCurrent = 0;
    mEntering = true;
  }
  bool Continue(int direction) override;
  bool IsOnBegining() override { return mCurrent == 0; }
  bool IsOnEnd() override { return mCurrent == 1; }

  // Has to be called before Init, which copies the value into the identity page; a later change
  // would not reach that page.
  void SetEditExisting(bool edit) override { mEditExisting = edit; }
  // Empty until the identity page's OnNext succeeds, which calls SetPassport at its end.
  FacePtr<Passport> GetPassport() override { return mPassport; }
  void SetPassport(const FacePtr<Passport>& passport) { mPassport = passport; }
  bool EditExisting() const { return mEditExisting; }

 private:
  FacePtr<Passport> mPassport;
  bool mEditExisting = false;
  FacePtr<ModuleObject<EnrollPassportPage>> mIdentity;
  FacePtr<ModuleObject<PassportFillPage>> mFill;
  bool mEntering = false;
  int mCurrent = 0;
};

// ---- the identity page ----

class EnrollPassportPage : public WizardPageImpl {
 public:
  EnrollPassportPage() : WizardPageImpl(kDialogIdentity, OwnModule()) {}
  void Setup(PassportFillPage* fill, EnrollPassportProcess* process, bool editExisting) {
    mFill = fill;
    mProcess = process;
    mEditExisting = editExisting;
  }
  uint32_t GetDialogId() override { return kDialogIdentity; }

  void OnEnter(int, bool& autoAdvance) override {
    TRACE(3, "EnrollPassportPage::OnEnter");
    // The user may still edit the fields, so the page waits for Next; being the first page, it
    // offers no way back.
    autoAdvance = false;
    GetDialog()->ShowNext(true);
    GetDialog()->ShowBack(false);
  }
  bool OnNext() override;

 protected:
  bool OnPageMessage(uint32_t message, plat::WPARAM wParam, plat::LPARAM, plat::LRESULT& result) override {
    switch (message) {
      case plat::WM_INITDIALOG:
        result = OnInitDialog() ? 1 : 0;
        return true;
      case plat::WM_DESTROY:
        // The page object outlives its window: let go of the control while
        // both still exist.
        if (mIndicator.IsAttached()) mIndicator.Detach();
        return false;
      case plat::WM_COMMAND: {
        const int id = plat::LoWord(wParam);
        const int code = plat::HiWord(wParam);
        if (id == kSave && code == plat::BN_CLICKED) {
          OnChange();
        } else if (id == kDomainList && (code == plat::CBN_DROPDOWN || code == plat::CBN_SELCHANGE)) {
          ListDomains();
        } else if (id == kTokenInfo && code == plat::BN_CLICKED) {
          ShowTokenInfo();
        } else {
          return false;
        }
        result = 0;
        return true;
      }
      default:
        return false;
    }
  }

 private:
  plat::HWND Item(int id) const { return plat::GetDlgItem(mhWnd, id); }
  void Hide(int id) {
    plat::ShowWindow(Item(id), plat::SW_HIDE);
    plat::EnableWindow(Item(id), false);
  }
  plat::HWND Frame() const { return GetDialog()->GetWindow(); }
  MemoryProperties Properties() const { return mProcess->GetProperties(); }

  bool OnInitDialog();
  void AttachIndicator();
  bool OpenUsersPassport();
  void ShowRecord();
  void NewUser();
  void OfferPassword(const BaseString& user);
  void PutDomain(const BaseString& domain);
  BaseString DomainText() const;
  bool CreateNew(const BaseString& user, BaseString domain);
  bool CheckCredentials(const BaseString& user, const BaseString& domain);

  // The check box is the source of this state: OnInitDialog sets the box and then calls this
  // method, so the member and the password edit follow it just as they do on a click.
  void OnChange() {
    TRACE(3, "EnrollPassportPage::OnChange");
    mSavePassword = plat::IsDlgButtonChecked(mhWnd, kSave) == plat::BST_CHECKED ? 1 : 0;
    plat::EnableWindow(Item(kPassword), mSavePassword != 0);
  }

  void ListDomains() {
    // The enumeration runs on the first drop-down or selection change, not while the page opens.
    // It may take a while, hence the wait cursor, and the flag keeps later drop-downs from
    // repeating it.
    if (mDomainsListed) return;
    const plat::HCURSOR old = plat::SetCursor(plat::LoadCursor(nullptr, plat::IDC_WAIT));
    for (const BaseString& d : EnumerateDomains()) AddDomain(d, false);
    plat::SetCursor(old);
    mDomainsListed = true;
  }
  void AddDomain(const BaseString& domain, bool select) {
    const plat::HWND list = Item(kDomainList);
    auto text = reinterpret_cast<plat::LPARAM>(domain.c_str());
    // A start index of -1 searches from the top of the list. A negative answer is CB_ERR, not
    // found, and the text is then added. Either way the variable ends up as the index CB_SETCURSEL
    // needs.
    plat::LRESULT at = plat::SendMessage(list, plat::CB_FINDSTRING, static_cast<plat::WPARAM>(-1), text);
    if (at < 0) at = plat::SendMessage(list, plat::CB_ADDSTRING, 0, text);
    if (select) plat::SendMessage(list, plat::CB_SETCURSEL, static_cast<plat::WPARAM>(at), 0);
  }

  void ShowTokenInfo();

  PassportFillPage* mFill = nullptr;
  EnrollPassportProcess* mProcess = nullptr;
  bool mEditExisting = false;
  bool mAdministrator = false;
  bool mRemote = false;
  // Opened by OpenUsersPassport or created by CreateNew. If the dialog is built again while this
  // is set, OnInitDialog does not open the user's passport a second time.
  FacePtr<Passport> mPassport;
  // Either 1 or 0, since it also goes into the PassPresent property as a number.
  int mSavePassword = 1;
  // Makes OnInitDialog call NewUser and OnNext store user and domain. It is also true when an
  // edited passport turns out to have no record.
  bool mNewUser = true;
  bool mDomainsListed = false;
  BoldTitle mTitle;
  dlg::KbdIndicator mIndicator;
};

// The fill page is created first because Setup hands it to the identity page. One step name covers
// both pages, which is why Continue sets step 0 for either.
void EnrollPassportProcess::Init() {
  TRACE(3, "EnrollPassportProcess::Init");
  mFill = ModuleObject<PassportFillPage>::CreateObject();
  mIdentity = ModuleObject<EnrollPassportPage>::CreateObject();
  mIdentity->Setup(mFill.Get(), this, mEditExisting);
  SetSteps({S("User Enrollment")}, 0);
}

// Entering leads to the identity page, forward from there to the fill page, and forward again to
// false. Back from the fill page returns to the identity page; back from that gives false. False
// means there is no page left in that direction.
bool EnrollPassportProcess::Continue(int direction) {
  WizardPage* page = nullptr;
  if (mEntering) {
    mEntering = false;
    mCurrent = 0;
    page = mIdentity.Get();
  } else if (direction == kWizardForward) {
    if (mCurrent == 1) return false;
    mCurrent = 1;
    page = mFill.Get();
  } else {
    if (mCurrent == 0) return false;
    mCurrent = 0;
    page = mIdentity.Get();
  }
  DoPage(page, kWizardForward);
  SetCurrentStep(0);
  return true;
}

// The indicator takes the skin's colours; without the skin module it keeps
// the system's, which is no reason to refuse the enrolment.
void EnrollPassportPage::AttachIndicator() {
  try {
    mIndicator.SetResources(dlg::GetResourceModule(), kIndicatorBg, kIndicatorText, kIndicatorTextBg,
                            kIndicatorBorder);
  } catch (const Error& e) {
    TRACE(1, "keyboard indicator without skin: %s", e.GetText(0).c_str());
  }
  mIndicator.Create(Item(kKbdIndicator));
}

bool EnrollPassportPage::OnInitDialog() {
  TRACE(3, "EnrollPassportPage::OnInitDialog");
  mTitle.Apply(mhWnd, kTitle);
  plat::SetDlgItemText(mhWnd, kText, "Enter your Windows User password below:");
  AttachIndicator();
  const MemoryProperties properties = Properties();
  mAdministrator = properties.GetNumber(S("Administrator"), 0) == 1;
  // Accounts are named the NT way here: a domain list, never the edit.
  Hide(kDomainEdit);
  // With the list hidden, DomainText returns an empty string, which the account checks and
  // CreateNew take as this computer.
  if (IsWorkgroupComputer()) {
    Hide(kDomainList);
    Hide(kDomainLabel);
  }
  FacePtr<PassportManager> manager = CreateManager();
  const MemoryProperties info = manager->GetPassportTypeInfo(S(""));
  if (info.GetNumber(S("REMOVABLE"), 0) != 1) Hide(kTokenInfo);
  // Needed before OpenUsersPassport, which builds the passport's name according to mRemote.
  mRemote = IsRemoteType(info);

  if (mEditExisting) {
    mNewUser = false;
    if (!mPassport && !OpenUsersPassport()) return true;
    // Owner check.
    if (!(IsSecureMode() && mAdministrator)) {
      // Reached in three of the four combinations: only an administrator in secure mode may edit
      // somebody else's passport. Otherwise the passport's FNAME has to match the logged-on
      // account.
      BaseString domain;
      const BaseString account = GetCurrentAccount(domain);
      const BaseString owner = mPassport->GetInfo().GetString(S("FNAME"), S(""));
      TRACE(3, "Passport owner %s, Current user %s\\%s", owner.c_str(), domain.c_str(), account.c_str());
      if (!IsOwnPassport(owner, account, domain, mRemote))
        throw Error(kNotOwner, S("Only logged on user can edit his passport."));
    }
    const std::vector<FacePtr<BaseFace>> records = FindRecords(*mPassport, RecordTemplate(true, false));
    if (records.empty()) {
      MessageBoxOf(Frame(), S(kNotFormatted), S(kCaption), kMbIconExclamation);
      // The passport opened but holds no record to show, so the page is filled as for a new user.
      // mEditExisting stays true, so OnNext keeps this passport and does not create one.
      mNewUser = true;
    } else {
      const MemoryProperties record = ReadRecord(records[0]);
      BaseString domain = record.GetString(S(kRecordDomain), S(""));
      // An empty domain in the record stands for this computer. A domain controller has no
      // separate local accounts, so the primary domain is shown there.
      if (domain.IsEmpty()) {
        domain = ComputerName();
        bool controller = false;
        if (IsDomainController(controller) && controller) domain = GetPrimaryDomainName();
      }
      plat::SetDlgItemText(mhWnd, kUser, record.GetString(S(kRecordUser), S("")).c_str());
      plat::EnableWindow(Item(kUser), false);
      AddDomain(domain, true);
      plat::EnableWindow(Item(kDomainList), false);
      // A stored password is not put into the box. kNoChange takes its place, and CheckCredentials
      // skips the logon test as long as that text is untouched.
      if (record.GetNumber(S(kRecordValid), 0) != 0) {
        mSavePassword = 1;
        plat::SetDlgItemText(mhWnd, kPassword, kNoChange);
        plat::SetFocus(Item(kPassword));
      } else {
        mSavePassword = 0;
      }
      if (!IsSecureMode()) {
        Hide(kSave);
        mSavePassword = 1;
      }
    }
  }
  if (mNewUser) NewUser();
  plat::CheckDlgButton(mhWnd, kSave, mSavePassword ? plat::BST_CHECKED : plat::BST_UNCHECKED);
  OnChange();
  return true;
}

// False when the page was ended instead (a refused unblock or verification).
bool EnrollPassportPage::OpenUsersPassport() {
  PassportCaption caption(Frame(), "Opening user's passport");
  const MemoryProperties properties = Properties();
  const BaseString user = properties.GetString(S("User"), S(""));
  const BaseString domain = properties.GetString(S("Domain"), S(""));
  FacePtr<PassportManager> manager = CreateManager();
  BaseString ident;
  BaseString asked;
  if (!user.IsEmpty()) {
    // Starts from the default passport's identification string and replaces only the fields that
    // name the user. For user anna in domain LAB a local type gets PASSPORT "User LAB anna", or
    // "User anna" without a domain; a remote type gets PASSPORT "anna" and DATABASE "LAB".
    // CreateNew must build its names the same way, or an edit would not find what an enrolment
    // made.
    ParamMap map;
    map.Parse(manager->GetDefaultPassport().ident);
    if (mRemote) {
      map.Set("PASSPORT", user);
      map.Set("DATABASE", domain);
    } else {
      map.Set("PASSPORT", domain.IsEmpty() ? FormatMessageString("User %1", user.c_str())
                                           : FormatMessageString("User %1 %2", domain.c_str(), user.c_str()));
    }
    asked = map.Get("PASSPORT");
    ident = map.Format();
  }
  // The string goes in as a variable and is read back below: if a user was asked for, the name it
  // holds after the call must still be that user's.
  mPassport = manager->OpenPassport(nullptr, ident, 0);
  if (!user.IsEmpty()) {
    ParamMap opened;
    opened.Parse(ident);
    if (!SameText(opened.Get("PASSPORT"), asked)) {
      // Released before the throw, so the page does not keep the wrong passport and skip the
      // opening next time.
      mPassport.Release();
      throw Error(ERROR_PASSPORT_NOT_POSSIBLE, S("Access denied."));
    }
  }
  const MemoryProperties info = mPassport->GetInfo();
  if (info.GetNumber(S("STATE"), 0) == kPassportBlocked) {
    caption.Hide();
    if (MessageBoxOf(Frame(), S("Passport is blocked. Do you want to unblock this passport?"), S("Gatemark"),
                     kMbYesNo) != kIdYes)
      throw Error(ERROR_CANCELLED, S(""));
    // This is only the logon that the options ask for; the unblocking itself is left to
    // UnblockAndEnroll on the fill page.
    LogonForOptions(*mPassport, info.GetNumber(S("UNBLOCK_OPTIONS")));
  } else if (info.GetString(S("ACTIVE_VERIFICATION"), S("0")).Compare(S("0")) == 0) {
    mPassport->Logon(nullptr, false);
    caption.Hide();
    throw Error(ERROR_CANCELLED, S(""));
  } else {
    mPassport->Logon(nullptr, false);
  }
  return true;
}

void EnrollPassportPage::PutDomain(const BaseString& domain) { AddDomain(domain, true); }

BaseString EnrollPassportPage::DomainText() const {
  const plat::HWND list = Item(kDomainList);
  if (!plat::IsWindowVisible(list)) return S("");
  return dlg::TakeWindowText(list);
}

void EnrollPassportPage::NewUser() {
  const MemoryProperties properties = Properties();
  // Logon = 1 leaves the account to the user: the current one is not filled in, an empty name is
  // no error, and name and domain stay editable.
  const bool logon = properties.GetNumber(S("Logon"), 0) == 1;
  BaseString user = properties.GetString(S("User"), S(""));
  BaseString domain = properties.GetString(S("Domain"), S(""));
  // The call returns the name and sets domain as well, replacing what the properties held.
  if (user.IsEmpty() && !logon) user = GetCurrentAccount(domain);
  if (user.IsEmpty() && !mAdministrator && !logon) throw Error(kNoIdentity, S("Cannot ge user identity."));
  // Decided before an empty domain is filled in below. On a domain controller the text shown
  // becomes the primary domain, while local stays true and the password offer is still made.
  bool local = SameText(domain, ComputerName());
  if (domain.IsEmpty()) {
    local = true;
    domain = ComputerName();
    bool controller = false;
    if (IsDomainController(controller) && controller) domain = GetPrimaryDomainName();
    TRACE(3, "Domain was empty and now is %s", domain.c_str());
  }
  if (local && !user.IsEmpty()) OfferPassword(user);
  plat::SetDlgItemText(mhWnd, kUser, user.c_str());
  plat::SendMessage(Item(kUser), plat::EM_SETSEL, 0, static_cast<plat::LPARAM>(-1));
  PutDomain(domain);
  mSavePassword = 1;
  // Secure mode with a local type leaves the name and the save box to the user. In the other cases
  // the name and domain open only under Logon, and the hidden box makes OnNext store the password.
  if (IsSecureMode() && !mRemote) {
    plat::SetFocus(Item(kUser));
  } else {
    plat::EnableWindow(Item(kUser), logon);
    plat::EnableWindow(Item(kDomainList), logon);
    Hide(kSave);
  }
}

// An account without a password lets anybody past the fingerprint reader:
// offer to set one.
void EnrollPassportPage::OfferPassword(const BaseString& user) {
  try {
    // The test is a logon with an empty password: if it succeeds the account has none and the
    // offer follows, if it throws the method ends quietly.
    TryLogonUser(user, S(""), S(""));
  } catch (const Error&) {
    return;  // it has a password
  }
  const BaseString question = FormatMessageString(
      "The current user account, %1, does not have a Windows password.  To increase security and prevent an "
      "unauthorized user from bypassing the fingerprint reader, a Windows password is recommended.\r\n\r\nDo "
      "you want to create a Windows password now?",
      user.c_str());
  if (MessageBoxOf(Frame(), question, S(kCaption),
                   kMbYesNo | kMbIconQuestion | kMbSetForeground | kMbTopmost) != kIdYes)
    return;
  NewPasswordDialog dialog(user, kMaxPassword);
  if (dialog.DoModal(Frame(), 0) != kIdOk) return;
  const uint32_t code = ChangeAccountPassword(user, S(""), dialog.Password());
  // A failed change is shown but does not stop the page; the enrolment can go on with the account
  // as it was.
  if (code != 0) ShowError(MakeSystemError(code, BaseString(), true), Frame());
}

// False: stay on the page.
bool EnrollPassportPage::CheckCredentials(const BaseString& user, const BaseString& domain) {
  BaseString password = TextOf(mhWnd, kPassword);
  if (mEditExisting && password.Compare(S(kNoChange)) == 0) return true;
  try {
    TryLogonUser(user, domain, password);
    WipeText(password);
    return true;
  } catch (Error& e) {
    TraceLayers(e);
    // The added layer tells the user what is expected, while the layers below it keep the reason
    // the logon gave.
    e.AddLayer(ERROR_SAME_CODE, S("Valid password must be entered to enroll the user."));
    ShowError(e, Frame());
  }
  // An administrator gets a second way, the dialog that tests the password again or sets it for
  // the account. Anyone else stays on the page to type another one.
  if (!mAdministrator) {
    WipeText(password);
    return false;
  }
  ConfirmPasswordDialog dialog(user, domain, password);
  WipeText(password);
  if (dialog.DoModal(Frame(), 0) != kIdOk) return false;
  // What is stored is what was confirmed, not the text that failed.
  plat::SetDlgItemText(mhWnd, kPassword, dialog.Password().c_str());
  return true;
}

bool EnrollPassportPage::OnNext() {
  TRACE(3, "EnrollPassportPage::OnNext");
  mSavePassword = plat::IsDlgButtonChecked(mhWnd, kSave) == plat::BST_CHECKED ? 1 : 0;
  // The box is hidden outside secure mode: the password is always stored.
  if (!plat::IsWindowVisible(Item(kSave))) mSavePassword = 1;
  const BaseString user = TextOf(mhWnd, kUser);
  BaseString domain = DomainText();
  // The checks that can still end in a refusal come first and CreateNew last, because it may
  // destroy the data on a token. Returning false before it leaves the token and the process's
  // properties as they were.
  if (mSavePassword && !CheckCredentials(user, domain)) return false;

  if (!mEditExisting) {
    if (!UserExists(domain, user)) {
      const BaseString question =
          domain.IsEmpty() || SameText(domain, ComputerName())
              ? FormatMessageString(
                    "User %1 does not exist on this computer.\r\n\r\nDo you want to continue "
                    "and create a passport for the non-existing user?",
                    user.c_str())
              : FormatMessageString(
                    "User %1 does not exist on %2 or the domain cannot be contacted.\r\n\r\nDo "
                    "you want to continue and create a passport for the non-existing user?",
                    user.c_str(), domain.c_str());
      if (MessageBoxOf(Frame(), question, S(kCaption), kMbYesNo | kMbIconQuestion) != kIdYes) return false;
    }
    if (!CreateNew(user, domain)) return false;
  }

  // Works on a local set; the process gets the values only through SetProperties below, and the
  // fill page reads them from there on entry.
  MemoryProperties properties = Properties();
  if (mNewUser || !mEditExisting) {
    properties.SetString(S("User"), user);
    // The computer's own name is stored as an empty domain, the form that NewUser and
    // OpenUsersPassport take as local.
    properties.SetString(S("Domain"), SameText(domain, ComputerName()) ? S("") : domain);
  }
  properties.SetNumber(S("PassPresent"), static_cast<uint32_t>(mSavePassword));
  if (mSavePassword) {
    BaseString password = TextOf(mhWnd, kPassword);
    // When an edit leaves the password untouched, this is the kNoChange text itself and is passed
    // on as such.
    properties.SetString(S("Password"), password);
    WipeText(password);
  } else {
    // Drops a password that an earlier pass over this page may have stored, so none travels along
    // with PassPresent = 0.
    properties.Delete(S("Password"));
  }
  mProcess->SetProperties(properties);
  mFill->SetPassport(mPassport, mEditExisting);
  mProcess->SetPassport(mPassport);
  return true;
}

// False: stay on the page (the reason was shown or answered).
bool EnrollPassportPage::CreateNew(const BaseString& user, BaseString domain) {
  FacePtr<PassportManager> manager;
  try {
    manager = CreateManager();
    mRemote = IsRemoteType(manager->GetPassportTypeInfo(S("")));
  } catch (const Error& e) {
    ShowError(e, Frame());
    return false;
  }
  ParamMap map;
  if (mRemote) {
    // Set before the computer's own name is reduced to an empty domain below, so DATABASE keeps
    // the name as chosen on the page.
    map.Set("PASSPORT", user);
    map.Set("DATABASE", domain);
  }
  // Changes this method's own copy; OnNext still holds the chosen domain. For a local type, anna
  // in LAB gets the id "User LAB anna" and a friendly name of domain, backslash and user; an
  // account of this computer gets "User anna" and plain "anna".
  if (SameText(domain, ComputerName())) domain = S("");
  BaseString id;
  BaseString friendly;
  if (mRemote) {
    id = user;
    friendly = FormatMessageString("%1\\%2", domain.c_str(), user.c_str());
  } else if (domain.IsEmpty()) {
    id = FormatMessageString("User %1", user.c_str());
    friendly = user;
  } else {
    id = FormatMessageString("User %1 %2", domain.c_str(), user.c_str());
    friendly = FormatMessageString("%1\\%2", domain.c_str(), user.c_str());
  }
  // A local type that keeps a passport per user finds the one it replaces
  // by this name; a token that holds one passport does not read it.
  if (!mRemote) map.Set("PASSPORT", id);
  const BaseString ident = map.Format();
  try {
    try {
      mPassport = manager->CreatePassport(nullptr, ident);
    } catch (const Error& e) {
      // One refusal can be answered by the user: a local type reporting that a passport is already
      // there. Remote types and other codes go to the outer catch, which shows the error and stays
      // on the page.
      if (mRemote || e.GetCode() != ERROR_PASSPORT_PRESENT) throw;
      const char question[] =
          "Token already contains passport data. All the data will be destroyed. The current token holder "
          "will no "
          "longer be able to use the token to logon or to access his private and encrypted data.\r\n\r\nAre "
          "you "
          "sure you want to destroy the current token data?";
      if (MessageBoxOf(Frame(), S(question), S(kCaption), kMbYesNo) != kIdYes) return false;
      // OpenPassport takes a string it can change, so it gets a copy and ident stays as built for
      // the second CreatePassport.
      BaseString existing = ident;
      FacePtr<Passport> old = manager->OpenPassport(nullptr, existing, 0);
      // The old passport has to be gone before creation is tried again. If a step here throws, the
      // outer catch shows the error and the second attempt is not made.
      LogonForOptions(*old, old->GetInfo().GetNumber(S("DELETE_OPTIONS"), 0));
      old->Delete();
      old->Update();
      mPassport = manager->CreatePassport(nullptr, ident);
    }
  } catch (const Error& e) {
    ShowError(e, Frame());
    return false;
  }
  TRACE(3, "Passport init (fName = %s, id = %s)", friendly.c_str(), id.c_str());
  try {
    mPassport->Init(0, 0, friendly, 0, 1, id);
  } catch (const Error& e) {
    TRACE(1, "Cannot init ");
    TraceLayers(e);
    ShowError(e, Frame());
    // A passport that could not be given its names is not kept, so neither the fill page nor the
    // process receives it.
    mPassport.Release();
    return false;
  }
  return true;
}

void EnrollPassportPage::ShowTokenInfo() {
  try {
    FacePtr<PassportManager> manager = CreateManager();
    // Left empty to ask for the default passport, as OpenUsersPassport does when no user is given.
    // The passport opened here is local to this method, so mPassport is not touched.
    BaseString ident;
    FacePtr<Passport> passport = manager->OpenPassport(nullptr, ident, 0);
    const MemoryProperties info = passport->GetInfo();
    std::string text;
    // An absent STATE becomes 0xFFFFFFFF, which matches no case and leaves the line out, instead
    // of passing for 0, an empty token.
    switch (info.GetNumber(S("STATE"), 0xFFFFFFFF)) {
      case 0:
        text += "Token state: Empty token\r\n";
        break;
      case 1:
        text += "Token state: Initied\r\n";
        break;
      case 2: {
        text += "Token state: Enrolled\r\n";
        const BaseString name = info.GetString(S("FNAME"), S(""));
        if (!name.IsEmpty()) text += std::string("Friendly name: ") + name.c_str() + "\r\n";
        break;
      }
      case 3:
        text += "Token state: Blocked\r\n";
        break;
      default:
        break;
    }
    // The type is asked first so that a token without this value shows no line at all, rather than
    // 0 bytes.
    if (info.GetType(S("FREE_MEMORY")) != Properties::TYPE_NONE)
      text += "Free memory on token: " + std::to_string(info.GetNumber(S("FREE_MEMORY"), 0)) + " bytes\r\n";
    const BaseString version = info.GetString(S("DEVICE_VERSION"), S(""));
    if (!version.IsEmpty()) text += std::string("Device version: ") + version.c_str();
    TokenInfoDialog dialog(BaseString(text.c_str()));
    dialog.DoModal(Frame(), 0);
  } catch (const Error& e) {
    ShowError(e, mhWnd);
  }
}

}  // namespace

// The classes above sit in an unnamed namespace, so other code cannot name them; this entry makes
// the process available under its CID string.
ClassTableEntry EnrollWizardClassEntry() {
  return MakeClassTableEntry<EnrollPassportProcess>("CID_EnrollPassportProcess");
}

}  // namespace passwiz
