#pragma once
// Threads whose waits can be interrupted, per-thread named data, start and
// end notifications; Runnable, the base of worker threads; Event, an event
// whose waits are interruptible; GetNow.
//
// Every wait below throws Error 0xE72D0002 "The thread was interrupted." when
// the calling thread's interrupt event is set.
#include <cstdint>
#include <map>
#include <memory>
#include "BaseFace.h"
#include "BaseString.h"
#include "CoreApi.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "FacePtr.h"
#include "plat/thread.h"
#include "plat/wait.h"

// A thread's object: its interrupt event, its data and its notifications.
// Served object answering "IID_Thread"; its reference counting comes from
// ModuleObject (see CountedObject.h).
class CORELIB_API Thread : public BaseFace {
 public:
  FACE_ID(BaseFace, "IID_Thread");
  using Faces = FaceList<Thread>;

  enum PriorityType {
    PriorityLowest = -2,
    PriorityBelowNormal = -1,
    PriorityNormal = 0,
    PriorityAboveNormal = 1,
    PriorityHighest = 2,
  };

  // Called by Interrupt (from the interrupting thread) before the interrupt
  // event is set, so that a thread blocked elsewhere can be woken.
  struct Interrupter : BaseFace {
    FACE_ID(BaseFace, "IID_Thread::Interrupter");
    virtual void OnInterrupt(const FacePtr<Thread>& thread) = 0;  // slot 3
  };

  // A thread datum whose face answers this interface is told of the start of
  // a Runnable's thread and of the end of any thread.
  struct Notification : BaseFace {
    FACE_ID(BaseFace, "IID_Thread::Notification");
    virtual void OnThreadStart() = 0;  // slot 3, on the starting thread
    virtual void OnThreadEnd() = 0;    // slot 4, on the ending thread
  };

  // ---- the calling thread ----
  // Its object, made on first use for a thread the system did not start.
  static FacePtr<Thread> GetSelf();
  // Stores face under ident (not empty), replacing an older entry; an empty
  // face removes the entry.
  static void SetData(const BaseString& ident, const FacePtr<BaseFace>& face);
  static FacePtr<BaseFace> GetData(const BaseString& ident);
  // Drops every entry of the calling thread's data: a pooled thread that
  // goes on to other work keeps nothing of the last.
  static void ClearData();
  static void CheckInterrupted();
  // Waits ms (plat::INFINITE for ever) unless interrupted.
  static void Sleep(uint32_t ms);
  // As Sleep, but also returns, with messageArrived true, when a message of
  // wakeMask (QS_*) is in the calling thread's queue; the message stays there.
  static void MessageSleep(bool& messageArrived, uint32_t ms, uint32_t wakeMask);
  static void Yield();
  // Registers interrupter for the calling thread (one at a time); releasing
  // the returned handle's last reference, on this thread, removes it.
  static FacePtr<BaseFace> RegisterInterrupter(const FacePtr<Interrupter>& interrupter);

  // ---- this thread ----
  bool IsInterrupted() const;
  // Calls the registered interrupter, then sets the interrupt event. Any thread.
  void Interrupt();
  // Waits, not interruptibly, until this thread has ended.
  void Wait();
  // As Wait, for at most ms; false when the thread still runs then.
  bool WaitFor(uint32_t ms);
  PriorityType GetPriority() const;
  void SetPriority(PriorityType priority);
  uint32_t GetId() const { return mId; }

 protected:
  Thread();
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Sends slot 3 or 4 to every datum that answers Notification.
  void NotifyData(bool start);
  // Thread data of this object; used by a Runnable before its thread starts.
  void SetThreadData(const BaseString& ident, const FacePtr<BaseFace>& face);

  struct IdentLess {
    bool operator()(const BaseString& a, const BaseString& b) const { return a.Compare(b) < 0; }
  };

  std::shared_ptr<plat::Waitable> mhThread;  // signalled when the thread has ended
  uint32_t mId = 0;
  std::unique_ptr<plat::Event> mhInterrupt;  // manual reset
  std::map<BaseString, FacePtr<BaseFace>, IdentLess> mData;

 private:
  friend struct ThreadAccess;
};

// The base of worker threads: Init, then Run, on a thread of its own.
// A derived class serves "IID_Runnable" (and "IID_Thread") and is made with
// ModuleObject<Derived>::CreateObject().
class CORELIB_API Runnable : public Thread {
 public:
  FACE_ID(Thread, "IID_Runnable");
  using Faces = FaceList<Runnable>;

  // Creates the thread suspended; with start, calls Start(waitInit). A second
  // call fails the assertion and throws 0xE7210001.
  void CreateThread(bool start, bool waitInit);
  // Lets the thread run. With waitInit returns after Init has returned,
  // rethrowing the Error Init threw.
  void Start(bool waitInit);

 protected:
  Runnable();
  ~Runnable() override;

  virtual void Init() {}   // slot 3
  virtual void Run() = 0;  // slot 4
  // Clears the interrupt event, so that the thread can wait again.
  void ResetInterrupt();

 private:
  friend struct ThreadAccess;
  void BaseThreadBody();

  bool mStarted = false;
  Error mInitError;
  std::unique_ptr<plat::Event> mhInited;
  std::shared_ptr<plat::Thread> mpThread;
};

// An event whose waits are interruptible.
class CORELIB_API Event {
 public:
  explicit Event(plat::EventReset reset);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // True when the event came, false at the time-out; throws 0xE72D0002 when
  // interrupted, 0xE72D0001 when the wait fails.
  bool Wait(uint32_t ms);
  // As Wait, and also true (with messageArrived set) when a message of
  // wakeMask is queued for the calling thread; the message stays queued.
  bool MessageWait(bool& messageArrived, uint32_t ms, uint32_t wakeMask);
  plat::Event& GetObject() { return *mhObject; }

 private:
  std::unique_ptr<plat::Event> mhObject;
};

// Millisecond tick count that is never 0 or 0xFFFFFFFF.
CORELIB_API uint32_t GetNow();
