// fmsessions: the suite's stand-in of the logon-notification host. It loads
// the fast-user-switching library and calls its session-event handlers in the
// order given, as the host does on logon, lock, unlock and the others, then
// prints the state they left. Given "-", it stays, as the host does, and
// takes further events from standard input until it ends: meanwhile the
// library's finger thread runs, so a finger can switch the user. Threads
// still running then are shut down, as the host's shutdown does before its
// process ends.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "cli.h"
#include "plat/libfolder.h"
#include "plat/module.h"
#include "userswitch/SessionEvents.h"

namespace {

const fmcli::Program kProgram{
    "fmsessions",
    "usage: fmsessions [--module PATH] EVENT... [-]\n"
    "Calls the session-event handlers of the fast-user-switching library in order and prints\n"
    "the state they left: busy, started, enabled, shutdown, mutex.\n"
    "  --module PATH  the library (default: userswitch.so of the library folder)\n"
    "  EVENT          startup, logon, logoff, lock, unlock, shutdown or shellstart\n"
    "  -              then stay, and take events from standard input, one a line, each\n"
    "                 followed by the state it left, until the input ends\n"};

const char* ExportOf(const std::string& event) {
  for (const auto& e : kSessionEventExports)
    if (event == e[0]) return e[1];
  return nullptr;
}

void Call(plat::HMODULE lib, const std::string& module, const char* name) {
  auto handler = reinterpret_cast<SessionEventFn>(plat::GetProcAddress(lib, name));
  if (!handler) throw fmcli::Failure(module + " does not export " + name);
  handler(nullptr);
}

void PrintState(UserSwitchGetStateFn state) {
  const UserSwitchState s = state();
  std::printf("busy=%d started=%d enabled=%d shutdown=%d mutex=%d\n", int(s.busy), int(s.started),
              int(s.enabled), int(s.shutDown), int(s.holdsMutex));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  return fmcli::Run(kProgram, argc, argv, [](const std::vector<std::string>& args) {
    std::string module;
    std::vector<const char*> exports;
    bool stay = false;
    for (size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "--module") {
        if (++i == args.size()) throw fmcli::UsageError("--module needs a path");
        module = args[i];
      } else if (args[i] == "-" && i + 1 == args.size()) {
        stay = true;
      } else if (const char* name = ExportOf(args[i])) {
        exports.push_back(name);
      } else {
        throw fmcli::UsageError("unknown event '" + args[i] + "'");
      }
    }
    // Looked up only now: finding the library folder reads the registry,
    // which a refused command line must leave untouched.
    if (module.empty()) module = plat::LibraryFolder("userswitch.so") + "/userswitch.so";
    plat::HMODULE lib = plat::LoadLibrary(module.c_str());
    if (!lib) throw fmcli::Failure("cannot load " + module + ": " + plat::LoaderMessage());
    auto state = reinterpret_cast<UserSwitchGetStateFn>(plat::GetProcAddress(lib, "UserSwitchGetState"));
    if (!state) throw fmcli::Failure(module + " does not export UserSwitchGetState");
    for (const char* name : exports) Call(lib, module, name);
    PrintState(state);
    // A line that names no event is said and skipped: a typing slip must
    // not end the session's host.
    for (std::string line; stay && std::getline(std::cin, line);) {
      if (line.empty()) continue;
      if (const char* name = ExportOf(line)) {
        Call(lib, module, name);
        PrintState(state);
      } else {
        fmcli::PrintError(kProgram.name, "unknown event '" + line + "'");
      }
    }
    if (const UserSwitchState s = state(); s.started && !s.shutDown) Call(lib, module, ExportOf("shutdown"));
    return 0;
  });
}
