// The hyperlink control: its colours (browser defaults, the user's
// settings, values that are no colour), the hot rectangle of left, centred
// and right statics, opening on click release, Enter and Space, the visited
// state, statics that show no text, and the page-command variant.
#include <optional>
#include <string>
#include <utility>

#include "HyperTest.h"
#include "hyper/HyperLinkCtrl.h"
#include "plat/regkey.h"
#include "plat/uicursor.h"
#include "plat/uidlg.h"
#include "plat/uishell.h"
#include "plat/uitesthooks.h"

using namespace plat;
using hypertest::At;
using hypertest::Page;

namespace {

// Opened under HKEY_CURRENT_USER by the colour tests, which write the two anchor colour values
// there before they attach a link.
constexpr const char* kSettings = "Software\\Microsoft\\Internet Explorer\\Settings";

// Stands in for the desktop's opener and answers what the test says.
struct Shell {
  std::vector<std::pair<std::string, std::string>> calls;
  // The shell's open call reports success with a value above 32, so the default answer is a
  // success.
  intptr_t answer = 42;
  Shell() {
    // The hook holds a pointer to this object, which is why copying is ruled out and the
    // destructor puts an empty hook in its place.
    SetShellOpenHook([this](const std::string& verb, const std::string& file) {
      calls.emplace_back(verb, file);
      return answer;
    });
  }
  ~Shell() { SetShellOpenHook({}); }
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
};

// Members end in reverse order, so the hook is gone before the page. A link declared inside a test
// ends before both.
struct LinkTest : ::testing::Test {
  Page page;
  Shell shell;
};

// Writes each pair of values, attaches a new link and compares the colours it took. A value that
// is not three plain numbers falls back to the default, for link and visited colour independently.
TEST_F(LinkTest, ColoursComeFromTheUsersSettingsWhenTheyAreColours) {
  struct Case {
    std::optional<std::string> link, visited;  // nullopt: no value
    COLORREF wantLink, wantVisited;
  };
  const COLORREF blue = HyperLinkCtrl::kLinkColour, purple = HyperLinkCtrl::kVisitedColour;
  // In the row with 256, 257 and 511 the low bytes are 0, 1 and 255. RGB puts red lowest, so
  // RGB(0, 0, 128) is 0x800000.
  const Case cases[] = {
      {std::nullopt, std::nullopt, blue, purple},
      {"0,0,128", "128,0,128", RGB(0, 0, 128), RGB(128, 0, 128)},
      {"255,255,255", " 1, 2 ,3", RGB(255, 255, 255), RGB(1, 2, 3)},
      {"256,257,511", std::nullopt, RGB(0, 1, 255), purple},  // the low byte of each number
      {"0,0", "", blue, purple},                              // two numbers, nothing
      {"1,2,3,4", "1;2;3", blue, purple},
      {"a,b,c", "-1,0,0", blue, purple},
      {"1,2,3x", ",1,2", blue, purple},
      {"0000000001,2,3", "1,2,", blue, purple},  // longer than the value may be
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link.value_or("(none)") + " / " + c.visited.value_or("(none)"));
    {
      RegKey key;
      ASSERT_EQ(0, key.Create(HKEY_CURRENT_USER, kSettings, KEY_ALL_ACCESS));
      for (const auto& [name, value] :
           {std::pair{"Anchor Color", c.link}, {"Anchor Color Visited", c.visited}}) {
        // A case without a value deletes it, or the one written by the row before would still
        // count. The result is ignored because the value may not exist.
        if (value) {
          ASSERT_EQ(0, key.WriteString(name, *value));
        } else {
          (void)RegDeleteValue(key.Get(), name);
        }
      }
    }
    HyperLinkCtrl link;
    ASSERT_TRUE(link.Attach(page.Static("http://example.org/", 0, 10, 10, 200, 20)));
    EXPECT_EQ(c.wantLink, link.GetLinkColour());
    EXPECT_EQ(c.wantVisited, link.GetVisitedColour());
    // Removes the static while its link is still attached, so the statics of earlier rows do not
    // pile up on the page.
    DestroyWindow(link.GetWindow());
  }
}

// The binary value holds the bytes of "1,2,3", which as a string would be a valid colour, so here
// the registry type makes the difference.
TEST_F(LinkTest, AColourOfAnotherTypeIsRefused) {
  RegKey key;
  ASSERT_EQ(0, key.Create(HKEY_CURRENT_USER, kSettings, KEY_ALL_ACCESS));
  ASSERT_EQ(0, key.WriteDword("Anchor Color", 0x80));
  ASSERT_EQ(0, key.WriteBinary("Anchor Color Visited", "1,2,3", 5));
  HyperLinkCtrl link;
  ASSERT_TRUE(link.Attach(page.Static("x", 0, 10, 10, 200, 20)));
  EXPECT_EQ(HyperLinkCtrl::kLinkColour, link.GetLinkColour());
  EXPECT_EQ(HyperLinkCtrl::kVisitedColour, link.GetVisitedColour());
}

// The hot rectangle has to be as wide as the text and sit where the static's style puts it. The
// same label is used for the three styles, so the measured width must not change between them.
TEST_F(LinkTest, TheHotRectangleFollowsTheAlignment) {
  constexpr int kWidth = 300;
  struct Case {
    uint32_t style;
    const char* name;
  };
  const Case cases[] = {{SS_LEFT, "left"}, {SS_CENTER, "centre"}, {SS_RIGHT, "right"}};
  int textWidth = -1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HyperLinkCtrl link;
    const HWND s = page.Static("More information", c.style, 10, 10, kWidth, 40);
    ASSERT_TRUE(link.Attach(s));
    const RECT hot = link.GetHotRect();
    const int w = hot.right - hot.left;
    EXPECT_GT(w, 40);
    EXPECT_LT(w, kWidth);
    if (textWidth >= 0) {
      EXPECT_EQ(textWidth, w) << "the same text measures the same";
    }
    textWidth = w;
    EXPECT_EQ(0, hot.top);
    EXPECT_GT(hot.bottom, 8);
    EXPECT_LT(hot.bottom, 40);
    // For a text 100 wide in the 300 of the static, left is expected at 0, centred at 100 and
    // right at 200.
    const int wantLeft = c.style == SS_LEFT ? 0 : c.style == SS_CENTER ? (kWidth - w) / 2 : kWidth - w;
    EXPECT_EQ(wantLeft, hot.left);

    // A click counts inside the text only.
    const int mid = (hot.top + hot.bottom) / 2;
    for (int x : {hot.left - 2, hot.right + 1}) {
      // A left-aligned text has no room before it and a right-aligned one none after it, so those
      // points fall outside the control and are skipped. The centred text is tried on both sides.
      if (x < 0 || x >= kWidth) continue;
      SendMessage(s, WM_LBUTTONDOWN, 1, At(x, mid));
      SendMessage(s, WM_LBUTTONUP, 0, At(x, mid));
    }
    EXPECT_TRUE(shell.calls.empty());
    // Press and release are at opposite ends of the text: both have to be inside, but not at the
    // same point. The right edge is exclusive, so right - 1 is the last column that counts.
    SendMessage(s, WM_LBUTTONDOWN, 1, At(hot.left + 1, mid));
    SendMessage(s, WM_LBUTTONUP, 0, At(hot.right - 1, mid));
    ASSERT_EQ(1u, shell.calls.size());
    EXPECT_EQ("open", shell.calls[0].first);
    EXPECT_EQ("More information", shell.calls[0].second) << "the target defaults to the label";
    // Emptied so that the next alignment starts with no calls on record.
    shell.calls.clear();
  }
}

// Goes through the ways of activating a link in one sequence; the call counts build on each other,
// from none to one failed and two successful openings.
TEST_F(LinkTest, OpensOnReleaseInsideOnEnterAndOnSpaceAndIsVisitedOnlyAfterASuccess) {
  HyperLinkCtrl link;
  // Set before Attach and different from the label, so the check on the second call shows that
  // attaching keeps an explicit target.
  ASSERT_TRUE(link.SetTarget("https://example.org/help?a=1&b=2"));
  const HWND s = page.Static("Help", 0, 10, 10, 200, 20);
  ASSERT_TRUE(link.Attach(s));
  EXPECT_EQ("Help", link.GetLabel());
  // With this answer a dialog leaves character messages to the link and does not use them for its
  // own keyboard handling.
  EXPECT_EQ(DLGC_WANTCHARS, SendMessage(s, WM_GETDLGCODE, 0, 0));
  // Without SS_NOTIFY a static lets mouse messages through to its parent.
  EXPECT_TRUE(GetWindowLongPtr(s, GWL_STYLE) & SS_NOTIFY);
  const RECT hot = link.GetHotRect();
  const int y = hot.bottom / 2;

  // Pressed inside, released outside: nothing; the capture is given back.
  SendMessage(s, WM_LBUTTONDOWN, 1, At(hot.left + 1, y));
  // The capture brings the release to the link even when the button comes up outside it.
  EXPECT_EQ(s, GetCapture());
  EXPECT_EQ(s, GetFocus());
  SendMessage(s, WM_LBUTTONUP, 0, At(hot.right + 5, y));
  EXPECT_EQ(0u, GetCapture());
  // Released inside without a press of ours: nothing either.
  SendMessage(s, WM_LBUTTONUP, 0, At(hot.left + 1, y));
  // Characters other than Enter and Space do nothing.
  SendMessage(s, WM_CHAR, 'a', 0);
  SendMessage(s, WM_CHAR, VK_TAB, 0);
  EXPECT_TRUE(shell.calls.empty());
  EXPECT_FALSE(link.IsVisited());

  // A failing opener leaves the link unvisited.
  shell.answer = SE_ERR_NOASSOC;
  SendMessage(s, WM_CHAR, VK_RETURN, 0);
  ASSERT_EQ(1u, shell.calls.size());
  EXPECT_FALSE(link.IsVisited());
  // The lowest value that counts as success, just above the limit of 32.
  shell.answer = 33;
  SendMessage(s, WM_CHAR, VK_SPACE, 0);
  ASSERT_EQ(2u, shell.calls.size());
  EXPECT_EQ("https://example.org/help?a=1&b=2", shell.calls[1].second);
  EXPECT_TRUE(link.IsVisited());

  // Through the queue, as the user's click comes.
  ASSERT_TRUE(uitest::ClickAt(s, hot.left + 2, y));
  uitest::Pump();
  EXPECT_EQ(3u, shell.calls.size());
}

// Renders the control again after each change of state and counts pixels of exact colours. The
// order matters: the link has to be visited before the focus and high contrast parts, which rely
// on that state.
TEST_F(LinkTest, DrawsInTheLinkColourThenTheVisitedColourAndOutlinedWithTheFocus) {
  HyperLinkCtrl link;
  const HWND s = page.Static("Visit the site", 0, 10, 10, 200, 20);
  ASSERT_TRUE(link.Attach(s));
  // The underline is drawn in the exact colour.
  EXPECT_GT(hypertest::CountColour(s, HyperLinkCtrl::kLinkColour), 0);
  EXPECT_EQ(0, hypertest::CountColour(s, HyperLinkCtrl::kVisitedColour));
  SendMessage(s, WM_CHAR, VK_RETURN, 0);
  ASSERT_TRUE(link.IsVisited());
  EXPECT_EQ(0, hypertest::CountColour(s, HyperLinkCtrl::kLinkColour));
  EXPECT_GT(hypertest::CountColour(s, HyperLinkCtrl::kVisitedColour), 0);

  // With the focus, a dotted outline around the text, in black.
  EXPECT_EQ(0, hypertest::CountColour(s, 0));
  SetFocus(s);
  const RECT hot = link.GetHotRect();
  const int outline = hypertest::CountColour(s, 0);
  // For a text 80 by 16 the outline is about 192 pixels long, and with every second one drawn
  // about 96 are black. The test asks for 48, which leaves room for how the dots fall.
  EXPECT_GE(outline, (hot.right - hot.left + hot.bottom - hot.top) / 2);

  // In high contrast the browser's colours would vanish on the black page:
  // the link takes the scheme's own link colour.
  SetHighContrast(true);
  const COLORREF hcLink = GetSysColor(COLOR_HOTLIGHT);
  EXPECT_GT(hypertest::CountColour(s, hcLink), 0);
  // The link is visited by now, so this also shows that high contrast makes no difference between
  // visited and unvisited.
  EXPECT_EQ(0, hypertest::CountColour(s, HyperLinkCtrl::kVisitedColour));
  // The setting is not tied to this control, so it is switched back for the tests that follow.
  SetHighContrast(false);
}

TEST_F(LinkTest, TheHandShowsOverTheTextAndTheTooltipNamesTheTarget) {
  // The tooltip's delay then passes through Advance instead of by real waiting.
  SetVirtualClock(true);
  HyperLinkCtrl link;
  ASSERT_TRUE(link.SetTarget("https://example.org/"));
  const HWND s = page.Static("Example", 0, 10, 10, 200, 20);
  ASSERT_TRUE(link.Attach(s));
  const RECT hot = link.GetHotRect();
  // Starts from the arrow, so that the hand found afterwards must have come from the mouse move.
  SetCursor(LoadCursor(nullptr, IDC_ARROW));
  ASSERT_TRUE(uitest::MoveMouse(s, hot.left + 2, hot.bottom / 2));
  uitest::Pump();
  const HCURSOR hand = GetCursor();
  EXPECT_NE(LoadCursor(nullptr, IDC_ARROW), hand);
  SIZE size{};
  POINT hotSpot{};
  // Size and hot spot identify the cursor's shape; the tip of the finger is at (5, 0).
  ASSERT_TRUE(GetCursorHotSpot(hand, &size, &hotSpot));
  EXPECT_EQ(32, size.cx);
  EXPECT_EQ(5, hotSpot.x);
  EXPECT_EQ(0, hotSpot.y);
  // A result of 1 says the cursor has been set and ends the processing of the message.
  EXPECT_EQ(1, SendMessage(s, WM_SETCURSOR, s, 0)) << "the hand stays";

  uitest::Advance(1000);
  EXPECT_EQ("https://example.org/", uitest::TooltipText());
  // A later target is what the tip names.
  ASSERT_TRUE(link.SetTarget("https://example.org/other"));
  // One pixel further than before, so that the pointer really moves.
  ASSERT_TRUE(uitest::MoveMouse(s, hot.left + 3, hot.bottom / 2));
  uitest::Pump();
  uitest::Advance(1000);
  EXPECT_EQ("https://example.org/other", uitest::TooltipText());

  // Outside the text the static's own cursor rules.
  ASSERT_TRUE(uitest::MoveMouse(s, 190, 5));
  uitest::Pump();
  // The point at x 190 is still inside the 200 wide static but past the end of the short label.
  EXPECT_NE(1, SendMessage(s, WM_SETCURSOR, s, 0));
  SetVirtualClock(false);
}

// Without text to measure, the whole client area is hot. The click at (30, 30) lands near the
// corner of the 32 by 32 static, where no text rectangle would have to reach.
TEST_F(LinkTest, AnIconStaticIsNoTextButOpensOnAClickAnywhere) {
  HyperLinkCtrl link;
  ASSERT_TRUE(link.SetTarget("https://example.org/"));
  const HWND s = page.Static("", SS_ICON, 10, 10, 32, 32);
  SendMessage(s, STM_SETICON, LoadIcon(nullptr, IDI_INFORMATION), 0);
  ASSERT_TRUE(link.Attach(s));
  EXPECT_FALSE(link.IsTextLink());
  const RECT hot = link.GetHotRect();
  EXPECT_EQ(0, hot.left);
  EXPECT_EQ(32, hot.right);
  EXPECT_EQ(32, hot.bottom);
  EXPECT_EQ(0, hypertest::CountColour(s, HyperLinkCtrl::kLinkColour)) << "drawn as the icon it is";
  SendMessage(s, WM_LBUTTONDOWN, 1, At(30, 30));
  SendMessage(s, WM_LBUTTONUP, 0, At(30, 30));
  ASSERT_EQ(1u, shell.calls.size());
  EXPECT_EQ("https://example.org/", shell.calls[0].second);
}

// A click and a Space each produce one WM_COMMAND, hence two entries, and the shell is not called.
// The link does not become visited either.
TEST_F(LinkTest, TheCommandVariantTellsThePageInsteadOfOpening) {
  CommandLinkCtrl link;
  const HWND s = page.Static("Learn more.", 0, 10, 10, 200, 20, 1004);
  ASSERT_TRUE(link.Attach(s));
  EXPECT_EQ(DLGC_BUTTON, SendMessage(s, WM_GETDLGCODE, 0, 0));
  const RECT hot = link.GetHotRect();
  SendMessage(s, WM_LBUTTONDOWN, 1, At(hot.left + 1, hot.bottom / 2));
  SendMessage(s, WM_LBUTTONUP, 0, At(hot.left + 1, hot.bottom / 2));
  SendMessage(s, WM_CHAR, VK_SPACE, 0);
  EXPECT_TRUE(shell.calls.empty());
  ASSERT_EQ(2u, page.received.size());
  for (const hypertest::Received& r : page.received) {
    EXPECT_EQ(WM_COMMAND, r.message);
    // The control's id is in the low word and the notification in the high one. BN_CLICKED is 0,
    // so the value equals 1004.
    EXPECT_EQ(MakeLong(1004, BN_CLICKED), r.wParam);
    EXPECT_EQ(static_cast<LPARAM>(s), r.lParam);
  }
  EXPECT_FALSE(link.IsVisited());
}

// A window procedure is a plain function and cannot carry state, so the procedure it replaced is
// kept in a global.
WNDPROC gOuterPrevious = nullptr;
LRESULT OuterProc(HWND h, uint32_t m, WPARAM w, LPARAM l) {
  return CallWindowProc(gOuterPrevious, h, m, w, l);
}

// Covers three endings: the link goes first, the link goes while another procedure is on top of
// it, and the window goes first.
TEST_F(LinkTest, TheControlAndItsWindowMayEndInEitherOrder) {
  const HWND first = page.Static("one", 0, 10, 10, 100, 20);
  // Remembered to check later that the very same procedure is back.
  const auto staticProc = GetWindowLongPtr(first, GWLP_WNDPROC);
  {
    HyperLinkCtrl link;
    ASSERT_TRUE(link.Attach(first));
    HyperLinkCtrl second;
    EXPECT_FALSE(second.Attach(first)) << "one link per window";
  }
  EXPECT_EQ(staticProc, GetWindowLongPtr(first, GWLP_WNDPROC)) << "the static is itself again";
  // With the link gone, Enter reaches a plain static and opens nothing.
  SendMessage(first, WM_CHAR, VK_RETURN, 0);
  EXPECT_TRUE(shell.calls.empty());

  // Subclassed again by someone else, then the link goes: the static still
  // answers as a static through the chain.
  const HWND second = page.Static("two", 0, 10, 40, 100, 20, 101);
  {
    HyperLinkCtrl link;
    ASSERT_TRUE(link.Attach(second));
    // Installed while the link is attached, so the link's destructor finds a foreign procedure
    // outermost and has to leave its own in the chain.
    gOuterPrevious = reinterpret_cast<WNDPROC>(
        SetWindowLongPtr(second, GWLP_WNDPROC, reinterpret_cast<intptr_t>(&OuterProc)));
  }
  // The answer travels from OuterProc through the procedure left behind to the static, whose own
  // code shows that the chain is whole.
  EXPECT_EQ(DLGC_STATIC, SendMessage(second, WM_GETDLGCODE, 0, 0));
  HyperLinkCtrl late;
  EXPECT_FALSE(late.Attach(second)) << "our procedure is still in its chain";
  // Sends the window's last messages through that same chain, with no link object behind it.
  EXPECT_TRUE(DestroyWindow(second));

  HyperLinkCtrl link;
  // Works on this window because its chain was fully restored, unlike that of the second one.
  ASSERT_TRUE(link.Attach(first));
  EXPECT_TRUE(DestroyWindow(first));
  // The window's last message makes the link let go of its handle, so its destructor has nothing
  // left to undo.
  EXPECT_EQ(0u, link.GetWindow());
  EXPECT_FALSE(link.Attach(first)) << "no window any more";
}

}  // namespace
