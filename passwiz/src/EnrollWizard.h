#pragma once
// The passport enrolment wizard ("CID_EnrollPassportProcess"): the identity
// page opens or creates the user's passport, the fill page enrols the
// fingers and writes the user data record and keys. Lives in the plug-in:
// its pages load their templates from the plug-in's resources.
#include "PluginExports.h"
#include "passwiz/EnrollFaces.h"

namespace passwiz {

ClassTableEntry EnrollWizardClassEntry();

}  // namespace passwiz
