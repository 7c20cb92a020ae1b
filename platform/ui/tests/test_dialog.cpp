// Dialogs from compiled resources: modal runs answered by idle scripts,
// keyboard navigation, default buttons, owners, message boxes, pictures.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>
#include <cstring>

#include <string>
#include <vector>

#include "fmtest.h"
#include "plat/uidlg.h"
#include "plat/uitest.h"

using namespace plat;
namespace ut = plat::uitest;

namespace {

// A modal call does not return until its dialog ends, so each test queues a script with WhenShown
// first; the script then runs inside the dialog's own loop, types or clicks, and brings about the
// end. EnrolProc serves both templates and writes its findings into an EnrolResult whose address
// travels as the init parameter, which the test reads after the call. Modeless tests have no such
// loop and call Pump themselves after sending input. TearDown drops whatever scripts and windows a
// test left, so that they cannot act in the next one.
struct EnrolResult {
  std::string name, finger;
  bool remember = false;
  std::vector<int> commands;
};

// The result pointer is null until WM_INITDIALOG has stored it, and for good in dialogs created
// with parameter 0, so it is tested before use. Returning 1 means the message was handled, 0
// leaves it to the dialog's default handling.
intptr_t EnrolProc(HWND h, uint32_t msg, WPARAM w, LPARAM l) {
  auto* r = reinterpret_cast<EnrolResult*>(GetWindowLongPtr(h, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      SetWindowLongPtr(h, DWLP_USER, l);
      HWND combo = GetDlgItem(h, 102);
      // The order matters to the tests, which choose by index: 2 is "Right thumb".
      for (const char* f : {"Left thumb", "Right index", "Right thumb"}) {
        SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f));
      }
      SendMessage(combo, CB_SETCURSEL, 0, 0);
      return 1;  // focus on the first tab stop
    }
    case WM_COMMAND:
      if (HiWord(w) != BN_CLICKED) return 0;  // edit and combo notifications
      // Recorded before the dialog is ended, so cancelling leaves a trace too.
      if (r) r->commands.push_back(LoWord(w));
      if (LoWord(w) == IDOK && r) {
        // The fields are read before EndDialog, while the controls still exist.
        r->name = GetDlgItemText(h, 101);
        r->finger = GetDlgItemText(h, 102);
        r->remember = IsDlgButtonChecked(h, 103) == BST_CHECKED;
        EndDialog(h, IDOK);
      } else if (LoWord(w) == IDCANCEL) {
        EndDialog(h, IDCANCEL);
      } else if (LoWord(w) == 1005) {
        // The button's own id becomes the dialog's result, so a caller can tell it from OK and
        // Cancel.
        EndDialog(h, 1005);
      }
      return 1;
    default:
      return 0;
  }
}

struct DialogTest : ::testing::Test {
  // Scripts go first: the final Pump would otherwise give a leftover one the chance to run against
  // windows that are already destroyed.
  void TearDown() override {
    ut::ClearScripts();
    for (HWND h : EnumThreadWindows(GetCurrentThreadId())) DestroyWindow(h);
    ut::Pump();
  }
};

TEST_F(DialogTest, ModalDialogIsFilledInAndEndedWithEnter) {
  EnrolResult result;
  bool sawFocus = false;
  ut::WhenShown("Enrol", [&](HWND dlg) {
    // Taken before any input, as typing and clicking move the focus. The text typed next relies on
    // it, since no field is named there.
    sawFocus = ut::HasFocus(GetDlgItem(dlg, 101));
    ut::Type("Alice Grüße");
    ut::Select(GetDlgItem(dlg, 102), 2);
    ut::Click(GetDlgItem(dlg, 103));
    // The click moved the focus to the check box; Enter still means the default.
    ut::Key(VK_RETURN);
  });
  intptr_t r = DialogBoxParam(nullptr, 200, 0, EnrolProc, reinterpret_cast<LPARAM>(&result));
  EXPECT_EQ(r, IDOK);
  EXPECT_TRUE(sawFocus) << "WM_INITDIALOG answered TRUE: first tab stop has the focus";
  EXPECT_EQ(result.name, "Alice Grüße");
  EXPECT_EQ(result.finger, "Right thumb");
  EXPECT_TRUE(result.remember);
  EXPECT_EQ(ut::FindTopLevel("Enrol"), 0u) << "the dialog is gone after its loop";
}

TEST_F(DialogTest, EscapeAndCloseBoxBothCancel) {
  for (bool closeBox : {false, true}) {
    SCOPED_TRACE(closeBox ? "close box" : "escape");
    EnrolResult result;
    ut::WhenShown("Enrol", [&](HWND dlg) {
      if (closeBox) {
        ut::Close(dlg);
      } else {
        ut::Key(VK_ESCAPE);
      }
    });
    EXPECT_EQ(DialogBoxParam(nullptr, 200, 0, EnrolProc, reinterpret_cast<LPARAM>(&result)), IDCANCEL);
    // Both ways must arrive as one IDCANCEL command; a second entry would mean that the dialog
    // procedure was told twice.
    EXPECT_EQ(result.commands, std::vector<int>{IDCANCEL});
  }
}

TEST_F(DialogTest, AScriptAddedByAScriptRunsAtTheSameIdlePoint) {
  // Nothing else is queued once the dialog shows: the added script must not
  // wait for a message that never comes.
  EnrolResult result;
  int ran = 0;
  ut::WhenShown("Enrol", [&](HWND dlg) {
    // The handle is captured by value because the outer script's parameter is gone when this one
    // runs; the counter lives in the test and can be referenced.
    ut::OnIdle([&ran, dlg] {
      ++ran;
      // EnrolProc never ends with IDRETRY, so this result proves that the added script ended the
      // dialog.
      EndDialog(dlg, IDRETRY);
      return true;
    });
  });
  EXPECT_EQ(DialogBoxParam(nullptr, 200, 0, EnrolProc, reinterpret_cast<LPARAM>(&result)), IDRETRY);
  EXPECT_EQ(ran, 1);
}

TEST_F(DialogTest, TabSkipsDisabledAndReadOnlyFields) {
  // Parameter 0 leaves the procedure without a result, so OK would do nothing here.
  HWND dlg = CreateDialogParam(nullptr, 201, 0, EnrolProc, 0);
  ASSERT_NE(dlg, 0u);
  ShowWindow(dlg, SW_SHOW);
  HWND e1 = GetDlgItem(dlg, 1), e4 = GetDlgItem(dlg, 4);
  EXPECT_TRUE(ut::HasFocus(e1));
  EXPECT_TRUE(ut::IsReadOnly(GetDlgItem(dlg, 3)));
  EXPECT_TRUE(ut::IsPassword(e4));
  // Forward order: 1 -> 4 -> OK -> 1005 -> Cancel -> 1 (wraps).
  std::vector<int> order;
  // Five steps from field 1: four other stops and then the wrap back to 1. Field 3 is read-only
  // and must not appear.
  for (int i = 0; i < 5; ++i) {
    ut::Key(VK_TAB);
    ut::Pump();
    order.push_back(GetDlgCtrlID(GetFocus()));
  }
  EXPECT_EQ(order, (std::vector<int>{4, IDOK, 1005, IDCANCEL, 1}));
  ut::Key(VK_TAB, true);
  ut::Pump();
  EXPECT_EQ(GetDlgCtrlID(GetFocus()), IDCANCEL) << "Shift+Tab goes back";
  // Starting from no control gives the first tab stop.
  EXPECT_EQ(GetNextDlgTabItem(dlg, 0, false), e1);
  // Typing into the password field keeps the value and shows bullets.
  SetFocus(e4);
  ut::Type("s3cret");
  ut::Pump();
  EXPECT_EQ(ut::Text(e4), "s3cret");
  // A read-only field refuses typing and beeps.
  size_t beeps = RecordedBeeps().size();
  // SetFocus still reaches the field that Tab passes over, which is needed to try typing into it.
  SetFocus(GetDlgItem(dlg, 3));
  ut::Type("x");
  ut::Pump();
  EXPECT_EQ(ut::Text(GetDlgItem(dlg, 3)), "");
  // Compared with the earlier count, because recorded beeps add up.
  EXPECT_GT(RecordedBeeps().size(), beeps);
}

TEST_F(DialogTest, DefaultButtonFollowsSetDefId) {
  EnrolResult result;
  LRESULT before = 0, after = 0;
  uint32_t styleOf1005 = 0;
  ut::WhenShown("Fields", [&](HWND dlg) {
    before = SendMessage(dlg, DM_GETDEFID, 0, 0);
    SendMessage(dlg, DM_SETDEFID, 1005, 0);
    after = SendMessage(dlg, DM_GETDEFID, 0, 0);
    styleOf1005 = static_cast<uint32_t>(GetWindowLongPtr(GetDlgItem(dlg, 1005), GWL_STYLE));
    // With the focus in an edit field, Enter must go to the dialog's default button and not to a
    // button that happens to be focused.
    SetFocus(GetDlgItem(dlg, 1));
    ut::Key(VK_RETURN);
  });
  EXPECT_EQ(DialogBoxParam(nullptr, 201, 0, EnrolProc, reinterpret_cast<LPARAM>(&result)), 1005);
  EXPECT_EQ(before, 0) << "no default push button yet";
  // The answer packs two values: the button id in the low word and DC_HASDEFID in the high word.
  // With no default the whole answer is 0.
  EXPECT_EQ(after, static_cast<LRESULT>(MakeLong(1005, DC_HASDEFID)));
  EXPECT_EQ(styleOf1005 & BS_TYPEMASK, BS_DEFPUSHBUTTON);

  // The template's default push button answers from the start.
  ut::WhenShown("Enrol", [&](HWND dlg) {
    before = SendMessage(dlg, DM_GETDEFID, 0, 0);
    ut::Key(VK_ESCAPE);
  });
  DialogBoxParam(nullptr, 200, 0, EnrolProc, reinterpret_cast<LPARAM>(&result));
  EXPECT_EQ(before, static_cast<LRESULT>(MakeLong(IDOK, DC_HASDEFID)));
}

LRESULT PlainProc(HWND h, uint32_t msg, WPARAM w, LPARAM l) { return DefWindowProc(h, msg, w, l); }

TEST_F(DialogTest, OwnerIsDisabledDuringTheModalRunAndComesBack) {
  WNDCLASS wc;
  wc.lpszClassName = "OwnerFrame";
  wc.lpfnWndProc = PlainProc;
  RegisterClass(wc);
  HWND owner =
      CreateWindowEx(0, "OwnerFrame", "Owner", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, 0, 0, nullptr, nullptr);
  ASSERT_NE(owner, 0u);
  HWND otherTop =
      CreateWindowEx(0, "OwnerFrame", "Other", WS_POPUP | WS_VISIBLE, 0, 0, 30, 20, 0, 0, nullptr, nullptr);
  EnrolResult result;
  // Both start as the opposite of what is expected, so the test fails if the script never runs.
  bool ownerEnabledDuring = true, otherEnabledDuring = false;
  HWND dialogOwner = 0;
  ut::WhenShown("Enrol", [&](HWND dlg) {
    ownerEnabledDuring = IsWindowEnabled(owner);
    otherEnabledDuring = IsWindowEnabled(otherTop);
    dialogOwner = GetWindow(dlg, GW_OWNER);
    ut::Key(VK_ESCAPE);
  });
  EXPECT_EQ(DialogBoxParam(nullptr, 200, owner, EnrolProc, reinterpret_cast<LPARAM>(&result)), IDCANCEL);
  EXPECT_FALSE(ownerEnabledDuring);
  EXPECT_TRUE(otherEnabledDuring);
  EXPECT_EQ(dialogOwner, owner);
  EXPECT_TRUE(IsWindowEnabled(owner));

  // An owner that was disabled before stays disabled.
  EnableWindow(owner, false);
  ut::WhenShown("Enrol", [&](HWND) { ut::Key(VK_ESCAPE); });
  // The modal run has to restore the earlier state; simply enabling the owner at the end would
  // fail the check below.
  DialogBoxParam(nullptr, 200, owner, EnrolProc, reinterpret_cast<LPARAM>(&result));
  EXPECT_FALSE(IsWindowEnabled(owner));

  // An owner that is not a window is refused.
  EXPECT_EQ(DialogBoxParam(nullptr, 200, 0xDEAD0001, EnrolProc, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(DialogTest, EndDialogEndsOnlyItsOwnLoop) {
  EnrolResult outer, inner;
  intptr_t innerResult = 0;
  bool outerAliveAfterInner = false;
  ut::WhenShown("Enrol", [&](HWND outerDlg) {
    // Queued before the inner call, which blocks this script until the inner dialog has ended. Two
    // modal loops are then nested, and 77 may end only the inner one.
    ut::WhenShown("Fields", [&](HWND innerDlg) { EndDialog(innerDlg, 77); });
    innerResult = DialogBoxParam(nullptr, 201, outerDlg, EnrolProc, reinterpret_cast<LPARAM>(&inner));
    outerAliveAfterInner = IsWindowVisible(outerDlg);
    EndDialog(outerDlg, 55);
  });
  EXPECT_EQ(DialogBoxParam(nullptr, 200, 0, EnrolProc, reinterpret_cast<LPARAM>(&outer)), 55);
  EXPECT_EQ(innerResult, 77);
  EXPECT_TRUE(outerAliveAfterInner);
}

TEST_F(DialogTest, QuitEndsTheModalLoopAndIsPostedAgain) {
  ut::WhenShown("Enrol", [&](HWND) { PostQuitMessage(3); });
  EnrolResult result;
  DialogBoxParam(nullptr, 200, 0, EnrolProc, reinterpret_cast<LPARAM>(&result));
  Msg m;
  // The filter lets only WM_QUIT through. Finding it again with its code 3 shows that the modal
  // loop did not swallow it, so an outer loop can end as well.
  ASSERT_TRUE(PeekMessage(&m, 0, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(m.wParam, 3u);
}

TEST_F(DialogTest, ResourcesLoadByIdAndBadTextIsRefusedWithItsLine) {
  EXPECT_EQ(LoadString(nullptr, 2), "&Details >>");
  EXPECT_EQ(LoadString(nullptr, 11), "Grüße");
  EXPECT_EQ(LoadString(nullptr, 999), "");
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  DlgTemplate t;
  ASSERT_TRUE(LoadDialogTemplate(nullptr, 200, &t));
  EXPECT_EQ(t.title, "Enrol");
  EXPECT_EQ(t.cx, 220);
  // An assertion, because the next lines index items 1 and 5.
  ASSERT_EQ(t.items.size(), 7u);
  EXPECT_EQ(t.items[1].exStyle, WS_EX_CLIENTEDGE);
  EXPECT_EQ(t.items[5].style, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON);
  EXPECT_FALSE(LoadDialogTemplate(nullptr, 4711, &t));
  // A missing template gives -1, unlike the 0 for an owner that is not a window.
  EXPECT_EQ(DialogBoxParam(nullptr, 4711, 0, EnrolProc, 0), -1);

  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"STRINGTABLE\nBEGIN\n 1 \"a\"\n 1 \"b\"\nEND\n", "line 4: string 1 twice"},
      {"DIALOG 1, 0, 0, 10, 10\nSTYLE WS_NOSUCH\nBEGIN\nEND\n", "line 2: unknown name WS_NOSUCH"},
      {"DIALOG 1, 0, 0, 10, 10\nBEGIN\n PUSHBUTTON \"x, 1, 0, 0, 1, 1\nEND\n", "line 3: unterminated string"},
      {"DIALOG 1, 0, 0, 99999, 10\nBEGIN\nEND\n", "line 1: coordinate out of range"},
      {"DIALOG 1, 0, 0, 10, 10\nBEGIN\n SLIDER 1, 0, 0, 1, 1\nEND\n", "line 3: unknown control SLIDER"},
      {"DIALOG 1, 0, 0, 10, 10\nBEGIN\n", "END expected"},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_FALSE(ParseResourceText(c.text, &err)) << c.text;
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
  }
}

TEST_F(DialogTest, WindowMessageBoxesAnswerWithTheirButtons) {
  SetMessageBoxProvider(WindowMessageBoxProvider());
  struct Case {
    uint32_t style;
    uint32_t key;  // 0 = close box
    int expected;
  } cases[] = {
      {MB_YESNO | MB_DEFBUTTON2, VK_RETURN, IDNO},
      {MB_OKCANCEL, VK_ESCAPE, IDCANCEL},
      {MB_OK, VK_ESCAPE, IDOK},
      {MB_YESNOCANCEL, 0, IDCANCEL},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, VK_RETURN, IDIGNORE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    // Copied so that the script can capture it by value.
    uint32_t key = c.key;
    ut::WhenShown("Question", [key](HWND box) {
      if (key) {
        ut::Key(key);
      } else {
        ut::Close(box);
      }
    });
    // For example, Yes/No with the second button as default answers Enter with IDNO, while a lone
    // OK box answers Escape with IDOK.
    EXPECT_EQ(MessageBox("Go on?", "Question", c.style), c.expected);
  }
  // Yes/No has no close box and ignores Escape until a button is chosen.
  ut::WhenShown("Question", [](HWND box) {
    ut::Key(VK_ESCAPE);
    // Clicks only at a later idle point, after Escape has had its chance. Had Escape closed the
    // box, the answer could not be IDYES.
    ut::OnIdle([box] {
      ut::Click(ut::ChildByText(box, "&Yes"));
      return true;
    });
  });
  EXPECT_EQ(MessageBox("Sure?", "Question", MB_YESNO), IDYES);
  // Removes the provider installed above, so later tests do not inherit it.
  SetMessageBoxProvider(nullptr);
}

TEST_F(DialogTest, DialogRendersToPng) {
  HWND dlg = CreateDialogParam(nullptr, 200, 0, EnrolProc, 0);
  ASSERT_NE(dlg, 0u);
  ShowWindow(dlg, SW_SHOW);
  SetDlgItemText(dlg, 101, "Alice");
  SendMessage(GetDlgItem(dlg, 102), CB_SETCURSEL, 1, 0);
  CheckDlgButton(dlg, 103, BST_CHECKED);
  ut::Pump();
  std::string path = fmtest::MakeTempDir("png") + "/enrol.png";
  ASSERT_TRUE(ut::RenderPng(dlg, path));
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
  RECT wr;
  GetWindowRect(dlg, &wr);
  // The picture covers the whole window with its caption, so it is measured against the window
  // rectangle and not the client area.
  EXPECT_EQ(cairo_image_surface_get_width(s), wr.right - wr.left);
  EXPECT_EQ(cairo_image_surface_get_height(s), wr.bottom - wr.top);
  // The caption bar is the caption colour, the client area the button face.
  cairo_surface_flush(s);
  // Rows are a stride apart, which may exceed the width times 4. memcpy reads the 32-bit pixel
  // without alignment concerns, and the mask drops the top byte, leaving only the colour.
  auto pixel = [&](int x, int y) {
    const uint8_t* row =
        cairo_image_surface_get_data(s) + static_cast<ptrdiff_t>(y) * cairo_image_surface_get_stride(s);
    uint32_t v;
    std::memcpy(&v, row + size_t{4} * x, 4);
    return v & 0xFFFFFF;  // 0xRRGGBB
  };
  EXPECT_EQ(pixel(wr.right - wr.left - 40, 8), 0x0A246Au);
  EXPECT_EQ(pixel(5, wr.bottom - wr.top - 6), 0xD4D0C8u);
  // Comes after the last pixel check, since the data pointer belongs to the surface.
  cairo_surface_destroy(s);
  // Writes an extra copy to the path named in the environment, for looking at by eye; unset,
  // nothing happens.
  if (const char* keep = getenv("FM_KEEP_PNG")) ut::RenderPng(dlg, keep);
  std::string screen = fmtest::MakeTempDir("png") + "/screen.png";
  EXPECT_TRUE(ut::ScreenPng(screen));
}

}  // namespace

// Fontconfig keeps its pattern caches until exit on purpose.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
