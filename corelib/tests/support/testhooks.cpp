// The test hooks of corelib. One object file: a program that calls any hook
// links the accessor corelib.so looks for, and exports it to it.
#include "corelib/testhooks.h"

#include "testoverrides.h"

extern "C" __attribute__((visibility("default"))) corelib::TestOverrides* FmCorelibTestOverrides() {
  static corelib::TestOverrides overrides;
  return &overrides;
}

namespace corelib {

FreeHook SetFreeHookForTest(FreeHook hook) noexcept {
  return FmCorelibTestOverrides()->freeHook.exchange(hook, std::memory_order_acq_rel);
}

void SetSharedRegistryClockForTest(uint64_t (*clock)()) {
  FmCorelibTestOverrides()->registryClock.store(clock, std::memory_order_release);
}

}  // namespace corelib
