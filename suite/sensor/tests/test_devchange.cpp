// Pulling the simulated sensor out and plugging it in, from another process,
// reaches a window that watches still-image devices as WM_DEVICECHANGE with
// the sensor's interface path, which the device module matches by its
// "\\?\USB#VID_vvvv&PID_pppp" prefix; the sensor's device node comes and
// goes with it, its id readable while it is present.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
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
std::vector<std::pair<WPARAM, DEVINST>> gNodes;

LRESULT WatcherProc(HWND h, uint32_t m, WPARAM w, LPARAM l) {
  if (m == WM_DEVICECHANGE) {
    const auto* hdr = reinterpret_cast<const DEV_BROADCAST_HDR*>(l);
    if (hdr->dbch_devicetype == DBT_DEVTYP_DEVNODE) {
      const auto* n = reinterpret_cast<const DEV_BROADCAST_DEVNODE*>(l);
      // Asked at once, as the dialogs do.
      char id[256] = "";
      if (w == DBT_DEVICEARRIVAL) {
        EXPECT_EQ(CR_SUCCESS, CM_Get_Device_IDA(n->dbcd_devnode, id, sizeof id, 0));
        EXPECT_EQ(sensorsim::DeviceNodeId(), id);
      }
      gNodes.emplace_back(w, n->dbcd_devnode);
      return 0;
    }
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
  // The node: reported at the plug (and at the unplug when it was present).
  ASSERT_TRUE(fmtest::WaitUntil(
      [&] {
        uitest::Pump();
        return !gNodes.empty() && gNodes.back().first == DBT_DEVICEARRIVAL;
      },
      30s));
  const DEVINST node = gNodes.back().second;
  uint32_t status = 0, problem = 0;
  EXPECT_EQ(CR_SUCCESS, CM_Get_DevNode_Status(&status, &problem, node, 0));
  EXPECT_EQ(0u, problem);
  ASSERT_EQ(0, Tool("unplug"));
  ASSERT_TRUE(fmtest::WaitUntil(
      [&] {
        uitest::Pump();
        return gNodes.back().first == DBT_DEVICEREMOVECOMPLETE;
      },
      30s));
  EXPECT_EQ(node, gNodes.back().second);
  EXPECT_EQ(CR_NO_SUCH_DEVNODE, CM_Get_DevNode_Status(&status, &problem, node, 0));
  ASSERT_EQ(0, Tool("plug"));
  ASSERT_TRUE(WaitForNotices(4));
  gNotices.resize(2);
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
