// The account a thread acts for takes every decision about rights: the
// administrator predicate and the registry's checks, also on a thread that
// the acting thread starts. A service serving a call of another account
// acts so (the remote manager opens a CallAs around the call).
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "plat/caller.h"
#include "plat/error.h"
#include "plat/registry.h"
#include "plat/regkey.h"
#include "plat/testhooks.h"
#include "plat/thread.h"
#include "plat/wait.h"

using namespace plat;

namespace {

constexpr uid_t kNobody = 65534;

class CallerTest : public ::testing::Test {
 protected:
  void SetUp() override { SetAdministratorForTest(1); }
  void TearDown() override { SetAdministratorForTest(-1); }
};

TEST_F(CallerTest, TheAdministratorIsTheAccountTheThreadActsFor) {
  const uid_t self = geteuid();
  struct Case {
    const char* what;
    int processAdministrator;   // what the process was told about itself
    std::vector<uid_t> callAs;  // nested, outermost first
    bool administrator;
  } cases[] = {
      {"the process itself, an administrator", 1, {}, true},
      {"the process itself, no administrator", 0, {}, false},
      {"its own account", 1, {self}, true},
      {"another account", 1, {kNobody}, false},
      {"root inside another account's call", 1, {kNobody, 0}, true},
      {"another account inside root's call", 1, {0, kNobody}, false},
  };
  for (const Case& c : cases) {
    SetAdministratorForTest(c.processAdministrator);
    std::vector<std::optional<CallAs>> scopes(c.callAs.size());
    for (size_t i = 0; i < c.callAs.size(); ++i) scopes[i].emplace(c.callAs[i]);
    EXPECT_EQ(c.administrator, IsAdministrator()) << c.what;
    const uid_t expected = c.callAs.empty() ? self : c.callAs.back();
    EXPECT_EQ(expected, CallerUid()) << c.what;
    EXPECT_EQ(expected != self, ActsForAnotherAccount()) << c.what;
    while (!scopes.empty()) scopes.pop_back();  // innermost first
    EXPECT_EQ(c.processAdministrator == 1, IsAdministrator()) << c.what << ", once the calls are over";
  }
}

// Work that a served call hands to a thread of its own keeps the caller.
TEST_F(CallerTest, AThreadStartedWhileActingActsForTheSameAccount) {
  struct Seen {
    uid_t uid = 0;
    bool administrator = true;
  };
  const auto run = [](Seen* seen) {
    std::unique_ptr<Thread> t = Thread::Create(
        [seen] {
          seen->uid = CallerUid();
          seen->administrator = IsAdministrator();
          return 0u;
        },
        false);
    ASSERT_TRUE(t);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(*t, 30'000));
  };
  Seen acting, own;
  {
    const CallAs nobody(kNobody);
    run(&acting);
  }
  run(&own);
  EXPECT_EQ(kNobody, acting.uid);
  EXPECT_FALSE(acting.administrator);
  EXPECT_EQ(geteuid(), own.uid);
  EXPECT_TRUE(own.administrator);
}

// The machine's keys: what another account may not change directly it may
// not change through a call served for it, with a key opened before or
// during the call; protected keys stay closed to it.
TEST_F(CallerTest, MachineKeysRefuseAnotherAccountAsTheyWouldDirectly) {
  RegKey machine;
  ASSERT_EQ(0, machine.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\CallerTest", KEY_ALL_ACCESS));
  ASSERT_EQ(0, machine.WriteString("Setting", "administrator's"));
  RegKey secret;
  ASSERT_EQ(0, secret.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\CallerSecret", KEY_ALL_ACCESS));
  ASSERT_EQ(0, secret.WriteString("Key", "hidden"));
  ASSERT_EQ(0, RegProtectKey(secret.Get()));
  {
    const CallAs nobody(kNobody);
    EXPECT_EQ(long(ERROR_ACCESS_DENIED), machine.WriteString("Setting", "nobody's"));
    EXPECT_EQ(long(ERROR_ACCESS_DENIED), machine.DeleteValue("Setting"));
    RegKey opened;
    EXPECT_EQ(long(ERROR_ACCESS_DENIED),
              opened.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\CallerTest", KEY_ALL_ACCESS));
    ASSERT_EQ(0, opened.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\CallerTest", KEY_READ));
    RegKey child;
    EXPECT_EQ(long(ERROR_ACCESS_DENIED),
              child.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\CallerTest\\New", KEY_ALL_ACCESS));
    EXPECT_EQ(long(ERROR_ACCESS_DENIED), RegKey::DeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\CallerTest"));
    RegKey peek;
    EXPECT_EQ(long(ERROR_ACCESS_DENIED), peek.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\CallerSecret", KEY_READ));
    std::string text;
    EXPECT_EQ(0, opened.ReadString("Setting", &text)) << "reading stays open to all";
  }
  std::string text;
  ASSERT_EQ(0, machine.ReadString("Setting", &text));
  EXPECT_EQ("administrator's", text);
  ASSERT_EQ(0, machine.WriteString("Setting", "changed"));
}

}  // namespace
