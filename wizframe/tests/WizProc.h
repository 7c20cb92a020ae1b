#pragma once
// Registration of the plug-ins for the tests across processes.
#include "ClassManager.h"
#include "fmpaths.h"

inline void WizProcRegister() {
  static const bool done = [] {
    for (const char* lib : {"remote.so", "resmanager.so", "dlgkit.so", "wizframe.so", "wiztestlib.so"})
      GetClassMgr()->Register(BaseString(fmpaths::Find(lib).c_str()));
    return true;
  }();
  (void)done;
}
