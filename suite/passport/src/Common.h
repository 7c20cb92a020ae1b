#pragma once
// Small helpers of the passport manager's sources.
#include <unistd.h>

#include <string>
#include "BaseString.h"
#include "passvault/ServerOwners.h"
#include "plat/account.h"
#include "plat/ascii.h"
#include "plat/caller.h"
#include "plat/directory.h"
#include "plat/registry.h"

namespace passport {

inline BaseString S(const char* s) { return BaseString(s); }
inline BaseString S(const std::string& s) { return BaseString(s.c_str()); }

// Passport names compare without regard to ASCII case.
inline std::string Lower(const BaseString& s) { return plat::AsciiLower(s.c_str()); }

// Whether the account a call is served for may act as an administrator: the
// platform's one answer for the account the thread acts for.
inline bool CallerIsAdministrator() { return plat::IsAdministrator(); }

// The account a call is served for, by the name the logon looks its
// passports up with; false for an id without an account.
inline bool CallerAccount(plat::Account* out) { return plat::AccountOfUid(plat::CallerUid(), out); }

// Whether the caller may see and change the local passport name: an
// administrator, or the account the name stands for ("User <account>", or
// "User <domain> <account>" for an account of another domain), as the logon
// and the enrolment name it.
inline bool CallerOwnsLocal(const BaseString& name) {
  if (CallerIsAdministrator()) return true;
  plat::Account a;
  if (!CallerAccount(&a)) return false;
  const std::string own = plat::AsciiEqualNoCase(a.domain, plat::ComputerName())
                              ? "User " + a.user
                              : "User " + a.domain + " " + a.user;
  return plat::AsciiEqualNoCase(own, name.c_str());
}

// The same for a server passport: its user is the caller's account, in the
// caller's domain when the passport names one, or in the database where
// this account proved itself to the token server as that user (a local
// account's domain is the computer's name).
inline bool CallerOwnsServer(const BaseString& user, const BaseString& database) {
  if (CallerIsAdministrator()) return true;
  plat::Account a;
  if (!CallerAccount(&a) || !plat::AsciiEqualNoCase(a.user, user.c_str())) return false;
  return database.IsEmpty() || plat::AsciiEqualNoCase(a.domain, database.c_str()) ||
         passvault::owners::IsOwner(database, user, a.uid);
}

}  // namespace passport
