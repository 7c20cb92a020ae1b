// Windows, classes, procedures, the per-thread part of the queue (sent
// messages, paint, timers, hooks) and window management.
//
// One lock guards the window table and every window's fields; it is never
// held while a window procedure, hook or timer procedure runs. Handles are
// (generation << 16 | slot), so a handle of a destroyed window stays invalid
// after its slot is reused.
#include <unistd.h>
#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include "internal.h"
#include "plat/error.h"
#include "plat/msgbox.h"
#include "plat/text.h"
#include "plat/thread.h"
#include "plat/time.h"
#include "plat/ui.h"

namespace plat {

namespace {

// Reported by CreateWindowEx when WS_CHILD is asked for without a parent.
constexpr uint32_t ERROR_TLW_WITH_WSCHILD = 1406;


// A registered class, shared by the class map and by its windows, and compared by pointer in
// UnregisterClass. Each window copies the procedure at creation, so replacing one window's
// procedure leaves the class and its other windows alone.
struct ClassRec {
  WNDCLASS wc;
  uint16_t atom;
};

// One window, owned by its Slot. Raw pointers to it hold only while the lock is held, because
// DestroyTree can free the window once the lock is released; code that has let go of the lock must
// look the handle up again. The WS_CHILD bit in style decides whether parent or owner counts.
struct Wnd {
  HWND h = 0;
  uint32_t tid = 0;
  std::shared_ptr<ClassRec> cls;
  WNDPROC proc = nullptr;
  uint32_t style = 0, exStyle = 0;
  RECT rc{};  // parent's client coordinates; screen for top-level windows
  HWND parent = 0, owner = 0;
  std::vector<HWND> children;  // top of the z-order first
  std::string text;
  intptr_t userData = 0;
  uintptr_t id = 0;
  HINSTANCE instance = nullptr;
  std::vector<uint8_t> extra;
  std::map<std::string, intptr_t> props;
  // inval has a meaning only while invalid is set. frameDirty starts true so that the first
  // BeginPaint sends WM_NCPAINT.
  bool invalid = false, erase = false, frameDirty = true;
  RECT inval{};
  // Set by DestroyTree before WM_DESTROY goes out and not cleared again, so a DestroyWindow made
  // from within that message returns at once.
  bool destroying = false;
  uintptr_t font = 0;
};

// One message sent between threads. The sender and the receiver share ownership, so a sender that
// gives up on a timeout can leave while the receiver still works on the item. The receiver writes
// result before it sets done, and the sender reads result only after it has seen done.
struct SentItem {
  HWND hwnd;
  uint32_t message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  std::atomic<bool> done{false};
  Event doneEvent{true, false};
};

// A timer is identified by hwnd and id together, and hwnd 0 marks a timer of the thread itself.
// due is a Now64 reading in milliseconds.
struct TimerRec {
  HWND hwnd;
  uintptr_t id;
  uint32_t period;
  uint64_t due;
  TIMERPROC proc;
};

struct HookRec {
  HHOOK h;
  HOOKPROC proc;
};

// The window state of one thread, owned by State::threads and reached by its own thread through
// tUi. Other threads can get at sent, invalid, timers and hooks, so these are used under the lock.
// inSend, keys and remoteEpoch are used by the owning thread alone and need no lock.
struct ThreadUi {
  uint32_t tid = 0;
  bool dead = false;
  std::deque<std::shared_ptr<SentItem>> sent;
  std::vector<TimerRec> timers;
  std::vector<HookRec> hooks;  // newest first
  std::set<HWND> invalid;
  HWND focus = 0, active = 0, capture = 0;
  int inSend = 0;
  uintptr_t nextTimerId = 1;
  bool keys[256] = {};
  uint32_t remoteEpoch = 0;
};

// gen outlives the window: FreeL empties w but leaves gen, so an old handle first finds no window
// and, once the slot is used again, a different generation.
struct Slot {
  uint16_t gen = 0;
  std::shared_ptr<Wnd> w;
};

struct State {
  std::mutex lock;
  std::vector<Slot> slots{1};  // slot 0 never used
  // Used only while the shared handle table is off; when it is on, AllocSharedHandle chooses the
  // slot.
  std::vector<uint16_t> freeSlots;
  std::vector<HWND> top;  // top-level windows, top first (topmost band first)
  std::map<std::string, std::shared_ptr<ClassRec>> classes;  // lower-case names
  uint16_t nextAtom = 0xC000;
  std::unordered_map<uint32_t, std::shared_ptr<ThreadUi>> threads;
  HWND foreground = 0;
  HHOOK nextHook = 1;
  int32_t screenW = 1024, screenH = 768;
  RECT work{0, 0, 1024, 768};
  // Set by SetWorkArea; from then on SetScreenSize no longer adapts work to the screen.
  bool workSet = false;
  bool highContrast = false;
  int dpi = 96;
  std::vector<uint32_t> beeps;
  std::map<uint32_t, std::string> registered;
};

// The lock in here is a plain mutex, so code that holds it must not call a function that takes it
// again, such as Cur, IsWindow or SendMessage. Helpers like FindL, InvalidateL and PublishL do not
// lock and expect the caller to hold it.
State& S() {
  static State* s = new State;  // immortal: windows may be touched during exit
  return *s;
}

std::atomic<bool> gVirtual{false};
std::atomic<uint64_t> gVirtualNow{1000};

// Milliseconds since the first real reading plus 1000, or the virtual time while that is on.
// Deadlines use the full 64 bits; UiClockNow cuts the value to 32 bits for message times.
uint64_t Now64() {
  if (gVirtual.load()) return gVirtualNow.load();
  static const auto start = std::chrono::steady_clock::now();
  return static_cast<uint64_t>(
             std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()) +
         1000;
}

// Changes ASCII letters only and ignores the locale; other bytes, such as those of UTF-8 text,
// stay as they are. Class and property names are stored under the result, which makes their lookup
// ignore case.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// ---- Lookups (lock held) ----
Wnd* FindL(HWND h) {
  State& s = S();
  // The handle 0x00030005 splits into slot 5 and generation 3, and is found only while slot 5
  // still carries generation 3 and holds a window. Slot 0 and generation 0 are refused outright,
  // which covers the null handle.
  uint32_t slot = h & 0xFFFF;
  uint16_t gen = static_cast<uint16_t>(h >> 16);
  if (slot == 0 || slot >= s.slots.size() || gen == 0) return nullptr;
  Slot& sl = s.slots[slot];
  if (sl.gen != gen || !sl.w) return nullptr;
  return sl.w.get();
}

// For handles where a miss is the caller's error. Code that goes on to try another process's
// windows uses FindL instead, so that a miss here leaves the last error untouched.
Wnd* CheckL(HWND h) {
  Wnd* w = FindL(h);
  if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

// A child counts as visible only when it and its ancestors up to the top-level window have
// WS_VISIBLE. A null window or a missing parent gives false.
bool IsVisibleL(const Wnd* w) {
  while (w) {
    if (!(w->style & WS_VISIBLE)) return false;
    if (!(w->style & WS_CHILD)) return true;
    w = FindL(w->parent);
  }
  return false;
}

bool IsChildStyle(const Wnd* w) { return (w->style & WS_CHILD) != 0; }

// A top-level window to the top of its band of the z-order: the very top
// when topmost, else just below the topmost windows.
void RaiseInBandL(Wnd* w) {
  auto& top = S().top;
  // Removed first so that the handle is not listed twice. A window that is not listed yet, as
  // during creation, passes through unharmed.
  top.erase(std::remove(top.begin(), top.end(), w->h), top.end());
  // With topmost windows T1 and T2 above A and B, raising B turns T1, T2, A, B into T1, T2, B, A.
  // The search ends at the first window that is not topmost, and a handle that no longer resolves
  // also ends it.
  auto pos = (w->exStyle & WS_EX_TOPMOST) ? top.begin()
                                          : std::find_if(top.begin(), top.end(), [](HWND o) {
                                              const Wnd* ow = FindL(o);
                                              return !ow || !(ow->exStyle & WS_EX_TOPMOST);
                                            });
  top.insert(pos, w->h);
}

// Null for a thread that has not been through Cur yet, and for one that ThreadEnds has removed.
ThreadUi* ThreadL(uint32_t tid) {
  auto it = S().threads.find(tid);
  return it == S().threads.end() ? nullptr : it->second.get();
}

// Plain pointer: a thread_local with a destructor would be gone before the
// main thread's end hook runs at exit. The registry owns the object.
thread_local ThreadUi* tUi = nullptr;

void ThreadEnds(void*);
uint32_t StatusSource(uint32_t tid, uint32_t* nextDue);

// Gives the calling thread's state and creates it at first use. It takes the lock while
// registering, so callers fetch it before they lock, as SetTimer and DestroyWindow do.
ThreadUi* Cur() {
  if (tUi) return tUi;
  static std::once_flag once;
  // Both callbacks serve all threads, so they are installed once for the process and not once per
  // thread.
  std::call_once(once, [] {
    SetQueueStatusSource(StatusSource);
    AddThreadEndHook(ThreadEnds, nullptr);  // runs for every thread that ends
  });
  auto t = std::make_shared<ThreadUi>();
  t->tid = GetCurrentThreadId();
  // Make sure the thread has a platform queue, so that posts reach it.
  GetQueueStatus();
  {
    std::lock_guard<std::mutex> g(S().lock);
    S().threads[t->tid] = t;
  }
  // The registry keeps the object alive, so this pointer is good until ThreadEnds drops the entry
  // and resets it.
  tUi = t.get();
  return t.get();
}

// Window origin of a window's client area in screen coordinates (lock held).
POINT ClientOriginL(const Wnd* w) {
  internal::Frame f = internal::FrameOf(w->style, w->exStyle, !IsChildStyle(w));
  // A top-level window at 100,100 with a sizing border and a caption has its client area at
  // 104,123. A child at 10,20 in it with a one-pixel border gets 104+10+1, 123+20+1, that is
  // 115,144.
  POINT p{w->rc.left + f.left, w->rc.top + f.top};
  if (IsChildStyle(w)) {
    if (const Wnd* p2 = FindL(w->parent)) {
      POINT o = ClientOriginL(p2);
      p.x += o.x;
      p.y += o.y;
    }
  }
  return p;
}

RECT ScreenRectL(const Wnd* w) {
  // Only the parent's client origin is added, since rc is the outer rectangle and the window's own
  // frame lies inside it. In a parent whose client origin is 104,123, {10,20,60,40} becomes
  // {114,143,164,163}. A top-level rc is on the screen already.
  RECT r = w->rc;
  if (IsChildStyle(w)) {
    if (const Wnd* p = FindL(w->parent)) {
      POINT o = ClientOriginL(p);
      r.left += o.x;
      r.right += o.x;
      r.top += o.y;
      r.bottom += o.y;
    }
  }
  return r;
}

// What other processes see of a window (shared handle table).
void PublishL(const Wnd* w) {
  // Must be called after each change to style, position or parent that other processes should see;
  // nothing else brings their copy up to date.
  if (!internal::HandleTableOn()) return;
  uint32_t flags = 0;
  if (IsVisibleL(w)) flags |= internal::kSharedVisible;
  if (w->style & WS_DISABLED) flags |= internal::kSharedDisabled;
  if (w->style & WS_MINIMIZE) flags |= internal::kSharedMinimized;
  if (w->exStyle & WS_EX_TOPMOST) flags |= internal::kSharedTopmost;
  if (IsChildStyle(w)) {
    // A child is published with its top-level window instead of a rectangle, so GetWindowRect in
    // another process cannot answer for it, while GetAncestor can.
    const Wnd* r = w;
    while (IsChildStyle(r)) {
      const Wnd* p = FindL(r->parent);
      if (!p) break;
      r = p;
    }
    internal::PublishWindow(w->h, nullptr, flags | internal::kSharedChild, r->h);
  } else {
    RECT rc = ScreenRectL(w);
    internal::PublishWindow(w->h, &rc, flags, 0);
  }
}

RECT ClientSizeL(const Wnd* w) {
  internal::Frame f = internal::FrameOf(w->style, w->exStyle, !IsChildStyle(w));
  // A 200 by 100 window with a sizing border and a caption has 200-4-4 = 192 by 100-23-4 = 73
  // left. A window smaller than its frame gets 0 and not a negative size.
  int cw = std::max(0, (w->rc.right - w->rc.left) - f.left - f.right);
  int ch = std::max(0, (w->rc.bottom - w->rc.top) - f.top - f.bottom);
  return RECT{0, 0, cw, ch};
}

void CollectDescendantsL(const Wnd* w, std::vector<HWND>* out) {
  // Depth first, each child before its own children. The window itself is not added; PeekMessage
  // puts it in separately.
  for (HWND c : w->children) {
    out->push_back(c);
    if (const Wnd* cw = FindL(c)) CollectDescendantsL(cw, out);
  }
}

RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  // Rectangles that are apart or only touch give {0,0,0,0} rather than one with its edges crossed.
  // Right and bottom are exclusive, so a right edge of 10 against a left edge of 10 shares
  // nothing.
  if (r.right <= r.left || r.bottom <= r.top) return RECT{0, 0, 0, 0};
  return r;
}
bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
// The box around both, not the exact area: {0,0,10,10} with {50,50,60,60} gives {0,0,60,60}. An
// empty side is dropped first, since its coordinates would otherwise stretch the box.
RECT Union(const RECT& a, const RECT& b) {
  if (Empty(a)) return b;
  if (Empty(b)) return a;
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

// Marks part of a window's client area (client coordinates) invalid, and the
// children it covers, whose pixels the parent's painting overwrites.
void InvalidateL(Wnd* w, const RECT& r, bool erase) {
  RECT client = ClientSizeL(w);
  RECT part = Intersect(r, client);
  // Nothing inside the client area means nothing to repaint, and this also ends the recursion for
  // children the area does not reach.
  if (Empty(part)) return;
  // The old box counts only while the window is still invalid; after ValidateL it is stale and
  // must not be merged in.
  w->inval = w->invalid ? Union(w->inval, part) : part;
  w->invalid = true;
  // A request to erase sticks until the window is validated, even when later calls do not ask for
  // it.
  w->erase = w->erase || erase;
  if (ThreadUi* t = ThreadL(w->tid)) t->invalid.insert(w->h);
  POINT o = ClientOriginL(w);
  for (HWND c : w->children) {
    Wnd* cw = FindL(c);
    if (!cw) continue;
    POINT co = ClientOriginL(cw);
    // Goes from this window's client coordinates over the screen to the child's. With client
    // origins 104,123 for the parent and 115,144 for the child, {0,0,50,50} becomes
    // {-11,-21,39,29}, and the call below clips that to the child's own client area.
    RECT inChild{r.left + o.x - co.x, r.top + o.y - co.y, r.right + o.x - co.x, r.bottom + o.y - co.y};
    cw->frameDirty = true;
    InvalidateL(cw, inChild, true);
  }
}

// Clears this window only; invalid children stay in the thread's set and get their own WM_PAINT.
// inval can keep its old value because it is read only while invalid is set.
void ValidateL(Wnd* w) {
  w->invalid = false;
  w->erase = false;
  if (ThreadUi* t = ThreadL(w->tid)) t->invalid.erase(w->h);
}

void WakeThread(uint32_t tid) { WakeThreadQueue(tid); }

// Tells the queue which kinds of work from this file wait for a thread, and in how many
// milliseconds its next timer falls due. It takes the lock itself, so it must not be reached with
// the lock held.
uint32_t StatusSource(uint32_t tid, uint32_t* nextDue) {
  std::lock_guard<std::mutex> g(S().lock);
  ThreadUi* t = ThreadL(tid);
  *nextDue = INFINITE;
  if (!t) return 0;
  uint32_t bits = 0;
  if (!t->sent.empty()) bits |= QS_SENDMESSAGE;
  for (HWND h : t->invalid) {
    // Invalid windows that are hidden do not count, matching PeekMessage, which gives no WM_PAINT
    // for them. Otherwise the thread would be woken for work it cannot fetch.
    if (const Wnd* w = FindL(h); w && IsVisibleL(w)) {
      bits |= QS_PAINT;
      break;
    }
  }
  uint64_t now = Now64();
  for (const TimerRec& tr : t->timers) {
    if (tr.due <= now) {
      bits |= QS_TIMER;
    } else if (!gVirtual.load()) {
      uint64_t d = tr.due - now;
      if (d < *nextDue) *nextDue = static_cast<uint32_t>(d);
    }
  }
  return bits;
}

// Copies the procedure under the lock and calls it with the lock released, since a window
// procedure may call nearly anything here, and those functions lock again.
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
  // The epoch is the cheap test: while it has not moved, the walk over the slots is skipped. It is
  // stored before the requests are collected, so one that comes in during the walk changes the
  // epoch again and is met next time.
  if (epoch == t->remoteEpoch) return;
  t->remoteEpoch = epoch;
  // Gathered first and applied after unlocking, because EnableWindow takes the lock and sends
  // WM_ENABLE.
  std::vector<std::pair<HWND, bool>> todo;
  {
    std::lock_guard<std::mutex> g(S().lock);
    for (const Slot& sl : S().slots) {
      bool enable;
      if (sl.w && sl.w->tid == t->tid && internal::TakeEnableRequest(sl.w->h, &enable)) todo.emplace_back(sl.w->h, enable);
    }
  }
  for (const auto& [h, enable] : todo) EnableWindow(h, enable);
}

// Runs on the receiving thread and empties its list in order of arrival. The lock is held just to
// take an item off, so more sends can arrive, and the procedure can send in turn, while one is
// being handled.
void ServeSent(ThreadUi* t) {
  for (;;) {
    std::shared_ptr<SentItem> item;
    {
      std::lock_guard<std::mutex> g(S().lock);
      if (t->sent.empty()) return;
      item = t->sent.front();
      t->sent.pop_front();
    }
    // A counter and not a flag: the procedure may itself send to another thread and serve further
    // items while it waits, so these calls can nest.
    ++t->inSend;
    item->result = SendLocal(item->hwnd, item->message, item->wParam, item->lParam);
    --t->inSend;
    // Has to come after result is written, because the sender reads result as soon as it sees
    // done. The event then wakes a sender that is already waiting.
    item->done.store(true);
    item->doneEvent.Set();
  }
}

// Order matters here. The windows are destroyed while the thread is still registered, since
// DestroyWindow and its messages need its state; then the entry goes, so that no new sends can be
// queued; then the waiting senders are let go.
void ThreadEnds(void*) {
  if (!tUi) return;
  // A shared pointer of its own keeps the state alive after the registry entry is erased below.
  std::shared_ptr<ThreadUi> t;
  {
    std::lock_guard<std::mutex> g(S().lock);
    auto it = S().threads.find(tUi->tid);
    if (it != S().threads.end()) t = it->second;
  }
  if (!t) return;
  // Windows die with their thread (not at process exit: the main thread's
  // windows may still be reached by static destructors that expect them).
  bool mainThread = static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
  if (!mainThread) {
    // Destroying one window can take others with it, such as those it owns, so each handle from
    // the copied list is checked again.
    for (HWND h : EnumThreadWindows(t->tid)) {
      if (IsWindow(h)) DestroyWindow(h);
    }
  }
  std::deque<std::shared_ptr<SentItem>> pending;
  {
    std::lock_guard<std::mutex> g(S().lock);
    t->dead = true;
    // Taken out under the same lock that SendAcross uses to add. A sender has either got its item
    // in here or finds the thread gone.
    pending.swap(t->sent);
    t->timers.clear();
    t->hooks.clear();
    S().threads.erase(t->tid);
  }
  // These messages were not handled, so their senders wake up with the initial result of 0 instead
  // of waiting for ever.
  for (auto& item : pending) {
    item->done.store(true);
    item->doneEvent.Set();
  }
  tUi = nullptr;
}

}  // namespace

namespace internal {

// The one place where frame widths come from; client size, client origin and AdjustWindowRectEx
// all build on it. The border styles exclude one another in the order tested, and the edge styles
// add to the result.
Frame FrameOf(uint32_t style, uint32_t exStyle, bool topLevel) {
  int b = 0;
  if (style & WS_THICKFRAME) {
    b = 4;
  } else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME)) {
    b = 3;
  } else if (style & WS_BORDER) {
    b = 1;
  }
  if (exStyle & WS_EX_CLIENTEDGE) b += 2;
  if (exStyle & WS_EX_STATICEDGE) b += 1;
  // WS_CAPTION is made of two bits that also have a meaning alone, hence the comparison with the
  // whole value. A sizing border with a caption gives 4 left, right and bottom and 4+19 = 23 at
  // the top.
  int cap = (style & WS_CAPTION) == WS_CAPTION ? 19 : 0;
  (void)topLevel;
  return Frame{b, b + cap, b, b};
}

// Gives 0 when the handle is unknown or a parent on the way up no longer exists.
HWND TopLevelOf(HWND h) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = FindL(h);
  while (w && IsChildStyle(w)) w = FindL(w->parent);
  return w ? w->h : 0;
}

// Cuts the client rectangle down by the client area of each ancestor, in screen coordinates.
// WS_VISIBLE is not looked at. An unknown window leaves rect unwritten; a fully clipped one gets
// an empty rect and false.
bool VisibleClientOnScreen(HWND h, RECT* rect) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = FindL(h);
  if (!w) return false;
  POINT o = ClientOriginL(w);
  RECT cs = ClientSizeL(w);
  RECT r{o.x, o.y, o.x + cs.right, o.y + cs.bottom};
  for (Wnd* p = IsChildStyle(w) ? FindL(w->parent) : nullptr; p; p = IsChildStyle(p) ? FindL(p->parent) : nullptr) {
    POINT po = ClientOriginL(p);
    RECT ps = ClientSizeL(p);
    r = Intersect(r, RECT{po.x, po.y, po.x + ps.right, po.y + ps.bottom});
  }
  *rect = r;
  return !Empty(r);
}

bool StoredText(HWND h, std::string* text) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = FindL(h);
  if (!w) return false;
  *text = w->text;
  return true;
}

// Changes the stored text without a message or a repaint; DefWindowProc adds the repaint when it
// handles WM_SETTEXT.
void StoreText(HWND h, const std::string& text) {
  std::lock_guard<std::mutex> g(S().lock);
  if (Wnd* w = FindL(h)) w->text = text;
}

uintptr_t WindowFont(HWND h) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = FindL(h);
  return w ? w->font : 0;
}

void SetWindowFontValue(HWND h, uintptr_t font) {
  std::lock_guard<std::mutex> g(S().lock);
  if (Wnd* w = FindL(h)) w->font = font;
}

uintptr_t ClassBackground(HWND h) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = FindL(h);
  return w && w->cls ? w->cls->wc.hbrBackground : 0;
}

// Keeps exceptions of a window procedure from unwinding through the message code, which would skip
// steps such as setting done in ServeSent. A procedure that throws counts as having returned 0,
// and so does a null one.
LRESULT CallProcSafe(WNDPROC proc, HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (!proc) return 0;
  try {
    return proc(hwnd, message, wParam, lParam);
  } catch (const std::exception& e) {
    OutputDebugString((std::string("window procedure threw: ") + e.what()).c_str());
  } catch (...) {
    OutputDebugString("window procedure threw");
  }
  return 0;
}

}  // namespace internal

// ---- Classes ----
uint16_t RegisterClass(const WNDCLASS& wc) {
  // A class must have a name, a procedure and between 0 and 40000 extra bytes. CreateWindowEx
  // relies on this when it copies the procedure and sizes the extra bytes without checking again.
  if (wc.lpszClassName.empty() || !wc.lpfnWndProc || wc.cbWndExtra < 0 || wc.cbWndExtra > 40000) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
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

// Run by CreateWindowEx and GetClassInfo before they take the lock, since RegisterClass takes it
// itself.
static void EnsureSystemClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    internal::RegisterControlClasses();
    internal::RegisterDialogClass();
  });
}

bool UnregisterClass(const std::string& name, HINSTANCE) {
  std::lock_guard<std::mutex> g(S().lock);
  auto it = S().classes.find(Lower(name));
  if (it == S().classes.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return false;
  }
  for (const Slot& sl : S().slots) {
    // Compared by record and not by name. As long as one window uses the class, it stays
    // registered.
    if (sl.w && sl.w->cls == it->second) {
      SetLastError(1412);  // ERROR_CLASS_HAS_WINDOWS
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
  // out may be null when the caller just wants to know whether the class exists.
  if (out) *out = it->second->wc;
  return true;
}

std::string GetClassName(HWND h) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = CheckL(h);
  return w && w->cls ? w->cls->wc.lpszClassName : std::string();
}

// ---- Creation ----
HWND CreateWindowEx(uint32_t exStyle, const std::string& className, const std::string& windowName, uint32_t style,
                    int32_t x, int32_t y, int32_t width, int32_t height, HWND parent, uintptr_t menuOrId,
                    HINSTANCE instance, void* param) {
  EnsureSystemClasses();
  ThreadUi* t = Cur();
  HWND h;
  WNDPROC proc;
  {
    // Everything up to the filled slot happens under one lock, so other threads see either no
    // window or one that is complete and listed. The messages follow after unlocking.
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.classes.find(Lower(className));
    if (it == s.classes.end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return 0;
    }
    Wnd* pw = nullptr;
    HWND foreignOwner = 0;
    if (parent) {
      pw = FindL(parent);
      // A window of another process can own a top-level window (not parent a child).
      if (!pw && !(style & WS_CHILD) && internal::FindForeign(parent, nullptr)) {
        internal::ForeignWindow fw;
        internal::FindForeign(parent, &fw);
        // Owners are top-level windows, so a child of another process is replaced by the top-level
        // window published for it.
        foreignOwner = (fw.flags & internal::kSharedChild) && fw.root ? fw.root : parent;
      } else if (!pw) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
      }
    }
    if ((style & WS_CHILD) && !pw) {
      SetLastError(ERROR_TLW_WITH_WSCHILD);
      return 0;
    }
    auto w = std::make_shared<Wnd>();
    w->tid = t->tid;
    w->cls = it->second;
    w->proc = it->second->wc.lpfnWndProc;
    w->style = style;
    w->exStyle = exStyle;
    if (it->second->wc.lpszClassName == "#32770" || Lower(className) == "#32770") w->exStyle |= 0;
    // A default x sets y as well, and a default width sets the height too, whatever the caller
    // passed for them. On a 1024 by 768 screen the default size is 512 by 384.
    if (x == CW_USEDEFAULT) x = y = 0;
    if (width == CW_USEDEFAULT) {
      width = s.screenW / 2;
      height = s.screenH / 2;
    }
    w->rc = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
    w->text = windowName;
    w->instance = instance;
    w->extra.assign(static_cast<size_t>(it->second->wc.cbWndExtra), 0);
    if (style & WS_CHILD) {
      // The menuOrId argument is an id for a child only; for a top-level window it reaches the
      // procedure through CREATESTRUCT and is not stored as id.
      w->parent = pw->h;
      w->id = menuOrId;
    } else if (pw) {
      // Owners are always top-level windows.
      Wnd* o = pw;
      while (o && IsChildStyle(o)) o = FindL(o->parent);
      w->owner = o ? o->h : 0;
    } else {
      w->owner = foreignOwner;
    }
    uint16_t slot;
    if (internal::HandleTableOn()) {
      HWND sh = internal::AllocSharedHandle(t->tid);
      if (!sh) {
        SetLastError(1158);  // ERROR_NO_MORE_USER_HANDLES
        return 0;
      }
      slot = static_cast<uint16_t>(sh & 0xFFFF);
      // The table may move when it grows. pw stays good because the slots hold pointers to the
      // windows and not the windows themselves.
      if (s.slots.size() <= slot) s.slots.resize(slot + 1u);
      s.slots[slot].gen = static_cast<uint16_t>(sh >> 16);
    } else if (!s.freeSlots.empty()) {
      slot = s.freeSlots.back();
      s.freeSlots.pop_back();
    } else {
      if (s.slots.size() >= 0xFFFF) {
        SetLastError(1158);  // ERROR_NO_MORE_USER_HANDLES
        return 0;
      }
      slot = static_cast<uint16_t>(s.slots.size());
      s.slots.emplace_back();
    }
    Slot& sl = s.slots[slot];
    // Moves the generation on, so that handles to the slot's previous window stop matching. Values
    // run from 1 to 0xFFFE: 0 gives 1, 5 gives 6, and 0xFFFE wraps to 1, which leaves out 0, the
    // value FindL refuses. With the shared table the generation came along with the handle.
    if (!internal::HandleTableOn()) sl.gen = static_cast<uint16_t>(sl.gen % 0xFFFE + 1);
    h = (static_cast<uint32_t>(sl.gen) << 16) | slot;
    w->h = h;
    sl.w = w;
    if (style & WS_CHILD) {
      // A new child goes to the bottom of the z-order, below its older siblings, while a new
      // top-level window goes to the top of its band.
      pw->children.push_back(h);
    } else {
      RaiseInBandL(w.get());
    }
    PublishL(w.get());
    proc = w->proc;
  }
  std::string cls = className;
  CREATESTRUCT cs{param, instance, menuOrId, parent, height, width, y, x, style, windowName.c_str(), cls.c_str(),
                  exStyle};
  // A result of 0 from WM_NCCREATE or -1 from WM_CREATE stops the creation. Since CallProcSafe
  // turns an exception into 0, throwing in WM_NCCREATE fails the creation, while throwing in
  // WM_CREATE does not. IsWindow is asked in between because the procedure may have destroyed the
  // window.
  if (!internal::CallProcSafe(proc, h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
      (IsWindow(h) && SendMessage(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1)) {
    if (IsWindow(h)) DestroyWindow(h);
    SetLastError(1400);
    return 0;
  }
  if (!IsWindow(h)) return 0;
  if (style & WS_VISIBLE) {
    {
      std::lock_guard<std::mutex> g(S().lock);
      // Looked up again, since the lock was free while the two messages ran.
      if (Wnd* w = FindL(h)) InvalidateL(w, ClientSizeL(w), true);
    }
    if (!(style & WS_CHILD)) SetActiveWindow(h);
  }
  return h;
}

// A window that is being destroyed still counts as one until FreeL empties its slot, so its
// procedure can use the handle in WM_DESTROY and WM_NCDESTROY. Windows of other processes count as
// well.
bool IsWindow(HWND h) {
  {
    std::lock_guard<std::mutex> g(S().lock);
    if (Wnd* w = FindL(h)) return !(w->destroying && w->proc == nullptr);
  }
  return internal::FindForeign(h, nullptr);
}

namespace {

// The last step of destruction: it takes the handle out of each list and thread field that could
// still lead to it, and then frees the slot. The thread's timers for the window go too, so no
// WM_TIMER is made for a dead handle.
void FreeL(HWND h) {
  State& s = S();
  Wnd* w = FindL(h);
  if (!w) return;
  if (Wnd* p = FindL(w->parent)) {
    p->children.erase(std::remove(p->children.begin(), p->children.end(), h), p->children.end());
  }
  s.top.erase(std::remove(s.top.begin(), s.top.end(), h), s.top.end());
  if (ThreadUi* t = ThreadL(w->tid)) {
    t->invalid.erase(h);
    t->timers.erase(std::remove_if(t->timers.begin(), t->timers.end(), [h](const TimerRec& r) { return r.hwnd == h; }),
                    t->timers.end());
    if (t->focus == h) t->focus = 0;
    if (t->active == h) t->active = 0;
    if (t->capture == h) t->capture = 0;
  }
  if (s.foreground == h) s.foreground = 0;
  uint32_t slot = h & 0xFFFF;
  // Drops the table's reference to the window; w must not be used from here on.
  s.slots[slot].w.reset();
  if (internal::HandleTableOn()) {
    internal::ReleaseSharedHandle(h);
  } else {
    s.freeSlots.push_back(static_cast<uint16_t>(slot));
  }
}

// For a parent with one child the order is WM_DESTROY to the parent, WM_DESTROY and WM_NCDESTROY
// to the child, and WM_NCDESTROY to the parent. A parent thus still has its children at its first
// message and has lost them at its last.
void DestroyTree(HWND h) {
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> g(S().lock);
    Wnd* w = FindL(h);
    if (!w || w->destroying) return;
    w->destroying = true;
    w->style &= ~WS_VISIBLE;
  }
  SendLocal(h, WM_DESTROY, 0, 0);
  {
    std::lock_guard<std::mutex> g(S().lock);
    // Read after WM_DESTROY, since the procedure may have destroyed or added children itself. The
    // copy is needed because each child removes itself from the parent's list.
    if (Wnd* w = FindL(h)) children = w->children;
  }
  for (HWND c : children) DestroyTree(c);
  SendLocal(h, WM_NCDESTROY, 0, 0);
  internal::BackendWindowGone(h);
  std::lock_guard<std::mutex> g(S().lock);
  FreeL(h);
}

}  // namespace

// Works only on the thread that created the window. It notes what it needs from the window first,
// then destroys the owned windows, then the window with its children, and at the end hands
// activation to the owner.
bool DestroyWindow(HWND h) {
  ThreadUi* t = Cur();
  std::vector<HWND> owned;
  HWND owner = 0;
  bool wasActive = false;
  {
    std::lock_guard<std::mutex> g(S().lock);
    Wnd* w = CheckL(h);
    if (!w) return false;
    if (w->tid != t->tid) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    if (w->destroying) return true;
    // Windows do not list what they own, so the whole table is searched. The handles are collected
    // and destroyed after unlocking.
    for (const Slot& sl : S().slots) {
      if (sl.w && sl.w->owner == h && !IsChildStyle(sl.w.get())) owned.push_back(sl.w->h);
    }
    owner = w->owner;
    wasActive = t->active == h;
    // The parent has to repaint the uncovered area. This comes before the destruction, while the
    // rectangle and the visible state are still there to be read.
    if (IsVisibleL(w) && IsChildStyle(w)) {
      if (Wnd* p = FindL(w->parent)) {
        POINT po = ClientOriginL(p);
        RECT r = ScreenRectL(w);
        InvalidateL(p, RECT{r.left - po.x, r.top - po.y, r.right - po.x, r.bottom - po.y}, true);
      }
    }
  }
  for (HWND o : owned) DestroyWindow(o);
  DestroyTree(h);
  // wasActive was noted earlier because FreeL has cleared the thread's active window by now. A
  // hidden owner is not activated.
  if (wasActive && owner && IsWindowVisible(owner)) SetActiveWindow(owner);
  return true;
}

// ---- Procedures ----
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  return internal::CallProcSafe(proc, hwnd, message, wParam, lParam);
}

LRESULT DefWindowProc(HWND h, uint32_t message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE:
      return 1;
    // A null pointer sets an empty text.
    case WM_SETTEXT: {
      const char* s = reinterpret_cast<const char*>(lParam);
      internal::StoreText(h, s ? s : "");
      InvalidateRect(h, nullptr, true);
      return 1;
    }
    case WM_GETTEXT: {
      std::string s;
      if (!internal::StoredText(h, &s) || wParam == 0 || !lParam) return 0;
      // wParam is the buffer size with room for the final zero. For "hello" and a size of 4,
      // min(5, 3) = 3 bytes are copied, the zero follows, and 3 is returned.
      size_t n = std::min<size_t>(s.size(), wParam - 1);
      std::memcpy(reinterpret_cast<char*>(lParam), s.data(), n);
      reinterpret_cast<char*>(lParam)[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      std::string s;
      internal::StoredText(h, &s);
      return static_cast<LRESULT>(s.size());
    }
    case WM_CLOSE:
      DestroyWindow(h);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of a system command are reserved for the system, so they are masked off
      // before comparing.
      if ((wParam & 0xFFF0) == SC_CLOSE) SendMessage(h, WM_CLOSE, 0, 0);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // BeginPaint validates the window and has the frame and background drawn, which is all that
      // a window without painting of its own needs.
      BeginPaint(h, &ps);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_NCPAINT:
      internal::BackendDrawFrame(h);
      return 0;
    case WM_ERASEBKGND:
      internal::BackendEraseBackground(h, wParam);
      // Tells BeginPaint that the background is done, so it reports fErase as false.
      return 1;
    case WM_SETFONT:
      internal::SetWindowFontValue(h, wParam);
      if (lParam) InvalidateRect(h, nullptr, true);
      return 0;
    case WM_GETFONT:
      return static_cast<LRESULT>(internal::WindowFont(h));
    case WM_HELP: {
      HWND p = GetParent(h);
      // The WS_CHILD test is needed because GetParent gives the owner for a top-level window, and
      // help requests stop at the top-level window.
      if (p && (GetWindowLongPtr(h, GWL_STYLE) & WS_CHILD)) return SendMessage(p, WM_HELP, wParam, lParam);
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam == VK_F1) {
        // Windows' help key: the focus window asks, parents pass it up.
        SendMessage(h, WM_HELP, 0, 0);
      }
      return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
      return 0;
    default:
      return 0;
  }
}

intptr_t GetWindowLongPtr(HWND h, int index) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = CheckL(h);
  if (!w) return 0;
  switch (index) {
    case GWLP_WNDPROC:
      return reinterpret_cast<intptr_t>(w->proc);
    case GWLP_HINSTANCE:
      return reinterpret_cast<intptr_t>(w->instance);
    case GWLP_HWNDPARENT:
      return IsChildStyle(w) ? w->parent : w->owner;
    case GWLP_ID:
      return static_cast<intptr_t>(w->id);
    case GWL_STYLE:
      return static_cast<intptr_t>(w->style);
    case GWL_EXSTYLE:
      return static_cast<intptr_t>(w->exStyle);
    case GWLP_USERDATA:
      return w->userData;
    default:
      break;
  }
  // Other indexes are byte offsets into the class's extra bytes, and a whole intptr_t has to fit.
  // With 16 extra bytes and 8-byte values, offsets 0 to 8 are valid.
  if (index < 0 || static_cast<size_t>(index) + sizeof(intptr_t) > w->extra.size()) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  intptr_t v;
  // Copied bytewise because the offset need not be aligned for an intptr_t.
  std::memcpy(&v, w->extra.data() + index, sizeof v);
  return v;
}

intptr_t SetWindowLongPtr(HWND h, int index, intptr_t value) {
  // An old value of 0 is a valid result, so the error is cleared first; a caller can then tell 0
  // as a value from 0 as a failure.
  SetLastError(0);
  bool restyled = false;
  intptr_t old = 0;
  {
    std::lock_guard<std::mutex> g(S().lock);
    Wnd* w = CheckL(h);
    if (!w) return 0;
    switch (index) {
      case GWLP_WNDPROC:
        // A null procedure is refused, so a window keeps a procedure that can be called for as
        // long as it lives.
        if (!value) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return 0;
        }
        old = reinterpret_cast<intptr_t>(w->proc);
        w->proc = reinterpret_cast<WNDPROC>(value);
        return old;
      case GWLP_HINSTANCE:
        old = reinterpret_cast<intptr_t>(w->instance);
        w->instance = reinterpret_cast<HINSTANCE>(value);
        return old;
      case GWLP_HWNDPARENT:
        if (IsChildStyle(w)) {
          old = w->parent;
        } else {
          old = w->owner;
          Wnd* o = value ? FindL(static_cast<HWND>(value)) : nullptr;
          while (o && IsChildStyle(o)) o = FindL(o->parent);
          internal::ForeignWindow fw;
          if (!o && value && internal::FindForeign(static_cast<HWND>(value), &fw)) {
            w->owner = (fw.flags & internal::kSharedChild) && fw.root ? fw.root : static_cast<HWND>(value);
          } else {
            // A window is not made its own owner, because the owner walk in GetAncestor would then
            // not end. An owner that cannot be found clears the field.
            w->owner = o && o != w ? o->h : 0;
          }
        }
        return old;
      case GWLP_ID:
        old = static_cast<intptr_t>(w->id);
        w->id = static_cast<uintptr_t>(value);
        return old;
      case GWL_STYLE:
        old = static_cast<intptr_t>(w->style);
        w->style = static_cast<uint32_t>(value);
        restyled = true;
        break;
      case GWL_EXSTYLE:
        old = static_cast<intptr_t>(w->exStyle);
        w->exStyle = static_cast<uint32_t>(value);
        restyled = true;
        break;
      case GWLP_USERDATA:
        old = w->userData;
        w->userData = value;
        return old;
      default:
        if (index < 0 || static_cast<size_t>(index) + sizeof(intptr_t) > w->extra.size()) {
          SetLastError(ERROR_INVALID_INDEX);
          return 0;
        }
        std::memcpy(&old, w->extra.data() + index, sizeof old);
        std::memcpy(w->extra.data() + index, &value, sizeof value);
        return old;
    }
  }
  // Visible, disabled, minimized and topmost are read from the style bits by other processes'
  // lookups, so changed bits are published again.
  if (restyled) {
    std::lock_guard<std::mutex> g(S().lock);
    if (const Wnd* w = FindL(h)) PublishL(w);
  }
  return old;
}

uintptr_t GetClassLongPtr(HWND h, int index) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = CheckL(h);
  if (!w || !w->cls) return 0;
  switch (index) {
    case -24:  // GCLP_WNDPROC
      return reinterpret_cast<uintptr_t>(w->cls->wc.lpfnWndProc);
    case -10:  // GCLP_HBRBACKGROUND
      return w->cls->wc.hbrBackground;
    case -26:  // GCL_STYLE
      return w->cls->wc.style;
    case -32:  // GCW_ATOM
      return w->cls->atom;
    default:
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
  }
}

bool SetProp(HWND h, const std::string& name, intptr_t value) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = CheckL(h);
  if (!w) return false;
  w->props[Lower(name)] = value;
  return true;
}

// An unknown window and an unknown name both give 0 without setting an error, so a property stored
// as 0 looks the same as a missing one.
intptr_t GetProp(HWND h, const std::string& name) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = FindL(h);
  if (!w) return 0;
  auto it = w->props.find(Lower(name));
  return it == w->props.end() ? 0 : it->second;
}

intptr_t RemoveProp(HWND h, const std::string& name) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = FindL(h);
  if (!w) return 0;
  auto it = w->props.find(Lower(name));
  if (it == w->props.end()) return 0;
  intptr_t v = it->second;
  w->props.erase(it);
  return v;
}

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
    // The thread has ended: the send counts as delivered with result 0 instead of waiting for an
    // answer that cannot come.
    if (!t || t->dead) {
      *result = 0;
      return true;
    }
    t->sent.push_back(item);
  }
  WakeThread(tid);
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Served before each wait. If the other thread is itself waiting in a send to this one, this
    // is what lets it go on to answer the item.
    ServeSent(me);
    if (item->done.load()) break;
    uint32_t left = INFINITE;
    if (timeoutMs != INFINITE) {
      auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                       .count();
      if (spent >= timeoutMs) {
        // Withdraw the item when it was not taken yet.
        std::lock_guard<std::mutex> g(S().lock);
        if (ThreadUi* t = ThreadL(tid)) {
          // Taking an item off happens under the same lock, so after this the item is either
          // withdrawn for good or already in the receiver's hands.
          t->sent.erase(std::remove(t->sent.begin(), t->sent.end(), item), t->sent.end());
        }
        // The receiver may have finished between the last test and this one, and then its result
        // is used. If it is still at work, the caller gets a timeout although the message is being
        // handled.
        if (!item->done.load()) {
          SetLastError(ERROR_TIMEOUT);
          return false;
        }
        break;
      }
      // Only the rest is waited for: with a limit of 500 ms and 120 ms gone, 380 ms remain.
      // Without this each served message would start the limit anew.
      left = static_cast<uint32_t>(timeoutMs - spent);
    }
    Waitable* objs[] = {&item->doneEvent};
    MsgWaitForMultipleObjects(objs, 1, false, left, QS_SENDMESSAGE);
  }
  *result = item->result;
  return true;
}

bool SendAny(HWND h, uint32_t message, WPARAM wParam, LPARAM lParam, uint32_t timeoutMs, LRESULT* result) {
  *result = 0;
  if (h == HWND_BROADCAST) {
    // The handles come as a copy, so windows can come and go while the messages run. The single
    // results are dropped.
    for (HWND t : EnumTopLevelWindows()) SendMessage(t, message, wParam, lParam);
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
  // A send within the thread is a direct call and bypasses the queue, and the timeout has no
  // effect on it. Another thread's window is answered by that thread in ServeSent.
  if (tid == me->tid) {
    *result = SendLocal(h, message, wParam, lParam);
    return true;
  }
  return SendAcross(tid, h, message, wParam, lParam, timeoutMs, result);
}

struct AcceptSet {
  bool threadOnly = false;
  std::vector<HWND> windows;
};

// The window filter of PeekMessage. It serves as the test for posted messages, and is also called
// directly with a Msg that has just hwnd filled in, for paint and timer messages.
bool AcceptMsg(const Msg& m, void* ctx) {
  auto* a = static_cast<AcceptSet*>(ctx);
  if (a->threadOnly) return m.hwnd == 0;
  return std::find(a->windows.begin(), a->windows.end(), m.hwnd) != a->windows.end();
}

// Both limits 0 means no filter.
bool InRange(uint32_t message, uint32_t lo, uint32_t hi) {
  return (lo == 0 && hi == 0) || (message >= lo && message <= hi);
}

void CallHooks(ThreadUi* t, Msg* m, uint32_t removeFlags);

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

bool PostMessage(HWND h, uint32_t message, WPARAM wParam, LPARAM lParam) {
  // Without a window the message goes to the calling thread itself and carries hwnd 0, which
  // HWND_THREAD_ONLY in PeekMessage picks out.
  if (h == 0) return PostThreadMessage(Cur()->tid, message, wParam, lParam, 0);
  if (h == HWND_BROADCAST) {
    for (HWND t : EnumTopLevelWindows()) PostMessage(t, message, wParam, lParam);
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

bool InSendMessage() { return Cur()->inSend > 0; }

// Looks for work in a fixed order: messages sent by other threads are answered, then posted
// messages, then WM_PAINT, then WM_TIMER. Paint and timer messages are not stored in a queue but
// made up here from the window and timer state, so they come up only when nothing posted matches.
bool PeekMessage(Msg* msg, HWND hwnd, uint32_t filterMin, uint32_t filterMax, uint32_t removeFlags) {
  ThreadUi* t = Cur();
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
    // A window filter covers the window's descendants too, as UpdateWindow needs in order to paint
    // the children.
    CollectDescendantsL(w, &accept.windows);
  }
  Msg m{};
  bool remove = (removeFlags & PM_REMOVE) != 0;
  if (PeekMessageIf(&m, filterMin, filterMax, removeFlags, filtered ? AcceptMsg : nullptr, &accept)) {
    // Key state follows the messages as they are removed, so GetKeyState matches the input the
    // program has processed. Peeking without removal leaves it alone.
    if (remove && (m.message == WM_KEYDOWN || m.message == WM_KEYUP || m.message == WM_SYSKEYDOWN ||
                   m.message == WM_SYSKEYUP) && m.wParam < 256) {
      t->keys[m.wParam] = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
    }
    // Runs before the message is copied out, so a change the hook makes to it reaches the caller.
    CallHooks(t, &m, removeFlags);
    if (msg) *msg = m;
    return true;
  }
  if (accept.threadOnly) return false;
  // Paint: parents before their children, so children paint over them.
  if (InRange(WM_PAINT, filterMin, filterMax)) {
    HWND found = 0;
    {
      std::lock_guard<std::mutex> g(S().lock);
      // The set is ordered by handle value and says nothing about the tree, so the first match may
      // be a child whose parent also waits to be painted. The upward walk below corrects that.
      for (HWND h : t->invalid) {
        Wnd* w = FindL(h);
        if (!w || !IsVisibleL(w)) continue;
        if (filtered && !AcceptMsg(Msg{h, 0, 0, 0, 0}, &accept)) continue;
        // Prefer the outermost invalid ancestor.
        Wnd* best = w;
        for (Wnd* p = IsChildStyle(w) ? FindL(w->parent) : nullptr; p; p = IsChildStyle(p) ? FindL(p->parent) : nullptr) {
          // best is overwritten at each step up, so the walk ends with the outermost invalid
          // ancestor that passes the filter. Valid ancestors in between are stepped over.
          if (p->invalid && IsVisibleL(p) && (!filtered || AcceptMsg(Msg{p->h, 0, 0, 0, 0}, &accept))) best = p;
        }
        found = best->h;
        break;
      }
    }
    if (found) {
      // The window is not validated here. It stays invalid until BeginPaint or DispatchMessage
      // clears it, so peeking again before that gives the same message.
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
        // The timer that has been due longest comes first, so a fast timer cannot keep a slower
        // one from its turn.
        if (!best || tr.due < best->due) best = &tr;
      }
      if (best) {
        m = Msg{best->hwnd, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc), static_cast<uint32_t>(now)};
        // Counted from now and not from the missed deadline, so late ticks merge into one. A 100
        // ms timer due at 1000 and fetched at 1350 is next due at 1450. A peek without removal
        // leaves the timer due.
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

int GetMessage(Msg* msg, HWND hwnd, uint32_t filterMin, uint32_t filterMax) {
  // Checked here because PeekMessage gives false both for a bad window and for no message, and the
  // loop below would go on waiting.
  if (hwnd && hwnd != HWND_THREAD_ONLY && !IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  Msg m{};
  bool filtered = hwnd != 0 || filterMin != 0 || filterMax != 0;
  for (;;) {
    if (PeekMessage(&m, hwnd, filterMin, filterMax, PM_REMOVE)) {
      if (msg) *msg = m;
      // WM_QUIT gives 0, which ends the usual loop; the message itself is still copied out.
      return m.message == WM_QUIT ? 0 : 1;
    }
    // A filtered wait cannot tell new matching messages from others that
    // stay queued, so it looks again in short slices.
    MsgWaitForMultipleObjects(nullptr, 0, false, filtered ? 5 : INFINITE, QS_ALLINPUT);
  }
}

bool TranslateMessage(const Msg* m) {
  if (!m || (m->message != WM_KEYDOWN && m->message != WM_SYSKEYDOWN)) return false;
  uint32_t vk = static_cast<uint32_t>(m->wParam);
  uint32_t ch = 0;
  if (vk == VK_RETURN || vk == VK_ESCAPE || vk == VK_TAB || vk == VK_BACK || vk == VK_SPACE) {
    ch = vk;
  } else if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) {
    // Letter keys give lower-case characters: 'A' is 65, and 65+32 = 97 is 'a'. Digits have the
    // same code as key and as character.
    ch = vk >= 'A' ? vk + ('a' - 'A') : vk;
  }
  if (!ch) return false;
  // Posted and not sent, so the character arrives as a message of its own after the key message
  // that is being handled.
  PostThreadMessage(Cur()->tid, m->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR, ch, m->lParam, m->hwnd);
  return true;
}

LRESULT DispatchMessage(const Msg* m) {
  if (!m) return 0;
  // lParam carries the timer's procedure, placed there by PeekMessage. It is called instead of the
  // window procedure, so a timer without a window works as well.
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
    Wnd* w = CheckL(m->hwnd);
    if (!w) return 0;
    // A window procedure runs on the thread that created its window; a message fetched elsewhere
    // is refused.
    if (w->tid != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
    proc = w->proc;
  }
  LRESULT r = internal::CallProcSafe(proc, m->hwnd, m->message, m->wParam, m->lParam);
  if (m->message == WM_PAINT) {
    // A procedure that did not paint must not get the same WM_PAINT for ever.
    std::lock_guard<std::mutex> g(S().lock);
    // Looked up again, because the procedure may have destroyed the window while it handled the
    // message.
    if (Wnd* w = FindL(m->hwnd); w && w->invalid) ValidateL(w);
  }
  return r;
}

uint32_t MsgWaitForMultipleObjectsEx(Waitable* const* objects, size_t count, uint32_t timeoutMs, uint32_t wakeMask,
                                     uint32_t) {
  ThreadUi* t = Cur();
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    ServeSent(t);
    uint32_t left = timeoutMs;
    if (timeoutMs != INFINITE) {
      auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                       .count();
      // The time already used is taken off, so that a stream of sent messages cannot stretch the
      // limit.
      left = spent >= timeoutMs ? 0 : static_cast<uint32_t>(timeoutMs - spent);
    }
    // Sent messages wake the wait even when the caller did not ask for them; otherwise a thread
    // waiting here would leave the sender blocked.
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

uint32_t RegisterWindowMessage(const std::string& name) {
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // FNV-1a of the lower-case name: the same number in every process.
  std::string key = Lower(name);
  uint32_t hash = 2166136261u;
  for (unsigned char c : key) hash = (hash ^ c) * 16777619u;
  // Keeps ids in 0xC000 to 0xFFFF, the 0x4000 values that registered messages use.
  uint32_t id = 0xC000 + hash % 0x4000;
  std::lock_guard<std::mutex> g(S().lock);
  for (;;) {
    auto it = S().registered.find(id);
    if (it == S().registered.end()) {
      S().registered[id] = key;
      return id;
    }
    // The stored name tells a repeated registration, which gets the same id, from a different name
    // that happens to share the number.
    if (it->second == key) return id;
    id = id == 0xFFFF ? 0xC000 : id + 1;  // collision: next free number
  }
}

// ---- Timers ----
uint32_t UiClockNow() { return static_cast<uint32_t>(Now64()); }
void SetVirtualClock(bool on) {
  // Starts from the current reading, so time does not jump when the virtual clock is switched on.
  // Switching it on twice does not reset it.
  if (on && !gVirtual.load()) gVirtualNow.store(Now64());
  gVirtual.store(on);
}
bool VirtualClockOn() { return gVirtual.load(); }

void AdvanceVirtualClock(uint32_t ms) {
  gVirtualNow.fetch_add(ms);
  std::vector<uint32_t> tids;
  {
    std::lock_guard<std::mutex> g(S().lock);
    // The ids are copied so that the waking happens without the lock. A thread that has slept has
    // to look at its timers again, since no wait runs out by itself under this clock.
    for (auto& [tid, t] : S().threads) tids.push_back(tid);
  }
  for (uint32_t tid : tids) WakeThread(tid);
}

uint32_t NextTimerDue() {
  ThreadUi* t = Cur();
  std::lock_guard<std::mutex> g(S().lock);
  uint64_t now = Now64();
  uint64_t best = UINT64_MAX;
  for (const TimerRec& tr : t->timers) best = std::min(best, tr.due);
  if (best == UINT64_MAX) return INFINITE;
  // 0 means that a timer is due already. The upper limit keeps a far deadline from being mistaken
  // for INFINITE, which stands for no timers at all.
  return best <= now ? 0 : static_cast<uint32_t>(std::min<uint64_t>(best - now, INFINITE - 1));
}

uintptr_t SetTimer(HWND h, uintptr_t id, uint32_t elapseMs, TIMERPROC proc) {
  ThreadUi* t = Cur();
  // Windows' limits: at least 10 ms, at most 0x7FFFFFFF.
  elapseMs = std::clamp<uint32_t>(elapseMs, 10, 0x7FFFFFFF);
  std::lock_guard<std::mutex> g(S().lock);
  if (h) {
    Wnd* w = CheckL(h);
    if (!w) return 0;
    if (w->tid != t->tid) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  } else {
    // For a thread timer the given id counts only when such a timer exists and is to be changed.
    // Otherwise a new id is made, skipping those in use, and the caller has to keep the returned
    // one for KillTimer.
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
    // Setting a timer that exists replaces its period and procedure and starts its wait again,
    // instead of adding a second one.
    if (tr.hwnd == h && tr.id == id) {
      tr.period = elapseMs;
      tr.due = due;
      tr.proc = proc;
      return id;
    }
  }
  t->timers.push_back(TimerRec{h, id, elapseMs, due, proc});
  // A newly added window timer may have the id 0; it reports 1, since 0 would read as a failure.
  return id ? id : 1;
}

bool KillTimer(HWND h, uintptr_t id) {
  ThreadUi* t = Cur();
  std::lock_guard<std::mutex> g(S().lock);
  auto it = std::find_if(t->timers.begin(), t->timers.end(),
                         [&](const TimerRec& r) { return r.hwnd == h && r.id == id; });
  if (it == t->timers.end()) {
    SetLastError(h && !FindL(h) ? ERROR_INVALID_WINDOW_HANDLE : 1402);  // ERROR_INVALID_TIMER... 
    return false;
  }
  t->timers.erase(it);
  return true;
}

// ---- Hooks ----
namespace {
// Calls the newest hook only. The older ones run if that hook passes the message on through
// CallNextHookEx. The lock is released first because a hook may call back into these functions.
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
}  // namespace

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
  HHOOK h = S().nextHook++;
  // Put in front, as CallHooks starts with the first entry and CallNextHookEx goes towards the
  // end.
  t->hooks.insert(t->hooks.begin(), HookRec{h, proc});
  return h;
}

bool UnhookWindowsHookEx(HHOOK hook) {
  std::lock_guard<std::mutex> g(S().lock);
  for (auto& [tid, t] : S().threads) {
    auto it = std::find_if(t->hooks.begin(), t->hooks.end(), [hook](const HookRec& r) { return r.h == hook; });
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
    // Uses tUi directly because Cur may take the lock, which is already held here. A thread
    // without state has no hooks to go on to.
    ThreadUi* t = tUi;
    if (!t) return 0;
    for (size_t i = 0; i < t->hooks.size(); ++i) {
      if (t->hooks[i].h == hook) {
        // The procedure after the given hook is next, that is the one installed before it. The
        // last one, or a hook that has been removed, ends the chain with 0.
        if (i + 1 < t->hooks.size()) next = t->hooks[i + 1].proc;
        break;
      }
    }
  }
  return next ? next(code, wParam, lParam) : 0;
}

// ---- Painting ----
bool InvalidateRect(HWND h, const RECT* rect, bool erase) {
  std::lock_guard<std::mutex> g(S().lock);
  // Handle 0 stands for the whole screen: all top-level windows are invalidated in full, whatever
  // rect and erase say.
  if (h == 0) {
    for (HWND t : S().top) {
      if (Wnd* w = FindL(t)) InvalidateL(w, ClientSizeL(w), true);
    }
    return true;
  }
  Wnd* w = CheckL(h);
  if (!w) return false;
  InvalidateL(w, rect ? *rect : ClientSizeL(w), erase);
  // An area outside the client rectangle leaves the window valid, and then there is no reason to
  // wake its thread.
  if (w->invalid) WakeThreadQueue(w->tid);
  return true;
}

bool ValidateRect(HWND h, const RECT* rect) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = CheckL(h);
  if (!w) return false;
  if (!rect) {
    ValidateL(w);
  } else if (w->invalid) {
    // The bounding box shrinks only when the validated part covers it.
    RECT i = Intersect(w->inval, *rect);
    // With {0,0,100,100} pending, validating {0,0,100,50} changes nothing, while {0,0,200,200}
    // clears it. One box cannot describe what would be left over, so a partial validation keeps
    // all of it.
    if (i.left == w->inval.left && i.top == w->inval.top && i.right == w->inval.right &&
        i.bottom == w->inval.bottom) {
      ValidateL(w);
    }
  }
  return true;
}

// Reading the area does not validate it. The result tells whether anything is pending, and rect is
// emptied when nothing is.
bool GetUpdateRect(HWND h, RECT* rect, bool) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = CheckL(h);
  if (!w) return false;
  if (rect) *rect = w->invalid ? w->inval : RECT{0, 0, 0, 0};
  return w->invalid;
}

// Fetches and dispatches WM_PAINT for this window and its descendants until none is left. The loop
// comes to an end because DispatchMessage validates a window even when its procedure did not
// paint.
bool UpdateWindow(HWND h) {
  {
    std::lock_guard<std::mutex> g(S().lock);
    Wnd* w = CheckL(h);
    if (!w) return false;
    if (w->tid != GetCurrentThreadId()) return true;
  }
  // Paint the window and then its children, as the queue would.
  Msg m;
  while (PeekMessage(&m, h, WM_PAINT, WM_PAINT, PM_REMOVE)) DispatchMessage(&m);
  return true;
}

bool RedrawWindow(HWND h, const RECT* rect, void*, uint32_t flags) {
  if (!h) h = 0;
  if (flags & RDW_INVALIDATE) {
    if (!InvalidateRect(h, rect, (flags & RDW_ERASE) != 0)) return false;
    if (flags & RDW_FRAME) {
      std::lock_guard<std::mutex> g(S().lock);
      if (Wnd* w = FindL(h)) w->frameDirty = true;
    }
  }
  // Validation comes after invalidation and the immediate painting last, so when flags are
  // combined the painting sees the final state.
  if (flags & RDW_VALIDATE) ValidateRect(h, rect);
  if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) return UpdateWindow(h);
  return IsWindow(h);
}

uintptr_t BeginPaint(HWND h, PAINTSTRUCT* ps) {
  bool erase, frame, top;
  RECT inval;
  {
    std::lock_guard<std::mutex> g(S().lock);
    Wnd* w = CheckL(h);
    if (!w) return 0;
    // A caller that paints without anything pending gets the whole client area, with the
    // background erased.
    erase = w->erase || !w->invalid;
    inval = w->invalid ? w->inval : ClientSizeL(w);
    frame = w->frameDirty;
    top = !IsChildStyle(w);
    // Both marks are cleared before any message goes out, so what the procedure invalidates while
    // painting is kept for the next WM_PAINT and not lost.
    w->frameDirty = false;
    ValidateL(w);
  }
  if (frame) SendMessage(h, WM_NCPAINT, 1, 0);
  (void)top;
  uintptr_t dc = internal::BackendBeginPaint(h, inval);
  bool erased = false;
  // The window's procedure draws the background, and its answer decides fErase: true there means
  // that erasing was asked for but not done, and is left to the painting code.
  if (erase && dc) erased = SendMessage(h, WM_ERASEBKGND, dc, 0) != 0;
  if (ps) {
    ps->hdc = dc;
    ps->fErase = erase && !erased;
    ps->rcPaint = inval;
  }
  return dc;
}

bool EndPaint(HWND h, const PAINTSTRUCT* ps) {
  if (ps && ps->hdc) internal::BackendEndPaint(h, ps->hdc);
  return true;
}

uintptr_t GetDC(HWND h) {
  RECT r{};
  if (h) {
    std::lock_guard<std::mutex> g(S().lock);
    Wnd* w = CheckL(h);
    if (!w) return 0;
    // The whole client area is handed over, whatever is invalid; the window's invalid state is not
    // touched. For the screen, h is 0 and the rectangle stays empty.
    r = ClientSizeL(w);
  }
  return internal::BackendBeginPaint(h, r);
}

uintptr_t GetWindowDC(HWND h) {
  if (!h) return GetDC(0);
  {
    std::lock_guard<std::mutex> g(S().lock);
    if (!CheckL(h)) return 0;
  }
  return internal::BackendWindowDC(h);
}

int ReleaseDC(HWND h, uintptr_t hdc) {
  (void)h;
  return hdc && DeleteDC(hdc) ? 1 : 0;
}

// ---- Window management ----
bool ShowWindow(HWND h, int cmd) {
  bool was, show, child;
  {
    std::lock_guard<std::mutex> g(S().lock);
    Wnd* w = CheckL(h);
    if (!w) return false;
    was = (w->style & WS_VISIBLE) != 0;
    // Minimizing hides the window here and records WS_MINIMIZE in the style, whereas
    // SW_SHOWMINIMIZED sets the same bit and keeps it shown.
    show = cmd != SW_HIDE && cmd != SW_MINIMIZE;
    child = IsChildStyle(w);
    if (cmd == SW_MINIMIZE || cmd == SW_SHOWMINIMIZED) w->style |= WS_MINIMIZE;
    if (cmd == SW_RESTORE || cmd == SW_SHOWNORMAL || cmd == SW_SHOWDEFAULT) w->style &= ~WS_MINIMIZE;
    if (show == was) {
      // Hiding a hidden window ends here. Showing a visible one goes on, so that it is repainted
      // and, depending on the command, activated.
      if (!show) return was;
    }
  }
  // Sent before the style changes and without the lock, so the procedure still sees the old state.
  // It may destroy the window, hence the new lookup below.
  if (show != was) SendMessage(h, WM_SHOWWINDOW, show ? 1 : 0, 0);
  HWND focusToDrop = 0;
  {
    std::lock_guard<std::mutex> g(S().lock);
    Wnd* w = FindL(h);
    if (!w) return was;
    if (show) {
      w->style |= WS_VISIBLE;
      w->frameDirty = true;
      InvalidateL(w, ClientSizeL(w), true);
    } else {
      w->style &= ~WS_VISIBLE;
      if (child) {
        if (Wnd* p = FindL(w->parent)) {
          POINT po = ClientOriginL(p);
          RECT r = ScreenRectL(w);
          // The area the child covered is the parent's to repaint. The screen rectangle minus the
          // parent's client origin gives the client coordinates that InvalidateL expects.
          InvalidateL(p, RECT{r.left - po.x, r.top - po.y, r.right - po.x, r.bottom - po.y}, true);
        }
      }
      if (ThreadUi* t = ThreadL(w->tid)) {
        // The focus may sit in a child further down, so the walk goes up from the focus window to
        // see whether it passes the one being hidden.
        for (Wnd* f = FindL(t->focus); f; f = IsChildStyle(f) ? FindL(f->parent) : nullptr) {
          if (f == w) {
            focusToDrop = t->focus;
            break;
          }
        }
      }
    }
  }
  {
    std::lock_guard<std::mutex> g(S().lock);
    if (Wnd* w = FindL(h)) {
      PublishL(w);
      for (HWND c : w->children) {  // children's visibility follows
        if (const Wnd* cw = FindL(c)) PublishL(cw);
      }
    }
  }
  if (focusToDrop) SetFocus(0);
  if (show && !child && cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE && GetWindowThreadProcessId(h, nullptr) == GetCurrentThreadId()) {
    SetActiveWindow(h);
  }
  // The result is the former visibility and not a sign of success: false is normal for the first
  // ShowWindow of a window created hidden.
  return was;
}

namespace {
// State bits of another process's window; false when it is none.
bool ForeignFlag(HWND h, uint32_t bit, bool* out) {
  internal::ForeignWindow fw;
  if (!internal::FindForeign(h, &fw)) return false;
  *out = (fw.flags & bit) != 0;
  return true;
}
}  // namespace

bool IsWindowVisible(HWND h) {
  {
    std::lock_guard<std::mutex> g(S().lock);
    if (Wnd* w = FindL(h)) return IsVisibleL(w);
  }
  bool v = false;
  // The flag published for a window already takes its ancestors into account, as PublishL fills it
  // from IsVisibleL.
  return ForeignFlag(h, internal::kSharedVisible, &v) && v;
}

bool IsIconic(HWND h) {
  {
    std::lock_guard<std::mutex> g(S().lock);
    if (Wnd* w = FindL(h)) return (w->style & WS_MINIMIZE) != 0;
  }
  bool v = false;
  return ForeignFlag(h, internal::kSharedMinimized, &v) && v;
}

bool EnableWindow(HWND h, bool enable) {
  bool wasDisabled;
  HWND dropFocus = 0;
  {
    std::lock_guard<std::mutex> g(S().lock);
    Wnd* w = FindL(h);
    if (!w) {
      // Another process's window: its owner applies the change when it next
      // takes messages; everyone sees the new state at once.
      bool was = false;
      if (internal::RequestEnable(h, enable, &was)) return was;
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    wasDisabled = (w->style & WS_DISABLED) != 0;
    // No change means no repaint and no WM_ENABLE. Asking to enable an enabled window compares
    // false with false and returns false.
    if (wasDisabled == !enable) return wasDisabled;
    if (enable) {
      w->style &= ~WS_DISABLED;
    } else {
      w->style |= WS_DISABLED;
      if (ThreadUi* t = ThreadL(w->tid)) {
        for (Wnd* f = FindL(t->focus); f; f = IsChildStyle(f) ? FindL(f->parent) : nullptr) {
          if (f == w) {
            dropFocus = t->focus;
            break;
          }
        }
      }
    }
    InvalidateL(w, ClientSizeL(w), true);
    PublishL(w);
  }
  // SetFocus acts on the calling thread, so it is called only when that thread owns the window.
  if (dropFocus && GetWindowThreadProcessId(h, nullptr) == GetCurrentThreadId()) SetFocus(0);
  SendMessage(h, WM_ENABLE, enable ? 1 : 0, 0);
  // Tells whether the window was disabled before, not whether the call worked.
  return wasDisabled;
}

bool IsWindowEnabled(HWND h) {
  {
    std::lock_guard<std::mutex> g(S().lock);
    if (Wnd* w = FindL(h)) return !(w->style & WS_DISABLED);
  }
  bool disabled = true;
  // A window that is found nowhere counts as not enabled.
  return ForeignFlag(h, internal::kSharedDisabled, &disabled) && !disabled;
}

bool SetWindowText(HWND h, const std::string& text) {
  if (!IsWindow(h)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  // Goes through the window's procedure, so a control can react to its new text. The pointer stays
  // valid because the send returns only after the message was handled.
  return SendMessage(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str())) != 0;
}

std::string GetWindowText(HWND h) {
  LRESULT n = SendMessage(h, WM_GETTEXTLENGTH, 0, 0);
  if (n <= 0) return std::string();
  // One byte more than the length, because WM_GETTEXT counts the final zero as part of the buffer.
  std::string buf(static_cast<size_t>(n) + 1, '\0');
  LRESULT got = SendMessage(h, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()));
  // The text may change between the two messages, and a procedure may return any number, so the
  // result is held between 0 and the length first reported.
  buf.resize(static_cast<size_t>(std::clamp<LRESULT>(got, 0, n)));
  return buf;
}

int GetWindowTextLength(HWND h) { return static_cast<int>(SendMessage(h, WM_GETTEXTLENGTH, 0, 0)); }

bool GetWindowRect(HWND h, RECT* rect) {
  {
    std::lock_guard<std::mutex> g(S().lock);
    if (Wnd* w = FindL(h)) {
      if (!rect) return false;
      *rect = ScreenRectL(w);
      return true;
    }
  }
  // Of another process's windows only top-level ones publish where they are.
  internal::ForeignWindow fw;
  if (!internal::FindForeign(h, &fw) || (fw.flags & internal::kSharedChild) ||
      !(fw.flags & internal::kSharedPublished)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (!rect) return false;
  *rect = fw.rect;
  return true;
}

bool GetClientRect(HWND h, RECT* rect) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = CheckL(h);
  if (!w || !rect) return false;
  *rect = ClientSizeL(w);
  return true;
}

bool ScreenToClient(HWND h, POINT* pt) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = CheckL(h);
  if (!w || !pt) return false;
  POINT o = ClientOriginL(w);
  pt->x -= o.x;
  pt->y -= o.y;
  return true;
}

bool ClientToScreen(HWND h, POINT* pt) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = CheckL(h);
  if (!w || !pt) return false;
  POINT o = ClientOriginL(w);
  pt->x += o.x;
  pt->y += o.y;
  return true;
}

// Handle 0 on either side stands for the screen. The shift is the difference of the two client
// origins: from a window whose client area starts at 104,123 to the screen, 5,5 becomes 109,128.
// The shift is also returned, x in the low and y in the high half.
int MapWindowPoints(HWND from, HWND to, POINT* points, uint32_t count) {
  std::lock_guard<std::mutex> g(S().lock);
  POINT a{0, 0}, b{0, 0};
  if (from) {
    Wnd* w = CheckL(from);
    if (!w) return 0;
    a = ClientOriginL(w);
  }
  if (to) {
    Wnd* w = CheckL(to);
    if (!w) return 0;
    b = ClientOriginL(w);
  }
  int dx = a.x - b.x, dy = a.y - b.y;
  for (uint32_t i = 0; points && i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  return (dy << 16) | (dx & 0xFFFF);
}

// Changes position, size and order under one lock, then sends messages without it. WM_MOVE and
// WM_SIZE go out only for what really changed, so repeating a call with the same numbers does not
// send them again.
bool SetWindowPos(HWND h, HWND after, int32_t x, int32_t y, int32_t cx, int32_t cy, uint32_t flags) {
  bool sized = false, moved = false;
  {
    std::lock_guard<std::mutex> g(S().lock);
    State& s = S();
    Wnd* w = CheckL(h);
    if (!w) return false;
    RECT old = w->rc;
    // Old place of a child must be repainted by its parent.
    if (IsChildStyle(w) && !(flags & SWP_NOREDRAW) && IsVisibleL(w) && !((flags & SWP_NOMOVE) && (flags & SWP_NOSIZE))) {
      // rc of a child is in the parent's client coordinates already and needs no conversion. This
      // has to come before rc is changed.
      if (Wnd* p = FindL(w->parent)) InvalidateL(p, old, true);
    }
    if (!(flags & SWP_NOMOVE)) {
      // The size is kept while the position changes; the next step may then replace it, measured
      // from the new corner.
      int dw = w->rc.right - w->rc.left, dh = w->rc.bottom - w->rc.top;
      w->rc = RECT{x, y, x + dw, y + dh};
    }
    if (!(flags & SWP_NOSIZE)) w->rc.right = w->rc.left + std::max(0, cx), w->rc.bottom = w->rc.top + std::max(0, cy);
    moved = old.left != w->rc.left || old.top != w->rc.top;
    sized = (old.right - old.left) != (w->rc.right - w->rc.left) || (old.bottom - old.top) != (w->rc.bottom - w->rc.top);
    if (!(flags & SWP_NOZORDER)) {
      if (!IsChildStyle(w)) {
        // The topmost bit is settled before the window is put back, as the branches below and
        // RaiseInBandL choose the place by it.
        if (after == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
        if (after == HWND_NOTOPMOST) w->exStyle &= ~WS_EX_TOPMOST;
        s.top.erase(std::remove(s.top.begin(), s.top.end(), h), s.top.end());
        if (after == HWND_BOTTOM) {
          s.top.push_back(h);
        } else if (!(w->exStyle & WS_EX_TOPMOST) && after != HWND_TOP && after != HWND_TOPMOST &&
                   after != HWND_NOTOPMOST && std::find(s.top.begin(), s.top.end(), after) != s.top.end()) {
          // Placed directly below the given window. h has been taken out already, so naming the
          // window itself as after finds nothing and falls through to the raise below.
          s.top.insert(std::find(s.top.begin(), s.top.end(), after) + 1, h);
        } else {
          RaiseInBandL(w);
        }
      } else if (Wnd* p = FindL(w->parent)) {
        auto& c = p->children;
        c.erase(std::remove(c.begin(), c.end(), h), c.end());
        if (after == HWND_BOTTOM) {
          c.push_back(h);
        } else if (auto it = std::find(c.begin(), c.end(), after); it != c.end()) {
          c.insert(it + 1, h);
        } else {
          // HWND_TOP, or a window that is not among the siblings, puts the child on top.
          c.insert(c.begin(), h);
        }
      }
    }
    if (flags & SWP_FRAMECHANGED) w->frameDirty = true;
    if (sized || moved || (flags & SWP_FRAMECHANGED)) {
      w->frameDirty = true;
      if (!(flags & SWP_NOREDRAW)) InvalidateL(w, ClientSizeL(w), true);
    }
    PublishL(w);
  }
  if (flags & SWP_SHOWWINDOW) ShowWindow(h, SW_SHOWNA);
  if (flags & SWP_HIDEWINDOW) ShowWindow(h, SW_HIDE);
  if (moved) SendMessage(h, WM_MOVE, 0, 0);
  if (sized) {
    RECT c;
    GetClientRect(h, &c);
    // A client area of 200 by 100 is sent as (100 << 16) | 200, the width in the low half and the
    // height in the high half.
    SendMessage(h, WM_SIZE, 0, (c.bottom << 16) | (c.right & 0xFFFF));
  }
  return true;
}

bool MoveWindow(HWND h, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint) {
  return SetWindowPos(h, 0, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

// The reverse of ClientSizeL: it grows a wanted client rectangle to the window rectangle. With a
// sizing border and a caption, {0,0,192,73} becomes {-4,-23,196,77}, which is 200 by 100.
bool AdjustWindowRectEx(RECT* rect, uint32_t style, bool, uint32_t exStyle) {
  if (!rect) return false;
  internal::Frame f = internal::FrameOf(style, exStyle, !(style & WS_CHILD));
  rect->left -= f.left;
  rect->top -= f.top;
  rect->right += f.right;
  rect->bottom += f.bottom;
  return true;
}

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
    // Refuses a new parent that is the window itself or lies below it. The tree would otherwise
    // get a ring, and walks towards the top-level window would not end.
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
  s.top.erase(std::remove(s.top.begin(), s.top.end(), child), s.top.end());
  if (np) {
    w->parent = newParent;
    np->children.insert(np->children.begin(), child);
  } else {
    w->parent = 0;
    // Only the lists and the parent field change here; WS_CHILD is left as it is, and it is that
    // bit which the other functions go by.
    s.top.insert(s.top.begin(), child);
  }
  w->frameDirty = true;
  InvalidateL(w, ClientSizeL(w), true);
  PublishL(w);
  return old ? old : GetDesktopWindow();
}

// A plain constant, so it can be called with the lock held, as SetParent does. It has generation 1
// and slot 0, and FindL refuses slot 0.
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
    // For another process's child only the top-level window is published, so that stands in for
    // the direct parent as well.
    if (flags == GA_PARENT) return (fw.flags & internal::kSharedChild) ? fw.root : GetDesktopWindow();
    return (fw.flags & internal::kSharedChild) ? fw.root : h;
  }
  if (flags == GA_PARENT) return IsChildStyle(w) ? w->parent : GetDesktopWindow();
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
  const std::vector<HWND>* sib = &S().top;
  if (IsChildStyle(w)) {
    Wnd* p = FindL(w->parent);
    // A child whose parent no longer exists has no list of siblings to search.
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
    // First match in z-order among the direct children; controls nested deeper are not searched.
    if (cw && static_cast<int>(cw->id) == id) return c;
  }
  SetLastError(1421 /* ERROR_CONTROL_ID_NOT_FOUND */);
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
    if (className && Lower(*className) != Lower(w->cls->wc.lpszClassName)) continue;
    if (title && *title != w->text) continue;
    return h;
  }
  SetLastError(2);
  return 0;
}

HWND SetFocus(HWND h) {
  ThreadUi* t = Cur();
  HWND old;
  // The top-level window is worked out under the lock, but activated after unlocking because
  // SetActiveWindow locks and sends WM_ACTIVATE.
  HWND top = 0;
  {
    std::lock_guard<std::mutex> g(S().lock);
    if (h) {
      Wnd* w = CheckL(h);
      if (!w) return 0;
      if (w->tid != t->tid) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
      }
      Wnd* r = w;
      while (IsChildStyle(r) && FindL(r->parent)) r = FindL(r->parent);
      top = r->h;
    }
    old = t->focus;
    if (old == h) return old;
    // Stored before any message goes out, so GetFocus called from the messages below already gives
    // the new window. Setting the same focus again sends nothing.
    t->focus = h;
  }
  if (top && top != t->active) SetActiveWindow(top);
  // The order is activation, WM_KILLFOCUS to the old window, WM_SETFOCUS to the new one. Each is
  // checked first, because the procedures called before may have destroyed it.
  if (old && IsWindow(old)) SendMessage(old, WM_KILLFOCUS, h, 0);
  if (h && IsWindow(h)) SendMessage(h, WM_SETFOCUS, old, 0);
  return old;
}

HWND GetFocus() {
  ThreadUi* t = Cur();
  std::lock_guard<std::mutex> g(S().lock);
  return FindL(t->focus) ? t->focus : 0;
}

HWND SetActiveWindow(HWND h) {
  ThreadUi* t = Cur();
  HWND old;
  {
    std::lock_guard<std::mutex> g(S().lock);
    if (h) {
      Wnd* w = CheckL(h);
      if (!w) return 0;
      while (IsChildStyle(w) && FindL(w->parent)) w = FindL(w->parent);
      h = w->h;
    }
    old = t->active;
    // Stops here when the window is active already. SetFocus and SetActiveWindow can be reached
    // from each other's messages, and this ends such a round.
    if (old == h) return old;
    t->active = h;
    if (h) {
      S().foreground = h;
      // h was resolved under this same lock, so the lookup cannot fail. Activation raises the
      // window within its band, and topmost windows stay above it.
      RaiseInBandL(FindL(h));
    }
  }
  if (old && IsWindow(old)) SendMessage(old, WM_ACTIVATE, 0, h);
  if (h) SendMessage(h, WM_ACTIVATE, 1, old);
  return old;
}

HWND GetActiveWindow() {
  ThreadUi* t = Cur();
  std::lock_guard<std::mutex> g(S().lock);
  return FindL(t->active) ? t->active : 0;
}

bool SetForegroundWindow(HWND h) {
  if (!IsWindow(h)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (GetWindowThreadProcessId(h, nullptr) == GetCurrentThreadId()) SetActiveWindow(h);
  std::lock_guard<std::mutex> g(S().lock);
  S().foreground = h;
  return true;
}

HWND GetForegroundWindow() {
  std::lock_guard<std::mutex> g(S().lock);
  return FindL(S().foreground) ? S().foreground : 0;
}

bool BringWindowToTop(HWND h) { return SetWindowPos(h, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

HWND SetCapture(HWND h) {
  ThreadUi* t = Cur();
  std::lock_guard<std::mutex> g(S().lock);
  if (!CheckL(h)) return 0;
  HWND old = t->capture;
  t->capture = h;
  return old;
}

bool ReleaseCapture() {
  Cur()->capture = 0;
  return true;
}

HWND GetCapture() { return Cur()->capture; }

int16_t GetKeyState(int vk) {
  if (vk < 0 || vk > 255) return 0;
  // Sets the top bit, which makes the 16-bit value negative, so tests such as GetKeyState(vk) < 0
  // work for a pressed key.
  return Cur()->keys[vk] ? static_cast<int16_t>(0x8000) : 0;
}

HWND WindowFromPoint(POINT pt) {
  std::lock_guard<std::mutex> g(S().lock);
  // Left and top belong to the window, right and bottom do not: one from 0 to 100 covers 0 to 99,
  // and neighbours that share an edge do not both match.
  auto inside = [](const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; };
  for (HWND h : S().top) {
    Wnd* w = FindL(h);
    if (!w || !(w->style & WS_VISIBLE) || !inside(w->rc, pt)) continue;
    Wnd* cur = w;
    for (bool deeper = true; deeper;) {
      deeper = false;
      for (HWND c : cur->children) {
        Wnd* cw = FindL(c);
        // rc of a child is relative to its parent, so the screen rectangle is used here, while the
        // top-level test above can use rc directly.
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

// ---- System settings ----
int GetSystemMetrics(int index) {
  std::lock_guard<std::mutex> g(S().lock);
  switch (index) {
    case SM_CXSCREEN:
      return S().screenW;
    case SM_CYSCREEN:
      return S().screenH;
    case SM_CYCAPTION:
      return 19;
    case SM_CXBORDER:
    case SM_CYBORDER:
      return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
      return 3;
    case SM_CXICON:
    case SM_CYICON:
      // Scaled from 96 DPI: at 120 DPI, 32 * 120 / 96 = 40, and the small icon below gets 20.
      return 32 * S().dpi / 96;
    case SM_CXSMICON:
    case SM_CYSMICON:
      return 16 * S().dpi / 96;
    default:
      return 0;
  }
}

void SetScreenSize(int32_t width, int32_t height) {
  std::lock_guard<std::mutex> g(S().lock);
  S().screenW = std::max(1, width);
  S().screenH = std::max(1, height);
  // The work area follows the screen until SetWorkArea has given one of its own.
  if (!S().workSet) S().work = RECT{0, 0, S().screenW, S().screenH};
}

void SetWorkArea(const RECT& rect) {
  std::lock_guard<std::mutex> g(S().lock);
  S().work = rect;
  S().workSet = true;
}

RECT GetWorkArea() {
  std::lock_guard<std::mutex> g(S().lock);
  return S().work;
}

bool IsHighContrast() {
  std::lock_guard<std::mutex> g(S().lock);
  return S().highContrast;
}
void SetHighContrast(bool on) {
  std::lock_guard<std::mutex> g(S().lock);
  S().highContrast = on;
}
int GetDpi() {
  std::lock_guard<std::mutex> g(S().lock);
  return S().dpi;
}
void SetDpi(int dpi) {
  // Held between half and five times the normal 96, which also rules out zero and negative values.
  dpi = std::clamp(dpi, 48, 480);
  {
    std::lock_guard<std::mutex> g(S().lock);
    S().dpi = dpi;
  }
  // One DPI for window geometry and for what the screen DC reports.
  SetScreenDpi(dpi);
}

uint32_t GetSysColor(int index) {
  // Reads the setting through a function that locks, so this must not be called with the lock
  // held. The highlight, shadow and caption colours are the same in both modes.
  bool hc = IsHighContrast();
  switch (index) {
    case COLOR_WINDOW:
      return hc ? 0x000000 : 0xFFFFFF;
    case COLOR_WINDOWTEXT:
    case COLOR_BTNTEXT:
      return hc ? 0xFFFFFF : 0x000000;
    case COLOR_BTNFACE:
      return hc ? 0x000000 : 0xC8D0D4;
    case COLOR_BTNSHADOW:
      return 0x808080;
    case COLOR_BTNHIGHLIGHT:
      return 0xFFFFFF;
    case COLOR_HIGHLIGHT:
      return 0x6A240A;
    case COLOR_HIGHLIGHTTEXT:
      return 0xFFFFFF;
    case COLOR_GRAYTEXT:
      return 0x808080;
    case COLOR_ACTIVECAPTION:
      return 0x6A240A;
    case COLOR_CAPTIONTEXT:
      return 0xFFFFFF;
    default:
      return 0;
  }
}

// Makes no sound here: the type is added to a list, which RecordedBeeps returns as a copy, in
// order.
void MessageBeep(uint32_t type) {
  std::lock_guard<std::mutex> g(S().lock);
  S().beeps.push_back(type);
}

std::vector<uint32_t> RecordedBeeps() {
  std::lock_guard<std::mutex> g(S().lock);
  return S().beeps;
}

}  // namespace plat
