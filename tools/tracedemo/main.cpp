// tracedemo: writes a few trace lines at every level, a scope and a failed
// assertion, so that a person can see how the registry options shape them.
#include <cstdio>

#include "Trace.h"
#include "cli.h"

TRACE_MODULE("main");

namespace {

constexpr fmcli::Program kProgram{
    "tracedemo",
    "usage: tracedemo\n"
    "Writes trace lines at every level, a scope and a failed assertion, shaped by\n"
    "the trace options in the registry (HKLM\\SOFTWARE\\zdbg_trace\\1.0).\n"};

int Work(int n) {
  TRACE_SCOPE(2, "Work(%d)", n);
  TRACE(3, "working on %d", n);
  return n * 2;
}

int Demo(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (fmcli::IsHelp(a)) throw fmcli::HelpRequested{};
  if (!args.empty()) throw fmcli::UnknownArgument(args[0]);
  TRACE(0, "an error line");
  TRACE(1, "a warning line");
  int r = Work(21);
  TRACE(3, "result %d", r);
  TRACE_ASSERT(r == 41);
  std::printf("tracedemo: done (result %d)\n", r);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return fmcli::Run(kProgram, argc, argv, Demo); }
