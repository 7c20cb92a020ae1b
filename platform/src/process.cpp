// Process identity, sessions, OS version and the data root.
#include "plat/process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "plat/error.h"

namespace plat {
namespace {

std::mutex gRootLock;
std::string gRoot;
bool gRootSet = false;

bool MakeDirs(const std::string& path) {
  std::string cur;
  size_t pos = 0;
  while (pos != std::string::npos) {
    size_t next = path.find('/', pos + 1);
    cur = path.substr(0, next);
    if (!cur.empty() && mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
    pos = next;
  }
  return true;
}

std::string ComputeRoot() {
  if (const char* r = getenv("FENMARK_ROOT"); r && *r) return r;
  if (geteuid() == 0) return "/var/lib/fenmark";
  if (const char* x = getenv("XDG_STATE_HOME"); x && *x) return std::string(x) + "/fenmark";
  const char* home = getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/state/fenmark";
}

bool gVersionOverride = false;
OsVersion gVersion{VER_PLATFORM_WIN32_NT, 5, 1};

}  // namespace

const std::string& DataRoot() {
  std::lock_guard<std::mutex> g(gRootLock);
  if (!gRootSet) {
    gRoot = ComputeRoot();
    while (gRoot.size() > 1 && gRoot.back() == '/') gRoot.pop_back();
    MakeDirs(gRoot);
    gRootSet = true;
  }
  return gRoot;
}

void ResetDataRootForTest() {
  std::lock_guard<std::mutex> g(gRootLock);
  gRootSet = false;
}

int32_t ProcessIdToSessionId(uint32_t pid) {
  // A session set for the process tree (tests, the session layer) wins.
  if (pid == static_cast<uint32_t>(getpid())) {
    if (const char* s = getenv("FENMARK_SESSION"); s && *s) {
      char* end = nullptr;
      long v = strtol(s, &end, 10);
      if (*end == 0 && v >= 0 && v <= INT32_MAX) return static_cast<int32_t>(v);
    }
  }
  char path[64];
  snprintf(path, sizeof path, "/proc/%u/sessionid", pid);
  std::ifstream f(path);
  if (!f) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  unsigned long long id = 0;
  if (!(f >> id)) return -1;
  // The kernel's "no audit session" (services, containers) is session 0.
  if (id == 4294967295ULL) return 0;
  return static_cast<int32_t>(id & 0x7FFFFFFF);
}

uint32_t CurrentSessionId() {
  int32_t s = ProcessIdToSessionId(static_cast<uint32_t>(getpid()));
  return s < 0 ? 0 : static_cast<uint32_t>(s);
}

OsVersion GetOsVersion() { return gVersion; }

void SetOsVersionForTest(const OsVersion* version) {
  gVersionOverride = version != nullptr;
  gVersion = version ? *version : OsVersion{VER_PLATFORM_WIN32_NT, 5, 1};
}

bool IsDebuggerPresent() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("TracerPid:", 0) == 0) return atoi(line.c_str() + 10) != 0;
  }
  return false;
}

}  // namespace plat
