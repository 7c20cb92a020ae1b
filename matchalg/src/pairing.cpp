// Pairing: every reference minutia against the probe minutiae that pass
// the gates, the candidates' neighbourhood and second-order checks, the
// consistency measures over the pairs found, and the decision.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "matcher_internal.h"
#include "sorter.h"

namespace ma::match {

namespace {

// A pair becomes a candidate by its share of assigned neighbours h and
// their mean cost c: h of at least neighMatchPercent, or a cheap, fair or
// dear cost with a share to match; or by the sector rule (a share and cost
// of its own, the assigned neighbours spread over 2 to 4 sectors).
constexpr double kCheapCost = 0.095, kCheapShare = 0.205;
constexpr double kFairCost = 0.2, kFairShare = 0.287;
constexpr double kDearCost = 0.26, kDearShare = 0.328;
constexpr double kSectorCost = 0.3, kSectorShare = 0.287;
// The score per pair at full correlation.
constexpr double kScorePerPair = 1.5;

int ByProbe(const void* x, const void* y) {
  const Candidate& a = *static_cast<const Candidate*>(x);
  const Candidate& b = *static_cast<const Candidate*>(y);
  if (a.p != b.p) return a.p < b.p ? -1 : 1;
  if (a.o != b.o) return a.o > b.o ? -1 : 1;
  if (a.c != b.c) return a.c < b.c ? -1 : 1;
  return 0;
}

int ByCost(const void* x, const void* y) {
  const int a = int(static_cast<const PairRecord*>(x)->cost * 1000.0f);
  const int b = int(static_cast<const PairRecord*>(y)->cost * 1000.0f);
  return a - b;
}

void WriteResultLine(const Params& p, const MatchResult& r, int S1, int S2) {
  switch (p.p112) {
    case 1:
      std::printf(
          "Total matches=%ld rotation=%4.2f (radians) xoff=%ld yoff=%ld                  avgError=%f "
          "warpAngl=%f "
          "warpDist=%f sigAng=%f imgConfS=%d imgConfF=%d pass=%ld altRot=%f aDiff=%f\n",
          long(r.matches), r.rotation, long(r.xoff), long(r.yoff), r.meanCost, r.angleCorr, r.distCorr,
          r.deviation, S1, S2, long(r.pass), r.altRotation, r.rotation - r.altRotation);
      break;
    case 2:
      std::printf("%6.2f %2ld\n", r.score, long(r.pass));
      break;
    case 3:
      std::printf("%6.2f %2ld %2ld %8.6f %8.5f %8.5f\n", r.score, long(r.pass), long(r.matches), r.meanCost,
                  r.angleCorr, r.distCorr);
      break;
    default:
      break;
  }
}

}  // namespace

int Pairing(MatcherState& st, const std::vector<MatchMinutia>& ps, const uint8_t* probeHeader,
            bool probeAttr) {
  Reference& ref = st.ref;
  const bool plain = st.plain;
  const Params& p = GetParams();
  const Derived d = DerivedOf(p);
  std::vector<MatchMinutia>& rs = ref.minutiae;
  // A probe drawn from a large collection is rarely cached; asking for all
  // of its lines at once overlaps the misses the screens would take one by
  // one.
  if (!plain) {
    const char* at = reinterpret_cast<const char*>(ps.data());
    for (size_t k = 0; k < ps.size() * sizeof(MatchMinutia); k += 64) __builtin_prefetch(at + k);
  }
  for (MatchMinutia& m : rs)
    if (m.state == 2) m.state = 0;
  int q = int(float(std::clamp(p.maxNeigh, 0, 15)) * p.neighMatchPercent);
  if (q > 3) q = 4;
  const int stopAt = p.maximumScore + 5;
  // A pair becomes a candidate only with at least q - 1 assigned neighbours
  // and a share h of at least the smallest share any candidate rule takes.
  // Every assigned probe neighbour lies in a cell next to the reference's.
  // Worked out once per setting: the same for every comparison.
  CandidateNeeds& needs = st.needs;
  if (needs.q != q || needs.percent != p.neighMatchPercent) {
    needs.q = q;
    needs.percent = p.neighMatchPercent;
    needs.need[0] = 0;
    for (int mn = 1; mn <= kMaxNeighRoom; ++mn) {
      int o = 0;
      while (o <= mn && !(double(o) / mn >= p.neighMatchPercent || double(o) / mn >= kCheapShare)) ++o;
      needs.need[mn] = std::max(q - 1, o);
    }
  }
  const int* needFor = needs.need;
  const bool useCells = !plain && Grid().valid && d.relTol <= Grid().relReach &&
                        d.diffTol <= Grid().diffReach && p.distTol == kCellDistTol &&
                        ref.groups == (rs.size() + 63) / 64 && ref.near.size() == ref.groups * kCells;
  // The cell counts of every pair at once, before the reference minutiae
  // take their turns.
  if (useCells) CellRows(ref, ps, needFor, st.cellRows);
  const AngleGate& gate = Gate(st.gate, double(p.angTol));
  const int16_t* rowWins = nullptr;
  const int16_t* probeWins = nullptr;
#if defined(__x86_64__) || defined(__i386__)
  if (!plain && st.Isa() == MatcherIsa::Avx512 && d.relTol >= 0 && d.relTol < 256 && d.diffTol >= 0 &&
      d.diffTol < 256 && Windows(st.windows, d.distTol).valid) {
    PrepareWindows(ref, Windows(st.windows, d.distTol), d);
    if (ref.win.size() == rs.size() * kRefScreenLanes) {
      rowWins = ref.win.data();
      FillProbeScreenLanes(ps, st.probeScreen);
      probeWins = st.probeScreen.data();
    }
  }
#endif
  const DistanceWindows& win = Windows(st.windows, d.distTol);
  const MatcherIsa isa = st.Isa();
  // The probe's neighbour lanes once rather than at every screen, on the
  // AVX2 route only: the AVX-512 route seldom screens sixteen lanes wide.
  st.probeNeighbours.clear();
  if (!plain && isa == MatcherIsa::Avx2)
    for (const MatchMinutia& m : ps) st.probeNeighbours.emplace_back(m);
  const NeighbourLanes* probeLanes = st.probeNeighbours.empty() ? nullptr : st.probeNeighbours.data();
  Screened screened;
  // Work vectors keep their room from one comparison to the next.
  std::vector<Candidate>& cands = st.cands;
  cands.clear();
  int matches = 0, eligible = 0, accepted = 0;
  double weightSum = 0;
  bool refAttrSeen = false;
  Comparison cmp, best;
  // The reference's spots are filled when it is loaded.
  if (st.spotsR.size() != rs.size()) FillSpots(rs, st.spotsR);
  FillSpots(ps, st.spotsP);
  if (!plain) st.known.Reset(rs.size(), ps.size());
  ProbeLanes& lanes = st.lanes;
  bool gated = false;
#if defined(__x86_64__) || defined(__i386__)
  const bool gateWider = st.Isa() == MatcherIsa::Avx512;
  gated = !plain && (gateWider || st.Isa() == MatcherIsa::Avx2) && p.maxTranslation >= 0 &&
          p.maxTranslation <= 2 * kLaneCoordLimit && FillProbeLanes(ps, lanes);
#endif
  uint64_t gateBits[kMaxTemplateEntries / 64] = {};
  // The words that can hold a probe minutia's bit.
  const size_t gateWords = std::min(std::size(gateBits), (ps.size() + 63) / 64);
  // The next probe index from on that the lane gate lets through.
  auto nextP = [&](size_t from) -> size_t {
    if (!gated) return from;
    for (size_t w = from >> 6; w < gateWords; ++w) {
      const uint64_t m = gateBits[w] & (w == (from >> 6) ? ~uint64_t(0) << (from & 63) : ~uint64_t(0));
      if (m) return w * 64 + size_t(__builtin_ctzll(m));
    }
    return ps.size();
  };
  for (size_t ri = 0; ri < rs.size() && matches < stopAt; ++ri) {
    MatchMinutia& R = rs[ri];
    if (R.attribute) refAttrSeen = true;
    if (R.state != 0) continue;
    ++eligible;
    int bestP = -1;
    const uint64_t* cellRow = useCells ? &st.cellRows[ri * kProbeWords] : nullptr;
#if defined(__x86_64__) || defined(__i386__)
    if (gated) {
      if (std::abs(R.x) > kLaneCoordLimit || std::abs(R.y) > kLaneCoordLimit || std::abs(R.code) > 255)
        gated = false;
      else if (gateWider)
        GateLanes(R, lanes, p.maxTranslation, gate.widest, gateBits);
      else
        GateLanesWide(R, lanes, p.maxTranslation, gate.widest, gateBits);
      if (gated && cellRow)
        for (int w = 0; w < kProbeWords; ++w) gateBits[w] &= cellRow[w];
    }
#endif
    for (size_t pi = nextP(0); pi < ps.size(); pi = nextP(pi + 1)) {
      const MatchMinutia& P = ps[pi];
      // The lane gate has already applied these two exactly.
      if (!gated) {
        if (P.state == 1) continue;
        if (std::abs(R.x - P.x) > p.maxTranslation || std::abs(R.y - P.y) > p.maxTranslation) continue;
      }
      const int k = std::abs(R.code - P.code);
      const int8_t verdict =
          k <= 510 && !plain ? gate.byCodes[k > kHalfTurn ? 512 - k : k] : AngleGate::kExact;
      if (verdict == AngleGate::kOutside) continue;
      if (verdict == AngleGate::kExact &&
          !(std::fabs(WrapAngle(double(R.direction) - P.direction)) < p.angTol))
        continue;
      const int need =
          R.ncount > 0 && P.ncount > 0 && !plain ? needFor[std::min<int>(R.ncount, P.ncount)] : 0;
      if (cellRow && !gated && !(cellRow[pi >> 6] >> (pi & 63) & 1)) continue;
      if (const KnownComparisons::Whole* seen = plain ? nullptr : st.known.Find(ri, pi)) {
        // Worked out in full by a second-order check already: the same as
        // the route below gives (a screened one with fewer than need
        // assigned neighbours stops there).
        if (seen->screened && seen->c.o < need) continue;
        cmp = seen->c;
      } else if (ScreenPair(R, P, d, win, isa, plain, rowWins ? rowWins + ri * kRefScreenLanes : nullptr,
                            probeWins ? probeWins + pi * kProbeScreenLanes : nullptr,
                            probeLanes ? probeLanes + pi : nullptr, screened)) {
        // Fewer than need assigned neighbours never make a candidate.
        if (need > 0 && ScreenBound(screened, R.ncount, need) < need) continue;
        const bool full = CompareScreened(st, rs, int(ri), ps, int(pi), d, screened, cmp, need);
        if (full && !plain) st.known.KeepCount(ri, pi, cmp.o);
        if (cmp.o < need) continue;
      } else {
        CompareNeighbourhoodsPlain(rs, int(ri), ps, int(pi), d, cmp);
        if (!plain) st.known.KeepCount(ri, pi, cmp.o);
      }
      const int o = cmp.o;
      const double c = cmp.cost / kCostScale;
      const int mn = std::min<int>(R.ncount, P.ncount);
      const double h = mn > 0 ? double(o) / mn : 0.0;
      bool cand = (h >= p.neighMatchPercent || (c <= kCheapCost && h >= kCheapShare) ||
                   (c <= kFairCost && h >= kFairShare) || (c <= kDearCost && h >= kDearShare)) &&
                  o >= q;
      if (!cand)
        cand = h >= kSectorShare && c <= kSectorCost && cmp.sector >= 2 && cmp.sector <= 4 && !probeAttr &&
               !refAttrSeen && o >= q - 1 && !(R.sectorRun > 5 && P.sectorRun > 5) &&
               std::abs(R.sectorRun - P.sectorRun) >= 2;
      if (!cand || c > p.matchFloatScore) continue;
      int failed = 0, compared = 0;
      bool rejected = false;
      const double ratio =
          SecondOrder(st, rs, int(ri), ps, int(pi), cmp, d, p.matchRecScore2, failed, compared,
                      plain ? -1e300 : double(p.matchRecScore), plain ? 1e300 : double(p.maxFailedNeighRatio),
                      rejected, rowWins, probeWins, plain ? nullptr : &st.known);
      if (rejected) continue;
      const double failShare = compared > 0 ? double(failed) / compared : 0.0;
      if (!(ratio >= p.matchRecScore && c <= p.matchFloatScore && failShare <= p.maxFailedNeighRatio))
        continue;
      ++accepted;
      if (bestP < 0 || o > best.o || (o == best.o && cmp.cost < best.cost)) {
        bestP = int(pi);
        best = cmp;
      }
    }
    if (bestP >= 0) {
      cands.push_back(Candidate{int32_t(ri), bestP, best.o, float(best.cost / kCostScale)});
      R.state = 2;
      ++matches;
      weightSum += double(R.weight) * ps[size_t(bestP)].weight;
    }
  }
  SortInline(cands.data(), cands.size(), [](const void* a, const void* b) { return ByProbe(a, b); });
  std::vector<Candidate>& uniq = st.uniq;
  uniq.clear();
  for (size_t k = 0; k < cands.size(); ++k)
    if (k == 0 || cands[k].p != cands[k - 1].p) uniq.push_back(cands[k]);
  const int n = std::min<int>(int(uniq.size()), kMaxPairs);
  MatchResult& res = st.result;
  std::memset(res.pairs, 0, sizeof res.pairs);
  double costSum = 0, oSum = 0;
  for (int k = 0; k < n; ++k) {
    const MatchMinutia& R = rs[size_t(uniq[size_t(k)].r)];
    const MatchMinutia& P = ps[size_t(uniq[size_t(k)].p)];
    res.pairs[k] = PairRecord{
        R.x, R.y, P.x, P.y, uniq[size_t(k)].c, float(WrapAngle(double(R.direction) - P.direction))};
    costSum += uniq[size_t(k)].c;
    oSum += uniq[size_t(k)].o;
  }
  const double A = n > 0 ? costSum / n : 0.0;
  const double F = n > 0 ? oSum / n : 0.0;
  const double Z = eligible > 0 ? double(matches) / eligible : 0.0;
  const double G = n > 0 ? weightSum / n : 0.0;
  SortInline(res.pairs, size_t(n), [](const void* a, const void* b) { return ByCost(a, b); });
  const Correlation corr = Correlate(res.pairs, n, st.correlation);
  double rotation = 0, deviation = 0, alt = 0;
  int xoff = 0, yoff = 0;
  if (accepted > 0) {
    std::vector<int>& used = st.used;
    used.clear();
    size_t cur = 0;
    for (int k = 0; k < n; ++k) {
      if (cur < corr.outliers.size() && k == corr.outliers[cur]) {
        ++cur;
        continue;
      }
      used.push_back(k);
    }
    if (used.size() >= 2) {
      double ss = 0, cs = 0;
      for (size_t k = 1; k < used.size(); ++k) {
        ss += std::sin(res.pairs[used[k]].angle);
        cs += std::cos(res.pairs[used[k]].angle);
      }
      rotation = std::atan2(ss, cs);
    }
    int k = int(used.size());
    double S = 0, worst = 0;
    long sxr = 0, syr = 0, sxp = 0, syp = 0;
    std::vector<PairRecord>& up = st.up;
    up.clear();
    for (int idx : used) {
      const PairRecord& pr = res.pairs[idx];
      const double w = WrapAngle(pr.angle - rotation);
      S += w * w;
      worst = std::max(worst, w * w);
      sxr += pr.rx;
      syr += pr.ry;
      sxp += pr.px;
      syp += pr.py;
      up.push_back(pr);
    }
    if (k > 2) {
      S -= worst;
      --k;
    }
    deviation = std::sqrt(S / (k + kRootFloor) + kRootFloor);
    if (!used.empty()) {
      const long u = long(used.size());
      xoff = int(sxp / u - sxr / u);
      yoff = int(syp / u - syr / u);
    }
    alt = AlternativeRotation(up.data(), int(up.size()));
  }
  DecisionInput in{};
  in.accepted = accepted;
  in.pairs = n;
  in.neighbours = int(oSum);
  in.angleCorr = corr.I;
  in.distCorr = corr.J;
  in.meanCost = A;
  in.meanNeighbours = F;
  in.matchedShare = Z;
  in.meanWeight = G;
  in.deviation = deviation;
  in.rotation = rotation;
  in.altRotation = alt;
  in.refConfidence = ref.header[kHeaderConsolidation];
  in.probeConfidence = probeHeader[kHeaderConsolidation];
  in.refAttributes = ref.anyAttribute;
  in.probeAttributes = probeAttr;
  in.level = p.securityLevel;
  const int pass = Decide(in, p);
  res.count = n;
  res.score = float(n * corr.I * corr.J * kScorePerPair);
  res.meanCost = float(A);
  res.rotation = float(rotation);
  res.xoff = xoff;
  res.yoff = yoff;
  res.angleCorr = float(corr.I);
  res.distCorr = float(corr.J);
  res.pass = pass;
  res.matches = matches;
  res.altRotation = float(alt);
  res.deviation = float(deviation);
  WriteResultLine(p, res, ref.header[kHeaderConsolidation], probeHeader[kHeaderConsolidation]);
  return pass >= kDecisionPass ? n : 0;
}

}  // namespace ma::match
