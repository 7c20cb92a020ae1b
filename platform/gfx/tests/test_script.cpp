// Text measured for a layout of its own: extents of every prefix, and the
// places where a line may break.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/gfx.h"
#include "plat/script.h"

using namespace plat;

namespace {

TEST(TextExtents, EveryPrefixOnOneLine) {
  HDC dc = GetScreenDC();
  SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  const std::string text = "Wide \xC3\xA9lan";  // "Wide élan": é is two bytes
  const int n = static_cast<int>(text.size());
  std::vector<int> dx(text.size(), -1);
  SIZE size{};
  int fit = -1;
  ASSERT_TRUE(GetTextExtentExPoint(dc, text.c_str(), n, 1 << 20, &fit, dx.data(), &size));
  SIZE whole{};
  ASSERT_TRUE(GetTextExtentPoint32(dc, text.c_str(), n, &whole));
  EXPECT_EQ(size.cx, whole.cx);
  EXPECT_EQ(dx.back(), size.cx);
  EXPECT_EQ(fit, n);
  for (size_t i = 1; i < dx.size(); ++i) EXPECT_GE(dx[i], dx[i - 1]) << i;
  EXPECT_GT(dx[0], 0) << "W has a width";
  EXPECT_EQ(dx[5], dx[6]) << "both bytes of the accented letter end where it ends";
  SIZE wide{};
  GetTextExtentPoint32(dc, "Wide", 4, &wide);
  EXPECT_NEAR(dx[3], wide.cx, 1);
  // What fits in a width: the bytes whose extent stays within it.
  ASSERT_TRUE(GetTextExtentExPoint(dc, text.c_str(), n, dx[3], &fit, nullptr, &size));
  EXPECT_EQ(fit, 4);
  ASSERT_TRUE(GetTextExtentExPoint(dc, text.c_str(), n, 0, &fit, nullptr, &size));
  EXPECT_EQ(fit, 0);
  EXPECT_FALSE(GetTextExtentExPoint(dc, nullptr, 1, 0, &fit, nullptr, &size));
  DeleteDC(dc);
}

std::string Marks(const std::u16string& text) {
  std::vector<SCRIPT_ITEM> items(3);
  int count = 0;
  EXPECT_EQ(
      ScriptItemize(text.data(), static_cast<int>(text.size()), 3, nullptr, nullptr, items.data(), &count),
      S_OK);
  EXPECT_EQ(items[static_cast<size_t>(count)].iCharPos, static_cast<int>(text.size()));
  std::vector<SCRIPT_LOGATTR> attrs(text.size());
  EXPECT_EQ(ScriptBreak(text.data(), static_cast<int>(text.size()), &items[0].a, attrs.data()), S_OK);
  // One mark per code unit: 'w' white space, 'b' may break before, '-'
  // inside a character, '.' otherwise.
  std::string out;
  for (const SCRIPT_LOGATTR& a : attrs)
    out += a.fWhiteSpace ? 'w' : a.fSoftBreak ? 'b' : !a.fCharStop ? '-' : '.';
  return out;
}

TEST(LineBreaks, AtWordsNeverInsideThem) {
  struct Case {
    std::u16string text;
    std::string marks;
  } cases[] = {
      {u"See here now", "...wb...wb.."},
      {u"Long", "...."},
      {u"a\U0001F600b", ".b-b"},  // a picture breaks like a word; no stop inside its pair
      {u"x  y", ".wwb"},
  };
  for (const Case& c : cases) EXPECT_EQ(Marks(c.text), c.marks) << std::string(c.text.begin(), c.text.end());
  SCRIPT_ITEM items[2];
  int count = 0;
  SCRIPT_LOGATTR attrs[1];
  EXPECT_EQ(ScriptItemize(u"x", 1, 1, nullptr, nullptr, items, &count), E_INVALIDARG);
  EXPECT_EQ(ScriptItemize(u"x", 0, 2, nullptr, nullptr, items, &count), E_INVALIDARG);
  EXPECT_EQ(ScriptBreak(nullptr, 1, nullptr, attrs), E_INVALIDARG);
}

}  // namespace
