// Neighbour lists: the geometry of a minutia's neighbours (direction,
// angle difference, distance), their statistics and scores, the choice of
// the neighbours a minutia keeps, in distance order, and PrepareSet, which
// builds them for a whole set with the lanes and cells the screens read.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "matcher_internal.h"
#include "neighbours_sse2.h"

namespace ma::match {

Neighbour Geometry(const MatchMinutia& m, const MatchMinutia& g, int index) {
  Neighbour n;
  const double dx = g.x - m.x, dy = g.y - m.y;
  n.rel = static_cast<int16_t>(ToUnits(WrapAngle(std::atan2(dy, dx) - m.direction)));
  n.adiff = static_cast<int16_t>(ToUnits(WrapAngle(double(m.direction) - g.direction)));
  n.dist = static_cast<int16_t>(std::lround(std::sqrt(dx * dx + dy * dy)) & 0xFF);
  n.index = static_cast<uint8_t>(index);
  return n;
}

// The arc tangent of the first octant (0 <= lo <= hi, hi > 0), then placed
// in the quadrant of (dx, dy): ApproxAtan2 in two steps, so that one octant
// value serves a pair of minutiae both ways.
double OctantAtan(double lo, double hi) {
  double t = lo / hi, a = 0;
  if (t > kTanEighth) {
    a = kPi / 4;
    t = (t - 1) / (t + 1);
  }
  const double z = t * t;
  return a + ((((kAtanC9 * z - kAtanC7) * z + kAtanC5) * z - kAtanC3) * z * t + t);
}

double InQuadrant(double octant, bool steep, int dx, int dy) {
  double a = steep ? kPi / 2 - octant : octant;
  if (dx < 0) a = kPi - a;
  return dy < 0 ? -a : a;
}

namespace {

int ByDistance(const void* a, const void* b) {
  return static_cast<const Neighbour*>(a)->dist - static_cast<const Neighbour*>(b)->dist;
}

// The same values without the library calls. The approximate arc tangent
// settles a relative direction only when neither the wrap at pi nor the
// rounding to whole units lies within its error bound; the rare rest takes
// the exact route (QuickRel says PairBatch::kExact). The angle difference
// of two quantised directions is the difference of their codes, wrapped,
// except at exactly half a turn, where the float directions decide. The square root of an integer s lies at
// least 1 / (8 sqrt(s) + 4) from any half, far beyond rounding error, so
// adding 0.5 and truncating rounds it as lround does.
int QuickRel(double approxAtan, double own) {
  double w = approxAtan - own;
  constexpr double kSlack = kApproxAtan2Error * 4;
  if (std::fabs(std::fabs(w) - kPi) <= kSlack) return PairBatch::kExact;
  if (w > kPi)
    w -= 2 * kPi;
  else if (w < -kPi)
    w += 2 * kPi;
  const double u = w * kAngleToCode;
  double fl = double(int(u));
  if (fl > u) fl -= 1;
  const double frac = u - fl;
  if (std::fabs(frac - 0.5) <= kSlack * kAngleToCode) return PairBatch::kExact;
  return int(frac > 0.5 ? fl + 1 : fl);
}

int16_t WrappedDifference(int dc) {
  return static_cast<int16_t>(dc > 256 ? dc - 512 : (dc < -256 ? dc + 512 : dc));
}

Neighbour QuickGeometry(const MatchMinutia& m, const MatchMinutia& g, int index, double approxAtan,
                        int16_t dist) {
  const int dx = g.x - m.x, dy = g.y - m.y;
  const int dc = m.code - g.code;
  if ((dx == 0 && dy == 0) || dc == 256 || dc == -256) return Geometry(m, g, index);
  const int rel = QuickRel(approxAtan, double(m.direction));
  if (rel == PairBatch::kExact) return Geometry(m, g, index);
  Neighbour n;
  n.rel = static_cast<int16_t>(rel);
  n.adiff = WrappedDifference(dc);
  n.dist = dist;
  n.index = static_cast<uint8_t>(index);
  return n;
}

// sq: a sum of two squares of integers, exact in a double.
int16_t RoundedDistance(double sq) {
  // The square root of an integer is never within rounding error of a
  // half (see QuickGeometry), so this rounds as lround does.
  // NOLINTNEXTLINE(bugprone-incorrect-roundings)
  return static_cast<int16_t>(long(std::sqrt(sq) + 0.5) & 0xFF);
}

int16_t RoundedDistance(int dx, int dy) { return RoundedDistance(double(dx) * dx + double(dy) * dy); }

// Cosine, sine and sector bit of every relative direction a neighbour can
// have, the values the statistics would compute.
struct DirectionTable {
  double cs[2 * kHalfTurn + 1], sn[2 * kHalfTurn + 1];
  uint8_t sector[2 * kHalfTurn + 1];
};
const DirectionTable& Directions() {
  static const DirectionTable t = [] {
    DirectionTable d;
    for (int r = -256; r <= 256; ++r) {
      const double rel = r * kCodeToAngle;
      d.cs[r + 256] = std::cos(rel);
      d.sn[r + 256] = std::sin(rel);
      d.sector[r + 256] = uint8_t(SectorBit(r));
    }
    return d;
  }();
  return t;
}

// The distances and both relative directions of the first m pairs of b.
void PairGeometryScalar(PairBatch& b, int m) {
  for (size_t k = 0; k < size_t(m); ++k) {
    const int dx = b.dx[k], dy = b.dy[k];
    const int ax = std::abs(dx), ay = std::abs(dy);
    const bool steep = ay > ax;
    const double octant = steep ? OctantAtan(ax, ay) : OctantAtan(ay, ax);
    b.dist[k] = RoundedDistance(dx, dy);
    b.rel[2 * k] = QuickRel(InQuadrant(octant, steep, dx, dy), b.own[k]);
    b.rel[2 * k + 1] = QuickRel(InQuadrant(octant, steep, -dx, -dy), b.dir[k]);
  }
}

// The records of the first m pairs of b from their relative directions
// and distances: whole words, since a record stored in parts and soon read
// whole waits for the parts.
void PairRecords(PairBatch& b, int m) {
  static_assert(sizeof(Neighbour) == sizeof(uint64_t) && std::endian::native == std::endian::little);
  constexpr int kField = 16;  // bits of each of rel, adiff, dist
  auto word = [](int rel, int adiff, int dist, int index) {
    return uint64_t(uint16_t(rel)) | uint64_t(uint16_t(adiff)) << kField |
           uint64_t(uint16_t(dist)) << (2 * kField) | uint64_t(uint8_t(index)) << (3 * kField);
  };
  for (size_t k = 0; k < size_t(m); ++k) {
    // A half turn apart, the float directions decide the angle difference.
    const bool half = b.dc[k] == 256 || b.dc[k] == -256;
    const int adiff = WrappedDifference(b.dc[k]);
    const int there = half ? PairBatch::kExact : b.rel[2 * k],
              back = half ? PairBatch::kExact : b.rel[2 * k + 1];
    b.rec[2 * k] = word(there, adiff, b.dist[k], b.other[k]);
    b.rec[2 * k + 1] = word(back, -adiff, b.dist[k], b.self[k]);
  }
}

}  // namespace

// Close neighbours (pixels) exclude each other when coincident or facing
// (relative direction beyond kFacing radians) below kPrepKeepClose.
constexpr int kCloseNeighbour = 12, kCoincident = 5;
constexpr double kFacing = 2.6703538;
// Keeps the mean direction defined when the cosines cancel.
constexpr double kMeanDirBias = 0.0001;
constexpr double kSpreadFloor = 0.00001;
// Every distance a record can hold (a byte: Geometry and the batches
// mask it) over kNearScore, as the division gives it: a load where a
// division a neighbour would wait on the divider.
constexpr NearQuotients kNearQuotients = [] {
  NearQuotients t{};
  for (int d = 0; d < 256; ++d) t.q[d] = d / kNearScore;
  return t;
}();

namespace {

// Stats for one type: each pass keeps only the work its type reads.
template <int kType>
void StatsOf(std::vector<MatchMinutia>& set, int mi, Neighbour* list, int n, int mode, bool plain,
             bool scored) {
  const int type = kType;
  MatchMinutia& m = set[size_t(mi)];
  long dsum = 0, sq = 0;
  double cs = 0, sn = 0;
  int dropped = 0;
  // Bit k: entry k excluded. Bits, not a bool a neighbour: clearing a
  // whole array costs more than the rest of a short list.
  uint64_t excl[2] = {};
  auto excluded = [&](int k) { return (excl[k >> 6] >> (k & 63)) & 1; };
  const DirectionTable& dirs = Directions();
  unsigned occupied = 0;  // the sectors holding a neighbour (the last pass)
  const bool closeTest = type != 2 && mode < kPrepKeepClose;
  // Without scores and without exclusions nothing below is read.
  if (kType != 2 && !scored && !closeTest) return;
  long dsum1 = 0, sq1 = 0;  // the distances' sum and sum of squares, in pixels
  // One loop for each route, without the route's test an entry.
  auto sums = [&]<bool kTable>() {
    for (int k = 0; k < n; ++k) {
      const Neighbour& e = list[k];
      // The first two passes write every listed neighbour's score below.
      if constexpr (kType == 2) set[e.index].nscore = 0;
      const int d = e.dist;
      // Close neighbours are rare: their test apart from the common path.
      if (closeTest && d <= kCloseNeighbour) [[unlikely]] {
        MatchMinutia& g = set[e.index];
        if (d < kCoincident || (std::fabs(e.rel * kCodeToAngle) > kFacing && m.kind != 2 && g.kind != 2)) {
          m.state = 1;
          g.state = 1;
          g.nscore = -100;
          excl[k >> 6] |= uint64_t(1) << (k & 63);
          ++dropped;
          continue;
        }
      }
      if constexpr (kType != 2) {
        dsum1 += d;
        sq1 += long(d) * d;
      }
      const int r = e.rel;
      if (kTable && unsigned(r + 256) <= 512u) [[likely]] {
        cs += dirs.cs[r + 256];
        sn += dirs.sn[r + 256];
        if constexpr (kType == 2) occupied |= dirs.sector[r + 256];
      } else {
        const double rel = r * kCodeToAngle;
        cs += std::cos(rel);
        sn += std::sin(rel);
        if constexpr (kType == 2) occupied |= SectorBit(r);
      }
    }
  };
  if (plain)
    sums.template operator()<false>();
  else
    sums.template operator()<true>();
  // Only the scores remain, for the first two passes: the mean direction's
  // arc tangent, the spread and the departures.
  if (kType != 2 && !scored) return;
  const int i = n - dropped;
  // Distances count in 32nds of a pixel: the same sums, exactly.
  dsum = 32 * dsum1;
  sq = 1024 * sq1;
  long mean = 0, dev = 0;
  double meanDir = 0;
  if (i > 0) {
    // The last pass (type 2) reads only the directions' spread.
    if (type != 2) {
      mean = (dsum + i / 2) / i;
      const long var = (i / 2 + sq) / i - mean * mean;
      dev = Round(std::sqrt(double(std::max(0L, var))));
    }
    meanDir = std::atan2(sn / i, cs / i + kMeanDirBias);
  }
  double ss = 0;
  double off[kMaxCollected + 1];  // relative direction less the mean, wrapped
  int k = 0;
#if defined(__SSE2__)
  k = WrapOffsetsSse2(list, n, meanDir, off);
#endif
  for (; k < n; ++k) off[k] = WrapAngle(list[k].rel * kCodeToAngle - meanDir);
  // Nothing excluded (the last pass, and every pass from kPrepKeepClose
  // on): the same sum in the same order without a test an entry.
  const bool none = (excl[0] | excl[1]) == 0;
  if (none)
    for (k = 0; k < n; ++k) ss += off[k] * off[k];
  else
    for (k = 0; k < n; ++k)
      if (!excluded(k)) ss += off[k] * off[k];
  const double spread = std::sqrt(ss / (i + 1e-7));
  if (type == 0 && mode == kPrepReduce) {
    int close = 0;
    for (int k = 0; k < n; ++k)
      if (list[k].dist < kCrowdRadius) ++close;
    m.weight = float(-close);
  }
  if (type == 0 || type == 1) {
    // The departures first, apart from the records they are written to:
    // three divisions a neighbour, which run side by side.
    double part[kMaxCollected + 1];
    const double devDiv = double(dev) + kSpreadFloor, spreadDiv = spread + kSpreadFloor;
    k = 0;
#if defined(__SSE2__)
    k = DeparturesSse2(list, n, mean, devDiv, off, spreadDiv, kNearQuotients, part);
#endif
    for (; k < n; ++k)
      part[k] = kDistanceScore * std::fabs(double(32L * list[k].dist - mean)) / devDiv +
                kDirectionScore * std::fabs(off[k]) / spreadDiv - kNearQuotients.q[uint8_t(list[k].dist)];
    const bool crowd = type == 1 || mode != kPrepReduce;
    for (k = 0; k < n; ++k) {
      if (!none && excluded(k)) continue;
      MatchMinutia& g = set[list[k].index];
      double s = part[k];
      if (crowd) s += kCrowdScore * g.weight;
      g.nscore = float(s);
    }
  } else {
    m.weight = float(spread);
    // Only which sectors hold a neighbour matters, not how many; the pass
    // above excludes none here, so it has met every entry.
    m.sectorRun = uint8_t(RunOfSectors(occupied));
  }
}

}  // namespace

// Neighbourhood statistics of minutia mi over list (type 0, 1 or 2).
void Stats(std::vector<MatchMinutia>& set, int mi, Neighbour* list, int n, int type, int mode, bool plain,
           bool scored) {
  if (type == 0)
    StatsOf<0>(set, mi, list, n, mode, plain, scored);
  else if (type == 1)
    StatsOf<1>(set, mi, list, n, mode, plain, scored);
  else
    StatsOf<2>(set, mi, list, n, mode, plain, true);
}

namespace {

// The list in distance order. Where no two distances are equal every sort
// gives the same order and a plain insertion sort does; with ties the order
// of equal entries is the library sort's, here with the comparison inlined.
void SortByDistance(Neighbour* list, int n, bool plain) {
  if (plain) {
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
  j = ExtremeOfSse2<kLowest>(v, count, best);
#endif
  for (; j < count; ++j) best = pick(best, v[j]);
  return best;
}

float LowestOf(const float* v, int count) { return ExtremeOf<true>(v, count); }
float HighestOf(const float* v, int count) { return ExtremeOf<false>(v, count); }

// Bit k set where v[k] == x, for k < count (at most 128): the first or
// last equal entry is then a bit scan, not a loop whose end no branch
// predictor foresees.
void EqualBits(const float* v, int count, float x, uint64_t (&bits)[2]) {
  bits[0] = bits[1] = 0;
  int j = 0;
#if defined(__SSE2__)
  j = EqualBitsSse2(v, count, x, bits);
#endif
  for (; j < count; ++j) bits[j >> 6] |= uint64_t(v[j] == x) << (j & 63);
}

int FirstEqual(const float* v, int count, float x) {
  uint64_t bits[2];
  EqualBits(v, count, x, bits);
  return bits[0] ? __builtin_ctzll(bits[0]) : 64 + __builtin_ctzll(bits[1]);
}

int LastEqual(const float* v, int count, float x) {
  uint64_t bits[2];
  EqualBits(v, count, x, bits);
  return bits[1] ? 127 - __builtin_clzll(bits[1]) : 63 - __builtin_clzll(bits[0]);
}

// For each of count finite scores, how many of them are smaller; eight
// lanes at a time where wide (the preparation's route is AVX2 or wider).
// v holds count rounded up to eight, rank room for count rounded up to 32.
void AscendingRanks(const float* v, int count, uint8_t* rank, bool wide) {
  int k = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (wide) {
    AscendingRanksAvx2(v, count, rank);
    return;
  }
#else
  (void)wide;
#endif
#if defined(__SSE2__)
  k = AscendingRanksSse2(v, count, rank);
#endif
  for (; k < count; ++k) {
    int below = 0;
    for (int j = 0; j < count; ++j) below += int(v[j] < v[k]);
    rank[k] = uint8_t(below);
  }
}

// The scans of Select where no two scores are equal: each pick is then the
// entry with the next score in order, wherever the swaps have moved it, so
// the picks follow from the scores' ranks, counted in one pass without a
// branch, and the swaps are played out on positions alone. Returns false,
// list untouched, when two scores are equal: then the positions decide,
// and the scans must run. score: n finite scores, padded to n rounded up
// to eight.
bool PickInOrder(Neighbour* list, const float* score, int n, int maxNeigh, bool highestFirst, bool wide) {
  uint8_t rank[(kMaxCollected + 32) & ~31], byRank[kMaxCollected + 1];
  AscendingRanks(score, n, rank, wide);
  // Equal scores share the rank of the first of them in order, below the
  // places of the others: the ranks add up to 0 + 1 + ... + n - 1 exactly
  // when no two scores are equal.
  int sum = 0;
  for (int k = 0; k < n; ++k) {
    const int r = rank[k];
    sum += r;
    byRank[r] = uint8_t(k);
  }
  if (sum != n * (n - 1) / 2) return false;
  const int picks = highestFirst ? maxNeigh : n - maxNeigh;
  uint8_t picked[kMaxCollected + 1];
  for (int t = 0; t < picks; ++t) picked[t] = byRank[highestFirst ? n - 1 - t : t];
  Neighbour kept[kMaxNeighRoom];
  if (highestFirst) {
    // Pick k went to place k.
    for (int k = 0; k < maxNeigh; ++k) kept[k] = list[picked[k]];
  } else {
    // Pick t went to place n - 1 - t, the entry there to where the pick was.
    uint8_t at[kMaxCollected + 1], pos[kMaxCollected + 1];
    for (int q = 0; q < n; ++q) at[q] = pos[q] = uint8_t(q);
    for (int t = 0; t < picks; ++t) {
      const int k = n - 1 - t, e = picked[t], from = pos[e], other = at[k];
      at[from] = uint8_t(other);
      pos[other] = uint8_t(from);
      at[k] = uint8_t(e);
      pos[e] = uint8_t(k);
    }
    for (int q = 0; q < maxNeigh; ++q) kept[q] = list[at[q]];
  }
  std::memcpy(list, kept, sizeof(Neighbour) * size_t(maxNeigh));
  return true;
}

void Select(const std::vector<MatchMinutia>& set, Neighbour* list, int& n, int maxNeigh, bool plain,
            bool wide) {
  if (n > maxNeigh) {
    // Distinct finite scores take PickInOrder's route. Otherwise the scores
    // ride along with their entries so that the scans read them side by
    // side. With finite scores the highest-first scan ends at the
    // first entry holding the largest score and the lowest-last scan at the
    // last holding the smallest, so each pick is a min or max pass and a
    // short search instead of a scan with a data-dependent branch per
    // entry. Those passes all read the same whole groups of four, entries
    // already picked and the room past n holding an infinity no pick can
    // equal: loops of one length from pick to pick, whose ends the branch
    // predictor learns.
    float score[kMaxCollected + 1];
    bool numbers = !plain;
    for (int k = 0; k < n; ++k) {
      score[k] = set[list[k].index].nscore;
      numbers = numbers && std::isfinite(score[k]);
    }
    const int room = (n + 3) & ~3;
    auto swap = [&](int a, int b) {
      // Whole records: a record stored in parts and then read whole waits
      // for the parts.
      uint64_t ra, rb;
      std::memcpy(&ra, &list[a], sizeof ra);
      std::memcpy(&rb, &list[b], sizeof rb);
      std::memcpy(&list[a], &rb, sizeof rb);
      std::memcpy(&list[b], &ra, sizeof ra);
      std::swap(score[a], score[b]);
    };
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const bool highestFirst = maxNeigh < n - maxNeigh;
    // Room past n holds a score that no pick can equal.
    const float pad = highestFirst ? -kInf : kInf;
    std::fill(score + n, score + ((n + 7) & ~7), pad);
    const bool picked = numbers && PickInOrder(list, score, n, maxNeigh, highestFirst, wide);
    if (!picked && highestFirst) {
      for (int k = 0; k < maxNeigh; ++k) {
        int best = k;
        if (numbers) {
          best = FirstEqual(score, room, HighestOf(score, room));
        } else {
          for (int j = k + 1; j < n; ++j)
            if (score[j] > score[best]) best = j;
        }
        swap(k, best);
        if (numbers) score[k] = -kInf;
      }
    } else if (!picked) {
      for (int k = n - 1; k >= maxNeigh; --k) {
        int low = 0;
        if (numbers) {
          low = LastEqual(score, room, LowestOf(score, room));
        } else {
          for (int j = 1; j <= k; ++j)
            if (score[j] <= score[low]) low = j;
        }
        swap(k, low);
        if (numbers) score[k] = kInf;
      }
    }
    n = maxNeigh;
  }
  SortByDistance(list, n, plain);
}

}  // namespace

inline void PairCache::Reset(const std::vector<MatchMinutia>& set) {
  const size_t n = set.size();
  // Grown, never shrunk: every entry read is written first, so a template
  // after a smaller one need not clear what the resize would add.
  auto atLeast = [](auto& v, size_t size) {
    if (v.size() < size) v.resize(size);
  };
  atLeast(geometry, n * n);
  have.assign(n * n, 0);
  atLeast(xy, 2 * n);
  atLeast(pos, n);
  bool close = true;  // every position within kCloseCoord of 0
  for (size_t i = 0; i < n; ++i) {
    xy[2 * i] = set[i].x;
    xy[2 * i + 1] = set[i].y;
    pos[i] = uint32_t(uint16_t(set[i].x)) | uint32_t(uint16_t(set[i].y)) << 16;
    close = close && std::abs(set[i].x) <= kCloseCoord && std::abs(set[i].y) <= kCloseCoord;
  }
  filled = -1;
  stride = (n + 3) & ~size_t(3);
  atLeast(d2, n * stride + kRowOver);
  for (size_t i = 0; i < n; ++i) {
    int32_t* row = &d2[i * stride];
    const int32_t x = xy[2 * i], y = xy[2 * i + 1];
    size_t j = 0;
#if defined(__SSE2__)
    if (close) j = SquaredDistancesSse2(pos.data(), n, pos[i], row);
#endif
    // Positions are 16-bit, so a sum of squares can pass 2^31: such pairs
    // are far beyond every radius, and the saturated entry says just that.
    // Unsigned squares of 16-bit differences are exact; only the sum can wrap.
    for (; j < n; ++j) {
      const int32_t dx = xy[2 * j] - x, dy = xy[2 * j + 1] - y;
      const uint32_t sx = uint32_t(dx) * uint32_t(dx), sy = uint32_t(dy) * uint32_t(dy);
      const uint32_t sum = sx + sy;
      row[j] = int32_t(std::min<uint32_t>(sum < sx ? uint32_t(kFar) : sum, uint32_t(kFar)));
    }
    for (j = n; j < stride; ++j) row[j] = kFar;
  }
}

inline void PairCache::RowBits(const int32_t* row, size_t n, int32_t lim, uint64_t (&bits)[4]) {
  bits[0] = bits[1] = bits[2] = bits[3] = 0;
  size_t j = 0;
#if defined(__SSE2__)
  j = RowBitsSse2(row, n, lim, bits);
#endif
  for (; j < n; ++j) bits[j >> 6] |= uint64_t(row[j] <= lim) << (j & 63);
}

inline void PairCache::Within(size_t i, size_t n, long r2, bool strictly, uint64_t (&bits)[4]) const {
  const int32_t lim = int32_t(std::clamp<long>(strictly ? r2 - 1 : r2, -1, kFar - 1));
  RowBits(&d2[i * stride], n, lim, bits);
  bits[i >> 6] &= ~(uint64_t(1) << (i & 63));
}

inline int PairCache::CountWithin(size_t i, size_t n, long r2, bool strictly) const {
  uint64_t bits[4];
  Within(i, n, r2, strictly, bits);
  int count = 0;
  for (const uint64_t w : bits) count += Bits(uint32_t(w)) + Bits(uint32_t(w >> 32));
  return count;
}

inline void PairCache::Queue(const std::vector<MatchMinutia>& set, size_t i, size_t j) {
  const int dx = xy[2 * j] - xy[2 * i], dy = xy[2 * j + 1] - xy[2 * i + 1];
  if (dx == 0 && dy == 0) {
    // At one position: the exact route, now.
    const size_t n = set.size();
    geometry[i * n + j] = Geometry(set[i], set[j], int(j));
    geometry[j * n + i] = Geometry(set[j], set[i], int(i));
    return;
  }
  PairBatch& b = batch;
  const int k = b.count++;
  b.dx[k] = dx;
  b.dy[k] = dy;
  b.own[k] = set[i].direction;
  b.dir[k] = set[j].direction;
  b.dc[k] = set[i].code - set[j].code;
  b.self[k] = uint8_t(i);
  b.other[k] = uint8_t(j);
  if (b.count == PairBatch::kRoom) Flush(set);
}

inline void PairCache::Flush(const std::vector<MatchMinutia>& set) {
  PairBatch& b = batch;
  const int m = b.count;
  if (m == 0) return;
  b.count = 0;
  // The padding: a pair like any other, never read.
  for (int k = m; k < ((m + 3) & ~3); ++k) {
    b.dx[k] = 1;
    b.dy[k] = 0;
    b.own[k] = b.dir[k] = 0;
    b.dc[k] = b.self[k] = b.other[k] = 0;
  }
  switch (route == MatcherIsa::Best ? BestIsa() : route) {
#if defined(__x86_64__) || defined(__i386__)
    case MatcherIsa::Avx512:
    case MatcherIsa::Avx2:
      PairGeometryAvx2(b, m);
      break;
#endif
#if defined(__SSE2__)
    case MatcherIsa::Sse2:
      PairGeometrySse2(b, m);
      PairRecords(b, m);
      break;
#endif
    default:
      PairGeometryScalar(b, m);
      PairRecords(b, m);
  }
  const size_t n = set.size();
  auto place = [&](size_t i, size_t j, uint64_t rec) {
    if (uint16_t(rec) == PairBatch::kExact)
      geometry[i * n + j] = Geometry(set[i], set[j], int(j));
    else
      std::memcpy(&geometry[i * n + j], &rec, sizeof rec);
  };
  for (size_t k = 0; k < size_t(m); ++k) {
    place(b.self[k], b.other[k], b.rec[2 * k]);
    place(b.other[k], b.self[k], b.rec[2 * k + 1]);
  }
}

inline void PairCache::Fill(const std::vector<MatchMinutia>& set, size_t i, const uint8_t* js, int count) {
  const size_t n = set.size();
  uint8_t fresh[kMaxCollected];
  int f = 0;
  // Pairs within FillWithin's radius are known without a mark.
  const int32_t* row = &d2[i * stride];
  const int32_t near = int32_t(std::clamp<long>(filled, -1, kFar - 1));
  // Known or not is no better than a coin toss: counted, not branched on.
  for (int k = 0; k < count; ++k) {
    const size_t j = js[k];
    fresh[f] = uint8_t(j);
    f += have[i * n + j] == 0 && row[j] > near;
    have[i * n + j] = have[j * n + i] = 1;
  }
  for (int k = 0; k < f; ++k) Queue(set, i, fresh[k]);
  Flush(set);
}

inline void PairCache::FillWithin(const std::vector<MatchMinutia>& set, long r2) {
  const size_t n = set.size();
  filled = r2;
  for (size_t i = 0; i < n; ++i) {
    uint64_t within[4];
    Within(i, n, r2, false, within);
    for (size_t w = 0; w < 4; ++w) {
      // Each pair once, from its lower index.
      uint64_t bits = within[w];
      if (64 * w + 64 <= i + 1)
        bits = 0;
      else if (64 * w <= i)
        bits &= ~uint64_t(0) << ((i + 1) & 63);
      for (; bits; bits &= bits - 1) {
        const size_t j = 64 * w + size_t(__builtin_ctzll(bits));
        Queue(set, i, j);
      }
    }
  }
  Flush(set);
}

void Collect(std::vector<MatchMinutia>& set, int mi, int radius, bool skipExcluded, int type,
             const PrepSettings& s, bool plain, PairCache* pairs, const uint64_t* known) {
  Neighbour list[kMaxCollected];
  int n = 0;
  const long r2 = long(radius) * radius;
  MatchMinutia& m = set[size_t(mi)];
  const size_t size = set.size();
  if (pairs) {
    uint64_t within[4];
    if (known)
      std::memcpy(within, known, sizeof within);
    else
      pairs->Within(size_t(mi), size, r2, false, within);
    const Neighbour* row = &pairs->geometry[size_t(mi) * size];
    if (r2 <= pairs->filled) {
      // FillWithin has met every pair within its radius: the records
      // straight from the row.
      for (size_t w = 0; w < 4 && n < kMaxCollected; ++w)
        for (uint64_t b = within[w]; b && n < kMaxCollected; b &= b - 1) {
          const size_t j = 64 * w + size_t(__builtin_ctzll(b));
          // Excluded or not is data the branch predictor cannot foresee.
          list[n] = row[j];
          n += int(!skipExcluded || set[j].state != 1);
        }
    } else {
      uint8_t js[kMaxCollected];
      for (size_t w = 0; w < 4 && n < kMaxCollected; ++w)
        for (uint64_t b = within[w]; b && n < kMaxCollected; b &= b - 1) {
          const size_t j = 64 * w + size_t(__builtin_ctzll(b));
          js[n] = uint8_t(j);
          n += int(!skipExcluded || set[j].state != 1);
        }
      pairs->Fill(set, size_t(mi), js, n);
      for (int k = 0; k < n; ++k) list[k] = row[js[k]];
    }
  } else {
    for (size_t j = 0; j < size && n < kMaxCollected; ++j) {
      if (int(j) == mi) continue;
      if (skipExcluded && set[j].state == 1) continue;
      if (Dist2(m, set[j]) > r2) continue;
      const int dx = set[j].x - m.x, dy = set[j].y - m.y;
      list[n++] = plain ? Geometry(m, set[j], int(j))
                        : QuickGeometry(m, set[j], int(j), ApproxAtan2(dy, dx), RoundedDistance(dx, dy));
    }
  }
  const int maxNeigh = std::clamp(s.maxNeigh, 0, kMaxNeighRoom);
  // A list that keeps every entry (no selection reads the scores) becomes
  // the minutia's last: the last pass then writes every score the list's
  // would, before any read. Not so for a first-pass list a second pass
  // replaces (a sparse one, or every one in the reduction), nor without
  // the cache (plain matching, or the first pass alone, whose scores stay).
  const bool replaced = type == 0 && (s.mode == kPrepReduce || n < s.maxNeigh - 4);
  Stats(set, mi, list, n, type, s.mode, plain, !pairs || n > maxNeigh || replaced);
  // The route of the pair geometry; without a cache (first pass only) the
  // processor's widest, which an unpinned cache resolves to as well.
  const MatcherIsa route = pairs && pairs->route != MatcherIsa::Best ? pairs->route : BestIsa();
  Select(set, list, n, maxNeigh, plain, route == MatcherIsa::Avx2 || route == MatcherIsa::Avx512);
  std::memcpy(set[size_t(mi)].nb, list, sizeof(Neighbour) * size_t(n));
  set[size_t(mi)].ncount = int8_t(n);
}

// A sparse minutia's second pass reaches this much further (pixels).
constexpr int kSparseReach = 75;

void PrepareSet(std::vector<MatchMinutia>& set, const PrepSettings& s, bool firstPassOnly, bool plain,
                PairCache& cache) {
  const int n = int(set.size());
  PairCache* pairs = nullptr;
  const long r1 = long(s.maxRadius) * s.maxRadius;
  if (!plain && !firstPassOnly) {
    cache.Reset(set);
    pairs = &cache;
    // The first pass meets nearly every pair within its radius.
    pairs->FillWithin(set, r1);
  }
  if (s.mode != kPrepReduce)
    for (int i = 0; i < n; ++i) {
      int close = 0;
      if (pairs)
        close = pairs->CountWithin(size_t(i), size_t(n), kCrowdRadius2, true);
      else
        for (int j = 0; j < n; ++j)
          if (j != i && Dist2(set[size_t(i)], set[size_t(j)]) < kCrowdRadius2) ++close;
      set[size_t(i)].weight = float(-close);
    }
  // A minutia with too few neighbours for the first pass gets its list from
  // the second pass alone, which collects a superset of them in the same
  // order. Its first-pass list is then never used, and the neighbour scores
  // that pass would write are all written again later, as long as nothing
  // is excluded (mode 260 and above) and no list reaches the size cap.
  bool countOnly = pairs && s.mode >= kPrepKeepClose && n <= kMaxCollected + 1;
  for (int i = 0; i < n && countOnly; ++i) countOnly = set[size_t(i)].state == 0;
  for (int i = 0; i < n; ++i) {
    // The row's bits for the count serve the list as well.
    uint64_t within[4];
    if (countOnly) {
      pairs->Within(size_t(i), size_t(n), r1, false, within);
      int count = 0;
      for (const uint64_t w : within) count += Bits(uint32_t(w)) + Bits(uint32_t(w >> 32));
      if (count < s.maxNeigh - 4) {
        set[size_t(i)].ncount = int8_t(count);
        continue;
      }
    }
    Collect(set, i, s.maxRadius, false, 0, s, plain, pairs, countOnly ? within : nullptr);
  }
  if (firstPassOnly) return;
  for (int i = 0; i < n; ++i) {
    if (set[size_t(i)].state == 1) continue;
    const bool sparse = set[size_t(i)].ncount < s.maxNeigh - 4;
    if (sparse || s.mode == kPrepReduce)
      Collect(set, i, sparse ? s.maxRadius + kSparseReach : s.maxRadius, true, 1, s, plain, pairs);
  }
  for (int i = 0; i < n; ++i) Stats(set, i, set[size_t(i)].nb, set[size_t(i)].ncount, 2, s.mode, plain);
  const CellGrid& grid = Grid();
  for (MatchMinutia& m : set) {
    int k = 0;
#if defined(__SSE2__)
    // Whole groups of eight within the records' room (those past ncount
    // are read, not used); plain matching keeps to CellOf, the reference
    // the shortcut is checked against.
    const int groups = plain ? 0 : std::min((m.ncount + 7) / 8, kMaxNeighRoom / 8);
    uint16_t dir[kMaxNeighRoom / 8 * 8];
    DirectionCellsSse2(m.nb, groups, dir);
    for (const int done = std::min(int(m.ncount), 8 * groups); k < done; ++k)
      m.cell[k] = uint16_t(dir[k] + grid.distBin[m.nb[k].dist & 255]);
#endif
    for (; k < m.ncount; ++k) m.cell[k] = CellOf(m.nb[k], grid);
  }
}

}  // namespace ma::match

namespace ma {

double ApproxAtan2(int dy, int dx) {
  // Octant reduction, then the arc tangent of |t| <= tan(pi/8) by an odd
  // polynomial (relative error near 1e-8 on that range).
  const double ax = std::abs(dx), ay = std::abs(dy);
  const bool steep = ay > ax;
  return match::InQuadrant(steep ? match::OctantAtan(ax, ay) : match::OctantAtan(ay, ax), steep, dx, dy);
}

}  // namespace ma
