// The standard controls: static, button, edit, list box and combo box (one
// file each). Each keeps its state in an object of its own class
// (control.h); each window procedure hands a message to a small handler.
// Here: what they share, and their registration.
#include <algorithm>
#include <cctype>
#include <string>

#include "plat/ascii.h"
#include "stdctl.h"

namespace plat::internal {

// Gives the control procedures their common helpers and registers the control classes. Notify
// reports events up to the parent, while ParentColors and EraseFromParent fetch the parent's
// colours for a control. PaintWith brackets a paint handler with BeginPaint and EndPaint and
// prepares the DC that Text draws on. The UTF-8 helpers take bytes of the form 10xxxxxx as
// continuations, which keeps byte offsets on character starts.
void Notify(HWND h, uint16_t code) {
  HWND p = GetParent(h);
  if (p && (StyleOf(h) & WS_CHILD)) {
    SendMessage(p, WM_COMMAND, MakeLong(static_cast<uint16_t>(GetDlgCtrlID(h)), code),
                static_cast<LPARAM>(h));
  }
}

uintptr_t FontOf(HWND h) { return static_cast<uintptr_t>(SendMessage(h, WM_GETFONT, 0, 0)); }

// Steps back over continuation bytes: in "aé" (3 bytes) offset 3 gives 1, and 1 gives 0.
size_t PrevChar(const std::string& s, size_t i) {
  if (i == 0) return 0;
  --i;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}
size_t NextChar(const std::string& s, size_t i) {
  if (i >= s.size()) return s.size();
  ++i;
  while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  return i;
}
size_t CountChars(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}
// U+00E9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29. Values from 0x110000 up give an empty string.
std::string Utf8(uint32_t cp) {
  std::string o;
  if (cp < 0x80) {
    o += static_cast<char>(cp);
  } else if (cp < 0x800) {
    o += static_cast<char>(0xC0 | (cp >> 6));
    o += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    o += static_cast<char>(0xE0 | (cp >> 12));
    o += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    o += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x110000) {
    o += static_cast<char>(0xF0 | (cp >> 18));
    o += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    o += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    o += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return o;
}
// In "aé" character 1 is at byte 1; 2 and anything above give 3, the end.
size_t ByteOfChar(const std::string& s, size_t n) {
  size_t i = 0;
  while (n-- > 0 && i < s.size()) i = NextChar(s, i);
  return i;
}

bool IEqualPrefix(const std::string& item, const std::string& prefix) {
  // The length test comes first, since substr would shorten a too short item silently. An empty
  // prefix matches every item.
  return prefix.size() <= item.size() &&
         plat::AsciiEqualNoCase(std::string_view(item).substr(0, prefix.size()), prefix);
}
int ICompare(const std::string& a, const std::string& b) { return plat::AsciiCompareNoCase(a, b); }

void PaintWith(HWND h, void (*paint)(HWND, uintptr_t, const RECT&)) {
  PAINTSTRUCT ps;
  uintptr_t dc = BeginPaint(h, &ps);
  RECT rc;
  GetClientRect(h, &rc);
  // Without a DC nothing is drawn, but EndPaint still has to match BeginPaint.
  if (dc) {
    HFONT font = FontOf(h);
    SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    paint(h, dc, rc);
  }
  EndPaint(h, &ps);
}

void Text(uintptr_t dc, RECT r, const std::string& text, uint32_t flags, COLORREF color) {
  SetTextColor(dc, color);
  DrawText(dc, text.c_str(), -1, &r, flags);
}

HBRUSH ParentColors(HWND h, uintptr_t dc, uint32_t msg, COLORREF* text) {
  HWND parent = GetParent(h);
  if (!parent || !dc) return 0;
  // The parent sets the text colour on dc while it handles this message, so the colour can be read
  // only after the call returns.
  auto brush = static_cast<HBRUSH>(SendMessage(parent, msg, dc, static_cast<LPARAM>(h)));
  if (brush && text) *text = GetTextColor(dc);
  return brush;
}

bool EraseFromParent(HWND h, uintptr_t dc, uint32_t msg) {
  HBRUSH brush = ParentColors(h, dc, msg, nullptr);
  if (!brush) return false;
  RECT rc;
  GetClientRect(h, &rc);
  // NULL_BRUSH still counts as an answer: returning true keeps the caller from filling with the
  // class background.
  if (brush != GetStockObject(NULL_BRUSH)) FillRect(dc, &rc, brush);
  return true;
}

void RegisterTooltipClass();  // tooltip.cpp
void RegisterAnimateClass();  // animate.cpp

void RegisterControlClasses() {
  constexpr uint32_t kStyle = CS_GLOBALCLASS | CS_DBLCLKS;
  // A class background given as a system colour is its index plus one, so that index 0 differs
  // from no brush.
  RegisterControlClass("Static", StaticProc, COLOR_BTNFACE + 1, kStyle);
  RegisterControlClass("Button", ButtonProc, COLOR_BTNFACE + 1, kStyle);
  RegisterControlClass("Edit", EditProc, COLOR_WINDOW + 1, kStyle);
  RegisterControlClass("ListBox", ListBoxProc, COLOR_WINDOW + 1, kStyle);
  RegisterControlClass("ComboBox", ComboProc, COLOR_WINDOW + 1, kStyle);
  RegisterListViewClass();
  RegisterTooltipClass();
  RegisterAnimateClass();
}

}  // namespace plat::internal
