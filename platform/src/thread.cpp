// Threads with a start gate, thread ids and priorities, and the end of every
// thread: hooks, the end waitable and the message queue's removal.
#include "plat/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "caller_state.h"
#include "plat/error.h"
#include "testoverrides.h"

namespace plat {

namespace internal {
void DropThreadQueue(uint32_t tid);  // msgqueue.cpp
bool RegisterCurrentThread();
void PinModuleOf(const void* address);  // module.cpp
}  // namespace internal

namespace {

// What the platform keeps for a thread until it ends.
struct ThreadState {
  uint32_t tid;
  // Manual reset, set after the end hooks ran. Made when first asked for, so
  // that a thread that only wants its id costs no descriptor.
  std::shared_ptr<Event> end;
};

// Trivially destructible on purpose: key destructors run after the C++
// thread_local destructors, and must still see these.
thread_local ThreadState* tState = nullptr;
thread_local bool tEnding = false;
thread_local int tRunningHook = 0;  // id of the hook this thread is running

pid_t SysGetTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// ---- End hooks ----
struct HookEntry {
  int id;
  ThreadEndHook hook;
  void* context;
  int running;  // threads running it now
};

struct Hooks {
  std::mutex lock;
  std::condition_variable idle;
  std::vector<HookEntry> list;
  int nextId = 1;
};

// Immortal: threads may end while the process runs its exit handlers.
Hooks& TheHooks() {
  static Hooks* h = new Hooks;
  return *h;
}

void EndCurrentThreadAtExit();

void RegisterExitPath() {
  static std::once_flag once;
  std::call_once(once, [] { atexit(EndCurrentThreadAtExit); });
}

void RunHooks() {
  Hooks& h = TheHooks();
  std::vector<int> ids;
  {
    std::lock_guard<std::mutex> g(h.lock);
    for (const auto& e : h.list) ids.push_back(e.id);
  }
  for (int id : ids) {
    ThreadEndHook fn = nullptr;
    void* ctx = nullptr;
    {
      std::lock_guard<std::mutex> g(h.lock);
      auto it = std::find_if(h.list.begin(), h.list.end(), [id](const HookEntry& e) { return e.id == id; });
      if (it == h.list.end()) continue;  // removed meanwhile
      fn = it->hook;
      ctx = it->context;
      ++it->running;
    }
    tRunningHook = id;
    SavedErrors keep;
    fn(ctx);
    tRunningHook = 0;
    std::lock_guard<std::mutex> g(h.lock);
    auto it = std::find_if(h.list.begin(), h.list.end(), [id](const HookEntry& e) { return e.id == id; });
    if (it != h.list.end()) {
      --it->running;
    }
    h.idle.notify_all();
  }
}

// Hooks, then the queue goes, then the end waitable is set. Safe to call more
// than once; the first call does the work.
void EndCurrentThread(uint32_t tid, const std::function<void()>& beforeSignal) {
  if (tEnding) return;
  tEnding = true;
  RunHooks();
  internal::DropThreadQueue(tid);
  if (beforeSignal) beforeSignal();
  ThreadState* st = tState;
  if (st) {
    if (st->end) st->end->Set();
    tState = nullptr;
    delete st;
  }
}

pthread_key_t EndKey();

void KeyDestructor(void* value) {
  auto* st = static_cast<ThreadState*>(value);
  if (st != tState) return;  // already ended
  EndCurrentThread(st->tid, nullptr);
  pthread_setspecific(EndKey(), nullptr);
}

pthread_key_t EndKey() {
  static pthread_key_t key = [] {
    pthread_key_t k;
    if (pthread_key_create(&k, KeyDestructor) != 0) abort();
    return k;
  }();
  return key;
}

void EndCurrentThreadAtExit() {
  // The thread calling exit() (normally the main thread) ends with the process.
  EndCurrentThread(static_cast<uint32_t>(SysGetTid()), nullptr);
}

ThreadState* EnsureState(std::shared_ptr<Event> end = nullptr) {
  if (tState || tEnding) return tState;
  auto* st = new ThreadState{static_cast<uint32_t>(SysGetTid()), std::move(end)};
  tState = st;
  // A value must be set for the key destructor to run at this thread's end.
  pthread_setspecific(EndKey(), st);
  if (st->tid == static_cast<uint32_t>(getpid())) RegisterExitPath();
  return st;
}

// ---- Priorities ----
constexpr int kNice[] = {10, 5, 0, -5, -10};  // for -2..2

int PriorityFromNice(int nice) {
  if (nice >= 8) return THREAD_PRIORITY_LOWEST;
  if (nice >= 3) return THREAD_PRIORITY_BELOW_NORMAL;
  if (nice >= -2) return THREAD_PRIORITY_NORMAL;
  if (nice >= -7) return THREAD_PRIORITY_ABOVE_NORMAL;
  return THREAD_PRIORITY_HIGHEST;
}

// setpriority with a thread id reaches any process or thread of the system:
// refuse an id that is not a thread of this process.
bool IsThreadOfThisProcess(uint32_t tid) {
  if (tid != 0 && syscall(SYS_tgkill, getpid(), static_cast<pid_t>(tid), 0) == 0) return true;
  SetLastError(ERROR_INVALID_HANDLE);
  return false;
}

bool SetPriorityOf(uint32_t tid, int priority) {
  if (priority < THREAD_PRIORITY_LOWEST || priority > THREAD_PRIORITY_HIGHEST) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!IsThreadOfThisProcess(tid)) return false;
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kNice[priority + 2]) != 0) {
    SetLastError(errno == EPERM || errno == EACCES ? ERROR_ACCESS_DENIED : Win32FromErrno(errno));
    return false;
  }
  return true;
}

int GetPriorityOf(uint32_t tid) {
  if (!IsThreadOfThisProcess(tid)) return THREAD_PRIORITY_ERROR_RETURN;
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (nice == -1 && errno != 0) {
    SetLastError(errno == ESRCH ? ERROR_INVALID_HANDLE : Win32FromErrno(errno));
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  return PriorityFromNice(nice);
}

}  // namespace

namespace internal {
bool RegisterCurrentThread() { return EnsureState() != nullptr; }
}  // namespace internal

uint32_t GetCurrentThreadId() {
  if (!tState) EnsureState();
  return tState ? tState->tid : static_cast<uint32_t>(SysGetTid());
}

uint32_t GetCurrentProcessId() { return static_cast<uint32_t>(getpid()); }

bool FailMaking(Making what) {
  TestOverrides* o = ActiveTestOverrides();
  if (!o) return false;
  const bool event = what == Making::kEventDescriptor;
  const uint32_t every = (event ? o->failEventEvery : o->failThreadEvery).load(std::memory_order_relaxed);
  if (every == 0) return false;
  return (event ? o->eventsMade : o->threadsMade).fetch_add(1, std::memory_order_relaxed) % every ==
         every - 1;
}

std::shared_ptr<Waitable> CurrentThreadEndWaitable() {
  ThreadState* st = EnsureState();
  if (st) {
    if (!st->end) st->end = std::make_shared<Event>(EventReset::kManual);
    return st->end;
  }
  // Asked from an end hook: the thread is ending, so give a set event.
  return std::make_shared<Event>(EventReset::kManual, EventState::kSignalled);
}

bool SetCurrentThreadPriority(int priority) { return SetPriorityOf(GetCurrentThreadId(), priority); }
int GetCurrentThreadPriority() { return GetPriorityOf(GetCurrentThreadId()); }
bool SetThreadPriorityById(uint32_t threadId, int priority) { return SetPriorityOf(threadId, priority); }
int GetThreadPriorityById(uint32_t threadId) { return GetPriorityOf(threadId); }

int AddThreadEndHook(ThreadEndHook hook, void* context) {
  if (!hook) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  EnsureState();
  RegisterExitPath();
  // Every thread that ends later calls it, whoever unloads its library.
  internal::PinModuleOf(reinterpret_cast<const void*>(hook));
  Hooks& h = TheHooks();
  std::lock_guard<std::mutex> g(h.lock);
  int id = h.nextId++;
  h.list.push_back(HookEntry{id, hook, context, 0});
  return id;
}

void RemoveThreadEndHook(int id) {
  Hooks& h = TheHooks();
  std::unique_lock<std::mutex> g(h.lock);
  auto find = [&] {
    return std::find_if(h.list.begin(), h.list.end(), [id](const HookEntry& e) { return e.id == id; });
  };
  auto it = find();
  if (it == h.list.end()) return;
  // Wait for other threads running it, but not for ourselves (a hook may
  // remove itself).
  int self = tRunningHook == id ? 1 : 0;
  h.idle.wait(g, [&] {
    it = find();
    return it == h.list.end() || it->running <= self;
  });
  if (it != h.list.end()) h.list.erase(it);
}

// ---- Thread ----
struct Thread::Impl {
  enum class Gate { Suspended, Running, Terminated };

  std::mutex lock;
  std::condition_variable cv;
  Gate gate = Gate::Suspended;
  bool idKnown = false;
  std::atomic<uint32_t> tid{0};
  std::atomic<uint32_t> exitCode{STILL_ACTIVE};
  uint32_t terminateCode = 0;
  std::function<uint32_t()> body;
  ActingFor actingFor;  // the creator's CallAs: the thread acts for the same account
  std::shared_ptr<Event> end = std::make_shared<Event>(EventReset::kManual);
};

namespace {

void* ThreadMain(void* arg) {
  std::shared_ptr<Thread::Impl> impl = std::move(*static_cast<std::shared_ptr<Thread::Impl>*>(arg));
  delete static_cast<std::shared_ptr<Thread::Impl>*>(arg);

  ThreadState* st = EnsureState(impl->end);
  std::unique_lock<std::mutex> g(impl->lock);
  impl->tid = st->tid;
  impl->idKnown = true;
  impl->cv.notify_all();
  impl->cv.wait(g, [&] { return impl->gate != Thread::Impl::Gate::Suspended; });
  bool run = impl->gate == Thread::Impl::Gate::Running;
  uint32_t code = impl->terminateCode;
  std::function<uint32_t()> body = std::move(impl->body);
  g.unlock();

  if (run) {
    SetActingFor(impl->actingFor);
    code = body();
  }
  body = nullptr;  // what the body captured goes before the end hooks run

  pthread_setspecific(EndKey(), nullptr);  // ended here, not by the key destructor
  EndCurrentThread(impl->tid, [&] { impl->exitCode = code; });
  return nullptr;
}

}  // namespace

Thread::Thread(std::shared_ptr<Impl> impl) : mImpl(std::move(impl)) {}

std::unique_ptr<Thread> Thread::Create(std::function<uint32_t()> body, bool suspended) {
  if (!body) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto impl = std::make_shared<Impl>();
  impl->body = std::move(body);
  impl->actingFor = CurrentActingFor();

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* arg = new std::shared_ptr<Impl>(impl);
  pthread_t th;
  int err = FailMaking(Making::kThread) ? EAGAIN : pthread_create(&th, &attr, ThreadMain, arg);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    delete arg;
    SetLastError(err == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : Win32FromErrno(err));
    return nullptr;
  }
  {
    std::unique_lock<std::mutex> g(impl->lock);
    impl->cv.wait(g, [&] { return impl->idKnown; });
  }
  std::unique_ptr<Thread> t(new Thread(std::move(impl)));
  if (!suspended) t->Resume();
  return t;
}

Thread::~Thread() {
  std::lock_guard<std::mutex> g(mImpl->lock);
  if (mImpl->gate == Impl::Gate::Suspended) {
    mImpl->gate = Impl::Gate::Terminated;
    mImpl->cv.notify_all();
  }
}

bool Thread::Resume() {
  std::lock_guard<std::mutex> g(mImpl->lock);
  if (mImpl->gate == Impl::Gate::Terminated) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  mImpl->gate = Impl::Gate::Running;
  mImpl->cv.notify_all();
  return true;
}

bool Thread::TerminateNeverStarted(uint32_t exitCode) {
  std::lock_guard<std::mutex> g(mImpl->lock);
  if (mImpl->gate != Impl::Gate::Suspended) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  mImpl->gate = Impl::Gate::Terminated;
  mImpl->terminateCode = exitCode;
  mImpl->cv.notify_all();
  return true;
}

uint32_t Thread::Id() const { return mImpl->tid; }
bool Thread::HasEnded() const { return mImpl->end->IsSet(); }
uint32_t Thread::ExitCode() const { return mImpl->exitCode; }
// An ended thread's id may already belong to another thread.
bool Thread::SetPriority(int priority) {
  if (HasEnded()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return SetPriorityOf(mImpl->tid, priority);
}

int Thread::GetPriority() const {
  if (HasEnded()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  return GetPriorityOf(mImpl->tid);
}
int Thread::PollFd() const { return mImpl->end->PollFd(); }
bool Thread::TryAcquire() { return mImpl->end->TryAcquire(); }

}  // namespace plat
