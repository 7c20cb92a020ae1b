// The window thread and the finger thread, as the session-event handlers
// start, switch and end them.
#include "Threads.h"

#include <mutex>
#include <thread>

#include "BioThread.h"
#include "CountedObject.h"
#include "FingerLogon.h"
#include "MainDlg.h"
#include "Module.h"
#include "Trace.h"
#include "plat/atom.h"
#include "plat/process.h"
#include "plat/thread.h"
#include "plat/wait.h"

TRACE_MODULE("userswitch");

namespace userswitch {
namespace {

constexpr char kLogonAtom[] = "Kv4_LOGON";

// The window thread's loop: a finger event posted to the thread goes on to
// the window, everything else to its window procedure.
void RunMessageLoop(CMainDlg& window) {
  plat::Msg msg{};
  for (;;) {
    const int got = plat::GetMessage(&msg, 0, 0, 0);
    if (got == 0) return;
    if (got < 0 || window.PreTranslateMessage(msg)) continue;
    plat::TranslateMessage(&msg);
    plat::DispatchMessage(&msg);
  }
}

struct Library {
  CMainDlg window;
  std::mutex lock;  // start and end of the threads
  std::thread work;
  std::atomic<uint32_t> workThreadId{0};
  FacePtr<ModuleObject<BioThread>> bio;
  std::atomic<bool> started{false};
  std::atomic<bool> shutDown{false};
  // Set by the window thread once its window exists (or cannot); a member,
  // since the setter may still be inside Set when the starter's wait returns.
  plat::Event workReady{plat::EventReset::kManual};

  // A process that ends without the shutdown event (the session-events
  // driver, a test) must not leave the threads running into the statics'
  // destruction.
  ~Library() { Stop(false); }

  void WorkThread() {
    TRACE_SCOPE(2, "WorkThread");
    workThreadId.store(plat::GetCurrentThreadId());
    const int32_t session = plat::ProcessIdToSessionId(plat::GetCurrentProcessId());
    TRACE(2, "Session id %X", unsigned(session));
    window.SetSessionId(static_cast<uint32_t>(session < 0 ? 0 : session));
    // The thread's queue exists before anyone may post WM_QUIT to it.
    plat::Msg probe{};
    plat::PeekMessage(&probe, 0, 0, 0, plat::PM_NOREMOVE);
    const bool created = window.Create(Module::GetInstance());
    workReady.Set();
    if (!created) return;
    plat::ShowWindow(window.GetHandle(), plat::SW_SHOWDEFAULT);
    // The atom says a logon window is up; it goes with the window. The
    // process's own table, as the logon library keeps it: the power-on page's
    // Help looks there, and an atom a crashed host left must not bind other
    // processes.
    const plat::ATOM atom = plat::AddAtom(kLogonAtom);
    RunMessageLoop(window);
    if (atom) plat::DeleteAtom(atom);
    window.Destroy();
  }

  void Start() {
    std::lock_guard<std::mutex> hold(lock);
    if (started.load() && !shutDown.load()) return;
    workReady.Reset();
    window.ResumeDialogs();
    work = std::thread([this] { WorkThread(); });
    (void)plat::WaitForSingleObject(workReady, plat::INFINITE);
    bio = ModuleObject<BioThread>::CreateObject(&window);
    window.SetBioThread(bio.Get());
    bio->SetText(BaseString(kPleaseWait));
    started.store(true);
    shutDown.store(false);
    bio->CreateThread(true, false);
    bio->Enable(true);
  }

  // dropFaces false at exit: the held faces may be gone before this.
  void Stop(bool dropFaces = true) {
    std::lock_guard<std::mutex> hold(lock);
    if (!started.load() || shutDown.load()) return;
    window.InterruptDialogs();
    if (bio) {
      bio->Shutdown();
      window.SetBioThread(nullptr);
      bio.Release();
    }
    if (work.joinable()) {
      if (const uint32_t id = workThreadId.load()) plat::PostThreadMessage(id, plat::WM_QUIT, 0, 0);
      work.join();
    }
    // The faces an attempt held live as long as the window: a later start
    // (after the service may have restarted) makes its own.
    if (dropFaces) DropLogonFaces();
    shutDown.store(true);
  }
};

Library& Lib() {
  static Library library;
  return library;
}

}  // namespace

CMainDlg& MainDlg() { return Lib().window; }

void StartThreads() { Lib().Start(); }

void SetWindowText(const BaseString& text) {
  CMainDlg& window = MainDlg();
  window.SetText(text);
  window.Redraw();
}

void ShowThreadStatus() { MainDlg().OnEvent(kEventText); }

void EnableFingerThread(bool enable) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> hold(lib.lock);
  if (lib.bio) lib.bio->Enable(enable);
}

void ShutdownThreads() { Lib().Stop(); }

ThreadState GetThreadState() {
  Library& lib = Lib();
  std::lock_guard<std::mutex> hold(lib.lock);
  return ThreadState{lib.started.load(), lib.bio && lib.bio->IsEnabled(), lib.shutDown.load(),
                     lib.window.GetText()};
}

}  // namespace userswitch
