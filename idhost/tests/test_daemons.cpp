// The daemon scheduler on a clock of the test's own: every step of the loop
// (sleep, refresh, due calls) is driven here, so times and waits are exact.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "CountedObject.h"
#include "DaemonThread.h"
#include "Error.h"

namespace {

class FakeClock : public DaemonClock {
 public:
  uint64_t now = 5000000;
  std::vector<uint32_t> sleeps;
  uint64_t NowUs() override { return now; }
  // Even a zero sleep lets a little time pass, as a real one does.
  void Sleep(uint32_t ms) override {
    sleeps.push_back(ms);
    now += ms ? uint64_t{ms} * 1000 : 1;
  }
};

struct Script {
  bool cron = true;
  bool throws = false;
  uint32_t answer = 0;
  int calls = 0;
  int live = 0;
  std::vector<uint64_t> callTimes;
};

FakeClock* gClock = nullptr;

class TestDaemon : public ServerDaemon, public ServerCronDaemon {
 public:
  using Faces = FaceList<ServerDaemon, ServerCronDaemon>;
  explicit TestDaemon(Script* s) : mScript(s) { ++s->live; }
  ~TestDaemon() { --mScript->live; }
  uint32_t Run() override {
    ++mScript->calls;
    mScript->callTimes.push_back(gClock ? gClock->now : 0);
    if (mScript->throws) throw Error(0xE7990201, BaseString("daemon failed"));
    return mScript->answer;
  }

 private:
  Script* mScript;
};

class PlainDaemon : public ServerDaemon {
 public:
  using Faces = FaceList<ServerDaemon>;
  explicit PlainDaemon(Script* s) : mScript(s) { ++s->live; }
  ~PlainDaemon() { --mScript->live; }

 private:
  Script* mScript;
};

// Serves the scripted daemon classes (and one class that is no daemon).
class Factory : public ClassFactory {
 public:
  using Faces = FaceList<ClassFactory>;
  std::map<std::string, Script>* scripts = nullptr;
  void CreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) override {
    auto it = scripts->find(cid.c_str());
    if (it == scripts->end()) return;
    if (it->second.cron)
      out = ModuleObject<TestDaemon>::CreateFace(&it->second);
    else
      out = ModuleObject<PlainDaemon>::CreateFace(&it->second);
  }
  void EnumClasses(std::vector<ClassEntry>& classes) override {
    for (auto& [cid, s] : *scripts) {
      classes.push_back(ClassEntry{BaseString(cid.c_str()), Binary(),
                                   s.cron ? FaceIdsOf<TestDaemon>() : FaceIdsOf<PlainDaemon>()});
    }
    classes.push_back(ClassEntry{BaseString("CID_TestNotADaemon"), Binary(), FaceIdsOf<Factory>()});
  }
};

class Daemons : public ::testing::Test {
 protected:
  void SetUp() override { gClock = &clock; }
  void TearDown() override {
    thread.Release();
    for (uint32_t c : cookies) GetClassMgr()->Unregister(c);
    gClock = nullptr;
  }
  uint32_t Serve(std::map<std::string, Script>& scripts) {
    auto f = ModuleObject<Factory>::CreateObject();
    f->scripts = &scripts;
    const uint32_t cookie = GetClassMgr()->Register(FacePtr<ClassFactory>(f));
    cookies.push_back(cookie);
    return cookie;
  }
  // The thread's start: a forced refresh and one pass.
  void Start() {
    thread = ModuleObject<ServerDaemonThread>::CreateObject(&clock);
    thread->Refresh(true);
    waits.push_back(thread->CallDue());
  }
  // One round of the loop.
  void Step() {
    clock.Sleep(thread->TimeToNextCheck());
    thread->Refresh(false);
    waits.push_back(thread->CallDue());
  }

  // Scripts outlive the daemons that point at them.
  std::map<std::string, Script>& Scripts() { return scriptSets.emplace_back(); }

  std::deque<std::map<std::string, Script>> scriptSets;
  FakeClock clock;
  FacePtr<ModuleObject<ServerDaemonThread>> thread;
  std::vector<uint32_t> cookies;
  std::vector<uint32_t> waits;
};

TEST_F(Daemons, NoDaemonsMeansThreeSecondWakeUps) {
  Start();
  for (int i = 0; i < 5; ++i) Step();
  EXPECT_EQ(0u, thread->GetDaemonCount());
  for (uint32_t w : waits) EXPECT_EQ(3000u, w);
  EXPECT_EQ(std::vector<uint32_t>(5, 3000u), clock.sleeps);
}

TEST_F(Daemons, ADaemonAnsweringZeroIsCalledOncePerPass) {
  auto& s = Scripts();
  s["CID_Zero"].answer = 0;
  Serve(s);
  Start();
  // Due at its creation time: the first pass that starts later calls it.
  EXPECT_EQ(0, s["CID_Zero"].calls);
  EXPECT_EQ(0u, waits.back());
  for (int i = 1; i <= 5; ++i) {
    Step();
    EXPECT_EQ(i, s["CID_Zero"].calls);
    EXPECT_EQ(0u, waits.back());
  }
}

TEST_F(Daemons, AnswersDecideTheNextCall) {
  auto& s = Scripts();
  s["CID_B_Ten"].answer = 10000;
  s["CID_C_Never"].answer = 0xFFFFFFFF;
  s["CID_D_Plain"].cron = false;
  Serve(s);
  Start();
  EXPECT_EQ(3u, thread->GetDaemonCount());
  for (auto& [cid, sc] : s) EXPECT_EQ(1, sc.live) << cid;
  Step();
  EXPECT_EQ(1, s["CID_B_Ten"].calls);
  EXPECT_EQ(1, s["CID_C_Never"].calls);
  const uint64_t tenCalled = s["CID_B_Ten"].callTimes[0];

  for (int i = 0; i < 20 && s["CID_B_Ten"].calls < 2; ++i) Step();
  ASSERT_EQ(2, s["CID_B_Ten"].calls);
  // The first pass that starts later than 10 s after the calling pass.
  EXPECT_GT(s["CID_B_Ten"].callTimes[1], tenCalled + 10000 * 1000);
  EXPECT_LT(s["CID_B_Ten"].callTimes[1], tenCalled + 10000 * 1000 + 1000);
  for (int i = 0; i < 10; ++i) Step();
  EXPECT_EQ(1, s["CID_C_Never"].calls);
  EXPECT_EQ(1, s["CID_C_Never"].live);
  EXPECT_EQ(0, s["CID_D_Plain"].calls);
  EXPECT_EQ(1, s["CID_D_Plain"].live);

  thread.Release();
  for (auto& [cid, sc] : s) EXPECT_EQ(0, sc.live) << cid;
}

TEST_F(Daemons, WaitsAreShortenedToTheDueTimeAndNeverExceedThreeSeconds) {
  auto& s = Scripts();
  s["CID_Ten1"].answer = 10000;
  s["CID_Ten2"].answer = 10000;
  Serve(s);
  Start();
  Step();  // both called in one pass
  ASSERT_EQ(1, s["CID_Ten1"].calls);
  ASSERT_EQ(1, s["CID_Ten2"].calls);
  clock.sleeps.clear();
  for (int i = 0; i < 6; ++i) Step();
  // 3 + 3 + 3 + 1 seconds bring the wake-up onto the planned time; the pass
  // that starts just after it calls both, planned from the same pass start.
  ASSERT_GE(clock.sleeps.size(), 5u);
  EXPECT_EQ((std::vector<uint32_t>{3000, 3000, 3000, 1000, 0}),
            std::vector<uint32_t>(clock.sleeps.begin(), clock.sleeps.begin() + 5));
  EXPECT_EQ(2, s["CID_Ten1"].calls);
  EXPECT_EQ(2, s["CID_Ten2"].calls);
  EXPECT_EQ(s["CID_Ten1"].callTimes[1], s["CID_Ten2"].callTimes[1]);

  // A clock that jumps (forward or back) never makes a wait longer than 3 s.
  clock.now -= 3600ull * 1000000;
  EXPECT_LE(thread->TimeToNextCheck(), 3000u);
  clock.now += 2 * 3600ull * 1000000;
  EXPECT_EQ(0u, thread->TimeToNextCheck());
  Step();
  EXPECT_LE(waits.back(), 3000u);
}

TEST_F(Daemons, ClassesAddedAndRemovedWhileRunningAreTakenUpAtTheNextWakeUp) {
  auto& first = Scripts();
  first["CID_First"].answer = 0xFFFFFFFF;
  Serve(first);
  Start();
  Step();
  EXPECT_EQ(1, first["CID_First"].calls);

  auto& late = Scripts();
  late["CID_Late"].answer = 0xFFFFFFFF;
  const uint32_t cookie = Serve(late);
  Step();  // at most 3 s later: created, due at once
  EXPECT_EQ(1, late["CID_Late"].live);
  Step();
  EXPECT_EQ(1, late["CID_Late"].calls);
  // The daemon kept its schedule: the old one is not recreated or recalled.
  EXPECT_EQ(1, first["CID_First"].calls);
  EXPECT_EQ(1, first["CID_First"].live);

  GetClassMgr()->Unregister(cookie);
  cookies.pop_back();
  Step();
  EXPECT_EQ(0, late["CID_Late"].live);
  EXPECT_EQ(1, first["CID_First"].live);
  EXPECT_EQ(1u, thread->GetDaemonCount());
  for (uint32_t w : clock.sleeps) EXPECT_LE(w, 3000u);
}

TEST_F(Daemons, AThrowingDaemonIsDroppedUntilTheRegistrationChanges) {
  auto& s = Scripts();
  s["CID_Throws"].throws = true;
  Serve(s);
  Start();
  Step();
  EXPECT_EQ(1, s["CID_Throws"].calls);
  EXPECT_EQ(0, s["CID_Throws"].live);
  for (int i = 0; i < 4; ++i) Step();
  EXPECT_EQ(1, s["CID_Throws"].calls);

  auto& other = Scripts();
  other["CID_Other"].cron = false;
  Serve(other);  // a new stamp
  Step();
  Step();
  EXPECT_EQ(2, s["CID_Throws"].calls);
}

TEST_F(Daemons, TheRealThreadStopsOnInterruptAndReleasesItsDaemons) {
  auto& s = Scripts();
  s["CID_Held"].cron = false;
  Serve(s);
  auto real = ModuleObject<ServerDaemonThread>::CreateObject();
  real->CreateThread(true, true);  // the start waits for the first refresh
  EXPECT_EQ(1, s["CID_Held"].live);
  real->Interrupt();
  real->Wait();
  real.Release();
  EXPECT_EQ(0, s["CID_Held"].live);
}

}  // namespace
