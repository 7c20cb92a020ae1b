#pragma once
// Error rates of a set of genuine and impostor comparison scores.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace fpeval {

struct Score {
  bool genuine;
  int score;
};

// Decision "accept when score >= t". Scores are small integers, so FMR and
// FNMR move in steps and many error rates are never met exactly: the
// figures below say which value each threshold gives instead of
// interpolating between steps.
struct Metrics {
  size_t genuine = 0, impostor = 0;
  size_t falseNonMatch = 0, falseMatch = 0;  // at the matcher's own decision (score > 0)
  double eerLow = 1, eerHigh = 1;            // interval where the two curves cross
  double lowestNonzeroFmr = 1;               // smallest FMR above 0 any threshold gives
  double fnmrAt100 = 1, fnmrAt1000 = 1, zeroFmr = 1;
  double meanGenuine = 0, meanImpostor = 0;
};

inline Metrics Evaluate(const std::vector<Score>& scores) {
  Metrics m;
  std::vector<int> g, im;
  for (const Score& s : scores) (s.genuine ? g : im).push_back(s.score);
  m.genuine = g.size();
  m.impostor = im.size();
  if (g.empty() || im.empty()) return m;
  std::sort(g.begin(), g.end());
  std::sort(im.begin(), im.end());
  for (int v : g) m.meanGenuine += v;
  for (int v : im) m.meanImpostor += v;
  m.meanGenuine /= double(g.size());
  m.meanImpostor /= double(im.size());
  auto fnmr = [&](int t) {
    return double(std::lower_bound(g.begin(), g.end(), t) - g.begin()) / double(g.size());
  };
  auto fmr = [&](int t) {
    return double(im.end() - std::lower_bound(im.begin(), im.end(), t)) / double(im.size());
  };
  m.falseNonMatch = size_t(std::lower_bound(g.begin(), g.end(), 1) - g.begin());
  m.falseMatch = size_t(im.end() - std::lower_bound(im.begin(), im.end(), 1));

  const int top = std::max(g.back(), im.back()) + 1;  // rejects everything
  // t1: highest threshold with FNMR <= FMR; t2: lowest with FNMR >= FMR.
  // Threshold 0 accepts everything (FNMR 0), top rejects everything (FMR 0),
  // so both exist.
  int t1 = 0, t2 = top;
  for (int t = 0; t <= top; ++t)
    if (fnmr(t) <= fmr(t)) t1 = t;
  for (int t = top; t >= 0; --t)
    if (fnmr(t) >= fmr(t)) t2 = t;
  if (fnmr(t1) + fmr(t1) <= fnmr(t2) + fmr(t2)) {
    m.eerLow = fnmr(t1);
    m.eerHigh = fmr(t1);
  } else {
    m.eerLow = fmr(t2);
    m.eerHigh = fnmr(t2);
  }
  for (int t = 0; t <= top; ++t) {
    const double a = fmr(t), r = fnmr(t);
    if (a > 0) m.lowestNonzeroFmr = std::min(m.lowestNonzeroFmr, a);
    if (a <= 0.01) m.fnmrAt100 = std::min(m.fnmrAt100, r);
    if (a <= 0.001) m.fnmrAt1000 = std::min(m.fnmrAt1000, r);
    if (a <= 0.0) m.zeroFmr = std::min(m.zeroFmr, r);
  }
  return m;
}

inline std::string Percent(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f%%", 100 * v);
  return b;
}

// FNMR at an FMR target, or why there is none: below the lowest nonzero FMR
// the only threshold left is the one with no false match at all, which is
// the ZeroFMR figure, not this one.
inline std::string FnmrAt(const Metrics& m, double target, double value) {
  if (m.genuine == 0 || m.impostor == 0) return "n/a";
  if (m.lowestNonzeroFmr > target) return "unreachable";
  return Percent(value);
}

}  // namespace fpeval
