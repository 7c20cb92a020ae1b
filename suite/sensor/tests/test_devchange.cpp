// Pulling the simulated sensor out and plugging it in, from another process,
// reaches a window that watches still-image devices as WM_DEVICECHANGE with
// the sensor's interface path, which the device module matches by its
// "\\?\USB#VID_vvvv&PID_pppp" prefix.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "SimSensor.h"
#include "fmtest.h"
#include "plat/uidevnotify.h"
#include "plat/uitest.h"

using namespace plat;
using namespace std::chrono_literals;

namespace {

constexpr GUID kStillImage = {0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};

struct Notice {
  WPARAM event;
  std::string name;
};
std::vector<Notice> gNotices;

LRESULT WatcherProc(HWND h, uint32_t m, WPARAM w, LPARAM l) {
  if (m == WM_DEVICECHANGE) {
    const auto* d = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE*>(l);
    if (d->dbcc_devicetype == DBT_DEVTYP_DEVICEINTERFACE && d->dbcc_classguid == kStillImage)
      gNotices.push_back(Notice{w, d->dbcc_name});
    return 0;
  }
  return DefWindowProc(h, m, w, l);
}

int Tool(const std::string& command) { return fmtest::Run({fmtest::BinPath("fmsensor"), command}); }

bool WaitForNotices(size_t n) {
  return fmtest::WaitUntil(
      [&] {
        uitest::Pump();
        return gNotices.size() >= n;
      },
      30s);
}

TEST(SensorDeviceChange, RemovalAndArrivalReachAWatchingWindow) {
  static const bool registered = [] {
    WNDCLASS wc;
    wc.lpszClassName = "SensorWatcher";
    wc.lpfnWndProc = WatcherProc;
    return RegisterClass(wc) != 0;
  }();
  ASSERT_TRUE(registered);
  gNotices.clear();
  const HWND h =
      CreateWindowEx(WS_EX_TOOLWINDOW, "SensorWatcher", "Notify", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  ASSERT_NE(0u, h);
  DEV_BROADCAST_DEVICEINTERFACE filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = kStillImage;
  const HDEVNOTIFY reg = RegisterDeviceNotification(h, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  ASSERT_NE(0u, reg);

  ASSERT_EQ(0, Tool("unplug"));
  ASSERT_TRUE(WaitForNotices(1));
  ASSERT_EQ(0, Tool("plug"));
  ASSERT_TRUE(WaitForNotices(2));
  EXPECT_EQ(DBT_DEVICEREMOVECOMPLETE, gNotices[0].event);
  EXPECT_EQ(DBT_DEVICEARRIVAL, gNotices[1].event);
  for (const Notice& n : gNotices) {
    EXPECT_EQ(sensorsim::InterfacePath(), n.name);
    // The prefix the device module compares, without regard to case.
    EXPECT_EQ(0, strncasecmp(n.name.c_str(), "\\\\?\\usb#vid_1f5e&pid_0a11", 25)) << n.name;
  }
  EXPECT_TRUE(UnregisterDeviceNotification(reg));
  DestroyWindow(h);
  uitest::Pump();
}

}  // namespace
