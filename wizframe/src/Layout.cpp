/*
 * Computes the frame's geometry as plain arithmetic, without touching a window. Initial takes the
 * frame and page area from the band bitmaps, AdjustToPage resizes the page area around its fixed
 * top left corner, and LayoutButtons replaces the bottom band's height with the button row's.
 * AdjustToPage puts the bitmap's height back into that band and the client size, so LayoutButtons
 * has to follow whenever it returns true.
 */
#include "Layout.h"
#include <cstdio>
#include <cstdlib>

namespace wiz {

namespace {

constexpr int kNoChangePercent = 5;  // page sizes this close keep the frame
constexpr int kButtons = 4;
constexpr int kButtonGaps = 3;

// Grows size until (offset + size) mod div == mod.
int Snap(int offset, int size, int div, int mod) {
  // Offset 10, size 100, div 20 and mod 5 leave r = 10, so the result is 100 + 5 - 10 + 20 = 115,
  // and 125 mod 20 is 5 again.
  if (div <= 0) return size;
  const int r = (offset + size) % div;
  if (r < mod) return size + mod - r;
  if (r > mod) return size + mod - r + div;
  return size;
}

}  // namespace

void FrameLayout::Initial() {
  for (Band& b : bands) b.drawn = b.bitmap;
  const plat::SIZE left = bands[kBandLeft].bitmap, top = bands[kBandTop].bitmap;
  const plat::SIZE right = bands[kBandRight].bitmap, bottom = bands[kBandBottom].bitmap;
  client = plat::SIZE{top.cx, left.cy + top.cy + bottom.cy};
  inner = plat::RECT{left.cx, top.cy, top.cx - right.cx, client.cy - bottom.cy};
  bands[kBandLeft].position = plat::POINT{0, top.cy};
  bands[kBandTop].position = plat::POINT{0, 0};
  bands[kBandRight].position = plat::POINT{top.cx - right.cx, top.cy};
  bands[kBandBottom].position = plat::POINT{0, client.cy - bottom.cy};
}

bool FrameLayout::AdjustToPage(int w, int h) {
  if (w <= 0) w = 1;
  if (h <= 0) h = 1;
  const int innerW = inner.right - inner.left, innerH = inner.bottom - inner.top;
  // The division rounds down: for a page 400 wide, a page area of 419 gives 4 and keeps the frame,
  // while 420 gives 5 and resizes it.
  if (std::abs(w - innerW) * 100 / w < kNoChangePercent && std::abs(h - innerH) * 100 / h < kNoChangePercent)
    return false;
  const plat::SIZE left = bands[kBandLeft].bitmap, top = bands[kBandTop].bitmap;
  const plat::SIZE right = bands[kBandRight].bitmap, bottom = bands[kBandBottom].bitmap;
  w = Snap(left.cx, w, rightDiv, rightMod);
  h = Snap(top.cy, h, bottomDiv, bottomMod);
  client = plat::SIZE{right.cx + left.cx + w, bottom.cy + top.cy + h};
  inner.right = inner.left + w;
  inner.bottom = inner.top + h;
  bands[kBandLeft].drawn = plat::SIZE{left.cx, h};
  bands[kBandTop].drawn = plat::SIZE{client.cx, top.cy};
  bands[kBandRight].drawn = plat::SIZE{right.cx, h};
  bands[kBandRight].position = plat::POINT{left.cx + w, top.cy};
  bands[kBandBottom].drawn = plat::SIZE{client.cx, bottom.cy};
  bands[kBandBottom].position = plat::POINT{0, top.cy + h};
  return true;
}

ButtonRow FrameLayout::LayoutButtons(int bw, int bh) {
  const ButtonMetrics& m = metrics;
  ButtonRow row;
  row.y = inner.bottom + m.vertiBefore;
  const int avail = inner.right - inner.left;
  int x = 0;
  std::array<int, kButtonGaps> gaps{};
  // The row falls back from the skin's gaps to the minimum gaps, then to equal shares of the rest,
  // then to a row flush with the right edge that may reach over the left band. With bw 75, all
  // metrics 10 and 305 of width, the third case gives g = 5 / 5 = 1.
  const int spaced = kButtons * bw + m.space01 + m.space12 + m.space23;
  const int tight = kButtons * bw + kButtonGaps * m.minBetween;
  if (spaced + 2 * m.sideSpace <= avail) {
    x = inner.left + (avail - spaced) / 2;
    gaps = {m.space01, m.space12, m.space23};
  } else if (tight + 2 * m.minOnSides <= avail) {
    x = inner.left + (avail - tight) / 2;
    gaps = {m.minBetween, m.minBetween, m.minBetween};
  } else if (kButtons * bw <= avail) {
    const int g = (avail - kButtons * bw) / (kButtons + 1);
    x = inner.left + g;
    gaps = {g, g, g};
  } else if (tight <= inner.right) {
    x = inner.right - tight;
    gaps = {m.minBetween, m.minBetween, m.minBetween};
  }
  for (int i = 0; i < kButtons; ++i) {
    row.x[i] = x;
    if (i < kButtonGaps) x += bw + gaps[i];
  }
  Band& bottom = bands[kBandBottom];
  const int rowHeight = m.vertiBefore + bh + m.vertiAfter;
  // Taking off the height now drawn, not the bitmap's, makes a repeated call give the same client
  // height.
  client.cy = client.cy - bottom.drawn.cy + rowHeight;
  bottom.drawn.cy = rowHeight;
  return row;
}

bool ParseGrid(const char* text, const StretchInfo& stretch, bool horizontal, int& div, int& mod) {
  int d = 0, m = 0;
  if (!text || std::sscanf(text, "%d,%d", &d, &m) != 2) return false;
  d = horizontal ? stretch.ScaleX(d) : stretch.ScaleY(d);
  // The phase is not scaled, so it is checked against the divisor after scaling.
  if (d <= 0 || m < 0 || m >= d) return false;
  div = d;
  mod = m;
  return true;
}

int StepsThatFit(int height, int topMargin, int spacing, int bottomMargin, int itemHeight) {
  const int avail = height - bottomMargin - topMargin;
  // An item without height (no skin) shows nothing, and must not divide.
  if (itemHeight <= 0 || avail < itemHeight || spacing + itemHeight <= 0) return 0;
  // The first item needs no spacing before it. With 280 available, items of 20 and spacing 5, this
  // is 260 / 25 + 1 = 11.
  return (avail - itemHeight) / (spacing + itemHeight) + 1;
}

int StepsFirstVisible(int current, int firstVisible, int fit) {
  if (current < 0) return 0;
  if (current < firstVisible) return current;
  // Scrolls just far enough to make the current item the last visible one: current 7 with fit 4
  // gives 4, which shows 4 to 7.
  if (current >= firstVisible + fit) return current - fit + 1;
  return firstVisible;
}

}  // namespace wiz
