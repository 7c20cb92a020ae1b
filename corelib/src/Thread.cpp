// Threads, runnables and events.
#include "Thread.h"

#include <exception>
#include <mutex>

#include "CountedObject.h"
#include "Trace.h"
#include "plat/error.h"
#include "plat/time.h"

// Gives each thread that asks for one an object holding named data and an interrupt event, and
// runs the bodies of Runnable objects on new threads. The thread-local tSelf links running code to
// its object: GetSelf makes one on demand, BaseThreadBody sets it for a started Runnable, and the
// end hook notifies the data and drops the thread's reference. Interruption is cooperative:
// Interrupt sets an event that Sleep, the message waits and Event::Wait watch beside their own
// condition and turn into an ERROR_THREAD_INTERRUPTED error. A Runnable needs CreateThread before
// Start, and each succeeds once per object.
TRACE_MODULE("thread");

namespace {

// The calling thread's object, holding one reference (released when the
// thread ends). A plain pointer: nothing runs at thread exit for it but the
// end hook below.
thread_local Thread* tSelf = nullptr;

[[noreturn]] void ThrowInterrupted(const char* text = "The thread was interrupted.") {
  throw Error(ERROR_THREAD_INTERRUPTED, BaseString(text));
}

[[noreturn]] void ThrowImpossible() { throw Error(ERROR_GENERAL, BaseString()); }

// Reads the last error first, so call it right after the failed call. The result has two layers:
// code 0 is ERROR_THREAD_FAILURE with the text, code 1 the system error beneath it.
[[noreturn]] void ThrowSystemFailure(const char* text) {
  Error e = MakeSystemError(plat::GetLastError(), BaseString(), true);
  e.AddLayer(ERROR_THREAD_FAILURE, BaseString(text));
  throw e;
}

void TraceErrorLayers(const Error& e) {
  const uint32_t n = e.GetLayerCount();
  for (uint32_t i = 0; i < n; ++i) TRACE(0, "[%02u] : %s(%08x)", i, e.GetText(i).c_str(), e.GetCode(i));
}

}  // namespace

// Private access of the thread end hook and the registrar.
struct ThreadAccess {
  static void OnThreadEnd(void*) {
    Thread* self = tSelf;
    if (!self) return;
    // The data is told while tSelf still points here, so a notification that calls GetSelf gets
    // this object and not a new one. The release comes last because it may destroy the object.
    self->NotifyData(false);
    tSelf = nullptr;
    self->Release();
  }
  static void InstallEndHook() {
    // Once per process; the hook stays for the life of the process.
    static const int id = plat::AddThreadEndHook(&ThreadAccess::OnThreadEnd, nullptr);
    (void)id;
  }
  static plat::Event& InterruptOf(const Thread& t) { return *t.mhInterrupt; }
  // The thread's id while it has not ended; 0 (last error 6) before a
  // Runnable made its thread and once the thread has ended, when the id may
  // already be another thread's. Both end waitables are manual-reset, so
  // looking does not consume them.
  static uint32_t RunningId(const Thread& t) {
    // A wait of 0 ms only polls: a timeout means the thread's end has not been signalled yet.
    if (t.mId != 0 && t.mhThread && plat::WaitForSingleObject(*t.mhThread, 0) == plat::WAIT_TIMEOUT)
      return t.mId;
    plat::SetLastError(plat::ERROR_INVALID_HANDLE);
    return 0;
  }
};

namespace {

// Interrupters registered per thread, guarded by their own lock. Made on
// first use and never destroyed: threads may end during process exit.
struct Registrar {
  std::mutex lock;
  std::map<const Thread*, FacePtr<Thread::Interrupter>> map;
};
Registrar& GetRegistrar() {
  static Registrar* registrar = new Registrar;
  return *registrar;
}

// The handle RegisterInterrupter gives out: its destruction removes the entry.
class InterrupterRegistration : public BaseFace {
 public:
  using Faces = FaceList<BaseFace>;
  explicit InterrupterRegistration(const Thread* thread)
      : mpThread(thread), mThreadId(plat::GetCurrentThreadId()) {}
  ~InterrupterRegistration() {
    TRACE_ASSERT(mThreadId == plat::GetCurrentThreadId());
    Registrar& r = GetRegistrar();
    // Locals are destroyed in reverse order, so declaring this before the guard lets the mutex go
    // first. An interrupter whose destructor comes back to the registrar would otherwise block on
    // it.
    FacePtr<Thread::Interrupter> old;  // released outside the lock
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.map.find(mpThread);
    if (it != r.map.end()) {
      old = it->second;
      r.map.erase(it);
    }
  }

 private:
  // Used only as the map key and never dereferenced; it holds no reference to the thread object.
  const Thread* mpThread;
  uint32_t mThreadId;
};

}  // namespace

// ---- Thread ----

Thread::Thread() : mhInterrupt(std::make_unique<plat::Event>(plat::EventReset::kManual)) {}

Thread::~Thread() = default;

// The first call on a thread without an object creates one and records the id and end waitable;
// later calls return the same object. Callers may keep the pointer beyond the thread's end, since
// the thread's own reference is counted separately.
FacePtr<Thread> Thread::GetSelf() {
  if (tSelf) return FacePtr<Thread>(tSelf);
  ThreadAccess::InstallEndHook();
  FacePtr<Thread> self = ModuleObject<Thread>::CreateObject();
  self->mId = plat::GetCurrentThreadId();
  self->mhThread = plat::CurrentThreadEndWaitable();
  tSelf = self.Get();
  tSelf->AddRef();  // the thread's own reference
  return self;
}

// An empty face removes the entry, and removing an unknown name does nothing. The table has no
// lock, so it must not be changed while its thread may be using it.
void Thread::SetThreadData(const BaseString& ident, const FacePtr<BaseFace>& face) {
  TRACE_ASSERT(!ident.IsEmpty());
  if (ident.IsEmpty()) ThrowImpossible();
  if (face.IsEmpty()) {
    auto it = mData.find(ident);
    if (it == mData.end()) return;
    FacePtr<BaseFace> old = std::move(it->second);  // released after the erase
    mData.erase(it);
  } else {
    mData[ident] = face;
  }
}

void Thread::SetData(const BaseString& ident, const FacePtr<BaseFace>& face) {
  GetSelf()->SetThreadData(ident, face);
}

// An unknown name gives an empty pointer and adds no entry.
FacePtr<BaseFace> Thread::GetData(const BaseString& ident) {
  FacePtr<Thread> self = GetSelf();
  auto it = self->mData.find(ident);
  return it == self->mData.end() ? FacePtr<BaseFace>() : it->second;
}

void Thread::ClearData() {
  if (!tSelf) return;
  // Released outside the table: a destructor may set data again.
  std::map<BaseString, FacePtr<BaseFace>, IdentLess> old;
  // The swap empties the live table before any old object is released. What a destructor sets
  // during the release lands in the live table and stays there.
  old.swap(tSelf->mData);
}

// Calls only those data that offer the Notification interface. The list holds references, so a
// datum removed by an earlier notification is still alive when its turn comes. An exception is
// traced and stops there, so the remaining data are still told.
void Thread::NotifyData(bool start) {
  // A copy: a notification may change the data.
  std::vector<FacePtr<Notification>> targets;
  for (auto& entry : mData) {
    FacePtr<Notification> n;
    n.QueryFaceOrNull(entry.second);
    if (n) targets.push_back(n);
  }
  for (auto& n : targets) {
    try {
      if (start)
        n->OnThreadStart();
      else
        n->OnThreadEnd();
    } catch (const Error& e) {
      TRACE(0, "thread notification threw Error");
      TraceErrorLayers(e);
    } catch (...) {
      TRACE(0, "thread notification threw an exception");
    }
  }
}

// The check does not clear the event, so once interrupted, a thread gets the error again at each
// later check or sleep until the event is reset.
void Thread::CheckInterrupted() {
  if (GetSelf()->IsInterrupted()) ThrowInterrupted();
}

bool Thread::IsInterrupted() const { return mhInterrupt && mhInterrupt->IsSet(); }

// The timeout is the normal way out. An interrupt that is already pending throws at once, even
// with ms = 0.
void Thread::Sleep(uint32_t ms) {
  FacePtr<Thread> self = GetSelf();
  const uint32_t r = plat::WaitForSingleObject(*self->mhInterrupt, ms);
  if (r == plat::WAIT_TIMEOUT) return;
  if (r == plat::WAIT_OBJECT_0) ThrowInterrupted();
  TRACE_FORCED_ASSERT();
  ThrowImpossible();
}

void Thread::MessageSleep(bool& messageArrived, uint32_t ms, uint32_t wakeMask) {
  messageArrived = false;
  FacePtr<Thread> self = GetSelf();
  plat::Waitable* objects[] = {self->mhInterrupt.get()};
  const uint32_t r = plat::MsgWaitForMultipleObjects(objects, 1, false, ms, wakeMask);
  if (r == plat::WAIT_TIMEOUT) return;
  if (r == plat::WAIT_OBJECT_0) ThrowInterrupted();
  // The message result follows the last object's index: with one object, index 0 is the interrupt
  // and 1 a message. MessageWait passes two objects, so there it is 2.
  if (r == plat::WAIT_OBJECT_0 + 1) {
    messageArrived = true;
    return;
  }
  TRACE_FORCED_ASSERT();
  ThrowImpossible();
}

void Thread::Yield() {
  CheckInterrupted();
  plat::Sleep(0);
}

// A thread can have one interrupter at a time; a second registration throws until the first handle
// is gone. The caller must keep the returned handle, because dropping it ends the registration,
// and must release it on this same thread.
FacePtr<BaseFace> Thread::RegisterInterrupter(const FacePtr<Interrupter>& interrupter) {
  FacePtr<Thread> self = GetSelf();
  Registrar& r = GetRegistrar();
  {
    std::lock_guard<std::mutex> guard(r.lock);
    const bool free = r.map.find(self.Get()) == r.map.end();
    TRACE_ASSERT(free);
    if (!free) ThrowImpossible();
    r.map[self.Get()] = interrupter;
  }
  return ModuleObject<InterrupterRegistration>::CreateFace(self.Get());
}

// The interrupter is copied under the lock but called outside it, so OnInterrupt may take the
// registrar's lock itself. The event is set last, after the interrupter has returned or thrown.
void Thread::Interrupt() {
  FacePtr<Interrupter> interrupter;
  {
    Registrar& r = GetRegistrar();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.map.find(this);
    if (it != r.map.end()) interrupter = it->second;
  }
  if (interrupter) {
    try {
      interrupter->OnInterrupt(FacePtr<Thread>(this));
    } catch (const Error& e) {
      // The interrupt itself must not be lost.
      TRACE(0, "interrupter threw Error");
      TraceErrorLayers(e);
    } catch (const std::exception& e) {
      TRACE(0, "interrupter threw %s", e.what());
    } catch (...) {
      TRACE(0, "interrupter threw an unknown exception");
    }
  }
  mhInterrupt->Set();
}

// Watches only the thread's end, so interrupting the caller does not cut this wait short. A
// Runnable has no end waitable before CreateThread, which counts as misuse.
void Thread::Wait() {
  TRACE_ASSERT(mhThread != nullptr);
  if (!mhThread) ThrowImpossible();
  // A thread waiting for its own end would wait for ever.
  const bool self = mId == plat::GetCurrentThreadId();
  TRACE_ASSERT(!self);
  if (self) ThrowImpossible();
  if (plat::WaitForSingleObject(*mhThread, plat::INFINITE) != plat::WAIT_OBJECT_0)
    ThrowSystemFailure("Failed to wait for system event object.");
}

// Returns true once the thread has ended and false on timeout; ms = 0 just asks.
bool Thread::WaitFor(uint32_t ms) {
  TRACE_ASSERT(mhThread != nullptr);
  if (!mhThread || mId == plat::GetCurrentThreadId()) ThrowImpossible();
  const uint32_t r = plat::WaitForSingleObject(*mhThread, ms);
  if (r == plat::WAIT_TIMEOUT) return false;
  if (r != plat::WAIT_OBJECT_0) ThrowSystemFailure("Failed to wait for system event object.");
  return true;
}

Thread::PriorityType Thread::GetPriority() const {
  const uint32_t id = ThreadAccess::RunningId(*this);
  const int p = id ? plat::GetThreadPriorityById(id) : plat::THREAD_PRIORITY_ERROR_RETURN;
  // For an ended thread RunningId gives 0 and sets the last error, which becomes the lower layer
  // of this error. The error value is sorted out before the comparisons below, so it is not taken
  // for a priority.
  if (p == plat::THREAD_PRIORITY_ERROR_RETURN)
    ThrowSystemFailure("Failed to retrieve the thread's priority.");
  if (p == 0) return PriorityNormal;
  if (p == -1) return PriorityBelowNormal;
  // Levels beyond the five named ones fall into the outer classes: -15 reads as PriorityLowest, 15
  // as PriorityHighest.
  if (p < -1) return PriorityLowest;
  if (p == 1) return PriorityAboveNormal;
  return PriorityHighest;
}

void Thread::SetPriority(PriorityType priority) {
  // The enum value is handed on as the platform level, so -2 to 2 pass and 3 throws before the
  // thread is touched.
  const int p = static_cast<int>(priority);
  if (p < -2 || p > 2) {
    TRACE_FORCED_ASSERT();
    ThrowImpossible();
  }
  const uint32_t id = ThreadAccess::RunningId(*this);
  if (!id || !plat::SetThreadPriorityById(id, p)) ThrowSystemFailure("Failed to set the thread's priority.");
}

// ---- Runnable ----

Runnable::Runnable() = default;

// An unstarted thread holds no reference to this object, yet its body captured the raw pointer, so
// it has to be ended before the members go.
Runnable::~Runnable() {
  if (mpThread && !mStarted) {
    // Its body must never run: end the suspended thread.
    TRACE_ASSERT(mId != plat::GetCurrentThreadId());
    TRACE(1, "terminating thread id=0x%04x, which was created but never started", mId);
    mpThread->TerminateNeverStarted(0);
  }
  mhInited.reset();
  mInitError.Clear();
  mData.clear();
}

void Runnable::CreateThread(bool start, bool waitInit) {
  TRACE_ASSERT(!mpThread);
  if (mpThread) ThrowImpossible();
  ThreadAccess::InstallEndHook();
  // Created suspended, so the id and the end waitable are in place before the body can run. The
  // lambda captures a plain pointer; the reference that keeps the object alive comes with Start.
  std::unique_ptr<plat::Thread> t = plat::Thread::Create(
      [this]() -> uint32_t {
        BaseThreadBody();
        return 0;
      },
      true);
  if (!t) ThrowSystemFailure("Failed to create new thread.");
  mId = t->Id();
  mpThread = std::shared_ptr<plat::Thread>(std::move(t));
  mhThread = mpThread;
  if (start) Start(waitInit);
}

void Runnable::Start(bool waitInit) {
  TRACE_ASSERT(mpThread && !mStarted);
  if (!mpThread || mStarted) ThrowImpossible();
  // Must exist before Resume, because the body signals it only if it finds it.
  if (waitInit) mhInited = std::make_unique<plat::Event>(plat::EventReset::kManual);
  // Reference and flag are set before Resume: the body returns at once if mStarted is false, and a
  // short thread may end and release its reference before Resume returns here. A failed Resume
  // undoes both.
  AddRef();  // the thread's own reference, released when it ends
  mStarted = true;
  if (!mpThread->Resume()) {
    mStarted = false;
    Release();
    ThrowSystemFailure("Failed to create new thread.");
  }
  if (!waitInit) return;
  // The order gives the result its meaning: 0 is Init finished or failed, 1 an interrupt of the
  // new thread (not of the caller), 2 the thread's end. A failed Init signals mhInited before its
  // thread ends, so that slot stands ahead of the thread.
  plat::Waitable* objects[] = {mhInited.get(), mhInterrupt.get(), mpThread.get()};
  const uint32_t r = plat::WaitForMultipleObjects(objects, 3, false, plat::INFINITE);
  if (r == plat::WAIT_OBJECT_0) {
    if (mInitError.HasLayers()) throw Error(mInitError);
    return;
  }
  if (r == plat::WAIT_OBJECT_0 + 1) ThrowInterrupted("The thread was interrupted during initialization.");
  if (r == plat::WAIT_FAILED) ThrowSystemFailure("Failed to wait for system event object.");
  // The thread ended without finishing its initialisation.
  TRACE_FORCED_ASSERT();
  ThrowImpossible();
}

// The interrupt event is manual-reset and stays set until this call.
void Runnable::ResetInterrupt() { mhInterrupt->Reset(); }

void Runnable::BaseThreadBody() {
  if (!mStarted) return;
  NotifyData(true);
  tSelf = this;  // takes over the reference Start added
  // tSelf is already set, so the end hook still notifies the data and releases the reference. A
  // waiting Start is woken by the interrupt event, as mhInited stays unset.
  if (IsInterrupted()) return;
  try {
    Init();
  } catch (const Error& e) {
    mInitError = e;
  } catch (const std::exception& e) {
    TRACE(0, "Runnable Init threw %s", e.what());
    // HasLayers is the failure mark here and in Start, so a foreign exception also has to become
    // an Error.
    mInitError = Error(ERROR_GENERAL, BaseString());
  } catch (...) {
    TRACE(0, "Runnable Init threw an unknown exception");
    mInitError = Error(ERROR_GENERAL, BaseString());
  }
  // Signalled after success and failure alike, and only once mInitError is written, since Start
  // reads it as soon as it wakes.
  if (mhInited) mhInited->Set();
  if (mInitError.HasLayers()) return;
  try {
    Run();
  } catch (const Error& e) {
    // Only the newest layer counts: an interruption wrapped over another error ends the thread
    // quietly, while another error wrapped over an interruption is traced and asserted.
    if (e.GetCode(0) == ERROR_THREAD_INTERRUPTED) return;
    TRACE(0, "Runnable thread body caught Error");
    TraceErrorLayers(e);
    TRACE_FORCED_ASSERT();
  } catch (const std::exception& e) {
    TRACE(0, "Runnable thread body caught %s", e.what());
    TRACE_FORCED_ASSERT();
  } catch (...) {
    TRACE(0, "Runnable thread body caught an unknown exception");
    TRACE_FORCED_ASSERT();
  }
}

// ---- Event ----

Event::Event(plat::EventReset reset) : mhObject(std::make_unique<plat::Event>(reset)) {}

Event::~Event() = default;

void Event::Set() { mhObject->Set(); }

void Event::Reset() { mhObject->Reset(); }

// True means the event was set, false that the time ran out; an interruption of the calling thread
// throws instead.
bool Event::Wait(uint32_t ms) {
  FacePtr<Thread> self = Thread::GetSelf();
  plat::Waitable* objects[] = {mhObject.get(), &ThreadAccess::InterruptOf(*self)};
  const uint32_t r = plat::WaitForMultipleObjects(objects, 2, false, ms);
  if (r == plat::WAIT_OBJECT_0) return true;
  if (r == plat::WAIT_TIMEOUT) return false;
  if (r == plat::WAIT_OBJECT_0 + 1) ThrowInterrupted();
  if (r == plat::WAIT_FAILED) ThrowSystemFailure("Failed to wait for system event object.");
  TRACE_FORCED_ASSERT();
  ThrowImpossible();
}

// A message also returns true, so the caller must look at messageArrived to tell it from the
// event.
bool Event::MessageWait(bool& messageArrived, uint32_t ms, uint32_t wakeMask) {
  messageArrived = false;
  FacePtr<Thread> self = Thread::GetSelf();
  plat::Waitable* objects[] = {mhObject.get(), &ThreadAccess::InterruptOf(*self)};
  const uint32_t r = plat::MsgWaitForMultipleObjects(objects, 2, false, ms, wakeMask);
  if (r == plat::WAIT_OBJECT_0) return true;
  if (r == plat::WAIT_TIMEOUT) return false;
  if (r == plat::WAIT_OBJECT_0 + 1) ThrowInterrupted();
  if (r == plat::WAIT_OBJECT_0 + 2) {
    messageArrived = true;
    return true;
  }
  if (r == plat::WAIT_FAILED)
    ThrowSystemFailure("Failed to wait for system event object or for window message.");
  TRACE_FORCED_ASSERT();
  ThrowImpossible();
}

// Never returns 0 or 0xFFFFFFFF. The two are neighbours when the counter wraps, so a call at
// 0xFFFFFFFF yields through both and returns 1 or later.
uint32_t GetNow() {
  uint32_t now = plat::GetTickCount();
  while (now == 0 || now == 0xFFFFFFFFu) {
    plat::Sleep(0);
    now = plat::GetTickCount();
  }
  return now;
}
