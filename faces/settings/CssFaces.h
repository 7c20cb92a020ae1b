#pragma once
// The host security suite's settings interface, as the wizards and tab
// controllers call it in their own process. The class may be missing: its
// callers trace the failure and go on.
#include "BaseFace.h"

struct CSSInterface : BaseFace {
  FACE_ID(BaseFace, "IID_CSSInterface");
  // 1: the suite's own logon (Sealcore) is enabled on this computer.
  virtual bool IsSealcoreEnabled() = 0;
  // 2: fingerprint logon protection is active.
  virtual bool IsLogonProtectionActive() = 0;
};
