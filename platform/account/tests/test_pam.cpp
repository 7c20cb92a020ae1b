// Password checks through real PAM conversations: the tests preload
// pam_wrapper into a copy of this program, with service files of their own
// that name the wrapper's pam_matrix module (passwords from a plain file)
// and pam_debug (fixed account answers). Nothing reads the machine's accounts.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "fmtest.h"
#include "plat/account.h"

using plat::PasswordCheck;

namespace {

constexpr const char* kMatrix = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";
constexpr const char* kDebug = "/usr/lib/x86_64-linux-gnu/security/pam_debug.so";
constexpr const char* kWrapper = "libpam_wrapper.so";

// One service file: pam_matrix for passwords, the account stack given.
void WriteService(const std::string& dir, const std::string& name, const std::string& passdb,
                  const std::string& account) {
  const std::string matrix = std::string(kMatrix) + " passdb=" + passdb;
  std::ofstream(dir + "/services/" + name) << "auth required " << matrix << "\n"
                                           << "account required " << account << "\n"
                                           << "password required " << matrix << "\n";
}

class PamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct stat st {};
    if (::stat(kMatrix, &st) != 0 || ::stat(kDebug, &st) != 0) {
      GTEST_SKIP() << "pam_wrapper's pam_matrix or pam_debug is missing (scripts/install-deps installs them)";
    }
    mDir = fmtest::MakeTempDir("pam");
    ASSERT_EQ(::mkdir((mDir + "/services").c_str(), 0700), 0);
    const std::string passdb = mDir + "/passdb";
    std::ofstream(passdb) << "alice:Secret-1:fm-test\n"
                          << "bob:b0b:other-service\n"  // right password, another service
                          << "carol::fm-test\n";        // an empty password
    const std::string matrix = std::string(kMatrix) + " passdb=" + passdb;
    WriteService(mDir, "fm-test", passdb, matrix);
    WriteService(mDir, "fm-nopriv", mDir + "/unreadable", std::string(kMatrix) + " passdb=" + mDir + "/unreadable");
    WriteService(mDir, "fm-expired", passdb, std::string(kDebug) + " acct=acct_expired");
    WriteService(mDir, "fm-change", passdb, std::string(kDebug) + " acct=new_authtok_reqd");
  }

  // Runs child test `name` with the wrapper preloaded over the services.
  void RunWrapped(const std::string& name) {
    std::vector<std::string> env = {"PAM_WRAPPER=1", "PAM_WRAPPER_SERVICE_DIR=" + mDir + "/services",
                                    std::string("LD_PRELOAD=") + kWrapper};
#if defined(__SANITIZE_ADDRESS__)
    // The wrapper comes before the sanitizer's runtime in the preload list;
    // it intercepts nothing the sanitizer needs to see first.
    const char* old = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=verify_asan_link_order=0") + (old ? std::string(":") + old : ""));
#endif
    EXPECT_EQ(fmtest::RunChildTest(name, env), 0);
  }

  std::string mDir;
};

FMTEST_CHILD_TEST(PamChild, Outcomes) {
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
    plat::SetPamService(c.service);
    const plat::PasswordResult r = plat::CheckPassword(c.user, c.password);
    EXPECT_EQ(int(r.check), int(c.check)) << r.pamCode << " " << r.pamText;
    EXPECT_EQ(r.winError, c.winError);
  }
  plat::SetPamService("");
}

TEST_F(PamTest, CheckOutcomes) { RunWrapped("PamChild.Outcomes"); }

FMTEST_CHILD_TEST(PamChild, EmptyPassword) {
  plat::SetPamService("fm-test");
  EXPECT_TRUE(plat::HasEmptyPassword("carol"));
  EXPECT_FALSE(plat::HasEmptyPassword("alice"));
  EXPECT_FALSE(plat::HasEmptyPassword("nobody"));
  // Whether the account may then log on does not matter.
  plat::SetPamService("fm-change");
  EXPECT_TRUE(plat::HasEmptyPassword("carol"));
  // A process that cannot read the secrets cannot say there is none.
  plat::SetPamService("fm-nopriv");
  EXPECT_FALSE(plat::HasEmptyPassword("carol"));
}

TEST_F(PamTest, EmptyPassword) { RunWrapped("PamChild.EmptyPassword"); }

FMTEST_CHILD_TEST(PamChild, Change) {
  plat::SetPamService("fm-test");
  // A wrong current password changes nothing.
  EXPECT_EQ(int(plat::ChangePassword("alice", "wrong", "New-2").check), int(PasswordCheck::kWrong));
  EXPECT_EQ(int(plat::CheckPassword("alice", "Secret-1").check), int(PasswordCheck::kOk));

  const plat::PasswordResult r = plat::ChangePassword("alice", "Secret-1", "New-2");
  ASSERT_EQ(int(r.check), int(PasswordCheck::kOk)) << r.pamCode << " " << r.pamText;
  EXPECT_EQ(int(plat::CheckPassword("alice", "New-2").check), int(PasswordCheck::kOk));
  EXPECT_EQ(int(plat::CheckPassword("alice", "Secret-1").check), int(PasswordCheck::kWrong));
  // The other accounts keep theirs.
  EXPECT_TRUE(plat::HasEmptyPassword("carol"));
  // An empty old password, as the enrolment sets a first one.
  EXPECT_EQ(int(plat::ChangePassword("carol", "", "Carol-3").check), int(PasswordCheck::kOk));
  EXPECT_EQ(int(plat::CheckPassword("carol", "Carol-3").check), int(PasswordCheck::kOk));
}

TEST_F(PamTest, Change) { RunWrapped("PamChild.Change"); }

}  // namespace
