// A service process: listens on "kvserver" (and, when given, on a network
// binding served by the protocol plug-in at the path given), says so with a
// file below the data root, and serves until it is killed.
// FMTEST_OPENING_MS sets the bound of a "kvserver" connection's first frame,
// FMTEST_HANDSHAKE_MS that of an accepted TLS connection's handshake,
// FMTEST_IDLE_MS that of an idle connection accepted over TLS: each is
// written where an administrator sets it, and one not given is taken away.
// FMTEST_FAULTS "e,t": each SIGUSR1 turns on, or off again, the failure of
// every e-th event descriptor and every t-th thread the service makes; the
// file "faults" below the data root then says "on" or "off".
#include <signal.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include "RemoteManager.h"
#include "RtSetup.h"
#include "plat/error.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/regkey.h"
#include "plat/testhooks.h"

namespace {

void ConfigureBounds() {
  const struct {
    const char* variable;
    const char* value;
  } bounds[] = {{"FMTEST_OPENING_MS", "OpeningTimeout"},
                {"FMTEST_IDLE_MS", "IdleTimeout"},
                {"FMTEST_HANDSHAKE_MS", "HandshakeTimeout"}};
  plat::SetAdministratorForTest(1);
  plat::RegKey key;
  long rc = key.Create(plat::HKEY_LOCAL_MACHINE, kRemoteBoundsKey, plat::KEY_ALL_ACCESS);
  for (const auto& b : bounds) {
    if (rc != 0) break;
    const char* ms = std::getenv(b.variable);
    rc = ms ? key.WriteDword(b.value, uint32_t(std::strtoul(ms, nullptr, 10))) : key.DeleteValue(b.value);
    if (rc == plat::ERROR_FILE_NOT_FOUND) rc = 0;  // none was there
  }
  plat::SetAdministratorForTest(-1);
  if (rc != 0) throw Error(0xE7990001, FormatMessageString("The bounds are not written (%1!d!).", int(rc)));
}

// Waits for SIGUSR1 on a thread of its own (every other thread blocks it).
void ServeFaultSwitch() {
  const char* faults = std::getenv("FMTEST_FAULTS");
  if (!faults) return;
  unsigned events = 0, threads = 0;
  std::sscanf(faults, "%u,%u", &events, &threads);
  std::thread([events, threads] {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    bool on = false;
    for (int signal = 0; sigwait(&usr1, &signal) == 0;) {
      on = !on;
      plat::SetMakingFailuresForTest(on ? events : 0, on ? threads : 0);
      std::ofstream(plat::DataRoot() + "/faults") << (on ? "on\n" : "off\n");
    }
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
  ServeFaultSwitch();
  try {
    ConfigureBounds();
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
