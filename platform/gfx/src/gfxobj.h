#pragma once
// The drawing layer's own objects and the helpers its files share: one table
// maps handles to objects, and every call looks its handles up under gLock,
// so a stale or foreign handle is an error, never a dangling pointer. Raster
// operations work on the pixels directly (Cairo has no bitwise operators);
// everything else draws through the DC's Cairo context, which carries the
// translation and clip. Not installed.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "bitmapfile.h"
#include "plat/gfx.h"

namespace plat::internal {

constexpr int64_t kMaxPixels = internal::kMaxBitmapPixels;
constexpr int32_t kMaxSide = internal::kMaxBitmapSide;

enum class Kind { Bitmap, Font, Brush, Palette, Icon };

struct Obj {
  explicit Obj(Kind k) : kind(k) {}
  virtual ~Obj() = default;
  Kind kind;
  bool stock = false;
};

struct BitmapObj : Obj {
  BitmapObj() : Obj(Kind::Bitmap) {}
  ~BitmapObj() override {
    if (surface) cairo_surface_destroy(surface);
    free(dib);
  }
  cairo_surface_t* surface = nullptr;  // RGB24, top-down
  int32_t w = 0, h = 0;
  bool mono = false;
  int dibBits = 0;         // 24 or 32 for a DIB section
  uint8_t* dib = nullptr;  // DIB-layout pixels handed out by CreateDIBSection
  bool topDown = false;
  uintptr_t selectedIn = 0;  // the memory DC holding it
};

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
  bool null = false;
};

struct PaletteObj : Obj {
  PaletteObj() : Obj(Kind::Palette) {}
};

struct IconObj : Obj {
  IconObj() : Obj(Kind::Icon) {}
  ~IconObj() override {
    if (image) cairo_surface_destroy(image);
  }
  cairo_surface_t* image = nullptr;  // ARGB32
  int32_t w = 0, h = 0;
};

enum class DcType { Screen, Memory, Surface, Cairo };

struct DcObj {
  ~DcObj() {
    if (cr) cairo_destroy(cr);
    if (scratch) cairo_surface_destroy(scratch);
  }
  DcType type = DcType::Screen;
  cairo_t* cr = nullptr;
  cairo_surface_t* scratch = nullptr;
  std::shared_ptr<Obj> bitmap, font, brush, palette;
  uintptr_t bitmapH = 0, fontH = 0, brushH = 0, paletteH = 0;
  uintptr_t ownBitmapH = 0;  // a memory DC's 1 x 1 default bitmap
  COLORREF text = 0, bk = 0xFFFFFF;
  int bkMode = OPAQUE;
  uint32_t textAlign = 0;  // TA_* of TextOut
};

extern std::recursive_mutex gLock;
extern uintptr_t gNext;
extern std::atomic<int> gDpi;

// A colour whose channels add up to this or more is white on a monochrome
// bitmap, anything darker black.
constexpr uint32_t kMonoWhiteFrom = 384;

inline uint32_t ToPixel(COLORREF c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }
inline COLORREF ToColor(uint32_t p) { return ((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16); }

struct Target {
  cairo_surface_t* surface = nullptr;
  uint8_t* data = nullptr;
  int stride = 0, w = 0, h = 0;
  bool argb = false;
  int ox = 0, oy = 0;
  std::vector<RECT> clip;  // device space
  bool mono = false;
  uint32_t* At(int x, int y) const {
    return reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride) + x;
  }
};

std::unordered_map<uintptr_t, std::shared_ptr<Obj>>& Objects();
std::unordered_map<uintptr_t, std::unique_ptr<DcObj>>& Dcs();
uintptr_t AddObject(std::shared_ptr<Obj> o);
// The object of handle h when it is of kind k.
template <typename T>
T* Find(uintptr_t h, Kind k) {
  auto it = Objects().find(h);
  if (it == Objects().end() || it->second->kind != k) return nullptr;
  return static_cast<T*>(it->second.get());
}
DcObj* FindDc(HDC h);
bool Fail(uint32_t err);
void SetSource(cairo_t* cr, COLORREF c);
void DibToSurface(BitmapObj* b);
void SurfaceToDib(BitmapObj* b);
BitmapObj* DcBitmap(DcObj* dc);
// Before reading or drawing: pixels written through a DIB pointer come in.
void Begin(DcObj* dc);
// After drawing: the DIB pointer sees the result.
void End(DcObj* dc);
std::shared_ptr<BitmapObj> NewBitmap(int32_t w, int32_t h, bool mono);
RECT Intersect(const RECT& a, const RECT& b);
bool Empty(const RECT& r);
int32_t Clamp32(int64_t v);
// A rectangle given in 64 bits (sums of caller coordinates cannot overflow)
// cut to bounds.
RECT Clip64(int64_t l, int64_t t, int64_t r, int64_t b, const RECT& bounds);
bool GetTarget(DcObj* dc, bool withClip, Target* t);
bool DibHeaderOk(const BITMAPINFOHEADER* h);
uint32_t TableEntries(const BITMAPINFOHEADER* h);
// Pixel x of a DIB row as 0x00RRGGBB.
uint32_t DibPixel(const uint8_t* row, int32_t x, int bits, const RGBQUAD* table, uint32_t entries);
const RGBQUAD* TableOf(const BITMAPINFO* info);
// The whole DIB as a top-down RGB24 surface (caller destroys), null on failure.
cairo_surface_t* DecodeDib(const BITMAPINFO* info, const void* bits);
std::map<int, uintptr_t>& Stock();
uintptr_t MakeStock(int index);
std::shared_ptr<Obj> Shared(uintptr_t h);
HDC NewDc(std::unique_ptr<DcObj> dc);
uint32_t Rop(uint32_t rop, uint32_t s, uint32_t d);

// A font object for a description (text.cpp).
std::shared_ptr<FontObj> NewFont(const LOGFONT& lf);

}  // namespace plat::internal
