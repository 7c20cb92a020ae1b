#pragma once
// The caption window's modal loop: pumps the thread's messages until a
// hosted dialog posts WM_CLOSE (or a WM_QUIT arrives) and answers with its
// first parameter, or answers 2 (cancelled) when a named event is set, the
// user was inactive for the time-out, or the canceler says so. The canceler
// may be a remote object, so it is asked at most every 500 ms, and the wait
// sleeps on the queue and the event between polls.
//
// Header-only: every deliverable that shows a caption-style loop compiles
// its own copy. Times count on the window system's clock, so that tests can
// move it.
#include <memory>
#include <vector>
#include "BaseString.h"
#include "Error.h"
#include "FacePtr.h"
#include "Trace.h"
#include "dlgkit/DlgFaces.h"
#include "plat/named.h"
#include "plat/ui.h"

class InterruptibleMessageLoop {
 public:
  // Window-system numbers the platform headers do not carry: the last
  // keyboard message (WM_KEYLAST) and the caret-blink timer (WM_SYSTIMER).
  static constexpr uint32_t kWmKeyLast = 0x108;
  static constexpr uint32_t kWmSysTimer = 0x118;

  struct MessageFilter {
    virtual ~MessageFilter() = default;
    virtual bool PreTranslateMessage(plat::Msg* msg) = 0;
  };
  struct IdleHandler {
    virtual ~IdleHandler() = default;
    virtual void OnIdle() = 0;
  };
  static constexpr uint32_t kPollPeriodMs = 500;

  InterruptibleMessageLoop(const BaseString& eventName, uint32_t timeoutMs,
                           const FacePtr<CaptionCanceler>& canceler)
      : mTimeout(timeoutMs == 0xFFFFFFFFu ? 0 : timeoutMs), mpCanceler(canceler) {
    if (!eventName.IsEmpty()) {
      mEvent = plat::NamedEvent::Open(eventName.c_str());
      if (!mEvent) {
        TRACE_FORCED_ASSERT();
        mInterrupted = true;
      }
    }
    mLastPoll = Now();
    if (mpCanceler) mInterrupted = mInterrupted || AskCanceler();
  }
  virtual ~InterruptibleMessageLoop() = default;
  InterruptibleMessageLoop(const InterruptibleMessageLoop&) = delete;
  InterruptibleMessageLoop& operator=(const InterruptibleMessageLoop&) = delete;

  void AddMessageFilter(MessageFilter* filter) { mFilters.push_back(filter); }
  void RemoveMessageFilter(MessageFilter* filter) { std::erase(mFilters, filter); }
  void AddIdleHandler(IdleHandler* handler) { mIdle.push_back(handler); }
  void RemoveIdleHandler(IdleHandler* handler) { std::erase(mIdle, handler); }

  int Run() {
    if (mInterrupted) return 2;
    bool idle = true;
    uint32_t idleCount = 0;
    mStart = Now();
    mLastMouse = 0;
    for (;;) {
      if (!WaitForWork(!idle)) {
        plat::ModalLoopIdle(0);  // the window system's idle point (test scripts run there)
        if (!HandleIdle(idleCount++)) idle = false;
        continue;
      }
      if (mInterrupted) break;
      bool ended = false;
      while (!ended && plat::PeekMessage(&mMsg, 0, 0, 0, plat::PM_REMOVE))
        ended = !HandleMessage(idle, idleCount);
      if (ended) break;
    }
    if (mInterrupted) {
      mInterrupted = false;
      return 2;
    }
    return static_cast<int>(mMsg.wParam);
  }

  // The window system's clock, never 0 (0 marks "no tick" to callers).
  static uint32_t Now() {
    const uint32_t now = plat::UiClockNow();
    return now == 0 ? 1 : now;
  }

 protected:
  virtual bool FilterMessage(plat::Msg* msg) {
    for (auto it = mFilters.rbegin(); it != mFilters.rend(); ++it)
      if ((*it)->PreTranslateMessage(msg)) return true;
    return false;
  }
  virtual bool HandleIdle(uint32_t /*count*/) {
    // A copy: a handler may remove itself.
    const std::vector<IdleHandler*> handlers = mIdle;
    for (IdleHandler* h : handlers) h->OnIdle();
    return false;
  }

 private:
  bool HandleMessage(bool& idle, uint32_t& idleCount) {
    const uint32_t m = mMsg.message;
    if (m == plat::WM_QUIT || m == plat::WM_CLOSE) return false;
    if ((m >= plat::WM_KEYDOWN && m <= kWmKeyLast) ||
        (m >= plat::WM_LBUTTONDOWN && m <= plat::WM_MOUSEWHEEL)) {
      mStart = Now();
    } else if (m == plat::WM_MOUSEMOVE && static_cast<uint32_t>(mMsg.lParam) != mLastMouse) {
      mLastMouse = static_cast<uint32_t>(mMsg.lParam);
      mStart = Now();
    }
    if (!FilterMessage(&mMsg)) {
      plat::TranslateMessage(&mMsg);
      plat::DispatchMessage(&mMsg);
    }
    if (m != plat::WM_PAINT && m != plat::WM_NCMOUSEMOVE && m != plat::WM_MOUSEMOVE && m != kWmSysTimer) {
      idle = true;
      idleCount = 0;
    }
    return !(WaitForWork(false) && mInterrupted);
  }

  bool WaitForWork(bool block) {
    uint32_t limit = 0;
    if (block) {
      const uint32_t now = Now();
      const uint32_t sincePoll = now - mLastPoll;
      limit = sincePoll >= kPollPeriodMs ? 0 : kPollPeriodMs - sincePoll;
      if (mTimeout != 0) {
        const uint32_t used = now - mStart;
        const uint32_t left = used >= mTimeout ? 0 : mTimeout - used;
        if (left < 1) {
          mInterrupted = true;
          return true;
        }
        if (left < limit) limit = left;
      }
    }
    plat::Waitable* objects[1] = {mEvent.get()};
    const uint32_t r =
        plat::MsgWaitForMultipleObjectsEx(objects, mEvent ? 1 : 0, limit, plat::QS_ALLINPUT, 0);
    const bool input = mEvent ? r == plat::WAIT_OBJECT_0 + 1 : r == plat::WAIT_OBJECT_0;
    const uint32_t now = Now();
    if ((mEvent && r == plat::WAIT_OBJECT_0) || (mTimeout != 0 && now - mStart > mTimeout) ||
        (mEvent && EventSet())) {
      mInterrupted = true;
      return true;
    }
    if (now - mLastPoll > kPollPeriodMs) {
      mLastPoll = now;
      if (mpCanceler && AskCanceler()) mInterrupted = true;
      if (mInterrupted) return true;
    }
    return input;
  }

  bool EventSet() {
    plat::Waitable* objects[1] = {mEvent.get()};
    return plat::WaitForMultipleObjects(objects, 1, false, 0) == plat::WAIT_OBJECT_0;
  }

  // A canceler that fails counts as a cancel: its process is gone.
  bool AskCanceler() {
    try {
      return mpCanceler->IsCanceled();
    } catch (const Error&) {
      return true;
    }
  }

  std::vector<MessageFilter*> mFilters;
  std::vector<IdleHandler*> mIdle;
  plat::Msg mMsg{};
  std::unique_ptr<plat::NamedEvent> mEvent;
  uint32_t mTimeout;
  uint32_t mStart = 0;
  uint32_t mLastPoll = 0;
  FacePtr<CaptionCanceler> mpCanceler;
  bool mInterrupted = false;
  uint32_t mLastMouse = 0;
};
