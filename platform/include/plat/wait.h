#pragma once
// Waitable objects and waits. Every waitable is backed by a file descriptor
// (or, for cross-process objects without one, polled in short slices); a wait
// is poll() over them. When several are signalled the lowest index wins.
#include <cstddef>
#include <cstdint>
#include <memory>
#include "plat/api.h"

namespace plat {

constexpr uint32_t INFINITE = 0xFFFFFFFF;
constexpr uint32_t WAIT_OBJECT_0 = 0;
constexpr uint32_t WAIT_ABANDONED_0 = 0x80;
constexpr uint32_t WAIT_TIMEOUT = 258;
constexpr uint32_t WAIT_FAILED = 0xFFFFFFFF;

class PLAT_API Waitable {
 public:
  virtual ~Waitable();
  // Descriptor that becomes readable when the object may be signalled, or -1
  // when the object must be polled.
  virtual int PollFd() const = 0;
  // Takes the object when signalled (auto-reset events reset, semaphores
  // count down, mutexes are acquired); false when not signalled.
  virtual bool TryAcquire() = 0;
};

// Manual- or auto-reset event, process-local.
class PLAT_API Event : public Waitable {
 public:
  Event(bool manualReset, bool initialState);
  ~Event() override;
  void Set();
  void Reset();
  bool IsSet() const;
  int PollFd() const override;
  bool TryAcquire() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

class PLAT_API Semaphore : public Waitable {
 public:
  Semaphore(int32_t initial, int32_t maximum);
  ~Semaphore() override;
  // False (last error 298) when the count would pass the maximum.
  bool Release(int32_t count = 1, int32_t* previous = nullptr);
  int PollFd() const override;
  bool TryAcquire() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

// Waits until one object is signalled (WAIT_OBJECT_0 + index, lowest index
// first), or all of them with waitAll, or the time-out (WAIT_TIMEOUT).
PLAT_API uint32_t WaitForMultipleObjects(Waitable* const* objects, size_t count, bool waitAll,
                                         uint32_t timeoutMs);
PLAT_API uint32_t WaitForSingleObject(Waitable& object, uint32_t timeoutMs);

// Like WaitForMultipleObjects, and returns WAIT_OBJECT_0 + count when the
// calling thread's message queue holds a message matching wakeMask (QS_*),
// without removing it.
PLAT_API uint32_t MsgWaitForMultipleObjects(Waitable* const* objects, size_t count, bool waitAll,
                                            uint32_t timeoutMs, uint32_t wakeMask);

}  // namespace plat
