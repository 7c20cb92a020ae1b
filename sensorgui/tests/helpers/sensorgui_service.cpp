// The service of the two-process tests: holds the device and serves
// "kvserver" until killed; says it is ready with a file below the data root.
#include <cstdio>
#include <fstream>
#include <string>

#include "RemoteManager.h"
#include "SgProcesses.h"
#include "plat/process.h"

int main() {
  try {
    SgProcessRegister(true);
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
