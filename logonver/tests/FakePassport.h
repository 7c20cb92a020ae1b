/*
 * Keeps a passport in memory so that logon code can look up, read, rewrite and save its data
 * without a real token. FakePassport holds a list of FakeObject entries, and a lookup hands out
 * references to those same entries, so a write through a found object shows in the test's list.
 * UserBag builds a property bag that AddData can export into an entry, and FakeObject::Bag imports
 * it again for checking. FakeEnrollProcess plays the enrolment wizard and answers with the
 * passport the test placed in Next().
 */
#pragma once
// A passport of the logon tests: its data objects hold exported bags, and
// the test decides whether saving it fails.
#include <atomic>
#include <string>
#include <vector>
#include "CountedObject.h"
#include "EnrollAccess.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "Properties.h"
#include "passvault/Passport.h"
#include "wizframe/WizardFaces.h"

namespace lvtest {

// Attribute names are ignored: a string read answers application and a binary read answers value,
// whichever name is asked for.
class FakeObject : public PassportObject {
 public:
  using Faces = FaceList<PassportObject>;
  std::string application;
  Binary value;
  bool failSet = false;
  uint32_t GetNumber(const BaseString&) override { return 0; }
  BaseString GetString(const BaseString&) override { return BaseString(application.c_str()); }
  Binary GetBinary(const BaseString&) override { return value; }
  void SetNumber(const BaseString&, uint32_t, bool) override {}
  void SetString(const BaseString&, const BaseString&, bool) override {}
  void SetBinary(const BaseString&, const Binary& v, bool) override {
    // Throws before the assignment, so a refused write leaves the earlier value in place for Bag
    // to show.
    if (failSet) throw Error(ERROR_GENERAL, BaseString("The token refused the data."));
    value = v;
  }
  std::vector<BaseString> Enum() override { return {}; }
  bool IsAttrConstant(const BaseString&) override { return false; }
  uint32_t GetAttrType(const BaseString&) override { return 0; }
  void Delete() override {}
  uint32_t Reserved() override { return 0; }
  MemoryProperties Bag() const {
    MemoryProperties b;
    b.Import(value);
    return b;
  }
};

// The body only throws, which fits any return type without building a value. Commas in a parameter
// list are shielded by its parentheses, but a return type with a bare comma, such as a
// two-argument template, would split the macro argument.
#define LVTEST_UNUSED(sig) \
  sig override { throw Error(ERROR_GENERAL, BaseString("not used")); }

class FakePassport : public Passport {
 public:
  using Faces = FaceList<Passport>;
  std::vector<FacePtr<FakeObject>> objects;
  std::atomic<int> updates{0};
  bool failUpdate = false;
  MemoryProperties info;

  FacePtr<FakeObject> AddData(const char* application, const MemoryProperties& bag) {
    FacePtr<FakeObject> o = ModuleObject<FakeObject>::CreateObject();
    o->application = application;
    o->value = bag.Export();
    objects.push_back(o);
    return o;
  }
  // Only attribute 0x00000010 of the pattern counts, matched exactly against application; pattern
  // must not be null. Two entries with the same application both come back, in the order they were
  // added, and no match gives an empty list.
  std::vector<FacePtr<BaseFace>> FindObjects(const Properties* pattern) override {
    std::vector<FacePtr<BaseFace>> found;
    const std::string app = pattern->GetString(BaseString("0x00000010"), BaseString("")).c_str();
    for (const auto& o : objects)
      if (o->application == app) found.emplace_back(FacePtr<PassportObject>(o));
    return found;
  }
  void Update() override {
    // A refused save throws before the count, so updates tells successful saves only.
    if (failUpdate) throw Error(ERROR_GENERAL, BaseString("The passport cannot be saved."));
    ++updates;
  }
  MemoryProperties GetInfo() override { return info; }
  LVTEST_UNUSED(void Init(uint32_t, uint32_t, const BaseString&, uint32_t, uint32_t, const BaseString&))
  LVTEST_UNUSED(void Delete())
  LVTEST_UNUSED(void DeleteBlocked())
  LVTEST_UNUSED(void Logon(const Properties*, bool))
  LVTEST_UNUSED(Binary GetImpersonatePassword())
  LVTEST_UNUSED(void LogonImpersonate2(const Binary&))
  LVTEST_UNUSED(void LogonImpersonate1(const Binary*, Binary*))
  LVTEST_UNUSED(void Logoff())
  LVTEST_UNUSED(void Enroll(const Properties*))
  LVTEST_UNUSED(void AdminEnroll(const Properties*))
  LVTEST_UNUSED(void UnblockAndEnroll(const Properties*, bool))
  LVTEST_UNUSED(FacePtr<BaseFace> CreateObject(const Properties*))
  LVTEST_UNUSED(FacePtr<BaseFace> CopyObject(const FacePtr<BaseFace>&, const Properties*))
  LVTEST_UNUSED(void GenerateKeyPair(uint32_t, const Properties*, const Properties*, FacePtr<BaseFace>&,
                                     FacePtr<BaseFace>&, uint32_t))
  LVTEST_UNUSED(FacePtr<BaseFace> GenerateKey(uint32_t, const Properties*, uint32_t))
  LVTEST_UNUSED(FacePtr<BaseFace> GetDigest(uint32_t, uint32_t))
  LVTEST_UNUSED(Binary GenerateRandom(uint32_t))
  LVTEST_UNUSED(void SeedRandom(const Binary&))
  LVTEST_UNUSED(std::vector<MechInfo> GetMechInfo())
  LVTEST_UNUSED(KeyMechInfo GetMechCipherInfo(uint32_t))
  LVTEST_UNUSED(HashMechInfo GetMechHashInfo(uint32_t))
  LVTEST_UNUSED(FacePtr<BaseFace> CreateNotification())
};

#undef LVTEST_UNUSED

inline MemoryProperties UserBag(uint32_t valid, const char* user, const char* domain, const char* p1,
                                const char* p2 = "") {
  MemoryProperties b;
  b.SetNumber(BaseString("VALID"), valid);
  b.SetString(BaseString("0x11"), BaseString(user));
  b.SetString(BaseString("0x12"), BaseString(domain));
  b.SetString(BaseString("P1"), BaseString(p1));
  b.SetString(BaseString("P2"), BaseString(p2));
  return b;
}

// The enrolment wizard of the tests: Run "enrols" the passport the test gave.
class FakeEnrollProcess : public WizardProcess, public EnrollProcessAccess {
 public:
  using Faces = FaceList<WizardProcess, EnrollProcessAccess>;
  // Static because the class factory makes a new wizard for each request. The reference stays
  // until the test replaces or empties it.
  static FacePtr<Passport>& Next() {
    static FacePtr<Passport> next;
    return next;
  }
  static std::atomic<int>& Runs() {
    static std::atomic<int> runs{0};
    return runs;
  }
  void Run(uint32_t) override {
    // Counted before the checks, so runs that end in an error are included.
    ++Runs();
    if (!mLogon) throw Error(ERROR_GENERAL, BaseString("not at logon"));
    if (!Next()) throw Error(ERROR_CANCELLED, BaseString(""));
  }
  MemoryProperties GetProperties() override { return {}; }
  void SetProperties(const Properties& properties) override {
    // Must be set before Run, which refuses to start otherwise. A bag without Logon reads as 0 and
    // turns the flag off again.
    mLogon = properties.GetNumber(BaseString("Logon"), 0) == 1;
  }
  BaseString GetHelpFile() override { return BaseString(""); }
  void SetEditExisting(bool) override {}
  FacePtr<Passport> GetPassport() override { return Next(); }

 private:
  bool mLogon = false;
};

}  // namespace lvtest
