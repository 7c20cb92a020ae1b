// fmsessions: the suite's stand-in of the logon-notification host. It runs
// the fast-user-switching library's session-event handlers in the order
// given, as the host does on logon, lock, unlock and the others, then prints
// the state they left. Given "-", it stays, as the host does, and takes
// further events from standard input until it ends: meanwhile the library's
// finger thread runs, so a finger can switch the user. It links the
// library's core rather than loading the shared object, which exports the
// handlers only and no state. Threads still running then are shut down, as
// the host's shutdown does before its process ends.
#include <cstdio>
#include <iostream>
#include <string>

#include "cli.h"
#include "userswitch/SessionEvents.h"

namespace {

const fmcli::Program kProgram{
    "fmsessions",
    "usage: fmsessions EVENT... [-]\n"
    "Calls the session-event handlers of the fast-user-switching library in order and prints\n"
    "the state they left: busy, started, enabled, shutdown, mutex.\n"
    "  EVENT  startup, logon, logoff, lock, unlock, shutdown or shellstart\n"
    "  -      then stay, and take events from standard input, one a line, each\n"
    "         followed by the state it left, until the input ends\n"};

SessionEventFn HandlerOf(const std::string& event) {
  for (const auto& e : userswitch::kSessionEvents)
    if (event == e.name) return e.handler;
  return nullptr;
}

void PrintState() {
  const UserSwitchState s = userswitch::SessionState();
  std::printf("busy=%d started=%d enabled=%d shutdown=%d mutex=%d\n", int(s.busy), int(s.started),
              int(s.enabled), int(s.shutDown), int(s.holdsMutex));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  return fmcli::Run(kProgram, argc, argv, [](const std::vector<std::string>& args) {
    std::vector<SessionEventFn> handlers;
    bool stay = false;
    for (size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "-" && i + 1 == args.size()) {
        stay = true;
      } else if (const SessionEventFn handler = HandlerOf(args[i])) {
        handlers.push_back(handler);
      } else {
        throw fmcli::UsageError("unknown event '" + args[i] + "'");
      }
    }
    for (const SessionEventFn handler : handlers) handler(nullptr);
    PrintState();
    // A line that names no event is said and skipped: a typing slip must
    // not end the session's host.
    for (std::string line; stay && std::getline(std::cin, line);) {
      if (line.empty()) continue;
      if (const SessionEventFn handler = HandlerOf(line)) {
        handler(nullptr);
        PrintState();
      } else {
        fmcli::PrintError(kProgram.name, "unknown event '" + line + "'");
      }
    }
    if (const UserSwitchState s = userswitch::SessionState(); s.started && !s.shutDown)
      ShutdownEvent(nullptr);
    return 0;
  });
}
