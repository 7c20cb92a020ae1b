// A traced program the trace tests start. Options, then actions in order:
//   --err FILE      stderr (the "<dbglog>" target) goes to FILE
//   --out FILE      results of the actions are appended to FILE
//   --box N         a scripted message box answer (repeatable); without one a
//                   box cannot be shown
//   --nonadmin      the process does not count as an administrator
//   --lib PATH      loads PATH and calls its TraceLibWrite for "lib:" actions
// Actions:
//   w:<alpha|beta>:<level>:<text>  one message
//   long:<n>                       a message of n 'x' at level 0
//   many:<n>:<tag>                 n numbered level-0 lines
//   assert / forced                a failed assertion (result to --out)
//   assertafter:<text>             a message followed by the assertion handler
//   begin:<text>                   TraceBegin/TraceEnd at level 1
//   scope:<ms>                     a level-2 scope holding a level-3 line
//   errors                         checks that trace calls keep errno and the
//                                  last error
//   sync:<dir>                     creates <dir>/ready, waits for <dir>/go
//   lib:<text>                     the library's message
//   unload                         unloads the library (its trace closes)
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Trace.h"
#include "plat/error.h"
#include "plat/module.h"
#include "plat/msgbox.h"
#include "plat/registry.h"
#include "plat/testhooks.h"
#include "plat/time.h"

TRACE_MODULE("alpha");

namespace {

zdbg::TraceModule gBeta{"beta", 5, nullptr};
[[maybe_unused]] const bool kBetaRegistered = zdbg::TraceRegisterModule(gBeta);

FILE* gOut = nullptr;

void Report(const char* fmt, const std::string& value) {
  if (!gOut) return;
  fprintf(gOut, fmt, value.c_str());
  fputc('\n', gOut);
  fflush(gOut);
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Each trace entry point must leave the caller's last error and errno alone.
bool KeepsErrors(const char* what, void (*call)()) {
  plat::SetLastError(1234);
  errno = EILSEQ;
  call();
  bool ok = plat::GetLastError() == 1234 && errno == EILSEQ;
  if (!ok) Report("errors changed by %s", what);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  plat::ScriptedMessageBoxes boxes;
  plat::SetMessageBoxProvider(&boxes);
  void (*libWrite)(const char*) = nullptr;
  plat::HMODULE lib = nullptr;
  int i = 1;
  for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
    std::string opt = argv[i];
    if (i + 1 >= argc && opt != "--nonadmin") return 2;
    if (opt == "--err") {
      int fd = open(argv[++i], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd < 0 || dup2(fd, 2) < 0) return 2;
      close(fd);
    } else if (opt == "--out") {
      gOut = fopen(argv[++i], "a");
    } else if (opt == "--box") {
      boxes.Push(atoi(argv[++i]));
    } else if (opt == "--nonadmin") {
      plat::SetAdministratorForTest(0);
    } else if (opt == "--lib") {
      lib = plat::LoadLibrary(argv[++i]);
      if (!lib) return 3;
      libWrite = reinterpret_cast<void (*)(const char*)>(plat::GetProcAddress(lib, "TraceLibWrite"));
      if (!libWrite) return 3;
    } else {
      return 2;
    }
  }

  for (; i < argc; ++i) {
    std::string a = argv[i];
    std::string arg = a.substr(a.find(':') == std::string::npos ? a.size() : a.find(':') + 1);
    if (a.rfind("w:", 0) == 0) {
      size_t c1 = arg.find(':');
      size_t c2 = arg.find(':', c1 + 1);
      if (c1 == std::string::npos || c2 == std::string::npos) return 2;
      std::string module = arg.substr(0, c1);
      int level = atoi(arg.substr(c1 + 1, c2 - c1 - 1).c_str());
      std::string text = arg.substr(c2 + 1);
      zdbg::TraceWrite(module == "beta" ? gBeta : gTraceModule, level, false, __FILE__, __LINE__, "%s",
                       text.c_str());
    } else if (a.rfind("long:", 0) == 0) {
      std::string text(static_cast<size_t>(atoi(arg.c_str())), 'x');
      TRACE(0, "%s", text.c_str());
    } else if (a.rfind("many:", 0) == 0) {
      int n = atoi(arg.c_str());
      std::string tag = arg.substr(arg.find(':') + 1);
      std::string pad(120, '.');
      for (int k = 0; k < n; ++k) TRACE(0, "%s %05d %s end", tag.c_str(), k, pad.c_str());
    } else if (a == "assert") {
      bool r = zdbg::AssertFailed("x == 1", __FILE__, 4242);
      Report("assert=%s", r ? "1" : "0");
    } else if (a == "forced") {
      TRACE_FORCED_ASSERT();
      Report("%s", "after-forced");
    } else if (a.rfind("assertafter:", 0) == 0) {
      zdbg::TraceWrite(gTraceModule, 0, true, __FILE__, __LINE__, "%s", arg.c_str());
      Report("%s", "after-assertafter");
    } else if (a.rfind("begin:", 0) == 0) {
      if (zdbg::TraceBegin(gTraceModule, 1, __FILE__, __LINE__)) zdbg::TraceEnd("%s", arg.c_str());
    } else if (a.rfind("scope:", 0) == 0) {
      TRACE_SCOPE(2, "Work(%d)", 7);
      TRACE(3, "inside");
      plat::Sleep(static_cast<uint32_t>(atoi(arg.c_str())));
    } else if (a == "errors") {
      bool ok = true;
      ok &= KeepsErrors("an enabled message", [] { TRACE(0, "kept"); });
      ok &= KeepsErrors("a disabled message", [] { TRACE(4, "off"); });
      ok &= KeepsErrors("a scope", [] { TRACE_SCOPE(0, "scope"); });
      ok &= KeepsErrors("TraceBegin", [] {
        if (zdbg::TraceBegin(gTraceModule, 0, __FILE__, __LINE__)) zdbg::TraceEnd("begin");
      });
      ok &= KeepsErrors("a failed assertion", [] { zdbg::AssertFailed("kept", __FILE__, 1); });
      ok &= KeepsErrors("a module registration", [] {
        static zdbg::TraceModule late{"late", 5, nullptr};
        zdbg::TraceRegisterModule(late);
      });
      Report("errors=%s", ok ? "ok" : "changed");
    } else if (a.rfind("sync:", 0) == 0) {
      FILE* f = fopen((arg + "/ready").c_str(), "w");
      if (f) fclose(f);
      for (int k = 0; k < 1000 && !FileExists(arg + "/go"); ++k) usleep(10000);
    } else if (a.rfind("lib:", 0) == 0) {
      if (!libWrite) return 2;
      libWrite(arg.c_str());
    } else if (a == "unload") {
      if (!lib || !plat::FreeLibrary(lib)) return 2;
      lib = nullptr;
      libWrite = nullptr;
    } else {
      return 2;
    }
  }
  for (const auto& b : boxes.Boxes())
    Report("box=%s", b.caption + "|" + std::to_string(b.style) + "|" + b.text);
  Report("%s", "done");
  return 0;
}
