#pragma once
// The object model of a passport, shared by every kind of passport: the
// attribute rules of the object classes, the objects handed to callers
// (data objects, certificates, RSA and secret keys), their operators, and
// the list a passport keeps its objects in, with its saved form.
//
// The passport that owns the objects is reached only through ObjectOwner:
// who is logged on, and a fresh proof of the user.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>
#include "BaseString.h"
#include "Binary.h"
#include "FacePtr.h"
#include "Properties.h"
#include "passvault/ObjectFaces.h"
#include "passvault/RawData.h"

namespace passvault {

// Attributes the store's own code reads and writes, and the object classes.
namespace attr {
constexpr const char kClass[] = "0x00000000";          // CKA_CLASS
constexpr const char kToken[] = "0x00000001";          // CKA_TOKEN
constexpr const char kPrivate[] = "0x00000002";        // CKA_PRIVATE
constexpr const char kValue[] = "0x00000011";          // CKA_VALUE
constexpr const char kKeyType[] = "0x00000100";        // CKA_KEY_TYPE
constexpr const char kSensitive[] = "0x00000103";      // CKA_SENSITIVE
constexpr const char kModulusBits[] = "0x00000121";    // CKA_MODULUS_BITS
constexpr const char kValueLen[] = "0x00000161";       // CKA_VALUE_LEN
constexpr const char kExtractable[] = "0x00000162";    // CKA_EXTRACTABLE
constexpr const char kLocal[] = "0x00000163";          // CKA_LOCAL
constexpr const char kModifiable[] = "0x00000170";     // CKA_MODIFIABLE
constexpr const char kReserved[] = "0x83420000";       // reserved, never reached by callers
constexpr const char kPolicy[] = "0x83420002";         // the access policy
constexpr const char kOfficerObject[] = "0x83420009";  // a security-officer object
}  // namespace attr

// CKA_CLASS values.
constexpr uint32_t kDataObject = 0;
constexpr uint32_t kCertificate = 1;
constexpr uint32_t kPublicKey = 2;
constexpr uint32_t kPrivateKey = 3;
constexpr uint32_t kSecretKey = 4;

// Logon mode bits of an owner.
constexpr uint32_t kObjectUserMode = 1;
constexpr uint32_t kObjectOfficerMode = 2;

class ObjectOwner {
 public:
  virtual uint32_t GetLogonMode() = 0;
  // Proves the user again (a policy "E" entry); throws when that fails.
  virtual void LogonAgain() = 0;

 protected:
  ~ObjectOwner() = default;
};

// What an object keeps alive besides its attributes: the owner (whose face
// holds it) and the container of the object list.
struct ObjectContext {
  ObjectOwner* owner = nullptr;
  FacePtr<BaseFace> ownerFace;
  std::shared_ptr<void> container;
};

// ---- attribute rules ----

enum AttributeOperation : uint32_t {
  OP_CREATE = 0,
  OP_GENERATE = 1,
  OP_SET_ATTRIBUTE = 2,
  OP_EXTRACT = 3,
  OP_COPY = 4,
  OP_UNWRAP = 5,
};

constexpr uint32_t kNoFixedValue = 0xFFFFFFFF;

struct AttributeRule {
  bool tokenSpecificDefault = false;
  bool hasDefault = true;
  uint32_t type = Properties::TYPE_NONE;
  uint32_t defaultNumber = 0;
  BaseString defaultString;
  Binary defaultBinary;
  std::set<uint32_t> forbiddenIn;
  std::set<uint32_t> requiredIn;
  std::set<uint32_t> modifiableIn;
  std::map<std::string, uint32_t> extractConditions;
  uint32_t fixedValue = kNoFixedValue;
};

class ObjectClass {
 public:
  ObjectClass() = default;
  ObjectClass(const ObjectClass* base, const char* decider, std::map<uint32_t, std::string> concrete);

  const std::map<std::string, AttributeRule>& Rules() const { return mRules; }
  const AttributeRule* FindRule(const BaseString& name) const;
  void AddRule(const char* name, const AttributeRule& rule) { mRules[name] = rule; }
  // The concrete class for a template or an existing object; null when it
  // names a class that is not registered.
  const ObjectClass* ResolveByTemplate(const Properties& bag) const;
  const ObjectClass* ResolveByObject(const PassportRawData& raw) const;

 private:
  const ObjectClass* Resolve(uint32_t value) const;

  std::map<std::string, AttributeRule> mRules;
  std::string mDecider;
  std::map<uint32_t, std::string> mConcrete;
};

// The registered class of that name, or null.
const ObjectClass* FindObjectClass(const char* name);

// Throws the error of the first rule of cls (in attribute-name order) that
// the template breaks for the operation. existing (may be null) is the
// object whose attributes are being set, copied or read.
void CheckAttributeTemplate(const ObjectClass* cls, AttributeOperation op, PassportObject* existing,
                            const Properties& bag, ObjectOwner& owner);

// The kind name of a CKA_CLASS value ("KVO_DATA" for any unknown value).
const char* ObjectKindName(uint32_t objectClass);

// ---- objects ----

// A new wrapper for the raw object by its class (certificate, RSA key,
// secret key, data object). setUpKey builds a key object's crypto key from
// its attributes, as for objects found in stored data; a key that cannot be
// built is traced and left unset, so that its key operations fail and the
// object's attributes stay reachable.
FacePtr<BaseFace> WrapObject(const RawDataPtr& raw, const ObjectContext& context, bool setUpKey);
// The raw data of an object of this model; null for any other face.
RawDataPtr RawDataOf(const FacePtr<BaseFace>& face);

// ---- the object list ----

class ObjectList {
 public:
  ObjectList() = default;
  ObjectList(const ObjectList&) = delete;
  ObjectList& operator=(const ObjectList&) = delete;

  // A new object filled from the template, not yet in the list.
  RawDataPtr CreateObject(const Properties& bag);
  // A new object with the source's attributes replaced by the overrides.
  RawDataPtr CopyObject(const PassportRawData& source, const Properties& overrides);
  void PublishObject(const RawDataPtr& object);
  // The visible objects that match the template, wrapped.
  std::vector<FacePtr<BaseFace>> FindObjects(const ObjectContext& context, const Properties& bag);
  std::vector<RawDataPtr> Snapshot();

  // Adds the token objects (not deleted) under "%X" of one counter to the
  // public bag, or to the private one when they are private.
  void Save(MemoryProperties& publicBag, MemoryProperties& privateBag);
  // Loads the objects of a saved bag whose names were not loaded before.
  void Load(const Binary& savedBag);
  // Deletes every object and empties the list; loaded names are kept.
  void Clear();

 private:
  std::mutex mLock;
  std::vector<RawDataPtr> mObjects;
  std::set<std::string> mLoadedNames;
};

// ---- operations every passport kind runs the same way ----

// A copy of a caller's template (none reads as empty).
MemoryProperties TemplateOf(const Properties* bag);
// Refuses a private object while no user is logged on (logonMode bits).
void CheckPrivateAllowed(const Properties& bag, uint32_t logonMode);
// Wraps a new object for the caller, then makes it visible in the list.
FacePtr<BaseFace> PublishNew(ObjectList& objects, const RawDataPtr& raw, const ObjectContext& context);
// The key pair of mechanism and size, as a public and a private key object
// made from their templates (class and key type already set) and published.
void GenerateKeyPairObjects(ObjectList& objects, const ObjectContext& context, uint32_t mechanism,
                            uint32_t size, const Properties& publicTemplate,
                            const Properties& privateTemplate, FacePtr<BaseFace>& publicKey,
                            FacePtr<BaseFace>& privateKey);

// ---- operators ----

FacePtr<CryptOperator> NewDigestOperator(uint32_t mechanism);

}  // namespace passvault
