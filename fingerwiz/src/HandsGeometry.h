#pragma once
// Where the fingers of the hands page are: hit tests and the areas to
// repaint, apart from any window.
#include <array>
#include <cstdint>

namespace fingerwiz {

struct Pt {
  int x = 0;
  int y = 0;
};
struct Box {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// The hand bitmap lies at this offset inside each hand's picture.
constexpr Pt kHandInPicture{10, 20};

struct HandsGeometry {
  std::array<Pt, 10> centres{};  // per finger 1..10, relative to the hand bitmap
  std::array<Box, 10> rects{};   // the same
  Pt leftOrigin;                 // window position of each hand's picture
  Pt rightOrigin;
  Pt markOffset{0, -10};

  // The finger under a window point, 0 for none: within 10 horizontally and
  // 15 vertically of its centre, borders included; the lowest index wins.
  uint32_t HitTest(Pt point) const;
  // The window area to repaint for a finger: its rectangle at its hand,
  // grown by 15 on every side and 7 more at the bottom.
  Box FingerArea(uint32_t finger) const;
  Pt OriginOf(uint32_t finger) const { return finger <= 5 ? leftOrigin : rightOrigin; }
};

// Parsers of the string table's values; false leaves out untouched.
bool ParsePoint(const char* text, Pt& out);  // "%d,%d"
bool ParseBox(const char* text, Box& out);   // "%d,%d,%d,%d"
// "%d %d": the scan stops at the first character that does not fit.
void ParseOffset(const char* text, Pt& out);

}  // namespace fingerwiz
