// Services as systemd units, and the signal-driven dispatcher of service mode.
#include "plat/service.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "modes.h"
#include "plat/error.h"
#include "plat/registry.h"
#include "testoverrides.h"

namespace plat {
namespace {

// Longer names make unit file names systemd refuses.
constexpr size_t kMaxNameLen = 200;
// The service loop looks at the body's end this often.
constexpr long kStopPollNs = 50L * 1000 * 1000;

// The last state given to SetServiceStatus, 0 before the first call. Atomic because the service
// body and the dispatcher run on different threads.
std::atomic<uint32_t> gStatus{0};
std::atomic<bool> gStopping{false};

std::string UnitPath(const std::string& dir, const std::string& name) {
  return dir + "/" + name + ".service";
}
// The link by which systemd starts the unit with multi-user.target; InstallService makes it only
// for autoStart.
std::string WantsLink(const std::string& dir, const std::string& name) {
  return dir + "/multi-user.target.wants/" + name + ".service";
}

// A name that is a plain file name: no separators, no dot files.
bool ValidName(const std::string& name) {
  if (name.empty() || name[0] == '.' || name.size() > kMaxNameLen) return false;
  for (char c : name)
    if (c == '/' || c == '\n' || c == '\r' || c == '\0') return false;
  return true;
}

// A write may take only part of the text or be interrupted by a signal, so it goes on from the
// bytes already done.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

constexpr const char kSystemUnitDirectory[] = "/etc/systemd/system";

// systemctl is asked to reload only where systemd is the init process.
void ReloadSystemd() {
  // A unit written elsewhere (a test's folder, the install's staging
  // folder) is none that systemd reads.
  if (ServiceUnitDirectory() != kSystemUnitDirectory) return;
  // Zero-filled and read one byte short, so the text is always terminated. The kernel ends the
  // name with a newline, hence the comparison of the first 7 characters only.
  char comm[32] = {};
  int fd = open("/proc/1/comm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t n = read(fd, comm, sizeof comm - 1);
  close(fd);
  if (n <= 0 || std::strncmp(comm, "systemd", 7) != 0) return;
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execlp("systemctl", "systemctl", "daemon-reload", static_cast<char*>(nullptr));
    // Reached only when exec failed. _exit skips the exit handlers and the buffered output that
    // the child copied from its parent.
    _exit(127);
  }
  if (pid > 0) {
    int st = 0;
    // Waiting keeps the child from staying behind as a zombie. Its exit status is not looked at,
    // so a failed reload does not fail the install or uninstall.
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }
}

// Sends one datagram of systemd's notify protocol. Without NOTIFY_SOCKET, as when started by hand,
// it does nothing, and send errors are dropped.
void Notify(const char* message) {
  const char* path = getenv("NOTIFY_SOCKET");
  if (!path || !*path) return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const size_t len = std::strlen(path);
  if (len >= sizeof addr.sun_path) return;
  std::memcpy(addr.sun_path, path, len);
  if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';  // abstract name
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // The exact length matters for abstract names, where trailing zero bytes would count as part of
  // the name: for @abc it is the offset of sun_path plus 4.
  const socklen_t alen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len);
  (void)sendto(fd, message, std::strlen(message), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), alen);
  close(fd);
}

}  // namespace

// The test override comes first, then the environment variable, then the system folder; an empty
// setting counts as not set.
std::string ServiceUnitDirectory() {
  if (TestOverrides* o = ActiveTestOverrides()) {
    std::lock_guard<std::mutex> guard(o->lock);
    if (!o->unitDirectory.empty()) return o->unitDirectory;
  }
  if (const char* e = getenv("FENMARK_UNIT_DIR"); e && *e) return e;
  return kSystemUnitDirectory;
}

// Checks its input, writes the unit under a temporary name, links it into place, adds the
// autostart link and asks systemd to reload. Failures set the last error, success sets it to 0.
bool InstallService(const std::string& name, const std::string& displayName, const std::string& programPath,
                    bool autoStart, const std::string& serviceSettings) {
  // A line break in the display name or path would start a new line in the unit file. The settings
  // may hold several lines, but must end with a newline so that the text after them starts on its
  // own line.
  if (!ValidName(name) || programPath.empty() ||
      (!serviceSettings.empty() && serviceSettings.back() != '\n') ||
      displayName.find_first_of("\r\n") != std::string::npos ||
      programPath.find_first_of("\r\n\"") != std::string::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!IsAdministrator()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  const std::string dir = ServiceUnitDirectory();
  const std::string unit = UnitPath(dir, name);
  struct stat st;
  // lstat also sees a dangling link of that name. This is only the early answer; the link call
  // below decides when two installs race.
  if (lstat(unit.c_str(), &st) == 0) {
    SetLastError(ERROR_SERVICE_EXISTS);
    return false;
  }
  std::string exec = programPath;
  // An unquoted blank would end the program name in ExecStart, so /opt/my app/run is written in
  // double quotes. Quotes inside the path were refused above.
  if (exec.find(' ') != std::string::npos || exec.find('\t') != std::string::npos) exec = "\"" + exec + "\"";
  // Type=notify makes systemd hold the unit as starting until READY=1 arrives, which
  // SetServiceStatus sends for SERVICE_RUNNING.
  const std::string text = "[Unit]\nDescription=" + displayName +
                           "\n\n[Service]\nType=notify\nExecStart=" + exec + "\nKillMode=mixed\n" +
                           serviceSettings + "\n[Install]\nWantedBy=multi-user.target\n";
  // Written beside the unit and linked into place: a crash leaves either no
  // unit or a whole one, and a unit made meanwhile is not overwritten.
  const std::string temp = unit + ".tmp." + std::to_string(getpid());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPublicFileMode);
  if (fd < 0) {
    // Only a missing unit directory makes the open fail with ENOENT.
    if (errno == ENOENT)
      SetLastError(ERROR_PATH_NOT_FOUND);
    else
      SetLastErrorFromErrno(errno);
    return false;
  }
  // Synced before the link is made, so the unit's final name cannot appear ahead of its contents.
  bool ok = WriteAll(fd, text) && fsync(fd) == 0;
  // Saved at once, since close and unlink may change errno.
  const int writeErr = errno;
  close(fd);
  if (!ok) {
    unlink(temp.c_str());
    SetLastErrorFromErrno(writeErr);
    return false;
  }
  // Unlike rename, link fails with EEXIST instead of replacing a file that is already there.
  if (link(temp.c_str(), unit.c_str()) != 0) {
    const int err = errno;
    unlink(temp.c_str());
    if (err == EEXIST)
      SetLastError(ERROR_SERVICE_EXISTS);
    else
      SetLastErrorFromErrno(err);
    return false;
  }
  unlink(temp.c_str());
  if (autoStart) {
    const std::string wants = dir + "/multi-user.target.wants";
    if (mkdir(wants.c_str(), kPublicDirMode) != 0 && errno != EEXIST) {
      const int err = errno;
      // Takes the unit back out; otherwise a second try would be answered with
      // ERROR_SERVICE_EXISTS.
      unlink(unit.c_str());
      SetLastErrorFromErrno(err);
      return false;
    }
    const std::string linkPath = WantsLink(dir, name);
    unlink(linkPath.c_str());  // a stale link of an older install
    // The target is relative to the wants folder, so the link still holds when the whole unit
    // folder is moved, for example out of a staging folder.
    if (symlink(("../" + name + ".service").c_str(), linkPath.c_str()) != 0) {
      const int err = errno;
      unlink(unit.c_str());
      SetLastErrorFromErrno(err);
      return false;
    }
  }
  ReloadSystemd();
  SetLastError(0);
  return true;
}

bool UninstallService(const std::string& name) {
  if (!ValidName(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!IsAdministrator()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  const std::string dir = ServiceUnitDirectory();
  const std::string unit = UnitPath(dir, name);
  // The result is ignored because a service installed without autoStart has no such link. Removing
  // it before the unit avoids leaving it dangling.
  unlink(WantsLink(dir, name).c_str());
  if (unlink(unit.c_str()) != 0) {
    if (errno == ENOENT)
      SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    else
      SetLastErrorFromErrno(errno);
    return false;
  }
  ReloadSystemd();
  SetLastError(0);
  return true;
}

// Threads inherit the mask of the thread that creates them, so call this before starting any. A
// thread that does not block these signals could receive one and end the process by its default
// action.
void PrepareServiceSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Runs body on a worker thread while the calling thread waits for signals and passes them to
// control. A stop signal does not end the loop: body has to return by itself, normally because
// control told it to.
bool RunServiceDispatcher(const std::function<void()>& body,
                          const std::function<void(uint32_t control)>& control) {
  PrepareServiceSignals();
  std::atomic<bool> done{false};
  std::thread worker;
  try {
    worker = std::thread([&] {
      body();
      done.store(true);
    });
  } catch (const std::system_error&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // Short waits let the loop see the body's end without a signal of its own.
  const timespec slice{0, kStopPollNs};
  while (!done.load()) {
    // Takes a blocked signal that is pending, also one that came before the loop began. A timeout
    // gives -1 and just leads to the next look at done. Each further signal taken calls control
    // again.
    int sig = sigtimedwait(&set, nullptr, &slice);
    if (sig == SIGTERM || sig == SIGINT) control(SERVICE_CONTROL_STOP);
  }
  worker.join();
  return true;
}

// Stores any state, but tells systemd only about running and stopped.
void SetServiceStatus(uint32_t state, uint32_t exitCode) {
  gStatus.store(state);
  if (state == SERVICE_RUNNING) {
    Notify("READY=1");
  } else if (state == SERVICE_STOPPED) {
    if (exitCode != 0) {
      // The mask clears the top bit, so the number stays positive as a signed 32-bit value:
      // 0x80004005 is sent as 16389.
      const std::string m = "STOPPING=1\nERRNO=" + std::to_string(exitCode & 0x7FFFFFFF);
      Notify(m.c_str());
    } else {
      Notify("STOPPING=1");
    }
  }
}

uint32_t GetServiceStatus() { return gStatus.load(); }

// Only raises a flag for ServiceStopping to report; it sends no signal and leaves the stored
// status alone.
void MarkServiceStopping() { gStopping.store(true); }
bool ServiceStopping() { return gStopping.load(); }

}  // namespace plat
