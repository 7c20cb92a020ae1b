// The AVX-512 route: the neighbour screen two reference neighbours per
// vector and the lane gate over all probe minutiae.
// Each gives the same answers as the plain route; taken only where the
// processor has AVX-512F and BW.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <algorithm>
#include <cstddef>

#include "matcher_internal.h"

namespace ma::match {

namespace {

// Sixteen-bit lanes per vector of the lane gate; the lanes of the second
// row the neighbour screen compares.
constexpr int kGateLanes = 32;
constexpr __mmask32 kSecondRow = 0xFFFF0000u;

// One field of the first sixteen neighbours side by side, twice over (for
// the two rows a vector compares): the neighbours are four sixteen-bit
// words each, the field at word offset field.
__attribute__((target("avx512f,avx512bw"))) inline __m512i Twice(const MatchMinutia& m, int field) {
  static_assert(sizeof(Neighbour) == 8 && offsetof(Neighbour, rel) == 0 && offsetof(Neighbour, adiff) == 2 &&
                offsetof(Neighbour, dist) == 4);
  const __m512i first = _mm512_loadu_si512(&m.nb[0]), second = _mm512_loadu_si512(&m.nb[8]);
  const __m512i every4th = _mm512_set_epi16(60, 56, 52, 48, 44, 40, 36, 32, 28, 24, 20, 16, 12, 8, 4, 0, 60,
                                            56, 52, 48, 44, 40, 36, 32, 28, 24, 20, 16, 12, 8, 4, 0);
  return _mm512_permutex2var_epi16(first, _mm512_add_epi16(every4th, _mm512_set1_epi16(int16_t(field))),
                                   second);
}

}  // namespace

// Two reference neighbours per vector: the low sixteen lanes compare row i
// with the probe's neighbours, the high ones row i + 1. A cyclic distance
// min(m, 512 - m) with m = x & 511 is at most tol exactly when
// (x + tol) & 511 is at most 2 tol (0 <= tol < 256). win holds the rows'
// distance windows (lows, then highs).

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
  // Lanes past the probe's neighbours hold a distance no window takes;
  // those past the reference's are never read.
  const uint32_t probeLanes = (uint32_t(1) << P.ncount) - 1;
  const __m512i qr = Twice(P, 0);
  const __m512i qa = Twice(P, 1);
  const __m512i qd = _mm512_mask_blend_epi16(probeLanes | probeLanes << kNeighLanes,
                                             _mm512_set1_epi16(kNoDistance), Twice(P, 2));
  const __m512i ar = _mm512_add_epi16(Twice(R, 0), relTol);
  const __m512i aa = _mm512_add_epi16(Twice(R, 1), diffTol);
  const __m512i lo = _mm512_maskz_loadu_epi16(0xFFFFu, win);
  const __m512i hi = _mm512_maskz_loadu_epi16(0xFFFFu, win + kNeighLanes);
  __m512i idx = _mm512_mask_set1_epi16(_mm512_setzero_si512(), kSecondRow, 1);
  const __m512i two = _mm512_set1_epi16(2);
  // Two rows per mask, sixteen bits each: widened to the rows at the end,
  // where one vector gives the count of those not empty.
  alignas(32) uint32_t pairs[kNeighLanes / 2] = {};
  for (int i = 0; i < nR; i += 2) {
    const __m512i rr = _mm512_and_si512(_mm512_sub_epi16(_mm512_permutexvar_epi16(idx, ar), qr), m511);
    const __m512i dd = _mm512_and_si512(_mm512_sub_epi16(_mm512_permutexvar_epi16(idx, aa), qa), m511);
    __mmask32 k = _mm512_cmple_epu16_mask(rr, relSpan);
    k = _mm512_mask_cmple_epu16_mask(k, dd, diffSpan);
    k = _mm512_mask_cmpge_epi16_mask(k, qd, _mm512_permutexvar_epi16(idx, lo));
    k = _mm512_mask_cmple_epi16_mask(k, qd, _mm512_permutexvar_epi16(idx, hi));
    idx = _mm512_add_epi16(idx, two);
    pairs[i >> 1] = uint32_t(k);
  }
  if (nR & 1) pairs[nR >> 1] &= 0xFFFFu;
  const __m512i r =
      _mm512_maskz_cvtepu16_epi32(0xFFFFu, _mm256_load_si256(reinterpret_cast<const __m256i*>(pairs)));
  _mm512_storeu_si512(rows, r);
  uint32_t both = 0;
  for (const uint32_t k : pairs) both |= k;
  cols = (both & 0xFFFFu) | both >> 16;
  used = Bits(_mm512_test_epi32_mask(r, r));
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
