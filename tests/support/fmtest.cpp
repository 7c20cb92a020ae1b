#include "fmtest.h"
#include "fmpaths.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace fmtest {
namespace {

std::string& RootStore() {
  static std::string root;
  return root;
}

// The root is made before any other static initialiser of the test program
// runs (and so before any environment or library reads it), and removed when
// the tests end.
__attribute__((constructor(101))) void MakeRoot() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "fmtest-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    perror("mkdtemp");
    std::abort();
  }
  RootStore() = tmpl;
  setenv("FENMARK_ROOT", tmpl.c_str(), 1);
}

class RootEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    if (!getenv("FMTEST_KEEP_ROOT")) {
      std::error_code ec;
      std::filesystem::remove_all(RootStore(), ec);
    }
  }
};

const auto* const gRootEnvironment = ::testing::AddGlobalTestEnvironment(new RootEnvironment);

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
  if (const char* e = getenv("FM_SHARED_DIR")) d = e;
  if (!d.empty() && std::filesystem::is_directory(d)) return d;
  return {};
}

int Spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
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

int Run(const std::vector<std::string>& argv) {
  int pid = Spawn(argv);
  return pid < 0 ? -1 : Wait(pid);
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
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
  if (!bound || (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 &&
                 !(waitless && errno == EINPROGRESS))) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace fmtest
