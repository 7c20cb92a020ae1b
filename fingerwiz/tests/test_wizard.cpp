// The edit wizard in its frame, as a person uses it: the hands page opens
// on the right index finger, a click enrols a finger and marks it, a second
// click deletes it after a Yes, Next without a finger is refused, and a
// cancelled enrolment removes what it may have stored. PNGs of each step
// land in FW_SHOT_DIR when that is set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "CountedObject.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "FwPages.h"
#include "PersistentProperties.h"
#include "fingerwiz/FingerWizFaces.h"
#include "fmtest.h"
#include "plat/atom.h"
#include "plat/gfx.h"
#include "plat/ui.h"
#include "plat/uictl.h"
#include "plat/uidlg.h"
#include "plat/uimenu.h"
#include "plat/uishell.h"
#include "plat/uitest.h"
#include "wizframe/WizardFaces.h"

namespace {

namespace ut = plat::uitest;

// Keeps the enrolled fingers in memory and logs each order from the wizard, so the test can
// compare what the page shows with what the servant was told.
class Servant : public ZerEd::TemplateSetEditServant {
 public:
  using Faces = FaceList<ZerEd::TemplateSetEditServant>;
  void Enroll(uint32_t f) override {
    log.push_back("Enroll " + std::to_string(f));
    // Thrown after the log entry but before the finger is stored: the attempt is on record, while
    // the list stays as it was.
    if (f == cancelFinger) throw Error(ERROR_CANCELLED, BaseString("Operation cancelled by user."));
    fingers.push_back(f);
  }
  void Delete(uint32_t f) override {
    log.push_back("Delete " + std::to_string(f));
    // Removes one entry at most, and an absent finger is no error. The wizard may thus delete
    // after a cancelled enrolment that stored nothing.
    auto it = std::find(fingers.begin(), fingers.end(), f);
    if (it != fingers.end()) fingers.erase(it);
  }
  void GetFingers(std::vector<uint32_t>& f) override { f = fingers; }
  std::vector<uint32_t> fingers;
  std::vector<std::string> log;
  // Zero matches neither finger clicked here, 4 and 1, so nothing is cancelled until the script
  // sets it to 1.
  uint32_t cancelFinger = 0;
};

// Run blocks until the wizard ends, so the test acts from an idle script. Each idle call does the
// work of one step; returning false without advancing step means "not there yet, ask again". What
// the script sees is collected in seen and compared after Run.
TEST(EditWizard, HandsPageEnrolDeleteAndRefusals) {
  // The wizard is created by class id below, so the libraries must be registered first.
  for (const char* lib : {"resmanager.so", "dlgkit.so", "wizframe.so", "fingerwiz.so"})
    GetClassMgr()->Register(BaseString(fmtest::BinPath(lib).c_str()));
  auto servant = ModuleObject<Servant>::CreateObject();
  FacePtr<WizardProcess> wizard(BaseString("CID_ZerEd::TemplateSetEditProcImpl"), BaseString(""));
  FacePtr<ZerEd::TemplateSetEditProc>(wizard)->SetServant(
      FacePtr<ZerEd::TemplateSetEditServant>(servant.Get()));

  // Found in step 0 and used by the later ones; they live outside the script because it is entered
  // anew at each idle call.
  plat::HWND frame = 0;
  plat::HWND page = 0;
  plat::HWND list = 0;
  plat::HWND button = 0;
  // Window point of a finger tip, from the page's centre and the string
  // table's origins and centres.
  auto tip = [&](int originX, int centreX, int centreY) {
    plat::RECT c{};
    plat::GetClientRect(page, &c);
    // On a page of 400 by 300 the left index finger is at x = 200 - 180 + 10 + 97 = 127 and y =
    // 150 - 125 + 20 + 11 = 56.
    return std::pair<int, int>{c.right / 2 + originX + 10 + centreX, c.bottom / 2 - 125 + 20 + centreY};
  };
  auto click = [&](std::pair<int, int> p) {
    // The pointer goes to the finger before the button is pressed, as it would with a real mouse.
    ut::MoveMouse(page, p.first, p.second);
    ut::ClickAt(page, p.first, p.second);
  };
  // Functions rather than values, since the page they measure is unknown until step 0 has run.
  const auto leftIndex = [&] { return tip(-180, 97, 11); };
  const auto leftLittle = [&] { return tip(-180, 15, 43); };
  int step = 0;
  std::vector<std::string> seen;
  ut::OnIdle([&] {
    switch (step) {
      case 0:
        // The frame is recognised by what it holds, a finger list and a Cancel button, so the test
        // does not depend on its title.
        frame = ut::FindTopLevelIf([](plat::HWND h) {
          return plat::IsWindowVisible(h) && ut::Item(h, kFingerList) != 0 &&
                 ut::Item(h, plat::IDCANCEL) != 0;
        });
        if (!frame) return false;
        list = ut::Item(frame, kFingerList);
        button = ut::Item(frame, kEnrollButton);
        // Clicks go to the list's parent, because the finger positions are counted from that
        // window's client area.
        page = plat::GetParent(list);
        // Rows count from 0 and fingers from 1: row 6 is finger 7, the right index finger, and
        // after the click row 3 is finger 4.
        seen.push_back("start " + std::to_string(ut::Selection(list)) + " " + ut::Text(button));
        Shot(frame, "hands-start.png");
        click(leftIndex());
        break;
      case 1:
        seen.push_back("enrolled " + std::to_string(ut::Selection(list)) + " " + ut::Text(button));
        Shot(frame, "hands-enrolled.png");
        click(leftIndex());  // enrolled: asks first
        break;
      case 2: {
        const plat::HWND box = MessageBoxShown();
        // The question may not be up yet; the step stays the same until it is.
        if (!box) return false;
        seen.push_back("asked " + ut::Text(box) + ": " + ut::Text(ut::Item(box, kFirstBoxButton)));
        Shot(box, "hands-ask.png");
        // The first button is Yes, which the text noted just before confirms.
        ut::Click(ut::Item(box, kFirstBoxButton));
        break;
      }
      case 3:
        // Waits for the box to go, so that the button's text is read after the deletion.
        if (MessageBoxShown()) return false;
        seen.push_back("deleted " + ut::Text(button));
        Shot(frame, "hands-deleted.png");
        // Set right before the click, so that of the two enrolments just this one is cancelled.
        servant->cancelFinger = 1;
        click(leftLittle());
        break;
      case 4:
        seen.push_back("cancelled " + ut::Text(button));
        // No finger is left at this point, which is what makes Next refuse.
        ut::Click(ut::Item(frame, kIdcBtnNext));
        break;
      case 5: {
        const plat::HWND box = MessageBoxShown();
        if (!box) return false;
        seen.push_back("refused " + ut::Text(box) + ": " + ut::Text(ut::Item(box, kFirstBoxButton)));
        Shot(box, "hands-refused.png");
        ut::Click(ut::Item(box, kFirstBoxButton));
        break;
      }
      case 6:
        if (MessageBoxShown()) return false;
        // The hands page must still be visible, or Next would have moved on in spite of the
        // refusal.
        seen.push_back(std::string("still shown ") + (plat::IsWindowVisible(page) ? "yes" : "no"));
        // Posted rather than sent, so the wizard handles Cancel after the script has returned.
        plat::PostMessage(frame, plat::WM_COMMAND, plat::IDCANCEL, 0);
        // Moves past the last case, so any further idle call ends in default and does nothing.
        ++step;
        return true;
      default:
        return true;
    }
    ++step;
    return false;
  });
  // Cancel leaves Run by way of an Error, so a normal return is the failure here.
  try {
    wizard->Run(0);
    ADD_FAILURE() << "the wizard finished";
  } catch (const Error& e) {
    EXPECT_EQ(ERROR_CANCELLED, e.GetCode()) << e.Format().c_str();
  }
  // The script refers to this test's local variables and must be gone before they are.
  ut::ClearScripts();
  EXPECT_EQ((std::vector<std::string>{"start 6 &Enroll", "enrolled 3 &Delete", "asked User Enrollment: &Yes",
                                      "deleted &Enroll", "cancelled &Enroll", "refused Fenmark: OK",
                                      "still shown yes"}),
            seen);
  // "Delete 4" comes from the second click and its Yes. "Delete 1" has no click of its own: the
  // wizard sends it after the cancelled enrolment of finger 1.
  EXPECT_EQ((std::vector<std::string>{"Enroll 4", "Delete 4", "Enroll 1", "Delete 1"}), servant->log);
  EXPECT_TRUE(servant->fingers.empty());
}

// A power-on servant over a list in memory.
class PowerOn : public ZerEd::TbxUpdateServant, public Bio::TbxUpdateServantFriendlyName {
 public:
  using Faces = FaceList<ZerEd::TbxUpdateServant, Bio::TbxUpdateServantFriendlyName>;
  void SetFriendlyName(const BaseString& n) override {
    log.push_back(std::string("SetFriendlyName ") + n.c_str());
  }
  // The state is kept as well as logged, so the page reads back what its check box has set.
  uint32_t GetState() override { return state; }
  void SetState(uint32_t s) override {
    state = s;
    log.push_back("SetState " + std::to_string(s));
  }
  void EnumTemplates(std::vector<TbxTemplateInfo>& t) override { t = lines; }
  void AddTemplate(const BaseString& u, uint32_t f) override {
    log.push_back(std::string("AddTemplate ") + u.c_str() + " " + std::to_string(f));
    // The counter is raised first: codes 1 and 2 belong to the starting lines, so the first
    // addition gets 3.
    lines.push_back({++code, u, f, 0});
  }
  void MarkTemplates(const std::set<uint32_t>& c) override {
    for (uint32_t x : c) log.push_back("Mark " + std::to_string(x));
    // The lines vanish at once, without waiting for Update, so the page's next EnumTemplates is
    // already without them. The log names the codes in ascending order, as the set gives them.
    std::erase_if(lines, [&](const TbxTemplateInfo& t) { return c.count(t.code) != 0; });
  }
  void SetUserId(const BaseString&) override {}
  void GetSlotCounts(uint32_t& c, uint32_t& u) override {
    // Four slots in all: the two starting lines leave the 2 empty slots that the page reports.
    c = 4;
    u = static_cast<uint32_t>(lines.size());
  }
  void Update(int32_t m) override { log.push_back("Update " + std::to_string(m)); }
  // Without passport lines this is a plain power-on servant, so a test chooses the passport view
  // by filling the list.
  bool HasPassportTemplates() override { return !passport.empty(); }
  void EnumPassportTemplates(std::vector<TbxTemplateInfo>& s, std::vector<TbxTemplateInfo>& p) override {
    s = lines;
    p = passport;
  }
  void AddPassportTemplate(uint32_t n) override {
    log.push_back("AddPassportTemplate " + std::to_string(n));
    // The number is the code of a passport entry, not its position. Flags 3 is what the tests also
    // give an entry that the store holds; an unknown code is logged and changes nothing.
    for (TbxTemplateInfo& p : passport)
      if (p.code == n) p.flags = 3;
  }
  uint32_t state = 0;
  uint32_t code = 2;
  // Zed stands before Ann on purpose, so the list on the page shows whether it sorts by name.
  std::vector<TbxTemplateInfo> lines{{1, BaseString("Zed"), 2, 0}, {2, BaseString("Ann"), 6, 0}};
  std::vector<TbxTemplateInfo> passport;
  std::vector<std::string> log;
};

// The power-on wizard over servant, the plug-ins it needs registered.
FacePtr<WizardProcess> MakePowerOnWizard(PowerOn& servant) {
  // Comes before the class id is used, as the wizard's class is found through these libraries.
  for (const char* lib : {"resmanager.so", "dlgkit.so", "wizframe.so", "fingerwiz.so"})
    GetClassMgr()->Register(BaseString(fmtest::BinPath(lib).c_str()));
  FacePtr<WizardProcess> wizard(BaseString("CID_Bio::TbxUpdateWizardImpl"), BaseString(""));
  // The wizard counts references on the servant, so the caller must pass an object made by
  // ModuleObject. The cast picks one of its two faces.
  FacePtr<ZerEd::TbxUpdateWizard>(wizard)->SetServant(
      FacePtr<ZerEd::TbxUpdateServant>(static_cast<ZerEd::TbxUpdateServant*>(&servant)));
  return wizard;
}

// The wizard's frame once the power-on page is up, else 0.
plat::HWND PowerOnFrame() {
  // 27118 is the template list, and its presence in a visible window marks the power-on page.
  return ut::FindTopLevelIf([](plat::HWND h) { return plat::IsWindowVisible(h) && ut::Item(h, 27118) != 0; });
}

// Runs the wizard until its script cancels it.
void RunUntilCancelled(WizardProcess& wizard) {
  // A cancelled wizard throws out of Run; one that returns normally fails the test. The code of
  // the Error is not compared.
  EXPECT_THROW(wizard.Run(0), Error);
  ut::ClearScripts();
}

// Goes through a whole session: remove Ann, add Joe, switch the state on and off, then finish
// through a warning. It is not cancelled, so Run has to return normally.
TEST(PowerOnWizard, ListRemoveAddSwitchAndWarning) {
  auto servant = ModuleObject<PowerOn>::CreateObject();
  FacePtr<WizardProcess> wizard = MakePowerOnWizard(*servant);
  constexpr int kList = 27118;
  constexpr int kCheck = 27122;
  plat::HWND frame = 0;
  plat::HWND list = 0;
  int step = 0;
  std::vector<std::string> seen;
  // Joins the two columns of each row, for example "Ann/Right thumb;", so order and contents are
  // compared in one string.
  auto rows = [&] {
    std::string out;
    for (int r = 0; r < ut::ListRowCount(list); ++r)
      out += ut::ListCell(list, r, 0) + "/" + ut::ListCell(list, r, 1) + ";";
    return out;
  };
  ut::OnIdle([&] {
    switch (step) {
      case 0: {
        frame = PowerOnFrame();
        if (!frame) return false;
        list = ut::Item(frame, kList);
        // Nothing is selected yet, so Remove must be off, while Add is on with two slots free.
        seen.push_back(rows() + " " + ut::Text(ut::Item(frame, 1000)) + " add " +
                       (plat::IsWindowEnabled(ut::Item(frame, 27119)) ? "on" : "off") + " remove " +
                       (plat::IsWindowEnabled(ut::Item(frame, 27120)) ? "on" : "off"));
        Shot(frame, "poweron-start.png");
        // Row 0 is selected through the list's own message. The rows are sorted, so this is Ann,
        // although Zed comes first in the servant.
        plat::LVITEM sel;
        sel.stateMask = plat::LVIS_SELECTED;
        sel.state = plat::LVIS_SELECTED;
        // Sent, not posted: the page has reacted by the time the Remove button is looked at below.
        plat::SendMessage(list, plat::LVM_SETITEMSTATE, 0, reinterpret_cast<plat::LPARAM>(&sel));
        seen.push_back(std::string("selected: remove ") +
                       (plat::IsWindowEnabled(ut::Item(frame, 27120)) ? "on" : "off"));
        ut::Click(ut::Item(frame, 27120));
        break;
      }
      case 1:
        // Just Zed is left; the servant's log shows the removal as "Mark 2", Ann's code.
        seen.push_back(rows());
        ut::Click(ut::Item(frame, 27119));
        break;
      case 2: {
        const plat::HWND d = ut::FindTopLevel("Power-on security - Enrollment");
        if (!d || !plat::IsWindowVisible(d)) return false;
        // OK must be off while the name is empty, and a finger is already proposed: the right
        // index finger, number 7.
        seen.push_back(std::string("ok ") + (plat::IsWindowEnabled(ut::Item(d, 1)) ? "on" : "off") +
                       " finger " + ut::Text(ut::Item(d, 27176)));
        // Typed keys go to the window with the focus, so the name field needs it first.
        plat::SetFocus(ut::Item(d, 27175));
        // Blanks on both sides: the servant must get plain "Joe".
        ut::Type("  Joe ");
        break;
      }
      case 3: {
        const plat::HWND d = ut::FindTopLevel("Power-on security - Enrollment");
        seen.push_back(std::string("typed: ok ") + (plat::IsWindowEnabled(ut::Item(d, 1)) ? "on" : "off"));
        Shot(d, "poweron-enrol.png");
        ut::Click(ut::Item(d, 1));
        break;
      }
      case 4: {
        const plat::HWND d = ut::FindTopLevel("Power-on security - Enrollment");
        // A dialog that is merely hidden counts as closed too.
        if (d && plat::IsWindowVisible(d)) return false;
        seen.push_back(rows());
        // Two clicks bring the box back to where it was, yet both must reach the servant:
        // "SetState 1", then "SetState 0".
        ut::Click(ut::Item(frame, kCheck));
        ut::Click(ut::Item(frame, kCheck));
        break;
      }
      case 5:
        Shot(frame, "poweron-changed.png");
        ut::Click(ut::Item(frame, kIdcBtnNext));
        break;
      case 6: {
        const plat::HWND box = MessageBoxShown();
        if (!box) return false;
        seen.push_back("warned " + ut::Text(box));
        Shot(box, "poweron-warning.png");
        // Answers the warning, after which the wizard finishes by itself. The script is done and
        // posts no Cancel.
        ut::Click(ut::Item(box, kFirstBoxButton));
        ++step;
        return true;
      }
      default:
        return true;
    }
    ++step;
    return false;
  });
  // Unlike in the cancelled runs, an Error is the failure here.
  try {
    wizard->Run(0);
  } catch (const Error& e) {
    ADD_FAILURE() << e.Format().c_str();
  }
  ut::ClearScripts();
  EXPECT_EQ((std::vector<std::string>{
                "Ann/Right thumb;Zed/Left ring finger; Empty slots: 2 add on remove off",
                "selected: remove on", "Zed/Left ring finger;", "ok off finger Right index finger",
                "typed: ok on", "Joe/Right index finger;Zed/Left ring finger;", "warned Power-on security"}),
            seen);
  // Update frames the session: 0 at the start and 1 on finishing, after the changes. The tests
  // that cancel find -1 there instead.
  EXPECT_EQ((std::vector<std::string>{"Update 0", "Mark 2", "AddTemplate Joe 7", "SetState 1", "SetState 0",
                                      "Update 1"}),
            servant->log);
}

// With a power-on servant the edit wizard has a second page, unless the
// caller skips it.
TEST(EditWizard, PowerOnPageFollowsTheHandsUnlessSkipped) {
  for (const char* lib : {"resmanager.so", "dlgkit.so", "wizframe.so", "fingerwiz.so"})
    GetClassMgr()->Register(BaseString(fmtest::BinPath(lib).c_str()));
  // The same script serves both runs. With skip it stays at step 1, since no second page appears,
  // and Run ends through Finish.
  for (uint32_t skip : {0u, 1u}) {
    auto servant = ModuleObject<Servant>::CreateObject();
    // One finger is enrolled already, otherwise Next on the hands page would be refused.
    servant->fingers = {7};
    auto tbx = ModuleObject<PowerOn>::CreateObject();
    FacePtr<WizardProcess> wizard(BaseString("CID_ZerEd::TemplateSetEditProcImpl"), BaseString(""));
    FacePtr<ZerEd::TemplateSetEditProc>(wizard)->SetServant(
        FacePtr<ZerEd::TemplateSetEditServant>(servant.Get()));
    FacePtr<ZerEd::TbxUpdateWizard>(wizard)->SetServant(
        FacePtr<ZerEd::TbxUpdateServant>(static_cast<ZerEd::TbxUpdateServant*>(tbx.Get())));
    // The properties are fetched, extended and set back whole, so what the wizard already had in
    // them is kept.
    MemoryProperties props = wizard->GetProperties();
    props.SetNumber(BaseString("SkipTbx"), skip);
    props.SetString(BaseString("FriendlyName"), BaseString("Joe"));
    wizard->SetProperties(props);
    int step = 0;
    std::vector<std::string> seen;
    ut::OnIdle([&] {
      // Looked up anew at each idle call by the Next and Cancel buttons, which the frame shows on
      // either page.
      const plat::HWND frame = ut::FindTopLevelIf([](plat::HWND h) {
        return plat::IsWindowVisible(h) && ut::Item(h, kIdcBtnNext) != 0 && ut::Item(h, plat::IDCANCEL) != 0;
      });
      if (!frame) return false;
      const plat::HWND hands = ut::Item(frame, kFingerList);
      const plat::HWND list = ut::Item(frame, 27118);
      // Having the list is not enough, it must be visible too: that is how the script knows which
      // page is up.
      if (step == 0 && hands && plat::IsWindowVisible(hands)) {
        // The button's text tells whether another page follows: "&Next >" with the power-on page,
        // "&Finish" without it.
        seen.push_back("hands " + ut::Text(ut::Item(frame, kIdcBtnNext)));
        ut::Click(ut::Item(frame, kIdcBtnNext));
        ++step;
        return false;
      }
      if (step == 1 && list && plat::IsWindowVisible(list)) {
        seen.push_back("power-on " + ut::Text(ut::Item(frame, kIdcBtnNext)));
        Shot(frame, "edit-poweron.png");
        plat::PostMessage(frame, plat::WM_COMMAND, plat::IDCANCEL, 0);
        return true;
      }
      return false;
    });
    // Stays 0 if Run returns normally, which tells finishing from cancelling.
    uint32_t code = 0;
    try {
      wizard->Run(0);
    } catch (const Error& e) {
      code = e.GetCode();
    }
    ut::ClearScripts();
    if (skip) {
      EXPECT_EQ(0u, code);  // Next on the only page finishes
      EXPECT_EQ((std::vector<std::string>{"hands &Finish"}), seen);
      // A skipped page leaves its servant entirely alone: not even the first Update or the
      // friendly name arrives.
      EXPECT_TRUE(tbx->log.empty());
    } else {
      EXPECT_EQ(ERROR_CANCELLED, code);
      EXPECT_EQ((std::vector<std::string>{"hands &Next >", "power-on &Finish"}), seen);
      // The name arrives before the first Update, and -1 reports the cancel.
      EXPECT_EQ((std::vector<std::string>{"SetFriendlyName Joe", "Update 0", "Update -1"}), tbx->log);
    }
  }
}

// A passport's servant in secure mode: only the templates the passport also
// holds are listed, and the status replaces the check box.
TEST(PowerOnWizard, PassportInSecureModeShowsMatchingTemplatesAndStatus) {
  // This setting is stored outside the test, so it is deleted again after the run.
  PersistentProperties oem;
  oem.Open(BaseString("Orvane\\Passport"), false);
  oem.SetNumber(BaseString("OEM"), 0);
  auto servant = ModuleObject<PowerOn>::CreateObject();
  // State 1 is the secure mode: the page shows ENABLED in place of the check box.
  servant->state = 1;
  // Code 2 is missing from the passport list, so of these two lines just "Me" may appear.
  servant->lines = {{1, BaseString("Me"), 7, 3}, {2, BaseString("Other"), 2, 0}};
  servant->passport = {{1, BaseString("Me"), 7, 3}};  // every passport template is stored already
  FacePtr<WizardProcess> wizard = MakePowerOnWizard(*servant);
  std::vector<std::string> seen;
  ut::OnIdle([&] {
    const plat::HWND frame = PowerOnFrame();
    if (!frame) return false;
    const plat::HWND list = ut::Item(frame, 27118);
    auto shown = [&](int id) {
      return std::string(plat::IsWindowVisible(ut::Item(frame, id)) ? "shown" : "hidden");
    };
    // Puts the whole state of the page into one string: row count and first name, check box,
    // status and its text, the Add button and the description link. A mismatch then shows the
    // entire picture at once.
    seen.push_back(std::to_string(ut::ListRowCount(list)) + " " + ut::ListCell(list, 0, 0) + " check " +
                   shown(27122) + " status " + shown(1002) + " " + ut::Text(ut::Item(frame, 1002)) + " add " +
                   ut::Text(ut::Item(frame, 27119)) +
                   (plat::IsWindowEnabled(ut::Item(frame, 27119)) ? " on" : " off") + " description " +
                   shown(27123));
    Shot(frame, "poweron-passport.png");
    plat::PostMessage(frame, plat::WM_COMMAND, plat::IDCANCEL, 0);
    return true;
  });
  RunUntilCancelled(*wizard);
  oem.Delete(BaseString("OEM"));
  // Add is off because the one passport template is stored already and there is nothing left to
  // offer.
  EXPECT_EQ(
      (std::vector<std::string>{"1 Me check hidden status shown ENABLED add Add >> off description shown"}),
      seen);
}

// Help opens the help file, unless the logon library runs in this process
// (its atom exists in the process): then the page explains itself in a
// message. The session-wide atom of that name, as a crashed front end leaves
// it behind, changes nothing.
TEST(PowerOnWizard, HelpIsAMessageWhileTheLogonRunsInTheProcess) {
  auto servant = ModuleObject<PowerOn>::CreateObject();
  FacePtr<WizardProcess> wizard = MakePowerOnWizard(*servant);
  // Requests are recorded for the whole process, so older ones are dropped before counting.
  plat::ClearHelpRequests();
  // Present from the start: the first Help must bring the help file in spite of it.
  const plat::ATOM stale = plat::GlobalAddAtom("Kv4_LOGON");
  ASSERT_NE(0, stale);
  plat::HWND frame = 0;
  int step = 0;
  std::vector<std::string> seen;
  // Kept outside the script, so the test can delete the atom after the run.
  plat::ATOM logon = 0;
  // What Help brought: the help file, or the message (closed here); "" while
  // neither came yet.
  auto answered = [&]() -> std::string {
    if (const plat::HWND box = MessageBoxShown()) {
      // The box draws its text itself; tbx-help.png shows it.
      Shot(box, "poweron-help.png");
      const std::string text = ut::Text(box);
      ut::Click(ut::Item(box, kFirstBoxButton));
      // The number of help files is part of the answer: it must be 0, which proves that the
      // message came in place of the file and not in addition to it.
      return "message " + text + ", help files " + std::to_string(plat::RecordedHelpRequests().size());
    }
    const auto asked = plat::RecordedHelpRequests();
    // Just the file name is compared, as its directory depends on the installation.
    return asked.empty() ? "" : "help " + std::filesystem::path(asked.back().file).filename().string();
  };
  ut::OnIdle([&] {
    switch (step) {
      case 0:
        frame = PowerOnFrame();
        if (!frame) return false;
        plat::PostMessage(frame, plat::WM_COMMAND, kIdcBtnHelp, 0);
        break;
      case 1:
      case 2: {
        // Both steps wait for an answer: step 1 with just the session-wide atom in place, step 2
        // with the atom of this process as well.
        const std::string what = answered();
        if (what.empty()) return false;
        seen.push_back(what);
        // Forgotten before Help is asked for again, so the second answer counts its own requests
        // alone.
        plat::ClearHelpRequests();
        if (step == 1) {
          // From here on the process has the atom that makes Help a message.
          logon = plat::AddAtom("Kv4_LOGON");
          plat::PostMessage(frame, plat::WM_COMMAND, kIdcBtnHelp, 0);
        }
        break;
      }
      case 3:
        // The message must be gone before the frame is told to cancel.
        if (MessageBoxShown()) return false;
        plat::PostMessage(frame, plat::WM_COMMAND, plat::IDCANCEL, 0);
        return true;
    }
    ++step;
    return false;
  });
  RunUntilCancelled(*wizard);
  // Zero if the script never got to step 1; then there is nothing to delete. Both delete calls
  // return 0 on success.
  if (logon) {
    EXPECT_EQ(0, plat::DeleteAtom(logon));
  }
  EXPECT_EQ(0, plat::GlobalDeleteAtom(stale));
  EXPECT_EQ((std::vector<std::string>{"help BioTbx.hlp", "message Power-on security, help files 0"}), seen);
}

// Outside secure mode a passport's templates that the store lacks are
// offered in a menu at the Add button.
TEST(PowerOnWizard, PassportTemplatesAreAddedFromTheMenu) {
  auto servant = ModuleObject<PowerOn>::CreateObject();
  servant->lines = {{1, BaseString("Me"), 7, 3}};
  // Code 1 is in the store already, so the menu must offer the other two: finger 3, the left
  // middle, and finger 10, the right little.
  servant->passport = {
      {1, BaseString("Me"), 7, 3}, {2, BaseString("Me"), 3, 0}, {3, BaseString("Me"), 10, 0}};
  FacePtr<WizardProcess> wizard = MakePowerOnWizard(*servant);
  std::vector<std::string> menu;
  int step = 0;
  plat::HWND frame = 0;
  ut::OnIdle([&] {
    if (step == 0) {
      frame = PowerOnFrame();
      if (!frame) return false;
      ut::Click(ut::Item(frame, 27119));
      ++step;
      return false;
    }
    if (step == 1) {
      // The menu is a top-level window without a title, so it is found by its class.
      const plat::HWND m = ut::FindTopLevel("", plat::MENU_CLASS);
      if (!m || !plat::IsWindowVisible(m)) return false;
      // Read before the choice, which closes the menu.
      menu = ut::MenuTexts(m);
      // Items count from 0, so 1 is the second, the right little finger with code 3.
      ut::ChooseMenuItem(m, 1);
      ++step;
      return false;
    }
    if (ut::FindTopLevel("", plat::MENU_CLASS)) return false;
    plat::PostMessage(frame, plat::WM_COMMAND, plat::IDCANCEL, 0);
    return true;
  });
  RunUntilCancelled(*wizard);
  EXPECT_EQ((std::vector<std::string>{"Left middle finger", "Right little finger"}), menu);
  // The servant is told the template's code, 3, not the finger 10 or the menu position 1.
  EXPECT_EQ((std::vector<std::string>{"Update 0", "AddPassportTemplate 3", "Update -1"}), servant->log);
}

// The enrolment dialog opens centred across the work area with its top at a
// third of the height left free; "Learn more." opens centred on the wizard,
// with room for all its text.
TEST(PowerOnWizard, ItsDialogsOpenOnTheWorkAreaAndOnTheWizard) {
  // The area does not start at 0, 0, so a position that leaves out its left or top edge would be
  // wrong.
  const plat::RECT work{100, 40, 1180, 1000};
  plat::SetWorkArea(work);
  auto servant = ModuleObject<PowerOn>::CreateObject();
  FacePtr<WizardProcess> wizard = MakePowerOnWizard(*servant);
  plat::HWND frame = 0;
  // Filled by the script and checked after Run, when the windows are gone.
  plat::RECT owner{}, enrol{}, learn{};
  bool learnFits = false;
  int step = 0;
  // Finds a visible window by its exact title and leaves out the frame, which could otherwise be
  // taken for one of its own dialogs.
  auto shown = [&](const char* title) {
    return ut::FindTopLevelIf(
        [&](plat::HWND h) { return h != frame && plat::IsWindowVisible(h) && ut::Text(h) == title; });
  };
  ut::OnIdle([&] {
    switch (step) {
      case 0:
        frame = PowerOnFrame();
        if (!frame) return false;
        // Moves the wizard without resizing it, so its centre and that of the work area are
        // unlikely to coincide. Its rectangle is read after the move.
        plat::SetWindowPos(frame, 0, 150, 120, 0, 0, plat::SWP_NOSIZE | plat::SWP_NOZORDER);
        plat::GetWindowRect(frame, &owner);
        ut::Click(ut::Item(frame, 27119));
        break;
      case 1: {
        const plat::HWND d = shown("Power-on security - Enrollment");
        if (!d) return false;
        plat::GetWindowRect(d, &enrol);
        // Cancelled, as the dialog's position is all that matters here.
        ut::Click(ut::Item(d, plat::IDCANCEL));
        break;
      }
      case 2: {
        if (shown("Power-on security - Enrollment")) return false;
        const plat::HWND link = ut::Item(frame, 1004);
        // Stands in for a click on the link: its parent gets the command with the link's id and
        // handle.
        plat::PostMessage(plat::GetParent(link), plat::WM_COMMAND, 1004, static_cast<plat::LPARAM>(link));
        break;
      }
      case 3: {
        const plat::HWND d = shown("Power-on Security");
        if (!d) return false;
        plat::GetWindowRect(d, &learn);
        Shot(d, "poweron-learn-more.png");
        // The whole text shows, its "&" as written.
        const plat::HWND text = ut::Item(d, 1005);
        plat::RECT box{};
        plat::GetClientRect(text, &box);
        // The text is measured again here, at the control's width, and compared with the control's
        // height.
        const uintptr_t dc = plat::GetDC(text);
        const auto hdc = static_cast<plat::HDC>(dc);
        // A new device context has a default font; measured with that, the height would say
        // nothing about the text on screen.
        const plat::HGDIOBJ old = plat::SelectObject(
            hdc, static_cast<plat::HGDIOBJ>(plat::SendMessage(text, plat::WM_GETFONT, 0, 0)));
        // The width is given and the height starts at 0. DT_CALCRECT draws nothing but sets bottom
        // to the height of the wrapped text.
        plat::RECT need{0, 0, box.right, 0};
        const std::string words = ut::Text(text);
        plat::DrawText(hdc, words.c_str(), static_cast<int>(words.size()), &need,
                       plat::DT_CALCRECT | plat::DT_WORDBREAK | plat::DT_NOPREFIX);
        // The old font goes back in before the context is released, since the control's font is
        // not the test's to keep.
        plat::SelectObject(hdc, old);
        plat::ReleaseDC(text, dc);
        // Both must hold: the wrapped text is no taller than the control, and the control's style
        // leaves an "&" as it is.
        learnFits = need.bottom <= box.bottom &&
                    (plat::GetWindowLongPtr(text, plat::GWL_STYLE) & plat::SS_NOPREFIX) != 0;
        ut::Click(ut::Item(d, plat::IDOK));
        break;
      }
      case 4:
        if (shown("Power-on Security")) return false;
        plat::PostMessage(frame, plat::WM_COMMAND, plat::IDCANCEL, 0);
        return true;
    }
    ++step;
    return false;
  });
  RunUntilCancelled(*wizard);
  const int ew = enrol.right - enrol.left, eh = enrol.bottom - enrol.top;
  // A width of 0 would mean that the script never measured the dialog, so the positions below
  // would be meaningless.
  ASSERT_GT(ew, 0);
  // A dialog of 400 by 300 would have its left at (100 + 1180 - 400) / 2 = 440 and its top at 40 +
  // (960 - 300) / 3 = 260.
  EXPECT_EQ((work.left + work.right - ew) / 2, enrol.left);
  EXPECT_EQ(work.top + (work.bottom - work.top - eh) / 3, enrol.top);
  const int lw = learn.right - learn.left, lh = learn.bottom - learn.top;
  ASSERT_GT(lw, 0);
  // Half the spare width on each side of the wizard: a dialog of 400 on a frame of 600 at x = 150
  // starts at 250.
  EXPECT_EQ(owner.left + (owner.right - owner.left - lw) / 2, learn.left);
  EXPECT_EQ(owner.top + (owner.bottom - owner.top - lh) / 2, learn.top);
  EXPECT_TRUE(learnFits);
}

// "Finger Types" explains the list's two pictures beside their texts.
TEST(PowerOnWizard, FingerTypesShowTheListsIcons) {
  auto servant = ModuleObject<PowerOn>::CreateObject();
  servant->lines = {{1, BaseString("Me"), 7, 3}, {2, BaseString("Other"), 2, 0}};
  servant->passport = {{1, BaseString("Me"), 7, 3}};
  FacePtr<WizardProcess> wizard = MakePowerOnWizard(*servant);
  plat::HWND frame = 0;
  std::vector<std::string> icons;
  ut::OnIdle([&] {
    // An empty frame marks the first pass, so no step counter is needed. Later passes wait for the
    // dialog.
    if (!frame) {
      frame = PowerOnFrame();
      if (!frame) return false;
      Shot(frame, "poweron-passport-list.png");
      ut::Click(ut::Item(frame, 27123));
      return false;
    }
    const plat::HWND d = ut::FindTopLevel("Finger Types");
    if (!d || !plat::IsWindowVisible(d)) return false;
    for (int id : {107, 106}) {
      const plat::HWND icon = ut::Item(d, id);
      // Asks the control for its picture; 0 means it has none, and a missing control counts the
      // same.
      const bool drawn = icon && plat::SendMessage(icon, plat::STM_GETICON, 0, 0) != 0;
      icons.push_back(std::to_string(id) + (drawn ? " icon" : " none"));
    }
    Shot(d, "poweron-finger-types.png");
    // The dialog is closed first and the wizard cancelled after it.
    ut::Click(ut::Item(d, plat::IDOK));
    plat::PostMessage(frame, plat::WM_COMMAND, plat::IDCANCEL, 0);
    return true;
  });
  RunUntilCancelled(*wizard);
  EXPECT_EQ((std::vector<std::string>{"107 icon", "106 icon"}), icons);
}

// A description longer than the list (an administrator's view names another
// account's owner) is cut, not every row's finger pushed out of the list.
TEST(PowerOnWizard, ALongDescriptionLeavesTheFingersInView) {
  auto servant = ModuleObject<PowerOn>::CreateObject();
  // One short and one very long name: sized to its longest text, the first column alone could fill
  // the list.
  servant->lines = {
      {1, BaseString("root"), 2, 0},
      {2, BaseString("an-account-of-thirty-two-chars-x (owner an-account-of-thirty-two-chars-x)"), 6, 0}};
  FacePtr<WizardProcess> wizard = MakePowerOnWizard(*servant);
  int description = 0;
  int finger = 0;
  plat::RECT area{};
  ut::OnIdle([&] {
    const plat::HWND frame = PowerOnFrame();
    if (!frame) return false;
    const plat::HWND list = ut::Item(frame, 27118);
    plat::GetClientRect(list, &area);
    // Column 0 is the description and column 1 the finger. The widths are noted while the page is
    // up.
    description = static_cast<int>(plat::SendMessage(list, plat::LVM_GETCOLUMNWIDTH, 0, 0));
    finger = static_cast<int>(plat::SendMessage(list, plat::LVM_GETCOLUMNWIDTH, 1, 0));
    Shot(frame, "poweron-long-description.png");
    plat::PostMessage(frame, plat::WM_COMMAND, plat::IDCANCEL, 0);
    return true;
  });
  RunUntilCancelled(*wizard);
  // In a list 400 wide the description must keep more than 200 and the finger more than 80, and
  // together they may not exceed 400, or the list would have to scroll sideways.
  EXPECT_GT(description, area.right / 2);
  EXPECT_GT(finger, area.right / 5);  // "Left ring finger" whole, as autosized
  EXPECT_LE(description + finger, area.right);
}

// No idle script is set, since Run is expected to throw before there is a page to operate.
TEST(EditWizard, RefusesToRunWithoutAServant) {
  for (const char* lib : {"resmanager.so", "dlgkit.so", "wizframe.so", "fingerwiz.so"})
    GetClassMgr()->Register(BaseString(fmtest::BinPath(lib).c_str()));
  FacePtr<WizardProcess> wizard(BaseString("CID_ZerEd::TemplateSetEditProcImpl"), BaseString(""));
  try {
    wizard->Run(0);
    ADD_FAILURE() << "ran without a servant";
  } catch (const Error& e) {
    EXPECT_EQ(ERROR_NO_FINGER_SERVANT, e.GetCode());
    EXPECT_STREQ("Finger edit servant was not set prior to displaying the wizard.", e.GetText().c_str());
  }
}

}  // namespace
