// Neighbour cells: a coarse grid over a neighbour's relative direction,
// angle difference and distance, so that most minutia pairs are ruled out
// by counting shared cells before their cost table is built.
#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "matcher_internal.h"

namespace ma::match {

namespace {

// Largest t such that any two directions within t of each other (cyclic)
// lie in the same or cyclically adjacent bins.
int DirReach(int bins) {
  for (int t = 0; t < 256; ++t)
    for (int a = 0; a < 512; ++a) {
      const int k = (DirBin(a + t + 1, bins) - DirBin(a, bins) + bins) % bins;
      if (k > 1 && k < bins - 1) return t;
    }
  return 255;
}

}  // namespace

const CellGrid& Grid() {
  static const CellGrid grid = [] {
    CellGrid g;
    int reach[256];
    for (int d = 0; d < 256; ++d) {
      reach[d] = d;
      for (int q = d; q < 256; ++q)
        if (DistancePasses(d, q, kCellDistTol)) reach[d] = q;
    }
    int bin = 0, begin = 0, end = 0;
    while (begin < 256) {
      for (int d = begin; d <= end && d < 256; ++d) g.distBin[d] = uint8_t(std::min(bin, 15));
      int next = end + 1;
      for (int d = begin; d <= end && d < 256; ++d) next = std::max(next, reach[d]);
      begin = end + 1;
      end = next;
      ++bin;
    }
    g.relReach = DirReach(kRelBins);
    g.diffReach = DirReach(kDiffBins);
    // The property the matcher relies on, checked rather than assumed.
    g.valid = true;
    for (int a = 0; a < 256 && g.valid; ++a)
      for (int q = 0; q < 256; ++q)
        if (DistancePasses(a, q, kCellDistTol) && std::abs(g.distBin[a] - g.distBin[q]) > 1) {
          g.valid = false;
          break;
        }
    return g;
  }();
  return grid;
}

void BuildNear(Reference& ref) {
  const size_t n = ref.minutiae.size();
  ref.groups = (n + 63) / 64;
  ref.near.assign(ref.groups * kCells, 0);
  ref.byCount.assign(ref.groups * (kMaxNeighRoom + 1), 0);
  for (size_t i = 0; i < n; ++i) {
    const MatchMinutia& m = ref.minutiae[i];
    uint64_t* byCell = &ref.near[(i >> 6) * kCells];
    const uint64_t bit = uint64_t(1) << (i & 63);
    ref.byCount[(i >> 6) * (kMaxNeighRoom + 1) + size_t(std::clamp<int>(m.ncount, 0, kMaxNeighRoom))] |= bit;
    for (int k = 0; k < m.ncount; ++k) {
      const int cell = m.cell[k];
      // (The cell of a minutia read from elsewhere may be out of range:
      // its direction bins are taken cyclically, as any other.)
      const int r = cell / (kDiffBins * kDistBins) % kRelBins, a = cell / kDistBins % kDiffBins,
                d = cell % kDistBins;
      // The bins on either side, cyclic for the directions; at the ends of
      // the distance bins, d itself again (setting a bit twice is
      // harmless and needs no branch).
      const int rels[3] = {r == 0 ? kRelBins - 1 : r - 1, r, r == kRelBins - 1 ? 0 : r + 1};
      const int diffs[3] = {a == 0 ? kDiffBins - 1 : a - 1, a, a == kDiffBins - 1 ? 0 : a + 1};
      const int lo = std::max(0, d - 1), hi = std::min(kDistBins - 1, d + 1);
      for (const int rr : rels)
        for (const int aa : diffs) {
          uint64_t* run = byCell + ptrdiff_t(rr * kDiffBins + aa) * kDistBins;
          run[lo] |= bit;
          run[d] |= bit;
          run[hi] |= bit;
        }
    }
  }
}

namespace {

// Transposes a 64 by 64 bit matrix in place: bit c of a[r] goes to bit r of
// a[c]. Halves, quarters and so on down to single bits swap places across
// the diagonal, six rounds of word operations with no branch on the data.
void Transpose(uint64_t (&a)[64]) {
  uint64_t m = 0x00000000FFFFFFFFull;
  for (int j = 32; j; j >>= 1, m ^= m << j)
    for (int k = 0; k < 64; k = ((k | j) + 1) & ~j) {
      const uint64_t t = ((a[k] >> j) ^ a[k | j]) & m;
      a[k] ^= t << j;
      a[k | j] ^= t;
    }
}

// Bit-sliced counters: plane b holds bit b of 64 counts side by side.
struct Counts {
  uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
  void Add(uint64_t x) {
    const uint64_t c0 = s0 & x;
    s0 ^= x;
    const uint64_t c1 = s1 & c0;
    s1 ^= c0;
    const uint64_t c2 = s2 & c1;
    s2 ^= c1;
    const uint64_t c3 = s3 & c2;
    s3 ^= c2;
    s4 ^= c3;
  }
  // The counts at least t (0 <= t < 32).
  uint64_t AtLeast(int t) const {
    const uint64_t s[5] = {s0, s1, s2, s3, s4};
    uint64_t greater = 0, equal = ~uint64_t(0);
    for (int b = 4; b >= 0; --b)
      if (t >> b & 1) {
        equal &= s[b];
      } else {
        greater |= equal & s[b];
        equal &= ~s[b];
      }
    return greater | equal;
  }
};

}  // namespace

void CellRows(const Reference& ref, const std::vector<MatchMinutia>& ps, const int* needFor,
              std::vector<uint64_t>& rows) {
  const size_t nr = ref.minutiae.size();
  rows.assign(nr * kProbeWords, 0);
  constexpr int kCounts = kMaxNeighRoom + 1;
  for (size_t g = 0; g < ref.groups; ++g) {
    const uint64_t* count = &ref.byCount[g * kCounts];
    const uint64_t* byCell = &ref.near[g * kCells];
    const size_t top = std::min<size_t>(64, nr - 64 * g);
    const uint64_t members = top < 64 ? (uint64_t(1) << top) - 1 : ~uint64_t(0);
    // The neighbour counts the group's minutiae have, ascending.
    int present[kCounts], np = 0;
    for (int k = 1; k < kCounts; ++k)
      if (count[k]) present[np++] = k;
    // The kept reference minutiae of 64 probe minutiae at a time, one word
    // each, turned into the rows by a transposition: setting each kept
    // pair's bit in its row took a loop per probe minutia whose end the
    // branch predictor missed.
    uint64_t tile[64];
    for (size_t pw = 0; 64 * pw < ps.size(); ++pw) {
      const size_t end = std::min(ps.size(), 64 * pw + 64);
      for (size_t pi = 64 * pw; pi < end; ++pi) {
        const MatchMinutia& P = ps[pi];
        uint64_t keep = members;
        if (P.ncount > 0) {
          Counts hits;
          for (int j = 0; j < P.ncount; ++j) hits.Add(byCell[P.cell[j]]);
          // Minutiae without neighbours are not counted; the others need
          // needFor[min(k, P.ncount)] hits, which never falls as k grows:
          // the counts sharing a need share one comparison.
          keep = count[0];
          uint64_t same = 0;
          int need = -1;
          for (int e = 0; e < np; ++e) {
            const int k = present[e], t = needFor[std::min<int>(k, P.ncount)];
            if (t != need) {
              if (same) keep |= same & hits.AtLeast(need);
              same = 0;
              need = t;
            }
            same |= count[k];
          }
          if (same) keep |= same & hits.AtLeast(need);
        }
        tile[pi & 63] = keep;
      }
      for (size_t p = end - 64 * pw; p < 64; ++p) tile[p] = 0;
      Transpose(tile);
      for (size_t r = 0; r < top; ++r) rows[(64 * g + r) * kProbeWords + pw] = tile[r];
    }
  }
}

}  // namespace ma::match
