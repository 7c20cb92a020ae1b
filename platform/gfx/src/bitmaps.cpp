// Bitmaps: compatible, monochrome and DIB sections, DIB bits in and out,
// block transfers with raster operations, stretching and single pixels.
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
#include <utility>
#include <vector>

#include "gfxobj.h"

namespace plat {

using namespace internal;

// ---- Bitmaps ----

HBITMAP CreateCompatibleBitmap(HDC hdc, int32_t width, int32_t height) {
  // The lock is recursive, so a thread that already holds it can call in here again.
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* dc = FindDc(hdc);
  if (!dc) return 0;
  bool mono = false;
  // The new bitmap is monochrome when the DC's current bitmap is, and in colour when the DC has
  // none.
  if (BitmapObj* b = DcBitmap(dc)) mono = b->mono;
  // One zero side is enough: a request for 0 x 50 yields a 1 x 1 monochrome bitmap instead of a
  // failure.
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
    // Rows of this call are padded to 16 bits, not to 32 as in a DIB: 3 pixels of 24 bits take 10
    // bytes here and 12 there. The rows run from the top down.
    int32_t rowBytes = ((width * static_cast<int32_t>(bitsPixel) + 15) / 16) * 2;
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* row = static_cast<const uint8_t*>(bits) + static_cast<size_t>(y) * rowBytes;
      auto* out = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
      for (int32_t x = 0; x < width; ++x) {
        if (bitsPixel == 1) {
          // The leftmost pixel is the highest bit of its byte. Pixel 10 is in byte 1, shifted down
          // by 7 - 2 = 5.
          out[x] = (row[x / 8] >> (7 - (x & 7))) & 1 ? 0xFFFFFF : 0;
        } else {
          const uint8_t* p = row + static_cast<size_t>(x) * (bitsPixel / 8);
          // The bytes come as blue, green, red; the fourth byte of a 32-bit pixel is ignored.
          out[x] = (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
        }
      }
    }
    // Cairo must be told of pixels written behind its back, or it may go on using cached content.
    cairo_surface_mark_dirty(b->surface);
  }
  return AddObject(b);
}

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, uint32_t usage, void** bits, void*, uint32_t) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  // Cleared before any check, so a failed call leaves the caller with null and not a stale
  // pointer.
  if (bits) *bits = nullptr;
  if (hdc && !FindDc(hdc)) return 0;
  if (!info || !DibHeaderOk(&info->bmiHeader) || usage != DIB_RGB_COLORS ||
      (info->bmiHeader.biBitCount != 24 && info->bmiHeader.biBitCount != 32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const BITMAPINFOHEADER& h = info->bmiHeader;
  auto b = NewBitmap(h.biWidth, std::abs(h.biHeight), false);
  if (!b) return 0;
  b->dibBits = h.biBitCount;
  // The sign of the height survives only in this flag, since the bitmap itself is made with the
  // absolute height.
  b->topDown = h.biHeight < 0;
  // Row memory is allocated only when the caller asks for its address. That address is the
  // bitmap's own zeroed buffer, not a copy, so what the caller writes there changes b->dib
  // directly.
  if (bits) {
    size_t size = static_cast<size_t>(DibStride(b->w, b->dibBits)) * b->h;
    b->dib = static_cast<uint8_t*>(calloc(size, 1));
    if (!b->dib) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    *bits = b->dib;
  }
  return AddObject(b);
}

int SetDIBits(HDC hdc, HBITMAP bitmap, uint32_t start, uint32_t lines, const void* bits,
              const BITMAPINFO* info, uint32_t usage) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  if (hdc && !FindDc(hdc)) return 0;
  auto* b = Find<BitmapObj>(bitmap, Kind::Bitmap);
  if (!b) return Fail(ERROR_INVALID_HANDLE);
  if (!bits || !info || !DibHeaderOk(&info->bmiHeader) || usage != DIB_RGB_COLORS) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const BITMAPINFOHEADER& h = info->bmiHeader;
  int32_t srcH = std::abs(h.biHeight);
  if (start >= static_cast<uint32_t>(srcH)) return 0;
  lines = std::min<uint32_t>(lines, static_cast<uint32_t>(srcH) - start);
  DibToSurface(b);
  uint8_t* data = cairo_image_surface_get_data(b->surface);
  int stride = cairo_image_surface_get_stride(b->surface);
  int32_t dstride = DibStride(h.biWidth, h.biBitCount);
  const RGBQUAD* table = TableOf(info);
  uint32_t entries = TableEntries(&h);
  // Only the common width is written; pixels of a wider bitmap beyond it keep their old values.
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
      // A monochrome bitmap holds only black and white, so the sum of the three channels, 0 to
      // 765, is held against the threshold.
      out[x] = b->mono ? ((p & 0xFF) + ((p >> 8) & 0xFF) + (p >> 16) >= kMonoWhiteFrom ? 0xFFFFFF : 0) : p;
    }
  }
  cairo_surface_mark_dirty(b->surface);
  // Must follow the pixel writes, just as DibToSurface must precede them.
  SurfaceToDib(b);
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
  // Without a buffer the call only describes the bitmap: it fills the header and returns the
  // height. A bit count the caller has already set is kept, and biSizeImage is worked out for it.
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
  // The size must match exactly; only the sign of the height is free, and it selects the row order
  // that is written below.
  if (h.biWidth != b->w || (h.biHeight != b->h && h.biHeight != -b->h)) return Fail(ERROR_INVALID_PARAMETER);
  if (start >= static_cast<uint32_t>(b->h)) return 0;
  lines = std::min<uint32_t>(lines, static_cast<uint32_t>(b->h) - start);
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
    // Clears the row padding and, at 32 bits, the fourth byte of each pixel, neither of which the
    // loop writes.
    std::memset(row, 0, dstride);
    for (int32_t x = 0; x < b->w; ++x) {
      uint8_t* p = row + static_cast<ptrdiff_t>(x) * bpp;
      p[0] = in[x] & 0xFF;
      p[1] = (in[x] >> 8) & 0xFF;
      p[2] = (in[x] >> 16) & 0xFF;
    }
  }
  // Gives the size of the whole image, even when only some of its lines were asked for.
  h.biSizeImage = static_cast<uint32_t>(dstride) * b->h;
  return static_cast<int>(lines);
}

int StretchDIBits(HDC hdc, int32_t xDest, int32_t yDest, int32_t destWidth, int32_t destHeight, int32_t xSrc,
                  int32_t ySrc, int32_t srcWidth, int32_t srcHeight, const void* bits, const BITMAPINFO* info,
                  uint32_t usage, uint32_t rop) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* dc = FindDc(hdc);
  if (!dc) return 0;
  if (!bits || !info || !DibHeaderOk(&info->bmiHeader) || usage != DIB_RGB_COLORS || rop != SRCCOPY ||
      srcWidth == 0 || srcHeight == 0) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // Nothing to draw counts as success. Leaving here also keeps a zero scale away from cairo, which
  // would put the context into an error state.
  if (destWidth == 0 || destHeight == 0) return srcHeight < 0 ? -srcHeight : srcHeight;
  cairo_surface_t* src = DecodeDib(info, bits);
  if (!src) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  // Used to turn a bottom-up source y into a distance from the top: with 10 rows, ySrc 2 and
  // srcHeight 3, top is 10 - (2 + 3) = 5.
  int32_t imgH = std::abs(info->bmiHeader.biHeight);
  // Bottom-up DIBs count the source y from their bottom line.
  double top = info->bmiHeader.biHeight > 0 ? imgH - (static_cast<double>(ySrc) + srcHeight) : ySrc;
  Begin(dc);
  cairo_t* cr = dc->cr;
  cairo_save(cr);
  // A negative size extends to the left or upwards, so the corner is the smaller end: xDest 50
  // with width -20 clips to 30..50. The clip has to be set before the translation and scaling,
  // which would otherwise apply to it as well.
  cairo_rectangle(cr, std::min(xDest, xDest + destWidth), std::min(yDest, yDest + destHeight),
                  std::abs(destWidth), std::abs(destHeight));
  cairo_clip(cr);
  cairo_translate(cr, xDest, yDest);
  cairo_scale(cr, static_cast<double>(destWidth) / srcWidth, static_cast<double>(destHeight) / srcHeight);
  // The offsets are in source pixels because the scale is already in force; they bring (xSrc, top)
  // onto (xDest, yDest).
  cairo_set_source_surface(cr, src, -xSrc, -top);
  // Filter and extend belong to the pattern that cairo_set_source_surface has just created, so
  // they must be set after it. Nearest keeps pixels unblended, and padding repeats the edge pixels
  // where the source rectangle reaches beyond the image.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_flush(cairo_get_target(cr));
  // Comes after cairo_restore, which brings back the previous source, so the context no longer
  // needs src.
  cairo_surface_destroy(src);
  End(dc);
  return std::abs(srcHeight);
}

namespace {

// The source pixels of a transfer: a tile whose row r starts at Row(r).
struct SourceTile {
  // Borrowed: points into the source surface or into Transfer's copy, and is valid only as long as
  // that memory is.
  const uint32_t* first = nullptr;
  size_t stride = 0;  // in pixels
  int32_t w = 0, h = 0;
  const uint32_t* Row(int32_t r) const { return first + static_cast<size_t>(r) * stride; }
};

// BitBlt and TileBlt: the destination rectangle takes the tile's pixels
// repeated from its top left corner. A tile of the rectangle's own size
// (tiled false) is cut to the source image, and the destination with it; a
// repeated one must lie inside the image.
bool Transfer(HDC dest, int32_t x, int32_t y, int32_t width, int32_t height, HDC src, int32_t xSrc,
              int32_t ySrc, int32_t tileW, int32_t tileH, bool tiled, uint32_t rop) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* d = FindDc(dest);
  if (!d) return false;
  // These two operations ignore the source, so src is not even looked up for them.
  bool needSrc = rop != BLACKNESS && rop != WHITENESS;
  if (rop != SRCCOPY && rop != SRCAND && rop != SRCPAINT && rop != SRCINVERT && rop != NOTSRCCOPY &&
      needSrc) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  DcObj* s = nullptr;
  if (needSrc && !(s = FindDc(src))) return false;
  if (tiled && (tileW <= 0 || tileH <= 0)) return Fail(ERROR_INVALID_PARAMETER);
  // An empty rectangle succeeds, but only after the handles, the operation and the tile size have
  // been checked.
  if (width <= 0 || height <= 0) return true;
  int64_t x64 = x, y64 = y;
  Begin(d);
  if (s && s != d) Begin(s);
  Target dt;
  if (!GetTarget(d, true, &dt)) return false;
  SourceTile tile;
  // Only a source on the destination's own image is copied first, so that
  // overlapping rectangles read the old pixels; others are read in place.
  std::vector<uint32_t> copy;
  bool srcMono = false;
  COLORREF srcBk = 0;
  if (s) {
    Target st;
    if (!GetTarget(s, false, &st)) return false;
    srcMono = st.mono;
    srcBk = s->bk;
    // Computed in 64 bits so that coordinates near the int32_t limits do not wrap when the origin
    // is added.
    int64_t sx0 = int64_t{xSrc} + st.ox, sy0 = int64_t{ySrc} + st.oy;
    const RECT bounds{0, 0, st.w, st.h};
    RECT sr;
    if (tiled) {
      sr = Clip64(sx0, sy0, sx0 + tileW, sy0 + tileH, bounds);
      // Any side moved by the clipping means that the tile was not wholly inside. An 8-pixel tile
      // at column 60 of a 64-pixel image is cut to 4 and refused.
      if (sr.left != sx0 || sr.top != sy0 || sr.right - sr.left != tileW || sr.bottom - sr.top != tileH)
        return Fail(ERROR_INVALID_PARAMETER);
    } else {
      sr = Clip64(sx0, sy0, sx0 + width, sy0 + height, bounds);
      if (Empty(sr)) return true;
      // The destination shifts by what was cut off at the left and top. With a source starting at
      // -3 and width 10, x64 grows by 3 and the width becomes 7.
      x64 += sr.left - sx0;
      y64 += sr.top - sy0;
      width = sr.right - sr.left;
      height = sr.bottom - sr.top;
    }
    tile.w = sr.right - sr.left;
    tile.h = sr.bottom - sr.top;
    tile.first = st.At(sr.left, sr.top);
    tile.stride = static_cast<size_t>(st.stride) / sizeof(uint32_t);
    if (st.surface == dt.surface) {
      copy.resize(static_cast<size_t>(tile.w) * tile.h);
      for (int32_t r = 0; r < tile.h; ++r)
        std::memcpy(&copy[static_cast<size_t>(r) * tile.w], tile.Row(r), tile.w * sizeof(uint32_t));
      // The copy has no row padding, so its stride is the tile width.
      tile.first = copy.data();
      tile.stride = static_cast<size_t>(tile.w);
    }
  }
  // Destination in device pixels, cut to the surface (the clip is inside it).
  const int64_t dx0 = x64 + dt.ox, dy0 = y64 + dt.oy;
  RECT dr = Clip64(dx0, dy0, dx0 + width, dy0 + height, RECT{0, 0, dt.w, dt.h});
  // fg and bg come from the destination DC and colour a monochrome source; srcBkPx comes from the
  // source DC and decides which colour pixels turn white on a monochrome target.
  uint32_t fg = ToPixel(d->text), bg = ToPixel(d->bk), srcBkPx = ToPixel(srcBk);
  // Rows can be copied as raw memory only if no pixel needs changing: same kind on both sides, no
  // raster operation and no alpha to set.
  const bool plainCopy = s && rop == SRCCOPY && srcMono == dt.mono && !dt.argb;
  for (const RECT& c : dt.clip) {
    RECT r = Intersect(dr, c);
    if (Empty(r)) continue;
    // Offsets into the rectangle are below its width and height.
    const auto col0 = static_cast<int32_t>(r.left - dx0);
    for (int32_t py = r.top; py < r.bottom; ++py) {
      // r lies inside dr, so py - dy0 is never negative. With a tile 8 rows high, the row 19 below
      // the top reads tile row 3.
      const uint32_t* in = s ? tile.Row(static_cast<int32_t>(py - dy0) % tile.h) : nullptr;
      uint32_t* out = dt.At(0, py);
      if (plainCopy) {
        // Copies runs up to the tile's right edge and restarts at column 0. A tile 8 wide, entered
        // at column 5 for 20 pixels, gives runs of 3, 8, 8 and 1.
        for (int32_t px = r.left, col = col0 % tile.w; px < r.right; col = 0) {
          const int32_t n = std::min(r.right - px, tile.w - col);
          std::memcpy(out + px, in + col, static_cast<size_t>(n) * sizeof(uint32_t));
          px += n;
        }
        continue;
      }
      int32_t col = s ? col0 % tile.w : 0;
      for (int32_t px = r.left; px < r.right; ++px) {
        uint32_t sp = 0;
        if (s) {
          sp = in[col] & 0xFFFFFF;
          if (++col == tile.w) col = 0;
          if (srcMono && !dt.mono) {
            // Black source pixels take the text colour, all others the background colour.
            sp = sp ? bg : fg;
          } else if (!srcMono && dt.mono) {
            sp = sp == srcBkPx ? 0xFFFFFF : 0;
          }
        }
        uint32_t v = Rop(rop, sp, out[px] & 0xFFFFFF);
        // The operation works on 24 bits, so the top byte is set again to keep an ARGB target
        // opaque.
        out[px] = dt.argb ? (v | 0xFF000000) : v;
      }
    }
  }
  cairo_surface_mark_dirty(dt.surface);
  End(d);
  return true;
}

}  // namespace

bool BitBlt(HDC dest, int32_t x, int32_t y, int32_t width, int32_t height, HDC src, int32_t xSrc,
            int32_t ySrc, uint32_t rop) {
  // Passing the rectangle's own size as the tile means that the pattern never repeats.
  return Transfer(dest, x, y, width, height, src, xSrc, ySrc, width, height, false, rop);
}

bool TileBlt(HDC dest, int32_t x, int32_t y, int32_t width, int32_t height, HDC src, int32_t xSrc,
             int32_t ySrc, int32_t tileWidth, int32_t tileHeight) {
  return Transfer(dest, x, y, width, height, src, xSrc, ySrc, tileWidth, tileHeight, true, SRCCOPY);
}

namespace {
// The pixel of the DC's target at logical (x, y); null outside its clip.
uint32_t* PixelAt(DcObj* dc, int32_t x, int32_t y, Target* t) {
  Begin(dc);
  if (!GetTarget(dc, true, t)) return nullptr;
  // Widened before the origin is added; the narrowing casts below are reached only for points
  // inside a clip rectangle.
  int64_t px = int64_t{x} + t->ox, py = int64_t{y} + t->oy;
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
  // On a monochrome target only exact white stays white, and everything else becomes black. The
  // return value is made from v after this step, so it reports the colour that was stored.
  if (t.mono) v = v == 0xFFFFFF ? v : 0;
  *p = t.argb ? (v | 0xFF000000) : v;
  cairo_surface_mark_dirty(t.surface);
  End(dc);
  return ToColor(v);
}

// Recolours the area around a drawing: the pixels inside rect that have the colour of its top left
// corner and connect to its edge through pixels of that colour. Areas of the same colour enclosed
// by the drawing stay as they are.
bool FillSurround(HDC hdc, const RECT* rect, COLORREF color) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* dc = FindDc(hdc);
  if (!dc) return false;
  if (!rect || Empty(*rect)) return true;
  Begin(dc);
  Target t;
  if (!GetTarget(dc, true, &t)) return false;
  // The rectangle in device pixels; its own coordinates index the marks.
  const int64_t left = int64_t{rect->left} + t.ox, top = int64_t{rect->top} + t.oy;
  const int64_t w = int64_t{rect->right} - rect->left, h = int64_t{rect->bottom} - rect->top;
  if (w * h > kMaxPixels) return Fail(ERROR_INVALID_PARAMETER);
  // Takes coordinates relative to the rectangle and gives null outside the clip, which the search
  // treats as a wall.
  const auto pixel = [&](int64_t x, int64_t y) -> uint32_t* {
    const int64_t px = left + x, py = top + y;
    for (const RECT& c : t.clip) {
      if (px >= c.left && px < c.right && py >= c.top && py < c.bottom)
        return t.At(static_cast<int>(px), static_cast<int>(py));
    }
    return nullptr;
  };
  const uint32_t* corner = pixel(0, 0);
  // With the corner clipped away there is no colour to compare with, so the call succeeds without
  // drawing.
  if (!corner) return true;
  const uint32_t surround = *corner & 0xFFFFFF;
  const auto index = [w](int64_t x, int64_t y) { return static_cast<size_t>(y * w + x); };
  std::vector<char> reached(static_cast<size_t>(w * h), 0);
  std::vector<std::pair<int64_t, int64_t>> todo;
  const auto reach = [&](int64_t x, int64_t y) {
    if (x < 0 || y < 0 || x >= w || y >= h || reached[index(x, y)]) return;
    const uint32_t* p = pixel(x, y);
    if (!p || (*p & 0xFFFFFF) != surround) return;
    reached[index(x, y)] = 1;
    todo.emplace_back(x, y);
  };
  // Seeding from all four sides also finds parts of the surround that the drawing cuts off from
  // the corner.
  for (int64_t x = 0; x < w; ++x) {
    reach(x, 0);
    reach(x, h - 1);
  }
  for (int64_t y = 0; y < h; ++y) {
    reach(0, y);
    reach(w - 1, y);
  }
  // An explicit stack replaces recursion, whose depth could grow with the number of pixels.
  // Neighbours are taken in four directions, so the fill does not slip through diagonal gaps.
  while (!todo.empty()) {
    const auto [x, y] = todo.back();
    todo.pop_back();
    reach(x - 1, y);
    reach(x + 1, y);
    reach(x, y - 1);
    reach(x, y + 1);
  }
  uint32_t v = ToPixel(color & 0xFFFFFF);
  if (t.mono) v = v == 0xFFFFFF ? v : 0;
  if (t.argb) v |= 0xFF000000;
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      // Only pixels for which pixel() gave an address are ever marked, so the result needs no null
      // test here.
      if (reached[index(x, y)]) *pixel(x, y) = v;
    }
  }
  cairo_surface_mark_dirty(t.surface);
  End(dc);
  return true;
}

// The surface is returned without a new reference: it still belongs to the bitmap, and the caller
// must not destroy it.
cairo_surface_t* GetBitmapSurface(HBITMAP bitmap) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  auto* b = Find<BitmapObj>(bitmap, Kind::Bitmap);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  DibToSurface(b);
  return b->surface;
}

}  // namespace plat
