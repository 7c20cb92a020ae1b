// The per-thread message queue: posted messages, their queue status bits and
// the waits that wake on them.
//
// Each queue has two descriptors: one readable while the queue is not empty
// (for callers that poll it with other descriptors), and one that a post
// makes readable and a wait drains before it looks at the queue, so that a
// wait for some kinds of messages sleeps while only other kinds are queued.
// Other sources (sent messages, timers, paint) add their status bits through
// Status() and wake waits through Wake().
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "plat/error.h"
#include "plat/thread.h"
#include "plat/time.h"
#include "plat/wait.h"

namespace plat {

namespace internal {
struct ExtraWaitSlot {
  int fd;
  bool (*ready)(void* ctx);
  void* ctx;
};
uint32_t WaitCore(Waitable* const* objects, size_t count, bool waitAll, uint32_t timeoutMs,
                  const ExtraWaitSlot* extra);
bool RegisterCurrentThread();           // thread.cpp; false once the thread is ending
void PinModuleOf(const void* address);  // module.cpp
}  // namespace internal

namespace {

constexpr uint32_t WM_PAINT = 0x000F;
constexpr uint32_t WM_NCMOUSEMOVE = 0x00A0;
constexpr uint32_t WM_NCMOUSELAST = 0x00AD;
constexpr uint32_t WM_KEYFIRST = 0x0100;
constexpr uint32_t WM_KEYLAST = 0x0109;
constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WM_MOUSELAST = 0x020E;
constexpr uint32_t WM_HOTKEY = 0x0312;

// Windows refuses posts beyond this many queued messages.
constexpr size_t kMaxPosted = 10000;

int NewFd() {
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) abort();
  return fd;
}

void Signal(int fd) {
  uint64_t one = 1;
  while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void Drain(int fd) {
  uint64_t n;
  while (read(fd, &n, sizeof n) < 0 && errno == EINTR) {
  }
}

class MessageQueue {
 public:
  explicit MessageQueue(uint32_t tid) : mTid(tid), mLevelFd(NewFd()), mWakeFd(NewFd()) {}
  ~MessageQueue() {
    close(mLevelFd);
    close(mWakeFd);
  }
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  uint32_t Tid() const { return mTid; }
  int LevelFd() const { return mLevelFd; }
  int WakeFd() const { return mWakeFd; }

  bool Post(const Msg& msg) {
    std::lock_guard<std::mutex> g(mLock);
    if (mPosted.size() >= kMaxPosted) {
      SetLastError(ERROR_NOT_ENOUGH_QUOTA);
      return false;
    }
    if (mPosted.empty()) Signal(mLevelFd);
    mPosted.push_back(Queued{msg, QueueStatusOfMessage(msg.message) | QS_ALLPOSTMESSAGE});
    Signal(mWakeFd);
    return true;
  }

  bool Peek(Msg* out, uint32_t filterMin, uint32_t filterMax, bool remove,
            bool (*accept)(const Msg&, void*) = nullptr, void* ctx = nullptr) {
    std::lock_guard<std::mutex> g(mLock);
    bool all = filterMin == 0 && filterMax == 0;
    for (auto it = mPosted.begin(); it != mPosted.end(); ++it) {
      if (!all && (it->msg.message < filterMin || it->msg.message > filterMax)) continue;
      if (accept && !accept(it->msg, ctx)) continue;
      if (out) *out = it->msg;
      if (remove) {
        mPosted.erase(it);
        if (mPosted.empty()) Drain(mLevelFd);
      }
      return true;
    }
    return false;
  }

  uint32_t Status(uint32_t* nextDueMs = nullptr);

  // Makes the owner's current wait look at the queue again.
  void Wake() { Signal(mWakeFd); }

 private:
  struct Queued {
    Msg msg;
    uint32_t status;
  };
  const uint32_t mTid;
  const int mLevelFd;
  const int mWakeFd;
  std::mutex mLock;
  std::deque<Queued> mPosted;
};

std::atomic<QueueStatusSource> gStatusSource{nullptr};

uint32_t MessageQueue::Status(uint32_t* nextDueMs) {
  uint32_t bits = 0;
  {
    std::lock_guard<std::mutex> g(mLock);
    for (const auto& q : mPosted) bits |= q.status;
  }
  uint32_t due = INFINITE;
  if (QueueStatusSource source = gStatusSource.load()) bits |= source(mTid, &due);
  if (nextDueMs) *nextDueMs = due;
  return bits;
}

struct Registry {
  std::mutex lock;
  std::unordered_map<uint32_t, std::shared_ptr<MessageQueue>> queues;
};

Registry& TheRegistry() {
  static Registry* r = new Registry;  // immortal: threads end during exit too
  return *r;
}

// The owner's own reference; the registry keeps the queue alive.
thread_local MessageQueue* tQueue = nullptr;

// The calling thread's queue, created on first use; null once the thread is
// ending (its queue is gone and must not come back).
MessageQueue* CurrentQueue() {
  if (tQueue) return tQueue;
  if (!internal::RegisterCurrentThread()) return nullptr;
  uint32_t tid = GetCurrentThreadId();
  auto q = std::make_shared<MessageQueue>(tid);
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  r.queues[tid] = q;
  tQueue = q.get();
  return tQueue;
}

struct WakeCheck {
  MessageQueue* queue;
  uint32_t mask;
};

bool QueueReady(void* ctx) {
  auto* c = static_cast<WakeCheck*>(ctx);
  // Drain first: a post after the look below makes the descriptor readable again.
  Drain(c->queue->WakeFd());
  return (c->queue->Status() & c->mask) != 0;
}

}  // namespace

namespace internal {
// Called on the ending thread after its end hooks ran.
void DropThreadQueue(uint32_t tid) {
  if (!tQueue) return;
  std::shared_ptr<MessageQueue> keep;  // closed outside the registry lock
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.queues.find(tid);
    if (it != r.queues.end() && it->second.get() == tQueue) {
      keep = std::move(it->second);
      r.queues.erase(it);
    }
  }
  tQueue = nullptr;
}
}  // namespace internal

uint32_t QueueStatusOfMessage(uint32_t message) {
  if (message == WM_TIMER) return QS_TIMER;
  if (message == WM_PAINT) return QS_PAINT;
  if (message == WM_HOTKEY) return QS_HOTKEY;
  if (message >= WM_KEYFIRST && message <= WM_KEYLAST) return QS_KEY;
  if (message == WM_MOUSEMOVE || message == WM_NCMOUSEMOVE) return QS_MOUSEMOVE;
  if ((message > WM_MOUSEMOVE && message <= WM_MOUSELAST) ||
      (message > WM_NCMOUSEMOVE && message <= WM_NCMOUSELAST)) {
    return QS_MOUSEBUTTON;
  }
  return QS_POSTMESSAGE;
}

bool PostThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam,
                       uint32_t hwnd) {
  std::shared_ptr<MessageQueue> q;
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.queues.find(threadId);
    if (it != r.queues.end()) q = it->second;
  }
  if (!q) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return false;
  }
  return q->Post(Msg{hwnd, message, wParam, lParam, GetTickCount()});
}

bool PeekMessage(Msg* msg, uint32_t filterMin, uint32_t filterMax, uint32_t removeFlags) {
  MessageQueue* q = CurrentQueue();
  return q && q->Peek(msg, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0);
}

uint32_t GetQueueStatus() {
  MessageQueue* q = CurrentQueue();
  return q ? q->Status() : 0;
}

int CurrentQueueFd() {
  MessageQueue* q = CurrentQueue();
  return q ? q->LevelFd() : -1;
}

bool PeekMessageIf(Msg* msg, uint32_t filterMin, uint32_t filterMax, uint32_t removeFlags,
                   bool (*accept)(const Msg&, void*), void* context) {
  MessageQueue* q = CurrentQueue();
  return q && q->Peek(msg, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0, accept, context);
}

void SetQueueStatusSource(QueueStatusSource source) {
  // Asked by every queue wait from now on, whoever unloads its library.
  internal::PinModuleOf(reinterpret_cast<const void*>(source));
  gStatusSource.store(source);
}

bool WakeThreadQueue(uint32_t threadId) {
  std::shared_ptr<MessageQueue> q;
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.queues.find(threadId);
    if (it != r.queues.end()) q = it->second;
  }
  if (!q) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return false;
  }
  q->Wake();
  return true;
}

uint32_t MsgWaitForMultipleObjects(Waitable* const* objects, size_t count, bool waitAll, uint32_t timeoutMs,
                                   uint32_t wakeMask) {
  MessageQueue* q = CurrentQueue();
  if (!q) return internal::WaitCore(objects, count, waitAll, timeoutMs, nullptr);
  WakeCheck check{q, wakeMask};
  internal::ExtraWaitSlot slot{q->WakeFd(), QueueReady, &check};
  // Content that becomes due by itself (timers) wakes nobody: wait in slices
  // that end when it is due, then look again.
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    uint32_t left = timeoutMs;
    if (timeoutMs != INFINITE) {
      uint64_t spent = static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
              .count());
      left = spent >= timeoutMs ? 0 : static_cast<uint32_t>(timeoutMs - spent);
    }
    uint32_t due = INFINITE;
    q->Status(&due);
    uint32_t slice = left;
    if (due != INFINITE && (slice == INFINITE || due < slice)) slice = due;
    uint32_t r = internal::WaitCore(objects, count, waitAll, slice, &slot);
    if (r != WAIT_TIMEOUT || slice == left) return r;
  }
}

}  // namespace plat
