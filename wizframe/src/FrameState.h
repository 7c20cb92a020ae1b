#pragma once
// What the tests read of a running frame through wizframe.so's export
// "WizframeGetState" (the frame's classes stay inside the library).
#include "plat/ui.h"

struct BaseFace;

namespace wiz {

struct FrameState {
  int stepsFit = 0;
  int stepsFirstVisible = 0;
  int stepsCurrent = -1;
  plat::RECT inner{};
  plat::SIZE client{0, 0};
  int rightDiv = 1, rightMod = 0;
};

// frame: any face of a CID_WizardDialog object; false for anything else.
using GetFrameStateFn = bool (*)(BaseFace* frame, FrameState* out);
constexpr const char kGetFrameState[] = "WizframeGetState";

}  // namespace wiz
