// The frame with a sample page rendered in normal colours and in high
// contrast (wizshot): both pictures are written, have the frame's size, and
// the page area follows the colour mode.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdint>
#include <string>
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

}  // namespace
