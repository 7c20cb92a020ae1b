#pragma once
// Hooks by which tests replace the window system's clock and its shell.
// Test-only (library platui_testhooks): no product links them.
#include <cstdint>
#include <functional>
#include <string>

namespace plat {

// The window system's clock (UiClockNow, timers) stands still from the
// moment it is switched on and moves only by AdvanceVirtualClock; off, it is
// the real clock again.
void SetVirtualClock(bool on);
bool VirtualClockOn();
// Moves the virtual clock and wakes every thread's message wait.
void AdvanceVirtualClock(uint32_t ms);

// Called instead of ShellExecute's launcher with the verb ("open") and the
// target; its answer is ShellExecute's. An empty function starts the
// launcher again.
using ShellOpenHook = std::function<intptr_t(const std::string& verb, const std::string& file)>;
void SetShellOpenHook(ShellOpenHook hook);

}  // namespace plat
