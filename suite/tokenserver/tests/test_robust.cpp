// The token server against callers that break the protocol, stay silent or
// come in numbers, and against a kill -9 in the middle of stores.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ErrorCodes.h"
#include "Service.h"
#include "TsNtlm.h"
#include "TsServer.h"
#include "TsTls.h"
#include "ntlm_leaks.h"
#include "plat/process.h"

// The password check of the legitimate caller runs an NTLM exchange in
// this process.
extern "C" const char* __lsan_default_suppressions() { return FM_NTLM_LEAK_SUPPRESSIONS; }

namespace {

using namespace std::chrono_literals;

// The connections the server accepts at once (tlsproto's cap).
constexpr uint32_t kServerConnections = 1024;

class Robust : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mServer.HasCredentials()) << "no credentials: is the openssl tool there?";
    ASSERT_TRUE(mServer.Start()) << "the token server did not start";
  }
  // The server still answers a whole call.
  void ExpectAnswers() {
    EXPECT_TRUE(mServer.Alive());
    EXPECT_EQ(2u, mServer.Administration()->GetModulesStatus().size());
  }
  tstest::Server mServer;
};

std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (uint8_t& b : out) b = uint8_t(rng());
  return out;
}

TEST_F(Robust, GarbageFramesAndSilentClientsLeaveTheServerServing) {
  // A caller that connects and says nothing, held through the whole test.
  const int silent = fmtest::ConnectFromLoopback(0x7F000002u, mServer.Port());
  ASSERT_GE(silent, 0);
  ExpectAnswers();

  // Bytes that are no TLS at all.
  {
    const int fd = fmtest::ConnectFromLoopback(0x7F000003u, mServer.Port());
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t> noise = Noise(4096, 1);
    EXPECT_GT(::send(fd, noise.data(), noise.size(), MSG_NOSIGNAL), 0);
    pollfd p{fd, POLLIN, 0};
    bool closed = false;
    fmtest::WaitUntil(
        [&] {
          char c;
          closed = ::poll(&p, 1, 0) > 0 && ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
          return closed;
        },
        20s);
    EXPECT_TRUE(closed);
    ::close(fd);
  }

  // Frames inside TLS that are no messages of the protocol.
  struct Case {
    std::vector<uint8_t> bytes;
    const char* what;
  };
  const std::vector<Case> cases = {
      {tstest::Frame(0xFFFFFFF0u, Noise(64, 2)), "a length beyond every limit"},
      {tstest::Frame(64, Noise(64, 3)), "an opening message of noise"},
      {tstest::Frame(8, {0, 0, 0, 0, 0, 0, 0, 0}), "an opening message of zeros"},
  };
  uint32_t from = 10;
  for (const Case& c : cases) {
    tstest::RawTls tls(mServer.Port(), from++);
    ASSERT_TRUE(tls.Up()) << c.what;
    EXPECT_TRUE(tls.Write(c.bytes)) << c.what;
    EXPECT_TRUE(tls.ClosedByServer(20s)) << c.what;
  }
  ExpectAnswers();
  ::close(silent);
}

TEST_F(Robust, ManyHeldConnectionsDoNotStopTheAnswers) {
  // Callers from many addresses complete the handshake and then idle.
  std::vector<std::unique_ptr<tstest::RawTls>> held;
  for (uint32_t i = 0; i < 40; ++i) {
    held.push_back(std::make_unique<tstest::RawTls>(mServer.Port(), 100 + i));
    ASSERT_TRUE(held.back()->Up()) << i;
  }
  ExpectAnswers();
  FacePtr<ServerBioPassport::Data> data = mServer.Open("alice");
  EXPECT_NO_THROW(data->Load(0));
}

TEST_F(Robust, OneCallerCannotHoldEveryPassportOpen) {
  FacePtr<ServerBioPassport::Factory> factory = mServer.Passports();
  MemoryProperties id;
  id.SetString(BaseString("ID"), BaseString("alice"));
  std::vector<FacePtr<ServerBioPassport::Data>> open;
  Error refused;
  // Unproved, a caller has a few open; proved, many more.
  for (const bool prove : {false, true}) {
    const uint32_t cap = prove ? tokensrv::kMaxSessionsPerCaller : tokensrv::kMaxUnprovedPerCaller;
    refused = Error();
    for (auto& data : open) {
      MemoryProperties reply;
      if (prove) {
        ASSERT_TRUE(data->Verify(tstest::PasswordRequest("alice", "Secret-1"), reply));
      }
    }
    for (uint32_t i = uint32_t(open.size()); i <= cap && open.size() == i; ++i) {
      try {
        open.push_back(factory->Open(id));
        MemoryProperties reply;
        if (prove) {
          ASSERT_TRUE(open.back()->Verify(tstest::PasswordRequest("alice", "Secret-1"), reply));
        }
      } catch (const Error& e) {
        refused = e;
      }
    }
    EXPECT_EQ(cap, open.size()) << prove;
    EXPECT_TRUE(refused.HasCode(ERROR_TOKENSRV_REQUEST)) << prove;
  }
  // A passport closed gives its place to the next.
  open.pop_back();
  EXPECT_TRUE(fmtest::WaitUntil(
      [&] {
        try {
          open.push_back(factory->Open(id));
          return true;
        } catch (const Error&) {
          return false;
        }
      },
      20s));
  ExpectAnswers();
}

// The server's threads, from /proc.
long Threads(int pid) { return fmtest::ProcStatus(pid, "Threads"); }

// Sessions opened at the server's rules, without the wire: callers by the
// address the remote manager names.
class Sessions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { GetClassMgr()->Register(BaseString(fmtest::BinPath("filebag.so").c_str())); }
  Sessions() {
    const std::string dir = fmtest::MakeTempDir("sessions");
    std::ofstream(dir + "/tokensrv.cfg", std::ios::binary) << tstest::Config();
    std::filesystem::permissions(dir + "/tokensrv.cfg",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    try {
      mService = std::make_unique<tokensrv::Service>(dir + "/tokensrv.cfg", dir + "/db");
    } catch (const Error& e) {
      ADD_FAILURE() << e.Format().c_str();
      throw;
    }
  }
  // 127.1.x.y: one attacking address of many.
  static std::string Address(uint32_t n) {
    return "127.1." + std::to_string(n >> 8 & 0xFF) + "." + std::to_string(n & 0xFF);
  }
  // Opens from each of count new addresses as many as it is given; answers
  // how many were opened.
  uint32_t Flood(uint32_t& next, uint32_t count, uint32_t each) {
    uint32_t opened = 0;
    for (uint32_t a = 0; a < count; ++a, ++next) {
      for (uint32_t i = 0; i < each; ++i) {
        try {
          mHeld.push_back(mService->TakeSessionSlot(Address(next)));
          ++opened;
        } catch (const Error&) {
        }
      }
    }
    return opened;
  }
  std::unique_ptr<tokensrv::Service> mService;
  std::vector<std::shared_ptr<tokensrv::SessionSlot>> mHeld;
};

TEST_F(Sessions, UnprovedOpensFromManyAddressesLeaveRoomForANewCaller) {
  // One address has a few unproved passports open; those it proved do not
  // count among them.
  for (uint32_t i = 0; i < tokensrv::kMaxUnprovedPerCaller; ++i)
    mHeld.push_back(mService->TakeSessionSlot("127.0.0.1"));
  EXPECT_THROW(mService->TakeSessionSlot("127.0.0.1"), Error);
  EXPECT_TRUE(tokensrv::Service::Proved(*mHeld.front()));
  EXPECT_NO_THROW(mHeld.push_back(mService->TakeSessionSlot("127.0.0.1")));
  EXPECT_NO_THROW(tokensrv::Service::CheckSlot(*mHeld.front()));
  // 4,096 opens without a proof, sixteen from each address: a new caller is
  // served.
  uint32_t next = 0;
  Flood(next, tokensrv::kMaxSessions / tokensrv::kMaxUnprovedPerCaller, tokensrv::kMaxUnprovedPerCaller);
  EXPECT_NO_THROW(mHeld.push_back(mService->TakeSessionSlot("127.0.0.2")));
}

// Whether the slot's place went to another open: its calls then fail,
// saying why.
bool TakenBack(tokensrv::SessionSlot& slot) {
  try {
    tokensrv::Service::CheckSlot(slot);
    return false;
  } catch (const Error& e) {
    EXPECT_TRUE(e.HasCode(ERROR_TOKENSRV_ACCESS));
    EXPECT_NE(std::string::npos, std::string(e.Format().c_str()).find("open it again")) << e.Format().c_str();
    return true;
  }
}

TEST_F(Sessions, AFullServerGivesTheOldestUnprovedPlaceOfTheBusiestCallerToANewOpenAtOnce) {
  tstest::UseUserFile();
  // 4,096 unproved sessions from 1,096 addresses: sixteen from each of the
  // first 200, one from each of the others.
  uint32_t next = 0;
  constexpr uint32_t kBusy = 200;
  EXPECT_EQ(kBusy * tokensrv::kMaxUnprovedPerCaller, Flood(next, kBusy, tokensrv::kMaxUnprovedPerCaller));
  const uint32_t single = tokensrv::kMaxSessions - kBusy * tokensrv::kMaxUnprovedPerCaller;
  EXPECT_EQ(single, Flood(next, single, 1));
  ASSERT_EQ(tokensrv::kMaxSessions, mHeld.size());

  // A legitimate caller opens, proves and loads, with no wait: the first
  // session of the first busy address gave its place up, and says so.
  std::shared_ptr<tokensrv::SessionSlot> mine;
  ASSERT_NO_THROW(mine = mService->TakeSessionSlot("127.0.0.1"));
  tokensrv::Session session;
  session.user = "alice";
  MemoryProperties reply;
  EXPECT_TRUE(mService->Verify(session, tstest::PasswordRequest("alice", "Secret-1"), reply));
  EXPECT_TRUE(tokensrv::Service::Proved(*mine));
  EXPECT_NO_THROW(mService->Load(session, 1));
  EXPECT_TRUE(TakenBack(*mHeld[0]));
  EXPECT_FALSE(tokensrv::Service::Proved(*mHeld[0]));
  EXPECT_FALSE(TakenBack(*mHeld[1]));

  // More new opens, each from an address of its own: the first session of
  // every other busy address goes, in the order they opened; then all busy
  // addresses hold fifteen, and the oldest of them goes, the second of the
  // first address. Single sessions and the proved one keep their places.
  EXPECT_EQ(kBusy, Flood(next, kBusy, 1));
  for (uint32_t a = 1; a < kBusy; ++a)
    EXPECT_TRUE(TakenBack(*mHeld[a * tokensrv::kMaxUnprovedPerCaller])) << a;
  EXPECT_TRUE(TakenBack(*mHeld[1]));
  EXPECT_FALSE(TakenBack(*mHeld[2]));
  uint32_t kept = 0;
  for (uint32_t i = 0; i < single; ++i)
    kept += !TakenBack(*mHeld[kBusy * tokensrv::kMaxUnprovedPerCaller + i]);
  EXPECT_EQ(single, kept);
  EXPECT_FALSE(TakenBack(*mine));
  EXPECT_NO_THROW(mService->Load(session, 1));
}

TEST_F(Sessions, ProvedSessionsNeverGiveTheirPlacesUp) {
  // Proved sessions from address after address, until one with none open
  // is refused too.
  for (uint32_t a = 0, opened = 1; opened > 0; ++a) {
    for (opened = 0;; ++opened) {
      std::shared_ptr<tokensrv::SessionSlot> slot;
      try {
        slot = mService->TakeSessionSlot(Address(a));
      } catch (const Error&) {
        break;
      }
      ASSERT_TRUE(tokensrv::Service::Proved(*slot));
      mHeld.push_back(slot);
    }
  }
  ASSERT_EQ(tokensrv::kMaxSessions, mHeld.size());
  try {
    mService->TakeSessionSlot("127.0.0.1");
    ADD_FAILURE() << "a full server of proved sessions opened another";
  } catch (const Error& e) {
    EXPECT_TRUE(e.HasCode(ERROR_TOKENSRV_REQUEST));
    EXPECT_NE(std::string::npos, std::string(e.Format().c_str()).find("on the token server"));
  }
  for (const auto& slot : mHeld) ASSERT_FALSE(TakenBack(*slot));
}

// An account's proved sessions, from whatever addresses, count against its
// bound: at the bound its idlest session is closed for the new one, saying
// so, and when each is in a call the new proof is refused, naming the
// bound; another account is served all along.
TEST_F(Sessions, AnAccountAtItsBoundClosesItsIdlestSessionOrIsRefused) {
  std::vector<std::shared_ptr<tokensrv::SessionSlot>> bobs;
  for (uint32_t i = 0; i < tokensrv::kMaxSessionsPerAccount; ++i) {
    bobs.push_back(mService->TakeSessionSlot(Address(i % 64)));
    ASSERT_TRUE(mService->ProvedAs(bobs.back(), "bob"));
  }
  // The first was used since: the second is the idlest.
  bobs[0]->BeginCall();
  bobs[0]->EndCall();
  bobs.push_back(mService->TakeSessionSlot(Address(64)));
  ASSERT_TRUE(mService->ProvedAs(bobs.back(), "Bob"));
  EXPECT_FALSE(TakenBack(*bobs[0]));
  try {
    tokensrv::Service::CheckSlot(*bobs[1]);
    ADD_FAILURE() << "the idlest session was kept";
  } catch (const Error& e) {
    EXPECT_NE(std::string::npos, std::string(e.Format().c_str()).find("256")) << e.Format().c_str();
  }
  bobs.erase(bobs.begin() + 1);
  for (const auto& slot : bobs) slot->BeginCall();
  const auto another = mService->TakeSessionSlot(Address(65));
  try {
    mService->ProvedAs(another, "bob");
    ADD_FAILURE() << "a proof beyond the bound with every session busy was admitted";
  } catch (const Error& e) {
    EXPECT_TRUE(e.HasCode(ERROR_TOKENSRV_REQUEST));
    EXPECT_NE(std::string::npos, std::string(e.Format().c_str()).find("256")) << e.Format().c_str();
  }
  for (const auto& slot : bobs) EXPECT_NO_THROW(tokensrv::Service::CheckSlot(*slot));
  EXPECT_TRUE(mService->ProvedAs(mService->TakeSessionSlot(Address(65)), "alice"));
  for (const auto& slot : bobs) slot->EndCall();
}

// A caller counts by his address: an IPv6 caller by his /64, whichever
// address of it he takes, an IPv4-mapped one as the IPv4 address.
TEST_F(Sessions, CallersCountByAddressAnIpv6OneByItsNetwork) {
  struct Case {
    const char* first;
    const char* second;
    bool same;
  };
  const Case cases[] = {
      {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:fffe", true},
      {"2001:db8:1:2::1", "2001:DB8:1:2::1", true},
      {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
      {"::ffff:192.0.2.7", "192.0.2.7", true},
      {"192.0.2.7", "192.0.2.8", false},
      {"192.0.2.9", "::ffff:192.0.2.10", false},
  };
  for (const Case& c : cases) {
    mHeld.clear();
    for (uint32_t i = 0; i < tokensrv::kMaxUnprovedPerCaller; ++i)
      ASSERT_NO_THROW(mHeld.push_back(mService->TakeSessionSlot(c.first))) << c.first;
    bool refused = false;
    try {
      mHeld.push_back(mService->TakeSessionSlot(c.second));
    } catch (const Error& e) {
      refused = true;
      EXPECT_NE(std::string::npos, std::string(e.Format().c_str()).find("from this computer"));
    }
    EXPECT_EQ(c.same, refused) << c.first << " then " << c.second;
  }
}

TEST_F(Robust, IdleConnectionsFromManyAddressesLeaveAClientServed) {
  // 1,024 callers that complete the handshake and the version message and
  // then make no call, each from an address of its own: more new addresses
  // than the places kept for them.
  // A write to a connection the server already dropped must fail, not end
  // this process.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::unique_ptr<tstest::RawTls>> held;
  uint32_t up = 0;
  for (uint32_t i = 0; i < kServerConnections; ++i) {
    auto tls = std::make_unique<tstest::RawTls>(mServer.Port(), 0x020000u + i);
    if (tls->Up() && tls->Write(tstest::Frame(12, tstest::kVersion))) ++up;
    held.push_back(std::move(tls));
  }
  EXPECT_GT(up, 0u);
  // A client is served meanwhile, and the server holds a thread for no more
  // connections than it accepts.
  FacePtr<ServerBioPassport::Data> data = mServer.Open("alice");
  EXPECT_NO_THROW(data->Load(0));
  EXPECT_LT(Threads(mServer.Pid()), long(kServerConnections + 64));
  ExpectAnswers();
}

TEST_F(Robust, AConnectionThatMakesNoCallIsDroppedLongBeforeTheIdleBound) {
  ::signal(SIGPIPE, SIG_IGN);
  tstest::RawTls tls(mServer.Port(), 50);
  ASSERT_TRUE(tls.Up());
  ASSERT_TRUE(tls.Write(tstest::Frame(12, tstest::kVersion)));
  const auto start = std::chrono::steady_clock::now();
  // 10 s for the first call; the idle bound of a connection that made one
  // is 120 s.
  EXPECT_TRUE(tls.ClosedByServer(60s));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 5s);
  EXPECT_LT(waited, 60s);
  ExpectAnswers();
}

// The stamp a bag carries twice: in "TR" and in every byte of "PB", so a bag
// mixed from two stores shows.
MemoryProperties Stamped(uint32_t stamp) {
  MemoryProperties bag;
  bag.SetNumber(BaseString("ST"), 2);
  bag.SetString(BaseString("TR"), BaseString(std::to_string(stamp).c_str()));
  std::vector<uint8_t> bytes(size_t{256} * 1024, uint8_t(stamp));
  bag.SetBinary(BaseString("PB"), Binary(bytes.data(), uint32_t(bytes.size())));
  return bag;
}

// Proofs by password and by NTLM, passing and refused, leave the server's
// memory where the first ones took it; each once kept 8 to 15 KB there.
TEST_F(Robust, ProofsKeepNoMemoryInTheServer) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator holds freed memory back";
#endif
  FacePtr<ServerBioPassport::Data> data = mServer.Open("alice");
  // Each passing proof clears the failure before it: no lock-out comes.
  auto round = [&] {
    MemoryProperties reply;
    return !data->Verify(tstest::PasswordRequest("alice", "wrong"), reply) &&
           data->Verify(tstest::PasswordRequest("alice", "Secret-1"), reply) &&
           !tstest::NtlmVerify(data, "alice", "wrong") && tstest::NtlmVerify(data, "alice", "Secret-1");
  };
  // The first rounds fill the server's caches, pools and threads' arenas.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(round()) << i;
  const long before = fmtest::ProcStatus(mServer.Pid(), "VmRSS");
  constexpr int kRounds = 300;
  for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(round()) << i;
  const long after = fmtest::ProcStatus(mServer.Pid(), "VmRSS");
  ASSERT_GT(before, 0);
  std::printf("VmRSS %ld kB, %ld kB after %d proofs more\n", before, after, 4 * kRounds);
  // A round kept 46 KB (four proofs); a sixth of that is the most allowed.
  EXPECT_LT(after - before, kRounds * 8L);
  ExpectAnswers();
}

TEST_F(Robust, KillDuringStoresLeavesTheOldOrTheNewPassport) {
  std::atomic<uint32_t> acknowledged{0};
  std::atomic<bool> failed{false};
  std::thread writer([&] {
    try {
      FacePtr<ServerBioPassport::Data> data = mServer.Open("alice");
      MemoryProperties reply;
      if (!data->Verify(tstest::PasswordRequest("alice", "Secret-1"), reply)) return;
      for (uint32_t stamp = 1; stamp < 100000; ++stamp) {
        data->Store(Stamped(stamp), 3);
        acknowledged = stamp;
      }
    } catch (const Error&) {
      failed = true;  // the server went away under the call
    }
  });
  ASSERT_TRUE(fmtest::WaitUntil([&] { return acknowledged.load() >= 5; }, 60s));
  mServer.Kill();
  writer.join();
  EXPECT_TRUE(failed.load());
  const uint32_t last = acknowledged.load();

  // The database is whole, and the passport is one of the stores: the last
  // acknowledged or the one under way.
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open_v2((plat::DataRoot() + "/tokenserver/passports.db").c_str(), &db,
                                       SQLITE_OPEN_READWRITE, nullptr));
  sqlite3_stmt* check = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr));
  ASSERT_EQ(SQLITE_ROW, sqlite3_step(check));
  EXPECT_STREQ("ok", reinterpret_cast<const char*>(sqlite3_column_text(check, 0)));
  sqlite3_finalize(check);
  sqlite3_close(db);

  ASSERT_TRUE(mServer.Start());
  FacePtr<ServerBioPassport::Data> data = mServer.Open("alice");
  MemoryProperties reply;
  ASSERT_TRUE(data->Verify(tstest::PasswordRequest("alice", "Secret-1"), reply));
  const MemoryProperties bag = data->Load(3);
  const uint32_t stamp = uint32_t(std::stoul(bag.GetString(BaseString("TR")).c_str()));
  EXPECT_TRUE(stamp == last || stamp == last + 1) << stamp << " after " << last;
  EXPECT_EQ(stamp, bag.GetNumber(BaseString("VR")));
  const Binary pb = bag.GetBinary(BaseString("PB"));
  ASSERT_EQ(256u * 1024u, pb.GetSize());
  bool same = true;
  for (uint32_t i = 0; i < pb.GetSize(); ++i) same = same && pb.GetData()[i] == uint8_t(stamp);
  EXPECT_TRUE(same) << "a torn passport";
  // The next store goes on from the version kept.
  EXPECT_EQ(stamp + 1, data->Store(Stamped(stamp + 1), 3));
}

TEST_F(Robust, CallersThatSendAStrayReplyAndLeaveTakeNoThreadWithThem) {
  ExpectAnswers();
  const long resting = Threads(mServer.Pid());
  // The version message, then a reply frame that answers no call of the
  // server's, then gone: no connection may wait for a turn that never comes,
  // holding a thread and a descriptor.
  std::vector<uint8_t> reply = {'K', 'V', 'R', 'F', 37, 0, 0, 0, 2};  // magic, body length, type
  reply.resize(8 + 37, 0);                                            // ids, no name, data or faces
  for (uint32_t i = 0; i < 40; ++i) {
    tstest::RawTls tls(mServer.Port(), 200 + i % 8);
    ASSERT_TRUE(tls.Up()) << i;
    ASSERT_TRUE(tls.Write(tstest::Frame(12, tstest::kVersion)));
    ASSERT_TRUE(tls.Write(tstest::Frame(uint32_t(reply.size()), reply)));
  }
  EXPECT_TRUE(fmtest::WaitUntil([&] { return Threads(mServer.Pid()) <= resting; }, 30s))
      << Threads(mServer.Pid()) << " threads, " << resting << " at rest";
  ExpectAnswers();
}

}  // namespace

namespace {

// An unproved TLS peer of a server at the usual 1,024 open files asks for
// every class the server knows: it gets the administration and the token
// factories, and for anything else an error naming the class, made never.
TEST_F(Robust, AnUnprovedPeerCreatesOnlyTheClassesServedToTheNetwork) {
  const rlimit files{1024, 1024};
  ASSERT_EQ(0, ::prlimit(mServer.Pid(), RLIMIT_NOFILE, &files, nullptr));
  for (const char* cid :
       {"CID_Config::Manager", "CID_RemoteManager", "CID_Protocol_ssl", "CID_FileValueBagFactory"}) {
    try {
      FacePtr<BaseFace> made =
          ::CreateInstance(mServer.Location(), BaseString(cid), BaseString("IID_BaseFace"));
      ADD_FAILURE() << cid << " was made";
    } catch (const Error& e) {
      const std::string text = e.Format().c_str();
      EXPECT_NE(std::string::npos, text.find(std::string("'") + cid + "' is not served to the network"))
          << text;
    }
  }
  ExpectAnswers();
  FacePtr<ServerBioPassport::Factory> passports = mServer.Passports();
  EXPECT_TRUE(passports);
}

}  // namespace
