// The objects of a local passport: data objects, RSA key pairs and the
// search among them, kept in the passport's object list (the object model
// every passport kind shares) and saved with the passport by Update.
#include "Common.h"
#include "CountedObject.h"
#include "CryptFaces.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "LocalPassport.h"
#include "passvault/ObjectFaces.h"

namespace passport {

namespace {

constexpr const char kClass[] = "0x00000000";
constexpr const char kPrivate[] = "0x00000002";
constexpr const char kKeyType[] = "0x00000100";
constexpr const char kModulusBits[] = "0x00000121";
constexpr const char kLocal[] = "0x00000163";

constexpr uint32_t kPublicKey = 2;
constexpr uint32_t kPrivateKey = 3;
constexpr uint32_t kRsaPairGen = 0;
constexpr uint32_t kRsaKeyType = 0;
constexpr uint32_t kPublicExportFormat = 0x71;
constexpr uint32_t kPrivateExportFormat = 0x72;

MemoryProperties CopyOf(const Properties* bag) {
  MemoryProperties copy;
  if (bag) copy.Merge(*bag, {}, true);
  return copy;
}

}  // namespace

passvault::ObjectContext LocalPassport::Context() {
  passvault::ObjectContext context;
  context.owner = this;
  context.ownerFace = FacePtr<BaseFace>(static_cast<Passport*>(this));
  context.container = mObjects;
  return context;
}

// Objects belong to an initialised passport that is not blocked.
void LocalPassport::CheckObjectsUsable() {
  const uint32_t state = State();
  if (state != kPassportInitialized && state != kPassportActive)
    throw Error(ERROR_PASSPORT_STATE, S("Passport is in wrong state."));
}

void LocalPassport::CheckPrivate(const Properties& bag) {
  if (bag.GetNumber(S(kPrivate), 0) == 1 && (mLogonMode & kLogonUser) == 0)
    throw Error(ERROR_PASSPORT_MODE, S("Operation not allowed in this mode."));
}

std::vector<FacePtr<BaseFace>> LocalPassport::FindObjects(const Properties* pattern) {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  CheckObjectsUsable();
  return mObjects->FindObjects(Context(), CopyOf(pattern));
}

FacePtr<BaseFace> LocalPassport::CreateObject(const Properties* attributes) {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  CheckObjectsUsable();
  const MemoryProperties bag = CopyOf(attributes);
  CheckPrivate(bag);
  const uint32_t objectClass = bag.GetNumber(S(kClass));
  const passvault::ObjectClass* cls = passvault::FindObjectClass(passvault::ObjectKindName(objectClass));
  if (objectClass != 0 && cls) cls = cls->ResolveByTemplate(bag);
  passvault::CheckAttributeTemplate(cls, passvault::OP_CREATE, nullptr, bag, *this);
  passvault::RawDataPtr raw = mObjects->CreateObject(bag);
  FacePtr<BaseFace> object = passvault::WrapObject(raw, Context(), false);
  mObjects->PublishObject(raw);
  return object;
}

FacePtr<BaseFace> LocalPassport::CopyObject(const FacePtr<BaseFace>& source, const Properties* attributes) {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  CheckObjectsUsable();
  const MemoryProperties bag = CopyOf(attributes);
  CheckPrivate(bag);
  const passvault::RawDataPtr sourceRaw = passvault::RawDataOf(source);
  if (!sourceRaw) throw Error(ERROR_OBJECT_FOREIGN, S("The object does not belong to this passport."));
  passvault::RawDataPtr raw = mObjects->CopyObject(*sourceRaw, bag);
  FacePtr<BaseFace> object = passvault::WrapObject(raw, Context(), false);
  mObjects->PublishObject(raw);
  return object;
}

// RSA pairs only: the key factory makes them, the object model keeps them.
void LocalPassport::GenerateKeyPair(uint32_t mechanism, const Properties* publicAttributes,
                                    const Properties* privateAttributes, FacePtr<BaseFace>& publicKey,
                                    FacePtr<BaseFace>& privateKey, uint32_t) {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  CheckObjectsUsable();
  if (mechanism != kRsaPairGen)
    throw Error(ERROR_PASSPORT_NOT_PROVIDED, S("Only RSA key pairs are made here."));
  MemoryProperties pub = CopyOf(publicAttributes);
  MemoryProperties priv = CopyOf(privateAttributes);
  pub.SetNumber(S(kClass), kPublicKey);
  priv.SetNumber(S(kClass), kPrivateKey);
  pub.SetNumber(S(kKeyType), kRsaKeyType);
  priv.SetNumber(S(kKeyType), kRsaKeyType);
  CheckPrivate(pub);
  CheckPrivate(priv);
  const passvault::ObjectClass* privateClass =
      passvault::FindObjectClass("KVO_PRIVATE_KEY")->ResolveByTemplate(priv);
  const passvault::ObjectClass* publicClass =
      passvault::FindObjectClass("KVO_PUBLIC_KEY")->ResolveByTemplate(pub);
  passvault::CheckAttributeTemplate(privateClass, passvault::OP_GENERATE, nullptr, priv, *this);
  passvault::CheckAttributeTemplate(publicClass, passvault::OP_GENERATE, nullptr, pub, *this);
  passvault::RawDataPtr privateRaw = mObjects->CreateObject(priv);
  passvault::RawDataPtr publicRaw = mObjects->CreateObject(pub);
  FacePtr<IID_AsymmetricKeyFactory> factory(S("CID_AsymmetricKeyFactoryImpl"), BaseString());
  FacePtr<IID_AsymmetricKey> generatedPublic;
  FacePtr<IID_AsymmetricKey> generatedPrivate;
  factory->GenerateKey(mechanism, pub.GetNumber(S(kModulusBits), 0), generatedPublic, generatedPrivate);
  FacePtr<AsymKey> publicObject(passvault::WrapObject(publicRaw, Context(), false));
  publicObject->SetKeyFrom(generatedPublic, kPublicExportFormat);
  privateRaw->SetNumber(S(kLocal), 1);
  FacePtr<AsymKey> privateObject(passvault::WrapObject(privateRaw, Context(), false));
  privateObject->SetKeyFrom(generatedPrivate, kPrivateExportFormat);
  mObjects->PublishObject(privateRaw);
  mObjects->PublishObject(publicRaw);
  publicKey = FacePtr<BaseFace>(publicObject);
  privateKey = FacePtr<BaseFace>(privateObject);
}

}  // namespace passport
