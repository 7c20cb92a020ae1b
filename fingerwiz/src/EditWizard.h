#pragma once
// The template-set edit wizard ("CID_ZerEd::TemplateSetEditProcImpl") with
// its hands page. Lives in the plug-in only: the page loads its template,
// texts and pictures from the plug-in's own resources.
#include "PluginExports.h"

namespace fingerwiz {

ClassTableEntry EditWizardClassEntry();
// The power-on wizard "CID_Bio::TbxUpdateWizardImpl".
ClassTableEntry TbxWizardClassEntry();

}  // namespace fingerwiz
