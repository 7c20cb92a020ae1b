// Preparation: matcher minutiae from template entries, their neighbour
// lists and the tables the screens read, and the reduction of a template
// to its best-spread minutiae.
#include <algorithm>
#include <cstring>

#include "matcher_internal.h"

namespace ma::match {

// A sparse minutia's second pass reaches this much further (pixels).
constexpr int kSparseReach = 75;

void EnsureStarted() {
  if (GetParams().maxNeigh == 0 || GetParams().D[5] == 0) StartMatcher();
}

PrepSettings MatchSettings() {
  const Params& p = GetParams();
  return PrepSettings{std::clamp(p.maxNeigh, 0, 15), p.maxRadius, p.p113};
}

void PrepareSet(std::vector<MatchMinutia>& set, const PrepSettings& s, bool firstPassOnly, bool plain,
                PairCache& cache) {
  const int n = int(set.size());
  PairCache* pairs = nullptr;
  if (!plain && !firstPassOnly) {
    cache.Reset(set);
    pairs = &cache;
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
  const long r1 = long(s.maxRadius) * s.maxRadius;
  for (int i = 0; i < n; ++i) {
    if (countOnly) {
      const int within = pairs->CountWithin(size_t(i), size_t(n), r1, false);
      if (within < s.maxNeigh - 4) {
        set[size_t(i)].ncount = int8_t(within);
        continue;
      }
    }
    Collect(set, i, s.maxRadius, false, 0, s, plain, pairs);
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
  for (MatchMinutia& m : set)
    for (int k = 0; k < m.ncount; ++k) m.cell[k] = CellOf(m.nb[k], grid);
}

void PrepareTemplate(const TemplateView& v, PreparedTemplate& out, bool plain, PairCache& cache) {
  EnsureStarted();
  std::memcpy(out.header, v.header, kHeaderSize);
  UnpackEntries(v.entries, out.minutiae);
  PrepareSet(out.minutiae, MatchSettings(), false, plain, cache);
  out.anyAttribute = false;
  for (const MatchMinutia& m : out.minutiae)
    if (m.attribute) out.anyAttribute = true;
}

bool DecodeAndPrepare(MatcherState& st, const uint8_t* t, size_t len, int count, PreparedTemplate& out) {
  TemplateView& v = st.view;  // kept from one call to the next for its room
  if (ReadTemplate(t, len, count, v) < 0) {
    out.minutiae.clear();
    std::memset(out.header, 0, sizeof out.header);
    out.anyAttribute = false;
    return false;
  }
  PrepareTemplate(v, out, st.plain, st.pairs);
  return true;
}

}  // namespace ma::match

namespace ma {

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
  // Callable from any thread, as before contexts: its own room per thread.
  thread_local match::PairCache tlCache;
  match::PrepareSet(set, s, firstPassOnly, DefaultMatcherContext().PlainMatching(), tlCache);
}

void PrepareTemplate(const TemplateView& v, PreparedTemplate& out) {
  thread_local match::PairCache tlCache;
  match::PrepareTemplate(v, out, DefaultMatcherContext().PlainMatching(), tlCache);
}

int ReduceEntries(std::vector<TemplateEntry>& entries) {
  std::vector<MatchMinutia> set;
  const int n = UnpackEntries(entries, set);
  entries.resize(size_t(n));
  PrepareSet(set, PrepSettings{kMaxNeighRoom, kDefaultMaxRadius, kPrepReduce}, true);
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

}  // namespace ma
