// uidemo: a dialog and a wizard-sized window of the window system, shown on
// the X display when one is up, else drawn off screen and written as PNG.
#include <cstdio>
#include <string>

#include "cli.h"
#include "plat/uiauto.h"
#include "plat/uidisplay.h"
#include "plat/uidlg.h"

using namespace plat;

namespace {

// Builds two dialog templates in memory and creates both as modeless windows that share DemoProc.
// Without a real display, Demo handles the pending messages, renders both windows to PNG and
// returns. With one, it places them side by side and runs a message loop until a quit message
// arrives, posted by the timer or when the last window is destroyed. gOpen ties the two together:
// Demo counts windows up after creation and DemoProc counts them down.
constexpr fmcli::Program kProgram{
    "uidemo",
    "usage: uidemo [--out DIR] [--seconds N]\n"
    "Shows a sign-in dialog and a wizard-sized enrolment window. Where DISPLAY names\n"
    "an X display they are shown there for N seconds (default 5; 0 = until both are\n"
    "closed); elsewhere they are drawn off screen and written as PNG files to DIR\n"
    "(default: the current folder), whose names are printed.\n"};

constexpr int kStepLabel = 200, kNext = 12324, kBack = 12323;

// Adds the child and visible styles that the callers leave out. Positions and sizes are in dialog
// units and must fit 16 bits; an id of -1, for labels nobody looks up, is stored as 0xFFFFFFFF.
DlgItemTemplate Item(const char* cls, uint32_t style, int x, int y, int cx, int cy, int id,
                     const char* text) {
  DlgItemTemplate it;
  it.windowClass = cls;
  it.style = WS_CHILD | WS_VISIBLE | style;
  it.x = static_cast<int16_t>(x);
  it.y = static_cast<int16_t>(y);
  it.cx = static_cast<int16_t>(cx);
  it.cy = static_cast<int16_t>(cy);
  it.id = static_cast<uint32_t>(id);
  it.title = text;
  return it;
}

// The order of the items is also the Tab order, and a label's mnemonic moves to the control after
// it, so each label must stay directly before its edit field.
DlgTemplate SignIn() {
  DlgTemplate t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | WS_VISIBLE;
  t.title = "Sign in";
  t.cx = 210;
  t.cy = 104;
  t.items = {
      Item("Static", SS_LEFT, 7, 9, 50, 10, -1, "&User name:"),
      Item("Edit", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 60, 7, 143, 13, 101, "jsmith"),
      Item("Static", SS_LEFT, 7, 27, 50, 10, -1, "&Password:"),
      Item("Edit", WS_BORDER | WS_TABSTOP | ES_PASSWORD | ES_AUTOHSCROLL, 60, 25, 143, 13, 102, "secret"),
      Item("Button", BS_AUTOCHECKBOX | WS_TABSTOP, 60, 45, 143, 12, 103, "&Remember my finger"),
      Item("Button", BS_DEFPUSHBUTTON | WS_TABSTOP, 99, 83, 50, 14, IDOK, "OK"),
      Item("Button", BS_PUSHBUTTON | WS_TABSTOP, 153, 83, 50, 14, IDCANCEL, "Cancel")};
  return t;
}

DlgTemplate Wizard() {
  DlgTemplate t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT | WS_VISIBLE;
  t.title = "Enrolment wizard";
  // Dialog units, so the pixel size depends on the font: with a base unit of 6 by 13 pixels, 333 *
  // 6 / 4 is about 500 and 221 * 13 / 8 about 359.
  t.cx = 333;  // about 500 x 360 pixels
  t.cy = 221;
  t.items = {Item("Static", SS_LEFT, 10, 10, 310, 12, kStepLabel, "Step 1 of 3: choose a finger"),
             Item("ListBox", WS_BORDER | WS_TABSTOP, 10, 30, 150, 150, 104, ""),
             Item("Static", SS_LEFT, 170, 30, 150, 60, -1,
                  "Pick the finger to enrol, then place it on the sensor when asked."),
             Item("Button", BS_PUSHBUTTON | WS_TABSTOP, 160, 200, 50, 14, kBack, "< &Back"),
             Item("Button", BS_DEFPUSHBUTTON | WS_TABSTOP, 215, 200, 50, 14, kNext, "&Next >"),
             Item("Button", BS_PUSHBUTTON | WS_TABSTOP, 275, 200, 50, 14, IDCANCEL, "Cancel")};
  return t;
}

int gOpen = 0;
// Stays within 1 to 3, since DemoProc uses gStep - 1 as an index into three texts.
int gStep = 1;

intptr_t DemoProc(HWND h, uint32_t msg, WPARAM w, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      // Only the wizard has a control 104, so the sign-in dialog skips the filling.
      if (HWND list = GetDlgItem(h, 104)) {
        for (const char* f : {"Left thumb", "Left index", "Right thumb", "Right index"})
          SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f));
        // The index counts from 0, so 3 selects "Right index".
        SendMessage(list, LB_SETCURSEL, 3, 0);
      }
      return 1;
    case WM_COMMAND:
      // Controls send other notifications through WM_COMMAND too; only clicks count here.
      if (HiWord(w) != BN_CLICKED) return 0;
      if (LoWord(w) == kNext || LoWord(w) == kBack) {
        // Both directions wrap around. Next goes 1 to 2, 2 to 3 and 3 to 1; Back from 1 gives (1 +
        // 1) % 3 + 1 = 3, and from 3 gives 4 % 3 + 1 = 2.
        gStep = LoWord(w) == kNext ? gStep % 3 + 1 : (gStep + 1) % 3 + 1;
        const char* steps[] = {"Step 1 of 3: choose a finger", "Step 2 of 3: place the finger",
                               "Step 3 of 3: done"};
        SetDlgItemText(h, kStepLabel, steps[gStep - 1]);
      } else if (LoWord(w) == IDOK || LoWord(w) == IDCANCEL) {
        // The dialogs are modeless, so they are destroyed directly; this brings WM_DESTROY and
        // with it the count below.
        DestroyWindow(h);
      }
      return 1;
    case WM_DESTROY:
      if (--gOpen == 0) PostQuitMessage(0);
      return 0;
    default:
      return 0;
  }
}

int Demo(const std::vector<std::string>& args) {
  std::string out = ".";
  int64_t seconds = 5;
  for (size_t i = 0; i < args.size(); ++i) {
    if (fmcli::IsHelp(args[i])) throw fmcli::HelpRequested{};
    // An option given last, without its value, fails this test and ends as an unknown argument.
    if (args[i] == "--out" && i + 1 < args.size()) {
      out = args[++i];
    } else if (args[i] == "--seconds" && i + 1 < args.size()) {
      seconds = fmcli::ParseInteger("--seconds", args[++i], 0, 3600);
    } else {
      throw fmcli::UnknownArgument(args[i]);
    }
  }
  HWND windows[] = {CreateDialogIndirectParam(nullptr, SignIn(), 0, DemoProc, 0),
                    CreateDialogIndirectParam(nullptr, Wizard(), 0, DemoProc, 0)};
  for (HWND h : windows) {
    if (!h) throw fmcli::Failure("cannot make the windows (error " + std::to_string(GetLastError()) + ")");
    ++gOpen;
  }
  if (!OnRealDisplay()) {
    uiauto::Pump();
    fmcli::MakeFolders(out);
    const char* names[] = {"uidemo-signin.png", "uidemo-wizard.png"};
    for (int i = 0; i < 2; ++i) {
      std::string path = out + "/" + names[i];
      if (!uiauto::RenderPng(windows[i], path)) throw fmcli::Failure("cannot write '" + path + "'");
      std::printf("uidemo: no display; '%s' drawn off screen to %s\n", GetWindowText(windows[i]).c_str(),
                  path.c_str());
    }
    return 0;
  }
  // The wizard beside the dialog rather than over it.
  RECT d;
  GetWindowRect(windows[0], &d);
  // The flags make the call ignore the zero size and the zero z-order position, so only the
  // position changes.
  SetWindowPos(windows[1], 0, d.right + 20, d.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  std::printf("uidemo: showing 'Sign in' and 'Enrolment wizard' on display %s", getenv("DISPLAY"));
  if (seconds > 0) {
    std::printf(" for %d seconds (close them to end sooner)\n", static_cast<int>(seconds));
    // The timer belongs to no window, so its callback runs only when the loop below dispatches the
    // message. The limit of 3600 seconds gives 3,600,000 ms, which fits 32 bits.
    SetTimer(0, 0, static_cast<uint32_t>(seconds * 1000),
             [](HWND, uint32_t, uintptr_t, uint32_t) { PostQuitMessage(0); });
  } else {
    std::printf(" until both are closed\n");
  }
  // The loop can block for long, and redirected output would otherwise stay in the buffer until
  // the end.
  std::fflush(stdout);
  Msg m;
  // Zero means the quit message and a negative answer an error; both end the loop.
  while (GetMessage(&m, 0, 0, 0) > 0) {
    // A message may be aimed at a control inside the dialog, while IsDialogMessage needs the
    // dialog itself. What it handles, such as Tab or Enter, is already dispatched and must not be
    // dispatched again.
    HWND top = m.hwnd ? GetAncestor(m.hwnd, GA_ROOT) : 0;
    if (top && IsDialogMessage(top, &m)) continue;
    TranslateMessage(&m);
    DispatchMessage(&m);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return fmcli::Run(kProgram, argc, argv, Demo); }
