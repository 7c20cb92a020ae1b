// Events, semaphores and multi-object waits.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "fmtest.h"
#include "plat/error.h"
#include "plat/wait.h"

using namespace plat;
using Clock = std::chrono::steady_clock;

namespace {

long MsSince(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// A waitable without a descriptor, like a cross-process object that must be
// looked at from time to time.
class PolledFlag : public Waitable {
 public:
  std::atomic<bool> set{false};
  int PollFd() const override { return -1; }
  bool TryAcquire() override { return set.exchange(false); }
  void Unacquire() override { set = true; }
};

}  // namespace

TEST(Wait, LowestSignalledIndexWins) {
  struct Case {
    std::vector<int> set;
    uint32_t expected;
  };
  const Case cases[] = {
      {{1, 3}, WAIT_OBJECT_0 + 1}, {{3}, WAIT_OBJECT_0 + 3}, {{0, 1, 2, 3}, WAIT_OBJECT_0},
      {{2, 3}, WAIT_OBJECT_0 + 2}, {{}, WAIT_TIMEOUT},
  };
  for (const auto& c : cases) {
    for (uint32_t timeout : {0u, 30u}) {
      // Mixed kinds: the order decides, not the kind.
      Event e0(EventReset::kManual), e1(EventReset::kAuto), e2(EventReset::kManual);
      Semaphore s3(0, 5);
      Waitable* objs[] = {&e0, &e1, &e2, &s3};
      for (int i : c.set) {
        if (i == 3) {
          s3.Release();
        } else {
          static_cast<Event*>(objs[i])->Set();
        }
      }
      EXPECT_EQ(WaitForMultipleObjects(objs, 4, false, timeout), c.expected) << "time-out " << timeout;
    }
  }
}

TEST(Wait, AutoResetIsConsumedManualResetStays) {
  Event autoEv(EventReset::kAuto), manual(EventReset::kManual);
  autoEv.Set();
  autoEv.Set();  // two sets before a wait are one signal
  manual.Set();
  EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(manual.IsSet());
  manual.Reset();
  EXPECT_FALSE(manual.IsSet());
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

  // Initial state, and a wait on several takes only the winner.
  Event a(EventReset::kAuto, EventState::kSignalled), b(EventReset::kAuto, EventState::kSignalled);
  Waitable* objs[] = {&a, &b};
  EXPECT_EQ(WaitForMultipleObjects(objs, 2, false, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(a.IsSet());
  EXPECT_TRUE(b.IsSet());
  EXPECT_EQ(WaitForMultipleObjects(objs, 2, false, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(objs, 2, false, 0), WAIT_TIMEOUT);
}

TEST(Wait, OneSetOfAnAutoResetEventReleasesOneWaiter) {
  Event ev(EventReset::kAuto);
  std::atomic<int> woke{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (WaitForSingleObject(ev, 30000) == WAIT_OBJECT_0) ++woke;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // most are waiting by now
  ev.Set();
  ASSERT_TRUE(fmtest::WaitUntil([&] { return woke.load() >= 1; }, std::chrono::seconds(30)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // time for a wrong second wake-up to show
  EXPECT_EQ(woke, 1);
  // The others take one Set each (a Set of a set event changes nothing).
  for (int expect = 2; expect <= 3; ++expect) {
    ev.Set();
    EXPECT_TRUE(fmtest::WaitUntil([&] { return woke.load() >= expect; }, std::chrono::seconds(30)));
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woke, 3);
}

TEST(Wait, WaitAllTakesAllOrNone) {
  Event a(EventReset::kAuto, EventState::kSignalled), b(EventReset::kAuto);
  Semaphore s(1, 1);
  Waitable* objs[] = {&a, &s, &b};
  EXPECT_EQ(WaitForMultipleObjects(objs, 3, true, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForMultipleObjects(objs, 3, true, 40), WAIT_TIMEOUT);
  // Nothing was taken by the failed attempts.
  EXPECT_TRUE(a.IsSet());
  EXPECT_EQ(s.Count(), 1);

  // The last one set by another thread completes the wait.
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    b.Set();
  });
  EXPECT_EQ(WaitForMultipleObjects(objs, 3, true, 2000), WAIT_OBJECT_0);
  setter.join();
  EXPECT_FALSE(a.IsSet());
  EXPECT_FALSE(b.IsSet());
  EXPECT_EQ(s.Count(), 0);

  // An object taken away meanwhile makes the wait go on for it.
  Event c(EventReset::kManual), d(EventReset::kAuto);
  Waitable* two[] = {&c, &d};
  c.Set();
  std::atomic<bool> cBack{false};
  std::thread flip([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.Reset();
    d.Set();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    cBack = true;
    c.Set();
  });
  EXPECT_EQ(WaitForMultipleObjects(two, 2, true, 30000), WAIT_OBJECT_0);
  EXPECT_TRUE(cBack) << "the wait ended while c was reset";
  flip.join();
  EXPECT_FALSE(d.IsSet());
}

TEST(Wait, TimeOutsAreKeptAndSignalsDoNotCutThemShort) {
  Event ev(EventReset::kManual);
  auto t0 = Clock::now();
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
  EXPECT_LT(MsSince(t0), 1000);  // returns at once (loose: a loaded machine may stall this thread)

  // Signals with a handler and without SA_RESTART interrupt poll(); the wait
  // must go on to its full time-out.
  struct sigaction sa {};
  sa.sa_handler = [](int) {};
  struct sigaction old {};
  sigaction(SIGUSR1, &sa, &old);
  pthread_t self = pthread_self();
  std::atomic<bool> stop{false};
  std::thread pester([&] {
    while (!stop) {
      pthread_kill(self, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  t0 = Clock::now();
  EXPECT_EQ(WaitForSingleObject(ev, 120), WAIT_TIMEOUT);
  long took = MsSince(t0);
  stop = true;
  pester.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_GE(took, 120);
  EXPECT_LT(took, 2000);
}

TEST(Wait, AnotherThreadWakesAnInfiniteWait) {
  Event idle(EventReset::kManual), ev(EventReset::kAuto);
  Waitable* objs[] = {&idle, &ev};
  std::atomic<bool> set{false};
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    set = true;
    ev.Set();
  });
  EXPECT_EQ(WaitForMultipleObjects(objs, 2, false, INFINITE), WAIT_OBJECT_0 + 1);
  EXPECT_TRUE(set) << "the wait ended before the event was set";
  setter.join();
}

TEST(Wait, ObjectsWithoutDescriptorJoinTheWait) {
  PolledFlag polled;
  Event ev(EventReset::kManual);
  Waitable* objs[] = {&polled, &ev};
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    polled.set = true;
  });
  EXPECT_EQ(WaitForMultipleObjects(objs, 2, false, 2000), WAIT_OBJECT_0);
  setter.join();

  // Index order holds across both kinds.
  polled.set = true;
  ev.Set();
  EXPECT_EQ(WaitForMultipleObjects(objs, 2, false, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(objs, 2, false, 0), WAIT_OBJECT_0 + 1);

  // In a wait for all, a failed attempt gives the polled object back.
  Event never(EventReset::kAuto);
  Waitable* all[] = {&polled, &never};
  polled.set = true;
  EXPECT_EQ(WaitForMultipleObjects(all, 2, true, 20), WAIT_TIMEOUT);
  EXPECT_TRUE(polled.set);
}

TEST(Semaphore, CountAndMaximum) {
  Semaphore s(1, 2);
  int32_t prev = -1;
  EXPECT_TRUE(s.Release(1, &prev));
  EXPECT_EQ(prev, 1);
  SetLastError(0);
  EXPECT_FALSE(s.Release(1, &prev));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  EXPECT_EQ(s.Count(), 2);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  EXPECT_FALSE(s.Release(3));  // more than the maximum at once
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  EXPECT_EQ(s.Count(), 0);
  EXPECT_TRUE(s.Release(2, &prev));
  EXPECT_EQ(prev, 0);
  EXPECT_FALSE(s.Release(0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  Semaphore clamped(9, 3);
  EXPECT_EQ(clamped.Count(), 3);
}

TEST(Wait, RefusesBadArguments) {
  Event ev(EventReset::kManual, EventState::kSignalled);
  Waitable* one[] = {&ev};
  Waitable* withNull[] = {&ev, nullptr};
  Waitable* twice[] = {&ev, &ev};
  std::vector<Waitable*> many(MAXIMUM_WAIT_OBJECTS + 1, &ev);
  struct Case {
    Waitable* const* objs;
    size_t count;
    bool all;
    uint32_t error;
  };
  const Case cases[] = {
      {one, 0, false, ERROR_INVALID_PARAMETER},
      {withNull, 2, false, ERROR_INVALID_HANDLE},
      {twice, 2, true, ERROR_INVALID_PARAMETER},
      {many.data(), many.size(), false, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(c.objs, c.count, c.all, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // The same object twice is fine when any one will do.
  EXPECT_EQ(WaitForMultipleObjects(twice, 2, false, 0), WAIT_OBJECT_0);
}

// An object signalled before a later one wins even when it is signalled while
// the wait is looking at the later one (an init event set just before its
// thread ends).
TEST(Wait, EarlierSignalWinsWhileTheWaitScans) {
  // The second object plays the other thread: by the time the wait looks at
  // it, the first object has been signalled too.
  struct SignalsFirstOnLook : Waitable {
    Event* first;
    int PollFd() const override { return -1; }
    bool TryAcquire() override {
      first->Set();
      return true;
    }
  };
  Event first(EventReset::kManual);
  SignalsFirstOnLook second;
  second.first = &first;
  Waitable* objs[] = {&first, &second};
  EXPECT_EQ(WaitForMultipleObjects(objs, 2, false, 0), WAIT_OBJECT_0);
}

// Out of descriptors, making an event or a semaphore fails that maker with an
// exception; the process goes on and makes them again once descriptors are back.
TEST(Wait, OutOfDescriptorsMakingAWaitableThrowsInsteadOfEndingTheProcess) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit lim{64, 64};
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(10);
    {
      // Made once while descriptors are left: a sanitizer's first look at
      // the types needs one of its own.
      Event warm(EventReset::kAuto);
      Semaphore alsoWarm(0, 1);
      try {
        throw std::system_error(EMFILE, std::generic_category(), "warm");
      } catch (const std::system_error&) {
      }
    }
    std::vector<int> taken;
    for (int fd; (fd = dup(0)) >= 0;) taken.push_back(fd);
    int code = 0;
    try {
      Event e(EventReset::kAuto);
      code = 11;
    } catch (const std::system_error&) {
    }
    try {
      Semaphore s(0, 1);
      code = 12;
    } catch (const std::system_error&) {
    }
    for (int fd : taken) close(fd);
    Event again(EventReset::kManual);
    again.Set();
    if (!again.IsSet()) code = 13;
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(0, WEXITSTATUS(status));
}
