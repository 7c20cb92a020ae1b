#pragma once
// Local cache records built by hand, as earlier releases wrote them: no
// digest under the cipher (version 3), or no key length either (version 2).
#include <cstdint>
#include <cstring>
#include <string>
#include "Archive.h"
#include "BaseString.h"
#include "Binary.h"
#include "CryptFaces.h"
#include "FacePtr.h"

namespace pvtest {

// A record of the given version and key bits, keyed by material.
inline Binary HandRecord(uint32_t version, uint32_t bits, const Binary& material, const Binary& data) {
  FacePtr<IID_SymmetricKeyFactory> factory(BaseString("CID_SymmetricKeyFactoryImpl"), BaseString(""));
  auto key = factory->DeriveKey(0x81000000, material, bits);
  std::string plain(12 + data.GetSize(), '\0');
  const uint32_t n = data.GetSize();
  plain[0] = 3;
  std::memcpy(plain.data() + 4, &n, 4);
  std::memcpy(plain.data() + 8, "Kv1", 3);
  std::memcpy(plain.data() + 11, data.GetBegin(), n);
  const Binary cipher =
      key->Encrypt(Binary(plain.data(), static_cast<uint32_t>(plain.size())), 0x81000001, Binary());
  Binary record;
  WriteArchive a(record);
  a << version << uint32_t{0x81000000} << uint32_t{0x81000001};
  if (version == 3) a << bits;
  a << cipher;
  return record;
}

// The record of the version before the digest for a user whose pass phrase
// is plain ASCII (its UTF-8 and ANSI key materials are the same).
inline Binary RecordWithoutDigest(const BaseString& passPhrase, const Binary& data) {
  constexpr uint32_t kKeyBits = 56;
  const Binary material(passPhrase.c_str(), static_cast<uint32_t>(std::strlen(passPhrase.c_str()) + 1));
  return HandRecord(3, kKeyBits, material, data);
}

}  // namespace pvtest
