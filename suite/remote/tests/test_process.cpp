// Remote calls between two real processes: a service listening on
// "kvserver" and this test as its client.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include "Conversations.h"
#include "RtChecks.h"
#include "RtFaces.h"
#include "RtSetup.h"
#include "Thread.h"
#include "Wire.h"
#include "fmtest.h"
#include "linkedcore.h"
#include "plat/account.h"
#include "plat/process.h"
#include "plat/regkey.h"
#include "plat/thread.h"

namespace {

using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  return fmtest::WaitUntil(done, limit);
}

// One service process per test.
class ProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The remote manager here is the core this program links, so that the
    // tests reach a thread's posted work and the message pump.
    fmtest::ServeLinkedCore();
    RtRegister();
  }
  void SetUp() override {
    ::unlink((plat::DataRoot() + "/service.ready").c_str());
    mService = fmtest::Spawn({fmtest::BinPath("remote_service")});
    ASSERT_GT(mService, 0);
    ASSERT_TRUE(WaitFor([] { return !fmtest::ReadFile(plat::DataRoot() + "/service.ready").empty(); }));
  }
  void TearDown() override { KillService(); }
  void KillService() {
    if (mService <= 0) return;
    ::kill(mService, SIGKILL);
    fmtest::Wait(mService);
    mService = -1;
  }
  bool ServiceAlive() { return mService > 0 && ::waitpid(mService, nullptr, WNOHANG) == 0; }
  static FacePtr<RtEcho> Remote() {
    return FacePtr<RtEcho>(BaseString("CID_RtEcho"), BaseString("kvserver"));
  }

  int mService = -1;
};

TEST_F(ProcessTest, EveryArgumentFormCrossesAndErrorsKeepTheirLayers) {
  FacePtr<RtEcho> p = Remote();
  FacePtr<Proxy> isProxy;
  isProxy.QueryFaceOrNull(p);
  EXPECT_TRUE(isProxy);
  ExpectArgumentsCross(p, {65536});
  ExpectLayersCross(p);
  // Anything else a far object throws arrives as an Error.
  try {
    p->ThrowOther();
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(ERROR_GENERAL, e.GetCode());
    EXPECT_NE(nullptr, std::strstr(e.GetText().c_str(), "plain failure"));
  }
  EXPECT_EQ(3u, p->Next(2));  // the serving thread lived on
  // A class the service does not know: its class manager's error comes back.
  EXPECT_THROW(FacePtr<RtEcho>(BaseString("CID_NoSuchClass"), BaseString("kvserver")), Error);
  // "back://" outside a served call has no meaning.
  EXPECT_THROW(FacePtr<RtEcho>(BaseString("CID_RtEcho"), BaseString("back://")), Error);
}

TEST_F(ProcessTest, CallbacksRunOnTheConversationsThreads) {
  const uint32_t bits = RunScenarioOnOwnThread(Remote);
  EXPECT_TRUE(bits & 1) << "the object created at back:// runs on the calling thread";
  EXPECT_TRUE(bits & 2) << "an object passed back to its process arrives unwrapped";
  EXPECT_TRUE(bits & 4) << "the callback into the service runs on the waiting service thread";
  EXPECT_TRUE(bits & 8) << "an Error with three layers crosses from the client";
  EXPECT_TRUE(bits & 16) << "the service's own object comes back as itself";
  EXPECT_TRUE(bits & 32) << "one remote object has one base face";
}

TEST_F(ProcessTest, ObjectMadeAtBackComesBackAsItself) { ExpectHandedBackArrivesAsItself(Remote()); }

// A conversation keeps its service thread while this process holds an
// object that thread made (p); one that holds none gets a thread per call,
// never the thread of another conversation.
TEST_F(ProcessTest, AConversationKeepsItsServiceThreadWhileItHoldsItsObjects) {
  FacePtr<RtEcho> p = Remote();
  const uint32_t first = p->ThreadId();
  EXPECT_EQ(first, p->ThreadId());
  uint32_t other = 0;
  std::thread t([&] { other = p->ThreadId(); });
  t.join();
  EXPECT_NE(first, other);
  EXPECT_EQ(first, p->ThreadId());
}

TEST_F(ProcessTest, IdentityAndRemoteQueryInterface) {
  FacePtr<RtEcho> p = Remote();
  FacePtr<RtEcho> mine(BaseString("CID_RtEcho"), BaseString(""));
  p->Keep(mine);
  EXPECT_EQ(mine.Get(), p->Kept().Get());
  EXPECT_TRUE(p->IsLocal(p));
  EXPECT_TRUE(p->Same(mine, mine));
  p->Keep(nullptr);

  // The second interface is asked of the far object.
  FacePtr<RtOther> other(p);
  EXPECT_EQ(42u, other->Answer());
  FacePtr<BaseFace> base1(p), base2(other);
  EXPECT_EQ(base1.Get(), base2.Get());
  // An interface the object does not serve gives nothing.
  EXPECT_EQ(nullptr, p->QueryInterface("IID_Nothing"));
  FacePtr<RtEcho> again(other);
  EXPECT_EQ(p.Get(), again.Get());
}

TEST_F(ProcessTest, ServingThreadKnowsTheCallersBinding) {
  char expected[64];
  std::snprintf(expected, sizeof expected, "npipe||ov41_id_%08x|", unsigned(::getpid()));
  EXPECT_STREQ(expected, Remote()->CallerBinding().c_str());
}

TEST_F(ProcessTest, ListeningWhereAnotherProcessServesFails) {
  FacePtr<RemoteManager> manager(BaseString("CID_RemoteManager"), BaseString(""));
  EXPECT_THROW(manager->Listen(BaseString("kvserver")), Error);
  EXPECT_EQ(1u, Remote()->Next(0));
}

TEST_F(ProcessTest, KillingTheClientReleasesItsObjectsInTheService) {
  FacePtr<RtEcho> p = Remote();
  const uint32_t before = p->LiveCount();
  const std::string ready = fmtest::MakeTempDir("client") + "/ready";
  const int client = fmtest::Spawn({fmtest::BinPath("remote_client"), ready});
  ASSERT_GT(client, 0);
  ASSERT_TRUE(WaitFor([&] { return !fmtest::ReadFile(ready).empty(); }));
  EXPECT_EQ(before + 3, p->LiveCount());
  ::kill(client, SIGKILL);
  fmtest::Wait(client);
  EXPECT_TRUE(WaitFor([&] { return p->LiveCount() == before; }));
}

TEST_F(ProcessTest, KillingTheServiceFailsPendingAndLaterCalls) {
  ExpectServiceDeathFailsCalls(Remote(), 20000, 5s, [this] { KillService(); });
}

TEST_F(ProcessTest, InterruptEndsABlockedCall) {
  FacePtr<RtEcho> p = Remote();
  std::atomic<uint32_t> code{0};
  FacePtr<Thread> caller;
  std::atomic<bool> started{false};
  std::thread t([&] {
    caller = Thread::GetSelf();
    started = true;
    try {
      p->Sleep(20000);
    } catch (const Error& e) {
      code = e.GetCode();
    }
  });
  ASSERT_TRUE(WaitFor([&] { return started.load(); }));
  std::this_thread::sleep_for(100ms);
  const auto start = std::chrono::steady_clock::now();
  caller->Interrupt();
  t.join();
  EXPECT_EQ(ERROR_THREAD_INTERRUPTED, code.load());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  caller.Release();
  // The connection stays usable.
  EXPECT_EQ(5u, p->Next(4));
}

TEST_F(ProcessTest, FinalReleaseRunsOnTheIdleOwnerThreadThroughItsQueue) {
  FacePtr<RtEcho> p = Remote();
  FacePtr<RtEcho> probe(BaseString("CID_RtEcho"), BaseString(""));  // counts live objects here
  const uint32_t before = probe->LiveCount();
  std::atomic<int> phase{0};
  std::atomic<uint32_t> liveWhenPumped{0};
  std::thread owner([&] {
    plat::Msg msg;
    plat::PeekMessage(&msg, 0, 0, plat::PM_NOREMOVE);  // this thread has a queue
    {
      FacePtr<RtEcho> mine(BaseString("CID_RtEcho"), BaseString(""));
      p->Keep(mine);  // exported by this thread
    }
    phase = 1;
    // An idle GUI thread: only its message loop runs.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      if (plat::PeekMessage(&msg, 0, 0, plat::PM_REMOVE)) {
        if (msg.message == kRemoteWorkMessage) {
          liveWhenPumped = probe->LiveCount();
          remote::RunPostedWork();
          phase = 2;
          return;
        }
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  ASSERT_TRUE(WaitFor([&] { return phase.load() == 1; }));
  EXPECT_EQ(before + 1, probe->LiveCount());
  p->Keep(nullptr);  // the service lets go of the owner's object
  owner.join();
  EXPECT_EQ(2, phase.load());
  EXPECT_EQ(before + 1, liveWhenPumped.load()) << "released before the owner thread ran it";
  EXPECT_EQ(before, probe->LiveCount());
}

std::atomic<int> gPumped{0};
void CountingPump() {
  plat::Msg msg;
  while (plat::PeekMessage(&msg, 0, 0, plat::PM_REMOVE)) ++gPumped;
}

TEST_F(ProcessTest, ABlockedCallPumpsTheThreadsMessages) {
  FacePtr<RtEcho> p = Remote();
  remote::SetMessagePump(&CountingPump);
  std::atomic<uint32_t> tid{0};
  FacePtr<Thread> callerThread;
  std::thread caller([&] {
    plat::Msg msg;
    plat::PeekMessage(&msg, 0, 0, plat::PM_NOREMOVE);
    callerThread = Thread::GetSelf();
    tid = plat::GetCurrentThreadId();
    try {
      p->Sleep(20000);  // blocked until interrupted below
    } catch (const Error&) {
    }
  });
  ASSERT_TRUE(WaitFor([&] { return tid.load() != 0; }));
  std::this_thread::sleep_for(100ms);  // most likely in the call by now; queued messages are pumped too
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(plat::PostThreadMessage(tid, 0x0400 + i, 0, 0));
  EXPECT_TRUE(WaitFor([] { return gPumped.load() == 3; }));
  callerThread->Interrupt();
  caller.join();
  callerThread.Release();
  remote::SetMessagePump(nullptr);
  EXPECT_EQ(3, gPumped.load());
}

// Says when the thread it runs on is blocked in a remote call.
std::atomic<bool> gBlocked{false};
constexpr uint32_t kWakeMessage = 0x0400;  // WM_USER
void BlockedPump() {
  plat::Msg msg;
  while (plat::PeekMessage(&msg, 0, 0, plat::PM_REMOVE)) gBlocked = true;
}

// A thread waiting in a call when the service dies runs the releases of the
// objects it gave the service before its call fails: a window the service
// held closes then, not at the thread's next call, which may never come.
TEST_F(ProcessTest, TheServicesDeathReleasesTheCallersObjectsBeforeTheCallFails) {
  FacePtr<RtEcho> p = Remote();
  FacePtr<RtEcho> probe(BaseString("CID_RtEcho"), BaseString(""));  // counts live objects here
  const uint32_t before = probe->LiveCount();
  gBlocked = false;
  remote::SetMessagePump(&BlockedPump);
  std::atomic<uint32_t> tid{0};
  std::atomic<uint32_t> liveWhenFailed{0};
  std::atomic<bool> failed{false};
  std::thread caller([&] {
    plat::Msg msg;
    plat::PeekMessage(&msg, 0, 0, plat::PM_NOREMOVE);  // a queue, as a window's thread has
    {
      FacePtr<RtEcho> mine(BaseString("CID_RtEcho"), BaseString(""));
      p->Keep(mine);  // the service's reference only
    }
    tid = plat::GetCurrentThreadId();
    try {
      p->Sleep(20000);  // the service dies meanwhile
    } catch (const Error&) {
      liveWhenFailed = probe->LiveCount();
      failed = true;
    }
  });
  ASSERT_TRUE(WaitFor([&] { return tid.load() != 0; }));
  // Pumped only once the caller waits in its call.
  EXPECT_TRUE(plat::PostThreadMessage(tid, kWakeMessage, 0, 0));
  ASSERT_TRUE(WaitFor([] { return gBlocked.load(); }));
  KillService();
  caller.join();
  remote::SetMessagePump(nullptr);
  EXPECT_TRUE(failed.load());
  EXPECT_EQ(before, liveWhenFailed.load()) << "the object outlived the failed call";
}

int RawConnect() {
  const std::string path = plat::DataRoot() + "/kvserver";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST_F(ProcessTest, MalformedFramesCloseOnlyTheirConnection) {
  FacePtr<RtEcho> p = Remote();  // a client that must keep working
  ASSERT_EQ(2u, p->Next(1));

  remote::Frame good;
  good.type = remote::kCall;
  good.callId = 1;
  good.conv = 99;
  good.objId = 0;
  good.method = 1;
  const std::string valid = remote::Encode(good);
  auto patched = [&](size_t at, uint8_t value) {
    std::string s = valid;
    s[at] = char(value);
    return s;
  };
  std::vector<std::string> frames = {
      std::string("garbage that is no frame at all"),
      patched(7, 0xFF),                          // body length far too large
      patched(8, 9),                             // unknown frame type
      valid.substr(0, valid.size() - 3),         // truncated, then closed
      patched(8 + 1 + 4 + 8 + 4 + 4 + 4, 0xFF),  // interface name length past the end
  };
  {
    // The largest allowed length, but only a few bytes follow.
    std::string s = valid.substr(0, 18);
    const uint32_t claimed = remote::kMaxBody;
    for (int i = 0; i < 4; ++i) s[4 + i] = char(uint8_t(claimed >> (8 * i)));
    frames.push_back(s);
  }
  {
    // A face count that promises more than the body holds.
    std::string s = valid;
    s[s.size() - 4] = char(0xFF);
    frames.push_back(s);
  }
  {
    // Control call with arguments that are no archive.
    remote::Frame f = good;
    f.data = Binary("\x01\x02\x03", 3);
    frames.push_back(remote::Encode(f));
  }
  {
    // A face that claims to be an object of the service's it never exported.
    remote::Frame f = good;
    f.objId = 12345;
    f.faces.push_back(remote::WireFace{BaseString("IID_RtEcho"), remote::kReceiverObject, 777});
    frames.push_back(remote::Encode(f));
  }
  std::mt19937 random(42);
  for (int i = 0; i < 40; ++i) {
    std::string s = valid;
    for (int k = 0; k < 3; ++k) s[random() % s.size()] = char(random());
    frames.push_back(s);
  }
  for (const std::string& bytes : frames) {
    const int fd = RawConnect();
    ASSERT_GE(fd, 0);
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    // Whatever the service answers, it ends the connection or answers; it
    // never stalls the others.
    char buffer[256];
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(fd);
    ASSERT_TRUE(ServiceAlive());
    ASSERT_EQ(8u, p->Next(7));
  }
  EXPECT_EQ(3u, Remote()->Next(2));
}

// A served call acts for a local caller of another account, and for
// nobody else once it is over.
TEST_F(ProcessTest, ACallerOfAnotherAccountIsServedActingForIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as a second account";
  // That client must reach the service's socket below the data root.
  ASSERT_EQ(0, ::chmod(plat::DataRoot().c_str(), 0711));
  constexpr uid_t kNobody = 65534;
  EXPECT_EQ(0, fmtest::Run({fmtest::BinPath("remote_callas"), std::to_string(kNobody)}));
  EXPECT_EQ(uint32_t(::geteuid()), Remote()->CallerUid());
}

// Another account may no longer set the trace options, but an administrator
// may well have asked failed assertions to end the program: a peer that
// calls methods no stub knows then neither ends the service from its serving
// thread nor fills the journal.
class ForcedAssertTest : public ProcessTest {
 protected:
  void SetUp() override {
    plat::RegKey key;
    ASSERT_EQ(0, key.Create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\zdbg_trace\\1.0\\remotetestlib",
                            plat::KEY_ALL_ACCESS));
    ASSERT_EQ(0, key.WriteString(" option_autoassert", "a"));
    mJournal = fmtest::MakeTempDir("journal") + "/stderr";
    ::unlink((plat::DataRoot() + "/service.ready").c_str());
    mService =
        fmtest::Spawn({"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", fmtest::BinPath("remote_service"), mJournal});
    ASSERT_GT(mService, 0);
    ASSERT_TRUE(WaitFor([] { return !fmtest::ReadFile(plat::DataRoot() + "/service.ready").empty(); }));
  }
  std::string mJournal;
};

TEST_F(ForcedAssertTest, UnknownMethodsFailTheCallNotTheServiceAndTheirLinesAreFew) {
  FacePtr<RtEcho> p = Remote();
  FacePtr<Proxy> proxy;
  proxy.QueryFace(p);
  FacePtr<ProxyConnection> connection;
  RemoteLock* lock = nullptr;
  proxy->Get(connection, lock);
  constexpr int kCalls = 200;
  std::atomic<int> refused{0};
  std::atomic<bool> done{false};
  const auto start = std::chrono::steady_clock::now();
  // On a thread of its own: a service that ends badly may leave the call
  // waiting until the test kills it.
  std::thread peer([&] {
    for (int i = 0; i < kCalls; ++i) {
      MarshalWriter requestWriter;
      MarshalReader replyReader;
      MarshalReader request(requestWriter.GetMessage());
      MarshalWriter reply(replyReader.GetMessage());
      try {
        connection->Call(1000 + i, request, reply);
      } catch (const Error& e) {
        if (e.GetCode() == ERROR_GENERAL) ++refused;
      }
    }
    done = true;
  });
  const bool finished = WaitFor([&] { return done.load(); }, 60s);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  if (!finished) KillService();
  peer.join();
  ASSERT_TRUE(finished) << "the calls never came back";
  EXPECT_EQ(kCalls, refused.load());
  ASSERT_TRUE(ServiceAlive());
  uint32_t next = 0;
  EXPECT_NO_THROW(next = p->Next(7)) << "the service no longer serves";
  EXPECT_EQ(8u, next);

  // A burst of ten lines, then one a second, and a line that counts the rest.
  const std::string journal = fmtest::ReadFile(mJournal);
  size_t lines = 0;
  for (size_t at = journal.find("forced assert"); at != std::string::npos;
       at = journal.find("forced assert", at + 1))
    ++lines;
  EXPECT_GE(lines, 1u) << journal;
  EXPECT_LE(lines, 10u + size_t(seconds.count()) + 1u) << journal;
}

// A caller the kernel names root hands on the account it acts for, and the
// service acts for that account too. A caller of another account that
// tries the same, for root or for a third account, is refused.
TEST_F(ProcessTest, OnlyRootHandsOnTheAccountItActsFor) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act for a second account";
  ASSERT_EQ(0, ::chmod(plat::DataRoot().c_str(), 0711));
  constexpr uid_t kNobody = 65534;
  FacePtr<RtEcho> echo = Remote();
  {
    const plat::CallAs nobody(kNobody);
    EXPECT_EQ(kNobody, echo->CallerUid());
  }
  EXPECT_EQ(0u, echo->CallerUid());
  for (const char* claimed : {"0", "4000"})
    EXPECT_EQ(0, fmtest::Run({fmtest::BinPath("remote_callas"), std::to_string(kNobody), claimed}))
        << claimed;
}

// Whatever the service creates runs with its rights: for another account
// that is no administrator only the classes served to any account, whether
// the caller is that account's own process or root acting for it. The
// service's own account and root get every class.
TEST_F(ProcessTest, AnotherAccountGetsOnlyTheClassesServedToAnyAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as a second account";
  ASSERT_EQ(0, ::chmod(plat::DataRoot().c_str(), 0711));
  constexpr uid_t kNobody = 65534;
  EXPECT_EQ(0, fmtest::Run({fmtest::BinPath("remote_callas"), std::to_string(kNobody), "create"}));
  const BaseString kept("CID_RtEchoForAdministrators");
  {
    const plat::CallAs nobody(kNobody);
    EXPECT_THROW(FacePtr<RtEcho>(kept, BaseString("kvserver")), Error);
    EXPECT_NO_THROW(Remote());
  }
  FacePtr<RtEcho> made(kept, BaseString("kvserver"));
  EXPECT_EQ(3u, made->Next(2));
}

}  // namespace
