// Message inserts, code pages and the multibyte helpers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fmtest.h"
#include "plat/error.h"
#include "plat/testhooks.h"
#include "plat/text.h"
#include "plat/unicode.h"

using namespace plat;

namespace {

uintptr_t S(const char* s) { return reinterpret_cast<uintptr_t>(s); }
uintptr_t W(const char16_t* s) { return reinterpret_cast<uintptr_t>(s); }

std::string Fmt(const char* tmpl, std::vector<uintptr_t> args, int* result = nullptr) {
  char buf[512];
  size_t len = 999;
  int r = FormatMessageArray(buf, sizeof buf, tmpl, args.data(), args.size(), &len);
  if (result) *result = r;
  if (r != 1) return "<" + std::to_string(r) + ">";
  EXPECT_EQ(len, std::strlen(buf));
  return buf;
}

int FmtV(char* buf, size_t size, const char* tmpl, ...) {
  va_list ap;
  va_start(ap, tmpl);
  int r = FormatMessageV(buf, size, tmpl, ap);
  va_end(ap);
  return r;
}

int FmtVW(char16_t* buf, size_t size, const char16_t* tmpl, ...) {
  va_list ap;
  va_start(ap, tmpl);
  int r = FormatMessageVW(buf, size, tmpl, ap);
  va_end(ap);
  return r;
}

// The ANSI page for one test, restored afterwards.
struct AcpScope {
  explicit AcpScope(uint32_t cp) { SetACPForTest(cp); }
  ~AcpScope() { SetACPForTest(0); }
};

}  // namespace

// ---- message inserts ----

TEST(TextFormat, InsertTable) {
  const uintptr_t minus5 = uintptr_t(intptr_t(-5));
  struct Case {
    const char* tmpl;
    std::vector<uintptr_t> args;
    const char* want;
  };
  const Case cases[] = {
      {"", {}, ""},
      {"plain text, no inserts", {}, "plain text, no inserts"},
      {"%1", {S("abc")}, "abc"},
      {"[%1!s!]", {S("abc")}, "[abc]"},
      {"%1!-8s!|", {S("ab")}, "ab      |"},
      {"%1!8s!|", {S("ab")}, "      ab|"},
      {"%1!12s!", {S("file.cpp")}, "    file.cpp"},
      {"%1!.2s!", {S("abcdef")}, "ab"},
      {"%1!-8s!|", {S("longer than eight")}, "longer than eight|"},
      {"%1!4x!:%2!4x!", {0x1a, 0xbeef}, "  1a:beef"},
      {"%1!X!", {0xbeef}, "BEEF"},
      {"%1!#x! %2!#o! %3!o!", {255, 8, 8}, "0xff 010 10"},
      {"%1!6u!.%2!03u!", {12, 5}, "    12.005"},
      {"%1!03u!", {1234}, "1234"},
      {"%1!c!%2!c!", {'o', 'k'}, "ok"},
      {"%1!d! %1!i! %1!u!", {minus5}, "-5 -5 4294967291"},
      {"%1!+d! % d %1!05d! %2!05d! %2!-4d!|", {5, minus5}, "+5  d 00005 -0005 -5  |"},
      {"%1!.3d! %2!.0d!|", {7, 0}, "007 |"},
      {"%1!u! %1!I64u! %1!llx! %1!lu!", {0x1FFFFFFFFull}, "4294967295 8589934591 1ffffffff 8589934591"},
      {"%1!hd! %1!hhu!", {0x18001}, "-32767 1"},
      {"%1!I32x!", {0x123456789ull}, "23456789"},
      // repeats, skips and order
      {"%2 %1 %2", {S("a"), S("b")}, "b a b"},
      {"%3", {S("a"), S("b"), S("c")}, "c"},
      // escapes
      {"100%% done%n", {}, "100% done\r\n"},
      {"%.%!% %x", {}, ".! x"},
      {"stop%0 never", {}, "stop"},
      {"%1%0", {S("x")}, "x"},
      {"tail %", {}, "tail "},
      // two-digit inserts, and a third digit is text
      {"%10|%100", {0, 0, 0, 0, 0, 0, 0, 0, 0, S("ten")}, "ten|ten0"},
      {"%1", {0}, "(null)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpl);
    EXPECT_EQ(Fmt(c.tmpl, c.args), c.want);
  }
}

TEST(TextFormat, TraceLineFormats) {
  const char* full = "%1!-8s!|%2!-8s!|%3!c!|%4!4x!:%5!4x!|%6!6u!.%7!03u!|%8!8s!|%9!12s!|%10!4u!|";
  std::vector<uintptr_t> args = {S("corelib"), S("ClsMgr"),    'd', 0x1f3, 0x2a, 3, 7,
                                 S("14:05"),   S("Trace.cpp"), 42};
  EXPECT_EQ(Fmt(full, args), "corelib |ClsMgr  |d| 1f3:  2a|     3.007|   14:05|   Trace.cpp|  42|");
  EXPECT_EQ(Fmt("%1!-8s!|%2!-8s!|%6!6u!.%7!03u!|", args), "corelib |ClsMgr  |     3.007|");
  EXPECT_EQ(Fmt("/var/log/%1.txt", {S("corelib")}), "/var/log/corelib.txt");
}

TEST(TextFormat, RefusesBadTemplatesAndMissingArguments) {
  const char* bad[] = {
      "%3",            // beyond the two arguments
      "%1!x",          // spec not closed
      "%1!!",          // empty spec
      "%1!f!",         // floating point
      "%1!*d!",        // width from an argument
      "%1!q!",         // unknown conversion
      "%1!ls!",        // string of the other width
      "%1!9999999d!",  // absurd width
      "%1!I16d!",      // unknown size
  };
  for (const char* t : bad) {
    SCOPED_TRACE(t);
    char buf[64];
    std::memset(buf, 'z', sizeof buf);
    uintptr_t args[2] = {1, 2};
    SetLastError(0);
    EXPECT_EQ(FormatMessageArray(buf, sizeof buf, t, args, 2), -1);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(buf[0], 0);
  }
  char buf[16];
  EXPECT_EQ(FormatMessageArray(buf, sizeof buf, nullptr, nullptr, 0), -1);
  EXPECT_EQ(FormatMessageArray(buf, sizeof buf, "%1", nullptr, 5), -1);
  EXPECT_EQ(FormatMessageArray(nullptr, 16, "x", nullptr, 0), -1);
}

TEST(TextFormat, NeverWritesPastTheBuffer) {
  const char* tmpl = "%1!-6s!|%2!5u!%n%1";
  uintptr_t args[2] = {S("abc"), 42};
  const std::string whole = "abc   |   42\r\nabc";
  for (size_t size = 0; size <= whole.size() + 2; ++size) {
    SCOPED_TRACE(size);
    char buf[64];
    std::memset(buf, '#', sizeof buf);
    size_t len = 999;
    SetLastError(0);
    int r = FormatMessageArray(size ? buf : buf, size, tmpl, args, 2, &len);
    for (size_t i = size; i < sizeof buf; ++i) ASSERT_EQ(buf[i], '#') << "byte " << i;
    if (size > whole.size()) {
      EXPECT_EQ(r, 1);
      EXPECT_EQ(std::string(buf), whole);
      EXPECT_EQ(len, whole.size());
    } else {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
      if (size) {
        // The cut text is kept, terminated.
        EXPECT_EQ(std::string(buf), whole.substr(0, size - 1));
        EXPECT_EQ(len, size - 1);
      }
    }
  }
}

TEST(TextFormat, VaListTakesEachInsertAsItsSpecSays) {
  char buf[128];
  const uint64_t big = (uint64_t(1) << 40) + 3;
  ASSERT_EQ(FmtV(buf, sizeof buf, "%1!s! %2!d! %3!I64u! %4!c! %5!x!", "str", -2, big, 'z', 0xabcu), 1);
  EXPECT_STREQ(buf, "str -2 1099511627779 z abc");
  // Inserts in a different order than fetched, and a 64-bit one before an int.
  ASSERT_EQ(FmtV(buf, sizeof buf, "%2!d!/%1!llx!", big, 7), 1);
  EXPECT_STREQ(buf, "7/10000000003");
  // An insert the template does not use still takes its place.
  ASSERT_EQ(FmtV(buf, sizeof buf, "%1 %3", "a", static_cast<void*>(buf), "c"), 1);
  EXPECT_STREQ(buf, "a c");
  // Too small, then bad.
  EXPECT_EQ(FmtV(buf, 4, "%1", "abcdef"), 0);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(FmtV(buf, sizeof buf, "%1!f!", 1.0), -1);
}

TEST(TextFormat, WideForms) {
  char16_t buf[64];
  uintptr_t args[2] = {W(u"ab"), 255};
  size_t len = 0;
  ASSERT_EQ(FormatMessageArrayW(buf, 64, u"%1!-4s!|%2!x!%n%%", args, 2, &len), 1);
  EXPECT_EQ(std::u16string(buf), u"ab  |ff\r\n%");
  EXPECT_EQ(len, 10u);
  ASSERT_EQ(FmtVW(buf, 64, u"%2!s!=%1!u!", 17u, u"\u0416"), 1);
  EXPECT_EQ(std::u16string(buf), u"\u0416=17");
  EXPECT_EQ(FormatMessageArrayW(buf, 2, u"%1", args, 2), 0);
  EXPECT_EQ(std::u16string(buf), u"a");
  EXPECT_EQ(FormatMessageArrayW(buf, 64, u"%3", args, 2), -1);
}

TEST(TextFormat, ToStringGrows) {
  std::string out;
  uintptr_t args[2] = {S("x"), 1};
  ASSERT_TRUE(FormatMessageToString(out, "%1!3000s!%2!u!", args, 2));
  EXPECT_EQ(out.size(), 3001u);
  EXPECT_EQ(out.substr(2997), "  x1");
  EXPECT_FALSE(FormatMessageToString(out, "%3", args, 2));
  EXPECT_TRUE(out.empty());
}

// ---- code pages ----

TEST(TextCodePage, AnsiPageDefaultsAndTestHook) {
  if (!std::getenv("FENMARK_ACP")) {
    EXPECT_EQ(GetACP(), CP_UTF8);
  }
  {
    AcpScope acp(1251);
    EXPECT_EQ(GetACP(), 1251u);
    char16_t w[4];
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, "\xC6", 1, w, 4), 1);
    EXPECT_EQ(w[0], u'\u0416');
  }
  EXPECT_EQ(GetACP(), CP_UTF8);
}

FMTEST_CHILD_TEST(TextChild, AcpFromEnvironment) {
  EXPECT_EQ(GetACP(), uint32_t(std::atoi(std::getenv("FM_TEXT_EXPECT_ACP"))));
}

TEST(TextCodePage, AcpFromEnvironment) {
  auto child = [](const char* acp, const char* expected) {
    return fmtest::RunChildTest(
        "TextChild.AcpFromEnvironment",
        {std::string("FENMARK_ACP=") + acp, std::string("FM_TEXT_EXPECT_ACP=") + expected});
  };
  EXPECT_EQ(child("932", "932"), 0);
  // A page the system does not know falls back to UTF-8.
  EXPECT_EQ(child("54321", "65001"), 0);
  EXPECT_EQ(child("1200", "65001"), 0);
}

TEST(TextCodePage, Validity) {
  for (uint32_t cp : {1200u, 65001u, 1252u, 1251u, 932u}) EXPECT_TRUE(IsValidCodePage(cp)) << cp;
  for (uint32_t cp : {0u, 12345u, 99999u, 0x10000u + 1252u}) EXPECT_FALSE(IsValidCodePage(cp)) << cp;
  char16_t w[8];
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(12345, "abc", 3, w, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  char b[8];
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(12345, u"abc", 3, b, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF16LE, "ab", 2, w, 8), 0);
}

TEST(TextCodePage, RoundTrips) {
  struct Case {
    uint32_t cp;
    std::u16string wide;
    std::string bytes;
  };
  const Case cases[] = {
      {65001, u"h\u00e9llo \u20ac \U0001F600", "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {1252, u"caf\u00e9 \u20ac\u2122", "caf\xE9 \x80\x99"},
      {1251, u"\u041f\u0440\u0438\u0432\u0435\u0442", "\xCF\xF0\xE8\xE2\xE5\xF2"},
      {932, u"\u65e5\u672c\u8a9e \uff71 \u30bd", "\x93\xFA\x96\x7B\x8C\xEA \xB1 \x83\x5C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cp);
    // Explicit lengths: no terminator is written or counted.
    int need = MultiByteToWideChar(c.cp, c.bytes.data(), int(c.bytes.size()), nullptr, 0);
    ASSERT_EQ(need, int(c.wide.size()));
    std::u16string w(size_t(need), u'\0');
    ASSERT_EQ(MultiByteToWideChar(c.cp, c.bytes.data(), int(c.bytes.size()), w.data(), need), need);
    EXPECT_EQ(w, c.wide);
    int needB = WideCharToMultiByte(c.cp, c.wide.data(), int(c.wide.size()), nullptr, 0);
    ASSERT_EQ(needB, int(c.bytes.size()));
    std::string b(size_t(needB), '\0');
    bool usedDefault = true;
    ASSERT_EQ(WideCharToMultiByte(c.cp, c.wide.data(), int(c.wide.size()), b.data(), needB, &usedDefault),
              needB);
    EXPECT_EQ(b, c.bytes);
    EXPECT_FALSE(usedDefault);
    // -1: zero-terminated, terminator converted and counted.
    EXPECT_EQ(MultiByteToWideChar(c.cp, c.bytes.c_str(), -1, nullptr, 0), need + 1);
    EXPECT_EQ(WideCharToMultiByte(c.cp, c.wide.c_str(), -1, nullptr, 0), needB + 1);
    char16_t wz[64];
    ASSERT_EQ(MultiByteToWideChar(c.cp, c.bytes.c_str(), -1, wz, 64), need + 1);
    EXPECT_EQ(std::u16string(wz), c.wide);
    // The string helpers agree.
    std::u16string w2;
    std::string b2;
    ASSERT_TRUE(ToWide(c.cp, c.bytes, w2));
    ASSERT_TRUE(FromWide(c.cp, c.wide, b2));
    EXPECT_EQ(w2, c.wide);
    EXPECT_EQ(b2, c.bytes);
  }
}

TEST(TextCodePage, UnconvertibleAndInvalidInput) {
  // Characters a page lacks become '?' (one per code point).
  char b[32];
  bool usedDefault = false;
  int n = WideCharToMultiByte(1252, u"a\u0416\U0001F600b", 5, b, sizeof b, &usedDefault);
  EXPECT_EQ(std::string(b, size_t(n)), "a??b");
  EXPECT_TRUE(usedDefault);
  n = WideCharToMultiByte(1252, u"x\xD800y", 3, b, sizeof b, &usedDefault);
  EXPECT_EQ(std::string(b, size_t(n)), "x?y");
  // UTF-8 has no form for a lone surrogate: U+FFFD.
  n = WideCharToMultiByte(65001, u"x\xDC00", 2, b, sizeof b, &usedDefault);
  EXPECT_EQ(std::string(b, size_t(n)), "x\xEF\xBF\xBD");
  EXPECT_FALSE(usedDefault);

  struct Case {
    uint32_t cp;
    std::string bytes;
    std::u16string wide;
  };
  const Case cases[] = {
      {65001, "\xC3(", u"\uFFFD("},
      {65001, "a\xE2\x82", u"a\uFFFD"},                          // cut at the end: one replacement
      {65001, "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {65001, "\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong
      {65001, "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {65001, "\xFF\xFEz", u"\uFFFD\uFFFDz"},
      {932, "a\x81", u"a\uFFFD"},           // lead byte without trail
      {1252, "\x81\x8D", u"\u0081\u008D"},  // undefined bytes keep their value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::u16string w;
    ASSERT_TRUE(ToWide(c.cp, c.bytes, w));
    EXPECT_EQ(w, c.wide);
  }
}

// Text as the stores take it: well-formed UTF-8 without a control
// character, wherever in the string the fault lies.
TEST(TextCodePage, Utf8Text) {
  struct Case {
    std::string bytes;
    bool text;
  };
  const Case cases[] = {
      {"", true},
      {"plain name", true},
      {"\xC2\xA0\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},  // U+00A0, U+00E9, U+20AC, U+1F600
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", true},                  // U+FFFF, U+10FFFF
      {std::string("a\0b", 3), false},
      {"tab\there", false},
      {"line\n", false},
      {"\x1B[31m", false},
      {"del\x7F", false},
      {"next\xC2\x85line", false},  // U+0085
      {"\xC2\x9B[31m", false},      // U+009B
      {"\xC2\x80", false},          // U+0080
      {"\xC3(", false},
      {"a\xE2\x82", false},         // cut at the end
      {"\xED\xA0\x80", false},      // encoded surrogate
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xFF\xFE", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(c.text, IsUtf8Text(c.bytes.data(), c.bytes.size()));
  }
}

// Format characters are found wherever they stand, at the edges of each run
// of the category, in two-, three- and four-byte forms; their neighbours,
// and bytes that form no character, are no format character.
TEST(TextCodePage, FormatCharactersAreFoundAsWellFormedUtf8) {
  struct Case {
    std::string bytes;
    bool format;
  } const cases[] = {
      {"root", false},
      {"", false},
      {"\xEF\xBB\xBFroot", true},              // U+FEFF, a leading byte order mark
      {"ro\xEF\xBB\xBFot", true},              // U+FEFF inside
      {"\xE2\x80\xAEtoor", true},              // U+202E right-to-left override
      {"\xE2\x81\xA6root\xE2\x81\xA9", true},  // U+2066 .. U+2069 isolates
      {"r\xE2\x80\x8Boot", true},              // U+200B zero width space
      {"ro\xE2\x80\x8Fot", true},              // U+200F right-to-left mark
      {"\xE2\x80\x8A", false},                 // U+200A hair space, before the run
      {"\xE2\x80\x90", false},                 // U+2010 hyphen, after it
      {"\xE2\x81\xA0", true},                  // U+2060 word joiner
      {"\xE2\x81\xA5", false},                 // U+2065, unassigned between the runs
      {"ro\xC2\xADot", true},                  // U+00AD soft hyphen
      {"\xC2\xAC\xC2\xAE", false},             // U+00AC, U+00AE
      {"\xD8\x9C", true},                      // U+061C Arabic letter mark
      {"\xF3\xA0\x80\x81", true},              // U+E0001 language tag
      {"\xF3\xA0\x81\xBF", true},              // U+E007F cancel tag
      {"\xF3\xA0\x82\x80", false},             // U+E0080
      {"\xF0\x9D\x85\xB3", true},              // U+1D173 musical symbol begin beam
      {"\xEF\xBF\xB9", true},                  // U+FFF9 interlinear annotation anchor
      {"\xC3\xA9l\xC3\xA8ve", false},          // accented letters
      {"\xF0\x82\x80\xAE", false},             // an overlong form of U+202E is no character
      {"\xE2\x80", false},                     // cut short
      {"\xFF\xE2\x80\xAE", true},              // after a byte that is no UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(c.format, plat::unicode::HasFormatCharacter(c.bytes.data(), c.bytes.size()));
  }
}

TEST(TextCodePage, SizesAndArguments) {
  // A buffer too small fails with 122 and nothing beyond it is written.
  char16_t w[8];
  for (char16_t& c : w) c = u'#';
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(1251, "\xCF\xF0\xE8\xE2", 4, w, 3), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(w[3], u'#');
  for (char16_t& c : w) c = u'#';
  EXPECT_EQ(MultiByteToWideChar(65001, "\xF0\x9F\x98\x80", 4, w, 1), 0);  // a pair needs two units
  EXPECT_EQ(w[1], u'#');
  char b[8];
  std::memset(b, '#', sizeof b);
  EXPECT_EQ(WideCharToMultiByte(65001, u"\u20ac\u20ac", 2, b, 4), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(b[4], '#');
  std::memset(b, '#', sizeof b);
  EXPECT_EQ(WideCharToMultiByte(932, u"\u65e5\u65e5", 2, b, 3), 0);
  EXPECT_EQ(b[3], '#');
  // Bad arguments: 87.
  const struct {
    const char* src;
    int srcLen;
    char16_t* dst;
    int dstLen;
  } bad[] = {
      {nullptr, 3, w, 8}, {"abc", 0, w, 8}, {"abc", -2, w, 8}, {"abc", 3, w, -1}, {"abc", 3, nullptr, 8}};
  for (const auto& c : bad) {
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(65001, c.src, c.srcLen, c.dst, c.dstLen), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(1252, u"abc", 0, b, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Longer texts than one conversion chunk.
  std::string longText;
  for (int i = 0; i < 2000; ++i) longText += "\xCF\xF0";
  std::u16string lw;
  std::string back;
  ASSERT_TRUE(ToWide(1251, longText, lw));
  EXPECT_EQ(lw.size(), 4000u);
  ASSERT_TRUE(FromWide(1251, lw, back));
  EXPECT_EQ(back, longText);
}

// ---- multibyte helpers ----

TEST(TextMultibyte, Utf8Characters) {
  AcpScope acp(65001);
  const char* s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  EXPECT_EQ(mbslen(s), 5u);
  EXPECT_EQ(mbslen("a\xFF"
                   "b"),
            3u);                      // an invalid byte is one character
  EXPECT_EQ(mbslen("\xE2\x82"), 2u);  // so is each byte of a cut sequence
  EXPECT_EQ(mbslen(""), 0u);
  EXPECT_EQ(mbsnextc(s + 1), 0xC3A9u);
  EXPECT_EQ(mbsnextc(s + 3), 0xE282ACu);
  EXPECT_EQ(mbsnextc(s + 6), 0xF09F9880u);
  EXPECT_EQ(mbsnextc(""), 0u);
  const char* p = s;
  size_t steps[] = {1, 2, 3, 4, 1};
  for (size_t k : steps) {
    EXPECT_EQ(MbCharBytes(p), k);
    EXPECT_EQ(mbsinc(p), p + k);
    p = mbsinc(p);
  }
  EXPECT_EQ(MbCharBytes(p), 0u);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(IsLeadByte(uint8_t(b)), b >= 0xC2 && b <= 0xF4) << b;
  EXPECT_EQ(mbschr(s, 0xE282AC), s + 3);
  EXPECT_EQ(mbschr(s, 'z'), s + 10);
  EXPECT_EQ(mbschr(s, 0), s + 11);
  EXPECT_EQ(mbschr(s, 0xC3), nullptr);  // a lead byte alone is no character here
  EXPECT_EQ(mbsrchr("a/b/c", '/'), static_cast<const char*>("a/b/c") + 3);
  // A match must start on a character boundary.
  const char* t = "\xC3\xA9\xA9";
  EXPECT_EQ(mbsstr(t, "\xA9"), t + 2);
  EXPECT_EQ(mbsstr(s, "\xE2\x82\xAC"), s + 3);
  EXPECT_EQ(mbsstr(s, ""), s);
  EXPECT_EQ(mbsstr(s, "q"), nullptr);
  EXPECT_EQ(mbscspn(s, "\xF0\x9F\x98\x80"), 6u);
  EXPECT_EQ(mbscspn("abc", "x"), 3u);
  EXPECT_EQ(mbsspn(s, "a\xC3\xA9"), 3u);
  EXPECT_EQ(mbsspn("abc", ""), 0u);
}

TEST(TextMultibyte, DoubleBytePages) {
  AcpScope acp(932);
  // 0x83 0x5C is one character whose trail byte is '\'; 0x83 0x41 has trail 'A'.
  const char* s =
      "\x83\x5C"
      "a\\";
  EXPECT_TRUE(IsLeadByte(0x83));
  EXPECT_TRUE(IsLeadByte(0xE0));
  EXPECT_FALSE(IsLeadByte(0xA0));
  EXPECT_FALSE(IsLeadByte('A'));
  EXPECT_EQ(mbslen(s), 3u);
  EXPECT_EQ(mbsnextc(s), 0x835Cu);
  EXPECT_EQ(mbschr(s, '\\'), s + 3);
  EXPECT_EQ(mbsrchr("\x83\x5C", '\\'), nullptr);
  EXPECT_EQ(mbscspn(s, "\\"), 3u);
  EXPECT_EQ(mbsstr(s, "\\"), s + 3);
  char lower[] =
      "\x83\x41"
      "AB";
  EXPECT_STREQ(mbslwr(lower),
               "\x83\x41"
               "ab");
  char upper[] =
      "\x83\x61"
      "ab";
  EXPECT_STREQ(mbsupr(upper),
               "\x83\x61"
               "AB");
  // A lead byte before the terminator does not swallow it.
  const char* cut = "x\x83";
  EXPECT_EQ(mbslen(cut), 2u);
  EXPECT_EQ(MbCharBytes(cut + 1), 1u);
  SetACPForTest(936);
  EXPECT_TRUE(IsLeadByte(0xFE));
  EXPECT_EQ(mbslen("\xC4\xE3\xBA\xC3"), 2u);
}

TEST(TextMultibyte, SingleBytePages) {
  AcpScope acp(1252);
  for (int b = 0; b < 256; ++b) EXPECT_FALSE(IsLeadByte(uint8_t(b)));
  EXPECT_EQ(mbslen("\xC3\xA9\xE9"), 3u);
  EXPECT_EQ(mbsnextc("\xC3\xA9"), 0xC3u);
  char s[] = "\xC9T\xE9t";
  EXPECT_STREQ(mbslwr(s), "\xC9t\xE9t");  // ASCII folding only
}

TEST(TextMultibyte, Comparisons) {
  AcpScope acp(65001);
  struct Case {
    const char* a;
    const char* b;
    int cmp, icmp;
  };
  const Case cases[] = {
      {"abc", "abc", 0, 0},           {"abc", "ABC", 1, 0}, {"abc", "abd", -1, -1},
      {"ab", "abc", -1, -1},          {"_", "A", 1, -1},  // folding is to lower case: '_' < 'a'
      {"\xC3\xA9", "\xC3\x89", 1, 1},                     // é and É: no folding beyond ASCII
      {"z", "\xC3\xA9", -1, -1},      {"", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(mbscmp(c.a, c.b), c.cmp);
    EXPECT_EQ(mbscmp(c.b, c.a), -c.cmp);
    EXPECT_EQ(mbsicmp(c.a, c.b), c.icmp);
    EXPECT_EQ(mbsicmp(c.b, c.a), -c.icmp);
  }
  // Counts are in characters.
  EXPECT_EQ(mbsncmp("\xC3\xA9"
                    "1",
                    "\xC3\xA9"
                    "2",
                    1),
            0);
  EXPECT_EQ(mbsncmp("\xC3\xA9"
                    "1",
                    "\xC3\xA9"
                    "2",
                    2),
            -1);
  EXPECT_EQ(mbsnicmp("/USR/lib", "/usr/LIB/x", 8), 0);
  EXPECT_EQ(mbsnicmp("/usr", "/usr/lib", 8), -1);
  EXPECT_EQ(mbscmp(nullptr, ""), 0);
  // In a double-byte page characters compare by their value, high byte first.
  SetACPForTest(932);
  EXPECT_EQ(mbscmp("\xDF", "\x81\x40"), -1);
  EXPECT_EQ(wcsicmp16(u"Key\u00c4", u"kEY\u00c4"), 0);
  EXPECT_EQ(wcsicmp16(u"Key\u00c4", u"key\u00e4"), -1);
  EXPECT_EQ(wcsicmp16(u"a", u"ab"), -1);
  EXPECT_EQ(wcslen16(u"\u0416\u0416"), 2u);
  EXPECT_EQ(wcslen16(nullptr), 0u);
}
