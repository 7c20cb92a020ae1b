/*
 * Runs two wizards, one that switches the security mode and one that changes the administrator
 * password. Each process object creates its pages in Init and hands them out from Continue, while
 * the pages reach the stored settings through SecuritySettings. They share the process's property
 * bag: the mode page sets ChangePass there when a switch to secure mode needs a password. The
 * switch process then puts the password page second, and that page leaves out the current
 * password. The password is stored when its page accepts Next, the mode when the switch process
 * steps forward.
 */
#include "SecurityWizards.h"

#include <cstring>
#include <filesystem>
#include <string>

#include "ClassManager.h"
#include "CountedObject.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "Module.h"
#include "SecuritySettings.h"
#include "Trace.h"
#include "dlgkit/DlgFaces.h"
#include "plat/gfx.h"
#include "plat/msgbox.h"
#include "plat/ui.h"
#include "plat/uidlg.h"
#include "wizframe/PageHeading.h"
#include "wizframe/WizardImpl.h"

TRACE_MODULE("Security");

namespace security {
namespace {

constexpr int kModePageId = 29002;
constexpr int kPasswordPageId = 29001;
constexpr int kIdcHeading = 29010;
// Equals kModePageId without a clash: this one is a control on the password page, the other a
// dialog.
constexpr int kIdcText = 29002;
constexpr int kIdcAdminNote = 29003;
constexpr int kIdcSecure = 1000;
constexpr int kIdcConvenient = 1001;
constexpr int kIdcCurrent = 1002;
constexpr int kIdcNew = 1003;
constexpr int kIdcConfirm = 1004;
constexpr int kIdcCurrentLabel = 1005;
// The edits are read into buffers of this many bytes, the last one the
// terminator.
constexpr size_t kPasswordBuffer = 260;
constexpr uint32_t kPlatformWin9x = 1;
constexpr uint32_t kPlatformNt = 2;

const char kCaption[] = "Security settings";
const char kFusBlocks[] =
    "It is not possible to switch to secure mode when Fast User Switching is turned on. Please turn off Fast "
    "User Switching in Logon Settings wizard.";
const char kNewOnlyText[] =
    "Administrator's password must be entered here. This password will be required to for some "
    "administration tasks which are allowed only to administrator.";
const char kLogonSettingsClass[] = "CID_WizLogonSettingsProcess";
const char kAdministrator[] = "Administrator";
const char kSystem[] = "System";
// 1 asks for the password page after the mode page; missing counts as 0.
const char kChangePass[] = "ChangePass";

BaseString S(const char* text) { return BaseString(text); }

// The class is looked up by name at each call, so the tests can register their own dialogs under
// the same name.
FacePtr<Gui::CommonDialogs> Dialogs() {
  return FacePtr<Gui::CommonDialogs>(S("CID_Gui::CommonDialogs"), S(""));
}

void Message(plat::HWND owner, const char* text) {
  Dialogs()->MessageBox(static_cast<uint32_t>(owner), S(text), S(kCaption), plat::MB_ICONWARNING, S(""), 0);
}

class SecurityModePage : public WizardPageImpl {
 public:
  using Faces = WizardPageImpl::Faces;
  SecurityModePage() : WizardPageImpl(kModePageId, Module::GetInstance()) {}
  uint32_t GetDialogId() override { return kModePageId; }

  void Initialize() override {
    mHeading.Apply(mhWnd, kIdcHeading);
    mMode = ReadMode();
    ShowMode();
    // A missing property reads as 1, so only an explicit 0 makes the page read-only.
    if (GetProcess()->GetProperties().GetNumber(S(kAdministrator), 1) == 0) {
      for (plat::HWND c = plat::GetWindow(mhWnd, plat::GW_CHILD); c;
           c = plat::GetWindow(c, plat::GW_HWNDNEXT))
        plat::EnableWindow(c, false);
      // The note is one of the children just disabled, so it must be enabled again after the loop.
      const plat::HWND note = plat::GetDlgItem(mhWnd, kIdcAdminNote);
      plat::ShowWindow(note, plat::SW_SHOW);
      plat::EnableWindow(note, true);
    }
  }

  bool OnNext() override {
    ReadRadios();
    return true;
  }

  // Finishing through the mode page: "OEM" takes the chosen mode.
  void Apply() {
    // ReadMode reports a missing value as convenient, so keeping convenient on a fresh computer
    // writes nothing.
    if (mMode == ReadMode()) return;
    // OnModeClicked leaves its fast user switching branch before it sets ChangePass, so secure
    // mode reached that way gets the flag here.
    if (mMode == kModeSecure &&
        GetProcess()->GetProperties().GetNumber(S(kSystem), kPlatformNt) == kPlatformWin9x) {
      MemoryProperties properties = GetProcess()->GetProperties();
      properties.SetNumber(S(kChangePass), 1);
      GetProcess()->SetProperties(properties);
      GetDialog()->UpdateButtons();
    }
    WriteMode(mMode);
  }

 protected:
  bool OnPageMessage(uint32_t message, plat::WPARAM wParam, plat::LPARAM, plat::LRESULT& result) override {
    if (message != plat::WM_COMMAND || plat::HiWord(wParam) != plat::BN_CLICKED) return false;
    const int id = plat::LoWord(wParam);
    if (id != kIdcSecure && id != kIdcConvenient) return false;
    OnModeClicked();
    result = 0;
    return true;
  }

 private:
  // Anything but a checked secure button counts as convenient, even when neither is checked.
  void ReadRadios() { mMode = plat::IsDlgButtonChecked(mhWnd, kIdcSecure) ? kModeSecure : kModeConvenient; }
  void ShowMode() {
    // The two ids bound a range in which one button is checked and the rest cleared, so they must
    // stay adjacent.
    plat::CheckRadioButton(mhWnd, kIdcSecure, kIdcConvenient,
                           mMode == kModeSecure ? kIdcSecure : kIdcConvenient);
  }

  void OnModeClicked() {
    ReadRadios();
    const uint32_t stored = ReadMode();
    MemoryProperties properties = GetProcess()->GetProperties();
    // Cleared first, so that going back to convenient drops the password page. With convenient (1)
    // stored, fast user switching off and System 1, a click on secure sets it to 1 again below;
    // with System 2 it stays 0.
    properties.SetNumber(S(kChangePass), 0);
    if (mMode != stored && mMode == kModeSecure) {
      if (IsFusOn()) {
        // Falls back before the offer, so every early return or exception in OfferLogonSettings
        // leaves convenient chosen. ShowMode afterwards moves the radio button to whatever the
        // offer settled on.
        mMode = kModeConvenient;
        OfferLogonSettings(properties);
        ShowMode();
        return;
      }
      if (properties.GetNumber(S(kSystem), kPlatformNt) == kPlatformWin9x)
        properties.SetNumber(S(kChangePass), 1);
    }
    GetProcess()->SetProperties(properties);
    GetDialog()->UpdateButtons();
  }

  // Secure mode is refused while fast user switching is on; an administrator
  // may turn it off in the logon-settings wizard from here.
  void OfferLogonSettings(const MemoryProperties& properties) {
    // Here a missing property reads as 0, unlike in Initialize: the offer needs an explicit 1.
    const bool offer = properties.GetNumber(S(kAdministrator), 0) == 1 &&
                       GetClassMgr()->IsClassRegistered(S(kLogonSettingsClass));
    if (!offer) {
      Message(mhWnd, kFusBlocks);
      return;
    }
    const std::list<BaseString> buttons{S("OK"), S("Logon Settings...")};
    const uint32_t icon = static_cast<uint32_t>(plat::LoadIcon(nullptr, plat::IDI_EXCLAMATION));
    // The answer is the index into buttons, so 1 is "Logon Settings..." and any other answer
    // leaves the mode convenient.
    if (Dialogs()->MessageBoxEx(static_cast<uint32_t>(mhWnd), S(kCaption), S(kFusBlocks), icon, buttons, 0,
                                S(""), 0) != 1)
      return;
    FacePtr<WizardProcess> logon(S(kLogonSettingsClass), S(""));
    MemoryProperties administrator;
    administrator.SetNumber(S(kAdministrator), 1);
    logon->SetProperties(administrator);
    try {
      logon->Run(static_cast<uint32_t>(mhWnd));
    } catch (const Error& e) {
      // Closing that wizard is the user's answer, not a failure of this one.
      if (e.GetCode() != ERROR_CANCELLED) throw;
      TRACE(2, "Logon settings cancelled");
    }
    // Asks the stored settings again instead of relying on how the wizard ended, so secure mode
    // stands only if fast user switching is really off, after a cancel too.
    if (!IsFusOn()) mMode = kModeSecure;
  }

  BoldHeading mHeading;
  uint32_t mMode = kModeConvenient;
};

// Asks for the current password, the new one and its confirmation, or for the last two alone when
// ChangePass is 1. Initialize fixes that choice in mNewOnly, and OnNext must follow it because the
// hidden edit has nothing to check.
class AdminPasswordPage : public WizardPageImpl {
 public:
  using Faces = WizardPageImpl::Faces;
  AdminPasswordPage() : WizardPageImpl(kPasswordPageId, Module::GetInstance()) {}
  uint32_t GetDialogId() override { return kPasswordPageId; }

  void Initialize() override {
    mHeading.Apply(mhWnd, kIdcHeading);
    mNewOnly = GetProcess()->GetProperties().GetNumber(S(kChangePass), 0) == 1;
    if (mNewOnly) {
      for (int id : {kIdcCurrent, kIdcCurrentLabel}) {
        plat::ShowWindow(plat::GetDlgItem(mhWnd, id), plat::SW_HIDE);
        plat::EnableWindow(plat::GetDlgItem(mhWnd, id), false);
      }
      plat::SetWindowText(plat::GetDlgItem(mhWnd, kIdcText), kNewOnlyText);
    }
    plat::SetFocus(plat::GetDlgItem(mhWnd, mNewOnly ? kIdcNew : kIdcCurrent));
  }

  bool OnNext() override {
    BaseString current;
    BaseString entered;
    BaseString confirmation;
    if ((!mNewOnly && !ReadPassword(kIdcCurrent, current)) || !ReadPassword(kIdcNew, entered) ||
        !ReadPassword(kIdcConfirm, confirmation))
      return false;
    try {
      // A match can already rewrite an earlier stored form, even if the comparison below then
      // refuses the new password. With no password stored this throws, and the handler below shows
      // the error.
      if (!mNewOnly && !CheckAdminPassword(current)) {
        Message(mhWnd, "Administrator password is not valid.");
        return false;
      }
      if (std::strcmp(entered.c_str(), confirmation.c_str()) != 0) {
        Message(mhWnd, "New password and password confirmation must be the same.");
        return false;
      }
      StoreAdminPassword(entered);
      return true;
    } catch (Error& e) {
      e.AddLayer(ERROR_SAME_CODE, S("Cannot set administrator password."));
      Dialogs()->ShowError(e, static_cast<uint32_t>(mhWnd), S(""), false, S(""), 0, S(""));
      return false;
    }
  }

 private:
  // The edit's text; an entry longer than the buffer is refused (beep and
  // focus) rather than cut, so the stored password is the one typed.
  bool ReadPassword(int id, BaseString& out) {
    const plat::HWND edit = plat::GetDlgItem(mhWnd, id);
    std::string text = plat::GetWindowText(edit);
    // The size is in bytes and one is kept for the terminator: 259 bytes pass, 260 are refused.
    const bool fits = text.size() < kPasswordBuffer;
    if (fits) out = BaseString(text.c_str());
    // Wipes this copy of the password whether it fitted or not; out has to be built before this.
    std::fill(text.begin(), text.end(), '\0');
    if (!fits) {
      plat::MessageBeep(plat::MB_OK);
      plat::SetFocus(edit);
    }
    return fits;
  }

  BoldHeading mHeading;
  bool mNewOnly = false;
};

BaseString HelpFile() {
  const std::filesystem::path self(plat::ModuleFileName(Module::GetInstance()));
  return BaseString((self.parent_path() / "security.hlp").string().c_str());
}

// Walks between the mode page (step 0) and the password page (step 1). ChangePass is read afresh
// on each query, so a click on the mode page changes at once whether step 0 is the last.
class WizSecuritySwitchProcess : public WizardProcessImpl {
 public:
  using Faces = WizardProcessImpl::Faces;
  void Init() override {
    mModePage = ModuleObject<SecurityModePage>::CreateObject();
    mPasswordPage = ModuleObject<AdminPasswordPage>::CreateObject();
    SetSteps({S("Mode")}, 0);
  }
  void OnEnter(int) override { mEntered = true; }
  bool Continue(int direction) override {
    // The first call after OnEnter shows the mode page whatever the direction, and resets the step
    // in case the wizard is entered again.
    if (mEntered) {
      DoPage(mModePage.Get(), direction);
      SetCurrentStep(0);
      mStep = 0;
      mEntered = false;
      return true;
    }
    const bool changePass = mProperties.GetNumber(S(kChangePass), 0) == 1;
    if (direction == kWizardForward) {
      // False means there is no further page this way: step 1 is the last, and step 0 is too
      // unless ChangePass is 1.
      if (mStep != 0 || !changePass) return false;
      SetCurrentStep(1);
      mStep = 1;
      DoPage(mPasswordPage.Get(), direction);
      return true;
    }
    if (mStep == 0) return false;
    SetCurrentStep(0);
    mStep = 0;
    DoPage(mModePage.Get(), direction);
    return true;
  }
  bool IsOnBegining() override { return mStep == 0; }
  bool IsOnEnd() override { return mProperties.GetNumber(S(kChangePass), 0) == 1 ? mStep == 1 : mStep == 0; }
  void Step(int direction) override {
    // A repeated forward step does no harm: once the mode is written, Apply finds it equal to the
    // stored one and returns.
    if (direction == kWizardForward) mModePage->Apply();
  }
  BaseString GetHelpFile() override { return HelpFile(); }

 private:
  FacePtr<ModuleObject<SecurityModePage>> mModePage;
  FacePtr<ModuleObject<AdminPasswordPage>> mPasswordPage;
  int mStep = 0;
  bool mEntered = false;
};

// Has a single page, so Continue succeeds once per OnEnter and then returns false in both
// directions, and the page is beginning and end at once.
class WizSecurityAdminProcess : public WizardProcessImpl {
 public:
  using Faces = WizardProcessImpl::Faces;
  void Init() override {
    mPasswordPage = ModuleObject<AdminPasswordPage>::CreateObject();
    SetSteps({S("Administrator")}, 0);
  }
  void OnEnter(int) override { mEntered = true; }
  bool Continue(int direction) override {
    if (!mEntered) return false;
    DoPage(mPasswordPage.Get(), direction);
    mEntered = false;
    return true;
  }
  bool IsOnBegining() override { return true; }
  bool IsOnEnd() override { return true; }
  BaseString GetHelpFile() override { return HelpFile(); }

 private:
  FacePtr<ModuleObject<AdminPasswordPage>> mPasswordPage;
  bool mEntered = false;
};

}  // namespace

ClassTableEntry SwitchProcessClassEntry() {
  return MakeClassTableEntry<WizSecuritySwitchProcess>("CID_WizSecuritySwitchProcess");
}
ClassTableEntry AdminProcessClassEntry() {
  return MakeClassTableEntry<WizSecurityAdminProcess>("CID_WizSecurityAdminProcess");
}

}  // namespace security
