// The window system on a real X display (a private Xvfb, with openbox where
// the window manager's part is tested): windows as X windows, input through
// XTest, pixels against the off-screen back end, keyboard layouts, colour-key
// shapes, window-manager hints and close requests.
#include <gtest/gtest.h>

#include <cairo.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xfixes.h>
// xkb.h names a field `explicit`.
#define explicit explicit_  // NOLINT(readability-identifier-naming): a keyword, not a name
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fmtest.h"
#include "plat/gfx.h"
#include "plat/msgbox.h"
#include "plat/uicursor.h"
#include "plat/uidisplay.h"
#include "plat/uidlg.h"
#include "plat/uitest.h"
#include "xserver.h"

using namespace plat;
namespace ut = plat::uitest;

namespace {

constexpr int kIdEdit = 101, kIdCheck = 103, kIdBack = 12323, kIdNext = 12324;

// The two windows shown: a dialog, and a window the size of a wizard.
DlgTemplate Template(const std::string& kind) {
  DlgTemplate t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | WS_VISIBLE;
  auto add = [&](const char* cls, uint32_t style, int x, int y, int cx, int cy, int id, const char* text) {
    DlgItemTemplate it;
    it.windowClass = cls;
    it.style = WS_CHILD | WS_VISIBLE | style;
    it.x = static_cast<int16_t>(x);
    it.y = static_cast<int16_t>(y);
    it.cx = static_cast<int16_t>(cx);
    it.cy = static_cast<int16_t>(cy);
    it.id = static_cast<uint32_t>(id);
    it.title = text;
    t.items.push_back(it);
  };
  if (kind == "wizard") {
    t.title = "Enrolment wizard";
    t.cx = 333;  // about 500 x 360 pixels
    t.cy = 221;
    add("Static", SS_LEFT, 10, 10, 300, 20, -1, "Place your finger on the sensor");
    add("ListBox", WS_BORDER | WS_TABSTOP, 10, 40, 150, 100, 104, "");
    add("Button", BS_PUSHBUTTON | WS_TABSTOP, 160, 200, 50, 14, kIdBack, "< &Back");
    add("Button", BS_DEFPUSHBUTTON | WS_TABSTOP, 215, 200, 50, 14, kIdNext, "&Next >");
    add("Button", BS_PUSHBUTTON | WS_TABSTOP, 275, 200, 50, 14, IDCANCEL, "Cancel");
  } else {
    t.title = "Identifying user";
    t.cx = 200;
    t.cy = 110;
    add("Static", SS_LEFT, 7, 7, 180, 10, -1, "User name:");
    add("Edit", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 7, 20, 180, 14, kIdEdit, "");
    add("Button", BS_AUTOCHECKBOX | WS_TABSTOP, 7, 42, 180, 12, kIdCheck, "Remember me");
    add("ComboBox", CBS_DROPDOWNLIST | WS_TABSTOP, 7, 60, 100, 60, 102, "");
    add("Button", BS_DEFPUSHBUTTON | WS_TABSTOP, 84, 88, 50, 14, IDOK, "OK");
    add("Button", BS_PUSHBUTTON | WS_TABSTOP, 140, 88, 50, 14, IDCANCEL, "Cancel");
  }
  return t;
}

std::vector<int> gCommands;

intptr_t RecordingProc(HWND h, uint32_t msg, WPARAM w, LPARAM) {
  if (msg == WM_INITDIALOG) {
    if (HWND combo = GetDlgItem(h, 102))
      SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Left thumb"));
    if (HWND list = GetDlgItem(h, 104))
      SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Right index"));
    return 1;
  }
  if (msg == WM_COMMAND && HiWord(w) == BN_CLICKED) {
    gCommands.push_back(LoWord(w));
    if (LoWord(w) == IDCANCEL) EndDialog(h, IDCANCEL);
    return 1;
  }
  return 0;
}

// The same program code off screen (a copy of this program with the
// off-screen back end): the window drawn to a PNG.
FMTEST_CHILD_TEST(X11Child, RenderOffscreen) {
  ASSERT_FALSE(OnRealDisplay());
  HWND dlg = CreateDialogIndirectParam(nullptr, Template(getenv("FM_X11_KIND")), 0, RecordingProc, 0);
  ASSERT_NE(0u, dlg);
  ut::Pump();
  ASSERT_TRUE(ut::RenderPng(dlg, getenv("FM_X11_PNG")));
  DestroyWindow(dlg);
}

FMTEST_CHILD_TEST(X11Child, ChoosesBackend) {
  EXPECT_EQ(std::string(getenv("FM_X11_EXPECT")) == "real", OnRealDisplay());
}

// With no provider set, a message box on a real display is a window of the
// window system (an X window) that the test answers.
FMTEST_CHILD_TEST(X11Child, DefaultMessageBoxIsAWindow) {
  SetMessageBoxProvider(nullptr);
  uint32_t xid = 0;
  ut::WhenShown("Remove finger", [&](HWND h) {
    xid = NativeWindowId(h);
    ut::Click(GetDlgItem(h, IDNO));
  });
  EXPECT_EQ(IDNO, MessageBox("Remove the right index finger?", "Remove finger", MB_YESNO));
  EXPECT_NE(0u, xid);
}

// One Xvfb for the whole test program (the back end is chosen once per
// process); openbox joins it for the tests that need a window manager.
xtest::XServer* gServer = nullptr;
std::string gServerWhy;
bool gWindowManager = false;

struct ServerEnvironment : ::testing::Environment {
  void TearDown() override {
    delete gServer;
    gServer = nullptr;
  }
};
[[maybe_unused]] auto* gEnvironment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

class X11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gServer && gServerWhy.empty()) {
      auto* s = new xtest::XServer;
      if (s->Start(&gServerWhy)) {
        gServer = s;
        setenv("DISPLAY", s->Display().c_str(), 1);
        setenv("FM_UI_BACKEND", "x11", 1);
      } else {
        delete s;
      }
    }
    if (!gServer) GTEST_SKIP() << "no X server can be started here: " << gServerWhy;
    ASSERT_TRUE(OnRealDisplay());
    mC = xcb_connect(gServer->Display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(mC));
    mRoot = xcb_setup_roots_iterator(xcb_get_setup(mC)).data->root;
    gCommands.clear();
  }

  void TearDown() override {
    ut::ClearScripts();
    for (HWND h : EnumTopLevelWindows()) DestroyWindow(h);
    if (mC) xcb_disconnect(mC);
  }

  void NeedWindowManager() {
    if (gWindowManager) return;
    std::string why;
    if (!gServer->StartWindowManager(fmtest::MakeTempDir("wm"), &why)) GTEST_SKIP() << why;
    gWindowManager = true;
  }

  // openbox now and then leaves a map request unhandled until its next event
  // comes (a desktop sends it one soon enough); a property change on the root
  // is such an event.
  static void NudgeWindowManager() {
    xcb_connection_t* n = xcb_connect(gServer->Display().c_str(), nullptr);
    xcb_window_t r = xcb_setup_roots_iterator(xcb_get_setup(n)).data->root;
    uint32_t v = 1;
    xcb_change_property(n, XCB_PROP_MODE_REPLACE, r, XCB_ATOM_CUT_BUFFER0, XCB_ATOM_CARDINAL, 32, 1, &v);
    xcb_flush(n);
    xcb_disconnect(n);
  }

  static bool PumpUntil(const std::function<bool()>& done) {
    return fmtest::WaitUntil(
        [&] {
          ut::Pump();
          if (gWindowManager) NudgeWindowManager();
          return done();
        },
        std::chrono::seconds(10));
  }

  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(mC, xcb_intern_atom(mC, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(r);
    return a;
  }

  std::vector<uint32_t> Property32(xcb_window_t w, const char* name) {
    std::vector<uint32_t> out;
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(mC, xcb_get_property(mC, 0, w, Atom(name), XCB_ATOM_ANY, 0, 64), nullptr);
    if (r && r->format == 32) {
      auto v = static_cast<const uint32_t*>(xcb_get_property_value(r));
      out.assign(v, v + xcb_get_property_value_length(r) / 4);
    }
    free(r);
    return out;
  }

  // Where a point of a window (window coordinates) is on the X screen.
  POINT RootPoint(HWND top, POINT inWindow) {
    xcb_translate_coordinates_reply_t* r = xcb_translate_coordinates_reply(
        mC,
        xcb_translate_coordinates(mC, NativeWindowId(top), mRoot, static_cast<int16_t>(inWindow.x),
                                  static_cast<int16_t>(inWindow.y)),
        nullptr);
    POINT p{r ? r->dst_x : 0, r ? r->dst_y : 0};
    free(r);
    return p;
  }

  void Fake(uint8_t type, uint8_t detail, int x = 0, int y = 0) {
    xcb_test_fake_input(mC, type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? mRoot : XCB_NONE,
                        static_cast<int16_t>(x), static_cast<int16_t>(y), 0);
    xcb_flush(mC);
  }

  // A click at the centre of a control, through the X server.
  void XClick(HWND control) {
    HWND top = GetAncestor(control, GA_ROOT);
    RECT tr, cr;
    GetWindowRect(top, &tr);
    GetWindowRect(control, &cr);
    POINT p = RootPoint(top, POINT{(cr.left + cr.right) / 2 - tr.left, (cr.top + cr.bottom) / 2 - tr.top});
    Fake(XCB_MOTION_NOTIFY, 0, p.x, p.y);
    Fake(XCB_BUTTON_PRESS, 1);
    Fake(XCB_BUTTON_RELEASE, 1);
  }

  // The key code that gives keysym without modifiers in the layout in use.
  uint8_t KeyCode(xkb_keysym_t sym) {
    uint8_t found = 0;
    xkb_x11_setup_xkb_extension(mC, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr);
    xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap* km = xkb_x11_keymap_new_from_device(ctx, mC, xkb_x11_get_core_keyboard_device_id(mC),
                                                    XKB_KEYMAP_COMPILE_NO_FLAGS);
    for (xkb_keycode_t k = xkb_keymap_min_keycode(km); km && k <= xkb_keymap_max_keycode(km) && !found; ++k) {
      const xkb_keysym_t* syms;
      if (xkb_keymap_key_get_syms_by_level(km, k, 0, 0, &syms) > 0 && syms[0] == sym)
        found = static_cast<uint8_t>(k);
    }
    xkb_keymap_unref(km);
    xkb_context_unref(ctx);
    return found;
  }

  void XKey(uint8_t code, bool shift = false) {
    uint8_t shiftCode = shift ? KeyCode(XKB_KEY_Shift_L) : 0;
    if (shift) Fake(XCB_KEY_PRESS, shiftCode);
    Fake(XCB_KEY_PRESS, code);
    Fake(XCB_KEY_RELEASE, code);
    if (shift) Fake(XCB_KEY_RELEASE, shiftCode);
  }

  // The window's pixels as the X server has them (RGB24).
  cairo_surface_t* Screenshot(xcb_window_t w, int x, int y, int width, int height) {
    xcb_get_image_reply_t* r = xcb_get_image_reply(
        mC,
        xcb_get_image(mC, XCB_IMAGE_FORMAT_Z_PIXMAP, w, static_cast<int16_t>(x), static_cast<int16_t>(y),
                      static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u),
        nullptr);
    if (!r) return nullptr;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_surface_flush(s);
    const uint8_t* src = xcb_get_image_data(r);
    for (int row = 0; row < height; ++row) {
      auto d = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s) +
                                           static_cast<ptrdiff_t>(row) * cairo_image_surface_get_stride(s));
      auto p = reinterpret_cast<const uint32_t*>(src + static_cast<size_t>(row) * width * 4);
      for (int col = 0; col < width; ++col) d[col] = p[col] & 0xFFFFFF;
    }
    cairo_surface_mark_dirty(s);
    free(r);
    return s;
  }

  static uint32_t Pixel(cairo_surface_t* s, int x, int y) {
    cairo_surface_flush(s);
    return reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) +
                                             static_cast<ptrdiff_t>(y) *
                                                 cairo_image_surface_get_stride(s))[x] &
           0xFFFFFF;
  }

  xcb_connection_t* mC = nullptr;
  xcb_window_t mRoot = 0;
};

TEST_F(X11Test, DialogAndWizardAreXWindowsThatTakeXTestClicksAndKeys) {
  HWND dlg = CreateDialogIndirectParam(nullptr, Template("dialog"), 0, RecordingProc, 0);
  ASSERT_NE(0u, dlg);
  ASSERT_TRUE(PumpUntil([&] { return FrameOnDisplay(dlg); }));
  xcb_window_t xid = NativeWindowId(dlg);
  ASSERT_NE(0u, xid);
  xcb_get_window_attributes_reply_t* a =
      xcb_get_window_attributes_reply(mC, xcb_get_window_attributes(mC, xid), nullptr);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(XCB_MAP_STATE_VIEWABLE, a->map_state);
  free(a);
  RECT wr;
  GetWindowRect(dlg, &wr);
  xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(mC, xcb_get_geometry(mC, xid), nullptr);
  ASSERT_NE(nullptr, g);
  EXPECT_EQ(wr.right - wr.left, g->width);
  EXPECT_EQ(wr.bottom - wr.top, g->height);
  free(g);

  HWND check = GetDlgItem(dlg, kIdCheck), edit = GetDlgItem(dlg, kIdEdit);
  XClick(check);
  EXPECT_TRUE(PumpUntil([&] { return ut::IsChecked(check); }));
  XClick(edit);
  EXPECT_TRUE(PumpUntil([&] { return ut::HasFocus(edit); }));
  // Characters as the layout types them: shift gives the capital.
  XKey(KeyCode(XKB_KEY_h), true);
  XKey(KeyCode(XKB_KEY_i));
  XKey(KeyCode(XKB_KEY_1));
  EXPECT_TRUE(PumpUntil([&] { return ut::Text(edit) == "Hi1"; })) << ut::Text(edit);
  // Enter presses the default button through the dialog manager.
  XKey(KeyCode(XKB_KEY_Return));
  EXPECT_TRUE(PumpUntil([&] { return std::count(gCommands.begin(), gCommands.end(), IDOK) == 1; }));
  DestroyWindow(dlg);

  HWND wiz = CreateDialogIndirectParam(nullptr, Template("wizard"), 0, RecordingProc, 0);
  ASSERT_NE(0u, wiz);
  ASSERT_TRUE(PumpUntil([&] { return FrameOnDisplay(wiz); }));
  GetWindowRect(wiz, &wr);
  EXPECT_GE(wr.right - wr.left, 480);
  // The second click once the first is through, as a hand clicks: the
  // pointer goes to the window holding the capture when it comes.
  XClick(GetDlgItem(wiz, kIdNext));
  EXPECT_TRUE(PumpUntil([&] { return std::count(gCommands.begin(), gCommands.end(), kIdNext) == 1; }));
  XClick(GetDlgItem(wiz, kIdBack));
  EXPECT_TRUE(PumpUntil([&] {
    return gCommands == std::vector<int>{kIdCheck, IDOK, kIdNext, kIdBack};
  })) << ::testing::PrintToString(gCommands);
}

TEST_F(X11Test, ScreenshotsMatchTheOffscreenRendering) {
  for (std::string kind : {"dialog", "wizard"}) {
    SCOPED_TRACE(kind);
    std::string png = fmtest::MakeTempDir("png") + "/" + kind + ".png";
    ASSERT_EQ(0,
              fmtest::RunChildTest("X11Child.RenderOffscreen",
                                   {"FM_UI_BACKEND=offscreen", "FM_X11_KIND=" + kind, "FM_X11_PNG=" + png}));
    cairo_surface_t* off = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(CAIRO_STATUS_SUCCESS, cairo_surface_status(off));

    HWND dlg = CreateDialogIndirectParam(nullptr, Template(kind), 0, RecordingProc, 0);
    ASSERT_TRUE(PumpUntil([&] { return FrameOnDisplay(dlg); }));
    int w = cairo_image_surface_get_width(off), h = cairo_image_surface_get_height(off);
    RECT wr;
    GetWindowRect(dlg, &wr);
    ASSERT_EQ(w, wr.right - wr.left);
    ASSERT_EQ(h, wr.bottom - wr.top);
    cairo_surface_t* on = Screenshot(NativeWindowId(dlg), 0, 0, w, h);
    ASSERT_NE(nullptr, on);
    // Each channel within a small tolerance; the count of pixels that
    // differ at all says how close they are.
    int far = 0, differing = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        uint32_t a = Pixel(off, x, y), b = Pixel(on, x, y);
        if (a == b) continue;
        ++differing;
        for (int shift : {0, 8, 16}) {
          if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 16) {
            ++far;
            break;
          }
        }
      }
    }
    EXPECT_EQ(0, far) << differing << " of " << w * h << " pixels differ";
    EXPECT_LE(differing, w * h / 200);
    cairo_surface_destroy(on);
    cairo_surface_destroy(off);
    DestroyWindow(dlg);
  }
}

TEST_F(X11Test, LayoutChangesAreSeenWithin500msAndKeysTypeByTheLayout) {
  HWND dlg = CreateDialogIndirectParam(nullptr, Template("dialog"), 0, RecordingProc, 0);
  HWND edit = GetDlgItem(dlg, kIdEdit);
  ASSERT_TRUE(PumpUntil([&] { return FrameOnDisplay(dlg); }));
  const std::string display = gServer->Display();
  std::string setxkbmap;
  for (std::string dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    if (access((dir + "/setxkbmap").c_str(), X_OK) == 0) setxkbmap = dir + "/setxkbmap";
  }
  if (setxkbmap.empty()) GTEST_SKIP() << "setxkbmap is not installed (package x11-xkb-utils)";
  ASSERT_EQ(0, fmtest::Run({setxkbmap, "-display", display, "-layout", "us"}));
  ASSERT_TRUE(
      fmtest::WaitUntil([] { return CurrentKeyboardLayout().name == "00000409"; }, std::chrono::seconds(5)));
  uint8_t usY = KeyCode(XKB_KEY_y);
  ASSERT_NE(0, usY);

  // setxkbmap returns once the server has the new map; the query sees it
  // within the indicator's 500 ms.
  ASSERT_EQ(0, fmtest::Run({setxkbmap, "-display", display, "-layout", "de"}));
  EXPECT_TRUE(fmtest::WaitUntil(
      [] {
        KeyboardLayout l = CurrentKeyboardLayout();
        return l.name == "00000407" && l.abbreviation == "DE" && KeyboardLayouts().size() == 1;
      },
      std::chrono::milliseconds(500)));
  EXPECT_EQ("German (Germany)", CurrentKeyboardLayout().language);
  // The key of the US "y" types "z" under the German layout.
  XClick(edit);
  ASSERT_TRUE(PumpUntil([&] { return ut::HasFocus(edit); }));
  XKey(usY);
  EXPECT_TRUE(PumpUntil([&] { return ut::Text(edit) == "z"; })) << ut::Text(edit);

  // Two layouts, and a group switch made on the server.
  ASSERT_EQ(0, fmtest::Run({setxkbmap, "-display", display, "-layout", "us,fr"}));
  EXPECT_TRUE(
      fmtest::WaitUntil([] { return KeyboardLayouts().size() == 2; }, std::chrono::milliseconds(500)));
  EXPECT_EQ("00000409", CurrentKeyboardLayout().name);
  xcb_xkb_use_extension_reply_t* u =
      xcb_xkb_use_extension_reply(mC, xcb_xkb_use_extension(mC, 1, 0), nullptr);
  free(u);
  xcb_xkb_latch_lock_state(mC, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, XCB_XKB_GROUP_2, 0, 0, 0);
  xcb_flush(mC);
  EXPECT_TRUE(fmtest::WaitUntil([] { return CurrentKeyboardLayout().name == "0000040C"; },
                                std::chrono::milliseconds(500)));
  EXPECT_EQ("French", CurrentKeyboardLayout().text);
}

// A window that paints itself in one colour, with a rectangle of a second
// colour in its middle when it has one.
LRESULT PaintProc(HWND h, uint32_t msg, WPARAM w, LPARAM l) {
  if (msg != WM_PAINT) return DefWindowProc(h, msg, w, l);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  RECT rc;
  GetClientRect(h, &rc);
  HBRUSH back = CreateSolidBrush(static_cast<COLORREF>(GetWindowLongPtr(h, GWLP_USERDATA) & 0xFFFFFF));
  FillRect(dc, &rc, back);
  DeleteObject(back);
  if (GetProp(h, "inner")) {
    HBRUSH inner = CreateSolidBrush(static_cast<COLORREF>(GetProp(h, "inner") & 0xFFFFFF));
    RECT in{rc.right / 4, rc.bottom / 4, rc.right * 3 / 4, rc.bottom * 3 / 4};
    FillRect(dc, &in, inner);
    DeleteObject(inner);
  }
  EndPaint(h, &ps);
  return 0;
}

HWND PaintedWindow(uint32_t exStyle, uint32_t style, const std::string& title, COLORREF colour,
                   HWND owner = 0, intptr_t inner = 0) {
  static bool registered = [] {
    WNDCLASS wc;
    wc.lpszClassName = "X11Painted";
    wc.lpfnWndProc = PaintProc;
    return RegisterClass(wc) != 0;
  }();
  (void)registered;
  HWND h =
      CreateWindowEx(exStyle, "X11Painted", title, style, 100, 100, 300, 200, owner, 0, nullptr, nullptr);
  SetWindowLongPtr(h, GWLP_USERDATA, static_cast<intptr_t>(colour));
  if (inner) SetProp(h, "inner", inner);
  return h;
}

struct Seen {
  uint32_t message;
  WPARAM wParam;
  LPARAM lParam;
};
std::vector<Seen> gSeen;

LRESULT RecordingWindowProc(HWND h, uint32_t msg, WPARAM w, LPARAM l) {
  if (msg == WM_MOUSEWHEEL || msg == WM_RBUTTONDOWN || msg == WM_RBUTTONUP || msg == WM_LBUTTONDOWN)
    gSeen.push_back({msg, w, l});
  return msg == WM_PAINT ? PaintProc(h, msg, w, l) : DefWindowProc(h, msg, w, l);
}

TEST_F(X11Test, WheelAndRightButtonReachTheWindowUnderThePointer) {
  WNDCLASS wc;
  wc.lpszClassName = "X11Recording";
  wc.lpfnWndProc = RecordingWindowProc;
  RegisterClass(wc);
  HWND h = CreateWindowEx(0, "X11Recording", "wheel", WS_POPUP | WS_VISIBLE, 200, 150, 300, 200, 0, 0,
                          nullptr, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return FrameOnDisplay(h); }));
  gSeen.clear();
  POINT p = RootPoint(h, POINT{40, 30});
  Fake(XCB_MOTION_NOTIFY, 0, p.x, p.y);
  Fake(XCB_BUTTON_PRESS, 5);  // wheel towards the user
  Fake(XCB_BUTTON_RELEASE, 5);
  Fake(XCB_BUTTON_PRESS, 3);
  Fake(XCB_BUTTON_RELEASE, 3);
  ASSERT_TRUE(PumpUntil([&] { return gSeen.size() >= 3; }));
  ASSERT_EQ(3u, gSeen.size());
  // The wheel: a notch of -120 and the pointer in screen coordinates.
  EXPECT_EQ(WM_MOUSEWHEEL, gSeen[0].message);
  EXPECT_EQ(-120, static_cast<int16_t>(gSeen[0].wParam >> 16));
  EXPECT_EQ(240, static_cast<int16_t>(gSeen[0].lParam & 0xFFFF));
  EXPECT_EQ(180, static_cast<int16_t>(gSeen[0].lParam >> 16));
  // The right button in client coordinates.
  EXPECT_EQ(WM_RBUTTONDOWN, gSeen[1].message);
  EXPECT_EQ(0x2u, gSeen[1].wParam & 0x2);
  EXPECT_EQ(40, static_cast<int16_t>(gSeen[1].lParam & 0xFFFF));
  EXPECT_EQ(30, static_cast<int16_t>(gSeen[1].lParam >> 16));
  EXPECT_EQ(WM_RBUTTONUP, gSeen[2].message);
}

TEST_F(X11Test, ColourKeyedWindowShowsWhatLiesBelowThroughItsKeyColour) {
  constexpr COLORREF kGreen = 0x00FF00, kWhite = 0xFFFFFF, kKey = 0xFF0000;  // COLORREF: the key is blue
  HWND below = PaintedWindow(0, WS_POPUP, "below", kGreen);
  ShowWindow(below, SW_SHOW);
  ASSERT_TRUE(PumpUntil([&] { return FrameOnDisplay(below); }));
  HWND keyed = PaintedWindow(WS_EX_LAYERED | WS_EX_TOPMOST, WS_POPUP, "keyed", kWhite, 0, kKey);
  ASSERT_TRUE(SetLayeredWindowAttributes(keyed, kKey, 128, LWA_COLORKEY | LWA_ALPHA));
  ShowWindow(keyed, SW_SHOW);
  ASSERT_TRUE(PumpUntil([&] { return FrameOnDisplay(keyed); }));
  // On the screen (root): green through the hole, white around it; RGB24
  // pixels are 0x00RRGGBB.
  POINT o = RootPoint(keyed, POINT{0, 0});
  ASSERT_TRUE(PumpUntil([&] {
    cairo_surface_t* s = Screenshot(mRoot, o.x, o.y, 300, 200);
    bool ok = s && Pixel(s, 150, 100) == 0x00FF00 && Pixel(s, 10, 10) == 0xFFFFFF &&
              Pixel(s, 76, 51) == 0x00FF00 && Pixel(s, 74, 49) == 0xFFFFFF;
    if (s) cairo_surface_destroy(s);
    return ok;
  }));
  // Without the key the window is whole again.
  ASSERT_TRUE(SetLayeredWindowAttributes(keyed, 0, 255, 0));
  EXPECT_TRUE(PumpUntil([&] {
    cairo_surface_t* s = Screenshot(mRoot, o.x, o.y, 300, 200);
    bool ok = s && Pixel(s, 150, 100) == 0x0000FF;
    if (s) cairo_surface_destroy(s);
    return ok;
  }));
}

TEST_F(X11Test, TopmostAndOwnerHintsAreWhatTheWindowSystemAsks) {
  NeedWindowManager();
  constexpr uint32_t kCaptioned = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
  HWND owner = PaintedWindow(0, kCaptioned, "Owner", 0xC0C0C0);
  HWND owned = PaintedWindow(0, kCaptioned, "Owned", 0xC0C0C0, owner);
  HWND topmost = PaintedWindow(WS_EX_TOPMOST, kCaptioned, "Topmost", 0xC0C0C0);
  HWND other = PaintedWindow(0, kCaptioned, "Other", 0xC0C0C0);
  for (HWND h : {owner, owned, topmost, other}) ASSERT_TRUE(PumpUntil([&] { return FrameOnDisplay(h); }));
  EXPECT_EQ(std::vector<uint32_t>{NativeWindowId(owner)},
            Property32(NativeWindowId(owned), "WM_TRANSIENT_FOR"));
  EXPECT_TRUE(Property32(NativeWindowId(owner), "WM_TRANSIENT_FOR").empty());

  xcb_atom_t above = Atom("_NET_WM_STATE_ABOVE");
  auto isAbove = [&](HWND h) {
    std::vector<uint32_t> st = Property32(NativeWindowId(h), "_NET_WM_STATE");
    return std::find(st.begin(), st.end(), above) != st.end();
  };
  // The window manager keeps the state of the windows it manages.
  EXPECT_TRUE(PumpUntil([&] { return isAbove(topmost) && !isAbove(owner); }));
  // The topmost window stays above a window brought to the front.
  auto frameIndex = [&](HWND h) {
    xcb_window_t w = NativeWindowId(h);
    for (;;) {
      xcb_query_tree_reply_t* t = xcb_query_tree_reply(mC, xcb_query_tree(mC, w), nullptr);
      if (!t) return -1;
      xcb_window_t parent = t->parent;
      free(t);
      if (parent == mRoot) break;
      w = parent;
    }
    xcb_query_tree_reply_t* t = xcb_query_tree_reply(mC, xcb_query_tree(mC, mRoot), nullptr);
    xcb_window_t* kids = xcb_query_tree_children(t);
    int n = xcb_query_tree_children_length(t);
    int at = static_cast<int>(std::find(kids, kids + n, w) - kids);
    free(t);
    return at;  // bottom first
  };
  SetForegroundWindow(owner);
  EXPECT_TRUE(PumpUntil([&] { return frameIndex(owner) > frameIndex(other); }));
  EXPECT_GT(frameIndex(topmost), frameIndex(owner));

  // Made topmost and back while shown.
  SetWindowPos(owner, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_TRUE(PumpUntil([&] { return isAbove(owner); }));
  SetWindowPos(owner, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_TRUE(PumpUntil([&] { return !isAbove(owner); }));
}

TEST_F(X11Test, AnOwnerInAnotherProcessIsTheTransientForOfTheOwnedWindow) {
  // The peer makes its top-level window on the same display (it inherits
  // DISPLAY and the back end) and tells its handle.
  const std::string dir = fmtest::MakeTempDir("x11-owner");
  const int pid = fmtest::Spawn({fmtest::BinPath("platui_peer"), "serve", dir});
  ASSERT_GT(pid, 0);
  HWND foreign = 0;
  ASSERT_TRUE(fmtest::WaitUntil(
      [&] {
        std::string s = fmtest::ReadFile(dir + "/hwnd");
        foreign = static_cast<HWND>(std::strtoul(s.c_str(), nullptr, 10));
        return foreign != 0;
      },
      std::chrono::seconds(30)));
  constexpr uint32_t kCaptioned = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
  HWND owned = PaintedWindow(0, kCaptioned, "Owned by a peer", 0xC0C0C0, foreign);
  ASSERT_TRUE(PumpUntil([&] { return FrameOnDisplay(owned); }));
  std::vector<uint32_t> transient = Property32(NativeWindowId(owned), "WM_TRANSIENT_FOR");
  ASSERT_EQ(transient.size(), 1u);
  EXPECT_NE(transient[0], NativeWindowId(owned));
  EXPECT_EQ(Property32(transient[0], "_NET_WM_PID"), std::vector<uint32_t>{static_cast<uint32_t>(pid)})
      << "the peer's X window";
  DestroyWindow(owned);
  { std::ofstream(dir + "/stop") << "1"; }
  EXPECT_EQ(fmtest::Wait(pid), 0);
}

TEST_F(X11Test, FocusTheWindowManagerGivesActivatesTheWindow) {
  NeedWindowManager();
  constexpr uint32_t kCaptioned = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
  HWND first = PaintedWindow(0, kCaptioned, "First", 0xFFFFFF);
  HWND second = PaintedWindow(0, kCaptioned, "Second", 0xFFFFFF);
  SetWindowPos(second, 0, 500, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  for (HWND h : {first, second}) ASSERT_TRUE(PumpUntil([&] { return FrameOnDisplay(h); }));
  // A click into each gives it the focus (openbox focuses on click); the
  // window system hears of it as activation.
  for (HWND h : {first, second, first}) {
    RECT r;
    GetClientRect(h, &r);
    POINT p = RootPoint(h, POINT{r.right / 2, r.bottom / 2});
    Fake(XCB_MOTION_NOTIFY, 0, p.x, p.y);
    Fake(XCB_BUTTON_PRESS, 1);
    Fake(XCB_BUTTON_RELEASE, 1);
    EXPECT_TRUE(PumpUntil([&] { return GetActiveWindow() == h && GetForegroundWindow() == h; }))
        << GetWindowText(h);
  }
}

TEST_F(X11Test, WindowManagersCloseTakesTheProgramsClosePathAndLeavesNoWindow) {
  NeedWindowManager();
  xcb_ewmh_connection_t ewmh;
  ASSERT_TRUE(xcb_ewmh_init_atoms_replies(&ewmh, xcb_ewmh_init_atoms(mC, &ewmh), nullptr));
  auto closeThroughWm = [&](HWND h) {
    xcb_ewmh_request_close_window(&ewmh, 0, NativeWindowId(h), XCB_CURRENT_TIME,
                                  XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER);
    xcb_flush(mC);
  };
  auto xWindowGone = [&](xcb_window_t w) {
    xcb_get_window_attributes_reply_t* a =
        xcb_get_window_attributes_reply(mC, xcb_get_window_attributes(mC, w), nullptr);
    free(a);
    return a == nullptr;
  };
  size_t before = EnumTopLevelWindows().size();

  // A modal dialog: the close box's IDCANCEL ends its loop.
  for (int round = 0; round < 3; ++round) {
    HWND shown = 0;
    xcb_window_t xid = 0;
    ut::WhenShown("Identifying user", [&](HWND h) {
      shown = h;
      xid = NativeWindowId(h);
    });
    // A timer keeps the loop coming to its idle point; past the limit the
    // script ends the dialog itself and the result tells.
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    uintptr_t tick = SetTimer(0, 0, 20, nullptr);
    ut::OnIdle([&] {
      if (shown && std::chrono::steady_clock::now() > limit) {
        EndDialog(shown, 0);
        return true;
      }
      NudgeWindowManager();
      if (!shown || !FrameOnDisplay(shown)) return false;
      closeThroughWm(shown);
      return true;
    });
    EXPECT_EQ(IDCANCEL, DialogBoxIndirectParam(nullptr, Template("dialog"), 0, RecordingProc, 0));
    KillTimer(0, tick);
    EXPECT_FALSE(IsWindow(shown));
    EXPECT_TRUE(fmtest::WaitUntil([&] { return xWindowGone(xid); }, std::chrono::seconds(10)));
    ut::ClearScripts();
  }
  // A plain window: WM_CLOSE's default destroys it.
  HWND plain = PaintedWindow(0, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, "Plain", 0xFFFFFF);
  ASSERT_TRUE(PumpUntil([&] { return FrameOnDisplay(plain); }));
  xcb_window_t xid = NativeWindowId(plain);
  closeThroughWm(plain);
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(plain); }));
  EXPECT_TRUE(fmtest::WaitUntil([&] { return xWindowGone(xid); }, std::chrono::seconds(10)));
  EXPECT_EQ(0u, NativeWindowId(plain));
  EXPECT_EQ(before, EnumTopLevelWindows().size());
  xcb_ewmh_connection_wipe(&ewmh);
}

// Under a window manager a captioned dialog has one title bar, the window
// system's: the manager adds no frame, so a dialog at (0, 0) is on screen
// whole; dragging the title bar moves it and its close box cancels it.
TEST_F(X11Test, OneTitleBarThatMovesAndClosesUnderAWindowManager) {
  NeedWindowManager();
  HWND dlg = CreateDialogIndirectParam(nullptr, Template("dialog"), 0, RecordingProc, 0);
  SetWindowPos(dlg, 0, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ASSERT_TRUE(PumpUntil([&] { return FrameOnDisplay(dlg); }));
  xcb_window_t xid = NativeWindowId(dlg);
  RECT wr;
  GetWindowRect(dlg, &wr);
  const int width = wr.right - wr.left, height = wr.bottom - wr.top;

  // No frame of the window manager's: its extents are nothing, and the
  // outermost window on the root is the dialog's own size at (0, 0).
  EXPECT_TRUE(
      PumpUntil([&] { return Property32(xid, "_NET_FRAME_EXTENTS") == std::vector<uint32_t>(4, 0); }));
  auto outermost = [&] {
    xcb_window_t w = xid;
    for (;;) {
      xcb_query_tree_reply_t* t = xcb_query_tree_reply(mC, xcb_query_tree(mC, w), nullptr);
      if (!t) return w;
      xcb_window_t parent = t->parent;
      free(t);
      if (parent == mRoot) return w;
      w = parent;
    }
  };
  xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(mC, xcb_get_geometry(mC, outermost()), nullptr);
  ASSERT_NE(nullptr, g);
  EXPECT_EQ(0, g->x);
  EXPECT_EQ(0, g->y);
  EXPECT_EQ(width, g->width);
  EXPECT_EQ(height, g->height);
  free(g);
  EXPECT_EQ(0, RootPoint(dlg, POINT{0, 0}).x);
  EXPECT_EQ(0, RootPoint(dlg, POINT{0, 0}).y);

  // Dragging the title bar by (120, 90) moves the window as far. The window
  // manager takes the drag over once the press has reached the window
  // system, so the pointer goes to its end until the window follows.
  const int capY = GetSystemMetrics(SM_CYCAPTION) / 2 + 2;
  const POINT press{width / 3, capY}, end{press.x + 120, press.y + 90};
  Fake(XCB_MOTION_NOTIFY, 0, press.x, press.y);
  Fake(XCB_BUTTON_PRESS, 1);
  int wiggle = 0;
  EXPECT_TRUE(PumpUntil([&] {
    Fake(XCB_MOTION_NOTIFY, 0, end.x + (wiggle++ & 1), end.y);
    return RootPoint(dlg, POINT{0, 0}).y >= 90;
  }));
  Fake(XCB_MOTION_NOTIFY, 0, end.x, end.y);
  Fake(XCB_BUTTON_RELEASE, 1);
  EXPECT_TRUE(PumpUntil([&] {
    RECT r;
    GetWindowRect(dlg, &r);
    POINT x = RootPoint(dlg, POINT{0, 0});
    return r.left == 120 && r.top == 90 && x.x == 120 && x.y == 90;
  }));

  // A click on the close box: the dialog's Cancel.
  gCommands.clear();
  GetWindowRect(dlg, &wr);
  POINT box = RootPoint(dlg, POINT{width - 12, capY});
  Fake(XCB_MOTION_NOTIFY, 0, box.x, box.y);
  Fake(XCB_BUTTON_PRESS, 1);
  Fake(XCB_BUTTON_RELEASE, 1);
  EXPECT_TRUE(PumpUntil([&] { return gCommands == std::vector<int>{IDCANCEL}; }));
}

// What a captioned window heard of the title-bar tests' input.
int gTitleUps = 0;               // WM_NCLBUTTONUP
std::vector<POINT> gMovesHeard;  // WM_MOUSEMOVE, client coordinates

LRESULT TitleClickProc(HWND h, uint32_t msg, WPARAM w, LPARAM l) {
  if (msg == WM_NCLBUTTONUP) ++gTitleUps;
  if (msg == WM_MOUSEMOVE)
    gMovesHeard.push_back(POINT{static_cast<int16_t>(l & 0xFFFF), static_cast<int16_t>((l >> 16) & 0xFFFF)});
  return msg == WM_PAINT ? PaintProc(h, msg, w, l) : DefWindowProc(h, msg, w, l);
}

// A quick click on the title bar (press and release with no move between)
// starts no drag: the pointer's next moves reach the window, which stays
// where it was, every time. A press and drag still moves it.
TEST_F(X11Test, AQuickClickOnTheTitleBarLeavesTheWindowWhereItWas) {
  NeedWindowManager();
  WNDCLASS wc;
  wc.lpszClassName = "X11TitleClicks";
  wc.lpfnWndProc = TitleClickProc;
  RegisterClass(wc);
  HWND h =
      CreateWindowEx(0, "X11TitleClicks", "Title clicks", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE,
                     100, 100, 400, 300, 0, 0, nullptr, nullptr);
  SetWindowLongPtr(h, GWLP_USERDATA, 0xFFFFFF);
  ASSERT_TRUE(PumpUntil([&] { return FrameOnDisplay(h); }));
  ASSERT_TRUE(PumpUntil([&] {
    const POINT x = RootPoint(h, POINT{0, 0});
    return x.x == 100 && x.y == 100;
  }));
  const POINT title = RootPoint(h, POINT{400 / 3, GetSystemMetrics(SM_CYCAPTION) / 2 + 2});
  RECT client;
  GetClientRect(h, &client);
  const auto heardAt = [&](POINT p) {
    return std::any_of(gMovesHeard.begin(), gMovesHeard.end(),
                       [&](POINT m) { return m.x == p.x && m.y == p.y; });
  };
  constexpr int kClicks = 3;
  for (int i = 0; i < kClicks; ++i) {
    SCOPED_TRACE(i);
    gTitleUps = 0;
    Fake(XCB_MOTION_NOTIFY, 0, title.x, title.y);
    Fake(XCB_BUTTON_PRESS, 1);
    Fake(XCB_BUTTON_RELEASE, 1);
    ASSERT_TRUE(PumpUntil([&] { return gTitleUps == 1; }));
    // Whatever the press asked of the window manager, it has dealt with it
    // once it has shown a window mapped after it (one connection keeps the
    // order, and the manager takes its events in turn).
    HWND probe = PaintedWindow(0, WS_POPUP, "probe", 0x000000);
    SetWindowPos(probe, 0, 900, 700, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ShowWindow(probe, SW_SHOW);
    ASSERT_TRUE(PumpUntil([&] { return FrameOnDisplay(probe); }));
    DestroyWindow(probe);
    // The pointer goes into the client area: the window hears of it there
    // (the manager holds no grab) and has not moved.
    gMovesHeard.clear();
    const POINT in{client.right / 2 + i * 10, client.bottom / 2};
    POINT screen = in;
    ClientToScreen(h, &screen);
    Fake(XCB_MOTION_NOTIFY, 0, screen.x, screen.y);
    ASSERT_TRUE(PumpUntil([&] { return heardAt(in); })) << "the pointer is held elsewhere";
    RECT r;
    GetWindowRect(h, &r);
    EXPECT_EQ(100, r.left);
    EXPECT_EQ(100, r.top);
    EXPECT_EQ(100, RootPoint(h, POINT{0, 0}).x);
    EXPECT_EQ(100, RootPoint(h, POINT{0, 0}).y);
  }

  // A press and a drag by (80, 60) moves it as far.
  Fake(XCB_MOTION_NOTIFY, 0, title.x, title.y);
  Fake(XCB_BUTTON_PRESS, 1);
  int wiggle = 0;
  EXPECT_TRUE(PumpUntil([&] {
    Fake(XCB_MOTION_NOTIFY, 0, title.x + 80 + (wiggle++ & 1), title.y + 60);
    return RootPoint(h, POINT{0, 0}).y >= 160;
  }));
  Fake(XCB_MOTION_NOTIFY, 0, title.x + 80, title.y + 60);
  Fake(XCB_BUTTON_RELEASE, 1);
  EXPECT_TRUE(PumpUntil([&] {
    RECT r;
    GetWindowRect(h, &r);
    const POINT x = RootPoint(h, POINT{0, 0});
    return r.left == 180 && r.top == 160 && x.x == 180 && x.y == 160;
  }));
}

std::vector<Seen> gGeometry;
std::vector<POINT> gMovedTo;  // the window's place at each WM_MOVE
bool gPointerSeen = false;

LRESULT GeometryProc(HWND h, uint32_t msg, WPARAM w, LPARAM l) {
  if (msg == WM_MOVE || msg == WM_SIZE) gGeometry.push_back({msg, w, l});
  if (msg == WM_MOUSEMOVE) gPointerSeen = true;
  if (msg == WM_MOVE) {
    RECT r;
    GetWindowRect(h, &r);
    gMovedTo.push_back(POINT{r.left, r.top});
  }
  return msg == WM_PAINT ? PaintProc(h, msg, w, l) : DefWindowProc(h, msg, w, l);
}

TEST_F(X11Test, MovesAndSizesMadeOutsideReachTheWindowSystem) {
  NeedWindowManager();
  xcb_ewmh_connection_t ewmh;
  ASSERT_TRUE(xcb_ewmh_init_atoms_replies(&ewmh, xcb_ewmh_init_atoms(mC, &ewmh), nullptr));
  // The window system's screen coordinates and X's agree for a point of the
  // window (window coordinates).
  auto agrees = [&](HWND top, POINT inTop) {
    RECT tr;
    GetWindowRect(top, &tr);
    POINT x = RootPoint(top, inTop);
    return x.x == tr.left + inTop.x && x.y == tr.top + inTop.y;
  };
  HWND dlg = CreateDialogIndirectParam(nullptr, Template("dialog"), 0, RecordingProc, 0);
  ASSERT_TRUE(PumpUntil([&] { return FrameOnDisplay(dlg); }));
  // Where openbox placed and framed it.
  EXPECT_TRUE(PumpUntil([&] { return agrees(dlg, POINT{0, 0}); }));

  // As another client or a drag would move it: a configure request (which
  // openbox takes over) and the window manager's own move request.
  struct Move {
    const char* how;
    POINT to;
  } moves[] = {{"configure request", {400, 300}}, {"_NET_MOVERESIZE_WINDOW", {150, 500}}};
  HWND check = GetDlgItem(dlg, kIdCheck);
  for (const Move& m : moves) {
    SCOPED_TRACE(m.how);
    xcb_window_t xid = NativeWindowId(dlg);
    if (m.how == moves[0].how) {
      uint32_t v[] = {static_cast<uint32_t>(m.to.x), static_cast<uint32_t>(m.to.y)};
      xcb_configure_window(mC, xid, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, v);
    } else {
      xcb_ewmh_request_moveresize_window(&ewmh, 0, xid, XCB_GRAVITY_STATIC, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
                                         static_cast<xcb_ewmh_moveresize_window_opt_flags_t>(
                                             XCB_EWMH_MOVERESIZE_WINDOW_X | XCB_EWMH_MOVERESIZE_WINDOW_Y),
                                         static_cast<uint32_t>(m.to.x), static_cast<uint32_t>(m.to.y), 0, 0);
    }
    xcb_flush(mC);
    ASSERT_TRUE(PumpUntil([&] {
      RECT r;
      GetWindowRect(dlg, &r);
      return r.left == m.to.x && r.top == m.to.y;
    }));
    EXPECT_EQ(m.to.x, RootPoint(dlg, POINT{0, 0}).x);
    EXPECT_EQ(m.to.y, RootPoint(dlg, POINT{0, 0}).y);
    // Screen coordinates of a control are where X shows it, and a click
    // there lands on it.
    RECT tr, cr;
    GetWindowRect(dlg, &tr);
    GetWindowRect(check, &cr);
    EXPECT_TRUE(agrees(dlg, POINT{cr.left - tr.left + 3, cr.top - tr.top + 4}));
    bool was = ut::IsChecked(check);
    XClick(check);
    EXPECT_TRUE(PumpUntil([&] { return ut::IsChecked(check) != was; }));
  }

  // A dialog centred over it after the moves is centred where X shows it.
  DlgTemplate centred = Template("dialog");
  centred.title = "Centred";
  centred.style |= DS_CENTER;
  centred.cx = 100;
  centred.cy = 50;
  centred.items.clear();
  HWND over = CreateDialogIndirectParam(nullptr, centred, dlg, RecordingProc, 0);
  ASSERT_TRUE(PumpUntil([&] { return FrameOnDisplay(over); }));
  RECT ownerRect, overRect;
  GetWindowRect(dlg, &ownerRect);
  GetWindowRect(over, &overRect);
  POINT ownerAt = RootPoint(dlg, POINT{0, 0}), overAt = RootPoint(over, POINT{0, 0});
  // Twice the centres on X, within a pixel of each other.
  int dx =
      (2 * ownerAt.x + ownerRect.right - ownerRect.left) - (2 * overAt.x + overRect.right - overRect.left);
  int dy =
      (2 * ownerAt.y + ownerRect.bottom - ownerRect.top) - (2 * overAt.y + overRect.bottom - overRect.top);
  EXPECT_LE(std::abs(dx), 2);
  EXPECT_LE(std::abs(dy), 2);

  // A sizable window moved and sized at once: WM_MOVE and WM_SIZE with the
  // new client size, and X keeps the size it was given (nothing echoed).
  WNDCLASS wc;
  wc.lpszClassName = "X11Geometry";
  wc.lpfnWndProc = GeometryProc;
  RegisterClass(wc);
  HWND sizable = CreateWindowEx(0, "X11Geometry", "Sizable",
                                WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_VISIBLE, 100, 100,
                                300, 200, 0, 0, nullptr, nullptr);
  SetWindowLongPtr(sizable, GWLP_USERDATA, 0xC0C0C0);
  ASSERT_TRUE(PumpUntil([&] { return FrameOnDisplay(sizable); }));
  gGeometry.clear();
  xcb_ewmh_request_moveresize_window(
      &ewmh, 0, NativeWindowId(sizable), XCB_GRAVITY_STATIC, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
      static_cast<xcb_ewmh_moveresize_window_opt_flags_t>(
          XCB_EWMH_MOVERESIZE_WINDOW_X | XCB_EWMH_MOVERESIZE_WINDOW_Y | XCB_EWMH_MOVERESIZE_WINDOW_WIDTH |
          XCB_EWMH_MOVERESIZE_WINDOW_HEIGHT),
      250, 220, 360, 240);
  xcb_flush(mC);
  ASSERT_TRUE(PumpUntil([&] {
    RECT r;
    GetWindowRect(sizable, &r);
    return r.left == 250 && r.top == 220 && r.right == 610 && r.bottom == 460;
  }));
  RECT client;
  GetClientRect(sizable, &client);
  auto sent = [&](uint32_t message, LPARAM l) {
    return std::any_of(gGeometry.begin(), gGeometry.end(), [&](const Seen& s) {
      return s.message == message && (message == WM_MOVE || s.lParam == l);
    });
  };
  EXPECT_TRUE(sent(WM_MOVE, 0));
  EXPECT_TRUE(sent(WM_SIZE, (client.bottom << 16) | client.right));
  EXPECT_TRUE(PumpUntil([&] { return FrameOnDisplay(sizable); }));
  xcb_get_geometry_reply_t* g =
      xcb_get_geometry_reply(mC, xcb_get_geometry(mC, NativeWindowId(sizable)), nullptr);
  ASSERT_NE(nullptr, g);
  EXPECT_EQ(360, g->width);
  EXPECT_EQ(240, g->height);
  free(g);
  EXPECT_TRUE(agrees(sizable, POINT{0, 0}));

  // Two moves of the program in a row: once X's reports of both are taken,
  // the window has had its two WM_MOVEs and no more (nothing bounced back).
  gMovedTo.clear();
  MoveWindow(sizable, 300, 260, 360, 240, true);
  MoveWindow(sizable, 320, 280, 360, 240, true);
  ASSERT_TRUE(PumpUntil([&] { return RootPoint(sizable, POINT{0, 0}).x == 320; }));
  // X input comes after the reports in the event thread's order: once the
  // pointer's move is seen, the reports have been taken.
  gPointerSeen = false;
  POINT in = RootPoint(sizable, POINT{40, 40});
  Fake(XCB_MOTION_NOTIFY, 0, in.x, in.y);
  ASSERT_TRUE(PumpUntil([&] { return gPointerSeen; }));
  ut::Pump();
  std::vector<std::pair<int, int>> places;
  for (POINT p : gMovedTo) places.emplace_back(p.x, p.y);
  using Places = std::vector<std::pair<int, int>>;
  EXPECT_EQ(Places({{300, 260}, {320, 280}}), places);
  xcb_ewmh_connection_wipe(&ewmh);
}

HCURSOR gOwnCursor = 0;

// A link's pattern: the pointer's move sets the window's own cursor, and
// WM_SETCURSOR keeps it.
LRESULT OwnCursorProc(HWND h, uint32_t msg, WPARAM w, LPARAM l) {
  if (msg == WM_SETCURSOR) return 1;
  if (msg == WM_MOUSEMOVE) SetCursor(gOwnCursor);
  return DefWindowProc(h, msg, w, l);
}

TEST_F(X11Test, CursorShapesShowOnTheServerOverTheirWindows) {
  xcb_xfixes_query_version_reply_t* version =
      xcb_xfixes_query_version_reply(mC, xcb_xfixes_query_version(mC, 4, 0), nullptr);
  if (!version) GTEST_SKIP() << "the X server has no XFixes extension";
  free(version);
  struct Image {
    int width = 0, height = 0, xhot = -1, yhot = -1;
    std::vector<uint32_t> argb;
    bool operator==(const Image&) const = default;
    uint32_t At(int x, int y) const { return argb[static_cast<size_t>(y) * width + x]; }
  };
  auto shown = [&] {
    Image i;
    xcb_xfixes_get_cursor_image_reply_t* r =
        xcb_xfixes_get_cursor_image_reply(mC, xcb_xfixes_get_cursor_image(mC), nullptr);
    if (!r) return i;
    i = Image{r->width, r->height, r->xhot, r->yhot, {}};
    const uint32_t* px = xcb_xfixes_get_cursor_image_cursor_image(r);
    i.argb.assign(px, px + xcb_xfixes_get_cursor_image_cursor_image_length(r));
    free(r);
    return i;
  };
  auto pointAt = [&](POINT p) { Fake(XCB_MOTION_NOTIFY, 0, p.x, p.y); };

  // The hand as the cursor font draws it, over a window of the test's own
  // (told from the desktop's cursor beneath it).
  Image desktop, hand;
  ASSERT_TRUE(fmtest::WaitUntil(
      [&] {
        pointAt(POINT{1025, 825});
        desktop = shown();
        return desktop.width > 0;
      },
      std::chrono::seconds(10)));
  xcb_window_t probe = xcb_generate_id(mC);
  uint32_t noManager = 1;
  xcb_create_window(mC, XCB_COPY_FROM_PARENT, probe, mRoot, 1000, 800, 50, 50, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT,
                    &noManager);
  xcb_font_t font = xcb_generate_id(mC);
  xcb_open_font(mC, font, 6, "cursor");
  xcb_cursor_t hand2 = xcb_generate_id(mC);
  constexpr uint16_t kHand2 = 60;
  xcb_create_glyph_cursor(mC, hand2, font, font, kHand2, kHand2 + 1, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF);
  xcb_change_window_attributes(mC, probe, XCB_CW_CURSOR, &hand2);
  xcb_map_window(mC, probe);
  xcb_flush(mC);
  ASSERT_TRUE(fmtest::WaitUntil(
      [&] {
        pointAt(POINT{1025, 825});
        hand = shown();
        return hand.width > 0 && !(hand == desktop);
      },
      std::chrono::seconds(10)));
  xcb_destroy_window(mC, probe);
  xcb_free_cursor(mC, hand2);
  xcb_close_font(mC, font);
  xcb_flush(mC);

  // A link-like window with the hand as its class cursor.
  WNDCLASS link;
  link.lpszClassName = "X11Link";
  link.lpfnWndProc = PaintProc;
  link.hCursor = LoadCursor(nullptr, IDC_HAND);
  RegisterClass(link);
  HWND linkWnd =
      CreateWindowEx(0, "X11Link", "link", WS_POPUP | WS_VISIBLE, 100, 100, 200, 100, 0, 0, nullptr, nullptr);
  // A window with its own 32 x 32 cursor, hot spot (5, 0): a black column at
  // x 5..6, a white square at 16..23, transparent elsewhere.
  std::vector<uint8_t> andPlane(size_t{32} * 4, 0xFF), xorPlane(size_t{32} * 4, 0);
  for (int y = 0; y < 32; ++y) {
    andPlane[static_cast<size_t>(y) * 4] &= static_cast<uint8_t>(~0x06);  // bits of x 5 and 6
    if (y >= 16 && y < 24) {
      andPlane[static_cast<size_t>(y) * 4 + 2] = 0;
      xorPlane[static_cast<size_t>(y) * 4 + 2] = 0xFF;
    }
  }
  gOwnCursor = CreateCursor(nullptr, 5, 0, 32, 32, andPlane.data(), xorPlane.data());
  ASSERT_NE(0u, gOwnCursor);
  WNDCLASS own;
  own.lpszClassName = "X11OwnCursor";
  own.lpfnWndProc = OwnCursorProc;
  RegisterClass(own);
  HWND ownWnd = CreateWindowEx(0, "X11OwnCursor", "own", WS_POPUP | WS_VISIBLE, 400, 100, 200, 100, 0, 0,
                               nullptr, nullptr);
  for (HWND h : {linkWnd, ownWnd}) ASSERT_TRUE(PumpUntil([&] { return FrameOnDisplay(h); }));

  Image over;
  EXPECT_TRUE(PumpUntil([&] {
    pointAt(RootPoint(linkWnd, POINT{50, 50}));
    over = shown();
    return over == hand;
  })) << over.width
      << "x" << over.height << " hot " << over.xhot << "," << over.yhot;
  EXPECT_TRUE(PumpUntil([&] {
    pointAt(RootPoint(ownWnd, POINT{50, 50}));
    over = shown();
    return over.width == 32 && over.height == 32 && over.xhot == 5 && over.yhot == 0;
  })) << over.width
      << "x" << over.height << " hot " << over.xhot << "," << over.yhot;
  if (over.width == 32 && over.height == 32) {
    // Premultiplied ARGB: black and white opaque, the rest clear.
    EXPECT_EQ(0xFF000000u, over.At(5, 0));
    EXPECT_EQ(0xFF000000u, over.At(6, 31));
    EXPECT_EQ(0xFFFFFFFFu, over.At(20, 20));
    EXPECT_EQ(0u, over.At(0, 0) >> 24);
    EXPECT_EQ(0u, over.At(7, 10) >> 24);
    EXPECT_EQ(0u, over.At(24, 20) >> 24);
  }
  // Back over the link: the hand again.
  EXPECT_TRUE(PumpUntil([&] {
    pointAt(RootPoint(linkWnd, POINT{60, 40}));
    return shown() == hand;
  }));
  SetCursor(0);
  DestroyCursor(gOwnCursor);
}

TEST_F(X11Test, MessageBoxesAreRealWindowsWhereTheDisplayIsUp) {
  EXPECT_EQ(0, fmtest::RunChildTest("X11Child.DefaultMessageBoxIsAWindow", {"FM_UI_BACKEND="}));
}

TEST_F(X11Test, BackEndIsTheDisplayUnlessOffScreenIsAskedOrNoDisplayAnswers) {
  struct Case {
    std::vector<std::string> env;
    const char* expect;
  } cases[] = {
      {{"FM_UI_BACKEND="}, "real"},
      {{"FM_UI_BACKEND=offscreen"}, "offscreen"},  // as CTest runs the off-screen tests
      {{"FM_UI_BACKEND=", "DISPLAY=:65000"}, "offscreen"},
      {{"FM_UI_BACKEND=x11", "DISPLAY=:65000"}, "offscreen"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> env = c.env;
    env.push_back(std::string("FM_X11_EXPECT=") + c.expect);
    EXPECT_EQ(0, fmtest::RunChildTest("X11Child.ChoosesBackend", env)) << c.env.back();
  }
}

}  // namespace
