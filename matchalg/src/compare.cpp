// The neighbourhood comparison of a reference and a probe minutia: the
// cost of every pair of neighbours that passes the gates, the greedy
// assignment over that table, and the second-order check over the
// assigned neighbours' own neighbourhoods.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "matcher_internal.h"

namespace ma::match {

Derived DerivedOf(const Params& p) {
  return Derived{int(p.relAngTol),
                 int(p.diffAngTol),
                 int(p.neighAngTol),
                 p.distTol,
                 long(p.fscorePass),
                 p.D[0],
                 p.D[1],
                 p.D[2],
                 p.D[3],
                 p.D[5],
                 p.maxTranslation};
}

void FillSpots(const std::vector<MatchMinutia>& set, std::vector<Spot>& out) {
  out.resize(set.size());
  for (size_t i = 0; i < set.size(); ++i) out[i] = Spot{set[i].x, set[i].y, set[i].code, set[i].kind};
}

namespace {

const DistanceTerms& Terms(DistanceTerms& z, double distTol, int D6) {
  if (z.distTol == distTol && z.D6 == D6) return z;
  z.distTol = distTol;
  z.D6 = D6;
  for (int m = 0; m < 256; ++m) {
    const int t = int(m * distTol + 3072);
    z.t[m] = t;
    z.exact[m] = false;
    z.recip[m] = 0;
    z.shift[m] = 0;
    if (t <= 0 || D6 < 0 || D6 > 8192) continue;
    int l = 0;
    while ((int64_t(1) << l) < t) ++l;
    const int sh = 31 + l;
    if (sh > 63) continue;
    const uint64_t r = ((uint64_t(1) << sh) + uint64_t(t) - 1) / uint64_t(t);
    bool ok = true;
    for (int diff = 0; diff <= m && ok; ++diff) {
      const uint32_t n = uint32_t(D6) * uint32_t(diff * 1024);
      ok = (uint64_t(n) * r) >> sh == n / uint32_t(t);
    }
    if (ok) {
      z.recip[m] = r;
      z.shift[m] = uint8_t(sh);
      z.exact[m] = true;
    }
  }
  return z;
}

// The same assignment walking bit masks of the finite entries (rowBits[i]:
// columns of row i; colBits[j]: rows of column j) instead of scanning the
// table; it visits the entries in the same order. liveRows: the rows
// with any finite entry.
void AssignByMasks(const MatchMinutia& R, uint32_t liveRows, const int (&cost)[kMaxNeighRoom][kMaxNeighRoom],
                   const uint32_t* rowBits, const uint32_t* colBits, const int* rowCnt, const int* colCnt,
                   int total, Comparison& out) {
  if (total <= 2) {
    out.o = total;
    return;
  }
  uint32_t rowDone = 0, colDone = 0;
  long sum = 0;
  unsigned sectors = 0;  // occupied sectors, one bit each
  auto assign = [&](int r, int c) {
    colDone |= uint32_t(1) << c;
    out.partner[r] = int8_t(c);
    sum += cost[r][c];
    ++out.o;
    sectors |= SectorBit(R.nb[r].rel);
  };
  auto above = [](int k) { return k >= 31 ? 0u : ~uint32_t(0) << (k + 1); };
  // Rows are only ever marked done ahead of the one being visited.
  for (uint32_t left = liveRows; left; left &= left - 1) {
    const int i = __builtin_ctz(left);
    if (rowDone >> i & 1) continue;
    for (uint32_t open = rowBits[i] & ~colDone; open;
         open = rowBits[i] & ~colDone & above(__builtin_ctz(open))) {
      const int j = __builtin_ctz(open);
      if (rowCnt[i] == 1 && colCnt[j] == 1) {
        assign(i, j);
        break;
      }
      if (rowCnt[i] == 1) {
        int seen = 0, best = -1, bestCost = kInf;
        for (uint32_t ks = colBits[j] & above(i); ks && seen < colCnt[j] - 1; ks &= ks - 1) {
          const int k = __builtin_ctz(ks);
          ++seen;
          if (rowCnt[k] == 1 && !(rowDone >> k & 1) && cost[k][j] < bestCost) {
            best = k;
            bestCost = cost[k][j];
          }
        }
        colDone |= uint32_t(1) << j;
        if (cost[i][j] < bestCost) {
          assign(i, j);
        } else {
          assign(best, j);
          rowDone |= uint32_t(1) << best;
        }
        break;
      }
      if (colCnt[j] == 1) {
        int seen = 0, chosen = j;
        for (uint32_t ks = rowBits[i] & ~colDone & above(j); ks && seen < rowCnt[i] - 1; ks &= ks - 1) {
          const int k = __builtin_ctz(ks);
          ++seen;
          if (colCnt[k] == 1 && cost[i][k] < cost[i][j]) chosen = k;
        }
        assign(i, chosen);
        break;
      }
      int seen = 0, lastRow = -1;
      for (uint32_t ks = colBits[j] & above(i); ks && seen < colCnt[j] - 1; ks &= ks - 1) {
        const int k = __builtin_ctz(ks);
        ++seen;
        if (rowCnt[k] == 1 && !(rowDone >> k & 1)) lastRow = k;
      }
      if (lastRow >= 0) {
        assign(lastRow, j);
        rowDone |= uint32_t(1) << lastRow;
        continue;
      }
      int chosen = -1, cheapest = j;
      seen = 0;
      for (uint32_t ks = rowBits[i] & ~colDone & above(j); ks && seen < rowCnt[i] - 1; ks &= ks - 1) {
        const int k = __builtin_ctz(ks);
        ++seen;
        if (colCnt[k] == 1) {
          chosen = k;
          break;
        }
        if (cost[i][k] < cost[i][cheapest]) cheapest = k;
      }
      assign(i, chosen >= 0 ? chosen : cheapest);
      break;
    }
  }
  out.cost = out.o > 0 ? double(sum) / out.o : 0.0;
  out.sector = RunOfSectors(sectors);
}

// Greedy row/column assignment over the cost table (the four count cases).
void AssignNeighbours(const MatchMinutia& R, const MatchMinutia& P, int nR, int nP,
                      const int (&cost)[kMaxNeighRoom][kMaxNeighRoom], const int* rowCnt, const int* colCnt,
                      int total, Comparison& out) {
  (void)P;
  if (total <= 2) {
    out.o = total;
    return;
  }
  bool rowDone[kMaxNeighRoom] = {}, colDone[kMaxNeighRoom] = {};
  long sum = 0;
  int hist[8] = {};
  auto assign = [&](int r, int c) {
    colDone[c] = true;
    out.partner[r] = int8_t(c);
    sum += cost[r][c];
    ++out.o;
    SectorAdd(hist, R.nb[r].rel);
  };
  for (int i = 0; i < nR; ++i) {
    if (rowDone[i]) continue;
    for (int j = 0; j < nP; ++j) {
      if (colDone[j] || cost[i][j] == kInf) continue;
      if (rowCnt[i] == 1 && colCnt[j] == 1) {
        assign(i, j);
        break;
      }
      if (rowCnt[i] == 1) {
        int seen = 0, best = -1, bestCost = kInf;
        for (int k = i + 1; k < nR && seen < colCnt[j] - 1; ++k) {
          if (cost[k][j] == kInf) continue;
          ++seen;
          if (rowCnt[k] == 1 && !rowDone[k] && cost[k][j] < bestCost) {
            best = k;
            bestCost = cost[k][j];
          }
        }
        colDone[j] = true;
        if (cost[i][j] < bestCost) {
          assign(i, j);
        } else {
          assign(best, j);
          rowDone[best] = true;
        }
        break;
      }
      if (colCnt[j] == 1) {
        int seen = 0, chosen = j;
        for (int k = j + 1; k < nP && seen < rowCnt[i] - 1; ++k) {
          if (cost[i][k] == kInf || colDone[k]) continue;
          ++seen;
          if (colCnt[k] == 1 && cost[i][k] < cost[i][j]) chosen = k;
        }
        assign(i, chosen);
        break;
      }
      int seen = 0, lastRow = -1;
      for (int k = i + 1; k < nR && seen < colCnt[j] - 1; ++k) {
        if (cost[k][j] == kInf) continue;
        ++seen;
        if (rowCnt[k] == 1 && !rowDone[k]) lastRow = k;
      }
      if (lastRow >= 0) {
        assign(lastRow, j);
        rowDone[lastRow] = true;
        continue;
      }
      int chosen = -1, cheapest = j;
      seen = 0;
      for (int k = j + 1; k < nP && seen < rowCnt[i] - 1; ++k) {
        if (cost[i][k] == kInf || colDone[k]) continue;
        ++seen;
        if (colCnt[k] == 1) {
          chosen = k;
          break;
        }
        if (cost[i][k] < cost[i][cheapest]) cheapest = k;
      }
      assign(i, chosen >= 0 ? chosen : cheapest);
      break;
    }
  }
  out.cost = out.o > 0 ? double(sum) / out.o : 0.0;
  out.sector = LongestSectorRun(hist);
}

// The neighbourhood comparison with the cheap gates screened for all pairs
// of neighbours at once; the remaining gates and the costs are worked out
// only for the pairs that passed them. need > 0 allows giving up early when
// fewer than need neighbours could be assigned (out.o then holds a bound
// below need, nothing else).
// rowWins and probeWins: the reference's Reference::win and the probe's
// screen lanes when the widest screen may run, else null. Returns whether
// the screen ran (else the plain comparison did).
bool CompareNeighbourhoods(MatcherState& st, const std::vector<MatchMinutia>& rs, int ri,
                           const std::vector<MatchMinutia>& ps, int pi, const Derived& d, Comparison& out,
                           int need, const int16_t* rowWins, const int16_t* probeWins) {
  const MatchMinutia& R = rs[size_t(ri)];
  const MatchMinutia& P = ps[size_t(pi)];
  Screened s;
  if (!ScreenPair(R, P, d, Windows(st.windows, d.distTol), st.Isa(), st.plain,
                  rowWins ? rowWins + size_t(ri) * kRefScreenLanes : nullptr,
                  probeWins ? probeWins + size_t(pi) * kProbeScreenLanes : nullptr,
                  st.probeNeighbours.size() == ps.size() ? &st.probeNeighbours[size_t(pi)] : nullptr, s)) {
    CompareNeighbourhoodsPlain(rs, ri, ps, pi, d, out);
    return false;
  }
  if (need > 0) {
    const int bound = ScreenBound(s, R.ncount, need);
    if (bound < need) {
      out.o = bound;
      out.cost = 0;
      out.sector = 0;
      return true;
    }
  }
  CompareScreened(st, rs, ri, ps, pi, d, s, out, need);
  return true;
}

}  // namespace

// The rest of the comparison for a pair whose screen has run: the
// remaining gates and the costs for the entries that passed it, then the
// assignment.
bool CompareScreened(MatcherState& st, const std::vector<MatchMinutia>& rs, int ri,
                     const std::vector<MatchMinutia>& ps, int pi, const Derived& d, const Screened& s,
                     Comparison& out, int need) {
  const MatchMinutia& R = rs[size_t(ri)];
  const MatchMinutia& P = ps[size_t(pi)];
  const int nR = R.ncount;
  const uint32_t* rows = s.rows;
  out.o = 0;
  out.cost = 0;
  out.sector = 0;
  std::memset(out.partner, -1, sizeof out.partner);
  const int b = ToUnits(WrapAngle(double(R.direction) - P.direction));
  // Only entries marked in the masks are ever read.
  int cost[kMaxNeighRoom][kMaxNeighRoom];
  int rowCnt[kMaxNeighRoom] = {}, colCnt[kMaxNeighRoom] = {};
  uint32_t rowBits[kMaxNeighRoom] = {}, colBits[kMaxNeighRoom] = {};
  uint32_t liveRows = 0, liveCols = 0;  // rows and columns with a finite entry
  int total = 0;
  const bool narrowDist = d.D6 >= 0 && d.D6 <= 8192 && d.distTol >= 0 && d.distTol < 1e6;
  const bool spots = st.spotsR.size() == rs.size() && st.spotsP.size() == ps.size();
  const DistanceTerms& terms = Terms(st.terms, d.distTol, d.D6);
  // The screen's rows (sixteen columns each, as the probe has at most
  // sixteen neighbours here) four to a word: one walk over the entries in
  // row order instead of a loop per row, whose ends mostly catch the
  // branch predictor out, and empty rows cost nothing.
  constexpr int kRowsPerWord = 4, kColumnBits = 16;
  static_assert(kNeighLanes <= kColumnBits);
  // Each word is put together in a register and stored once: ORed into
  // memory row by row, every row would wait on the store before it. Only
  // the words holding an entry are kept, with their first rows, and zero
  // words close them.
  constexpr int kWords = (kMaxNeighRoom + kRowsPerWord - 1) / kRowsPerWord;
  uint64_t packed[kWords + 2];
  int firstRow[kWords + 2];
  int words = 0;
  for (int w = 0; w * kRowsPerWord < nR; ++w) {
    uint64_t word = 0;
    for (int k = 0; k < kRowsPerWord && w * kRowsPerWord + k < nR; ++k)
      word |= uint64_t(rows[w * kRowsPerWord + k]) << (kColumnBits * k);
    packed[words] = word;
    firstRow[words] = kRowsPerWord * w;
    words += int(word != 0);
  }
  packed[words] = 0;
  packed[words + 1] = 0;
  // One walk over all the entries, which moves on to the next word by
  // arithmetic rather than a branch: how many entries a word holds is data
  // no predictor guesses, only where the walk ends. The next word is read
  // at every entry, ahead of its need, so that the walk waits on no load.
  int at = 0;
  for (uint64_t bits = packed[0]; bits;) {
    const int bit = __builtin_ctzll(bits);
    const int i = firstRow[at] + bit / kColumnBits, j = bit % kColumnBits;
    const uint64_t ahead = packed[at + 1];
    bits &= bits - 1;
    const bool next = bits == 0;
    at += int(next);
    bits |= ahead & (uint64_t(0) - uint64_t(next));
    const Neighbour& a = R.nb[i];
    const MatchMinutia& am = rs[a.index];
    const Spot an = spots ? st.spotsR[a.index] : Spot{am.x, am.y, am.code, am.kind};
    const Neighbour& q = P.nb[j];
    const int m = std::max(a.dist, q.dist);
    const int u = (a.dist - q.dist) * 1024;
    const int rd = Fold(a.rel - q.rel);
    const int ad = Fold(a.adiff - q.adiff);
    const Spot qn =
        spots ? st.spotsP[q.index] : Spot{ps[q.index].x, ps[q.index].y, ps[q.index].code, ps[q.index].kind};
    const int nd = Fold(an.code - qn.code - b);
    // Whether the kinds differ is a coin toss: a factor, not a branch.
    const long base =
        long(an.kind != qn.kind) * (4L * d.D4) + long(ad) * d.D2 + long(nd) * d.D3 + long(rd) * d.D1;
    if (narrowDist && m >= 0 && m < 256 && a.dist >= 0 && q.dist >= 0) {
      // The distance term is not negative; both operands fit 32 bits.
      // Which gates an entry fails is data that no branch predictor
      // guesses: the verdict goes into the masks as a number.
      const uint32_t n = uint32_t(d.D6) * uint32_t(std::abs(u));
      const uint32_t term = terms.exact[m] ? uint32_t((uint64_t(n) * terms.recip[m]) >> terms.shift[m])
                                           : n / uint32_t(terms.t[m]);
      const long c = base + long(term) * 256L;
      const uint32_t ok = uint32_t(nd <= d.neighTol) & uint32_t(std::abs(an.x - qn.x) <= d.maxTrans) &
                          uint32_t(std::abs(an.y - qn.y) <= d.maxTrans) & uint32_t(c <= d.fscore);
      cost[i][j] = int(c);
      rowBits[i] |= ok << j;
      colBits[j] |= ok << i;
      liveRows |= ok << i;
      liveCols |= ok << j;
      rowCnt[i] += int(ok);
      colCnt[j] += int(ok);
      total += int(ok);
      continue;
    }
    if (nd > d.neighTol) continue;
    if (std::abs(an.x - qn.x) > d.maxTrans || std::abs(an.y - qn.y) > d.maxTrans) continue;
    const int t = int(m * d.distTol + 3072);
    const long c = base + (long(d.D6) * std::abs(u) / t) * 256L;
    if (c > d.fscore) continue;
    cost[i][j] = int(c);
    rowBits[i] |= uint32_t(1) << j;
    colBits[j] |= uint32_t(1) << i;
    liveRows |= uint32_t(1) << i;
    liveCols |= uint32_t(1) << j;
    ++rowCnt[i];
    ++colCnt[j];
    ++total;
  }
  if (need > 2 && total > 2) {
    const int usedRows = Bits(liveRows), usedCols = Bits(liveCols);
    if (std::min(usedRows, usedCols) < need) {
      out.o = std::min(usedRows, usedCols);
      return false;
    }
  }
  AssignByMasks(R, liveRows, cost, rowBits, colBits, rowCnt, colCnt, total, out);
  return true;
}

void CompareNeighbourhoodsPlain(const std::vector<MatchMinutia>& rs, int ri,
                                const std::vector<MatchMinutia>& ps, int pi, const Derived& d,
                                Comparison& out) {
  const MatchMinutia& R = rs[size_t(ri)];
  const MatchMinutia& P = ps[size_t(pi)];
  out.o = 0;
  out.cost = 0;
  out.sector = 0;
  std::memset(out.partner, -1, sizeof out.partner);
  const int nR = R.ncount, nP = P.ncount;
  if (nR <= 0) {
    out.o = nP <= 0 ? 1 : 0;
    return;
  }
  if (nP <= 0) return;
  const int b = ToUnits(WrapAngle(double(R.direction) - P.direction));
  int cost[kMaxNeighRoom][kMaxNeighRoom];
  int rowCnt[kMaxNeighRoom] = {}, colCnt[kMaxNeighRoom] = {};
  int total = 0;
  int start = 0;
  for (int i = 0; i < nR; ++i) {
    for (int j = 0; j < nP; ++j) cost[i][j] = kInf;
    const Neighbour& a = R.nb[i];
    const MatchMinutia& an = rs[a.index];
    for (int j = start; j < nP; ++j) {
      const Neighbour& q = P.nb[j];
      const int t = int(std::max(a.dist, q.dist) * d.distTol + 3072);
      const int u = (a.dist - q.dist) * 1024;
      if (u < -t) break;
      if (u > t) {
        start = j + 1;
        continue;
      }
      const int rd = Fold(a.rel - q.rel);
      if (rd > d.relTol) continue;
      const int ad = Fold(a.adiff - q.adiff);
      if (ad > d.diffTol) continue;
      const MatchMinutia& qn = ps[q.index];
      const int nd = Fold(an.code - qn.code - b);
      if (nd > d.neighTol) continue;
      if (std::abs(an.x - qn.x) > d.maxTrans || std::abs(an.y - qn.y) > d.maxTrans) continue;
      const long c = (an.kind != qn.kind ? 4L * d.D4 : 0L) + long(ad) * d.D2 + long(nd) * d.D3 +
                     long(rd) * d.D1 + (long(d.D6) * std::abs(u) / t) * 256L;
      if (c > d.fscore) continue;
      cost[i][j] = int(c);
      ++rowCnt[i];
      ++colCnt[j];
      ++total;
    }
  }
  AssignNeighbours(R, P, nR, nP, cost, rowCnt, colCnt, total, out);
}

// Mean ratio of the neighbours' own neighbourhood agreement.
// Stops early (rejected) once the mean ratio can no longer reach passRatio
// or the failed share already exceeds maxFailShare.
// Slack of the early stop against rounding of the running sum.
constexpr double kRatioSlack = 1e-9;

double SecondOrder(MatcherState& st, const std::vector<MatchMinutia>& rs, int ri,
                   const std::vector<MatchMinutia>& ps, int pi, const Comparison& cmp, const Derived& d,
                   float minRatio, int& failed, int& compared, double passRatio, double maxFailShare,
                   bool& rejected, const int16_t* rowWins, const int16_t* probeWins,
                   KnownComparisons* known) {
  failed = 0;
  compared = 0;
  rejected = false;
  const MatchMinutia& R = rs[size_t(ri)];
  const MatchMinutia& P = ps[size_t(pi)];
  if (R.ncount <= 0) return 0;
  double sum = 0;
  Comparison inner;
  // The assigned neighbours as bits, visited in order: which have a
  // partner is a coin toss for the branch predictor.
  uint32_t assigned = 0;
  for (int r = 0; r < R.ncount; ++r) assigned |= uint32_t(cmp.partner[r] >= 0) << r;
  const int all = Bits(assigned);
  for (; assigned; assigned &= assigned - 1) {
    const int r = __builtin_ctz(assigned);
    // Each ratio is at most 1.
    if (compared > 0 &&
        ((sum + (all - compared)) / all < passRatio - kRatioSlack || double(failed) / all > maxFailShare)) {
      rejected = true;
      return 0;
    }
    const int rm = R.nb[r].index;
    const int pm = P.nb[cmp.partner[r]].index;
    int innerO = known ? known->Count(size_t(rm), size_t(pm)) : -1;
    if (innerO < 0) {
      // need 0: the comparison runs in full.
      const bool screened = CompareNeighbourhoods(st, rs, rm, ps, pm, d, inner, 0, rowWins, probeWins);
      innerO = inner.o;
      if (known) known->Keep(size_t(rm), size_t(pm), inner, screened);
    }
    const int cr = rs[size_t(rm)].ncount, cp = ps[size_t(pm)].ncount;
    double ratio = 0;
    if (cr > 0) ratio = double(innerO) / cr;
    if (cp > 0) ratio = std::max(ratio, double(innerO) / cp);
    if (ratio < minRatio) ++failed;
    sum += ratio;
    ++compared;
  }
  return compared > 0 ? sum / compared : 0.0;
}

}  // namespace ma::match
