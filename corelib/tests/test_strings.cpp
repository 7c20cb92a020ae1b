// Counted strings: sharing, wiping, capacity rounding, multibyte operations
// and the archive record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AtomicCounter.h"
#include "BaseString.h"
#include "CoreApi.h"
#include "Properties.h"
#include "corelib/testhooks.h"
#include "fmtest.h"
#include "plat/testhooks.h"
#include "plat/text.h"

namespace {

// Records every released block and whether it was all zeros.
struct Released {
  // Serves only as an address to compare; the block is gone by the time a test looks at it.
  const void* block;
  bool zeroed;
};
// The hook receives no context argument, so its results gather here. A test clears the list before
// it installs the hook.
std::vector<Released> gReleased;
void RecordRelease(const void* block, size_t bytes) {
  const uint8_t* p = static_cast<const uint8_t*>(block);
  bool zero = true;
  // The bytes have to be read inside the hook, while the block still exists. One nonzero byte
  // settles the result as false.
  for (size_t i = 0; i < bytes; ++i) zero = zero && p[i] == 0;
  gReleased.push_back({block, zero});
}

// The explicit length keeps embedded zero bytes, where a C string comparison would stop.
std::string Bytes(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

TEST(AtomicCounter, OperationsReturnNewOrOldValue) {
  AtomicCounter c(5);
  EXPECT_EQ(c.Increment(), 6);
  EXPECT_EQ(c.Decrement(), 5);
  EXPECT_EQ(c.PostIncrement(), 5);
  EXPECT_EQ(c.Get(), 6);
  EXPECT_EQ(c.Exchange(1), 6);
  EXPECT_EQ(c.Get(), 1);
}

TEST(BaseString, CopyOnWriteLeavesTheOriginal) {
  BaseString a("secret");
  BaseString b(a);
  EXPECT_EQ(a.GetBegin(), b.GetBegin());  // shared: one increment, no copy
  EXPECT_EQ(a.GetRefCount(), 2);
  // The representation has two owners here, so appending must first give b its own copy. That
  // takes a's count from 2 back to 1.
  b += "!";
  EXPECT_STREQ(a.c_str(), "secret");
  EXPECT_STREQ(b.c_str(), "secret!");
  EXPECT_EQ(a.GetRefCount(), 1);
  EXPECT_EQ(b.GetRefCount(), 1);
}

TEST(BaseString, ReleasedRepresentationIsWiped) {
  gReleased.clear();
  auto old = corelib::SetFreeHookForTest(RecordRelease);
  const void* rep = nullptr;
  {
    BaseString s("password123");
    // The block begins 8 bytes before the characters, and its address has to be taken while s is
    // alive.
    rep = s.GetBegin() - 8;
    BaseString copy(s);  // released only with the last reference
  }
  // The hook comes off before the checks, so that no later release is added to the list.
  corelib::SetFreeHookForTest(old);
  ASSERT_EQ(gReleased.size(), 1u);
  EXPECT_EQ(gReleased[0].block, rep);
  EXPECT_TRUE(gReleased[0].zeroed);
}

TEST(BaseString, ClearKeepsUnsharedStorageAndDropsShared) {
  BaseString s("some text here");
  uint32_t cap = s.GetCapacity();
  const char* buf = s.GetBegin();
  s.Clear();
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(s.GetBegin(), buf);
  EXPECT_EQ(s.GetCapacity(), cap);

  BaseString t("shared");
  BaseString u(t);
  u.Clear();
  EXPECT_TRUE(u.IsEmpty());
  // Clearing a shared string only gives up its reference; wiping or truncating in place would
  // change t as well.
  EXPECT_EQ(u.GetBegin(), BaseString().GetBegin());  // the module's empty representation
  EXPECT_STREQ(t.c_str(), "shared");
}

TEST(BaseString, CapacityRounding) {
  struct Case {
    uint32_t request, capacity;
  } cases[] = {{1, 8}, {8, 8}, {9, 16}, {100, 128}, {128, 128}, {129, 256}, {300, 384}};
  for (auto c : cases) EXPECT_EQ(BaseString::RoundCapacity(c.request), c.capacity) << c.request;
  // Wide strings: the same steps counted in characters.
  EXPECT_EQ(WideString::RoundCapacity(2), 16u);
  // Arguments and results are bytes: 258 bytes are 129 characters, which round to 256 characters,
  // or 512 bytes.
  EXPECT_EQ(WideString::RoundCapacity(258), 512u);
  BaseString s;
  s.PrepareWriting(129, false);
  EXPECT_EQ(s.GetCapacity(), 256u);
  // A shared representation copied without a stated size gets exactly length + 1.
  BaseString a("abc"), b(a);
  b.PrepareWriting(0, true);
  // Three characters and the terminator, without the rounding that a stated size gets.
  EXPECT_EQ(b.GetCapacity(), 4u);
  EXPECT_STREQ(b.c_str(), "abc");
}

TEST(BaseString, ConstructionAndAssignmentRules) {
  EXPECT_TRUE(BaseString(static_cast<const char*>(nullptr)).IsEmpty());
  const char* t = "hello";
  EXPECT_STREQ(BaseString(t + 1, t + 4).c_str(), "ell");
  // A reversed range counts as empty; its negative length must not turn into a huge unsigned one.
  EXPECT_TRUE(BaseString(t + 4, t + 1).IsEmpty());
  BaseString s("hello world");
  s.AssignRange(s.GetBegin() + 6, s.GetEnd());  // inside the own buffer
  EXPECT_STREQ(s.c_str(), "world");
  BaseString shared(s), other(s);
  // The source range lies in a representation that the string must leave, because shared and s
  // still use it.
  other.AssignRange(other.GetBegin() + 1, other.GetBegin() + 3);
  EXPECT_STREQ(other.c_str(), "or");
  EXPECT_STREQ(shared.c_str(), "world");
  s = s.GetBegin() + 2;  // own tail
  EXPECT_STREQ(s.c_str(), "rld");
  // Growing may replace the very buffer being read, and the terminator that ends the source is
  // overwritten. The result must still hold the original three characters exactly twice.
  s += s.GetBegin();  // appending itself
  EXPECT_STREQ(s.c_str(), "rldrld");
  EXPECT_STREQ((BaseString("a") + "b" + BaseString("c")).c_str(), "abc");
}

TEST(BaseString, AppendCharDoubleByteHighFirst) {
  BaseString s("x");
  s.AppendChar(0xC3A9);  // a UTF-8 lead byte in the high half
  s.AppendChar('y', 3);
  EXPECT_EQ(Bytes(s.GetBegin(), 6), std::string("x\xC3\xA9yyy"));
  // The length counts characters, not bytes: x, one two-byte character and three y make 5, stored
  // in 6 bytes.
  EXPECT_EQ(s.GetLength(), 5u);
}

TEST(BaseString, SplitTrimFind) {
  auto tokens = BaseString(";a;;b;").Split(";");
  // Empty tokens are dropped: of the five fields between the separators, only two have text.
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_STREQ(tokens[0].c_str(), "a");
  EXPECT_STREQ(tokens[1].c_str(), "b");
  BaseString blank(" \t \t");
  blank.Trim(" \t");
  EXPECT_TRUE(blank.IsEmpty());
  BaseString padded("  a b\t ");
  padded.Trim(" \t");
  EXPECT_STREQ(padded.c_str(), "a b");
  BaseString left("xxab");
  left.TrimLeft("x");
  EXPECT_STREQ(left.c_str(), "ab");
  BaseString path("a\\b\\c");
  EXPECT_EQ(path.ReverseFind('\\') - path.GetBegin(), 3);
  // A failed search returns the end position, not null.
  EXPECT_EQ(path.FindChar('q'), path.GetEnd());
  // The earliest match in the string wins, not the first character of the set: b at 2 comes before
  // c at 4.
  EXPECT_EQ(path.FindOneOf("cb") - path.GetBegin(), 2);
  EXPECT_EQ(path.FindChar(path.GetBegin() + 2, '\\') - path.GetBegin(), 3);
  // The index counts characters, so the two-byte character at 0 puts z at 1, though it is the
  // third byte.
  EXPECT_EQ(BaseString("\xC3\xA9z").GetAt(1), uint32_t('z'));
  EXPECT_EQ(BaseString("abc").Compare("abd") < 0, true);
  EXPECT_EQ(BaseString("abcdef").Compare("abc", BaseString::kOtherLength), 0);  // prefix
  EXPECT_EQ(BaseString("ABC").CompareNoCase("abc"), 0);
}

// Names compared without case must not depend on the C locale: in a Turkish
// one, tolower('I') is a dotless i.
TEST(BaseString, NoCaseComparisonIgnoresTheLocale) {
  fmtest::TurkishLocale turkish;
  // Without the locale in force the comparisons would pass and prove nothing.
  if (!turkish.Active()) GTEST_SKIP() << turkish.Why();
  EXPECT_EQ(BaseString("INSTALL").CompareNoCase("install"), 0);
  EXPECT_EQ(BaseString("CID_ItemImpl").CompareNoCase("cid_itemimpl"), 0);
  EXPECT_EQ(WideString(u"FILE").CompareNoCase(u"file"), 0);
  // Property names follow the same rule, and LIMIT contains the critical letter twice.
  MemoryProperties bag;
  bag.SetNumber("LIMIT", 3);
  EXPECT_EQ(bag.GetNumber("limit"), 3u);
}

TEST(BaseString, FormatGrowsAndFailsSoundly) {
  BaseString s;
  std::string big(1000, 'z');
  // The result is the text's length without the terminator: 1000 + 1 + 2.
  EXPECT_EQ(s.Format("%s-%d", big.c_str(), 42), 1003);
  EXPECT_EQ(std::string(s.c_str()), big + "-42");
  // Inserts are numbered from 1. A printf format may stand between exclamation marks, so 255 with
  // x gives ff; without one the insert is taken as a string.
  EXPECT_STREQ(FormatMessageString("v=%1!x! %2", 255, "s").c_str(), "v=ff s");
  EXPECT_TRUE(FormatMessageString("").IsEmpty());
}

// A refused name of a megabyte goes into its error text: the buffer grows
// by doubling, so the tries are few and the time linear in the text (by one
// rounding step each, a 1 MiB text took 8,000 tries and 2 s, 4 MiB 36 s).
TEST(BaseString, FormattingALargeTextGrowsItsBufferGeometrically) {
  // Static, so that the lambda can count without a capture. It therefore keeps its value between
  // runs and is reset below.
  static size_t released;
  const std::string big(size_t(1) << 20, 'n');
  released = 0;
  auto old = corelib::SetFreeHookForTest([](const void*, size_t) { ++released; });
  const BaseString s = FormatMessageString("The class '%1' is not served here.", big.c_str());
  corelib::SetFreeHookForTest(old);
  EXPECT_EQ("The class '" + big + "' is not served here.", std::string(s.c_str()));
  // Each outgrown buffer passes through the free hook, so releases count the tries. Even from one
  // byte, 21 doublings exceed the 2^20 characters and the short text around them.
  EXPECT_LE(released, 24u) << "buffers tried";
}

TEST(BaseString, CharBufferRoomForDoubleByteCharacters) {
  BaseString s("ab");
  BaseString shared(s);
  char* buf = s.GetCharBuffer(100);
  // Room for 100 characters of two bytes each, plus the terminator: 2 * 100 + 1.
  EXPECT_GE(s.GetCapacity(), 201u);
  EXPECT_STREQ(buf, "ab");
  EXPECT_STREQ(shared.c_str(), "ab");
  // Making room may move the text, so writing must go through the returned pointer and not through
  // the old end.
  char* at = s.GetBufferAt(s.GetEnd(), 10);
  std::strcpy(at, "cd");
  EXPECT_STREQ(s.c_str(), "abcd");
}

TEST(BaseString, WideConversions) {
  BaseString s(u"caf\u00e9");
  EXPECT_STREQ(s.c_str(), "caf\xC3\xA9");
  WideString w("caf\xC3\xA9");
  EXPECT_EQ(std::u16string(w.c_str()), u"caf\u00e9");
  EXPECT_EQ(w.GetCapacity() % 16, 0u);
}

// ---- Archive record ----

TEST(StringRecord, GoldenBytes) {
  uint8_t buf[32];
  BaseString empty;
  // An empty string is a bare zero count, with no code page or terminator after it.
  ASSERT_EQ(empty.Serialize(buf), 4u);
  EXPECT_EQ(Bytes(buf, 4), std::string(4, '\0'));
  BaseString ab("ab");
  // A null buffer only measures: 4 for the count, 4 for the code page, 2 characters and the
  // terminator.
  ASSERT_EQ(ab.Serialize(nullptr), 11u);
  ASSERT_EQ(ab.Serialize(buf, 1252), 11u);
  EXPECT_EQ(Bytes(buf, 11), std::string("\x03\x00\x00\x00\xE4\x04\x00\x00"
                                        "ab\0",
                                        11));
  ab.Serialize(buf);                                                 // the process's code page
  EXPECT_EQ(Bytes(buf + 4, 4), std::string("\xE9\xFD\x00\x00", 4));  // 65001
}

TEST(StringRecord, ReadingRules) {
  struct Case {
    const char* name;
    // The count N is in bytes and includes the terminator, even for UTF-16: N = 6 is two
    // characters and a two-byte zero, and 8 + 6 = 14 bytes are consumed.
    std::string record;
    uint32_t available;  // 0: the record's size
    // Zero means the record was refused. Otherwise it is 8 + N, even if more bytes follow, or 4
    // for the empty record.
    uint32_t consumed;
    std::string text;
  } cases[] = {
      {"empty", std::string("\0\0\0\0", 4), 0, 4, ""},
      {"short header", std::string("\x03\0\0", 3), 0, 0, ""},
      {"N past the end", std::string("\x05\0\0\0\xE9\xFD\0\0ab\0", 11), 0, 0, ""},
      {"million past ten bytes", std::string("\x40\x42\x0F\0\xE9\xFD\0\0ab", 10), 0, 0, ""},
      {"utf16 converted", std::string("\x06\0\0\0\xB0\x04\0\0h\0\xE9\0\0\0", 14), 0, 14, "h\xC3\xA9"},
      {"unknown page is the reader's", std::string("\x03\0\0\0\x39\x30\0\0ok\0", 11), 0, 11, "ok"},
      {"no terminator cut at N", std::string("\x03\0\0\0\xE9\xFD\0\0abcXYZ", 14), 0, 11, "abc"},
  };
  for (const auto& c : cases) {
    // The old text shows that a refused record empties the string instead of leaving it as it was.
    BaseString s("previous");
    uint32_t avail = c.available ? c.available : uint32_t(c.record.size());
    EXPECT_EQ(s.Deserialize(c.record.data(), avail), c.consumed) << c.name;
    EXPECT_STREQ(s.c_str(), c.text.c_str()) << c.name;
  }
}

TEST(StringRecord, EightBitPagesAreNeverTranslated) {
  plat::SetACPForTest(1252);
  std::string rec("\x03\0\0\0\xE3\x04\0\0\xC0\xC1\0", 11);  // code page 1251
  BaseString s;
  EXPECT_EQ(s.Deserialize(rec.data(), uint32_t(rec.size())), 11u);
  // Page 1251 differs from the process's 1252, yet both bytes arrive unchanged; only their
  // interpretation differs.
  EXPECT_EQ(Bytes(s.GetBegin(), 3), std::string("\xC0\xC1\0", 3));
  // Ends the override for the tests that follow. The checks above are EXPECTs, so a failure still
  // reaches this line.
  plat::SetACPForTest(0);
}

TEST(StringRecord, RoundTripWide) {
  WideString w(u"\u00e9t\u00e9");
  uint8_t buf[32];
  uint32_t n = w.Serialize(buf);
  // Eight bytes of header, then three characters and the terminator at two bytes each.
  EXPECT_EQ(n, 8u + 8u);
  BaseString narrow;
  EXPECT_EQ(narrow.Deserialize(buf, n), n);
  EXPECT_STREQ(narrow.c_str(), "\xC3\xA9t\xC3\xA9");
  WideString back;
  uint8_t buf2[32];
  uint32_t m = narrow.Serialize(buf2);
  // The narrow record holds 8 + 5 + 1 = 14 bytes, and the wide reader must consume that size, not
  // the size of its own converted text.
  EXPECT_EQ(back.Deserialize(buf2, m), m);
  EXPECT_EQ(std::u16string(back.c_str()), u"\u00e9t\u00e9");
}

}  // namespace
