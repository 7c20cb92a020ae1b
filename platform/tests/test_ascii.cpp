// ASCII case folding: only A-Z and a-z change, and the C locale never matters.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fmtest.h"
#include "plat/ascii.h"
#include "plat/registry.h"
#include "plat/text.h"

using namespace plat;

TEST(Ascii, FoldsLettersOnly) {
  struct Case {
    char in, lower, upper;
  } cases[] = {
      {'A', 'a', 'A'},
      {'Z', 'z', 'Z'},
      {'a', 'a', 'A'},
      {'z', 'z', 'Z'},
      // Neighbours of the letter ranges and bytes past ASCII stay.
      {'@', '@', '@'},
      {'[', '[', '['},
      {'`', '`', '`'},
      {'{', '{', '{'},
      {'\xC9', '\xC9', '\xC9'},
      {'\xFD', '\xFD', '\xFD'},
      {'\0', '\0', '\0'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AsciiToLower(c.in), c.lower) << int(c.in);
    EXPECT_EQ(AsciiToUpper(c.in), c.upper) << int(c.in);
  }
  EXPECT_EQ(AsciiToLower(char16_t(0x00C4)), char16_t(0x00C4));
  EXPECT_EQ(AsciiToLower(uint32_t('Q')), uint32_t('q'));
  EXPECT_EQ(AsciiLower("CID_Config::Manager\xC9"), "cid_config::manager\xC9");
  EXPECT_EQ(AsciiUpper("iid_x"), "IID_X");
}

TEST(Ascii, ComparesLikeStrcmpAfterFolding) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"IID_Face", "iid_face", 0},
      {"", "", 0},
      {"abc", "ABD", -1},
      {"abc", "AB", 1},  // a longer string after its prefix
      {"ab", "ABC", -1},
      {"a\xE9", "A~", 1},  // bytes past ASCII compare unsigned, above '~'
      {"_", "A", -1},      // 'A' folds to 0x61, above '_' (0x5F)
  };
  for (const auto& c : cases) {
    int r = AsciiCompareNoCase(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " / " << c.b;
    EXPECT_EQ(AsciiEqualNoCase(c.a, c.b), c.sign == 0) << c.a << " / " << c.b;
    EXPECT_EQ(mbsicmp(c.a, c.b), c.sign) << c.a << " / " << c.b;
  }
  EXPECT_TRUE(AsciiStartsWithNoCase("LocalPassport/1", "LOCALPASSPORT"));
  EXPECT_TRUE(AsciiStartsWithNoCase("abc", ""));
  EXPECT_FALSE(AsciiStartsWithNoCase("Local", "LocalPassport")) << "a prefix longer than the text";
  EXPECT_FALSE(AsciiStartsWithNoCase("LocaiPassport", "LOCAL"));
}

// In a Turkish locale tolower('I') is a dotless i, so locale-driven folding
// would make "FILE" and "file" different names.
TEST(Ascii, ATurkishLocaleChangesNoComparison) {
  fmtest::TurkishLocale turkish;
  if (!turkish.Active()) GTEST_SKIP() << turkish.Why();

  EXPECT_TRUE(AsciiEqualNoCase("FILE", "file"));
  EXPECT_EQ(AsciiCompareNoCase("IID_X", "iid_x"), 0);
  EXPECT_TRUE(AsciiStartsWithNoCase("IID_X", "iid_"));
  EXPECT_EQ(AsciiLower("TITLE"), "title");
  EXPECT_EQ(AsciiUpper("title"), "TITLE");
  EXPECT_EQ(mbsicmp("INSTALL", "install"), 0);
  EXPECT_EQ(mbsnicmp("SOFTWARE\\I", "software\\i", 10), 0);
  char buf[] = "LIMIT";
  EXPECT_STREQ(mbslwr(buf), "limit");
  EXPECT_STREQ(mbsupr(buf), "LIMIT");
  EXPECT_EQ(wcsicmp16(u"FILE", u"file"), 0);

  // Registry names are folded the same way.
  HKEY created = nullptr, opened = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Fold\\TITLE", KEY_ALL_ACCESS, false, &created), 0);
  const uint32_t v = 7;
  ASSERT_EQ(RegSetValueEx(created, "Limit", REG_DWORD, reinterpret_cast<const uint8_t*>(&v), sizeof v), 0);
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\fold\\title", KEY_READ, &opened), 0);
  uint32_t got = 0, size = sizeof got, type = 0;
  EXPECT_EQ(RegQueryValueEx(opened, "LIMIT", &type, reinterpret_cast<uint8_t*>(&got), &size), 0);
  EXPECT_EQ(got, v);
  if (opened) RegCloseKey(opened);
  RegCloseKey(created);
}
