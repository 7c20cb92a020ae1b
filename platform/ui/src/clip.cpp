#include "clip.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "internal.h"
#include "plat/resource.h"
#include "plat/uidlg.h"

namespace plat::internal {

namespace {

constexpr uint32_t kMinDelayMs = 1;
// Clips come from files and modules of others: their size is bounded
// before any pixel is made.
constexpr uint64_t kMaxClipBytes = uint64_t{256} << 20;
constexpr long kMaxFileBytes = 64L << 20;

bool Fail(uint32_t error) {
  SetLastError(error);
  return false;
}

// The description of a bottom-up 24-bit DIB of w x hgt.
BITMAPINFO Rgb24Info(int w, int hgt) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = hgt;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  return bi;
}

HBITMAP NewSection(int w, int hgt, std::vector<uint8_t>* bits) {
  BITMAPINFO bi = Rgb24Info(w, hgt);
  void* raw = nullptr;
  HBITMAP b = CreateDIBSection(0, &bi, DIB_RGB_COLORS, &raw, nullptr, 0);
  if (b && bits) SetDIBits(0, b, 0, static_cast<uint32_t>(hgt), bits->data(), &bi, DIB_RGB_COLORS);
  return b;
}

// One frame's bitmaps from a packed DIB, scaled to the clip's size.
bool MakeFrame(const std::vector<uint8_t>& dib, int w, int hgt, bool transparent, HBITMAP* colourOut,
               HBITMAP* maskOut) {
  BITMAPINFOHEADER hd;
  if (dib.size() < sizeof hd) return false;
  std::memcpy(&hd, dib.data(), sizeof hd);
  if (hd.biSize < sizeof hd || hd.biSize > dib.size() || hd.biWidth <= 0 || hd.biHeight == 0 ||
      hd.biHeight == INT32_MIN || hd.biWidth > 0xFFFF || std::abs(hd.biHeight) > 0xFFFF) {
    return false;
  }
  size_t table = hd.biBitCount <= 8 ? (hd.biClrUsed ? hd.biClrUsed : size_t{1} << hd.biBitCount) : 0;
  if (hd.biCompression == 3) table = 3;  // BI_BITFIELDS masks
  size_t off = hd.biSize + table * sizeof(RGBQUAD);
  size_t need =
      static_cast<size_t>(DibStride(hd.biWidth, hd.biBitCount)) * static_cast<size_t>(std::abs(hd.biHeight));
  if (off > dib.size() || need > dib.size() - off) return false;

  HBITMAP colour = NewSection(w, hgt, nullptr);
  if (!colour) return false;
  HDC mem = CreateCompatibleDC(0);
  HGDIOBJ old = SelectObject(mem, colour);
  StretchDIBits(mem, 0, 0, w, hgt, 0, 0, hd.biWidth, std::abs(hd.biHeight), dib.data() + off,
                reinterpret_cast<const BITMAPINFO*>(dib.data()), DIB_RGB_COLORS, SRCCOPY);
  SelectObject(mem, old);
  DeleteDC(mem);
  *colourOut = colour;
  *maskOut = 0;
  if (!transparent) return true;

  // The frame's top-left colour is the see-through one: a mask for SRCAND
  // and the colour bitmap with those pixels black for SRCPAINT.
  BITMAPINFO bi = Rgb24Info(w, hgt);
  size_t stride = static_cast<size_t>(DibStride(w, 24));
  std::vector<uint8_t> px(stride * static_cast<size_t>(hgt));
  if (GetDIBits(0, colour, 0, static_cast<uint32_t>(hgt), px.data(), &bi, DIB_RGB_COLORS) == 0) return true;
  const uint8_t* key = px.data() + stride * static_cast<size_t>(hgt - 1);  // bottom-up: last row is the top
  uint8_t k0 = key[0], k1 = key[1], k2 = key[2];
  std::vector<uint8_t> mask(px.size(), 0);
  for (int y = 0; y < hgt; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = px.data() + stride * static_cast<size_t>(y) + static_cast<size_t>(x) * 3;
      if (p[0] == k0 && p[1] == k1 && p[2] == k2) {
        std::memset(p, 0, 3);
        std::memset(mask.data() + (p - px.data()), 0xFF, 3);
      }
    }
  }
  HBITMAP maskBmp = NewSection(w, hgt, &mask);
  if (!maskBmp) return true;  // drawn opaque rather than not at all
  SetDIBits(0, colour, 0, static_cast<uint32_t>(hgt), px.data(), &bi, DIB_RGB_COLORS);
  *maskOut = maskBmp;
  return true;
}

uint32_t U32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

void ClipPlayer::Free(std::vector<Frame>* frames) {
  for (Frame& f : *frames) {
    if (f.colour) DeleteObject(f.colour);
    if (f.mask) DeleteObject(f.mask);
  }
  frames->clear();
}

void ClipPlayer::Close() {
  Free(&mFrames);
  mCurrent = -1;
  mPlaying = false;
}

// Builds the frames of a clip whose bitmaps the lookup finds.
template <typename Lookup>
bool ClipPlayer::Build(const Animation& a, bool transparent, Lookup lookup) {
  uint64_t bytes = uint64_t{a.width} * a.height * 3 * a.frames.size();
  if (a.width == 0 || a.height == 0 || a.frames.empty()) return Fail(ERROR_INVALID_DATA);
  if (bytes > kMaxClipBytes) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  std::vector<Frame> frames;
  for (const AnimationFrame& af : a.frames) {
    std::vector<uint8_t> dib;
    Frame f;
    if (!lookup(af.bitmapId, &dib) || !MakeFrame(dib, a.width, a.height, transparent, &f.colour, &f.mask)) {
      Free(&frames);
      return Fail(ERROR_INVALID_DATA);
    }
    f.delayMs = std::max(af.delayMs, kMinDelayMs);
    frames.push_back(f);
  }
  Close();
  mFrames = std::move(frames);
  mWidth = a.width;
  mHeight = a.height;
  mCurrent = 0;
  return true;
}

bool ClipPlayer::OpenModule(HINSTANCE module, uint32_t id, bool transparent) {
  Close();
  Animation a;
  if (!LoadAnimation(module, id, &a)) return false;
  return Build(a, transparent, [&](uint32_t bitmap, std::vector<uint8_t>* dib) {
    return FindBitmapResource(module, bitmap, dib);
  });
}

bool ClipPlayer::OpenFile(const char* path, bool transparent) {
  Close();
  FILE* f = std::fopen(path, "rb");
  if (!f) return Fail(ERROR_FILE_NOT_FOUND);
  std::vector<uint8_t> img;
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  long size = ok ? std::ftell(f) : -1;
  if (size >= 0 && size <= kMaxFileBytes && std::fseek(f, 0, SEEK_SET) == 0) {
    img.resize(static_cast<size_t>(size));
    ok = std::fread(img.data(), 1, img.size(), f) == img.size();
  } else {
    ok = false;
  }
  std::fclose(f);
  if (!ok || !CheckResourceImage(img.data(), img.size())) return Fail(ERROR_INVALID_DATA);
  // The checks above hold every entry inside the image.
  uint32_t count = U32(img.data() + kResourceCountAt);
  const uint8_t* clip = nullptr;
  uint32_t clipSize = 0;
  auto entry = [&](uint32_t i) { return img.data() + kResourceHeaderSize + size_t(i) * kResourceEntrySize; };
  for (uint32_t i = 0; i < count && !clip; ++i) {
    const uint8_t* e = entry(i);
    if (U32(e) == RT_ANIMATION) {
      clip = img.data() + U32(e + kResourceEntryOffset);
      clipSize = U32(e + kResourceEntryLength);
    }
  }
  Animation a;
  if (!clip || !ParseAnimation(clip, clipSize, &a)) return Fail(ERROR_INVALID_DATA);
  return Build(a, transparent, [&](uint32_t bitmap, std::vector<uint8_t>* dib) {
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* e = entry(i);
      if (U32(e) != RT_BITMAP || U32(e + kResourceEntryId) != bitmap) continue;
      // The drawing layer reads BMP and PNG data through its registry; a
      // key of our own keeps the file's bitmaps apart from any module's.
      auto key = reinterpret_cast<HINSTANCE>(this);
      bool found = RegisterBitmapResource(key, bitmap, img.data() + U32(e + kResourceEntryOffset),
                                          U32(e + kResourceEntryLength)) &&
                   FindBitmapResource(key, bitmap, dib);
      UnregisterBitmapResources(key);
      return found;
    }
    return false;
  });
}

void ClipPlayer::Start(HWND h, int at, int from, int to, int plays) {
  Halt(h);
  mCurrent = at;
  if (from == to) return;
  mFrom = from;
  mTo = to;
  mRemaining = plays < 0 ? -1 : std::max(plays, 1);
  mPlaying = true;
  SetTimer(h, kTimer, mFrames[static_cast<size_t>(at)].delayMs, nullptr);
}

bool ClipPlayer::Halt(HWND h) {
  KillTimer(h, kTimer);
  bool was = mPlaying;
  mPlaying = false;
  return was;
}

bool ClipPlayer::Tick(HWND h) {
  if (!mPlaying) {
    KillTimer(h, kTimer);
    return false;
  }
  if (mCurrent < mTo) {
    ++mCurrent;
  } else {
    if (mRemaining > 0 && --mRemaining == 0) {
      Halt(h);  // stays on the last frame
      return true;
    }
    mCurrent = mFrom;
  }
  SetTimer(h, kTimer, mFrames[static_cast<size_t>(mCurrent)].delayMs, nullptr);
  return false;
}

void ClipPlayer::Draw(HDC dc, int x, int y, int w, int hgt) const {
  if (mCurrent < 0 || w <= 0 || hgt <= 0) return;
  const Frame& f = mFrames[static_cast<size_t>(mCurrent)];
  // In high contrast an opaque frame's pale field takes the dialog colour,
  // as the dialogs' own pictures do. The frame is put together on a scratch
  // picture first, so that a paint clipped to part of it still reads the
  // frame's corner and the frame's own bitmap stays as the clip has it.
  HDC out = dc;
  HDC scratch = 0;
  HBITMAP scratchBitmap = 0;
  HGDIOBJ scratchOld = 0;
  if (!f.mask && IsHighContrast()) {
    scratch = CreateCompatibleDC(dc);
    scratchBitmap = scratch ? CreateCompatibleBitmap(dc, w, hgt) : 0;
    if (scratchBitmap) {
      scratchOld = SelectObject(scratch, scratchBitmap);
      out = scratch;
    }
  }
  const int ox = out == dc ? x : 0;
  const int oy = out == dc ? y : 0;
  HDC mem = CreateCompatibleDC(dc);
  if (w != mWidth || hgt != mHeight) {
    // Scaled (a zoomed video): opaque, straight from the frame's pixels.
    BITMAPINFO bi = Rgb24Info(mWidth, mHeight);
    std::vector<uint8_t> px(static_cast<size_t>(DibStride(mWidth, 24)) * static_cast<size_t>(mHeight));
    if (GetDIBits(0, f.colour, 0, static_cast<uint32_t>(mHeight), px.data(), &bi, DIB_RGB_COLORS) != 0)
      StretchDIBits(out, ox, oy, w, hgt, 0, 0, mWidth, mHeight, px.data(), &bi, DIB_RGB_COLORS, SRCCOPY);
  } else if (f.mask) {
    HGDIOBJ old = SelectObject(mem, f.mask);
    BitBlt(out, ox, oy, w, hgt, mem, 0, 0, SRCAND);
    SelectObject(mem, f.colour);
    BitBlt(out, ox, oy, w, hgt, mem, 0, 0, SRCPAINT);
    SelectObject(mem, old);
  } else {
    HGDIOBJ old = SelectObject(mem, f.colour);
    BitBlt(out, ox, oy, w, hgt, mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
  }
  DeleteDC(mem);
  if (out != dc) {
    const RECT all{0, 0, w, hgt};
    FillSurround(out, &all, GetSysColor(COLOR_BTNFACE));
    BitBlt(dc, x, y, w, hgt, out, 0, 0, SRCCOPY);
    SelectObject(scratch, scratchOld);
  }
  if (scratchBitmap) DeleteObject(scratchBitmap);
  if (scratch) DeleteDC(scratch);
}

}  // namespace plat::internal
