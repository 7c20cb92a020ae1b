// The two server wizards driven in the wizard frame: the servers page with
// its Edit Domain dialog (refusals, servers in list order, duplicates, the
// placeholder row, the configuration written on Next with "Reboot"), the
// read-only page of a user who is not an administrator. The configuration
// manager and the common dialogs are test stand-ins; the pages are also
// rendered to PNG.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include "WizDriver.h"
#include "plat/testhooks.h"
#include "plat/uishell.h"
#include "plat/uitesthooks.h"

namespace {

using namespace hctest;

constexpr const char* kServers = "Tolvane Servers";
// Rows and the configuration are compared as the domain, "=", and the servers joined by ";". Here
// nothing follows the "=", as the placeholder has no servers.
constexpr const char* kPlaceholderRow = "This computer domain (default)=";
const std::string kInvalid =
    "Servers|48|Invalid domain name. A domain name can have up to 15 characters and cannot include spaces.";

class WizardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterWizardLibs({"hcfakeconfig.so"});
    plat::SetAdministratorForTest(1);
  }
  // Reading the messages also empties the list, so what an earlier test left behind cannot turn up
  // in this one.
  void SetUp() override { Messages(); }
  // Drops steps that a failed test did not reach, so they do not run against the next test's
  // windows.
  void TearDown() override { plat::uitest::ClearScripts(); }

  // The function is looked up by name in the fake's library, so the signature given here has to
  // match the exported one. The compiler cannot check it.
  static void SetConfig(const Lines& lines) {
    Export<void (*)(const Lines&, bool)>("hcfakeconfig.so", "HcFakeConfigSet")(lines, false);
  }
  static Lines Config() { return Export<Lines (*)()>("hcfakeconfig.so", "HcFakeConfigGet")(); }

  // A test sets its Script before calling this, as the script drives the pages while the wizard
  // runs. The wizard stays in mWizard so that its properties can be read afterwards.
  uint32_t Run(const char* cid, uint32_t administrator) {
    mWizard = NewWizard(cid, administrator);
    return RunWizard(mWizard);
  }
  FacePtr<WizardProcess> mWizard;
};

TEST_F(WizardTest, AddRefusesBadNamesAndWritesTheDomainWithItsServersInListOrder) {
  SetConfig({});
  Lines seen, shown;
  // Except for shots, these start with the opposite of what is expected, and the two widths start
  // unequal. A step that never ran therefore fails the checks at the end.
  bool listEnabled = true, testEnabled = false, editEnabled = true, shots = true;
  int placeholderWidth = 0, fittedWidth = -1;
  Script({
      [&] {
        // A page is recognised by a control it contains: 1031 for the information page, 1013 for
        // the servers page. A step returns false as long as its page is not there.
        const plat::HWND info = PageWith(kServers, 1031);
        if (!info) return false;
        shots = plat::uitest::RenderPng(Frame(kServers), ShotPath("servers-info.png"));
        return Next(kServers);
      },
      [&] {
        const plat::HWND page = PageWith(kServers, 1013);
        if (!page) return false;
        seen = Rows(page);
        shots = plat::uitest::RenderPng(Frame(kServers), ShotPath("servers-default.png")) && shots;
        // The Domain column is as wide as its widest text, the placeholder's:
        // sizing it again to its texts changes nothing.
        const plat::HWND list = plat::GetDlgItem(page, 1013);
        placeholderWidth = static_cast<int>(plat::SendMessage(list, plat::LVM_GETCOLUMNWIDTH, 0, 0));
        plat::SendMessage(list, plat::LVM_SETCOLUMNWIDTH, 0,
                          static_cast<plat::LPARAM>(plat::LVSCW_AUTOSIZE_USEHEADER));
        fittedWidth = static_cast<int>(plat::SendMessage(list, plat::LVM_GETCOLUMNWIDTH, 0, 0));
        listEnabled = Enabled(page, 1013);
        testEnabled = Enabled(page, 1023);
        // Covers Edit and Remove together: the result is false only if both buttons are disabled.
        editEnabled = Enabled(page, 1016) || Enabled(page, 1001);
        // The page and the Edit Domain dialog share control numbers. On the page 1000 adds a
        // domain and 1016 edits one; in the dialog 1000 adds a server and 1016 is its edit box.
        // The window passed along decides which is meant.
        return Press(page, 1000);
      },
      [&] {
        // The first of four refused names: one with a space, one of 16 characters where 15 are
        // allowed, one with a backslash, and one of blanks only, which counts as empty. The dialog
        // has to be usable again after each refusal.
        return EditDomain() && SetText(EditDomain(), 1018, "my corp") && Press(EditDomain(), plat::IDOK);
      },
      [&] { return SetText(EditDomain(), 1018, "abcdefghijklmnop") && Press(EditDomain(), plat::IDOK); },
      [&] { return SetText(EditDomain(), 1018, "corp\\x") && Press(EditDomain(), plat::IDOK); },
      [&] { return SetText(EditDomain(), 1018, " \t") && Press(EditDomain(), plat::IDOK); },
      [&] {
        const plat::HWND d = EditDomain();
        plat::SendMessage(plat::GetDlgItem(d, 1014), plat::BM_SETCHECK, plat::BST_CHECKED, 0);
        // The blanks around the name are accepted and cut off. OK is still refused this time,
        // because no server has been entered yet.
        return SetText(d, 1018, " corp\t") && Press(d, 1014) && Press(d, plat::IDOK);
      },
      [&] { return SetText(EditDomain(), 1016, "zeta") && Press(EditDomain(), 1000); },
      [&] { return SetText(EditDomain(), 1016, "alpha") && Press(EditDomain(), 1000); },
      [&] { return SetText(EditDomain(), 1016, "alpha") && Press(EditDomain(), 1000); },  // once only
      [&] {
        shots = plat::uitest::RenderPng(EditDomain(), ShotPath("edit-domain.png")) && shots;
        return Press(EditDomain(), plat::IDOK);
      },
      [&] {
        const plat::HWND page = PageWith(kServers, 1013);
        // Waits until the dialog has closed, since the page behind it exists all the time and
        // would otherwise be read too early.
        if (EditDomain() || !page) return false;
        shown = Rows(page);
        shots = plat::uitest::RenderPng(Frame(kServers), ShotPath("servers.png")) && shots;
        return Next(kServers);
      },
  });
  EXPECT_EQ(0u, Run("CID_TokenServerServers", 1));
  EXPECT_TRUE(shots);
  EXPECT_EQ(Lines{kPlaceholderRow}, seen);
  EXPECT_EQ(fittedWidth, placeholderWidth) << "the placeholder's text is cut off";
  EXPECT_FALSE(listEnabled) << "the placeholder alone";
  EXPECT_TRUE(testEnabled) << "the lone placeholder is the default database";
  EXPECT_FALSE(editEnabled);
  // One message for each refused OK, in the order of the steps. Entering alpha a second time is
  // ignored without a message.
  EXPECT_EQ((Lines{kInvalid, kInvalid, kInvalid, "Servers|48|Domain must not be empty.",
                   "Servers|48|At least one server must be entered."}),
            Messages());
  // The name was typed as " corp\t" and the servers as zeta, then alpha. The row shows the name
  // trimmed and in capitals, and the servers sorted.
  EXPECT_EQ(Lines{"CORP=alpha;zeta"}, shown) << "the placeholder went";
  EXPECT_EQ(Lines{"CORP=alpha;zeta"}, Config());
  const MemoryProperties after = mWizard->GetProperties();
  EXPECT_EQ(1u, after.GetNumber(BaseString("Reboot"), 0));
  EXPECT_EQ(Properties::TYPE_NONE, after.GetType(BaseString("Administrator"))) << "the bag is replaced whole";
}

TEST_F(WizardTest, DuplicatesAreRefusedAndRemovingTheLastRowBringsThePlaceholderBack) {
  // ZETA has no servers of its own, so its row ends in "=". CORP is the name that the script tries
  // to add again.
  SetConfig({"CORP=s1", "ZETA"});
  Lines first, reopened, afterRemove, testMessages, addMessages;
  Script({
      [&] { return PageWith(kServers, 1031) && Next(kServers); },
      [&] {
        const plat::HWND page = PageWith(kServers, 1013);
        if (!page) return false;
        first = Rows(page);
        return Press(page, 1023);  // Test without a selected row
      },
      [&] {
        // Reading empties the list, so the later step collects only the message about the
        // duplicate.
        testMessages = Messages();
        return !testMessages.empty() && Press(PageWith(kServers, 1013), 1000);
      },
      [&] { return EditDomain() && SetText(EditDomain(), 1018, "corp") && Press(EditDomain(), plat::IDOK); },
      [&] {
        // Shown again with what was entered.
        if (!EditDomain()) return false;
        addMessages = Messages();
        if (addMessages.empty()) return false;
        // The name comes back as CORP although "corp" was typed, which also shows that duplicates
        // are found regardless of case.
        reopened.push_back(plat::GetWindowText(plat::GetDlgItem(EditDomain(), 1018)));
        return Press(EditDomain(), plat::IDCANCEL);
      },
      [&] {
        const plat::HWND page = PageWith(kServers, 1013);
        if (EditDomain() || !page) return false;
        // Row 0 is ZETA here because of the descending order. Once it is gone, CORP is row 0 for
        // the next step.
        SelectRow(page, 0);
        return Press(page, 1001);
      },
      [&] {
        const plat::HWND page = PageWith(kServers, 1013);
        if (Rows(page).size() != 1) return false;
        SelectRow(page, 0);
        return Press(page, 1001);
      },
      [&] {
        const plat::HWND page = PageWith(kServers, 1013);
        // The count alone cannot tell the last domain from the placeholder, as there is one row
        // either way. The text has to be compared as well.
        if (Rows(page).size() != 1 || Rows(page)[0] != kPlaceholderRow) return false;
        afterRemove = Rows(page);
        return Next(kServers);
      },
  });
  EXPECT_EQ(0u, Run("CID_TokenServerServers", 1));
  EXPECT_EQ((Lines{"ZETA=", "CORP=s1"}), first) << "domains in descending order";
  EXPECT_EQ(Lines{"Servers|48|Domain must be selected to perform connection test."}, testMessages);
  EXPECT_EQ(Lines{"Servers|48|Item already present. Please select different domain or use Edit button."},
            addMessages);
  EXPECT_EQ(Lines{"CORP"}, reopened);
  EXPECT_EQ(Lines{kPlaceholderRow}, afterRemove);
  EXPECT_TRUE(Config().empty()) << "the placeholder is never written";
  // Removing all the domains is a change too, so the restart is asked for even though the written
  // list is empty.
  EXPECT_EQ(1u, mWizard->GetProperties().GetNumber(BaseString("Reboot"), 0));
}

// Edit keeps the domain (its combo disabled) and takes the servers anew; a
// server moved back with "<-" lands in the edit box. The information page
// opens its link through the shell.
TEST_F(WizardTest, EditReplacesTheServersOfAFixedDomain) {
  // The servers are given in reverse order, so that the sorting in the dialog becomes visible.
  SetConfig({"CORP=s2;s1"});
  std::vector<std::string> opened;
  // The hook keeps a reference to opened, a local of this test, so it has to be removed again
  // before the test returns.
  plat::SetShellOpenHook([&](const std::string& verb, const std::string& file) {
    opened.push_back(verb + " " + file);
    return intptr_t{33};
  });
  Lines servers, rows;
  bool domainEnabled = true, custom = false;
  std::string movedBack;
  Script({
      [&] {
        const plat::HWND info = PageWith(kServers, 1031);
        if (!info) return false;
        plat::SendMessage(info, plat::WM_USER + 0x1234, 1, 0);  // link 1 clicked
        return Next(kServers);
      },
      [&] {
        const plat::HWND page = PageWith(kServers, 1013);
        if (!page) return false;
        SelectRow(page, 0);
        return Press(page, 1016);
      },
      [&] {
        const plat::HWND d = EditDomain();
        if (!d) return false;
        servers = plat::uitest::ItemTexts(plat::GetDlgItem(d, 1013));
        domainEnabled = Enabled(d, 1018);
        custom = plat::uitest::IsChecked(plat::GetDlgItem(d, 1014));
        // Selects s1, the first entry after sorting and not the first one in the configuration.
        plat::SendMessage(plat::GetDlgItem(d, 1013), plat::LB_SETCURSEL, 0, 0);
        return Press(d, 1001);
      },
      [&] {
        const plat::HWND d = EditDomain();
        // s1 now stands in the edit box only. OK takes the servers from the list, so s1 is dropped
        // and CORP keeps s2.
        movedBack = plat::GetWindowText(plat::GetDlgItem(d, 1016));
        return Press(d, plat::IDOK);
      },
      [&] {
        const plat::HWND page = PageWith(kServers, 1013);
        if (EditDomain() || !page) return false;
        rows = Rows(page);
        return Next(kServers);
      },
  });
  EXPECT_EQ(0u, Run("CID_TokenServerServers", 1));
  plat::SetShellOpenHook({});
  EXPECT_EQ(std::vector<std::string>{"open https://www.fenmark.com/biometric-servers"}, opened);
  EXPECT_EQ((Lines{"s1", "s2"}), servers) << "the list box sorts";
  EXPECT_FALSE(domainEnabled);
  // The box for entering servers by hand comes up checked, as this domain already has servers.
  EXPECT_TRUE(custom);
  EXPECT_EQ("s1", movedBack);
  EXPECT_EQ(Lines{"CORP=s2"}, rows);
  EXPECT_EQ(Lines{"CORP=s2"}, Config());
  EXPECT_TRUE(Messages().empty());
}

TEST_F(WizardTest, WithoutAdministratorEverythingIsDisabledAndNothingWritten) {
  SetConfig({"CORP=s1"});
  bool anyEnabled = true, noteShown = false;
  Script({
      [&] { return PageWith(kServers, 1031) && Next(kServers); },
      [&] {
        const plat::HWND page = PageWith(kServers, 1013);
        if (!page) return false;
        // Started as true so that a script which never gets here fails the test. From here on, one
        // enabled control is enough to set it again.
        anyEnabled = false;
        for (int id : {1013, 1000, 1001, 1016, 1023}) anyEnabled = anyEnabled || Enabled(page, id);
        noteShown = plat::IsWindowVisible(plat::GetDlgItem(page, 29003)) && Enabled(page, 29003);
        return Next(kServers);
      },
  });
  // The suite's setup still reports an administrator to the platform layer. The 0 given to the
  // wizard is what makes the page read-only.
  EXPECT_EQ(0u, Run("CID_TokenServerServers", 0));
  EXPECT_FALSE(anyEnabled);
  EXPECT_TRUE(noteShown);
  EXPECT_EQ(Lines{"CORP=s1"}, Config());
  // Without a change to the configuration there is no restart to ask for, so the value is absent
  // and not merely 0.
  EXPECT_EQ(Properties::TYPE_NONE, mWizard->GetProperties().GetType(BaseString("Reboot")));
}

}  // namespace
