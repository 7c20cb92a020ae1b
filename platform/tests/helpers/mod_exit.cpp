// Loads a library in main and frees it from the destructor of a static object,
// that is during process exit. Writes what it saw to the file argv[2]:
// "exiting=<0|1> loaded=<0|1> version=<n>".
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

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  gLib = argv[1];
  gReport = argv[2];
  gModule = plat::LoadLibrary(gLib.c_str());
  if (!gModule || plat::ProcessIsExiting()) return 3;
  return 0;
}
