#pragma once
// Passwords checked through PAM, and the account a thread acts for.
//
// Every password check runs one PAM conversation of the service named by
// SetPamService (default "fenmark", or $FENMARK_PAM_SERVICE): authenticate
// with the password, then the account check. The outcome keeps apart what a
// Windows logon told its callers, each with the Windows error number it gave.
// The layer's own copies of passwords are wiped before they are freed (the
// answers handed to PAM are PAM's to wipe), and passwords are never written
// anywhere.
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "plat/api.h"
#include "plat/caller.h"
#include "plat/error.h"

namespace plat {

enum class PasswordCheck {
  kOk,           // right password, the account may log on (0)
  kWrong,        // wrong password or unknown user (1326)
  kRestricted,   // right password, the account may not log on this way (1327)
  kNoPrivilege,  // this process may not check the password (1314)
  kExpired,      // right password, the account has expired (1793)
  kMustChange,   // right password, it must be changed first (1907)
  kFailed,       // the PAM service cannot answer (1311)
};

struct PasswordResult {
  PasswordCheck check = PasswordCheck::kFailed;
  uint32_t winError = ERROR_NO_LOGON_SERVERS;  // 0 for kOk
  int pamCode = 0;                             // the PAM result that decided
  std::string pamText;                         // pam_strerror of it
};

// The PAM service of every check; empty restores the default.
PLAT_API void SetPamService(const std::string& name);
PLAT_API std::string PamService();

// `user` is a local name or "DOMAIN\user" (the form winbind's module takes).
PLAT_API PasswordResult CheckPassword(const std::string& user, const std::string& password);
// True when the account's password is empty: the empty password is accepted,
// whether or not the account may then log on (a service that refuses empty
// passwords answers false).
PLAT_API bool HasEmptyPassword(const std::string& user);
// Changes the password through the service's password modules; oldPassword
// answers prompts for the current password, newPassword all others. Answers
// kOk, kWrong (old password refused), kNoPrivilege or kFailed (the new
// password refused: NERR_PasswordTooShort).
PLAT_API PasswordResult ChangePassword(const std::string& user, const std::string& oldPassword,
                                       const std::string& newPassword);

// ---- identity ----

struct Account {
  std::string user;    // the account name
  std::string domain;  // "DOMAIN" of a "DOMAIN\user" name, else the computer name
  uid_t uid = 0;
};

// The account of a user id (getpwuid); false when the id has none.
PLAT_API bool AccountOfUid(uid_t uid, Account* out);
// Splits "DOMAIN\user"; a name without a backslash is a local account.
PLAT_API Account SplitAccountName(const std::string& name);

// The account the calling thread acts for (CallerUid and CallAs, in
// plat/caller.h), with its name.
PLAT_API Account CurrentAccount();

// Wipes a buffer so that the compiler cannot drop the stores.
PLAT_API void WipeSecret(void* data, size_t size);
PLAT_API void WipeSecret(std::string& text);

}  // namespace plat
