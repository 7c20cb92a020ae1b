#pragma once
// The encrypted local copy of users' passport data bags in the machine
// registry, so that a user can log on while no token server answers.
//
// Layout below HKLM\SOFTWARE: "Orvane\Passport\2.0\ServerPassport\<database>
// \<user>" holds the record (binary value named after the user) and
// "LastChange"; "Orvane\Passport\2.0\ServerPassportInfo" holds the last write
// time and, optionally, "cachedlogonscount". The store keys are protected
// (administrators and the service only) before anything is written below them.
// The copies are the service's: every function here reads and writes them
// with the service's own rights, whatever account the calling thread acts
// for (the passport manager has checked that account's claim first).
//
// Record (archive): u32 version (4; 3 and 2 are read), u32 key mechanism, u32
// cipher mechanism, u32 key bits (absent in version 2: 128), Binary cipher
// text. Plain text: u32 3, u32 n, "Kv1", n bytes of the bag's export, one
// spare byte; in version 4 then the SHA-1 digest of all that, so that damage
// anywhere in the record is found when it is read. Records of the earlier
// versions are rewritten as version 4 at the next store.
#include <cstdint>
#include "Binary.h"
#include "Properties.h"

namespace passvault::cache {

constexpr const char kStoreBag[] = "Orvane\\Passport\\2.0\\ServerPassport";
constexpr const char kBioBag[] = "Orvane\\Passport\\2.0\\ServerPassportBio";
constexpr const char kInfoBag[] = "Orvane\\Passport\\2.0\\ServerPassportInfo";
constexpr const char kWinlogonBag[] = "Microsoft\\Windows NT\\CurrentVersion\\Winlogon";

// The number of users kept per database; 0 disables the cache.
uint32_t Limit();

// The pass phrase of a user: lower-case(user + fixed suffix).
BaseString PassPhrase(const BaseString& user);
Binary EncryptData(const Binary& data, const BaseString& passPhrase);
Binary DecryptData(const Binary& record, const BaseString& passPhrase);

// Reads the user's record into data. False (data cleared) when the user has
// no cache bag; true otherwise, also when the record is empty. A record that
// cannot be read (damaged, another key or version) throws with the layer
// ERROR_PASSPORT_REGISTRY. Names are checked before the registry is touched.
bool Read(const BaseString& database, const BaseString& user, Properties& data);
// Writes data as the user's record, evicting the oldest users of the
// database first when the user is new.
void Store(const BaseString& database, const BaseString& user, const Properties& data);
// Removes the user's cache bag; a missing bag is no error.
void DeleteUser(const BaseString& database, const BaseString& user);
// Creates the two store keys when missing and limits them to administrators
// and the service; failures are ignored (the keys keep their access).
void ProtectKeys();

}  // namespace passvault::cache
