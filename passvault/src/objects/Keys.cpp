// RSA and secret key objects: the crypto library's keys behind a passport's
// key objects, with the usage attributes and access policies in front.
#include "Error.h"
#include "ErrorCodes.h"
#include "ObjectImpl.h"
#include "Trace.h"

TRACE_MODULE("PassportKeys");

namespace passvault {

namespace {

using namespace attr;

BaseString B(const char* s) { return BaseString(s); }

constexpr uint32_t kKeyTypePublic = 1;
constexpr uint32_t kKeyTypePrivate = 2;
constexpr uint32_t kImportedExportType = 101;

// Object attribute and crypto-library name, in the order a private key is
// written from a generated key.
struct KeyAttribute {
  const char* attribute;
  const char* cryptoName;
};
constexpr KeyAttribute kModulus{"0x00000120", "ATTR_MODULUS"};
constexpr KeyAttribute kPublicExponent{"0x00000122", "ATTR_PUBLIC_EXPONENT"};
// Used in both directions: SetKey reads these attributes into the library's names, and SetKeyFrom
// writes them back from there.
constexpr KeyAttribute kPrivateParts[] = {
    {"0x00000120", "ATTR_MODULUS"},     {"0x00000124", "ATTR_PRIME_1"},
    {"0x00000125", "ATTR_PRIME_2"},     {"0x00000123", "ATTR_PRIVATE_EXPONENT"},
    {"0x00000126", "ATTR_EXPONENT_1"},  {"0x00000127", "ATTR_EXPONENT_2"},
    {"0x00000128", "ATTR_COEFFICIENT"}, {"0x00000122", "ATTR_PUBLIC_EXPONENT"}};

constexpr uint32_t kDesKeyType = 0x121;
constexpr uint32_t kRefusedKeyType = 0x132;
constexpr uint32_t kDesFormat = 201;
constexpr uint32_t kRefusedFormat = 203;
constexpr uint32_t kBlowfishFormat = 210;

Error NotHandled() {
  return Error(ERROR_PASSPORT_NOT_PROVIDED, B("Called function is not handled by proxy."));
}
Error NoKey() { return Error(ERROR_OBJECT_NO_KEY, B("The key of this object has not been set up.")); }

}  // namespace

// ---- RsaKeyT ----

RsaKeyT::~RsaKeyT() { mKey.Release(); }

// Hands out its own reference, taken under the lock, so an operation under way keeps its key while
// SetKey puts another in place.
FacePtr<IID_AsymmetricKey> RsaKeyT::Key() {
  std::lock_guard<std::mutex> guard(mKeyLock);
  if (!mKey) throw NoKey();
  return mKey;
}

FacePtr<IID_AsymmetricKey> RsaKeyT::Use(const char* usage, const char* policy, const char* text) {
  // The order decides which error a caller sees: first the usage flag, then the missing policy,
  // then the access test, and the key itself last. An object without the flag counts as allowed.
  // With 0x00000104 at 0, Encrypt ends here and the access test is not run.
  if (mRaw->GetNumber(B(usage), 1) != 1) {
    BaseString message;
    message.Format("Operation is not supported. (%s)", text);
    throw Error(ERROR_PASSPORT_UNSUPPORTED, message);
  }
  if (!policy) throw NotHandled();
  TestAccess(ACCESS_USE, policy, BaseString());
  return Key();
}

// Describes the key without using it, so neither the usage flag nor the policy is tested.
KeyInfo RsaKeyT::GetKeyInfo() { return Key()->GetKeyInfo(); }

FacePtr<CryptOperator> RsaKeyT::EncryptInit(uint32_t mechanism, const Binary&) {
  // The second argument of the RSA methods is unnamed and ignored; the mechanism alone selects the
  // operation.
  return NewKeyOperator(Use("0x00000104", "Encrypt", "Encrypt"), mechanism, false);
}
FacePtr<CryptOperator> RsaKeyT::DecryptInit(uint32_t mechanism, const Binary&) {
  return NewKeyOperator(Use("0x00000105", "Decrypt", "Decrypt"), mechanism, true);
}
FacePtr<CryptOperator> RsaKeyT::SignInit(uint32_t mechanism, const Binary&) {
  // Flag and policy are tested when the operation is opened, before the library starts signing.
  FacePtr<SignOpFace> sign(Use("0x00000108", "Sign", "Sign")->SignInit(mechanism));
  return NewSignOperator(sign);
}
FacePtr<VerifyOperator> RsaKeyT::VerifyInit(uint32_t mechanism, const Binary&) {
  FacePtr<VerifyOpFace> verify(Use("0x0000010A", "Verify", "Verify")->VerifyInit(mechanism));
  return NewVerifyOperator(verify);
}
FacePtr<CryptOperator> RsaKeyT::VerifyRecoverInit(uint32_t mechanism, const Binary&) {
  // Has a usage flag of its own but shares the policy of Verify, so the flag alone can allow the
  // one and bar the other.
  return NewKeyOperator(Use("0x0000010B", "Verify", "Verify-Recover"), mechanism, true);
}
FacePtr<CryptOperator> RsaKeyT::SignRecoverInit(uint32_t mechanism, const Binary&) {
  return NewKeyOperator(Use("0x00000109", "Encrypt", "Sign-Recover"), mechanism, false);
}
Binary RsaKeyT::Encrypt(const Binary& data, uint32_t mechanism, const Binary&) {
  return Use("0x00000104", "Encrypt", "Encrypt")->Encrypt(data, mechanism);
}
Binary RsaKeyT::Decrypt(const Binary& data, uint32_t mechanism, const Binary&) {
  return Use("0x00000105", "Decrypt", "Decrypt")->Decrypt(data, mechanism);
}
bool RsaKeyT::Verify(const Binary& data, const Binary& signature, uint32_t mechanism, const Binary&) {
  return Use("0x0000010A", "Verify", "Verify")->Verify(data, signature, mechanism);
}
Binary RsaKeyT::Sign(const Binary& data, uint32_t mechanism, const Binary&) {
  return Use("0x00000108", "Sign", "Sign")->Sign(data, mechanism);
}
// Without a policy Use cannot succeed: a flag other than 1 gives the unsupported error, otherwise
// the not-handled error follows. The same goes for Unwrap and Derive.
void RsaKeyT::Wrap() { Use("0x00000106", nullptr, "Wrap"); }
void RsaKeyT::Unwrap() { Use("0x00000107", nullptr, "Unwrap"); }
void RsaKeyT::Derive() { Use("0x0000010C", nullptr, "Derive"); }

// Builds the library's key from the attributes stored in the object; SetKeyFrom goes the other
// way. The object's class decides which attributes are handed over.
void RsaKeyT::SetKey() {
  TRACE_SCOPE(3, "RsaKeyT::SetKey");
  Framed("Cannot set key.", [&] {
    FacePtr<IID_AsymmetricKeyFactory> factory(B("CID_AsymmetricKeyFactoryImpl"), BaseString());
    const uint32_t objectClass = mRaw->GetNumber(B(kClass));
    MemoryProperties bag;
    if (objectClass == kPublicKey) {
      for (const KeyAttribute& a : {kModulus, kPublicExponent})
        bag.SetBinary(B(a.cryptoName), mRaw->GetBinary(B(a.attribute)));
      bag.SetNumber(B("_ATTR_KEY_TYPE"), kKeyTypePublic);
      bag.SetNumber(B("_ATTR_KEY_EXPORT_TYPE"), kImportedExportType);
    } else if (objectClass == kPrivateKey) {
      for (const KeyAttribute& a : kPrivateParts)
        bag.SetBinary(B(a.cryptoName), mRaw->GetBinary(B(a.attribute)));
      bag.SetNumber(B("_ATTR_KEY_TYPE"), kKeyTypePrivate);
      bag.SetNumber(B("_ATTR_KEY_EXPORT_TYPE"), kImportedExportType);
    }
    // Imported before the lock is taken, so users of the present key do not wait for the library,
    // and a failed import leaves that key in place.
    FacePtr<IID_AsymmetricKey> key = factory->ImportAttr(bag);
    {
      std::lock_guard<std::mutex> guard(mKeyLock);
      mKey = key;
    }
    // Filled in from the imported key if the object does not carry the size yet; a stored size is
    // left alone.
    if (objectClass == kPublicKey && !mRaw->IsSet(B(kModulusBits)))
      mRaw->SetNumber(B(kModulusBits), key->GetKeyInfo().bits);
  });
}

// The unnamed second argument, a format for symmetric keys, has no effect here.
void RsaKeyT::SetKeyFrom(const FacePtr<IID_AsymmetricKey>& key, uint32_t) {
  TRACE_SCOPE(3, "RsaKeyT::SetKeyFrom");
  Framed("Cannot set key.", [&] {
    if (!key) throw NoKey();
    FacePtr<IID_AsymmetricKeyFactory> factory(B("CID_AsymmetricKeyFactoryImpl"), BaseString());
    const MemoryProperties bag = factory->ExportAttr(key.Get());
    // The exported key itself says whether it is public or private; the object's class is not
    // consulted.
    const uint32_t type = bag.GetNumber(B("_ATTR_KEY_TYPE"));
    if (type == kKeyTypePublic) {
      for (const KeyAttribute& a : {kModulus, kPublicExponent})
        mRaw->SetBinary(B(a.attribute), bag.GetBinary(B(a.cryptoName)));
      // Here the size is always overwritten, since the modulus has just been replaced as well.
      mRaw->SetNumber(B(kModulusBits), key->GetKeyInfo().bits);
    } else if (type == kKeyTypePrivate) {
      for (const KeyAttribute& a : kPrivateParts)
        mRaw->SetBinary(B(a.attribute), bag.GetBinary(B(a.cryptoName)));
    }
    // The key is replaced last, so an exception while exporting or writing attributes leaves the
    // former one in use.
    std::lock_guard<std::mutex> guard(mKeyLock);
    mKey = key;
  });
}

// ---- SymKeyT ----

SymKeyT::~SymKeyT() { mKey.Release(); }

FacePtr<IID_SymmetricKey> SymKeyT::Key() {
  std::lock_guard<std::mutex> guard(mKeyLock);
  if (!mKey) throw NoKey();
  return mKey;
}

KeyInfo SymKeyT::GetKeyInfo() { return Key()->GetKeyInfo(); }

FacePtr<CryptOperator> SymKeyT::EncryptInit(uint32_t mechanism, const Binary& parameter) {
  // The policy comes before Key(), so a caller who is refused gets the access error even if no key
  // is set up. Unlike the RSA methods, this one passes the parameter on to the library.
  TestAccess(ACCESS_USE, "Encrypt", BaseString());
  FacePtr<CipherOpFace> cipher(Key()->EncryptInit(mechanism, parameter));
  return NewSymKeyOperator(cipher, false);
}

FacePtr<CryptOperator> SymKeyT::DecryptInit(uint32_t mechanism, const Binary& parameter) {
  TestAccess(ACCESS_USE, "Decrypt", BaseString());
  FacePtr<CipherOpFace> cipher(Key()->DecryptInit(mechanism, parameter));
  return NewSymKeyOperator(cipher, true);
}

// These three refuse at once, without reading a usage flag or testing a policy.
void SymKeyT::Wrap() { throw NotHandled(); }
void SymKeyT::Unwrap() { throw NotHandled(); }
void SymKeyT::Derive() { throw NotHandled(); }

void SymKeyT::SetKey() {
  TRACE_SCOPE(3, "SymKeyT::SetKey");
  Framed("Cannot set key.", [&] {
    FacePtr<IID_SymmetricKeyFactory> factory(B("CID_SymmetricKeyFactoryImpl"), BaseString());
    const Binary value = mRaw->GetBinary(B(kValue));
    const uint32_t keyType = mRaw->GetNumber(B(kKeyType));
    // Two key types have a format of their own: 0x121 gives 201 and 0x132 gives 203. Any other
    // type, for instance 0x81000001, is imported with 210.
    const uint32_t format =
        keyType == kDesKeyType ? kDesFormat : (keyType == kRefusedKeyType ? kRefusedFormat : kBlowfishFormat);
    FacePtr<IID_SymmetricKey> key = factory->Import(format, value);
    std::lock_guard<std::mutex> guard(mKeyLock);
    mKey = key;
  });
}

// ServerPassport::GenerateKey calls this before it publishes the object, so the value is in the
// raw data by then.
void SymKeyT::SetKeyFrom(const FacePtr<IID_SymmetricKey>& key, uint32_t format) {
  TRACE_SCOPE(3, "SymKeyT::SetKeyFrom");
  Framed("Cannot set key.", [&] {
    if (!key) throw NoKey();
    FacePtr<IID_SymmetricKeyFactory> factory(B("CID_SymmetricKeyFactoryImpl"), BaseString());
    uint32_t exportFormat = format;
    const Binary value = factory->Export(exportFormat, key.Get());
    mRaw->SetBinary(B(kValue), value);
    // The recorded length is the size of the exported value, not the length asked for at
    // generation; a value of 16 bytes is stored with 16.
    mRaw->SetNumber(B(kValueLen), value.GetSize());
    std::lock_guard<std::mutex> guard(mKeyLock);
    mKey = key;
  });
}

}  // namespace passvault
