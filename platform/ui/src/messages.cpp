// Messages: sent (on the same thread a call, across threads queued to the
// receiver, which answers them whenever it waits), posted, peeked with the
// synthesised WM_PAINT and WM_TIMER, dispatched.
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend.h"
#include "plat/fnv.h"
#include "plat/msgbox.h"
#include "wndtable.h"

namespace plat {

using namespace internal;

namespace internal {

void WakeThread(uint32_t tid) { WakeThreadQueue(tid); }

// Reports which of the thread's sent, paint and timer work is ready, and in nextDue the
// milliseconds until the next timer that is not yet due, or INFINITE when there is none to wait
// for.
uint32_t StatusSource(uint32_t tid, uint32_t* nextDue) {
  std::lock_guard<std::mutex> g(S().lock);
  // Functions whose names end in L are called with S().lock held throughout this file. The
  // pointers they return are used under that lock, and what is needed later is copied out first.
  ThreadUi* t = ThreadL(tid);
  *nextDue = INFINITE;
  if (!t) return 0;
  uint32_t bits = 0;
  if (!t->sent.empty()) bits |= QS_SENDMESSAGE;
  for (HWND h : t->invalid) {
    if (const Wnd* w = FindL(h); w && IsVisibleL(w)) {
      bits |= QS_PAINT;
      break;
    }
  }
  uint64_t now = Now64();
  for (const TimerRec& tr : t->timers) {
    if (tr.due <= now) {
      bits |= QS_TIMER;
    } else if (!ClockStandsStill()) {
      // A timer due at 1500 with the clock at 1200 gives 300. Comparing in 64 bits first means the
      // value stored always fits in 32. With a clock that stands still, waiting would not bring
      // the timer closer, so no time is given.
      uint64_t d = tr.due - now;
      if (d < *nextDue) *nextDue = static_cast<uint32_t>(d);
    }
  }
  return bits;
}

// The procedure is looked up under the lock but called without it: it may well send messages or
// use windows itself, and the mutex cannot be taken twice by one thread. An invalid handle answers
// 0.
LRESULT SendLocal(HWND h, uint32_t message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc;
  {
    std::lock_guard<std::mutex> g(S().lock);
    Wnd* w = CheckL(h);
    if (!w) return 0;
    proc = w->proc;
  }
  return internal::CallProcSafe(proc, h, message, wParam, lParam);
}

// Answers the messages other threads sent to the calling thread.
// Enable requests other processes made for the thread's windows.
void ApplyRemoteRequests(ThreadUi* t) {
  if (!internal::HandleTableOn()) return;
  uint32_t epoch = internal::RemoteEpoch();
  if (epoch == t->remoteEpoch) return;
  // Noted before the scan, so a request that arrives while the slots are being read changes the
  // epoch again and gets another pass.
  t->remoteEpoch = epoch;
  std::vector<std::pair<HWND, bool>> todo;
  {
    std::lock_guard<std::mutex> g(S().lock);
    for (const Slot& sl : S().slots) {
      bool enable;
      if (sl.w && sl.w->tid == t->tid && internal::TakeEnableRequest(sl.w->h, &enable))
        todo.emplace_back(sl.w->h, enable);
    }
  }
  // Done from the list after the lock is released, because enabling a window can run its
  // procedure.
  for (const auto& [h, enable] : todo) EnableWindow(h, enable);
}

// Runs until the list is empty. Each item is taken off before its procedure is called, so a nested
// call, made when that procedure itself sends or waits, goes on with the next item and does not
// repeat this one.
void ServeSent(ThreadUi* t) {
  for (;;) {
    std::shared_ptr<SentItem> item;
    {
      std::lock_guard<std::mutex> g(S().lock);
      if (t->sent.empty()) return;
      item = t->sent.front();
      t->sent.pop_front();
    }
    ++t->inSend;
    item->result = SendLocal(item->hwnd, item->message, item->wParam, item->lParam);
    --t->inSend;
    // The order matters: the result is written first, then done, then the event is set. A sender
    // reads the result only after seeing done, and one woken by the event is sure to find it set.
    item->done.store(true);
    item->doneEvent.Set();
  }
}

// Queues a message without waiting for an answer. False means that the window is unknown or its
// thread has ended.
bool SendNotice(HWND h, uint32_t message, WPARAM wParam, LPARAM lParam, std::vector<unsigned char> payload) {
  auto item = std::make_shared<SentItem>();
  item->hwnd = h;
  item->message = message;
  item->wParam = wParam;
  item->payload = std::move(payload);
  // Taken after the move, so lParam points into the item's own copy of the payload. The bytes live
  // as long as the item, which ServeSent holds until the procedure has returned.
  item->lParam = item->payload.empty() ? lParam : reinterpret_cast<LPARAM>(item->payload.data());
  uint32_t tid;
  {
    std::lock_guard<std::mutex> g(S().lock);
    Wnd* w = FindL(h);
    ThreadUi* t = w ? ThreadL(w->tid) : nullptr;
    if (!t || t->dead) return false;
    tid = t->tid;
    t->sent.push_back(std::move(item));
  }
  WakeThread(tid);
  return true;
}

}  // namespace internal

// ---- Messages ----
namespace {

// Sends to a window of another thread and serves the caller's own incoming
// sends while it waits, so that two threads sending to each other do not
// deadlock.
bool SendAcross(uint32_t tid, HWND h, uint32_t message, WPARAM wParam, LPARAM lParam, uint32_t timeoutMs,
                LRESULT* result) {
  ThreadUi* me = Cur();
  auto item = std::make_shared<SentItem>();
  item->hwnd = h;
  item->message = message;
  item->wParam = wParam;
  item->lParam = lParam;
  {
    std::lock_guard<std::mutex> g(S().lock);
    ThreadUi* t = ThreadL(tid);
    // A receiver that has ended counts as an answer of 0, not as a timeout.
    if (!t || t->dead) {
      *result = 0;
      return true;
    }
    t->sent.push_back(item);
  }
  WakeThread(tid);
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Served on each turn before the reply is checked. If the receiver is itself sending to this
    // thread, it cannot answer until its own message has been handled here.
    ServeSent(me);
    if (item->done.load()) break;
    uint32_t left = INFINITE;
    if (timeoutMs != INFINITE) {
      auto spent =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
              .count();
      if (spent >= timeoutMs) {
        // Withdraw the item when it was not taken yet.
        std::lock_guard<std::mutex> g(S().lock);
        // The lock keeps the receiver from taking the item during the removal. If it was taken
        // earlier, its procedure runs on, and the shared pointer keeps the item alive after this
        // call has given up.
        if (ThreadUi* t = ThreadL(tid)) {
          t->sent.erase(std::remove(t->sent.begin(), t->sent.end(), item), t->sent.end());
        }
        // A reply that came in at the last moment still counts, so the timeout is reported only if
        // there is none.
        if (!item->done.load()) {
          SetLastError(ERROR_TIMEOUT);
          return false;
        }
        break;
      }
      left = static_cast<uint32_t>(timeoutMs - spent);
    }
    // The event ends the wait when the reply arrives, and QS_SENDMESSAGE when another thread sends
    // to this one.
    Waitable* objs[] = {&item->doneEvent};
    // Whatever woke the wait, the loop looks at the reply and the clock.
    (void)MsgWaitForMultipleObjects(objs, 1, false, left, QS_SENDMESSAGE);
  }
  *result = item->result;
  return true;
}

bool SendAny(HWND h, uint32_t message, WPARAM wParam, LPARAM lParam, uint32_t timeoutMs, LRESULT* result) {
  *result = 0;
  if (h == HWND_BROADCAST) {
    for (HWND t : EnumTopLevelWindows()) SendMessage(t, message, wParam, lParam);
    BroadcastToSession(message, wParam, lParam, true);
    return true;
  }
  ThreadUi* me = Cur();
  uint32_t tid;
  {
    std::lock_guard<std::mutex> g(S().lock);
    Wnd* w = CheckL(h);
    if (!w) return false;
    tid = w->tid;
  }
  // Within one thread a send is a direct call, so the timeout plays no part.
  if (tid == me->tid) {
    *result = SendLocal(h, message, wParam, lParam);
    return true;
  }
  return SendAcross(tid, h, message, wParam, lParam, timeoutMs, result);
}

// The filter PeekMessage builds for its hwnd argument: either messages without a window only, or
// those for the listed windows, which are the one asked for and its descendants.
struct AcceptSet {
  bool threadOnly = false;
  std::vector<HWND> windows;
};

bool AcceptMsg(const Msg& m, void* ctx) {
  auto* a = static_cast<AcceptSet*>(ctx);
  if (a->threadOnly) return m.hwnd == 0;
  return std::find(a->windows.begin(), a->windows.end(), m.hwnd) != a->windows.end();
}

// Limits of 0 and 0 mean no filter; otherwise both ends are included.
bool InRange(uint32_t message, uint32_t lo, uint32_t hi) {
  return (lo == 0 && hi == 0) || (message >= lo && message <= hi);
}

}  // namespace

LRESULT SendMessage(HWND h, uint32_t message, WPARAM wParam, LPARAM lParam) {
  LRESULT r = 0;
  SendAny(h, message, wParam, lParam, INFINITE, &r);
  return r;
}

bool SendMessageTimeout(HWND h, uint32_t message, WPARAM wParam, LPARAM lParam, uint32_t, uint32_t timeoutMs,
                        LRESULT* result) {
  LRESULT r = 0;
  bool ok = SendAny(h, message, wParam, lParam, timeoutMs, &r);
  if (result) *result = r;
  return ok;
}

// Without a window the message goes to the calling thread's own queue. With one it goes to the
// thread that owns the window, which need not be the caller.
bool PostMessage(HWND h, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (h == 0) return PostThreadMessage(Cur()->tid, message, wParam, lParam, 0);
  if (h == HWND_BROADCAST) {
    for (HWND t : EnumTopLevelWindows()) PostMessage(t, message, wParam, lParam);
    BroadcastToSession(message, wParam, lParam, false);
    return true;
  }
  uint32_t tid;
  {
    std::lock_guard<std::mutex> g(S().lock);
    Wnd* w = CheckL(h);
    if (!w) return false;
    tid = w->tid;
  }
  return PostThreadMessage(tid, message, wParam, lParam, h);
}

void PostQuitMessage(int exitCode) {
  PostThreadMessage(Cur()->tid, WM_QUIT, static_cast<WPARAM>(exitCode), 0, 0);
}

// True while ServeSent is running a procedure for a queued item. A direct call within the thread
// does not count.
bool InSendMessage() { return Cur()->inSend > 0; }

bool PeekMessage(Msg* msg, HWND hwnd, uint32_t filterMin, uint32_t filterMax, uint32_t removeFlags) {
  ThreadUi* t = Cur();
  TheBackend().PumpInput();
  // Sent messages come first, whatever the filter. After them the order is queued messages, then
  // WM_PAINT, then WM_TIMER, so painting and timers wait until no matching message is queued.
  ServeSent(t);
  ApplyRemoteRequests(t);
  AcceptSet accept;
  bool filtered = hwnd != 0;
  if (hwnd == HWND_THREAD_ONLY) {
    accept.threadOnly = true;
  } else if (hwnd) {
    std::lock_guard<std::mutex> g(S().lock);
    Wnd* w = CheckL(hwnd);
    if (!w) return false;
    accept.windows.push_back(hwnd);
    CollectDescendantsL(w, &accept.windows);
  }
  Msg m{};
  bool remove = (removeFlags & PM_REMOVE) != 0;
  if (PeekMessageIf(&m, filterMin, filterMax, removeFlags, filtered ? AcceptMsg : nullptr, &accept)) {
    if (remove &&
        (m.message == WM_KEYDOWN || m.message == WM_KEYUP || m.message == WM_SYSKEYDOWN ||
         m.message == WM_SYSKEYUP) &&
        m.wParam < 256) {
      // The key table changes only when the message is removed, so it follows what the thread has
      // taken, not what is still waiting. The test against 256 above keeps the index within range.
      t->keys[m.wParam] = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
    }
    DoubleClicks(t, &m, remove);
    if (remove) MouseMovedOver(t, m);
    CallHooks(t, &m, removeFlags);
    if (msg) *msg = m;
    return true;
  }
  // A caller asking for thread messages only gets neither paint nor timer messages.
  if (accept.threadOnly) return false;
  // Paint: parents before their children, so children paint over them.
  if (InRange(WM_PAINT, filterMin, filterMax)) {
    HWND found = 0;
    {
      std::lock_guard<std::mutex> g(S().lock);
      for (HWND h : t->invalid) {
        Wnd* w = FindL(h);
        if (!w || !IsVisibleL(w)) continue;
        if (filtered && !AcceptMsg(Msg{h, 0, 0, 0, 0}, &accept)) continue;
        // Prefer the outermost invalid ancestor.
        Wnd* best = w;
        // Climbs through all the parents and remembers the last invalid one that is visible and
        // passes the filter. A valid parent in between does not stop the climb, so an invalid
        // grandparent is still found first.
        for (Wnd* p = IsChildStyle(w) ? FindL(w->parent) : nullptr; p;
             p = IsChildStyle(p) ? FindL(p->parent) : nullptr) {
          if (p->invalid && IsVisibleL(p) && (!filtered || AcceptMsg(Msg{p->h, 0, 0, 0, 0}, &accept)))
            best = p;
        }
        found = best->h;
        break;
      }
    }
    // Nothing is taken off here, with or without PM_REMOVE: the window stays in the invalid list,
    // and WM_PAINT comes back until the window is validated.
    if (found) {
      m = Msg{found, WM_PAINT, 0, 0, UiClockNow()};
      CallHooks(t, &m, removeFlags);
      if (msg) *msg = m;
      return true;
    }
  }
  if (InRange(WM_TIMER, filterMin, filterMax)) {
    bool got = false;
    {
      std::lock_guard<std::mutex> g(S().lock);
      uint64_t now = Now64();
      TimerRec* best = nullptr;
      for (TimerRec& tr : t->timers) {
        if (tr.due > now) continue;
        if (filtered && !AcceptMsg(Msg{tr.hwnd, 0, 0, 0, 0}, &accept)) continue;
        // The timer that has been due longest goes first, so one with a short period cannot starve
        // the others.
        if (!best || tr.due < best->due) best = &tr;
      }
      if (best) {
        m = Msg{best->hwnd, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc),
                static_cast<uint32_t>(now)};
        // Counted from now, not from the old due time, so missed ticks are not made up. With a
        // period of 100, a timer due at 1000 but fetched at 1350 fires once and is next due at
        // 1450.
        if (remove) best->due = now + best->period;
        got = true;
      }
    }
    if (got) {
      CallHooks(t, &m, removeFlags);
      if (msg) *msg = m;
      return true;
    }
  }
  return false;
}

// Answers 1 for a message, 0 for WM_QUIT and -1 for a window that is not valid, so a loop that
// only tests for nonzero would take the error for a message.
int GetMessage(Msg* msg, HWND hwnd, uint32_t filterMin, uint32_t filterMax) {
  if (hwnd && hwnd != HWND_THREAD_ONLY && !IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  Msg m{};
  bool filtered = hwnd != 0 || filterMin != 0 || filterMax != 0;
  for (;;) {
    if (PeekMessage(&m, hwnd, filterMin, filterMax, PM_REMOVE)) {
      if (msg) *msg = m;
      return m.message == WM_QUIT ? 0 : 1;
    }
    // A filtered wait cannot tell new matching messages from others that
    // stay queued, so it looks again in short slices.
    // Whatever woke the wait, the loop looks at the queue again.
    (void)MsgWaitForMultipleObjects(nullptr, 0, false, filtered ? 5 : INFINITE, QS_ALLINPUT);
  }
}

bool TranslateMessage(const Msg* m) {
  if (!m || (m->message != WM_KEYDOWN && m->message != WM_SYSKEYDOWN)) return false;
  uint32_t vk = static_cast<uint32_t>(m->wParam);
  uint32_t ch = 0;
  // The upper part of lParam may carry a character that was already worked out for this key press;
  // if its flag is set, it wins over the key code.
  uint64_t typed = static_cast<uint64_t>(m->lParam) >> kTypedCharShift;
  if (typed & kTypedCharFlag) {
    ch = static_cast<uint32_t>(typed & ~kTypedCharFlag);  // the display's layout typed it
  } else if (vk == VK_RETURN || vk == VK_ESCAPE || vk == VK_TAB || vk == VK_BACK || vk == VK_SPACE) {
    // The codes of these keys equal their control characters, 13 for Return and 9 for Tab, for
    // example.
    ch = vk;
  } else if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) {
    // Letter keys have the codes of the capitals, so adding 32 gives the small letter: 65 becomes
    // 97, 'a'.
    ch = vk >= 'A' ? vk + ('a' - 'A') : vk;
  }
  if (!ch) return false;
  // Only the low 32 bits are passed on, which drops the carried character from the new message.
  LPARAM flags = static_cast<LPARAM>(static_cast<uint32_t>(m->lParam));
  PostThreadMessage(Cur()->tid, m->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR, ch, flags, m->hwnd);
  return true;
}

LRESULT DispatchMessage(const Msg* m) {
  if (!m) return 0;
  // A timer with its own procedure bypasses the window procedure, so it works without a window
  // too. An exception from it is caught and logged, and the message loop goes on.
  if (m->message == WM_TIMER && m->lParam) {
    auto proc = reinterpret_cast<TIMERPROC>(m->lParam);
    try {
      proc(m->hwnd, WM_TIMER, m->wParam, UiClockNow());
    } catch (...) {
      OutputDebugString("timer procedure threw");
    }
    return 0;
  }
  if (!m->hwnd) return 0;
  WNDPROC proc;
  {
    std::lock_guard<std::mutex> g(S().lock);
    Wnd* w = CheckOwnL(m->hwnd, GetCurrentThreadId());
    if (!w) return 0;
    proc = w->proc;
  }
  LRESULT r = internal::CallProcSafe(proc, m->hwnd, m->message, m->wParam, m->lParam);
  if (m->message == WM_PAINT) {
    // A procedure that did not paint must not get the same WM_PAINT for ever.
    std::lock_guard<std::mutex> g(S().lock);
    // Looked up again, because the procedure may have destroyed the window.
    if (Wnd* w = FindL(m->hwnd); w && w->invalid) ValidateL(w);
  }
  return r;
}

uint32_t MsgWaitForMultipleObjectsEx(Waitable* const* objects, size_t count, uint32_t timeoutMs,
                                     uint32_t wakeMask, uint32_t) {
  ThreadUi* t = Cur();
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    ServeSent(t);
    uint32_t left = timeoutMs;
    if (timeoutMs != INFINITE) {
      auto spent =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
              .count();
      // Only the rest of the time is waited for on each turn, so serving sends does not stretch
      // the total: of 1000 milliseconds with 400 spent, 600 are left.
      left = spent >= timeoutMs ? 0 : static_cast<uint32_t>(timeoutMs - spent);
    }
    // Sent messages are added to the mask even if the caller did not ask for them, so that other
    // threads get their answers while this one waits. The test below hides such a wake from the
    // caller.
    uint32_t r = MsgWaitForMultipleObjects(objects, count, false, left, wakeMask | QS_SENDMESSAGE);
    if (r == WAIT_OBJECT_0 + count && !(wakeMask & QS_SENDMESSAGE) && !(GetQueueStatus() & wakeMask)) {
      continue;  // only a sent message: served above, keep waiting
    }
    return r;
  }
}

bool WaitMessage() {
  MsgWaitForMultipleObjectsEx(nullptr, 0, INFINITE, QS_ALLINPUT, 0);
  return true;
}

}  // namespace plat
