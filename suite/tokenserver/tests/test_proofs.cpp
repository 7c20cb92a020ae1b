// Attacks on the token server's proofs by a peer on loopback: a stored
// template sent back altered, dictionaries of fingers and passwords against
// a passport and the administration, the cost of a refused password, and a
// configuration without a domain.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Archive.h"
#include "CopyCheck.h"
#include "ErrorCodes.h"
#include "Lockout.h"
#include "TsFinger.h"
#include "TsServer.h"
#include "matchalg/matcher.h"
#include "matchalg/stored.h"
#include "matchalg/template.h"
#include "plat/registry.h"
#include "plat/regkey.h"
#include "plat/testhooks.h"

namespace {

using tstest::EnrolledPassport;
using tstest::ErrorOf;
using tstest::FingerTemplate;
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
  int accepted = 0;
  int refused = 0;  // checked and refused
  int locked = 0;   // refused unchecked
  double seconds = 0;
};

// Tries attempt(i) for i in 0..count, counting what came back.
Outcome Dictionary(int count, const std::function<bool(int)>& attempt) {
  Outcome o;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    bool accepted = false;
    const Error e = ErrorOf([&] { accepted = attempt(i); });
    if (e.HasCode(ERROR_TOKENSRV_LOCKED))
      ++o.locked;
    else if (e.GetLayerCount() != 0)
      ADD_FAILURE() << "attempt " << i << ": " << e.Format().c_str();
    else
      ++(accepted ? o.accepted : o.refused);
  }
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return o;
}

void ExpectAFewTries(const Outcome& o, int count, const char* what) {
  std::printf("%s: %d tried in %.1f s: %d accepted, %d checked and refused, %d refused unchecked\n", what,
              count, o.seconds, o.accepted, o.refused, o.locked);
  EXPECT_EQ(0, o.accepted);
  EXPECT_EQ(int(tokensrv::kFailuresBeforeLock), o.refused);
  EXPECT_EQ(count - o.refused, o.locked);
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
  const std::string trace = fmtest::MakeTempDir("trace") + "/fmtokensrv.trace";
  plat::SetAdministratorForTest(1);
  {
    plat::RegKey key;
    ASSERT_EQ(0, key.Create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\zdbg_trace\\1.0\\fmtokensrv",
                            plat::KEY_ALL_ACCESS));
    ASSERT_EQ(0, key.WriteString(" option_target", trace.c_str()));
    ASSERT_EQ(0, key.WriteString("UserTest", "d"));
  }
  plat::SetAdministratorForTest(-1);
  mServer.Stop();
  ASSERT_TRUE(mServer.Start());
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
  for (const char* name : {"admin", "nobody"}) {
    const std::string entry = std::string("==> SSPLogonUser TESTDOM\\") + name;
    size_t n = 0;
    for (size_t at = text.find(entry); at != std::string::npos; at = text.find(entry, at + 1)) ++n;
    EXPECT_EQ(1u, n) << name << "\n" << text;
  }
  const std::string bob = "==> SSPLogonUser TESTDOM\\bob";
  size_t n = 0;
  for (size_t at = text.find(bob); at != std::string::npos; at = text.find(bob, at + 1)) ++n;
  EXPECT_EQ(2u, n) << text;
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
