// Focus, activation, the foreground window, mouse capture and the key state
// of a thread.
#include <mutex>

#include "backend.h"
#include "wndtable.h"

namespace plat {

using namespace internal;

// Keeps the focus, active window and capture per thread in ThreadUi, and one foreground window in
// S(), guarded by S().lock. State changes under the lock and messages go out after it is released,
// because a handler may call back into these functions, which take the same mutex. SetFocus
// activates the top-level window first, so the activation messages come before the focus ones.
HWND SetFocus(HWND h) {
  ThreadUi* t = Cur();
  HWND old;
  HWND top = 0;
  {
    std::lock_guard<std::mutex> g(S().lock);
    if (h) {
      Wnd* w = CheckOwnL(h, t->tid);
      if (!w) return 0;
      Wnd* r = w;
      while (IsChildStyle(r) && FindL(r->parent)) r = FindL(r->parent);
      top = r->h;
    }
    old = t->focus;
    if (old == h) return old;
    t->focus = h;
  }
  // SetActiveWindow takes S().lock itself, so this call must stay outside the block above.
  if (top && top != t->active) SetActiveWindow(top);
  // Handlers run by the activation may have destroyed either window, hence the IsWindow checks.
  if (old && IsWindow(old)) SendMessage(old, WM_KILLFOCUS, h, 0);
  if (h && IsWindow(h)) SendMessage(h, WM_SETFOCUS, old, 0);
  return old;
}

HWND GetFocus() {
  ThreadUi* t = Cur();
  std::lock_guard<std::mutex> g(S().lock);
  return FindL(t->focus) ? t->focus : 0;
}

HWND SetActiveWindow(HWND h) {
  ThreadUi* t = Cur();
  HWND old;
  {
    std::lock_guard<std::mutex> g(S().lock);
    if (h) {
      Wnd* w = CheckL(h);
      if (!w) return 0;
      while (IsChildStyle(w) && FindL(w->parent)) w = FindL(w->parent);
      h = w->h;
    }
    old = t->active;
    if (old == h) return old;
    t->active = h;
    // Passing 0 clears only the thread's active window; the foreground window stays as it was.
    if (h) {
      S().foreground = h;
      RaiseInBandL(FindL(h));
    }
  }
  if (old && IsWindow(old)) SendMessage(old, WM_ACTIVATE, 0, h);
  if (h) SendMessage(h, WM_ACTIVATE, 1, old);
  return old;
}

HWND GetActiveWindow() {
  ThreadUi* t = Cur();
  std::lock_guard<std::mutex> g(S().lock);
  return FindL(t->active) ? t->active : 0;
}

bool SetForegroundWindow(HWND h) {
  if (!IsWindow(h)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  // Activation is kept per thread, so for another thread's window only the foreground record and
  // the surface change.
  if (GetWindowThreadProcessId(h, nullptr) == GetCurrentThreadId()) SetActiveWindow(h);
  HWND top = TopLevelOf(h);
  {
    std::lock_guard<std::mutex> g(S().lock);
    S().foreground = h;
  }
  if (top) TheBackend().ActivateSurface(top);
  return true;
}

HWND GetForegroundWindow() {
  std::lock_guard<std::mutex> g(S().lock);
  return FindL(S().foreground) ? S().foreground : 0;
}

bool BringWindowToTop(HWND h) { return SetWindowPos(h, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

HWND SetCapture(HWND h) {
  ThreadUi* t = Cur();
  std::lock_guard<std::mutex> g(S().lock);
  if (!CheckL(h)) return 0;
  HWND old = t->capture;
  t->capture = h;
  return old;
}

// Under the lock: the input thread reads the capture to route the pointer,
// and a window destroyed from another thread clears it.
bool ReleaseCapture() {
  ThreadUi* t = Cur();
  std::lock_guard<std::mutex> g(S().lock);
  t->capture = 0;
  return true;
}

HWND GetCapture() {
  ThreadUi* t = Cur();
  std::lock_guard<std::mutex> g(S().lock);
  return t->capture;
}

// A held key gives 0x8000, negative as int16_t; a key that is up or a code outside 0..255 gives 0.
int16_t GetKeyState(int vk) {
  if (vk < 0 || vk > 255) return 0;
  return Cur()->keys[vk] ? static_cast<int16_t>(0x8000) : 0;
}

}  // namespace plat
