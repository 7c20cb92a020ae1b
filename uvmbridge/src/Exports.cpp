// The plain exports the host suite's logon module calls.
#include <cstdlib>
#include <cstring>

#include "ErrorCodes.h"
#include "FacePtr.h"
#include "PassportFill.h"
#include "PassportManager.h"
#include "Trace.h"
#include "UserNames.h"
#include "Watch.h"
#include "dlgkit/CaptionEnd.h"
#include "dlgkit/DlgFaces.h"
#include "hostclient/NtlmProof.h"
#include "hostclient/TokenFaces.h"
#include "passvault/Passport.h"
#include "passwiz/UserRecord.h"
#include "plat/ascii.h"
#include "plat/directory.h"
#include "plat/error.h"
#include "plat/msgbox.h"
#include "uvmbridge/UvmFaces.h"
#include "wizframe/ParamMap.h"

TRACE_MODULE("csskv");

namespace uvm {
namespace {

constexpr uint32_t kErrorNoPassportType = 0xE7290005;
constexpr uint32_t kErrorServerCreateRefused = 0x7D0;

void TraceError(const char* step, const Error& e) {
  TRACE(1, "%s", step);
  for (uint32_t i = 0; i < e.GetLayerCount(); ++i)
    TRACE(1, "[%02u] : %s(%08x)", i, e.GetText(i).c_str(), e.GetCode(i));
}

bool IsDefaultPassportRemote(PassportManager& manager) {
  MemoryProperties info = manager.GetPassportTypeInfo(BaseString(""));
  ParamMap dsn;
  dsn.Parse(info.GetString(BaseString("DSN"), BaseString("")));
  return std::strcmp(dsn.Get("REMOTE").c_str(), "1") == 0;
}

std::string PassTypeOf(const BaseString& ident) {
  ParamMap map;
  map.Parse(ident);
  return map.Get("PASSTYPE").c_str();
}

// Whether a passport type's PASSTYPE names the local passport.
bool IsLocalPassType(const std::string& passType) {
  return plat::AsciiStartsWithNoCase(passType, "LocalPassport");
}

BaseString FindLocalPassportIdent(PassportManager& manager) {
  for (const PassportDescription& type : manager.EnumPassportTypes()) {
    TRACE(2, "passport %s", type.ident.c_str());
    if (IsLocalPassType(PassTypeOf(type.ident))) return type.ident;
  }
  return BaseString("");
}

// The identification string of the passport a user name stands for.
BaseString UserPassportIdent(PassportManager& manager, const SplitName& name) {
  ParamMap map;
  if (IsDefaultPassportRemote(manager) && !name.domain.empty()) {
    map.Parse(manager.GetDefaultPassport().ident);
    map.Set("PASSPORT", BaseString(name.user.c_str()));
    map.Set("DATABASE", BaseString(name.domain.c_str()));
  } else {
    map.Parse(FindLocalPassportIdent(manager));
    map.Set("PASSPORT", BaseString(MakeLocalPassportName(name.user, name.domain).c_str()));
  }
  return map.Format();
}

bool SamePassport(const BaseString& a, const BaseString& b) {
  ParamMap ma;
  ParamMap mb;
  ma.Parse(a);
  mb.Parse(b);
  return plat::AsciiEqualNoCase(ma.Get("PASSPORT").c_str(), mb.Get("PASSPORT").c_str());
}

// The passport manager every export works with.
FacePtr<PassportManager> OpenPassportManager() {
  return FacePtr<PassportManager>(BaseString("CID_PassportManager"), BaseString("kvserver"));
}

// Opens the passport the finger presented belongs to, asking for the user's
// own; same tells whether it is that one.
FacePtr<Passport> OpenUserPassport(PassportManager& manager, const SplitName& name, const Properties* bag,
                                   bool* same) {
  const BaseString requested = UserPassportIdent(manager, name);
  BaseString ident = requested;
  FacePtr<Passport> passport = manager.OpenPassport(bag, ident, 1);
  TRACE(2, "%s -> %s", ident.c_str(), requested.c_str());
  *same = SamePassport(ident, requested);
  return passport;
}

// The user name of an export, split into user and domain.
SplitName SplitWideName(const char16_t* wide) {
  std::string name;
  if (!NameFromWide(wide, &name)) throw Error(plat::ERROR_INVALID_PARAMETER, BaseString("User name"));
  // The suite's one computer name, so that a name the enrolment wizard
  // calls local is local here too.
  return SplitUserName(name, plat::ComputerName());
}

// The token-server module that serves the default passport type; null when
// none does.
FacePtr<PassportServer::AdministrationFactory> FindAdministration(PassportManager& manager,
                                                                  const std::string& domain,
                                                                  ModuleStatus* module, bool trace) {
  FacePtr<TokenServerLocator> locator(BaseString("PassportServer::CID_TokenServerLocator"),
                                      BaseString("kvserver"));
  FacePtr<PassportServer::AdministrationFactory> factory(locator->GetServerObject(
      BaseString("PassportServer::CID_AdministrationFactory"), BaseString(domain.c_str())));
  const std::vector<ModuleStatus> modules = factory->GetModulesStatus();
  const std::string passType = PassTypeOf(manager.GetDefaultPassport().ident);
  if (trace) TRACE(2, "Administration %s %d", passType.c_str(), static_cast<int>(modules.size()));
  for (const ModuleStatus& m : modules) {
    for (const BaseString& served : m.servedNames) {
      if (trace) TRACE(2, "%s", served.c_str());
      if (plat::AsciiStartsWithNoCase(passType, served.c_str())) {
        *module = m;
        return factory;
      }
    }
  }
  return nullptr;
}

// Whether "3" is among the administration's logon types.
bool AllowsLogonType3(PassportServer::Administration& admin) {
  MemoryProperties settings = admin.GetSettings();
  const std::string list = settings.GetString(BaseString("LogonType"), BaseString("")).c_str();
  bool found = false;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string entry = list.substr(start, comma - start);
    TRACE(2, "Logon %d", std::atoi(entry.c_str()));
    if (entry == "3") found = true;
    start = comma + 1;
  }
  return found;
}

bool IsServerUserPresent(PassportManager& manager, const SplitName& name, bool* canRegister) {
  TRACE(2, "IsServerUserPresent %s, %s", name.user.c_str(), name.domain.c_str());
  *canRegister = false;
  ModuleStatus module;
  FacePtr<PassportServer::AdministrationFactory> factory =
      FindAdministration(manager, name.domain, &module, true);
  if (!factory) throw Error(kErrorNoPassportType, BaseString("Cannot get passport type"));
  FacePtr<PassportServer::Administration> admin = factory->OpenAdministration(module.identifier);
  admin->Begin();
  *canRegister = AllowsLogonType3(*admin);
  const bool present = admin->HasPassport(BaseString(name.user.c_str()));
  TRACE(2, "User %s has %d status", name.user.c_str(), present ? 1 : 0);
  return present;
}

// Whether the user has a passport of the local type. On a remote default type
// the local type's passports are listed by name: a question writes no
// setting, and the machine's default is not the asker's to change.
bool IsPassportRegistered(const SplitName& name) {
  FacePtr<PassportManager> manager = OpenPassportManager();
  const bool remote = IsDefaultPassportRemote(*manager);
  if (remote && !name.domain.empty()) {
    bool canRegister = false;
    return IsServerUserPresent(*manager, name, &canRegister);
  }
  const std::string wanted = MakeLocalPassportName(name.user, name.domain);
  std::vector<BaseString> idents;
  bool listed = false;
  if (remote) {
    for (const PassportDescription& type : manager->EnumPassportTypes()) {
      if (IsLocalPassType(PassTypeOf(type.ident))) {
        idents = manager->EnumTypePassports(type.key);
        listed = true;
        break;
      }
    }
  }
  // No local type: the default's own passports.
  if (!listed) idents = manager->EnumPassports();
  for (const BaseString& ident : idents) {
    ParamMap map;
    map.Parse(ident);
    if (plat::AsciiEqualNoCase(map.Get("PASSPORT").c_str(), wanted)) return true;
  }
  return false;
}

// Operation 2 of the administration: log on as the user, proved by this
// process's account (NTLM). A refused logon shows in the refusal of the
// change that follows.
void LogonAsUser(PassportServer::Administration& admin, const SplitName& name) {
  MemoryProperties request;
  request.SetString(BaseString("Name"), BaseString(name.user.c_str()));
  request.SetString(BaseString("Domain"), BaseString(name.domain.c_str()));
  if (!hostclient::ProveByNtlm(
          [&](const Properties& step, Properties& reply) { return admin.Logon(step, reply); }, request))
    TRACE(1, "The server did not accept the logon");
}

// The opened administration of the module that serves the default type in the
// user's domain; null when no module serves it.
FacePtr<PassportServer::Administration> ConnectAdministration(PassportManager& manager,
                                                              const SplitName& name) {
  ModuleStatus module;
  FacePtr<PassportServer::AdministrationFactory> factory =
      FindAdministration(manager, name.domain, &module, false);
  if (!factory) {
    TRACE(2, "Adminsitration not found");
    return nullptr;
  }
  TRACE(2, "Adminsitration found %s", module.identifier.c_str());
  FacePtr<PassportServer::Administration> admin = factory->OpenAdministration(module.identifier);
  admin->Begin();
  return admin;
}

// True when there is nothing to create on the server: the user has a server
// passport, or the server does not let users be created here. Otherwise the
// user is asked, and created on the server on Yes.
bool VerifyUserExistence(PassportManager& manager, const SplitName& name) {
  TRACE(2, "VerifyUserExistence %s, %s", name.user.c_str(), name.domain.c_str());
  TRACE(2, "Connecting to server");
  try {
    FacePtr<PassportServer::Administration> admin = ConnectAdministration(manager, name);
    if (!admin) return true;
    TRACE(2, "Trying to logon");
    if (!AllowsLogonType3(*admin)) {
      TRACE(2, "Logon not found");
      return true;
    }
    TRACE(2, "Logon found");
    LogonAsUser(*admin, name);
    const BaseString user(name.user.c_str());
    if (admin->HasPassport(user)) {
      TRACE(2, "Passport is present");
      return true;
    }
    FacePtr<Gui::CommonDialogs> dialogs(BaseString("CID_Gui::CommonDialogs"), BaseString(""));
    const int answer = dialogs->MessageBox(
        0,
        BaseString("There is no passport for the current user on the server.\r\n\r\n"
                   "Do you want to create a new passport?"),
        BaseString("Fenmark fingerprint software"), plat::MB_YESNO | plat::MB_ICONWARNING, BaseString(""), 0);
    if (answer != plat::IDYES) throw Error(ERROR_CANCELLED, BaseString(""));
    admin->CreateUser(user, Binary(), user);
    return false;
  } catch (const Error& e) {
    TraceError("Cannot verify user on server", e);
    throw;
  }
}

// Removes the user's server passport, as far as the server lets this module
// log on as the user.
void DeleteServerUser(PassportManager& manager, const SplitName& name) {
  TRACE(2, "DeleteServerUser %s, %s", name.user.c_str(), name.domain.c_str());
  TRACE(2, "Connecting to server");
  try {
    FacePtr<PassportServer::Administration> admin = ConnectAdministration(manager, name);
    if (!admin) return;
    const BaseString user(name.user.c_str());
    if (!admin->HasPassport(user)) return;
    TRACE(2, "Trying to logon");
    if (!AllowsLogonType3(*admin)) {
      TRACE(2, "Logon not found");
      return;
    }
    TRACE(2, "Logon found");
    LogonAsUser(*admin, name);
    admin->DeletePassport(user);
  } catch (const Error& e) {
    TraceError("Cannot delete user on server", e);
    throw;
  }
}

// The user data record (not yet valid, no password) and the two key pairs.
void FillNewPassport(Passport& passport, const SplitName& name) {
  MemoryProperties record;
  record.SetNumber(BaseString(passwiz::kRecordValid), 0);
  record.SetString(BaseString(passwiz::kRecordPassword), BaseString(""));
  record.SetString(BaseString(passwiz::kRecordUser), BaseString(name.user.c_str()));
  // SplitUserName already made the computer's own name empty.
  record.SetString(BaseString(passwiz::kRecordDomain), BaseString(name.domain.c_str()));
  const passwiz::KeyLabels labels{"Public Sign", "Private Sign", "Public encrypt", "Private encrypt"};
  passwiz::FillNewPassport(passport, record, labels, [](const BaseString&) {});
}

// A new passport for a user who has none; a half-made passport, and a server
// user made on the way, are removed again when a step fails.
void CreateAndFill(PassportManager& manager, const SplitName& name, bool isServer, bool canRegister) {
  const bool serverUser = isServer && !name.domain.empty();
  bool serverUserCreated = false;
  std::string identifier;
  std::string friendly;
  if (serverUser) {
    if (!canRegister)
      throw Error(kErrorServerCreateRefused,
                  BaseString("Cannot create passport on server. This operation is not allowed."));
    if (VerifyUserExistence(manager, name)) throw Error(ERROR_CANCELLED, BaseString(""));
    serverUserCreated = true;
    identifier = name.user;
    friendly = name.user;
  } else {
    identifier = MakeLocalPassportName(name.user, name.domain);
    friendly = name.domain.empty() ? name.user : name.domain + "\\" + name.user;
  }
  FacePtr<Passport> passport;
  try {
    const BaseString type =
        isServer && name.domain.empty() ? FindLocalPassportIdent(manager) : BaseString("");
    passport = manager.CreatePassport(nullptr, type);
    passport->Init(0, 0, BaseString(friendly.c_str()), 0, 1, BaseString(identifier.c_str()));
    MemoryProperties none;
    passport->Enroll(&none);
    // A local passport is stored once filled (the fill ends with Update), so
    // that no crash leaves one with fingers but without its record and keys.
    if (serverUser) passport->Update();
    FillNewPassport(*passport, name);
  } catch (const Error& e) {
    TraceError("Cannot enroll 1", e);
    if (passport) {
      try {
        passport->Logon(nullptr, true);
        passport->Delete();
        passport->Update();
      } catch (const Error& undo) {
        TraceError("Cannot delete the new passport", undo);
      }
    }
    // The caller learns why the registration failed, not why the clean-up did.
    if (serverUserCreated) {
      try {
        DeleteServerUser(manager, name);
      } catch (const Error&) {  // traced inside
      }
    }
    throw;
  }
}

// A name the passport would carry otherwise than given ("" makes "User ",
// "bob " another passport than "bob") is refused before any finger.
void CheckUserName(const SplitName& name) {
  auto blanks = [](const std::string& s) { return !s.empty() && (s.front() == ' ' || s.back() == ' '); };
  if (name.user.empty()) throw Error(ERROR_PASSPORT_USER_NAME, BaseString("The user name is empty."));
  for (const std::string* part : {&name.user, &name.domain}) {
    if (!blanks(*part)) continue;
    const std::string text = "The user name '" + *part + "' begins or ends with a blank.";
    throw Error(ERROR_PASSPORT_USER_NAME, BaseString(text.c_str()));
  }
}

void RegisterUser(const SplitName& name) {
  CheckUserName(name);
  FacePtr<PassportManager> manager = OpenPassportManager();
  const bool isServer = IsDefaultPassportRemote(*manager);
  bool canRegister = true;
  const bool registered = isServer && !name.domain.empty() ? IsServerUserPresent(*manager, name, &canRegister)
                                                           : IsPassportRegistered(name);
  TRACE(2, "Server(%d) Registered(%d), CanRegister(%d)", isServer ? 1 : 0, registered ? 1 : 0,
        canRegister ? 1 : 0);
  if (!registered) {
    CreateAndFill(*manager, name, isServer, canRegister);
    return;
  }
  bool same = false;
  FacePtr<Passport> passport = OpenUserPassport(*manager, name, nullptr, &same);
  // The finger presented belongs to another user.
  if (!same) throw MakeSystemError(plat::ERROR_ACCESS_DENIED, BaseString(""), false);
  // Half made (fingers without the record and keys, left by a crash): the
  // registration completes it; the finger just given proves its owner.
  if (passwiz::FindRecords(*passport, passwiz::RecordTemplate(true, true)).empty()) {
    FillNewPassport(*passport, name);
    return;
  }
  MemoryProperties none;
  passport->UnblockAndEnroll(&none, false);
  passport->Update();
}

void ShowError(const Error& e, uint32_t owner, const BaseString& event) {
  try {
    FacePtr<Gui::CommonDialogs> dialogs(BaseString("CID_Gui::CommonDialogs"), BaseString(""));
    dialogs->ShowError(e, owner, BaseString(""), false, event, 0, BaseString(""));
  } catch (const Error& shown) {
    TraceError("Cannot show the error", shown);
  }
}

}  // namespace
}  // namespace uvm

extern "C" __attribute__((visibility("default"))) uint32_t VerifyDataInGINA(uint32_t owner,
                                                                            const char16_t* pwUsername,
                                                                            uvm::GinaPtrs* ginaPtrs,
                                                                            int32_t* bResult) {
  TRACE_ASSERT(pwUsername);
  TRACE_ASSERT(bResult);
  if (!pwUsername || !bResult) return uvm::kVerifyFailedShown;
  TRACE(2, "VerifyDataInGINA %p, %p", static_cast<void*>(ginaPtrs), static_cast<void*>(bResult));
  *bResult = 0;
  uint32_t result = uvm::kVerifyRan;
  try {
    uvm::ExportWatch watch(ginaPtrs);
    // Only a watched call's dialogs end on the secure-attention event.
    const BaseString interrupt(watch.Running() ? uvm::kInterruptEventName : "");
    try {
      const uvm::SplitName name = uvm::SplitWideName(pwUsername);
      FacePtr<PassportManager> manager = uvm::OpenPassportManager();
      FacePtr<ClientCaptionDialogGetter> getter(BaseString("CID_CaptionDialog"), BaseString("kvserver"));
      FacePtr<ClientCaptionDialog> caption = getter->Get();
      // Gone before the export returns, also when the opening fails.
      const CaptionEnd end(getter, caption, [&manager] { manager->GetDefaultPassport(); });
      if (watch.Running()) caption->SetInterruptEvent(interrupt);
      caption->SetParent(owner);
      MemoryProperties none;
      bool same = false;
      uvm::OpenUserPassport(*manager, name, &none, &same);
      *bResult = same ? 1 : 0;
      TRACE(2, "Operation result %d", *bResult);
    } catch (const Error& e) {
      uvm::TraceError("Cannot verify", e);
      if (e.HasCode(ERROR_CANCELLED)) {
        result = uvm::kVerifyCancelled;
      } else {
        uvm::ShowError(e, 0, interrupt);
        result = uvm::kVerifyFailedShown;
      }
    }
    watch.Finish();
  } catch (const Error& e) {
    uvm::TraceError("Cannot verify", e);
    return e.HasCode(ERROR_CANCELLED) ? uvm::kVerifyCancelled : uvm::kVerifyFailedShown;
  }
  return result;
}

extern "C" __attribute__((visibility("default"))) uint32_t IsUserDataRegistered(const char16_t* pwUsername,
                                                                                int32_t* bResult) {
  TRACE_ASSERT(pwUsername);
  TRACE_ASSERT(bResult);
  if (!pwUsername || !bResult) return plat::ERROR_INVALID_PARAMETER;
  TRACE(2, "IsUserFPRegistered %p", static_cast<void*>(bResult));
  *bResult = 0;
  try {
    *bResult = uvm::IsPassportRegistered(uvm::SplitWideName(pwUsername)) ? 1 : 0;
  } catch (const Error& e) {
    uvm::TraceError("Cannot get user", e);
    return e.GetCode(0);
  }
  return 0;
}

extern "C" __attribute__((visibility("default"))) uint32_t CanRegisterUserData(const char16_t* pszwUsername,
                                                                               int32_t* pfResult) {
  TRACE_ASSERT(pszwUsername);
  TRACE_ASSERT(pfResult);
  if (!pszwUsername || !pfResult) return plat::ERROR_INVALID_PARAMETER;
  try {
    FacePtr<PassportManager> manager = uvm::OpenPassportManager();
    if (!uvm::IsDefaultPassportRemote(*manager)) {
      *pfResult = 1;
      return 0;
    }
    const uvm::SplitName split = uvm::SplitWideName(pszwUsername);
    if (split.domain.empty()) {
      *pfResult = 1;
      return 0;
    }
    bool canRegister = false;
    const bool present = uvm::IsServerUserPresent(*manager, split, &canRegister);
    *pfResult = present || canRegister ? 1 : 0;
  } catch (const Error& e) {
    uvm::TraceError("Cannot CanRegisterUserData", e);
    return e.GetCode(0);
  }
  return 0;
}

extern "C" __attribute__((visibility("default"))) uint32_t RegisterUserData(uint32_t owner,
                                                                            const char16_t* pwUsername,
                                                                            uvm::GinaPtrs* ginaPtrs,
                                                                            int32_t* bResult) {
  TRACE_ASSERT(pwUsername);
  TRACE_ASSERT(bResult);
  if (!pwUsername || !bResult) return plat::ERROR_INVALID_PARAMETER;
  TRACE(2, "DoFPRegistration %p, %p", static_cast<void*>(ginaPtrs), static_cast<void*>(bResult));
  *bResult = 0;
  uint32_t result = 0;
  try {
    uvm::ExportWatch watch(ginaPtrs);
    try {
      uvm::RegisterUser(uvm::SplitWideName(pwUsername));
      *bResult = 1;
    } catch (const Error& e) {
      uvm::TraceError("Cannot enroll 2", e);
      uvm::ShowError(e, owner, BaseString(""));
      result = e.GetCode(0);
    }
    watch.Finish();
  } catch (const Error& e) {
    uvm::TraceError("Cannot enroll 3", e);
    uvm::ShowError(e, owner, BaseString(""));
    return e.GetCode(0);
  }
  return result;
}
