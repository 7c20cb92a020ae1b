// The handlers the logon-notification host calls on its own threads. Each
// asks first whether fast user switching is active and lets no error out.
#include "FusState.h"
#include "PluginExports.h"
#include "Threads.h"
#include "Trace.h"
#include "dlgkit/DlgFaces.h"
#include "userswitch/SessionEvents.h"

// Turns session notifications into changes of the busy flag, the status text and the finger
// thread. Logon, unlock and shutdown set the flag to 1 and show a wait text, while logoff and lock
// set it to 0 and enable the finger thread. The flag matters later, when CMainDlg::OnEvent lets a
// presented finger start a logon while it is 0.
TRACE_MODULE("userswitch");

namespace userswitch {
namespace {

template <class Body>
void Guarded(const char* failure, Body&& body) {
  try {
    // Asked inside the try, so a failure to read the setting is traced under the same text as a
    // failure of the body.
    if (IsFusActive()) body();
  } catch (const Error& e) {
    TraceLayers(failure, e);
  } catch (...) {
    TRACE(1, "%s", failure);
  }
}

void ShowSystemModal(const BaseString& text, const BaseString& caption, uint32_t flags) {
  FacePtr<Gui::CommonDialogs> dialogs(BaseString("CID_Gui::CommonDialogs"), BaseString(""));
  dialogs->MessageBox(0, text, caption, flags, BaseString(""), 0);
}

}  // namespace
}  // namespace userswitch

using namespace userswitch;

PLUGIN_EXPORT void StartupEvent(void*) {
  TRACE_SCOPE(2, "Startup");
  try {
    // Runs before Guarded because it may turn "FUS" off; Guarded then asks afresh and starts no
    // threads.
    CheckStartupConsistency(&ShowSystemModal);
  } catch (const Error& e) {
    TraceLayers("Cannot get information from registry", e);
  } catch (...) {
    TRACE(1, "Cannot get information from registry");
  }
  Guarded("Error in StartupEvent", [] { StartThreads(); });
}

PLUGIN_EXPORT void LogonEvent(void*) {
  TRACE_SCOPE(2, "Logon1");
  Guarded("Error in LogonEvent", [] {
    // Set before the finger thread is disabled, so that a finger event arriving in between finds 1
    // and starts no logon.
    SetBusy(1);
    SetWindowText(BaseString("Please wait..."));
    EnableFingerThread(false);
    // The user is on: the device module may use the sensor's own templates.
    CloseGlobalLogonMutex();
  });
}

PLUGIN_EXPORT void LogoffEvent(void*) {
  TRACE_SCOPE(2, "Logoff1");
  Guarded("Error in LogoffEvent", [] {
    SetBusy(0);
    ShowThreadStatus();
    EnableFingerThread(true);
  });
}

PLUGIN_EXPORT void LockEvent(void*) {
  TRACE_SCOPE(2, "Lock1");
  Guarded("Error in LockEvent", [] {
    SetBusy(0);
    ShowThreadStatus();
    EnableFingerThread(true);
  });
}

PLUGIN_EXPORT void UnlockEvent(void*) {
  TRACE_SCOPE(2, "Unlock1");
  Guarded("Error in UnlockEvent", [] {
    SetBusy(1);
    SetWindowText(BaseString("Please wait..."));
    EnableFingerThread(false);
  });
}

PLUGIN_EXPORT void ShutdownEvent(void*) {
  TRACE_SCOPE(2, "Shutdown");
  Guarded("Error in shutdown", [] {
    SetBusy(1);
    SetWindowText(BaseString("Please wait..."));
    ShutdownThreads();
  });
}

PLUGIN_EXPORT void ShellStartEvent(void*) {
  TRACE_SCOPE(2, "ShellStartEvent");
  Guarded("Error in ShellStartEvent", [] {});
}

UserSwitchState userswitch::SessionState() {
  // The thread values are read together under the library's lock, the busy flag and the mutex
  // after it, so the result need not describe one single moment.
  const ThreadState t = GetThreadState();
  return UserSwitchState{GetBusy(), t.started, t.enabled, t.shutDown, HoldsGlobalLogonMutex()};
}

PLUGIN_EXPORT UserSwitchState UserSwitchGetState() { return userswitch::SessionState(); }
