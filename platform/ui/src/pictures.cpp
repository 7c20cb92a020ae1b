// Pictures of windows: a window with its children, or the whole screen
// composed from the visible top-level windows in z-order, as PNG files.
#include <cairo.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "backend.h"
#include "internal.h"
#include "plat/uiauto.h"

namespace plat {

namespace uiauto {

namespace {
// Brings a window's pixels up to date before a snapshot. It has to run on the window's own thread,
// since UpdateWindow does no painting for another thread's window.
void PaintAll(HWND top) {
  // Everything of the window afresh: frame, client, every descendant.
  RedrawWindow(top, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
  UpdateWindow(top);
  // A std::function, because a lambda held in auto could not call itself by name. A hidden child
  // is skipped together with what lies under it.
  std::function<void(HWND)> frames = [&](HWND h) {
    for (HWND c : EnumChildWindows(h)) {
      if (!IsWindowVisible(c)) continue;
      SendMessage(c, WM_NCPAINT, 1, 0);
      frames(c);
    }
  };
  frames(top);
}

// An A8 mask of an RGB24 image: opaque but where the pixel is key.
cairo_surface_t* KeyMask(cairo_surface_t* image, uint32_t key) {
  // cairo may still hold pending drawing; the flush has to come before the pixels are read
  // directly.
  cairo_surface_flush(image);
  int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  cairo_surface_flush(mask);
  const uint8_t* src = cairo_image_surface_get_data(image);
  uint8_t* dst = cairo_image_surface_get_data(mask);
  // Rows can be padded beyond the image width, so both buffers are walked by stride.
  int srcStride = cairo_image_surface_get_stride(image), dstStride = cairo_image_surface_get_stride(mask);
  for (int y = 0; y < h; ++y) {
    auto row = reinterpret_cast<const uint32_t*>(src + static_cast<ptrdiff_t>(y) * srcStride);
    uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstStride;
    // The top byte of an RGB24 pixel is undefined and is masked off first: 0xFF00FF00 matches key
    // 0x00FF00 and becomes a hole.
    for (int x = 0; x < w; ++x) out[x] = (row[x] & 0xFFFFFF) == key ? 0 : 0xFF;
  }
  // Tells cairo that the pixels changed behind its back. The caller owns the mask and destroys it.
  cairo_surface_mark_dirty(mask);
  return mask;
}
}  // namespace

bool RenderPng(HWND hwnd, const std::string& path) {
  // The snapshot is taken of the top-level window; a child's picture is cut out of it below.
  HWND top = internal::TopLevelOf(hwnd);
  if (!top) return false;
  PaintAll(top);
  RECT wr;
  if (!GetWindowRect(top, &wr)) return false;
  cairo_surface_t* s = internal::TheBackend().Snapshot(top, wr);
  if (!s) return false;
  cairo_surface_flush(s);
  bool ok;
  if (hwnd == top) {
    ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  } else {
    RECT me;
    GetWindowRect(hwnd, &me);
    // At least 1 by 1, so that a child of no size still gives a picture.
    cairo_surface_t* part = cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max(1, me.right - me.left),
                                                       std::max(1, me.bottom - me.top));
    cairo_t* cr = cairo_create(part);
    // Shifts the snapshot so that the child's corner lands on 0,0: with the window at (100,100)
    // and the child at (130,150) it is drawn at (-30,-50).
    cairo_set_source_surface(cr, s, wr.left - me.left, wr.top - me.top);
    cairo_paint(cr);
    cairo_destroy(cr);
    ok = cairo_surface_write_to_png(part, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(part);
  }
  cairo_surface_destroy(s);
  return ok;
}

bool ScreenPng(const std::string& path) {
  int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  cairo_surface_t* screen = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(screen);
  cairo_set_source_rgb(cr, 0.0, 0.5, 0.5);
  cairo_paint(cr);
  std::vector<HWND> tops = EnumTopLevelWindows();
  // The list runs from front to back, so walking it in reverse lets nearer windows cover farther
  // ones.
  for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
    if (!IsWindowVisible(*it)) continue;
    // Windows of other threads cannot be repainted from here; their snapshot is used as it stands.
    if (GetWindowThreadProcessId(*it, nullptr) == GetCurrentThreadId()) PaintAll(*it);
    RECT wr;
    if (!GetWindowRect(*it, &wr)) continue;  // gone meanwhile
    cairo_surface_t* s = internal::TheBackend().Snapshot(*it, wr);
    if (!s) continue;
    cairo_set_source_surface(cr, s, wr.left, wr.top);
    uint32_t key = 0, flags = 0;
    if ((GetWindowLongPtr(*it, GWL_EXSTYLE) & WS_EX_LAYERED) &&
        internal::LayeredAttributes(*it, &key, nullptr, &flags) && (flags & LWA_COLORKEY)) {
      // The key colour is a hole, as the display's shape makes it.
      cairo_surface_t* mask = KeyMask(s, internal::KeyPixel(key));
      // Draws the window only where the mask is 0xFF; elsewhere the windows already composed
      // behind it show through.
      cairo_mask_surface(cr, mask, wr.left, wr.top);
      cairo_surface_destroy(mask);
    } else {
      cairo_paint(cr);
    }
    cairo_surface_destroy(s);
  }
  cairo_destroy(cr);
  bool ok = cairo_surface_write_to_png(screen, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(screen);
  return ok;
}

}  // namespace uiauto

}  // namespace plat
