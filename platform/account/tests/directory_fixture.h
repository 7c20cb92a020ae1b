#pragma once
// Writes the directory configuration a test wants into the machine registry
// of the test's own data root (layout in plat/directory.h).
#include <cstdint>
#include <string>
#include <vector>

#include "plat/directory.h"
#include "plat/registry.h"
#include "plat/regkey.h"
#include "plat/testhooks.h"

namespace dirtest {

struct DomainSetup {
  std::string name;
  std::vector<std::string> controllers;
  std::vector<std::string> trusts;
  std::vector<std::string> users;
};

struct Setup {
  std::string computer = "WS1";
  std::string domain;  // empty: a workgroup
  bool controller = false;
  std::vector<DomainSetup> domains;
};

// Replaces whatever was configured; false when the store refused.
inline bool Apply(const Setup& s) {
  plat::SetAdministratorForTest(1);
  const long gone = plat::RegKey::DeleteTree(plat::HKEY_LOCAL_MACHINE, plat::kDirectoryKey);
  if (gone != 0 && gone != 2) return false;
  plat::RegKey key;
  if (key.Create(plat::HKEY_LOCAL_MACHINE, plat::kDirectoryKey, plat::KEY_ALL_ACCESS) != 0) return false;
  bool ok = key.WriteString("ComputerName", s.computer) == 0 &&
            key.WriteDword("DomainController", s.controller) == 0;
  if (!s.domain.empty()) ok = ok && key.WriteString("Domain", s.domain) == 0;
  for (const DomainSetup& d : s.domains) {
    plat::RegKey sub;
    ok = ok && sub.Create(key.Get(), ("Domains\\" + d.name).c_str(), plat::KEY_ALL_ACCESS) == 0;
    if (!d.controllers.empty()) ok = ok && sub.WriteMultiString("Controllers", d.controllers) == 0;
    if (!d.trusts.empty()) ok = ok && sub.WriteMultiString("Trusts", d.trusts) == 0;
    if (!d.users.empty()) ok = ok && sub.WriteMultiString("Users", d.users) == 0;
  }
  return ok;
}

inline void Clear() { (void)plat::RegKey::DeleteTree(plat::HKEY_LOCAL_MACHINE, plat::kDirectoryKey); }

}  // namespace dirtest
