// NTLM exchanges through the GSSAPI mechanism against a test user file.
#include <malloc.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fmtest.h"
#include "known_leaks.h"
#include "ntlm_craft.h"
#include "ntlm_frames.h"
#include "plat/ntlm.h"

using plat::NtlmClient;
using plat::NtlmServer;
using plat::NtlmStatus;

namespace {

class NtlmTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string dir = fmtest::MakeTempDir("ntlm");
    gUserFile = dir + "/users";
    std::ofstream(gUserFile) << "TESTDOM:alice:Secret-1\nTESTDOM:bob:b0b\n";
    ::setenv("NTLM_USER_FILE", gUserFile.c_str(), 1);
  }

  struct Outcome {
    NtlmStatus last;  // the status of the first failing step, else the last
    std::string user;
    std::string domain;
    std::vector<size_t> sizes;
  };

  // Client and server in this process, tokens handed over in memory.
  static Outcome Exchange(NtlmClient& client) {
    NtlmServer server;
    Outcome o;
    std::vector<uint8_t> a;
    std::vector<uint8_t> b;
    o.last = client.Step({}, &a);
    if (!o.last.ok) return o;
    o.sizes.push_back(a.size());
    o.last = server.Step(a, &b);
    if (!o.last.ok) return o;
    o.sizes.push_back(b.size());
    o.last = client.Step(b, &a);
    if (!o.last.ok) return o;
    o.sizes.push_back(a.size());
    o.last = server.Step(a, &b);
    if (!o.last.ok) return o;
    o.last = server.Account(&o.user, &o.domain);
    return o;
  }

  static std::string gUserFile;
};

std::string NtlmTest::gUserFile;

TEST_F(NtlmTest, ExplicitIdentityNamesUserAndDomain) {
  struct Case {
    const char* user;
    const char* domain;
    const char* password;
    bool accepted;
    const char* namedUser;
  };
  // clang-format off
  const Case cases[] = {
      {"alice", "TESTDOM", "Secret-1", true,  "alice"},
      {"ALICE", "TESTDOM", "Secret-1", true,  "ALICE"},   // user names ignore case
      {"bob",   "TESTDOM", "b0b",      true,  "bob"},
      {"alice", "TESTDOM", "secret-1", false, ""},        // passwords do not
      {"alice", "TESTDOM", "",         false, ""},
      {"carol", "TESTDOM", "Secret-1", false, ""},        // unknown user
      {"alice", "OTHER",   "Secret-1", false, ""},        // wrong domain
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.domain) + "\\" + c.user + " / " + c.password);
    NtlmClient client(c.user, c.domain, c.password);
    const Outcome o = Exchange(client);
    if (c.accepted) {
      ASSERT_TRUE(o.last.ok) << o.last.text;
      EXPECT_EQ(o.user, c.namedUser);
      EXPECT_EQ(o.domain, "TESTDOM");
      ASSERT_EQ(o.sizes.size(), 3u);
      for (size_t n : o.sizes) EXPECT_TRUE(n > 0 && n <= plat::kNtlmMaxToken) << n;
    } else {
      // The client cannot tell a wrong password: the server's last step
      // refuses. An empty one makes no credentials at all.
      EXPECT_FALSE(o.last.ok);
      if (*c.password) {
        EXPECT_EQ(o.sizes.size(), 3u);
        EXPECT_EQ(o.last.status, plat::SEC_E_LOGON_DENIED) << o.last.text;
      } else {
        EXPECT_EQ(o.last.status, plat::SEC_E_NO_CREDENTIALS) << o.last.text;
      }
      EXPECT_TRUE(o.user.empty());
    }
  }
}

TEST_F(NtlmTest, SingleSignOnTakesTheCallersCredentials) {
  // bob is not the file's first account, which a nameless client would get.
  for (const char* name : {"bob", "TESTDOM\\bob"}) {
    ::setenv("NTLMUSER", name, 1);
    NtlmClient client;
    const Outcome o = Exchange(client);
    ::unsetenv("NTLMUSER");
    ASSERT_TRUE(o.last.ok) << name << ": " << o.last.text;
    EXPECT_EQ(o.user, "bob");
    EXPECT_EQ(o.domain, "TESTDOM");
  }
  // An account the file does not know has no credentials.
  ::setenv("NTLMUSER", "nobody-here", 1);
  NtlmClient stranger;
  const Outcome o = Exchange(stranger);
  ::unsetenv("NTLMUSER");
  EXPECT_FALSE(o.last.ok);
  EXPECT_TRUE(o.user.empty());
}

TEST_F(NtlmTest, OutOfOrderAndMalformedTokensAreRefused) {
  NtlmServer early;
  std::string user = "x";
  std::string domain = "y";
  EXPECT_EQ(early.Account(&user, &domain).status, plat::SEC_E_OUT_OF_SEQUENCE);
  EXPECT_TRUE(user.empty() && domain.empty());

  std::vector<uint8_t> out;
  const std::vector<std::vector<uint8_t>> bad = {
      {},                                                  // nothing
      std::vector<uint8_t>(plat::kNtlmMaxToken + 1, 'N'),  // longer than NTLM allows
      {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 9, 0, 0, 0},  // unknown message type
      std::vector<uint8_t>(40, 0xFF),
  };
  for (const auto& token : bad) {
    NtlmServer server;
    const NtlmStatus s = server.Step(token, &out);
    EXPECT_FALSE(s.ok) << token.size();
    EXPECT_NE(s.status, 0u);
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(server.Account(&user, &domain).ok);
  }

  // A finished conversation takes no more tokens.
  NtlmClient client("alice", "TESTDOM", "Secret-1");
  ASSERT_TRUE(Exchange(client).last.ok);
  EXPECT_EQ(client.Step({1, 2, 3}, &out).status, plat::SEC_E_OUT_OF_SEQUENCE);

  // A challenge that is no challenge fails the client's second round.
  NtlmClient second("alice", "TESTDOM", "Secret-1");
  ASSERT_TRUE(second.Step({}, &out).ok);
  EXPECT_FALSE(second.Step(std::vector<uint8_t>(64, 0xAB), &out).ok);
}

// The account an AUTHENTICATE message claims is read from its bytes, right
// or wrong password alike; anything else, or fields outside the token, name
// nobody, and no cut or bent copy of a real message reads outside it.
TEST_F(NtlmTest, TheClaimedAccountIsReadFromTheLastTokenWithinItsBytes) {
  struct Claim {
    const char* user;
    const char* password;
  };
  for (const Claim& c : {Claim{"alice", "wrong"}, Claim{"ADMIN", "x"}, Claim{"bob", "b0b"}}) {
    NtlmClient client(c.user, "TESTDOM", c.password);
    NtlmServer server;
    std::vector<uint8_t> negotiate, challenge, authenticate;
    ASSERT_TRUE(client.Step({}, &negotiate).ok);
    std::string user = "x", domain = "y";
    EXPECT_FALSE(server.ClaimedAccount(negotiate, &user, &domain));  // no challenge given yet
    EXPECT_TRUE(user.empty() && domain.empty());
    ASSERT_TRUE(server.Step(negotiate, &challenge).ok);
    EXPECT_FALSE(server.ClaimedAccount(negotiate, &user, &domain));
    EXPECT_FALSE(server.ClaimedAccount(challenge, &user, &domain));
    ASSERT_TRUE(client.Step(challenge, &authenticate).ok);
    ASSERT_TRUE(server.ClaimedAccount(authenticate, &user, &domain));
    EXPECT_EQ(c.user, user);
    EXPECT_EQ("TESTDOM", domain);

    // Every cut of the message, and the user's field pointed past its end.
    for (size_t n = 0; n < authenticate.size(); ++n) {
      const std::vector<uint8_t> cut(authenticate.begin(), authenticate.begin() + long(n));
      if (server.ClaimedAccount(cut, &user, &domain)) {
        EXPECT_EQ(c.user, user) << n;  // the names lay before the cut
      }
    }
    constexpr size_t kUserOffsetAt = 40;
    constexpr size_t kUserLengthAt = 36;
    for (const uint32_t offset : {uint32_t(authenticate.size()), 0xFFFFFFF0u, 0xFFFFFFFFu}) {
      std::vector<uint8_t> bent = authenticate;
      for (int i = 0; i < 4; ++i) bent[kUserOffsetAt + size_t(i)] = uint8_t(offset >> (8 * i));
      EXPECT_FALSE(server.ClaimedAccount(bent, &user, &domain)) << offset;
      EXPECT_TRUE(user.empty() && domain.empty());
    }
    std::vector<uint8_t> odd = authenticate;
    odd[kUserLengthAt] = uint8_t(odd[kUserLengthAt] | 1);  // half a UTF-16 unit
    EXPECT_FALSE(server.ClaimedAccount(odd, &user, &domain));
    std::vector<uint8_t> none = authenticate;
    none[kUserLengthAt] = none[kUserLengthAt + 1] = 0;  // no user
    EXPECT_FALSE(server.ClaimedAccount(none, &user, &domain));
  }
  // Built by hand: names read by the negotiated flags, whatever the
  // message's own say; UTF-16 surrogates only in pairs; OEM text only ASCII.
  constexpr uint32_t kUnicode = 1;
  std::vector<uint8_t> header = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 3, 0, 0, 0};
  header.resize(64);
  const auto made = [&](uint32_t flags, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> m = header;
    m[60] = uint8_t(flags);
    m[36] = uint8_t(bytes.size());
    m[37] = uint8_t(bytes.size() >> 8);
    m[40] = uint8_t(m.size());
    m.insert(m.end(), bytes.begin(), bytes.end());
    return m;
  };
  struct Made {
    uint32_t own;
    uint32_t negotiated;
    std::vector<uint8_t> name;
    const char* read;  // nullptr: refused
  };
  const Made cases[] = {
      {0, 0, {'b', 'o', 'b'}, "bob"},
      {0, 0, {'b', 0xE9, 'a'}, nullptr},
      {0, 0, {'b', 0, 'a'}, nullptr},
      {kUnicode, kUnicode, {0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80"},  // U+1F600
      {kUnicode, kUnicode, {'a', 0, 0x00, 0xDC}, nullptr},
      {kUnicode, kUnicode, {0x3D, 0xD8, 'a', 0}, nullptr},
      {kUnicode, kUnicode, {'a', 0, 0, 0, 'b', 0}, nullptr},
      {0, kUnicode, {'b', 0, 'o', 0, 'b', 0}, nullptr},
      {kUnicode, 0, {'b', 'o', 'b', 'x'}, nullptr},
  };
  for (const Made& c : cases) {
    std::string user = "x", domain = "y";
    const bool read = plat::NtlmClaimedAccount(made(c.own, c.name), c.negotiated, &user, &domain);
    EXPECT_EQ(c.read != nullptr, read) << c.own << " " << c.negotiated << " " << c.name.size();
    EXPECT_EQ(c.read ? c.read : "", user);
    EXPECT_TRUE(domain.empty());
  }
  // A name of the longest length, and one character more.
  for (const size_t length : {plat::kNtlmMaxName, plat::kNtlmMaxName + 1}) {
    std::string user, domain;
    EXPECT_EQ(length == plat::kNtlmMaxName,
              plat::NtlmClaimedAccount(made(0, std::vector<uint8_t>(length, 'a')), 0, &user, &domain));
  }
}

// Messages the test makes itself, each proving alice's password to the
// mechanism, with her name laid out as the mechanism reads it but no real
// client writes it: refused before the mechanism sees them, where the plain
// form passes. The server then claims what it proves.
TEST_F(NtlmTest, AMessageThatNamesItsAccountOtherwiseThanTheExchangeNegotiatedIsRefusedUnchecked) {
  // The test's own hashes against known answers (the NT hash of
  // "password", HMAC-MD5 of RFC 2104).
  const auto hex = [](const ntlmtest::Bytes& b) {
    std::string s;
    for (uint8_t v : b) s += "0123456789abcdef"[v >> 4], s += "0123456789abcdef"[v & 15];
    return s;
  };
  ASSERT_EQ("8846f7eaee8fb117ad06bdd830b7586c", hex(ntlmtest::Md4(ntlmtest::Utf16("password"))));
  const std::string what = "what do ya want for nothing?";
  ASSERT_EQ("750c783e6ab0b503eaa86e310a5db738",
            hex(ntlmtest::HmacMd5({'J', 'e', 'f', 'e'}, ntlmtest::Bytes(what.begin(), what.end()))));
  for (const ntlmtest::Form& form : ntlmtest::Forms()) {
    SCOPED_TRACE(form.what);
    NtlmClient client("alice", "TESTDOM", "unused");
    NtlmServer server;
    std::vector<uint8_t> negotiate, challenge, out;
    ASSERT_TRUE(client.Step({}, &negotiate).ok);
    ASSERT_TRUE(server.Step(negotiate, &challenge).ok);
    ntlmtest::Challenge c;
    ASSERT_TRUE(ntlmtest::ReadChallenge(challenge, &c));
    ntlmtest::Crafted crafted{"alice",      "TESTDOM", "Secret-1", form.user("alice"), form.domain("TESTDOM"),
                              form.flagsOff};
    const std::vector<uint8_t> authenticate = ntlmtest::Authenticate(c, crafted);
    std::string user, domain;
    EXPECT_EQ(form.plain, server.ClaimedAccount(authenticate, &user, &domain));
    const NtlmStatus s = server.Step(authenticate, &out);
    if (form.plain) {
      ASSERT_TRUE(s.ok) << s.text;
      ASSERT_TRUE(server.Account(&user, &domain).ok);
      EXPECT_EQ("alice", user);
      EXPECT_EQ("TESTDOM", domain);
    } else {
      EXPECT_FALSE(s.ok);
      EXPECT_EQ(plat::SEC_E_INVALID_TOKEN, s.status) << s.text;
      EXPECT_FALSE(server.Account(&user, &domain).ok);
    }
  }
  // A first token that is no NEGOTIATE message never reaches the mechanism.
  NtlmServer first;
  std::vector<uint8_t> out;
  const std::vector<uint8_t> authenticateFirst =
      ntlmtest::Authenticate(ntlmtest::Challenge{1, ntlmtest::Bytes(8, 1), {}},
                             ntlmtest::Crafted{"alice", "TESTDOM", "Secret-1", ntlmtest::Utf16("alice"),
                                               ntlmtest::Utf16("TESTDOM"), 0});
  EXPECT_EQ(plat::SEC_E_INVALID_TOKEN, first.Step(authenticateFirst, &out).status);
}

// The client in another process, the tokens over a socket.
// Exchanges in several threads at once share the process's acceptor
// credential and the mechanism's freed digests; each gets its own verdict.
TEST_F(NtlmTest, ExchangesInManyThreadsAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kEach = 20;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&wrong, t] {
      for (int i = 0; i < kEach; ++i) {
        // Every other exchange of a thread is refused, bob's and alice's mixed.
        const bool right = (i + t) % 2 == 0;
        const char* user = t % 2 == 0 ? "alice" : "bob";
        const char* password = t % 2 == 0 ? "Secret-1" : "b0b";
        NtlmClient client(user, "TESTDOM", right ? password : "nope");
        const Outcome o = Exchange(client);
        if (o.last.ok != right || (right && o.user != user)) ++wrong[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(0, wrong[t]) << "thread " << t;
}

// Every round frees what it took, in the mechanism too: the heap in use
// after many rounds is what it was after the first few. Each of these once
// kept 7.6 KB (a client's first step) to 15.3 KB (a whole exchange).
TEST_F(NtlmTest, RoundsKeepNoMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps no heap statistics of its own";
#endif
  struct Case {
    const char* name;
    std::function<bool()> round;  // false when it did not go as it should
  };
  auto whole = [](const char* password, bool accepted) {
    return [=] {
      NtlmClient client("alice", "TESTDOM", password);
      const Outcome o = Exchange(client);
      return o.last.ok == accepted && o.sizes.size() == 3;
    };
  };
  auto firstStep = [](bool named) {
    return [=] {
      std::unique_ptr<NtlmClient> client = named
                                               ? std::make_unique<NtlmClient>("alice", "TESTDOM", "Secret-1")
                                               : std::make_unique<NtlmClient>();
      std::vector<uint8_t> token;
      return client->Step({}, &token).ok && !token.empty();
    };
  };
  const Case cases[] = {
      {"a passing exchange", whole("Secret-1", true)},
      {"a refused exchange", whole("wrong", false)},
      {"a named client's first step", firstStep(true)},
      {"a single sign-on client's first step", firstStep(false)},
  };
  constexpr int kWarm = 50;
  constexpr int kRounds = 1000;
  // Caches that fill once and pools that grow in steps stay well below this.
  constexpr double kMostBytesARound = 512;
  ::setenv("NTLMUSER", "TESTDOM\\bob", 1);
  // The mechanism's first rounds fill caches of the process.
  for (const Case& c : cases) {
    for (int i = 0; i < kWarm; ++i) ASSERT_TRUE(c.round()) << c.name;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = ::mallinfo2().uordblks;
    for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(c.round());
    const size_t after = ::mallinfo2().uordblks;
    const double perRound = (double(after) - double(before)) / kRounds;
    std::printf("%s: %.1f bytes kept a round\n", c.name, perRound);
    EXPECT_LT(perRound, kMostBytesARound);
  }
  ::unsetenv("NTLMUSER");
}

TEST_F(NtlmTest, ExchangeAcrossProcesses) {
  struct Case {
    std::vector<std::string> identity;
    bool accepted;
  };
  const Case cases[] = {
      {{"alice", "TESTDOM", "Secret-1"}, true},
      {{"alice", "TESTDOM", "wrong"}, false},
      {{}, true},  // single sign-on as NTLMUSER
  };
  for (const Case& c : cases) {
    const std::string path = fmtest::MakeTempDir("sock") + "/ntlm";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::copy(path.begin(), path.end(), addr.sun_path);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);

    std::vector<std::string> argv = {fmtest::BinPath("ntlm_peer"), path};
    argv.insert(argv.end(), c.identity.begin(), c.identity.end());
    ::setenv("NTLMUSER", "TESTDOM\\alice", 1);
    const int pid = fmtest::Spawn(argv);
    ::unsetenv("NTLMUSER");
    ASSERT_GT(pid, 0);
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    ASSERT_GE(fd, 0);

    NtlmServer server;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    ASSERT_TRUE(ntlmtest::ReceiveToken(fd, &in));
    ASSERT_TRUE(server.Step(in, &out).ok);
    ASSERT_TRUE(ntlmtest::SendToken(fd, out));
    ASSERT_TRUE(ntlmtest::ReceiveToken(fd, &in));
    const NtlmStatus last = server.Step(in, &out);
    ::close(fd);
    EXPECT_EQ(fmtest::Wait(pid), 0);
    std::string user;
    std::string domain;
    if (c.accepted) {
      ASSERT_TRUE(last.ok) << last.text;
      ASSERT_TRUE(server.Account(&user, &domain).ok);
      EXPECT_EQ(user, "alice");
      EXPECT_EQ(domain, "TESTDOM");
    } else {
      EXPECT_EQ(last.status, plat::SEC_E_LOGON_DENIED);
      EXPECT_FALSE(server.Account(&user, &domain).ok);
    }
  }
}

}  // namespace
