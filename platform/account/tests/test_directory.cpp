// Directory facts from the machine registry.
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "directory_fixture.h"
#include "plat/ascii.h"
#include "plat/directory.h"

using Names = std::vector<std::string>;

namespace {

// Each test stores a directory configuration in the machine registry through dirtest::Apply,
// sometimes rewrites single values by hand, and checks what the plat queries then answer about
// names, membership, controllers, trusts and users. All tests use the same registry key, so
// TearDown deletes it and the next one starts unconfigured. Many outputs are preset to a wrong
// value, such as "stale", so a query that leaves its output untouched fails.
class DirectoryTest : public ::testing::Test {
 protected:
  void TearDown() override { dirtest::Clear(); }
};

TEST_F(DirectoryTest, UnconfiguredComputerIsAWorkgroupMember) {
  dirtest::Clear();
  char host[HOST_NAME_MAX + 1] = {};
  // The size passed is one less than the buffer's, so the last zero byte survives and the name
  // stays terminated even when it is cut.
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  // Without a dot find returns npos and substr keeps the whole name; "host.lan" gives "HOST".
  std::string expected = plat::AsciiUpper(std::string(host).substr(0, std::string(host).find('.')));
  if (expected.size() > 15) expected.resize(15);
  EXPECT_EQ(plat::ComputerName(), expected);
  const plat::Membership m = plat::GetMembership();
  EXPECT_FALSE(m.inDomain);
  EXPECT_EQ(m.name, "WORKGROUP");
  bool dc = true;
  EXPECT_EQ(plat::IsDomainController(&dc), 0u);
  EXPECT_FALSE(dc);
  Names trusts = {"stale"};
  EXPECT_EQ(plat::EnumerateDomainTrusts(&trusts), 0u);
  EXPECT_TRUE(trusts.empty());
  EXPECT_EQ(plat::BuiltinAdministratorName(), "root");
  EXPECT_TRUE(plat::UserExists("", "root"));
  EXPECT_TRUE(plat::UserExists(plat::ComputerName(), "root"));
  EXPECT_FALSE(plat::UserExists("", "no-such-user-here"));
}

TEST_F(DirectoryTest, ComputerNameIsNetBiosForm) {
  const struct {
    const char* configured;
    const char* name;
  } cases[] = {{"ws1", "WS1"}, {"a-very-long-computer-name", "A-VERY-LONG-COM"}};
  for (const auto& c : cases) {
    dirtest::Setup s;
    s.computer = c.configured;
    // Apply deletes the earlier configuration first, so the cases need no Clear between them. The
    // second name has 25 characters and keeps its first 15.
    ASSERT_TRUE(dirtest::Apply(s));
    EXPECT_EQ(plat::ComputerName(), c.name);
  }
}

TEST_F(DirectoryTest, DomainAnswersKeepTheirOrder) {
  // More controllers than a short answer buffer held: all of them, in order.
  Names many;
  for (int i = 0; i < 40; ++i) many.push_back("DC" + std::to_string(i));
  dirtest::Setup s;
  s.domain = "CORP";
  // SALES is listed twice and ALPHA has no entry of its own, so the trust list must come back as
  // stored. LOST gets no Controllers value at all, since Apply skips empty lists.
  s.domains = {{"CORP", many, {"SALES", "ALPHA", "SALES"}, {"Alice", "bob"}},
               {"SALES", {"SDC"}, {"CORP"}, {"carol"}},
               {"LOST", {}, {"CORP"}, {"dave"}}};
  ASSERT_TRUE(dirtest::Apply(s));

  EXPECT_TRUE(plat::GetMembership().inDomain);
  EXPECT_EQ(plat::GetMembership().name, "CORP");
  Names list;
  EXPECT_EQ(plat::EnumerateDomainTrusts(&list), 0u);
  EXPECT_EQ(list, (Names{"CORP", "SALES", "ALPHA", "SALES"}));  // neither sorted nor de-duplicated
  EXPECT_EQ(plat::DomainControllers("CORP", &list), 0u);
  EXPECT_EQ(list, many);
  // Unlike EnumerateDomainTrusts, which puts the computer's own domain first, this gives the
  // stored trusts alone: CORP, not SALES and CORP.
  EXPECT_EQ(plat::PolicyTrustedDomains("SALES", &list), 0u);
  EXPECT_EQ(list, Names{"CORP"});

  // A configured domain without controllers (LOST) and a name that is no domain give different
  // errors. A\B would be two key levels in a registry path and counts as no domain.
  struct Case {
    const char* domain;
    uint32_t controllers;  // DomainControllers
    uint32_t policy;       // PolicyTrustedDomains
  };
  // clang-format off
  const Case cases[] = {
      {"LOST",   plat::NERR_DCNotFound,      plat::NERR_DCNotFound},
      {"NOWHERE", plat::ERROR_NO_SUCH_DOMAIN, plat::ERROR_NO_SUCH_DOMAIN},
      {"",       plat::ERROR_NO_SUCH_DOMAIN, plat::ERROR_NO_SUCH_DOMAIN},
      {"A\\B",   plat::ERROR_NO_SUCH_DOMAIN, plat::ERROR_NO_SUCH_DOMAIN},
  };
  // clang-format on
  for (const Case& c : cases) {
    list = {"stale"};
    EXPECT_EQ(plat::DomainControllers(c.domain, &list), c.controllers) << c.domain;
    EXPECT_TRUE(list.empty());
    list = {"stale"};
    EXPECT_EQ(plat::PolicyTrustedDomains(c.domain, &list), c.policy) << c.domain;
    EXPECT_TRUE(list.empty());
  }

  // Users: names ignore case; a domain nobody answers for knows nobody.
  EXPECT_TRUE(plat::UserExists("CORP", "alice"));
  EXPECT_TRUE(plat::UserExists("corp", "BOB"));
  // CORP trusts SALES, yet carol is found only when SALES itself is asked.
  EXPECT_FALSE(plat::UserExists("CORP", "carol"));
  EXPECT_TRUE(plat::UserExists("SALES", "carol"));
  // dave is in the stored user list of LOST, but that domain has no controller to answer.
  EXPECT_FALSE(plat::UserExists("LOST", "dave"));
  EXPECT_FALSE(plat::UserExists("NOWHERE", "alice"));
  EXPECT_FALSE(plat::UserExists("CORP", ""));
}

TEST_F(DirectoryTest, MemberWithoutControllerCannotEnumerate) {
  dirtest::Setup s;
  s.domain = "CORP";
  s.domains = {{"CORP", {}, {"SALES"}, {}}};
  ASSERT_TRUE(dirtest::Apply(s));
  Names list = {"stale"};
  EXPECT_EQ(plat::EnumerateDomainTrusts(&list), plat::NERR_DCNotFound);
  EXPECT_TRUE(list.empty());

  // The same domain controlled here answers without a controller list.
  s.controller = true;
  ASSERT_TRUE(dirtest::Apply(s));
  bool dc = false;
  EXPECT_EQ(plat::IsDomainController(&dc), 0u);
  EXPECT_TRUE(dc);
  EXPECT_EQ(plat::EnumerateDomainTrusts(&list), 0u);
  EXPECT_EQ(list, (Names{"CORP", "SALES"}));

  // A workgroup has no controllers, whatever the flag says.
  s.domain.clear();
  // The flag is still 1 here, and the Domain value of the previous Apply went with the deleted
  // tree.
  ASSERT_TRUE(dirtest::Apply(s));
  EXPECT_EQ(plat::IsDomainController(&dc), 0u);
  EXPECT_FALSE(dc);
}

}  // namespace

namespace {

// Values of the wrong type count as absent rather than being read as
// something else.
TEST_F(DirectoryTest, ValuesOfAnotherTypeCountAsAbsent) {
  dirtest::Setup s;
  s.domain = "CORP";
  s.domains = {{"CORP", {"DC1"}, {"SALES"}, {"alice"}}};
  ASSERT_TRUE(dirtest::Apply(s));
  plat::RegKey key;
  ASSERT_EQ(key.Open(plat::HKEY_LOCAL_MACHINE, plat::kDirectoryKey, plat::KEY_ALL_ACCESS), 0);
  // Apply stored the number 0 here; text "1" taken as a number would turn the answer below to
  // true.
  ASSERT_EQ(key.WriteString("DomainController", "1"), 0);
  ASSERT_EQ(key.WriteDword("Administrator", 7), 0);
  plat::RegKey corp;
  ASSERT_EQ(corp.Open(key.Get(), "Domains\\CORP", plat::KEY_ALL_ACCESS), 0);
  // Apply wrote both lists as multi-strings; a plain string in their place must not pass for a
  // list of one.
  ASSERT_EQ(corp.WriteString("Controllers", "DC1"), 0);
  ASSERT_EQ(corp.WriteString("Users", "alice"), 0);

  bool dc = true;
  EXPECT_EQ(plat::IsDomainController(&dc), 0u);
  EXPECT_FALSE(dc);
  EXPECT_EQ(plat::BuiltinAdministratorName(), "root");
  Names list;
  EXPECT_EQ(plat::DomainControllers("CORP", &list), plat::NERR_DCNotFound);
  EXPECT_FALSE(plat::UserExists("CORP", "alice"));

  // This comes last because a workgroup member is never a controller: done earlier, it would make
  // the flag check above pass whatever the flag's type.
  ASSERT_EQ(key.WriteDword("Domain", 1), 0);
  EXPECT_FALSE(plat::GetMembership().inDomain);
}

}  // namespace
