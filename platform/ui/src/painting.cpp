// Invalid regions and painting: what a window must repaint, BeginPaint and
// EndPaint, and DCs from the back end.
#include <mutex>

#include "backend.h"
#include "wndtable.h"

namespace plat {

using namespace internal;

namespace internal {

// Marks part of a window's client area (client coordinates) invalid, and the
// children it covers, whose pixels the parent's painting overwrites.
void InvalidateL(Wnd* w, const RECT& r, bool erase) {
  // Clipping to the client area keeps the stored rectangle inside the window and ends the
  // recursion. A part wholly outside returns before the window is marked.
  RECT client = ClientSizeL(w);
  RECT part = Intersect(r, client);
  if (Empty(part)) return;
  // The invalid part is kept as one bounding box, not a true region: {0,0,10,10} and then
  // {90,90,100,100} leave {0,0,100,100} to repaint.
  w->inval = w->invalid ? Union(w->inval, part) : part;
  w->invalid = true;
  w->erase = w->erase || erase;
  if (ThreadUi* t = ThreadL(w->tid)) t->invalid.insert(w->h);
  POINT o = ClientOriginL(w);
  for (HWND c : w->children) {
    Wnd* cw = FindL(c);
    if (!cw) continue;
    POINT co = ClientOriginL(cw);
    // The rectangle goes through screen coordinates into the child's own. With the parent's origin
    // at (100,100), the child's at (120,130) and r {0,0,50,50}, this gives {-20,-30,30,20}, which
    // the child's call clips to start at 0,0.
    RECT inChild{r.left + o.x - co.x, r.top + o.y - co.y, r.right + o.x - co.x, r.bottom + o.y - co.y};
    cw->frameDirty = true;
    InvalidateL(cw, inChild, true);
  }
}

void ValidateL(Wnd* w) {
  // inval keeps its old value; the readers here test invalid first, so it must never be used
  // without that test.
  w->invalid = false;
  w->erase = false;
  if (ThreadUi* t = ThreadL(w->tid)) t->invalid.erase(w->h);
}

}  // namespace internal

// ---- Painting ----
bool InvalidateRect(HWND h, const RECT* rect, bool erase) {
  std::lock_guard<std::mutex> g(S().lock);
  // Without a window, each top-level window is invalidated whole and with erasing, whatever rect
  // and erase say.
  if (h == 0) {
    for (HWND t : S().top) {
      if (Wnd* w = FindL(t)) InvalidateL(w, ClientSizeL(w), true);
    }
    return true;
  }
  Wnd* w = CheckL(h);
  if (!w) return false;
  InvalidateL(w, rect ? *rect : ClientSizeL(w), erase);
  if (w->invalid) WakeThreadQueue(w->tid);
  return true;
}

bool ValidateRect(HWND h, const RECT* rect) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = CheckL(h);
  if (!w) return false;
  if (!rect) {
    ValidateL(w);
  } else if (w->invalid) {
    // The bounding box shrinks only when the validated part covers it.
    RECT i = Intersect(w->inval, *rect);
    // With {10,10,50,50} invalid, validating {0,0,60,60} clears it, while {10,10,50,30} changes
    // nothing.
    if (i.left == w->inval.left && i.top == w->inval.top && i.right == w->inval.right &&
        i.bottom == w->inval.bottom) {
      ValidateL(w);
    }
  }
  return true;
}

bool GetUpdateRect(HWND h, RECT* rect, bool) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = CheckL(h);
  if (!w) return false;
  if (rect) *rect = w->invalid ? w->inval : RECT{0, 0, 0, 0};
  return w->invalid;
}

bool UpdateWindow(HWND h) {
  {
    // The lock must be dropped before the loop below: dispatched WM_PAINT handlers call
    // BeginPaint, which takes the same non-recursive mutex.
    std::lock_guard<std::mutex> g(S().lock);
    Wnd* w = CheckL(h);
    if (!w) return false;
    // PeekMessage takes messages of the calling thread only, so a window of another thread is left
    // to that thread's queue.
    if (w->tid != GetCurrentThreadId()) return true;
  }
  // Paint the window and then its children, as the queue would.
  Msg m;
  while (PeekMessage(&m, h, WM_PAINT, WM_PAINT, PM_REMOVE)) DispatchMessage(&m);
  return true;
}

bool RedrawWindow(HWND h, const RECT* rect, void*, uint32_t flags) {
  if (!h) h = 0;
  if (flags & RDW_INVALIDATE) {
    if (!InvalidateRect(h, rect, (flags & RDW_ERASE) != 0)) return false;
    if (flags & RDW_FRAME) {
      std::lock_guard<std::mutex> g(S().lock);
      if (Wnd* w = FindL(h)) w->frameDirty = true;
    }
  }
  if (flags & RDW_VALIDATE) ValidateRect(h, rect);
  if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) return UpdateWindow(h);
  return IsWindow(h);
}

uintptr_t BeginPaint(HWND h, PAINTSTRUCT* ps) {
  bool erase, frame, top;
  RECT inval;
  {
    std::lock_guard<std::mutex> g(S().lock);
    Wnd* w = CheckL(h);
    if (!w) return 0;
    // BeginPaint on a window with nothing invalid acts as a full repaint: whole client area,
    // background erased.
    erase = w->erase || !w->invalid;
    inval = w->invalid ? w->inval : ClientSizeL(w);
    frame = w->frameDirty;
    top = !IsChildStyle(w);
    // The marks are cleared before any message is sent, so what a handler invalidates while
    // painting stays marked for another WM_PAINT.
    w->frameDirty = false;
    ValidateL(w);
  }
  if (frame) SendMessage(h, WM_NCPAINT, 1, 0);
  (void)top;
  uintptr_t dc = internal::PaintDC(h, inval);
  bool erased = false;
  if (erase && dc) erased = SendMessage(h, WM_ERASEBKGND, dc, 0) != 0;
  if (ps) {
    ps->hdc = dc;
    // Tells the caller to erase the background itself when WM_ERASEBKGND returned 0.
    ps->fErase = erase && !erased;
    ps->rcPaint = inval;
  }
  return dc;
}

bool EndPaint(HWND h, const PAINTSTRUCT* ps) {
  if (ps && ps->hdc) internal::EndPaintDC(h, ps->hdc);
  return true;
}

uintptr_t GetDC(HWND h) {
  RECT r{};
  if (h) {
    std::lock_guard<std::mutex> g(S().lock);
    Wnd* w = CheckL(h);
    if (!w) return 0;
    r = ClientSizeL(w);
  }
  return internal::PaintDC(h, r);
}

uintptr_t GetWindowDC(HWND h) {
  if (!h) return GetDC(0);
  {
    std::lock_guard<std::mutex> g(S().lock);
    if (!CheckL(h)) return 0;
  }
  return internal::WholeWindowDC(h);
}

int ReleaseDC(HWND h, uintptr_t hdc) {
  int released = hdc && DeleteDC(hdc) ? 1 : 0;
  // Drawing through GetDC has no EndPaint after it, so the top-level window is presented here,
  // once the DC is gone.
  if (HWND top = h ? TopLevelOf(h) : 0) TheBackend().Present(top);
  return released;
}

}  // namespace plat
