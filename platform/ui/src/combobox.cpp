// The combo box control: a field and a list that drops down (drop-down list,
// drop-down and simple kinds).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "plat/uidlg.h"
#include "stdctl.h"

namespace plat::internal {

namespace {

// Runs a combo box as a single window that paints its field, with the list kept as a ListState
// inside the control's own state. ComboProc fetches that state from the window and hands each
// message to a handler; CB_ messages with an LB_ twin are renumbered and passed to ListMessage.
// The stored text and list.cur have to agree, so the paths that select an item go through
// ComboShowSelection, while typing sets list.cur to -1. Opening and closing is a flag plus notices
// to the parent, sent synchronously.
constexpr int kArrowWidth = 16;  // the drop-down button

// Made at WM_NCCREATE and freed at WM_NCDESTROY. The limit counts characters, not bytes, and
// applies to typing only.
struct ComboState {
  ListState list;
  bool dropped = false;
  bool focused = false;
  size_t limit = kNoTextLimit;
};

uint32_t ComboType(HWND h) { return StyleOf(h) & 3; }

// Copies the current item's text into the field, or empties the field when list.cur is -1. It uses
// StoreText rather than WM_SETTEXT, which would come back through ComboSetText.
void ComboShowSelection(HWND h, ComboState* d) {
  std::string text = d->list.cur >= 0 ? d->list.items[static_cast<size_t>(d->list.cur)].text : std::string();
  internal::StoreText(h, text);
  InvalidateRect(h, nullptr, true);
}

void PaintCombo(HWND h, uintptr_t dc, const RECT& rc) {
  ComboState* d = StateOf<ComboState>(h);
  if (!d) return;
  int ih = ItemHeight() + 6;
  // The field is capped at the client height, so a window shorter than one row still gets its edge
  // inside.
  RECT field{rc.left, rc.top, rc.right, std::min(rc.bottom, rc.top + ih)};
  bool enabled = IsWindowEnabled(h);
  internal::FillColor(dc, field, enabled ? GetSysColor(COLOR_WINDOW) : GetSysColor(COLOR_BTNFACE));
  internal::DrawEdge3D(dc, field, true);
  // With field.right at 100 the button spans 82 to 98, and the text rectangle below ends at 80.
  RECT arrow{field.right - kArrowWidth - 2, field.top + 2, field.right - 2, field.bottom - 2};
  internal::FillColor(dc, arrow, GetSysColor(COLOR_BTNFACE));
  internal::DrawEdge3D(dc, arrow, false);
  Text(dc, arrow, "\xE2\x96\xBE", DT_CENTER | DT_VCENTER | DT_SINGLELINE, GetSysColor(COLOR_BTNTEXT));
  RECT tr{field.left + 4, field.top + 2, arrow.left - 2, field.bottom - 2};
  std::string s;
  internal::StoredText(h, &s);
  // Only the drop-down list kind is highlighted, since its field shows a chosen item and not
  // editable text.
  bool hl = d->focused && ComboType(h) == CBS_DROPDOWNLIST;
  if (hl) internal::FillColor(dc, tr, GetSysColor(COLOR_HIGHLIGHT));
  Text(dc, tr, s, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX,
       hl        ? GetSysColor(COLOR_HIGHLIGHTTEXT)
       : enabled ? GetSysColor(COLOR_WINDOWTEXT)
                 : GetSysColor(COLOR_GRAYTEXT));
}

// An index outside the list changes nothing and sends no notice, so callers may pass the result of
// stepping past either end.
void ComboUserSelect(HWND h, ComboState* d, intptr_t k) {
  if (k < 0 || k >= static_cast<intptr_t>(d->list.items.size())) return;
  d->list.cur = k;
  ComboShowSelection(h, d);
  Notify(h, CBN_SELCHANGE);
}

// The given height is the dropped list's room; the window is the field.
void ComboFitField(HWND h) {
  RECT r;
  GetClientRect(h, &r);
  if (ComboType(h) != CBS_SIMPLE) {
    RECT wr;
    GetWindowRect(h, &wr);
    // The last term is the frame's height: a window 200 high with a client height of 196 adds 4 to
    // the field. The simple kind keeps its full height.
    SetWindowPos(h, 0, 0, 0, wr.right - wr.left, ItemHeight() + 6 + ((wr.bottom - wr.top) - r.bottom),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

LRESULT ComboDlgCode(HWND h, const ComboState* d) {
  LRESULT code = DLGC_WANTARROWS | DLGC_WANTCHARS;
  if (ComboType(h) != CBS_DROPDOWNLIST) code |= DLGC_HASSETSEL;
  // While the list is open the dialog must leave Return and Escape to ComboKeyDown instead of
  // using them for its own buttons.
  if (d && d->dropped) code |= DLGC_WANTMESSAGE;
  return code;
}

void ComboCloseUp(HWND h, ComboState* d) {
  d->dropped = false;
  Notify(h, CBN_CLOSEUP);
}

// Losing the focus closes the list.
void ComboFocus(HWND h, ComboState* d, bool gained) {
  if (d) {
    d->focused = gained;
    if (!d->focused && d->dropped) ComboCloseUp(h, d);
  }
  Notify(h, gained ? CBN_SETFOCUS : CBN_KILLFOCUS);
  InvalidateRect(h, nullptr, true);
}

void ComboKeyDown(HWND h, ComboState* d, WPARAM w) {
  if (w == VK_DOWN || w == VK_UP) {
    // With nothing selected, both Up and Down choose the first item.
    intptr_t k = d->list.cur < 0 ? 0 : d->list.cur + (w == VK_DOWN ? 1 : -1);
    ComboUserSelect(h, d, k);
  } else if ((w == VK_RETURN || w == VK_ESCAPE) && d->dropped) {
    ComboCloseUp(h, d);
    // Escape closes without this confirmation, but a selection already moved by the arrows stays.
    if (w == VK_RETURN) Notify(h, CBN_SELENDOK);
  } else if (w == VK_F4) {
    SendMessage(h, CB_SHOWDROPDOWN, !d->dropped, 0);
  }
}

void ComboChar(HWND h, ComboState* d, uint32_t ch) {
  if (ComboType(h) == CBS_DROPDOWNLIST) {
    // Typing selects the next item that starts with the letter.
    if (ch < 0x20) return;
    // The search starts after the current item and wraps, so pressing the same letter again walks
    // through the items that begin with it.
    intptr_t k = FindItem(d->list.items, d->list.cur, Utf8(ch), false);
    if (k >= 0) ComboUserSelect(h, d, k);
    return;
  }
  std::string s;
  internal::StoredText(h, &s);
  if (ch == VK_BACK) {
    // Removes one whole UTF-8 character, however many bytes it has; an empty text stays empty.
    s.resize(PrevChar(s, s.size()));
  } else if (ch >= 0x20 && CountChars(s) < d->limit) {
    s += Utf8(ch);
  } else {
    return;
  }
  internal::StoreText(h, s);
  // Typed text no longer counts as an item's, even if it happens to equal one.
  d->list.cur = -1;
  InvalidateRect(h, nullptr, true);
  Notify(h, CBN_EDITCHANGE);
}

// A drop-down list takes only the text of one of its items.
LRESULT ComboSetText(HWND h, ComboState* d, const char* s) {
  std::string t = s ? s : "";
  if (ComboType(h) == CBS_DROPDOWNLIST) {
    intptr_t k = FindItem(d->list.items, -1, t, true);
    // The field and the selection stay as they were when no item has this text.
    if (k < 0) return CB_ERR;
    d->list.cur = k;
    ComboShowSelection(h, d);
    return 1;
  }
  internal::StoreText(h, t);
  // The other kinds take any text, and select an item only when its text matches.
  d->list.cur = FindItem(d->list.items, -1, t, true);
  InvalidateRect(h, nullptr, true);
  return 1;
}

LRESULT ComboSetCurSel(HWND h, ComboState* d, intptr_t k) {
  // An index of -1 passes this test and clears the selection; any other index outside the list
  // clears it too but is reported as CB_ERR.
  if (k < -1 || k >= static_cast<intptr_t>(d->list.items.size())) {
    d->list.cur = -1;
    ComboShowSelection(h, d);
    return CB_ERR;
  }
  d->list.cur = k;
  ComboShowSelection(h, d);
  return d->list.cur;
}

// Matches by prefix, starting after the given index. Being a program's request and not a user's,
// it sends no CBN_SELCHANGE.
LRESULT ComboSelectString(HWND h, ComboState* d, intptr_t after, const char* s) {
  intptr_t k = FindItem(d->list.items, after, s ? s : "", false);
  if (k < 0) return CB_ERR;
  d->list.cur = k;
  ComboShowSelection(h, d);
  return k;
}

void ComboShowDropDown(HWND h, ComboState* d, WPARAM w) {
  // Asking for the state the list is already in sends no notices.
  if ((w != 0) != d->dropped) {
    // Sent before the flag changes, so the parent can fill the list while it still counts as
    // closed.
    if (w) Notify(h, CBN_DROPDOWN);
    d->dropped = w != 0;
    if (!w) Notify(h, CBN_CLOSEUP);
    InvalidateRect(h, nullptr, true);
  }
}

// A user's pick from the list: selected, the list closed, the pick confirmed.
void ComboPick(HWND h, ComboState* d, intptr_t k) {
  ComboUserSelect(h, d, k);
  if (d->dropped) ComboCloseUp(h, d);
  Notify(h, CBN_SELENDOK);
}

// CB_* messages that match an LB_* one go to the list; false for others.
bool ComboListMessage(HWND h, ComboState* d, uint32_t msg, WPARAM w, LPARAM l, LRESULT* result) {
  static const struct {
    uint32_t cb, lb;
  } kMap[] = {{CB_ADDSTRING, LB_ADDSTRING},       {CB_INSERTSTRING, LB_INSERTSTRING},
              {CB_DELETESTRING, LB_DELETESTRING}, {CB_RESETCONTENT, LB_RESETCONTENT},
              {CB_GETCOUNT, LB_GETCOUNT},         {CB_GETCURSEL, LB_GETCURSEL},
              {CB_GETLBTEXT, LB_GETTEXT},         {CB_GETLBTEXTLEN, LB_GETTEXTLEN},
              {CB_FINDSTRING, LB_FINDSTRING},     {CB_FINDSTRINGEXACT, LB_FINDSTRINGEXACT},
              {CB_GETITEMDATA, LB_GETITEMDATA},   {CB_SETITEMDATA, LB_SETITEMDATA}};
  for (const auto& m : kMap) {
    if (m.cb != msg) continue;
    if (!d) {
      *result = CB_ERR;
      return true;
    }
    *result = ListMessage(h, &d->list, (StyleOf(h) & CBS_SORT) != 0, false, m.lb, w, l);
    if (msg == CB_DELETESTRING || msg == CB_RESETCONTENT) {
      // Removing the chosen item would leave its text in a field that may show only items; the
      // editable kinds keep their text.
      if (d->list.cur < 0 && ComboType(h) == CBS_DROPDOWNLIST) ComboShowSelection(h, d);
    }
    return true;
  }
  return false;
}

}  // namespace

LRESULT ComboProc(HWND h, uint32_t msg, WPARAM w, LPARAM l) {
  ComboState* d = StateOf<ComboState>(h);
  switch (msg) {
    case WM_NCCREATE:
      MakeState<ComboState>(h);
      // The text is cleared after the default procedure has run, so a caption that it stored does
      // not stay in the field.
      DefWindowProc(h, msg, w, l);
      internal::StoreText(h, "");
      return 1;
    case WM_CREATE:
      ComboFitField(h);
      return 0;
    case WM_NCDESTROY:
      FreeState<ComboState>(h);
      return 0;
    case WM_GETDLGCODE:
      return ComboDlgCode(h, d);
    case WM_PAINT:
      PaintWith(h, PaintCombo);
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      ComboFocus(h, d, msg == WM_SETFOCUS);
      return 0;
    case WM_LBUTTONDOWN:
    // A class with CS_DBLCLKS gets the second of two quick presses as this message; without the
    // label that press would not toggle the list.
    case WM_LBUTTONDBLCLK:
      SetFocus(h);
      SendMessage(h, CB_SHOWDROPDOWN, d && !d->dropped, 0);
      return 0;
    case WM_KEYDOWN:
      if (d) ComboKeyDown(h, d, w);
      return 0;
    case WM_CHAR:
      if (d) ComboChar(h, d, static_cast<uint32_t>(w));
      return 0;
    case WM_SETTEXT:
      return d ? ComboSetText(h, d, reinterpret_cast<const char*>(l)) : 0;
    case CB_SETCURSEL:
      return d ? ComboSetCurSel(h, d, static_cast<intptr_t>(w)) : CB_ERR;
    case CB_SELECTSTRING:
      return d ? ComboSelectString(h, d, static_cast<intptr_t>(w), reinterpret_cast<const char*>(l)) : CB_ERR;
    case CB_SHOWDROPDOWN:
      if (!d) return 0;
      ComboShowDropDown(h, d, w);
      return 1;
    case CB_GETDROPPEDSTATE:
      return d && d->dropped;
    case CB_SETEDITSEL:
      return ComboType(h) == CBS_DROPDOWNLIST ? CB_ERR : 1;
    case CB_GETEDITSEL:
      return 0;
    case CB_LIMITTEXT:
      if (d) d->limit = w ? static_cast<size_t>(w) : kNoTextLimit;
      return 1;
    case kPickItem:
      if (d && IsWindowEnabled(h)) ComboPick(h, d, static_cast<intptr_t>(w));
      return 0;
    default: {
      LRESULT r;
      if (ComboListMessage(h, d, msg, w, l, &r)) return r;
      return DefWindowProc(h, msg, w, l);
    }
  }
}

}  // namespace plat::internal
