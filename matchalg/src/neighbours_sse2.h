#pragma once
// The two-lane routes of the neighbour preparation and the scans over
// scores and distances: the same operations on the same values as the
// plain loops beside them, lane by lane. Built wherever the target has
// SSE2 (every x86-64); inline so that the loops stay in their callers.
#if defined(__SSE2__)
#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "matcher_internal.h"

namespace ma::match {

// Relative direction codes (as int32) of four directions, two per vector:
// each lane as QuickRel with the octant value o placed in the quadrant of
// (x, y), steep where |y| > |x|; PairBatch::kExact where the approximation
// cannot settle it. Negation is the sign bit's flip either way, and the
// choices are masks: which way they go is no better than a coin toss for
// the branch predictor.
inline __m128i RelsSse2(const __m128d (&o)[2], const __m128d (&steep)[2], const __m128d (&x)[2],
                        const __m128d (&y)[2], const __m128d (&own)[2]) {
  constexpr double kSlack = kApproxAtan2Error * 4;
  const __m128d pi = _mm_set1_pd(kPi), twoPi = _mm_set1_pd(2 * kPi), halfPi = _mm_set1_pd(kPi / 2),
                minusPi = _mm_sub_pd(_mm_setzero_pd(), pi), zero = _mm_setzero_pd(),
                abs = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF)), sign = _mm_set1_pd(-0.0),
                one = _mm_set1_pd(1.0), half = _mm_set1_pd(0.5), slack = _mm_set1_pd(kSlack),
                codeSlack = _mm_set1_pd(kSlack * kAngleToCode), toCode = _mm_set1_pd(kAngleToCode),
                exactCode = _mm_set1_pd(PairBatch::kExact);
  __m128i out[2];
  for (int v = 0; v < 2; ++v) {
    __m128d a = _mm_or_pd(_mm_andnot_pd(steep[v], o[v]), _mm_and_pd(steep[v], _mm_sub_pd(halfPi, o[v])));
    const __m128d fx = _mm_cmplt_pd(x[v], zero);
    a = _mm_or_pd(_mm_andnot_pd(fx, a), _mm_and_pd(fx, _mm_sub_pd(pi, a)));
    a = _mm_xor_pd(a, _mm_and_pd(_mm_cmplt_pd(y[v], zero), sign));
    __m128d w = _mm_sub_pd(a, own[v]);
    const __m128d nearWrap = _mm_cmple_pd(_mm_and_pd(_mm_sub_pd(_mm_and_pd(w, abs), pi), abs), slack);
    const __m128d above = _mm_cmpgt_pd(w, pi), below = _mm_cmplt_pd(w, minusPi);
    w = _mm_or_pd(
        _mm_andnot_pd(_mm_or_pd(above, below), w),
        _mm_or_pd(_mm_and_pd(above, _mm_sub_pd(w, twoPi)), _mm_and_pd(below, _mm_add_pd(w, twoPi))));
    const __m128d u = _mm_mul_pd(w, toCode);
    __m128d fl = _mm_cvtepi32_pd(_mm_cvttpd_epi32(u));
    const __m128d over = _mm_cmpgt_pd(fl, u);
    fl = _mm_or_pd(_mm_andnot_pd(over, fl), _mm_and_pd(over, _mm_sub_pd(fl, one)));
    const __m128d frac = _mm_sub_pd(u, fl);
    const __m128d nearHalf = _mm_cmple_pd(_mm_and_pd(_mm_sub_pd(frac, half), abs), codeSlack);
    const __m128d up = _mm_cmpgt_pd(frac, half);
    const __m128d rel = _mm_or_pd(_mm_andnot_pd(up, fl), _mm_and_pd(up, _mm_add_pd(fl, one)));
    const __m128d exact = _mm_or_pd(nearWrap, nearHalf);
    out[v] = _mm_cvttpd_epi32(_mm_or_pd(_mm_andnot_pd(exact, rel), _mm_and_pd(exact, exactCode)));
  }
  return _mm_unpacklo_epi64(out[0], out[1]);
}

// PairGeometryScalar two pairs at a time: the octant arc tangents side by
// side, both sides of the turn at tan(pi/8) worked out and the lane's own
// kept, so that no branch waits on a division; then each pair's two
// directions side by side.
inline void PairGeometrySse2(PairBatch& b, int m) {
  const __m128d one = _mm_set1_pd(1.0), eighth = _mm_set1_pd(kTanEighth), quarter = _mm_set1_pd(kPi / 4),
                c9 = _mm_set1_pd(kAtanC9), c7 = _mm_set1_pd(kAtanC7), c5 = _mm_set1_pd(kAtanC5),
                c3 = _mm_set1_pd(kAtanC3), half = _mm_set1_pd(0.5),
                abs = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF)), back = _mm_set_pd(-0.0, 0.0);
  for (int k = 0; k < m; k += 2) {
    const __m128d dx = _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b.dx + k))),
                  dy = _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b.dy + k)));
    const __m128d ax = _mm_and_pd(dx, abs), ay = _mm_and_pd(dy, abs);
    __m128d t = _mm_div_pd(_mm_min_pd(ax, ay), _mm_max_pd(ax, ay));
    const __m128d turn = _mm_cmpgt_pd(t, eighth);
    const __m128d bent = _mm_div_pd(_mm_sub_pd(t, one), _mm_add_pd(t, one));
    t = _mm_or_pd(_mm_andnot_pd(turn, t), _mm_and_pd(turn, bent));
    const __m128d z = _mm_mul_pd(t, t);
    __m128d p = _mm_sub_pd(_mm_mul_pd(c9, z), c7);
    p = _mm_add_pd(_mm_mul_pd(p, z), c5);
    p = _mm_sub_pd(_mm_mul_pd(p, z), c3);
    p = _mm_add_pd(_mm_mul_pd(_mm_mul_pd(p, z), t), t);
    const __m128d oct = _mm_add_pd(_mm_and_pd(turn, quarter), p);
    // Positions are 16-bit: the roots stay far below 2^31, where
    // truncation to 32 bits is the scalar route's.
    const __m128d sq = _mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy));
    const __m128i r = _mm_cvttpd_epi32(_mm_add_pd(_mm_sqrt_pd(sq), half));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(b.dist + k), _mm_and_si128(r, _mm_set1_epi32(0xFF)));
    // Lanes: pair k from the minutia and back, then pair k + 1.
    const __m128d steep = _mm_cmpgt_pd(ay, ax),
                  dir = _mm_cvtps_pd(
                      _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b.dir + k)))),
                  own = _mm_cvtps_pd(
                      _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b.own + k))));
    const __m128d o[2] = {_mm_unpacklo_pd(oct, oct), _mm_unpackhi_pd(oct, oct)};
    const __m128d st[2] = {_mm_unpacklo_pd(steep, steep), _mm_unpackhi_pd(steep, steep)};
    const __m128d x[2] = {_mm_xor_pd(_mm_unpacklo_pd(dx, dx), back),
                          _mm_xor_pd(_mm_unpackhi_pd(dx, dx), back)};
    const __m128d y[2] = {_mm_xor_pd(_mm_unpacklo_pd(dy, dy), back),
                          _mm_xor_pd(_mm_unpackhi_pd(dy, dy), back)};
    const __m128d d[2] = {_mm_unpacklo_pd(own, dir), _mm_unpackhi_pd(own, dir)};
    _mm_store_si128(reinterpret_cast<__m128i*>(b.rel + 2 * size_t(k)), RelsSse2(o, st, x, y, d));
  }
}

// The relative directions of list less the mean, wrapped into -pi..pi,
// two at a time without branches: which way an offset wraps is no better
// than a coin toss for the branch predictor. Returns how many it wrote
// (an even count); the caller wraps the rest.
inline int WrapOffsetsSse2(const Neighbour* list, int n, double meanDir, double* off) {
  int k = 0;
  const __m128d mean2 = _mm_set1_pd(meanDir), toAngle = _mm_set1_pd(kCodeToAngle), pi = _mm_set1_pd(kPi),
                minusPi = _mm_set1_pd(-kPi), twoPi = _mm_set1_pd(2 * kPi);
  for (; k + 2 <= n; k += 2) {
    const __m128d x = _mm_sub_pd(_mm_mul_pd(_mm_set_pd(list[k + 1].rel, list[k].rel), toAngle), mean2);
    const __m128d above = _mm_cmpgt_pd(x, pi), below = _mm_cmplt_pd(x, minusPi);
    const __m128d w = _mm_or_pd(
        _mm_andnot_pd(_mm_or_pd(above, below), x),
        _mm_or_pd(_mm_and_pd(above, _mm_sub_pd(x, twoPi)), _mm_and_pd(below, _mm_add_pd(x, twoPi))));
    _mm_storeu_pd(off + k, w);
  }
  return k;
}

// The score of each neighbour of list without its crowding term, two at a
// time: the same operations in the same order as Stats, the distance over
// kNearScore from near. Returns how many
// it wrote (an even count); the caller works out the rest.
inline int DeparturesSse2(const Neighbour* list, int n, long mean, double devDiv, const double* off,
                          double spreadDiv, const NearQuotients& near, double* part) {
  const __m128d abs = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  const __m128d distanceScore = _mm_set1_pd(kDistanceScore), directionScore = _mm_set1_pd(kDirectionScore),
                dev = _mm_set1_pd(devDiv), spread = _mm_set1_pd(spreadDiv);
  int k = 0;
  for (; k + 2 <= n; k += 2) {
    const __m128d gap = _mm_set_pd(double(32L * list[k + 1].dist - mean), double(32L * list[k].dist - mean));
    const __m128d nearPart = _mm_set_pd(near.q[uint8_t(list[k + 1].dist)], near.q[uint8_t(list[k].dist)]);
    const __m128d a = _mm_div_pd(_mm_mul_pd(distanceScore, _mm_and_pd(gap, abs)), dev);
    const __m128d b = _mm_div_pd(_mm_mul_pd(directionScore, _mm_and_pd(_mm_loadu_pd(off + k), abs)), spread);
    _mm_storeu_pd(part + k, _mm_sub_pd(_mm_add_pd(a, b), nearPart));
  }
  return k;
}

// The smallest (kLowest) or largest of the first count scores, four lanes
// at a time, into best; returns how many it has read (0 when fewer than
// four). The caller reads the rest.
template <bool kLowest>
inline int ExtremeOfSse2(const float* v, int count, float& best) {
  auto pick = [](float x, float y) { return kLowest ? std::min(x, y) : std::max(x, y); };
  int j = 0;
  auto pickLanes = [](__m128 x, __m128 y) { return kLowest ? _mm_min_ps(x, y) : _mm_max_ps(x, y); };
  if (count >= 4) {
    // Two running extremes, so that each waits on every other step only.
    __m128 m = _mm_loadu_ps(v), other = m;
    for (j = 4; j + 8 <= count; j += 8) {
      m = pickLanes(m, _mm_loadu_ps(v + j));
      other = pickLanes(other, _mm_loadu_ps(v + j + 4));
    }
    if (j + 4 <= count) {
      m = pickLanes(m, _mm_loadu_ps(v + j));
      j += 4;
    }
    m = pickLanes(m, other);
    // The last four again rather than one by one: reading an entry twice
    // leaves a minimum or maximum as it is.
    if (j < count) {
      m = pickLanes(m, _mm_loadu_ps(v + count - 4));
      j = count;
    }
    alignas(16) float t[4];
    _mm_store_ps(t, m);
    best = pick(pick(t[0], t[1]), pick(t[2], t[3]));
  }
  return j;
}

// AscendingRanks eight entries at a time; returns how many ranks it has
// written (count rounded up to eight: v and rank hold room for them).
inline int AscendingRanksSse2(const float* v, int count, uint8_t* rank) {
  int k = 0;
  for (; k < count; k += 8) {
    // Lanes past count read the padding and are not used.
    const __m128 own0 = _mm_loadu_ps(v + k), own1 = _mm_loadu_ps(v + k + 4);
    __m128i below0 = _mm_setzero_si128(), below1 = _mm_setzero_si128();
    for (int j = 0; j < count; ++j) {
      const __m128 x = _mm_set1_ps(v[j]);
      below0 = _mm_sub_epi32(below0, _mm_castps_si128(_mm_cmplt_ps(x, own0)));
      below1 = _mm_sub_epi32(below1, _mm_castps_si128(_mm_cmplt_ps(x, own1)));
    }
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(below0, below1), _mm_setzero_si128());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rank + k), bytes);
  }
  return k;
}

// EqualBits four entries at a time; returns how many entries it has read.
inline int EqualBitsSse2(const float* v, int count, float x, uint64_t (&bits)[2]) {
  const __m128 want = _mm_set1_ps(x);
  int j = 0;
  for (; j + 4 <= count; j += 4)
    bits[j >> 6] |= uint64_t(_mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(v + j), want))) << (j & 63);
  // The last four again (setting a bit twice changes nothing); they may
  // straddle the two words.
  if (j < count && count >= 4) {
    const int s = count - 4;
    const uint64_t m = uint64_t(_mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(v + s), want)));
    bits[s >> 6] |= m << (s & 63);
    if ((s & 63) + 4 > 64) bits[(s >> 6) + 1] |= m >> (64 - (s & 63));
    j = count;
  }
  return j;
}

// CellOf less the distance bin, for the records at nb, eight at a time:
// the direction bins of a turn's codes, products within sixteen bits.
// Reads and writes whole groups of eight.
inline void DirectionCellsSse2(const Neighbour* nb, int groups, uint16_t* out) {
  static_assert(sizeof(Neighbour) == 8 && (kCodeMask + 1) == 512 &&
                kCodeMask * std::max(kRelBins, kDiffBins) < 65536 &&
                kRelBins * kDiffBins * kDistBins < 32768);
  const __m128i mask = _mm_set1_epi16(kCodeMask), relBins = _mm_set1_epi16(kRelBins),
                diffBins = _mm_set1_epi16(kDiffBins), distBins = _mm_set1_epi16(kDistBins);
  for (int g = 0; g < groups; ++g) {
    const __m128i* p = reinterpret_cast<const __m128i*>(nb + 8 * size_t(g));
    // Two records a load (rel, adiff, dist, index): the first two fields
    // of eight records gathered by a transposition.
    auto fields = [](__m128i a, __m128i b) {
      return _mm_unpacklo_epi16(_mm_unpacklo_epi16(a, b), _mm_unpackhi_epi16(a, b));
    };
    const __m128i low = fields(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                  high = fields(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3));
    auto bin = [&](__m128i v, __m128i bins) {
      return _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(v, mask), bins), 9);
    };
    const __m128i rel = bin(_mm_unpacklo_epi64(low, high), relBins),
                  diff = bin(_mm_unpackhi_epi64(low, high), diffBins);
    const __m128i cell = _mm_mullo_epi16(_mm_add_epi16(_mm_mullo_epi16(rel, diffBins), diff), distBins);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * size_t(g)), cell);
  }
}

// Squared distances from position at to the first n & ~3 of pos into row,
// four at a time; returns how many it wrote. Positions hold x in the low
// half and y in the high half, all within PairCache::kCloseCoord of 0, so
// the differences fit sixteen bits and their sums of squares are exact
// and below PairCache::kFar.
inline size_t SquaredDistancesSse2(const uint32_t* pos, size_t n, uint32_t at, int32_t* row) {
  const __m128i from = _mm_set1_epi32(int32_t(at));
  const size_t whole = n & ~size_t(3);
  for (size_t j = 0; j < whole; j += 4) {
    const __m128i diff = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pos + j)), from);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + j), _mm_madd_epi16(diff, diff));
  }
  return whole;
}

// PairCache::RowBits sixteen entries at a time, the four compare masks
// narrowed to one byte mask; returns how many entries it has read (all
// of them). The row must be readable to n rounded up to sixteen; bits
// past n are cleared.
inline size_t RowBitsSse2(const int32_t* row, size_t n, int32_t lim, uint64_t (&bits)[4]) {
  const __m128i above = _mm_set1_epi32(lim);
  auto over = [&](size_t j) {
    return _mm_cmpgt_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j)), above);
  };
  // Each word gathered in a register: ORed into memory group by group,
  // each group would wait on the last one's store.
  for (size_t w = 0; 64 * w < n; ++w) {
    uint64_t far = 0;
    const size_t end = std::min(n, 64 * w + 64);
    for (size_t j = 64 * w; j < end; j += 16) {
      const __m128i m =
          _mm_packs_epi16(_mm_packs_epi32(over(j), over(j + 4)), _mm_packs_epi32(over(j + 8), over(j + 12)));
      far |= uint64_t(uint32_t(_mm_movemask_epi8(m))) << (j & 63);
    }
    bits[w] = ~far;
  }
  if (n & 63) bits[n >> 6] &= (uint64_t(1) << (n & 63)) - 1;
  return n;
}

}  // namespace ma::match

#endif
