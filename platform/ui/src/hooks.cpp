// Message hooks of a thread (WH_GETMESSAGE), newest first.
#include <algorithm>
#include <mutex>

#include "plat/msgbox.h"
#include "wndtable.h"

namespace plat {

using namespace internal;

// ---- Hooks ----
namespace internal {
// Runs a thread's message hooks as a chain. CallHooks calls only the front procedure; an older one
// runs only when the one before it passes the message on through CallNextHookEx, which finds the
// given handle and calls the entry behind it. Procedures are copied out under S().lock and called
// after its release, so a hook may itself add or remove hooks.
void CallHooks(ThreadUi* t, Msg* m, uint32_t removeFlags) {
  HOOKPROC first = nullptr;
  {
    std::lock_guard<std::mutex> g(S().lock);
    if (t->hooks.empty()) return;
    first = t->hooks.front().proc;
  }
  try {
    first(HC_ACTION, removeFlags & PM_REMOVE, reinterpret_cast<LPARAM>(m));
  } catch (...) {
    OutputDebugString("hook procedure threw");
  }
}
}  // namespace internal

HHOOK SetWindowsHookEx(int idHook, HOOKPROC proc, HINSTANCE, uint32_t threadId) {
  if (idHook != WH_GETMESSAGE || !proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  ThreadUi* me = Cur();
  std::lock_guard<std::mutex> g(S().lock);
  ThreadUi* t = threadId == 0 ? me : ThreadL(threadId);
  if (!t) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // One counter serves all threads, so a handle alone identifies a hook and UnhookWindowsHookEx
  // can search every thread for it.
  HHOOK h = S().nextHook++;
  t->hooks.insert(t->hooks.begin(), HookRec{h, proc});
  return h;
}

bool UnhookWindowsHookEx(HHOOK hook) {
  std::lock_guard<std::mutex> g(S().lock);
  for (auto& [tid, t] : S().threads) {
    auto it =
        std::find_if(t->hooks.begin(), t->hooks.end(), [hook](const HookRec& r) { return r.h == hook; });
    if (it != t->hooks.end()) {
      t->hooks.erase(it);
      return true;
    }
  }
  SetLastError(ERROR_INVALID_HOOK_HANDLE);
  return false;
}

LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam) {
  HOOKPROC next = nullptr;
  {
    std::lock_guard<std::mutex> g(S().lock);
    ThreadUi* t = CurIfAny();
    if (!t) return 0;
    for (size_t i = 0; i < t->hooks.size(); ++i) {
      if (t->hooks[i].h == hook) {
        if (i + 1 < t->hooks.size()) next = t->hooks[i + 1].proc;
        break;
      }
    }
  }
  // The oldest hook, or a handle no longer in the chain, ends it with 0.
  return next ? next(code, wParam, lParam) : 0;
}

}  // namespace plat
