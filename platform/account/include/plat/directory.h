#pragma once
// The facts a Windows domain member asked its domain for, read from the
// machine registry so that every shape of domain can be set up without one:
//
//   HKLM "SOFTWARE\Fenmark\Directory"
//     "ComputerName"     REG_SZ    NetBIOS name (default: the host name up to
//                                  its first '.', upper-case, at most 15)
//     "Domain"           REG_SZ    primary domain; absent or empty: workgroup
//     "Workgroup"        REG_SZ    the workgroup's name (default "WORKGROUP")
//     "DomainController" REG_DWORD 1: this computer controls "Domain"
//     "Administrator"    REG_SZ    built-in administrator (default: user id 0)
//   ...\Domains\<NAME>   one key per domain the network knows
//     "Controllers"      REG_MULTI_SZ  its controllers, in the order found
//     "Trusts"           REG_MULTI_SZ  the domains its policy trusts, in order
//     "Users"            REG_MULTI_SZ  its accounts
//
// A domain without controllers cannot be contacted. Calls answer Windows
// error numbers (0 success) and never throw; lists keep the configured order,
// neither sorted nor de-duplicated.
#include <cstdint>
#include <string>
#include <vector>

#include "plat/api.h"
#include "plat/error.h"

namespace plat {

// Directory key below HKLM.
constexpr const char* kDirectoryKey = "SOFTWARE\\Fenmark\\Directory";

PLAT_API std::string ComputerName();

struct Membership {
  bool inDomain = false;  // false: a workgroup computer
  std::string name;       // the domain's or the workgroup's name
};
PLAT_API Membership GetMembership();

// Whether this computer is a controller of its domain (always answers today;
// the code is kept for callers that report failures).
PLAT_API uint32_t IsDomainController(bool* isController);

// The domains a trust enumeration of this computer names (NetBIOS names):
// the primary domain, then the domains it trusts. A member asks a controller
// of its domain (none: NERR_DCNotFound); a workgroup computer gets an empty
// list.
PLAT_API uint32_t EnumerateDomainTrusts(std::vector<std::string>* out);
// The domains the policy of a controller of `domain` trusts (the local policy
// when this computer controls it). NERR_DCNotFound when no controller answers.
PLAT_API uint32_t PolicyTrustedDomains(const std::string& domain, std::vector<std::string>* out);
// The controllers of a domain, all of them in order. Unknown domain:
// ERROR_NO_SUCH_DOMAIN; none: NERR_DCNotFound.
PLAT_API uint32_t DomainControllers(const std::string& domain, std::vector<std::string>* out);
// Whether the account exists: local accounts (empty domain or the computer
// name) through the system's user database, others in their domain. False
// also when the domain cannot be contacted.
PLAT_API bool UserExists(const std::string& domain, const std::string& user);
PLAT_API std::string BuiltinAdministratorName();

}  // namespace plat
