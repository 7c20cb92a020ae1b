#pragma once
// The enrolment of a new passport at the logon screen, shared by the logon
// library and fast user switching.
#include <cstdint>
#include "BaseString.h"
#include "FacePtr.h"
#include "passvault/Passport.h"

namespace logonver {

// Runs the enrolment wizard owned by owner and answers the passport it
// enrolled; records that the first enrolment has happened. A wizard that
// fails, is cancelled or ends without a passport throws. Once the named
// interrupt event (none when empty) is set, the wizard ends cancelled.
FacePtr<Passport> EnrollNewUser(uint32_t owner, const BaseString& interruptEvent = BaseString(""));

}  // namespace logonver
