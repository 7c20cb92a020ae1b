#pragma once
// The logon dialog and the exports around the open user: opening the
// user's passport, reading and keeping its Windows credentials, the first
// enrolment at the logon screen.
#include <cstdint>
#include "BaseString.h"
#include "EnrollAccess.h"
#include "Enrollment.h"
#include "FacePtr.h"
#include "Properties.h"
#include "passvault/Passport.h"

namespace logonver {

// The credentials of the user data after the logon dialog read them.
struct UserRecord {
  uint32_t valid = 0;
  BaseString user;
  BaseString domain;
  BaseString password;
  BaseString oldPassword;
};

// The domain as handed out: empty for the computer's own on Windows 9x,
// the computer's name for an empty one elsewhere.
BaseString NormaliseDomain(const BaseString& domain);

}  // namespace logonver
