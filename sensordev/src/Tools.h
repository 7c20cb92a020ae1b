#pragma once
// Session tools of the device module: the per-session notification lock,
// the power-on logon switch, the yes/no question at the caller's desktop,
// and the terminal-services information class.
#include <cstdint>
#include <map>
#include <mutex>

#include "BaseString.h"
#include "sensordev/SensorDevFaces.h"

namespace sensordev {

constexpr int32_t kNoSessionId = -1;

// Counts, per session of the remote caller, the device operations running
// for it, so that notification waits of that session keep off the sensor.
class NotificationLock {
 public:
  // Counts one more operation for the current caller's session; answers
  // the session it counted, which Unlock must be given back.
  int32_t Lock();
  // Counts one fewer for exactly that session (-1 included).
  void Unlock(int32_t sid);
  bool IsLocked();
  // The current remote caller's session, or -1; never throws.
  int32_t GetRemoteSessionId();
  // Lock count of a session (0 when none); for diagnostics and tests.
  int32_t GetCount(int32_t sid);

 private:
  std::mutex mLock;  // guards the counts; no remote lookup is made under it
  std::map<int32_t, int32_t> mCounts;
};

// The module's one lock.
NotificationLock& TheNotificationLock();

// Holds one count of the module's lock for a scope.
class NotificationLockHold {
 public:
  NotificationLockHold() : mSid(TheNotificationLock().Lock()) {}
  ~NotificationLockHold() { TheNotificationLock().Unlock(mSid); }
  NotificationLockHold(const NotificationLockHold&) = delete;
  NotificationLockHold& operator=(const NotificationLockHold&) = delete;

 private:
  int32_t mSid;
};

// Whether the calling thread serves a remote call; if so, *session is its
// caller's session as the remote manager kept it when the caller
// connected (-1 when it has none, or its process has ended). Never throws.
bool CallerSessionOfCall(int32_t* session);

// The process id a pipe caller's port names ("ov41_id_%08x"), or false.
bool ParsePipePort(const BaseString& port, uint32_t& pid);

// Whether the power-on templates of the sensor are used at logon.
bool UseTbxLogon();

// Asks the user of the current caller's process with a message box; the
// button pressed (IDYES = 6). Errors pass on.
int32_t AskUser(const BaseString& text, const BaseString& caption, uint32_t style);

// A message box of the process running the device: shown to the caller's
// user when there is one to show it to, otherwise answered with IDCANCEL.
int32_t ServiceMessageBox(const BaseString& text, const BaseString& caption, uint32_t style);

// The oldest layer's code of an error, as the sensor library's signed codes.
int32_t OldestCode(const Error& e);
// The hint (11, 12, 13) for a sensor error the user can mend (-901, -902,
// -903); 0 for any other error.
uint32_t SensorErrorHint(const Error& e);
void TraceLayers(const char* headline, const Error& e);

class TerminalServicesInfoImpl : public TerminalServicesInfo {
 public:
  using Faces = FaceList<TerminalServicesInfo>;
  TerminalServicesInfoImpl();
  int32_t GetProcessSessionId(uint32_t pid) override;
  int32_t GetActiveConsoleSessionId() override;
};

}  // namespace sensordev
