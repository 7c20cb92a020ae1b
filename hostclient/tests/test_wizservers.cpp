// The wizards against token server stand-ins over TLS on loopback, with the
// real configuration manager and the service's locator in a process of its
// own ("kvserver"): Test of the servers page reports the modules of the
// selected domain's server - a domain just added included, since Test
// writes the configuration and has the service's locator reload it - and
// Finish of the server configuration page rewrites "tokensrv.cfg", then
// asks the local token server.
#include <gtest/gtest.h>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "ClassManager.h"
#include "ConfigManager.h"
#include "Error.h"
#include "LocatorSetup.h"
#include "PersistentProperties.h"
#include "ServerProcs.h"
#include "WizDriver.h"
#include "plat/testhooks.h"

namespace {

using hctest::Lines;
using hctest::Press;
using hctest::SetText;

const char* const kAlpha = "127.0.0.2";

class WizServersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { hctest::RegisterWizardLibs({"remote.so", "config.so"}); }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so missing credentials show as
    // this one message and not as a string of later errors.
    ASSERT_FALSE(hctest::ServerProcs::Plugin().empty()) << "no credentials: is the openssl tool there?";
    bool started = false;
    // Another process can take the free port between the search and the server's start, so a
    // failed start is tried again with a new port, up to five times.
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
      mServers.SetPort(fmtest::FreeLoopbackPort());
      started = mServers.Start("alpha", kAlpha, {fmtest::BinPath("hcfakeserver.so")});
    }
    ASSERT_TRUE(started) << "no server could listen";
    // The settings are written only now, because the port is not settled until a server listens on
    // it.
    ASSERT_TRUE(hctest::SetOrvane(mServers.Port(), 10));
    ASSERT_TRUE(mServers.StartAt("kv", "kvserver", {fmtest::BinPath("config.so")}));
    // Called only to empty the record of messages, so that a test sees none from before its own
    // wizard.
    hctest::Messages();
  }
  // Steps left over from a script that did not finish must not run in the next test's wizard.
  void TearDown() override { plat::uitest::ClearScripts(); }

  hctest::ServerProcs mServers;
};

TEST_F(WizServersTest, TestReportsTheModulesOfTheSelectedDomainsServer) {
  plat::SetAdministratorForTest(1);
  FacePtr<Config::Manager> config(BaseString("CID_Config::Manager"), BaseString(""));
  // Nodes left from an earlier run would add rows; after this CORP is the only domain and
  // therefore row 0.
  config->RemoveChildren(BaseString("/Servers/TokenServers"));
  Config::NodeInfo node;
  node.data.SetString(BaseString("Servers"), BaseString(kAlpha));
  config->SetNode(BaseString("/Servers/TokenServers/CORP"), node);
  const char* caption = "Tolvane Servers";
  // Filled by the steps while RunWizard runs and checked after it returns, so a failed check
  // cannot leave the wizard standing.
  Lines corp, sales;
  // A step returns false while the window, rows or message it needs are not there yet, and true
  // once it has done its part. Steps must therefore change nothing before their condition holds.
  hctest::Script({
      [&] { return hctest::PageWith(caption, 1031) && hctest::Next(caption); },
      [&] {
        const plat::HWND page = hctest::PageWith(caption, 1013);
        if (!page) return false;
        hctest::SelectRow(page, 0);
        return Press(page, 1023);
      },
      [&] {
        // Messages hands over what has gathered and starts afresh, so `sales` later holds the
        // second report alone. An empty result means that the report is still to come.
        corp = hctest::Messages();
        return !corp.empty() && Press(hctest::PageWith(caption, 1013), 1000);
      },
      [&] {
        const plat::HWND d = hctest::EditDomain();
        if (!d) return false;
        plat::SendMessage(plat::GetDlgItem(d, 1014), plat::BM_SETCHECK, plat::BST_CHECKED, 0);
        // The actions run from left to right and stop at the first that fails. The domain is typed
        // in lower case on purpose: the list must show it as SALES.
        return SetText(d, 1018, "sales") && Press(d, 1014) && SetText(d, 1016, kAlpha) && Press(d, 1000);
      },
      [&] { return Press(hctest::EditDomain(), plat::IDOK); },
      [&] {
        const plat::HWND page = hctest::PageWith(caption, 1013);
        // Waits until the dialog has closed and the list shows both rows. The new domain stands on
        // top, so row 0, which was CORP in the first Test, now selects SALES.
        if (hctest::EditDomain() || !page || hctest::Rows(page) != Lines{"SALES=127.0.0.2", "CORP=127.0.0.2"})
          return false;
        hctest::SelectRow(page, 0);
        return Press(page, 1023);
      },
      [&] {
        sales = hctest::Messages();
        return !sales.empty() && Press(hctest::Frame(caption), plat::IDCANCEL);
      },
  });
  FacePtr<WizardProcess> wizard = hctest::NewWizard("CID_TokenServerServers", 1);
  // Cancel decides how the wizard ends, but it does not take back what Test has written: both
  // nodes are still in the configuration below.
  EXPECT_EQ(ERROR_CANCELLED, hctest::RunWizard(wizard));
  // A recorded message is its title, a number and its text, joined by bars. Both domains name the
  // same server, so both reports must be equal.
  const std::string report =
      "Server configuration|64|Server was contacted with these results:\r\n\r\n"
      "Tolvane Server module \"alpha\" is working and reported: ready\n";
  EXPECT_EQ(Lines{report}, corp);
  EXPECT_EQ(Lines{report}, sales) << "the new domain reached the service's locator";
  std::vector<Config::NodeInfo> children;
  config->GetChildren(BaseString("/Servers/TokenServers"), children, 0);
  ASSERT_EQ(2u, children.size());
  // "Reboot" is set although the wizard was cancelled; the default 0 makes a missing value fail.
  EXPECT_EQ(1u, wizard->GetProperties().GetNumber(BaseString("Reboot"), 0));
}

// The only test that writes "tokensrv.cfg" beside hostclient.so.
TEST_F(WizServersTest, TheServerAccountIsRewrittenThenTheLocalServerAsked) {
  // This server runs beside "alpha" from SetUp. The module name "local" in the final report proves
  // which of the two was asked.
  ASSERT_TRUE(mServers.Start("local", "localhost", {fmtest::BinPath("hcfakeserver.so")}));
  const std::string cfg = fmtest::BinPath("tokensrv.cfg");
  const std::string bak = fmtest::BinPath("tokensrv.bak");
  // Removes a backup from an earlier run, so the one read at the end must come from this wizard.
  std::remove(bak.c_str());
  // The blank line, the lower-case key and the mixed line ends make the rewritten text differ from
  // this in more than the account, so the backup cannot be mistaken for it.
  const std::string before = "Ldap {\n\n  user = \"CORP\\old\";\r\n\tPassword = \"pw\";\n}\n";
  std::ofstream(cfg, std::ios::binary) << before;
  std::string user, domain, password, afterRefusal;
  Lines refusal;
  bool shot = false;
  const char* caption = "Server Configuration";
  hctest::Script({
      [&] {
        const plat::HWND page = hctest::PageWith(caption, 1020);
        if (!page) return false;
        // Read before anything is typed: the fields must show what the page took from the file,
        // with "CORP\old" split into domain and user.
        user = plat::GetWindowText(plat::GetDlgItem(page, 1020));
        domain = plat::GetWindowText(plat::GetDlgItem(page, 1018));
        password = plat::GetWindowText(plat::GetDlgItem(page, 1021));
        shot = plat::uitest::RenderPng(hctest::Frame(caption), hctest::ShotPath("server-configuration.png"));
        // The quote would end the quoted value in the file, so Next has to refuse it and stay on
        // this page.
        return SetText(page, 1020, "sv\"c") && hctest::Next(caption);
      },
      [&] {
        refusal = hctest::Messages();
        if (refusal.empty()) return false;
        // Read before the second Next, which does rewrite the file; later it could no longer show
        // that the refusal wrote nothing.
        afterRefusal = fmtest::ReadFile(cfg);
        const plat::HWND page = hctest::PageWith(caption, 1020);
        plat::SendMessage(plat::GetDlgItem(page, 1029), plat::BM_SETCHECK, plat::BST_UNCHECKED, 0);
        return SetText(page, 1020, "svc") && SetText(page, 1021, "new") && hctest::Next(caption);
      },
  });
  FacePtr<WizardProcess> wizard = hctest::NewWizard("CID_TokenServerAdmins", 1);
  const uint32_t ended = hctest::RunWizard(wizard);
  // Both files are read and then removed before the first check, so a failed check leaves neither
  // beside the library.
  const std::string after = fmtest::ReadFile(cfg);
  const std::string backup = fmtest::ReadFile(bak);
  std::remove(cfg.c_str());
  std::remove(bak.c_str());
  EXPECT_EQ(0u, ended) << "a working module finishes the wizard";
  EXPECT_TRUE(shot);
  EXPECT_EQ("old", user);
  EXPECT_EQ("CORP", domain);
  EXPECT_EQ("pw", password);
  EXPECT_EQ(
      Lines{"Server configuration|48|The user name and the password cannot contain double quotes or line "
            "breaks."},
      refusal);
  EXPECT_EQ(before, afterRefusal) << "a refused value writes nothing";
  // The domain field was not touched, so the new user is joined with CORP from the old file. The
  // blank line is gone, as in every rewrite.
  EXPECT_EQ("Ldap {\n\tUser = \"CORP\\svc\";\r\n\tPassword = \"new\";\r\n}\n", after);
  EXPECT_EQ(before, backup);
  EXPECT_EQ(Lines{"Server configuration|64|Server was contacted with these results:\r\n\r\n"
                  "Tolvane Server module \"local\" is working and reported: ready\n"},
            hctest::Messages());
  PersistentProperties bag;
  bag.Open(BaseString("Orvane"), false);
  // The default of 1 makes a missing "Conv" fail, so the wizard must really have stored 0.
  EXPECT_EQ(0u, bag.GetNumber(BaseString("Conv"), 1));
}

}  // namespace
