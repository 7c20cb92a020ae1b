/*
 * Writes the user data record of a passport and, for a new one, its key pairs. FillPassport builds
 * the record from the wizard's properties; when editing, it overwrites the record found, or
 * creates one if there is none, and updates the passport itself. When not editing, it hands the
 * record to FillNewPassport, which creates the record object, generates a sign and an encryption
 * pair and stores their identifiers in a container object before its own Update. An Error from any
 * step leaves at once, so the closing Update is not reached.
 */
#include "PassportFill.h"

#include <sys/random.h>

#include <cstdint>
#include <vector>

#include "Error.h"
#include "Trace.h"
#include "passwiz/UserRecord.h"
#include "plat/ascii.h"
#include "plat/error.h"

TRACE_MODULE("PassFill");

namespace passwiz {
namespace {

constexpr uint32_t kNotFormatted = 1000;
constexpr uint32_t kModulusBits = 512;
constexpr uint32_t kMechanismRsa = 0;                       // CKM_RSA_PKCS_KEY_PAIR_GEN
constexpr uint8_t kExponent[4] = {0x01, 0x00, 0x01, 0x00};  // 65537, little-endian

const char kNotFormattedText[] =
    "This passport is not formated properly to work with Fenmark fingerprint software applications.";

bool SameText(const BaseString& a, const BaseString& b) {
  return plat::AsciiCompareNoCase(a.c_str(), b.c_str()) == 0;
}

// Drops the machine name of a local account, ignoring case: on computer PC1 the domain "pc1"
// becomes "", while "CORP" stays as it is.
BaseString LocalDomainEmpty(const BaseString& domain, const BaseString& computerName) {
  return SameText(domain, computerName) ? BaseString("") : domain;
}

// One flag decides what the pair is for: with encrypt true the public key gets encrypt 1 and
// verify 0, the private key decrypt 1 and sign 0; false swaps the values. Both halves carry the
// same id, which is also what the key container lists.
void GeneratePair(Passport& passport, const Binary& id, bool encrypt, const char* publicLabel,
                  const char* privateLabel) {
  auto a = [](uint32_t t) { return AttributeName(t); };
  const uint32_t enc = encrypt ? 1 : 0;
  const uint32_t sign = encrypt ? 0 : 1;
  MemoryProperties pub;
  pub.SetNumber(a(kCkaModulusBits), kModulusBits);
  pub.SetBinary(a(kCkaPublicExponent), Binary(kExponent, sizeof kExponent));
  pub.SetBinary(a(kCkaId), id);
  pub.SetNumber(a(kCkaEncrypt), enc);
  pub.SetNumber(a(kCkaVerify), sign);
  pub.SetNumber(a(kCkaVerifyRecover), 0);
  pub.SetNumber(a(kCkaWrap), 0);
  pub.SetNumber(a(kCkaToken), 1);
  pub.SetString(a(kCkaLabel), BaseString(publicLabel));
  MemoryProperties priv;
  priv.SetNumber(a(kCkaPrivate), 1);
  priv.SetNumber(a(kCkaDecrypt), enc);
  priv.SetNumber(a(kCkaSign), sign);
  priv.SetNumber(a(kCkaSignRecover), 0);
  priv.SetNumber(a(kCkaUnwrap), 0);
  priv.SetBinary(a(kCkaId), id);
  priv.SetNumber(a(kCkaToken), 1);
  priv.SetString(a(kCkaLabel), BaseString(privateLabel));
  FacePtr<BaseFace> publicKey;
  FacePtr<BaseFace> privateKey;
  passport.GenerateKeyPair(kMechanismRsa, &pub, &priv, publicKey, privateKey, 0);
}

}  // namespace

Binary NewKeyId() {
  uint8_t bytes[16];
  size_t got = 0;
  // getrandom may return fewer bytes than asked for, so got moves on until all 16 are filled.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0)
      throw MakeSystemError(plat::ERROR_GEN_FAILURE, BaseString("Cannot make a key identifier."), true);
    got += static_cast<size_t>(n);
  }
  // Sets the UUID version and variant bits and leaves the others random: 0xFF becomes 0x4F in byte
  // 6 and 0xBF in byte 8.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  return Binary(bytes, sizeof bytes);
}

void FillPassport(Passport& passport, const MemoryProperties& properties, bool editing,
                  const BaseString& computerName, const StatusFn& status) {
  TRACE_SCOPE(3, "FillPassport(editing %d)", editing ? 1 : 0);
  MemoryProperties pattern = RecordTemplate(true, true);
  MemoryProperties record;
  record.SetNumber(BaseString(kRecordValid), properties.GetNumber(BaseString("PassPresent"), 0));
  record.SetString(BaseString(kRecordPassword), properties.GetString(BaseString("Password"), BaseString("")));

  bool written = false;
  if (editing) {
    const std::vector<FacePtr<BaseFace>> found = FindRecords(passport, pattern);
    // With two or more matches it is unclear which record to merge into; the throw comes before
    // anything is written.
    if (found.size() >= 2) throw Error(kNotFormatted, BaseString(kNotFormattedText));
    if (found.size() == 1) {
      const MemoryProperties old = ReadRecord(found[0]);
      BaseString user;
      BaseString domain;
      // "User" decides for both fields: when the bag has it, a missing "Domain" is stored empty
      // and not taken from the old record.
      if (properties.GetType(BaseString("User")) != Properties::TYPE_NONE) {
        user = properties.GetString(BaseString("User"), BaseString(""));
        domain = properties.GetString(BaseString("Domain"), BaseString(""));
      } else {
        user = old.GetString(BaseString(kRecordUser), BaseString(""));
        domain = old.GetString(BaseString(kRecordDomain), BaseString(""));
      }
      record.SetString(BaseString(kRecordUser), user);
      record.SetString(BaseString(kRecordDomain), LocalDomainEmpty(domain, computerName));
      // kNoChange marks a password left as it was. The old one must be copied here, or the marker
      // itself would be written as the password.
      if (SameText(record.GetString(BaseString(kRecordPassword)), BaseString(kNoChange)))
        record.SetString(BaseString(kRecordPassword),
                         old.GetString(BaseString(kRecordPassword), BaseString("")));
      WriteRecord(found[0], record);
      written = true;
    }
  }
  if (!written) {
    record.SetString(BaseString(kRecordUser), properties.GetString(BaseString("User"), BaseString("")));
    record.SetString(
        BaseString(kRecordDomain),
        LocalDomainEmpty(properties.GetString(BaseString("Domain"), BaseString("")), computerName));
    // FillNewPassport does its own Update, hence the return.
    if (!editing) {
      const KeyLabels labels{"Kestrune Sign Key", "Kestrune Sign Key", "Kestrune Encryption Key",
                             "Kestrune Encryption Key"};
      FillNewPassport(passport, record, labels, status);
      return;
    }
    // Editing a passport that has no record adds the record alone, without keys. The value joins
    // pattern only now because FindRecords has searched with pattern above.
    pattern.SetBinary(AttributeName(kCkaValue), record.Export());
    passport.CreateObject(&pattern);
  }
  passport.Update();
}

void FillNewPassport(Passport& passport, const MemoryProperties& record, const KeyLabels& labels,
                     const StatusFn& status) {
  MemoryProperties pattern = RecordTemplate(true, true);
  pattern.SetBinary(AttributeName(kCkaValue), record.Export());
  passport.CreateObject(&pattern);
  std::vector<Binary> ids;
  status(BaseString("Generating encryption keys"));
  ids.push_back(NewKeyId());
  GeneratePair(passport, ids.back(), false, labels.publicSign, labels.privateSign);
  status(BaseString("Generating signing keys"));
  ids.push_back(NewKeyId());
  GeneratePair(passport, ids.back(), true, labels.publicEncrypt, labels.privateEncrypt);
  status(BaseString("Saving passport"));
  // Comes after both pairs, so a failed generation leaves no container naming a pair that does not
  // exist.
  MemoryProperties container;
  container.SetNumber(AttributeName(kCkaClass), kCkoData);
  container.SetNumber(AttributeName(kCkaPrivate), 0);
  container.SetNumber(AttributeName(kCkaToken), 1);
  container.SetString(AttributeName(kCkaApplication), BaseString(kKeysApplication));
  container.SetBinary(AttributeName(kCkaValue), WriteKeyIds(ids));
  passport.CreateObject(&container);
  passport.Update();
}

}  // namespace passwiz
