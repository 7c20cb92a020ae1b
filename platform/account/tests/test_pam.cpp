// Password checks through real PAM conversations, with services of the
// tests' own (pam_fixture.h). Nothing reads the machine's accounts.
#include <gtest/gtest.h>

#include <string>

#include "fmtest.h"
#include "known_leaks.h"
#include "pam_fixture.h"
#include "plat/account.h"

using plat::PasswordCheck;

namespace {

// Runs in the parent process: each TEST_F only prepares the services and starts its PamChild
// counterpart, where the real checks are made under the wrapper's environment.
class PamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so no child is started
    // with mDir still empty.
    if (!pamtest::Available(&why)) GTEST_SKIP() << why;
    // Each record is user:password:service. SetUp runs before each test, so every test asks for
    // its own set of accounts.
    mDir = pamtest::MakeServices(
        "alice:Secret-1:fm-test\n"
        "bob:b0b:other-service\n"  // right password, another service
        "carol::fm-test\n");       // an empty password
  }

  void RunWrapped(const std::string& name) {
    // The child's expectations reach this process only through its exit status, so anything but 0
    // fails the test here.
    EXPECT_EQ(fmtest::RunChildTest(name, pamtest::WrapperEnv(mDir)), 0);
  }

  std::string mDir;
};

FMTEST_CHILD_TEST(PamChild, Outcomes) {
  // The rows pin the order of the checks: the password is judged before the account. On fm-test,
  // bob with b0b is kRestricted but with bob is plain kWrong; fm-expired likewise reports kExpired
  // only for the right password. An unknown or empty user gives the same result as a wrong
  // password.
  struct Case {
    const char* service;
    const char* user;
    const char* password;
    PasswordCheck check;
    uint32_t winError;
  };
  // clang-format off
  const Case cases[] = {
      {"fm-test",    "alice",   "Secret-1", PasswordCheck::kOk,          0},
      {"fm-test",    "alice",   "secret-1", PasswordCheck::kWrong,       plat::ERROR_LOGON_FAILURE},
      {"fm-test",    "alice",   "",         PasswordCheck::kWrong,       plat::ERROR_LOGON_FAILURE},
      {"fm-test",    "nobody",  "Secret-1", PasswordCheck::kWrong,       plat::ERROR_LOGON_FAILURE},
      {"fm-test",    "",        "Secret-1", PasswordCheck::kWrong,       plat::ERROR_LOGON_FAILURE},
      {"fm-test",    "bob",     "b0b",      PasswordCheck::kRestricted,  plat::ERROR_ACCOUNT_RESTRICTION},
      {"fm-test",    "bob",     "bob",      PasswordCheck::kWrong,       plat::ERROR_LOGON_FAILURE},
      {"fm-nopriv",  "alice",   "Secret-1", PasswordCheck::kNoPrivilege, plat::ERROR_PRIVILEGE_NOT_HELD},
      {"fm-expired", "alice",   "Secret-1", PasswordCheck::kExpired,     plat::ERROR_ACCOUNT_EXPIRED},
      {"fm-expired", "alice",   "wrong",    PasswordCheck::kWrong,       plat::ERROR_LOGON_FAILURE},
      {"fm-change",  "alice",   "Secret-1", PasswordCheck::kMustChange,  plat::ERROR_PASSWORD_MUST_CHANGE},
      {"fm-missing", "alice",   "Secret-1", PasswordCheck::kFailed,      plat::ERROR_NO_LOGON_SERVERS},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.service) + ": " + c.user + " / " + c.password);
    // The service is a setting that outlasts the call, so each row sets its own before checking.
    plat::SetPamService(c.service);
    const plat::PasswordResult r = plat::CheckPassword(c.user, c.password);
    EXPECT_EQ(int(r.check), int(c.check)) << r.pamCode << " " << r.pamText;
    EXPECT_EQ(r.winError, c.winError);
  }
  plat::SetPamService("");
}

// The string must match the suite and test name of the child test above.
TEST_F(PamTest, CheckOutcomes) { RunWrapped("PamChild.Outcomes"); }

FMTEST_CHILD_TEST(PamChild, EmptyPassword) {
  plat::SetPamService("fm-test");
  EXPECT_TRUE(plat::HasEmptyPassword("carol"));
  EXPECT_FALSE(plat::HasEmptyPassword("alice"));
  // False also covers an unknown account, so it does not prove that a password exists.
  EXPECT_FALSE(plat::HasEmptyPassword("nobody"));
  // Whether the account may then log on does not matter.
  plat::SetPamService("fm-change");
  EXPECT_TRUE(plat::HasEmptyPassword("carol"));
  // A process that cannot read the secrets cannot say there is none.
  plat::SetPamService("fm-nopriv");
  EXPECT_FALSE(plat::HasEmptyPassword("carol"));
}

TEST_F(PamTest, EmptyPassword) { RunWrapped("PamChild.EmptyPassword"); }

// The steps build on one another: alice goes from Secret-1 to New-2, then carol from no password
// to Carol-3. Reordering them breaks the later expectations.
FMTEST_CHILD_TEST(PamChild, Change) {
  plat::SetPamService("fm-test");
  // A wrong current password changes nothing.
  EXPECT_EQ(int(plat::ChangePassword("alice", "wrong", "New-2").check), int(PasswordCheck::kWrong));
  EXPECT_EQ(int(plat::CheckPassword("alice", "Secret-1").check), int(PasswordCheck::kOk));

  const plat::PasswordResult r = plat::ChangePassword("alice", "Secret-1", "New-2");
  // Stops here on failure, since the checks below assume New-2 is in force.
  ASSERT_EQ(int(r.check), int(PasswordCheck::kOk)) << r.pamCode << " " << r.pamText;
  EXPECT_EQ(int(plat::CheckPassword("alice", "New-2").check), int(PasswordCheck::kOk));
  // The old password must stop working, not merely be joined by the new one.
  EXPECT_EQ(int(plat::CheckPassword("alice", "Secret-1").check), int(PasswordCheck::kWrong));
  // The other accounts keep theirs.
  EXPECT_TRUE(plat::HasEmptyPassword("carol"));
  // An empty old password, as the enrolment sets a first one.
  EXPECT_EQ(int(plat::ChangePassword("carol", "", "Carol-3").check), int(PasswordCheck::kOk));
  EXPECT_EQ(int(plat::CheckPassword("carol", "Carol-3").check), int(PasswordCheck::kOk));
}

TEST_F(PamTest, Change) { RunWrapped("PamChild.Change"); }

}  // namespace
