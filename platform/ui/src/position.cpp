// Window management: showing, enabling, placing and sizing windows, z-order
// among siblings, and coordinates.
#include <algorithm>
#include <mutex>
#include <optional>

#include "backend.h"
#include "wndtable.h"

namespace plat {

using namespace internal;

// ---- Window management ----
bool ShowWindow(HWND h, int cmd) {
  // The work is split into several locked steps because messages and back-end calls run between
  // them, and a handler may call back into functions that take the same lock. The result is the
  // visibility from before the call.
  bool was, show, child;
  {
    std::lock_guard<std::mutex> g(S().lock);
    Wnd* w = CheckL(h);
    if (!w) return false;
    was = (w->style & WS_VISIBLE) != 0;
    // SW_MINIMIZE counts as hiding here, while SW_SHOWMINIMIZED leaves the window shown with
    // WS_MINIMIZE set.
    show = cmd != SW_HIDE && cmd != SW_MINIMIZE;
    child = IsChildStyle(w);
    if (cmd == SW_MINIMIZE || cmd == SW_SHOWMINIMIZED) w->style |= WS_MINIMIZE;
    if (cmd == SW_RESTORE || cmd == SW_SHOWNORMAL || cmd == SW_SHOWDEFAULT) w->style &= ~WS_MINIMIZE;
    // Hiding a hidden window ends here. Showing a visible one goes on, so it is still repainted
    // and may be activated.
    if (show == was) {
      if (!show) return was;
    }
  }
  // Sent before WS_VISIBLE changes, so a handler still sees the old state.
  if (show != was) SendMessage(h, WM_SHOWWINDOW, show ? 1 : 0, 0);
  HWND focusToDrop = 0;
  {
    std::lock_guard<std::mutex> g(S().lock);
    // Looked up again, since the WM_SHOWWINDOW handler may have destroyed the window and the
    // earlier pointer is not valid across the unlock.
    Wnd* w = FindL(h);
    if (!w) return was;
    if (show) {
      w->style |= WS_VISIBLE;
      w->frameDirty = true;
      InvalidateL(w, ClientSizeL(w), true);
    } else {
      w->style &= ~WS_VISIBLE;
      if (child) {
        if (Wnd* p = FindL(w->parent)) {
          // A hidden child uncovers its parent, so its screen rectangle is turned into the
          // parent's client coordinates and repainted there.
          POINT po = ClientOriginL(p);
          RECT r = ScreenRectL(w);
          InvalidateL(p, RECT{r.left - po.x, r.top - po.y, r.right - po.x, r.bottom - po.y}, true);
        }
      }
      if (ThreadUi* t = ThreadL(w->tid)) {
        // Climbs from the focus window through its parents and stops after the first non-child, so
        // a match means the focus is on w or on a child somewhere inside it.
        for (Wnd* f = FindL(t->focus); f; f = IsChildStyle(f) ? FindL(f->parent) : nullptr) {
          if (f == w) {
            focusToDrop = t->focus;
            break;
          }
        }
      }
    }
  }
  {
    std::lock_guard<std::mutex> g(S().lock);
    if (Wnd* w = FindL(h)) {
      PublishL(w);
      for (HWND c : w->children) {  // children's visibility follows
        if (const Wnd* cw = FindL(c)) PublishL(cw);
      }
    }
  }
  // Only top-level windows are shown or hidden at the back end; a child appears through its
  // parent's repainting.
  if (show != was && !child) TheBackend().ShowSurface(h, show);
  if (focusToDrop) SetFocus(0);
  // Only the window's own thread activates it, and the two no-activate commands leave the active
  // window alone.
  if (show && !child && cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE &&
      GetWindowThreadProcessId(h, nullptr) == GetCurrentThreadId()) {
    SetActiveWindow(h);
  }
  return was;
}

namespace {
// State bits of another process's window; false when it is none.
bool ForeignFlag(HWND h, uint32_t bit, bool* out) {
  // Returns whether the window was found; the bit itself goes to out, which stays untouched when
  // nothing was found.
  internal::ForeignWindow fw;
  if (!internal::FindForeign(h, &fw)) return false;
  *out = (fw.flags & bit) != 0;
  return true;
}
}  // namespace

bool IsWindowVisible(HWND h) {
  {
    std::lock_guard<std::mutex> g(S().lock);
    // This process's own table comes first; the shared record is asked only for a handle not found
    // there, after the lock is released.
    if (Wnd* w = FindL(h)) return IsVisibleL(w);
  }
  bool v = false;
  return ForeignFlag(h, internal::kSharedVisible, &v) && v;
}

bool IsIconic(HWND h) {
  {
    std::lock_guard<std::mutex> g(S().lock);
    if (Wnd* w = FindL(h)) return (w->style & WS_MINIMIZE) != 0;
  }
  bool v = false;
  return ForeignFlag(h, internal::kSharedMinimized, &v) && v;
}

bool EnableWindow(HWND h, bool enable) {
  bool wasDisabled;
  HWND dropFocus = 0;
  {
    std::lock_guard<std::mutex> g(S().lock);
    Wnd* w = FindL(h);
    if (!w) {
      // Another process's window: its owner applies the change when it next
      // takes messages; everyone sees the new state at once.
      bool was = false;
      if (internal::RequestEnable(h, enable, &was)) return was;
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    wasDisabled = (w->style & WS_DISABLED) != 0;
    // Already in the wanted state: nothing is repainted and no WM_ENABLE goes out. With enable
    // true and the window not disabled, both sides are false.
    if (wasDisabled == !enable) return wasDisabled;
    if (enable) {
      w->style &= ~WS_DISABLED;
    } else {
      w->style |= WS_DISABLED;
      if (ThreadUi* t = ThreadL(w->tid)) {
        // The same climb as in ShowWindow: a disabled window must not keep the focus on itself or
        // on a child inside it.
        for (Wnd* f = FindL(t->focus); f; f = IsChildStyle(f) ? FindL(f->parent) : nullptr) {
          if (f == w) {
            dropFocus = t->focus;
            break;
          }
        }
      }
    }
    InvalidateL(w, ClientSizeL(w), true);
    PublishL(w);
  }
  if (dropFocus && GetWindowThreadProcessId(h, nullptr) == GetCurrentThreadId()) SetFocus(0);
  // Sent with the lock released, so the handler may call window functions.
  SendMessage(h, WM_ENABLE, enable ? 1 : 0, 0);
  return wasDisabled;
}

bool IsWindowEnabled(HWND h) {
  {
    std::lock_guard<std::mutex> g(S().lock);
    if (Wnd* w = FindL(h)) return !(w->style & WS_DISABLED);
  }
  // A handle found neither here nor among other processes' windows is reported as not enabled.
  bool disabled = true;
  return ForeignFlag(h, internal::kSharedDisabled, &disabled) && !disabled;
}

bool GetWindowRect(HWND h, RECT* rect) {
  {
    std::lock_guard<std::mutex> g(S().lock);
    if (Wnd* w = FindL(h)) {
      if (!rect) return false;
      *rect = ScreenRectL(w);
      return true;
    }
  }
  // Of another process's windows only top-level ones publish where they are.
  internal::ForeignWindow fw;
  if (!internal::FindForeign(h, &fw) || (fw.flags & internal::kSharedChild) ||
      !(fw.flags & internal::kSharedPublished)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (!rect) return false;
  *rect = fw.rect;
  return true;
}

bool GetClientRect(HWND h, RECT* rect) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = CheckL(h);
  if (!w || !rect) return false;
  *rect = ClientSizeL(w);
  return true;
}

bool ScreenToClient(HWND h, POINT* pt) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = CheckL(h);
  if (!w || !pt) return false;
  POINT o = ClientOriginL(w);
  pt->x -= o.x;
  pt->y -= o.y;
  return true;
}

bool ClientToScreen(HWND h, POINT* pt) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = CheckL(h);
  if (!w || !pt) return false;
  POINT o = ClientOriginL(w);
  pt->x += o.x;
  pt->y += o.y;
  return true;
}

int MapWindowPoints(HWND from, HWND to, POINT* points, uint32_t count) {
  std::lock_guard<std::mutex> g(S().lock);
  // A zero handle stands for the screen, whose origin is 0,0.
  POINT a{0, 0}, b{0, 0};
  if (from) {
    Wnd* w = CheckL(from);
    if (!w) return 0;
    a = ClientOriginL(w);
  }
  if (to) {
    Wnd* w = CheckL(to);
    if (!w) return 0;
    b = ClientOriginL(w);
  }
  // From a client origin of (110,140) to one of (100,100) the shift is (10,40), so point (5,5)
  // becomes (15,45).
  int dx = a.x - b.x, dy = a.y - b.y;
  for (uint32_t i = 0; points && i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  // Packs the shift with dy in the high word and dx in the low one: (10,40) gives 0x0028000A. A
  // bad handle also returns 0, the same as no shift.
  return (dy << 16) | (dx & 0xFFFF);
}

bool SetWindowPos(HWND h, HWND after, int32_t x, int32_t y, int32_t cx, int32_t cy, uint32_t flags) {
  bool sized = false, moved = false;
  // Filled under the lock and used after it, so the back end is called without holding the mutex.
  std::optional<RECT> surfaceMoved;
  {
    std::lock_guard<std::mutex> g(S().lock);
    State& s = S();
    Wnd* w = CheckL(h);
    if (!w) return false;
    RECT old = w->rc;
    // Old place of a child must be repainted by its parent.
    if (IsChildStyle(w) && !(flags & SWP_NOREDRAW) && IsVisibleL(w) &&
        !((flags & SWP_NOMOVE) && (flags & SWP_NOSIZE))) {
      if (Wnd* p = FindL(w->parent)) InvalidateL(p, old, true);
    }
    if (!(flags & SWP_NOMOVE)) {
      int dw = w->rc.right - w->rc.left, dh = w->rc.bottom - w->rc.top;
      // A move keeps the size; the sizing step then works from the new corner. {10,10,60,40} moved
      // to (20,20) is {20,20,70,50}, and a size of 100 by 50 makes it {20,20,120,70}.
      w->rc = RECT{x, y, x + dw, y + dh};
    }
    // Negative sizes become 0, so the rectangle never turns inside out.
    if (!(flags & SWP_NOSIZE))
      w->rc.right = w->rc.left + std::max(0, cx), w->rc.bottom = w->rc.top + std::max(0, cy);
    moved = old.left != w->rc.left || old.top != w->rc.top;
    sized = (old.right - old.left) != (w->rc.right - w->rc.left) ||
            (old.bottom - old.top) != (w->rc.bottom - w->rc.top);
    if (!(flags & SWP_NOZORDER)) {
      if (!IsChildStyle(w)) {
        if (after == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
        if (after == HWND_NOTOPMOST) w->exStyle &= ~WS_EX_TOPMOST;
        // Taken out before it is put back, so that a handle never stands in the list twice. The
        // front of the list is the top of the z-order.
        s.top.erase(std::remove(s.top.begin(), s.top.end(), h), s.top.end());
        if (after == HWND_BOTTOM) {
          s.top.push_back(h);
        } else if (!(w->exStyle & WS_EX_TOPMOST) && after != HWND_TOP && after != HWND_TOPMOST &&
                   after != HWND_NOTOPMOST && std::find(s.top.begin(), s.top.end(), after) != s.top.end()) {
          // Searched afresh because the erase above invalidated earlier iterators. The window goes
          // directly below after.
          s.top.insert(std::find(s.top.begin(), s.top.end(), after) + 1, h);
        } else {
          // Reached for a topmost window too, so it is not placed by after behind ordinary
          // windows.
          RaiseInBandL(w);
        }
      } else if (Wnd* p = FindL(w->parent)) {
        auto& c = p->children;
        c.erase(std::remove(c.begin(), c.end(), h), c.end());
        if (after == HWND_BOTTOM) {
          c.push_back(h);
        } else if (auto it = std::find(c.begin(), c.end(), after); it != c.end()) {
          // With h already removed, an after equal to h is not found, and like HWND_TOP it puts
          // the child at the front.
          c.insert(it + 1, h);
        } else {
          c.insert(c.begin(), h);
        }
      }
    }
    if (flags & SWP_FRAMECHANGED) w->frameDirty = true;
    if (sized || moved || (flags & SWP_FRAMECHANGED)) {
      w->frameDirty = true;
      if (!(flags & SWP_NOREDRAW)) InvalidateL(w, ClientSizeL(w), true);
    }
    PublishL(w);
    if (!IsChildStyle(w) && (moved || sized)) surfaceMoved = w->rc;
  }
  if (surfaceMoved) TheBackend().MoveSurface(h, *surfaceMoved);
  if (!(flags & SWP_NOZORDER)) internal::SurfaceChanged(h);  // the topmost band on the display
  // SW_SHOWNA, so showing through SetWindowPos does not activate the window.
  if (flags & SWP_SHOWWINDOW) ShowWindow(h, SW_SHOWNA);
  if (flags & SWP_HIDEWINDOW) ShowWindow(h, SW_HIDE);
  if (moved) SendMessage(h, WM_MOVE, 0, 0);
  if (sized) {
    RECT c;
    GetClientRect(h, &c);
    // WM_SIZE carries the client size, not the window size: 300 by 200 is packed as 0x00C8012C,
    // height in the high word.
    SendMessage(h, WM_SIZE, 0, (c.bottom << 16) | (c.right & 0xFFFF));
  }
  return true;
}

bool MoveWindow(HWND h, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint) {
  // The zero for after has no effect, because SWP_NOZORDER skips the z-order step.
  return SetWindowPos(h, 0, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

bool AdjustWindowRectEx(RECT* rect, uint32_t style, bool, uint32_t exStyle) {
  if (!rect) return false;
  // Grows a wanted client rectangle to the window rectangle. With frame widths of 3 and a top of
  // 22, {0,0,200,100} becomes {-3,-22,203,103}. The unnamed flag changes nothing.
  internal::Frame f = internal::FrameOf(style, exStyle, !(style & WS_CHILD));
  rect->left -= f.left;
  rect->top -= f.top;
  rect->right += f.right;
  rect->bottom += f.bottom;
  return true;
}

}  // namespace plat
