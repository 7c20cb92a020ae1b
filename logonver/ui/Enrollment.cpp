#include "Enrollment.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "PersistentProperties.h"
#include "passwiz/EnrollFaces.h"
#include "wizframe/WizardFaces.h"

namespace logonver {

FacePtr<Passport> EnrollNewUser(uint32_t owner) {
  try {
    FacePtr<WizardProcess> process(BaseString("CID_EnrollPassportProcess"), BaseString(""));
    FacePtr<EnrollProcessAccess> access;
    access.QueryFace(process);
    MemoryProperties properties;
    properties.SetNumber(BaseString("Logon"), 1);
    process->SetProperties(properties);
    process->Run(owner);
    FacePtr<Passport> passport = access->GetPassport();
    PersistentProperties bag;
    bag.Open(BaseString("Kestrune\\Gatemark\\1.0"), false);
    if (bag.GetNumber(BaseString("FirstEnroll"), 1) == 1) bag.SetNumber(BaseString("FirstEnroll"), 0);
    // A wizard that ends without a passport leaves nothing to log on with.
    if (!passport) throw Error(ERROR_PASSPORT_NOT_PROVIDED, BaseString("No passport was enrolled."));
    return passport;
  } catch (const Error& caught) {
    Error e = caught;
    e.AddLayer(ERROR_SAME_CODE, BaseString("New user cannot be enrolled."), true);
    throw e;
  }
}

}  // namespace logonver
