#include "Service.h"

#include <cstring>
#include <utility>

#include "Archive.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "Trace.h"
#include "UserTest.h"
#include "plat/ascii.h"
#include "plat/fnv.h"
#include "sensordev/SensorDevFaces.h"

TRACE_MODULE("TokenServer");

namespace tokensrv {

namespace {

// Longer user names than a directory allows are no user's.
constexpr size_t kMaxUserName = 256;
// A passport bag holds a few template sets and key objects; a larger one is
// refused rather than kept.
constexpr uint32_t kMaxPassportBytes = 8u << 20;
constexpr uint32_t kHighestLevel = 3;
// What a load at level 0 hands out without a proof: enough to identify the
// passport and its fingers, none of its private objects.
const char* const kPublicKeys[] = {"ST", "FN", "DF", "UN", "DL", "TR", "VR", "BI", "PB"};

bool SameUser(const std::string& a, const std::string& b) { return plat::AsciiEqualNoCase(a, b); }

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

std::string CheckUserName(const BaseString& name) {
  const std::string s = name.c_str();
  bool control = false;
  for (unsigned char c : s) control = control || c < 0x20 || c == 0x7F;
  if (s.empty() || s.size() > kMaxUserName || control)
    Refuse(ERROR_TOKENSRV_REQUEST, "The user name '%s' is not valid.", control ? std::string("?") : s);
  return s;
}

Service::Service(std::string configPath, const std::string& dataFolder)
    : mConfigPath(std::move(configPath)), mSettings(ReadSettings(mConfigPath)), mDb(dataFolder) {}

void Service::Refresh() {
  Settings fresh = ReadSettings(mConfigPath);
  std::lock_guard<std::mutex> g(mLock);
  mSettings = fresh;
  mAccountChecked = false;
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

std::shared_ptr<void> Service::TakeSessionSlot(const std::string& callerHost) {
  ConnectionCaps::Refusal refusal = ConnectionCaps::kNone;
  const uint32_t key = uint32_t(plat::Fnv1a64(plat::kFnv64Offset, callerHost.data(), callerHost.size()));
  std::shared_ptr<void> slot = mSessionCaps->Take(key, kMaxSessions, kMaxSessionsPerCaller, refusal);
  if (!slot)
    Refuse(ERROR_TOKENSRV_REQUEST, "Too many passports are open %s; close some first.",
           refusal == ConnectionCaps::kTotal ? "on the token server" : "from this computer");
  return slot;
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
  if (!mDb.Load(session.user, stored, version)) return out;
  if (level > 0 && session.firstPassportOnly)
    Refuse(ERROR_TOKENSRV_ACCESS, "The passport of '%s' is loaded only after the user was verified.",
           session.user);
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
    if (version == 1 && !session.byAdministrator && !s.usersMayCreate)
      Refuse(ERROR_TOKENSRV_ACCESS, "Users may not create passports on this server ('%s').", session.user);
    // Someone stored a passport since: the new one's own finger proves nothing about it.
    if (version != 1 && session.firstPassportOnly)
      Refuse(ERROR_TOKENSRV_ACCESS, "The passport of '%s' is stored only after the user was verified.",
             session.user);
    copy.SetNumber(BaseString("VR"), version);
    Binary data = copy.Export();
    if (data.GetSize() > kMaxPassportBytes)
      Refuse(ERROR_TOKENSRV_REQUEST, "The passport of '%s' is larger than the server keeps.", session.user);
    return data;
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
  if (session.firstPassportOnly)
    Refuse(ERROR_TOKENSRV_ACCESS, "The passport of '%s' is read only after the user was verified.",
           session.user);
  return stored;
}

bool Service::AcceptAccount(Session& session, const std::string& user, bool asAdministrator) {
  if (!asAdministrator && SameUser(user, session.user)) {
    session.verified = true;
    session.byAdministrator = false;
    return true;
  }
  if (mDb.IsAdministrator(user)) {
    session.verified = true;
    session.byAdministrator = true;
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
  session.firstPassportOnly = false;
  auto has = [&](const char* key) { return request.GetType(BaseString(key)) != Properties::TYPE_NONE; };
  if (has("Init") || has("Response")) return VerifyNtlm(session, request, reply);
  session.ntlm.reset();
  if (has("BI") && has("TY")) return VerifyFinger(session, request);
  if (has("Name") && has("Password")) return VerifyPassword(session, request);
  throw Error(ERROR_TOKENSRV_REQUEST, BaseString("The verification request is not understood."));
}

bool Service::VerifyNtlm(Session& session, const Properties& request, Properties& reply) {
  std::vector<uint8_t> out;
  plat::NtlmStatus st;
  const bool init = request.GetType(BaseString("Init")) != Properties::TYPE_NONE;
  // No token of the exchange is longer; a longer one is no NTLM token.
  if (request.GetBinary(BaseString(init ? "Init" : "Response")).GetSize() > plat::kNtlmMaxToken) {
    session.ntlm.reset();
    return false;
  }
  if (init) {
    session.ntlm = std::make_unique<plat::NtlmServer>();
    session.ntlmAsAdministrator = request.GetNumber(BaseString("SO"), 0) == 1;
    st = session.ntlm->Step(Bytes(request.GetBinary(BaseString("Init"))), &out);
    if (st.ok && st.continueNeeded) {
      reply.SetBinary(BaseString("Challenge"), Binary(out.data(), uint32_t(out.size())));
      return false;
    }
  } else {
    if (!session.ntlm) return false;  // a "Response" without its "Init"
    st = session.ntlm->Step(Bytes(request.GetBinary(BaseString("Response"))), &out);
  }
  std::unique_ptr<plat::NtlmServer> done = std::move(session.ntlm);
  if (!st.ok || st.continueNeeded) {
    TRACE(2, "Verify: NTLM refused: %s", st.text.c_str());
    return false;
  }
  std::string user;
  std::string domain;
  st = done->Account(&user, &domain);
  if (!st.ok) return false;
  const std::string ours = Current().domain;
  if (!ours.empty() && !SameUser(ours, domain)) return false;
  return AcceptAccount(session, user, session.ntlmAsAdministrator);
}

bool Service::VerifyPassword(Session& session, const Properties& request) {
  const bool so = request.GetNumber(BaseString("SO"), 0) == 1;
  std::string domain;
  std::string user;
  SplitAccount(CheckUserName(request.GetString(BaseString("Name"))), domain, user);
  if (domain.empty()) domain = Current().domain;
  // The name must be one that may open this passport before its password
  // is worth an exchange.
  if (!(so ? mDb.IsAdministrator(user) : SameUser(user, session.user) || mDb.IsAdministrator(user)))
    return false;
  try {
    SSPLogonUser(BaseString(domain.c_str()), BaseString(user.c_str()),
                 request.GetString(BaseString("Password")));
  } catch (const Error& e) {
    TRACE(2, "Verify: password of '%s' refused: %s", user.c_str(), e.Format().c_str());
    return false;
  }
  return AcceptAccount(session, user, so);
}

bool Service::VerifyFinger(Session& session, const Properties& request) {
  TemplateRecord candidate;
  {
    const Binary record = request.GetBinary(BaseString("BI"));
    ReadArchive a(record);
    a >> candidate.number >> candidate.properties >> candidate.data;
  }
  Binary stored;
  uint32_t version = 0;
  if (!mDb.Load(session.user, stored, version)) {
    // A user enrolling his own first passport proves himself by its enrolled
    // finger, as nothing is stored to match against; where users may create
    // passports, that proof lets him store the first one and read nothing.
    if (!Current().usersMayCreate) return false;
    session.verified = true;
    session.firstPassportOnly = true;
    return true;
  }
  MemoryProperties bag;
  bag.Import(stored);
  Binary set;
  if (!FindTemplateSet(bag.GetBinary(BaseString("BI"), Binary()), request.GetString(BaseString("TY")), set))
    return false;
  FacePtr<ZerEd::TemplateSetFactory> factory(BaseString("CID_ZerEd::TemplateSetFactoryImpl"), BaseString(""));
  const MemoryProperties match = factory->Import(set)->FindMatch(candidate);
  if (match.GetType(BaseString("TemplateIdent")) != Properties::TYPE_NUMBER) return false;
  session.verified = true;
  session.byAdministrator = false;
  return true;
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

std::vector<ModuleStatus> Service::Modules() {
  std::vector<ModuleStatus> list(2);
  ModuleStatus& store = list[0];
  store.identifier = "Passports";
  store.secondText = "1";
  store.displayName = "Passport store";
  store.servedNames.emplace_back("");
  try {
    BaseString text;
    text.Format("%u passports in %s.", mDb.CountPassports(), mDb.Path().c_str());
    store.report = text;
    store.status.SetNumber(BaseString("Oper"), 1);
  } catch (const Error& e) {
    store.report = e.Format();
    store.status.SetNumber(BaseString("Oper"), 0);
  }
  ModuleStatus& account = list[1];
  account.identifier = "Directory";
  account.secondText = "1";
  account.displayName = "Directory account";
  bool works = false;
  account.report = BaseString(AccountReport(works).c_str());
  account.status.SetNumber(BaseString("Oper"), works ? 1 : 0);
  return list;
}

void Service::CheckAdministrationChange(const std::string& callerHost, bool usersMayDoIt) {
  const Settings settings = Current();
  if (callerHost.empty() || (usersMayDoIt && settings.usersMayCreate)) return;
  for (const std::string& host : settings.adminHosts)
    if (plat::AsciiEqualNoCase(host, callerHost)) return;
  BaseString text;
  text.Format("The token server accepts this change only from its administration hosts, not from '%s'.",
              callerHost.c_str());
  throw Error(ERROR_TOKENSRV_ACCESS, text);
}

MemoryProperties Service::AdministrationSettings() {
  MemoryProperties bag;
  // 1 the account's NTLM logon, 2 a password, 3 users create and delete
  // their own passports.
  bag.SetString(BaseString("LogonType"), BaseString(Current().usersMayCreate ? "1,2,3" : "1,2"));
  return bag;
}

}  // namespace tokensrv
