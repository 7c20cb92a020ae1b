/*
 * Takes a passport from naming to saving: Init names it, Enroll or AdminEnroll makes it active,
 * Logon opens a user or officer session, and Update writes it back with the proof the session
 * holds. That proof is a mode and a property bag, left in the object by the logon and enrolment
 * steps. State, names and templates live in a PassportDataImpl that several open passports can
 * share, so a change made through one is seen by the others. Where locks nest here, the order is
 * mPassportLock, then the session's mLock, then the data's mLock.
 */
#include "ServerPassport.h"

#include <ctime>
#include "Archive.h"
#include "Common.h"
#include "CountedObject.h"
#include "Dialogs.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "Names.h"
#include "SessionCache.h"
#include "Trace.h"
#include "fingerwiz/FingerWizFaces.h"
#include "passvault/ServerOwners.h"
#include "wizframe/ParamMap.h"
#include "wizframe/WizardFaces.h"

TRACE_MODULE("ServerPassport");

namespace passvault {

namespace {

constexpr uint32_t kMd5 = 0x210;
constexpr uint32_t kChallengeBytes = 16;
// Bits that Init always ORs into the caller's options, so the stored options are never zero for a
// passport initialized here.
constexpr uint32_t kUnblockBase = 1;
constexpr uint32_t kDeleteBase = 2;
// Levels handed to LoadPassportData and SavePassportData: 2 for an officer session, 3 for a user
// session. Update passes 0 when neither is open.
constexpr int32_t kOfficerLevel = 2;
constexpr int32_t kUserLevel = 3;
// Marks a passport whose templates went through the wizard. AdminEnroll stores 0 instead, as no
// finger has been taken yet.
constexpr uint32_t kDfEnrolled = 2;
// Unblock options: who may re-enrol.
constexpr uint32_t kUnblockAnybody = 0;
constexpr uint32_t kUnblockUser = 1;
constexpr uint32_t kUnblockOfficer = 2;
constexpr uint32_t kUnblockUserAndAdmin = 3;
// Reported to callers as NOTSUP by GetInfo: one string, entries separated by commas without
// spaces.
constexpr const char kNotSupported[] =
    "SymKey::Wrap,SymKeyImpl::Unwrap,SymKeyImpl::Derive,AsymKey::Wrap,AsymKey::Unwrap,AsymKey::Derive";

Error WrongState() { return Error(ERROR_PASSPORT_STATE, S("Passport is in wrong state.")); }
Error WrongMode() { return Error(ERROR_PASSPORT_MODE, S("Operation not allowed in this mode.")); }
Error NoConnection() { return Error(ERROR_PASSPORT_NOT_PROVED, S("No connection to server.")); }
// The server passport serves no notifications: the passport set does.
Error NotProvided() { return Error(ERROR_PASSPORT_NOT_PROVIDED, BaseString()); }

// The database a passport's local copy and owner record are kept under: the
// one its name gives, else the default one where a locator answers.
BaseString DatabaseOf(PassportDataImpl& data) {
  // If both the locator and the name fail to give a database, an empty result is no free pass:
  // owners::CheckCaller looks for the default again and, finding none, refuses everyone but an
  // administrator.
  try {
    return data.GetDatabase();
  } catch (const Error& e) {
    TraceError("No default database", e);
    ParamMap ident;
    ident.Parse(data.GetDsn());
    return ident.Get("DATABASE");
  }
}

// The owner rule of the passport's name, as the passport manager applied it
// when it opened the passport by name and database: the account the call is
// served for reaches only its own passport (an administrator every one); a
// new passport it named itself is its own until a save proves it to the
// server.
void CheckOwner(PassportDataImpl& data) {
  // The name is copied out and the lock released before CheckCaller runs, since that may ask the
  // locator and read the registry. A passport without a name, or one named in this object, passes
  // without a check. The last argument is false because an existing passport must already be
  // owned; being unclaimed is not enough.
  BaseString name;
  {
    std::lock_guard<std::recursive_mutex> guard(data.mLock);
    if (data.mName.IsEmpty() || data.mNamedHere) return;
    name = data.mName;
  }
  ParamMap ident;
  ident.Parse(data.GetDsn());
  owners::CheckCaller(name, ident.Get("DATABASE"), false);
}

}  // namespace

// Throws until SetPassportData has supplied an object. The reference stays valid only while
// mPassportData keeps that object, so the data must not be replaced during an operation that uses
// it.
PassportDataImpl& ServerPassport::Data() {
  if (!mPassportData) throw Error(ERROR_GENERAL, S("The passport has no data."));
  return *mPassportData;
}

void ServerPassport::SetPassportData(const std::shared_ptr<PassportDataImpl>& data) { mPassportData = data; }

void ServerPassport::SetPassword(bool, bool, const BaseString& password) {
  std::lock_guard<std::recursive_mutex> guard(mLock);
  mPassword = password;
}

// Mode and bag change under one hold of the lock, and the new bag replaces the old one whole, so
// no property of an earlier proof survives into the next. Passing an empty bag is how callers drop
// the previous proof.
void ServerPassport::SetVerification(uint32_t mode, const Properties& bag) {
  std::lock_guard<std::recursive_mutex> guard(mLock);
  mVerifyMode = mode;
  MemoryProperties copy;
  copy.Merge(bag, {}, true);
  mVerifyParams = copy;
}

uint32_t ServerPassport::GetLogonMode() {
  std::lock_guard<std::recursive_mutex> guard(mLock);
  return mLogonMode;
}

// The state must equal the required one exactly; a later state does not satisfy an earlier
// requirement.
void ServerPassport::CheckState(uint32_t required, const char* text) {
  if (Data().mState != required) throw Error(ERROR_PASSPORT_STATE, S(text));
}

// ---- Init, Delete ----

void ServerPassport::Init(uint32_t, uint32_t, const BaseString& friendlyName, uint32_t deleteOptions,
                          uint32_t unblockOptions, const BaseString& userName) {
  TRACE_SCOPE(2, "Init");
  Framed("Cannot initialize passport.", [&] {
    PassportDataImpl& data = Data();
    std::lock_guard<std::recursive_mutex> passports(data.mPassportLock);
    std::lock_guard<std::recursive_mutex> guard(data.mLock);
    // Only a void passport can be initialized, so a second Init without a Delete between them
    // fails.
    if (data.mState != kPassportVoid)
      throw Error(ERROR_PASSPORT_STATE, S("Operation not allowed in this mode."));
    if (data.mName.IsEmpty()) {
      // The name becomes a registry key of the local copy: checked first.
      CheckUserName(userName);
      // The last argument is true here: besides an owner or administrator, the account of that
      // same name may claim the passport if the service holds neither a local copy nor an owner
      // record for it. Both checks come before the first change, so a refusal leaves the data
      // unnamed.
      owners::CheckCaller(userName, DatabaseOf(data), true);
      data.mLoadLevel = 0;
      data.mName = userName;
      // From here on CheckOwner lets this passport through, which allows the first Update to run
      // before any owner is recorded.
      data.mNamedHere = true;
    } else {
      // A name that is already set wins and userName is ignored. CheckOwner takes data.mLock
      // again, which works only because the mutex is recursive.
      CheckOwner(data);
    }
    // For example, unblockOptions 0 is stored as 1 (kUnblockUser) and 2 as 3
    // (kUnblockUserAndAdmin); deleteOptions 1 is stored as 3. UnblockAndEnroll compares the stored
    // value whole, so an extra bit such as 4, stored as 5, makes it refuse.
    data.mUN = unblockOptions | kUnblockBase;
    data.mDL = deleteOptions | kDeleteBase;
    data.mFullName = friendlyName;
    // The name is written back into the DSN because later steps, such as SelfEnroll, read PASSPORT
    // from there and not from mName.
    ParamMap ident;
    ident.Parse(data.GetDsn());
    ident.Set("PASSPORT", data.mName);
    data.SetDsn(ident.Format());
    data.mState = kPassportInitialized;
  });
}

// The state decides what is deleted. A void passport is passed to the data object's own Delete; an
// initialized one merely returns to void and keeps its name, so a following Init takes the branch
// for a named passport. Higher states are refused with WrongMode.
void ServerPassport::Delete() {
  TRACE_SCOPE(2, "Delete");
  Framed("Cannot delete passport.", [&] {
    PassportDataImpl& data = Data();
    CheckOwner(data);
    TRACE(3, "Check state");
    if (data.GetState() == kPassportVoid) {
      TRACE(3, "state VOID");
      data.Delete();
      return;
    }
    std::lock_guard<std::recursive_mutex> passports(data.mPassportLock);
    if (data.mState > kPassportInitialized) {
      TRACE(3, "No so");
      throw WrongMode();
    }
    data.mState = kPassportVoid;
  });
}

// Refuses in every state; the error still passes through Framed like those of the other
// operations.
void ServerPassport::DeleteBlocked() {
  TRACE_SCOPE(2, "DeleteBlocked");
  Framed("Cannot delete passport.", [&] { throw WrongState(); });
}

// ---- logon ----

void ServerPassport::Logon(const Properties* params, bool securityOfficer) {
  TRACE_SCOPE(2, "Logon %d", securityOfficer ? 1 : 0);
  Framed("Cannot logon to this passport.", [&] {
    const dialogs::CaptionHold caption = dialogs::PrepareCaption("Passport logon");
    PassportDataImpl& data = Data();
    MemoryProperties dsn;
    dsn.SetString(S("DSN"), data.GetDsn());
    if (securityOfficer) {
      // NTLM must be exactly 1 to use the caller's account; a missing property or null params
      // leads to the password dialog.
      const bool ntlm = params && params->GetNumber(S("NTLM"), 0) == 1;
      MemoryProperties bag;
      bag.SetNumber(S("SO"), 1);
      if (ntlm) {
        SetVerification(kVerifyAccount, bag);
      } else {
        BaseString name;
        BaseString password;
        dialogs::AskNameAndPassword(S("Adminsitrator logon"), BaseString(), false, data.GetDatabase(), name,
                                    password);
        bag.SetString(S("Name"), name);
        bag.SetString(S("Password"), password);
        SetVerification(kVerifyPassword, bag);
      }
      // Only a token server can prove an administrator: the local copy
      // alone never opens an officer session.
      if (!data.LoadPassportData(dsn, kOfficerLevel, &mVerifyParams, static_cast<int32_t>(mVerifyMode)))
        throw NoConnection();
      std::lock_guard<std::recursive_mutex> guard(mLock);
      mLogonMode = kLogonOfficer;
      return;
    }
    // Placed after the officer branch, so this method demands an active passport of users only.
    CheckState(kPassportActive, "Passport is in wrong state.");
    if (!data.mTR.IsEmpty()) {
      SelfEnroll(dsn);
      return;
    }
    if (!data.mFromCache) {
      // Starting with an empty bag matters: the test below takes any property found in it
      // afterwards as proof from the local copy, so leftovers from an earlier logon would count as
      // a match.
      SetVerification(kVerifyFinger, MemoryProperties());
      const bool online = data.LoadPassportData(dsn, kUserLevel, &mVerifyParams, kVerifyFinger);
      std::lock_guard<std::recursive_mutex> guard(mLock);
      // Proved by the server, or by the local copy when the server went
      // away while the finger was checked (its proof is in the bag).
      if (online || !mVerifyParams.EnumProperties().empty()) {
        mLogonMode = kLogonUser;
        return;
      }
      // The server went away before the finger came: the data loaded now
      // are the local copy, which proves nothing; the finger is matched here.
    }
    // Drops the finger mode set for the attempt above. If the local match then fails or throws,
    // the session is left with no proof instead of a claim to one.
    SetVerification(kVerifyNone, MemoryProperties());
    ParamMap ident;
    ident.Parse(data.GetDsn());
    FacePtr<BaseFace> node = FacePtr<Config::Manager>(S("CID_Config::Manager"), S(""))
                                 ->CreateNodeObject(ident.Get("BIODEV"), S("ClassId"), S(""), 0);
    FacePtr<ZerEd::Device> device(node);
    FacePtr<ZerEd::TemplateSet> set = data.GetTemplateSet();
    auto operation = ModuleObject<TemplateMatchOperation>::CreateObject(set);
    operation->mAccessName = ident.Get("BIOACCESS");
    const uint32_t result = device->Match(FacePtr<ZerEd::TemplateOperation>(operation), {});
    const uint32_t matched = operation->LastAnswer().GetNumber(S("TemplateIdent"), 0);
    // Both conditions are needed: a call that returns 0 but reports TemplateIdent 0 ran without
    // error yet matched no template, and is refused.
    if (result != 0 || matched == 0) throw Error(ERROR_PASSPORT_NOT_PROVED, S("Finger was not recognized."));
    // Turns the matched record into the same kind of proof a finger logon leaves, so that a later
    // Update has something to send.
    SetVerification(kVerifyFinger, FingerProof(operation->LastRecord(), operation->mAccessName));
    std::lock_guard<std::recursive_mutex> guard(mLock);
    mLogonMode = kLogonUser;
  });
}

// Gives out the shared mRandom and, in the same step, leaves this session's proof in the shared
// data. LogonImpersonate1 and LogonImpersonate2 on another passport over that data pick the proof
// up there. There is one slot, so a later call from any session replaces what an earlier one left.
Binary ServerPassport::GetImpersonatePassword() {
  TRACE_SCOPE(2, "GetImpersonatePassword");
  return Framed("Cannot get impersonation password.", [&] {
    const dialogs::CaptionHold caption = dialogs::PrepareCaption("Single sign-on operation");
    std::lock_guard<std::recursive_mutex> guard(mLock);
    PassportDataImpl& data = Data();
    CheckState(kPassportActive, "Passport is in wrong state.");
    if ((mLogonMode & kLogonUser) == 0) throw WrongMode();
    std::lock_guard<std::recursive_mutex> dataGuard(data.mLock);
    MemoryProperties copy;
    copy.Merge(mVerifyParams, {}, true);
    data.mLogonParams = copy;
    data.mLogonParamsMode = mVerifyMode;
    return data.mRandom;
  });
}

// The caller presents mRandom itself, as returned by GetImpersonatePassword. On a match this
// session becomes a user session and takes over the proof stored with it, without a new finger or
// password.
void ServerPassport::LogonImpersonate2(const Binary& password) {
  TRACE_SCOPE(2, "LogonImpersonate2");
  Framed("Single sign-on logon failed.", [&] {
    const dialogs::CaptionHold caption = dialogs::PrepareCaption("Single sign-on operation");
    std::lock_guard<std::recursive_mutex> guard(mLock);
    PassportDataImpl& data = Data();
    CheckState(kPassportActive, "Passport is in wrong state.");
    std::lock_guard<std::recursive_mutex> dataGuard(data.mLock);
    if (!(password == data.mRandom)) throw Error(ERROR_PASSPORT_IMPERSONATE, S("Logon impersonate failed."));
    mLogonMode = kLogonUser;
    mVerifyParams = data.mLogonParams;
    mVerifyMode = data.mLogonParamsMode;
  });
}

// Needs two calls on the same object. The first finds mChallenge empty, fills in challenge and
// returns; a response passed then is ignored. The second checks response against the hash of the
// challenge followed by data.mRandom, so the caller proves it knows mRandom without sending it.
void ServerPassport::LogonImpersonate1(const Binary* response, Binary* challenge) {
  TRACE_SCOPE(2, "LogonImpersonate1");
  Framed("Single sign-on logon failed.", [&] {
    const dialogs::CaptionHold caption = dialogs::PrepareCaption("Single sign-on operation");
    std::lock_guard<std::recursive_mutex> guard(mLock);
    try {
      PassportDataImpl& data = Data();
      if (data.GetState() != kPassportActive) throw WrongMode();
      if (mChallenge.IsEmpty()) {
        if (!challenge) throw WrongState();
        FacePtr<IID_Rand> random(S("CID_RandImpl"), S(""));
        random->Seed(SecondsSeed());
        mChallenge = random->Generate(kChallengeBytes);
        *challenge = mChallenge;
        return;
      }
      if (!response) throw WrongState();
      if (response->IsEmpty()) throw Error(ERROR_PASSPORT_IMPERSONATE, BaseString());
      FacePtr<IID_Hash> hash(S("CID_HashImpl"), S(""));
      // The order of the two updates is part of the protocol: challenge first, then mRandom. The
      // answering side must hash them the same way or every answer fails.
      hash->Init(kMd5);
      hash->Update(mChallenge);
      {
        std::lock_guard<std::recursive_mutex> dataGuard(data.mLock);
        hash->Update(data.mRandom);
      }
      const Binary expected = hash->Final();
      // Spent before the comparison, so each challenge takes one answer, right or wrong. The next
      // call starts over with a new challenge.
      mChallenge = Binary();
      if (!(expected == *response)) throw Error(ERROR_PASSPORT_IMPERSONATE, S("Logon impersonate failed."));
      std::lock_guard<std::recursive_mutex> dataGuard(data.mLock);
      mLogonMode = kLogonUser;
      mVerifyParams = data.mLogonParams;
      mVerifyMode = data.mLogonParamsMode;
    } catch (const Error&) {
      // A failed answer needs a new challenge.
      mChallenge = Binary();
      throw;
    }
  });
}

// Clears the mode only, after which the operations that test for a user or officer session refuse.
// The passport must be active; in another state the call throws and the mode stays.
void ServerPassport::Logoff() {
  TRACE_SCOPE(2, "Logoff");
  Framed("Cannot logoff.", [&] {
    const dialogs::CaptionHold caption = dialogs::PrepareCaption("Passport logoff operation");
    std::lock_guard<std::recursive_mutex> guard(mLock);
    CheckState(kPassportActive, "Passport is in wrong state.");
    mLogonMode = 0;
  });
}

// ---- enrolment ----

// The set the wizard edits: the stored one of the passport's driver, or a new
// empty set of the class configured for that driver.
FacePtr<ZerEd::TemplateSet> ServerPassport::EditedTemplateSet(const BaseString& access) {
  PassportDataImpl& data = Data();
  bool stored = false;
  {
    // The lock covers only the lookup. An entry under this driver's name decides between editing
    // the stored set and starting an empty one.
    std::lock_guard<std::recursive_mutex> guard(data.mLock);
    stored = data.mBio.count(access.c_str()) != 0;
  }
  if (stored) return data.GetTemplateSet();
  FacePtr<BaseFace> node = FacePtr<Config::Manager>(S("CID_Config::Manager"), S(""))
                               ->CreateNodeObject(access, S("ClassId"), S(""), 0);
  return FacePtr<ZerEd::TemplateSet>(node);
}

void ServerPassport::EnrollTemplates(const Properties* params, bool setVerification) {
  PassportDataImpl& data = Data();
  ParamMap ident;
  ident.Parse(data.GetDsn());
  const BaseString access = ident.Get("BIOACCESS");
  FacePtr<ZerEd::TemplateSet> set = EditedTemplateSet(access);
  FacePtr<ZerEd::TemplateSetEditProcFactory> factory(S("CID_ZerEd::TemplateSetEditProcFactoryImpl"), S(""));
  FacePtr<WizardProcess> process(factory->Create(set, nullptr, data.GetName()));
  MemoryProperties bag = process->GetProperties();
  bag.SetString(S("FriendlyName"), data.GetFName());
  bag.SetNumber(S("SkipTbx"), params ? params->GetNumber(S("SkipTbx"), 0) : 0);
  process->SetProperties(bag);
  // The wizard's errors (a cancel among them) end here, before anything of
  // the passport changes.
  process->Run(dialogs::CaptionParent(params));
  // Reached only when the wizard finished. The exported set replaces the one stored for this
  // driver, while sets of other drivers in mBio stay. Clearing mTR ends the wait for a
  // self-enrolment, so the next user logon asks for a finger.
  data.SetDF(kDfEnrolled);
  const Binary exported = set->Export();
  {
    std::lock_guard<std::recursive_mutex> guard(data.mLock);
    data.mBio[access.c_str()] = exported;
    data.mTR = BaseString();
  }
  // Depends on the caller not having moved the state yet: Enroll calls this while the passport is
  // still initialized and so gets the account proof. UnblockAndEnroll comes with an active or
  // blocked passport and false, so its session keeps the proof it had.
  if (data.GetState() == kPassportInitialized || setVerification) SetAccountProof(params);
}

// A new passport's first save, and a self-enrolment's, are proved by the
// account: its password where the caller gave one, else its NTLM logon. A
// finger just enrolled proves nothing, as nothing stored matches it.
void ServerPassport::SetAccountProof(const Properties* params) {
  if (!params || params->GetType(S("Password")) == Properties::TYPE_NONE) {
    SetVerification(kVerifyAccount, MemoryProperties());
    return;
  }
  MemoryProperties bag;
  bag.SetNumber(S("SO"), 0);
  // A given Name is used as it stands and Domain is then ignored. Otherwise the name is built:
  // User "ann" with Domain "LAB" gives "LAB\ann", and without Domain just "ann". With no User
  // either, the passport's own name is used.
  BaseString name = params->GetString(S("Name"), S(""));
  if (name.IsEmpty()) {
    name = params->GetString(S("User"), Data().GetName());
    BaseString account = params->GetString(S("Domain"), S(""));
    if (!account.IsEmpty()) {
      account += "\\";
      account += name;
      name = account;
    }
  }
  bag.SetString(S("Name"), name);
  bag.SetString(S("Password"), params->GetString(S("Password")));
  SetVerification(kVerifyPassword, bag);
}

void ServerPassport::SelfEnroll(const Properties& dsn) {
  PassportDataImpl& data = Data();
  // Only the token server can check the user's password.
  if (data.mFromCache) throw NoConnection();
  ParamMap ident;
  ident.Parse(data.GetDsn());
  BaseString name;
  BaseString password;
  dialogs::AskNameAndPassword(
      S("Biometric samples will be enrolled now.\r\nPlease, enter your password to the system."),
      ident.Get("PASSPORT"), true, data.GetDatabase(), name, password);
  MemoryProperties bag;
  bag.SetNumber(S("SO"), 0);
  bag.SetString(S("Name"), name);
  bag.SetString(S("Password"), password);
  SetVerification(kVerifyPassword, bag);
  // The server must accept the password before the wizard opens. A false return means the data
  // came from the local copy, which cannot confirm a password.
  if (!data.LoadPassportData(dsn, kUserLevel, &mVerifyParams, kVerifyPassword)) throw NoConnection();
  EnrollTemplates(&bag, true);
  {
    std::lock_guard<std::recursive_mutex> guard(data.mLock);
    data.mTR = BaseString();
    data.mSelfEnroll = true;
  }
  {
    // The typed password is kept and marked as known, which lets GetInfo return it during a user
    // session.
    std::lock_guard<std::recursive_mutex> guard(mLock);
    mLogonMode = kLogonUser;
    mPassword = password;
    mPasswordKnown = true;
  }
  // The save proves the user by the password; the finger stays the proof of
  // the session afterwards.
  MemoryProperties saved;
  uint32_t savedMode = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    // Update overwrites mVerifyParams with the bag the save hands back, so mode and bag are copied
    // out first and put back after it.
    saved.Merge(mVerifyParams, {}, true);
    savedMode = mVerifyMode;
  }
  SetVerification(kVerifyPassword, bag);
  Update();
  SetVerification(savedMode, saved);
}

void ServerPassport::Enroll(const Properties* params) {
  TRACE_SCOPE(2, "Enroll");
  Framed("Cannot enroll user.", [&] {
    const dialogs::CaptionHold caption = dialogs::PrepareCaption("Enrolling new passport");
    PassportDataImpl& data = Data();
    std::lock_guard<std::recursive_mutex> passports(data.mPassportLock);
    if (data.GetState() != kPassportInitialized)
      throw Error(ERROR_PASSPORT_STATE, S("Operation not allowed in this mode."));
    // The state must change after this call, not before: EnrollTemplates picks the account proof
    // by seeing an initialized passport. If the wizard is cancelled, the exception leaves the
    // passport initialized and Enroll can be called again.
    EnrollTemplates(params, false);
    std::lock_guard<std::recursive_mutex> guard(mLock);
    std::lock_guard<std::recursive_mutex> dataGuard(data.mLock);
    // The creator holds both roles, so UnblockAndEnroll in the same session does not ask for an
    // administrator.
    mLogonMode = kLogonUser | kLogonOfficer;
    data.mState = kPassportActive;
    data.mLoadLevel = kUserLevel;
  });
}

void ServerPassport::AdminEnroll(const Properties*) {
  TRACE_SCOPE(2, "AdminEnroll");
  Framed("Cannot enroll user.", [&] {
    const dialogs::CaptionHold caption = dialogs::PrepareCaption("Passport logon");
    PassportDataImpl& data = Data();
    std::lock_guard<std::recursive_mutex> passports(data.mPassportLock);
    if (data.GetState() != kPassportInitialized)
      throw Error(ERROR_PASSPORT_STATE, S("Operation not allowed in this mode."));
    SetVerification(kVerifyAccount, MemoryProperties());
    std::lock_guard<std::recursive_mutex> guard(mLock);
    std::lock_guard<std::recursive_mutex> dataGuard(data.mLock);
    // A non-empty mTR is what sends the user's first Logon to SelfEnroll; it also makes GetInfo
    // report ENROLL_TYPE "0" instead of "0;2".
    data.mTR = S("1");
    mLogonMode = kLogonUser | kLogonOfficer;
    data.mState = kPassportActive;
    data.mLoadLevel = kUserLevel;
    data.mDF = 0;
  });
}

// Works on an active or blocked passport and ends with an active one. The stored options decide
// which session is required, and the checks come before any change, so a refusal leaves templates
// and state alone. With unblockOnly the wizard is skipped and only the state is set.
void ServerPassport::UnblockAndEnroll(const Properties* params, bool unblockOnly) {
  TRACE_SCOPE(2, "UnblockAndEnroll %d", unblockOnly ? 1 : 0);
  Framed("Cannot enroll user.", [&] {
    const dialogs::CaptionHold caption = dialogs::PrepareCaption("Passport logon");
    PassportDataImpl& data = Data();
    std::lock_guard<std::recursive_mutex> passports(data.mPassportLock);
    const uint32_t state = data.GetState();
    if (state != kPassportActive && state != kPassportBlocked)
      throw Error(ERROR_PASSPORT_STATE, S("Operation not allowed in this mode."));
    uint32_t options = 0;
    {
      std::lock_guard<std::recursive_mutex> dataGuard(data.mLock);
      options = data.mUN;
    }
    const uint32_t mode = GetLogonMode();
    bool adminNeeded = false;
    switch (options) {
      case kUnblockAnybody:
        break;
      case kUnblockUser:
        if ((mode & kLogonUser) == 0) throw WrongMode();
        break;
      case kUnblockOfficer:
        if ((mode & kLogonOfficer) == 0) throw WrongMode();
        break;
      case kUnblockUserAndAdmin:
        if ((mode & kLogonUser) == 0) throw WrongMode();
        // A plain user session gives true and brings up the administrator's dialog. A session with
        // both flags, as Enroll leaves it, gives false.
        adminNeeded = mode != (kLogonUser | kLogonOfficer);
        break;
      default:
        throw WrongMode();
    }
    if (adminNeeded) CheckAdministrator();
    if (!unblockOnly) {
      MemoryProperties props;
      if (params) props.Merge(*params, {}, true);
      EnrollTemplates(&props, false);
    }
    std::lock_guard<std::recursive_mutex> dataGuard(data.mLock);
    data.mState = kPassportActive;
  });
}

// The administrator types his password; the token server checks it against
// the user's passport.
void ServerPassport::CheckAdministrator() {
  PassportDataImpl& data = Data();
  MemoryProperties bag;
  bag.SetNumber(S("SO"), 1);
  BaseString name;
  BaseString password;
  dialogs::AskNameAndPassword(S("Administrator must be present to edit this passport. Please, enter the "
                                "password of administrator."),
                              BaseString(), false, data.GetDatabase(), name, password);
  ParamMap ident;
  ident.Parse(data.GetDsn());
  // Without a token server nobody can vouch for the administrator: refused
  // like a missing user, never waved through.
  FacePtr<ServerBioPassport::Factory> factory;
  try {
    factory = GetTokenFactory(ident.Get("DATABASE"));
  } catch (const Error& e) {
    TraceError("No token server for the administrator check", e);
  }
  if (!factory) throw NoConnection();
  MemoryProperties id;
  id.SetString(S("ID"), data.GetName());
  // The passport is opened by the user's name, not the administrator's, because the password is
  // checked in the context of the passport being edited.
  FacePtr<ServerBioPassport::Data> server = factory->Open(id);
  if (!server) throw NoConnection();
  bag.SetString(S("Name"), name);
  bag.SetString(S("Password"), password);
  MemoryProperties reply;
  if (!server->Verify(bag, reply)) throw Error(ERROR_PASSPORT_NOT_PROVED, S("Wrong password."));
}

// The token-object operations are in ServerPassportObjects.cpp.

// ---- information, update, notification ----

MemoryProperties ServerPassport::GetInfo() {
  TRACE_SCOPE(2, "GetInfo");
  return Framed("Cannot get passport info.", [&] {
    const dialogs::CaptionHold caption = dialogs::PrepareCaption("Get passport info");
    std::lock_guard<std::recursive_mutex> guard(mLock);
    PassportDataImpl& data = Data();
    std::lock_guard<std::recursive_mutex> dataGuard(data.mLock);
    MemoryProperties info;
    info.SetNumber(S("IDF"), 0);
    info.SetString(S("ENROLL_TYPE"), data.mTR.IsEmpty() ? S("0;2") : S("0"));
    info.SetNumber(S("SOPIN_TYPE"), 1);
    info.SetNumber(S("TRANSPORT_KEY"), 0);
    info.SetString(S("DSN"), data.GetDsn());
    // The combined mode that Enroll and AdminEnroll set is reported as a plain user session; other
    // values go out unchanged.
    info.SetNumber(S("MODE"), mLogonMode == (kLogonUser | kLogonOfficer) ? kLogonUser : mLogonMode);
    info.SetNumber(S("STATE"), data.mState);
    info.SetString(S("LABEL"), data.mName);
    info.SetString(S("FNAME"), data.mFullName);
    info.SetNumber(S("DELETE_OPTIONS"), data.mDL);
    BaseString df;
    df.Format("%d", static_cast<int>(data.mDF));
    info.SetString(S("ACTIVE_VERIFICATION"), df);
    info.SetNumber(S("UNBLOCK_OPTIONS"), data.mUN);
    info.SetString(S("NOTSUP"), S(kNotSupported));
    // Both conditions must hold, so after Logoff the password is no longer reported even though
    // the object still has it.
    if ((mLogonMode & kLogonUser) != 0 && mPasswordKnown) info.SetString(S("PASSWORD"), mPassword);
    info.SetString(S("LOGONSUP"), S("0;1;3"));
    info.SetNumber(S("DIRTY"), data.mChanged ? 1 : 0);
    info.SetNumber(S("CACHED"), data.mFromCache ? 1 : 0);
    return info;
  });
}

// Mode and proof are copied under the lock, which is then released, so the save does not hold the
// session while it talks to the server or waits for a finger. If the save throws, the session
// keeps its earlier proof.
void ServerPassport::Update() {
  TRACE_SCOPE(2, "Update");
  Framed("Cannot update passport.", [&] {
    const dialogs::CaptionHold caption = dialogs::PrepareCaption("Passport update");
    CheckOwner(Data());
    uint32_t mode = 0;
    MemoryProperties verification;
    uint32_t verifyMode = 0;
    {
      std::lock_guard<std::recursive_mutex> guard(mLock);
      mode = mLogonMode;
      verification = mVerifyParams;
      verifyMode = mVerifyMode;
    }
    // A user session outranks an officer one: with both flags set, as after Enroll, the level is 3
    // and not 2. Without a session it is 0.
    const int32_t level = (mode & kLogonUser) ? kUserLevel : (mode & kLogonOfficer) ? kOfficerLevel : 0;
    Data().SavePassportData(level, &verification, static_cast<int32_t>(verifyMode));
    // A finger check may have replaced the proof: keep the accepted one.
    std::lock_guard<std::recursive_mutex> guard(mLock);
    mVerifyParams = verification;
  });
}

FacePtr<BaseFace> ServerPassport::CreateNotification() {
  TRACE_SCOPE(2, "CreateNotification");
  // The lambda spells out its return type because a body that only throws would be deduced as
  // void, which does not fit the method's result.
  return Framed("Cannot create notification.", [&]() -> FacePtr<BaseFace> {
    const dialogs::CaptionHold caption = dialogs::PrepareCaption("Create notification operation");
    throw NotProvided();
  });
}

}  // namespace passvault
