// The message-map parts of bitmaps with real windows: palette messages
// realise and repaint, the window's own palette change is left alone, and a
// background bitmap answers WM_ERASEBKGND, also the one a real paint sends.
// These parts exist only where the window system is linked.
#include <gtest/gtest.h>

#if __has_include("plat/ui.h")
#include <cairo.h>

#include <cstring>

#include "fmtest.h"
#include "gui/Bitmap.h"
#include "plat/gfx.h"
#include "plat/ui.h"
#include "plat/uitest.h"

using namespace plat;

namespace {

// Two rows of four red pixels as a packed 24-bit DIB.
const uint8_t kRed[] = {40, 0,   0, 0, 4,   0, 0, 0,   2, 0, 0,   0, 1, 0,   24, 0, 0,   0, 0, 0,  0,   0,
                        0,  0,   0, 0, 0,   0, 0, 0,   0, 0, 0,   0, 0, 0,   0,  0, 0,   0, 0, 0,  255, 0,
                        0,  255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0,  0, 255, 0, 0, 255};

// Returns a 120 x 80 popup without frame or WS_VISIBLE, which the caller must destroy. The static
// initialiser registers the window class on the first call only, so several tests can share it.
// The window uses DefWindowProc, so the tests hand messages to the panel themselves.
HWND MakeWindow() {
  static bool registered = [] {
    WNDCLASS wc;
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = "GfxBackgroundTest";
    return RegisterClass(wc) != 0;
  }();
  EXPECT_TRUE(registered);
  return CreateWindowEx(0, "GfxBackgroundTest", "background", WS_POPUP, 0, 0, 120, 80, 0, 0, nullptr,
                        nullptr);
}

// Supplies whatever palette, bitmap and placement a test sets; zero and null mean it has none. It
// doesn't own them, so the test keeps them alive and deletes them. The size stays 0 x 0 in these
// tests, which draws the rest of the bitmap from the source point.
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
  LRESULT result = 77;
  // No palette: nothing to realise, not handled.
  EXPECT_FALSE(panel.ProcessWindowMessage(hwnd, WM_QUERYNEWPALETTE, 0, 0, result, 0));
  panel.palette = CreatePalette(&lp);
  ASSERT_NE(panel.palette, 0u);
  // Empties the update region first, so that the dirty area found afterwards can only come from
  // the palette message. Its right edge of 120 shows that the full width is invalidated.
  ValidateRect(hwnd, nullptr);
  EXPECT_TRUE(panel.ProcessWindowMessage(hwnd, WM_QUERYNEWPALETTE, 0, 0, result, 0));
  EXPECT_EQ(result, 1);
  RECT dirty{};
  EXPECT_TRUE(GetUpdateRect(hwnd, &dirty, false));
  EXPECT_EQ(dirty.right, 120);

  ValidateRect(hwnd, nullptr);
  result = 77;
  // For WM_PALETTECHANGED, wParam names the window that caused the change. Reacting to its own
  // change could make a window realise its palette again and again, so this must neither be
  // handled nor repaint.
  EXPECT_FALSE(panel.ProcessWindowMessage(hwnd, WM_PALETTECHANGED, hwnd, 0, result, 0));
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(GetUpdateRect(hwnd, &dirty, false));
  // Any handle value other than the window's own will do, as it is passed only as the originator.
  EXPECT_TRUE(panel.ProcessWindowMessage(hwnd, WM_PALETTECHANGED, hwnd + 1, 0, result, 0));
  EXPECT_EQ(result, 1);
  EXPECT_FALSE(panel.ProcessWindowMessage(hwnd, WM_PAINT, 0, 0, result, 0));
  DeleteObject(panel.palette);
  DestroyWindow(hwnd);
}

TEST(Background, EraseDrawsTheBackgroundBitmapAtItsPlacement) {
  // An invented handle that serves as the key for the registered resource. The next test uses
  // another value, so resource 1 of each stays separate.
  HINSTANCE module = reinterpret_cast<HINSTANCE>(0x4242);
  ASSERT_TRUE(RegisterBitmapResource(module, 1, kRed, sizeof kRed));
  Bitmap bitmap;
  // Loading without stretch keeps the image at 4 x 2 pixels; the default stretch follows the
  // screen DPI and would shift the expected edges.
  ASSERT_TRUE(bitmap.Load(1, module, StretchInfo::GetNotChanging()));
  HWND hwnd = MakeWindow();
  HDC screen = GetScreenDC();
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP canvas = CreateCompatibleBitmap(screen, 10, 10);
  SelectObject(dc, canvas);
  RECT all{0, 0, 10, 10};
  FillRect(dc, &all, GetStockObject(WHITE_BRUSH));

  Panel panel;
  LRESULT result = 0;
  // Without a bitmap the message is left unhandled, so a window procedure can fall back to the
  // default erase.
  EXPECT_FALSE(panel.ProcessWindowMessage(hwnd, WM_ERASEBKGND, dc, 0, result, 0)) << "no bitmap";
  panel.bitmap = &bitmap;
  panel.dest = {3, 3};
  // Skipping source column 0 leaves columns 1 to 3 of both rows, which land on x 3 to 5 and y 3 to
  // 4. The pixels checked are two opposite corners of that area and its neighbours to the right
  // and left.
  panel.src = {1, 0};
  EXPECT_TRUE(panel.ProcessWindowMessage(hwnd, WM_ERASEBKGND, dc, 0, result, 0));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(GetPixel(dc, 3, 3), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 5, 4), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 6, 3), RGB(255, 255, 255)) << "three columns from source x 1";
  EXPECT_EQ(GetPixel(dc, 2, 3), RGB(255, 255, 255));
  // A DC the drawing layer does not know is refused, not dereferenced.
  EXPECT_TRUE(panel.ProcessWindowMessage(hwnd, WM_ERASEBKGND, 0xBADBAD, 0, result, 0));

  // The DC goes first because a bitmap can't be deleted while it is selected into one.
  DeleteDC(dc);
  DeleteObject(canvas);
  DeleteDC(screen);
  DestroyWindow(hwnd);
}

namespace {
// The panel that PanelProc consults, or null to send every message to the default procedure.
Panel* gPanel = nullptr;

// The panel gets each message first; its result counts only if it reports the message as handled.
LRESULT PanelProc(HWND h, uint32_t msg, WPARAM w, LPARAM l) {
  LRESULT result = 0;
  if (gPanel && gPanel->ProcessWindowMessage(h, msg, w, l, result, 0)) return result;
  return DefWindowProc(h, msg, w, l);
}
}  // namespace

// A captioned window paints: the window system's WM_ERASEBKGND carries a DC
// of the drawing layer whose origin is the client area, so the bitmap lands
// at its placement inside the frame; without a bitmap the class background
// is drawn instead.
TEST(Background, RealPaintShowsTheBitmapInTheClientArea) {
  HINSTANCE module = reinterpret_cast<HINSTANCE>(0x4343);
  ASSERT_TRUE(RegisterBitmapResource(module, 1, kRed, sizeof kRed));
  Bitmap bitmap;
  ASSERT_TRUE(bitmap.Load(1, module, StretchInfo::GetNotChanging()));
  WNDCLASS wc;
  wc.lpfnWndProc = PanelProc;
  wc.lpszClassName = "BitmapPanelTest";
  // Blue occurs nowhere in the bitmap, so a blue pixel proves that the class brush was used.
  wc.hbrBackground = CreateSolidBrush(RGB(0, 0, 255));
  ASSERT_NE(RegisterClass(wc), 0);
  Panel panel;
  panel.bitmap = &bitmap;
  panel.dest = {3, 3};
  panel.src = {1, 0};
  // Must be set before the window is created, since a window with WS_VISIBLE can receive messages
  // during creation.
  gPanel = &panel;
  HWND hwnd = CreateWindowEx(0, "BitmapPanelTest", "panel", WS_POPUP | WS_CAPTION | WS_VISIBLE, 10, 10, 80,
                             60, 0, 0, nullptr, nullptr);
  ASSERT_NE(hwnd, 0u);
  POINT client{0, 0};
  ClientToScreen(hwnd, &client);
  RECT wr;
  GetWindowRect(hwnd, &wr);
  // The rendered picture covers the whole window with its frame, so client coordinates need this
  // offset to find their pixel.
  const int cx = client.x - wr.left, cy = client.y - wr.top;
  // Otherwise the later check at window position (3, 3) could fall inside the client area and
  // would prove nothing about the origin.
  ASSERT_GT(cy, 3) << "a caption above the client area";

  // The caller owns the returned surface. Cairo reports a failed load through the surface's status
  // and not by a null pointer, hence the status checks after each call.
  auto render = [&](const std::string& name) {
    std::string path = fmtest::MakeTempDir("png") + "/" + name;
    EXPECT_TRUE(uitest::RenderPng(hwnd, path));
    return cairo_image_surface_create_from_png(path.c_str());
  };
  // Rows are found by stride, which may exceed the visible width. The mask drops the top byte,
  // which holds alpha or is unused.
  auto pixel = [](cairo_surface_t* s, int x, int y) {
    uint32_t v;
    std::memcpy(&v, cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s) + x * 4, 4);
    return v & 0xFFFFFF;  // 0xRRGGBB
  };
  cairo_surface_t* s = render("bitmap.png");
  ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(pixel(s, cx + 3, cy + 3), 0xFF0000u);
  EXPECT_EQ(pixel(s, cx + 5, cy + 4), 0xFF0000u);
  EXPECT_NE(pixel(s, cx + 6, cy + 3), 0xFF0000u) << "three columns from source x 1";
  EXPECT_NE(pixel(s, cx + 3, cy + 5), 0xFF0000u);
  EXPECT_NE(pixel(s, 3, 3), 0xFF0000u) << "not at the window's origin";
  cairo_surface_destroy(s);

  // Now WM_ERASEBKGND goes unhandled and reaches DefWindowProc, which fills the same spot with the
  // class brush.
  panel.bitmap = nullptr;
  s = render("plain.png");
  ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(pixel(s, cx + 3, cy + 3), 0x0000FFu) << "the class brush";
  cairo_surface_destroy(s);

  // Detaches the panel before destruction, so the messages sent while the window goes away don't
  // reach it.
  gPanel = nullptr;
  DestroyWindow(hwnd);
  UnregisterBitmapResources(module);
}

#else
// Reports a skip, so a build without the window system shows that these checks did not run.
TEST(Background, NeedsTheWindowSystem) { GTEST_SKIP() << "built without the window system"; }
#endif
