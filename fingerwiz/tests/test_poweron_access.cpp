// The service's power-on servant serves every account, each for its own
// templates: another account, through the service, neither sees root's
// templates, nor removes them, nor switches power-on security off; root,
// through the same service, still does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "PowerOnStore.h"
#include "fmtest.h"
#include "plat/process.h"

using namespace std::chrono_literals;

namespace {

class PowerOnThroughTheService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the client as another account (setpriv)";
    // The other account must reach the service's socket below the data root.
    ASSERT_EQ(0, ::chmod(plat::DataRoot().c_str(), 0711));
    sensorsim::PowerOnData d;
    d.enabled = 1;
    d.entries.push_back(
        TbxEntry{BaseString("root"), 2, Binary(reinterpret_cast<const uint8_t*>("root's"), 6), 0});
    mStore.Write(d);
    ::unlink((plat::DataRoot() + "/service.ready").c_str());
    mService = fmtest::Spawn({fmtest::BinPath("fingerwiz_service")});
    ASSERT_GT(mService, 0);
    ASSERT_TRUE(fmtest::WaitUntil(
        [] { return !fmtest::ReadFile(plat::DataRoot() + "/service.ready").empty(); }, 60s));
    ASSERT_EQ("ready\n", fmtest::ReadFile(plat::DataRoot() + "/service.ready"));
    mOut = fmtest::MakeTempDir("poweron") + "/out";
  }
  void TearDown() override {
    if (mService > 0) {
      ::kill(mService, SIGKILL);
      fmtest::Wait(mService);
    }
  }
  // The client's exit status; its output in Output(). The shell runs as
  // root and writes the file, the client itself as the other account.
  int Client(const std::string& command, bool asOther) {
    const std::string setpriv = asOther ? "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    return fmtest::Run(
        {"/bin/sh", "-c",
         setpriv + "'" + fmtest::BinPath("poweron_client") + "' " + command + " >'" + mOut + "'"});
  }
  std::string Output() const { return fmtest::ReadFile(mOut); }
  sensorsim::PowerOnStore mStore;
  int mService = -1;
  std::string mOut;
};

TEST_F(PowerOnThroughTheService, AnotherAccountReachesOnlyItsOwnTemplates) {
  struct Try {
    const char* command;
    int status;
    const char* listing;  // what the client prints, for "list"
  } const tries[] = {
      {"list", 0, "enabled 1\n"},  // root's template stays out of sight
      {"off", 3, nullptr},         // switching is an administrator's
      {"clear", 0, nullptr},       // it sees nothing of root's to remove
  };
  for (const Try& t : tries) {
    EXPECT_EQ(t.status, Client(t.command, true)) << t.command;
    if (t.listing) {
      EXPECT_EQ(t.listing, Output()) << t.command;
    }
    const sensorsim::PowerOnData d = mStore.Read();
    EXPECT_EQ(1u, d.enabled) << t.command;
    ASSERT_EQ(1u, d.entries.size()) << t.command;
    EXPECT_STREQ("root", d.entries[0].userId.c_str());
  }

  // Root through the same service sees and changes everything.
  ASSERT_EQ(0, Client("list", false));
  EXPECT_EQ("enabled 1\nroot 2\n", Output());
  EXPECT_EQ(0, Client("off", false));
  EXPECT_EQ(0u, mStore.Read().enabled);
  EXPECT_EQ(0, Client("clear", false));
  EXPECT_TRUE(mStore.Read().entries.empty());
}

// The free slots the power-on page shows are those of the whole store: the
// other account, which sees only its own template, counts root's too.
TEST_F(PowerOnThroughTheService, FreeSlotsAreCountedOverTheWholeStore) {
  sensorsim::PowerOnData d = mStore.Read();
  d.entries.push_back(
      TbxEntry{BaseString("nobody"), 4, Binary(reinterpret_cast<const uint8_t*>("other's"), 7), 0});
  d.owners = {0, 65534};
  mStore.Write(d);
  for (bool asOther : {true, false}) {
    ASSERT_EQ(0, Client("slots", asOther)) << asOther;
    EXPECT_EQ("empty 6\n", Output()) << (asOther ? "the other account" : "root");
  }
}

}  // namespace
