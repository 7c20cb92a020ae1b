// Connections over loopback TLS: framing, the version message, time-outs,
// peer close, and what the connecting side does after a failure.
#include <gtest/gtest.h>

#include <poll.h>
#include <functional>

#include "plat/error.h"
#include "tlstest.h"

using namespace tlsproto;

namespace {

using tlstest::FakeServer;

// Answers the version message with version, then runs rest.
FakeServer::Script Handshaking(uint32_t version, std::function<void(SslSocket&)> rest = {}) {
  // The captures are copies because the script runs after this function has returned. The client
  // speaks first, so its version message is read and dropped before the answer goes out. The
  // 0x1234 sent here turns up again in the connection's info.
  return [version, rest](SslSocket& ssl) {
    ReadFrame(ssl);
    WriteFrame(ssl, MakeVersionMessage(version, 0x1234));
    if (rest) rest(ssl);
  };
}

// Goes through the binding parser, so tests pass options as the text a user would write. The
// context has no anchors, so the handshake accepts the test server's certificate without judging
// it. A failed connection throws from Create.
FacePtr<RemoteConnection> Connect(uint16_t port, const char* options = "") {
  BindingRecord b{"ssl", "127.0.0.1", BaseString(std::to_string(port).c_str()), options};
  ConnectionParams params = InterpretBinding(b, "ssl");
  auto factory =
      ModuleObject<SslConnectionFactory>::CreateObject(BaseString("ssl"), params, CreateClientContext());
  return factory->Create();
}

// Four fixed bytes come first, then both arguments as 32-bit little-endian numbers: 0x401 travels
// as 01 04 00 00 and 0x11223344 as 44 33 22 11.
TEST(Wire, VersionMessageBytes) {
  Binary m = MakeVersionMessage(0x401, 0x11223344);
  const uint8_t expected[] = {0x00, 0x13, 0x48, 0x5B, 0x01, 0x04, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11};
  ASSERT_EQ(m.GetSize(), sizeof expected);
  EXPECT_EQ(memcmp(m.GetBegin(), expected, sizeof expected), 0);
}

TEST(Wire, FramesAsTheyTravel) {
  // The server reads raw bytes: each message is a little-endian count and
  // the bytes, an empty one being 00 00 00 00.
  std::vector<uint8_t> seen;
  {
    FakeServer server(Handshaking(0x401, [&](SslSocket& ssl) {
      // Room for both client messages: a count of 0 with no bytes, then a count of 3 with three
      // bytes, 11 in all. Read returns only when all of them have come.
      uint8_t buf[4 + 0 + 4 + 3];
      ssl.Read(buf, sizeof buf);
      seen.assign(buf, buf + sizeof buf);
      WriteFrame(ssl, Binary());
      WriteFrame(ssl, Binary("xyz", 3));
      uint8_t ack;
      ssl.Read(&ack, 1);  // wait for the client's close
    }));
    // Declared after the server and so destroyed before it, which lets the script's last read end.
    auto c = Connect(server.Port());
    c->Write(Binary());
    c->Write(Binary("abc", 3));
    EXPECT_EQ(c->Read().GetSize(), 0u);
    Binary b = c->Read();
    EXPECT_EQ(b, Binary("xyz", 3));
    BindingRecord info;
    c->GetInfo(info);
    EXPECT_STREQ(info.protocol.c_str(), "ssl");
    EXPECT_STREQ(info.host.c_str(), "127.0.0.1");
    BaseString id;
    // The port text of a live connection is an identifier, not a plain number. It starts with the
    // server's port and ends with the 0x1234 from the version message as eight hex digits.
    id.Format("%u_ov41_id_00001234", server.Port());
    EXPECT_STREQ(info.port.c_str(), id.c_str());
    EXPECT_TRUE(info.options.IsEmpty());
  }
  const std::vector<uint8_t> expected = {0, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'};
  EXPECT_EQ(seen, expected);
}

// DSA certificates do not exist in TLS 1.3, so this connection has to settle on an older version
// and a suite that signs its Diffie-Hellman exchange with the DSA key. The echoed message shows
// that the connection also carries data.
TEST(Wire, ADsaServerKeyServesOverDiffieHellman) {
  const std::string dsa = tlstest::MakeDsaCredentials("dsa");
  ASSERT_FALSE(dsa.empty());
  std::string cipher;
  {
    FakeServer server(Handshaking(0x401,
                                  [&](SslSocket& ssl) {
                                    cipher = SSL_get_cipher_name(ssl.Get());
                                    WriteFrame(ssl, ReadFrame(ssl));
                                  }),
                      dsa);
    try {
      auto c = Connect(server.Port());
      c->Write(Binary("dsa", 3));
      EXPECT_EQ(c->Read(), Binary("dsa", 3));
    } catch (const Error& e) {
      ADD_FAILURE() << e.Format().c_str() << " / server: " << server.mError.Format().c_str();
    }
  }
  // rfind with position 0 can match only at the start, so this tests the prefix of the suite's
  // name.
  EXPECT_EQ(cipher.rfind("DHE-DSS-", 0), 0u) << cipher;
}

// The TLS handshake succeeds and only the version answer differs from the 0x401 used elsewhere.
// The cause lies in layer 1 and the message of the failed operation in layer 0, an order the other
// tests rely on too.
TEST(Wire, WrongVersionRefused) {
  FakeServer server(Handshaking(0x402));
  try {
    Connect(server.Port());
    ADD_FAILURE();
  } catch (const Error& e) {
    ASSERT_EQ(e.GetLayerCount(), 2u) << e.Format().c_str();
    EXPECT_EQ(e.GetCode(1), ERROR_SSL_VERSION);
    EXPECT_STREQ(e.GetText(1).c_str(), "The version of the remote protocol is invalid.");
    EXPECT_EQ(e.GetCode(0), ERROR_SSL_CONNECTION);
    EXPECT_STREQ(e.GetText(0).c_str(), "Failed to create new remote connection.");
    EXPECT_EQ(e.GetMarkedIndex(), 0);
  }
}

TEST(Wire, NothingListeningFailsCreate) {
  try {
    Connect(tlstest::FreePort());
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.GetText(0).c_str(), "Failed to create new remote connection.");
    EXPECT_EQ(e.GetCode(1), 10061u);  // connection refused
  }
}

TEST(Wire, ServerSilentDuringTlsHandshakeTimesOut) {
  // Accepts TCP (the backlog does) but never speaks TLS.
  std::unique_ptr<ListenSocket> mute;
  // The socket listens but Accept is never called. The TCP connection still completes, so the
  // time-out has to strike inside the TLS handshake.
  const uint16_t port = tlstest::OnFreePort([&](uint16_t p) { mute = std::make_unique<ListenSocket>(p); });
  auto start = std::chrono::steady_clock::now();
  try {
    Connect(port, "timeout=1");
    ADD_FAILURE();
  } catch (const Error& e) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                  .count();
    // The lower bound leaves some slack for a timer that fires a little before 1000 ms, and the
    // upper one catches a wait that ignores the option.
    EXPECT_GE(ms, 850);
    EXPECT_LT(ms, 3000);
    EXPECT_TRUE(e.HasCode(WSAETIMEDOUT)) << e.Format().c_str();
    EXPECT_STREQ(e.GetText(0).c_str(), "Failed to create new remote connection.");
  }
}

TEST(Wire, SilentServerTimesOutThenConnectionStaysClosed) {
  // Declared before the server, because the script uses it by reference and must not outlive it.
  // Were the script to return early, the client would see a closed connection instead of a
  // time-out.
  plat::Event release(plat::EventReset::kManual);
  FakeServer server(Handshaking(0x401, [&](SslSocket&) {
    // Staying silent is the point; a time-out only ends the silence early.
    (void)plat::WaitForSingleObject(release, 10000);
  }));
  auto c = Connect(server.Port(), "timeout=1");
  auto start = std::chrono::steady_clock::now();
  try {
    c->Read();
    ADD_FAILURE();
  } catch (const Error& e) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                  .count();
    EXPECT_GE(ms, 850);
    EXPECT_LT(ms, 3000);
    // The time-out's code is found in both layers: the outer one has its own text but carries the
    // code of its cause.
    EXPECT_EQ(e.GetCode(1), WSAETIMEDOUT) << e.Format().c_str();
    EXPECT_STREQ(e.GetText(0).c_str(), "The read operation on the connection failed.");
    EXPECT_EQ(e.GetCode(0), WSAETIMEDOUT);
    EXPECT_EQ(e.GetMarkedIndex(), 0);
  }
  // The stream position is lost: later calls fail without touching it.
  for (int write = 0; write < 2; ++write) {
    try {
      if (write)
        c->Write(Binary("x", 1));
      else
        c->Read();
      ADD_FAILURE();
    } catch (const Error& e) {
      // A code other than the time-out's shows that the call was refused at once instead of
      // waiting another second for the server.
      EXPECT_EQ(e.GetCode(1), ERROR_SSL_CONNECTION);
      EXPECT_STREQ(e.GetText(1).c_str(), "The remote connection was closed.");
      EXPECT_STREQ(e.GetText(0).c_str(), write ? "The write operation on the connection failed."
                                               : "The read operation on the connection failed.");
    }
  }
  // Lets the script return now instead of sitting out the rest of its 10 seconds.
  release.Set();
}

// A peer may send the TLS close notification or simply end the TCP connection. The reader must get
// the same error in both cases.
TEST(Wire, PeerCloseIsGracefulClose) {
  for (bool notify : {true, false}) {
    FakeServer server(Handshaking(0x401, [&](SslSocket& ssl) {
      if (notify) ssl.Shutdown();  // else the TCP connection just ends
    }));
    auto c = Connect(server.Port());
    try {
      c->Read();
      ADD_FAILURE();
    } catch (const Error& e) {
      EXPECT_EQ(e.GetCode(1), plat::ERROR_CONNECTION_CLOSED_GRACEFULLY) << e.Format().c_str();
      EXPECT_STREQ(e.GetText(0).c_str(), "The read operation on the connection failed.");
    }
  }
}

TEST(Wire, OversizedCountRefusedBeforeAllocation) {
  FakeServer server(Handshaking(0x401, [&](SslSocket& ssl) {
    const uint8_t huge[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    // Only the count is sent, announcing 4294967295 bytes, and the read below then keeps the
    // connection open. The client's error can thus come only from the count itself; waiting for
    // the bytes would end in a time-out with another code.
    ssl.Write(huge, 4);
    uint8_t b;
    try {
      ssl.Read(&b, 1);
    } catch (const Error&) {
    }
  }));
  auto c = Connect(server.Port(), "timeout=5");
  try {
    c->Read();
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.GetCode(1), ERROR_SSL_CONNECTION) << e.Format().c_str();
    EXPECT_NE(std::string(e.GetText(1).c_str()).find("exceeds the limit"), std::string::npos);
    EXPECT_STREQ(e.GetText(0).c_str(), "The read operation on the connection failed.");
  }
}

// The message has 3145745 bytes, while a TLS record holds at most 16384, so both sides must put it
// together from many records. The odd 17 bytes keep the size from being a multiple of the record
// size.
TEST(Wire, LargeMessageCrossesInPieces) {
  Binary big;
  big.SetSize(3 * 1024 * 1024 + 17, false);
  // The pattern runs through all 256 byte values before it repeats, so bytes that are shifted or
  // swapped within a piece show up in the comparison.
  for (uint32_t i = 0; i < big.GetSize(); ++i) big.GetWritable()[i] = uint8_t(i * 7);
  FakeServer server(Handshaking(0x401, [&](SslSocket& ssl) { WriteFrame(ssl, ReadFrame(ssl)); }));
  auto c = Connect(server.Port(), "timeout=10");
  c->Write(big);
  EXPECT_EQ(c->Read(), big);
}

TEST(Wire, NegotiatedVersionFollowsTheKey) {
  const struct {
    int bits;
    int version;
  } cases[] = {{512, TLS1_2_VERSION}, {2048, TLS1_3_VERSION}};
  for (const auto& c : cases) {
    std::string dir = c.bits == 2048 ? tlstest::Credentials() : tlstest::MakeCredentials(c.bits, "k");
    // The directory is a setting shared by the whole process and must be in place before the
    // server context is made, which loads its files from there.
    SetCredentialDirectory(dir);
    SslContext server = CreateServerContext();
    std::unique_ptr<ListenSocket> listening;
    const uint16_t port =
        tlstest::OnFreePort([&](uint16_t p) { listening = std::make_unique<ListenSocket>(p); });
    ListenSocket& listen = *listening;
    auto stop = std::make_shared<plat::Event>(plat::EventReset::kManual);
    auto wake = std::make_shared<WakeupSocket>();
    std::thread t([&] {
      pollfd p{listen.Fd(), POLLIN, 0};
      // The wait is limited so that the thread ends, and can be joined, even if no client arrives.
      if (poll(&p, 1, 5000) != 1) return;
      BaseString peer;
      auto s = listen.Accept(stop, wake, peer);
      try {
        // The accepted connection is dropped as soon as the handshake is done. That does no harm,
        // because the client's own SSL object keeps the negotiated version that is checked below.
        if (s) SslAccept(server, s);
      } catch (const Error&) {
      }
    });
    BaseString own;
    auto socket = ConnectSocket(NetAddress::Ipv4(htonl(INADDR_LOOPBACK)), port, false, own);
    auto ssl = SslConnect(CreateClientContext(), socket);
    EXPECT_EQ(SSL_version(ssl->Get()), c.version) << c.bits;
    t.join();
  }
}

}  // namespace
