// What one peer, or many, can take from the accepting side: connection caps
// per address and in all, the listening address, a runner that cannot start
// a thread, and an opening message that claims too much.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <future>
#include <system_error>

#include "ReceiveBudget.h"
#include "plat/error.h"
#include "tlstest.h"

using namespace tlsproto;

namespace {

BaseString Text(unsigned n) { return BaseString(std::to_string(n).c_str()); }

uint32_t Loopback(int last) { return htonl(0x7F000000u | uint32_t(last)); }

// A plain TCP connection from from to to:port (both network order), or -1.
int ConnectFrom(uint32_t from, uint32_t to, uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = from;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return tlstest::ConnectWithin(fd, to, port) ? fd : -1;
}

// True when the server closed the connection within ms (end of stream or
// reset); false while it holds it.
bool ClosedByServer(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return false;
  char c;
  return recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

// Runs tasks on threads until told to fail: then every RunTask throws what
// std::thread throws when the system has no thread left.
class StarvedRunner : public tlstest::ThreadRunner {
 public:
  void RunTask(const FacePtr<Task>& task) override {
    if (mStarved) throw std::system_error(EAGAIN, std::generic_category(), "thread");
    tlstest::ThreadRunner::RunTask(task);
  }
  std::atomic<bool> mStarved{false};
};

class Limits : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tlstest::Credentials().empty());
    SetCredentialDirectory(tlstest::Credentials());
    mProtocol = ModuleObject<SslProtocol>::CreateObject();
    mRunner = ModuleObject<StarvedRunner>::CreateObject();
    mSink = ModuleObject<tlstest::QueueSink>::CreateObject();
  }
  void TearDown() override {
    for (int fd : mHeld) close(fd);
    mHeld.clear();
    if (mIpv4Hold >= 0) close(mIpv4Hold);
    mIpv4Hold = -1;
    mProtocol->StopListening();
    mRunner->Join();
    SetConnectionLimits(kMaxConnections, kMaxConnectionsPerPeer);
    SetCredentialDirectory("");
  }
  // Listens on a free port under name (%u there is the port). Listening
  // starts first, so that registering the port opens it at once and a port
  // that another process took meanwhile is refused here and another tried.
  // With holdIpv4, every IPv4 address at the port is bound here first and
  // never listened on: no process beside this one can answer there, and a
  // server that listened on IPv4 as well could not start.
  void Start(const char* name = "test", bool holdIpv4 = false) {
    mProtocol->StartListening(FacePtr<TaskRunner>(mRunner), FacePtr<RemoteConnectionSink>(mSink));
    mPort = tlstest::OnFreePort([&](uint16_t port) {
      if (holdIpv4 && !HoldIpv4(port)) throw MakeSystemError(10048, BaseString(), true);  // in use
      char text[64];
      std::snprintf(text, sizeof text, name, unsigned(port));
      mProtocol->RegisterPort(Text(port), text);
    });
    // The listening task either comes up or fails: no need to wait out a
    // time-out for the failure.
    ASSERT_TRUE(tlstest::WaitFor([&] { return mProtocol->GetState() == 1 || mRunner->mFailed.load() > 0; }));
    ASSERT_EQ(1, mProtocol->GetState());
  }
  // A whole connection with a message each way, from host to host.
  void ExpectServing(const char* host = "127.0.0.1") {
    const std::string timeout = "timeout=" + std::to_string(tlstest::kWaitMs / 1000);
    BindingRecord b{"ssl", host, Text(mPort), timeout.c_str()};
    auto client = mProtocol->CreateConnectionFactory(b)->Create();
    auto server = mSink->Take();
    ASSERT_TRUE(server != 0);
    BindingRecord peer;
    server->GetInfo(peer);
    EXPECT_STREQ(host, peer.host.c_str());
    server->Write(Binary("pong", 4));
    EXPECT_EQ(client->Read(), Binary("pong", 4));  // bounded by the binding's time-out
    client->Write(Binary("ping", 4));
    // The accepted side has no time-out of its own: a read that does not end
    // in time is ended by stopping the listening.
    auto read = std::async(std::launch::async, [server] { return server->Read(); });
    if (read.wait_for(std::chrono::milliseconds(tlstest::kWaitMs)) != std::future_status::ready) {
      ADD_FAILURE() << "the server did not receive the message";
      mProtocol->StopListening();
    }
    EXPECT_EQ(read.get(), Binary("ping", 4));
  }
  // Opens a connection from 127.0.0.last that begins its TLS handshake and
  // stops in its middle (silent: that sends nothing); true when the server
  // holds it (it is kept until the test ends), false when it was refused.
  // The connection that gives way for it is a held one, or one gaveWay
  // tells of.
  bool Held(int last, const std::function<bool()>& gaveWay = nullptr, bool silent = false) {
    const uint32_t before = mProtocol->GetConnectionCount();
    const size_t evicted = mEvicted.size();
    // Only begun here: the wait below bounds it.
    int fd = fmtest::ConnectFromLoopback(0x7F000000u | uint32_t(last), mPort, true);
    EXPECT_GE(fd, 0);
    if (fd < 0) return false;
    // The first byte of a TLS record: the server waits for the rest.
    const char handshake = 0x16;
    EXPECT_TRUE(silent || (fmtest::FinishConnect(fd, std::chrono::milliseconds(tlstest::kWaitMs)) &&
                           ::write(fd, &handshake, 1) == 1));
    // The server counts it, or closes it, or closes another to make room
    // for it and then counts it (the count back where it was): wait for one
    // of them, so that the next call starts from a settled count.
    bool closed = false;
    EXPECT_TRUE(tlstest::WaitFor([&] {
      closed = ClosedByServer(fd, 0);
      const uint32_t now = mProtocol->GetConnectionCount();
      return closed || now > before || ((TakeEvicted() > evicted || (gaveWay && gaveWay())) && now >= before);
    }));
    if (closed) {
      close(fd);
      return false;
    }
    mHeld.push_back(fd);
    return true;
  }

  // Moves the held connections the server closed to mEvicted (as the
  // source addresses they came from); answers how many it holds.
  size_t TakeEvicted() {
    for (auto it = mHeld.begin(); it != mHeld.end();) {
      if (!ClosedByServer(*it, 0)) {
        ++it;
        continue;
      }
      sockaddr_in own{};
      socklen_t len = sizeof own;
      getsockname(*it, reinterpret_cast<sockaddr*>(&own), &len);
      mEvicted.push_back(int(ntohl(own.sin_addr.s_addr) & 0xFF));
      close(*it);
      it = mHeld.erase(it);
    }
    return mEvicted.size();
  }
  // A client whose call came from 127.0.0.1: a connection that never gives
  // its place up.
  void AddBusy() {
    const std::string timeout = "timeout=" + std::to_string(tlstest::kWaitMs / 1000);
    BindingRecord b{"ssl", "127.0.0.1", Text(mPort), timeout.c_str()};
    mBusyClients.push_back(mProtocol->CreateConnectionFactory(b)->Create());
    FacePtr<RemoteConnection> server = mSink->Take();
    ASSERT_TRUE(server != 0);
    mBusyClients.back()->Write(Binary("call", 4));
    EXPECT_EQ(server->Read(), Binary("call", 4));
    mBusyServers.push_back(server);
  }

  // The connections made so far are past their opening: a full server
  // takes them before a handshake under way. The rule counts time, so
  // time passes here.
  static void PastTheirOpening() {
    std::this_thread::sleep_for(std::chrono::milliseconds(IdleConnections::kShortBoundMs + 10));
  }

  FacePtr<ModuleObject<SslProtocol>> mProtocol;
  FacePtr<ModuleObject<StarvedRunner>> mRunner;
  FacePtr<ModuleObject<tlstest::QueueSink>> mSink;
  // Binds 0.0.0.0:port without SO_REUSEADDR into mIpv4Hold; false when taken.
  bool HoldIpv4(uint16_t port) {
    if (mIpv4Hold >= 0) close(mIpv4Hold);
    mIpv4Hold = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    return mIpv4Hold >= 0 && bind(mIpv4Hold, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  uint16_t mPort = 0;
  int mIpv4Hold = -1;
  std::vector<int> mHeld;
  std::vector<int> mEvicted;
  std::vector<FacePtr<RemoteConnection>> mBusyClients;
  std::vector<FacePtr<RemoteConnection>> mBusyServers;
};

TEST_F(Limits, CapsPerPeerAddressAndInAll) {
  SetConnectionLimits(5, 2, 0);
  ASSERT_NO_FATAL_FAILURE(Start());
  // {source address, held?}: two per address, five in all.
  const std::pair<int, bool> steps[] = {
      {2, true}, {2, true}, {2, false},  // the third from one address
      {3, true}, {3, true}, {3, false},  // another address has its own two
      {4, true},                         // five in all now
  };
  for (const auto& [last, held] : steps) {
    SCOPED_TRACE(last);
    EXPECT_EQ(held, Held(last));
  }
  EXPECT_EQ(5u, mProtocol->GetConnectionCount());
  // A connection that ends gives its place back.
  close(mHeld.back());
  mHeld.pop_back();
  ASSERT_TRUE(tlstest::WaitFor([&] { return mProtocol->GetConnectionCount() == 4; }));
  EXPECT_TRUE(Held(5));
  EXPECT_TRUE(mEvicted.empty());
  EXPECT_EQ(1, mProtocol->GetState());
}

TEST_F(Limits, AFullServerGivesTheOldestIdleConnectionOfTheAddressHoldingMostToANewOne) {
  SetConnectionLimits(6, 3, 0);
  ASSERT_NO_FATAL_FAILURE(Start());
  // Addresses 2 and 3 hold two each (2's came first), 4 holds one, one
  // connection has made its call: the server is full.
  for (int last : {2, 3, 2, 3, 4}) ASSERT_TRUE(Held(last, nullptr, true)) << last;
  ASSERT_NO_FATAL_FAILURE(AddBusy());
  ASSERT_EQ(6u, mProtocol->GetConnectionCount());
  // Each newcomer is served, and the connection that gives way is the
  // oldest of the address with the most: 2, then 3 (now the older of
  // those with two), then 2 again, then 3 again, then 4, whose last one is
  // older than the newcomers'.
  for (int last = 10; last < 15; ++last) ASSERT_TRUE(Held(last, nullptr, true)) << last;
  EXPECT_EQ((std::vector<int>{2, 3, 2, 3, 4}), mEvicted);
  EXPECT_EQ(6u, mProtocol->GetConnectionCount());
  // The connection whose call came never gives way: it still answers.
  mBusyClients.back()->Write(Binary("more", 4));
  EXPECT_EQ(mBusyServers.back()->Read(), Binary("more", 4));
}

// Calls made do not keep a connection's place once its opening is over:
// when the server is full, the connection that proved nothing and came first
// gives way, idle or in the middle of a call (a peer that keeps a message
// coming holds nothing by it), before a handshake under way.
TEST_F(Limits, AFullServerTakesTheUnprovedConnectionThatCameFirstWhateverItIsDoing) {
  SetConnectionLimits(4, 4, 0);
  ASSERT_NO_FATAL_FAILURE(Start());
  // Two connections from 127.0.0.1 whose calls came: the first has been
  // idle since long ago, the second is being served.
  ASSERT_NO_FATAL_FAILURE(AddBusy());
  ASSERT_NO_FATAL_FAILURE(AddBusy());
  PastTheirOpening();
  FacePtr<RemoteConnectionWatch> idle;
  idle.QueryFace(mBusyServers[0]);
  idle->SetIdleSince(1);
  // Two silent ones, from 2 and 3: the server is full.
  ASSERT_TRUE(Held(2));
  ASSERT_TRUE(Held(3));
  ASSERT_EQ(4u, mProtocol->GetConnectionCount());
  // A newcomer takes the place of the idle one, the next that of the one in
  // its call: both came before 2 and 3.
  FacePtr<RemoteConnectionWatch> idleClient;
  idleClient.QueryFace(mBusyClients[0]);
  ASSERT_TRUE(Held(5, [&] { return ClosedByServer(idleClient->PeerFd(), 0); }));
  EXPECT_THROW(mBusyClients[0]->Read(), Error) << "the idle connection was kept";
  FacePtr<RemoteConnectionWatch> callingClient;
  callingClient.QueryFace(mBusyClients[1]);
  ASSERT_TRUE(Held(6, [&] { return ClosedByServer(callingClient->PeerFd(), 0); }));
  EXPECT_THROW(mBusyClients[1]->Read(), Error) << "the connection in its call was kept";
  EXPECT_TRUE(mEvicted.empty());
  // Then the silent ones, in their order.
  ASSERT_TRUE(Held(7));
  EXPECT_EQ((std::vector<int>{2}), mEvicted);
}

// A connection that has sent nothing takes no thread and is the first to
// give its place up, however late it came: a churn of them from fresh
// addresses never takes the place of a client in the middle of its
// handshake or proof.
TEST_F(Limits, AFullServerTakesAConnectionThatSentNothingFirst) {
  SetConnectionLimits(3, 3, 0);
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(Held(2));
  ASSERT_TRUE(Held(3));
  ASSERT_TRUE(Held(4, nullptr, true));
  ASSERT_EQ(3u, mProtocol->GetConnectionCount());
  // Each newcomer (silent too) takes the place of the last silent one, once
  // that one could have spoken.
  for (int last = 5; last < 9; ++last) {
    std::this_thread::sleep_for(std::chrono::milliseconds(IdleConnections::kSilentGraceMs + 10));
    ASSERT_TRUE(Held(last, nullptr, true)) << last;
  }
  EXPECT_EQ((std::vector<int>{4, 5, 6, 7}), mEvicted);
  // One that hangs up before a word gives its place back.
  close(mHeld.back());
  mHeld.pop_back();
  EXPECT_TRUE(tlstest::WaitFor([&] { return mProtocol->GetConnectionCount() == 2; }));
}

// The milliseconds of the steady clock, as the remote manager tells idle
// times.
uint64_t NowMs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

FacePtr<RemoteConnectionWatch> WatchOf(const FacePtr<RemoteConnection>& connection) {
  FacePtr<RemoteConnectionWatch> watch;
  watch.QueryFace(connection);
  return watch;
}

// A connection that proved an account is never taken for a newcomer, however
// long it has been idle; of the rest, the one connected longest goes first,
// however recently it made a call.
TEST_F(Limits, AFullServerKeepsTheConnectionThatProvedAndTakesTheOneLongestUnproved) {
  SetConnectionLimits(6, 6, 0);
  ASSERT_NO_FATAL_FAILURE(Start());
  // From 127.0.0.1: one that proved and has been idle since long ago, one
  // that proved nothing and has just made a call.
  ASSERT_NO_FATAL_FAILURE(AddBusy());
  ASSERT_NO_FATAL_FAILURE(AddBusy());
  PastTheirOpening();
  WatchOf(mBusyServers[0])->Proved(BaseString("bob"));
  WatchOf(mBusyServers[0])->SetIdleSince(1);
  WatchOf(mBusyServers[1])->SetIdleSince(NowMs());
  for (int last : {2, 3, 4, 5}) ASSERT_TRUE(Held(last)) << last;
  ASSERT_EQ(6u, mProtocol->GetConnectionCount());
  const FacePtr<RemoteConnectionWatch> calling = WatchOf(mBusyClients[1]);
  ASSERT_TRUE(Held(10, [&] { return ClosedByServer(calling->PeerFd(), 0); }));
  EXPECT_THROW(mBusyClients[1]->Read(), Error) << "the unproved connection that made calls was kept";
  for (int last = 11; last < 16; ++last) ASSERT_TRUE(Held(last)) << last;
  EXPECT_EQ((std::vector<int>{2, 3, 4, 5, 10}), mEvicted);
  // The proved one still answers.
  mBusyClients[0]->Write(Binary("more", 4));
  EXPECT_EQ(mBusyServers[0]->Read(), Binary("more", 4));
}

// An account holds its proved connections only to its share of the server:
// beyond it, its connection idle longest gives way; within it, none does,
// and a server full of those refuses a newcomer.
TEST_F(Limits, AnAccountsProvedConnectionsBeyondItsShareGiveWay) {
  SetConnectionLimits(4, 4, 0);  // a share of one connection
  ASSERT_NO_FATAL_FAILURE(Start());
  for (int i = 0; i < 4; ++i) ASSERT_NO_FATAL_FAILURE(AddBusy());
  const char* const accounts[] = {"bob", "bob", "carol", "dave"};
  for (size_t i = 0; i < 4; ++i) {
    WatchOf(mBusyServers[i])->Proved(BaseString(accounts[i]));
    WatchOf(mBusyServers[i])->SetIdleSince(i == 1 ? 1 : NowMs());
  }
  const FacePtr<RemoteConnectionWatch> bobsIdlest = WatchOf(mBusyClients[1]);
  ASSERT_TRUE(Held(5, [&] { return ClosedByServer(bobsIdlest->PeerFd(), 0); }));
  EXPECT_THROW(mBusyClients[1]->Read(), Error);
  // The newcomer proved nothing: the next takes its place.
  ASSERT_TRUE(Held(6));
  EXPECT_EQ((std::vector<int>{5}), mEvicted);
  // Every account within its share: no room for a newcomer.
  close(mHeld.back());
  mHeld.pop_back();
  ASSERT_TRUE(tlstest::WaitFor([&] { return mProtocol->GetConnectionCount() == 3; }));
  SetConnectionLimits(3, 4, 0);
  EXPECT_FALSE(Held(7));
  for (size_t i : {size_t(0), size_t(2), size_t(3)}) {
    mBusyClients[i]->Write(Binary("more", 4));
    EXPECT_EQ(mBusyServers[i]->Read(), Binary("more", 4));
  }
}

// A server that expects its callers to prove an account closes a connection
// that has not at the end of its time, whatever it is doing then: waiting
// between calls, or in the middle of a message that trickles in; one that
// proved stays.
TEST_F(Limits, AConnectionThatProvedNothingInItsTimeIsClosed) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const auto start = std::chrono::steady_clock::now();  // before every accept
  ASSERT_NO_FATAL_FAILURE(AddBusy());
  ASSERT_NO_FATAL_FAILURE(AddBusy());
  ASSERT_NO_FATAL_FAILURE(AddBusy());
  constexpr uint32_t kGraceMs = 300;
  // The second proves first: its time, counted from its accept, may be up
  // already on a loaded machine.
  WatchOf(mBusyServers[1])->Proved(BaseString("bob"));
  for (const FacePtr<RemoteConnection>& server : mBusyServers) WatchOf(server)->ExpectProof(kGraceMs);
  // The first and the third wait between calls: both are closed.
  for (size_t i : {size_t(0), size_t(2)}) {
    const FacePtr<RemoteConnectionWatch> waiting = WatchOf(mBusyClients[i]);
    EXPECT_TRUE(tlstest::WaitFor([&] { return ClosedByServer(waiting->PeerFd(), 0); })) << i;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kGraceMs));
  }
  // A message the third sends now is not read.
  try {
    mBusyClients[2]->Write(Binary("late", 4));
  } catch (const Error&) {
  }
  EXPECT_THROW(mBusyServers[2]->Read(), Error);
  // A fourth is in the middle of a message when its time ends: a byte comes
  // every 50 ms, and the connection is closed all the same.
  BaseString own;
  auto socket = ConnectSocket(NetAddress::Ipv4(htonl(INADDR_LOOPBACK)), mPort, false, own);
  auto ssl = SslConnect(CreateClientContext(), socket);
  WriteFrame(*ssl, MakeVersionMessage(kProtocolVersion, 9));
  ReadFrame(*ssl);
  const FacePtr<RemoteConnection> trickling = mSink->Take();
  ASSERT_TRUE(trickling != 0);
  WriteFrame(*ssl, Binary("call", 4));
  EXPECT_EQ(trickling->Read(), Binary("call", 4));
  WatchOf(trickling)->ExpectProof(kGraceMs);
  EXPECT_TRUE(tlstest::TrickledReadEnds(*ssl, trickling, std::chrono::seconds(5)))
      << "the trickling connection was kept past its time";
  // The second proved: it goes on.
  WatchOf(mBusyServers[1])->SetIdleSince(NowMs());
  mBusyClients[1]->Write(Binary("more", 4));
  EXPECT_EQ(mBusyServers[1]->Read(), Binary("more", 4));
}

// Addresses flood a full server with connections, a new one every moment:
// a client that connects among them and proves its account after a while
// (fewer newcomers than the server holds arrive meanwhile) keeps its
// connection through many more newcomers, idle all along.
TEST_F(Limits, AFloodOfNewAddressesLeavesAClientThatProvedItselfItsConnection) {
  constexpr uint32_t kPlaces = 64;
  SetConnectionLimits(kPlaces, 4, 0);
  ASSERT_NO_FATAL_FAILURE(Start());
  int next = 0x000100;  // 127.0.1.1 on, none ending in 0 or 255
  const auto fresh = [&] {
    while ((++next & 0xFF) == 0 || (next & 0xFF) == 0xFF) {
    }
    return next;
  };
  // Connections that say nothing, as a churn from fresh addresses.
  for (uint32_t i = 0; i + 1 < kPlaces; ++i) ASSERT_TRUE(Held(fresh(), nullptr, true));
  ASSERT_NO_FATAL_FAILURE(AddBusy());
  const FacePtr<RemoteConnectionWatch> client = WatchOf(mBusyServers[0]);
  client->SetIdleSince(NowMs());
  // While the user lays his finger on: newcomers.
  for (uint32_t i = 0; i < kPlaces / 2; ++i) ASSERT_TRUE(Held(fresh(), nullptr, true));
  client->Proved(BaseString("alice"));
  client->SetIdleSince(1);  // idle since long ago from now on
  for (uint32_t i = 0; i < 4 * kPlaces; ++i) ASSERT_TRUE(Held(fresh(), nullptr, true));
  EXPECT_EQ(kPlaces, mProtocol->GetConnectionCount());
  mBusyClients[0]->Write(Binary("load", 4));
  EXPECT_EQ(mBusyServers[0]->Read(), Binary("load", 4));
}

TEST_F(Limits, TheLastPlacesGoToAddressesWithNothingOpen) {
  SetConnectionLimits(4, 4, 1);
  ASSERT_NO_FATAL_FAILURE(Start());
  // Three connections with calls from one address: the last place is
  // kept for an address with nothing open, and none of them gives way.
  for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(AddBusy());
  EXPECT_FALSE(Held(1));
  EXPECT_TRUE(Held(4));
  EXPECT_TRUE(mEvicted.empty());
}

TEST_F(Limits, DefaultCapsKeepOneAddressFromTakingTheServer) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // Connections that have made no call are the cheap ones to hold: one
  // address has fewer of them than of connections in all.
  // Counted by what stays open: the count rises for a moment for one the
  // cap refuses, as the slots are taken one after another.
  for (uint32_t i = 0; i < kMaxConnectionsPerPeer + 8; ++i) Held(2);
  EXPECT_TRUE(tlstest::WaitFor([&] {
    TakeEvicted();
    return mHeld.size() <= kMaxCallessConnectionsPerPeer;
  }));
  EXPECT_EQ(kMaxCallessConnectionsPerPeer, mHeld.size());
  // Another address is served meanwhile.
  ExpectServing();
}

TEST_F(Limits, AConnectionThatMakesNoCallIsDroppedSoonerThanAnIdleOne) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string timeout = "timeout=" + std::to_string(tlstest::kWaitMs / 1000);
  BindingRecord b{"ssl", "127.0.0.1", Text(mPort), timeout.c_str()};
  auto client = mProtocol->CreateConnectionFactory(b)->Create();
  auto server = mSink->Take();
  ASSERT_TRUE(server != 0);
  const auto start = std::chrono::steady_clock::now();
  auto read = std::async(std::launch::async, [server] { return server->Read(); });
  ASSERT_EQ(std::future_status::ready,
            read.wait_for(std::chrono::milliseconds(kFirstCallTimeoutMs + tlstest::kWaitMs)));
  EXPECT_THROW(read.get(), Error);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kFirstCallTimeoutMs / 2));
  // Its place, and its place among those without a call, are free again.
  EXPECT_TRUE(tlstest::WaitFor([&] { return mProtocol->GetConnectionCount() == 0; }));
  // A connection whose call came has no such bound: its next read waits
  // for the peer (here until the client sends).
  auto busyClient = mProtocol->CreateConnectionFactory(b)->Create();
  auto busy = mSink->Take();
  ASSERT_TRUE(busy != 0);
  busyClient->Write(Binary("call", 4));
  EXPECT_EQ(busy->Read(), Binary("call", 4));
  auto next = std::async(std::launch::async, [busy] { return busy->Read(); });
  EXPECT_EQ(std::future_status::timeout,
            next.wait_for(std::chrono::milliseconds(kFirstCallTimeoutMs + 2000)));
  busyClient->Write(Binary("more", 4));
  EXPECT_EQ(next.get(), Binary("more", 4));
}

TEST_F(Limits, ABindingWithAHostListensOnlyThere) {
  struct Case {
    const char* name;  // %u = the port
    bool reachableElsewhere;
  } cases[] = {
      {"ssl://127.0.0.1:%u", false},
      {"ssl://127.0.0.1:%u[timeout=5]", false},
      {"ssl://:%u", true},
      {"test", true},  // not a binding: every address
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ASSERT_NO_FATAL_FAILURE(Start(c.name));
    int fd = ConnectFrom(Loopback(1), Loopback(2), mPort);
    EXPECT_EQ(c.reachableElsewhere, fd >= 0);
    if (fd >= 0) close(fd);
    ASSERT_NO_FATAL_FAILURE(ExpectServing());
    TearDown();
  }
}

TEST_F(Limits, NoThreadForAConnectionRefusesOnlyThatConnection) {
  ASSERT_NO_FATAL_FAILURE(Start());
  mRunner->mStarved = true;
  int fd = tlstest::RawConnect(mPort);
  ASSERT_GE(fd, 0);
  // Its first byte: it wants a thread now.
  const char handshake = 0x16;
  ASSERT_EQ(1, ::write(fd, &handshake, 1));
  EXPECT_TRUE(ClosedByServer(fd, tlstest::kWaitMs));
  close(fd);
  EXPECT_EQ(1, mProtocol->GetState());
  EXPECT_EQ(0u, mProtocol->GetConnectionCount());
  mRunner->mStarved = false;
  ExpectServing();
}

TEST_F(Limits, AnOversizedOpeningMessageIsDroppedAtOnce) {
  ASSERT_NO_FATAL_FAILURE(Start());
  BaseString own;
  auto socket = ConnectSocket(NetAddress::Ipv4(htonl(INADDR_LOOPBACK)), mPort, false, own, tlstest::kWaitMs);
  socket->SetTimeout(tlstest::kWaitMs);
  auto ssl = SslConnect(CreateClientContext(), socket);
  // A count far below the largest message but far above a version message,
  // and a few bytes of it: the server does not wait for the rest.
  const uint8_t claim[8] = {0x00, 0x00, 0x00, 0x03, 'a', 'b', 'c', 'd'};
  ssl->Write(claim, sizeof claim);
  uint8_t b;
  try {
    ssl->Read(&b, 1);
    ADD_FAILURE() << "the server answered";
  } catch (const Error& e) {
    // Closed by the server, not the time-out of this read.
    EXPECT_FALSE(e.HasCode(WSAETIMEDOUT) || e.HasCode(plat::ERROR_TIMEOUT)) << e.Format().c_str();
  }
  EXPECT_TRUE(tlstest::WaitFor([&] { return mProtocol->GetConnectionCount() == 0; }));
  ExpectServing();
}

TEST_F(Limits, AServerOnIpv6LoopbackServesAndAFailedListenSaysWhy) {
  ASSERT_NO_FATAL_FAILURE(Start("ssl://::1:%u", true));
  ASSERT_NO_FATAL_FAILURE(ExpectServing("::1"));
  // Only there: IPv4 at the port is held, unlistened, by this test.
  EXPECT_LT(ConnectFrom(Loopback(1), Loopback(1), mPort), 0);
  // A port another socket listens on, and a name that does not resolve.
  std::unique_ptr<ListenSocket> taken;
  const uint16_t busy =
      tlstest::OnFreePort([&](uint16_t p) { taken = std::make_unique<ListenSocket>(p, ResolveHost("::1")); });
  struct Case {
    const char* name;  // %u = the port taken
    const char* why;
  } cases[] = {
      {"ssl://no-such-host.invalid:%u", "'no-such-host.invalid' cannot be resolved"},
      {"ssl://::1:%u", "Cannot listen on ::1 port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char text[64];
    std::snprintf(text, sizeof text, c.name, unsigned(busy));
    try {
      mProtocol->RegisterPort(Text(busy), text);
      ADD_FAILURE() << "listening";
    } catch (const Error& e) {
      EXPECT_NE(std::string::npos, std::string(e.Format().c_str()).find(c.why)) << e.Format().c_str();
    }
  }
}

// A reply its peer does not read holds no thread: the write returns, and
// the bytes wait in the connection's outbox, charged to the message budget,
// until the bound from the first byte that waited. Then the connection ends
// and the budget is back, whether the peer proved an account or not, and
// whether it reads nothing or a little now and then (the bound is the
// reply's whole time, not a wait's).
TEST_F(Limits, AReplyNotReadInItsTimeEndsTheConnectionAndGivesItsMemoryBack) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // The bound counts from the first byte that waited, while the write goes
  // on: well beyond the write's own time under a sanitizer on a loaded
  // machine (more than a second).
  constexpr uint32_t kBoundMs = 5000;
  constexpr size_t kReply = 8u << 20;
  const Binary reply(std::vector<uint8_t>(kReply, 'r').data(), kReply);
  const struct {
    const char* name;
    bool proved;
    bool trickle;
  } cases[] = {
      {"unproved, reads nothing", false, false},
      {"proved, reads nothing", true, false},
      {"proved, reads 16 KiB every 50 ms", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t before = corelib::ReceiveBudgetInUse();
    const std::string timeout = "timeout=" + std::to_string(tlstest::kWaitMs / 1000);
    BindingRecord b{"ssl", "127.0.0.1", Text(mPort), timeout.c_str()};
    const FacePtr<RemoteConnection> client = mProtocol->CreateConnectionFactory(b)->Create();
    const FacePtr<RemoteConnection> server = mSink->Take();
    ASSERT_TRUE(server != 0);
    if (c.proved) WatchOf(server)->Proved(BaseString("bob"));
    WatchOf(server)->SetStallBound(kBoundMs);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(server->Write(reply));
    EXPECT_GT(corelib::ReceiveBudgetInUse(), before) << "the waiting reply is not charged";
    std::atomic<bool> stop{false};
    std::thread reader([&] {
      const int fd = WatchOf(client)->PeerFd();
      std::vector<char> buffer(16384);
      while (c.trickle && !stop) {
        if (::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT) == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    // The next read waits for the reply to leave, and fails when it ends.
    auto next = std::async(std::launch::async, [server] { return server->Read(); });
    const bool ended =
        next.wait_for(std::chrono::milliseconds(tlstest::kWaitMs)) == std::future_status::ready;
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    stop = true;
    reader.join();
    ASSERT_TRUE(ended) << "the connection outlived its reply's bound";
    EXPECT_THROW(next.get(), Error);
    EXPECT_GE(ms, kBoundMs * 0.9);
    EXPECT_TRUE(tlstest::WaitFor([&] { return corelib::ReceiveBudgetInUse() == before; }))
        << corelib::ReceiveBudgetInUse() - before << " bytes still charged";
  }
  // The server serves on.
  ExpectServing();
}

// Connections in each state a full server meets, taken one by one for
// newcomers: the one that has shown least goes first, whenever it came; a
// client in its opening or proof goes only after every half-finished
// handshake; an account within its share keeps its connections.
TEST(Eviction, AFullServerTakesTheConnectionThatHasShownLeastFirst) {
  using P = ConnectionPlaces;
  constexpr uint64_t kNow = 1000000;
  constexpr uint64_t kShort = IdleConnections::kShortBoundMs;
  struct Row {
    const char* name;
    P::Progress progress;
    uint64_t acceptedAgo;
    uint64_t finishedAgo;  // its TLS handshake (kTls on)
    bool proving;
    const char* account;  // proved; null: none
    uint64_t idleAgo;
    bool busy;
  };
  // In the order they are to go, each group of a kind with its older first;
  // they arrive in another order (below).
  const Row rows[] = {
      {"silent, came first", P::kSilent, 40000, 0, false, nullptr, 0, false},
      {"silent for a while", P::kSilent, IdleConnections::kSilentGraceMs, 0, false, nullptr, 0, false},
      {"handshake stalled longest", P::kHandshake, 20000, 0, false, nullptr, 0, false},
      {"handshake stalled", P::kHandshake, kShort, 0, false, nullptr, 0, false},
      {"open long, calling, no proof asked", P::kOpen, 30000, 29000, false, nullptr, 0, true},
      {"finished long, version not sent", P::kTls, 9000, kShort + 1, false, nullptr, 0, false},
      {"handshake under way", P::kHandshake, kShort - 1, 0, false, nullptr, 0, false},
      {"handshake just begun", P::kHandshake, 500, 0, false, nullptr, 0, false},
      {"silent, accepted just now", P::kSilent, 1, 0, false, nullptr, 0, false},
      {"hello came long ago, the server answers", P::kAnswered, 20000, 0, false, nullptr, 0, false},
      {"hello came", P::kAnswered, 10, 0, false, nullptr, 0, false},
      {"opening: handshake finished", P::kTls, 1500, 1000, false, nullptr, 0, false},
      {"opening: version sent", P::kOpen, 50000, 10, false, nullptr, 0, false},
      {"proving, its time ends first", P::kOpen, 60000, 59000, true, nullptr, 0, false},
      {"proving", P::kOpen, 100, 90, true, nullptr, 0, true},
      {"bob's idlest, beyond his share", P::kOpen, 70000, 70000, false, "bob", 50000, false},
      {"bob's second idlest", P::kOpen, 5, 5, false, "bob", 40000, false},
  };
  // Never taken: an account within its share, and bob's once he is within
  // his, one of them in a call however long ago he was idle.
  const Row kept[] = {
      {"carol", P::kOpen, 80000, 80000, false, "carol", 80000, false},
      {"bob in a call", P::kOpen, 80000, 80000, false, "bob", 90000, true},
      {"bob idle", P::kOpen, 80000, 80000, false, "bob", 1, false},
  };
  constexpr size_t kProvedShare = 2;
  auto index = std::make_shared<IdleConnections>();
  std::vector<std::shared_ptr<P>> held;
  std::map<P*, std::string> names;
  const auto add = [&](const Row& row) -> P* {
    auto places = std::make_shared<P>(std::make_shared<int>(0), std::make_shared<int>(0),
                                      std::make_shared<NonblockSocket>(-1, nullptr, nullptr));
    places->acceptedAt = kNow - row.acceptedAgo;
    places->finishedAt = kNow - row.finishedAgo;
    places->progress = row.progress;
    places->proveBy = row.proving ? places->acceptedAt + 60000 + row.acceptedAgo / 1000 : 0;
    places->account = row.account ? row.account : "";
    places->idleSince = kNow - row.idleAgo;
    places->busy = row.busy;
    index->Add(places);
    names[places.get()] = row.name;
    held.push_back(places);
    return places.get();
  };
  // Arrival: the kept ones first, then the rows from the last.
  std::vector<P*> keptPlaces;
  for (const Row& row : kept) keptPlaces.push_back(add(row));
  for (size_t i = std::size(rows); i-- > 0;) add(rows[i]);
  std::vector<std::string> taken;
  while (index->EvictOne(kProvedShare, kNow)) {
    std::string name = "?";
    for (const auto& places : held)
      if (!places->Holds() && std::find(taken.begin(), taken.end(), names[places.get()]) == taken.end())
        name = names[places.get()];
    taken.push_back(name);
    ASSERT_LE(taken.size(), std::size(rows)) << "taken: " << ::testing::PrintToString(taken);
  }
  std::vector<std::string> expected;
  for (const Row& row : rows) expected.push_back(row.name);
  EXPECT_EQ(expected, taken);
  for (P* places : keptPlaces) EXPECT_TRUE(places->Holds()) << names[places];
}

// A connection's kind follows it: a handshake that finishes is no longer
// taken before a stalled one; one that proves leaves the unproved ones; one
// that ends is no candidate; the proof deadlines end only the late.
TEST(Eviction, AConnectionMovesWithWhatItShows) {
  using P = ConnectionPlaces;
  constexpr uint64_t kNow = 1000000;
  auto index = std::make_shared<IdleConnections>();
  const auto make = [&](uint64_t acceptedAgo) {
    auto places = std::make_shared<P>(std::make_shared<int>(0), std::make_shared<int>(0),
                                      std::make_shared<NonblockSocket>(-1, nullptr, nullptr));
    places->acceptedAt = kNow - acceptedAgo;
    index->Add(places);
    places->Reached(P::kHandshake, kNow - acceptedAgo);
    return places;
  };
  const auto client = make(20000);   // came first, then finishes and proves
  const auto stalled = make(10000);  // stays in its handshake
  const auto ended = make(30000);    // hangs up
  ended->Release();
  client->Reached(P::kTls, kNow - 100);
  client->Reached(P::kOpen, kNow - 90);
  ASSERT_TRUE(index->EvictOne(1, kNow));
  EXPECT_FALSE(stalled->Holds());
  EXPECT_TRUE(client->Holds());
  // Proof asked, then given: no proof deadline is left to end it.
  client->ExpectProof(5000);
  EXPECT_EQ(client->acceptedAt + 5000, index->EndOverdue(kNow - 50000));
  client->Proved("alice");
  EXPECT_EQ(0u, index->EndOverdue(kNow + 100000));
  EXPECT_TRUE(client->Holds());
  EXPECT_FALSE(index->EvictOne(1, kNow));
  // One that does not prove in its time is ended.
  const auto late = make(100);
  late->ExpectProof(50);
  EXPECT_EQ(0u, index->EndOverdue(kNow));
  EXPECT_FALSE(late->Holds());
  // While the server is full, handshakes whose hello has not come past the
  // short bound end; a younger one is due when it reaches it, and one whose
  // hello came or whose handshake finished is left.
  const auto over = make(IdleConnections::kShortBoundMs);
  const auto young = make(1000);
  const auto answered = make(IdleConnections::kShortBoundMs + 1000);
  answered->Reached(P::kAnswered, kNow - 10);
  const auto done = make(IdleConnections::kShortBoundMs + 1000);
  done->Reached(P::kTls, kNow - 10);
  EXPECT_EQ(young->acceptedAt + IdleConnections::kShortBoundMs, index->EndStalled(kNow));
  EXPECT_FALSE(over->Holds());
  for (const auto& kept : {young, answered, done}) EXPECT_TRUE(kept->Holds());
}

TEST(PeerKeys, AnIpv6HostCountsByItsSlash64AndAMappedAddressAsIpv4) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"2001:db8::1", "2001:db8::2", true},  // one /64, one host
      {"2001:db8::ffff:1:2:3", "2001:db8::1", true},
      {"2001:db8:0:1::1", "2001:db8::1", false},  // the next network
      {"2001:db9::1", "2001:db8::1", false},
      {"::1", "127.0.0.1", false},
      {"::ffff:127.0.0.1", "127.0.0.1", true},  // what a dual-stack listener sees
      {"::ffff:127.0.0.2", "127.0.0.1", false},
      {"127.0.0.1", "127.0.0.2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    EXPECT_EQ(c.same, PeerKeyOf(ResolveHost(c.a)) == PeerKeyOf(ResolveHost(c.b)));
  }
  EXPECT_STREQ("::1", AddressText(ResolveHost("::1")).c_str());
  // A network peer never counts as a local account.
  EXPECT_NE(PeerKeyOf(ResolveHost("0.0.3.232")), corelib::LocalPeer(htonl(1000)));
}

TEST_F(Limits, FramesThatClaimMuchButSendLittleLeaveTheBudgetToAClient) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const uint64_t before = corelib::ReceiveBudgetInUse();
  constexpr uint32_t kMiB = 1u << 20;
  const std::vector<uint8_t> part(kMiB, 'x');
  const uint32_t claim = GetMaxMessageSize();
  const uint8_t count[4] = {uint8_t(claim), uint8_t(claim >> 8), uint8_t(claim >> 16), uint8_t(claim >> 24)};
  // Four addresses each send 1 MiB of a frame that claims the largest size
  // (the whole budget, four times) and then stop.
  struct Attacker {
    std::shared_ptr<BlockSocket> socket;
    std::shared_ptr<SslSocket> ssl;
    std::future<void> read;
  };
  std::vector<Attacker> attackers(4);
  for (size_t i = 0; i < attackers.size(); ++i) {
    Attacker& a = attackers[i];
    const int fd = fmtest::ConnectFromLoopback(0x7F000000u | uint32_t(20 + i), mPort);
    ASSERT_GE(fd, 0);
    a.socket = std::make_shared<BlockSocket>(fd);
    a.socket->SetTimeout(tlstest::kWaitMs);
    a.ssl = SslConnect(CreateClientContext(), a.socket);
    WriteFrame(*a.ssl, MakeVersionMessage(kProtocolVersion, 1));
    ReadFrame(*a.ssl);
    FacePtr<RemoteConnection> server = mSink->Take();
    ASSERT_TRUE(server != 0);
    a.read = std::async(std::launch::async, [server] {
      try {
        server->Read();
        ADD_FAILURE() << "a message the peer never finished";
      } catch (const Error&) {
      }
    });
    a.ssl->Write(count, sizeof count);
    a.ssl->Write(part.data(), kMiB);
  }
  // All four have arrived (the budget charges what came).
  EXPECT_TRUE(
      tlstest::WaitFor([&] { return corelib::ReceiveBudgetInUse() - before >= 4 * (kMiB - (64u << 10)); }));
  // A client's 1 MiB message comes through at once.
  const std::string timeout = "timeout=" + std::to_string(tlstest::kWaitMs / 1000);
  BindingRecord b{"ssl", "127.0.0.1", Text(mPort), timeout.c_str()};
  auto client = mProtocol->CreateConnectionFactory(b)->Create();
  FacePtr<RemoteConnection> server = mSink->Take();
  ASSERT_TRUE(server != 0);
  client->Write(Binary(part.data(), kMiB));
  auto read = std::async(std::launch::async, [server] { return server->Read(); });
  ASSERT_EQ(std::future_status::ready, read.wait_for(std::chrono::milliseconds(tlstest::kWaitMs)));
  EXPECT_EQ(kMiB, read.get().GetSize());
  // What the server holds for the four is what came, not what they claim:
  // at most twice each part (a share grows by doubling), and the client's.
  EXPECT_LE(corelib::ReceiveBudgetInUse() - before, uint64_t{4 * 2 + 2} * kMiB);
  for (Attacker& a : attackers) a.socket->ShutdownBoth();
  for (Attacker& a : attackers) a.read.wait();
}

// A server whose accept queue is full drops connection attempts, and the
// system retries them for about two minutes: the binding's time-out bounds
// Create all the same.
TEST(ConnectBound, TheTimeOutBoundsAConnectToAServerThatTakesNoMore) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(0, listen(listener, 0));  // never accepts
  ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len));
  const uint16_t port = ntohs(a.sin_port);
  std::vector<int> fillers;  // the first ones fill the queue, the rest wait
  for (int i = 0; i < 4; ++i) fillers.push_back(fmtest::ConnectFromLoopback(0x7F000001u, port, true));
  auto protocol = ModuleObject<SslProtocol>::CreateObject();
  BindingRecord b{"ssl", "127.0.0.1", Text(port), "timeout=1"};
  auto factory = protocol->CreateConnectionFactory(b);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(factory->Create(), Error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  for (int fd : fillers)
    if (fd >= 0) close(fd);
  close(listener);
}

}  // namespace
