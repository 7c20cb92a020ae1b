// The pair geometry of the neighbour preparation four pairs at a time
// (AVX2), for processors that have it: the operations of
// PairGeometryScalar, lane by lane, but for the octant's quotient past
// tan(pi/8), taken straight from the integers. Its arc tangent stays as
// far within kApproxAtan2Error, and the relative directions are settled
// only where every value within that bound rounds alike, so the records
// are the same. No fused multiply-add: it rounds once where the scalar
// route rounds twice. Also the ranks of the neighbour scores, eight at a
// time.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "matcher_internal.h"

namespace ma::match {

namespace {

// Relative direction codes (as int32) of four directions: each lane as
// QuickRel with the octant value o placed in the quadrant of (x, y), steep
// where |y| > |x|; PairBatch::kExact where the approximation cannot settle
// it. Floor in one step: exact, as is the scalar route's truncation and
// correction.
__attribute__((target("avx2"), always_inline)) inline __m128i Rels(__m256d o, __m256d steep, __m256d x,
                                                                   __m256d y, __m256d own) {
  constexpr double kSlack = kApproxAtan2Error * 4;
  const __m256d pi = _mm256_set1_pd(kPi), twoPi = _mm256_set1_pd(2 * kPi), zero = _mm256_setzero_pd(),
                abs = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF)), half = _mm256_set1_pd(0.5);
  __m256d a = _mm256_blendv_pd(o, _mm256_sub_pd(_mm256_set1_pd(kPi / 2), o), steep);
  a = _mm256_blendv_pd(a, _mm256_sub_pd(pi, a), _mm256_cmp_pd(x, zero, _CMP_LT_OQ));
  a = _mm256_xor_pd(a, _mm256_and_pd(_mm256_cmp_pd(y, zero, _CMP_LT_OQ), _mm256_set1_pd(-0.0)));
  __m256d w = _mm256_sub_pd(a, own);
  const __m256d nearWrap = _mm256_cmp_pd(_mm256_and_pd(_mm256_sub_pd(_mm256_and_pd(w, abs), pi), abs),
                                         _mm256_set1_pd(kSlack), _CMP_LE_OQ);
  const __m256d below = _mm256_cmp_pd(w, _mm256_sub_pd(zero, pi), _CMP_LT_OQ);
  w = _mm256_blendv_pd(w, _mm256_sub_pd(w, twoPi), _mm256_cmp_pd(w, pi, _CMP_GT_OQ));
  w = _mm256_blendv_pd(w, _mm256_add_pd(w, twoPi), below);
  const __m256d u = _mm256_mul_pd(w, _mm256_set1_pd(kAngleToCode));
  const __m256d fl = _mm256_floor_pd(u);
  const __m256d frac = _mm256_sub_pd(u, fl);
  const __m256d nearHalf = _mm256_cmp_pd(_mm256_and_pd(_mm256_sub_pd(frac, half), abs),
                                         _mm256_set1_pd(kSlack * kAngleToCode), _CMP_LE_OQ);
  const __m256d rel =
      _mm256_blendv_pd(fl, _mm256_add_pd(fl, _mm256_set1_pd(1.0)), _mm256_cmp_pd(frac, half, _CMP_GT_OQ));
  return _mm256_cvttpd_epi32(
      _mm256_blendv_pd(rel, _mm256_set1_pd(PairBatch::kExact), _mm256_or_pd(nearWrap, nearHalf)));
}

}  // namespace

__attribute__((target("avx2"))) void PairGeometryAvx2(PairBatch& b, int m) {
  const __m256d eighth = _mm256_set1_pd(kTanEighth), quarter = _mm256_set1_pd(kPi / 4),
                c9 = _mm256_set1_pd(kAtanC9), c7 = _mm256_set1_pd(kAtanC7), c5 = _mm256_set1_pd(kAtanC5),
                c3 = _mm256_set1_pd(kAtanC3), half = _mm256_set1_pd(0.5),
                abs = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF)),
                back = _mm256_set_pd(-0.0, 0.0, -0.0, 0.0);
  const __m256i c256 = _mm256_set1_epi32(256), cm256 = _mm256_set1_epi32(-256), c512 = _mm256_set1_epi32(512),
                exactCode = _mm256_set1_epi32(PairBatch::kExact);
  for (int k = 0; k < m; k += 4) {
    const __m256d dx = _mm256_cvtepi32_pd(_mm_load_si128(reinterpret_cast<const __m128i*>(b.dx + k))),
                  dy = _mm256_cvtepi32_pd(_mm_load_si128(reinterpret_cast<const __m128i*>(b.dy + k)));
    const __m256d ax = _mm256_and_pd(dx, abs), ay = _mm256_and_pd(dy, abs);
    // Past the turn at tan(pi/8) the quotient is (lo - hi) / (lo + hi),
    // from the integers: one division a lane, not two in a row, and the
    // side of the turn from a product, not from a quotient.
    const __m256d lo = _mm256_min_pd(ax, ay), hi = _mm256_max_pd(ax, ay);
    const __m256d turn = _mm256_cmp_pd(lo, _mm256_mul_pd(eighth, hi), _CMP_GT_OQ);
    const __m256d t = _mm256_div_pd(_mm256_blendv_pd(lo, _mm256_sub_pd(lo, hi), turn),
                                    _mm256_blendv_pd(hi, _mm256_add_pd(lo, hi), turn));
    const __m256d z = _mm256_mul_pd(t, t);
    __m256d p = _mm256_sub_pd(_mm256_mul_pd(c9, z), c7);
    p = _mm256_add_pd(_mm256_mul_pd(p, z), c5);
    p = _mm256_sub_pd(_mm256_mul_pd(p, z), c3);
    p = _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(p, z), t), t);
    const __m256d oct = _mm256_add_pd(_mm256_and_pd(turn, quarter), p);
    // Positions are 16-bit: the roots stay far below 2^31, where
    // truncation to 32 bits is the scalar route's.
    const __m256d sq = _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy));
    const __m128i r =
        _mm_and_si128(_mm256_cvttpd_epi32(_mm256_add_pd(_mm256_sqrt_pd(sq), half)), _mm_set1_epi32(0xFF));
    const __m256d steep = _mm256_cmp_pd(ay, ax, _CMP_GT_OQ), dir = _mm256_cvtps_pd(_mm_load_ps(b.dir + k)),
                  own = _mm256_cvtps_pd(_mm_load_ps(b.own + k));
    // Lanes of even: pairs 0 and 2, each from the minutia and back; of odd:
    // pairs 1 and 3.
    const __m128i even = Rels(_mm256_unpacklo_pd(oct, oct), _mm256_unpacklo_pd(steep, steep),
                              _mm256_xor_pd(_mm256_unpacklo_pd(dx, dx), back),
                              _mm256_xor_pd(_mm256_unpacklo_pd(dy, dy), back), _mm256_unpacklo_pd(own, dir));
    const __m128i odd = Rels(_mm256_unpackhi_pd(oct, oct), _mm256_unpackhi_pd(steep, steep),
                             _mm256_xor_pd(_mm256_unpackhi_pd(dx, dx), back),
                             _mm256_xor_pd(_mm256_unpackhi_pd(dy, dy), back), _mm256_unpackhi_pd(own, dir));
    const __m256i rel = _mm256_set_m128i(_mm_unpackhi_epi64(even, odd), _mm_unpacklo_epi64(even, odd));
    // The records (see PairRecords), each pair's values once per direction.
    const __m256i twice = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    const __m256i dist = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(r), twice);
    const __m256i dc = _mm256_permutevar8x32_epi32(
        _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(b.dc + k))), twice);
    const __m256i half = _mm256_or_si256(_mm256_cmpeq_epi32(dc, _mm256_set1_epi32(256)),
                                         _mm256_cmpeq_epi32(dc, _mm256_set1_epi32(-256)));
    const __m256i wrapped =
        _mm256_add_epi32(_mm256_sub_epi32(dc, _mm256_and_si256(_mm256_cmpgt_epi32(dc, c256), c512)),
                         _mm256_and_si256(_mm256_cmpgt_epi32(cm256, dc), c512));
    const __m256i adiff = _mm256_sign_epi32(wrapped, _mm256_setr_epi32(1, -1, 1, -1, 1, -1, 1, -1));
    int32_t self, other;
    std::memcpy(&self, b.self + k, sizeof self);
    std::memcpy(&other, b.other + k, sizeof other);
    const __m256i index =
        _mm256_cvtepu8_epi32(_mm_unpacklo_epi8(_mm_cvtsi32_si128(other), _mm_cvtsi32_si128(self)));
    const __m256i exact = _mm256_or_si256(half, _mm256_cmpeq_epi32(rel, exactCode));
    const __m256i lowHalf = _mm256_set1_epi32(0xFFFF);
    const __m256i low = _mm256_or_si256(_mm256_and_si256(_mm256_blendv_epi8(rel, exactCode, exact), lowHalf),
                                        _mm256_slli_epi32(adiff, 16));
    const __m256i high = _mm256_or_si256(_mm256_and_si256(dist, lowHalf), _mm256_slli_epi32(index, 16));
    const __m256i first = _mm256_unpacklo_epi32(low, high), second = _mm256_unpackhi_epi32(low, high);
    _mm256_store_si256(reinterpret_cast<__m256i*>(b.rec + 2 * size_t(k)),
                       _mm256_permute2x128_si256(first, second, 0x20));
    _mm256_store_si256(reinterpret_cast<__m256i*>(b.rec + 2 * size_t(k) + 4),
                       _mm256_permute2x128_si256(first, second, 0x31));
  }
}

namespace {

// The ranks of the blocks of eight scores from k on, kBlocks of them: each
// score read once against all of them, its compare mask (all ones, -1,
// where it is smaller) subtracted from each block's counts.
template <int kBlocks>
__attribute__((target("avx2"), always_inline)) inline void RanksOfBlocks(const float* v, int count, int k,
                                                                         uint8_t* rank) {
  __m256 own[kBlocks];
  __m256i below[8];
  for (int b = 0; b < kBlocks; ++b) own[b] = _mm256_loadu_ps(v + k + 8 * size_t(b));
  for (__m256i& c : below) c = _mm256_setzero_si256();
  for (int j = 0; j < count; ++j) {
    const __m256 x = _mm256_broadcast_ss(v + j);
    for (int b = 0; b < kBlocks; ++b)
      below[b] = _mm256_sub_epi32(below[b], _mm256_castps_si256(_mm256_cmp_ps(x, own[b], _CMP_LT_OQ)));
  }
  // Counts of at most 127 narrow to bytes unchanged; the packs work within
  // each half, the permutation puts the blocks back in order.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  for (int g = 0; g < kBlocks; g += 4) {
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(below[g], below[g + 1]),
                                              _mm256_packs_epi32(below[g + 2], below[g + 3]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rank + k + 8 * size_t(g)),
                        _mm256_permutevar8x32_epi32(bytes, order));
  }
}

}  // namespace

__attribute__((target("avx2"))) void AscendingRanksAvx2(const float* v, int count, uint8_t* rank) {
  // Up to eight blocks a pass: one read of each score serves them all.
  for (int k = 0; k < count; k += 64) {
    switch (std::min(8, (count - k + 7) / 8)) {
      case 1:
        RanksOfBlocks<1>(v, count, k, rank);
        break;
      case 2:
        RanksOfBlocks<2>(v, count, k, rank);
        break;
      case 3:
        RanksOfBlocks<3>(v, count, k, rank);
        break;
      case 4:
        RanksOfBlocks<4>(v, count, k, rank);
        break;
      case 5:
        RanksOfBlocks<5>(v, count, k, rank);
        break;
      case 6:
        RanksOfBlocks<6>(v, count, k, rank);
        break;
      case 7:
        RanksOfBlocks<7>(v, count, k, rank);
        break;
      default:
        RanksOfBlocks<8>(v, count, k, rank);
    }
  }
}

}  // namespace ma::match

#endif
