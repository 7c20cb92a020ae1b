#include "fmtest.h"
#include "fmpaths.h"
#include "fmwait.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

extern char** environ;

namespace fmtest {
namespace {

// Never destroyed: the root is removed after static objects are gone.
std::string& RootStore() {
  static std::string* root = new std::string;
  return *root;
}

pid_t& RootOwner() {
  static pid_t pid = 0;
  return pid;
}

std::vector<std::string> ThreadNames() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::string name = ReadFile(e.path().string() + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(e.path().filename().string() + " " + name);
  }
  return names;
}

// Runs after the program's static objects are gone and the exit handlers of
// libraries loaded later have run. A thread still alive here outlives the
// program: it runs on in code and data that exit tears down, and it makes the
// sanitizers' leak checker crash. Threads that are ending get a while.
void CheckNoThreadLeft() {
  if (RootOwner() != getpid()) return;  // a forked child
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's own background thread, started with the first thread
  // the program makes, lives until the process ends.
  const size_t allowed = 2;
#else
  const size_t allowed = 1;
#endif
  if (WaitUntil([&] { return ThreadNames().size() <= allowed; }, std::chrono::seconds(10))) return;
  fprintf(stderr, "fmtest: threads still run at exit:\n");
  for (const std::string& t : ThreadNames()) fprintf(stderr, "  %s\n", t.c_str());
  fflush(stderr);
  _exit(3);
}

// The root is made before any other static initialiser of the test program
// runs (and so before any environment or library reads it).
// A copy that RunChildTest starts gets a root its parent made below the
// parent's own, so that the parent's clean-up takes it also when the copy
// is killed or ends without its own.
constexpr const char* kChildRootVariable = "FMTEST_CHILD_ROOT";

__attribute__((constructor(101))) void MakeRoot() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "fmtest-XXXXXX").string();
  if (const char* given = getenv(kChildRootVariable)) {
    tmpl = given;
    unsetenv(kChildRootVariable);  // not for the programs this one starts
  } else if (!mkdtemp(tmpl.data())) {
    perror("mkdtemp");
    std::abort();
  }
  RootStore() = tmpl;
  RootOwner() = getpid();
  setenv("FENMARK_ROOT", tmpl.c_str(), 1);
  // Windows stay off screen even where a display is up, unless asked for
  // (the X11 tests ask for their own Xvfb); programs the tests start inherit it.
  setenv("FM_UI_BACKEND", "offscreen", 0);
  atexit(CheckNoThreadLeft);
}

// Removed at the very end, after everything that might still write there,
// whether tests ran or were only listed.
__attribute__((destructor(101))) void RemoveRoot() {
  if (RootOwner() != getpid() || getenv("FMTEST_KEEP_ROOT")) return;
  std::error_code ec;
  std::filesystem::remove_all(RootStore(), ec);
}

}  // namespace

const std::string& DataRoot() { return RootStore(); }

std::string MakeTempDir(const std::string& hint) {
  std::string tmpl = DataRoot() + "/" + hint + "-XXXXXX";
  if (!mkdtemp(tmpl.data())) return {};
  return tmpl;
}

std::string BinDir() { return fmpaths::SuiteDir(); }

std::string BinPath(const std::string& name) { return fmpaths::Find(name); }

std::string SharedDir() {
  std::string d;
  if (const char* e = getenv("FM_SHARED_DIR"))
    d = e;
  else if (const char* e = getenv("FM_DEFAULT_SHARED_DIR"))
    d = e;
  if (!d.empty() && std::filesystem::is_directory(d)) return d;
  return {};
}

std::string FingerprintSet(const std::string& set, std::string* why) {
  const std::string shared = SharedDir();
  if (shared.empty()) {
    *why = "no shared data folder (set FM_SHARED_DIR)";
    return {};
  }
  for (const std::string& d : {shared + "/data/fingerprints/" + set, shared + "/" + set})
    if (std::filesystem::is_directory(d)) return d;
  *why = "no fingerprint set '" + set + "' in " + shared + "/data/fingerprints";
  return {};
}

namespace {

int SpawnWith(const std::vector<std::string>& argv, const posix_spawn_file_actions_t* actions) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], actions, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

}  // namespace

int Spawn(const std::vector<std::string>& argv) { return SpawnWith(argv, nullptr); }

int SpawnWithOutput(const std::vector<std::string>& argv, int* out) {
  *out = -1;
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, p[1], STDOUT_FILENO);
  const int pid = SpawnWith(argv, &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(p[1]);
  if (pid < 0) {
    close(p[0]);
    return -1;
  }
  *out = p[0];
  return pid;
}

bool ReadLines(int fd, int lines, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (lines > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char buf[256];
    const ssize_t n = read(fd, buf, sizeof buf < size_t(lines) ? sizeof buf : size_t(lines));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    for (ssize_t i = 0; i < n; ++i) lines -= buf[i] == '\n';
  }
  return true;
}

int Wait(int pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int RunShots(const std::string& program, const std::string& dir, std::string* listing) {
  int out = -1;
  const int pid = SpawnWithOutput({BinPath(program), dir}, &out);
  if (pid <= 0) return -1;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out, buffer, sizeof buffer)) > 0;) listing->append(buffer, size_t(n));
  ::close(out);
  return Wait(pid);
}

int Run(const std::vector<std::string>& argv) {
  int pid = Spawn(argv);
  return pid < 0 ? -1 : Wait(pid);
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return PollUntil(done, limit);
}

namespace {

constexpr const char* kChildReportVariable = "FMTEST_CHILD_REPORT";

class ChildBody : public ::testing::Test {
 public:
  explicit ChildBody(void (*body)()) : mBody(body) {}
  // Says "done" on the parent's pipe only when the body ran to its end
  // without a failure: a copy that ran no test, or not this one, exits 0
  // too, and must not count as a pass.
  void TestBody() override {
    const char* var = getenv(kChildReportVariable);
    const int fd = var ? atoi(var) : -1;
    if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);  // not for what the body starts
    mBody();
    if (fd >= 0 && !HasFailure()) (void)!write(fd, "done", 4);
  }

 private:
  void (*mBody)();
};

}  // namespace

// The child tests of this program, by "Suite.Name".
std::vector<std::string>& ChildTests() {
  static std::vector<std::string>* names = new std::vector<std::string>;
  return *names;
}

constexpr const char* kChildVariable = "FMTEST_CHILD";

bool RegisterChildTest(const char* suite, const char* name, void (*body)(), const char* file, int line) {
  const std::string full = std::string(suite) + "." + name;
  ChildTests().push_back(full);
  const char* wanted = getenv(kChildVariable);
  if (!wanted || full != wanted) return false;
  ::testing::RegisterTest(suite, name, nullptr, nullptr, file, line,
                          [body]() -> ChildBody* { return new ChildBody(body); });
  return true;
}

int RunChildTest(const std::string& test, const std::vector<std::string>& env) {
  // A name that registers nothing would run no test and pass.
  if (std::find(ChildTests().begin(), ChildTests().end(), test) == ChildTests().end()) return -1;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return -1;
  self[n] = 0;
  // This environment, less the variables `env` sets again.
  std::vector<char*> envp;
  std::vector<std::string> added = env;
  added.push_back(std::string(kChildVariable) + "=" + test);
  const std::string childRoot = MakeTempDir("child");
  if (childRoot.empty()) return -1;
  added.push_back(std::string(kChildRootVariable) + "=" + childRoot);
  for (char** e = environ; *e; ++e) {
    const char* eq = strchr(*e, '=');
    const size_t len = eq ? size_t(eq - *e) + 1 : strlen(*e);
    bool replaced = false;
    for (const auto& v : added) replaced = replaced || v.compare(0, len, *e, len) == 0;
    if (!replaced) envp.push_back(*e);
  }
  for (auto& v : added) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=" + test;
  char* args[] = {self, filter.data(), nullptr};
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  // The copy's end of the pipe stays open across its exec (and only there).
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int childFd = 100;
  posix_spawn_file_actions_adddup2(&actions, report[1], childFd);
  std::string reportVar = std::string(kChildReportVariable) + "=" + std::to_string(childFd);
  envp.insert(envp.end() - 1, reportVar.data());
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, self, &actions, nullptr, args, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(report[1]);
  if (spawned != 0) {
    close(report[0]);
    return -1;
  }
  // The word sits in the pipe once the copy has ended; what the copy
  // started may still hold its end, so no reading to the end of the pipe.
  const int status = Wait(pid);
  fcntl(report[0], F_SETFL, O_NONBLOCK);
  std::string said;
  char buf[16];
  ssize_t got;
  while ((got = read(report[0], buf, sizeof buf)) > 0) said.append(buf, static_cast<size_t>(got));
  close(report[0]);
  if (status == 0 && said != "done") {
    fprintf(stderr, "fmtest: child test %s exited 0 but did not run to its end\n", test.c_str());
    return 1;
  }
  return status;
}

uint16_t FreeLoopbackPort() {
  // Outgoing connections take their ports from the system's local port
  // range (32768 up by default); ports are drawn from below it.
  unsigned low = 32768;
  std::istringstream(ReadFile("/proc/sys/net/ipv4/ip_local_port_range")) >> low;
  if (low < 4096) low = 65536;  // no room below: take them from the top instead
  const unsigned first = low < 65536 ? low / 2 : 49152, count = low < 65536 ? low - first : 16384;
  static std::mt19937 random(
      static_cast<unsigned>(getpid()) * 2654435761u ^
      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const uint16_t port = static_cast<uint16_t>(first + random() % count);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 1) == 0;
    close(fd);
    if (free) return port;
  }
  return 0;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

long ProcStatus(int pid, const char* field) {
  std::istringstream lines(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  const std::string key = std::string(field) + ":";
  for (std::string line; std::getline(lines, line);)
    if (line.compare(0, key.size(), key) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  return -1;
}

int ConnectFromLoopback(uint32_t from, uint16_t port, bool waitless) {
  static const uint32_t ephemeral = [] {
    uint32_t low = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
    return low > 2048 ? low : 32768;
  }();
  static std::atomic<uint32_t> next{uint32_t(getpid()) * 7919u};
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (waitless ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(from);
  bool bound = false;
  for (uint32_t tries = 0; !bound && tries < ephemeral; ++tries) {
    a.sin_port = htons(uint16_t(1024 + next.fetch_add(1) % (ephemeral - 1024)));
    bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (!bound && errno != EADDRINUSE) break;
  }
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (!bound ||
      (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && !(waitless && errno == EINPROGRESS))) {
    close(fd);
    return -1;
  }
  return fd;
}

bool FinishConnect(int fd, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    const int r = poll(&p, 1, int(left.count()));
    if (r > 0) break;
    if (r < 0 && errno != EINTR) return false;
  }
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return false;
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

namespace {

constexpr const char* kTurkish = "tr_TR.ISO-8859-9";

// True when the locale now set folds 'I' the Turkish way.
bool SetTurkish() { return setlocale(LC_ALL, kTurkish) != nullptr && tolower('I') != 'i'; }

}  // namespace

TurkishLocale::TurkishLocale() {
  if (SetTurkish()) {
    mActive = true;
    return;
  }
  std::string localedef;
  for (const char* p : {"/usr/bin/localedef", "/bin/localedef"})
    if (access(p, X_OK) == 0) localedef = p;
  if (localedef.empty()) {
    mWhy = "no Turkish locale installed and no localedef to build one";
    return;
  }
  // glibc reads LOCPATH at each setlocale call; tests run one at a time per process.
  const std::string dir = DataRoot() + "/locale";
  std::filesystem::create_directories(dir);
  // localedef may warn and exit non-zero yet build it: setting it is the test.
  (void)Run({localedef, "-i", "tr_TR", "-f", "ISO-8859-9", dir + "/" + kTurkish});
  setenv("LOCPATH", dir.c_str(), 1);
  mActive = SetTurkish();
  if (!mActive) {
    unsetenv("LOCPATH");
    mWhy = "localedef could not build " + std::string(kTurkish);
  }
}

TurkishLocale::~TurkishLocale() {
  setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
}

void Tell(const std::string& line) {
  static std::string test;
  static int told = 0;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "";
  if (name != test) {
    test = name;
    told = 0;
  }
  ::testing::Test::RecordProperty("told" + std::to_string(++told), line);
}

bool SameBytes(const void* a, const void* b, size_t size) { return std::memcmp(a, b, size) == 0; }

SmallDisk::SmallDisk(const std::string& dir, size_t bytes) : mDir(dir) {
  // The namespace is the calling thread's alone (unshare gives it file-system
  // data of its own), so it works beside other threads, which keep the
  // machine's view.
  if (::unshare(CLONE_NEWNS) != 0) {
    mWhy = std::string("no private mount namespace (needs CAP_SYS_ADMIN): ") + std::strerror(errno);
    return;
  }
  // Nothing mounted here reaches the machine's namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    mWhy = std::string("cannot make the mounts private: ") + std::strerror(errno);
    return;
  }
  std::filesystem::create_directories(dir);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("fmtest", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    mWhy = "cannot mount a file system of " + std::to_string(bytes) + " bytes on " + dir + ": " +
           std::strerror(errno);
}

SmallDisk::~SmallDisk() {
  // Detached: a program the test started may still hold a file open there.
  if (Active()) ::umount2(mDir.c_str(), MNT_DETACH);
}

void SmallDisk::Fill() {
  const int fd = ::open((mDir + "/.filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // Large pieces first, then single bytes up to the last one.
  static const std::vector<char> kPiece(size_t{64} << 10, 'f');
  for (size_t piece = kPiece.size(); piece > 0; piece = piece > 1 ? piece / 2 : 0)
    while (::write(fd, kPiece.data(), piece) == static_cast<ssize_t>(piece)) {
    }
  ::close(fd);
}

void SmallDisk::Free() { ::unlink((mDir + "/.filler").c_str()); }

}  // namespace fmtest
