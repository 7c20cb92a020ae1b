#pragma once
// Device-change notices: a component of any process of the session (a
// device library, a driver stand-in) reports that a device interface or a
// device node arrived or went; every window of the session that asked for
// notices (RegisterDeviceNotification, plat/uidevnotify.h) gets
// WM_DEVICECHANGE. The session keeps a table of its present device nodes,
// which CM_Get_Device_IDA and CM_Get_DevNode_Status read. Reporting needs no window system: the notice
// travels over the session's notice channel (plat/sessioncast.h).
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

// lParam of WM_DEVICECHANGE for a device node: its handle, good for
// CM_Get_Device_IDA and CM_Get_DevNode_Status while the node is present.
struct DEV_BROADCAST_DEVNODE {
  uint32_t dbcd_size;
  uint32_t dbcd_devicetype;
  uint32_t dbcd_reserved;
  uint32_t dbcd_devnode;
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

// ---- Device nodes ----
using DEVINST = uint32_t;
using CONFIGRET = uint32_t;
constexpr CONFIGRET CR_SUCCESS = 0;
constexpr CONFIGRET CR_INVALID_POINTER = 3;
constexpr CONFIGRET CR_INVALID_FLAG = 4;
constexpr CONFIGRET CR_INVALID_DEVNODE = 5;
constexpr CONFIGRET CR_NO_SUCH_DEVNODE = 13;
constexpr CONFIGRET CR_FAILURE = 19;
constexpr CONFIGRET CR_BUFFER_SMALL = 26;
constexpr uint32_t DN_DRIVER_LOADED = 0x00000002;
constexpr uint32_t DN_STARTED = 0x00000008;
constexpr uint32_t DN_HAS_PROBLEM = 0x00000400;
// Longest device instance id ("USB\VID_xxxx&PID_xxxx\serial"); its
// characters are printable ASCII without blanks.
constexpr size_t kMaxDeviceId = 255;
// How many nodes the session's table holds at once.
constexpr size_t kMaxDeviceNodes = 64;

// Reports that the device node deviceId arrived (DBT_DEVICEARRIVAL: it
// enters the session's table, or stays with its handle, with the problem
// number given, 0 for a working node) or went (DBT_DEVICEREMOVECOMPLETE: it
// leaves the table before the notice goes out). On success *node (when
// given) is the node's handle. False with last error 87 for another event
// or a bad id, 2 for the removal of a node not present, 8 when the table
// is full, or the error of the shared memory or the channel.
PLAT_API bool ReportDeviceNodeChange(uint32_t event, const std::string& deviceId, uint32_t problem = 0,
                                     DEVINST* node = nullptr);

// The id of a present node, NUL-ended: CR_BUFFER_SMALL (with as much as
// fits, NUL-ended) when bufferLen cannot hold it; CR_NO_SUCH_DEVNODE once the
// node went. flags must be 0.
PLAT_API CONFIGRET CM_Get_Device_IDA(DEVINST node, char* buffer, uint32_t bufferLen, uint32_t flags);
// A present node's status (DN_ bits) and problem number (0: none).
PLAT_API CONFIGRET CM_Get_DevNode_Status(uint32_t* status, uint32_t* problem, DEVINST node, uint32_t flags);

}  // namespace plat
