// The drawing layer: handles, DCs, bitmaps and DIBs, raster operations and
// clipping, text layout, icons, bitmap resources and PNG output.
#include <cairo.h>
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "fmtest.h"
#include "plat/gfx.h"

using namespace plat;

namespace {

// A memory DC holding a colour bitmap filled with one colour.
struct Canvas {
  // The bitmap is made compatible with the screen, not with the new memory DC, whose own bitmap is
  // monochrome and would give a monochrome canvas. The bitmap that was selected before is kept for
  // the destructor.
  Canvas(int32_t w, int32_t h, COLORREF fill = 0xFFFFFF, bool mono = false) {
    HDC screen = GetScreenDC();
    dc = CreateCompatibleDC(screen);
    bitmap = mono ? CreateBitmap(w, h, 1, 1, nullptr) : CreateCompatibleBitmap(screen, w, h);
    DeleteDC(screen);
    old = SelectObject(dc, bitmap);
    HBRUSH b = CreateSolidBrush(fill);
    RECT r{0, 0, w, h};
    FillRect(dc, &r, b);
    DeleteObject(b);
  }
  // The canvas's bitmap leaves the DC before either is deleted. Each handle is deleted once, so a
  // Canvas must not be copied.
  ~Canvas() {
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  void Fill(RECT r, COLORREF c) {
    HBRUSH b = CreateSolidBrush(c);
    FillRect(dc, &r, b);
    DeleteObject(b);
  }
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ old;
};

// The box of pixels that differ from the background (right/bottom exclusive).
RECT InkBox(HDC dc, int32_t w, int32_t h, COLORREF bg) {
  // Starts inside out, so the first differing pixel sets all four sides: a single one at (3, 5)
  // gives {3, 5, 4, 6}. If none differs, left stays greater than right, which the callers check
  // before using the box.
  RECT r{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      if (GetPixel(dc, x, y) != bg) {
        r.left = std::min(r.left, x);
        r.top = std::min(r.top, y);
        r.right = std::max(r.right, x + 1);
        r.bottom = std::max(r.bottom, y + 1);
      }
    }
  }
  return r;
}

// The LOGFONT is zeroed and at most LF_FACESIZE - 1 bytes are copied, so the name stays
// terminated. The caller deletes the font.
HFONT MakeFont(const char* face, int32_t height, int32_t weight = FW_NORMAL) {
  LOGFONT lf{};
  lf.lfHeight = height;
  lf.lfWeight = weight;
  std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  return CreateFontIndirect(&lf);
}

}  // namespace

TEST(Gfx, MulDivRoundsHalfAwayFromZeroAndRefusesZeroAndOverflow) {
  // 8 * 120 / 72 is 13.33 and gives 13; 7 / 2 is 3.5 and gives 4, -7 / 2 gives -4, and -15 / 2
  // gives -8. A zero divisor and a result beyond 32 bits both give -1. INT32_MAX * 2 / 2 must come
  // back whole, so the product needs more than 32 bits.
  struct Case {
    int32_t a, b, c, expect;
  } cases[] = {{12, 96, 72, 16}, {8, 120, 72, 13}, {7, 1, 2, 4},          {-7, 1, 2, -4},
               {5, -3, 2, -8},   {1, 1, 0, -1},    {INT32_MAX, 2, 1, -1}, {INT32_MAX, 2, 2, INT32_MAX},
               {96, 48, 96, 48}};
  for (const Case& c : cases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expect) << c.a << "*" << c.b << "/" << c.c;
}

TEST(Gfx, ScreenCapabilitiesFollowTheDpiSettingAndHaveNoPalette) {
  HDC screen = GetScreenDC();
  ASSERT_NE(screen, 0u);
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSX), 96);
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), 96);
  EXPECT_EQ(GetDeviceCaps(screen, RASTERCAPS) & RC_PALETTE, 0);
  // The setting is shared by the process and shows in a DC that already exists. It is put back to
  // 96 at once because other tests measure with it.
  SetScreenDpi(120);
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), 120);
  SetScreenDpi(96);
  // Palettes are accepted and do nothing.
  std::vector<uint8_t> lp(sizeof(LOGPALETTE) + 3 * sizeof(PALETTEENTRY));
  // LOGPALETTE already contains one entry, so four entries need room for three more behind it.
  auto* pal = reinterpret_cast<LOGPALETTE*>(lp.data());
  pal->palVersion = 0x300;
  pal->palNumEntries = 4;
  HPALETTE p = CreatePalette(pal);
  ASSERT_NE(p, 0u);
  HPALETTE old = SelectPalette(screen, p, false);
  EXPECT_NE(old, 0u);
  EXPECT_EQ(RealizePalette(screen), 0u);
  // The palette that was there goes back first, so p is no longer selected when it is deleted.
  EXPECT_EQ(SelectPalette(screen, old, false), p);
  EXPECT_TRUE(DeleteObject(p));
  // Only the version differs from the palette accepted above, so the refusal is due to it.
  pal->palVersion = 0x200;
  EXPECT_EQ(CreatePalette(pal), 0u);
  EXPECT_TRUE(DeleteDC(screen));
}

TEST(Gfx, StaleForeignAndWrongKindHandlesAreRefusedWithInvalidHandle) {
  HDC screen = GetScreenDC();
  HDC dead = CreateCompatibleDC(screen);
  ASSERT_TRUE(DeleteDC(dead));
  HBITMAP deadBitmap = CreateCompatibleBitmap(screen, 4, 4);
  ASSERT_TRUE(DeleteObject(deadBitmap));
  HFONT font = MakeFont("Arial", -12);
  const uintptr_t foreign = 0xDEADBEEF;
  Canvas c(4, 4);

  // The call under test is the argument, so it has run before the body reads the last error. Each
  // use needs both a failure result and ERROR_INVALID_HANDLE, whether the handle is deleted, made
  // up or of another kind.
  auto expect6 = [](bool failed, const char* what) {
    EXPECT_TRUE(failed) << what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << what;
  };
  RECT r{0, 0, 4, 4};
  SIZE s;
  expect6(!DeleteDC(dead), "DeleteDC twice");
  expect6(!DeleteObject(deadBitmap), "DeleteObject twice");
  expect6(SelectObject(c.dc, deadBitmap) == 0, "select a deleted bitmap");
  expect6(SelectObject(dead, font) == 0, "select into a deleted DC");
  expect6(!BitBlt(c.dc, 0, 0, 2, 2, dead, 0, 0, SRCCOPY), "blit from a deleted DC");
  expect6(!BitBlt(foreign, 0, 0, 2, 2, c.dc, 0, 0, SRCCOPY), "blit to a foreign DC");
  expect6(DrawText(font, "x", -1, &r, 0) == 0, "a font used as DC");
  expect6(!GetTextExtentPoint32(foreign, "x", 1, &s), "extent on a foreign DC");
  expect6(GetObject(foreign, 0, nullptr) == 0, "GetObject of a foreign handle");
  expect6(!FillRect(c.dc, &r, font), "a font used as brush");
  expect6(GetDIBits(c.dc, font, 0, 1, nullptr, nullptr, 0) == 0, "a font used as bitmap");
  expect6(!DestroyIcon(c.bitmap), "a bitmap used as icon");
  expect6(GetBitmapSurface(foreign) == nullptr, "surface of a foreign handle");
  // Functions that return a colour report failure as CLR_INVALID, because 0 is a valid colour,
  // black.
  EXPECT_EQ(SetTextColor(dead, 0), CLR_INVALID);
  EXPECT_EQ(GetPixel(dead, 0, 0), CLR_INVALID);
  EXPECT_EQ(GetDeviceCaps(dead, LOGPIXELSX), 0);
  EXPECT_EQ(GetDCCairo(dead), nullptr);
  // A handle is never reused: a new object does not revive the dead one.
  HBITMAP fresh = CreateCompatibleBitmap(screen, 4, 4);
  EXPECT_NE(fresh, deadBitmap);
  DeleteObject(fresh);
  // Stock objects survive DeleteObject.
  HGDIOBJ sys = GetStockObject(SYSTEM_FONT);
  EXPECT_TRUE(DeleteObject(sys));
  EXPECT_EQ(GetObjectType(sys), OBJ_FONT);
  DeleteObject(font);
  DeleteDC(screen);
}

TEST(Gfx, AnObjectDeletedWhileSelectedStaysUsableByTheDc) {
  HDC screen = GetScreenDC();
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP b = CreateCompatibleBitmap(screen, 3, 3);
  HGDIOBJ old = SelectObject(dc, b);
  ASSERT_NE(old, 0u);
  // b is still selected into dc, so a second DC must be refused it.
  EXPECT_EQ(SelectObject(CreateCompatibleDC(screen), b), 0u) << "one DC at a time";
  // The DC keeps the bitmap after its handle is deleted: drawing and reading go on, and taking it
  // out still returns the old handle value. After that the handle names nothing and its type is 0.
  EXPECT_TRUE(DeleteObject(b));
  EXPECT_EQ(SetPixel(dc, 1, 1, RGB(1, 2, 3)), RGB(1, 2, 3));
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(1, 2, 3));
  EXPECT_EQ(SelectObject(dc, old), b);
  EXPECT_EQ(GetObjectType(b), 0u);
  DeleteDC(dc);
  DeleteDC(screen);
}

TEST(Gfx, GetObjectDescribesFontsAndBitmaps) {
  HDC screen = GetScreenDC();
  // A face name filling the whole field without a terminator is read bounded.
  LOGFONT lf{};
  lf.lfHeight = -16;
  lf.lfWeight = FW_BOLD;
  lf.lfItalic = 1;
  std::memset(lf.lfFaceName, 'A', LF_FACESIZE);
  HFONT f = CreateFontIndirect(&lf);
  ASSERT_NE(f, 0u);
  LOGFONT back{};
  // Without a buffer GetObject returns the size one would need; with one that is too small it
  // returns 0.
  EXPECT_EQ(GetObject(f, 0, nullptr), static_cast<int>(sizeof(LOGFONT)));
  ASSERT_EQ(GetObject(f, sizeof back, &back), static_cast<int>(sizeof(LOGFONT)));
  EXPECT_EQ(back.lfHeight, -16);
  EXPECT_EQ(back.lfWeight, FW_BOLD);
  EXPECT_EQ(back.lfItalic, 1);
  EXPECT_EQ(std::strlen(back.lfFaceName), static_cast<size_t>(LF_FACESIZE - 1));
  EXPECT_EQ(GetObject(f, 4, &back), 0) << "a buffer too small";
  DeleteObject(f);

  BITMAP bm{};
  HBITMAP colour = CreateCompatibleBitmap(screen, 5, 3);
  ASSERT_EQ(GetObject(colour, sizeof bm, &bm), static_cast<int>(sizeof(BITMAP)));
  EXPECT_EQ(bm.bmWidth, 5);
  EXPECT_EQ(bm.bmHeight, 3);
  EXPECT_EQ(bm.bmBitsPixel, 24);
  HBITMAP mono = CreateBitmap(17, 2, 1, 1, nullptr);
  ASSERT_EQ(GetObject(mono, sizeof bm, &bm), static_cast<int>(sizeof(BITMAP)));
  EXPECT_EQ(bm.bmBitsPixel, 1);
  // 17 pixels of one bit take three bytes, padded to four.
  EXPECT_EQ(bm.bmWidthBytes, 4);
  // A memory DC's own bitmap is monochrome: so are bitmaps compatible with it.
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP fromMem = CreateCompatibleBitmap(mem, 4, 4);
  GetObject(fromMem, sizeof bm, &bm);
  EXPECT_EQ(bm.bmBitsPixel, 1);
  // A negative width and an area of 10^10 pixels both give no bitmap rather than a cut one.
  EXPECT_EQ(CreateCompatibleBitmap(screen, -1, 4), 0u);
  EXPECT_EQ(CreateCompatibleBitmap(screen, 100000, 100000), 0u);
  for (HGDIOBJ o : {colour, mono, fromMem}) DeleteObject(o);
  DeleteDC(mem);
  DeleteDC(screen);
}

TEST(Gfx, DibBitsRoundTripInEveryDepthAndOrientation) {
  HDC screen = GetScreenDC();
  const int32_t w = 5, h = 3;  // 5 px of 24 bits: 15 bytes padded to 16
  ASSERT_EQ(DibStride(w, 24), 16);
  ASSERT_EQ(DibStride(w, 1), 4);
  // Each position has its own colour, so a flipped or shifted row shows up. Blue is fixed at 7
  // while red varies, which reveals swapped channels. The largest values, 4 * 40 and 2 * 80, fit a
  // byte.
  auto colourAt = [](int32_t x, int32_t y) {
    return RGB(static_cast<uint8_t>(x * 40), static_cast<uint8_t>(y * 80), 7);
  };

  // 24 bits, bottom-up: scan line 0 is the bottom row.
  std::vector<uint8_t> bits(static_cast<size_t>(DibStride(w, 24)) * h, 0xEE);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // Picture row 0 is stored last, at (3 - 1 - 0) * 16 = 32. DIB bytes run blue, green, red,
      // while a COLORREF keeps red in its lowest byte, hence the reversed shifts below.
      uint8_t* p = &bits[(h - 1 - y) * DibStride(w, 24) + 3 * x];
      COLORREF c = colourAt(x, y);
      p[0] = (c >> 16) & 0xFF;
      p[1] = (c >> 8) & 0xFF;
      p[2] = c & 0xFF;
    }
  }
  BITMAPINFO bi{};
  // A positive height means bottom-up rows; the one-bit image further down uses -2 for two rows
  // stored top-down.
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  HBITMAP b = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, nullptr, nullptr, 0);
  ASSERT_NE(b, 0u);
  EXPECT_EQ(SetDIBits(screen, b, 0, h, bits.data(), &bi, DIB_RGB_COLORS), h);
  HDC dc = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(dc, b);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) EXPECT_EQ(GetPixel(dc, x, y), colourAt(x, y)) << x << "," << y;
  SelectObject(dc, old);

  BITMAPINFO q{};
  q.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  // Without a buffer only the header is filled in. It gives the size of the buffer for the second
  // call: three rows of 16 bytes, 48.
  ASSERT_EQ(GetDIBits(screen, b, 0, h, nullptr, &q, DIB_RGB_COLORS), h);
  EXPECT_EQ(q.bmiHeader.biBitCount, 24);
  EXPECT_EQ(q.bmiHeader.biSizeImage, static_cast<uint32_t>(DibStride(w, 24) * h));
  std::vector<uint8_t> back(q.bmiHeader.biSizeImage);
  ASSERT_EQ(GetDIBits(screen, b, 0, h, back.data(), &q, DIB_RGB_COLORS), h);
  for (int32_t y = 0; y < h; ++y)
    EXPECT_EQ(0, std::memcmp(&back[size_t{16} * y], &bits[size_t{16} * y], 15)) << "row " << y;

  // 1 bit, top-down, with a two-colour table.
  std::vector<uint8_t> info(sizeof(BITMAPINFOHEADER) + 2 * sizeof(RGBQUAD));
  // A BITMAPINFO with a two-entry table is longer than the type declares, so it is laid over a
  // byte buffer of the right size.
  auto* mi = reinterpret_cast<BITMAPINFO*>(info.data());
  mi->bmiHeader = {sizeof(BITMAPINFOHEADER), w, -2, 1, 1, BI_RGB, 0, 0, 0, 0, 0};
  RGBQUAD table[2] = {{0, 0, 255, 0}, {255, 0, 0, 0}};  // red, blue
  std::memcpy(info.data() + sizeof(BITMAPINFOHEADER), table, sizeof table);
  uint8_t rows[8] = {0xA0, 0, 0, 0, 0x08, 0, 0, 0};  // row 0: 1 0 1 0 0; row 1: 0 0 0 0 1
  HBITMAP b1 = CreateCompatibleBitmap(screen, w, 2);
  ASSERT_EQ(SetDIBits(screen, b1, 0, 2, rows, mi, DIB_RGB_COLORS), 2);
  old = SelectObject(dc, b1);
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(dc, 1, 0), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 4, 1), RGB(0, 0, 255));
  SelectObject(dc, old);

  // Malformed headers are refused.
  BITMAPINFO bad = bi;
  for (auto mutate : std::vector<void (*)(BITMAPINFOHEADER&)>{
           [](BITMAPINFOHEADER& x) { x.biBitCount = 16; }, [](BITMAPINFOHEADER& x) { x.biCompression = 1; },
           [](BITMAPINFOHEADER& x) { x.biWidth = 0; }, [](BITMAPINFOHEADER& x) { x.biWidth = 1 << 30; },
           [](BITMAPINFOHEADER& x) { x.biSize = 12; }}) {
    // Each round starts again from the good header, so just one field is wrong at a time and the
    // refusal can be traced to it. Filling an existing bitmap and creating a new one must both
    // refuse it.
    bad = bi;
    mutate(bad.bmiHeader);
    EXPECT_EQ(SetDIBits(screen, b, 0, h, bits.data(), &bad, DIB_RGB_COLORS), 0);
    EXPECT_EQ(CreateDIBSection(screen, &bad, DIB_RGB_COLORS, nullptr, nullptr, 0), 0u);
  }
  DeleteObject(b);
  DeleteObject(b1);
  DeleteDC(dc);
  DeleteDC(screen);
}

TEST(Gfx, DibSectionBitsAndDrawingStayInStep) {
  HDC screen = GetScreenDC();
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP b = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bits, nullptr);
  auto* p = static_cast<uint8_t*>(bits);
  p[0] = 0x11, p[1] = 0x22, p[2] = 0x33;  // bottom-left pixel, BGR
  HDC dc = CreateCompatibleDC(screen);
  // No call announces the bytes written through p; reading a pixel through the DC has to notice
  // them. The bottom row comes first in memory, so they appear at (0, 1).
  SelectObject(dc, b);
  EXPECT_EQ(GetPixel(dc, 0, 1), RGB(0x33, 0x22, 0x11));
  SetPixel(dc, 1, 0, RGB(1, 2, 3));  // top-right: second row in memory
  // Two pixels of three bytes are padded from 6 to 8, so the top row starts at 8 and its second
  // pixel at 11. Blue (3) is at 11 and red (1) at 13. The drawing must have reached the section's
  // memory without a further call.
  EXPECT_EQ(p[8 + 3], 3);
  EXPECT_EQ(p[8 + 5], 1);
  DeleteDC(dc);
  DeleteObject(b);
  DeleteDC(screen);
}

TEST(Gfx, RasterOperationsCombineSourceAndDestination) {
  // The two colours meet in all four pairings of source and destination bits, so each operation
  // gives its own result. Byte by byte, 00F0F0 and 0FF00F give 00F000 with AND, 0FF0FF with OR and
  // 0F00FF with XOR.
  struct Case {
    uint32_t rop;
    COLORREF expect;
  } cases[] = {{SRCCOPY, 0x00F0F0},   {SRCAND, 0x00F000}, {SRCPAINT, 0x0FF0FF}, {NOTSRCCOPY, 0xFF0F0F},
               {SRCINVERT, 0x0F00FF}, {BLACKNESS, 0},     {WHITENESS, 0xFFFFFF}};
  for (const Case& c : cases) {
    // Both canvases are made anew for each case, because a blit changes the destination the next
    // case starts from.
    Canvas src(4, 4, 0x00F0F0), dst(4, 4, 0x0FF00F);
    ASSERT_TRUE(BitBlt(dst.dc, 0, 0, 4, 4, src.dc, 0, 0, c.rop)) << std::hex << c.rop;
    EXPECT_EQ(GetPixel(dst.dc, 2, 2), c.expect) << std::hex << c.rop;
  }
  Canvas a(2, 2), b(2, 2);
  EXPECT_FALSE(BitBlt(a.dc, 0, 0, 2, 2, b.dc, 0, 0, 0x12345678));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Gfx, MonochromeConversionUsesBackgroundAndTextColours) {
  Canvas colour(4, 1, RGB(255, 0, 255));
  colour.Fill({1, 0, 2, 1}, RGB(10, 20, 30));
  Canvas mono(4, 1, 0, true);
  // Going to monochrome, the source DC's background colour decides: pixels of exactly that colour
  // become white and the others black. This is how a mask is made from a key colour.
  SetBkColor(colour.dc, RGB(255, 0, 255));
  ASSERT_TRUE(BitBlt(mono.dc, 0, 0, 4, 1, colour.dc, 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(mono.dc, 0, 0), 0xFFFFFFu) << "the key colour becomes white";
  EXPECT_EQ(GetPixel(mono.dc, 1, 0), 0u);
  // The fill differs from both expected colours, so a pixel the blit missed would show. On the way
  // back the destination DC's colours count, not those of the monochrome DC.
  Canvas back(4, 1, 0x123456);
  SetTextColor(back.dc, RGB(1, 1, 1));
  SetBkColor(back.dc, RGB(200, 200, 200));
  ASSERT_TRUE(BitBlt(back.dc, 0, 0, 4, 1, mono.dc, 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(back.dc, 0, 0), RGB(200, 200, 200)) << "white becomes the background colour";
  EXPECT_EQ(GetPixel(back.dc, 1, 0), RGB(1, 1, 1)) << "black becomes the text colour";
}

TEST(Gfx, BlitsAreClippedToBothImagesAndTheDestinationClip) {
  // In turn: over the top left edge, over the bottom right edge, a source starting before its
  // image, a source running out after two columns, sizes at the 32-bit limit, and a destination
  // far outside. All return true, even where no pixel is left to copy.
  struct Case {
    int32_t x, y, w, h, sx, sy;
  } cases[] = {{-3, -3, 10, 10, 0, 0},
               {5, 5, 100, 100, 0, 0},
               {0, 0, 8, 8, -4, -4},
               {0, 0, 8, 8, 6, 6},
               {2, 2, INT32_MAX, INT32_MAX, 0, 0},
               {INT32_MIN / 2, 0, 4, 4, 0, 0}};
  for (const Case& c : cases) {
    Canvas src(8, 8, RGB(255, 0, 0)), dst(8, 8, RGB(0, 0, 255));
    EXPECT_TRUE(BitBlt(dst.dc, c.x, c.y, c.w, c.h, src.dc, c.sx, c.sy, SRCCOPY));
    // Every destination pixel is either untouched or came from a real source pixel.
    for (int32_t y = 0; y < 8; ++y) {
      for (int32_t x = 0; x < 8; ++x) {
        COLORREF p = GetPixel(dst.dc, x, y);
        // Finds the source pixel for a destination pixel. With the source at 6, x 1 maps to 7 and
        // is copied, while x 2 maps to 8, past the image, and stays blue. The sums are 64-bit
        // because the cases reach the limits of 32 bits.
        int64_t sx = int64_t{x} - c.x + c.sx, sy = int64_t{y} - c.y + c.sy;
        bool inside = x - int64_t{c.x} < c.w && y - int64_t{c.y} < c.h && x >= c.x && y >= c.y && sx >= 0 &&
                      sy >= 0 && sx < 8 && sy < 8;
        EXPECT_EQ(p, inside ? RGB(255, 0, 0) : RGB(0, 0, 255)) << x << "," << y << " case x=" << c.x;
      }
    }
  }
  // Rectangles whose sums overflow 32 bits are cut, not wrapped.
  Canvas big(8, 8, RGB(0, 0, 255));
  EXPECT_TRUE(BitBlt(big.dc, 2, 2, INT32_MAX, INT32_MAX, 0, 0, 0, WHITENESS));
  EXPECT_EQ(GetPixel(big.dc, 7, 7), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(big.dc, 1, 1), RGB(0, 0, 255));
  Canvas src(8, 8, RGB(255, 0, 0));
  // Both corners lie far outside their images, so nothing is copied and (7, 7) keeps the white of
  // the fill above.
  EXPECT_TRUE(BitBlt(big.dc, INT32_MAX - 1, 0, INT32_MAX, 8, src.dc, INT32_MAX - 2, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(big.dc, 7, 7), RGB(255, 255, 255));
  // This rectangle is 2^32 - 1 wide, more than 32 bits can hold as a signed width, and the text
  // must still be laid out and drawn.
  RECT huge{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  EXPECT_GT(DrawText(big.dc, "x", -1, &huge, DT_CENTER | DT_VCENTER | DT_SINGLELINE), 0);
  // The text is wider than the one pixel left before INT32_MAX, so the measured right edge must
  // stop there instead of wrapping to a negative number.
  RECT edge{INT32_MAX - 1, INT32_MAX - 1, INT32_MAX, INT32_MAX};
  EXPECT_GT(DrawText(big.dc, "wide text", -1, &edge, DT_CALCRECT), 0);
  EXPECT_EQ(edge.right, INT32_MAX);
  // Within one image, overlapping rectangles read the old pixels.
  Canvas one(4, 1);
  for (int32_t x = 0; x < 4; ++x) SetPixel(one.dc, x, 0, RGB(static_cast<uint8_t>(x), 0, 0));
  // Copying pixel by pixel from the left would spread pixel 0 over the whole row. The row must end
  // as 0, 0, 1, 2.
  BitBlt(one.dc, 1, 0, 3, 1, one.dc, 0, 0, SRCCOPY);
  for (int32_t x = 1; x < 4; ++x) EXPECT_EQ(GetPixel(one.dc, x, 0), RGB(static_cast<uint8_t>(x - 1), 0, 0));
}

// The tile repeats from the rectangle's own corner, also where the image cuts
// the rectangle; each pixel as BitBlt converts it; a tile on the target's own
// image is read as it was before the transfer.
TEST(Gfx, TileBltRepeatsTheTileFromTheRectanglesCorner) {
  // A 3 x 2 tile of distinct colours at (1, 1) of a 5 x 4 source.
  Canvas src(5, 4, RGB(9, 9, 9));
  // Red gives the column in the tile (1, 11, 21) and green the row (1, 11), so a wrong phase is
  // visible in either direction. Only arguments that are not negative are used, since % would not
  // wrap negative ones.
  auto tile = [](int64_t x, int64_t y) {
    return RGB(static_cast<uint8_t>(10 * (x % 3) + 1), static_cast<uint8_t>(10 * (y % 2) + 1), 200);
  };
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) SetPixel(src.dc, 1 + x, 1 + y, tile(x, y));
  // In turn: a rectangle that is no whole number of tiles, one cut at the left and top, one cut at
  // the right and bottom, and one smaller than the tile. In the second the repeat starts outside
  // the image, so pixel (0, 0) shows tile position (2, 1).
  struct Case {
    int32_t x, y, w, h;
  } cases[] = {{2, 1, 7, 5}, {-2, -1, 9, 6}, {10, 7, 5, 5}, {0, 0, 2, 1}};
  for (const Case& c : cases) {
    Canvas dst(12, 9, RGB(0, 0, 255));
    ASSERT_TRUE(TileBlt(dst.dc, c.x, c.y, c.w, c.h, src.dc, 1, 1, 3, 2));
    for (int32_t y = 0; y < 9; ++y) {
      for (int32_t x = 0; x < 12; ++x) {
        const bool inside = x >= c.x && y >= c.y && x < c.x + c.w && y < c.y + c.h;
        EXPECT_EQ(GetPixel(dst.dc, x, y), inside ? tile(x - c.x, y - c.y) : RGB(0, 0, 255))
            << x << "," << y << " case x=" << c.x << " y=" << c.y;
      }
    }
  }
  // Colour to monochrome: the source's background colour becomes white.
  Canvas mono(6, 4, 0, true);
  // One of the tile's six colours becomes the background colour, so white must return at every
  // third column of every second row, and all the rest is black.
  SetBkColor(src.dc, tile(0, 0));
  ASSERT_TRUE(TileBlt(mono.dc, 0, 0, 6, 4, src.dc, 1, 1, 3, 2));
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x)
      EXPECT_EQ(GetPixel(mono.dc, x, y), x % 3 == 0 && y % 2 == 0 ? 0xFFFFFFu : 0u) << x << "," << y;

  // A tile that does not lie inside the source, or has no pixels, is refused.
  Canvas dst(4, 4);
  for (const Case& bad : {Case{3, 0, 3, 1}, Case{-1, 0, 2, 1}, Case{0, 3, 1, 2}, Case{0, 0, 0, 1}}) {
    // Cleared so that the code read below comes from this call. The case's fields are the tile's
    // place in the 5 x 4 source: 3 + 3 passes its width, -1 starts before it, 3 + 2 passes its
    // height, and the last is 0 wide.
    SetLastError(0);
    EXPECT_FALSE(TileBlt(dst.dc, 0, 0, 4, 4, src.dc, bad.x, bad.y, bad.w, bad.h)) << bad.x << "," << bad.y;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }

  // From the target's own image: every copy reads the old pixels.
  Canvas one(6, 1);
  for (int32_t x = 0; x < 6; ++x) SetPixel(one.dc, x, 0, RGB(static_cast<uint8_t>(x), 0, 0));
  // The target covers pixel 1, which is also the tile's second pixel. Read after being overwritten
  // it would be 0, and the whole row would turn 0; read beforehand the row is 0, 1, 0, 1, 0.
  ASSERT_TRUE(TileBlt(one.dc, 1, 0, 5, 1, one.dc, 0, 0, 2, 1));
  for (int32_t x = 1; x < 6; ++x)
    EXPECT_EQ(GetPixel(one.dc, x, 0), RGB(static_cast<uint8_t>((x - 1) % 2), 0, 0));
}

TEST(Gfx, FillSurroundTakesTheFieldItsEdgesReachAndKeepsWhatTheDrawingEncloses) {
  // w white, r a ring, b another colour; g the fill. The white inside the
  // ring and the white at (6, 5), which meets the field only at its
  // corners, stay.
  const char* picture[] = {"wwwwwwwww", "wwrrrrrww", "wwrwwwrww", "wwrwbwrww",
                           "wwrwwwrww", "wwrrrrwrw", "wwwwwwrwb"};
  constexpr int32_t kW = 9, kH = 7;
  const auto colour = [](char c) {
    return c == 'w'   ? RGB(255, 255, 255)
           : c == 'r' ? RGB(200, 0, 0)
           : c == 'b' ? RGB(0, 0, 200)
                      : RGB(0, 150, 0);
  };
  // The pictures are read as [row][column]. In the second case the rectangle stops before row 6,
  // which puts the white pixel (6, 5) on its bottom edge: it is filled there, though the full
  // rectangle leaves it alone. Column 0 and row 6 are outside and stay.
  struct Case {
    RECT rect;
    RECT clip;  // of the DC
    std::vector<const char*> expected;
  } cases[] = {
      {{0, 0, kW, kH},
       {0, 0, kW, kH},
       {"ggggggggg", "ggrrrrrgg", "ggrwwwrgg", "ggrwbwrgg", "ggrwwwrgg", "ggrrrrwrg", "ggggggrgb"}},
      // Only the rectangle's own edges count; a field it cuts off stays.
      {{1, 0, kW, kH - 1},
       {0, 0, kW, kH},
       {"wgggggggg", "wgrrrrrgg", "wgrwwwrgg", "wgrwbwrgg", "wgrwwwrgg", "wgrrrrgrg", "wwwwwwrwb"}},
      // Nothing outside the DC's clip is read or written.
      {{0, 0, kW, kH},
       {0, 0, 4, kH},
       {"ggggwwwww", "ggrrrrrww", "ggrwwwrww", "ggrwbwrww", "ggrwwwrww", "ggrrrrwrw", "ggggwwrwb"}},
      // A corner outside the clip: nothing to take the surround's colour from.
      {{0, 0, kW, kH},
       {1, 1, kW, kH},
       {"wwwwwwwww", "wwrrrrrww", "wwrwwwrww", "wwrwbwrww", "wwrwwwrww", "wwrrrrwrw", "wwwwwwrwb"}},
  };
  for (const Case& c : cases) {
    Canvas canvas(kW, kH);
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) SetPixel(canvas.dc, x, y, colour(picture[y][x]));
    // The clip is set on a second context over the canvas's own surface, and the fill goes through
    // a DC on that context. The picture is drawn and checked through canvas.dc, which has no such
    // clip.
    cairo_surface_t* surface = GetBitmapSurface(canvas.bitmap);
    cairo_t* cr = cairo_create(surface);
    cairo_rectangle(cr, c.clip.left, c.clip.top, c.clip.right - c.clip.left, c.clip.bottom - c.clip.top);
    cairo_clip(cr);
    HDC dc = CreateCairoDC(cr);
    ASSERT_TRUE(FillSurround(dc, &c.rect, colour('g')));
    // The DC works through cr, so it goes before the context does.
    DeleteDC(dc);
    cairo_destroy(cr);
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x)
        EXPECT_EQ(GetPixel(canvas.dc, x, y), colour(c.expected[static_cast<size_t>(y)][x]))
            << x << "," << y << " of rect " << c.rect.left << "," << c.rect.top << " clip " << c.clip.left
            << "," << c.clip.right;
  }
  SetLastError(0);
  const RECT r{0, 0, 1, 1};
  EXPECT_FALSE(FillSurround(0, &r, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Gfx, ContextDcsKeepTheTranslationAndClipOfTheirOwner) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 20, 20);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  // Client (0, 0) is now surface (5, 5), and the clip of six by six leaves surface pixels 5..10 in
  // each direction open.
  cairo_translate(cr, 5, 5);
  cairo_rectangle(cr, 0, 0, 6, 6);
  cairo_clip(cr);
  HDC dc = CreateCairoDC(cr);
  ASSERT_NE(dc, 0u);
  Canvas red(20, 20, RGB(255, 0, 0));
  // Client -5 is surface 0, so the red would cover the whole surface; the clip cuts it to 5..10.
  // That makes (10, 10) the last red pixel and (11, 11) white.
  ASSERT_TRUE(BitBlt(dc, -5, -5, 20, 20, red.dc, 0, 0, SRCCOPY));
  // A DC on the surface itself has neither the translation nor the clip, so it can look at the
  // pixels around the owner's area.
  HDC whole = CreateSurfaceDC(s);
  EXPECT_EQ(GetPixel(whole, 4, 4), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(whole, 5, 5), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(whole, 10, 10), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(whole, 11, 11), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 0, 0)) << "client coordinates";
  HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
  // Larger than the clip on all sides: a fill must be held by it just as the blit was.
  RECT r{-10, -10, 100, 100};
  FillRect(dc, &r, green);
  EXPECT_EQ(GetPixel(whole, 12, 12), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(whole, 8, 8), RGB(0, 255, 0));
  DeleteObject(green);
  DeleteDC(dc);
  DeleteDC(whole);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
}

TEST(Gfx, StretchDibitsScalesTheSourceRectangleCountedFromTheBottom) {
  // 2 x 2 bottom-up: bottom row red, green; top row blue, white.
  uint8_t bits[16] = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0};
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  Canvas c(4, 4, 0);
  // The result is the number of source scan lines used, not of destination rows. Every source
  // pixel covers a block of two by two, so (3, 1) lies in the white top right one and (1, 2) in
  // the red bottom left one.
  EXPECT_EQ(StretchDIBits(c.dc, 0, 0, 4, 4, 0, 0, 2, 2, bits, &bi, DIB_RGB_COLORS, SRCCOPY), 2);
  EXPECT_EQ(GetPixel(c.dc, 0, 0), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(c.dc, 3, 1), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(c.dc, 1, 2), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(c.dc, 2, 3), RGB(0, 255, 0));
  // Source y 0, height 1: the bottom row, stretched over everything.
  EXPECT_EQ(StretchDIBits(c.dc, 0, 0, 4, 4, 0, 0, 2, 1, bits, &bi, DIB_RGB_COLORS, SRCCOPY), 1);
  // Row 0 of the canvas was blue and white before; now the two pixels of the bottom row fill its
  // halves.
  EXPECT_EQ(GetPixel(c.dc, 0, 0), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(c.dc, 3, 0), RGB(0, 255, 0));
  // SRCAND is not taken here, and the count of 0 lines reports it.
  EXPECT_EQ(StretchDIBits(c.dc, 0, 0, 4, 4, 0, 0, 2, 2, bits, &bi, DIB_RGB_COLORS, SRCAND), 0);
}

TEST(Gfx, TextExtentsGrowWithTextAndSizeAndIgnoreMnemonicMarks) {
  HDC screen = GetScreenDC();
  // Negative heights are character heights in pixels, so the second font is twice the first. The
  // checks ask only for one and a half times, since hinting rounds glyph widths.
  HFONT small = MakeFont("Arial", -11), big = MakeFont("Arial", -22);
  SelectObject(screen, small);
  SIZE a, ab, empty;
  ASSERT_TRUE(GetTextExtentPoint32(screen, "Hello", 5, &a));
  ASSERT_TRUE(GetTextExtentPoint32(screen, "Hello, world", -1, &ab));
  // A count of 0 measures no text although the pointer has some; -1 above measures up to the
  // terminator.
  ASSERT_TRUE(GetTextExtentPoint32(screen, "Hello", 0, &empty));
  EXPECT_GT(a.cx, 10);
  EXPECT_GT(ab.cx, a.cx);
  EXPECT_EQ(empty.cx, 0);
  SelectObject(screen, big);
  SIZE b;
  GetTextExtentPoint32(screen, "Hello", 5, &b);
  EXPECT_GT(b.cx, a.cx * 3 / 2);
  EXPECT_GT(b.cy, a.cy * 3 / 2);

  RECT plain{0, 0, 500, 100}, prefixed{0, 0, 500, 100};
  // DT_CALCRECT draws nothing and moves the right and bottom edges to the text's size. With left
  // at 0 the right edge is the width, so equal edges mean that '&' added nothing.
  DrawText(screen, "File", -1, &plain, DT_CALCRECT | DT_SINGLELINE);
  DrawText(screen, "&File", -1, &prefixed, DT_CALCRECT | DT_SINGLELINE);
  EXPECT_EQ(plain.right, prefixed.right);
  RECT amp{0, 0, 500, 100}, noPrefix{0, 0, 500, 100};
  DrawText(screen, "A&&B", -1, &amp, DT_CALCRECT | DT_SINGLELINE);
  DrawText(screen, "A&B", -1, &noPrefix, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  EXPECT_EQ(amp.right, noPrefix.right);

  // Word breaks: a narrow rectangle makes more lines; single line stays one.
  RECT one{0, 0, 60, 0}, wrapped{0, 0, 60, 0};
  int h1 = DrawText(screen, "one two three four", -1, &one, DT_CALCRECT | DT_SINGLELINE);
  int h2 = DrawText(screen, "one two three four", -1, &wrapped, DT_CALCRECT | DT_WORDBREAK);
  // Sixty pixels cannot hold the four words on one line, and the total height is returned, so it
  // must be at least three single lines. The bottom edge equals it because top is 0.
  EXPECT_GE(h2, 3 * h1);
  EXPECT_LE(wrapped.right, 60 + 2);
  EXPECT_EQ(wrapped.bottom, h2);
  // Invalid UTF-8 is drawn, not refused.
  SIZE junk;
  EXPECT_TRUE(GetTextExtentPoint32(screen,
                                   "a\xff\xfe"
                                   "b",
                                   4, &junk));
  EXPECT_GT(junk.cx, 0);
  SelectObject(screen, GetStockObject(SYSTEM_FONT));
  DeleteObject(small);
  DeleteObject(big);
  DeleteDC(screen);
}

TEST(Gfx, DrawTextPlacesTextByItsAlignmentFlags) {
  const int32_t W = 200, H = 40;
  HFONT f = MakeFont("Tahoma", -14);
  // The three cases cover the start, middle and end of both axes. Vertical flags count only
  // together with DT_SINGLELINE, so each case has it.
  struct Case {
    uint32_t format;
    const char* name;
  } cases[] = {{DT_SINGLELINE | DT_LEFT | DT_TOP, "left top"},
               {DT_SINGLELINE | DT_CENTER | DT_VCENTER, "centre"},
               {DT_SINGLELINE | DT_RIGHT | DT_BOTTOM, "right bottom"}};
  for (const Case& c : cases) {
    Canvas cv(W, H);
    SelectObject(cv.dc, f);
    SetBkMode(cv.dc, TRANSPARENT);
    RECT r{0, 0, W, H};
    ASSERT_GT(DrawText(cv.dc, "Mmm", -1, &r, c.format), 0);
    RECT ink = InkBox(cv.dc, W, H, RGB(255, 255, 255));
    ASSERT_LT(ink.left, ink.right) << c.name;
    // Ink is compared by its centre and with a few pixels to spare, because alignment works on the
    // text's box, which has room around the glyphs.
    int32_t cx = (ink.left + ink.right) / 2, cy = (ink.top + ink.bottom) / 2;
    if (c.format & DT_CENTER) {
      EXPECT_NEAR(cx, int32_t{W / 2}, 3) << c.name;
      EXPECT_NEAR(cy, int32_t{H / 2}, 4) << c.name;
    } else if (c.format & DT_RIGHT) {
      EXPECT_GE(ink.right, W - 4) << c.name;
      EXPECT_GE(ink.bottom, H - 6) << c.name;
    } else {
      EXPECT_LE(ink.left, 3) << c.name;
      EXPECT_LE(ink.top, 6) << c.name;
    }
    // The font is shared by all cases and deleted at the end, so each DC lets go of it before it
    // is destroyed.
    SelectObject(cv.dc, GetStockObject(SYSTEM_FONT));
  }
  // Clipped to the rectangle; an end ellipsis keeps the text inside it.
  Canvas cv(W, H);
  SelectObject(cv.dc, f);
  SetBkMode(cv.dc, TRANSPARENT);
  // The text is much wider than the fifty pixels here. InkBox's right side is exclusive, so 60 is
  // still within the rectangle.
  RECT r{10, 10, 60, 30};
  DrawText(cv.dc, "a long text that does not fit", -1, &r, DT_SINGLELINE | DT_END_ELLIPSIS);
  RECT ink = InkBox(cv.dc, W, H, RGB(255, 255, 255));
  EXPECT_GE(ink.left, 10);
  EXPECT_LE(ink.right, 60);
  // Opaque mode fills the text's background.
  Canvas op(W, H);
  SelectObject(op.dc, f);
  SetBkMode(op.dc, OPAQUE);
  SetBkColor(op.dc, RGB(0, 0, 255));
  RECT r2{0, 0, W, H};
  DrawText(op.dc, "x", -1, &r2, DT_SINGLELINE);
  // The corner belongs to the text's box but not to the strokes of an x, so it shows the
  // background colour alone.
  EXPECT_EQ(GetPixel(op.dc, 0, 0), RGB(0, 0, 255));
  SelectObject(op.dc, GetStockObject(SYSTEM_FONT));
  SelectObject(cv.dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(f);
}

TEST(Gfx, TextOutPutsItsPointWhereTheAlignmentSays) {
  const int32_t W = 240, H = 80, X = 120, Y = 40;
  HFONT f = MakeFont("Tahoma", -20);
  // Each horizontal and each vertical choice occurs at least once, so every branch of the two
  // switches below is used.
  const uint32_t aligns[] = {TA_LEFT | TA_TOP, TA_RIGHT | TA_TOP, TA_CENTER | TA_BOTTOM,
                             TA_LEFT | TA_BASELINE};
  for (uint32_t align : aligns) {
    SCOPED_TRACE(align);
    Canvas cv(W, H);
    SelectObject(cv.dc, f);
    SetBkMode(cv.dc, TRANSPARENT);
    // The call returns the previous alignment. A fresh DC has 0, which is left and top.
    EXPECT_EQ(0u, SetTextAlign(cv.dc, align));
    EXPECT_EQ(align, GetTextAlign(cv.dc));
    ASSERT_TRUE(TextOut(cv.dc, X, Y, "MMM", -1));
    const RECT ink = InkBox(cv.dc, W, H, RGB(255, 255, 255));
    ASSERT_LT(ink.left, ink.right);
    // TA_CENTER includes the bit of TA_RIGHT, so it also works as the mask for the horizontal
    // part; TA_BASELINE is the mask for the vertical part below.
    switch (align & TA_CENTER) {
      case TA_RIGHT:
        EXPECT_NEAR(ink.right, X, 3);
        break;
      case TA_CENTER:
        EXPECT_NEAR((ink.left + ink.right) / 2.0, X, 2);
        break;
      default:
        EXPECT_NEAR(ink.left, X, 3);
    }
    switch (align & TA_BASELINE) {
      case TA_BOTTOM:
        EXPECT_LE(ink.bottom, Y);
        // Capitals leave the room for descenders empty, so their ink ends a few pixels above the
        // bottom of the text's box.
        EXPECT_GE(ink.bottom, Y - 8);
        break;
      case TA_BASELINE:  // capitals stand on the baseline
        EXPECT_NEAR(ink.bottom, Y, 2);
        break;
      default:
        EXPECT_GE(ink.top, Y);
        EXPECT_LE(ink.top, Y + 8);
    }
    SelectObject(cv.dc, GetStockObject(SYSTEM_FONT));
  }
  // Failure needs a value of its own, because 0 is a valid previous alignment.
  EXPECT_EQ(static_cast<uint32_t>(GDI_ERROR), SetTextAlign(0x12345, TA_CENTER));
  DeleteObject(f);
}

TEST(Gfx, FaceNamesOfResourcesMapOntoInstalledFamilies) {
  EXPECT_EQ(MapFaceName("MS Sans Serif"), "DejaVu Sans");
  // The table writes this name with a capital, so this checks that case is ignored. A name not in
  // the table is passed through, and an empty one gets the default.
  EXPECT_EQ(MapFaceName("tahoma"), "DejaVu Sans");
  EXPECT_EQ(MapFaceName("Arial"), "DejaVu Sans");
  EXPECT_EQ(MapFaceName("Courier New"), "DejaVu Sans Mono");
  EXPECT_EQ(MapFaceName("Times New Roman"), "DejaVu Serif");
  EXPECT_EQ(MapFaceName("Some Face"), "Some Face");
  EXPECT_EQ(MapFaceName(""), "DejaVu Sans");
}

TEST(Gfx, IconsDrawTheirOpaquePartsOnly) {
  Canvas c(40, 40);
  HICON q = LoadIcon(nullptr, IDI_QUESTION);
  ASSERT_NE(q, 0u);
  // Loading a system icon again gives the same handle, not a second icon.
  EXPECT_EQ(LoadIcon(nullptr, IDI_QUESTION), q);
  ASSERT_TRUE(DrawIcon(c.dc, 4, 4, q));
  // Drawn from (4, 4), this is the icon's own pixel (4, 16); (1, 1) lies outside the icon and must
  // keep the white.
  EXPECT_NE(GetPixel(c.dc, 8, 20), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(c.dc, 1, 1), RGB(255, 255, 255));
  EXPECT_TRUE(DestroyIcon(q));
  EXPECT_EQ(LoadIcon(reinterpret_cast<HINSTANCE>(1), 1), 0u);
  EXPECT_EQ(GetLastError(), 1814u);
  EXPECT_EQ(LoadIcon(nullptr, 5), 0u);

  // Mask 1 = transparent: the left half shows the background.
  Canvas colour(4, 4, RGB(0, 128, 0));
  Canvas mask(4, 4, 0, true);
  // White is bit 1 in a monochrome bitmap, so the left two columns of the mask are transparent and
  // the right two show the colour bitmap.
  mask.Fill({0, 0, 2, 4}, RGB(255, 255, 255));
  HBITMAP cb = colour.bitmap, mb = mask.bitmap;
  ICONINFO ii{true, 0, 0, mb, cb};
  HICON icon = CreateIconIndirect(&ii);
  ASSERT_NE(icon, 0u);
  Canvas target(4, 4, RGB(9, 9, 9));
  // Width and height of 0 ask for the icon's own size, four by four here, so (3, 3) is its last
  // pixel.
  ASSERT_TRUE(DrawIconEx(target.dc, 0, 0, icon, 0, 0));
  EXPECT_EQ(GetPixel(target.dc, 0, 0), RGB(9, 9, 9));
  EXPECT_EQ(GetPixel(target.dc, 3, 3), RGB(0, 128, 0));
  EXPECT_TRUE(DestroyIcon(icon));
  // A created icon goes away for good: the second call finds no such handle.
  EXPECT_FALSE(DestroyIcon(icon));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Gfx, BitmapResourcesAcceptBmpPackedDibAndPngAndRefuseDamagedOnes) {
  // A 2 x 1 24-bit packed DIB.
  std::vector<uint8_t> dib(sizeof(BITMAPINFOHEADER) + 8, 0);
  BITMAPINFOHEADER h{sizeof(BITMAPINFOHEADER), 2, 1, 1, 24, BI_RGB, 8, 0, 0, 0, 0};
  std::memcpy(dib.data(), &h, sizeof h);
  // Bytes run blue, green, red, so the third byte of a pixel is red. The row is 2 * 3 = 6 bytes,
  // padded to the 8 reserved above.
  dib[sizeof h + 2] = 0xFF;  // first pixel red
  HINSTANCE module = reinterpret_cast<HINSTANCE>(0x1234);
  ASSERT_TRUE(RegisterBitmapResource(module, 10, dib.data(), dib.size()));
  std::vector<uint8_t> found;
  ASSERT_TRUE(FindBitmapResource(module, 10, &found));
  EXPECT_EQ(found, dib);
  EXPECT_FALSE(FindBitmapResource(module, 11, &found));
  EXPECT_EQ(GetLastError(), 1814u);
  // Ids belong to their module: 10 is registered, but not under this one.
  EXPECT_FALSE(FindBitmapResource(nullptr, 10, &found));

  // The same as a BMP file with a gap before the bits.
  std::vector<uint8_t> bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  bmp.insert(bmp.end(), dib.begin(), dib.begin() + sizeof h);
  bmp.insert(bmp.end(), 4, 0xAA);
  uint32_t off = static_cast<uint32_t>(bmp.size());
  // A BMP file stores the start of its bits at byte 10. Here it is 14 + 40 + 4 = 58, past the gap.
  // What is stored loses file header and gap, so it must equal the packed DIB above.
  std::memcpy(&bmp[10], &off, 4);
  bmp.insert(bmp.end(), dib.begin() + sizeof h, dib.end());
  ASSERT_TRUE(RegisterBitmapResource(module, 12, bmp.data(), bmp.size()));
  ASSERT_TRUE(FindBitmapResource(module, 12, &found));
  EXPECT_EQ(found, dib);

  // A PNG becomes a 24-bit DIB.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 3, 2);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 0, 0, 1);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string path = fmtest::MakeTempDir("png") + "/b.png";
  // The sample PNG comes from the library's own writer, so this also checks that its output can be
  // read back as a resource.
  ASSERT_TRUE(WriteSurfacePng(s, path));
  cairo_surface_destroy(s);
  std::string png = fmtest::ReadFile(path);
  ASSERT_TRUE(RegisterBitmapResource(module, 13, png.data(), png.size()));
  ASSERT_TRUE(FindBitmapResource(module, 13, &found));
  BITMAPINFOHEADER ph;
  std::memcpy(&ph, found.data(), sizeof ph);
  EXPECT_EQ(ph.biWidth, 3);
  EXPECT_EQ(ph.biHeight, 2);
  EXPECT_EQ(ph.biBitCount, 24);
  // A 24-bit DIB has no colour table, so the first pixel follows the header directly.
  EXPECT_EQ(found[sizeof ph], 0xFF);  // blue first in BGR

  // A BMP file of 8 bits with a short table (biClrUsed 2): stored full, the rest black.
  {
    BITMAPINFOHEADER x{sizeof(BITMAPINFOHEADER), 2, 1, 1, 8, BI_RGB, 0, 0, 0, 2, 0};
    std::vector<uint8_t> f = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    f.insert(f.end(), reinterpret_cast<uint8_t*>(&x), reinterpret_cast<uint8_t*>(&x) + sizeof x);
    // Two entries of four bytes, in the order blue, green, red: entry 0 is red and entry 1 is
    // green in these bytes' second entry's middle position as stored.
    uint8_t entries[8] = {0, 0, 255, 0, 255, 0, 0, 0};
    f.insert(f.end(), entries, entries + 8);
    uint32_t at = static_cast<uint32_t>(f.size());
    std::memcpy(&f[10], &at, 4);
    uint8_t px[4] = {1, 0, 0, 0};
    f.insert(f.end(), px, px + 4);
    ASSERT_TRUE(RegisterBitmapResource(module, 14, f.data(), f.size()));
    ASSERT_TRUE(FindBitmapResource(module, 14, &found));
    // The stored form has all 256 entries: 40 + 1024 + 4 = 1068 bytes. biClrUsed becomes 0, which
    // means a full table, and the first pixel index moves to 1024 bytes after the header.
    ASSERT_EQ(found.size(), sizeof x + size_t{256} * 4 + 4);
    BITMAPINFOHEADER got;
    std::memcpy(&got, found.data(), sizeof got);
    EXPECT_EQ(got.biClrUsed, 0u);
    EXPECT_EQ(found[sizeof x + 4], 255);    // entry 1 blue
    EXPECT_EQ(found[sizeof x + 8 + 2], 0);  // entry 2 padded black
    EXPECT_EQ(found[sizeof x + 1024], 1);
  }

  // Damaged data: cut bits, cut tables, impossible sizes, bad offsets.
  std::vector<std::vector<uint8_t>> damaged;
  // One byte short of the 8 the row needs; the next case, 20 bytes, does not even hold the 40-byte
  // header.
  damaged.push_back(std::vector<uint8_t>(dib.begin(), dib.end() - 1));
  damaged.push_back(std::vector<uint8_t>(dib.begin(), dib.begin() + 20));
  {
    auto d = dib;
    BITMAPINFOHEADER x = h;
    x.biBitCount = 8;  // needs a 1 KiB table
    std::memcpy(d.data(), &x, sizeof x);
    damaged.push_back(d);
    // Each variant starts from the good header again, so it carries one wrong field only. A width
    // of 0x7FFFFFFF times three bytes passes 32 bits, so a size check done in 32 bits could be
    // fooled.
    x = h;
    x.biWidth = 0x7FFFFFFF;
    std::memcpy(d.data(), &x, sizeof x);
    damaged.push_back(d);
    x = h;
    x.biSize = 0xFFFFFFFF;
    std::memcpy(d.data(), &x, sizeof x);
    damaged.push_back(d);
  }
  {
    auto b = bmp;
    // An offset far beyond the end of the data, close enough to 2^32 that adding a size to it in
    // 32 bits would wrap to a small number.
    uint32_t far = 0xFFFFFF00;
    std::memcpy(&b[10], &far, 4);
    damaged.push_back(b);
  }
  damaged.push_back(std::vector<uint8_t>(png.begin(), png.begin() + static_cast<ptrdiff_t>(png.size() / 2)));
  for (size_t i = 0; i < damaged.size(); ++i) {
    EXPECT_FALSE(RegisterBitmapResource(module, 20, damaged[i].data(), damaged[i].size())) << "case " << i;
  }
  // Removes everything registered under the module at once, so ids do not leak into other tests
  // that use the same key.
  UnregisterBitmapResources(module);
  EXPECT_FALSE(FindBitmapResource(module, 10, &found));
}

TEST(Gfx, PngOfADcHoldsItsPixels) {
  Canvas c(6, 4, RGB(10, 200, 30));
  // Only the top left quarter differs, so a picture flipped in either direction would fail, and
  // red and blue are far apart in both colours to reveal a swap.
  c.Fill({0, 0, 3, 2}, RGB(250, 5, 6));
  std::string path = fmtest::MakeTempDir("png") + "/dc.png";
  ASSERT_TRUE(WriteDCPng(c.dc, path));
  // Read back by cairo itself rather than through the resource loader, so the file is checked on
  // its own.
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(s), 6);
  HDC dc = CreateSurfaceDC(s);
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(250, 5, 6));
  EXPECT_EQ(GetPixel(dc, 5, 3), RGB(10, 200, 30));
  DeleteDC(dc);
  cairo_surface_destroy(s);
  // Cairo cannot create a file in a missing directory, and that has to come back as false.
  EXPECT_FALSE(WriteDCPng(c.dc, "/nonexistent-dir/x.png"));
  EXPECT_FALSE(WriteBitmapPng(0xDEAD, path));
}

TEST(Gfx, ThreadsDrawOnTheirOwnDcsWhileOthersDeleteHandles) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // Filled before the threads start and only read by them; what they compete for is the objects
  // behind the handles.
  std::vector<HBITMAP> shared;
  HDC screen = GetScreenDC();
  for (int i = 0; i < 64; ++i) shared.push_back(CreateCompatibleBitmap(screen, 8, 8));
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because the threads are joined before those variables go.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        Canvas c(64, 16, RGB(255, 255, 255));
        RECT r{0, 0, 64, 16};
        SetBkMode(c.dc, TRANSPARENT);
        if (DrawText(c.dc, "abc", -1, &r, DT_SINGLELINE) <= 0) ++failures;
        Canvas other(8, 8, RGB(1, 2, 3));
        if (!BitBlt(c.dc, 0, 0, 8, 8, other.dc, 0, 0, SRCCOPY) || GetPixel(c.dc, 7, 7) != RGB(1, 2, 3))
          ++failures;
        // Another thread's handles may vanish at any time: refused, never a crash.
        HBITMAP victim = shared[(t * 16 + i) % shared.size()];
        // The ranges overlap: thread 0 goes through 0..39 and thread 1 through 16..55, so several
        // threads delete the same handle. By the time of the SelectObject the handle is dead,
        // whoever deleted it, and the call has to refuse it.
        DeleteObject(victim);
        SelectObject(c.dc, victim);
      }
    });
  }
  // All threads must be done before the total is read and the shared handles go out of scope.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  DeleteDC(screen);
}

// fontconfig keeps its caches until exit; they are not leaks of this code.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
