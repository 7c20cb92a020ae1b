#pragma once
// What the passport wizards ask of the machine: whether the suite runs in
// secure mode, whose account the caller is, whether an account exists, and
// password changes.
#include <cstdint>
#include "BaseString.h"

namespace passwiz {

// HKLM "Software\Orvane\Passport" DWORD "OEM" is 0; missing or of another
// type counts as 1 (not secure).
bool IsSecureMode();
// The account the calling thread acts for; domain starts as the computer
// name. Empty account when it cannot be told.
BaseString GetCurrentAccount(BaseString& domain);
// The account exists in its domain (empty or the computer name: locally).
bool UserExists(const BaseString& domain, const BaseString& user);
// Sets the account's password; oldPassword answers the prompt for the
// current one. 0 or the Windows error of the refusal.
uint32_t ChangeAccountPassword(const BaseString& user, const BaseString& oldPassword,
                               const BaseString& newPassword);

}  // namespace passwiz
