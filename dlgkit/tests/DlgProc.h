#pragma once
// Registration of the plug-ins for the tests across processes.
#include <string>
#include "ClassManager.h"
#include "fmpaths.h"

inline void DlgProcRegister() {
  static const bool done = [] {
    for (const char* lib : {"remote.so", "resmanager.so", "dlgkit.so"})
      GetClassMgr()->Register(BaseString(fmpaths::Find(lib).c_str()));
    GetClassMgr()->Register(BaseString(fmpaths::Find("dlgservicelib.so").c_str()));
    return true;
  }();
  (void)done;
}
