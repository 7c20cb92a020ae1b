/*
 * Takes a local passport through creation, enrolment, logon and saving. Each object works on its
 * own copy of the record: Init, enrolment and Delete change only memory, and Update then writes or
 * removes the stored file. Logon and enrolment hand the reader an operation object, which receives
 * the templates and keeps the outcome to be read afterwards. What was proved is held as bits in
 * mLogonMode, which later calls test. Where locks nest, mLock comes first, then gStoreLock, then
 * gTokensLock.
 */
#include "LocalPassport.h"

#include <map>
#include "Common.h"
#include "ConfigManager.h"
#include "CountedObject.h"
#include "CryptFaces.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "Events.h"
#include "LocalStore.h"
#include "sensordev/SensorDevFaces.h"
#include "wizframe/ParamMap.h"

namespace passport {

namespace {

constexpr uint32_t kTokenBytes = 16;

Error NotProvided() { return Error(ERROR_PASSPORT_NOT_PROVIDED, BaseString()); }
Error WrongState() { return Error(ERROR_PASSPORT_STATE, S("Passport is in wrong state.")); }
Error WrongMode() { return Error(ERROR_PASSPORT_MODE, S("Operation not allowed in this mode.")); }
Error NotOwner(const BaseString& name) {
  BaseString text;
  text.Format("Only the owner of passport '%s' or an administrator may use it.", name.c_str());
  return Error(ERROR_PASSPORT_MODE, text);
}
Error Stale(const char* what) {
  BaseString text;
  text.Format("The passport was %s since it was opened; open it again.", what);
  return Error(ERROR_PASSPORT_STATE, text);
}

// The record's stamp, new with each write: a copy opened before another
// write, or before a deletion and a new passport of the name, cannot put
// its old contents back.
constexpr const char kStamp[] = "GN";
constexpr uint32_t kStampBytes = 16;

// Checks and writes of the store, one at a time in this process (the
// store's only writer).
std::mutex gStoreLock;

// The first object of a configured node below path that opens: the
// biometric device, or a template set of the algorithm's driver (a set keeps
// its node, which an import of its export asks for).
template <class F>
FacePtr<F> FirstNodeObject(const char* path, const char* missing) {
  FacePtr<Config::Manager> config(S("CID_Config::Manager"), S(""));
  // Starts with the caller's text, so an empty node list reports that. Otherwise the error of the
  // last node tried is thrown: if three nodes fail, the third one's.
  Error last(ERROR_PASSPORT_NOT_PROVED, S(missing));
  for (const BaseString& node : config->ListNodes(S(path), 0)) {
    try {
      return FacePtr<F>(config->CreateNodeObject(node, S("ClassId"), S(""), 0));
    } catch (const Error& e) {
      last = e;
    }
  }
  throw last;
}

// Yields a working set: the exported one in "BI", or a set from the configured driver when that
// value is absent or empty. Changes to the set do not reach the record until RunEnroll exports it
// back.
FacePtr<ZerEd::TemplateSet> SetOf(const MemoryProperties& record) {
  const Binary exported = record.GetBinary(S("BI"), Binary());
  if (exported.IsEmpty())
    return FirstNodeObject<ZerEd::TemplateSet>(
        "/Driver/Biometrics/",
        "No fingerprint algorithm is configured: an administrator registers the installed ones with "
        "'fmconfig register'.");
  FacePtr<ZerEd::TemplateSetFactory> factory(S("CID_ZerEd::TemplateSetFactoryImpl"), S(""));
  return factory->Import(exported);
}

// Looks for each template the device made in the sets of the candidates.
class FindOperation : public ZerEd::TemplateOperation {
 public:
  using Faces = FaceList<ZerEd::TemplateOperation>;
  void AddCandidate(const BaseString& name, const FacePtr<ZerEd::TemplateSet>& set) {
    mCandidates.emplace_back(name, set);
  }
  bool NeedsThread() override { return false; }
  // Candidates are tried in the order they were added and the first match wins. The name is kept
  // here because the device's Match returns only a number; LocalPassport::Match reads it through
  // Found.
  void Do(MemoryProperties& result, const TemplateRecord& record) override {
    for (const auto& [name, set] : mCandidates) {
      if (set->FindMatch(record).GetType(S("TemplateIdent")) == Properties::TYPE_NONE) continue;
      mFound = name;
      result.SetNumber(S("MatchResult"), 0);
      return;
    }
    result.SetNumber(S("MatchResult"), 1);
  }
  BaseString Found() const { return mFound; }

 private:
  std::vector<std::pair<BaseString, FacePtr<ZerEd::TemplateSet>>> mCandidates;
  BaseString mFound;
};

// Keeps the finished template in the passport's set.
class AddOperation : public ZerEd::TemplateOperation {
 public:
  using Faces = FaceList<ZerEd::TemplateOperation>;
  AddOperation(const FacePtr<ZerEd::TemplateSet>& set, uint32_t finger) : mSet(set), mFinger(finger) {}
  bool NeedsThread() override { return false; }
  void Do(MemoryProperties& result, const TemplateRecord& record) override {
    // The record comes in as const, so the finger number goes on a copy.
    TemplateRecord kept = record;
    kept.properties.SetNumber(S("FingerIndex"), mFinger);
    mSet->Add(kept);
    // Set only once Add has returned, so RunEnroll does not export a set for a template that was
    // not taken.
    mAdded = true;
    result.SetNumber(S("EnrollResult"), 0);
  }
  bool Added() const { return mAdded; }

 private:
  FacePtr<ZerEd::TemplateSet> mSet;
  uint32_t mFinger;
  bool mAdded = false;
};

// Impersonation passwords of the passports whose owner logged on, by name:
// another object of the same passport logs on with it without a finger.
std::mutex gTokensLock;
// Callers hold gTokensLock for as long as they use the map or a reference into it. The map is
// never destroyed, so it can still be used while the process exits. Keys are lower-case names.
std::map<std::string, Binary>& Tokens() {
  static auto* tokens = new std::map<std::string, Binary>;
  return *tokens;
}

}  // namespace

FacePtr<ZerEd::Device> OpenDevice() {
  return FirstNodeObject<ZerEd::Device>("/Device/Biometrics/", "No fingerprint reader is configured.");
}

LocalPassport::LocalPassport(const BaseString& dsn, const BaseString& name, const MemoryProperties& record,
                             bool stored)
    : mDsn(dsn), mName(name), mStored(stored) {
  // The name passed in replaces any "NM" of the record. The public and private bags are loaded
  // into one object list, and a value that is not binary is passed over.
  mRecord.Merge(record, {}, true);
  mRecord.SetString(S("NM"), name);
  for (const char* key : {"PB", "PR"})
    if (mRecord.GetType(S(key)) == Properties::TYPE_BINARY) mObjects->Load(mRecord.GetBinary(S(key)));
}

uint32_t LocalPassport::GetLogonMode() {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  return mLogonMode;
}

void LocalPassport::LogonAgain() { Logon(nullptr, false); }

// Takes no lock, so callers that need a steady answer hold mLock. A passport marked as deleted
// counts as void before Update has run, and so does a record without "ST".
uint32_t LocalPassport::State() {
  if (mDeleted) return kPassportVoid;
  return mRecord.GetNumber(S("ST"), kPassportVoid);
}

// One matching bit is enough: kLogonUser | kLogonOfficer passes with either of them.
void LocalPassport::CheckLoggedOn(uint32_t modes) {
  if ((mLogonMode & modes) == 0) throw WrongMode();
}

// Fills the record in memory only; nothing is stored before Update. The checks for a nameless
// passport all run before mDsn and mName change, so after a refusal it is still nameless and Init
// can be called again.
void LocalPassport::Init(uint32_t, uint32_t, const BaseString& friendlyName, uint32_t deleteOptions,
                         uint32_t unblockOptions, const BaseString& userName) {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  if (State() != kPassportVoid) throw WrongState();
  if (mName.IsEmpty()) {
    // Made for a type without a name: the user name is its name from now on.
    local::CheckName(userName);
    if (!CallerOwnsLocal(userName)) throw NotOwner(userName);
    if (local::Exists(userName))
      throw Error(ERROR_PASSPORT_PRESENT, S("Token already contains passport data."));
    ParamMap dsn;
    dsn.Parse(mDsn);
    // The DSN gains the name as well, because GetInfo reports it to callers.
    dsn.Set("PASSPORT", userName);
    mDsn = dsn.Format();
    mName = userName;
    mRecord.SetString(S("NM"), mName);
  }
  mDeleted = false;
  mRecord.SetString(S("FN"), friendlyName);
  mRecord.SetString(S("UN"), userName);
  mRecord.SetNumber(S("DO"), deleteOptions);
  mRecord.SetNumber(S("UO"), unblockOptions);
  mRecord.SetNumber(S("ST"), kPassportInitialized);
}

// An enrolled passport goes only with its owner's finger or an
// administrator's consent: any local user may call the service. The refusal
// names the proof its owner gives.
void LocalPassport::Delete() {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  if (State() == kPassportActive && mLogonMode == 0 && !CallerIsAdministrator()) {
    BaseString text;
    text.Format("Only the owner of passport '%s', proved by a finger, or an administrator may delete it.",
                mName.c_str());
    throw Error(ERROR_PASSPORT_NOT_PROVED, text);
  }
  // Only a mark: the stored file, the token and the record stay until Update acts on it.
  mDeleted = true;
}

void LocalPassport::DeleteBlocked() { Delete(); }

// The officer logon rests on the caller's account and asks for no finger. Both kinds add their bit
// to the mode, so one object can hold the two together. mLock is held while the reader waits,
// which blocks other locking calls on this object.
void LocalPassport::Logon(const Properties*, bool securityOfficer) {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  const uint32_t state = State();
  if (state == kPassportVoid) throw WrongState();
  if (securityOfficer) {
    if (!CallerIsAdministrator())
      throw Error(ERROR_PASSPORT_NOT_PROVED, S("Only an administrator can do this."));
    mLogonMode |= kLogonOfficer;
    return;
  }
  if (state == kPassportActive) {
    auto operation = ModuleObject<FindOperation>::CreateObject();
    // The passport is its own only candidate, so a finger enrolled in another one does not count
    // here.
    operation->AddCandidate(mName, SetOf(mRecord));
    uint32_t button = 0;
    if (Match(FacePtr<ZerEd::TemplateOperation>(operation), {}, &button).IsEmpty())
      throw Error(ERROR_PASSPORT_NOT_PROVED, S("The finger does not match this passport."));
  }
  mLogonMode |= kLogonUser;
}

// Checks nothing itself: the caller must already have matched a finger to this passport, as
// Identify does.
void LocalPassport::ProvedByFinger() {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  mLogonMode |= kLogonUser;
}

// Asks the reader once for all the named passports together. Names that cannot be read or have no
// fingers are skipped. The answer is the matched name, or an empty string with *button set when a
// button was chosen.
BaseString LocalPassport::Identify(const std::vector<BaseString>& names,
                                   const std::vector<BaseString>& buttons, uint32_t* button) {
  auto operation = ModuleObject<FindOperation>::CreateObject();
  bool any = false;
  for (const BaseString& name : names) {
    MemoryProperties record;
    if (!local::Read(name, record) || record.GetBinary(S("BI"), Binary()).IsEmpty()) continue;
    // The spelling stored in the record is the one reported back; the name asked for serves only
    // when "NM" is missing.
    operation->AddCandidate(record.GetString(S("NM"), name), SetOf(record));
    any = true;
  }
  // No finger could match: the reader is not asked.
  if (!any) throw Error(ERROR_PASSPORT_NOT_CACHED, S("No passport with enrolled fingers was found."));
  return Match(operation, buttons, button);
}

// The operation must be a FindOperation, since the cast below does not check it, and button must
// not be null. Result 0 counts only with a name found; 1 to the number of buttons is a choice.
// With two buttons, 2 sets *button to 2 and returns an empty name, while 3 is thrown as cancelled.
BaseString LocalPassport::Match(const FacePtr<ZerEd::TemplateOperation>& operation,
                                const std::vector<BaseString>& buttons, uint32_t* button) {
  const uint32_t result = OpenDevice()->Match(operation, buttons);
  *button = 0;
  const BaseString found = static_cast<FindOperation*>(operation.Get())->Found();
  if (result == 0 && !found.IsEmpty()) return found;
  if (result >= 1 && result <= buttons.size()) {
    *button = result;
    return BaseString();
  }
  throw Error(ERROR_CANCELLED, BaseString());
}

Binary LocalPassport::GetImpersonatePassword() {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  if (State() != kPassportActive) throw WrongState();
  CheckLoggedOn(kLogonUser);
  std::lock_guard<std::mutex> tokens(gTokensLock);
  // The entry is created empty and filled once, so later calls for the same name, in any ASCII
  // case, get the same password until Update deletes the passport.
  Binary& token = Tokens()[Lower(mName)];
  if (token.IsEmpty()) token = GenerateRandom(kTokenBytes);
  return token;
}

void LocalPassport::LogonImpersonate2(const Binary& password) {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  if (State() != kPassportActive) throw WrongState();
  std::lock_guard<std::mutex> tokens(gTokensLock);
  auto it = Tokens().find(Lower(mName));
  // The test for an empty password is needed: if GenerateRandom throws, the table keeps an empty
  // entry, which an empty password would equal.
  if (it == Tokens().end() || password.IsEmpty() || !(password == it->second))
    throw Error(ERROR_PASSPORT_IMPERSONATE, S("Logon impersonate failed."));
  // Assigned, not added: an officer bit held before is dropped.
  mLogonMode = kLogonUser;
}

void LocalPassport::LogonImpersonate1(const Binary*, Binary*) { throw NotProvided(); }

void LocalPassport::Logoff() {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  // Ends the logon of this object only; the token stays in the table for other objects of the
  // passport.
  mLogonMode = 0;
}

// The caller holds mLock and has checked state and rights. The record is touched only after a
// template was added, so a cancelled enrolment leaves it as it was.
void LocalPassport::RunEnroll(const Properties* params) {
  FacePtr<ZerEd::TemplateSet> set = SetOf(mRecord);
  // Without a "FingerIndex" the next number after the current count is used: a set of 2 gives 3.
  const uint32_t finger =
      params ? params->GetNumber(S("FingerIndex"), set->GetCount() + 1) : set->GetCount() + 1;
  auto operation = ModuleObject<AddOperation>::CreateObject(set, finger);
  OpenDevice()->Enroll(FacePtr<ZerEd::TemplateOperation>(operation), {});
  if (!operation->Added()) throw Error(ERROR_CANCELLED, BaseString());
  mRecord.SetBinary(S("BI"), set->Export());
  mRecord.SetNumber(S("ST"), kPassportActive);
}

void LocalPassport::Enroll(const Properties* params) {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  if (State() != kPassportInitialized) throw WrongState();
  RunEnroll(params);
  // The fingers just taken prove the owner, and whoever may make a passport
  // may also manage it: the enrolling caller goes on to write its objects.
  mLogonMode = kLogonUser | kLogonOfficer;
}

// Needs the officer bit from Logon and, unlike Enroll, leaves the logon mode alone, since the new
// fingers need not be the caller's.
void LocalPassport::AdminEnroll(const Properties* params) {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  if (State() == kPassportVoid) throw WrongState();
  CheckLoggedOn(kLogonOfficer);
  RunEnroll(params);
}

void LocalPassport::UnblockAndEnroll(const Properties* params, bool unblockOnly) {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  const uint32_t state = State();
  if (state == kPassportVoid) throw WrongState();
  if (state != kPassportInitialized) CheckLoggedOn(kLogonUser | kLogonOfficer);
  // Done before the enrolment, so the passport stays unblocked in memory even when RunEnroll then
  // throws.
  if (state == kPassportBlocked) mRecord.SetNumber(S("ST"), kPassportActive);
  if (!unblockOnly) RunEnroll(params);
  // A passport without fingers had nothing to prove its owner with: the
  // first fingers do, as at enrolment.
  if (state == kPassportInitialized && !unblockOnly) mLogonMode |= kLogonUser;
}

FacePtr<BaseFace> LocalPassport::GenerateKey(uint32_t, const Properties*, uint32_t) { throw NotProvided(); }
FacePtr<BaseFace> LocalPassport::GetDigest(uint32_t mechanism, uint32_t) {
  return FacePtr<BaseFace>(passvault::NewDigestOperator(mechanism));
}

// Takes none of this file's locks, so it can be called with them held, as GetImpersonatePassword
// and Update do.
Binary LocalPassport::GenerateRandom(uint32_t length) {
  FacePtr<IID_Rand> rand(S("CID_RandImpl"), S(""));
  return rand->Generate(length);
}

void LocalPassport::SeedRandom(const Binary& seed) {
  FacePtr<IID_Rand> rand(S("CID_RandImpl"), S(""));
  rand->Seed(seed);
}

std::vector<MechInfo> LocalPassport::GetMechInfo() { return {}; }
KeyMechInfo LocalPassport::GetMechCipherInfo(uint32_t) { throw NotProvided(); }
HashMechInfo LocalPassport::GetMechHashInfo(uint32_t) { throw NotProvided(); }

MemoryProperties LocalPassport::GetInfo() {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  MemoryProperties info;
  info.SetNumber(S("STATE"), State());
  info.SetString(S("FNAME"), mRecord.GetString(S("FN"), BaseString()));
  info.SetString(S("ACTIVE_VERIFICATION"), S("FINGER"));
  info.SetNumber(S("UNBLOCK_OPTIONS"), mRecord.GetNumber(S("UO"), 0));
  info.SetNumber(S("DELETE_OPTIONS"), mRecord.GetNumber(S("DO"), 0));
  info.SetNumber(S("OUTNOTIFICATION"), 1);
  info.SetString(S("DSN"), mDsn);
  info.SetNumber(S("CACHED"), 0);
  info.SetString(S("PASSWORD"), BaseString());
  return info;
}

// Makes the changes in memory permanent: removes the file after Delete, else writes the record
// with the exported objects. It refuses when the store no longer holds what this object was opened
// from.
void LocalPassport::Update() {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  // A stored passport with fingers changes with its owner's proof (a finger,
  // its impersonation password) or an administrator's say.
  if (mStored && !mRecord.GetBinary(S("BI"), Binary()).IsEmpty() && mLogonMode == 0 &&
      !CallerIsAdministrator())
    throw WrongMode();
  // Held from the read to the write or removal, so no other Update in this process can slip in
  // between the stamp check and the change.
  std::lock_guard<std::mutex> store(gStoreLock);
  MemoryProperties current;
  const bool present = local::Read(mName, current);
  const Binary stamp = mRecord.GetBinary(S(kStamp), Binary());
  // Two objects opened at stamp A: the first saves and the file carries B, so the second finds B
  // instead of A and is refused. A missing file passes here, since a deletion can go on without
  // it; a write is stopped further down.
  if (mStored && present && !(current.GetBinary(S(kStamp), Binary()) == stamp)) throw Stale("changed");
  if (mDeleted) {
    // A passport that was never stored has no file, token or removal event to deal with; only the
    // memory is reset.
    if (mStored) {
      local::Remove(mName);
      mStored = false;
      {
        std::lock_guard<std::mutex> tokens(gTokensLock);
        // A new passport of the same name must not open with the old one's password.
        Tokens().erase(Lower(mName));
      }
      EventHub::Get().Removed(mName);
    }
    // What remains is a void passport that keeps its name, so Init can set it up anew.
    mRecord.Clear();
    mRecord.SetString(S("NM"), mName);
    mObjects->Clear();
    mDeleted = false;
    mLogonMode = 0;
    return;
  }
  if (State() == kPassportVoid) throw WrongState();
  MemoryProperties publicBag;
  MemoryProperties privateBag;
  // The objects live in mObjects, not in the record, so they must be exported into it before it is
  // written.
  mObjects->Save(publicBag, privateBag);
  mRecord.SetBinary(S("PB"), publicBag.Export());
  mRecord.SetBinary(S("PR"), privateBag.Export());
  if (mStored && !present) throw Stale("deleted");
  // Another caller made a passport of this name since this one was created.
  if (!mStored && present) throw Error(ERROR_PASSPORT_PRESENT, S("Token already contains passport data."));
  // Set in mRecord before the write, so file and memory carry the same stamp and this object can
  // save again.
  mRecord.SetBinary(S(kStamp), GenerateRandom(kStampBytes));
  try {
    local::Write(mName, mRecord);
  } catch (const Error&) {
    // The file still has the old stamp after a failed write; keeping the new one would make a
    // retry look stale.
    mRecord.SetBinary(S(kStamp), stamp);
    throw;
  }
  mStored = true;
}

FacePtr<BaseFace> LocalPassport::CreateNotification() {
  // Lower-case, because EventHub::Removed compares its lowered name with the queue's key exactly.
  return ModuleObject<QueueNotification>::CreateFace(Lower(mName));
}

}  // namespace passport
