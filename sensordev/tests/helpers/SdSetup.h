#pragma once
// The plug-ins a process of the two-process tests registers.
#include <initializer_list>

#include "ClassManager.h"
#include "ScriptedDialogs.h"
#include "fmpaths.h"

inline void SdRegister(bool service) {
  for (const char* lib : {"remote.so", "sensordev.so", "sensordev_testlib.so"})
    GetClassMgr()->Register(BaseString(fmpaths::Find(lib).c_str()));
  if (service) {
    for (const char* lib : {"config.so", "matchalg.so", "sensor.so"})
      GetClassMgr()->Register(BaseString(fmpaths::Find(lib).c_str()));
  }
  scripted::RegisterDialogs();
}
