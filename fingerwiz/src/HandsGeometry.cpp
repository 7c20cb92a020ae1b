/*
 * Maps window points to finger numbers and finger numbers to repaint areas, and reads points,
 * boxes and offsets from text.
 */
#include "HandsGeometry.h"

#include <cstdio>
#include <cstdlib>

namespace fingerwiz {

constexpr int kHitX = 10;
constexpr int kHitY = 15;
constexpr int kAreaGrow = 15;
constexpr int kAreaExtraBottom = 7;

uint32_t HandsGeometry::HitTest(Pt point) const {
  const Pt p{point.x - kHandInPicture.x, point.y - kHandInPicture.y};
  for (uint32_t finger = 1; finger <= 10; ++finger) {
    const Pt o = OriginOf(finger);
    const Pt c = centres[finger - 1];
    // With the hand's origin at 0,0 and a centre at 40,50, window point 60,85 becomes 50,65 and
    // still hits; 61,85 misses by one.
    if (std::abs(p.x - o.x - c.x) <= kHitX && std::abs(p.y - o.y - c.y) <= kHitY) return finger;
  }
  return 0;
}

Box HandsGeometry::FingerArea(uint32_t finger) const {
  // The finger must be 1 to 10; the 0 that HitTest returns for none has no rectangle.
  const Pt o = OriginOf(finger);
  const Box r = rects[finger - 1];
  const int dx = o.x + kHandInPicture.x;
  const int dy = o.y + kHandInPicture.y;
  return Box{r.left + dx - kAreaGrow, r.top + dy - kAreaGrow, r.right + dx + kAreaGrow,
             r.bottom + dy + kAreaGrow + kAreaExtraBottom};
}

bool ParsePoint(const char* text, Pt& out) {
  Pt p;
  if (std::sscanf(text, "%d,%d", &p.x, &p.y) != 2) return false;
  out = p;
  return true;
}

bool ParseBox(const char* text, Box& out) {
  Box b;
  if (std::sscanf(text, "%d,%d,%d,%d", &b.left, &b.top, &b.right, &b.bottom) != 4) return false;
  out = b;
  return true;
}

void ParseOffset(const char* text, Pt& out) {
  // Seeded from out, so a component the scan does not reach keeps its old value: "7" changes x
  // alone.
  int x = out.x;
  int y = out.y;
  const int n = std::sscanf(text, "%d %d", &x, &y);
  if (n >= 1) out.x = x;
  if (n >= 2) out.y = y;
}

}  // namespace fingerwiz
