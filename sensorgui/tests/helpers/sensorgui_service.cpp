// The service of the two-process tests: holds the device and serves
// "kvserver" until killed; says it is ready with a file below the data root.
// With --caption-bridge its "CID_CaptionDialog" is the bridge that lets the
// device's caption face reach dlgkit's caption object.
#include <cstdio>
#include <fstream>
#include <string>

#include "CaptionBridge.h"
#include "RemoteManager.h"
#include "SgProcesses.h"
#include "plat/process.h"

int main(int argc, char** argv) {
  try {
    SgProcessRegister(true);
    if (argc == 2 && std::string(argv[1]) == "--caption-bridge") bridge::Register();
    FacePtr<RemoteManager> manager(BaseString("CID_RemoteManager"), BaseString(""));
    manager->Listen(BaseString("kvserver"));
    std::ofstream(plat::DataRoot() + "/service.ready") << "ready\n";
    manager->Serve(true);
  } catch (const Error& e) {
    std::fprintf(stderr, "sensorgui_service: %s\n", e.Format().c_str());
    std::ofstream(plat::DataRoot() + "/service.ready") << "failed\n";
    return 1;
  }
  return 0;
}
