// The AVX-512 route: the neighbour screen two reference neighbours per
// vector and the lane gate over all probe minutiae.
// Each gives the same answers as the plain route; taken only where the
// processor has AVX-512F and BW (and BMI2, which all such processors have).
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "matcher_internal.h"

namespace ma::match {

namespace {

// Sixteen-bit lanes per vector of the lane gate.
constexpr int kGateLanes = 32;
// Where the fields start in the screen lanes (see kRefScreenLanes and
// kProbeScreenLanes).
constexpr ptrdiff_t kField = kNeighLanes, kDoubledField = 2 * kField;

// The first sixteen neighbours' field at word offset field (the
// neighbours are four sixteen-bit words each), each twice in adjacent
// lanes.
__attribute__((target("avx512f,avx512bw"))) inline __m512i Doubled(const MatchMinutia& m, int field) {
  static_assert(sizeof(Neighbour) == 8 && offsetof(Neighbour, rel) == 0 && offsetof(Neighbour, adiff) == 2 &&
                offsetof(Neighbour, dist) == 4);
  const __m512i first = _mm512_loadu_si512(&m.nb[0]), second = _mm512_loadu_si512(&m.nb[8]);
  const __m512i pairs = _mm512_set_epi16(60, 60, 56, 56, 52, 52, 48, 48, 44, 44, 40, 40, 36, 36, 32, 32, 28,
                                         28, 24, 24, 20, 20, 16, 16, 12, 12, 8, 8, 4, 4, 0, 0);
  return _mm512_permutex2var_epi16(first, _mm512_add_epi16(pairs, _mm512_set1_epi16(int16_t(field))), second);
}

// Two adjacent sixteen-bit values as one word, the first in the low half.
inline int32_t TwoLanes(const int16_t* v) {
  int32_t w;
  std::memcpy(&w, v, sizeof w);
  return w;
}

}  // namespace

__attribute__((target("avx512f,avx512bw"))) void FillProbeScreenLanes(const std::vector<MatchMinutia>& ps,
                                                                      std::vector<int16_t>& out) {
  out.resize(ps.size() * kProbeScreenLanes);
  const __m512i none = _mm512_set1_epi16(kNoDistance);
  for (size_t i = 0; i < ps.size(); ++i) {
    const MatchMinutia& m = ps[i];
    if (m.ncount < 0 || m.ncount > kNeighLanes) continue;  // never screened this way
    int16_t* lanes = &out[i * kProbeScreenLanes];
    // Lanes past the neighbours hold a distance no window takes.
    const __mmask32 used = __mmask32((uint64_t(1) << (2 * m.ncount)) - 1);
    _mm512_storeu_si512(lanes, Doubled(m, 0));
    _mm512_storeu_si512(lanes + kDoubledField, Doubled(m, 1));
    _mm512_storeu_si512(lanes + 2 * kDoubledField, _mm512_mask_blend_epi16(used, none, Doubled(m, 2)));
  }
}

// Two reference neighbours per vector: the probe's neighbours sit twice in
// adjacent lanes, so a vector of the rows' values alternating compares row
// i in the even lanes and row i + 1 in the odd ones; the even and odd bits
// of the mask are then the two rows. A cyclic distance min(m, 512 - m)
// with m = x & 511 is at most tol exactly when (x + tol) & 511 is at most
// 2 tol (0 <= tol < 256); the row holds the reference's values plus tol.
__attribute__((target("avx512f,avx512bw,bmi2"))) void ScreenWider(const int16_t* refRow, int nR,
                                                                  const int16_t* probe, const Derived& d,
                                                                  uint32_t rows[kMaxNeighRoom],
                                                                  uint32_t& cols, int& used) {
  const __m512i m511 = _mm512_set1_epi16(511);
  const __m512i relSpan = _mm512_set1_epi16(int16_t(2 * d.relTol)),
                diffSpan = _mm512_set1_epi16(int16_t(2 * d.diffTol));
  const __m512i qr = _mm512_loadu_si512(probe), qa = _mm512_loadu_si512(probe + kDoubledField),
                qd = _mm512_loadu_si512(probe + 2 * kDoubledField);
  constexpr uint32_t kEven = 0x55555555u, kOdd = 0xAAAAAAAAu;
  uint32_t both = 0;
  int nonEmpty = 0;
  for (int i = 0; i < nR; i += 2) {
    const __m512i ar = _mm512_set1_epi32(TwoLanes(refRow + i));
    const __m512i aa = _mm512_set1_epi32(TwoLanes(refRow + kField + i));
    const __m512i lo = _mm512_set1_epi32(TwoLanes(refRow + 2 * kField + i));
    const __m512i hi = _mm512_set1_epi32(TwoLanes(refRow + 3 * kField + i));
    __mmask32 k = _mm512_cmple_epu16_mask(_mm512_and_si512(_mm512_sub_epi16(ar, qr), m511), relSpan);
    k = _mm512_mask_cmple_epu16_mask(k, _mm512_and_si512(_mm512_sub_epi16(aa, qa), m511), diffSpan);
    k = _mm512_mask_cmpge_epi16_mask(k, qd, lo);
    k = _mm512_mask_cmple_epi16_mask(k, qd, hi);
    const uint32_t first = _pext_u32(uint32_t(k), kEven);
    const uint32_t second = i + 1 < nR ? _pext_u32(uint32_t(k), kOdd) : 0u;
    rows[i] = first;
    rows[i + 1] = second;  // rows has room past the sixteenth
    both |= first | second;
    nonEmpty += int(first != 0) + int(second != 0);
  }
  cols = both;
  used = nonEmpty;
}

// Probe minutiae not excluded and within the translation of R, exactly,
// that may pass the rotation gate: a superset of those that do (codes
// within widest of each other), whose exact test still runs on each.
__attribute__((target("avx512f,avx512bw"))) void GateLanes(const MatchMinutia& R, const ProbeLanes& l,
                                                           int maxTrans, int widest,
                                                           uint64_t out[kMaxTemplateEntries / 64]) {
  const __m512i rx = _mm512_set1_epi16(R.x), ry = _mm512_set1_epi16(R.y), rc = _mm512_set1_epi16(R.code);
  const __m512i t = _mm512_set1_epi16(int16_t(maxTrans)), w = _mm512_set1_epi16(int16_t(widest)),
                c512 = _mm512_set1_epi16(512);
  for (int g = 0; g < kMaxTemplateEntries / 64; ++g) out[g] = 0;
  for (int g = 0; 32 * g < l.count; ++g) {
    const __m512i dx =
        _mm512_abs_epi16(_mm512_sub_epi16(_mm512_load_si512(l.x + ptrdiff_t(kGateLanes * g)), rx));
    const __m512i dy =
        _mm512_abs_epi16(_mm512_sub_epi16(_mm512_load_si512(l.y + ptrdiff_t(kGateLanes * g)), ry));
    const __m512i k =
        _mm512_abs_epi16(_mm512_sub_epi16(_mm512_load_si512(l.code + ptrdiff_t(kGateLanes * g)), rc));
    const __m512i f = _mm512_min_epi16(k, _mm512_sub_epi16(c512, k));
    __mmask32 m = _mm512_cmple_epi16_mask(dx, t);
    m = _mm512_mask_cmple_epi16_mask(m, dy, t);
    m = _mm512_mask_cmple_epi16_mask(m, f, w);
    out[g >> 1] |= uint64_t(uint32_t(m)) << (32 * (g & 1));
  }
  for (int g = 0; g < kMaxTemplateEntries / 64; ++g) out[g] &= l.open[g];
}

}  // namespace ma::match

#endif
