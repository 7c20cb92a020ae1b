#pragma once
// What the callers of the enrolment wizard ("CID_EnrollPassportProcess") set
// before Run and read after it, beyond the property bag: whether it edits
// the current user's passport, and the passport it opened or created.
#include "BaseFace.h"
#include "FacePtr.h"
#include "passvault/Passport.h"

struct EnrollProcessAccess : BaseFace {
  FACE_ID(BaseFace, "IID_EnrollPassportProcess");
  virtual void SetEditExisting(bool edit) = 0;  // slot 3; before Run
  virtual FacePtr<Passport> GetPassport() = 0;  // 4; empty until the identity page was left forward
};
