#pragma once
// Proves that a user name, domain and password are accepted without changing
// anything: a password check of the account, and where this process lacks
// the privilege for it, a complete NTLM authentication between a client and
// a server inside the process. Returns normally when accepted, else throws.
#include "BaseString.h"

// Throws the Error of the refusal's Windows code.
void TryLogonUser(const BaseString& user, const BaseString& domain, const BaseString& password);
// The NTLM test alone; throws an Error with the layer "Incorrect username or
// password." over the failing status.
void SSPLogonUser(const BaseString& domain, const BaseString& user, const BaseString& password);
