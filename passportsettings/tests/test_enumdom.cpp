// Domain enumeration over directory configurations of every shape.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EnumDomains.h"
#include "directory_fixture.h"
#include "plat/error.h"
#include "plat/process.h"
#include "plat/testhooks.h"
#include "plat/text.h"

namespace {

using Names = std::vector<std::string>;

// Turns the list into standard strings, which the expectations can compare directly with their
// literals.
Names Plain(const TrustedDomainList& list) {
  Names out;
  for (const BaseString& s : list) out.emplace_back(s.c_str());
  return out;
}

class EnumDomainsTest : public ::testing::Test {
 protected:
  // The version, code page and directory settings belong to the process, not the fixture object.
  // Resetting them here also covers a test that left early through a failed ASSERT.
  void TearDown() override {
    plat::SetOsVersionForTest(nullptr);
    plat::SetACPForTest(0);
    dirtest::Clear();
  }
  static void Os(uint32_t major) {
    // Gives 4.0 for major 4 and 5.1 for major 5, one on each side of the check that selects the
    // enumeration.
    const plat::OsVersion v{plat::VER_PLATFORM_WIN32_NT, major, major == 4 ? 0u : 1u};
    plat::SetOsVersionForTest(&v);
  }
};

TEST_F(EnumDomainsTest, OrderOfTheList) {
  // SALES appears twice and ahead of ALPHA, so sorting or removing duplicates would be noticed.
  // The second setup has a trust but no controller to ask for it.
  const dirtest::DomainSetup corp{"CORP", {"DC1", "DC2"}, {"SALES", "ALPHA", "SALES"}, {}};
  const dirtest::DomainSetup lonely{"CORP", {}, {"SALES"}, {}};
  struct Case {
    const char* what;
    uint32_t os;  // major version: 4 has no directory-service enumeration
    std::string domain;
    bool controller;
    dirtest::DomainSetup setup;
    Names expected;
    bool buildOk;  // BuildTrustList on its own
    uint32_t buildError;
  };
  // clang-format off
  const Case cases[] = {
      {"workgroup",              5, "",     false, corp,   {},                                         true,  0},
      {"workgroup on NT 4",      4, "",     false, corp,   {},                                         true,  0},
      {"member",                 5, "CORP", false, corp,   {"WS1", "CORP", "SALES", "ALPHA", "SALES"}, true,  0},
      {"controller",             5, "CORP", true,  corp,   {"CORP", "SALES", "ALPHA", "SALES"},        true,  0},
      {"member, no controller",  5, "CORP", false, lonely, {"WS1"},                                    false, plat::NERR_DCNotFound},
      {"NT 4 member",            4, "CORP", false, corp,   {"WS1", "CORP", "SALES", "ALPHA", "SALES"}, true,  0},
      {"NT 4 controller",        4, "CORP", true,  corp,   {"SALES", "ALPHA", "SALES"},                true,  0},
      {"NT 4 member, no controller", 4, "CORP", false, lonely, {"WS1", "CORP"},                        false, plat::NERR_DCNotFound},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dirtest::Setup s;
    s.domain = c.domain;
    s.controller = c.controller;
    s.domains = {c.setup};
    ASSERT_TRUE(dirtest::Apply(s));
    Os(c.os);
    // An empty domain in a row means a workgroup computer, whose primary domain name is empty as
    // well.
    EXPECT_EQ(IsWorkgroupComputer(), c.domain.empty());
    EXPECT_EQ(std::string(GetPrimaryDomainName().c_str()), c.domain);
    EXPECT_EQ(Plain(EnumerateDomains()), c.expected);

    // The entry already present shows that BuildTrustList appends, in the failing rows too.
    TrustedDomainList list = {BaseString("KEPT")};
    // EnumerateDomains above may have left an error behind, and a successful BuildTrustList does
    // not clear it, so the rows expecting 0 need a fresh start.
    plat::SetLastError(0);
    EXPECT_EQ(BuildTrustList(list), c.buildOk);
    EXPECT_EQ(plat::GetLastError(), c.buildError);
    EXPECT_EQ(Plain(list).front(), "KEPT");  // appends
  }
}

// The directory delivers UTF-8 and callers get the ANSI code page: the two bytes C3 9C become the
// single byte DC in code page 1252.
TEST_F(EnumDomainsTest, NamesArriveInTheAnsiCodePage) {
  dirtest::Setup s;
  s.domain = "M\xC3\x9CNCHEN";  // MÜNCHEN
  s.domains = {{s.domain, {"DC1"}, {}, {}}};
  ASSERT_TRUE(dirtest::Apply(s));
  ASSERT_TRUE(plat::IsValidCodePage(1252));
  plat::SetACPForTest(1252);
  EXPECT_EQ(std::string(GetPrimaryDomainName().c_str()), "M\xDCNCHEN");
  // This setup has no trusts and is not a controller, so just the computer name and the converted
  // primary domain are listed.
  EXPECT_EQ(Plain(EnumerateDomains()), (Names{"WS1", "M\xDCNCHEN"}));
}

}  // namespace
