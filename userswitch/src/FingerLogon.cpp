// The finger logon: from the passport the finger opens to the interactive
// logon of its owner, and the enrolment of a first passport at the Welcome
// screen.
#include "FingerLogon.h"

#include <list>
#include <mutex>
#include <vector>

#include "Branding.h"
#include "Enrollment.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "FusState.h"
#include "Module.h"
#include "PassportManager.h"
#include "Trace.h"
#include "UserLogon.h"
#include "dlgkit/DlgFaces.h"
#include "passvault/ObjectFaces.h"
#include "passvault/Passport.h"
#include "plat/gfx.h"
#include "plat/process.h"
#include "userswitch/PrintLogonFace.h"

TRACE_MODULE("userswitch");

namespace userswitch {
namespace {

constexpr char kService[] = "kvserver";
constexpr uint32_t kQuestionTimeoutSeconds = 30;
constexpr uint32_t kButtonBoxStyle = 12;
constexpr uint32_t kNoTokenData = 1000;
constexpr char kValueAttribute[] = "0x00000011";
constexpr char kNoPassportText[] =
    "You need a passport to pass through the Fenmark fingerprint software authentication.\r\n\r\nTo enroll a "
    "new passport, press Enroll button. Press Cancel button to return to logon screen.";

BaseString S(const char* text) { return BaseString(text); }

// What an attempt keeps for the next one; only the finger thread runs
// attempts, the lock guards against a drop from another thread.
struct HeldFaces {
  std::mutex lock;
  FacePtr<PrintLogon> serviceLogon;
  FacePtr<PassportManager> manager;
  FacePtr<Passport> passport;
};

HeldFaces& Held() {
  static HeldFaces held;
  return held;
}

bool IsCancel(const Error& e) { return e.GetCode() == ERROR_CANCELLED; }

Error Cancel() { return Error(ERROR_CANCELLED, S("")); }

void ShowError(const Error& error, plat::HWND owner) {
  try {
    FacePtr<Gui::CommonDialogs> dialogs(S("CID_Gui::CommonDialogs"), S(""));
    dialogs->ShowError(error, static_cast<uint32_t>(owner), S(""), false, S(kGuiCancelEventName), 0, S(""));
  } catch (const Error& e) {
    TraceLayers("Cannot show the error", e);
  }
}

// The caption window the reader's dialogs run in while the finger is read.
FacePtr<ClientCaptionDialog> OpenCaption(plat::HWND owner) {
  FacePtr<ClientCaptionDialog> caption(
      CreateInstance(S(""), S("CID_CaptionDialog"), BaseString(ClientCaptionDialog::FaceId())));
  MemoryProperties config;
  caption->GetConfig(config);
  config.SetString(S(kCcdWindowTitle), logonver::DialogTitle());
  config.SetString(S(kCcdText), S("Identify user"));
  caption->SetConfig(config);
  caption->SetParent(static_cast<uint32_t>(owner));
  caption->SetInterruptEvent(S(kGuiCancelEventName));
  return caption;
}

// No passport on the machine: offers the enrolment of one. Anything but
// "Enroll" is a cancel. The question ends with the other dialogs of the
// attempt when the window interrupts them (the threads' shutdown), not only
// after its time-out.
FacePtr<Passport> OfferEnrolment(plat::HWND owner) {
  int answer = -1;
  try {
    FacePtr<Gui::CommonDialogs> dialogs(S("CID_Gui::CommonDialogs"), S(""));
    // The box takes an icon handle, not a MessageBox icon flag.
    const auto icon = static_cast<uint32_t>(plat::LoadIcon(nullptr, plat::IDI_QUESTION));
    answer = dialogs->MessageBoxEx(static_cast<uint32_t>(owner), logonver::DialogTitle(), S(kNoPassportText),
                                   icon, {S("Enroll"), S("Cancel")}, kButtonBoxStyle, S(kGuiCancelEventName),
                                   kQuestionTimeoutSeconds);
  } catch (const Error& e) {
    TraceLayers("Button box", e);
  }
  if (answer != 0) {
    TRACE(2, "Reset event");
    throw Cancel();
  }
  return TokenEnroll(owner);
}

// The passport of whoever puts a finger on the reader; its "Enroll" button
// enrols a new one instead.
FacePtr<Passport> IdentifyPassport(PassportManager& manager, plat::HWND owner) {
  MemoryProperties params;
  params.SetString(S("CUSTOMB"), S("Enroll"));
  BaseString ident("");
  try {
    return manager.OpenPassport(&params, ident, 1);
  } catch (const Error& caught) {
    if (caught.GetCode() != ERROR_PASSPORT_CUSTOM_BUTTON) {
      Error e = caught;
      TraceLayers("Open passport error ", e);
      e.SetSuggestion(S("Logon to system and edit or enroll a user."));
      throw e;
    }
  }
  return TokenEnroll(owner);
}

// The one data object of the user's Windows credentials.
FacePtr<PassportObject> UserDataObject(Passport& passport) {
  MemoryProperties pattern;
  pattern.SetNumber(S("0x00000000"), 0);
  pattern.SetString(S("0x00000010"), S("Kestrune4.1"));
  const std::vector<FacePtr<BaseFace>> found = passport.FindObjects(&pattern);
  if (found.size() != 1) {
    TRACE(2, "more data");
    Error e(kNoTokenData, S("Cannot identify token data objects."));
    e.SetSuggestion(S("This token does not contain valid data. Please try enroll new token."));
    throw e;
  }
  return FacePtr<PassportObject>(found.front());
}

// Ends as a cancel when the window interrupts its dialogs (the threads'
// shutdown), as every other dialog of the attempt does.
void AskPassword(BaseString& user, BaseString& domain, BaseString& password) {
  logonver::UserLogon(0, Module::GetInstance(), user, domain, password, S(kGuiCancelEventName));
}

bool Attempt(const LogonWindow& w) {
  TRACE_SCOPE(2, "CMainDlg::PrintLogonUser");
  HeldFaces& held = Held();
  std::lock_guard<std::mutex> hold(held.lock);
  const uint32_t console = plat::WTSGetActiveConsoleSessionId();
  if (console != w.sessionId) {
    TRACE(1, "Wrong session %d <> %d", int(console), int(w.sessionId));
    throw Cancel();
  }
  held.passport.Release();
  // Created in the service, it loads the interactive-logon library there.
  if (!held.serviceLogon)
    held.serviceLogon = FacePtr<PrintLogon>(
        CreateInstance(S(kService), S("CID_PrintLogon"), BaseString(PrintLogon::FaceId())));
  const FacePtr<ClientCaptionDialog> caption = OpenCaption(w.window);
  if (!held.manager) {
    held.manager = FacePtr<PassportManager>(
        CreateInstance(S(kService), S("CID_PassportManager"), BaseString(PassportManager::FaceId())));
    if (w.refreshStatus) w.refreshStatus();
  }

  const MemoryProperties typeInfo = held.manager->GetPassportTypeInfo(S(""));
  if (typeInfo.GetNumber(S("PASSLIST"), 1) == 1 && held.manager->EnumPassports().empty()) {
    // The device module must not think a logon is pending while the
    // wizard enrols.
    held.serviceLogon->CloseLogonMutex();
    held.passport = OfferEnrolment(w.window);
  }
  if (!held.passport) held.passport = IdentifyPassport(*held.manager, w.window);
  TRACE(2, "passport openned");

  const FacePtr<PassportObject> object = UserDataObject(*held.passport);
  MemoryProperties data;
  data.Import(object->GetBinary(S(kValueAttribute)));
  TRACE(2, "data ok");
  const uint32_t valid = data.GetNumber(S("VALID"), 0);
  BaseString user = data.GetString(S("0x11"), S(""));
  BaseString domain = data.GetString(S("0x12"), S(""));
  BaseString password = data.GetString(S("P1"), S(""));
  const FacePtr<PrintLogon> logon(
      CreateInstance(S(""), S("CID_PrintLogon"), BaseString(PrintLogon::FaceId())));

  if (valid == 0) {
    TRACE(2, "not valid");
    if (!logon->IsEmptyPassword(user)) {
      TRACE(2, "not valid 2 %d", int(plat::GetLastError()));
      AskPassword(user, domain, password);
    }
  }
  // A wrong password is shown and asked again until the logon starts or
  // the user cancels.
  for (;;) {
    try {
      logon->LogonUser(user, password);
      break;
    } catch (const Error& e) {
      if (IsCancel(e)) throw;
      TraceLayers("logon failed", e);
      ShowError(e, w.window);
    }
    AskPassword(user, domain, password);
  }

  TRACE(2, "logon int ok");
  data.SetNumber(S("VALID"), 1);
  data.SetString(S("0x11"), user);
  data.SetString(S("0x12"), S(""));
  data.SetString(S("P1"), password);
  object->SetBinary(S(kValueAttribute), data.Export(), false);
  held.passport->Update();
  if (w.refreshStatus) w.refreshStatus();
  return true;
}

}  // namespace

bool PrintLogonUser(const LogonWindow& w) {
  try {
    return Attempt(w);
  } catch (const Error& e) {
    TraceLayers("Error 1", e);
    // A cancel shows nothing and keeps the faces; anything else may have
    // broken them.
    if (!IsCancel(e)) ShowError(e, w.window);
    if (w.enableFingers) w.enableFingers();
    if (!IsCancel(e)) DropLogonFaces();
    return false;
  }
}

FacePtr<Passport> TokenEnroll(plat::HWND parent) {
  TRACE_SCOPE(2, "CMainDlg::TokenEnroll");
  // The wizard too ends when the window interrupts the attempt's dialogs.
  return logonver::EnrollNewUser(static_cast<uint32_t>(parent), S(kGuiCancelEventName));
}

void DropLogonFaces() {
  HeldFaces& held = Held();
  std::lock_guard<std::mutex> hold(held.lock);
  held.serviceLogon.Release();
  held.manager.Release();
  held.passport.Release();
}

}  // namespace userswitch
