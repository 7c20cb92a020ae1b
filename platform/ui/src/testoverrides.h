#pragma once
// What a test may put in place of the window system's own behaviour. The
// state lives in the test-only library platui_testhooks; platui.so holds no
// test code and only a weak reference to its accessor, which resolves where
// a program links that library and is null in every other process.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace plat {

struct UiTestOverrides {
  // The window system's clock stands still at virtualNow while virtualClock
  // is on, so that timers fire only as a test moves it.
  std::atomic<bool> virtualClock{false};
  std::atomic<uint64_t> virtualNow{0};
  std::mutex lock;  // guards shellOpen
  // Answers ShellExecute's "open" in place of the desktop's launcher.
  std::function<intptr_t(const std::string& verb, const std::string& file)> shellOpen;
  // Handed over by platui.so as it loads, so that a test may switch and move
  // the clock before any window exists: the real clock, and the wake-up of
  // every thread's message wait for a clock that moved.
  std::atomic<uint64_t (*)()> realNow{nullptr};
  std::atomic<void (*)()> wakeThreads{nullptr};
};

}  // namespace plat

// Weak where platui.so refers to it, a plain definition in the test library.
#ifdef PLATUI_BUILD
extern "C" __attribute__((weak, visibility("default"))) plat::UiTestOverrides* FmPlatuiTestOverrides();

namespace plat::internal {
// Null unless the process links the test library; asked once, since the
// clock asks on every read.
inline UiTestOverrides* ActiveTestOverrides() {
  static UiTestOverrides* const overrides = FmPlatuiTestOverrides ? FmPlatuiTestOverrides() : nullptr;
  return overrides;
}
}  // namespace plat::internal
#else
extern "C" __attribute__((visibility("default"))) plat::UiTestOverrides* FmPlatuiTestOverrides();
#endif
