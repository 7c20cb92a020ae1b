// The message box and the error display of the common-dialogs entry.
#include <memory>
#include "DlgTest.h"
#include "plat/named.h"
#include "plat/uictl.h"

namespace {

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
      if (c.flags & 0x100) defaultIsSecond = plat::uitest::HasFocus(plat::GetDlgItem(w, 1025));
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
  EXPECT_EQ(7, mDialogs->MessageBox(0, BaseString("Sure?"), BaseString("Question"), 0x24, BaseString(""), 0));
}

TEST_F(MsgBoxTest, IdleTimeoutCountsFromTheLastInput) {
  plat::SetVirtualClock(true);
  int step = 0;
  WhenIdle([&step] {
    plat::HWND w = plat::uitest::FindTopLevel("Idle");
    if (!w) return false;
    if (step < 2) {
      plat::AdvanceVirtualClock(6000);  // 12 s in all, a key after each 6 s
      plat::PostMessage(plat::GetDlgItem(w, 1024), plat::WM_KEYDOWN, plat::VK_SHIFT, 0);
      ++step;
      return false;
    }
    plat::AdvanceVirtualClock(10600);
    return true;
  });
  EXPECT_EQ(-1, mDialogs->MessageBox(0, BaseString("Wait"), BaseString("Idle"), 0x1, BaseString(""), 10));
  EXPECT_EQ(2, step);
}

TEST_F(MsgBoxTest, InterruptEventClosesTheBoxAndAMissingEventShowsNothing) {
  auto event = plat::NamedEvent::Create("dlgkit-test-msgbox", plat::EventReset::kManual);
  plat::SetVirtualClock(true);
  OnBox("Interrupt", [&](plat::HWND) {
    event->Set();
    plat::AdvanceVirtualClock(600);
  });
  EXPECT_EQ(2, mDialogs->MessageBox(0, BaseString("x"), BaseString("Interrupt"), 0x4,
                                    BaseString("dlgkit-test-msgbox"), 0));
  std::list<BaseString> captions{BaseString("One"), BaseString("Two")};
  event->Reset();
  OnBox("InterruptEx", [&](plat::HWND) {
    event->Set();
    plat::AdvanceVirtualClock(600);
  });
  EXPECT_EQ(-3, mDialogs->MessageBoxEx(0, BaseString("InterruptEx"), BaseString("x"), 0, captions, 0,
                                       BaseString("dlgkit-test-msgbox"), 0));
  // Never shown: "not shown", not the first button (IDYES).
  EXPECT_EQ(-1, mDialogs->MessageBox(0, BaseString("x"), BaseString("None"), 0x4,
                                     BaseString("dlgkit-no-event"), 0));
  EXPECT_EQ(-1, mDialogs->MessageBoxEx(0, BaseString("None"), BaseString("x"), 0, captions, 0,
                                       BaseString("dlgkit-no-event"), 0));
}

TEST_F(MsgBoxTest, TaskModalDisablesTheThreadsWindowsWhileOpen) {
  plat::HWND other = plat::CreateWindowEx(0, "Static", "other", plat::WS_POPUP | plat::WS_VISIBLE, 0, 0, 50,
                                          50, 0, 0, nullptr, nullptr);
  bool disabledWhileOpen = false;
  OnBox("Modal", [&](plat::HWND w) {
    disabledWhileOpen = !plat::IsWindowEnabled(other);
    plat::PostMessage(w, plat::WM_COMMAND, 1024, 0);
  });
  EXPECT_EQ(1, mDialogs->MessageBox(0, BaseString("x"), BaseString("Modal"), 0x2000, BaseString(""), 0));
  EXPECT_TRUE(disabledWhileOpen);
  EXPECT_TRUE(plat::IsWindowEnabled(other));
  plat::DestroyWindow(other);
}

TEST_F(MsgBoxTest, TheEntryIsOneObjectHeldByModuleLocks) {
  auto again = Make<Gui::CommonDialogs>("CID_Gui::CommonDialogs");
  EXPECT_EQ(mDialogs.Get(), again.Get());
  EXPECT_EQ(nullptr, mDialogs->QueryInterface("IID_Dialog"));
}

// ---- error display ----

struct Shown {
  std::vector<std::string> codes, texts;
  std::string summary, details;
  bool listEnabled = false;
  int heightHidden = 0, heightShown = 0;
};

// Reads the display once it is up, toggles the details, then presses id.
void ReadErrorDialog(Shown* out, int press) {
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
  e.AddLayer(0xE72B000A, BaseString("The passport cannot be opened."));
  e.AddLayer(0xE72B000A, BaseString("Logon failed."));
  Shown shown;
  ReadErrorDialog(&shown, 1);
  EXPECT_FALSE(mDialogs->ShowError(e, 0, BaseString(""), false, BaseString(""), 0, BaseString("")));
  EXPECT_EQ((std::vector<std::string>{"", "0xe72b000a", "5"}), shown.codes);
  EXPECT_EQ("Logon failed.", shown.texts[0]);
  EXPECT_EQ("&Details >>", shown.details);
  EXPECT_GT(shown.heightShown, shown.heightHidden);
  EXPECT_TRUE(shown.listEnabled);
  EXPECT_NE(std::string::npos, shown.summary.find("Logon failed."));
}

TEST_F(MsgBoxTest, ErrorCodesAreFormattedByTheirRange) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0x7000, "0x7000"}, {0x6000, "24576"}, {0xFFFFFFFF, "-1"}, {65536, "0x00010000"}, {0, "0"}};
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
  EXPECT_TRUE(mDialogs->ShowError(e, 0, BaseString("Retry"), false, BaseString(""), 0, BaseString("Close")));
  // A cancel is never shown unless asked for, even under a context layer.
  Error cancel(ERROR_CANCELLED, BaseString(""));
  cancel.AddLayer(ERROR_SAME_CODE, BaseString("Enrolment"));
  EXPECT_FALSE(mDialogs->ShowError(cancel, 0, BaseString(""), false, BaseString(""), 0, BaseString("")));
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
  EXPECT_FALSE(mDialogs->ShowError(e, 0, BaseString("Retry"), true, BaseString("dlgkit-test-error"), 0,
                                   BaseString("")));
}

}  // namespace
