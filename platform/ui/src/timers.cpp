// The window system's clock (real, or one a test moves) and the timers of
// a thread.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "backend.h"
#include "testoverrides.h"
#include "wndtable.h"

namespace plat {

using namespace internal;

namespace {
constexpr uint32_t kNoSuchTimer = 1402;  // the code KillTimer leaves for an unknown timer
}  // namespace

namespace internal {

uint64_t Now64() {
  if (UiTestOverrides* o = ActiveTestOverrides(); o && o->virtualClock.load()) return o->virtualNow.load();
  return TheBackend().NowMs();
}

bool ClockStandsStill() {
  const UiTestOverrides* o = ActiveTestOverrides();
  return o && o->virtualClock.load();
}

}  // namespace internal

namespace {

uint64_t RealNow() { return TheBackend().NowMs(); }

// A clock that moved may have made timers due in every thread's wait.
void WakeAllThreads() {
  std::vector<uint32_t> tids;
  {
    std::lock_guard<std::mutex> g(S().lock);
    for (auto& [tid, t] : S().threads) tids.push_back(tid);
  }
  for (uint32_t tid : tids) WakeThread(tid);
}

// Where a test's clock hooks are linked, they get what they need of the
// window system as the library loads.
[[maybe_unused]] const bool kClockHooksWired = [] {
  if (UiTestOverrides* o = ActiveTestOverrides()) {
    o->realNow.store(&RealNow);
    o->wakeThreads.store(&WakeAllThreads);
  }
  return true;
}();

}  // namespace

// ---- Timers ----
uint32_t UiClockNow() { return static_cast<uint32_t>(Now64()); }

uint32_t NextTimerDue() {
  ThreadUi* t = Cur();
  std::lock_guard<std::mutex> g(S().lock);
  uint64_t now = Now64();
  uint64_t best = UINT64_MAX;
  for (const TimerRec& tr : t->timers) best = std::min(best, tr.due);
  if (best == UINT64_MAX) return INFINITE;
  return best <= now ? 0 : static_cast<uint32_t>(std::min<uint64_t>(best - now, INFINITE - 1));
}

uintptr_t SetTimer(HWND h, uintptr_t id, uint32_t elapseMs, TIMERPROC proc) {
  ThreadUi* t = Cur();
  // Windows' limits: at least 10 ms, at most 0x7FFFFFFF.
  elapseMs = std::clamp<uint32_t>(elapseMs, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  std::lock_guard<std::mutex> g(S().lock);
  if (h) {
    if (!CheckOwnL(h, t->tid)) return 0;
  } else {
    bool exists = id && std::any_of(t->timers.begin(), t->timers.end(),
                                    [id](const TimerRec& r) { return r.hwnd == 0 && r.id == id; });
    if (!exists) {
      do {
        id = t->nextTimerId++;
      } while (std::any_of(t->timers.begin(), t->timers.end(),
                           [id](const TimerRec& r) { return r.hwnd == 0 && r.id == id; }));
    }
  }
  uint64_t due = Now64() + elapseMs;
  for (TimerRec& tr : t->timers) {
    if (tr.hwnd == h && tr.id == id) {
      tr.period = elapseMs;
      tr.due = due;
      tr.proc = proc;
      return id;
    }
  }
  t->timers.push_back(TimerRec{h, id, elapseMs, due, proc});
  return id ? id : 1;
}

bool KillTimer(HWND h, uintptr_t id) {
  ThreadUi* t = Cur();
  std::lock_guard<std::mutex> g(S().lock);
  auto it = std::find_if(t->timers.begin(), t->timers.end(),
                         [&](const TimerRec& r) { return r.hwnd == h && r.id == id; });
  if (it == t->timers.end()) {
    SetLastError(h && !FindL(h) ? ERROR_INVALID_WINDOW_HANDLE : kNoSuchTimer);
    return false;
  }
  t->timers.erase(it);
  return true;
}

}  // namespace plat
