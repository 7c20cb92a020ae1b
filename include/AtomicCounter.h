#pragma once
// The interlocked 32-bit reference count at the head of every shared
// representation and served object.
#include <cstdint>
#include "Trace.h"

class AtomicCounter {
 public:
  constexpr AtomicCounter() noexcept : rData(0) {}
  constexpr explicit AtomicCounter(int32_t value) noexcept : rData(value) {}
  AtomicCounter(const AtomicCounter&) = delete;
  AtomicCounter& operator=(const AtomicCounter&) = delete;

  // Both return the new value.
  int32_t Increment() noexcept {
    CheckAlignment();
    return __atomic_add_fetch(&rData, 1, __ATOMIC_ACQ_REL);
  }
  int32_t Decrement() noexcept {
    CheckAlignment();
    return __atomic_sub_fetch(&rData, 1, __ATOMIC_ACQ_REL);
  }
  // Returns the old value.
  int32_t PostIncrement() noexcept {
    CheckAlignment();
    return __atomic_fetch_add(&rData, 1, __ATOMIC_ACQ_REL);
  }
  // Sets the value; returns the old one.
  int32_t Exchange(int32_t value) noexcept {
    CheckAlignment();
    return __atomic_exchange_n(&rData, value, __ATOMIC_ACQ_REL);
  }
  int32_t Get() const noexcept {
    CheckAlignment();
    return __atomic_load_n(&rData, __ATOMIC_ACQUIRE);
  }
  int32_t operator++() noexcept { return Increment(); }
  int32_t operator--() noexcept { return Decrement(); }
  int32_t operator++(int) noexcept { return PostIncrement(); }
  operator int32_t() const noexcept { return Get(); }

 private:
  void CheckAlignment() const noexcept { TRACE_ASSERT((reinterpret_cast<uintptr_t>(&rData) % 4) == 0); }
  alignas(4) int32_t rData;
};

static_assert(sizeof(AtomicCounter) == 4);
