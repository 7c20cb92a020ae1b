#pragma once
// The plug-ins of the two processes of the passport manager's tests. The
// service holds the manager, the passport store, the configuration and the
// device; the user process shows the device's (scripted) dialogs.
#include "ClassManager.h"
#include "ScriptedDialogs.h"
#include "fmpaths.h"

// scriptedDialogs false keeps the real caption window and common dialogs
// (the wizard's tests ask the service for its caption window). tokenServer
// adds the token server's client and transport and the fingerprint wizard
// that enrols server passports.
inline void PpRegister(bool service, bool scriptedDialogs = true, bool tokenServer = false) {
  for (const char* lib : {"remote.so", "resmanager.so", "dlgkit.so", "sensordev.so", "sensordev_testlib.so",
                          "passport.so", "passport_testlib.so", "passvault.so"})
    GetClassMgr()->Register(BaseString(fmpaths::Find(lib).c_str()));
  if (service) {
    for (const char* lib : {"config.so", "matchalg.so", "sensor.so", "cryptkit.so"})
      GetClassMgr()->Register(BaseString(fmpaths::Find(lib).c_str()));
    if (tokenServer)
      for (const char* lib : {"hostclient.so", "tlsproto.so", "wizframe.so", "fingerwiz.so"})
        GetClassMgr()->Register(BaseString(fmpaths::Find(lib).c_str()));
  }
  if (scriptedDialogs) scripted::RegisterDialogs(true, true);
}
