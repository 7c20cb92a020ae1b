#pragma once
// The enrolment wizard's face for its callers (the passport objects' faces
// come with it).
#include "BaseFace.h"
#include "FacePtr.h"
#include "passvault/ObjectFaces.h"
#include "passvault/Passport.h"

// What a caller of the enrolment wizard reads after Run: the passport it
// opened or created.
struct EnrollProcessAccess : BaseFace {
  FACE_ID(BaseFace, "IID_EnrollPassportProcess");
  virtual void SetEditExisting(bool edit) = 0;  // 3; before Run
  virtual FacePtr<Passport> GetPassport() = 0;  // 4; empty until the identity page was left forward
};
