#pragma once
// Services: a program installs itself as a systemd unit and, in service mode,
// runs its body on a service thread while the main thread turns SIGTERM and
// SIGINT into the stop request.
#include <cstdint>
#include <functional>
#include <string>
#include "plat/api.h"

namespace plat {

constexpr uint32_t SERVICE_STOPPED = 1;
constexpr uint32_t SERVICE_RUNNING = 4;
constexpr uint32_t SERVICE_CONTROL_STOP = 1;
constexpr uint32_t SERVICE_CONTROL_SHUTDOWN = 5;

// Directory of the unit files: the one set for tests, else $FENMARK_UNIT_DIR,
// else /etc/systemd/system.
PLAT_API std::string ServiceUnitDirectory();

// Writes "<name>.service" (Description = displayName, ExecStart = the
// program path, quoted when it holds a blank); an automatic start also
// enables it for multi-user.target. serviceSettings (whole lines, each ending
// in a newline) go to the [Service] section. False with last error 1073 when
// the unit exists, 5 without administrator rights, or the file error.
[[nodiscard]] PLAT_API bool InstallService(const std::string& name, const std::string& displayName,
                                           const std::string& programPath, bool autoStart,
                                           const std::string& serviceSettings = std::string());
// Removes the unit (not stopped first). False with 1060 when it is missing, 5
// without rights.
[[nodiscard]] PLAT_API bool UninstallService(const std::string& name);

// Service mode. body runs on a new thread; the calling thread waits for
// SIGTERM or SIGINT and hands each one to control (SERVICE_CONTROL_STOP)
// until body has returned. Returns false (last error) when the thread cannot
// be started. SIGTERM and SIGINT are blocked in the process from the first
// call of PrepareServiceSignals on; call it before any other thread starts,
// so that no thread takes the signal's default action.
PLAT_API void PrepareServiceSignals();
PLAT_API bool RunServiceDispatcher(const std::function<void()>& body,
                                   const std::function<void(uint32_t control)>& control);
// Records the state and tells systemd (READY=1 / STOPPING=1) when
// $NOTIFY_SOCKET is set; exitCode non-zero adds ERRNO= so the unit fails.
PLAT_API void SetServiceStatus(uint32_t state, uint32_t exitCode = 0);
PLAT_API uint32_t GetServiceStatus();  // 0 before the first report

// The process's stop has begun (a service's stop request came): operations
// that wait on a person or a device end at their next step with their
// cancelled answer, instead of holding the stop up. Never undone.
PLAT_API void MarkServiceStopping();
PLAT_API bool ServiceStopping();

}  // namespace plat
