// The server program as users run it: copies of idhost, its body and the
// plug-ins it needs in a fresh directory (so only those are registered),
// started as child processes with the traces of the server on stderr.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fmtest.h"
#include "plat/registry.h"
#include "plat/testhooks.h"

namespace fs = std::filesystem;

namespace {

void SetRegString(const char* keyPath, const char* name, const std::string& value) {
  plat::HKEY key = nullptr;
  ASSERT_EQ(0, plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, keyPath, plat::KEY_ALL_ACCESS, false, &key));
  ASSERT_EQ(0, plat::RegSetValueEx(key, name, plat::REG_SZ, reinterpret_cast<const uint8_t*>(value.c_str()),
                                   static_cast<uint32_t>(value.size() + 1)));
  plat::RegCloseKey(key);
}

void SetRegNumber(const char* keyPath, const char* name, uint32_t value) {
  plat::HKEY key = nullptr;
  ASSERT_EQ(0, plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, keyPath, plat::KEY_ALL_ACCESS, false, &key));
  ASSERT_EQ(0, plat::RegSetValueEx(key, name, plat::REG_DWORD, reinterpret_cast<const uint8_t*>(&value), 4));
  plat::RegCloseKey(key);
}

bool HasAll(const std::string& text, const std::vector<std::string>& parts) {
  for (const std::string& p : parts)
    if (text.find(p) == std::string::npos) return false;
  return true;
}

class Server : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetAdministratorForTest(1);
    prog = fmtest::MakeTempDir("prog");
    units = fmtest::MakeTempDir("units");
    for (const char* f : {"idhost", "idhostsrv.so", "corelib.so", "platform.so", "platgfx.so", "eventlog.so",
                          "remote.so", "platacct.so", "idhost_kvtest.so"}) {
      if (fs::exists(fmtest::BinPath(f)))
        fs::copy_file(fmtest::BinPath(f), prog + "/" + f, fs::copy_options::overwrite_existing);
    }
    for (const char* m : {"main", "service", "server", "daemon"})
      SetRegString("SOFTWARE\\zdbg_trace\\1.0\\idhostsrv", m, "t");
    setenv("FENMARK_UNIT_DIR", units.c_str(), 1);
    setenv("FENMARK_ADMIN", "1", 1);
  }
  void TearDown() override {
    for (int pid : running) {
      kill(pid, SIGKILL);
      fmtest::Wait(pid);
    }
    unsetenv("FENMARK_UNIT_DIR");
    unsetenv("FENMARK_ADMIN");
  }
  bool HaveRemote() const { return fs::exists(prog + "/remote.so"); }

  // Runs idhost with args to its end; stderr into *err.
  int Run(const std::vector<std::string>& args, std::string* err) {
    const std::string errFile = fmtest::MakeTempDir("err") + "/stderr";
    std::vector<std::string> argv = {"/bin/sh", "-c", "f=$0; exec \"$@\" 2>\"$f\" </dev/null", errFile,
                                     prog + "/idhost"};
    argv.insert(argv.end(), args.begin(), args.end());
    const int rc = fmtest::Run(argv);
    *err = fmtest::ReadFile(errFile);
    return rc;
  }
  // Starts idhost in service mode; its stderr goes to *errFile. setup: shell
  // commands run first (the service's limits).
  int Start(std::string* errFile, const std::string& setup = "") {
    *errFile = fmtest::MakeTempDir("err") + "/stderr";
    const int pid = fmtest::Spawn(
        {"/bin/sh", "-c", setup + "exec \"$0\" 2>\"$1\" </dev/null", prog + "/idhost", *errFile});
    running.push_back(pid);
    return pid;
  }
  // Waits until the file holds all parts (at most ms).
  bool WaitFor(const std::string& file, const std::vector<std::string>& parts, int ms = 30000) {
    return fmtest::WaitUntil([&] { return HasAll(fmtest::ReadFile(file), parts); },
                             std::chrono::milliseconds(ms));
  }
  int Stop(int pid, int sig = SIGTERM) {
    kill(pid, sig);
    const int rc = fmtest::Wait(pid);
    std::erase(running, pid);
    return rc;
  }
  // The client's call of the test class in the server (through "kvserver"
  // unless a location is given); its output in *out.
  int Call(std::string* out, const std::string& location = "kvserver") {
    const std::string outFile = fmtest::MakeTempDir("client") + "/out";
    const int rc = fmtest::Run({"/bin/sh", "-c", "exec timeout 20 \"$0\" \"$1\" \"$3\" >\"$2\" 2>&1",
                                fmtest::BinPath("idhost_client"), prog, outFile, location});
    *out = fmtest::ReadFile(outFile);
    return rc;
  }

  std::string prog, units;
  std::vector<int> running;
};

TEST_F(Server, CommandLineSpellingsInstallAndUninstall) {
  const std::string unit = units + "/IdHost.service";
  const std::string wants = units + "/multi-user.target.wants/IdHost.service";
  const char* installs[] = {"install", "INSTALL", "-install", "/Install"};
  const char* uninstalls[] = {"uninstall", "UNINSTALL", "-uninstall", "/UnInstall"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(installs[i]);
    std::string err;
    // A word too many is a usage error: nothing installed.
    EXPECT_EQ(2, Run({installs[i], "run"}, &err)) << err;
    EXPECT_FALSE(fs::exists(unit));
    ASSERT_EQ(0, Run({installs[i]}, &err)) << err;
    const std::string text = fmtest::ReadFile(unit);
    EXPECT_NE(std::string::npos, text.find("ExecStart=" + prog + "/idhost\n"));
    // Threads and descriptors bounded on purpose, in the [Service] section.
    const size_t service = text.find("[Service]\n"), install = text.find("[Install]\n");
    for (const char* limit : {"TasksMax=8192\n", "LimitNOFILE=8192\n"}) {
      const size_t at = text.find(limit);
      EXPECT_TRUE(at != std::string::npos && at > service && at < install) << limit << text;
    }
    EXPECT_TRUE(fs::is_symlink(wants));  // started automatically
    // Twice: 1073, traced, told once in words, exit 1, the unit untouched.
    EXPECT_EQ(1, Run({installs[i]}, &err));
    EXPECT_NE(std::string::npos, err.find("(00000431)")) << err;
    EXPECT_NE(std::string::npos,
              err.find("idhost: cannot install the service IdHost: The specified service already exists.\n"))
        << err;
    ASSERT_EQ(0, Run({uninstalls[i]}, &err)) << err;
    EXPECT_FALSE(fs::exists(unit));
    EXPECT_FALSE(fs::is_symlink(wants));
    EXPECT_EQ(1, Run({uninstalls[i]}, &err));
    EXPECT_NE(std::string::npos, err.find("(00000424)")) << err;  // 1060
  }
  std::string err;
  setenv("FENMARK_ADMIN", "0", 1);
  EXPECT_EQ(1, Run({"install"}, &err));
  EXPECT_NE(std::string::npos, err.find("(00000005)")) << err;
  setenv("FENMARK_ADMIN", "1", 1);
  // Unknown words: refused on stderr before anything is loaded or traced,
  // nothing done. "--install" keeps one '-'.
  for (const char* word : {"--install", "\"install\"", "start", "runs"}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(2, Run({word}, &err));
    EXPECT_EQ(std::string::npos, err.find("unknown commandline")) << err;
    EXPECT_NE(std::string::npos, err.find("idhost: unknown command '" + std::string(word) + "'")) << err;
    EXPECT_FALSE(fs::exists(unit));
  }
}

TEST_F(Server, ServiceModeServesOneInstanceAndStopsOnSigterm) {
  if (!HaveRemote()) GTEST_SKIP() << "remote.so is not built";
  std::string errFile;
  const int first = Start(&errFile);
  ASSERT_TRUE(WaitFor(errFile, {"-> PassportServer::OnRunService()"})) << fmtest::ReadFile(errFile);
  // Where it listens, in one line for the journal.
  EXPECT_NE(std::string::npos, fmtest::ReadFile(errFile).find("idhost: listening on kvserver (socket " +
                                                              fmtest::DataRoot() + "/kvserver)\n"))
      << fmtest::ReadFile(errFile);
  std::string out;
  ASSERT_EQ(0, Call(&out)) << out;
  EXPECT_NE(std::string::npos,
            out.find("server pid " + std::to_string(first) + " answered 'hello from client!'"))
      << out;

  // A second server: refused with 183 in both layers, and told in words
  // without the system's text about files.
  std::string err;
  EXPECT_EQ(1, Run({}, &err));
  EXPECT_TRUE(HasAll(err, {"[00] : Fenmark fingerprint software server is already running.(000000b7)",
                           "[01] : ", "(000000b7)"}))
      << err;
  EXPECT_NE(std::string::npos,
            err.find("\nidhost: Fenmark fingerprint software server is already running.\n"))
      << err;

  const std::string socket = fmtest::DataRoot() + "/kvserver";
  EXPECT_EQ(0, Stop(first));
  const std::string trace = fmtest::ReadFile(errFile);
  EXPECT_TRUE(HasAll(trace, {"received SCM notification 1", "<- PassportServer::OnStopService()",
                             "leaving service::run with success"}))
      << trace;
  // A clean stop takes its socket along: whoever waits for the socket to
  // appear waits for the next server.
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket))) << "left after SIGTERM";

  // A server killed outright leaves no guard behind, and its socket, which
  // no server answers on any more, is replaced by the next.
  const int killed = Start(&errFile);
  ASSERT_TRUE(WaitFor(errFile, {"-> PassportServer::OnRunService()"}));
  Stop(killed, SIGKILL);
  EXPECT_TRUE(fs::is_socket(socket));
  const int next = Start(&errFile);
  ASSERT_TRUE(WaitFor(errFile, {"-> PassportServer::OnRunService()"})) << fmtest::ReadFile(errFile);
  ASSERT_EQ(0, Call(&out)) << out;
  EXPECT_NE(std::string::npos, out.find("server pid " + std::to_string(next))) << out;
  EXPECT_EQ(0, Stop(next, SIGINT));
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket))) << "left after SIGINT";
}

// The guard is the service account's own: another account that made and
// holds an object of its name before the start does not keep the service
// from starting.
TEST_F(Server, AnotherAccountsObjectOfTheGuardsNameDoesNotStopTheService) {
  if (!HaveRemote()) GTEST_SKIP() << "remote.so is not built";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hold the name as another account";
  ASSERT_EQ(0, chmod(fmtest::DataRoot().c_str(), 0755));  // the other account reaches the objects
  const std::string openToAll = fmtest::MakeTempDir("other");
  ASSERT_EQ(0, chmod(openToAll.c_str(), 0777));
  // A data root no service has used yet (this one's has: the name is
  // reserved), for the programs started here.
  const std::string fresh = fmtest::MakeTempDir("fresh");
  ASSERT_EQ(0, chmod(fresh.c_str(), 0755));
  struct Root {
    explicit Root(const std::string& r) { setenv("FENMARK_ROOT", r.c_str(), 1); }
    ~Root() { setenv("FENMARK_ROOT", fmtest::DataRoot().c_str(), 1); }
  } root(fresh);
  // The session's shared folder, as root's first use of a name makes it.
  ASSERT_EQ(2, fmtest::Run({fmtest::BinPath("named_child"), "probe", "mutex", "none"}));
  const std::string ready = openToAll + "/held";
  const int holder = fmtest::Spawn(
      {fmtest::BinPath("named_child"), "--as-other", "hold", "owned", "IdHostInstanceGuard", ready});
  running.push_back(holder);
  ASSERT_TRUE(fmtest::WaitUntil([&] { return fs::exists(ready); }, std::chrono::seconds(30)));
  std::string errFile;
  const int pid = Start(&errFile);
  ASSERT_TRUE(WaitFor(errFile, {"idhost: listening on kvserver"})) << fmtest::ReadFile(errFile);
  std::string out;
  ASSERT_EQ(0, Call(&out)) << out;
  EXPECT_EQ(0, Stop(pid));
}

TEST_F(Server, AStopBeforeServingStillStopsCleanly) {
  if (!HaveRemote()) GTEST_SKIP() << "remote.so is not built";
  std::string errFile;
  const int pid = Start(&errFile);
  // As early as the program can be told: while it may still be starting.
  ASSERT_TRUE(WaitFor(errFile, {"-> service::init"})) << fmtest::ReadFile(errFile);
  EXPECT_EQ(0, Stop(pid));
  EXPECT_NE(std::string::npos, fmtest::ReadFile(errFile).find("<- PassportServer::OnStopService()"));
}

TEST_F(Server, FailingBindingsAreReportedOnceEachAndTheServerRunsOn) {
  if (!HaveRemote()) GTEST_SKIP() << "remote.so is not built";
  SetRegString("SOFTWARE\\Orvane", "Bindings", ";nosuch://a;;nosuch://b;");
  std::string err;
  // Emulation without anyone to press OK: the box cannot be shown and the
  // server stops at once, after the error boxes.
  ASSERT_EQ(0, Run({"run"}, &err)) << err;
  const size_t errorBox = err.find("Message box not shown: [Fenmark fingerprint software] ");
  const size_t runningBox = err.find("Message box not shown: [IdHost] Running in service-emulation mode");
  ASSERT_NE(std::string::npos, errorBox) << err;
  ASSERT_NE(std::string::npos, runningBox) << err;
  EXPECT_LT(errorBox, runningBox);
  EXPECT_NE(std::string::npos, err.find("<- PassportServer::OnStopService()")) << err;

  const std::string log = fmtest::ReadFile(fmtest::DataRoot() + "/log/eventlog.log");
  const std::string a = "[17] idhost service cannot listen on specified protocol 'nosuch://a'. Error: [";
  const std::string b = "[17] idhost service cannot listen on specified protocol 'nosuch://b'. Error: [";
  ASSERT_NE(std::string::npos, log.find(a)) << log;
  ASSERT_NE(std::string::npos, log.find(b)) << log;
  EXPECT_LT(log.find(a), log.find(b));
  EXPECT_EQ(std::string::npos, log.find(a, log.find(a) + 1)) << log;
  EXPECT_EQ(2, std::count(log.begin(), log.end(), '\n')) << log;
  EXPECT_TRUE(
      HasAll(err, {"idhost: cannot listen on 'nosuch://a': ", "idhost: cannot listen on 'nosuch://b': ",
                   "idhost: listening on kvserver (socket "}))
      << err;

  // In service mode only the log sees them, and kvserver still serves.
  std::string errFile;
  const int pid = Start(&errFile);
  ASSERT_TRUE(WaitFor(errFile, {"-> PassportServer::OnRunService()"})) << fmtest::ReadFile(errFile);
  std::string out;
  EXPECT_EQ(0, Call(&out)) << out;
  EXPECT_EQ(0, Stop(pid));
  EXPECT_EQ(std::string::npos, fmtest::ReadFile(errFile).find("Message box"));
  const std::string after = fmtest::ReadFile(fmtest::DataRoot() + "/log/eventlog.log");
  EXPECT_EQ(4, std::count(after.begin(), after.end(), '\n')) << after;
}

TEST_F(Server, ANetworkBindingServesClientsOverTls) {
  if (!HaveRemote() || !fs::exists(fmtest::BinPath("tlsproto.so")))
    GTEST_SKIP() << "remote.so or tlsproto.so is not built";
  // The protocol plug-in reads its certificate and key beside itself.
  fs::copy_file(fmtest::BinPath("tlsproto.so"), prog + "/tlsproto.so");
  const std::string cmd = "cd '" + prog +
                          "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -days 2"
                          " -subj /CN=idhost >/dev/null 2>&1"
                          " && openssl x509 -in c.pem -outform DER -out SrvCert.der"
                          " && openssl rsa -in k.pem -outform DER -out SrvPriv.der >/dev/null 2>&1"
                          " && rm k.pem c.pem";
  ASSERT_EQ(0, std::system(cmd.c_str()));
  // A loopback port nobody uses right now, below the range that outgoing
  // connections of other processes take their ports from.
  const uint16_t port = fmtest::FreeLoopbackPort();
  ASSERT_NE(0, port);
  const std::string binding = "ssl://127.0.0.1:" + std::to_string(port);
  SetRegString("SOFTWARE\\Orvane", "Bindings", binding);
  // Earlier tests of this process may have logged failures of their own.
  const std::string eventLog = fmtest::DataRoot() + "/log/eventlog.log";
  const size_t logged = fmtest::ReadFile(eventLog).size();

  std::string errFile;
  const int pid = Start(&errFile);
  ASSERT_TRUE(WaitFor(errFile, {"-> PassportServer::OnRunService()"})) << fmtest::ReadFile(errFile);
  std::string out;
  ASSERT_EQ(0, Call(&out, binding + "[timeout=30]")) << out << fmtest::ReadFile(errFile);
  EXPECT_NE(std::string::npos,
            out.find("server pid " + std::to_string(pid) + " answered 'hello from client!'"))
      << out;
  // kvserver serves beside it, and a second client over TLS is served too.
  ASSERT_EQ(0, Call(&out)) << out;
  ASSERT_EQ(0, Call(&out, binding)) << out;
  EXPECT_NE(std::string::npos, out.find("server pid " + std::to_string(pid))) << out;
  EXPECT_EQ(0, Stop(pid));
  EXPECT_EQ(std::string::npos, fmtest::ReadFile(eventLog).find("cannot listen", logged));
}

TEST_F(Server, AFailedStartEndsWithAnErrorAfterStoppingTheDaemonThread) {
  if (!HaveRemote()) GTEST_SKIP() << "remote.so is not built";
  // "Bindings" of the wrong type ends the start.
  SetRegNumber("SOFTWARE\\Orvane", "Bindings", 7);
  std::string errFile;
  const int pid = Start(&errFile);
  const int rc = fmtest::Wait(pid);
  std::erase(running, pid);
  EXPECT_EQ(1, rc) << fmtest::ReadFile(errFile);
  const std::string trace = fmtest::ReadFile(errFile);
  EXPECT_NE(std::string::npos, trace.find("an error occured while running main service body")) << trace;
  EXPECT_NE(std::string::npos, trace.find("\nidhost: ")) << trace;  // the start failure, for the journal
  // The guard went with the failed start: a new server can start.
  SetRegString("SOFTWARE\\Orvane", "Bindings", "");
  std::string err;
  EXPECT_EQ(0, Run({"run"}, &err)) << err;
}

TEST_F(Server, ADaemonPluginAddedWhileRunningIsCalled) {
  if (!HaveRemote()) GTEST_SKIP() << "remote.so is not built";
  std::string errFile;
  const int pid = Start(&errFile);
  ASSERT_TRUE(WaitFor(errFile, {"-> PassportServer::OnRunService()"})) << fmtest::ReadFile(errFile);
  fs::copy_file(fmtest::BinPath("idhost_latedaemon.so"), prog + "/idhost_latedaemon.so");
  const std::string marks = fmtest::DataRoot() + "/latedaemon.calls";
  EXPECT_TRUE(WaitFor(marks, {"x"})) << fmtest::ReadFile(errFile);
  EXPECT_TRUE(WaitFor(errFile, {"loading daemon 'CID_TestLateDaemon'"}, 100));
  fs::remove(prog + "/idhost_latedaemon.so");
  EXPECT_TRUE(WaitFor(errFile, {"removing daemon 'CID_TestLateDaemon', is not registered any more"}))
      << fmtest::ReadFile(errFile);
  EXPECT_EQ("x", fmtest::ReadFile(marks));  // answered "never"
  EXPECT_EQ(0, Stop(pid));
}

// Another account fills the service started at the usual 1,024 open files:
// as many connections as one account may hold, each asking for as many
// objects as a connection may hold, then it leaves; three times. What the
// connections held goes back each time: the service is about the same size
// after every cycle, and never near the memory one account's peers could
// otherwise make it hold; root is then served as before.
TEST_F(Server, MemoryComesBackAfterCyclesOfAnotherAccountsObjects) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's shadow of every block dwarfs the figures";
#endif
  if (!HaveRemote()) GTEST_SKIP() << "remote.so is not built";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to fill the service as another account";
  // A class the service makes for any account.
  fs::copy_file(fmtest::BinPath("logonstandins.so"), prog + "/logonstandins.so");
  ASSERT_EQ(0, chmod(fmtest::DataRoot().c_str(), 0755));  // the other account reaches the socket
  std::string errFile;
#if defined(__SANITIZE_ADDRESS__)
  // Freed blocks go back at once instead of waiting in the quarantine.
  const int pid = Start(&errFile,
                        "ulimit -n 1024 && export ASAN_OPTIONS=\"$ASAN_OPTIONS:quarantine_size_mb=0:"
                        "thread_local_quarantine_size_kb=0\" && ");
  // Every call costs several times as much: fewer connections, each still
  // filled to its bound of objects.
  const std::string connections = "16";
#else
  const int pid = Start(&errFile, "ulimit -n 1024 && ");
  const std::string connections = "128";  // one account's bound of local connections
#endif
  ASSERT_TRUE(WaitFor(errFile, {"idhost: listening on kvserver"})) << fmtest::ReadFile(errFile);
  const std::string status = "/proc/" + std::to_string(pid);
  const auto rootsCall = [&] {
    const auto start = std::chrono::steady_clock::now();
    std::string out;
    EXPECT_EQ(0, Call(&out)) << out;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  };
  const auto usual = rootsCall();
  const long resting = fmtest::ProcStatus(pid, "VmRSS");

  constexpr int kCycles = 3;
  std::vector<long> kept, peaks;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    const long threads = fmtest::ProcStatus(pid, "Threads");
    std::ofstream(status + "/clear_refs") << "5";  // the peak from here
    const std::string said = fmtest::MakeTempDir("peer") + "/out";
    EXPECT_EQ(0, fmtest::Run({"/bin/sh", "-c", "f=$0; exec \"$@\" >\"$f\" 2>&1 </dev/null", said,
                              "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                              fmtest::BinPath("remote_peer"), "fill", fmtest::DataRoot() + "/kvserver",
                              connections, "4096", "CID_Unilogon", "IID_Unilogon"}))
        << fmtest::ReadFile(said);
    peaks.push_back(fmtest::ProcStatus(pid, "VmHWM"));
    // Gone once the connections' threads are: each lets go of its peer's
    // objects before it ends.
    EXPECT_TRUE(fmtest::WaitUntil([&] { return fmtest::ProcStatus(pid, "Threads") <= threads; },
                                  std::chrono::seconds(60)))
        << fmtest::ProcStatus(pid, "Threads") << " threads, " << threads << " before";
    kept.push_back(fmtest::ProcStatus(pid, "VmRSS"));
    std::string counts = fmtest::ReadFile(said);
    counts.erase(counts.find_last_not_of('\n') + 1);
    std::printf("cycle %d: connections, objects made, refused: %s; idhost peak %ld kB, after %ld kB\n",
                cycle + 1, counts.c_str(), peaks.back(), kept.back());
  }
  EXPECT_LT(kept.back() - kept.front(), std::max(16L << 10, kept.front() / 10))
      << "kB kept more after the last cycle than after the first";
#if !defined(__SANITIZE_ADDRESS__)
  // What stays beyond the size at rest is the allocator's own: a part of
  // each thread heap (at most eight per core), not the objects. The address
  // sanitizer's allocator keeps freed blocks for their next use, and its
  // shadow adds to every block.
  for (long k : kept) EXPECT_LT(k - resting, 64L << 10) << "kB kept after a cycle beyond the size at rest";
  EXPECT_LT(*std::max_element(peaks.begin(), peaks.end()), 256L << 10) << "kB at most";
#endif
  const auto after = rootsCall();
  std::printf("idhost at rest %ld kB; root's call %lld ms before the cycles, %lld ms after\n", resting,
              static_cast<long long>(usual.count()), static_cast<long long>(after.count()));
  EXPECT_LT(after, usual * 4 + std::chrono::seconds(2)) << usual.count() << " ms before the cycles";
  EXPECT_EQ(0, Stop(pid));
}

}  // namespace
