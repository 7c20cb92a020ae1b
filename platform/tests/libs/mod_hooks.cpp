// A library that leaves its callbacks with the platform (a thread end hook
// and the queue status source), as the window system does, so that a test can
// unload it and then end a thread and wait for messages.
#include <cstdio>
#include <string>

#include "plat/thread.h"

#define MOD_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::string gFile;

void AppendLine(void*) {
  FILE* f = std::fopen(gFile.c_str(), "a");
  if (!f) return;
  std::fprintf(f, "end tid=%u\n", plat::GetCurrentThreadId());
  std::fclose(f);
}

uint32_t NoStatus(uint32_t, uint32_t*) { return 0; }

}  // namespace

MOD_EXPORT void ModHooksAdd(const char* file) {
  gFile = file;
  plat::AddThreadEndHook(AppendLine, nullptr);
  plat::SetQueueStatusSource(NoStatus);
}
