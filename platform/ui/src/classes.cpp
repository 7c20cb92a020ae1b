// Window classes: registration, lookup and the class words of a window.
#include <memory>
#include <mutex>
#include <string>

#include "plat/uictl.h"
#include "plat/uicursor.h"
#include "wndtable.h"

namespace plat {

using namespace internal;

// ---- Classes ----
constexpr int kMaxWndExtra = 40000;  // bytes of window words a class may ask for

// Stores a copy of the caller's WNDCLASS under a key made by Lower, as UnregisterClass and
// GetClassInfo do, so all three must keep building the key the same way. Returns the new atom, or
// 0 with the last error set.
uint16_t RegisterClass(const WNDCLASS& wc) {
  if (wc.lpszClassName.empty() || !wc.lpfnWndProc || wc.cbWndExtra < 0 || wc.cbWndExtra > kMaxWndExtra) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // std::mutex is not recursive: nothing called while this guard lives may take S().lock again.
  std::lock_guard<std::mutex> g(S().lock);
  std::string key = Lower(wc.lpszClassName);
  if (S().classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto rec = std::make_shared<ClassRec>();
  rec->wc = wc;
  rec->atom = S().nextAtom++;
  S().classes[key] = rec;
  return rec->atom;
}

namespace internal {
// Must run without S().lock held, because the registration ends in RegisterClass, which takes it.
// RegisterClass in turn must not call back here, since re-entering call_once on the same flag
// would deadlock.
void EnsureSystemClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    internal::RegisterControlClasses();
    internal::RegisterDialogClass();
  });
}
}  // namespace internal

bool UnregisterClass(const std::string& name, HINSTANCE) {
  std::lock_guard<std::mutex> g(S().lock);
  auto it = S().classes.find(Lower(name));
  if (it == S().classes.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return false;
  }
  // Window records are compared by identity with the found class, under the same lock, so a class
  // stays registered while a slot's window still uses it. Empty slots have a null w.
  for (const Slot& sl : S().slots) {
    if (sl.w && sl.w->cls == it->second) {
      SetLastError(ERROR_CLASS_HAS_WINDOWS);
      return false;
    }
  }
  S().classes.erase(it);
  return true;
}

bool GetClassInfo(HINSTANCE, const std::string& name, WNDCLASS* out) {
  EnsureSystemClasses();
  std::lock_guard<std::mutex> g(S().lock);
  auto it = S().classes.find(Lower(name));
  if (it == S().classes.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return false;
  }
  // A null out turns the call into a plain existence test, which InitCommonControlsEx relies on.
  if (out) *out = it->second->wc;
  return true;
}

std::string GetClassName(HWND h) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = CheckL(h);
  // Gives the name as it was registered, not the lookup key.
  return w && w->cls ? w->cls->wc.lpszClassName : std::string();
}

// A result of 0 can also be a real value, such as a style without bits; an unknown index sets
// ERROR_INVALID_INDEX.
uintptr_t GetClassLongPtr(HWND h, int index) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = CheckL(h);
  if (!w || !w->cls) return 0;
  switch (index) {
    case GCLP_WNDPROC:
      return reinterpret_cast<uintptr_t>(w->cls->wc.lpfnWndProc);
    case GCLP_HBRBACKGROUND:
      return w->cls->wc.hbrBackground;
    case GCLP_HCURSOR:
      return w->cls->wc.hCursor;
    case GCL_STYLE:
      return w->cls->wc.style;
    case GCW_ATOM:
      return w->cls->atom;
    default:
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
  }
}

bool InitCommonControlsEx(const INITCOMMONCONTROLSEX* icc) {
  if (!icc || icc->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  struct Family {
    uint32_t bit;
    const char* cls;
  };
  static const Family families[] = {{ICC_LISTVIEW_CLASSES, WC_LISTVIEW},
                                    {ICC_TAB_CLASSES, TOOLTIPS_CLASS},
                                    {ICC_ANIMATE_CLASS, ANIMATE_CLASS}};
  uint32_t known = 0;
  for (const Family& f : families) {
    known |= f.bit;
    // GetClassInfo has already set the last error when the class is not registered.
    if ((icc->dwICC & f.bit) && !GetClassInfo(nullptr, f.cls, nullptr)) return false;
  }
  // Tested after the loop, once known holds the bits of the whole table; a request with a bit
  // outside it fails.
  if (icc->dwICC & ~known) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return false;
  }
  return true;
}

}  // namespace plat
