#pragma once
// One object of a passport ("IID_PassportObject"): attributes named by their
// PKCS #11 numbers written "0x%08X". Slots follow the declaration order after
// the three face operations.
#include <cstdint>
#include <vector>
#include "BaseFace.h"
#include "BaseString.h"
#include "Binary.h"
#include "FacePtr.h"
#include "passvault/Passport.h"

struct PassportObject : BaseFace {
  FACE_ID(BaseFace, "IID_PassportObject");
  virtual uint32_t GetNumber(const BaseString& name) = 0;                                      // 3
  virtual BaseString GetString(const BaseString& name) = 0;                                    // 4
  virtual Binary GetBinary(const BaseString& name) = 0;                                        // 5
  virtual void SetNumber(const BaseString& name, uint32_t value, uint32_t flag) = 0;           // 6
  virtual void SetString(const BaseString& name, const BaseString& value, uint32_t flag) = 0;  // 7
  virtual void SetBinary(const BaseString& name, const Binary& value, uint32_t flag) = 0;      // 8
  virtual std::vector<BaseString> Enum() = 0;                                                  // 9
  virtual bool IsAttrConstant(const BaseString& name) = 0;                                     // 10
  virtual uint32_t GetAttrType(const BaseString& name) = 0;                                    // 11
  virtual void Delete() = 0;                                                                   // 12
};

// What a caller of the enrolment wizard reads after Run: the passport it
// opened or created.
struct EnrollProcessAccess : BaseFace {
  FACE_ID(BaseFace, "IID_EnrollPassportProcess");
  virtual void SetEditExisting(bool edit) = 0;  // 3; before Run
  virtual FacePtr<Passport> GetPassport() = 0;  // 4; empty until the identity page was left forward
};
