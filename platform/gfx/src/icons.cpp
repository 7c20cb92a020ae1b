// Icons: the stock icons drawn here, icons from a mask and a colour bitmap,
// and drawing them.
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

// ---- Icons ----

namespace {

// The stock icons are pictures given as coordinates and colours on a 32 x 32
// grid; a name for each would say no more than the number.
// NOLINTBEGIN(readability-magic-numbers)
cairo_surface_t* StockIconImage(uintptr_t id) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32);
  cairo_t* cr = cairo_create(s);
  // Stays null for pictures that are complete without a character; otherwise the shared code after
  // the switch draws it on top.
  const char* mark = nullptr;
  switch (id) {
    case IDI_HAND:
      cairo_set_source_rgb(cr, 0.85, 0.1, 0.1);
      cairo_arc(cr, 16, 16, 14, 0, 2 * M_PI);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_set_line_width(cr, 3.5);
      cairo_move_to(cr, 10, 10);
      cairo_line_to(cr, 22, 22);
      // The second move_to starts a new subpath, so a single stroke draws both arms of the cross.
      cairo_move_to(cr, 22, 10);
      cairo_line_to(cr, 10, 22);
      cairo_stroke(cr);
      break;
    case IDI_EXCLAMATION:
      cairo_set_source_rgb(cr, 0.95, 0.8, 0.1);
      cairo_move_to(cr, 16, 2);
      cairo_line_to(cr, 30, 29);
      cairo_line_to(cr, 2, 29);
      cairo_close_path(cr);
      cairo_fill(cr);
      mark = "!";
      break;
    case IDI_QUESTION:
    case IDI_ASTERISK:
      cairo_set_source_rgb(cr, 0.15, 0.35, 0.8);
      cairo_arc(cr, 16, 16, 14, 0, 2 * M_PI);
      cairo_fill(cr);
      mark = id == IDI_QUESTION ? "?" : "i";
      break;
    default:
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_rectangle(cr, 3, 5, 26, 22);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 0.1, 0.2, 0.6);
      cairo_rectangle(cr, 3, 5, 26, 6);
      cairo_fill(cr);
      cairo_set_line_width(cr, 1);
      // A line one unit wide is centred on its path, so the half coordinates make it cover whole
      // pixels: the left edge at 3.5 fills column 3, and the right edge at 28.5 fills column 28,
      // the last one of the white area.
      cairo_rectangle(cr, 3.5, 5.5, 25, 21);
      cairo_stroke(cr);
      break;
  }
  if (mark) {
    cairo_set_source_rgb(cr, id == IDI_EXCLAMATION ? 0 : 1, id == IDI_EXCLAMATION ? 0 : 1,
                         id == IDI_EXCLAMATION ? 0 : 1);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 20);
    cairo_text_extents_t e;
    cairo_text_extents(cr, mark, &e);
    // Text is placed by its baseline origin, so half the ink size and the bearing are subtracted
    // to centre the visible shape. With width 8 and bearing 1 the origin is 11, and the ink runs
    // from 12 to 20, centred on 16. The exclamation mark is centred on 19, where the triangle is
    // wider.
    cairo_move_to(cr, 16 - e.width / 2 - e.x_bearing,
                  (id == IDI_EXCLAMATION ? 19 : 16) - e.height / 2 - e.y_bearing);
    cairo_show_text(cr, mark);
  }
  // The surface holds its own reference count and survives its context. The caller receives it and
  // must release it, which IconObj does in its destructor.
  cairo_destroy(cr);
  cairo_surface_flush(s);
  return s;
}
// NOLINTEND(readability-magic-numbers)

}  // namespace

HICON LoadIcon(HINSTANCE module, uintptr_t id) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  // Only the built-in pictures exist, so any module handle is refused. The range test also keeps
  // unknown ids from reaching the default picture.
  if (module || id < IDI_APPLICATION || id > IDI_ASTERISK) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  // Remembers the handle for each id, so repeated loads share one icon. This relies on stock icons
  // never leaving the object table.
  static std::map<uintptr_t, uintptr_t>* stockIcons = new std::map<uintptr_t, uintptr_t>;
  auto it = stockIcons->find(id);
  if (it != stockIcons->end()) return it->second;
  auto icon = std::make_shared<IconObj>();
  icon->image = StockIconImage(id);
  icon->w = icon->h = 32;
  // Makes DestroyIcon keep the entry; without it, the handle remembered in stockIcons could go
  // stale.
  icon->stock = true;
  uintptr_t h = AddObject(icon);
  (*stockIcons)[id] = h;
  return h;
}

// The pixels are copied into a new surface, so the icon does not depend on the two bitmaps
// afterwards, and they still belong to the caller.
HICON CreateIconIndirect(const ICONINFO* info) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto* mask = Find<BitmapObj>(info->hbmMask, Kind::Bitmap);
  // The colour bitmap is optional. Without one, the opaque pixels come out black. A handle that is
  // given but not found is an error.
  auto* color = info->hbmColor ? Find<BitmapObj>(info->hbmColor, Kind::Bitmap) : nullptr;
  if (!mask || (info->hbmColor && !color)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // The common size keeps the loops inside both bitmaps: a 32 x 32 colour bitmap with a 32 x 64
  // mask gives a 32 x 32 icon.
  int32_t w = color ? std::min(color->w, mask->w) : mask->w;
  int32_t h = color ? std::min(color->h, mask->h) : mask->h;
  auto icon = std::make_shared<IconObj>();
  icon->image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  icon->w = w;
  icon->h = h;
  // A DIB section may have been written through its pointer since the last drawing call, so those
  // pixels are brought into the surface first.
  DibToSurface(mask);
  if (color) DibToSurface(color);
  cairo_surface_flush(mask->surface);
  uint8_t* out = cairo_image_surface_get_data(icon->image);
  int ostride = cairo_image_surface_get_stride(icon->image);
  const uint8_t* md = cairo_image_surface_get_data(mask->surface);
  int mstride = cairo_image_surface_get_stride(mask->surface);
  const uint8_t* cd = color ? cairo_image_surface_get_data(color->surface) : nullptr;
  int cstride = color ? cairo_image_surface_get_stride(color->surface) : 0;
  for (int32_t y = 0; y < h; ++y) {
    auto* o = reinterpret_cast<uint32_t*>(out + static_cast<size_t>(y) * ostride);
    auto* m = reinterpret_cast<const uint32_t*>(md + static_cast<size_t>(y) * mstride);
    for (int32_t x = 0; x < w; ++x) {
      // Any mask pixel that is not black is transparent. The top byte is masked off because RGB24
      // leaves it undefined.
      bool transparent = (m[x] & 0xFFFFFF) != 0;
      uint32_t c =
          cd ? reinterpret_cast<const uint32_t*>(cd + static_cast<size_t>(y) * cstride)[x] & 0xFFFFFF : 0;
      // ARGB32 holds colours already multiplied by alpha. With alpha at only 0 or 255 no
      // arithmetic is needed: colour 0x112233 becomes 0xFF112233, and a transparent pixel must be
      // all zero.
      o[x] = transparent ? 0 : (0xFF000000 | c);
    }
  }
  cairo_surface_mark_dirty(icon->image);
  return AddObject(icon);
}

bool DestroyIcon(HICON icon) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  auto* i = Find<IconObj>(icon, Kind::Icon);
  if (!i) return Fail(ERROR_INVALID_HANDLE);
  // Destroying a stock icon reports success but changes nothing, so callers need not know where an
  // icon came from.
  if (!i->stock) Objects().erase(icon);
  return true;
}

bool DrawIconEx(HDC hdc, int32_t x, int32_t y, HICON icon, int32_t width, int32_t height) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* dc = FindDc(hdc);
  if (!dc) return false;
  auto* i = Find<IconObj>(icon, Kind::Icon);
  if (!i) return Fail(ERROR_INVALID_HANDLE);
  // A size of zero or less selects the icon's own size on that axis; DrawIcon relies on this by
  // passing 0 for both.
  if (width <= 0) width = i->w;
  if (height <= 0) height = i->h;
  Begin(dc);
  cairo_t* cr = dc->cr;
  cairo_save(cr);
  // The clip is set before the translation and scale because x, y and the size are in the caller's
  // units. It also holds the paint below to the target rectangle.
  cairo_rectangle(cr, x, y, width, height);
  cairo_clip(cr);
  cairo_translate(cr, x, y);
  // A 32-pixel icon drawn 48 wide is scaled by 1.5. The transform must be in place before the
  // source is set, because Cairo fixes a source to the matrix current at that moment.
  cairo_scale(cr, static_cast<double>(width) / i->w, static_cast<double>(height) / i->h);
  cairo_set_source_surface(cr, i->image, 0, 0);
  cairo_paint(cr);
  // Undoes the clip, scale and source together. A scale left behind would make GetTarget refuse
  // this DC from then on.
  cairo_restore(cr);
  End(dc);
  return true;
}

bool DrawIcon(HDC hdc, int32_t x, int32_t y, HICON icon) { return DrawIconEx(hdc, x, y, icon, 0, 0); }

}  // namespace plat
