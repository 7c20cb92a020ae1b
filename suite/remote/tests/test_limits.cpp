// A service process (on "kvserver" and a TLS binding) against peers that try
// to exhaust it: thousands of silent connections, frames that claim far more
// than they send, no threads left, no descriptors left, frames out of turn,
// peers that idle, many large frames at once. The service's memory, threads
// and descriptors are read from /proc; they must stay bounded and come back,
// and a well-behaved client must still be served at once.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include "Conversations.h"
#include "ProcessBudget.h"
#include "ReceiveBudget.h"
#include "RtFaces.h"
#include "RtNet.h"
#include "RtSetup.h"
#include "RtWire.h"
#include "Wire.h"
#include "fmtest.h"
#include "plat/process.h"
#include "plat/thread.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using rtwire::CallEachAtOnce;
using rtwire::CallFrame;
using rtwire::CpuMsOf;
using rtwire::CreateCall;
using rtwire::ErrorText;
using rtwire::Message;
using rtwire::Outcomes;
using rtwire::Put32;
using rtwire::ReadFrame;

constexpr uid_t kNobody = 65534;
// A user of this test process alone: a thread limit is counted over all of
// a user's processes, and copies of this test running beside each other
// would each change the count the others set their limit from.
uid_t OwnUser() { return uid_t(1000000 + ::getpid()); }

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  return fmtest::WaitUntil(done, limit);
}

int FdCount(int pid) {
  std::error_code ec;
  int n = 0;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

bool Alive(int pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == 0;
}

// Every task (thread) of the user's processes.
long TasksOf(uid_t uid) {
  long n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(it->path() / "status");
    std::string line;
    long threads = 0;
    bool mine = false;
    while (std::getline(in, line)) {
      if (line.compare(0, 4, "Uid:") == 0) mine = std::strtoul(line.c_str() + 4, nullptr, 10) == uid;
      if (line.compare(0, 8, "Threads:") == 0) threads = std::strtol(line.c_str() + 8, nullptr, 10);
    }
    if (mine) n += threads;
  }
  return n;
}

// The /proc folders of the process's threads that sleep (a call of Sleep
// under way, or a sanitizer's own background thread).
std::set<std::string> SleepingTasks(int pid) {
  std::set<std::string> sleeping;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec))
    if (fmtest::ReadFile((it->path() / "wchan").string()).find("nanosleep") != std::string::npos)
      sleeping.insert(it->path().string());
  return sleeping;
}

// Sets a process's soft limit. Done as the process's user (not root) when
// user is given: a root without the resource capability may not change
// another user's limits, the user itself may.
void SetLimit(int pid, __rlimit_resource resource, rlim_t soft, uid_t user = 0) {
  auto set = [&] {
    rlimit old{};
    if (::prlimit(pid, resource, nullptr, &old) != 0) return errno;
    rlimit now{std::min(soft, old.rlim_max), old.rlim_max};
    return ::prlimit(pid, resource, &now, nullptr) == 0 ? 0 : errno;
  };
  if (user == 0) {
    ASSERT_EQ(0, set());
    return;
  }
  const pid_t helper = ::fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(126);
    ::_exit(set());
  }
  ASSERT_EQ(0, fmtest::Wait(helper));
}

// This process's descriptor limit raised for a test, and restored.
class MoreDescriptors {
 public:
  explicit MoreDescriptors(rlim_t n) {
    ::getrlimit(RLIMIT_NOFILE, &mSaved);
    rlimit more{std::max(n, mSaved.rlim_cur), std::max(n, mSaved.rlim_max)};
    mOk = ::setrlimit(RLIMIT_NOFILE, &more) == 0;
  }
  ~MoreDescriptors() { ::setrlimit(RLIMIT_NOFILE, &mSaved); }
  bool Ok() const { return mOk; }

 private:
  rlimit mSaved{};
  bool mOk = false;
};

uint32_t Loopback(uint32_t low) { return 0x7F000000u | low; }

int UnixConnect(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True once the server closed the connection (end of stream or reset).
bool ClosedByServer(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char c;
  const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// The ids of a process's threads, in order. Read without std::filesystem:
// thousands of connections are opened one by one, each looking here often.
std::vector<long> TaskIds(int pid) {
  std::vector<long> ids;
  DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (!d) return ids;
  while (const dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ids.push_back(std::strtol(e->d_name, nullptr, 10));
  ::closedir(d);
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool HasTaskBesides(int pid, const std::vector<long>& known) {
  // More threads than known is a new one; the list is read only otherwise.
  if (fmtest::ProcStatus(pid, "Threads") > long(known.size())) return true;
  const std::vector<long> now = TaskIds(pid);
  return !std::includes(known.begin(), known.end(), now.begin(), now.end());
}

// Opens a connection with open() and waits until the server has dealt with
// it: closed it (false) or taken it on, seen as a thread that was not there
// before (true). Not a count of threads: threads of connections the server
// is closing meanwhile end at their own pace, and one ending as this one's
// began left the count where it was.
bool OpenSilent(int server, const std::function<int()>& open, std::vector<int>& held) {
  const std::vector<long> before = TaskIds(server);
  const int fd = open();
  if (fd < 0) return false;
  // Polled closely: thousands of connections are opened one by one.
  const auto end = Clock::now() + 30s;
  bool closed = false;
  bool dealt = false;
  while (!dealt && Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 1);
    closed = ClosedByServer(fd);
    dealt = closed || HasTaskBesides(server, before);
  }
  if (!dealt || closed) {
    ::close(fd);
    return false;
  }
  held.push_back(fd);
  return true;
}

// Bytes the server has not yet read from its TCP connections on port.
long UnreadTcp(uint16_t port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  long unread = 0;
  char local[16];
  std::snprintf(local, sizeof local, "0100007F:%04X", unsigned(port));
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string sl, loc, rem, st, queues;
    f >> sl >> loc >> rem >> st >> queues;
    if (loc != local || st != "01") continue;
    unread += std::strtol(queues.c_str() + queues.find(':') + 1, nullptr, 16);
  }
  return unread;
}

// A TLS client of the protocol: handshake and version message done.
struct TlsPeer {
  int fd = -1;
  SSL* ssl = nullptr;
  ~TlsPeer() {
    if (ssl) SSL_free(ssl);
    if (fd >= 0) ::close(fd);
  }
  bool Open(SSL_CTX* ctx, uint32_t from, uint16_t port) {
    fd = fmtest::ConnectFromLoopback(from, port, true);
    if (fd < 0 || !fmtest::FinishConnect(fd, 30s)) return false;
    // The handshakes below wait no longer than a test waits for anything.
    const timeval bound{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    // No waiting for acknowledgements between the small writes.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) != 1) return false;
    const uint8_t version[16] = {12, 0, 0, 0, 0x00, 0x13, 0x48, 0x5B, 0x01, 0x04, 0, 0, 1, 0, 0, 0};
    if (!Write(version, sizeof version)) return false;
    uint8_t reply[16];
    size_t got = 0;
    while (got < sizeof reply) {
      const int n = SSL_read(ssl, reply + got, int(sizeof reply - got));
      if (n <= 0) return false;
      got += size_t(n);
    }
    return reply[0] == 12;
  }
  bool Write(const void* p, size_t n) { return SSL_write(ssl, p, int(n)) == int(n); }
  bool Write(const std::string& bytes) { return Write(bytes.data(), bytes.size()); }
  // The next message's bytes.
  bool Read(std::string& message) {
    uint8_t count[4];
    if (!ReadExactly(count, 4)) return false;
    message.assign(size_t(count[0]) | size_t(count[1]) << 8 | size_t(count[2]) << 16 | size_t(count[3]) << 24,
                   '\0');
    return ReadExactly(message.data(), message.size());
  }
  // True once the server closed the connection within limit; what it sent
  // meanwhile is counted in *seen.
  bool ClosedByServer(std::chrono::milliseconds limit, size_t* seen = nullptr) {
    if (!ssl) return false;  // never opened
    const auto end = Clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      pollfd p{fd, POLLIN, 0};
      if (SSL_pending(ssl) == 0 && ::poll(&p, 1, int(std::max<long long>(left, 0))) != 1) return false;
      char buffer[4096];
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) return true;
      if (seen) *seen += size_t(n);
    }
  }

 private:
  bool ReadExactly(void* p, size_t n) {
    auto* b = static_cast<char*>(p);
    while (n) {
      const int got = SSL_read(ssl, b, int(std::min<size_t>(n, INT_MAX)));
      if (got <= 0) return false;
      b += got;
      n -= size_t(got);
    }
    return true;
  }
};

// A reply, an error reply or a release, about nothing this side sent.
remote::Frame Unasked(uint8_t type) {
  remote::Frame f;
  f.type = type;
  f.callId = 0x5EED;
  f.conv = 1;
  f.depth = 1;
  f.objId = 0x7FFF0001;
  f.iid = BaseString("IID_RtEcho");
  f.method = 1;
  return f;
}

// A call of a method no stub knows, to the remote manager's own object.
std::string UnknownMethodCall(uint32_t callId) { return Message(CallFrame(callId, 0, "", 99, Binary())); }

// The type of the frame the peer reads next, or 0.
uint8_t ReplyType(TlsPeer& peer) {
  std::string answer;
  remote::Frame f;
  if (!peer.Read(answer) ||
      !remote::DecodeMessage(reinterpret_cast<const uint8_t*>(answer.data()), answer.size(), f))
    return 0;
  return f.type;
}

// Runs argv as nobody; its exit status.
int RunAsNobody(const std::vector<std::string>& argv) {
  std::vector<std::string> all = {"/usr/bin/setpriv", "--reuid", "65534",
                                  "--regid",          "65534",   "--clear-groups"};
  all.insert(all.end(), argv.begin(), argv.end());
  const int child = fmtest::Spawn(all);
  return child > 0 ? fmtest::Wait(child) : -1;
}

// The number of hostile peers of the long tests, in percent of the full
// attack (FMTEST_PEERS_PERCENT, 100 by default).
int Scaled(int n) {
  const char* percent = std::getenv("FMTEST_PEERS_PERCENT");
  const long p = percent ? std::strtol(percent, nullptr, 10) : 100;
  return std::max(1, int(n * std::clamp(p, 1L, 100L) / 100));
}

// Threads and descriptors of a process.
struct Counts {
  long threads;
  int fds;
};
Counts CountsOf(int pid) { return {fmtest::ProcStatus(pid, "Threads"), FdCount(pid)}; }

class Limits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The hostile peers write on connections the service may have closed.
    ::signal(SIGPIPE, SIG_IGN);
    RtRegister();
    // Other users' processes reach the service's socket below the root.
    ::chmod(plat::DataRoot().c_str(), 0755);
    gsPlugin = new std::string(PluginWithCredentials());
    if (gsPlugin->empty()) return;
    GetClassMgr()->Register(BaseString(gsPlugin->c_str()));
    // Loaded once and kept, before any thread of the remote manager runs.
    gsKeep = new FacePtr<BaseFace>(
        ::CreateInstance(BaseString(""), BaseString("CID_Protocol_ssl"), BaseString("IID_RemoteProtocol")));
    FacePtr<RtEcho> local(BaseString("CID_RtEcho"), BaseString(""));
    SSL_library_init();
    gsCtx = SSL_CTX_new(TLS_client_method());
  }
  void SetUp() override { ASSERT_FALSE(gsPlugin->empty()) << "no credentials: is the openssl tool there?"; }
  void TearDown() override {
    if (mService > 0) {
      ::kill(mService, SIGKILL);
      fmtest::Wait(mService);
    }
    // Calls on the dead connections end their reader threads.
    for (auto& p : mRemotes) {
      try {
        p->Nothing();
      } catch (const Error&) {
      }
    }
    mRemotes.clear();
    std::this_thread::sleep_for(50ms);
  }

  // Starts the service in root (the test's own data root when empty), as
  // user (when not root), with the environment additions given.
  void StartService(const std::string& root = "", uid_t user = 0, const std::vector<std::string>& env = {}) {
    // A process beside this one may take the free port before the service
    // listens there: the service then ends, and is started on another port.
    for (int attempt = 0;; ++attempt) {
      ASSERT_NO_FATAL_FAILURE(StartServiceOnce(root, user, env));
      if (Alive(mService) || attempt == 5) break;
      fmtest::Wait(mService);
      mService = 0;
    }
    ASSERT_TRUE(Alive(mService)) << "the service ended";
  }
  void StartServiceOnce(const std::string& root, uid_t user, const std::vector<std::string>& env) {
    mRoot = root.empty() ? plat::DataRoot() : root;
    mPort = fmtest::FreeLoopbackPort();
    const std::string ready = mRoot + "/service.ready";
    ::unlink(ready.c_str());
    const std::string prog = fmtest::BinPath("remote_service");
    const std::string binding = Binding();
    const std::string plugin = mPlugin.empty() ? *gsPlugin : mPlugin;
    mService = ::fork();
    ASSERT_GE(mService, 0);
    if (mService == 0) {
      if (!mJournal.empty()) {
        const int journal = ::open(mJournal.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (journal < 0 || ::dup2(journal, STDERR_FILENO) < 0) ::_exit(125);
      }
      ::setenv("FENMARK_ROOT", mRoot.c_str(), 1);
      if (mOpenFiles) {
        const rlimit files{mOpenFiles, mOpenFiles};
        if (::setrlimit(RLIMIT_NOFILE, &files) != 0) ::_exit(124);
      }
      for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
      if (user != 0) {
        ::setenv("FENMARK_ADMIN", "1", 1);
        if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(126);
      }
      ::execl(prog.c_str(), prog.c_str(), binding.c_str(), plugin.c_str(), nullptr);
      ::_exit(127);
    }
    ASSERT_TRUE(WaitFor([&] { return !fmtest::ReadFile(ready).empty() || !Alive(mService); }));
    if (Alive(mService)) {
      ASSERT_EQ("ready\n", fmtest::ReadFile(ready));
    }
  }
  std::string Binding() const { return "ssl://127.0.0.1:" + std::to_string(mPort); }
  // The service's threads and descriptors at rest: after a call over TLS
  // (the plug-ins it loads keep descriptors of their own) and once that
  // connection idled out.
  Counts RestingCounts() {
    const long threads = fmtest::ProcStatus(mService, "Threads");
    FreshTlsClient();
    Counts now{};
    EXPECT_TRUE(WaitFor([&] {
      now = CountsOf(mService);
      return now.threads <= threads;
    }));
    return now;
  }
  // A new TLS connection to the service (each location its own connection)
  // and a call on it.
  FacePtr<RtEcho> FreshTlsClient() {
    const std::string location = Binding() + "[timeout=5,n=" + std::to_string(++mFresh) + "]";
    FacePtr<RtEcho> p(BaseString("CID_RtEcho"), BaseString(location.c_str()));
    mRemotes.push_back(p);
    EXPECT_EQ(8u, p->Next(7));
    return p;
  }
  // The best time of a few fresh TLS clients, in milliseconds.
  double TlsLatencyMs() {
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
      const auto start = Clock::now();
      FreshTlsClient();
      best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
  }

  static std::string* gsPlugin;
  static FacePtr<BaseFace>* gsKeep;
  static SSL_CTX* gsCtx;
  // The plug-in the service loads, beside its credentials, when not the
  // test's own.
  std::string mPlugin;
  // Where the service's standard error goes, when not the test's own.
  std::string mJournal;
  // The service's open-file limit, when not the test's own.
  rlim_t mOpenFiles = 0;
  std::string mRoot;
  uint16_t mPort = 0;
  int mService = -1;
  int mFresh = 0;
  std::vector<FacePtr<RtEcho>> mRemotes;
};
std::string* Limits::gsPlugin = nullptr;
FacePtr<BaseFace>* Limits::gsKeep = nullptr;
SSL_CTX* Limits::gsCtx = nullptr;

TEST_F(Limits, SilentPeersAndHugeClaimsLeaveMemoryBoundedAndClientsServed) {
  MoreDescriptors more(16384);
  if (!more.Ok()) GTEST_SKIP() << "this process may not hold 16384 descriptors";
  // No connection the service holds ends during the test, however slow the
  // machine: the service's threads then grow only with the peers it takes on.
  ASSERT_NO_FATAL_FAILURE(StartService("", 0, {"FMTEST_OPENING_MS=3600000", "FMTEST_HANDSHAKE_MS=3600000"}));
  FacePtr<RtEcho> local(BaseString("CID_RtEcho"), BaseString("kvserver"));
  mRemotes.push_back(local);
  EXPECT_EQ(2u, local->Next(1));
  FreshTlsClient();
  const long rssBefore = fmtest::ProcStatus(mService, "VmRSS");

  // 100 frames on each transport that claim the largest size and bring 1000
  // bytes of it.
  const std::string socketPath = mRoot + "/kvserver";
  std::vector<int> unixClaims;
  std::vector<std::unique_ptr<TlsPeer>> tlsClaims;
  std::vector<uint8_t> claim(8 + 1000, 0x5A);
  Put32(claim.data(), remote::kFrameMagic);
  Put32(claim.data() + 4, remote::kMaxBody);
  for (int i = 0; i < 100; ++i) {
    const int fd = UnixConnect(socketPath);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ssize_t(claim.size()), ::send(fd, claim.data(), claim.size(), MSG_NOSIGNAL));
    unixClaims.push_back(fd);
    auto peer = std::make_unique<TlsPeer>();
    // 25 source addresses: each holds no more than its share, and no more
    // connections without a call than the plug-in leaves one address (8).
    ASSERT_TRUE(peer->Open(gsCtx, Loopback(0x200 + uint32_t(i % 25)), mPort)) << i;
    Put32(claim.data() + 4, 64u << 20);
    ASSERT_TRUE(peer->Write(claim.data() + 4, claim.size() - 4));
    Put32(claim.data() + 4, remote::kMaxBody);
    tlsClaims.push_back(std::move(peer));
  }
  // Everything sent has been read by the service.
  ASSERT_TRUE(WaitFor([&] {
    for (int fd : unixClaims) {
      int queued = 0;
      if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued != 0) return false;
    }
    return UnreadTcp(mPort) == 0;
  }));
  const long claimsPeak = fmtest::ProcStatus(mService, "VmHWM") - rssBefore;

  // Silent TLS peers from many addresses (3000 from 25): 8 of each are
  // held (connections without a call), the others refused at once.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  // Every synchronisation under ThreadSanitizer costs in proportion to the
  // threads alive: with a thousand held, a loaded two-core machine took
  // minutes. The address sanitizer's full attack took half of the test's
  // time limit in a loaded run. Fewer peers still go past both limits; the
  // plain build takes the full attack.
  constexpr uint32_t kAddresses = 4;
  constexpr int kPerAddress = 40;
  constexpr int kUnixPeers = 400;
#else
  constexpr uint32_t kAddresses = 25;
  constexpr int kPerAddress = 120;
  constexpr int kUnixPeers = 3000;
#endif
  std::vector<int> held;
  int refused = 0;
  for (uint32_t a = 0; a < kAddresses; ++a) {
    for (int i = 0; i < kPerAddress; ++i)
      if (!OpenSilent(
              mService,
              [&] {
                // The first byte of a TLS record, then silence: a connection
                // that has sent nothing at all takes no thread to wait on.
                const int fd = fmtest::ConnectFromLoopback(Loopback(0x300 + a), mPort, true);
                const char handshake = 0x16;
                if (fd >= 0 && fmtest::FinishConnect(fd, 5s)) (void)!::write(fd, &handshake, 1);
                return fd;
              },
              held))
        ++refused;
  }
  constexpr int kCallessPerAddress = 8;
  EXPECT_EQ(kAddresses * kCallessPerAddress, held.size());
  EXPECT_EQ(int(kAddresses) * (kPerAddress - kCallessPerAddress), refused);

  // Silent "kvserver" peers of another user: 128 held, the rest refused.
  const bool asRoot = ::geteuid() == 0;
  int report[2];
  ASSERT_EQ(0, ::pipe(report));
  int release[2];
  ASSERT_EQ(0, ::pipe(release));
  const pid_t flooder = ::fork();
  ASSERT_GE(flooder, 0);
  if (flooder == 0) {
    // Without root there is no other user: the flood is skipped.
    if (!asRoot) {
      const int none = -1;
      ::write(report[1], &none, sizeof none);
      ::_exit(0);
    }
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(126);
    std::vector<int> mine;
    int closed = 0;
    for (int i = 0; i < kUnixPeers; ++i) {
      const int fd = UnixConnect(socketPath);
      if (fd < 0) ::_exit(125);
      mine.push_back(fd);
    }
    WaitFor([&] {
      closed = 0;
      for (int fd : mine) closed += ClosedByServer(fd);
      return closed >= kUnixPeers - 128;
    });
    const int open = kUnixPeers - closed;
    ::write(report[1], &open, sizeof open);
    char c;
    ::read(release[0], &c, 1);
    ::_exit(0);
  }
  // The child's ends: a child that ends without a word gives the end of the
  // pipe, one that hangs the limit.
  ::close(report[1]);
  ::close(release[0]);
  int unixHeld = -1;
  pollfd said{report[0], POLLIN, 0};
  if (::poll(&said, 1, 60000) != 1 ||
      ::read(report[0], &unixHeld, sizeof unixHeld) != ssize_t(sizeof unixHeld)) {
    ::kill(flooder, SIGKILL);
    fmtest::Wait(flooder);
    FAIL() << "the flooding child said nothing";
  }
  if (asRoot) {
    EXPECT_EQ(128, unixHeld);
  }

  // A well-behaved client is served at once on both transports: tens of
  // milliseconds here, a second at most on a loaded machine under a
  // sanitizer; one queued behind the silent peers would wait for their
  // bound (an hour here, 30 s in service) or its own 5 s time-out.
  const double tlsMs = TlsLatencyMs();
  const auto start = Clock::now();
  EXPECT_EQ(4u, local->Next(3));
  const double localMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  EXPECT_LT(tlsMs, 1000.0);
  EXPECT_LT(localMs, 1000.0);
  const long rssPeak = fmtest::ProcStatus(mService, "VmHWM");
  // About 15 MB here (a frame's buffer grows with its bytes); 110 MB when a
  // claimed length made the reader take a megabyte at once. The address
  // sanitizer doubles what every connection costs.
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's shadow of every thread and buffer dwarfs the figure.
  const long bound = LONG_MAX;
#elif defined(__SANITIZE_ADDRESS__)
  const long bound = 96L * 1024;
#else
  const long bound = 48L * 1024;
#endif
  EXPECT_LT(claimsPeak, bound) << "kB";
  std::printf(
      "service RSS %ld kB before; peak %+ld kB with 200 huge claims; peak %ld kB with "
      "%d+%d silent peers; fresh TLS client %.2f ms, kvserver call %.2f ms\n",
      rssBefore, claimsPeak, rssPeak, int(kAddresses) * kPerAddress, kUnixPeers, tlsMs, localMs);

  ::write(release[1], "x", 1);
  fmtest::Wait(flooder);
  for (int fd : {report[0], release[1]}) ::close(fd);
  for (int fd : held) ::close(fd);
  for (int fd : unixClaims) ::close(fd);
  EXPECT_TRUE(Alive(mService));
}

TEST_F(Limits, RunningOutOfDescriptorsIsSurvived) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  FacePtr<RtEcho> local(BaseString("CID_RtEcho"), BaseString("kvserver"));
  mRemotes.push_back(local);
  EXPECT_EQ(2u, local->Next(1));
  FreshTlsClient();
  // Connections that end, once before the limit: their descriptors come
  // back, and what their paths open the first time they run is open before
  // descriptors run out.
  {
    const int before = FdCount(mService);
    const int tcp = fmtest::ConnectFromLoopback(Loopback(0x400), mPort, true);
    const int local = UnixConnect(mRoot + "/kvserver");
    ASSERT_TRUE(WaitFor([&] { return FdCount(mService) == before + 2; }));
    ::close(tcp);
    ::close(local);
    ASSERT_TRUE(WaitFor([&] { return FdCount(mService) == before; }));
  }
  // A few descriptors left, then more connections than that on both.
  const int idle = FdCount(mService);
  const int limit = idle + 16;
  SetLimit(mService, RLIMIT_NOFILE, rlim_t(limit));
  std::vector<int> clients;
  for (int i = 0; i < 20; ++i) {
    clients.push_back(fmtest::ConnectFromLoopback(Loopback(0x400), mPort, true));
    clients.push_back(UnixConnect(mRoot + "/kvserver"));
  }
  // The service accepted until it had no descriptor left, or until its
  // bounds refused the rest ("kvserver" holds a quarter of the limit).
  ASSERT_TRUE(WaitFor([&] {
    return FdCount(mService) >= limit ||
           std::any_of(clients.begin(), clients.end(), [](int fd) { return fd >= 0 && ClosedByServer(fd); });
  })) << "descriptors "
      << FdCount(mService) << " of " << limit << ", idle " << idle;
  for (int fd : clients) ::close(fd);
  // Both listeners go on. A closed connection's place comes back a moment
  // after its descriptor: a new client may be refused until then.
  EXPECT_TRUE(WaitFor([&] { return FdCount(mService) <= idle; }));
  std::string refused;
  EXPECT_TRUE(WaitFor([&] {
    try {
      FreshTlsClient();
      return true;
    } catch (const Error& e) {
      refused = e.Format().c_str();
      return false;
    }
  })) << refused;
  // A new process's calls on "kvserver".
  const std::string said = fmtest::MakeTempDir("client") + "/ready";
  const int client = fmtest::Spawn({fmtest::BinPath("remote_client"), said});
  EXPECT_TRUE(WaitFor([&] { return !fmtest::ReadFile(said).empty() || !Alive(client); }));
  EXPECT_EQ("ready\n", fmtest::ReadFile(said));
  ::kill(client, SIGKILL);
  fmtest::Wait(client);
  EXPECT_EQ(4u, local->Next(3));
  EXPECT_TRUE(Alive(mService));
}

TEST_F(Limits, RunningOutOfThreadsRefusesConnectionsAndCallsOnly) {
  // The thread limit holds for other users than root only.
  if (::geteuid() != 0) GTEST_SKIP() << "starting the service as another user needs root";
  const std::string root = fmtest::MakeTempDir("nobody");
  const uid_t user = OwnUser();
  ASSERT_EQ(0, ::chown(root.c_str(), user, user));
  // The service's own copy of the plug-in and the credentials: it reads no
  // key of another account.
  mPlugin = root + "/tlsproto.so";
  fs::copy_file(*gsPlugin, mPlugin);
  ASSERT_TRUE(fmcerts::ServerFilesFor(fs::path(*gsPlugin).parent_path(), root, user));
  ASSERT_NO_FATAL_FAILURE(StartService(root, user));
  FacePtr<RtEcho> p = FreshTlsClient();
  ASSERT_TRUE(p->Next(1));
  // A call under way keeps its thread: one sleeps in the service.
  const std::set<std::string> asleep = SleepingTasks(mService);
  std::string slept = "not yet";
  std::thread sleeper([&] {
    try {
      p->Sleep(2000);
      slept.clear();
    } catch (const Error& e) {
      slept = e.Format().c_str();
    }
  });
  std::string sleeping;
  ASSERT_TRUE(WaitFor([&] {
    for (const std::string& task : SleepingTasks(mService))
      if (!asleep.count(task)) sleeping = task;
    return !sleeping.empty();
  }));
  // No thread more for the service's user, not even the one the sleeping
  // call gives back when it ends.
  const long limit = TasksOf(user) - 1;
  SetLimit(mService, RLIMIT_NPROC, rlim_t(limit), user);

  // A new connection on either transport is closed; so is a call of a new
  // conversation on a connection that is there, with an error that says
  // why. The call under way ends well.
  EXPECT_THROW(FreshTlsClient(), Error);
  const int fd = UnixConnect(root + "/kvserver");
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(WaitFor([&] { return ClosedByServer(fd); }));
  ::close(fd);
  sleeper.join();
  EXPECT_EQ("", slept);
  // The sleeping call's thread waits a while for another conversation,
  // then ends, as does any other idle worker (one that served the first
  // call may have been looking for its next call when the sleep came); the
  // next new conversation finds no thread.
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(sleeping) && TasksOf(user) <= limit; }));
  // Fewer threads now than when the limit was set, if other idle workers
  // ended too: none more.
  SetLimit(mService, RLIMIT_NPROC, rlim_t(TasksOf(user)), user);
  std::string failure;
  std::thread([&] {
    try {
      p->Next(1);
    } catch (const Error& e) {
      failure = e.Format().c_str();
    }
  }).join();
  EXPECT_NE(std::string::npos, failure.find("no thread")) << failure;
  EXPECT_TRUE(Alive(mService));

  // Threads again: the connection and new clients are served.
  SetLimit(mService, RLIMIT_NPROC, RLIM_INFINITY, user);
  EXPECT_EQ(3u, p->Next(2));
  FreshTlsClient();
}

// Every second event descriptor and every third thread the service makes
// fail (a test hook of the platform) while unproved TLS peers and local
// callers begin conversations at once: only those calls and connections
// fail, with an error reply or a closed connection; the service goes on and
// serves its next clients in their usual time once the failures stop. The
// old service ended (std::terminate) when a served call could not make its
// thread's interrupt event.
TEST_F(Limits, DescriptorsAndThreadsThatCannotBeMadeFailOnlyTheirCalls) {
  mOpenFiles = 1024;
  ASSERT_NO_FATAL_FAILURE(StartService("", 0, {"FMTEST_IDLE_MS=3600000", "FMTEST_FAULTS=2,3"}));
  FacePtr<RtEcho> local(BaseString("CID_RtEcho"), BaseString("kvserver"));
  mRemotes.push_back(local);
  ASSERT_EQ(2u, local->Next(1));
  FreshTlsClient();
  const auto switchFaults = [&](const char* state) {
    ::kill(mService, SIGUSR1);
    return WaitFor([&] { return fmtest::ReadFile(mRoot + "/faults") == std::string(state) + "\n"; });
  };
  ASSERT_TRUE(switchFaults("on"));
  Outcomes all;
  int localFailed = 0;
  for (int round = 0; round < 4; ++round) {
    std::vector<std::unique_ptr<TlsPeer>> peers;
    for (int i = 0; i < 12; ++i) {
      auto peer = std::make_unique<TlsPeer>();
      if (peer->Open(gsCtx, Loopback(0x730 + uint32_t(i % 3)), mPort))
        peers.push_back(std::move(peer));
      else
        ++all.lost;
    }
    const Outcomes o = CallEachAtOnce(peers, [](size_t) { return CreateCall(1); });
    all.served += o.served;
    all.refused += o.refused;
    all.lost += o.lost;
    if (!o.refusal.empty()) all.refusal = o.refusal;
    // The test's own threads on its one "kvserver" connection: each thread
    // its own conversation in the service.
    std::vector<std::thread> callers;
    std::atomic<int> failed{0};
    for (int i = 0; i < 6; ++i)
      callers.emplace_back([&] {
        try {
          local->Next(1);
        } catch (const Error&) {
          ++failed;
        }
      });
    for (std::thread& t : callers) t.join();
    localFailed += failed.load();
    ASSERT_TRUE(Alive(mService)) << "round " << round;
  }
  EXPECT_GT(all.refused + all.lost + localFailed, 0) << "no making failed";
  if (all.refused) {
    EXPECT_NE(std::string::npos, all.refusal.find("no thread")) << all.refusal;
  }
  std::printf("with failing makings: %d served, %d refused, %d lost over TLS; %d local calls failed\n",
              all.served, all.refused, all.lost, localFailed);
  ASSERT_TRUE(switchFaults("off"));
  const auto start = Clock::now();
  FreshTlsClient();
  EXPECT_EQ(4u, local->Next(3));
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_TRUE(Alive(mService));
}

// Unproved TLS connections from a few addresses, at the open-file limit a
// service usually gets, each calling at once: the calls past the serving
// threads' budget (a quarter of the limit for their descriptors, a quarter
// of them kept for proved and local callers) are refused with an error
// reply; the service stays up and serves a local caller and a new client in
// their usual time. The old service took a thread with its descriptors per
// call until none was left, and ended.
TEST_F(Limits, ManyUnprovedConnectionsCallingAtOnceGetRefusalsNotAnEnd) {
  mOpenFiles = 1024;
  ASSERT_NO_FATAL_FAILURE(StartService("", 0, {"FMTEST_IDLE_MS=3600000"}));
  FacePtr<RtEcho> local(BaseString("CID_RtEcho"), BaseString("kvserver"));
  mRemotes.push_back(local);
  ASSERT_EQ(2u, local->Next(1));
  // Each makes a first call as it opens: the listener holds no more than
  // a few connections of an address that made none, and none for long.
  // That call makes the object whose sleep each then calls at once.
  // As many as the service takes from addresses already holding some (it
  // also serves its local socket, whose share comes first).
  const corelib::DescriptorBudget room = corelib::DescriptorsAt(1024, 0, true);
  const int addresses = 20, each = int(room.connections - room.connectionReserve) / addresses;
  std::vector<std::unique_ptr<TlsPeer>> peers;
  std::vector<uint32_t> sleepers;
  for (int i = 0; i < each; ++i)
    for (int a = 0; a < addresses; ++a) {
      auto peer = std::make_unique<TlsPeer>();
      ASSERT_TRUE(peer->Open(gsCtx, Loopback(0x740 + uint32_t(a)), mPort)) << a << "/" << i;
      ASSERT_TRUE(peer->Write(CreateCall(1)));
      remote::Frame made;
      ASSERT_TRUE(ReadFrame(*peer, made));
      ASSERT_EQ(remote::kReply, made.type) << a << "/" << i;
      ASSERT_EQ(1u, made.faces.size());
      sleepers.push_back(made.faces[0].id);
      peers.push_back(std::move(peer));
    }
  // Long enough that every call has come before the first ends: each call
  // sleeps so long in the service, holding its thread.
  RemoteMessage sleep;
  MarshalWriter w(sleep);
  w.WriteU32(4000);
  const Outcomes o = CallEachAtOnce(
      peers, [&](size_t i) { return Message(CallFrame(2, sleepers[i], "IID_RtEcho", 15, sleep.data)); });
  ASSERT_TRUE(Alive(mService));
  EXPECT_GT(o.served, 0);
  EXPECT_EQ(0, o.lost);
  if (o.refused) {
    EXPECT_NE(std::string::npos, o.refusal.find("conversations at once")) << o.refusal;
  }
  std::printf("%zu unproved connections calling at once: %d served, %d refused\n", peers.size(), o.served,
              o.refused);
  const auto start = Clock::now();
  EXPECT_EQ(4u, local->Next(3));
  FreshTlsClient();
  EXPECT_LT(Clock::now() - start, 5s);
  peers.clear();
  EXPECT_TRUE(Alive(mService));
}

// A class name of a megabyte, over TLS and from a local caller: refused
// before it is looked up or formatted, at little cost to the service (the
// old service formatted it into its refusal in time growing with the
// square of its length: 2 s of CPU at 1 MiB).
TEST_F(Limits, ALongRefusedNameCostsTheServiceLittle) {
  mOpenFiles = 1024;
  ASSERT_NO_FATAL_FAILURE(StartService());
  const std::string name = "CID_" + std::string(size_t(1) << 20, 'N');
  const long before = CpuMsOf(mService);
  {
    TlsPeer peer;
    ASSERT_TRUE(peer.Open(gsCtx, Loopback(0x750), mPort));
    ASSERT_TRUE(peer.Write(CreateCall(1, name.c_str())));
    remote::Frame f;
    // A protocol that refuses so large a message before a proof closes
    // the connection instead.
    if (ReadFrame(peer, f)) {
      EXPECT_EQ(remote::kErrorReply, f.type);
      EXPECT_NE(std::string::npos, ErrorText(f).find("longer than 256")) << ErrorText(f).substr(0, 200);
    }
  }
  std::string refusal;
  try {
    FacePtr<RtEcho> p(BaseString(name.c_str()), BaseString("kvserver"));
  } catch (const Error& e) {
    refusal = e.Format().c_str();
  }
  EXPECT_NE(std::string::npos, refusal.find("longer than 256")) << refusal.substr(0, 200);
  FreshTlsClient();
  const long cpu = CpuMsOf(mService) - before;
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  // The sanitizers' checks of the handshakes' and the frames' memory alone
  // cost about a second; the old formatting cost minutes there.
  constexpr long kBoundMs = 5000;
#else
  constexpr long kBoundMs = 1000;
#endif
  EXPECT_LT(cpu, kBoundMs) << "ms of the service's CPU";
  std::printf("two refused names of 1 MiB and a TLS client: %ld ms of the service's CPU\n", cpu);
  EXPECT_TRUE(Alive(mService));
}

TEST_F(Limits, AKvserverConnectionWithoutAFirstFrameIsDropped) {
  ASSERT_NO_FATAL_FAILURE(StartService("", 0, {"FMTEST_OPENING_MS=300"}));
  FacePtr<RtEcho> local(BaseString("CID_RtEcho"), BaseString("kvserver"));
  mRemotes.push_back(local);
  EXPECT_EQ(2u, local->Next(1));
  // Silent, and half a header then silent.
  const int silent = UnixConnect(mRoot + "/kvserver");
  const int half = UnixConnect(mRoot + "/kvserver");
  ASSERT_GE(silent, 0);
  ASSERT_GE(half, 0);
  ASSERT_EQ(4, ::send(half, "KVRF", 4, MSG_NOSIGNAL));
  const auto start = Clock::now();
  EXPECT_TRUE(WaitFor([&] { return ClosedByServer(silent) && ClosedByServer(half); }, 10s));
  EXPECT_GE(Clock::now() - start, 200ms);
  ::close(silent);
  ::close(half);
  // A connection whose calls came in time stays, idle or not.
  EXPECT_EQ(4u, local->Next(3));
}

TEST_F(Limits, AFrameOutOfTurnEndsItsConnection) {
  // No connection ends for idleness here: what ends one is the breach.
  ASSERT_NO_FATAL_FAILURE(StartService("", 0, {"FMTEST_IDLE_MS=3600000"}));
  FacePtr<RtEcho> steady = FreshTlsClient();

  // A reply or an error reply that no call waits for; the peer stays.
  for (uint8_t type : {remote::kReply, remote::kErrorReply}) {
    TlsPeer peer;
    ASSERT_TRUE(peer.Open(gsCtx, Loopback(0x500), mPort));
    ASSERT_TRUE(peer.Write(Message(Unasked(type))));
    EXPECT_TRUE(peer.ClosedByServer(30s)) << "frame type " << int(type);
  }

  // A frame while the service holds the turn: it serves a long call, and
  // the peer sends another call meanwhile.
  {
    TlsPeer peer;
    ASSERT_TRUE(peer.Open(gsCtx, Loopback(0x501), mPort));
    RemoteMessage create;
    {
      MarshalWriter w(create);
      w.WriteString(BaseString("CID_RtEcho"));
      w.WriteString(BaseString("IID_RtEcho"));
    }
    ASSERT_TRUE(peer.Write(Message(CallFrame(1, 0, "", 1, create.data))));
    std::string answer;
    remote::Frame created;
    ASSERT_TRUE(peer.Read(answer));
    ASSERT_TRUE(
        remote::DecodeMessage(reinterpret_cast<const uint8_t*>(answer.data()), answer.size(), created));
    ASSERT_EQ(remote::kReply, created.type);
    ASSERT_EQ(1u, created.faces.size());
    RemoteMessage sleep;
    MarshalWriter(sleep).WriteU32(20000);
    RemoteMessage next;
    MarshalWriter(next).WriteU32(1);
    ASSERT_TRUE(peer.Write(Message(CallFrame(2, created.faces[0].id, "IID_RtEcho", 15, sleep.data))));
    ASSERT_TRUE(peer.Write(Message(CallFrame(3, created.faces[0].id, "IID_RtEcho", 2, next.data))));
    size_t seen = 0;
    EXPECT_TRUE(peer.ClosedByServer(30s, &seen));
    EXPECT_EQ(0u, seen) << "the long call was answered: the frame out of turn was not seen";
  }

  // A local peer of another account, on "kvserver": a reply no call waits
  // for ends that connection too.
  if (::geteuid() == 0) {
    EXPECT_EQ(0, RunAsNobody({fmtest::BinPath("remote_peer"), "stray", mRoot + "/kvserver"}));
  }
  EXPECT_EQ(8u, steady->Next(7));
}

TEST_F(Limits, AcceptedConnectionsIdlePastTheBoundAreDroppedButCallsUnderWayAreNot) {
  constexpr auto kBound = 2000ms;
  ASSERT_NO_FATAL_FAILURE(StartService("", 0, {"FMTEST_IDLE_MS=2000"}));
  const Counts resting = RestingCounts();
  // Peers that say nothing after the version message, stop in the middle of
  // a message, or send nothing but releases (which are no calls).
  struct Hostile {
    const char* what;
    std::string says;
    bool again;     // says it again and again
    bool answered;  // a call: each is answered before the next
    TlsPeer peer;
    std::optional<Clock::duration> closedAfter;
  };
  std::string half(4 + 10, '\0');
  Put32(reinterpret_cast<uint8_t*>(half.data()), 100);
  Hostile hostile[] = {
      {"silent", "", false, false, {}, {}},
      {"half a message", half, false, false, {}, {}},
      {"releases only", Message(Unasked(remote::kRelease)), true, false, {}, {}},
      // One call that counts, then calls of methods no stub knows: these
      // are answered, but are no sign of life.
      {"unknown methods after a call", UnknownMethodCall(2), true, true, {}, {}},
  };
  const auto start = Clock::now();
  for (uint32_t i = 0; i < std::size(hostile); ++i) {
    Hostile& h = hostile[i];
    ASSERT_TRUE(h.peer.Open(gsCtx, Loopback(0x600 + i), mPort)) << h.what;
    if (h.answered) {
      ASSERT_TRUE(h.peer.Write(CreateCall(1)));
      ASSERT_EQ(remote::kReply, ReplyType(h.peer)) << h.what;
    }
    if (!h.says.empty()) {
      ASSERT_TRUE(h.peer.Write(h.says));
      if (h.answered) {
        EXPECT_EQ(remote::kErrorReply, ReplyType(h.peer)) << h.what;
      }
    }
  }
  // Well-behaved clients meanwhile: one in a call longer than the bound,
  // one that calls more often than the bound.
  std::atomic<bool> longCallDone{false};
  std::string longCallFailure;
  // Their own reply bound is long: on a loaded machine a call may wait its
  // turn for seconds, and what is tested is the service's idle bound.
  std::thread longCall([&] {
    try {
      const std::string longAt = Binding() + "[timeout=30,long]";
      FacePtr<RtEcho> p(BaseString("CID_RtEcho"), BaseString(longAt.c_str()));
      p->Sleep(uint32_t(kBound.count() * 3 / 2));
      EXPECT_EQ(2u, p->Next(1));
    } catch (const Error& e) {
      longCallFailure = e.Format().c_str();
    }
    longCallDone = true;
  });
  const std::string frequentAt = Binding() + "[timeout=30,frequent]";
  FacePtr<RtEcho> frequent(BaseString("CID_RtEcho"), BaseString(frequentAt.c_str()));
  mRemotes.push_back(frequent);
  uint32_t n = 0;
  while (Clock::now() - start < 30s) {
    for (Hostile& h : hostile) {
      if (h.closedAfter) continue;
      if (h.peer.ClosedByServer(0ms))
        h.closedAfter = Clock::now() - start;
      else if (h.again && h.peer.Write(h.says) && h.answered)
        ReplyType(h.peer);  // the answer, or the end of the connection
    }
    try {
      EXPECT_EQ(n + 1, frequent->Next(n));
    } catch (const Error& e) {
      FAIL() << "call " << n << " of the frequent client: " << e.Format().c_str();
    }
    ++n;
    bool all = longCallDone.load();
    for (const Hostile& h : hostile) all = all && h.closedAfter;
    if (all) break;
    std::this_thread::sleep_for(kBound / 8);
  }
  longCall.join();
  EXPECT_EQ("", longCallFailure);
  for (const Hostile& h : hostile) {
    ASSERT_TRUE(h.closedAfter) << h.what << " was kept";
    EXPECT_GE(*h.closedAfter, kBound) << h.what;
  }

  // Every connection idles out, theirs too; a client whose connection was
  // dropped is served again at the same location.
  Counts now{};
  EXPECT_TRUE(WaitFor([&] {
    now = CountsOf(mService);
    return now.threads <= resting.threads && now.fds <= resting.fds;
  })) << now.threads
      << " threads, " << now.fds << " descriptors; at rest " << resting.threads << ", " << resting.fds;
  // The old proxy fails (so this process has seen its connection end, which
  // on a loaded machine it may see after the service's counts), and a new
  // one at the same location is served on a new connection.
  EXPECT_THROW(frequent->Next(1), Error);
  try {
    FacePtr<RtEcho> again(BaseString("CID_RtEcho"), BaseString(frequentAt.c_str()));
    EXPECT_EQ(3u, again->Next(2));
    mRemotes.push_back(again);
  } catch (const Error& e) {
    FAIL() << "the client was not served again: " << e.Format().c_str();
  }
}

// 30 addresses with 32 connections each and 64 with one hold every place,
// and every connection has made calls (one of a method no stub knows, one
// that counts). A client from a fresh address is still served at once: the
// connection longest without a proof of an account gives way.
TEST_F(Limits, AServerFullOfConnectionsThatMadeCallsServesAFreshAddress) {
  MoreDescriptors more(4096);
  if (!more.Ok()) GTEST_SKIP() << "this process may not hold 4096 descriptors";
  ASSERT_NO_FATAL_FAILURE(StartService("", 0, {"FMTEST_IDLE_MS=3600000"}));
  std::vector<uint32_t> sources;
  for (uint32_t a = 0; a < 30; ++a)
    for (int i = 0; i < 32; ++i) sources.push_back(Loopback(0x010000 + a));
  for (uint32_t a = 0; a < 64; ++a) sources.push_back(Loopback(0x020000 + a));
  ASSERT_EQ(1024u, sources.size());
  std::vector<std::unique_ptr<TlsPeer>> peers;
  uint32_t callId = 0;
  // One call that counts, on a connection of its own: nothing of this
  // process is left to load when a fresh client is timed below.
  const auto start = Clock::now();
  for (uint32_t from : sources) {
    auto peer = std::make_unique<TlsPeer>();
    ASSERT_TRUE(peer->Open(gsCtx, from, mPort)) << "connection " << peers.size();
    ASSERT_TRUE(peer->Write(UnknownMethodCall(++callId)));
    ASSERT_EQ(remote::kErrorReply, ReplyType(*peer)) << "connection " << peers.size();
    ASSERT_TRUE(peer->Write(CreateCall(++callId)));
    ASSERT_EQ(remote::kReply, ReplyType(*peer)) << "connection " << peers.size();
    peers.push_back(std::move(peer));
  }
  const auto filled = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  for (size_t i = 0; i < peers.size(); ++i) ASSERT_FALSE(peers[i]->ClosedByServer(0ms)) << "connection " << i;

  // Fresh addresses: this process's own client from 127.0.0.1, then raw
  // peers, each timed from its connect to the answer of its first call.
  const auto report = [&](const char* who, Clock::duration took) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took);
    std::printf("%s served in %lld ms (1,024 connections made in %lld ms)\n", who,
                static_cast<long long>(ms.count()), static_cast<long long>(filled.count()));
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(ms, 1000ms) << who;
#endif
  };
  auto begin = Clock::now();
  try {
    FreshTlsClient();
  } catch (const Error& e) {
    FAIL() << "the client was not served: " << e.Format().c_str();
  }
  report("the client", Clock::now() - begin);
  std::vector<std::unique_ptr<TlsPeer>> fresh;
  for (uint32_t n = 0; n < 2; ++n) {
    begin = Clock::now();
    fresh.push_back(std::make_unique<TlsPeer>());
    ASSERT_TRUE(fresh.back()->Open(gsCtx, Loopback(0x030000 + n), mPort)) << "fresh peer " << n;
    ASSERT_TRUE(fresh.back()->Write(CreateCall(1)));
    ASSERT_EQ(remote::kReply, ReplyType(*fresh.back())) << "fresh peer " << n;
    report("a fresh peer", Clock::now() - begin);
  }
  // Each took the place of the connection made first of those left, none of
  // which proved an account.
  for (size_t i = 0; i < peers.size(); ++i) {
    const bool expected = i < 3;
    EXPECT_EQ(expected, peers[i]->ClosedByServer(0ms)) << "connection " << i;
  }
}

// A peer that calls methods no stub knows, 100,000 times or for 10 s, over
// TLS and on "kvserver" as another account: each call gets its error reply,
// the service's log grows by a bounded amount (the assertion lines' burst
// and one a second, no box text per call), and the service serves on.
TEST_F(Limits, UnknownMethodsByTheHundredThousandLeaveTheLogBounded) {
  constexpr long kCalls = 100000;
  constexpr auto kAtMost = 10s;
  mJournal = fmtest::MakeTempDir("journal") + "/stderr";
  ASSERT_NO_FATAL_FAILURE(StartService("", 0, {"FMTEST_IDLE_MS=3600000"}));
  FacePtr<RtEcho> steady = FreshTlsClient();
  const auto journalSize = [&] { return fmtest::ReadFile(mJournal).size(); };
  const auto assertionLines = [&] {
    const std::string journal = fmtest::ReadFile(mJournal);
    size_t lines = 0;
    for (size_t at = journal.find("forced assert"); at != std::string::npos;
         at = journal.find("forced assert", at + 1))
      ++lines;
    return lines;
  };
  // What the log may hold after seconds of such calls: the burst of ten
  // lines, one a second, a line counting those left out, each well under
  // the trace's longest line.
  const auto bound = [](std::chrono::steady_clock::duration took) {
    const long seconds = long(std::chrono::duration_cast<std::chrono::seconds>(took).count()) + 1;
    return size_t(10 + seconds + 1);
  };

  const size_t before = journalSize();
  long calls = 0;
  const auto start = Clock::now();
  {
    TlsPeer peer;
    ASSERT_TRUE(peer.Open(gsCtx, Loopback(0x700), mPort));
    // One call that counts: calls of unknown methods alone would end the
    // connection once the bound of a first call passed.
    ASSERT_TRUE(peer.Write(CreateCall(1)));
    ASSERT_EQ(remote::kReply, ReplyType(peer));
    for (; calls < kCalls && Clock::now() - start < kAtMost; ++calls) {
      ASSERT_TRUE(peer.Write(UnknownMethodCall(uint32_t(calls + 2)))) << "call " << calls;
      ASSERT_EQ(remote::kErrorReply, ReplyType(peer)) << "call " << calls;
    }
  }
  const auto tlsTook = Clock::now() - start;
  const size_t tlsLines = assertionLines();
  const size_t tlsGrowth = journalSize() - before;
  std::printf("over TLS: %ld calls in %lld ms, the log grew by %zu bytes, %zu assertion lines\n", calls,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(tlsTook).count()),
              tlsGrowth, tlsLines);
  EXPECT_GE(calls, 1000) << "too few calls to say anything";
  EXPECT_LE(tlsLines, bound(tlsTook));
  EXPECT_LE(tlsGrowth, bound(tlsTook) * 256);
  EXPECT_EQ(8u, steady->Next(7));

  if (::geteuid() == 0) {
    const size_t localBefore = journalSize();
    const auto localStart = Clock::now();
    const std::string command = "/usr/bin/setpriv --reuid 65534 --regid 65534 --clear-groups '" +
                                fmtest::BinPath("remote_peer") + "' unknown '" + mRoot + "/kvserver' " +
                                std::to_string(kCalls) + " " + std::to_string(kAtMost.count());
    FILE* out = ::popen(command.c_str(), "r");
    ASSERT_NE(nullptr, out);
    char text[64] = {};
    const bool said = std::fgets(text, sizeof text, out) != nullptr;
    const int status = ::pclose(out);
    const auto localTook = Clock::now() - localStart;
    ASSERT_TRUE(said);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "not every call was answered: " << text;
    const long localCalls = std::strtol(text, nullptr, 10);
    const size_t localGrowth = journalSize() - localBefore;
    std::printf(
        "on kvserver as nobody: %ld calls in %lld ms, the log grew by %zu bytes\n", localCalls,
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(localTook).count()),
        localGrowth);
    // Calls acting for another account are slow to serve (a few a second
    // under the thread sanitizer on a busy machine): more calls than the
    // lines the bound allows already wrote a box line each before.
    EXPECT_GT(size_t(localCalls), bound(localTook)) << "too few calls to say anything";
    EXPECT_LE(localGrowth, bound(localTook) * 256);
    EXPECT_EQ(8u, steady->Next(7));
  }
}

TEST_F(Limits, StrayRepliesAndIdlePeersInNumbersLeaveTheServiceAtRest) {
  constexpr auto kBound = 3000ms;
  MoreDescriptors more(16384);
  if (!more.Ok()) GTEST_SKIP() << "this process may not hold 16384 descriptors";
  ASSERT_NO_FATAL_FAILURE(StartService("", 0, {"FMTEST_IDLE_MS=3000"}));
  const Counts resting = RestingCounts();

  // A client served throughout: a call every few milliseconds on its own
  // connection, and now and then a new connection.
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> served{0};
  std::string failure;
  std::thread client([&] {
    try {
      const std::string steadyAt = Binding() + "[timeout=30,steady]";
      FacePtr<RtEcho> steady(BaseString("CID_RtEcho"), BaseString(steadyAt.c_str()));
      for (uint32_t i = 0; !stop; ++i) {
        if (steady->Next(i) != i + 1) throw Error(0xE7990001, "wrong answer");
        if (i % 50 == 0) {
          const std::string freshAt = Binding() + "[timeout=30,n=" + std::to_string(i) + "]";
          FacePtr<RtEcho> fresh(BaseString("CID_RtEcho"), BaseString(freshAt.c_str()));
          if (fresh->Next(i) != i + 1) throw Error(0xE7990001, "wrong answer");
        }
        ++served;
        std::this_thread::sleep_for(20ms);  // a client's pace, not a wait for anything
      }
    } catch (const Error& e) {
      failure = e.Format().c_str();
    }
  });

  // Peers that make the handshakes, send one reply no call waits for, and go.
  const int strays = Scaled(1000);
  std::atomic<int> next{0};
  std::atomic<int> sent{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 8; ++t) {
    senders.emplace_back([&] {
      for (int i; (i = next++) < strays;) {
        TlsPeer peer;
        if (peer.Open(gsCtx, Loopback(0x10000 + uint32_t(i % 64)), mPort) &&
            peer.Write(Message(Unasked(remote::kReply))))
          ++sent;
      }
    });
  }
  for (std::thread& t : senders) t.join();
  EXPECT_EQ(strays, sent.load());

  // Peers that say nothing after the version message, and stay: from
  // enough addresses that none holds more connections without a call than
  // the plug-in leaves one (8).
  constexpr uint32_t kIdleAddresses = 8;
  std::vector<std::unique_ptr<TlsPeer>> idle;
  for (int i = 0; i < Scaled(50); ++i) {
    idle.push_back(std::make_unique<TlsPeer>());
    if (!idle.back()->Open(gsCtx, Loopback(0x20000 + uint32_t(i) % kIdleAddresses), mPort)) {
      ADD_FAILURE() << "idle peer " << i << " was refused";
      break;
    }
  }
  const uint32_t servedBefore = served.load();
  const auto dropBy = Clock::now() + kBound + 30s;
  for (auto& peer : idle)
    EXPECT_TRUE(
        peer->ClosedByServer(std::chrono::duration_cast<std::chrono::milliseconds>(dropBy - Clock::now())));
  EXPECT_GT(served.load(), servedBefore) << "the client was not served while the idle peers waited";
  stop = true;
  client.join();
  EXPECT_EQ("", failure);

  // Once the client's connections idled out too, the service is where it
  // started.
  Counts now{};
  EXPECT_TRUE(WaitFor([&] {
    now = CountsOf(mService);
    return now.threads <= resting.threads && now.fds <= resting.fds;
  })) << now.threads
      << " threads, " << now.fds << " descriptors; at rest " << resting.threads << ", " << resting.fds;
  std::printf("%d stray replies and %zu idle peers; %u calls of the client served meanwhile\n", strays,
              idle.size(), served.load());
}

TEST_F(Limits, LargeFramesOfManyPeersStayWithinTheReceiveBudget) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's shadow of every buffer dwarfs the figure";
#endif
  std::vector<std::string> env;
#if defined(__SANITIZE_ADDRESS__)
  // Freed frames go back at once instead of waiting in the quarantine.
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
#endif
  ASSERT_NO_FATAL_FAILURE(StartService("", 0, env));
  FacePtr<RtEcho> steady = FreshTlsClient();
  const long resting = fmtest::ProcStatus(mService, "VmRSS");

  // One call of 30 MiB to an object that does not exist, the same bytes for
  // every peer but the call id.
  constexpr uint32_t kFrame = 30u << 20;
  const std::string message = [] {
    std::vector<uint8_t> bytes(kFrame, 0x5A);
    return Message(CallFrame(1, 0x7FFF0001, "IID_RtEcho", 1, Binary(bytes.data(), kFrame)));
  }();
  // Half the peers on "kvserver" as another account, half over TLS from
  // five addresses; without root all of them over TLS.
  const bool asRoot = ::geteuid() == 0;
  const int total = Scaled(50);
  const int local = asRoot ? total / 2 : 0;
  const int network = total - local;
  int localStatus = 0;
  std::thread kv([&] {
    if (local)
      localStatus = RunAsNobody({fmtest::BinPath("remote_peer"), "flood", mRoot + "/kvserver",
                                 std::to_string(local), std::to_string(kFrame)});
  });
  std::atomic<int> answered{0};
  std::vector<std::thread> peers;
  for (int i = 0; i < network; ++i) {
    peers.emplace_back([&, i] {
      TlsPeer peer;
      if (!peer.Open(gsCtx, Loopback(0x30000 + uint32_t(i % 5)), mPort)) return;
      // Its frame may wait for memory behind the others: no time-out here.
      const timeval none{0, 0};
      ::setsockopt(peer.fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
      ::setsockopt(peer.fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
      std::string head = message.substr(0, 64);
      Put32(reinterpret_cast<uint8_t*>(head.data()) + 4 + 9, uint32_t(i + 1));  // the call id
      std::string answer;
      if (peer.Write(head) && peer.Write(message.data() + 64, message.size() - 64) && peer.Read(answer))
        ++answered;
    });
  }
  for (std::thread& t : peers) t.join();
  kv.join();
  EXPECT_EQ(network, answered.load());
  EXPECT_EQ(0, localStatus);

  // At most the budget was ever held, beside what the service holds at rest
  // (and a little for the first pieces and the peers' threads); the address
  // sanitizer adds an eighth for its shadow.
  constexpr long kBudgetKb = long(corelib::kReceiveBudgetTotal >> 10);
#if defined(__SANITIZE_ADDRESS__)
  constexpr long kAllowedKb = kBudgetKb * 9 / 8 + 64L * 1024;
#else
  constexpr long kAllowedKb = kBudgetKb + 48L * 1024;
#endif
  const long peak = fmtest::ProcStatus(mService, "VmHWM");
  EXPECT_LT(peak - resting, kAllowedKb) << "kB";
  // And it goes back.
  long now = 0;
  EXPECT_TRUE(WaitFor([&] {
    now = fmtest::ProcStatus(mService, "VmRSS");
    return now - resting < 32L * 1024;
  })) << now - resting
      << " kB more than at rest";
  EXPECT_EQ(2u, steady->Next(1));
  std::printf("service RSS %ld kB at rest, peak %+ld kB with %d frames of %u MiB, %+ld kB after\n", resting,
              peak - resting, total, kFrame >> 20, now - resting);
}

// A peer that begins a new conversation with every call, over TLS and (as
// another account) on "kvserver": no conversation keeps a thread once its
// call is answered, so a service at the usual 1,024 open files serves every
// call; calls of more conversations at once than a connection may hold get
// an error reply naming the bound. Then the service's threads are back at
// rest and its clients served.
TEST_F(Limits, ANewConversationPerCallHoldsNoThreadAndConversationsAreBounded) {
  constexpr int kCalls = 3000;
  mOpenFiles = 1024;
  ASSERT_NO_FATAL_FAILURE(StartService("", 0, {"FMTEST_IDLE_MS=3600000"}));
  const Counts resting = CountsOf(mService);
  {
    TlsPeer peer;
    ASSERT_TRUE(peer.Open(gsCtx, Loopback(0x710), mPort));
    ASSERT_TRUE(peer.Write(CreateCall(1)));
    ASSERT_EQ(remote::kReply, ReplyType(peer));
    for (int i = 0; i < kCalls; ++i) {
      remote::Frame call = CallFrame(uint32_t(i + 2), 0, "", 99, Binary());
      call.conv = 0x10000 + uint64_t(i);
      ASSERT_TRUE(peer.Write(Message(call))) << "call " << i;
      ASSERT_EQ(remote::kErrorReply, ReplyType(peer)) << "call " << i;
    }
    // The connection's reader, the plug-in's task serving it, and the
    // idle workers kept for new conversations.
    EXPECT_LE(CountsOf(mService).threads, resting.threads + 4 + long(remote::kMaxParkedWorkers));
  }
  if (::geteuid() == 0) {
    const auto peer = [&](const std::vector<std::string>& args, std::string& said) {
      std::string command = "/usr/bin/setpriv --reuid 65534 --regid 65534 --clear-groups '" +
                            fmtest::BinPath("remote_peer") + "'";
      for (const std::string& a : args) command += " '" + a + "'";
      FILE* out = ::popen(command.c_str(), "r");
      if (!out) return -1;
      char text[128] = {};
      said = std::fgets(text, sizeof text, out) ? text : "";
      return ::pclose(out);
    };
    std::string said;
    const std::string socket = mRoot + "/kvserver";
    EXPECT_EQ(0, peer({"unknown", socket, std::to_string(kCalls), "60"}, said)) << said;
    EXPECT_EQ(std::to_string(kCalls) + "\n", said);
    // Forty calls at once that each sleep in the service: the account's
    // share of the serving threads (a quarter: 21 of 85) serves 20 of
    // them, the 21st being the conversation whose thread made the object
    // the peer holds, and refuses the rest. Each sleeps long enough that
    // all forty have come before the first ends, also under a sanitizer on
    // a loaded machine, where starting 31 threads took over 2 s.
    const uint32_t share = remote::AccountShare(corelib::DescriptorsAt(1024, 0, true).threads);
    EXPECT_EQ(0, peer({"conversations", socket, "40", "10000"}, said)) << said;
    EXPECT_EQ(std::to_string(share - 1) + " " + std::to_string(40 - (share - 1)) + " 0\n", said);
  }
  EXPECT_TRUE(WaitFor([&] { return CountsOf(mService).threads <= resting.threads; }))
      << CountsOf(mService).threads << " threads, " << resting.threads << " at rest";
  FreshTlsClient();
  FacePtr<RtEcho> local(BaseString("CID_RtEcho"), BaseString("kvserver"));
  mRemotes.push_back(local);
  EXPECT_EQ(2u, local->Next(1));
  EXPECT_TRUE(Alive(mService));
}

// A TLS peer that proved no account makes a call that sleeps 45 s in the
// service: at 30 s its connection ends, with no answer, however long the
// call would take (what a thread serving a peer before its proof waits in
// ends with it); the service serves a new client.
TEST_F(Limits, ACallBeforeAProofEndsItsConnectionAtItsBound) {
  mOpenFiles = 1024;
  ASSERT_NO_FATAL_FAILURE(StartService("", 0, {"FMTEST_IDLE_MS=3600000"}));
  TlsPeer peer;
  ASSERT_TRUE(peer.Open(gsCtx, Loopback(0x750), mPort));
  ASSERT_TRUE(peer.Write(CreateCall(1)));
  remote::Frame made;
  ASSERT_TRUE(ReadFrame(peer, made));
  ASSERT_EQ(1u, made.faces.size());
  RemoteMessage sleep;
  MarshalWriter w(sleep);
  w.WriteU32(45000);
  const auto start = Clock::now();
  ASSERT_TRUE(peer.Write(Message(CallFrame(2, made.faces[0].id, "IID_RtEcho", 15, sleep.data))));
  size_t seen = 0;
  EXPECT_TRUE(peer.ClosedByServer(60s, &seen));
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  EXPECT_EQ(0u, seen) << "an answer came";
  EXPECT_GE(after.count(), long(remote::kUnprovedCallMs) * 9 / 10);
  EXPECT_LT(after.count(), 45000);
  std::printf("the call before a proof ended its connection after %lld ms\n", (long long)after.count());
  FreshTlsClient();
  EXPECT_TRUE(Alive(mService));
}

// An unproved TLS peer that makes object after object, and one that answers
// every call-back of the service with another call in the same
// conversation: the objects one connection holds and the calls served one
// inside another are bounded, with an error reply naming the bound.
TEST_F(Limits, ObjectsAndCallBacksOfOnePeerAreBounded) {
  mOpenFiles = 1024;
  ASSERT_NO_FATAL_FAILURE(StartService("", 0, {"FMTEST_IDLE_MS=3600000"}));
  {
    TlsPeer peer;
    ASSERT_TRUE(peer.Open(gsCtx, Loopback(0x720), mPort));
    int made = 0;
    std::string refusal;
    for (int i = 0; i < 4200 && refusal.empty(); ++i) {
      ASSERT_TRUE(peer.Write(CreateCall(uint32_t(i + 1)))) << "call " << i;
      remote::Frame reply;
      ASSERT_TRUE(ReadFrame(peer, reply)) << "call " << i;
      if (reply.type == remote::kReply)
        ++made;
      else
        refusal = ErrorText(reply);
    }
    EXPECT_EQ(4096, made);
    EXPECT_NE(std::string::npos, refusal.find("more than 4096 objects")) << refusal;
  }
  {
    TlsPeer peer;
    ASSERT_TRUE(peer.Open(gsCtx, Loopback(0x721), mPort));
    ASSERT_TRUE(peer.Write(CreateCall(1)));
    remote::Frame reply;
    ASSERT_TRUE(ReadFrame(peer, reply));
    ASSERT_EQ(remote::kReply, reply.type);
    ASSERT_EQ(1u, reply.faces.size());
    const uint32_t echo = reply.faces[0].id;
    // AskThread with an object of the peer's: the service calls it back,
    // and the peer answers with the same call again.
    remote::Frame ask = CallFrame(2, echo, "IID_RtEcho", 13, Binary());
    remote::WireFace mine;
    mine.iid = BaseString("IID_RtEcho");
    mine.kind = remote::kSenderObject;
    mine.id = 1;
    ask.faces.push_back(mine);
    int levels = 0;
    std::string refusal;
    for (; levels < 5000; ++levels) {
      ask.callId = uint32_t(levels + 2);
      ask.depth = uint32_t(2 * levels + 1);
      ASSERT_TRUE(peer.Write(Message(ask))) << "level " << levels;
      ASSERT_TRUE(ReadFrame(peer, reply)) << "level " << levels;
      if (reply.type == remote::kErrorReply) {
        refusal = ErrorText(reply);
        break;
      }
      ASSERT_EQ(remote::kCall, reply.type) << "level " << levels;
    }
    EXPECT_EQ(64, levels);
    EXPECT_NE(std::string::npos, refusal.find("more than 64 calls")) << refusal;
  }
  FreshTlsClient();
  EXPECT_TRUE(Alive(mService));
}

// An unproved network peer gets only the classes served to the network;
// every other class is refused before it is made, with the class named.
TEST_F(Limits, ANetworkPeerCreatesOnlyClassesServedToTheNetwork) {
  mOpenFiles = 1024;
  ASSERT_NO_FATAL_FAILURE(StartService());
  FacePtr<RemoteManager> manager(BaseString("CID_RemoteManager"), BaseString(""));
  for (const char* cid : {"CID_RtEchoForAdministrators", "CID_RemoteManager", "CID_Protocol_ssl"}) {
    FacePtr<BaseFace> out;
    try {
      manager->CreateInstance(out, BaseString(Binding().c_str()), BaseString(cid),
                              BaseString("IID_BaseFace"));
      ADD_FAILURE() << cid << " was made";
    } catch (const Error& e) {
      const std::string text = e.Format().c_str();
      EXPECT_NE(std::string::npos, text.find(std::string("'") + cid + "' is not served to the network"))
          << text;
    }
  }
  FreshTlsClient();
  // Over "kvserver" the service's own account makes them.
  FacePtr<RtEcho> local(BaseString("CID_RtEchoForAdministrators"), BaseString("kvserver"));
  mRemotes.push_back(local);
  EXPECT_EQ(2u, local->Next(1));
}

// Another account that sends a call in the conversation of a thread of this
// (root's) process reaches no thread of that conversation: the service
// serves it on a thread of its own connection.
TEST_F(Limits, ACallInAnotherProcesssConversationGetsNoneOfItsThreads) {
  if (::geteuid() != 0) GTEST_SKIP() << "another account needs root";
  mOpenFiles = 1024;
  ASSERT_NO_FATAL_FAILURE(StartService());
  FacePtr<RtEcho> mine(BaseString("CID_RtEcho"), BaseString("kvserver"));
  mRemotes.push_back(mine);
  // The thread that made the object keeps this conversation.
  const uint32_t kept = mine->ThreadId();
  ASSERT_EQ(kept, mine->ThreadId());
  const uint64_t conv = (uint64_t(plat::GetCurrentProcessId()) << 32) | plat::GetCurrentThreadId();
  char hex[32];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(conv));
  const std::string command = "/usr/bin/setpriv --reuid 65534 --regid 65534 --clear-groups '" +
                              fmtest::BinPath("remote_peer") + "' borrow '" + mRoot + "/kvserver' " + hex;
  FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(nullptr, out);
  char text[64] = {};
  const bool said = std::fgets(text, sizeof text, out) != nullptr;
  EXPECT_EQ(0, ::pclose(out));
  ASSERT_TRUE(said);
  const uint32_t theirs = uint32_t(std::strtoul(text, nullptr, 10));
  EXPECT_NE(0u, theirs);
  EXPECT_NE(kept, theirs) << "the other account's call ran on this conversation's thread";
  EXPECT_EQ(kept, mine->ThreadId());
  EXPECT_TRUE(Alive(mService));
}

}  // namespace
