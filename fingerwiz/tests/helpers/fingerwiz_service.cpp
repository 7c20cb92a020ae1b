// The service of the two-process wizard test: holds the template set and
// the device and serves "kvserver" until killed; says it is ready with a
// file below the data root.
#include <cstdio>
#include <fstream>
#include <string>

#include "ConfigManager.h"
#include "FwProcesses.h"
#include "plat/process.h"

int main() {
  try {
    FwProcessRegister(true);
    // The simulated sensor is the configured device the servant opens.
    Config::NodeInfo node;
    node.name = BaseString("Quillex");
    node.data.SetString(BaseString("ClassId"), BaseString("CID_ZerEd::DeviceQxVerImpl"));
    FacePtr<Config::Manager>(BaseString("CID_Config::Manager"), BaseString(""))
        ->SetNode(BaseString("/Device/Biometrics/Vorlane/Quillex"), node);
    FacePtr<RemoteManager> manager(BaseString("CID_RemoteManager"), BaseString(""));
    manager->Listen(BaseString("kvserver"));
    std::ofstream(plat::DataRoot() + "/service.ready") << "ready\n";
    manager->Serve(true);
  } catch (const Error& e) {
    std::fprintf(stderr, "fingerwiz_service: %s\n", e.Format().c_str());
    std::ofstream(plat::DataRoot() + "/service.ready") << "failed\n";
    return 1;
  }
  return 0;
}
