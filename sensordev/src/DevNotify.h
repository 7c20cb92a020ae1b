#pragma once
// Watches the sensor's arrival and removal while a notification waits: a
// thread with a hidden window registered for device-interface notices; a
// notice of one of the sensor models sets the named event
// "KV_CHANGE_DEVICE_EVENT", which the sensor side created.
#include <cstdint>
#include <string>
#include <thread>

#include "plat/ui.h"

namespace sensordev {

constexpr char kChangeDeviceEvent[] = "KV_CHANGE_DEVICE_EVENT";

// Whether an interface path names one of the sensor models
// ("\\?\USB#VID_vvvv&PID_pppp", any letter case).
bool IsSensorInterface(const std::string& name);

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
