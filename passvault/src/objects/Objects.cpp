// Passport objects: attribute access under the class rules, the logon mode
// and the object's access policy.
#include <cctype>
#include <cstring>
#include "Archive.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "ObjectImpl.h"
#include "Trace.h"
#include "wizframe/ParamMap.h"

TRACE_MODULE("PassportObjects");

namespace passvault {

namespace {

using namespace attr;

BaseString B(const char* s) { return BaseString(s); }

// Vendor attributes outside the reserved ones carry no class rule.
bool IsFreeVendor(const BaseString& name) {
  // rfind with position 0 tests only the start, so "0x80000001" passes and "10x8" does not. The
  // test is case-sensitive: "0X8" counts as an ordinary attribute. The two reserved names are
  // taken out so that the class rules still hold for them.
  const std::string n = name.c_str();
  return n.rfind("0x8", 0) == 0 && n != kReserved && n != kPolicy;
}

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char can hold. The text must not be null.
BaseString Upper(const char* text) {
  std::string s = text;
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return BaseString(s.c_str());
}

// Runs f and, if it throws an Error, adds a line naming the attribute before passing the same
// exception on. Other exception types pass untouched. The format must take exactly one string; for
// attribute X the read path adds "Cannot get attribute X."
template <class F>
auto Layered(const char* format, const BaseString& name, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (Error& e) {
    BaseString text;
    text.Format(format, name.c_str());
    e.AddLayer(ERROR_SAME_CODE, text);
    throw;
  }
}

Error NotPresent() {
  return Error(ERROR_PASSPORT_ATTRIBUTE_MISSING, B("Attribute is not present in this object."));
}

}  // namespace

// ---- DataImpl ----

DataImpl::~DataImpl() {
  // Releases the owner's face first, then the container and last the record, instead of leaving
  // the order to the member declarations.
  mContext.ownerFace.Release();
  mContext.container.reset();
  mRaw.reset();
}

void DataImpl::SetData(const RawDataPtr& raw, const ObjectContext& context) {
  mRaw = raw;
  mContext = context;
}

ObjectOwner& DataImpl::Owner() const {
  // An object without an owner acts as for a passport nobody is logged on to.
  struct NoOwner : ObjectOwner {
    // Mode 0 has neither the user nor the officer bit, so private objects and writes to officer
    // objects are refused.
    uint32_t GetLogonMode() override { return 0; }
    // Throwing makes an "E" policy entry refuse the operation when there is no owner to log on to.
    void LogonAgain() override {
      throw Error(ERROR_PASSPORT_OPERATION_NOT_POSSIBLE, BaseString("Requested operation is not possible."));
    }
  };
  // One instance serves all ownerless objects. It holds no state, and being static it outlives the
  // returned reference.
  static NoOwner none;
  return mContext.owner ? *mContext.owner : none;
}

const ObjectClass* DataImpl::ResolvedClass(const char* kind) const {
  const ObjectClass* cls = FindObjectClass(kind);
  // Null means an unknown kind or no record yet; callers have to expect both.
  if (!cls || !mRaw) return nullptr;
  return cls->ResolveByObject(*mRaw);
}

// The order of the checks decides which error is reported: missing record, then the write rules,
// then privacy, then policy. Whichever fails, the same outer layer is added before the error goes
// on.
void DataImpl::TestAccess(AccessKind kind, const char* operation, const BaseString& name) {
  TRACE_SCOPE(3, "TestAccess (%s,%s)", operation, name.c_str());
  try {
    if (!mRaw) throw Error(ERROR_PASSPORT_ATTRIBUTE_MISSING, B("Attribute is not present in this object."));
    const uint32_t mode = Owner().GetLogonMode();
    const bool officer = mRaw->GetNumber(B(kOfficerObject), 0) != 0;
    if (kind == ACCESS_WRITE) {
      // A constant mark counts only while the attribute is set, so a marked name without a value
      // can still be written.
      if (mRaw->IsInAccessData(0, name) && mRaw->IsSet(name))
        throw Error(ERROR_PASSPORT_CONSTANT, B("Object property is constant."));
      // An object without this attribute counts as modifiable, since the default is 1.
      if (mRaw->GetNumber(B(kModifiable), 1) == 0)
        throw Error(ERROR_PASSPORT_CANNOT_MODIFY, B("Cannot modify this object."));
      // The officer flag alone limits writing only; reading is limited when the object is private
      // as well.
      if (officer && (mode & kObjectOfficerMode) == 0)
        throw Error(ERROR_PASSPORT_MODE_ONLY, B("Object is accessible only in security officer mode."));
    }
    // User mode opens any private object. Officer mode opens only those that also carry the
    // officer flag: with just the officer bit set, a private officer object passes and a plain
    // private one is refused.
    if (mRaw->GetNumber(B(kPrivate), 0) != 0 && (mode & kObjectUserMode) == 0) {
      if (!officer || (mode & kObjectOfficerMode) == 0)
        throw Error(ERROR_PASSPORT_MODE_ONLY, B("Object is accessible only in user mode."));
    }
    // The operation is looked up in capitals, "Read" as "READ", and the answer is raised too, so
    // "n" works like "N". Any other entry, or none, allows the operation.
    ParamMap policy;
    policy.Parse(mRaw->GetString(B(kPolicy), BaseString()));
    const std::string entry = Upper(policy.Get(Upper(operation).c_str()).c_str()).c_str();
    if (entry == "N")
      throw Error(ERROR_PASSPORT_OPERATION_NOT_POSSIBLE, B("Requested operation is not possible."));
    // Comes last, so a new logon is asked for only when nothing else refuses. If LogonAgain
    // throws, access is refused; if it returns, the operation goes on.
    if (entry == "E") Owner().LogonAgain();
  } catch (Error& e) {
    e.AddLayer(ERROR_PASSPORT_NOT_POSSIBLE, B("Function is not possible"));
    throw;
  }
}

template <class T, class Read>
T DataImpl::ReadAttribute(const BaseString& name, uint32_t type, Read&& read) {
  return Layered("Cannot get attribute %s.", name, [&]() -> T {
    // Access is tested first, which also guarantees that mRaw is set for the lines below.
    TestAccess(ACCESS_READ, "Read", name);
    bool hasDefault = false;
    const AttributeRule* rule = nullptr;
    if (!IsFreeVendor(name)) {
      // The class check takes a bag of attributes, so the name goes in with a blank value of the
      // requested type. The stored value plays no part in this check.
      MemoryProperties probe;
      if (type == Properties::TYPE_NUMBER) probe.SetNumber(name, 0);
      if (type == Properties::TYPE_STRING) probe.SetString(name, BaseString());
      if (type == Properties::TYPE_BINARY) probe.SetBinary(name, Binary());
      const ObjectClass* cls = GetClass();
      CheckAttributeTemplate(cls, OP_EXTRACT, this, probe, Owner());
      rule = cls->FindRule(name);
      if (!rule) throw NotPresent();
      hasDefault = rule->hasDefault;
    }
    // An unset attribute still reads if its rule has a default: with a default of 5 the caller
    // gets 5, without one the call fails. A free vendor attribute has no rule and so must be set.
    if (!mRaw->IsSet(name) && !hasDefault) throw NotPresent();
    return read(rule);
  });
}

uint32_t DataImpl::GetNumber(const BaseString& name) {
  TRACE_SCOPE(3, "GetNumber (%s)", name.c_str());
  // The rule is null for free vendor attributes, so it is tested before its default is used.
  // GetString and GetBinary do the same.
  return ReadAttribute<uint32_t>(name, Properties::TYPE_NUMBER, [&](const AttributeRule* rule) {
    return mRaw->GetNumber(name, rule ? rule->defaultNumber : 0);
  });
}

BaseString DataImpl::GetString(const BaseString& name) {
  TRACE_SCOPE(3, "GetString (%s)", name.c_str());
  return ReadAttribute<BaseString>(name, Properties::TYPE_STRING, [&](const AttributeRule* rule) {
    return mRaw->GetString(name, rule ? rule->defaultString : BaseString());
  });
}

Binary DataImpl::GetBinary(const BaseString& name) {
  TRACE_SCOPE(3, "GetBinary (%s)", name.c_str());
  return ReadAttribute<Binary>(name, Properties::TYPE_BINARY, [&](const AttributeRule* rule) {
    return mRaw->GetBinary(name, rule ? rule->defaultBinary : Binary());
  });
}

template <class Write>
void DataImpl::WriteAttribute(const BaseString& name, const Properties& bag, bool constant, Write&& write) {
  Layered("Cannot set attribute %s.", name, [&] {
    // Has to come before the class check and the write, so a refused call leaves the record
    // unchanged.
    TestAccess(ACCESS_WRITE, "Write", name);
    if (!IsFreeVendor(name)) {
      const ObjectClass* cls = GetClass();
      CheckAttributeTemplate(cls, OP_SET_ATTRIBUTE, this, bag, Owner());
      if (!cls->FindRule(name)) throw NotPresent();
    }
    write();
    // Marked only after the write has succeeded; a failed write does not freeze the attribute.
    // From then on TestAccess refuses further writes while the value is set.
    if (constant) mRaw->AddAccessData(0, name);
  });
}

void DataImpl::SetNumber(const BaseString& name, uint32_t value, bool constant) {
  TRACE_SCOPE(3, "DataImpl::SetNumber %s", name.c_str());
  // The value goes into the bag for the class check and reaches the record only through the
  // callback, once all checks have passed.
  MemoryProperties bag;
  bag.SetNumber(name, value);
  WriteAttribute(name, bag, constant, [&] { mRaw->SetNumber(name, value); });
}

void DataImpl::SetString(const BaseString& name, const BaseString& value, bool constant) {
  TRACE_SCOPE(3, "SetString (%s,%s)", name.c_str(), value.c_str());
  MemoryProperties bag;
  bag.SetString(name, value);
  WriteAttribute(name, bag, constant, [&] { mRaw->SetString(name, value); });
}

void DataImpl::SetBinary(const BaseString& name, const Binary& value, bool constant) {
  TRACE_SCOPE(3, "SetBinary (%s)", name.c_str());
  MemoryProperties bag;
  bag.SetBinary(name, value);
  WriteAttribute(name, bag, constant, [&] { mRaw->SetBinary(name, value); });
}

std::vector<BaseString> DataImpl::Enum() {
  TRACE_SCOPE(3, "Enum");
  return Framed("Cannot enumerate properties.", [&] {
    // The empty name asks about the object as a whole. No class rule is applied to the single
    // names, so the list can hold attributes whose values GetNumber and its siblings refuse to
    // read.
    TestAccess(ACCESS_USE, "Read", BaseString());
    return mRaw->Enum();
  });
}

bool DataImpl::IsAttrConstant(const BaseString& name) {
  TRACE_SCOPE(3, "IsAttrConstant (%s)", name.c_str());
  return Framed("Cannot check property existence.", [&] {
    TestAccess(ACCESS_READ, "Read", name);
    // Answers whether the name is marked, not whether a write would fail: a marked but unset name
    // gives true, and an absent one is no error.
    return mRaw->IsInAccessData(0, name);
  });
}

uint32_t DataImpl::GetAttrType(const BaseString& name) {
  TRACE_SCOPE(3, "GetAttrType (%s)", name.c_str());
  return Framed("Cannot get information about property.", [&]() -> uint32_t {
    TestAccess(ACCESS_READ, "Read", name);
    const ObjectClass* cls = GetClass();
    const AttributeRule* rule = cls ? cls->FindRule(name) : nullptr;
    // The class rule's type wins over the stored one; the record is asked only when there is no
    // class or no rule, as for vendor attributes.
    return rule ? rule->type : mRaw->GetType(name);
  });
}

void DataImpl::Delete() {
  TRACE_SCOPE(3, "Delete");
  Framed("Cannot delete object attribute.", [&] {
    if (!mRaw) throw NotPresent();
    // Works on the shared record, so other objects over it are affected too. ObjectList keeps its
    // pointer and passes over records for which IsDeleted answers true.
    mRaw->DeleteAll();
  });
}

// ---- the four classes ----

const ObjectClass* DataObjectT::GetClass() { return FindObjectClass("KVO_DATA"); }
const ObjectClass* CertificateT::GetClass() { return ResolvedClass("KVO_CERTIFICATE"); }
const ObjectClass* SymKeyT::GetClass() { return ResolvedClass("KVO_SECRET_KEY"); }
const ObjectClass* RsaKeyT::GetClass() {
  // Checked here because the class attribute is read before ResolvedClass makes its own test. A
  // record without that attribute counts as a public key.
  if (!mRaw) return nullptr;
  return ResolvedClass(mRaw->GetNumber(B(kClass), kPublicKey) == kPublicKey ? "KVO_PUBLIC_KEY"
                                                                            : "KVO_PRIVATE_KEY");
}

// The record must not be null, as its class is read at once. SetData runs before SetKey so that
// the key set-up finds its record and context.
FacePtr<BaseFace> WrapObject(const RawDataPtr& raw, const ObjectContext& context, bool setUpKey) {
  auto attach = [&](auto object) {
    object->SetData(raw, context);
    return object;
  };
  // A stored key that cannot be set up still lists; only its key
  // operations fail. One damaged object must not hide all the others.
  auto setUp = [&](auto& key) {
    if (!setUpKey) return;
    try {
      key->SetKey();
    } catch (const Error& e) {
      TRACE(1, "Key object not set up: %s(%08x)", e.GetText().c_str(), e.GetCode());
    }
  };
  switch (raw->GetNumber(B(kClass))) {
    case kCertificate:
      return FacePtr<BaseFace>(attach(ModuleObject<CertificateT>::CreateObject()));
    case kPublicKey:
    // Both kinds become an RsaKeyT, which tells them apart later in GetClass.
    case kPrivateKey: {
      auto key = attach(ModuleObject<RsaKeyT>::CreateObject());
      setUp(key);
      return FacePtr<BaseFace>(key);
    }
    case kSecretKey: {
      auto key = attach(ModuleObject<SymKeyT>::CreateObject());
      setUp(key);
      return FacePtr<BaseFace>(key);
    }
    default:
      return FacePtr<BaseFace>(attach(ModuleObject<DataObjectT>::CreateObject()));
  }
}

RawDataPtr RawDataOf(const FacePtr<BaseFace>& face) {
  FacePtr<PassportObject> object;
  // A face that is no PassportObject leaves this null, and the cast below then gives null as well,
  // so the caller gets an empty pointer instead of an exception.
  object.QueryFaceOrNull(face);
  // Proxies and objects of other stores are no DataImpl.
  auto* impl = dynamic_cast<DataImpl*>(object.Get());
  return impl ? impl->Raw() : RawDataPtr();
}

// ---- the object list ----

namespace {

// Copies every entry the source enumerates by its type; other types are
// skipped.
template <class Source, class Names>
void CopyAttributes(const Source& source, const Names& names, PassportRawData& target) {
  for (const BaseString& name : names) {
    switch (source.GetType(name)) {
      case Properties::TYPE_NUMBER:
        target.SetNumber(name, source.GetNumber(name));
        break;
      case Properties::TYPE_STRING:
        target.SetString(name, source.GetString(name));
        break;
      case Properties::TYPE_BINARY:
        target.SetBinary(name, source.GetBinary(name));
        break;
      default:
        break;
    }
  }
}

bool Matches(const PassportRawData& object, const Properties& bag) {
  // An empty bag asks for nothing and so matches every object.
  for (const BaseString& name : bag.EnumProperties()) {
    const auto type = bag.GetType(name);
    // The type has to agree as well as the value: a number 1 does not match a string "1".
    if (!object.IsSet(name) || object.GetType(name) != type) return false;
    switch (type) {
      case Properties::TYPE_NUMBER:
        if (object.GetNumber(name) != bag.GetNumber(name)) return false;
        break;
      case Properties::TYPE_STRING:
        if (std::strcmp(object.GetString(name).c_str(), bag.GetString(name).c_str()) != 0) return false;
        break;
      case Properties::TYPE_BINARY:
        if (!(object.GetBinary(name) == bag.GetBinary(name))) return false;
        break;
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

RawDataPtr ObjectList::CreateObject(const Properties& bag) {
  std::lock_guard<std::mutex> guard(mLock);
  // The new record is not in the list yet. FindObjects and Save see it only after PublishObject,
  // so a caller can still drop it.
  auto object = std::make_shared<PassportRawData>();
  CopyAttributes(bag, bag.EnumProperties(), *object);
  return object;
}

RawDataPtr ObjectList::CopyObject(const PassportRawData& source, const Properties& overrides) {
  std::lock_guard<std::mutex> guard(mLock);
  auto object = std::make_shared<PassportRawData>();
  CopyAttributes(source, source.Enum(), *object);
  // Runs second so that the overrides win: a label "a" in the source and "b" here gives "b". Only
  // values are copied; constant marks are not carried over.
  CopyAttributes(overrides, overrides.EnumProperties(), *object);
  return object;
}

void ObjectList::PublishObject(const RawDataPtr& object) {
  std::lock_guard<std::mutex> guard(mLock);
  // Duplicates are not looked for, so publishing a record twice lists it twice. The order here is
  // the order of searching and saving.
  mObjects.push_back(object);
}

std::vector<RawDataPtr> ObjectList::Snapshot() {
  std::lock_guard<std::mutex> guard(mLock);
  // Copies the pointers, not the records. Callers loop over the copy without the lock, so they may
  // call back into the list, and the records stay alive meanwhile.
  return mObjects;
}

std::vector<FacePtr<BaseFace>> ObjectList::FindObjects(const ObjectContext& context, const Properties& bag) {
  const uint32_t mode = context.owner ? context.owner->GetLogonMode() : 0;
  std::vector<FacePtr<BaseFace>> found;
  for (const RawDataPtr& object : Snapshot()) {
    if (object->IsDeleted()) continue;
    // Private objects the mode does not open are left out silently, where TestAccess would throw.
    if ((mode & kObjectUserMode) == 0 && object->GetNumber(B(kPrivate), 0) == 1 &&
        !(object->GetNumber(B(kOfficerObject), 0) == 1 && (mode & kObjectOfficerMode) != 0))
      continue;
    if (!Matches(*object, bag)) continue;
    // Each search builds new objects and sets their keys up again, so two searches give different
    // objects over the same record.
    found.push_back(WrapObject(object, context, true));
  }
  return found;
}

void ObjectList::Save(MemoryProperties& publicBag, MemoryProperties& privateBag) {
  // One counter runs over both bags, so no name occurs in both: a public, a private and a public
  // object become "0", "1" and "2". Load skips names it has seen, so with separate counters the
  // second bag's "0" would be lost.
  uint32_t counter = 0;
  for (const RawDataPtr& object : Snapshot()) {
    // Only token objects are saved; one without the attribute counts as a session object and is
    // skipped.
    if (object->IsDeleted() || object->GetNumber(B(kToken), 0) != 1) continue;
    Binary entry;
    WriteArchive archive(entry);
    // The export is wrapped in an archive, which Load has to unwrap before Import.
    archive << object->Export();
    BaseString name;
    name.Format("%X", counter++);
    (object->GetNumber(B(kPrivate), 0) == 1 ? privateBag : publicBag).SetBinary(name, entry);
  }
}

void ObjectList::Load(const Binary& savedBag) {
  MemoryProperties bag;
  bag.Import(savedBag);
  for (const BaseString& name : bag.EnumProperties()) {
    {
      std::lock_guard<std::mutex> guard(mLock);
      // Insert answers false for a known name, so loading the same bag twice adds nothing. The
      // lock ends with this block because PublishObject takes it again, and a std::mutex locked
      // twice by one thread is undefined.
      if (!mLoadedNames.insert(name.c_str()).second) continue;
    }
    const Binary entry = bag.GetBinary(name);  // the archive reads it in place
    ReadArchive archive(entry);
    Binary exported;
    archive >> exported;
    auto object = std::make_shared<PassportRawData>();
    object->Import(exported);
    PublishObject(object);
  }
}

void ObjectList::Clear() {
  std::vector<RawDataPtr> objects;
  {
    std::lock_guard<std::mutex> guard(mLock);
    // Empties the list in one step under the lock; the records are then wiped outside it, so other
    // callers do not wait for that.
    objects.swap(mObjects);
  }
  // Objects handed out earlier share these records, so faces still held lose their attributes too.
  for (const RawDataPtr& object : objects)
    if (!object->IsDeleted()) object->DeleteAll();
}

}  // namespace passvault
