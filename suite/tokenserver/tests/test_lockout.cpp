// The lock-out of failed proofs over the passport database, on a clock the
// test turns: how long each lock lasts, what a success and a day's quiet
// forget, and that a reopened database keeps the counts.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Error.h"
#include "ErrorCodes.h"
#include "Lockout.h"
#include "PassportDb.h"
#include "fmtest.h"

namespace {

using tokensrv::kFailuresBeforeLock;
using tokensrv::Lockout;
using tokensrv::ProofSource;

constexpr int64_t kStart = 1700000000;

class LockoutTest : public ::testing::Test {
 protected:
  Lockout Make(tokensrv::PassportDb& db) {
    return Lockout(
        db, [this] { return mNow; }, [this](const std::string& line) { mLines.push_back(line); });
  }
  static bool Locked(Lockout& l, const ProofSource& s) {
    try {
      l.Check(s);
    } catch (const Error& e) {
      EXPECT_TRUE(e.HasCode(ERROR_TOKENSRV_LOCKED));
      return true;
    }
    return false;
  }
  static void FailTimes(Lockout& l, const ProofSource& s, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) l.Failed(s);
  }
  // Runs one statement on the database as another process would; answers
  // the first column of its first row, or -1.
  static int64_t Sql(tokensrv::PassportDb& db, const std::string& sql) {
    sqlite3* raw = nullptr;
    int64_t answer = -1;
    if (sqlite3_open_v2(db.Path().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(raw, kBusyMs);
      // What it plants need not outlive a crash: no waiting for the disk.
      sqlite3_exec(raw, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
      sqlite3_stmt* q = nullptr;
      if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &q, nullptr) == SQLITE_OK) {
        const int rc = sqlite3_step(q);
        if (rc == SQLITE_ROW) answer = sqlite3_column_int64(q, 0);
        if (rc == SQLITE_DONE) answer = 0;
      }
      sqlite3_finalize(q);
    }
    sqlite3_close(raw);
    return answer;
  }
  static constexpr int kBusyMs = 10000;
  const std::string mFolder = fmtest::MakeTempDir("lockout");
  int64_t mNow = kStart;
  std::vector<std::string> mLines;
};

// Five failures lock for a minute; each failure after a lock ends doubles
// it, up to a quarter of an hour.
TEST_F(LockoutTest, EachLockAfterTheFirstLastsTwiceAsLongUpToAQuarterOfAnHour) {
  tokensrv::PassportDb db(mFolder);
  Lockout l = Make(db);
  const ProofSource alice{"alice", "192.0.2.1"};
  FailTimes(l, alice, kFailuresBeforeLock - 1);
  EXPECT_FALSE(Locked(l, alice));
  EXPECT_TRUE(mLines.empty());
  const int64_t expected[] = {60, 120, 240, 480, 900, 900};
  for (int64_t seconds : expected) {
    l.Failed(alice);
    EXPECT_TRUE(Locked(l, alice));
    mNow += seconds - 1;
    EXPECT_TRUE(Locked(l, alice)) << seconds;
    mNow += 1;
    EXPECT_FALSE(Locked(l, alice)) << seconds;
  }
  ASSERT_EQ(std::size(expected), mLines.size());
  EXPECT_NE(std::string::npos, mLines[0].find("'alice'")) << mLines[0];
  EXPECT_NE(std::string::npos, mLines[0].find("192.0.2.1")) << mLines[0];
  EXPECT_NE(std::string::npos, mLines.back().find("900 s")) << mLines.back();
}

// The account is locked for every address, the address for every account;
// a success clears the account it proved and its address, no other.
TEST_F(LockoutTest, AccountsAndAddressesCountApartAndASuccessClearsItsOwn) {
  tokensrv::PassportDb db(mFolder);
  Lockout l = Make(db);
  FailTimes(l, {"alice", "192.0.2.1"}, kFailuresBeforeLock - 1);
  l.Failed({"alice", "192.0.2.2"});
  EXPECT_TRUE(Locked(l, {"alice", "192.0.2.3"}));  // the account
  EXPECT_FALSE(Locked(l, {"bob", "192.0.2.1"}));   // four from there: not yet
  l.Failed({"bob", "192.0.2.1"});
  EXPECT_TRUE(Locked(l, {"carol", "192.0.2.1"}));  // now the address too
  EXPECT_FALSE(Locked(l, {"carol", "192.0.2.4"}));
  EXPECT_FALSE(Locked(l, {"", ""}));  // this process names neither

  mNow += tokensrv::kFirstLockSeconds;
  FailTimes(l, {"dave", "192.0.2.5"}, kFailuresBeforeLock - 1);
  l.Passed({"dave", "192.0.2.5"});
  FailTimes(l, {"dave", "192.0.2.5"}, kFailuresBeforeLock - 1);
  EXPECT_FALSE(Locked(l, {"dave", "192.0.2.5"}));
  l.Passed({"bob", "192.0.2.1"});
  l.Failed({"alice", "192.0.2.1"});  // alice's count went on: locked again, for longer
  EXPECT_TRUE(Locked(l, {"alice", "192.0.2.9"}));
  EXPECT_FALSE(Locked(l, {"erin", "192.0.2.1"}));  // bob's success cleared the address
}

// The counts are in the database: a new server on it (after a crash, say)
// refuses what the old one refused; a day without failures forgets them.
TEST_F(LockoutTest, CountsOutliveTheServerAndADayForgetsThem) {
  {
    tokensrv::PassportDb db(mFolder);
    Lockout l = Make(db);
    FailTimes(l, {"alice", "192.0.2.1"}, kFailuresBeforeLock);
    FailTimes(l, {"bob", "192.0.2.2"}, kFailuresBeforeLock - 1);
  }
  tokensrv::PassportDb db(mFolder);
  Lockout l = Make(db);
  EXPECT_TRUE(Locked(l, {"alice", ""}));
  l.Failed({"bob", ""});
  EXPECT_TRUE(Locked(l, {"bob", ""}));
  mNow += tokensrv::kForgetFailuresSeconds + 1;
  l.Failed({"carol", ""});  // a write sweeps what is forgotten
  EXPECT_EQ(0u, db.GetFailures("account:alice").count);
  FailTimes(l, {"alice", ""}, kFailuresBeforeLock - 1);
  EXPECT_FALSE(Locked(l, {"alice", ""}));
}

// One typo a day after four failures is the first of a new count, also
// while no write has swept the old one yet.
TEST_F(LockoutTest, ACountPastItsDayStartsAgainBeforeItIsSwept) {
  tokensrv::PassportDb db(mFolder);
  Lockout l = Make(db);
  const ProofSource alice{"alice", "192.0.2.1"};
  FailTimes(l, alice, kFailuresBeforeLock - 1);
  mNow += tokensrv::kForgetFailuresSeconds + 1;
  l.Failed(alice);
  EXPECT_FALSE(Locked(l, alice));
  EXPECT_EQ(1u, db.GetFailures("account:alice").count);
  EXPECT_EQ(1u, db.GetFailures("address:192.0.2.1").count);
  FailTimes(l, alice, kFailuresBeforeLock - 2);
  EXPECT_FALSE(Locked(l, alice));
  l.Failed(alice);
  EXPECT_TRUE(Locked(l, alice));
  EXPECT_TRUE(mLines.size() == 1 && mLines[0].find("60 s") != std::string::npos) << mLines.size();
}

// A local account may bind any loopback address, and its own proof clears
// the address it failed from: it plants as many newer address records and
// records of made-up accounts as it likes. When the table was full, the
// next record pushed out the oldest, alice's four failures, and her guesser
// started afresh. Now those go first and alice's fifth failure locks her.
// An administrator named only in the configuration has no user record: the
// server keeps his account apart from made-up names all the same.
TEST_F(LockoutTest, PlantedRecordsDoNotPushOutAnAccountsCount) {
  struct Case {
    const char* what;
    bool addresses;  // else records of made-up accounts
    bool kept;       // the account is kept, not a user record
  };
  const Case cases[] = {
      {"addresses", true, false},
      {"made-up accounts", false, false},
      {"made-up accounts, a configured administrator", false, true},
  };
  for (const Case& c : cases) {
    const std::string folder = fmtest::MakeTempDir("lockout-planted");
    tokensrv::PassportDb db(folder);
    Lockout l = Make(db);
    if (c.kept)
      db.KeepAccounts({"ops", "alice"});
    else
      db.CreateUser("alice");
    FailTimes(l, {"alice", "192.0.2.1"}, kFailuresBeforeLock - 1);
    mNow += 60;
    // Four failures each, a minute newer than alice's.
    const std::string key =
        c.addresses ? "'address:127.' || (i >> 16 & 255) || '.' || (i >> 8 & 255) || '.' || (i & 255)"
                    : "'account:planted-' || i";
    ASSERT_EQ(
        0, Sql(db, "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                       std::to_string(tokensrv::kMaxFailureRecords - 1) +
                       ") INSERT INTO failures(key, count, locked_until, last) SELECT " + key + ", " +
                       std::to_string(kFailuresBeforeLock - 1) + ", 0, " + std::to_string(mNow) + " FROM n"))
        << c.what;
    mNow += 1;
    l.Failed({"alice", "192.0.2.2"});
    EXPECT_TRUE(Locked(l, {"alice", "192.0.2.3"})) << c.what;
    EXPECT_EQ(kFailuresBeforeLock, db.GetFailures("account:alice").count) << c.what;
    EXPECT_EQ(int64_t{tokensrv::kMaxFailureRecords}, Sql(db, "SELECT COUNT(*) FROM failures")) << c.what;
  }
}

// An address counts as the connections do: an IPv6 one by its /64, an
// IPv4-mapped one as the IPv4 address. The database keeps the count under
// that text, as it kept IPv4 addresses before.
TEST_F(LockoutTest, AddressesCountAsTheirNetworks) {
  struct Case {
    const char* failing;
    const char* other;
    bool same;
    const char* stored;  // the count's key in the database
  };
  const Case cases[] = {
      {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:fffe", true, "address:2001:db8:1:2::/64"},
      {"2001:DB8:1:2::1", "2001:db8:1:2::9", true, "address:2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:3::1", false, "address:2001:db8:1:2::/64"},
      {"::1", "::2", true, "address:::/64"},
      {"::ffff:192.0.2.7", "192.0.2.7", true, "address:192.0.2.7"},
      {"192.0.2.8", "192.0.2.9", false, "address:192.0.2.8"},
  };
  tokensrv::PassportDb db(mFolder);
  Lockout l = Make(db);
  for (const Case& c : cases) {
    FailTimes(l, {"", c.failing}, kFailuresBeforeLock);
    EXPECT_EQ(kFailuresBeforeLock, db.GetFailures(c.stored).count) << c.failing;
    EXPECT_EQ(c.same, Locked(l, {"", c.other})) << c.failing << " then " << c.other;
    try {
      l.Check({"", c.failing});
      ADD_FAILURE() << c.failing << " was not locked";
    } catch (const Error& e) {
      EXPECT_NE(std::string::npos, std::string(e.Format().c_str()).find(c.stored + std::strlen("address:")))
          << e.Format().c_str();
    }
    l.Passed({"", c.failing});
    EXPECT_FALSE(Locked(l, {"", c.other})) << c.failing;
  }
  // A lock written under the plain IPv4 text holds for the mapped form.
  db.SetFailures(
      {{"address:192.0.2.20", {kFailuresBeforeLock, kStart + tokensrv::kFirstLockSeconds, kStart}}}, kStart,
      0, tokensrv::kMaxFailureRecords);
  EXPECT_TRUE(Locked(l, {"", "::ffff:192.0.2.20"}));
}

// A hundred proofs of alice from a hundred addresses begin at once and stay
// under way a while: five are checked, as five in a row would be; the rest
// wait for them and are refused as locked. Begun proofs that end unchecked
// (the check threw, the server died) count nothing and hold nothing back.
TEST_F(LockoutTest, ProofsArrivingTogetherGetNoMoreChecksThanProofsInARow) {
  tokensrv::PassportDb db(mFolder);
  Lockout l = Make(db);
  {
    std::vector<Lockout::Attempt> dropped;
    for (uint32_t i = 0; i < kFailuresBeforeLock; ++i) dropped.push_back(l.Begin({"alice", "192.0.2.1"}));
  }
  EXPECT_EQ(0u, db.GetFailures("account:alice").count);
  constexpr int kCallers = 100;
  constexpr int kEach = 4;
  std::atomic<int> checked{0};
  std::atomic<int> locked{0};
  std::latch go(kCallers);
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c)
    callers.emplace_back([&, c] {
      go.arrive_and_wait();
      for (int k = 0; k < kEach; ++k) {
        std::optional<Lockout::Attempt> attempt;
        try {
          attempt.emplace(l.Begin({"alice", "198.51.100." + std::to_string(c)}));
        } catch (const Error& e) {
          EXPECT_TRUE(e.HasCode(ERROR_TOKENSRV_LOCKED));
          ++locked;
          continue;
        }
        ++checked;
        std::this_thread::yield();  // the check takes a while
        attempt->Failed();
      }
    });
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(int(kFailuresBeforeLock), checked.load());
  EXPECT_EQ(kCallers * kEach - int(kFailuresBeforeLock), locked.load());
  EXPECT_EQ(kFailuresBeforeLock, db.GetFailures("ACCOUNT:Alice").count);
  EXPECT_EQ(1u, mLines.size());

  // Past the lock, one failure locks again: one proof at a time is checked.
  mNow += tokensrv::kFirstLockSeconds;
  Lockout::Attempt first = l.Begin({"alice", "203.0.113.1"});
  std::atomic<bool> secondBegun{false};
  std::thread second([&] {
    try {
      Lockout::Attempt a = l.Begin({"alice", "203.0.113.2"});
      secondBegun = true;
      a.Passed("alice");
    } catch (const Error& e) {
      ADD_FAILURE() << e.Format().c_str();
    }
  });
  // The second is held until the first ends.
  EXPECT_TRUE(fmtest::WaitUntil([&] { return l.HeldBack() == 1; }, std::chrono::seconds(5)));
  EXPECT_FALSE(secondBegun.load());
  first.Passed("alice");  // the owner's own proof: the second may go on
  second.join();
  EXPECT_TRUE(secondBegun.load());
  EXPECT_EQ(0u, db.GetFailures("account:alice").count);
}

// Many addresses each locking an account of its own write a few lines,
// then one a second; a line written says how many were left out before it.
TEST_F(LockoutTest, LockOutLinesAreRateLimitedAndCountWhatWasLeftOut) {
  tokensrv::PassportDb db(mFolder);
  Lockout l = Make(db);
  constexpr uint32_t kAccounts = 100;
  const auto lockOne = [&](uint32_t i) {
    FailTimes(l, {"user" + std::to_string(i), "192.0.2." + std::to_string(i % 250)}, kFailuresBeforeLock);
  };
  for (uint32_t i = 0; i < kAccounts; ++i) lockOne(i);
  ASSERT_EQ(size_t(tokensrv::kLockLineBurst), mLines.size());
  for (const std::string& line : mLines) EXPECT_EQ(std::string::npos, line.find("left out")) << line;
  // A second later, one more line, with the count of the rest.
  mNow += tokensrv::kLockLineEverySeconds;
  lockOne(kAccounts);
  lockOne(kAccounts + 1);
  ASSERT_EQ(size_t(tokensrv::kLockLineBurst) + 1, mLines.size());
  const std::string expected =
      "(" + std::to_string(kAccounts - tokensrv::kLockLineBurst) + " more lock-out lines were left out";
  EXPECT_NE(std::string::npos, mLines.back().find(expected)) << mLines.back();
  EXPECT_NE(std::string::npos, mLines.back().find("'user100'")) << mLines.back();
  // A quiet while gives the whole burst back, never more.
  mNow += 3600;
  for (uint32_t i = 0; i < 2 * tokensrv::kLockLineBurst; ++i) lockOne(kAccounts + 2 + i);
  EXPECT_EQ(size_t(2 * tokensrv::kLockLineBurst) + 1, mLines.size());
  EXPECT_NE(std::string::npos, mLines[tokensrv::kLockLineBurst + 1].find("(1 more lock-out lines"))
      << mLines[tokensrv::kLockLineBurst + 1];
}

// A failure the database cannot take (its disk full to the last byte)
// refuses its account and its address, and only those, until it is
// written, each refusal taking no less than a counted one; the log says
// once that the disk is full. Once space returns, the next call writes what
// was kept: the records are those of a database that never filled.
TEST_F(LockoutTest, AFailureOnAFullDiskRefusesItsAccountAndAddressUntilItIsRecorded) {
  fmtest::SmallDisk disk(mFolder, size_t{1} << 20);
  if (!disk.Active()) GTEST_SKIP() << disk.Why();
  tokensrv::PassportDb db(mFolder);
  Lockout l = Make(db);
  const std::string other = fmtest::MakeTempDir("lockout-space");
  tokensrv::PassportDb spaceDb(other);
  std::vector<std::string> spaceLines;
  Lockout space(
      spaceDb, [this] { return mNow; }, [&](const std::string& line) { spaceLines.push_back(line); });
  const ProofSource alice{"alice", "192.0.2.1"};
  const ProofSource bob{"bob", "192.0.2.2"};
  auto both = [&](const ProofSource& s) {
    l.Failed(s);
    space.Failed(s);
    mNow += 7;
  };
  both(alice);
  disk.Fill();
  ASSERT_NO_THROW(both(alice)) << "the second failure was not taken";
  ASSERT_NO_THROW(both(bob));
  const ProofSource refused[] = {alice, {"alice", "192.0.2.9"}, {"carol", "192.0.2.1"}, bob};
  for (const ProofSource& s : refused) {
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_TRUE(Locked(l, s)) << s.account << " from " << s.host;
    EXPECT_GE(std::chrono::steady_clock::now() - begun, tokensrv::kRefusalTime) << s.account;
    EXPECT_THROW(l.Begin(s), Error) << s.account;
  }
  EXPECT_FALSE(Locked(l, {"carol", "192.0.2.3"}));
  EXPECT_FALSE(Locked(space, alice));
  ASSERT_EQ(1u, mLines.size());
  EXPECT_NE(std::string::npos, mLines[0].find("disk is full")) << mLines[0];
  EXPECT_NE(std::string::npos, mLines[0].find(db.Path())) << mLines[0];

  disk.Free();
  EXPECT_FALSE(Locked(l, {"carol", "192.0.2.3"}));
  ASSERT_EQ(2u, mLines.size());
  EXPECT_NE(std::string::npos, mLines[1].find("recorded again")) << mLines[1];
  for (const char* key : {"account:alice", "address:192.0.2.1", "account:bob", "address:192.0.2.2"}) {
    const tokensrv::PassportDb::Failures f = db.GetFailures(key);
    const tokensrv::PassportDb::Failures g = spaceDb.GetFailures(key);
    EXPECT_TRUE(f.count == g.count && f.lockedUntil == g.lockedUntil && f.last == g.last)
        << key << ": " << f.count << " failures, the last at " << f.last << " (with space: " << g.count
        << ", " << g.last << ")";
  }
  EXPECT_EQ(Sql(spaceDb, "SELECT COUNT(*) FROM failures"), Sql(db, "SELECT COUNT(*) FROM failures"));
  EXPECT_FALSE(Locked(l, alice));
  l.Passed(alice);
  EXPECT_EQ(0u, db.GetFailures("account:alice").count);
}

// A server that finds its disk full at start with no room kept for its
// failure records takes no proof of anyone, rather than one whose failure
// it could not keep; once there is room again, it takes them. Failures kept
// in the reserve file by one run refuse their account in the next.
TEST_F(LockoutTest, WithoutRoomForItsRecordsAtStartNoProofIsTaken) {
  fmtest::SmallDisk disk(mFolder, size_t{1} << 20);
  if (!disk.Active()) GTEST_SKIP() << disk.Why();
  { tokensrv::PassportDb made(mFolder); }
  ASSERT_EQ(0, ::unlink((mFolder + "/lockout.reserve").c_str()));
  // Another connection keeps the write-ahead log's files, as a server's
  // crash leaves them: without them no database opens on a full disk.
  sqlite3* other = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open((mFolder + "/passports.db").c_str(), &other));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "SELECT COUNT(*) FROM failures", nullptr, nullptr, nullptr));
  disk.Fill();
  try {
    tokensrv::PassportDb db(mFolder);
    Lockout l = Make(db);
    for (const ProofSource& s : {ProofSource{"alice", "192.0.2.1"}, ProofSource{"bob", ""}})
      EXPECT_TRUE(Locked(l, s)) << s.account;
    disk.Free();
    EXPECT_FALSE(Locked(l, {"bob", ""}));
    // Its failures go to the reserve file while the database has no room.
    disk.Fill();
    l.Failed({"alice", "192.0.2.1"});
    EXPECT_TRUE(Locked(l, {"alice", "192.0.2.9"}));
  } catch (const Error& e) {
    FAIL() << e.Format().c_str();
  }
  tokensrv::PassportDb db(mFolder);
  Lockout l = Make(db);
  EXPECT_TRUE(Locked(l, {"alice", "192.0.2.9"}));
  EXPECT_FALSE(Locked(l, {"bob", "192.0.2.2"}));
  disk.Free();
  EXPECT_FALSE(Locked(l, {"alice", "192.0.2.9"}));
  EXPECT_EQ(1u, db.GetFailures("account:alice").count);
  sqlite3_close(other);
}

}  // namespace
