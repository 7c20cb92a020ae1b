/*
 * Lets remote callers open passports and administer users, with Service holding the rules and the
 * data and the classes here checking rights before they pass a call on. The class factory creates
 * one of two entry objects; these in turn open a passport of one user or an administration.
 * Opening either tells the caller's connection to expect a proof within a grace time, and a
 * successful Verify or Logon reports the proved account back to that connection. The caller's
 * address and connection come from the data of the running thread, so the checks belong on the
 * thread that serves the call.
 */
#include "Objects.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ClassManager.h"
#include "CountedObject.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "RemoteManager.h"
#include "ServedClass.h"
#include "Service.h"
#include "Thread.h"
#include "Trace.h"
#include "hostclient/TokenFaces.h"
#include "plat/ascii.h"

namespace tokensrv {

namespace {

// One answer of an enumeration carries at most this many users.
constexpr uint32_t kMaxNamesPerAnswer = 1000;
// The one identifier OpenAdministration accepts, compared there without regard to case.
constexpr const char* kPassportModule = "Passports";

// Only the pointer is passed on, so the text ends at the first zero byte of the string.
BaseString Text(const std::string& s) { return BaseString(s.c_str()); }

// One opened passport. The session carries the result of Verify to the later Load, Store and
// GetRaw, which hand it to the service to judge. Each of these calls holds a Call for its whole
// length, so the slot knows while the passport is in use.
class PassportData : public ServerBioPassport::Data {
 public:
  using Faces = FaceList<ServerBioPassport::Data>;
  PassportData(Service& service, const std::string& user, std::shared_ptr<SessionSlot> slot)
      : mService(service), mSlot(std::move(slot)) {
    mSession.user = user;
  }
  MemoryProperties Load(uint32_t level) override {
    const Call call(*mSlot);
    return mService.Load(mSession, level);
  }
  uint32_t Store(const Properties& data, uint32_t level) override {
    const Call call(*mSlot);
    return mService.Store(mSession, data, level);
  }
  // A failed check returns false at once and reports nothing. After a passed one the service must
  // still admit the proved account on this slot. CallerProved stands last, so an error thrown by
  // an earlier step leaves the connection without a report of this proof.
  bool Verify(const Properties& request, Properties& reply) override {
    const Call call(*mSlot);
    if (!mService.Verify(mSession, request, reply)) return false;
    const std::string account = Service::ProvedBy(mSession);
    bool admitted = false;
    try {
      admitted = mService.ProvedAs(mSlot, account);
    } catch (const Error&) {
      // The session has already passed Verify here; without the withdrawal it would keep a proof
      // whose admission ended in an error. The caller still gets that error.
      Service::Withdraw(mSession);
      throw;
    }
    if (!admitted) Service::CheckSlot(*mSlot);
    CallerProved(account, ProvedByAdministrator());
    return true;
  }
  Binary GetRaw() override {
    const Call call(*mSlot);
    return mService.Raw(mSession);
  }

 private:
  // A call under way on the passport.
  class Call {
   public:
    // Construction and destruction pair BeginCall with EndCall, also when the service throws in
    // between. If BeginCall itself throws, no Call exists and EndCall is not run. The reference
    // stays valid because the passport owns a share of the slot.
    explicit Call(SessionSlot& slot) : mSlot(slot) { mSlot.BeginCall(); }
    ~Call() { mSlot.EndCall(); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    SessionSlot& mSlot;
  };

  // Both flags are read under one lock, so they belong to the same state of the session. A session
  // that is no longer verified counts as no administrator, whatever the second flag says.
  bool ProvedByAdministrator() {
    std::lock_guard<std::mutex> g(mSession.lock);
    return mSession.verified && mSession.byAdministrator;
  }
  Service& mService;
  std::shared_ptr<SessionSlot> mSlot;  // counts this passport against its caller's open ones
  Session mSession;
};

class BioTokenFactory : public ServerBioPassport::Factory {
 public:
  using Faces = FaceList<ServerBioPassport::Factory>;
  explicit BioTokenFactory(Service& service) : mService(service) {}
  // A user who may not be opened gives a null answer before the proof deadline is set or a slot is
  // taken. The slot is taken last and goes straight into the new passport, which holds it for its
  // lifetime.
  FacePtr<ServerBioPassport::Data> Open(const Properties& id) override {
    const std::string user = CheckUserName(id.GetString(BaseString("ID")));
    if (!mService.MayOpen(user)) return nullptr;
    ExpectCallerProof(mService.ProofGraceMs());
    return ModuleObject<PassportData>::CreateObject(mService, user, mService.TakeSessionSlot(CallerHost()));
  }
  // No exchange of this kind is defined: nothing is accepted.
  bool Exchange(const Binary& /*request*/, Binary& reply) override {
    reply = Binary();
    return false;
  }

 private:
  Service& mService;
};

// Hands out the directory in portions. It asks for no proof itself: GetEnumerator checks for an
// administrator before it creates one, and any new way to create it needs the same check.
class UserEnumerator : public PassportServer::Enumerator {
 public:
  using Faces = FaceList<PassportServer::Enumerator>;
  explicit UserEnumerator(Service& service) : mService(service) {}
  void Reset() override {
    std::lock_guard<std::mutex> g(mLock);
    mNext = 0;
  }
  // mNext is the number of names already handed out and serves as the offset of the next read.
  // With 2300 users and a count of 5000, the calls return 1000, 1000 and 300 users, then an empty
  // list. The lock is held across the read and the advance, so two calls at once do not return the
  // same portion.
  std::vector<MemoryProperties> Next(uint32_t count) override {
    std::lock_guard<std::mutex> g(mLock);
    std::vector<MemoryProperties> out;
    for (const std::string& name : mService.Db().ListUsers(mNext, std::min(count, kMaxNamesPerAnswer))) {
      MemoryProperties bag;
      bag.SetString(BaseString("Name"), Text(name));
      bag.SetNumber(BaseString("Administrator"), mService.IsAdministrator(name, "") ? 1 : 0);
      Binary data;
      uint32_t version = 0;
      // Only whether a passport was found matters here; the loaded data and version are dropped.
      bag.SetNumber(BaseString("Passport"), mService.Db().Load(name, data, version) ? 1 : 0);
      out.push_back(bag);
      ++mNext;
    }
    return out;
  }

 private:
  Service& mService;
  std::mutex mLock;
  uint32_t mNext = 0;
};

// Every call but Begin, Logon, HasPassport and GetSettings needs the proof
// of Logon: an administrator's for the users of others and the reads of the
// directory, the user's own for his user and passport.
class Administration : public PassportServer::Administration {
 public:
  using Faces = FaceList<PassportServer::Administration>;
  Administration(Service& service, std::shared_ptr<AccountProof> proof)
      : mService(service), mProof(std::move(proof)) {}
  void Begin() override {}
  // The checked name and the domain are put in the reply before the proof is tried, so they are
  // there when Logon returns false too. An unsuccessful proof reports nothing to the connection.
  bool Logon(const Properties& request, Properties& reply) override {
    if (request.GetType(BaseString("Name")) != Properties::TYPE_NONE) {
      reply.SetString(BaseString("Name"), Text(CheckUserName(request.GetString(BaseString("Name")))));
      reply.SetString(BaseString("Domain"), request.GetString(BaseString("Domain"), BaseString("")));
    }
    if (!mService.ProveAccount(*mProof, request, reply)) return false;
    std::string user;
    std::string domain;
    {
      // Administrations opened by the same factory share this proof, so user and domain are copied
      // together under its lock. The lock is released before the proof is handed to the service
      // again.
      std::lock_guard<std::mutex> g(mProof->lock);
      user = mProof->user;
      domain = mProof->domain;
    }
    CallerProved(mService.AccountKey(user, domain), mService.IsProvedAdministrator(*mProof, CallerHost()));
    return true;
  }
  FacePtr<PassportServer::Enumerator> GetEnumerator() override {
    mService.CheckAdministrator(*mProof, CallerHost());
    return ModuleObject<UserEnumerator>::CreateObject(mService);
  }
  MemoryProperties GetUserInfo(const BaseString& user) override {
    const std::string name = OwnOrAdministrator(user);
    MemoryProperties bag;
    bag.SetString(BaseString("Name"), Text(name));
    bag.SetNumber(BaseString("Administrator"), mService.IsAdministrator(name, "") ? 1 : 0);
    Binary data;
    uint32_t version = 0;
    const bool has = mService.Db().Load(name, data, version);
    bag.SetNumber(BaseString("Passport"), has ? 1 : 0);
    // The version is set only when a passport exists; without one the reply has no VR at all
    // rather than a zero.
    if (has) bag.SetNumber(BaseString("VR"), version);
    return bag;
  }
  void DeletePassport(const BaseString& user) override {
    const std::string name = CheckUserName(user);
    mService.CheckOwnOrAdministrator(*mProof, CallerHost(), name);
    mService.Db().DeletePassport(name);
  }
  void SetUserFlag(const BaseString& user, bool flag) override {
    mService.CheckAdministrator(*mProof, CallerHost());
    mService.Db().SetAdministrator(CheckUserName(user), flag);
  }
  bool GetUserFlag(const BaseString& user) override {
    const std::string name = CheckUserName(user);
    CheckOwnOrAdministratorRead(name);
    return mService.IsAdministrator(name, "");
  }
  // Whether a passport exists tells no more than opening it does.
  bool HasPassport(const BaseString& user) override {
    Binary data;
    uint32_t version = 0;
    return mService.Db().Load(CheckUserName(user), data, version);
  }
  // The user need not exist yet, so Known is not asked. The settings are stored in exported form,
  // the form GetUserSettings imports again.
  void CreateUser(const BaseString& user, const Binary& data, const BaseString& fullName) override {
    const std::string name = CheckUserName(user);
    mService.CheckOwnOrAdministrator(*mProof, CallerHost(), name);
    MemoryProperties settings;
    settings.SetString(BaseString("FullName"), fullName);
    // Empty data leaves the entry out, so a reader must expect it to be absent.
    if (data.GetSize()) settings.SetBinary(BaseString("Data"), data);
    mService.Db().CreateUser(name, settings.Export());
  }
  void SetUserSettings(const BaseString& user, const Properties& settings) override {
    mService.CheckAdministrator(*mProof, CallerHost());
    // Known comes after the administrator check, so the error about a missing user goes to
    // administrators only.
    mService.Db().SetUserData(Known(user), settings.Export());
  }
  MemoryProperties GetUserSettings(const BaseString& user) override {
    const std::string name = OwnOrAdministrator(user);
    MemoryProperties bag;
    bag.Import(mService.Db().GetUserData(name));
    return bag;
  }
  // Returns at most 1000 names that begin with the filter, without regard to case; an empty filter
  // matches every name. A name shorter than the filter is compared whole and does not match.
  std::vector<BaseString> ListNames(const BaseString& filter) override {
    mService.CheckAdministrator(*mProof, CallerHost());
    const std::string prefix = filter.c_str();
    std::vector<BaseString> out;
    // Names are walked in pages so that a large directory is never held at once.
    for (uint32_t skip = 0; out.size() < kMaxNamesPerAnswer; skip += kMaxNamesPerAnswer) {
      const std::vector<std::string> page = mService.Db().ListUsers(skip, kMaxNamesPerAnswer);
      for (const std::string& n : page)
        if (out.size() < kMaxNamesPerAnswer && plat::AsciiEqualNoCase(n.substr(0, prefix.size()), prefix))
          out.push_back(Text(n));
      // A page that is not full is the last one. With 2500 users and few matches, the reads start
      // at 0, 1000 and 2000, and the third, with 500 names, ends the walk. With exactly 2000 users
      // the third page is empty and ends it.
      if (page.size() < kMaxNamesPerAnswer) break;
    }
    return out;
  }
  MemoryProperties GetSettings() override { return mService.AdministrationSettings(); }

 private:
  // A user's own entry is his to read; another's an administrator's.
  void CheckOwnOrAdministratorRead(const std::string& name) {
    // An administrator passes first, then the user whose own name is asked for. The empty user of
    // a proof not yet given must not match, hence the test before the comparison. For anyone else
    // the closing CheckAdministrator raises the refusal, called after the proof's lock is
    // released.
    const std::string host = CallerHost();
    if (mService.IsProvedAdministrator(*mProof, host)) return;
    {
      std::lock_guard<std::mutex> g(mProof->lock);
      if (!mProof->user.empty() && plat::AsciiEqualNoCase(mProof->user, name)) return;
    }
    mService.CheckAdministrator(*mProof, host);
  }
  // The right to read is checked before the user is looked up, so a caller without it is refused
  // in the same way whether or not the name exists.
  std::string OwnOrAdministrator(const BaseString& user) {
    const std::string name = CheckUserName(user);
    CheckOwnOrAdministratorRead(name);
    return Known(user);
  }
  // Returns the checked name of an existing user and throws for a missing one, so callers can use
  // the result without a further test.
  std::string Known(const BaseString& user) {
    const std::string name = CheckUserName(user);
    if (!mService.Db().UserExists(name)) {
      BaseString text;
      text.Format("The token server has no user '%s'.", name.c_str());
      throw Error(ERROR_TOKENSRV_REQUEST, text);
    }
    return name;
  }
  Service& mService;
  std::shared_ptr<AccountProof> mProof;
};

// The administrations it opens share its caller's proof: a logon on one of
// them lets this factory show an administrator what only he may read.
class AdministrationFactory : public PassportServer::AdministrationFactory, public ConfigurationRefresh {
 public:
  using Faces = FaceList<PassportServer::AdministrationFactory, ConfigurationRefresh>;
  explicit AdministrationFactory(Service& service) : mService(service) {}
  std::vector<ModuleStatus> GetModulesStatus() override {
    return mService.Modules(mService.IsProvedAdministrator(*mProof, CallerHost()));
  }
  FacePtr<PassportServer::Administration> OpenAdministration(const BaseString& identifier) override {
    if (identifier.CompareNoCase(kPassportModule) != 0) {
      BaseString text;
      text.Format("The token server has no administration of the module '%s'.", identifier.c_str());
      throw Error(ERROR_TOKENSRV_REQUEST, text);
    }
    ExpectCallerProof(mService.ProofGraceMs());
    return ModuleObject<Administration>::CreateObject(mService, mProof);
  }
  MemoryProperties GetProperties() override {
    MemoryProperties bag = mService.AdministrationSettings();
    // The path of the database is added for a proved administrator only; others get the plain
    // settings.
    if (mService.IsProvedAdministrator(*mProof, CallerHost()))
      bag.SetString(BaseString("Database"), Text(mService.Db().Path()));
    return bag;
  }
  // Every key reads the configuration file again.
  void Changed(const BaseString& /*key*/) override {
    mService.CheckAdministrator(*mProof, CallerHost());
    mService.Refresh();
  }

 private:
  Service& mService;
  // Created with the factory, so each factory starts unproved. Administrations hold a share of it
  // and can outlive the factory.
  std::shared_ptr<AccountProof> mProof = std::make_shared<AccountProof>();
};

// Creates a new entry object for each request, so a proof given on one administration factory does
// not carry over to another. An unknown class leaves the output as it was. A class to be served
// needs both a branch in CreateInstance and an entry in EnumClasses.
class Factory : public ClassFactory {
 public:
  using Faces = FaceList<ClassFactory>;
  explicit Factory(Service& service) : mService(service) {}
  void CreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) override {
    if (std::strcmp(cid.c_str(), hostclient::kAdministrationFactoryClass) == 0)
      out = ModuleObject<AdministrationFactory>::CreateFace(mService);
    else if (std::strcmp(cid.c_str(), hostclient::kBioTokenFactoryClass) == 0)
      out = ModuleObject<BioTokenFactory>::CreateFace(mService);
  }
  // The two classes served to the network: an unproved peer may create
  // nothing else in the server.
  void EnumClasses(std::vector<ClassEntry>& classes) override {
    classes.push_back(ClassEntry{BaseString(hostclient::kAdministrationFactoryClass), Binary(),
                                 ServedFaceIdsOf<AdministrationFactory, kToNetwork>()});
    classes.push_back(ClassEntry{BaseString(hostclient::kBioTokenFactoryClass), Binary(),
                                 ServedFaceIdsOf<BioTokenFactory, kToNetwork>()});
  }

 private:
  Service& mService;
};

}  // namespace

// Without a remote context on the thread the result is empty, which ProofSource takes to mean this
// process, an address that is not refused. Work moved to another thread must therefore take the
// host along rather than ask for it there.
std::string CallerHost() {
  FacePtr<RemoteThreadContext> context;
  context.QueryFaceOrNull(Thread::GetData(BaseString("TID_RemoteManager")));
  if (!context) return std::string();
  FacePtr<RemoteManager> manager;
  context->GetRemoteManager(manager);
  FacePtr<RemoteManagerBindingInfo> info(manager);
  RemoteBinding binding;
  info->GetCallerBinding(true, binding);
  return binding.host.c_str();
}

namespace {

// Null when the thread serves no remote call or its manager does not offer this face; both users
// below then do nothing.
FacePtr<RemoteCallerProof> CallerProof() {
  FacePtr<RemoteThreadContext> context;
  context.QueryFaceOrNull(Thread::GetData(BaseString("TID_RemoteManager")));
  if (!context) return FacePtr<RemoteCallerProof>();
  FacePtr<RemoteManager> manager;
  context->GetRemoteManager(manager);
  FacePtr<RemoteCallerProof> proof;
  proof.QueryFaceOrNull(manager);
  return proof;
}

}  // namespace

void ExpectCallerProof(uint32_t withinMs) {
  if (FacePtr<RemoteCallerProof> proof = CallerProof()) proof->ExpectProof(withinMs);
}

// The account is put in lower case so that spellings such as Alice and ALICE give the connection
// one key. Call it only once the proof has been accepted, since nothing is checked here.
void CallerProved(const std::string& account, bool administrator) {
  FacePtr<RemoteCallerProof> proof = CallerProof();
  if (!proof) return;
  const BaseString key(plat::AsciiLower(account).c_str());
  if (administrator)
    proof->ProvedAdministrator(key);
  else
    proof->Proved(key);
}

// The registered factory and the objects it creates keep a plain reference to the service, so the
// service must outlive them all.
uint32_t RegisterClasses(Service& service) {
  return GetClassMgr()->Register(FacePtr<ClassFactory>(ModuleObject<Factory>::CreateObject(service)));
}

}  // namespace tokensrv
