// The cheap gates of the screened matcher, in the route every processor
// can take: the rotation gate by direction codes, the distance gate as
// windows, the probe's lanes for the lane gate, and the neighbour screen.
// The vector routes of the same screens live in screen_*.cpp.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "matcher_internal.h"

namespace ma::match {

// Beyond the 4e-7 by which a direction may differ from its code's angle.
constexpr double kCodeSlack = 1e-6;

const AngleGate& Gate(AngleGate& g, double angTol) {
  if (g.angTol == angTol) return g;
  g.angTol = angTol;
  for (int c = 0; c <= 256; ++c) {
    const double v = c * (kPi / 256);
    g.byCodes[c] = v < angTol - kCodeSlack   ? AngleGate::kInside
                   : v > angTol + kCodeSlack ? AngleGate::kOutside
                                             : AngleGate::kExact;
  }
  g.widest = -1;
  for (int c = 0; c <= 256; ++c)
    if (g.byCodes[c] != AngleGate::kOutside) g.widest = c;
  return g;
}

// The distance term of the neighbour cost, D6 |u| / t with t a function of
// the larger distance m, by a multiply and shift instead of a division.
// Each reciprocal is checked against the division for every difference the

void PrepareWindows(Reference& ref, const DistanceWindows& w, const Derived& d) {
  if (ref.winTol == d.distTol && ref.winRel == d.relTol && ref.winDiff == d.diffTol &&
      ref.win.size() == ref.minutiae.size() * kRefScreenLanes)
    return;
  ref.winTol = d.distTol;
  ref.winRel = d.relTol;
  ref.winDiff = d.diffTol;
  ref.win.assign(ref.minutiae.size() * kRefScreenLanes, 0);
  for (size_t i = 0; i < ref.minutiae.size(); ++i) {
    const MatchMinutia& m = ref.minutiae[i];
    int16_t* row = &ref.win[i * kRefScreenLanes];
    for (int k = 0; k < std::min<int>(m.ncount, kNeighLanes); ++k) {
      if (m.nb[k].dist < 0 || m.nb[k].dist > 255) {
        ref.win.clear();
        return;
      }
      // Sixteen-bit sums, as the screen adds them.
      row[k] = int16_t(m.nb[k].rel + d.relTol);
      row[kNeighLanes + k] = int16_t(m.nb[k].adiff + d.diffTol);
      row[2 * kNeighLanes + k] = w.lo[m.nb[k].dist];
      row[3 * kNeighLanes + k] = w.hi[m.nb[k].dist];
    }
  }
}

bool FillProbeLanes(const std::vector<MatchMinutia>& ps, ProbeLanes& l) {
  if (ps.size() > size_t(kMaxTemplateEntries)) return false;
  l.count = int(ps.size());
  std::memset(l.open, 0, sizeof l.open);
  for (int i = 0; i < l.count + 32; ++i) {
    if (i >= l.count) {
      l.x[i] = l.y[i] = l.code[i] = 0;
      continue;
    }
    const MatchMinutia& m = ps[size_t(i)];
    if (std::abs(m.x) > kLaneCoordLimit || std::abs(m.y) > kLaneCoordLimit || std::abs(m.code) > 255)
      return false;
    l.x[i] = m.x;
    l.y[i] = m.y;
    l.code[i] = m.code;
    if (m.state != 1) l.open[i >> 6] |= uint64_t(1) << (i & 63);
  }
  return true;
}

// Rows of probe-neighbour bits passing the relative-direction, angle
// difference and distance gates (the cheap ones). Returns false when the
// windows cannot be used. This is the route every processor can take; the
// vector screens (screen_*.cpp) must give the same rows.
bool ScreenScalar(const MatchMinutia& R, const MatchMinutia& P, const Derived& d, const DistanceWindows& win,
                  uint32_t rows[kMaxNeighRoom], uint32_t& cols, int& used) {
  const int nR = R.ncount, nP = P.ncount;
  const NeighbourLanes q(P);
  cols = 0;
  used = 0;
  for (int i = 0; i < nR; ++i) {
    const Neighbour& a = R.nb[i];
    if (a.dist < 0 || a.dist > 255) return false;
    uint32_t bits = 0;
    for (int j = 0; j < nP; ++j) {
      const int rd = Fold(a.rel - q.rel[j]);
      int ad = (a.adiff - q.adiff[j]) & kCodeMask;
      ad = std::min(ad, 512 - ad);
      if (rd <= d.relTol && ad <= d.diffTol && q.dist[j] >= win.lo[a.dist] && q.dist[j] <= win.hi[a.dist])
        bits |= uint32_t(1) << j;
    }
    rows[i] = bits;
    cols |= bits;
    used += bits != 0;
  }
  return true;
}

}  // namespace ma::match
