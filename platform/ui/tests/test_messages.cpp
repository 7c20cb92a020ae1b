// Windows and messages: handles, posted and sent messages (also across
// threads), paint synthesis, Peek filters, timers and hooks on the virtual
// clock, message waits, subclassing.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "plat/thread.h"
#include "plat/time.h"
#include "plat/ui.h"
#include "plat/uitest.h"
#include "plat/uitesthooks.h"

using namespace plat;

namespace {

// One pointer per thread: the fixture sets it on the test's thread only. A recorder window made on
// another thread finds null there and logs nothing, so the vector is never written from two
// threads.
thread_local std::vector<std::string>* tLog = nullptr;

void Log(const std::string& s) {
  if (tLog) tLog->push_back(s);
}

// Answers WM_USER with twice its wParam, so a test can check that the answer came from this
// procedure and reached the sender: 21 gives 42.
LRESULT RecordingProc(HWND h, uint32_t msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_USER:
      Log("user" + std::to_string(w));
      return static_cast<LRESULT>(w * 2);
    case WM_TIMER:
      Log("timer" + std::to_string(w));
      return 0;
    case WM_PAINT:
      Log("paint");
      // Goes on to DefWindowProc, which validates the window. Returning here would leave the
      // update region in place, and WM_PAINT would be synthesised again and again.
      break;
    case WM_DESTROY:
      // The title is read inside the handler, so the log also shows that a window's text can still
      // be read while it is being destroyed.
      Log("destroy:" + GetWindowText(h));
      return 0;
    case WM_NCDESTROY:
      Log("ncdestroy:" + GetWindowText(h));
      return 0;
    default:
      break;
  }
  return DefWindowProc(h, msg, w, l);
}

void RegisterOnce() {
  // A class name can be registered only once, so the result is kept in a static. Its
  // initialisation is thread-safe, which matters because tests call Make from other threads too.
  static bool done = [] {
    WNDCLASS wc;
    wc.lpszClassName = "TestRecorder";
    wc.lpfnWndProc = RecordingProc;
    // These 16 extra bytes set the bounds that the stale handle test probes at offsets 8 and 12.
    wc.cbWndExtra = 16;
    return RegisterClass(wc) != 0;
  }();
  ASSERT_TRUE(done);
}

HWND Make(const std::string& title, uint32_t style = WS_POPUP | WS_VISIBLE, HWND parent = 0) {
  RegisterOnce();
  return CreateWindowEx(0, "TestRecorder", title, style, 10, 10, 200, 100, parent, 0, nullptr, nullptr);
}

struct MessagesTest : ::testing::Test {
  std::vector<std::string> log;
  void SetUp() override { tLog = &log; }
  void TearDown() override {
    // Destroying a window takes its children with it. A handle in the list that has already gone
    // is simply refused.
    for (HWND h : EnumThreadWindows(GetCurrentThreadId())) DestroyWindow(h);
    uitest::Pump();
    // Cleared last, because the destroy messages above are still logged into this fixture's
    // vector.
    tLog = nullptr;
  }
};

TEST_F(MessagesTest, SentRunsAtOncePostedWaitsForTheLoop) {
  HWND h = Make("a");
  ASSERT_NE(h, 0u);
  // Drains what creating the window queued, such as its first paint, so that the cleared log holds
  // only what the test causes.
  uitest::Pump();
  log.clear();
  EXPECT_EQ(SendMessage(h, WM_USER, 21, 0), 42);
  ASSERT_EQ(log, std::vector<std::string>{"user21"});
  EXPECT_TRUE(PostMessage(h, WM_USER, 5, 0));
  // The size is still 1: posting only queues the message, and the procedure runs at
  // DispatchMessage, which hands back its answer, 5 * 2 = 10.
  EXPECT_EQ(log.size(), 1u);
  Msg m;
  ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.hwnd, h);
  EXPECT_EQ(m.message, WM_USER);
  EXPECT_EQ(DispatchMessage(&m), 10);
  EXPECT_EQ(log.back(), "user5");
  // WM_QUIT ends GetMessage with its code.
  PostQuitMessage(7);
  // GetMessage returns 0 for WM_QUIT, which is what ends a usual message loop; the exit code
  // travels in wParam.
  EXPECT_EQ(GetMessage(&m, 0, 0, 0), 0);
  EXPECT_EQ(m.wParam, 7u);
}

TEST_F(MessagesTest, StaleAndForeignHandlesAreRefused) {
  HWND gone = Make("gone");
  ASSERT_TRUE(DestroyWindow(gone));
  HWND reused = Make("new");  // may take the freed slot, never the old number
  EXPECT_NE(reused, gone);
  // The first handle belonged to a real window and the others are made-up numbers. Each call must
  // fail in its own way: false, 0 or an empty string.
  for (HWND bad : {gone, HWND{0xDEADBEEF}, HWND{0x0000FFFE}, HWND{1}}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(IsWindow(bad));
    SetLastError(0);
    EXPECT_EQ(SendMessage(bad, WM_USER, 1, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(PostMessage(bad, WM_USER, 1, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(SetWindowLongPtr(bad, GWLP_USERDATA, 5), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(DestroyWindow(bad));
    EXPECT_FALSE(ShowWindow(bad, SW_SHOW));
    EXPECT_FALSE(EnableWindow(bad, false));
    EXPECT_EQ(GetWindowText(bad), "");
    EXPECT_EQ(SetTimer(bad, 1, 100, nullptr), 0u);
    EXPECT_EQ(GetParent(bad), 0u);
    EXPECT_EQ(SetFocus(bad), 0u);
    EXPECT_FALSE(InvalidateRect(bad, nullptr, true));
    EXPECT_EQ(CreateWindowEx(0, "TestRecorder", "c", WS_CHILD, 0, 0, 1, 1, bad, 1, nullptr, nullptr), 0u);
    RECT r;
    EXPECT_FALSE(GetWindowRect(bad, &r));
    // A message can outlive its window in a caller's hands, so dispatching one for a dead handle
    // must answer 0.
    Msg m{bad, WM_USER, 1, 0, 0};
    EXPECT_EQ(DispatchMessage(&m), 0);
  }
  // Extra window bytes are bounds-checked.
  SetLastError(0);
  // The call returns the previous value, here 0, which is also its failure result. Only the last
  // error, cleared beforehand, tells the two apart.
  EXPECT_EQ(SetWindowLongPtr(reused, 8, 77), 0);
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(GetWindowLongPtr(reused, 8), 77);
  // On a 64-bit build the value takes 8 bytes, so offset 12 would end at 20, past the 16 that the
  // class reserves. Offset 8 ends exactly at 16.
  EXPECT_EQ(SetWindowLongPtr(reused, 12, 1), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
}

TEST_F(MessagesTest, WindowOfAnotherThreadIsNotDestroyedFromHere) {
  std::atomic<HWND> other{0};
  Event made(plat::EventReset::kManual), done(plat::EventReset::kManual);
  std::thread t([&] {
    // The handle is stored before the event is set, so the test thread reads a valid window once
    // its wait is over.
    other = Make("other");
    made.Set();
    // The thread must keep serving messages while it waits for done. A wake for any other reason
    // pumps the queue and waits again.
    Waitable* objs[] = {&done};
    while (MsgWaitForMultipleObjectsEx(objs, 1, INFINITE, QS_ALLINPUT, 0) != WAIT_OBJECT_0) uitest::Pump();
  });
  ASSERT_EQ(WaitForSingleObject(made, 5000), WAIT_OBJECT_0);
  // What only the owning thread may do is refused here, and changes nothing.
  HWND focusBefore = GetFocus();
  // refused returns true when the call failed in its own way, so one loop can check calls with
  // different failure results.
  struct Case {
    const char* call;
    std::function<bool()> refused;
  } cases[] = {
      {"DestroyWindow", [&] { return !DestroyWindow(other); }},
      {"SetFocus", [&] { return SetFocus(other) == 0 && GetFocus() == focusBefore; }},
      {"SetTimer", [&] { return SetTimer(other, 5, 100, nullptr) == 0; }},
      {"DispatchMessage",
       [&] {
         Msg m{other, WM_USER, 0, 0, 0};
         return DispatchMessage(&m) == 0;
       }},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that the access error must come from this call and not from the
    // one before.
    SetLastError(0);
    EXPECT_TRUE(c.refused()) << c.call;
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << c.call;
    EXPECT_TRUE(IsWindow(other)) << c.call;
  }
  // The thread leaves its loop and ends without destroying its window, which leaves that to the
  // window system.
  done.Set();
  t.join();
  EXPECT_FALSE(IsWindow(other)) << "windows end with their thread";
}

// Thread B's window, asked by the main thread, asks the main thread's window
// back before it answers: the main thread must serve that while it waits.
std::atomic<HWND> gMainWindow{0};
// Sends w back to the main window and adds 1 to the answer, so the result shows that both
// procedures ran.
LRESULT AskBackProc(HWND h, uint32_t msg, WPARAM w, LPARAM l) {
  if (msg == WM_USER + 1) return SendMessage(gMainWindow, WM_USER, w, 0) + 1;
  return DefWindowProc(h, msg, w, l);
}

TEST_F(MessagesTest, CrossThreadSendServesSendsWhileWaiting) {
  HWND mine = Make("main");
  // Set before the other thread is asked anything, because AskBackProc reads it while answering.
  gMainWindow = mine;
  WNDCLASS wc;
  wc.lpszClassName = "AskBack";
  wc.lpfnWndProc = AskBackProc;
  RegisterClass(wc);
  std::atomic<HWND> other{0};
  Event made(plat::EventReset::kManual), done(plat::EventReset::kManual);
  std::atomic<uint32_t> otherTid{0};
  std::thread t([&] {
    // Created inside the thread, because a window belongs to the thread that makes it and its
    // procedure runs there.
    other = CreateWindowEx(0, "AskBack", "b", WS_POPUP, 0, 0, 10, 10, 0, 0, nullptr, nullptr);
    otherTid = GetCurrentThreadId();
    made.Set();
    Waitable* objs[] = {&done};
    while (MsgWaitForMultipleObjectsEx(objs, 1, INFINITE, QS_ALLINPUT, 0) != WAIT_OBJECT_0) uitest::Pump();
  });
  ASSERT_EQ(WaitForSingleObject(made, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(GetWindowThreadProcessId(other, nullptr), otherTid.load());
  log.clear();
  // 10 goes to the other thread, comes back to RecordingProc as WM_USER and gives 20, and
  // AskBackProc adds 1 to make 21. If the main thread only blocked here, each thread would wait
  // for the other for ever.
  EXPECT_EQ(SendMessage(other, WM_USER + 1, 10, 0), 21);
  // The entry exists because the nested send ran on the main thread, the one whose tLog is set.
  EXPECT_EQ(log, std::vector<std::string>{"user10"});
  // Text reads across threads too.
  EXPECT_EQ(GetWindowText(other), "b");
  done.Set();
  t.join();
  // The window went with its thread: a send now answers 0 at once.
  EXPECT_EQ(SendMessage(other, WM_USER + 1, 1, 0), 0);
}

TEST_F(MessagesTest, SendTimeoutWhenTheOtherThreadDoesNotServe) {
  std::atomic<HWND> other{0};
  Event made(plat::EventReset::kManual), release(plat::EventReset::kManual);
  std::thread t([&] {
    other = Make("busy");
    made.Set();
    // A plain wait serves no sent messages, unlike the message waits in the tests above, so the
    // sender's 50 ms run out. The long limit only keeps the thread from hanging.
    EXPECT_EQ(WaitForSingleObject(release, 30000), WAIT_OBJECT_0);  // not pumping
    uitest::Pump();
  });
  ASSERT_EQ(WaitForSingleObject(made, 30000), WAIT_OBJECT_0);
  LRESULT r = 1;
  EXPECT_FALSE(SendMessageTimeout(other, WM_USER, 1, 0, 0, 50, &r));
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  release.Set();
  t.join();
}

TEST_F(MessagesTest, PaintIsSynthesisedUntilValidatedAndFiltersSelect) {
  HWND a = Make("a");
  HWND b = Make("b");
  uitest::Pump();
  log.clear();
  // One window has a posted message and the other a pending paint, so each filter below has a
  // wrong candidate to pass over.
  PostMessage(a, WM_USER, 1, 0);
  InvalidateRect(b, nullptr, true);
  Msg m;
  // A WM_PAINT filter skips the posted message.
  ASSERT_TRUE(PeekMessage(&m, 0, WM_PAINT, WM_PAINT, PM_REMOVE));
  EXPECT_EQ(m.hwnd, b);
  EXPECT_EQ(m.message, WM_PAINT);
  // Still there: WM_PAINT goes only when the window is validated.
  ASSERT_TRUE(PeekMessage(&m, 0, WM_PAINT, WM_PAINT, PM_REMOVE));
  EXPECT_EQ(m.hwnd, b);
  // A window filter for a leaves b's paint alone and finds a's post.
  ASSERT_TRUE(PeekMessage(&m, a, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, WM_USER);
  // Thread messages only.
  PostThreadMessage(GetCurrentThreadId(), WM_USER + 5, 0, 0);
  // The message for a is still queued, as the last peek did not remove it, and it is older. The
  // filter must pass over it and take the one that has no window.
  ASSERT_TRUE(PeekMessage(&m, HWND_THREAD_ONLY, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 5u);
  EXPECT_EQ(m.hwnd, 0u);
  RECT upd;
  EXPECT_TRUE(GetUpdateRect(b, &upd, false));
  // A null rectangle validates the whole window, which ends the synthesised WM_PAINT without any
  // painting.
  ValidateRect(b, nullptr);
  EXPECT_FALSE(PeekMessage(&m, 0, WM_PAINT, WM_PAINT, PM_NOREMOVE));
  // Hidden windows are not painted; invalidating a part paints that part.
  ShowWindow(a, SW_HIDE);
  // Also takes out the message for a that was still queued.
  uitest::Pump();
  InvalidateRect(a, nullptr, true);
  EXPECT_FALSE(PeekMessage(&m, 0, WM_PAINT, WM_PAINT, PM_NOREMOVE));
  RECT part{5, 5, 20, 20};
  InvalidateRect(b, &part, false);
  ASSERT_TRUE(GetUpdateRect(b, &upd, false));
  EXPECT_EQ(upd.left, 5);
  EXPECT_EQ(upd.right, 20);
  // Dispatching a WM_PAINT that the procedure leaves to DefWindowProc validates.
  ASSERT_TRUE(PeekMessage(&m, 0, WM_PAINT, WM_PAINT, PM_REMOVE));
  DispatchMessage(&m);
  EXPECT_FALSE(GetUpdateRect(b, &upd, false));
}

int gHookA = 0, gHookB = 0;
HHOOK gHookAHandle = 0;
// For WH_GETMESSAGE the lParam points to the message being retrieved. Only timers are counted, so
// other traffic cannot disturb the totals. Calling the next hook is what lets the older HookB see
// the message.
LRESULT HookA(int code, WPARAM w, LPARAM l) {
  if (reinterpret_cast<Msg*>(l)->message == WM_TIMER) ++gHookA;
  return CallNextHookEx(gHookAHandle, code, w, l);
}
// Was installed first and so comes last in the chain, which is why it returns without calling a
// next hook.
LRESULT HookB(int, WPARAM, LPARAM l) {
  if (reinterpret_cast<Msg*>(l)->message == WM_TIMER) ++gHookB;
  return 0;
}

TEST_F(MessagesTest, TimersAndHooksRunOnTheVirtualClock) {
  // Switched on before the timers are set, so that their due times are counted on the clock that
  // Advance moves.
  SetVirtualClock(true);
  HWND h = Make("t");
  uitest::Pump();
  log.clear();
  EXPECT_EQ(SetTimer(h, 1, 250, nullptr), 1u);
  EXPECT_EQ(SetTimer(h, 2, 1000, nullptr), 2u);
  // The order of these two calls matters: HookA comes second, so it runs first and has HookB to
  // pass on to.
  HHOOK b = SetWindowsHookEx(WH_GETMESSAGE, HookB, nullptr, 0);
  gHookAHandle = SetWindowsHookEx(WH_GETMESSAGE, HookA, nullptr, 0);
  ASSERT_NE(b, 0u);
  ASSERT_NE(gHookAHandle, 0u);
  gHookA = gHookB = 0;
  uitest::Advance(249);
  EXPECT_TRUE(log.empty()) << "nothing is due before its time";
  // 249 + 751 brings the clock to 1000. Timer 1 is due at 250, 500, 750 and 1000 and timer 2 at
  // 1000, five messages in all, with timer 1 first where they meet.
  uitest::Advance(751);
  EXPECT_EQ(log, (std::vector<std::string>{"timer1", "timer1", "timer1", "timer1", "timer2"}));
  EXPECT_EQ(gHookA, 5);
  EXPECT_EQ(gHookB, 5) << "the newest hook passes on to the older one";
  EXPECT_TRUE(UnhookWindowsHookEx(gHookAHandle));
  EXPECT_FALSE(UnhookWindowsHookEx(gHookAHandle));
  EXPECT_TRUE(KillTimer(h, 1));
  EXPECT_FALSE(KillTimer(h, 1));
  log.clear();
  // Only timer 2 is left and fires once, at 2000. HookA is unhooked and stays at 5, while HookB
  // goes on to 6.
  uitest::Advance(1000);
  EXPECT_EQ(log, std::vector<std::string>{"timer2"});
  EXPECT_EQ(gHookA, 5);
  EXPECT_EQ(gHookB, 6);
  UnhookWindowsHookEx(b);
  // A destroyed window's timers go with it.
  DestroyWindow(h);
  // INFINITE here means that no timer is left, although timer 2 was never killed.
  EXPECT_EQ(NextTimerDue(), INFINITE);
  // Back to the real clock, which other tests here rely on for their waits.
  SetVirtualClock(false);
}

TEST_F(MessagesTest, MessageWaitWakesOnInputWaitableAndTimeOut) {
  HWND h = Make("w");
  uitest::Pump();
  Event ev(plat::EventReset::kManual);
  Waitable* objs[] = {&ev};
  // Time-out.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(objs, 1, 30, QS_ALLINPUT, 0), WAIT_TIMEOUT);
  // Input posted from another thread.
  std::thread poster([h] {
    Sleep(20);
    PostMessage(h, WM_USER, 3, 0);
  });
  // Input is reported as the index after the last object: with one object, 0 means the event and 1
  // means a message.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(objs, 1, 5000, QS_POSTMESSAGE, 0), WAIT_OBJECT_0 + 1);
  poster.join();
  // Takes the posted message out, so that it cannot end the next wait early.
  uitest::Pump();
  // A signalled waitable; a message sent meanwhile is served without ending the wait.
  std::atomic<LRESULT> answer{0};
  // SendMessage returns only once the main thread has run the procedure, and the event is set
  // after that. A wait that did not serve sent messages would therefore time out instead of seeing
  // the event.
  std::thread sender([&] {
    answer = SendMessage(h, WM_USER, 8, 0);
    ev.Set();
  });
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(objs, 1, 5000, QS_POSTMESSAGE, 0), WAIT_OBJECT_0);
  sender.join();
  EXPECT_EQ(answer.load(), 16);
}

TEST_F(MessagesTest, TimerWakesARealClockWait) {
  HWND h = Make("r");
  uitest::Pump();
  SetTimer(h, 9, 30, nullptr);
  // With no objects the index for input is 0, so WAIT_OBJECT_0 here means a message. The timer
  // falls due after 30 ms, well inside the 5000 limit, so the wait must wake for it by itself.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(nullptr, 0, 5000, QS_TIMER, 0), WAIT_OBJECT_0);
  Msg m;
  // The wait only reports the timer; its message is still there to be fetched.
  ASSERT_TRUE(PeekMessage(&m, 0, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_EQ(m.wParam, 9u);
}

// Two subclass procedures, each restoring the procedure it replaced at
// WM_NCDESTROY, as window-wrapper classes do.
std::vector<std::string>* gChain = nullptr;
// Each holds the procedure that its subclass replaced, as returned by SetWindowLongPtr. The
// subclass calls through it, so it must be filled before the window gets another message.
WNDPROC gPrevA = nullptr, gPrevB = nullptr;
// At WM_NCDESTROY it first puts the old procedure back and then still passes the message on, so
// the procedures below it get their last message too.
LRESULT SubA(HWND h, uint32_t msg, WPARAM w, LPARAM l) {
  if (msg == WM_USER) gChain->push_back("A");
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<intptr_t>(gPrevA));
    gChain->push_back("A restores");
  }
  return CallWindowProc(gPrevA, h, msg, w, l);
}
// The newest link, so it is called first. Its restore makes SubA the window's procedure while the
// message is still on its way, and SubA then restores RecordingProc.
LRESULT SubB(HWND h, uint32_t msg, WPARAM w, LPARAM l) {
  if (msg == WM_USER) gChain->push_back("B");
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<intptr_t>(gPrevB));
    gChain->push_back("B restores");
  }
  return CallWindowProc(gPrevB, h, msg, w, l);
}

TEST_F(MessagesTest, SubclassChainRunsNewestFirstAndUnwindsOnDestroy) {
  std::vector<std::string> chain;
  gChain = &chain;
  HWND parent = Make("p");
  HWND child = Make("c", WS_CHILD | WS_VISIBLE, parent);
  ASSERT_NE(child, 0u);
  EXPECT_EQ(GetParent(child), parent);
  EXPECT_TRUE(IsChild(parent, child));
  gPrevA = reinterpret_cast<WNDPROC>(SetWindowLongPtr(child, GWLP_WNDPROC, reinterpret_cast<intptr_t>(SubA)));
  EXPECT_EQ(gPrevA, RecordingProc);
  gPrevB = reinterpret_cast<WNDPROC>(SetWindowLongPtr(child, GWLP_WNDPROC, reinterpret_cast<intptr_t>(SubB)));
  EXPECT_EQ(gPrevB, SubA);
  // The answer 4 * 2 = 8 comes from RecordingProc at the end of the chain, handed back unchanged
  // by both subclasses.
  EXPECT_EQ(SendMessage(child, WM_USER, 4, 0), 8);
  EXPECT_EQ(chain, (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(log.back(), "user4");
  chain.clear();
  log.clear();
  DestroyWindow(parent);
  EXPECT_EQ(chain, (std::vector<std::string>{"B restores", "A restores"}));
  // WM_DESTROY parent first; WM_NCDESTROY children first.
  EXPECT_EQ(log, (std::vector<std::string>{"destroy:p", "destroy:c", "ncdestroy:c", "ncdestroy:p"}));
  EXPECT_FALSE(IsWindow(child));
  // chain is a local, so the pointer is dropped before it goes. The child that used the subclasses
  // has been destroyed by then.
  gChain = nullptr;
}

LRESULT ThrowingProc(HWND h, uint32_t msg, WPARAM w, LPARAM l) {
  if (msg == WM_USER) throw std::runtime_error("boom");
  return DefWindowProc(h, msg, w, l);
}

TEST_F(MessagesTest, ExceptionsDoNotCrossTheWindowSystem) {
  WNDCLASS wc;
  wc.lpszClassName = "Thrower";
  wc.lpfnWndProc = ThrowingProc;
  RegisterClass(wc);
  HWND h = CreateWindowEx(0, "Thrower", "", WS_POPUP, 0, 0, 1, 1, 0, 0, nullptr, nullptr);
  // The exception is stopped inside the call: the sender gets 0 instead of a throw, and the window
  // lives on.
  EXPECT_EQ(SendMessage(h, WM_USER, 0, 0), 0);
  EXPECT_TRUE(IsWindow(h));
  // Classes: a name is taken once.
  EXPECT_EQ(RegisterClass(wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  EXPECT_EQ(CreateWindowEx(0, "NoSuchClass", "", 0, 0, 0, 1, 1, 0, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

TEST_F(MessagesTest, RegisteredMessagesAgreeByNameAndBroadcastReachesTopLevels) {
  uint32_t a = RegisterWindowMessage("KVCSSINTERRUPT_MSG");
  EXPECT_GE(a, 0xC000u);
  // Names are compared without regard to case, so both spellings give the same number.
  EXPECT_EQ(RegisterWindowMessage("kvcssinterrupt_msg"), a);
  EXPECT_NE(RegisterWindowMessage("another"), a);
  HWND x = Make("x");
  HWND y = Make("y");
  uitest::Pump();
  log.clear();
  // A broadcast puts one message in for each top-level window. x and y are the recorders here, so
  // the log holds two entries once pumped.
  EXPECT_TRUE(PostMessage(HWND_BROADCAST, WM_USER, 1, 0));
  uitest::Pump();
  EXPECT_EQ(log.size(), 2u);
  (void)x;
  (void)y;
}

TEST_F(MessagesTest, ZOrderFocusAndEnabling) {
  HWND a = Make("a");
  HWND b = Make("b");
  HWND top = Make("top");
  // SWP_NOSIZE makes the two zeros for the size ignored. The move to 500, 500 also takes this
  // window away from the point tested at the end.
  SetWindowPos(top, HWND_TOPMOST, 500, 500, 0, 0, SWP_NOSIZE);
  EXPECT_TRUE(uitest::IsTopmost(top));
  BringWindowToTop(a);
  std::vector<HWND> z = EnumTopLevelWindows();
  ASSERT_GE(z.size(), 3u);
  EXPECT_EQ(z[0], top) << "topmost windows stay above";
  EXPECT_EQ(z[1], a);
  HWND c = Make("c", WS_CHILD | WS_VISIBLE, b);
  SetFocus(c);
  EXPECT_EQ(GetFocus(), c);
  // The focus is on the child, but the active window is its top-level parent.
  EXPECT_EQ(GetActiveWindow(), b);
  // The result tells whether the window was disabled before the call, not whether the call worked:
  // false here, then true when it is enabled again.
  EXPECT_FALSE(EnableWindow(b, false));
  EXPECT_EQ(GetFocus(), 0u) << "a disabled window loses the focus of its children";
  EXPECT_TRUE(EnableWindow(b, true));
  RECT r;
  GetWindowRect(c, &r);
  RECT pr;
  GetWindowRect(b, &pr);
  // A child's position counts from its parent, so the 10 that Make passes is added to the parent's
  // left edge on the screen.
  EXPECT_EQ(r.left, pr.left + 10);
  POINT p{r.left + 1, r.top + 1};
  // a has the same rectangle as b and was raised earlier, so finding c at this point also shows
  // that b has come above a again.
  EXPECT_EQ(WindowFromPoint(p), c);
}

}  // namespace
