// What the controls share (control.h).
#include "control.h"

namespace plat::internal {

// Reads a control's style and registers its class with one pointer-sized extra word, where
// StateOf, MakeState and FreeState keep the state's address.
uint32_t StyleOf(HWND h) { return static_cast<uint32_t>(GetWindowLongPtr(h, GWL_STYLE)); }

void RegisterControlClass(const char* name, WNDPROC proc, uintptr_t background, uint32_t classStyle) {
  WNDCLASS wc;
  wc.lpszClassName = name;
  wc.lpfnWndProc = proc;
  wc.cbWndExtra = sizeof(void*);
  wc.hbrBackground = background;
  wc.style = classStyle;
  RegisterClass(wc);
}

}  // namespace plat::internal
