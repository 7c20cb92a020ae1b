// The settings behind the security wizards without a window: the stored
// password against values computed apart from this code (openssl kdf
// SCRYPT over the UTF-8 password; the earlier form: openssl md5 over the
// salt, a zero byte, the UTF-8 password and a zero byte), its check against
// the registry, what another account can read of it, fast user switching
// and the mode.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "Error.h"
#include "PersistentProperties.h"
#include "SecuritySettings.h"
#include "fmtest.h"
#include "plat/testhooks.h"
#include "plat/text.h"

namespace {

using security::LegacyAdminDigest;

const char kGatemark[] = "Kestrune\\Gatemark\\1.0";
// Where the password is kept, readable by administrators only.
const char kProtected[] = "Kestrune\\Gatemark\\1.0\\Protected";

std::string Hex(const Binary& b) {
  std::string out;
  char two[3];
  for (uint32_t i = 0; i < b.GetSize(); ++i) {
    std::snprintf(two, sizeof two, "%02x", b.GetBegin()[i]);
    out += two;
  }
  return out;
}

BaseString S(const char* text) { return BaseString(text); }

Binary FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return Binary(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// "Administrator" in the bag, empty when missing.
Binary StoredIn(const char* bag) {
  PersistentProperties p;
  p.Open(S(bag), false);
  return p.GetBinary(S("Administrator"), Binary());
}

void Put(const char* bag, const Binary& value) {
  PersistentProperties p;
  p.Open(S(bag), false);
  p.SetBinary(S("Administrator"), value);
}

bool Check(const char* password) { return security::CheckAdminPassword(S(password)); }

// What a program says on its standard output.
std::string OutputOf(const std::vector<std::string>& argv) {
  int out = -1;
  const int pid = fmtest::SpawnWithOutput(argv, &out);
  std::string text;
  if (pid <= 0) return text;
  char buf[4096];
  for (ssize_t n; (n = ::read(out, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(out);
  fmtest::Wait(pid);
  return text;
}

std::vector<std::string> AsNobody(std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  return argv;
}

// Whether text holds any eight bytes in a row of value, as they are or in
// hex digits of either case (as reg shows a binary value).
bool HoldsPartOf(const std::string& text, const Binary& value) {
  const std::string bytes(reinterpret_cast<const char*>(value.GetBegin()), value.GetSize());
  const std::string hex = Hex(value);
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (size_t i = 0; i + 8 <= bytes.size(); i += 4)
    for (const std::string& piece : {bytes.substr(i, 8), hex.substr(2 * i, 16), upper.substr(2 * i, 16)})
      if (text.find(piece) != std::string::npos) return true;
  return false;
}

const char kGatemarkKey[] = "HKLM\\SOFTWARE\\Kestrune\\Gatemark\\1.0";

// What another account (nobody) reads of a key of the data root through the
// reg tool: the key and every key below it.
std::string KeyAsNobody(const std::string& root, const std::string& key) {
  const std::vector<std::string> reg{"env", "FENMARK_ROOT=" + root, fmtest::BinPath("reg"), "query"};
  std::string seen = OutputOf(AsNobody({reg[0], reg[1], reg[2], reg[3], key}));
  for (size_t at = seen.find(key + "\\"); at != std::string::npos; at = seen.find(key + "\\", at + 1)) {
    const std::string sub = seen.substr(at, seen.find('\n', at) - at);
    seen += OutputOf(AsNobody({reg[0], reg[1], reg[2], reg[3], sub}));
  }
  return seen;
}

// Every file below root that an account can open: nobody's, or (asNobody
// false) this process's.
std::string FilesBelow(const std::string& root, bool asNobody) {
  const std::vector<std::string> scan{"/bin/sh", "-c", "find \"$0\" -type f -exec cat {} + 2>/dev/null",
                                      root};
  return OutputOf(asNobody ? AsNobody(scan) : scan);
}

// The service (idhost) on the test's data root, with every plug-in of the
// build; stopped when the object goes.
class RunningService {
 public:
  RunningService() {
    mLog = fmtest::MakeTempDir("idhost") + "/stderr";
    mPid =
        fmtest::Spawn({"/bin/sh", "-c", "exec \"$0\" 2>\"$1\" </dev/null", fmtest::BinPath("idhost"), mLog});
  }
  ~RunningService() {
    if (mPid <= 0) return;
    ::kill(mPid, SIGTERM);
    if (!fmtest::WaitUntil([this] { return Ended(); }, std::chrono::seconds(60))) {
      ::kill(mPid, SIGKILL);
      fmtest::Wait(mPid);
    }
  }
  RunningService(const RunningService&) = delete;
  RunningService& operator=(const RunningService&) = delete;
  // Until it says where it listens (true), or ends.
  bool Listens() {
    const auto says = [this] { return Log().find("idhost: listening on") != std::string::npos; };
    return mPid > 0 && fmtest::WaitUntil([&] { return says() || Ended(); }, std::chrono::seconds(60)) &&
           says();
  }
  std::string Log() const { return fmtest::ReadFile(mLog); }

 private:
  bool Ended() {
    int status = 0;
    return ::waitpid(mPid, &status, WNOHANG) == mPid;
  }
  int mPid = -1;
  std::string mLog;
};

class SecuritySettings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    GetClassMgr()->Register(BaseString(fmtest::BinPath("cryptkit.so").c_str()));
  }
  void SetUp() override {
    for (const char* bag :
         {"Kestrune\\Gatemark\\1.0", "Orvane\\Passport", "Microsoft\\Windows NT\\CurrentVersion\\Winlogon"}) {
      PersistentProperties p;
      p.Open(S(bag), false);
      p.DeleteBag();
    }
  }
  static PersistentProperties& Bag(PersistentProperties& p, const char* name) {
    p.Open(S(name), false);
    return p;
  }
};

TEST_F(SecuritySettings, EarlierDigestIsSaltedMd5OfUtf8TextsWithTheirZeroBytes) {
  struct Case {
    const char* password;
    uint32_t codePage;
    const char* md5;
  };
  const Case cases[] = {
      {"secret", 0, "ae4f9a14b6f3f39143f211f05f34917f"},
      {"", 0, "c5c8ef4ab55cc718b72c351c8202b38a"},
      {"P\xC3\xA4ss w\xC3\xB6rt", 0, "95ac5a0fe932cd6d618f51cdb8a8a297"},
      // The same password typed in a Western code page: it is hashed as UTF-8.
      {"P\xE4ss w\xF6rt", 1252, "95ac5a0fe932cd6d618f51cdb8a8a297"},
  };
  for (const Case& c : cases) {
    plat::SetACPForTest(c.codePage);
    EXPECT_EQ(c.md5, Hex(LegacyAdminDigest(S(c.password)))) << c.password << " in " << c.codePage;
  }
  plat::SetACPForTest(0);
  // Without the two zero bytes ("k7d2m9q4x1w8p3z6secret").
  EXPECT_NE("ad748c1c5500a4860c0a623abc0d6fd7", Hex(LegacyAdminDigest(S("secret"))));
}

// The stored form: a form byte, scrypt's cost (log2 N, r, p), a salt drawn
// anew for every store, and the key; only in the protected key.
TEST_F(SecuritySettings, StoredPasswordIsScryptUnderAFreshSaltAndAMissingOneIsAnError) {
  EXPECT_THROW(Check("secret"), Error);

  security::StoreAdminPassword(S("secret"));
  const Binary first = StoredIn(kProtected);
  security::StoreAdminPassword(S("secret"));
  const Binary second = StoredIn(kProtected);
  ASSERT_EQ(52u, first.GetSize());
  ASSERT_EQ(52u, second.GetSize());
  EXPECT_EQ("010e0801", Hex(first).substr(0, 8));
  EXPECT_NE(Hex(first).substr(8, 32), Hex(second).substr(8, 32));
  EXPECT_EQ(0u, StoredIn(kGatemark).GetSize());
  EXPECT_TRUE(Check("secret"));
  for (const char* wrong : {"Secret", "secret ", "", "secre"}) EXPECT_FALSE(Check(wrong)) << wrong;
}

// Values made with openssl kdf (salt 000102...0f): they check with their own
// cost; a damaged value, or one whose cost is out of bounds (a gigabyte of
// memory), matches nothing and costs nothing.
TEST_F(SecuritySettings, DerivedValuesMadeApartCheckAndDamagedOnesDoNot) {
  const std::string salt = "000102030405060708090a0b0c0d0e0f";
  const std::string secret = "9544e48979da3c896dfb7f7f5bc015fb320e810f8372f88d66d9921da5a2aa65";
  const std::string umlauts = "0977d81b55b858c7d36b67c56ac7b3334108a76b2d345c8906a2245a684797ce";
  struct Case {
    std::string value;
    const char* password;
    uint32_t codePage;
    bool matches;
  };
  const Case cases[] = {
      {"010e0801" + salt + secret, "secret", 0, true},
      {"010e0801" + salt + secret, "secreT", 0, false},
      {"010a0101" + salt + umlauts, "P\xC3\xA4ss w\xC3\xB6rt", 0, true},
      {"010a0101" + salt + umlauts, "P\xE4ss w\xF6rt", 1252, true},
      {"020e0801" + salt + secret, "secret", 0, false},
      {"011e0801" + salt + secret, "secret", 0, false},
      {"010eff01" + salt + secret, "secret", 0, false},
      {"010e08ff" + salt + secret, "secret", 0, false},
      {"010e0800" + salt + secret, "secret", 0, false},
      {"010e0801" + salt + secret.substr(2), "secret", 0, false},
      {"010e0801" + salt + secret + "00", "secret", 0, false},
  };
  security::StoreAdminPassword(S("other"));
  for (const Case& c : cases) {
    Put(kProtected, FromHex(c.value));
    plat::SetACPForTest(c.codePage);
    EXPECT_EQ(c.matches, Check(c.password)) << c.value << " " << c.password;
  }
  plat::SetACPForTest(0);
  PersistentProperties protectedBag;
  Bag(protectedBag, kProtected).SetString(S("Administrator"), S("secret"));
  EXPECT_FALSE(Check("secret"));
}

// A value of the earlier form is accepted once and moved: afterwards only
// the protected key holds the password.
TEST_F(SecuritySettings, EarlierFormIsAcceptedOnceAndRewrittenInTheProtectedKey) {
  const Binary md5 = FromHex("ae4f9a14b6f3f39143f211f05f34917f");
  Put(kGatemark, md5);
  EXPECT_FALSE(Check("wrong"));
  EXPECT_TRUE(StoredIn(kGatemark) == md5);
  EXPECT_EQ(0u, StoredIn(kProtected).GetSize());

  EXPECT_TRUE(Check("secret"));
  EXPECT_EQ(0u, StoredIn(kGatemark).GetSize());
  EXPECT_EQ(52u, StoredIn(kProtected).GetSize());
  EXPECT_TRUE(Check("secret"));
  EXPECT_FALSE(Check("wrong"));
  // The earlier form of another size never matched, and still does not.
  SetUp();
  Put(kGatemark, Binary(md5.GetBegin(), md5.GetSize() - 1));
  EXPECT_FALSE(Check("secret"));
}

// Another account (nobody) tries every road to the stored value: the reg
// tool on the key and on every key below it, and every file under the data
// root it can open. An administrator's scan of the same files finds it, so
// the scan looks where the value is.
TEST_F(SecuritySettings, AnotherAccountReadsTheStoredPasswordNeitherThroughRegNorFromAnyFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another account (setpriv)";
  PersistentProperties gatemark;
  Bag(gatemark, kGatemark).SetNumber(S("FUS"), 0);
  security::StoreAdminPassword(S("Admin-Pw1"));
  Binary stored = StoredIn(kProtected);
  if (stored.IsEmpty()) stored = StoredIn(kGatemark);
  ASSERT_GE(stored.GetSize(), 16u);
  const std::string root = fmtest::DataRoot();
  ASSERT_EQ(0, ::chmod(root.c_str(), 0755));

  const std::string seen = KeyAsNobody(root, kGatemarkKey);
  EXPECT_NE(std::string::npos, seen.find("FUS")) << seen;
  EXPECT_FALSE(HoldsPartOf(seen, stored)) << seen;

  const std::string nobodyReads = FilesBelow(root, true);
  EXPECT_NE(std::string::npos, nobodyReads.find("Kestrune"));
  EXPECT_FALSE(HoldsPartOf(nobodyReads, stored));
  EXPECT_TRUE(HoldsPartOf(FilesBelow(root, false), stored));
}

// A machine upgraded from a release that kept the earlier form where every
// account reads it: once the service has started, another account finds
// the digest neither through reg nor in any file under the data root (the
// store's WAL and free space included), though it found it in both before;
// it waits in the protected key as it was, and root's check still accepts
// the password and rewrites it as scrypt.
TEST_F(SecuritySettings, TheServiceStartHidesTheEarlierFormFromOtherAccountsAndTheCheckStillTakesIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another account (setpriv)";
  const Binary md5 = FromHex("ae4f9a14b6f3f39143f211f05f34917f");  // of "secret"
  PersistentProperties gatemark;
  Bag(gatemark, kGatemark).SetNumber(S("FUS"), 0);
  Put(kGatemark, md5);
  const std::string root = fmtest::DataRoot();
  ASSERT_EQ(0, ::chmod(root.c_str(), 0755));
  ASSERT_TRUE(HoldsPartOf(KeyAsNobody(root, kGatemarkKey), md5)) << "reg shows it before";
  ASSERT_TRUE(HoldsPartOf(FilesBelow(root, true), md5)) << "the scan finds it before";

  {
    RunningService service;
    ASSERT_TRUE(service.Listens()) << service.Log();
    EXPECT_TRUE(StoredIn(kProtected) == md5) << Hex(StoredIn(kProtected));
    EXPECT_EQ(0u, StoredIn(kGatemark).GetSize());
    const std::string seen = KeyAsNobody(root, kGatemarkKey);
    EXPECT_NE(std::string::npos, seen.find("FUS")) << seen;
    EXPECT_FALSE(HoldsPartOf(seen, md5)) << seen;
    EXPECT_FALSE(HoldsPartOf(FilesBelow(root, true), md5));
    EXPECT_TRUE(HoldsPartOf(FilesBelow(root, false), md5)) << "root's scan finds it where it went";

    EXPECT_FALSE(Check("wrong"));
    EXPECT_TRUE(StoredIn(kProtected) == md5) << "a wrong password rewrites nothing";
    EXPECT_TRUE(Check("secret"));
    EXPECT_EQ(52u, StoredIn(kProtected).GetSize());
    EXPECT_TRUE(Check("secret"));
    EXPECT_FALSE(Check("wrong"));
  }

  // A password stored since wins over an earlier digest left beside it (a
  // store stopped between its two steps): the digest only goes.
  security::StoreAdminPassword(S("n3w"));
  Put(kGatemark, md5);
  const Binary kept = StoredIn(kProtected);
  {
    RunningService service;
    ASSERT_TRUE(service.Listens()) << service.Log();
    EXPECT_TRUE(StoredIn(kProtected) == kept);
    EXPECT_EQ(0u, StoredIn(kGatemark).GetSize());
    EXPECT_FALSE(HoldsPartOf(FilesBelow(root, true), md5));
  }
  EXPECT_FALSE(Check("secret"));
  EXPECT_TRUE(Check("n3w"));
}

TEST_F(SecuritySettings, FastUserSwitchingCountsOnlyWithoutAReplacementLogonModule) {
  struct Case {
    int gina;  // -1 absent, 0 empty string, 1 a module, 2 a number
    int fus;   // -1 absent
    bool on;
  };
  const Case cases[] = {
      {-1, -1, false}, {-1, 0, false}, {-1, 1, true}, {-1, 2, false},
      {0, 1, false},   {1, 1, false},  {2, 1, false},
  };
  for (const Case& c : cases) {
    SetUp();
    PersistentProperties winlogon;
    Bag(winlogon, "Microsoft\\Windows NT\\CurrentVersion\\Winlogon");
    if (c.gina == 0) winlogon.SetString(S("GinaDll"), S(""));
    if (c.gina == 1) winlogon.SetString(S("GinaDll"), S("gatelogon.dll"));
    if (c.gina == 2) winlogon.SetNumber(S("GinaDll"), 1);
    PersistentProperties gatemark;
    if (c.fus >= 0)
      Bag(gatemark, "Kestrune\\Gatemark\\1.0").SetNumber(S("FUS"), static_cast<uint32_t>(c.fus));
    EXPECT_EQ(c.on, security::IsFusOn()) << "GinaDll " << c.gina << ", FUS " << c.fus;
  }
}

TEST_F(SecuritySettings, MissingModeIsConvenient) {
  EXPECT_EQ(security::kModeConvenient, security::ReadMode());
  security::WriteMode(security::kModeSecure);
  EXPECT_EQ(security::kModeSecure, security::ReadMode());
  PersistentProperties passport;
  EXPECT_EQ(0u, Bag(passport, "Orvane\\Passport").GetNumber(S("OEM")));
}

}  // namespace
