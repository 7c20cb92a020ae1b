#pragma once
// What the token server reads from its configuration file "tokensrv.cfg"
// (through "CID_FileValueBagFactory") and from the registry.
//
//     Ldap {                      the account the server works as
//     	User = "DOMAIN\user";
//     	Password = "secret";
//     }
//     Server {                    all optional
//     	Address = "0.0.0.0";
//     	Port = 3509;
//     	Domain = "DOMAIN";         for names given without a domain
//     	Administrators = "admin; DOMAIN\ops";  the administrators' group
//     	AdminHosts = "127.0.0.1;::1";  where administration may come from
//     }
//     Test {                      only for tests: injected failures
//     	OpenFails = "user";        Open of this user throws 0xE74C0003
//     	LoadFails = "user";        a load of this user throws 0xE74C0008
//     	ProofGrace = 2000;         ms a caller has to prove an account
//     }                           (instead of kLoginGraceMs)
#include <cstdint>
#include <string>
#include <vector>

namespace tokensrv {

constexpr uint32_t kDefaultPort = 3509;

struct Settings {
  std::string accountUser;
  std::string accountDomain;
  std::string accountPassword;
  std::string address = "0.0.0.0";
  uint32_t port = kDefaultPort;
  std::string domain;  // empty: the account's domain
  // The members of the administrators' group: accounts ("user" or
  // "DOMAIN\user") that prove themselves administrators by their password
  // or NTLM. Administrators may add others with the user flag.
  std::vector<std::string> administrators;
  // Where administration may come from: an administrator proved by account
  // is still refused from any other address. It never grants anything by
  // itself. Loopback unless the file names others.
  std::vector<std::string> adminHosts{"127.0.0.1", "::1"};
  std::string openFailsFor;
  std::string loadFailsFor;
  uint32_t proofGraceMs = 0;  // 0: the built-in time
  // HKLM "SOFTWARE\Orvane" "Conv" (default 1): users may create and delete
  // their own passports.
  bool usersMayCreate = true;

  Settings() = default;
  Settings(const Settings&) = default;
  Settings& operator=(const Settings&) = default;
  ~Settings();  // wipes the password
};

// Reads the file; a missing optional section or value keeps its default, a
// file that cannot be read or a value of the wrong type fails.
Settings ReadSettings(const std::string& path);

// "DOMAIN\user" split at its one backslash; a name with none or more than
// one is all user name.
void SplitAccount(const std::string& account, std::string& domain, std::string& user);

}  // namespace tokensrv
