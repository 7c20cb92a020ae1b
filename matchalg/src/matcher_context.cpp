// The matcher context and the procedural entry points over the default
// context; which instruction-set route a context takes.
#include <cstring>

#include "matcher_internal.h"

namespace ma {

namespace match {

bool IsaAvailable(MatcherIsa isa) {
#if defined(__x86_64__) || defined(__i386__)
  // Fills in the CPU feature data that __builtin_cpu_supports reads, so the check also works
  // during static initialisation; repeating the call is harmless.
  __builtin_cpu_init();
  switch (isa) {
    case MatcherIsa::Avx512:
      // Neighbourhoods too large for its screen take the AVX2 one.
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("avx2");
    case MatcherIsa::Avx2:
      return __builtin_cpu_supports("avx2");
    case MatcherIsa::Sse2:
      return __builtin_cpu_supports("sse2");
    // Best can be promised on any CPU because BestIsa falls back to Scalar.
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
  // Tested from widest to narrowest, once per process: a CPU with avx512f and avx2 but no avx512bw
  // fails the first test and gets Avx2.
  static const MatcherIsa best = IsaAvailable(MatcherIsa::Avx512) ? MatcherIsa::Avx512
                                 : IsaAvailable(MatcherIsa::Avx2) ? MatcherIsa::Avx2
                                 : IsaAvailable(MatcherIsa::Sse2) ? MatcherIsa::Sse2
                                                                  : MatcherIsa::Scalar;
  return best;
}

}  // namespace match

MatcherContext::MatcherContext() : mState(std::make_unique<match::MatcherState>()) {}
// Defaulted here, where MatcherState is a complete type, because unique_ptr needs that to delete
// it.
MatcherContext::~MatcherContext() = default;

MatchResult& MatcherContext::Result() { return mState->result; }

// Only stores the flag for later preparations; a reference already loaded is not prepared again.
void MatcherContext::UsePlainMatching(bool on) { mState->plain = on; }

bool MatcherContext::PlainMatching() const { return mState->plain; }

// An unavailable route returns false and leaves the current one in place. Best is resolved to a
// concrete route before it is stored.
bool MatcherContext::ForceIsa(MatcherIsa isa) {
  if (!match::IsaAvailable(isa)) return false;
  mState->route = isa == MatcherIsa::Best ? match::BestIsa() : isa;
  // The preparation of templates from bytes takes the same route.
  mState->pairs.route = mState->route;
  return true;
}

void MatcherContext::PrepareTemplate(const TemplateView& v, PreparedTemplate& out) {
  match::PrepareTemplate(v, out, mState->plain, mState->pairs);
}

void MatcherContext::LoadReference(const PreparedTemplate& r) {
  match::Reference& ref = mState->ref;
  std::memcpy(ref.header, r.header, kHeaderSize);
  ref.minutiae = r.minutiae;
  ref.anyAttribute = r.anyAttribute;
  ref.winTol = -1;
  // The spots and the near data are derived from ref.minutiae, so both steps must follow the
  // assignment above and be repeated whenever the minutiae change.
  match::FillSpots(ref.minutiae, mState->spotsR);
  match::BuildNear(ref);
}

int MatcherContext::MatchAgainstReference(const PreparedTemplate& probe) {
  match::EnsureStarted();
  // An empty side scores 0 without pairing, and the result from an earlier match is left as it
  // was.
  if (mState->ref.minutiae.empty() || probe.minutiae.empty()) return 0;
  return match::Pairing(*mState, probe.minutiae, probe.header, probe.anyAttribute);
}

int MatcherContext::LoadReference(const uint8_t* t, size_t len, int count) {
  match::EnsureStarted();
  PreparedTemplate pt;
  if (!t || count < 1) {
    // Dropping the old reference makes later matches return 0 instead of scoring against the
    // previous template.
    mState->ref.minutiae.clear();
    mState->spotsR.clear();
    return -1;
  }
  match::DecodeAndPrepare(*mState, t, len, count, pt);
  LoadReference(pt);
  return 0;
}

int MatcherContext::MatchAgainstReference(const uint8_t* t, size_t len, int count) {
  match::EnsureStarted();
  if (!t || count == 0) return 0;
  // The decoded probe lives in the context and is overwritten by the next match from bytes, so
  // threads must not share a context without locking.
  if (!match::DecodeAndPrepare(*mState, t, len, count, mState->probe)) return 0;
  return MatchAgainstReference(mState->probe);
}

int MatcherContext::Verify(const uint8_t* ref, size_t refLen, int refCount, const uint8_t* probe,
                           size_t probeLen, int probeCount) {
  // The return value can be ignored: a null ref leaves the reference empty, and the match below
  // then returns 0.
  LoadReference(ref, refLen, refCount);
  return MatchAgainstReference(probe, probeLen, probeCount);
}

MatcherContext& DefaultMatcherContext() {
  static MatcherContext context;
  return context;
}

int StartMatcher() {
  Params& p = GetParams();
  // A zero D[5] is taken as parameters not yet set up; otherwise the level already applied is
  // kept, so repeated calls change nothing.
  if (p.D[5] == 0) ApplySecurityLevel(p.securityLevel);
  return 0;
}

int SetSecurityLevel(int level) {
  match::EnsureStarted();
  // Out-of-range levels become 3, so 0 and 9 both select 3, and the caller can see the level in
  // force from the return value.
  if (level < 1 || level > 5) level = 3;
  ApplySecurityLevel(level);
  return GetParams().securityLevel;
}

MatchResult& Result() { return DefaultMatcherContext().Result(); }

void UsePlainMatching(bool on) { DefaultMatcherContext().UsePlainMatching(on); }

// Affects the default context only; other MatcherContext objects keep their own route.
bool ForceMatcherIsa(MatcherIsa isa) { return DefaultMatcherContext().ForceIsa(isa); }

void LoadReference(const PreparedTemplate& r) { DefaultMatcherContext().LoadReference(r); }

int MatchAgainstReference(const PreparedTemplate& probe) {
  return DefaultMatcherContext().MatchAgainstReference(probe);
}

int LoadReference(const uint8_t* t, size_t len, int count) {
  return DefaultMatcherContext().LoadReference(t, len, count);
}

int MatchAgainstReference(const uint8_t* t, size_t len, int count) {
  return DefaultMatcherContext().MatchAgainstReference(t, len, count);
}

// Replaces the default context's reference, which stays loaded for later MatchAgainstReference
// calls.
int Verify(const uint8_t* ref, size_t refLen, int refCount, const uint8_t* probe, size_t probeLen,
           int probeCount) {
  return DefaultMatcherContext().Verify(ref, refLen, refCount, probe, probeLen, probeCount);
}

}  // namespace ma
