// The animation control: plays a clip of bitmaps frame by frame on a timer
// of the window system's clock (so tests drive it with the virtual one),
// tells its parent when a play starts and ends (WM_COMMAND ACN_START /
// ACN_STOP), and paints the current frame, centred or at the origin, opaque
// or with the first pixel's colour let through.
//
// ACM_OPEN takes a clip id of a module (wParam, null for the control's own
// instance), a path, or 0 to close. A clip file is a resource image in the
// layout of plat/resource.h holding one animation and the bitmaps it names.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clip.h"
#include "control.h"
#include "internal.h"
#include "plat/resource.h"
#include "plat/uictl.h"
#include "plat/uidlg.h"

namespace plat {

namespace internal {
void RegisterAnimateClass();
}

namespace {

using internal::FreeState;
using internal::MakeState;
using internal::StateOf;
using internal::StyleOf;

struct AnimState {
  internal::ClipPlayer clip;
};

void Notify(HWND h, uint16_t code) {
  HWND p = GetParent(h);
  int id = GetDlgCtrlID(h);
  if (p) SendMessage(p, WM_COMMAND, MakeLong(static_cast<uint16_t>(id), code), static_cast<LPARAM>(h));
}

// Ends a running play; the parent hears of it.
void Stop(HWND h, AnimState* d) {
  if (d->clip.Halt(h)) Notify(h, ACN_STOP);
}

bool Transparent(HWND h) { return (StyleOf(h) & ACS_TRANSPARENT) != 0; }

void FitWindow(HWND h, const AnimState* d) {
  if (StyleOf(h) & ACS_CENTER) return;
  // Without ACS_CENTER the control takes the clip's size.
  RECT wr, cr;
  if (!GetWindowRect(h, &wr) || !GetClientRect(h, &cr)) return;
  int w = d->clip.Width() + (wr.right - wr.left) - cr.right;
  int hgt = d->clip.Height() + (wr.bottom - wr.top) - cr.bottom;
  SetWindowPos(h, 0, 0, 0, w, hgt, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT Play(HWND h, AnimState* d, WPARAM w, LPARAM l);

LRESULT Open(HWND h, AnimState* d, WPARAM w, LPARAM l) {
  Stop(h, d);
  d = StateOf<AnimState>(h);  // the parent may have destroyed us meanwhile
  if (!d) return 0;
  d->clip.Close();
  InvalidateRect(h, nullptr, true);
  if (l == 0) return 1;  // closed
  bool ok;
  auto p = static_cast<uintptr_t>(l);
  if (p <= 0xFFFF) {
    auto module = reinterpret_cast<HINSTANCE>(w);
    if (!module) module = reinterpret_cast<HINSTANCE>(GetWindowLongPtr(h, GWLP_HINSTANCE));
    ok = d->clip.OpenModule(module, static_cast<uint32_t>(p), Transparent(h));
  } else {
    ok = d->clip.OpenFile(reinterpret_cast<const char*>(l), Transparent(h));
  }
  if (!ok) return 0;
  FitWindow(h, d);
  InvalidateRect(h, nullptr, true);
  if (StyleOf(h) & ACS_AUTOPLAY)
    Play(h, d, static_cast<WPARAM>(-1), static_cast<LPARAM>(MakeLong(0, 0xFFFF)));
  return 1;
}

// wParam: plays (-1 endless); lParam: first and last frame (0xFFFF: the
// clip's last). A play of one frame only shows it, as a seek does.
LRESULT Play(HWND h, AnimState* d, WPARAM w, LPARAM l) {
  if (!d->clip.Loaded()) {
    SetLastError(ERROR_INVALID_DATA);
    return 0;
  }
  int n = d->clip.FrameCount();
  int from = static_cast<int>(l & 0xFFFF);
  int to = static_cast<int>((l >> 16) & 0xFFFF);
  if (to == 0xFFFF) to = n - 1;
  if (from >= n || to >= n || from > to) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int repeat = static_cast<int>(static_cast<int32_t>(w));
  Stop(h, d);
  d = StateOf<AnimState>(h);
  if (!d) return 0;
  d->clip.Start(h, from, from, to, repeat);
  InvalidateRect(h, nullptr, true);
  if (d->clip.Playing()) Notify(h, ACN_START);
  return 1;
}

void Tick(HWND h, AnimState* d) {
  bool ended = d->clip.Tick(h);
  InvalidateRect(h, nullptr, true);
  if (ended) Notify(h, ACN_STOP);
}

void Paint(HWND h, AnimState* d) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  if (dc) {
    RECT rc;
    GetClientRect(h, &rc);
    HWND parent = GetParent(h);
    auto brush =
        parent ? static_cast<HBRUSH>(SendMessage(parent, WM_CTLCOLORSTATIC, dc, static_cast<LPARAM>(h))) : 0;
    if (brush)
      FillRect(dc, &rc, brush);
    else
      internal::FillColor(dc, rc, GetSysColor(COLOR_BTNFACE));
    int x = 0, y = 0;
    if (StyleOf(h) & ACS_CENTER) {
      x = (rc.right - d->clip.Width()) / 2;
      y = (rc.bottom - d->clip.Height()) / 2;
    }
    d->clip.Draw(dc, x, y, d->clip.Width(), d->clip.Height());
  }
  EndPaint(h, &ps);
}

LRESULT AnimCreate(HWND h, AnimState* d, LPARAM l) {
  // A template's text names the clip: a number is a resource id.
  auto* cs = reinterpret_cast<const CREATESTRUCT*>(l);
  std::string name = cs && cs->lpszName ? std::string(cs->lpszName) : std::string();
  if (d && !name.empty()) {
    bool number = name[0] == '#' && name.size() > 1 &&
                  std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
    unsigned long id = number ? std::strtoul(name.c_str() + 1, nullptr, 10) : 0;
    if (number && id > 0 && id <= 0xFFFF)
      Open(h, d, 0, static_cast<LPARAM>(id));
    else if (!number)
      Open(h, d, 0, reinterpret_cast<LPARAM>(name.c_str()));
  }
  return 0;
}

LRESULT AnimProc(HWND h, uint32_t msg, WPARAM w, LPARAM l) {
  AnimState* d = StateOf<AnimState>(h);
  switch (msg) {
    case WM_NCCREATE:
      MakeState<AnimState>(h);
      return DefWindowProc(h, msg, w, l);
    case WM_CREATE:
      return AnimCreate(h, d, l);
    case WM_NCDESTROY:
      if (d) {
        d->clip.Halt(h);
        FreeState<AnimState>(h);
      }
      return DefWindowProc(h, msg, w, l);
    case WM_ERASEBKGND:
      return 1;  // painted with the frame, no flicker
    case WM_PAINT:
      if (d) {
        Paint(h, d);
        return 0;
      }
      return DefWindowProc(h, msg, w, l);
    case WM_TIMER:
      if (d && w == internal::ClipPlayer::kTimer) Tick(h, d);
      return 0;
    case WM_NCHITTEST:
      return -1;  // HTTRANSPARENT, like a static picture
    case ACM_OPEN:
      return d ? Open(h, d, w, l) : 0;
    case ACM_PLAY:
      return d ? Play(h, d, w, l) : 0;
    case ACM_STOP:
      if (d) Stop(h, d);
      return d != nullptr;
    case ACM_ISPLAYING:
      return d && d->clip.Playing();
    case ACM_GETFRAME:
      return d ? d->clip.Current() : -1;
    default:
      return DefWindowProc(h, msg, w, l);
  }
}

}  // namespace

namespace internal {
void RegisterAnimateClass() { RegisterControlClass(ANIMATE_CLASS, &AnimProc, 0, CS_GLOBALCLASS); }
}  // namespace internal

}  // namespace plat
