#pragma once
// Watches the sensor's arrival and removal while a notification waits: a
// thread with a hidden window registered for device-interface notices; a
// notice of one of the sensor models (its interface, or its device node
// while the node is present and without a problem) sets the named event
// "KV_CHANGE_DEVICE_EVENT", which the sensor side created.
#include <cstdint>
#include <string>
#include <thread>

#include "plat/devnotify.h"
#include "plat/ui.h"

namespace sensordev {

constexpr char kChangeDeviceEvent[] = "KV_CHANGE_DEVICE_EVENT";

// Whether an interface path names one of the sensor models
// ("\\?\USB#VID_vvvv&PID_pppp", any letter case).
bool IsSensorInterface(const std::string& name);
// Whether a device node's id names one of the sensor models
// ("USB\VID_vvvv&PID_pppp", any letter case).
bool IsSensorDeviceId(const std::string& id);
// Whether a notice of this device node is worth a change: the node is one
// of the sensor models and is present without a problem.
bool IsWorkingSensorNode(plat::DEVINST node);

class DeviceChangeNotifier {
 public:
  DeviceChangeNotifier() = default;
  ~DeviceChangeNotifier() { Stop(); }
  DeviceChangeNotifier(const DeviceChangeNotifier&) = delete;
  DeviceChangeNotifier& operator=(const DeviceChangeNotifier&) = delete;

  // 0 once the window exists (or its creation failed), else the error of
  // the thread's creation.
  uint32_t Start();
  void Stop();

 private:
  void NotificationThread(void* started);
  plat::HWND mWindow = 0;
  std::thread mThread;
};

}  // namespace sensordev
