// Window handles across processes: a handle made in one process names the
// same window in another, as owner and in state queries; calls that cannot
// cross are refused; a dead process's windows are gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "fmtest.h"
#include "plat/thread.h"
#include "plat/ui.h"
#include "plat/uidlg.h"
#include "plat/uitest.h"

using namespace plat;
namespace ut = plat::uitest;

namespace {

// A window in a child process.
struct Peer {
  // The directory is the whole channel to the child: the child's "hwnd" and "state" files are read
  // from it, and "stop" is written into it.
  std::string dir;
  // -1 means there is no child left to wait for; a test that reaps the child itself must set this,
  // or the destructor waits a second time.
  int pid = -1;
  HWND hwnd = 0;
  uint32_t tid = 0;

  // Blocks until the child has written its window handle and thread id. If nothing arrives in time
  // the stream is empty and hwnd stays 0, which is why tests check hwnd before using the peer.
  explicit Peer(const std::string& hint) {
    dir = fmtest::MakeTempDir(hint);
    pid = fmtest::Spawn({fmtest::BinPath("platui_peer"), "serve", dir});
    std::istringstream in(WaitFor("hwnd", [](const std::string& s) { return !s.empty(); }));
    in >> hwnd >> tid;
  }
  ~Peer() { Stop(); }

  // Returns the child's exit code once; a later call, such as the destructor's after an explicit
  // Stop, finds pid at -1 and returns -1 without waiting.
  int Stop() {
    if (pid < 0) return -1;
    // The temporary stream is closed at the end of this statement, so the file is written out
    // before the wait begins.
    std::ofstream(dir + "/stop") << "1";
    int rc = fmtest::Wait(pid);
    pid = -1;
    return rc;
  }

  // Polls up to 500 times, 10 ms apart, so about five seconds. On timeout it returns the last
  // content read instead of failing, so callers must check the result themselves.
  template <typename Pred>
  std::string WaitFor(const std::string& name, Pred ok) {
    std::string s;
    for (int i = 0; i < 500; ++i) {
      s = fmtest::ReadFile(dir + "/" + name);
      if (ok(s)) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return s;
  }
  std::string WaitState(const std::string& want) {
    return WaitFor("state", [&](const std::string& s) { return s == want; });
  }
};

intptr_t PlainProc(HWND, uint32_t m, WPARAM, LPARAM) { return m == WM_INITDIALOG; }

struct HandlesTest : ::testing::Test {
  // Also runs after a failed ASSERT, so windows and scripts left by a test that stopped halfway do
  // not reach the next one.
  void TearDown() override {
    ut::ClearScripts();
    for (HWND h : EnumThreadWindows(GetCurrentThreadId())) DestroyWindow(h);
    ut::Pump();
  }
};

TEST_F(HandlesTest, ForeignWindowAnswersStateQueriesAndRefusesWhatCannotCross) {
  Peer peer("peer");
  ASSERT_NE(peer.hwnd, 0u);
  EXPECT_TRUE(IsWindow(peer.hwnd));
  uint32_t pid = 0;
  EXPECT_EQ(GetWindowThreadProcessId(peer.hwnd, &pid), peer.tid);
  EXPECT_EQ(pid, static_cast<uint32_t>(peer.pid));
  RECT r{};
  ASSERT_TRUE(GetWindowRect(peer.hwnd, &r));
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.top, 50);
  EXPECT_EQ(r.right, 400);
  EXPECT_EQ(r.bottom, 250);
  EXPECT_TRUE(IsWindowVisible(peer.hwnd));
  EXPECT_FALSE(IsIconic(peer.hwnd));
  EXPECT_EQ(GetAncestor(peer.hwnd, GA_ROOT), peer.hwnd);

  // What needs the window's own process is refused with 1400.
  struct Case {
    const char* what;
    // Lambdas without captures convert to this plain function pointer. Each one returns true if
    // the call got through, so false is the expected answer throughout.
    bool (*call)(HWND);
  } cases[] = {
      {"PostMessage", [](HWND h) { return PostMessage(h, WM_USER, 0, 0); }},
      {"SendMessage", [](HWND h) { return SendMessage(h, WM_USER, 1, 2) != 0; }},
      {"DestroyWindow", [](HWND h) { return DestroyWindow(h); }},
      {"SetWindowPos", [](HWND h) { return SetWindowPos(h, 0, 1, 1, 1, 1, SWP_NOZORDER); }},
      {"ShowWindow", [](HWND h) { return ShowWindow(h, SW_HIDE); }},
      {"InvalidateRect", [](HWND h) { return InvalidateRect(h, nullptr, true); }},
      {"SetWindowText", [](HWND h) { return SetWindowText(h, "x"); }},
      {"child of it",
       [](HWND h) {
         return CreateWindowEx(0, "Static", "", WS_CHILD, 0, 0, 5, 5, h, 0, nullptr, nullptr) != 0;
       }},
  };
  for (const Case& c : cases) {
    // Cleared on each round, so the error left by the previous case cannot satisfy the check
    // below.
    SetLastError(0);
    EXPECT_FALSE(c.call(peer.hwnd)) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE) << c.what;
  }
  EXPECT_TRUE(IsWindow(peer.hwnd)) << "refused calls left the window alone";

  // Our handles are good in the other process the same way.
  HWND mine =
      CreateWindowEx(0, "Static", "mine", WS_POPUP | WS_VISIBLE, 10, 20, 110, 70, 0, 0, nullptr, nullptr);
  ASSERT_NE(mine, 0u);
  EXPECT_NE(mine, peer.hwnd);
  // The last four arguments are edges, not sizes: 10 + 110 = 120 and 20 + 70 = 90.
  EXPECT_EQ(fmtest::Run({fmtest::BinPath("platui_peer"), "check", std::to_string(mine),
                         std::to_string(GetCurrentProcessId()), std::to_string(GetCurrentThreadId()), "10",
                         "20", "120", "90"}),
            0);
  // A move is seen at once.
  ASSERT_TRUE(MoveWindow(mine, 30, 40, 50, 60, true));
  // The new edges are 30 + 50 = 80 and 40 + 60 = 100. No messages are pumped after the move, so
  // the other process must see it without this thread's help.
  EXPECT_EQ(fmtest::Run({fmtest::BinPath("platui_peer"), "check", std::to_string(mine),
                         std::to_string(GetCurrentProcessId()), std::to_string(GetCurrentThreadId()), "30",
                         "40", "80", "100"}),
            0);
  EXPECT_EQ(peer.Stop(), 0);
}

TEST_F(HandlesTest, ForeignOwnerIsCentredOverAndDisabledDuringAModalDialog) {
  Peer peer("owner");
  ASSERT_NE(peer.hwnd, 0u);
  // The state is a word and a count that rises with each change. The count keeps a stale "enabled
  // 0" from passing for the later "enabled 2".
  ASSERT_EQ(peer.WaitState("enabled 0"), "enabled 0");

  DlgTemplate t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
  t.cx = 100;
  t.cy = 40;
  t.title = "Owned by another process";
  std::string seenByPeer;
  // Starts as true so that the check after the dialog fails if the callback never ran.
  bool enabledSeenHere = true;
  RECT dr{};
  HWND owner = 0;
  // Registered before the dialog opens, because DialogBoxIndirectParam returns only once the
  // dialog has ended, and it is this callback that ends it. The values are collected here and
  // checked afterwards.
  ut::WhenShown(t.title, [&](HWND dlg) {
    enabledSeenHere = IsWindowEnabled(peer.hwnd);
    seenByPeer = peer.WaitState("disabled 1");
    GetWindowRect(dlg, &dr);
    owner = GetParent(dlg);
    EndDialog(dlg, 42);
  });
  EXPECT_EQ(DialogBoxIndirectParam(nullptr, t, peer.hwnd, PlainProc, 0), 42);
  EXPECT_EQ(owner, peer.hwnd);
  EXPECT_FALSE(enabledSeenHere);
  EXPECT_EQ(seenByPeer, "disabled 1") << "the owner's process applied the request and got WM_ENABLE";
  // Centred over the owner's rectangle (100,50)-(400,250).
  EXPECT_EQ((dr.left + dr.right) / 2, 250);
  // The owner's centre is (100 + 400) / 2 = 250 across and (50 + 250) / 2 = 150 down.
  EXPECT_EQ((dr.top + dr.bottom) / 2, 150);
  EXPECT_TRUE(IsWindowEnabled(peer.hwnd));
  EXPECT_EQ(peer.WaitState("enabled 2"), "enabled 2");

  // The plain calls: EnableWindow answers the previous disabled state.
  EXPECT_FALSE(EnableWindow(peer.hwnd, false));
  // Already disabled, so the answer is true and the peer counts no change: the next states are 3
  // and 4, not 4 and 5.
  EXPECT_TRUE(EnableWindow(peer.hwnd, false));
  EXPECT_EQ(peer.WaitState("disabled 3"), "disabled 3");
  EXPECT_TRUE(EnableWindow(peer.hwnd, true));
  EXPECT_EQ(peer.WaitState("enabled 4"), "enabled 4");
}

TEST_F(HandlesTest, WindowsOfAnEndedProcessAreGone) {
  HWND h;
  {
    Peer peer("ended");
    h = peer.hwnd;
    ASSERT_TRUE(IsWindow(h));
    EXPECT_EQ(peer.Stop(), 0);
  }
  EXPECT_FALSE(IsWindow(h));
  SetLastError(0);
  EXPECT_EQ(GetWindowThreadProcessId(h, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  RECT r;
  EXPECT_FALSE(GetWindowRect(h, &r));
  EXPECT_FALSE(EnableWindow(h, false));
  EXPECT_FALSE(IsWindowEnabled(h));
  EXPECT_EQ(CreateWindowEx(0, "Static", "", WS_POPUP, 0, 0, 5, 5, h, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);

  // Killed outright, before anyone reaped it.
  Peer killed("killed");
  HWND k = killed.hwnd;
  ASSERT_TRUE(IsWindow(k));
  ::kill(killed.pid, SIGKILL);
  bool gone = false;
  // Waits up to about a second. The child is not yet reaped, so its process id still exists as a
  // zombie, and the window must count as gone even so.
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = !IsWindow(k);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(gone);
  fmtest::Wait(killed.pid);
  // Already reaped above, so the destructor must not wait for this process again.
  killed.pid = -1;

  // Their slots are taken again; the old handles stay dead.
  std::vector<HWND> made;
  // Enough new windows to reuse freed slots; a reused slot must give a different handle value, or
  // an old handle would name a stranger's window.
  for (int i = 0; i < 64; ++i) {
    made.push_back(CreateWindowEx(0, "Static", "", WS_POPUP, 0, 0, 5, 5, 0, 0, nullptr, nullptr));
  }
  for (HWND m : made) {
    EXPECT_NE(m, h);
    EXPECT_NE(m, k);
  }
  EXPECT_FALSE(IsWindow(h));
  EXPECT_FALSE(IsWindow(k));
}

// Another account of the session tries the window system's tables: a request
// to disable root's window, every registered number taken, the tables' files
// emptied. Root's window stays enabled, and its processes still agree on
// handles and numbers (an emptied mapping would end them with SIGBUS).
TEST_F(HandlesTest, AnotherAccountNeitherReachesNorSpoilsThisAccountsTables) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the peer as another account (setpriv)";
  ASSERT_EQ(chmod(fmtest::DataRoot().c_str(), 0755), 0);  // the other account reaches the objects
  HWND mine =
      CreateWindowEx(0, "Static", "mine", WS_POPUP | WS_VISIBLE, 10, 20, 110, 70, 0, 0, nullptr, nullptr);
  ASSERT_NE(mine, 0u);
  // Registered before the other account runs, so the comparison at the end covers a number that
  // existed during the attempt as well as one made after it.
  const uint32_t before = RegisterWindowMessage("known before");
  ASSERT_GE(before, 0xC000u);
  ASSERT_EQ(fmtest::Run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                         fmtest::BinPath("platui_peer"), "spoil", std::to_string(mine),
                         fmtest::DataRoot() + "/objects"}),
            0);
  // Lets this thread handle anything the other process managed to queue before the enabled state
  // is checked.
  ut::Pump();
  EXPECT_TRUE(IsWindowEnabled(mine));
  const uint32_t after = RegisterWindowMessage("known after");
  EXPECT_GE(after, 0xC000u);
  const std::string ids = fmtest::DataRoot() + "/ids";
  // A fresh process registers the same two names and writes its numbers one to a line; they must
  // equal the ones this process was given.
  ASSERT_EQ(fmtest::Run({fmtest::BinPath("platui_peer"), "register", ids, "known before", "known after"}), 0);
  EXPECT_EQ(fmtest::ReadFile(ids), std::to_string(before) + "\n" + std::to_string(after) + "\n");
  EXPECT_EQ(fmtest::Run({fmtest::BinPath("platui_peer"), "check", std::to_string(mine),
                         std::to_string(GetCurrentProcessId()), std::to_string(GetCurrentThreadId()), "10",
                         "20", "120", "90"}),
            0);
}

TEST_F(HandlesTest, MadeUpHandlesAreRefused) {
  for (HWND h : {0x00000000u, 0x00010000u, 0xDEAD0001u, 0x0001FFFFu, 0xFFFF3FFFu, 0x7FFF0001u}) {
    // Printed in hex so that a failure shows the handle as it is written in the list.
    EXPECT_FALSE(IsWindow(h)) << std::hex << h;
    RECT r;
    EXPECT_FALSE(GetWindowRect(h, &r)) << std::hex << h;
    EXPECT_FALSE(EnableWindow(h, true)) << std::hex << h;
    EXPECT_EQ(GetWindowThreadProcessId(h, nullptr), 0u) << std::hex << h;
  }
}

}  // namespace
