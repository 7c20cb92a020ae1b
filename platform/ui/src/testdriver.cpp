// The test driver.
#include <algorithm>
#include <cctype>
#include <deque>
#include <mutex>

#include "backend.h"
#include "internal.h"
#include "plat/ascii.h"
#include "plat/uictl.h"
#include "plat/uidlg.h"
#include "plat/uitest.h"
#include "plat/unicode.h"

namespace plat {

// Drives windows as a user would and reads back what they show. Clicks, keys and characters are
// posted, so they take effect only once a message loop such as Pump runs; questions to controls
// are sent and answered at once. Scripts wait in one locked list until RunIdleScripts runs them at
// an idle point, which lets a test act while a modal loop holds its thread. The message numbers
// here repeat those of the controls and must stay equal to them.
constexpr uint32_t kPickItem = 0x03E0;      // stdctl.h
constexpr uint32_t kAnimateFrame = 0x03E8;  // animate.cpp

namespace {

// A key-up's lParam: repeat count 1, previous state down, transition up.
constexpr auto kKeyUpLParam = static_cast<LPARAM>(0xC0000001);

// The lock guards the list only; scripts run without it, because they may call OnIdle themselves.
struct Scripts {
  std::mutex lock;
  std::vector<std::function<bool()>> list;
};

Scripts& TheScripts() {
  // Allocated once and not freed, so no destructor at program exit takes the list from code that
  // still uses it.
  static auto* s = new Scripts;
  return *s;
}

std::string Lower(const std::string& s) { return plat::AsciiLower(s); }

// Depth first: each child comes before its own descendants. This order decides which of several
// matches Item and ChildByText return.
void Descendants(HWND h, std::vector<HWND>* out) {
  for (HWND c : EnumChildWindows(h)) {
    out->push_back(c);
    Descendants(c, out);
  }
}

// Reads one code point and moves *i past it; *i must be below s.size() on entry. For C3 A9, 0xC3 &
// 0x1F is 3, and 3 << 6 | 0x29 gives 0xE9.
uint32_t Utf8Next(const std::string& s, size_t* i) {
  unsigned char c = static_cast<unsigned char>(s[(*i)++]);
  int extra = c >= unicode::kLead4Mark ? 3 : c >= unicode::kLead3Mark ? 2 : c >= unicode::kLead2Mark ? 1 : 0;
  uint32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
  // The size check ends a sequence cut off by the end of the string.
  for (int k = 0; k < extra && *i < s.size(); ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[(*i)++]) & 0x3F);
  return cp;
}

}  // namespace

namespace internal {
// Rounds of newly added scripts one idle point runs.
constexpr int kIdleRounds = 64;

void RunIdleScripts() {
  Scripts& s = TheScripts();
  // Unfinished scripts are gathered here instead of going back on the list, so that later rounds
  // don't run them again at the same idle point.
  std::vector<std::function<bool()>> keep;
  // A script may add scripts (an action that waits for the next idle point);
  // they run at this idle point too, else a loop with nothing else queued
  // would wait for them for ever. The bound stops scripts that add scripts
  // without end from holding the loop here.
  for (int round = 0; round < kIdleRounds; ++round) {
    std::vector<std::function<bool()>> run;
    {
      std::lock_guard<std::mutex> g(s.lock);
      // A script's own modal loop runs the scripts added since; the running
      // ones are out of the list, so none runs inside itself.
      if (s.list.empty()) break;
      // Taking the whole list under the lock lets the scripts run unlocked; the mutex is not
      // recursive, so an OnIdle call from a script would otherwise deadlock.
      run.swap(s.list);
    }
    for (auto& f : run) {
      bool done = false;
      try {
        done = f();
      } catch (...) {
        // A script that throws counts as done: it is dropped, and the exception does not reach the
        // message loop.
        done = true;
      }
      if (!done) keep.push_back(std::move(f));
    }
  }
  if (keep.empty()) return;
  std::lock_guard<std::mutex> g(s.lock);
  // Scripts added in the meantime go behind the kept ones, so older scripts still run first.
  keep.insert(keep.end(), s.list.begin(), s.list.end());
  s.list.swap(keep);
}
}  // namespace internal

namespace uitest {

// An empty title or class name matches any window; the title must match exactly, the class ignores
// case.
HWND FindTopLevel(const std::string& title, const std::string& className) {
  return FindTopLevelIf([&](HWND h) {
    return (title.empty() || GetWindowText(h) == title) &&
           (className.empty() || Lower(GetClassName(h)) == Lower(className));
  });
}

HWND FindTopLevelIf(const std::function<bool(HWND)>& predicate) {
  for (HWND h : EnumTopLevelWindows()) {
    // The handles were collected beforehand, and the predicate is arbitrary code, so each window
    // is checked again at its turn.
    if (IsWindow(h) && predicate(h)) return h;
  }
  return 0;
}

HWND Item(HWND parent, int id) {
  std::vector<HWND> all;
  Descendants(parent, &all);
  for (HWND h : all) {
    if (GetDlgCtrlID(h) == id) return h;
  }
  return 0;
}

std::vector<HWND> Children(HWND parent, const std::string& className) {
  std::vector<HWND> all, out;
  Descendants(parent, &all);
  for (HWND h : all) {
    if (className.empty() || Lower(GetClassName(h)) == Lower(className)) out.push_back(h);
  }
  return out;
}

HWND ChildByText(HWND parent, const std::string& text) {
  std::vector<HWND> all;
  Descendants(parent, &all);
  for (HWND h : all) {
    if (GetWindowText(h) == text) return h;
  }
  return 0;
}

bool ClickAt(HWND h, int x, int y) {
  POINT screen{x, y};
  // The pointer moves before the messages are posted, so a handler that asks for the cursor
  // position finds it at the click.
  if (ClientToScreen(h, &screen)) internal::TheBackend().SetPointerPos(screen);
  // x goes in the low word and y in the high word: (10, 20) gives 0x0014000A. The casts keep the
  // low 16 bits of negative coordinates.
  LPARAM pos = static_cast<LPARAM>(MakeLong(static_cast<uint16_t>(x), static_cast<uint16_t>(y)));
  return PostMessage(h, WM_LBUTTONDOWN, 1, pos) && PostMessage(h, WM_LBUTTONUP, 0, pos);
}

bool MoveMouse(HWND h, int x, int y) {
  POINT screen{x, y};
  if (!ClientToScreen(h, &screen)) return false;
  internal::TheBackend().SetPointerPos(screen);
  return PostMessage(h, WM_MOUSEMOVE, 0,
                     static_cast<LPARAM>(MakeLong(static_cast<uint16_t>(x), static_cast<uint16_t>(y))));
}

std::vector<std::string> MenuTexts(HWND menuWindow) {
  std::vector<std::string> out;
  std::string text;
  // MenuItemRect answers false for the first index past the end, which stops the loop.
  for (size_t i = 0; internal::MenuItemRect(menuWindow, i, nullptr, &text); ++i) out.push_back(text);
  return out;
}

bool ChooseMenuItem(HWND menuWindow, int index) {
  RECT r;
  if (index < 0 || !internal::MenuItemRect(menuWindow, static_cast<size_t>(index), &r, nullptr)) return false;
  int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
  return MoveMouse(menuWindow, x, y) && ClickAt(menuWindow, x, y);
}

bool Click(HWND control) {
  RECT r;
  if (!GetClientRect(control, &r)) return false;
  return ClickAt(control, r.right / 2, r.bottom / 2);
}

bool Key(uint32_t vk, bool shift) {
  // Keys fall back to the active window when nothing has the focus; Type has no such fallback and
  // fails.
  HWND f = GetFocus();
  if (!f) f = GetActiveWindow();
  if (!f) return false;
  // Shift goes down before the key and up after it, as separate messages in the same queue.
  if (shift) PostMessage(f, WM_KEYDOWN, VK_SHIFT, 1);
  bool ok = PostMessage(f, WM_KEYDOWN, vk, 1) && PostMessage(f, WM_KEYUP, vk, kKeyUpLParam);
  if (shift) PostMessage(f, WM_KEYUP, VK_SHIFT, kKeyUpLParam);
  return ok;
}

bool Type(const std::string& text) {
  HWND f = GetFocus();
  if (!f) return false;
  for (size_t i = 0; i < text.size();) {
    // Each code point is one WM_CHAR without key-down or key-up. If posting fails, the characters
    // before it stay queued.
    if (!PostMessage(f, WM_CHAR, Utf8Next(text, &i), 1)) return false;
  }
  return true;
}

bool Select(HWND control, int index) {
  return PostMessage(control, kPickItem, static_cast<WPARAM>(index), 0);
}

bool SelectText(HWND control, const std::string& text) {
  bool combo = Lower(GetClassName(control)) == "combobox";
  // Index -1 starts the search before the first item. List and combo boxes use different message
  // numbers, hence the class test; no match gives a negative index and so false.
  LRESULT i = SendMessage(control, combo ? CB_FINDSTRINGEXACT : LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                          reinterpret_cast<LPARAM>(text.c_str()));
  return i >= 0 && Select(control, static_cast<int>(i));
}

bool Close(HWND window) { return PostMessage(window, WM_SYSCOMMAND, SC_CLOSE, 0); }

void Pump() {
  Msg m;
  while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
    if (m.message == WM_QUIT) {
      // Posted again with the same exit code, so that the loop around this one ends too.
      PostQuitMessage(static_cast<int>(m.wParam));
      return;
    }
    // Dialog navigation for modeless dialogs, as their loops would do.
    HWND top = m.hwnd ? GetAncestor(m.hwnd, GA_ROOT) : 0;
    // "#32770" is the window class of dialogs. A message that IsDialogMessage handled must not be
    // dispatched a second time.
    if (top && !GetClassName(top).empty() && GetClassName(top) == "#32770" && IsDialogMessage(top, &m))
      continue;
    TranslateMessage(&m);
    DispatchMessage(&m);
  }
}

void OnIdle(std::function<bool()> script) {
  std::lock_guard<std::mutex> g(TheScripts().lock);
  TheScripts().list.push_back(std::move(script));
}

void WhenShown(const std::string& title, std::function<void(HWND)> action) {
  // Captured by value, because the script runs after WhenShown has returned. It answers false
  // until a visible window has the title, then runs the action once.
  OnIdle([title, action]() {
    HWND h = FindTopLevelIf([&](HWND w) { return IsWindowVisible(w) && GetWindowText(w) == title; });
    if (!h) return false;
    action(h);
    return true;
  });
}

void ClearScripts() {
  std::lock_guard<std::mutex> g(TheScripts().lock);
  // Only waiting scripts go. Those RunIdleScripts has already taken out still run, and return to
  // the list if they answer false.
  TheScripts().list.clear();
}

std::string Text(HWND h) { return GetWindowText(h); }

bool HasFocus(HWND h) { return h && GetFocus() == h; }

bool IsChecked(HWND h) { return SendMessage(h, BM_GETCHECK, 0, 0) == BST_CHECKED; }

bool IsReadOnly(HWND h) { return (GetWindowLongPtr(h, GWL_STYLE) & ES_READONLY) != 0; }

bool IsPassword(HWND h) { return SendMessage(h, EM_GETPASSWORDCHAR, 0, 0) != 0; }

bool IsTopmost(HWND h) { return (GetWindowLongPtr(h, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

int Selection(HWND control) {
  bool combo = Lower(GetClassName(control)) == "combobox";
  return static_cast<int>(SendMessage(control, combo ? CB_GETCURSEL : LB_GETCURSEL, 0, 0));
}

std::vector<std::string> ItemTexts(HWND control) {
  bool combo = Lower(GetClassName(control)) == "combobox";
  std::vector<std::string> out;
  LRESULT n = SendMessage(control, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    LRESULT len = SendMessage(control, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
    if (len < 0) break;
    // One byte more for the terminating null the control writes; resize then cuts it off, so a
    // text of 3 bytes uses a buffer of 4.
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
    // A text that just fills the buffer may have been cut: 255 bytes in 256 are read again with
    // 1024. Past 1 << 24 the result is taken as it is, which bounds the loop.
    if (static_cast<size_t>(n) + 1 < cap || cap > (1u << 24)) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
  }
}

std::vector<int> ListSelectedRows(HWND lv) {
  std::vector<int> out;
  // -1 starts before the first row, and each row found is the starting point for the next search;
  // a negative answer ends it.
  for (LRESULT i = SendMessage(lv, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED); i >= 0;
       i = SendMessage(lv, LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED)) {
    out.push_back(static_cast<int>(i));
  }
  return out;
}

std::string TooltipText(HWND tooltip) {
  auto shown = [](HWND h) {
    return IsWindow(h) && IsWindowVisible(h) && Lower(GetClassName(h)) == Lower(TOOLTIPS_CLASS);
  };
  // A given tooltip answers only while it is visible; with 0, the first visible top-level tooltip
  // is used.
  if (tooltip) return shown(tooltip) ? GetWindowText(tooltip) : std::string();
  HWND h = FindTopLevelIf(shown);
  return h ? GetWindowText(h) : std::string();
}

bool AnimationPlaying(HWND animation) { return SendMessage(animation, ACM_ISPLAYING, 0, 0) != 0; }

int AnimationFrame(HWND animation) {
  // The frame message is a private number that another class could read differently, so other
  // windows get -1 without being asked.
  if (Lower(GetClassName(animation)) != Lower(ANIMATE_CLASS)) return -1;
  return static_cast<int>(SendMessage(animation, kAnimateFrame, 0, 0));
}

}  // namespace uitest
}  // namespace plat
