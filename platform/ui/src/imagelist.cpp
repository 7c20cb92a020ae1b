// Image lists: the images kept side by side in one ARGB surface, masked
// pixels fully transparent, drawn with Cairo over whatever is below.
#include <cairo.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

#include "plat/uictl.h"

namespace plat {

namespace {

// Keeps image lists behind numeric handles and draws single images out of them. A list holds its
// images in one strip, image i starting at x = i * cx; adding builds a longer strip, copies the
// old one in and swaps it under L().lock. Find takes that same mutex, so it must be called before
// locking. The shared_ptr it returns keeps a list alive when ImageListDestroy drops the handle
// meanwhile.
constexpr int kMaxSide = 256;
constexpr uint32_t kRgbMask = 0x00FFFFFF;
constexpr uint32_t kOpaque = 0xFF000000;

struct ImageList {
  int cx = 0, cy = 0;
  bool masked = false;
  int count = 0;
  // Null until the first add; owned by the list.
  cairo_surface_t* strip = nullptr;  // ARGB32, count * cx wide
  ~ImageList() {
    if (strip) cairo_surface_destroy(strip);
  }
};

struct Lists {
  std::mutex lock;
  std::map<HIMAGELIST, std::shared_ptr<ImageList>> lists;
  HIMAGELIST next = 1;
};
Lists& L() {
  static auto* l = new Lists;  // used during exit too
  return *l;
}

std::shared_ptr<ImageList> Find(HIMAGELIST h) {
  std::lock_guard<std::mutex> g(L().lock);
  auto it = L().lists.find(h);
  if (it == L().lists.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second;
}

}  // namespace

HIMAGELIST ImageListCreate(int cx, int cy, uint32_t flags, int, int) {
  if (cx < 1 || cy < 1 || cx > kMaxSide || cy > kMaxSide) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto list = std::make_shared<ImageList>();
  list->cx = cx;
  list->cy = cy;
  // Without ILC_MASK the mask colour given to ImageListAddMasked has no effect and images stay
  // opaque.
  list->masked = (flags & ILC_MASK) != 0;
  std::lock_guard<std::mutex> g(L().lock);
  // Handles start at 1, which leaves 0 to mean failure.
  HIMAGELIST h = L().next++;
  L().lists[h] = std::move(list);
  return h;
}

bool ImageListDestroy(HIMAGELIST h) {
  std::lock_guard<std::mutex> g(L().lock);
  if (L().lists.erase(h) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}

int ImageListAddMasked(HIMAGELIST h, HBITMAP bitmap, COLORREF maskColor) {
  auto list = Find(h);
  cairo_surface_t* src = list ? GetBitmapSurface(bitmap) : nullptr;
  if (!src) return -1;
  // Pending drawing must reach the pixel memory before it is read directly below.
  cairo_surface_flush(src);
  int width = cairo_image_surface_get_width(src);
  int height = cairo_image_surface_get_height(src);
  // Whole images only: a bitmap 70 wide with cx 16 adds 4 images and its last 6 columns are
  // dropped.
  int added = width / list->cx;
  if (added == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  std::lock_guard<std::mutex> g(L().lock);  // one writer at a time per list
  // Read under the lock, so two adds cannot claim the same first index.
  int first = list->count;
  int total = first + added;
  cairo_surface_t* strip = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, total * list->cx, list->cy);
  if (cairo_surface_status(strip) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(strip);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return -1;
  }
  if (list->strip) {
    cairo_t* cr = cairo_create(strip);
    cairo_set_source_surface(cr, list->strip, 0, 0);
    // SOURCE copies the old pixels together with their alpha instead of blending them.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  cairo_surface_flush(strip);
  // The mask colour as Cairo keeps RGB24 pixels (0x00RRGGBB).
  const uint32_t key = ((maskColor & 0xFF) << 16) | (maskColor & 0xFF00) | ((maskColor >> 16) & 0xFF);
  const unsigned char* in = cairo_image_surface_get_data(src);
  unsigned char* out = cairo_image_surface_get_data(strip);
  const int inStride = cairo_image_surface_get_stride(src);
  const int outStride = cairo_image_surface_get_stride(strip);
  for (int y = 0; y < list->cy; ++y) {
    auto* dst = reinterpret_cast<uint32_t*>(out + static_cast<ptrdiff_t>(y) * outStride) +
                static_cast<ptrdiff_t>(first) * list->cx;
    const auto* row = reinterpret_cast<const uint32_t*>(in + static_cast<ptrdiff_t>(y) * inStride);
    for (int x = 0; x < added * list->cx; ++x) {
      // Rows below a bitmap shorter than cy count as black; the mask drops the top byte, which
      // RGB24 leaves unused.
      uint32_t rgb = y < height ? row[x] & kRgbMask : 0;
      // A mask colour of 0x00FF8040 gives the key 0x004080FF; in a masked list a pixel equal to
      // the key becomes 0, fully transparent, and others get full alpha.
      dst[x] = list->masked && rgb == key ? 0 : (kOpaque | rgb);
    }
  }
  // Cairo must be told that the pixels were changed behind its back.
  cairo_surface_mark_dirty(strip);
  if (list->strip) cairo_surface_destroy(list->strip);
  list->strip = strip;
  list->count = total;
  return first;
}

int ImageListGetImageCount(HIMAGELIST h) {
  auto list = Find(h);
  if (!list) return 0;
  std::lock_guard<std::mutex> g(L().lock);
  return list->count;
}

bool ImageListGetIconSize(HIMAGELIST h, int* cx, int* cy) {
  auto list = Find(h);
  if (!list) return false;
  if (cx) *cx = list->cx;
  if (cy) *cy = list->cy;
  return true;
}

bool ImageListDraw(HIMAGELIST h, int index, HDC hdc, int x, int y, uint32_t) {
  auto list = Find(h);
  if (!list) return false;
  cairo_t* cr = GetDCCairo(hdc);
  std::lock_guard<std::mutex> g(L().lock);
  if (index < 0 || index >= list->count || !cr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  cairo_save(cr);
  cairo_rectangle(cr, x, y, list->cx, list->cy);
  cairo_clip(cr);
  // Shifts the strip so that the wanted image lands on x: index 2, cx 16 and x 100 put the strip's
  // origin at 68, so its columns 32..47 fall into the clip.
  cairo_set_source_surface(cr, list->strip, x - index * list->cx, y);
  cairo_paint(cr);
  cairo_restore(cr);
  return true;
}

}  // namespace plat
