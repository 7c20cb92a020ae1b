// Making and destroying windows: a handle from the table (or the session's
// shared table), WM_NCCREATE/WM_CREATE, and the destruction of a window, its
// owned windows and its children.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend.h"
#include "wndtable.h"

namespace plat {

using namespace internal;

// ---- Creation ----
HWND CreateWindowEx(uint32_t exStyle, const std::string& className, const std::string& windowName,
                    uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height, HWND parent,
                    uintptr_t menuOrId, HINSTANCE instance, void* param) {
  EnsureSystemClasses();
  if (!(style & WS_CHILD)) JoinSessionNotices();  // before it exists: it misses no broadcast
  ThreadUi* t = Cur();
  HWND h;
  WNDPROC proc;
  RECT topRect{};
  {
    // One hold of the lock covers the class lookup, the parent lookup and the linking, so the
    // parent can't be freed in between. It ends before the back end or a window procedure is
    // called, because a procedure may come back into functions that take this same non-recursive
    // mutex.
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.classes.find(Lower(className));
    if (it == s.classes.end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return 0;
    }
    Wnd* pw = nullptr;
    HWND foreignOwner = 0;
    if (parent) {
      pw = FindL(parent);
      // A window of another process can own a top-level window (not parent a child).
      if (!pw && !(style & WS_CHILD) && internal::FindForeign(parent, nullptr)) {
        internal::ForeignWindow fw;
        internal::FindForeign(parent, &fw);
        // For an owner flagged kSharedChild its root, when known, becomes the owner; otherwise the
        // handle is taken as given.
        foreignOwner = (fw.flags & internal::kSharedChild) && fw.root ? fw.root : parent;
      } else if (!pw) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
      }
    }
    if ((style & WS_CHILD) && !pw) {
      SetLastError(ERROR_TLW_WITH_WSCHILD);
      return 0;
    }
    auto w = std::make_shared<Wnd>();
    w->tid = t->tid;
    w->cls = it->second;
    w->proc = it->second->wc.lpfnWndProc;
    w->style = style;
    w->exStyle = exStyle;
    if (it->second->wc.lpszClassName == "#32770" || Lower(className) == "#32770") w->exStyle |= 0;
    // A default x discards y too, and a default width discards the height: on a 1920 x 1080 screen
    // the size becomes 960 x 540.
    if (x == CW_USEDEFAULT) x = y = 0;
    if (width == CW_USEDEFAULT) {
      SIZE screen = TheBackend().ScreenSize();
      width = screen.cx / 2;
      height = screen.cy / 2;
    }
    // Negative sizes count as zero, so the rectangle is never inverted: x 10 with width -5 gives
    // left and right both 10.
    w->rc = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
    w->text = windowName;
    w->instance = instance;
    w->extra.assign(static_cast<size_t>(it->second->wc.cbWndExtra), 0);
    if (style & WS_CHILD) {
      w->parent = pw->h;
      w->id = menuOrId;
    } else if (pw) {
      // Owners are always top-level windows.
      Wnd* o = pw;
      while (o && IsChildStyle(o)) o = FindL(o->parent);
      // The climb ends at null if a parent handle no longer resolves; the window is then created
      // without an owner.
      w->owner = o ? o->h : 0;
    } else {
      w->owner = foreignOwner;
    }
    uint16_t slot;
    if (internal::HandleTableOn()) {
      HWND sh = internal::AllocSharedHandle(t->tid);
      if (!sh) {
        SetLastError(ERROR_NO_MORE_USER_HANDLES);
        return 0;
      }
      // A shared handle carries its slot in the low 16 bits and its generation in the high 16:
      // 0x00030012 is slot 0x12, generation 3. The local vector grows to 19 entries if it was
      // shorter, leaving the slots between empty.
      slot = static_cast<uint16_t>(sh & 0xFFFF);
      if (s.slots.size() <= slot) s.slots.resize(slot + 1u);
      s.slots[slot].gen = static_cast<uint16_t>(sh >> 16);
    } else if (!s.freeSlots.empty()) {
      slot = s.freeSlots.back();
      s.freeSlots.pop_back();
    } else {
      // The slot number must fit the handle's low 16 bits, so the last one given out here is
      // 0xFFFE.
      if (s.slots.size() >= 0xFFFF) {
        SetLastError(ERROR_NO_MORE_USER_HANDLES);
        return 0;
      }
      slot = static_cast<uint16_t>(s.slots.size());
      s.slots.emplace_back();
    }
    Slot& sl = s.slots[slot];
    // Steps the generation through 1 to kMaxGeneration and round again. It is never 0, so even
    // slot 0 yields a nonzero handle, and a reused slot moves on from its last window's
    // generation.
    if (!internal::HandleTableOn()) sl.gen = static_cast<uint16_t>(sl.gen % internal::kMaxGeneration + 1);
    h = (static_cast<uint32_t>(sl.gen) << 16) | slot;
    w->h = h;
    // The slot's shared pointer keeps the window alive from here until FreeL resets it.
    sl.w = w;
    if (style & WS_CHILD) {
      // pw is still good although s.slots may have grown above: the slots hold pointers, and the
      // Wnd itself doesn't move.
      pw->children.push_back(h);
    } else {
      RaiseInBandL(w.get());
    }
    PublishL(w.get());
    proc = w->proc;
    topRect = w->rc;
  }
  if (!(style & WS_CHILD)) TheBackend().CreateSurface(h, topRect);
  std::string cls = className;
  CREATESTRUCT cs{param, instance, menuOrId,           parent,      height, width, y,
                  x,     style,    windowName.c_str(), cls.c_str(), exStyle};
  // A zero from WM_NCCREATE or -1 from WM_CREATE abandons the window. The procedure may also
  // destroy it during the first message, in which case WM_CREATE is skipped. cs lives on this
  // stack, so its address is good only during these two calls.
  if (!internal::CallProcSafe(proc, h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
      (IsWindow(h) && SendMessage(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1)) {
    if (IsWindow(h)) DestroyWindow(h);
    // Set after DestroyWindow, whose handlers could change the last error.
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (!IsWindow(h)) return 0;
  if (style & WS_VISIBLE) {
    {
      std::lock_guard<std::mutex> g(S().lock);
      // Looked up afresh, since the lock was released while the procedure ran.
      if (Wnd* w = FindL(h)) InvalidateL(w, ClientSizeL(w), true);
    }
    if (!(style & WS_CHILD)) {
      TheBackend().ShowSurface(h, true);  // made visible: shown on the display
      SetActiveWindow(h);
    }
  }
  return h;
}

// A window being destroyed still counts while it has a procedure, so its WM_DESTROY handler can go
// on using the handle. Handles unknown here are then looked for among other processes' windows,
// with the lock released.
bool IsWindow(HWND h) {
  {
    std::lock_guard<std::mutex> g(S().lock);
    if (Wnd* w = FindL(h)) return !(w->destroying && w->proc == nullptr);
  }
  return internal::FindForeign(h, nullptr);
}

namespace {

// Called with the state lock held. Takes the handle out of its parent, the top-level list and its
// thread's records, so nothing there names a window that is gone.
void FreeL(HWND h) {
  State& s = S();
  Wnd* w = FindL(h);
  if (!w) return;
  if (Wnd* p = FindL(w->parent)) {
    p->children.erase(std::remove(p->children.begin(), p->children.end(), h), p->children.end());
  }
  s.top.erase(std::remove(s.top.begin(), s.top.end(), h), s.top.end());
  if (ThreadUi* t = ThreadL(w->tid)) {
    t->invalid.erase(h);
    t->timers.erase(
        std::remove_if(t->timers.begin(), t->timers.end(), [h](const TimerRec& r) { return r.hwnd == h; }),
        t->timers.end());
    if (t->focus == h) t->focus = 0;
    if (t->active == h) t->active = 0;
    if (t->capture == h) t->capture = 0;
  }
  if (s.foreground == h) s.foreground = 0;
  uint32_t slot = h & 0xFFFF;
  // The slot's generation stays behind for the next creation to step on from.
  s.slots[slot].w.reset();
  if (internal::HandleTableOn()) {
    internal::ReleaseSharedHandle(h);
  } else {
    s.freeSlots.push_back(static_cast<uint16_t>(slot));
  }
}

// Sends WM_DESTROY from the parent down and WM_NCDESTROY from the children up. The destroying flag
// is set first, so a handler that destroys the same window again returns at once instead of
// recursing.
void DestroyTree(HWND h) {
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> g(S().lock);
    Wnd* w = FindL(h);
    if (!w || w->destroying) return;
    w->destroying = true;
    w->style &= ~WS_VISIBLE;
  }
  SendLocal(h, WM_DESTROY, 0, 0);
  {
    std::lock_guard<std::mutex> g(S().lock);
    // Copied after WM_DESTROY, whose handler may add or remove children, and copied at all because
    // each child's FreeL erases it from the parent's own list.
    if (Wnd* w = FindL(h)) children = w->children;
  }
  for (HWND c : children) DestroyTree(c);
  SendLocal(h, WM_NCDESTROY, 0, 0);
  TheBackend().DestroySurface(h);
  internal::ForgetLayered(h);
  std::lock_guard<std::mutex> g(S().lock);
  FreeL(h);
}

}  // namespace

bool DestroyWindow(HWND h) {
  ThreadUi* t = Cur();
  std::vector<HWND> owned;
  HWND owner = 0;
  bool wasActive = false;
  {
    std::lock_guard<std::mutex> g(S().lock);
    Wnd* w = CheckOwnL(h, t->tid);
    if (!w) return false;
    if (w->destroying) return true;
    // Only collected here: DestroyWindow takes this lock itself, so the calls wait until it is
    // released.
    for (const Slot& sl : S().slots) {
      if (sl.w && sl.w->owner == h && !IsChildStyle(sl.w.get())) owned.push_back(sl.w->h);
    }
    owner = w->owner;
    // Noted now because FreeL clears the thread's active window.
    wasActive = t->active == h;
    // The parent must repaint what the child covered, and this has to be worked out while the
    // child is still visible. A child at screen (110, 220) over a client origin of (100, 200)
    // invalidates from (10, 20).
    if (IsVisibleL(w) && IsChildStyle(w)) {
      if (Wnd* p = FindL(w->parent)) {
        POINT po = ClientOriginL(p);
        RECT r = ScreenRectL(w);
        InvalidateL(p, RECT{r.left - po.x, r.top - po.y, r.right - po.x, r.bottom - po.y}, true);
      }
    }
  }
  for (HWND o : owned) DestroyWindow(o);
  DestroyTree(h);
  if (wasActive && owner && IsWindowVisible(owner)) SetActiveWindow(owner);
  return true;
}

}  // namespace plat
