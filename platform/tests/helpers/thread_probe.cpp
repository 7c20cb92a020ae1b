// Child program for the thread tests.
//   thread_probe exit-hooks <file> [exit]  adds an end hook that appends a line
//       to <file>, then returns from main (or calls exit()).
//   thread_probe priority                  as an unprivileged user, raising the
//       priority is refused with 5 while lowering it works; exit 0 when so.
//   thread_probe unload-hooks <lib> <file> loads <lib>, lets it leave its hooks
//       (ModHooksAdd(<file>)), unloads it, then ends a thread and asks for the
//       queue's status, which call those hooks.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "plat/error.h"
#include "plat/module.h"
#include "plat/thread.h"
#include "plat/wait.h"

namespace {

std::string gFile;

void AppendLine(void*) {
  FILE* f = fopen(gFile.c_str(), "a");
  if (!f) return;
  fprintf(f, "end tid=%u main=%d\n", plat::GetCurrentThreadId(),
          plat::GetCurrentThreadId() == plat::GetCurrentProcessId() ? 1 : 0);
  fclose(f);
}

int Priority() {
  if (geteuid() == 0 && setuid(65534) != 0) return 10;
  if (!plat::SetCurrentThreadPriority(plat::THREAD_PRIORITY_LOWEST)) return 11;
  if (plat::GetCurrentThreadPriority() != plat::THREAD_PRIORITY_LOWEST) return 12;
  plat::SetLastError(0);
  if (plat::SetCurrentThreadPriority(plat::THREAD_PRIORITY_HIGHEST)) return 13;
  if (plat::GetLastError() != plat::ERROR_ACCESS_DENIED) return 14;
  if (plat::GetCurrentThreadPriority() != plat::THREAD_PRIORITY_LOWEST) return 15;
  return 0;
}

int UnloadHooks(const char* path, const char* file) {
  plat::HMODULE lib = plat::LoadLibrary(path);
  if (!lib) return 3;
  auto add = reinterpret_cast<void (*)(const char*)>(plat::GetProcAddress(lib, "ModHooksAdd"));
  if (!add) return 4;
  add(file);
  if (!plat::FreeLibrary(lib)) return 5;
  std::unique_ptr<plat::Thread> t = plat::Thread::Create([] { return 0u; }, false);
  if (!t || plat::WaitForSingleObject(*t, plat::INFINITE) != plat::WAIT_OBJECT_0) return 6;
  (void)plat::GetQueueStatus();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && strcmp(argv[1], "exit-hooks") == 0) {
    gFile = argv[2];
    plat::AddThreadEndHook(AppendLine, nullptr);
    if (argc >= 4 && strcmp(argv[3], "exit") == 0) exit(0);
    return 0;
  }
  if (argc >= 2 && strcmp(argv[1], "priority") == 0) return Priority();
  if (argc >= 4 && strcmp(argv[1], "unload-hooks") == 0) return UnloadHooks(argv[2], argv[3]);
  return 2;
}
