// fmsessions: the suite's stand-in of the logon-notification host. It runs
// the fast-user-switching library's session-event handlers in the order
// given, as the host does on logon, lock, unlock and the others, then prints
// the state they left. It links the library's core rather than loading the
// shared object, which exports the handlers only and no state. Threads still
// running then are shut down, as the host's shutdown does before its process
// ends.
#include <cstdio>
#include <string>

#include "cli.h"
#include "userswitch/SessionEvents.h"

namespace {

const fmcli::Program kProgram{
    "fmsessions",
    "usage: fmsessions EVENT...\n"
    "Calls the session-event handlers of the fast-user-switching library in order and prints\n"
    "the state they left: busy, started, enabled, shutdown, mutex.\n"
    "  EVENT  startup, logon, logoff, lock, unlock, shutdown or shellstart\n"};

SessionEventFn HandlerOf(const std::string& event) {
  for (const auto& e : userswitch::kSessionEvents)
    if (event == e.name) return e.handler;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  return fmcli::Run(kProgram, argc, argv, [](const std::vector<std::string>& args) {
    std::vector<SessionEventFn> handlers;
    for (const std::string& arg : args) {
      const SessionEventFn handler = HandlerOf(arg);
      if (!handler) throw fmcli::UsageError("unknown event '" + arg + "'");
      handlers.push_back(handler);
    }
    for (const SessionEventFn handler : handlers) handler(nullptr);
    const UserSwitchState s = userswitch::SessionState();
    std::printf("busy=%d started=%d enabled=%d shutdown=%d mutex=%d\n", int(s.busy), int(s.started),
                int(s.enabled), int(s.shutDown), int(s.holdsMutex));
    if (s.started && !s.shutDown) {
      std::fflush(stdout);
      ShutdownEvent(nullptr);
    }
    return 0;
  });
}
