// The settings stand-ins: the CSS interface answers what the registry says,
// the logon-settings wizard writes the values the logon components read and
// asks for a restart only after a change, the screen-saver wizard keeps its
// choice.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "CssFaces.h"
#include "PersistentProperties.h"
#include "WizDriver.h"
#include "fmtest.h"
#include "plat/uitest.h"

namespace {

namespace ut = plat::uitest;
using Lines = std::vector<std::string>;

// These ids and the bag paths below repeat those of Settings.cpp and must change together with
// them. kWelcome and kProtect are both 1000 because they belong to different pages.
constexpr int kWelcome = 1000;
constexpr int kFus = 1001;
constexpr int kGina = 1002;
constexpr int kProtect = 1000;
const char kWinlogon[] = "Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
const char kGatemark[] = "Kestrune\\Gatemark\\1.0";
const char kSettings[] = "Fenmark\\Settings";

BaseString S(const char* text) { return BaseString(text); }

// Each test starts from empty bags, puts in what it needs with SetNumber, runs the class under
// test and compares the text Values makes of the bags afterwards.
class SettingsStandIns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* lib : {"resmanager.so", "wizframe.so", "dlgkit.so", "settings.so"})
      GetClassMgr()->Register(BaseString(fmtest::BinPath(lib).c_str()));
  }
  void SetUp() override {
    // The bags are persistent, so values left by an earlier test or an earlier run would change
    // what the pages show and whether a write counts as a change.
    for (const char* bag : {kWinlogon, kGatemark, kSettings}) {
      PersistentProperties p;
      p.Open(S(bag), false);
      p.DeleteBag();
    }
  }
  void TearDown() override { ut::ClearScripts(); }
  static void SetNumber(const char* bag, const char* name, uint32_t value) {
    PersistentProperties p;
    p.Open(S(bag), false);
    p.SetNumber(S(name), value);
  }
  // name=value of a bag's values, in the order asked; "-" when missing.
  static std::string Values(const char* bag, const Lines& names) {
    PersistentProperties p;
    p.Open(S(bag), false);
    std::string out;
    for (const std::string& n : names) {
      const BaseString name(n.c_str());
      out += n + "=";
      // Asking the type keeps a missing value apart from a stored 0 or an empty string, which
      // shows as ''. With LogonType 1 and no GinaDll the result is "LogonType=1 GinaDll=- ";
      // expected texts need the space at the end too.
      switch (p.GetType(name)) {
        case Properties::TYPE_NUMBER:
          out += std::to_string(p.GetNumber(name));
          break;
        case Properties::TYPE_STRING:
          out += std::string("'") + p.GetString(name).c_str() + "'";
          break;
        default:
          out += "-";
      }
      out += " ";
    }
    return out;
  }
};

TEST_F(SettingsStandIns, CssInterfaceAnswersFromTheRegistry) {
  FacePtr<CSSInterface> css(S("CID_CSSInterface"), S(""));
  EXPECT_FALSE(css->IsSealcoreEnabled());
  EXPECT_FALSE(css->IsLogonProtectionActive());
  SetNumber(kSettings, "SealcoreEnabled", 1);
  // The object created before the write is asked again, which shows that it does not hold on to
  // its first answer.
  EXPECT_TRUE(css->IsSealcoreEnabled());
  EXPECT_FALSE(css->IsLogonProtectionActive());
  SetNumber(kSettings, "LogonProtection", 1);
  EXPECT_TRUE(css->IsLogonProtectionActive());
}

TEST_F(SettingsStandIns, LogonSettingsWriteTheLogonValuesAndAskForARestartAfterAChange) {
  // With LogonType stored as 1 the welcome box starts checked and is written back unchanged, so
  // the restart in the first run comes from FUS alone.
  SetNumber(kWinlogon, "LogonType", 1);
  struct Run {
    const char* name;
    // A click toggles the box, so true means "change it", not "on": the first run takes FUS from
    // absent to 1, the last from 1 to 0.
    bool clickFus;
    const char* gina;  // typed into the edit; nullptr leaves it
    std::string shown;
    std::string after;
    uint32_t reboot;
  };
  // The runs build on each other, since the bags are not emptied between them: what a row shows is
  // what the row before it stored. Adding, removing or moving a row changes what the later ones
  // must expect.
  const Run runs[] = {
      {"fast user switching chosen", true, nullptr, "welcome on, fus off, ''",
       "LogonType=1 GinaDll=- | FUS=1 ", 1},
      {"nothing changed", false, nullptr, "welcome on, fus on, ''", "LogonType=1 GinaDll=- | FUS=1 ", 0},
      {"a logon module", false, "gatelogon.dll", "welcome on, fus on, ''",
       "LogonType=1 GinaDll='gatelogon.dll' | FUS=1 ", 1},
      {"the module removed", true, "", "welcome on, fus on, 'gatelogon.dll'",
       "LogonType=1 GinaDll=- | FUS=0 ", 1},
  };
  for (const Run& r : runs) {
    std::string shown;
    hctest::Script({[&] {
      const plat::HWND page = hctest::PageWith("Logon Settings", kFus);
      if (!page) return false;
      // Read before the click and the typing, so this is what Initialize put into the controls.
      shown = std::string("welcome ") + (ut::IsChecked(plat::GetDlgItem(page, kWelcome)) ? "on" : "off") +
              ", fus " + (ut::IsChecked(plat::GetDlgItem(page, kFus)) ? "on" : "off") + ", '" +
              ut::Text(plat::GetDlgItem(page, kGina)) + "'";
      if (r.clickFus) ut::Click(plat::GetDlgItem(page, kFus));
      if (r.gina) hctest::SetText(page, kGina, r.gina);
      return hctest::Press(plat::GetAncestor(page, plat::GA_ROOT), kIdcBtnNext);
    }});
    // A new wizard for each run: the second run expects Reboot to be 0 although the first one set
    // it.
    const FacePtr<WizardProcess> wizard = hctest::NewWizard("CID_WizLogonSettingsProcess", 1);
    EXPECT_EQ(0u, hctest::RunWizard(wizard)) << r.name;
    EXPECT_EQ(r.shown, shown) << r.name;
    EXPECT_EQ(r.after, Values(kWinlogon, {"LogonType", "GinaDll"}) + "| " + Values(kGatemark, {"FUS"}))
        << r.name;
    EXPECT_EQ(r.reboot, wizard->GetProperties().GetNumber(S("Reboot"), 0)) << r.name;
    // The script refers to shown and r by reference, so it is dropped before they go out of scope
    // at the end of this pass.
    ut::ClearScripts();
  }
}

TEST_F(SettingsStandIns, ScreenSaverWizardKeepsItsChoice) {
  hctest::Script({[&] {
    const plat::HWND page = hctest::PageWith("Protected Screen Saver", kProtect);
    if (!page) return false;
    // A picture is made only when SEC_SHOTS names a directory; unset or empty, the test goes on
    // without one. It is taken before the click and so shows the box as it was loaded.
    if (const char* dir = std::getenv("SEC_SHOTS"); dir && *dir) {
      EXPECT_TRUE(
          ut::RenderPng(plat::GetAncestor(page, plat::GA_ROOT), std::string(dir) + "/screen-saver.png"));
    }
    ut::Click(plat::GetDlgItem(page, kProtect));
    return hctest::Press(plat::GetAncestor(page, plat::GA_ROOT), kIdcBtnNext);
  }});
  FacePtr<WizardProcess> wizard(S("CID_WizSSSettingsProcess"), S(""));
  EXPECT_EQ(0u, hctest::RunWizard(wizard));
  // SetUp emptied the bag, so the box started clear and the one click stores 1.
  EXPECT_EQ("ProtectedScreenSaver=1 ", Values(kSettings, {"ProtectedScreenSaver"}));
}

}  // namespace
