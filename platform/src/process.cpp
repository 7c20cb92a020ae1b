// Process identity, sessions, OS version and the data root.
#include "plat/process.h"

#include "plat/peer.h"

#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>

#include "modes.h"
#include "plat/error.h"
#include "plat/service.h"
#include "testoverrides.h"

namespace plat {
namespace {

std::mutex gRootLock;
// Every root handed out stays alive: callers keep the reference, and a test
// may reset the root while another thread still uses the old one.
std::deque<std::string>& Roots() {
  static auto* roots = new std::deque<std::string>;
  return *roots;
}
bool gRootSet = false;
// The test library's reset count when the root was computed.
uint32_t gRootGeneration = 0;

void MakeDirs(const std::string& path) {
  for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
    std::string cur = path.substr(0, pos);
    if (!cur.empty()) mkdir(cur.c_str(), kPublicDirMode);
    if (pos == std::string::npos) break;
  }
}

std::string HomeDirectory() {
  if (const char* home = getenv("HOME"); home && home[0] == '/') return home;
  // Never a shared place such as /tmp: the account's own home from the
  // password database.
  struct passwd pw, *found = nullptr;
  char buf[4096];
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  return "/";
}

// The data root the installed service runs with: the FENMARK_ROOT of its
// unit's environment ("" when there is no unit, or it names no absolute
// folder). A user's tools then talk to that service without being told.
std::string InstalledServiceRoot() {
  std::ifstream unit(ServiceUnitDirectory() + "/IdHost.service");
  static const std::string kSetting = "Environment=FENMARK_ROOT=";
  for (std::string line; std::getline(unit, line);)
    if (line.compare(0, kSetting.size(), kSetting) == 0 && line.size() > kSetting.size() &&
        line[kSetting.size()] == '/')
      return line.substr(kSetting.size());
  return {};
}

std::string ComputeRoot() {
  std::string root;
  if (const char* r = getenv("FENMARK_ROOT"); r && *r) {
    root = r;
    // Fixed now, so a later change of directory cannot move the data.
    if (root[0] != '/') {
      char cwd[PATH_MAX];
      if (getcwd(cwd, sizeof cwd)) root = std::string(cwd) + "/" + root;
    }
  } else if (std::string service = InstalledServiceRoot(); !service.empty()) {
    root = service;
  } else if (geteuid() == 0) {
    root = "/var/lib/fenmark";
  } else if (const char* x = getenv("XDG_STATE_HOME"); x && x[0] == '/') {
    // A relative XDG_STATE_HOME is invalid and ignored, as the base
    // directory rules say.
    root = std::string(x) + "/fenmark";
  } else {
    root = HomeDirectory() + "/.local/state/fenmark";
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

constexpr OsVersion kVersion{VER_PLATFORM_WIN32_NT, 5, 1};

bool ParseSession(const char* s, int32_t* out) {
  if (!s || !*s) return false;
  char* end = nullptr;
  errno = 0;
  long v = strtol(s, &end, 10);
  if (errno != 0 || *end != 0 || v < 0 || v > INT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// Whether FENMARK_SESSION counts at all: a switch of the asking process's
// own environment, which only whoever starts that process (the service's
// configuration, a test) sets. Without it a process's session is the
// kernel's, whatever the process declares.
bool SessionsChosenByEnvironment() {
  const char* on = getenv("FENMARK_TRUST_SESSION_ENV");
  return on && strcmp(on, "1") == 0;
}

// FENMARK_SESSION as another process was started with it.
bool SessionFromEnvironment(uint32_t pid, int32_t* out) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%u/environ", pid);
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::string env((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  static const char kName[] = "FENMARK_SESSION=";
  for (size_t pos = 0; pos < env.size();) {
    size_t end = env.find('\0', pos);
    if (end == std::string::npos) end = env.size();
    if (env.compare(pos, sizeof kName - 1, kName) == 0)
      return ParseSession(env.substr(pos + sizeof kName - 1, end - pos - (sizeof kName - 1)).c_str(), out);
    pos = end + 1;
  }
  return false;
}

}  // namespace

const std::string& DataRoot() {
  const TestOverrides* overrides = ActiveTestOverrides();
  const uint32_t generation = overrides ? overrides->dataRootGeneration.load() : 0;
  std::lock_guard<std::mutex> g(gRootLock);
  if (!gRootSet || generation != gRootGeneration || Roots().empty()) {
    std::string root = ComputeRoot();
    MakeDirs(root);
    if (Roots().empty() || Roots().back() != root) Roots().push_back(root);
    gRootSet = true;
    gRootGeneration = generation;
  }
  return Roots().back();
}

int32_t ProcessIdToSessionId(uint32_t pid) {
  // A session chosen for the process tree wins only where the asker trusts
  // such choices: a caller must not name another session to act in it.
  int32_t s;
  if (SessionsChosenByEnvironment()) {
    if (pid == static_cast<uint32_t>(getpid())) {
      if (ParseSession(getenv("FENMARK_SESSION"), &s)) return s;
    } else if (SessionFromEnvironment(pid, &s)) {
      return s;
    }
  }
  char path[64];
  snprintf(path, sizeof path, "/proc/%u", pid);
  struct stat st;
  if (pid == 0 || stat(path, &st) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  snprintf(path, sizeof path, "/proc/%u/sessionid", pid);
  std::ifstream f(path);
  unsigned long long id = 0;
  // No audit sessions in this kernel, or the kernel's "no audit session"
  // (services, containers): session 0, where services live.
  if (!f || !(f >> id) || id == 4294967295ULL) return 0;
  return static_cast<int32_t>(id & uint32_t(INT32_MAX));
}

uint32_t CurrentSessionId() {
  int32_t s = ProcessIdToSessionId(static_cast<uint32_t>(getpid()));
  return s < 0 ? 0 : static_cast<uint32_t>(s);
}

namespace {

// The start time of a running process, 0 when it has ended (a zombie) or
// cannot be read. The fields after the command name (which may hold ')'):
// the state is the first, the start time the twentieth.
uint64_t StartOf(uint32_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%u/stat", pid);
  std::ifstream f(path);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (pid == 0 || close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 1));
  std::string state;
  fields >> state;
  if (state.empty() || state == "Z" || state == "X") return 0;
  constexpr int kBeforeStart = 18;
  std::string skip;
  for (int i = 0; i < kBeforeStart && fields >> skip;) ++i;
  unsigned long long started = 0;
  return fields >> started ? started : 0;
}

#ifndef SO_PEERPIDFD
constexpr int SO_PEERPIDFD = 77;
#endif

}  // namespace

bool PeerProcess(int fd, ProcessMark* mark, int32_t* session) {
  *mark = ProcessMark{};
  *session = -1;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) return false;
  // The pidfd holds the very process that connected: what is read below is
  // its own while the pidfd says it still runs. A kernel without
  // SO_PEERPIDFD opens it by the id, which is then checked to name a
  // process of the connecting account.
  int pidfd = -1;
  len = sizeof pidfd;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &len) != 0) {
    if (errno != ENOPROTOOPT) return false;
    pidfd = static_cast<int>(syscall(SYS_pidfd_open, cred.pid, 0));
    char path[64];
    snprintf(path, sizeof path, "/proc/%d", cred.pid);
    struct stat st {};
    if (pidfd >= 0 && (stat(path, &st) != 0 || st.st_uid != cred.uid)) {
      close(pidfd);
      pidfd = -1;
    }
  }
  if (pidfd < 0) return false;
  const uint64_t started = StartOf(uint32_t(cred.pid));
  const int32_t s = ProcessIdToSessionId(uint32_t(cred.pid));
  pollfd p{pidfd, POLLIN, 0};
  const bool running = poll(&p, 1, 0) == 0;
  close(pidfd);
  if (!running || started == 0 || s < 0) return false;
  *mark = ProcessMark{uint32_t(cred.pid), started};
  *session = s;
  return true;
}

bool StillRunning(const ProcessMark& mark) { return mark.started != 0 && StartOf(mark.pid) == mark.started; }

bool ConsoleSeatSession(uint32_t* session) {
  // logind's record of the seat; a session name that is no number (a
  // greeter's) is not one of ours. FENMARK_SEAT0 names another record of the
  // same form, kept by the suite's stand-in of the interactive logon.
  const char* seatFile = getenv("FENMARK_SEAT0");
  std::ifstream seat(seatFile && seatFile[0] == '/' ? seatFile : "/run/systemd/seats/seat0");
  std::string line;
  while (std::getline(seat, line)) {
    int32_t s;
    if (line.rfind("ACTIVE=", 0) == 0 && ParseSession(line.c_str() + 7, &s)) {
      *session = static_cast<uint32_t>(s);
      return true;
    }
  }
  return false;
}

uint32_t WTSGetActiveConsoleSessionId() {
  uint32_t s = 0;
  return ConsoleSeatSession(&s) ? s : CurrentSessionId();
}

OsVersion GetOsVersion() {
  if (TestOverrides* o = ActiveTestOverrides()) {
    std::lock_guard<std::mutex> g(o->lock);
    if (o->osVersionSet) return o->osVersion;
  }
  return kVersion;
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
