// Device-change notices: a report from this or another process of the
// session reaches, as WM_DEVICECHANGE on their own threads, exactly the
// windows registered for the device's interface class; a device node's
// notice reaches every registered window, and the node's id and status
// answer while it is present.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fmtest.h"
#include "plat/thread.h"
#include "plat/uidevnotify.h"
#include "plat/uitest.h"

using namespace plat;
using namespace std::chrono_literals;

namespace {

// Windows made by MakeWindow append each WM_DEVICECHANGE they receive to the shared gNotices list,
// and the tests judge delivery by reading that list back. A test registers its windows first, then
// reports a change itself or through the platui_peer program, then pumps its own messages until
// the expected notice is recorded. Pumping is essential, since a notice is handled on the thread
// that owns the window. Where something must not arrive, a sound notice is sent last as a marker,
// and exactly one recorded notice shows that the earlier ones were dropped.
constexpr GUID kStillImage = {0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};
constexpr GUID kDriver = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};  // the peer's class 1

// A copy of what one message carried, so that nothing points into the broadcast structure once the
// window procedure has returned. Thread id and sent flag are taken inside the procedure, the one
// place where they describe this delivery.
struct Notice {
  HWND hwnd;
  WPARAM event;
  uint32_t type;
  GUID cls;
  std::string name;
  uint32_t tid;
  bool sent;
  // Stays 0 for interface notices, whose initialiser stops at the sent flag.
  uint32_t node = 0;
};
std::mutex gLock;
// Never emptied between tests, so every count goes through NoticesFor and concerns one window.
// Access needs gLock, because a window on a second thread also appends here.
std::vector<Notice> gNotices;

// The common header's device type is read first, because it decides which of the two structures
// the lParam really points to. A node notice is taken by the first branch, and any other device
// change is read as an interface notice.
LRESULT DeviceProc(HWND h, uint32_t m, WPARAM w, LPARAM l) {
  if (m == WM_DEVICECHANGE &&
      reinterpret_cast<const DEV_BROADCAST_HDR*>(l)->dbch_devicetype == DBT_DEVTYP_DEVNODE) {
    const auto* d = reinterpret_cast<const DEV_BROADCAST_DEVNODE*>(l);
    EXPECT_EQ(d->dbcd_size, sizeof *d);
    std::lock_guard<std::mutex> g(gLock);
    gNotices.push_back(
        Notice{h, w, d->dbcd_devicetype, {}, "", GetCurrentThreadId(), InSendMessage(), d->dbcd_devnode});
    return 0;
  }
  if (m == WM_DEVICECHANGE) {
    const auto* d = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE*>(l);
    std::lock_guard<std::mutex> g(gLock);
    gNotices.push_back(Notice{h, w, d->dbcc_devicetype, d->dbcc_classguid, d->dbcc_name, GetCurrentThreadId(),
                              InSendMessage()});
    // The name is stored in place at the end of the structure, so the size varies: a two-letter
    // name gives the offset of dbcc_name plus 3, the last byte being the NUL. The lock is still
    // held here, as back() reads the shared list.
    EXPECT_EQ(d->dbcc_size,
              offsetof(DEV_BROADCAST_DEVICEINTERFACE, dbcc_name) + gNotices.back().name.size() + 1);
    return 0;
  }
  return DefWindowProc(h, m, w, l);
}

// The window belongs to the calling thread, and so do its notices: the watcher thread has to call
// this itself rather than be handed a window. The windows are never shown.
HWND MakeWindow() {
  // A local static is initialised once even when two threads arrive together, so the class is
  // registered a single time and later calls reuse it.
  static bool registered = [] {
    WNDCLASS wc;
    wc.lpszClassName = "DeviceWatcher";
    wc.lpfnWndProc = DeviceProc;
    return RegisterClass(wc) != 0;
  }();
  EXPECT_TRUE(registered);
  return CreateWindowEx(0, "DeviceWatcher", "", WS_POPUP, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
}

DEV_BROADCAST_DEVICEINTERFACE Filter(const GUID& cls) {
  DEV_BROADCAST_DEVICEINTERFACE f{};
  f.dbcc_size = sizeof f;
  f.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  f.dbcc_classguid = cls;
  return f;
}

// Returns a copy made under the lock, in order of arrival. Callers can index it freely while
// another thread goes on recording, and s[0] is older than s[1].
std::vector<Notice> NoticesFor(HWND h) {
  std::lock_guard<std::mutex> g(gLock);
  std::vector<Notice> out;
  for (const Notice& n : gNotices) {
    if (n.hwnd == h) out.push_back(n);
  }
  return out;
}

// Pumps before testing, so a notice that is already waiting counts without any delay. The deadline
// is fixed at entry: unrelated messages wake the loop early but do not lengthen the 20 seconds.
bool PumpUntil(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    uitest::Pump();
    if (done()) return true;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Must come before the cast below: -1 ms turned into uint32_t would be 4294967295, an endless
    // wait instead of a timeout.
    if (left.count() <= 0) return false;
    (void)MsgWaitForMultipleObjectsEx(nullptr, 0, static_cast<uint32_t>(left.count()), QS_ALLINPUT, 0);
  }
}

TEST(DeviceNotices, ReachTheWindowsRegisteredForTheClassOnTheirThreads) {
  const std::string path = "\\\\?\\USB#VID_1234&PID_5678#0001#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
  HWND still = MakeWindow();
  HWND dropped = MakeWindow();
  auto f1 = Filter(kStillImage);
  HDEVNOTIFY n1 = RegisterDeviceNotification(still, &f1, DEVICE_NOTIFY_WINDOW_HANDLE);
  HDEVNOTIFY n2 = RegisterDeviceNotification(dropped, &f1, DEVICE_NOTIFY_WINDOW_HANDLE);
  ASSERT_TRUE(n1 && n2);
  // Unregistered before any report goes out, so the window must end with no notices although its
  // class matches. The second call shows that a used handle is recognised as stale.
  EXPECT_TRUE(UnregisterDeviceNotification(n2));
  SetLastError(0);
  EXPECT_FALSE(UnregisterDeviceNotification(n2));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // A window of another thread watches the driver's class.
  std::atomic<HWND> driverWnd{0};
  std::atomic<uint32_t> driverTid{0};
  std::atomic<bool> stop{false};
  std::thread other([&] {
    HWND h = MakeWindow();
    auto f = Filter(kDriver);
    HDEVNOTIFY n = RegisterDeviceNotification(h, &f, DEVICE_NOTIFY_WINDOW_HANDLE);
    // Stored before driverWnd, which is what the main thread waits for: once the window is visible
    // there, the thread id is valid too.
    driverTid = GetCurrentThreadId();
    // 1 stands for a failed registration. It ends the main thread's wait at once, and the
    // assertion after the wait then fails instead of a 20 second timeout.
    driverWnd = n ? h : HWND{1};
    while (!stop.load()) {
      (void)MsgWaitForMultipleObjectsEx(nullptr, 0, 20000, QS_ALLINPUT, 0);
      uitest::Pump();
    }
    // Done on the thread that made the window, and before the window goes.
    UnregisterDeviceNotification(n);
    DestroyWindow(h);
  });
  ASSERT_TRUE(fmtest::WaitUntil([&] { return driverWnd.load() != 0; }, 20s));
  ASSERT_NE(driverWnd.load(), HWND{1});

  // From this process, and from another one.
  ASSERT_TRUE(ReportDeviceInterfaceChange(DBT_DEVICEARRIVAL, kStillImage, path));
  ASSERT_EQ(
      fmtest::Run({fmtest::BinPath("platui_peer"), "report", "remove", "1", "\\\\?\\USB#VID_0BCA&PID_0001"}),
      0);
  ASSERT_EQ(fmtest::Run({fmtest::BinPath("platui_peer"), "report", "remove", "0", path}), 0);
  // Two and not three: the arrival from this process and the peer's removal for class 0. The
  // peer's removal for class 1 belongs to the driver's window alone.
  ASSERT_TRUE(PumpUntil([&] { return NoticesFor(still).size() == 2; }));
  // Plain waiting is enough here, because the other thread pumps for its own window.
  ASSERT_TRUE(fmtest::WaitUntil([&] { return NoticesFor(driverWnd).size() == 1; }, 20s));
  // The flag is set before the wake-up message. In the other order the thread could take the
  // message, still read false and sleep again for up to 20000 ms.
  stop = true;
  PostThreadMessage(driverTid, WM_NULL, 0, 0);
  other.join();

  auto s = NoticesFor(still);
  EXPECT_EQ(s[0].event, DBT_DEVICEARRIVAL);
  EXPECT_EQ(s[1].event, DBT_DEVICEREMOVECOMPLETE);
  for (const Notice& n : s) {
    EXPECT_EQ(n.type, DBT_DEVTYP_DEVICEINTERFACE);
    EXPECT_TRUE(n.cls == kStillImage);
    EXPECT_EQ(n.name, path);
    EXPECT_EQ(n.tid, GetCurrentThreadId());
    EXPECT_TRUE(n.sent);
  }
  auto d = NoticesFor(driverWnd);
  EXPECT_EQ(d[0].event, DBT_DEVICEREMOVECOMPLETE);
  EXPECT_TRUE(d[0].cls == kDriver);
  EXPECT_EQ(d[0].name, "\\\\?\\USB#VID_0BCA&PID_0001");
  EXPECT_EQ(d[0].tid, driverTid.load());
  // Checked only after the other window of the same class has received both reports, so an empty
  // list means not delivered rather than not yet delivered.
  EXPECT_TRUE(NoticesFor(dropped).empty());
  EXPECT_TRUE(UnregisterDeviceNotification(n1));
  DestroyWindow(still);
  DestroyWindow(dropped);
}

// Each case spoils one thing in an otherwise good call, so the expected error can come only from
// that argument.
TEST(DeviceNotices, BadRegistrationsAndReportsAreRefused) {
  HWND h = MakeWindow();
  auto good = Filter(kStillImage);
  auto wrongType = good;
  wrongType.dbcc_devicetype = DBT_DEVTYP_DEVNODE;
  auto tooSmall = good;
  // A stated size of 12 bytes ends before the class, whatever the memory behind it holds.
  tooSmall.dbcc_size = 12;
  struct Case {
    const char* what;
    HWND hwnd;
    const void* filter;
    uint32_t flags;
    uint32_t error;
  } cases[] = {
      {"no window", 0x12345, &good, DEVICE_NOTIFY_WINDOW_HANDLE, ERROR_INVALID_WINDOW_HANDLE},
      {"no filter", h, nullptr, DEVICE_NOTIFY_WINDOW_HANDLE, ERROR_INVALID_DATA},
      {"device node filter", h, &wrongType, DEVICE_NOTIFY_WINDOW_HANDLE, ERROR_INVALID_DATA},
      {"filter without class", h, &tooSmall, DEVICE_NOTIFY_WINDOW_HANDLE, ERROR_INVALID_DATA},
      {"service handle", h, &good, 1, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    // Cleared each time, so that an error left by the previous case cannot pass for this one's.
    SetLastError(0);
    EXPECT_EQ(RegisterDeviceNotification(c.hwnd, c.filter, c.flags), 0u) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  struct Report {
    const char* what;
    uint32_t event;
    std::string path;
  } reports[] = {
      {"other event", 0x8001, "\\\\?\\USB#VID_1"},
      {"empty path", DBT_DEVICEARRIVAL, ""},
      {"over-long path", DBT_DEVICEARRIVAL, std::string(kMaxDevicePath + 1, 'a')},
      {"NUL in path", DBT_DEVICEARRIVAL, std::string("ab\0cd", 5)},
  };
  // The path with a NUL is built with an explicit length of 5; without it the string would end at
  // "ab" and be an acceptable path.
  for (const Report& r : reports) {
    SetLastError(0);
    EXPECT_FALSE(ReportDeviceInterfaceChange(r.event, kStillImage, r.path)) << r.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << r.what;
  }
  // Exactly the limit is accepted, where the table above has one character more refused.
  EXPECT_TRUE(ReportDeviceInterfaceChange(DBT_DEVICEARRIVAL, kStillImage, std::string(kMaxDevicePath, 'a')));
  DestroyWindow(h);
}

TEST(DeviceNotices, ForgedAndEarlierNoticesAreNotDelivered) {
  HWND h = MakeWindow();
  // Reported before the registration (and most likely delivered after it).
  ASSERT_TRUE(ReportDeviceInterfaceChange(DBT_DEVICEARRIVAL, kStillImage, "\\\\?\\USB#VID_0"));
  auto f = Filter(kStillImage);
  HDEVNOTIFY n = RegisterDeviceNotification(h, &f, DEVICE_NOTIFY_WINDOW_HANDLE);
  ASSERT_NE(n, 0u);
  const std::string peer = fmtest::BinPath("platui_peer");
  // Straight onto the channel, past the reporting call's checks: another
  // event, and a window message that is no registered one (WM_CLOSE).
  ASSERT_EQ(fmtest::Run({peer, "notice", "2", "0x8001", "\\\\?\\USB#VID_1"}), 0);
  ASSERT_EQ(fmtest::Run({peer, "notice", "1", "0x0010", ""}), 0);
  ASSERT_EQ(fmtest::Run({peer, "report", "arrive", "0", "\\\\?\\USB#VID_2"}), 0);
  // Notices arrive in order: once the sound one is here, the others were dropped.
  ASSERT_TRUE(PumpUntil([&] { return !NoticesFor(h).empty(); }));
  auto got = NoticesFor(h);
  // Exactly one also covers the report made before the registration, which must not turn up late.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].event, DBT_DEVICEARRIVAL);
  EXPECT_EQ(got[0].name, "\\\\?\\USB#VID_2");
  EXPECT_TRUE(IsWindow(h)) << "not closed by a forged WM_CLOSE";
  UnregisterDeviceNotification(n);
  DestroyWindow(h);
}

// Another account of the session reaches none of root's windows: neither
// through the reporting call nor straight onto the channel; root's own
// report still does.
TEST(DeviceNotices, AnotherAccountsNoticesDoNotReachThisAccount) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the peer as another account (setpriv)";
  // Mode 0755 lets other accounts enter and list the directory but not write in it.
  ASSERT_EQ(chmod(fmtest::DataRoot().c_str(), 0755), 0);  // the other account reaches the objects
  HWND h = MakeWindow();
  auto f = Filter(kStillImage);
  HDEVNOTIFY n = RegisterDeviceNotification(h, &f, DEVICE_NOTIFY_WINDOW_HANDLE);
  ASSERT_NE(n, 0u);
  const std::string peer = fmtest::BinPath("platui_peer");
  const std::vector<std::string> other{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                       peer};
  // Takes its arguments by value, since the setpriv prefix is inserted in front of them. The peer
  // then runs with user and group 65534 and no supplementary groups.
  auto asOther = [&](std::vector<std::string> args) {
    args.insert(args.begin(), other.begin(), other.end());
    return fmtest::Run(args);
  };
  // The sensor pulled out, as the sensor's library would say it.
  EXPECT_EQ(asOther({"report", "remove", "0", "\\\\?\\USB#VID_0BCA&PID_0001"}), 0);
  // The peer is expected to exit with 0 although nothing may arrive: the sender does not learn of
  // the refusal, so only the receiving window can show it.
  EXPECT_EQ(asOther({"notice", "2", "0x8004", "\\\\?\\USB#VID_0BCA&PID_0002"}), 0);
  ASSERT_EQ(fmtest::Run({peer, "report", "arrive", "0", "\\\\?\\USB#VID_2"}), 0);
  ASSERT_TRUE(PumpUntil([&] { return !NoticesFor(h).empty(); }));
  auto got = NoticesFor(h);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].event, DBT_DEVICEARRIVAL);
  UnregisterDeviceNotification(n);
  DestroyWindow(h);
}

// Polls the node's answers until they are as wanted (another process's
// report lands in the table before its notice goes out).
struct NodeAnswer {
  CONFIGRET idResult;
  std::string id;
  CONFIGRET statusResult;
  uint32_t status, problem;
};
// Asks once and does not wait. The id is copied only on success, because the buffer has no defined
// content otherwise; after a failure it stays empty.
NodeAnswer Ask(DEVINST node) {
  NodeAnswer a{};
  char buf[256];
  a.idResult = CM_Get_Device_IDA(node, buf, sizeof buf, 0);
  if (a.idResult == CR_SUCCESS) a.id = buf;
  a.statusResult = CM_Get_DevNode_Status(&a.status, &a.problem, node, 0);
  return a;
}

TEST(DeviceNodes, ArrivalReachesRegisteredWindowsAndTheNodeAnswersUntilRemoved) {
  const std::string id = "USB\\VID_1C7A&PID_0603\\5&2B1F3A&0&2";
  HWND h = MakeWindow();
  HWND unwatched = MakeWindow();
  auto f1 = Filter(kStillImage);
  auto f2 = Filter(kDriver);
  HDEVNOTIFY n1 = RegisterDeviceNotification(h, &f1, DEVICE_NOTIFY_WINDOW_HANDLE);
  HDEVNOTIFY n2 = RegisterDeviceNotification(h, &f2, DEVICE_NOTIFY_WINDOW_HANDLE);
  // Two registrations for one window, so that a notice sent per registration would show up as a
  // duplicate.
  ASSERT_TRUE(n1 && n2);

  // Plugged in by another process: one notice for the window, not one per
  // registration, carrying the node's handle.
  ASSERT_EQ(fmtest::Run({fmtest::BinPath("platui_peer"), "node", "arrive", id}), 0);
  ASSERT_TRUE(PumpUntil([&] { return !NoticesFor(h).empty(); }));
  auto got = NoticesFor(h);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].event, DBT_DEVICEARRIVAL);
  EXPECT_EQ(got[0].type, DBT_DEVTYP_DEVNODE);
  EXPECT_TRUE(got[0].sent);
  DEVINST node = got[0].node;
  ASSERT_NE(node, 0u);
  NodeAnswer a = Ask(node);
  EXPECT_EQ(a.idResult, CR_SUCCESS);
  EXPECT_EQ(a.id, id);
  EXPECT_EQ(a.statusResult, CR_SUCCESS);
  EXPECT_EQ(a.status, DN_DRIVER_LOADED | DN_STARTED);
  EXPECT_EQ(a.problem, 0u);

  // Buffers too small keep what fits; bad arguments are refused.
  char small[8] = "xxxxxxx";
  // Eight bytes hold the seven characters of USB\VID and the NUL, so a cut id is still a
  // terminated string.
  EXPECT_EQ(CM_Get_Device_IDA(node, small, sizeof small, 0), CR_BUFFER_SMALL);
  EXPECT_STREQ(small, "USB\\VID");
  char exact[64];
  // The id has 34 characters and the stated size is 34, one short of what the NUL needs. The array
  // itself is larger, so only the stated size can cause the refusal.
  EXPECT_EQ(CM_Get_Device_IDA(node, exact, static_cast<uint32_t>(id.size()), 0), CR_BUFFER_SMALL)
      << "no room for the NUL";
  uint32_t st = 0, pr = 0;
  EXPECT_EQ(CM_Get_Device_IDA(node, exact, sizeof exact, 1), CR_INVALID_FLAG);
  EXPECT_EQ(CM_Get_Device_IDA(node, nullptr, 10, 0), CR_INVALID_POINTER);
  EXPECT_EQ(CM_Get_Device_IDA(0, exact, sizeof exact, 0), CR_INVALID_DEVNODE);
  EXPECT_EQ(CM_Get_DevNode_Status(nullptr, &pr, node, 0), CR_INVALID_POINTER);
  // Flipping one bit gives a handle that is not 0 but names no node. That is a different answer
  // from the one for 0, which is no valid handle at all.
  EXPECT_EQ(CM_Get_DevNode_Status(&st, &pr, node ^ 0x40000000u, 0), CR_NO_SUCH_DEVNODE);

  // Arriving again with a problem: the same node, now with its problem.
  DEVINST again = 0;
  ASSERT_TRUE(ReportDeviceNodeChange(DBT_DEVICEARRIVAL, "usb\\vid_1c7a&pid_0603\\5&2b1f3a&0&2", 10, &again));
  EXPECT_EQ(again, node) << "ids compare without regard to case";
  a = Ask(node);
  EXPECT_EQ(a.status & DN_HAS_PROBLEM, DN_HAS_PROBLEM);
  EXPECT_EQ(a.problem, 10u);

  // Pulled out: the removal notice names the node, which no longer answers.
  ASSERT_TRUE(ReportDeviceNodeChange(DBT_DEVICEREMOVECOMPLETE, id));
  // Three in all: the first arrival, the repeated arrival with its problem, and this removal,
  // which is therefore got[2].
  ASSERT_TRUE(PumpUntil([&] { return NoticesFor(h).size() == 3; }));
  got = NoticesFor(h);
  EXPECT_EQ(got[2].event, DBT_DEVICEREMOVECOMPLETE);
  EXPECT_EQ(got[2].node, node);
  a = Ask(node);
  EXPECT_EQ(a.idResult, CR_NO_SUCH_DEVNODE);
  EXPECT_EQ(a.statusResult, CR_NO_SUCH_DEVNODE);
  SetLastError(0);
  EXPECT_FALSE(ReportDeviceNodeChange(DBT_DEVICEREMOVECOMPLETE, id)) << "already gone";
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // Plugged in again: a new handle, so that the old one stays dead.
  DEVINST next = 0;
  ASSERT_TRUE(ReportDeviceNodeChange(DBT_DEVICEARRIVAL, id, 0, &next));
  EXPECT_NE(next, node);
  EXPECT_EQ(Ask(node).idResult, CR_NO_SUCH_DEVNODE);
  EXPECT_EQ(Ask(next).id, id);
  // Takes the node out again, so the test leaves none present.
  ASSERT_TRUE(ReportDeviceNodeChange(DBT_DEVICEREMOVECOMPLETE, id));
  // This window was never registered. Node notices ignore the class but still need some
  // registration.
  EXPECT_TRUE(NoticesFor(unwatched).empty());
  UnregisterDeviceNotification(n1);
  UnregisterDeviceNotification(n2);
  DestroyWindow(h);
  DestroyWindow(unwatched);
}

TEST(DeviceNodes, BadReportsAndForgedNoticesAreRefused) {
  const struct {
    const char* what;
    uint32_t event;
    std::string id;
  } reports[] = {
      {"other event", 0x8001, "USB\\VID_1"},
      {"empty id", DBT_DEVICEARRIVAL, ""},
      {"over-long id", DBT_DEVICEARRIVAL, std::string(kMaxDeviceId + 1, 'A')},
      {"blank in id", DBT_DEVICEARRIVAL, "USB\\VID 1"},
      {"NUL in id", DBT_DEVICEARRIVAL, std::string("USB\0VID", 7)},
      {"control character", DBT_DEVICEARRIVAL, "USB\\VID_1\n"},
  };
  for (const auto& r : reports) {
    SetLastError(0);
    EXPECT_FALSE(ReportDeviceNodeChange(r.event, r.id)) << r.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << r.what;
  }
  // The longest id is whole when read back into a buffer of 256.
  const std::string longest(kMaxDeviceId, 'L');
  DEVINST node = 0;
  ASSERT_TRUE(ReportDeviceNodeChange(DBT_DEVICEARRIVAL, longest, 0, &node));
  EXPECT_EQ(Ask(node).id, longest);
  ASSERT_TRUE(ReportDeviceNodeChange(DBT_DEVICEREMOVECOMPLETE, longest));

  // Straight onto the channel: a node notice for another event, without a
  // node, with a handle wider than 32 bits, or with text, never reaches a
  // window; the sound one after them does.
  HWND h = MakeWindow();
  // Any class will do, as node notices go to every registered window.
  auto f = Filter(kStillImage);
  HDEVNOTIFY n = RegisterDeviceNotification(h, &f, DEVICE_NOTIFY_WINDOW_HANDLE);
  ASSERT_NE(n, 0u);
  const std::string peer = fmtest::BinPath("platui_peer");
  ASSERT_EQ(fmtest::Run({peer, "notice", "3", "0x8001", "", "5"}), 0);
  ASSERT_EQ(fmtest::Run({peer, "notice", "3", "0x8000", "", "0"}), 0);
  // Cut to 32 bits this would be 5, a plausible handle, so the width has to be checked before
  // narrowing.
  ASSERT_EQ(fmtest::Run({peer, "notice", "3", "0x8000", "", "0x100000005"}), 0);
  ASSERT_EQ(fmtest::Run({peer, "notice", "3", "0x8000", std::string(300, 'x'), "5"}), 0);
  // The sound notice carries 7 where most of the bad ones carry 5, so the node number tells which
  // one got through.
  ASSERT_EQ(fmtest::Run({peer, "notice", "3", "0x8004", "", "7"}), 0);
  ASSERT_TRUE(PumpUntil([&] { return !NoticesFor(h).empty(); }));
  auto got = NoticesFor(h);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].event, DBT_DEVICEREMOVECOMPLETE);
  EXPECT_EQ(got[0].node, 7u);
  UnregisterDeviceNotification(n);
  DestroyWindow(h);
}

}  // namespace
