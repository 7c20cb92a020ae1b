#pragma once
// Built into two libraries under the same names. Each library must keep its
// own globals, as a DLL does: neither the exported global nor the static of
// the exported inline function may be shared through the loader.
#define MOD_EXPORT extern "C" __attribute__((visibility("default")))

MOD_EXPORT int gModTwinCount;
__attribute__((visibility("default"))) inline int& ModTwinInlineCounter() {
  static int counter = 0;
  return counter;
}

// Both counters, as inline * 1000 + global.
MOD_EXPORT int ModTwinBump() {
  ++gModTwinCount;
  return ++ModTwinInlineCounter() * 1000 + gModTwinCount;
}
