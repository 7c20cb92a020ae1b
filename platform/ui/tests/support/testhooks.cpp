// The test hooks of the window system. One object file: a program that calls
// any hook links the accessor platui.so looks for, and exports it to it.
#include "plat/uitesthooks.h"

#include "testoverrides.h"

extern "C" __attribute__((visibility("default"))) plat::UiTestOverrides* FmPlatuiTestOverrides() {
  static auto* overrides = new plat::UiTestOverrides;  // read during exit too
  return overrides;
}

namespace plat {

void SetVirtualClock(bool on) {
  UiTestOverrides* o = FmPlatuiTestOverrides();
  if (on && !o->virtualClock.load()) {
    auto realNow = o->realNow.load();
    o->virtualNow.store(realNow ? realNow() : 0);
  }
  o->virtualClock.store(on);
}

bool VirtualClockOn() { return FmPlatuiTestOverrides()->virtualClock.load(); }

void AdvanceVirtualClock(uint32_t ms) {
  UiTestOverrides* o = FmPlatuiTestOverrides();
  o->virtualNow.fetch_add(ms);
  if (auto wake = o->wakeThreads.load()) wake();
}

void SetShellOpenHook(ShellOpenHook hook) {
  UiTestOverrides* o = FmPlatuiTestOverrides();
  std::lock_guard<std::mutex> g(o->lock);
  o->shellOpen = std::move(hook);
}

}  // namespace plat
