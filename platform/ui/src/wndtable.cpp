// The window table: lookups, geometry, what other processes see of a window,
// the per-thread part made on a thread's first use and dropped at its end,
// and the accessors the controls and the back end use.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plat/msgbox.h"
#include "wndtable.h"

namespace plat {

using namespace internal;

namespace internal {

State& S() {
  static State* s = [] {
    auto* made = new State;  // immortal: windows may be touched during exit
    // A whole program in the high-contrast scheme from its start (the
    // picture gallery renders every program once so).
    const char* hc = std::getenv("FM_UI_HIGH_CONTRAST");
    made->highContrast = hc && std::strcmp(hc, "1") == 0;
    return made;
  }();
  return *s;
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// ---- Lookups (lock held) ----
Wnd* FindL(HWND h) {
  State& s = S();
  uint32_t slot = h & 0xFFFF;
  uint16_t gen = static_cast<uint16_t>(h >> 16);
  if (slot == 0 || slot >= s.slots.size() || gen == 0) return nullptr;
  Slot& sl = s.slots[slot];
  if (sl.gen != gen || !sl.w) return nullptr;
  return sl.w.get();
}

Wnd* CheckL(HWND h) {
  Wnd* w = FindL(h);
  if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

Wnd* CheckOwnL(HWND h, uint32_t tid) {
  Wnd* w = CheckL(h);
  if (w && w->tid != tid) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return w;
}

bool IsVisibleL(const Wnd* w) {
  while (w) {
    if (!(w->style & WS_VISIBLE)) return false;
    if (!(w->style & WS_CHILD)) return true;
    w = FindL(w->parent);
  }
  return false;
}

bool IsChildStyle(const Wnd* w) { return (w->style & WS_CHILD) != 0; }

// A top-level window to the top of its band of the z-order: the very top
// when topmost, else just below the topmost windows.
void RaiseInBandL(Wnd* w) {
  auto& top = S().top;
  top.erase(std::remove(top.begin(), top.end(), w->h), top.end());
  auto pos = (w->exStyle & WS_EX_TOPMOST) ? top.begin() : std::find_if(top.begin(), top.end(), [](HWND o) {
    const Wnd* ow = FindL(o);
    return !ow || !(ow->exStyle & WS_EX_TOPMOST);
  });
  top.insert(pos, w->h);
}

ThreadUi* ThreadL(uint32_t tid) {
  auto it = S().threads.find(tid);
  return it == S().threads.end() ? nullptr : it->second.get();
}

// Plain pointer: a thread_local with a destructor would be gone before the
// main thread's end hook runs at exit. The registry owns the object.
thread_local ThreadUi* tUi = nullptr;

void ThreadEnds(void*);

ThreadUi* Cur() {
  if (tUi) return tUi;
  static std::once_flag once;
  std::call_once(once, [] {
    SetQueueStatusSource(StatusSource);
    AddThreadEndHook(ThreadEnds, nullptr);  // runs for every thread that ends
  });
  auto t = std::make_shared<ThreadUi>();
  t->tid = GetCurrentThreadId();
  // Make sure the thread has a platform queue, so that posts reach it.
  GetQueueStatus();
  {
    std::lock_guard<std::mutex> g(S().lock);
    S().threads[t->tid] = t;
  }
  tUi = t.get();
  return t.get();
}

// Window origin of a window's client area in screen coordinates (lock held).
POINT ClientOriginL(const Wnd* w) {
  internal::Frame f = internal::FrameOf(w->style, w->exStyle, !IsChildStyle(w));
  POINT p{w->rc.left + f.left, w->rc.top + f.top};
  if (IsChildStyle(w)) {
    if (const Wnd* p2 = FindL(w->parent)) {
      POINT o = ClientOriginL(p2);
      p.x += o.x;
      p.y += o.y;
    }
  }
  return p;
}

RECT ScreenRectL(const Wnd* w) {
  RECT r = w->rc;
  if (IsChildStyle(w)) {
    if (const Wnd* p = FindL(w->parent)) {
      POINT o = ClientOriginL(p);
      r.left += o.x;
      r.right += o.x;
      r.top += o.y;
      r.bottom += o.y;
    }
  }
  return r;
}

// What other processes see of a window (shared handle table).
void PublishL(const Wnd* w) {
  if (!internal::HandleTableOn()) return;
  uint32_t flags = 0;
  if (IsVisibleL(w)) flags |= internal::kSharedVisible;
  if (w->style & WS_DISABLED) flags |= internal::kSharedDisabled;
  if (w->style & WS_MINIMIZE) flags |= internal::kSharedMinimized;
  if (w->exStyle & WS_EX_TOPMOST) flags |= internal::kSharedTopmost;
  if (IsChildStyle(w)) {
    const Wnd* r = w;
    while (IsChildStyle(r)) {
      const Wnd* p = FindL(r->parent);
      if (!p) break;
      r = p;
    }
    internal::PublishWindow(w->h, nullptr, flags | internal::kSharedChild, r->h);
  } else {
    RECT rc = ScreenRectL(w);
    internal::PublishWindow(w->h, &rc, flags, 0);
  }
}

RECT ClientSizeL(const Wnd* w) {
  internal::Frame f = internal::FrameOf(w->style, w->exStyle, !IsChildStyle(w));
  int cw = std::max(0, (w->rc.right - w->rc.left) - f.left - f.right);
  int ch = std::max(0, (w->rc.bottom - w->rc.top) - f.top - f.bottom);
  return RECT{0, 0, cw, ch};
}

void CollectDescendantsL(const Wnd* w, std::vector<HWND>* out) {
  for (HWND c : w->children) {
    out->push_back(c);
    if (const Wnd* cw = FindL(c)) CollectDescendantsL(cw, out);
  }
}

RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  if (r.right <= r.left || r.bottom <= r.top) return RECT{0, 0, 0, 0};
  return r;
}
bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
RECT Union(const RECT& a, const RECT& b) {
  if (Empty(a)) return b;
  if (Empty(b)) return a;
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

void ThreadEnds(void*) {
  if (!tUi) return;
  std::shared_ptr<ThreadUi> t;
  {
    std::lock_guard<std::mutex> g(S().lock);
    auto it = S().threads.find(tUi->tid);
    if (it != S().threads.end()) t = it->second;
  }
  if (!t) return;
  // Windows die with their thread (not at process exit: the main thread's
  // windows may still be reached by static destructors that expect them).
  bool mainThread = static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
  if (!mainThread) {
    for (HWND h : EnumThreadWindows(t->tid)) {
      if (IsWindow(h)) DestroyWindow(h);
    }
  }
  std::deque<std::shared_ptr<SentItem>> pending;
  {
    std::lock_guard<std::mutex> g(S().lock);
    t->dead = true;
    pending.swap(t->sent);
    t->timers.clear();
    t->hooks.clear();
    S().threads.erase(t->tid);
  }
  for (auto& item : pending) {
    item->done.store(true);
    item->doneEvent.Set();
  }
  tUi = nullptr;
}

ThreadUi* CurIfAny() { return tUi; }

Frame FrameOf(uint32_t style, uint32_t exStyle, bool topLevel) {
  int b = 0;
  if (style & WS_THICKFRAME) {
    b = 4;
  } else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME)) {
    b = 3;
  } else if (style & WS_BORDER) {
    b = 1;
  }
  if (exStyle & WS_EX_CLIENTEDGE) b += 2;
  if (exStyle & WS_EX_STATICEDGE) b += 1;
  int cap = (style & WS_CAPTION) == WS_CAPTION ? kCaptionHeight : 0;
  (void)topLevel;
  return Frame{b, b + cap, b, b};
}

HWND TopLevelOf(HWND h) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = FindL(h);
  while (w && IsChildStyle(w)) w = FindL(w->parent);
  return w ? w->h : 0;
}

bool VisibleClientOnScreen(HWND h, RECT* rect) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = FindL(h);
  if (!w) return false;
  POINT o = ClientOriginL(w);
  RECT cs = ClientSizeL(w);
  RECT r{o.x, o.y, o.x + cs.right, o.y + cs.bottom};
  for (Wnd* p = IsChildStyle(w) ? FindL(w->parent) : nullptr; p;
       p = IsChildStyle(p) ? FindL(p->parent) : nullptr) {
    POINT po = ClientOriginL(p);
    RECT ps = ClientSizeL(p);
    r = Intersect(r, RECT{po.x, po.y, po.x + ps.right, po.y + ps.bottom});
  }
  *rect = r;
  return !Empty(r);
}

bool StoredText(HWND h, std::string* text) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = FindL(h);
  if (!w) return false;
  *text = w->text;
  return true;
}

void StoreText(HWND h, const std::string& text) {
  std::lock_guard<std::mutex> g(S().lock);
  if (Wnd* w = FindL(h)) w->text = text;
}

uintptr_t WindowFont(HWND h) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = FindL(h);
  return w ? w->font : 0;
}

void SetWindowFontValue(HWND h, uintptr_t font) {
  std::lock_guard<std::mutex> g(S().lock);
  if (Wnd* w = FindL(h)) w->font = font;
}

uintptr_t ClassBackground(HWND h) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = FindL(h);
  return w && w->cls ? w->cls->wc.hbrBackground : 0;
}

LRESULT CallProcSafe(WNDPROC proc, HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (!proc) return 0;
  try {
    return proc(hwnd, message, wParam, lParam);
  } catch (const std::exception& e) {
    OutputDebugString((std::string("window procedure threw: ") + e.what()).c_str());
  } catch (...) {
    OutputDebugString("window procedure threw");
  }
  return 0;
}

}  // namespace internal

}  // namespace plat
