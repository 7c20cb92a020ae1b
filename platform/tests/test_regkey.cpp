/*
 * Checks the registry key wrapper against the store, and its read loop against a scripted value
 * that changes between calls. The fixture gives each of its tests a fresh key under one fixed path
 * and removes the tree afterwards. Typed reads go through one helper that turns each result into
 * text, so a single table can hold stored bytes, reader, return code and expected output. Later
 * tests cover enumeration, deletion while walking, and which object closes a handle.
 */
#include "plat/regkey.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../src/regkey_read.h"
#include "plat/error.h"
#include "plat/testhooks.h"

using namespace plat;

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

class RegKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAdministratorForTest(1);
    // A run that broke off may have left values or subkeys here. Deleting a tree that is not there
    // also returns 0, so the first run passes too.
    ASSERT_EQ(RegKey::DeleteTree(HKEY_LOCAL_MACHINE, kPath), 0);
    ASSERT_EQ(mKey.Create(HKEY_LOCAL_MACHINE, kPath, KEY_ALL_ACCESS), 0);
  }
  void TearDown() override {
    mKey.Close();
    // EXPECT, not ASSERT: a failed deletion must not return before the rights setting is put back
    // for later tests.
    EXPECT_EQ(RegKey::DeleteTree(HKEY_LOCAL_MACHINE, kPath), 0);
    SetAdministratorForTest(-1);
  }
  // Everything under this path is deleted before and after each test, so it must never name a key
  // that holds anything else.
  static constexpr const char* kPath = "SOFTWARE\\RegKeyTest";
  RegKey mKey;
};

// What each typed read gives for a stored value: the text of the result
// (strings joined by '|', a number in decimal, bytes as they are) or an error.
enum class Reader { kString, kExpand, kMulti, kDword, kBinary };

// Except for numbers, a failed read returns whatever it left in an output that started empty, so
// expecting "" with an error code also shows that nothing was written to it.
std::string ReadAs(const RegKey& k, Reader r, const char* name, long* rc) {
  std::string text;
  switch (r) {
    case Reader::kString:
      *rc = k.ReadString(name, &text);
      break;
    case Reader::kExpand:
      *rc = k.ReadExpandString(name, &text);
      break;
    case Reader::kMulti: {
      std::vector<std::string> list;
      *rc = k.ReadMultiString(name, &list);
      for (size_t i = 0; i < list.size(); ++i) text += (i ? "|" : "") + list[i];
      break;
    }
    case Reader::kDword: {
      uint32_t v = 0;
      *rc = k.ReadDword(name, &v);
      // Without this check a failed read would give "0" instead of the empty text the table
      // expects.
      if (*rc == 0) text = std::to_string(v);
      break;
    }
    case Reader::kBinary: {
      std::vector<uint8_t> b;
      *rc = k.ReadBinary(name, &b);
      text.assign(b.begin(), b.end());
      break;
    }
  }
  return text;
}

TEST_F(RegKeyTest, TypedReadsTakeTheirTypeOnlyAndSizeTheirOwnBuffers) {
  const std::string big(100000, 'x');  // larger than any first buffer
  struct Case {
    const char* what;
    uint32_t type;
    // Lengths are given explicitly where terminators or zero bytes count: std::string("hello", 6)
    // stores the terminating zero, while plain "abc" stores three bytes and none.
    std::string stored;
    Reader reader;
    long rc;
    std::string expect;
  };
  // Numbers are stored low byte first: 78 56 34 12 is 0x12345678, or 305419896, and the two bytes
  // 01 02 give 0x0201, or 513. Eight bytes are refused with ERROR_MORE_DATA instead of being cut
  // to four.
  const std::vector<Case> cases = {
      {"string", REG_SZ, std::string("hello", 6), Reader::kString, 0, "hello"},
      {"string lacking its terminator", REG_SZ, "abc", Reader::kString, 0, "abc"},
      {"string cut at its first terminator", REG_SZ, std::string("ab\0cd", 6), Reader::kString, 0, "ab"},
      {"empty string value", REG_SZ, "", Reader::kString, 0, ""},
      {"large string", REG_SZ, big + '\0', Reader::kString, 0, big},
      {"string is no expandable string", REG_SZ, std::string("x", 2), Reader::kExpand, kRegWrongType, ""},
      {"expandable string, not expanded", REG_EXPAND_SZ, std::string("%HOME%\\x", 9), Reader::kExpand, 0,
       "%HOME%\\x"},
      {"expandable string is no string", REG_EXPAND_SZ, std::string("x", 2), Reader::kString, kRegWrongType,
       ""},
      {"multi-string", REG_MULTI_SZ, std::string("a\0bc\0\0", 6), Reader::kMulti, 0, "a|bc"},
      {"multi-string lacking its terminators", REG_MULTI_SZ, std::string("a\0b", 3), Reader::kMulti, 0,
       "a|b"},
      {"multi-string stops at the empty string", REG_MULTI_SZ, std::string("a\0\0b\0\0", 6), Reader::kMulti,
       0, "a"},
      {"dword", REG_DWORD, std::string("\x78\x56\x34\x12", 4), Reader::kDword, 0, "305419896"},
      {"short dword reads zero-extended", REG_DWORD, std::string("\x01\x02", 2), Reader::kDword, 0, "513"},
      {"wide dword does not fit", REG_DWORD, std::string(8, '\1'), Reader::kDword, long(ERROR_MORE_DATA), ""},
      {"four-byte string is no dword", REG_SZ, std::string("abc", 4), Reader::kDword, kRegWrongType, ""},
      {"binary", REG_BINARY, std::string("\0\1\2\0", 4), Reader::kBinary, 0, std::string("\0\1\2\0", 4)},
      {"large binary", REG_BINARY, big, Reader::kBinary, 0, big},
      {"dword is no binary", REG_DWORD, std::string(4, '\0'), Reader::kBinary, kRegWrongType, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(mKey.WriteValue("v", c.type, c.stored.data(), uint32_t(c.stored.size())), 0);
    long rc = -1;
    EXPECT_EQ(ReadAs(mKey, c.reader, "v", &rc), c.expect);
    EXPECT_EQ(rc, c.rc);
    // Any type reads back as stored.
    uint32_t type = 0;
    std::vector<uint8_t> raw;
    ASSERT_EQ(mKey.ReadValue("v", &type, &raw), 0);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(raw, Bytes(c.stored));
  }
  for (Reader r : {Reader::kString, Reader::kExpand, Reader::kMulti, Reader::kDword, Reader::kBinary}) {
    long rc = -1;
    ReadAs(mKey, r, "missing", &rc);
    EXPECT_EQ(rc, long(ERROR_FILE_NOT_FOUND));
  }
}

TEST_F(RegKeyTest, WritesReadBack) {
  ASSERT_EQ(mKey.WriteString("s", "text"), 0);
  ASSERT_EQ(mKey.WriteString("e", "%A%", REG_EXPAND_SZ), 0);
  ASSERT_EQ(mKey.WriteMultiString("m", {"one", "two"}), 0);
  ASSERT_EQ(mKey.WriteDword("d", 0xdeadbeef), 0);
  ASSERT_EQ(mKey.WriteBinary("b", "\0\1", 2), 0);
  ASSERT_EQ(mKey.WriteBinary("empty", nullptr, 0), 0);
  long rc = -1;
  EXPECT_EQ(ReadAs(mKey, Reader::kString, "s", &rc), "text");
  EXPECT_EQ(ReadAs(mKey, Reader::kExpand, "e", &rc), "%A%");
  EXPECT_EQ(ReadAs(mKey, Reader::kMulti, "m", &rc), "one|two");
  EXPECT_EQ(ReadAs(mKey, Reader::kDword, "d", &rc), std::to_string(0xdeadbeefu));
  EXPECT_EQ(ReadAs(mKey, Reader::kBinary, "b", &rc), std::string("\0\1", 2));
  EXPECT_EQ(ReadAs(mKey, Reader::kBinary, "empty", &rc), "");
  // A failed read could give the same empty text, so only the code shows that the zero-length
  // value exists.
  EXPECT_EQ(rc, 0);
  uint32_t type = 0, size = 0;
  ASSERT_EQ(mKey.QueryInfo("s", &type, &size), 0);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 5u);
  // A list whose string is empty would read back shorter: refused.
  EXPECT_EQ(mKey.WriteMultiString("m", {"a", "", "b"}), long(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(ReadAs(mKey, Reader::kMulti, "m", &rc), "one|two");
  EXPECT_EQ(mKey.DeleteValue("s"), 0);
  EXPECT_EQ(mKey.DeleteValue("s"), long(ERROR_FILE_NOT_FOUND));
}

// A fake value that changes between the size query and the read.
struct ChangingValue {
  std::vector<std::string> versions;  // the value as each query sees it
  size_t calls = 0;
  uint32_t type = REG_SZ;
  long operator()(uint32_t* t, uint8_t* data, uint32_t* size) {
    // Once the list is used up its last version repeats, while calls goes on counting: with {"ab",
    // "abcdef"} the first call sees two bytes and each later one six.
    const std::string& v = versions[std::min(calls++, versions.size() - 1)];
    *t = type;
    // A null data pointer only asks for the size. A buffer that is too small gets no bytes, only
    // the size needed now, which the next call may already find outdated.
    if (data && *size < v.size()) {
      *size = uint32_t(v.size());
      return long(ERROR_MORE_DATA);
    }
    if (data) memcpy(data, v.data(), v.size());
    *size = uint32_t(v.size());
    return 0;
  }
};

TEST(RegKeyRead, AValueChangingBetweenSizeAndReadIsReadWhole) {
  auto accept = [](uint32_t) { return true; };
  struct Case {
    const char* what;
    std::vector<std::string> versions;
    long rc;
    std::string expect;
    // An upper limit, not an exact count. An unchanged value takes a size query and a read; one
    // that is empty at the size query is finished after that single call.
    size_t calls;
  };
  const std::string grown(5000, 'g');
  const std::vector<Case> cases = {
      {"unchanged", {"abcd"}, 0, "abcd", 2},
      {"grew once", {"ab", grown}, 0, grown, 4},  // size, read (234 with the new size), read
      {"grew twice", {"ab", "abcdef", grown}, 0, grown, 4},
      {"shrank", {"abcdef", "ab"}, 0, "ab", 2},
      {"emptied", {"", "abc"}, 0, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChangingValue v{c.versions};
    std::string out = "untouched";
    uint32_t type = 0;
    EXPECT_EQ(regread::ReadGrowing(v, &type, &out, accept), c.rc);
    EXPECT_EQ(out, c.expect);
    EXPECT_EQ(type, uint32_t(REG_SZ));
    EXPECT_LE(v.calls, c.calls);
  }

  // One that never stops growing is given up with 234 and no output.
  std::vector<std::string> ever;
  for (int i = 1; i <= 40; ++i) ever.emplace_back(size_t(i) * 10, 'x');
  ChangingValue v{ever};
  std::string out = "untouched";
  EXPECT_EQ(regread::ReadGrowing(v, nullptr, &out, accept), long(ERROR_MORE_DATA));
  EXPECT_EQ(out, "untouched");
  EXPECT_LE(v.calls, size_t(2 * regread::kAttempts + 1));

  // One whose type changed to a refused one is refused, not returned.
  ChangingValue typed{{"ab", "abcdef"}};
  auto onlyDword = [&](uint32_t t) { return t == REG_DWORD; };
  typed.type = REG_SZ;
  // The filter is consulted even though the caller passes no place for the type. The output still
  // holds the text set before the previous read, so both failures are seen to leave it alone.
  EXPECT_EQ(regread::ReadGrowing(typed, nullptr, &out, onlyDword), kRegWrongType);
  EXPECT_EQ(out, "untouched");
}

TEST_F(RegKeyTest, EnumerationGrowsItsBuffersAndFollowsTheStoreOrder) {
  const std::string longName(600, 'n');     // beyond the first name buffer
  const std::string bigData(3000, '\x7f');  // beyond the first data buffer
  const std::string longKey(255, 'k');      // the longest key name
  // Neither sorted nor free of the empty name, which is the key's default value. The walk has to
  // return values in the order written, while subkeys below come back sorted although "beta" is
  // created first.
  const std::vector<std::string> valueNames{"zeta", longName, "", "Alpha"};
  for (const auto& n : valueNames)
    ASSERT_EQ(mKey.WriteBinary(n.c_str(), bigData.data(), uint32_t(bigData.size())), 0);
  for (const char* s : {"beta", "Alpha", "gamma"}) {
    RegKey sub;
    ASSERT_EQ(sub.Create(mKey.Get(), s, KEY_ALL_ACCESS), 0);
    // The parent handle belongs to the object being reassigned, so Create must make the child
    // before it closes what it holds. The grandchild also makes the later deletions remove whole
    // trees.
    ASSERT_EQ(sub.Create(sub.Get(), longKey.c_str(), KEY_ALL_ACCESS), 0);  // a grandchild
  }
  RegKey deep;
  ASSERT_EQ(deep.Open(mKey.Get(), "beta", KEY_ALL_ACCESS), 0);

  std::vector<std::string> names;
  // Kept in a variable because the loop ends the same way on a failure as at the last entry; only
  // Error() tells them apart.
  auto values = mKey.Values();
  for (const RegValue& v : values) {
    names.push_back(v.name);
    EXPECT_EQ(v.type, REG_BINARY);
    EXPECT_EQ(v.data, Bytes(bigData));
  }
  EXPECT_EQ(values.Error(), 0);
  EXPECT_EQ(names, valueNames);

  names.clear();
  for (const RegValue& v : mKey.Values(false)) {
    names.push_back(v.name);
    EXPECT_TRUE(v.data.empty());
  }
  EXPECT_EQ(names, valueNames);

  names.clear();
  for (const std::string& s : deep.SubKeys()) names.push_back(s);
  EXPECT_EQ(names, std::vector<std::string>{longKey});
  names.clear();
  for (const std::string& s : mKey.SubKeys()) names.push_back(s);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "gamma"}));

  // Deleting index 0 over and over walks every entry once, in order.
  std::vector<std::string> deleted;
  RegValue first;
  long rc;
  // The entries behind a deleted one move down, so an index counting up would skip every second
  // one. ERROR_NO_MORE_ITEMS then tells a finished walk from a broken one.
  while ((rc = mKey.ValueAt(0, &first)) == 0) {
    deleted.push_back(first.name);
    ASSERT_EQ(mKey.DeleteValue(first.name.c_str()), 0);
  }
  EXPECT_EQ(rc, long(ERROR_NO_MORE_ITEMS));
  EXPECT_EQ(deleted, valueNames);
  deleted.clear();
  std::string sub;
  while ((rc = mKey.SubKeyAt(0, &sub)) == 0) {
    deleted.push_back(sub);
    ASSERT_EQ(RegKey::DeleteTree(mKey.Get(), sub.c_str()), 0);
  }
  EXPECT_EQ(rc, long(ERROR_NO_MORE_ITEMS));
  EXPECT_EQ(deleted, (std::vector<std::string>{"Alpha", "beta", "gamma"}));

  // A walk over a key deleted meanwhile ends with the store's answer.
  auto gone = deep.SubKeys();
  for (const std::string& s : gone) ADD_FAILURE() << s;
  EXPECT_EQ(gone.Error(), long(ERROR_KEY_DELETED));
  EXPECT_EQ(RegKey::DeleteTree(mKey.Get(), "never there"), 0);
}

TEST_F(RegKeyTest, OwnershipMovesAndEachHandleClosesOnce) {
  // A handle closed once more answers 6: that tells closed from open.
  RegKey a;
  ASSERT_EQ(a.Open(HKEY_LOCAL_MACHINE, kPath, KEY_READ), 0);
  HKEY first = a.Get();
  RegKey b(std::move(a));
  EXPECT_FALSE(a.Valid());
  EXPECT_EQ(b.Get(), first);
  b = std::move(b);  // self-move keeps the key
  EXPECT_EQ(b.Get(), first);

  RegKey c;
  ASSERT_EQ(c.Open(HKEY_LOCAL_MACHINE, kPath, KEY_READ), 0);
  HKEY second = c.Get();
  c = std::move(b);  // closes what c held
  EXPECT_EQ(RegCloseKey(second), long(ERROR_INVALID_HANDLE));
  EXPECT_EQ(c.Get(), first);

  // Opening anew closes the old key; a failed open leaves none.
  EXPECT_EQ(c.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\RegKeyTest\\missing", KEY_READ),
            long(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(c);
  EXPECT_EQ(RegCloseKey(first), long(ERROR_INVALID_HANDLE));

  // The moved-from objects close nothing when they go: a key opened since
  // (which may reuse a freed handle) stays usable.
  RegKey later;
  {
    RegKey d;
    ASSERT_EQ(d.Open(HKEY_LOCAL_MACHINE, kPath, KEY_READ), 0);
    // When the block ends, d and e are destroyed after later was opened. A handle value still kept
    // in either could by then be the one later uses, and its destructor would close that.
    RegKey e(std::move(d));
    e.Close();
    ASSERT_EQ(later.Open(HKEY_LOCAL_MACHINE, kPath, KEY_READ), 0);
  }
  uint32_t values = 99;
  EXPECT_EQ(later.QueryKeyInfo(nullptr, nullptr, &values, nullptr, nullptr), 0);
  EXPECT_EQ(values, 0u);

  // Released handles are the caller's to close.
  HKEY released;
  {
    RegKey f;
    ASSERT_EQ(f.Open(HKEY_LOCAL_MACHINE, kPath, KEY_READ), 0);
    released = f.Release();
  }
  // The result 0 shows that the handle was still open after f was destroyed.
  EXPECT_EQ(RegCloseKey(released), 0);
}

}  // namespace
