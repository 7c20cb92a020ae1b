#include "passvault/ServerOwners.h"

#include <unistd.h>

#include <string>
#include "Error.h"
#include "ErrorCodes.h"
#include "FacePtr.h"
#include "LocalCache.h"
#include "Names.h"
#include "Trace.h"
#include "hostclient/TokenFaces.h"
#include "plat/account.h"
#include "plat/ascii.h"
#include "plat/caller.h"
#include "plat/regkey.h"

TRACE_MODULE("ServerOwners");

namespace passvault::owners {

namespace {

std::string DatabaseKey(const BaseString& database) {
  CheckDatabaseName(database);
  return std::string(kOwnersKey) + "\\" + plat::AsciiLower(database.c_str());
}

std::string ValueName(const BaseString& user) {
  CheckUserName(user);
  return plat::AsciiLower(user.c_str());
}

// Whether the service keeps a local copy of user's passport in database.
bool HasCopy(const BaseString& database, const BaseString& user) {
  CheckDatabaseName(database);
  CheckUserName(user);
  const std::string key =
      std::string("SOFTWARE\\") + cache::kStoreBag + "\\" + database.c_str() + "\\" + user.c_str();
  const plat::CallAs asService(::geteuid());  // the copies are the service's
  plat::RegKey k;
  return k.Open(plat::HKEY_LOCAL_MACHINE, key.c_str(), plat::KEY_READ) == 0;
}

// Whether any account is recorded as the owner of user's passport in database.
bool HasRecord(const BaseString& database, const BaseString& user) {
  const plat::CallAs asService(::geteuid());  // the record is the service's
  plat::RegKey k;
  uint32_t owner = 0;
  return k.Open(plat::HKEY_LOCAL_MACHINE, DatabaseKey(database).c_str(), plat::KEY_READ) == 0 &&
         k.ReadDword(ValueName(user).c_str(), &owner) == 0;
}

// What failed where, and the registry's reason.
Error StoreError(const char* what, const std::string& key, long code) {
  BaseString text;
  text.Format("Cannot %s the owners of server passports in '%s' (%ld).", what, key.c_str(), code);
  return MakeFileError(ERROR_PASSPORT_REGISTRY, text, static_cast<uint32_t>(code));
}

}  // namespace

void Record(const BaseString& database, const BaseString& user, uid_t uid) {
  const std::string key = DatabaseKey(database);
  const std::string name = ValueName(user);
  const plat::CallAs asService(::geteuid());  // the record is the service's
  plat::RegKey top;
  // Protected before anything is written below it; a key that stays open
  // to others must not hold the record.
  long rc = top.Create(plat::HKEY_LOCAL_MACHINE, kOwnersKey, plat::KEY_ALL_ACCESS);
  if (rc == 0) rc = plat::RegProtectKey(top.Get());
  if (rc != 0) throw StoreError("protect", kOwnersKey, rc);
  top.Close();
  plat::RegKey k;
  rc = k.Create(plat::HKEY_LOCAL_MACHINE, key.c_str(), plat::KEY_ALL_ACCESS);
  if (rc == 0) rc = k.WriteDword(name.c_str(), static_cast<uint32_t>(uid));
  if (rc != 0) throw StoreError("write", key, rc);
  TRACE(2, "Server passport %s of %s belongs to uid %u", name.c_str(), database.c_str(),
        static_cast<unsigned>(uid));
}

bool IsOwner(const BaseString& database, const BaseString& user, uid_t uid) {
  std::string key;
  std::string name;
  try {
    key = DatabaseKey(database);
    name = ValueName(user);
  } catch (const Error&) {
    return false;
  }
  const plat::CallAs asService(::geteuid());  // the record is the service's
  plat::RegKey k;
  uint32_t owner = 0;
  if (k.Open(plat::HKEY_LOCAL_MACHINE, key.c_str(), plat::KEY_READ) != 0 ||
      k.ReadDword(name.c_str(), &owner) != 0)
    return false;
  return owner == static_cast<uint32_t>(uid);
}

void Forget(const BaseString& database, const BaseString& user) {
  const std::string key = DatabaseKey(database);
  const std::string name = ValueName(user);
  const plat::CallAs asService(::geteuid());  // the record is the service's
  plat::RegKey k;
  if (k.Open(plat::HKEY_LOCAL_MACHINE, key.c_str(), plat::KEY_ALL_ACCESS) != 0) return;
  const long rc = k.DeleteValue(name.c_str());
  if (rc != 0 && rc != 2) throw StoreError("change", key, rc);
}

}  // namespace passvault::owners

namespace passvault::owners {

BaseString ResolveDatabase(const BaseString& database) {
  if (!database.IsEmpty()) return database;
  FacePtr<TokenServerLocator> locator(BaseString(hostclient::kLocatorClass), BaseString(""));
  return locator->GetDefault();
}

namespace {

// The account a call is served for, when user is its own name, and the
// database the passport's name stands in, as opening resolves it; false
// when either is missing.
bool CallerNamedIn(const BaseString& user, const BaseString& database, plat::Account* account,
                   BaseString* resolved) {
  if (!plat::AccountOfUid(plat::CallerUid(), account) || !plat::AsciiEqualNoCase(account->user, user.c_str()))
    return false;
  try {
    *resolved = ResolveDatabase(database);
  } catch (const Error& e) {
    TRACE(2, "No database to look %s up in: %s", user.c_str(), e.Format().c_str());
    return false;
  }
  return !resolved->IsEmpty();
}

}  // namespace

bool CallerOwns(const BaseString& user, const BaseString& database) {
  if (plat::IsAdministrator()) return true;
  plat::Account a;
  BaseString resolved;
  if (!CallerNamedIn(user, database, &a, &resolved)) return false;
  return plat::AsciiEqualNoCase(a.domain, resolved.c_str()) || IsOwner(resolved, user, a.uid);
}

bool CallerMayClaim(const BaseString& user, const BaseString& database) {
  if (CallerOwns(user, database)) return true;
  plat::Account a;
  BaseString resolved;
  if (!CallerNamedIn(user, database, &a, &resolved)) return false;
  try {
    return !HasCopy(resolved, user) && !HasRecord(resolved, user);
  } catch (const Error&) {
    return false;  // names that cannot name a key claim nothing
  }
}

void CheckCaller(const BaseString& user, const BaseString& database, bool claim) {
  if (claim ? CallerMayClaim(user, database) : CallerOwns(user, database)) return;
  BaseString text;
  text.Format("Only the owner of server passport '%s' or an administrator may use it.", user.c_str());
  throw Error(ERROR_PASSPORT_MODE, text);
}

bool CallerHasAny() {
  if (plat::IsAdministrator()) return true;
  plat::Account a;
  if (!plat::AccountOfUid(plat::CallerUid(), &a)) return false;
  const BaseString user(a.user.c_str());
  const BaseString domain(a.domain.c_str());
  if (IsKeyName(user) && IsKeyName(domain) && HasCopy(domain, user)) return true;
  const plat::CallAs asService(::geteuid());  // the records are the service's
  plat::RegKey top;
  if (top.Open(plat::HKEY_LOCAL_MACHINE, kOwnersKey, plat::KEY_READ) != 0) return false;
  for (const std::string& database : top.SubKeys()) {
    plat::RegKey k;
    if (k.Open(top.Get(), database.c_str(), plat::KEY_READ) != 0) continue;
    for (const plat::RegValue& v : k.Values(false)) {
      uint32_t owner = 0;
      if (k.ReadDword(v.name.c_str(), &owner) == 0 && owner == static_cast<uint32_t>(a.uid)) return true;
    }
  }
  return false;
}

}  // namespace passvault::owners
