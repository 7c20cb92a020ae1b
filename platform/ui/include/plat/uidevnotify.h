#pragma once
// Windows that ask for device-change notices. A registered window gets
// WM_DEVICECHANGE (wParam DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE,
// lParam a DEV_BROADCAST_DEVICEINTERFACE valid only during the call) on its
// own thread, sent, for every notice of its interface class that any process
// of the session reports (ReportDeviceInterfaceChange, plat/devnotify.h)
// after the registration.
#include <cstdint>

#include "plat/devnotify.h"
#include "plat/ui.h"

namespace plat {

using HDEVNOTIFY = uintptr_t;
constexpr uint32_t DEVICE_NOTIFY_WINDOW_HANDLE = 0x00000000;

// filter: a DEV_BROADCAST_DEVICEINTERFACE with dbcc_devicetype
// DBT_DEVTYP_DEVICEINTERFACE and dbcc_size at least its size (up to the
// class id). 0 with last error 1400 for a bad or foreign window, 13 for a
// bad filter, 87 for flags other than DEVICE_NOTIFY_WINDOW_HANDLE. A
// registration ends with UnregisterDeviceNotification or its window.
PLAT_API HDEVNOTIFY RegisterDeviceNotification(HWND recipient, const void* filter, uint32_t flags);
// False with last error 6 for an unknown or already ended registration.
PLAT_API bool UnregisterDeviceNotification(HDEVNOTIFY handle);

}  // namespace plat
