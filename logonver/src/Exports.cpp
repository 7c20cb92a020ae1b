// The exports of the logon library. None lets an Error escape: each shows
// or traces its failure and answers its documented result.
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include "BackWindow.h"
#include "Branding.h"
#include "ClassManager.h"
#include "CountedObject.h"
#include "ErrorCodes.h"
#include "Module.h"
#include "State.h"
#include "Threads.h"
#include "Trace.h"
#include "logonver/LogonApi.h"
#include "plat/module.h"
#include "plat/thread.h"
#include "plat/ui.h"

// Brings the logon's threads up and down, switches them between numbered states and answers
// questions about the passport set. Initialize starts the window thread first and then the
// notification and manager threads, SetState enables or parks them, and Deinitialize stops them
// again. What they share sits in the LibraryState that State() returns; where both of its locks
// are held, initLock is taken before logonLock, and new code has to keep that order. Queries that
// find no passport manager answer quietly with an empty result.
TRACE_MODULE("main");

namespace logonver {
namespace {

constexpr uint32_t kWindowReadyMs = 120000;
// How long one look at the window's destruction lasts before WM_QUIT is
// posted again (a first post may reach the thread before its queue).
constexpr uint32_t kQuitRepostMs = 100;
// GetSystemMetrics index of a remote session; never set here.
constexpr int kSmRemoteSession = 0x1000;
constexpr const char kDeviceSuggestion[] =
    "Please check that Orvane device is working properly and that Fenmark fingerprint software is properly "
    "installed.";

// The library's own folder joins the class manager's paths, so that the
// components it creates by class id are found though no plug-in path names
// it. Done on the first export that creates components, not while the
// loader runs.
void ModulePathRegister() {
  // Tests that place the service themselves register their own paths.
  if (State().serviceBindingSet) return;
  // The lambda catches Error itself, so a failed Register still uses up the flag: it is traced
  // once and not tried again in this process. The test above comes before the flag, so a run with
  // its own binding leaves it unused.
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string file = plat::ModuleFileName(Module::GetInstance());
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos) return;
    try {
      GetClassMgr()->Register(BaseString(file.substr(0, slash).c_str()));
    } catch (const Error& e) {
      TraceError("ModulePathRegister", e);
    }
  });
}

// Posts WM_QUIT to the GUI thread until the background window is gone.
void QuitGuiThread(LibraryState& s) {
  // With no GUI thread there may be nobody to signal Destroyed, the only thing that ends the loop.
  // A thread id of 0 posts nothing in that round and is read again after the wait.
  if (!s.backThread) return;
  for (;;) {
    const uint32_t gui = s.backThread->GetGuiThreadId();
    if (gui) plat::PostThreadMessage(gui, plat::WM_QUIT, 0, 0);
    plat::Waitable* objects[1] = {&GetBackWindow().Destroyed()};
    if (plat::WaitForMultipleObjects(objects, 1, false, kQuitRepostMs) == plat::WAIT_OBJECT_0) return;
  }
}

// A null thread is simply skipped, which lets StopThreads clear up after a start that got only
// part of the way. Interrupt has to precede Wait, which would otherwise wait for a thread that
// nobody has told to end.
void StopThread(const FacePtr<Runnable>& thread) {
  if (!thread) return;
  thread->Interrupt();
  thread->Wait();
}

// The shutdown order: GUI loop, manager, insertion, removal, GUI thread.
void StopThreads(LibraryState& s) {
  QuitGuiThread(s);
  StopThread(FacePtr<Runnable>(s.managerThread));
  if (s.inThread) s.inThread->Reset();
  StopThread(FacePtr<Runnable>(s.inThread));
  if (s.outThread) s.outThread->Reset();
  StopThread(FacePtr<Runnable>(s.outThread));
  if (s.backThread) {
    const uint32_t gui = s.backThread->GetGuiThreadId();
    if (gui) plat::PostThreadMessage(gui, plat::WM_QUIT, 0, 0);
  }
  StopThread(FacePtr<Runnable>(s.backThread));
}

void StartThreads(LibraryState& s, bool dialUp) {
  // A ready signal left from an earlier run would end the wait below too soon, so it is cleared
  // before the thread starts. The texts are set after ResetForStart, so that the reset cannot wipe
  // them.
  WindowReady().Reset();
  GetBackWindow().ResetForStart();
  GetLogonEvents().Take();
  s.backThread = ModuleObject<BackWindowThread>::CreateObject();
  s.backThread->CreateThread(true, true);
  WindowReady().Wait(kWindowReadyMs);
  GetBackWindow().SetText(BaseString(kStartingText));
  GetBackWindow().SetDialUp(dialUp);
  s.inThread = ModuleObject<InNotificationThread>::CreateObject();
  s.inThread->CreateThread(true, true);
  s.outThread = ModuleObject<OutNotificationThread>::CreateObject();
  s.outThread->CreateThread(true, true);
  s.managerThread = ModuleObject<PassportManagerThread>::CreateObject();
  s.managerThread->CreateThread(true, true);
}

// Runs under both library locks and only once the threads exist, because it uses inThread and
// outThread without a null test. An unknown number changes nothing here, yet SetState still
// records it.
void ApplyState(LibraryState& s, uint32_t state) {
  BackWindow& window = GetBackWindow();
  switch (state) {
    case 1:
    case 4: {
      window.Repaint();
      window.Show();
      window.ShowDialUp(state == 1);
      if (TakeManager()) {
        if (state == 1)
          window.SetMessage(TakePassportSetInfo().GetString(BaseString("INMESSAGE"), BaseString("")));
        window.SetText(0u);
      } else {
        TRACE(2, state == 1 ? "Set to initialize 1" : "Set to initialize 2");
        window.SetText(BaseString(kStartingText));
        // Without a manager the two states part here: 4 leaves the switch with the notification
        // threads untouched, while 1 goes on to enable insertion and reset removal. With a manager
        // both do the latter.
        if (state == 4) break;
      }
      s.inThread->Enable(true);
      s.outThread->Reset();
      break;
    }
    case 2:
      s.inThread->Enable(false);
      s.outThread->Reset();
      window.HideWelcome();
      if (plat::GetSystemMetrics(kSmRemoteSession) != 0) window.Hide();
      CloseGlobalMutex();
      window.Repaint();
      break;
    case 3:
      window.HideWelcome();
      window.Hide();
      s.inThread->Enable(false);
      // Removal is watched only while a passport is open and its OUTNOTIFICATION entry is 1; a
      // missing entry counts as 0. The notification object is handed over before Enable, so the
      // thread has it when it is switched on. A failure is only traced, and the state change
      // stands.
      if (s.userPassport) {
        try {
          const MemoryProperties info = s.userPassport->GetInfo();
          if (info.GetNumber(BaseString("OUTNOTIFICATION"), 0) == 1) {
            FacePtr<PassportNotification> removal(s.userPassport->CreateNotification());
            s.outThread->SetObject(removal);
            s.outThread->Enable(true);
          }
        } catch (const Error& e) {
          TraceError("Cannot create notification", e);
        }
      }
      break;
    case 5:
      s.inThread->Enable(false);
      s.outThread->Reset();
      window.HideWelcome();
      break;
    default:
      break;
  }
}

}  // namespace
}  // namespace logonver

using namespace logonver;  // NOLINT(google-build-using-namespace): the exports are this library's face

LOGONVER_EXPORT bool Initialize(LogonCallback callback, bool dialUp, WindowHandle* backWindow) {
  ModulePathRegister();
  LibraryState& s = State();
  std::lock_guard<std::recursive_mutex> lock(s.initLock);
  s.callback = callback;
  // A repeated call swaps the callback and reports the window handle again; dialUp has no effect
  // then, because the start is skipped.
  if (!s.initialized) {
    s.osVersion = plat::GetOsVersion();
    AddLogonAtom();
    const bool global = s.osVersion.platformId == plat::VER_PLATFORM_WIN32_NT && s.osVersion.major >= 5;
    const char* name = global ? kGlobalMutexName : kLocalMutexName;
    // Only the logon's own privileged components may hold it: its existence
    // steers the device module.
    s.globalMutex = plat::NamedMutex::Create(name, false, plat::NamedAccess::kOwnerOnly);
    TRACE_ASSERT(s.globalMutex != nullptr);
    TRACE(2, "Global mutex %s = %p created", name, static_cast<void*>(s.globalMutex.get()));
    if (!s.serviceBindingSet) s.serviceBinding = IdHost::GetBinding();
    try {
      StartThreads(s, dialUp);
    } catch (const Error& e) {
      TraceError("Cannot start threads", e);
      // Nothing of a failed start stays: a later Initialize starts afresh.
      StopThreads(s);
      DeleteLogonAtom();
      s.globalMutex.reset();
      return false;
    }
    s.initialized = true;
  }
  if (backWindow) {
    *backWindow = GetBackWindow().GetHandle();
    TRACE(2, "HWND = %X", *backWindow);
  }
  return true;
}

LOGONVER_EXPORT void Deinitialize() {
  LibraryState& s = State();
  std::lock_guard<std::recursive_mutex> lock(s.initLock);
  try {
    StopThreads(s);
  } catch (const Error& e) {
    TraceError("Deinitialize", e);
    // A failure to stop returns early with initialized, the atom and the mutex untouched, so the
    // call can be repeated.
    return;
  }
  ReleaseOpenUser();
  {
    std::lock_guard<std::recursive_mutex> logon(s.logonLock);
    s.passportManager.Release();
  }
  s.initialized = false;
  DeleteLogonAtom();
  s.globalMutex.reset();
}

LOGONVER_EXPORT bool SetState(uint32_t state, const BaseString& applicationText) {
  TRACE(2, "SetState %u, %s->", state, applicationText.c_str());
  LibraryState& s = State();
  std::lock_guard<std::recursive_mutex> init(s.initLock);
  std::lock_guard<std::recursive_mutex> logon(s.logonLock);
  try {
    GetBackWindow().SetApplicationText(applicationText);
    // Before Initialize there are no threads to switch.
    if (s.initialized) ApplyState(s, state);
    // Reached only if ApplyState did not throw, so a failed switch keeps the old number. The
    // caller gets true either way and can learn of the failure only from the trace.
    s.state = state;
  } catch (const Error& e) {
    TraceError("Error occured", e);
  }
  TRACE(2, "SetState <-");
  return true;
}

LOGONVER_EXPORT bool IsRasSelected() {
  TRACE(2, "IsRasSelected ->");
  const bool selected = GetBackWindow().IsRasSelected();
  TRACE(2, "IsRasSelected <-");
  return selected;
}

LOGONVER_EXPORT void CloseUser() {
  ReleaseOpenUser();
  CloseGlobalMutex();
}

LOGONVER_EXPORT bool SetPassport(const BaseString& key, const BaseString& interruptEvent) {
  try {
    PassportDescription description;
    description.key = key;
    if (FacePtr<PassportManager> manager = TakeManager()) manager->SetDefaultPassport(description);
  } catch (const Error& caught) {
    Error e = caught;
    e.SetSuggestion(BaseString(kDeviceSuggestion));
    TraceError("SetPassport", e);
    MyShowError(e, interruptEvent);
  }
  return false;
}

LOGONVER_EXPORT std::list<PassportListEntry> GetPassportList(const BaseString& interruptEvent) {
  std::list<PassportListEntry> result;
  try {
    FacePtr<PassportManager> manager = TakeManager();
    if (!manager) return result;
    // Both questions to the manager come before the first entry is added, so a failure in either
    // leaves the list empty. The default goes in first and is skipped in the loop: types A, B, C
    // with default B give B, A, C.
    const std::vector<PassportDescription> all = manager->EnumPassportTypes();
    const PassportDescription def = manager->GetDefaultPassport();
    result.push_back({def.text1, def.text2, def.key});
    for (const PassportDescription& d : all) {
      const bool sameKey = d.key.GetLength() == def.key.GetLength() &&
                           std::memcmp(d.key.c_str(), def.key.c_str(), d.key.GetLength()) == 0;
      if (!sameKey) result.push_back({d.text1, d.text2, d.key});
    }
  } catch (const Error& caught) {
    Error e = caught;
    e.SetSuggestion(BaseString(kDeviceSuggestion));
    TraceError("GetPassportList", e);
    MyShowError(e, interruptEvent);
  }
  return result;
}

LOGONVER_EXPORT PassportSetInfo GetPassportSetInfo() {
  PassportSetInfo info;
  try {
    FacePtr<PassportManager> manager = TakeManager();
    if (!manager) return info;
    const MemoryProperties bag = manager->GetPassportTypeInfo(BaseString(""));
    // A missing entry reads as 0 and so as false. If the second question to the manager fails, the
    // two flags already read are still returned, with the texts left at their initial values.
    info.inNotification = bag.GetNumber(BaseString("INNOTIFICATION"), 0) == 1;
    info.tokenIn = bag.GetNumber(BaseString("TOKENIN"), 0) == 1;
    const PassportDescription def = manager->GetDefaultPassport();
    info.text1 = def.text1;
    info.ident = def.ident;
  } catch (const Error& e) {
    TraceError("GetPassportSetInfo", e);
  }
  return info;
}

LOGONVER_EXPORT BaseString GetBranding(const BaseString& moduleName) {
  ModulePathRegister();
  // The qualified name reaches the function in the namespace; the bare one would also match this
  // export.
  return logonver::GetBranding(moduleName);
}
