// What the display back ends share, off screen: keyboard layouts (names,
// the test's fake source) and layered-window attributes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "plat/uidisplay.h"
#include "plat/uidlg.h"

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

  auto fake = std::make_shared<FakeKeyboardLayouts>(std::vector<std::string>{"us", "de", "ru"});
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
};

TEST(KeyboardLayouts, OnlyALayoutWithAnEditorFileIsAnInputMethod) {
  char file[260] = "untouched";
  // The display's and the fake's layouts: never an input method.
  EXPECT_FALSE(ImmIsIME(CurrentKeyboardLayout().id));
  EXPECT_EQ(0u, ImmGetIMEFileName(CurrentKeyboardLayout().id, file, sizeof file));
  EXPECT_STREQ("untouched", file);
  SetKeyboardLayoutSource(std::make_shared<ImeLayouts>());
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

}  // namespace
