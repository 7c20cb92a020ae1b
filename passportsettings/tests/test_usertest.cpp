// The credential test: password checks through PAM (pam_wrapper, in copies
// of this program) and the NTLM exchange against a test user file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "Error.h"
#include "UserTest.h"
#include "directory_fixture.h"
#include "fmtest.h"
#include "known_leaks.h"
#include "pam_fixture.h"
#include "plat/account.h"
#include "plat/error.h"
#include "plat/process.h"
#include "plat/testhooks.h"

namespace {

// The NTLM accounts, for the tests in this process and their copies.
void UseNtlmUsers() {
  static const std::string file = [] {
    const std::string path = fmtest::MakeTempDir("ntlm") + "/users";
    std::ofstream(path) << "CORP:alice:Secret-1\nCORP:erin:Erin-5\n";
    return path;
  }();
  ::setenv("NTLM_USER_FILE", file.c_str(), 1);
}

// The error a refused test throws, or an empty one when it returned.
template <typename Call>
Error Outcome(Call call) {
  try {
    call();
  } catch (const Error& e) {
    return e;
  }
  return Error();
}

const char* const kIncorrect = "Incorrect username or password.";

TEST(SSPLogonUser, AcceptsOnlyTheRightPassword) {
  UseNtlmUsers();
  EXPECT_FALSE(Outcome([] { SSPLogonUser("CORP", "alice", "Secret-1"); }).HasLayers());
  EXPECT_FALSE(Outcome([] { SSPLogonUser("CORP", "ALICE", "Secret-1"); }).HasLayers());

  struct Case {
    const char* domain;
    const char* user;
    const char* password;
    uint32_t status;
  };
  const Case refused[] = {
      {"CORP", "alice", "secret-1", plat::SEC_E_LOGON_DENIED},
      {"CORP", "nobody", "Secret-1", plat::SEC_E_LOGON_DENIED},
      {"OTHER", "alice", "Secret-1", plat::SEC_E_LOGON_DENIED},
      {"CORP", "alice", "", plat::SEC_E_NO_CREDENTIALS},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(std::string(c.domain) + "\\" + c.user + " / " + c.password);
    const Error e = Outcome([&] { SSPLogonUser(c.domain, c.user, c.password); });
    ASSERT_TRUE(e.HasLayers());
    EXPECT_STREQ(e.GetText(0).c_str(), kIncorrect);
    EXPECT_EQ(e.GetCode(0), c.status);  // the layer keeps the status under it
    EXPECT_TRUE(e.HasCode(c.status));
  }
}

TEST(TryLogonUser, NothingIsTestedOutsideTheNtFamily) {
  const plat::OsVersion nine{plat::VER_PLATFORM_WIN32_WINDOWS, 4, 10};
  plat::SetOsVersionForTest(&nine);
  // No PAM service, no NTLM file: nothing is asked.
  EXPECT_FALSE(Outcome([] { TryLogonUser("alice", "CORP", "anything"); }).HasLayers());
  plat::SetOsVersionForTest(nullptr);
}

FMTEST_CHILD_TEST(TryLogonChild, Cases) {
  UseNtlmUsers();
  dirtest::Setup s;
  s.computer = "WS1";
  ASSERT_TRUE(dirtest::Apply(s));
  struct Case {
    const char* service;
    const char* user;
    const char* domain;
    const char* password;
    uint32_t error;  // 0: accepted
    bool ntlm;       // refused by the NTLM test
  };
  // clang-format off
  const Case cases[] = {
      // The computer's own name, in any case, or none: the local accounts.
      {"fm-test",    "alice", "ws1",  "Secret-1", 0,                               false},
      {"fm-test",    "alice", "",     "Secret-1", 0,                               false},
      // Another domain goes to PAM as DOMAIN\user, which the local file lacks.
      {"fm-test",    "alice", "CORP", "Secret-1", plat::ERROR_LOGON_FAILURE,       false},
      {"fm-test",    "alice", "WS1",  "wrong",    plat::ERROR_LOGON_FAILURE,       false},
      // Right password, the account may not log on this way: accepted.
      {"fm-test",    "bob",   "WS1",  "b0b",      0,                               false},
      // An empty password on such an account: accepted, so it has none.
      {"fm-test",    "dave",  "WS1",  "",         0,                               false},
      {"fm-expired", "alice", "WS1",  "Secret-1", plat::ERROR_ACCOUNT_EXPIRED,     false},
      {"fm-change",  "alice", "WS1",  "Secret-1", plat::ERROR_PASSWORD_MUST_CHANGE, false},
      // No privilege to check: the NTLM exchange decides.
      {"fm-nopriv",  "alice", "CORP", "Secret-1", 0,                               false},
      {"fm-nopriv",  "erin",  "CORP", "Erin-5",   0,                               false},
      {"fm-nopriv",  "alice", "CORP", "wrong",    plat::SEC_E_LOGON_DENIED,        true},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.service) + ": " + c.domain + "\\" + c.user + " / " + c.password);
    plat::SetPamService(c.service);
    const Error e = Outcome([&] { TryLogonUser(c.user, c.domain, c.password); });
    if (c.error == 0) {
      EXPECT_FALSE(e.HasLayers()) << e.Format().c_str();
      continue;
    }
    ASSERT_TRUE(e.HasLayers());
    EXPECT_EQ(e.GetCode(0), c.error) << e.Format().c_str();
    EXPECT_EQ(std::string(e.GetText(0).c_str()) == kIncorrect, c.ntlm) << e.Format().c_str();
  }
  plat::SetPamService("");
  dirtest::Clear();
}

TEST(TryLogonUser, PasswordCheckThenNtlm) {
  std::string why;
  if (!pamtest::Available(&why)) GTEST_SKIP() << why;
  const std::string dir = pamtest::MakeServices(
      "alice:Secret-1:fm-test\n"
      "bob:b0b:other-service\n"
      "dave::other-service\n");
  EXPECT_EQ(fmtest::RunChildTest("TryLogonChild.Cases", pamtest::WrapperEnv(dir)), 0);
}

}  // namespace
