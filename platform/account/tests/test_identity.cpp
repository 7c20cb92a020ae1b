// The account a thread acts for.
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "plat/account.h"
#include "plat/directory.h"

// Checks how an account name splits into user and domain, and whose account a thread acts for. A
// bare name belongs to this computer, while a leading backslash gives an empty domain. CallAs sets
// the caller's user id for its own scope and thread, and leaving the scope brings back the
// previous one.
TEST(Identity, NamesSplitAtTheBackslash) {
  const std::string local = plat::ComputerName();
  struct Case {
    const char* name;
    std::string user;
    std::string domain;
  };
  const Case cases[] = {
      {"alice", "alice", local},
      {"TESTDOM\\alice", "alice", "TESTDOM"},
      {"\\alice", "alice", ""},
      {"TESTDOM\\", "", "TESTDOM"},
  };
  for (const Case& c : cases) {
    const plat::Account a = plat::SplitAccountName(c.name);
    EXPECT_EQ(a.user, c.user) << c.name;
    EXPECT_EQ(a.domain, c.domain) << c.name;
  }
}

TEST(Identity, CallAsNestsAndStaysOnItsThread) {
  const uid_t self = ::geteuid();
  const plat::Account own = plat::CurrentAccount();
  EXPECT_EQ(own.uid, self);
  EXPECT_EQ(own.user, ::getpwuid(self)->pw_name);
  EXPECT_EQ(own.domain, plat::ComputerName());
  {
    plat::CallAs outer(0);
    EXPECT_EQ(plat::CallerUid(), 0u);
    EXPECT_EQ(plat::CurrentAccount().user, "root");
    {
      plat::CallAs inner(65534);
      EXPECT_EQ(plat::CallerUid(), 65534u);
      // Another thread still acts for the process.
      uid_t seen = 12345;
      // The join makes the write to seen complete before it is compared.
      std::thread([&] { seen = plat::CallerUid(); }).join();
      EXPECT_EQ(seen, self);
    }
    EXPECT_EQ(plat::CallerUid(), 0u);
  }
  EXPECT_EQ(plat::CallerUid(), self);
  // A user id without an account keeps its number.
  {
    // The id is above 2147483647, so printing it as a signed 32-bit number would give -294967295
    // instead.
    plat::CallAs stranger(4000000001u);
    const plat::Account a = plat::CurrentAccount();
    EXPECT_EQ(a.user, "4000000001");
    EXPECT_EQ(a.uid, 4000000001u);
    plat::Account ignored;
    EXPECT_FALSE(plat::AccountOfUid(4000000001u, &ignored));
  }
}
