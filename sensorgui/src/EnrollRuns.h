#pragma once
// The enrolment's counting, shared by the enrolment dialog and by fmdevice,
// which answers the device without a screen: a swipe is offered to the
// servant after a run of good images, and counts only once a run of "no
// finger" answers shows the finger lifted, so one resting finger is never
// taken for several swipes.
#include <cstdint>

#include "BaseString.h"
#include "Properties.h"

namespace sensorgui {

// Hint codes of Capture that the counting acts on.
constexpr uint32_t kHintGood = 0;
constexpr uint32_t kHintNoFinger = 1;

class EnrollRuns {
 public:
  static constexpr int32_t kSwipesNeeded = 3;

  // The device's settings "EnrollCountGood" (good images before one is
  // offered, less one) and "EnrollCountEmpty" ("no finger" answers that
  // end a swipe), each kept within 1 to 5.
  void Configure(const Properties& values) {
    mGoodCount = values.GetNumber(BaseString("EnrollCountGood"), 2) + 1;
    if (mGoodCount > kMaxCount) mGoodCount = kMaxCount;
    mEmptyCount = values.GetNumber(BaseString("EnrollCountEmpty"), 1);
    if (mEmptyCount > kMaxCount) mEmptyCount = kMaxCount;
    if (mEmptyCount == 0) mEmptyCount = 1;
  }
  uint32_t GoodCount() const { return mGoodCount; }
  uint32_t EmptyCount() const { return mEmptyCount; }
  int32_t Swipes() const { return mSwipes; }
  bool AllSwipes() const { return mSwipes >= kSwipesNeeded; }
  void Restart() {
    mSwipes = 0;
    mGoodRun = mEmptyRun = 0;
  }
  // While capturing: whether this hint completes a run of good images (the
  // image is then offered to Accept); any other hint breaks the run.
  bool GoodRunEnds(uint32_t hint) { return RunEnds(hint == kHintGood, mGoodRun, mGoodCount); }
  // After an accepted swipe: whether this hint completes the run of "no
  // finger" answers; the swipe then counts.
  bool Lifted(uint32_t hint) {
    if (!RunEnds(hint == kHintNoFinger, mEmptyRun, mEmptyCount)) return false;
    ++mSwipes;
    return true;
  }

 private:
  // A run of matching hints: broken by any other, ended (and begun again)
  // at count.
  static bool RunEnds(bool matches, uint32_t& run, uint32_t count) {
    if (!matches) {
      run = 0;
      return false;
    }
    if (++run < count) return false;
    run = 0;
    return true;
  }

  static constexpr uint32_t kMaxCount = 5;
  uint32_t mGoodCount = 3;
  uint32_t mEmptyCount = 1;
  int32_t mSwipes = 0;
  uint32_t mGoodRun = 0;
  uint32_t mEmptyRun = 0;
};

}  // namespace sensorgui
