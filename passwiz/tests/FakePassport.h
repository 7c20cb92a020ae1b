/*
 * Stands in for the token side of the wizards with plain memory. FakeManager holds at most one
 * current passport, which CreatePassport makes and OpenPassport hands out again; the passport
 * keeps its objects as attribute bags that FindObjects matches against a pattern. Operations that
 * can be made to fail write their log line first and then ask Fail, so a test sees the attempt as
 * well as the error. Settings for passports still to be created sit on the manager and are copied
 * into each new one.
 */
#pragma once
// A passport manager and passports in memory: objects with attribute bags,
// key pairs as two objects, a log of the calls, and failures on request.
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "CountedObject.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "PassportManager.h"
#include "passvault/ObjectFaces.h"
#include "passwiz/UserRecord.h"

namespace fake {

inline BaseString S(const char* t) { return BaseString(t); }

// Each getter and setter goes straight to attrs, which tests may also read or change directly. The
// last argument of the setters is ignored.
class Object : public PassportObject {
 public:
  using Faces = FaceList<PassportObject>;
  uint32_t GetNumber(const BaseString& n) override { return attrs.GetNumber(n); }
  BaseString GetString(const BaseString& n) override { return attrs.GetString(n); }
  Binary GetBinary(const BaseString& n) override { return attrs.GetBinary(n); }
  void SetNumber(const BaseString& n, uint32_t v, bool) override { attrs.SetNumber(n, v); }
  void SetString(const BaseString& n, const BaseString& v, bool) override { attrs.SetString(n, v); }
  void SetBinary(const BaseString& n, const Binary& v, bool) override { attrs.SetBinary(n, v); }
  std::vector<BaseString> Enum() override { return attrs.EnumProperties(); }
  bool IsAttrConstant(const BaseString&) override { return false; }
  uint32_t GetAttrType(const BaseString& n) override { return attrs.GetType(n); }
  // Does nothing: the object stays in its passport's list, and FindObjects still returns it.
  void Delete() override {}
  uint32_t Reserved() override { return 0; }
  MemoryProperties attrs;
};

class FakePassport : public Passport {
 public:
  using Faces = FaceList<Passport>;

  // Moves "STATE" to 1 from the 0 that FakeManager::CreatePassport sets. It does not ask Fail, so
  // failOn = "Init" has no effect.
  void Init(uint32_t, uint32_t, const BaseString& friendly, uint32_t, uint32_t,
            const BaseString& id) override {
    Log("Init " + std::string(friendly.c_str()) + " | " + id.c_str());
    info.SetString(S("FNAME"), friendly);
    info.SetNumber(S("STATE"), 1);
  }
  // Drops the objects but keeps info and the log for the test to look at. The deleted flag is what
  // lets FakeManager::CreatePassport make a successor.
  void Delete() override {
    Log("Delete");
    objects.clear();
    deleted = true;
  }
  void DeleteBlocked() override {}
  // The log tells the two kinds of logon apart, but failOn does not: "Logon" makes both throw.
  void Logon(const Properties*, bool so) override {
    Log(so ? "Logon SO" : "Logon");
    Fail("Logon");
  }
  Binary GetImpersonatePassword() override { return Binary(); }
  void LogonImpersonate2(const Binary&) override {}
  void LogonImpersonate1(const Binary*, Binary*) override {}
  void Logoff() override {}
  void Enroll(const Properties* p) override {
    Log("Enroll");
    // The properties are kept before Fail can throw, so a test can check what was passed even to a
    // refused enrolment. A null pointer leaves enrollProperties as they were.
    if (p) enrollProperties.Import(p->Export());
    Fail("Enroll");
  }
  void AdminEnroll(const Properties*) override {}
  void UnblockAndEnroll(const Properties* p, bool) override {
    Log("UnblockAndEnroll");
    if (p) enrollProperties.Import(p->Export());
    Fail("UnblockAndEnroll");
  }
  // A null pattern finds all the objects. The results point at the stored objects themselves, so a
  // value set through one of them shows in the next search.
  std::vector<FacePtr<BaseFace>> FindObjects(const Properties* pattern) override {
    std::vector<FacePtr<BaseFace>> out;
    for (auto& o : objects)
      if (!pattern || pattern->IsSubsetOf(o->attrs, true)) out.push_back(FacePtr<BaseFace>(o.Get()));
    return out;
  }
  // attributes must not be null, since the log line already reads from it. The object joins the
  // list after Fail has passed, so a refused creation is logged but leaves nothing behind.
  FacePtr<BaseFace> CreateObject(const Properties* attributes) override {
    Log("CreateObject " + std::string(attributes->GetString(S("0x00000010"), S("")).c_str()));
    Fail("CreateObject");
    auto o = ModuleObject<Object>::CreateObject();
    o->attrs.Import(attributes->Export());
    objects.push_back(o);
    return FacePtr<BaseFace>(o.Get());
  }
  FacePtr<BaseFace> CopyObject(const FacePtr<BaseFace>&, const Properties*) override { return {}; }
  void GenerateKeyPair(uint32_t mechanism, const Properties* pub, const Properties* priv,
                       FacePtr<BaseFace>& out1, FacePtr<BaseFace>& out2, uint32_t) override {
    Log("GenerateKeyPair " + std::to_string(mechanism) + " " + pub->GetString(S("0x00000003")).c_str());
    // The hook runs before Fail is asked, so it also sees a generation that then throws, and it
    // can set failOn itself to refuse a chosen one.
    if (onGenerate) onGenerate(pub->GetString(S("0x00000003")));
    Fail("GenerateKeyPair");
    auto a = ModuleObject<Object>::CreateObject();
    a->attrs.Import(pub->Export());
    // Set after the import, so it replaces a class given in the template: 2 for the object made
    // from pub, 3 below for the one made from priv.
    a->attrs.SetNumber(S("0x00000000"), 2);
    auto b = ModuleObject<Object>::CreateObject();
    b->attrs.Import(priv->Export());
    b->attrs.SetNumber(S("0x00000000"), 3);
    // Both halves are added together once nothing is left to refuse, so a failed generation leaves
    // neither in the list.
    objects.push_back(a);
    objects.push_back(b);
    out1 = FacePtr<BaseFace>(a.Get());
    out2 = FacePtr<BaseFace>(b.Get());
  }
  FacePtr<BaseFace> GenerateKey(uint32_t, const Properties*, uint32_t) override { return {}; }
  FacePtr<BaseFace> GetDigest(uint32_t, uint32_t) override { return {}; }
  Binary GenerateRandom(uint32_t) override { return Binary(); }
  void SeedRandom(const Binary&) override {}
  std::vector<MechInfo> GetMechInfo() override { return {}; }
  KeyMechInfo GetMechCipherInfo(uint32_t) override { return {}; }
  HashMechInfo GetMechHashInfo(uint32_t) override { return {}; }
  MemoryProperties GetInfo() override { return info; }
  void Update() override {
    Log("Update");
    Fail("Update");
  }
  FacePtr<BaseFace> CreateNotification() override { return {}; }

  // Objects whose application is app.
  std::vector<Object*> WithApplication(const char* app) {
    // The pointers are borrowed: the objects list owns them, and Delete clears that list.
    std::vector<Object*> out;
    for (auto& o : objects)
      if (o->attrs.GetString(S("0x00000010"), S("")).Compare(S(app)) == 0) out.push_back(o.Get());
    return out;
  }
  // Plants a record as if it had been stored earlier, with the attributes of RecordTemplate. It
  // bypasses CreateObject, so it leaves no log line and ignores failOn. The pointer returned is
  // owned by the list.
  Object* AddRecord(const MemoryProperties& record) {
    MemoryProperties t = passwiz::RecordTemplate(true, true);
    t.SetBinary(S("0x00000011"), record.Export());
    auto o = ModuleObject<Object>::CreateObject();
    o->attrs.Import(t.Export());
    objects.push_back(o);
    return o.Get();
  }

  std::vector<FacePtr<ModuleObject<Object>>> objects;
  std::vector<std::string> log;
  MemoryProperties info;
  MemoryProperties enrollProperties;
  std::string failOn;  // the operation that throws
  bool deleted = false;
  std::function<void(const BaseString&)> onGenerate;

 private:
  void Log(const std::string& s) { log.push_back(s); }
  // Compares the whole name, case included. failOn is not cleared by the throw, so the operation
  // goes on failing until the test changes it.
  void Fail(const char* op) {
    if (failOn == op) throw Error(0xE7990D3F, BaseString("The token refused it."));
  }
};

// The passport on the token is current; an empty pointer means that none was ever made.
class FakeManager : public PassportManager {
 public:
  using Faces = FaceList<PassportManager>;

  // The ident is logged but does not choose: whatever is asked, current is opened, even one
  // already deleted. With openAs set, the caller's ident is overwritten, as when the token turns
  // out to be another.
  FacePtr<Passport> OpenPassport(const Properties*, BaseString& ident, uint32_t) override {
    log.push_back(std::string("Open ") + ident.c_str());
    if (!current) throw Error(ERROR_PASSPORT_NOT_CACHED, S("User is not cached on this computer."));
    if (!openAs.empty()) ident = BaseString(openAs.c_str());
    return FacePtr<Passport>(current.Get());
  }
  // Refuses while an undeleted passport exists. After a Delete, a fresh passport replaces the old
  // one and starts at "STATE" 0, waiting for Init.
  FacePtr<Passport> CreatePassport(const Properties*, const BaseString& ident) override {
    log.push_back(std::string("Create ") + ident.c_str());
    if (current && !current->deleted) throw Error(ERROR_PASSPORT_PRESENT, S("The token holds a passport."));
    current = ModuleObject<FakePassport>::CreateObject();
    current->info.SetNumber(S("STATE"), 0);
    current->info.SetString(S("ACTIVE_VERIFICATION"), S("1"));
    // Copied at creation, so changing failNewOn or onGenerate later does not touch a passport that
    // already exists.
    current->failOn = failNewOn;
    current->onGenerate = onGenerate;
    return FacePtr<Passport>(current.Get());
  }
  std::vector<BaseString> EnumPassports() override { return {}; }
  std::vector<PassportDescription> EnumPassportTypes() override { return {Default()}; }
  PassportDescription GetDefaultPassport() override { return Default(); }
  void SetDefaultPassport(const PassportDescription&) override {}
  FacePtr<PassportNotification> CreateNotification() override { return {}; }
  std::vector<BaseString> EnumTypePassports(const BaseString&) override { return {}; }
  MemoryProperties GetPassportTypeInfo(const BaseString&) override {
    MemoryProperties info;
    // Takes the same ident as Default, so the type's information and the default passport agree on
    // whether it is remote.
    info.SetString(S("DSN"), Default().ident);
    info.SetNumber(S("REMOVABLE"), removable ? 1 : 0);
    return info;
  }

  PassportDescription Default() const {
    return {BaseString(remote ? "PASSTYPE=ServerPassport;REMOTE=1" : "PASSTYPE=LocalPassport"), S("Local"),
            S("Passports on this computer"), S("local")};
  }

  FacePtr<ModuleObject<FakePassport>> current;
  std::vector<std::string> log;
  std::string openAs;     // the ident an open reports back, when set
  std::string failNewOn;  // failOn of the passports it creates
  bool remote = false;
  bool removable = false;
  std::function<void(const BaseString&)> onGenerate;  // of the passports it creates
};

}  // namespace fake
