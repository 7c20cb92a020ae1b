// Preparation of templates: matcher minutiae from template entries, a
// prepared template from a decoded one (its neighbour lists come from
// PrepareSet), and the reduction of a template to its best-spread minutiae.
#include <algorithm>
#include <cstring>

#include "matcher_internal.h"

namespace ma::match {

void EnsureStarted() {
  if (GetParams().maxNeigh == 0 || GetParams().D[5] == 0) StartMatcher();
}

PrepSettings MatchSettings() {
  const Params& p = GetParams();
  return PrepSettings{std::clamp(p.maxNeigh, 0, 15), p.maxRadius, p.p113};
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
