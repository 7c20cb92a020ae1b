#pragma once
// FNV-1a, the one quick non-cryptographic hash of names and rows: stable
// across runs and builds, so it may name files and be stored.
#include <cstddef>
#include <cstdint>

namespace plat {

constexpr uint32_t kFnv32Offset = 2166136261u;
constexpr uint32_t kFnv32Prime = 16777619u;
constexpr uint64_t kFnv64Offset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnv64Prime = 0x100000001b3ull;

// Continues the hash h over n bytes (start with kFnv64Offset).
inline uint64_t Fnv1a64(uint64_t h, const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) {
    h ^= b[i];
    h *= kFnv64Prime;
  }
  return h;
}

}  // namespace plat
