// The neighbour screen sixteen lanes at a time (AVX2), for processors
// that have it. Gives the same rows as ScreenScalar.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <algorithm>
#include <cstddef>

#include "matcher_internal.h"

namespace ma::match {

// Sixteen-bit lanes per vector; the pack leaves the mask bytes of lanes
// 0-7 and 8-15 in the low byte of each half.
constexpr int kLanes = 16;
constexpr uint32_t kLowLanes = 0xFFu, kHighLanes = 0xFF00u;

namespace {

// ScreenWide over P's lanes q, read where they are.
__attribute__((target("avx2"), always_inline)) inline bool ScreenLanes(
    const MatchMinutia& R, int nP, const NeighbourLanes& q, const Derived& d, const DistanceWindows& win,
    uint32_t rows[kMaxNeighRoom], uint32_t& cols, int& used) {
  // ScreenPair sends at most kNeighLanes probe neighbours: one vector.
  const int nR = R.ncount;
  cols = 0;
  used = 0;
  const __m256i c256 = _mm256_set1_epi16(256), cm256 = _mm256_set1_epi16(-256), c512 = _mm256_set1_epi16(512),
                c511 = _mm256_set1_epi16(511);
  const __m256i relTol = _mm256_set1_epi16(int16_t(std::clamp(d.relTol, -1, 1000) + 1)),
                diffTol = _mm256_set1_epi16(int16_t(std::clamp(d.diffTol, -1, 1000) + 1));
  static_assert(kLanes == kNeighLanes);
  const __m256i qr = _mm256_load_si256(reinterpret_cast<const __m256i*>(q.rel));
  const __m256i qa = _mm256_load_si256(reinterpret_cast<const __m256i*>(q.adiff));
  const __m256i qd = _mm256_load_si256(reinterpret_cast<const __m256i*>(q.dist));
  for (int i = 0; i < nR; ++i) {
    const Neighbour& a = R.nb[i];
    if (a.dist < 0 || a.dist > 255) return false;
    const __m256i ar = _mm256_set1_epi16(a.rel), aa = _mm256_set1_epi16(a.adiff);
    const __m256i lo = _mm256_set1_epi16(int16_t(win.lo[a.dist] - 1)),
                  hi = _mm256_set1_epi16(int16_t(win.hi[a.dist] + 1));
    __m256i rd = _mm256_sub_epi16(ar, qr);
    rd = _mm256_sub_epi16(rd, _mm256_and_si256(_mm256_cmpgt_epi16(rd, c256), c512));
    rd = _mm256_add_epi16(rd, _mm256_and_si256(_mm256_cmpgt_epi16(cm256, rd), c512));
    rd = _mm256_abs_epi16(rd);
    __m256i ad = _mm256_and_si256(_mm256_sub_epi16(aa, qa), c511);
    ad = _mm256_min_epi16(ad, _mm256_sub_epi16(c512, ad));
    const __m256i ok =
        _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi16(relTol, rd), _mm256_cmpgt_epi16(diffTol, ad)),
                         _mm256_and_si256(_mm256_cmpgt_epi16(qd, lo), _mm256_cmpgt_epi16(hi, qd)));
    const uint32_t m = uint32_t(_mm256_movemask_epi8(_mm256_packs_epi16(ok, _mm256_setzero_si256())));
    const uint32_t bits = (m & kLowLanes) | ((m >> 8) & kHighLanes);
    rows[i] = bits & ((uint32_t(1) << nP) - 1);
    cols |= rows[i];
    used += rows[i] != 0;
  }
  return true;
}

}  // namespace

__attribute__((target("avx2"))) bool ScreenWide(const MatchMinutia& R, const MatchMinutia& P,
                                                const NeighbourLanes* lanes, const Derived& d,
                                                const DistanceWindows& win, uint32_t rows[kMaxNeighRoom],
                                                uint32_t& cols, int& used) {
  // Not "lanes ? *lanes : NeighbourLanes(P)": that copies the lanes at
  // every screen, and the copy's halves stall the loads that follow.
  if (lanes) return ScreenLanes(R, P.ncount, *lanes, d, win, rows, cols, used);
  return ScreenLanes(R, P.ncount, NeighbourLanes(P), d, win, rows, cols, used);
}

// Sixteen probe minutiae from at on: all ones in the lanes that pass
// GateLanes' gates (the lanes are padded past count).
__attribute__((target("avx2"))) inline __m256i GatePass(const ProbeLanes& l, int at, __m256i rx, __m256i ry,
                                                        __m256i rc, __m256i t, __m256i w) {
  const __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(l.x + at));
  const __m256i y = _mm256_load_si256(reinterpret_cast<const __m256i*>(l.y + at));
  const __m256i c = _mm256_load_si256(reinterpret_cast<const __m256i*>(l.code + at));
  const __m256i dx = _mm256_abs_epi16(_mm256_sub_epi16(x, rx)),
                dy = _mm256_abs_epi16(_mm256_sub_epi16(y, ry));
  const __m256i k = _mm256_abs_epi16(_mm256_sub_epi16(c, rc));
  const __m256i f = _mm256_min_epi16(k, _mm256_sub_epi16(_mm256_set1_epi16(512), k));
  const __m256i fail = _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi16(dx, t), _mm256_cmpgt_epi16(dy, t)),
                                       _mm256_cmpgt_epi16(f, w));
  return _mm256_andnot_si256(fail, _mm256_set1_epi16(-1));
}

// GateLanes sixteen lanes at a time: the same bits.
__attribute__((target("avx2"))) void GateLanesWide(const MatchMinutia& R, const ProbeLanes& l, int maxTrans,
                                                   int widest, uint64_t out[kProbeWords]) {
  const __m256i rx = _mm256_set1_epi16(R.x), ry = _mm256_set1_epi16(R.y), rc = _mm256_set1_epi16(R.code);
  const __m256i t = _mm256_set1_epi16(int16_t(maxTrans)), w = _mm256_set1_epi16(int16_t(widest));
  for (int g = 0; g < kProbeWords; ++g) out[g] = 0;
  constexpr int kPerMask = 2 * kLanes;
  for (int g = 0; kPerMask * g < l.count; ++g) {
    const int at = kPerMask * g;
    // The pack interleaves the two vectors' halves; the permute puts
    // lanes 0-31 back in order.
    const __m256i both = _mm256_permute4x64_epi64(
        _mm256_packs_epi16(GatePass(l, at, rx, ry, rc, t, w), GatePass(l, at + kLanes, rx, ry, rc, t, w)),
        0xD8);
    const auto m = uint32_t(_mm256_movemask_epi8(both));
    out[g >> 1] |= uint64_t(m) << (kPerMask * (g & 1));
  }
  for (int g = 0; g < kProbeWords; ++g) out[g] &= l.open[g];
}

}  // namespace ma::match

#endif
