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

// The same for a server passport: passvault's one rule (its user is the
// caller's account, in the caller's domain or where a record names it).
inline bool CallerOwnsServer(const BaseString& user, const BaseString& database) {
  return passvault::owners::CallerOwns(user, database);
}

}  // namespace passport
