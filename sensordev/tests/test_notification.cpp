// The notification object and the per-session lock it keeps out of the way
// of, in one process with the simulated sensor.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "DevNotify.h"
#include "PowerOnStore.h"
#include "ReaderLease.h"
#include "RemoteCallerSession.h"
#include "RemoteManager.h"
#include "ScriptedDialogs.h"
#include "SimSensor.h"
#include "Thread.h"
#include "Tools.h"
#include "fmtest.h"
#include "plat/caller.h"
#include "plat/devnotify.h"
#include "plat/named.h"
#include "plat/process.h"

using namespace std::chrono_literals;
using scripted::TheScript;

namespace {

class NotificationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* lib : {"sensordev.so", "config.so", "matchalg.so", "sensor.so"})
      gsCookies.push_back(GetClassMgr()->Register(BaseString(fmtest::BinPath(lib).c_str())));
    gsCookies.push_back(scripted::RegisterDialogs());
  }
  static void TearDownTestSuite() {
    for (uint32_t c : gsCookies) GetClassMgr()->Unregister(c);
    gsCookies.clear();
  }
  void SetUp() override {
    mSpool.Clear();
    TheScript().inDialog = nullptr;
    mDevice = FacePtr<ZerEd::Device>(BaseString("CID_ZerEd::DeviceQxVerImpl"), BaseString(""));
    mNote = mDevice->CreateNotification();
  }
  void SetPowerOnTemplate(const Binary& data) {
    sensorsim::PowerOnStore store;
    sensorsim::PowerOnData d = store.Read();
    d.matched = data;
    store.Write(d);
  }
  static inline std::vector<uint32_t> gsCookies;
  sensorsim::Spool mSpool;
  FacePtr<ZerEd::Device> mDevice;
  FacePtr<ZerEd::Notification> mNote;
};

// A wait on another thread, whose answer the test can look at.
struct BackgroundWait {
  BackgroundWait(FacePtr<ZerEd::Notification> n, uint32_t events) : mNote(std::move(n)) {
    thread = std::thread([this, events] {
      try {
        result = mNote->Wait(events);
      } catch (const Error&) {
        result = kFailed;  // a pulled-out sensor ends the wait with its error
      }
      ended = std::chrono::steady_clock::now();
      done = true;
    });
  }
  ~BackgroundWait() {
    if (thread.joinable()) {
      mNote->Cancel();
      thread.join();
    }
  }
  FacePtr<ZerEd::Notification> mNote;
  std::thread thread;
  std::atomic<bool> done{false};
  static constexpr uint32_t kFailed = 0xEEEE;
  std::atomic<uint32_t> result{0xFFFF};
  std::chrono::steady_clock::time_point ended;
};

TEST_F(NotificationTest, FingerOnAndOffAndPrompts) {
  EXPECT_EQ(0u, mNote->Wait(0));
  EXPECT_EQ(0u, mNote->Wait(EVENT_POLL_WHILE_LOCKED));
  EXPECT_EQ(EVENT_OBJECT_REMOVED, mNote->Wait(EVENT_OBJECT_REMOVED | EVENT_OBJECT_PRESENT));
  mSpool.PutFinger(sensorsim::MadeUpFinger(3, 1), 0, false);
  EXPECT_EQ(EVENT_OBJECT_PRESENT, mNote->Wait(EVENT_OBJECT_REMOVED | EVENT_OBJECT_PRESENT));
  // The image that showed the finger is the next capture's: no grab for it.
  mSpool.Lift();
  uint32_t score = 0;
  uint32_t quality = 0;
  EXPECT_EQ(0u, FacePtr<ZerEd::MatchServant>(mDevice)->Capture(&score, &quality));
  EXPECT_STREQ("Swipe finger over the fingerprint reader.", mNote->GetPrompt(1).c_str());
  EXPECT_STREQ("Lift finger off the fingerprint reader.", mNote->GetPrompt(2).c_str());
  EXPECT_STREQ("", mNote->GetPrompt(3).c_str());
}

TEST_F(NotificationTest, CancelEndsAWaitPromptlyAlsoWhenItCameFirst) {
  std::chrono::milliseconds worst{0};
  for (int i = 0; i < 3; ++i) {
    BackgroundWait w(mNote, EVENT_OBJECT_PRESENT);
    const auto cancelled = std::chrono::steady_clock::now();
    mNote->Cancel();
    ASSERT_TRUE(fmtest::WaitUntil([&] { return w.done.load(); }, 10s));
    w.thread.join();
    EXPECT_EQ(0u, w.result.load());
    worst = std::max(worst, std::chrono::duration_cast<std::chrono::milliseconds>(w.ended - cancelled));
  }
  std::printf("cancel to return: at most %lld ms\n", static_cast<long long>(worst.count()));
  // A missed cancel waits for a finger that never comes (the wait above
  // fails); this bound is for a cancel seen only at a slow poll, with room
  // for a loaded machine under the thread sanitizer.
  EXPECT_LT(worst.count(), 5000);
}

TEST_F(NotificationTest, PowerOnTemplateIsReportedOnceEachWay) {
  std::unique_ptr<plat::NamedMutex> logon = plat::NamedMutex::Create("Global\\Kv4_LOGON_GLOBAL");
  ASSERT_TRUE(logon);
  const uint8_t bytes[3] = {1, 2, 3};
  SetPowerOnTemplate(Binary(bytes, 3));
  EXPECT_STREQ("Wait a moment, please.", mNote->GetPrompt(1).c_str());
  EXPECT_EQ(EVENT_POWER_ON, mNote->Wait(EVENT_POWER_ON));
  {
    // Still there and reported: bit 4 alone waits until cancelled.
    BackgroundWait w(mNote, EVENT_POWER_ON);
    mNote->Cancel();
    ASSERT_TRUE(fmtest::WaitUntil([&] { return w.done.load(); }, 10s));
    EXPECT_EQ(0u, w.result.load());
  }
  FacePtr<ZerEd::Notification> other = mDevice->CreateNotification();
  EXPECT_EQ(EVENT_POWER_ON | EVENT_OBJECT_PRESENT, other->Wait(EVENT_POWER_ON | EVENT_OBJECT_PRESENT));
  EXPECT_EQ(EVENT_OBJECT_PRESENT, other->Wait(EVENT_POWER_ON | EVENT_OBJECT_PRESENT));
  SetPowerOnTemplate(Binary());
  EXPECT_EQ(EVENT_POWER_ON, mNote->Wait(EVENT_POWER_ON));
  logon.reset();
}

// A finger that lay on the sensor while an enrolment held the lock is
// reported only once it has been lifted; with 0x100 at once.
TEST_F(NotificationTest, AFingerOfALockedOperationMustBeLiftedOnce) {
  std::atomic<bool> release{false};
  std::atomic<bool> inside{false};
  TheScript().acceptsBeforeClose = 0;  // the dialog only waits, then closes
  TheScript().inDialog = [&] {
    inside = true;
    fmtest::WaitUntil([&] { return release.load(); }, 60s);
  };
  mSpool.PutFinger(sensorsim::MadeUpFinger(7, 1), 0, false);
  FacePtr<ZerEd::TemplateSet> set(BaseString("CID_ZerEd::TemplateSetVerImpl"), BaseString(""));
  std::thread enrol([&] {
    mDevice->Enroll(
        FacePtr<ZerEd::TemplateOperation>(ModuleObject<scripted::Callback>::CreateObject(set, true, false)),
        {});
  });
  ASSERT_TRUE(fmtest::WaitUntil([&] { return inside.load(); }, 30s));
  FacePtr<ZerEd::Notification> eager = mDevice->CreateNotification();
  EXPECT_EQ(EVENT_OBJECT_PRESENT, eager->Wait(EVENT_OBJECT_PRESENT | EVENT_POLL_WHILE_LOCKED));
  {
    BackgroundWait w(mNote, EVENT_OBJECT_PRESENT);
    EXPECT_FALSE(fmtest::WaitUntil([&] { return w.done.load(); }, 500ms));
    release = true;
    enrol.join();
    // Unlocked now, but the finger is the enrolment's.
    EXPECT_FALSE(fmtest::WaitUntil([&] { return w.done.load(); }, 500ms));
    mSpool.Lift();
    mSpool.PushEmpty(3);
    mSpool.PutFinger(sensorsim::MadeUpFinger(7, 2), 0, false);
    ASSERT_TRUE(fmtest::WaitUntil([&] { return w.done.load(); }, 30s));
    EXPECT_EQ(EVENT_OBJECT_PRESENT, w.result.load());
  }
  TheScript().acceptsBeforeClose = 3;
  TheScript().inDialog = nullptr;
}

// Another account's watch (with 0x100 or without) hears none of the
// fingers laid while this account's operation holds the reader, nor the
// one still lying there when it ends; the next finger it hears.
TEST_F(NotificationTest, AnotherAccountsWatchHearsNoneOfTheHoldersFingers) {
  const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;
  for (const uint32_t forced : {0u, uint32_t(EVENT_POLL_WHILE_LOCKED)}) {
    SCOPED_TRACE(forced);
    mSpool.Clear();
    FacePtr<ZerEd::Notification> theirs;
    {
      const plat::CallAs as(other);
      theirs = mDevice->CreateNotification();
    }
    auto held = std::make_unique<sensordev::ReaderLease>();
    BackgroundWait w(theirs, EVENT_OBJECT_PRESENT | forced);
    mSpool.PutFinger(sensorsim::MadeUpFinger(7, 1), 0, false);
    EXPECT_FALSE(fmtest::WaitUntil([&] { return w.done.load(); }, 1s)) << "heard the holder's finger";
    held.reset();
    EXPECT_FALSE(fmtest::WaitUntil([&] { return w.done.load(); }, 500ms)) << "heard the holder's finger";
    mSpool.Lift();
    mSpool.PushEmpty(3);
    mSpool.PutFinger(sensorsim::MadeUpFinger(7, 2), 0, false);
    ASSERT_TRUE(fmtest::WaitUntil([&] { return w.done.load(); }, 30s));
    EXPECT_EQ(EVENT_OBJECT_PRESENT, w.result.load());
  }
}

// A remote manager context answering a caller of a given session.
class FakeRemote : public RemoteThreadContext, public RemoteManager, public RemoteCallerSession {
 public:
  using Faces = FaceList<RemoteThreadContext, RemoteManager, RemoteCallerSession>;
  int32_t session = -1;
  void Reserved3() override {}
  void Reserved4() override {}
  void GetRemoteManager(FacePtr<RemoteManager>& manager) override {
    manager = static_cast<RemoteManager*>(this);
  }
  void CreateInstance(FacePtr<BaseFace>&, const BaseString&, const BaseString&, const BaseString&) override {}
  void Listen(const BaseString&) override {}
  void Reserved5() override {}
  void Reserved6() override {}
  void Serve(bool) override {}
  void Stop(bool) override {}
  int32_t GetCallerSession() override { return session; }
};

// The device-change window's class has its procedure in the plug-in. Once the
// plug-in is unloaded the class must be gone too: a later load finds the
// class, and its first window calls into code that is no longer there.
TEST_F(NotificationTest, TheWindowClassGoesWithThePlugin) {
#if defined(__SANITIZE_ADDRESS__)
  // The forced unload strands an object the plug-in still holds after the
  // releases, and the leak checker reports it at exit; the plain and thread
  // sanitizer runs check the unload.
  GTEST_SKIP() << "a forced unload strands the plug-in's last object, which the leak checker reports";
#endif
  constexpr char kNotifyClass[] = "EssDeviceNotificationWindowClass";
  EXPECT_EQ(EVENT_OBJECT_REMOVED, mNote->Wait(EVENT_OBJECT_REMOVED));  // ran the notifier's window
  plat::WNDCLASS wc;
  ASSERT_TRUE(plat::GetClassInfo(nullptr, kNotifyClass, &wc));
  mNote.Release();
  mDevice.Release();
  const std::string path = fmtest::BinPath("sensordev.so");
  GetClassMgr()->Unregister(gsCookies[0]);
  GetClassMgr()->UnloadLibraries(true);
  void* loaded = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (loaded) ::dlclose(loaded);
  ASSERT_EQ(nullptr, loaded) << "the plug-in is still loaded";
  const bool left = plat::GetClassInfo(nullptr, kNotifyClass, &wc);
  EXPECT_FALSE(left);
  // What the next load's notifier would do with a class left behind.
  if (left)
    (void)plat::CreateWindowEx(plat::WS_EX_TOOLWINDOW, kNotifyClass, "Notify", 0, 0, 0, 0, 0, 0, 0, nullptr,
                               nullptr);
  gsCookies[0] = GetClassMgr()->Register(BaseString(path.c_str()));
}

TEST(NotificationLock, PortParsing) {
  uint32_t pid = 0;
  EXPECT_TRUE(sensordev::ParsePipePort(BaseString("ov41_id_000004d2"), pid));
  EXPECT_EQ(1234u, pid);
  for (const char* bad : {"ov41_id_4d2", "ov41_id_000004d2x", "ov41_id_0000 4d2", "xv41_id_000004d2", ""})
    EXPECT_FALSE(sensordev::ParsePipePort(BaseString(bad), pid)) << bad;
}

TEST(NotificationLock, CountsPerSessionAndGivesBackWhatItCounted) {
  const uint32_t cookie = GetClassMgr()->Register(BaseString(fmtest::BinPath("sensordev.so").c_str()));
  sensordev::NotificationLock lock;
  // A caller that is not remote has no session: its count is given back.
  const int32_t none = lock.Lock();
  EXPECT_EQ(sensordev::kNoSessionId, none);
  EXPECT_TRUE(lock.IsLocked());
  lock.Unlock(none);
  EXPECT_FALSE(lock.IsLocked());
  EXPECT_EQ(0, lock.GetCount(none));

  // The remote caller's session is the one its connection kept.
  auto remote = ModuleObject<FakeRemote>::CreateObject();
  remote->session = 7;
  Thread::SetData(BaseString("TID_RemoteManager"),
                  FacePtr<BaseFace>(static_cast<RemoteThreadContext*>(remote.Get())));
  const int32_t sid = lock.GetRemoteSessionId();
  EXPECT_EQ(7, sid);
  EXPECT_EQ(sid, lock.Lock());
  EXPECT_EQ(sid, lock.Lock());
  EXPECT_EQ(2, lock.GetCount(sid));
  lock.Unlock(sid);
  EXPECT_TRUE(lock.IsLocked());
  // The caller's process is gone at the last Unlock: the count still goes.
  remote->session = sensordev::kNoSessionId;
  lock.Unlock(sid);
  remote->session = 7;
  EXPECT_FALSE(lock.IsLocked());

  // Lookups and counts from many threads at once (run under the sanitizers).
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    Thread::SetData(BaseString("TID_RemoteManager"),
                    FacePtr<BaseFace>(static_cast<RemoteThreadContext*>(remote.Get())));
    while (!stop) lock.IsLocked();
    Thread::SetData(BaseString("TID_RemoteManager"), FacePtr<BaseFace>());
  });
  for (int i = 0; i < 200; ++i) lock.Unlock(lock.Lock());
  stop = true;
  reader.join();
  EXPECT_EQ(0, lock.GetCount(sid));
  Thread::SetData(BaseString("TID_RemoteManager"), FacePtr<BaseFace>());
  GetClassMgr()->Unregister(cookie);
}

// Where a seat names this process's session, a remote caller counts in the
// session its connection kept: one without (its process gone) is not at
// the console, whatever this process's own session.
TEST(NotificationLock, ARemoteCallerWithoutASessionIsNotAtTheConsole) {
  const std::string seat = fmtest::MakeTempDir("seat") + "/seat0";
  std::ofstream(seat) << "ACTIVE=" << plat::CurrentSessionId() << "\n";
  ASSERT_EQ(0, ::setenv("FENMARK_SEAT0", seat.c_str(), 1));
  auto remote = ModuleObject<FakeRemote>::CreateObject();
  Thread::SetData(BaseString("TID_RemoteManager"),
                  FacePtr<BaseFace>(static_cast<RemoteThreadContext*>(remote.Get())));
  for (const int32_t session : {sensordev::kNoSessionId, int32_t(plat::CurrentSessionId())}) {
    remote->session = session;
    Error refusal;
    try {
      const sensordev::ReaderLease lease;
    } catch (const Error& e) {
      refusal = e;
    }
    EXPECT_EQ(session < 0 ? ERROR_SENSOR_NOT_CONSOLE : 0u, refusal.GetCode())
        << session << ": " << refusal.Format().c_str();
  }
  Thread::SetData(BaseString("TID_RemoteManager"), FacePtr<BaseFace>());
  ::unsetenv("FENMARK_SEAT0");
}

TEST(DeviceChange, SensorPrefixesInAnyLetterCase) {
  EXPECT_TRUE(sensordev::IsSensorInterface("\\\\?\\usb#vid_1f5e&pid_0a11#5&2&0#{6bdd1fc6}"));
  EXPECT_TRUE(sensordev::IsSensorInterface("\\\\?\\USB#VID_1F5E&PID_0A12"));
  EXPECT_FALSE(sensordev::IsSensorInterface("\\\\?\\USB#VID_1F5E&PID_0A13"));
  EXPECT_FALSE(sensordev::IsSensorInterface("\\\\?\\USB#VID_046D&PID_C077"));
  EXPECT_FALSE(sensordev::IsSensorInterface("\\\\?\\USB#VID_1F5E"));
}

// A device node counts while it is present, names a sensor model and has no
// problem; the node of a removal is gone before its notice arrives.
TEST(DeviceChange, SensorNodesCountOnlyWhenPresentAndWorking) {
  struct Case {
    const char* id;
    uint32_t problem;
    bool counts;
  };
  const Case cases[] = {
      {"USB\\VID_1F5E&PID_0A11\\NODE1", 0, true},
      {"usb\\vid_1f5e&pid_0a12\\node2", 0, true},
      {"USB\\VID_1F5E&PID_0A11\\NODE3", 10, false},  // a problem code
      {"USB\\VID_046D&PID_C077\\MOUSE", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    plat::DEVINST node = 0;
    ASSERT_TRUE(plat::ReportDeviceNodeChange(plat::DBT_DEVICEARRIVAL, c.id, c.problem, &node));
    EXPECT_EQ(c.counts, sensordev::IsWorkingSensorNode(node));
    ASSERT_TRUE(plat::ReportDeviceNodeChange(plat::DBT_DEVICEREMOVECOMPLETE, c.id));
    EXPECT_FALSE(sensordev::IsWorkingSensorNode(node));
  }
}

// The notifier's window hears a sensor node's arrival and sets the event.
TEST(DeviceChange, ASensorNodeArrivingSetsTheChangeEvent) {
  std::unique_ptr<plat::NamedEvent> change =
      plat::NamedEvent::Create("KV_CHANGE_DEVICE_EVENT", plat::EventReset::kManual);
  ASSERT_TRUE(change);
  change->Reset();
  sensordev::DeviceChangeNotifier notifier;
  ASSERT_EQ(0u, notifier.Start());
  const std::string id = "USB\\VID_1F5E&PID_0A11\\ARRIVING";
  ASSERT_TRUE(plat::ReportDeviceNodeChange(plat::DBT_DEVICEARRIVAL, id));
  EXPECT_TRUE(fmtest::WaitUntil([&] { return change->TryAcquire(); }, 30s));
  notifier.Stop();
  ASSERT_TRUE(plat::ReportDeviceNodeChange(plat::DBT_DEVICEREMOVECOMPLETE, id));
}

// Pulling the sensor out while a wait polls sets the named event.
TEST_F(NotificationTest, UnpluggingTheSensorSetsTheChangeEvent) {
  std::unique_ptr<plat::NamedEvent> change =
      plat::NamedEvent::Create("KV_CHANGE_DEVICE_EVENT", plat::EventReset::kManual);
  ASSERT_TRUE(change);
  change->Reset();
  mSpool.PutFinger(sensorsim::MadeUpFinger(9, 1), 0, false);
  // The wait's notifier watches while it polls (a finger lies there); a poll
  // that meets the sensor pulled out ends the wait, and another one starts.
  std::unique_ptr<BackgroundWait> w;
  ASSERT_TRUE(fmtest::WaitUntil(
      [&] {
        if (!w || w->done) {
          w.reset();
          w = std::make_unique<BackgroundWait>(mNote, EVENT_OBJECT_REMOVED);
        }
        mSpool.SetPlugged(false);
        mSpool.SetPlugged(true);
        return change->TryAcquire();
      },
      30s));
}

}  // namespace
