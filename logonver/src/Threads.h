#pragma once
// The logon library's four threads: the GUI thread that owns the background
// window, the two notification threads that wait on the passport manager's
// insertion notification and on the open passport's removal notification,
// and the passport-manager thread that connects to the service and turns
// their events into secure-attention callbacks. ThreadMap lets a window find
// its thread's message loop.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>
#include "BaseString.h"
#include "FacePtr.h"
#include "Thread.h"
#include "passvault/PassportSet.h"
#include "plat/ui.h"

namespace logonver {

// The one-word mailbox between the notification threads and the
// passport-manager thread: a later post overwrites one not yet taken.
class LogonEventBox {
 public:
  enum Code : uint32_t { NONE = 0, INSERTED = 1, REMOVED = 2, REOPEN = 3, MESSAGE = 4 };
  void Post(uint32_t code);
  uint32_t Take();
  Event& GetEvent() { return mEvent; }

 private:
  std::mutex mLock;
  uint32_t mCode = NONE;
  Event mEvent{plat::EventReset::kAuto};
};

// A GUI thread's message loop: filters asked from the last added, idle
// handlers called in order once after each burst of messages.
class MessageLoop {
 public:
  struct MessageFilter {
    virtual ~MessageFilter() = default;
    virtual bool PreTranslateMessage(plat::Msg* msg) = 0;
  };
  struct IdleHandler {
    virtual ~IdleHandler() = default;
    virtual void OnIdle() = 0;
  };
  void AddMessageFilter(MessageFilter* filter);
  void RemoveMessageFilter(MessageFilter* filter);
  void AddIdleHandler(IdleHandler* handler);
  // Runs until WM_QUIT; answers its wParam.
  int Run();

 private:
  std::vector<MessageFilter*> mFilters;
  std::vector<IdleHandler*> mIdle;
};

// Module-wide registry of message loops by thread id.
class ThreadMap {
 public:
  bool Add(uint32_t threadId, MessageLoop* loop);
  bool Remove(uint32_t threadId);
  MessageLoop* Find(uint32_t threadId);

 private:
  std::mutex mLock;
  std::vector<uint32_t> mIds;
  std::vector<MessageLoop*> mLoops;
};

ThreadMap& GetThreadMap();
LogonEventBox& GetLogonEvents();

class BackWindowThread : public Runnable {
 public:
  using Faces = FaceList<Runnable>;
  uint32_t GetGuiThreadId() const { return mGuiThreadId.load(); }

 protected:
  void Run() override;

 private:
  std::atomic<uint32_t> mGuiThreadId{0};
};

// What the two notification threads share: the notification they wait on,
// the event that lets a wait start, and switching and dropping them.
class NotificationThread : public Runnable {
 public:
  // on: lets the next wait start; while enabled, a wait already running
  // serves (see mWaiting). Off: holds the next wait back and cancels the
  // running one.
  void Enable(bool on);
  // Cancels the held notification and drops it, unless a newer one was set
  // meanwhile.
  void Reset();

 protected:
  // The trace lines that tell the two threads apart; null: none.
  struct Texts {
    const char* enabled;
    const char* disabled;
    const char* enableError;
    const char* reset;
    const char* resetError;
  };
  explicit NotificationThread(const Texts& texts) : mTexts(texts) {}
  // The held notification (a reference of the caller's own).
  FacePtr<PassportNotification> Held();

  Event mEvent{plat::EventReset::kManual};
  std::atomic<bool> mEnabled{false};
  // Set by a thread body while its wait runs. Enabling a thread that is
  // already enabled and waiting does not wake it again: otherwise the thread
  // would wait once more right after the event, and a finger still lying on
  // the reader would be reported a second time while its logon runs.
  std::atomic<bool> mWaiting{false};
  std::mutex mLock;
  FacePtr<PassportNotification> mNotification;

 private:
  const Texts mTexts;
};

class InNotificationThread : public NotificationThread {
 public:
  using Faces = FaceList<Runnable>;
  static constexpr uint32_t kIdleLookMs = 1500;
  InNotificationThread();
  void Set(const FacePtr<PassportNotification>& notification);
  // The parameter string the last wait left (the logon dialog takes it).
  BaseString TakeParameters();

 protected:
  void Run() override;

 private:
  BaseString mParameters;
};

class OutNotificationThread : public NotificationThread {
 public:
  using Faces = FaceList<Runnable>;
  OutNotificationThread();
  void SetObject(const FacePtr<PassportNotification>& notification);

 protected:
  void Run() override;
};

class PassportManagerThread : public Runnable {
 public:
  using Faces = FaceList<Runnable>;

 protected:
  void Run() override;

 private:
  void Connect();
  // The passport set's information, fetched and kept.
  MemoryProperties FetchInfo();
  // Drops the insertion notification and, where the set reports insertions,
  // hands the thread a new one.
  void RenewNotification(const MemoryProperties& info);
  void HandleEvent(uint32_t code);
  void Refresh(bool fetch);
  void ResetAfterError();
};

// Sleeps unless the calling thread is interrupted; false when it was.
bool PauseUnlessInterrupted(uint32_t ms);

}  // namespace logonver
