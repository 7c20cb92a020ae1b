// The service of the enrolment wizard's end-to-end test: the passport
// manager with its local passports, the simulated sensor as the configured
// device, and the real caption window (the wizard asks the service for it);
// serves "kvserver" until killed and says it is ready with a file below the
// data root.
#include <cstdio>
#include <fstream>

#include "ClassManager.h"
#include "ConfigManager.h"
#include "RemoteManager.h"
#include "fmpaths.h"
#include "plat/process.h"

int main() {
  try {
    for (const char* lib :
         {"remote.so", "resmanager.so", "dlgkit.so", "sensordev.so", "sensordev_testlib.so", "passport.so",
          "passvault.so", "config.so", "matchalg.so", "sensor.so", "cryptkit.so"})
      GetClassMgr()->Register(BaseString(fmpaths::Find(lib).c_str()));
    FacePtr<Config::Manager> config(BaseString("CID_Config::Manager"), BaseString(""));
    Config::NodeInfo device;
    device.name = BaseString("Quillex");
    device.description = BaseString("Simulated reader");
    device.data.SetString(BaseString("ClassId"), BaseString("CID_ZerEd::DeviceQxVerImpl"));
    config->SetNode(BaseString("/Device/Biometrics/Vorlane/Quillex"), device);
    Config::NodeInfo driver;
    driver.data.SetString(BaseString("ClassId"), BaseString("CID_ZerEd::TemplateSetVerImpl"));
    config->SetNode(BaseString("/Driver/Biometrics/Algorithm/Tesmarin"), driver);
    FacePtr<RemoteManager> manager(BaseString("CID_RemoteManager"), BaseString(""));
    manager->Listen(BaseString("kvserver"));
    std::ofstream(plat::DataRoot() + "/service.ready") << "ready\n";
    manager->Serve(true);
  } catch (const Error& e) {
    std::fprintf(stderr, "passwiz_service: %s\n", e.Format().c_str());
    std::ofstream(plat::DataRoot() + "/service.ready") << "failed\n";
    return 1;
  }
  return 0;
}
