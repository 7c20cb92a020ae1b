// The test driver's own part: input only tests synthesise, scripts that
// wait for a window, the virtual clock moved timer by timer, and state read
// back from controls through their messages.
#include "plat/uitest.h"

#include <algorithm>

#include "plat/ascii.h"
#include "plat/uictl.h"
#include "plat/uicursor.h"
#include "plat/uidlg.h"
#include "plat/uimenu.h"
#include "plat/unicode.h"

namespace plat::uitest {

namespace {

// A key-up's lParam: repeat count 1, previous state down, transition up.
constexpr auto kKeyUpLParam = static_cast<LPARAM>(0xC0000001);

bool OfClass(HWND h, const std::string& className) {
  return AsciiLower(GetClassName(h)) == AsciiLower(className);
}

// Decodes the character that starts at *i and moves *i past it, so a caller loops until the index
// reaches the end; *i must be below s.size() on entry. The lead byte gives the number of bytes
// that follow and its low bits start the value: C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
uint32_t Utf8Next(const std::string& s, size_t* i) {
  unsigned char c = static_cast<unsigned char>(s[(*i)++]);
  int extra = c >= unicode::kLead4Mark ? 3 : c >= unicode::kLead3Mark ? 2 : c >= unicode::kLead2Mark ? 1 : 0;
  uint32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
  // The size check ends a sequence cut off by the end of the string without reading past it.
  for (int k = 0; k < extra && *i < s.size(); ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[(*i)++]) & 0x3F);
  return cp;
}

// The menu a pop-up menu window shows; 0 for any other window.
HMENU MenuOf(HWND menuWindow) {
  if (!IsWindow(menuWindow) || GetClassName(menuWindow) != MENU_CLASS) return 0;
  return static_cast<HMENU>(SendMessage(menuWindow, MN_GETHMENU, 0, 0));
}

}  // namespace

bool MoveMouse(HWND h, int x, int y) {
  POINT screen{x, y};
  if (!ClientToScreen(h, &screen)) return false;
  // The cursor takes screen coordinates, while the message below carries the client ones.
  SetCursorPos(screen.x, screen.y);
  return PostMessage(h, WM_MOUSEMOVE, 0,
                     static_cast<LPARAM>(MakeLong(static_cast<uint16_t>(x), static_cast<uint16_t>(y))));
}

std::vector<std::string> MenuTexts(HWND menuWindow) {
  std::vector<std::string> out;
  const HMENU menu = MenuOf(menuWindow);
  const int count = menu ? GetMenuItemCount(menu) : 0;
  for (int i = 0; i < count; ++i) {
    // With no buffer the call only reports the length; a negative answer is treated as 0 and gives
    // "", which keeps the indexes of later items right.
    const int length = GetMenuString(menu, static_cast<uint32_t>(i), nullptr, 0, MF_BYPOSITION);
    std::string text(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
    GetMenuString(menu, static_cast<uint32_t>(i), text.data(), static_cast<int>(text.size()), MF_BYPOSITION);
    text.resize(static_cast<size_t>(std::max(length, 0)));
    out.push_back(text);
  }
  return out;
}

bool ChooseMenuItem(HWND menuWindow, int index) {
  const HMENU menu = MenuOf(menuWindow);
  RECT r;
  if (!menu || index < 0 || !GetMenuItemRect(menuWindow, menu, static_cast<uint32_t>(index), &r))
    return false;
  // The item's rectangle is in screen coordinates, so its centre is converted before it goes to
  // the menu window.
  POINT centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  if (!ScreenToClient(menuWindow, &centre)) return false;
  return MoveMouse(menuWindow, centre.x, centre.y) && ClickAt(menuWindow, centre.x, centre.y);
}

bool Key(uint32_t vk, bool shift) {
  HWND f = GetFocus();
  // Without a focus window the key goes to the active window; Type has no such fallback.
  if (!f) f = GetActiveWindow();
  if (!f) return false;
  if (shift) PostMessage(f, WM_KEYDOWN, VK_SHIFT, 1);
  bool ok = PostMessage(f, WM_KEYDOWN, vk, 1) && PostMessage(f, WM_KEYUP, vk, kKeyUpLParam);
  // Shift is released even when posting the key failed; the result tells only of the key itself.
  if (shift) PostMessage(f, WM_KEYUP, VK_SHIFT, kKeyUpLParam);
  return ok;
}

bool Type(const std::string& text) {
  HWND f = GetFocus();
  if (!f) return false;
  // Nothing is delivered inside this loop, so the whole text goes to the window that had the focus
  // at the call. A failed post leaves the earlier characters queued.
  for (size_t i = 0; i < text.size();) {
    if (!PostMessage(f, WM_CHAR, Utf8Next(text, &i), 1)) return false;
  }
  return true;
}

void WhenShown(const std::string& title, std::function<void(HWND)> action) {
  // Title and action are captured by value because the script outlives this call. Returning false
  // keeps it waiting for the window.
  OnIdle([title, action]() {
    HWND h = FindTopLevelIf([&](HWND w) { return IsWindowVisible(w) && GetWindowText(w) == title; });
    if (!h) return false;
    action(h);
    return true;
  });
}

void Advance(uint32_t ms) {
  SetVirtualClock(true);
  // Messages already queued are handled at the old time, so timers they start count from there.
  Pump();
  uint32_t left = ms;
  while (left > 0) {
    uint32_t due = NextTimerDue();
    // Stops at each due timer so that its handler can set the next one at the right time. With one
    // timer rearmed for 100, 200 and 100 ms, Advance(400) takes just those three steps. The
    // minimum of 1 keeps the loop moving when a timer is due at once.
    uint32_t step = due == INFINITE || due > left ? left : std::max<uint32_t>(due, 1);
    AdvanceVirtualClock(step);
    left -= step;
    Pump();
  }
}

std::string Text(HWND h) { return GetWindowText(h); }

// Without the null check, handle 0 would count as focused whenever no window has the focus.
bool HasFocus(HWND h) { return h && GetFocus() == h; }

// A three-state button in its indeterminate state counts as not checked.
bool IsChecked(HWND h) { return SendMessage(h, BM_GETCHECK, 0, 0) == BST_CHECKED; }

bool IsReadOnly(HWND h) { return (GetWindowLongPtr(h, GWL_STYLE) & ES_READONLY) != 0; }

bool IsPassword(HWND h) { return SendMessage(h, EM_GETPASSWORDCHAR, 0, 0) != 0; }

bool IsTopmost(HWND h) { return (GetWindowLongPtr(h, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

int Selection(HWND control) {
  // A control that is not a combo box is asked as a list box. With nothing selected the answer is
  // -1.
  bool combo = OfClass(control, "combobox");
  return static_cast<int>(SendMessage(control, combo ? CB_GETCURSEL : LB_GETCURSEL, 0, 0));
}

std::vector<std::string> ItemTexts(HWND control) {
  bool combo = OfClass(control, "combobox");
  std::vector<std::string> out;
  LRESULT n = SendMessage(control, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    LRESULT len = SendMessage(control, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
    if (len < 0) break;
    std::string s(static_cast<size_t>(len) + 1, '\0');
    SendMessage(control, combo ? CB_GETLBTEXT : LB_GETTEXT, static_cast<WPARAM>(i),
                reinterpret_cast<LPARAM>(s.data()));
    s.resize(static_cast<size_t>(len));
    out.push_back(s);
  }
  return out;
}

int ListRowCount(HWND lv) { return static_cast<int>(SendMessage(lv, LVM_GETITEMCOUNT, 0, 0)); }

std::string ListCell(HWND lv, int row, int column) {
  if (row < 0 || row >= ListRowCount(lv) || column < 0) return std::string();
  // Grow the buffer until the text fits.
  for (size_t cap = 256;; cap *= 4) {
    std::string buf(cap, '\0');
    LVITEM it;
    it.iSubItem = column;
    it.pszText = buf.data();
    it.cchTextMax = static_cast<int>(cap);
    LRESULT n = SendMessage(lv, LVM_GETITEMTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&it));
    if (n < 0) return std::string();
    // A text that fills the buffer may have been cut, so it is read again: at 256 bytes a length
    // of 254 is accepted, 255 leads to a retry with 1024. The second test bounds the growth.
    if (static_cast<size_t>(n) + 1 < cap || cap > (1u << 24)) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
  }
}

std::vector<int> ListSelectedRows(HWND lv) {
  std::vector<int> out;
  // Starting from -1 includes row 0; each search then goes on after the row last found, until a
  // negative answer.
  for (LRESULT i = SendMessage(lv, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED); i >= 0;
       i = SendMessage(lv, LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED)) {
    out.push_back(static_cast<int>(i));
  }
  return out;
}

std::string TooltipText(HWND tooltip) {
  auto shown = [](HWND h) { return IsWindow(h) && IsWindowVisible(h) && OfClass(h, TOOLTIPS_CLASS); };
  // A given tooltip that is hidden yields "", even if another one is up.
  if (tooltip) return shown(tooltip) ? GetWindowText(tooltip) : std::string();
  HWND h = FindTopLevelIf(shown);
  return h ? GetWindowText(h) : std::string();
}

bool AnimationPlaying(HWND animation) { return SendMessage(animation, ACM_ISPLAYING, 0, 0) != 0; }

int AnimationFrame(HWND animation) {
  // Another kind of window would typically answer an unknown message with 0, which would look like
  // the first frame.
  if (!OfClass(animation, ANIMATE_CLASS)) return -1;
  return static_cast<int>(SendMessage(animation, ACM_GETFRAME, 0, 0));
}

}  // namespace plat::uitest
