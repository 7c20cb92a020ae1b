// Property bags in memory and in the registry store; the record form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <unistd.h>

#include "Archive.h"
#include "Error.h"
#include "PersistentProperties.h"
#include "Properties.h"
#include "plat/registry.h"
#include "plat/testhooks.h"

namespace {

// Checks property bags held in memory and in the registry store through the interface they share,
// and the binary record that carries values between them. Helpers run a call that has to throw and
// hand back its Error, or flatten a bag's names into one comparable text. The registry tests use a
// fixture that turns the administrator override on and deletes the bags below a per-process root
// before and after each test. Errors are read by layer: layer 0 names the failed operation, the
// later ones its cause.
Binary Bytes(const std::string& s) { return Binary(s.data(), uint32_t(s.size())); }
std::string Str(const Binary& b) {
  return std::string(reinterpret_cast<const char*>(b.GetBegin()), b.GetSize());
}
// The length has to be given: the first byte is a NUL, so the literal alone would make an empty
// string.
const std::string kHeader("\x00\x13\x48\x5B", 4);

// Returns a copy of the Error, so its layers can be read after the handler has ended. If f throws
// nothing, the failure is recorded but the test goes on with a default Error. Exceptions of other
// types pass through.
template <class F>
Error Catch(F&& f) {
  try {
    f();
  } catch (Error& e) {
    return e;
  }
  ADD_FAILURE() << "no Error thrown";
  return Error();
}

// Each name is followed by a comma, so one comparison covers spelling, count and order; an empty
// bag gives an empty text.
std::string Names(const Properties& bag) {
  std::string out;
  for (const BaseString& n : bag.EnumProperties()) out += std::string(n.c_str()) + ",";
  return out;
}

// ---- Memory bags ----

TEST(MemoryProperties, NamesIgnoreCaseAndKeepFirstSpelling) {
  MemoryProperties bag;
  bag.SetNumber("Name", 1);
  // Writing under another spelling replaces both value and type, while the name stays as first
  // stored.
  bag.SetString("NAME", "text");
  EXPECT_EQ(Names(bag), "Name,");
  EXPECT_EQ(bag.GetType("name"), Properties::TYPE_STRING);
  bag.SetNumber("b", 2);
  bag.SetNumber("A", 3);
  bag.SetNumber("c", 4);
  // The order ignores case too: by byte value "Name" would come before "b" and "c".
  EXPECT_EQ(Names(bag), "A,b,c,Name,");
  bag.Delete("missing");
  bag.Delete("B");
  EXPECT_EQ(Names(bag), "A,c,Name,");
  MemoryProperties never;
  never.Delete("x");
  EXPECT_EQ(never.GetType("x"), Properties::TYPE_NONE);
  EXPECT_TRUE(never.EnumProperties().empty());
}

TEST(MemoryProperties, GettersAndTheirErrors) {
  MemoryProperties bag;
  bag.SetNumber("n", 7);
  bag.SetBinary("b", Bytes("xy"));
  // A getter with a default returns it on a type mismatch as well as on a missing name; without a
  // default the same mismatch throws, as checked below.
  EXPECT_STREQ(bag.GetString("n", "def").c_str(), "def");
  EXPECT_EQ(bag.GetNumber("n", 1), 7u);
  EXPECT_EQ(bag.GetNumber("b", 1), 1u);
  EXPECT_EQ(Str(bag.GetBinary("B")), "xy");
  Error wrong = Catch([&] { bag.GetString("n"); });
  ASSERT_EQ(wrong.GetLayerCount(), 2u);
  EXPECT_EQ(wrong.GetCode(0), ERROR_PROPERTY_TYPE);
  EXPECT_STREQ(wrong.GetText(0).c_str(), "Failed to get the value of property.");
  EXPECT_STREQ(wrong.GetText(1).c_str(),
               "Type of property 'n' is unexpected, 'TYPE_STRING' type is required.");
  Error missing = Catch([&] { bag.GetNumber("none"); });
  EXPECT_EQ(missing.GetCode(0), ERROR_PROPERTY_MISSING);
  EXPECT_EQ(missing.GetCode(1), ERROR_PROPERTY_MISSING);
  EXPECT_STREQ(missing.GetText(1).c_str(), "Property 'none' does not exist.");
}

TEST(MemoryProperties, CopiesShareUntilWritten) {
  MemoryProperties a;
  a.SetString("s", "one");
  MemoryProperties b(a);
  b.SetString("s", "two");
  b.SetNumber("n", 1);
  EXPECT_STREQ(a.GetString("s").c_str(), "one");
  EXPECT_EQ(a.GetType("n"), Properties::TYPE_NONE);
  MemoryProperties c;
  c = a;
  // c was assigned before this, so clearing a must not empty the values c still shows.
  a.Clear();
  EXPECT_TRUE(a.EnumProperties().empty());
  EXPECT_STREQ(c.GetString("s").c_str(), "one");
}

TEST(MemoryProperties, ExportGoldenBytesAndImport) {
  MemoryProperties empty;
  // An empty bag exports no bytes at all, not a header with a count of zero. Import takes such an
  // empty record as nothing to do, which is checked below.
  EXPECT_EQ(empty.Export().GetSize(), 0u);
  MemoryProperties bag;
  bag.SetNumber("n", 5);
  bag.SetString("s", "v");
  bag.SetBinary("b", Bytes("xy"));
  Binary out = bag.Export();
  // The 70 counts the bytes behind kHeader: 8 for the marker and the entry count, 20 for b, 18 for
  // n and 24 for s. It must be given because the literal holds NULs. Entries come in name order,
  // not in the order they were set, and a string's stored length includes its NUL, so "v" has
  // length 2.
  EXPECT_EQ(Str(out), kHeader + std::string("\x01\0\0\x80\x03\0\0\0"
                                            "\x02\0\0\0\xE9\xFD\0\0b\0\x03\0\0\0\x02\0\0\0xy"
                                            "\x02\0\0\0\xE9\xFD\0\0n\0\x01\0\0\0\x05\0\0\0"
                                            "\x02\0\0\0\xE9\xFD\0\0s\0\x02\0\0\0\x02\0\0\0\xE9\xFD\0\0v\0",
                                            70));
  MemoryProperties back;
  // This value shows that Import adds to the bag instead of replacing its content. It has to be
  // deleted again before the comparison, as it would break the second subset check.
  back.SetNumber("other", 9);
  back.Import(out);
  back.Import(Binary());
  EXPECT_EQ(back.GetNumber("other"), 9u);
  back.Delete("other");
  // Subset checks in both directions together mean that the bags are equal.
  EXPECT_TRUE(bag.IsSubsetOf(back, true));
  EXPECT_TRUE(back.IsSubsetOf(bag, true));
}

TEST(MemoryProperties, MalformedRecords) {
  MemoryProperties bag;
  bag.SetNumber("a", 1);
  bag.SetNumber("b", 2);
  std::string good = Str(bag.Export());
  // The "type 4" case keeps the first 12 bytes of the good record, so the count still says 2, and
  // follows them with an entry z of an unknown type. In the count case the bytes 40 42 0F 00 are
  // 1,000,000 in little-endian order, far more entries than ten bytes can hold.
  struct Case {
    const char* name;
    std::string data;
    uint32_t innerCode;
  } cases[] = {
      {"marker 0x80000002", kHeader + std::string("\x02\0\0\x80\0\0\0\0", 8), ERROR_PROPERTY_DATA},
      {"cut short", good.substr(0, good.size() - 2), ERROR_ARCHIVE_END_OF_DATA},
      {"type 4",
       good.substr(0, 12) + std::string("\x02\0\0\0\xE9\xFD\0\0z\0\x04\0\0\0\0\0\0\0", 18) +
           std::string(12, '\0'),
       ERROR_PROPERTY_DATA},
      {"a million entries in ten bytes",
       kHeader + std::string("\x01\0\0\x80\x40\x42\x0F\0", 8) + "0123456789", ERROR_ARCHIVE_END_OF_DATA},
      {"not an archive", "junk", ERROR_ARCHIVE_INVALID},
  };
  for (const auto& c : cases) {
    MemoryProperties target;
    Error e = Catch([&] { target.Import(Bytes(c.data)); });
    ASSERT_EQ(e.GetLayerCount(), 2u) << c.name;
    EXPECT_EQ(e.GetCode(0), ERROR_PROPERTY_DATA) << c.name;
    EXPECT_STREQ(e.GetText(0).c_str(), "Failed to deserialize properties from external data.");
    EXPECT_EQ(e.GetCode(1), c.innerCode) << c.name;
  }
  MemoryProperties partial;
  // Dropping two bytes cuts into the number of b, the last entry, and leaves the entry a whole.
  Catch([&] { partial.Import(Bytes(good.substr(0, good.size() - 2))); });
  EXPECT_EQ(partial.GetNumber("a"), 1u);  // read before the failure: kept
  // Relies on the marker case staying first in the table, since the text below quotes its value.
  Error v = Catch([&] { partial.Import(Bytes(cases[0].data)); });
  EXPECT_STREQ(v.GetText(1).c_str(), "Incompatible version (0x80000002) of external data was detected.");
  EXPECT_FALSE(v.GetSuggestion().IsEmpty());
}

TEST(MemoryProperties, MergeAndSubset) {
  MemoryProperties src;
  src.SetNumber("Keep", 1);
  src.SetString("Text", "Hello");
  MemoryProperties a;
  // The last argument turns the meaning of the list round: with false only the listed names are
  // taken, with true all but the listed ones. An empty list therefore copies nothing here and
  // everything in the next call.
  a.Merge(src, {}, false);
  EXPECT_TRUE(a.EnumProperties().empty());
  a.Merge(src, {}, true);
  EXPECT_EQ(Names(a), "Keep,Text,");
  MemoryProperties b;
  b.SetNumber("mine", 3);
  b.Merge(src, {"keep"}, false);  // case differs: no match
  EXPECT_EQ(Names(b), "mine,");
  b.Merge(src, {"Keep"}, true);
  EXPECT_EQ(Names(b), "mine,Text,");

  MemoryProperties lower;
  lower.SetString("text", "hello");
  // With false, text = "hello" matches Text = "Hello"; with true the difference in case is enough
  // to fail.
  EXPECT_TRUE(lower.IsSubsetOf(src, false));
  EXPECT_FALSE(lower.IsSubsetOf(src, true));
  EXPECT_TRUE(MemoryProperties().IsSubsetOf(src, true));
  MemoryProperties typed;
  // The type counts as well: the string "1" does not match the number 1.
  typed.SetString("Keep", "1");
  EXPECT_FALSE(typed.IsSubsetOf(src, false));
}

// ---- Registry bags ----

// Bags of this process below one key of its own, so that test processes
// sharing a registry never meet.
std::string P(const std::string& name) {
  // An empty name gives the root itself, which lets the fixture remove everything below it with
  // one deletion.
  std::string root = "CoreValuesTest" + std::to_string(getpid());
  return name.empty() ? root : root + "\\" + name;
}

class RegistryBag : public ::testing::Test {
 protected:
  // Every test starts and ends without the bags these tests use.
  void SetUp() override {
    plat::SetAdministratorForTest(1);
    RemoveBags();
  }
  void TearDown() override {
    // A test may end with the override at 0, as AccessDenied does, and the deletion needs
    // administrator rights. The value -1 is set last for the same reason.
    plat::SetAdministratorForTest(1);
    RemoveBags();
    plat::SetAdministratorForTest(-1);
  }
  static void RemoveBags() {
    // Both roots are cleaned because one test also writes a per-user bag. The deletion must also
    // succeed when there is no bag, as on a first run.
    for (bool perUser : {false, true}) {
      PersistentProperties bag;
      bag.Open(P("").c_str(), perUser);
      bag.DeleteBag();
    }
  }
  // Writes through the registry layer to plant types and unterminated strings for the bag to meet.
  // The path includes SOFTWARE, which PersistentProperties::Open adds by itself. A failed
  // assertion leaves only this helper, not the calling test.
  void SetRaw(const char* path, const char* name, uint32_t type, const std::string& data) {
    plat::HKEY key = nullptr;
    ASSERT_EQ(plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, path, plat::KEY_ALL_ACCESS, false, &key), 0);
    ASSERT_EQ(plat::RegSetValueEx(key, name, type, reinterpret_cast<const uint8_t*>(data.data()),
                                  uint32_t(data.size())),
              0);
    plat::RegCloseKey(key);
  }
};

TEST_F(RegistryBag, NeverWrittenBag) {
  PersistentProperties bag;
  bag.Open(P("NeverWritten").c_str(), false);
  EXPECT_TRUE(bag.IsBagNew());
  EXPECT_TRUE(bag.EnumProperties().empty());
  EXPECT_TRUE(bag.EnumBags().empty());
  EXPECT_EQ(bag.GetType("x"), Properties::TYPE_NONE);
  // Deleting a value and clearing must be quiet when the key itself does not exist.
  bag.Delete("x");
  bag.Clear();
  EXPECT_EQ(bag.GetNumber("x", 42), 42u);
  Error e = Catch([&] { bag.GetNumber("x"); });
  ASSERT_EQ(e.GetLayerCount(), 2u);
  EXPECT_EQ(e.GetCode(0), ERROR_PROPERTY_MISSING);
  EXPECT_STREQ(e.GetText(0).c_str(), "Failed to get the value of property.");
  EXPECT_EQ(e.GetCode(1), 2u);
  EXPECT_EQ(std::string(e.GetText(1).c_str()), "Failed to open registry key 'HKEY_LOCAL_MACHINE\\SOFTWARE\\" +
                                                   P("NeverWritten") +
                                                   "'. The registry value was not found.");
  EXPECT_TRUE(bag.IsBagNew());  // reading never creates the key
}

TEST_F(RegistryBag, ValuesTypesAndRoundTrip) {
  PersistentProperties bag;
  bag.Open(P("Orvane\\Test").c_str(), false);
  bag.SetNumber("Count", 0x01020304);
  EXPECT_FALSE(bag.IsBagNew());
  EXPECT_EQ(bag.GetType("count"), Properties::TYPE_NUMBER);
  bag.SetString("Bindings", "ssl://a;ssl://b");
  bag.SetBinary("Blob", Bytes(std::string("\0\x01\x02", 3)));
  bag.SetBinary("Empty", Binary());
  EXPECT_EQ(bag.GetNumber("Count"), 0x01020304u);
  EXPECT_STREQ(bag.GetString("Bindings").c_str(), "ssl://a;ssl://b");
  EXPECT_EQ(Str(bag.GetBinary("Blob")), std::string("\0\x01\x02", 3));
  EXPECT_EQ(bag.GetBinary("Empty").GetSize(), 0u);
  EXPECT_EQ(Names(bag), "Count,Bindings,Blob,Empty,");  // the store's order

  MemoryProperties copy;
  copy.Import(bag.Export());
  // The registry bag lists its names in the store's order and the memory bag sorts them, so
  // equality is checked by subsets and not by comparing name lists.
  EXPECT_TRUE(copy.IsSubsetOf(bag, true));
  EXPECT_TRUE(bag.IsSubsetOf(copy, true));

  EXPECT_STREQ(bag.GetString("Count", "def").c_str(), "def");
  Error e = Catch([&] { bag.GetString("Count"); });
  EXPECT_EQ(e.GetCode(0), ERROR_PROPERTY_TYPE);
  EXPECT_EQ(std::string(e.GetText(1).c_str()), "Type of registry value 'HKEY_LOCAL_MACHINE\\SOFTWARE\\" +
                                                   P("Orvane\\Test") +
                                                   "\\Count' is unexpected, 'REG_SZ' type is required.");
}

TEST_F(RegistryBag, StringsReadAsNumbersAndForeignValues) {
  SetRaw(("SOFTWARE\\" + P("Raw")).c_str(), "Long", plat::REG_SZ, std::string("longer\0", 7));
  SetRaw(("SOFTWARE\\" + P("Raw")).c_str(), "Short", plat::REG_SZ, std::string("ab\0", 3));
  SetRaw(("SOFTWARE\\" + P("Raw")).c_str(), "NoNul", plat::REG_SZ, std::string("abc", 3));
  SetRaw(("SOFTWARE\\" + P("Raw")).c_str(), "Multi", plat::REG_MULTI_SZ, std::string("a\0b\0\0", 5));
  PersistentProperties bag;
  bag.Open(P("Raw").c_str(), false);
  // The stored size decides which error appears. The 7 bytes of "longer" do not fit a four-byte
  // number, which gives 234 on every layer; the 3 bytes of "ab" fit, so the wrong type is reported
  // instead.
  Error more = Catch([&] { bag.GetNumber("Long"); });
  ASSERT_GE(more.GetLayerCount(), 2u);
  for (uint32_t i = 0; i < more.GetLayerCount(); ++i) EXPECT_EQ(more.GetCode(i), 234u) << i;
  Error type = Catch([&] { bag.GetNumber("Short"); });
  EXPECT_EQ(type.GetCode(0), ERROR_PROPERTY_TYPE);
  EXPECT_NE(std::strstr(type.GetText(1).c_str(), "'REG_DWORD'"), nullptr);
  EXPECT_STREQ(bag.GetString("NoNul").c_str(), "abc");  // ends at the stored size
  EXPECT_EQ(bag.GetType("Multi"), Properties::TYPE_NONE);
  EXPECT_EQ(Names(bag), "Long,Short,NoNul,");
  bag.Clear();
  plat::HKEY key = nullptr;
  ASSERT_EQ(
      plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, ("SOFTWARE\\" + P("Raw")).c_str(), plat::KEY_READ, &key),
      0);
  // The start value 99 makes sure that the zero below was written by the query. The key is read
  // directly because the bag hides the multi-string and could not show whether it is gone.
  uint32_t values = 99;
  EXPECT_EQ(plat::RegQueryInfoKey(key, nullptr, nullptr, &values, nullptr, nullptr), 0);
  plat::RegCloseKey(key);
  EXPECT_EQ(values, 0u);  // every type cleared, also the multi-string
}

TEST_F(RegistryBag, OpenSwitchesRootAndBag) {
  PersistentProperties bag;
  bag.Open(P("Switch").c_str(), false);
  bag.SetNumber("where", 1);
  // The same path below the per-user root is a separate bag, so the value written before must not
  // show here.
  bag.Open(P("Switch").c_str(), true);
  EXPECT_TRUE(bag.IsBagNew());
  bag.SetNumber("where", 2);
  EXPECT_EQ(bag.GetNumber("where"), 2u);
  bag.Open(P("switch").c_str(), false);  // another spelling: reopened
  EXPECT_EQ(bag.GetNumber("where"), 1u);
  // The error text quotes the spelling given to the latest Open, here the lower-case one.
  Error e = Catch([&] { bag.GetNumber("nothere"); });
  EXPECT_NE(std::strstr(e.GetText(1).c_str(), (P("switch") + "\\nothere").c_str()), nullptr);
  bag.SetLocation("CFG://LocalHost", "cfg://LOCALUSER");
  EXPECT_EQ(Catch([&] { bag.SetLocation("cfg://localhost", "cfg://other"); }).GetCode(),
            ERROR_PROPERTY_LOCATION);
}

TEST_F(RegistryBag, DeleteBagIsRecursiveAndIdempotent) {
  PersistentProperties top, nested, deeper;
  top.Open(P("Tree").c_str(), false);
  top.SetNumber("v", 1);
  nested.Open(P("Tree\\Child").c_str(), false);
  nested.SetString("s", "x");
  deeper.Open(P("Tree\\Child\\Grand").c_str(), false);
  deeper.SetNumber("n", 2);
  PersistentProperties other;
  other.Open(P("Tree\\Another").c_str(), false);
  other.SetNumber("n", 3);
  auto bags = top.EnumBags();
  // Only direct children are listed: Grand lies below Child and is not counted.
  ASSERT_EQ(bags.size(), 2u);
  EXPECT_STREQ(bags[0].c_str(), "Another");
  EXPECT_STREQ(bags[1].c_str(), "Child");
  top.DeleteBag();
  EXPECT_TRUE(top.IsBagNew());
  for (const char* name : {"Tree", "Tree\\Child", "Tree\\Child\\Grand", "Tree\\Another"}) {
    // A fresh object is opened for each path, so the answer cannot come from a key that one of the
    // earlier bags still holds.
    PersistentProperties fresh;
    fresh.Open(P(name).c_str(), false);
    EXPECT_TRUE(fresh.IsBagNew()) << name;
  }
  // Deleting a bag that is already gone must not throw.
  top.DeleteBag();
}

TEST_F(RegistryBag, AccessDenied) {
  PersistentProperties bag;
  bag.Open(P("Locked").c_str(), false);
  bag.SetNumber("n", 1);
  plat::SetAdministratorForTest(0);
  // Opened after the rights were dropped, so nothing opened as administrator is reused.
  PersistentProperties user;
  user.Open(P("Locked").c_str(), false);
  EXPECT_EQ(user.GetNumber("n"), 1u);  // reading is allowed
  Error e = Catch([&] { user.SetNumber("n", 2); });
  EXPECT_EQ(e.GetCode(0), ERROR_PROPERTY_ACCESS);
  EXPECT_STREQ(e.GetText(0).c_str(), "Failed to set the value of property.");
  // The last layer carries the registry's own code 5, while layer 0 carries the property code that
  // callers test for.
  EXPECT_EQ(e.GetCode(e.GetLayerCount() - 1), 5u);
  EXPECT_EQ(Catch([&] { user.DeleteBag(); }).GetCode(0), ERROR_PROPERTY_ACCESS);
  // Shows that neither the refused write nor the refused deletion changed the stored value.
  EXPECT_EQ(user.GetNumber("n"), 1u);
}

}  // namespace
