// The frame's geometry: fitting the page area to a page, the size grid, the
// button row's fall-backs and the steps view's scrolling.
#include <gtest/gtest.h>
#include <ostream>
#include "Layout.h"

// Comparisons and printing for the checks below.
namespace plat {
bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
bool operator==(const POINT& a, const POINT& b) { return a.x == b.x && a.y == b.y; }
bool operator==(const SIZE& a, const SIZE& b) { return a.cx == b.cx && a.cy == b.cy; }
std::ostream& operator<<(std::ostream& o, const RECT& r) {
  return o << "(" << r.left << "," << r.top << "," << r.right << "," << r.bottom << ")";
}
std::ostream& operator<<(std::ostream& o, const POINT& p) { return o << "(" << p.x << "," << p.y << ")"; }
std::ostream& operator<<(std::ostream& o, const SIZE& s) { return o << s.cx << "x" << s.cy; }
}  // namespace plat

namespace {

using wiz::FrameLayout;

// Bands of 10 (left), 20 (top), 5 (right) and 30 (bottom) pixels around a
// page area of w x h.
FrameLayout Frame(int w, int h) {
  FrameLayout f;
  f.bands[wiz::kBandLeft].bitmap = plat::SIZE{10, h};
  f.bands[wiz::kBandTop].bitmap = plat::SIZE{10 + w + 5, 20};
  f.bands[wiz::kBandRight].bitmap = plat::SIZE{5, h};
  f.bands[wiz::kBandBottom].bitmap = plat::SIZE{10 + w + 5, 30};
  f.Initial();
  return f;
}

TEST(FrameLayout, InitialLayoutPutsThePageAreaInsideTheBands) {
  const FrameLayout f = Frame(100, 80);
  EXPECT_EQ(115, f.client.cx);
  EXPECT_EQ(130, f.client.cy);
  EXPECT_EQ((plat::RECT{10, 20, 110, 100}), f.inner);
  EXPECT_EQ((plat::POINT{110, 20}), f.bands[wiz::kBandRight].position);
  EXPECT_EQ((plat::POINT{0, 100}), f.bands[wiz::kBandBottom].position);
}

struct AdjustCase {
  int pageW, pageH;
  int div, mod;
  bool changed;
  int innerW, innerH;
};

TEST(FrameLayout, AdjustToPageKeepsCloseSizesAndSnapsOthersToTheGrid) {
  // clang-format off
  const AdjustCase cases[] = {
      {105, 80, 1, 0, false, 100, 80},   // 5 * 100 / 105 = 4: under 5 %
      {106, 80, 1, 0, true, 106, 80},    // 6 * 100 / 106 = 5
      {96, 80, 1, 0, false, 100, 80},    // 4 * 100 / 96 = 4, smaller pages too
      {95, 80, 1, 0, true, 95, 80},      // 5 * 100 / 95 = 5
      {100, 80, 8, 3, false, 100, 80},   // unchanged: the grid is not applied
      {120, 80, 8, 3, true, 121, 80},    // (10 + 120) mod 8 = 2 < 3: grows by 1
      {0, -4, 1, 0, true, 1, 1},         // no size counts as 1
  };
  // clang-format on
  for (const AdjustCase& c : cases) {
    FrameLayout f = Frame(100, 80);
    f.rightDiv = c.div;
    f.rightMod = c.mod;
    EXPECT_EQ(c.changed, f.AdjustToPage(c.pageW, c.pageH)) << c.pageW << "x" << c.pageH;
    EXPECT_EQ(c.innerW, f.inner.right - f.inner.left) << c.pageW;
    EXPECT_EQ(c.innerH, f.inner.bottom - f.inner.top) << c.pageW;
  }
}

TEST(FrameLayout, SnappingGivesTheGridsPhaseAndMovesTheBands) {
  FrameLayout f = Frame(80, 60);
  f.rightDiv = 8;
  f.rightMod = 3;
  f.bottomDiv = 4;
  f.bottomMod = 0;
  ASSERT_TRUE(f.AdjustToPage(100, 90));
  EXPECT_EQ(105, f.inner.right - f.inner.left) << "(10 + 105) mod 8 = 3";
  EXPECT_EQ(92, f.inner.bottom - f.inner.top) << "(20 + 92) mod 4 = 0";
  EXPECT_EQ(10 + 105 + 5, f.client.cx);
  EXPECT_EQ(30 + 20 + 92, f.client.cy);
  EXPECT_EQ((plat::POINT{115, 20}), f.bands[wiz::kBandRight].position);
  EXPECT_EQ((plat::SIZE{5, 92}), f.bands[wiz::kBandRight].drawn);
  EXPECT_EQ((plat::POINT{0, 112}), f.bands[wiz::kBandBottom].position);
  EXPECT_EQ((plat::SIZE{120, 30}), f.bands[wiz::kBandBottom].drawn);
}

struct RowCase {
  int innerLeft, innerRight;
  int x0, gap;  // first button, first gap
};

TEST(FrameLayout, TheButtonRowFallsBackStepByStep) {
  // Buttons of 20 x 10; spaced row 4*20 + 6+6+6 = 98 plus 2*8 sides; tight
  // row 4*20 + 3*2 = 86 plus 2*4 sides.
  // clang-format off
  const RowCase cases[] = {
      {10, 124, 18, 6},   // 114 wide: spaced, centred ((114 - 98) / 2 = 8)
      {10, 104, 14, 2},   // 94: tight gaps, centred ((94 - 86) / 2 = 4)
      {10, 100, 12, 2},   // 90: five equal gaps ((90 - 80) / 5 = 2)
      {100, 175, 89, 2},  // 75: a tight row ending at the right edge (175 - 86)
      {10, 60, 0, 0},     // nothing fits: x = 0, no gaps
  };
  // clang-format on
  for (const RowCase& c : cases) {
    FrameLayout f;
    f.inner = plat::RECT{c.innerLeft, 0, c.innerRight, 50};
    f.metrics = wiz::ButtonMetrics{4, 2, 8, 6, 6, 6, 5, 7};
    f.client = plat::SIZE{200, 80};
    f.bands[wiz::kBandBottom].drawn = plat::SIZE{200, 30};
    const wiz::ButtonRow row = f.LayoutButtons(20, 10);
    EXPECT_EQ(c.x0, row.x[0]) << c.innerRight - c.innerLeft;
    EXPECT_EQ(c.x0 + 20 + c.gap, row.x[1]) << c.innerRight - c.innerLeft;
    EXPECT_EQ(55, row.y);
    EXPECT_EQ(22, f.bands[wiz::kBandBottom].drawn.cy) << "5 above + 10 + 7 below";
    EXPECT_EQ(72, f.client.cy);
  }
}

TEST(FrameLayout, GridsThatWouldDivideByZeroOrNeverMatchAreRefused) {
  const StretchInfo doubled(2, 1, 3, 1);
  // clang-format off
  const struct {
    const char* text;
    bool horizontal, ok;
    int div, mod;
  } cases[] = {
      {"8,3", true, true, 16, 3},    // the divisor scaled by x
      {"8,3", false, true, 24, 3},   // by y
      {"0,0", true, false, 1, 0},    // no divisor
      {"-4,0", true, false, 1, 0},
      {"4,4", true, true, 8, 4},     // a phase below the scaled divisor
      {"4,9", true, false, 1, 0},    // a phase no size can reach
      {"4,-1", true, false, 1, 0},
      {"4", true, false, 1, 0},      // one number
      {"", true, false, 1, 0},
  };
  // clang-format on
  for (const auto& c : cases) {
    int div = 1, mod = 0;
    EXPECT_EQ(c.ok, wiz::ParseGrid(c.text, doubled, c.horizontal, div, mod)) << c.text;
    EXPECT_EQ(c.div, div) << c.text;
    EXPECT_EQ(c.mod, mod) << c.text;
  }
}

TEST(FrameLayout, WithoutSkinBandsThePageAreaIsThePageAndTheButtonsGetDefaultGaps) {
  FrameLayout f;  // no band loaded: all 0 x 0
  f.Initial();
  EXPECT_EQ(0, f.client.cx);
  ASSERT_TRUE(f.AdjustToPage(400, 200));
  EXPECT_EQ((plat::RECT{0, 0, 400, 200}), f.inner);
  const wiz::ButtonRow row = f.LayoutButtons(75, 23);
  EXPECT_EQ(210, row.y) << "10 pixels above the row";
  EXPECT_EQ(10, row.x[1] - row.x[0] - 75) << "10 pixel gaps";
  EXPECT_EQ(243, f.client.cy) << "200 + 10 + 23 + 10";
}

TEST(StepsView, TenStepsWithRoomForFourScrollToShowTheCurrent) {
  // 12 top + 4 items of 28 with 6 between + 12 bottom = 154 pixels.
  const int fit = wiz::StepsThatFit(154, 12, 6, 12, 28);
  EXPECT_EQ(4, fit);
  EXPECT_EQ(3, wiz::StepsThatFit(153, 12, 6, 12, 28));
  EXPECT_EQ(0, wiz::StepsThatFit(40, 12, 6, 12, 28));
  EXPECT_EQ(0, wiz::StepsThatFit(100, 0, 0, 0, 0)) << "no item bitmap: nothing fits, nothing divides";
  EXPECT_EQ(4, wiz::StepsFirstVisible(7, 0, fit)) << "steps 4 to 7";
  EXPECT_EQ(4, wiz::StepsFirstVisible(5, 4, fit)) << "still visible: no scroll";
  EXPECT_EQ(2, wiz::StepsFirstVisible(2, 4, fit)) << "back up to the current";
  EXPECT_EQ(0, wiz::StepsFirstVisible(-1, 4, fit));
}

}  // namespace
