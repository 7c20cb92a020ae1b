#pragma once
// Small helpers of the passport manager's sources.
#include <unistd.h>

#include <string>
#include "BaseString.h"
#include "plat/account.h"
#include "plat/ascii.h"
#include "plat/caller.h"
#include "plat/registry.h"

namespace passport {

inline BaseString S(const char* s) { return BaseString(s); }
inline BaseString S(const std::string& s) { return BaseString(s.c_str()); }

// Passport names compare without regard to ASCII case.
inline std::string Lower(const BaseString& s) { return plat::AsciiLower(s.c_str()); }

// Whether the account a call is served for may act as an administrator: the
// platform's one answer for the account the thread acts for.
inline bool CallerIsAdministrator() { return plat::IsAdministrator(); }

}  // namespace passport
