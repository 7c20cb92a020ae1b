// Device-change reports: checked here, then carried to every process of the
// session as a notice; the window system delivers them to the windows that
// asked.
#include "plat/devnotify.h"

#include <cstring>

#include "plat/error.h"
#include "plat/sessioncast.h"

namespace plat {

static_assert(sizeof(GUID) == 16, "Windows layout");

bool ReportDeviceInterfaceChange(uint32_t event, const GUID& interfaceClass, const std::string& devicePath) {
  if ((event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) || devicePath.empty() ||
      devicePath.size() > kMaxDevicePath || devicePath.find('\0') != std::string::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  SessionNotice n;
  n.kind = kNoticeDeviceInterface;
  n.code = event;
  std::memcpy(n.id, &interfaceClass, sizeof n.id);
  n.text = devicePath;
  return PublishSessionNotice(n);
}

}  // namespace plat
