// The session's messages: registered message numbers that every process of
// the session agrees on, broadcasts of them that reach the top-level windows
// of other processes, and named events of other processes waking a message
// wait.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fmtest.h"
#include "plat/named.h"
#include "plat/thread.h"
#include "plat/ui.h"
#include "plat/uitest.h"

using namespace plat;
using namespace std::chrono_literals;

namespace {

struct Got {
  HWND hwnd;
  uint32_t message;
  WPARAM w;
  LPARAM l;
  bool sent;
};
std::vector<Got> gGot;

LRESULT RecordRegistered(HWND h, uint32_t m, WPARAM w, LPARAM l) {
  if (m >= 0xC000 || m == WM_USER) gGot.push_back(Got{h, m, w, l, InSendMessage()});
  return DefWindowProc(h, m, w, l);
}

HWND MakeWindow(uint32_t style, HWND parent = 0) {
  static bool registered = [] {
    WNDCLASS wc;
    wc.lpszClassName = "BroadcastRecorder";
    wc.lpfnWndProc = RecordRegistered;
    return RegisterClass(wc) != 0;
  }();
  EXPECT_TRUE(registered);
  return CreateWindowEx(0, "BroadcastRecorder", "r", style, 0, 0, 50, 50, parent, 0, nullptr, nullptr);
}

// Waits in the message wait (woken by what arrives, not by polling) until
// done() holds or the limit passes.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    uitest::Pump();
    if (done()) return true;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    (void)MsgWaitForMultipleObjectsEx(nullptr, 0, static_cast<uint32_t>(left.count()), QS_ALLINPUT, 0);
  }
}

int Peer(const std::vector<std::string>& args) {
  std::vector<std::string> argv{fmtest::BinPath("platui_peer")};
  argv.insert(argv.end(), args.begin(), args.end());
  return fmtest::Run(argv);
}

size_t CountFor(HWND h, uint32_t message) {
  size_t n = 0;
  for (const Got& g : gGot) n += g.hwnd == h && g.message == message;
  return n;
}

TEST(Broadcast, RegisteredMessageFromAnotherProcessReachesEveryTopLevelWindow) {
  gGot.clear();
  const uint32_t id = RegisterWindowMessage("KVCSSINTERRUPT_MSG");
  ASSERT_GE(id, 0xC000u);
  HWND shown = MakeWindow(WS_POPUP | WS_VISIBLE);
  HWND hidden = MakeWindow(WS_POPUP);
  HWND child = MakeWindow(WS_CHILD | WS_VISIBLE, shown);
  ASSERT_TRUE(shown && hidden && child);

  // Posted: through each window's queue. A plain WM_USER broadcast stays in
  // its process (its parameters may be addresses there).
  ASSERT_EQ(Peer({"broadcast", "#1024", "post", "1", "1"}), 0);
  ASSERT_EQ(Peer({"broadcast", "kvcssinterrupt_msg", "post", "7", "-9"}), 0);
  ASSERT_TRUE(PumpUntil([&] { return CountFor(shown, id) == 1 && CountFor(hidden, id) == 1; }));
  for (const Got& g : gGot) {
    EXPECT_EQ(g.message, id);
    EXPECT_NE(g.hwnd, child);
    EXPECT_EQ(g.w, 7u);
    EXPECT_EQ(g.l, -9);
    EXPECT_FALSE(g.sent);
  }

  // Sent: served by the window's thread while it waits, as a sent message.
  gGot.clear();
  ASSERT_EQ(Peer({"broadcast", "KVCSSINTERRUPT_MSG", "send", "8", "5"}), 0);
  ASSERT_TRUE(PumpUntil([&] { return CountFor(shown, id) == 1 && CountFor(hidden, id) == 1; }));
  for (const Got& g : gGot) EXPECT_TRUE(g.sent && g.w == 8u && g.l == 5);

  // The sender's own windows get its broadcast once, not again from the session.
  gGot.clear();
  PostMessage(HWND_BROADCAST, id, 3, 0);
  ASSERT_EQ(Peer({"broadcast", "KVCSSINTERRUPT_MSG", "post", "4", "0"}), 0);
  ASSERT_TRUE(PumpUntil([&] { return CountFor(shown, id) == 2 && CountFor(hidden, id) == 2; }));
  EXPECT_EQ(gGot.size(), 4u);
  DestroyWindow(shown);
  DestroyWindow(hidden);
}

// The interrupt message that ends a wizard, broadcast by another account of
// the session, reaches none of root's windows; root's own broadcast does.
TEST(Broadcast, AnotherAccountsBroadcastDoesNotReachThisAccount) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the peer as another account (setpriv)";
  ASSERT_EQ(chmod(fmtest::DataRoot().c_str(), 0755), 0);  // the other account reaches the objects
  gGot.clear();
  const uint32_t id = RegisterWindowMessage("KVCSSINTERRUPT_MSG");
  HWND shown = MakeWindow(WS_POPUP | WS_VISIBLE);
  ASSERT_TRUE(shown);
  ASSERT_EQ(
      fmtest::Run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                   fmtest::BinPath("platui_peer"), "broadcast", "KVCSSINTERRUPT_MSG", "post", "1", "1"}),
      0);
  ASSERT_EQ(Peer({"broadcast", "KVCSSINTERRUPT_MSG", "post", "2", "2"}), 0);
  ASSERT_TRUE(PumpUntil([&] { return CountFor(shown, id) >= 1; }));
  ASSERT_EQ(gGot.size(), 1u);
  EXPECT_EQ(gGot[0].w, 2u);
  DestroyWindow(shown);
}

TEST(Broadcast, ProcessesAgreeOnNumbersAlsoForNamesThatCollide) {
  // Enough names that some fall on the same first number (16384 of them):
  // whoever registers first decides, in whatever order the others come.
  std::vector<std::string> names;
  for (int i = 0; i < 600; ++i) names.push_back(std::to_string(i) + " session message");
  std::vector<uint32_t> mine;
  for (const std::string& n : names) mine.push_back(RegisterWindowMessage(n));
  std::vector<std::string> args{"register", fmtest::DataRoot() + "/ids"};
  args.insert(args.end(), names.rbegin(), names.rend());
  ASSERT_EQ(Peer(args), 0);
  std::ifstream in(fmtest::DataRoot() + "/ids");
  std::vector<uint32_t> theirs;
  for (uint32_t v; in >> v;) theirs.push_back(v);
  ASSERT_EQ(theirs.size(), names.size());
  std::vector<uint32_t> seen;
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(theirs[names.size() - 1 - i], mine[i]) << names[i];
    EXPECT_GE(mine[i], 0xC000u);
    EXPECT_LE(mine[i], 0xFFFFu);
    seen.push_back(mine[i]);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "two names share a number";
  // Case does not matter; an empty name is refused.
  EXPECT_EQ(RegisterWindowMessage("7 SESSION MESSAGE"), mine[7]);
  SetLastError(0);
  EXPECT_EQ(RegisterWindowMessage(""), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Broadcast, NamedEventSetByAnotherProcessWakesAMessageWait) {
  auto ev = NamedEvent::Create("KVCSSINTERRUPT", EventReset::kManual);
  ASSERT_TRUE(ev);
  Waitable* objs[] = {ev.get()};
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(objs, 1, 0, QS_ALLINPUT, 0), WAIT_TIMEOUT);
  int pid = fmtest::Spawn({fmtest::BinPath("platui_peer"), "setevent", "KVCSSINTERRUPT"});
  ASSERT_GT(pid, 0);
  uint32_t r;
  auto start = std::chrono::steady_clock::now();
  while ((r = MsgWaitForMultipleObjectsEx(objs, 1, 20000, QS_ALLINPUT, 0)) == WAIT_OBJECT_0 + 1)
    uitest::Pump();
  EXPECT_EQ(r, WAIT_OBJECT_0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_EQ(fmtest::Wait(pid), 0);
  // Manual reset: it stays set for the next look.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(objs, 1, 0, QS_ALLINPUT, 0), WAIT_OBJECT_0);
}

}  // namespace
