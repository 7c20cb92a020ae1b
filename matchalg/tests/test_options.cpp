#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fmtest.h"
#include "matchalg/options.h"
#include "matchalg/params.h"

namespace {

std::vector<std::vector<int>> g_calls;  // values of each handler call
std::vector<std::string> g_names;

template <int Id>
void Record(void* const* a, int n) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(*static_cast<int*>(a[i]));
  g_calls.push_back(v);
  g_names.push_back(std::to_string(Id));
}
void RecordList(void* const* a, int n) {
  const int* v = static_cast<int*>(a[0]);
  g_calls.emplace_back(v, v + n);
  g_names.push_back("list");
}

const ma::OptSpec kSpecs[] = {
    {"securityLevel:%d", Record<0>}, {"maxNeigh:%d", Record<1>}, {"passMinu:%d", Record<2>},
    {"failMinu:%d", Record<3>},      {"pair:%d %d", Record<4>},  {"many:*%d", RecordList},
};
constexpr int kNSpecs = 6;

int ParseLine(const std::string& line) {
  g_calls.clear();
  g_names.clear();
  return ma::supergetopt3(ma::SplitLine("X " + line), kSpecs, kNSpecs);
}

TEST(OptionParser, SplitLineTokens) {
  setenv("MA_TEST_HOME", "/home/u", 1);
  unsetenv("MA_TEST_UNSET");
  struct Case {
    std::string in;
    std::vector<std::string> out;
  } cases[] = {
      {"X securityLevel = 2 # level", {"X", "securityLevel", "2"}},
      {"X a,b;;c\td\r\ne", {"X", "a", "b", "c", "d"}},
      {"X /* passMinu 4 */ failMinu 5", {"X", "failMinu", "5"}},
      {"X /* never closed", {"X"}},
      {"X $MA_TEST_HOME/x", {"X", "/home/u/x"}},
      {"X pre-$MA_TEST_UNSET-post", {"X", "pre--post"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ma::SplitLine(c.in), c.out) << c.in;
}

TEST(OptionParser, HandlersAndResults) {
  EXPECT_EQ(ParseLine("securityLevel=2 # comment"), 0);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0], std::vector<int>{2});

  // An extra value is reported as extra argument #2 and makes the line bad.
  testing::internal::CaptureStderr();
  EXPECT_EQ(ParseLine("maxNeigh 12 13"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Extra arg #2 is <13>\n");
  EXPECT_EQ(g_calls[0], std::vector<int>{12});

  testing::internal::CaptureStderr();
  EXPECT_EQ(ParseLine("passMinu"), ~2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "User did not supply enough arguments to option name <passMinu> Expected 1 Got 0\n");

  EXPECT_EQ(ParseLine("/* passMinu 4 */ failMinu 5"), 0);
  ASSERT_EQ(g_names, std::vector<std::string>{"3"});

  EXPECT_EQ(ParseLine("pair 3 4 many 1 2 3 securityLevel 1"), 0);
  EXPECT_EQ(g_calls, (std::vector<std::vector<int>>{{3, 4}, {1, 2, 3}, {1}}));

  testing::internal::CaptureStderr();
  EXPECT_EQ(ParseLine("pair 3 failMinu"), ~4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            " Getval: Bad argument. Expected integer\nUser did not supply enough arguments to option name <pair>\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(ParseLine("pair 3 x"), ~4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            " Getval: Bad argument. Expected integer\nUser did not supply correct arguments to option name <pair>\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(ParseLine("many securityLevel 2"), ~5);
  testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  EXPECT_EQ(ParseLine("many 1 q"), ~5);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Var arg list bad data type for option <many>"),
            std::string::npos);
}

TEST(OptionParser, GetvalConversions) {
  char c;
  short s;
  int i;
  float f;
  double d;
  char str[200];
  testing::internal::CaptureStderr();
  EXPECT_EQ(ma::Getval("a", ma::kOptChar, &c), 0);
  EXPECT_EQ(c, 'a');
  EXPECT_EQ(ma::Getval("ab", ma::kOptChar, &c), -1);
  EXPECT_EQ(ma::Getval("-7", ma::kOptShort, &s), 0);
  EXPECT_EQ(s, -7);
  EXPECT_EQ(ma::Getval("40000", ma::kOptShort, &s), -1);
  EXPECT_EQ(ma::Getval("12x", ma::kOptInt, &i), -1);
  EXPECT_EQ(ma::Getval("0.25", ma::kOptFloat, &f), 0);
  EXPECT_FLOAT_EQ(f, 0.25f);
  EXPECT_EQ(ma::Getval("1e3", ma::kOptDouble, &d), 0);
  EXPECT_EQ(ma::Getval(std::string(300, 'z'), ma::kOptString, str), 0);
  EXPECT_EQ(std::string(str).size(), 199u);
  EXPECT_EQ(ma::Getval("1", 9, &i), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Getval: Bad argument type 9"), std::string::npos);
  std::vector<int> kinds;
  EXPECT_EQ(ma::Parse_Format("%f %lf %c %hd %d %s", kinds), 6);
  EXPECT_EQ(kinds, (std::vector<int>{3, 4, 0, 1, 2, 5}));
  testing::internal::CaptureStderr();
  EXPECT_EQ(ma::Parse_Format("%d %q", kinds), -1);
  testing::internal::GetCapturedStderr();
}

std::string WriteFile(const std::string& name, const std::string& text) {
  const std::string path = fmtest::MakeTempDir("cfg") + "/" + name;
  std::ofstream(path) << text;
  return path;
}

TEST(Params, QualityConfigStopsAtBadLine) {
  ma::LoadDefaults();
  const std::string path = WriteFile("q.cfg", "offsets 7 9\nregion 40 # comment\nfragThresh oops\nkylen 5\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(ma::ReadQualityConfig(path.c_str()), -2);
  testing::internal::GetCapturedStderr();
  const ma::Params& p = ma::GetParams();
  EXPECT_EQ(p.offsets[0], 7);
  EXPECT_EQ(p.offsets[1], 9);
  EXPECT_EQ(p.region, 40);
  EXPECT_EQ(p.kylen, 3);  // after the bad line: not read

  testing::internal::CaptureStderr();
  EXPECT_EQ(ma::ReadQualityConfig("/nonexistent/q.cfg"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "config file </nonexistent/q.cfg> not found\n");

  // sensorType 0 restores the built-in sample grid after reading.
  ma::LoadDefaults();
  int32_t pts[16][2] = {};
  ma::SetParam(2, pts);
  int w = 500;
  ma::SetParam(3, &w);
  EXPECT_EQ(ma::ReadQualityConfig(nullptr), 0);
  EXPECT_EQ(ma::GetParams().samplePoints[0][0], 135);
  EXPECT_EQ(ma::GetParams().refWidth, 300);
}

TEST(Params, EnhanceConfigWarnsAndGoesOn) {
  ma::LoadDefaults();
  const std::string path =
      WriteFile("e.cfg", "border_left 10\nboundAdjust x\nbgNoiseThresh=25 upMaxWidth 9 boundAdjust 2.5\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(ma::ReadEnhanceConfig(path.c_str()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            " Getval: Bad argument. Expected float\n"
            "User did not supply correct arguments to option name <boundAdjust>\n"
            "WARNING: Configuration file has bad line at <X boundAdjust x\n>\n");
  const ma::Params& p = ma::GetParams();
  EXPECT_EQ(p.borderLeft, 10);
  EXPECT_EQ(p.bgNoiseThresh, 25);
  EXPECT_EQ(p.widths[0], 3);
  EXPECT_EQ(p.widths[1], 9);
  EXPECT_DOUBLE_EQ(p.boundAdjust, 2.5);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ma::ReadEnhanceConfig("/nonexistent/e.cfg"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Configuration file </nonexistent/e.cfg> failed to open. Using defaults.\n");
  ma::LoadDefaults();
}

TEST(Params, SecurityPresets) {
  ma::LoadDefaults();
  ma::MaxTranslationGiven() = 0;
  ma::AngTolGiven() = 0;
  ma::ApplySecurityLevel(3);
  const ma::Params once = ma::GetParams();
  ma::ApplySecurityLevel(3);
  EXPECT_EQ(std::memcmp(&once, &ma::GetParams(), sizeof once), 0) << "presets are idempotent";
  const ma::Params& p = ma::GetParams();
  EXPECT_EQ(p.neighAngTol, 20.0f);  // 0.24 * 256 / pi, rounded
  EXPECT_EQ(p.relAngTol, 26.0f);
  EXPECT_EQ(p.D[0], static_cast<int>(39321.6 / (0.32f * 81.48733f) + 0.5));
  EXPECT_EQ(p.D[3], 3277);
  EXPECT_EQ(p.D[5], 512);

  // Level outside 1..5 applies 3; a configured angTol survives presets, passCorr does not.
  float angTol = 1.0f, passCorr = 0.5f;
  ma::SetParam(79, &angTol);
  ma::AngTolGiven() = 2;
  ma::SetParam(95, &passCorr);
  ma::ApplySecurityLevel(5);
  EXPECT_EQ(ma::GetParams().angTol, 1.0f);
  EXPECT_FLOAT_EQ(ma::GetParams().passCorr, 0.88f);
  EXPECT_EQ(ma::GetParams().maxTranslation, 175);
  ma::ApplySecurityLevel(9);
  EXPECT_EQ(ma::GetParams().securityLevel, 3);
  EXPECT_EQ(ma::GetParams().maxTranslation, 200);
  ma::AngTolGiven() = 0;

  // Set parameter copies by number and ignores unassigned numbers.
  int v = 77;
  EXPECT_EQ(ma::SetParam(6, &v), 0);
  EXPECT_EQ(ma::SetParam(105, &v), 0);
  EXPECT_EQ(ma::GetParams().maximumScore, 77);
  ma::LoadDefaults();
}

}  // namespace
