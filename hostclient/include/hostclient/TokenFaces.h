#pragma once
// The interfaces of the token server and of the token-server client: the
// administration classes, the server passport factory and data, the locator
// with its refresh face, and the NTLM logon client and server. All but
// NTLogonServer are remotable; hostclient.so serves their proxies and stubs
// ("CID_Proxy_" / "CID_Stub_" + interface name), so a process that registers
// hostclient.so with its class manager can both call and serve them. The
// comments give each operation's method number; the slot order is the
// declaration order.
#include <cstdint>
#include <vector>
#include "BaseFace.h"
#include "BaseString.h"
#include "Binary.h"
#include "FacePtr.h"
#include "Properties.h"

// One module of a token server, as its administration factory lists it.
struct ModuleStatus {
  BaseString identifier;                // names the module to OpenAdministration
  BaseString secondText;                // carried, not interpreted here
  BaseString displayName;               // shown to the administrator
  std::vector<BaseString> servedNames;  // name prefixes, compared without case
  BaseString report;                    // the module's status text
  MemoryProperties status;              // "Oper" = 1: the module works
};

namespace PassportServer {  // NOLINT(readability-identifier-naming): the name the system gives it

struct Enumerator : BaseFace {
  FACE_ID(BaseFace, "IID_PassportServer::Enumerator");
  virtual void Reset() = 0;                                        // 1
  virtual std::vector<MemoryProperties> Next(uint32_t count) = 0;  // 2
};

// Thirteen operations whose meaning is the token server's; the names say
// what this suite uses them for.
struct Administration : BaseFace {
  FACE_ID(BaseFace, "IID_PassportServer::Administration");
  // 1: called once right after OpenAdministration.
  virtual void Begin() = 0;
  // 2: logs on as an account, proved by {"Name", "Domain", "Password"} or an
  // NTLM exchange ("Init", then "Response" to the reply's "Challenge");
  // true once proved. The reply bag is the out-argument. The other calls
  // but HasPassport and GetSettings need that proof: an administrator's, or
  // for one's own user and passport one's own.
  virtual bool Logon(const Properties& request, Properties& reply) = 0;
  virtual FacePtr<Enumerator> GetEnumerator() = 0;                   // 3
  virtual MemoryProperties GetUserInfo(const BaseString& user) = 0;  // 4
  virtual void DeletePassport(const BaseString& user) = 0;           // 5
  virtual void SetUserFlag(const BaseString& user, bool flag) = 0;   // 6
  virtual bool GetUserFlag(const BaseString& user) = 0;              // 7
  virtual bool HasPassport(const BaseString& user) = 0;              // 8
  // 9: called with (user, empty data, user).
  virtual void CreateUser(const BaseString& user, const Binary& data, const BaseString& fullName) = 0;
  virtual void SetUserSettings(const BaseString& user, const Properties& settings) = 0;  // 10
  virtual MemoryProperties GetUserSettings(const BaseString& user) = 0;                  // 11
  virtual std::vector<BaseString> ListNames(const BaseString& filter) = 0;               // 12
  // 13: the administration's settings; "LogonType" is a ","-separated list.
  virtual MemoryProperties GetSettings() = 0;
};

struct AdministrationFactory : BaseFace {
  FACE_ID(BaseFace, "IID_PassportServer::AdministrationFactory");
  virtual std::vector<ModuleStatus> GetModulesStatus() = 0;                              // 1
  virtual FacePtr<Administration> OpenAdministration(const BaseString& identifier) = 0;  // 2
  virtual MemoryProperties GetProperties() = 0;                                          // 3
};

// The client side of an NTLM conversation, in the user's process.
struct NTLogonClient : BaseFace {
  FACE_ID(BaseFace, "IID_PassportServer::NTLogonClient");
  virtual Binary Start() = 0;                          // 1: the negotiate token
  virtual Binary Finish(const Binary& challenge) = 0;  // 2: the authenticate token
};

// The accepting side (local only): Finish names the account, its domain in
// the out-argument.
struct NTLogonServer : BaseFace {
  FACE_ID(BaseFace, "IID_PassportServer::NTLogonServer");
  virtual Binary Start(const Binary& negotiate) = 0;
  virtual BaseString Finish(const Binary& authenticate, BaseString& domain) = 0;
};

}  // namespace PassportServer

namespace ServerBioPassport {  // NOLINT(readability-identifier-naming): the name the system gives it

struct Data : BaseFace {
  FACE_ID(BaseFace, "IID_ServerBioPassport::Data");
  virtual MemoryProperties Load(uint32_t level) = 0;                   // 1
  virtual uint32_t Store(const Properties& data, uint32_t level) = 0;  // 2: the new version
  // 3: true when the user is accepted; the reply bag is the out-argument.
  virtual bool Verify(const Properties& request, Properties& reply) = 0;
  virtual Binary GetRaw() = 0;  // 4
};

struct Factory : BaseFace {
  FACE_ID(BaseFace, "IID_ServerBioPassport::Factory");
  // 1: {"ID": user name} -> the user's data, or null.
  virtual FacePtr<Data> Open(const Properties& id) = 0;
  // 2: the reply bytes are the out-argument.
  virtual bool Exchange(const Binary& request, Binary& reply) = 0;
};

}  // namespace ServerBioPassport

// The method numbers differ from the slot order: GetLastBinding travels as
// 3 and GetDefault as 2.
struct TokenServerLocator : BaseFace {
  FACE_ID(BaseFace, "IID_TokenServerLocator");
  // 1: creates classId on a server of database (empty: the default one).
  virtual FacePtr<BaseFace> GetServerObject(const BaseString& classId, const BaseString& database) = 0;
  virtual BaseString GetLastBinding(const BaseString& database) = 0;  // 3
  virtual BaseString GetDefault() = 0;                                // 2
  virtual std::vector<BaseString> GetDatabases() = 0;                 // 4
};

struct ConfigurationRefresh : BaseFace {
  FACE_ID(BaseFace, "IID_ConfigurationRefresh");
  // 1: only "TokenServerConfig" has an effect (the locator reloads).
  virtual void Changed(const BaseString& key) = 0;
};

// Class ids this library serves, and the token server's.
namespace hostclient {
constexpr const char* kLocatorClass = "PassportServer::CID_TokenServerLocator";
constexpr const char* kNtLogonClientClass = "PassportServer::CID_NTLogonClient";
constexpr const char* kNtLogonServerClass = "PassportServer::CID_NTLogonServer";
constexpr const char* kAdministrationFactoryClass = "PassportServer::CID_AdministrationFactory";
constexpr const char* kBioTokenFactoryClass = "ServerBioPassport::BioTokenFactory";
constexpr const char* kConfigKey = "TokenServerConfig";
}  // namespace hostclient
