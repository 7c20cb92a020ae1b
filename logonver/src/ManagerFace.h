#pragma once
// The passport manager as this library calls it: the slots it uses, in the
// manager's operation order (operation n is slot n + 2).
#include <cstdint>
#include <vector>
#include "BaseFace.h"
#include "BaseString.h"
#include "FacePtr.h"
#include "Properties.h"
#include "passvault/Passport.h"
#include "passvault/PassportSet.h"

namespace logonver {

struct PassportDescription {
  BaseString ident;
  BaseString text1;
  BaseString text2;
  BaseString key;
};

struct PassportManagerFace : BaseFace {
  FACE_ID(BaseFace, "IID_PassportManager");
  virtual FacePtr<Passport> OpenPassport(const MemoryProperties* params, BaseString& ident,
                                         bool flag) = 0;                        // 1
  virtual FacePtr<Passport> CreatePassport(const BaseString& ident) = 0;        // 2
  virtual void Operation3() = 0;                                                // 3, not used here
  virtual std::vector<BaseString> EnumPassports() = 0;                          // 4
  virtual std::vector<PassportDescription> EnumPassportTypes() = 0;             // 5
  virtual PassportDescription GetDefaultPassport() = 0;                         // 6
  virtual void SetDefaultPassport(PassportDescription description) = 0;         // 7
  virtual FacePtr<PassportNotification> CreateNotification() = 0;               // 8
  virtual void Operation9() = 0;                                                // 9, not used here
  virtual void Operation10() = 0;                                               // 10, not used here
  virtual MemoryProperties GetPassportTypeInfo(const BaseString& setName) = 0;  // 11
};

}  // namespace logonver
