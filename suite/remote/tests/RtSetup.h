#pragma once
// Registers the remote manager and the test plug-in with the class manager
// of this process.
#include <string>
#include "ClassManager.h"
#include "fmpaths.h"

inline void RtRegister() {
  static const bool done = [] {
    GetClassMgr()->Register(BaseString(fmpaths::Find("remote.so").c_str()));
    GetClassMgr()->Register(BaseString(fmpaths::Find("remotetestlib.so").c_str()));
    return true;
  }();
  (void)done;
}
