// The token server against callers that break the protocol, stay silent or
// come in numbers, and against a kill -9 in the middle of stores.
#include <gtest/gtest.h>
#include <sqlite3.h>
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
#include "TsServer.h"
#include "TsTls.h"
#include "plat/process.h"

namespace {

using namespace std::chrono_literals;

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
  for (uint32_t i = 0; i <= tokensrv::kMaxSessionsPerCaller && open.size() == i; ++i) {
    try {
      open.push_back(factory->Open(id));
    } catch (const Error& e) {
      refused = e;
    }
  }
  EXPECT_EQ(tokensrv::kMaxSessionsPerCaller, open.size());
  EXPECT_TRUE(refused.HasCode(ERROR_TOKENSRV_REQUEST));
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

// The server's threads, from /proc.
long Threads(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Threads:", 0) == 0) return std::strtol(line.c_str() + 8, nullptr, 10);
  return -1;
}

TEST_F(Robust, CallersThatSendAStrayReplyAndLeaveTakeNoThreadWithThem) {
  ExpectAnswers();
  const long resting = Threads(mServer.Pid());
  // The version message, then a reply frame that answers no call of the
  // server's, then gone: no connection may wait for a turn that never comes,
  // holding a thread and a descriptor.
  const std::vector<uint8_t> version = {0x00, 0x13, 0x48, 0x5B, 0x01, 0x04, 0, 0, 0x39, 0x30, 0, 0};
  std::vector<uint8_t> reply = {'K', 'V', 'R', 'F', 37, 0, 0, 0, 2};  // magic, body length, type
  reply.resize(8 + 37, 0);                                            // ids, no name, data or faces
  for (uint32_t i = 0; i < 40; ++i) {
    tstest::RawTls tls(mServer.Port(), 200 + i % 8);
    ASSERT_TRUE(tls.Up()) << i;
    ASSERT_TRUE(tls.Write(tstest::Frame(12, version)));
    ASSERT_TRUE(tls.Write(tstest::Frame(uint32_t(reply.size()), reply)));
  }
  EXPECT_TRUE(fmtest::WaitUntil([&] { return Threads(mServer.Pid()) <= resting; }, 30s))
      << Threads(mServer.Pid()) << " threads, " << resting << " at rest";
  ExpectAnswers();
}

}  // namespace
