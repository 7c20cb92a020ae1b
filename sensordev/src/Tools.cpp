/*
 * Helper functions that tie device work to the session of the remote caller and put questions to a
 * user. The notification lock finds the caller through a thread-local remote context, then keeps
 * one count per session; the value Lock returns has to come back to Unlock. The message boxes and
 * the logon switch reach dialogs and configuration through class ids, and the error helpers read
 * the layers of an Error.
 */
#include "Tools.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "ClassManager.h"
#include "Error.h"
#include "LibDevQx.h"
#include "RemoteCallerSession.h"
#include "RemoteManager.h"
#include "Thread.h"
#include "Trace.h"
#include "plat/error.h"
#include "plat/named.h"
#include "plat/process.h"

TRACE_MODULE("sensordev");

namespace sensordev {
namespace {

constexpr char kPortPrefix[] = "ov41_id_";
constexpr size_t kPortDigits = 8;
constexpr char kDeviceNode[] = "/Device/Biometrics/Vorlane/Quillex";
constexpr char kDriverNode[] = "/Driver/Biometrics/Vorlane";
constexpr uint32_t kMbServiceNotification = 0x200000;

}  // namespace

// Built when the module loads, gone when it unloads; the module only
// unloads when no object of it lives.
NotificationLock gNotificationLock;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

NotificationLock& TheNotificationLock() { return gNotificationLock; }

// Writes pid only on success. Digits may be upper or lower case: "ov41_id_000004d2" gives 0x4d2,
// which is 1234.
bool ParsePipePort(const BaseString& port, uint32_t& pid) {
  const char* p = port.c_str();
  const size_t n = std::strlen(kPortPrefix);
  // The exact length keeps the loop below inside the string, and eight digits of four bits fill a
  // uint32_t without losing any in the shift.
  if (std::strncmp(p, kPortPrefix, n) != 0 || std::strlen(p) != n + kPortDigits) return false;
  uint32_t value = 0;
  for (size_t i = n; i < n + kPortDigits; ++i) {
    const char c = p[i];
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = uint32_t(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = uint32_t(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = uint32_t(c - 'A' + 10);
    } else {
      return false;
    }
    value = value << 4 | digit;
  }
  pid = value;
  return true;
}

// The context stored for the thread decides the result. When there is none, *session is left
// untouched, so it means something only after true.
bool CallerSessionOfCall(int32_t* session) {
  FacePtr<RemoteThreadContext> context;
  context.QueryFaceOrNull(Thread::GetData(BaseString("TID_RemoteManager")));
  if (!context) return false;
  *session = kNoSessionId;
  // A failed lookup still returns true with kNoSessionId: the thread does serve a call, only its
  // session is unknown.
  try {
    FacePtr<RemoteManager> manager;
    context->GetRemoteManager(manager);
    FacePtr<RemoteCallerSession> caller;
    caller.QueryFaceOrNull(manager);
    if (caller) *session = caller->GetCallerSession();
  } catch (const Error& e) {
    TraceLayers("CallerSessionOfCall", e);
  }
  TRACE(3, "CallerSessionOfCall: session %i", int(*session));
  return true;
}

// Merges two cases into -1: no remote call on this thread, and a caller without a session. Both
// therefore share one count.
int32_t NotificationLock::GetRemoteSessionId() {
  int32_t sid = kNoSessionId;
  return CallerSessionOfCall(&sid) ? sid : kNoSessionId;
}

int32_t NotificationLock::Lock() {
  TRACE_SCOPE(3, "NotificationLock::Lock");
  // Looked up before the mutex is taken, because the lookup calls into other objects and mLock is
  // not recursive.
  const int32_t sid = GetRemoteSessionId();
  std::lock_guard<std::mutex> hold(mLock);
  // A session not yet in the map starts at 0, so its first Lock gives 1.
  const int32_t count = ++mCounts[sid];
  if (count == 1) {
    TRACE(3, "NotificationLock::Lock, %i (0x%x) added", sid, unsigned(sid));
  } else {
    TRACE(3, "NotificationLock::Lock, %i (0x%x) count incremented", sid, unsigned(sid));
  }
  return sid;
}

void NotificationLock::Unlock(int32_t sid) {
  TRACE_SCOPE(3, "NotificationLock::Unlock");
  std::lock_guard<std::mutex> hold(mLock);
  const auto it = mCounts.find(sid);
  TRACE_ASSERT(it != mCounts.end());
  // An unknown session changes nothing; going on would dereference the end iterator.
  if (it == mCounts.end()) return;
  // After two Locks for session 2, the first Unlock leaves 1 and stops here, the second reaches 0
  // and erases the entry. IsLocked relies on this, since it tests only for presence.
  if (--it->second > 0) return;
  TRACE(3, "NotificationLock::Unlock, %i (0x%x) unlocked", sid, unsigned(sid));
  mCounts.erase(it);
}

// Sees the current caller's session alone: a count held for session 2 does not lock a caller in
// session 3.
bool NotificationLock::IsLocked() {
  TRACE_SCOPE(4, "NotificationLock::IsLocked");
  const int32_t sid = GetRemoteSessionId();
  std::lock_guard<std::mutex> hold(mLock);
  return mCounts.count(sid) != 0;
}

int32_t NotificationLock::GetCount(int32_t sid) {
  std::lock_guard<std::mutex> hold(mLock);
  // Uses find, as operator[] would insert a zero entry that IsLocked takes for a held lock.
  const auto it = mCounts.find(sid);
  return it == mCounts.end() ? 0 : it->second;
}

// The named mutex serves only as a sign by its existence and is never locked here. If it exists,
// the device node decides first, then the driver node, then the default of 1.
bool UseTbxLogon() {
  TRACE_SCOPE(3, "UseTbxLogon");
  std::unique_ptr<plat::NamedMutex> mutex = plat::NamedMutex::Open("Global\\Kv4_LOGON_GLOBAL");
  if (!mutex) {
    TRACE(3, "Mutex not found: error: %i", int(plat::GetLastError()));
    return false;
  }
  TRACE(3, "Mutex found");
  try {
    FacePtr<Config::Manager> manager(BaseString("CID_Config::Manager"), BaseString(""));
    const BaseString device(kDeviceNode);
    if (manager->NodeExists(device, 0)) {
      Config::NodeInfo node;
      manager->GetNode(node, device, 0);
      // The type check tells a missing value from a stored 0: 0 switches the feature off, a
      // missing value falls through to the driver node.
      if (node.data.GetType(BaseString("UseTbxLogon")) != Properties::TYPE_NONE)
        return node.data.GetNumber(BaseString("UseTbxLogon")) != 0;
    }
    Config::NodeInfo driver;
    manager->GetNode(driver, BaseString(kDriverNode), 0);
    return driver.data.GetNumber(BaseString("CID_VrlQx::Device.Tbx_Logon"), 1) != 0;
  } catch (const Error& e) {
    // With power-on logon in progress, a configuration failure keeps it in use.
    TraceLayers("UseTbxLogon", e);
    return true;
  }
}

int32_t AskUser(const BaseString& text, const BaseString& caption, uint32_t style) {
  FacePtr<Gui::CommonDialogs> dialogs(BaseString("CID_Gui::CommonDialogs"), BaseString("back://"));
  FacePtr<CaptionDialog> captionDialog(BaseString("CID_CaptionDialog"), BaseString(""));
  const uint32_t owner = captionDialog->GetParent(true);
  return dialogs->MessageBox(owner, text, caption, style, BaseString(""), 0);
}

int32_t ServiceMessageBox(const BaseString& text, const BaseString& caption, uint32_t style) {
  // A service has no desktop of its own: the question goes to the caller's
  // user through the common dialogs, exactly where AskUser shows its own.
  // A process with no remote manager is its own user's process.
  FacePtr<RemoteThreadContext> context;
  context.QueryFaceOrNull(Thread::GetData(BaseString("TID_RemoteManager")));
  // Cancels only if the thread has no remote context while the remote manager class is registered.
  // With a context, or without that class, the box is shown.
  if (!context && GetClassMgr()->IsClassRegistered(BaseString("CID_RemoteManager"))) {
    TRACE(3, "ServiceMessageBox: no caller to ask, answering Cancel");
    return IDCANCEL;
  }
  try {
    FacePtr<Gui::CommonDialogs> dialogs(BaseString("CID_Gui::CommonDialogs"), BaseString("back://"));
    return dialogs->MessageBox(0, text, caption, style | kMbServiceNotification, BaseString(""), 0);
  } catch (const Error& e) {
    TraceLayers("ServiceMessageBox: cannot ask the user", e);
    // A failure to show the box counts as Cancel, so callers need no error path for it.
    return IDCANCEL;
  }
}

int32_t OldestCode(const Error& e) {
  const uint32_t n = e.GetLayerCount();
  // Layers are numbered from the newest, so with three layers index 2 is read. The cast restores
  // the sign: 0xfffffc7b becomes -901. An error without layers gives 0.
  return n == 0 ? 0 : static_cast<int32_t>(e.GetCode(n - 1));
}

uint32_t SensorErrorHint(const Error& e) {
  constexpr uint32_t kHintFinger1 = 11;
  // Judged by the oldest code, so layers added on the way up do not hide the sensor's own error.
  switch (OldestCode(e)) {
    case kSensorErrorFinger1:
      return kHintFinger1;
    case kSensorErrorFinger2:
      return kHintFinger1 + 1;
    case kSensorErrorFinger3:
      return kHintFinger1 + 2;
    default:
      return 0;
  }
}

void TraceLayers(const char* headline, const Error& e) {
  TRACE(3, "%s", headline);
  for (uint32_t i = 0; i < e.GetLayerCount(); ++i)
    TRACE(3, "[%02u] : %s(%08x)", i, e.GetText(i).c_str(), e.GetCode(i));
}

// Throws when sessions cannot be told, so an object that exists has passed both checks. Each
// failure carries ERROR_TERMINAL_SERVICES; the second keeps its cause as a layer beneath.
TerminalServicesInfoImpl::TerminalServicesInfoImpl() {
  TRACE_SCOPE(3, "TerminalServicesInfoImpl::TerminalServicesInfoImpl");
  // Systems before sessions existed have none to tell.
  const plat::OsVersion version = plat::GetOsVersion();
  constexpr uint32_t kFirstWithSessions = 5;
  // Major version 4 is refused, 5 passes.
  if (version.platformId != plat::VER_PLATFORM_WIN32_NT || version.major < kFirstWithSessions) {
    Error e;
    e.AddLayer(ERROR_TERMINAL_SERVICES, BaseString("Terminal Services are not available on the computer."));
    throw e;
  }
  // Sessions are read from /proc; without it there is nothing to answer.
  if (access("/proc/self", F_OK) != 0) {
    Error e(ERROR_GENERAL, BaseString("The process file system is not available."));
    TraceLayers("TerminalServicesInfoImpl", e);
    e.AddLayer(ERROR_TERMINAL_SERVICES, BaseString("Terminal Services are not available on the computer."));
    throw e;
  }
}

int32_t TerminalServicesInfoImpl::GetProcessSessionId(uint32_t pid) {
  TRACE_SCOPE(4, "TerminalServicesInfoImpl::GetProcessSessionId");
  const int32_t sid = plat::ProcessIdToSessionId(pid);
  if (sid != kNoSessionId) TRACE(4, "GetProcessSessionId, return %i (0x%x)", sid, unsigned(sid));
  return sid;
}

int32_t TerminalServicesInfoImpl::GetActiveConsoleSessionId() {
  TRACE_SCOPE(4, "TerminalServicesInfoImpl::GetActiveConsoleSessionId");
  // The cast turns 0xffffffff into -1, the same value as kNoSessionId.
  const auto sid = static_cast<int32_t>(plat::WTSGetActiveConsoleSessionId());
  TRACE(4, "GetActiveConsoleSessionId, return %i (0x%x)", sid, unsigned(sid));
  return sid;
}

}  // namespace sensordev
