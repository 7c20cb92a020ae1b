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
double WrapAngle(double x);
inline int Clamp9(int v) { return v >= 512 ? 511 : (v < 0 ? 0 : v); }
inline int Clamp2(int v) { return v > 3 ? 3 : (v < 0 ? 0 : v); }
void SectorAdd(int hist[8], int code);
int LongestSectorRun(const int hist[8]);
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
  // The same neighbours' relative direction, angle difference and distance
  // side by side, for comparing one neighbour against all of another
  // minutia's at once. Unused lanes hold a distance no neighbour matches.
  alignas(16) int16_t lrel[kNeighLanes];
  alignas(16) int16_t ladiff[kNeighLanes];
  alignas(16) int16_t ldist[kNeighLanes];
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

// Preparation settings: maxNeigh, maxRadius and the mode value.
struct PrepSettings {
  int maxNeigh = 15;
  int maxRadius = 145;
  int mode = 260;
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

// Decision inputs.
struct DecisionInput {
  int a, b, c;
  double I, J, A, F, Z, G, E, L, M;
  int S1, S2;
  bool r1, r2;
  int level;
};
int Decide(const DecisionInput& in, const Params& p);

// A decoded template with its neighbourhood descriptors, ready to compare.
struct PreparedTemplate {
  uint8_t header[kHeaderSize] = {};
  std::vector<MatchMinutia> minutiae;
  bool anyAttribute = false;
};

// The instruction set the fast route's screens, gates and cell counts use.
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
// The instruction set the fast route's screens, gates and cell counts use
// (see MatcherIsa).
// False, with the route unchanged, when the processor cannot run isa (or
// it is not built for this architecture). Best and Scalar always succeed.
bool ForceMatcherIsa(MatcherIsa isa);
// Alternative rotation over pair records (centred cross and dot sums).
double AlternativeRotation(const PairRecord* pairs, int n);

}  // namespace ma
