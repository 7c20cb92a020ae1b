// The edit wizard in its frame, as a person uses it: the hands page opens
// on the right index finger, a click enrols a finger and marks it, a second
// click deletes it after a Yes, Next without a finger is refused, and a
// cancelled enrolment removes what it may have stored. PNGs of each step
// land in FW_SHOT_DIR when that is set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "CountedObject.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "fingerwiz/FingerWizFaces.h"
#include "fmtest.h"
#include "plat/ui.h"
#include "plat/uidlg.h"
#include "plat/uitest.h"
#include "wizframe/WizardFaces.h"

namespace {

namespace ut = plat::uitest;

constexpr int kFingerList = 27116;
constexpr int kEnrollButton = 27117;

class Servant : public ZerEd::TemplateSetEditServant {
 public:
  using Faces = FaceList<ZerEd::TemplateSetEditServant>;
  void Enroll(uint32_t f) override {
    log.push_back("Enroll " + std::to_string(f));
    if (f == cancelFinger) throw Error(ERROR_CANCELLED, BaseString("Operation cancelled by user."));
    fingers.push_back(f);
  }
  void Delete(uint32_t f) override {
    log.push_back("Delete " + std::to_string(f));
    auto it = std::find(fingers.begin(), fingers.end(), f);
    if (it != fingers.end()) fingers.erase(it);
  }
  void GetFingers(std::vector<uint32_t>& f) override { f = fingers; }
  std::vector<uint32_t> fingers;
  std::vector<std::string> log;
  uint32_t cancelFinger = 0;
};

void Shot(plat::HWND w, const char* name) {
  const char* dir = std::getenv("FW_SHOT_DIR");
  if (dir && *dir) {
    EXPECT_TRUE(ut::RenderPng(w, std::string(dir) + "/" + name));
  }
}

// The common dialogs' message box (its first button is 1024), or 0.
constexpr int kFirstBoxButton = 1024;
plat::HWND MessageBoxShown() {
  return ut::FindTopLevelIf(
      [](plat::HWND h) { return plat::IsWindowVisible(h) && ut::Item(h, kFirstBoxButton) != 0; });
}

TEST(EditWizard, HandsPageEnrolDeleteAndRefusals) {
  for (const char* lib : {"resmanager.so", "dlgkit.so", "wizframe.so", "fingerwiz.so"})
    GetClassMgr()->Register(BaseString(fmtest::BinPath(lib).c_str()));
  auto servant = ModuleObject<Servant>::CreateObject();
  FacePtr<WizardProcess> wizard(BaseString("CID_ZerEd::TemplateSetEditProcImpl"), BaseString(""));
  FacePtr<ZerEd::TemplateSetEditProc>(wizard)->SetServant(
      FacePtr<ZerEd::TemplateSetEditServant>(servant.Get()));

  plat::HWND frame = 0;
  plat::HWND page = 0;
  plat::HWND list = 0;
  plat::HWND button = 0;
  // Window point of a finger tip, from the page's centre and the string
  // table's origins and centres.
  auto tip = [&](int originX, int centreX, int centreY) {
    plat::RECT c{};
    plat::GetClientRect(page, &c);
    return std::pair<int, int>{c.right / 2 + originX + 10 + centreX, c.bottom / 2 - 125 + 20 + centreY};
  };
  auto click = [&](std::pair<int, int> p) {
    ut::MoveMouse(page, p.first, p.second);
    ut::ClickAt(page, p.first, p.second);
  };
  const auto leftIndex = [&] { return tip(-180, 97, 11); };
  const auto leftLittle = [&] { return tip(-180, 15, 43); };
  int step = 0;
  std::vector<std::string> seen;
  ut::OnIdle([&] {
    switch (step) {
      case 0:
        frame = ut::FindTopLevelIf([](plat::HWND h) {
          return plat::IsWindowVisible(h) && ut::Item(h, kFingerList) != 0 &&
                 ut::Item(h, plat::IDCANCEL) != 0;
        });
        if (!frame) return false;
        list = ut::Item(frame, kFingerList);
        button = ut::Item(frame, kEnrollButton);
        page = plat::GetParent(list);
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
        if (!box) return false;
        seen.push_back("asked " + ut::Text(box) + ": " + ut::Text(ut::Item(box, kFirstBoxButton)));
        Shot(box, "hands-ask.png");
        ut::Click(ut::Item(box, kFirstBoxButton));
        break;
      }
      case 3:
        if (MessageBoxShown()) return false;
        seen.push_back("deleted " + ut::Text(button));
        Shot(frame, "hands-deleted.png");
        servant->cancelFinger = 1;
        click(leftLittle());
        break;
      case 4:
        seen.push_back("cancelled " + ut::Text(button));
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
        seen.push_back(std::string("still shown ") + (plat::IsWindowVisible(page) ? "yes" : "no"));
        plat::PostMessage(frame, plat::WM_COMMAND, plat::IDCANCEL, 0);
        ++step;
        return true;
      default:
        return true;
    }
    ++step;
    return false;
  });
  try {
    wizard->Run(0);
    ADD_FAILURE() << "the wizard finished";
  } catch (const Error& e) {
    EXPECT_EQ(ERROR_CANCELLED, e.GetCode()) << e.Format().c_str();
  }
  ut::ClearScripts();
  EXPECT_EQ((std::vector<std::string>{"start 6 &Enroll", "enrolled 3 &Delete", "asked User Enrollment: &Yes",
                                      "deleted &Enroll", "cancelled &Enroll", "refused Fenmark: OK",
                                      "still shown yes"}),
            seen);
  EXPECT_EQ((std::vector<std::string>{"Enroll 4", "Delete 4", "Enroll 1", "Delete 1"}), servant->log);
  EXPECT_TRUE(servant->fingers.empty());
}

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
