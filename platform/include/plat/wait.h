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
constexpr size_t MAXIMUM_WAIT_OBJECTS = 64;

class PLAT_API Waitable {
 public:
  virtual ~Waitable();
  // Descriptor that becomes readable when the object may be signalled, or -1
  // when the object must be polled.
  virtual int PollFd() const = 0;
  // Takes the object when signalled (auto-reset events reset, semaphores
  // count down, mutexes are acquired); false when not signalled.
  virtual bool TryAcquire() = 0;
  // Gives back what a successful TryAcquire took (an auto-reset event is set
  // again, a semaphore counts up, a mutex is released). A wait for all objects
  // uses it to take all or none; objects whose TryAcquire consumes nothing
  // keep the default, which does nothing.
  virtual void Unacquire();
};

// How an event behaves when a wait takes it: an auto-reset event lets one
// waiter through and resets, a manual-reset one stays set until Reset().
enum class EventReset { kAuto, kManual };
// Whether an event starts set.
enum class EventState { kNotSignalled, kSignalled };

// Manual- or auto-reset event, process-local. Making an event or a
// semaphore throws std::system_error when the process has no descriptor left.
class PLAT_API Event : public Waitable {
 public:
  explicit Event(EventReset reset, EventState initial = EventState::kNotSignalled);
  ~Event() override;
  void Set();
  void Reset();
  bool IsSet() const;
  bool IsManualReset() const;
  int PollFd() const override;
  bool TryAcquire() override;
  void Unacquire() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

class PLAT_API Semaphore : public Waitable {
 public:
  // initial is clamped to 0..maximum; maximum below 1 is taken as 1.
  Semaphore(int32_t initial, int32_t maximum);
  ~Semaphore() override;
  // False (last error 298) when the count would pass the maximum, 87 when
  // count is not positive.
  bool Release(int32_t count = 1, int32_t* previous = nullptr);
  int32_t Count() const;
  int PollFd() const override;
  bool TryAcquire() override;
  void Unacquire() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

// Waits until one object is signalled (WAIT_OBJECT_0 + index, lowest index
// first), or all of them with waitAll (taken together: all or none), or the
// time-out (WAIT_TIMEOUT). WAIT_FAILED with last error 87 for no objects or
// more than MAXIMUM_WAIT_OBJECTS, 6 for a null object.
[[nodiscard]] PLAT_API uint32_t WaitForMultipleObjects(Waitable* const* objects, size_t count, bool waitAll,
                                                       uint32_t timeoutMs);
[[nodiscard]] PLAT_API uint32_t WaitForSingleObject(Waitable& object, uint32_t timeoutMs);

// Like WaitForMultipleObjects, and returns WAIT_OBJECT_0 + count when the
// calling thread's message queue holds a message matching wakeMask (QS_*),
// without removing it (a message already queued returns at once). Objects
// come first when both are ready. count may be 0. With waitAll it returns
// WAIT_OBJECT_0 once all objects are taken and a matching message is queued.
[[nodiscard]] PLAT_API uint32_t MsgWaitForMultipleObjects(Waitable* const* objects, size_t count,
                                                          bool waitAll, uint32_t timeoutMs,
                                                          uint32_t wakeMask);

}  // namespace plat
