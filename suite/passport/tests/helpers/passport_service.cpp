// The service of the passport manager's tests: the simulated sensor as the
// configured device, one biometric driver node (so that the server passport
// store offers a type), and "kvserver" served until killed; says it is ready
// with a file below the data root. "--caption" keeps the real caption
// window and common dialogs instead of the scripted ones; "--server" adds
// what server passports on the token server need.
#include <cstdio>
#include <cstring>
#include <fstream>

#include "ConfigManager.h"
#include "PpSetup.h"
#include "RemoteManager.h"
#include "plat/process.h"

int main(int argc, char** argv) {
  try {
    bool caption = false;
    bool server = false;
    for (int i = 1; i < argc; ++i) {
      caption = caption || std::strcmp(argv[i], "--caption") == 0;
      server = server || std::strcmp(argv[i], "--server") == 0;
    }
    PpRegister(true, !caption, server);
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
    std::fprintf(stderr, "passport_service: %s\n", e.Format().c_str());
    std::ofstream(plat::DataRoot() + "/service.ready") << "failed\n";
    return 1;
  }
  return 0;
}
