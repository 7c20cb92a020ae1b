// The sort with a comparison through a pointer, and the neighbour sort.
#include "matchalg/matcher.h"
#include "sorter.h"

namespace ma {

void Sort(void* base, size_t n, size_t size, SortCmp cmp) { sorting::SortWith(base, n, size, cmp); }

void SortNeighbours(Neighbour* list, size_t n) {
  // The comparison inlined; the order, ties included, is Sort's with a
  // comparison of the distances.
  struct ByDistance {
    int operator()(const void* a, const void* b) const {
      return static_cast<const Neighbour*>(a)->dist - static_cast<const Neighbour*>(b)->dist;
    }
    // The order above as a number, for the short runs' ranks.
    static int Key(const void* a) { return static_cast<const Neighbour*>(a)->dist; }
  };
  static_assert(sizeof(Neighbour) == 8);
  SortInline(list, n, ByDistance{});
}

}  // namespace ma
