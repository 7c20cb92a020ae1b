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
#include "libs/UsFakeManager.h"
#include "plat/ui.h"

namespace {

using namespace std::chrono_literals;
using userswitch::BioThread;
using userswitch::CMainDlg;
using ustest::S;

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
    mManager.reset(defaultKey, failCreates);
    userswitch::SetBusy(0);
    plat::SetScreenSaver(false, false, 0);
    mThread = ModuleObject<BioThread>::CreateObject(&mWindow, S(""));
    mWindow.SetBioThread(mThread.Get());
    mThread->CreateThread(true, false);
    mThread->Enable(true);
  }
  void TearDown() override {
    if (mThread) mThread->Shutdown();
    mWindow.SetBioThread(nullptr);
    plat::SetScreenSaver(false, false, 0);
    userswitch::SetBusy(0);
  }
  UsFakeManagerState State() { return mManager.get(); }
  // The thread waits in its notification, the waits-th wait so far.
  bool Waiting(int waits) {
    return Until([&] {
      const UsFakeManagerState s = State();
      return s.waiting == 1 && s.waits == waits;
    });
  }

  Manager& mManager = Manager::Get();
  std::atomic<int> mLogons{0};
  CMainDlg mWindow{[this](const userswitch::LogonWindow& w) {
    ++mLogons;
    if (w.enableFingers) w.enableFingers();
    return true;
  }};
  FacePtr<ModuleObject<BioThread>> mThread;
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
    // The status text is the new default's, shown in the mWindow.
    EXPECT_STREQ(c.text, mThread->GetText().c_str());
    EXPECT_STREQ(c.text, mWindow.GetText().c_str());
    mThread->Shutdown();
    mThread.Release();
  }
}

TEST_F(FingerThread, EachAnswerOfTheWait) {
  Start("loc");
  ASSERT_TRUE(Waiting(1));
  // 4: a new status message reaches the window; the same notification waits on.
  ASSERT_TRUE(mManager.push(4, "Touch the sensor"));
  ASSERT_TRUE(Waiting(2));
  EXPECT_STREQ("Touch the sensor", mWindow.GetText().c_str());
  // 1: nothing.
  ASSERT_TRUE(mManager.push(1, nullptr));
  ASSERT_TRUE(Waiting(3));
  EXPECT_EQ(1, State().notifications);
  EXPECT_EQ(0, mLogons.load());
  // 3 on the Welcome screen: a logon.
  ASSERT_TRUE(mManager.push(3, nullptr));
  ASSERT_TRUE(Waiting(4));
  EXPECT_EQ(1, mLogons.load());
  // 3 while a user is logged on: no logon, the thread waits again.
  userswitch::SetBusy(1);
  ASSERT_TRUE(mManager.push(3, nullptr));
  ASSERT_TRUE(Waiting(5));
  EXPECT_EQ(1, mLogons.load());
  // 3 under a running screen saver: ignored.
  userswitch::SetBusy(0);
  plat::SetScreenSaver(true, true, 60);
  ASSERT_TRUE(mManager.push(3, nullptr));
  ASSERT_TRUE(Waiting(6));
  EXPECT_EQ(1, mLogons.load());
  plat::SetScreenSaver(false, false, 0);
  // Anything else: manager and notification are made anew.
  ASSERT_TRUE(mManager.push(77, nullptr));
  ASSERT_TRUE(Waiting(7));
  EXPECT_EQ(2, State().notifications);
  EXPECT_EQ(1, mLogons.load());
}

TEST_F(FingerThread, DisableEndsThePendingWaitAndShutdownDoesNotHang) {
  Start("loc");
  ASSERT_TRUE(Waiting(1));
  // Disabled: the wait returns, a new notification is made and nobody waits.
  mThread->Enable(false);
  EXPECT_FALSE(mThread->IsEnabled());
  ASSERT_TRUE(Until([&] { return State().notifications == 2; }));
  EXPECT_EQ(0, State().waiting);
  EXPECT_EQ(1, State().waits);
  // A finger now finds nobody waiting; enabled again, the thread waits.
  mThread->Enable(true);
  ASSERT_TRUE(Waiting(2));
  // Shutdown while the wait is pending returns.
  mThread->Shutdown();
  EXPECT_EQ(0, State().waiting);
  mThread.Release();

  // Shutdown of a disabled thread, blocked before its wait, returns too.
  Start("loc");
  ASSERT_TRUE(Waiting(1));
  mThread->Enable(false);
  ASSERT_TRUE(Until([&] { return State().notifications == 2; }));
  mThread->Shutdown();
  mThread.Release();
}

TEST_F(FingerThread, AFailedRoundIsRetried) {
  Start("loc", 1);
  ASSERT_TRUE(Waiting(1));
  EXPECT_EQ(1, State().notifications);
  EXPECT_STREQ("Place a finger on the reader", mWindow.GetText().c_str());
}

}  // namespace
