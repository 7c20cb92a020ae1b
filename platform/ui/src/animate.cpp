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

constexpr uint32_t kAnimateFrame = 0x03E8;  // the test driver's reader
constexpr uintptr_t kFrameTimer = 1;
constexpr uint32_t kMinDelayMs = 1;
// Clips come from files and modules of others: their size is bounded
// before any pixel is made.
constexpr uint64_t kMaxClipBytes = uint64_t{256} << 20;
constexpr long kMaxFileBytes = 64L << 20;

struct Frame {
  HBITMAP colour = 0;  // 24-bit, the clip's size; transparent pixels black when masked
  HBITMAP mask = 0;    // white where the background shows, else black; 0 when opaque
  uint32_t delayMs = 0;
};

struct AnimState {
  std::vector<Frame> frames;
  int width = 0, height = 0;
  int current = -1;  // -1: no clip
  bool playing = false;
  int from = 0, to = 0;
  int remaining = 0;  // plays left including the running one; -1 endless
};

bool Fail(uint32_t error) {
  SetLastError(error);
  return false;
}

void FreeFrames(AnimState* d) {
  for (Frame& f : d->frames) {
    if (f.colour) DeleteObject(f.colour);
    if (f.mask) DeleteObject(f.mask);
  }
  d->frames.clear();
  d->current = -1;
}

void Notify(HWND h, uint16_t code) {
  HWND p = GetParent(h);
  int id = GetDlgCtrlID(h);
  if (p) SendMessage(p, WM_COMMAND, MakeLong(static_cast<uint16_t>(id), code), static_cast<LPARAM>(h));
}

// Ends a running play; the parent hears of it.
void Stop(HWND h, AnimState* d) {
  if (!d->playing) return;
  d->playing = false;
  KillTimer(h, kFrameTimer);
  Notify(h, ACN_STOP);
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

// One frame from a packed DIB, scaled to the clip's size.
bool MakeFrame(const std::vector<uint8_t>& dib, int w, int hgt, bool transparent, Frame* out) {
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
  out->colour = colour;
  out->mask = 0;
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
  out->mask = maskBmp;
  return true;
}

// Builds the frames of a clip whose bitmaps the lookup finds.
template <typename Lookup>
bool BuildClip(HWND h, AnimState* d, const Animation& a, Lookup lookup) {
  uint64_t bytes = uint64_t{a.width} * a.height * 3 * a.frames.size();
  if (a.width == 0 || a.height == 0 || a.frames.empty()) return Fail(ERROR_INVALID_DATA);
  if (bytes > kMaxClipBytes) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  bool transparent = (StyleOf(h) & ACS_TRANSPARENT) != 0;
  std::vector<Frame> frames;
  auto drop = [&] {
    for (Frame& f : frames) {
      if (f.colour) DeleteObject(f.colour);
      if (f.mask) DeleteObject(f.mask);
    }
  };
  for (const AnimationFrame& af : a.frames) {
    std::vector<uint8_t> dib;
    Frame f;
    if (!lookup(af.bitmapId, &dib) || !MakeFrame(dib, a.width, a.height, transparent, &f)) {
      drop();
      return Fail(ERROR_INVALID_DATA);
    }
    f.delayMs = std::max(af.delayMs, kMinDelayMs);
    frames.push_back(f);
  }
  d->frames = std::move(frames);
  d->width = a.width;
  d->height = a.height;
  d->current = 0;
  return true;
}

bool OpenFromModule(HWND h, AnimState* d, HINSTANCE module, uint32_t id) {
  Animation a;
  if (!LoadAnimation(module, id, &a)) return false;
  return BuildClip(h, d, a, [&](uint32_t bitmap, std::vector<uint8_t>* dib) {
    return FindBitmapResource(module, bitmap, dib);
  });
}

uint32_t U32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool OpenFromFile(HWND h, AnimState* d, const char* path) {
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
  return BuildClip(h, d, a, [&](uint32_t bitmap, std::vector<uint8_t>* dib) {
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* e = entry(i);
      if (U32(e) != RT_BITMAP || U32(e + kResourceEntryId) != bitmap) continue;
      // The drawing layer reads BMP and PNG data through its registry; a
      // key of our own keeps the file's bitmaps apart from any module's.
      auto key = static_cast<HINSTANCE>(d);
      bool found = RegisterBitmapResource(key, bitmap, img.data() + U32(e + kResourceEntryOffset),
                                          U32(e + kResourceEntryLength)) &&
                   FindBitmapResource(key, bitmap, dib);
      UnregisterBitmapResources(key);
      return found;
    }
    return false;
  });
}

void FitWindow(HWND h, const AnimState* d) {
  if (StyleOf(h) & ACS_CENTER) return;
  // Without ACS_CENTER the control takes the clip's size.
  RECT wr, cr;
  if (!GetWindowRect(h, &wr) || !GetClientRect(h, &cr)) return;
  int w = d->width + (wr.right - wr.left) - cr.right;
  int hgt = d->height + (wr.bottom - wr.top) - cr.bottom;
  SetWindowPos(h, 0, 0, 0, w, hgt, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT Play(HWND h, AnimState* d, WPARAM w, LPARAM l);

LRESULT Open(HWND h, AnimState* d, WPARAM w, LPARAM l) {
  Stop(h, d);
  d = StateOf<AnimState>(h);  // the parent may have destroyed us meanwhile
  if (!d) return 0;
  FreeFrames(d);
  InvalidateRect(h, nullptr, true);
  if (l == 0) return 1;  // closed
  bool ok;
  auto p = static_cast<uintptr_t>(l);
  if (p <= 0xFFFF) {
    auto module = reinterpret_cast<HINSTANCE>(w);
    if (!module) module = reinterpret_cast<HINSTANCE>(GetWindowLongPtr(h, GWLP_HINSTANCE));
    ok = OpenFromModule(h, d, module, static_cast<uint32_t>(p));
  } else {
    ok = OpenFromFile(h, d, reinterpret_cast<const char*>(l));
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
  if (d->current < 0) {
    SetLastError(ERROR_INVALID_DATA);
    return 0;
  }
  int n = static_cast<int>(d->frames.size());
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
  d->current = from;
  InvalidateRect(h, nullptr, true);
  if (from == to) return 1;
  d->from = from;
  d->to = to;
  d->remaining = repeat < 0 ? -1 : std::max(repeat, 1);
  d->playing = true;
  SetTimer(h, kFrameTimer, d->frames[static_cast<size_t>(from)].delayMs, nullptr);
  Notify(h, ACN_START);
  return 1;
}

void Tick(HWND h, AnimState* d) {
  if (!d->playing) {
    KillTimer(h, kFrameTimer);
    return;
  }
  if (d->current < d->to) {
    ++d->current;
  } else {
    if (d->remaining > 0 && --d->remaining == 0) {
      Stop(h, d);  // stays on the last frame
      return;
    }
    d->current = d->from;
  }
  InvalidateRect(h, nullptr, true);
  SetTimer(h, kFrameTimer, d->frames[static_cast<size_t>(d->current)].delayMs, nullptr);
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
    if (d->current >= 0) {
      const Frame& f = d->frames[static_cast<size_t>(d->current)];
      int x = 0, y = 0;
      if (StyleOf(h) & ACS_CENTER) {
        x = (rc.right - d->width) / 2;
        y = (rc.bottom - d->height) / 2;
      }
      HDC mem = CreateCompatibleDC(dc);
      if (f.mask) {
        HGDIOBJ old = SelectObject(mem, f.mask);
        BitBlt(dc, x, y, d->width, d->height, mem, 0, 0, SRCAND);
        SelectObject(mem, f.colour);
        BitBlt(dc, x, y, d->width, d->height, mem, 0, 0, SRCPAINT);
        SelectObject(mem, old);
      } else {
        HGDIOBJ old = SelectObject(mem, f.colour);
        BitBlt(dc, x, y, d->width, d->height, mem, 0, 0, SRCCOPY);
        SelectObject(mem, old);
      }
      DeleteDC(mem);
    }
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
        KillTimer(h, kFrameTimer);
        FreeFrames(d);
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
      if (d && w == kFrameTimer) Tick(h, d);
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
      return d && d->playing;
    case kAnimateFrame:
      return d ? d->current : -1;
    default:
      return DefWindowProc(h, msg, w, l);
  }
}

}  // namespace

namespace internal {
void RegisterAnimateClass() { RegisterControlClass(ANIMATE_CLASS, &AnimProc, 0, CS_GLOBALCLASS); }
}  // namespace internal

}  // namespace plat
