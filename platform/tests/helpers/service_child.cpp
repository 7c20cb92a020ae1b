// Child of the service tests: runs the service dispatcher with a body that
// reports RUNNING, waits for the stop request and reports STOPPED. Prints
// "ready" once running (or "early" when told to take the signal before the
// body starts) and every control it receives.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "plat/service.h"

int main(int argc, char** argv) {
  const bool early = argc > 1 && std::strcmp(argv[1], "early") == 0;
  std::atomic<bool> stop{false};
  plat::PrepareServiceSignals();
  if (early) {
    // The signal arrives before the body runs: it waits, blocked, and is
    // handed over once the dispatcher runs.
    kill(getpid(), SIGTERM);
    std::printf("early\n");
    std::fflush(stdout);
  }
  const bool ok = plat::RunServiceDispatcher(
      [&] {
        plat::SetServiceStatus(plat::SERVICE_RUNNING);
        std::printf("ready\n");
        std::fflush(stdout);
        while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        plat::SetServiceStatus(plat::SERVICE_STOPPED);
      },
      [&](uint32_t control) {
        std::printf("control %u\n", control);
        std::fflush(stdout);
        stop.store(true);
      });
  std::printf("done %d status %u\n", ok ? 1 : 0, plat::GetServiceStatus());
  return ok ? 0 : 1;
}
