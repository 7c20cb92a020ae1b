#pragma once
// The polling wait of fmtest::WaitUntil, in a header of its own: the set-ups
// that tests and benchmarks share (logonver/tests/FingerLogon.h) use it, and
// the benchmarks do not link fmtest, whose data root and exit checks are the
// test programs' own.
#include <chrono>
#include <functional>
#include <thread>

namespace fmtest {

// Polls done() every 10 ms until it answers true (true) or the limit passes
// (false).
inline bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace fmtest
