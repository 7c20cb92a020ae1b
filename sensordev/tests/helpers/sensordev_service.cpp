// The service of the two-process tests: holds the device and serves
// "kvserver" until killed; says it is ready with a file below the data root.
// With --dlgkit-caption its caption dialog is dlgkit's, whose window opens
// in the user's process.
#include <cstdio>
#include <cstring>
#include <fstream>

#include "RemoteManager.h"
#include "SdSetup.h"
#include "plat/process.h"

int main(int argc, char** argv) {
  try {
    SdRegister(true, !(argc > 1 && std::strcmp(argv[1], "--dlgkit-caption") == 0));
    FacePtr<RemoteManager> manager(BaseString("CID_RemoteManager"), BaseString(""));
    manager->Listen(BaseString("kvserver"));
    std::ofstream(plat::DataRoot() + "/service.ready") << "ready\n";
    manager->Serve(true);
  } catch (const Error& e) {
    std::fprintf(stderr, "sensordev_service: %s\n", e.Format().c_str());
    std::ofstream(plat::DataRoot() + "/service.ready") << "failed\n";
    return 1;
  }
  return 0;
}
