// The two server wizards driven in the wizard frame: the servers page with
// its Edit Domain dialog (refusals, servers in list order, duplicates, the
// placeholder row, the configuration written on Next with "Reboot"), the
// read-only page of a user who is not an administrator, and the server
// configuration page rewriting "tokensrv.cfg" beside hostclient.so. The
// configuration manager and the common dialogs are test stand-ins; the
// pages are also rendered to PNG.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "ClassManager.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "PersistentProperties.h"
#include "fmtest.h"
#include "plat/msgbox.h"
#include "plat/registry.h"
#include "plat/ui.h"
#include "plat/uictl.h"
#include "plat/uidlg.h"
#include "plat/uitest.h"
#include "wizframe/WizardFaces.h"

namespace {

using Lines = std::vector<std::string>;
using SetConfigFn = void (*)(const Lines&, bool);
using GetConfigFn = Lines (*)();
using TakeFn = Lines (*)();

template <class Fn>
Fn Export(const char* lib, const char* name) {
  return reinterpret_cast<Fn>(::dlsym(::dlopen(fmtest::BinPath(lib).c_str(), RTLD_NOW), name));
}

void Register() {
  static const bool done = [] {
    for (const char* lib : {"resmanager.so", "wizframe.so", "hostclient.so", "hcfakeconfig.so", "hcfakedialogs.so",
                            "filebag.so"})
      GetClassMgr()->Register(BaseString(fmtest::BinPath(lib).c_str()));
    return true;
  }();
  (void)done;
}

Lines Messages() { return Export<TakeFn>("hcfakedialogs.so", "HcFakeDialogsTake")(); }

// One step per idle point of the modal loops; a step answers false until it
// could do its part.
void Script(std::vector<std::function<bool()>> steps) {
  auto shared = std::make_shared<std::vector<std::function<bool()>>>(std::move(steps));
  auto next = std::make_shared<size_t>(0);
  plat::uitest::OnIdle([shared, next] {
    if ((*shared)[*next]()) ++*next;
    return *next == shared->size();
  });
}

// The visible frame and its visible page holding control id.
plat::HWND Frame(const char* caption) {
  const plat::HWND frame = plat::uitest::FindTopLevel(caption);
  return frame && plat::IsWindowVisible(frame) ? frame : 0;
}
plat::HWND PageWith(const char* caption, int id) {
  const plat::HWND frame = Frame(caption);
  if (!frame) return 0;
  for (plat::HWND child : plat::uitest::Children(frame))
    if (plat::IsWindowVisible(child) && plat::GetDlgItem(child, id)) return child;
  return 0;
}
plat::HWND EditDomain() { return Frame("Edit Domain"); }

// Posted, so that a step that opens a modal dialog returns at once.
bool Press(plat::HWND window, int id) {
  const plat::WPARAM w = static_cast<plat::WPARAM>(id) | (static_cast<plat::WPARAM>(plat::BN_CLICKED) << 16);
  return window && plat::PostMessage(window, plat::WM_COMMAND, w, 0);
}
bool Next(const char* caption) { return Press(Frame(caption), kIdcBtnNext); }
bool SetText(plat::HWND dialog, int id, const std::string& text) {
  return plat::SetWindowText(plat::GetDlgItem(dialog, id), text.c_str());
}
bool Enabled(plat::HWND page, int id) { return plat::IsWindowEnabled(plat::GetDlgItem(page, id)); }

Lines Rows(plat::HWND page) {
  const plat::HWND list = plat::GetDlgItem(page, 1013);
  Lines rows;
  for (int i = 0; i < plat::uitest::ListRowCount(list); ++i)
    rows.push_back(plat::uitest::ListCell(list, i, 0) + "=" + plat::uitest::ListCell(list, i, 1));
  return rows;
}
void SelectRow(plat::HWND page, int row) {
  plat::LVITEM item;
  item.stateMask = plat::LVIS_SELECTED | plat::LVIS_FOCUSED;
  item.state = item.stateMask;
  plat::SendMessage(plat::GetDlgItem(page, 1013), plat::LVM_SETITEMSTATE, static_cast<plat::WPARAM>(row),
                    reinterpret_cast<plat::LPARAM>(&item));
}

// Where the pictures go: $HC_SHOTS when set (to look at them), else a
// temporary folder.
std::string ShotPath(const char* name) {
  static const std::string dir = [] {
    const char* env = std::getenv("HC_SHOTS");
    return env && *env ? std::string(env) : fmtest::MakeTempDir("hcshots");
  }();
  return dir + "/" + name;
}

constexpr const char* kServers = "Tolvane Servers";
constexpr const char* kPlaceholderRow = "This computer domain (default)=";
const std::string kInvalid =
    "Servers|48|Invalid domain name. A domain name can have up to 15 characters and cannot include spaces.";

class WizardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Register();
    plat::SetAdministratorForTest(1);
  }
  void SetUp() override { Messages(); }
  void TearDown() override { plat::uitest::ClearScripts(); }

  static void SetConfig(const Lines& lines) { Export<SetConfigFn>("hcfakeconfig.so", "HcFakeConfigSet")(lines, false); }
  static Lines Config() { return Export<GetConfigFn>("hcfakeconfig.so", "HcFakeConfigGet")(); }

  // Runs a wizard with "Administrator" set as given; the error code it ends
  // with (0: finished).
  uint32_t Run(const char* cid, uint32_t administrator) {
    mWizard = FacePtr<WizardProcess>(BaseString(cid), BaseString(""));
    MemoryProperties bag;
    bag.SetNumber(BaseString("Administrator"), administrator);
    mWizard->SetProperties(bag);
    try {
      mWizard->Run(0);
    } catch (const Error& e) {
      return e.GetCode();
    }
    return 0;
  }
  FacePtr<WizardProcess> mWizard;
};

TEST_F(WizardTest, AddRefusesBadNamesAndWritesTheDomainWithItsServersInListOrder) {
  SetConfig({});
  Lines seen, shown;
  bool listEnabled = true, testEnabled = false, editEnabled = true, shots = true;
  Script({
      [&] {
        const plat::HWND info = PageWith(kServers, 1031);
        if (!info) return false;
        shots = plat::uitest::RenderPng(Frame(kServers), ShotPath("servers-info.png"));
        return Next(kServers);
      },
      [&] {
        const plat::HWND page = PageWith(kServers, 1013);
        if (!page) return false;
        seen = Rows(page);
        listEnabled = Enabled(page, 1013);
        testEnabled = Enabled(page, 1023);
        editEnabled = Enabled(page, 1016) || Enabled(page, 1001);
        return Press(page, 1000);
      },
      [&] { return EditDomain() && SetText(EditDomain(), 1018, "my corp") && Press(EditDomain(), plat::IDOK); },
      [&] { return SetText(EditDomain(), 1018, "abcdefghijklmnop") && Press(EditDomain(), plat::IDOK); },
      [&] { return SetText(EditDomain(), 1018, "corp\\x") && Press(EditDomain(), plat::IDOK); },
      [&] { return SetText(EditDomain(), 1018, " \t") && Press(EditDomain(), plat::IDOK); },
      [&] {
        const plat::HWND d = EditDomain();
        plat::SendMessage(plat::GetDlgItem(d, 1014), plat::BM_SETCHECK, plat::BST_CHECKED, 0);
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
        if (EditDomain() || !page) return false;
        shown = Rows(page);
        shots = plat::uitest::RenderPng(Frame(kServers), ShotPath("servers.png")) && shots;
        return Next(kServers);
      },
  });
  EXPECT_EQ(0u, Run("CID_TokenServerServers", 1));
  EXPECT_TRUE(shots);
  EXPECT_EQ(Lines{kPlaceholderRow}, seen);
  EXPECT_FALSE(listEnabled) << "the placeholder alone";
  EXPECT_TRUE(testEnabled) << "the lone placeholder is the default database";
  EXPECT_FALSE(editEnabled);
  EXPECT_EQ((Lines{kInvalid, kInvalid, kInvalid, "Servers|48|Domain must not be empty.",
                   "Servers|48|At least one server must be entered."}),
            Messages());
  EXPECT_EQ(Lines{"CORP=alpha;zeta"}, shown) << "the placeholder went";
  EXPECT_EQ(Lines{"CORP=alpha;zeta"}, Config());
  const MemoryProperties after = mWizard->GetProperties();
  EXPECT_EQ(1u, after.GetNumber(BaseString("Reboot"), 0));
  EXPECT_EQ(Properties::TYPE_NONE, after.GetType(BaseString("Administrator"))) << "the bag is replaced whole";
}

TEST_F(WizardTest, DuplicatesAreRefusedAndRemovingTheLastRowBringsThePlaceholderBack) {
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
        testMessages = Messages();
        return !testMessages.empty() && Press(PageWith(kServers, 1013), 1000);
      },
      [&] { return EditDomain() && SetText(EditDomain(), 1018, "corp") && Press(EditDomain(), plat::IDOK); },
      [&] {
        // Shown again with what was entered.
        if (!EditDomain()) return false;
        addMessages = Messages();
        if (addMessages.empty()) return false;
        reopened.push_back(plat::GetWindowText(plat::GetDlgItem(EditDomain(), 1018)));
        return Press(EditDomain(), plat::IDCANCEL);
      },
      [&] {
        const plat::HWND page = PageWith(kServers, 1013);
        if (EditDomain() || !page) return false;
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
  EXPECT_EQ(1u, mWizard->GetProperties().GetNumber(BaseString("Reboot"), 0));
}

TEST_F(WizardTest, WithoutAdministratorEverythingIsDisabledAndNothingWritten) {
  SetConfig({"CORP=s1"});
  bool anyEnabled = true, noteShown = false;
  Script({
      [&] { return PageWith(kServers, 1031) && Next(kServers); },
      [&] {
        const plat::HWND page = PageWith(kServers, 1013);
        if (!page) return false;
        anyEnabled = false;
        for (int id : {1013, 1000, 1001, 1016, 1023}) anyEnabled = anyEnabled || Enabled(page, id);
        noteShown = plat::IsWindowVisible(plat::GetDlgItem(page, 29003)) && Enabled(page, 29003);
        return Next(kServers);
      },
  });
  EXPECT_EQ(0u, Run("CID_TokenServerServers", 0));
  EXPECT_FALSE(anyEnabled);
  EXPECT_TRUE(noteShown);
  EXPECT_EQ(Lines{"CORP=s1"}, Config());
  EXPECT_EQ(Properties::TYPE_NONE, mWizard->GetProperties().GetType(BaseString("Reboot")));
}

// "tokensrv.cfg" lives beside hostclient.so.
class ServerConfigTest : public WizardTest {
 protected:
  void SetUp() override {
    WizardTest::SetUp();
    std::remove(kBak.c_str());
  }
  void TearDown() override {
    std::remove(kCfg.c_str());
    std::remove(kBak.c_str());
    WizardTest::TearDown();
  }
  const std::string kCfg = fmtest::BinPath("tokensrv.cfg");
  const std::string kBak = fmtest::BinPath("tokensrv.bak");
};

TEST_F(ServerConfigTest, TheAccountIsReadAndRewrittenAndUnsafeValuesRefused) {
  const std::string before = "Ldap {\n\n  user = \"CORP\\old\";\r\n\tPassword = \"pw\";\n}\n";
  std::ofstream(kCfg, std::ios::binary) << before;
  std::string user, domain, password, afterRefusal;
  bool shot = false;
  const char* caption = "Server Configuration";
  Script({
      [&] {
        const plat::HWND page = PageWith(caption, 1020);
        if (!page) return false;
        user = plat::GetWindowText(plat::GetDlgItem(page, 1020));
        domain = plat::GetWindowText(plat::GetDlgItem(page, 1018));
        password = plat::GetWindowText(plat::GetDlgItem(page, 1021));
        shot = plat::uitest::RenderPng(Frame(caption), ShotPath("server-configuration.png"));
        return SetText(page, 1020, "sv\"c") && Next(caption);
      },
      [&] {
        if (Messages().size() != 1) return false;
        afterRefusal = fmtest::ReadFile(kCfg);
        const plat::HWND page = PageWith(caption, 1020);
        plat::SendMessage(plat::GetDlgItem(page, 1029), plat::BM_SETCHECK, plat::BST_UNCHECKED, 0);
        return SetText(page, 1020, "svc") && SetText(page, 1021, "new") && Next(caption);
      },
      [&] {
        // No token server answers here: its error is shown, the page stays.
        if (Messages().empty()) return false;
        return Press(Frame(caption), plat::IDCANCEL);
      },
  });
  EXPECT_EQ(ERROR_CANCELLED, Run("CID_TokenServerAdmins", 1));
  EXPECT_TRUE(shot);
  EXPECT_EQ("old", user);
  EXPECT_EQ("CORP", domain);
  EXPECT_EQ("pw", password);
  EXPECT_EQ(before, afterRefusal) << "a refused value writes nothing";
  EXPECT_EQ("Ldap {\n\tUser = \"CORP\\svc\";\r\n\tPassword = \"new\";\r\n}\n", fmtest::ReadFile(kCfg));
  EXPECT_EQ(before, fmtest::ReadFile(kBak));
  PersistentProperties bag;
  bag.Open(BaseString("Orvane"), false);
  EXPECT_EQ(0u, bag.GetNumber(BaseString("Conv"), 1));
}

}  // namespace
