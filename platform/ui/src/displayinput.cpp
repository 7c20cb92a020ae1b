// Input from a real display turned into posted messages, so that loops,
// dialog navigation and hooks see it as they see the test driver's input.
#include <mutex>

#include "backend.h"
#include "plat/uidlg.h"
#include "wndtable.h"

namespace plat::internal {

namespace {

// A key's release: the key was down before and is going up.
constexpr uint64_t kKeyUpBits = 0xC0000000ull;

bool Inside(const RECT& r, POINT p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

LPARAM PackPoint(int x, int y) {
  return static_cast<LPARAM>(MakeLong(static_cast<uint16_t>(x), static_cast<uint16_t>(y)));
}

}  // namespace

LRESULT NonClientHit(HWND h, POINT screen) {
  RECT wr;
  if (!GetWindowRect(h, &wr) || !Inside(wr, screen)) return HTNOWHERE;
  const auto style = static_cast<uint32_t>(GetWindowLongPtr(h, GWL_STYLE));
  const auto ex = static_cast<uint32_t>(GetWindowLongPtr(h, GWL_EXSTYLE));
  const Frame f = FrameOf(style, ex, !(style & WS_CHILD));
  const POINT p{screen.x - wr.left, screen.y - wr.top};
  const int w = wr.right - wr.left, ht = wr.bottom - wr.top;
  if (p.x >= f.left && p.x < w - f.right && p.y >= f.top && p.y < ht - f.bottom) return HTCLIENT;
  if (style & WS_CHILD) return HTBORDER;
  if (style & WS_THICKFRAME) {
    // The sizing border, its corners as wide as a caption is high.
    const bool left = p.x < f.left, right = p.x >= w - f.right, top = p.y < f.left,
               bottom = p.y >= ht - f.bottom;
    const bool nearLeft = p.x < kCaptionHeight, nearRight = p.x >= w - kCaptionHeight;
    const bool nearTop = p.y < kCaptionHeight, nearBottom = p.y >= ht - kCaptionHeight;
    if ((top && nearLeft) || (left && nearTop)) return HTTOPLEFT;
    if ((top && nearRight) || (right && nearTop)) return HTTOPRIGHT;
    if ((bottom && nearLeft) || (left && nearBottom)) return HTBOTTOMLEFT;
    if ((bottom && nearRight) || (right && nearBottom)) return HTBOTTOMRIGHT;
    if (left) return HTLEFT;
    if (right) return HTRIGHT;
    if (top) return HTTOP;
    if (bottom) return HTBOTTOM;
  }
  if ((style & WS_CAPTION) == WS_CAPTION && p.y >= f.left && p.y < f.top && p.x >= f.left &&
      p.x < w - f.right) {
    if ((style & WS_SYSMENU) && Inside(CloseBoxOf(w, f), p)) return HTCLOSE;
    return HTCAPTION;
  }
  return HTBORDER;
}

void NonClientButton(HWND h, bool down, LRESULT hit, POINT screen) {
  // The window whose close box is held down on this thread.
  thread_local HWND closePressed = 0;
  if (!down) {
    const bool close = hit == HTCLOSE && closePressed == h;
    closePressed = 0;
    if (close) SendMessage(h, WM_SYSCOMMAND, SC_CLOSE, 0);
    return;
  }
  closePressed = hit == HTCLOSE ? h : 0;
  if (hit == HTCAPTION || (hit >= HTLEFT && hit <= HTBOTTOMRIGHT)) TheBackend().BeginMoveDrag(h, screen, hit);
}

void PostPointerInput(HWND top, uint32_t message, uint32_t keyFlags, POINT inTop, int wheelDelta) {
  HWND target = 0;
  POINT screen{};
  {
    std::lock_guard<std::mutex> g(S().lock);
    Wnd* w = FindL(top);
    if (!w || IsChildStyle(w)) return;
    screen = POINT{w->rc.left + inTop.x, w->rc.top + inTop.y};
    ThreadUi* t = ThreadL(w->tid);
    if (t && FindL(t->capture)) {
      target = t->capture;
    } else {
      if (w->style & WS_DISABLED) return;  // a modal loop's owner takes no input
      Wnd* cur = w;
      for (bool deeper = true; deeper;) {
        deeper = false;
        for (HWND c : cur->children) {
          Wnd* cw = FindL(c);
          if (cw && (cw->style & WS_VISIBLE) && !(cw->style & WS_DISABLED) &&
              Inside(ScreenRectL(cw), screen)) {
            cur = cw;
            deeper = true;
            break;
          }
        }
      }
      target = cur->h;
    }
  }
  if (message == WM_MOUSEWHEEL) {
    // Wheel positions are screen coordinates.
    PostMessage(target, message, (static_cast<WPARAM>(static_cast<uint16_t>(wheelDelta)) << 16) | keyFlags,
                PackPoint(screen.x, screen.y));
    return;
  }
  // The first button on the frame of a top-level window that has not
  // captured the pointer: the caption, its close box or a border.
  if (target == top && (message == WM_LBUTTONDOWN || message == WM_LBUTTONUP)) {
    bool captured = false;
    {
      std::lock_guard<std::mutex> g(S().lock);
      Wnd* w = FindL(top);
      ThreadUi* t = w ? ThreadL(w->tid) : nullptr;
      captured = t && t->capture == top;
    }
    const LRESULT hit = captured ? HTCLIENT : NonClientHit(top, screen);
    if (hit != HTCLIENT && hit != HTNOWHERE) {
      PostMessage(top, message == WM_LBUTTONDOWN ? WM_NCLBUTTONDOWN : WM_NCLBUTTONUP,
                  static_cast<WPARAM>(hit), PackPoint(screen.x, screen.y));
      return;
    }
  }
  POINT client = screen;
  if (!ScreenToClient(target, &client)) return;
  PostMessage(target, message, keyFlags, PackPoint(client.x, client.y));
}

void PostKeyInput(HWND top, uint32_t message, uint32_t vk, uint32_t scan, uint32_t ch) {
  HWND target = 0;
  {
    std::lock_guard<std::mutex> g(S().lock);
    Wnd* w = FindL(top);
    if (!w || (w->style & WS_DISABLED)) return;
    target = top;
    if (ThreadUi* t = ThreadL(w->tid)) {
      for (Wnd* f = FindL(t->focus); f; f = IsChildStyle(f) ? FindL(f->parent) : nullptr) {
        if (f == w) {
          target = t->focus;
          break;
        }
      }
    }
  }
  uint64_t l = 1 | (static_cast<uint64_t>(scan & 0xFF) << 16);
  if (message == WM_KEYUP || message == WM_SYSKEYUP) l |= kKeyUpBits;
  if (ch && (message == WM_KEYDOWN || message == WM_SYSKEYDOWN))
    l |= (kTypedCharFlag | ch) << kTypedCharShift;
  PostMessage(target, message, vk, static_cast<LPARAM>(l));
}

void DisplayFocus(HWND top, bool in) {
  HWND old = 0;
  bool post = false;
  {
    std::lock_guard<std::mutex> g(S().lock);
    Wnd* w = FindL(top);
    if (!w) return;
    ThreadUi* t = ThreadL(w->tid);
    if (in) {
      S().foreground = top;
      if (t && t->active != top) {
        old = FindL(t->active) ? t->active : 0;
        t->active = top;
        post = true;
      }
    } else if (S().foreground == top) {
      S().foreground = 0;
    }
  }
  // The activation the display made, told as the window system tells its own.
  if (post) {
    if (old) PostMessage(old, WM_ACTIVATE, 0, static_cast<LPARAM>(top));
    PostMessage(top, WM_ACTIVATE, 1, static_cast<LPARAM>(old));
  }
}

}  // namespace plat::internal
