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
#include "FacePtr.h"
#include "Properties.h"
#include "passvault/Passport.h"

struct PassportSetFace : BaseFace {
  FACE_ID(BaseFace, "IID_BaseFace");
  virtual FacePtr<Passport> IdentifyPassport(uint32_t reserved, BaseString& ident) = 0;  // 3
  virtual FacePtr<Passport> NewPassport(uint32_t reserved, BaseString& ident) = 0;       // 4
  virtual std::vector<BaseString> EnumPassports(uint32_t reserved) = 0;                  // 5
  virtual std::vector<BaseString> EnumOpennedPassports() = 0;                            // 6
  virtual FacePtr<BaseFace> CreateNotification(const BaseString& ident) = 0;             // 7
  virtual MemoryProperties GetInfo(const BaseString& ident) = 0;                         // 8
  virtual std::vector<BaseString> EnumReserved() = 0;                                    // 9
};
