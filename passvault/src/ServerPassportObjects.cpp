// The token-object operations of a server passport: finding, creating and
// copying objects, key generation, digests, random numbers and the
// mechanism information of the crypto library.
#include "Common.h"
#include "Dialogs.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "ServerPassport.h"
#include "Trace.h"

TRACE_MODULE("ServerPassport");

namespace passvault {

namespace {

using namespace attr;

// Zero is a real value for both the RSA mechanism and the RSA key type, so neither number can
// double as a mark for "not given".
constexpr uint32_t kRsaPairGen = 0;
constexpr uint32_t kDsaPairGen = 0x10;
constexpr uint32_t kRsaKeyType = 0;
constexpr uint32_t kDsaKeyType = 1;
constexpr uint32_t kVendorKeyGen = 0x81000000;
constexpr uint32_t kVendorKeyType = 0x81000001;
// The length GenerateKey passes on for mechanisms other than kVendorKeyGen, whatever the template
// holds.
constexpr uint32_t kDefaultKeyLength = 56;
constexpr uint32_t kDefaultSymFormat = 0xFFFF0000;

BaseString B(const char* s) { return BaseString(s); }

Error WrongMode() { return Error(ERROR_PASSPORT_MODE, B("Operation not allowed in this mode.")); }

// The concrete class of a kind for a template; data objects keep theirs.
const ObjectClass* ClassFor(uint32_t objectClass, const Properties& bag) {
  // ObjectKindName maps a class number it does not know to KVO_DATA, so such an object is checked
  // against the data rules rather than refused here.
  const ObjectClass* cls = FindObjectClass(ObjectKindName(objectClass));
  if (objectClass == kCertificate || objectClass == kPublicKey || objectClass == kPrivateKey ||
      objectClass == kSecretKey)
    return cls->ResolveByTemplate(bag);
  return cls;
}

}  // namespace

void ServerPassport::LogonAgain() { Logon(nullptr, false); }

// Built afresh for each call, so an object gets the container that mPassportData holds at that
// moment. The owner set here is the same passport that CheckAttributeTemplate asks for its logon
// mode.
ObjectContext ServerPassport::Context() {
  ObjectContext context;
  context.owner = this;
  context.ownerFace = FacePtr<BaseFace>(static_cast<Passport*>(this));
  context.container = mPassportData;
  return context;
}

void ServerPassport::CheckPrivate(const Properties& bag) { CheckPrivateAllowed(bag, mLogonMode); }

std::vector<FacePtr<BaseFace>> ServerPassport::FindObjects(const Properties* pattern) {
  TRACE_SCOPE(2, "FindObjects");
  return Framed("Cannot find objects.", [&] {
    // The caption is taken before the lock. Locals are destroyed in reverse order, so the lock is
    // released first and the caption afterwards, also when the search throws.
    const dialogs::CaptionHold caption = dialogs::PrepareCaption("Searching passport objects");
    std::lock_guard<std::recursive_mutex> guard(mLock);
    CheckState(kPassportActive, "Passport is in wrong state.");
    const MemoryProperties bag = TemplateOf(pattern);
    return Data().Objects().FindObjects(Context(), bag);
  });
}

FacePtr<BaseFace> ServerPassport::CreateObject(const Properties* attributes) {
  TRACE_SCOPE(2, "CreateObject");
  return Framed("Cannot create data object.", [&] {
    const dialogs::CaptionHold caption = dialogs::PrepareCaption("Creating new object");
    std::lock_guard<std::recursive_mutex> guard(mLock);
    CheckState(kPassportActive, "Passport is in wrong state.");
    const MemoryProperties bag = TemplateOf(attributes);
    const uint32_t objectClass = bag.GetNumber(B(kClass));
    // A private object needs a user logon, or an officer logon together with the officer mark in
    // the template. With kPrivate 1 and only an officer logged on, kOfficerObject 1 passes and
    // kOfficerObject 0 ends in WrongMode. A template without kPrivate counts as not private.
    if (bag.GetNumber(B(kPrivate), 0) == 1 && (mLogonMode & kLogonUser) == 0 &&
        !(bag.GetNumber(B(kOfficerObject), 0) != 0 && (mLogonMode & kLogonOfficer) != 0))
      throw WrongMode();
    RawDataPtr raw = Data().Objects().CreateObject(bag);
    const ObjectClass* cls = ClassFor(objectClass, bag);
    // These values are forced on the new raw data whatever the template says. They go into raw and
    // not into bag, so the attribute check below still judges what the caller passed and is not
    // affected by them.
    switch (objectClass) {
      case kSecretKey:
        raw->SetNumber(B(kLocal), 0);
        break;
      case kPrivateKey:
        raw->SetNumber(B(kLocal), 0);
        raw->SetNumber(B(kToken), 1);
        break;
      case kPublicKey:
        raw->SetNumber(B(kLocal), 0);
        // Overrides a kPrivate of 1 from the template. The logon test above has already run on the
        // template's own value by then.
        raw->SetNumber(B(kPrivate), 0);
        break;
      case kCertificate:
        raw->SetNumber(B(kToken), 1);
        break;
      default:
        break;
    }
    // Has to come before PublishNew: a template that breaks a rule throws here, and the new object
    // is not published.
    CheckAttributeTemplate(cls, OP_CREATE, nullptr, bag, *this);
    return PublishNew(Data().Objects(), raw, Context());
  });
}

FacePtr<BaseFace> ServerPassport::CopyObject(const FacePtr<BaseFace>& source, const Properties* attributes) {
  TRACE_SCOPE(2, "CopyObject");
  return Framed("Cannot create data object.", [&] {
    const dialogs::CaptionHold caption = dialogs::PrepareCaption("Creating new object");
    std::lock_guard<std::recursive_mutex> guard(mLock);
    CheckState(kPassportActive, "Passport is in wrong state.");
    const MemoryProperties bag = TemplateOf(attributes);
    FacePtr<PassportObject> sourceObject;
    // The source may be any face of an object. The passport object face is needed for reading its
    // class and, further down, the values it holds now.
    sourceObject.QueryFace(source);
    const uint32_t objectClass = sourceObject->GetNumber(B(kClass));
    // The template of a copy holds just the attributes to change, so this judges the changes and
    // not the source's own attributes.
    CheckPrivate(bag);
    const RawDataPtr sourceRaw = RawDataOf(source);
    // Without raw data behind the face there is nothing the store could copy, so an object of
    // another origin is refused here.
    if (!sourceRaw)
      throw Error(ERROR_OBJECT_FOREIGN, B("The object does not belong to this passport store."));
    RawDataPtr raw = Data().Objects().CopyObject(*sourceRaw, bag);
    const ObjectClass* cls = FindObjectClass(ObjectKindName(objectClass));
    // The class is resolved from the copied object, not from the template as in CreateObject: the
    // deciding attribute normally stays with the source and need not appear among the changes.
    if (objectClass != kDataObject && cls) cls = cls->ResolveByObject(*raw);
    if (objectClass == kPublicKey || objectClass == kPrivateKey || objectClass == kSecretKey)
      raw->SetNumber(B(kLocal), 0);
    // The source goes along as the existing object, because one-way flags are compared with its
    // present value. If the source has kSensitive 1, a template with kSensitive 0 is refused,
    // while repeating 1 passes.
    CheckAttributeTemplate(cls, OP_COPY, sourceObject.Get(), bag, *this);
    return PublishNew(Data().Objects(), raw, Context());
  });
}

void ServerPassport::GenerateKeyPair(uint32_t mechanism, const Properties* publicAttributes,
                                     const Properties* privateAttributes, FacePtr<BaseFace>& publicKey,
                                     FacePtr<BaseFace>& privateKey, uint32_t) {
  TRACE_SCOPE(2, "GenerateKeyPair (mech:%d)", mechanism);
  Framed("Cannot generate key pair.", [&] {
    const dialogs::CaptionHold caption = dialogs::PrepareCaption("Key generation");
    std::lock_guard<std::recursive_mutex> guard(mLock);
    CheckState(kPassportActive, "Passport is in wrong state.");
    MemoryProperties pub = TemplateOf(publicAttributes);
    MemoryProperties priv = TemplateOf(privateAttributes);
    // The class is set by the method, so callers need not give it and a different value in their
    // templates has no effect.
    pub.SetNumber(B(kClass), kPublicKey);
    priv.SetNumber(B(kClass), kPrivateKey);
    CheckPrivate(pub);
    CheckPrivate(priv);
    uint32_t size = 0;
    // For these two mechanisms the key type follows from the mechanism and replaces the one in
    // both templates. For other mechanisms the templates keep their key type and the size stays 0.
    if (mechanism == kRsaPairGen || mechanism == kDsaPairGen) {
      const uint32_t keyType = mechanism == kRsaPairGen ? kRsaKeyType : kDsaKeyType;
      pub.SetNumber(B(kKeyType), keyType);
      priv.SetNumber(B(kKeyType), keyType);
      // The size is read from the public template alone; a size in the private template is not
      // looked at. If it is absent, 0 is passed on.
      size = pub.GetNumber(B(kModulusBits), 0);
    }
    GenerateKeyPairObjects(Data().Objects(), Context(), mechanism, size, pub, priv, publicKey, privateKey);
  });
}

FacePtr<BaseFace> ServerPassport::GenerateKey(uint32_t mechanism, const Properties* attributes, uint32_t) {
  TRACE_SCOPE(2, "GenerateKey (mech:%d)", mechanism);
  return Framed("Cannot generate key pair.", [&] {
    const dialogs::CaptionHold caption = dialogs::PrepareCaption("Key generation");
    std::lock_guard<std::recursive_mutex> guard(mLock);
    CheckState(kPassportActive, "Passport is in wrong state.");
    MemoryProperties bag = TemplateOf(attributes);
    bag.SetNumber(B(kClass), kSecretKey);
    CheckPrivate(bag);
    uint32_t length = kDefaultKeyLength;
    // With kVendorKeyGen and kValueLen 32 in the template the length is 32. With another mechanism
    // it stays 56, even if the template carries a kValueLen.
    if (mechanism == kVendorKeyGen) {
      bag.SetNumber(B(kKeyType), kVendorKeyType);
      length = bag.GetNumber(B(kValueLen), kDefaultKeyLength);
    }
    // The class is resolved after the key type has been set, since resolution reads the template.
    // The check also runs before any key is generated, so a bad template costs no key.
    const ObjectClass* cls = FindObjectClass("KVO_SECRET_KEY")->ResolveByTemplate(bag);
    CheckAttributeTemplate(cls, OP_GENERATE, nullptr, bag, *this);
    RawDataPtr raw = Data().Objects().CreateObject(bag);
    FacePtr<IID_SymmetricKeyFactory> factory(B("CID_SymmetricKeyFactoryImpl"), BaseString());
    FacePtr<IID_SymmetricKey> key = factory->GenerateKey(mechanism, length);
    FacePtr<SymKey> object(WrapObject(raw, Context(), false));
    // Writes the generated value and its length into raw. This happens after the template check,
    // so the value is not tested as if the caller had supplied it.
    object->SetKeyFrom(key, kDefaultSymFormat);
    // Publishing comes last: if generating or exporting the key throws, no object without a value
    // is published.
    Data().Objects().PublishObject(raw);
    return FacePtr<BaseFace>(object);
  });
}

// The operator is built from the mechanism alone and gets nothing of the passport, so neither the
// lock nor an active state is asked for.
FacePtr<BaseFace> ServerPassport::GetDigest(uint32_t mechanism, uint32_t) {
  TRACE_SCOPE(2, "GetDigest (mech:%d)", mechanism);
  return FacePtr<BaseFace>(NewDigestOperator(mechanism));
}

Binary ServerPassport::GenerateRandom(uint32_t length) {
  // Created on first need. If creation throws, call_once leaves the flag unset and the next call
  // tries again.
  std::call_once(mRandOnce, [&] { mRand.Create(B("CID_RandImpl"), BaseString()); });
  return mRand->Generate(length);
}

void ServerPassport::SeedRandom(const Binary& seed) {
  // Uses the same flag and member as GenerateRandom, so the seed reaches the generator that later
  // delivers the numbers, whichever method is called first.
  std::call_once(mRandOnce, [&] { mRand.Create(B("CID_RandImpl"), BaseString()); });
  mRand->Seed(seed);
}

std::vector<MechInfo> ServerPassport::GetMechInfo() {
  return Framed("Cannot get key info.", [&] {
    const dialogs::CaptionHold caption = dialogs::PrepareCaption("Get key info operation");
    CheckState(kPassportActive, "Passport is in wrong state.");
    // A crypto face is obtained for each query and let go on return; this method and the two below
    // keep no result between calls.
    FacePtr<CryptoInfoFace> crypto(B("CID_CryptoImpl"), BaseString());
    return crypto->GetMechInfo();
  });
}

KeyMechInfo ServerPassport::GetMechCipherInfo(uint32_t mechanism) {
  return Framed("Cannot get key info.", [&] {
    const dialogs::CaptionHold caption = dialogs::PrepareCaption("Get key info operation");
    CheckState(kPassportActive, "Passport is in wrong state.");
    FacePtr<CryptoInfoFace> crypto(B("CID_CryptoImpl"), BaseString());
    return crypto->GetMechCipherInfo(mechanism);
  });
}

HashMechInfo ServerPassport::GetMechHashInfo(uint32_t mechanism) {
  return Framed("Cannot get key info.", [&] {
    const dialogs::CaptionHold caption = dialogs::PrepareCaption("Get key info operation");
    CheckState(kPassportActive, "Passport is in wrong state.");
    FacePtr<CryptoInfoFace> crypto(B("CID_CryptoImpl"), BaseString());
    return crypto->GetMechHashInfo(mechanism);
  });
}

}  // namespace passvault
