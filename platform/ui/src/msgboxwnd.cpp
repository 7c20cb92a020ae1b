// The window form of the message-box provider: a modal dialog with the text,
// the buttons of the MB_* type and the default of MB_DEFBUTTON*.
#include <algorithm>
#include <sstream>

#include "plat/msgbox.h"
#include "plat/uidisplay.h"
#include "plat/uidlg.h"

namespace plat {

namespace {

// The box's layout in dialog units: text wrapped at kWrapWidth, a margin
// round it, buttons kButtonGap below the text.
constexpr int kWrapWidth = 240;
constexpr int kMargin = 10;
constexpr int kButtonWidth = 50, kButtonHeight = 14, kButtonGap = 16;

struct Button {
  const char* text;
  int id;
};

std::vector<Button> ButtonsOf(uint32_t style) {
  switch (style & 0xF) {
    case MB_OKCANCEL:
      return {{"OK", IDOK}, {"Cancel", IDCANCEL}};
    case MB_ABORTRETRYIGNORE:
      return {{"&Abort", IDABORT}, {"&Retry", IDRETRY}, {"&Ignore", IDIGNORE}};
    case MB_YESNOCANCEL:
      return {{"&Yes", IDYES}, {"&No", IDNO}, {"Cancel", IDCANCEL}};
    case MB_YESNO:
      return {{"&Yes", IDYES}, {"&No", IDNO}};
    case MB_RETRYCANCEL:
      return {{"&Retry", IDRETRY}, {"Cancel", IDCANCEL}};
    default:
      return {{"OK", IDOK}};
  }
}

intptr_t BoxProc(HWND h, uint32_t msg, WPARAM w, LPARAM) {
  if (msg == WM_INITDIALOG) return 1;
  if (msg != WM_COMMAND) return 0;
  int id = LoWord(w);
  if (id == IDCANCEL && !GetDlgItem(h, IDCANCEL)) {
    // Escape or the close box: only a lone OK button answers them.
    if (GetDlgItem(h, IDOK) && !GetDlgItem(h, IDYES) && !GetDlgItem(h, IDRETRY)) EndDialog(h, IDOK);
    return 1;
  }
  if (GetDlgItem(h, id)) EndDialog(h, id);
  return 1;
}

class WindowBoxes : public MessageBoxProvider {
 public:
  int Show(const std::string& text, const std::string& caption, uint32_t style) override {
    std::vector<Button> buttons = ButtonsOf(style);
    size_t def = (style & MB_DEFBUTTON3) ? 2 : (style & MB_DEFBUTTON2) ? 1 : 0;
    if (def >= buttons.size()) def = 0;
    // Size from the text: about 4 dialog units a character, wrapped at 240.
    std::istringstream lines(text);
    std::string line;
    int widest = 0, rows = 0;
    while (std::getline(lines, line)) {
      int w = static_cast<int>(line.size()) * 4;
      rows += std::max(1, (w + kWrapWidth - 1) / kWrapWidth);
      widest = std::max(widest, std::min(w, kWrapWidth));
    }
    rows = std::max(rows, 1);
    int bw = kButtonWidth, gap = 6;
    int buttonsW = static_cast<int>(buttons.size()) * (bw + gap) - gap;
    int cx = std::max(widest + 2 * kMargin, buttonsW + 2 * kMargin);
    int textH = rows * 8 + 4;
    DlgTemplate t;
    t.style = WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_CENTER | DS_SETFONT;
    // A box without a Cancel-like answer has no close box.
    bool cancelable =
        std::any_of(buttons.begin(), buttons.end(), [](const Button& b) { return b.id == IDCANCEL; }) ||
        buttons.size() == 1;
    if (cancelable) t.style |= WS_SYSMENU;
    if (style & (MB_TOPMOST | MB_SYSTEMMODAL)) t.exStyle |= WS_EX_TOPMOST;
    t.cx = static_cast<int16_t>(cx);
    t.cy = static_cast<int16_t>(textH + kButtonGap + kButtonHeight + 4);
    t.title = caption;
    DlgItemTemplate label;
    label.windowClass = "Static";
    label.style = WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX;
    label.x = 10;
    label.y = 10;
    label.cx = static_cast<int16_t>(cx - 2 * kMargin);
    label.cy = static_cast<int16_t>(textH);
    label.id = 0xFFFF;
    label.title = text;
    t.items.push_back(label);
    int x = (cx - buttonsW) / 2;
    for (size_t i = 0; i < buttons.size(); ++i) {
      DlgItemTemplate b;
      b.windowClass = "Button";
      b.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) |
                (i == 0 ? WS_GROUP : 0);
      b.x = static_cast<int16_t>(x);
      b.y = static_cast<int16_t>(textH + 16);
      b.cx = static_cast<int16_t>(bw);
      b.cy = kButtonHeight;
      b.id = static_cast<uint32_t>(buttons[i].id);
      b.title = buttons[i].text;
      t.items.push_back(b);
      x += bw + gap;
    }
    // The default button starts with the focus.
    struct Init {
      int def;
    } init{buttons[def].id};
    auto proc = [](HWND h, uint32_t msg, WPARAM w, LPARAM l) -> intptr_t {
      if (msg == WM_INITDIALOG) {
        SetFocus(GetDlgItem(h, reinterpret_cast<Init*>(l)->def));
        if (GetWindowLongPtr(h, GWL_EXSTYLE) & WS_EX_TOPMOST) SetForegroundWindow(h);
        return 0;
      }
      return BoxProc(h, msg, w, l);
    };
    intptr_t r = DialogBoxIndirectParam(nullptr, t, GetActiveWindow(), proc, reinterpret_cast<LPARAM>(&init));
    return r > 0 ? static_cast<int>(r) : 0;
  }
};

}  // namespace

MessageBoxProvider* WindowMessageBoxProvider() {
  static WindowBoxes* p = new WindowBoxes;
  return p;
}

}  // namespace plat

// What the default message box looks up when a display is named: the window
// form when the windows really are shown there, else null.
// NOLINTNEXTLINE(readability-identifier-naming): the symbol the message box looks up
extern "C" PLAT_API plat::MessageBoxProvider* platui_DisplayMessageBoxes() {
  return plat::OnRealDisplay() ? plat::WindowMessageBoxProvider() : nullptr;
}
