#pragma once
// Device-change notices: a component of any process of the session (a
// device library, a driver stand-in) reports that a device interface arrived
// or went; every window of the session that asked for notices of that
// interface class (RegisterDeviceNotification, plat/uidevnotify.h) gets
// WM_DEVICECHANGE. Reporting needs no window system: the notice travels over
// the session's notice channel (plat/sessioncast.h).
#include <cstdint>
#include <string>

#include "plat/api.h"

namespace plat {

// Windows' layout of a class id.
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}

constexpr uint32_t WM_DEVICECHANGE = 0x0219;
constexpr uint32_t DBT_DEVICEARRIVAL = 0x8000;
constexpr uint32_t DBT_DEVICEREMOVECOMPLETE = 0x8004;
constexpr uint32_t DBT_DEVTYP_DEVNODE = 0x00000001;
constexpr uint32_t DBT_DEVTYP_DEVICEINTERFACE = 0x00000005;

struct DEV_BROADCAST_HDR {
  uint32_t dbch_size;
  uint32_t dbch_devicetype;
  uint32_t dbch_reserved;
};

// Filter of RegisterDeviceNotification (dbcc_name unused there) and lParam
// of WM_DEVICECHANGE (dbcc_name: the interface path, NUL-ended; dbcc_size
// counts it).
struct DEV_BROADCAST_DEVICEINTERFACE {
  uint32_t dbcc_size;
  uint32_t dbcc_devicetype;
  uint32_t dbcc_reserved;
  GUID dbcc_classguid;
  char dbcc_name[1];
};

// Longest interface path a notice carries (Windows' MAX_PATH less its NUL).
constexpr size_t kMaxDevicePath = 259;

// Reports that the device interface devicePath of class interfaceClass
// arrived (DBT_DEVICEARRIVAL) or went (DBT_DEVICEREMOVECOMPLETE). Returns
// once the notice is on the session's channel; delivery is asynchronous
// (the reporter does not wait for any window). False with last error 87 for
// another event, an empty or over-long path or one holding a NUL; false with
// the error of the channel when it cannot be reached.
PLAT_API bool ReportDeviceInterfaceChange(uint32_t event, const GUID& interfaceClass,
                                          const std::string& devicePath);

}  // namespace plat
