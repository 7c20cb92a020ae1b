// Neighbour cells: a coarse grid over a neighbour's relative direction,
// angle difference and distance, so that most minutia pairs are ruled out
// by counting shared cells before their cost table is built.
#include <algorithm>
#include <cstdlib>

#include "matcher_internal.h"

namespace ma::match {

namespace {

int DirBin(int v, int bins) { return (v & 511) * bins / 512; }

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

uint16_t CellOf(const Neighbour& n, const CellGrid& grid) {
  return uint16_t((DirBin(n.rel, kRelBins) * kDiffBins + DirBin(n.adiff, kDiffBins)) * kDistBins +
                  grid.distBin[n.dist & 255]);
}

void BuildNear(Reference& ref) {
  ref.near.assign(ref.minutiae.size() * kCellWords, 0);
  for (size_t i = 0; i < ref.minutiae.size(); ++i) {
    const MatchMinutia& m = ref.minutiae[i];
    uint64_t* w = &ref.near[i * kCellWords];
    for (int k = 0; k < m.ncount; ++k) {
      const int r = m.cell[k] / (kDiffBins * kDistBins), a = m.cell[k] / kDistBins % kDiffBins,
                d = m.cell[k] % kDistBins;
      for (int dr = -1; dr <= 1; ++dr)
        for (int da = -1; da <= 1; ++da)
          for (int dd = std::max(0, d - 1); dd <= std::min(kDistBins - 1, d + 1); ++dd) {
            const int c = (((r + dr + kRelBins) % kRelBins) * kDiffBins + (a + da + kDiffBins) % kDiffBins) *
                              kDistBins +
                          dd;
            w[c >> 6] |= uint64_t(1) << (c & 63);
          }
    }
  }
}

}  // namespace ma::match
