/*
 * Runs a dialog window whose buttons are driven by tab controllers looked up by class id. Create
 * makes the controllers, gives them one shared host object, builds the window and shows the first
 * tab; until it has run, ShowTab and ActivateControl do nothing. A click arrives in DialogProc,
 * which finds the object through the window's user data and calls ShowTab or ActivateControl.
 * Refresh then rebuilds the status map from the shown tab's controller and copies it to the
 * buttons and texts. The host object counts the administrator questions and reboot requests that
 * come back from the controllers.
 */
#include "ControlCentre.h"

#include <fstream>

#include "CountedObject.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "Trace.h"
#include "plat/uidlg.h"

TRACE_MODULE("ccenter");

namespace ccenter {

class HostFace : public TabControllerHost {
 public:
  using Faces = FaceList<TabControllerHost>;
  // The object is created without arguments, so the constructor passes the settings here, before
  // Create hands the host to a controller.
  void Setup(bool administrator, std::string rebootLog) {
    mAdministrator = administrator;
    mRebootLog = std::move(rebootLog);
  }
  bool CheckAdministrator(uint32_t, uint32_t) override {
    ++mQuestions;
    return mAdministrator;
  }
  // The count rises even when there is no log path. The file is opened for appending and closed
  // again within the call, so earlier lines stay and the new one does not wait for the program to
  // end.
  void RequestReboot(uint32_t) override {
    ++mReboots;
    if (!mRebootLog.empty()) std::ofstream(mRebootLog, std::ios::app) << "reboot requested\n";
  }
  uint32_t Reboots() const { return mReboots; }
  uint32_t Questions() const { return mQuestions; }

 private:
  bool mAdministrator = false;
  std::string mRebootLog;
  uint32_t mReboots = 0;
  uint32_t mQuestions = 0;
};

namespace {

constexpr int kMargin = 7;
constexpr int kTabWidth = 70;
constexpr int kRowHeight = 20;
constexpr int kButtonWidth = 175;
constexpr int kButtonHeight = 14;
constexpr int kTextWidth = 160;
constexpr int kTop = 26;
// Two columns with a margin left, between and right: 7 * 3 + 175 + 160 = 356.
constexpr int kWidth = kMargin * 3 + kButtonWidth + kTextWidth;

const char* const kTabClasses[][2] = {{"Passport", "CID_AdminTabCtl"}, {"Configuration", "CID_ConfigTabCtl"}};

plat::DlgItemTemplate Item(const char* cls, uint32_t style, int x, int y, int cx, int cy, int id) {
  plat::DlgItemTemplate it;
  it.windowClass = cls;
  it.style = plat::WS_CHILD | plat::WS_VISIBLE | style;
  it.x = static_cast<int16_t>(x);
  it.y = static_cast<int16_t>(y);
  it.cx = static_cast<int16_t>(cx);
  it.cy = static_cast<int16_t>(cy);
  it.id = static_cast<uint32_t>(id);
  return it;
}

// Splits an entry's text at its first line break: "Help\nHow to use this tab" gives the label
// "Help" and the description "How to use this tab". Text without a break is all label, with an
// empty description.
std::string Line(const BaseString& text, bool first) {
  const std::string all = text.c_str();
  const size_t cut = all.find('\n');
  if (cut == std::string::npos) return first ? all : std::string();
  return first ? all.substr(0, cut) : all.substr(cut + 1);
}

}  // namespace

ControlCentre::ControlCentre(bool administrator, std::string rebootLog)
    : mHost(ModuleObject<HostFace>::CreateObject()) {
  mHost->Setup(administrator, std::move(rebootLog));
}

ControlCentre::~ControlCentre() {
  // The shown controller was given the window handle in Activate, so it is deactivated while that
  // window still exists.
  if (mCurrent < mTabs.size()) mTabs[mCurrent].controller->Deactivate();
  if (mhWnd) plat::DestroyWindow(mhWnd);
}

plat::HWND ControlCentre::Create() {
  for (const auto& [name, cid] : kTabClasses) {
    // The try block sits inside the loop, so one class that cannot be created does not cost the
    // other its tab.
    try {
      FacePtr<TabController2> controller(BaseString(cid), BaseString(""));
      FacePtr<BaseFace> host(static_cast<TabControllerHost*>(mHost.Get()));
      controller->SetHostFace(host);
      // A tab's index is its place in mTabs, not in kTabClasses: if "Passport" fails,
      // "Configuration" becomes tab 0 with button id 900.
      mTabs.push_back(Tab{name, controller});
    } catch (const Error& e) {
      // A controller with nothing to offer is no tab.
      TRACE(2, "No tab %s: %s(%08x)", name, e.GetText().c_str(), e.GetCode());
    }
  }
  if (mTabs.empty()) return 0;
  plat::DlgTemplate t;
  t.style = plat::WS_POPUP | plat::WS_CAPTION | plat::WS_SYSMENU | plat::DS_SETFONT | plat::WS_VISIBLE;
  t.title = "Control Centre";
  t.cx = kWidth;
  // Eight rows under the tab buttons: 26 + 20 * 8 + 7 = 193.
  t.cy = static_cast<int16_t>(kTop + kRowHeight * static_cast<int>(kLastControl) + kMargin);
  for (size_t i = 0; i < mTabs.size(); ++i) {
    auto item = Item("Button", plat::BS_PUSHBUTTON | plat::WS_TABSTOP,
                     kMargin + static_cast<int>(i) * (kTabWidth + 4), kMargin, kTabWidth, kButtonHeight,
                     kIdTabFirst + static_cast<int>(i));
    item.title = mTabs[i].name;
    t.items.push_back(item);
  }
  // Control numbers start at 1, so row n lies at 26 + 20 * (n - 1): 26 for the first and 166 for
  // the eighth.
  for (uint32_t n = 1; n <= kLastControl; ++n) {
    const int y = kTop + kRowHeight * static_cast<int>(n - 1);
    t.items.push_back(Item("Button", plat::BS_PUSHBUTTON | plat::WS_TABSTOP, kMargin, y, kButtonWidth,
                           kButtonHeight, kIdControlFirst + static_cast<int>(n)));
    t.items.push_back(Item("Static", plat::SS_LEFT, kMargin * 2 + kButtonWidth, y + 3, kTextWidth, 10,
                           kIdTextFirst + static_cast<int>(n)));
  }
  mhWnd = plat::CreateDialogIndirectParam(nullptr, t, 0, &ControlCentre::DialogProc,
                                          reinterpret_cast<plat::LPARAM>(this));
  if (!mhWnd) return 0;
  // An index past the end means that no tab is shown yet; it keeps ShowTab from deactivating a
  // controller that was not activated.
  mCurrent = mTabs.size();
  ShowTab(0);
  return mhWnd;
}

std::vector<std::string> ControlCentre::TabNames() const {
  std::vector<std::string> names;
  for (const Tab& tab : mTabs) names.push_back(tab.name);
  return names;
}

void ControlCentre::ShowTab(size_t index) {
  if (index >= mTabs.size()) return;
  if (mCurrent < mTabs.size()) mTabs[mCurrent].controller->Deactivate();
  mCurrent = index;
  mTabs[mCurrent].controller->Activate(static_cast<uint32_t>(mhWnd));
  Refresh();
}

void ControlCentre::Refresh() {
  // The help entries are the host's own; the controller fills the rest.
  mStatus.clear();
  mStatus[1].text = BaseString("Help\nHow to use this tab");
  mStatus[1].enabled = 1;
  mStatus[2].text = BaseString("Overview\nWhat this tab is for");
  mStatus[2].enabled = 1;
  mTabs[mCurrent].controller->GetControlsStatus(mStatus);
  // The tabs share these eight rows. A number missing from the map hides its button and text, so
  // nothing of the previous tab stays visible.
  for (uint32_t n = 1; n <= kLastControl; ++n) {
    const plat::HWND button = plat::GetDlgItem(mhWnd, kIdControlFirst + static_cast<int>(n));
    const plat::HWND text = plat::GetDlgItem(mhWnd, kIdTextFirst + static_cast<int>(n));
    const auto at = mStatus.find(n);
    const bool shown = at != mStatus.end();
    plat::ShowWindow(button, shown ? plat::SW_SHOW : plat::SW_HIDE);
    plat::ShowWindow(text, shown ? plat::SW_SHOW : plat::SW_HIDE);
    if (!shown) continue;
    plat::SetWindowText(button, Line(at->second.text, true));
    plat::SetWindowText(text, Line(at->second.text, false));
    plat::EnableWindow(button, at->second.enabled != 0);
  }
  // The shown tab's own button is disabled, the others are enabled.
  for (size_t i = 0; i < mTabs.size(); ++i)
    plat::EnableWindow(plat::GetDlgItem(mhWnd, kIdTabFirst + static_cast<int>(i)), i != mCurrent);
}

void ControlCentre::ActivateControl(uint32_t control) {
  if (mCurrent >= mTabs.size()) return;
  bool changed = false;
  // The controller sets changed when its status has to be read again; otherwise the buttons stay
  // as they are.
  mTabs[mCurrent].controller->OnActivateControl(control, ControlActivation{0, control}, &changed);
  if (changed) Refresh();
}

uint32_t ControlCentre::RebootRequests() const { return mHost->Reboots(); }
uint32_t ControlCentre::AdministratorQuestions() const { return mHost->Questions(); }

intptr_t ControlCentre::DialogProc(plat::HWND hwnd, uint32_t message, plat::WPARAM wParam,
                                   plat::LPARAM lParam) {
  if (message == plat::WM_INITDIALOG) {
    // Create passes the object as the dialog's parameter; messages that arrive before this is
    // stored find a null pointer below and are left unhandled.
    plat::SetWindowLongPtr(hwnd, plat::DWLP_USER, lParam);
    return 1;
  }
  auto* self = reinterpret_cast<ControlCentre*>(plat::GetWindowLongPtr(hwnd, plat::DWLP_USER));
  if (!self || message != plat::WM_COMMAND || plat::HiWord(wParam) != plat::BN_CLICKED) return 0;
  const int id = plat::LoWord(wParam);
  if (id == plat::IDCANCEL) {
    plat::PostQuitMessage(0);
  } else if (id >= kIdTabFirst && id < kIdTabFirst + static_cast<int>(self->mTabs.size())) {
    self->ShowTab(static_cast<size_t>(id - kIdTabFirst));
  } else if (id > kIdControlFirst && id <= kIdControlFirst + static_cast<int>(kLastControl)) {
    self->ActivateControl(static_cast<uint32_t>(id - kIdControlFirst));
  }
  return 1;
}

}  // namespace ccenter
