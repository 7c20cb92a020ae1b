#pragma once
// The settings behind the security wizards, apart from any window: the
// security mode ("OEM"), whether fast user switching blocks secure mode, and
// the administrator password, kept only as a slow salted derivation in a key
// that only administrators (and the service) may read.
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

// The earlier stored form of a password typed in the process's ANSI code
// page: MD5 of the fixed salt and of the password's UTF-8 form, each with
// its terminating zero byte (16 bytes, "Administrator" under HKLM
// SOFTWARE\Kestrune\Gatemark\1.0, which every account may read, until the
// service moves it into the protected key; AdminPassword.h). Only read: a
// value of this form is accepted once and rewritten in the derived form.
Binary LegacyAdminDigest(const BaseString& password);

// Whether password is the administrator password; throws when none is
// stored. A matching value of the earlier form, in the protected key or
// still where every account reads it, is rewritten in the derived form, and
// the earlier value removed.
bool CheckAdminPassword(const BaseString& password);
// Stores scrypt of the password's UTF-8 form under a new random salt in the
// protected key, and removes any value of the earlier form.
void StoreAdminPassword(const BaseString& password);

}  // namespace security
