#pragma once
// The control centre's tab controllers and the wizards only they start:
// the passport tab, the configuration tab, the delete passport wizard and
// the default passport type wizard.
#include "PluginExports.h"

namespace passwiz {

ClassTableEntry PassportTabClassEntry();
ClassTableEntry ConfigTabClassEntry();
ClassTableEntry DeleteWizardClassEntry();
ClassTableEntry DefaultTypeWizardClassEntry();

}  // namespace passwiz
