#pragma once
// The handlers userswitch.so exports for the logon-notification host, and
// the state they leave: the tests read it from the library's core they link,
// the host's stand-in through the library's export.
#include <cstdint>

extern "C" {
using SessionEventFn = void (*)(void* info);

void StartupEvent(void* info);
void LogonEvent(void* info);
void LogoffEvent(void* info);
void LockEvent(void* info);
void UnlockEvent(void* info);
void ShutdownEvent(void* info);
void ShellStartEvent(void* info);
}

// Busy flag, threads started, finger thread enabled, threads shut down,
// whether this process holds the global logon mutex.
struct UserSwitchState {
  int32_t busy;
  bool started;
  bool enabled;
  bool shutDown;
  bool holdsMutex;
};

// The state the handlers left, as the host's stand-in prints it after each
// event: it loads the library as the host does, so the state is the
// library's.
extern "C" {
UserSwitchState UserSwitchGetState();
using UserSwitchGetStateFn = UserSwitchState (*)();
}

// The exports' names, in the order the host's stand-in knows them by.
inline constexpr const char* kSessionEventExports[][2] = {
    {"startup", "StartupEvent"},       {"logon", "LogonEvent"},
    {"logoff", "LogoffEvent"},         {"lock", "LockEvent"},
    {"unlock", "UnlockEvent"},         {"shutdown", "ShutdownEvent"},
    {"shellstart", "ShellStartEvent"},
};

namespace userswitch {

UserSwitchState SessionState();

// The events by the names the driver knows them by.
struct SessionEvent {
  const char* name;
  SessionEventFn handler;
};
inline constexpr SessionEvent kSessionEvents[] = {
    {"startup", &StartupEvent},       {"logon", &LogonEvent},
    {"logoff", &LogoffEvent},         {"lock", &LockEvent},
    {"unlock", &UnlockEvent},         {"shutdown", &ShutdownEvent},
    {"shellstart", &ShellStartEvent},
};

}  // namespace userswitch
