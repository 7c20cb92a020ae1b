// fmsessions: the suite's stand-in of the logon-notification host. It loads
// the fast-user-switching library and calls its session-event handlers in the
// order given, as the host does on logon, lock, unlock and the others, then
// prints the state they left. Threads still running then are shut down, as
// the host's shutdown does before its process ends.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli.h"
#include "plat/libfolder.h"
#include "plat/module.h"
#include "userswitch/SessionEvents.h"

namespace {

const fmcli::Program kProgram{
    "fmsessions",
    "usage: fmsessions [--module PATH] EVENT...\n"
    "Calls the session-event handlers of the fast-user-switching library in order and prints\n"
    "the state they left: busy, started, enabled, shutdown, mutex.\n"
    "  --module PATH  the library (default: userswitch.so of the library folder)\n"
    "  EVENT          startup, logon, logoff, lock, unlock, shutdown or shellstart\n"};

const char* ExportOf(const std::string& event) {
  for (const auto& e : kSessionEventExports)
    if (event == e[0]) return e[1];
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  return fmcli::Run(kProgram, argc, argv, [](const std::vector<std::string>& args) {
    std::string module = plat::LibraryFolder("userswitch.so") + "/userswitch.so";
    std::vector<const char*> exports;
    for (size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "--module") {
        if (++i == args.size()) throw fmcli::UsageError("--module needs a path");
        module = args[i];
      } else if (const char* name = ExportOf(args[i])) {
        exports.push_back(name);
      } else {
        throw fmcli::UsageError("unknown event '" + args[i] + "'");
      }
    }
    plat::HMODULE lib = plat::LoadLibrary(module.c_str());
    if (!lib) throw fmcli::Failure("cannot load " + module + ": " + plat::LoaderMessage());
    for (const char* name : exports) {
      auto handler = reinterpret_cast<SessionEventFn>(plat::GetProcAddress(lib, name));
      if (!handler) throw fmcli::Failure(module + " does not export " + name);
      handler(nullptr);
    }
    auto state = reinterpret_cast<UserSwitchGetStateFn>(plat::GetProcAddress(lib, "UserSwitchGetState"));
    if (!state) throw fmcli::Failure(module + " does not export UserSwitchGetState");
    const UserSwitchState s = state();
    std::printf("busy=%d started=%d enabled=%d shutdown=%d mutex=%d\n", int(s.busy), int(s.started),
                int(s.enabled), int(s.shutDown), int(s.holdsMutex));
    if (s.started && !s.shutDown) {
      std::fflush(stdout);
      if (auto end = reinterpret_cast<SessionEventFn>(plat::GetProcAddress(lib, ExportOf("shutdown"))))
        end(nullptr);
    }
    return 0;
  });
}
