// The hands page's geometry: the string table's values as the page parses
// them, hot-spot hits on and past the borders, overlap, repaint areas.
#include <gtest/gtest.h>

#include "HandsGeometry.h"

namespace {

using fingerwiz::Box;
using fingerwiz::HandsGeometry;
using fingerwiz::Pt;

// Builds the geometry from the ten rectangles and centres as text, then checks hits, overlaps and
// repaint areas against it. Tables are indexed by finger minus 1, and a window point is the hand's
// origin plus (10, 20) plus the table's value. Each test takes its own copy, so one may move
// centres or origins without touching the others.
HandsGeometry Shipped() {
  const char* rects[] = {"5,33,25,53", "28,9,48,29", "55,0,75,16", "87,1,107,21",   "123,67,143,87",
                         "4,68,24,88", "40,3,60,23", "73,0,93,18", "100,10,120,30", "123,35,143,55"};
  const char* centres[] = {"15,43", "38,19", "65,6", "97,11",  "133,77",
                           "16,78", "52,13", "85,8", "112,20", "135,45"};
  HandsGeometry g;
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(fingerwiz::ParseBox(rects[i], g.rects[i]));
    EXPECT_TRUE(fingerwiz::ParsePoint(centres[i], g.centres[i]));
  }
  g.leftOrigin = Pt{40, 50};
  g.rightOrigin = Pt{230, 50};
  return g;
}

TEST(HandsGeometry, ParsersKeepDefaultsOnShortText) {
  Pt offset{0, -10};
  fingerwiz::ParseOffset("0, -20", offset);  // the comma ends the scan
  EXPECT_EQ(0, offset.x);
  EXPECT_EQ(-10, offset.y);
  fingerwiz::ParseOffset("3 4", offset);
  EXPECT_EQ(3, offset.x);
  EXPECT_EQ(4, offset.y);
  // One number is no point: the parser returns false and x keeps its 7.
  Pt p{7, 8};
  EXPECT_FALSE(fingerwiz::ParsePoint("12", p));
  EXPECT_EQ(7, p.x);
  Box b;
  EXPECT_FALSE(fingerwiz::ParseBox("1,2,3", b));
  EXPECT_EQ(0, b.right);
}

TEST(HandsGeometry, HitTestBordersAndHands) {
  const HandsGeometry g = Shipped();
  // Window point of a finger's centre: origin + (10, 20) + centre.
  auto at = [&](uint32_t finger, int dx, int dy) {
    const Pt o = g.OriginOf(finger);
    const Pt c = g.centres[finger - 1];
    return Pt{o.x + 10 + c.x + dx, o.y + 20 + c.y + dy};
  };
  struct Case {
    uint32_t finger;
    int dx, dy;
    uint32_t expected;
  };
  // A hot spot reaches 10 across and 15 down from the centre, borders included: dx 10 with dy 15
  // still hits finger 4, while dx 11 or dy 16 gives 0, meaning no finger.
  const Case cases[] = {
      {4, 0, 0, 4},    {4, 10, 15, 4},    {4, -10, -15, 4}, {4, 11, 0, 0}, {4, 0, 16, 0}, {7, 0, 0, 7},
      {7, -10, 15, 7}, {10, 10, -15, 10}, {10, 0, -16, 0},  {5, 0, 0, 5},  {6, 0, 0, 6},  {1, -11, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, g.HitTest(at(c.finger, c.dx, c.dy))) << c.finger << " " << c.dx << "," << c.dy;
  EXPECT_EQ(0u, g.HitTest(Pt{0, 0}));
}

TEST(HandsGeometry, OverlapGoesToTheLowerFinger) {
  HandsGeometry g = Shipped();
  g.centres[2] = Pt{g.centres[1].x + 12, g.centres[1].y};  // finger 3 beside finger 2
  g.rightOrigin = g.leftOrigin;                            // and the right hand on the left one
  g.centres[6] = g.centres[1];
  // Six right of finger 2's centre and six left of finger 3's, with finger 7 lying exactly on
  // finger 2, so all three hot spots hold the point.
  const Pt between{g.leftOrigin.x + 10 + g.centres[1].x + 6, g.leftOrigin.y + 20 + g.centres[1].y};
  EXPECT_EQ(2u, g.HitTest(between));
}

TEST(HandsGeometry, FingerAreaCoversTheMarkAndCursor) {
  const HandsGeometry g = Shipped();
  const Box a = g.FingerArea(4);  // rectangle 87,1,107,21 at (40, 50) + (10, 20)
  // The area is the rectangle widened by 15 on each side and by 7 more at the bottom: 122, 56,
  // 172, 113.
  EXPECT_EQ(87 + 50 - 15, a.left);
  EXPECT_EQ(1 + 70 - 15, a.top);
  EXPECT_EQ(107 + 50 + 15, a.right);
  EXPECT_EQ(21 + 70 + 15 + 7, a.bottom);
  const Box r = g.FingerArea(6);
  EXPECT_EQ(4 + 240 - 15, r.left);
}

}  // namespace
