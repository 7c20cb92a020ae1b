// The neighbour screen eight lanes at a time (SSE2). Gives the same rows
// as ScreenScalar; the forced-route tests hold it to that.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <algorithm>
#include <cstddef>

#include "matcher_internal.h"

namespace ma::match {

constexpr int kLanes = 8;  // sixteen-bit lanes per vector

// Fills rows[i] with one bit per neighbour of P that fits neighbour i of R, cols with their union
// and used with the number of non-empty rows. On a false return the rows are only partly filled,
// so the caller must not use them.
__attribute__((target("sse2"))) bool Screen(const MatchMinutia& R, const MatchMinutia& P, const Derived& d,
                                            const DistanceWindows& win, uint32_t rows[kMaxNeighRoom],
                                            uint32_t& cols, int& used) {
  const int nR = R.ncount, nP = P.ncount;
  // Rounded up to whole vectors: 10 neighbours take 2 groups, 16 lanes, and q must be aligned and
  // readable that far.
  const int groups = (nP + 7) / 8;
  const NeighbourLanes q(P);
  cols = 0;
  used = 0;
  for (int i = 0; i < nR; ++i) {
    const Neighbour& a = R.nb[i];
    // The distance indexes the window tables, which are read for 0 to 255.
    if (a.dist < 0 || a.dist > 255) return false;
    uint32_t bits = 0;
    const __m128i ar = _mm_set1_epi16(a.rel), aa = _mm_set1_epi16(a.adiff);
    // The compares used are strict, so each bound moves out by one: a window of 10 to 14 is tested
    // as above 9 and below 15.
    const __m128i lo = _mm_set1_epi16(int16_t(win.lo[a.dist] - 1)),
                  hi = _mm_set1_epi16(int16_t(win.hi[a.dist] + 1));
    const __m128i c256 = _mm_set1_epi16(256), cm256 = _mm_set1_epi16(-256), c512 = _mm_set1_epi16(512),
                  c511 = _mm_set1_epi16(511);
    // Clamped so that the added one cannot overflow sixteen bits. A tolerance of -1 becomes 0,
    // which no distance is below.
    const __m128i relTol = _mm_set1_epi16(int16_t(std::clamp(d.relTol, -1, 1000) + 1)),
                  diffTol = _mm_set1_epi16(int16_t(std::clamp(d.diffTol, -1, 1000) + 1));
    for (int g = 0; g < groups; ++g) {
      const __m128i qr = _mm_load_si128(reinterpret_cast<const __m128i*>(q.rel + ptrdiff_t(kLanes * g)));
      const __m128i qa = _mm_load_si128(reinterpret_cast<const __m128i*>(q.adiff + ptrdiff_t(kLanes * g)));
      const __m128i qd = _mm_load_si128(reinterpret_cast<const __m128i*>(q.dist + ptrdiff_t(kLanes * g)));
      __m128i rd = _mm_sub_epi16(ar, qr);
      // Folds by one turn of 512: 300 becomes -212, then 212 once the sign is dropped.
      rd = _mm_sub_epi16(rd, _mm_and_si128(_mm_cmpgt_epi16(rd, c256), c512));
      rd = _mm_add_epi16(rd, _mm_and_si128(_mm_cmplt_epi16(rd, cm256), c512));
      // Absolute value without a branch: sign is all ones for a negative lane, so the xor and
      // subtraction negate it.
      const __m128i sign = _mm_srai_epi16(rd, 15);
      rd = _mm_sub_epi16(_mm_xor_si128(rd, sign), sign);
      // The mask takes a difference of -12 to 500, and the minimum with 512 - 500 gives 12.
      __m128i ad = _mm_and_si128(_mm_sub_epi16(aa, qa), c511);
      ad = _mm_min_epi16(ad, _mm_sub_epi16(c512, ad));
      const __m128i ok =
          _mm_and_si128(_mm_and_si128(_mm_cmplt_epi16(rd, relTol), _mm_cmplt_epi16(ad, diffTol)),
                        _mm_and_si128(_mm_cmpgt_epi16(qd, lo), _mm_cmplt_epi16(qd, hi)));
      // Packing leaves one byte, so one mask bit, per lane; neighbour 9 is lane 1 of group 1 and
      // lands at bit 9.
      bits |= uint32_t(_mm_movemask_epi8(_mm_packs_epi16(ok, _mm_setzero_si128())) & 0xFF) << (8 * g);
    }
    // Drops the bits of lanes past the last neighbour; the shift needs nP below 32.
    rows[i] = bits & ((uint32_t(1) << nP) - 1);
    cols |= rows[i];
    used += rows[i] != 0;
  }
  return true;
}

}  // namespace ma::match

#endif
