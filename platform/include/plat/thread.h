#pragma once
// Threads that start suspended, ids, priorities, end hooks for every thread
// (also threads the platform did not start, and the main thread at exit), and
// the per-thread message queue.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include "plat/api.h"
#include "plat/wait.h"

namespace plat {

PLAT_API uint32_t GetCurrentThreadId();
PLAT_API uint32_t GetCurrentProcessId();

// What the process makes that it may run out of.
enum class Making { kEventDescriptor, kThread };
// True when a test asked this making to fail as if the process were out of
// it; false in every process that does not link the test hooks. Makers call
// it before they make, so that each place a shortage can hit is tried.
PLAT_API bool FailMaking(Making what);

constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;
// Exit code of a thread that is still running.
constexpr uint32_t STILL_ACTIVE = 259;

// A thread created by the platform. Signalled (as a Waitable) when it has
// ended, after its end hooks ran.
class PLAT_API Thread : public Waitable {
 public:
  // Null and last error set on failure.
  [[nodiscard]] static std::unique_ptr<Thread> Create(std::function<uint32_t()> body, bool suspended);
  // Never blocks: a running thread goes on alone, one that never started is
  // terminated so that it does not wait for ever.
  ~Thread() override;
  // Lets a suspended thread run; true also when it already runs. False (last
  // error 6) when it was terminated before it started.
  bool Resume();
  // Ends a thread that was created suspended and never resumed: its body never
  // runs (its end hooks do). False (last error 5) when it already started.
  bool TerminateNeverStarted(uint32_t exitCode = 0);
  uint32_t Id() const;
  bool HasEnded() const;
  uint32_t ExitCode() const;  // STILL_ACTIVE while running
  // -2..2 (nice 10, 5, 0, -5, -10); false with last error 5 when refused, 87
  // for another value.
  bool SetPriority(int priority);
  // THREAD_PRIORITY_ERROR_RETURN (last error set) when it cannot be read.
  int GetPriority() const;
  int PollFd() const override;
  bool TryAcquire() override;

  struct Impl;

 private:
  explicit Thread(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> mImpl;
};

// A waitable signalled when the calling thread ends (any thread, also one the
// platform did not create).
PLAT_API std::shared_ptr<Waitable> CurrentThreadEndWaitable();
// Priority of the calling thread.
PLAT_API bool SetCurrentThreadPriority(int priority);
PLAT_API int GetCurrentThreadPriority();
// Priority of a thread of this process by its id, from any thread, also of a
// thread the platform did not create. Fails with last error 6 when no thread
// of this process has the id; the caller makes sure the thread has not ended
// (an ended thread's id may be reused).
PLAT_API bool SetThreadPriorityById(uint32_t threadId, int priority);
PLAT_API int GetThreadPriorityById(uint32_t threadId);

// Called on the ending thread when a thread ends: threads created here, any
// other thread that has called into the thread functions (GetCurrentThreadId,
// CurrentThreadEndWaitable, the message queue, AddThreadEndHook), and the
// thread that calls exit() (normally the main thread) at process exit. Hooks
// run in the order they were added. Returns an id for RemoveThreadEndHook.
using ThreadEndHook = void (*)(void* context);
PLAT_API int AddThreadEndHook(ThreadEndHook hook, void* context);
// After it returns the hook is not running on any other thread.
PLAT_API void RemoveThreadEndHook(int id);

// ---- Per-thread message queue ----
struct Msg {
  uint32_t hwnd;
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
  uint32_t time;
};

constexpr uint32_t QS_KEY = 0x0001;
constexpr uint32_t QS_MOUSEMOVE = 0x0002;
constexpr uint32_t QS_MOUSEBUTTON = 0x0004;
constexpr uint32_t QS_POSTMESSAGE = 0x0008;
constexpr uint32_t QS_TIMER = 0x0010;
constexpr uint32_t QS_PAINT = 0x0020;
constexpr uint32_t QS_SENDMESSAGE = 0x0040;
constexpr uint32_t QS_HOTKEY = 0x0080;
constexpr uint32_t QS_ALLPOSTMESSAGE = 0x0100;
constexpr uint32_t QS_INPUT = 0x0407;
constexpr uint32_t QS_ALLEVENTS = 0x04BF;
constexpr uint32_t QS_ALLINPUT = 0x04FF;

constexpr uint32_t PM_NOREMOVE = 0;
constexpr uint32_t PM_REMOVE = 1;

// Queue status bit of a message number (WM_TIMER -> QS_TIMER, key and mouse
// messages -> input bits, WM_PAINT -> QS_PAINT, others QS_POSTMESSAGE).
PLAT_API uint32_t QueueStatusOfMessage(uint32_t message);
// Posts to a thread's queue (created on first use by that thread); false with
// last error 1444 when the thread has no queue.
PLAT_API bool PostThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam,
                                uint32_t hwnd = 0);
// Takes (PM_REMOVE) or looks at the first message of the calling thread's
// queue within [filterMin, filterMax] (0, 0 = all).
PLAT_API bool PeekMessage(Msg* msg, uint32_t filterMin, uint32_t filterMax, uint32_t removeFlags);
// QS_* bits of what the calling thread's queue holds.
PLAT_API uint32_t GetQueueStatus();
// Descriptor readable while the calling thread's queue is not empty.
PLAT_API int CurrentQueueFd();

// Like PeekMessage, and a message is taken only when accept (called under the
// queue's lock: it must not call back into the queue) also says yes.
PLAT_API bool PeekMessageIf(Msg* msg, uint32_t filterMin, uint32_t filterMax, uint32_t removeFlags,
                            bool (*accept)(const Msg& msg, void* context), void* context);

// Queue content that lives outside the posted list (the window system's sent
// messages, due timers and windows to paint): the source gives a thread's
// extra QS_* bits, and in *nextDueMs how long until more become due without a
// wake-up (INFINITE when never). GetQueueStatus and the message waits ask it.
using QueueStatusSource = uint32_t (*)(uint32_t threadId, uint32_t* nextDueMs);
PLAT_API void SetQueueStatusSource(QueueStatusSource source);
// Makes a thread's current message wait look at its queue again; false (last
// error 1444) when the thread has no queue.
PLAT_API bool WakeThreadQueue(uint32_t threadId);

}  // namespace plat
