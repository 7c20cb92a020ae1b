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
// Whether a passport whose friendly name ("FNAME") is owner belongs to the
// account of domain: the account itself when domain is the computer's name,
// else "domain\account"; an empty owner belongs to anybody. A server
// passport is named after the token server's database, which is not a local
// account's domain: there the name after the backslash must be the account,
// as the passport manager opens it by its name only for the account that
// proved itself that user on the server.
bool IsOwnPassport(const BaseString& owner, const BaseString& account, const BaseString& domain, bool server);
// The account exists in its domain (empty or the computer name: locally).
bool UserExists(const BaseString& domain, const BaseString& user);
// Sets the account's password; oldPassword answers the prompt for the
// current one. 0 or the Windows error of the refusal.
uint32_t ChangeAccountPassword(const BaseString& user, const BaseString& oldPassword,
                               const BaseString& newPassword);

}  // namespace passwiz
