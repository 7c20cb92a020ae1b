// Every dialog rendered in normal colours and high contrast (dlgshot), and
// a few of them compared with the kept pictures, with a tolerance for small
// differences of font rendering.
//
// A change that alters a picture on purpose: look at the new pictures in the
// folder the failure names and copy them over tests/golden.
#include <cairo.h>
#include <cstdlib>
#include <sstream>
#include "DlgTest.h"

namespace {

struct Diff {
  bool sameSize = false;
  double badShare = 1;  // share of pixels off by more than 48 in a channel
};

Diff Compare(const std::string& a, const std::string& b) {
  Diff d;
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
            if (std::abs(int(px[r * sx + 4 * c + k]) - int(py[r * sy + 4 * c + k])) > 48) {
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

TEST(Pictures, EveryDialogRendersAndAFewMatchTheKeptPictures) {
  const std::string dir = fmtest::MakeTempDir("shots");
  int out = -1;
  const int pid = fmtest::SpawnWithOutput({fmtest::BinPath("dlgshot"), dir}, &out);
  ASSERT_GT(pid, 0);
  std::string listing;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out, buffer, sizeof buffer)) > 0;) listing.append(buffer, size_t(n));
  ::close(out);
  ASSERT_EQ(0, fmtest::Wait(pid)) << listing;
  for (const char* name :
       {"caption-userid", "caption-password", "caption-userid-password", "caption-param", "msgbox", "error"})
    for (const char* suffix : {".png", "-hc.png"})
      EXPECT_NE(std::string::npos, listing.find(dir + "/" + name + suffix)) << name << suffix;
  for (const char* name : {"caption-userid-password", "caption-param-hc", "error", "msgbox-hc"}) {
    SCOPED_TRACE(name);
    const Diff d = Compare(dir + "/" + name + ".png", std::string(DLGKIT_GOLDEN_DIR) + "/" + name + ".png");
    EXPECT_TRUE(d.sameSize) << "see " << dir;
    EXPECT_LT(d.badShare, 0.01) << "see " << dir;
  }
}

}  // namespace
