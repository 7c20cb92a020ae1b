// The object classes of passport objects and the test of attribute
// templates against them.
#include <initializer_list>
#include "Error.h"
#include "ErrorCodes.h"
#include "Trace.h"
#include "passvault/Objects.h"

TRACE_MODULE("PassportObjects");

namespace passvault {

namespace {

using namespace attr;

using Ops = std::initializer_list<uint32_t>;
constexpr uint32_t kNumber = Properties::TYPE_NUMBER;
constexpr uint32_t kString = Properties::TYPE_STRING;
constexpr uint32_t kBytes = Properties::TYPE_BINARY;

// These numbers are the keys by which the class table below picks a concrete key class.
constexpr uint32_t kRsa = 0;
constexpr uint32_t kDsa = 1;
constexpr uint32_t kVendorKey = 0x81000001;

// One row of the rule tables below, in the order of its fields. Ops merely refers to its numbers;
// MakeRule copies them into the rule, so a row need not outlive the Add call it is written in.
struct RuleSpec {
  const char* name;
  uint32_t type;
  bool hasDefault;
  // Carries meaning for number attributes; the string and binary rows give 0 here.
  uint32_t defaultNumber;
  Ops required;
  Ops forbidden;
  Ops modifiable;
};

AttributeRule MakeRule(const RuleSpec& s) {
  AttributeRule rule;
  rule.type = s.type;
  rule.hasDefault = s.hasDefault;
  rule.defaultNumber = s.defaultNumber;
  rule.requiredIn = s.required;
  rule.forbiddenIn = s.forbidden;
  rule.modifiableIn = s.modifiable;
  return rule;
}

void Add(ObjectClass& cls, std::initializer_list<RuleSpec> specs) {
  for (const RuleSpec& s : specs) cls.AddRule(s.name, MakeRule(s));
}

// The standard leaves these defaults to the token; fixed marks the value
// that, once held, cannot be changed any more.
void TokenSpecific(ObjectClass& cls, const char* name, uint32_t fixed = kNoFixedValue) {
  // The class must already hold a rule of this name: FindRule answers null otherwise, and the
  // result is dereferenced at once. The rule is copied, changed and entered again, so its type and
  // operation sets stay as they were.
  AttributeRule rule = *cls.FindRule(BaseString(name));
  rule.tokenSpecificDefault = true;
  rule.fixedValue = fixed;
  cls.AddRule(name, rule);
}

// Secret values may not be read while the key is sensitive or not
// extractable.
void Secret(ObjectClass& cls, const char* name) {
  AttributeRule rule = *cls.FindRule(BaseString(name));
  // The conditions are tested one by one and a single match is enough to refuse. A key with
  // kSensitive 1 stays unreadable even if kExtractable is 1.
  rule.extractConditions = {{kSensitive, 1}, {kExtractable, 0}};
  cls.AddRule(name, rule);
}

// The operation sets stand above kTableBuilt, whose initialiser builds the table from them;
// dynamic initialisation within one file runs from top to bottom.
const Ops kNone{};
const Ops kSetCopy{OP_SET_ATTRIBUTE, OP_COPY};
// For attributes that are settled once an object exists: a copy may get another value, the object
// itself may not.
const Ops kCopy{OP_COPY};
const Ops kCreate{OP_CREATE};
const Ops kGenUnwrap{OP_GENERATE, OP_UNWRAP};
const Ops kCreateGenUnwrap{OP_CREATE, OP_GENERATE, OP_UNWRAP};

// Usage flags of keys: default 1, changeable, left to the token.
void Usage(ObjectClass& cls, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    Add(cls, {{n, kNumber, true, 1, kNone, kNone, kSetCopy}});
    TokenSpecific(cls, n);
  }
}

// Both flags move one way. kSensitive can go from 0 to 1 and not back, kExtractable from 1 to 0
// and not back.
void SensitiveFlags(ObjectClass& cls) {
  Add(cls, {{kSensitive, kNumber, true, 0, kNone, kNone, kSetCopy}});
  TokenSpecific(cls, kSensitive, 1);
  Usage(cls, {kExtractable});
  // Usage has just entered this flag without a fixed value; the second call replaces that mark
  // with 0.
  TokenSpecific(cls, kExtractable, 0);
  // Both are refused in templates for creating, generating and unwrapping, and neither setting nor
  // copying may change them, so a caller has no way to supply them.
  Add(cls, {{"0x00000165", kNumber, true, 1, kNone, kCreateGenUnwrap, kNone},
            {"0x00000164", kNumber, true, 1, kNone, kCreateGenUnwrap, kNone}});
}

// A class with all rules of its base and no further resolution.
ObjectClass Concrete(const ObjectClass& base) { return ObjectClass(&base, "", {}); }

// Holds the object classes by name. A class receives a copy of its base's rules at the moment it
// is made, so each base needs all its rules before a class is derived from it. A rule added to
// cert after PKCSX509 exists would not reach PKCSX509.
class ClassTable {
 public:
  ClassTable() {
    ObjectClass object;
    // Required for creation alone, because the generating methods of the passport set the class
    // themselves.
    Add(object, {{kClass, kNumber, false, 0, kCreate, kNone, kNone}});
    ObjectClass storage = object;
    // Whether an object is on the token or private can be changed by copying it, not by setting
    // the attribute on it.
    Add(storage, {{kToken, kNumber, true, 0, kNone, kNone, kCopy},
                  {kPrivate, kNumber, true, 0, kNone, kNone, kCopy},
                  {"0x00000003", kString, true, 0, kNone, kNone, kSetCopy},
                  {"0x00000170", kNumber, true, 1, kNone, kNone, kCopy}});

    ObjectClass& data = Put("KVO_DATA", storage);
    Add(data, {{"0x00000010", kString, true, 0, kNone, kNone, kSetCopy},
               {"0x00000011", kBytes, true, 0, kNone, kNone, kSetCopy},
               {"0x00000012", kBytes, true, 0, kNone, kNone, kSetCopy}});

    // Attribute 0x00000080 decides: 0 leads to PKCSX509, 1 to PKCSX509Attr. Another value, such as
    // 5, stays with the general certificate class and its rules.
    ObjectClass& cert =
        Put("KVO_CERTIFICATE", ObjectClass(&storage, "0x00000080", {{0, "PKCSX509"}, {1, "PKCSX509Attr"}}));
    Add(cert, {{"0x00000080", kNumber, false, 0, kCreate, kNone, kNone}});
    ObjectClass& x509 = Put("PKCSX509", Concrete(cert));
    Add(x509, {{"0x00000081", kBytes, true, 0, kNone, kNone, kSetCopy},
               {"0x00000082", kBytes, true, 0, kNone, kNone, kSetCopy},
               {"0x00000102", kBytes, true, 0, kNone, kNone, kSetCopy},
               {"0x00000011", kBytes, true, 0, kNone, kNone, kSetCopy},
               {"0x00000101", kBytes, true, 0, kNone, kNone, kSetCopy}});
    ObjectClass& attrCert = Put("PKCSX509Attr", Concrete(cert));
    // Here 0x00000011 must be given at creation and is fixed afterwards, whereas PKCSX509 leaves
    // it optional and changeable.
    Add(attrCert, {{"0x00000083", kBytes, true, 0, kNone, kNone, kSetCopy},
                   {"0x00000082", kBytes, true, 0, kNone, kNone, kSetCopy},
                   {"0x00000011", kBytes, true, 0, kCreate, kNone, kNone},
                   {"0x00000084", kBytes, true, 0, kCreate, kNone, kNone},
                   {"0x00000085", kBytes, true, 0, kNone, kNone, kSetCopy}});

    // A plain local that is not in the table and cannot be found by name; it serves as the base of
    // the three key classes below.
    ObjectClass key = storage;
    Add(key, {{"0x00000100", kNumber, false, 0, {OP_CREATE, OP_GENERATE, OP_UNWRAP}, kNone, kNone},
              {"0x00000102", kBytes, true, 0, kNone, kNone, kSetCopy},
              {"0x00000110", kBytes, true, 0, kNone, kNone, kSetCopy},
              {"0x00000111", kBytes, true, 0, kNone, kNone, kSetCopy},
              {"0x0000010C", kNumber, true, 0, kNone, kNone, kSetCopy},
              {"0x00000163", kNumber, false, 0, kNone, kCreateGenUnwrap, kNone}});

    ObjectClass& pub =
        Put("KVO_PUBLIC_KEY",
            ObjectClass(&key, "0x00000100", {{kRsa, "PKCSRSAPublicKey"}, {kDsa, "PKCSDSAPublicKey"}}));
    // Entered with Add and not with Usage: the flags default to 1 and can be changed, but are not
    // marked as token-specific defaults.
    Add(pub, {{"0x00000101", kBytes, true, 0, kNone, kNone, kSetCopy},
              {"0x00000104", kNumber, true, 1, kNone, kNone, kSetCopy},
              {"0x0000010A", kNumber, true, 1, kNone, kNone, kSetCopy},
              {"0x0000010B", kNumber, true, 1, kNone, kNone, kSetCopy},
              {"0x00000106", kNumber, true, 1, kNone, kNone, kSetCopy}});
    ObjectClass& rsaPub = Put("PKCSRSAPublicKey", Concrete(pub));
    // Creating and generating ask for opposite things. A template for creation needs 0x00000120
    // and 0x00000122 and is refused if it has 0x00000121; one for generation needs 0x00000121 and
    // is refused if it has 0x00000120.
    Add(rsaPub, {{"0x00000120", kBytes, false, 0, kCreate, kGenUnwrap, kNone},
                 {"0x00000121", kNumber, false, 0, {OP_GENERATE}, {OP_CREATE, OP_UNWRAP}, kNone},
                 {"0x00000122", kBytes, false, 0, {OP_CREATE, OP_GENERATE}, {OP_UNWRAP}, kNone}});

    ObjectClass& priv =
        Put("KVO_PRIVATE_KEY",
            ObjectClass(&key, "0x00000100", {{kRsa, "PKCSRSAPrivateKey"}, {kDsa, "PKCSDSAPrivateKey"}}));
    Add(priv, {{"0x00000101", kBytes, true, 0, kNone, kNone, kSetCopy}});
    Usage(priv, {"0x00000105", "0x00000108", "0x00000109", "0x00000107"});
    SensitiveFlags(priv);
    ObjectClass& rsaPriv = Put("PKCSRSAPrivateKey", Concrete(priv));
    Add(rsaPriv, {{"0x00000120", kBytes, false, 0, kCreate, kGenUnwrap, kNone},
                  {"0x00000122", kBytes, false, 0, kNone, kGenUnwrap, kNone}});
    // Of these six parts creation insists on 0x00000123 alone; the others may be missing. All six
    // are barred from reading by Secret, while 0x00000120 and 0x00000122 above stay readable.
    for (const char* n :
         {"0x00000123", "0x00000124", "0x00000125", "0x00000126", "0x00000127", "0x00000128"}) {
      Add(rsaPriv,
          {{n, kBytes, false, 0, std::string(n) == "0x00000123" ? kCreate : kNone, kGenUnwrap, kNone}});
      Secret(rsaPriv, n);
    }

    // Only one key type has a class of its own. A secret key of another type is tested against
    // KVO_SECRET_KEY itself.
    ObjectClass& secret =
        Put("KVO_SECRET_KEY", ObjectClass(&key, "0x00000100", {{kVendorKey, "PKCSSecretGenericKey"}}));
    Usage(secret, {"0x00000104", "0x00000105", "0x00000108", "0x0000010A", "0x00000107", "0x00000106"});
    SensitiveFlags(secret);
    ObjectClass& generic = Put("PKCSSecretGenericKey", Concrete(secret));
    // The value belongs to creation and the length to generation; each is refused in the other
    // operation.
    Add(generic, {{"0x00000011", kBytes, false, 0, kCreate, kGenUnwrap, kNone},
                  {"0x00000161", kNumber, false, 0, {OP_GENERATE}, {OP_CREATE, OP_UNWRAP}, kNone}});
    Secret(generic, "0x00000011");
  }

  const ObjectClass* Find(const std::string& name) const {
    auto it = mClasses.find(name);
    return it == mClasses.end() ? nullptr : it->second.get();
  }

 private:
  ObjectClass& Put(const char* name, const ObjectClass& cls) {
    // The objects sit behind pointers, so references returned earlier, such as cert or pub, stay
    // valid while the map grows. Entering the same name again would destroy the object behind an
    // earlier reference.
    auto& slot = mClasses[name];
    slot = std::make_unique<ObjectClass>(cls);
    return *slot;
  }

  std::map<std::string, std::unique_ptr<ObjectClass>> mClasses;
};

const ClassTable& Table() {
  // A local static is built once, on the first call, so static initialisers of other files that
  // call in early also get the complete table.
  static const ClassTable table;
  return table;
}

// Builds the class table when the library is loaded, not on a first use
// racing from several threads.
const bool kTableBuilt = (Table(), true);

// The format must contain exactly one %s, which takes the attribute name.
Error RuleError(uint32_t code, const char* format, const std::string& name) {
  BaseString text;
  text.Format(format, name.c_str());
  return Error(code, text);
}

}  // namespace

ObjectClass::ObjectClass(const ObjectClass* base, const char* decider,
                         std::map<uint32_t, std::string> concrete)
    : mRules(base->mRules), mDecider(decider), mConcrete(std::move(concrete)) {}

// The pointer leads into the class's own rule map and is null if there is no rule of that name.
const AttributeRule* ObjectClass::FindRule(const BaseString& name) const {
  auto it = mRules.find(name.c_str());
  return it == mRules.end() ? nullptr : &it->second;
}

// A value without an entry keeps the present class. An entry whose class is not in the table gives
// null: key type 1 on KVO_PUBLIC_KEY names PKCSDSAPublicKey, which is not entered above, and
// CheckAttributeTemplate then refuses the object as unsupported.
const ObjectClass* ObjectClass::Resolve(uint32_t value) const {
  auto it = mConcrete.find(value);
  return it == mConcrete.end() ? this : FindObjectClass(it->second.c_str());
}

// Reads the deciding attribute from the caller's template; ResolveByObject reads it from the
// stored data, for operations whose template may not contain it.
const ObjectClass* ObjectClass::ResolveByTemplate(const Properties& bag) const {
  if (mDecider.empty()) return this;
  return Resolve(bag.GetNumber(BaseString(mDecider.c_str())));
}

const ObjectClass* ObjectClass::ResolveByObject(const PassportRawData& raw) const {
  if (mDecider.empty()) return this;
  return Resolve(raw.GetNumber(BaseString(mDecider.c_str())));
}

// The classes live as long as the static table, so callers may keep the pointer without owning it.
// Null means that the name is unknown.
const ObjectClass* FindObjectClass(const char* name) { return Table().Find(name); }

const char* ObjectKindName(uint32_t objectClass) {
  switch (objectClass) {
    case 1:
      return "KVO_CERTIFICATE";
    case 2:
      return "KVO_PUBLIC_KEY";
    case 3:
      return "KVO_PRIVATE_KEY";
    case 4:
      return "KVO_SECRET_KEY";
    default:
      return "KVO_DATA";
  }
}

void CheckAttributeTemplate(const ObjectClass* cls, AttributeOperation op, PassportObject* existing,
                            const Properties& bag, ObjectOwner& owner) {
  (void)kTableBuilt;
  if (!cls) throw Error(ERROR_OBJECT_NO_CLASS, BaseString("The object's class is not supported."));
  const uint32_t mode = owner.GetLogonMode();
  // Walks the class's rules and not the template, so an attribute for which the class has no rule
  // is not looked at. The first broken rule throws, and nothing has been changed by then.
  for (const auto& [name, rule] : cls->Rules()) {
    TRACE(3, "Testing attribute %s", name.c_str());
    const BaseString key(name.c_str());
    const uint32_t given = bag.GetType(key);
    // Asks for presence alone; whether the type fits is tested further down.
    if (rule.requiredIn.count(op) && given == Properties::TYPE_NONE)
      throw RuleError(ERROR_PASSPORT_ATTRIBUTE_REQUIRED,
                      "Attribute %s must be present during this operation.", name);
    if (given == Properties::TYPE_NONE) continue;
    if (rule.forbiddenIn.count(op))
      throw RuleError(ERROR_PASSPORT_ATTRIBUTE_NOT_ALLOWED,
                      "Attribute %s must not be present during this operation.", name);
    if (given != rule.type)
      throw RuleError(ERROR_PASSPORT_ATTRIBUTE_TYPE, "Attribute %s is of different type.", name);
    switch (op) {
      case OP_CREATE: {
        // This test does not depend on the rule in hand and is repeated for each attribute given.
        // It is reached at least once, because creation requires kClass. In mode 0 a template with
        // kToken 1 or kPrivate 1 is refused; an officer object needs the officer bit, whatever
        // else is set.
        const bool tokenLoggedOff = bag.GetNumber(BaseString(kToken), 0) == 1 && mode == 0;
        const bool officerObject =
            bag.GetNumber(BaseString(kOfficerObject), 0) == 1 && (mode & kObjectOfficerMode) == 0;
        const bool privateLoggedOff = bag.GetNumber(BaseString(kPrivate), 0) == 1 && mode == 0;
        if (tokenLoggedOff || officerObject || privateLoggedOff)
          throw Error(ERROR_PASSPORT_OPERATION_NOT_POSSIBLE,
                      BaseString("Requested operation is not possible."));
        break;
      }
      case OP_SET_ATTRIBUTE:
      case OP_COPY:
        if (!rule.modifiableIn.count(op))
          throw RuleError(ERROR_PASSPORT_ATTRIBUTE_READ_ONLY, "Attribute %s cannot be modified.", name);
        // Giving the fixed value again is no change and passes. For kSensitive, fixed at 1: held 1
        // and given 0 throws, held 1 and given 1 passes, held 0 and given 1 passes.
        if (existing && rule.fixedValue != kNoFixedValue && existing->GetNumber(key) == rule.fixedValue &&
            bag.GetNumber(key) != rule.fixedValue)
          throw RuleError(ERROR_PASSPORT_ATTRIBUTE_READ_ONLY, "Attribute %s cannot be modified.", name);
        break;
      case OP_EXTRACT:
        // The conditions are about values an object holds, so without an object there is nothing
        // to test.
        if (!existing) break;
        for (const auto& [condition, value] : rule.extractConditions) {
          const uint32_t actual = existing->GetNumber(BaseString(condition.c_str()));
          TRACE(3, "Extract: Testing attribute %s on value %d (actual %d)", condition.c_str(), value, actual);
          if (actual == value)
            throw RuleError(ERROR_PASSPORT_NOT_EXTRACTABLE, "Attribute %s cannot be extracted.", name);
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace passvault
