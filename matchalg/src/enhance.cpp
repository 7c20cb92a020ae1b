/*
 * Turns a greyscale image, in place, into a two-level one by filtering each block along its local
 * direction, and fills a DirMap with one direction code per block. The map is the shared state:
 * Reset sizes it, EstimateDirections writes codes and grey masses, Segment clears faint blocks
 * inwards from the sides, and DirectionalFilter picks a kernel by each block's code. These steps
 * have to run in that order and with the same image size. Enhance also smooths the codes with
 * Consolidate before filtering, while EnhanceRegion, for a square region, leaves that step out.
 */
#include "matchalg/enhance.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "rounding.h"

namespace ma {

namespace {

// Only three kernels are stored; the other five are derived from them by transposing and
// mirroring, so a change here reaches several directions.
constexpr int kK0[49] = {-64,  0,    37,   53,  37,  0,   -64, -162, 0,    95,   134, 95,  0,
                         -162, -230, 0,    135, 190, 135, 0,   -230, -254, 0,    149, 212, 149,
                         0,    -254, -230, 0,   135, 190, 135, 0,    -230, -162, 0,   95,  134,
                         95,   0,    -162, -64, 0,   37,  53,  37,   0,    -64};
constexpr int kK1[49] = {17,   44,   49,   37,   -31,  -154, -189, 4,    41,   100,  121,  47,  -118,
                         -235, -48,  58,   142,  173,  84,   -71,  -243, -143, 41,   161,  226, 161,
                         41,   -143, -243, -71,  84,   173,  142,  58,   -48,  -235, -118, 47,  121,
                         100,  41,   4,    -189, -154, -31,  37,   49,   44,   17};
constexpr int kK2[49] = {0,    44,  31,   -31, -136, -245, 0,   44,   66,  88,   64,   -78, -199,
                         -245, 31,  88,   151, 162,  82,   -78, -136, -31, 64,   162,  204, 162,
                         64,   -31, -136, -78, 82,   162,  151, 88,   31,  -245, -199, -78, 64,
                         88,   66,  44,   0,   -245, -136, -31, 31,   44,  0};

// The direction kernels are 7 x 7.
constexpr int kKernelTaps = 49;
// The estimate runs over the three energies (a half turn is 3.0), the
// direction codes over eight.
constexpr double kEnergyTurn = 3.0, kDirCodes = 8.0;
// The smoothing mean's side (pixels).
constexpr int kMeanSide = 5;

// Holds one kernel per direction code, in steps of an eighth of a half turn. Transposing takes
// code d to 4 - d, and mirroring left to right takes it to 8 - d.
struct Kernels {
  int k[8][kKernelTaps];
  Kernels() {
    std::memcpy(k[0], kK0, sizeof kK0);
    std::memcpy(k[1], kK1, sizeof kK1);
    std::memcpy(k[2], kK2, sizeof kK2);
    for (int r = 0; r < 7; ++r)
      for (int c = 0; c < 7; ++c) {
        k[4][r * 7 + c] = kK0[c * 7 + r];
        k[3][r * 7 + c] = kK1[c * 7 + r];
      }
    // Needs a loop of its own after the transposes, since k[5] mirrors the finished k[3].
    for (int r = 0; r < 7; ++r)
      for (int c = 0; c < 7; ++c) {
        k[5][r * 7 + c] = k[3][r * 7 + (6 - c)];
        k[6][r * 7 + c] = k[2][r * 7 + (6 - c)];
        k[7][r * 7 + c] = k[1][r * 7 + (6 - c)];
      }
  }
};

// Built on the first call and only read afterwards; C++ makes the initialisation of a local static
// thread-safe.
const Kernels& AllKernels() {
  static const Kernels k;
  return k;
}

// Indexed by direction code like the kernels. Codes whose kernels are transposes or mirrors of one
// another share a value, such as 2464 for 1, 3, 5 and 7.
constexpr int kThresholds[8] = {2332, 2464, 2358, 2464, 2332, 2464, 2358, 2464};

// Shortest way round between two codes: a difference of 7 becomes -1. One correction is enough
// because codes 0 to 7 differ by at most 7. A difference of 4 or -4 keeps its sign.
int Wrap4(int d) {
  if (d > 4) d -= 8;
  if (d < -4) d += 8;
  return d;
}
// The second remainder is needed because % keeps the sign in C++: -1 gives 7.
int Wrap8(int d) { return ((d % 8) + 8) % 8; }

}  // namespace

// The extra row and column give pixels of a partial last block a valid entry. Blocks the estimate
// never visits keep the background code and mass 0 set here.
void DirMap::Reset(int width, int height) {
  cols = width / kBlock + 1;
  rows = height / kBlock + 1;
  dir.assign(static_cast<size_t>(cols) * rows, kDirBackground);
  mass.assign(static_cast<size_t>(cols) * rows, 0);
}

// The mask keeps the index in 0 to 7, so 9 reads kernel 1. The result points to 49 row-major
// coefficients that live as long as the program.
const int* DirectionalKernel(int k) { return AllKernels().k[k & 7]; }
int KernelThreshold(int k) { return kThresholds[k & 7]; }

// Finds the strongest direction on a circle of length 3 from energies at 0, 1 and 2. Energies 10,
// 40, 20 have their peak at 1, pulled towards 2 by (20 - 10) * 0.5 / 30, giving about 1.17.
// Returns false and leaves est unset when the three are equal, as there is no direction to report.
bool EstimateFromEnergies(const int64_t E[3], double& est) {
  int hi = 0, lo = 0;
  if (E[1] > E[hi]) hi = 1;
  if (E[2] >= E[hi]) hi = 2;
  if (E[1] < E[lo]) lo = 1;
  if (E[2] <= E[lo]) lo = 2;
  if (E[hi] == E[lo]) return false;
  // The indices sum to 3, so this is the remaining one. It relies on hi and lo being different,
  // which the check above ensures.
  const int mid = 3 - hi - lo;
  if (E[mid] != E[lo] && E[mid] != E[hi]) {
    double d = static_cast<double>(E[mid] - E[lo]) * 0.5 / static_cast<double>(E[hi] - E[lo]);
    // The shift is under half a step, towards the middle energy's side of the circle. With the
    // peak at 0 and the middle at 2 the result is negative and is wrapped below.
    est = (mid == (hi + 1) % 3) ? hi + d : hi - d;
  } else if (E[mid] == E[hi]) {
    // Two equal peaks put the direction opposite the lowest: lowest 2 gives 3.5, wrapped to 0.5,
    // halfway between 0 and 1.
    est = lo + kEnergyTurn / 2;
  } else {
    est = hi;
  }
  while (est < 0) est += kEnergyTurn;
  while (est >= kEnergyTurn) est -= kEnergyTurn;
  return true;
}

// Needs a map already Reset to the same size, and writes a code and a mass for each block it
// visits.
void EstimateDirections(const uint8_t* img, int w, int h, DirMap& map, const Params& p) {
  const size_t total = static_cast<size_t>(w) * h;
  // Rows are contiguous: the right neighbour of the last column is the first
  // pixel of the next row; past the image it reads as 0.
  auto px = [&](size_t i) -> int { return i < total ? img[i] : 0; };
  // The bounds keep the window of 6 pixels either way, plus the row above and the column to the
  // left, inside the image. An image under 14 pixels in either direction has no such block and
  // stays background.
  for (int by = 0; 7 + kBlock * by <= h - 7; ++by) {
    const int y = 7 + kBlock * by;
    for (int bx = 0; 7 + kBlock * bx <= w - 7; ++bx) {
      const int x = 7 + kBlock * bx;
      int hist[256] = {0};
      int32_t mass = 0;
      int64_t E0 = 0, E1 = 0, E2 = 0;
      for (int yy = y - 6; yy <= y + 6; ++yy) {
        const size_t row = static_cast<size_t>(yy) * w;
        const size_t up = static_cast<size_t>(yy - 1) * w;
        // The histogram takes one column more than the energies: 14 x 13 = 182 pixels against 13 x
        // 13 = 169.
        for (int xx = x - 7; xx <= x + 6; ++xx) ++hist[img[row + xx]];
        for (int xx = x - 6; xx <= x + 6; ++xx) {
          const int F = img[row + xx];
          mass += F;
          E0 += std::abs(F - static_cast<int>(img[row + xx - 1]));
          const int G = px(row + xx + 1);
          const int U = static_cast<int>(img[up + xx]) + px(up + xx + 1);
          // Interpolates the point above the middle of F and G that lies one pixel from both, at a
          // height of 0.866. Each upper pixel weighs 0.433 and each lower one 0.067, all times
          // 1000 to stay in whole numbers. Together with the left neighbour this gives differences
          // in three directions 60 degrees apart. The weights sum to 1000, so a flat area yields
          // 0.
          const int common = 433 * U + 67 * (F + G);
          E1 += std::abs(1000 * F - common);
          E2 += std::abs(1000 * G - common);
        }
      }
      // Brings the plain difference to the thousandfold scale of the other two before they are
      // compared.
      E0 *= 1000;
      const int tail = p.histTail;
      // If the tail is never reached, these starting values make the spread negative. Otherwise
      // the levels sit just inside the two tails: cut-offs at 20 and 200 give 21 and 199, a spread
      // of 178.
      int loLevel = 256, hiLevel = -1;
      for (int g = 0, cum = 0; g < 256; ++g) {
        cum += hist[g];
        if (cum >= tail) {
          loLevel = g + 1;
          break;
        }
      }
      for (int g = 255, cum = 0; g >= 0; --g) {
        cum += hist[g];
        if (cum >= tail) {
          hiLevel = g - 1;
          break;
        }
      }
      const int64_t E[3] = {E0, E1, E2};
      double est = 0;
      uint8_t code = kDirBackground;
      // Both too little contrast and three equal energies leave the block as background; only a
      // block with an estimate can become ambiguous.
      if (hiLevel - loLevel >= p.minGreySpread && EstimateFromEnergies(E, est)) {
        const int64_t sum = E0 + E1 + E2;
        // Reaches 100 when the energies are alike and 0 when the smallest is 0, so a high value
        // means no clear direction. Energies 10, 40, 20 give 3000 / 70 = 42.
        const int64_t J = sum == 0 ? 0 : std::min({E0, E1, E2}) * 300 / sum;
        // The final % 8 closes the circle: an estimate of 2.9 scales to 7.73, rounds to 8 and
        // becomes code 0.
        code = J <= p.maxIsotropy ? static_cast<uint8_t>(RoundHalfUp(est * kDirCodes / kEnergyTurn) % 8)
                                  : kDirAmbiguous;
      }
      // The mass is stored even for background blocks, because Segment takes its average from it.
      map.At(by, bx) = code;
      map.mass[static_cast<size_t>(by) * map.cols + bx] = mass;
    }
  }
}

// Works inwards from the four sides along straight lines. A faint block behind a stronger one on
// every such line keeps its code. The scans overwrite some masses, so the masses are no longer
// usable as measurements afterwards.
void Segment(DirMap& map, const Params& p) {
  int64_t total = 0;
  int64_t counted = 0;
  for (int r = 0; r < map.rows; ++r)
    for (int c = 0; c < map.cols; ++c) {
      const int32_t m = map.mass[static_cast<size_t>(r) * map.cols + c];
      if (m > 0) {
        total += m;
        ++counted;
      }
    }
  if (counted == 0) return;
  // A percentage of the mean over blocks with some mass, so empty blocks do not pull it down: a
  // mean of 10000 at 40 percent gives 4000. It has to be worked out before the first scan marks
  // any cell.
  const int32_t T = RoundHalfUp<int32_t>(static_cast<double>(p.bgNoiseThresh) * static_cast<double>(total) /
                                         (static_cast<double>(counted) * 100.0));
  auto massAt = [&](int r, int c) -> int32_t& { return map.mass[static_cast<size_t>(r) * map.cols + c]; };
  // One scan: blocks below T become background until the first one that is
  // not; that stop is marked by -1 in the scan's first mass cell.
  auto scan = [&](int r0, int c0, int dr, int dc, int n) {
    int32_t& first = massAt(r0, c0);
    for (int i = 0; i < n; ++i) {
      if (i > 0 && first == -1) break;
      const int r = r0 + dr * i, c = c0 + dc * i;
      if (massAt(r, c) < T) {
        map.At(r, c) = kDirBackground;
      } else {
        first = -1;
        break;
      }
    }
  };
  for (int c = 0; c < map.cols; ++c) scan(0, c, 1, 0, map.rows);
  // The ranges leave out corners that an earlier scan has already started from, because that start
  // cell may hold the -1 mark instead of its mass.
  for (int r = 1; r < map.rows; ++r) scan(r, 0, 0, 1, map.cols);
  for (int r = 1; r < map.rows; ++r) scan(r, map.cols - 1, 0, -1, map.cols);
  for (int c = 1; c < map.cols - 1; ++c) scan(map.rows - 1, c, -1, 0, map.rows);
}

// Smooths and fills the codes, leaving 0 to 7 for a direction and 8 for none, and returns a score
// from 1 to 100 for how clearly directed the map was on entry. The last row and column are left
// out of the score and the smoothing.
int Consolidate(DirMap& map, const Params& p) {
  const int R = map.rows, C = map.cols;
  int nd = 0, na = 0;
  for (int r = 0; r < R - 1; ++r)
    for (int c = 0; c < C - 1; ++c) {
      const uint8_t d = map.At(r, c);
      if (d < 8)
        ++nd;
      else if (d == kDirAmbiguous)
        ++na;
    }
  int value = 1;
  // Half the directed blocks are weighed against the ambiguous ones: 200 directed and 20 ambiguous
  // give 100 * 80 / 120 = 66. With nothing to count the score stays 1.
  const int div = nd / 2 + na;
  if (div != 0) {
    value = 100 * (nd / 2 - na) / div;
    if (value <= 0) value = 1;
  }

  // Kept as int beside the map: pass 1 reads only the old codes, so its result does not depend on
  // the scan order, and the copy has room for the d + 16 marks.
  std::vector<int> work(map.dir.begin(), map.dir.end());
  auto W = [&](int r, int c) -> int& { return work[static_cast<size_t>(r) * C + c]; };
  // Pass 1: re-estimate each directed interior block from its neighbourhood.
  for (int r = 1; r <= R - 3; ++r)
    for (int c = 1; c <= C - 3; ++c) {
      const int d = map.At(r, c);
      if (d >= 8) continue;
      int sum = 0, count = 0;
      for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j) {
          const int e = map.At(r + i, c + j);
          if (e < 8) {
            // Averages signed differences from d, since the codes themselves wrap. For d = 7 with
            // codes 7, 0, 0 the differences 0, 1, 1 average to 1 after rounding, giving code 0; a
            // plain mean of the codes would give 2. The block counts itself, so count is at least
            // 1.
            sum += Wrap4(e - d);
            ++count;
          }
        }
      // Too few directed neighbours: the mark keeps the old code readable but lies above 9, so
      // pass 2 finds it and the test for directed neighbours ignores it.
      if (count < p.reestimateNeigh)
        W(r, c) = d + 16;
      else
        W(r, c) = Wrap8(d + RoundHalfUp(static_cast<double>(sum) / count));
    }
  // Pass 2: unreliable blocks from their reliable neighbours, in place.
  for (int r = 1; r <= R - 3; ++r)
    for (int c = 1; c <= C - 3; ++c) {
      if (W(r, c) <= 9) continue;
      const int d = map.At(r, c);
      int sum = 0, count = 0;
      for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j) {
          // Reads the working copy, so a block settled earlier in this pass supports those after
          // it.
          const int e = W(r + i, c + j);
          if (e < 8) {
            sum += Wrap4(e - d);
            ++count;
          }
        }
      if (count < p.keepAmbiguousNeigh)
        W(r, c) = 8;
      else
        W(r, c) = Wrap8(d + RoundHalfUp(static_cast<double>(sum) / count));
    }
  // Pass 3: background and ambiguous blocks take the majority of their
  // neighbours when enough of them are directed.
  for (int r = 0; r < R; ++r)
    for (int c = 0; c < C; ++c) {
      const int v = W(r, c);
      // Reads the working copy and writes the map, so one filled block does not help to fill the
      // next.
      if ((v == 8 || v == 9) && r >= 1 && r <= R - 3 && c >= 1 && c <= C - 3) {
        int hist[8] = {0};
        int count = 0;
        for (int i = -1; i <= 1; ++i)
          for (int j = -1; j <= 1; ++j) {
            if (i == 0 && j == 0) continue;
            const int e = W(r + i, c + j);
            if (e < 8) {
              ++hist[e];
              ++count;
            }
          }
        if (count < p.fillNeigh) {
          map.At(r, c) = 8;
        } else {
          // The strict comparison below lets the lowest code win a tie.
          int best = 0;
          for (int k = 1; k < 8; ++k)
            if (hist[k] > hist[best]) best = k;
          map.At(r, c) = static_cast<uint8_t>(best);
        }
      } else {
        map.At(r, c) = static_cast<uint8_t>(v > 9 ? 8 : v);
      }
    }
  // Clears ambiguous marks left on the outer lines, which pass 3 copies through. The edge and hole
  // steps below treat any value other than 8 as a direction.
  for (uint8_t& d : map.dir)
    if (d == kDirAmbiguous) d = 8;

  // Edges take their values from the adjacent inner line.
  auto edge = [&](uint8_t& self, uint8_t selfPrev, uint8_t selfNext, uint8_t in0, uint8_t in1, uint8_t in2) {
    if (!(self != 8 || (selfPrev != 8 && selfNext != 8))) return;
    if (in0 == 8 || in1 == 8 || in2 == 8)
      self = 8;
    else if (in0 != in2)
      self = in1;
    else
      self = in0;
  };
  // Guards the C - 3 and R - 3 indices, which would be negative on a smaller map.
  if (R >= 3 && C >= 3) {
    for (int r = 1; r <= R - 3; ++r) {
      edge(map.At(r, 0), map.At(r - 1, 0), map.At(r + 1, 0), map.At(r - 1, 1), map.At(r, 1),
           map.At(r + 1, 1));
      edge(map.At(r, C - 2), map.At(r - 1, C - 2), map.At(r + 1, C - 2), map.At(r - 1, C - 3),
           map.At(r, C - 3), map.At(r + 1, C - 3));
    }
    for (int c = 1; c <= C - 3; ++c) {
      edge(map.At(0, c), map.At(0, c - 1), map.At(0, c + 1), map.At(1, c - 1), map.At(1, c),
           map.At(1, c + 1));
      edge(map.At(R - 2, c), map.At(R - 2, c - 1), map.At(R - 2, c + 1), map.At(R - 3, c - 1),
           map.At(R - 3, c), map.At(R - 3, c + 1));
    }
  }
  // Holes enclosed on all four sides take the nearest enclosing code.
  for (int r = 1; r <= R - 3; ++r)
    for (int c = 1; c <= C - 3; ++c) {
      // Holes are filled in place, so one filled here can enclose a later one.
      if (map.At(r, c) != 8) continue;
      int dist[4] = {0, 0, 0, 0};
      uint8_t code[4] = {8, 8, 8, 8};
      for (int i = r + 1; i <= R - 2; ++i)
        if (map.At(i, c) != 8) {
          dist[0] = i - r;
          code[0] = map.At(i, c);
          break;
        }
      for (int i = r - 1; i >= 0; --i)
        if (map.At(i, c) != 8) {
          dist[1] = r - i;
          code[1] = map.At(i, c);
          break;
        }
      for (int j = c + 1; j <= C - 2; ++j)
        if (map.At(r, j) != 8) {
          dist[2] = j - c;
          code[2] = map.At(r, j);
          break;
        }
      for (int j = c - 1; j >= 0; --j)
        if (map.At(r, j) != 8) {
          dist[3] = c - j;
          code[3] = map.At(r, j);
          break;
        }
      // A hole open on even one side is left alone, so background that reaches the edge is not
      // filled.
      if (code[0] == 8 || code[1] == 8 || code[2] == 8 || code[3] == 8) continue;
      // A tie goes to the first in the order below, above, right, left: distances 3, 2, 2, 5 take
      // the code above.
      int best = 0;
      for (int k = 1; k < 4; ++k)
        if (dist[k] < dist[best]) best = k;
      map.At(r, c) = code[best];
    }
  return value;
}

namespace {

// The filter's rows: each block's run of a row (at most kBlock pixels) is
// filtered kStrip pixels wide with a fixed count, so that the compiler
// keeps the sums in vector registers; the sums are whole numbers, so their
// order does not matter. The extra lanes read at most kStrip - 1 pixels
// past a run, which stay inside the image: a run ends 6 pixels before its
// row, and its kernel's last row is 3 rows above the image's last.
constexpr int kStrip = 16;
// A run can be kBlock pixels long and its sums go into an array of kStrip.
static_assert(kBlock <= kStrip);

// Forced inline so that the body is compiled again with the instruction set of each caller; as an
// ordinary call, the AVX2 wrapper would gain nothing.
__attribute__((always_inline)) inline void FilterRows(const uint8_t* img, int w, int h, const DirMap& map,
                                                      uint8_t* out) {
  const Kernels& K = AllKernels();
  for (int y = 5; y <= h - 6; ++y) {
    const int br = y / kBlock;
    int x = 5;
    while (x <= w - 6) {
      const int bc = x / kBlock;
      // Ends the run at the block border or the image frame, so one code and one kernel hold for
      // all of it.
      const int xEnd = std::min(w - 6, (bc + 1) * kBlock - 1);
      const int code = map.At(br, bc);
      // Blocks without a direction are not written and stay 0 from the caller's buffer.
      if (code < 8) {
        const int* k = K.k[code];
        const int n = xEnd - x + 1;
        int32_t a[kStrip] = {};
        for (int ky = 0; ky < 7; ++ky) {
          const uint8_t* row = img + static_cast<size_t>(y - 3 + ky) * w + (x - 3);
          for (int kx = 0; kx < 7; ++kx) {
            const int coef = k[ky * 7 + kx];
            if (coef == 0) continue;
            const uint8_t* src = row + kx;
            for (int i = 0; i < kStrip; ++i) a[i] += coef * src[i];
          }
        }
        const int thr = kThresholds[code];
        uint8_t* o = out + static_cast<size_t>(y) * w + x;
        // Only the n pixels of the run are stored; the sums in the extra lanes belong to the next
        // block, which may need another kernel.
        for (int i = 0; i < n; ++i) o[i] = a[i] > thr ? 255 : 0;
      }
      x = xEnd + 1;
    }
  }
}

#if defined(__x86_64__) || defined(__i386__)
// May be called only after a run-time check, since a processor without AVX2 would stop on an
// illegal instruction.
__attribute__((target("avx2"))) void FilterRowsAvx2(const uint8_t* img, int w, int h, const DirMap& map,
                                                    uint8_t* out) {
  FilterRows(img, w, h, map, out);
}
#endif

}  // namespace

// Filters into a separate buffer because each pixel needs its unfiltered neighbours, then replaces
// the image with values of 0 and 255. The map must have been Reset for this width and height.
void DirectionalFilter(uint8_t* img, int w, int h, const DirMap& map) {
  std::vector<uint8_t> out(static_cast<size_t>(w) * h, 0);
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("avx2"))
    FilterRowsAvx2(img, w, h, map, out.data());
  else
#endif
    FilterRows(img, w, h, map, out.data());
  // The frame of 5 pixels stays 0.
  std::memcpy(img, out.data(), out.size());
}

// Works on the image in place, leaves the final codes in map for the caller and returns the score
// from Consolidate.
int Enhance(uint8_t* img, int w, int h, DirMap& map, const Params& p) {
  const size_t n = static_cast<size_t>(w) * h;
  // After inverting, dark pixels have high values, so the block masses measure darkness. The
  // borders are set to 0 afterwards and so count as empty.
  for (size_t i = 0; i < n; ++i) img[i] = static_cast<uint8_t>(255 - img[i]);
  // Configured borders.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (y < p.borderTop || y >= h - p.borderBottom || x < p.borderLeft || x >= w - p.borderRight)
        img[static_cast<size_t>(y) * w + x] = 0;
  // 4-pixel moving average along rows, then columns.
  {
    std::vector<uint8_t> line(static_cast<size_t>(std::max(w, h)));
    for (int y = 0; y <= h - 3; ++y) {
      uint8_t* row = img + static_cast<size_t>(y) * w;
      // The running sum needs the original pixels, and the row is overwritten as it goes.
      std::memcpy(line.data(), row, static_cast<size_t>(w));
      if (w < 5) break;
      int sum = line[0] + line[1] + line[2] + line[3];
      for (int k = 2; k <= w - 3; ++k) {
        row[k] = static_cast<uint8_t>((sum + 2) / 4);
        // Moves the window on by one: at k it covers k - 2 to k + 1. The added 2 above rounds
        // halves up, so a sum of 10 gives 3.
        if (k + 2 < w) sum += line[k + 2] - line[k - 2];
      }
    }
    // Down the columns: row k becomes the mean of rows k - 2 to k + 1 as
    // they were, a row at a time (the two rows above kept as they were
    // before their turn).
    if (h >= 5) {
      std::vector<uint8_t> kept(3 * static_cast<size_t>(w));
      uint8_t* above2 = kept.data();
      uint8_t* above1 = above2 + w;
      uint8_t* was = above1 + w;
      std::memcpy(above2, img, static_cast<size_t>(w));
      std::memcpy(above1, img + w, static_cast<size_t>(w));
      for (int k = 2; k <= h - 3; ++k) {
        uint8_t* row = img + static_cast<size_t>(k) * w;
        const uint8_t* below = row + w;
        std::memcpy(was, row, static_cast<size_t>(w));
        for (int x = 2; x <= w - 3; ++x)
          row[x] = static_cast<uint8_t>((above2[x] + above1[x] + was[x] + below[x] + 2) / 4);
        // Rotates the three buffers without copying: the row just saved becomes the nearer one
        // above, and the oldest is free for the next save.
        std::swap(above2, above1);
        std::swap(above1, was);
      }
    }
    // The outer two pixels on each side repeat the nearest smoothed one. Columns come before rows
    // so that the copied rows carry finished corners with them.
    if (w >= 5)
      for (int y = 0; y < h; ++y) {
        uint8_t* row = img + static_cast<size_t>(y) * w;
        row[0] = row[1] = row[2];
        row[w - 1] = row[w - 2] = row[w - 3];
      }
    if (h >= 5) {
      std::memcpy(img, img + 2 * static_cast<size_t>(w), static_cast<size_t>(w));
      std::memcpy(img + static_cast<size_t>(w), img + 2 * static_cast<size_t>(w), static_cast<size_t>(w));
      std::memcpy(img + static_cast<size_t>(h - 1) * w, img + static_cast<size_t>(h - 3) * w,
                  static_cast<size_t>(w));
      std::memcpy(img + static_cast<size_t>(h - 2) * w, img + static_cast<size_t>(h - 3) * w,
                  static_cast<size_t>(w));
    }
  }
  map.Reset(w, h);
  EstimateDirections(img, w, h, map, p);
  // Has to come before Consolidate, so that discarded blocks neither count in the score nor
  // influence their neighbours.
  Segment(map, p);
  const int value = Consolidate(map, p);
  // Replaces the image with a drawing of the map, a short stroke at each directed block's centre,
  // and skips the filter.
  if (p.dirnFlag) {
    std::memset(img, 0, n);
    for (int r = 0; r < map.rows; ++r)
      for (int c = 0; c < map.cols; ++c) {
        const int d = map.At(r, c);
        if (d >= 8) continue;
        const double th = d * M_PI / 8.0;
        const int cx = 7 + kBlock * c, cy = 7 + kBlock * r;
        for (int t = -2; t <= 2; ++t) {
          // Code 0 draws a vertical stroke and code 4 a horizontal one. For code 2 and t = 2 both
          // offsets are 1.41, rounded to 1.
          const int x = cx + static_cast<int>(std::lround(t * std::sin(th)));
          const int y = cy + static_cast<int>(std::lround(t * std::cos(th)));
          // Centres are computed for the map's last row and column too, and these can lie outside
          // the image.
          if (x >= 0 && x < w && y >= 0 && y < h) img[static_cast<size_t>(y) * w + x] = 255;
        }
      }
    return value;
  }
  DirectionalFilter(img, w, h, map);
  return value;
}

// Rewrites a square region of side r in place. Unlike Enhance it has no borders, no score and no
// smoothing of codes, and its polarity is opposite: strong filter responses end up as 0.
void EnhanceRegion(uint8_t* region, int r, DirMap& map, const Params& p) {
  const size_t n = static_cast<size_t>(r) * r;
  // 5 x 5 mean at every pixel 2 or more from the border, from the unsmoothed
  // input (the ring keeps the rows it still needs).
  std::vector<uint8_t> src(region, region + n);
  for (int y = 2; y < r - 2; ++y)
    for (int x = 2; x < r - 2; ++x) {
      int s = 0;
      for (int i = -2; i <= 2; ++i)
        for (int j = -2; j <= 2; ++j) s += src[static_cast<size_t>(y + i) * r + x + j];
      // Divides without rounding, so a sum of 49 gives 1.
      region[static_cast<size_t>(y) * r + x] = static_cast<uint8_t>(s / (kMeanSide * kMeanSide));
    }
  if (r >= 5) {
    for (int y = 2; y < r - 2; ++y) {
      uint8_t* row = region + static_cast<size_t>(y) * r;
      row[0] = row[1] = row[2];
      row[r - 1] = row[r - 2] = row[r - 3];
    }
    std::memcpy(region + static_cast<size_t>(r), region + 2 * static_cast<size_t>(r), static_cast<size_t>(r));
    // The copies go outwards, row 2 to 1 and then 1 to 0, so each source is already final; the
    // bottom edge does the same.
    std::memcpy(region, region + static_cast<size_t>(r), static_cast<size_t>(r));
    std::memcpy(region + static_cast<size_t>(r - 2) * r, region + static_cast<size_t>(r - 3) * r,
                static_cast<size_t>(r));
    std::memcpy(region + static_cast<size_t>(r - 1) * r, region + static_cast<size_t>(r - 2) * r,
                static_cast<size_t>(r));
  }
  std::vector<uint8_t> inverted(n);
  for (size_t i = 0; i < n; ++i) inverted[i] = static_cast<uint8_t>(255 - region[i]);
  map.Reset(r, r);
  // Uses the region before inversion. The energies are absolute differences and come out the same
  // either way, but the masses measure brightness here.
  EstimateDirections(region, r, r, map, p);
  Segment(map, p);
  // Consolidate, which would clear the ambiguous marks, is not run, so they are turned into
  // background here for whoever reads the map next.
  for (uint8_t& d : map.dir)
    if (d == kDirAmbiguous) d = kDirBackground;
  DirectionalFilter(inverted.data(), r, r, map);
  // Inverts back, which also turns the unfiltered frame and the background blocks from 0 to 255.
  for (size_t i = 0; i < n; ++i) region[i] = static_cast<uint8_t>(255 - inverted[i]);
}

}  // namespace ma
