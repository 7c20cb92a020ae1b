#pragma once
// Process identity, sessions, OS version and the data root.
#include <cstdint>
#include <string>
#include "plat/api.h"

namespace plat {

// The installation's data root: $FENMARK_ROOT, else the one the installed
// service runs with (the FENMARK_ROOT of its unit IdHost.service in
// ServiceUnitDirectory()), else /var/lib/fenmark for root and
// $XDG_STATE_HOME/fenmark (~/.local/state/fenmark) for others. Created when
// missing. Read once per process unless a test resets it.
PLAT_API const std::string& DataRoot();

// Session of a process: 0 for services, the user's logon session otherwise:
// the kernel's audit session, which the process cannot choose; -1 on failure.
// Only when this (the asking) process runs with FENMARK_TRUST_SESSION_ENV=1
// does a process's $FENMARK_SESSION (as it was started, or this process's
// own) take its place: a switch for tests, never for a service that serves
// other accounts.
PLAT_API int32_t ProcessIdToSessionId(uint32_t pid);
PLAT_API uint32_t CurrentSessionId();
// The session on the physical console: the seat manager's active session
// of seat0 where one runs (its number is its processes' kernel session),
// else the session of this process, the one session such a machine runs.
// $FENMARK_SEAT0 (an absolute path) replaces logind's seat record.
PLAT_API uint32_t WTSGetActiveConsoleSessionId();
// The active session of seat0 as its record names it; false where no seat
// manager tells one (no record, or a greeter's session active).
PLAT_API bool ConsoleSeatSession(uint32_t* session);

struct OsVersion {
  uint32_t platformId;  // 2 = NT family, 1 = 9x
  uint32_t major;
  uint32_t minor;
};
constexpr uint32_t VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr uint32_t VER_PLATFORM_WIN32_NT = 2;
// NT family 5.1 unless a test set another.
PLAT_API OsVersion GetOsVersion();

PLAT_API bool IsDebuggerPresent();

}  // namespace plat
