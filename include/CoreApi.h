#pragma once
// Export macro of corelib.so and the block allocator every shared
// representation (strings, binaries) goes through.
#include <cstddef>

#define CORELIB_API __attribute__((visibility("default")))

namespace corelib {

// Allocates a block for a shared representation; null when out of memory.
CORELIB_API void* AllocBlock(size_t bytes) noexcept;
// Overwrites the block with zeros, then frees it: representations carry
// secrets, so no freed block keeps its bytes.
CORELIB_API void WipeAndFree(void* block, size_t bytes) noexcept;
// Ends the process after a failed allocation of a representation (there is
// no recovery path); traces and asserts first.
[[noreturn]] CORELIB_API void AllocationFailed(const char* what, size_t rounded, size_t requested) noexcept;

}  // namespace corelib
