// The message-map parts of bitmaps with real windows: palette messages
// realise and repaint, the window's own palette change is left alone, and a
// background bitmap answers WM_ERASEBKGND.
#include <gtest/gtest.h>

#include "gui/Bitmap.h"
#include "plat/gfx.h"
#include "plat/ui.h"

using namespace plat;

namespace {

// The static runs its registration once, however many tests ask for a window. The size of 120 by
// 80 matters: the first test expects the update rectangle to reach 120.
HWND MakeWindow() {
  static bool registered = [] {
    WNDCLASS wc;
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = "GfxBackgroundTest";
    return RegisterClass(wc) != 0;
  }();
  EXPECT_TRUE(registered);
  return CreateWindowEx(0, "GfxBackgroundTest", "background", WS_POPUP, 0, 0, 120, 80, 0, 0, nullptr, nullptr);
}

// Hands the base class whatever the test puts into its fields. A size of 0 by 0 leaves the extent
// to the bitmap: the erase test gets all that remains right of and below src.
struct Panel : BitmapBackground {
  HPALETTE palette = 0;
  Bitmap* bitmap = nullptr;
  POINT dest{0, 0}, src{0, 0};
  SIZE size{0, 0};
  HPALETTE GetPalette() override { return palette; }
  Bitmap* GetBackgroundBitmap() override { return bitmap; }
  void GetBackgroundPlacement(POINT& d, SIZE& s, POINT& p) override {
    d = dest;
    s = size;
    p = src;
  }
};

}  // namespace

TEST(Background, PaletteMessagesRealiseAndRepaintExceptTheWindowsOwnChange) {
  HWND hwnd = MakeWindow();
  ASSERT_NE(hwnd, 0u);
  LOGPALETTE lp{0x300, 1, {{1, 2, 3, 0}}};
  Panel panel;
  // A value the handlers are not expected to give, so that a result that was written can be told
  // from one left alone.
  LRESULT result = 77;
  // No palette: nothing to realise, not handled.
  EXPECT_FALSE(panel.ProcessWindowMessage(hwnd, WM_QUERYNEWPALETTE, 0, 0, result, 0));
  panel.palette = CreatePalette(&lp);
  ASSERT_NE(panel.palette, 0u);
  // Empties the update region, so that the dirty rectangle found after the message can only come
  // from the message.
  ValidateRect(hwnd, nullptr);
  EXPECT_TRUE(panel.ProcessWindowMessage(hwnd, WM_QUERYNEWPALETTE, 0, 0, result, 0));
  EXPECT_EQ(result, 1);
  RECT dirty{};
  EXPECT_TRUE(GetUpdateRect(hwnd, &dirty, false));
  EXPECT_EQ(dirty.right, 120);

  ValidateRect(hwnd, nullptr);
  result = 77;
  // wParam names the window that changed the palette. When that is the window itself it must not
  // realise again, or it would answer its own change; the message goes on unhandled, with result
  // set to 0 and nothing to repaint.
  EXPECT_FALSE(panel.ProcessWindowMessage(hwnd, WM_PALETTECHANGED, hwnd, 0, result, 0));
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(GetUpdateRect(hwnd, &dirty, false));
  // Any handle other than the window's own serves as the other window.
  EXPECT_TRUE(panel.ProcessWindowMessage(hwnd, WM_PALETTECHANGED, hwnd + 1, 0, result, 0));
  EXPECT_EQ(result, 1);
  EXPECT_FALSE(panel.ProcessWindowMessage(hwnd, WM_PAINT, 0, 0, result, 0));
  DeleteObject(panel.palette);
  DestroyWindow(hwnd);
}

TEST(Background, EraseDrawsTheBackgroundBitmapAtItsPlacement) {
  const uint8_t red[] = {40, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                         0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                         // two rows of four red pixels, 12 bytes each
                         0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255};
  // The module is only a key under which the resource is registered and looked up; it points at
  // nothing.
  HINSTANCE module = reinterpret_cast<HINSTANCE>(0x4242);
  ASSERT_TRUE(RegisterBitmapResource(module, 1, red, sizeof red));
  Bitmap bitmap;
  ASSERT_TRUE(bitmap.Load(1, module, StretchInfo::GetNotChanging()));
  HWND hwnd = MakeWindow();
  HDC screen = GetScreenDC();
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP canvas = CreateCompatibleBitmap(screen, 10, 10);
  SelectObject(dc, canvas);
  RECT all{0, 0, 10, 10};
  // White ground, so that pixels the erase did not touch can be told from the bitmap's red.
  FillRect(dc, &all, GetStockObject(WHITE_BRUSH));

  Panel panel;
  LRESULT result = 0;
  EXPECT_FALSE(panel.ProcessWindowMessage(hwnd, WM_ERASEBKGND, dc, 0, result, 0)) << "no bitmap";
  panel.bitmap = &bitmap;
  panel.dest = {3, 3};
  // Skipping one source column leaves columns 1..3, which land on x 3..5, and rows 0..1 land on y
  // 3..4. So (5, 4) is the last red pixel and (6, 3) is still white.
  panel.src = {1, 0};
  EXPECT_TRUE(panel.ProcessWindowMessage(hwnd, WM_ERASEBKGND, dc, 0, result, 0));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(GetPixel(dc, 3, 3), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 5, 4), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 6, 3), RGB(255, 255, 255)) << "three columns from source x 1";
  EXPECT_EQ(GetPixel(dc, 2, 3), RGB(255, 255, 255));
  // A DC the drawing layer does not know is refused, not dereferenced.
  EXPECT_TRUE(panel.ProcessWindowMessage(hwnd, WM_ERASEBKGND, 0xBADBAD, 0, result, 0));

  DeleteDC(dc);
  DeleteObject(canvas);
  DeleteDC(screen);
  DestroyWindow(hwnd);
}
