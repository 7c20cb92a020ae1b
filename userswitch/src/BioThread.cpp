// The finger thread's rounds: passport manager, notification, wait.
#include "BioThread.h"

#include "ErrorCodes.h"
#include "FusState.h"
#include "MainDlg.h"
#include "Trace.h"
#include "plat/process.h"
#include "wizframe/ParamMap.h"

// Run repeats Round until the thread is interrupted: make the manager and notification if absent,
// wait until enabled, block in the notification, then report the result to the window. Other
// threads steer it through mEnable and by cancelling the notification, which a lock therefore
// guards; the manager is used by this thread alone and needs none. After an error both faces are
// dropped and, following a pause, made anew.
TRACE_MODULE("userswitch");

namespace userswitch {
namespace {

constexpr uint32_t kRetryPauseMs = 1000;
// The answer of WTSGetActiveConsoleSessionId while no session is attached to the console.
constexpr uint32_t kNoConsoleSession = 0xFFFFFFFF;

bool IsRemote(const BaseString& ident) {
  ParamMap map;
  map.Parse(ident);
  return map.Get("REMOTE").Compare("1") == 0;
}

bool IsInterruption(const Error& e) { return e.HasCode(ERROR_THREAD_INTERRUPTED); }

}  // namespace

BioThread::BioThread(CMainDlg* window, BaseString location)
    : mpWindow(window), mLocation(std::move(location)), mText(kPleaseWait) {}

BioThread::~BioThread() = default;

BaseString BioThread::GetText() const {
  std::lock_guard<std::mutex> hold(mTextLock);
  return mText;
}

void BioThread::SetText(const BaseString& text) {
  std::lock_guard<std::mutex> hold(mTextLock);
  mText = text;
}

void BioThread::CancelWait() {
  FacePtr<PassportNotification> held;
  {
    // The lock covers only the copying. Cancel runs outside it, so a slow call does not hold up
    // the finger thread, and the copy keeps the notification alive if that thread drops its own.
    std::lock_guard<std::mutex> hold(mNotificationLock);
    held = mNotification;
  }
  if (!held) return;
  // A cancel before the wait starts is kept by the notification, so the
  // wait returns at once then too.
  try {
    held->Cancel(0, Binary());
  } catch (const Error& e) {
    TraceLayers("Cannot cancel the notification", e);
  }
}

void BioThread::Enable(bool enable) {
  mEnabled.store(enable);
  if (enable) {
    mEnable.Set();
    return;
  }
  // The event is reset before the cancel; otherwise the thread could come back from the cancelled
  // wait, find the event still set and start another wait.
  mEnable.Reset();
  CancelWait();
}

// The cancel ends a wait in the notification, the interruption a wait for mEnable or a pause. It
// returns only after the thread has ended, so the finger thread itself must not call it.
void BioThread::Shutdown() {
  mEnabled.store(false);
  mEnable.Reset();
  CancelWait();
  Interrupt();
  Wait();
}

void BioThread::DropFaces() {
  {
    std::lock_guard<std::mutex> hold(mNotificationLock);
    mNotification.Release();
  }
  mManager.Release();
}

void BioThread::ShowInMessage() {
  const MemoryProperties info = mManager->GetPassportTypeInfo(BaseString(""));
  // Stored before the window is told, so that the new text is there when it looks.
  SetText(info.GetString(BaseString("INMESSAGE"), BaseString(kDefaultInMessage)));
  mpWindow->OnEvent(kEventText);
}

// Fingers cannot identify anybody for a Windows logon on a token server's
// passports: the first type kept on this computer becomes the default.
void BioThread::CreateNotification() {
  const MemoryProperties info = mManager->GetPassportTypeInfo(BaseString(""));
  if (IsRemote(info.GetString(BaseString("DSN"), BaseString("")))) {
    for (const PassportDescription& type : mManager->EnumPassportTypes()) {
      if (IsRemote(type.ident)) continue;
      TRACE(2, "Default passport type %s instead of a remote one", type.ident.c_str());
      mManager->SetDefaultPassport(type);
      // One local type is enough; if all are remote, the default stays as it was.
      break;
    }
  }
  FacePtr<PassportNotification> notification = mManager->CreateNotification();
  {
    std::lock_guard<std::mutex> hold(mNotificationLock);
    // Published before the text is fetched, so a cancel from another thread can already reach it.
    mNotification = notification;
  }
  ShowInMessage();
}

void BioThread::Round() {
  if (!mManager)
    mManager = FacePtr<PassportManager>(
        CreateInstance(mLocation, BaseString("CID_PassportManager"), BaseString(PassportManager::FaceId())));
  bool held = false;
  {
    std::lock_guard<std::mutex> hold(mNotificationLock);
    held = static_cast<bool>(mNotification);
  }
  if (!held) {
    try {
      CreateNotification();
    } catch (const Error& e) {
      // An interruption must reach Run, which ends the thread; retrying here would delay Shutdown.
      if (IsInterruption(e)) throw;
      TraceLayers("Cannot create notification", e);
      // A manager whose service went away would fail every round: the next
      // round makes a new one.
      DropFaces();
      Thread::Sleep(kRetryPauseMs);
      return;
    }
  }
  // The event is manual-reset, so it lets round after round pass until Enable(false) or Shutdown
  // resets it.
  mEnable.Wait(plat::INFINITE);
  FacePtr<PassportNotification> notification;
  {
    std::lock_guard<std::mutex> hold(mNotificationLock);
    notification = mNotification;
  }
  if (!notification) return;
  TRACE(3, "Wait start");
  BaseString params("FORCE=1");
  const uint32_t answer = notification->WaitForEvent(params);
  TRACE(3, "Wait end (%d)", int(answer));
  switch (answer) {
    case kPassportEventNone:
      break;
    case kPassportEventDefaultChanged:
    case kPassportEventMessage:
      ShowInMessage();
      break;
    case kPassportEventInserted:
      // With no session on the console there is nobody to log on, and the finger is ignored.
      if (plat::WTSGetActiveConsoleSessionId() != kNoConsoleSession) mpWindow->OnEvent(kEventFinger);
      break;
    default:
      // An unknown answer is treated like a broken service: the next round makes both faces again.
      DropFaces();
      break;
  }
}

void BioThread::Run() {
  TRACE_SCOPE(2, "BioThread::Run");
  while (!IsInterrupted()) {
    try {
      Round();
    } catch (const Error& e) {
      // The flag is checked too, since an interruption may surface as some other error.
      if (IsInterruption(e) || IsInterrupted()) break;
      TraceLayers("Error in thread", e);
      DropFaces();
      try {
        Thread::Sleep(kRetryPauseMs);
      } catch (const Error&) {
        // The pause throws when interrupted, which ends the thread like an interrupted round.
        break;
      }
    }
  }
  DropFaces();
}

}  // namespace userswitch
