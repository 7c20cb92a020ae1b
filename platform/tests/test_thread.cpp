// Threads with a start gate, end hooks, priorities and the message queue.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "fmtest.h"
#include "plat/error.h"
#include "plat/thread.h"

using namespace plat;
using namespace std::chrono_literals;

namespace {

// Records the ids of ending threads while a test watches.
struct EndRecorder {
  std::mutex lock;
  // A multiset keeps repeats, so a hook that ran twice for one thread shows as a count of 2
  // instead of being hidden.
  std::multiset<uint32_t> ended;
  // Each ending thread reads through this pointer while it is set, so the Thread object must stay
  // alive until it is cleared.
  std::atomic<Thread*> watched{nullptr};
  std::atomic<bool> watchedSawRunning{false};
  int hookId = 0;

  static void Hook(void* ctx) {
    auto* self = static_cast<EndRecorder*>(ctx);
    // The hook runs on the ending thread itself, so the current id is the id of the thread that
    // ends.
    uint32_t me = GetCurrentThreadId();
    if (Thread* t = self->watched; t && t->Id() == me) {
      // The Thread object still reports a running thread while hooks run.
      self->watchedSawRunning = t->ExitCode() == STILL_ACTIVE && !t->HasEnded();
    }
    // Several threads can end at once while the test thread counts, so both the insert here and
    // the lookup in Count take the lock.
    std::lock_guard<std::mutex> g(self->lock);
    self->ended.insert(me);
  }
  EndRecorder() { hookId = AddThreadEndHook(Hook, this); }
  // Unregistering in the destructor matters because the hook holds a raw pointer to this object.
  // In the tests the recorder is declared before the threads, so it is destroyed after their
  // Thread objects.
  ~EndRecorder() { RemoveThreadEndHook(hookId); }
  size_t Count(uint32_t tid) {
    std::lock_guard<std::mutex> g(lock);
    return ended.count(tid);
  }
};

// Polls with a zero timeout, so it reports the state of this moment and reads nothing from the
// descriptor. A result of 0 or an error counts as not readable.
bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

}  // namespace

TEST(Thread, SuspendedStartRunsOnlyAfterResume) {
  EndRecorder rec;
  std::atomic<bool> ran{false};
  std::atomic<uint32_t> idInside{0};
  auto t = Thread::Create(
      [&] {
        ran = true;
        idInside = GetCurrentThreadId();
        return 7u;
      },
      true);
  ASSERT_TRUE(t);
  // Set while the thread is still suspended, so the hook is sure to find the pointer when the body
  // returns.
  rec.watched = t.get();
  EXPECT_NE(t->Id(), 0u);
  EXPECT_NE(t->Id(), GetCurrentThreadId());
  // A start gate that leaks would let the body run at once; the pause gives that mistake time to
  // show in the checks below.
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(t->HasEnded());
  EXPECT_EQ(t->ExitCode(), STILL_ACTIVE);
  // A timeout of 0 only asks for the state: a suspended thread counts as not ended.
  EXPECT_EQ(WaitForSingleObject(*t, 0), WAIT_TIMEOUT);

  EXPECT_TRUE(t->Resume());
  EXPECT_EQ(WaitForSingleObject(*t, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(ran);
  EXPECT_EQ(idInside, t->Id());
  EXPECT_EQ(t->ExitCode(), 7u);
  EXPECT_TRUE(t->HasEnded());
  EXPECT_TRUE(t->Resume()) << "resuming a thread that ran is harmless";
  // The hooks ran before the thread counted as ended.
  EXPECT_EQ(rec.Count(t->Id()), 1u);
  // The wait above has already returned, and the hook finished before that, so the flag holds its
  // final value here.
  EXPECT_TRUE(rec.watchedSawRunning);
  // Cleared while the object still exists, so threads ending later do not look at it, and no
  // pointer is left behind once it is destroyed.
  rec.watched = nullptr;

  // Not suspended: runs at once; the end is seen by waits for ever after.
  auto u = Thread::Create([] { return 0u; }, false);
  ASSERT_TRUE(u);
  EXPECT_EQ(WaitForSingleObject(*u, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(*u, 0), WAIT_OBJECT_0);
}

TEST(Thread, TerminateNeverStartedNeverRunsTheBody) {
  EndRecorder rec;
  std::atomic<bool> ran{false};
  auto t = Thread::Create(
      [&] {
        ran = true;
        return 1u;
      },
      true);
  ASSERT_TRUE(t);
  // Ending a suspended thread this way skips the body but not the rest of the ending: the wait is
  // satisfied, the given code 42 becomes the exit code and the end hook runs once.
  EXPECT_TRUE(t->TerminateNeverStarted(42));
  EXPECT_EQ(WaitForSingleObject(*t, 5000), WAIT_OBJECT_0);
  EXPECT_FALSE(ran);
  EXPECT_EQ(t->ExitCode(), 42u);
  EXPECT_EQ(rec.Count(t->Id()), 1u);
  // The last error is cleared first, so the code checked afterwards must come from this call and
  // not from an earlier one.
  SetLastError(0);
  // Unlike a thread whose body ran to its end, where Resume returns true, one terminated before
  // its start refuses to be resumed.
  EXPECT_FALSE(t->Resume());
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ran);

  // A started thread cannot be terminated this way.
  Event release(EventReset::kManual);
  // The body parks on the event, so the thread is surely not finished when termination is tried;
  // the refusal is then due to its having been started.
  auto r = Thread::Create(
      [&] {
        EXPECT_EQ(WaitForSingleObject(release, INFINITE), WAIT_OBJECT_0);
        return 0u;
      },
      false);
  ASSERT_TRUE(r);
  SetLastError(0);
  EXPECT_FALSE(r->TerminateNeverStarted());
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  release.Set();
  // The body uses the event by reference and destroying a Thread does not join it, so the test
  // waits here before its locals go out of scope.
  EXPECT_EQ(WaitForSingleObject(*r, 5000), WAIT_OBJECT_0);
}

TEST(Thread, DestroyingTheObjectNeverBlocksNorStrandsTheThread) {
  EndRecorder rec;
  std::atomic<bool> ran{false};
  uint32_t suspendedId;
  {
    auto t = Thread::Create(
        [&] {
          ran = true;
          return 0u;
        },
        true);
    ASSERT_TRUE(t);
    // The id is saved because the Thread object, the other way to learn it, is gone after this
    // block.
    suspendedId = t->Id();
  }
  // The never-started thread ends without running its body.
  EXPECT_TRUE(fmtest::WaitUntil([&] { return rec.Count(suspendedId) != 0; }, 30s));
  // With the object destroyed there was nothing to wait on, so the recorder was polled. One entry
  // means the abandoned thread still ran its end hooks, exactly once.
  EXPECT_EQ(rec.Count(suspendedId), 1u);
  EXPECT_FALSE(ran);

  // A running thread goes on alone after its object is gone.
  Event release(EventReset::kManual), done(EventReset::kManual);
  // Holds the thread's end separately from its Thread object, which makes it possible to wait for
  // the end after the object is destroyed.
  std::shared_ptr<Waitable> end;
  Event haveEnd(EventReset::kManual);
  auto t = Thread::Create(
      [&] {
        end = CurrentThreadEndWaitable();
        haveEnd.Set();
        EXPECT_EQ(WaitForSingleObject(release, INFINITE), WAIT_OBJECT_0);
        done.Set();
        return 0u;
      },
      false);
  ASSERT_TRUE(t);
  // After this wait the body is known to be running and the shared pointer is filled in, so the
  // main thread may use it.
  ASSERT_EQ(WaitForSingleObject(haveEnd, 5000), WAIT_OBJECT_0);
  // The thread is blocked until release is set further down, so a destructor that joined would
  // hang here; the time limit also catches one that waits for a while.
  auto t0 = std::chrono::steady_clock::now();
  t.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms);
  release.Set();
  EXPECT_EQ(WaitForSingleObject(done, 5000), WAIT_OBJECT_0);
  // The done event is set from inside the body, so it only shows that the body went on. Waiting
  // for the end as well makes sure the thread has finished with the locals it captured.
  EXPECT_EQ(WaitForSingleObject(*end, 5000), WAIT_OBJECT_0);
}

TEST(ThreadEnd, HooksRunForForeignThreadsAndTheirEndIsWaitable) {
  EndRecorder rec;
  std::atomic<uint32_t> id{0};
  std::shared_ptr<Waitable> end;
  Event ready(EventReset::kManual), go(EventReset::kManual);
  std::thread foreign([&] {
    id = GetCurrentThreadId();  // the first call into the platform is enough
    end = CurrentThreadEndWaitable();
    ready.Set();
    EXPECT_EQ(WaitForSingleObject(go, INFINITE), WAIT_OBJECT_0);
  });
  ASSERT_EQ(WaitForSingleObject(ready, 5000), WAIT_OBJECT_0);
  // The thread is parked on the go event, so its end must not be signalled yet; 20 ms is enough to
  // tell a wait from an immediate success.
  EXPECT_EQ(WaitForSingleObject(*end, 20), WAIT_TIMEOUT);
  go.Set();
  // Waited for before the join, so the signal has to come from the thread's own ending and not
  // from anything the joining side does.
  EXPECT_EQ(WaitForSingleObject(*end, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(rec.Count(id), 1u);  // set only after the hooks ran
  foreign.join();
  EXPECT_EQ(rec.Count(id), 1u);

  // A removed hook is not called any more; a hook may remove itself.
  struct SelfRemover {
    int id = 0;
    std::atomic<int> calls{0};
    static void Hook(void* ctx) {
      auto* s = static_cast<SelfRemover*>(ctx);
      ++s->calls;
      // Removing the hook from inside its own call must neither deadlock nor upset the run of
      // hooks in progress.
      RemoveThreadEndHook(s->id);
    }
  } self;
  self.id = AddThreadEndHook(SelfRemover::Hook, &self);
  // The call to GetCurrentThreadId is what makes the platform aware of a foreign thread, and so
  // makes hooks run for it. The first thread triggers the removal, the second shows that the hook
  // is gone.
  std::thread([] { GetCurrentThreadId(); }).join();
  std::thread([] { GetCurrentThreadId(); }).join();
  EXPECT_EQ(self.calls, 1);
}

TEST(ThreadEnd, HookRunsForTheMainThreadAtExit) {
  for (const char* how : {"return", "exit"}) {
    std::string file = fmtest::MakeTempDir("hooks") + "/out.txt";
    // The process has to exit for this case to arise, so a probe program does it and leaves its
    // findings in a file that can be read afterwards.
    ASSERT_EQ(fmtest::Run({fmtest::BinPath("thread_probe"), "exit-hooks", file, how}), 0);
    std::string out = fmtest::ReadFile(file);
    EXPECT_NE(out.find("main=1\n"), std::string::npos) << how << ": " << out;
    // The first and last positions agree when the word occurs once. They agree too when it is
    // absent, as both are npos, so this check only rules out repeats.
    EXPECT_EQ(out.find("end"), out.rfind("end")) << how << ": ran more than once: " << out;
  }
}

// A library may leave callbacks with the platform and be unloaded by whoever
// loaded it; threads that end later, and queue waits, still call them.
TEST(ThreadEnd, HooksOfAnUnloadedLibraryStillRun) {
  const std::string file = fmtest::MakeTempDir("hooks") + "/out.txt";
  EXPECT_EQ(
      fmtest::Run({fmtest::BinPath("thread_probe"), "unload-hooks", fmtest::BinPath("mod_hooks.so"), file}),
      0);
  // The ended thread's line, and the main thread's at exit.
  const std::string out = fmtest::ReadFile(file);
  size_t lines = 0;
  for (size_t at = out.find("end tid="); at != std::string::npos; at = out.find("end tid=", at + 1)) ++lines;
  EXPECT_EQ(lines, 2u) << out;
}

TEST(Thread, PrioritiesMapToNiceValues) {
  struct Case {
    int priority;
    int nice;
  };
  // Each priority step is worth five nice steps in the opposite direction: priority -2 gives 10
  // and priority 2 gives -10.
  const Case cases[] = {{-2, 10}, {-1, 5}, {0, 0}, {1, -5}, {2, -10}};
  if (geteuid() != 0) GTEST_SKIP() << "raising a priority needs privileges";
  Event release(EventReset::kManual);
  auto t = Thread::Create(
      [&] {
        EXPECT_EQ(WaitForSingleObject(release, INFINITE), WAIT_OBJECT_0);
        return 0u;
      },
      true);
  ASSERT_TRUE(t);
  for (const auto& c : cases) {
    EXPECT_TRUE(t->SetPriority(c.priority)) << c.priority;
    // On Linux a nice value belongs to a single thread, so asking the kernel with the thread's id
    // shows the effect on that thread, even while it is suspended.
    EXPECT_EQ(getpriority(PRIO_PROCESS, t->Id()), c.nice);
    EXPECT_EQ(t->GetPriority(), c.priority);
  }
  SetLastError(0);
  EXPECT_FALSE(t->SetPriority(3));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // Values set by others read back by ranges.
  const Case reverse[] = {{-2, 19}, {-2, 8}, {-1, 7}, {-1, 3}, {0, 2},
                          {0, -2},  {1, -3}, {1, -7}, {2, -8}, {2, -20}};
  // The pairs sit on both sides of each boundary, where the nearest multiple of five decides: nice
  // 8 is nearer 10 and reads as -2, 7 is nearer 5 and reads as -1, and 2 reads as 0.
  for (const auto& c : reverse) {
    // Changing the value behind the object's back means GetPriority has to ask the kernel;
    // returning the last value set would fail.
    ASSERT_EQ(setpriority(PRIO_PROCESS, t->Id(), c.nice), 0);
    EXPECT_EQ(t->GetPriority(), c.priority) << "nice " << c.nice;
  }
  t->Resume();
  release.Set();
  ASSERT_EQ(WaitForSingleObject(*t, 5000), WAIT_OBJECT_0);
  SetLastError(0);
  EXPECT_FALSE(t->SetPriority(0)) << "an ended thread's id may be someone else's";
  EXPECT_EQ(t->GetPriority(), THREAD_PRIORITY_ERROR_RETURN);
}

TEST(Thread, PriorityByIdReachesThreadsOfThisProcessOnly) {
  const int nice = getpriority(PRIO_PROCESS, 0);
  // Without privileges a nice value can normally only go up, and the test needs to reach exactly
  // 5, which is out of reach from a higher start.
  if (geteuid() != 0 && nice > 5) GTEST_SKIP() << "the test runs with nice " << nice;
  // A thread the platform did not create.
  std::atomic<uint32_t> tid{0};
  Event release(EventReset::kManual);
  std::thread other([&] {
    tid = static_cast<uint32_t>(gettid());
    EXPECT_EQ(WaitForSingleObject(release, INFINITE), WAIT_OBJECT_0);
  });
  ASSERT_TRUE(fmtest::WaitUntil([&] { return tid.load() != 0; }, 5s));
  EXPECT_TRUE(SetThreadPriorityById(tid, THREAD_PRIORITY_BELOW_NORMAL));
  EXPECT_EQ(getpriority(PRIO_PROCESS, tid), 5);
  EXPECT_EQ(GetThreadPriorityById(tid), THREAD_PRIORITY_BELOW_NORMAL);
  release.Set();
  other.join();

  // Another process, and an id nobody has: refused, and left alone.
  const int child = fmtest::Spawn({"/bin/sleep", "60"});
  ASSERT_GT(child, 0);
  // Id 0 matters because the kernel's priority calls take it to mean the caller; it must be
  // refused here, not applied to the current thread.
  for (uint32_t id : {static_cast<uint32_t>(child), 0u, 0x7FFFFFF0u}) {
    SetLastError(0);
    EXPECT_FALSE(SetThreadPriorityById(id, THREAD_PRIORITY_LOWEST)) << id;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << id;
    SetLastError(0);
    EXPECT_EQ(GetThreadPriorityById(id), THREAD_PRIORITY_ERROR_RETURN) << id;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << id;
  }
  // The child inherited the nice value read at the start, so finding it unchanged shows that the
  // refused call had no effect.
  EXPECT_EQ(getpriority(PRIO_PROCESS, child), nice);
  kill(child, SIGKILL);
  fmtest::Wait(child);
}

TEST(Thread, RaisingPriorityUnprivilegedIsAccessDenied) {
  EXPECT_EQ(fmtest::Run({fmtest::BinPath("thread_probe"), "priority"}), 0);
}

// ---- Message queue ----

TEST(MessageQueue, PostingNeedsTheTargetsQueue) {
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessage(0, 0x400, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);

  Event ready(EventReset::kManual), go(EventReset::kManual);
  Event hasQueue(EventReset::kManual), finish(EventReset::kManual);
  std::atomic<uint32_t> id{0};
  std::thread t([&] {
    id = GetCurrentThreadId();
    ready.Set();
    EXPECT_EQ(WaitForSingleObject(go, INFINITE), WAIT_OBJECT_0);
    GetQueueStatus();  // makes the queue
    hasQueue.Set();
    EXPECT_EQ(WaitForSingleObject(finish, INFINITE), WAIT_OBJECT_0);
  });
  ASSERT_EQ(WaitForSingleObject(ready, 5000), WAIT_OBJECT_0);
  SetLastError(0);
  // The thread is alive and its id is known to the platform, but it has no queue yet; that alone
  // must make the post fail.
  EXPECT_FALSE(PostThreadMessage(id, 0x400, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  go.Set();
  ASSERT_EQ(WaitForSingleObject(hasQueue, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(PostThreadMessage(id, 0x400, 0, 0));
  finish.Set();
  t.join();
  // The queue went with the thread.
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessage(id, 0x400, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

TEST(MessageQueue, PostToAnotherThreadWakesItsMessageWait) {
  Event ready(EventReset::kManual), interrupt(EventReset::kManual);
  std::atomic<uint32_t> id{0};
  std::atomic<uint32_t> waitResult{0};
  Msg got{};
  std::atomic<bool> peeked{false};
  std::thread t([&] {
    id = GetCurrentThreadId();
    // The queue has to exist before ready is set, because a post to a thread without one is
    // refused.
    CurrentQueueFd();
    ready.Set();
    Waitable* objs[] = {&interrupt};
    waitResult = MsgWaitForMultipleObjects(objs, 1, false, 5000, QS_POSTMESSAGE);
    peeked = PeekMessage(&got, 0, 0, PM_REMOVE);
  });
  ASSERT_EQ(WaitForSingleObject(ready, 5000), WAIT_OBJECT_0);
  // Gives the thread time to block, so that the post wakes a wait in progress; should it come
  // earlier, the wait finds the message queued and the result is the same.
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(PostThreadMessage(id, 0x401, 11, -12, 77));
  t.join();
  // A message is reported as the index just past the objects: with one object that is
  // WAIT_OBJECT_0 + 1.
  EXPECT_EQ(waitResult, WAIT_OBJECT_0 + 1);
  ASSERT_TRUE(peeked);
  EXPECT_EQ(got.message, 0x401u);
  EXPECT_EQ(got.wParam, 11u);
  EXPECT_EQ(got.lParam, -12);
  EXPECT_EQ(got.hwnd, 77u);
}

TEST(MessageQueue, MessageWaitLeavesTheMessageQueued) {
  std::thread([] {
    Event ev(EventReset::kManual);
    Waitable* objs[] = {&ev};
    uint32_t me = GetCurrentThreadId();
    EXPECT_EQ(MsgWaitForMultipleObjects(objs, 1, false, 0, QS_ALLINPUT), WAIT_TIMEOUT);
    ASSERT_TRUE(PostThreadMessage(me, 0x400, 1, 2));
    // Level-triggered: already queued returns at once, every time.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(MsgWaitForMultipleObjects(objs, 1, false, 1000, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    }
    // With no objects the message takes index 0, so the same event now reads as WAIT_OBJECT_0.
    EXPECT_EQ(MsgWaitForMultipleObjects(nullptr, 0, false, 1000, QS_POSTMESSAGE), WAIT_OBJECT_0);
    EXPECT_NE(GetQueueStatus() & QS_POSTMESSAGE, 0u);
    // An object comes before the message.
    ev.Set();
    EXPECT_EQ(MsgWaitForMultipleObjects(objs, 1, false, 0, QS_ALLINPUT), WAIT_OBJECT_0);
    Msg m{};
    ASSERT_TRUE(PeekMessage(&m, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, 0x400u);
    EXPECT_EQ(GetQueueStatus(), 0u);
  }).join();
}

TEST(MessageQueue, WakeMaskIgnoresOtherKindsWithoutSpinning) {
  Event ready(EventReset::kManual);
  std::atomic<uint32_t> id{0};
  std::atomic<uint32_t> result{0};
  std::atomic<bool> keyPosted{false}, endedAfterKey{false};
  std::thread t([&] {
    id = GetCurrentThreadId();
    GetQueueStatus();
    PostThreadMessage(id, 0x400, 0, 0);  // not a key message
    ready.Set();
    result = MsgWaitForMultipleObjects(nullptr, 0, false, 30000, QS_KEY);
    // Sampled right after the wait returns, to tell a wake by the key message from an early one by
    // the message already queued.
    endedAfterKey = keyPosted.load();
  });
  ASSERT_EQ(WaitForSingleObject(ready, 5000), WAIT_OBJECT_0);
  std::this_thread::sleep_for(50ms);  // time for a wrong early return to show
  // Must be set before the post; the other way round, the thread could wake on the key and still
  // read false.
  keyPosted = true;
  ASSERT_TRUE(PostThreadMessage(id, 0x0100, 0, 0));  // WM_KEYDOWN
  t.join();
  EXPECT_EQ(result, WAIT_OBJECT_0);
  EXPECT_TRUE(endedAfterKey) << "the wait ended on a message its mask excludes";
}

TEST(MessageQueue, PeekFiltersAndKeepsOrder) {
  std::thread([] {
    uint32_t me = GetCurrentThreadId();
    int fd = CurrentQueueFd();
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(Readable(fd));
    for (uint32_t m : {0x400u, 0x401u, 0x500u, 0x401u}) ASSERT_TRUE(PostThreadMessage(me, m, m, 0));
    EXPECT_TRUE(Readable(fd));
    Msg m{};
    // The filter passes over 0x400 at the head and takes the first match, leaving 0x400, 0x500 and
    // the second 0x401 in order.
    ASSERT_TRUE(PeekMessage(&m, 0x401, 0x4FF, PM_REMOVE));
    EXPECT_EQ(m.message, 0x401u);
    ASSERT_TRUE(PeekMessage(&m, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, 0x400u);
    ASSERT_TRUE(PeekMessage(&m, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, 0x400u);
    // Nothing queued falls in this range, so the call fails although 0x500 and 0x401 are still
    // waiting; a failed peek must not drop them.
    EXPECT_FALSE(PeekMessage(&m, 0x600, 0x700, PM_REMOVE));
    ASSERT_TRUE(PeekMessage(&m, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, 0x500u);
    EXPECT_TRUE(Readable(fd));
    ASSERT_TRUE(PeekMessage(&m, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, 0x401u);
    EXPECT_FALSE(PeekMessage(&m, 0, 0, PM_REMOVE));
    // The descriptor follows the queue's content: readable with one message left, and quiet again
    // once the last is removed.
    EXPECT_FALSE(Readable(fd));
  }).join();
}

TEST(MessageQueue, StatusBitsOfMessages) {
  struct Case {
    uint32_t message;
    uint32_t bits;
  };
  // Range ends are paired with their outer neighbours: 0x0109 is still a key but 0x010A is a plain
  // posted message, and 0x020E is a mouse button while 0x020F is not.
  const Case cases[] = {
      {0x0113, QS_TIMER},       {0x000F, QS_PAINT},       {0x0100, QS_KEY},         {0x0109, QS_KEY},
      {0x0200, QS_MOUSEMOVE},   {0x00A0, QS_MOUSEMOVE},   {0x0201, QS_MOUSEBUTTON}, {0x020E, QS_MOUSEBUTTON},
      {0x00A1, QS_MOUSEBUTTON}, {0x0312, QS_HOTKEY},      {0x0400, QS_POSTMESSAGE}, {0x0012, QS_POSTMESSAGE},
      {0x020F, QS_POSTMESSAGE}, {0x010A, QS_POSTMESSAGE},
  };
  for (const auto& c : cases) EXPECT_EQ(QueueStatusOfMessage(c.message), c.bits) << std::hex << c.message;
  std::thread([] {
    EXPECT_EQ(GetQueueStatus(), 0u);
    ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), 0x0113, 0, 0));
    // The queue's status adds QS_ALLPOSTMESSAGE to the kind bit, which QueueStatusOfMessage
    // returns alone.
    EXPECT_EQ(GetQueueStatus(), QS_TIMER | QS_ALLPOSTMESSAGE);
  }).join();
}
