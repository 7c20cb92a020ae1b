#include "matchalg/matcher.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace ma {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kInf = 0x7FFFFFFF;

// The rotation gate by direction codes: a direction is its code in pi/256
// units rounded to float, so the difference of two directions lies within
// 4e-7 of the codes' cyclic distance in radians. Only distances that close
// to the tolerance need the exact test (verdict 2).
struct AngleGate {
  double angTol = -1;
  int8_t byCodes[257];
  int widest;  // largest code distance whose verdict is not 0 (-1: none)
};

const AngleGate& Gate(double angTol) {
  static AngleGate g;
  if (g.angTol == angTol) return g;
  g.angTol = angTol;
  for (int c = 0; c <= 256; ++c) {
    const double v = c * (kPi / 256);
    g.byCodes[c] = v < angTol - 1e-6 ? 1 : (v > angTol + 1e-6 ? 0 : 2);
  }
  g.widest = -1;
  for (int c = 0; c <= 256; ++c)
    if (g.byCodes[c] != 0) g.widest = c;
  return g;
}

// Neighbour cells. Two neighbours can only match when they lie in adjacent
// cells: the direction bins (cyclic) are at least as wide as the relative and
// difference tolerances, and each distance bin is at least as wide as the
// distance tolerance reaches from the bin before it. The narrower the bins,
// the fewer minutia pairs reach the neighbour screen: 19 bins of 26-27
// units for the relative direction (tolerance 26 by default), 25 of 20-21
// for the angle difference (tolerance 20).
constexpr float kCellDistTol = 0.24f * 1024.0f;
constexpr int kRelBins = 19, kDiffBins = 25, kDistBins = 16;
constexpr int kCells = kRelBins * kDiffBins * kDistBins;
constexpr int kCellWords = (kCells + 63) / 64;
constexpr int16_t kNoDistance = 0x7000;

int Bits(uint32_t v) {
  v = v - ((v >> 1) & 0x55555555u);
  v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
  return int((((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
}

bool DistancePasses(int da, int dq, double distTol) {
  const int t = int(std::max(da, dq) * distTol + 3072);
  const int u = (da - dq) * 1024;
  return u >= -t && u <= t;
}

struct CellGrid {
  uint8_t distBin[256] = {};
  bool valid = false;
  // The largest relative-direction and angle-difference tolerances for
  // which the direction bins keep matching neighbours adjacent.
  int relReach = -1, diffReach = -1;
};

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

struct Reference {
  uint8_t header[kHeaderSize] = {};
  std::vector<MatchMinutia> minutiae;
  bool anyAttribute = false;
  // Per minutia, the cells next to any of its neighbours' cells.
  std::vector<uint64_t> near;
  // Per minutia, the distance window of each neighbour (kNeighLanes lows,
  // then as many highs) for the distance tolerance winTol.
  std::vector<int16_t> win;
  double winTol = -1;
};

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

Reference g_ref;
bool g_plain = false;
MatcherIsa g_forcedIsa = MatcherIsa::Best;

bool IsaAvailable(MatcherIsa isa) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  switch (isa) {
    case MatcherIsa::Avx512:
      // Neighbourhoods too large for its screen take the AVX2 one.
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx2");
    case MatcherIsa::Avx2:
      return __builtin_cpu_supports("avx2");
    case MatcherIsa::Sse2:
      return __builtin_cpu_supports("sse2");
    case MatcherIsa::Best:
    case MatcherIsa::Scalar:
      return true;
  }
  return false;
#else
  return isa == MatcherIsa::Best || isa == MatcherIsa::Scalar;
#endif
}

MatcherIsa BestIsa() {
  static const MatcherIsa best = IsaAvailable(MatcherIsa::Avx512) ? MatcherIsa::Avx512
                                 : IsaAvailable(MatcherIsa::Avx2) ? MatcherIsa::Avx2
                                 : IsaAvailable(MatcherIsa::Sse2) ? MatcherIsa::Sse2
                                                                  : MatcherIsa::Scalar;
  return best;
}

// The route the screens, gates and cell counts take.
MatcherIsa Isa() { return g_forcedIsa == MatcherIsa::Best ? BestIsa() : g_forcedIsa; }
MatchResult g_result;

int ToUnits(double rad) { return static_cast<int>(std::lround(rad * kAngleToCode)); }

long Dist2(const MatchMinutia& a, const MatchMinutia& b) {
  const long dx = a.x - b.x, dy = a.y - b.y;
  return dx * dx + dy * dy;
}

int ByDistance(const void* a, const void* b) {
  return static_cast<const Neighbour*>(a)->dist - static_cast<const Neighbour*>(b)->dist;
}

Neighbour Geometry(const MatchMinutia& m, const MatchMinutia& g, int index) {
  Neighbour n;
  const double dx = g.x - m.x, dy = g.y - m.y;
  n.rel = static_cast<int16_t>(ToUnits(WrapAngle(std::atan2(dy, dx) - m.direction)));
  n.adiff = static_cast<int16_t>(ToUnits(WrapAngle(double(m.direction) - g.direction)));
  n.dist = static_cast<int16_t>(std::lround(std::sqrt(dx * dx + dy * dy)) & 0xFF);
  n.index = static_cast<uint8_t>(index);
  return n;
}

// The same values without the library calls. The approximate arc tangent
// settles a relative direction only when neither the wrap at pi nor the
// rounding to whole units lies within its error bound; the rare rest takes
// the exact route. The angle difference of two quantised directions is the
// difference of their codes, wrapped, except at exactly half a turn, where
// the float directions decide. The square root of an integer s lies at
// least 1 / (8 sqrt(s) + 4) from any half, far beyond rounding error, so
// adding 0.5 and truncating rounds it as lround does.
Neighbour QuickGeometry(const MatchMinutia& m, const MatchMinutia& g, int index, double approxAtan,
                        int16_t dist) {
  const int dx = g.x - m.x, dy = g.y - m.y;
  const int dc = m.code - g.code;
  if ((dx == 0 && dy == 0) || dc == 256 || dc == -256) return Geometry(m, g, index);
  double w = approxAtan - double(m.direction);
  constexpr double kSlack = kApproxAtan2Error * 4;
  if (std::fabs(std::fabs(w) - kPi) <= kSlack) return Geometry(m, g, index);
  if (w > kPi)
    w -= 2 * kPi;
  else if (w < -kPi)
    w += 2 * kPi;
  const double u = w * kAngleToCode;
  double fl = double(int(u));
  if (fl > u) fl -= 1;
  const double frac = u - fl;
  if (std::fabs(frac - 0.5) <= kSlack * kAngleToCode) return Geometry(m, g, index);
  Neighbour n;
  n.rel = static_cast<int16_t>(frac > 0.5 ? fl + 1 : fl);
  n.adiff = static_cast<int16_t>(dc > 256 ? dc - 512 : (dc < -256 ? dc + 512 : dc));
  n.dist = dist;
  n.index = static_cast<uint8_t>(index);
  return n;
}

int16_t RoundedDistance(int dx, int dy) {
  return static_cast<int16_t>(long(std::sqrt(double(dx) * dx + double(dy) * dy) + 0.5) & 0xFF);
}

// The arc tangent of the first octant (0 <= lo <= hi, hi > 0), then placed
// in the quadrant of (dx, dy): ApproxAtan2 in two steps, so that one octant
// value serves a pair of minutiae both ways.
double OctantAtan(double lo, double hi) {
  double t = lo / hi, a = 0;
  if (t > 0.41421356237309503) {
    a = kPi / 4;
    t = (t - 1) / (t + 1);
  }
  const double z = t * t;
  return a + ((((8.05374449538e-2 * z - 1.38776856032e-1) * z + 1.99777106478e-1) * z - 3.33329491539e-1) *
                  z * t +
              t);
}

double InQuadrant(double octant, bool steep, int dx, int dy) {
  double a = steep ? kPi / 2 - octant : octant;
  if (dx < 0) a = kPi - a;
  return dy < 0 ? -a : a;
}

// Cosine and sine of every relative direction a neighbour can have, the
// values the statistics would compute.
struct DirectionTable {
  double cs[513], sn[513];
};
const DirectionTable& Directions() {
  static const DirectionTable t = [] {
    DirectionTable d;
    for (int r = -256; r <= 256; ++r) {
      const double rel = r * kCodeToAngle;
      d.cs[r + 256] = std::cos(rel);
      d.sn[r + 256] = std::sin(rel);
    }
    return d;
  }();
  return t;
}

// QuickGeometry of a pair both ways (j seen from i into ij, i from j into
// ji), the two directions side by side in one vector where the processor
// has one: the same operations on the same values, lane by lane.
void QuickGeometryBoth(const MatchMinutia& mi, const MatchMinutia& mj, int i, int j, double atanIJ,
                       double atanJI, int16_t dist, Neighbour& ij, Neighbour& ji) {
#if defined(__SSE2__)
  const int dc = mi.code - mj.code;
  if ((mi.x == mj.x && mi.y == mj.y) || dc == 256 || dc == -256) {
    ij = Geometry(mi, mj, j);
    ji = Geometry(mj, mi, i);
    return;
  }
  constexpr double kSlack = kApproxAtan2Error * 4;
  const __m128d pi = _mm_set1_pd(kPi), twoPi = _mm_set1_pd(2 * kPi),
                abs = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  __m128d w = _mm_sub_pd(_mm_set_pd(atanJI, atanIJ), _mm_set_pd(double(mj.direction), double(mi.direction)));
  const __m128d nearWrap =
      _mm_cmple_pd(_mm_and_pd(_mm_sub_pd(_mm_and_pd(w, abs), pi), abs), _mm_set1_pd(kSlack));
  const __m128d above = _mm_cmpgt_pd(w, pi), below = _mm_cmplt_pd(w, _mm_sub_pd(_mm_setzero_pd(), pi));
  w = _mm_or_pd(_mm_andnot_pd(_mm_or_pd(above, below), w),
                _mm_or_pd(_mm_and_pd(above, _mm_sub_pd(w, twoPi)), _mm_and_pd(below, _mm_add_pd(w, twoPi))));
  const __m128d u = _mm_mul_pd(w, _mm_set1_pd(kAngleToCode));
  __m128d fl = _mm_cvtepi32_pd(_mm_cvttpd_epi32(u));
  const __m128d one = _mm_set1_pd(1.0), half = _mm_set1_pd(0.5);
  fl =
      _mm_or_pd(_mm_andnot_pd(_mm_cmpgt_pd(fl, u), fl), _mm_and_pd(_mm_cmpgt_pd(fl, u), _mm_sub_pd(fl, one)));
  const __m128d frac = _mm_sub_pd(u, fl);
  const __m128d nearHalf =
      _mm_cmple_pd(_mm_and_pd(_mm_sub_pd(frac, half), abs), _mm_set1_pd(kSlack * kAngleToCode));
  const __m128d up = _mm_cmpgt_pd(frac, half);
  const __m128d rel = _mm_or_pd(_mm_andnot_pd(up, fl), _mm_and_pd(up, _mm_add_pd(fl, one)));
  alignas(16) double r[2];
  _mm_store_pd(r, rel);
  const int exact = _mm_movemask_pd(_mm_or_pd(nearWrap, nearHalf));
  const int16_t adiff = static_cast<int16_t>(dc > 256 ? dc - 512 : (dc < -256 ? dc + 512 : dc));
  if (exact & 1) {
    ij = Geometry(mi, mj, j);
  } else {
    ij.rel = static_cast<int16_t>(r[0]);
    ij.adiff = adiff;
    ij.dist = dist;
    ij.index = static_cast<uint8_t>(j);
  }
  if (exact & 2) {
    ji = Geometry(mj, mi, i);
  } else {
    ji.rel = static_cast<int16_t>(r[1]);
    ji.adiff = static_cast<int16_t>(-adiff);
    ji.dist = dist;
    ji.index = static_cast<uint8_t>(i);
  }
#else
  ij = QuickGeometry(mi, mj, j, atanIJ, dist);
  ji = QuickGeometry(mj, mi, i, atanJI, dist);
#endif
}

// Neighbourhood statistics of minutia mi over list (type 0, 1 or 2).
void Stats(std::vector<MatchMinutia>& set, int mi, Neighbour* list, int n, int type, int mode) {
  MatchMinutia& m = set[size_t(mi)];
  long dsum = 0, sq = 0;
  double cs = 0, sn = 0;
  int i = 0;
  bool excl[kMaxCollected + 1] = {};
  const DirectionTable& dirs = Directions();
  for (int k = 0; k < n; ++k) {
    MatchMinutia& g = set[list[k].index];
    g.nscore = 0;
    const int d = list[k].dist;
    const double rel = list[k].rel * kCodeToAngle;
    if (mode < 260 && type != 2 && d <= 12 &&
        (d < 5 || (std::fabs(rel) > 2.6703538 && m.kind != 2 && g.kind != 2))) {
      m.state = 1;
      g.state = 1;
      g.nscore = -100;
      excl[k] = true;
      continue;
    }
    dsum += 32L * d;
    sq += (32L * d) * (32L * d);
    if (!g_plain && list[k].rel >= -256 && list[k].rel <= 256) {
      cs += dirs.cs[list[k].rel + 256];
      sn += dirs.sn[list[k].rel + 256];
    } else {
      cs += std::cos(rel);
      sn += std::sin(rel);
    }
    ++i;
  }
  long mean = 0, dev = 0;
  double meanDir = 0;
  if (i > 0) {
    mean = (dsum + i / 2) / i;
    const long var = (i / 2 + sq) / i - mean * mean;
    dev = std::lround(std::sqrt(double(std::max(0L, var))));
    meanDir = std::atan2(sn / i, cs / i + 0.0001);
  }
  double ss = 0;
  double off[kMaxCollected + 1];  // relative direction less the mean, wrapped
  int k = 0;
#if defined(__SSE2__)
  // Two at a time without branches: which way an offset wraps is no
  // better than a coin toss for the branch predictor.
  const __m128d mean2 = _mm_set1_pd(meanDir), toAngle = _mm_set1_pd(kCodeToAngle), pi = _mm_set1_pd(kPi),
                minusPi = _mm_set1_pd(-kPi), twoPi = _mm_set1_pd(2 * kPi);
  for (; k + 2 <= n; k += 2) {
    const __m128d x = _mm_sub_pd(_mm_mul_pd(_mm_set_pd(list[k + 1].rel, list[k].rel), toAngle), mean2);
    const __m128d above = _mm_cmpgt_pd(x, pi), below = _mm_cmplt_pd(x, minusPi);
    const __m128d w = _mm_or_pd(
        _mm_andnot_pd(_mm_or_pd(above, below), x),
        _mm_or_pd(_mm_and_pd(above, _mm_sub_pd(x, twoPi)), _mm_and_pd(below, _mm_add_pd(x, twoPi))));
    _mm_storeu_pd(off + k, w);
  }
#endif
  for (; k < n; ++k) off[k] = WrapAngle(list[k].rel * kCodeToAngle - meanDir);
  for (k = 0; k < n; ++k)
    if (!excl[k]) ss += off[k] * off[k];
  const double spread = std::sqrt(ss / (i + 1e-7));
  if (type == 0 && mode == 100) {
    int close = 0;
    for (int k = 0; k < n; ++k)
      if (list[k].dist < 60) ++close;
    m.weight = float(-close);
  }
  if (type == 0 || type == 1) {
    for (int k = 0; k < n; ++k) {
      if (excl[k]) continue;
      MatchMinutia& g = set[list[k].index];
      double s = 6.0 * std::fabs(double(32L * list[k].dist - mean)) / (dev + 0.00001) +
                 2.0 * std::fabs(off[k]) / (spread + 0.00001) - list[k].dist / 3.0;
      if (type == 1 || mode != 100) s += 0.6 * g.weight;
      g.nscore = float(s);
    }
  } else {
    m.weight = float(spread);
    int hist[8] = {};
    for (int k = 0; k < n; ++k) SectorAdd(hist, list[k].rel);
    m.sectorRun = uint8_t(LongestSectorRun(hist));
  }
}

// The list in distance order. Where no two distances are equal every sort
// gives the same order and a plain insertion sort does; with ties the order
// of equal entries is the library sort's, here with the comparison inlined.
void SortByDistance(Neighbour* list, int n) {
  if (g_plain) {
    Sort(list, size_t(n), sizeof(Neighbour), ByDistance);
    return;
  }
  uint64_t seen[4] = {};
  bool ties = false, bytes = true;
  // Distinct distances of 0..255 each have their own slot: reading the
  // slots in order sorts without comparisons.
  Neighbour slot[256];
  for (int k = 0; k < n && !ties; ++k) {
    const int d = list[k].dist & 255;
    bytes = bytes && list[k].dist == d;
    ties = (seen[d >> 6] >> (d & 63)) & 1;
    seen[d >> 6] |= uint64_t(1) << (d & 63);
    slot[d] = list[k];
  }
  if (ties) {
    SortNeighbours(list, size_t(n));
    return;
  }
  if (bytes) {
    int k = 0;
    for (int w = 0; w < 4; ++w)
      for (uint64_t b = seen[w]; b; b &= b - 1) list[k++] = slot[64 * w + __builtin_ctzll(b)];
    return;
  }
  for (int k = 1; k < n; ++k) {
    const Neighbour v = list[k];
    int j = k;
    for (; j > 0 && list[j - 1].dist > v.dist; --j) list[j] = list[j - 1];
    list[j] = v;
  }
}

// Smallest and largest of count (>= 1) scores, none of them NaN. Which of
// two zeros comes back does not matter: the callers search for an equal
// value.
template <bool kLowest>
float ExtremeOf(const float* v, int count) {
  int j = 0;
  float best = v[0];
  auto pick = [](float x, float y) { return kLowest ? std::min(x, y) : std::max(x, y); };
#if defined(__SSE2__)
  if (count >= 4) {
    __m128 m = _mm_loadu_ps(v);
    for (j = 4; j + 4 <= count; j += 4)
      m = kLowest ? _mm_min_ps(m, _mm_loadu_ps(v + j)) : _mm_max_ps(m, _mm_loadu_ps(v + j));
    alignas(16) float t[4];
    _mm_store_ps(t, m);
    best = pick(pick(t[0], t[1]), pick(t[2], t[3]));
  }
#endif
  for (; j < count; ++j) best = pick(best, v[j]);
  return best;
}

float LowestOf(const float* v, int count) { return ExtremeOf<true>(v, count); }
float HighestOf(const float* v, int count) { return ExtremeOf<false>(v, count); }

void Select(const std::vector<MatchMinutia>& set, Neighbour* list, int& n, int maxNeigh) {
  if (n > maxNeigh) {
    // The scores ride along with their entries so that the scans read them
    // side by side. Without NaNs the highest-first scan ends at the first
    // entry holding the largest score and the lowest-last scan at the last
    // holding the smallest, so each pick is a min or max pass and a short
    // search instead of a scan with a data-dependent branch per entry.
    float score[kMaxCollected];
    bool numbers = !g_plain;
    for (int k = 0; k < n; ++k) {
      score[k] = set[list[k].index].nscore;
      numbers = numbers && !std::isnan(score[k]);
    }
    auto swap = [&](int a, int b) {
      std::swap(list[a], list[b]);
      std::swap(score[a], score[b]);
    };
    if (maxNeigh < n - maxNeigh) {
      for (int k = 0; k < maxNeigh; ++k) {
        int best = k;
        if (numbers) {
          const float top = HighestOf(score + k, n - k);
          while (score[best] != top) ++best;
        } else {
          for (int j = k + 1; j < n; ++j)
            if (score[j] > score[best]) best = j;
        }
        swap(k, best);
      }
    } else {
      for (int k = n - 1; k >= maxNeigh; --k) {
        int low = 0;
        if (numbers) {
          const float bottom = LowestOf(score, k + 1);
          low = k;
          while (score[low] != bottom) --low;
        } else {
          for (int j = 1; j <= k; ++j)
            if (score[j] <= score[low]) low = j;
        }
        swap(k, low);
      }
    }
    n = maxNeigh;
  }
  SortByDistance(list, n);
}

// Neighbour geometry of the pairs of a set met so far, both ways: the
// second pass meets most pairs the first met, and most pairs are met from
// both ends, which share the arc tangent and the distance.
struct PairCache {
  std::vector<Neighbour> geometry;  // [i * size + j]: j seen from i
  std::vector<uint8_t> have;
  std::vector<int32_t> xy;  // positions side by side
  // Squared distances of every pair, [i * stride + j], computed once for
  // all the scans (crowding, counts, both passes). Rows are padded to a
  // multiple of four with distances no radius reaches.
  std::vector<int32_t> d2;
  size_t stride = 0;

  void Reset(const std::vector<MatchMinutia>& set) {
    const size_t n = set.size();
    geometry.resize(n * n);
    have.assign(n * n, 0);
    xy.resize(2 * n);
    for (size_t i = 0; i < n; ++i) {
      xy[2 * i] = set[i].x;
      xy[2 * i + 1] = set[i].y;
    }
    stride = (n + 3) & ~size_t(3);
    d2.assign(n * stride, 0x7FFFFFFF);
    for (size_t i = 0; i < n; ++i) {
      int32_t* row = &d2[i * stride];
      const int32_t x = xy[2 * i], y = xy[2 * i + 1];
      // Positions are 16-bit, so a sum of squares can pass 2^31: such pairs
      // are far beyond every radius, and the saturated entry says just that.
      // Unsigned squares of 16-bit differences are exact; only the sum can wrap.
      for (size_t j = 0; j < n; ++j) {
        const int32_t dx = xy[2 * j] - x, dy = xy[2 * j + 1] - y;
        const uint32_t sx = uint32_t(dx) * uint32_t(dx), sy = uint32_t(dy) * uint32_t(dy);
        const uint32_t sum = sx + sy;
        row[j] = int32_t(std::min<uint32_t>(sum < sx ? 0x7FFFFFFFu : sum, 0x7FFFFFFFu));
      }
    }
  }
  // Bits of the row entries j < n at most lim, four at a time where the
  // processor can (the padding never passes: lim stays below it).
  static void RowBits(const int32_t* row, size_t n, int32_t lim, uint64_t (&bits)[4]) {
    bits[0] = bits[1] = bits[2] = bits[3] = 0;
    size_t j = 0;
#if defined(__SSE2__)
    const __m128i above = _mm_set1_epi32(lim);
    for (; j < n; j += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j));
      const uint64_t m = uint64_t(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(v, above)))) ^ 15u;
      bits[j >> 6] |= m << (j & 63);
    }
    if (n & 63) bits[n >> 6] &= (uint64_t(1) << (n & 63)) - 1;
#endif
    for (; j < n; ++j) bits[j >> 6] |= uint64_t(row[j] <= lim) << (j & 63);
  }
  // Others of minutia i at squared distance r2 or less (below when
  // strictly), as bits in index order; i itself excluded.
  void Within(size_t i, size_t n, long r2, bool strictly, uint64_t (&bits)[4]) const {
    const int32_t lim = int32_t(std::clamp<long>(strictly ? r2 - 1 : r2, -1, 0x7FFFFFFE));
    RowBits(&d2[i * stride], n, lim, bits);
    bits[i >> 6] &= ~(uint64_t(1) << (i & 63));
  }
  int CountWithin(size_t i, size_t n, long r2, bool strictly) const {
    uint64_t bits[4];
    Within(i, n, r2, strictly, bits);
    return __builtin_popcountll(bits[0]) + __builtin_popcountll(bits[1]) + __builtin_popcountll(bits[2]) +
           __builtin_popcountll(bits[3]);
  }
  const Neighbour& Get(const std::vector<MatchMinutia>& set, size_t i, size_t j) {
    const size_t n = set.size();
    if (!have[i * n + j]) {
      const int dx = xy[2 * j] - xy[2 * i], dy = xy[2 * j + 1] - xy[2 * i + 1];
      if (dx == 0 && dy == 0) {
        geometry[i * n + j] = Geometry(set[i], set[j], int(j));
        geometry[j * n + i] = Geometry(set[j], set[i], int(i));
      } else {
        const double ax = std::abs(dx), ay = std::abs(dy);
        const bool steep = ay > ax;
        const double oct = steep ? OctantAtan(ax, ay) : OctantAtan(ay, ax);
        const int16_t dist = RoundedDistance(dx, dy);
        QuickGeometryBoth(set[i], set[j], int(i), int(j), InQuadrant(oct, steep, dx, dy),
                          InQuadrant(oct, steep, -dx, -dy), dist, geometry[i * n + j], geometry[j * n + i]);
      }
      have[i * n + j] = have[j * n + i] = 1;
    }
    return geometry[i * n + j];
  }
};

void Collect(std::vector<MatchMinutia>& set, int mi, int radius, bool skipExcluded, int type,
             const PrepSettings& s, PairCache* pairs = nullptr) {
  Neighbour list[kMaxCollected];
  int n = 0;
  const long r2 = long(radius) * radius;
  MatchMinutia& m = set[size_t(mi)];
  const size_t size = set.size();
  if (pairs) {
    uint64_t within[4];
    pairs->Within(size_t(mi), size, r2, false, within);
    for (size_t w = 0; w < 4 && n < kMaxCollected; ++w)
      for (uint64_t b = within[w]; b && n < kMaxCollected; b &= b - 1) {
        const size_t j = 64 * w + size_t(__builtin_ctzll(b));
        if (skipExcluded && set[j].state == 1) continue;
        list[n++] = pairs->Get(set, size_t(mi), j);
      }
  } else {
    for (size_t j = 0; j < size && n < kMaxCollected; ++j) {
      if (int(j) == mi) continue;
      if (skipExcluded && set[j].state == 1) continue;
      if (Dist2(m, set[j]) > r2) continue;
      const int dx = set[j].x - m.x, dy = set[j].y - m.y;
      list[n++] = g_plain ? Geometry(m, set[j], int(j))
                          : QuickGeometry(m, set[j], int(j), ApproxAtan2(dy, dx), RoundedDistance(dx, dy));
    }
  }
  Stats(set, mi, list, n, type, s.mode);
  const int maxNeigh = std::clamp(s.maxNeigh, 0, kMaxNeighRoom);
  Select(set, list, n, maxNeigh);
  std::memcpy(set[size_t(mi)].nb, list, sizeof(Neighbour) * size_t(n));
  set[size_t(mi)].ncount = int8_t(n);
}

struct Derived {
  int relTol, diffTol, neighTol;
  double distTol;
  long fscore;
  int D1, D2, D3, D4, D6;
  int maxTrans;
};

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

int Fold(int d) {
  d &= 511;  // the same as d mod 512 taken into 0..511
  return d > 256 ? 512 - d : d;
}

struct Comparison {
  int o = 0;
  double cost = 0;  // in 2^-18 units
  int sector = 0;
  int8_t partner[kMaxNeighRoom];
};

void AssignNeighbours(const MatchMinutia& R, const MatchMinutia& P, int nR, int nP,
                      const int (&cost)[kMaxNeighRoom][kMaxNeighRoom], const int* rowCnt, const int* colCnt,
                      int total, Comparison& out);

// The distance gate as an interval: for a reference neighbour at distance
// da, probe neighbours at lo[da]..hi[da] pass. Built per distance tolerance
// and checked to be an interval; when it is not, the plain loop runs.
struct DistanceWindows {
  double distTol = -1;
  bool valid = false;
  int16_t lo[256], hi[256];
};

const DistanceWindows& Windows(double distTol) {
  static DistanceWindows w;
  if (w.distTol == distTol) return w;
  w.distTol = distTol;
  w.valid = true;
  for (int a = 0; a < 256; ++a) {
    int lo = -1, hi = -2;
    for (int q = 0; q < 256; ++q)
      if (DistancePasses(a, q, distTol)) {
        if (lo < 0)
          lo = q;
        else if (hi != q - 1)
          w.valid = false;
        hi = q;
      }
    if (lo < 0) lo = 1, hi = 0;  // nothing passes
    w.lo[a] = int16_t(lo);
    w.hi[a] = int16_t(hi);
  }
  return w;
}

// The distance term of the neighbour cost, D6 |u| / t with t a function of
// the larger distance m, by a multiply and shift instead of a division.
// Each reciprocal is checked against the division for every difference the
// term can meet (0..m pixels); where one disagrees the division stays.
struct DistanceTerms {
  double distTol = -1;
  int D6 = -1;
  int32_t t[256];
  uint64_t recip[256];
  uint8_t shift[256];
  bool exact[256];
};

const DistanceTerms& Terms(double distTol, int D6) {
  static DistanceTerms z;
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

// Fills ref.win for distance tolerance tol (once per tolerance). Rows
// with a distance outside the windows' range leave it empty.
void PrepareWindows(Reference& ref, double tol) {
  if (ref.winTol == tol && ref.win.size() == ref.minutiae.size() * 2 * kNeighLanes) return;
  const DistanceWindows& w = Windows(tol);
  ref.winTol = tol;
  ref.win.assign(ref.minutiae.size() * 2 * kNeighLanes, 0);
  for (size_t i = 0; i < ref.minutiae.size(); ++i) {
    const MatchMinutia& m = ref.minutiae[i];
    int16_t* row = &ref.win[i * 2 * kNeighLanes];
    for (int k = 0; k < std::min<int>(m.ncount, kNeighLanes); ++k) {
      if (m.nb[k].dist < 0 || m.nb[k].dist > 255) {
        ref.win.clear();
        return;
      }
      row[k] = w.lo[m.nb[k].dist];
      row[kNeighLanes + k] = w.hi[m.nb[k].dist];
    }
  }
}

// Rows of probe-neighbour bits passing the relative-direction, angle
// difference and distance gates (the cheap ones). Returns false when the
// windows cannot be used. This is the route every processor can take; the
// vector screens below must give the same rows.
bool ScreenScalar(const MatchMinutia& R, const MatchMinutia& P, const Derived& d, const DistanceWindows& win,
                  uint32_t rows[kMaxNeighRoom], uint32_t& cols, int& used) {
  const int nR = R.ncount, nP = P.ncount;
  cols = 0;
  used = 0;
  for (int i = 0; i < nR; ++i) {
    const Neighbour& a = R.nb[i];
    if (a.dist < 0 || a.dist > 255) return false;
    uint32_t bits = 0;
    for (int j = 0; j < nP; ++j) {
      int rd = a.rel - P.lrel[j];
      if (rd > 256)
        rd -= 512;
      else if (rd < -256)
        rd += 512;
      rd = std::abs(rd);
      int ad = (a.adiff - P.ladiff[j]) & 511;
      ad = std::min(ad, 512 - ad);
      if (rd <= d.relTol && ad <= d.diffTol && P.ldist[j] >= win.lo[a.dist] && P.ldist[j] <= win.hi[a.dist])
        bits |= uint32_t(1) << j;
    }
    rows[i] = bits;
    cols |= bits;
    used += bits != 0;
  }
  return true;
}

#if defined(__x86_64__) || defined(__i386__)
// The same eight lanes at a time.
__attribute__((target("sse2"))) bool Screen(const MatchMinutia& R, const MatchMinutia& P, const Derived& d,
                                            const DistanceWindows& win, uint32_t rows[kMaxNeighRoom],
                                            uint32_t& cols, int& used) {
  const int nR = R.ncount, nP = P.ncount;
  const int groups = (nP + 7) / 8;
  cols = 0;
  used = 0;
  for (int i = 0; i < nR; ++i) {
    const Neighbour& a = R.nb[i];
    if (a.dist < 0 || a.dist > 255) return false;
    uint32_t bits = 0;
    const __m128i ar = _mm_set1_epi16(a.rel), aa = _mm_set1_epi16(a.adiff);
    const __m128i lo = _mm_set1_epi16(int16_t(win.lo[a.dist] - 1)),
                  hi = _mm_set1_epi16(int16_t(win.hi[a.dist] + 1));
    const __m128i c256 = _mm_set1_epi16(256), cm256 = _mm_set1_epi16(-256), c512 = _mm_set1_epi16(512),
                  c511 = _mm_set1_epi16(511);
    const __m128i relTol = _mm_set1_epi16(int16_t(std::clamp(d.relTol, -1, 1000) + 1)),
                  diffTol = _mm_set1_epi16(int16_t(std::clamp(d.diffTol, -1, 1000) + 1));
    for (int g = 0; g < groups; ++g) {
      const __m128i qr = _mm_load_si128(reinterpret_cast<const __m128i*>(P.lrel + 8 * g));
      const __m128i qa = _mm_load_si128(reinterpret_cast<const __m128i*>(P.ladiff + 8 * g));
      const __m128i qd = _mm_load_si128(reinterpret_cast<const __m128i*>(P.ldist + 8 * g));
      __m128i rd = _mm_sub_epi16(ar, qr);
      rd = _mm_sub_epi16(rd, _mm_and_si128(_mm_cmpgt_epi16(rd, c256), c512));
      rd = _mm_add_epi16(rd, _mm_and_si128(_mm_cmplt_epi16(rd, cm256), c512));
      const __m128i sign = _mm_srai_epi16(rd, 15);
      rd = _mm_sub_epi16(_mm_xor_si128(rd, sign), sign);
      __m128i ad = _mm_and_si128(_mm_sub_epi16(aa, qa), c511);
      ad = _mm_min_epi16(ad, _mm_sub_epi16(c512, ad));
      const __m128i ok =
          _mm_and_si128(_mm_and_si128(_mm_cmplt_epi16(rd, relTol), _mm_cmplt_epi16(ad, diffTol)),
                        _mm_and_si128(_mm_cmpgt_epi16(qd, lo), _mm_cmplt_epi16(qd, hi)));
      bits |= uint32_t(_mm_movemask_epi8(_mm_packs_epi16(ok, _mm_setzero_si128())) & 0xFF) << (8 * g);
    }
    rows[i] = bits & ((uint32_t(1) << nP) - 1);
    cols |= rows[i];
    used += rows[i] != 0;
  }
  return true;
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// The same sixteen lanes at a time where the processor has them.
__attribute__((target("avx2"))) bool ScreenWide(const MatchMinutia& R, const MatchMinutia& P,
                                                const Derived& d, const DistanceWindows& win,
                                                uint32_t rows[kMaxNeighRoom], uint32_t& cols, int& used) {
  const int nR = R.ncount, nP = P.ncount;
  const int groups = (nP + 15) / 16;
  cols = 0;
  used = 0;
  const __m256i c256 = _mm256_set1_epi16(256), cm256 = _mm256_set1_epi16(-256), c512 = _mm256_set1_epi16(512),
                c511 = _mm256_set1_epi16(511);
  const __m256i relTol = _mm256_set1_epi16(int16_t(std::clamp(d.relTol, -1, 1000) + 1)),
                diffTol = _mm256_set1_epi16(int16_t(std::clamp(d.diffTol, -1, 1000) + 1));
  __m256i qr[2], qa[2], qd[2];
  for (int g = 0; g < groups; ++g) {
    qr[g] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(P.lrel + 16 * g));
    qa[g] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(P.ladiff + 16 * g));
    qd[g] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(P.ldist + 16 * g));
  }
  for (int i = 0; i < nR; ++i) {
    const Neighbour& a = R.nb[i];
    if (a.dist < 0 || a.dist > 255) return false;
    const __m256i ar = _mm256_set1_epi16(a.rel), aa = _mm256_set1_epi16(a.adiff);
    const __m256i lo = _mm256_set1_epi16(int16_t(win.lo[a.dist] - 1)),
                  hi = _mm256_set1_epi16(int16_t(win.hi[a.dist] + 1));
    uint32_t bits = 0;
    for (int g = 0; g < groups; ++g) {
      __m256i rd = _mm256_sub_epi16(ar, qr[g]);
      rd = _mm256_sub_epi16(rd, _mm256_and_si256(_mm256_cmpgt_epi16(rd, c256), c512));
      rd = _mm256_add_epi16(rd, _mm256_and_si256(_mm256_cmpgt_epi16(cm256, rd), c512));
      rd = _mm256_abs_epi16(rd);
      __m256i ad = _mm256_and_si256(_mm256_sub_epi16(aa, qa[g]), c511);
      ad = _mm256_min_epi16(ad, _mm256_sub_epi16(c512, ad));
      const __m256i ok =
          _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi16(relTol, rd), _mm256_cmpgt_epi16(diffTol, ad)),
                           _mm256_and_si256(_mm256_cmpgt_epi16(qd[g], lo), _mm256_cmpgt_epi16(hi, qd[g])));
      const uint32_t m = uint32_t(_mm256_movemask_epi8(_mm256_packs_epi16(ok, _mm256_setzero_si256())));
      bits |= ((m & 0xFFu) | ((m >> 8) & 0xFF00u)) << (16 * g);
    }
    rows[i] = bits & ((uint32_t(1) << nP) - 1);
    cols |= rows[i];
    used += rows[i] != 0;
  }
  return true;
}

// The probe's positions and direction codes side by side, for gating one
// reference minutia against all probe minutiae at once.
struct ProbeLanes {
  alignas(64) int16_t x[kMaxTemplateEntries + 32];
  alignas(64) int16_t y[kMaxTemplateEntries + 32];
  alignas(64) int16_t code[kMaxTemplateEntries + 32];
  uint64_t open[kMaxTemplateEntries / 64];  // not excluded
  int count;
};

// Fills lanes; false when the lanes cannot stand for the exact gates
// (coordinates or codes outside the ranges the 16-bit differences hold).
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
    if (std::abs(m.x) > 8000 || std::abs(m.y) > 8000 || std::abs(m.code) > 255) return false;
    l.x[i] = m.x;
    l.y[i] = m.y;
    l.code[i] = m.code;
    if (m.state != 1) l.open[i >> 6] |= uint64_t(1) << (i & 63);
  }
  return true;
}

// Two reference neighbours per vector: the low sixteen lanes compare row i
// with the probe's neighbours, the high ones row i + 1. A cyclic distance
// min(m, 512 - m) with m = x & 511 is at most tol exactly when
// (x + tol) & 511 is at most 2 tol (0 <= tol < 256). win holds the rows'
// distance windows (lows, then highs).
__attribute__((target("avx512f,avx512bw"))) inline __m512i Twice(const int16_t* lanes) {
  const __m512i z = _mm512_maskz_loadu_epi16(0xFFFFu, lanes);
  return _mm512_maskz_shuffle_i64x2(0xFF, z, z, 0x44);
}

__attribute__((target("avx512f,avx512bw"))) void ScreenWider(const MatchMinutia& R, const MatchMinutia& P,
                                                             const Derived& d, const int16_t* win,
                                                             uint32_t rows[kMaxNeighRoom], uint32_t& cols,
                                                             int& used) {
  const int nR = R.ncount;
  const __m512i m511 = _mm512_set1_epi16(511);
  const __m512i relTol = _mm512_set1_epi16(int16_t(d.relTol)),
                diffTol = _mm512_set1_epi16(int16_t(d.diffTol));
  const __m512i relSpan = _mm512_set1_epi16(int16_t(2 * d.relTol)),
                diffSpan = _mm512_set1_epi16(int16_t(2 * d.diffTol));
  const __m512i qr = Twice(P.lrel);
  const __m512i qa = Twice(P.ladiff);
  const __m512i qd = Twice(P.ldist);
  const __m512i ar = _mm512_add_epi16(_mm512_maskz_loadu_epi16(0xFFFFu, R.lrel), relTol);
  const __m512i aa = _mm512_add_epi16(_mm512_maskz_loadu_epi16(0xFFFFu, R.ladiff), diffTol);
  const __m512i lo = _mm512_maskz_loadu_epi16(0xFFFFu, win);
  const __m512i hi = _mm512_maskz_loadu_epi16(0xFFFFu, win + kNeighLanes);
  __m512i idx = _mm512_mask_set1_epi16(_mm512_setzero_si512(), 0xFFFF0000u, 1);
  const __m512i two = _mm512_set1_epi16(2);
  uint32_t c = 0;
  int u = 0;
  for (int i = 0; i < nR; i += 2) {
    const __m512i rr = _mm512_and_si512(_mm512_sub_epi16(_mm512_permutexvar_epi16(idx, ar), qr), m511);
    const __m512i dd = _mm512_and_si512(_mm512_sub_epi16(_mm512_permutexvar_epi16(idx, aa), qa), m511);
    __mmask32 k = _mm512_cmple_epu16_mask(rr, relSpan);
    k = _mm512_mask_cmple_epu16_mask(k, dd, diffSpan);
    k = _mm512_mask_cmpge_epi16_mask(k, qd, _mm512_permutexvar_epi16(idx, lo));
    k = _mm512_mask_cmple_epi16_mask(k, qd, _mm512_permutexvar_epi16(idx, hi));
    idx = _mm512_add_epi16(idx, two);
    const uint32_t r0 = uint32_t(k) & 0xFFFFu, r1 = i + 1 < nR ? uint32_t(k) >> 16 : 0u;
    rows[i] = r0;
    if (i + 1 < nR) rows[i + 1] = r1;
    c |= r0 | r1;
    u += (r0 != 0) + (r1 != 0);
  }
  cols = c;
  used = u;
}

// Probe minutiae that may pass the translation and rotation gates against
// R: a superset of those that do (codes within widest of each other);
// the exact gates still run on each.
__attribute__((target("avx512f,avx512bw"))) void GateLanes(const MatchMinutia& R, const ProbeLanes& l,
                                                           int maxTrans, int widest,
                                                           uint64_t out[kMaxTemplateEntries / 64]) {
  const __m512i rx = _mm512_set1_epi16(R.x), ry = _mm512_set1_epi16(R.y), rc = _mm512_set1_epi16(R.code);
  const __m512i t = _mm512_set1_epi16(int16_t(maxTrans)), w = _mm512_set1_epi16(int16_t(widest)),
                c512 = _mm512_set1_epi16(512);
  for (int g = 0; g < kMaxTemplateEntries / 64; ++g) out[g] = 0;
  for (int g = 0; 32 * g < l.count; ++g) {
    const __m512i dx = _mm512_abs_epi16(_mm512_sub_epi16(_mm512_load_si512(l.x + 32 * g), rx));
    const __m512i dy = _mm512_abs_epi16(_mm512_sub_epi16(_mm512_load_si512(l.y + 32 * g), ry));
    const __m512i k = _mm512_abs_epi16(_mm512_sub_epi16(_mm512_load_si512(l.code + 32 * g), rc));
    const __m512i f = _mm512_min_epi16(k, _mm512_sub_epi16(c512, k));
    __mmask32 m = _mm512_cmple_epi16_mask(dx, t);
    m = _mm512_mask_cmple_epi16_mask(m, dy, t);
    m = _mm512_mask_cmple_epi16_mask(m, f, w);
    out[g >> 1] |= uint64_t(uint32_t(m)) << (32 * (g & 1));
  }
  for (int g = 0; g < kMaxTemplateEntries / 64; ++g) out[g] &= l.open[g];
}

// How many of P's neighbour cells are set in near (at most sixteen).
__attribute__((target("avx512f,avx512bw"))) int CellHits(const uint64_t* near, const MatchMinutia& P) {
  const __mmask16 valid = __mmask16((1u << P.ncount) - 1);
  const __m512i cells =
      _mm512_maskz_cvtepu16_epi32(valid, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(P.cell)));
  const __m512i words =
      _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), valid, _mm512_maskz_srli_epi32(valid, cells, 5),
                                  reinterpret_cast<const int*>(near), 4);
  const __m512i bits = _mm512_maskz_srlv_epi32(valid, words, _mm512_and_si512(cells, _mm512_set1_epi32(31)));
  return __builtin_popcount(_mm512_mask_test_epi32_mask(valid, bits, _mm512_set1_epi32(1)));
}

// The cell count for every probe minutia the lane gate let through, in one
// pass: clears the bits of those with fewer than needFor[min(rCount, their
// neighbour count)] neighbour cells in near. Minutiae without neighbours or
// with more than sixteen keep their bits (the pairing loop counts those).
__attribute__((target("avx512f,avx512bw"))) void CellScreen(const uint64_t* near, const MatchMinutia* ps,
                                                            int rCount, const int* needFor,
                                                            uint64_t bits[kMaxTemplateEntries / 64]) {
  for (int w = 0; w < kMaxTemplateEntries / 64; ++w) {
    uint64_t keep = bits[w];
    for (uint64_t m = bits[w]; m; m &= m - 1) {
      const int b = __builtin_ctzll(m);
      const MatchMinutia& P = ps[64 * w + b];
      if (P.ncount <= 0 || P.ncount > 16) continue;
      if (CellHits(near, P) < needFor[std::min<int>(rCount, P.ncount)]) keep &= ~(uint64_t(1) << b);
    }
    bits[w] = keep;
  }
}
#endif

// SectorAdd as a bit: the sector d falls in, or nothing.
inline unsigned SectorBit(int d) {
  int s = d / 64;
  if (d < 0) s += 7;
  return s >= 0 && s < 8 ? 1u << s : 0u;
}

// LongestSectorRun by the set of occupied sectors (it depends on nothing
// else), looked up.
int RunOfSectors(unsigned sectors) {
  static const auto table = [] {
    std::array<uint8_t, 256> t{};
    for (unsigned m = 0; m < 256; ++m) {
      int hist[8];
      for (int k = 0; k < 8; ++k) hist[k] = int(m >> k & 1);
      t[m] = uint8_t(LongestSectorRun(hist));
    }
    return t;
  }();
  return table[sectors & 255];
}

// The same assignment walking bit masks of the finite entries (rowBits[i]:
// columns of row i; colBits[j]: rows of column j) instead of scanning the
// table; it visits the entries in the same order.
void AssignByMasks(const MatchMinutia& R, int nR, const int (&cost)[kMaxNeighRoom][kMaxNeighRoom],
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
  for (int i = 0; i < nR; ++i) {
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

void CompareNeighbourhoodsPlain(const std::vector<MatchMinutia>& rs, int ri,
                                const std::vector<MatchMinutia>& ps, int pi, const Derived& d,
                                Comparison& out);

// The neighbourhood comparison with the cheap gates screened for all pairs
// of neighbours at once; the remaining gates and the costs are worked out
// only for the pairs that passed them. need > 0 allows giving up early when
// fewer than need neighbours could be assigned (out.o then holds a bound
// below need, nothing else).
// Positions, codes and kinds of both sides' minutiae, eight bytes each, for
// the cost table's look-ups of neighbours (the full records are 304 bytes).
struct Spot {
  int16_t x, y, code;
  int8_t kind;
};
std::vector<Spot> g_spotsR, g_spotsP;

void FillSpots(const std::vector<MatchMinutia>& set, std::vector<Spot>& out) {
  out.resize(set.size());
  for (size_t i = 0; i < set.size(); ++i) out[i] = Spot{set[i].x, set[i].y, set[i].code, set[i].kind};
}

// The cheap gates for all pairs of neighbours at once. Returns false when
// the plain comparison has to run instead. rowWin: the reference minutia's
// distance windows (see Reference::win) when the widest screen may run,
// else null.
struct Screened {
  uint32_t rows[kMaxNeighRoom];
  uint32_t cols = 0;
  int used = 0;
};

inline bool ScreenPair(const MatchMinutia& R, const MatchMinutia& P, const Derived& d,
                       const DistanceWindows& win, MatcherIsa isa, const int16_t* rowWin, Screened& s) {
  const int nR = R.ncount, nP = P.ncount;
  if (g_plain || nR <= 0 || nP <= 0 || nR > kMaxNeighRoom || nP > kNeighLanes || !win.valid) return false;
  switch (isa) {
#if defined(__x86_64__) || defined(__i386__)
    case MatcherIsa::Avx512:
      if (rowWin && nR <= kNeighLanes) {
        ScreenWider(R, P, d, rowWin, s.rows, s.cols, s.used);
        return true;
      }
      [[fallthrough]];
    case MatcherIsa::Avx2:
      return ScreenWide(R, P, d, win, s.rows, s.cols, s.used);
    case MatcherIsa::Sse2:
      return Screen(R, P, d, win, s.rows, s.cols, s.used);
#endif
    default:
      return ScreenScalar(R, P, d, win, s.rows, s.cols, s.used);
  }
}

// An upper bound of the neighbours the comparison can assign, from the
// screen alone: up to two entries count as they are; from three on, each
// row and each column is assigned at most once. Exact enough to tell when
// fewer than need can be assigned.
inline int ScreenBound(const Screened& s, int nR, int need) {
  int bound = std::min(s.used, Bits(s.cols));
  if (bound < need && need <= 2) {
    int entries = 0;
    for (int i = 0; i < nR; ++i) entries += Bits(s.rows[i]);
    bound = std::max(bound, std::min(2, entries));
  }
  return bound;
}

void CompareScreened(const std::vector<MatchMinutia>& rs, int ri, const std::vector<MatchMinutia>& ps, int pi,
                     const Derived& d, const Screened& s, Comparison& out, int need);

// rowWins: the reference's distance windows (see Reference::win) when the
// widest screen may run, else null.
void CompareNeighbourhoods(const std::vector<MatchMinutia>& rs, int ri, const std::vector<MatchMinutia>& ps,
                           int pi, const Derived& d, Comparison& out, int need = 0,
                           const int16_t* rowWins = nullptr) {
  const MatchMinutia& R = rs[size_t(ri)];
  const MatchMinutia& P = ps[size_t(pi)];
  Screened s;
  if (!ScreenPair(R, P, d, Windows(d.distTol), Isa(),
                  rowWins ? rowWins + size_t(ri) * 2 * kNeighLanes : nullptr, s)) {
    CompareNeighbourhoodsPlain(rs, ri, ps, pi, d, out);
    return;
  }
  if (need > 0) {
    const int bound = ScreenBound(s, R.ncount, need);
    if (bound < need) {
      out.o = bound;
      out.cost = 0;
      out.sector = 0;
      return;
    }
  }
  CompareScreened(rs, ri, ps, pi, d, s, out, need);
}

// The rest of the comparison for a pair whose screen has run: the
// remaining gates and the costs for the entries that passed it, then the
// assignment.
void CompareScreened(const std::vector<MatchMinutia>& rs, int ri, const std::vector<MatchMinutia>& ps, int pi,
                     const Derived& d, const Screened& s, Comparison& out, int need) {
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
  int total = 0;
  const bool narrowDist = d.D6 >= 0 && d.D6 <= 8192 && d.distTol >= 0 && d.distTol < 1e6;
  const bool spots = g_spotsR.size() == rs.size() && g_spotsP.size() == ps.size();
  const DistanceTerms& terms = Terms(d.distTol, d.D6);
  for (int i = 0; i < nR; ++i) {
    const Neighbour& a = R.nb[i];
    const MatchMinutia& am = rs[a.index];
    const Spot an = spots ? g_spotsR[a.index] : Spot{am.x, am.y, am.code, am.kind};
    for (uint32_t bits = rows[i]; bits; bits &= bits - 1) {
      const int j = __builtin_ctz(bits);
      const Neighbour& q = P.nb[j];
      const int m = std::max(a.dist, q.dist);
      const int u = (a.dist - q.dist) * 1024;
      int rd = a.rel - q.rel;
      if (rd > 256)
        rd -= 512;
      else if (rd < -256)
        rd += 512;
      rd = std::abs(rd);
      const int ad = Fold(a.adiff - q.adiff);
      const Spot qn =
          spots ? g_spotsP[q.index] : Spot{ps[q.index].x, ps[q.index].y, ps[q.index].code, ps[q.index].kind};
      const int nd = Fold(an.code - qn.code - b);
      if (nd > d.neighTol) continue;
      if (std::abs(an.x - qn.x) > d.maxTrans || std::abs(an.y - qn.y) > d.maxTrans) continue;
      const long base =
          (an.kind != qn.kind ? 4L * d.D4 : 0L) + long(ad) * d.D2 + long(nd) * d.D3 + long(rd) * d.D1;
      long c;
      if (narrowDist && m >= 0 && m < 256 && a.dist >= 0 && q.dist >= 0) {
        // The distance term is not negative; both operands fit 32 bits.
        if (base > d.fscore) continue;
        const uint32_t n = uint32_t(d.D6) * uint32_t(std::abs(u));
        const uint32_t term = terms.exact[m] ? uint32_t((uint64_t(n) * terms.recip[m]) >> terms.shift[m])
                                             : n / uint32_t(terms.t[m]);
        c = base + long(term) * 256L;
      } else {
        const int t = int(m * d.distTol + 3072);
        c = base + (long(d.D6) * std::abs(u) / t) * 256L;
      }
      if (c > d.fscore) continue;
      cost[i][j] = int(c);
      rowBits[i] |= uint32_t(1) << j;
      colBits[j] |= uint32_t(1) << i;
      ++rowCnt[i];
      ++colCnt[j];
      ++total;
    }
  }
  if (need > 2 && total > 2) {
    int usedRows = 0;
    uint32_t usedColBits = 0;
    for (int i = 0; i < nR; ++i) {
      usedRows += rowBits[i] != 0;
      usedColBits |= rowBits[i];
    }
    const int usedCols = Bits(usedColBits);
    if (std::min(usedRows, usedCols) < need) {
      out.o = std::min(usedRows, usedCols);
      return;
    }
  }
  AssignByMasks(R, nR, cost, rowBits, colBits, rowCnt, colCnt, total, out);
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
      int rd = a.rel - q.rel;
      if (rd > 256)
        rd -= 512;
      else if (rd < -256)
        rd += 512;
      rd = std::abs(rd);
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

// Assigned-neighbour counts of the full comparisons the second-order check
// has made during one pairing, by reference and probe minutia. Within one
// pairing a full comparison depends only on the two minutiae (their
// neighbour lists, positions and directions do not change), so a pair
// compared again for another candidate gets the same count.
struct InnerCounts {
  size_t np = 0;
  std::vector<uint64_t> known;
  std::vector<int8_t> o;
  void Reset(size_t nr, size_t nPs) {
    np = nPs;
    known.assign((nr * nPs + 63) / 64, 0);
    if (o.size() < nr * nPs) o.resize(nr * nPs);
  }
};
InnerCounts g_inner;

// Mean ratio of the neighbours' own neighbourhood agreement.
// Stops early (rejected) once the mean ratio can no longer reach passRatio
// or the failed share already exceeds maxFailShare.
double SecondOrder(const std::vector<MatchMinutia>& rs, int ri, const std::vector<MatchMinutia>& ps, int pi,
                   const Comparison& cmp, const Derived& d, float minRatio, int& failed, int& compared,
                   double passRatio, double maxFailShare, bool& rejected, const int16_t* rowWins,
                   InnerCounts* counts) {
  failed = 0;
  compared = 0;
  rejected = false;
  const MatchMinutia& R = rs[size_t(ri)];
  const MatchMinutia& P = ps[size_t(pi)];
  if (R.ncount <= 0) return 0;
  double sum = 0;
  Comparison inner;
  int all = 0;
  for (int r = 0; r < R.ncount; ++r) all += cmp.partner[r] >= 0;
  for (int r = 0; r < R.ncount; ++r) {
    if (cmp.partner[r] < 0) continue;
    // Each ratio is at most 1.
    if (compared > 0 &&
        ((sum + (all - compared)) / all < passRatio - 1e-9 || double(failed) / all > maxFailShare)) {
      rejected = true;
      return 0;
    }
    const int rm = R.nb[r].index;
    const int pm = P.nb[cmp.partner[r]].index;
    int innerO;
    const size_t at = size_t(rm) * (counts ? counts->np : 0) + size_t(pm);
    if (counts && (counts->known[at >> 6] >> (at & 63) & 1)) {
      innerO = counts->o[at];
    } else {
      CompareNeighbourhoods(rs, rm, ps, pm, d, inner, 0, rowWins);
      innerO = inner.o;
      if (counts) {
        counts->known[at >> 6] |= uint64_t(1) << (at & 63);
        counts->o[at] = int8_t(innerO);
      }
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

struct Candidate {
  int32_t r, p, o;
  float c;
};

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

const PairRecord* g_anchorPairs = nullptr;
int g_anchor = 0;
long ProbeD2(int k) {
  const long dx = g_anchorPairs[k].px - g_anchorPairs[g_anchor].px;
  const long dy = g_anchorPairs[k].py - g_anchorPairs[g_anchor].py;
  return dx * dx + dy * dy;
}
int ByAnchorDistance(const void* x, const void* y) {
  const long a = ProbeD2(*static_cast<const int*>(x)), b = ProbeD2(*static_cast<const int*>(y));
  return a < b ? -1 : (a > b ? 1 : 0);
}

double StepMismatch(const PairRecord* q, int a, int b) {
  const double r = std::hypot(double(q[a].rx - q[b].rx), double(q[a].ry - q[b].ry));
  const double p = std::hypot(double(q[a].px - q[b].px), double(q[a].py - q[b].py));
  return r - p;
}

// Turning mismatch at b between a (before) and c (after); a degenerate
// triple (a point repeated) turns by nothing.
double TurnMismatch(const PairRecord* q, int a, int b, int c) {
  if (a == b || b == c) return 0;
  const double tr = std::atan2(double(q[a].ry - q[b].ry), double(q[a].rx - q[b].rx)) -
                    std::atan2(double(q[b].ry - q[c].ry), double(q[b].rx - q[c].rx));
  const double tp = std::atan2(double(q[a].py - q[b].py), double(q[a].px - q[b].px)) -
                    std::atan2(double(q[b].py - q[c].py), double(q[b].px - q[c].px));
  return WrapAngle(WrapAngle(tr) - WrapAngle(tp));
}

struct Correlation {
  double I = 1, J = 1;
  std::vector<int> outliers;
};

Correlation Correlate(const PairRecord* q, int n) {
  Correlation out;
  const int allowance = std::clamp(int(std::lround(0.24 * n)), 1, 6);
  int anchor = 0;
  if (n > 2 && std::fabs(StepMismatch(q, 1, 2)) < std::fabs(StepMismatch(q, 0, 1))) anchor = 1;
  double dsum = 0, tsum = 0, largest = -1;
  int largestStep = -1;
  for (int i = 1; i < n; ++i) {
    const double dm = StepMismatch(q, i - 1, i);
    dsum += dm * dm;
    if (std::fabs(dm) > largest) {
      largest = std::fabs(dm);
      largestStep = i;
    }
    if (i + 1 < n) {
      const double tm = TurnMismatch(q, i - 1, i, i + 1);
      tsum += tm * tm;
      if (std::cos(tm) < 0.8) {
        const double t1 = TurnMismatch(q, anchor, i, i + 1), t2 = TurnMismatch(q, i - 1, anchor, i + 1),
                     t3 = TurnMismatch(q, i - 1, i, anchor);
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
    A1 = 1 - std::sqrt(tsum / (n - 2) + 1e-8) / (n - 2);
    if (A1 < -0.75) A1 = std::fabs(A1);
  }
  if (n - 1 >= 1) D1 = 1 - 0.02 * std::sqrt(dsum / (n - 1) + 1e-8) / (n - 1);
  const int extra = (out.outliers.empty() && n >= 10) ? largestStep - 1 : -1;
  static std::vector<int> seq;
  seq.clear();
  size_t cur = 0;
  for (int k = 0; k < n; ++k) {
    if (cur < out.outliers.size() && k == out.outliers[cur]) {
      ++cur;
      continue;
    }
    if (k == extra) continue;
    seq.push_back(k);
  }
  g_anchorPairs = q;
  g_anchor = anchor;
  Sort(seq.data(), seq.size(), sizeof(int), ByAnchorDistance);
  static std::vector<PairRecord> red;
  red.clear();
  for (int k : seq) red.push_back(q[k]);
  const int m = int(red.size());
  double dsum2 = 0, tsum2 = 0;
  int bad = 0;
  for (int i = 1; i < m; ++i) {
    const double dm = StepMismatch(red.data(), i - 1, i);
    dsum2 += dm * dm;
    double tm = 0;
    if (i + 1 < m) {
      tm = TurnMismatch(red.data(), i - 1, i, i + 1);
      tsum2 += tm * tm;
    }
    const double adm = std::fabs(dm), atm = std::fabs(tm);
    if (adm >= 25 || atm > 0.25 || (adm >= 15 && atm > 0.2)) ++bad;
  }
  double A2 = 1, D2 = 1;
  if (m - 2 >= 1) {
    A2 = 1 - std::sqrt(tsum2 / (m - 2) + 1e-8) / (m - 2);
    if (A2 < -0.75) A2 = std::fabs(A2);
  }
  if (m - 1 >= 1) D2 = 1 - 0.02 * std::sqrt(dsum2 / (m - 1) + 1e-8) / (m - 1);
  out.I = std::max(A1, A2);
  out.J = std::max(D1, D2);
  if (bad >= 4 && m <= 13)
    out.J = -out.J;
  else if (bad >= 2 && m <= 10)
    out.I = -out.I;
  return out;
}

void EnsureStarted() {
  if (GetParams().maxNeigh == 0 || GetParams().D[5] == 0) StartMatcher();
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

int Pairing(Reference& ref, const std::vector<MatchMinutia>& ps, const uint8_t* probeHeader, bool probeAttr) {
  const Params& p = GetParams();
  const Derived d = DerivedOf(p);
  std::vector<MatchMinutia>& rs = ref.minutiae;
  // A probe drawn from a large collection is rarely cached; asking for all
  // of its lines at once overlaps the misses the screens would take one by
  // one.
  if (!g_plain) {
    const char* at = reinterpret_cast<const char*>(ps.data());
    for (size_t k = 0; k < ps.size() * sizeof(MatchMinutia); k += 64) __builtin_prefetch(at + k);
  }
  for (MatchMinutia& m : rs)
    if (m.state == 2) m.state = 0;
  int q = int(std::clamp(p.maxNeigh, 0, 15) * p.neighMatchPercent);
  if (q > 3) q = 4;
  const int stopAt = p.maximumScore + 5;
  // A pair becomes a candidate only with at least q - 1 assigned neighbours
  // and a share h of at least the smallest share any candidate rule takes.
  // Every assigned probe neighbour lies in a cell next to the reference's.
  // Worked out once per setting: the same for every comparison.
  static struct {
    int q = -1;
    double percent = -1;
    int need[kMaxNeighRoom + 1];
  } needs;
  if (needs.q != q || needs.percent != p.neighMatchPercent) {
    needs.q = q;
    needs.percent = p.neighMatchPercent;
    needs.need[0] = 0;
    for (int mn = 1; mn <= kMaxNeighRoom; ++mn) {
      int o = 0;
      while (o <= mn && !(double(o) / mn >= p.neighMatchPercent || double(o) / mn >= 0.205)) ++o;
      needs.need[mn] = std::max(q - 1, o);
    }
  }
  const int* needFor = needs.need;
  const bool useCells = !g_plain && Grid().valid && d.relTol <= Grid().relReach &&
                        d.diffTol <= Grid().diffReach && p.distTol == kCellDistTol &&
                        ref.near.size() == rs.size() * kCellWords;
  const AngleGate& gate = Gate(double(p.angTol));
  const int16_t* rowWins = nullptr;
#if defined(__x86_64__) || defined(__i386__)
  if (!g_plain && Isa() == MatcherIsa::Avx512 && d.relTol >= 0 && d.relTol < 256 && d.diffTol >= 0 &&
      d.diffTol < 256 && Windows(d.distTol).valid) {
    PrepareWindows(ref, d.distTol);
    if (ref.win.size() == rs.size() * 2 * kNeighLanes) rowWins = ref.win.data();
  }
#endif
  const DistanceWindows& win = Windows(d.distTol);
  const MatcherIsa isa = Isa();
  Screened screened;
  // Work vectors keep their room from one comparison to the next.
  static std::vector<Candidate> cands;
  cands.clear();
  int matches = 0, eligible = 0, accepted = 0;
  double weightSum = 0;
  bool refAttrSeen = false;
  Comparison cmp, best;
  // The reference's spots are filled when it is loaded.
  if (g_spotsR.size() != rs.size()) FillSpots(rs, g_spotsR);
  FillSpots(ps, g_spotsP);
  if (!g_plain) g_inner.Reset(rs.size(), ps.size());
  static ProbeLanes lanes;
  bool gated = false;
#if defined(__x86_64__) || defined(__i386__)
  gated = !g_plain && Isa() == MatcherIsa::Avx512 && p.maxTranslation >= 0 && p.maxTranslation <= 16000 &&
          FillProbeLanes(ps, lanes);
#endif
  uint64_t gateBits[kMaxTemplateEntries / 64] = {};
  bool cellsDone = false;  // the cell counts of this reference minutia ran in one pass
  // The next probe index from on that the lane gate lets through.
  auto nextP = [&](size_t from) -> size_t {
    if (!gated) return from;
    for (size_t w = from >> 6; w < std::size(gateBits); ++w) {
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
#if defined(__x86_64__) || defined(__i386__)
    if (gated) {
      if (std::abs(R.x) > 8000 || std::abs(R.y) > 8000 || std::abs(R.code) > 255)
        gated = false;
      else
        GateLanes(R, lanes, p.maxTranslation, gate.widest, gateBits);
      cellsDone = gated && useCells && R.ncount > 0;
      if (cellsDone) CellScreen(&ref.near[ri * kCellWords], ps.data(), R.ncount, needFor, gateBits);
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
      const int8_t verdict = k <= 510 && !g_plain ? gate.byCodes[k > 256 ? 512 - k : k] : 2;
      if (verdict == 0) continue;
      if (verdict == 2 && !(std::fabs(WrapAngle(double(R.direction) - P.direction)) < p.angTol)) continue;
      const int need =
          R.ncount > 0 && P.ncount > 0 && !g_plain ? needFor[std::min<int>(R.ncount, P.ncount)] : 0;
      if (useCells && R.ncount > 0 && P.ncount > 0 && !(cellsDone && P.ncount <= 16)) {
        const uint64_t* nearR = &ref.near[ri * kCellWords];
        int hits = 0;
#if defined(__x86_64__) || defined(__i386__)
        if (gated && P.ncount <= 16)
          hits = CellHits(nearR, P);
        else
#endif
          for (int j = 0; j < P.ncount; ++j) hits += int((nearR[P.cell[j] >> 6] >> (P.cell[j] & 63)) & 1);
        if (hits < need) continue;
      }
      if (ScreenPair(R, P, d, win, isa, rowWins ? rowWins + ri * 2 * kNeighLanes : nullptr, screened)) {
        // Fewer than need assigned neighbours never make a candidate.
        if (need > 0 && ScreenBound(screened, R.ncount, need) < need) continue;
        CompareScreened(rs, int(ri), ps, int(pi), d, screened, cmp, need);
        if (cmp.o < need) continue;
      } else {
        CompareNeighbourhoodsPlain(rs, int(ri), ps, int(pi), d, cmp);
      }
      const int o = cmp.o;
      const double c = cmp.cost / 262144.0;
      const int mn = std::min<int>(R.ncount, P.ncount);
      const double h = mn > 0 ? double(o) / mn : 0.0;
      bool cand = (h >= p.neighMatchPercent || (c <= 0.095 && h >= 0.205) || (c <= 0.2 && h >= 0.287) ||
                   (c <= 0.26 && h >= 0.328)) &&
                  o >= q;
      if (!cand)
        cand = h >= 0.287 && c <= 0.3 && cmp.sector >= 2 && cmp.sector <= 4 && !probeAttr && !refAttrSeen &&
               o >= q - 1 && !(R.sectorRun > 5 && P.sectorRun > 5) &&
               std::abs(R.sectorRun - P.sectorRun) >= 2;
      if (!cand || c > p.matchFloatScore) continue;
      int failed = 0, compared = 0;
      bool rejected = false;
      const double ratio = SecondOrder(rs, int(ri), ps, int(pi), cmp, d, p.matchRecScore2, failed, compared,
                                       g_plain ? -1e300 : double(p.matchRecScore),
                                       g_plain ? 1e300 : double(p.maxFailedNeighRatio), rejected, rowWins,
                                       g_plain ? nullptr : &g_inner);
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
      cands.push_back(Candidate{int32_t(ri), bestP, best.o, float(best.cost / 262144.0)});
      R.state = 2;
      ++matches;
      weightSum += double(R.weight) * ps[size_t(bestP)].weight;
    }
  }
  Sort(cands.data(), cands.size(), sizeof(Candidate), ByProbe);
  static std::vector<Candidate> uniq;
  uniq.clear();
  for (size_t k = 0; k < cands.size(); ++k)
    if (k == 0 || cands[k].p != cands[k - 1].p) uniq.push_back(cands[k]);
  const int n = std::min<int>(int(uniq.size()), kMaxPairs);
  MatchResult& res = g_result;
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
  Sort(res.pairs, size_t(n), sizeof(PairRecord), ByCost);
  const Correlation corr = Correlate(res.pairs, n);
  double rotation = 0, deviation = 0, alt = 0;
  int xoff = 0, yoff = 0;
  if (accepted > 0) {
    static std::vector<int> used;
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
    static std::vector<PairRecord> up;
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
    deviation = std::sqrt(S / (k + 1e-8) + 1e-8);
    if (!used.empty()) {
      const long u = long(used.size());
      xoff = int(sxp / u - sxr / u);
      yoff = int(syp / u - syr / u);
    }
    alt = AlternativeRotation(up.data(), int(up.size()));
  }
  DecisionInput in{accepted,
                   n,
                   int(oSum),
                   corr.I,
                   corr.J,
                   A,
                   F,
                   Z,
                   G,
                   deviation,
                   rotation,
                   alt,
                   ref.header[7],
                   probeHeader[7],
                   ref.anyAttribute,
                   probeAttr,
                   p.securityLevel};
  const int pass = Decide(in, p);
  res.count = n;
  res.score = float(n * corr.I * corr.J * 1.5);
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
  WriteResultLine(p, res, ref.header[7], probeHeader[7]);
  return pass >= 1 ? n : 0;
}

PrepSettings MatchSettings() {
  const Params& p = GetParams();
  return PrepSettings{std::clamp(p.maxNeigh, 0, 15), p.maxRadius, p.p113};
}

bool DecodeAndPrepare(const uint8_t* t, size_t len, int count, PreparedTemplate& out) {
  // Kept from one call to the next for its room (callers serialise).
  static TemplateView v;
  if (ReadTemplate(t, len, count, v) < 0) {
    out.minutiae.clear();
    std::memset(out.header, 0, sizeof out.header);
    out.anyAttribute = false;
    return false;
  }
  PrepareTemplate(v, out);
  return true;
}

}  // namespace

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
    const double xr = q[k].rx - mxr, yr = q[k].ry - myr, xp = q[k].px - mxp, yp = q[k].py - myp;
    cross += xr * yp - yr * xp;
    dot += xr * xp + yr * yp;
  }
  if (!(dot > 0)) return 0;
  return WrapAngle(std::atan2(cross, dot));
}

int UnpackEntries(const std::vector<TemplateEntry>& entries, std::vector<MatchMinutia>& out) {
  const size_t n = std::min<size_t>(entries.size(), kMaxTemplateEntries);
  out.assign(n, MatchMinutia{});
  for (size_t i = 0; i < n; ++i) {
    const TemplateEntry& e = entries[i];
    MatchMinutia& m = out[i];
    m.x = e.x;
    m.y = e.y;
    m.kind = int8_t(e.kind);
    m.attribute = e.attribute;
    // Both entry forms carry directions quantised to pi/256.
    m.code = DirectionCode(e.direction);
    m.direction = float(CodeAngle(m.code));
    m.ncount = 0;
    m.state = 0;
    m.weight = 0;
  }
  return int(n);
}

void PrepareSet(std::vector<MatchMinutia>& set, const PrepSettings& s, bool firstPassOnly) {
  const int n = int(set.size());
  thread_local PairCache cache;
  PairCache* pairs = nullptr;
  if (!g_plain && !firstPassOnly) {
    cache.Reset(set);
    pairs = &cache;
  }
  if (s.mode != 100)
    for (int i = 0; i < n; ++i) {
      int close = 0;
      if (pairs)
        close = pairs->CountWithin(size_t(i), size_t(n), 3600, true);
      else
        for (int j = 0; j < n; ++j)
          if (j != i && Dist2(set[size_t(i)], set[size_t(j)]) < 3600) ++close;
      set[size_t(i)].weight = float(-close);
    }
  // A minutia with too few neighbours for the first pass gets its list from
  // the second pass alone, which collects a superset of them in the same
  // order. Its first-pass list is then never used, and the neighbour scores
  // that pass would write are all written again later, as long as nothing
  // is excluded (mode 260 and above) and no list reaches the size cap.
  bool countOnly = pairs && s.mode >= 260 && n <= kMaxCollected + 1;
  for (int i = 0; i < n && countOnly; ++i) countOnly = set[size_t(i)].state == 0;
  const long r1 = long(s.maxRadius) * s.maxRadius;
  for (int i = 0; i < n; ++i) {
    if (countOnly) {
      const int within = pairs->CountWithin(size_t(i), size_t(n), r1, false);
      if (within < s.maxNeigh - 4) {
        set[size_t(i)].ncount = int8_t(within);
        continue;
      }
    }
    Collect(set, i, s.maxRadius, false, 0, s, pairs);
  }
  if (firstPassOnly) return;
  for (int i = 0; i < n; ++i) {
    if (set[size_t(i)].state == 1) continue;
    const bool sparse = set[size_t(i)].ncount < s.maxNeigh - 4;
    if (sparse || s.mode == 100) Collect(set, i, sparse ? s.maxRadius + 75 : s.maxRadius, true, 1, s, pairs);
  }
  for (int i = 0; i < n; ++i) Stats(set, i, set[size_t(i)].nb, set[size_t(i)].ncount, 2, s.mode);
  const CellGrid& grid = Grid();
  for (MatchMinutia& m : set) {
    for (int k = 0; k < kNeighLanes; ++k) {
      const bool used = k < m.ncount;
      m.lrel[k] = used ? m.nb[k].rel : 0;
      m.ladiff[k] = used ? m.nb[k].adiff : 0;
      m.ldist[k] = used ? m.nb[k].dist : kNoDistance;
    }
    for (int k = 0; k < m.ncount; ++k) m.cell[k] = CellOf(m.nb[k], grid);
  }
}

void PrepareTemplate(const TemplateView& v, PreparedTemplate& out) {
  EnsureStarted();
  std::memcpy(out.header, v.header, kHeaderSize);
  UnpackEntries(v.entries, out.minutiae);
  PrepareSet(out.minutiae, MatchSettings());
  out.anyAttribute = false;
  for (const MatchMinutia& m : out.minutiae)
    if (m.attribute) out.anyAttribute = true;
}

int ReduceEntries(std::vector<TemplateEntry>& entries) {
  std::vector<MatchMinutia> set;
  const int n = UnpackEntries(entries, set);
  entries.resize(size_t(n));
  PrepareSet(set, PrepSettings{17, 145, 100}, true);
  struct Item {
    int32_t index;
    float weight;
    int32_t excluded;
  };
  std::vector<Item> items(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) items[size_t(i)] = Item{i, set[size_t(i)].weight, set[size_t(i)].state == 1};
  Sort(items.data(), items.size(), sizeof(Item), [](const void* x, const void* y) {
    const Item& a = *static_cast<const Item*>(x);
    const Item& b = *static_cast<const Item*>(y);
    if (a.excluded != b.excluded) return a.excluded - b.excluded;
    return a.weight > b.weight ? -1 : (a.weight < b.weight ? 1 : 0);
  });
  std::vector<TemplateEntry> kept;
  for (const Item& it : items)
    if (!it.excluded) kept.push_back(entries[size_t(it.index)]);
  const int k = int(kept.size());
  for (int i = 0; i < k; ++i) entries[size_t(i)] = kept[size_t(i)];
  return k;
}

int ReduceTemplate(uint8_t* t, size_t len, int count) {
  TemplateView v;
  if (ReadTemplate(t, len, count, v) < 0) return 0;
  const int k = ReduceEntries(v.entries);
  const size_t off = v.hasHeader ? kHeaderSize : 0;
  // Written back in the form the entries were read in (headerless data
  // may read as packed words).
  const bool packed = v.format != 0;
  for (int i = 0; i < k; ++i) {
    if (packed)
      StoreU32(t + off + 4 * size_t(i), PackEntry(v.entries[size_t(i)]));
    else
      WriteEntry0(t + off + kEntry0Size * size_t(i), v.entries[size_t(i)]);
  }
  if (v.hasHeader) t[6] = 0;
  return k;
}

int StartMatcher() {
  Params& p = GetParams();
  if (p.D[5] == 0) ApplySecurityLevel(p.securityLevel);
  return 0;
}

int SetSecurityLevel(int level) {
  EnsureStarted();
  if (level < 1 || level > 5) level = 3;
  ApplySecurityLevel(level);
  return GetParams().securityLevel;
}

MatchResult& Result() { return g_result; }

void UsePlainMatching(bool on) { g_plain = on; }

bool ForceMatcherIsa(MatcherIsa isa) {
  if (!IsaAvailable(isa)) return false;
  g_forcedIsa = isa;
  return true;
}

void LoadReference(const PreparedTemplate& r) {
  std::memcpy(g_ref.header, r.header, kHeaderSize);
  g_ref.minutiae = r.minutiae;
  g_ref.anyAttribute = r.anyAttribute;
  g_ref.winTol = -1;
  FillSpots(g_ref.minutiae, g_spotsR);
  BuildNear(g_ref);
}

int MatchAgainstReference(const PreparedTemplate& probe) {
  EnsureStarted();
  if (g_ref.minutiae.empty() || probe.minutiae.empty()) return 0;
  return Pairing(g_ref, probe.minutiae, probe.header, probe.anyAttribute);
}

int LoadReference(const uint8_t* t, size_t len, int count) {
  EnsureStarted();
  PreparedTemplate pt;
  if (!t || count < 1) {
    g_ref.minutiae.clear();
    g_spotsR.clear();
    return -1;
  }
  DecodeAndPrepare(t, len, count, pt);
  LoadReference(pt);
  return 0;
}

int MatchAgainstReference(const uint8_t* t, size_t len, int count) {
  EnsureStarted();
  if (!t || count == 0) return 0;
  // Kept from one call to the next for its room (callers serialise).
  static PreparedTemplate pt;
  if (!DecodeAndPrepare(t, len, count, pt)) return 0;
  return MatchAgainstReference(pt);
}

int Verify(const uint8_t* ref, size_t refLen, int refCount, const uint8_t* probe, size_t probeLen,
           int probeCount) {
  LoadReference(ref, refLen, refCount);
  return MatchAgainstReference(probe, probeLen, probeCount);
}

double ApproxAtan2(int dy, int dx) {
  // Octant reduction, then the arc tangent of |t| <= tan(pi/8) by an odd
  // polynomial (relative error near 1e-8 on that range).
  const double ax = std::abs(dx), ay = std::abs(dy);
  const bool steep = ay > ax;
  return InQuadrant(steep ? OctantAtan(ax, ay) : OctantAtan(ay, ax), steep, dx, dy);
}

double WrapAngle(double x) {
  if (x > kPi) return x - 2 * kPi;
  if (x < -kPi) return x + 2 * kPi;
  return x;
}

void SectorAdd(int hist[8], int d) {
  int s = d / 64;
  if (d < 0) s += 7;
  if (s >= 0 && s < 8) ++hist[s];
}

int LongestSectorRun(const int hist[8]) {
  int run = 0, best = 0;
  for (int k = 0; k < 12; ++k) {
    if (hist[k % 8] > 0) {
      ++run;
    } else {
      best = std::max(best, run);
      run = 0;
    }
  }
  return run >= 9 ? 8 : best;
}

}  // namespace ma
