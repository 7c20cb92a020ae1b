#pragma once
// Hooks by which tests watch and steer corelib. Test-only (library
// corelib_testhooks): no product links them.
#include <cstddef>
#include <cstdint>

namespace corelib {

// Tests watch released blocks: the hook sees each block after it has been
// wiped and before it is freed. Returns the previous hook.
using FreeHook = void (*)(const void* block, size_t bytes);
FreeHook SetFreeHookForTest(FreeHook hook) noexcept;

// The shared class registry stamps "last use" with clock (100-ns ticks since
// 1601) in place of the system time; null restores the system time.
void SetSharedRegistryClockForTest(uint64_t (*clock)());

}  // namespace corelib
