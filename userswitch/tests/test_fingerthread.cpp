// The finger thread against a scripted passport manager: the default type
// moved off the server type, what each answer of the notification does, the
// enable switch and the shutdown that ends a pending wait, and a failed
// round that the thread survives.
#include <dlfcn.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "BioThread.h"
#include "CountedObject.h"
#include "FusState.h"
#include "MainDlg.h"
#include "UsTest.h"
#include "plat/ui.h"

namespace {

using namespace std::chrono_literals;
using userswitch::BioThread;
using userswitch::CMainDlg;
using ustest::S;

struct UsFakeManagerState {
  std::string defaultKey;
  std::vector<std::string> setDefaults;
  int notifications;
  int waiting;
  int waits;
  int cancels;
};

struct Manager {
  void (*reset)(const char*, int) = nullptr;
  bool (*push)(uint32_t, const char*) = nullptr;
  UsFakeManagerState (*get)() = nullptr;
  static Manager& Get() {
    static Manager m = [] {
      const std::string path = fmtest::BinPath("usfakemanager.so");
      GetClassMgr()->Register(BaseString(path.c_str()));
      void* lib = ::dlopen(path.c_str(), RTLD_NOW);
      Manager r;
      r.reset = reinterpret_cast<decltype(r.reset)>(::dlsym(lib, "UsFakeManagerReset"));
      r.push = reinterpret_cast<decltype(r.push)>(::dlsym(lib, "UsFakeManagerPush"));
      r.get = reinterpret_cast<decltype(r.get)>(::dlsym(lib, "UsFakeManagerGet"));
      return r;
    }();
    return m;
  }
};

bool Until(const std::function<bool()>& done) { return fmtest::WaitUntil(done, 20s); }

// A window object without a window, whose logon the test counts, and its
// finger thread making the passport manager in this process.
class FingerThread : public ::testing::Test {
 protected:
  void Start(const char* defaultKey, int failCreates = 0) {
    m.reset(defaultKey, failCreates);
    userswitch::SetBusy(0);
    plat::SetScreenSaver(false, false, 0);
    window.SetLogon([this](const userswitch::LogonWindow& w) {
      ++logons;
      if (w.enableFingers) w.enableFingers();
      return true;
    });
    thread = ModuleObject<BioThread>::CreateObject(&window, S(""));
    window.SetBioThread(thread.Get());
    thread->CreateThread(true, false);
    thread->Enable(true);
  }
  void TearDown() override {
    if (thread) thread->Shutdown();
    window.SetBioThread(nullptr);
    plat::SetScreenSaver(false, false, 0);
    userswitch::SetBusy(0);
  }
  UsFakeManagerState State() { return m.get(); }
  // The thread waits in its notification, the waits-th wait so far.
  bool Waiting(int waits) {
    return Until([&] {
      const UsFakeManagerState s = State();
      return s.waiting == 1 && s.waits == waits;
    });
  }

  Manager& m = Manager::Get();
  CMainDlg window;
  FacePtr<ModuleObject<BioThread>> thread;
  std::atomic<int> logons{0};
};

TEST_F(FingerThread, MovesTheDefaultOffTheServerTypeBeforeItWaits) {
  struct Case {
    const char* defaultKey;
    std::vector<std::string> switched;
    const char* text;
  } cases[] = {
      {"srv", {"loc"}, "Place a finger on the reader"},
      {"loc", {}, "Place a finger on the reader"},
  };
  for (const Case& c : cases) {
    Start(c.defaultKey);
    ASSERT_TRUE(Waiting(1)) << c.defaultKey;
    EXPECT_EQ(c.switched, State().setDefaults) << c.defaultKey;
    EXPECT_EQ("loc", State().defaultKey);
    // The status text is the new default's, shown in the window.
    EXPECT_STREQ(c.text, thread->GetText().c_str());
    EXPECT_STREQ(c.text, window.GetText().c_str());
    thread->Shutdown();
    thread.Release();
  }
}

TEST_F(FingerThread, EachAnswerOfTheWait) {
  Start("loc");
  ASSERT_TRUE(Waiting(1));
  // 4: a new status message reaches the window; the same notification waits on.
  ASSERT_TRUE(m.push(4, "Touch the sensor"));
  ASSERT_TRUE(Waiting(2));
  EXPECT_STREQ("Touch the sensor", window.GetText().c_str());
  // 1: nothing.
  ASSERT_TRUE(m.push(1, nullptr));
  ASSERT_TRUE(Waiting(3));
  EXPECT_EQ(1, State().notifications);
  EXPECT_EQ(0, logons.load());
  // 3 on the Welcome screen: a logon.
  ASSERT_TRUE(m.push(3, nullptr));
  ASSERT_TRUE(Waiting(4));
  EXPECT_EQ(1, logons.load());
  // 3 while a user is logged on: no logon, the thread waits again.
  userswitch::SetBusy(1);
  ASSERT_TRUE(m.push(3, nullptr));
  ASSERT_TRUE(Waiting(5));
  EXPECT_EQ(1, logons.load());
  // 3 under a running screen saver: ignored.
  userswitch::SetBusy(0);
  plat::SetScreenSaver(true, true, 60);
  ASSERT_TRUE(m.push(3, nullptr));
  ASSERT_TRUE(Waiting(6));
  EXPECT_EQ(1, logons.load());
  plat::SetScreenSaver(false, false, 0);
  // Anything else: manager and notification are made anew.
  ASSERT_TRUE(m.push(77, nullptr));
  ASSERT_TRUE(Waiting(7));
  EXPECT_EQ(2, State().notifications);
  EXPECT_EQ(1, logons.load());
}

TEST_F(FingerThread, DisableEndsThePendingWaitAndShutdownDoesNotHang) {
  Start("loc");
  ASSERT_TRUE(Waiting(1));
  // Disabled: the wait returns, a new notification is made and nobody waits.
  thread->Enable(false);
  EXPECT_FALSE(thread->IsEnabled());
  ASSERT_TRUE(Until([&] { return State().notifications == 2; }));
  EXPECT_EQ(0, State().waiting);
  EXPECT_EQ(1, State().waits);
  // A finger now finds nobody waiting; enabled again, the thread waits.
  thread->Enable(true);
  ASSERT_TRUE(Waiting(2));
  // Shutdown while the wait is pending returns.
  thread->Shutdown();
  EXPECT_EQ(0, State().waiting);
  thread.Release();

  // Shutdown of a disabled thread, blocked before its wait, returns too.
  Start("loc");
  ASSERT_TRUE(Waiting(1));
  thread->Enable(false);
  ASSERT_TRUE(Until([&] { return State().notifications == 2; }));
  thread->Shutdown();
  thread.Release();
}

TEST_F(FingerThread, AFailedRoundIsRetried) {
  Start("loc", 1);
  ASSERT_TRUE(Waiting(1));
  EXPECT_EQ(1, State().notifications);
  EXPECT_STREQ("Place a finger on the reader", window.GetText().c_str());
}

}  // namespace
