#include "SecuritySettings.h"

#include <cstring>
#include <vector>

#include "CryptFaces.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "FacePtr.h"
#include "PersistentProperties.h"
#include "Trace.h"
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
const char kAdministrator[] = "Administrator";
// Part of the stored format: every digest ever written depends on it.
const char kSalt[] = "k7d2m9q4x1w8p3z6";
constexpr uint32_t kMechMd5 = 0x210;
constexpr uint32_t kDigestSize = 16;

template <class T>
void Wipe(std::vector<T>& v) {
  if (!v.empty()) {
    volatile auto* p = reinterpret_cast<volatile unsigned char*>(v.data());
    for (size_t i = 0; i < v.size() * sizeof(T); ++i) p[i] = 0;
  }
  v.clear();
}

// The UTF-8 form of text in the ANSI code page, with its terminating zero,
// through UTF-16; the buffers on the way are wiped.
Binary Utf8WithZero(const BaseString& text) {
  // Bytes, not characters: GetLength counts multibyte characters.
  const int length = static_cast<int>(std::strlen(text.c_str()));
  std::vector<char16_t> wide;
  std::vector<char> utf8;
  if (length > 0) {
    const int units = plat::MultiByteToWideChar(plat::CP_ACP, text.c_str(), length, nullptr, 0);
    wide.resize(static_cast<size_t>(units > 0 ? units : 0));
    if (units <= 0 ||
        plat::MultiByteToWideChar(plat::CP_ACP, text.c_str(), length, wide.data(), units) != units)
      throw Error(ERROR_SECURITY_PASSWORD_TEXT, BaseString("The password cannot be converted to UTF-8."));
    const int bytes = plat::WideCharToMultiByte(plat::CP_UTF8, wide.data(), units, nullptr, 0);
    utf8.resize(static_cast<size_t>(bytes > 0 ? bytes : 0));
    if (bytes <= 0 ||
        plat::WideCharToMultiByte(plat::CP_UTF8, wide.data(), units, utf8.data(), bytes) != bytes) {
      Wipe(wide);
      throw Error(ERROR_SECURITY_PASSWORD_TEXT, BaseString("The password cannot be converted to UTF-8."));
    }
  }
  utf8.push_back('\0');
  Binary result(utf8.data(), static_cast<uint32_t>(utf8.size()));
  Wipe(wide);
  Wipe(utf8);
  return result;
}

// Equal in size and content, without stopping at the first difference.
bool SameDigest(const Binary& a, const Binary& b) {
  if (a.GetSize() != b.GetSize()) return false;
  unsigned char diff = 0;
  for (uint32_t i = 0; i < a.GetSize(); ++i) diff |= a.GetBegin()[i] ^ b.GetBegin()[i];
  return diff == 0;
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

Binary AdminDigest(const BaseString& password) {
  FacePtr<IID_Hash> hash(BaseString("CID_HashImpl"), BaseString(""));
  hash->Init(kMechMd5);
  hash->Update(Binary(kSalt, sizeof kSalt));
  hash->Update(Utf8WithZero(password));
  Binary digest = hash->Final();
  if (digest.GetSize() != kDigestSize)
    throw Error(ERROR_SECURITY_DIGEST, BaseString("The hash component gave no MD5 digest."));
  return digest;
}

bool CheckAdminPassword(const BaseString& password) {
  PersistentProperties bag;
  const Binary stored = Open(bag, kGatemarkBag).GetBinary(BaseString(kAdministrator));
  return SameDigest(stored, AdminDigest(password));
}

void StoreAdminPassword(const BaseString& password) {
  const Binary digest = AdminDigest(password);
  PersistentProperties bag;
  Open(bag, kGatemarkBag).SetBinary(BaseString(kAdministrator), digest);
  TRACE(2, "Administrator password set");
}

}  // namespace security
