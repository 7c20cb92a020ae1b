// The message box and the error display of the common-dialogs entry.
#include <cstdlib>
#include <memory>
#include "DlgTest.h"
#include "plat/named.h"
#include "plat/uictl.h"
#include "plat/uidlg.h"
#include "plat/uitesthooks.h"

namespace {

// Opens the message boxes and the error display through the common-dialogs object and answers them
// from scripts. The calls block until the box is gone, so a test first queues a script with
// WhenIdle, OnBox or ReadErrorDialog, then makes the call and checks its return value. The script
// finds the box by its title, reads it and posts a button's command. Idle time-outs and interrupt
// events are tested on a virtual clock that moves only when a script advances it; TearDown turns
// it off and drops scripts left waiting.
class MsgBoxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { DlgRegister(); }
  void SetUp() override { mDialogs = Make<Gui::CommonDialogs>("CID_Gui::CommonDialogs"); }
  void TearDown() override {
    plat::uitest::ClearScripts();
    plat::SetVirtualClock(false);
  }
  // Runs action on the box with this title once it is up.
  static void OnBox(const std::string& title, std::function<void(plat::HWND)> action) {
    // Title and action are copied into the script, because OnBox returns before the box exists.
    // The action runs once, since the script then returns true; whatever it captures by reference
    // must live until the box call returns.
    WhenIdle([title, action] {
      plat::HWND w = plat::uitest::FindTopLevel(title);
      if (!w || !plat::IsWindowVisible(w)) return false;
      action(w);
      return true;
    });
  }
  FacePtr<Gui::CommonDialogs> mDialogs;
};

TEST_F(MsgBoxTest, FlagsGiveTheirButtonsAndAnswers) {
  struct Case {
    uint32_t flags;
    std::vector<std::string> buttons;
    int press;  // index of the button pressed, -1 for Escape
    int answer;
  };
  // Button number n has the command id 1024 + n, while the answer is the usual Windows code for
  // its caption. For flags 0x2, pressing index 2 posts 1026, the "&Ignore" button, and must return
  // 5.
  const Case cases[] = {
      {0x0, {"OK"}, 0, 1},
      {0x1, {"OK", "Cancel"}, 1, 2},
      {0x101, {"OK", "Cancel"}, -1, 2},  // default button 2
      {0x2, {"&Abort", "&Retry", "&Ignore"}, 2, 5},
      {0x3, {"&Yes", "&No", "Cancel"}, -1, 2},
      {0x4, {"&Yes", "&No"}, 1, 7},
      {0x5, {"&Retry", "Cancel"}, 0, 4},
      {0x6, {}, -1, 2},  // no buttons: Escape still closes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    std::vector<std::string> seen;
    bool defaultIsSecond = false;
    OnBox("Flags", [&](plat::HWND w) {
      for (plat::HWND b : plat::uitest::Children(w, "Button")) seen.push_back(plat::GetWindowText(b));
      // 0x100 makes the second button, id 1025, the default, which shows as that button having the
      // focus when the box opens.
      if (c.flags & 0x100) defaultIsSecond = plat::uitest::HasFocus(plat::GetDlgItem(w, 1025));
      // Escape is stood for by the command it turns into, IDCANCEL, which is 2.
      if (c.press < 0)
        plat::PostMessage(w, plat::WM_COMMAND, 2, 0);
      else
        plat::PostMessage(w, plat::WM_COMMAND, 1024 + c.press, 0);
    });
    EXPECT_EQ(c.answer,
              mDialogs->MessageBox(0, BaseString("Text"), BaseString("Flags"), c.flags, BaseString(""), 0));
    EXPECT_EQ(c.buttons, seen);
    if (c.flags & 0x100) {
      EXPECT_TRUE(defaultIsSecond);
    }
  }
}

TEST_F(MsgBoxTest, YesNoIgnoresEscape) {
  OnBox("Question", [](plat::HWND w) {
    // Escape and the IDCANCEL it makes come first; had they closed the box,
    // the answer would be IDCANCEL, not the No pressed after them.
    plat::uitest::Key(plat::VK_ESCAPE);
    plat::PostMessage(w, plat::WM_COMMAND, 2, 0);
    plat::PostMessage(w, plat::WM_COMMAND, 1025, 0);
  });
  // 0x24 contains 0x4, so the box has Yes and No but no Cancel that Escape could stand for. 7 is
  // IDNO.
  EXPECT_EQ(7, mDialogs->MessageBox(0, BaseString("Sure?"), BaseString("Question"), 0x24, BaseString(""), 0));
}

TEST_F(MsgBoxTest, IdleTimeoutCountsFromTheLastInput) {
  plat::SetVirtualClock(true);
  int step = 0;
  // The first two passes each let 6 s go by and then press a key, which must start the 10 s over.
  // The third lets the time run out.
  WhenIdle([&step] {
    plat::HWND w = plat::uitest::FindTopLevel("Idle");
    if (!w) return false;
    if (step < 2) {
      plat::AdvanceVirtualClock(6000);  // 12 s in all, a key after each 6 s
      // Shift counts as input but presses no button, so the box stays open.
      plat::PostMessage(plat::GetDlgItem(w, 1024), plat::WM_KEYDOWN, plat::VK_SHIFT, 0);
      ++step;
      return false;
    }
    // 10.6 s without a key is past the 10 s given to MessageBox, so the box closes by itself and
    // returns -1.
    plat::AdvanceVirtualClock(10600);
    return true;
  });
  EXPECT_EQ(-1, mDialogs->MessageBox(0, BaseString("Wait"), BaseString("Idle"), 0x1, BaseString(""), 10));
  EXPECT_EQ(2, step);
}

// The outer and the inner box both have an idle time-out. Closing the inner one must not end the
// outer one's watch for input, or the key pressed afterwards would go unnoticed.
TEST_F(MsgBoxTest, AnOuterBoxKeepsCountingInputAfterANestedBoxCloses) {
  plat::SetVirtualClock(true);
  int step = 0;
  int inner = 0;
  WhenIdle([&] {
    plat::HWND w = plat::uitest::FindTopLevel("Outer");
    if (!w || !plat::IsWindowVisible(w)) return false;
    switch (step++) {
      case 0:  // a nested box with its own idle time-out, answered at once
        // Queued before the nested call, which blocks this script until the inner box has been
        // answered.
        OnBox("Inner", [](plat::HWND b) { plat::PostMessage(b, plat::WM_COMMAND, 1024, 0); });
        inner = mDialogs->MessageBox(w, BaseString("y"), BaseString("Inner"), 0x0, BaseString(""), 10);
        return false;
      case 1:  // 6 s, then a key in the outer box
        plat::AdvanceVirtualClock(6000);
        plat::PostMessage(plat::GetDlgItem(w, 1024), plat::WM_KEYDOWN, plat::VK_SHIFT, 0);
        return false;
      case 2:  // 12 s since it opened, 6 s since the key: not idle yet
        // If the key at 6 s had been missed, the outer box would now count 12 s against its limit
        // of 10 and return -1 instead of 1.
        plat::AdvanceVirtualClock(6000);
        return false;
      default:  // its timer has looked by now; still open
        plat::PostMessage(w, plat::WM_COMMAND, 1024, 0);
        return true;
    }
  });
  EXPECT_EQ(1, mDialogs->MessageBox(0, BaseString("x"), BaseString("Outer"), 0x0, BaseString(""), 10));
  EXPECT_EQ(1, inner);
  // Four passes mean that the outer box was still there when the last case pressed its button.
  EXPECT_GE(step, 4);
}

TEST_F(MsgBoxTest, InterruptEventClosesTheBoxAndAMissingEventShowsNothing) {
  // A manual-reset event stays set until Reset, so the box sees it whenever it next looks. For the
  // same reason it must be reset before the second box opens.
  auto event = plat::NamedEvent::Create("dlgkit-test-msgbox", plat::EventReset::kManual);
  plat::SetVirtualClock(true);
  OnBox("Interrupt", [&](plat::HWND) {
    event->Set();
    // Moves the virtual clock on so that the box's next check of the event comes due.
    plat::AdvanceVirtualClock(600);
  });
  // An interrupt answers 2, IDCANCEL, even though the flags 0x4 give the box no Cancel button.
  EXPECT_EQ(2, mDialogs->MessageBox(0, BaseString("x"), BaseString("Interrupt"), 0x4,
                                    BaseString("dlgkit-test-msgbox"), 0));
  std::list<BaseString> captions{BaseString("One"), BaseString("Two")};
  event->Reset();
  OnBox("InterruptEx", [&](plat::HWND) {
    event->Set();
    plat::AdvanceVirtualClock(600);
  });
  // MessageBoxEx takes the title before the text, the reverse of MessageBox, and reports the
  // interrupt as -3.
  EXPECT_EQ(-3, mDialogs->MessageBoxEx(0, BaseString("InterruptEx"), BaseString("x"), 0, captions, 0,
                                       BaseString("dlgkit-test-msgbox"), 0));
  // Never shown: "not shown", not the first button (IDYES).
  EXPECT_EQ(-1, mDialogs->MessageBox(0, BaseString("x"), BaseString("None"), 0x4,
                                     BaseString("dlgkit-no-event"), 0));
  // No script is queued for the two calls with the missing event, so a box that did open would
  // wait for an answer that never comes.
  EXPECT_EQ(-1, mDialogs->MessageBoxEx(0, BaseString("None"), BaseString("x"), 0, captions, 0,
                                       BaseString("dlgkit-no-event"), 0));
}

// The second window has no tie to the box except its thread. It must be disabled while the box is
// up and enabled again once MessageBox has returned.
TEST_F(MsgBoxTest, TaskModalDisablesTheThreadsWindowsWhileOpen) {
  plat::HWND other = plat::CreateWindowEx(0, "Static", "other", plat::WS_POPUP | plat::WS_VISIBLE, 0, 0, 50,
                                          50, 0, 0, nullptr, nullptr);
  bool disabledWhileOpen = false;
  OnBox("Modal", [&](plat::HWND w) {
    // Read from inside the script, as the window is enabled again by the time the call returns.
    disabledWhileOpen = !plat::IsWindowEnabled(other);
    plat::PostMessage(w, plat::WM_COMMAND, 1024, 0);
  });
  // 0x2000 is MB_TASKMODAL, which makes a box without an owner block the other top-level windows
  // of its thread.
  EXPECT_EQ(1, mDialogs->MessageBox(0, BaseString("x"), BaseString("Modal"), 0x2000, BaseString(""), 0));
  EXPECT_TRUE(disabledWhileOpen);
  EXPECT_TRUE(plat::IsWindowEnabled(other));
  plat::DestroyWindow(other);
}

// What an owner window was sent with WM_HELP.
struct HelpSeen {
  int count = 0;
  uint32_t cbSize = 0;
  int32_t contextType = 0, ctrlId = 0;
  // contextId starts at 99 so that the expected 0 can only have come from the message.
  uint32_t item = 0, contextId = 99;
  plat::POINT pos{};
} gHelp;

// Copies the fields out at once, since the structure behind lParam belongs to the sender and can
// be relied on only during the call. Returning 1 says the message was handled; other messages get
// the default treatment.
plat::LRESULT HelpOwnerProc(plat::HWND h, uint32_t m, plat::WPARAM w, plat::LPARAM l) {
  if (m == plat::WM_HELP) {
    // The layout the test expects behind lParam: five fields of 4 bytes and a point of 8 make 28,
    // the cbSize checked below.
    struct Info {
      uint32_t cbSize;
      int32_t iContextType, iCtrlId;
      uint32_t hItemHandle, dwContextId;
      plat::POINT mousePos;
    };
    const auto* info = reinterpret_cast<const Info*>(l);
    ++gHelp.count;
    gHelp.cbSize = info->cbSize;
    gHelp.contextType = info->iContextType;
    gHelp.ctrlId = info->iCtrlId;
    gHelp.item = info->hItemHandle;
    gHelp.contextId = info->dwContextId;
    gHelp.pos = info->mousePos;
    return 1;
  }
  return plat::DefWindowProc(h, m, w, l);
}

TEST_F(MsgBoxTest, HelpReachesTheOwnerWithWhereItWasPressed) {
  plat::WNDCLASS wc;
  wc.lpfnWndProc = &HelpOwnerProc;
  wc.lpszClassName = "DlgkitHelpOwner";
  // Static, because a class name can be registered only once in a process and the test may be run
  // repeatedly.
  static const bool registered = plat::RegisterClass(wc) != 0;
  ASSERT_TRUE(registered);
  plat::HWND owner = plat::CreateWindowEx(0, "DlgkitHelpOwner", "owner", plat::WS_POPUP | plat::WS_VISIBLE,
                                          100, 100, 500, 400, 0, 0, nullptr, nullptr);
  // The record is global, as the window procedure cannot reach the test's locals, so anything from
  // an earlier run is cleared first.
  gHelp = HelpSeen{};
  plat::HWND helpButton = 0;
  std::string helpText;
  plat::POINT centre{};
  int step = 0;
  WhenIdle([&] {
    plat::HWND w = plat::uitest::FindTopLevel("Helpful");
    if (!w || !plat::IsWindowVisible(w)) return false;
    // The first pass notes where the Help button is and clicks it; later passes only wait for the
    // owner's message.
    if (step++ == 0) {
      helpButton = plat::GetDlgItem(w, 9);
      helpText = plat::GetWindowText(helpButton);
      plat::RECT r{};
      plat::GetWindowRect(helpButton, &r);
      centre = plat::POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
      plat::uitest::Click(helpButton);
      return false;
    }
    // OK is held back until the owner has been told; otherwise the box could close before the help
    // message was seen.
    if (gHelp.count == 0) return false;
    plat::PostMessage(w, plat::WM_COMMAND, 1024, 0);
    return true;
  });
  // Help does not close the box: the answer is the OK pressed afterwards.
  EXPECT_EQ(1,
            mDialogs->MessageBox(owner, BaseString("x"), BaseString("Helpful"), 0x4000, BaseString(""), 0));
  ASSERT_NE(0u, helpButton);
  EXPECT_EQ("Help", helpText);
  EXPECT_EQ(1, gHelp.count);
  EXPECT_EQ(28u, gHelp.cbSize);
  EXPECT_EQ(1, gHelp.contextType);  // a window
  EXPECT_EQ(9, gHelp.ctrlId);
  EXPECT_EQ(helpButton, gHelp.item);
  EXPECT_EQ(0u, gHelp.contextId);
  EXPECT_EQ(centre.x, gHelp.pos.x);
  EXPECT_EQ(centre.y, gHelp.pos.y);

  // Without an owner nobody could be told: no Help button.
  std::vector<std::string> buttons;
  OnBox("Helpless", [&](plat::HWND w) {
    for (plat::HWND b : plat::uitest::Children(w, "Button")) buttons.push_back(plat::GetWindowText(b));
    plat::PostMessage(w, plat::WM_COMMAND, 1024, 0);
  });
  // The same flag 0x4000 as above, but with owner 0, must leave OK as the only button.
  EXPECT_EQ(1, mDialogs->MessageBox(0, BaseString("x"), BaseString("Helpless"), 0x4000, BaseString(""), 0));
  EXPECT_EQ(std::vector<std::string>{"OK"}, buttons);
  plat::DestroyWindow(owner);
}

TEST_F(MsgBoxTest, LongTextWrapsWithinTheWorkAreasShareInTheMessageFont) {
  // The work area is a global setting that each case changes, so the old one is kept and put back
  // at the end.
  const plat::RECT saved = plat::GetWorkArea();
  plat::NONCLIENTMETRICS ncm;
  ASSERT_TRUE(plat::SystemParametersInfo(plat::SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0));
  // The phrase has 8 characters, so 375 repeats make 3000, far too many for one line even at the
  // widest limit.
  std::string text;
  while (text.size() < 3000) text += "wrap me ";
  struct Case {
    int workWidth;
    uint32_t flags;  // with and without an icon
    int limit;       // the widest the box may be: 70 % of the work area, at least 600
  };
  // 70 % of 800 is 560, which the minimum lifts to 600. A work area of 1000 gives 700 and one of
  // 2000 gives 1400. The icon in the last case must fit within the same limit.
  const Case cases[] = {{800, 0x0, 600}, {1000, 0x0, 700}, {2000, 0x0, 1400}, {1000, 0x10, 700}};
  plat::HFONT firstFont = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.workWidth);
    SCOPED_TRACE(c.flags);
    plat::SetWorkArea(plat::RECT{0, 0, c.workWidth, 1000});
    plat::RECT client{}, window{};
    plat::HFONT boxFont = 0, buttonFont = 0;
    OnBox("Long", [&](plat::HWND w) {
      plat::GetClientRect(w, &client);
      plat::GetWindowRect(w, &window);
      boxFont = static_cast<plat::HFONT>(plat::SendMessage(w, plat::WM_GETFONT, 0, 0));
      buttonFont =
          static_cast<plat::HFONT>(plat::SendMessage(plat::GetDlgItem(w, 1024), plat::WM_GETFONT, 0, 0));
      plat::PostMessage(w, plat::WM_COMMAND, 1024, 0);
    });
    EXPECT_EQ(
        1, mDialogs->MessageBox(0, BaseString(text.c_str()), BaseString("Long"), c.flags, BaseString(""), 0));
    // Wrapped, not one long line: no wider than the limit, and filled to
    // within a few words of it.
    EXPECT_LE(client.right, c.limit);
    EXPECT_GE(client.right, c.limit - 100);
    EXPECT_GT(client.bottom, 150);
    EXPECT_GE(window.left, 0);
    EXPECT_LE(window.right, c.workWidth);
    // The message font of the settings, one for the process, on box and buttons.
    ASSERT_NE(0u, boxFont);
    EXPECT_EQ(boxFont, buttonFont);
    // Remembers the font handle of the first box; later boxes must show the same handle, not just
    // an equal font.
    if (!firstFont) firstFont = boxFont;
    EXPECT_EQ(firstFont, boxFont);
    plat::LOGFONT lf{};
    ASSERT_GT(plat::GetObject(boxFont, sizeof lf, &lf), 0);
    EXPECT_STREQ(ncm.lfMessageFont.lfFaceName, lf.lfFaceName);
    EXPECT_EQ(ncm.lfMessageFont.lfHeight, lf.lfHeight);
  }
  plat::SetWorkArea(saved);
}

TEST_F(MsgBoxTest, TheEntryIsOneObjectHeldByModuleLocks) {
  auto again = Make<Gui::CommonDialogs>("CID_Gui::CommonDialogs");
  EXPECT_EQ(mDialogs.Get(), again.Get());
  // An interface the object does not have comes back as null, not as an Error.
  EXPECT_EQ(nullptr, mDialogs->QueryInterface("IID_Dialog"));
}

// ---- error display ----

struct Shown {
  // Columns 0 and 1 of the list, one entry per row from the top down.
  std::vector<std::string> codes, texts;
  std::string summary, details;
  bool listEnabled = false;
  int heightHidden = 0, heightShown = 0;
};

// Reads the display once it is up, toggles the details, then presses id.
void ReadErrorDialog(Shown* out, int press) {
  // This only queues the script. Call it before ShowError, and keep out alive until ShowError has
  // returned.
  WhenIdle([out, press] {
    plat::HWND w = plat::uitest::FindTopLevel("Fenmark fingerprint software");
    if (!w || !plat::IsWindowVisible(w)) return false;
    plat::HWND list = plat::GetDlgItem(w, 1000);
    for (int r = 0; r < plat::uitest::ListRowCount(list); ++r) {
      out->codes.push_back(plat::uitest::ListCell(list, r, 0));
      out->texts.push_back(plat::uitest::ListCell(list, r, 1));
    }
    out->summary = plat::GetDlgItemText(w, 1002);
    out->details = plat::GetDlgItemText(w, 1001);
    plat::RECT r{};
    plat::GetWindowRect(w, &r);
    out->heightHidden = r.bottom - r.top;
    // Sent rather than posted, so the window already has its new height when the rectangle is read
    // again.
    plat::SendMessage(w, plat::WM_COMMAND, 1001, 0);
    plat::GetWindowRect(w, &r);
    out->heightShown = r.bottom - r.top;
    out->listEnabled = plat::IsWindowEnabled(list);
    plat::PostMessage(w, plat::WM_COMMAND, static_cast<plat::WPARAM>(press), 0);
    return true;
  });
}

TEST_F(MsgBoxTest, ErrorDisplayListsEveryLayerWithItsCode) {
  Error e(5, BaseString("Access is denied."));
  // Two layers on top of each other carry the same code. The upper one then shows an empty code
  // cell and only the lower one prints it, so from the top the codes read "", "0xe72b000a", "5".
  e.AddLayer(0xE72B000A, BaseString("The passport cannot be opened."));
  e.AddLayer(0xE72B000A, BaseString("Logon failed."));
  Shown shown;
  ReadErrorDialog(&shown, 1);
  // The result is false because OK closed the display; true is kept for the extra button.
  EXPECT_FALSE(mDialogs->ShowError(e, 0, BaseString(""), false, BaseString(""), 0, BaseString("")));
  EXPECT_EQ((std::vector<std::string>{"", "0xe72b000a", "5"}), shown.codes);
  EXPECT_EQ("Logon failed.", shown.texts[0]);
  EXPECT_EQ("&Details >>", shown.details);
  EXPECT_GT(shown.heightShown, shown.heightHidden);
  EXPECT_TRUE(shown.listEnabled);
  EXPECT_NE(std::string::npos, shown.summary.find("Logon failed."));
}

// An owner that cannot carry the dialog (hidden, extended style 0x20, or a
// handle whose window was closed) counts as none: the error is still shown,
// and the extra button still answers.
TEST_F(MsgBoxTest, ErrorDisplayIsCentredOnAShownOwnerElseAtAThirdOfTheWorkArea) {
  const plat::RECT work = plat::GetWorkArea();
  const int workHeight = work.bottom - work.top;
  plat::HWND owner = plat::CreateWindowEx(0, "Static", "error owner", plat::WS_POPUP | plat::WS_VISIBLE, 200,
                                          150, 700, 500, 0, 0, nullptr, nullptr);
  plat::HWND tool =
      plat::CreateWindowEx(0x20, "Static", "transparent owner", plat::WS_POPUP | plat::WS_VISIBLE, 200, 150,
                           700, 500, 0, 0, nullptr, nullptr);
  plat::HWND hidden = plat::CreateWindowEx(0, "Static", "hidden owner", plat::WS_POPUP, 200, 150, 700, 500, 0,
                                           0, nullptr, nullptr);
  plat::HWND closed = plat::CreateWindowEx(0, "Static", "closed owner", plat::WS_POPUP | plat::WS_VISIBLE,
                                           200, 150, 700, 500, 0, 0, nullptr, nullptr);
  // The handle is kept after the window is gone, to stand for an owner that was closed in the
  // meantime.
  plat::DestroyWindow(closed);
  struct Placed {
    plat::RECT r{};
    bool topmost = false;
    bool extraPressed = false;
  };
  // Shows one error with the given owner and returns the window's place, its topmost style and
  // whether the extra button was reported. The script always presses that button, id 1005, so
  // extraPressed is true only if the display really opened.
  auto show = [&](plat::HWND ownerWindow) {
    Placed p;
    WhenIdle([&] {
      plat::HWND w = plat::uitest::FindTopLevel("Fenmark fingerprint software");
      if (!w || !plat::IsWindowVisible(w)) return false;
      plat::GetWindowRect(w, &p.r);
      p.topmost = (plat::GetWindowLongPtr(w, plat::GWL_EXSTYLE) & plat::WS_EX_TOPMOST) != 0;
      plat::PostMessage(w, plat::WM_COMMAND, 1005, 0);
      return true;
    });
    p.extraPressed = mDialogs->ShowError(Error(0xE72B000A, BaseString("Failed.")), ownerWindow,
                                         BaseString("Retry"), false, BaseString(""), 0, BaseString(""));
    plat::uitest::ClearScripts();  // a dialog that never opened leaves its script behind
    return p;
  };
  // Placed with the template's size, before the banner makes the window
  // taller: that height follows from the unowned placement at a third.
  const Placed alone = show(0);
  const int width = alone.r.right - alone.r.left;
  // The top is a third of the free height, so the height is the work height less three times the
  // top. With 1000 and a height of 299, the top is 701 / 3 = 233 and this gives 301, which is 2
  // too many.
  const int placedHeight = workHeight - 3 * alone.r.top;  // up to 2 more from the division
  EXPECT_EQ((work.right - work.left - width) / 2, alone.r.left);
  EXPECT_TRUE(alone.topmost);
  EXPECT_TRUE(alone.extraPressed);
  for (plat::HWND o : {hidden, tool, closed}) {
    // The closed owner gets a fixed label, since there is no window left to read a title from.
    SCOPED_TRACE(o == closed ? "closed owner" : plat::GetWindowText(o));
    const Placed p = show(o);
    EXPECT_EQ(alone.r.left, p.r.left);
    EXPECT_EQ(alone.r.top, p.r.top);
    EXPECT_TRUE(p.topmost);
    EXPECT_TRUE(p.extraPressed);
  }
  // A shown owner: centred on it.
  const Placed over = show(owner);
  // The owner starts at 200 and is 700 wide, so half of the width left over is added to its left
  // edge.
  EXPECT_EQ(200 + (700 - width) / 2, over.r.left);
  const int centredTop = 150 + (500 - placedHeight) / 2;
  // placedHeight may be up to 2 too large, and halving that moves the expected top by at most 1.
  EXPECT_LE(std::abs(over.r.top - centredTop), 1);
  // Only a display without a usable owner is topmost; here the owner carries it.
  EXPECT_FALSE(over.topmost);
  plat::DestroyWindow(owner);
  plat::DestroyWindow(tool);
  plat::DestroyWindow(hidden);
}

TEST_F(MsgBoxTest, ErrorCodesAreFormattedByTheirRange) {
  // The cases fix the format: 0x6000 is printed in decimal as 24576 but 0x7000 in hex, 65536 no
  // longer fits 16 bits and gets eight hex digits, and 0xFFFFFFFF is read as a signed -1.
  const std::pair<uint32_t, const char*> cases[] = {
      {0x7000, "0x7000"}, {0x6000, "24576"}, {0xFFFFFFFF, "-1"}, {65536, "0x00010000"}, {0, "0"}};
  // An Error made without arguments adds no row of its own, so the five layers give exactly five
  // rows.
  Error e;
  for (const auto& c : cases) e.AddLayer(c.first, BaseString("x"));
  Shown shown;
  ReadErrorDialog(&shown, 2);
  mDialogs->ShowError(e, 0, BaseString(""), false, BaseString(""), 0, BaseString(""));
  ASSERT_EQ(5u, shown.codes.size());
  // Newest first: the last layer added is row 0.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(cases[4 - i].second, shown.codes[i]);
}

TEST_F(MsgBoxTest, ErrorDisplayExtraButtonCancelsAndEvents) {
  Error e(0xE72B000A, BaseString("Failed."));
  Shown shown;
  ReadErrorDialog(&shown, 1005);
  // Pressing the extra button, id 1005, is what makes ShowError return true.
  EXPECT_TRUE(mDialogs->ShowError(e, 0, BaseString("Retry"), false, BaseString(""), 0, BaseString("Close")));
  // A cancel is never shown unless asked for, even under a context layer.
  Error cancel(ERROR_CANCELLED, BaseString(""));
  // ERROR_SAME_CODE adds text but keeps the code beneath it, so the error still counts as a
  // cancel.
  cancel.AddLayer(ERROR_SAME_CODE, BaseString("Enrolment"));
  EXPECT_FALSE(mDialogs->ShowError(cancel, 0, BaseString(""), false, BaseString(""), 0, BaseString("")));
  // An event name that does not exist keeps the display from opening, as with the message boxes.
  // No script is waiting here, so the call has to return by itself.
  EXPECT_FALSE(
      mDialogs->ShowError(e, 0, BaseString(""), false, BaseString("dlgkit-no-event"), 0, BaseString("")));
  auto event = plat::NamedEvent::Create("dlgkit-test-error", plat::EventReset::kManual);
  plat::SetVirtualClock(true);
  WhenIdle([&] {
    if (!plat::uitest::FindTopLevel("Fenmark fingerprint software")) return false;
    event->Set();
    plat::AdvanceVirtualClock(300);
    return true;
  });
  // Closed by its event, the display returns false even though it offers the extra button, because
  // nobody pressed it.
  EXPECT_FALSE(mDialogs->ShowError(e, 0, BaseString("Retry"), true, BaseString("dlgkit-test-error"), 0,
                                   BaseString("")));
}

}  // namespace
