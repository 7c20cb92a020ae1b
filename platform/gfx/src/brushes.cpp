// Brushes and palettes.
#include <cairo.h>
#include <pango/pangocairo.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "gfxobj.h"

namespace plat {

using namespace internal;

// ---- Brushes ----

HBRUSH CreateSolidBrush(COLORREF color) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  auto b = std::make_shared<BrushObj>();
  // The top byte of a COLORREF holds no colour, so it is dropped: 0x010000FF is stored as
  // 0x0000FF, plain red.
  b->color = color & 0xFFFFFF;
  return AddObject(b);
}

bool FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* dc = FindDc(hdc);
  if (!dc) return false;
  auto* b = Find<BrushObj>(brush, Kind::Brush);
  if (!b) return Fail(ERROR_INVALID_HANDLE);
  if (!rect) return Fail(ERROR_INVALID_PARAMETER);
  // A null brush, or an empty or inverted rectangle, counts as success and draws nothing.
  if (b->null || Empty(*rect)) return true;
  Begin(dc);
  COLORREF c = b->color;
  if (BitmapObj* bm = DcBitmap(dc); bm && bm->mono) {
    // A mono bitmap takes black or white only: the three channels are summed and compared with
    // kMonoWhiteFrom, so pure red counts 255 and full white 765.
    c = (c & 0xFF) + ((c >> 8) & 0xFF) + ((c >> 16) & 0xFF) >= kMonoWhiteFrom ? 0xFFFFFF : 0;
  }
  cairo_save(dc->cr);
  SetSource(dc->cr, c);
  // The sides are subtracted as doubles, since right - left of extreme coordinates could overflow
  // an int.
  cairo_rectangle(dc->cr, rect->left, rect->top, static_cast<double>(rect->right) - rect->left,
                  static_cast<double>(rect->bottom) - rect->top);
  cairo_fill(dc->cr);
  cairo_restore(dc->cr);
  End(dc);
  return true;
}

// ---- Palettes ----

HPALETTE CreatePalette(const LOGPALETTE* palette) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  if (!palette || palette->palVersion != kPaletteVersion) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return AddObject(std::make_shared<PaletteObj>());
}

HPALETTE SelectPalette(HDC hdc, HPALETTE palette, bool) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  if (!FindDc(hdc)) return 0;
  // SelectObject goes by the object's own kind, so anything but a palette is turned away here
  // first. The bool is ignored.
  if (!Find<PaletteObj>(palette, Kind::Palette)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return SelectObject(hdc, palette);
}

uint32_t RealizePalette(HDC hdc) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  return FindDc(hdc) ? 0 : static_cast<uint32_t>(GDI_ERROR);
}

}  // namespace plat
