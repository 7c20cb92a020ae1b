// The drawing layer's core: the object table, DIB sections' two layouts,
// direct pixel access through a DC, DIB decoding, stock objects and raster
// operations.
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

namespace plat::internal {

// The helpers here take no lock themselves, so a caller must hold this one from its first lookup
// until it has finished with the returned raw pointer. Being recursive, it lets an entry point
// that already holds it call another that locks again.
std::recursive_mutex gLock;
// One counter numbers both objects and DCs, so a value can never name one of each. It only counts
// up, so a removed handle is not handed out again and a later lookup of it misses.
uintptr_t gNext = 0x10000;
std::atomic<int> gDpi{USER_DEFAULT_SCREEN_DPI};

// The map is allocated on first use and never deleted, so no static destructor tears it down at
// exit while other code might still look up a handle.
std::unordered_map<uintptr_t, std::shared_ptr<Obj>>& Objects() {
  static auto* m = new std::unordered_map<uintptr_t, std::shared_ptr<Obj>>;
  return *m;
}
std::unordered_map<uintptr_t, std::unique_ptr<DcObj>>& Dcs() {
  static auto* m = new std::unordered_map<uintptr_t, std::unique_ptr<DcObj>>;
  return *m;
}

// The table holds one shared reference. Erasing an entry therefore ends the handle at once, but
// the object lives on while a DC slot still shares it.
uintptr_t AddObject(std::shared_ptr<Obj> o) {
  uintptr_t h = gNext++;
  Objects()[h] = std::move(o);
  return h;
}

// Sets the error itself, so a caller only has to return on null. Find, by contrast, leaves the
// error to its caller.
DcObj* FindDc(HDC h) {
  auto it = Dcs().find(h);
  if (it == Dcs().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second.get();
}

bool Fail(uint32_t err) {
  SetLastError(err);
  return false;
}

void SetSource(cairo_t* cr, COLORREF c) {
  // A COLORREF keeps red in its lowest byte, so 0x0000FF becomes red 1.0 with green and blue 0.
  cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
}

// ---- DIB layout conversion of DIB sections ----

void DibToSurface(BitmapObj* b) {
  // Without a DIB buffer the surface is the only copy of the pixels, and there is nothing to
  // convert.
  if (!b->dib) return;
  // Cairo requires a flush before its pixels are touched directly and a mark_dirty after they are
  // changed; otherwise it may work from stale contents.
  cairo_surface_flush(b->surface);
  uint8_t* data = cairo_image_surface_get_data(b->surface);
  int sstride = cairo_image_surface_get_stride(b->surface);
  int32_t dstride = DibStride(b->w, b->dibBits);
  int bpp = b->dibBits / 8;
  for (int32_t y = 0; y < b->h; ++y) {
    // A bottom-up DIB stores the last picture row first: with h = 3, surface row 0 comes from DIB
    // row 2. SurfaceToDib must use the same mapping, or each round trip would flip the picture.
    const uint8_t* row = b->dib + static_cast<size_t>(b->topDown ? y : b->h - 1 - y) * dstride;
    auto* out = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * sstride);
    for (int32_t x = 0; x < b->w; ++x) {
      const uint8_t* p = row + static_cast<ptrdiff_t>(x) * bpp;
      // DIB bytes run blue, green, red, so 0x11 0x22 0x33 becomes 0x332211. A fourth byte in a
      // 32-bit DIB is ignored.
      out[x] = (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    }
  }
  cairo_surface_mark_dirty(b->surface);
}

void SurfaceToDib(BitmapObj* b) {
  if (!b->dib) return;
  cairo_surface_flush(b->surface);
  const uint8_t* data = cairo_image_surface_get_data(b->surface);
  int sstride = cairo_image_surface_get_stride(b->surface);
  int32_t dstride = DibStride(b->w, b->dibBits);
  int bpp = b->dibBits / 8;
  for (int32_t y = 0; y < b->h; ++y) {
    uint8_t* row = b->dib + static_cast<size_t>(b->topDown ? y : b->h - 1 - y) * dstride;
    auto* in = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * sstride);
    for (int32_t x = 0; x < b->w; ++x) {
      uint8_t* p = row + static_cast<ptrdiff_t>(x) * bpp;
      p[0] = in[x] & 0xFF;
      p[1] = (in[x] >> 8) & 0xFF;
      p[2] = (in[x] >> 16) & 0xFF;
      // Only 32-bit pixels have a fourth byte; at 24 bits p[3] would be the blue of the next
      // pixel. Whatever a caller stored in that byte is cleared here.
      if (bpp == 4) p[3] = 0;
    }
  }
}

BitmapObj* DcBitmap(DcObj* dc) {
  // For any other DC type the result is null, which turns Begin and End into no-ops.
  if (dc->type != DcType::Memory || !dc->bitmap) return nullptr;
  return static_cast<BitmapObj*>(dc->bitmap.get());
}

// Before reading or drawing: pixels written through a DIB pointer come in.
void Begin(DcObj* dc) {
  // The whole bitmap is converted, however small the drawing. If a drawing call left this out, End
  // would overwrite pixels written through the DIB pointer with the older surface contents.
  if (BitmapObj* b = DcBitmap(dc)) DibToSurface(b);
}
// After drawing: the DIB pointer sees the result.
void End(DcObj* dc) {
  if (BitmapObj* b = DcBitmap(dc)) SurfaceToDib(b);
}

std::shared_ptr<BitmapObj> NewBitmap(int32_t w, int32_t h, bool mono) {
  // The product is formed in 64 bits, so two large sides cannot wrap round to a small, acceptable
  // pixel count.
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || int64_t{w} * h > kMaxPixels) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto b = std::make_shared<BitmapObj>();
  b->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  // On failure Cairo returns an error surface rather than null, hence the status test. The
  // BitmapObj already owns that surface and releases it on return.
  if (cairo_surface_status(b->surface) != CAIRO_STATUS_SUCCESS) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  b->w = w;
  b->h = h;
  b->mono = mono;
  return b;  // a new image surface is black
}

// ---- Direct pixel access through a DC ----

// The device pixels a DC may touch: its target surface, the offset of its
// user origin and the clip as device rectangles.

RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  // Disjoint inputs collapse to zero size instead of a negative one: 0..10 and 20..30 give left 20
  // and right 10, and right is raised to 20.
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}
bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

int32_t Clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// A rectangle given in 64 bits (sums of caller coordinates cannot overflow)
// cut to bounds.
RECT Clip64(int64_t l, int64_t t, int64_t r, int64_t b, const RECT& bounds) {
  // Clamping does not change the result, because bounds itself lies within 32 bits: a right edge
  // of 3000000000 becomes 2147483647 and is then cut to bounds.right.
  return Intersect(RECT{Clamp32(l), Clamp32(t), Clamp32(r), Clamp32(b)}, bounds);
}

// Rectangles are appended to t->clip, so t should be freshly constructed. A true result can still
// come with an empty clip list, meaning that no pixel may be touched.
bool GetTarget(DcObj* dc, bool withClip, Target* t) {
  cairo_surface_t* s = cairo_get_target(dc->cr);
  if (cairo_surface_get_type(s) != CAIRO_SURFACE_TYPE_IMAGE) return Fail(ERROR_INVALID_PARAMETER);
  cairo_format_t f = cairo_image_surface_get_format(s);
  if (f != CAIRO_FORMAT_RGB24 && f != CAIRO_FORMAT_ARGB32) return Fail(ERROR_INVALID_PARAMETER);
  cairo_matrix_t m;
  cairo_get_matrix(dc->cr, &m);
  // The origin is kept as two integers, so a scale, a rotation or a half-pixel shift could not be
  // expressed in Target.
  if (m.xx != 1 || m.yy != 1 || m.xy != 0 || m.yx != 0 || m.x0 != std::floor(m.x0) ||
      m.y0 != std::floor(m.y0)) {
    return Fail(ERROR_INVALID_PARAMETER);  // only whole-pixel translations
  }
  // Brings pending drawing into memory before the data pointer is taken. Code that then writes
  // through that pointer has to mark the surface dirty itself.
  cairo_surface_flush(s);
  t->surface = s;
  t->data = cairo_image_surface_get_data(s);
  t->stride = cairo_image_surface_get_stride(s);
  t->w = cairo_image_surface_get_width(s);
  t->h = cairo_image_surface_get_height(s);
  t->argb = f == CAIRO_FORMAT_ARGB32;
  // Mapping user point 0,0 yields the translation. With a translation of 5 and a device offset of
  // 3, user x = 0 is pixel column 8.
  double dx = 0, dy = 0;
  cairo_user_to_device(dc->cr, &dx, &dy);
  double sox = 0, soy = 0;
  cairo_surface_get_device_offset(s, &sox, &soy);
  // Pixels sit at device coordinates plus the surface's device offset.
  t->ox = static_cast<int>(dx + sox);
  t->oy = static_cast<int>(dy + soy);
  BitmapObj* b = DcBitmap(dc);
  t->mono = b && b->mono;
  RECT bounds{0, 0, t->w, t->h};
  if (!withClip) {
    t->clip.push_back(bounds);
    return true;
  }
  cairo_rectangle_list_t* list = cairo_copy_clip_rectangle_list(dc->cr);
  if (list->status == CAIRO_STATUS_SUCCESS) {
    for (int i = 0; i < list->num_rectangles; ++i) {
      const cairo_rectangle_t& r = list->rectangles[i];
      // Cairo lists the clip in user coordinates, so the origin is added to reach pixels. Rounding
      // inwards keeps only fully covered pixels: 1.2 to 4.8 becomes 2 to 4.
      RECT d{static_cast<int32_t>(std::ceil(r.x)) + t->ox, static_cast<int32_t>(std::ceil(r.y)) + t->oy,
             static_cast<int32_t>(std::floor(r.x + r.width)) + t->ox,
             static_cast<int32_t>(std::floor(r.y + r.height)) + t->oy};
      d = Intersect(d, bounds);
      if (!Empty(d)) t->clip.push_back(d);
    }
  } else {
    // Cairo reports an error status when the clip cannot be given as rectangles. The bounding box
    // stands in for it and may cover more than the clip itself.
    double x1, y1, x2, y2;
    cairo_clip_extents(dc->cr, &x1, &y1, &x2, &y2);
    RECT d{static_cast<int32_t>(std::ceil(x1)) + t->ox, static_cast<int32_t>(std::ceil(y1)) + t->oy,
           static_cast<int32_t>(std::floor(x2)) + t->ox, static_cast<int32_t>(std::floor(y2)) + t->oy};
    d = Intersect(d, bounds);
    if (!Empty(d)) t->clip.push_back(d);
  }
  cairo_rectangle_list_destroy(list);
  return true;
}

// ---- DIB decoding ----

bool DibHeaderOk(const BITMAPINFOHEADER* h) {
  if (!h || h->biSize < sizeof(BITMAPINFOHEADER) || h->biSize > 4096) return false;
  // The lower limit on biHeight is tested before std::abs below, which has no valid result for
  // INT32_MIN.
  if (h->biWidth <= 0 || h->biWidth > kMaxSide || h->biHeight == 0 || h->biHeight < -kMaxSide ||
      h->biHeight > kMaxSide) {
    return false;
  }
  if (int64_t{h->biWidth} * std::abs(h->biHeight) > kMaxPixels) return false;
  if (h->biCompression != BI_RGB) return false;
  switch (h->biBitCount) {
    case 1:
    case 4:
    case 8:
    case 24:
    case 32:
      return true;
    default:
      return false;
  }
}

uint32_t TableEntries(const BITMAPINFOHEADER* h) {
  if (h->biBitCount > 8) return 0;
  uint32_t full = 1u << h->biBitCount;
  // A count of zero or one that is too large means a full table: at 4 bits, biClrUsed 10 gives 10
  // entries, while 0 or 300 gives 16.
  return h->biClrUsed && h->biClrUsed < full ? h->biClrUsed : full;
}

// Pixel x of a DIB row as 0x00RRGGBB.
uint32_t DibPixel(const uint8_t* row, int32_t x, int bits, const RGBQUAD* table, uint32_t entries) {
  uint32_t index;
  switch (bits) {
    case 24:
    case 32: {
      const uint8_t* p = row + static_cast<ptrdiff_t>(x) * (bits / 8);
      return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    }
    case 8:
      index = row[x];
      break;
    case 4:
      // The left pixel of each pair sits in the high half of the byte: 0xA5 holds index 10 at even
      // x and 5 at odd x.
      index = (row[x / 2] >> ((x & 1) ? 0 : 4)) & 0xF;
      break;
    default:
      // The leftmost pixel is the top bit, so x = 10 reads byte 1 shifted right by 5.
      index = (row[x / 8] >> (7 - (x & 7))) & 1;
      break;
  }
  // A short table may not cover every index the bits can encode; such pixels turn black instead of
  // reading past the table.
  if (index >= entries) return 0;
  const RGBQUAD& q = table[index];
  return (uint32_t{q.rgbRed} << 16) | (uint32_t{q.rgbGreen} << 8) | q.rgbBlue;
}

const RGBQUAD* TableOf(const BITMAPINFO* info) {
  // The offset is biSize, not sizeof, so the extra fields of a longer header are skipped as well.
  return reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(info) + info->bmiHeader.biSize);
}

// The whole DIB as a top-down RGB24 surface (caller destroys), null on failure.
cairo_surface_t* DecodeDib(const BITMAPINFO* info, const void* bits) {
  // The header must already have passed DibHeaderOk, since sizes and bit count are used unchecked.
  // The buffer must hold all rows, each DibStride bytes long.
  const BITMAPINFOHEADER& h = info->bmiHeader;
  int32_t w = h.biWidth, height = std::abs(h.biHeight);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  uint8_t* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  int32_t dstride = DibStride(w, h.biBitCount);
  const RGBQUAD* table = TableOf(info);
  uint32_t entries = TableEntries(&h);
  for (int32_t y = 0; y < height; ++y) {
    // A negative biHeight marks a top-down DIB, whose rows are already in surface order.
    const uint8_t* row = static_cast<const uint8_t*>(bits) +
                         static_cast<size_t>(h.biHeight < 0 ? y : height - 1 - y) * dstride;
    auto* out = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int32_t x = 0; x < w; ++x) out[x] = DibPixel(row, x, h.biBitCount, table, entries);
  }
  cairo_surface_mark_dirty(s);
  return s;
}

// ---- Stock objects ----

std::map<int, uintptr_t>& Stock() {
  static auto* m = new std::map<int, uintptr_t>;
  return *m;
}

// Objects are made on first request and their handle is remembered, so asking again for an index
// returns the same handle. An unsupported index gives 0 and leaves the last error alone.
uintptr_t MakeStock(int index) {
  auto it = Stock().find(index);
  if (it != Stock().end()) return it->second;
  std::shared_ptr<Obj> o;
  switch (index) {
    case WHITE_BRUSH:
    case LTGRAY_BRUSH:
    case GRAY_BRUSH:
    case DKGRAY_BRUSH:
    case BLACK_BRUSH:
    case NULL_BRUSH: {
      // The table is indexed by the stock constant itself, so its order must follow the values of
      // the brush constants.
      static const COLORREF kColors[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000, 0};
      auto b = std::make_shared<BrushObj>();
      b->color = kColors[index];
      // The null brush has the same colour value as the black one; only this flag tells them
      // apart.
      b->null = index == NULL_BRUSH;
      o = b;
      break;
    }
    case SYSTEM_FONT:
    case DEFAULT_GUI_FONT: {
      // A positive height is a cell height, a negative one a character height. 8 points at 96 dpi
      // are 8 * 96 / 72 = 10.67, rounded to 11.
      constexpr int32_t kSystemFontCell = 16, kGuiFontHeight = -11;  // a cell; 8 points at 96 dpi
      LOGFONT lf{};
      lf.lfHeight = index == SYSTEM_FONT ? kSystemFontCell : kGuiFontHeight;
      lf.lfWeight = index == SYSTEM_FONT ? FW_BOLD : FW_NORMAL;
      lf.lfCharSet = DEFAULT_CHARSET;
      std::strcpy(lf.lfFaceName, index == SYSTEM_FONT ? "System" : "MS Shell Dlg");
      o = NewFont(lf);
      break;
    }
    case DEFAULT_PALETTE:
      o = std::make_shared<PaletteObj>();
      break;
    default:
      return 0;
  }
  o->stock = true;
  uintptr_t h = AddObject(o);
  Stock()[index] = h;
  return h;
}

// Unlike Find, this returns a counted reference that outlives the table entry, and it does not
// check the kind.
std::shared_ptr<Obj> Shared(uintptr_t h) {
  auto it = Objects().find(h);
  return it == Objects().end() ? nullptr : it->second;
}

HDC NewDc(std::unique_ptr<DcObj> dc) {
  // Each default is stored as a handle and as a shared reference, which keeps the object alive for
  // as long as the DC uses it. The bitmap slot is not filled here.
  dc->fontH = MakeStock(SYSTEM_FONT);
  dc->font = Shared(dc->fontH);
  dc->brushH = MakeStock(WHITE_BRUSH);
  dc->brush = Shared(dc->brushH);
  dc->paletteH = MakeStock(DEFAULT_PALETTE);
  dc->palette = Shared(dc->paletteH);
  uintptr_t h = gNext++;
  Dcs()[h] = std::move(dc);
  return h;
}

// ---- Raster operations ----

uint32_t Rop(uint32_t rop, uint32_t s, uint32_t d) {
  switch (rop) {
    case SRCCOPY:
      return s;
    case SRCAND:
      return s & d;
    case SRCPAINT:
      return s | d;
    case SRCINVERT:
      return s ^ d;
    case NOTSRCCOPY:
      // The mask keeps the unused top byte zero: inverting 0xFF0000 gives 0x00FFFF instead of
      // 0xFF00FFFF.
      return ~s & 0xFFFFFF;
    case BLACKNESS:
      return 0;
    default:
      // Any code without a case above also ends here and gives white, so unsupported codes have to
      // be turned away before the call.
      return 0xFFFFFF;  // WHITENESS
  }
}

}  // namespace plat::internal
