#pragma once
// Module glue compiled into every deliverable: the module lock count that
// every live object holds, the idle clock that decides unloading, the module
// handle, and corelib's library exports.
//
// The state below is per shared object: every deliverable is built with
// hidden visibility, -fno-gnu-unique and -Bsymbolic, so each one keeps its own
// copy of these inline variables, as each DLL keeps its own globals.
#include <cstdint>
#include "AtomicCounter.h"
#include "CoreApi.h"
#include "Trace.h"
#include "plat/module.h"
#include "plat/time.h"

class Module {
 public:
  // One more live object or explicit lock.
  static void Lock() noexcept { TRACE_ASSERT(mLockCnt.Increment() > 0); }
  // When the count falls to 0 the idle clock starts.
  static void Unlock() noexcept {
    const int32_t cnt = mLockCnt.Decrement();
    TRACE_ASSERT(cnt >= 0);
    if (cnt == 0) __atomic_store_n(&mIdleStart, plat::GetTickCount(), __ATOMIC_RELEASE);
  }
  static plat::HMODULE GetInstance() noexcept {
    TRACE_ASSERT(mhInstance != 0);
    return mhInstance;
  }
  // True when no lock is held and seconds have passed since the idle start
  // (unsigned tick difference, so the counter's wrap does not matter). A
  // module that was never unlocked starts its idle clock here.
  static bool CanUnload(uint32_t seconds) noexcept {
    TRACE_ASSERT(mhInstance != 0);
    if (mLockCnt.Get() != 0) return false;
    const uint32_t now = plat::GetTickCount();
    uint32_t start = __atomic_load_n(&mIdleStart, __ATOMIC_ACQUIRE);
    if (start == 0) {
      start = now;
      __atomic_store_n(&mIdleStart, start, __ATOMIC_RELEASE);
    }
    return now - start >= static_cast<uint64_t>(seconds) * 1000u;
  }
  static int32_t GetLockCount() noexcept { return mLockCnt.Get(); }
  // Tick of the moment the count last fell to 0; 0 = not yet known.
  static uint32_t GetIdleStart() noexcept { return __atomic_load_n(&mIdleStart, __ATOMIC_ACQUIRE); }

 private:
  // Set while the module is being loaded (its static initialisation): the
  // handle of the shared object holding this copy of the glue.
  static plat::HMODULE Attach() noexcept { return plat::ModuleOfAddress(&mIdleStart); }

  static inline AtomicCounter mLockCnt{0};
  static inline uint32_t mIdleStart = 0;
  static inline plat::HMODULE mhInstance = Attach();
};

// corelib's library exports.

// Does nothing and returns 0: deliverables call it from their static
// initialisers so that corelib is loaded with them.
CORELIB_API int DelayLoadMe();

// Registry of live objects for leak hunting: objects still registered when
// corelib is unloaded are reported under their own trace module.
CORELIB_API void TraceObjectRegister(const void* object, zdbg::TraceModule& module, const char* className);
CORELIB_API void TraceObjectUnregister(const void* object);
// Where the object's reference count lives (reported with the leak); ignored
// for an object that is not registered.
CORELIB_API void TraceObjectRefCounter(const void* object, const AtomicCounter* counter);
