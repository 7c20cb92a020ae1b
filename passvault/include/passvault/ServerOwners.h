#pragma once
// Which local account owns a server passport: the account that proved
// itself to the token server as the passport's user (its password or its
// NTLM logon) when it enrolled or saved the passport through the service.
// A local account's domain is the computer's name, never the token server's
// database, so its own server passports are known by this record alone.
//
// Kept by the service in its own protected machine key (administrators and
// the service only): "SOFTWARE\Orvane\Passport\2.0\ServerOwners\<database>",
// one number per user (value name the user, lower case; data the account's
// uid). Read and written with the service's own rights, whatever account
// the calling thread acts for: the accounts served may neither read nor
// change it.
#include <sys/types.h>

#include "BaseString.h"

namespace passvault::owners {

constexpr const char kOwnersKey[] = "SOFTWARE\\Orvane\\Passport\\2.0\\ServerOwners";

// Records uid as the owner of user's passport in database. Names that
// cannot name a key are refused (ERROR_PASSPORT_USER_NAME); a store that
// cannot be written throws its error.
void Record(const BaseString& database, const BaseString& user, uid_t uid);
// Whether the record names uid as the owner of user's passport in database.
// False for names that cannot name a key and for a store that cannot be read.
bool IsOwner(const BaseString& database, const BaseString& user, uid_t uid);
// Removes the record of user's passport in database; a missing one is no
// error.
void Forget(const BaseString& database, const BaseString& user);

// The database a server passport's name stands in: the one named, else
// (none, or an empty one) the locator's default. Opening, loading, saving
// and the owner rule all go by it; throws when the locator cannot be had.
BaseString ResolveDatabase(const BaseString& database);

// Whether the account a call is served for reaches user's server passport
// in database (its local copy and its owner record): an administrator
// always; another account when user is its own name and the database its
// domain, or the record names it. The database is the one opening takes:
// none named (or an empty one) is the default database, and without one
// nobody but an administrator reaches the name.
bool CallerOwns(const BaseString& user, const BaseString& database);
// Whether that account may name a new server passport user in database: it
// owns it, or user is its own name and the service keeps nothing of that
// passport (no local copy, no owner record), so that the name reaches
// nobody else's.
bool CallerMayClaim(const BaseString& user, const BaseString& database);
// Refuses (ERROR_PASSPORT_MODE, naming the passport) unless CallerOwns, or
// CallerMayClaim when claim is set.
void CheckCaller(const BaseString& user, const BaseString& database, bool claim);
// Whether the account a call is served for owns a server passport here: an
// owner record of its uid, or a local copy of its own name in its domain.
bool CallerHasAny();

}  // namespace passvault::owners
