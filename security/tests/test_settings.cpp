// The settings behind the security wizards without a window: the stored
// password digest against values computed apart from this code (openssl
// md5 over the salt, a zero byte, the UTF-8 password and a zero byte), its
// check against the registry, fast user switching and the mode.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ClassManager.h"
#include "Error.h"
#include "PersistentProperties.h"
#include "SecuritySettings.h"
#include "fmtest.h"
#include "plat/testhooks.h"
#include "plat/text.h"

namespace {

using security::AdminDigest;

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

TEST_F(SecuritySettings, DigestIsSaltedMd5OfUtf8TextsWithTheirZeroBytes) {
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
    EXPECT_EQ(c.md5, Hex(AdminDigest(S(c.password)))) << c.password << " in " << c.codePage;
  }
  plat::SetACPForTest(0);
  // Without the two zero bytes ("k7d2m9q4x1w8p3z6secret").
  EXPECT_NE("ad748c1c5500a4860c0a623abc0d6fd7", Hex(AdminDigest(S("secret"))));
}

TEST_F(SecuritySettings, StoredDigestChecksOnlyTheSamePasswordAndAMissingOneIsAnError) {
  EXPECT_THROW(security::CheckAdminPassword(S("secret")), Error);

  security::StoreAdminPassword(S("secret"));
  PersistentProperties gatemark;
  EXPECT_EQ("ae4f9a14b6f3f39143f211f05f34917f",
            Hex(Bag(gatemark, "Kestrune\\Gatemark\\1.0").GetBinary(S("Administrator"))));
  EXPECT_TRUE(security::CheckAdminPassword(S("secret")));
  for (const char* wrong : {"Secret", "secret ", "", "secre"})
    EXPECT_FALSE(security::CheckAdminPassword(S(wrong))) << wrong;

  // A value of another size or type never matches.
  const Binary digest = AdminDigest(S("secret"));
  gatemark.SetBinary(S("Administrator"), Binary(digest.GetBegin(), digest.GetSize() - 1));
  EXPECT_FALSE(security::CheckAdminPassword(S("secret")));
  gatemark.SetString(S("Administrator"), S("secret"));
  bool verified = true;
  try {
    verified = security::CheckAdminPassword(S("secret"));
  } catch (const Error&) {
    verified = false;
  }
  EXPECT_FALSE(verified);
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
