#include <gtest/gtest.h>

#include <vector>

#include "rates.h"

namespace {

std::vector<fpeval::Score> Scores(const std::vector<int>& genuine, const std::vector<int>& impostor) {
  std::vector<fpeval::Score> out;
  for (int s : genuine) out.push_back({true, s});
  for (int s : impostor) out.push_back({false, s});
  return out;
}

// Threshold t accepts scores >= t; the matcher's own decision is score > 0.
TEST(Rates, OperatingPointAndEerInterval) {
  struct Case {
    const char* what;
    std::vector<int> genuine, impostor;
    size_t falseNonMatch, falseMatch;
    double low, high;
  } cases[] = {
      // Curves cross between thresholds 0 and 1; t = 1 has the smaller sum.
      {"step crossing", {0, 0, 5, 6}, {0, 0, 0, 1}, 2, 1, 0.25, 0.5},
      {"separated", {5, 6}, {0, 0}, 0, 0, 0, 0},
      {"curves meet", {0, 3}, {0, 3}, 1, 1, 0.5, 0.5},
      // Every impostor scores 0 but half the genuines do too: the interval
      // is wide, not a single point.
      {"ties at zero", {0, 0, 4, 4}, {0, 0, 0}, 2, 0, 0, 0.5},
  };
  for (const Case& c : cases) {
    const fpeval::Metrics m = fpeval::Evaluate(Scores(c.genuine, c.impostor));
    EXPECT_EQ(m.falseNonMatch, c.falseNonMatch) << c.what;
    EXPECT_EQ(m.falseMatch, c.falseMatch) << c.what;
    EXPECT_DOUBLE_EQ(m.eerLow, c.low) << c.what;
    EXPECT_DOUBLE_EQ(m.eerHigh, c.high) << c.what;
  }
}

TEST(Rates, FnmrOnlyAtReachableFmr) {
  // 45 impostors: the lowest nonzero FMR is 1/45, above 1% and 0.1%.
  std::vector<int> impostor(45, 0);
  impostor[0] = 3;
  const fpeval::Metrics coarse = fpeval::Evaluate(Scores({0, 2, 5, 9}, impostor));
  EXPECT_NEAR(coarse.lowestNonzeroFmr, 1.0 / 45, 1e-12);
  EXPECT_EQ(fpeval::FnmrAt(coarse, 0.01, coarse.fnmrAt100), "unreachable");
  EXPECT_EQ(fpeval::Percent(coarse.zeroFmr), "50.00%");  // t = 4 rejects the impostor and two genuines

  // 200 impostors, one above the rest: FMR 0.5% is reachable at t = 1.
  std::vector<int> many(200, 0);
  many[7] = 1;
  const fpeval::Metrics fine = fpeval::Evaluate(Scores({0, 2, 5, 9}, many));
  EXPECT_EQ(fpeval::FnmrAt(fine, 0.01, fine.fnmrAt100), "25.00%");
  EXPECT_EQ(fpeval::FnmrAt(fine, 0.001, fine.fnmrAt1000), "unreachable");

  EXPECT_EQ(fpeval::FnmrAt(fpeval::Evaluate(Scores({1}, {})), 0.01, 0), "n/a");
}

}  // namespace
