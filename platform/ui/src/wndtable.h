#pragma once
// The window table: every window's fields, the per-thread part of the queue
// (sent messages, invalid windows, timers, hooks, focus) and the helpers the
// window system's files share to reach them. Not installed.
//
// One lock (S().lock) guards the table and every window's fields; it is never
// held while a window procedure, hook or timer procedure runs. Functions whose
// names end in L expect it held. Handles are (generation << 16 | slot), so a
// handle of a destroyed window stays invalid after its slot is reused.
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal.h"
#include "plat/thread.h"
#include "plat/ui.h"

namespace plat::internal {

struct ClassRec {
  WNDCLASS wc;
  uint16_t atom;
};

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
  bool invalid = false, erase = false, frameDirty = true;
  RECT inval{};
  bool destroying = false;
  uintptr_t font = 0;
};

struct SentItem {
  HWND hwnd;
  uint32_t message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  std::vector<unsigned char> payload;  // what lParam points at, kept for the call
  std::atomic<bool> done{false};
  Event doneEvent{EventReset::kManual};
};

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
  // The last button press taken, for telling double clicks.
  HWND lastDown = 0;
  uint32_t lastDownMessage = 0, lastDownTime = 0;
  LPARAM lastDownPos = 0;
};

struct Slot {
  uint16_t gen = 0;
  std::shared_ptr<Wnd> w;
};

constexpr uint32_t kDefaultSaverTimeout = 600;
constexpr uint32_t kDefaultDoubleClickMs = 500;

struct State {
  std::mutex lock;
  std::vector<Slot> slots{1};  // slot 0 never used
  std::vector<uint16_t> freeSlots;
  std::vector<HWND> top;  // top-level windows, top first (topmost band first)
  std::map<std::string, std::shared_ptr<ClassRec>> classes;  // lower-case names
  uint16_t nextAtom = kFirstStringAtom;
  std::unordered_map<uint32_t, std::shared_ptr<ThreadUi>> threads;
  HWND foreground = 0;
  HHOOK nextHook = 1;
  RECT work{0, 0, kDefaultScreenWidth, kDefaultScreenHeight};
  bool workSet = false;
  bool highContrast = false;
  int dpi = USER_DEFAULT_SCREEN_DPI;
  bool saverActive = false, saverRunning = false;
  uint32_t saverTimeout = kDefaultSaverTimeout;  // seconds
  uint32_t doubleClickMs = kDefaultDoubleClickMs;
  std::vector<uint32_t> beeps;
  std::map<uint32_t, std::string> registered;
};

State& S();

// The window system's clock in milliseconds, and whether a test holds it
// still (then a timer falls due only when the test moves it).
uint64_t Now64();
bool ClockStandsStill();

std::string Lower(std::string s);

// ---- Lookups and geometry (lock held) ----
Wnd* FindL(HWND h);
// FindL that sets ERROR_INVALID_WINDOW_HANDLE when there is none.
Wnd* CheckL(HWND h);
// CheckL for a window that thread tid must own (ERROR_ACCESS_DENIED when
// another thread does).
Wnd* CheckOwnL(HWND h, uint32_t tid);
bool IsVisibleL(const Wnd* w);
bool IsChildStyle(const Wnd* w);
void RaiseInBandL(Wnd* w);
ThreadUi* ThreadL(uint32_t tid);
POINT ClientOriginL(const Wnd* w);
RECT ScreenRectL(const Wnd* w);
void PublishL(const Wnd* w);
RECT ClientSizeL(const Wnd* w);
void CollectDescendantsL(const Wnd* w, std::vector<HWND>* out);
RECT Intersect(const RECT& a, const RECT& b);
bool Empty(const RECT& r);
RECT Union(const RECT& a, const RECT& b);

// ---- Threads ----
// The calling thread's part, made on first use.
ThreadUi* Cur();
// The calling thread's part when it has one, else null.
ThreadUi* CurIfAny();

// ---- Messages (messages.cpp) ----
void WakeThread(uint32_t tid);
uint32_t StatusSource(uint32_t tid, uint32_t* nextDue);
LRESULT SendLocal(HWND h, uint32_t message, WPARAM wParam, LPARAM lParam);
void ApplyRemoteRequests(ThreadUi* t);
void ServeSent(ThreadUi* t);
// Sends without waiting for the answer (a notice from another process):
// the window's thread serves it as a sent message. With a payload, lParam
// is its address during the call. False when the window is gone.
bool SendNotice(HWND h, uint32_t message, WPARAM wParam, LPARAM lParam, std::vector<unsigned char> payload);

// ---- Session notices (broadcast.cpp, devnotify.cpp) ----
// Starts taking the session's notices (before a top-level window exists, so
// that it misses none published after it was made).
void JoinSessionNotices();
// Carries a broadcast of a registered message to the other processes of the
// session (other messages may hold addresses and stay in the process).
void BroadcastToSession(uint32_t message, WPARAM wParam, LPARAM lParam, bool sent);
// Another process of the session broadcast a message.
void DeliverBroadcastNotice(uint32_t message, WPARAM wParam, LPARAM lParam, bool sent);
// A device-change notice (the sequence of the session's notices) of any
// process: registrations made after it was published do not get it.
void DeliverDeviceNotice(uint64_t sequence, uint32_t event, const unsigned char* classId,
                         const std::string& path);
// A device node's notice: to every registered window, whatever its class.
void DeliverDeviceNodeNotice(uint64_t sequence, uint32_t event, uint32_t node);

// ---- Cursors (cursors.cpp) ----
// DefWindowProc's WM_SETCURSOR.
LRESULT DefSetCursor(HWND h, WPARAM wParam, LPARAM lParam);
// The thread took a mouse message for a window: WM_SETCURSOR to it first.
void MouseMovedOver(ThreadUi* t, const Msg& m);

// ---- Double clicks (dblclick.cpp) ----
// A button press taken from the queue that completes a double click on a
// window of a CS_DBLCLKS class becomes WM_xBUTTONDBLCLK (remove: the
// thread's record of presses moves on).
void DoubleClicks(ThreadUi* t, Msg* m, bool remove);

// ---- Painting (painting.cpp) ----
void InvalidateL(Wnd* w, const RECT& r, bool erase);
void ValidateL(Wnd* w);

// ---- Hooks (hooks.cpp) ----
void CallHooks(ThreadUi* t, Msg* m, uint32_t removeFlags);

// ---- Classes (classes.cpp) ----
void EnsureSystemClasses();

}  // namespace plat::internal
