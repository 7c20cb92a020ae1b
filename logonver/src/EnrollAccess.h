#pragma once
// The enrolment wizard's face for its callers (the passport objects' faces
// come with it).
#include "passvault/ObjectFaces.h"
#include "passwiz/EnrollFaces.h"
