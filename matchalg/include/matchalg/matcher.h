#pragma once
// The minutiae matcher: local neighbourhood descriptors, pairing, global
// consistency measures and the decision cascade. A MatcherContext holds one
// reference, one result block and the work room of its comparisons; the
// procedural entry points use the default context, whose callers
// serialise. Separate contexts may run on separate threads at once (the
// parameter record they read is the library's one, set beforehand).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "matchalg/params.h"
#include "matchalg/template.h"

namespace ma {

// ---- small utilities ----
// x in -pi..pi for x within a turn of it.
inline double WrapAngle(double x) {
  constexpr double kHalfTurn = 3.14159265358979323846;
  if (x > kHalfTurn) return x - 2 * kHalfTurn;
  if (x < -kHalfTurn) return x + 2 * kHalfTurn;
  return x;
}
// Counts a relative direction d (pi/256 units) in its eighth of a turn.
inline void SectorAdd(int hist[8], int d) {
  int s = d / 64;
  if (d < 0) s += 7;
  if (s >= 0 && s < 8) ++hist[s];
}

// The longest run of occupied sectors, cyclically (8: all of them).
constexpr int LongestSectorRun(const int hist[8]) {
  // Half a turn past the end, so that a run across sector 0 counts whole.
  constexpr int kWrapped = 12;
  // Occupied or not is a coin toss from sector to sector: masks, not
  // branches. An empty sector ends the run so far.
  int run = 0, best = 0;
  for (int k = 0; k < kWrapped; ++k) {
    const int occupied = -int(hist[k % 8] > 0);
    best = std::max(best, run & ~occupied);
    run = (run + 1) & occupied;
  }
  return run >= 9 ? 8 : best;
}

// The Bentley-McIlroy quicksort. Not stable: callers that care about ties
// put them into cmp. The order it leaves equal elements in is part of the
// matcher's results.
using SortCmp = int (*)(const void*, const void*);
void Sort(void* base, size_t n, size_t size, SortCmp cmp);
// atan2(dy, dx) for integer offsets (not both 0) within kApproxAtan2Error
// radians; the preparation settles most neighbour directions with it.
constexpr double kApproxAtan2Error = 1e-6;
double ApproxAtan2(int dy, int dx);

constexpr int kMaxNeighRoom = 17;
constexpr int kMaxCollected = 127;
constexpr int kMaxPairs = 256;
constexpr int kNeighLanes = 16;  // larger neighbourhoods take the plain comparison

struct Neighbour {
  int16_t rel;    // direction to the neighbour minus own direction, pi/256 units
  int16_t adiff;  // own direction minus the neighbour's, pi/256 units
  int16_t dist;   // pixels
  uint8_t index;
};
// Sort by distance with the comparison built in: the same order as Sort.
void SortNeighbours(Neighbour* list, size_t n);

struct MatchMinutia {
  int16_t x, y;
  int8_t kind;
  uint8_t attribute;
  int16_t code;
  float direction;
  int8_t ncount;
  uint8_t state;  // 0 in use, 1 excluded, 2 paired
  uint8_t sectorRun;
  float nscore;
  float weight;
  Neighbour nb[kMaxNeighRoom];
  // Coarse cell of each neighbour (relative direction, angle difference,
  // distance): two neighbours that can match lie in adjacent cells. Lets the
  // matcher rule out most minutia pairs before building their cost table.
  uint16_t cell[kMaxNeighRoom];
  // Nothing else: a one-to-many search streams these records through the
  // cache, so the screens lay the neighbours out side by side themselves.
};

struct PairRecord {
  int16_t rx, ry, px, py;
  float cost;
  float angle;
};

struct MatchResult {
  int32_t count = 0;
  PairRecord pairs[kMaxPairs] = {};
  float score = 0;
  float meanCost = 0;
  float rotation = 0;
  int32_t xoff = 0, yoff = 0;
  float angleCorr = 0, distCorr = 0;
  int32_t pass = 0;
  // Kept beside the block for the result line and the decision.
  int32_t matches = 0;
  float altRotation = 0;
  float deviation = 0;
};

// Preparation modes (the mode value): kPrepReduce scores neighbours by
// crowding, for the reduction; below kPrepKeepClose close facing neighbours
// exclude each other.
constexpr int kPrepReduce = 100;
constexpr int kPrepKeepClose = 260;
constexpr int kDefaultMaxRadius = 145;  // pixels

// Preparation settings: maxNeigh, maxRadius and the mode value.
struct PrepSettings {
  int maxNeigh = 15;
  int maxRadius = kDefaultMaxRadius;
  int mode = kPrepKeepClose;
};

// Unpacks checked entries into matcher minutiae (at most 256).
int UnpackEntries(const std::vector<TemplateEntry>& entries, std::vector<MatchMinutia>& out);
// The neighbourhood descriptors of a set; firstPassOnly for the reduction.
void PrepareSet(std::vector<MatchMinutia>& set, const PrepSettings& s, bool firstPassOnly = false);

// Drops close facing pairs and orders the rest by crowding (fewest close
// neighbours first). Returns the number kept at the front of entries.
int ReduceEntries(std::vector<TemplateEntry>& entries);
// The same over a library template in place; header byte 11 stays.
int ReduceTemplate(uint8_t* t, size_t len, int count);

// What Decide returns (MatchResult::pass): kDecisionPass, or the code of the
// rule that rejected the comparison.
enum DecisionCode : int {
  kDecisionPass = 1,                    // every rule passed
  kRejectBasic = -1,                    // rotation beyond angTol, or weak correlations with enough accepted
  kRejectNoPairs = -2,                  // at most one pair
  kRejectMinimumWeak = -3,              // failMinu pairs: low weight, few neighbours or unsteady
  kRejectCorrelation = -5,              // correlations below the pass and fail limits
  kRejectTotalFraction = -7,            // few neighbours per pair and correlations short of extreme
  kRejectCost = -8,                     // mean cost above avgFscorePass, or deviation above maxSigAngle
  kRejectCostFail = -9,                 // mean cost above avgFscoreFail with weak support
  kRejectNearMinimumDeviation = -10,    // near the pair minimum: deviation too large
  kRejectNearMinimumCorrelation = -11,  // near the pair minimum: correlations too weak
  kRejectNearMinimumCost = -12,         // near the pair minimum: cost high, one correlation weak
  kRejectAtMinimum = -13,               // failMinu pairs: cost, rotation or correlations
  kRejectNearMinimumConfident = -15,    // near the pair minimum: cost high for confident images
  kRejectNearMinimumRotation = -16,     // near the pair minimum: rotations disagree at a high cost
  kRejectRotationsDisagree = -17,       // the two rotation estimates disagree
  kRejectNearMinimumEdge = -19,         // one pair above the minimum: cost, correlations and rotation
  kRejectPlus2LowShare = -26,           // failMinu + 2 pairs: costly with a low matched share
  kRejectRotationsUnsteady = -27,       // rotations disagree, deviation large
  kRejectFewNeighbours = -34,           // few pairs and few neighbours
  kRejectPlus2 = -36,                   // failMinu + 2 pairs: doubtful
  kRejectRotationsFewPairs = -37,       // rotations disagree over very few pairs
  kRejectPlus1LowShare = -46,           // failMinu + 1 pairs: costly with a low matched share
  kRejectPlus1 = -56,                   // failMinu + 1 pairs: doubtful
  kRejectMinimumDoubt = -33,            // failMinu pairs: doubtful
  kRejectTooFewPairs = -222,            // fewer than failMinu pairs
  kRejectMinimumLate = -333,            // failMinu pairs: doubtful on the late checks
  kRejectSurplusAccepted = -666,        // far more accepted comparisons than pairs
};

// What the decision reads: the pairing's counts and measures, the two
// images' confidences (kHeaderConsolidation, 0 for none) and attribute
// flags.
struct DecisionInput {
  int accepted;           // candidate comparisons that passed every check
  int pairs;              // pairs kept, one per probe minutia
  int neighbours;         // assigned neighbours over the pairs
  double angleCorr;       // correlation of the turns along the pairs
  double distCorr;        // correlation of the steps along the pairs
  double meanCost;        // mean neighbourhood cost of the pairs
  double meanNeighbours;  // mean assigned neighbours per pair
  double matchedShare;    // reference minutiae paired, of those eligible
  double meanWeight;      // mean product of the paired minutiae's weights
  double deviation;       // spread of the pairs' angles about the rotation
  double rotation;        // mean rotation of the pairs
  double altRotation;     // rotation of the centred positions
  int refConfidence, probeConfidence;
  bool refAttributes, probeAttributes;
  int level;  // security level
};
int Decide(const DecisionInput& in, const Params& p);

// A decoded template with its neighbourhood descriptors, ready to compare.
struct PreparedTemplate {
  uint8_t header[kHeaderSize] = {};
  std::vector<MatchMinutia> minutiae;
  bool anyAttribute = false;
};

// The instruction set the fast route's screens, gates and cell counts use,
// and the pair geometry of the templates a context prepares from bytes.
// Best (the default) takes the widest the processor runs; the others pin
// one route so that each can be checked against the plain route on any
// machine that has it. Every route gives identical results.
enum class MatcherIsa { Best, Avx512, Avx2, Sse2, Scalar };

namespace match {
struct MatcherState;
}

// One matcher: a loaded reference, the result block of its last comparison,
// its route settings and the room its comparisons reuse. Not copyable; one
// thread at a time.
class MatcherContext {
 public:
  MatcherContext();
  ~MatcherContext();
  MatcherContext(const MatcherContext&) = delete;
  MatcherContext& operator=(const MatcherContext&) = delete;

  // As the procedural entry points of the same names.
  int LoadReference(const uint8_t* t, size_t len, int count);
  int MatchAgainstReference(const uint8_t* t, size_t len, int count);
  int Verify(const uint8_t* ref, size_t refLen, int refCount, const uint8_t* probe, size_t probeLen,
             int probeCount);
  void PrepareTemplate(const TemplateView& v, PreparedTemplate& out);
  void LoadReference(const PreparedTemplate& ref);
  int MatchAgainstReference(const PreparedTemplate& probe);
  MatchResult& Result();
  void UsePlainMatching(bool on);
  bool PlainMatching() const;
  bool ForceIsa(MatcherIsa isa);

 private:
  std::unique_ptr<match::MatcherState> mState;
};

// The context behind the procedural entry points.
MatcherContext& DefaultMatcherContext();

// Starts the matcher: the parameter record gets its defaults and derived
// values when it has none yet.
int StartMatcher();
// Set security level: outside 1..5 counts as 3; returns the level in force.
int SetSecurityLevel(int level);

// Library entries over library templates of len bytes.
int LoadReference(const uint8_t* t, size_t len, int count);
int MatchAgainstReference(const uint8_t* t, size_t len, int count);
int Verify(const uint8_t* ref, size_t refLen, int refCount, const uint8_t* probe, size_t probeLen,
           int probeCount);

// The same over decoded templates (fast path for the benchmarks).
void PrepareTemplate(const TemplateView& v, PreparedTemplate& out);
void LoadReference(const PreparedTemplate& ref);
int MatchAgainstReference(const PreparedTemplate& probe);

MatchResult& Result();
// Off by default. On, comparisons take the straightforward route: every
// minutia pair through the exact gates and the full neighbourhood
// comparison, no screening, no early exits, and preparation computes every
// neighbour's geometry with the library functions. Both routes give
// identical results; the plain one exists to show that.
void UsePlainMatching(bool on);
// The instruction set the default context's fast route uses (see
// MatcherIsa).
// False, with the route unchanged, when the processor cannot run isa (or
// it is not built for this architecture). Best and Scalar always succeed.
bool ForceMatcherIsa(MatcherIsa isa);
// Alternative rotation over pair records (centred cross and dot sums).
double AlternativeRotation(const PairRecord* pairs, int n);

}  // namespace ma
