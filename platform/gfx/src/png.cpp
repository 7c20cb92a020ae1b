// Pictures as PNG files: of a surface, a bitmap or what a DC shows.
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

// ---- Pictures ----

bool WriteSurfacePng(cairo_surface_t* surface, const std::string& path) {
  if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return Fail(ERROR_INVALID_PARAMETER);
  cairo_surface_flush(surface);
  if (cairo_surface_write_to_png(surface, path.c_str()) != CAIRO_STATUS_SUCCESS)
    return Fail(ERROR_WRITE_FAULT);
  return true;
}

bool WriteBitmapPng(HBITMAP bitmap, const std::string& path) {
  // The pointer b comes straight from the handle lookup, so the lock stays held until the file is
  // written.
  std::lock_guard<std::recursive_mutex> g(gLock);
  auto* b = Find<BitmapObj>(bitmap, Kind::Bitmap);
  if (!b) return Fail(ERROR_INVALID_HANDLE);
  // The picture is written from the cairo surface, so bytes a program stored through a DIB
  // section's pointer have to be carried there first.
  DibToSurface(b);
  return WriteSurfacePng(b->surface, path);
}

bool WriteDCPng(HDC hdc, const std::string& path) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* dc = FindDc(hdc);
  if (!dc) return false;
  Begin(dc);
  // The target is the whole surface behind the context, so a clip or translation on the DC does
  // not crop the picture.
  return WriteSurfacePng(cairo_get_target(dc->cr), path);
}

}  // namespace plat
