// Path normal form, joins, directory and name, file listing.
#include <gtest/gtest.h>

#include "../src/CompletePath.h"
#include "Error.h"
#include "fmtest.h"

namespace {

// Feeds texts to Path and compares the normal form, the root length and whether the text was
// accepted, then joins onto a directory and splits the result again. A refused Set has to leave
// the earlier value in place, so the tests reuse a Path that already holds one. The listing test
// works on a temporary directory in the real file system.
TEST(Paths, SetNormalForm) {
  struct Case {
    const char* in;
    bool ok;
    const char* text;
    int root;
  } cases[] = {
      {"/dir//sub/./x.so", true, "/dir/sub/x.so", 1},
      {"/", true, "/", 1},
      {"  /a/", true, "/a", 1},
      {"a/../../b", true, "../b", 0},
      {"", true, "", 0},
      {"/../x", false, nullptr, 0},
      {"/a/../..", false, nullptr, 0},
      {"/.hidden/x", true, "/.hidden/x", 1},
      {"dir\\file:1", true, "dir\\file:1", 0},
      {"dir/*.so", true, "dir/*.so", 0},
      {"*/x.so", false, nullptr, 0},
  };
  for (const Case& c : cases) {
    Path p;
    p.Set(BaseString("/unchanged"));
    EXPECT_EQ(c.ok, p.Set(BaseString(c.in))) << c.in;
    EXPECT_STREQ(c.ok ? c.text : "/unchanged", p.GetText().c_str()) << c.in;
    if (c.ok) {
      EXPECT_EQ(c.root, p.GetRootLength()) << c.in;
    }
  }
}

TEST(Paths, JoinDirectoryAndName) {
  Path dir;
  ASSERT_TRUE(dir.Set(BaseString("/p")));
  Path p;
  EXPECT_TRUE(p.Set(dir, BaseString("sub/x.so")));
  EXPECT_STREQ("/p/sub/x.so", p.GetText().c_str());
  EXPECT_TRUE(p.Set(dir, BaseString("../x.so")));
  EXPECT_STREQ("/x.so", p.GetText().c_str());
  // From "/p" the first ".." reaches "/" and the second would climb above it, so the join is
  // refused and p keeps "/x.so".
  EXPECT_FALSE(p.Set(dir, BaseString("../../x.so")));
  EXPECT_STREQ("/x.so", p.GetText().c_str());

  ASSERT_TRUE(p.Set(BaseString("/a/b.so")));
  EXPECT_STREQ("/a", p.GetDirectory().GetText().c_str());
  EXPECT_STREQ("b.so", p.GetName().GetText().c_str());
  ASSERT_TRUE(p.Set(BaseString("/a")));
  EXPECT_STREQ("/", p.GetDirectory().GetText().c_str());
  EXPECT_EQ(1, p.GetDirectory().GetRootLength());
  EXPECT_STREQ("a", p.GetName().GetText().c_str());

  Path rel;
  ASSERT_TRUE(rel.Set(BaseString("x/y")));
  rel.MakeAbsolute();
  EXPECT_TRUE(rel.IsAbsolute());
  // Only the tail is compared, since what goes before it depends on where the test runs.
  EXPECT_NE(std::string::npos, std::string(rel.GetText().c_str()).find("/x/y"));
}

TEST(Paths, ListFilesAndTimes) {
  const std::string dir = fmtest::MakeTempDir("list");
  Path p;
  ASSERT_TRUE(p.Set(BaseString(dir.c_str())));
  std::vector<BaseString> names{BaseString("stale")};
  try {
    // With nothing to match, the listing is expected to throw code 2 rather than return an empty
    // list.
    ListFiles(p, BaseString("*.so"), 0, 0x10, names);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(2u, e.GetCode());
  }
  Path missing;
  ASSERT_TRUE(missing.Set(BaseString((dir + "/missing").c_str())));
  EXPECT_THROW(missing.GetLastWriteTime(), Error);
  EXPECT_GT(p.GetLastWriteTime(), 0u);
}

}  // namespace
