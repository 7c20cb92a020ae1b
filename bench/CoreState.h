#pragma once
// The state of the core a benchmark runs on. On the shared development
// machine a core now and then runs the matcher about a fifth slower at the
// same load, for minutes at a time: another tenant of the host then shares
// the core, and a loop of branches the core has learnt takes about twice as
// long. The load average and the steal time show nothing of it, so a figure
// is only comparable with one taken in the same state.
#include <chrono>
#include <cstdint>
#include <vector>

namespace corestate {

namespace detail {

// Time (s) of rounds over pattern, one branch an entry. The empty asm in
// each arm keeps the compiler from turning the branch into a select.
inline double Walk(const std::vector<uint8_t>& pattern, int rounds) {
  const auto start = std::chrono::steady_clock::now();
  uint64_t s = 0;
  for (int r = 0; r < rounds; ++r)
    for (size_t i = 0; i < pattern.size(); ++i) {
      if (pattern[i]) {
        asm volatile("" : "+r"(s));
        s += i;
      } else {
        asm volatile("" : "+r"(s));
        s ^= uint64_t(r);
      }
    }
  asm volatile("" : : "r"(s));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace detail

// Time (ns) a branch of a loop over a pattern of 2,000 random branches,
// once the core has learnt it: a figure of this machine's core in its
// present state, not of the code under test. On the shared development
// machine about 0.3 ns where the core is the benchmark's alone and 0.5 to
// 0.8 ns where it is shared. Some 30 ms.
inline double LearntBranchNs() {
  constexpr size_t kLength = 2000;
  constexpr int kRounds = 20000;
  std::vector<uint8_t> random(kLength);
  uint64_t x = 7;
  for (uint8_t& b : random) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    b = uint8_t((x >> 33) & 1);
  }
  detail::Walk(random, kRounds / 10);  // learnt before it counts
  return detail::Walk(random, kRounds) * 1e9 / (double(kLength) * kRounds);
}

// The core's state over a run: LearntBranchNs at its start (made before the
// timed loop) and at its end, the mean of the two (read after it).
class OverRun {
 public:
  OverRun() : before_(LearntBranchNs()) {}
  double BranchNs() const { return (before_ + LearntBranchNs()) / 2; }

 private:
  double before_;
};

}  // namespace corestate
