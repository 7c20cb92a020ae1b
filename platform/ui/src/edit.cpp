// The edit control: single- and multi-line text with a selection, limits and
// password characters; positions are byte offsets on character boundaries.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "plat/ascii.h"
#include "plat/uidlg.h"
#include "stdctl.h"

namespace plat::internal {

namespace {

// Counted in characters like every limit here, not in bytes; EM_LIMITTEXT can change it.
constexpr size_t kDefaultTextLimit = 30000;  // of a single-line edit

// Per-window state, made at WM_NCCREATE and freed at WM_NCDESTROY. selEnd is where the caret
// stands and selStart is the other end, so selStart may be the larger of the two; equal values
// mean a bare caret. The text itself is kept by the window, not here, so code that uses the
// offsets clamps them to the current text size first.
struct EditState {
  size_t selStart = 0, selEnd = 0;  // byte offsets
  size_t limit = kDefaultTextLimit;
  bool modified = false;
  bool focused = false;
  uint32_t passwordChar = 0;
};

std::string& EditText(HWND h, std::string* buf) {
  internal::StoredText(h, buf);
  return *buf;
}

// Typing, Backspace, Delete and EM_REPLACESEL all come through here: the selection is cut out, ins
// takes its place and the caret ends up behind it. With notify false the parent hears nothing, not
// even that the limit was hit.
void EditReplace(HWND h, EditState* d, const std::string& ins, bool notify) {
  std::string s;
  EditText(h, &s);
  size_t a = std::min(std::min(d->selStart, d->selEnd), s.size()),
         b = std::min(std::max(d->selStart, d->selEnd), s.size());
  std::string add = ins;
  // Room is the limit less the characters that stay. With a limit of 10 and 8 characters of which
  // 3 are selected, 5 stay and 5 may be added. The comparison comes first because the sizes are
  // unsigned: a limit set below the present length would otherwise wrap to a huge room.
  size_t room = d->limit > CountChars(s) - CountChars(s.substr(a, b - a))
                    ? d->limit - (CountChars(s) - CountChars(s.substr(a, b - a)))
                    : 0;
  if (CountChars(add) > room) {
    // The text is cut at a character boundary, so a multi-byte character is never split. The part
    // that fits still goes in.
    add = add.substr(0, ByteOfChar(add, room));
    if (notify) Notify(h, EN_MAXTEXT);
  }
  if (add.empty() && a == b) return;  // nothing changed: no change notice
  s = s.substr(0, a) + add + s.substr(b);
  d->selStart = d->selEnd = a + add.size();
  internal::StoreText(h, s);
  d->modified = true;
  InvalidateRect(h, nullptr, true);
  if (notify) {
    Notify(h, EN_UPDATE);
    Notify(h, EN_CHANGE);
  }
}

// The caret of a focused single-line edit: a line of the text colour after
// the character the selection ends at (shown is the text as drawn).
void PaintCaret(HWND h, const EditState* d, uintptr_t dc, const RECT& tr, const std::string& shown,
                uint32_t flags) {
  // The caret offset belongs to the stored text, but widths are measured on the drawn text, which
  // may be masked. The character count links the two: behind a two-byte letter and an "a" the
  // offset is 3, which is 2 characters and so byte 2 of "**".
  std::string s;
  EditText(h, &s);
  const size_t chars = CountChars(s.substr(0, std::min(d->selEnd, s.size())));
  const std::string before = shown.substr(0, ByteOfChar(shown, chars));
  auto width = [dc](const std::string& t) {
    RECT m{0, 0, 0, 0};
    // DT_CALCRECT only measures and draws nothing; the flags match the single-line drawing so that
    // the widths agree.
    if (!t.empty()) DrawText(dc, t.c_str(), -1, &m, DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
    return m.right - m.left;
  };
  const int all = width(shown), room = tr.right - tr.left;
  int x = tr.left;
  if (flags & DT_CENTER) x += (room - all) / 2;
  if (flags & DT_RIGHT) x = tr.right - all;
  // Right-aligned text with the caret at its end gives exactly tr.right, one pixel outside; the
  // clamp pulls it back in. It also holds the caret at the edge when the text is wider than the
  // box.
  x = std::clamp(x + width(before), tr.left, tr.right - 1);
  internal::FillColor(dc, RECT{x, tr.top + 1, x + 1, tr.bottom - 1}, GetSysColor(COLOR_WINDOWTEXT));
}

void PaintEdit(HWND h, uintptr_t dc, const RECT& rc) {
  EditState* d = StateOf<EditState>(h);
  if (!d) return;
  uint32_t st = StyleOf(h);
  bool enabled = IsWindowEnabled(h);
  bool ro = (st & ES_READONLY) != 0;
  internal::FillColor(dc, rc, enabled && !ro ? GetSysColor(COLOR_WINDOW) : GetSysColor(COLOR_BTNFACE));
  std::string s;
  EditText(h, &s);
  if (d->passwordChar) {
    std::string shown;
    std::string dot = Utf8(d->passwordChar);
    // One mask character for each character, not each byte, which PaintCaret relies on to find its
    // place.
    for (size_t i = 0, n = CountChars(s); i < n; ++i) shown += dot;
    s = shown;
  }
  uint32_t flags = DT_NOPREFIX | ((st & ES_MULTILINE) ? DT_WORDBREAK : (DT_SINGLELINE | DT_VCENTER));
  // Alignment is a value in the two low style bits, so it is masked and compared rather than
  // tested as a flag.
  if ((st & 3) == ES_CENTER) flags |= DT_CENTER;
  if ((st & 3) == ES_RIGHT) flags |= DT_RIGHT;
  RECT tr{rc.left + 1, rc.top + 1, rc.right - 1, rc.bottom - 1};
  Text(dc, tr, s, flags, enabled ? GetSysColor(COLOR_WINDOWTEXT) : GetSysColor(COLOR_GRAYTEXT));
  if (d->focused && !ro && !(st & ES_MULTILINE)) PaintCaret(h, d, dc, tr, s, flags);
}

EditState* EditCreate(HWND h, const CREATESTRUCT* cs) {
  EditState* d = MakeState<EditState>(h);
  uint32_t st = cs->style;
  if (st & ES_PASSWORD) d->passwordChar = '*';
  if (st & ES_MULTILINE) d->limit = kNoTextLimit;
  return d;
}

// Multi-line edits want every key except those that leave them.
LRESULT EditDlgCode(HWND h, const Msg* m) {
  LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
  if (StyleOf(h) & ES_MULTILINE) {
    code |= DLGC_WANTALLKEYS;
    if (m && m->message == WM_KEYDOWN) {
      // Enter stays with the edit only under ES_WANTRETURN; Escape and Tab are always given up, so
      // the dialog can cancel or move the focus.
      if ((m->wParam == VK_RETURN && !(StyleOf(h) & ES_WANTRETURN)) || m->wParam == VK_ESCAPE ||
          m->wParam == VK_TAB) {
        code &= ~DLGC_WANTALLKEYS;
      }
    }
  }
  return code;
}

// Replaces the whole text without applying the limit. The caret returns to the start and the text
// counts as unmodified before the parent gets EN_CHANGE.
void EditSetText(HWND h, EditState* d, const char* s) {
  internal::StoreText(h, s ? s : "");
  if (d) {
    d->selStart = d->selEnd = 0;
    d->modified = false;
  }
  InvalidateRect(h, nullptr, true);
  Notify(h, EN_CHANGE);
}

void EditChar(HWND h, EditState* d, uint32_t ch) {
  uint32_t st = StyleOf(h);
  if (st & ES_READONLY) {
    if (ch >= 0x20 || ch == VK_BACK) MessageBeep(0);
    return;
  }
  if (ch == VK_BACK) {
    // With no selection, Backspace first selects the character before the caret, then deletes it
    // as it would any selection.
    if (d->selStart == d->selEnd) {
      std::string s;
      EditText(h, &s);
      d->selStart = PrevChar(s, std::min(d->selEnd, s.size()));
    }
    EditReplace(h, d, "", true);
    return;
  }
  // A line break is stored as a pair, and EditLineCount counts its "\n". In a single-line edit
  // Enter falls through to the control character test below and is dropped.
  if (ch == '\r' && (st & ES_MULTILINE)) {
    EditReplace(h, d, "\r\n", true);
    return;
  }
  if (ch < 0x20 || ch == 0x7F) return;
  if ((st & ES_NUMBER) && (ch < '0' || ch > '9')) {
    MessageBeep(0);
    return;
  }
  if (st & ES_UPPERCASE) ch = plat::AsciiToUpper(ch);
  if (st & ES_LOWERCASE) ch = plat::AsciiToLower(ch);
  EditReplace(h, d, Utf8(ch), true);
}

// Caret movement and Delete; other keys go to the default procedure.
LRESULT EditKeyDown(HWND h, EditState* d, WPARAM w, LPARAM l) {
  std::string s;
  EditText(h, &s);
  // A reference to selEnd, so the assignments below move the caret and collapse the selection
  // together.
  size_t& caret = d->selEnd;
  caret = std::min(caret, s.size());
  switch (w) {
    case VK_LEFT:
      d->selStart = caret = PrevChar(s, caret);
      break;
    case VK_RIGHT:
      d->selStart = caret = NextChar(s, caret);
      break;
    case VK_HOME:
      d->selStart = caret = 0;
      break;
    case VK_END:
      d->selStart = caret = s.size();
      break;
    case VK_DELETE:
      if (StyleOf(h) & ES_READONLY) return 0;
      if (d->selStart == d->selEnd) d->selEnd = NextChar(s, caret);
      EditReplace(h, d, "", true);
      break;
    default:
      return DefWindowProc(h, WM_KEYDOWN, w, l);
  }
  InvalidateRect(h, nullptr, false);
  return 0;
}

// Selection in characters: -1 as the start removes it, a negative end is the text's end.
void EditSetSel(HWND h, EditState* d, intptr_t a, intptr_t b) {
  std::string s;
  EditText(h, &s);
  // Only a start of -1 collapses the selection, at selEnd and whatever b is. For a text of 3
  // characters in 4 bytes, (0, -1) selects everything: offsets 0 and 4.
  if (a == -1) {
    d->selStart = d->selEnd = std::min(d->selEnd, s.size());
  } else {
    size_t chars = CountChars(s);
    size_t sa = a < 0 ? chars : std::min<size_t>(static_cast<size_t>(a), chars);
    size_t sb = b < 0 ? chars : std::min<size_t>(static_cast<size_t>(b), chars);
    d->selStart = ByteOfChar(s, sa);
    d->selEnd = ByteOfChar(s, sb);
  }
  InvalidateRect(h, nullptr, false);
}

LRESULT EditGetSel(HWND h, const EditState* d, uint32_t* start, uint32_t* end) {
  std::string s;
  EditText(h, &s);
  // Reported in characters and in ascending order, whichever end the caret is at.
  uint32_t a =
      static_cast<uint32_t>(CountChars(s.substr(0, std::min(std::min(d->selStart, d->selEnd), s.size()))));
  uint32_t b =
      static_cast<uint32_t>(CountChars(s.substr(0, std::min(std::max(d->selStart, d->selEnd), s.size()))));
  if (start) *start = a;
  if (end) *end = b;
  // The packed result has 16 bits for each end, so both stop at 65535; the out parameters carry
  // the full values.
  return static_cast<LRESULT>(MakeLong(static_cast<uint16_t>(std::min<uint32_t>(a, 0xFFFF)),
                                       static_cast<uint16_t>(std::min<uint32_t>(b, 0xFFFF))));
}

// Painting goes by passwordChar, and the style bit is kept in step with it. Zero shows the text
// again.
void EditSetPasswordChar(HWND h, EditState* d, WPARAM ch) {
  d->passwordChar = static_cast<uint32_t>(ch);
  uint32_t st = StyleOf(h);
  SetWindowLongPtr(h, GWL_STYLE, ch ? (st | ES_PASSWORD) : (st & ~ES_PASSWORD));
  InvalidateRect(h, nullptr, true);
}

void EditSetReadOnly(HWND h, bool readOnly) {
  uint32_t st = StyleOf(h);
  SetWindowLongPtr(h, GWL_STYLE, readOnly ? (st | ES_READONLY) : (st & ~ES_READONLY));
  InvalidateRect(h, nullptr, true);
}

LRESULT EditLineCount(HWND h) {
  std::string s;
  EditText(h, &s);
  // Counts stored line breaks, not lines made by word wrap; an empty text has one line.
  return 1 + std::count(s.begin(), s.end(), '\n');
}

}  // namespace

// The state is looked up before the switch, so d does not yet refer to what WM_NCCREATE makes, and
// the cases that use it check it for null.
LRESULT EditProc(HWND h, uint32_t msg, WPARAM w, LPARAM l) {
  EditState* d = StateOf<EditState>(h);
  switch (msg) {
    case WM_NCCREATE:
      EditCreate(h, reinterpret_cast<CREATESTRUCT*>(l));
      return DefWindowProc(h, msg, w, l);
    case WM_NCDESTROY:
      FreeState<EditState>(h);
      return 0;
    case WM_GETDLGCODE:
      return EditDlgCode(h, reinterpret_cast<const Msg*>(l));
    case WM_SETTEXT:
      EditSetText(h, d, reinterpret_cast<const char*>(l));
      return 1;
    case WM_PAINT:
      PaintWith(h, PaintEdit);
      return 0;
    case WM_SETFOCUS:
      if (d) d->focused = true;
      InvalidateRect(h, nullptr, false);  // the caret
      Notify(h, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      if (d) d->focused = false;
      InvalidateRect(h, nullptr, false);
      Notify(h, EN_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      SetFocus(h);
      return 0;
    case WM_CHAR:
      if (d) EditChar(h, d, static_cast<uint32_t>(w));
      return 0;
    case WM_KEYDOWN:
      return d ? EditKeyDown(h, d, w, l) : 0;
    case EM_SETSEL:
      if (d) EditSetSel(h, d, static_cast<intptr_t>(w), l);
      return 0;
    case EM_GETSEL:
      return d ? EditGetSel(h, d, reinterpret_cast<uint32_t*>(w), reinterpret_cast<uint32_t*>(l)) : 0;
    case EM_REPLACESEL:
      // Replacing by message is silent: the parent gets no EN_UPDATE, EN_CHANGE or EN_MAXTEXT.
      if (d && l) EditReplace(h, d, reinterpret_cast<const char*>(l), false);
      return 0;
    case EM_SCROLLCARET:
      return 1;
    case EM_GETMODIFY:
      return d && d->modified;
    case EM_SETMODIFY:
      if (d) d->modified = w != 0;
      return 0;
    case EM_LIMITTEXT:
      // Zero lifts the limit. Text already longer than a new limit is kept; only later insertions
      // are held to it.
      if (d) d->limit = w ? static_cast<size_t>(w) : kNoTextLimit;
      return 0;
    case EM_GETLIMITTEXT:
      return d ? static_cast<LRESULT>(d->limit) : 0;
    case EM_SETPASSWORDCHAR:
      if (d) EditSetPasswordChar(h, d, w);
      return 0;
    case EM_GETPASSWORDCHAR:
      return d ? static_cast<LRESULT>(d->passwordChar) : 0;
    case EM_SETREADONLY:
      EditSetReadOnly(h, w != 0);
      return 1;
    case EM_GETLINECOUNT:
      return EditLineCount(h);
    default:
      return DefWindowProc(h, msg, w, l);
  }
}

}  // namespace plat::internal
