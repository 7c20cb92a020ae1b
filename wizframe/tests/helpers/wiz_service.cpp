// A service process for the wizard tests: listens on "kvserver", says so
// with a file below the data root, and serves until it is killed.
#include <cstdio>
#include <fstream>
#include "RemoteManager.h"
#include "WizProc.h"
#include "plat/process.h"

int main() {
  try {
    WizProcRegister();
    FacePtr<RemoteManager> manager(BaseString("CID_RemoteManager"), BaseString(""));
    manager->Listen(BaseString("kvserver"));
    std::ofstream(plat::DataRoot() + "/wizservice.ready") << "ready\n";
    manager->Serve(true);
  } catch (const Error& e) {
    std::fprintf(stderr, "wiz_service: %s\n", e.Format().c_str());
    return 1;
  }
  return 0;
}
