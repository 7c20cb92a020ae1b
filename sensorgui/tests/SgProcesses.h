#pragma once
// The plug-ins each process of the two-process tests registers: the
// service holds the device, the user's process shows the real dialogs.
#include "ClassManager.h"
#include "fmpaths.h"

inline void SgProcessRegister(bool service) {
  for (const char* lib : {"remote.so", "resmanager.so", "dlgkit.so", "sensordev.so", "sensordev_testlib.so",
                          "sensorgui_matchlib.so"})
    GetClassMgr()->Register(BaseString(fmpaths::Find(lib).c_str()));
  const char* const serviceLibs[] = {"config.so", "matchalg.so", "sensor.so"};
  const char* const userLibs[] = {"sensorgui.so"};
  if (service) {
    for (const char* lib : serviceLibs) GetClassMgr()->Register(BaseString(fmpaths::Find(lib).c_str()));
  } else {
    for (const char* lib : userLibs) GetClassMgr()->Register(BaseString(fmpaths::Find(lib).c_str()));
  }
}
