/*
 * Checks the path of an option line from raw text to stored parameter: splitting into tokens,
 * converting values, calling handlers, then reading whole configuration files into the matcher's
 * parameters. The parser tests record handler calls in two globals that ParseLine clears before
 * each line. The later tests work on the library's shared parameters, so they load defaults first
 * and restore them at the end, and a test that skips this leaks settings into the next. Error text
 * goes to stderr and is mostly compared literally, so wording and line breaks are part of what is
 * tested.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "fmtest.h"
#include "matchalg/library.h"
#include "matchalg/matcher.h"
#include "matchalg/options.h"
#include "matchalg/params.h"
#include "synth.h"

namespace {

std::vector<std::vector<int>> gsCalls;  // values of each handler call
// Runs parallel to gsCalls: entry k names the handler that received the values in gsCalls[k].
std::vector<std::string> gsNames;

// A template because the table takes plain handlers without user data, so the Id has to be part of
// the function. Each a[i] points to its own converted int, which makes this fit only formats made
// of %d.
template <int Id>
void Record(void* const* a, int n) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(*static_cast<int*>(a[i]));
  gsCalls.push_back(v);
  gsNames.push_back(std::to_string(Id));
}
// For a "*" format the values arrive differently: a[0] points to n consecutive ints, where Record
// gets one pointer per value.
void RecordList(void* const* a, int n) {
  const int* v = static_cast<int*>(a[0]);
  gsCalls.emplace_back(v, v + n);
  gsNames.push_back("list");
}

// The position in this table is part of the results: a failing option is reported as the
// complement of its index. passMinu at index 2 gives ~2, which is -3, and many at index 5 gives
// ~5, which is -6. New entries belong at the end, or the expectations below shift.
const ma::OptSpec kSpecs[] = {
    {"securityLevel:%d", Record<0>}, {"maxNeigh:%d", Record<1>}, {"passMinu:%d", Record<2>},
    {"failMinu:%d", Record<3>},      {"pair:%d %d", Record<4>},  {"many:*%d", RecordList},
};
// Has to equal the number of entries in kSpecs, since the parser is told the count separately.
constexpr int kNSpecs = 6;

// The leading X fills the place of a program name, so the options start at the second token. The
// result is 0 for a good line, 1 for a surplus value, and ~index for an option whose values are
// missing or wrong.
int ParseLine(const std::string& line) {
  gsCalls.clear();
  gsNames.clear();
  return ma::supergetopt3(ma::SplitLine("X " + line), kSpecs, kNSpecs);
}

// Equals signs, commas, semicolons and blanks separate tokens, and runs of them yield no empty
// token. A # or a line end drops the rest, so the "e" after \r\n is lost. An unclosed comment
// swallows everything behind it.
TEST(OptionParser, SplitLineTokens) {
  // Both variables are fixed here so the result does not depend on the environment the tests run
  // in. A variable's name ends at "/" or "-", and an unset one expands to nothing.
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
  ASSERT_EQ(gsCalls.size(), 1u);
  EXPECT_EQ(gsCalls[0], std::vector<int>{2});

  // An extra value is reported as extra argument #2 and makes the line bad.
  testing::internal::CaptureStderr();
  // The handler has already received 12 when the surplus 13 is noticed, so a result of 1 does not
  // mean that nothing was applied.
  EXPECT_EQ(ParseLine("maxNeigh 12 13"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Extra arg #2 is <13>\n");
  EXPECT_EQ(gsCalls[0], std::vector<int>{12});

  testing::internal::CaptureStderr();
  EXPECT_EQ(ParseLine("passMinu"), ~2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "User did not supply enough arguments to option name <passMinu> Expected 1 Got 0\n");

  EXPECT_EQ(ParseLine("/* passMinu 4 */ failMinu 5"), 0);
  ASSERT_EQ(gsNames, std::vector<std::string>{"3"});

  // One line may hold several options. The open-ended list of "many" ends where the next token is
  // an option name, so it takes 1 2 3 and leaves securityLevel to be parsed as usual.
  EXPECT_EQ(ParseLine("pair 3 4 many 1 2 3 securityLevel 1"), 0);
  EXPECT_EQ(gsCalls, (std::vector<std::vector<int>>{{3, 4}, {1, 2, 3}, {1}}));

  testing::internal::CaptureStderr();
  // The second value is missing because failMinu is itself an option name, hence "enough
  // arguments". In the next case x is no option name, so the same failure is worded "correct
  // arguments". Both return ~4, the index of pair.
  EXPECT_EQ(ParseLine("pair 3 failMinu"), ~4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            " Getval: Bad argument. Expected integer\nUser did not supply enough arguments to option name "
            "<pair>\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(ParseLine("pair 3 x"), ~4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            " Getval: Bad argument. Expected integer\nUser did not supply correct arguments to option name "
            "<pair>\n");
  testing::internal::CaptureStderr();
  // A list needs at least one value: an option name directly after "many" fails with ~5. The
  // stderr text is captured here just to keep it out of the test output.
  EXPECT_EQ(ParseLine("many securityLevel 2"), ~5);
  testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  EXPECT_EQ(ParseLine("many 1 q"), ~5);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Var arg list bad data type for option <many>"),
            std::string::npos);
}

// A conversion has to consume the whole token and fit the target type: "12x" and "ab" fail on
// leftover characters, and 40000 fails because a short ends at 32767.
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
  // The 300 characters are cut to 199 plus the terminator, which exactly fills str. A smaller
  // buffer for a %s value would be overrun.
  EXPECT_EQ(std::string(str).size(), 199u);
  EXPECT_EQ(ma::Getval("1", 9, &i), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Getval: Bad argument type 9"), std::string::npos);
  std::vector<int> kinds;
  EXPECT_EQ(ma::Parse_Format("%f %lf %c %hd %d %s", kinds), 6);
  // The kinds come out in format order as the numbers Getval takes: %c is 0, %hd 1, %d 2, %f 3,
  // %lf 4 and %s 5.
  EXPECT_EQ(kinds, (std::vector<int>{3, 4, 0, 1, 2, 5}));
  testing::internal::CaptureStderr();
  // One unknown conversion fails the whole format, even though the %d before it is valid.
  EXPECT_EQ(ma::Parse_Format("%d %q", kinds), -1);
  testing::internal::GetCapturedStderr();
}

std::string WriteFile(const std::string& name, const std::string& text) {
  const std::string path = fmtest::MakeTempDir("cfg") + "/" + name;
  // The temporary stream is destroyed at the end of this statement, so the text is flushed and the
  // file closed before a reader opens the path.
  std::ofstream(path) << text;
  return path;
}

// This reader gives up at the first bad line with -2 and does not roll back: offsets and region
// from the lines above stay set, while kylen below keeps its default of 3.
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
  // A zeroed grid and a width of 500 differ from the built-in values, so the 135 and 300 checked
  // below can only come from the restore. A null path reads no file and still succeeds.
  int32_t pts[16][2] = {};
  ma::SetParam(2, pts);
  int w = 500;
  ma::SetParam(3, &w);
  EXPECT_EQ(ma::ReadQualityConfig(nullptr), 0);
  EXPECT_EQ(ma::GetParams().samplePoints[0][0], 135);
  EXPECT_EQ(ma::GetParams().refWidth, 300);
}

// Unlike the quality reader, this one warns about a bad line, continues and returns 0. The third
// line is therefore applied, and its boundAdjust 2.5 takes effect after the failed x.
TEST(Params, EnhanceConfigWarnsAndGoesOn) {
  ma::LoadDefaults();
  const std::string path =
      WriteFile("e.cfg", "border_left 10\nboundAdjust x\nbgNoiseThresh=25 upMaxWidth 9 boundAdjust 2.5\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(ma::ReadEnhanceConfig(path.c_str()), 0);
  // The warning quotes the line with the X put in front and with its newline, so the closing
  // bracket lands on a line of its own.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            " Getval: Bad argument. Expected float\n"
            "User did not supply correct arguments to option name <boundAdjust>\n"
            "WARNING: Configuration file has bad line at <X boundAdjust x\n>\n");
  const ma::Params& p = ma::GetParams();
  EXPECT_EQ(p.borderLeft, 10);
  EXPECT_EQ(p.bgNoiseThresh, 25);
  // upMaxWidth fills the second slot of widths; the first keeps its default of 3.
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
  // With either mark set, the presets would leave that parameter alone, so both are cleared before
  // the preset values are checked.
  ma::MaxTranslationGiven() = 0;
  ma::AngTolGiven() = 0;
  ma::ApplySecurityLevel(3);
  // Has to be a copy: GetParams returns the live parameters, and a reference would later be
  // compared with itself.
  const ma::Params once = ma::GetParams();
  ma::ApplySecurityLevel(3);
  EXPECT_TRUE(fmtest::SameBytes(&once, &ma::GetParams(), sizeof once)) << "presets are idempotent";
  const ma::Params& p = ma::GetParams();
  EXPECT_EQ(p.neighAngTol, 20.0f);  // 0.24 * 256 / pi, rounded
  EXPECT_EQ(p.relAngTol, 26.0f);
  // The quotient is about 1507.96, so adding 0.5 and taking the floor gives 1508.
  EXPECT_EQ(p.D[0], static_cast<int>(std::floor(39321.6 / (0.32f * 81.48733f) + 0.5)));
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
  // Applying an unknown level directly falls back to 3 and stores 3. The configuration key behaves
  // differently: "securityLevel 9" in a file is stored as 9 and runs no preset.
  ma::ApplySecurityLevel(9);
  EXPECT_EQ(ma::GetParams().securityLevel, 3);
  EXPECT_EQ(ma::GetParams().maxTranslation, 200);
  ma::AngTolGiven() = 0;

  // Set parameter copies by number and ignores unassigned numbers.
  int v = 77;
  // An unassigned number also returns 0, so the result does not tell whether anything was stored.
  // The 77 for number 105 is kept as it is, while the configuration key maximumScore is capped at
  // 75.
  EXPECT_EQ(ma::SetParam(6, &v), 0);
  EXPECT_EQ(ma::SetParam(105, &v), 0);
  EXPECT_EQ(ma::GetParams().maximumScore, 77);
  ma::LoadDefaults();
}

// ---- matcher configuration ----

// Matcher parameters 75..117 are consecutive 32-bit fields; these are floats.
double MatcherParam(int no) {
  // Finds a field by its distance from maxTranslation, number 75: number 78 lies 3 * 4 = 12 bytes
  // further. This holds for 75 to 117 and as long as no field of another size is put between them.
  const auto* base = reinterpret_cast<const unsigned char*>(&ma::GetParams().maxTranslation) +
                     sizeof(int32_t) * size_t(no - ma::kParamMaxTranslation);
  // This list has to follow the field types in ma::Params. A float missing from it would be read
  // as an integer, turning 0.5 into 1056964608.
  const bool isFloat =
      (no >= 78 && no <= 91) || no == 95 || no == 96 || (no >= 100 && no <= 103) || (no >= 106 && no <= 110);
  if (isFloat) {
    float f;
    std::memcpy(&f, base, 4);
    return f;
  }
  int32_t i;
  std::memcpy(&i, base, 4);
  return i;
}

// The marks are cleared before the restart, so a translation or angle configured by an earlier
// case cannot hold off the presets in the next one.
void ResetMatcherSettings() {
  ma::LoadDefaults();
  ma::MaxTranslationGiven() = 0;
  ma::AngTolGiven() = 0;
  ma::StartMatcher();
}

TEST(MatcherConfig, KeysAndMessages) {
  // Each row reads one file and checks one parameter, so a text appears twice where two effects
  // matter. Scores are capped at 75 (90 becomes 75, 60 stays) and maxNeigh at 15 (40 becomes 15,
  // 12 stays). After levels 5 and 9, parameter 90 still holds the 0.14 of level 5, because 9 runs
  // no preset.
  struct Case {
    const char* text;
    int no;  // parameter checked after reading
    double expected;
    const char* err;  // everything written to stderr
  } cases[] = {
      {"maxRadius 100\n", 77, 100, ""},
      {"neighMatchPercent=0.5 # share\n", 78, 0.5, ""},
      {"fscoreOffset -0.02\n", 110, -0.02, ""},
      {"curvTolDiff 30.5\n", 85, 30.5, ""},
      {"failNeighs 9\n", 99, 9, ""},
      {"maximumScore 90\n", 105, 75, ""},
      {"maximumScore 60\n", 105, 60, ""},
      {"unconditionalPassMinu 76\n", 104, 75, ""},
      {"maxNeigh 40\n", 76, 15, ""},
      {"maxNeigh 12\n", 76, 12, ""},
      // A level the presets do not know is stored, and no preset runs.
      {"securityLevel 9\n", 115, 9, ""},
      {"securityLevel 5\nsecurityLevel 9\n", 90, 0.14, ""},
      {"securityLevel 5\n", 90, 0.14, ""},
      {"outputStyle trwplus\n", 112, 3, ""},
      {"outputStyle vanilla\n", 112, 1, ""},
      {"outputStyle trw\noutputStyle fancy\n", 112, 2,
       "<fancy> is not a valid output style. Try one of:\n\t<none>\n\t<vanilla>\n\t<trw>\n\t<trwplus>\n"},
      // A bad line is reported and reading goes on; values handled before
      // the failing token stay set.
      {"maxNeigh 12 13\npassMinu 6\n", 76, 12, "Extra arg #2 is <13>\nBad line is <maxNeigh 12 13\n>\n"},
      {"maxNeigh 12 13\npassMinu 6\n", 93, 6, "Extra arg #2 is <13>\nBad line is <maxNeigh 12 13\n>\n"},
      {"failMinu 5 passCorr x\nfailCorr 0.7", 98, 5,
       " Getval: Bad argument. Expected float\nUser did not supply correct arguments to option name "
       "<passCorr>\n"
       "Bad line is <failMinu 5 passCorr x\n>\n"},
      {"failMinu 5 passCorr x\nfailCorr 0.7", 100, 0.7,
       " Getval: Bad argument. Expected float\nUser did not supply correct arguments to option name "
       "<passCorr>\n"
       "Bad line is <failMinu 5 passCorr x\n>\n"},
      {"/* passMinu 4 */ failMinu 6\n", 93, 3, ""},
  };
  for (const Case& c : cases) {
    ResetMatcherSettings();
    const std::string path = WriteFile("m.cfg", c.text);
    testing::internal::CaptureStderr();
    // Bad lines do not fail the start: the result is 0 for every row, and stderr alone reveals
    // them.
    EXPECT_EQ(ma::StartMatcher(path.c_str()), 0) << c.text;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.text;
    // The tolerance is needed because most parameters are floats: 0.7 stored as a float is about
    // 1.2e-8 away from the double it is compared with.
    EXPECT_NEAR(MatcherParam(c.no), c.expected, 1e-6) << c.text << " parameter " << c.no;
  }

  ResetMatcherSettings();
  testing::internal::CaptureStderr();
  EXPECT_EQ(ma::StartMatcher("/nonexistent/m.cfg"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "config file </nonexistent/m.cfg> not found\n");
  // A null path means starting without a file, which succeeds; a named file that cannot be opened
  // gives -1.
  EXPECT_EQ(ma::StartMatcher(nullptr), 0);
  EXPECT_EQ(ma::GetParams().D[5], 512) << "started: derived values in place";
  ResetMatcherSettings();
}

// In the file passCorr follows the level, so its 0.5 wins at first. The later level changes
// overwrite it with 0.88, whereas maxTranslation and angTol keep their configured values through
// every level, including the unknown level 0.
TEST(MatcherConfig, ConfiguredTranslationAndAngleSurvivePresets) {
  ResetMatcherSettings();
  const std::string path = WriteFile(
      "m.cfg", "securityLevel 5\nmaxTranslation 150\nangTol 1.25\npassCorr 0.5\nangAgreement 0.9\n");
  ASSERT_EQ(ma::StartMatcher(path.c_str()), 0);
  EXPECT_EQ(ma::GetParams().securityLevel, 5);
  EXPECT_FLOAT_EQ(ma::GetParams().passCorr, 0.5f);
  for (int level : {1, 3, 5, 0}) {
    ma::SetSecurityLevel(level);
    EXPECT_EQ(ma::GetParams().maxTranslation, 150) << level;
    EXPECT_FLOAT_EQ(ma::GetParams().angTol, 1.25f) << level;
    EXPECT_FLOAT_EQ(ma::GetParams().passCorr, 0.88f) << level;
  }
  // angAgreement has no such protection either: the configured 0.9 is gone after the level
  // changes.
  EXPECT_FLOAT_EQ(ma::GetParams().angAgreement, 0.28f);

  // Given before the level: the mark already keeps the preset away.
  ResetMatcherSettings();
  const std::string before = WriteFile("m2.cfg", "maxTranslation 150\nsecurityLevel 1\n");
  ASSERT_EQ(ma::StartMatcher(before.c_str()), 0);
  EXPECT_EQ(ma::GetParams().maxTranslation, 150);
  ResetMatcherSettings();
}

TEST(MatcherConfig, OutputKeys) {
  ResetMatcherSettings();
  const std::string dir = fmtest::MakeTempDir("cfgout");
  const std::string result = dir + "/result.txt";
  // Old content makes truncation visible; with a new file an empty result would prove only that it
  // was created.
  std::ofstream(result) << "old content";
  const std::string path = WriteFile(
      "m.cfg", "javaOutput /tmp/j.out\nresultOutput " + result + "\nresultOutput /nonexistent/r.txt\n");
  testing::internal::CaptureStderr();
  ASSERT_EQ(ma::StartMatcher(path.c_str()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "result output file </nonexistent/r.txt> not opened\n");
  EXPECT_EQ(ma::MatcherJavaOutput(), "/tmp/j.out");
  // The second resultOutput replaces the first even though it cannot be opened, so no result file
  // is left. The first was already emptied when its own line was handled.
  EXPECT_EQ(ma::MatcherResultFile(), nullptr);
  std::ifstream in(result);
  EXPECT_TRUE(in.good()) << "created";
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "") << "truncated";

  const std::string again = WriteFile("m2.cfg", "resultOutput " + dir + "/fresh.txt\n");
  ASSERT_EQ(ma::StartMatcher(again.c_str()), 0);
  EXPECT_NE(ma::MatcherResultFile(), nullptr);
  EXPECT_TRUE(std::ifstream(dir + "/fresh.txt").good());
  ResetMatcherSettings();
}

TEST(MatcherConfig, ResultLineAfterEachComparison) {
  // The width and height have to match those given to ProcessImage below, which gets the pixels
  // without their dimensions.
  const fpgen::Finger f = fpgen::MakeFinger(3, 300, 340, 7.0);
  std::vector<uint8_t> px = fpgen::Render(f, fpgen::MakeImpression(3, 0), 7);
  std::vector<uint8_t> t;
  int count = 0;
  ASSERT_GE(ma::ProcessImage(px.data(), px.size(), 300, 340, t, count, nullptr, 0, false), 0);
  ASSERT_GT(count, 0);
  struct Case {
    const char* style;
    std::string pattern;  // one line per comparison
  } cases[] = {
      {"none", ""},
      {"trw", "^ *[0-9]+\\.[0-9]{2} +-?[0-9]+\n$"},
      {"trwplus",
       "^ *[0-9]+\\.[0-9]{2} +-?[0-9]+ +[0-9]+ [0-9]+\\.[0-9]{6} +-?[0-9]+\\.[0-9]{5} "
       "+-?[0-9]+\\.[0-9]{5}\n$"},
      {"vanilla",
       "^Total matches=[0-9]+ rotation=-?[0-9.]+ \\(radians\\) xoff=-?[0-9]+ yoff=-?[0-9]+ +avgError=.* "
       "pass=-?[0-9]+ altRot=.* aDiff=.*\n$"},
  };
  for (const Case& c : cases) {
    ResetMatcherSettings();
    const std::string path = WriteFile("m.cfg", std::string("outputStyle ") + c.style + "\n");
    ASSERT_EQ(ma::StartMatcher(path.c_str()), 0);
    // With no resultOutput configured, the result line goes to stdout. The style has to be read
    // before the capture starts and Verify has to run inside it.
    testing::internal::CaptureStdout();
    const int score = ma::Verify(t.data(), t.size(), count, t.data(), t.size(), count);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_GT(score, 0) << "a print matches itself";
    // The "none" style needs an exact comparison, because an empty pattern would match any output
    // and the check could not fail.
    if (c.pattern.empty())
      EXPECT_EQ(out, "") << c.style;
    else
      EXPECT_TRUE(std::regex_search(out, std::regex(c.pattern))) << c.style << ": " << out;
  }
  ResetMatcherSettings();
}

}  // namespace
