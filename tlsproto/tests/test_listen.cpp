// The protocol object: ports, listening through a task runner, delivery of
// accepted connections, stopping, and peers that misbehave.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "plat/error.h"
#include "plat/registry.h"
#include "plat/regkey.h"
#include "plat/testhooks.h"
#include "tlstest.h"

using namespace tlsproto;

namespace {

BaseString Text(unsigned n) { return BaseString(std::to_string(n).c_str()); }

class Listening : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tlstest::Credentials().empty());
    SetCredentialDirectory(tlstest::Credentials());
    mProtocol = ModuleObject<SslProtocol>::CreateObject();
    mRunner = ModuleObject<tlstest::ThreadRunner>::CreateObject();
    mSink = ModuleObject<tlstest::QueueSink>::CreateObject();
    mPort = tlstest::FreePort();
  }
  void TearDown() override {
    mProtocol->StopListening();
    mRunner->Join();
    SetAcceptHandshakeTimeout(30000);
    SetCredentialDirectory("");
  }
  void Start() {
    mProtocol->StartListening(FacePtr<TaskRunner>(mRunner), FacePtr<RemoteConnectionSink>(mSink));
    Register("test");
    ASSERT_TRUE(tlstest::WaitFor([&] { return mProtocol->GetState() == 1; }));
  }
  // While listening: a free port, opened at once, becomes mPort.
  void Register(const char* name) {
    mPort = tlstest::OnFreePort([&](uint16_t port) { mProtocol->RegisterPort(Text(port), name); });
  }
  FacePtr<RemoteConnection> Connect(const char* options = "timeout=5") {
    BindingRecord b{"ssl", "127.0.0.1", Text(mPort), options};
    return mProtocol->CreateConnectionFactory(b)->Create();
  }
  // A connected pair: client end and the server end from the sink.
  std::pair<FacePtr<RemoteConnection>, FacePtr<RemoteConnection>> Pair() {
    auto client = Connect();
    auto server = mSink->Take();
    EXPECT_TRUE(server != 0);
    return {client, server};
  }
  void ExpectServing() {
    auto [client, server] = Pair();
    ASSERT_TRUE(server != 0);
    client->Write(Binary("ping", 4));
    EXPECT_EQ(server->Read(), Binary("ping", 4));
    server->Write(Binary("pong", 4));
    EXPECT_EQ(client->Read(), Binary("pong", 4));
  }

  FacePtr<ModuleObject<SslProtocol>> mProtocol;
  FacePtr<ModuleObject<tlstest::ThreadRunner>> mRunner;
  FacePtr<ModuleObject<tlstest::QueueSink>> mSink;
  uint16_t mPort = 0;
};

void ExpectError(const std::function<void()>& f, uint32_t code, const char* text) {
  try {
    f();
    ADD_FAILURE() << "no error, expected " << text;
  } catch (const Error& e) {
    EXPECT_EQ(e.GetCode(), code) << e.Format().c_str();
    EXPECT_STREQ(e.GetText().c_str(), text);
  }
}

TEST_F(Listening, PortList) {
  for (unsigned i = 0; i < kMaxPorts; ++i) mProtocol->RegisterPort(Text(3000 + i), Text(i));
  ExpectError([&] { mProtocol->RegisterPort("4000", "x"); }, ERROR_SSL_PORTS, "Too many registered ports.");
  mProtocol->UnregisterPort("3000");
  ExpectError([&] { mProtocol->RegisterPort("03001", "x"); }, ERROR_SSL_PORTS,
              "The port is already registered.");
  ExpectError([&] { mProtocol->UnregisterPort("3000"); }, ERROR_SSL_PORTS, "The port is not registered.");
  ExpectError([&] { mProtocol->RegisterPort("0", "x"); }, ERROR_SSL_PROTOCOL, "The port number is invalid.");
  std::vector<std::pair<BaseString, BaseString>> ports{{"stale", "stale"}};
  EXPECT_EQ(mProtocol->GetPorts(&ports), kMaxPorts - 1);
  ASSERT_EQ(ports.size(), kMaxPorts - 1);
  EXPECT_STREQ(ports[0].first.c_str(), "3001");
  EXPECT_STREQ(ports[0].second.c_str(), "1");
  EXPECT_EQ(mProtocol->GetPorts(nullptr), kMaxPorts - 1);
}

TEST_F(Listening, CredentialErrorsComeFromTheFirstRegistration) {
  SetCredentialDirectory(fmtest::MakeTempDir("nocred"));
  try {
    mProtocol->RegisterPort(Text(mPort), "x");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.GetText().c_str(), "Failed to get the certificate from file 'SrvCert.der'.");
  }
  EXPECT_EQ(mProtocol->GetPorts(nullptr), 0u);
}

TEST_F(Listening, StartsWithTheFirstPortAndStopsWhenItGoes) {
  mProtocol->StartListening(FacePtr<TaskRunner>(mRunner), FacePtr<RemoteConnectionSink>(mSink));
  EXPECT_EQ(mRunner->Started(), 0);
  ExpectError(
      [&] { mProtocol->StartListening(FacePtr<TaskRunner>(mRunner), FacePtr<RemoteConnectionSink>(mSink)); },
      ERROR_GENERAL, "The protocol is already listening or is stopping the listening.");
  Register("first");
  ASSERT_TRUE(tlstest::WaitFor([&] { return mProtocol->GetState() == 1; }));
  ExpectServing();
  // A port added while listening is served too.
  uint16_t first = mPort;
  Register("second");
  ExpectServing();
  // Without ports the loop ends by itself.
  mProtocol->UnregisterPort(Text(first));
  mProtocol->UnregisterPort(Text(mPort));
  ASSERT_TRUE(tlstest::WaitFor([&] { return mProtocol->GetState() == 0; }));
  EXPECT_EQ(tlstest::RawConnect(mPort), -1);
  // Stop, then start again once the loop has returned.
  mProtocol->StopListening();
  mRunner->Join();
  mProtocol->RegisterPort(Text(mPort), "again");
  mProtocol->StartListening(FacePtr<TaskRunner>(mRunner), FacePtr<RemoteConnectionSink>(mSink));
  ASSERT_TRUE(tlstest::WaitFor([&] { return mProtocol->GetState() == 1; }));
  ExpectServing();
}

// A runner that holds the task until the test lets it run.
struct HeldRunner : TaskRunner {
  using Faces = FaceList<TaskRunner>;
  void RunTask(const FacePtr<Task>& task) override { held = task; }
  FacePtr<Task> held;
};

TEST_F(Listening, StopBeforeTheTaskRunsOpensNothing) {
  auto runner = ModuleObject<HeldRunner>::CreateObject();
  mProtocol->RegisterPort(Text(mPort), "x");
  mProtocol->StartListening(FacePtr<TaskRunner>(runner), FacePtr<RemoteConnectionSink>(mSink));
  mProtocol->StopListening();
  std::thread t([task = runner->held] {
    task->Init();
    task->Run();
  });
  t.join();  // returns: no loop is left behind
  EXPECT_EQ(mProtocol->GetState(), 0);
  EXPECT_EQ(tlstest::RawConnect(mPort), -1);
  runner->held.Release();
}

TEST_F(Listening, AcceptedSideInfoAndIds) {
  Start();
  auto [client, server] = Pair();
  ASSERT_TRUE(server != 0);
  BindingRecord a, b;
  client->GetInfo(a);
  server->GetInfo(b);
  BaseString id;
  id.Format("%u_ov41_id_%08x", mPort, static_cast<unsigned>(getpid()));
  EXPECT_STREQ(a.port.c_str(), id.c_str());
  EXPECT_STREQ(b.port.c_str(), id.c_str());
  EXPECT_STREQ(b.protocol.c_str(), "ssl");
  EXPECT_STREQ(b.host.c_str(), "127.0.0.1");
}

TEST_F(Listening, StopListeningUnblocksAcceptedConnections) {
  Start();
  auto [client, server] = Pair();
  ASSERT_TRUE(server != 0);
  std::atomic<bool> done{false};
  Error seen;
  std::thread reader([&, s = server] {
    try {
      s->Read();
    } catch (const Error& e) {
      seen = e;
    }
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done);
  mProtocol->StopListening();
  reader.join();
  ASSERT_EQ(seen.GetLayerCount(), 2u) << seen.Format().c_str();
  EXPECT_EQ(seen.GetCode(1), ERROR_SSL_CONNECTION);
  EXPECT_STREQ(seen.GetText(1).c_str(), "The protocol listening was stopped.");
  EXPECT_STREQ(seen.GetText(0).c_str(), "The read operation on the connection failed.");
  // The connection is closed for good.
  ExpectError([&] { server->Write(Binary("x", 1)); }, ERROR_SSL_CONNECTION,
              "The write operation on the connection failed.");
  mRunner->Join();
  EXPECT_EQ(mProtocol->GetState(), 0);
}

// The administrator's bound of the handshake, written as the machine's
// configuration; 0 takes it away.
void ConfigureHandshakeTimeout(uint32_t ms) {
  plat::SetAdministratorForTest(1);
  plat::RegKey key;
  ASSERT_EQ(0, key.Create(plat::HKEY_LOCAL_MACHINE, kRemoteBoundsKey, plat::KEY_ALL_ACCESS));
  if (ms)
    ASSERT_EQ(0, key.WriteDword("HandshakeTimeout", ms));
  else
    ASSERT_EQ(0, key.DeleteValue("HandshakeTimeout"));
  plat::SetAdministratorForTest(-1);
}

TEST_F(Listening, SilentClientsDoNotHoldARunnerThread) {
  // The bound comes from the configuration when listening starts.
  ConfigureHandshakeTimeout(300);
  Start();
  ConfigureHandshakeTimeout(0);
  EXPECT_EQ(300u, GetAcceptHandshakeTimeout());
  // One says nothing at all; one completes TLS and then says nothing.
  int raw = tlstest::RawConnect(mPort);
  ASSERT_GE(raw, 0);
  BaseString own;
  auto socket = ConnectSocket(NetAddress::Ipv4(htonl(INADDR_LOOPBACK)), mPort, false, own);
  auto ssl = SslConnect(CreateClientContext(), socket);
  // The one that said nothing never became a task: the listening loop
  // closes it. The other's task (listening loop aside) ends although the
  // peer stays connected.
  EXPECT_TRUE(tlstest::WaitFor([&] { return mRunner->mEnded.load() == 1; }, 3000));
  EXPECT_TRUE(tlstest::WaitFor(
      [&] {
        char byte;
        return ::recv(raw, &byte, 1, MSG_DONTWAIT) == 0;
      },
      3000));
  EXPECT_EQ(mSink->Count(), 0u);
  // A client's first contact records the server's certificate before its
  // version message: on a slow machine that alone can outlast 300 ms.
  SetAcceptHandshakeTimeout(30000);
  ExpectServing();
  close(raw);
}

TEST_F(Listening, BadPeersLeaveTheServerServing) {
  Start();
  // Garbage instead of a TLS handshake.
  int fd = tlstest::RawConnect(mPort);
  ASSERT_GE(fd, 0);
  const char junk[] = "GET / HTTP/1.0\r\n\r\n\x16\x03\x01\xff\xff";
  EXPECT_GT(send(fd, junk, sizeof junk, MSG_NOSIGNAL), 0);
  close(fd);
  // A TLS client that sends a version message of another version: no answer.
  {
    BaseString own;
    auto socket = ConnectSocket(NetAddress::Ipv4(htonl(INADDR_LOOPBACK)), mPort, false, own);
    auto ssl = SslConnect(CreateClientContext(), socket);
    WriteFrame(*ssl, MakeVersionMessage(0x400, 1));
    uint8_t b;
    EXPECT_THROW(ssl->Read(&b, 1), Error);
  }
  // A huge count, then half a frame, from clients that passed the handshake
  // (raw frames need the TLS stream itself).
  {
    BaseString own;
    auto socket = ConnectSocket(NetAddress::Ipv4(htonl(INADDR_LOOPBACK)), mPort, false, own);
    auto ssl = SslConnect(CreateClientContext(), socket);
    WriteFrame(*ssl, MakeVersionMessage(kProtocolVersion, 7));
    ReadFrame(*ssl);
    auto server = mSink->Take();
    ASSERT_TRUE(server != 0);
    const uint8_t huge[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    ssl->Write(huge, 4);
    try {
      server->Read();
      ADD_FAILURE();
    } catch (const Error& x) {
      EXPECT_NE(std::string(x.GetText(1).c_str()).find("exceeds the limit"), std::string::npos)
          << x.Format().c_str();
      EXPECT_STREQ(x.GetText(0).c_str(), "The read operation on the connection failed.");
    }
  }
  {
    BaseString own;
    auto socket = ConnectSocket(NetAddress::Ipv4(htonl(INADDR_LOOPBACK)), mPort, false, own);
    auto ssl = SslConnect(CreateClientContext(), socket);
    WriteFrame(*ssl, MakeVersionMessage(kProtocolVersion, 8));
    ReadFrame(*ssl);
    auto server = mSink->Take();
    ASSERT_TRUE(server != 0);
    const uint8_t half[6] = {10, 0, 0, 0, 'a', 'b'};
    ssl->Write(half, sizeof half);
    ssl.reset();
    socket.reset();
    try {
      server->Read();
      ADD_FAILURE();
    } catch (const Error& x) {
      EXPECT_EQ(x.GetCode(1), plat::ERROR_CONNECTION_CLOSED_GRACEFULLY) << x.Format().c_str();
    }
  }
  ExpectServing();
}

TEST_F(Listening, OutsideTlsClientGetsTheCertificate) {
  Start();
  std::string cmd =
      "timeout 10 openssl s_client -connect 127.0.0.1:" + std::to_string(mPort) + " </dev/null 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  EXPECT_NE(out.find("BEGIN CERTIFICATE"), std::string::npos) << out;
  EXPECT_NE(out.find("CN = tlstest"), std::string::npos) << out;
  EXPECT_NE(out.find("TLSv1.3"), std::string::npos) << out;
  ExpectServing();
}

TEST_F(Listening, TheWatchOfAnAcceptedConnection) {
  Start();
  BaseString own;
  auto socket = ConnectSocket(NetAddress::Ipv4(htonl(INADDR_LOOPBACK)), mPort, false, own);
  auto ssl = SslConnect(CreateClientContext(), socket);
  WriteFrame(*ssl, MakeVersionMessage(kProtocolVersion, 9));
  ReadFrame(*ssl);
  auto server = mSink->Take();
  ASSERT_TRUE(server != 0);
  FacePtr<RemoteConnectionWatch> watch;
  watch.QueryFace(server);
  const int fd = watch->PeerFd();
  ASSERT_GE(fd, 0);

  // The descriptor polls readable once the peer sends.
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(0, poll(&p, 1, 0));
  const uint8_t half[6] = {10, 0, 0, 0, 'a', 'b'};
  ssl->Write(half, sizeof half);
  EXPECT_EQ(1, poll(&p, 1, tlstest::kWaitMs));

  // A message that stops half way ends the read after the stall bound.
  watch->SetStallBound(300);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(server->Read(), Error);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  // The connection is over, its descriptor still the connection's own for
  // whoever waits on it, and the peer sees the end.
  EXPECT_EQ(fd, watch->PeerFd());
  EXPECT_NE(-1, fcntl(fd, F_GETFD));
  uint8_t b;
  EXPECT_THROW(ssl->Read(&b, 1), Error);

  // A message whose bytes keep coming, a few at a time well within the
  // stall bound, still ends at the bound counted from its first byte.
  {
    auto socket3 = ConnectSocket(NetAddress::Ipv4(htonl(INADDR_LOOPBACK)), mPort, false, own);
    auto ssl3 = SslConnect(CreateClientContext(), socket3);
    WriteFrame(*ssl3, MakeVersionMessage(kProtocolVersion, 11));
    ReadFrame(*ssl3);
    auto trickled = mSink->Take();
    ASSERT_TRUE(trickled != 0);
    WriteFrame(*ssl3, Binary("call", 4));
    EXPECT_EQ(trickled->Read(), Binary("call", 4));
    FacePtr<RemoteConnectionWatch> trickledWatch;
    trickledWatch.QueryFace(trickled);
    trickledWatch->SetStallBound(400);
    const auto trickleStart = std::chrono::steady_clock::now();
    EXPECT_TRUE(tlstest::TrickledReadEnds(*ssl3, trickled, std::chrono::seconds(10)))
        << "a trickled message held the read past its bound";
    // The bound's clock counts whole milliseconds.
    EXPECT_GE(std::chrono::steady_clock::now() - trickleStart, std::chrono::milliseconds(390));
  }

  // Abort from another thread ends a read that waits on a silent peer.
  auto socket2 = ConnectSocket(NetAddress::Ipv4(htonl(INADDR_LOOPBACK)), mPort, false, own);
  auto ssl2 = SslConnect(CreateClientContext(), socket2);
  WriteFrame(*ssl2, MakeVersionMessage(kProtocolVersion, 10));
  ReadFrame(*ssl2);
  auto silent = mSink->Take();
  ASSERT_TRUE(silent != 0);
  std::atomic<bool> ended{false};
  std::thread reader([&, s = silent] {
    EXPECT_THROW(s->Read(), Error);
    ended = true;
  });
  FacePtr<RemoteConnectionWatch> silentWatch;
  silentWatch.QueryFace(silent);
  silentWatch->Abort();
  EXPECT_TRUE(tlstest::WaitFor([&] { return ended.load(); }));
  reader.join();
}

}  // namespace
