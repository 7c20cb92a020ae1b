/*
 * Runs the library's background threads and the signals between them. One thread owns the
 * background window and its message loop. Two others block in passport notifications and turn the
 * results into codes in a shared event box. The manager thread takes those codes, keeps the
 * connection to the passport manager, refreshes the displayed message and calls the logon
 * callback. A notification thread makes one wait for each time it finds its event set, so the
 * event must be set again before the next wait. An interruption ends a thread's loop, while other
 * errors are traced and retried after a pause.
 */
#include "Threads.h"
#include <algorithm>
#include "BackWindow.h"
#include "ErrorCodes.h"
#include "Module.h"
#include "PersistentProperties.h"
#include "State.h"
#include "Trace.h"
#include "plat/thread.h"
#include "wizframe/ParamMap.h"

TRACE_MODULE("main");

namespace logonver {
namespace {

constexpr uint32_t kErrorPauseMs = 1000;
// Serves the out thread twice: between looks for a notification and as the pause after a failed
// wait.
constexpr uint32_t kOutIdleLookMs = 1500;
// Notification results relied on.
constexpr uint32_t kWaitTokenChanged = 2;
constexpr uint32_t kWaitTokenInserted = 3;
constexpr uint32_t kWaitMessageChanged = 4;
// The same number as a changed token above: 2 means a change to the in thread and a removal to the
// out thread, so a result can only be read together with its thread.
constexpr uint32_t kWaitTokenRemoved = 2;
// Cancel codes.
constexpr uint32_t kCancelQuiet = 0;
// Sent when a thread is disabled; replacing or resetting a notification sends the quiet code
// instead.
constexpr uint32_t kCancelDisabled = 2;
// Messages the idle state ignores (0x0118: the caret-blink timer).
constexpr uint32_t kWmSysTimer = 0x0118;

// The loops test for this before tracing, because an interruption has to end the thread and not be
// retried like other errors.
bool IsInterruption(const Error& e) { return e.HasCode(ERROR_THREAD_INTERRUPTED); }

// Cancel of a notification: its own errors are traced, never passed on.
void CancelNotification(const FacePtr<PassportNotification>& n, uint32_t code, const char* title) {
  try {
    n->Cancel(code, Binary());
  } catch (const Error& e) {
    TraceError(title, e);
  }
}

// The manager, which a reset or Deinitialize may have released meanwhile.
FacePtr<PassportManager> ConnectedManager() {
  FacePtr<PassportManager> manager = TakeManager();
  // During a reopen the place of the throw matters: from FetchInfo it leads to a full reset, from
  // RenewNotification only to another try after a pause.
  if (!manager)
    throw Error(ERROR_PASSPORT_NOT_POSSIBLE, BaseString("The passport manager is not connected."));
  return manager;
}

}  // namespace

// False tells the calling loop to leave. Any error from the sleep counts as an interruption.
bool PauseUnlessInterrupted(uint32_t ms) {
  try {
    Thread::Sleep(ms);
    return true;
  } catch (const Error&) {
    return false;
  }
}

// ---- LogonEventBox ----

void LogonEventBox::Post(uint32_t code) {
  // There is one slot, not a queue: if REOPEN is posted before an earlier MESSAGE was taken, only
  // REOPEN remains. The code is stored before the event is set, so a woken reader finds it.
  std::lock_guard<std::mutex> lock(mLock);
  mCode = code;
  mEvent.Set();
}

// Hands a code out once. A second call without a new Post returns NONE, which HandleEvent ignores.
uint32_t LogonEventBox::Take() {
  std::lock_guard<std::mutex> lock(mLock);
  const uint32_t code = mCode;
  mCode = NONE;
  return code;
}

LogonEventBox& GetLogonEvents() {
  static LogonEventBox box;
  return box;
}

// ---- ThreadMap and MessageLoop ----

bool ThreadMap::Add(uint32_t threadId, MessageLoop* loop) {
  std::lock_guard<std::mutex> lock(mLock);
  try {
    mIds.push_back(threadId);
    // The two vectors are parallel, with an id and its loop at the same index. If the second push
    // fails, the first is undone so that they stay aligned.
    try {
      mLoops.push_back(loop);
    } catch (...) {
      mIds.pop_back();
      throw;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool ThreadMap::Remove(uint32_t threadId) {
  std::lock_guard<std::mutex> lock(mLock);
  auto it = std::find(mIds.begin(), mIds.end(), threadId);
  if (it == mIds.end()) return false;
  // Computed before the erase, which invalidates the iterator; the same index then removes the
  // matching loop.
  const auto index = it - mIds.begin();
  mIds.erase(it);
  mLoops.erase(mLoops.begin() + index);
  return true;
}

// The pointer is used after the lock is released. The GUI thread's loop lives on the stack of its
// Run, so it is valid only until that thread removes itself from the map.
MessageLoop* ThreadMap::Find(uint32_t threadId) {
  std::lock_guard<std::mutex> lock(mLock);
  auto it = std::find(mIds.begin(), mIds.end(), threadId);
  return it == mIds.end() ? nullptr : mLoops[it - mIds.begin()];
}

ThreadMap& GetThreadMap() {
  static ThreadMap map;
  return map;
}

void MessageLoop::AddMessageFilter(MessageFilter* filter) { mFilters.push_back(filter); }
void MessageLoop::RemoveMessageFilter(MessageFilter* filter) { std::erase(mFilters, filter); }
void MessageLoop::AddIdleHandler(IdleHandler* handler) { mIdle.push_back(handler); }

int MessageLoop::Run() {
  bool idle = true;
  plat::Msg msg{};
  for (;;) {
    // The peek leaves the message in the queue for GetMessage below. The idle handlers run once
    // when the queue runs empty, then not again until a message sets the flag.
    if (idle && !plat::PeekMessage(&msg, 0, 0, 0, plat::PM_NOREMOVE)) {
      // Iterating over a copy lets a handler add another one without invalidating this loop.
      const std::vector<IdleHandler*> handlers = mIdle;
      for (IdleHandler* h : handlers) h->OnIdle();
      idle = false;
    }
    const int got = plat::GetMessage(&msg, 0, 0, 0);
    // A failed GetMessage left no message to dispatch, so the loop just asks again.
    if (got == -1) continue;
    // Zero means WM_QUIT, whose wParam carries the exit code.
    if (got == 0) return static_cast<int>(msg.wParam);
    bool consumed = false;
    // A copy: a filter may remove itself (a dialog destroyed by its message).
    const std::vector<MessageFilter*> filters = mFilters;
    // The filter added last is asked first, and the first one to consume the message keeps it from
    // the others and from dispatch.
    for (auto it = filters.rbegin(); it != filters.rend() && !consumed; ++it)
      consumed = (*it)->PreTranslateMessage(&msg);
    if (!consumed) {
      plat::TranslateMessage(&msg);
      plat::DispatchMessage(&msg);
    }
    // These messages do not count as activity. After an idle pass a mouse move leaves the flag
    // false and the handlers stay quiet, while a key press sets it and brings one more pass.
    if (msg.message != plat::WM_MOUSEMOVE && msg.message != plat::WM_NCMOUSEMOVE &&
        msg.message != plat::WM_PAINT && msg.message != kWmSysTimer)
      idle = true;
  }
}

// ---- BackWindowThread ----

void BackWindowThread::Run() {
  MessageLoop loop;
  const uint32_t self = plat::GetCurrentThreadId();
  if (!GetThreadMap().Add(self, &loop)) TRACE(0, "No message loop registered for the GUI thread");
  mGuiThreadId = self;
  BackWindow& window = GetBackWindow();
  const bool created = window.Create(Module::GetInstance());
  if (!created) TRACE(0, "Background window not created: %u", plat::GetLastError());
  // Set after a failed creation too, otherwise a thread waiting for the window would never go on.
  WindowReady().Set();
  loop.Run();
  // A window has to be destroyed by the thread that created it, so this happens here once the loop
  // has ended.
  window.Destroy();
  GetThreadMap().Remove(self);
}

// ---- NotificationThread ----

void NotificationThread::Enable(bool on) {
  // A null text means no trace; the out thread passes null for both.
  if (const char* text = on ? mTexts.enabled : mTexts.disabled) TRACE(3, "%s", text);
  try {
    const bool wasEnabled = mEnabled.exchange(on);
    if (on) {
      // With a wait already running, setting the event would start a second wait as soon as the
      // first returned. In the other cases the thread needs the event to begin.
      if (!(wasEnabled && mWaiting)) mEvent.Set();
      return;
    }
    // The event is cleared before the cancel, so the thread does not find it still set when the
    // cancelled wait returns.
    mEvent.Reset();
    const FacePtr<PassportNotification> held = Held();
    if (held) held->Cancel(kCancelDisabled, Binary());
  } catch (const Error& e) {
    TraceError(mTexts.enableError, e);
  }
}

void NotificationThread::Reset() {
  TRACE(3, "%s", mTexts.reset);
  // The cancel works on a separate reference with the lock free, so other threads can still reach
  // the member during the call. The enabled flag is left as it was.
  const FacePtr<PassportNotification> held = Held();
  if (!held) return;
  CancelNotification(held, kCancelQuiet, mTexts.resetError);
  std::lock_guard<std::mutex> lock(mLock);
  // Only the object that was cancelled goes; a newer one set meanwhile stays.
  if (mNotification == held) mNotification.Release();
}

FacePtr<PassportNotification> NotificationThread::Held() {
  std::lock_guard<std::mutex> lock(mLock);
  return mNotification;
}

// ---- InNotificationThread ----

InNotificationThread::InNotificationThread()
    : NotificationThread({"Enable In Notification", "Disable In Notification", "Cannot enable notification",
                          "Reset In Notification", "In event Reset error"}) {}

void InNotificationThread::Set(const FacePtr<PassportNotification>& notification) {
  TRACE(3, "Set In Notification");
  try {
    const FacePtr<PassportNotification> old = Held();
    if (old) old->Cancel(kCancelQuiet, Binary());
    {
      std::lock_guard<std::mutex> lock(mLock);
      mNotification = notification;
    }
    // While disabled, the new object is only stored; a later Enable(true) sets the event and
    // starts the wait on it.
    if (mEnabled) mEvent.Set();
  } catch (const Error& e) {
    TraceError("In event Reset error", e);
  }
}

// Empties the member as it hands the text out, so the parameters of one wait are delivered once.
BaseString InNotificationThread::TakeParameters() {
  std::lock_guard<std::mutex> lock(mLock);
  BaseString taken = mParameters;
  mParameters = BaseString("");
  return taken;
}

void InNotificationThread::Run() {
  while (!IsInterrupted()) {
    // The wait holds its own reference, so a Reset or Set from another
    // thread may drop the member while the wait runs.
    FacePtr<PassportNotification> notification;
    try {
      mEvent.Wait(plat::INFINITE);
      notification = Held();
      // The thread can be enabled before a notification exists; it then looks again after a pause.
      if (!notification) {
        Thread::Sleep(kIdleLookMs);
        continue;
      }
    } catch (const Error& e) {
      if (IsInterruption(e)) break;
      TraceError("InNotificationThread wait", e);
      if (!PauseUnlessInterrupted(kErrorPauseMs)) break;
      continue;
    }
    try {
      // Cleared before the wait and not after it, so that a Set during the wait leaves the event
      // set and brings another pass with the new object.
      mEvent.Reset();
      TRACE(3, "In notification wait");
      BaseString parameters;
      {
        // Locked only for the copy: the wait below can last indefinitely, and TakeParameters, Held
        // and Reset need the same lock.
        std::lock_guard<std::mutex> lock(mLock);
        parameters = mParameters;
      }
      ParamMap map;
      map.Parse(parameters);
      // The text left by the previous wait goes in again with FORCE set to 1; after TakeParameters
      // emptied it, FORCE is the only entry.
      map.Set("FORCE", BaseString("1"));
      parameters = map.Format();
      // Enable reads this flag to tell a running wait from a thread that still needs its event.
      mWaiting = true;
      const uint32_t result = notification->WaitForEvent(parameters);
      mWaiting = false;
      {
        std::lock_guard<std::mutex> lock(mLock);
        mParameters = parameters;
      }
      TRACE(3, "In notification result = %u", result);
      // Other results post nothing. In each case the thread then blocks until Set or Enable sets
      // its event again.
      if (result == kWaitTokenChanged)
        GetLogonEvents().Post(LogonEventBox::REOPEN);
      else if (result == kWaitTokenInserted)
        GetLogonEvents().Post(LogonEventBox::INSERTED);
      else if (result == kWaitMessageChanged)
        GetLogonEvents().Post(LogonEventBox::MESSAGE);
    } catch (const Error& e) {
      // If this stayed true after a throw, Enable(true) would take the wait as still running and
      // not wake the thread.
      mWaiting = false;
      if (IsInterruption(e) || IsInterrupted()) break;
      TraceError("In notification error", e);
      // REOPEN makes the manager thread fetch the information and renew the notification. The
      // event is set as well, so this thread tries again after the pause even if no new object has
      // arrived.
      GetLogonEvents().Post(LogonEventBox::REOPEN);
      mEvent.Set();
      if (!PauseUnlessInterrupted(kErrorPauseMs)) break;
    }
  }
}

// ---- OutNotificationThread ----

OutNotificationThread::OutNotificationThread()
    : NotificationThread(
          {nullptr, nullptr, "Out event enable error", "Out notification reset", "Out event Reset error"}) {}

// Only swaps the object and does not set the event; the wait on it starts with Enable(true). A
// failing cancel is traced and does not stop the swap.
void OutNotificationThread::SetObject(const FacePtr<PassportNotification>& notification) {
  const FacePtr<PassportNotification> old = Held();
  if (old) CancelNotification(old, kCancelQuiet, "Out event SetObject error");
  std::lock_guard<std::mutex> lock(mLock);
  mNotification = notification;
}

void OutNotificationThread::Run() {
  while (!IsInterrupted()) {
    FacePtr<PassportNotification> notification;
    try {
      mEvent.Wait(plat::INFINITE);
      notification = Held();
      if (!notification) {
        Thread::Sleep(kOutIdleLookMs);
        continue;
      }
    } catch (const Error& e) {
      if (IsInterruption(e)) break;
      TraceError("OutNotificationThread", e);
      if (!PauseUnlessInterrupted(kErrorPauseMs)) break;
      continue;
    }
    try {
      mEvent.Reset();
      TRACE(3, "Out notification wait");
      BaseString unused;
      const uint32_t result = notification->WaitForEvent(unused);
      TRACE(3, "Out notification wait finish %u", result);
      if (result == kWaitTokenRemoved) {
        // Opened again for each removal, so a changed setting counts from the next one. A missing
        // TokenRemove reads as 1 and reports the removal; 0 suppresses it.
        PersistentProperties logonBag;
        logonBag.Open(BaseString(kLogonBag), false);
        if (logonBag.GetNumber(BaseString("TokenRemove"), 1) != 0)
          GetLogonEvents().Post(LogonEventBox::REMOVED);
      }
    } catch (const Error& e) {
      if (IsInterruption(e) || IsInterrupted()) break;
      TraceError("Out event wait error", e);
      // The event was cleared before the wait, so without this the loop would block instead of
      // retrying.
      mEvent.Set();
      if (!PauseUnlessInterrupted(kOutIdleLookMs)) break;
    }
  }
}

// ---- PassportManagerThread ----

void PassportManagerThread::Run() {
  // True at the start and after a reset, since a new connection needs its information fetched and
  // its notification created.
  bool reopen = true;
  while (!IsInterrupted()) {
    try {
      // 1. Connect.
      if (!TakeManager()) {
        try {
          Connect();
        } catch (const Error& e) {
          if (IsInterruption(e)) break;
          TraceError("Passportmanager creation", e);
          {
            std::lock_guard<std::recursive_mutex> lock(State().logonLock);
            State().connectError = e;
          }
          GetBackWindow().SetText(BaseString(kWaitingServicesText));
          if (!PauseUnlessInterrupted(kErrorPauseMs)) break;
          continue;
        }
      }
      // 2. Reopen. Only the renewal of the notification waits here for the
      // device. The information is fetched outside it: a manager that cannot
      // answer is lost (its service restarted), and only the reset below drops
      // it so that the next pass connects again.
      if (reopen) {
        TRACE(3, "Default token changed");
        const MemoryProperties info = FetchInfo();
        try {
          RenewNotification(info);
        } catch (const Error& e) {
          if (IsInterruption(e)) break;
          const BaseString suggestion = e.GetSuggestion();
          // The error's own suggestion is preferred on screen, with the general waiting text when
          // it has none.
          GetBackWindow().SetText(suggestion.IsEmpty() ? BaseString(kWaitingDeviceText) : suggestion);
          TraceError("CreateNotification", e);
          if (!PauseUnlessInterrupted(kErrorPauseMs)) break;
          // The reopen flag is still true, so the next pass fetches the information again and
          // retries on the same connection.
          continue;
        }
        reopen = false;
        // FetchInfo has just stored the information, so no second fetch is needed.
        Refresh(false);
      }
      // 3. Wait for an event.
      try {
        GetLogonEvents().GetEvent().Wait(plat::INFINITE);
        const uint32_t code = GetLogonEvents().Take();
        if (code == LogonEventBox::REOPEN) {
          reopen = true;
        } else {
          HandleEvent(code);
        }
      } catch (const Error& e) {
        if (IsInterruption(e)) break;
        TraceError("Wait", e);
        if (!PauseUnlessInterrupted(kErrorPauseMs)) break;
      }
    } catch (const Error& e) {
      // Errors from the fetch or the first refresh end up here: the manager is dropped, and the
      // next pass finds none and connects again.
      if (IsInterruption(e) || IsInterrupted()) break;
      TraceError("Opening thread error", e);
      ResetAfterError();
      reopen = true;
      if (!PauseUnlessInterrupted(kErrorPauseMs)) break;
    }
  }
}

void PassportManagerThread::Connect() {
  LibraryState& s = State();
  FacePtr<PassportManager> manager(CreateInstance(s.serviceBinding, BaseString("CID_PassportManager"),
                                                  BaseString(PassportManager::FaceId())));
  TRACE_ASSERT(manager != 0);
  {
    std::lock_guard<std::recursive_mutex> lock(s.logonLock);
    s.passportManager = manager;
    s.connectError.Clear();
  }
  MemoryProperties info = manager->GetPassportTypeInfo(BaseString(""));
  {
    std::lock_guard<std::recursive_mutex> lock(s.logonLock);
    s.passportSetInfo = info;
  }
  FacePtr<ClientCaptionDialogGetter> getter(CreateInstance(s.serviceBinding, BaseString("CID_CaptionDialog"),
                                                           BaseString(ClientCaptionDialogGetter::FaceId())));
  FacePtr<ClientCaptionDialog> caption = getter->Get();
  std::lock_guard<std::recursive_mutex> lock(s.logonLock);
  s.captionWindow = caption;
}

// Throws when no manager is connected. The stored bag is replaced only after the call succeeded,
// so a failure leaves the previous one in place.
MemoryProperties PassportManagerThread::FetchInfo() {
  LibraryState& s = State();
  const FacePtr<PassportManager> manager = ConnectedManager();
  MemoryProperties info = manager->GetPassportTypeInfo(BaseString(""));
  std::lock_guard<std::recursive_mutex> lock(s.logonLock);
  s.passportSetInfo = info;
  return info;
}

void PassportManagerThread::RenewNotification(const MemoryProperties& info) {
  LibraryState& s = State();
  // The old notification goes first in every case, so none stays active when the current passport
  // type does not support them. A missing INNOTIFICATION reads as 0, not supported.
  s.inThread->Reset();
  if (info.GetNumber(BaseString("INNOTIFICATION"), 0) != 1) return;
  TRACE(3, "in notification supported");
  const FacePtr<PassportManager> manager = ConnectedManager();
  // An error from CreateNotification passes up to Run, which treats it as a device that is not
  // ready yet.
  s.inThread->Set(manager->CreateNotification());
}

void PassportManagerThread::Refresh(bool fetch) {
  if (!TakeManager()) return;
  const MemoryProperties info = fetch ? FetchInfo() : TakePassportSetInfo();
  const BaseString message = info.GetString(BaseString("INMESSAGE"), BaseString(""));
  TRACE(3, "Set new message = %s", message.c_str());
  GetBackWindow().SetMessage(message);
  GetBackWindow().SetText(0u);
}

void PassportManagerThread::HandleEvent(uint32_t code) {
  LibraryState& s = State();
  if (code == LogonEventBox::INSERTED || code == LogonEventBox::REMOVED) {
    // The display is refreshed before the callback. Without a manager the refresh is skipped, but
    // the insertion or removal is still reported.
    if (TakeManager()) Refresh(true);
    const bool inserted = code == LogonEventBox::INSERTED;
    TRACE(2, inserted ? "WLX_SAS_TYPE_SC_INSERT sent" : "WLX_SAS_TYPE_SC_REMOVE sent");
    CallCallback(inserted ? kSasTokenInserted : kSasTokenRemoved);
  } else if (code == LogonEventBox::MESSAGE) {
    if (!TakeManager()) return;
    try {
      Refresh(true);
    } catch (const Error& e) {
      // Passed on so that Run can end the thread; other errors only give up this message change.
      if (IsInterruption(e)) throw;
      TraceError("Cannot change in notification message", e);
      return;
    }
    // The in thread cleared its event before the wait that reported this change, so it must be
    // enabled again to catch the next one.
    s.inThread->Enable(true);
  }
}

void PassportManagerThread::ResetAfterError() {
  LibraryState& s = State();
  try {
    std::lock_guard<std::recursive_mutex> lock(s.logonLock);
    // The empty member is what makes the next pass connect. An export that took its own reference
    // keeps its manager object until it lets go.
    s.passportManager.Release();
    ReleaseOpenUser();
    s.inThread->Reset();
    s.outThread->Reset();
  } catch (const Error&) {
    // The reset is best effort; the next pass connects again.
  }
}

}  // namespace logonver
