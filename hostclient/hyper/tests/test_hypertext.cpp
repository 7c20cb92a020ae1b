// The hypertext control: the markup, the layout (wraps at break
// opportunities, blanks dropped at a wrap, line feeds, line heights and
// bottom-aligned runs), hit tests and the click message to the parent, and
// pictures of both link controls on a page.
#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "HyperTest.h"
#include "gui/Bitmap.h"
#include "hyper/HyperLinkCtrl.h"
#include "hyper/HyperTextCtrl.h"
#include "plat/uicursor.h"
#include "plat/uidlg.h"

using namespace plat;
using hypertest::Page;

namespace {

using Chunks = std::vector<std::pair<std::string, int>>;

Chunks Flat(const std::vector<HyperTextCtrl::Chunk>& chunks) {
  Chunks out;
  for (const HyperTextCtrl::Chunk& c : chunks) out.emplace_back(c.text, c.link);
  return out;
}

TEST(HyperTextMarkup, ChunksLinksAndEscapes) {
  struct Case {
    const char* text;
    Chunks want;
  };
  const Case cases[] = {
      {"See #1here# now", {{"See ", 0}, {"here", 1}, {" now", 0}}},
      {"a##b", {{"a#b", 0}}},
      {"##", {{"#", 0}}},
      {"ends with #", {{"ends with ", 0}}},
      {"x#2yz and on", {{"x", 0}, {"yz and on", 2}}},  // never closed
      {"#1a##b#c", {{"a#b", 1}, {"c", 0}}},            // a "#" inside a link
      {"#3#", {}},                                     // an empty link
      {"tab\there\rcr\nlf", {{"tabherecr\nlf", 0}}},   // control characters but LF dropped
      {"#1on#\x01off", {{"on", 1}, {"off", 0}}},       // the character after a close is kept
      {"#0zero#", {{"zero", 0}}},                      // link 0 is normal text
      {"caf\xC3\xA9 #1\xC3\xBC#", {{"caf\xC3\xA9 ", 0}, {"\xC3\xBC", 1}}},  // multi-byte characters
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.want, Flat(HyperTextCtrl::Parse(c.text)));
  }
  EXPECT_TRUE(HyperTextCtrl::Parse(nullptr).empty());
}

constexpr const char* kFonts = "Arial;10;000000;400;0;0\nArial;10;ff0000;400;2;0";

struct TextTest : ::testing::Test {
  Page page;
  HyperTextCtrl text;
  HWND control = 0;

  void SetUp() override {
    control = page.Static("", 0, 10, 10, 380, 200);
    ASSERT_TRUE(text.Attach(control, nullptr, kFonts));
  }
  void Show(const char* markup, int width) {
    SetWindowText(control, markup);
    MoveWindow(control, 10, 10, width, 200, true);
  }
  // Each line's text, its runs joined.
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    for (const HyperTextCtrl::Line& line : text.GetLines()) {
      std::string s;
      for (const HyperTextCtrl::TextRun& r : line) s += text.RunText(r);
      out.push_back(s);
    }
    return out;
  }
  // Widths of the first n characters of a one-chunk text laid out wide.
  int Extent(const char* plain, size_t n) {
    Show(plain, 2000);
    const std::vector<HyperTextCtrl::Line>& lines = text.GetLines();
    EXPECT_EQ(1u, lines.size());
    int sum = 0;
    for (size_t i = 0; i < n; ++i) sum += lines.at(0).at(0).widths.at(i);
    return sum;
  }
  POINT CentreOf(const HyperTextCtrl::TextRun& r) {
    return POINT{(r.rect.left + r.rect.right) / 2, (r.rect.top + r.rect.bottom) / 2};
  }
};

TEST_F(TextTest, WrapsAtBreakOpportunitiesAndDropsBlanksAtTheWrap) {
  struct Case {
    const char* text;
    size_t fits;  // the width is that of so many characters...
    int more;     // ...and this much more
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"aaa bbb ccc", 10, 0, {"aaa bbb ", "ccc"}},  // back to the start of the word
      {"aaa bbb ccc", 8, 1, {"aaa bbb ", "ccc"}},   // the word itself does not fit
      {"aaa    bbb", 5, 0, {"aaa ", "bbb"}},        // blanks at the wrap are dropped
      {"one two three", 13, 1, {"one two three"}},  // fits
      {"aaa bbb", 7, 0, {"aaa ", "bbb"}},           // reaching the width is too far
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const int width = Extent(c.text, c.fits) + c.more;
    Show(c.text, width);
    EXPECT_EQ(c.want, Lines());
    for (const HyperTextCtrl::Line& line : text.GetLines()) {
      EXPECT_EQ(0, line.front().rect.left) << "every line starts at the left";
      EXPECT_LT(line.back().rect.right, width);
    }
  }
}

TEST_F(TextTest, AWordWithoutBreaksWrapsAtTheCharacterThatReachesTheWidth) {
  const char* word = "abcdefghijklmnopqrstuvwxyz";
  const int width = Extent(word, 6) + 1;
  Show(word, width);
  const std::vector<std::string> lines = Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ("abcdef", lines[0]);
  std::string joined;
  for (const std::string& l : lines) joined += l;
  EXPECT_EQ(word, joined) << "nothing dropped";
  const std::vector<HyperTextCtrl::Line>& laid = text.GetLines();
  for (size_t i = 0; i + 1 < laid.size(); ++i) {
    const HyperTextCtrl::TextRun& r = laid[i].back();
    const HyperTextCtrl::TextRun& next = laid[i + 1].front();
    EXPECT_LT(r.rect.right, width);
    EXPECT_GE(r.rect.right + next.widths.at(0), width) << "the next character would have reached it";
  }

  // A line with a break opportunity wraps there first.
  Show("ab abcdefghijklmnopqrstuvwxyz", width);
  EXPECT_EQ("ab ", Lines().at(0));
  EXPECT_EQ("abcdef", Lines().at(1));
}

TEST_F(TextTest, LineFeedsStartLinesAndKeepTheirBlanks) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"ab\ncd", {"ab", "cd"}},    {"ab\n\ncd", {"ab", "", "cd"}}, {"ab\n  cd", {"ab", "  cd"}},
      {"#1ab\ncd#", {"ab", "cd"}}, {"ab\n", {"ab", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Show(c.text, 300);
    EXPECT_EQ(c.want, Lines());
    int32_t y = 0;
    for (const HyperTextCtrl::Line& line : text.GetLines()) {
      EXPECT_EQ(y, line.front().rect.top) << "lines are stacked, an empty one keeps its height";
      y = line.front().rect.bottom;
      EXPECT_GT(line.front().rect.bottom - line.front().rect.top, 5);
    }
    EXPECT_EQ(y, text.GetTotalHeight());
  }
}

TEST(HyperTextHeights, ALineIsAsHighAsItsHighestRunAndRunsSitOnItsBottom) {
  Page page;
  HyperTextCtrl text;
  const HWND control = page.Static("small #1BIG# small\nnext", 0, 10, 10, 380, 200);
  ASSERT_TRUE(text.Attach(control, nullptr, "Arial;8;000000;400;0;0\nArial;20;ff0000;700;2;0"));
  const std::vector<HyperTextCtrl::Line>& lines = text.GetLines();
  ASSERT_EQ(2u, lines.size());
  ASSERT_EQ(3u, lines[0].size());
  const RECT small = lines[0][0].rect, big = lines[0][1].rect, after = lines[0][2].rect;
  EXPECT_EQ(0, big.top) << "the highest run fills its line";
  EXPECT_GT(small.top, big.top);
  EXPECT_EQ(big.bottom, small.bottom);
  EXPECT_EQ(big.bottom, after.bottom);
  EXPECT_EQ(small.bottom - small.top, after.bottom - after.top);
  EXPECT_EQ(small.right, big.left);
  EXPECT_EQ(big.right, after.left);
  const RECT next = lines[1][0].rect;
  EXPECT_EQ(big.bottom, next.top);
  EXPECT_EQ(small.bottom - small.top, next.bottom - next.top);
  EXPECT_EQ(next.bottom, text.GetTotalHeight());
}

TEST_F(TextTest, AClickOnALinkTellsTheParentItsNumberAndOtherClicksNothing) {
  Show("See #1here# now, or #2there and\nbeyond#.", 380);
  const std::vector<HyperTextCtrl::Line>& lines = text.GetLines();
  ASSERT_EQ(2u, lines.size());
  ASSERT_EQ(4u, lines[0].size());
  ASSERT_EQ(2u, lines[1].size());
  EXPECT_EQ(HTCLIENT, SendMessage(control, WM_NCHITTEST, 0, 0));

  struct Case {
    POINT at;
    int link;
  };
  const Case cases[] = {
      {CentreOf(lines[0][1]), 1},
      {CentreOf(lines[0][3]), 2},
      {CentreOf(lines[1][0]), 2},  // the link goes on on the next line
      {CentreOf(lines[0][0]), 0},
      {CentreOf(lines[1][1]), 0},
      {POINT{370, 5}, 0},                        // right of the text
      {POINT{5, text.GetTotalHeight() + 5}, 0},  // below it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.at.x) + "," + std::to_string(c.at.y));
    page.received.clear();
    EXPECT_EQ(c.link, text.HitTest(c.at));
    ASSERT_TRUE(uitest::ClickAt(control, c.at.x, c.at.y));
    uitest::Pump();
    if (c.link == 0) {
      EXPECT_TRUE(page.received.empty());
      continue;
    }
    ASSERT_EQ(1u, page.received.size());
    EXPECT_EQ(HyperTextCtrl::kLinkClicked, page.received[0].message);
    EXPECT_EQ(5684u, page.received[0].message);
    EXPECT_EQ(static_cast<WPARAM>(c.link), page.received[0].wParam);
    EXPECT_EQ(0, page.received[0].lParam);

    // The pointer over it shows the hand; over normal text the arrow.
    POINT screen = c.at;
    ClientToScreen(control, &screen);
    SetCursorPos(screen.x, screen.y);
    EXPECT_EQ(1, SendMessage(control, WM_SETCURSOR, control, 0));
    EXPECT_EQ(LoadCursor(nullptr, IDC_HAND), GetCursor());
    screen = CentreOf(lines[0][0]);
    ClientToScreen(control, &screen);
    SetCursorPos(screen.x, screen.y);
    EXPECT_EQ(1, SendMessage(control, WM_SETCURSOR, control, 0));
    EXPECT_EQ(LoadCursor(nullptr, IDC_ARROW), GetCursor());
  }
}

TEST_F(TextTest, NewTextIsParsedLaidOutAnewAndStillTheWindowsText) {
  Show("#1first#", 300);
  ASSERT_EQ(1u, text.GetLines().size());
  Show("plain\nsecond #4line#", 300);
  EXPECT_EQ("plain\nsecond #4line#", GetWindowText(control));
  ASSERT_EQ(2u, text.GetChunks().size());
  EXPECT_EQ(4, text.GetChunks()[1].link);
  EXPECT_EQ((std::vector<std::string>{"plain", "second line"}), Lines());
  EXPECT_EQ(SS_OWNERDRAW, static_cast<uint32_t>(GetWindowLongPtr(control, GWL_STYLE)) & SS_TYPEMASK);
}

TEST(HyperTextFonts, WithoutDescriptionsTheControlsFontIsCopiedAndABadOneFallsBack) {
  Page page;
  struct Case {
    const char* fonts;
    COLORREF normal, link;
  };
  const Case cases[] = {
      {"", GetSysColor(COLOR_BTNTEXT), 0xFF0000},
      {"Arial;9;123456;400;0;0", 0x123456, 0x123456},
      {"Arial;9;123456;400;0;0\nArial;9;00ff00;400;2;0", 0x123456, 0x00FF00},
      {"\n;9;00ff00", GetSysColor(COLOR_BTNTEXT), 0xFF0000},  // no face in either
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fonts);
    HyperTextCtrl text;
    const HWND control = page.Static("#1x#", 0, 10, 10, 100, 40);
    ASSERT_TRUE(text.Attach(control, nullptr, c.fonts));
    ASSERT_NE(0u, text.GetNormalFont().GetHandle());
    ASSERT_NE(0u, text.GetLinkFont().GetHandle());
    EXPECT_EQ(c.normal, text.GetNormalFont().GetLayers().back().colour);
    EXPECT_EQ(c.link, text.GetLinkFont().GetLayers().back().colour);
    DestroyWindow(control);
    EXPECT_EQ(0u, text.GetWindow());
  }

  // Given back and taken again, with other fonts.
  HyperTextCtrl text;
  const HWND first = page.Static("#1a#", 0, 10, 10, 100, 40, 101);
  const HWND second = page.Static("#1b#", 0, 10, 60, 100, 40, 102);
  ASSERT_TRUE(text.Attach(first, nullptr, ""));
  EXPECT_FALSE(text.Attach(second, nullptr, "")) << "one control at a time";
  text.Detach();
  ASSERT_TRUE(text.Attach(second, nullptr, "Arial;9;00ff00;400;0;0"));
  EXPECT_EQ(0x00FF00u, text.GetLinkFont().GetLayers().back().colour);
  EXPECT_EQ("b", text.GetChunks().at(0).text);
}

// In high contrast the links take the scheme's link colour and the text
// around them the scheme's text colour, whatever the fonts' own colours, and
// a switch while the control shows repaints it so: the browser's blue on the
// scheme's black reads at 2.4:1.
TEST(HyperTextColours, HighContrastDrawsInTheSchemesColoursAndTheSkinInTheFonts) {
  Page page;
  HyperTextCtrl text;
  const HWND control = page.Static("See #1the guide# now", 0, 10, 10, 300, 40);
  ASSERT_TRUE(text.Attach(control, nullptr, "Arial;12;123456;400;0;0\nArial;12;00c000;400;2;0"));
  // Pixels of exactly this colour on the control as it shows.
  const auto shown = [control](COLORREF colour) {
    InvalidateRect(control, nullptr, true);
    uitest::Pump();
    RECT rc;
    GetClientRect(control, &rc);
    const HDC dc = GetDC(control);
    int n = 0;
    for (int y = 0; y < rc.bottom; ++y)
      for (int x = 0; x < rc.right; ++x) n += GetPixel(dc, x, y) == colour;
    ReleaseDC(control, dc);
    return n;
  };
  EXPECT_GT(shown(0x123456), 10);
  EXPECT_GT(shown(0x00C000), 10);
  SetHighContrast(true);
  EXPECT_GT(shown(GetSysColor(COLOR_HOTLIGHT)), 10);
  EXPECT_GT(shown(GetSysColor(COLOR_BTNTEXT)), 10);
  EXPECT_EQ(0, shown(0x123456));
  EXPECT_EQ(0, shown(0x00C000));
  SetHighContrast(false);
  EXPECT_GT(shown(0x00C000), 10) << "the skin again";
  EXPECT_EQ(0, shown(GetSysColor(COLOR_HOTLIGHT)));
}

// Two rows of four red pixels as a packed 24-bit DIB.
const uint8_t kRed[] = {40, 0,   0, 0, 4,   0, 0, 0,   2, 0, 0,   0, 1, 0,   24, 0, 0,   0, 0, 0,  0,   0,
                        0,  0,   0, 0, 0,   0, 0, 0,   0, 0, 0,   0, 0, 0,   0,  0, 0,   0, 0, 0,  255, 0,
                        0,  255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0,  0, 255, 0, 0, 255};

struct Panel : BitmapBackground {
  Bitmap* bitmap = nullptr;
  HPALETTE palette = 0;
  HPALETTE GetPalette() override { return palette; }
  Bitmap* GetBackgroundBitmap() override { return bitmap; }
  void GetBackgroundPlacement(POINT& dest, SIZE& size, POINT& src) override {
    dest = POINT{0, 0};
    size = SIZE{0, 0};
    src = POINT{0, 0};
  }
};

TEST(HyperTextBackground, ThePagesBitmapPaintsElseTheParentsBrushAndOtherMessagesReachIt) {
  Page page;
  Panel panel;
  HyperTextCtrl text;
  const HWND control = page.Static("text", 0, 10, 10, 100, 40);
  ASSERT_TRUE(text.Attach(control, &panel, ""));
  const HDC screen = GetScreenDC();
  const HDC dc = CreateCompatibleDC(screen);
  const HBITMAP canvas = CreateCompatibleBitmap(screen, 100, 40);
  const HGDIOBJ old = SelectObject(dc, canvas);

  EXPECT_EQ(1, SendMessage(control, WM_ERASEBKGND, dc, 0));
  EXPECT_EQ(hypertest::kPageColour, GetPixel(dc, 0, 0)) << "no bitmap: the parent's brush";
  const auto module = reinterpret_cast<HINSTANCE>(0x4848);
  ASSERT_TRUE(RegisterBitmapResource(module, 1, kRed, sizeof kRed));
  Bitmap bitmap;
  ASSERT_TRUE(bitmap.Load(1, module, StretchInfo::GetNotChanging()));
  panel.bitmap = &bitmap;
  EXPECT_EQ(1, SendMessage(control, WM_ERASEBKGND, dc, 0));
  EXPECT_EQ(RGB(255, 0, 0), GetPixel(dc, 0, 0));
  EXPECT_EQ(hypertest::kPageColour, GetPixel(dc, 50, 20)) << "the bitmap covers only its own size";

  // A message the control leaves goes to the background first.
  LOGPALETTE lp{0x300, 1, {{1, 2, 3, 0}}};
  panel.palette = CreatePalette(&lp);
  EXPECT_EQ(1, SendMessage(control, WM_QUERYNEWPALETTE, 0, 0));
  DeleteObject(panel.palette);

  SelectObject(dc, old);
  DeleteObject(canvas);
  DeleteDC(dc);
  DeleteDC(screen);
  UnregisterBitmapResources(module);
}

// Both controls on a page, rendered as the user sees them: link text in the
// link colour, normal text not, the page's background behind both.
TEST(HyperPictures, BothControlsRenderOnTheirPage) {
  Page page;
  HyperTextCtrl text;
  const HWND para = page.Static(
      "Token servers keep the passports of a domain. See #1the administrator's guide# for how to set one "
      "up, or #2ask your administrator#. A ## marks nothing.\nPress Next to continue.",
      0, 10, 10, 300, 120);
  ASSERT_TRUE(text.Attach(para, nullptr, ""));
  // A narrow column with a larger link font: wrapped lines, runs on one baseline.
  HyperTextCtrl column;
  const HWND narrow =
      page.Static("Small text with #1Larger links# in it, and more small text.", 0, 320, 10, 90, 200);
  ASSERT_TRUE(column.Attach(narrow, nullptr, "Arial;8;000000;400;0;0\nArial;12;c00000;700;2;0"));
  HyperLinkCtrl left, centre;
  const HWND l1 = page.Static("http://example.org/", 0, 10, 150, 300, 20, 101);
  const HWND l2 = page.Static("Learn more.", SS_CENTER, 10, 180, 300, 20, 102);
  ASSERT_TRUE(left.Attach(l1));
  ASSERT_TRUE(centre.Attach(l2));
  SetFocus(l2);
  uitest::Pump();
  // HYPER_PICTURES names a folder that keeps the picture for a look.
  const char* keep = std::getenv("HYPER_PICTURES");
  const std::string path = (keep ? std::string(keep) : fmtest::MakeTempDir("hyper")) + "/page.png";
  ASSERT_TRUE(uitest::RenderPng(page.hwnd, path));
  std::printf("picture: %s\n", path.c_str());

  // In the picture: blue only where links are, the page's colour behind.
  cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
  ASSERT_EQ(CAIRO_STATUS_SUCCESS, cairo_surface_status(png));
  cairo_surface_flush(png);
  const unsigned char* data = cairo_image_surface_get_data(png);
  const int stride = cairo_image_surface_get_stride(png);
  const auto pixel = [&](int x, int y) {
    const unsigned char* p = data + ptrdiff_t{y} * stride + ptrdiff_t{4} * x;  // B, G, R, A
    return RGB(p[2], p[1], p[0]);
  };
  // Pixels of a client rectangle of a control that are clearly blue.
  const auto blue = [&](HWND control, const RECT& r) {
    POINT o{0, 0};
    MapWindowPoints(control, page.hwnd, &o, 1);
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) {
        const COLORREF c = pixel(o.x + x, o.y + y);
        n += (c >> 16 & 0xFF) > 150 && (c & 0xFF) < 100 && (c >> 8 & 0xFF) < 100;
      }
    return n;
  };
  int links = 0;
  for (const HyperTextCtrl::Line& line : text.GetLines())
    for (const HyperTextCtrl::TextRun& r : line) {
      SCOPED_TRACE(text.RunText(r));
      if (text.GetChunks()[r.chunk].link) {
        ++links;
        EXPECT_GT(blue(para, r.rect), 10);
      } else {
        EXPECT_EQ(0, blue(para, r.rect));
      }
    }
  EXPECT_GE(links, 2);
  EXPECT_GT(blue(l1, left.GetHotRect()), 10);
  EXPECT_GT(blue(l2, centre.GetHotRect()), 10);
  POINT corner{299, 119};
  MapWindowPoints(para, page.hwnd, &corner, 1);
  EXPECT_EQ(hypertest::kPageColour, pixel(corner.x, corner.y)) << "the parent's brush behind the text";
  cairo_surface_destroy(png);
}

}  // namespace
