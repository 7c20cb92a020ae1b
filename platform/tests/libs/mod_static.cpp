// A library with a static object whose destructor writes a line into the
// file it was given, so that a program can see what ran before it at exit.
#include <cstdio>
#include <cstring>

#define MOD_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

char gFile[4096];  // no destructor of its own: read by the one below

struct SaysItIsGone {
  ~SaysItIsGone() {
    if (!gFile[0]) return;
    if (FILE* f = std::fopen(gFile, "a")) {
      std::fputs("static gone\n", f);
      std::fclose(f);
    }
  }
} gSays;

}  // namespace

MOD_EXPORT void ModStaticReportTo(const char* file) { std::snprintf(gFile, sizeof gFile, "%s", file); }
