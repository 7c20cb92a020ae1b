// Device-change notices: a report from this or another process of the
// session reaches, as WM_DEVICECHANGE on their own threads, exactly the
// windows registered for the device's interface class.
#include <gtest/gtest.h>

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

constexpr GUID kStillImage = {0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};
constexpr GUID kDriver = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};  // the peer's class 1

struct Notice {
  HWND hwnd;
  WPARAM event;
  uint32_t type;
  GUID cls;
  std::string name;
  uint32_t tid;
  bool sent;
};
std::mutex gLock;
std::vector<Notice> gNotices;

LRESULT DeviceProc(HWND h, uint32_t m, WPARAM w, LPARAM l) {
  if (m == WM_DEVICECHANGE) {
    const auto* d = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE*>(l);
    std::lock_guard<std::mutex> g(gLock);
    gNotices.push_back(Notice{h, w, d->dbcc_devicetype, d->dbcc_classguid, d->dbcc_name, GetCurrentThreadId(),
                              InSendMessage()});
    EXPECT_EQ(d->dbcc_size,
              offsetof(DEV_BROADCAST_DEVICEINTERFACE, dbcc_name) + gNotices.back().name.size() + 1);
    return 0;
  }
  return DefWindowProc(h, m, w, l);
}

HWND MakeWindow() {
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

std::vector<Notice> NoticesFor(HWND h) {
  std::lock_guard<std::mutex> g(gLock);
  std::vector<Notice> out;
  for (const Notice& n : gNotices) {
    if (n.hwnd == h) out.push_back(n);
  }
  return out;
}

bool PumpUntil(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    uitest::Pump();
    if (done()) return true;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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
    driverTid = GetCurrentThreadId();
    driverWnd = n ? h : HWND{1};
    while (!stop.load()) {
      (void)MsgWaitForMultipleObjectsEx(nullptr, 0, 20000, QS_ALLINPUT, 0);
      uitest::Pump();
    }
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
  ASSERT_TRUE(PumpUntil([&] { return NoticesFor(still).size() == 2; }));
  ASSERT_TRUE(fmtest::WaitUntil([&] { return NoticesFor(driverWnd).size() == 1; }, 20s));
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
  EXPECT_TRUE(NoticesFor(dropped).empty());
  EXPECT_TRUE(UnregisterDeviceNotification(n1));
  DestroyWindow(still);
  DestroyWindow(dropped);
}

TEST(DeviceNotices, BadRegistrationsAndReportsAreRefused) {
  HWND h = MakeWindow();
  auto good = Filter(kStillImage);
  auto wrongType = good;
  wrongType.dbcc_devicetype = DBT_DEVTYP_DEVNODE;
  auto tooSmall = good;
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
  for (const Report& r : reports) {
    SetLastError(0);
    EXPECT_FALSE(ReportDeviceInterfaceChange(r.event, kStillImage, r.path)) << r.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << r.what;
  }
  EXPECT_TRUE(ReportDeviceInterfaceChange(DBT_DEVICEARRIVAL, kStillImage, std::string(kMaxDevicePath, 'a')));
  DestroyWindow(h);
}

}  // namespace
