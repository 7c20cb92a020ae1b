#pragma once
// The state of fast user switching without any window: whether it is active,
// the start-up consistency check, the busy flag, and the library-wide handles
// of the global logon mutex and of the dialogs' cancel event.
#include <cstdint>
#include <functional>
#include "BaseString.h"
#include "Error.h"

namespace userswitch {

// "LogonType" is 1, no "GinaDll" value exists (an empty one counts) and
// "FUS" is 1.
bool IsFusActive();

// The start-up check: when "FUS" is 1 but the system cannot run under fast
// user switching, tells the user through showMessage (text, caption, flags)
// and turns "FUS" off. True when it did so.
using MessageFn = std::function<void(const BaseString& text, const BaseString& caption, uint32_t flags)>;
bool CheckStartupConsistency(const MessageFn& showMessage);

// 1 while a user is logged on or the workstation is unlocked.
int32_t GetBusy();
void SetBusy(int32_t busy);

// The global logon mutex held by this process (created in the service by the
// daemon while fast user switching is active).
bool CreateGlobalLogonMutex();
// Closes and forgets it; false when none was held.
bool CloseGlobalLogonMutex();
bool HoldsGlobalLogonMutex();

// Traces what failed and each layer of the error.
void TraceLayers(const char* what, const Error& e);

// The event that ends every dialog of the fingerprint logon window, made when
// the library is loaded ("Global\FUCGUICANCEL").
extern const char kGuiCancelEventName[];
bool CreateGuiCancelEvent();
// Sets it and closes this handle, leaving it set, so that a dialog still
// open ends (the library's unload).
void CloseGuiCancelEvent();

extern const char kFusMessage[];
extern const char kFusCaption[];
constexpr uint32_t kFusMessageFlags = 0x51000;  // MB_OK | MB_SYSTEMMODAL | MB_SETFOREGROUND | MB_TOPMOST

}  // namespace userswitch
