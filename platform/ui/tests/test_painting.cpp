// Painting goes through the drawing layer: the DCs the window system hands
// out, their origins and clips, the DPI it shares, the fonts dialogs carry,
// and images of static controls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "plat/gfx.h"
#include "plat/uidlg.h"
#include "plat/uitest.h"

using namespace plat;
namespace ut = plat::uitest;

namespace {

// These tests draw through device contexts or have windows paint themselves, then read pixels,
// handles and fonts back to see what happened. The fixture gives each test a visible captioned
// popup and destroys it afterwards, pumping messages after both steps. The DPI set by SetDpi
// outlives a test's windows, so tests that change it go back to 96 before they end. The dialog
// test at the end passes its brushes to the dialog procedure through two globals, which must be
// filled before the dialog is created.
struct PaintingTest : ::testing::Test {
  HWND win = 0;
  void SetUp() override {
    // SetUp runs for every test but a class name can be registered only once, so a static
    // initialiser does it on the first run and keeps the result for later ones.
    static bool reg = [] {
      WNDCLASS wc;
      wc.lpszClassName = "PaintingHost";
      wc.lpfnWndProc = DefWindowProc;
      // A class background may be a system colour index plus one; the offset keeps index 0
      // distinct from "no brush".
      wc.hbrBackground = COLOR_WINDOW + 1;
      return RegisterClass(wc) != 0;
    }();
    ASSERT_TRUE(reg);
    win = CreateWindowEx(0, "PaintingHost", "host", WS_POPUP | WS_CAPTION | WS_VISIBLE, 20, 20, 200, 120, 0,
                         0, nullptr, nullptr);
    ASSERT_NE(win, 0u);
    ut::Pump();
  }
  void TearDown() override {
    DestroyWindow(win);
    ut::Pump();
  }
  // Client origin relative to the window's top-left.
  POINT ClientOffset() {
    // Maps client (0,0) to the screen and subtracts the window's corner. With the window at
    // (20,20), a client origin at screen (23,42) would give (3,22).
    POINT p{0, 0};
    ClientToScreen(win, &p);
    RECT wr;
    GetWindowRect(win, &wr);
    return POINT{p.x - wr.left, p.y - wr.top};
  }
};

TEST_F(PaintingTest, DcsAreDrawingLayerDcsFreedByTheirRelease) {
  PAINTSTRUCT ps;
  InvalidateRect(win, nullptr, true);
  HDC paint = BeginPaint(win, &ps);
  ASSERT_NE(paint, 0u);
  EXPECT_EQ(GetObjectType(paint), OBJ_DC);
  EXPECT_NE(GetDCCairo(paint), nullptr);
  EndPaint(win, &ps);
  EXPECT_EQ(GetObjectType(paint), 0u) << "EndPaint frees the DC";

  // Both getters have the same signature, so one loop holds them to the same contract: a live DC,
  // one successful release, then 0 for the second.
  for (HDC (*get)(HWND) : {&GetDC, &GetWindowDC}) {
    HDC dc = get(win);
    ASSERT_NE(dc, 0u);
    EXPECT_EQ(GetObjectType(dc), OBJ_DC);
    EXPECT_EQ(ReleaseDC(win, dc), 1);
    EXPECT_EQ(ReleaseDC(win, dc), 0) << "released twice";
  }
  // Stale windows get no DC.
  HWND gone = CreateWindowEx(0, "PaintingHost", "gone", WS_POPUP, 0, 0, 10, 10, 0, 0, nullptr, nullptr);
  DestroyWindow(gone);
  // The handle value is still held after the window is destroyed, which is what makes it stale
  // rather than null.
  EXPECT_EQ(GetDC(gone), 0u);
  EXPECT_EQ(GetWindowDC(gone), 0u);
}

TEST_F(PaintingTest, ClientAndWindowDcsShareTheSurfaceAtTheirOrigins) {
  POINT off = ClientOffset();
  // The caption makes the top offset larger than the side border. The clipping check below needs
  // that non-client strip above the client area.
  ASSERT_GT(off.y, off.x) << "a caption";
  HDC client = GetDC(win);
  // FillRect leaves out the right and bottom edges, so this covers pixels 0 and 1 each way; the
  // check at off.x + 2 relies on that.
  RECT r{0, 0, 2, 2};
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  ASSERT_TRUE(FillRect(client, &r, red));
  // Outside the client area nothing is drawn.
  RECT above{0, -off.y, 5, 0};
  // The fill reports success although all of it is clipped away. It reaches up to client row 0, so
  // without the clip the row at off.y - 1 would turn red.
  ASSERT_TRUE(FillRect(client, &above, red));
  ReleaseDC(win, client);

  HDC window = GetWindowDC(win);
  // Window DC coordinates start at the window's corner, so client pixel (0,0) is found at off.
  EXPECT_EQ(GetPixel(window, off.x, off.y), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(window, off.x + 1, off.y + 1), RGB(255, 0, 0));
  EXPECT_NE(GetPixel(window, off.x + 2, off.y), RGB(255, 0, 0));
  EXPECT_NE(GetPixel(window, off.x, off.y - 1), RGB(255, 0, 0)) << "clipped to the client area";
  ReleaseDC(win, window);
  DeleteObject(red);

  // A paint erases with the class background through the same DCs.
  RedrawWindow(win, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  // RDW_UPDATENOW finishes the paint before RedrawWindow returns, so the pixel can be read without
  // pumping. The erase must have replaced the red left there earlier.
  window = GetWindowDC(win);
  EXPECT_EQ(GetPixel(window, off.x, off.y), GetSysColor(COLOR_WINDOW));
  ReleaseDC(win, window);
}

TEST_F(PaintingTest, ScreenDcFollowsTheWindowSystemsDpi) {
  HDC screen = GetDC(0);
  ASSERT_NE(screen, 0u);
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSX), 96);
  SetDpi(120);
  // The DC was obtained while the DPI was 96, so this shows the value is looked up when asked for
  // and not fixed when the DC is handed out.
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), 120);
  EXPECT_EQ(GetScreenDpi(), 120);
  SetDpi(96);
  EXPECT_EQ(ReleaseDC(0, screen), 1);
}

TEST_F(PaintingTest, DialogFontIsADrawingLayerFontOfTheTemplate) {
  for (int dpi : {96, 144}) {
    SetDpi(dpi);
    DlgTemplate t;
    // DS_SETFONT is what makes the template's face name and point size count.
    t.style = WS_POPUP | DS_SETFONT;
    t.cx = 100;
    t.cy = 50;
    t.faceName = "MS Shell Dlg";
    t.pointSize = 8;
    DlgItemTemplate it;
    it.windowClass = "Static";
    it.style = WS_CHILD | WS_VISIBLE;
    it.cx = 50;
    it.cy = 10;
    it.id = 7;
    it.title = "x";
    t.items.push_back(it);
    HWND dlg = CreateDialogIndirectParam(nullptr, t, 0, nullptr, 0);
    ASSERT_NE(dlg, 0u);
    HFONT font = static_cast<HFONT>(SendMessage(dlg, WM_GETFONT, 0, 0));
    LOGFONT lf{};
    ASSERT_EQ(GetObject(font, sizeof lf, &lf), static_cast<int>(sizeof lf)) << dpi;
    EXPECT_STREQ(lf.lfFaceName, "MS Shell Dlg");
    // Points become pixels as size * dpi / 72, rounded: 8 points give -11 at 96 DPI (10.67) and
    // -16 at 144. The minus sign asks for character height rather than cell height.
    EXPECT_EQ(lf.lfHeight, -MulDiv(8, dpi, 72));
    // Compares handles, not just attributes: the control must hold the very font the dialog holds.
    EXPECT_EQ(static_cast<HFONT>(SendMessage(GetDlgItem(dlg, 7), WM_GETFONT, 0, 0)), font)
        << "controls share it";
    DestroyWindow(dlg);
  }
  SetDpi(96);
  // WM_SETFONT carries any drawing-layer font.
  LOGFONT lf{};
  lf.lfHeight = -20;
  std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "Arial");
  HFONT big = CreateFontIndirect(&lf);
  SendMessage(win, WM_SETFONT, big, 0);
  EXPECT_EQ(static_cast<HFONT>(SendMessage(win, WM_GETFONT, 0, 0)), big);
  DeleteObject(big);
}

// Static images are drawn with the drawing layer's icons and blits.
TEST_F(PaintingTest, StaticIconAndBitmapAreDrawn) {
  HBITMAP green = CreateBitmap(6, 4, 1, 24, nullptr);
  {
    HDC mem = CreateCompatibleDC(0);
    HGDIOBJ old = SelectObject(mem, green);
    RECT all{0, 0, 6, 4};
    HBRUSH b = CreateSolidBrush(RGB(0, 200, 0));
    FillRect(mem, &all, b);
    DeleteObject(b);
    // A bitmap can be selected into only one DC at a time, so it is taken out of this one before
    // the static control has to draw it.
    SelectObject(mem, old);
    DeleteDC(mem);
  }
  HWND bmp = CreateWindowEx(0, "Static", "", WS_CHILD | WS_VISIBLE | SS_BITMAP | SS_CENTERIMAGE, 10, 10, 20,
                            20, win, 1, nullptr, nullptr);
  SendMessage(bmp, STM_SETIMAGE, 0 /* IMAGE_BITMAP */, static_cast<LPARAM>(green));
  HWND icon = CreateWindowEx(0, "Static", "", WS_CHILD | WS_VISIBLE | SS_ICON, 40, 10, 32, 32, win, 2,
                             nullptr, nullptr);
  SendMessage(icon, STM_SETICON, LoadIcon(nullptr, IDI_HAND), 0);
  // RDW_ALLCHILDREN is needed because the pixels under test are painted by the two child controls,
  // not by the host.
  RedrawWindow(win, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);

  HDC dc = GetDC(win);
  // Read through the parent's DC, so the control's position (10,10) is added. A 6x4 image centred
  // in 20x20 covers columns 7 to 12 and rows 8 to 11, so (10,10) is inside it and (1,1) is not.
  EXPECT_EQ(GetPixel(dc, 10 + 10, 10 + 10), RGB(0, 200, 0)) << "centred";
  EXPECT_NE(GetPixel(dc, 10 + 1, 10 + 1), RGB(0, 200, 0));
  COLORREF face = GetSysColor(COLOR_BTNFACE);
  int painted = 0;
  // Scans the icon control's 32x32 square. Left in plain button-face colour it would count 0 of
  // its 1024 pixels.
  for (int y = 10; y < 42; ++y) {
    for (int x = 40; x < 72; ++x) painted += GetPixel(dc, x, y) != face;
  }
  EXPECT_GT(painted, 100) << "the stock icon";
  ReleaseDC(win, dc);
  if (const char* keep = getenv("FM_KEEP_PNG")) ut::RenderPng(win, keep);
  DestroyWindow(bmp);
  DestroyWindow(icon);
  DeleteObject(green);
}

// A skinned dialog: its procedure gives the dialog's background and tells
// statics and check boxes to draw white text with no background of their
// own (NULL_BRUSH) or on a brush of its choice.
HBRUSH gDialogBrush = 0, gCheckBrush = 0;
// For the colour messages w carries the DC about to be drawn on and l the control's handle; the
// result is the background brush. The label and the check box both arrive as WM_CTLCOLORSTATIC, so
// the control id tells them apart: 8 gets the solid brush.
intptr_t SkinnedProc(HWND, uint32_t m, WPARAM w, LPARAM l) {
  switch (m) {
    case WM_CTLCOLORDLG:
      return static_cast<intptr_t>(gDialogBrush);
    case WM_CTLCOLORSTATIC:
      SetTextColor(static_cast<HDC>(w), RGB(255, 255, 255));
      SetBkMode(static_cast<HDC>(w), TRANSPARENT);
      return static_cast<intptr_t>(GetDlgCtrlID(static_cast<HWND>(l)) == 8 ? gCheckBrush
                                                                           : GetStockObject(NULL_BRUSH));
    default:
      return 0;
  }
}

TEST_F(PaintingTest, ControlsTakeTheColoursTheirDialogGives) {
  // The procedure hands these out whenever the dialog paints, so they are made before the dialog
  // and deleted only after it is destroyed.
  gDialogBrush = CreateSolidBrush(RGB(0, 0, 160));
  gCheckBrush = CreateSolidBrush(RGB(0, 128, 0));
  DlgTemplate t;
  t.style = WS_POPUP | WS_VISIBLE;
  t.cx = 120;
  t.cy = 60;
  DlgItemTemplate label;
  label.windowClass = "Static";
  label.style = WS_CHILD | WS_VISIBLE;
  label.x = label.y = 5;
  label.cx = 100;
  label.cy = 12;
  label.id = 7;
  label.title = "WWWWWWWW";
  // Copied from the label, so the check box keeps its x, size and title; only class, style, y and
  // id differ.
  DlgItemTemplate check = label;
  check.windowClass = "Button";
  check.style = WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX;
  check.y = 25;
  check.id = 8;
  t.items = {label, check};
  HWND dlg = CreateDialogIndirectParam(nullptr, t, 0, SkinnedProc, 0);
  ASSERT_NE(dlg, 0u);
  RedrawWindow(dlg, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  ut::Pump();

  HDC dc = GetDC(GetDlgItem(dlg, 7));
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 0, 160)) << "the dialog's background shows through the label";
  int light = 0;  // text pixels: the background has no red at all
  for (int x = 0; x < 60; ++x) {
    // The low byte of a COLORREF is red: 0xFF in white, 0 in RGB(0, 0, 160). The threshold of 0xC0
    // leaves out the darker blended pixels at glyph edges.
    for (int y = 0; y < 12; ++y) light += (GetPixel(dc, x, y) & 0xFF) > 0xC0;
  }
  EXPECT_GT(light, 20) << "white text";
  ReleaseDC(GetDlgItem(dlg, 7), dc);
  dc = GetDC(GetDlgItem(dlg, 8));
  RECT rc;
  GetClientRect(GetDlgItem(dlg, 8), &rc);
  // The right edge is exclusive, so this is the last column but one, near the top and away from
  // the box and its text.
  EXPECT_EQ(GetPixel(dc, rc.right - 2, 1), RGB(0, 128, 0)) << "the check box's brush";
  ReleaseDC(GetDlgItem(dlg, 8), dc);
  if (const char* keep = getenv("FM_KEEP_PNG")) ut::RenderPng(dlg, keep);
  DestroyWindow(dlg);
  DeleteObject(gDialogBrush);
  DeleteObject(gCheckBrush);
}

}  // namespace
