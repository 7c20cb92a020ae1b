#pragma once
// Small helpers of the passport manager's sources.
#include <unistd.h>

#include <string>
#include "BaseString.h"
#include "plat/account.h"
#include "plat/ascii.h"
#include "plat/registry.h"

namespace passport {

inline BaseString S(const char* s) { return BaseString(s); }
inline BaseString S(const std::string& s) { return BaseString(s.c_str()); }

// Passport names compare without regard to ASCII case.
inline std::string Lower(const BaseString& s) { return plat::AsciiLower(s.c_str()); }

// Whether the account a call is served for may act as an administrator:
// root, or the service's own account when this process counts as one (a
// service, a test or the demo run by one user). The process's own answer
// alone would make every caller of a root service an administrator.
inline bool CallerIsAdministrator() {
  const uid_t caller = plat::CallerUid();
  return caller == 0 || (caller == ::geteuid() && plat::IsAdministrator());
}

}  // namespace passport
