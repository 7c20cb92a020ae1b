// Domain enumeration over the accounts layer's directory.
#include "EnumDomains.h"

#include <string>
#include <vector>

#include "Names.h"
#include "Trace.h"
#include "plat/directory.h"
#include "plat/error.h"
#include "plat/process.h"

TRACE_MODULE("EnumDom");

using passportsettings::FromUtf8;

namespace {

// The directory-service trust enumeration arrived with Windows 2000.
bool HasDsTrustEnumeration() {
  // Both parts count: NT 5.0 and later qualify, while NT 4 falls back to BuildTrustList.
  const plat::OsVersion v = plat::GetOsVersion();
  return v.platformId == plat::VER_PLATFORM_WIN32_NT && v.major >= 5;
}

// Keeps the order and any repeats. Only the directory-service route asks for a trace line per
// name.
void Append(TrustedDomainList& list, const std::vector<std::string>& names, bool trace) {
  for (const std::string& name : names) {
    const BaseString ansi = FromUtf8(name);
    if (trace) TRACE(3, "Adding: %s", ansi.c_str());
    list.push_back(ansi);
  }
}

}  // namespace

bool IsWorkgroupComputer() { return !plat::GetMembership().inDomain; }

BaseString GetPrimaryDomainName() {
  const plat::Membership m = plat::GetMembership();
  return m.inDomain ? FromUtf8(m.name) : BaseString();
}

bool IsDomainController(bool& isController) {
  // A local flag receives the answer, so the caller's variable is written on success alone.
  bool dc = false;
  const uint32_t code = plat::IsDomainController(&dc);
  if (code != 0) {
    TRACE(1, "IsDomainC NetServerGetInfo %d", int(code));
    plat::SetLastError(code);
    return false;
  }
  isController = dc;
  return true;
}

TrustedDomainList EnumerateDomains() {
  TRACE_SCOPE(2, "Enumerate doains");
  TrustedDomainList list;
  if (IsWorkgroupComputer()) return list;
  bool dc = false;
  // A failed question counts as "not a controller", so the computer's name is still offered.
  if (!IsDomainController(dc) || !dc) {
    TRACE(3, "Not domain controller. Entering local comp");
    const std::string name = plat::ComputerName();
    if (!name.empty()) list.push_back(FromUtf8(name));
  }
  if (HasDsTrustEnumeration()) {
    TRACE(3, "Using Windows 2000 DwEnumerateDomains");
    std::vector<std::string> trusts;
    // A failure appends nothing.
    if (plat::EnumerateDomainTrusts(&trusts) == 0) Append(list, trusts, true);
  } else {
    TRACE(3, "Using Windows NT style enumeration");
    // The result is ignored on purpose of the list: whatever was appended before a failure stays.
    // An NT 4 member that finds no controller still gets its own name and its primary domain.
    BuildTrustList(list);
  }
  return list;
}

// Takes one of three routes: a controller reads its own policy and does not add its own domain's
// name, a workgroup computer adds nothing and succeeds, and a member adds its primary domain
// followed by that domain's trusts.
bool BuildTrustList(TrustedDomainList& list) {
  TRACE_SCOPE(2, "BuildTrustList()");
  const plat::Membership m = plat::GetMembership();
  bool dc = false;
  std::vector<std::string> trusts;
  if (IsDomainController(dc) && dc) {
    // The controller's own policy.
    const uint32_t code = plat::PolicyTrustedDomains(m.name, &trusts);
    if (code != 0) {
      plat::SetLastError(code);
      return false;
    }
    Append(list, trusts, false);
    return true;
  }
  if (!m.inDomain) return true;  // a workgroup: nothing to add
  // Added before any controller is looked for, so it remains in the list when the lookup below
  // fails.
  list.push_back(FromUtf8(m.name));
  // The trusts a controller of the primary domain knows.
  std::vector<std::string> controllers;
  // The names found are not used further. The call decides whether the policy is asked at all:
  // without a controller its error becomes the result.
  uint32_t code = plat::DomainControllers(m.name, &controllers);
  if (code == 0) code = plat::PolicyTrustedDomains(m.name, &trusts);
  if (code != 0) {
    plat::SetLastError(code);
    return false;
  }
  Append(list, trusts, false);
  return true;
}
