#pragma once
// What a window shows, read back from its pixels (header only, for test
// programs that link the window system).
#include "plat/gfx.h"
#include "plat/ui.h"
#include "plat/uidlg.h"
#include "plat/uitest.h"

namespace uiprobe {

// The pixels of a window's icon controls (statics with SS_ICON) that differ
// from the face colour: 0 when they show no image, as with a handle that is
// no icon.
inline int IconPixels(plat::HWND window) {
  const plat::COLORREF face = plat::GetSysColor(plat::COLOR_BTNFACE);
  int painted = 0;
  for (plat::HWND c : plat::uitest::Children(window, "STATIC")) {
    if ((plat::GetWindowLongPtr(c, plat::GWL_STYLE) & plat::SS_TYPEMASK) != plat::SS_ICON) continue;
    plat::UpdateWindow(c);
    plat::RECT r{};
    plat::GetClientRect(c, &r);
    const auto dc = static_cast<plat::HDC>(plat::GetDC(c));
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) painted += plat::GetPixel(dc, x, y) != face ? 1 : 0;
    plat::ReleaseDC(c, dc);
  }
  return painted;
}

}  // namespace uiprobe
