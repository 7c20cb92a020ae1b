#pragma once
// The logon class "CID_PrintLogon": hands a user name and password to the
// interactive-logon library, answers whether an account has an empty
// password and closes the process's handle of the global logon mutex.
// Its remote numbers start at 0 (userswitch's own proxy and stub).
#include <cstdint>
#include "BaseFace.h"
#include "BaseString.h"
#include "FacePtr.h"

struct PrintLogon : BaseFace {
  FACE_ID(BaseFace, "IID_PrintLogon");
  virtual bool IsEmptyPassword(const BaseString& user) = 0;                        // wire 0
  virtual void LogonUser(const BaseString& user, const BaseString& password) = 0;  // wire 1
  // passport travels as an "IID_Passport" face; nothing is read from it.
  virtual void StoreUnilogon(const FacePtr<BaseFace>& passport, const BaseString& first,
                             const BaseString& second) = 0;  // wire 2
  // The proxy answers 0: no value comes back across processes.
  virtual int32_t CloseLogonMutex() = 0;  // wire 3
};

namespace userswitch {
// Wire numbers of IID_PrintLogon.
enum PrintLogonMethod : uint32_t {
  kIsEmptyPassword = 0,
  kLogonUser = 1,
  kStoreUnilogon = 2,
  kCloseLogonMutex = 3,
};
}  // namespace userswitch
