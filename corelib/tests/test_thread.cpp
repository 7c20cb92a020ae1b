// Threads: interrupts, Runnable start and init, thread data, notifications,
// message waits.
#include <gtest/gtest.h>

#include "fmtest.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include "CountedObject.h"
#include "Thread.h"
#include "fmtest.h"
#include "plat/error.h"
#include "plat/msgbox.h"
#include "plat/testhooks.h"
#include "plat/time.h"

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds, with the fraction cut off: 99.9 ms gives 99. The steady clock keeps a change
// of the system time out of the result.
long ElapsedMs(Clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// A Runnable whose Init and Run forward to callbacks, so that each test writes its thread body as
// a lambda. Set the callbacks before the thread starts, since they are read without a lock.
// Lambdas that capture test locals by reference also need the test to wait for the thread before
// those locals go away.
class Worker : public Runnable {
 public:
  using Faces = FaceList<Runnable>;
  std::function<void(Worker&)> init;
  std::function<void(Worker&)> run;
  std::atomic<bool> ran{false};
  // Points to a flag outside the object, because the flag is read after the object is gone. Null
  // means that nobody watches.
  std::atomic<bool>* destroyed = nullptr;

  void Reset() { ResetInterrupt(); }
  void Put(const char* ident, const FacePtr<BaseFace>& face) { SetThreadData(BaseString(ident), face); }
  ~Worker() override {
    if (destroyed) *destroyed = true;
  }

 protected:
  void Init() override {
    if (init) init(*this);
  }
  void Run() override {
    // Set before the callback, so that a test can see the body has begun while the callback still
    // blocks, and so that it stays true when the callback throws.
    ran = true;
    if (run) run(*this);
  }
};

FacePtr<Worker> MakeWorker() { return ModuleObject<Worker>::CreateObject(); }

TEST(ThreadInterrupt, SleepThrowsAtOnceUntilResetThenSleepsFully) {
  long interruptedMs = -1, fullMs = -1;
  uint32_t code = 0;
  BaseString text;
  FacePtr<Worker> w = MakeWorker();
  w->run = [&](Worker& self) {
    // The interrupt is already pending when Sleep is called, so Sleep has to throw at once instead
    // of using up its 10 seconds.
    Thread::GetSelf()->Interrupt();
    Clock::time_point t0 = Clock::now();
    try {
      Thread::Sleep(10000);
    } catch (const Error& e) {
      code = e.GetCode();
      text = e.GetText();
    }
    interruptedMs = ElapsedMs(t0);
    // Throwing does not clear the interrupt: both calls still throw after Sleep has reported it,
    // and only the Reset below ends that.
    EXPECT_THROW(Thread::CheckInterrupted(), Error);
    EXPECT_THROW(Thread::Yield(), Error);
    self.Reset();
    t0 = Clock::now();
    Thread::Sleep(100);
    fullMs = ElapsedMs(t0);
    Thread::CheckInterrupted();
  };
  // The first argument starts the thread at once, and the second makes the call wait until Init
  // has ended. With (true, false) the call does not wait for Init.
  w->CreateThread(true, false);
  // The locals filled by the lambda are plain variables, so they may be read only after the worker
  // has ended.
  w->Wait();
  EXPECT_EQ(code, ERROR_THREAD_INTERRUPTED);
  EXPECT_STREQ(text.c_str(), "The thread was interrupted.");
  // Half of the requested 10000 ms leaves a slow machine ample room and still tells an interrupted
  // sleep from a full one. The 95 below allows the 100 ms sleep 5 ms of clock rounding.
  EXPECT_LT(interruptedMs, 5000);
  EXPECT_GE(fullMs, 95);
  EXPECT_TRUE(w->IsInterrupted() == false);
}

TEST(ThreadInterrupt, InterruptEndsAnInfiniteEventWait) {
  // Nothing sets this event, so the interrupt is the only way out of the infinite wait.
  Event never(plat::EventReset::kManual);
  std::atomic<uint32_t> code{0};
  FacePtr<Worker> w = MakeWorker();
  w->run = [&](Worker&) {
    try {
      never.Wait(plat::INFINITE);
    } catch (const Error& e) {
      code = e.GetCode();
    }
  };
  w->CreateThread(true, false);
  ASSERT_TRUE(fmtest::WaitUntil([&] { return w->ran.load(); }, std::chrono::seconds(30)));
  w->Interrupt();  // before or during the wait: it throws either way
  w->Wait();
  EXPECT_EQ(code.load(), ERROR_THREAD_INTERRUPTED);
}

TEST(ThreadInterrupt, EventWaitResultsAndIndexPriority) {
  FacePtr<Worker> w = MakeWorker();
  w->run = [&](Worker&) {
    Event e(plat::EventReset::kManual);
    EXPECT_FALSE(e.Wait(20));  // time-out
    e.Set();
    EXPECT_TRUE(e.Wait(0));
    // Event and interrupt both set: the event wins.
    Thread::GetSelf()->Interrupt();
    EXPECT_TRUE(e.Wait(plat::INFINITE));
    e.Reset();
    EXPECT_THROW(e.Wait(1000), Error);
    Event autoReset(plat::EventReset::kAuto);
    // The interrupt raised above is still pending, yet the first wait succeeds because the event
    // wins. That wait uses up the auto-reset signal, so the second one finds only the interrupt
    // and throws, even with a time-out of 0.
    autoReset.Set();
    EXPECT_TRUE(autoReset.Wait(0));
    EXPECT_THROW(autoReset.Wait(0), Error);  // consumed; the interrupt remains
  };
  w->CreateThread(true, false);
  w->Wait();
  EXPECT_TRUE(w->ran);
}

// Counts its calls and notes whether the thread already reported itself as interrupted at that
// moment, which shows the order of callback and interrupt event.
struct Ring : Thread::Interrupter {
  using Faces = FaceList<Thread::Interrupter>;
  std::atomic<int>* calls = nullptr;
  std::atomic<bool>* eventWasSet = nullptr;
  void OnInterrupt(const FacePtr<Thread>& t) override {
    ++*calls;
    *eventWasSet = t->IsInterrupted();
  }
};

TEST(ThreadInterrupt, RegisteredInterrupterIsCalledBeforeTheEvent) {
  std::atomic<int> calls{0};
  // Starts as true, so that the final check for false passes only if OnInterrupt really stored its
  // finding.
  std::atomic<bool> eventWasSet{true};
  Event registered(plat::EventReset::kManual), release(plat::EventReset::kManual);
  FacePtr<Worker> w = MakeWorker();
  w->run = [&](Worker&) {
    FacePtr<Ring> ring = ModuleObject<Ring>::CreateObject();
    ring->calls = &calls;
    ring->eventWasSet = &eventWasSet;
    // The registration lasts as long as this handle is held; releasing it further down ends the
    // callbacks.
    FacePtr<BaseFace> handle = Thread::RegisterInterrupter(ring);
    // One registration per thread at a time.
    try {
      Thread::RegisterInterrupter(ring);
      ADD_FAILURE() << "second registration accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.GetCode(), ERROR_GENERAL);
    }
    // Set only after the registration is in place, so that the test's interrupt cannot arrive
    // before there is an interrupter to call.
    registered.Set();
    EXPECT_THROW(Thread::Sleep(plat::INFINITE), Error);
    handle.Release();
    // Without a registration the interrupter is no longer called.
    Thread::GetSelf()->Interrupt();
  };
  w->CreateThread(true, false);
  ASSERT_TRUE(registered.Wait(5000));
  w->Interrupt();
  w->Wait();
  // Two interrupts were raised: one by the test during the sleep, and one by the worker itself
  // after the handle was released. Only the first may count.
  EXPECT_EQ(calls.load(), 1);
  EXPECT_FALSE(eventWasSet.load());
}

struct ThrowingRing : Thread::Interrupter {
  using Faces = FaceList<Thread::Interrupter>;
  std::function<void()> fail;
  void OnInterrupt(const FacePtr<Thread>&) override { fail(); }
};

TEST(ThreadInterrupt, AnInterrupterThatThrowsLosesNeitherTheInterruptNorTheCaller) {
  // One thrower for each kind of exception: the library's Error, a standard exception, and a plain
  // int that a handler for std::exception would let through.
  const std::function<void()> throwers[] = {
      [] { throw Error(0xE0000001, BaseString("socket gone")); },
      [] { throw std::runtime_error("socket gone"); },
      [] { throw 42; },
  };
  for (size_t i = 0; i < std::size(throwers); ++i) {
    SCOPED_TRACE(i);
    Event registered(plat::EventReset::kManual);
    std::atomic<bool> interrupted{false};
    FacePtr<Worker> w = MakeWorker();
    w->run = [&](Worker&) {
      FacePtr<ThrowingRing> ring = ModuleObject<ThrowingRing>::CreateObject();
      ring->fail = throwers[i];
      FacePtr<BaseFace> handle = Thread::RegisterInterrupter(ring);
      registered.Set();
      try {
        // Bounded, so that a lost interrupt fails the test instead of hanging it.
        Thread::Sleep(30000);
      } catch (const Error& e) {
        interrupted = e.GetCode() == ERROR_THREAD_INTERRUPTED;
      }
    };
    w->CreateThread(true, false);
    ASSERT_TRUE(registered.Wait(5000));
    // The interrupter's exception must not reach the thread that calls Interrupt, and the worker's
    // sleep must still end with the interrupt error.
    EXPECT_NO_THROW(w->Interrupt());
    w->Wait();
    EXPECT_TRUE(interrupted.load());
  }
}

TEST(ThreadWait, WaitingForItselfFailsInsteadOfHanging) {
  // Shared with the worker, which may outlive the test when it hangs.
  struct State {
    std::atomic<bool> done{false};
    std::atomic<uint32_t> code{0};
  };
  // The lambda holds its own copy of this pointer, so the flags stay valid for a worker that is
  // still stuck after the test has returned.
  auto state = std::make_shared<State>();
  FacePtr<Worker> w = MakeWorker();
  w->run = [state](Worker&) {
    try {
      Thread::GetSelf()->Wait();
    } catch (const Error& e) {
      state->code = e.GetCode();
    }
    // Stored last, so that whoever sees done also sees the final code.
    state->done = true;
  };
  w->CreateThread(true, false);
  // This has to come before the Wait below: if the worker hangs, the assertion leaves the test
  // here, while Wait would hang along with it.
  ASSERT_TRUE(fmtest::WaitUntil([&] { return state->done.load(); }, std::chrono::seconds(10)))
      << "the thread waits for its own end";
  w->Wait();
  EXPECT_EQ(state->code.load(), ERROR_GENERAL);
}

TEST(RunnableStart, WaitInitReturnsAfterInitAndRethrowsItsError) {
  {
    std::atomic<bool> initDone{false};
    FacePtr<Worker> w = MakeWorker();
    w->init = [&](Worker&) {
      // The delay makes a CreateThread that does not wait for Init return while initDone is still
      // false.
      plat::Sleep(80);
      initDone = true;
    };
    w->CreateThread(true, true);
    EXPECT_TRUE(initDone);
    w->Wait();
    EXPECT_TRUE(w->ran);
  }
  {
    FacePtr<Worker> w = MakeWorker();
    w->init = [](Worker&) {
      Error e(0xE7990001, BaseString("inner"));
      // The added layer becomes index 0 and the first error moves to index 1. The starter must get
      // both, so the checks below expect code 0xE7990002 at 0 and the text "inner" at 1.
      e.AddLayer(0xE7990002, BaseString("outer"));
      throw e;
    };
    try {
      w->CreateThread(true, true);
      ADD_FAILURE() << "Start returned";
    } catch (const Error& e) {
      EXPECT_EQ(e.GetLayerCount(), 2u);
      EXPECT_EQ(e.GetCode(0), 0xE7990002u);
      EXPECT_STREQ(e.GetText(1).c_str(), "inner");
    }
    w->Wait();
    // An Init that fails keeps Run from being called.
    EXPECT_FALSE(w->ran);
  }
}

TEST(RunnableStart, InterruptDuringInitIsReported) {
  FacePtr<Worker> w = MakeWorker();
  std::atomic<bool> inInit{false}, startEnded{false};
  w->init = [&](Worker&) {
    inInit = true;
    // Not interruptible: stays until the starter has seen the interrupt (a
    // finished Init would win over it).
    fmtest::WaitUntil([&] { return startEnded.load(); }, std::chrono::seconds(30));
  };
  // A second thread has to interrupt, because the test's own thread is blocked in CreateThread
  // until Init ends or the interrupt is seen.
  std::thread interrupter([&] {
    fmtest::WaitUntil([&] { return inInit.load(); }, std::chrono::seconds(30));
    w->Interrupt();
  });
  try {
    w->CreateThread(true, true);
    ADD_FAILURE() << "Start returned";
  } catch (const Error& e) {
    EXPECT_EQ(e.GetCode(), ERROR_THREAD_INTERRUPTED);
    EXPECT_STREQ(e.GetText().c_str(), "The thread was interrupted during initialization.");
  }
  // Lets Init return. It has to precede the Wait below, which would otherwise last until Init's
  // 30-second limit.
  startEnded = true;
  interrupter.join();
  w->Wait();
  EXPECT_TRUE(w->ran);  // Init itself succeeded, so Run still runs
}

TEST(RunnableStart, InterruptedBeforeStartRunsNeitherInitNorRun) {
  std::atomic<bool> initCalled{false};
  FacePtr<Worker> w = MakeWorker();
  w->init = [&](Worker&) { initCalled = true; };
  // Creates the thread without starting it, so that the interrupt is certain to come before Init.
  // Start(true) then reports it to the caller.
  w->CreateThread(false, false);
  w->Interrupt();
  try {
    w->Start(true);
    ADD_FAILURE() << "Start returned";
  } catch (const Error& e) {
    EXPECT_EQ(e.GetCode(), ERROR_THREAD_INTERRUPTED);
  }
  w->Wait();
  EXPECT_FALSE(initCalled);
  EXPECT_FALSE(w->ran);
}

TEST(RunnableStart, SecondCreateThreadFails) {
  FacePtr<Worker> w = MakeWorker();
  w->CreateThread(true, false);
  try {
    w->CreateThread(true, false);
    ADD_FAILURE() << "second thread created";
  } catch (const Error& e) {
    EXPECT_EQ(e.GetCode(), ERROR_GENERAL);
  }
  // The refused second call leaves the first thread as it was, so it can still be waited for.
  w->Wait();
}

TEST(RunnableBody, InterruptEndsSilentlyOtherErrorsAreReported) {
  struct Case {
    uint32_t code;
    bool reported;
  } cases[] = {{ERROR_THREAD_INTERRUPTED, false}, {0xE7990005, true}};
  for (const Case& c : cases) {
    // The count covers the whole process and may already be above zero, so each case compares it
    // with its own starting value.
    const uint32_t before = plat::FailedAssertionCount();
    FacePtr<Worker> w = MakeWorker();
    w->run = [&](Worker&) { throw Error(c.code, BaseString("body")); };
    w->CreateThread(true, false);
    w->Wait();
    EXPECT_EQ(plat::FailedAssertionCount() > before, c.reported) << std::hex << c.code;
  }
}

TEST(RunnableLife, NeverStartedThreadIsEndedWithoutRunningItsBody) {
  std::atomic<bool> destroyed{false};
  FacePtr<Worker> w = MakeWorker();
  w->destroyed = &destroyed;
  w->CreateThread(false, false);
  // The id exists before the thread is started, and it is not that of the creating thread.
  const uint32_t id = w->GetId();
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, plat::GetCurrentThreadId());
  // Drops the test's reference to a thread that never ran. The object must be gone when this
  // returns, so the flag is checked without polling.
  w.Release();
  EXPECT_TRUE(destroyed);
}

TEST(RunnableLife, ThreadKeepsItsObjectUntilItEnds) {
  std::atomic<bool> destroyed{false};
  Event go(plat::EventReset::kManual);
  Event done(plat::EventReset::kManual);
  {
    FacePtr<Worker> w = MakeWorker();
    w->destroyed = &destroyed;
    // Keeps the thread alive past the end of the block, where the test gives up its only
    // reference. The limit of 5 seconds bounds the wait if the event were never set.
    w->run = [&](Worker&) { go.Wait(5000); };
    w->CreateThread(true, false);
  }
  EXPECT_FALSE(destroyed);  // the thread still holds it
  go.Set();
  EXPECT_TRUE(fmtest::WaitUntil([&] { return destroyed.load(); }, std::chrono::seconds(30)));
}

TEST(ThreadData, SetGetRemoveAndPerThread) {
  FacePtr<Thread> self = Thread::GetSelf();
  // The datum can be any object with a BaseFace; the thread's own object merely serves as one that
  // is at hand.
  FacePtr<BaseFace> datum(self.Get());
  Thread::SetData(BaseString("TID_X"), datum);
  EXPECT_TRUE(Thread::GetData(BaseString("TID_X")) == datum);
  EXPECT_TRUE(Thread::GetData(BaseString("TID_Y")).IsEmpty());
  bool seenElsewhere = true;
  // Looks up the same name on another thread, which must find nothing. The plain bool is safe to
  // read after the join.
  std::thread other([&] { seenElsewhere = !Thread::GetData(BaseString("TID_X")).IsEmpty(); });
  other.join();
  EXPECT_FALSE(seenElsewhere);
  // Storing an empty pointer removes the entry, whereas an empty name is refused with an error.
  Thread::SetData(BaseString("TID_X"), FacePtr<BaseFace>());
  EXPECT_TRUE(Thread::GetData(BaseString("TID_X")).IsEmpty());
  EXPECT_THROW(Thread::SetData(BaseString(""), datum), Error);
  EXPECT_TRUE(Thread::GetSelf() == self);
  EXPECT_EQ(self->GetId(), plat::GetCurrentThreadId());
}

// Stores the id of the thread on which each notification runs. The flags start at 0, so a value of
// 0 afterwards means that the notification did not come.
struct Recorder : Thread::Notification {
  using Faces = FaceList<Thread::Notification>;
  std::atomic<uint32_t>* startThread = nullptr;
  std::atomic<uint32_t>* endThread = nullptr;
  void OnThreadStart() override { *startThread = plat::GetCurrentThreadId(); }
  void OnThreadEnd() override { *endThread = plat::GetCurrentThreadId(); }
};

TEST(ThreadNotification, StartAndEndForRunnableAndForeignThreads) {
  std::atomic<uint32_t> start{0}, end{0};
  {
    FacePtr<Recorder> r = ModuleObject<Recorder>::CreateObject();
    r->startThread = &start;
    r->endThread = &end;
    FacePtr<Worker> w = MakeWorker();
    // Stored on the worker from outside and before it starts, so that the recorder is already in
    // place for the start notification.
    w->Put("TID_Recorder", r);
    w->CreateThread(true, false);
    w->Wait();
    EXPECT_EQ(start.load(), w->GetId());
    EXPECT_EQ(end.load(), w->GetId());
  }
  start = 0;
  end = 0;
  std::atomic<uint32_t> foreignId{0};
  std::thread foreign([&] {
    foreignId = plat::GetCurrentThreadId();
    FacePtr<Recorder> r = ModuleObject<Recorder>::CreateObject();
    r->startThread = &start;
    r->endThread = &end;
    Thread::SetData(BaseString("TID_Recorder"), r);
  });
  foreign.join();
  EXPECT_EQ(start.load(), 0u);  // only a Runnable announces its start
  // The end notification runs on the ending thread itself, and it has run by the time join
  // returns.
  EXPECT_EQ(end.load(), foreignId.load());
}

TEST(ThreadMessages, WaitsLeaveTheMessageQueued) {
  // A thread of its own gives the test a message queue that no other test has posted to.
  std::thread t([] {
    const uint32_t me = plat::GetCurrentThreadId();
    plat::Msg msg{};
    plat::PeekMessage(&msg, 0, 0, plat::PM_NOREMOVE);  // makes the queue
    ASSERT_TRUE(plat::PostThreadMessage(me, 0x0401, 7, 0));
    Event e(plat::EventReset::kManual);
    bool arrived = false;
    // The result and the flag have to be read together: true with arrived means a message, true
    // without it means the event, and false without it means a time-out.
    EXPECT_TRUE(e.MessageWait(arrived, 1000, plat::QS_ALLINPUT));
    EXPECT_TRUE(arrived);
    // Cleared so that the true left by the first wait cannot pass for a result of the second.
    arrived = false;
    Thread::MessageSleep(arrived, 1000, plat::QS_ALLINPUT);
    EXPECT_TRUE(arrived);
    // The message is still here after two waits. Taking it out empties the queue, which the
    // time-out cases below depend on.
    ASSERT_TRUE(plat::PeekMessage(&msg, 0, 0, plat::PM_REMOVE));
    EXPECT_EQ(msg.message, 0x0401u);
    // Empty queue: time-out, nothing arrived.
    EXPECT_FALSE(e.MessageWait(arrived, 20, plat::QS_ALLINPUT));
    EXPECT_FALSE(arrived);
    Thread::MessageSleep(arrived, 20, plat::QS_ALLINPUT);
    EXPECT_FALSE(arrived);
    // The event comes before a queued message.
    plat::PostThreadMessage(me, 0x0401, 8, 0);
    e.Set();
    EXPECT_TRUE(e.MessageWait(arrived, 0, plat::QS_ALLINPUT));
    EXPECT_FALSE(arrived);
  });
  t.join();
}

TEST(ThreadPriority, OwnThreadAndInvalidValue) {
  FacePtr<Worker> w = MakeWorker();
  // Runs on a worker, so that the lowered priority ends with that thread and does not affect later
  // tests.
  w->run = [](Worker&) {
    FacePtr<Thread> self = Thread::GetSelf();
    self->SetPriority(Thread::PriorityLowest);
    EXPECT_EQ(self->GetPriority(), Thread::PriorityLowest);
    try {
      self->SetPriority(static_cast<Thread::PriorityType>(7));
      ADD_FAILURE() << "accepted 7";
    } catch (const Error& e) {
      EXPECT_EQ(e.GetCode(), ERROR_GENERAL);
    }
  };
  w->CreateThread(true, false);
  w->Wait();
  EXPECT_TRUE(w->ran);
}

// A thread the system did not start, holding its Thread object until told
// to end.
struct ForeignThread {
  // Hands the Thread object from the new thread to the constructor; the other promise, end, keeps
  // the thread alive until Finish.
  std::promise<FacePtr<Thread>> made;
  std::promise<void> end;
  std::thread thread;
  FacePtr<Thread> object;

  ForeignThread() {
    thread = std::thread([this] {
      made.set_value(Thread::GetSelf());
      end.get_future().wait();
    });
    // Blocks until the thread has delivered its object, so object can be used as soon as
    // construction is complete.
    object = made.get_future().get();
  }
  ~ForeignThread() {
    // Ends the thread when a test returns early, since destroying a joinable std::thread
    // terminates the program. After an explicit Finish the thread is no longer joinable, which
    // avoids setting the promise twice.
    if (thread.joinable()) Finish();
  }
  void Finish() {
    // Must come before the join, because the thread waits for this promise.
    end.set_value();
    thread.join();
  }
};

// Expects an error of two layers: the library's code and the given text on top, and the system's
// invalid-handle error below.
void ExpectPriorityFailure(const std::function<void()>& call, const char* text) {
  try {
    call();
    ADD_FAILURE() << "no error for: " << text;
  } catch (const Error& e) {
    EXPECT_EQ(e.GetCode(0), ERROR_THREAD_FAILURE);
    EXPECT_STREQ(e.GetText(0).c_str(), text);
    // Stops here when the lower layer is absent, before GetCode(1) asks for it. It leaves only
    // this helper, and the calling test goes on.
    ASSERT_EQ(e.GetLayerCount(), 2u) << "the system's error below";
    EXPECT_EQ(e.GetCode(1), plat::ERROR_INVALID_HANDLE);
  }
}

TEST(ThreadPriority, ForeignThreadObjectsFromAnotherThread) {
  // Highest first: lowering never needs privileges, raising does.
  const struct {
    Thread::PriorityType priority;
    int nice;
  } cases[] = {
      {Thread::PriorityHighest, -10},   {Thread::PriorityAboveNormal, -5}, {Thread::PriorityNormal, 0},
      {Thread::PriorityBelowNormal, 5}, {Thread::PriorityLowest, 10},
  };
  const bool privileged = geteuid() == 0;
  const int callerNice = getpriority(PRIO_PROCESS, 0);
  // New threads start at the caller's nice value; unprivileged, only lowering works.
  if (!privileged && callerNice != 0) GTEST_SKIP() << "the test runs with nice " << callerNice;
  ForeignThread foreign;
  for (const auto& c : cases) {
    // Without privileges only the steps to 0, 5 and 10 remain, and none of them raises the
    // priority of a thread that starts at 0.
    if (c.nice < 0 && !privileged) continue;
    foreign.object->SetPriority(c.priority);
    EXPECT_EQ(getpriority(PRIO_PROCESS, foreign.object->GetId()), c.nice) << c.priority;
    EXPECT_EQ(foreign.object->GetPriority(), c.priority);
  }
  // Values the system set by other means map to the nearest priority.
  for (const auto& [nice, priority] : std::vector<std::pair<int, Thread::PriorityType>>{
           {19, Thread::PriorityLowest}, {3, Thread::PriorityBelowNormal}}) {
    ASSERT_EQ(setpriority(PRIO_PROCESS, foreign.object->GetId(), nice), 0);
    // Nice 19 is nearest to the 10 of PriorityLowest. Nice 3 is two away from the 5 of
    // PriorityBelowNormal and three away from the 0 of PriorityNormal.
    EXPECT_EQ(foreign.object->GetPriority(), priority) << "nice " << nice;
  }
  // The calling thread is left alone.
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), callerNice);

  // Once the thread has ended its id may be another's: both calls fail.
  FacePtr<Thread> ended = foreign.object;
  // The copied pointer keeps the Thread object usable after the system thread behind it has gone.
  foreign.Finish();
  ExpectPriorityFailure([&] { ended->GetPriority(); }, "Failed to retrieve the thread's priority.");
  ExpectPriorityFailure([&] { ended->SetPriority(Thread::PriorityLowest); },
                        "Failed to set the thread's priority.");
  try {
    // The value is judged before the thread: even for an ended thread, -3 gives ERROR_GENERAL
    // without text rather than the thread failure seen above.
    ended->SetPriority(static_cast<Thread::PriorityType>(-3));
    ADD_FAILURE() << "accepted -3";
  } catch (const Error& e) {
    EXPECT_EQ(e.GetCode(), ERROR_GENERAL);
    EXPECT_TRUE(e.GetText().IsEmpty());
  }
}

TEST(ThreadPriority, MainThreadObjectFromAWorker) {
  ASSERT_EQ(plat::GetCurrentThreadId(), plat::GetCurrentProcessId()) << "tests run on the main thread";
  FacePtr<Thread> mainThread = Thread::GetSelf();
  const int nice = getpriority(PRIO_PROCESS, 0);
  // The checks expect PriorityNormal at the start and nice 0 at the end, so they hold only for a
  // program that runs at nice 0.
  if (nice != 0) GTEST_SKIP() << "the test program runs with nice " << nice;
  const bool privileged = geteuid() == 0;
  std::thread worker([&] {
    // An exception that left the thread's function would terminate the whole program, so an Error
    // is turned into a test failure here.
    try {
      EXPECT_EQ(mainThread->GetPriority(), Thread::PriorityNormal);
      if (!privileged) return;  // could not raise it back
      mainThread->SetPriority(Thread::PriorityBelowNormal);
      EXPECT_EQ(mainThread->GetPriority(), Thread::PriorityBelowNormal);
      EXPECT_EQ(getpriority(PRIO_PROCESS, mainThread->GetId()), 5);
      // Puts the main thread back to nice 0 for the tests that follow; the check after the join
      // confirms it.
      mainThread->SetPriority(Thread::PriorityNormal);
    } catch (const Error& e) {
      ADD_FAILURE() << "Error " << std::hex << e.GetCode() << " " << e.GetText().c_str();
    }
  });
  worker.join();
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), 0);
}

TEST(ThreadPriority, RaisingWithoutPrivilegeFails) {
  // In a child that gives up its privileges first.
  EXPECT_EQ(fmtest::Run({fmtest::BinPath("thread_priority_child")}), 0);
}

TEST(ThreadTime, GetNowSkipsZero) {
  // The clock may tick on between setting the offset and the GetNow call, and a single pass could
  // then miss the zero. Repeating makes a hit likely.
  for (int i = 0; i < 20; ++i) {
    plat::SetTickOffsetForTest(0);
    // Unsigned wrap-around gives the offset that cancels the tick count: for a count of 5000 it is
    // 4294962296, and the two add up to 0. The offset is cleared first so that the count read here
    // is not already shifted by the previous pass.
    plat::SetTickOffsetForTest(0u - plat::GetTickCount());  // the clock reads 0 now
    const uint32_t now = GetNow();
    EXPECT_NE(now, 0u);
    EXPECT_NE(now, 0xFFFFFFFFu);
  }
  // The offset applies beyond this test, so it has to be cleared for those that follow.
  plat::SetTickOffsetForTest(0);
}

}  // namespace
