#include "Service.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "Archive.h"
#include "ConfigManager.h"
#include "CopyCheck.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "Objects.h"
#include "Trace.h"
#include "UserTest.h"
#include "plat/ascii.h"
#include "plat/fnv.h"
#include "plat/unicode.h"
#include "sensordev/SensorDevFaces.h"

TRACE_MODULE("TokenServer");

namespace tokensrv {

namespace {

// Longer user names than a directory allows are no user's.
constexpr size_t kMaxUserName = 256;
constexpr uint32_t kHighestLevel = 3;
// What a load at level 0 hands out without a proof: enough to identify the
// passport, none of its private objects, and not its fingers' templates
// ("BI"): whatever passes a proof is never handed out before one.
const char* const kPublicKeys[] = {"ST", "FN", "DF", "UN", "DL", "TR", "VR", "PB"};

bool SameUser(const std::string& a, const std::string& b) { return plat::AsciiEqualNoCase(a, b); }

// A name a user may have: not empty, no longer than a directory allows, no
// control or format characters.
bool ValidName(const std::string& s) {
  bool control = false;
  for (unsigned char c : s) control = control || c < 0x20 || c == 0x7F;
  // With a format character (bidirectional, zero-width) it would show as another name.
  return !s.empty() && s.size() <= kMaxUserName && !control &&
         !plat::unicode::HasFormatCharacter(s.data(), s.size());
}

// Who a caller counts as: an address (an IPv6 one by its /64), else the
// host text as the remote manager names it.
corelib::PeerKey CallerKey(const std::string& callerHost) {
  corelib::PeerKey key;
  if (corelib::AddressTextPeer(callerHost, key)) return key;
  return corelib::NamedPeer(plat::Fnv1a64(plat::kFnv64Offset, callerHost.data(), callerHost.size()));
}

[[noreturn]] void Refuse(uint32_t code, const char* format, const std::string& insert) {
  BaseString text;
  text.Format(format, insert.c_str());
  throw Error(code, text);
}

void CheckLevel(uint32_t level) {
  if (level > kHighestLevel)
    Refuse(ERROR_TOKENSRV_REQUEST, "The load level %s is not known.", std::to_string(level));
}

std::vector<uint8_t> Bytes(const Binary& b) {
  return std::vector<uint8_t>(b.GetData(), b.GetData() + b.GetSize());
}

// The template set the stored "BI" archive keeps for node: a u32 count, then
// (node path, export) pairs.
bool FindTemplateSet(const Binary& bio, const BaseString& node, Binary& set) {
  if (bio.GetSize() == 0) return false;
  ReadArchive a(bio);
  uint32_t count = 0;
  a >> count;
  // Each pair takes at least its two length words.
  if (count > a.GetRemaining() / 8)
    throw Error(ERROR_TOKENSRV_REQUEST, BaseString("The stored finger data are damaged."));
  for (uint32_t i = 0; i < count; ++i) {
    BaseString key;
    Binary value;
    a >> key >> value;
    if (std::strcmp(key.c_str(), node.c_str()) == 0) {
      set = value;
      return true;
    }
  }
  return false;
}

}  // namespace

void RegisterFingerNodes() {
  FacePtr<Config::Manager> manager(BaseString("CID_Config::Manager"), BaseString(""));
  FacePtr<Config::SelfRegister> set(BaseString("CID_ZerEd::TemplateSetVerImpl"), BaseString(""));
  for (const BaseString& node : set->Register(manager)) {
    if (node.IsEmpty() || manager->NodeExists(node, 0)) continue;
    BaseString text;
    text.Format("The token server cannot check fingers: the configuration node '%s' does not exist.",
                node.c_str());
    throw Error(ERROR_TOKENSRV_REQUEST, text);
  }
}

namespace {

// An account as the lock-out names it: a user of the server's own domain by
// the name alone.
std::string AccountKeyIn(const std::string& ours, const std::string& user, const std::string& domain) {
  return domain.empty() || SameUser(domain, ours) ? user : domain + "\\" + user;
}

}  // namespace

std::string CheckUserName(const BaseString& name) {
  const std::string s = name.c_str();
  if (!ValidName(s))
    Refuse(ERROR_TOKENSRV_REQUEST, "The user name '%s' is not valid.",
           s.empty() || s.size() > kMaxUserName ? s : std::string("?"));
  return s;
}

Service::Service(std::string configPath, const std::string& dataFolder)
    : mConfigPath(std::move(configPath)), mSettings(ReadSettings(mConfigPath)), mDb(dataFolder) {
  KeepAdministrators(mSettings);
}

void Service::Refresh() {
  Settings fresh = ReadSettings(mConfigPath);
  {
    std::lock_guard<std::mutex> g(mLock);
    mSettings = fresh;
    mAccountChecked = false;
  }
  KeepAdministrators(fresh);
}

// The configured administrators have no user record: without this a flood of
// made-up names would push out a guesser's count on them.
void Service::KeepAdministrators(const Settings& s) {
  std::vector<std::string> keys;
  for (const std::string& member : s.administrators) {
    std::string domain;
    std::string user;
    SplitAccount(member, domain, user);
    if (user.empty()) continue;
    keys.push_back(AccountKeyIn(s.domain, user, domain));
  }
  mDb.KeepAccounts(keys);
}

Settings Service::Current() {
  std::lock_guard<std::mutex> g(mLock);
  return mSettings;
}

bool Service::MayOpen(const std::string& user) {
  const Settings s = Current();
  if (!s.openFailsFor.empty() && SameUser(s.openFailsFor, user))
    Refuse(ERROR_TOKEN_SESSION_REFUSED, "The token server opens no session for the user '%s'.", user);
  return s.usersMayCreate || mDb.UserExists(user);
}

std::shared_ptr<SessionSlot> Service::TakeSessionSlot(const std::string& callerHost) {
  ConnectionCaps::Refusal refusal = ConnectionCaps::kNone;
  const corelib::PeerKey key = CallerKey(callerHost);
  auto slot = std::make_shared<SessionSlot>();
  for (;;) {
    slot->place = mSessionCaps->Take(key, kMaxSessions, kMaxSessionsPerCaller, refusal, kSessionReserve);
    if (slot->place) slot->unproved = mUnprovedCaps->Take(key, kMaxSessions, kMaxUnprovedPerCaller, refusal);
    if (slot->unproved) break;
    slot->place.reset();
    // No room: an unproved session gives its place up; a caller at its own
    // cap is refused.
    if (refusal != ConnectionCaps::kTotal || !mUnproved.EvictOne())
      Refuse(ERROR_TOKENSRV_REQUEST, "Too many passports are open %s; close some first.",
             refusal == ConnectionCaps::kTotal ? "on the token server" : "from this computer");
    TRACE(2, "An unproved session lost its place to a new one");
  }
  mUnproved.Add(key, slot);
  return slot;
}

bool SessionSlot::Evictable() {
  std::lock_guard<std::mutex> g(lock);
  return unproved != nullptr;
}

bool SessionSlot::Evict() {
  std::lock_guard<std::mutex> g(lock);
  if (!unproved) return false;
  takenBack = true;
  unproved.reset();
  place.reset();
  return true;
}

bool Service::Proved(SessionSlot& slot) {
  std::lock_guard<std::mutex> g(slot.lock);
  if (slot.takenBack) return false;
  slot.unproved.reset();
  return true;
}

namespace {

// Orders the calls on passports, for the idle one closed first.
std::atomic<uint64_t> gCalls{0};

[[noreturn]] void ThrowTakenBack(const SessionSlot& slot) {
  if (slot.closedForAccount) {
    BaseString text;
    text.Format(
        "The passport was closed: its account opened more than %u at once, the most the token server keeps "
        "open for one account; open it again.",
        kMaxSessionsPerAccount);
    throw Error(ERROR_TOKENSRV_ACCESS, text);
  }
  throw Error(
      ERROR_TOKENSRV_ACCESS,
      BaseString("The passport was not proved in time and its place went to another; open it again."));
}

}  // namespace

void Service::CheckSlot(SessionSlot& slot) {
  std::lock_guard<std::mutex> g(slot.lock);
  if (slot.takenBack) ThrowTakenBack(slot);
}

void SessionSlot::BeginCall() {
  std::lock_guard<std::mutex> g(lock);
  if (takenBack) ThrowTakenBack(*this);
  ++calls;
  lastUse = ++gCalls;
}

void SessionSlot::EndCall() {
  std::lock_guard<std::mutex> g(lock);
  --calls;
}

bool Service::ProvedAs(const std::shared_ptr<SessionSlot>& slot, const std::string& account) {
  const std::string key = plat::AsciiLower(account);
  std::lock_guard<std::mutex> g(mAccountLock);
  {
    // Its place went to another open meanwhile: no other session is closed
    // for it.
    std::lock_guard<std::mutex> o(slot->lock);
    if (slot->takenBack) return false;
  }
  std::vector<std::weak_ptr<SessionSlot>>& held = mAccountSessions[key];
  // Those closed, given up, or proved since by another account no longer
  // count; nor does this one, counted anew.
  std::shared_ptr<SessionSlot> idlest;
  for (auto it = held.begin(); it != held.end();) {
    const std::shared_ptr<SessionSlot> other = it->lock();
    bool settled = !other || other == slot;
    if (!settled) {
      std::lock_guard<std::mutex> o(other->lock);
      settled = other->takenBack || other->account != key;
      if (!settled && other->calls == 0 && (!idlest || other->lastUse < idlest->lastUse)) idlest = other;
    }
    it = settled ? held.erase(it) : std::next(it);
  }
  if (held.size() >= kMaxSessionsPerAccount) {
    if (!idlest) {
      BaseString text;
      text.Format(
          "The account '%s' has %u passports open, the most the token server keeps open for one account; "
          "close some first.",
          account.c_str(), kMaxSessionsPerAccount);
      throw Error(ERROR_TOKENSRV_REQUEST, text);
    }
    {
      std::lock_guard<std::mutex> o(idlest->lock);
      idlest->takenBack = true;
      idlest->closedForAccount = true;
      idlest->place.reset();
      idlest->unproved.reset();
    }
    held.erase(std::find_if(held.begin(), held.end(), [&](const auto& w) { return w.lock() == idlest; }));
    TRACE(2, "The idlest passport of '%s' was closed for a new one", account.c_str());
  }
  if (!Proved(*slot)) return false;
  {
    std::lock_guard<std::mutex> o(slot->lock);
    slot->account = key;
  }
  held.push_back(slot);
  return true;
}

void Service::Withdraw(Session& session) {
  std::lock_guard<std::mutex> g(session.lock);
  session.verified = false;
  session.byAdministrator = false;
  session.provedBy.clear();
}

MemoryProperties Service::Load(Session& session, uint32_t level) {
  CheckLevel(level);
  const Settings s = Current();
  if (!s.loadFailsFor.empty() && SameUser(s.loadFailsFor, session.user))
    Refuse(ERROR_TOKEN_USER_REMOVED, "The user '%s' was removed from the token server.", session.user);
  std::lock_guard<std::mutex> g(session.lock);
  if (level > 0 && !session.verified)
    Refuse(ERROR_TOKENSRV_ACCESS, "The passport of '%s' is loaded only after the user was verified.",
           session.user);
  MemoryProperties out;
  Binary stored;
  uint32_t version = 0;
  // Unproved callers read large bags one at a time (see mLargePublicLoad).
  const bool unproved = !session.verified;
  std::unique_lock<std::mutex> large(mLargePublicLoad, std::defer_lock);
  if (unproved && mDb.PassportBytes(session.user) > kMaxUnprovedLoadBytes) large.lock();
  if (!mDb.Load(session.user, stored, version)) return out;
  MemoryProperties bag;
  bag.Import(stored);
  if (level == 0) {
    std::vector<BaseString> names;
    for (const char* k : kPublicKeys) names.emplace_back(k);
    out.Merge(bag, names, false);
  } else {
    out = bag;
  }
  out.SetNumber(BaseString("VR"), version);
  if (unproved && out.Export().GetSize() > kMaxUnprovedLoadBytes) {
    BaseString text;
    text.Format(
        "The public part of the passport of '%s' is larger than the token server hands out before a proof "
        "(%u KiB); prove the user first.",
        session.user.c_str(), kMaxUnprovedLoadBytes >> 10);
    throw Error(ERROR_TOKENSRV_ACCESS, text);
  }
  return out;
}

uint32_t Service::Store(Session& session, const Properties& bag, uint32_t level) {
  CheckLevel(level);
  const Settings s = Current();
  std::lock_guard<std::mutex> g(session.lock);
  if (!session.verified)
    Refuse(ERROR_TOKENSRV_ACCESS, "The passport of '%s' is stored only after the user was verified.",
           session.user);
  MemoryProperties copy;
  copy.Merge(bag, {}, true);
  copy.Delete(BaseString("CHANGED"));
  return mDb.Store(session.user, [&](uint32_t version) {
    // A first passport is the administrator's to create unless users may.
    // Either way its session was proved by account: a finger proves
    // nothing where no passport is stored to match it.
    if (version == 1 && !session.byAdministrator && !s.usersMayCreate)
      Refuse(ERROR_TOKENSRV_ACCESS, "Users may not create passports on this server ('%s').", session.user);
    copy.SetNumber(BaseString("VR"), version);
    // The database refuses a bag beyond the account's bytes.
    return copy.Export();
  });
}

Binary Service::Raw(Session& session) {
  std::lock_guard<std::mutex> g(session.lock);
  if (!session.verified)
    Refuse(ERROR_TOKENSRV_ACCESS, "The passport of '%s' is read only after the user was verified.",
           session.user);
  Binary stored;
  uint32_t version = 0;
  if (!mDb.Load(session.user, stored, version)) return Binary();
  return stored;
}

bool Service::IsAdministrator(const std::string& user, const std::string& domain) {
  const Settings s = Current();
  // Another domain's account of the same name is another person; a server
  // without a domain of its own knows only names without one.
  if (!domain.empty() && !SameUser(s.domain, domain)) return false;
  for (const std::string& member : s.administrators) {
    std::string memberDomain;
    std::string memberUser;
    SplitAccount(member, memberDomain, memberUser);
    if (SameUser(memberUser, user) &&
        (memberDomain.empty() || SameUser(memberDomain, domain.empty() ? s.domain : domain)))
      return true;
  }
  return mDb.IsAdministrator(user);
}

bool Service::AcceptAccount(Session& session, const std::string& user, const std::string& domain,
                            bool asAdministrator) {
  if (!asAdministrator && SameUser(user, session.user)) {
    session.verified = true;
    session.byAdministrator = false;
    session.provedBy = AccountKey(user, domain);
    return true;
  }
  if (IsAdministrator(user, domain)) {
    session.verified = true;
    session.byAdministrator = true;
    session.provedBy = AccountKey(user, domain);
    return true;
  }
  TRACE(2, "Verify: '%s' may not open the passport of '%s'", user.c_str(), session.user.c_str());
  return false;
}

bool Service::Verify(Session& session, const Properties& request, Properties& reply) {
  std::lock_guard<std::mutex> g(session.lock);
  // A failed attempt withdraws an earlier proof: the session holds only
  // what its latest request showed.
  session.verified = false;
  session.byAdministrator = false;
  session.provedBy.clear();
  auto has = [&](const char* key) { return request.GetType(BaseString(key)) != Properties::TYPE_NONE; };
  std::string user;
  std::string domain;
  const std::string host = CallerHost();
  if (has("Init") || has("Response")) {
    const std::optional<std::string> claimed = ClaimedAccount(request, session.ntlm.get());
    Lockout::Attempt attempt = mLockout.Begin({claimed.value_or(std::string()), host});
    const auto begun = std::chrono::steady_clock::now();
    if (!claimed) {
      // Unreadable as the mechanism would read it: never checked.
      session.ntlm.reset();
      TRACE(2, "Verify: an NTLM message that names no readable account was refused");
      return Counted(attempt, false, std::string(), begun);
    }
    if (has("Init")) session.ntlmAsAdministrator = request.GetNumber(BaseString("SO"), 0) == 1;
    const bool proved = NtlmStep(session.ntlm, request, reply, user, domain);
    if (!proved && session.ntlm) return false;  // the exchange goes on
    const bool passed = proved && SameUser(AccountKey(user, domain), *claimed) &&
                        AcceptAccount(session, user, domain, session.ntlmAsAdministrator);
    return Counted(attempt, passed, AccountKey(user, domain), begun);
  }
  session.ntlm.reset();
  if (has("BI") && has("TY")) {
    Lockout::Attempt attempt = mLockout.Begin({session.user, host});
    const bool passed = VerifyFinger(session, request);
    return Counted(attempt, passed, session.user, std::nullopt);
  }
  if (has("Name") && has("Password")) {
    const bool so = request.GetNumber(BaseString("SO"), 0) == 1;
    const std::string account = CheckUserName(request.GetString(BaseString("Name")));
    SplitAccount(account, domain, user);
    Lockout::Attempt attempt = mLockout.Begin({AccountKey(user, domain), host});
    const auto begun = std::chrono::steady_clock::now();
    // The password first, whatever the name: a refusal takes as long for an
    // administrator's name as for any other.
    const bool passed = CheckPassword(account, request.GetString(BaseString("Password")), user, domain) &&
                        AcceptAccount(session, user, domain, so);
    const std::string key = attempt.Source().account;
    return Counted(attempt, passed, key, begun);
  }
  throw Error(ERROR_TOKENSRV_REQUEST, BaseString("The verification request is not understood."));
}

bool Service::Counted(Lockout::Attempt& attempt, bool passed, const std::string& provedAccount,
                      std::optional<std::chrono::steady_clock::time_point> paceFrom) {
  if (passed) {
    attempt.Passed(provedAccount);
    return true;
  }
  attempt.Failed();
  // A refusal of an account's proof answers no sooner than kRefusalTime
  // after the check began, so that its time tells nobody whether the name
  // exists: the mechanism refuses a name it does not know sooner than a
  // wrong password of one it knows.
  if (paceFrom) std::this_thread::sleep_until(*paceFrom + kRefusalTime);
  return false;
}

std::optional<std::string> Service::ClaimedAccount(const Properties& request,
                                                   const plat::NtlmServer* pending) {
  // The first token checks nothing and names nobody.
  if (request.GetType(BaseString("Init")) != Properties::TYPE_NONE) return std::string();
  const Binary response = request.GetBinary(BaseString("Response"));
  if (!pending || response.GetSize() > plat::kNtlmMaxToken) return std::nullopt;
  std::string user;
  std::string domain;
  if (!pending->ClaimedAccount(Bytes(response), &user, &domain) || !ValidName(user) ||
      (!domain.empty() && !ValidName(domain)))
    return std::nullopt;
  return AccountKey(user, domain);
}

std::string Service::AccountKey(const std::string& user, const std::string& domain) {
  return AccountKeyIn(Current().domain, user, domain);
}

std::string Service::ProvedBy(Session& session) {
  std::lock_guard<std::mutex> g(session.lock);
  return session.verified ? session.provedBy : std::string();
}

uint32_t Service::ProofGraceMs() {
  const uint32_t configured = Current().proofGraceMs;
  return configured ? configured : kLoginGraceMs;
}

bool Service::NtlmStep(std::unique_ptr<plat::NtlmServer>& pending, const Properties& request,
                       Properties& reply, std::string& user, std::string& domain) {
  std::vector<uint8_t> out;
  plat::NtlmStatus st;
  const bool init = request.GetType(BaseString("Init")) != Properties::TYPE_NONE;
  // No token of the exchange is longer; a longer one is no NTLM token.
  if (request.GetBinary(BaseString(init ? "Init" : "Response")).GetSize() > plat::kNtlmMaxToken) {
    pending.reset();
    return false;
  }
  if (init) {
    pending = std::make_unique<plat::NtlmServer>();
    st = pending->Step(Bytes(request.GetBinary(BaseString("Init"))), &out);
    if (st.ok && st.continueNeeded) {
      reply.SetBinary(BaseString("Challenge"), Binary(out.data(), uint32_t(out.size())));
      return false;
    }
  } else {
    if (!pending) return false;  // a "Response" without its "Init"
    st = pending->Step(Bytes(request.GetBinary(BaseString("Response"))), &out);
  }
  std::unique_ptr<plat::NtlmServer> done = std::move(pending);
  if (!st.ok || st.continueNeeded) {
    TRACE(2, "Verify: NTLM refused: %s", st.text.c_str());
    return false;
  }
  st = done->Account(&user, &domain);
  if (!st.ok) return false;
  // Without a domain of its own the server takes only accounts without one.
  return SameUser(Current().domain, domain);
}

bool Service::CheckPassword(const std::string& account, const BaseString& password, std::string& user,
                            std::string& domain) {
  SplitAccount(account, domain, user);
  // Only accounts of the server's domain open its passports, as with NTLM:
  // another domain's account of the same name is another person. Without a
  // domain of its own the server takes only names without one.
  const std::string ours = Current().domain;
  if (domain.empty()) domain = ours;
  if (!SameUser(ours, domain)) {
    TRACE(2, "Verify: '%s' is not of the domain '%s'", domain.c_str(), ours.c_str());
    return false;
  }
  try {
    SSPLogonUser(BaseString(domain.c_str()), BaseString(user.c_str()), password);
  } catch (const Error& e) {
    TRACE(2, "Verify: password of '%s' refused: %s", user.c_str(), e.Format().c_str());
    return false;
  }
  return true;
}

bool Service::VerifyFinger(Session& session, const Properties& request) {
  TRACE(2, "Verify: a finger of '%s' is checked", session.user.c_str());
  TemplateRecord candidate;
  {
    const Binary record = request.GetBinary(BaseString("BI"));
    ReadArchive a(record);
    a >> candidate.number >> candidate.properties >> candidate.data;
  }
  Binary stored;
  uint32_t version = 0;
  // Nothing stored to match: a finger proves nothing (a first passport is
  // proved by the account's password or NTLM).
  if (!mDb.Load(session.user, stored, version)) return false;
  MemoryProperties bag;
  bag.Import(stored);
  Binary set;
  if (!FindTemplateSet(bag.GetBinary(BaseString("BI"), Binary()), request.GetString(BaseString("TY")), set))
    return false;
  FacePtr<ZerEd::TemplateSetFactory> factory(BaseString("CID_ZerEd::TemplateSetFactoryImpl"), BaseString(""));
  const FacePtr<ZerEd::TemplateSet> templates = factory->Import(set);
  const MemoryProperties match = templates->FindMatch(candidate);
  if (match.GetType(BaseString("TemplateIdent")) != Properties::TYPE_NUMBER) return false;
  if (IsStoredCopy(templates, candidate.data)) {
    TRACE(1, "Verify: a stored template of '%s' came back as a finger; refused", session.user.c_str());
    return false;
  }
  session.verified = true;
  session.byAdministrator = false;
  session.provedBy = session.user;
  return true;
}

bool Service::ProveAccount(AccountProof& proof, const Properties& request, Properties& reply) {
  std::lock_guard<std::mutex> g(proof.lock);
  proof.user.clear();
  proof.domain.clear();
  auto has = [&](const char* key) { return request.GetType(BaseString(key)) != Properties::TYPE_NONE; };
  std::string user;
  std::string domain;
  bool proved = false;
  if (has("Init") || has("Response")) {
    const std::optional<std::string> claimed = ClaimedAccount(request, proof.ntlm.get());
    Lockout::Attempt attempt = mLockout.Begin({claimed.value_or(std::string()), CallerHost()});
    const auto begun = std::chrono::steady_clock::now();
    if (!claimed) {
      // Unreadable as the mechanism would read it: never checked.
      proof.ntlm.reset();
      TRACE(2, "Logon: an NTLM message that names no readable account was refused");
      return Counted(attempt, false, std::string(), begun);
    }
    proved = NtlmStep(proof.ntlm, request, reply, user, domain);
    if (!proved && proof.ntlm) return false;  // the exchange goes on
    proved = proved && SameUser(AccountKey(user, domain), *claimed);
    if (!Counted(attempt, proved, AccountKey(user, domain), begun)) return false;
  } else {
    proof.ntlm.reset();
    // A name given apart from its domain is read with it.
    const std::string given = request.GetString(BaseString("Domain"), BaseString("")).c_str();
    std::string account = CheckUserName(request.GetString(BaseString("Name"), BaseString("?")));
    if (!given.empty() && account.find('\\') == std::string::npos) account = given + "\\" + account;
    if (!has("Name") || !has("Password")) return false;
    SplitAccount(account, domain, user);
    Lockout::Attempt attempt = mLockout.Begin({AccountKey(user, domain), CallerHost()});
    const auto begun = std::chrono::steady_clock::now();
    proved = CheckPassword(account, request.GetString(BaseString("Password")), user, domain);
    if (!Counted(attempt, proved, AccountKey(user, domain), begun)) return false;
  }
  proof.user = user;
  proof.domain = domain;
  return true;
}

bool Service::IsProvedAdministrator(AccountProof& proof, const std::string& callerHost) {
  if (callerHost.empty()) return true;
  std::string user;
  std::string domain;
  {
    std::lock_guard<std::mutex> g(proof.lock);
    user = proof.user;
    domain = proof.domain;
  }
  if (user.empty() || !IsAdministrator(user, domain)) return false;
  for (const std::string& host : Current().adminHosts)
    if (plat::AsciiEqualNoCase(host, callerHost)) return true;
  return false;
}

void Service::CheckAdministrator(AccountProof& proof, const std::string& callerHost) {
  if (IsProvedAdministrator(proof, callerHost)) return;
  Refuse(ERROR_TOKENSRV_ACCESS,
         "The token server administration needs an administrator, logged on by password or NTLM from an "
         "administration host ('%s' is not one, or no administrator logged on).",
         callerHost);
}

void Service::CheckOwnOrAdministrator(AccountProof& proof, const std::string& callerHost,
                                      const std::string& user) {
  if (IsProvedAdministrator(proof, callerHost)) return;
  if (Current().usersMayCreate) {
    std::lock_guard<std::mutex> g(proof.lock);
    if (!proof.user.empty() && SameUser(proof.user, user)) return;
  }
  Refuse(ERROR_TOKENSRV_ACCESS,
         "Only an administrator, or the user '%s' logged on by password or NTLM where users may create "
         "passports, may change this user's passport.",
         user);
}

std::string Service::AccountReport(bool& works) {
  Settings s;
  {
    std::lock_guard<std::mutex> g(mLock);
    if (mAccountChecked) {
      works = mAccountWorks;
      return mAccountReport;
    }
    s = mSettings;
  }
  const std::string account =
      s.accountDomain.empty() ? s.accountUser : s.accountDomain + "\\" + s.accountUser;
  std::string report;
  try {
    SSPLogonUser(BaseString(s.accountDomain.c_str()), BaseString(s.accountUser.c_str()),
                 BaseString(s.accountPassword.c_str()));
    works = true;
    report = "The account " + account + " is accepted.";
  } catch (const Error& e) {
    works = false;
    report = "The account " + account + " is refused: " + e.Format().c_str();
  }
  std::lock_guard<std::mutex> g(mLock);
  mAccountChecked = true;
  mAccountWorks = works;
  mAccountReport = report;
  return report;
}

std::vector<ModuleStatus> Service::Modules(bool forAdministrator) {
  std::vector<ModuleStatus> list(2);
  ModuleStatus& store = list[0];
  store.identifier = "Passports";
  store.secondText = "1";
  store.displayName = "Passport store";
  store.servedNames.emplace_back("");
  try {
    BaseString text;
    const uint32_t count = mDb.CountPassports();
    if (forAdministrator)
      text.Format("%u passports in %s.", count, mDb.Path().c_str());
    else
      text = "The passport store works.";
    store.report = text;
    store.status.SetNumber(BaseString("Oper"), 1);
  } catch (const Error& e) {
    store.report = forAdministrator ? e.Format() : BaseString("The passport store does not work.");
    store.status.SetNumber(BaseString("Oper"), 0);
  }
  ModuleStatus& account = list[1];
  account.identifier = "Directory";
  account.secondText = "1";
  account.displayName = "Directory account";
  bool works = false;
  const std::string report = AccountReport(works);
  // The account's name and the directory's words are the administrator's.
  account.report = forAdministrator ? BaseString(report.c_str())
                                    : BaseString(works ? "The directory account is accepted."
                                                       : "The directory account is refused.");
  account.status.SetNumber(BaseString("Oper"), works ? 1 : 0);
  return list;
}

MemoryProperties Service::AdministrationSettings() {
  MemoryProperties bag;
  // 1 the account's NTLM logon, 2 a password, 3 users create and delete
  // their own passports.
  bag.SetString(BaseString("LogonType"), BaseString(Current().usersMayCreate ? "1,2,3" : "1,2"));
  return bag;
}

}  // namespace tokensrv
