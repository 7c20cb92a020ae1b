// Fonts from descriptions: fields and defaults, shadow layers, sizes widened
// by the layers, colours of the drawn layers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gui/Font.h"

using namespace plat;

namespace {

// Creates fonts from description strings and checks them in two ways: by reading back the LOGFONT
// behind the handle, and by drawing on a bitmap and counting pixels of a given colour. FontOf
// serves the first way and Canvas the second. A description holds the face, size, colour, weight,
// style and character set, then after a colon the shadow layers, and after another the offset of
// the main text. The layers decide both how far a measured size grows and which colours appear.
LOGFONT FontOf(const Font& f) {
  LOGFONT lf{};
  EXPECT_EQ(GetObject(f.GetHandle(), sizeof lf, &lf), static_cast<int>(sizeof lf));
  return lf;
}

// Owns a memory DC with a bitmap selected into it, painted white so that whatever is drawn stands
// out.
struct Canvas {
  Canvas(int32_t w, int32_t h) : w(w), h(h) {
    HDC screen = GetScreenDC();
    dc = CreateCompatibleDC(screen);
    // Made from the screen DC, because in GDI a fresh memory DC holds only a monochrome bitmap.
    bitmap = CreateCompatibleBitmap(screen, w, h);
    DeleteDC(screen);
    SelectObject(dc, bitmap);
    RECT r{0, 0, w, h};
    FillRect(dc, &r, GetStockObject(WHITE_BRUSH));
  }
  ~Canvas() {
    // The DC goes first, since GDI does not delete a bitmap that is still selected into one.
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  // Counts exact matches only; the blended edge pixels of antialiased text are left out.
  int Count(COLORREF c) const {
    int n = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) n += GetPixel(dc, x, y) == c;
    return n;
  }
  int32_t w, h;
  HDC dc;
  HBITMAP bitmap;
};

}  // namespace

TEST(Font, DescriptionsGiveTheirFieldsAndLayers) {
  struct Layers {
    int32_t dx, dy;
    COLORREF colour;
  };
  // The height is the point size times 96 / 72, rounded and negated: 8 points give 10.67, so -11,
  // and 15 give -20. "Arial" alone shows the defaults: 8 points, weight 400, character set 1,
  // colour 0 and one unshifted layer. Style 1 means italic, and 6 sets underline and strikeout
  // together. In the fifth row the empty weight ends the scan, so the 1 after it does not make the
  // font italic.
  struct Case {
    const char* spec;
    int32_t height, weight;
    uint8_t italic, underline, strike, charset;
    std::vector<Layers> layers;
  } cases[] = {
      {"Arial", -11, 400, 0, 0, 0, 1, {{0, 0, 0}}},
      {"Arial;15;ffffff;700", -20, 700, 0, 0, 0, 1, {{0, 0, 0xFFFFFF}}},
      {"Arial;12;ffffff;700;1;0:1,1,0;2,2,808080:0,-1",
       -16,
       700,
       1,
       0,
       0,
       0,
       {{1, 1, 0}, {2, 2, 0x808080}, {0, -1, 0xFFFFFF}}},
      // A field that cannot be read ends the scan: it and the rest default.
      {"Arial;x;ff;700", -11, 400, 0, 0, 0, 1, {{0, 0, 0}}},
      {"Arial;9;0x10;;1", -12, 400, 0, 0, 0, 1, {{0, 0, 0x10}}},
      {"Arial;8;0;400;6;2", -11, 400, 0, 1, 1, 2, {{0, 0, 0}}},
      // Shadows: empty pieces skipped, missing numbers 0; main offset last.
      {"Arial;8;ff:;5;;,3;-1,-1,zz:4",
       -11,
       400,
       0,
       0,
       0,
       1,
       {{5, 0, 0}, {0, 0, 0}, {-1, -1, 0}, {4, 0, 0xFF}}},
      {"Arial;8;ff::7,8", -11, 400, 0, 0, 0, 1, {{7, 8, 0xFF}}},
  };
  for (const Case& c : cases) {
    Font f;
    ASSERT_TRUE(f.Create(c.spec)) << c.spec;
    ASSERT_NE(f.GetHandle(), 0u) << c.spec;
    LOGFONT lf = FontOf(f);
    EXPECT_EQ(lf.lfHeight, c.height) << c.spec;
    EXPECT_EQ(lf.lfWeight, c.weight) << c.spec;
    EXPECT_EQ(lf.lfItalic, c.italic) << c.spec;
    EXPECT_EQ(lf.lfUnderline, c.underline) << c.spec;
    EXPECT_EQ(lf.lfStrikeOut, c.strike) << c.spec;
    EXPECT_EQ(lf.lfCharSet, c.charset) << c.spec;
    EXPECT_EQ(lf.lfOutPrecision, OUT_TT_ONLY_PRECIS);
    EXPECT_EQ(lf.lfQuality, ANTIALIASED_QUALITY);
    EXPECT_STREQ(lf.lfFaceName, "Arial");
    // An ASSERT, because the loop indexes the font's layers by the expected count.
    ASSERT_EQ(f.GetLayers().size(), c.layers.size()) << c.spec;
    for (size_t i = 0; i < c.layers.size(); ++i) {
      EXPECT_EQ(f.GetLayers()[i].dx, c.layers[i].dx) << c.spec << " layer " << i;
      EXPECT_EQ(f.GetLayers()[i].dy, c.layers[i].dy) << c.spec << " layer " << i;
      EXPECT_EQ(f.GetLayers()[i].colour, c.layers[i].colour) << c.spec << " layer " << i;
    }
  }
}

TEST(Font, EmptyFaceFailsEmptySpecSucceedsWithoutFontAndLongFacesAreCut) {
  Font noFace;
  // An empty face fails even with a size given, while a wholly empty description counts as success
  // and leaves the font without handle or layers.
  EXPECT_FALSE(noFace.Create(";10"));
  EXPECT_EQ(noFace.GetHandle(), 0u);
  Font empty;
  EXPECT_TRUE(empty.Create(""));
  EXPECT_EQ(empty.GetHandle(), 0u);
  EXPECT_TRUE(empty.GetLayers().empty());

  // A face longer than the font's field keeps what fits and the later fields.
  std::string longSpec = std::string(80, 'F') + ";20;ff";
  Font cut;
  ASSERT_TRUE(cut.Create(longSpec.c_str()));
  LOGFONT lf = FontOf(cut);
  // One place of the field is kept for the terminating zero.
  EXPECT_EQ(std::strlen(lf.lfFaceName), static_cast<size_t>(LF_FACESIZE - 1));
  // 20 points at 96 dpi are 26.67 pixels, so the size after the cut face was still read.
  EXPECT_EQ(lf.lfHeight, -27);
  EXPECT_EQ(cut.GetLayers().back().colour, 0xFFu);

  // Numbers beyond 32 bits saturate instead of overflowing.
  Font huge;
  ASSERT_TRUE(huge.Create("Arial;99999999999999;fffffffffff;99999999999"));
  // Eleven hex digits need 44 bits; the result is the largest 32-bit value.
  EXPECT_EQ(huge.GetLayers().back().colour, 0xFFFFFFFFu);

  // The font must not exist yet.
  EXPECT_FALSE(cut.Create("Arial"));
}

TEST(Font, PointsFollowTheScreenDpi) {
  // The resolution counts at creation: 10 points at 120 dpi are 16.67 pixels, so -17. It is set
  // back to 96 before the height is read, which shows that the font keeps its size.
  SetScreenDpi(120);
  Font f;
  ASSERT_TRUE(f.Create("Arial;10"));
  SetScreenDpi(96);
  EXPECT_EQ(FontOf(f).lfHeight, -17);
}

TEST(Font, SizesAreWidenedByTheLayerOffsets) {
  HDC screen = GetScreenDC();
  Font plain, layered;
  ASSERT_TRUE(plain.Create("Arial;10"));
  ASSERT_TRUE(layered.Create("Arial;10:-2,0,0;3,1,0"));
  SIZE p = plain.GetSize(screen, "Shadow");
  SIZE l = layered.GetSize(screen, "Shadow");
  EXPECT_GT(p.cx, 0);
  // The layers reach from -2 to 3 across and from 0 to 1 down, counting the main text at 0,0. That
  // adds 5 to the width and 1 to the height.
  EXPECT_EQ(l.cx, p.cx + 5);
  EXPECT_EQ(l.cy, p.cy + 1);

  RECT in{10, 20, 300, 200};
  RECT pr = plain.GetSize(screen, in, "Shadow", DT_SINGLELINE);
  RECT lr = layered.GetSize(screen, in, "Shadow", DT_SINGLELINE);
  EXPECT_EQ(pr.left, 10);
  // The rectangle shrinks to the text and keeps its left edge. With layers, each side then moves
  // by the furthest offset in its direction: left by -2, right by 3, bottom by 1, top not at all.
  EXPECT_EQ(pr.right, 10 + p.cx);
  EXPECT_EQ(lr.left, pr.left - 2);
  EXPECT_EQ(lr.top, pr.top);
  EXPECT_EQ(lr.right, pr.right + 3);
  EXPECT_EQ(lr.bottom, pr.bottom + 1);

  Font none;
  SIZE z = none.GetSize(screen, "x");
  EXPECT_EQ(z.cx, 0);
  EXPECT_EQ(z.cy, 0);
  RECT same = none.GetSize(screen, in, "x", 0);
  // Without a font the rectangle comes back as it was passed in.
  EXPECT_EQ(std::memcmp(&same, &in, sizeof in), 0);
  DeleteDC(screen);
}

TEST(Font, DrawColoursOnlyTheMainLayerAndRestoresTheDcFont) {
  const COLORREF red = RGB(255, 0, 0), blue = RGB(0, 0, 255), green = RGB(0, 255, 0);
  Font f;
  // Colours are written as COLORREF values, with red in the low byte: 0000ff is red and ff0000
  // blue.
  ASSERT_TRUE(f.Create("Arial;20;0000ff:3,3,ff0000"));
  RECT r{0, 0, 120, 50};
  {
    Canvas c(120, 50);
    HGDIOBJ before = GetCurrentObject(c.dc, OBJ_FONT);
    f.Draw(c.dc, r, "Wm", DT_SINGLELINE);
    EXPECT_GT(c.Count(red), 10) << "main text in the description's colour";
    EXPECT_GT(c.Count(blue), 10) << "shadow in its own colour";
    // The caller's font is selected again afterwards, while the background mode reads TRANSPARENT.
    EXPECT_EQ(GetCurrentObject(c.dc, OBJ_FONT), before);
    EXPECT_EQ(GetBkMode(c.dc), TRANSPARENT);
  }
  {
    Canvas c(120, 50);
    // The extra argument replaces the colour of the main text only; the shadow keeps the blue of
    // its description.
    f.Draw(c.dc, r, "Wm", DT_SINGLELINE, green);
    EXPECT_EQ(c.Count(red), 0);
    EXPECT_GT(c.Count(green), 10);
    EXPECT_GT(c.Count(blue), 10);
  }
  {
    Canvas c(120, 50);
    f.DrawAt(c.dc, r, "Wm");
    EXPECT_GT(c.Count(red), 10);
  }
  // Without a font nothing is drawn.
  Canvas c(20, 20);
  Font none;
  none.Draw(c.dc, r, "Wm", 0);
  // All 20 x 20 pixels are still white.
  EXPECT_EQ(c.Count(RGB(255, 255, 255)), 400);
}

TEST(Font, CopiesTakeTheSourceFontOrTheSystemFont) {
  Font src;
  ASSERT_TRUE(src.Create("Tahoma;14;0;700;1"));
  Font copy;
  // A copy is a new font with the same LOGFONT and a single layer in the colour passed in; the
  // source's layers are not consulted, as only its handle is given.
  ASSERT_TRUE(copy.CreateCopy(src.GetHandle(), RGB(1, 2, 3)));
  LOGFONT a = FontOf(src), b = FontOf(copy);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  EXPECT_NE(copy.GetHandle(), src.GetHandle());
  ASSERT_EQ(copy.GetLayers().size(), 1u);
  EXPECT_EQ(copy.GetLayers()[0].colour, RGB(1, 2, 3));

  Font fallback;
  // The value is not the handle of a font, so the copy takes the system font's description and
  // still succeeds.
  ASSERT_TRUE(fallback.CreateCopy(0xBAD0BAD, 0));
  LOGFONT sys{};
  GetObject(GetStockObject(SYSTEM_FONT), sizeof sys, &sys);
  LOGFONT c = FontOf(fallback);
  EXPECT_EQ(std::memcmp(&c, &sys, sizeof c), 0);
}

// fontconfig keeps its caches until exit; they are not leaks of this code.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
