// String resources by module and id, the compiled resource image behind
// them, and the bitmaps and animation clips that come with it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BaseString.h"
#include "fmtest.h"
#include "plat/error.h"
#include "plat/gfx.h"
#include "plat/module.h"
#include "plat/msgbox.h"
#include "plat/resource.h"

namespace {

// Checks how strings, bitmaps and animation clips are found in resource images: the test program's
// own, that of a loaded library, and some built by hand. Strings lie in blocks of sixteen; an id
// selects block id / 16 + 1 and entry id % 16 in it, and each entry is a length followed by that
// many UTF-16 units without a terminator. Damaged images and clips have to be refused without
// reading past their data. The last part runs the resource compiler on bad scripts, expecting a
// failing exit code and no output file.
std::u16string Units(void* module, uint32_t id, bool* ok) {
  uint32_t n = 0xDEAD;
  const char16_t* p = nullptr;
  *ok = LoadResString(module, id, &n, &p);
  return *ok ? std::u16string(p, n) : std::u16string();
}

TEST(ResStrings, EntriesAcrossBlocks) {
  struct Case {
    uint32_t id;
    const char16_t* text;
  } cases[] = {
      {0, u"zero"},
      {1, u"&Details <<"},
      {2, u"&Details >>"},
      {15, u"last of the first block"},
      {16, u"first of the second block"},
      {40, u"Grüße \U0001F600"},
      {65535, u"top"},
      {5, u""},  // inside a present block, not defined
      {31, u""},
  };
  for (const Case& c : cases) {
    bool ok = false;
    EXPECT_EQ(Units(nullptr, c.id, &ok), c.text) << c.id;
    EXPECT_TRUE(ok) << c.id;
  }
  // The program's own handle names the same module as null.
  bool ok = false;
  EXPECT_EQ(Units(plat::ProgramModule(), 2, &ok), u"&Details >>");
}

TEST(ResStrings, PointsIntoTheResourceData) {
  uint32_t n1 = 0, n2 = 0;
  const char16_t* a = nullptr;
  const char16_t* b = nullptr;
  ASSERT_TRUE(LoadResString(nullptr, 1, &n1, &a));
  ASSERT_TRUE(LoadResString(nullptr, 1, &n2, &b));
  EXPECT_EQ(a, b);  // not copied
  const void* block = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(plat::FindResourceData(nullptr, plat::RT_STRING, 1, &block, &size));
  auto* base = static_cast<const uint8_t*>(block);
  auto* p = reinterpret_cast<const uint8_t*>(a);
  EXPECT_GT(p, base);
  // Equality is allowed, because a string may end exactly where its block ends.
  EXPECT_LE(p + 2 * n1, base + size);
  // Not terminated: the next entry's length follows directly.
  const char16_t* two = nullptr;
  uint32_t n = 0;
  ASSERT_TRUE(LoadResString(nullptr, 2, &n, &two));
  // "&Details <<" has 11 units, so entry 2's text starts 22 bytes after p, plus 2 for its own
  // length word.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(two), p + 2 * n1 + 2);
}

TEST(ResStrings, MissingBlockTracesAssertsAndFails) {
  struct Case {
    void* module;
    uint32_t id;
    uint32_t error;
  } cases[] = {
      {nullptr, 100, 1814},                        // no block 7
      {nullptr, 0x10000, 1814},                    // past every block
      {reinterpret_cast<void*>(0x1234), 1, 1812},  // a module without resources
  };
  for (const Case& c : cases) {
    // Counted relative to the value before the call, since other failed lookups in the same
    // process raise the counter too.
    uint32_t before = plat::FailedAssertionCount();
    // The 77 and the null pointer are marks: a failed lookup must leave both outputs as they were.
    uint32_t n = 77;
    const char16_t* p = nullptr;
    EXPECT_FALSE(LoadResString(c.module, c.id, &n, &p)) << c.id;
    EXPECT_EQ(plat::GetLastError(), c.error) << c.id;
    EXPECT_EQ(plat::FailedAssertionCount(), before + 1) << c.id;
    EXPECT_EQ(n, 77u);
    EXPECT_EQ(p, nullptr);
  }
}

TEST(ResStrings, BaseStringAndWideString) {
  BaseString s("old");
  EXPECT_TRUE(s.LoadString(nullptr, 40));
  // The units are converted to UTF-8, and the surrogate pair of the last character becomes one
  // sequence of four bytes.
  EXPECT_STREQ(s.GetBegin(), "Grüße \xF0\x9F\x98\x80");
  EXPECT_TRUE(s.LoadString(nullptr, 5));
  EXPECT_TRUE(s.IsEmpty());
  // Set again so that the failing load has something to clear: a failure leaves the string empty,
  // not with its old text.
  s = "old";
  EXPECT_FALSE(s.LoadString(nullptr, 100));
  EXPECT_TRUE(s.IsEmpty());

  WideString w;
  EXPECT_TRUE(w.LoadString(nullptr, 16));
  EXPECT_EQ(std::u16string(w.GetBegin()), u"first of the second block");
  EXPECT_FALSE(w.LoadString(nullptr, 100));
  EXPECT_TRUE(w.IsEmpty());
}

TEST(ResStrings, ResourcesBelongToTheirModule) {
  std::string path = fmtest::BinPath("res_strings.so");
  plat::HMODULE lib = plat::LoadLibrary(path.c_str());
  ASSERT_NE(lib, nullptr) << plat::LoaderMessage();
  BaseString s;
  EXPECT_TRUE(s.LoadString(lib, 1));
  EXPECT_STREQ(s.GetBegin(), "plugin one");
  // The same id in the program still gives the program's text, so loading the library did not hide
  // it.
  EXPECT_TRUE(s.LoadString(nullptr, 1));
  EXPECT_STREQ(s.GetBegin(), "&Details <<");
  EXPECT_TRUE(plat::FreeLibrary(lib));
  // Gone with the library.
  EXPECT_FALSE(plat::FindResourceData(lib, plat::RT_STRING, 1, nullptr, nullptr));
}

// A registered image of our own, built by hand, in aligned storage inside
// the test program.
struct HandImage {
  // The alignment matters because the image check refuses an unaligned start. Header and directory
  // take 28 bytes, which leaves room for 114 units of data.
  alignas(16) uint8_t bytes[256] = {};
  size_t size = 0;
  void U32(uint32_t v) {
    std::memcpy(bytes + size, &v, 4);
    size += 4;
  }
  void U16(uint16_t v) {
    std::memcpy(bytes + size, &v, 2);
    size += 2;
  }
};

// Builds an image with a single item. The head holds the magic at 0, the version at 4 and the item
// count at 8; the directory entry holds type at 12, id at 16, data offset at 20 and data size at
// 24, and the data starts at 28. The damage tests patch these offsets directly, so they must
// change together. A claimedSize of 0 stands for the true size.
HandImage Image(uint32_t type, uint32_t id, const std::vector<uint16_t>& data, uint32_t claimedSize = 0) {
  HandImage im;
  std::memcpy(im.bytes, "FMRS", 4);
  im.size = 4;
  im.U32(1);
  im.U32(1);
  im.U32(type);
  im.U32(id);
  im.U32(28);
  im.U32(claimedSize ? claimedSize : uint32_t(data.size() * 2));
  for (uint16_t v : data) im.U16(v);
  return im;
}

TEST(ResStrings, DamagedImagesAreRefused) {
  HandImage good = Image(plat::RT_STRING, 1, {0, 1, u'x'});
  EXPECT_TRUE(plat::CheckResourceImage(good.bytes, good.size));
  struct Case {
    const char* what;
    HandImage im;
    size_t size;
  };
  std::vector<Case> cases;
  // Eleven bytes end inside the 12-byte head, before the item count is complete.
  cases.push_back({"short", good, 11});
  HandImage magic = good;
  magic.bytes[0] = 'X';
  cases.push_back({"magic", magic, good.size});
  HandImage version = good;
  version.bytes[4] = 2;
  cases.push_back({"version", version, good.size});
  HandImage count = good;
  // At 16 bytes each, 200 directory entries would need 3200 bytes, and the image has 34.
  count.bytes[8] = 200;
  cases.push_back({"count past the end", count, good.size});
  // Offset 28 plus this size wraps to 12 in 32 bits, so a check that adds them in that width would
  // accept the item.
  cases.push_back({"item past the end", Image(plat::RT_STRING, 1, {0, 1, u'x'}, 0xFFFFFFF0), good.size});
  HandImage odd = good;
  odd.bytes[20] = 27;
  cases.push_back({"misaligned item", odd, good.size});
  HandImage inDir = good;
  // Offset 12 is aligned and the 6 bytes from there lie within the image, so only the overlap with
  // the directory, bytes 12 to 27, is wrong.
  inDir.bytes[20] = 12;
  cases.push_back({"item over the directory", inDir, good.size});
  for (const Case& c : cases) {
    EXPECT_FALSE(plat::CheckResourceImage(c.im.bytes, c.size)) << c.what;
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_DATA) << c.what;
  }
  EXPECT_FALSE(plat::CheckResourceImage(good.bytes + 2, good.size - 2));  // unaligned
}

TEST(ResStrings, DamagedBlockNeverReadsPastIt) {
  // One block, id 4000: lengths that claim more than the block holds.
  static HandImage im = Image(plat::RT_STRING, 4000, {2, u'a', u'b', 9, u'c'});
  ASSERT_TRUE(plat::RegisterResourceImage(im.bytes, im.size));
  // Turns the block id back into its first string id: 3999 * 16 = 63984.
  uint32_t base = (4000 - 1) * 16;
  bool ok = false;
  EXPECT_EQ(Units(nullptr, base, &ok), u"ab");
  EXPECT_TRUE(ok);
  // Entry 1 claims 9 units where only one is left, so it fails. Entries are found by stepping over
  // the ones before, so the remaining fourteen cannot be reached either.
  for (uint32_t i = 1; i < 16; ++i) {
    EXPECT_EQ(Units(nullptr, base + i, &ok), u"") << i;
    EXPECT_FALSE(ok) << i;
  }
  // The block was found through the null module, so it has to be taken out again before other
  // tests look up strings there.
  plat::UnregisterResourceImage(im.bytes);
}

TEST(ResStrings, BitmapsAndAnimations) {
  std::vector<uint8_t> dib;
  ASSERT_TRUE(plat::FindBitmapResource(plat::ProgramModule(), 7, &dib));
  ASSERT_GE(dib.size(), 40u);
  int32_t w = 0, h = 0;
  // A device-independent bitmap starts with a 40-byte header that has the width at offset 4 and
  // the height at 8.
  std::memcpy(&w, dib.data() + 4, 4);
  std::memcpy(&h, dib.data() + 8, 4);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 2);
  EXPECT_TRUE(plat::FindBitmapResource(nullptr, 7, &dib));

  plat::Animation a;
  ASSERT_TRUE(plat::LoadAnimation(nullptr, 9, &a));
  EXPECT_EQ(a.width, 2);
  EXPECT_EQ(a.height, 2);
  ASSERT_EQ(a.frames.size(), 2u);
  EXPECT_EQ(a.frames[0].delayMs, 100u);
  EXPECT_EQ(a.frames[1].delayMs, 50u);
  EXPECT_EQ(a.frames[1].bitmapId, 7u);
  EXPECT_FALSE(plat::LoadAnimation(nullptr, 10, &a));
  EXPECT_EQ(plat::GetLastError(), 1814u);

  // Clips whose frame count runs past the data are refused.
  const uint8_t clip[] = {'F', 'M', 'A', 'N', 2, 0, 2, 0, 3, 0, 0, 0, 100, 0, 0, 0, 7, 0, 0, 0};
  // The head takes 12 bytes and each frame 8. Three frames need 36 bytes but only 20 are given;
  // with the count changed to 1 below, 12 + 8 = 20 fits exactly.
  EXPECT_TRUE(plat::ParseAnimation(clip, 20 - 0, &a) == false);
  uint8_t one[sizeof clip];
  std::memcpy(one, clip, sizeof clip);
  one[8] = 1;
  EXPECT_TRUE(plat::ParseAnimation(one, sizeof one, &a));
  // One byte less than the head itself.
  EXPECT_FALSE(plat::ParseAnimation(one, 11, &a));
}

}  // namespace

namespace {

// Binary mode keeps the bytes as given, which the invalid UTF-8 scripts need. A failed assertion
// returns from this helper only.
void WriteText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

bool Exists(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

TEST(ResourceCompiler, RefusesBadInputAtBuildTime) {
  std::string dir = fmtest::MakeTempDir("fmrc");
  // The bitmap is copied next to the scripts, which name it without a directory.
  WriteText(dir + "/red.bmp", fmtest::ReadFile(std::string(FM_SOURCE_DIR) + "/corelib/tests/res_red.bmp"));
  WriteText(dir + "/note.txt",
            "not a picture at all, but long enough to pass a size check of fifty-four bytes");
  struct Case {
    const char* what;
    const char* rc;
  } cases[] = {
      {"missing bitmap file", "BITMAP 1 \"absent.png\"\n"},
      {"not a bitmap", "BITMAP 1 \"note.txt\"\n"},
      {"frame names a missing bitmap", "BITMAP 1 \"red.bmp\"\nANIMATION 2, 4, 4\nBEGIN\n FRAME 10, 3\nEND\n"},
      {"animation without frames", "ANIMATION 2, 4, 4\nBEGIN\nEND\n"},
      {"animation size", "BITMAP 1 \"red.bmp\"\nANIMATION 2, 0, 4\nBEGIN\n FRAME 10, 1\nEND\n"},
      {"string not UTF-8", "STRINGTABLE\nBEGIN\n 1 \"\xC3\x28\"\nEND\n"},
      {"surrogate in UTF-8", "STRINGTABLE\nBEGIN\n 1 \"\xED\xA0\x80\"\nEND\n"},
      {"string id", "STRINGTABLE\nBEGIN\n 65536 \"x\"\nEND\n"},
      {"bitmap twice", "BITMAP 1 \"red.bmp\"\nBITMAP 1 \"red.bmp\"\n"},
  };
  for (const Case& c : cases) {
    std::string out = dir + "/out.cpp";
    WriteText(dir + "/in.rc", c.rc);
    EXPECT_NE(fmtest::Run({fmtest::BinPath("fmrc"), dir + "/in.rc", out, out + ".d"}), 0) << c.what;
    // The check means something only while no earlier run has left this file behind, so the one
    // good script has to come after the loop.
    EXPECT_FALSE(Exists(out)) << c.what;
  }

  // A good file names its bitmaps as dependencies, so edits rebuild it.
  WriteText(dir + "/in.rc", "BITMAP 1 \"red.bmp\"\nSTRINGTABLE\nBEGIN\n 17 \"x\"\nEND\n");
  std::string out = dir + "/out.cpp";
  ASSERT_EQ(fmtest::Run({fmtest::BinPath("fmrc"), dir + "/in.rc", out, out + ".d"}), 0);
  EXPECT_NE(fmtest::ReadFile(out + ".d").find(dir + "/red.bmp"), std::string::npos);
  EXPECT_NE(fmtest::ReadFile(out).find("RegisterBitmapResource"), std::string::npos);
}

}  // namespace
