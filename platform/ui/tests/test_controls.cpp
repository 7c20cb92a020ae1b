// Control behaviour the dialogs rely on: combo and list box contents and
// searches, edit limits and notifications, button kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "fmtest.h"
#include "plat/time.h"
#include "plat/uidlg.h"
#include "plat/uitest.h"
#include "pngdiff.h"

using namespace plat;
namespace ut = plat::uitest;

namespace {

std::vector<std::pair<int, int>> gNotes;  // (id, code)

LRESULT HostProc(HWND h, uint32_t msg, WPARAM w, LPARAM l) {
  if (msg == WM_COMMAND) gNotes.emplace_back(LoWord(w), HiWord(w));
  return DefWindowProc(h, msg, w, l);
}

struct ControlsTest : ::testing::Test {
  HWND host = 0;
  void SetUp() override {
    static bool reg = [] {
      WNDCLASS wc;
      wc.lpszClassName = "ControlHost";
      wc.lpfnWndProc = HostProc;
      return RegisterClass(wc) != 0;
    }();
    ASSERT_TRUE(reg);
    host = CreateWindowEx(0, "ControlHost", "host", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, 0, 0, nullptr,
                          nullptr);
    gNotes.clear();
  }
  void TearDown() override {
    DestroyWindow(host);
    ut::Pump();
  }
  HWND Make(const char* cls, uint32_t style, int id, const char* text = "") {
    return CreateWindowEx(0, cls, text, WS_CHILD | WS_VISIBLE | style, 10, 10, 150, 100, host, id, nullptr,
                          nullptr);
  }
  static LRESULT Add(HWND h, uint32_t msg, const char* s) {
    return SendMessage(h, msg, 0, reinterpret_cast<LPARAM>(s));
  }
};

TEST_F(ControlsTest, ComboSortsFindsByPrefixAndReportsUserPicks) {
  HWND sorted = Make("ComboBox", CBS_DROPDOWNLIST | CBS_SORT, 5);
  for (const char* s : {"delta", "Alpha", "charlie", "bravo"}) Add(sorted, CB_ADDSTRING, s);
  EXPECT_EQ(ut::ItemTexts(sorted), (std::vector<std::string>{"Alpha", "bravo", "charlie", "delta"}));
  struct Case {
    uint32_t msg;
    intptr_t after;
    const char* text;
    LRESULT expected;
  } cases[] = {
      {CB_FINDSTRING, -1, "CH", 2},  // prefix, case-insensitive
      {CB_FINDSTRING, 2, "c", 2},    // wraps around to the start
      {CB_FINDSTRING, -1, "x", CB_ERR},
      {CB_FINDSTRINGEXACT, -1, "BRAVO", 1},
      {CB_FINDSTRINGEXACT, -1, "brav", CB_ERR},
      {CB_SELECTSTRING, -1, "d", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SendMessage(sorted, c.msg, static_cast<WPARAM>(c.after), reinterpret_cast<LPARAM>(c.text)),
              c.expected)
        << c.text;
  }
  EXPECT_EQ(ut::Text(sorted), "delta") << "a drop-down list shows its selection";
  EXPECT_TRUE(gNotes.empty()) << "programmatic selection does not notify";
  ut::Select(sorted, 1);
  ut::Pump();
  EXPECT_EQ(ut::Selection(sorted), 1);
  EXPECT_EQ(ut::Text(sorted), "bravo");
  ASSERT_FALSE(gNotes.empty());
  EXPECT_EQ(gNotes.front(), std::make_pair(5, static_cast<int>(CBN_SELCHANGE)));
  // Unsorted: insert at 0, delete the last, item data.
  HWND plain = Make("ComboBox", CBS_DROPDOWN, 6);
  Add(plain, CB_ADDSTRING, "b");
  SendMessage(plain, CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>("a"));
  Add(plain, CB_ADDSTRING, "c");
  SendMessage(plain, CB_SETITEMDATA, 2, 42);
  EXPECT_EQ(SendMessage(plain, CB_GETITEMDATA, 2, 0), 42);
  EXPECT_EQ(SendMessage(plain, CB_DELETESTRING, 2, 0), 2);
  EXPECT_EQ(ut::ItemTexts(plain), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(SendMessage(plain, CB_GETITEMDATA, 7, 0), CB_ERR);
  // An editable combo takes typed text.
  SetFocus(plain);
  ut::Type("zz");
  ut::Pump();
  EXPECT_EQ(ut::Text(plain), "zz");
  EXPECT_EQ(ut::Selection(plain), -1);
}

TEST_F(ControlsTest, ListBoxSingleMultipleAndNoSelection) {
  HWND multi = Make("ListBox", LBS_EXTENDEDSEL | LBS_NOTIFY, 7);
  for (const char* s : {"one", "two", "three"}) Add(multi, LB_ADDSTRING, s);
  SendMessage(multi, LB_SETSEL, 1, 0);
  SendMessage(multi, LB_SETSEL, 1, 2);
  EXPECT_EQ(SendMessage(multi, LB_GETSELCOUNT, 0, 0), 2);
  int items[4] = {};
  EXPECT_EQ(SendMessage(multi, LB_GETSELITEMS, 4, reinterpret_cast<LPARAM>(items)), 2);
  EXPECT_EQ(items[0], 0);
  EXPECT_EQ(items[1], 2);
  EXPECT_EQ(SendMessage(multi, LB_SETCURSEL, 0, 0), LB_ERR);
  HWND single = Make("ListBox", LBS_NOTIFY, 8);
  Add(single, LB_ADDSTRING, "x");
  Add(single, LB_ADDSTRING, "y");
  EXPECT_EQ(SendMessage(single, LB_GETSELCOUNT, 0, 0), LB_ERR);
  ut::Select(single, 1);
  ut::Pump();
  EXPECT_EQ(ut::Selection(single), 1);
  EXPECT_EQ(gNotes.back(), std::make_pair(8, static_cast<int>(LBN_SELCHANGE)));
  HWND nosel = Make("ListBox", LBS_NOSEL, 9);
  Add(nosel, LB_ADDSTRING, "x");
  EXPECT_EQ(SendMessage(nosel, LB_SETCURSEL, 0, 0), LB_ERR);
  EXPECT_EQ(SendMessage(single, LB_GETTEXTLEN, 5, 0), LB_ERR);
}

TEST_F(ControlsTest, EditLimitsSelectionAndNotifications) {
  HWND edit = Make("Edit", ES_AUTOHSCROLL, 11, "");
  SendMessage(edit, EM_LIMITTEXT, 5, 0);
  SetFocus(edit);
  gNotes.clear();
  ut::Type("ab€defg");
  ut::Pump();
  EXPECT_EQ(ut::Text(edit), "ab€de") << "the limit counts characters";
  int changes = 0, maxed = 0;
  for (auto [id, code] : gNotes) {
    changes += code == EN_CHANGE;
    maxed += code == EN_MAXTEXT;
  }
  EXPECT_EQ(changes, 5);
  EXPECT_EQ(maxed, 2);
  SendMessage(edit, EM_SETSEL, 0, -1);
  uint32_t a = 9, b = 9;
  SendMessage(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 5u);
  ut::Type("Z");  // replaces the selection
  ut::Key(VK_BACK);
  ut::Pump();
  EXPECT_EQ(ut::Text(edit), "");
  SendMessage(edit, EM_SETREADONLY, 1, 0);
  EXPECT_TRUE(ut::IsReadOnly(edit));
  // Multi-line edits keep "\r\n" and take Enter only with ES_WANTRETURN.
  HWND ml = Make("Edit", ES_MULTILINE | ES_READONLY, 12, "a\r\nb");
  EXPECT_EQ(SendMessage(ml, EM_GETLINECOUNT, 0, 0), 2);
  Msg enter{ml, WM_KEYDOWN, VK_RETURN, 0, 0};
  EXPECT_EQ(SendMessage(ml, WM_GETDLGCODE, VK_RETURN, reinterpret_cast<LPARAM>(&enter)) & DLGC_WANTALLKEYS,
            0);
}

TEST_F(ControlsTest, ButtonKindsAndTheirChecks) {
  HWND check = Make("Button", BS_AUTOCHECKBOX, 20, "&Check");
  HWND r1 = Make("Button", BS_AUTORADIOBUTTON | WS_GROUP, 21, "One");
  HWND r2 = Make("Button", BS_AUTORADIOBUTTON, 22, "Two");
  HWND other = Make("Button", BS_AUTORADIOBUTTON | WS_GROUP, 23, "Other group");
  SendMessage(other, BM_SETCHECK, BST_CHECKED, 0);
  SendMessage(check, BM_CLICK, 0, 0);
  EXPECT_TRUE(ut::IsChecked(check));
  SendMessage(r1, BM_CLICK, 0, 0);
  SendMessage(r2, BM_CLICK, 0, 0);
  EXPECT_FALSE(ut::IsChecked(r1)) << "radio buttons of a group exclude each other";
  EXPECT_TRUE(ut::IsChecked(r2));
  EXPECT_TRUE(ut::IsChecked(other)) << "another group is left alone";
  // A disabled button ignores clicks.
  EnableWindow(check, false);
  gNotes.clear();
  SendMessage(check, BM_CLICK, 0, 0);
  EXPECT_TRUE(gNotes.empty());
  HWND push = Make("Button", BS_DEFPUSHBUTTON, 1, "OK");
  EXPECT_EQ(SendMessage(push, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_DEFPUSHBUTTON);
  ut::Click(push);
  ut::Pump();
  ASSERT_FALSE(gNotes.empty());
  EXPECT_EQ(gNotes.back(), std::make_pair(1, static_cast<int>(BN_CLICKED)));
}

// A checked box shows a check mark, a chosen radio button is round with a
// dot, and the third state shows too, in both schemes: against kept
// pictures, with a tolerance for font rendering.
TEST_F(ControlsTest, CheckMarksRadioDotsAndTheThirdStateMatchTheKeptPictures) {
  const std::string dir = fmtest::MakeTempDir("choices");
  for (bool hc : {false, true}) {
    SetHighContrast(hc);
    HWND box = CreateWindowEx(0, "ControlHost", "choices", WS_POPUP | WS_VISIBLE, 0, 0, 150, 80, 0, 0,
                              nullptr, nullptr);
    struct Choice {
      uint32_t style;
      uint32_t check;
      const char* text;
    } choices[] = {{BS_AUTOCHECKBOX, BST_CHECKED, "Checked"},
                   {BS_AUTO3STATE, BST_INDETERMINATE, "Third state"},
                   {BS_AUTORADIOBUTTON | WS_GROUP, BST_CHECKED, "Chosen"},
                   {BS_AUTORADIOBUTTON, BST_UNCHECKED, "Not chosen"}};
    int y = 2;
    for (const Choice& c : choices) {
      HWND b = CreateWindowEx(0, "Button", c.text, WS_CHILD | WS_VISIBLE | c.style, 4, y, 140, 18, box, 0,
                              nullptr, nullptr);
      SendMessage(b, BM_SETCHECK, c.check, 0);
      y += 19;
    }
    const std::string name = hc ? "choices-hc.png" : "choices.png";
    ASSERT_TRUE(ut::RenderPng(box, dir + "/" + name));
    DestroyWindow(box);
    SCOPED_TRACE(name);
    const fmtest::PngDiff d =
        fmtest::ComparePng(dir + "/" + name, std::string(PLATUI_TESTS_DIR) + "/golden/" + name);
    EXPECT_TRUE(d.sameSize) << "see " << dir;
    EXPECT_LT(d.badShare, 0.01) << "see " << dir;
  }
  SetHighContrast(false);
}

// A group box's frame line breaks behind its caption, in both schemes: the
// row of the top line holds the inside's colour there and the line on either
// side. Without a caption the line runs unbroken.
TEST_F(ControlsTest, AGroupBoxFrameBreaksBehindItsCaption) {
  constexpr int kWidth = 200, kHeight = 60, kLineRow = 6;
  for (bool hc : {false, true}) {
    SetHighContrast(hc);
    for (const char* caption : {"Servers", ""}) {
      SCOPED_TRACE(std::string(hc ? "high contrast, " : "normal, ") + "caption \"" + caption + "\"");
      HWND g = CreateWindowEx(0, "Button", caption, WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 10, 10, kWidth,
                              kHeight, host, 40, nullptr, nullptr);
      ut::Pump();
      HDC dc = GetDC(g);
      const COLORREF inside = GetPixel(dc, kWidth / 2, kHeight / 2);
      const COLORREF line = GetPixel(dc, 2, kLineRow);
      int gap = 0;
      for (int x = 1; x < kWidth - 1; ++x) gap += GetPixel(dc, x, kLineRow) == inside;
      const COLORREF right = GetPixel(dc, kWidth - 3, kLineRow);
      ReleaseDC(g, dc);
      EXPECT_NE(line, inside) << "the line left of the caption";
      EXPECT_EQ(right, line) << "the line right of the caption";
      if (*caption) {
        EXPECT_GT(gap, 4) << "a break in the line behind the caption";
      } else {
        EXPECT_EQ(gap, 0) << "no caption, no break";
      }
      DestroyWindow(g);
    }
  }
  SetHighContrast(false);
}

// A BS_MULTILINE caption wraps at words within the button and is centred
// vertically as a block; without the style it stays on one line.
TEST_F(ControlsTest, MultiLineButtonsWrapTheirCaption) {
  constexpr int kWidth = 120, kHeight = 60;
  const char* caption = "Replace the power-on password with your fingerprint";
  struct Case {
    uint32_t style;
    bool wraps;
  };
  const Case cases[] = {
      {BS_AUTOCHECKBOX | BS_MULTILINE, true},
      {BS_PUSHBUTTON | BS_MULTILINE, true},
      {BS_AUTOCHECKBOX, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    HWND b = CreateWindowEx(0, "Button", caption, WS_CHILD | WS_VISIBLE | c.style, 10, 10, kWidth, kHeight,
                            host, 30, nullptr, nullptr);
    ut::Pump();
    // The rows holding the caption's dark pixels, inside the push button's edges.
    HDC dc = GetDC(b);
    int top = kHeight, bottom = -1;
    for (int y = 4; y < kHeight - 4; ++y)
      for (int x = 20; x < kWidth - 4; ++x) {
        const COLORREF p = GetPixel(dc, x, y);
        if ((p & 0xFF) < 80 && ((p >> 8) & 0xFF) < 80 && ((p >> 16) & 0xFF) < 80) {
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
      }
    ReleaseDC(b, dc);
    ASSERT_GE(bottom, top) << "a caption is drawn";
    const int lines = bottom - top + 1;
    if (c.wraps) {
      EXPECT_GT(lines, 30) << "three lines of about 13 pixels";
      EXPECT_LE(std::abs(top - (kHeight - 1 - bottom)), 6) << "centred: " << top << " to " << bottom;
    } else {
      EXPECT_LT(lines, 16) << "one line";
    }
    DestroyWindow(b);
  }
}

// Two presses of a button close in time and place on a window whose class
// asks for it make a double click; anything else stays two presses.
TEST_F(ControlsTest, DoubleClicksNeedTheClassTimeAndPlace) {
  HWND list = Make("ListBox", LBS_NOTIFY, 9);
  for (const char* s : {"alpha", "bravo"}) Add(list, LB_ADDSTRING, s);
  // The first paint loads the fonts, which on a loaded machine under a
  // sanitizer takes longer than the longest double-click time: done before
  // the first press, so the two presses of a case are only the presses apart.
  ut::Pump();
  auto doubles = [] {
    int n = 0;
    for (const auto& [id, code] : gNotes) n += id == 9 && code == LBN_DBLCLK;
    return n;
  };
  struct Case {
    const char* what;
    int dx;           // the second press this far from the first
    bool waitLonger;  // the second press after the double-click time
    int want;
  } cases[] = {
      {"same place at once", 0, false, 1},
      {"within the box", 2, false, 1},
      {"too far", 6, false, 0},
      {"too late", 0, true, 0},
  };
  for (const Case& c : cases) {
    gNotes.clear();
    SetDoubleClickTime(c.waitLonger ? 1 : 5000);
    ut::ClickAt(list, 20, 5);
    ut::Pump();
    if (c.waitLonger) {
      uint32_t t0 = GetTickCount();
      ASSERT_TRUE(fmtest::WaitUntil([t0] { return GetTickCount() - t0 > 5; }, std::chrono::seconds(5)));
    }
    ut::ClickAt(list, 20 + c.dx, 5);
    ut::Pump();
    EXPECT_EQ(doubles(), c.want) << c.what;
    EXPECT_EQ(ut::Selection(list), 0) << c.what;
    ut::ClickAt(list, 120, 80);  // elsewhere: the next case starts afresh
    ut::Pump();
  }
  // A third quick press is a press again, not a second double click.
  SetDoubleClickTime(5000);
  gNotes.clear();
  for (int i = 0; i < 3; ++i) ut::ClickAt(list, 20, 5);
  ut::Pump();
  EXPECT_EQ(doubles(), 1);
  SetDoubleClickTime(0);
}

}  // namespace
