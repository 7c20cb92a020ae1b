// Data root, sessions and OS version.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "fmtest.h"
#include "plat/error.h"
#include "plat/peer.h"
#include "plat/process.h"
#include "plat/testhooks.h"

using namespace plat;

namespace {

using Env = std::map<std::string, std::optional<std::string>>;  // nullopt: unset

struct Child {
  pid_t pid = -1;
  int out = -1;  // the child's standard output
  int in = -1;   // the child's standard input
};

// Starts mod_probe with changes to the environment and a working directory.
Child StartProbe(const std::vector<std::string>& args, const Env& env, const std::string& cwd = "") {
  int out[2], in[2];
  if (pipe(out) != 0 || pipe(in) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(in[0], 0);
    close(out[0]);
    close(out[1]);
    close(in[0]);
    close(in[1]);
    for (const auto& [k, v] : env) {
      if (v)
        setenv(k.c_str(), v->c_str(), 1);
      else
        unsetenv(k.c_str());
    }
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    std::string probe = fmtest::BinPath("mod_probe");
    std::vector<char*> argv{probe.data()};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(probe.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  close(in[0]);
  return {pid, out[0], in[1]};
}

std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

std::string Finish(Child c, int* status) {
  close(c.in);
  std::string rest;
  char buf[256];
  ssize_t n;
  while ((n = read(c.out, buf, sizeof buf)) > 0) rest.append(buf, static_cast<size_t>(n));
  close(c.out);
  *status = fmtest::Wait(c.pid);
  return rest;
}

bool IsDir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

TEST(Process, DataRootChoice) {
  // A place an unprivileged user can write to: as root the probe runs as
  // user 65534, so that the rules for ordinary accounts apply.
  std::string base = (std::filesystem::temp_directory_path() / "fmroot-XXXXXX").string();
  ASSERT_NE(mkdtemp(base.data()), nullptr);
  // Outside the test's data root, which that user cannot enter: removed at
  // the end of the test also when an assertion leaves it early.
  struct Removed {
    const std::string& dir;
    ~Removed() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } removed{base};
  chmod(base.c_str(), 0777);
  const bool root = geteuid() == 0;
  std::string nobodyHome = "/";
  if (struct passwd* pw = getpwuid(65534); pw && pw->pw_dir && pw->pw_dir[0] == '/') nobodyHome = pw->pw_dir;

  struct Case {
    const char* what;
    Env env;
    std::string cwd;
    std::string expected;
    bool created;
  };
  std::vector<Case> cases = {
      {"FENMARK_ROOT, trailing separators cut, missing parents made",
       {{"FENMARK_ROOT", base + "/a/b//"}},
       "",
       base + "/a/b",
       true},
      {"relative FENMARK_ROOT is fixed against the start directory",
       {{"FENMARK_ROOT", "rel/root"}},
       base,
       base + "/rel/root",
       true},
      {"XDG_STATE_HOME",
       {{"FENMARK_ROOT", std::nullopt}, {"XDG_STATE_HOME", base + "/xdg"}, {"HOME", base + "/h0"}},
       "",
       base + "/xdg/fenmark",
       true},
      {"relative XDG_STATE_HOME is ignored",
       {{"FENMARK_ROOT", std::nullopt}, {"XDG_STATE_HOME", "xdg"}, {"HOME", base + "/h1"}},
       base,
       base + "/h1/.local/state/fenmark",
       true},
      {"HOME",
       {{"FENMARK_ROOT", ""}, {"XDG_STATE_HOME", std::nullopt}, {"HOME", base + "/h2"}},
       "",
       base + "/h2/.local/state/fenmark",
       true},
      {"the installed service's data root, for every account",
       {{"FENMARK_ROOT", std::nullopt},
        {"FENMARK_UNIT_DIR", base + "/units"},
        {"XDG_STATE_HOME", base + "/xdg3"}},
       "",
       base + "/service",
       true},
      {"FENMARK_ROOT before the service's",
       {{"FENMARK_ROOT", base + "/own"}, {"FENMARK_UNIT_DIR", base + "/units"}},
       "",
       base + "/own",
       true},
      {"a unit whose root is not absolute counts as none",
       {{"FENMARK_ROOT", std::nullopt},
        {"FENMARK_UNIT_DIR", base + "/badunits"},
        {"XDG_STATE_HOME", base + "/xdg4"}},
       "",
       base + "/xdg4/fenmark",
       true},
  };
  // The units of an installed service; the other cases see none.
  for (const auto& [dir, root] :
       {std::pair{"/units", base + "/service"}, std::pair{"/badunits", std::string("rel")}}) {
    std::filesystem::create_directories(base + dir);
    std::ofstream(base + dir + "/IdHost.service")
        << "[Service]\nType=notify\nEnvironment=FENMARK_ROOT=" << root << "\nTasksMax=8192\n";
  }
  chmod((base + "/units").c_str(), 0755);
  chmod((base + "/badunits").c_str(), 0755);
  setenv("FENMARK_UNIT_DIR", (base + "/nounits").c_str(), 1);
  if (root) {
    // Without HOME the account's own home, never a shared directory.
    cases.push_back(
        {"no HOME",
         {{"FENMARK_ROOT", std::nullopt}, {"XDG_STATE_HOME", std::nullopt}, {"HOME", std::nullopt}},
         "",
         (nobodyHome == "/" ? "" : nobodyHome) + "/.local/state/fenmark",
         false});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args;
    if (root) args.push_back("--drop");
    args.push_back("root");
    int status = -1;
    std::string out = Finish(StartProbe(args, c.env, c.cwd), &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, c.expected + "\n");
    if (c.created) {
      EXPECT_TRUE(IsDir(c.expected));
    }
  }
  unsetenv("FENMARK_UNIT_DIR");
}

TEST(Process, DataRootIsReadOnceAndResetKeepsOldReferences) {
  const std::string& first = DataRoot();
  EXPECT_EQ(first, fmtest::DataRoot());
  const std::string other = fmtest::MakeTempDir("other") + "/root";

  setenv("FENMARK_ROOT", other.c_str(), 1);
  EXPECT_EQ(DataRoot(), fmtest::DataRoot()) << "read once per process";
  ResetDataRootForTest();
  EXPECT_EQ(DataRoot(), other);
  EXPECT_TRUE(IsDir(other));
  EXPECT_EQ(first, fmtest::DataRoot()) << "a reference handed out earlier stays valid";

  setenv("FENMARK_ROOT", fmtest::DataRoot().c_str(), 1);
  ResetDataRootForTest();
  EXPECT_EQ(DataRoot(), fmtest::DataRoot());
}

// Restores an environment variable at the end of a scope.
class EnvKept {
 public:
  explicit EnvKept(const char* name) : mName(name) {
    if (const char* v = getenv(name)) mValue = v;
  }
  ~EnvKept() {
    if (mValue)
      setenv(mName, mValue->c_str(), 1);
    else
      unsetenv(mName);
  }
  EnvKept(const EnvKept&) = delete;
  EnvKept& operator=(const EnvKept&) = delete;

 private:
  const char* mName;
  std::optional<std::string> mValue;
};

// A process's session is the kernel's. FENMARK_SESSION counts only where the
// asking process itself runs with the test switch: a caller cannot name the
// session a service counts it under.
TEST(Process, Sessions) {
  EnvKept session("FENMARK_SESSION");
  EnvKept trust("FENMARK_TRUST_SESSION_ENV");
  const uint32_t self = static_cast<uint32_t>(getpid());

  unsetenv("FENMARK_SESSION");
  unsetenv("FENMARK_TRUST_SESSION_ENV");
  const int32_t kernel = ProcessIdToSessionId(self);
  EXPECT_GE(kernel, 0);
  EXPECT_EQ(CurrentSessionId(), static_cast<uint32_t>(kernel));

  // The declared session of another process that is sure of its own choice,
  // asked by one without the switch (the service), and by one with it.
  const Env declared = {{"FENMARK_SESSION", std::string("9")},
                        {"FENMARK_TRUST_SESSION_ENV", std::string("1")}};
  for (const bool trusted : {false, true}) {
    SCOPED_TRACE(trusted ? "switch on" : "switch off");
    if (trusted)
      setenv("FENMARK_TRUST_SESSION_ENV", "1", 1);
    else
      unsetenv("FENMARK_TRUST_SESSION_ENV");
    setenv("FENMARK_SESSION", "7", 1);
    EXPECT_EQ(ProcessIdToSessionId(self), trusted ? 7 : kernel);
    EXPECT_EQ(CurrentSessionId(), static_cast<uint32_t>(trusted ? 7 : kernel));
    for (const char* bad : {"x", "-1", "3x", "99999999999"}) {
      setenv("FENMARK_SESSION", bad, 1);
      EXPECT_EQ(ProcessIdToSessionId(self), kernel) << bad;
    }
    unsetenv("FENMARK_SESSION");

    Child c = StartProbe({"session"}, declared);
    ASSERT_GT(c.pid, 0);
    EXPECT_EQ(ReadLine(c.out), "9") << "its own view";
    EXPECT_EQ(ProcessIdToSessionId(static_cast<uint32_t>(c.pid)), trusted ? 9 : kernel);
    int status = -1;
    Finish(c, &status);
    EXPECT_EQ(status, 0);
  }

  // Without a seat manager the console's session is the one this process
  // runs in.
  if (access("/run/systemd/seats/seat0", F_OK) != 0) {
    setenv("FENMARK_SESSION", "7", 1);
    EXPECT_EQ(WTSGetActiveConsoleSessionId(), 7u);
  }

  SetLastError(0);
  EXPECT_EQ(ProcessIdToSessionId(999999999u), -1);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// The process at the other end of a local connection is known by more than
// its id: its session is read while it runs, and once it has ended its
// mark names no process, whatever takes its id; one that ended before it
// was asked after has no session.
TEST(Process, APeerIsKnownByItsProcessNotItsId) {
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string name = "fenmark-peer-test-" + std::to_string(getpid());
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  const auto len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&addr), len));
  ASSERT_EQ(0, listen(listener, 4));
  // A child that connects, then ends when told (stays: until its pipe closes).
  auto connectFrom = [&](bool stays, int* release) {
    int go[2];
    if (pipe(go) != 0) return pid_t(-1);
    const pid_t pid = fork();
    if (pid == 0) {
      close(go[1]);
      const int c = socket(AF_UNIX, SOCK_STREAM, 0);
      const bool connected = connect(c, reinterpret_cast<sockaddr*>(&addr), len) == 0;
      char byte = 0;
      if (stays) (void)!read(go[0], &byte, 1);
      _exit(connected ? 0 : 1);
    }
    close(go[0]);
    *release = go[1];
    return pid;
  };
  for (const bool stays : {true, false}) {
    SCOPED_TRACE(stays ? "the peer runs" : "the peer ended");
    int release = -1;
    const pid_t pid = connectFrom(stays, &release);
    ASSERT_GT(pid, 0);
    const int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    int status = -1;
    if (!stays) {
      ASSERT_EQ(pid, waitpid(pid, &status, 0));
    }
    ProcessMark mark;
    int32_t session = 0;
    EXPECT_EQ(stays, PeerProcess(accepted, &mark, &session));
    EXPECT_EQ(stays ? ProcessIdToSessionId(uint32_t(getpid())) : -1, session);
    EXPECT_EQ(stays ? uint32_t(pid) : 0u, mark.pid);
    EXPECT_EQ(stays, StillRunning(mark));
    close(release);
    if (stays) {
      ASSERT_EQ(pid, waitpid(pid, &status, 0));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(StillRunning(mark));
    close(accepted);
  }
  close(listener);
}

TEST(Process, OsVersionOverride) {
  auto same = [](OsVersion a, OsVersion b) {
    return a.platformId == b.platformId && a.major == b.major && a.minor == b.minor;
  };
  EXPECT_TRUE(same(GetOsVersion(), {VER_PLATFORM_WIN32_NT, 5, 1}));
  OsVersion old{VER_PLATFORM_WIN32_WINDOWS, 4, 10};
  SetOsVersionForTest(&old);
  EXPECT_TRUE(same(GetOsVersion(), old));
  SetOsVersionForTest(nullptr);
  EXPECT_TRUE(same(GetOsVersion(), {VER_PLATFORM_WIN32_NT, 5, 1}));
}
