// Events, semaphores and the wait over several waitables: poll() over their
// descriptors, then take the first signalled one in index order.
#include "plat/wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

#include "plat/error.h"
#include "plat/thread.h"

namespace plat {

namespace internal {

// Something a wait watches besides its objects (the message queue).
struct ExtraWaitSlot {
  int fd;                    // readable when it may be ready
  bool (*ready)(void* ctx);  // true when ready; may clear fd's readiness first
  void* ctx;
};

uint32_t WaitCore(Waitable* const* objects, size_t count, bool waitAll, uint32_t timeoutMs,
                  const ExtraWaitSlot* extra);

// Serialises the take-all-or-none step of waits for all objects against the
// operations that could observe its transient state.
std::mutex& AcquireAllLock() {
  static std::mutex* lock = new std::mutex;  // immortal: waits may run during exit
  return *lock;
}

}  // namespace internal

namespace {

// How often objects without a descriptor are looked at during a wait.
constexpr int kPollSliceMs = 4;

// Out of descriptors the object cannot be made: its maker fails, not the
// process, which may go on serving others.
int NewEventFd(unsigned initial, int flags) {
  int fd = -1;
  if (FailMaking(Making::kEventDescriptor))
    errno = EMFILE;
  else
    fd = eventfd(initial, EFD_CLOEXEC | EFD_NONBLOCK | flags);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot make an event descriptor");
  return fd;
}

void WriteCount(int fd, uint64_t n) {
  while (write(fd, &n, sizeof n) < 0 && errno == EINTR) {
  }
}

bool ReadCount(int fd, uint64_t* n) {
  for (;;) {
    if (read(fd, n, sizeof *n) == static_cast<ssize_t>(sizeof *n)) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

Waitable::~Waitable() = default;
void Waitable::Unacquire() {}

// ---- Event ----
// Manual reset: the descriptor holds a count > 0 exactly while set (flag and
// count change together under the lock). Auto reset: reading the descriptor
// takes the event atomically, so two waiters never both get one Set.
struct Event::Impl {
  bool manual;
  int fd;
  mutable std::mutex lock;
  std::atomic<bool> set{false};  // manual reset only
};

Event::Event(EventReset reset, EventState initial) : mImpl(std::make_unique<Impl>()) {
  const bool manualReset = reset == EventReset::kManual;
  const bool initialState = initial == EventState::kSignalled;
  mImpl->manual = manualReset;
  mImpl->fd = NewEventFd(initialState ? 1 : 0, 0);
  mImpl->set = manualReset && initialState;
}

Event::~Event() { close(mImpl->fd); }

void Event::Set() {
  if (mImpl->manual) {
    std::lock_guard<std::mutex> g(mImpl->lock);
    if (!mImpl->set) {
      WriteCount(mImpl->fd, 1);
      mImpl->set = true;
    }
  } else {
    WriteCount(mImpl->fd, 1);  // several sets before a wait still count as one
  }
}

void Event::Reset() {
  uint64_t n;
  if (mImpl->manual) {
    std::lock_guard<std::mutex> g(mImpl->lock);
    if (mImpl->set) {
      ReadCount(mImpl->fd, &n);
      mImpl->set = false;
    }
  } else {
    ReadCount(mImpl->fd, &n);
  }
}

bool Event::IsSet() const {
  if (mImpl->manual) return mImpl->set;
  pollfd p{mImpl->fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

bool Event::IsManualReset() const { return mImpl->manual; }
int Event::PollFd() const { return mImpl->fd; }

bool Event::TryAcquire() {
  if (mImpl->manual) return mImpl->set;
  uint64_t n;
  return ReadCount(mImpl->fd, &n);
}

void Event::Unacquire() {
  if (!mImpl->manual) Set();
}

// ---- Semaphore ----
// The descriptor is a semaphore-mode eventfd: each read takes one unit. The
// count beside it is kept under the lock so that Release can check the maximum.
struct Semaphore::Impl {
  int fd;
  int32_t maximum;
  mutable std::mutex lock;
  int32_t count;
};

Semaphore::Semaphore(int32_t initial, int32_t maximum) : mImpl(std::make_unique<Impl>()) {
  if (maximum < 1) maximum = 1;
  if (initial < 0) initial = 0;
  if (initial > maximum) initial = maximum;
  mImpl->maximum = maximum;
  mImpl->count = initial;
  mImpl->fd = NewEventFd(static_cast<unsigned>(initial), EFD_SEMAPHORE);
}

Semaphore::~Semaphore() { close(mImpl->fd); }

bool Semaphore::Release(int32_t count, int32_t* previous) {
  if (count <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::lock_guard<std::mutex> all(internal::AcquireAllLock());
  std::lock_guard<std::mutex> g(mImpl->lock);
  if (count > mImpl->maximum - mImpl->count) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return false;
  }
  if (previous) *previous = mImpl->count;
  mImpl->count += count;
  WriteCount(mImpl->fd, static_cast<uint64_t>(count));
  return true;
}

int32_t Semaphore::Count() const {
  std::lock_guard<std::mutex> g(mImpl->lock);
  return mImpl->count;
}

int Semaphore::PollFd() const { return mImpl->fd; }

bool Semaphore::TryAcquire() {
  std::lock_guard<std::mutex> g(mImpl->lock);
  if (mImpl->count == 0) return false;
  uint64_t n;
  if (!ReadCount(mImpl->fd, &n)) return false;
  --mImpl->count;
  return true;
}

void Semaphore::Unacquire() {
  std::lock_guard<std::mutex> g(mImpl->lock);
  ++mImpl->count;
  WriteCount(mImpl->fd, 1);
}

// ---- Waits ----
namespace internal {

namespace {

using Clock = std::chrono::steady_clock;

// Takes the first ready object (or the extra slot, at index count).
// Returns its index, or -1.
long TakeFirst(Waitable* const* objects, size_t count, const ExtraWaitSlot* extra) {
  for (size_t i = 0; i < count; ++i) {
    if (objects[i]->TryAcquire()) {
      // An earlier object may have been signalled while the later ones were
      // looked at (a thread that sets an event and then ends): it was
      // signalled first, so it wins and the later one is given back.
      for (size_t j = 0; j < i; ++j) {
        if (objects[j]->TryAcquire()) {
          objects[i]->Unacquire();
          return static_cast<long>(j);
        }
      }
      return static_cast<long>(i);
    }
  }
  if (extra && extra->ready(extra->ctx)) {
    for (size_t j = 0; j < count; ++j) {
      if (objects[j]->TryAcquire()) return static_cast<long>(j);
    }
    return static_cast<long>(count);
  }
  return -1;
}

// Takes every object or none. Returns -1 when all were taken, else the index of
// the first one that was not ready (count for the extra slot).
long TakeAll(Waitable* const* objects, size_t count, const ExtraWaitSlot* extra) {
  if (extra && !extra->ready(extra->ctx)) return static_cast<long>(count);
  std::lock_guard<std::mutex> g(AcquireAllLock());
  for (size_t i = 0; i < count; ++i) {
    if (!objects[i]->TryAcquire()) {
      for (size_t j = i; j-- > 0;) objects[j]->Unacquire();
      return static_cast<long>(i);
    }
  }
  return -1;
}

}  // namespace

uint32_t WaitCore(Waitable* const* objects, size_t count, bool waitAll, uint32_t timeoutMs,
                  const ExtraWaitSlot* extra) {
  if ((count == 0 && !extra) || count > MAXIMUM_WAIT_OBJECTS || (count > 0 && !objects)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // The same object twice in a wait for all could never be taken twice.
  for (size_t i = 0; i < count; ++i) {
    if (!objects[i]) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    if (waitAll) {
      for (size_t j = 0; j < i; ++j) {
        if (objects[j] == objects[i]) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return WAIT_FAILED;
        }
      }
    }
  }

  const bool infinite = timeoutMs == INFINITE;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(infinite ? 0 : timeoutMs);
  std::vector<pollfd> fds;
  fds.reserve(count + 1);

  for (;;) {
    long blocker = -1;  // waitAll: the object that kept the wait from finishing
    if (waitAll) {
      blocker = TakeAll(objects, count, extra);
      if (blocker < 0) return WAIT_OBJECT_0;
    } else {
      long i = TakeFirst(objects, count, extra);
      if (i >= 0) return WAIT_OBJECT_0 + static_cast<uint32_t>(i);
    }

    int waitMs = -1;
    if (!infinite) {
      auto leftUs = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
      if (leftUs <= 0) return WAIT_TIMEOUT;
      // Round up so that a wait never ends before its time-out.
      waitMs = static_cast<int>(
          std::chrono::ceil<std::chrono::milliseconds>(std::chrono::microseconds(leftUs)).count());
    }

    // Any: watch every object. All: watch only the one that was not ready;
    // the others are taken again once it is.
    fds.clear();
    bool sliced = false;
    auto watch = [&](int fd) {
      if (fd < 0) {
        sliced = true;
      } else {
        fds.push_back(pollfd{fd, POLLIN, 0});
      }
    };
    if (waitAll) {
      if (static_cast<size_t>(blocker) == count) {
        watch(extra->fd);
      } else {
        watch(objects[blocker]->PollFd());
      }
    } else {
      for (size_t i = 0; i < count; ++i) watch(objects[i]->PollFd());
      if (extra) watch(extra->fd);
    }
    if (sliced && (waitMs < 0 || waitMs > kPollSliceMs)) waitMs = kPollSliceMs;

    int r = poll(fds.data(), fds.size(), waitMs);
    if (r < 0 && errno != EINTR) {
      SetLastErrorFromErrno(errno);
      return WAIT_FAILED;
    }
  }
}

}  // namespace internal

uint32_t WaitForMultipleObjects(Waitable* const* objects, size_t count, bool waitAll, uint32_t timeoutMs) {
  return internal::WaitCore(objects, count, waitAll, timeoutMs, nullptr);
}

uint32_t WaitForSingleObject(Waitable& object, uint32_t timeoutMs) {
  Waitable* p = &object;
  return internal::WaitCore(&p, 1, false, timeoutMs, nullptr);
}

}  // namespace plat
