// The logon dialog, the user data on the passport and the first enrolment:
// the exports that open the user's passport and keep its Windows
// credentials current.
#include "Logon.h"
#include <algorithm>
#include <list>
#include <string>
#include <string_view>
#include <vector>
#include "BackWindow.h"
#include "Branding.h"
#include "ErrorCodes.h"
#include "LogonStandins.h"
#include "Module.h"
#include "PersistentProperties.h"
#include "State.h"
#include "Threads.h"
#include "Trace.h"
#include "UserLogon.h"
#include "dlgkit/CaptionEnd.h"
#include "plat/account.h"
#include "plat/ascii.h"
#include "plat/directory.h"
#include "plat/gfx.h"
#include "plat/msgbox.h"
#include "plat/uidlg.h"
#include "wizframe/ParamMap.h"
#include "wizframe/WizardFaces.h"

// Gets the Windows credentials from a passport for the logon and writes later changes back to it.
// LogonUserDlg settles on a passport (new, already open or chosen in a dialog), reads its data
// object and asks the user through UserLogon when the stored credentials are not valid. With
// keepOpen it leaves passport, data object and working copy in LibraryState, and SetUserData,
// CleanUserData and UserPasswordChange work on those under initLock. In the user bag VALID marks
// usable credentials, P1 is the current password and P2 the one before. Locks go initLock, then
// logonLock, then bagLock.
TRACE_MODULE("main");

namespace logonver {
namespace {

constexpr uint32_t kQuestionTimeoutSeconds = 30;
constexpr uint32_t kButtonBoxStyle = 12;
constexpr size_t kRememberedUsers = 5;
// FindData picks objects by the class and application attributes, and the value attribute holds
// the exported bag. Data already on passports is found by these exact strings, so changing one
// cuts the logon off from it.
constexpr const char kValueAttribute[] = "0x00000011";
constexpr const char kClassAttribute[] = "0x00000000";
constexpr const char kApplicationAttribute[] = "0x00000010";
constexpr const char kUserApplication[] = "Kestrune4.1";
constexpr const char kAdminApplication[] = "Kv4.5Admin";
constexpr const char kServerPassportBag[] = "Orvane\\Passport\\2.0\\ServerPassport";
constexpr const char kNoPassportEnrollText[] =
    "You need a passport to pass through the Fenmark fingerprint software authentication.\r\n\r\nTo enroll a "
    "new "
    "passport, press Enroll button. Press Cancel button to return to logon screen.";
constexpr const char kNoPassportInfoText[] =
    "You need a passport to pass through the Fenmark fingerprint software authentication.\r\n\r\nTo enroll a "
    "new "
    "passport, log on using your username and password and enroll the passport in the Control Center "
    "application.";
constexpr const char kCacheText[] =
    "Passport data was read from the local cache because Tolvane server is not accessible.\r\n\r\nAny "
    "changes "
    "made to the local data will be saved to the server next time you will log on to this passport.";
constexpr const char kRotationText[] =
    "Password rotation was enabled for this user but the logon failed. Please try again or contact your "
    "administrator.";

// MessageBox flags of the logon's information and warning boxes.
constexpr uint32_t kInfoBoxFlags = plat::MB_ICONINFORMATION | plat::MB_SETFOREGROUND | plat::MB_TOPMOST;
constexpr uint32_t kRotationBoxFlags =
    plat::MB_ICONWARNING | plat::MB_SYSTEMMODAL | plat::MB_SETFOREGROUND | plat::MB_TOPMOST;

BaseString S(const char* text) { return BaseString(text); }

// Names fold letter for letter whatever the locale: a Turkish one would make
// "ALICE" another user than "alice".
bool EqualNoCase(const BaseString& a, const BaseString& b) {
  return plat::AsciiEqualNoCase(std::string_view(a.c_str(), a.GetLength()),
                                std::string_view(b.c_str(), b.GetLength()));
}

BaseString Title() { return DialogTitle(); }

int CommonMessageBox(const BaseString& text, const BaseString& caption, uint32_t flags,
                     const BaseString& interruptEvent, uint32_t seconds) {
  // If the shared dialogs cannot be used, the plain box still shows the text, but it gets neither
  // the interrupt event nor the time limit.
  try {
    FacePtr<Gui::CommonDialogs> dialogs(S("CID_Gui::CommonDialogs"), S(""));
    return dialogs->MessageBox(GetBackWindow().GetHandle(), text, caption, flags, interruptEvent, seconds);
  } catch (const Error& e) {
    TraceError("MessageBox", e);
    return plat::MessageBox(text.c_str(), caption.c_str(), flags);
  }
}

int CommonButtonBox(const BaseString& title, const BaseString& text, const std::list<BaseString>& buttons,
                    const BaseString& interruptEvent) {
  try {
    FacePtr<Gui::CommonDialogs> dialogs(S("CID_Gui::CommonDialogs"), S(""));
    // The box takes an icon handle, not a MessageBox icon flag.
    const auto icon = static_cast<uint32_t>(plat::LoadIcon(nullptr, plat::IDI_QUESTION));
    return dialogs->MessageBoxEx(GetBackWindow().GetHandle(), title, text, icon, buttons, kButtonBoxStyle,
                                 interruptEvent, kQuestionTimeoutSeconds);
  } catch (const Error& e) {
    TraceError("Button box", e);
    // -1 cannot be mistaken for the first button, index 0. LogonUserDlg goes on to enrolment only
    // for 0, so a box that failed ends the logon just as Cancel does.
    return -1;
  }
}

MemoryProperties Template(const char* application) {
  MemoryProperties t;
  t.SetNumber(S(kClassAttribute), 0);
  t.SetString(S(kApplicationAttribute), S(application));
  return t;
}

std::vector<FacePtr<BaseFace>> FindData(const FacePtr<Passport>& passport, const char* application) {
  const MemoryProperties t = Template(application);
  return passport->FindObjects(&t);
}

// The Welcome dialog's fields, read from the caller's thread.
BaseString WelcomeText(int id) {
  const plat::HWND welcome = GetBackWindow().GetWelcomeHandle();
  std::string text = plat::GetDlgItemText(welcome, id);
  if (text.size() >= kMaxPath) text.resize(kMaxPath - 1);
  return BaseString(text.c_str());
}

BaseString GetWelcomeUserName() {
  std::string name = WelcomeText(kIdUserBox).c_str();
  const size_t first = name.find_first_not_of(" \t");
  // A field of blanks counts as no name; without this test substr would throw on npos. Otherwise
  // both ends are trimmed and inner blanks stay: for "  bob smith " first is 2 and the last letter
  // sits at 10, so 9 characters are kept.
  if (first == std::string::npos) return S("");
  name = name.substr(first, name.find_last_not_of(" \t") - first + 1);
  return BaseString(name.c_str());
}

void RememberUser(const BaseString& name) {
  PersistentProperties bag;
  bag.Open(S(kLogonBag), false);
  const std::string old = bag.GetString(S("LastUser"), S("")).c_str();
  std::string list = name.c_str();
  // The new name leads and the old list follows without it, whatever its letter case: "ann;bob;cy"
  // with BOB added becomes "BOB;ann;cy". An empty old list is skipped, as the loop would take it
  // for one empty name. After the last item end is the list's size, so start moves past it and the
  // loop ends.
  if (!old.empty()) {
    size_t start = 0;
    for (size_t position = 0; start <= old.size(); ++position) {
      const size_t end = std::min(old.find(';', start), old.size());
      const BaseString item(old.substr(start, end - start).c_str());
      start = end + 1;
      if (EqualNoCase(item, name)) continue;
      if (position == kRememberedUsers) break;
      list += ";";
      list += item.c_str();
    }
  }
  try {
    bag.SetString(S("LastUser"), BaseString(list.c_str()));
  } catch (const Error& e) {
    // A machine setting an ordinary account may not write: the logon it
    // follows stands, and the name stays in the box for this screen.
    TRACE(1, "Cannot remember the user: %s", e.Format().c_str());
  }
  const plat::HWND box = plat::GetDlgItem(GetBackWindow().GetWelcomeHandle(), kIdUserBox);
  if (plat::SendMessage(box, plat::CB_FINDSTRING, static_cast<plat::WPARAM>(-1),
                        reinterpret_cast<plat::LPARAM>(name.c_str())) == plat::CB_ERR)
    plat::SendMessage(box, plat::CB_INSERTSTRING, 0, reinterpret_cast<plat::LPARAM>(name.c_str()));
  const plat::LRESULT count = plat::SendMessage(box, plat::CB_GETCOUNT, 0, 0);
  if (count > static_cast<plat::LRESULT>(kRememberedUsers))
    plat::SendMessage(box, plat::CB_DELETESTRING, static_cast<plat::WPARAM>(count - 1), 0);
  plat::SetWindowText(box, name.c_str());
}

void RememberDomain(const BaseString& name) {
  PersistentProperties bag;
  try {
    bag.Open(S(kServerPassportBag), false);
    bag.SetString(S("Database"), name);
  } catch (const Error& e) {
    TRACE(1, "Cannot remember the domain: %s", e.Format().c_str());
  }
}

// Stores a changed copy of the user data; the working copy takes the change
// only once the passport has it, so a failed store can be retried.
void StoreUserData(LibraryState& s, const MemoryProperties& changed) {
  // Needs both userObject and userPassport. The callers test only userObject, which relies on
  // LogonUserDlg setting the two together; code that clears one must clear the other.
  s.userObject->SetBinary(S(kValueAttribute), changed.Export(), false);
  s.userPassport->Update();
  s.userData = changed;
}

// A copy that does not share its contents with the working copy.
MemoryProperties CopyOf(const MemoryProperties& bag) {
  // With shared contents, a change made for the store would show in s.userData at once, even if
  // the store then failed. The round trip through Export and Import gives the copy contents of its
  // own.
  MemoryProperties copy;
  copy.Import(bag.Export());
  return copy;
}

}  // namespace

// On a machine named DESK1, "desk1" becomes empty on the VER_PLATFORM_WIN32_WINDOWS platform and
// stays as typed elsewhere; an empty domain becomes DESK1 on either, and CORP stays CORP.
BaseString NormaliseDomain(const BaseString& domain) {
  const BaseString computer(plat::ComputerName().c_str());
  if (EqualNoCase(domain, computer) && State().osVersion.platformId == plat::VER_PLATFORM_WIN32_WINDOWS)
    return S("");
  if (domain.IsEmpty()) return computer;
  return domain;
}

}  // namespace logonver

using namespace logonver;  // NOLINT(google-build-using-namespace): the exports are this library's face

// Both locks are held for the whole run, dialogs included, so other exports that take them wait
// until the user is done. The user and password arguments are read as well as written, since they
// can supply the starting values for UserLogon. An Error that is not dealt with on the way ends in
// the last catch, which shows it and answers false.
LOGONVER_EXPORT bool LogonUserDlg(BaseString& user, BaseString& domain, BaseString& password,
                                  BaseString& oldPassword, bool* dialUp, const BaseString& interruptEvent,
                                  bool enrollFirst, bool keepOpen, bool useCurrent, bool noEnrollOffer) {
  LibraryState& s = State();
  std::lock_guard<std::recursive_mutex> init(s.initLock);
  std::lock_guard<std::recursive_mutex> logon(s.logonLock);
  try {
    // The Welcome dialog is asked only when the caller passes true, so dial-up can be turned off
    // here but not on.
    if (dialUp && *dialUp) *dialUp = GetBackWindow().IsRasSelected();
    if (!s.passportManager) {
      // The details say why: the last failure to reach the service.
      Error e = s.connectError;
      e.AddLayer(ERROR_PASSPORT_NOT_POSSIBLE,
                 S("Orvane server is initializing. Please wait a moment and try again."));
      throw e;
    }
    BaseString ident = s.inThread ? s.inThread->TakeParameters() : S("");
    TRACE(2, "Notification DSN: %s", ident.c_str());
    FacePtr<Passport> passport;
    // enrollFirst outranks useCurrent. If useCurrent finds no open passport, the pointer stays
    // null and the ordinary opening below takes over.
    if (enrollFirst)
      passport = EnrollNewUser(GetBackWindow().GetHandle());
    else if (useCurrent)
      passport = s.userPassport;
    if (!passport) {
      bool chosen = false;
      if (s.passportSetInfo.GetNumber(S("PASSLIST"), 1) == 1 && s.passportManager->EnumPassports().empty()) {
        const BaseString title = Title();
        CloseGlobalMutex();
        if (noEnrollOffer) {
          CommonMessageBox(S(kNoPassportInfoText), title, kInfoBoxFlags, interruptEvent,
                           kQuestionTimeoutSeconds);
          return false;
        }
        if (CommonButtonBox(title, S(kNoPassportEnrollText), {S("Enroll"), S("Cancel")}, interruptEvent) != 0)
          return false;
        passport = EnrollNewUser(GetBackWindow().GetHandle());
        chosen = true;
      }
      ParamMap dsn;
      dsn.Parse(s.passportSetInfo.GetString(S("DSN"), S("")));
      if (std::string(dsn.Get("REMOTE").c_str()) == "1") CloseGlobalMutex();
      if (!chosen) {
        try {
          // Of getter, window and end, the last is declared last and so destroyed first, while the
          // other two still exist; keep that order.
          FacePtr<ClientCaptionDialogGetter> getter(CreateInstance(
              s.serviceBinding, S("CID_CaptionDialog"), BaseString(ClientCaptionDialogGetter::FaceId())));
          FacePtr<ClientCaptionDialog> window = getter->Get();
          // One call to the service after letting go brings the window's last
          // release here, so it is gone before the logon returns.
          const CaptionEnd end(getter, window, [] {
            const FacePtr<PassportManager> manager = State().passportManager;
            if (manager) manager->GetDefaultPassport();
          });
          // The configuration is read, changed and written back, so settings other than the title
          // and text keep the values the service gave them.
          MemoryProperties config;
          window->GetConfig(config);
          config.SetString(S(kCcdWindowTitle), Title());
          config.SetString(S(kCcdText), S("Opening user's passport"));
          window->SetConfig(config);
          window->SetParent(GetBackWindow().GetHandle());
          window->SetInterruptEvent(interruptEvent);
          MemoryProperties openParams;
          // This extra button comes back from OpenPassport as ERROR_PASSPORT_CUSTOM_BUTTON, which
          // the catch below turns into an enrolment.
          if (!noEnrollOffer) openParams.SetString(S("CUSTOMB"), S("Enroll"));
          const bool uidMode = s.passportSetInfo.GetNumber(S("UID"), 0) == 1;
          const bool welcome = GetBackWindow().GetWelcomeHandle() != 0;
          BaseString userName;
          BaseString domainName;
          if (uidMode && welcome) {
            userName = GetWelcomeUserName();
            domainName = WelcomeText(kIdDomainBox);
            // A typed name replaces the ident that came with the notification: the default
            // passport's parameters are taken, with PASSPORT and DATABASE set from the dialog.
            // With the name left empty, the notified ident is used.
            if (!userName.IsEmpty()) {
              ParamMap byName;
              byName.Parse(s.passportManager->GetDefaultPassport().ident);
              byName.Set("PASSPORT", userName);
              byName.Set("DATABASE", domainName);
              ident = byName.Format();
            }
          }
          TRACE(2, "Opening passport: %s", ident.c_str());
          try {
            passport = s.passportManager->OpenPassport(&openParams, ident, 1);
          } catch (const Error& caught) {
            Error e = caught;
            if (uidMode && e.HasCode(ERROR_PASSPORT_NOT_CACHED))
              e.AddLayer(ERROR_SAME_CODE,
                         S("User name was not found in the database. Please change the name and try again."),
                         true);
            throw e;
          }
          const bool cached = s.passportSetInfo.GetNumber(S("CACHED"), 0) != 0;
          // The notice comes once for each unbroken run of cached logons: cached, cached, online,
          // cached shows it at the first and the fourth.
          if (cached && !s.cacheNoticeShown) {
            CommonMessageBox(S(kCacheText), Title(), plat::MB_ICONWARNING, interruptEvent,
                             kQuestionTimeoutSeconds);
            s.cacheNoticeShown = true;
          } else if (!cached) {
            s.cacheNoticeShown = false;
          }
          // Reached only once OpenPassport has succeeded, so a name that could not be opened is
          // not remembered.
          if (uidMode && welcome) {
            RememberUser(userName);
            RememberDomain(domainName);
          }
        } catch (const Error& caught) {
          // The custom button is a choice, not a failure. Leaving the try block has already
          // destroyed the getter and window pointers, so the enrolment starts without them.
          if (!noEnrollOffer && caught.HasCode(ERROR_PASSPORT_CUSTOM_BUTTON)) {
            passport = EnrollNewUser(GetBackWindow().GetHandle());
          } else {
            Error e = caught;
            e.SetSuggestion(s.osVersion.platformId == plat::VER_PLATFORM_WIN32_WINDOWS
                                ? S("Press CTRL+ALT+END to logon using your username and password.")
                                : S("Press CTRL+ALT+DEL to logon using your username and password."));
            throw e;
          }
        }
      }
    }
    // The passport's data.
    MemoryProperties adminData;
    // The administrator's object is optional: with none, or more than one, adminData stays empty
    // and PWDROT later reads as 0. The user object below must be there exactly once.
    const std::vector<FacePtr<BaseFace>> admins = FindData(passport, kAdminApplication);
    if (admins.size() == 1) {
      FacePtr<PassportObject> admin(admins.front());
      adminData.Import(admin->GetBinary(S(kValueAttribute)));
    }
    const std::vector<FacePtr<BaseFace>> users = FindData(passport, kUserApplication);
    if (users.size() != 1) {
      Error e(ERROR_PASSPORT_PRESENT, S("Cannot identify token data objects."));
      e.SetSuggestion(S("This token does not contain valid data. Please try enroll new token."));
      throw e;
    }
    FacePtr<PassportObject> dataObject(users.front());
    MemoryProperties userData;
    userData.Import(dataObject->GetBinary(S(kValueAttribute)));
    uint32_t valid = userData.GetNumber(S("VALID"), 0);
    BaseString u = userData.GetString(S("0x11"), S(""));
    BaseString d = userData.GetString(S("0x12"), S(""));
    BaseString p1 = userData.GetString(S("P1"), S(""));
    const BaseString p2 = userData.GetString(S("P2"), S(""));
    // With no valid credentials and no password on the passport, a PASSWORD entry of the passport
    // set may stand in, and the user is not asked. GetType tells an absent entry from an empty
    // one, which is accepted too. CleanUserData leaves P1 in place, so a password kept there leads
    // past this branch to UserLogon.
    if (valid == 0 && p1.IsEmpty()) {
      s.passportSetInfo = s.passportManager->GetPassportTypeInfo(S(""));
      if (s.passportSetInfo.GetType(S("PASSWORD")) != Properties::TYPE_NONE) {
        p1 = s.passportSetInfo.GetString(S("PASSWORD"), S(""));
        valid = 1;
      }
    }
    d = NormaliseDomain(d);
    if (valid == 0) {
      domain = d;
      const plat::HWND owner = GetBackWindow().GetHandle();
      const plat::HINSTANCE module = Module::GetInstance();
      // UserLogon starts from the passport's values when the caller named no user, and otherwise
      // from the caller's. Called with ann while the passport says bob, it gets ann; with
      // enrollFirst it gets bob. The domain comes from the passport in each case.
      if (!enrollFirst && user.IsEmpty()) {
        UserLogon(owner, module, u, d, p1, interruptEvent);
      } else {
        if (enrollFirst) user = u;
        UserLogon(owner, module, user, domain, password, interruptEvent);
        u = user;
        d = domain;
        p1 = password;
      }
      d = NormaliseDomain(d);
    }
    user = u;
    domain = d;
    password = p1;
    oldPassword = p2;
    // Without keepOpen the state keeps whatever passport was open before. adminData also needs
    // bagLock, because GetPasswordRotation reads it without the library locks; the exports here
    // use the other three under initLock.
    if (keepOpen) {
      {
        std::lock_guard<std::mutex> bags(s.bagLock);
        s.adminData = adminData;
      }
      s.userData = userData;
      s.userPassport = passport;
      s.userObject = dataObject;
    }
    return true;
  } catch (const Error& e) {
    TraceError("Logon user ", e);
    MyShowError(e, interruptEvent);
    return false;
  }
}

LOGONVER_EXPORT bool EnrollUser(const BaseString& interruptEvent) {
  TRACE(2, "EnrollUser ->");
  LibraryState& s = State();
  std::lock_guard<std::recursive_mutex> init(s.initLock);
  std::lock_guard<std::recursive_mutex> logon(s.logonLock);
  try {
    const plat::HWND back = GetBackWindow().GetHandle();
    plat::SetActiveWindow(back);
    plat::SetForegroundWindow(back);
    EnrollNewUser(back);
    TRACE(2, "EnrollUser <-");
    return true;
  } catch (const Error& caught) {
    Error e = caught;
    TraceError("Enroll error:", e);
    e.SetSuggestion(S("Please check installation that token device is working properly."));
    MyShowError(e, interruptEvent);
    return false;
  }
}

LOGONVER_EXPORT bool SetUserData(const BaseString& user, const BaseString& domain, const BaseString& password,
                                 const BaseString& interruptEvent) {
  LibraryState& s = State();
  std::lock_guard<std::recursive_mutex> init(s.initLock);
  if (!s.userObject) return false;
  try {
    // The store is skipped only if VALID is 1 and nothing differs; names compare without regard to
    // case, the password exactly. After CleanUserData even unchanged credentials are written
    // again, which is what sets VALID back to 1.
    const BaseString stored = s.userData.GetString(S("P1"), S(""));
    if (s.userData.GetNumber(S("VALID"), 0) == 1 &&
        EqualNoCase(user, s.userData.GetString(S("0x11"), S(""))) &&
        EqualNoCase(domain, s.userData.GetString(S("0x12"), S(""))) &&
        std::string(password.c_str()) == stored.c_str()) {
      TRACE(2, "No update of data needed");
      return true;
    }
    MemoryProperties changed = CopyOf(s.userData);
    changed.SetNumber(S("VALID"), 1);
    changed.SetString(S("0x11"), user);
    changed.SetString(S("0x12"), domain);
    // The password being replaced moves to P2: with P1 "x" and a new password "y", the passport
    // ends up with P2 "x" and P1 "y". If only the user or domain changed, P1 and P2 end up equal.
    changed.SetString(S("P2"), stored);
    changed.SetString(S("P1"), password);
    StoreUserData(s, changed);
    TRACE(2, "Data updated");
    return true;
  } catch (const Error& e) {
    TraceError("SetUserData ", e);
    MyShowError(e, interruptEvent);
    return false;
  }
}

LOGONVER_EXPORT bool CleanUserData(const BaseString& interruptEvent) {
  LibraryState& s = State();
  std::lock_guard<std::recursive_mutex> init(s.initLock);
  if (!s.userObject) return false;
  try {
    MemoryProperties changed = CopyOf(s.userData);
    // Only the flag changes. Names and passwords stay on the passport, so the next LogonUserDlg
    // can offer them to UserLogon as starting values instead of logging on with them.
    changed.SetNumber(S("VALID"), 0);
    StoreUserData(s, changed);
    if (s.adminData.GetNumber(S("PWDROT"), 0) == 1)
      CommonMessageBox(S(kRotationText), S("Gatemark"), kRotationBoxFlags, interruptEvent, 0);
    return true;
  } catch (const Error& e) {
    TraceError("CleanUserData ", e);
    MyShowError(e, interruptEvent);
    return false;
  }
}

LOGONVER_EXPORT bool UserPasswordChange(const BaseString& newPassword, const BaseString& interruptEvent) {
  LibraryState& s = State();
  std::lock_guard<std::recursive_mutex> init(s.initLock);
  try {
    // SetUserData and CleanUserData answer false without a word when no user is open; here the
    // error is thrown so that the box in the catch tells the user.
    if (!s.userObject) throw Error(ERROR_PASSPORT_OBJECT_DELETED, S("User data are currently closed."));
    MemoryProperties changed = CopyOf(s.userData);
    // The former P2 is lost: P1 "a" and P2 "z" with the new password "b" give P1 "b" and P2 "a".
    // VALID keeps its value, so a password change alone does not make credentials marked invalid
    // usable.
    changed.SetString(S("P2"), s.userData.GetString(S("P1"), S("")));
    changed.SetString(S("P1"), newPassword);
    StoreUserData(s, changed);
    return true;
  } catch (const Error& caught) {
    Error e = caught;
    TraceError("UserPassword change", e);
    e.AddLayer(ERROR_SAME_CODE, S("Cannot change password."));
    e.SetSuggestion(
        S("Your password was not successfully updated on the token. Try to verify that the token is working "
          "correctly and try to change the password again."));
    MyShowError(e, interruptEvent);
    return false;
  }
}

LOGONVER_EXPORT BaseString GeneratePassword() {
  try {
    FacePtr<PasswordGenerator> generator(S("CID_PasswordGenerator"), S(""));
    return generator->Generate();
  } catch (const Error& e) {
    TraceError("Cannote genrate password", e);
    return S("");
  }
}

LOGONVER_EXPORT uint32_t GetPasswordRotation() {
  // Read under the bags' own lock: the next logon dialog may replace the bag
  // meanwhile, and it holds the library locks for its whole run.
  LibraryState& s = State();
  std::lock_guard<std::mutex> bags(s.bagLock);
  return s.adminData.GetNumber(S("PWDROT"), 0);
}

LOGONVER_EXPORT bool StoreUnilogon(uintptr_t userToken, uint32_t flag) {
  LibraryState& s = State();
  std::lock_guard<std::recursive_mutex> init(s.initLock);
  TRACE(2, "StoreUnilogon ->");
  try {
    // The call to the service carries the account on: the store there keeps
    // the passport for the user, not for this process's account.
    const plat::CallAs impersonation(static_cast<uid_t>(userToken));
    // Declared after impersonation, so it is released first, while the calls still run as the
    // user.
    FacePtr<Unilogon> unilogon(
        CreateInstance(s.serviceBinding, S("CID_Unilogon"), BaseString(Unilogon::FaceId())));
    // Store and Forget use the same name, so a call without an open passport drops what an earlier
    // one stored for this user.
    if (s.userPassport)
      unilogon->Store(S("Logon"), FacePtr<BaseFace>(s.userPassport), flag == 1);
    else
      unilogon->Forget(S("Logon"));
    return true;
  } catch (const Error& e) {
    TraceError("StoreUnilogon", e);
    return false;
  }
}
