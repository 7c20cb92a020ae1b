// The video window: a child that plays a clip file with the animation
// control's reader and frame clock (clip.h), at a zoom, once or over and
// over. Playing resumes from the frame where it stands; stopping holds that
// frame. It never shows a dialog of its own: an open that fails leaves the
// window empty and answers with an error code only.
#include <cstdint>

#include "clip.h"
#include "control.h"
#include "internal.h"
#include "plat/error.h"
#include "plat/uictl.h"

namespace plat {

namespace {

using internal::FreeState;
using internal::MakeState;
using internal::StateOf;
using internal::StyleOf;

constexpr uint32_t kMaxZoom = 1000;  // percent; beyond this a frame is larger than any screen

struct VideoState {
  internal::ClipPlayer clip;
  bool repeat = false;
  uint32_t zoom = 100;
};

int Scaled(int size, uint32_t zoom) { return static_cast<int>(int64_t{size} * zoom / 100); }

// Unless told otherwise the window takes the zoomed clip's size.
void FitWindow(HWND h, const VideoState* d) {
  if (!d->clip.Loaded() || (StyleOf(h) & MCIWNDF_NOAUTOSIZEWINDOW)) return;
  RECT wr, cr;
  if (!GetWindowRect(h, &wr) || !GetClientRect(h, &cr)) return;
  int w = Scaled(d->clip.Width(), d->zoom) + (wr.right - wr.left) - cr.right;
  int hgt = Scaled(d->clip.Height(), d->zoom) + (wr.bottom - wr.top) - cr.bottom;
  SetWindowPos(h, 0, 0, 0, w, hgt, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT Open(HWND h, VideoState* d, LPARAM l) {
  d->clip.Halt(h);
  InvalidateRect(h, nullptr, true);
  if (l == 0) {
    d->clip.Close();
    return MCIERR_UNSUPPORTED_FUNCTION;  // no file dialog to ask with
  }
  if (!d->clip.OpenFile(reinterpret_cast<const char*>(l), false)) {
    uint32_t e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND      ? MCIERR_FILE_NOT_FOUND
           : e == ERROR_NOT_ENOUGH_MEMORY ? MCIERR_OUT_OF_MEMORY
                                          : MCIERR_INVALID_FILE;
  }
  FitWindow(h, d);
  return 0;
}

LRESULT Play(HWND h, VideoState* d) {
  if (!d->clip.Loaded()) return MCIERR_UNSUPPORTED_FUNCTION;
  int last = d->clip.FrameCount() - 1;
  int at = d->clip.Current();
  if (!d->repeat && at == last) at = 0;  // a finished play starts over
  d->clip.Start(h, at, 0, last, d->repeat ? -1 : 1);
  InvalidateRect(h, nullptr, true);
  return 0;
}

void Paint(HWND h, const VideoState* d) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  if (dc) {
    RECT rc;
    GetClientRect(h, &rc);
    internal::FillColor(dc, rc, GetSysColor(COLOR_BTNFACE));
    d->clip.Draw(dc, 0, 0, Scaled(d->clip.Width(), d->zoom), Scaled(d->clip.Height(), d->zoom));
  }
  EndPaint(h, &ps);
}

LRESULT VideoProc(HWND h, uint32_t msg, WPARAM w, LPARAM l) {
  VideoState* d = StateOf<VideoState>(h);
  if (!d && msg != WM_NCCREATE) return DefWindowProc(h, msg, w, l);
  switch (msg) {
    case WM_NCCREATE:
      MakeState<VideoState>(h);
      return DefWindowProc(h, msg, w, l);
    case WM_NCDESTROY:
      d->clip.Halt(h);
      FreeState<VideoState>(h);
      return DefWindowProc(h, msg, w, l);
    case WM_ERASEBKGND:
      return 1;  // painted with the frame, no flicker
    case WM_PAINT:
      Paint(h, d);
      return 0;
    case WM_TIMER:
      if (w == internal::ClipPlayer::kTimer) {
        d->clip.Tick(h);
        InvalidateRect(h, nullptr, false);
      }
      return 0;
    case MCIWNDM_OPEN:
      return Open(h, d, l);
    case MCI_PLAY:
      return Play(h, d);
    case MCI_STOP:
      d->clip.Halt(h);
      return d->clip.Loaded() ? 0 : MCIERR_UNSUPPORTED_FUNCTION;
    case MCI_CLOSE:
      d->clip.Halt(h);
      d->clip.Close();
      InvalidateRect(h, nullptr, true);
      return 0;
    case MCIWNDM_SETREPEAT:
      d->repeat = l != 0;  // taken up by the next play
      return 0;
    case MCIWNDM_GETREPEAT:
      return d->repeat;
    case MCIWNDM_SETZOOM:
      if (l <= 0 || static_cast<uint64_t>(l) > kMaxZoom) return MCIERR_OUTOFRANGE;
      d->zoom = static_cast<uint32_t>(l);
      FitWindow(h, d);
      InvalidateRect(h, nullptr, true);
      return 0;
    case MCIWNDM_GETZOOM:
      return d->zoom;
    case MCIWNDM_GETPOSITION:
      return d->clip.Loaded() ? d->clip.Current() : 0;
    case MCIWNDM_GETLENGTH:
      return d->clip.FrameCount();
    case MCIWNDM_GETMODE:
      return !d->clip.Loaded() ? MCI_MODE_NOT_READY : d->clip.Playing() ? MCI_MODE_PLAY : MCI_MODE_STOP;
    default:
      return DefWindowProc(h, msg, w, l);
  }
}

}  // namespace

bool MCIWndRegisterClass() {
  WNDCLASS existing;
  if (GetClassInfo(nullptr, MCIWND_WINDOW_CLASS, &existing)) return true;
  internal::RegisterControlClass(MCIWND_WINDOW_CLASS, &VideoProc, 0, CS_GLOBALCLASS);
  return GetClassInfo(nullptr, MCIWND_WINDOW_CLASS, &existing);
}

HWND MCIWndCreate(HWND parent, HINSTANCE instance, uint32_t style, const char* file) {
  if (!MCIWndRegisterClass()) return 0;
  HWND h = CreateWindowEx(0, MCIWND_WINDOW_CLASS, "", style, 0, 0, 0, 0, parent, 0, instance, nullptr);
  if (h && file) MCIWndOpen(h, file);
  return h;
}

}  // namespace plat
