// The logon class: the interactive logon of the console session through the
// outside logon library.
#include "RemoteLogon.h"

#include <string>

#include "Branding.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "FusState.h"
#include "PersistentProperties.h"
#include "Trace.h"
#include "dlgkit/DlgFaces.h"
#include "plat/account.h"
#include "plat/ascii.h"
#include "plat/directory.h"
#include "plat/error.h"
#include "plat/text.h"

// Starts an interactive logon through two functions of a library loaded at run time. The
// constructor either keeps both pointers and initialises the library, or leaves everything null,
// in which case LogonUser throws. LogonUser checks the user list first and hands over name and
// password only when the user counts as listed. The other methods do without the library.
TRACE_MODULE("userswitch");

namespace userswitch {

const char kPrintLogonLibrary[] = "printlogon.so";

namespace {

constexpr uint32_t kLogonFailed = 1000;
constexpr uint32_t kNoLogonLibrary = 1001;
constexpr char kLogonFailedText[] = "Attempt to logon user failed.";
constexpr char kInstallDirKey[] = "Software\\Kestrune\\InstallDir";
constexpr char kUserListBag[] = "Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\SpecialAccounts\\UserList";
constexpr uint32_t kAskFlags = 0x50004;   // MB_YESNO | MB_SETFOREGROUND | MB_TOPMOST
constexpr uint32_t kToldFlags = 0x50000;  // MB_OK | MB_SETFOREGROUND | MB_TOPMOST
constexpr int kIdYes = 6;

std::u16string Wide(const BaseString& text) {
  std::u16string out;
  // A text that cannot be converted ends the attempt with the general logon error, before the
  // library is called.
  if (!plat::ToWide(0, std::string(text.c_str()), out))
    throw Error(kLogonFailed, BaseString(kLogonFailedText));
  return out;
}

void WipeWide(std::u16string& text) {
  // The wipe has to come before clear, which merely sets the length to 0 and would leave the
  // characters in memory.
  plat::WipeSecret(text.data(), text.size() * sizeof(char16_t));
  text.clear();
}

int AskUser(const BaseString& text, uint32_t flags) {
  FacePtr<Gui::CommonDialogs> dialogs(BaseString("CID_Gui::CommonDialogs"), BaseString(""));
  return dialogs->MessageBox(0, text, BaseString(kFusCaption), flags, BaseString(""), 0);
}

BaseString WithUser(const char* pattern, const BaseString& user) {
  std::string out;
  for (const char* p = pattern; *p; ++p) {
    // With user "ann", "%1 or %2" becomes "ann or ann". The inserted name is not scanned again,
    // and a percent sign followed by anything but 1 to 3 is copied as it stands. At the end of the
    // pattern p[1] is the terminating zero, so the look ahead stays inside the string.
    if (p[0] == '%' && p[1] >= '1' && p[1] <= '3') {
      out += user.c_str();
      ++p;
    } else {
      out += *p;
    }
  }
  return BaseString(out.c_str());
}

}  // namespace

RemoteLogon::RemoteLogon() {
  const uint32_t rc = logonver::LoadBrandingLibrary(kPrintLogonLibrary, &mModule, kInstallDirKey, true);
  if (rc != 0 || !mModule) {
    TRACE(2, "Cannot load printlogon library %u", rc);
    mModule = nullptr;
    return;
  }
  mInitialize = reinterpret_cast<InitializeFn>(plat::GetProcAddress(mModule, "InitializePrintLogon"));
  mInitiate = reinterpret_cast<InitiateFn>(plat::GetProcAddress(mModule, "InitiateInteractiveLogon"));
  // One function without the other is of no use, so the library is released and both pointers are
  // cleared; LogonUser tests mInitiate alone.
  if (!mInitialize || !mInitiate) {
    TRACE(2, "Cannot load printlogon functions");
    plat::FreeLibrary(mModule);
    mModule = nullptr;
    mInitialize = nullptr;
    mInitiate = nullptr;
    return;
  }
  mInitialize();
}

RemoteLogon::~RemoteLogon() {
  if (mModule) plat::FreeLibrary(mModule);
}

bool RemoteLogon::IsEmptyPassword(const BaseString& user) {
  TRACE_SCOPE(2, "IsEmptyPassword");
  return plat::HasEmptyPassword(user.c_str());
}

void RemoteLogon::LogonUser(const BaseString& user, const BaseString& password) {
  TRACE_SCOPE(2, "LogonUser");
  if (!mInitiate) throw Error(kNoLogonLibrary, BaseString(kLogonFailedText));

  // The built-in administrator is hidden from the Welcome screen unless the
  // user list says otherwise; everybody else is listed unless it says so.
  std::string admin = plat::BuiltinAdministratorName();
  if (admin.empty()) {
    TRACE(2, "Cannot get adminsitrator name based on SID");
    admin = "Administrator";
  }
  const bool isAdmin = plat::AsciiEqualNoCase(admin.c_str(), user.c_str());
  PersistentProperties userList;
  userList.Open(BaseString(kUserListBag), false);
  // With no entry stored, the administrator gets 0 and the question appears, while another user
  // gets 1 and goes straight on. A stored 0 brings up the question for either.
  if (userList.GetNumber(user, isAdmin ? 0 : 1) == 0) {
    const int answer =
        AskUser(WithUser("%1 is trying to logon to this computer but the user list does not contain "
                         "%2's account.\r\nDo you want to add %3 to the user list?",
                         user),
                kAskFlags);
    if (answer == kIdYes) {
      userList.SetNumber(user, 1);
      AskUser(WithUser("%1 was added to user list. You must logon as different user and logoff or reboot the "
                       "computer.",
                       user),
              kToldFlags);
    }
    // Thrown after a yes as well: the user has just been told to log on as somebody else and then
    // log off or reboot, so this attempt ends in both cases.
    throw Error(ERROR_CANCELLED, BaseString(""));
  }

  // The wide copies are as long as the texts: no fixed buffer to overrun.
  std::u16string wideUser = Wide(user);
  std::u16string widePassword = Wide(password);
  const int started = mInitiate(wideUser.c_str(), widePassword.c_str());
  // Read directly after the call, because wiping, tracing or building the error could overwrite
  // the thread's last error.
  const uint32_t lastError = plat::GetLastError();
  WipeWide(widePassword);
  if (!started) {
    TRACE(2, "cannot ");
    Error e = MakeSystemError(lastError, BaseString(""), false);
    // The system's error stays underneath as the cause, with the general text as a layer added to
    // it; TraceLayers writes out each of them.
    e.AddLayer(kLogonFailed, BaseString(kLogonFailedText));
    throw e;
  }
}

void RemoteLogon::StoreUnilogon(const FacePtr<BaseFace>&, const BaseString&, const BaseString&) {
  TRACE(2, "Store to unilogon");
}

// The answer is 0 when this process held no mutex, so a repeated call does no harm.
int32_t RemoteLogon::CloseLogonMutex() { return CloseGlobalLogonMutex() ? 1 : 0; }

}  // namespace userswitch
