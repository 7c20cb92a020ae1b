// A service process: listens on "kvserver" (and, when given, on a network
// binding served by the protocol plug-in at the path given), says so with a
// file below the data root, and serves until it is killed.
// FMTEST_OPENING_MS sets the bound of a "kvserver" connection's first frame,
// FMTEST_HANDSHAKE_MS that of an accepted TLS connection's handshake,
// FMTEST_IDLE_MS that of an idle connection accepted over TLS.
#include <dlfcn.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include "RemoteManager.h"
#include "RtSetup.h"
#include "plat/process.h"

namespace {

// Calls the setter of a bound in a library already loaded, when the variable
// gives one.
void SetBound(const char* variable, const std::string& library, const char* setter) {
  const char* ms = std::getenv(variable);
  if (!ms) return;
  void* lib = ::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  auto set = lib ? reinterpret_cast<void (*)(uint32_t)>(::dlsym(lib, setter)) : nullptr;
  if (!set) throw Error(0xE7990001, FormatMessageString("%1!s! is missing.", setter));
  set(uint32_t(std::strtoul(ms, nullptr, 10)));
}

}  // namespace

int main(int argc, char** argv) {
  try {
    RtRegister();
    if (argc > 2) GetClassMgr()->Register(BaseString(argv[2]));
    FacePtr<RemoteManager> manager(BaseString("CID_RemoteManager"), BaseString(""));
    SetBound("FMTEST_OPENING_MS", fmpaths::Find("remote.so"), "RemoteSetOpeningTimeout");
    SetBound("FMTEST_IDLE_MS", fmpaths::Find("remote.so"), "RemoteSetIdleTimeout");
    manager->Listen(BaseString("kvserver"));
    if (argc > 1) manager->Listen(BaseString(argv[1]));
    // Before the ready file: the test's connections all come under it.
    if (argc > 2) SetBound("FMTEST_HANDSHAKE_MS", argv[2], "TlsSetAcceptHandshakeTimeout");
    std::ofstream(plat::DataRoot() + "/service.ready") << "ready\n";
    manager->Serve(true);
  } catch (const Error& e) {
    std::fprintf(stderr, "remote_service: %s\n", e.Format().c_str());
    std::ofstream(plat::DataRoot() + "/service.ready") << "failed\n";
    return 1;
  }
  return 0;
}
