#pragma once
// The server passport set ("CID_ServerPassportSet") as the passport manager
// calls it in the service: it answers no interface id but "IID_BaseFace", so
// callers in the same process use this table. The first argument of
// IdentifyPassport, NewPassport and EnumPassports is the passport manager's
// and is not read; identification strings are rewritten in place.
#include <cstdint>
#include <vector>
#include "BaseFace.h"
#include "BaseString.h"
#include "Binary.h"
#include "FacePtr.h"
#include "Properties.h"
#include "passvault/Passport.h"

// What the passport manager waits on for a passport's device: a finger put
// on the sensor, or the code and message of the last Cancel.
struct PassportNotification : BaseFace {
  FACE_ID(BaseFace, "IID_Notification");
  // 3: stores code and, when message is not empty, the string archived in it;
  // ends a pending wait.
  virtual void Cancel(uint32_t code, const Binary& message) = 0;
  virtual uint32_t InternalWaitForEvent(uint32_t reserved) = 0;  // 4: always 1
  // 5: params as "FORCE=n"; 3 when a finger arrived, else the last Cancel's
  // code with params replaced by its message.
  virtual uint32_t WaitForEvent(BaseString& params) = 0;
};

// The same face under the passport manager's name for it.
struct PassportManagerNotification : PassportNotification {
  FACE_ID(PassportNotification, "IID_PassportManagerNotification");
};

struct PassportSetFace : BaseFace {
  FACE_ID(BaseFace, "IID_BaseFace");
  virtual FacePtr<Passport> IdentifyPassport(uint32_t reserved, BaseString& ident) = 0;   // 3
  virtual FacePtr<Passport> NewPassport(uint32_t reserved, BaseString& ident) = 0;        // 4
  virtual std::vector<BaseString> EnumPassports(uint32_t reserved) = 0;                   // 5
  virtual std::vector<BaseString> EnumOpennedPassports() = 0;                             // 6
  virtual FacePtr<PassportNotification> CreateNotification(const BaseString& ident) = 0;  // 7
  virtual MemoryProperties GetInfo(const BaseString& ident) = 0;                          // 8
  virtual std::vector<BaseString> EnumReserved() = 0;                                     // 9
};
