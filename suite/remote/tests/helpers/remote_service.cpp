// A service process: listens on "kvserver" (and, when given, on a network
// binding served by the protocol plug-in at the path given), says so with a
// file below the data root, and serves until it is killed.
// FMTEST_OPENING_MS lowers the bound of a "kvserver" connection's first frame.
#include <dlfcn.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include "RemoteManager.h"
#include "RtSetup.h"
#include "plat/process.h"

int main(int argc, char** argv) {
  try {
    RtRegister();
    if (argc > 2) GetClassMgr()->Register(BaseString(argv[2]));
    FacePtr<RemoteManager> manager(BaseString("CID_RemoteManager"), BaseString(""));
    if (const char* ms = std::getenv("FMTEST_OPENING_MS")) {
      void* lib = ::dlopen(fmpaths::Find("remote.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
      auto set =
          lib ? reinterpret_cast<void (*)(uint32_t)>(::dlsym(lib, "RemoteSetOpeningTimeout")) : nullptr;
      if (!set) throw Error(0xE7990001, "RemoteSetOpeningTimeout is missing.");
      set(uint32_t(std::strtoul(ms, nullptr, 10)));
    }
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
