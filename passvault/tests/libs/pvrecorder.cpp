// "CID_PvTest::Recorder": a passport and notification that write each call
// with its arguments into a log, which GetInfo returns as "LOG"; what it
// answers is fixed so that the caller can check it after the trip.
#include <mutex>
#include <string>

#include "CountedObject.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "PluginExports.h"
#include "passvault/Passport.h"
#include "passvault/PassportSet.h"

namespace {

// Two digits per byte, high half first: the byte 0x2f becomes "2f", and empty data gives an empty
// string.
std::string Hex(const Binary& b) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint32_t i = 0; i < b.GetSize(); ++i) {
    out += kDigits[b.GetData()[i] >> 4];
    out += kDigits[b.GetData()[i] & 15];
  }
  return out;
}
// Keeps a null bag apart from an empty one, "null" against "{}". Strings appear with their value,
// other types by name only, and each entry ends in a comma: a string FN of "Ann" and a number ST
// give "{FN=Ann,ST,}" if enumerated in that order.
std::string Bag(const Properties* bag) {
  if (!bag) return "null";
  std::string out = "{";
  for (const BaseString& name : bag->EnumProperties()) {
    out += name.c_str();
    if (bag->GetType(name) == Properties::TYPE_STRING) out += std::string("=") + bag->GetString(name).c_str();
    out += ",";
  }
  return out + "}";
}
// Leaves out the terminating zero, so "chal" gives four bytes.
Binary Bytes(const char* s) { return Binary(s, static_cast<uint32_t>(std::string(s).size())); }

// One object plays both the passport and its notification, so calls through either face land in
// the same log in the order they arrive.
class Recorder : public Passport, public PassportManagerNotification {
 public:
  using Faces = FaceList<Passport, PassportManagerNotification>;

  void Init(uint32_t r1, uint32_t r2, const BaseString& friendlyName, uint32_t deleteOptions,
            uint32_t unblockOptions, const BaseString& userName) override {
    Log("Init " + std::to_string(r1) + " " + std::to_string(r2) + " " + friendlyName.c_str() + " " +
        std::to_string(deleteOptions) + " " + std::to_string(unblockOptions) + " " + userName.c_str());
  }
  void Delete() override { Log("Delete"); }
  // Throws without logging, so the error is the only trace of this call.
  void DeleteBlocked() override {
    throw Error(ERROR_PASSPORT_STATE, BaseString("Operation not allowed in this state."));
  }
  // The line is written before the throw, so a refused logon is still in the log. Only so together
  // with null params is refused.
  void Logon(const Properties* params, bool so) override {
    Log("Logon " + Bag(params) + (so ? " so" : " user"));
    if (so && !params) throw Error(ERROR_PASSPORT_NOT_PROVED, BaseString("No connection to server."));
  }
  Binary GetImpersonatePassword() override { return Bytes("secret"); }
  void LogonImpersonate2(const Binary& password) override { Log("LogonImpersonate2 " + Hex(password)); }
  // Logs whether each pointer was null, so a caller can tell a missing response from an empty one,
  // which adds no digits. The challenge is written only when asked for.
  void LogonImpersonate1(const Binary* response, Binary* challenge) override {
    Log(std::string("LogonImpersonate1 ") + (response ? Hex(*response) : "null") +
        (challenge ? " want" : " nowant"));
    if (challenge) *challenge = Bytes("chal");
  }
  void Logoff() override { Log("Logoff"); }
  void Enroll(const Properties* params) override { Log("Enroll " + Bag(params)); }
  void AdminEnroll(const Properties* params) override { Log("AdminEnroll " + Bag(params)); }
  void UnblockAndEnroll(const Properties* params, bool unblockOnly) override {
    Log("UnblockAndEnroll " + Bag(params) + (unblockOnly ? " only" : " enroll"));
  }
  // Both entries are the same object, so the caller can check the count as well as the identity.
  std::vector<FacePtr<BaseFace>> FindObjects(const Properties* pattern) override {
    Log("FindObjects " + Bag(pattern));
    return {Self(), Self()};
  }
  FacePtr<BaseFace> CreateObject(const Properties* attributes) override {
    Log("CreateObject " + Bag(attributes));
    return Self();
  }
  FacePtr<BaseFace> CopyObject(const FacePtr<BaseFace>& source, const Properties* attributes) override {
    // An object of this process comes back as itself.
    Log(std::string("CopyObject ") + (source.Get() == Self().Get() ? "same" : "other") + " " +
        Bag(attributes));
    // A null result, in contrast to CreateObject, so the trip of an empty face is covered too.
    return nullptr;
  }
  void GenerateKeyPair(uint32_t mechanism, const Properties* pub, const Properties* priv,
                       FacePtr<BaseFace>& publicKey, FacePtr<BaseFace>& privateKey,
                       uint32_t reserved) override {
    Log("GenerateKeyPair " + std::to_string(mechanism) + " " + Bag(pub) + " " + Bag(priv) + " " +
        std::to_string(reserved));
    // One output is filled and the other is null, so a mix-up of the two shows at the caller.
    publicKey = Self();
    privateKey = nullptr;
  }
  FacePtr<BaseFace> GenerateKey(uint32_t mechanism, const Properties* attributes,
                                uint32_t reserved) override {
    Log("GenerateKey " + std::to_string(mechanism) + " " + Bag(attributes) + " " + std::to_string(reserved));
    return Self();
  }
  FacePtr<BaseFace> GetDigest(uint32_t mechanism, uint32_t reserved) override {
    Log("GetDigest " + std::to_string(mechanism) + " " + std::to_string(reserved));
    return Self();
  }
  Binary GenerateRandom(uint32_t length) override {
    Log("GenerateRandom " + std::to_string(length));
    return Binary(std::string(length, 'r').data(), length);
  }
  void SeedRandom(const Binary& seed) override { Log("SeedRandom " + Hex(seed)); }
  std::vector<MechInfo> GetMechInfo() override {
    // The numbers run from 1 to 6 without a repeat, so swapped fields or entries are noticed.
    return {MechInfo{1, 2, BaseString("MD5"), 3}, MechInfo{4, 5, BaseString("RSA"), 6}};
  }
  KeyMechInfo GetMechCipherInfo(uint32_t mechanism) override {
    KeyMechInfo k;
    // Only the mechanism number echoes the argument; the rest is fixed.
    k.mechanism = MechInfo{mechanism, 1, BaseString("Blowfish"), 0};
    k.minBits = 40;   // NOLINT(readability-magic-numbers)
    k.maxBits = 448;  // NOLINT(readability-magic-numbers)
    k.third = 8;      // NOLINT(readability-magic-numbers)
    k.sizes = {KeySizeInfo{56, BaseString("56 bits")}, KeySizeInfo{128, BaseString("128 bits")}};
    return k;
  }
  HashMechInfo GetMechHashInfo(uint32_t mechanism) override {
    return HashMechInfo{MechInfo{mechanism, 7, BaseString("MD5"), 0}, 128};  // NOLINT
  }
  // Does not log itself and does not clear the log, so repeated reads see the same lines plus
  // whatever was called in between.
  MemoryProperties GetInfo() override {
    std::lock_guard<std::mutex> g(mLock);
    MemoryProperties bag;
    bag.SetString(BaseString("LOG"), BaseString(mLog.c_str()));
    return bag;
  }
  void Update() override { Log("Update"); }
  FacePtr<BaseFace> CreateNotification() override { return Self(); }

  void Cancel(uint32_t code, const Binary& message) override {
    Log("Cancel " + std::to_string(code) + " " + Hex(message));
  }
  uint32_t InternalWaitForEvent(uint32_t reserved) override {
    Log("InternalWaitForEvent " + std::to_string(reserved));
    return 1;
  }
  uint32_t WaitForEvent(BaseString& params) override {
    // params carries data both ways: the incoming text must be logged before the answer overwrites
    // it.
    Log(std::string("WaitForEvent ") + params.c_str());
    params = BaseString("finger");
    return 3;
  }

 private:
  // Goes through Passport because the class has two face bases. Taking the same one each time
  // gives the same pointer, which the comparison in CopyObject relies on.
  FacePtr<BaseFace> Self() { return FacePtr<BaseFace>(static_cast<Passport*>(this)); }
  // Takes mLock itself, and std::mutex is not recursive, so a caller must not hold it already.
  // Each line ends in a semicolon: Logoff followed by Delete reads "Logoff;Delete;".
  void Log(const std::string& line) {
    std::lock_guard<std::mutex> g(mLock);
    mLog += line + ";";
  }
  std::mutex mLock;
  std::string mLog;
};

const ClassTableEntry kClasses[] = {MakeClassTableEntry<Recorder>("CID_PvTest::Recorder")};

}  // namespace

DEFINE_PLUGIN_EXPORTS(kClasses, 0)
