// Loads a library in main and frees it from the destructor of a static object,
// that is during process exit. Writes what it saw to the file argv[2]:
// "exiting=<0|1> loaded=<0|1> version=<n>".
//   mod_exit --order <mod_static library> <report>
// registers an exit handler before the first library (before libraries) and
// then loads the library, whose static object says when it is gone: the
// report holds the lines in the order they ran.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "plat/module.h"

namespace {

std::string gLib, gReport;
plat::HMODULE gModule = nullptr;

struct FreesAtExit {
  ~FreesAtExit() {
    if (!gModule) return;
    bool exiting = plat::ProcessIsExiting();
    plat::FreeLibrary(gModule);
    void* still = dlopen(gLib.c_str(), RTLD_NOW | RTLD_NOLOAD);
    int version = -1;
    if (still) {
      // Still mapped: its code may run.
      auto fn = reinterpret_cast<int (*)()>(dlsym(still, "ModVersion"));
      if (fn) version = fn();
    }
    if (FILE* f = fopen(gReport.c_str(), "w")) {
      fprintf(f, "exiting=%d loaded=%d version=%d", exiting ? 1 : 0, still ? 1 : 0, version);
      fclose(f);
    }
  }
} gFreesAtExit;

}  // namespace

void SayHandlerRan() {
  if (FILE* f = fopen(gReport.c_str(), "a")) {
    fprintf(f, "handler exiting=%d\n", plat::ProcessIsExiting() ? 1 : 0);
    fclose(f);
  }
}

int Order(const char* lib, const char* report) {
  gReport = report;
  plat::AtExitBeforeLibraries(SayHandlerRan);
  plat::HMODULE m = plat::LoadLibrary(lib);
  auto reportTo =
      reinterpret_cast<void (*)(const char*)>(m ? plat::GetProcAddress(m, "ModStaticReportTo") : nullptr);
  if (!reportTo) return 3;
  reportTo(report);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--order") return Order(argv[2], argv[3]);
  if (argc != 3) return 2;
  gLib = argv[1];
  gReport = argv[2];
  gModule = plat::LoadLibrary(gLib.c_str());
  if (!gModule || plat::ProcessIsExiting()) return 3;
  return 0;
}
