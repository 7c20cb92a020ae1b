// Bitmaps of resource modules: loading, the own area-averaging resampler,
// plain, transparent and repeating drawing.
#include "gui/Bitmap.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Trace.h"

TRACE_MODULE("bitmap");

using namespace plat;

namespace {

// A stretched bitmap is a section of at most 32767 x 32767 and 64 M pixels.
constexpr int32_t kMaxStretchSide = 32767;
constexpr int64_t kMaxStretchPixels = int64_t{1} << 26;
// Breakpoints this close count as one (float rounding of k * scale).
constexpr float kSameBreakpoint = 1e-4f;

// Holders that give their GDI resource back.
struct ScreenDc {
  HDC dc = GetScreenDC();
  ~ScreenDc() {
    if (dc) DeleteDC(dc);
  }
};
struct MemDc {
  explicit MemDc(HDC compatible) : dc(CreateCompatibleDC(compatible)) { TRACE_ASSERT(dc != 0); }
  ~MemDc() {
    if (dc) DeleteDC(dc);
  }
  HDC dc;
};
struct GdiObject {
  explicit GdiObject(HGDIOBJ o = 0) : obj(o) {}
  ~GdiObject() {
    if (obj) DeleteObject(obj);
  }
  HGDIOBJ Release() {
    HGDIOBJ o = obj;
    obj = 0;
    return o;
  }
  HGDIOBJ obj;
};

// Selects and realises a palette (none: nothing) in a DC; the DC's previous
// palette goes back on every way out, failures and exceptions included.
struct PaletteSelection {
  PaletteSelection(HDC dc, HPALETTE palette) : dc(dc) {
    if (!palette) return;
    old = SelectPalette(dc, palette, false);
    RealizePalette(dc);
  }
  ~PaletteSelection() {
    if (old) SelectPalette(dc, old, false);
  }
  PaletteSelection(const PaletteSelection&) = delete;
  PaletteSelection& operator=(const PaletteSelection&) = delete;
  HDC dc;
  HPALETTE old = 0;
};

bool IsPaletteDevice(HDC dc) { return (GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) != 0; }

HBITMAP NewSection(HDC dc, int32_t w, int32_t h) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  HBITMAP b = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, nullptr, nullptr, 0);
  TRACE_ASSERT(b != 0);
  return b;
}

// The rest of the bitmap from src when size is (0, 0), never below 0.
SIZE EffectiveSize(SIZE size, SIZE bitmap, POINT src) {
  if (size.cx == 0 && size.cy == 0) {
    size.cx = std::max(0, bitmap.cx - src.x);
    size.cy = std::max(0, bitmap.cy - src.y);
  }
  return size;
}

// One axis of DrawRepeat: where the source's lines land along `length`
// lines. Up to three pieces, each a run of `len` lines starting at `dest`
// that repeats the `tile` source lines from `src`: the source's first lines
// up to the end of the unit, the unit repeated, the source's last lines. The
// end of the repetition follows the axis's phase rule (div, mod).
struct AxisPiece {
  int32_t dest, len, src, tile;
};
struct AxisPlan {
  AxisPiece pieces[3];
  int count = 0;
};

AxisPlan PlanAxis(int32_t srcLen, int32_t length, int32_t offset, int32_t size, int32_t div, int32_t mod) {
  AxisPlan plan;
  if (length <= srcLen) {
    plan.pieces[plan.count++] = AxisPiece{0, length, 0, length};
    return plan;
  }
  int32_t head, unit, tail;
  if (offset >= 0 && offset < srcLen && size > 0) {
    head = offset;
    unit = std::min(size, srcLen - offset);
    tail = unit < size ? 0 : srcLen - offset - size;
  } else {
    head = srcLen - 1;  // the last line alone repeats
    unit = 1;
    tail = 0;
  }
  int64_t t = tail;
  int64_t phase = ((int64_t{mod} - ((int64_t{length} - t + unit) % div)) % div + div) % div;
  const auto end = static_cast<int32_t>(std::min<int64_t>(int64_t{length} - t + phase, length));
  // The source's lines up to the end of the unit; the repetition and the
  // last lines take the place of those past `end`.
  const int32_t lead = std::min(head + unit, end);
  if (lead > 0) plan.pieces[plan.count++] = AxisPiece{0, lead, 0, lead};
  if (end > head + unit) plan.pieces[plan.count++] = AxisPiece{head + unit, end - head - unit, head, unit};
  // The tail gives up what the phase took, so it ends at `length`.
  if (end < length) plan.pieces[plan.count++] = AxisPiece{end, length - end, head + unit, length - end};
  return plan;
}

}  // namespace

// ---- StretchInfo ----

const StretchInfo& StretchInfo::GetDefault() {
  static const StretchInfo info = [] {
    ScreenDc screen;
    int x = GetDeviceCaps(screen.dc, LOGPIXELSX), y = GetDeviceCaps(screen.dc, LOGPIXELSY);
    constexpr int kDpi = USER_DEFAULT_SCREEN_DPI;
    return StretchInfo(x > 0 ? x : kDpi, kDpi, y > 0 ? y : kDpi, kDpi);
  }();
  return info;
}

const StretchInfo& StretchInfo::GetNotChanging() {
  static const StretchInfo info(1, 1, 1, 1);
  return info;
}

bool StretchInfo::Apply(POINT& point) const {
  bool changed = false;
  if (mMulX != mDivX) point.x = ScaleX(point.x), changed = true;
  if (mMulY != mDivY) point.y = ScaleY(point.y), changed = true;
  return changed;
}

bool StretchInfo::Apply(SIZE& size) const {
  bool changed = false;
  if (mMulX != mDivX) size.cx = ScaleX(size.cx), changed = true;
  if (mMulY != mDivY) size.cy = ScaleY(size.cy), changed = true;
  return changed;
}

// ---- RepeatInfo ----

bool Bitmap::RepeatInfo::Parse(const char* text) {
  if (!text) return false;
  RepeatInfo r;
  int n = std::sscanf(
      text, "%" SCNi32 ",%" SCNi32 ",%" SCNi32 ",%" SCNi32 ";%" SCNi32 ",%" SCNi32 ",%" SCNi32 ",%" SCNi32,
      &r.mXOffset, &r.mXSize, &r.mXDiv, &r.mXMod, &r.mYOffset, &r.mYSize, &r.mYDiv, &r.mYMod);
  if (n != 8 || !r.IsValid()) return false;
  *this = r;
  return true;
}

void Bitmap::RepeatInfo::Scale(const StretchInfo& stretch) {
  mXOffset = stretch.ScaleX(mXOffset);
  mXSize = stretch.ScaleX(mXSize);
  mXDiv = std::max(1, stretch.ScaleX(mXDiv));
  mYOffset = stretch.ScaleY(mYOffset);
  mYSize = stretch.ScaleY(mYSize);
  mYDiv = std::max(1, stretch.ScaleY(mYDiv));
  // A shrunken period must still hold the phase.
  if (mXMod >= mXDiv) mXMod %= mXDiv;
  if (mYMod >= mYDiv) mYMod %= mYDiv;
}

// ---- Bitmap ----

Bitmap::~Bitmap() { Unload(); }

void Bitmap::Unload() {
  if (mPalette) {
    DeleteObject(mPalette);
    mPalette = 0;
  }
  if (mBitmap) {
    DeleteObject(mBitmap);
    mBitmap = 0;
  }
  mWidth = mHeight = 0;
  mResourceBits = 0;
}

bool Bitmap::Load(uint32_t resourceId, HINSTANCE module, const StretchInfo& stretch, bool systemStretchOnly) {
  TRACE_SCOPE(2, "Bitmap::Load()");
  if (mPalette) {
    TRACE(3, "    Palette already loaded , delete it");
    DeleteObject(mPalette);
    mPalette = 0;
  }
  if (mBitmap) {
    TRACE(3, "    Bitmap already loaded , delete it");
    DeleteObject(mBitmap);
    mBitmap = 0;
  }
  mWidth = mHeight = 0;
  mResourceBits = 0;
  std::vector<uint8_t> dib;
  if (!FindBitmapResource(module, resourceId, &dib)) {
    TRACE(1, "bitmap resource %u not found", resourceId);
    return false;
  }
  // The resource came from a file: its header, colour table and bits are
  // checked to lie inside it before use.
  if (dib.size() < sizeof(BITMAPINFOHEADER)) return false;
  BITMAPINFOHEADER h;
  std::memcpy(&h, dib.data(), sizeof h);
  if (h.biSize < sizeof h || h.biSize > dib.size() || h.biWidth <= 0 || h.biHeight == 0 ||
      h.biCompression != BI_RGB || h.biHeight == INT32_MIN) {
    TRACE(1, "bitmap resource %u is not a plain DIB", resourceId);
    return false;
  }
  size_t tableEntries = h.biBitCount <= 8 ? size_t{1} << h.biBitCount : 0;
  size_t bitsOffset = h.biSize + tableEntries * sizeof(RGBQUAD);
  size_t need = static_cast<size_t>(DibStride(h.biWidth, h.biBitCount)) * std::abs(h.biHeight);
  if (bitsOffset > dib.size() || need > dib.size() - bitsOffset) {
    TRACE(1, "bitmap resource %u is truncated", resourceId);
    return false;
  }
  // The table is full: the colour count is not consulted.
  h.biClrUsed = 0;
  std::memcpy(dib.data(), &h, sizeof h);
  const auto* info = reinterpret_cast<const BITMAPINFO*>(dib.data());
  const uint8_t* bits = dib.data() + bitsOffset;
  mWidth = h.biWidth;
  mHeight = std::abs(h.biHeight);
  mResourceBits = h.biBitCount;

  if (tableEntries) {
    std::vector<uint8_t> lp(sizeof(LOGPALETTE) + tableEntries * sizeof(PALETTEENTRY));
    auto* pal = reinterpret_cast<LOGPALETTE*>(lp.data());
    pal->palVersion = kPaletteVersion;
    pal->palNumEntries = static_cast<uint16_t>(tableEntries);
    const uint8_t* table = dib.data() + h.biSize;
    for (size_t i = 0; i < tableEntries; ++i) {
      PALETTEENTRY* e = &pal->palPalEntry[0] + i;
      e->peRed = table[4 * i + 2];
      e->peGreen = table[4 * i + 1];
      e->peBlue = table[4 * i];
      e->peFlags = 0;
    }
    mPalette = CreatePalette(pal);
    TRACE_ASSERT(mPalette != 0);
  }

  {
    // The palette is in the screen DC only within this block: a failure
    // below deletes it, and it must be out of the DC by then.
    ScreenDc screen;
    PaletteSelection palette(screen.dc, mPalette);
    mBitmap = NewSection(screen.dc, mWidth, mHeight);
    if (mBitmap) SetDIBits(screen.dc, mBitmap, 0, static_cast<uint32_t>(mHeight), bits, info, DIB_RGB_COLORS);

    SIZE target{mWidth, mHeight};
    if (mBitmap && stretch.IsValid() && stretch.Apply(target)) {
      // A stretch leaves at least one pixel each way.
      target.cx = std::max(1, target.cx);
      target.cy = std::max(1, target.cy);
      bool done = false;
      if (!systemStretchOnly) {
        done = StretchBitmap(target.cx, target.cy);
        if (!done) {
          DeleteObject(mBitmap);
          mBitmap = 0;
        }
      }
      if (!done) {
        TRACE(3, "    Doing the system stretch");
        if (mBitmap) DeleteObject(mBitmap);
        mBitmap = NewSection(screen.dc, target.cx, target.cy);
        if (mBitmap) {
          MemDc mem(screen.dc);
          HGDIOBJ old = SelectObject(mem.dc, mBitmap);
          StretchDIBits(mem.dc, 0, 0, target.cx, target.cy, 0, 0, mWidth, mHeight, bits, info, DIB_RGB_COLORS,
                        SRCCOPY);
          SelectObject(mem.dc, old);
        }
      }
    }
  }
  if (!mBitmap) {
    // A failed load leaves nothing loaded, its palette included.
    TRACE(1, "bitmap resource %u could not be made into a bitmap", resourceId);
    Unload();
    return false;
  }
  TRACE(3, "    bitmap loaded %08" PRIxPTR, mBitmap);
  return true;
}

bool Bitmap::StretchBitmap(int32_t newWidth, int32_t newHeight) {
  if (!mBitmap || newWidth < 1 || newHeight < 1) return false;
  // No section that large can exist; refuse before the work buffers are made.
  if (newWidth > kMaxStretchSide || newHeight > kMaxStretchSide ||
      int64_t{newWidth} * newHeight > kMaxStretchPixels)
    return false;
  if (mResourceBits <= 8) {
    TRACE(3, "StretchBitmap cannot work with %d bit image", mResourceBits);
    return false;
  }
  BITMAP bm{};
  if (GetObject(mBitmap, sizeof bm, &bm) != sizeof bm) return false;
  const int32_t ow = bm.bmWidth, oh = bm.bmHeight;
  const int32_t stride = DibStride(ow, 24);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = ow;
  bi.bmiHeader.biHeight = oh;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  std::vector<uint8_t> src(static_cast<size_t>(stride) * oh);
  ScreenDc screen;
  if (GetDIBits(screen.dc, mBitmap, 0, static_cast<uint32_t>(oh), src.data(), &bi, DIB_RGB_COLORS) != oh) {
    TRACE(0, "StretchBitmap cannot get DIBIts (Error %X)", GetLastError());
    return false;
  }
  // Rows top-down from here on.
  auto pixel = [&](int32_t x, int32_t y, int c) -> float {
    x = std::min(x, ow - 1);
    y = std::min(y, oh - 1);
    return src[static_cast<size_t>(oh - 1 - y) * stride + size_t{3} * x + c];
  };
  const float sx = static_cast<float>(ow) / static_cast<float>(newWidth);
  const float sy = static_cast<float>(oh) / static_cast<float>(newHeight);

  // Pieces between the breakpoints k * s (destination) and 1, 2, ... (source).
  struct Piece {
    int32_t dest, src;
    float len, frac;  // frac: the piece's far end inside source pixel src (1 on its boundary)
  };
  auto pieces = [](int32_t oldLen, int32_t newLen, float s) {
    std::vector<Piece> out;
    out.reserve(static_cast<size_t>(oldLen) + newLen);
    float pos = 0;
    int32_t k = 0, i = 0;
    while (k < newLen && i < oldLen) {
      float destEnd = k + 1 == newLen ? static_cast<float>(oldLen) : static_cast<float>(k + 1) * s;
      float srcEnd = static_cast<float>(i + 1);
      float end = std::min(destEnd, srcEnd);
      bool atSrc = srcEnd - end < kSameBreakpoint, atDest = destEnd - end < kSameBreakpoint;
      if (atSrc) end = srcEnd;
      if (end > pos) out.push_back(Piece{k, i, end - pos, atSrc ? 1.0f : end - static_cast<float>(i)});
      pos = end;
      if (atSrc) ++i;
      if (atDest) ++k;
    }
    return out;
  };
  std::vector<Piece> hp = pieces(ow, newWidth, sx), vp = pieces(oh, newHeight, sy);

  const int32_t nstride = DibStride(newWidth, 24);
  std::vector<uint8_t> dst(static_cast<size_t>(nstride) * newHeight);
  std::vector<float> acc(static_cast<size_t>(newWidth) * 3, 0.0f);
  const float norm = 1.0f / (sx * sy);
  for (size_t v = 0; v < vp.size(); ++v) {
    const Piece& row = vp[v];
    for (const Piece& col : hp) {
      float area = row.len * col.len;
      for (int c = 0; c < 3; ++c) {
        float top = pixel(col.src, row.src, c) * (1 - col.frac) + pixel(col.src + 1, row.src, c) * col.frac;
        float bottom =
            pixel(col.src, row.src + 1, c) * (1 - col.frac) + pixel(col.src + 1, row.src + 1, c) * col.frac;
        acc[static_cast<size_t>(col.dest) * 3 + c] += area * (top * (1 - row.frac) + bottom * row.frac);
      }
    }
    if (v + 1 == vp.size() || vp[v + 1].dest != row.dest) {
      uint8_t* out = dst.data() + static_cast<size_t>(newHeight - 1 - row.dest) * nstride;
      for (size_t i = 0; i < acc.size(); ++i) {
        out[i] = static_cast<uint8_t>(std::clamp(acc[i] * norm, 0.0f, 255.0f));
        acc[i] = 0;
      }
    }
  }
  HBITMAP fresh = NewSection(screen.dc, newWidth, newHeight);
  if (!fresh) return false;
  bi.bmiHeader.biWidth = newWidth;
  bi.bmiHeader.biHeight = newHeight;
  SetDIBits(screen.dc, fresh, 0, static_cast<uint32_t>(newHeight), dst.data(), &bi, DIB_RGB_COLORS);
  DeleteObject(mBitmap);
  mBitmap = fresh;
  return true;
}

bool Bitmap::GetSize(SIZE* size) const {
  BITMAP bm{};
  if (!size || !mBitmap || GetObject(mBitmap, sizeof bm, &bm) != sizeof bm) return false;
  size->cx = bm.bmWidth;
  size->cy = bm.bmHeight;
  return true;
}

SIZE Bitmap::GetSize() const {
  SIZE s{0, 0};
  bool ok = GetSize(&s);
  TRACE_ASSERT(ok && "GetSize(result)");
  (void)ok;
  return s;
}

void Bitmap::Draw(HDC destDC, POINT destPoint, SIZE size, POINT srcPoint) const {
  TRACE_ASSERT(mBitmap);
  if (!mBitmap) return;
  size = EffectiveSize(size, GetSize(), srcPoint);
  MemDc mem(destDC);
  if (!mem.dc) return;
  HGDIOBJ old = SelectObject(mem.dc, mBitmap);
  PaletteSelection palette(mem.dc, IsPaletteDevice(destDC) ? mPalette : 0);
  if (!BitBlt(destDC, destPoint.x, destPoint.y, size.cx, size.cy, mem.dc, srcPoint.x, srcPoint.y, SRCCOPY)) {
    TRACE(1, "failed to (normal) BitBlt(destDC=%08" PRIxPTR "), error %d", destDC,
          static_cast<int>(GetLastError()));
  }
  SelectObject(mem.dc, old);
}

void Bitmap::DrawTransparent(HDC destDC, POINT destPoint, TransparencyType type, COLORREF colour, SIZE size,
                             POINT srcPoint) const {
  TRACE_SCOPE(2, "Bitmap::DrawTransparent()");
  TRACE_ASSERT(mBitmap);
  if (!mBitmap) return;
  if (type != TRANS_FIRSTPIXEL && type != TRANS_COLOR) {
    TRACE_FORCED_ASSERT();
    return;
  }
  const SIZE bs = GetSize();
  size = EffectiveSize(size, bs, srcPoint);
  const int32_t w = bs.cx, h = bs.cy;

  MemDc bitmapDc(destDC), imageDc(destDC), maskDc(destDC), invDc(destDC), workDc(destDC);
  if (!bitmapDc.dc || !imageDc.dc || !maskDc.dc || !invDc.dc || !workDc.dc) return;
  HGDIOBJ oldBitmap = SelectObject(bitmapDc.dc, mBitmap);
  COLORREF key = type == TRANS_FIRSTPIXEL ? GetPixel(bitmapDc.dc, 0, 0) : colour;

  // The composition blackens the image's transparent pixels: it works on a
  // copy, so the bitmap itself (and its pixel (0, 0)) stays as loaded.
  GdiObject image(CreateCompatibleBitmap(destDC, w, h));
  GdiObject mask(CreateBitmap(w, h, 1, 1, nullptr));
  GdiObject inverse(CreateBitmap(w, h, 1, 1, nullptr));
  GdiObject work(CreateCompatibleBitmap(destDC, w, h));
  TRACE_ASSERT(image.obj && mask.obj && inverse.obj && work.obj);
  if (!image.obj || !mask.obj || !inverse.obj || !work.obj) {
    SelectObject(bitmapDc.dc, oldBitmap);
    return;
  }
  HGDIOBJ o1 = SelectObject(imageDc.dc, image.obj);
  HGDIOBJ o2 = SelectObject(maskDc.dc, mask.obj);
  HGDIOBJ o3 = SelectObject(invDc.dc, inverse.obj);
  HGDIOBJ o4 = SelectObject(workDc.dc, work.obj);
  BitBlt(imageDc.dc, 0, 0, w, h, bitmapDc.dc, 0, 0, SRCCOPY);

  // Mask: transparent pixels white, others black; the inverse the other way.
  SetBkColor(imageDc.dc, key);
  BitBlt(maskDc.dc, 0, 0, w, h, imageDc.dc, 0, 0, SRCCOPY);
  BitBlt(invDc.dc, 0, 0, w, h, maskDc.dc, 0, 0, NOTSRCCOPY);

  // Work image pixel (x, y) lands at destPoint + (x, y) - srcPoint.
  SetTextColor(workDc.dc, 0);
  SetBkColor(workDc.dc, 0xFFFFFF);
  SetTextColor(imageDc.dc, 0);
  SetBkColor(imageDc.dc, 0xFFFFFF);
  BitBlt(workDc.dc, 0, 0, w, h, destDC, destPoint.x - srcPoint.x, destPoint.y - srcPoint.y, SRCCOPY);
  BitBlt(workDc.dc, 0, 0, w, h, maskDc.dc, 0, 0, SRCAND);
  BitBlt(imageDc.dc, 0, 0, w, h, invDc.dc, 0, 0, SRCAND);
  BitBlt(workDc.dc, 0, 0, w, h, imageDc.dc, 0, 0, SRCPAINT);

  if (!BitBlt(destDC, destPoint.x, destPoint.y, size.cx, size.cy, workDc.dc, srcPoint.x, srcPoint.y,
              SRCCOPY)) {
    TRACE(1, "failed to (transparent)BitBlt(destDC=%08" PRIxPTR ", memDC=%08" PRIxPTR "), error %d", destDC,
          workDc.dc, static_cast<int>(GetLastError()));
  }
  SelectObject(imageDc.dc, o1);
  SelectObject(maskDc.dc, o2);
  SelectObject(invDc.dc, o3);
  SelectObject(workDc.dc, o4);
  SelectObject(bitmapDc.dc, oldBitmap);
}

void Bitmap::DrawRepeat(HDC destDC, POINT destPoint, SIZE size, const RepeatInfo& repeatInfo,
                        bool usePalette) const {
  TRACE_SCOPE(2, "Bitmap::DrawRepeat()");
  TRACE_ASSERT(mBitmap);
  if (!mBitmap) return;
  TRACE_ASSERT(repeatInfo.IsValid() && "mXDiv > 0 && mXMod >= 0 && mXMod < mXDiv");
  if (!repeatInfo.IsValid()) return;
  const SIZE bs = GetSize();
  const int32_t w = bs.cx, h = bs.cy;
  const int32_t W = size.cx < 0 ? w : size.cx, H = size.cy < 0 ? h : size.cy;
  if (W == 0 || H == 0) return;

  PaletteSelection palette(destDC, usePalette && IsPaletteDevice(destDC) ? mPalette : 0);
  MemDc draw(destDC);
  if (!draw.dc) return;
  // Straight from the bitmap, one transfer per piece of each axis: no image
  // is built on the way.
  const AxisPlan xs =
      PlanAxis(w, W, repeatInfo.mXOffset, repeatInfo.mXSize, repeatInfo.mXDiv, repeatInfo.mXMod);
  const AxisPlan ys =
      PlanAxis(h, H, repeatInfo.mYOffset, repeatInfo.mYSize, repeatInfo.mYDiv, repeatInfo.mYMod);
  HGDIOBJ old = SelectObject(draw.dc, mBitmap);
  for (int j = 0; j < ys.count; ++j) {
    const AxisPiece& y = ys.pieces[j];
    for (int i = 0; i < xs.count; ++i) {
      const AxisPiece& x = xs.pieces[i];
      // A piece that would start past the coordinate range lies off every surface.
      const int64_t left = int64_t{destPoint.x} + x.dest, top = int64_t{destPoint.y} + y.dest;
      if (left > INT32_MAX || top > INT32_MAX) continue;
      if (!TileBlt(destDC, static_cast<int32_t>(left), static_cast<int32_t>(top), x.len, y.len, draw.dc,
                   x.src, y.src, x.tile, y.tile)) {
        TRACE(1, "failed to (repeat) TileBlt(destDC=%08" PRIxPTR ", drawDC=%08" PRIxPTR "), error %d", destDC,
              draw.dc, static_cast<int>(GetLastError()));
      }
    }
  }
  SelectObject(draw.dc, old);
}
