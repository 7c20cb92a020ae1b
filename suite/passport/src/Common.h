#pragma once
// Small helpers of the passport manager's sources.
#include <string>
#include "BaseString.h"
#include "plat/ascii.h"

namespace passport {

inline BaseString S(const char* s) { return BaseString(s); }
inline BaseString S(const std::string& s) { return BaseString(s.c_str()); }

// Passport names compare without regard to ASCII case.
inline std::string Lower(const BaseString& s) { return plat::AsciiLower(s.c_str()); }

}  // namespace passport
