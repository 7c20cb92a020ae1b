// ShellExecute's "open": the desktop's launcher (xdg-open) started without
// a shell, its output discarded, its exit status turned into Windows'
// result numbers. Tests replace the launcher with a hook.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "plat/uishell.h"
#include "testoverrides.h"

extern char** environ;

namespace plat {

namespace {

constexpr intptr_t kOpened = 42;

// xdg-open's exit status: 0 done, 2 no such file, 3 no tool for it, others
// failed.
intptr_t RunLauncher(const std::string& target) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return SE_ERR_NOASSOC;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status)) return SE_ERR_NOASSOC;
  switch (WEXITSTATUS(status)) {
    case 0:
      return kOpened;
    case 2:
      return SE_ERR_FNF;
    default:
      return SE_ERR_NOASSOC;
  }
}

}  // namespace

intptr_t ShellExecute(HWND, const char* verb, const char* file, const char*, const char*, int) {
  std::string v = verb ? verb : "open";
  if (v != "open") return SE_ERR_NOASSOC;
  std::string target = file ? file : "";
  if (target.empty() || target[0] == '-') return SE_ERR_FNF;
  if (UiTestOverrides* o = internal::ActiveTestOverrides()) {
    std::function<intptr_t(const std::string&, const std::string&)> hook;
    {
      std::lock_guard<std::mutex> g(o->lock);
      hook = o->shellOpen;
    }
    if (hook) return hook(v, target);
  }
  return RunLauncher(target);
}

}  // namespace plat
