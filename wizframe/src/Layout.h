#pragma once
// The geometry of the wizard frame, apart from its windows: four bands
// around the page area, the page area's size grid, the button row under it
// and the steps view's scrolling.
#include <array>
#include "gui/Bitmap.h"
#include "plat/ui.h"

namespace wiz {

enum BandIndex { kBandLeft = 0, kBandTop = 1, kBandRight = 2, kBandBottom = 3, kBandCount = 4 };

struct Band {
  plat::SIZE bitmap{0, 0};  // 0 x 0 when the skin has none: nothing is drawn
  plat::SIZE drawn{0, 0};
  plat::POINT position{0, 0};
};

// Horizontal metrics of the button row, then the space above and below it.
// The defaults serve when the skin gives none.
struct ButtonMetrics {
  int minOnSides = 10, minBetween = 10;
  int sideSpace = 10, space01 = 10, space12 = 10, space23 = 10;
  int vertiBefore = 10, vertiAfter = 10;
};

struct ButtonRow {
  int y = 0;
  std::array<int, 4> x{};  // Back, Next, Help, Cancel
};

struct FrameLayout {
  std::array<Band, kBandCount> bands{};
  // The page area's width and height satisfy (left band + width) mod div ==
  // mod, and (top band + height) mod div == mod.
  int rightDiv = 1, rightMod = 0, bottomDiv = 1, bottomMod = 0;
  ButtonMetrics metrics;
  plat::SIZE client{0, 0};
  plat::RECT inner{};  // the page area, client coordinates

  // Frame and page area from the band bitmaps.
  void Initial();
  // Fits the page area to a page of w x h: false (nothing changed) when both
  // differ by less than 5 % of the page's size, else snaps to the grid.
  bool AdjustToPage(int w, int h);
  // Places four buttons of bw x bh under the page area and sets the bottom
  // band's height (and the client height) to the row's.
  ButtonRow LayoutButtons(int bw, int bh);
};

// A page-area grid "%d,%d" (divisor, phase), the divisor scaled by the
// stretch of its axis: false, leaving div and mod, unless the divisor is
// positive and the phase below it.
bool ParseGrid(const char* text, const StretchInfo& stretch, bool horizontal, int& div, int& mod);

// Steps view: how many items fit, and the first visible one for a current
// index (-1: none).
int StepsThatFit(int height, int topMargin, int spacing, int bottomMargin, int itemHeight);
int StepsFirstVisible(int current, int firstVisible, int fit);

}  // namespace wiz
