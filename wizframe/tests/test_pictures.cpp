// The frame with a sample page rendered in normal colours and in high
// contrast (wizshot): both pictures are written, have the frame's size, and
// the page area follows the colour mode; in high contrast the frame around
// the page is of the page's colour.
#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include "fmtest.h"

namespace {

// Width and height from a PNG's header (0 x 0 when it is none).
std::pair<uint32_t, uint32_t> PngSize(const std::string& bytes) {
  constexpr size_t kWidthAt = 16;
  if (bytes.size() < kWidthAt + 8 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
  auto be = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
    return v;
  };
  return {be(kWidthAt), be(kWidthAt + 4)};
}

TEST(Pictures, TheFrameRendersInNormalColoursAndHighContrast) {
  const std::string dir = fmtest::MakeTempDir("shots");
  std::string listing;
  ASSERT_EQ(0, fmtest::RunShots("wizshot", dir, &listing)) << listing;
  const std::string normal = fmtest::ReadFile(dir + "/wizard.png");
  const std::string contrast = fmtest::ReadFile(dir + "/wizard-hc.png");
  const auto size = PngSize(normal);
  EXPECT_GT(size.first, 400u) << "the bands and the page side by side";
  EXPECT_GT(size.second, 250u);
  EXPECT_EQ(size, PngSize(contrast)) << "high contrast changes colours, not the layout";
  EXPECT_NE(normal, contrast) << "the page follows high contrast";
}

// The pixels of a PNG as 0xRRGGBB, row by row (empty when it cannot be read).
struct Pixels {
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;
  uint32_t At(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};
Pixels ReadPixels(const std::string& path) {
  Pixels p;
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(s);
    p.width = cairo_image_surface_get_width(s);
    p.height = cairo_image_surface_get_height(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        uint32_t v = 0;
        std::memcpy(&v, data + static_cast<ptrdiff_t>(y) * stride + 4 * x, sizeof v);
        p.rgb.push_back(v & 0xFFFFFF);
      }
  }
  cairo_surface_destroy(s);
  return p;
}

// In high contrast the page is black; the strip of frame right of it, the
// button row under it, the banner and the steps column take the same
// colour. The skin's bands there left a pale strip beside the page, a pale
// row behind the buttons and the skin's blues above and beside it.
TEST(Pictures, InHighContrastTheFrameAroundThePageHasThePageColour) {
  const std::string dir = fmtest::MakeTempDir("shots");
  std::string listing;
  ASSERT_EQ(0, fmtest::RunShots("wizshot", dir, &listing)) << listing;
  const Pixels hc = ReadPixels(dir + "/wizard-hc.png");
  ASSERT_GT(hc.width, 400);
  ASSERT_GT(hc.height, 250);
  // Below the sample page's fields, right of the steps column: page area.
  const int w = hc.width, h = hc.height;
  const uint32_t page = hc.At(w * 3 / 4, h * 3 / 4);
  EXPECT_EQ(0x000000u, page);
  struct Spot {
    const char* where;
    int x, y;
  };
  // The frame's border is a few pixels wide; these lie inside it.
  for (const Spot& s : {Spot{"the strip right of the page", w - 8, h / 2},
                        Spot{"the strip right of the page, low", w - 8, h * 3 / 4},
                        Spot{"the button row, under the buttons", w * 3 / 4, h - 6},
                        Spot{"the button row, right of the buttons", w - 12, h - 20},
                        Spot{"the banner, right of the mark", w - 40, 40},
                        Spot{"the steps column, under the steps", 20, h * 3 / 4}})
    EXPECT_EQ(page, hc.At(s.x, s.y)) << s.where << " at " << s.x << "," << s.y;
}

}  // namespace
