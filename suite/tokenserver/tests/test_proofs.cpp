// Attacks on the token server's proofs by a peer on loopback: a stored
// template sent back altered, dictionaries of fingers and passwords against
// a passport and the administration, the cost of a refused password, and a
// configuration without a domain.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <latch>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Archive.h"
#include "CopyCheck.h"
#include "ErrorCodes.h"
#include "Lockout.h"
#include "ProcessBudget.h"
#include "TsFinger.h"
#include "TsNtlm.h"
#include "TsServer.h"
#include "TsSource.h"
#include "matchalg/matcher.h"
#include "matchalg/stored.h"
#include "matchalg/template.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/regkey.h"
#include "plat/testhooks.h"

namespace {

using tstest::EnrolledPassport;
using tstest::ErrorOf;
using tstest::FingerTemplate;
using tstest::NtlmLogon;
using tstest::NtlmVerify;
using tstest::PasswordRequest;
using tstest::VerifyFinger;
using tstest::VerifyTemplate;

class Proofs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mServer.HasCredentials()) << "no credentials: is the openssl tool there?";
    mServer.CaptureLog();
    ASSERT_TRUE(mServer.Start()) << "the token server did not start";
  }
  // Alice's passport with finger 7 enrolled, stored after her password.
  void EnrolAlice() {
    FacePtr<ServerBioPassport::Data> data = mServer.Open("alice");
    MemoryProperties reply;
    ASSERT_TRUE(data->Verify(PasswordRequest("alice", "Secret-1"), reply));
    ASSERT_EQ(1u, data->Store(EnrolledPassport(7), 3));
  }
  bool Password(const char* user, const char* password, bool so = false) {
    MemoryProperties reply;
    return mServer.Open("alice")->Verify(PasswordRequest(user, password, so), reply);
  }
  // Restarts the server tracing its password and finger checks into a
  // file; answers the file, complete once the server stopped.
  std::string TraceChecks() {
    const std::string trace = fmtest::MakeTempDir("trace") + "/fmtokensrv.trace";
    plat::SetAdministratorForTest(1);
    {
      plat::RegKey key;
      EXPECT_EQ(0, key.Create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\zdbg_trace\\1.0\\fmtokensrv",
                              plat::KEY_ALL_ACCESS));
      EXPECT_EQ(0, key.WriteString(" option_target", trace.c_str()));
      EXPECT_EQ(0, key.WriteString("UserTest", "d"));
      EXPECT_EQ(0, key.WriteString("TokenServer", "d"));
    }
    plat::SetAdministratorForTest(-1);
    mServer.Stop();
    EXPECT_TRUE(mServer.Start());
    return trace;
  }
  // The administration seen from 127.<address>: a connection of its own
  // (each location has one), opened from there.
  FacePtr<PassportServer::Administration> AdministrationFrom(uint32_t address) {
    tstest::gSourceAddress = 0x7F000000u | address;
    FacePtr<PassportServer::Administration> a =
        FacePtr<PassportServer::AdministrationFactory>(BaseString(hostclient::kAdministrationFactoryClass),
                                                       mServer.Location(int(kFirstTimeout + address)))
            ->OpenAdministration(BaseString("Passports"));
    tstest::gSourceAddress = 0;
    return a;
  }
  FacePtr<ServerBioPassport::Data> PassportFrom(uint32_t address, const char* user) {
    tstest::gSourceAddress = 0x7F000000u | address;
    FacePtr<ServerBioPassport::Data> d =
        tstest::Server::Open(mServer.Passports(int(kFirstTimeout + address)), user);
    tstest::gSourceAddress = 0;
    return d;
  }
  void Burst(const char* what, const std::string& checkLine, const std::function<MemoryProperties()>& wrong,
             const MemoryProperties& right);
  // Locations differ by their time-out; these are above the tests' own.
  static constexpr uint32_t kFirstTimeout = 100;
  // The lines of the server's log that tell of a lock-out.
  std::vector<std::string> LockOuts() const {
    std::vector<std::string> lines;
    std::istringstream log(fmtest::ReadFile(mServer.LogPath()));
    for (std::string line; std::getline(log, line);)
      if (line.find("lock-out") != std::string::npos) lines.push_back(line);
    return lines;
  }
  tstest::Server mServer;
};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// ---- copies of a stored template ----

ma::TemplateView View(const Binary& stored) {
  Binary lib;
  const int count = ma::ParseStoredTemplate(stored, lib);
  ma::TemplateView view;
  EXPECT_GT(ma::ReadTemplate(lib.GetData(), lib.GetSize(), count, view), 0);
  return view;
}

// A template of the stored form with these entries under the view's header.
Binary Stored(const ma::TemplateView& view, const std::vector<ma::TemplateEntry>& entries) {
  const std::vector<uint8_t> lib = ma::WriteTemplate(view.header, view.format, entries);
  Binary out;
  WriteArchive a(out);
  a << uint32_t(1) << uint32_t(entries.size());
  a.WriteBinary(Binary(lib.data(), uint32_t(lib.size())));
  return out;
}

struct Alteration {
  const char* what;
  int dx, dy;
  double degrees;  // turned about the minutiae's middle
  bool thinned;    // every fourth minutia dropped
};

Binary Altered(const Binary& stored, const Alteration& a) {
  const ma::TemplateView view = View(stored);
  double cx = 0, cy = 0;
  for (const ma::TemplateEntry& e : view.entries) {
    cx += e.x;
    cy += e.y;
  }
  cx /= double(view.entries.size());
  cy /= double(view.entries.size());
  const double turn = a.degrees * M_PI / 180;
  constexpr int kFourth = 4;
  std::vector<ma::TemplateEntry> entries;
  for (size_t i = 0; i < view.entries.size(); ++i) {
    if (a.thinned && i % kFourth == kFourth - 1) continue;
    ma::TemplateEntry e = view.entries[i];
    const double x = e.x - cx, y = e.y - cy;
    e.x = int16_t(std::lround(cx + x * std::cos(turn) - y * std::sin(turn) + a.dx));
    e.y = int16_t(std::lround(cy + x * std::sin(turn) + y * std::cos(turn) + a.dy));
    e.direction = float(ma::WrapAngle(e.direction + turn));
    e.code = ma::DirectionCode(e.direction);
    // What the packed form cannot place is cut off, as at the image's edge.
    if (e.x < 0 || e.y < 0 || e.x > int(ma::kPackNineBits) || e.y > int(ma::kPackNineBits)) continue;
    entries.push_back(e);
  }
  return Stored(view, entries);
}

// A reader of the stored passport sends its template back moved, turned or
// thinned; the matcher takes every one for the finger, the copy check for
// a copy. The owner's new impression still passes.
TEST_F(Proofs, AlteredCopiesOfTheStoredTemplateAreNoFinger) {
  EnrolAlice();
  const Binary stored = FingerTemplate(7, 0);
  // clang-format off
  const Alteration alterations[] = {
      {"moved 3 px",   3,   0,  0, false},
      {"moved 4 px",   0,  -4,  0, false},
      {"moved 6 px",   6,   0,  0, false},
      {"moved 10 px", -7,   7,  0, false},
      {"moved 20 px", 20,   0,  0, false},
      {"moved 40 px",  0,  40,  0, false},
      {"turned 3°",    0,   0,  3, false},
      {"turned 10°",   0,   0, -10, false},
      {"turned 20°",   0,   0, 20, false},
      {"a quarter of its minutiae dropped", 0, 0, 0, true},
      {"moved, turned and thinned", 12, -9, 8, true},
  };
  // clang-format on
  float costliest = 0;
  for (const Alteration& a : alterations) {
    SCOPED_TRACE(a.what);
    const Binary copy = Altered(stored, a);
    const tokensrv::CopyComparison c = tokensrv::CompareForCopy(stored, copy);
    ASSERT_TRUE(c.passed) << "the copy is no match at all: it proves nothing";
    costliest = std::max(costliest, c.meanCost);
    FacePtr<ServerBioPassport::Data> attacker = mServer.Open("alice");
    EXPECT_FALSE(VerifyTemplate(attacker, copy));
    EXPECT_TRUE(ErrorOf([&] { attacker->Load(3); }).HasCode(ERROR_TOKENSRV_ACCESS));
    // The owner's finger passes and starts the count of failures again.
    EXPECT_TRUE(VerifyFinger(mServer.Open("alice"), 7));
  }
  std::printf("the costliest copy: %.4f\n", double(costliest));
}

// ---- dictionaries ----

struct Outcome {
  int tried = 0;
  int accepted = 0;
  int refused = 0;  // checked and refused
  int locked = 0;   // refused unchecked
  double seconds = 0;
};

// The first lock must outlast a dictionary and the checks after it: on a
// slow machine the list ends early, before the lock does, so that what it
// counts is one lock's worth of tries.
constexpr auto kDictionaryWithinTheLock = std::chrono::seconds(tokensrv::kFirstLockSeconds * 2 / 3);

// Tries attempt(i) for i in 0..count, counting what came back; stops early
// once the first lock is that old.
Outcome Dictionary(int count, const std::function<bool(int)>& attempt) {
  Outcome o;
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> firstLock;
  for (int i = 0; i < count; ++i) {
    if (firstLock && std::chrono::steady_clock::now() - *firstLock > kDictionaryWithinTheLock) break;
    ++o.tried;
    bool accepted = false;
    const Error e = ErrorOf([&] { accepted = attempt(i); });
    if (e.HasCode(ERROR_TOKENSRV_LOCKED)) {
      if (!firstLock) firstLock = std::chrono::steady_clock::now();
      ++o.locked;
    } else if (e.GetLayerCount() != 0)
      ADD_FAILURE() << "attempt " << i << ": " << e.Format().c_str();
    else
      ++(accepted ? o.accepted : o.refused);
  }
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return o;
}

void ExpectAFewTries(const Outcome& o, int count, const char* what) {
  std::printf("%s: %d of %d tried in %.1f s: %d accepted, %d checked and refused, %d refused unchecked\n",
              what, o.tried, count, o.seconds, o.accepted, o.refused, o.locked);
  EXPECT_EQ(0, o.accepted);
  EXPECT_EQ(int(tokensrv::kFailuresBeforeLock), o.refused);
  EXPECT_EQ(o.tried - o.refused, o.locked);
}

// Made-up fingers, minutiae strewn at random under a real template's header
// (seeded: every run tries the same), with the owner's own finger, a new
// impression, deep in the list.
TEST_F(Proofs, ADictionaryOfFingersGetsAFewTries) {
  EnrolAlice();
  constexpr int kFingers = 3000;
  constexpr int kGenuineAt = 1000;
  constexpr unsigned kSeed = 20240611;
  constexpr int kMinutiae = 40;
  constexpr int kSide = 300;
  const ma::TemplateView view = View(FingerTemplate(7, 0));
  const Binary genuine = FingerTemplate(7, 1);
  std::mt19937 random(kSeed);
  std::uniform_int_distribution<int> place(0, kSide - 1);
  std::uniform_real_distribution<double> direction(-M_PI, M_PI);
  const auto madeUp = [&] {
    std::vector<ma::TemplateEntry> entries(kMinutiae);
    for (ma::TemplateEntry& e : entries) {
      e.x = int16_t(place(random));
      e.y = int16_t(place(random));
      e.kind = uint8_t(1 + random() % 2);
      e.direction = float(direction(random));
      e.code = ma::DirectionCode(e.direction);
    }
    return Stored(view, entries);
  };
  FacePtr<ServerBioPassport::Data> data = mServer.Open("alice");
  const Outcome o =
      Dictionary(kFingers, [&](int i) { return VerifyTemplate(data, i == kGenuineAt ? genuine : madeUp()); });
  ExpectAFewTries(o, kFingers, "fingers against alice's passport");
  EXPECT_TRUE(ErrorOf([&] { data->Load(3); }).HasCode(ERROR_TOKENSRV_ACCESS));
  const std::vector<std::string> lines = LockOuts();
  ASSERT_EQ(1u, lines.size());
  std::printf("%s\n", lines[0].c_str());
  EXPECT_NE(std::string::npos, lines[0].find("'alice'"));
  EXPECT_NE(std::string::npos, lines[0].find("127.0.0.1"));
}

constexpr int kPasswords = 2000;
constexpr int kRightAt = 1000;

std::string Guess(int i) { return "guess-" + std::to_string(i); }

// The passwords of the test's accounts.
const char* PasswordOf(const std::string& account) {
  return account == tstest::kAdministrator ? tstest::kAdministratorPassword : "Secret-1";
}

TEST_F(Proofs, ADictionaryOfPasswordsGetsAFewTries) {
  EnrolAlice();
  FacePtr<ServerBioPassport::Data> data = mServer.Open("alice");
  const Outcome o = Dictionary(kPasswords, [&](int i) {
    MemoryProperties reply;
    const std::string password = i == kRightAt ? "Secret-1" : Guess(i);
    return data->Verify(PasswordRequest("alice", password.c_str()), reply);
  });
  ExpectAFewTries(o, kPasswords, "passwords against alice's passport");
  const std::vector<std::string> lines = LockOuts();
  ASSERT_EQ(1u, lines.size());
  std::printf("%s\n", lines[0].c_str());
  EXPECT_NE(std::string::npos, lines[0].find("'alice'"));
}

TEST_F(Proofs, ADictionaryOfPasswordsAgainstTheAdministrationGetsAFewTries) {
  FacePtr<PassportServer::Administration> admin =
      mServer.Administration()->OpenAdministration(BaseString("Passports"));
  const Outcome o = Dictionary(kPasswords, [&](int i) {
    MemoryProperties reply;
    const std::string password = i == kRightAt ? tstest::kAdministratorPassword : Guess(i);
    return admin->Logon(PasswordRequest(tstest::kAdministrator, password.c_str()), reply);
  });
  ExpectAFewTries(o, kPasswords, "passwords against the administration");
  EXPECT_TRUE(ErrorOf([&] { admin->GetEnumerator(); }).HasCode(ERROR_TOKENSRV_ACCESS));
  const std::vector<std::string> lines = LockOuts();
  ASSERT_EQ(1u, lines.size());
  std::printf("%s\n", lines[0].c_str());
  EXPECT_NE(std::string::npos, lines[0].find("'admin'"));
}

// A success starts the count again; five failures in a row lock the account
// out, also across a crash of the server; and the caller's address is
// limited over all the names it tries.
TEST_F(Proofs, FailuresInARowLockTheAccountAndTheAddressAcrossACrash) {
  const int kFew = int(tokensrv::kFailuresBeforeLock) - 1;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kFew; ++i) EXPECT_FALSE(Password("alice", "wrong"));
    EXPECT_TRUE(Password("alice", "Secret-1")) << "round " << round;
  }
  for (int i = 0; i <= kFew; ++i) EXPECT_FALSE(Password("alice", "wrong"));
  EXPECT_TRUE(ErrorOf([&] { Password("alice", "Secret-1"); }).HasCode(ERROR_TOKENSRV_LOCKED));
  // So is the address, whatever name it gives.
  EXPECT_TRUE(ErrorOf([&] { Password("bob", "b0b-pass"); }).HasCode(ERROR_TOKENSRV_LOCKED));
  mServer.Kill();
  ASSERT_TRUE(mServer.Start());
  EXPECT_TRUE(ErrorOf([&] { Password("alice", "Secret-1"); }).HasCode(ERROR_TOKENSRV_LOCKED));
  EXPECT_EQ(1u, LockOuts().size());
  // An administrator clears the locks as the docs say, the server running.
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open((plat::DataRoot() + "/tokenserver/passports.db").c_str(), &db));
  for (const char* key : {"account:alice", "address:127.0.0.1"}) {
    const std::string sql = std::string("DELETE FROM failures WHERE key = '") + key + "'";
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr)) << sqlite3_errmsg(db);
    EXPECT_EQ(1, sqlite3_changes(db)) << key;
  }
  sqlite3_close(db);
  EXPECT_TRUE(Password("alice", "Secret-1"));
}

// With the server's data on a disk full to the last byte, no failure is
// counted: wrong passwords were answered at once with the database's error,
// and the right one was then taken. Now the first wrong one is refused as
// usual and the rest as locked, none sooner than a counted refusal, and the
// right one too; the log says the disk is full. Once space returns, the
// kept failure is written before any other proof and the account's owner
// gets in.
TEST_F(Proofs, OnAFullDiskNoUncountedFailureLetsTheRightPasswordIn) {
  mServer.Kill();
  fmtest::SmallDisk disk(plat::DataRoot() + "/tokenserver", size_t{1} << 20);
  if (!disk.Active()) GTEST_SKIP() << disk.Why();
  ASSERT_TRUE(mServer.Start());
  EXPECT_TRUE(Password("alice", "Secret-1"));
  disk.Fill();
  constexpr int kGuesses = 12;
  for (int i = 0; i < kGuesses; ++i) {
    const auto begun = std::chrono::steady_clock::now();
    const Error e = ErrorOf([&] { EXPECT_FALSE(Password("alice", "wrong")) << i; });
    EXPECT_GE(std::chrono::steady_clock::now() - begun, tokensrv::kRefusalTime) << i;
    EXPECT_EQ(i > 0, e.HasCode(ERROR_TOKENSRV_LOCKED)) << i << ": " << e.Format().c_str();
  }
  EXPECT_TRUE(ErrorOf([&] { Password("alice", "Secret-1"); }).HasCode(ERROR_TOKENSRV_LOCKED));
  EXPECT_TRUE(ErrorOf([&] { Password("bob", "b0b-pass"); }).HasCode(ERROR_TOKENSRV_LOCKED));
  std::istringstream log(fmtest::ReadFile(mServer.LogPath()));
  int full = 0;
  for (std::string line; std::getline(log, line);) full += line.find("disk is full") != std::string::npos;
  EXPECT_EQ(1, full) << fmtest::ReadFile(mServer.LogPath());

  disk.Free();
  MemoryProperties reply;
  EXPECT_TRUE(PassportFrom(2, "bob")->Verify(PasswordRequest("bob", "b0b-pass"), reply));
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open((plat::DataRoot() + "/tokenserver/passports.db").c_str(), &db));
  for (const char* key : {"account:alice", "address:127.0.0.1"}) {
    sqlite3_stmt* q = nullptr;
    ASSERT_EQ(SQLITE_OK,
              sqlite3_prepare_v2(db, "SELECT count FROM failures WHERE key = ?1", -1, &q, nullptr));
    sqlite3_bind_text(q, 1, key, -1, SQLITE_STATIC);
    EXPECT_EQ(SQLITE_ROW, sqlite3_step(q)) << key;
    EXPECT_EQ(1, sqlite3_column_int(q, 0)) << key;
    sqlite3_finalize(q);
  }
  sqlite3_close(db);
  EXPECT_TRUE(Password("alice", "Secret-1"));
}

TEST_F(Proofs, TheAddressIsLockedOverAllTheNamesItTries) {
  for (uint32_t i = 0; i < tokensrv::kFailuresBeforeLock; ++i)
    EXPECT_FALSE(Password(("nobody" + std::to_string(i)).c_str(), "wrong"));
  EXPECT_TRUE(ErrorOf([&] { Password("alice", "Secret-1"); }).HasCode(ERROR_TOKENSRV_LOCKED));
  const std::vector<std::string> lines = LockOuts();
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("the address 127.0.0.1")) << lines[0];
}

// A wrong password takes one password check whatever the name, so that the
// time of a refusal tells nobody who the administrators are. The server's
// trace of the checks counts them.
TEST_F(Proofs, AWrongPasswordIsCheckedWhateverTheName) {
  const std::string trace = TraceChecks();
  struct Attempt {
    const char* name;
    bool so;
  };
  // An administrator, a user and an unknown name, as security officer; a
  // user who may not open the passport, as himself.
  const Attempt attempts[] = {{"admin", true}, {"bob", true}, {"nobody", true}, {"bob", false}};
  for (const Attempt& a : attempts) EXPECT_FALSE(Password(a.name, "wrong", a.so)) << a.name;
  ASSERT_EQ(0, mServer.Stop());
  const std::string text = fmtest::ReadFile(trace);
  EXPECT_EQ(1u, Count(text, "==> SSPLogonUser TESTDOM\\admin")) << text;
  EXPECT_EQ(1u, Count(text, "==> SSPLogonUser TESTDOM\\nobody")) << text;
  EXPECT_EQ(2u, Count(text, "==> SSPLogonUser TESTDOM\\bob")) << text;
}

// ---- NTLM guesses ----

// An attacker guesses the administrator's password by NTLM and logs on as
// himself after every four guesses, which clears his address's count: the
// guesses count against the account their last token names, locked after
// five, the right password (tried among them and after) refused then.
TEST_F(Proofs, NtlmGuessesAtTheAdministratorBetweenOwnLogonsLockTheAdministrator) {
  constexpr int kGuesses = 200;
  constexpr int kRight = 100;
  constexpr int kOwnEvery = 4;
  const FacePtr<PassportServer::Administration> attacker =
      mServer.Administration()->OpenAdministration(BaseString("Passports"));
  const FacePtr<PassportServer::Administration> own =
      mServer.Administration()->OpenAdministration(BaseString("Passports"));
  int ownLogons = 0;
  const Outcome o = Dictionary(kGuesses, [&](int i) {
    MemoryProperties reply;
    if (i % kOwnEvery == 0 && own->Logon(PasswordRequest("bob", "b0b-pass"), reply)) ++ownLogons;
    const std::string password = i == kRight ? tstest::kAdministratorPassword : Guess(i);
    return NtlmLogon(attacker, tstest::kAdministrator, password.c_str());
  });
  ExpectAFewTries(o, kGuesses, "NTLM guesses at the administrator between logons of bob");
  EXPECT_EQ(kGuesses / kOwnEvery, ownLogons);
  EXPECT_TRUE(ErrorOf([&] {
                NtlmLogon(attacker, tstest::kAdministrator, tstest::kAdministratorPassword);
              }).HasCode(ERROR_TOKENSRV_LOCKED));
  EXPECT_TRUE(ErrorOf([&] { attacker->GetEnumerator(); }).HasCode(ERROR_TOKENSRV_ACCESS));
  const std::vector<std::string> lines = LockOuts();
  ASSERT_EQ(1u, lines.size());
  std::printf("%s\n", lines[0].c_str());
  EXPECT_NE(std::string::npos, lines[0].find("the account 'admin'")) << lines[0];
}

// The same from fifty addresses, four guesses from each: no address is
// locked, the administrator is, wherever he then logs on from.
TEST_F(Proofs, NtlmGuessesAtTheAdministratorFromManyAddressesLockTheAdministrator) {
  constexpr uint32_t kAddresses = 50;
  constexpr uint32_t kEach = tokensrv::kFailuresBeforeLock - 1;
  constexpr uint32_t kFirst = 0x010101;  // 127.1.1.1
  constexpr int kRight = 120;
  std::vector<FacePtr<PassportServer::Administration>> from;
  for (uint32_t a = 0; a < kAddresses; ++a) from.push_back(AdministrationFrom(kFirst + a));
  const Outcome o = Dictionary(int(kAddresses * kEach), [&](int i) {
    const std::string password = i == kRight ? tstest::kAdministratorPassword : Guess(i);
    return NtlmLogon(from[size_t(i) / kEach], tstest::kAdministrator, password.c_str());
  });
  ExpectAFewTries(o, int(kAddresses * kEach), "NTLM guesses at the administrator from 50 addresses");
  const FacePtr<PassportServer::Administration> fresh = AdministrationFrom(kFirst + kAddresses);
  EXPECT_TRUE(ErrorOf([&] {
                NtlmLogon(fresh, tstest::kAdministrator, tstest::kAdministratorPassword);
              }).HasCode(ERROR_TOKENSRV_LOCKED));
  MemoryProperties reply;
  EXPECT_TRUE(ErrorOf([&] {
                fresh->Logon(PasswordRequest(tstest::kAdministrator, tstest::kAdministratorPassword), reply);
              }).HasCode(ERROR_TOKENSRV_LOCKED));
  const std::vector<std::string> lines = LockOuts();
  ASSERT_EQ(1u, lines.size());
  std::printf("%s\n", lines[0].c_str());
  EXPECT_NE(std::string::npos, lines[0].find("from 127.1.1.2:")) << lines[0];
  EXPECT_NE(std::string::npos, lines[0].find("the account 'admin'")) << lines[0];
  EXPECT_EQ(std::string::npos, lines[0].find("the address")) << lines[0];
}

// NTLM proofs on alice's passport as security officer that name the
// administrator count against the administrator, not against alice.
TEST_F(Proofs, NtlmProofsOnAPassportCountAgainstTheAccountTheyName) {
  EnrolAlice();
  const FacePtr<ServerBioPassport::Data> data = PassportFrom(0x010201, "alice");
  for (uint32_t i = 0; i < tokensrv::kFailuresBeforeLock; ++i)
    EXPECT_FALSE(NtlmVerify(data, tstest::kAdministrator, Guess(int(i)).c_str(), true));
  MemoryProperties reply;
  EXPECT_TRUE(ErrorOf([&] {
                AdministrationFrom(0x010202)->Logon(
                    PasswordRequest(tstest::kAdministrator, tstest::kAdministratorPassword), reply);
              }).HasCode(ERROR_TOKENSRV_LOCKED));
  EXPECT_TRUE(PassportFrom(0x010203, "alice")->Verify(PasswordRequest("alice", "Secret-1"), reply));
  const std::vector<std::string> lines = LockOuts();
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("the account 'admin'")) << lines[0];
  EXPECT_NE(std::string::npos, lines[0].find("the address 127.1.2.1")) << lines[0];
}

// ---- NTLM messages that name their account as no client writes it ----

// One road of NTLM proofs of an account: a proof from 127.<address> with a
// last token of the given form and password.
using CraftedProof = std::function<bool(const ntlmtest::Form&, const char* password, uint32_t address)>;

// Messages that prove the account's password to the mechanism but name it
// only as the mechanism reads it (a NUL after the user name, the Unicode
// flag cleared, a long user name, a NUL in the domain) are refused
// unchecked and counted against their address, right password or wrong;
// the account's own count is untouched by them and, once plain guesses
// locked it, stays locked.
void ExpectCraftedClaimsRefused(const char* account, const CraftedProof& prove, uint32_t firstAddress,
                                const std::function<std::vector<std::string>()>& lockOuts) {
  const auto accepted = [&](const ntlmtest::Form& form, const char* password, uint32_t address) {
    bool passed = false;
    const Error e = ErrorOf([&] { passed = prove(form, password, address); });
    EXPECT_TRUE(e.GetLayerCount() == 0 || e.HasCode(ERROR_TOKENSRV_LOCKED)) << e.Format().c_str();
    return passed;
  };
  const ntlmtest::Form& plain = ntlmtest::Forms()[0];
  uint32_t address = firstAddress;
  // The test's own messages prove the password in their plain form.
  ASSERT_TRUE(accepted(plain, PasswordOf(account), address++)) << account;
  for (const ntlmtest::Form& form : ntlmtest::Forms()) {
    if (form.plain) continue;
    SCOPED_TRACE(form.what);
    const uint32_t from = address++;
    for (uint32_t i = 0; i + 1 < tokensrv::kFailuresBeforeLock; ++i)
      EXPECT_FALSE(accepted(form, Guess(int(i)).c_str(), from));
    EXPECT_FALSE(accepted(form, PasswordOf(account), from)) << "the right password in this form";
    // Counted against the address: five failures lock it.
    EXPECT_TRUE(ErrorOf([&] { prove(plain, PasswordOf(account), from); }).HasCode(ERROR_TOKENSRV_LOCKED));
  }
  // Not against the account: it still passes, then plain guesses lock it.
  ASSERT_TRUE(accepted(plain, PasswordOf(account), address++));
  const uint32_t guesser = address++;
  for (uint32_t i = 0; i < tokensrv::kFailuresBeforeLock; ++i)
    EXPECT_FALSE(accepted(plain, Guess(int(i)).c_str(), guesser));
  // Locked, the right password in any form is refused, and the lock is kept.
  for (const ntlmtest::Form& form : ntlmtest::Forms()) {
    SCOPED_TRACE(form.what);
    EXPECT_FALSE(accepted(form, PasswordOf(account), address++));
  }
  EXPECT_TRUE(ErrorOf([&] { prove(plain, PasswordOf(account), address++); }).HasCode(ERROR_TOKENSRV_LOCKED));
  bool accountLine = false;
  for (const std::string& line : lockOuts())
    accountLine = accountLine || line.find("the account '" + std::string(account) + "'") != std::string::npos;
  EXPECT_TRUE(accountLine);
}

TEST_F(Proofs, CraftedNtlmLogonsOfTheAdministrationAreReadAsTheMechanismReadsThem) {
  ExpectCraftedClaimsRefused(
      tstest::kAdministrator,
      [&](const ntlmtest::Form& form, const char* password, uint32_t address) {
        const FacePtr<PassportServer::Administration> admin = AdministrationFrom(address);
        return tstest::CraftedRoundTrip(
            [&](const Properties& q, Properties& r) { return admin->Logon(q, r); }, form,
            tstest::kAdministrator, password);
      },
      0x030101, [&] { return LockOuts(); });
}

TEST_F(Proofs, CraftedNtlmProofsOfASecurityOfficerAreReadAsTheMechanismReadsThem) {
  EnrolAlice();
  ExpectCraftedClaimsRefused(
      tstest::kAdministrator,
      [&](const ntlmtest::Form& form, const char* password, uint32_t address) {
        const FacePtr<ServerBioPassport::Data> data = PassportFrom(address, "alice");
        return tstest::CraftedRoundTrip(
            [&](const Properties& q, Properties& r) { return data->Verify(q, r); }, form,
            tstest::kAdministrator, password, true);
      },
      0x030201, [&] { return LockOuts(); });
}

TEST_F(Proofs, CraftedNtlmProofsOfAPassportsOwnerAreReadAsTheMechanismReadsThem) {
  EnrolAlice();
  ExpectCraftedClaimsRefused(
      "alice",
      [&](const ntlmtest::Form& form, const char* password, uint32_t address) {
        const FacePtr<ServerBioPassport::Data> data = PassportFrom(address, "alice");
        return tstest::CraftedRoundTrip(
            [&](const Properties& q, Properties& r) { return data->Verify(q, r); }, form, "alice", password);
      },
      0x030301, [&] { return LockOuts(); });
}

// ---- a full server ----

struct Times {
  std::vector<double> open, verify, load;  // milliseconds
};

double Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void Report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return;
  std::printf("  %-6s median %.1f ms, range %.1f-%.1f ms (%zu)\n", what, ms[ms.size() / 2], ms.front(),
              ms.back(), ms.size());
}

// The server full of connections from as many addresses, each making a
// real call every second, one more address joining every second: a client
// that opens its passport, takes 3 s for the finger, proves himself and
// loads it is served every time, and a client that proved himself keeps
// his connection, idle all the while.
TEST_F(Proofs, AFloodOfCallingAddressesLeavesTheClientsThatProveThemselvesServed) {
  constexpr uint32_t kFlood = 1022;
  constexpr int kRounds = 3;
  constexpr auto kFinger = std::chrono::seconds(3);
  constexpr int kDrivers = 4;
  constexpr uint32_t kFloodLocations = 0x10000;  // above the legitimate clients'
  EnrolAlice();
  // A legitimate round from 127.0.0.<from>: open, wait for the finger
  // (meanwhile), prove, load.
  const auto legitimate = [&](uint32_t from, Times& t, const std::function<void()>& meanwhile) {
    FacePtr<ServerBioPassport::Data> data;
    auto start = std::chrono::steady_clock::now();
    Error e = ErrorOf([&] { data = PassportFrom(from, "alice"); });
    tstest::gSourceAddress = 0;
    t.open.push_back(Ms(std::chrono::steady_clock::now() - start));
    if (e.GetLayerCount() != 0 || !data) {
      ADD_FAILURE() << "open from " << from << ": " << e.Format().c_str();
      return;
    }
    meanwhile();
    MemoryProperties reply;
    bool verified = false;
    start = std::chrono::steady_clock::now();
    e = ErrorOf([&] { verified = data->Verify(PasswordRequest("alice", "Secret-1"), reply); });
    t.verify.push_back(Ms(std::chrono::steady_clock::now() - start));
    if (e.GetLayerCount() != 0 || !verified) {
      ADD_FAILURE() << "verify from " << from << ": " << e.Format().c_str();
      return;
    }
    start = std::chrono::steady_clock::now();
    e = ErrorOf([&] { EXPECT_EQ(1u, data->Load(3).GetNumber(BaseString("VR"), 0)); });
    t.load.push_back(Ms(std::chrono::steady_clock::now() - start));
    EXPECT_EQ(0u, e.GetLayerCount()) << "load from " << from << ": " << e.Format().c_str();
  };
  Times quiet;
  for (int r = 0; r < kRounds; ++r) legitimate(0x000A00 + uint32_t(r), quiet, [] {});

  // The flood: kDrivers threads call their connections in turn.
  struct Driver {
    std::mutex lock;
    std::vector<FacePtr<PassportServer::AdministrationFactory>> calling;
  };
  std::vector<Driver> drivers(kDrivers);
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> flooding{0};
  uint32_t next = 0;
  const auto addFlooder = [&] {
    const uint32_t n = next++;
    tstest::gSourceAddress = 0x7F080000u | ((n / 250) << 8) | (n % 250 + 1);  // 127.8.x.1-250
    FacePtr<PassportServer::AdministrationFactory> factory;
    const Error e = ErrorOf([&] {
      factory = FacePtr<PassportServer::AdministrationFactory>(
          BaseString(hostclient::kAdministrationFactoryClass),
          mServer.Location(int(kFirstTimeout + kFloodLocations + n)));
      factory->GetModulesStatus();
    });
    tstest::gSourceAddress = 0;
    if (e.GetLayerCount() != 0) return;
    ++flooding;
    Driver& d = drivers[n % kDrivers];
    std::lock_guard<std::mutex> g(d.lock);
    d.calling.push_back(factory);
  };
  std::vector<std::thread> threads;
  // However the test ends, the flood stops first.
  struct Joined {
    std::atomic<bool>& stop;
    std::vector<std::thread>& threads;
    ~Joined() {
      stop = true;
      for (std::thread& t : threads)
        if (t.joinable()) t.join();
    }
  } joined{stop, threads};
  for (Driver& d : drivers)
    threads.emplace_back([&] {
      while (!stop) {
        const auto round = std::chrono::steady_clock::now();
        std::vector<FacePtr<PassportServer::AdministrationFactory>> calling;
        {
          std::lock_guard<std::mutex> g(d.lock);
          calling = d.calling;
        }
        for (const auto& f : calling) {
          if (stop) break;
          ErrorOf([&] { f->GetModulesStatus(); });  // one that lost its connection fails
        }
        std::this_thread::sleep_until(round + std::chrono::seconds(1));
      }
    });
  const auto floodStart = std::chrono::steady_clock::now();
  while (next < kFlood) addFlooder();
  const double fillSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - floodStart).count();
  // One new address a second while the clients wait.
  const auto churn = [&](std::chrono::steady_clock::duration d) {
    const auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) {
      const auto second = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      addFlooder();
      std::this_thread::sleep_until(std::min(second, end));
    }
  };
  // A client that proved himself, then stays idle through the rounds.
  const FacePtr<ServerBioPassport::Data> idle = PassportFrom(0x000B01, "alice");
  MemoryProperties reply;
  bool verified = false;
  const Error e = ErrorOf([&] { verified = idle->Verify(PasswordRequest("alice", "Secret-1"), reply); });
  ASSERT_TRUE(verified) << e.Format().c_str();
  const auto idleSince = std::chrono::steady_clock::now();
  Times flooded;
  for (int r = 0; r < kRounds; ++r) legitimate(0x000C00 + uint32_t(r), flooded, [&] { churn(kFinger); });
  const double idleSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - idleSince).count();
  EXPECT_EQ(0u, ErrorOf([&] { idle->Load(3); }).GetLayerCount()) << "after " << idleSeconds << " s idle";
  stop = true;
  for (std::thread& t : threads) t.join();
  std::printf("%u flooding connections (filled in %.1f s), %u joined; proved client idle %.1f s\n",
              flooding.load(), fillSeconds, next - kFlood, idleSeconds);
  std::printf("without the flood:\n");
  Report("open", quiet.open);
  Report("verify", quiet.verify);
  Report("load", quiet.load);
  std::printf("with the flood:\n");
  Report("open", flooded.open);
  Report("verify", flooded.verify);
  Report("load", flooded.load);
}

// ---- bursts ----

// A hundred callers on a hundred addresses each open alice's passport, then
// all send four wrong proofs at once: five are checked, as five in a row
// would be, the rest refused unchecked, and then her own proof too. The
// server's trace counts the checks it made.
void Proofs::Burst(const char* what, const std::string& checkLine,
                   const std::function<MemoryProperties()>& wrong, const MemoryProperties& right) {
  constexpr uint32_t kCallers = 100;
  constexpr int kEach = 4;
  EnrolAlice();
  const std::string trace = TraceChecks();
  std::vector<FacePtr<ServerBioPassport::Data>> passports;
  std::vector<std::vector<MemoryProperties>> requests(kCallers);
  for (uint32_t c = 0; c < kCallers; ++c) {
    passports.push_back(PassportFrom(0x020001 + c, "alice"));  // 127.2.0.1 on
    for (int k = 0; k < kEach; ++k) requests[c].push_back(wrong());
  }
  std::atomic<int> accepted{0};
  std::atomic<int> refused{0};
  std::atomic<int> locked{0};
  std::latch go(kCallers + 1);
  std::vector<std::thread> callers;
  for (uint32_t c = 0; c < kCallers; ++c)
    callers.emplace_back([&, c] {
      go.arrive_and_wait();
      for (const MemoryProperties& request : requests[c]) {
        MemoryProperties reply;
        bool passed = false;
        const Error e = ErrorOf([&] { passed = passports[c]->Verify(request, reply); });
        if (e.HasCode(ERROR_TOKENSRV_LOCKED))
          ++locked;
        else if (e.GetLayerCount() != 0)
          ADD_FAILURE() << "caller " << c << ": " << e.Format().c_str();
        else
          ++(passed ? accepted : refused);
      }
    });
  const auto start = std::chrono::steady_clock::now();
  go.arrive_and_wait();
  for (std::thread& t : callers) t.join();
  Outcome o;
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  o.tried = int(kCallers) * kEach;
  o.accepted = accepted;
  o.refused = refused;
  o.locked = locked;
  ExpectAFewTries(o, int(kCallers) * kEach, what);
  MemoryProperties reply;
  EXPECT_TRUE(ErrorOf([&] { passports[0]->Verify(right, reply); }).HasCode(ERROR_TOKENSRV_LOCKED));
  passports.clear();
  ASSERT_EQ(0, mServer.Stop());
  EXPECT_EQ(size_t(tokensrv::kFailuresBeforeLock), Count(fmtest::ReadFile(trace), checkLine));
}

TEST_F(Proofs, ABurstOfWrongFingersGetsNoMoreChecksThanFingersInARow) {
  const Binary wrong = tstest::RecordArchive(FingerTemplate(8, 1));
  const auto request = [](const Binary& record) {
    MemoryProperties r;
    r.SetBinary(BaseString("BI"), Binary(record.GetData(), record.GetSize()));  // a buffer of its own
    r.SetString(BaseString("TY"), BaseString(tstest::kNode));
    return r;
  };
  Burst(
      "a burst of wrong fingers", "a finger of 'alice' is checked", [&] { return request(wrong); },
      request(tstest::RecordArchive(FingerTemplate(7, 1))));
}

TEST_F(Proofs, ABurstOfWrongPasswordsGetsNoMoreChecksThanPasswordsInARow) {
  int n = 0;
  Burst(
      "a burst of wrong passwords", "==> SSPLogonUser TESTDOM\\alice",
      [&] { return PasswordRequest("alice", Guess(n++).c_str()); }, PasswordRequest("alice", "Secret-1"));
}

// The time of a refused password tells nobody whether the name exists: the
// mechanism refuses a name it does not know sooner than a wrong password of
// one it knows, and the server answers both no sooner than its refusal
// time. Each wrong password is followed by alice's right one, which clears
// the address; every unknown name is new.
TEST_F(Proofs, ARefusalTakesAsLongForAnUnknownNameAsForAKnownOne) {
  constexpr int kRuns = 40;
  constexpr double kRefusalMs = 20;  // the server's refusal time
  const FacePtr<ServerBioPassport::Data> data = mServer.Open("alice");
  const FacePtr<PassportServer::Administration> admin =
      mServer.Administration()->OpenAdministration(BaseString("Passports"));
  using Send = std::function<bool(const MemoryProperties&)>;
  const Send verify = [&](const MemoryProperties& q) {
    MemoryProperties r;
    return data->Verify(q, r);
  };
  const Send logon = [&](const MemoryProperties& q) {
    MemoryProperties r;
    return admin->Logon(q, r);
  };
  for (const auto& [what, send] : {std::pair<const char*, Send>{"Verify", verify}, {"Logon", logon}}) {
    std::vector<double> known;
    std::vector<double> unknown;
    for (int i = 0; i < kRuns; ++i) {
      for (const bool exists : {true, false}) {
        const std::string name = exists ? std::string("alice") : "nobody-" + std::to_string(i);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(send(PasswordRequest(name.c_str(), "wrong")));
        (exists ? known : unknown)
            .push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        EXPECT_TRUE(send(PasswordRequest("alice", "Secret-1")));
      }
    }
    for (std::vector<double>* v : {&known, &unknown}) std::sort(v->begin(), v->end());
    std::printf(
        "%s refused in ms, median (range) of %d: alice %.2f (%.2f to %.2f), unknown %.2f (%.2f to %.2f)\n",
        what, kRuns, known[kRuns / 2], known.front(), known.back(), unknown[kRuns / 2], unknown.front(),
        unknown.back());
    EXPECT_GE(known.front(), kRefusalMs) << what;
    EXPECT_GE(unknown.front(), kRefusalMs) << what;
  }
}

// ---- shares of a full server ----

// A full server keeps an account's proved connections up to its share of
// the places; a newcomer takes the longest idle connection of the account
// holding the most. An account counts as one wherever and however it proved
// itself: by the administration's logon ("TESTDOM\bob" as proved) and on its
// passport ("bob"), and an administrator's proofs on others' passports
// count under him. The server has room for 7 connections here (the least
// open-file limit that leaves them), so a share is one
// connection and 7 proofs fill it: alice's own 3 came first and are the
// longest idle, the 4 of the other account would each count below hers
// under two names.
TEST_F(Proofs, AFullServerCountsProvedConnectionsPerAccountWhateverTheName) {
  constexpr unsigned kPlaces = 7;
  uint32_t openFiles = corelib::kDescriptorSpare;
  while (corelib::DescriptorsAt(openFiles).connections < kPlaces) ++openFiles;
  enum Kind { kAliceOwn, kBobLogon, kBobOwn, kAdminOnAlice, kAdminOnBob };
  struct Case {
    const char* what;
    std::vector<Kind> held;  // in this order, alice's first
    size_t taken;            // the index of the connection that gives way
  } cases[] = {
      {"one account by logon and on its passport",
       {kAliceOwn, kAliceOwn, kAliceOwn, kBobLogon, kBobLogon, kBobOwn, kBobOwn},
       3},
      {"an administrator on others' passports",
       {kAliceOwn, kAliceOwn, kAliceOwn, kAdminOnAlice, kAdminOnAlice, kAdminOnBob, kAdminOnBob},
       3},
  };
  EnrolAlice();
  mServer.Stop();
  mServer.LimitOpenFiles(openFiles);
  uint32_t address = 0x000D01;  // 127.0.13.1 on: none holds a connection
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(mServer.Start());
    // Each connection's cheap call: fails once the server took it.
    std::vector<std::function<void()>> calls;
    for (Kind kind : c.held) {
      MemoryProperties reply;
      if (kind == kBobLogon) {
        const FacePtr<PassportServer::Administration> a = AdministrationFrom(address++);
        ASSERT_TRUE(a->Logon(PasswordRequest("bob", "b0b-pass"), reply));
        calls.push_back([a] { a->Begin(); });
        continue;
      }
      const FacePtr<ServerBioPassport::Data> d =
          PassportFrom(address++, kind == kAliceOwn || kind == kAdminOnAlice ? "alice" : "bob");
      const MemoryProperties proof = kind == kAliceOwn ? PasswordRequest("alice", "Secret-1")
                                     : kind == kBobOwn ? PasswordRequest("bob", "b0b-pass")
                                                       : PasswordRequest("admin", "Adm1n-pass", true);
      ASSERT_TRUE(d->Verify(proof, reply));
      calls.push_back([d] { d->Load(0); });
    }
    // The server is full: the administrator, from an address of its own,
    // takes a place.
    const auto start = std::chrono::steady_clock::now();
    tstest::gSourceAddress = 0x7F000000u | address;
    const Error e = ErrorOf([&] {
      tstest::Server::Admin(
          FacePtr<PassportServer::AdministrationFactory>(BaseString(hostclient::kAdministrationFactoryClass),
                                                         mServer.Location(int(kFirstTimeout + address))));
    });
    tstest::gSourceAddress = 0;
    ++address;
    EXPECT_EQ(0u, e.GetLayerCount()) << e.Format().c_str();
    std::printf("%s: the administrator served in %.1f ms\n", c.what,
                Ms(std::chrono::steady_clock::now() - start));
    std::vector<bool> gone;
    for (const auto& call : calls) gone.push_back(ErrorOf(call).GetLayerCount() != 0);
    std::vector<bool> expected(calls.size(), false);
    expected[c.taken] = true;
    EXPECT_EQ(expected, gone);
    EXPECT_TRUE(mServer.Alive());
    mServer.Stop();
  }
}

// A server whose configuration names no domain, neither its own nor its
// account's, takes no account of any domain.
TEST_F(Proofs, WithoutADomainOnlyNamesWithoutOneAreTaken) {
  EnrolAlice();
  mServer.WriteConfig(
      "Ldap {\r\n\tUser = \"tokensrv\";\r\n\tPassword = \"Srv-pass\";\r\n}\r\n"
      "Server {\r\n\tAdministrators = \"admin\";\r\n}\r\n");
  mServer.Stop();
  ASSERT_TRUE(mServer.Start());
  EXPECT_FALSE(Password("OTHERDOM\\alice", "Other-1"));
  EXPECT_FALSE(Password("TESTDOM\\alice", "Secret-1"));
  FacePtr<PassportServer::Administration> admin =
      mServer.Administration()->OpenAdministration(BaseString("Passports"));
  MemoryProperties reply;
  EXPECT_FALSE(admin->Logon(PasswordRequest("OTHERDOM\\admin", "Other-adm"), reply));
  EXPECT_TRUE(ErrorOf([&] { admin->GetEnumerator(); }).HasCode(ERROR_TOKENSRV_ACCESS));
}

// The administrators' group as the file is typed: a string holds no
// escapes, so one backslash parts a domain from its user.
TEST_F(Proofs, AnAdministratorIsNamedWithOneBackslash) {
  mServer.WriteConfig(tstest::Config("Srv-pass", "", "\tAdministrators = \"bob; TESTDOM\\admin\";\r\n"));
  mServer.Stop();
  ASSERT_TRUE(mServer.Start());
  EXPECT_NO_THROW(mServer.Admin()->GetEnumerator());
  EXPECT_NO_THROW(mServer.Admin("bob", "b0b-pass")->GetEnumerator());
}

}  // namespace
