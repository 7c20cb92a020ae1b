// The button control: push buttons, check boxes, radio buttons and group boxes.
#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "plat/uidlg.h"
#include "stdctl.h"

namespace plat::internal {

namespace {

constexpr int kCheckBox = 13;         // a check box's side
constexpr int kGroupTextHeight = 14;  // a group box's caption line
constexpr int kGroupIndent = 8;       // the caption's start from the frame's left
constexpr int kGroupGap = 2;          // the frame's break each side of the caption
constexpr double kMarkWidth = 2;      // the stroke of a check mark
constexpr double kDotRadius = 2.5;    // a chosen radio button's dot
constexpr double kRimWidth = 1.5;     // a radio button's rim
// The check mark's three points, from the box's corner.
constexpr double kMarkX[] = {3, 5.5, 10}, kMarkY[] = {6.5, 9, 4};

struct ButtonState {
  uint32_t check = BST_UNCHECKED;
  bool pushed = false;
  bool focused = false;
};

uint32_t ButtonType(HWND h) { return StyleOf(h) & BS_TYPEMASK; }

// A button's caption, centred vertically: one line, or with BS_MULTILINE
// wrapped at words within the rectangle.
void Caption(HWND h, uintptr_t dc, RECT r, const std::string& text, uint32_t align, COLORREF color) {
  if (!(StyleOf(h) & BS_MULTILINE)) {
    Text(dc, r, text, align | DT_SINGLELINE | DT_VCENTER, color);
    return;
  }
  RECT block = r;
  DrawText(dc, text.c_str(), -1, &block, align | DT_WORDBREAK | DT_CALCRECT);
  const int spare = (r.bottom - r.top) - (block.bottom - block.top);
  if (spare > 0) r.top += spare / 2;
  Text(dc, r, text, align | DT_WORDBREAK, color);
}

// The box of a check box: the field colour inside a sunken edge; checked, a
// check mark in the field's text colour; in the third state a grey mark on
// the face colour, the box neither on nor off.
void PaintCheckBox(uintptr_t dc, const RECT& box, bool enabled, uint32_t check) {
  const bool third = check == BST_INDETERMINATE;
  internal::FillColor(dc, box, enabled && !third ? GetSysColor(COLOR_WINDOW) : GetSysColor(COLOR_BTNFACE));
  internal::DrawEdge3D(dc, box, true);
  if (check == BST_UNCHECKED) return;
  const COLORREF mark = enabled && !third ? GetSysColor(COLOR_WINDOWTEXT) : GetSysColor(COLOR_GRAYTEXT);
  const double x = box.left, y = box.top;
  internal::StrokeLines(
      dc, {{x + kMarkX[0], y + kMarkY[0]}, {x + kMarkX[1], y + kMarkY[1]}, {x + kMarkX[2], y + kMarkY[2]}},
      true, kMarkWidth, mark);
}

// A radio button: a round field with a sunken rim; chosen, a dot.
void PaintRadio(uintptr_t dc, const RECT& box, bool enabled, bool chosen) {
  const double cx = (box.left + box.right) / 2.0, cy = (box.top + box.bottom) / 2.0;
  const double outer = (box.right - box.left) / 2.0;
  const bool hc = IsHighContrast();
  // The rim: grey above, white below in the classic scheme; the frame
  // colour all round in high contrast.
  internal::FillCircle(dc, cx, cy, outer, hc ? GetSysColor(kColorWindowFrame) : 0xFFFFFF);
  if (!hc) internal::FillCircle(dc, cx - 0.5, cy - 0.5, outer - 0.5, internal::kShadowGrey);
  internal::FillCircle(dc, cx, cy, outer - kRimWidth,
                       enabled ? GetSysColor(COLOR_WINDOW) : GetSysColor(COLOR_BTNFACE));
  if (chosen)
    internal::FillCircle(dc, cx, cy, kDotRadius,
                         enabled ? GetSysColor(COLOR_WINDOWTEXT) : GetSysColor(COLOR_GRAYTEXT));
}

// A group box: a sunken frame through the middle of the caption line, broken
// behind the caption so that the line never runs through the text.
void PaintGroupBox(uintptr_t dc, const RECT& rc, const std::string& text, COLORREF color) {
  const RECT caption{rc.left + kGroupIndent, rc.top, rc.right - kGroupIndent, rc.top + kGroupTextHeight};
  cairo_t* cr = text.empty() ? nullptr : GetDCCairo(dc);
  if (cr) {
    RECT used = caption;
    DrawText(dc, text.c_str(), -1, &used, DT_SINGLELINE | DT_CALCRECT);
    const int right = std::min(used.right, caption.right) + kGroupGap;
    // Everything but the caption's box: even-odd of the two rectangles.
    cairo_save(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_rectangle(cr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
    cairo_rectangle(cr, caption.left - kGroupGap, rc.top, right - (caption.left - kGroupGap),
                    kGroupTextHeight);
    cairo_clip(cr);
  }
  internal::DrawEdge3D(dc, RECT{rc.left, rc.top + kGroupTextHeight / 2 - 1, rc.right, rc.bottom}, true);
  if (cr) cairo_restore(cr);
  Text(dc, caption, text, DT_SINGLELINE, color);
}

void ButtonClicked(HWND h) {
  ButtonState* d = StateOf<ButtonState>(h);
  if (!d) return;
  switch (ButtonType(h)) {
    case BS_AUTOCHECKBOX:
      d->check = d->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
      break;
    case BS_AUTO3STATE:
      d->check = (d->check + 1) % 3;
      break;
    case BS_AUTORADIOBUTTON: {
      d->check = BST_CHECKED;
      // Uncheck the other automatic radio buttons of the group.
      HWND p = GetParent(h);
      std::vector<HWND> sibs = EnumChildWindows(p);
      auto me = std::find(sibs.begin(), sibs.end(), h);
      if (me == sibs.end()) break;
      auto first = me;
      while (first != sibs.begin() && !(StyleOf(*first) & WS_GROUP)) --first;
      for (auto it = first; it != sibs.end(); ++it) {
        if (it != first && (StyleOf(*it) & WS_GROUP)) break;
        if (*it != h && (StyleOf(*it) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
          SendMessage(*it, BM_SETCHECK, BST_UNCHECKED, 0);
      }
      break;
    }
    default:
      break;
  }
  InvalidateRect(h, nullptr, true);
  Notify(h, BN_CLICKED);
}

void PaintButton(HWND h, uintptr_t dc, const RECT& rc) {
  ButtonState* d = StateOf<ButtonState>(h);
  if (!d) return;
  uint32_t type = ButtonType(h);
  bool enabled = IsWindowEnabled(h);
  uint32_t textColor = enabled ? GetSysColor(COLOR_BTNTEXT) : GetSysColor(COLOR_GRAYTEXT);
  std::string text = GetWindowText(h);
  bool push = type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
  // Check boxes, radio buttons and group boxes take the parent's colours as
  // statics do; push buttons keep their face.
  COLORREF asked;
  if (!push && enabled && ParentColors(h, dc, WM_CTLCOLORSTATIC, &asked)) textColor = asked;
  if (push) {
    internal::FillColor(dc, rc, GetSysColor(COLOR_BTNFACE));
    RECT r = rc;
    if (type == BS_DEFPUSHBUTTON) {
      internal::DrawFrameRect(dc, r, GetSysColor(kColorWindowFrame));
      r = RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    }
    internal::DrawEdge3D(dc, r, d->pushed);
    RECT tr{r.left + 2, r.top + 2, r.right - 2, r.bottom - 2};
    if (d->pushed) tr = RECT{tr.left + 1, tr.top + 1, tr.right + 1, tr.bottom + 1};
    Caption(h, dc, tr, text, DT_CENTER, textColor);
    if (d->focused) internal::DrawFocusRect(dc, RECT{r.left + 3, r.top + 3, r.right - 3, r.bottom - 3});
    return;
  }
  if (type == BS_GROUPBOX) {
    PaintGroupBox(dc, rc, text, textColor);
    return;
  }
  if (type == BS_OWNERDRAW) return;
  // Check boxes and radio buttons: a 13-pixel box or circle, then the text.
  int mid = (rc.top + rc.bottom) / 2;
  RECT box{rc.left, mid - kCheckBox / 2, rc.left + kCheckBox, mid + kCheckBox / 2 + 1};
  bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
  if (radio) {
    PaintRadio(dc, box, enabled, d->check == BST_CHECKED);
  } else {
    PaintCheckBox(dc, box, enabled, d->check);
  }
  RECT tr{box.right + 4, rc.top, rc.right, rc.bottom};
  Caption(h, dc, tr, text, DT_LEFT, textColor);
  if (d->focused) internal::DrawFocusRect(dc, RECT{tr.left - 1, rc.top, rc.right, rc.bottom});
}

LRESULT ButtonDlgCode(HWND h) {
  uint32_t t = ButtonType(h);
  if (t == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
  if (t == BS_PUSHBUTTON || t == BS_OWNERDRAW) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
  if (t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON) return DLGC_BUTTON | DLGC_RADIOBUTTON;
  if (t == BS_GROUPBOX) return DLGC_STATIC;
  return DLGC_BUTTON;
}

LRESULT ButtonGetState(const ButtonState* d) {
  if (!d) return 0;
  return d->check | (d->pushed ? BST_PUSHED : 0) | (d->focused ? BST_FOCUS : 0);
}

LRESULT ButtonSetStyle(HWND h, WPARAM w, LPARAM l) {
  uint32_t st = (StyleOf(h) & ~0xFFFFu) | (static_cast<uint32_t>(w) & 0xFFFF);
  SetWindowLongPtr(h, GWL_STYLE, st);
  if (l) InvalidateRect(h, nullptr, true);
  return 0;
}

}  // namespace

LRESULT ButtonProc(HWND h, uint32_t msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_NCCREATE:
      MakeState<ButtonState>(h);
      return DefWindowProc(h, msg, w, l);
    case WM_NCDESTROY:
      FreeState<ButtonState>(h);
      return 0;
    case WM_GETDLGCODE:
      return ButtonDlgCode(h);
    case WM_PAINT:
      PaintWith(h, PaintButton);
      return 0;
    case WM_ERASEBKGND: {
      uint32_t type = ButtonType(h);
      bool push = type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
      if (EraseFromParent(h, w, push ? WM_CTLCOLORBTN : WM_CTLCOLORSTATIC)) return 1;
      return DefWindowProc(h, msg, w, l);
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      if (ButtonState* d = StateOf<ButtonState>(h)) {
        d->focused = msg == WM_SETFOCUS;
        if (!d->focused) d->pushed = false;
      }
      InvalidateRect(h, nullptr, true);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:  // a quick second click presses it again
      if (ButtonState* d = StateOf<ButtonState>(h)) {
        d->pushed = true;
        SetFocus(h);
        SetCapture(h);
        InvalidateRect(h, nullptr, true);
      }
      return 0;
    case WM_LBUTTONUP:
      if (ButtonState* d = StateOf<ButtonState>(h); d && d->pushed) {
        d->pushed = false;
        ReleaseCapture();
        RECT rc;
        GetClientRect(h, &rc);
        int x = static_cast<int16_t>(l & 0xFFFF), y = static_cast<int16_t>((l >> 16) & 0xFFFF);
        if (x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom) ButtonClicked(h);
      }
      return 0;
    case WM_KEYDOWN:
      if (w == VK_SPACE) {
        if (ButtonState* d = StateOf<ButtonState>(h)) d->pushed = true;
        return 0;
      }
      return DefWindowProc(h, msg, w, l);
    case WM_KEYUP:
      if (w == VK_SPACE) {
        ButtonState* d = StateOf<ButtonState>(h);
        if (d && d->pushed) {
          d->pushed = false;
          ButtonClicked(h);
        }
      }
      return 0;
    case BM_CLICK:
      if (IsWindowEnabled(h)) ButtonClicked(h);
      return 0;
    case BM_GETCHECK: {
      ButtonState* d = StateOf<ButtonState>(h);
      return d ? d->check : 0;
    }
    case BM_SETCHECK:
      if (ButtonState* d = StateOf<ButtonState>(h)) {
        d->check = static_cast<uint32_t>(w) > 2 ? BST_UNCHECKED : static_cast<uint32_t>(w);
        InvalidateRect(h, nullptr, true);
      }
      return 0;
    case BM_GETSTATE:
      return ButtonGetState(StateOf<ButtonState>(h));
    case BM_SETSTATE:
      if (ButtonState* d = StateOf<ButtonState>(h)) d->pushed = w != 0;
      InvalidateRect(h, nullptr, true);
      return 0;
    case BM_SETSTYLE:
      return ButtonSetStyle(h, w, l);
    default:
      return DefWindowProc(h, msg, w, l);
  }
}

}  // namespace plat::internal
