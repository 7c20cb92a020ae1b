#pragma once
// The dialog the window-system benchmarks show: 400 x 300 pixels with ten
// controls.
#include "plat/uidlg.h"

namespace benchui {

inline plat::DlgTemplate TenControlDialog() {
  using namespace plat;
  DlgTemplate t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | WS_VISIBLE;
  t.cx = 266;  // 400 px at 6 px per 4 units
  t.cy = 184;  // 300 px at 13 px per 8 units
  t.title = "Render";
  const char* classes[] = {"Static", "Edit", "Button", "ComboBox", "ListBox"};
  for (int i = 0; i < 10; ++i) {
    DlgItemTemplate it;
    it.windowClass = classes[i % 5];
    it.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i % 5 == 1 ? WS_BORDER : 0);
    it.x = static_cast<int16_t>(7 + (i / 5) * 130);
    it.y = static_cast<int16_t>(7 + (i % 5) * 30);
    it.cx = 120;
    it.cy = i % 5 == 4 ? 26 : 14;
    it.id = static_cast<uint32_t>(100 + i);
    it.title = "Control text";
    t.items.push_back(it);
  }
  return t;
}

}  // namespace benchui
