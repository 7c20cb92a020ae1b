// Services as systemd units (in a unit directory of the test's own) and the
// service dispatcher, stopped by signals, telling a notify socket its state.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "fmtest.h"
#include "plat/error.h"
#include "plat/registry.h"
#include "plat/service.h"
#include "plat/testhooks.h"

namespace fs = std::filesystem;

namespace {

// Points the service functions at a fresh temporary directory and grants administrator rights, so
// a test can write and delete units without touching the system's own. TearDown sets both hooks
// back, since they outlast the fixture.
class ServiceUnits : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fmtest::MakeTempDir("units");
    plat::SetServiceUnitDirectoryForTest(dir);
    plat::SetAdministratorForTest(1);
  }
  void TearDown() override {
    plat::SetServiceUnitDirectoryForTest("");
    plat::SetAdministratorForTest(-1);
  }
  std::string dir;
};

TEST_F(ServiceUnits, InstallWritesTheUnitAndRemoveDeletesIt) {
  struct Case {
    const char* path;
    bool autoStart;
    const char* execStart;
  };
  // A path with a space has to be quoted, since systemd splits ExecStart at spaces. Both cases use
  // one directory and one service name, so the first has to clean up after itself for the second
  // install to succeed.
  const Case cases[] = {
      {"/opt/fenmark/idhost", true, "ExecStart=/opt/fenmark/idhost\n"},
      {"/opt/fen mark/idhost", false, "ExecStart=\"/opt/fen mark/idhost\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(plat::InstallService("IdHost", "Fenmark fingerprint software server", c.path, c.autoStart));
    const std::string unit = fmtest::ReadFile(dir + "/IdHost.service");
    EXPECT_NE(std::string::npos, unit.find("Description=Fenmark fingerprint software server\n")) << unit;
    EXPECT_NE(std::string::npos, unit.find(c.execStart)) << unit;
    // The install section is written in both cases; whether the service starts at boot is decided
    // by the link in multi-user.target.wants alone.
    EXPECT_NE(std::string::npos, unit.find("WantedBy=multi-user.target\n")) << unit;
    const std::string wants = dir + "/multi-user.target.wants/IdHost.service";
    EXPECT_EQ(c.autoStart, fs::is_symlink(wants));
    if (c.autoStart) {
      EXPECT_EQ(fs::canonical(dir + "/IdHost.service"), fs::canonical(wants));
    }

    // Twice: 1073, and the unit stays as it was.
    EXPECT_FALSE(plat::InstallService("IdHost", "other", "/other", true));
    EXPECT_EQ(plat::ERROR_SERVICE_EXISTS, plat::GetLastError());
    EXPECT_EQ(unit, fmtest::ReadFile(dir + "/IdHost.service"));

    ASSERT_TRUE(plat::UninstallService("IdHost"));
    EXPECT_FALSE(fs::exists(dir + "/IdHost.service"));
    // is_symlink looks at the link itself. exists would follow it and report false for a link
    // whose unit is already gone.
    EXPECT_FALSE(fs::is_symlink(wants));
    EXPECT_FALSE(plat::UninstallService("IdHost"));
    EXPECT_EQ(plat::ERROR_SERVICE_DOES_NOT_EXIST, plat::GetLastError());
  }
  // Nothing but the (empty) wants directory is left behind.
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_TRUE(e.is_directory()) << e.path();
}

TEST_F(ServiceUnits, RefusedWithoutRightsAndForBadInput) {
  plat::SetAdministratorForTest(0);
  EXPECT_FALSE(plat::InstallService("IdHost", "x", "/bin/x", true));
  EXPECT_EQ(plat::ERROR_ACCESS_DENIED, plat::GetLastError());
  EXPECT_FALSE(plat::UninstallService("IdHost"));
  EXPECT_EQ(plat::ERROR_ACCESS_DENIED, plat::GetLastError());
  EXPECT_FALSE(fs::exists(dir + "/IdHost.service"));

  plat::SetAdministratorForTest(1);
  // Names that would leave the unit directory, and text that would add lines.
  EXPECT_FALSE(plat::InstallService("../IdHost", "x", "/bin/x", true));
  EXPECT_EQ(plat::ERROR_INVALID_PARAMETER, plat::GetLastError());
  EXPECT_FALSE(plat::InstallService("IdHost", "x\nExecStartPre=/bin/evil", "/bin/x", true));
  EXPECT_FALSE(plat::InstallService("IdHost", "x", "/bin/x\nUser=root", true));
  EXPECT_FALSE(plat::UninstallService("a/b"));
  EXPECT_FALSE(fs::exists(dir + "/IdHost.service"));
}

TEST_F(ServiceUnits, AMissingUnitDirectoryIsAFileError) {
  plat::SetServiceUnitDirectoryForTest(dir + "/missing");
  EXPECT_FALSE(plat::InstallService("IdHost", "x", "/bin/x", true));
  EXPECT_EQ(plat::ERROR_PATH_NOT_FOUND, plat::GetLastError());
}

// Runs service_child with a notify socket; returns its output and the
// messages the socket received.
struct ChildRun {
  std::string out;
  // One '|' follows each datagram, so the text shows where messages end and in which order they
  // came.
  std::string notes;
  int rc = -1;
};

ChildRun RunChild(bool early, bool signal) {
  ChildRun r;
  const std::string tmp = fmtest::MakeTempDir("svc");
  const std::string sockPath = tmp + "/notify";
  int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sockPath.c_str());
  // Bound before the child starts, so messages it sends wait in the socket's queue until they are
  // read after its exit.
  EXPECT_EQ(0, bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  setenv("NOTIFY_SOCKET", sockPath.c_str(), 1);
  const std::string outFile = tmp + "/out";
  // exec replaces the shell with the child, so pid is the child's own and the signal below reaches
  // it directly. The paths are passed as arguments and need no escaping inside the script.
  const int pid = fmtest::Spawn({"/bin/sh", "-c", "exec \"$0\" \"$1\" >\"$2\"",
                                 fmtest::BinPath("service_child"), early ? "early" : "late", outFile});
  unsetenv("NOTIFY_SOCKET");
  // Wait until the body runs, then stop it.
  EXPECT_TRUE(fmtest::WaitUntil([&] { return fmtest::ReadFile(outFile).find("ready") != std::string::npos; },
                                std::chrono::seconds(30)));
  // Sent only after the wait for "ready", because an earlier signal could hit the process before
  // it handles one.
  if (signal) kill(pid, SIGINT);
  r.rc = fmtest::Wait(pid);
  r.out = fmtest::ReadFile(outFile);
  char buf[256];
  for (;;) {
    // The child has exited, so nothing more will come from it: MSG_DONTWAIT ends the loop with an
    // error on an empty queue instead of blocking.
    ssize_t n = recv(sock, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
    r.notes.append(buf, static_cast<size_t>(n));
    r.notes += "|";
  }
  close(sock);
  return r;
}

TEST(ServiceDispatcher, SignalsBecomeTheStopRequest) {
  // SIGINT while serving; SIGTERM sent before the dispatcher ran.
  for (bool early : {false, true}) {
    SCOPED_TRACE(early ? "early SIGTERM" : "SIGINT");
    // With early set, RunChild sends nothing and the child's own mode has to bring the stop;
    // otherwise the SIGINT does.
    const ChildRun r = RunChild(early, !early);
    EXPECT_EQ(0, r.rc) << r.out;
    // The stop is handed over whenever it came; the body always ran.
    for (const char* line : {"ready\n", "control 1\n", "done 1 status 1\n"})
      EXPECT_NE(std::string::npos, r.out.find(line)) << r.out;
    // Compared whole, so a missing, repeated or swapped message fails. READY=1 is expected even
    // when the stop came first.
    EXPECT_EQ("READY=1|STOPPING=1|", r.notes);
  }
}

}  // namespace
