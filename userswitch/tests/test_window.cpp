// The fingerprint window: layered and colour-keyed at the top of the screen,
// what it paints, and what a finger or a text change does to it. A PNG of
// the screen with the window lands in USERSWITCH_PNG_DIR when that is set.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "pngdiff.h"

#include "BioThread.h"
#include "CountedObject.h"
#include "FusState.h"
#include "MainDlg.h"
#include "Module.h"
#include "UsTest.h"
#include "plat/gfx.h"
#include "plat/named.h"
#include "plat/thread.h"
#include "plat/uidlg.h"
#include "plat/uitest.h"

namespace {

using userswitch::BioThread;
using userswitch::CMainDlg;
using ustest::S;

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    userswitch::SetBusy(0);
    plat::SetScreenSaver(false, false, 0);
    ASSERT_TRUE(mDlg.Create(Module::GetInstance()));
    mHwnd = mDlg.GetHandle();
    plat::ShowWindow(mHwnd, plat::SW_SHOWDEFAULT);
    plat::uitest::Pump();
  }
  void TearDown() override {
    mDlg.Destroy();
    plat::SetScreenSaver(false, false, 0);
    userswitch::SetBusy(0);
  }

  // What a presented finger runs: the test's, or the library's own while unset.
  CMainDlg::LogonFn mLogon;
  CMainDlg mDlg{[this](const userswitch::LogonWindow& w) {
    return mLogon ? mLogon(w) : userswitch::PrintLogonUser(w);
  }};
  plat::HWND mHwnd = 0;
};

// The background as the window paints it, pixel by pixel.
struct Painted {
  explicit Painted(plat::HWND hwnd) {
    plat::GetClientRect(hwnd, &client);
    const plat::HDC screen = plat::GetDC(0);
    dc = plat::CreateCompatibleDC(screen);
    bitmap = plat::CreateCompatibleBitmap(screen, client.right, client.bottom);
    plat::ReleaseDC(0, screen);
    old = plat::SelectObject(dc, bitmap);
    plat::SendMessage(hwnd, plat::WM_ERASEBKGND, static_cast<plat::WPARAM>(dc), 0);
  }
  ~Painted() {
    plat::SelectObject(dc, old);
    plat::DeleteObject(bitmap);
    plat::DeleteDC(dc);
  }
  int Count(const plat::RECT& r, plat::COLORREF colour) const {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) n += plat::GetPixel(dc, x, y) == colour;
    return n;
  }
  plat::RECT client{};
  plat::HDC dc = 0;
  plat::HBITMAP bitmap = 0;
  plat::HGDIOBJ old = 0;
};

TEST_F(Window, ColourKeyedStripAtTheTopOfTheScreen) {
  uint32_t key = 0, flags = 0;
  uint8_t alpha = 0;
  ASSERT_TRUE(plat::GetLayeredWindowAttributes(mHwnd, &key, &alpha, &flags));
  EXPECT_EQ(0xFF0000u, key);
  EXPECT_EQ(128, alpha);
  EXPECT_EQ(plat::LWA_COLORKEY, flags);
  EXPECT_TRUE(plat::uitest::IsTopmost(mHwnd));
  EXPECT_TRUE(plat::IsWindowVisible(mHwnd));
  plat::RECT at{};
  ASSERT_TRUE(plat::GetWindowRect(mHwnd, &at));
  plat::RECT size{0, 0, 649, 70};
  plat::MapDialogRect(mHwnd, &size);
  EXPECT_EQ(0, at.left);
  EXPECT_EQ(0, at.top);
  EXPECT_EQ(size.right, at.right);
  EXPECT_EQ(size.bottom, at.bottom);
  EXPECT_STREQ("Please wait...", mDlg.GetText().c_str());
  EXPECT_NE(0, plat::SendDlgItemMessage(mHwnd, userswitch::kFingerIconId, plat::STM_GETICON, 0, 0));

  mDlg.SetText(S("Place your finger on the reader"));
  Painted painted(mHwnd);
  // Blue everywhere but the text, which is white at (70, 20).
  EXPECT_EQ(0xFF0000u, plat::GetPixel(painted.dc, 2, 2));
  EXPECT_EQ(0xFF0000u, plat::GetPixel(painted.dc, painted.client.right - 2, painted.client.bottom - 2));
  EXPECT_EQ(0, painted.Count({0, 0, painted.client.right, 19}, 0xFFFFFF)) << "nothing above the text";
  EXPECT_EQ(0, painted.Count({0, 0, 69, painted.client.bottom}, 0xFFFFFF)) << "nothing left of the text";
  EXPECT_GT(painted.Count({70, 20, 500, 50}, 0xFFFFFF), 100);

  mDlg.Redraw();
  plat::uitest::Pump();
  // On the window itself the text's edges are the key or the text's white,
  // never a blend of the two that would show as a blue fringe.
  const plat::HDC shown = plat::GetDC(mHwnd);
  int blended = 0;
  for (int y = 20; y < 50; ++y)
    for (int x = 70; x < 500; ++x) {
      const plat::COLORREF c = plat::GetPixel(shown, x, y);
      blended += c != key && c != 0xFFFFFF;
    }
  plat::ReleaseDC(mHwnd, shown);
  EXPECT_EQ(0, blended);

  // The screen with the window, against its kept picture.
  const char* keep = std::getenv("USERSWITCH_PNG_DIR");
  const std::string dir = keep && *keep ? std::string(keep) : fmtest::MakeTempDir("window");
  ASSERT_TRUE(plat::uitest::ScreenPng(dir + "/userswitch-window.png"));
  const fmtest::PngDiff d = fmtest::ComparePng(dir + "/userswitch-window.png",
                                               std::string(USERSWITCH_GOLDEN_DIR) + "/userswitch-window.png");
  EXPECT_TRUE(d.sameSize) << "see " << dir;
  EXPECT_LT(d.badShare, 0.01) << "see " << dir;
}

TEST_F(Window, AFingerLogsOnWithTheOtherWindowsDisabled) {
  const plat::HWND other =
      plat::CreateWindowEx(0, "Static", "other", plat::WS_POPUP, 0, 100, 50, 20, 0, 0, nullptr, nullptr);
  const plat::HWND blocked = plat::CreateWindowEx(0, "Static", "blocked", plat::WS_POPUP | plat::WS_DISABLED,
                                                  0, 130, 50, 20, 0, 0, nullptr, nullptr);
  FacePtr<ModuleObject<BioThread>> bio = ModuleObject<BioThread>::CreateObject(&mDlg, S(""));
  mDlg.SetBioThread(bio.Get());
  mDlg.SetSessionId(7);
  int calls = 0;
  bool throwIt = false;
  mLogon = [&](const userswitch::LogonWindow& w) {
    ++calls;
    EXPECT_EQ(mHwnd, w.window);
    EXPECT_EQ(7u, w.sessionId);
    EXPECT_TRUE(plat::IsWindowEnabled(mHwnd));
    EXPECT_FALSE(plat::IsWindowEnabled(other));
    EXPECT_FALSE(plat::IsWindowEnabled(blocked));
    // The attempt re-arms the finger thread and refreshes the text through the window.
    bio->SetText(S("Identify user"));
    w.refreshStatus();
    w.enableFingers();
    if (throwIt) throw Error(1000, S("broken"));
    return true;
  };

  struct Step {
    const char* what;
    int32_t busy;
    bool saver;
    bool throwIt;
    int calls;
  } steps[] = {
      {"welcome screen", 0, false, false, 1},
      {"screen saver running", 0, true, false, 1},
      {"logon fails with an error", 0, false, true, 2},
      {"a user is logged on", 1, false, false, 2},
  };
  for (const Step& s : steps) {
    userswitch::SetBusy(s.busy);
    plat::SetScreenSaver(s.saver, s.saver, 60);
    throwIt = s.throwIt;
    bio->Enable(false);
    EXPECT_EQ(1, mDlg.OnEvent(userswitch::kEventFinger)) << s.what;
    EXPECT_EQ(s.calls, calls) << s.what;
    EXPECT_TRUE(plat::IsWindowEnabled(other)) << s.what;
    EXPECT_FALSE(plat::IsWindowEnabled(blocked)) << s.what;
    // A logon (run or refused because someone is logged on) re-arms the thread.
    EXPECT_EQ(!s.saver, bio->IsEnabled()) << s.what;
  }
  EXPECT_STREQ("Identify user", mDlg.GetText().c_str());

  // A text change posted to the window's thread without a window reaches the window.
  plat::SetScreenSaver(false, false, 0);
  bio->SetText(S("Touch the sensor"));
  ASSERT_TRUE(plat::PostThreadMessage(plat::GetCurrentThreadId(), userswitch::kEventMessage,
                                      userswitch::kEventText, 0));
  plat::Msg msg{};
  ASSERT_TRUE(plat::PeekMessage(&msg, 0, 0, 0, plat::PM_REMOVE));
  EXPECT_TRUE(mDlg.PreTranslateMessage(msg));
  plat::uitest::Pump();
  EXPECT_STREQ("Touch the sensor", mDlg.GetText().c_str());

  mDlg.SetBioThread(nullptr);
  plat::DestroyWindow(other);
  plat::DestroyWindow(blocked);
}

// The threads' shutdown interrupts the attempt's dialogs for as long as one
// may still be open: the cancel event stays set, and a finger presented
// meanwhile starts no attempt that would clear it, until the threads start
// again.
TEST_F(Window, AnInterruptHoldsUntilTheThreadsStartAgain) {
  std::unique_ptr<plat::NamedEvent> cancel;
  std::vector<bool> setInAttempt;
  mLogon = [&](const userswitch::LogonWindow&) {
    if (!cancel) cancel = plat::NamedEvent::Open(userswitch::kGuiCancelEventName);
    setInAttempt.push_back(cancel && cancel->TryAcquire());
    return true;
  };
  mDlg.OnEvent(userswitch::kEventFinger);
  ASSERT_TRUE(cancel) << "the first attempt makes the event";

  mDlg.InterruptDialogs();
  mDlg.OnEvent(userswitch::kEventFinger);
  EXPECT_EQ(1u, setInAttempt.size()) << "no attempt while the threads end";
  EXPECT_TRUE(cancel->TryAcquire()) << "still set for a dialog that looks later";
  EXPECT_TRUE(cancel->TryAcquire());

  mDlg.ResumeDialogs();
  mDlg.OnEvent(userswitch::kEventFinger);
  EXPECT_EQ((std::vector<bool>{false, false}), setInAttempt) << "each attempt starts with the event clear";
}

}  // namespace
