// The tooltip: a tip shows only after the pointer rests on a tool, goes on
// leave, click, TTM_POP and time-out, follows text updates, and leaves the
// windows it subclassed as it found them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat/gfx.h"
#include "plat/thread.h"
#include "plat/uictl.h"
#include "plat/uidlg.h"
#include "plat/uitest.h"
#include "plat/uitesthooks.h"

using namespace plat;
namespace ut = plat::uitest;

namespace {

TEST(CommonControls, TheFamiliesThereAreAnswerAndOthersAreRefused) {
  struct Case {
    uint32_t size, icc;
    bool ok;
    uint32_t error;
  };
  const Case cases[] = {
      {sizeof(INITCOMMONCONTROLSEX), ICC_TAB_CLASSES, true, 0},
      {sizeof(INITCOMMONCONTROLSEX), ICC_LISTVIEW_CLASSES | ICC_TAB_CLASSES | ICC_ANIMATE_CLASS, true, 0},
      {sizeof(INITCOMMONCONTROLSEX), 0, true, 0},
      {sizeof(INITCOMMONCONTROLSEX), ICC_TAB_CLASSES | 0x20, false, 1411},  // no progress bar here
      {4, ICC_TAB_CLASSES, false, 87},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.icc);
    INITCOMMONCONTROLSEX icc;
    icc.dwSize = c.size;
    icc.dwICC = c.icc;
    SetLastError(0);
    EXPECT_EQ(c.ok, InitCommonControlsEx(&icc));
    EXPECT_EQ(c.error, GetLastError());
  }
  EXPECT_FALSE(InitCommonControlsEx(nullptr));
}

HWND gRelayTo = 0;
int gAsked = 0;

// A window that hands its mouse messages to a tooltip itself, as controls
// with their own tooltip do.
LRESULT RelayProc(HWND h, uint32_t m, WPARAM w, LPARAM l) {
  if (m >= WM_MOUSEMOVE && m <= WM_MOUSEWHEEL && gRelayTo) {
    Msg msg{h, m, w, l, 0};
    SendMessage(gRelayTo, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
  }
  if (m == WM_NOTIFY && reinterpret_cast<const NMHDR*>(l)->code == TTN_GETDISPINFO) {
    auto* di = reinterpret_cast<NMTTDISPINFO*>(l);
    std::snprintf(di->szText, sizeof di->szText, "asked %d for %d", ++gAsked, static_cast<int>(di->lParam));
    di->lpszText = di->szText;
    return 0;
  }
  return DefWindowProc(h, m, w, l);
}

struct TooltipTest : ::testing::Test {
  HWND host = 0, relay = 0, tip = 0;
  static constexpr RECT kToolRect{20, 20, 120, 50};

  void SetUp() override {
    SetVirtualClock(true);
    WNDCLASS wc;
    wc.lpszClassName = "TipHost";
    wc.lpfnWndProc = DefWindowProc;
    RegisterClass(wc);
    wc.lpszClassName = "TipRelay";
    wc.lpfnWndProc = RelayProc;
    RegisterClass(wc);
    host = CreateWindowEx(0, "TipHost", "host", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, 0, 0, nullptr,
                          nullptr);
    relay =
        CreateWindowEx(0, "TipRelay", "", WS_CHILD | WS_VISIBLE, 200, 150, 80, 40, host, 7, nullptr, nullptr);
    tip = CreateWindowEx(0, TOOLTIPS_CLASS, "", WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                         CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, host, 0, nullptr, nullptr);
    ASSERT_NE(tip, 0u);
    SendMessage(tip, TTM_ACTIVATE, 1, 0);
    gRelayTo = tip;
  }
  void TearDown() override {
    gRelayTo = 0;
    DestroyWindow(tip);
    DestroyWindow(host);
    ut::Pump();
    SetVirtualClock(false);
  }

  // The rectangle tool of the keyboard indicator: subclassed, empty text.
  bool AddRectTool(const char* text, uint32_t flags = TTF_SUBCLASS) {
    TOOLINFO ti;
    ti.uFlags = flags;
    ti.hwnd = host;
    ti.uId = 1;
    ti.rect = kToolRect;
    ti.lpszText = const_cast<char*>(text);
    return SendMessage(tip, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&ti)) != 0;
  }
  // The whole-window tool of a link control, fed by relayed messages.
  bool AddWindowTool(const char* text) {
    TOOLINFO ti;
    ti.uFlags = TTF_IDISHWND;
    ti.hwnd = host;
    ti.uId = relay;
    ti.lpszText = const_cast<char*>(text);
    return SendMessage(tip, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&ti)) != 0;
  }
  void SetText(HWND owner, uintptr_t id, const char* text) {
    TOOLINFO ti;
    ti.hwnd = owner;
    ti.uId = id;
    ti.lpszText = const_cast<char*>(text);
    SendMessage(tip, TTM_UPDATETIPTEXT, 0, reinterpret_cast<LPARAM>(&ti));
  }
  void Move(HWND w, int x, int y) {
    ASSERT_TRUE(ut::MoveMouse(w, x, y));
    ut::Pump();
  }
};

TEST_F(TooltipTest, RectToolShowsAfterTheInitialDelayWithItsLatestText) {
  WNDPROC before = reinterpret_cast<WNDPROC>(GetWindowLongPtr(host, GWLP_WNDPROC));
  ASSERT_TRUE(AddRectTool(""));
  EXPECT_NE(reinterpret_cast<WNDPROC>(GetWindowLongPtr(host, GWLP_WNDPROC)), before) << "TTF_SUBCLASS";

  // Empty text: resting on the tool shows nothing.
  Move(host, 50, 30);
  ut::Advance(1000);
  EXPECT_EQ(ut::TooltipText(tip), "");
  EXPECT_FALSE(IsWindowVisible(tip));

  SetText(host, 1, "English (United States) - US");
  Move(host, 51, 30);
  ut::Advance(499);
  EXPECT_EQ(ut::TooltipText(), "") << "before the initial delay";
  ut::Advance(1);
  EXPECT_EQ(ut::TooltipText(), "English (United States) - US");
  EXPECT_EQ(ut::TooltipText(tip), "English (United States) - US");
  EXPECT_TRUE(ut::IsTopmost(tip));
  EXPECT_NE(GetFocus(), tip) << "a tip never takes the focus";
  RECT r;
  ASSERT_TRUE(GetWindowRect(tip, &r));
  EXPECT_GT(r.top, 100 + 30) << "below the pointer";
  EXPECT_GT(r.right - r.left, 20);

  // A new text while the tip is up shows at once.
  SetText(host, 1, "Deutsch (Deutschland) - German");
  EXPECT_EQ(ut::TooltipText(tip), "Deutsch (Deutschland) - German");

  // Moving within the host but off the tool hides it.
  Move(host, 300, 200);
  EXPECT_EQ(ut::TooltipText(tip), "");
}

TEST_F(TooltipTest, RestingIsNeededAndTheTipGoesOnClickPopTimeoutAndLeave) {
  ASSERT_TRUE(AddWindowTool("https://example.org/help"));
  // Moving on keeps restarting the wait.
  for (int i = 0; i < 4; ++i) {
    Move(relay, 10 + i, 10);
    ut::Advance(300);
  }
  EXPECT_EQ(ut::TooltipText(tip), "");
  ut::Advance(200);
  EXPECT_EQ(ut::TooltipText(tip), "https://example.org/help");

  // A click takes it down, and it stays down while the pointer rests.
  ASSERT_TRUE(ut::ClickAt(relay, 13, 10));
  ut::Pump();
  EXPECT_EQ(ut::TooltipText(tip), "");
  ut::Advance(2000);
  EXPECT_EQ(ut::TooltipText(tip), "");

  // Leaving for a window that is no tool (the tooltip hears nothing of that
  // window) and coming back shows it again.
  Move(host, 5, 5);
  ut::Advance(200);
  Move(relay, 20, 20);
  ut::Advance(500);
  EXPECT_EQ(ut::TooltipText(tip), "https://example.org/help");

  // The automatic pop after ten times the initial delay.
  ut::Advance(4999);
  EXPECT_NE(ut::TooltipText(tip), "");
  ut::Advance(1);
  EXPECT_EQ(ut::TooltipText(tip), "");

  // TTM_POP.
  Move(host, 5, 5);
  ut::Advance(200);
  Move(relay, 21, 20);
  ut::Advance(500);
  ASSERT_NE(ut::TooltipText(tip), "");
  SendMessage(tip, TTM_POP, 0, 0);
  EXPECT_EQ(ut::TooltipText(tip), "");

  // The pointer leaving the tool window while the tip is up.
  Move(host, 5, 5);
  ut::Advance(200);
  Move(relay, 22, 20);
  ut::Advance(500);
  ASSERT_NE(ut::TooltipText(tip), "");
  Move(host, 5, 5);
  ut::Advance(100);
  EXPECT_EQ(ut::TooltipText(tip), "");
}

TEST_F(TooltipTest, DelaysAndActivation) {
  ASSERT_TRUE(AddWindowTool("tip"));
  SendMessage(tip, TTM_SETDELAYTIME, TTDT_INITIAL, 50);
  SendMessage(tip, TTM_SETDELAYTIME, TTDT_AUTOPOP, 1000);
  Move(relay, 10, 10);
  ut::Advance(50);
  EXPECT_EQ(ut::TooltipText(tip), "tip");
  ut::Advance(1000);
  EXPECT_EQ(ut::TooltipText(tip), "");

  // Switched off: resting shows nothing; switched off while up: it goes.
  Move(host, 5, 5);
  ut::Advance(200);
  SendMessage(tip, TTM_ACTIVATE, 0, 0);
  Move(relay, 11, 10);
  ut::Advance(2000);
  EXPECT_EQ(ut::TooltipText(tip), "");
  SendMessage(tip, TTM_ACTIVATE, 1, 0);
  Move(relay, 12, 10);
  ut::Advance(50);
  ASSERT_EQ(ut::TooltipText(tip), "tip");
  SendMessage(tip, TTM_ACTIVATE, 0, 0);
  EXPECT_EQ(ut::TooltipText(tip), "");

  // -1 brings back the default of 500 ms.
  SendMessage(tip, TTM_ACTIVATE, 1, 0);
  SendMessage(tip, TTM_SETDELAYTIME, TTDT_INITIAL, static_cast<LPARAM>(MakeLong(0xFFFF, 0)));
  Move(host, 5, 5);
  ut::Advance(200);
  Move(relay, 13, 10);
  ut::Advance(499);
  EXPECT_EQ(ut::TooltipText(tip), "");
  ut::Advance(1);
  EXPECT_EQ(ut::TooltipText(tip), "tip");
}

TEST_F(TooltipTest, ToolsAreKeptByWindowAndId) {
  ASSERT_TRUE(AddRectTool("first"));
  EXPECT_FALSE(AddRectTool("again")) << "same window and id";
  ASSERT_TRUE(AddWindowTool("second"));
  EXPECT_EQ(SendMessage(tip, TTM_GETTOOLCOUNT, 0, 0), 2);

  struct Case {
    HWND owner;
    uintptr_t id;
    WPARAM size;
    const char* want;
  };
  const Case cases[] = {
      {host, 1, 64, "first"},  {host, relay, 64, "second"},
      {host, relay, 4, "sec"},  // cut to the buffer, terminated
      {host, 99, 64, ""},       // no such tool
      {relay, 1, 64, ""},
  };
  for (const Case& c : cases) {
    char buf[64];
    std::memset(buf, 'x', sizeof buf);
    TOOLINFO ti;
    ti.hwnd = c.owner;
    ti.uId = c.id;
    ti.lpszText = buf;
    SendMessage(tip, TTM_GETTEXT, c.size, reinterpret_cast<LPARAM>(&ti));
    EXPECT_STREQ(buf, c.want) << c.id << " " << c.size;
  }

  // A new rectangle moves the tool.
  TOOLINFO ti;
  ti.hwnd = host;
  ti.uId = 1;
  ti.rect = RECT{300, 200, 350, 250};
  SendMessage(tip, TTM_NEWTOOLRECT, 0, reinterpret_cast<LPARAM>(&ti));
  Move(host, 50, 30);
  ut::Advance(600);
  EXPECT_EQ(ut::TooltipText(tip), "");
  Move(host, 310, 210);
  ut::Advance(600);
  EXPECT_EQ(ut::TooltipText(tip), "first");

  // Deleting the tool that is up takes its tip down.
  SendMessage(tip, TTM_DELTOOL, 0, reinterpret_cast<LPARAM>(&ti));
  EXPECT_EQ(ut::TooltipText(tip), "");
  EXPECT_EQ(SendMessage(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
}

TEST_F(TooltipTest, SubclassingIsUndoneWhateverGoesFirst) {
  WNDPROC original = reinterpret_cast<WNDPROC>(GetWindowLongPtr(host, GWLP_WNDPROC));
  // Deleting the tool restores the procedure.
  ASSERT_TRUE(AddRectTool("a"));
  TOOLINFO ti;
  ti.hwnd = host;
  ti.uId = 1;
  SendMessage(tip, TTM_DELTOOL, 0, reinterpret_cast<LPARAM>(&ti));
  EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtr(host, GWLP_WNDPROC)), original);

  // Two tooltips on one window: each relays; the last one out restores.
  HWND tip2 =
      CreateWindowEx(0, TOOLTIPS_CLASS, "", WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, host, 0, nullptr, nullptr);
  ASSERT_TRUE(AddRectTool("one"));
  TOOLINFO t2;
  t2.uFlags = TTF_SUBCLASS;
  t2.hwnd = host;
  t2.uId = 5;
  t2.rect = kToolRect;
  t2.lpszText = const_cast<char*>("two");
  ASSERT_TRUE(SendMessage(tip2, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&t2)));
  Move(host, 30, 30);
  ut::Advance(500);
  EXPECT_EQ(ut::TooltipText(tip), "one");
  EXPECT_EQ(ut::TooltipText(tip2), "two");
  DestroyWindow(tip2);
  EXPECT_NE(reinterpret_cast<WNDPROC>(GetWindowLongPtr(host, GWLP_WNDPROC)), original);
  DestroyWindow(tip);
  EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtr(host, GWLP_WNDPROC)), original);

  // The tool's window going first leaves a tooltip that still answers.
  tip = CreateWindowEx(0, TOOLTIPS_CLASS, "", WS_POPUP, 0, 0, 0, 0, host, 0, nullptr, nullptr);
  gRelayTo = tip;
  TOOLINFO t3;
  t3.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  t3.hwnd = host;
  t3.uId = relay;
  t3.lpszText = const_cast<char*>("gone soon");
  ASSERT_TRUE(SendMessage(tip, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&t3)));
  Move(relay, 5, 5);
  ut::Advance(500);
  ASSERT_EQ(ut::TooltipText(tip), "gone soon");
  DestroyWindow(relay);
  ut::Advance(200);
  EXPECT_EQ(ut::TooltipText(tip), "") << "its tool is gone";
  EXPECT_EQ(SendMessage(tip, TTM_GETTOOLCOUNT, 0, 0), 1);

  // A destroyed tooltip is a stale handle like any other.
  HWND stale = tip;
  DestroyWindow(tip);
  tip = 0;
  EXPECT_EQ(SendMessage(stale, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&t3)), 0);
  EXPECT_EQ(ut::TooltipText(stale), "");
}

TEST_F(TooltipTest, CallbackTextIsAskedForEachTimeTheTipShows) {
  TOOLINFO ti;
  ti.hwnd = relay;
  ti.uId = 9;
  ti.rect = RECT{0, 0, 80, 40};
  ti.lpszText = LPSTR_TEXTCALLBACK;
  ti.lParam = 42;
  ASSERT_TRUE(SendMessage(tip, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&ti)));
  gAsked = 0;
  Move(relay, 10, 10);
  ut::Advance(500);
  EXPECT_EQ(ut::TooltipText(tip), "asked 1 for 42");
  Move(host, 5, 5);
  ut::Advance(200);
  Move(relay, 11, 10);
  ut::Advance(500);
  EXPECT_EQ(ut::TooltipText(tip), "asked 2 for 42");
}

TEST_F(TooltipTest, TipPaintsItsTextAndWrapsAtTheMaximumWidth) {
  ASSERT_TRUE(AddWindowTool("Deutsch (Deutschland) - German keyboard layout"));
  Move(relay, 10, 10);
  ut::Advance(500);
  ut::Pump();
  RECT wide;
  ASSERT_TRUE(GetWindowRect(tip, &wide));
  // Text in dark pixels on the light tip colour.
  HDC dc = GetDC(tip);
  int dark = 0;
  for (int x = 0; x < wide.right - wide.left; ++x) {
    for (int y = 2; y < wide.bottom - wide.top - 2; ++y) {
      COLORREF c = GetPixel(dc, x, y);
      if ((c & 0xFF) < 100 && ((c >> 8) & 0xFF) < 100) ++dark;
    }
  }
  COLORREF back = GetPixel(dc, 2, 2);
  ReleaseDC(tip, dc);
  EXPECT_GT(dark, 20);
  EXPECT_EQ(back, RGB(255, 255, 225));
  if (const char* keep = getenv("FM_KEEP_PNG")) ut::RenderPng(tip, keep);

  EXPECT_EQ(SendMessage(tip, TTM_SETMAXTIPWIDTH, 0, 80), -1);
  SendMessage(tip, TTM_POP, 0, 0);
  Move(host, 5, 5);
  ut::Advance(200);
  Move(relay, 11, 10);
  ut::Advance(500);
  RECT narrow;
  ASSERT_TRUE(GetWindowRect(tip, &narrow));
  EXPECT_LT(narrow.right - narrow.left, wide.right - wide.left);
  EXPECT_LE(narrow.right - narrow.left, 80 + 10);
  EXPECT_GT(narrow.bottom - narrow.top, 2 * (wide.bottom - wide.top) - 10) << "wrapped on several lines";
}

}  // namespace
