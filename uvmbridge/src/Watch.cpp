// The dialog watch: the invisible dialog, its procedure and the thread that
// shows it.
#include "Watch.h"

#include "CountedObject.h"
#include "Trace.h"
#include "plat/module.h"
#include "plat/uidlg.h"

TRACE_MODULE("dog");

namespace uvm {
namespace {

intptr_t WatchDialogProc(plat::HWND hwnd, uint32_t message, plat::WPARAM /*wParam*/, plat::LPARAM lParam) {
  switch (message) {
    case plat::WM_ERASEBKGND:
      return 1;  // nothing is painted
    case plat::WM_INITDIALOG: {
      auto* pDog = reinterpret_cast<WatchDog*>(lParam);
      TRACE(2, "WM_INITDIALOG %p", static_cast<void*>(pDog));
      TRACE_ASSERT(pDog);
      if (!pDog) return 0;
      plat::SetWindowLongPtr(hwnd, plat::GWLP_USERDATA, lParam);
      // The window system draws a window that paints nothing in black; fully
      // transparent, the dialog stays out of sight and still gets messages.
      const intptr_t exStyle = plat::GetWindowLongPtr(hwnd, plat::GWL_EXSTYLE);
      plat::SetWindowLongPtr(hwnd, plat::GWL_EXSTYLE, exStyle | plat::WS_EX_LAYERED);
      plat::SetLayeredWindowAttributes(hwnd, 0, 0, plat::LWA_ALPHA);
      pDog->SetWatchingHWND(hwnd);
      return 0;
    }
    case WLX_WM_SAS: {
      auto* pDog = reinterpret_cast<WatchDog*>(plat::GetWindowLongPtr(hwnd, plat::GWLP_USERDATA));
      TRACE(2, "WM_SAS %p", static_cast<void*>(pDog));
      if (pDog) pDog->OnSecureAttention();
      plat::EndDialog(hwnd, 1);
      return 1;
    }
    default:
      return 0;
  }
}

}  // namespace

WatchDog::WatchDog() {
  mhInterrupt = plat::NamedEvent::Create(kInterruptEventName, plat::EventReset::kManual);
  TRACE_ASSERT(mhInterrupt);
  if (!mhInterrupt) throw MakeSystemError(plat::GetLastError(), BaseString(kInterruptEventName), false);
  // An event left signalled by an earlier secure attention would end this
  // call's dialogs at once.
  mhInterrupt->Reset();
  mMessage = plat::RegisterWindowMessage(kInterruptMessageName);
  TRACE_ASSERT(mMessage != 0);
}

WatchDog::~WatchDog() = default;

void WatchDog::SetWatchingHWND(plat::HWND window) {
  TRACE(2, "SetWatchingHWND %X", window);
  {
    std::lock_guard<std::mutex> g(mLock);
    mhWatched = window;
  }
  mReady.Set();
}

void WatchDog::WaitForDialog() {
  TRACE(2, "WaitForDialog");
  mReady.Wait(plat::INFINITE);
  plat::HWND window = 0;
  {
    std::lock_guard<std::mutex> g(mLock);
    window = mhWatched;
  }
  // The dialog may end on its own meanwhile; its stale handle is then refused.
  if (window) plat::EndDialog(window, 1);
}

void WatchDog::WaitDialog(const GinaPtrs* pGinaPtrs) {
  TRACE(2, "WaitDialog");
  TRACE_ASSERT(pGinaPtrs);
  if (!pGinaPtrs) return;
  TRACE_ASSERT(pGinaPtrs->mhWlxHandle);
  TRACE_ASSERT(pGinaPtrs->WlxDialogBoxParam);
  if (!pGinaPtrs->mhWlxHandle || !pGinaPtrs->WlxDialogBoxParam) return;
  // The template is named by its number, as resource ids are passed.
  const auto* templateName = reinterpret_cast<const char*>(static_cast<uintptr_t>(kWatchDialog));
  pGinaPtrs->WlxDialogBoxParam(
      pGinaPtrs->mhWlxHandle, plat::ModuleOfAddress(reinterpret_cast<const void*>(&WatchDialogProc)),
      templateName, 0, reinterpret_cast<void*>(&WatchDialogProc), reinterpret_cast<intptr_t>(this));
}

void WatchDog::Interrupt() {
  mhInterrupt->Set();
  Broadcast();
}

void WatchDog::Broadcast() {
  if (mMessage) plat::PostMessage(plat::HWND_BROADCAST, mMessage, 0, 0);
}

void WatchThread::Run() {
  // The export waits for ready: it is set however the dialog ended, also
  // when it could not be shown.
  try {
    mDog.WaitDialog(&mGinaPtrs);
  } catch (const Error& e) {
    TRACE(1, "WaitDialog: %s(%08x)", e.GetText().c_str(), e.GetCode());
  }
  mDog.SetWatchingHWND(0);
  if (mDog.SecureAttentionSeen()) {
    mDog.Interrupt();
  } else {
    mDog.Broadcast();
  }
}

FacePtr<Runnable> CreateWatchThread(const GinaPtrs& ginaPtrs) {
  return FacePtr<Runnable>(ModuleObject<WatchThread>::CreateObject(ginaPtrs));
}

ExportWatch::ExportWatch(const GinaPtrs* ginaPtrs) {
  if (!ginaPtrs) return;
  FacePtr<Runnable> thread = CreateWatchThread(*ginaPtrs);
  thread->CreateThread(true, true);
  mpThread = thread;  // only a started thread is waited for
}

ExportWatch::~ExportWatch() {
  try {
    Finish();
  } catch (const Error& e) {
    TRACE(1, "Cannot end the watch: %s(%08x)", e.GetText().c_str(), e.GetCode());
  }
}

void ExportWatch::Finish() {
  if (!mpThread) return;
  FacePtr<Runnable> thread = mpThread;
  mpThread.Release();
  static_cast<WatchThread*>(thread.Get())->Dog().WaitForDialog();
  thread->Wait();
}

}  // namespace uvm
