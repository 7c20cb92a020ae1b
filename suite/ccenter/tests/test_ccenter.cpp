// The control centre stand-in driven as a person drives it: the passport
// tab deletes the user's passport through the real delete wizard and shows
// the tab's new state; the configuration tab runs the security-mode wizard
// that asks for a restart, which the centre writes down. The controllers
// are passwiz's; the passport manager, common dialogs and the security
// wizard are the tests' own. PNGs of both tabs land in CC_SHOTS.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "ClassManager.h"
#include "ControlCentre.h"
#include "PersistentProperties.h"
#include "TabFakes.h"
#include "fmtest.h"
#include "plat/account.h"
#include "plat/msgbox.h"
#include "plat/registry.h"
#include "plat/testhooks.h"
#include "plat/uidlg.h"
#include "plat/uitest.h"

namespace {

namespace ut = plat::uitest;
using tabfake::Lines;
using tabfake::S;
using tabfake::TheWorld;

constexpr int kList = 29102;
constexpr int kSingle = 29137;

std::string Me() {
  plat::Account a;
  return plat::AccountOfUid(plat::CallerUid(), &a) ? a.user : std::to_string(plat::CallerUid());
}

void Shot(plat::HWND w, const char* name) {
  const char* dir = std::getenv("CC_SHOTS");
  if (dir && *dir) {
    EXPECT_TRUE(ut::RenderPng(w, std::string(dir) + "/" + name));
  }
}

plat::HWND WizardPage(int id) {
  const plat::HWND frame = ut::FindTopLevelIf([](plat::HWND h) {
    return plat::IsWindowVisible(h) && ut::Item(h, kIdcBtnNext) != 0 && ut::Item(h, plat::IDCANCEL) != 0;
  });
  if (!frame) return 0;
  for (plat::HWND child : ut::Children(frame))
    if (plat::IsWindowVisible(child) && plat::GetDlgItem(child, id)) return child;
  return 0;
}
// A click on the centre's button, and the work it starts (wizards run
// modally inside it).
bool Press(plat::HWND centre, int id) {
  if (!ut::Click(plat::GetDlgItem(centre, id))) return false;
  ut::Pump();
  return true;
}
bool Next(plat::HWND page) {
  return page && ut::Click(plat::GetDlgItem(plat::GetAncestor(page, plat::GA_ROOT), kIdcBtnNext));
}

std::string Buttons(plat::HWND centre) {
  std::string out;
  for (int n = 3; n <= 8; ++n) {
    const plat::HWND b = plat::GetDlgItem(centre, ccenter::kIdControlFirst + n);
    if (!plat::IsWindowVisible(b)) continue;
    out += (out.empty() ? "" : ", ") + ut::Text(b) + (plat::IsWindowEnabled(b) ? "" : " (off)");
  }
  return out;
}

TEST(ControlCentre, OnePathThroughEachTab) {
  for (const char* lib : {"resmanager.so", "dlgkit.so", "wizframe.so", "passwiz.so"})
    GetClassMgr()->Register(BaseString(fmtest::BinPath(lib).c_str()));
  plat::SetAdministratorForTest(1);
  TheWorld().manager = ModuleObject<tabfake::Manager>::CreateObject();
  TheWorld().dialogs = ModuleObject<tabfake::Dialogs>::CreateObject();
  TheWorld().onRun["CID_WizSecuritySwitchProcess"] = [](tabfake::Wizard& w) {
    MemoryProperties p = w.GetProperties();
    p.SetNumber(S("Reboot"), 1);
    w.SetProperties(p);
  };
  tabfake::Served served({"CID_PassportManager", "CID_Gui::CommonDialogs", "CID_WizSecuritySwitchProcess"});
  TheWorld().manager->info.SetNumber(S("REMOVABLE"), 0);
  const std::string own = "PASSPORT=User " + Me() + ";PASSTYPE=LocalPassport";
  TheWorld().manager->Add(own, 2, Me().c_str(), 1);

  const std::string log = fmtest::MakeTempDir("ccenter") + "/reboots";
  {
    ccenter::ControlCentre centre(true, log);
    const plat::HWND window = centre.Create();
    ASSERT_NE(0u, window);
    ut::Pump();
    EXPECT_EQ((Lines{"Passport", "Configuration"}), centre.TabNames());
    EXPECT_EQ(
        "Create new passport and enroll fingerprints (off), Edit passport and fingerprints, Delete passport "
        "and "
        "fingerprints, Power-on security (off)",
        Buttons(window));
    Shot(window, "ccenter-passport.png");

    // Passport tab: the own passport deleted in the wizard; the tab then
    // offers enrolment instead.
    std::string seen;
    ut::OnIdle([&] {
      const plat::HWND page = WizardPage(kSingle);
      if (!page || !plat::IsWindowVisible(plat::GetDlgItem(page, kSingle))) return false;
      seen = ut::Text(plat::GetDlgItem(page, kSingle));
      return Next(page);
    });
    ASSERT_TRUE(Press(window, ccenter::kIdControlFirst + 5));
    ut::ClearScripts();
    EXPECT_EQ(Me(), seen);
    EXPECT_EQ((Lines{"Logon", "Delete", "Update"}), TheWorld().manager->At(own).log);
    EXPECT_EQ(
        "Create new passport and enroll fingerprints, Edit passport and fingerprints (off), Delete passport "
        "and "
        "fingerprints (off), Power-on security (off)",
        Buttons(window));

    // Configuration tab: the security mode wizard asks for a restart.
    ASSERT_TRUE(Press(window, ccenter::kIdTabFirst + 1));
    EXPECT_EQ(1u, centre.CurrentTab());
    EXPECT_EQ(
        "Logon settings (off), Protected screen saver (off), Passport type (off), Security mode, Tolvane "
        "servers (off), Administrator password (off)",
        Buttons(window));
    Shot(window, "ccenter-configuration.png");
    ASSERT_TRUE(Press(window, ccenter::kIdControlFirst + 6));
    ASSERT_EQ(1u, TheWorld().runs.size());
    EXPECT_EQ(1u, TheWorld().runs[0].properties.GetNumber(S("Administrator"), 0));
    EXPECT_EQ(1u, centre.RebootRequests());
    EXPECT_EQ(1u, centre.AdministratorQuestions());
  }
  EXPECT_EQ("reboot requested\n", fmtest::ReadFile(log));
  EXPECT_TRUE(TheWorld().dialogs->Take().empty());
  TheWorld() = tabfake::World();
}

// Without the suite's error display (the common dialogs) and the enrolment
// wizard, a click on "Create new passport" still tells the person what
// failed: on standard error and in the platform's box, naming the classes
// that are missing and how to register them.
TEST(ControlCentre, AMissingClassIsShownAndNamed) {
  GetClassMgr()->Register(BaseString(fmtest::BinPath("passwiz.so").c_str()));
  plat::SetAdministratorForTest(1);
  TheWorld().manager = ModuleObject<tabfake::Manager>::CreateObject();
  tabfake::Served served({"CID_PassportManager"});
  TheWorld().manager->info.SetNumber(S("REMOVABLE"), 0);
  plat::ScriptedMessageBoxes boxes;
  boxes.Push(plat::IDOK);
  plat::SetMessageBoxProvider(&boxes);
  {
    ccenter::ControlCentre centre(true, "");
    const plat::HWND window = centre.Create();
    ASSERT_NE(0u, window);
    ut::Pump();
    ASSERT_EQ(0u, Buttons(window).find("Create new passport and enroll fingerprints, ")) << Buttons(window);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(Press(window, ccenter::kIdControlFirst + 3));
    const std::string err = ::testing::internal::GetCapturedStderr();
    for (const char* said :
         {"is not registered", "'CID_Gui::CommonDialogs'", "Register the library", "--plugin LIB"})
      EXPECT_NE(std::string::npos, err.find(said)) << said << "\n" << err;
    ASSERT_EQ(1u, boxes.Boxes().size());
    EXPECT_EQ(err, boxes.Boxes()[0].text + "\n");
  }
  plat::SetMessageBoxProvider(nullptr);
  TheWorld() = tabfake::World();
}

}  // namespace
