#pragma once
// Bentley and McIlroy, "Engineering a sort function" (1993). The order in
// which it leaves equal elements feeds into matching results, so it is kept
// exactly as published rather than replaced by std::sort. A template, so
// that callers with a fixed element size and a comparison the compiler can
// see get both folded in; Sort (matcher.h) is the same with a comparison
// through a pointer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ma::sorting {

// From this many elements the pivot is the median of three medians.
constexpr size_t kNintherFrom = 40;
// Below this many the elements are inserted one by one.
constexpr size_t kInsertBelow = 7;

// kSize: the element size when fixed at compile time (0: es holds it); a
// fixed size lets the swaps and the pointer steps fold to constants.
template <class Cmp, size_t kSize = 0>
struct Sorter {
  size_t elemSize;
  Cmp cmp;
  bool words;

  size_t Es() const { return kSize ? kSize : elemSize; }
  void SwapN(char* a, char* b, size_t n) const {
    if constexpr (kSize % 8 == 0 && kSize > 0) {
      for (size_t i = 0; i < n; i += 8) {
        uint64_t t, u;
        std::memcpy(&t, a + i, 8);
        std::memcpy(&u, b + i, 8);
        std::memcpy(a + i, &u, 8);
        std::memcpy(b + i, &t, 8);
      }
      return;
    }
    if (words) {
      for (size_t i = 0; i < n; i += 4) {
        uint32_t t;
        std::memcpy(&t, a + i, 4);
        std::memcpy(a + i, b + i, 4);
        std::memcpy(b + i, &t, 4);
      }
    } else {
      for (size_t i = 0; i < n; ++i) {
        const char t = a[i];
        a[i] = b[i];
        b[i] = t;
      }
    }
  }
  void Swap(char* a, char* b) const { SwapN(a, b, Es()); }
  void VecSwap(char* a, char* b, size_t n) const {
    if (n > 0) SwapN(a, b, n);
  }
  char* Med3(char* a, char* b, char* c) const {
    return cmp(a, b) < 0 ? (cmp(b, c) < 0 ? b : (cmp(a, c) < 0 ? c : a))
                         : (cmp(b, c) > 0 ? b : (cmp(a, c) < 0 ? a : c));
  }

  // What the insertion below leaves for n (1 <= n < kInsertBelow)
  // elements, equal ones in their order: each goes straight to its rank,
  // counted without branches, where an insertion's steps are no better
  // than coin tosses for the branch predictor. For a fixed size only, with
  // the comparison inlined (through a pointer the counting would cost more
  // than it saves).
  void Rank(char* a, size_t n) const {
    static_assert(kSize > 0);
    constexpr size_t kRoom = kInsertBelow - 1;
    if constexpr (requires(const char* p) { Cmp::Key(p); }) {
      // A comparison may give a static Key: an int in the comparison's
      // order, of magnitude below 2^27. Each element's key with its
      // position below it: all distinct, in the order the insertion
      // leaves, so a rank is one comparison a pair, four pairs at a time.
      // The elements are read first, then written straight to their
      // places; room past n goes to a spare.
      static_assert(kRoom <= 8);
      alignas(16) int32_t key[8];
      char was[kRoom][kSize];
      for (size_t k = 0; k < 8; ++k)
        key[k] = k < n ? int32_t(Cmp::Key(a + k * kSize) * 8 + int32_t(k)) : INT32_MAX;
      for (size_t k = 0; k < kRoom; ++k) std::memcpy(was[k], a + std::min(k, n - 1) * kSize, kSize);
      alignas(16) int32_t rank[8];
#if defined(__SSE2__)
      const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(key)),
                    high = _mm_load_si128(reinterpret_cast<const __m128i*>(key + 4));
      __m128i below0 = _mm_setzero_si128(), below1 = _mm_setzero_si128();
      for (size_t j = 0; j < kRoom; ++j) {
        const __m128i x = _mm_set1_epi32(key[j]);
        below0 = _mm_sub_epi32(below0, _mm_cmpgt_epi32(low, x));
        below1 = _mm_sub_epi32(below1, _mm_cmpgt_epi32(high, x));
      }
      _mm_store_si128(reinterpret_cast<__m128i*>(rank), below0);
      _mm_store_si128(reinterpret_cast<__m128i*>(rank + 4), below1);
#else
      for (size_t i = 0; i < kRoom; ++i) {
        rank[i] = 0;
        for (size_t j = 0; j < kRoom; ++j) rank[i] += int32_t(key[j] < key[i]);
      }
#endif
      char spare[kSize];
      for (size_t i = 0; i < kRoom; ++i)
        std::memcpy(i < n ? a + size_t(rank[i]) * kSize : spare, was[i], kSize);
      return;
    }
    // Room past n repeats the last element and ranks after the others.
    char was[kRoom][kSize];
    for (size_t k = 0; k < kRoom; ++k) std::memcpy(was[k], a + std::min(k, n - 1) * kSize, kSize);
    char out[kRoom][kSize];
    for (size_t i = 0; i < kRoom; ++i) {
      size_t rank = 0;
      for (size_t j = 0; j < kRoom; ++j) {
        const int c = cmp(was[j], was[i]);
        rank += size_t(j < n) & (size_t(c < 0) | size_t(j < i && c == 0));
      }
      const size_t used = size_t(0) - size_t(i < n);
      std::memcpy(out[(rank & used) | (i & ~used)], was[i], kSize);
    }
    for (size_t k = 0; k < n; ++k) std::memcpy(a + k * kSize, out[k], kSize);
  }

  void Run(char* a, size_t n) const {
    const size_t es = Es();
    for (;;) {
      if (n < kInsertBelow) {
        if constexpr (kSize > 0) {
          if (n > 1) Rank(a, n);
        } else {
          for (char* pm = a + es; pm < a + n * es; pm += es)
            for (char* pl = pm; pl > a && cmp(pl - es, pl) > 0; pl -= es) Swap(pl, pl - es);
        }
        return;
      }
      char* pm = a + (n / 2) * es;
      if (n > 7) {
        char* pl = a;
        char* pn = a + (n - 1) * es;
        if (n > kNintherFrom) {
          const size_t d = (n / 8) * es;
          pl = Med3(pl, pl + d, pl + 2 * d);
          pm = Med3(pm - d, pm, pm + d);
          pn = Med3(pn - 2 * d, pn - d, pn);
        }
        pm = Med3(pl, pm, pn);
      }
      Swap(a, pm);
      char* pa = a + es;
      char* pb = pa;
      char* pc = a + (n - 1) * es;
      char* pd = pc;
      int r;
      for (;;) {
        while (pb <= pc && (r = cmp(pb, a)) <= 0) {
          if (r == 0) {
            Swap(pa, pb);
            pa += es;
          }
          pb += es;
        }
        while (pb <= pc && (r = cmp(pc, a)) >= 0) {
          if (r == 0) {
            Swap(pc, pd);
            pd -= es;
          }
          pc -= es;
        }
        if (pb > pc) break;
        Swap(pb, pc);
        pb += es;
        pc -= es;
      }
      char* pn = a + n * es;
      size_t s =
          static_cast<size_t>(pa - a) < static_cast<size_t>(pb - pa) ? size_t(pa - a) : size_t(pb - pa);
      VecSwap(a, pb - s, s);
      const size_t right = size_t(pn - pd) - es;
      s = size_t(pd - pc) < right ? size_t(pd - pc) : right;
      VecSwap(pb, pn - s, s);
      if (size_t(pb - pa) > es) Run(a, size_t(pb - pa) / es);
      if (size_t(pd - pc) > es) {
        const size_t len = size_t(pd - pc);
        a = pn - len;
        n = len / es;
        continue;
      }
      return;
    }
  }
};

template <class Cmp, size_t kSize = 0>
void SortWith(void* base, size_t n, size_t size, Cmp cmp) {
  if (!base || n < 2 || size == 0) return;
  Sorter<Cmp, kSize> s{size, cmp, (reinterpret_cast<uintptr_t>(base) % 4 == 0) && size % 4 == 0};
  s.Run(static_cast<char*>(base), n);
}

}  // namespace ma::sorting

namespace ma {

// Sort's order, ties included, with cmp (on two const void*, as Sort's)
// inlined and the element size fixed.
template <class T, class Cmp>
void SortInline(T* base, size_t n, Cmp cmp) {
  sorting::SortWith<Cmp, sizeof(T)>(base, n, sizeof(T), cmp);
}

}  // namespace ma
