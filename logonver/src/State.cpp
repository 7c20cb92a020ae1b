/*
 * Holds the library's single shared state and the small helpers that reach it under its locks.
 * Exports and threads take counted references or copies through these helpers, so they can go on
 * working while another thread replaces or releases the members. The error helpers write an
 * error's layers to the trace and show it to the user, with a plain message box as the fallback.
 */
#include "State.h"
#include "BackWindow.h"
#include "Threads.h"
#include "Trace.h"
#include "dlgkit/DlgFaces.h"
#include "plat/atom.h"
#include "plat/msgbox.h"

TRACE_MODULE("main");

namespace logonver {
namespace {}  // namespace

LibraryState& State() {
  static LibraryState state;
  return state;
}

// Manual reset keeps the event signalled after the first waiter, so later waiters pass at once.
Event& WindowReady() {
  static Event ready(plat::EventReset::kManual);
  return ready;
}

FacePtr<PassportManager> TakeManager() {
  LibraryState& s = State();
  std::lock_guard<std::recursive_mutex> lock(s.logonLock);
  return s.passportManager;
}

MemoryProperties TakePassportSetInfo() {
  LibraryState& s = State();
  std::lock_guard<std::recursive_mutex> lock(s.logonLock);
  return s.passportSetInfo;
}

void AddLogonAtom() {
  LibraryState& s = State();
  std::lock_guard<std::recursive_mutex> lock(s.initLock);
  // The process's own table: the power-on page's Help looks there, and an
  // atom left by a crashed front end must not bind other processes.
  if (s.logonAtom == 0) s.logonAtom = plat::AddAtom(kLogonAtom);
}

void DeleteLogonAtom() {
  LibraryState& s = State();
  std::lock_guard<std::recursive_mutex> lock(s.initLock);
  // Zero marks the atom as absent, so a repeated call deletes nothing.
  if (s.logonAtom != 0) plat::DeleteAtom(s.logonAtom);
  s.logonAtom = 0;
}

void CloseGlobalMutex() {
  LibraryState& s = State();
  std::lock_guard<std::recursive_mutex> lock(s.initLock);
  s.globalMutex.reset();
}

void ReleaseOpenUser() {
  LibraryState& s = State();
  std::lock_guard<std::recursive_mutex> lock(s.initLock);
  s.userObject.Release();
  s.userPassport.Release();
  s.userData = MemoryProperties();
}

void CallCallback(uint32_t sasType) {
  // Loaded once, so the pointer tested is the pointer called even if another thread changes it.
  const LogonCallback callback = State().callback.load();
  if (callback) callback(sasType);
}

void TraceError(const char* title, const Error& error) {
  TRACE(0, "%s", title);
  for (uint32_t i = 0; i < error.GetLayerCount(); ++i)
    TRACE(0, "[%02u] : %s(%08x)", i, error.GetText(i).c_str(), error.GetCode(i));
}

bool MyShowError(const Error& error, const BaseString& interruptEvent) {
  LibraryState& s = State();
  std::lock_guard<std::recursive_mutex> lock(s.initLock);
  if (error.HasCode(ERROR_CANCELLED)) return false;
  const plat::HWND owner = GetBackWindow().GetHandle();
  try {
    FacePtr<Gui::CommonDialogs> dialogs(BaseString("CID_Gui::CommonDialogs"), BaseString(""));
    return dialogs->ShowError(error, owner, BaseString(""), false, interruptEvent, 0, BaseString(""));
  } catch (const Error& e) {
    TraceError("Common dialogs", e);
    // Reached when the common dialogs fail; an error without layers has nothing to show and is
    // only reported as false.
    if (error.HasLayers()) plat::MessageBox(error.Format().c_str(), kErrorCaption, plat::MB_ICONWARNING);
    return false;
  }
}

}  // namespace logonver
