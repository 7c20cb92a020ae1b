#pragma once
// The security wizards: "CID_WizSecuritySwitchProcess" (the mode page, and
// the password page on the way into secure mode when the caller reports a
// Windows 9x computer) and "CID_WizSecurityAdminProcess" (the password page).
#include "PluginExports.h"

namespace security {

ClassTableEntry SwitchProcessClassEntry();
ClassTableEntry AdminProcessClassEntry();

}  // namespace security
