/*
 * Moves a stored password value from one registry key to another. Move is a chain of registry
 * calls sharing one rc, where a failure skips the later steps, and HideEarlierAdminPassword turns
 * the error left over into a line for the operator.
 */
#include "EarlierPassword.h"

#include <string>
#include <vector>

#include "AdminPassword.h"
#include "Operator.h"
#include "Trace.h"
#include "plat/error.h"
#include "plat/regkey.h"

TRACE_MODULE("server");

namespace {

long Move() {
  plat::RegKey earlier;
  long rc = earlier.Open(plat::HKEY_LOCAL_MACHINE, adminpw::kEarlierKey, plat::KEY_ALL_ACCESS);
  uint32_t type = 0;
  adminpw::Secret value;
  if (rc == 0) rc = earlier.ReadValue(adminpw::kValue, &type, &value.Bytes());
  // A missing key and a missing value both mean there is nothing to move. Tested before the
  // protected key is created, so that it is not made needlessly.
  if (rc == plat::ERROR_FILE_NOT_FOUND) return 0;
  plat::RegKey kept;
  if (rc == 0)
    rc = kept.CreateProtected(plat::HKEY_LOCAL_MACHINE, adminpw::kProtectedKey, plat::KEY_ALL_ACCESS);
  if (rc != 0) return rc;
  // Written before the earlier one goes: a stop between leaves both, and the
  // next start finishes the move.
  uint32_t keptType = 0;
  // If the protected key already has a value, rc is 0 and the write is skipped. Any error other
  // than "not found" also skips the deletion, so the earlier value stays.
  rc = kept.QueryInfo(adminpw::kValue, &keptType);
  if (rc == plat::ERROR_FILE_NOT_FOUND)
    rc = kept.WriteValue(adminpw::kValue, type, value.Bytes().data(),
                         static_cast<uint32_t>(value.Bytes().size()));
  if (rc == 0) rc = earlier.DeleteValue(adminpw::kValue);
  if (rc == 0) TRACE(2, "The administrator password of the earlier form was moved into the protected key");
  return rc;
}

}  // namespace

void HideEarlierAdminPassword() {
  const long rc = Move();
  if (rc == 0) return;
  const char* text = plat::SystemErrorMessage(static_cast<uint32_t>(rc));
  TellOperator(std::string("cannot look for an administrator password of the earlier form in HKLM\\") +
               adminpw::kEarlierKey + " or move it into its protected key (" + std::to_string(rc) + ")" +
               (text ? std::string(": ") + text : std::string()));
}
