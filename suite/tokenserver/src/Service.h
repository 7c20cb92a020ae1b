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
  MemoryProperties Load(Session& session, uint32_t level);
  uint32_t Store(Session& session, const Properties& bag, uint32_t level);
  bool Verify(Session& session, const Properties& request, Properties& reply);
  Binary Raw(Session& session);

  std::vector<ModuleStatus> Modules();
  MemoryProperties AdministrationSettings();

 private:
  bool AcceptAccount(Session& session, const std::string& user, bool asAdministrator);
  bool VerifyNtlm(Session& session, const Properties& request, Properties& reply);
  bool VerifyPassword(Session& session, const Properties& request);
  bool VerifyFinger(Session& session, const Properties& request);
  std::string AccountReport(bool& works);

  const std::string mConfigPath;
  PassportDb mDb;
  std::mutex mLock;
  Settings mSettings;
  bool mAccountChecked = false;  // mAccountWorks and mAccountReport are known
  bool mAccountWorks = false;
  std::string mAccountReport;
};

// Refuses user names that are empty, longer than a directory allows or hold
// control characters; answers the name.
std::string CheckUserName(const BaseString& name);

}  // namespace tokensrv
