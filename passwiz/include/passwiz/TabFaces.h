#pragma once
// The control centre's tabs: the controller face the host drives ("CID_AdminTabCtl",
// "CID_ConfigTabCtl"), the status record of one control, and the face the
// host hands the controllers for its own answers.
#include <cstdint>
#include <map>
#include "BaseFace.h"
#include "BaseString.h"
#include "FacePtr.h"

// The status of one control as a controller reports it.
struct ControlStatus {
  uint16_t flags = 0;   // 0x57 for every control a controller fills
  uint8_t enabled = 0;  // 1: the control can be used
  uint32_t data = 0;    // the host's; never written by a controller
  BaseString text;      // "title\ndescription"
};
using ControlStatusMap = std::map<uint32_t, ControlStatus>;

constexpr uint16_t kControlFlags = 0x57;

// What the host passes with an activation; only data is read (traced).
struct ControlActivation {
  uint32_t host = 0;
  uint32_t data = 0;
};

struct TabController : BaseFace {
  FACE_ID(BaseFace, "IID_TabController");
  virtual void Activate(uint32_t parent) = 0;                    // slot 3
  virtual void GetControlsStatus(ControlStatusMap& status) = 0;  // 4
  virtual bool OnIdle(uint32_t count) = 0;                       // 5
  virtual void OnActivateControl(uint32_t control, const ControlActivation& record,
                                 bool* statusChanged) = 0;              // 6: never sets it false
  virtual void GetRtfResourceID(uint32_t& id, BaseString& module) = 0;  // 7
  virtual bool Deactivate() = 0;                                        // 8
};

struct TabController2 : TabController {
  FACE_ID(TabController, "IID_TabController2");
  virtual void SetHostFace(FacePtr<BaseFace>& host) = 0;  // 9
};

// The control centre's own face, handed over with SetHostFace.
struct TabControllerHost : BaseFace {
  FACE_ID(BaseFace, "IID_TabControllerHost");
  // 1: the current user may change administrator settings (called with 1, 1).
  virtual bool CheckAdministrator(uint32_t what, uint32_t ask) = 0;
  // 2: a wizard asked for a restart of the system (called with 0).
  virtual void RequestReboot(uint32_t flags) = 0;
};
