// Device contexts: the screen DC, memory DCs, DCs over a Cairo surface or
// context, selected objects, colours and modes, and the DPI.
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

// Computes a * b / c in 64 bits, rounded half away from zero: 7 * 1 / 2 gives (7 + 1) / 2 = 4, and
// -7 gives -4. A zero divisor or a result outside 32 bits gives -1, which can also be a real
// quotient.
int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  int64_t p = int64_t{a} * b;
  bool neg = (p < 0) != (c < 0);
  uint64_t up = p < 0 ? static_cast<uint64_t>(-p) : static_cast<uint64_t>(p);
  // Widened before the negation, because -INT32_MIN does not fit in 32 bits.
  uint64_t uc = c < 0 ? static_cast<uint64_t>(-int64_t{c}) : static_cast<uint64_t>(c);
  uint64_t q = (up + uc / 2) / uc;
  // A negative result may reach 2147483648 in magnitude, one more than a positive one, so
  // INT32_MIN can still be returned.
  if (q > static_cast<uint64_t>(INT32_MAX) + (neg ? 1 : 0)) return -1;
  return neg ? static_cast<int32_t>(-static_cast<int64_t>(q)) : static_cast<int32_t>(q);
}

// From a quarter to ten times the usual 96.
constexpr int kMinDpi = 24, kMaxDpi = 960;

void SetScreenDpi(int dpi) { gDpi = std::clamp(dpi, kMinDpi, kMaxDpi); }
int GetScreenDpi() { return gDpi; }

// ---- DCs ----

HDC GetScreenDC() {
  std::lock_guard<std::recursive_mutex> g(gLock);
  auto dc = std::make_unique<DcObj>();
  dc->type = DcType::Screen;
  // No visible screen is behind this DC: its context draws on a single scratch pixel, which serves
  // for measuring text and asking for capabilities.
  dc->scratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  dc->cr = cairo_create(dc->scratch);
  return NewDc(std::move(dc));
}

HDC CreateCompatibleDC(HDC hdc) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  // The argument is only checked, nothing is copied from it; 0 is accepted.
  if (hdc && !FindDc(hdc)) return 0;
  auto dc = std::make_unique<DcObj>();
  dc->type = DcType::Memory;
  auto b = NewBitmap(1, 1, true);
  if (!b) return 0;
  // Marked stock so that DeleteObject leaves it in place while the DC lives; DeleteDC removes it
  // through ownBitmapH.
  b->stock = true;
  dc->bitmapH = dc->ownBitmapH = AddObject(b);
  dc->bitmap = b;
  dc->cr = cairo_create(b->surface);
  HDC h = NewDc(std::move(dc));
  // The handle is known only after NewDc, so the back reference is filled in last.
  b->selectedIn = h;
  return h;
}

namespace {
// A DC drawing through cr, which it takes over; 87 when cr is null or failed.
HDC NewCairoDc(cairo_t* cr, DcType type) {
  if (!cr || cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    // The context is taken over even on failure, so a failed one is released here.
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
  if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
    return NewCairoDc(nullptr, DcType::Surface);
  return NewCairoDc(cairo_create(surface), DcType::Surface);
}

HDC CreateCairoDC(cairo_t* cr) {
  if (!cr || cairo_status(cr) != CAIRO_STATUS_SUCCESS) return NewCairoDc(nullptr, DcType::Cairo);
  // NewCairoDc takes over one reference, so an extra one is made and the caller keeps its own.
  return NewCairoDc(cairo_reference(cr), DcType::Cairo);
}

cairo_t* GetDCCairo(HDC hdc) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* dc = FindDc(hdc);
  // The pointer is borrowed: selecting a bitmap or deleting the DC releases the DC's reference to
  // it.
  return dc ? dc->cr : nullptr;
}

bool DeleteDC(HDC hdc) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* dc = FindDc(hdc);
  if (!dc) return false;
  // Frees the selected bitmap for other DCs; its selectedIn would otherwise name a dead handle and
  // SelectObject would refuse it.
  if (BitmapObj* b = DcBitmap(dc)) b->selectedIn = 0;
  // The default bitmap goes even when another bitmap is selected at this moment.
  if (dc->ownBitmapH) Objects().erase(dc->ownBitmapH);
  Dcs().erase(hdc);
  return true;
}

int GetDeviceCaps(HDC hdc, int index) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* dc = FindDc(hdc);
  if (!dc) return 0;
  switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY:
      return gDpi;
    case RASTERCAPS:
      return RC_BITBLT | RC_DI_BITMAP | RC_STRETCHBLT | RC_STRETCHDIB;
    case BITSPIXEL: {
      BitmapObj* b = DcBitmap(dc);
      return b && b->mono ? 1 : 24;
    }
    case PLANES:
      return 1;
    case HORZRES:
    case VERTRES: {
      cairo_surface_t* s = cairo_get_target(dc->cr);
      // A screen DC has a 1 x 1 target and a non-image surface has no pixel size to ask for, so
      // both report the default screen size.
      if (dc->type == DcType::Screen || cairo_surface_get_type(s) != CAIRO_SURFACE_TYPE_IMAGE) {
        return index == HORZRES ? kDefaultScreenWidth : kDefaultScreenHeight;
      }
      return index == HORZRES ? cairo_image_surface_get_width(s) : cairo_image_surface_get_height(s);
    }
    default:
      return 0;
  }
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* dc = FindDc(hdc);
  if (!dc) return 0;
  // The shared pointer keeps the object alive in the DC even after DeleteObject drops its handle.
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
      // Bitmaps go into memory DCs only, and into one at a time; selecting the one already held is
      // allowed.
      if (dc->type != DcType::Memory || (b->selectedIn && b->selectedIn != hdc)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      BitmapObj* old = DcBitmap(dc);
      prev = dc->bitmapH;
      if (old) old->selectedIn = 0;
      // A Cairo context is tied to one surface, so a new one is made; the translation, clip and
      // other state of the old one are lost.
      cairo_destroy(dc->cr);
      dc->cr = cairo_create(b->surface);
      dc->bitmap = o;
      dc->bitmapH = object;
      b->selectedIn = hdc;
      break;
    }
    default:
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
  }
  return prev;
}

HGDIOBJ GetCurrentObject(HDC hdc, uint32_t type) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* dc = FindDc(hdc);
  if (!dc) return 0;
  switch (type) {
    case OBJ_FONT:
      return dc->fontH;
    case OBJ_BRUSH:
      return dc->brushH;
    case OBJ_PAL:
      return dc->paletteH;
    case OBJ_BITMAP:
      return dc->bitmapH;
    default:
      return 0;
  }
}

bool DeleteObject(HGDIOBJ object) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  auto it = Objects().find(object);
  if (it == Objects().end()) return Fail(ERROR_INVALID_HANDLE);
  // Reported as a success although the object stays.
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
    case Kind::Font:
      need = sizeof(LOGFONT);
      break;
    case Kind::Bitmap:
      need = sizeof(BITMAP);
      break;
    case Kind::Brush:
      need = sizeof(COLORREF);
      break;
    case Kind::Palette:
      need = sizeof(uint16_t);
      break;
    default:
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
  }
  // Without a buffer the call reports the size needed, whatever size says.
  if (!out) return need;
  if (size < need) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  switch (o->kind) {
    case Kind::Font:
      std::memcpy(out, &static_cast<FontObj*>(o)->lf, need);
      break;
    case Kind::Bitmap: {
      auto* b = static_cast<BitmapObj*>(o);
      BITMAP bm{};
      bm.bmWidth = b->w;
      bm.bmHeight = b->h;
      bm.bmPlanes = 1;
      bm.bmBitsPixel = b->mono ? 1 : b->dib ? b->dibBits : 24;
      // Rows of plain and mono bitmaps are reported padded to 16 bits: 17 mono pixels give (17 +
      // 15) / 16 * 2 = 4 bytes, 3 colour pixels give 10.
      bm.bmWidthBytes = b->mono  ? ((b->w + 15) / 16) * 2
                        : b->dib ? DibStride(b->w, b->dibBits)
                                 : ((b->w * 24 + 15) / 16) * 2;
      bm.bmBits = b->dib;
      std::memcpy(out, &bm, need);
      break;
    }
    case Kind::Brush:
      std::memcpy(out, &static_cast<BrushObj*>(o)->color, need);
      break;
    default: {
      // No entries are kept for a palette, so its count is 0.
      uint16_t n = 0;
      std::memcpy(out, &n, need);
      break;
    }
  }
  return need;
}

uint32_t GetObjectType(HGDIOBJ object) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  // DC handles live in a table of their own, which is asked first.
  auto dcIt = Dcs().find(object);
  if (dcIt != Dcs().end()) return dcIt->second->type == DcType::Memory ? OBJ_MEMDC : OBJ_DC;
  auto it = Objects().find(object);
  if (it == Objects().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  switch (it->second->kind) {
    case Kind::Font:
      return OBJ_FONT;
    case Kind::Bitmap:
      return OBJ_BITMAP;
    case Kind::Brush:
      return OBJ_BRUSH;
    case Kind::Palette:
      return OBJ_PAL;
    default:
      return 0;
  }
}

HGDIOBJ GetStockObject(int index) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  uintptr_t h = MakeStock(index);
  if (!h) SetLastError(ERROR_INVALID_PARAMETER);
  return h;
}

// ---- Colours and modes ----

int SetBkMode(HDC hdc, int mode) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* dc = FindDc(hdc);
  if (!dc) return 0;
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
uint32_t SetTextAlign(HDC hdc, uint32_t align) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* dc = FindDc(hdc);
  if (!dc) return static_cast<uint32_t>(GDI_ERROR);
  const uint32_t prev = dc->textAlign;
  // With the Win32 values TA_CENTER is 6 and TA_BASELINE 24, so the mask keeps the horizontal and
  // vertical bits, TA_RIGHT (2) and TA_BOTTOM (8) included, and drops the rest, such as
  // TA_UPDATECP (1).
  dc->textAlign = align & (TA_CENTER | TA_BASELINE);
  return prev;
}
uint32_t GetTextAlign(HDC hdc) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* dc = FindDc(hdc);
  return dc ? dc->textAlign : static_cast<uint32_t>(GDI_ERROR);
}
namespace {
// One colour of a DC: the previous value, CLR_INVALID for a bad DC. set
// null only reads.
COLORREF DcColor(HDC hdc, COLORREF DcObj::*field, const COLORREF* set) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* dc = FindDc(hdc);
  if (!dc) return CLR_INVALID;
  COLORREF prev = dc->*field;
  // The top byte is cleared, so a colour set here cannot equal CLR_INVALID.
  if (set) dc->*field = *set & 0xFFFFFF;
  return prev;
}
}  // namespace
COLORREF SetTextColor(HDC hdc, COLORREF color) { return DcColor(hdc, &DcObj::text, &color); }
COLORREF GetTextColor(HDC hdc) { return DcColor(hdc, &DcObj::text, nullptr); }
COLORREF SetBkColor(HDC hdc, COLORREF color) { return DcColor(hdc, &DcObj::bk, &color); }
COLORREF GetBkColor(HDC hdc) { return DcColor(hdc, &DcObj::bk, nullptr); }

}  // namespace plat
