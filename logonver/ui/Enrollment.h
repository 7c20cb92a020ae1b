#pragma once
// The enrolment of a new passport at the logon screen, shared by the logon
// library and fast user switching.
#include <cstdint>
#include "FacePtr.h"
#include "passvault/Passport.h"

namespace logonver {

// Runs the enrolment wizard owned by owner and answers the passport it
// enrolled; records that the first enrolment has happened. A wizard that
// fails, is cancelled or ends without a passport throws.
FacePtr<Passport> EnrollNewUser(uint32_t owner);

}  // namespace logonver
