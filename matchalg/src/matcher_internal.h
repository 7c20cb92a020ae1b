#pragma once
// What the matcher's own files share: the tables, the per-context state
// and the functions one concept hands to another. Not part of the library's
// interface.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "matchalg/matcher.h"
#include "matchalg/params.h"
#include "matchalg/template.h"

namespace ma::match {

constexpr double kPi = 3.14159265358979323846;
constexpr int kInf = 0x7FFFFFFF;
constexpr int kProbeWords = kMaxTemplateEntries / 64;  // bit words over the probe's minutiae
// Direction codes are pi/256 units; a full turn is 512 of them, and
// & kCodeMask takes a code modulo a turn.
constexpr int kHalfTurn = 256;
constexpr int kCodeMask = 511;

// Neighbourhood costs are in 2^-18 units.
constexpr double kCostScale = 262144.0;
// Keeps a mean square away from zero under a square root.
constexpr double kRootFloor = 1e-8;
// The lane gate holds positions within this of 0 (their differences, and
// translations up to twice it, fit 16 bits).
constexpr int kLaneCoordLimit = 8000;

// ---- small shared arithmetic ----

// Set bits of v, by the parallel sum: pairs, nibbles, bytes, then all.
inline int Bits(uint32_t v) {
  constexpr uint32_t kPairs = 0x55555555u, kNibbles = 0x33333333u, kBytes = 0x0F0F0F0Fu, kSum = 0x01010101u;
  v = v - ((v >> 1) & kPairs);
  v = (v & kNibbles) + ((v >> 2) & kNibbles);
  return int((((v + (v >> 4)) & kBytes) * kSum) >> 24);
}

// SectorAdd as a bit: the sector d falls in, or nothing.
inline unsigned SectorBit(int d) {
  int s = d / 64;
  if (d < 0) s += 7;
  return s >= 0 && s < 8 ? 1u << s : 0u;
}
// LongestSectorRun by the set of occupied sectors (it depends on nothing
// else), looked up.
inline constexpr std::array<uint8_t, 256> kSectorRuns = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned m = 0; m < 256; ++m) {
    int hist[8] = {};
    for (int k = 0; k < 8; ++k) hist[k] = int(m >> k & 1);
    t[m] = uint8_t(LongestSectorRun(hist));
  }
  return t;
}();
inline int RunOfSectors(unsigned sectors) { return kSectorRuns[sectors & 255]; }

// How far apart two directions in codes lie, 0..256. Relative directions
// lie within half a turn (-256..256), so their difference is folded here
// too: the same as wrapping it once into -256..256 and taking its size.
inline int Fold(int d) {
  d &= kCodeMask;  // the same as d mod 512 taken into 0..511
  return d > 256 ? 512 - d : d;
}

// std::lround without the library call: the truncation and the fraction
// left over are exact for any double below 2^30 in size, and a fraction of
// a half or more rounds away from zero.
constexpr double kExactRoundLimit = 1 << 30;
inline long Round(double x) {
  if (!(std::fabs(x) < kExactRoundLimit)) return std::lround(x);
  long i = static_cast<long>(x);
  const double f = x - static_cast<double>(i);
  i += (f >= 0.5) - (f <= -0.5);
  return i;
}

inline int ToUnits(double rad) { return static_cast<int>(Round(rad * kAngleToCode)); }

inline long Dist2(const MatchMinutia& a, const MatchMinutia& b) {
  const long dx = a.x - b.x, dy = a.y - b.y;
  return dx * dx + dy * dy;
}

// Whether a neighbour at distance dq can match one at da.
inline bool DistancePasses(int da, int dq, double distTol) {
  const int t = int(std::max(da, dq) * distTol + 3072);
  const int u = (da - dq) * 1024;
  return u >= -t && u <= t;
}

// The matcher's settings in the units the comparison uses.
struct Derived {
  int relTol, diffTol, neighTol;
  double distTol;
  long fscore;
  int D1, D2, D3, D4, D6;
  int maxTrans;
};
Derived DerivedOf(const Params& p);

// ---- neighbours (neighbours.cpp) ----

Neighbour Geometry(const MatchMinutia& m, const MatchMinutia& g, int index);
// The arc tangent of the first octant: above tan(pi/8) the argument is
// turned back by pi/4; the odd polynomial's coefficients (t^9 down to t^3)
// fit that range.
constexpr double kTanEighth = 0.41421356237309503;
constexpr double kAtanC9 = 8.05374449538e-2, kAtanC7 = 1.38776856032e-1, kAtanC5 = 1.99777106478e-1,
                 kAtanC3 = 3.33329491539e-1;
double OctantAtan(double lo, double hi);
double InQuadrant(double octant, bool steep, int dx, int dy);

// Pairs of minutiae whose geometry PairCache works out side by side,
// padded to whole groups of four: offsets, both directions and the
// difference of their codes in, per pair, as the minutiae hold them (the
// routes widen them to doubles, several at a time); the relative directions and the
// Neighbour records out, per direction (2k from pair k's minutia to its
// other, 2k + 1 back).
struct PairBatch {
  static constexpr int kRoom = 128;
  // A relative direction the approximation cannot settle, and the low half
  // word of a record that must take the exact route.
  static constexpr int32_t kExact = 0x4000;
  alignas(32) int32_t dx[kRoom], dy[kRoom];
  alignas(32) float own[kRoom], dir[kRoom];
  alignas(32) int32_t dc[kRoom], dist[kRoom];
  alignas(32) int32_t rel[2 * kRoom];
  alignas(32) uint64_t rec[2 * kRoom];  // Neighbour records as little-endian words
  alignas(4) uint8_t self[kRoom], other[kRoom];
  int count = 0;
};
// The records of the first m pairs of b (rounded up to whole groups). The
// scalar route in neighbours.cpp; the same operations four pairs at a
// time in neighbours_avx2.cpp.
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void PairGeometryAvx2(PairBatch& b, int m);
// For each of count finite scores, how many of them are smaller, eight
// lanes at a time. v holds count rounded up to eight scores; rank room for
// count rounded up to 32.
__attribute__((target("avx2"))) void AscendingRanksAvx2(const float* v, int count, uint8_t* rank);
#endif

// Neighbour geometry of the pairs of a set met so far, both ways: the
// second pass meets most pairs the first met, and most pairs are met from
// both ends, which share the arc tangent and the distance. Its methods are
// defined inline in neighbours.cpp, their only user, so that they inline
// into the neighbour collection.
struct PairCache {
  static constexpr int32_t kFar = 0x7FFFFFFF;  // a squared distance no radius reaches
  // Positions this close to 0 have 16-bit differences whose sums of
  // squares stay below kFar.
  static constexpr int kCloseCoord = 16383;
  std::vector<Neighbour> geometry;  // [i * size + j]: j seen from i
  std::vector<uint8_t> have;
  std::vector<int32_t> xy;    // positions side by side
  std::vector<uint32_t> pos;  // the same, x in the low half and y in the high half of a word
  // Squared distances of every pair, [i * stride + j], computed once for
  // all the scans (crowding, counts, both passes). Rows are padded to a
  // multiple of four with distances no radius reaches.
  std::vector<int32_t> d2;
  size_t stride = 0;
  // Entries of d2 readable past the last row: RowBits reads whole groups
  // of sixteen.
  static constexpr size_t kRowOver = 12;
  // The route Fill takes (Best: the processor's widest).
  MatcherIsa route = MatcherIsa::Best;
  long filled = -1;  // the squared radius FillWithin has filled
  PairBatch batch;

  void Reset(const std::vector<MatchMinutia>& set);
  // Bits of the row entries j < n at most lim, four at a time where the
  // processor can (the padding never passes: lim stays below it).
  static void RowBits(const int32_t* row, size_t n, int32_t lim, uint64_t (&bits)[4]);
  // Others of minutia i at squared distance r2 or less (below when
  // strictly), as bits in index order; i itself excluded.
  void Within(size_t i, size_t n, long r2, bool strictly, uint64_t (&bits)[4]) const;
  int CountWithin(size_t i, size_t n, long r2, bool strictly) const;
  // Works out the geometry of i with each of js[0..count) both ways where
  // not yet known.
  void Fill(const std::vector<MatchMinutia>& set, size_t i, const uint8_t* js, int count);
  // The same for every pair at squared distance r2 or less, in long
  // batches: a short one waits on each step of its arithmetic in turn.
  void FillWithin(const std::vector<MatchMinutia>& set, long r2);
  // Adds pair (i, j) to batch (or, at one position, works it out now);
  // Flush works out the pairs there and empties it.
  void Queue(const std::vector<MatchMinutia>& set, size_t i, size_t j);
  void Flush(const std::vector<MatchMinutia>& set);
};

// A neighbour's score: its distance's and direction's departures from the
// mean in spreads, less its distance, plus its own crowding.
constexpr double kDistanceScore = 6.0, kDirectionScore = 2.0, kNearScore = 3.0, kCrowdScore = 0.6;
// q[d]: distance d over kNearScore.
struct NearQuotients {
  double q[256];
};

// A minutia's crowding counts the others closer than this (pixels).
constexpr int kCrowdRadius = 60;
constexpr long kCrowdRadius2 = long(kCrowdRadius) * kCrowdRadius;

// Neighbourhood statistics of minutia mi over list (type 0, 1 or 2).
// Without scored, the neighbour scores of a first or second pass are left
// unwritten (the caller knows nothing reads them before they are written
// again); the exclusions still apply.
void Stats(std::vector<MatchMinutia>& set, int mi, Neighbour* list, int n, int type, int mode, bool plain,
           bool scored = true);
// Collects, scores and selects the neighbours of minutia mi within radius;
// known: the cache's bits of the others within it, when the caller has them.
void Collect(std::vector<MatchMinutia>& set, int mi, int radius, bool skipExcluded, int type,
             const PrepSettings& s, bool plain, PairCache* pairs = nullptr, const uint64_t* known = nullptr);

// ---- neighbour cells (cells.cpp) ----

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

// A minutia's first kNeighLanes neighbours' relative direction, angle
// difference and distance side by side, for comparing one neighbour
// against all of another minutia's at once. Unused lanes hold a distance
// no neighbour matches.
struct NeighbourLanes {
  alignas(32) int16_t rel[kNeighLanes];
  alignas(32) int16_t adiff[kNeighLanes];
  alignas(32) int16_t dist[kNeighLanes];
  explicit NeighbourLanes(const MatchMinutia& m) {
    for (int k = 0; k < kNeighLanes; ++k) {
      const bool used = k < m.ncount;
      rel[k] = used ? m.nb[k].rel : int16_t{0};
      adiff[k] = used ? m.nb[k].adiff : int16_t{0};
      dist[k] = used ? m.nb[k].dist : kNoDistance;
    }
  }
};

struct CellGrid {
  uint8_t distBin[256] = {};
  bool valid = false;
  // The largest relative-direction and angle-difference tolerances for
  // which the direction bins keep matching neighbours adjacent.
  int relReach = -1, diffReach = -1;
};
const CellGrid& Grid();
// The direction bin of v (pi/256 units) among bins over a turn.
inline int DirBin(int v, int bins) { return (v & kCodeMask) * bins / 512; }
// The cell of a neighbour.
inline uint16_t CellOf(const Neighbour& n, const CellGrid& grid) {
  return uint16_t((DirBin(n.rel, kRelBins) * kDiffBins + DirBin(n.adiff, kDiffBins)) * kDistBins +
                  grid.distBin[n.dist & 255]);
}

// ---- the reference and the per-context state (matcher_context.cpp) ----

struct Reference {
  uint8_t header[kHeaderSize] = {};
  std::vector<MatchMinutia> minutiae;
  bool anyAttribute = false;
  // The cells next to any of a minutia's neighbours' cells, by cell: bit r
  // of [g * kCells + c] says that minutia 64 g + r has cell c near. One
  // probe neighbour's cell then answers for 64 reference minutiae at once.
  std::vector<uint64_t> near;
  // Bit r of [g * (kMaxNeighRoom + 1) + k]: minutia 64 g + r has k neighbours.
  std::vector<uint64_t> byCount;
  size_t groups = 0;
  // Per minutia, for the widest screen, kRefScreenLanes values: each
  // neighbour's relative direction plus relTol, its angle difference plus
  // diffTol, then its distance window's lows and highs for the distance
  // tolerance winTol (kNeighLanes of each).
  std::vector<int16_t> win;
  double winTol = -1;
  int winRel = -1, winDiff = -1;
};
constexpr int kRefScreenLanes = 4 * kNeighLanes;
// Per probe minutia, for the widest screen: its neighbours' relative
// directions, angle differences and distances, each twice in adjacent
// lanes (one lane per reference row of a pair).
constexpr int kProbeScreenLanes = 3 * 2 * kNeighLanes;
void BuildNear(Reference& ref);
// The probe minutiae each reference minutia keeps after the cell count:
// bit p of rows[r * kProbeWords + p / 64] is set when probe minutia p has
// at least needFor[min(both neighbour counts)] neighbours in cells near
// reference minutia r's, or when either has no neighbours.
void CellRows(const Reference& ref, const std::vector<MatchMinutia>& ps, const int* needFor,
              std::vector<uint64_t>& rows);

// The rotation gate by direction codes: a direction is its code in pi/256
// units rounded to float, so the difference of two directions lies within
// 4e-7 of the codes' cyclic distance in radians. Only distances that close
// to the tolerance need the exact test (verdict kExact).
struct AngleGate {
  static constexpr int8_t kOutside = 0, kInside = 1, kExact = 2;
  double angTol = -1;
  int8_t byCodes[kHalfTurn + 1];
  int widest;  // largest code distance whose verdict is not kOutside (-1: none)
};

// The distance gate as an interval: for a reference neighbour at distance
// da, probe neighbours at lo[da]..hi[da] pass. Built per distance tolerance
// and checked to be an interval; when it is not, the plain loop runs.
struct DistanceWindows {
  double distTol = -1;
  bool valid = false;
  int16_t lo[256], hi[256];
};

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

// The smallest assigned-neighbour count that can make a candidate, per
// smaller neighbour count, for one candidate setting.
struct CandidateNeeds {
  int q = -1;
  double percent = -1;
  int need[kMaxNeighRoom + 1];
};

// Positions, codes and kinds of both sides' minutiae, eight bytes each, for
// the cost table's look-ups of neighbours (the full records are 304 bytes).
struct Spot {
  int16_t x, y, code;
  int8_t kind;
};
void FillSpots(const std::vector<MatchMinutia>& set, std::vector<Spot>& out);

// A neighbourhood comparison of a reference and a probe minutia: the
// neighbours assigned (o, and partner by reference neighbour), their mean
// cost and the sectors they spread over.
struct Comparison {
  int o = 0;
  double cost = 0;  // in 2^-18 units
  int sector = 0;
  int8_t partner[kMaxNeighRoom];
};

// The full comparisons made during one pairing, by reference and probe
// minutia. Within one pairing a comparison depends only on the two minutiae
// (their neighbour lists, positions and directions do not change). The
// pairing loop and the second-order check meet many of the same pairs (a
// genuine pair's assigned neighbours are mostly pairs the loop compares as
// well), so each takes what the other worked out, and a pair compared again
// for another candidate is not compared twice either. The check reads only
// the assigned-neighbour count, so that is all the loop keeps (a byte: the
// loop compares far more pairs than the check, and a one-to-many search
// runs through the loop alone); the loop takes whole what the check kept.
struct KnownComparisons {
  // screened: whether the comparison went through the screen (the pairing
  // loop treats the two routes apart).
  struct Whole {
    Comparison c;
    bool screened;
  };
  size_t np = 0, words = 0;
  std::vector<uint64_t> bits;  // counts known, then wholes known
  std::vector<int8_t> o;
  std::vector<Whole> whole;
  void Reset(size_t nr, size_t nPs) {
    np = nPs;
    words = (nr * nPs + 63) / 64;
    bits.assign(2 * words, 0);
    if (o.size() < nr * nPs) o.resize(nr * nPs);
    if (whole.size() < nr * nPs) whole.resize(nr * nPs);
  }
  // The assigned-neighbour count of reference minutia r against probe
  // minutia p, or -1.
  int Count(size_t r, size_t p) const {
    const size_t at = r * np + p;
    return bits[at >> 6] >> (at & 63) & 1 ? o[at] : -1;
  }
  // The whole comparison, or null.
  const Whole* Find(size_t r, size_t p) const {
    const size_t at = r * np + p;
    return bits[words + (at >> 6)] >> (at & 63) & 1 ? &whole[at] : nullptr;
  }
  void KeepCount(size_t r, size_t p, int count) {
    const size_t at = r * np + p;
    bits[at >> 6] |= uint64_t(1) << (at & 63);
    o[at] = int8_t(count);
  }
  void Keep(size_t r, size_t p, const Comparison& c, bool screened) {
    KeepCount(r, p, c.o);
    const size_t at = r * np + p;
    bits[words + (at >> 6)] |= uint64_t(1) << (at & 63);
    whole[at] = Whole{c, screened};
  }
};

// The probe's positions and direction codes side by side, for gating one
// reference minutia against all probe minutiae at once.
struct ProbeLanes {
  alignas(64) int16_t x[kMaxTemplateEntries + 32];
  alignas(64) int16_t y[kMaxTemplateEntries + 32];
  alignas(64) int16_t code[kMaxTemplateEntries + 32];
  uint64_t open[kProbeWords];  // not excluded
  int count;
};

struct Candidate {
  int32_t r, p, o;
  float c;
};

// Room the correlation keeps from one comparison to the next.
struct CorrelationWork {
  struct Keyed {
    long d2;  // squared probe distance to the anchor
    int index;
  };
  std::vector<Keyed> seq;
  std::vector<PairRecord> red;
  // Directions of the steps of the sequence at hand, reference and probe
  // side.
  struct Heading {
    double r, p;
  };
  std::vector<Heading> steps;
};

bool IsaAvailable(MatcherIsa isa);
// The widest route the processor runs.
MatcherIsa BestIsa();

// Everything one matcher context owns: the loaded reference, the result
// block, the route settings, the tables worked out for the settings in
// force, and the work room kept from one comparison to the next.
struct MatcherState {
  Reference ref;
  MatchResult result;
  bool plain = false;
  // The route the screens, gates and cell counts take, and the pair
  // geometry of the templates this context prepares (pairs.route).
  MatcherIsa route = BestIsa();
  std::vector<Spot> spotsR, spotsP;
  std::vector<uint64_t> cellRows;  // see CellRows
  KnownComparisons known;
  AngleGate gate;
  DistanceWindows windows;
  DistanceTerms terms;
  CandidateNeeds needs;
  PairCache pairs;
  std::vector<Candidate> cands, uniq;
  std::vector<int> used;
  std::vector<PairRecord> up;
  CorrelationWork correlation;
  ProbeLanes lanes;
  std::vector<int16_t> probeScreen;  // kProbeScreenLanes per probe minutia
  // Per probe minutia on the AVX2 route, else empty (Pairing fills it for
  // every probe).
  std::vector<NeighbourLanes> probeNeighbours;
  TemplateView view;
  PreparedTemplate probe;

  MatcherIsa Isa() const { return route; }
};

// ---- screens and gates (screens.cpp; the vector routes in screen_*.cpp) ----

const AngleGate& Gate(AngleGate& g, double angTol);
// The windows for distTol, built in w when it holds others.
inline const DistanceWindows& Windows(DistanceWindows& w, double distTol) {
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
// Fills ref.win for the tolerances in d (once per setting). Rows with a
// distance outside the windows' range leave it empty.
void PrepareWindows(Reference& ref, const DistanceWindows& w, const Derived& d);
// Fills lanes; false when the lanes cannot stand for the exact gates
// (coordinates or codes outside the ranges the 16-bit differences hold).
bool FillProbeLanes(const std::vector<MatchMinutia>& ps, ProbeLanes& l);

// Rows of probe-neighbour bits passing the relative-direction, angle
// difference and distance gates (the cheap ones). Returns false when the
// windows cannot be used. This is the route every processor can take; the
// vector screens must give the same rows.
bool ScreenScalar(const MatchMinutia& R, const MatchMinutia& P, const Derived& d, const DistanceWindows& win,
                  uint32_t rows[kMaxNeighRoom], uint32_t& cols, int& used);
#if defined(__x86_64__) || defined(__i386__)
// The same eight lanes at a time (screen_sse2.cpp).
__attribute__((target("sse2"))) bool Screen(const MatchMinutia& R, const MatchMinutia& P, const Derived& d,
                                            const DistanceWindows& win, uint32_t rows[kMaxNeighRoom],
                                            uint32_t& cols, int& used);
// The same sixteen lanes at a time (screen_avx2.cpp). lanes: P's, when
// worked out beforehand, else null.
__attribute__((target("avx2"))) bool ScreenWide(const MatchMinutia& R, const MatchMinutia& P,
                                                const NeighbourLanes* lanes, const Derived& d,
                                                const DistanceWindows& win, uint32_t rows[kMaxNeighRoom],
                                                uint32_t& cols, int& used);
// Two reference neighbours per vector, over the reference minutia's row
// of Reference::win (nR <= kNeighLanes neighbours) and the probe
// minutia's screen lanes (screen_avx512.cpp).
__attribute__((target("avx512f,avx512bw,bmi2"))) void ScreenWider(const int16_t* refRow, int nR,
                                                                  const int16_t* probe, const Derived& d,
                                                                  uint32_t rows[kMaxNeighRoom],
                                                                  uint32_t& cols, int& used);
// The screen lanes of every probe minutia with at most kNeighLanes
// neighbours into out (kProbeScreenLanes each).
__attribute__((target("avx512f,avx512bw"))) void FillProbeScreenLanes(const std::vector<MatchMinutia>& ps,
                                                                      std::vector<int16_t>& out);
// Probe minutiae not excluded and within the translation of R, exactly,
// that may pass the rotation gate: a superset of those that do (codes
// within widest of each other), whose exact test still runs on each.
__attribute__((target("avx512f,avx512bw"))) void GateLanes(const MatchMinutia& R, const ProbeLanes& l,
                                                           int maxTrans, int widest,
                                                           uint64_t out[kProbeWords]);
// GateLanes with AVX2 (screen_avx2.cpp).
__attribute__((target("avx2"))) void GateLanesWide(const MatchMinutia& R, const ProbeLanes& l, int maxTrans,
                                                   int widest, uint64_t out[kProbeWords]);
#endif

// The cheap gates for all pairs of neighbours at once.
struct Screened {
  uint32_t rows[kMaxNeighRoom];
  uint32_t cols = 0;
  int used = 0;
};

// Returns false when the plain comparison has to run instead. rowWin and
// probeWin: the reference minutia's row of Reference::win and the probe
// minutia's screen lanes when the widest screen may run, else null.
// probeLanes: P's MatcherState::probeNeighbours entry, or null.
inline bool ScreenPair(const MatchMinutia& R, const MatchMinutia& P, const Derived& d,
                       const DistanceWindows& win, MatcherIsa isa, bool plain, const int16_t* rowWin,
                       const int16_t* probeWin, const NeighbourLanes* probeLanes, Screened& s) {
  const int nR = R.ncount, nP = P.ncount;
  if (plain || nR <= 0 || nP <= 0 || nR > kMaxNeighRoom || nP > kNeighLanes || !win.valid) return false;
  switch (isa) {
#if defined(__x86_64__) || defined(__i386__)
    case MatcherIsa::Avx512:
      if (rowWin && probeWin && nR <= kNeighLanes) {
        ScreenWider(rowWin, nR, probeWin, d, s.rows, s.cols, s.used);
        return true;
      }
      [[fallthrough]];
    case MatcherIsa::Avx2:
      return ScreenWide(R, P, probeLanes, d, win, s.rows, s.cols, s.used);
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

// ---- neighbourhood comparison (compare.cpp) ----

// The rest of the comparison for a pair whose screen has run: the
// remaining gates and the costs for the entries that passed it, then the
// assignment. False when it gave up early (fewer than need assignable:
// out.o then holds a bound below need, nothing else).
bool CompareScreened(MatcherState& st, const std::vector<MatchMinutia>& rs, int ri,
                     const std::vector<MatchMinutia>& ps, int pi, const Derived& d, const Screened& s,
                     Comparison& out, int need);
void CompareNeighbourhoodsPlain(const std::vector<MatchMinutia>& rs, int ri,
                                const std::vector<MatchMinutia>& ps, int pi, const Derived& d,
                                Comparison& out);
// Mean ratio of the neighbours' own neighbourhood agreement.
// Stops early (rejected) once the mean ratio can no longer reach passRatio
// or the failed share already exceeds maxFailShare.
double SecondOrder(MatcherState& st, const std::vector<MatchMinutia>& rs, int ri,
                   const std::vector<MatchMinutia>& ps, int pi, const Comparison& cmp, const Derived& d,
                   float minRatio, int& failed, int& compared, double passRatio, double maxFailShare,
                   bool& rejected, const int16_t* rowWins, const int16_t* probeWins, KnownComparisons* known);

// ---- correlation of the pairs (correlation.cpp) ----

struct Correlation {
  double I = 1, J = 1;
  std::vector<int> outliers;
};
Correlation Correlate(const PairRecord* q, int n, CorrelationWork& work);

// ---- pairing (pairing.cpp) ----

int Pairing(MatcherState& st, const std::vector<MatchMinutia>& ps, const uint8_t* probeHeader,
            bool probeAttr);

// ---- preparation (prepare.cpp) ----

void EnsureStarted();
PrepSettings MatchSettings();
void PrepareSet(std::vector<MatchMinutia>& set, const PrepSettings& s, bool firstPassOnly, bool plain,
                PairCache& cache);
void PrepareTemplate(const TemplateView& v, PreparedTemplate& out, bool plain, PairCache& cache);
bool DecodeAndPrepare(MatcherState& st, const uint8_t* t, size_t len, int count, PreparedTemplate& out);

}  // namespace ma::match
