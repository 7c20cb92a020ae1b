// The objects of a local passport: data objects, RSA key pairs and the
// search among them, kept in the passport's object list (the object model
// every passport kind shares) and saved with the passport by Update.
#include "Common.h"
#include "CountedObject.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "LocalPassport.h"
#include "passvault/ObjectFaces.h"

namespace passport {

namespace {

using namespace passvault::attr;
using passvault::kPrivateKey;
using passvault::kPublicKey;
using passvault::TemplateOf;

constexpr uint32_t kRsaPairGen = 0;
constexpr uint32_t kRsaKeyType = 0;

}  // namespace

// Tells the object model who owns the objects it hands out and which list holds them; the find,
// create, copy and key pair calls each pass a fresh one.
passvault::ObjectContext LocalPassport::Context() {
  passvault::ObjectContext context;
  context.owner = this;
  context.ownerFace = FacePtr<BaseFace>(static_cast<Passport*>(this));
  context.container = mObjects;
  return context;
}

// Objects belong to an initialised passport that is not blocked.
void LocalPassport::CheckObjectsUsable() {
  // State answers void as soon as Delete has marked the passport, so its objects are out of reach
  // even before Update removes the file. The caller holds mLock, as State takes no lock.
  const uint32_t state = State();
  if (state != kPassportInitialized && state != kPassportActive)
    throw Error(ERROR_PASSPORT_STATE, S("Passport is in wrong state."));
}

// Judges the bag by the logon mode at the moment of the call, so callers hold mLock and run this
// before they change the list.
void LocalPassport::CheckPrivate(const Properties& bag) { passvault::CheckPrivateAllowed(bag, mLogonMode); }

std::vector<FacePtr<BaseFace>> LocalPassport::FindObjects(const Properties* pattern) {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  CheckObjectsUsable();
  return mObjects->FindObjects(Context(), TemplateOf(pattern));
}

// The checks come before the list is asked for an object, so a refused template adds nothing.
// Creating and publishing are separate steps, and the new object reaches the disk only with the
// next Update.
FacePtr<BaseFace> LocalPassport::CreateObject(const Properties* attributes) {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  CheckObjectsUsable();
  const MemoryProperties bag = TemplateOf(attributes);
  CheckPrivate(bag);
  const uint32_t objectClass = bag.GetNumber(S(kClass));
  const passvault::ObjectClass* cls = passvault::FindObjectClass(passvault::ObjectKindName(objectClass));
  // Class number 0 keeps the class found by its name; other known classes are narrowed by the
  // template first. An unknown class stays null and goes to the check that way.
  if (objectClass != 0 && cls) cls = cls->ResolveByTemplate(bag);
  passvault::CheckAttributeTemplate(cls, passvault::OP_CREATE, nullptr, bag, *this);
  passvault::RawDataPtr raw = mObjects->CreateObject(bag);
  return passvault::PublishNew(*mObjects, raw, Context());
}

FacePtr<BaseFace> LocalPassport::CopyObject(const FacePtr<BaseFace>& source, const Properties* attributes) {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  CheckObjectsUsable();
  const MemoryProperties bag = TemplateOf(attributes);
  CheckPrivate(bag);
  // A face without raw data behind it cannot be copied and is refused as foreign.
  const passvault::RawDataPtr sourceRaw = passvault::RawDataOf(source);
  if (!sourceRaw) throw Error(ERROR_OBJECT_FOREIGN, S("The object does not belong to this passport."));
  passvault::RawDataPtr raw = mObjects->CopyObject(*sourceRaw, bag);
  return passvault::PublishNew(*mObjects, raw, Context());
}

// RSA pairs only: the key factory makes them, the object model keeps them.
void LocalPassport::GenerateKeyPair(uint32_t mechanism, const Properties* publicAttributes,
                                    const Properties* privateAttributes, FacePtr<BaseFace>& publicKey,
                                    FacePtr<BaseFace>& privateKey, uint32_t) {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  CheckObjectsUsable();
  if (mechanism != kRsaPairGen)
    throw Error(ERROR_PASSPORT_NOT_PROVIDED, S("Only RSA key pairs are made here."));
  MemoryProperties pub = TemplateOf(publicAttributes);
  MemoryProperties priv = TemplateOf(privateAttributes);
  // Class and key type are set after the callers' templates are read, so they override whatever
  // those say, and before CheckPrivate, so it sees the final bags.
  pub.SetNumber(S(kClass), kPublicKey);
  priv.SetNumber(S(kClass), kPrivateKey);
  pub.SetNumber(S(kKeyType), kRsaKeyType);
  priv.SetNumber(S(kKeyType), kRsaKeyType);
  CheckPrivate(pub);
  // Both halves are checked before generation starts: a refusal of the private one must not leave
  // a lone public key.
  CheckPrivate(priv);
  // The key size is read from the public template alone; without one, 0 is passed on.
  passvault::GenerateKeyPairObjects(*mObjects, Context(), mechanism, pub.GetNumber(S(kModulusBits), 0), pub,
                                    priv, publicKey, privateKey);
}

}  // namespace passport
