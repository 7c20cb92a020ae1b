// The window tree: parents, owners, ancestors, siblings, enumeration and
// finding windows by class, title, id or point.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "wndtable.h"

namespace plat {

using namespace internal;

// The WS_CHILD bit picks the answer: a child reports its parent, a top-level window its owner. A
// top-level window without an owner also gives 0, so 0 alone does not tell a bad handle.
HWND GetParent(HWND h) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = CheckL(h);
  if (!w) return 0;
  return IsChildStyle(w) ? w->parent : w->owner;
}

HWND SetParent(HWND child, HWND newParent) {
  std::lock_guard<std::mutex> g(S().lock);
  State& s = S();
  Wnd* w = CheckL(child);
  if (!w) return 0;
  Wnd* np = nullptr;
  if (newParent) {
    np = CheckL(newParent);
    if (!np) return 0;
    // Walks from the new parent up to its top-level window. Meeting the child on the way means it
    // would become its own ancestor, and an upward walk such as the one in IsChild could then loop
    // for ever.
    for (Wnd* a = np; a; a = IsChildStyle(a) ? FindL(a->parent) : nullptr) {
      if (a == w) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
    }
  }
  HWND old = IsChildStyle(w) ? w->parent : 0;
  if (Wnd* op = FindL(w->parent)) {
    op->children.erase(std::remove(op->children.begin(), op->children.end(), child), op->children.end());
  }
  // Taken out of the top-level list as well as out of the old parent's children, so that the
  // handle ends up in one list whichever kind of window it was.
  s.top.erase(std::remove(s.top.begin(), s.top.end(), child), s.top.end());
  if (np) {
    w->parent = newParent;
    np->children.insert(np->children.begin(), child);
  } else {
    w->parent = 0;
    s.top.insert(s.top.begin(), child);
  }
  w->frameDirty = true;
  InvalidateL(w, ClientSizeL(w), true);
  PublishL(w);
  return old ? old : GetDesktopWindow();
}

HWND GetDesktopWindow() { return 0x00010000; }  // slot 0: never a real window

HWND GetAncestor(HWND h, uint32_t flags) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = FindL(h);
  if (!w) {
    // Another process's window: its root is known, its owners are not.
    internal::ForeignWindow fw;
    if (!internal::FindForeign(h, &fw)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (flags == GA_PARENT) return (fw.flags & internal::kSharedChild) ? fw.root : GetDesktopWindow();
    return (fw.flags & internal::kSharedChild) ? fw.root : h;
  }
  if (flags == GA_PARENT) return IsChildStyle(w) ? w->parent : GetDesktopWindow();
  // Climbs parents to the first window without WS_CHILD; GA_ROOTOWNER then goes on along the
  // owners. For a button in a dialog owned by a main window, GA_ROOT gives the dialog and
  // GA_ROOTOWNER the main window.
  while (IsChildStyle(w)) {
    Wnd* p = FindL(w->parent);
    if (!p) break;
    w = p;
  }
  if (flags == GA_ROOTOWNER) {
    while (Wnd* o = FindL(w->owner)) w = o;
  }
  return w->h;
}

HWND GetWindow(HWND h, uint32_t cmd) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = CheckL(h);
  if (!w) return 0;
  if (cmd == GW_OWNER) return IsChildStyle(w) ? 0 : w->owner;
  if (cmd == GW_CHILD) return w->children.empty() ? 0 : w->children.front();
  // Top-level windows are siblings of each other, children are siblings within their parent. Both
  // lists run from the top of the z-order down, so GW_HWNDNEXT is the window just below.
  const std::vector<HWND>* sib = &S().top;
  if (IsChildStyle(w)) {
    Wnd* p = FindL(w->parent);
    if (!p) return 0;
    sib = &p->children;
  }
  if (sib->empty()) return 0;
  auto it = std::find(sib->begin(), sib->end(), h);
  switch (cmd) {
    case GW_HWNDFIRST:
      return sib->front();
    case GW_HWNDLAST:
      return sib->back();
    case GW_HWNDNEXT:
      return it == sib->end() || it + 1 == sib->end() ? 0 : *(it + 1);
    case GW_HWNDPREV:
      return it == sib->begin() || it == sib->end() ? 0 : *(it - 1);
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
}

// Follows parents, not owners, so a dialog is no child of its owner. The walk tests parents from
// the first step on, so a window is not its own child.
bool IsChild(HWND parent, HWND h) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = FindL(h);
  while (w && IsChildStyle(w)) {
    if (w->parent == parent) return true;
    w = FindL(w->parent);
  }
  return false;
}

HWND GetDlgItem(HWND dialog, int id) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = CheckL(dialog);
  if (!w) return 0;
  for (HWND c : w->children) {
    Wnd* cw = FindL(c);
    // Looks at direct children; with duplicate ids the one highest in the z-order wins. The cast
    // lets an id stored as 0xFFFFFFFF match -1.
    if (cw && static_cast<int>(cw->id) == id) return c;
  }
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return 0;
}

int GetDlgCtrlID(HWND h) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = CheckL(h);
  return w && IsChildStyle(w) ? static_cast<int>(w->id) : 0;
}

std::vector<HWND> EnumTopLevelWindows() {
  std::lock_guard<std::mutex> g(S().lock);
  return S().top;
}

std::vector<HWND> EnumThreadWindows(uint32_t tid) {
  std::lock_guard<std::mutex> g(S().lock);
  std::vector<HWND> out;
  for (HWND h : S().top) {
    if (Wnd* w = FindL(h); w && w->tid == tid) out.push_back(h);
  }
  return out;
}

std::vector<HWND> EnumChildWindows(HWND parent) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = CheckL(parent);
  return w ? w->children : std::vector<HWND>();
}

// This process's table is asked first, in a scope of its own, so the lock is free again before the
// shared table is searched. The return value is the thread id; pid may be null.
uint32_t GetWindowThreadProcessId(HWND h, uint32_t* pid) {
  {
    std::lock_guard<std::mutex> g(S().lock);
    if (Wnd* w = FindL(h)) {
      if (pid) *pid = GetCurrentProcessId();
      return w->tid;
    }
  }
  internal::ForeignWindow fw;
  if (!internal::FindForeign(h, &fw)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (pid) *pid = fw.pid;
  return fw.tid;
}

HWND FindWindow(const std::string* className, const std::string* title) {
  std::lock_guard<std::mutex> g(S().lock);
  for (HWND h : S().top) {
    Wnd* w = FindL(h);
    if (!w) continue;
    // A null class or title matches anything. Class names compare without regard to ASCII case,
    // titles exactly.
    if (className && Lower(*className) != Lower(w->cls->wc.lpszClassName)) continue;
    if (title && *title != w->text) continue;
    return h;
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return 0;
}

HWND WindowFromPoint(POINT pt) {
  std::lock_guard<std::mutex> g(S().lock);
  auto inside = [](const RECT& r, POINT p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
  };
  for (HWND h : S().top) {
    Wnd* w = FindL(h);
    if (!w || !(w->style & WS_VISIBLE) || !inside(w->rc, pt)) continue;
    Wnd* cur = w;
    for (bool deeper = true; deeper;) {
      // Goes down one level per round and stops when no visible, enabled child holds the point. A
      // disabled child is passed over, so its parent is the answer.
      deeper = false;
      for (HWND c : cur->children) {
        Wnd* cw = FindL(c);
        if (cw && (cw->style & WS_VISIBLE) && !(cw->style & WS_DISABLED) && inside(ScreenRectL(cw), pt)) {
          cur = cw;
          deeper = true;
          break;
        }
      }
    }
    return cur->h;
  }
  return 0;
}

}  // namespace plat
