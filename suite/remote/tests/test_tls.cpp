// Remote calls over the TLS protocol plug-in between two real processes: a
// service listening on "ssl://127.0.0.1:<port>" and this test as its client.
// The plug-in is copied with test credentials into a directory of its own,
// where it looks for its certificate and key.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>
#include "RtChecks.h"
#include "RtFaces.h"
#include "RtNet.h"
#include "RtSetup.h"
#include "fmtest.h"
#include "plat/process.h"
#include "plat/thread.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  return fmtest::WaitUntil(done, limit);
}

class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RtRegister();
    gsPlugin = new std::string(PluginWithCredentials());
    if (gsPlugin->empty()) return;
    GetClassMgr()->Register(BaseString(gsPlugin->c_str()));
    // Loaded once, before any thread of the remote manager runs, and kept:
    // the leak checker trips over thread-local blocks of libraries that
    // come and go while threads live.
    gsKeep = new FacePtr<BaseFace>(
        ::CreateInstance(BaseString(""), BaseString("CID_Protocol_ssl"), BaseString("IID_RemoteProtocol")));
    FacePtr<RtEcho> local(BaseString("CID_RtEcho"), BaseString(""));
  }
  void SetUp() override {
    ASSERT_FALSE(gsPlugin->empty()) << "no credentials: is the openssl tool there?";
    // A port found free may be taken by a process beside this one before the
    // service listens there: then the service fails and another is tried.
    const std::string ready = plat::DataRoot() + "/service.ready";
    for (int attempt = 0; attempt < 10 && mService < 0; ++attempt) {
      mPort = fmtest::FreeLoopbackPort();
      ::unlink(ready.c_str());
      mService = fmtest::Spawn({fmtest::BinPath("remote_service"), Binding(), *gsPlugin});
      ASSERT_GT(mService, 0);
      ASSERT_TRUE(WaitFor([&] { return !fmtest::ReadFile(ready).empty(); }));
      if (fmtest::ReadFile(ready) != "ready\n") {
        fmtest::Wait(mService);
        mService = -1;
      }
    }
    ASSERT_GT(mService, 0) << "the service could not listen";
  }
  void TearDown() override {
    KillService();
    // The remote manager ends its connection threads when the process exits.
    mLast.Release();
  }
  void KillService() {
    if (mService <= 0) return;
    ::kill(mService, SIGKILL);
    fmtest::Wait(mService);
    mService = -1;
  }
  std::string Binding() const { return "ssl://127.0.0.1:" + std::to_string(mPort); }
  BaseString Location() const { return BaseString((Binding() + "[timeout=5]").c_str()); }
  FacePtr<RtEcho> Remote() {
    FacePtr<RtEcho> p(BaseString("CID_RtEcho"), Location());
    mLast = p;
    return p;
  }

  static std::string* gsPlugin;
  static FacePtr<BaseFace>* gsKeep;
  uint16_t mPort = 0;
  int mService = -1;
  FacePtr<RtEcho> mLast;  // keeps the connection for TearDown
};
std::string* TlsTest::gsPlugin = nullptr;
FacePtr<BaseFace>* TlsTest::gsKeep = nullptr;

TEST_F(TlsTest, ArgumentsErrorsAndObjectsCross) {
  FacePtr<RtEcho> p = Remote();
  // Binaries larger than one TLS record and than the plug-in's read piece.
  ExpectArgumentsCross(p, {0u, 5000u, (1u << 20) + 17});
  ExpectLayersCross(p);
  EXPECT_EQ(3u, p->Next(2));  // the connection lived on

  // The serving thread sees the TLS binding of its caller.
  char expected[96];
  std::snprintf(expected, sizeof expected, "ssl|127.0.0.1|%u_ov41_id_%08x|", unsigned(mPort),
                unsigned(::getpid()));
  EXPECT_STREQ(expected, p->CallerBinding().c_str());

  // Identity: an object of this process comes back as itself, and its last
  // remote reference goes when the service lets go of it.
  FacePtr<RtEcho> mine(BaseString("CID_RtEcho"), BaseString(""));
  const uint32_t liveHere = mine->LiveCount();
  p->Keep(mine);
  EXPECT_EQ(mine.Get(), p->Kept().Get());
  p->Keep(nullptr);
  mine.Release();
  FacePtr<RtEcho> probe(BaseString("CID_RtEcho"), BaseString(""));
  EXPECT_EQ(liveHere, probe->LiveCount());

  // The same location shares one connection; the far object has one face.
  FacePtr<RtEcho> q = Remote();
  const uint32_t farLive = q->LiveCount();
  FacePtr<RtOther> other(p);
  EXPECT_EQ(42u, other->Answer());
  FacePtr<BaseFace> base1(p), base2(other);
  EXPECT_EQ(base1.Get(), base2.Get());
  other.Release();
  base2.Release();
  base1.Release();
  p.Release();
  EXPECT_EQ(farLive - 1, q->LiveCount());
}

TEST_F(TlsTest, BackCallsAndConcurrentConversationsShareTheConnection) {
  const uint32_t bits = RunScenarioOnOwnThread([this] { return Remote(); });
  EXPECT_EQ(63u, bits) << "back:// objects, unwrapping, callbacks on the waiting threads, errors, identity";
  ExpectHandedBackArrivesAsItself(Remote());

  // Several threads at once, one of them in a slow call: the turns of the
  // half-duplex connection keep every reply with its caller. Three
  // conversations, and the main thread's that may linger a moment: within
  // the 4 at once a connection that proved no account may hold.
  FacePtr<RtEcho> p = Remote();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (uint32_t k = 0; k < 2; ++k) {
    threads.emplace_back([&, k] {
      try {
        for (uint32_t i = 0; i < 100; ++i)
          if (p->Next(k * 1000 + i) != k * 1000 + i + 1) ++wrong;
      } catch (const Error& e) {
        ADD_FAILURE() << e.Format().c_str();
      }
    });
  }
  threads.emplace_back([&] {
    try {
      p->Sleep(100);
    } catch (const Error& e) {
      ADD_FAILURE() << e.Format().c_str();
    }
  });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(0, wrong.load());
}

TEST_F(TlsTest, KillingTheServiceFailsPendingAndLaterCalls) {
  ExpectServiceDeathFailsCalls(Remote(), 4000, 3s, [this] { KillService(); });
  // Nobody listens there any more.
  EXPECT_THROW(Remote(), Error);
}

TEST_F(TlsTest, UnusableLocationsAndBindingsFail) {
  FacePtr<RemoteManager> manager(BaseString("CID_RemoteManager"), BaseString(""));
  for (const char* location : {"nosuch://127.0.0.1:1", "ssl://127.0.0.1:1[timeout=2]", "ssl://[timeout=x]",
                               "://127.0.0.1:1", "ssl://127.0.0.1:1[timeout=1"}) {
    FacePtr<BaseFace> out;
    EXPECT_THROW(manager->CreateInstance(out, BaseString(location), BaseString("CID_RtEcho"),
                                         BaseString("IID_RtEcho")),
                 Error)
        << location;
    EXPECT_FALSE(out) << location;
  }
  // The service holds the port; a second listener there is refused.
  EXPECT_THROW(manager->Listen(BaseString(Binding().c_str())), Error);
  EXPECT_THROW(manager->Listen(BaseString("nosuch://0.0.0.0:1")), Error);
  EXPECT_THROW(manager->Listen(BaseString("ssl://0.0.0.0:1]")), Error);
}

// Runs within the TLS library's own clean-up at exit, where no thread but
// the exiting one may be left to run TLS code. A thread already joined may
// still be listed for a moment (the kernel wakes its joiner before it lets
// the task go), so the count is given a short while to fall; a thread left
// running stays, blocked on its connection.
void ExitIfThreadsOutliveTlsCleanup() {
#if defined(__SANITIZE_THREAD__)
  const long allowed = 2;  // the sanitizer's background thread lives on
#else
  const long allowed = 1;
#endif
  const auto count = [] {
    std::error_code ec;
    const auto tasks = fs::directory_iterator("/proc/self/task", ec);
    return std::distance(fs::begin(tasks), fs::end(tasks));
  };
  if (fmtest::WaitUntil([&] { return count() <= allowed; }, 2s)) return;
  const long running = count();
  std::fprintf(stderr, "%ld threads run while the TLS library is cleaned up\n", running);
  std::fflush(stderr);
  ::_exit(4);
}

// A process whose first remote connection, to "kvserver", comes before the
// TLS library starts, then reaches the service over TLS and exits with both
// connections open: their threads must end before the library's own clean-up
// at exit, or they run TLS code in a torn-down library.
FMTEST_CHILD_TEST(TlsExitChild, PlainConnectionFirstThenTls) {
  RtRegister();
  // The test's service, reached from this process's own data root.
  fs::create_symlink(std::getenv("RT_SERVICE_SOCKET"), plat::DataRoot() + "/kvserver");
  // Held to the end of the process.
  static auto* held = new std::vector<FacePtr<RtEcho>>;
  try {
    held->emplace_back(BaseString("CID_RtEcho"), BaseString("kvserver"));
    EXPECT_EQ(2u, held->back()->Next(1));
    GetClassMgr()->Register(BaseString(std::getenv("RT_TLS_PLUGIN")));
    held->emplace_back(BaseString("CID_RtEcho"), BaseString(std::getenv("RT_TLS_LOCATION")));
    EXPECT_EQ(3u, held->back()->Next(2));
    OPENSSL_atexit(ExitIfThreadsOutliveTlsCleanup);
  } catch (const Error& e) {
    ADD_FAILURE() << e.Format().c_str();
  }
}

TEST_F(TlsTest, AProcessExitsCleanlyWithItsConnectionsOpen) {
  EXPECT_EQ(0, fmtest::RunChildTest(
                   "TlsExitChild.PlainConnectionFirstThenTls",
                   {"RT_SERVICE_SOCKET=" + plat::DataRoot() + "/kvserver", "RT_TLS_PLUGIN=" + *gsPlugin,
                    std::string("RT_TLS_LOCATION=") + Location().c_str()}));
}

}  // namespace
