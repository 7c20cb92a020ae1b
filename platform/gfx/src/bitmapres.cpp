// Bitmap resources: BMP, packed DIB or PNG data checked and kept as packed
// DIBs by module and id.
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

// ---- Bitmap resources ----

namespace {

// Keeps bitmap resources as packed DIBs in one map keyed by module and id. RegisterBitmapResource
// checks the raw bytes, converts them with PngToDib or PackDib, and stores the result; an empty
// vector from that stage means refusal. The map is created on first use and never freed, so it is
// still there while static objects are being destroyed. The public functions hold gLock while they
// use it, and FindBitmapResource hands out a copy that later changes to the map do not touch.
std::map<std::pair<HINSTANCE, uint32_t>, std::vector<uint8_t>>& Resources() {
  static auto* m = new std::map<std::pair<HINSTANCE, uint32_t>, std::vector<uint8_t>>;
  return *m;
}

// The packed DIB of checked data: header, a full colour table (a short one
// padded with black; none above 8 bits per pixel) and the rows.
std::vector<uint8_t> PackDib(const uint8_t* data, const internal::DibParts& p) {
  // Above 8 bits per pixel fullEntries is 0, so an optional table is dropped. An 8-bit image with
  // 10 entries copies 40 bytes here and is padded to 1024 below.
  const size_t stored = std::min(p.tableEntries, p.fullEntries) * sizeof(RGBQUAD);
  std::vector<uint8_t> out(data + p.header, data + p.header + p.headerSize);
  out.insert(out.end(), data + p.table, data + p.table + stored);
  out.resize(p.headerSize + p.fullEntries * sizeof(RGBQUAD), 0);
  BITMAPINFOHEADER fixed;
  std::memcpy(&fixed, out.data(), sizeof fixed);
  // Zero declares a full table, which the padding has just made true; the old count would misplace
  // the rows.
  fixed.biClrUsed = 0;
  fixed.biSizeImage = static_cast<uint32_t>(p.bitsSize);
  std::memcpy(out.data(), &fixed, sizeof fixed);
  out.insert(out.end(), data + p.bits, data + p.bits + p.bitsSize);
  return out;
}

struct PngReader {
  const uint8_t* p;
  size_t left;
};
cairo_status_t ReadPng(void* closure, unsigned char* data, unsigned int length) {
  auto* r = static_cast<PngReader*>(closure);
  // A short remainder is an error rather than a partial read, so a truncated stream makes decoding
  // fail.
  if (length > r->left) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, r->p, length);
  r->p += length;
  r->left -= length;
  return CAIRO_STATUS_SUCCESS;
}

// Returns an empty vector when decoding fails or the size is out of bounds. The result has 24 bits
// per pixel, so alpha is not kept.
std::vector<uint8_t> PngToDib(const uint8_t* data, size_t size) {
  PngReader r{data, size};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(ReadPng, &r);
  std::vector<uint8_t> out;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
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
      // Cairo requires a flush before its pixels are read directly.
      cairo_surface_flush(s);
      const uint8_t* px = cairo_image_surface_get_data(s);
      int sstride = cairo_image_surface_get_stride(s);
      for (int y = 0; y < h; ++y) {
        auto* in = reinterpret_cast<const uint32_t*>(px + static_cast<size_t>(y) * sstride);
        // The DIB is bottom-up: of 10 rows, image row 0 goes to row 9.
        uint8_t* row = out.data() + sizeof bh + static_cast<size_t>(h - 1 - y) * stride;
        for (int x = 0; x < w; ++x) {
          row[size_t{3} * x] = in[x] & 0xFF;
          row[size_t{3} * x + 1] = (in[x] >> 8) & 0xFF;
          row[size_t{3} * x + 2] = (in[x] >> 16) & 0xFF;
        }
      }
    }
  }
  // Needed on failure too, because cairo returns an error surface rather than null.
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
  if (dib.empty()) return Fail(ERROR_INVALID_PARAMETER);
  // Replaces an earlier bitmap with the same module and id.
  Resources()[{module, id}] = std::move(dib);
  return true;
}

void UnregisterBitmapResources(HINSTANCE module) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  auto& r = Resources();
  for (auto it = r.begin(); it != r.end();) {
    // erase returns the following iterator; advancing the erased one would be invalid.
    it = it->first.first == module ? r.erase(it) : std::next(it);
  }
}

bool FindBitmapResource(HINSTANCE module, uint32_t id, std::vector<uint8_t>* packedDib) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  auto it = Resources().find({module, id});
  if (it == Resources().end()) return Fail(ERROR_RESOURCE_NAME_NOT_FOUND);
  if (packedDib) *packedDib = it->second;
  return true;
}

}  // namespace plat
