// Small angle and sector helpers the matcher and its callers share.
#include <algorithm>

#include "matchalg/matcher.h"
#include "matcher_internal.h"

namespace ma {

double WrapAngle(double x) { return match::Wrap(x); }

void SectorAdd(int hist[8], int d) {
  int s = d / 64;
  if (d < 0) s += 7;
  if (s >= 0 && s < 8) ++hist[s];
}

int LongestSectorRun(const int hist[8]) {
  int run = 0, best = 0;
  for (int k = 0; k < 12; ++k) {
    if (hist[k % 8] > 0) {
      ++run;
    } else {
      best = std::max(best, run);
      run = 0;
    }
  }
  return run >= 9 ? 8 : best;
}

}  // namespace ma
