// A service process for the passport store's multi-process tests: registers
// the plug-ins named on the command line (file names beside the tests, or
// absolute paths),
// listens on "kvserver", says so with a file below the data root and serves
// until it is killed.
#include <cstdio>
#include <fstream>
#include <string>

#include "ClassManager.h"
#include "RemoteManager.h"
#include "fmpaths.h"
#include "plat/process.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--help") {
    std::printf("usage: pv_service PLUGIN...\nServes \"kvserver\" with remote.so and the plug-ins named.\n");
    return 0;
  }
  try {
    GetClassMgr()->Register(BaseString(fmpaths::Find("remote.so").c_str()));
    for (int i = 1; i < argc; ++i)
      GetClassMgr()->Register(BaseString(argv[i][0] == '/' ? argv[i] : fmpaths::Find(argv[i]).c_str()));
    FacePtr<RemoteManager> manager(BaseString("CID_RemoteManager"), BaseString(""));
    manager->Listen(BaseString("kvserver"));
    std::ofstream(plat::DataRoot() + "/service.ready") << "ready\n";
    manager->Serve(true);
  } catch (const Error& e) {
    std::fprintf(stderr, "pv_service: %s\n", e.Format().c_str());
    std::ofstream(plat::DataRoot() + "/service.ready") << "failed\n";
    return 1;
  }
  return 0;
}
