#pragma once
// The token server's rules: who may open, load, store and verify what, and
// the administration of users and passports, over the passport database.
// One per process; the served objects (Objects.cpp) call it from the remote
// manager's threads.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ConnectionCaps.h"
#include "Lockout.h"
#include "PassportDb.h"
#include "Properties.h"
#include "Settings.h"
#include "hostclient/TokenFaces.h"
#include "plat/ntlm.h"
#include "sensordev/SensorDevFaces.h"

namespace tokensrv {

// The state of one opened passport (one Data object): whose it is and what
// its caller proved.
struct Session {
  std::mutex lock;
  std::string user;
  bool verified = false;
  bool byAdministrator = false;            // the proof named an administrator
  std::string provedBy;                    // the account that proved it (Service::AccountKey)
  std::unique_ptr<plat::NtlmServer> ntlm;  // an exchange waiting for "Response"
  bool ntlmAsAdministrator = false;        // its "Init" came with "SO" = 1
};

// An open passport's place among the open ones (Service::TakeSessionSlot).
struct SessionSlot {
  // Not proved yet: the place may go to another open.
  bool Evictable();
  // Gives the place up while unproved; false once proved.
  bool Evict();

  // A call on the passport: throws as Service::CheckSlot does; while one is
  // under way the session is not idle (Service::ProvedAs).
  void BeginCall();
  void EndCall();

  std::mutex lock;
  std::shared_ptr<void> place;     // among all open passports and the caller's
  std::shared_ptr<void> unproved;  // among the caller's unproved ones, until a proof
  bool takenBack = false;          // the place went to another open
  bool closedForAccount = false;   // ... to its account's newer session
  std::string account;             // whose proof holds the place (lower case)
  uint32_t calls = 0;              // under way
  uint64_t lastUse = 0;            // the order of its latest call
};

// What a caller of the administration proved with "Logon": an account, by
// its password or NTLM. Shared by an administration factory and the
// administrations it opened, so that a logon on one serves the reads of all.
struct AccountProof {
  std::mutex lock;
  std::string user;  // empty: nothing proved
  std::string domain;
  std::unique_ptr<plat::NtlmServer> ntlm;  // an exchange waiting for "Response"
};

class Service {
 public:
  Service(std::string configPath, const std::string& dataFolder);

  // Reads the configuration again; a file that fails keeps the settings in
  // force and throws.
  void Refresh();
  Settings Current();
  PassportDb& Db() { return mDb; }

  // Throws 0xE74C0003 where a test asks for it; false for a user the server
  // does not know while users may not create passports.
  bool MayOpen(const std::string& user);
  // A place among the open passports, held as long as the passport is
  // open; a caller (by address: an IPv6 one by its /64) or the server with
  // too many open is refused, so that no caller takes the memory of all.
  // Until its user is proved (Proved) it is also one of the caller's few
  // unproved places, and may go to a new open that finds no room: the
  // oldest unproved session of the caller holding the most gives its place
  // up, and refuses every call from then on (CheckSlot).
  std::shared_ptr<SessionSlot> TakeSessionSlot(const std::string& callerHost);
  // The session proved its user: the place is its own while it is open.
  // False when the place went to another open meanwhile.
  static bool Proved(SessionSlot& slot);
  // Proved (as above) by the account (AccountKey): the place counts among
  // the account's, kMaxSessionsPerAccount at most from any number of
  // callers. An account at its bound has its session idle longest closed;
  // when each is in a call, the proof is refused, naming the bound.
  bool ProvedAs(const std::shared_ptr<SessionSlot>& slot, const std::string& account);
  // Takes back the session's proof (a proof the server did not admit).
  static void Withdraw(Session& session);
  // Throws when the place went to another open.
  static void CheckSlot(SessionSlot& slot);
  MemoryProperties Load(Session& session, uint32_t level);
  uint32_t Store(Session& session, const Properties& bag, uint32_t level);
  bool Verify(Session& session, const Properties& request, Properties& reply);
  Binary Raw(Session& session);

  // "Logon" of the administration: proves an account by "Name" and
  // "Password", or by an NTLM exchange ("Init", then "Response" to the
  // reply's "Challenge"). True once the account is proved; any other
  // answer withdraws an earlier proof.
  bool ProveAccount(AccountProof& proof, const Properties& request, Properties& reply);
  // Whether the proof names an administrator who calls from where
  // administration may come from ("" = this process, always).
  bool IsProvedAdministrator(AccountProof& proof, const std::string& callerHost);
  // Refuses the caller unless IsProvedAdministrator.
  void CheckAdministrator(AccountProof& proof, const std::string& callerHost);
  // Creating a user or deleting a passport: an administrator's, or, while
  // users may create passports, the proved user's own.
  void CheckOwnOrAdministrator(AccountProof& proof, const std::string& callerHost, const std::string& user);
  // The account a session's last proof proved, as AccountKey names it;
  // empty while unproved.
  static std::string ProvedBy(Session& session);
  // The one name an account counts under, wherever it proved itself (a
  // passport, the administration's logon) and however it was given: the
  // user alone in the server's domain (as passports are named), else with
  // its domain. Failed proofs count under it too.
  std::string AccountKey(const std::string& user, const std::string& domain);
  // The time a caller that opened something has to prove an account.
  uint32_t ProofGraceMs();

  // Whether the account belongs to the administrators' group: named in the
  // configuration, or flagged by an administrator. A domain other than the
  // server's is never one.
  bool IsAdministrator(const std::string& user, const std::string& domain);

  // The modules; the reports name the server's account and database only
  // for an administrator.
  std::vector<ModuleStatus> Modules(bool forAdministrator);
  MemoryProperties AdministrationSettings();

 private:
  bool AcceptAccount(Session& session, const std::string& user, const std::string& domain,
                     bool asAdministrator);
  // One step of an NTLM exchange kept in pending: false while it goes on
  // (the reply holds the challenge) or when it fails; true with the proved
  // account of our domain.
  bool NtlmStep(std::unique_ptr<plat::NtlmServer>& pending, const Properties& request, Properties& reply,
                std::string& user, std::string& domain);
  // Checks the password of the account ("DOMAIN\user" or "user"), which
  // must be of our domain.
  bool CheckPassword(const std::string& account, const BaseString& password, std::string& user,
                     std::string& domain);
  // Ends a proof's attempt: a failure counts against its account and
  // address; a pass clears the account it proved and the address. A refused
  // proof of an account's secret (paceFrom: when its check began) is
  // answered no sooner than a known account's. Answers passed.
  bool Counted(Lockout::Attempt& attempt, bool passed, const std::string& provedAccount,
               std::optional<std::chrono::steady_clock::time_point> paceFrom);
  // The account key the last token of an NTLM exchange ("Response") claims,
  // read as the mechanism will read it (by the flags pending negotiated):
  // its failure counts there, and only that account may pass. "" for the
  // first token, which names nobody; none for a "Response" whose account
  // cannot be read so, or that has no exchange pending: it never reaches
  // the mechanism and counts against the address alone.
  std::optional<std::string> ClaimedAccount(const Properties& request, const plat::NtlmServer* pending);
  void KeepAdministrators(const Settings& s);
  bool VerifyFinger(Session& session, const Properties& request);
  std::string AccountReport(bool& works);

  const std::string mConfigPath;
  std::shared_ptr<ConnectionCaps> mSessionCaps = std::make_shared<ConnectionCaps>();
  std::shared_ptr<ConnectionCaps> mUnprovedCaps = std::make_shared<ConnectionCaps>();
  // Unproved sessions per caller, which give their places to new opens
  // when there is no room.
  EvictionQueue<SessionSlot> mUnproved;
  // Proved sessions per account (lower case); settled ones go as they are
  // met.
  std::mutex mAccountLock;
  std::map<std::string, std::vector<std::weak_ptr<SessionSlot>>> mAccountSessions;
  // One unproved load of a large passport at a time: what is handed out
  // before a proof is small, but the stored bag is read whole to find it.
  std::mutex mLargePublicLoad;
  std::mutex mLock;
  // Read before the database opens: a configuration that fails leaves no
  // files behind.
  Settings mSettings;
  PassportDb mDb;
  Lockout mLockout{mDb};
  bool mAccountChecked = false;  // mAccountWorks and mAccountReport are known
  bool mAccountWorks = false;
  std::string mAccountReport;
};

// Open passports at most: of one caller, and of all callers together; the
// last kSessionReserve places go only to callers with none open, so that
// many addresses together cannot shut out a new one.
constexpr uint32_t kMaxSessionsPerCaller = 256;
constexpr uint32_t kMaxSessions = 4096;
constexpr uint32_t kSessionReserve = 64;
// Passports open without a proof yet, of one caller: an open costs the
// caller nothing to prove. Their places go to new opens that find no room
// (a person takes a while to lay his finger on the sensor, so none is
// taken while there is room).
constexpr uint32_t kMaxUnprovedPerCaller = 16;
// Proved passports open of one account, from whatever callers: what one
// caller may hold, so that an account proved from many addresses leaves
// the others their places.
constexpr uint32_t kMaxSessionsPerAccount = kMaxSessionsPerCaller;
// Bytes a load at level 0 hands out before a proof at most: the public
// part of a passport (its names, state and public key).
constexpr uint32_t kMaxUnprovedLoadBytes = 64u << 10;

// Registers the configuration nodes that finger checks need in this
// process's data root (the template sets' node); throws, naming the node,
// when one is still missing.
void RegisterFingerNodes();

// Refuses user names that are empty, longer than a directory allows or hold
// control characters; answers the name.
std::string CheckUserName(const BaseString& name);

}  // namespace tokensrv
