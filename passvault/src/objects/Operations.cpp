// The object operations that server and local passports run alike; each
// passport kind adds its own state and logon checks around them.
#include "CryptFaces.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "ObjectImpl.h"

namespace passvault {

namespace {

using namespace attr;

BaseString B(const char* s) { return BaseString(s); }

constexpr uint32_t kPublicExportFormat = 0x71;
constexpr uint32_t kPrivateExportFormat = 0x72;

}  // namespace

// A null bag gives an empty template instead of a failure, so a caller that has no template can
// pass its pointer on unchecked.
MemoryProperties TemplateOf(const Properties* bag) {
  MemoryProperties copy;
  if (bag) copy.Merge(*bag, {}, true);
  return copy;
}

// A bag without kPrivate reads as 0 and passes whatever the logon mode. With kPrivate at 1 the
// call throws unless the kObjectUserMode bit is set in logonMode; the other bits play no part.
void CheckPrivateAllowed(const Properties& bag, uint32_t logonMode) {
  if (bag.GetNumber(B(kPrivate), 0) == 1 && (logonMode & kObjectUserMode) == 0)
    throw Error(ERROR_PASSPORT_MODE, B("Operation not allowed in this mode."));
}

FacePtr<BaseFace> PublishNew(ObjectList& objects, const RawDataPtr& raw, const ObjectContext& context) {
  // Wrapping comes before publishing, so when WrapObject throws, the raw object never reaches
  // PublishObject.
  FacePtr<BaseFace> object = WrapObject(raw, context, false);
  objects.PublishObject(raw);
  return object;
}

// Both templates are checked before either raw object is created, and both objects hold their keys
// before either is published. A throw from a check, from the generation or from SetKeyFrom
// therefore reaches no PublishObject call, and publicKey and privateKey stay as the caller passed
// them.
void GenerateKeyPairObjects(ObjectList& objects, const ObjectContext& context, uint32_t mechanism,
                            uint32_t size, const Properties& publicTemplate,
                            const Properties& privateTemplate, FacePtr<BaseFace>& publicKey,
                            FacePtr<BaseFace>& privateKey) {
  // The template picks the class whose rules the checks below apply, so the classes are resolved
  // first.
  const ObjectClass* privateClass = FindObjectClass("KVO_PRIVATE_KEY")->ResolveByTemplate(privateTemplate);
  const ObjectClass* publicClass = FindObjectClass("KVO_PUBLIC_KEY")->ResolveByTemplate(publicTemplate);
  CheckAttributeTemplate(privateClass, OP_GENERATE, nullptr, privateTemplate, *context.owner);
  CheckAttributeTemplate(publicClass, OP_GENERATE, nullptr, publicTemplate, *context.owner);
  RawDataPtr privateRaw = objects.CreateObject(privateTemplate);
  RawDataPtr publicRaw = objects.CreateObject(publicTemplate);
  FacePtr<IID_AsymmetricKeyFactory> factory(B("CID_AsymmetricKeyFactoryImpl"), BaseString());
  FacePtr<IID_AsymmetricKey> generatedPublic;
  FacePtr<IID_AsymmetricKey> generatedPrivate;
  factory->GenerateKey(mechanism, size, generatedPublic, generatedPrivate);
  FacePtr<AsymKey> publicObject(WrapObject(publicRaw, context, false));
  publicObject->SetKeyFrom(generatedPublic, kPublicExportFormat);
  // Made on the token: the private key never left it.
  privateRaw->SetNumber(B(kLocal), 1);
  FacePtr<AsymKey> privateObject(WrapObject(privateRaw, context, false));
  privateObject->SetKeyFrom(generatedPrivate, kPrivateExportFormat);
  objects.PublishObject(privateRaw);
  objects.PublishObject(publicRaw);
  publicKey = FacePtr<BaseFace>(publicObject);
  privateKey = FacePtr<BaseFace>(privateObject);
}

}  // namespace passvault
