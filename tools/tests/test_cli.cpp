// The strict number readers at their edges, and the one-line error printer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "cli.h"

namespace {

// Calls fmcli's number readers and error printer directly, without starting a program. The integer
// test walks a table of texts, bounds and outcomes, the decimal test lists its values inline, and
// both expect a refusal as fmcli::UsageError. The printer test points stderr at a file, then
// restores it before reading the file back.
TEST(Cli, IntegersAreWholeAndInRangeOrRefused) {
  struct Case {
    const char* text;
    int64_t min, max;
    // Permits the 0x form: "0x1F" gives 31 with it and is refused without it.
    bool hex;
    bool ok;
    // Compared only when ok is true; refused rows hold 0 as filler.
    int64_t value;
  };
  const Case cases[] = {
      {"0", 0, 10, false, true, 0},
      {"10", 0, 10, false, true, 10},
      {"-0", 1, 10, false, false, 0},  // zero, so below 1
      {"-0", 0, 10, false, true, 0},
      {"-3", -5, 5, false, true, -3},
      {"-6", -5, 5, false, false, 0},
      {"11", 0, 10, false, false, 0},
      {"9223372036854775807", INT64_MIN, INT64_MAX, false, true, INT64_MAX},
      {"-9223372036854775808", INT64_MIN, INT64_MAX, false, true, INT64_MIN},
      {"9223372036854775808", INT64_MIN, INT64_MAX, false, false, 0},
      {"-9223372036854775809", INT64_MIN, INT64_MAX, false, false, 0},
      {"18446744073709551616", 0, INT64_MAX, false, false, 0},  // 2^64 wraps in careless code
      {"99999999999999999999999", 0, INT64_MAX, false, false, 0},
      {"12x", 0, 100, false, false, 0},
      {"", 0, 100, false, false, 0},
      {"-", -5, 5, false, false, 0},
      {" 5", 0, 100, false, false, 0},
      {"5 ", 0, 100, false, false, 0},
      {"+5", 0, 100, false, false, 0},
      {"010", 0, 100, true, true, 10},  // decimal, not octal
      {"0x1F", 0, 100, true, true, 31},
      {"0x1F", 0, 100, false, false, 0},
      {"0x", 0, 100, true, false, 0},
      {"0xffffffff", 0, 0xffffffff, true, true, 0xffffffff},
      {"0x100000000", 0, 0xffffffff, true, false, 0},
  };
  for (const Case& c : cases) {
    // The quotes make an empty text or a stray blank visible in a failure message.
    SCOPED_TRACE(std::string("'") + c.text + "'");
    if (c.ok) {
      EXPECT_EQ(c.value, fmcli::ParseInteger("--n", c.text, c.min, c.max, c.hex));
    } else {
      try {
        fmcli::ParseInteger("--n", c.text, c.min, c.max, c.hex);
        // Reached only when the call returned instead of throwing.
        ADD_FAILURE() << "accepted";
      } catch (const fmcli::UsageError& e) {
        const std::string what = e.what();
        EXPECT_EQ(0u, what.find("--n: ")) << what;
        EXPECT_NE(std::string::npos, what.find(c.text)) << what;
      }
    }
  }
  EXPECT_EQ(UINT64_MAX, fmcli::ParseUnsigned("N", "18446744073709551615", UINT64_MAX));
  // One above the largest 64-bit value: no bound can catch it after wrapping to 0, so the reader
  // must detect the overflow itself.
  EXPECT_THROW(fmcli::ParseUnsigned("N", "18446744073709551616", UINT64_MAX), fmcli::UsageError);
  EXPECT_THROW(fmcli::ParseUnsigned("N", "-1", UINT64_MAX), fmcli::UsageError);
}

TEST(Cli, NumbersAreFiniteDecimalsInRangeOrRefused) {
  EXPECT_DOUBLE_EQ(7.5, fmcli::ParseNumber("--p", "7.5", 3, 30));
  EXPECT_DOUBLE_EQ(3, fmcli::ParseNumber("--p", "3", 3, 30));
  EXPECT_DOUBLE_EQ(0.5, fmcli::ParseNumber("--p", ".5", 0, 1));
  EXPECT_DOUBLE_EQ(-2e-1, fmcli::ParseNumber("--p", "-2e-1", -1, 1));
  // "0x10" would be 16, within 3 to 30, so only its form rules it out; "2.9" and "30.01" are well
  // formed but out of range.
  for (const char* bad :
       {"", "abc", "7x", "7.5.1", " 7", "7 ", "nan", "inf", "-inf", "0x10", "1e999", "2.9", "30.01"}) {
    SCOPED_TRACE(std::string("'") + bad + "'");
    EXPECT_THROW(fmcli::ParseNumber("--p", bad, 3, 30), fmcli::UsageError);
  }
}

TEST(Cli, AnErrorIsOneLine) {
  // Captured through a file standing in for standard error.
  const std::string path = ::testing::TempDir() + "/cli_err.txt";
  std::FILE* saved = stderr;
  stderr = std::fopen(path.c_str(), "w+");
  ASSERT_NE(nullptr, stderr);
  fmcli::PrintError("prog", "First sentence.\nsecond part\n\nSuggestion: third\n");
  // Closing flushes the buffered text, which the read below depends on.
  std::fclose(stderr);
  stderr = saved;
  std::FILE* f = std::fopen(path.c_str(), "r");
  ASSERT_NE(nullptr, f);
  char buf[256] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  std::remove(path.c_str());
  // A single line break becomes a space, a blank line becomes "; ", and the trailing break leaves
  // just the final newline.
  EXPECT_EQ("prog: First sentence. second part; Suggestion: third\n", std::string(buf, n));
}

}  // namespace
