// Fast user switching's settings, busy flag, global logon mutex and the
// event that cancels the fingerprint logon's dialogs.
#include "FusState.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "Error.h"
#include "PersistentProperties.h"
#include "Trace.h"
#include "plat/error.h"
#include "plat/named.h"
#include "plat/process.h"
#include "plat/regkey.h"

TRACE_MODULE("userswitch");

namespace userswitch {

const char kFusMessage[] =
    "Your system currently does not support the fast user switching feature. Use the standard Microsoft "
    "procedure for this logon.\r\nIf you want to enable Gatemark without FUS, use the Logon Settings wizard.";
const char kFusCaption[] = "Gatemark";
const char kGuiCancelEventName[] = "Global\\FUCGUICANCEL";

namespace {

constexpr char kWinlogonKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
constexpr char kWinlogonBag[] = "Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
constexpr char kGatemarkBag[] = "Kestrune\\Gatemark\\1.0";

std::atomic<int32_t> gBusy{0};

std::mutex gMutexLock;
std::unique_ptr<plat::NamedMutex> gGlobalLogonMutex;
std::unique_ptr<plat::NamedEvent> gGuiCancelEvent;

}  // namespace

bool IsFusActive() {
  plat::RegKey winlogon;
  if (winlogon.Open(plat::HKEY_LOCAL_MACHINE, kWinlogonKey, plat::KEY_READ) != 0) return false;
  uint32_t logonType = 0;
  if (winlogon.ReadDword("LogonType", &logonType) != 0 || logonType != 1) return false;
  // The value's existence alone means another logon module is installed.
  uint32_t type = 0;
  if (winlogon.QueryInfo("GinaDll", &type) == 0) return false;
  PersistentProperties gatemark;
  gatemark.Open(BaseString(kGatemarkBag), false);
  return gatemark.GetNumber(BaseString("FUS"), 0) == 1;
}

bool CheckStartupConsistency(const MessageFn& showMessage) {
  PersistentProperties gatemark;
  gatemark.Open(BaseString(kGatemarkBag), false);
  if (gatemark.GetNumber(BaseString("FUS"), 0) != 1) return false;
  PersistentProperties winlogon;
  winlogon.Open(BaseString(kWinlogonBag), false);
  const bool supported = winlogon.GetNumber(BaseString("LogonType"), 0) == 1 &&
                         winlogon.GetNumber(BaseString("AllowMultipleTSSessions"), 0) == 1 &&
                         winlogon.GetString(BaseString("GinaDLL"), BaseString("")).IsEmpty();
  if (supported) return false;
  showMessage(BaseString(kFusMessage), BaseString(kFusCaption), kFusMessageFlags);
  gatemark.SetNumber(BaseString("FUS"), 0);
  return true;
}

void TraceLayers(const char* what, const Error& e) {
  TRACE(1, "%s", what);
  for (uint32_t i = 0; i < e.GetLayerCount(); ++i)
    TRACE(1, "[%02u] : %s(%08x)", unsigned(i), e.GetText(i).c_str(), unsigned(e.GetCode(i)));
}

int32_t GetBusy() { return gBusy.load(); }
void SetBusy(int32_t busy) { gBusy.store(busy); }

bool CreateGlobalLogonMutex() {
  const bool nt5 = [] {
    const plat::OsVersion v = plat::GetOsVersion();
    return v.platformId == plat::VER_PLATFORM_WIN32_NT && v.major > 4;
  }();
  const char* name = nt5 ? "Global\\Kv4_LOGON_GLOBAL" : "Kv4_LOGON_GLOBAL";
  // Only the suite's privileged components may hold it: its existence steers
  // the device module.
  std::unique_ptr<plat::NamedMutex> mutex =
      plat::NamedMutex::Create(name, false, plat::NamedAccess::kOwnerOnly);
  TRACE(2, "Global mutex %s = %X created", name, unsigned(mutex ? 1 : 0));
  TRACE_ASSERT(mutex != nullptr);
  if (!mutex) return false;
  std::lock_guard<std::mutex> hold(gMutexLock);
  gGlobalLogonMutex = std::move(mutex);
  return true;
}

bool CloseGlobalLogonMutex() {
  std::unique_ptr<plat::NamedMutex> closing;
  {
    std::lock_guard<std::mutex> hold(gMutexLock);
    closing.swap(gGlobalLogonMutex);
  }
  return closing != nullptr;
}

bool HoldsGlobalLogonMutex() {
  std::lock_guard<std::mutex> hold(gMutexLock);
  return gGlobalLogonMutex != nullptr;
}

bool CreateGuiCancelEvent() {
  // Only the suite's privileged components may set it: it ends every dialog
  // of the fingerprint logon.
  std::unique_ptr<plat::NamedEvent> event =
      plat::NamedEvent::Create(kGuiCancelEventName, plat::EventReset::kManual,
                               plat::EventState::kNotSignalled, plat::NamedAccess::kOwnerOnly);
  TRACE(2, "Event %s = %X created", kGuiCancelEventName, unsigned(event ? 1 : 0));
  if (!event) return false;
  std::lock_guard<std::mutex> hold(gMutexLock);
  gGuiCancelEvent = std::move(event);
  return true;
}

void CloseGuiCancelEvent() {
  std::unique_ptr<plat::NamedEvent> closing;
  {
    std::lock_guard<std::mutex> hold(gMutexLock);
    closing.swap(gGuiCancelEvent);
  }
  if (!closing) return;
  // Left set: a dialog still open looks at it only now and then, and ends
  // when it does; the next attempt's start clears it.
  closing->Set();
}

}  // namespace userswitch
