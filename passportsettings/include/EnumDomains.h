#pragma once
// Which domains an account may belong to, and whether this computer is in a
// workgroup, controls its domain, and which domain that is. Answers come
// from the accounts layer's directory; failures never throw, they shorten
// the list and leave their Windows error in the last error.
#include <vector>

#include "BaseString.h"

// In the order the sources deliver them: not sorted, not de-duplicated.
using TrustedDomainList = std::vector<BaseString>;

bool IsWorkgroupComputer();
// The primary domain's name; empty for a workgroup computer.
BaseString GetPrimaryDomainName();
// False (last error set, isController unchanged) when the question failed.
bool IsDomainController(bool& isController);
// The list shown in domain drop-downs: empty for a workgroup computer; else
// the computer name first (not on a controller), then the trusted domains.
TrustedDomainList EnumerateDomains();
// Appends the domains trusted through the local security policy (the older
// enumeration); false with the Windows error in the last error.
bool BuildTrustList(TrustedDomainList& list);
