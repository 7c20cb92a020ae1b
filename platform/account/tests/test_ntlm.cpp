// NTLM exchanges through the GSSAPI mechanism against a test user file.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fmtest.h"
#include "known_leaks.h"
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
    EXPECT_FALSE(plat::NtlmClaimedAccount(negotiate, &user, &domain));
    EXPECT_TRUE(user.empty() && domain.empty());
    ASSERT_TRUE(server.Step(negotiate, &challenge).ok);
    EXPECT_FALSE(plat::NtlmClaimedAccount(challenge, &user, &domain));
    ASSERT_TRUE(client.Step(challenge, &authenticate).ok);
    ASSERT_TRUE(plat::NtlmClaimedAccount(authenticate, &user, &domain));
    EXPECT_EQ(c.user, user);
    EXPECT_EQ("TESTDOM", domain);

    // Every cut of the message, and the user's field pointed past its end.
    for (size_t n = 0; n < authenticate.size(); ++n) {
      const std::vector<uint8_t> cut(authenticate.begin(), authenticate.begin() + long(n));
      if (plat::NtlmClaimedAccount(cut, &user, &domain)) {
        EXPECT_EQ(c.user, user) << n;  // the names lay before the cut
      }
    }
    constexpr size_t kUserOffsetAt = 40;
    constexpr size_t kUserLengthAt = 36;
    for (const uint32_t offset : {uint32_t(authenticate.size()), 0xFFFFFFF0u, 0xFFFFFFFFu}) {
      std::vector<uint8_t> bent = authenticate;
      for (int i = 0; i < 4; ++i) bent[kUserOffsetAt + size_t(i)] = uint8_t(offset >> (8 * i));
      EXPECT_FALSE(plat::NtlmClaimedAccount(bent, &user, &domain)) << offset;
      EXPECT_TRUE(user.empty() && domain.empty());
    }
    std::vector<uint8_t> odd = authenticate;
    odd[kUserLengthAt] = uint8_t(odd[kUserLengthAt] | 1);  // half a UTF-16 unit
    EXPECT_FALSE(plat::NtlmClaimedAccount(odd, &user, &domain));
  }
  // Built by hand: OEM text is taken as Latin-1, a lone surrogate as U+FFFD.
  std::vector<uint8_t> made = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 3, 0, 0, 0};
  made.resize(64);
  const auto field = [&](size_t at, const std::vector<uint8_t>& bytes) {
    made[at] = uint8_t(bytes.size());
    made[at + 4] = uint8_t(made.size());
    made.insert(made.end(), bytes.begin(), bytes.end());
  };
  std::vector<uint8_t> surrogate = made;
  made[60] = 0;  // OEM
  field(36, {'b', 0xE9, 'a'});
  std::string user, domain;
  ASSERT_TRUE(plat::NtlmClaimedAccount(made, &user, &domain));
  EXPECT_EQ(
      "b\xC3\xA9"
      "a",
      user);
  EXPECT_TRUE(domain.empty());
  made = surrogate;
  made[60] = 1;  // UTF-16
  field(36, {'a', 0, 0x00, 0xDC});
  ASSERT_TRUE(plat::NtlmClaimedAccount(made, &user, &domain));
  EXPECT_EQ("a\xEF\xBF\xBD", user);
  made = surrogate;
  made[60] = 1;
  field(36, {0x3D, 0xD8, 0x00, 0xDE});  // U+1F600 as a surrogate pair
  ASSERT_TRUE(plat::NtlmClaimedAccount(made, &user, &domain));
  EXPECT_EQ("\xF0\x9F\x98\x80", user);
}

// The client in another process, the tokens over a socket.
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
