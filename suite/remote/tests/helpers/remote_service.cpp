// A service process: listens on "kvserver" (and, when given, on a network
// binding served by the protocol plug-in at the path given), says so with a
// file below the data root, and serves until it is killed.
#include <cstdio>
#include <fstream>
#include "RemoteManager.h"
#include "RtSetup.h"
#include "plat/process.h"

int main(int argc, char** argv) {
  try {
    RtRegister();
    if (argc > 2) GetClassMgr()->Register(BaseString(argv[2]));
    FacePtr<RemoteManager> manager(BaseString("CID_RemoteManager"), BaseString(""));
    manager->Listen(BaseString("kvserver"));
    if (argc > 1) manager->Listen(BaseString(argv[1]));
    std::ofstream(plat::DataRoot() + "/service.ready") << "ready\n";
    manager->Serve(true);
  } catch (const Error& e) {
    std::fprintf(stderr, "remote_service: %s\n", e.Format().c_str());
    std::ofstream(plat::DataRoot() + "/service.ready") << "failed\n";
    return 1;
  }
  return 0;
}
