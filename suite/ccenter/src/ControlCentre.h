#pragma once
// A stand-in for the suite's control centre: one window with a button per
// tab ("Passport", "Configuration") and a button per entry of the shown
// tab's controller, enabled and labelled as the controller reports them. It
// answers the controllers' administrator question as it was told and
// counts their reboot requests.
#include <cstdint>
#include <string>
#include <vector>

#include "FacePtr.h"
#include "passwiz/TabFaces.h"
#include "plat/ui.h"

namespace ccenter {

class HostFace;

constexpr int kIdTabFirst = 900;       // + tab index
constexpr int kIdControlFirst = 1000;  // + control number
constexpr int kIdTextFirst = 1100;     // + control number: the description
constexpr uint32_t kLastControl = 8;

class ControlCentre {
 public:
  // rebootLog: a file that gets one line per reboot request (may be empty).
  ControlCentre(bool administrator, std::string rebootLog);
  ~ControlCentre();
  ControlCentre(const ControlCentre&) = delete;
  ControlCentre& operator=(const ControlCentre&) = delete;

  // Creates the controllers that exist (a controller that refuses is no
  // tab) and the window showing the first tab; 0 when there is no tab.
  plat::HWND Create();
  plat::HWND Window() const { return mhWnd; }
  std::vector<std::string> TabNames() const;
  // Shows tab index (activates its controller and reads its status).
  void ShowTab(size_t index);
  size_t CurrentTab() const { return mCurrent; }
  // As a click on the entry's button.
  void ActivateControl(uint32_t control);
  // The entries of the shown tab as the controller last reported them.
  const ControlStatusMap& Status() const { return mStatus; }
  uint32_t RebootRequests() const;
  uint32_t AdministratorQuestions() const;

 private:
  struct Tab {
    std::string name;
    FacePtr<TabController2> controller;
  };
  static intptr_t DialogProc(plat::HWND hwnd, uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
  void Refresh();

  FacePtr<HostFace> mHost;
  std::vector<Tab> mTabs;
  size_t mCurrent = 0;
  ControlStatusMap mStatus;
  plat::HWND mhWnd = 0;
};

}  // namespace ccenter
