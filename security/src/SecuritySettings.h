#pragma once
// The settings behind the security wizards, apart from any window: the
// security mode ("OEM"), whether fast user switching blocks secure mode, and
// the administrator password kept only as a salted digest ("Administrator").
#include <cstdint>

#include "BaseString.h"
#include "Binary.h"

namespace security {

constexpr uint32_t kModeSecure = 0;
constexpr uint32_t kModeConvenient = 1;

// "OEM" under HKLM SOFTWARE\Orvane\Passport; missing counts as convenient.
uint32_t ReadMode();
void WriteMode(uint32_t mode);

// Fast user switching is chosen ("FUS" = 1) and no replacement logon module
// is installed (a "GinaDll" value of any type turns it off).
bool IsFusOn();

// The stored form of a password typed in the process's ANSI code page: MD5
// of the fixed salt and of the password's UTF-8 form, each with its
// terminating zero byte. Other components check this value, so its format
// stays as it is.
Binary AdminDigest(const BaseString& password);

// Whether password matches the stored digest; throws when there is none.
bool CheckAdminPassword(const BaseString& password);
void StoreAdminPassword(const BaseString& password);

}  // namespace security
