/*
 * Keeps encrypted copies of users' data bags in the registry, one key per user below one key per
 * database. Store exports a bag, EncryptData frames it with a header and digest, encrypts it and
 * archives the result as one record; Read takes the same path backwards through DecryptData and
 * the import. The cipher key comes from PassPhrase(user), so a record belongs to the name it was
 * written under. The functions keep nothing in memory between calls. Those that touch the registry
 * first switch to the process's effective user, and names are checked while a key path is built,
 * before that path is opened.
 */
#include "LocalCache.h"

#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include "Archive.h"
#include "BaseString.h"
#include "CryptFaces.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "FacePtr.h"
#include "Names.h"
#include "PersistentProperties.h"
#include "Trace.h"
#include "plat/caller.h"
#include "plat/registry.h"
#include "plat/text.h"

TRACE_MODULE("PassportCache");

namespace passvault::cache {

namespace {

// Version 4 carries a digest of the plain text under the cipher; 3 and 2
// (written by earlier releases) have none and are still read.
constexpr uint32_t kRecordVersion = 4;
constexpr uint32_t kUncheckedRecordVersion = 3;
constexpr uint32_t kOldRecordVersion = 2;
constexpr uint32_t kPayloadVersion = 3;
constexpr uint32_t kKeyMechanism = 0x81000000;     // Blowfish key from a password
constexpr uint32_t kCipherMechanism = 0x81000001;  // Blowfish, ECB
constexpr uint32_t kKeyBits = 56;
constexpr uint32_t kOldKeyBits = 128;
// Counts 4 bytes of version, 4 of length, 3 of magic and the spare byte behind the data, which is
// why it is one more than kDataOffset. A bag of 100 bytes gives 112 bytes before the digest.
constexpr uint32_t kHeaderSize = 12;
constexpr uint32_t kMagicOffset = 8;
constexpr uint32_t kDataOffset = 11;
constexpr const char kMagic[] = "Kv1";
constexpr uint32_t kMagicSize = 3;
// Part of every pass phrase: with another value the records already stored would no longer
// decrypt.
constexpr const char kSuffix[] = "Q4#T8-R2+";
constexpr const char kDefaultLimit[] = "5";
constexpr uint32_t kUtf8 = 65001;
constexpr uint32_t kDigestMechanism = 0x220;  // SHA-1
constexpr uint32_t kDigestSize = 20;

Error WrongKey() {
  return Error(ERROR_PASSPORT_WRONG_KEY, BaseString("Data is encrypted with different key."));
}

// LoadPassportData looks for this code to tell a copy that cannot be read, which it deletes, from
// other failures, which it passes on.
void AddRegistryLayer(Error& e) {
  e.AddLayer(ERROR_PASSPORT_REGISTRY, BaseString("Cannot process registry data."));
}

uint32_t Now() { return static_cast<uint32_t>(std::time(nullptr)); }

// Little-endian whatever the host's byte order and the alignment of p; the caller makes sure that
// four bytes are there.
uint32_t ReadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The pass phrase in UTF-8 with its terminating zero; the wide copy on the
// way is wiped.
Binary Utf8Material(const BaseString& phrase) {
  // The length -1 makes both conversions run to the terminating zero and count it, so the zero
  // becomes part of the key material.
  const int wide = plat::MultiByteToWideChar(0, phrase.c_str(), -1, nullptr, 0);
  // A phrase that cannot be converted is used with its own bytes, the same material AnsiMaterial
  // gives.
  if (wide <= 0) return Binary(phrase.c_str(), static_cast<uint32_t>(std::strlen(phrase.c_str()) + 1));
  std::u16string w(static_cast<size_t>(wide), u'\0');
  (void)plat::MultiByteToWideChar(0, phrase.c_str(), -1, w.data(), wide);
  const int bytes = plat::WideCharToMultiByte(kUtf8, w.data(), -1, nullptr, 0);
  Binary out;
  if (bytes > 0) {
    uint8_t* dst = out.PrepareWriting(static_cast<uint32_t>(bytes), false, false);
    (void)plat::WideCharToMultiByte(kUtf8, w.data(), -1, reinterpret_cast<char*>(dst), bytes);
  }
  std::fill(w.begin(), w.end(), u'\0');
  return out;
}

// For a plain ASCII phrase this equals Utf8Material, and DecryptData then knows that there is no
// second key to try.
Binary AnsiMaterial(const BaseString& phrase) {
  return Binary(phrase.c_str(), static_cast<uint32_t>(std::strlen(phrase.c_str()) + 1));
}

// Mechanism and bits are the constants above when encrypting, but come from the record when
// decrypting, so records made with other settings still open.
FacePtr<IID_SymmetricKey> DeriveKey(uint32_t mechanism, const Binary& material, uint32_t bits) {
  FacePtr<IID_SymmetricKeyFactory> factory(BaseString("CID_SymmetricKeyFactoryImpl"), BaseString(""));
  return factory->DeriveKey(mechanism, material, bits);
}

Binary Digest(const uint8_t* data, uint32_t size) {
  FacePtr<IID_Hash> hash(BaseString("CID_HashImpl"), BaseString(""));
  hash->Init(kDigestMechanism);
  hash->Update(Binary(data, size));
  return hash->Final();
}

// The size is tested first: it keeps the reads at offsets 0 to 3 and 8 to 10 inside a short
// payload.
bool PayloadHeaderOk(const Binary& payload) {
  return payload.GetSize() >= kHeaderSize && ReadU32(payload.GetBegin()) == kPayloadVersion &&
         std::memcmp(payload.GetBegin() + kMagicOffset, kMagic, kMagicSize) == 0;
}

// The check refuses a backslash among others, so a database name stays one component of the path
// and cannot lead to another key.
BaseString DatabaseBag(const BaseString& database) {
  CheckDatabaseName(database);
  return BaseString(kStoreBag) + "\\" + database;
}

BaseString UserBag(const BaseString& database, const BaseString& user) {
  CheckUserName(user);
  return DatabaseBag(database) + "\\" + user;
}

// The leading decimal number of text: blanks, an optional sign, digits.
uint32_t LeadingNumber(const BaseString& text) {
  // Text without digits yields 0, which turns the cache off; "10 users" yields 10.
  const char* p = text.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  return static_cast<uint32_t>(std::strtoll(p, nullptr, 10));  // NOLINT(readability-magic-numbers): decimal
}

}  // namespace

// The Winlogon key decides when it exists, even if it lacks the value: the default then applies
// and the info key is not asked. The info key counts only where there is no Winlogon key.
uint32_t Limit() {
  const plat::CallAs asService(::geteuid());
  PersistentProperties winlogon;
  winlogon.Open(BaseString(kWinlogonBag), false);
  PersistentProperties info;
  info.Open(BaseString(kInfoBag), false);
  const Properties& source = winlogon.IsBagNew() ? static_cast<const Properties&>(info) : winlogon;
  return LeadingNumber(source.GetString(BaseString("cachedlogonscount"), BaseString(kDefaultLimit)));
}

// Lower-casing makes "Anna" and "ANNA" share one phrase, so a record opens however the user typed
// the name.
BaseString PassPhrase(const BaseString& user) {
  BaseString phrase = user + kSuffix;
  plat::mbslwr(phrase.GetCharBuffer(static_cast<uint32_t>(std::strlen(phrase.c_str()))));
  return phrase;
}

// For 100 bytes of data the payload has 132: version at 0, length 100 at 4, magic at 8, data from
// 11 to 110, the spare byte at 111 and the digest from 112.
Binary EncryptData(const Binary& data, const BaseString& passPhrase) {
  TRACE_SCOPE(3, "EncryptData");
  try {
    FacePtr<IID_SymmetricKey> key = DeriveKey(kKeyMechanism, Utf8Material(passPhrase), kKeyBits);
    const uint32_t n = data.GetSize();
    Binary payload;
    uint8_t* p = payload.PrepareWriting(n + kHeaderSize + kDigestSize, false, false);
    PutU32(p, kPayloadVersion);
    PutU32(p + 4, n);
    std::memcpy(p + kMagicOffset, kMagic, kMagicSize);
    // An empty bag may have no buffer, and memcpy must not be given a null pointer even for zero
    // bytes.
    if (n) std::memcpy(p + kDataOffset, data.GetBegin(), n);
    // Set before the digest is taken, because the digest covers this byte too.
    p[kDataOffset + n] = 0;
    // The padding and the header find only damage at the ends of the cipher
    // text; a block changed in the middle would decrypt to a bag that fails
    // much later, at every logon.
    const Binary digest = Digest(p, n + kHeaderSize);
    std::memcpy(p + n + kHeaderSize, digest.GetBegin(), kDigestSize);
    const Binary cipher = key->Encrypt(payload, kCipherMechanism, Binary());
    Binary record;
    WriteArchive archive(record);
    // DecryptData extracts the fields in this same order; a new field needs a new version.
    archive << kRecordVersion << kKeyMechanism << kCipherMechanism << kKeyBits << cipher;
    return record;
  } catch (Error& e) {
    AddRegistryLayer(e);
    throw;
  }
}

// Tries the UTF-8 key first and the ANSI key when decryption fails or the header does not fit.
// Only a payload whose header, length and, in version 4, digest agree is returned.
Binary DecryptData(const Binary& record, const BaseString& passPhrase) {
  TRACE_SCOPE(3, "DecryptData");
  try {
    ReadArchive archive(record);
    uint32_t version = 0;
    archive >> version;
    if (version != kRecordVersion && version != kUncheckedRecordVersion && version != kOldRecordVersion) {
      TRACE(1, "Wrong data version %d", version);
      throw WrongKey();
    }
    uint32_t keyMechanism = 0;
    uint32_t cipherMechanism = 0;
    // Stays in force for version 2, whose records have no field for the key size.
    uint32_t bits = kOldKeyBits;
    archive >> keyMechanism >> cipherMechanism;
    if (version != kOldRecordVersion) archive >> bits;
    Binary cipher;
    archive >> cipher;
    const Binary utf8 = Utf8Material(passPhrase);
    const Binary ansi = AnsiMaterial(passPhrase);
    Binary payload;
    try {
      payload = DeriveKey(keyMechanism, utf8, bits)->Decrypt(cipher, cipherMechanism, Binary());
    } catch (const Error&) {
      // A name outside ASCII may have been keyed by its ANSI bytes, which a
      // padding check refuses under the UTF-8 key: try them before giving up.
      if (utf8 == ansi) throw;
      payload = DeriveKey(keyMechanism, ansi, bits)->Decrypt(cipher, cipherMechanism, Binary());
    }
    // A wrong key can pass the padding check by chance and give garbage, so the header has to
    // confirm the key as well.
    if (!PayloadHeaderOk(payload) && !(utf8 == ansi)) {
      // Records written before the UTF-8 material was used.
      payload = DeriveKey(keyMechanism, ansi, bits)->Decrypt(cipher, cipherMechanism, Binary());
    }
    if (!PayloadHeaderOk(payload)) {
      TRACE(1, "Wrong signature");
      throw WrongKey();
    }
    const uint32_t checked = version == kRecordVersion ? kDigestSize : 0;
    const uint32_t n = ReadU32(payload.GetBegin() + 4);
    // The minimum is tested first because the sizes are unsigned: 20 bytes less 12 and 20 would
    // wrap to a huge number. With 132 bytes in version 4, n must be 100.
    if (payload.GetSize() < kHeaderSize + checked || n != payload.GetSize() - kHeaderSize - checked)
      throw WrongKey();
    if (checked && !(Digest(payload.GetBegin(), n + kHeaderSize) ==
                     Binary(payload.GetBegin() + n + kHeaderSize, kDigestSize))) {
      TRACE(1, "Digest mismatch");
      // The code of a wrong header or length too, under the one registry
      // layer added below: every damaged record reads alike.
      throw Error(ERROR_PASSPORT_WRONG_KEY, BaseString("The data are damaged."));
    }
    TRACE(3, "Data OK");
    return Binary(payload.GetBegin() + kDataOffset, n);
  } catch (Error& e) {
    AddRegistryLayer(e);
    throw;
  }
}

bool Read(const BaseString& database, const BaseString& user, Properties& data) {
  const plat::CallAs asService(::geteuid());
  PersistentProperties bag;
  bag.Open(UserBag(database, user), false);
  if (bag.IsBagNew()) {
    data.Clear();
    return false;
  }
  const Binary record = bag.GetBinary(user, Binary());
  // Returns before data is touched, so what the caller had in it stays.
  if (record.IsEmpty()) return true;
  const Binary plain = DecryptData(record, PassPhrase(user));
  try {
    data.Import(plain);
  } catch (Error& e) {
    // Decrypted, yet no bag: as damaged as a record that does not decrypt.
    AddRegistryLayer(e);
    throw;
  }
  return true;
}

void Store(const BaseString& database, const BaseString& user, const Properties& data) {
  const plat::CallAs asService(::geteuid());
  const uint32_t limit = Limit();
  // With the cache disabled nothing is written, and the names are not checked either.
  if (limit == 0) return;
  // Built before ProtectKeys so that a bad name throws before any key is created.
  const BaseString userBag = UserBag(database, user);
  ProtectKeys();
  PersistentProperties dbBag;
  dbBag.Open(DatabaseBag(database), false);
  PersistentProperties bag;
  bag.Open(userBag, false);
  // Only a new user adds to the count; storing again for a known one evicts nobody, even at the
  // limit.
  if (bag.IsBagNew()) {
    size_t before = SIZE_MAX;
    // Makes room for one more: with a limit of 5 and 7 users listed, three go and four stay. The
    // comparison with before ends the loop when a deletion did not shorten the list, which would
    // otherwise run forever.
    for (std::vector<BaseString> users = dbBag.EnumBags(); users.size() >= limit && users.size() < before;
         users = dbBag.EnumBags()) {
      before = users.size();
      const BaseString* oldest = nullptr;
      uint32_t oldestTime = 0;
      for (const BaseString& u : users) {
        PersistentProperties other;
        other.Open(DatabaseBag(database) + "\\" + u, false);
        const uint32_t t = other.GetNumber(BaseString("LastChange"), 0);
        // A bag without LastChange counts as time 0 and goes first; among equal times the first
        // one listed goes.
        if (!oldest || t < oldestTime) {
          oldest = &u;
          oldestTime = t;
        }
      }
      TRACE(2, "Evicting cached user %s", oldest->c_str());
      PersistentProperties victim;
      victim.Open(DatabaseBag(database) + "\\" + *oldest, false);
      victim.DeleteBag();
    }
  }
  // The record is one value, written in one change of the store: a crash
  // leaves the old record or the new one.
  bag.SetBinary(user, EncryptData(data.Export(), PassPhrase(user)));
  // The eviction above compares this time, so each store makes the user the newest again.
  bag.SetNumber(BaseString("LastChange"), Now());
  PersistentProperties info;
  info.Open(BaseString(kInfoBag), false);
  info.SetNumber(BaseString("LastChange"), Now());
}

void DeleteUser(const BaseString& database, const BaseString& user) {
  const plat::CallAs asService(::geteuid());
  PersistentProperties bag;
  bag.Open(UserBag(database, user), false);
  bag.DeleteBag();
}

// Each key is handled by itself: one that cannot be created is skipped, and one that cannot be
// protected is traced and its handle still closed.
void ProtectKeys() {
  const plat::CallAs asService(::geteuid());
  for (const char* path : {kStoreBag, kBioBag}) {
    const std::string key = std::string("SOFTWARE\\") + path;
    plat::HKEY h = nullptr;
    if (plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, key.c_str(), plat::KEY_ALL_ACCESS, false, &h) != 0)
      continue;
    if (const long e = plat::RegProtectKey(h)) TRACE(2, "Cannot protect %s (%ld)", key.c_str(), e);
    plat::RegCloseKey(h);
  }
}

}  // namespace passvault::cache
