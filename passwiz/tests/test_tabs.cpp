// The two tab controllers against a passport manager, common dialogs and
// wizards of the test's own: the passport tab's status table for local
// stores, removable tokens, server passports and an unreachable manager;
// its controls with and without the host's administrator answer, the first
// enrolment's logon-settings offer and the reboot it passes on; the
// configuration tab's refusal to exist and its enabling matrix.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "ErrorCodes.h"
#include "PersistentProperties.h"
#include "TabFakes.h"
#include "fmtest.h"
#include "plat/account.h"
#include "plat/directory.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/testhooks.h"
#include "plat/uishell.h"

namespace {

using tabfake::Lines;
using tabfake::S;
using tabfake::TheWorld;

// SetUp deletes these three bags, so a value one test or table row writes there does not reach the
// next.
const char kPassportBag[] = "Orvane\\Passport";
const char kGatemark[] = "Kestrune\\Gatemark\\1.0";
const char kWinlogon[] = "Microsoft\\Windows NT\\CurrentVersion\\Winlogon";

// An account without a name is given as its number, for example "1000" for uid 1000. The tests
// build the expected owner "User " plus this, so it has to agree with how the tab names the
// current user.
std::string Me() {
  plat::Account a;
  return plat::AccountOfUid(plat::CallerUid(), &a) ? a.user : std::to_string(plat::CallerUid());
}

void SetNumber(const char* bag, const char* name, uint32_t value) {
  PersistentProperties p;
  p.Open(S(bag), false);
  p.SetNumber(S(name), value);
}
// Callers pass 9 for missing, a value the tabs are not expected to store. A setting that was never
// written then cannot pass for a stored 0.
uint32_t Number(const char* bag, const char* name, uint32_t missing) {
  PersistentProperties p;
  p.Open(S(bag), false);
  return p.GetNumber(S(name), missing);
}

// "3:1 4:0 5:0 6:0": the enabled flags of the controls a tab reports.
std::string Enabled(const ControlStatusMap& map, uint32_t first, uint32_t last) {
  // Both ends of the range count. A control the tab did not report comes out as "-": with 3
  // enabled, 4 disabled and 5 not in the map, the range 3 to 5 gives "3:1 4:0 5:-".
  std::string out;
  for (uint32_t n = first; n <= last; ++n) {
    // find leaves the map as it is, where operator[] would add an entry and make an unreported
    // control look like a disabled one.
    const auto at = map.find(n);
    out += (out.empty() ? "" : " ") + std::to_string(n) + ":" +
           (at == map.end() ? "-" : std::to_string(int(at->second.enabled)));
  }
  return out;
}

// The tests steer the tabs through TheWorld(), the settings bags and mHost, and read the results
// from the same places. The two table tests that call SetUp and TearDown for each row do so on top
// of the calls by gtest, so both must bear being run repeatedly.
class TabTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { GetClassMgr()->Register(BaseString(fmtest::BinPath("passwiz.so").c_str())); }
  void SetUp() override {
    // This is the platform's answer and separate from mHost->administrator. Tests set the host's
    // answer to false, or give the tab no host, while this stays at 1, which shows which of the
    // two a control goes by.
    plat::SetAdministratorForTest(1);
    for (const char* bag : {kPassportBag, kGatemark, kWinlogon}) {
      PersistentProperties p;
      p.Open(S(bag), false);
      p.DeleteBag();
    }
    tabfake::World& w = TheWorld();
    // The assignment replaces the contents and not the object, so w stays valid for the two lines
    // that follow. Passports, runs, queued answers and handlers from an earlier row are gone after
    // it.
    w = tabfake::World();
    w.manager = ModuleObject<tabfake::Manager>::CreateObject();
    w.dialogs = ModuleObject<tabfake::Dialogs>::CreateObject();
    // A new host starts with fresh counts of reboots and questions and its default administrator
    // answer.
    mHost = ModuleObject<tabfake::Host>::CreateObject();
    plat::SetOsVersionForTest(nullptr);
  }
  void TearDown() override {
    mServed.clear();
    TheWorld() = tabfake::World();
    plat::SetOsVersionForTest(nullptr);
  }
  // The classes the factory serves besides the manager and the dialogs.
  void Serve(Lines classes) {
    classes.push_back("CID_PassportManager");
    classes.push_back("CID_Gui::CommonDialogs");
    // The old factory goes before the new one is made, so a row never finds classes that an
    // earlier row had offered.
    mServed.clear();
    mServed.push_back(std::make_unique<tabfake::Served>(std::move(classes)));
  }
  // Call Serve and write the settings first: some of what the tab uses, such as the update
  // servant, is made in Activate, and a class served later would come too late for it. The host is
  // handed over before Activate for the same reason of order.
  FacePtr<TabController2> Tab(const char* cid, bool withHost) {
    FacePtr<TabController2> tab(S(cid), S(""));
    if (withHost) {
      FacePtr<BaseFace> host(static_cast<TabControllerHost*>(mHost.Get()));
      tab->SetHostFace(host);
    }
    tab->Activate(0);
    return tab;
  }
  static bool Activate(TabController2& tab, uint32_t control) {
    // Starting from false, a control that leaves the flag alone counts as no change.
    bool changed = false;
    tab.OnActivateControl(control, ControlActivation{0, 7}, &changed);
    return changed;
  }
  static void Local(bool removable) { TheWorld().manager->info.SetNumber(S("REMOVABLE"), removable ? 1 : 0); }
  // The default key has to equal the key of the one type in the list, otherwise the default would
  // name a type the manager does not offer.
  static void Server() {
    TheWorld().manager->types = {{S("PASSTYPE=ServerPassport;REMOTE=1"), S("Server"),
                                  S("On the token server"), S("ServerPassport/x")}};
    TheWorld().manager->defaultKey = "ServerPassport/x";
  }

  // The tab gets a face of this same object, so the counts the tests read here are those the tab
  // caused.
  FacePtr<ModuleObject<tabfake::Host>> mHost;
  std::vector<std::unique_ptr<tabfake::Served>> mServed;
};

// Control 3 goes off once the user has an own passport, 4 and 5 go on when the scan finds an own
// or a shared one, and 6 needs the servant class. So "PASSPORT=Token 1" alone leaves 3 on and
// turns 4 and 5 on, while another user's passport changes nothing against an empty store. Without
// a scan, local and removable stores get 3, 4 and 5 enabled.
TEST_F(TabTest, PassportTabStatusFollowsStorageModeAndOwnPassport) {
  const std::string own = "PASSTYPE=LocalPassport;PASSPORT=User " + Me();
  struct Case {
    const char* name;
    int kind;  // 0 local fixed, 1 removable, 2 server, 3 manager down
    bool secure;
    Lines passports;
    bool servant;
    std::string expected;  // controls 3 to 6
  };
  // clang-format off
  const Case cases[] = {
      {"own passport",           0, false, {own},                                   false, "3:0 4:1 5:1 6:0"},
      {"own in another case",    0, false, {"PASSTYPE=LocalPassport;PASSPORT=USER " + Me()}, false, "3:0 4:1 5:1 6:0"},
      {"nothing",                0, false, {},                                      false, "3:1 4:0 5:0 6:0"},
      {"other users only",       0, false, {"PASSPORT=User zed"},                   false, "3:1 4:0 5:0 6:0"},
      {"a shared passport",      0, false, {"PASSPORT=Token 1"},                    false, "3:1 4:1 5:1 6:0"},
      {"own and a shared one",   0, false, {own, "PASSPORT=Token 1"},               false, "3:0 4:1 5:1 6:0"},
      {"secure: no scan",        0, true,  {},                                      false, "3:1 4:1 5:1 6:0"},
      {"removable: no scan",     1, false, {},                                      true,  "3:1 4:1 5:1 6:1"},
      {"server, local account",  2, false, {},                                      false, "3:0 4:0 5:0 6:0"},
      {"manager not reachable",  3, false, {},                                      false, "3:1 4:1 5:1 6:0"},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Each row needs an empty manager log and no "OEM" value, since both the scan check and the
    // mode depend on them.
    SetUp();
    Serve(c.servant ? Lines{"CID_Bio::TbxUpdateServantFactoryImpl"} : Lines{});
    // "OEM" 0 is secure mode. The other rows leave the value absent, and the scan they expect
    // shows that absent counts as not secure.
    if (c.secure) SetNumber(kPassportBag, "OEM", 0);
    if (c.kind == 2) Server();
    Local(c.kind == 1);
    TheWorld().managerDown = c.kind == 3;
    for (const std::string& p : c.passports) TheWorld().manager->Add(p, 2, "", 1);
    FacePtr<TabController2> tab = Tab("CID_AdminTabCtl", true);
    ControlStatusMap map;
    // Filled in before the call to show that the tab adds its own fields to the host's map: data
    // of a control it does report and the text of one outside its range must both survive.
    map[4].data = 77;  // the host's
    map[9].text = S("host's own");
    tab->GetControlsStatus(map);
    EXPECT_EQ(c.expected, Enabled(map, 3, 6)) << c.name;
    EXPECT_EQ(1, map[0].enabled) << c.name;
    EXPECT_EQ(77u, map[4].data) << c.name;
    EXPECT_STREQ("host's own", map[9].text.c_str()) << c.name;
    for (uint32_t n = 3; n <= 6; ++n) EXPECT_EQ(kControlFlags, map[n].flags) << c.name << " " << n;
    const bool scanned = c.kind == 0 && !c.secure;
    // A scanned row must log one EnumPassports and nothing else.
    EXPECT_EQ(scanned, TheWorld().manager->Log() == Lines{"EnumPassports"}) << c.name;
    EXPECT_STREQ(c.kind == 2 ? "Manage passport and fingerprints\nCreate or change user identity"
                             : "Edit passport and fingerprints\nChange user identity",
                 map[4].text.c_str())
        << c.name;
    TearDown();
  }
}

// With no host to ask, the tab takes the user for no administrator even though the platform answer
// is 1. Controls 3 and 6 then end in a message, while 5 still runs its wizard with Administrator
// 0.
TEST_F(TabTest, WithoutAHostFaceSecureModeRefusesEnrolmentAndPowerOnAndDeletesAsAUser) {
  Serve({"CID_Bio::TbxUpdateServantFactoryImpl", "CID_EnrollPassportProcess", "CID_WizDeletePassportProcess",
         "CID_Bio::TbxUpdateWizardImpl"});
  SetNumber(kPassportBag, "OEM", 0);
  FacePtr<TabController2> tab = Tab("CID_AdminTabCtl", false);
  EXPECT_FALSE(Activate(*tab, 3));
  EXPECT_FALSE(Activate(*tab, 6));
  EXPECT_TRUE(Activate(*tab, 5));
  EXPECT_EQ((Lines{"Passport Settings|48|Only administrator can create new passport.",
                   "Passport Settings|48|Only administrator can manage Power-on security settings."}),
            TheWorld().dialogs->Take());
  // One run for three activations: the two refused controls start no wizard.
  ASSERT_EQ(1u, TheWorld().runs.size());
  EXPECT_EQ("CID_WizDeletePassportProcess", TheWorld().runs[0].cid);
  EXPECT_EQ(0u, TheWorld().runs[0].properties.GetNumber(S("Administrator"), 9));
  // Help goes to the library's own help file.
  plat::ClearHelpRequests();
  Activate(*tab, 1);
  Activate(*tab, 2);
  const auto help = plat::RecordedHelpRequests();
  ASSERT_EQ(2u, help.size());
  EXPECT_EQ(0x1012u, help[0].data);
  EXPECT_EQ(0x1011u, help[1].data);
  EXPECT_EQ(fmtest::BinPath("brevane.hlp"), help[0].file);
}

// SetUp has deleted the bag, so "FirstEnroll" is absent here, and absent counts as a first
// enrolment. The flow is enrolment wizard, question, logon-settings wizard, reboot request to the
// host, with the flag at 0 afterwards.
TEST_F(TabTest, AnAdministratorsFirstEnrolmentOffersTheLogonSettingsOnce) {
  Serve({"CID_Bio::TbxUpdateServantFactoryImpl", "CID_EnrollPassportProcess", "CID_WizLogonSettingsProcess",
         "CID_Bio::TbxUpdateWizardImpl", "CID_CSSInterface"});
  SetNumber(kPassportBag, "OEM", 0);
  // The enrolment's own normal end and a logon-settings change that needs
  // a restart.
  TheWorld().onRun["CID_EnrollPassportProcess"] = [](tabfake::Wizard&) {
    // This code is thrown on success, so the tab must still report a change and show no error.
    // Another code, as in the editing test below, is shown and reports no change.
    throw Error(ERROR_PASSPORT_ENROLMENT_ENDED, S("filled"));
  };
  TheWorld().onRun["CID_WizLogonSettingsProcess"] = [](tabfake::Wizard& w) {
    MemoryProperties p = w.GetProperties();
    p.SetNumber(S("Reboot"), 1);
    w.SetProperties(p);
  };
  FacePtr<TabController2> tab = Tab("CID_AdminTabCtl", true);
  // No answer is queued, so the dialogs' default answer is what leads on to the logon-settings
  // wizard.
  EXPECT_TRUE(Activate(*tab, 3));
  EXPECT_EQ(
      (Lines{"Passport Settings|36|Fingerprint logon protection is currently not activated.\r\n\r\nDo you "
             "want to configure fingerprint logon protection now?"}),
      TheWorld().dialogs->Take());
  ASSERT_EQ(2u, TheWorld().runs.size());
  EXPECT_EQ(1u, TheWorld().runs[0].properties.GetNumber(S("Administrator"), 0));
  EXPECT_EQ("CID_WizLogonSettingsProcess", TheWorld().runs[1].cid);
  EXPECT_EQ(1u, TheWorld().runs[1].properties.GetNumber(S("Administrator"), 0));
  EXPECT_EQ(1, mHost->reboots);
  EXPECT_EQ(0u, Number(kGatemark, "FirstEnroll", 9));

  // "FirstEnroll" is 0 now: no question.
  EXPECT_TRUE(Activate(*tab, 3));
  EXPECT_TRUE(TheWorld().dialogs->Take().empty());

  // With logon protection already active the flag is cleared silently; a
  // No gets the pointer to the wizard.
  for (const bool active : {true, false}) {
    SetNumber(kGatemark, "FirstEnroll", 1);
    TheWorld().protection = active;
    // With protection active nothing is asked and the 7 stays queued. The next round assigns a new
    // list, so it does not pile up.
    TheWorld().dialogs->answers = {7};
    TheWorld().runs.clear();
    EXPECT_TRUE(Activate(*tab, 3));
    const Lines shown = TheWorld().dialogs->Take();
    EXPECT_EQ(active ? 0u : 2u, shown.size());
    if (!active) {
      EXPECT_EQ(
          "Passport Settings|64|You can enable the fingerprint logon protection later in Logon Settings "
          "wizard.",
          shown[1]);
    }
    EXPECT_EQ(1u, TheWorld().runs.size());
    EXPECT_EQ(0u, Number(kGatemark, "FirstEnroll", 9));
  }

  // Power-on security: the wizard gets the servant made at Activate.
  TheWorld().runs.clear();
  // The wizard does run, but power-on security reports no change to the host.
  EXPECT_FALSE(Activate(*tab, 6));
  ASSERT_EQ(1u, TheWorld().runs.size());
  EXPECT_EQ("CID_Bio::TbxUpdateWizardImpl", TheWorld().runs[0].cid);
  EXPECT_TRUE(TheWorld().runs[0].servantSet);
}

TEST_F(TabTest, EditingALocalPassportNamesTheCurrentUser) {
  Serve({"CID_EnrollPassportProcess"});
  TheWorld().onRun["CID_EnrollPassportProcess"] = [](tabfake::Wizard&) {
    throw Error(0xE7990D3F, S("broken"));
  };
  FacePtr<TabController2> tab = Tab("CID_AdminTabCtl", true);
  EXPECT_FALSE(Activate(*tab, 4));  // the wizard failed: shown, no change
  EXPECT_EQ((Lines{"error|broken"}), TheWorld().dialogs->Take());
  ASSERT_EQ(1u, TheWorld().runs.size());
  // The reference points into runs and must not be used after the clear() further down.
  const tabfake::WizardRun& run = TheWorld().runs[0];
  EXPECT_TRUE(run.editExisting);
  EXPECT_STREQ(Me().c_str(), run.properties.GetString(S("User"), S("-")).c_str());
  // The "-" default tells an empty domain from an absent one: the tab has to set it, and set it
  // empty.
  EXPECT_STREQ("", run.properties.GetString(S("Domain"), S("-")).c_str());
  EXPECT_EQ(Properties::TYPE_NONE, run.properties.GetType(S("Server")));

  // An administrator in secure mode names the user in the wizard.
  SetNumber(kPassportBag, "OEM", 0);
  TheWorld().onRun.clear();
  TheWorld().runs.clear();
  EXPECT_TRUE(Activate(*tab, 4));
  ASSERT_EQ(1u, TheWorld().runs.size());
  EXPECT_EQ(Properties::TYPE_NONE, TheWorld().runs[0].properties.GetType(S("User")));
}

// Logon settings alone do not make the tab exist, yet control 3 is enabled once something else
// does. Control 5 needs two passport types, and 8 needs its class, 9x and secure mode together:
// the same class on NT, or on 9x outside secure mode, is refused.
TEST_F(TabTest, ConfigurationTabExistsOnlyWithSomethingToOfferAndEnablesByRegistration) {
  const Lines all{"CID_WizLogonSettingsProcess", "CID_WizSSSettingsProcess", "CID_WizSecuritySwitchProcess",
                  "CID_WizSecurityAdminProcess", "CID_TokenServerServers"};
  struct Case {
    const char* name;
    Lines classes;
    int types;
    bool win9x;
    bool secure;
    std::string expected;  // "refused" or controls 3 to 8
  };
  // clang-format off
  const Case cases[] = {
      {"nothing",                         {},                                1, false, false, "refused"},
      {"logon settings do not count",     {"CID_WizLogonSettingsProcess"},   1, false, false, "refused"},
      {"admin password on NT",            {"CID_WizSecurityAdminProcess"},   1, false, true,  "refused"},
      {"admin password on 9x, convenient", {"CID_WizSecurityAdminProcess"},  1, true,  false, "refused"},
      {"admin password on 9x, secure",    {"CID_WizSecurityAdminProcess"},   1, true,  true,  "3:0 4:0 5:0 6:0 7:0 8:1"},
      {"token servers only",              {"CID_TokenServerServers"},        1, false, false, "3:0 4:0 5:0 6:0 7:1 8:0"},
      {"two passport types",              {},                                2, false, false, "3:0 4:0 5:1 6:0 7:0 8:0"},
      {"security switch",                 {"CID_WizSecuritySwitchProcess"},  1, false, false, "3:0 4:0 5:0 6:1 7:0 8:0"},
      {"everything on NT",                all,                               2, false, true,  "3:1 4:1 5:1 6:1 7:1 8:0"},
      {"everything on 9x, secure",        all,                               2, true,  true,  "3:1 4:1 5:1 6:1 7:1 8:1"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SetUp();
    Serve(c.classes);
    // The comma keeps both steps under the one if. Server() replaces the list with a single type,
    // so the local type has to be added after it to reach two.
    if (c.types == 2)
      Server(), TheWorld().manager->types.push_back(
                    {S("PASSTYPE=LocalPassport"), S("Local"), S("here"), S("LocalPassport")});
    const plat::OsVersion version{c.win9x ? plat::VER_PLATFORM_WIN32_WINDOWS : plat::VER_PLATFORM_WIN32_NT, 4,
                                  0};
    plat::SetOsVersionForTest(&version);
    if (c.secure) SetNumber(kPassportBag, "OEM", 0);
    std::string got;
    try {
      FacePtr<TabController2> tab = Tab("CID_ConfigTabCtl", true);
      ControlStatusMap map;
      tab->GetControlsStatus(map);
      got = Enabled(map, 3, 8);
      EXPECT_EQ(1, map[0].enabled) << c.name;
    } catch (const Error& e) {
      // A different error puts its text into got, so the row fails with that text in the message
      // and the rows after it still run.
      got = e.HasCode(ERROR_CANCELLED) ? "refused" : e.GetText().c_str();
    }
    EXPECT_EQ(c.expected, got) << c.name;
    TearDown();
  }
}

TEST_F(TabTest, ConfigurationControlsPassTheAdministratorAnswerAndTheReboot) {
  Serve({"CID_WizLogonSettingsProcess", "CID_WizSSSettingsProcess", "CID_WizSecuritySwitchProcess",
         "CID_TokenServerServers", "CID_WizDefaultPassportProcess", "CID_CSSInterface"});
  TheWorld().onRun["CID_WizSecuritySwitchProcess"] = [](tabfake::Wizard& w) {
    MemoryProperties p = w.GetProperties();
    p.SetNumber(S("Reboot"), 1);
    w.SetProperties(p);
  };
  TheWorld().sealcore = true;
  // The platform answer stays 1, so an Administrator of 0 in a run below can come only from the
  // host.
  mHost->administrator = false;
  struct Case {
    uint32_t control;
    bool win9x;
    bool secure;
    bool changed;
    std::string run;  // "class Administrator System", or "-" for none
    int questions;
    int reboots;
  };
  // clang-format off
  const Case cases[] = {
      {6, true,  false, true,  "CID_WizSecuritySwitchProcess 1 1", 0, 1},  // 9x outside secure mode: no question
      {6, false, false, true,  "CID_WizSecuritySwitchProcess 0 2", 1, 1},
      {7, true,  false, false, "CID_TokenServerServers 1 -",       0, 0},
      {7, false, true,  false, "CID_TokenServerServers 0 -",       1, 0},
      {3, false, false, false, "CID_WizLogonSettingsProcess 0 -",  1, 0},
      {4, false, false, false, "CID_WizSSSettingsProcess - -",     0, 0},
      {5, false, true,  false, "-",                                1, 0},  // refused: not an administrator
      {5, false, false, true,  "CID_WizDefaultPassportProcess - -", 0, 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    const plat::OsVersion version{c.win9x ? plat::VER_PLATFORM_WIN32_WINDOWS : plat::VER_PLATFORM_WIN32_NT, 4,
                                  0};
    plat::SetOsVersionForTest(&version);
    // SetUp is not repeated in this loop, so the value is written for every row: a 1 has to
    // replace the 0 of a secure row before it.
    SetNumber(kPassportBag, "OEM", c.secure ? 0 : 1);
    FacePtr<TabController2> tab = Tab("CID_ConfigTabCtl", true);
    // Cleared after the tab is made, so that questions, runs or messages from its creation do not
    // count towards the control.
    mHost->questions = mHost->reboots = 0;
    TheWorld().runs.clear();
    TheWorld().dialogs->Take();
    const std::string name = "control " + std::to_string(c.control);
    EXPECT_EQ(c.changed, Activate(*tab, c.control)) << name;
    std::string run = "-";
    if (!TheWorld().runs.empty()) {
      const MemoryProperties& p = TheWorld().runs[0].properties;
      // An absent property gives "-" and a stored 0 gives "0". Control 7 on NT in secure mode thus
      // reads "CID_TokenServerServers 0 -": the host was asked and said no, and System was not
      // set.
      auto number = [&](const char* key) {
        return p.GetType(S(key)) == Properties::TYPE_NONE ? std::string("-")
                                                          : std::to_string(p.GetNumber(S(key)));
      };
      run = TheWorld().runs[0].cid + " " + number("Administrator") + " " + number("System");
    }
    EXPECT_EQ(c.run, run) << name;
    EXPECT_EQ(c.questions, mHost->questions) << name;
    EXPECT_EQ(c.reboots, mHost->reboots) << name;
    const Lines shown = TheWorld().dialogs->Take();
    if (c.control == 3) {
      // The suite's message does not stop the logon-settings wizard.
      ASSERT_EQ(1u, shown.size());
      // rfind from position 0 can match only at the start, so this is a prefix test and the rest
      // of the message is left open.
      EXPECT_EQ(0u, shown[0].rfind("Passport Settings|64|The Fenmark Sealcore has been enabled", 0))
          << shown[0];
    } else if (c.run == "-") {
      EXPECT_EQ((Lines{"Passport Settings|48|Only administrator can change passport type."}), shown);
    } else {
      EXPECT_TRUE(shown.empty()) << name;
    }
  }
}

}  // namespace
