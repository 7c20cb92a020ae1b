// The suite as installed: "cmake --install" into a fresh prefix, then the
// installed server run in debug emulation on a terminal of its own, serving a
// client with a plug-in placed in the installed library folder, and the
// installed program registering itself as a service.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ServiceIdentity.h"
#include "fmpaths.h"
#include "fmtest.h"
#include "plat/registry.h"
#include "plat/testhooks.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string Canonical(const std::string& path) { return fs::weakly_canonical(path).string(); }

// The default value of the registry's library path, "" when there is none.
std::string LibPath() {
  plat::HKEY key = nullptr;
  if (plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, "Software\\Orvane\\LibPaths", plat::KEY_READ, &key) != 0)
    return {};
  char buffer[1280] = {};
  uint32_t size = sizeof buffer - 1;
  uint32_t type = 0;
  const long rc = plat::RegQueryValueEx(key, "", &type, reinterpret_cast<uint8_t*>(buffer), &size);
  plat::RegCloseKey(key);
  return rc == 0 && type == plat::REG_SZ ? std::string(buffer) : std::string();
}

void SetLibPath(const std::string& value) {
  plat::HKEY key = nullptr;
  ASSERT_EQ(0, plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, "Software\\Orvane\\LibPaths",
                                    plat::KEY_ALL_ACCESS, false, &key));
  ASSERT_EQ(0, plat::RegSetValueEx(key, "", plat::REG_SZ, reinterpret_cast<const uint8_t*>(value.c_str()),
                                   static_cast<uint32_t>(value.size() + 1)));
  plat::RegCloseKey(key);
}

// Runs a command with its standard output and error into *out.
int RunLogged(std::vector<std::string> argv, std::string* out) {
  const std::string file = fmtest::MakeTempDir("out") + "/log";
  argv.insert(argv.begin(), {"/bin/sh", "-c", "f=$0; exec \"$@\" >\"$f\" 2>&1 </dev/null", file});
  const int rc = fmtest::Run(argv);
  *out = fmtest::ReadFile(file);
  return rc;
}

// A program on a terminal of its own (the console stands in for the message
// box): its output is read from the terminal, answers are typed into it.
class OnTerminal {
 public:
  OnTerminal(const std::vector<std::string>& argv, const std::string& errFile) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    mPid = forkpty(&mMaster, nullptr, nullptr, nullptr);
    if (mPid == 0) {
      const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err >= 0) ::dup2(err, 2);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }
  ~OnTerminal() {
    if (mPid > 0 && mStatus < 0) {
      ::kill(mPid, SIGKILL);
      ::waitpid(mPid, nullptr, 0);
    }
    if (mMaster >= 0) ::close(mMaster);
  }
  int pid() const { return mPid; }
  const std::string& output() const { return mOutput; }

  // Reads what the program wrote until the text appears or the time is up.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
    return fmtest::WaitUntil([&] { return Drain(), mOutput.find(text) != std::string::npos; }, limit);
  }
  void Type(const std::string& text) {
    ASSERT_EQ(ssize_t(text.size()), ::write(mMaster, text.data(), text.size()));
  }
  // The exit status once the program ended (draining the terminal meanwhile),
  // -1 when it is still running when the time is up.
  int WaitForExit(std::chrono::milliseconds limit) {
    fmtest::WaitUntil(
        [&] {
          Drain();
          int status = 0;
          if (::waitpid(mPid, &status, WNOHANG) == mPid)
            mStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return mStatus >= 0;
        },
        limit);
    return mStatus;
  }

 private:
  void Drain() {
    char buffer[4096];
    pollfd p{mMaster, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      const ssize_t n = ::read(mMaster, buffer, sizeof buffer);
      if (n <= 0) break;
      mOutput.append(buffer, static_cast<size_t>(n));
    }
  }

  int mMaster = -1;
  int mPid = -1;
  int mStatus = -1;
  std::string mOutput;
};

class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix = Canonical(fmtest::MakeTempDir("prefix"));
    bin = prefix + "/" FM_INSTALL_BINDIR;
    lib = prefix + "/" FM_INSTALL_LIBDIR;
    std::string out;
    ASSERT_EQ(0, RunLogged({FM_CMAKE_COMMAND, "--install", FM_BUILD_DIR, "--prefix", prefix}, &out)) << out;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(prefix, ignored);
  }
  std::string prefix, bin, lib;
};

TEST_F(Installed, HoldsTheSuiteAndNothingOfTheTests) {
  for (const std::string& f : {bin + "/idhost", bin + "/reg", lib + "/corelib.so", lib + "/idhostsrv.so",
                               lib + "/remote.so", lib + "/eventlog.so"})
    EXPECT_TRUE(fs::is_regular_file(f)) << f;
  // Nothing built for the tests or the benchmarks, nothing of the build tree's
  // own tools.
  std::set<std::string> development;
  for (const std::string& dir : {fmpaths::TestDir(), fmpaths::SuiteDir() + "/../bench/bin"}) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) development.insert(e.path().filename().string());
  }
  ASSERT_TRUE(development.count("idhost_client")) << "the test artefacts are where the check expects them";
  for (const auto& e : fs::recursive_directory_iterator(prefix)) {
    const std::string name = e.path().filename().string();
    EXPECT_FALSE(development.count(name)) << e.path();
    EXPECT_EQ(std::string::npos, name.find("_test")) << e.path();
  }
  // The unit file names the installed program, the service's data root and
  // its limits.
  const std::string unit = fmtest::ReadFile(prefix + "/lib/systemd/system/IdHost.service");
  for (const std::string& line :
       {"ExecStart=" + bin + "/idhost", std::string("Description=Fenmark fingerprint software server"),
        std::string("Environment=FENMARK_ROOT=" FM_SERVICE_DATA_ROOT),
        std::string("ReadWritePaths=" FM_SERVICE_DATA_ROOT), std::string("TasksMax=8192"),
        std::string("LimitNOFILE=8192"), std::string("TimeoutStopSec=60")})
    EXPECT_NE(std::string::npos, unit.find("\n" + line + "\n")) << line << "\n" << unit;
}

// systemd rates the installed unit's exposure at 4 or below (of 10): the
// service is hardened as far as its work allows.
TEST_F(Installed, TheUnitIsHardened) {
  if (fmtest::Run({"/bin/sh", "-c", "command -v systemd-analyze >/dev/null"}) != 0)
    GTEST_SKIP() << "systemd-analyze is not installed";
  std::string out;
  const int rc = RunLogged({"systemd-analyze", "security", "--offline=yes", "--threshold=40",
                            prefix + "/lib/systemd/system/IdHost.service"},
                           &out);
  EXPECT_EQ(0, rc) << out;
  EXPECT_NE(std::string::npos, out.find("Overall exposure level")) << out;
}

TEST_F(Installed, ServerRunsFromThePrefixAndServesItsPlugins) {
  // A plug-in installed into the library folder beside the suite's own.
  fs::copy_file(fmtest::BinPath("idhost_kvtest.so"), lib + "/idhost_kvtest.so");
  ASSERT_EQ("", LibPath()) << "a fresh data root";
  const std::string errFile = fmtest::MakeTempDir("err") + "/stderr";
  OnTerminal server({bin + "/idhost", "run"}, errFile);
  ASSERT_GT(server.pid(), 0);
  ASSERT_TRUE(server.WaitForOutput("Press 'OK' to stop the server", 30s))
      << server.output() << fmtest::ReadFile(errFile);

  // The client finds the class in the server, which found it in the library
  // folder through its own registration.
  std::string out;
  ASSERT_EQ(0, RunLogged({"timeout", "30", fmtest::BinPath("idhost_client"), lib}, &out))
      << out << fmtest::ReadFile(errFile);
  EXPECT_NE(std::string::npos,
            out.find("server pid " + std::to_string(server.pid()) + " answered 'hello from client!'"))
      << out;

  // Every module of the suite came from the prefix, none from the build tree.
  const std::string maps = fmtest::ReadFile("/proc/" + std::to_string(server.pid()) + "/maps");
  for (const char* m : {"/corelib.so", "/idhostsrv.so", "/platform.so", "/remote.so", "/idhost_kvtest.so"})
    EXPECT_NE(std::string::npos, maps.find(lib + m)) << m << "\n" << maps;
  EXPECT_EQ(std::string::npos, maps.find(Canonical(fmpaths::SuiteDir()) + "/")) << maps;

  server.Type("\n");  // OK
  EXPECT_EQ(0, server.WaitForExit(30s)) << server.output() << fmtest::ReadFile(errFile);
}

TEST_F(Installed, InstallRegistersTheInstalledProgramAndLibraryFolder) {
  const std::string units = fmtest::MakeTempDir("units");
  setenv("FENMARK_UNIT_DIR", units.c_str(), 1);
  setenv("FENMARK_ADMIN", "1", 1);
  plat::SetAdministratorForTest(1);
  std::string out;
  ASSERT_EQ(0, RunLogged({bin + "/idhost", "install"}, &out)) << out;
  // One line says what was done; below the temporary folder the prefix and
  // the data root are out of the service's sight, and a warning says so.
  const std::string done = "idhost: installed the service IdHost (" + units +
                           "/IdHost.service, started at boot; data root " + fmtest::DataRoot() + ")\n";
  EXPECT_EQ(0u, out.find(done)) << out;
  EXPECT_EQ(HiddenFromTheService(bin).empty(), out.find("warning: the service cannot start: its program " +
                                                        bin + "/idhost") == std::string::npos)
      << out;
  EXPECT_EQ(
      HiddenFromTheService(fmtest::DataRoot()).empty(),
      out.find("warning: the service cannot use its data root " + fmtest::DataRoot()) == std::string::npos)
      << out;
  // The unit is the installed one, but for the data root of this install,
  // which lies outside /var/lib (so systemd does not make it).
  std::string installed = fmtest::ReadFile(prefix + "/lib/systemd/system/IdHost.service");
  const std::string made = "StateDirectory=fenmark\n";
  if (const size_t at = installed.find(made); at != std::string::npos) installed.erase(at, made.size());
  for (size_t at = 0; (at = installed.find(FM_SERVICE_DATA_ROOT, at)) != std::string::npos;
       at += fmtest::DataRoot().size())
    installed.replace(at, sizeof FM_SERVICE_DATA_ROOT - 1, fmtest::DataRoot());
  EXPECT_EQ(installed, fmtest::ReadFile(units + "/IdHost.service"));
  EXPECT_EQ(lib, LibPath());

  ASSERT_EQ(0, RunLogged({bin + "/idhost", "uninstall"}, &out)) << out;
  EXPECT_EQ("idhost: removed the service IdHost (" + units + "/IdHost.service)\n", out);
  EXPECT_FALSE(fs::exists(units + "/IdHost.service"));
  EXPECT_EQ("", LibPath());

  // Another installation's library path is left alone by uninstall.
  ASSERT_EQ(0, RunLogged({bin + "/idhost", "install"}, &out)) << out;
  SetLibPath("/opt/other/lib/fenmark");
  ASSERT_EQ(0, RunLogged({bin + "/idhost", "uninstall"}, &out)) << out;
  EXPECT_EQ("/opt/other/lib/fenmark", LibPath());
  unsetenv("FENMARK_UNIT_DIR");
  unsetenv("FENMARK_ADMIN");
}

// The unit's hardening hides the users' homes and the temporary folders
// from the service: a program or data root there is named with the setting.
TEST(ServiceUnit, NamesTheSettingThatHidesAFolderFromTheService) {
  const struct {
    const char* path;
    const char* hiddenBy;
  } cases[] = {
      {"/home/ann/fenmark/bin/idhost", "ProtectHome=yes hides /home"},
      {"/home", "ProtectHome=yes hides /home"},
      {"/root/fenmark-root", "ProtectHome=yes hides /root"},
      {"/run/user/1000/fenmark", "ProtectHome=yes hides /run/user"},
      {"/tmp/fm/bin/idhost", "PrivateTmp=yes hides /tmp"},
      {"/var/tmp/fenmark", "PrivateTmp=yes hides /var/tmp"},
      {"/opt/fenmark/bin/idhost", ""},
      {"/var/lib/fenmark", ""},
      {"/homework/fenmark", ""},
      {"/tmpfs/fenmark", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.hiddenBy, HiddenFromTheService(c.path)) << c.path;
}

}  // namespace
