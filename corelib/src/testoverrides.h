#pragma once
// What a test may put in place of corelib's own behaviour. The state lives in
// the test-only library corelib_testhooks; corelib.so holds no test code and
// only a weak reference to its accessor, which resolves where a program links
// that library and is null in every other process.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace corelib {

struct TestOverrides {
  // Sees each released block after it has been wiped, before it is freed.
  std::atomic<void (*)(const void* block, size_t bytes)> freeHook{nullptr};
  // Time source of the shared class registry's "last use" stamps (100-ns
  // ticks since 1601); null: the system time.
  std::atomic<uint64_t (*)()> registryClock{nullptr};
};

}  // namespace corelib

// Weak where corelib.so refers to it, a plain definition in the test library.
#ifdef CORELIB_BUILD
extern "C" __attribute__((weak, visibility("default"))) corelib::TestOverrides* FmCorelibTestOverrides();

namespace corelib {
// Null unless the process links the test library; asked once, since every
// freed block asks.
inline TestOverrides* ActiveTestOverrides() {
  static TestOverrides* const overrides = FmCorelibTestOverrides ? FmCorelibTestOverrides() : nullptr;
  return overrides;
}
}  // namespace corelib
#else
extern "C" __attribute__((visibility("default"))) corelib::TestOverrides* FmCorelibTestOverrides();
#endif
