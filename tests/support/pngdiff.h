#pragma once
// Pictures compared with the kept ones (goldens), with a tolerance for small
// differences of font rendering: the share of pixels off by more than 48 in
// a channel. Header-only; the test program links Cairo.
#include <cairo.h>

#include <cstdlib>
#include <string>

namespace fmtest {

struct PngDiff {
  bool sameSize = false;
  double badShare = 1;  // share of pixels off by more than 48 in a channel
};

inline PngDiff ComparePng(const std::string& a, const std::string& b) {
  constexpr int kChannelSlack = 48;
  PngDiff d;
  cairo_surface_t* x = cairo_image_surface_create_from_png(a.c_str());
  cairo_surface_t* y = cairo_image_surface_create_from_png(b.c_str());
  if (cairo_surface_status(x) == CAIRO_STATUS_SUCCESS && cairo_surface_status(y) == CAIRO_STATUS_SUCCESS) {
    const int w = cairo_image_surface_get_width(x), h = cairo_image_surface_get_height(x);
    d.sameSize = w == cairo_image_surface_get_width(y) && h == cairo_image_surface_get_height(y);
    if (d.sameSize) {
      cairo_surface_flush(x);
      cairo_surface_flush(y);
      const unsigned char* px = cairo_image_surface_get_data(x);
      const unsigned char* py = cairo_image_surface_get_data(y);
      const int sx = cairo_image_surface_get_stride(x), sy = cairo_image_surface_get_stride(y);
      long bad = 0;
      for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
          for (int k = 0; k < 3; ++k)
            if (std::abs(int(px[r * sx + 4 * c + k]) - int(py[r * sy + 4 * c + k])) > kChannelSlack) {
              ++bad;
              break;
            }
      d.badShare = double(bad) / (double(w) * h);
    }
  }
  cairo_surface_destroy(x);
  cairo_surface_destroy(y);
  return d;
}

}  // namespace fmtest
