// Working windows from outside their code (plat/uiauto.h).
#include <mutex>

#include "internal.h"
#include "plat/ascii.h"
#include "plat/uiauto.h"
#include "plat/uictl.h"
#include "plat/uidlg.h"

namespace plat {

constexpr uint32_t kPickItem = 0x03E0;  // stdctl.h

namespace {

struct Scripts {
  std::mutex lock;
  std::vector<std::function<bool()>> list;
};

Scripts& TheScripts() {
  static auto* s = new Scripts;
  return *s;
}

void Descendants(HWND h, std::vector<HWND>* out) {
  for (HWND c : EnumChildWindows(h)) {
    out->push_back(c);
    Descendants(c, out);
  }
}

}  // namespace

namespace internal {
// Rounds of newly added scripts one idle point runs.
constexpr int kIdleRounds = 64;

void RunIdleScripts() {
  Scripts& s = TheScripts();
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
      run.swap(s.list);
    }
    for (auto& f : run) {
      bool done = false;
      try {
        done = f();
      } catch (...) {
        done = true;
      }
      if (!done) keep.push_back(std::move(f));
    }
  }
  if (keep.empty()) return;
  std::lock_guard<std::mutex> g(s.lock);
  keep.insert(keep.end(), s.list.begin(), s.list.end());
  s.list.swap(keep);
}
}  // namespace internal

namespace uiauto {

HWND FindTopLevel(const std::string& title, const std::string& className) {
  return FindTopLevelIf([&](HWND h) {
    return (title.empty() || GetWindowText(h) == title) &&
           (className.empty() || AsciiEqualNoCase(GetClassName(h), className));
  });
}

HWND FindTopLevelIf(const std::function<bool(HWND)>& predicate) {
  for (HWND h : EnumTopLevelWindows()) {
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
    if (className.empty() || AsciiEqualNoCase(GetClassName(h), className)) out.push_back(h);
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
  if (ClientToScreen(h, &screen)) SetCursorPos(screen.x, screen.y);
  LPARAM pos = static_cast<LPARAM>(MakeLong(static_cast<uint16_t>(x), static_cast<uint16_t>(y)));
  return PostMessage(h, WM_LBUTTONDOWN, 1, pos) && PostMessage(h, WM_LBUTTONUP, 0, pos);
}

bool Click(HWND control) {
  RECT r;
  if (!GetClientRect(control, &r)) return false;
  return ClickAt(control, r.right / 2, r.bottom / 2);
}

bool Select(HWND control, int index) {
  return PostMessage(control, kPickItem, static_cast<WPARAM>(index), 0);
}

bool SelectText(HWND control, const std::string& text) {
  bool combo = AsciiEqualNoCase(GetClassName(control), "combobox");
  LRESULT i = SendMessage(control, combo ? CB_FINDSTRINGEXACT : LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                          reinterpret_cast<LPARAM>(text.c_str()));
  return i >= 0 && Select(control, static_cast<int>(i));
}

bool Close(HWND window) { return PostMessage(window, WM_SYSCOMMAND, SC_CLOSE, 0); }

void Pump() {
  Msg m;
  while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
    if (m.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(m.wParam));
      return;
    }
    // Dialog navigation for modeless dialogs, as their loops would do.
    HWND top = m.hwnd ? GetAncestor(m.hwnd, GA_ROOT) : 0;
    if (top && !GetClassName(top).empty() && GetClassName(top) == "#32770" && IsDialogMessage(top, &m))
      continue;
    TranslateMessage(&m);
    DispatchMessage(&m);
  }
}

void OnIdle(std::function<bool()> work) {
  std::lock_guard<std::mutex> g(TheScripts().lock);
  TheScripts().list.push_back(std::move(work));
}

void ClearScripts() {
  std::lock_guard<std::mutex> g(TheScripts().lock);
  TheScripts().list.clear();
}

}  // namespace uiauto
}  // namespace plat
