#pragma once
// The handlers userswitch.so exports for the logon-notification host, and
// the state they leave, which the session-events driver and tests read.
#include <cstdint>

extern "C" {
using SessionEventFn = void (*)(void* info);

// Busy flag, threads started, finger thread enabled, threads shut down,
// whether this process holds the global logon mutex.
struct UserSwitchState {
  int32_t busy;
  bool started;
  bool enabled;
  bool shutDown;
  bool holdsMutex;
};
using UserSwitchGetStateFn = UserSwitchState (*)();
}

// The exports' names, in the order the driver knows them by.
inline constexpr const char* kSessionEventExports[][2] = {
    {"startup", "StartupEvent"},       {"logon", "LogonEvent"},
    {"logoff", "LogoffEvent"},         {"lock", "LockEvent"},
    {"unlock", "UnlockEvent"},         {"shutdown", "ShutdownEvent"},
    {"shellstart", "ShellStartEvent"},
};
