// Stands for the finger logon until it is built: a presented finger logs
// nobody on. Weak, so that the real definitions replace these.
#include "ErrorCodes.h"
#include "FingerLogon.h"
#include "Trace.h"
#include "passvault/Passport.h"

TRACE_MODULE("userswitch");

namespace userswitch {

__attribute__((weak)) bool PrintLogonUser(const LogonWindow& w) {
  TRACE(1, "No finger logon in this build");
  if (w.enableFingers) w.enableFingers();
  return false;
}

__attribute__((weak)) FacePtr<Passport> TokenEnroll(plat::HWND) {
  throw Error(ERROR_CANCELLED, BaseString("New user cannot be enrolled."));
}

__attribute__((weak)) void DropLogonFaces() {}

}  // namespace userswitch
