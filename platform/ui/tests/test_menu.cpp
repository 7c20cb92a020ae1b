// Pop-up menus: shown at a screen point as the alignment asks and kept on
// the screen, picked by pointer, keys or mnemonic (disabled items and
// separators cannot be), dismissed by Escape or a click elsewhere, the
// result returned or posted to the owner, the focus left where it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "plat/uimenu.h"
#include "plat/uitest.h"

using namespace plat;
namespace ut = plat::uitest;

namespace {

// Holds the wParam of each menu command that OwnerProc receives. SetUp empties it, so a test sees
// just its own commands.
std::vector<uintptr_t> gCommands;

// Records a WM_COMMAND only when lParam is 0, the Win32 form of a menu pick. Notifications from a
// control such as the Edit child carry the control's handle there and are left out.
LRESULT OwnerProc(HWND h, uint32_t m, WPARAM w, LPARAM l) {
  if (m == WM_COMMAND && l == 0) gCommands.push_back(w);
  return DefWindowProc(h, m, w, l);
}

struct MenuTest : ::testing::Test {
  HWND owner = 0, field = 0;
  HMENU menu = 0;
  void SetUp() override {
    WNDCLASS wc;
    wc.lpszClassName = "MenuOwner";
    wc.lpfnWndProc = OwnerProc;
    RegisterClass(wc);
    gCommands.clear();
    owner = CreateWindowEx(0, "MenuOwner", "owner", WS_POPUP | WS_VISIBLE, 100, 100, 300, 200, 0, 0, nullptr,
                           nullptr);
    field = CreateWindowEx(0, "Edit", "", WS_CHILD | WS_VISIBLE, 10, 10, 100, 20, owner, 5, nullptr, nullptr);
    // The focus goes to the child Edit rather than the owner, so a test can tell whether showing a
    // menu moved it.
    SetFocus(field);
    menu = CreatePopupMenu();
    // Position and command differ: positions 0 to 3 hold 101, greyed 102, the separator and 103.
    // The separator counts as a position, so "Right ring" is at 3.
    ASSERT_TRUE(AppendMenu(menu, MF_STRING, 101, "Right &index"));
    ASSERT_TRUE(AppendMenu(menu, MF_STRING | MF_GRAYED, 102, "Left thumb"));
    ASSERT_TRUE(AppendMenu(menu, MF_SEPARATOR, 0, nullptr));
    ASSERT_TRUE(AppendMenu(menu, MF_STRING, 103, "Right ring"));
  }
  void TearDown() override {
    ut::ClearScripts();
    DestroyMenu(menu);
    DestroyWindow(owner);
  }
  // Runs action on the shown menu's window at the loop's idle point.
  static void OnMenu(std::function<void(HWND)> action) {
    // Has to be set up before TrackPopupMenu, which does not return until the menu has closed. The
    // script answers false while no visible menu window exists and true once the action has run.
    ut::OnIdle([action] {
      HWND m = ut::FindTopLevel("", MENU_CLASS);
      if (!m || !IsWindowVisible(m)) return false;
      action(m);
      return true;
    });
  }
};

TEST_F(MenuTest, PointerPicksAnEnabledItemAtTheGivenPoint) {
  RECT where{};
  std::vector<std::string> texts;
  // Capturing locals by reference works because the action runs inside the TrackPopupMenu call
  // below, while they are still alive.
  OnMenu([&](HWND m) {
    GetWindowRect(m, &where);
    texts = ut::MenuTexts(m);
    EXPECT_TRUE(ut::IsTopmost(m));
    if (const char* keep = getenv("FM_KEEP_PNG")) ut::RenderPng(m, keep);
    ut::ChooseMenuItem(m, 1);  // greyed: nothing happens
    ut::ChooseMenuItem(m, 2);  // separator: nothing either
    // Only this pick may end the menu. The result 103 shows that the two before it neither chose
    // anything nor closed the window.
    ut::ChooseMenuItem(m, 3);
  });
  // With no alignment flags the point is the menu's top left corner, hence the checks of left
  // against 250 and top against 120.
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 250, 120, 0, owner, nullptr), 103);
  EXPECT_EQ(texts, (std::vector<std::string>{"Right &index", "Left thumb", "", "Right ring"}));
  EXPECT_EQ(where.left, 250);
  EXPECT_EQ(where.top, 120);
  EXPECT_TRUE(gCommands.empty()) << "returned, not posted";
  EXPECT_EQ(GetFocus(), field) << "the focus stayed";
  EXPECT_EQ(ut::FindTopLevel("", MENU_CLASS), 0u) << "menu window gone";

  // Without TPM_RETURNCMD the owner gets the command.
  OnMenu([](HWND m) { ut::ChooseMenuItem(m, 0); });
  // Here the result only reports success as 1; the command itself goes to the owner as a message.
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RIGHTALIGN | TPM_BOTTOMALIGN, 250, 120, 0, owner, nullptr), 1);
  // The command is posted, so it reaches OwnerProc only when the queue is pumped.
  ut::Pump();
  EXPECT_EQ(gCommands, std::vector<uintptr_t>{101});
}

TEST_F(MenuTest, KeysMnemonicsAndDismissal) {
  // want is the command that TrackPopupMenu should return, with 0 for a menu closed without a
  // pick.
  struct Case {
    const char* what;
    std::function<void(HWND)> act;
    intptr_t want;
  } cases[] = {
      {"down twice skips the greyed item and the separator",
       [](HWND) {
         // The first Down goes from no selection to position 0, the second passes 1 and 2 and
         // lands on 3, so Enter returns 103.
         ut::Key(VK_DOWN);
         ut::Key(VK_DOWN);
         ut::Key(VK_RETURN);
       },
       103},
      {"up from none wraps to the last",
       [](HWND) {
         ut::Key(VK_UP);
         ut::Key(VK_RETURN);
       },
       103},
      {"mnemonic", [](HWND) { ut::Type("I"); }, 101},
      {"escape", [](HWND) { ut::Key(VK_ESCAPE); }, 0},
      {"click on another window", [this](HWND) { ut::ClickAt(owner, 5, 5); }, 0},
      {"enter with nothing hot",
       [](HWND) {
         // Enter picks nothing while no item is selected, so the Escape after it is what ends the
         // menu.
         ut::Key(VK_RETURN);
         ut::Key(VK_ESCAPE);
       },
       0},
  };
  for (const Case& c : cases) {
    OnMenu(c.act);
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 10, 10, 0, owner, nullptr), c.want) << c.what;
    ut::ClearScripts();
  }
}

TEST_F(MenuTest, KeptOnTheScreenAndBadMenusRefused) {
  const int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
  RECT where{};
  OnMenu([&](HWND m) {
    // The rectangle has to be read before Escape, since the window is gone once TrackPopupMenu
    // returns.
    GetWindowRect(m, &where);
    ut::Key(VK_ESCAPE);
  });
  // Opened down and right from 5 pixels inside the corner, the menu would overrun the screen. It
  // is moved back until its right and bottom edges meet the screen's.
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, cx - 5, cy - 5, 0, owner, nullptr), 0);
  EXPECT_EQ(where.right, cx);
  EXPECT_EQ(where.bottom, cy);
  // A width above 60 shows that the menu was moved and not cut down to the 5 pixels left.
  EXPECT_GT(where.right - where.left, 60);

  HMENU empty = CreatePopupMenu();
  SetLastError(0);
  EXPECT_EQ(TrackPopupMenu(empty, TPM_RETURNCMD, 0, 0, 0, owner, nullptr), 0);
  EXPECT_EQ(GetLastError(), 1401u);
  EXPECT_TRUE(DestroyMenu(empty));
  // A destroyed handle stays refused: a second destroy and an append fail, and the count is -1,
  // which keeps it apart from an empty menu's 0.
  EXPECT_FALSE(DestroyMenu(empty));
  EXPECT_FALSE(AppendMenu(empty, MF_STRING, 1, "x"));
  EXPECT_EQ(GetMenuItemCount(empty), -1);
  EXPECT_EQ(GetMenuItemCount(menu), 4);
  SetLastError(0);
  // The menu is valid this time, so the error must come from the owner handle.
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, 0x4321, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(MenuTest, ItemsReadBackByHandlePositionAndCommand) {
  // item is a position or a command id, as flags says. room is the buffer size with the terminator
  // counted, so 6 leaves space for the five letters of "Right".
  struct Case {
    const char* what;
    uint32_t item, flags;
    int room;
    const char* want;
  } cases[] = {
      {"by position", 0, MF_BYPOSITION, 64, "Right &index"},
      {"cut to the room with its terminator", 0, MF_BYPOSITION, 6, "Right"},
      {"by command", 103, MF_BYCOMMAND, 64, "Right ring"},
      {"a separator", 2, MF_BYPOSITION, 64, ""},
      {"past the last", 4, MF_BYPOSITION, 64, ""},
      {"no such command", 999, MF_BYCOMMAND, 64, ""},
  };
  for (const Case& c : cases) {
    char text[64];
    // Filling the buffer with 'x' makes a missing terminator show up in the string comparison.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(GetMenuString(menu, c.item, text, c.room, c.flags), static_cast<int>(std::strlen(c.want)))
        << c.what;
    if (*c.want) {
      EXPECT_STREQ(text, c.want) << c.what;
    }
  }
  // With no buffer the full length comes back, and the ampersand counts: 5 for "Right", 1 for the
  // space, 6 for "&index".
  EXPECT_EQ(GetMenuString(menu, 0, nullptr, 0, MF_BYPOSITION), 12) << "the length alone";
  SetLastError(0);
  EXPECT_EQ(GetMenuString(0x7777, 0, nullptr, 0, MF_BYPOSITION), 0);
  EXPECT_EQ(GetLastError(), 1401u);

  // While shown: the window names its menu, and an item's rectangle is on
  // the screen inside the window, found with or without the window.
  RECT window{}, item{}, found{};
  HMENU shown = 0;
  // Starts as true so that the check below passes only if the action ran and position 4 was
  // refused.
  bool past = true;
  OnMenu([&](HWND m) {
    GetWindowRect(m, &window);
    shown = static_cast<HMENU>(SendMessage(m, MN_GETHMENU, 0, 0));
    EXPECT_TRUE(GetMenuItemRect(m, menu, 3, &item));
    EXPECT_TRUE(GetMenuItemRect(0, menu, 3, &found));
    RECT beyond{};
    past = GetMenuItemRect(m, menu, 4, &beyond);
    ut::Key(VK_ESCAPE);
  });
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 250, 120, 0, owner, nullptr), 0);
  EXPECT_EQ(shown, menu);
  EXPECT_FALSE(past);
  EXPECT_GT(item.top, window.top + 40) << "below three items";
  // Allows the item's bottom to equal the window's bottom but not to pass it.
  EXPECT_LT(item.bottom, window.bottom + 1);
  EXPECT_GE(item.left, window.left);
  EXPECT_LE(item.right, window.right);
  EXPECT_EQ(std::vector<int>({found.left, found.top, found.right, found.bottom}),
            std::vector<int>({item.left, item.top, item.right, item.bottom}));
  RECT again{};
  EXPECT_FALSE(GetMenuItemRect(0, menu, 3, &again)) << "no longer shown";
}

}  // namespace
