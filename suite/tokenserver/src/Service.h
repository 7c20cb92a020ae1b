#pragma once
// The token server's rules: who may open, load, store and verify what, and
// the administration of users and passports, over the passport database.
// One per process; the served objects (Objects.cpp) call it from the remote
// manager's threads.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ConnectionCaps.h"
#include "PassportDb.h"
#include "Properties.h"
#include "Settings.h"
#include "hostclient/TokenFaces.h"
#include "plat/ntlm.h"

namespace tokensrv {

// The state of one opened passport (one Data object): whose it is and what
// its caller proved.
struct Session {
  std::mutex lock;
  std::string user;
  bool verified = false;
  bool byAdministrator = false;            // the proof named an administrator
  bool firstPassportOnly = false;          // proved by the finger of a passport not stored yet
  std::unique_ptr<plat::NtlmServer> ntlm;  // an exchange waiting for "Response"
  bool ntlmAsAdministrator = false;        // its "Init" came with "SO" = 1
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
  // open; a caller (by address) or the server with too many open is
  // refused, so that no caller takes the memory of all.
  std::shared_ptr<void> TakeSessionSlot(const std::string& callerHost);
  MemoryProperties Load(Session& session, uint32_t level);
  uint32_t Store(Session& session, const Properties& bag, uint32_t level);
  bool Verify(Session& session, const Properties& request, Properties& reply);
  Binary Raw(Session& session);

  // Refuses a change of users or passports from a caller that is not on an
  // administration host ("" = this process); a change users may make of
  // their own passports passes while users may create them.
  void CheckAdministrationChange(const std::string& callerHost, bool usersMayDoIt);

  std::vector<ModuleStatus> Modules();
  MemoryProperties AdministrationSettings();

 private:
  bool AcceptAccount(Session& session, const std::string& user, bool asAdministrator);
  bool VerifyNtlm(Session& session, const Properties& request, Properties& reply);
  bool VerifyPassword(Session& session, const Properties& request);
  bool VerifyFinger(Session& session, const Properties& request);
  std::string AccountReport(bool& works);

  const std::string mConfigPath;
  std::shared_ptr<ConnectionCaps> mSessionCaps = std::make_shared<ConnectionCaps>();
  std::mutex mLock;
  // Read before the database opens: a configuration that fails leaves no
  // files behind.
  Settings mSettings;
  PassportDb mDb;
  bool mAccountChecked = false;  // mAccountWorks and mAccountReport are known
  bool mAccountWorks = false;
  std::string mAccountReport;
};

// Open passports at most: of one caller, and of all callers together.
constexpr uint32_t kMaxSessionsPerCaller = 256;
constexpr uint32_t kMaxSessions = 4096;

// Refuses user names that are empty, longer than a directory allows or hold
// control characters; answers the name.
std::string CheckUserName(const BaseString& name);

}  // namespace tokensrv
