// How well the paired minutiae keep their shape: step lengths and turns
// along the pairs in cost order, with outliers set aside, and the
// rotation the pairs agree on.
#include <cmath>
#include <cstdlib>

#include "matcher_internal.h"
#include "sorter.h"

namespace ma::match {

namespace {

// A turn this far off (cosine below) marks an outlier candidate.
constexpr double kOutlierTurnCos = 0.8;
// A turn correlation below this is taken by its magnitude.
constexpr double kFoldedCorr = -0.75;
// Weight of the step mismatch (pixels) in the distance correlation.
constexpr double kStepWeight = 0.02;
// A step of the reduced sequence is bad from this mismatch (pixels), or
// from this turn (radians), or both of the lesser pair.
constexpr double kBadStep = 25, kBadTurn = 0.25, kBadStepWithTurn = 15, kBadTurnWithStep = 0.2;
// Bad steps that mark a correlation as doubtful (negated) in sequences of
// at most so many pairs.
constexpr int kBadStepsForDist = 4, kDistDoubtPairs = 13, kBadStepsForAngle = 2, kAngleDoubtPairs = 10;

// The anchor's squared probe distances ride along with the indices they
// order, so the comparison needs nothing else.
int ByAnchorDistance(const void* x, const void* y) {
  const long a = static_cast<const CorrelationWork::Keyed*>(x)->d2;
  const long b = static_cast<const CorrelationWork::Keyed*>(y)->d2;
  return a < b ? -1 : (a > b ? 1 : 0);
}

double StepMismatch(const PairRecord* q, int a, int b) {
  const double r = std::hypot(double(q[a].rx - q[b].rx), double(q[a].ry - q[b].ry));
  const double p = std::hypot(double(q[a].px - q[b].px), double(q[a].py - q[b].py));
  return r - p;
}

using Heading = CorrelationWork::Heading;

// The direction from b to a on both sides.
Heading HeadingOf(const PairRecord* q, int a, int b) {
  return Heading{std::atan2(double(q[a].ry - q[b].ry), double(q[a].rx - q[b].rx)),
                 std::atan2(double(q[a].py - q[b].py), double(q[a].px - q[b].px))};
}

// Turning mismatch between the step in (a to b) and the step out (b to c).
double Turn(const Heading& in, const Heading& out) {
  const double tr = in.r - out.r;
  const double tp = in.p - out.p;
  return WrapAngle(WrapAngle(tr) - WrapAngle(tp));
}

// Turning mismatch at b between a (before) and c (after); a degenerate
// triple (a point repeated) turns by nothing.
double TurnMismatch(const PairRecord* q, int a, int b, int c) {
  if (a == b || b == c) return 0;
  return Turn(HeadingOf(q, a, b), HeadingOf(q, b, c));
}

// The heading of every step of q (k from 1 on: HeadingOf(q, k - 1, k)). Turns
// along the sequence share their steps, so each arc tangent is taken once
// rather than up to four times.
void Headings(const PairRecord* q, int n, std::vector<Heading>& out) {
  out.resize(size_t(std::max(n, 1)));
  for (int k = 1; k < n; ++k) out[size_t(k)] = HeadingOf(q, k - 1, k);
}

}  // namespace

Correlation Correlate(const PairRecord* q, int n, CorrelationWork& work) {
  Correlation out;
  const int allowance = std::clamp(int(std::lround(0.24 * n)), 1, 6);
  int anchor = 0;
  if (n > 2 && std::fabs(StepMismatch(q, 1, 2)) < std::fabs(StepMismatch(q, 0, 1))) anchor = 1;
  double dsum = 0, tsum = 0, largest = -1;
  int largestStep = -1;
  std::vector<Heading>& steps = work.steps;
  if (n > 2) Headings(q, n, steps);
  for (int i = 1; i < n; ++i) {
    const double dm = StepMismatch(q, i - 1, i);
    dsum += dm * dm;
    if (std::fabs(dm) > largest) {
      largest = std::fabs(dm);
      largestStep = i;
    }
    if (i + 1 < n) {
      const double tm = Turn(steps[size_t(i)], steps[size_t(i) + 1]);
      tsum += tm * tm;
      if (std::cos(tm) < kOutlierTurnCos) {
        // TurnMismatch(q, anchor, i, i + 1), (q, i - 1, anchor, i + 1) and
        // (q, i - 1, i, anchor), with the steps along the sequence known.
        const double t1 = anchor == i ? 0 : Turn(HeadingOf(q, anchor, i), steps[size_t(i) + 1]),
                     t2 = TurnMismatch(q, i - 1, anchor, i + 1),
                     t3 = anchor == i ? 0 : Turn(steps[size_t(i)], HeadingOf(q, i, anchor));
        const double m1 = 3 + t1 * t1, m2 = 3 + t2 * t2, m3 = 3 + t3 * t3;
        int entry = i - 1;
        double best = m1;
        if (m2 < best) {
          best = m2;
          entry = i;
        }
        if (m3 < best) entry = i + 1;
        if (int(out.outliers.size()) < allowance &&
            (out.outliers.empty() || std::abs(out.outliers.back() - i) >= 2))
          out.outliers.push_back(entry);
      }
    }
  }
  double A1 = 1, D1 = 1;
  if (n - 2 >= 1) {
    A1 = 1 - std::sqrt(tsum / (n - 2) + kRootFloor) / (n - 2);
    if (A1 < kFoldedCorr) A1 = std::fabs(A1);
  }
  if (n - 1 >= 1) D1 = 1 - kStepWeight * std::sqrt(dsum / (n - 1) + kRootFloor) / (n - 1);
  const int extra = (out.outliers.empty() && n >= 10) ? largestStep - 1 : -1;
  std::vector<CorrelationWork::Keyed>& seq = work.seq;
  seq.clear();
  size_t cur = 0;
  for (int k = 0; k < n; ++k) {
    if (cur < out.outliers.size() && k == out.outliers[cur]) {
      ++cur;
      continue;
    }
    if (k == extra) continue;
    const long dx = q[k].px - q[anchor].px;
    const long dy = q[k].py - q[anchor].py;
    seq.push_back(CorrelationWork::Keyed{dx * dx + dy * dy, k});
  }
  SortInline(seq.data(), seq.size(), [](const void* a, const void* b) { return ByAnchorDistance(a, b); });
  std::vector<PairRecord>& red = work.red;
  red.clear();
  for (const CorrelationWork::Keyed& k : seq) red.push_back(q[k.index]);
  const int m = int(red.size());
  double dsum2 = 0, tsum2 = 0;
  int bad = 0;
  if (m > 2) Headings(red.data(), m, steps);
  for (int i = 1; i < m; ++i) {
    const double dm = StepMismatch(red.data(), i - 1, i);
    dsum2 += dm * dm;
    double tm = 0;
    if (i + 1 < m) {
      tm = Turn(steps[size_t(i)], steps[size_t(i) + 1]);
      tsum2 += tm * tm;
    }
    const double adm = std::fabs(dm), atm = std::fabs(tm);
    if (adm >= kBadStep || atm > kBadTurn || (adm >= kBadStepWithTurn && atm > kBadTurnWithStep)) ++bad;
  }
  double A2 = 1, D2 = 1;
  if (m - 2 >= 1) {
    A2 = 1 - std::sqrt(tsum2 / (m - 2) + kRootFloor) / (m - 2);
    if (A2 < kFoldedCorr) A2 = std::fabs(A2);
  }
  if (m - 1 >= 1) D2 = 1 - kStepWeight * std::sqrt(dsum2 / (m - 1) + kRootFloor) / (m - 1);
  out.I = std::max(A1, A2);
  out.J = std::max(D1, D2);
  if (bad >= kBadStepsForDist && m <= kDistDoubtPairs)
    out.J = -out.J;
  else if (bad >= kBadStepsForAngle && m <= kAngleDoubtPairs)
    out.I = -out.I;
  return out;
}

}  // namespace ma::match

namespace ma {

double AlternativeRotation(const PairRecord* q, int n) {
  if (n <= 0) return 0;
  long sxr = 0, syr = 0, sxp = 0, syp = 0;
  for (int k = 0; k < n; ++k) {
    sxr += q[k].rx;
    syr += q[k].ry;
    sxp += q[k].px;
    syp += q[k].py;
  }
  const long mxr = sxr / n, myr = syr / n, mxp = sxp / n, myp = syp / n;
  double cross = 0, dot = 0;
  for (int k = 0; k < n; ++k) {
    const auto xr = double(q[k].rx - mxr), yr = double(q[k].ry - myr), xp = double(q[k].px - mxp),
               yp = double(q[k].py - myp);
    cross += xr * yp - yr * xp;
    dot += xr * xp + yr * yp;
  }
  if (!(dot > 0)) return 0;
  return WrapAngle(std::atan2(cross, dot));
}

}  // namespace ma
