// One account against the token server's other users: its passports open
// from many addresses, its bytes, its data filling the disk, and its failed
// proofs across restarts on a full disk.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "ErrorCodes.h"
#include "Lockout.h"
#include "PassportDb.h"
#include "Service.h"
#include "TsServer.h"
#include "TsSource.h"
#include "plat/process.h"

namespace {

using tstest::ErrorOf;
using tstest::PasswordRequest;

constexpr uint32_t kMiB = 1u << 20;

Binary Bytes(uint32_t n, uint8_t fill = 0x5A) { return Binary(std::vector<uint8_t>(n, fill).data(), n); }

MemoryProperties PassportWithPublicKey(uint32_t bytes) {
  MemoryProperties bag;
  bag.SetNumber(BaseString("ST"), 2);
  bag.SetBinary(BaseString("PB"), Bytes(bytes));
  return bag;
}

std::string Text(const Error& e) { return e.Format().c_str(); }

// The failure count of a key as the server's database holds it (0: none).
int FailuresOf(const std::string& key) {
  sqlite3* db = nullptr;
  int count = -1;
  if (sqlite3_open_v2((plat::DataRoot() + "/tokenserver/passports.db").c_str(), &db, SQLITE_OPEN_READONLY,
                      nullptr) == SQLITE_OK) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count FROM failures WHERE key = ?1", -1, &q, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(q, 1, key.c_str(), -1, SQLITE_TRANSIENT);
      const int rc = sqlite3_step(q);
      count = rc == SQLITE_ROW ? sqlite3_column_int(q, 0) : rc == SQLITE_DONE ? 0 : -1;
      sqlite3_finalize(q);
    }
  }
  sqlite3_close(db);
  return count;
}

// A passport's and a user record's bytes, alone and together, each within
// or past its bound: a write past one is refused whole, naming the bound.
TEST(AccountBytes, EachRecordAndTheirSumHaveTheirBound) {
  struct Case {
    const char* what;
    uint32_t data;      // user data written first (0: none)
    uint32_t passport;  // then the passport
    bool dataTaken;
    bool passportTaken;
    const char* named;  // in the refusal
  };
  const Case cases[] = {
      {"both at their share", 6 * kMiB, 6 * kMiB, true, true, ""},
      {"user data past its bound", tokensrv::kMaxUserDataBytes + 1, 0, false, true, "8 MiB"},
      {"a passport past its bound", 0, tokensrv::kMaxPassportBytes + 1, true, false, "8 MiB"},
      {"together past the account's", 7 * kMiB, 6 * kMiB, true, false, "12 MiB"},
  };
  for (const Case& c : cases) {
    tokensrv::PassportDb db(fmtest::MakeTempDir("bytes"));
    const Error data = ErrorOf([&] { db.CreateUser("alice", Bytes(c.data)); });
    EXPECT_EQ(c.dataTaken, data.GetLayerCount() == 0) << c.what << ": " << Text(data);
    // A refused user record leaves no user behind.
    EXPECT_EQ(c.dataTaken, db.UserExists("alice")) << c.what;
    const Error passport = ErrorOf([&] { db.Store("alice", [&](uint32_t) { return Bytes(c.passport); }); });
    EXPECT_EQ(c.passportTaken, passport.GetLayerCount() == 0) << c.what << ": " << Text(passport);
    for (const Error& e : {data, passport}) {
      if (e.GetLayerCount() == 0) continue;
      EXPECT_TRUE(e.HasCode(ERROR_TOKENSRV_REQUEST)) << c.what;
      EXPECT_NE(std::string::npos, Text(e).find(c.named)) << c.what << ": " << Text(e);
    }
    Binary stored;
    uint32_t version = 0;
    EXPECT_EQ(c.passportTaken, db.Load("alice", stored, version)) << c.what;
    // Changing the user data later counts the passport too.
    if (c.passportTaken && c.passport) {
      const Error more =
          ErrorOf([&] { db.SetUserData("alice", Bytes(tokensrv::kMaxAccountBytes - c.passport + 1)); });
      EXPECT_TRUE(more.HasCode(ERROR_TOKENSRV_REQUEST)) << c.what;
    }
  }
}

class Accounts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mServer.HasCredentials()) << "no credentials: is the openssl tool there?";
  }
  // Runs f as a caller on 127.<address>: the connections it makes leave
  // from there. Locations differ by their time-out, so each address gets a
  // connection of its own (its time-out above the tests' own).
  template <class F>
  static void From(uint32_t address, F&& f) {
    tstest::gSourceAddress = 0x7F000000u | address;
    const Error e = ErrorOf(f);
    tstest::gSourceAddress = 0;
    if (e.GetLayerCount()) throw e;
  }
  FacePtr<ServerBioPassport::Factory> Passports(tstest::Server& server, uint32_t address) {
    return server.Passports(kFirstTimeout + int(address % kLocations));
  }
  static constexpr int kFirstTimeout = 100;
  static constexpr uint32_t kLocations = 1000;
  // The administration logon of the account (the administrator's by
  // default), by password, from the address: true when accepted; a refusal
  // that throws fails the test.
  bool Logon(uint32_t address, const char* password, const char* user = tstest::kAdministrator) {
    bool passed = false;
    const Error e = ErrorOf([&] {
      From(address, [&] {
        FacePtr<PassportServer::Administration> a =
            FacePtr<PassportServer::AdministrationFactory>(
                BaseString(hostclient::kAdministrationFactoryClass),
                mServer.Location(kFirstTimeout + int(address % kLocations)))
                ->OpenAdministration(BaseString("Passports"));
        MemoryProperties reply;
        passed = a->Logon(PasswordRequest(user, password), reply);
      });
    });
    EXPECT_EQ(0u, e.GetLayerCount()) << user << ": " << Text(e);
    return passed;
  }
  // alice's own passport opened from her computer, proved, and stored.
  void AliceServed() {
    const Error e = ErrorOf([&] {
      From(0x0A0001, [&] {
        FacePtr<ServerBioPassport::Data> data = tstest::Server::Open(Passports(mServer, 0x0A0001), "alice");
        MemoryProperties reply;
        EXPECT_TRUE(data->Verify(PasswordRequest("alice", "Secret-1"), reply));
        EXPECT_GE(data->Store(PassportWithPublicKey(1024), 3), 1u);
      });
    });
    EXPECT_EQ(0u, e.GetLayerCount()) << "alice: " << Text(e);
  }
  tstest::Server mServer;
};

// bob opens and proves his passport thousands of times from many
// addresses, more than the server keeps open in all, then once from each of
// more new addresses than the places kept for new callers: his idlest
// passports are closed, saying why, and alice's store and the
// administrator's logon are served.
TEST_F(Accounts, OneAccountFromManyAddressesLeavesTheOthersTheirPassports) {
  ASSERT_TRUE(mServer.Start());
  constexpr uint32_t kAddresses = 80;
#if defined(__SANITIZE_ADDRESS__)
  // Each connection and proof costs many times as much there: fewer, still
  // past the account's bound.
  constexpr uint32_t kOpensPerAddress = 4;
  constexpr uint32_t kNewAddresses = 8;
#else
  constexpr uint32_t kOpensPerAddress = tokensrv::kMaxSessions / kAddresses + 2;
  constexpr uint32_t kNewAddresses = 2 * tokensrv::kSessionReserve;
#endif
  std::vector<FacePtr<ServerBioPassport::Data>> bobs;
  uint32_t refused = 0;
  Error last;
  for (uint32_t a = 0x010001; a < 0x010001 + kAddresses + kNewAddresses; ++a) {
    FacePtr<ServerBioPassport::Factory> factory;
    const uint32_t opens = a < 0x010001 + kAddresses ? kOpensPerAddress : 1;
    for (uint32_t i = 0; i < opens; ++i) {
      const Error e = ErrorOf([&] {
        From(a, [&] {
          if (!factory) factory = Passports(mServer, a);
          FacePtr<ServerBioPassport::Data> data = tstest::Server::Open(factory, "bob");
          MemoryProperties reply;
          if (data->Verify(PasswordRequest("bob", "b0b-pass"), reply)) bobs.push_back(data);
        });
      });
      refused += e.GetLayerCount() != 0;
      if (e.GetLayerCount()) last = e;
    }
  }
  std::printf("bob: %zu passports proved, %u opens refused (%s)\n", bobs.size(), refused, Text(last).c_str());
  ASSERT_GT(bobs.size(), size_t{tokensrv::kMaxSessionsPerAccount});
  AliceServed();
  EXPECT_TRUE(Logon(0x0A0002, "Secret-1", "alice"));
  EXPECT_TRUE(Logon(0x0B0001, tstest::kAdministratorPassword));
  // His first passport was closed for a newer one; his latest still works.
  const Error closed = ErrorOf([&] { bobs.front()->Load(1); });
  EXPECT_TRUE(closed.HasCode(ERROR_TOKENSRV_ACCESS)) << Text(closed);
  EXPECT_NE(std::string::npos, Text(closed).find(std::to_string(tokensrv::kMaxSessionsPerAccount)))
      << Text(closed);
  EXPECT_NO_THROW(bobs.back()->Load(1));
}

// Before a proof a load hands out the small public part only: a passport
// whose public key is larger is refused until its user is proved.
TEST_F(Accounts, AnUnprovedLoadHandsOutNoMoreThanItsBound) {
  ASSERT_TRUE(mServer.Start());
  struct Case {
    const char* user;
    const char* password;
    uint32_t publicKey;
    bool unprovedTaken;
  };
  const Case cases[] = {
      {"alice", "Secret-1", 2048, true},
      {"bob", "b0b-pass", tokensrv::kMaxUnprovedLoadBytes, false},
  };
  for (const Case& c : cases) {
    FacePtr<ServerBioPassport::Data> owner = mServer.Open(c.user);
    MemoryProperties reply;
    ASSERT_TRUE(owner->Verify(PasswordRequest(c.user, c.password), reply));
    ASSERT_EQ(1u, owner->Store(PassportWithPublicKey(c.publicKey), 3));
    const Error e = ErrorOf([&] { mServer.Open(c.user)->Load(0); });
    EXPECT_EQ(c.unprovedTaken, e.GetLayerCount() == 0) << c.user << ": " << Text(e);
    if (!c.unprovedTaken) {
      EXPECT_TRUE(e.HasCode(ERROR_TOKENSRV_ACCESS)) << Text(e);
      EXPECT_NE(std::string::npos, Text(e).find("64 KiB")) << Text(e);
    }
    EXPECT_EQ(c.publicKey, owner->Load(0).GetBinary(BaseString("PB")).GetSize()) << c.user;
  }
}

// On a small data root, alice's data are refused past her share and taken
// up to it, and what is left of the disk is then filled: bob's store fails
// naming no path of the server, and a wrong administrator password is still
// counted, so that the right one is then accepted.
TEST_F(Accounts, OneAccountsDataOnAFullDiskLeavesTheAdministratorHisLogon) {
  fmtest::SmallDisk disk(plat::DataRoot() + "/tokenserver", size_t{64} << 20);
  if (!disk.Active()) GTEST_SKIP() << disk.Why();
  ASSERT_TRUE(mServer.Start());
  {
    // Users create their own user records here.
    FacePtr<PassportServer::Administration> alice =
        tstest::Server::Admin(mServer.Administration(), "alice", "Secret-1");
    const Error tooLarge = ErrorOf(
        [&] { alice->CreateUser(BaseString("alice"), Bytes(tokensrv::kMaxUserDataBytes), BaseString("A")); });
    EXPECT_TRUE(tooLarge.HasCode(ERROR_TOKENSRV_REQUEST)) << Text(tooLarge);
    EXPECT_NO_THROW(alice->CreateUser(BaseString("alice"), Bytes(6 * kMiB), BaseString("A")));
  }
  AliceServed();
  {
    FacePtr<ServerBioPassport::Data> alice = mServer.Open("alice");
    MemoryProperties reply;
    ASSERT_TRUE(alice->Verify(PasswordRequest("alice", "Secret-1"), reply));
    const Error beyond = ErrorOf([&] { alice->Store(PassportWithPublicKey(6 * kMiB), 3); });
    EXPECT_TRUE(beyond.HasCode(ERROR_TOKENSRV_REQUEST)) << Text(beyond);
    EXPECT_NE(std::string::npos, Text(beyond).find("12 MiB")) << Text(beyond);
    EXPECT_NO_THROW(alice->Store(PassportWithPublicKey(5 * kMiB), 3));
  }
  FacePtr<ServerBioPassport::Data> bob;
  From(0x0C0001, [&] { bob = tstest::Server::Open(Passports(mServer, 0x0C0001), "bob"); });
  MemoryProperties reply;
  ASSERT_TRUE(bob->Verify(PasswordRequest("bob", "b0b-pass"), reply));
  disk.Fill();

  // The database's own files may still have room for a store or two.
  Error full;
  for (int i = 0; i < 16 && full.GetLayerCount() == 0; ++i)
    full = ErrorOf([&] { bob->Store(PassportWithPublicKey(7 * kMiB), 3); });
  EXPECT_TRUE(full.HasCode(ERROR_TOKENSRV_STORE)) << Text(full);
  for (const std::string& path : {plat::DataRoot(), std::string("passports.db"), std::string("/")})
    EXPECT_EQ(std::string::npos, Text(full).find(path)) << Text(full);

  EXPECT_FALSE(Logon(0x0D0001, "wrong"));
  EXPECT_EQ(1, FailuresOf("account:admin"));
  EXPECT_TRUE(Logon(0x0D0002, tstest::kAdministratorPassword));
  EXPECT_TRUE(Logon(0x0D0001, tstest::kAdministratorPassword));
}

// Wrong passwords of alice, each from an address of its own, on a data root
// full to its last byte, while the server is killed or stopped between
// rounds: no more of them are checked than the lock-out allows, whether the
// failures went to the database (through its reserve) or, with no reserve
// left, to the reserve file's records; nor is the right one accepted then.
TEST_F(Accounts, AFullDiskAcrossRestartsChecksNoMoreGuessesThanTheLockOutAllows) {
  struct Case {
    const char* what;
    size_t disk;
    uint32_t checkedWhileFull;  // then every proof of hers is refused
  };
  const Case cases[] = {
      {"a reserve left", size_t{16} << 20, tokensrv::kFailuresBeforeLock},
      // Too small for the reserve: the first failure goes unrecorded.
      {"no reserve", size_t{1} << 20, 1},
  };
  uint32_t address = 0x0E0001;
  for (const Case& c : cases) {
    // A lock that ran out lets one more guess through, and the next locks
    // again: on a machine slow enough for that, one more is checked.
    const auto begun = std::chrono::steady_clock::now();
    auto expectChecked = [&](uint32_t expected, uint32_t checked) {
      if (std::chrono::steady_clock::now() - begun < std::chrono::seconds(tokensrv::kFirstLockSeconds))
        EXPECT_EQ(expected, checked) << c.what;
      else
        EXPECT_LE(checked, expected + 1) << c.what;
    };
    tstest::Server server;
    fmtest::SmallDisk disk(plat::DataRoot() + "/tokenserver", c.disk);
    if (!disk.Active()) GTEST_SKIP() << disk.Why();
    ASSERT_TRUE(server.Start()) << c.what;
    disk.Fill();
    uint32_t checked = 0;
    auto guess = [&](const char* password) {
      bool passed = false;
      const uint32_t from = address++;
      const Error e = ErrorOf([&] {
        From(from, [&] {
          MemoryProperties reply;
          passed = tstest::Server::Open(Passports(server, from), "alice")
                       ->Verify(PasswordRequest("alice", password), reply);
          checked += !passed;
        });
      });
      if (e.GetLayerCount()) {
        EXPECT_TRUE(e.HasCode(ERROR_TOKENSRV_LOCKED)) << c.what << ": " << Text(e);
      }
      return passed;
    };
    constexpr int kRounds = 4;
    constexpr int kGuesses = 3;
    for (int round = 0; round < kRounds; ++round) {
      for (int i = 0; i < kGuesses; ++i) guess("wrong");
      if (round % 2)
        server.Stop();
      else
        server.Kill();
      ASSERT_TRUE(server.Start()) << c.what << ", round " << round;
    }
    EXPECT_FALSE(guess("Secret-1")) << c.what;
    expectChecked(c.checkedWhileFull, checked);
    // Space returns: the kept failures are recorded first, and the count
    // goes on from them.
    disk.Free();
    for (uint32_t i = 0; i < 2 * tokensrv::kFailuresBeforeLock; ++i) guess("wrong");
    expectChecked(tokensrv::kFailuresBeforeLock, checked);
    EXPECT_FALSE(guess("Secret-1")) << c.what;
    server.Kill();
  }
}

}  // namespace
