// The drawing layer over Cairo and Pango. One table maps handles to objects;
// every call looks its handles up under one lock, so a stale or foreign
// handle is an error, never a dangling pointer. Raster operations work on the
// pixels directly (Cairo has no bitwise operators); everything else draws
// through the DC's Cairo context, which carries the translation and clip.
#include "plat/gfx.h"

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

#include "bitmapfile.h"

namespace plat {

namespace {

// Set by LoadIcon and FindBitmapResource when nothing matches the id.
constexpr uint32_t kErrResourceNotFound = 1814;
// Set by WriteSurfacePng when Cairo cannot write the file.
constexpr uint32_t kErrWriteFault = 29;
// Area and side limits are shared with the bitmap file checks, so bitmaps, DIB headers and decoded
// PNGs are all held to the same size.
constexpr int64_t kMaxPixels = internal::kMaxBitmapPixels;
constexpr int32_t kMaxSide = internal::kMaxBitmapSide;

// The tag that makes downcasts valid: each subclass passes its own value to Obj, and Find compares
// it before casting.
enum class Kind { Bitmap, Font, Brush, Palette, Icon };

// Base of what the handle table holds. The virtual destructor releases the Cairo, Pango or DIB
// memory when the last shared pointer goes, be it the table's or a DC's.
struct Obj {
  explicit Obj(Kind k) : kind(k) {}
  virtual ~Obj() = default;
  Kind kind;
  // DeleteObject and DestroyIcon report success for a stock object but leave it in the table.
  bool stock = false;
};

// A bitmap can have two copies of its pixels: the surface Cairo draws on and, for a DIB section,
// the memory its creator writes to. DibToSurface and SurfaceToDib bring one up to date from the
// other; reading one without the matching call gives old pixels.
struct BitmapObj : Obj {
  BitmapObj() : Obj(Kind::Bitmap) {}
  ~BitmapObj() override {
    if (surface) cairo_surface_destroy(surface);
    // Matches the calloc in CreateDIBSection; a plain bitmap has null here, which free accepts.
    free(dib);
  }
  cairo_surface_t* surface = nullptr;  // RGB24, top-down
  int32_t w = 0, h = 0;
  // Mono pixels are still stored as RGB24. The flag makes FillRect, SetPixel and SetDIBits reduce
  // colours to black or white, and BitBlt translate between mono and colour.
  bool mono = false;
  int dibBits = 0;          // 24 or 32 for a DIB section
  uint8_t* dib = nullptr;   // DIB-layout pixels handed out by CreateDIBSection
  bool topDown = false;
  // SelectObject refuses a bitmap that another DC holds; 0 means it is free. Selecting a different
  // bitmap or deleting the DC resets it.
  uintptr_t selectedIn = 0;  // the memory DC holding it
};

// The LOGFONT is kept for GetObject and for the underline and strikeout flags; the Pango
// description built from it is owned here.
struct FontObj : Obj {
  FontObj() : Obj(Kind::Font) {}
  ~FontObj() override {
    if (desc) pango_font_description_free(desc);
  }
  LOGFONT lf{};
  PangoFontDescription* desc = nullptr;
};

struct BrushObj : Obj {
  BrushObj() : Obj(Kind::Brush) {}
  COLORREF color = 0;
  // FillRect succeeds without drawing when this is set.
  bool null = false;
};

// Has no entries of its own: it exists so that a palette can have a handle, be selected and be
// deleted.
struct PaletteObj : Obj {
  PaletteObj() : Obj(Kind::Palette) {}
};

// The image is owned and separate from the bitmaps it was made of, so those may be deleted once
// the icon exists.
struct IconObj : Obj {
  IconObj() : Obj(Kind::Icon) {}
  ~IconObj() override {
    if (image) cairo_surface_destroy(image);
  }
  cairo_surface_t* image = nullptr;  // ARGB32
  int32_t w = 0, h = 0;
};

enum class DcType { Screen, Memory, Surface, Cairo };

// What a DC handle stands for. It owns one reference to its context and, for a screen DC, the
// scratch surface. Type and context are set by the creating function, the default font, brush and
// palette by NewDc.
struct DcObj {
  ~DcObj() {
    if (cr) cairo_destroy(cr);
    if (scratch) cairo_surface_destroy(scratch);
  }
  DcType type = DcType::Screen;
  cairo_t* cr = nullptr;
  cairo_surface_t* scratch = nullptr;
  // Shared ownership: an object deleted while selected leaves the table but stays usable by this
  // DC until another one replaces it.
  std::shared_ptr<Obj> bitmap, font, brush, palette;
  // The handles are kept beside the pointers so that SelectObject can return the previous one.
  uintptr_t bitmapH = 0, fontH = 0, brushH = 0, paletteH = 0;
  // Remembered apart from bitmapH, because another bitmap may be selected when DeleteDC has to
  // remove this one.
  uintptr_t ownBitmapH = 0;  // a memory DC's 1 x 1 default bitmap
  COLORREF text = 0, bk = 0xFFFFFF;
  int bkMode = OPAQUE;
};

// Guards both tables, the handle counter and the objects. It is recursive because public calls
// nest, as when SelectPalette calls SelectObject.
std::recursive_mutex gLock;
// One counter serves DCs and objects, so their handles cannot collide. It only counts up, so a
// deleted handle is not given out again, and it starts above 0, the failure value.
uintptr_t gNext = 0x10000;
// Atomic because SetScreenDpi and GetScreenDpi use it without gLock.
std::atomic<int> gDpi{96};

// Allocated once and never freed, so the table still works for code that runs while static objects
// are being destroyed.
std::unordered_map<uintptr_t, std::shared_ptr<Obj>>& Objects() {
  static auto* m = new std::unordered_map<uintptr_t, std::shared_ptr<Obj>>;
  return *m;
}
// Unlike objects, DCs have the table as their one owner, so erasing an entry destroys the DC at
// once.
std::unordered_map<uintptr_t, std::unique_ptr<DcObj>>& Dcs() {
  static auto* m = new std::unordered_map<uintptr_t, std::unique_ptr<DcObj>>;
  return *m;
}

// The caller must hold gLock: neither the counter nor the map is protected by itself.
uintptr_t AddObject(std::shared_ptr<Obj> o) {
  uintptr_t h = gNext++;
  Objects()[h] = std::move(o);
  return h;
}

// Null for an unknown handle as well as for one of another kind, without setting an error; the
// callers choose the code. The pointer is borrowed from the table, so it must not outlive the
// lock.
template <typename T>
T* Find(uintptr_t h, Kind k) {
  auto it = Objects().find(h);
  if (it == Objects().end() || it->second->kind != k) return nullptr;
  return static_cast<T*>(it->second.get());
}

// Unlike Find, this sets the error itself, so callers just return their failure value.
DcObj* FindDc(HDC h) {
  auto it = Dcs().find(h);
  if (it == Dcs().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second.get();
}

// Sets the error and returns false in one statement; in functions that return int the result
// becomes 0.
bool Fail(uint32_t err) {
  SetLastError(err);
  return false;
}

// A COLORREF is 0x00BBGGRR and a Cairo pixel 0x00RRGGBB, so red and blue change places: red
// 0x0000FF becomes 0xFF0000. ToColor is the same swap the other way, and both drop the top byte.
uint32_t ToPixel(COLORREF c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }
COLORREF ToColor(uint32_t p) { return ((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16); }

void SetSource(cairo_t* cr, COLORREF c) {
  cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
}

// ---- DIB layout conversion of DIB sections ----

void DibToSurface(BitmapObj* b) {
  // Bitmaps without DIB memory have the surface as their only copy, so this can be called for
  // every bitmap.
  if (!b->dib) return;
  // Cairo must finish its pending drawing before the pixels are touched directly, and be told
  // afterwards with mark_dirty that they changed.
  cairo_surface_flush(b->surface);
  uint8_t* data = cairo_image_surface_get_data(b->surface);
  int sstride = cairo_image_surface_get_stride(b->surface);
  int32_t dstride = DibStride(b->w, b->dibBits);
  int bpp = b->dibBits / 8;
  for (int32_t y = 0; y < b->h; ++y) {
    // The surface runs top-down, a DIB usually bottom-up: with a height of 10, surface row 0 is
    // read from DIB row 9 unless topDown is set.
    const uint8_t* row = b->dib + static_cast<size_t>(b->topDown ? y : b->h - 1 - y) * dstride;
    auto* out = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * sstride);
    for (int32_t x = 0; x < b->w; ++x) {
      const uint8_t* p = row + x * bpp;
      // DIB bytes come in the order blue, green, red, with a fourth unused byte at 32 bits.
      out[x] = (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    }
  }
  cairo_surface_mark_dirty(b->surface);
}

// The reverse of DibToSurface, with the same row flip. It has to follow drawing on a DIB section,
// since the next DibToSurface would otherwise overwrite the result with the old DIB pixels.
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
      uint8_t* p = row + x * bpp;
      p[0] = in[x] & 0xFF;
      p[1] = (in[x] >> 8) & 0xFF;
      p[2] = (in[x] >> 16) & 0xFF;
      // The unused byte is written too, so a value the owner of the memory kept there is lost.
      if (bpp == 4) p[3] = 0;
    }
  }
}

// Null for all DCs but memory DCs. The cast holds because SelectObject and CreateCompatibleDC
// store nothing but bitmaps in this field.
BitmapObj* DcBitmap(DcObj* dc) {
  if (dc->type != DcType::Memory || !dc->bitmap) return nullptr;
  return static_cast<BitmapObj*>(dc->bitmap.get());
}

// Before reading or drawing: pixels written through a DIB pointer come in.
void Begin(DcObj* dc) {
  // The whole bitmap is converted, not just the area to be drawn; for DCs without a DIB section it
  // costs next to nothing.
  if (BitmapObj* b = DcBitmap(dc)) DibToSurface(b);
}
// After drawing: the DIB pointer sees the result.
void End(DcObj* dc) {
  if (BitmapObj* b = DcBitmap(dc)) SurfaceToDib(b);
}

// The one place where bitmaps are made. It checks the size, and mono is only recorded, as the
// surface is RGB24 either way. The caller still has to give the result a handle with AddObject.
std::shared_ptr<BitmapObj> NewBitmap(int32_t w, int32_t h, bool mono) {
  // The product is formed in 64 bits, since two allowed sides could multiply past 32 bits.
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || int64_t{w} * h > kMaxPixels) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto b = std::make_shared<BitmapObj>();
  b->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  if (cairo_surface_status(b->surface) != CAIRO_STATUS_SUCCESS) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    // Cairo returns an error surface rather than null; dropping b lets the destructor release it.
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
struct Target {
  cairo_surface_t* surface = nullptr;
  // Points into the surface, so it is valid only while the surface lives.
  uint8_t* data = nullptr;
  int stride = 0, w = 0, h = 0;
  // On ARGB32 targets the raw pixel writers must set the alpha byte to 255 themselves, or the
  // pixel would be transparent.
  bool argb = false;
  // Added to a logical coordinate, these give the pixel's column and row in the surface.
  int ox = 0, oy = 0;
  std::vector<RECT> clip;  // device space
  bool mono = false;
  // Takes surface coordinates and checks no bounds; callers cut to the clip or the surface size
  // first.
  uint32_t* At(int x, int y) const { return reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride) + x; }
};

// Disjoint inputs give an empty rectangle, not an inverted one: the spans 0 to 5 and 8 to 10 first
// give left 8, right 5, and right is then raised to 8.
RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}
// Inverted rectangles count as empty as well.
bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// Saturates instead of wrapping, so a far-off coordinate stays on its own side of the surface.
int32_t Clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// A rectangle given in 64 bits (sums of caller coordinates cannot overflow)
// cut to bounds.
RECT Clip64(int64_t l, int64_t t, int64_t r, int64_t b, const RECT& bounds) {
  // Clamping cannot change the result, because bounds itself lies within 32 bits.
  return Intersect(RECT{Clamp32(l), Clamp32(t), Clamp32(r), Clamp32(b)}, bounds);
}

// Fills t for direct pixel access, or fails with an error for DCs that cannot offer it: vector
// surfaces, other pixel formats, and scaled, rotated or half-pixel transforms. The caller should
// have run Begin first so that DIB pixels are in.
bool GetTarget(DcObj* dc, bool withClip, Target* t) {
  cairo_surface_t* s = cairo_get_target(dc->cr);
  if (cairo_surface_get_type(s) != CAIRO_SURFACE_TYPE_IMAGE) return Fail(ERROR_INVALID_PARAMETER);
  cairo_format_t f = cairo_image_surface_get_format(s);
  if (f != CAIRO_FORMAT_RGB24 && f != CAIRO_FORMAT_ARGB32) return Fail(ERROR_INVALID_PARAMETER);
  cairo_matrix_t m;
  cairo_get_matrix(dc->cr, &m);
  if (m.xx != 1 || m.yy != 1 || m.xy != 0 || m.yx != 0 || m.x0 != std::floor(m.x0) || m.y0 != std::floor(m.y0)) {
    return Fail(ERROR_INVALID_PARAMETER);  // only whole-pixel translations
  }
  // The flush has to come before the data pointer is used, or drawing still pending in Cairo would
  // be missed.
  cairo_surface_flush(s);
  t->surface = s;
  t->data = cairo_image_surface_get_data(s);
  t->stride = cairo_image_surface_get_stride(s);
  t->w = cairo_image_surface_get_width(s);
  t->h = cairo_image_surface_get_height(s);
  t->argb = f == CAIRO_FORMAT_ARGB32;
  double dx = 0, dy = 0;
  // Sending the user origin (0, 0) through the matrix yields the translation in device units.
  cairo_user_to_device(dc->cr, &dx, &dy);
  double sox = 0, soy = 0;
  cairo_surface_get_device_offset(s, &sox, &soy);
  // Pixels sit at device coordinates plus the surface's device offset.
  t->ox = static_cast<int>(dx + sox);
  t->oy = static_cast<int>(dy + soy);
  BitmapObj* b = DcBitmap(dc);
  t->mono = b && b->mono;
  RECT bounds{0, 0, t->w, t->h};
  // Without the clip the whole surface is open; BitBlt uses this for its source, since a clip
  // limits where a DC draws, not what is read from it.
  if (!withClip) {
    t->clip.push_back(bounds);
    return true;
  }
  // Cairo gives these rectangles in user coordinates, so adding ox and oy turns them into surface
  // pixels.
  cairo_rectangle_list_t* list = cairo_copy_clip_rectangle_list(dc->cr);
  if (list->status == CAIRO_STATUS_SUCCESS) {
    for (int i = 0; i < list->num_rectangles; ++i) {
      const cairo_rectangle_t& r = list->rectangles[i];
      // Rounded inwards, so only pixels wholly inside the clip are touched: a span from 0.5 to 3.5
      // becomes 1 to 3.
      RECT d{static_cast<int32_t>(std::ceil(r.x)) + t->ox, static_cast<int32_t>(std::ceil(r.y)) + t->oy,
             static_cast<int32_t>(std::floor(r.x + r.width)) + t->ox,
             static_cast<int32_t>(std::floor(r.y + r.height)) + t->oy};
      d = Intersect(d, bounds);
      // Empty pieces are left out; a DC clipped to nothing ends with an empty list, and the pixel
      // loops do no work.
      if (!Empty(d)) t->clip.push_back(d);
    }
  } else {
    // A clip that Cairo cannot express as rectangles is replaced by its bounding box.
    double x1, y1, x2, y2;
    cairo_clip_extents(dc->cr, &x1, &y1, &x2, &y2);
    RECT d{static_cast<int32_t>(std::ceil(x1)) + t->ox, static_cast<int32_t>(std::ceil(y1)) + t->oy,
           static_cast<int32_t>(std::floor(x2)) + t->ox, static_cast<int32_t>(std::floor(y2)) + t->oy};
    d = Intersect(d, bounds);
    if (!Empty(d)) t->clip.push_back(d);
  }
  // The list has to be released in both cases, also when its status is an error.
  cairo_rectangle_list_destroy(list);
  return true;
}

// ---- DIB decoding ----

bool DibHeaderOk(const BITMAPINFOHEADER* h) {
  // Accepts the header before any decoding function uses it; DibPixel and DecodeDib rely on these
  // ranges and do not check again.
  if (!h || h->biSize < sizeof(BITMAPINFOHEADER) || h->biSize > 4096) return false;
  // A negative height means top-down rows, so both signs are allowed and 0 is not. The lower limit
  // also keeps INT32_MIN away from std::abs below, which could not represent the result.
  if (h->biWidth <= 0 || h->biWidth > kMaxSide || h->biHeight == 0 || h->biHeight < -kMaxSide ||
      h->biHeight > kMaxSide) {
    return false;
  }
  if (int64_t{h->biWidth} * std::abs(h->biHeight) > kMaxPixels) return false;
  if (h->biCompression != BI_RGB) return false;
  switch (h->biBitCount) {
    case 1: case 4: case 8: case 24: case 32: return true;
    default: return false;
  }
}

// Number of colours in the table: with 4 bits and biClrUsed 10 it is 10, with biClrUsed 0 or 300
// the full 16. Above 8 bits pixels hold their colour directly and no table is used.
uint32_t TableEntries(const BITMAPINFOHEADER* h) {
  if (h->biBitCount > 8) return 0;
  uint32_t full = 1u << h->biBitCount;
  return h->biClrUsed && h->biClrUsed < full ? h->biClrUsed : full;
}

// Pixel x of a DIB row as 0x00RRGGBB.
uint32_t DibPixel(const uint8_t* row, int32_t x, int bits, const RGBQUAD* table, uint32_t entries) {
  uint32_t index;
  switch (bits) {
    case 24: case 32: {
      const uint8_t* p = row + x * (bits / 8);
      return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    }
    case 8: index = row[x]; break;
    // The left pixel of a pair is in the high half: byte 0xA3 gives 0xA for x = 0 and 3 for x = 1.
    case 4: index = (row[x / 2] >> ((x & 1) ? 0 : 4)) & 0xF; break;
    // One bit per pixel, leftmost first: x = 0 is bit 7 and x = 9 is bit 6 of the second byte.
    default: index = (row[x / 8] >> (7 - (x & 7))) & 1; break;
  }
  // A short colour table leaves some index values without an entry; those pixels are black rather
  // than read past the table.
  if (index >= entries) return 0;
  const RGBQUAD& q = table[index];
  return (uint32_t{q.rgbRed} << 16) | (uint32_t{q.rgbGreen} << 8) | q.rgbBlue;
}

// The table starts after biSize bytes, not after sizeof(BITMAPINFOHEADER), so longer header
// versions work too.
const RGBQUAD* TableOf(const BITMAPINFO* info) {
  return reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(info) + info->bmiHeader.biSize);
}

// The whole DIB as a top-down RGB24 surface (caller destroys), null on failure.
cairo_surface_t* DecodeDib(const BITMAPINFO* info, const void* bits) {
  // The header must have passed DibHeaderOk, and bits must cover all rows, whichever part of the
  // picture the caller needs.
  const BITMAPINFOHEADER& h = info->bmiHeader;
  int32_t w = h.biWidth, height = std::abs(h.biHeight);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, height);
  // Even a failed surface has to be destroyed.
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
    // A positive height stores the bottom row first: for 4 rows, output row 0 comes from stored
    // row 3.
    const uint8_t* row = static_cast<const uint8_t*>(bits) +
                         static_cast<size_t>(h.biHeight < 0 ? y : height - 1 - y) * dstride;
    auto* out = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int32_t x = 0; x < w; ++x) out[x] = DibPixel(row, x, h.biBitCount, table, entries);
  }
  cairo_surface_mark_dirty(s);
  return s;
}

// Fonts are made in the fonts and text section below.
std::shared_ptr<FontObj> NewFont(const LOGFONT& lf);

// ---- Stock objects ----

std::map<int, uintptr_t>& Stock() {
  // Maps a stock index to the handle already made for it.
  static auto* m = new std::map<int, uintptr_t>;
  return *m;
}

// Creates a stock object on first request and returns the same handle from then on; 0 means an
// unknown index. The caller must hold gLock. NewDc depends on this for its default objects.
uintptr_t MakeStock(int index) {
  auto it = Stock().find(index);
  if (it != Stock().end()) return it->second;
  std::shared_ptr<Obj> o;
  switch (index) {
    case WHITE_BRUSH: case LTGRAY_BRUSH: case GRAY_BRUSH: case DKGRAY_BRUSH: case BLACK_BRUSH: case NULL_BRUSH: {
      // Indexed directly by the constant, so the order has to follow the values WHITE_BRUSH to
      // NULL_BRUSH, 0 to 5. The last entry is just a filler, as the null flag stops that brush
      // from painting.
      static const COLORREF kColors[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000, 0};
      auto b = std::make_shared<BrushObj>();
      b->color = kColors[index];
      b->null = index == NULL_BRUSH;
      o = b;
      break;
    }
    case SYSTEM_FONT: case DEFAULT_GUI_FONT: {
      LOGFONT lf{};
      // A positive height is a cell height and a negative one a character height; BuildFontDesc
      // makes 16 * 0.86 = 13.76 and 11 pixels of these.
      lf.lfHeight = index == SYSTEM_FONT ? 16 : -11;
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
  // Set before the handle is given out, so that DeleteObject cannot remove an object whose handle
  // is cached here.
  o->stock = true;
  uintptr_t h = AddObject(o);
  Stock()[index] = h;
  return h;
}

// Returns a share of the ownership, for a DC that must keep the object; Find lends a bare pointer.
// No error is set when the handle is unknown.
std::shared_ptr<Obj> Shared(uintptr_t h) {
  auto it = Objects().find(h);
  return it == Objects().end() ? nullptr : it->second;
}

// Last step of creating a DC: the caller has set type and context, and this adds the default
// objects and the handle. Since a font is present from here on, MakeLayout can use it without a
// null check.
HDC NewDc(std::unique_ptr<DcObj> dc) {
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
  // Both inputs are 24-bit pixels, and the result is too; the inversion needs the mask because ~
  // would set the top byte. BitBlt rejects unknown codes beforehand, so the default case is
  // WHITENESS alone.
  switch (rop) {
    case SRCCOPY: return s;
    case SRCAND: return s & d;
    case SRCPAINT: return s | d;
    case SRCINVERT: return s ^ d;
    case NOTSRCCOPY: return ~s & 0xFFFFFF;
    case BLACKNESS: return 0;
    default: return 0xFFFFFF;  // WHITENESS
  }
}

}  // namespace

// ======================================================================

int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  // The result -1 stands for a zero divisor or an overflow, but it can also be a true quotient, so
  // callers cannot tell them apart by the value.
  if (c == 0) return -1;
  // Two 32-bit factors fit in 64 bits, so the product is exact; the division then runs on
  // magnitudes, with the sign kept aside.
  int64_t p = int64_t{a} * b;
  bool neg = (p < 0) != (c < 0);
  uint64_t up = p < 0 ? static_cast<uint64_t>(-p) : static_cast<uint64_t>(p);
  uint64_t uc = c < 0 ? static_cast<uint64_t>(-int64_t{c}) : static_cast<uint64_t>(c);
  // Adding half the divisor rounds half away from zero: 5 * 1 / 2 gives (5 + 1) / 2 = 3, and -5
  // gives -3.
  uint64_t q = (up + uc / 2) / uc;
  // The negative side reaches one further, so that INT32_MIN is a valid result.
  if (q > static_cast<uint64_t>(INT32_MAX) + (neg ? 1 : 0)) return -1;
  return neg ? static_cast<int32_t>(-static_cast<int64_t>(q)) : static_cast<int32_t>(q);
}

// Out-of-range values are pulled to the nearest limit, not refused: 0 becomes 24 and 2000 becomes
// 960.
void SetScreenDpi(int dpi) { gDpi = std::clamp(dpi, 24, 960); }
int GetScreenDpi() { return gDpi; }

// ---- DCs ----

HDC GetScreenDC() {
  std::lock_guard<std::recursive_mutex> g(gLock);
  auto dc = std::make_unique<DcObj>();
  dc->type = DcType::Screen;
  // Cairo needs some surface for a context; one pixel is enough to lay out and measure text. The
  // context takes a reference of its own, and ~DcObj drops both.
  dc->scratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  dc->cr = cairo_create(dc->scratch);
  return NewDc(std::move(dc));
}

// The argument is checked if given, but the new DC takes nothing from it: it starts with a 1 x 1
// mono bitmap, so a real bitmap has to be selected before drawing.
HDC CreateCompatibleDC(HDC hdc) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  if (hdc && !FindDc(hdc)) return 0;
  auto dc = std::make_unique<DcObj>();
  dc->type = DcType::Memory;
  auto b = NewBitmap(1, 1, true);
  if (!b) return 0;
  // Guards the default bitmap against DeleteObject, so it can be selected again as long as the DC
  // exists.
  b->stock = true;
  dc->bitmapH = dc->ownBitmapH = AddObject(b);
  dc->bitmap = b;
  dc->cr = cairo_create(b->surface);
  HDC h = NewDc(std::move(dc));
  // Set after NewDc, which produces the handle; until then no other caller can see the bitmap, as
  // gLock is held.
  b->selectedIn = h;
  return h;
}

namespace {
// A DC drawing through cr, which it takes over; 87 when cr is null or failed.
HDC NewCairoDc(cairo_t* cr, DcType type) {
  // Ownership of cr passes in on the failure path too, so callers need no cleanup. The lock comes
  // later because no table is touched here.
  if (!cr || cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    if (cr) cairo_destroy(cr);
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::recursive_mutex> g(gLock);
  auto dc = std::make_unique<DcObj>();
  dc->type = type;
  dc->cr = cr;
  return NewDc(std::move(dc));
}
}  // namespace

HDC CreateSurfaceDC(cairo_surface_t* surface) {
  // Passing null sends a bad surface through the same error path as a bad context.
  if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return NewCairoDc(nullptr, DcType::Surface);
  return NewCairoDc(cairo_create(surface), DcType::Surface);
}

HDC CreateCairoDC(cairo_t* cr) {
  if (!cr || cairo_status(cr) != CAIRO_STATUS_SUCCESS) return NewCairoDc(nullptr, DcType::Cairo);
  // The extra reference is the one the DC gives up when it dies; the caller's own stays intact.
  return NewCairoDc(cairo_reference(cr), DcType::Cairo);
}

cairo_t* GetDCCairo(HDC hdc) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* dc = FindDc(hdc);
  // Lent, not given: selecting a bitmap makes the DC a new context, and DeleteDC drops it. Drawing
  // through this pointer does not run Begin and End.
  return dc ? dc->cr : nullptr;
}

bool DeleteDC(HDC hdc) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* dc = FindDc(hdc);
  if (!dc) return false;
  // Must run while the DC still exists; a bitmap left marked with the dead handle could not be
  // selected anywhere else.
  if (BitmapObj* b = DcBitmap(dc)) b->selectedIn = 0;
  // Erased directly from the table, since DeleteObject would keep it for its stock mark.
  if (dc->ownBitmapH) Objects().erase(dc->ownBitmapH);
  Dcs().erase(hdc);
  return true;
}

int GetDeviceCaps(HDC hdc, int index) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* dc = FindDc(hdc);
  if (!dc) return 0;
  switch (index) {
    case LOGPIXELSX: case LOGPIXELSY: return gDpi;
    case RASTERCAPS: return RC_BITBLT | RC_DI_BITMAP | RC_STRETCHBLT | RC_STRETCHDIB;
    case BITSPIXEL: {
      BitmapObj* b = DcBitmap(dc);
      // Bitmaps are mono or treated as 24-bit here, even when a DIB section has 32.
      return b && b->mono ? 1 : 24;
    }
    case PLANES: return 1;
    case HORZRES: case VERTRES: {
      cairo_surface_t* s = cairo_get_target(dc->cr);
      // Screen DCs have only a scratch pixel and vector surfaces no pixel size, so both get a
      // fixed screen size. Other DCs report their image, which for a memory DC is the selected
      // bitmap.
      if (dc->type == DcType::Screen || cairo_surface_get_type(s) != CAIRO_SURFACE_TYPE_IMAGE) {
        return index == HORZRES ? 1024 : 768;
      }
      return index == HORZRES ? cairo_image_surface_get_width(s) : cairo_image_surface_get_height(s);
    }
    default: return 0;
  }
}

// Puts an object into the slot of its kind and returns the handle that was there, so callers can
// restore it later. On failure it returns 0 and the DC is unchanged.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* dc = FindDc(hdc);
  if (!dc) return 0;
  // Holding a share here also keeps the object alive through the switch below.
  std::shared_ptr<Obj> o = Shared(object);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  uintptr_t prev = 0;
  switch (o->kind) {
    case Kind::Font:
      prev = dc->fontH;
      dc->font = o;
      dc->fontH = object;
      break;
    case Kind::Brush:
      prev = dc->brushH;
      dc->brush = o;
      dc->brushH = object;
      break;
    case Kind::Palette:
      prev = dc->paletteH;
      dc->palette = o;
      dc->paletteH = object;
      break;
    case Kind::Bitmap: {
      auto* b = static_cast<BitmapObj*>(o.get());
      // Two memory DCs may not hold one bitmap; selecting it again into the DC that has it passes.
      if (dc->type != DcType::Memory || (b->selectedIn && b->selectedIn != hdc)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      BitmapObj* old = DcBitmap(dc);
      prev = dc->bitmapH;
      // Cleared before the new mark is set: when the same bitmap is selected again, old and b are
      // one object and the mark must end up as hdc.
      if (old) old->selectedIn = 0;
      // Contexts cannot change their surface, so the DC gets a fresh one; translation, clip and
      // saved states do not carry over.
      cairo_destroy(dc->cr);
      dc->cr = cairo_create(b->surface);
      dc->bitmap = o;
      dc->bitmapH = object;
      b->selectedIn = hdc;
      break;
    }
    // Icons cannot be selected.
    default:
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
  }
  return prev;
}

// Gives the handle as selected; if the object was deleted meanwhile, the DC still draws with it,
// but the handle finds nothing in the table.
HGDIOBJ GetCurrentObject(HDC hdc, uint32_t type) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* dc = FindDc(hdc);
  if (!dc) return 0;
  switch (type) {
    case OBJ_FONT: return dc->fontH;
    case OBJ_BRUSH: return dc->brushH;
    case OBJ_PAL: return dc->paletteH;
    case OBJ_BITMAP: return dc->bitmapH;
    default: return 0;
  }
}

bool DeleteObject(HGDIOBJ object) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  auto it = Objects().find(object);
  if (it == Objects().end()) return Fail(ERROR_INVALID_HANDLE);
  // Callers may delete what they got from GetStockObject without harm.
  if (it->second->stock) return true;
  if (it->second->kind == Kind::Icon) return Fail(ERROR_INVALID_HANDLE);  // DestroyIcon
  Objects().erase(it);  // a DC still holding it keeps it alive
  return true;
}

int GetObject(HGDIOBJ object, int size, void* out) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  auto it = Objects().find(object);
  if (it == Objects().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  Obj* o = it->second.get();
  int need;
  switch (o->kind) {
    case Kind::Font: need = sizeof(LOGFONT); break;
    case Kind::Bitmap: need = sizeof(BITMAP); break;
    case Kind::Brush: need = sizeof(COLORREF); break;
    case Kind::Palette: need = sizeof(uint16_t); break;
    default: SetLastError(ERROR_INVALID_HANDLE); return 0;
  }
  // A null buffer asks for the size alone; otherwise nothing is written unless the whole structure
  // fits.
  if (!out) return need;
  if (size < need) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  switch (o->kind) {
    case Kind::Font: std::memcpy(out, &static_cast<FontObj*>(o)->lf, need); break;
    case Kind::Bitmap: {
      auto* b = static_cast<BitmapObj*>(o);
      BITMAP bm{};
      bm.bmWidth = b->w;
      bm.bmHeight = b->h;
      bm.bmPlanes = 1;
      bm.bmBitsPixel = b->mono ? 1 : b->dib ? b->dibBits : 24;
      // Plain and mono rows are given as if padded to 16 bits, though the surface is laid out
      // differently: 9 mono pixels give (9 + 15) / 16 * 2 = 2 bytes, 3 colour pixels (72 + 15) /
      // 16 * 2 = 10.
      bm.bmWidthBytes = b->mono ? ((b->w + 15) / 16) * 2 : b->dib ? DibStride(b->w, b->dibBits) : ((b->w * 24 + 15) / 16) * 2;
      // Null unless the bitmap is a DIB section with its own memory; the pointer stays owned by
      // the bitmap.
      bm.bmBits = b->dib;
      std::memcpy(out, &bm, need);
      break;
    }
    case Kind::Brush: std::memcpy(out, &static_cast<BrushObj*>(o)->color, need); break;
    default: {
      // The count of palette entries, which are not kept.
      uint16_t n = 0;
      std::memcpy(out, &n, need);
      break;
    }
  }
  return need;
}

uint32_t GetObjectType(HGDIOBJ object) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  auto dcIt = Dcs().find(object);
  if (dcIt != Dcs().end()) return dcIt->second->type == DcType::Memory ? OBJ_MEMDC : OBJ_DC;
  auto it = Objects().find(object);
  if (it == Objects().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  switch (it->second->kind) {
    case Kind::Font: return OBJ_FONT;
    case Kind::Bitmap: return OBJ_BITMAP;
    case Kind::Brush: return OBJ_BRUSH;
    case Kind::Palette: return OBJ_PAL;
    // An icon has no type code, so it gives 0 without setting an error.
    default: return 0;
  }
}

HGDIOBJ GetStockObject(int index) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  // Repeated calls give the same handle, which lasts for the life of the process.
  uintptr_t h = MakeStock(index);
  if (!h) SetLastError(ERROR_INVALID_PARAMETER);
  return h;
}

// ---- Colours and modes ----

int SetBkMode(HDC hdc, int mode) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* dc = FindDc(hdc);
  if (!dc) return 0;
  // Only the two known modes get in, so text drawing can treat whatever is not OPAQUE as
  // transparent. The result 0 means failure.
  if (mode != TRANSPARENT && mode != OPAQUE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int prev = dc->bkMode;
  dc->bkMode = mode;
  return prev;
}
int GetBkMode(HDC hdc) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* dc = FindDc(hdc);
  return dc ? dc->bkMode : 0;
}
namespace {
// One colour of a DC: the previous value, CLR_INVALID for a bad DC. set
// null only reads.
COLORREF DcColor(HDC hdc, COLORREF DcObj::*field, const COLORREF* set) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* dc = FindDc(hdc);
  if (!dc) return CLR_INVALID;
  COLORREF prev = dc->*field;
  // Clearing the top byte keeps stored colours distinct from CLR_INVALID, the failure result.
  if (set) dc->*field = *set & 0xFFFFFF;
  return prev;
}
}  // namespace
COLORREF SetTextColor(HDC hdc, COLORREF color) { return DcColor(hdc, &DcObj::text, &color); }
COLORREF GetTextColor(HDC hdc) { return DcColor(hdc, &DcObj::text, nullptr); }
COLORREF SetBkColor(HDC hdc, COLORREF color) { return DcColor(hdc, &DcObj::bk, &color); }
COLORREF GetBkColor(HDC hdc) { return DcColor(hdc, &DcObj::bk, nullptr); }

// ---- Bitmaps ----

HBITMAP CreateCompatibleBitmap(HDC hdc, int32_t width, int32_t height) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* dc = FindDc(hdc);
  if (!dc) return 0;
  bool mono = false;
  // The new bitmap follows the one selected in the DC. A fresh memory DC holds a mono one, so the
  // result is mono until a colour bitmap is selected.
  if (BitmapObj* b = DcBitmap(dc)) mono = b->mono;
  // A zero side gives a 1 x 1 mono bitmap instead of an error; negative sides still fail in
  // NewBitmap.
  if (width == 0 || height == 0) {
    width = height = 1;
    mono = true;
  }
  auto b = NewBitmap(width, height, mono);
  return b ? AddObject(b) : 0;
}

HBITMAP CreateBitmap(int32_t width, int32_t height, uint32_t planes, uint32_t bitsPixel, const void* bits) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  if (planes != 1 || (bitsPixel != 1 && bitsPixel != 24 && bitsPixel != 32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto b = NewBitmap(width, height, bitsPixel == 1);
  if (!b) return 0;
  if (bits) {
    uint8_t* data = cairo_image_surface_get_data(b->surface);
    int stride = cairo_image_surface_get_stride(b->surface);
    // Input rows are padded to 16 bits, unlike the rows of a DIB: 3 pixels of 24 bits take 9 bytes
    // and are stored in 10. Rows run top-down here.
    int32_t rowBytes = ((width * static_cast<int32_t>(bitsPixel) + 15) / 16) * 2;
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* row = static_cast<const uint8_t*>(bits) + static_cast<size_t>(y) * rowBytes;
      auto* out = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
      for (int32_t x = 0; x < width; ++x) {
        if (bitsPixel == 1) {
          // A set bit is white; the leftmost pixel is the highest bit of its byte.
          out[x] = (row[x / 8] >> (7 - (x & 7))) & 1 ? 0xFFFFFF : 0;
        } else {
          const uint8_t* p = row + x * (bitsPixel / 8);
          out[x] = (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
        }
      }
    }
    // Tells Cairo that the pixels were changed behind its back.
    cairo_surface_mark_dirty(b->surface);
  }
  return AddObject(b);
}

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, uint32_t usage, void** bits, void*, uint32_t) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  // Cleared first, so that the caller never finds an old pointer after a failure.
  if (bits) *bits = nullptr;
  if (hdc && !FindDc(hdc)) return 0;
  // Lower depths are refused because the conversion between DIB memory and surface handles whole
  // bytes of colour only.
  if (!info || !DibHeaderOk(&info->bmiHeader) || usage != DIB_RGB_COLORS ||
      (info->bmiHeader.biBitCount != 24 && info->bmiHeader.biBitCount != 32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const BITMAPINFOHEADER& h = info->bmiHeader;
  auto b = NewBitmap(h.biWidth, std::abs(h.biHeight), false);
  if (!b) return 0;
  b->dibBits = h.biBitCount;
  b->topDown = h.biHeight < 0;
  // Memory is set aside only when the caller asks for the pointer. Without it nobody can write to
  // the pixels directly, and the surface alone is enough.
  if (bits) {
    size_t size = static_cast<size_t>(DibStride(b->w, b->dibBits)) * b->h;
    // Zeroed, so both copies start out black and agree. The bitmap owns the memory; the pointer
    // handed out ends with it.
    b->dib = static_cast<uint8_t*>(calloc(size, 1));
    if (!b->dib) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    *bits = b->dib;
  }
  return AddObject(b);
}

int SetDIBits(HDC hdc, HBITMAP bitmap, uint32_t start, uint32_t lines, const void* bits, const BITMAPINFO* info,
              uint32_t usage) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  if (hdc && !FindDc(hdc)) return 0;
  auto* b = Find<BitmapObj>(bitmap, Kind::Bitmap);
  // false turns into 0 lines for the caller.
  if (!b) return Fail(ERROR_INVALID_HANDLE);
  if (!bits || !info || !DibHeaderOk(&info->bmiHeader) || usage != DIB_RGB_COLORS) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const BITMAPINFOHEADER& h = info->bmiHeader;
  int32_t srcH = std::abs(h.biHeight);
  if (start >= static_cast<uint32_t>(srcH)) return 0;
  lines = std::min<uint32_t>(lines, static_cast<uint32_t>(srcH) - start);
  // Brings in direct writes first, because the SurfaceToDib at the end rewrites the whole DIB
  // memory.
  DibToSurface(b);
  uint8_t* data = cairo_image_surface_get_data(b->surface);
  int stride = cairo_image_surface_get_stride(b->surface);
  int32_t dstride = DibStride(h.biWidth, h.biBitCount);
  const RGBQUAD* table = TableOf(info);
  uint32_t entries = TableEntries(&h);
  // Nothing is scaled: extra source columns are dropped, and bitmap columns beyond the source stay
  // as they are.
  int32_t w = std::min(h.biWidth, b->w);
  // Scan line i of the DIB (0 = bottom for bottom-up) is row i - start of bits.
  for (uint32_t i = start; i < start + lines; ++i) {
    int32_t y = h.biHeight < 0 ? static_cast<int32_t>(i) : srcH - 1 - static_cast<int32_t>(i);
    // Bitmaps of another height line up at the bottom (bottom-up) or top.
    int32_t ty = h.biHeight < 0 ? y : y - (srcH - b->h);
    if (ty < 0 || ty >= b->h) continue;
    const uint8_t* row = static_cast<const uint8_t*>(bits) + static_cast<size_t>(i - start) * dstride;
    auto* out = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(ty) * stride);
    for (int32_t x = 0; x < w; ++x) {
      uint32_t p = DibPixel(row, x, h.biBitCount, table, entries);
      // On a mono bitmap a channel sum of 384 or more becomes white: grey 0x80 gives 3 * 128 =
      // 384, grey 0x7F gives 381 and turns black.
      out[x] = b->mono ? ((p & 0xFF) + ((p >> 8) & 0xFF) + (p >> 16) >= 384 ? 0xFFFFFF : 0) : p;
    }
  }
  cairo_surface_mark_dirty(b->surface);
  SurfaceToDib(b);
  // Counts the lines taken from the source, including those that fell outside the bitmap.
  return static_cast<int>(lines);
}

int GetDIBits(HDC hdc, HBITMAP bitmap, uint32_t start, uint32_t lines, void* bits, BITMAPINFO* info,
              uint32_t usage) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  if (hdc && !FindDc(hdc)) return 0;
  auto* b = Find<BitmapObj>(bitmap, Kind::Bitmap);
  if (!b) return Fail(ERROR_INVALID_HANDLE);
  if (!info || usage != DIB_RGB_COLORS || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  BITMAPINFOHEADER& h = info->bmiHeader;
  // Without a buffer the call fills in the header, so that the caller can size its memory and call
  // again. A bit count already set is kept and used for biSizeImage; 0 is replaced by the bitmap's
  // own.
  if (!bits) {
    if (h.biBitCount == 0) h.biBitCount = b->mono ? 1 : b->dib ? b->dibBits : 24;
    h.biWidth = b->w;
    h.biHeight = b->h;
    h.biPlanes = 1;
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<uint32_t>(DibStride(b->w, h.biBitCount)) * b->h;
    return b->h;
  }
  if (h.biBitCount != 24 && h.biBitCount != 32) return Fail(ERROR_INVALID_PARAMETER);
  // The header must match the bitmap's size, and the sign of the height picks the row order of the
  // output.
  if (h.biWidth != b->w || (h.biHeight != b->h && h.biHeight != -b->h)) return Fail(ERROR_INVALID_PARAMETER);
  if (start >= static_cast<uint32_t>(b->h)) return 0;
  lines = std::min<uint32_t>(lines, static_cast<uint32_t>(b->h) - start);
  // Reading also needs this, since the owner of a DIB section may have written pixels since the
  // last call.
  DibToSurface(b);
  cairo_surface_flush(b->surface);
  const uint8_t* data = cairo_image_surface_get_data(b->surface);
  int stride = cairo_image_surface_get_stride(b->surface);
  int32_t dstride = DibStride(b->w, h.biBitCount);
  int bpp = h.biBitCount / 8;
  for (uint32_t i = start; i < start + lines; ++i) {
    int32_t y = h.biHeight < 0 ? static_cast<int32_t>(i) : b->h - 1 - static_cast<int32_t>(i);
    auto* in = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    uint8_t* row = static_cast<uint8_t*>(bits) + static_cast<size_t>(i - start) * dstride;
    // Clears the padding at the row's end and, at 32 bits, the fourth byte, which the loop below
    // leaves out.
    std::memset(row, 0, dstride);
    for (int32_t x = 0; x < b->w; ++x) {
      uint8_t* p = row + x * bpp;
      p[0] = in[x] & 0xFF;
      p[1] = (in[x] >> 8) & 0xFF;
      p[2] = (in[x] >> 16) & 0xFF;
    }
  }
  // The size of the whole image, even when fewer lines were copied.
  h.biSizeImage = static_cast<uint32_t>(dstride) * b->h;
  return static_cast<int>(lines);
}

int StretchDIBits(HDC hdc, int32_t xDest, int32_t yDest, int32_t destWidth, int32_t destHeight, int32_t xSrc,
                  int32_t ySrc, int32_t srcWidth, int32_t srcHeight, const void* bits, const BITMAPINFO* info,
                  uint32_t usage, uint32_t rop) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* dc = FindDc(hdc);
  if (!dc) return 0;
  // Only a plain copy is supported. Negative source and destination sizes are allowed and mirror
  // the picture.
  if (!bits || !info || !DibHeaderOk(&info->bmiHeader) || usage != DIB_RGB_COLORS || rop != SRCCOPY ||
      srcWidth == 0 || srcHeight == 0) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // An empty destination still reports the source lines and skips the decoding.
  if (destWidth == 0 || destHeight == 0) return srcHeight < 0 ? -srcHeight : srcHeight;
  cairo_surface_t* src = DecodeDib(info, bits);
  if (!src) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  // In a bottom-up image of 100 rows, ySrc 10 with srcHeight 20 means rows 10 to 30 from the
  // bottom, so top becomes 100 - 30 = 70.
  int32_t imgH = std::abs(info->bmiHeader.biHeight);
  // Bottom-up DIBs count the source y from their bottom line.
  double top = info->bmiHeader.biHeight > 0 ? imgH - (static_cast<double>(ySrc) + srcHeight) : ySrc;
  Begin(dc);
  cairo_t* cr = dc->cr;
  cairo_save(cr);
  // The corners are sorted, so a negative size gives a proper rectangle: xDest 100 with destWidth
  // -50 clips to 50 to 100. The clip is needed because the paint below would otherwise cover the
  // whole target.
  cairo_rectangle(cr, std::min(xDest, xDest + destWidth), std::min(yDest, yDest + destHeight), std::abs(destWidth),
                  std::abs(destHeight));
  cairo_clip(cr);
  cairo_translate(cr, xDest, yDest);
  // When the signs of destination and source differ, the factor is negative and mirrors the
  // picture: -50 over 25 gives -2, drawn leftwards from xDest.
  cairo_scale(cr, static_cast<double>(destWidth) / srcWidth, static_cast<double>(destHeight) / srcHeight);
  // Shifts the image so that the wanted corner of the source falls on the translated origin.
  cairo_set_source_surface(cr, src, -xSrc, -top);
  // Nearest sampling copies source colours as they are, without blending neighbours.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  // Samples outside the image repeat its edge pixels instead of being transparent.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  // Restoring removes clip and scale and lets go of src as the source, so the destroy below frees
  // it.
  cairo_restore(cr);
  cairo_surface_flush(cairo_get_target(cr));
  cairo_surface_destroy(src);
  End(dc);
  return std::abs(srcHeight);
}

bool BitBlt(HDC dest, int32_t x, int32_t y, int32_t width, int32_t height, HDC src, int32_t xSrc, int32_t ySrc,
            uint32_t rop) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* d = FindDc(dest);
  if (!d) return false;
  // BLACKNESS and WHITENESS ignore the source, so src is not looked up and may be 0.
  bool needSrc = rop != BLACKNESS && rop != WHITENESS;
  if (rop != SRCCOPY && rop != SRCAND && rop != SRCPAINT && rop != SRCINVERT && rop != NOTSRCCOPY && needSrc) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  DcObj* s = nullptr;
  if (needSrc && !(s = FindDc(src))) return false;
  // Checked after the handles and the code, so bad arguments are reported even for an empty blit.
  if (width <= 0 || height <= 0) return true;
  // Kept in 64 bits because the cut of the source below moves them.
  int64_t x64 = x, y64 = y;
  Begin(d);
  // When both DCs are the same, one conversion is enough.
  if (s && s != d) Begin(s);
  Target dt;
  if (!GetTarget(d, true, &dt)) return false;
  // The source rectangle is cut to the source image; the destination follows.
  std::vector<uint32_t> buf;
  int32_t sw = 0;
  bool srcMono = false;
  COLORREF srcBk = 0;
  if (s) {
    Target st;
    if (!GetTarget(s, false, &st)) return false;
    srcMono = st.mono;
    srcBk = s->bk;
    int64_t sx0 = int64_t{xSrc} + st.ox, sy0 = int64_t{ySrc} + st.oy;
    // With xSrc -3, width 10 and no offset, the source is cut to columns 0 to 7; x64 then moves
    // right by 3 and the width becomes 7, so each pixel keeps its place.
    RECT sr = Clip64(sx0, sy0, sx0 + width, sy0 + height, RECT{0, 0, st.w, st.h});
    if (Empty(sr)) return true;
    x64 += sr.left - sx0;
    y64 += sr.top - sy0;
    width = sr.right - sr.left;
    height = sr.bottom - sr.top;
    sw = width;
    // Copied first, so that a blit within one image reads the old pixels.
    buf.resize(static_cast<size_t>(width) * height);
    for (int32_t r = 0; r < height; ++r) {
      std::memcpy(&buf[static_cast<size_t>(r) * width], st.At(sr.left, sr.top + r), width * sizeof(uint32_t));
    }
  }
  // Destination in device pixels, cut to the surface (the clip is inside it).
  const int64_t dx0 = x64 + dt.ox, dy0 = y64 + dt.oy;
  // dx0 and dy0 stay uncut: the loops use them to find the matching pixel in buf after dr has been
  // cut.
  RECT dr = Clip64(dx0, dy0, dx0 + width, dy0 + height, RECT{0, 0, dt.w, dt.h});
  uint32_t fg = ToPixel(d->text), bg = ToPixel(d->bk), srcBkPx = ToPixel(srcBk);
  // Whole rows can be copied when no pixel needs converting: same kind on both sides, and no alpha
  // byte to set.
  const bool plainCopy = s && rop == SRCCOPY && srcMono == dt.mono && !dt.argb;
  for (const RECT& c : dt.clip) {
    RECT r = Intersect(dr, c);
    // Each clip rectangle is handled by one of the two loops, depending on plainCopy. A part of
    // the blit outside the clip is in no rectangle and stays untouched.
    for (int32_t py = r.top; py < r.bottom && plainCopy && r.right > r.left; ++py) {
      std::memcpy(dt.At(r.left, py), &buf[static_cast<size_t>(py - dy0) * sw + (r.left - dx0)],
                  static_cast<size_t>(r.right - r.left) * sizeof(uint32_t));
    }
    for (int32_t py = r.top; py < r.bottom && !plainCopy; ++py) {
      uint32_t* out = dt.At(0, py);
      for (int32_t px = r.left; px < r.right; ++px) {
        uint32_t sp = 0;
        if (s) {
          // For dx0 = 20 and px = 23 this reads column 3 of the copied row.
          sp = buf[static_cast<size_t>(py - dy0) * sw + (px - dx0)] & 0xFFFFFF;
          if (srcMono && !dt.mono) {
            // A mono source takes on the destination's colours: white becomes its background
            // colour and black its text colour.
            sp = sp ? bg : fg;
          } else if (!srcMono && dt.mono) {
            // Going to mono, pixels in the source DC's background colour turn white and others
            // black, which is how masks are made from a picture.
            sp = sp == srcBkPx ? 0xFFFFFF : 0;
          }
        }
        uint32_t v = Rop(rop, sp, out[px] & 0xFFFFFF);
        out[px] = dt.argb ? (v | 0xFF000000) : v;
      }
    }
  }
  // Has to precede End, which reads the surface back into the DIB memory.
  cairo_surface_mark_dirty(dt.surface);
  End(d);
  return true;
}

namespace {
// The pixel of the DC's target at logical (x, y); null outside its clip.
uint32_t* PixelAt(DcObj* dc, int32_t x, int32_t y, Target* t) {
  // Makes direct DIB writes visible. Every call converts the whole DIB section, so single pixel
  // access is costly there.
  Begin(dc);
  if (!GetTarget(dc, true, t)) return nullptr;
  // Widened, so that adding the offset to an extreme coordinate cannot overflow.
  int64_t px = int64_t{x} + t->ox, py = int64_t{y} + t->oy;
  // The clip rectangles were already cut to the surface, so a hit here is also a valid address for
  // At.
  for (const RECT& c : t->clip) {
    if (px >= c.left && px < c.right && py >= c.top && py < c.bottom) {
      return t->At(static_cast<int>(px), static_cast<int>(py));
    }
  }
  return nullptr;
}
}  // namespace

COLORREF GetPixel(HDC hdc, int32_t x, int32_t y) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* dc = FindDc(hdc);
  if (!dc) return CLR_INVALID;
  Target t;
  uint32_t* p = PixelAt(dc, x, y, &t);
  // A point outside the clip gives CLR_INVALID too, even if the surface has a pixel there.
  return p ? ToColor(*p & 0xFFFFFF) : CLR_INVALID;
}

COLORREF SetPixel(HDC hdc, int32_t x, int32_t y, COLORREF color) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* dc = FindDc(hdc);
  if (!dc) return CLR_INVALID;
  Target t;
  uint32_t* p = PixelAt(dc, x, y, &t);
  if (!p) return CLR_INVALID;
  uint32_t v = ToPixel(color & 0xFFFFFF);
  // Only exact white stays white on a mono bitmap, others turn black; FillRect instead goes by
  // brightness.
  if (t.mono) v = v == 0xFFFFFF ? v : 0;
  *p = t.argb ? (v | 0xFF000000) : v;
  cairo_surface_mark_dirty(t.surface);
  End(dc);
  // Returns the colour as stored, which on a mono bitmap may differ from the one asked for.
  return ToColor(v);
}

cairo_surface_t* GetBitmapSurface(HBITMAP bitmap) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  auto* b = Find<BitmapObj>(bitmap, Kind::Bitmap);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Later direct writes to the DIB memory are not seen in the surface until the next call that
  // converts.
  DibToSurface(b);
  // No reference is added: the surface belongs to the bitmap and goes with it.
  return b->surface;
}

// ---- Brushes ----

HBRUSH CreateSolidBrush(COLORREF color) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  auto b = std::make_shared<BrushObj>();
  b->color = color & 0xFFFFFF;
  return AddObject(b);
}

bool FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* dc = FindDc(hdc);
  if (!dc) return false;
  // Found by handle, not taken from the DC: the brush selected there plays no part.
  auto* b = Find<BrushObj>(brush, Kind::Brush);
  if (!b) return Fail(ERROR_INVALID_HANDLE);
  if (!rect) return Fail(ERROR_INVALID_PARAMETER);
  if (b->null || Empty(*rect)) return true;
  Begin(dc);
  COLORREF c = b->color;
  if (BitmapObj* bm = DcBitmap(dc); bm && bm->mono) {
    // Yellow sums to 510 and becomes white; blue has 255 and becomes black.
    c = (c & 0xFF) + ((c >> 8) & 0xFF) + ((c >> 16) & 0xFF) >= 384 ? 0xFFFFFF : 0;
  }
  // Save and restore keep the source colour from leaking into later drawing on the same context.
  cairo_save(dc->cr);
  SetSource(dc->cr, c);
  // Computed in doubles, so the width of a rectangle spanning the full int range is still right.
  cairo_rectangle(dc->cr, rect->left, rect->top, static_cast<double>(rect->right) - rect->left,
                  static_cast<double>(rect->bottom) - rect->top);
  cairo_fill(dc->cr);
  cairo_restore(dc->cr);
  End(dc);
  return true;
}

// ---- Fonts and text ----

namespace {

// The name may fill the whole array without a terminator; strnlen stops at its end.
std::string BoundedFace(const char* face) { return std::string(face, strnlen(face, LF_FACESIZE)); }

// Turns the LOGFONT into a Pango description owned by f. A negative height is taken as pixels
// directly, so -16 gives 16; a positive one includes spacing, so 20 gives 17.2; 0 gives 13.
void BuildFontDesc(FontObj* f) {
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, MapFaceName(BoundedFace(f->lf.lfFaceName)).c_str());
  double px;
  if (f->lf.lfHeight < 0) {
    px = -static_cast<double>(f->lf.lfHeight);
  } else if (f->lf.lfHeight > 0) {
    px = f->lf.lfHeight * 0.86;  // cell height to character height
  } else {
    px = 13;
  }
  // Keeps extreme heights in a range that Pango can be given.
  px = std::clamp(px, 1.0, 2000.0);
  // An absolute size is in device units, so the screen DPI has no effect on it.
  pango_font_description_set_absolute_size(d, px * PANGO_SCALE);
  // A weight of 0 means the caller does not care and becomes normal, 400.
  int weight = f->lf.lfWeight == 0 ? 400 : std::clamp(f->lf.lfWeight, 100, 1000);
  pango_font_description_set_weight(d, static_cast<PangoWeight>(weight));
  if (f->lf.lfItalic) pango_font_description_set_style(d, PANGO_STYLE_ITALIC);
  f->desc = d;
}

std::shared_ptr<FontObj> NewFont(const LOGFONT& lf) {
  auto f = std::make_shared<FontObj>();
  f->lf = lf;
  // The name is measured in the caller's copy and cut to leave room for the terminator.
  size_t n = strnlen(lf.lfFaceName, LF_FACESIZE);
  if (n == LF_FACESIZE) n = LF_FACESIZE - 1;  // the stored copy is always terminated
  // Clearing the array first also wipes whatever followed the terminator, so GetObject hands back
  // only the name and zeros.
  std::memset(f->lf.lfFaceName, 0, LF_FACESIZE);
  std::memcpy(f->lf.lfFaceName, lf.lfFaceName, n);
  BuildFontDesc(f.get());
  return f;
}

// Text valid for Pango: bytes that are not UTF-8 become '?'.
std::string SafeUtf8(const std::string& s) {
  // Each bad byte is replaced by one '?', so the length stays the same and byte offsets into the
  // text, such as DrawText's underline, remain valid.
  std::string out = s;
  const char* end = nullptr;
  size_t pos = 0;
  // Checking resumes at the byte just replaced, which is now valid, so every round moves forward
  // and the loop ends.
  while (!g_utf8_validate(out.c_str() + pos, static_cast<gssize>(out.size() - pos), &end)) {
    pos = static_cast<size_t>(end - out.c_str());
    out[pos] = '?';
  }
  return out;
}

// Shared by drawing and measuring, so both see the same font, options and text. The caller
// releases the layout with g_object_unref.
PangoLayout* MakeLayout(DcObj* dc, const std::string& text) {
  PangoLayout* layout = pango_cairo_create_layout(dc->cr);
  // Fixed rendering options: the same pixels on every machine.
  cairo_font_options_t* fo = cairo_font_options_create();
  cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_ON);
  pango_cairo_context_set_font_options(pango_layout_get_context(layout), fo);
  cairo_font_options_destroy(fo);
  // Not null: NewDc selects a font and SelectObject only swaps it for another.
  auto* f = static_cast<FontObj*>(dc->font.get());
  pango_layout_set_font_description(layout, f->desc);
  std::string safe = SafeUtf8(text);
  pango_layout_set_text(layout, safe.c_str(), static_cast<int>(safe.size()));
  if (f->lf.lfUnderline || f->lf.lfStrikeOut) {
    PangoAttrList* attrs = pango_attr_list_new();
    // A new attribute covers the whole text unless its indices are set.
    if (f->lf.lfUnderline) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (f->lf.lfStrikeOut) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  // The font options were changed on the context after the layout was made; this makes Pango drop
  // what it had worked out before.
  pango_layout_context_changed(layout);
  return layout;
}

// A negative count means the text is terminated; otherwise it ends at count bytes or an earlier
// terminator. Callers rule out null first.
std::string TextArg(const char* text, int count) {
  if (count < 0) return std::string(text);
  return std::string(text, strnlen(text, static_cast<size_t>(count)));
}

}  // namespace

HFONT CreateFontIndirect(const LOGFONT* font) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  if (!font) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The structure is copied, so the caller may reuse it.
  return AddObject(NewFont(*font));
}

std::string MapFaceName(const std::string& face) {
  static const std::pair<const char*, const char*> kMap[] = {
      {"MS Shell Dlg", "DejaVu Sans"},      {"MS Shell Dlg 2", "DejaVu Sans"},  {"MS Sans Serif", "DejaVu Sans"},
      {"Microsoft Sans Serif", "DejaVu Sans"}, {"Tahoma", "DejaVu Sans"},     {"Arial", "DejaVu Sans"},
      {"Verdana", "DejaVu Sans"},           {"Segoe UI", "DejaVu Sans"},      {"System", "DejaVu Sans"},
      {"Helvetica", "DejaVu Sans"},         {"Arial Black", "DejaVu Sans"},   {"Courier New", "DejaVu Sans Mono"},
      {"Courier", "DejaVu Sans Mono"},      {"Lucida Console", "DejaVu Sans Mono"},
      {"Fixedsys", "DejaVu Sans Mono"},     {"Terminal", "DejaVu Sans Mono"}, {"Times New Roman", "DejaVu Serif"},
      {"Times", "DejaVu Serif"},            {"Georgia", "DejaVu Serif"}};
  for (const auto& [from, to] : kMap) {
    // Names are compared without regard to case. A name not in the list is passed to Pango
    // unchanged, and an empty one gets the default.
    if (strcasecmp(face.c_str(), from) == 0) return to;
  }
  return face.empty() ? "DejaVu Sans" : face;
}

// Strips prefixes, lays the text out, then either reports its size (DT_CALCRECT) or places and
// draws it. It returns the text height, or 0 on failure.
int DrawText(HDC hdc, const char* text, int count, RECT* rect, uint32_t format) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* dc = FindDc(hdc);
  if (!dc) return 0;
  if (!text || !rect) return Fail(ERROR_INVALID_PARAMETER);
  std::string raw = TextArg(text, count);
  // Mnemonic prefixes: "&x" underlines x, "&&" is one '&'.
  std::string s;
  // Byte offset in s of the marked letter, -1 when there is none.
  int underline = -1;
  if (format & DT_NOPREFIX) {
    s = raw;
  } else {
    // "&Save && exit" becomes "Save & exit" with underline 0. The character after '&' is copied in
    // either case.
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '&' && i + 1 < raw.size()) {
        ++i;
        // Only the first marked letter counts; DT_HIDEPREFIX still removes the '&' but leaves out
        // the line.
        if (raw[i] != '&' && underline < 0 && !(format & DT_HIDEPREFIX)) underline = static_cast<int>(s.size());
      } else if (raw[i] == '&') {
        // A lone '&' at the end has nothing to mark and is dropped.
        continue;
      }
      s += raw[i];
    }
  }
  bool single = format & DT_SINGLELINE;
  PangoLayout* layout = MakeLayout(dc, s);
  if (underline >= 0) {
    PangoAttrList* attrs = pango_layout_get_attributes(layout);
    // The font's own underline or strikeout may be in this list, so it is copied and extended, not
    // replaced.
    attrs = attrs ? pango_attr_list_copy(attrs) : pango_attr_list_new();
    PangoAttribute* a = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
    a->start_index = static_cast<guint>(underline);
    // The end is the start of the next character, so a letter of several bytes is underlined in
    // full.
    a->end_index = static_cast<guint>(g_utf8_next_char(pango_layout_get_text(layout) + underline) -
                                      pango_layout_get_text(layout));
    pango_attr_list_insert(attrs, a);
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  // Widths in 64 bits: any rectangle a caller passes is measured without overflow.
  const int64_t W = int64_t{rect->right} - rect->left, H = int64_t{rect->bottom} - rect->top;
  // The upper limit leaves room for Pango's units: 1048576 * 1024 is 2^30 and still fits an int.
  // At least 1 is used for empty or inverted rectangles.
  const int layoutWidth = static_cast<int>(std::clamp<int64_t>(W, 1, 1 << 20));
  if (single) pango_layout_set_single_paragraph_mode(layout, TRUE);
  PangoAlignment align = (format & DT_CENTER) ? PANGO_ALIGN_CENTER : (format & DT_RIGHT) ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT;
  pango_layout_set_alignment(layout, align);
  bool widthSet = false;
  if ((format & DT_WORDBREAK) && !single) {
    pango_layout_set_width(layout, layoutWidth * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    // With a width set, Pango aligns the lines within it; otherwise the x offset is worked out
    // below.
    widthSet = true;
  } else if ((format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS | DT_PATH_ELLIPSIS)) && !(format & DT_CALCRECT)) {
    // DT_CALCRECT is kept out of this branch, so that measuring gives the full width and not the
    // shortened one.
    pango_layout_set_width(layout, layoutWidth * PANGO_SCALE);
    pango_layout_set_ellipsize(layout, (format & DT_PATH_ELLIPSIS) ? PANGO_ELLIPSIZE_MIDDLE : PANGO_ELLIPSIZE_END);
    widthSet = true;
  }
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  int32_t tw = logical.width, th = logical.height;
  if (format & DT_CALCRECT) {
    if (widthSet) {
      // The widest line, measured without the alignment's offset.
      int32_t widest = 0;
      // Aligned lines are offset within the layout width, so each line is measured by itself and
      // the widest one wins.
      for (int i = 0, n = pango_layout_get_line_count(layout); i < n; ++i) {
        PangoRectangle lr;
        pango_layout_line_get_pixel_extents(pango_layout_get_line_readonly(layout, i), nullptr, &lr);
        widest = std::max(widest, lr.width);
      }
      tw = widest;
    }
    // Left and top stay, only right and bottom move; nothing is drawn.
    rect->right = Clamp32(int64_t{rect->left} + tw);
    rect->bottom = Clamp32(int64_t{rect->top} + th);
    g_object_unref(layout);
    return th;
  }
  double x = rect->left, y = rect->top;
  if (!widthSet) {
    // For W = 100 and tw = 40 the text starts 30 in. Text wider than the rectangle gets a negative
    // offset and sticks out on both sides.
    if (format & DT_CENTER) x = rect->left + static_cast<double>((W - tw) / 2);
    else if (format & DT_RIGHT) x = static_cast<double>(rect->right) - tw;
  }
  // Vertical placement applies to single lines only; other text starts at the top.
  if (single) {
    if (format & DT_VCENTER) y = rect->top + static_cast<double>((H - th) / 2);
    else if (format & DT_BOTTOM) y = static_cast<double>(rect->bottom) - th;
  }
  Begin(dc);
  cairo_t* cr = dc->cr;
  cairo_save(cr);
  // The clip is set inside the save, so it ends with the restore and adds to the DC's own clip.
  if (!(format & DT_NOCLIP)) {
    cairo_rectangle(cr, rect->left, rect->top, static_cast<double>(W), static_cast<double>(H));
    cairo_clip(cr);
  }
  // Subtracting logical.x puts the left edge of the text at x; with a width set that offset is
  // Pango's alignment and must stay.
  double ox = widthSet ? x : x - logical.x;
  if (dc->bkMode == OPAQUE) {
    SetSource(cr, dc->bk);
    // Fills the text's own box, not the whole rectangle, and has to come before the text.
    cairo_rectangle(cr, ox + logical.x, y, tw, th);
    cairo_fill(cr);
  }
  SetSource(cr, dc->text);
  cairo_move_to(cr, ox, y - logical.y);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
  End(dc);
  return th;
}

bool TextOut(HDC hdc, int32_t x, int32_t y, const char* text, int count) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* dc = FindDc(hdc);
  if (!dc) return false;
  if (!text) return Fail(ERROR_INVALID_PARAMETER);
  PangoLayout* layout = MakeLayout(dc, TextArg(text, count));
  // Line breaks do not start a new line; the text stays one paragraph. The point (x, y) is the top
  // left corner of the layout.
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  int tw, th;
  pango_layout_get_pixel_size(layout, &tw, &th);
  Begin(dc);
  cairo_t* cr = dc->cr;
  cairo_save(cr);
  if (dc->bkMode == OPAQUE) {
    SetSource(cr, dc->bk);
    cairo_rectangle(cr, x, y, tw, th);
    cairo_fill(cr);
  }
  SetSource(cr, dc->text);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
  End(dc);
  return true;
}

bool GetTextExtentPoint32(HDC hdc, const char* text, int count, SIZE* size) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* dc = FindDc(hdc);
  if (!dc) return false;
  if (!text || !size) return Fail(ERROR_INVALID_PARAMETER);
  // Same steps as in TextOut, so the size reported is the size TextOut fills.
  PangoLayout* layout = MakeLayout(dc, TextArg(text, count));
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  int w, h;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  size->cx = w;
  size->cy = h;
  return true;
}

// ---- Palettes ----

HPALETTE CreatePalette(const LOGPALETTE* palette) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  // Only the version is checked; the entries of the LOGPALETTE are not read.
  if (!palette || palette->palVersion != 0x300) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return AddObject(std::make_shared<PaletteObj>());
}

HPALETTE SelectPalette(HDC hdc, HPALETTE palette, bool) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  if (!FindDc(hdc)) return 0;
  // Keeps SelectObject from selecting an object of another kind through this call.
  if (!Find<PaletteObj>(palette, Kind::Palette)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return SelectObject(hdc, palette);
}

uint32_t RealizePalette(HDC hdc) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  // There are no entries to map, so a valid DC reports 0.
  return FindDc(hdc) ? 0 : static_cast<uint32_t>(GDI_ERROR);
}

// ---- Icons ----

namespace {

// Draws one of the system icons on a transparent 32 x 32 image, which the caller owns. The ids
// share the last step, which centres a letter when mark is set.
cairo_surface_t* StockIconImage(uintptr_t id) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32);
  cairo_t* cr = cairo_create(s);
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
      // Half-pixel coordinates make a line of width 1 cover whole pixels instead of blurring over
      // two.
      cairo_rectangle(cr, 3.5, 5.5, 25, 21);
      cairo_stroke(cr);
      break;
  }
  if (mark) {
    // Black on the yellow triangle, white on the discs.
    cairo_set_source_rgb(cr, id == IDI_EXCLAMATION ? 0 : 1, id == IDI_EXCLAMATION ? 0 : 1, id == IDI_EXCLAMATION ? 0 : 1);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 20);
    cairo_text_extents_t e;
    cairo_text_extents(cr, mark, &e);
    // Centres the ink of the letter by its extents: a height of 14 with bearing -14 puts the
    // baseline at 16 - 7 + 14 = 23, so the ink runs from 9 to 23. The triangle's letter sits 3
    // lower, where the shape is wider.
    cairo_move_to(cr, 16 - e.width / 2 - e.x_bearing, (id == IDI_EXCLAMATION ? 19 : 16) - e.height / 2 - e.y_bearing);
    cairo_show_text(cr, mark);
  }
  cairo_destroy(cr);
  cairo_surface_flush(s);
  return s;
}

}  // namespace

HICON LoadIcon(HINSTANCE module, uintptr_t id) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  // Only the built-in icons exist, so a module or an id outside the range fails.
  if (module || id < IDI_APPLICATION || id > IDI_ASTERISK) {
    SetLastError(kErrResourceNotFound);
    return 0;
  }
  // Each icon is drawn once and its handle reused.
  static std::map<uintptr_t, uintptr_t>* stockIcons = new std::map<uintptr_t, uintptr_t>;
  auto it = stockIcons->find(id);
  if (it != stockIcons->end()) return it->second;
  auto icon = std::make_shared<IconObj>();
  icon->image = StockIconImage(id);
  icon->w = icon->h = 32;
  // Makes DestroyIcon leave the object in place, or the cached handle would go dead.
  icon->stock = true;
  uintptr_t h = AddObject(icon);
  (*stockIcons)[id] = h;
  return h;
}

HICON CreateIconIndirect(const ICONINFO* info) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto* mask = Find<BitmapObj>(info->hbmMask, Kind::Bitmap);
  auto* color = info->hbmColor ? Find<BitmapObj>(info->hbmColor, Kind::Bitmap) : nullptr;
  // The mask is required and the colour bitmap optional, but a colour handle that is given must be
  // valid.
  if (!mask || (info->hbmColor && !color)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // Bitmaps of different sizes are cut to the part they share.
  int32_t w = color ? std::min(color->w, mask->w) : mask->w;
  int32_t h = color ? std::min(color->h, mask->h) : mask->h;
  auto icon = std::make_shared<IconObj>();
  icon->image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  icon->w = w;
  icon->h = h;
  // Either bitmap can be a DIB section with newer pixels in its own memory.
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
      // Any mask pixel that is not black is transparent; black ones take the colour, or stay black
      // without a colour bitmap.
      bool transparent = (m[x] & 0xFFFFFF) != 0;
      uint32_t c = cd ? reinterpret_cast<const uint32_t*>(cd + static_cast<size_t>(y) * cstride)[x] & 0xFFFFFF : 0;
      // Cairo's ARGB32 holds colours multiplied by alpha, so a transparent pixel has to be 0
      // throughout; at alpha 255 the colour is unchanged.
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
  // Erasing by handle destroys the icon here, since icons cannot be selected into a DC and held
  // there.
  if (!i->stock) Objects().erase(icon);
  return true;
}

bool DrawIconEx(HDC hdc, int32_t x, int32_t y, HICON icon, int32_t width, int32_t height) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* dc = FindDc(hdc);
  if (!dc) return false;
  auto* i = Find<IconObj>(icon, Kind::Icon);
  if (!i) return Fail(ERROR_INVALID_HANDLE);
  // Width and height are replaced separately, so giving one alone stretches the icon.
  if (width <= 0) width = i->w;
  if (height <= 0) height = i->h;
  Begin(dc);
  cairo_t* cr = dc->cr;
  cairo_save(cr);
  cairo_rectangle(cr, x, y, width, height);
  cairo_clip(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, static_cast<double>(width) / i->w, static_cast<double>(height) / i->h);
  cairo_set_source_surface(cr, i->image, 0, 0);
  // Painted with the default operator, so transparent parts leave the background visible.
  cairo_paint(cr);
  cairo_restore(cr);
  End(dc);
  return true;
}

// Zero sizes select the icon's own size.
bool DrawIcon(HDC hdc, int32_t x, int32_t y, HICON icon) { return DrawIconEx(hdc, x, y, icon, 0, 0); }

// ---- Bitmap resources ----

namespace {

// Packed DIBs by module and id, ready for the decoding functions. Like the other tables, it is
// never freed.
std::map<std::pair<HINSTANCE, uint32_t>, std::vector<uint8_t>>& Resources() {
  static auto* m = new std::map<std::pair<HINSTANCE, uint32_t>, std::vector<uint8_t>>;
  return *m;
}

// The packed DIB of checked data: header, a full colour table (a short one
// padded with black; none above 8 bits per pixel) and the rows.
std::vector<uint8_t> PackDib(const uint8_t* data, const internal::DibParts& p) {
  // Entries beyond what the bit count can use are left behind.
  const size_t stored = std::min(p.tableEntries, p.fullEntries) * sizeof(RGBQUAD);
  std::vector<uint8_t> out(data + p.header, data + p.header + p.headerSize);
  out.insert(out.end(), data + p.table, data + p.table + stored);
  // With 10 of 16 entries stored, 40 bytes were copied and the table grows to 64, the last 24
  // being zero.
  out.resize(p.headerSize + p.fullEntries * sizeof(RGBQUAD), 0);
  // Copied out and back, because a byte vector should not be accessed through a struct pointer.
  BITMAPINFOHEADER fixed;
  std::memcpy(&fixed, out.data(), sizeof fixed);
  // 0 means a full table, which now holds after the padding; the old count would put the rows at
  // the wrong place.
  fixed.biClrUsed = 0;
  fixed.biSizeImage = static_cast<uint32_t>(p.bitsSize);
  std::memcpy(out.data(), &fixed, sizeof fixed);
  out.insert(out.end(), data + p.bits, data + p.bits + p.bitsSize);
  return out;
}

// The unread rest of a PNG in memory; ReadPng moves it forward as Cairo asks for data.
struct PngReader {
  const uint8_t* p;
  size_t left;
};
cairo_status_t ReadPng(void* closure, unsigned char* data, unsigned int length) {
  auto* r = static_cast<PngReader*>(closure);
  // A request past the end fails as a whole, so a cut-off file ends in an error surface.
  if (length > r->left) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, r->p, length);
  r->p += length;
  r->left -= length;
  return CAIRO_STATUS_SUCCESS;
}

// Returns a 24-bit bottom-up DIB without a colour table, or an empty vector on failure.
std::vector<uint8_t> PngToDib(const uint8_t* data, size_t size) {
  PngReader r{data, size};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(ReadPng, &r);
  std::vector<uint8_t> out;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    // The size is tested on the decoded image before any memory is sized from it.
    if (w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && int64_t{w} * h <= kMaxPixels) {
      BITMAPINFOHEADER bh{};
      bh.biSize = sizeof bh;
      bh.biWidth = w;
      bh.biHeight = h;
      bh.biPlanes = 1;
      bh.biBitCount = 24;
      int32_t stride = DibStride(w, 24);
      bh.biSizeImage = static_cast<uint32_t>(stride) * h;
      out.resize(sizeof bh + bh.biSizeImage);
      std::memcpy(out.data(), &bh, sizeof bh);
      cairo_surface_flush(s);
      const uint8_t* px = cairo_image_surface_get_data(s);
      int sstride = cairo_image_surface_get_stride(s);
      for (int y = 0; y < h; ++y) {
        auto* in = reinterpret_cast<const uint32_t*>(px + static_cast<size_t>(y) * sstride);
        // The top image row is stored last: for 3 rows, y = 0 goes to row 2.
        uint8_t* row = out.data() + sizeof bh + static_cast<size_t>(h - 1 - y) * stride;
        for (int x = 0; x < w; ++x) {
          // Alpha is dropped. As Cairo's pixels are multiplied by it, fully transparent areas turn
          // black.
          row[3 * x] = in[x] & 0xFF;
          row[3 * x + 1] = (in[x] >> 8) & 0xFF;
          row[3 * x + 2] = (in[x] >> 16) & 0xFF;
        }
      }
    }
  }
  cairo_surface_destroy(s);
  return out;
}

}  // namespace

bool RegisterBitmapResource(HINSTANCE module, uint32_t id, const void* data, size_t size) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  if (!data) return Fail(ERROR_INVALID_PARAMETER);
  auto* p = static_cast<const uint8_t*>(data);
  std::vector<uint8_t> dib;
  internal::DibParts parts;
  if (internal::IsPng(p, size)) {
    if (internal::CheckPng(p, size, nullptr)) dib = PngToDib(p, size);
  } else if (internal::CheckDib(p, size, &parts, nullptr)) {
    dib = PackDib(p, parts);
  }
  // Covers both failed checks and a PNG that did not decode; an entry registered earlier under
  // this id stays.
  if (dib.empty()) return Fail(ERROR_INVALID_PARAMETER);
  // Stores a copy, so data may be freed afterwards; a second registration replaces the first.
  Resources()[{module, id}] = std::move(dib);
  return true;
}

void UnregisterBitmapResources(HINSTANCE module) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  auto& r = Resources();
  for (auto it = r.begin(); it != r.end();) {
    // erase returns the following element, so the iterator stays valid while entries are removed.
    it = it->first.first == module ? r.erase(it) : std::next(it);
  }
}

bool FindBitmapResource(HINSTANCE module, uint32_t id, std::vector<uint8_t>* packedDib) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  auto it = Resources().find({module, id});
  if (it == Resources().end()) return Fail(kErrResourceNotFound);
  // Hands out a copy, which lasts beyond unregistering. A null pointer just asks whether the
  // resource exists.
  if (packedDib) *packedDib = it->second;
  return true;
}

// ---- Pictures ----

bool WriteSurfacePng(cairo_surface_t* surface, const std::string& path) {
  // Takes no lock of its own, as it touches no table; the two callers below hold it for the
  // surfaces they pass.
  if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return Fail(ERROR_INVALID_PARAMETER);
  cairo_surface_flush(surface);
  if (cairo_surface_write_to_png(surface, path.c_str()) != CAIRO_STATUS_SUCCESS) return Fail(kErrWriteFault);
  return true;
}

bool WriteBitmapPng(HBITMAP bitmap, const std::string& path) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  auto* b = Find<BitmapObj>(bitmap, Kind::Bitmap);
  if (!b) return Fail(ERROR_INVALID_HANDLE);
  // Without this the file would miss what was written straight to the DIB memory.
  DibToSurface(b);
  return WriteSurfacePng(b->surface, path);
}

bool WriteDCPng(HDC hdc, const std::string& path) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* dc = FindDc(hdc);
  if (!dc) return false;
  Begin(dc);
  // Writes the whole target, whatever the clip is; for a screen DC that is the single scratch
  // pixel.
  return WriteSurfacePng(cairo_get_target(dc->cr), path);
}

}  // namespace plat
