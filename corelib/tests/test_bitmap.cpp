// Bitmaps: loading and scaling, the resampler, plain, transparent and
// repeating drawing, repeat layouts, and a composed picture against a golden
// image.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fmtest.h"
#include "gui/Bitmap.h"
#include "gui/Font.h"

using namespace plat;

namespace {

HINSTANCE const kModule = reinterpret_cast<HINSTANCE>(0x5150);

// Registers a 24-bit (or 8-bit, palette from the function's colours) bitmap
// resource whose pixel (x, y), top-down, is colour(x, y).
void AddResource(uint32_t id, int32_t w, int32_t h, const std::function<COLORREF(int32_t, int32_t)>& colour,
                 int bits = 24) {
  BITMAPINFOHEADER bh{sizeof(BITMAPINFOHEADER), w, h, 1, static_cast<uint16_t>(bits), BI_RGB, 0, 0, 0, 0, 0};
  std::vector<uint8_t> dib(reinterpret_cast<uint8_t*>(&bh), reinterpret_cast<uint8_t*>(&bh) + sizeof bh);
  int32_t stride = DibStride(w, bits);
  std::vector<uint8_t> px(static_cast<size_t>(stride) * h);
  std::vector<COLORREF> table;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      COLORREF c = colour(x, y);
      uint8_t* p = &px[static_cast<size_t>(h - 1 - y) * stride];
      if (bits == 24) {
        p[3 * x] = (c >> 16) & 0xFF;
        p[3 * x + 1] = (c >> 8) & 0xFF;
        p[3 * x + 2] = c & 0xFF;
      } else {
        size_t i = std::find(table.begin(), table.end(), c) - table.begin();
        if (i == table.size()) table.push_back(c);
        p[x] = static_cast<uint8_t>(i);
      }
    }
  }
  if (bits == 8) {
    table.resize(256, 0);
    for (COLORREF c : table) {
      uint8_t q[4] = {static_cast<uint8_t>((c >> 16) & 0xFF), static_cast<uint8_t>((c >> 8) & 0xFF),
                      static_cast<uint8_t>(c & 0xFF), 0};
      dib.insert(dib.end(), q, q + 4);
    }
  }
  dib.insert(dib.end(), px.begin(), px.end());
  ASSERT_TRUE(RegisterBitmapResource(kModule, id, dib.data(), dib.size()));
}

struct Canvas {
  Canvas(int32_t w, int32_t h, COLORREF fill = RGB(255, 255, 255)) : w(w), h(h) {
    HDC screen = GetScreenDC();
    dc = CreateCompatibleDC(screen);
    bitmap = CreateCompatibleBitmap(screen, w, h);
    DeleteDC(screen);
    SelectObject(dc, bitmap);
    HBRUSH b = CreateSolidBrush(fill);
    RECT r{0, 0, w, h};
    FillRect(dc, &r, b);
    DeleteObject(b);
  }
  ~Canvas() {
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  COLORREF At(int32_t x, int32_t y) const { return GetPixel(dc, x, y); }
  int32_t w, h;
  HDC dc;
  HBITMAP bitmap;
};

// Column c of the bitmap is RGB(c, row band, 50).
COLORREF ColumnColour(int32_t x, int32_t y) {
  return RGB(static_cast<uint8_t>(x), static_cast<uint8_t>(y * 3), 50);
}

int ChannelDiff(COLORREF a, COLORREF b) {
  int d = 0;
  for (int s = 0; s < 24; s += 8)
    d = std::max(d, std::abs(static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF)));
  return d;
}

}  // namespace

TEST(Bitmap, DefaultStretchFollowsTheScreenDpi) {
  SetScreenDpi(120);
  const StretchInfo& d = StretchInfo::GetDefault();
  EXPECT_EQ(d.mMulX, 120);
  EXPECT_EQ(d.mDivX, 96);
  EXPECT_EQ(d.mMulY, 120);
  EXPECT_EQ(d.mDivY, 96);
  AddResource(1, 96, 48, [](int32_t, int32_t) { return RGB(10, 20, 30); });
  Bitmap b;
  ASSERT_TRUE(b.Load(1, kModule));
  SIZE s = b.GetSize();
  EXPECT_EQ(s.cx, 120);
  EXPECT_EQ(s.cy, 60);
  EXPECT_EQ(b.GetResourceWidth(), 96);
  EXPECT_EQ(b.GetResourceHeight(), 48);
  SetScreenDpi(96);
}

TEST(Bitmap, StretchInfoAppliesOnlyChangingAxes) {
  SIZE s{10, 10};
  EXPECT_FALSE(StretchInfo::GetNotChanging().Apply(s));
  EXPECT_EQ(s.cx, 10);
  StretchInfo half(1, 2, 3, 3);
  POINT p{7, 7};
  EXPECT_TRUE(half.Apply(p));
  EXPECT_EQ(p.x, 4);
  EXPECT_EQ(p.y, 7);
}

TEST(Bitmap, LoadKeepsTheResourceSizeWithoutStretchAndFailsForMissingResources) {
  AddResource(2, 7, 5, ColumnColour);
  Bitmap b;
  ASSERT_TRUE(b.Load(2, kModule, StretchInfo::GetNotChanging()));
  SIZE s = b.GetSize();
  EXPECT_EQ(s.cx, 7);
  EXPECT_EQ(s.cy, 5);
  Canvas c(7, 5);
  b.Draw(c.dc, {0, 0});
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 7; ++x) EXPECT_EQ(c.At(x, y), ColumnColour(x, y));
  // Loading again replaces the image; a missing one leaves nothing.
  EXPECT_FALSE(b.Load(999, kModule, StretchInfo::GetNotChanging()));
  EXPECT_EQ(b.GetHandle(), 0u);
  SIZE none;
  EXPECT_FALSE(b.GetSize(&none));
}

TEST(Bitmap, UniformColourSurvivesEveryStretch) {
  const COLORREF colour = RGB(200, 101, 7);
  AddResource(3, 13, 9, [&](int32_t, int32_t) { return colour; });
  const StretchInfo factors[] = {{3, 2, 3, 2}, {2, 3, 2, 3},       {7, 3, 5, 9},
                                 {1, 5, 1, 4}, {120, 96, 120, 96}, {1, 100, 1, 100}};
  for (const StretchInfo& f : factors) {
    for (bool system : {false, true}) {
      Bitmap b;
      ASSERT_TRUE(b.Load(3, kModule, f, system));
      SIZE s = b.GetSize();
      EXPECT_EQ(s.cx, std::max(1, MulDiv(13, f.mMulX, f.mDivX)));
      EXPECT_EQ(s.cy, std::max(1, MulDiv(9, f.mMulY, f.mDivY)));
      Canvas c(s.cx, s.cy, 0);
      b.Draw(c.dc, {0, 0});
      for (int32_t y = 0; y < s.cy; ++y)
        for (int32_t x = 0; x < s.cx; ++x)
          ASSERT_LE(ChannelDiff(c.At(x, y), colour), 1)
              << f.mMulX << "/" << f.mDivX << " at " << x << "," << y;
    }
  }
}

TEST(Bitmap, ResamplerKeepsOrderAndRefusesImpossibleTargets) {
  // Dark left half, light right half: shrunk or grown, it never gets darker
  // from left to right (beyond the truncation of one unit).
  AddResource(30, 16, 4, [](int32_t x, int32_t) { return x < 8 ? RGB(20, 20, 20) : RGB(240, 240, 240); });
  for (const StretchInfo& f : {StretchInfo(1, 2, 1, 1), StretchInfo(3, 1, 1, 1), StretchInfo(5, 7, 1, 1)}) {
    Bitmap b;
    ASSERT_TRUE(b.Load(30, kModule, f));
    SIZE s = b.GetSize();
    Canvas c(s.cx, s.cy);
    b.Draw(c.dc, {0, 0});
    for (int32_t x = 1; x < s.cx; ++x)
      EXPECT_GE((c.At(x, 1) & 0xFF) + 1, c.At(x - 1, 1) & 0xFF) << f.mMulX << "/" << f.mDivX << " x " << x;
    EXPECT_LE(c.At(0, 1) & 0xFF, 30u);
    EXPECT_GE(c.At(s.cx - 1, 1) & 0xFF, 230u);
  }
  Bitmap b;
  ASSERT_TRUE(b.Load(30, kModule, StretchInfo::GetNotChanging()));
  EXPECT_FALSE(b.StretchBitmap(0, 5));
  EXPECT_FALSE(b.StretchBitmap(100000, 100000));
  EXPECT_EQ(b.GetSize().cx, 16) << "a refused stretch keeps the image";
}

TEST(Bitmap, PaletteImagesTakeTheSystemStretchAndKeepTheirColours) {
  AddResource(
      4, 4, 2, [](int32_t x, int32_t) { return x < 2 ? RGB(255, 0, 0) : RGB(0, 0, 255); }, 8);
  Bitmap b;
  ASSERT_TRUE(b.Load(4, kModule, StretchInfo(2, 1, 2, 1)));
  EXPECT_NE(b.GetPalette(), 0u);
  EXPECT_FALSE(b.StretchBitmap(3, 3)) << "the own resampler refuses palette images";
  SIZE s = b.GetSize();
  ASSERT_EQ(s.cx, 8);
  Canvas c(8, 4);
  b.Draw(c.dc, {0, 0});
  EXPECT_EQ(c.At(0, 0), RGB(255, 0, 0));
  EXPECT_EQ(c.At(3, 3), RGB(255, 0, 0));
  EXPECT_EQ(c.At(4, 0), RGB(0, 0, 255));
  EXPECT_EQ(c.At(7, 3), RGB(0, 0, 255));
}

TEST(Bitmap, AFailedLoadLeavesNothingLoaded) {
  // Stretched 1000 times wider the image is beyond any bitmap the drawing
  // layer makes: both stretches fail after the palette was made and selected.
  AddResource(
      40, 40, 2, [](int32_t x, int32_t) { return x < 20 ? RGB(255, 0, 0) : RGB(0, 0, 255); }, 8);
  AddResource(41, 40, 2, ColumnColour);
  AddResource(
      42, 4, 2, [](int32_t, int32_t) { return RGB(1, 2, 3); }, 8);
  const struct {
    uint32_t id;
    bool systemStretchOnly;
  } cases[] = {{40, false}, {40, true}, {41, false}, {41, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "resource " << c.id << (c.systemStretchOnly ? " system stretch" : ""));
    Bitmap b;
    ASSERT_TRUE(b.Load(42, kModule, StretchInfo::GetNotChanging()));
    const HPALETTE earlier = b.GetPalette();
    ASSERT_NE(earlier, 0u);
    EXPECT_FALSE(b.Load(c.id, kModule, StretchInfo(1000, 1, 1, 1), c.systemStretchOnly));
    EXPECT_EQ(b.GetHandle(), 0u);
    EXPECT_EQ(b.GetPalette(), 0u) << "a palette without its bitmap";
    EXPECT_EQ(b.GetResourceWidth(), 0);
    EXPECT_EQ(GetObjectType(earlier), 0u) << "the earlier palette was deleted";
    // The object is usable again.
    ASSERT_TRUE(b.Load(c.id, kModule, StretchInfo::GetNotChanging(), c.systemStretchOnly));
    EXPECT_EQ(b.GetSize().cx, 40);
    EXPECT_EQ(b.GetPalette() != 0, c.id == 40);
  }
}

TEST(Bitmap, DrawCopiesTheRestFromTheSourcePointAndClips) {
  AddResource(5, 50, 4, ColumnColour);
  Bitmap b;
  ASSERT_TRUE(b.Load(5, kModule, StretchInfo::GetNotChanging()));
  Canvas c(100, 4);
  b.Draw(c.dc, {0, 0}, {0, 0}, {10, 0});
  for (int32_t x = 0; x < 40; ++x) EXPECT_EQ(c.At(x, 1), ColumnColour(x + 10, 1)) << x;
  for (int32_t x = 40; x < 100; ++x) EXPECT_EQ(c.At(x, 1), RGB(255, 255, 255)) << x;
  // A source point beyond the bitmap copies nothing; sizes past either edge are cut.
  Canvas d(20, 4);
  b.Draw(d.dc, {0, 0}, {0, 0}, {60, 0});
  EXPECT_EQ(d.At(0, 0), RGB(255, 255, 255));
  b.Draw(d.dc, {-5, -2}, {1000, 1000}, {-3, 0});
  EXPECT_EQ(d.At(0, 0), ColumnColour(2, 2));
}

TEST(Bitmap, DrawTransparentLeavesTheDestinationUnderTheKeyColour) {
  const COLORREF key = RGB(255, 0, 255);
  // Key colour on a checkerboard of 2 x 2 cells; a black pixel stays opaque.
  auto pattern = [&](int32_t x, int32_t y) {
    return ((x / 2 + y / 2) % 2) ? key : (x == 1 && y == 1 ? RGB(0, 0, 0) : RGB(0, 128, 0));
  };
  AddResource(6, 8, 8, [&](int32_t x, int32_t y) { return x == 0 && y == 0 ? key : pattern(x, y); });
  Bitmap b;
  ASSERT_TRUE(b.Load(6, kModule, StretchInfo::GetNotChanging()));
  auto background = [](int32_t x, int32_t y) {
    return RGB(static_cast<uint8_t>(10 * x), static_cast<uint8_t>(10 * y), 99);
  };
  for (int round = 0; round < 2; ++round) {  // the bitmap is not altered by drawing
    Canvas c(12, 12);
    for (int32_t y = 0; y < 12; ++y)
      for (int32_t x = 0; x < 12; ++x) SetPixel(c.dc, x, y, background(x, y));
    b.DrawTransparent(c.dc, {2, 2});
    for (int32_t y = 0; y < 12; ++y) {
      for (int32_t x = 0; x < 12; ++x) {
        bool inside = x >= 2 && y >= 2 && x < 10 && y < 10;
        COLORREF want = inside && pattern(x - 2, y - 2) != key ? pattern(x - 2, y - 2) : background(x, y);
        if (inside && x == 2 && y == 2) want = background(x, y);
        ASSERT_EQ(c.At(x, y), want) << "round " << round << " at " << x << "," << y;
      }
    }
  }
  // A source point: transparent pixels show the destination under them.
  Canvas c(12, 12);
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 12; ++x) SetPixel(c.dc, x, y, background(x, y));
  b.DrawTransparent(c.dc, {1, 1}, Bitmap::TRANS_COLOR, key, {0, 0}, {2, 0});
  for (int32_t y = 1; y < 9; ++y) {
    for (int32_t x = 1; x < 7; ++x) {
      COLORREF src = pattern(x - 1 + 2, y - 1);
      EXPECT_EQ(c.At(x, y), src == key ? background(x, y) : src) << x << "," << y;
    }
  }
  EXPECT_EQ(c.At(7, 1), background(7, 1));
}

TEST(Bitmap, DrawRepeatBuildsHeadRepeatsAndTail) {
  AddResource(7, 30, 4, ColumnColour);
  Bitmap b;
  ASSERT_TRUE(b.Load(7, kModule, StretchInfo::GetNotChanging()));
  Bitmap::RepeatInfo ri;
  ASSERT_TRUE(ri.Parse("10,10,1,0;0,0,1,0"));
  Canvas c(100, 4);
  b.DrawRepeat(c.dc, {0, 0}, {100, 4}, ri);
  for (int32_t x = 0; x < 100; ++x) {
    int32_t src = x < 10 ? x : x < 90 ? 10 + (x - 10) % 10 : 20 + (x - 90);
    ASSERT_EQ(c.At(x, 2), ColumnColour(src, 2)) << x;
  }

  // Not larger than the bitmap: its top-left part; -1: its own extent.
  Canvas small(40, 10);
  b.DrawRepeat(small.dc, {0, 0}, {5, 3}, ri);
  EXPECT_EQ(small.At(4, 2), ColumnColour(4, 2));
  EXPECT_EQ(small.At(5, 2), RGB(255, 255, 255));
  EXPECT_EQ(small.At(4, 3), RGB(255, 255, 255));
  Bitmap::RepeatInfo rows;
  ASSERT_TRUE(rows.Parse("0,0,1,0;1,2,1,0"));
  b.DrawRepeat(small.dc, {0, 0}, {-1, 10}, rows);
  EXPECT_EQ(small.At(29, 0), ColumnColour(29, 0));
  EXPECT_EQ(small.At(30, 0), RGB(255, 255, 255));
  // Rows: head row 0, unit rows 1-2 repeated, tail row 3 at the bottom.
  for (int32_t y = 0; y < 10; ++y) {
    int32_t src = y == 0 ? 0 : y == 9 ? 3 : 1 + (y - 1) % 2;
    EXPECT_EQ(small.At(3, y), ColumnColour(3, src)) << y;
  }
}

TEST(Bitmap, DrawRepeatEndsTheRunOnItsPhaseAndClampsTheTail) {
  AddResource(8, 30, 2, ColumnColour);
  Bitmap b;
  ASSERT_TRUE(b.Load(8, kModule, StretchInfo::GetNotChanging()));
  // Period 17, phase 16: (E + unit) mod 17 == 16 with E = 91; the tail gives one column up.
  Bitmap::RepeatInfo ri;
  ASSERT_TRUE(ri.Parse("10,10,17,16;0,0,1,0"));
  Canvas c(100, 2);
  b.DrawRepeat(c.dc, {0, 0}, {100, 2}, ri);
  for (int32_t x = 0; x < 100; ++x) {
    int32_t src = x < 10 ? x : x < 91 ? 10 + (x - 10) % 10 : 20 + (x - 91);
    ASSERT_EQ(c.At(x, 0), ColumnColour(src, 0)) << x;
  }
  // A phase larger than the tail: the tail is cut to nothing, not below.
  ASSERT_TRUE(ri.Parse("10,18,17,0;0,0,1,0"));
  Canvas d(100, 2, RGB(1, 1, 1));
  b.DrawRepeat(d.dc, {0, 0}, {100, 2}, ri);
  for (int32_t x = 0; x < 100; ++x) {
    int32_t src = x < 28 ? x : 10 + (x - 28) % 18;
    ASSERT_EQ(d.At(x, 0), ColumnColour(src, 0)) << x;
  }
  // Offsets past the bitmap repeat its last column; bad layouts draw nothing.
  ASSERT_TRUE(ri.Parse("40,5,1,0;0,0,1,0"));
  Canvas e(60, 2);
  b.DrawRepeat(e.dc, {0, 0}, {60, 2}, ri);
  EXPECT_EQ(e.At(59, 0), ColumnColour(29, 0));
  ri.mXDiv = 0;
  Canvas f(60, 2);
  b.DrawRepeat(f.dc, {0, 0}, {60, 2}, ri);
  EXPECT_EQ(f.At(0, 0), RGB(255, 255, 255));
}

TEST(Bitmap, RepeatInfoParsesValidatesAndScales) {
  Bitmap::RepeatInfo ri;
  EXPECT_TRUE(ri.Parse("1,2,3,0;4,5,6,5"));
  EXPECT_EQ(ri.mYMod, 5);
  for (const char* bad : {"1,2,0,0;4,5,6,5", "1,2,3,3;4,5,6,5", "1,2,3,-1;4,5,6,5", "1,2,3,0", "", "a,b"}) {
    Bitmap::RepeatInfo r;
    EXPECT_FALSE(r.Parse(bad)) << bad;
    EXPECT_EQ(r.mXDiv, 1) << "unchanged";
  }
  EXPECT_FALSE(ri.Parse(nullptr));
  ri.Scale(StretchInfo(2, 1, 3, 1));
  EXPECT_EQ(ri.mXOffset, 2);
  EXPECT_EQ(ri.mXSize, 4);
  EXPECT_EQ(ri.mXDiv, 6);
  EXPECT_EQ(ri.mYDiv, 18);
  EXPECT_EQ(ri.mYMod, 5) << "phases are not scaled";
  // Shrinking keeps a usable period.
  ri.Scale(StretchInfo(1, 100, 1, 100));
  EXPECT_TRUE(ri.IsValid());
  EXPECT_EQ(ri.mXDiv, 1);
}

// A skinned panel: a framed tile repeated over the background, text in three
// alignments with shadows, and a transparent badge, compared with a golden
// picture (small per-pixel tolerance). FM_REGEN_GOLDEN=1 rewrites the golden.
TEST(Bitmap, ComposedPanelMatchesTheGoldenPicture) {
  const int32_t W = 240, H = 150;
  // 30 x 30 tile: 4-px dark frame, light inside with a stripe every 5 px.
  AddResource(20, 30, 30, [](int32_t x, int32_t y) {
    if (x < 4 || y < 4 || x >= 26 || y >= 26) return RGB(40, 60, 120);
    return (x % 5 == 0) ? RGB(200, 210, 240) : RGB(230, 235, 250);
  });
  // 20 x 20 badge on a magenta key: an orange disc.
  AddResource(21, 20, 20, [](int32_t x, int32_t y) {
    int dx = x - 10, dy = y - 10;
    return dx * dx + dy * dy < 64 ? RGB(250, 140, 0) : RGB(255, 0, 255);
  });
  Bitmap tile, badge;
  ASSERT_TRUE(tile.Load(20, kModule, StretchInfo::GetNotChanging()));
  ASSERT_TRUE(badge.Load(21, kModule, StretchInfo::GetNotChanging()));
  Canvas panel(W, H, 0);
  HDC dc = panel.dc;
  Bitmap::RepeatInfo ri;
  ASSERT_TRUE(ri.Parse("4,22,1,0;4,22,1,0"));
  tile.DrawRepeat(dc, {0, 0}, {W, H}, ri);
  Font caption, body;
  ASSERT_TRUE(caption.Create("Tahoma;11;ffffff;700;0;1:1,1,404040"));
  ASSERT_TRUE(body.Create("MS Sans Serif;9;303030"));
  caption.Draw(dc, {10, 8, W - 10, 30}, "Left", DT_SINGLELINE | DT_LEFT | DT_VCENTER);
  body.Draw(dc, {10, 40, W - 10, 70}, "Centred text", DT_SINGLELINE | DT_CENTER | DT_VCENTER);
  body.Draw(dc, {10, 70, W - 10, 100}, "Right", DT_SINGLELINE | DT_RIGHT | DT_VCENTER);
  badge.DrawTransparent(dc, {W - 34, H - 34});
  badge.DrawTransparent(dc, {14, H - 34});

  // Geometry checks that need no picture: the frame repeats, the badge's
  // corners show the background, its centre is the disc.
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(40, 60, 120));
  EXPECT_EQ(GetPixel(dc, W - 1, H - 1), RGB(40, 60, 120));
  EXPECT_EQ(GetPixel(dc, 121, 4), RGB(230, 235, 250));
  EXPECT_EQ(GetPixel(dc, 120, 4), RGB(200, 210, 240)) << "stripe of tile column 10";
  EXPECT_EQ(GetPixel(dc, W - 34 + 10, H - 34 + 10), RGB(250, 140, 0));
  EXPECT_EQ(GetPixel(dc, W - 34, H - 34), GetPixel(dc, W - 35, H - 34)) << "key corner shows the background";

  std::string out = fmtest::MakeTempDir("panel") + "/panel.png";
  ASSERT_TRUE(WriteDCPng(dc, out));
  std::string golden = std::string(CORELIB_TESTS_DIR) + "/golden/panel.png";
  if (getenv("FM_REGEN_GOLDEN")) {
    ASSERT_TRUE(WriteDCPng(dc, golden));
  }
  std::string png = fmtest::ReadFile(golden);
  ASSERT_TRUE(RegisterBitmapResource(kModule, 99, png.data(), png.size())) << golden;
  Bitmap want;
  ASSERT_TRUE(want.Load(99, kModule, StretchInfo::GetNotChanging()));
  ASSERT_EQ(want.GetSize().cx, W);
  ASSERT_EQ(want.GetSize().cy, H);
  Canvas wanted(W, H);
  want.Draw(wanted.dc, {0, 0});
  int off = 0;
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) off += ChannelDiff(GetPixel(dc, x, y), wanted.At(x, y)) > 40;
  // Glyph edges may move with the font version; the picture may not.
  EXPECT_LE(off, W * H / 200) << "see " << out;
}

// fontconfig keeps its caches until exit; they are not leaks of this code.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
