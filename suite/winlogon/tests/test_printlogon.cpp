// The interactive-logon stand-in's accounts file holds passwords: the
// stand-in uses it only while no other account may read or change it, and
// says how to mend it otherwise.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "fmtest.h"
#include "plat/error.h"

namespace {

using InitiateFn = int (*)(const char16_t*, const char16_t*);

class PrintLogonAccounts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gModule = dlopen(fmtest::BinPath("printlogon.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, gModule) << dlerror();
    gInitiate = reinterpret_cast<InitiateFn>(dlsym(gModule, "InitiateInteractiveLogon"));
    ASSERT_NE(nullptr, gInitiate);
  }
  static void TearDownTestSuite() {
    if (gModule) dlclose(gModule);
    gModule = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(nullptr, gInitiate);
    ::mkdir(Dir().c_str(), 0700);
    ::unlink(Accounts().c_str());
    std::ofstream(Accounts()) << "alice secret 7\n";
  }

  static std::string Dir() { return fmtest::DataRoot() + "/printlogon"; }
  static std::string Accounts() { return Dir() + "/accounts"; }
  static std::string LastCall() {
    std::string calls = fmtest::ReadFile(Dir() + "/calls");
    while (!calls.empty() && calls.back() == '\n') calls.pop_back();
    return calls.substr(calls.rfind('\n') + 1);  // npos + 1 is 0: the only line
  }

  // Alice's logon; *said gets what the stand-in wrote on standard error.
  static int Logon(const char16_t* password, uint32_t* lastError, std::string* said) {
    const std::string errPath = Dir() + "/stderr";
    const int saved = ::dup(STDERR_FILENO);
    const int file = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
    plat::SetLastError(0);
    const int started = gInitiate(u"alice", password);
    *lastError = plat::GetLastError();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    *said = fmtest::ReadFile(errPath);
    return started;
  }

  static void* gModule;
  static InitiateFn gInitiate;
};

void* PrintLogonAccounts::gModule = nullptr;
InitiateFn PrintLogonAccounts::gInitiate = nullptr;

TEST_F(PrintLogonAccounts, AFileOtherAccountsMayReadIsRefusedWithTheMend) {
  const struct {
    mode_t mode;
    bool refused;
  } cases[] = {{0644, true}, {0640, true},  {0604, true}, {0660, true},
               {0602, true}, {0600, false}, {0400, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.mode);
    ASSERT_EQ(0, ::chmod(Accounts().c_str(), c.mode));
    uint32_t lastError = 0;
    std::string said;
    const int started = Logon(u"secret", &lastError, &said);
    if (!c.refused) {
      EXPECT_EQ(1, started);
      EXPECT_EQ("logon alice session 7", LastCall());
      EXPECT_EQ("", said);
      continue;
    }
    EXPECT_EQ(0, started);
    EXPECT_EQ(plat::ERROR_ACCESS_DENIED, lastError);
    // One line on standard error naming the file and the command that mends
    // it, and the same in the calls.
    EXPECT_EQ(0u, said.rfind("printlogon: The file '" + Accounts() + "' holds a secret", 0)) << said;
    EXPECT_NE(std::string::npos, said.find("'chmod 600 " + Accounts() + "'")) << said;
    EXPECT_EQ(1u, static_cast<size_t>(std::count(said.begin(), said.end(), '\n'))) << said;
    EXPECT_EQ(said.back(), '\n');
    EXPECT_EQ("logon alice failed 5: " + said.substr(12, said.size() - 13), LastCall());
    EXPECT_EQ(std::string::npos, fmtest::ReadFile(Dir() + "/calls").find("secret 7"));
  }
  // A wrong password is still a plain refusal of a file that may be used.
  ASSERT_EQ(0, ::chmod(Accounts().c_str(), 0600));
  uint32_t lastError = 0;
  std::string said;
  EXPECT_EQ(0, Logon(u"guess", &lastError, &said));
  EXPECT_EQ(plat::ERROR_LOGON_FAILURE, lastError);
  EXPECT_EQ("logon alice refused", LastCall());
}

// A file of another account, which could open it to anyone at any time:
// only root may hand a file to another account, so only root tries it.
TEST_F(PrintLogonAccounts, AFileOfAnotherAccountIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give the file to another account";
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(0, ::chmod(Accounts().c_str(), 0600));
  ASSERT_EQ(0, ::chown(Accounts().c_str(), kNobody, kNobody));
  uint32_t lastError = 0;
  std::string said;
  EXPECT_EQ(0, Logon(u"secret", &lastError, &said));
  EXPECT_EQ(plat::ERROR_ACCESS_DENIED, lastError);
  EXPECT_NE(std::string::npos, said.find("belongs to another account")) << said;
  EXPECT_NE(std::string::npos, said.find("'chown ")) << said;
}

}  // namespace
