// The tables both sensor dialogs share: hint texts and pictures, result
// pictures, layout points, the verification dialog's button row and the
// sensor's device ids.
#include <gtest/gtest.h>

#include "SensorGui.h"
#include "fmtest.h"
namespace plat {
inline bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
}  // namespace plat

namespace {

using namespace sensorgui;

TEST(SensorTables, HintTextsAndPictures) {
  struct Case {
    uint32_t code;
    const char* text;
    uint32_t picture;
  };
  const Case cases[] = {
      {0, "Good image.", 176},         {1, "Swipe finger over the fingerprint reader.", 174},
      {2, "Press harder.", 184},       {3, "Moisten finger.", 184},
      {4, "Press less.", 184},         {5, "Try again.", 184},
      {6, "Try again.", 184},          {7, "Move right.", 179},
      {8, "Move left.", 175},          {9, "Try again.", 184},
      {10, "Try again.", 184},         {11, "Slow down.", 182},
      {12, "Align finger.", 181},      {13, "Try again.", 184},
      {0xFFFFFFFF, "Try again.", 184},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(c.text, GetQualityMessage(c.code).c_str()) << c.code;
    EXPECT_EQ(c.picture, HintPicture(c.code)) << c.code;
  }
}

TEST(SensorTables, ResultAndStatePictures) {
  const uint32_t enroll[] = {177, 178, 178, 178, 184, 184};
  const uint32_t match[] = {177, 178, 178, 184, 184, 184};
  for (uint32_t r = 0; r < 6; ++r) {
    EXPECT_EQ(enroll[r], EnrollResultPicture(r)) << r;
    EXPECT_EQ(match[r], MatchResultPicture(r)) << r;
  }
  EXPECT_EQ(184u, EnrollResultPicture(101));
  EXPECT_EQ(174u, MatchStatePicture(1));
  EXPECT_EQ(176u, MatchStatePicture(2));
  EXPECT_EQ(184u, MatchStatePicture(0));
  EXPECT_EQ(184u, MatchStatePicture(7));
}

TEST(SensorTables, LayoutPointsReadLikePercentI) {
  struct Case {
    const char* text;
    bool ok;
    int x, y;
  };
  const Case cases[] = {
      {"25,97", true, 25, 97}, {"-10,262", true, -10, 262}, {"0x10,010", true, 16, 8},
      {"7", false, 7, -1},     {"", false, -1, -1},         {"a,b", false, -1, -1},
  };
  for (const Case& c : cases) {
    plat::POINT p{-1, -1};
    EXPECT_EQ(c.ok, ParsePoint(c.text, p)) << c.text;
    EXPECT_EQ(c.x, p.x) << c.text;
    EXPECT_EQ(c.y, p.y) << c.text;
  }
}

TEST(SensorTables, ButtonRow) {
  const int y = 182;
  // Cancel alone: two gaps (a quarter of what is free, at most half its
  // height) from the right edge.
  EXPECT_EQ((std::vector<plat::RECT>{{143, y, 218, y + 23}}), LayoutButtonRow({{75, 23}}, 240, y));
  // One extra button and Cancel at equal width.
  EXPECT_EQ((std::vector<plat::RECT>{{57, y, 132, y + 23}, {143, y, 218, y + 23}}),
            LayoutButtonRow({{75, 23}, {75, 23}}, 240, y));
  // A tall row on a wide background: the gap is what is free over n + 4.
  EXPECT_EQ((std::vector<plat::RECT>{{100, y, 175, y + 120}, {225, y, 300, y + 120}}),
            LayoutButtonRow({{75, 120}, {75, 120}}, 400, y));
  // Buttons that do not fit at equal width keep their own, without gaps,
  // from x = 0 when the row is wider than the background.
  EXPECT_EQ((std::vector<plat::RECT>{
                {0, y, 90, y + 30}, {90, y, 150, y + 30}, {150, y, 270, y + 30}, {270, y, 345, y + 30}}),
            LayoutButtonRow({{90, 23}, {60, 30}, {120, 23}, {75, 23}}, 240, y));
}

TEST(SensorTables, SensorDeviceIds) {
  EXPECT_TRUE(IsSensorInterfacePath("\\\\?\\USB#VID_1F5E&PID_0A11#FMSIM0001#{6bdd1fc6}"));
  EXPECT_TRUE(IsSensorInterfacePath("\\\\?\\usb#vid_1f5e&pid_0a12"));
  EXPECT_FALSE(IsSensorInterfacePath("\\\\?\\USB#VID_1F5E&PID_0A13#x"));
  EXPECT_FALSE(IsSensorInterfacePath("\\\\?\\USB#VID_1F5E&PID_0A1"));
  EXPECT_FALSE(IsSensorInterfacePath(""));
  EXPECT_FALSE(IsSensorInterfacePath(nullptr));
  EXPECT_TRUE(IsSensorDeviceId("USB\\VID_1F5E&PID_0A11\\FMSIM0001"));
  EXPECT_TRUE(IsSensorDeviceId("usb\\vid_1f5e&pid_0a12\\1"));
  EXPECT_FALSE(IsSensorDeviceId("\\\\?\\USB#VID_1F5E&PID_0A11"));
  EXPECT_FALSE(IsSensorDeviceId("USB\\VID_1F5F&PID_0A11"));
}

// Names fold the ASCII way whatever the C locale: in a Turkish one,
// tolower('I') is a dotless i, and "vid" would not match "VID".
TEST(SensorTables, SensorDeviceIdsInATurkishLocale) {
  fmtest::TurkishLocale turkish;
  if (!turkish.Active()) GTEST_SKIP() << turkish.Why();
  EXPECT_TRUE(IsSensorInterfacePath("\\\\?\\usb#vid_1f5e&pid_0a12"));
  EXPECT_TRUE(IsSensorDeviceId("usb\\vid_1f5e&pid_0a11\\1"));
  EXPECT_TRUE(IsSensorDeviceId("USB\\VID_1F5E&PID_0A11\\1"));
}

}  // namespace
