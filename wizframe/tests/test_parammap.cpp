// The parameter map of identification strings: parsing, lookup, changes and
// the written form.
#include <gtest/gtest.h>
#include <string>
#include "wizframe/ParamMap.h"

namespace {

struct ParseCase {
  const char* text;
  bool append;
  size_t added;
  const char* formatted;
};

TEST(ParamMap, ParsesItemsIntoUpperCaseKeysInByteOrder) {
  // clang-format off
  const ParseCase cases[] = {
      {" passtype = local ; Remote=1 ;", false, 2, "PASSTYPE=local;REMOTE=1"},   // blanks go, keys upper
      {"a=1;;b;=2;c=", false, 3, "=2;A=1;C="},                                  // no "=": ignored
      {"key=val=ue;x = y z ", false, 2, "KEY=val;X=y z"},                        // value ends at the next "="
      {"lgn==1", false, 1, "LGN=1"},                                             // a run of "=" cuts once
      {"LGN=1=2;a=1==2;b = == 3 ==4", false, 3, "A=1;B=;LGN=1"},                  // a second run ends it
      {"lgn;LGN;c==;d===", false, 2, "C=;D="},                                   // a run with nothing after
      {"PASSTYPE=ServerPassport/x; REMOTE=1; BIODEV=/d; BIOACCESS=/a", false, 4,
       "BIOACCESS=/a;BIODEV=/d;PASSTYPE=ServerPassport/x;REMOTE=1"},
      {"passtype = ServerPassport/x;;remote= 1 ;biodev =/d; bioaccess=/a;", false, 4,
       "BIOACCESS=/a;BIODEV=/d;PASSTYPE=ServerPassport/x;REMOTE=1"},            // reads like the provider's
      {"b=1;a=2;B=3", false, 2, "A=2;B=3"},                                      // a later duplicate wins
      {"Zeta=1;alpha=2;_x=3", false, 3, "ALPHA=2;ZETA=1;_X=3"},                  // byte order of the keys
      {"", false, 0, ""},
  };
  // clang-format on
  for (const ParseCase& c : cases) {
    ParamMap map;
    EXPECT_EQ(c.added, map.Parse(c.text, c.append)) << c.text;
    EXPECT_STREQ(c.formatted, map.Format().c_str()) << c.text;
  }
}

TEST(ParamMap, AppendCountsOnlyNewKeysAndWithoutAppendStartsOver) {
  ParamMap map;
  EXPECT_EQ(2u, map.Parse("PASSPORT=x;DATABASE=d", false));
  EXPECT_EQ(0u, map.Parse("passport=x;database=d", true)) << "the same keys again are not new";
  EXPECT_EQ(1u, map.Parse("REMOTE=1", true));
  EXPECT_STREQ("DATABASE=d;PASSPORT=x;REMOTE=1", map.Format().c_str());
  EXPECT_EQ(1u, map.Parse("REMOTE=0", false));
  EXPECT_STREQ("REMOTE=0", map.Format().c_str());
  EXPECT_EQ(0u, map.Parse(nullptr, false));
  EXPECT_EQ(0u, map.Size()) << "a missing text still clears without append";
}

TEST(ParamMap, GetSetAndIndexTreatCaseAsSpecified) {
  ParamMap map;
  map.Parse("Remote=1", false);
  EXPECT_STREQ("1", map.Get("remote").c_str());
  EXPECT_STREQ("", map.Get("missing").c_str());
  EXPECT_EQ(1u, map.Size()) << "Get inserts nothing";

  EXPECT_TRUE(map.Set("database", BaseString("HOME")));
  EXPECT_STREQ("DATABASE=HOME;REMOTE=1", map.Format().c_str());

  map["lower"] = BaseString("kept");  // the index takes the key as given
  EXPECT_STREQ("", map.Get("lower").c_str()) << "Get looks for LOWER";
  EXPECT_STREQ("DATABASE=HOME;REMOTE=1;lower=kept", map.Format().c_str());

  EXPECT_TRUE(map.Set("Remote"));
  EXPECT_FALSE(map.Set("Remote")) << "removing a missing key";
  EXPECT_FALSE(map.Set(nullptr));
  EXPECT_FALSE(map.Set(nullptr, BaseString("x")));
  EXPECT_STREQ("DATABASE=HOME;lower=kept", map.Format().c_str());
}

}  // namespace
