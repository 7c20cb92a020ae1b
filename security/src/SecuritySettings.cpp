#include "SecuritySettings.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <string>
#include <vector>

#include "AdminPassword.h"
#include "CryptFaces.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "FacePtr.h"
#include "PersistentProperties.h"
#include "Trace.h"
#include "plat/error.h"
#include "plat/registry.h"
#include "plat/regkey.h"
#include "plat/text.h"

TRACE_MODULE("SecSettings");

namespace security {

namespace {

const char kPassportBag[] = "Orvane\\Passport";
const char kGatemarkBag[] = "Kestrune\\Gatemark\\1.0";
const char kWinlogonKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
const char kMode[] = "OEM";
const char kFus[] = "FUS";
const char kGina[] = "GinaDll";
// Part of the earlier stored format: every digest of that form depends on it.
const char kLegacySalt[] = "k7d2m9q4x1w8p3z6";
constexpr uint32_t kMechMd5 = 0x210;
constexpr uint32_t kLegacySize = 16;

// The derived form: a form byte, scrypt's cost (log2 N, r, p, one byte
// each), the salt and the key. The cost travels with the value, so a later
// cost still checks the values stored before it. N = 2^14, r = 8 (16 MiB)
// costs tens of milliseconds a check.
constexpr uint8_t kFormScrypt = 1;
constexpr uint8_t kLogN = 14;
constexpr uint8_t kBlockSize = 8;
constexpr uint8_t kParallel = 1;
constexpr uint32_t kHeaderSize = 4;
constexpr uint32_t kSaltSize = 16;
constexpr uint32_t kKeySize = 32;
constexpr uint32_t kStoredSize = kHeaderSize + kSaltSize + kKeySize;
// Bounds on a stored cost, so that a damaged value cannot ask for gigabytes
// or minutes.
constexpr uint8_t kMinLogN = 10;
constexpr uint8_t kMaxLogN = 20;
constexpr uint8_t kMaxParallel = 16;
constexpr uint64_t kMaxMemory = uint64_t(256) << 20;

using adminpw::Secret;

// The UTF-8 form of text in the ANSI code page, without a terminating zero,
// through the platform's conversions; every copy on the way is wiped.
void Utf8Of(const BaseString& text, Secret& out) {
  out.Wipe();
  std::string ansi(text.c_str());
  std::u16string wide;
  std::string utf8;
  const bool ok = plat::ToWide(plat::CP_ACP, ansi, wide) && plat::FromWide(plat::CP_UTF8, wide, utf8);
  out.Bytes().assign(utf8.begin(), utf8.end());
  OPENSSL_cleanse(ansi.data(), ansi.capacity());
  OPENSSL_cleanse(wide.data(), wide.capacity() * sizeof(char16_t));
  OPENSSL_cleanse(utf8.data(), utf8.capacity());
  if (!ok) {
    out.Wipe();
    throw Error(ERROR_SECURITY_PASSWORD_TEXT, BaseString("The password cannot be converted to UTF-8."));
  }
}

Binary LegacyDigest(const Secret& utf8) {
  FacePtr<IID_Hash> hash(BaseString("CID_HashImpl"), BaseString(""));
  hash->Init(kMechMd5);
  hash->Update(Binary(kLegacySalt, sizeof kLegacySalt));
  // A Binary wipes its bytes when it frees them.
  Binary input(utf8.Bytes().data(), static_cast<uint32_t>(utf8.Bytes().size()));
  input.Append("", 1);
  hash->Update(input);
  Binary digest = hash->Final();
  if (digest.GetSize() != kLegacySize)
    throw Error(ERROR_SECURITY_DIGEST, BaseString("The hash component gave no MD5 digest."));
  return digest;
}

// Equal in size and content, without stopping at the first difference.
bool SameBytes(const uint8_t* a, uint32_t aSize, const uint8_t* b, uint32_t bSize) {
  return aSize == bSize && (aSize == 0 || CRYPTO_memcmp(a, b, aSize) == 0);
}

// scrypt of the password under salt, into key (kKeySize bytes).
void Derive(const Secret& utf8, const uint8_t* salt, const uint8_t* cost, uint8_t* key) {
  uint64_t n = uint64_t(1) << cost[1];
  uint32_t r = cost[2];
  uint32_t p = cost[3];
  uint64_t maxMemory = kMaxMemory;
  // OpenSSL reads the password; the cast only fits its parameter type.
  static const uint8_t kEmpty = 0;
  void* pass = const_cast<uint8_t*>(utf8.Bytes().empty() ? &kEmpty : utf8.Bytes().data());
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, pass, utf8.Bytes().size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt), kSaltSize),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &maxMemory),
      OSSL_PARAM_construct_end(),
  };
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_SCRYPT, nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  EVP_KDF_free(kdf);
  const bool ok = ctx && EVP_KDF_derive(ctx, key, kKeySize, params) == 1;
  // Freeing the context wipes its copy of the password.
  EVP_KDF_CTX_free(ctx);
  if (!ok) {
    OPENSSL_cleanse(key, kKeySize);
    throw Error(ERROR_SECURITY_DERIVE, BaseString("The administrator password cannot be derived."));
  }
}

// A stored value of the derived form with a cost within bounds.
bool IsDerivedForm(const std::vector<uint8_t>& v) {
  return v.size() == kStoredSize && v[0] == kFormScrypt && v[1] >= kMinLogN && v[1] <= kMaxLogN &&
         v[2] >= 1 && v[3] >= 1 && v[3] <= kMaxParallel && (uint64_t(128) * v[2] << v[1]) <= kMaxMemory;
}

bool MatchesDerived(const Secret& utf8, const std::vector<uint8_t>& stored) {
  if (!IsDerivedForm(stored)) return false;
  Secret key;
  key.Bytes().resize(kKeySize);
  Derive(utf8, stored.data() + kHeaderSize, stored.data(), key.Bytes().data());
  return SameBytes(key.Bytes().data(), kKeySize, stored.data() + kHeaderSize + kSaltSize, kKeySize);
}

Error StoreError(const char* what, long code) {
  BaseString text;
  text.Format("Cannot %s the administrator password in '%s' (%ld).", what, adminpw::kProtectedKey, code);
  return Error(ERROR_SECURITY_STORE, text);
}

// The value in the protected key into *out (the derived form, or the
// earlier one the service moved there); false when there is none.
bool ReadProtected(Secret& out) {
  plat::RegKey key;
  long rc = key.Open(plat::HKEY_LOCAL_MACHINE, adminpw::kProtectedKey, plat::KEY_READ);
  if (rc == plat::ERROR_FILE_NOT_FOUND) return false;
  if (rc == 0) rc = key.ReadBinary(adminpw::kValue, &out.Bytes());
  if (rc == plat::ERROR_FILE_NOT_FOUND) return false;
  // A value of another type is there, and matches no password.
  if (rc == plat::kRegWrongType) return true;
  if (rc != 0) throw StoreError("read", rc);
  return true;
}

void Store(const Secret& utf8) {
  FacePtr<IID_Rand> random(BaseString("CID_RandImpl"), BaseString(""));
  const Binary salt = random->Generate(kSaltSize);
  if (salt.GetSize() != kSaltSize)
    throw Error(ERROR_SECURITY_DERIVE, BaseString("The random source gave no salt."));
  Secret stored;
  stored.Bytes() = {kFormScrypt, kLogN, kBlockSize, kParallel};
  stored.Bytes().insert(stored.Bytes().end(), salt.GetBegin(), salt.GetEnd());
  stored.Bytes().resize(kStoredSize);
  Derive(utf8, salt.GetBegin(), stored.Bytes().data(), stored.Bytes().data() + kHeaderSize + kSaltSize);
  // Protected before the value is written, so that it never lies in a file
  // other accounts may read.
  plat::RegKey key;
  long rc = key.CreateProtected(plat::HKEY_LOCAL_MACHINE, adminpw::kProtectedKey, plat::KEY_ALL_ACCESS);
  if (rc != 0) throw StoreError("protect", rc);
  rc = key.WriteBinary(adminpw::kValue, stored.Bytes().data(), kStoredSize);
  if (rc != 0) throw StoreError("write", rc);
  PersistentProperties bag;
  bag.Open(BaseString(kGatemarkBag), false);
  if (bag.GetType(BaseString(adminpw::kValue)) != Properties::TYPE_NONE) {
    bag.Delete(BaseString(adminpw::kValue));
    TRACE(2, "Administrator password of the earlier form removed");
  }
  TRACE(2, "Administrator password set");
}

PersistentProperties& Open(PersistentProperties& bag, const char* name) {
  bag.Open(BaseString(name), false);
  return bag;
}

}  // namespace

uint32_t ReadMode() {
  PersistentProperties bag;
  return Open(bag, kPassportBag).GetNumber(BaseString(kMode), kModeConvenient);
}

void WriteMode(uint32_t mode) {
  TRACE(2, "Security mode %u", mode);
  PersistentProperties bag;
  Open(bag, kPassportBag).SetNumber(BaseString(kMode), mode);
}

bool IsFusOn() {
  plat::RegKey winlogon;
  uint32_t type = 0;
  if (winlogon.Open(plat::HKEY_LOCAL_MACHINE, kWinlogonKey, plat::KEY_READ) == 0 &&
      winlogon.QueryInfo(kGina, &type) == 0) {
    TRACE(2, "No logon");
    return false;
  }
  PersistentProperties bag;
  return Open(bag, kGatemarkBag).GetNumber(BaseString(kFus), 0) == 1;
}

Binary LegacyAdminDigest(const BaseString& password) {
  Secret utf8;
  Utf8Of(password, utf8);
  return LegacyDigest(utf8);
}

bool CheckAdminPassword(const BaseString& password) {
  Secret utf8;
  Utf8Of(password, utf8);
  Secret stored;
  if (ReadProtected(stored)) {
    if (stored.Bytes().size() != kLegacySize) return MatchesDerived(utf8, stored.Bytes());
  } else {
    // Where every account can read it, until the service moves it. A missing
    // value throws here.
    PersistentProperties bag;
    const Binary old = Open(bag, kGatemarkBag).GetBinary(BaseString(adminpw::kValue));
    stored.Bytes().assign(old.GetBegin(), old.GetEnd());
  }
  // The earlier form: accepted once, then rewritten in the derived form.
  const Binary digest = LegacyDigest(utf8);
  if (!SameBytes(stored.Bytes().data(), static_cast<uint32_t>(stored.Bytes().size()), digest.GetBegin(),
                 digest.GetSize()))
    return false;
  Store(utf8);
  return true;
}

void StoreAdminPassword(const BaseString& password) {
  Secret utf8;
  Utf8Of(password, utf8);
  Store(utf8);
}

}  // namespace security
