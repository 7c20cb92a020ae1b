#pragma once
// Faces of the two outside components the logon library calls: the single
// logon store, called in the service under the user's identity, and the
// password generator, made in the calling process.
#include <cstdint>
#include "BaseFace.h"
#include "BaseString.h"
#include "FacePtr.h"

struct Unilogon : BaseFace {
  FACE_ID(BaseFace, "IID_Unilogon");
  // 1: keeps the passport under name for the calling identity.
  virtual void Store(const BaseString& name, const FacePtr<BaseFace>& passport, bool flag) = 0;
  virtual void Operation2() = 0;  // 2, not used by the logon library
  virtual void Operation3() = 0;  // 3, not used by the logon library
  // 4: forgets what the calling identity kept under name.
  virtual void Forget(const BaseString& name) = 0;
};

struct PasswordGenerator : BaseFace {
  FACE_ID(BaseFace, "IID_PasswordGenerator");
  virtual void Operation1() = 0;  // 1, not used by the logon library
  // 2: a new random password of printable characters.
  virtual BaseString Generate() = 0;
};
