#pragma once
// What a test may put in place of the machine's answers. The state lives in
// the test-only library platform_testhooks; platform.so holds no test code
// and only a weak reference to its accessor, which resolves where a program
// links that library and is null in every other process, where the real
// answers hold.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "plat/process.h"

namespace plat {

struct TestOverrides {
  std::atomic<int> administrator{-1};  // 1 yes, 0 no, -1 the real answer
  std::atomic<bool> tickOffsetSet{false};
  std::atomic<uint32_t> tickOffset{0};
  std::atomic<uint32_t> acp{0};  // 0: the default page
  // DataRoot() computes the root again whenever this moves.
  std::atomic<uint32_t> dataRootGeneration{0};
  // Every n-th making of an event descriptor, or of a thread, fails as when
  // the process is out of them; 0 none.
  std::atomic<uint32_t> failEventEvery{0};
  std::atomic<uint32_t> failThreadEvery{0};
  std::atomic<uint32_t> eventsMade{0};
  std::atomic<uint32_t> threadsMade{0};
  std::mutex lock;            // guards the members below
  std::string unitDirectory;  // "" the real folder
  bool osVersionSet = false;
  OsVersion osVersion{};
};

}  // namespace plat

// Weak where platform.so refers to it, a plain definition in the test library.
#ifdef PLATFORM_BUILD
extern "C" __attribute__((weak, visibility("default"))) plat::TestOverrides* FmPlatformTestOverrides();

namespace plat {
// Null unless the process links the test library.
inline TestOverrides* ActiveTestOverrides() {
  return FmPlatformTestOverrides ? FmPlatformTestOverrides() : nullptr;
}
}  // namespace plat
#else
extern "C" __attribute__((visibility("default"))) plat::TestOverrides* FmPlatformTestOverrides();
#endif
