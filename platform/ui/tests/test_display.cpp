// What the display back ends share, off screen: keyboard layouts (names,
// the test's fake source), layered-window attributes and colour keys in the
// screen picture; the note of a display that does not answer.
#include <gtest/gtest.h>

#include <cairo.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "fmtest.h"
#include "plat/gfx.h"
#include "plat/uidisplay.h"
#include "plat/uidlg.h"
#include "plat/uitest.h"

using namespace plat;

namespace {

TEST(KeyboardLayouts, NamesGiveTheLocaleLayoutIdAndLanguage) {
  struct Case {
    std::string xkb;
    uint32_t id;
    std::string name, language, abbreviation, text;
  } cases[] = {
      {"us", 0x04090409, "00000409", "English (United States)", "EN", "US"},
      {"de", 0x04070407, "00000407", "German (Germany)", "DE", "German"},
      {"de(nodeadkeys)", 0x04070407, "00000407", "German (Germany)", "DE", "German"},  // a variant
      {"German", 0x04070407, "00000407", "German (Germany)", "DE", "German"},          // the keymap's name
      {"fr", 0x040C040C, "0000040C", "French (France)", "FR", "French"},
      {"xx", 0x04000400, "00000400", "", "XX", "xx"},  // unknown: neutral language, own name
      {"", 0x04000400, "00000400", "", "", "Unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xkb);
    KeyboardLayout l = KeyboardLayoutOf(c.xkb);
    EXPECT_EQ(c.id, l.id);
    EXPECT_EQ(c.name, l.name);
    EXPECT_EQ(c.language, l.language);
    EXPECT_EQ(c.abbreviation, l.abbreviation);
    EXPECT_EQ(c.text, l.text);
  }
}

TEST(KeyboardLayouts, QueriesReadTheFakeSourceAndFallBackToOneUsLayout) {
  ASSERT_FALSE(OnRealDisplay());
  EXPECT_EQ(1u, KeyboardLayouts().size());
  EXPECT_EQ("00000409", CurrentKeyboardLayout().name);

  auto fake = std::make_shared<FixedKeyboardLayouts>(std::vector<std::string>{"us", "de", "ru"});
  SetKeyboardLayoutSource(fake);
  EXPECT_EQ(3u, KeyboardLayouts().size());
  EXPECT_EQ("EN", CurrentKeyboardLayout().abbreviation);
  fake->Switch(2);
  EXPECT_EQ("Russian (Russia)", CurrentKeyboardLayout().language);
  fake->Switch(7);  // out of range: back to the first
  EXPECT_EQ("US", CurrentKeyboardLayout().text);
  SetKeyboardLayoutSource(nullptr);
  EXPECT_EQ(1u, KeyboardLayouts().size());
}

// Layouts as a test makes them, one of them an input method.
class ImeLayouts : public KeyboardLayoutSource {
 public:
  std::vector<KeyboardLayout> Layouts() override {
    KeyboardLayout ime = KeyboardLayoutOf("us");
    ime.id = 0xE0200804;
    ime.imeFile = "pinyin.ime";
    return {KeyboardLayoutOf("us"), ime};
  }
  size_t Current() override { return 1; }
  HICON ImeIcon(const std::string& imeFile) override {
    asked.push_back(imeFile);
    if (imeFile != "pinyin.ime") return 0;
    ICONINFO info{};
    info.fIcon = true;
    info.hbmColor = CreateBitmap(16, 16, 1, 32, nullptr);
    info.hbmMask = CreateBitmap(16, 16, 1, 1, nullptr);
    const HICON icon = CreateIconIndirect(&info);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return icon;
  }
  std::vector<std::string> asked;
};

TEST(KeyboardLayouts, OnlyALayoutWithAnEditorFileIsAnInputMethod) {
  char file[260] = "untouched";
  // The display's and the fake's layouts: never an input method.
  EXPECT_FALSE(ImmIsIME(CurrentKeyboardLayout().id));
  EXPECT_EQ(0u, ImmGetIMEFileName(CurrentKeyboardLayout().id, file, sizeof file));
  EXPECT_STREQ("untouched", file);
  EXPECT_EQ(0u, ImeFileIcon("pinyin.ime")) << "the display's layouts have no editors";
  auto ime = std::make_shared<ImeLayouts>();
  SetKeyboardLayoutSource(ime);
  // The source's icons: a new one each time, none for an editor without, and
  // no question for no file.
  const HICON icon = ImeFileIcon("pinyin.ime");
  EXPECT_NE(0u, icon);
  EXPECT_TRUE(DestroyIcon(icon));
  EXPECT_EQ(0u, ImeFileIcon("plain.ime"));
  EXPECT_EQ(0u, ImeFileIcon(""));
  EXPECT_EQ((std::vector<std::string>{"pinyin.ime", "plain.ime"}), ime->asked);
  EXPECT_TRUE(ImmIsIME(0xE0200804));
  EXPECT_FALSE(ImmIsIME(0x04090409));
  EXPECT_FALSE(ImmIsIME(0x12345678));  // no such layout
  EXPECT_EQ(10u, ImmGetIMEFileName(0xE0200804, file, sizeof file));
  EXPECT_STREQ("pinyin.ime", file);
  char small[5];
  EXPECT_EQ(4u, ImmGetIMEFileName(0xE0200804, small, sizeof small));  // cut, still terminated
  EXPECT_STREQ("piny", small);
  EXPECT_EQ(0u, ImmGetIMEFileName(0xE0200804, nullptr, 0));
  SetKeyboardLayoutSource(nullptr);
}

TEST(LayeredWindows, AttributesNeedALayeredWindow) {
  HWND plain = CreateWindowEx(0, "Static", "plain", WS_POPUP, 0, 0, 50, 50, 0, 0, nullptr, nullptr);
  HWND layered =
      CreateWindowEx(WS_EX_LAYERED, "Static", "layered", WS_POPUP, 0, 0, 50, 50, 0, 0, nullptr, nullptr);
  ASSERT_NE(0u, plain);
  ASSERT_NE(0u, layered);
  EXPECT_FALSE(SetLayeredWindowAttributes(plain, 0xFF0000, 128, LWA_COLORKEY));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  EXPECT_FALSE(SetLayeredWindowAttributes(0x7FFF7FFF, 0xFF0000, 128, LWA_COLORKEY));
  EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, GetLastError());
  uint32_t key = 0, flags = 0;
  uint8_t alpha = 0;
  EXPECT_FALSE(GetLayeredWindowAttributes(layered, &key, &alpha, &flags));  // none set yet
  ASSERT_TRUE(SetLayeredWindowAttributes(layered, 0xFF0000, 128, LWA_COLORKEY | LWA_ALPHA));
  ASSERT_TRUE(GetLayeredWindowAttributes(layered, &key, &alpha, &flags));
  EXPECT_EQ(0xFF0000u, key);
  EXPECT_EQ(128, alpha);
  EXPECT_EQ(LWA_COLORKEY | LWA_ALPHA, flags);
  // They go with the window.
  DestroyWindow(layered);
  EXPECT_FALSE(GetLayeredWindowAttributes(layered, &key, &alpha, &flags));
  DestroyWindow(plain);
}

// A window filled with the colour in its user data, with a rectangle of the
// colour in its "inner" property in the middle.
LRESULT FilledProc(HWND h, uint32_t msg, WPARAM w, LPARAM l) {
  if (msg != WM_PAINT) return DefWindowProc(h, msg, w, l);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  RECT rc;
  GetClientRect(h, &rc);
  HBRUSH back = CreateSolidBrush(static_cast<COLORREF>(GetWindowLongPtr(h, GWLP_USERDATA)));
  FillRect(dc, &rc, back);
  DeleteObject(back);
  HBRUSH inner = CreateSolidBrush(static_cast<COLORREF>(GetProp(h, "inner")));
  RECT in{rc.right / 4, rc.bottom / 4, rc.right * 3 / 4, rc.bottom * 3 / 4};
  FillRect(dc, &in, inner);
  DeleteObject(inner);
  EndPaint(h, &ps);
  return 0;
}

TEST(LayeredWindows, ScreenPictureShowsWhatLiesBelowThroughTheColourKey) {
  WNDCLASS wc;
  wc.lpszClassName = "DisplayFilled";
  wc.lpfnWndProc = FilledProc;
  RegisterClass(wc);
  constexpr COLORREF kGreen = 0x00FF00, kWhite = 0xFFFFFF, kKey = 0xFF0000, kNearKey = 0xFE0000;
  auto make = [](uint32_t exStyle, COLORREF back, COLORREF inner) {
    HWND h = CreateWindowEx(exStyle, "DisplayFilled", "", WS_POPUP | WS_VISIBLE, 100, 100, 200, 120, 0, 0,
                            nullptr, nullptr);
    SetWindowLongPtr(h, GWLP_USERDATA, static_cast<intptr_t>(back));
    SetProp(h, "inner", static_cast<intptr_t>(inner));
    return h;
  };
  // RGB24 pixels of the picture are 0x00RRGGBB: the key (blue) is 0x0000FF.
  struct Case {
    const char* what;
    uint32_t exStyle, flags;
    COLORREF inner;
    uint32_t middle;
  } cases[] = {
      {"keyed", WS_EX_LAYERED, LWA_COLORKEY, kKey, 0x00FF00},
      {"keyed and translucent", WS_EX_LAYERED, LWA_COLORKEY | LWA_ALPHA, kKey, 0x00FF00},
      {"near the key", WS_EX_LAYERED, LWA_COLORKEY, kNearKey, 0x0000FE},
      {"alpha only", WS_EX_LAYERED, LWA_ALPHA, kKey, 0x0000FF},
  };
  const std::string dir = fmtest::MakeTempDir("screen-key");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HWND below = make(0, kGreen, kGreen);
    HWND keyed = make(c.exStyle | WS_EX_TOPMOST, kWhite, c.inner);
    ASSERT_TRUE(SetLayeredWindowAttributes(keyed, kKey, 255, c.flags));
    const std::string png = dir + "/screen.png";
    ASSERT_TRUE(uitest::ScreenPng(png));
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(CAIRO_STATUS_SUCCESS, cairo_surface_status(s));
    auto pixel = [&](int x, int y) {
      return reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) +
                                               static_cast<ptrdiff_t>(y) *
                                                   cairo_image_surface_get_stride(s))[x] &
             0xFFFFFF;
    };
    EXPECT_EQ(c.middle, pixel(200, 160));
    EXPECT_EQ(0xFFFFFFu, pixel(110, 110));  // the window around the key stays
    EXPECT_EQ(0x008080u, pixel(10, 10));    // the desktop
    cairo_surface_destroy(s);
    DestroyWindow(keyed);
    DestroyWindow(below);
  }
}

// The window system's note on standard error, written while it chooses its
// back end; whether it drew on a real display.
std::string NoteOfTheChoice(bool* real) {
  const std::string path = fmtest::MakeTempDir("note") + "/stderr";
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(file, STDERR_FILENO);
  ::close(file);
  *real = OnRealDisplay();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  return fmtest::ReadFile(path);
}

// Asked for X with a display that does not answer, the window system says
// so on a line of its own, naming the display, and draws off screen.
FMTEST_CHILD_TEST(NoDisplayChild, TheNoteNamesTheDisplayOnALineOfItsOwn) {
  bool real = true;
  const std::string note = NoteOfTheChoice(&real);
  EXPECT_FALSE(real);
  EXPECT_EQ(
      "window system: no X display (DISPLAY=\":4711\"), windows stay off screen: "
      "cannot connect to the display named by DISPLAY\n",
      note);
}

// Asked for X with no display named at all, it says only that.
FMTEST_CHILD_TEST(NoDisplayChild, WithoutDisplayTheNoteSaysItIsNotSet) {
  ::unsetenv("DISPLAY");
  bool real = true;
  const std::string note = NoteOfTheChoice(&real);
  EXPECT_FALSE(real);
  EXPECT_EQ("window system: no X display (DISPLAY is not set), windows stay off screen\n", note);
}

TEST(NoDisplay, TheNoteSaysWhyThereIsNoDisplay) {
  EXPECT_EQ(0, fmtest::RunChildTest("NoDisplayChild.TheNoteNamesTheDisplayOnALineOfItsOwn",
                                    {"FM_UI_BACKEND=x11", "DISPLAY=:4711"}));
  EXPECT_EQ(
      0, fmtest::RunChildTest("NoDisplayChild.WithoutDisplayTheNoteSaysItIsNotSet", {"FM_UI_BACKEND=x11"}));
}

}  // namespace
