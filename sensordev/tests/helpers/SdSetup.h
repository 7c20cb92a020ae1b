#pragma once
// The plug-ins a process of the two-process tests registers. The user
// process answers message boxes with dlgkit's real common dialogs; the
// sensor dialogs are scripted in both, and so is the caption dialog unless
// the service asks for dlgkit's.
#include <initializer_list>

#include "ClassManager.h"
#include "ScriptedDialogs.h"
#include "fmpaths.h"

inline void SdRegister(bool service, bool scriptedCaption = true) {
  for (const char* lib : {"remote.so", "resmanager.so", "dlgkit.so", "sensordev.so", "sensordev_testlib.so"})
    GetClassMgr()->Register(BaseString(fmpaths::Find(lib).c_str()));
  if (service) {
    for (const char* lib : {"config.so", "matchalg.so", "sensor.so"})
      GetClassMgr()->Register(BaseString(fmpaths::Find(lib).c_str()));
  }
  scripted::RegisterDialogs(service, scriptedCaption);
}
