// The standard controls: static, button, edit, list box and combo box. Each
// keeps its state in an object of its own class (control.h); each window
// procedure hands a message to a small handler.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "control.h"
#include "internal.h"
#include "plat/uidlg.h"

namespace plat {

// Posted by the test driver: a user's pick of a list item (wParam = index).
constexpr uint32_t kPickItem = 0x03E0;

namespace {

using internal::FreeState;
using internal::MakeState;
using internal::StateOf;
using internal::StyleOf;

// Sends WM_COMMAND with the control's id in the low word and the notice code in the high word.
// SendMessage waits, so the parent's handler has finished when this returns and may already have
// sent messages back to h. A window without WS_CHILD or a parent sends nothing.
void Notify(HWND h, uint16_t code) {
  HWND p = GetParent(h);
  if (p && (StyleOf(h) & WS_CHILD)) {
    SendMessage(p, WM_COMMAND, MakeLong(static_cast<uint16_t>(GetDlgCtrlID(h)), code), static_cast<LPARAM>(h));
  }
}

uintptr_t FontOf(HWND h) { return static_cast<uintptr_t>(SendMessage(h, WM_GETFONT, 0, 0)); }

// UTF-8 helpers: positions are byte offsets kept on character boundaries.
size_t PrevChar(const std::string& s, size_t i) {
  if (i == 0) return 0;
  // UTF-8 continuation bytes have 10 as their top bits. In "aé" (61 C3 A9), going back from 3
  // lands on A9, which is skipped, and stops at 1.
  --i;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}
// The counterpart of PrevChar: in "aé" it goes from 1 to 3. At or past the end it returns the
// size, so callers need no check of their own.
size_t NextChar(const std::string& s, size_t i) {
  if (i >= s.size()) return s.size();
  ++i;
  while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  return i;
}
size_t CountChars(const std::string& s) {
  size_t n = 0;
  // Counts the bytes that begin a character, so the three bytes of "aé" give 2.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}
// Encodes one code point. 0x20AC takes the three-byte branch and becomes E2 82 AC. A value of
// 0x110000 or more yields an empty string, so typing it inserts nothing.
std::string Utf8(uint32_t cp) {
  std::string o;
  if (cp < 0x80) {
    o += static_cast<char>(cp);
  } else if (cp < 0x800) {
    o += static_cast<char>(0xC0 | (cp >> 6));
    o += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    o += static_cast<char>(0xE0 | (cp >> 12));
    o += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    o += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x110000) {
    o += static_cast<char>(0xF0 | (cp >> 18));
    o += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    o += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    o += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return o;
}
// Byte offset of character index n (clamped to the end).
size_t ByteOfChar(const std::string& s, size_t n) {
  // Characters differ in width, so the offset has to be found by walking: character 2 of "aé!" is
  // at byte 3.
  size_t i = 0;
  while (n-- > 0 && i < s.size()) i = NextChar(s, i);
  return i;
}

bool IEqualPrefix(const std::string& item, const std::string& prefix) {
  // Keeps item[i] inside the item below. An empty prefix matches whatever the item is.
  if (prefix.size() > item.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(item[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}
// Gives InsertItem its order and FindItem its test for equality, so the two agree on which texts
// are the same. Letter case is ignored byte by byte, and when one text begins the other the
// shorter comes first: "ab" before "abc".
int ICompare(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // tolower is undefined for negative values other than EOF, which a plain char holding a UTF-8
    // byte could be; hence the casts.
    int x = std::tolower(static_cast<unsigned char>(a[i])), y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Paints with the control's font and text over the background.
void PaintWith(HWND h, void (*paint)(HWND, uintptr_t, const RECT&)) {
  PAINTSTRUCT ps;
  uintptr_t dc = BeginPaint(h, &ps);
  RECT rc;
  GetClientRect(h, &rc);
  // Without a device context the painter is skipped, but EndPaint still runs to match BeginPaint.
  if (dc) {
    HFONT font = FontOf(h);
    SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
    // Keeps the text from painting a box of its own over the fills and edges drawn beneath it.
    SetBkMode(dc, TRANSPARENT);
    paint(h, dc, rc);
  }
  EndPaint(h, &ps);
}

// The rectangle is taken by value, so DrawText works on a copy and the painters can go on using
// theirs.
void Text(uintptr_t dc, RECT r, const std::string& text, uint32_t flags, COLORREF color) {
  SetTextColor(dc, color);
  DrawText(dc, text.c_str(), -1, &r, flags);
}

// ---- Static ----
struct StaticState {
  // Handle of an icon or a bitmap, depending on the static's type; 0 shows nothing. The control
  // does not delete it.
  uintptr_t image = 0;
};

// The icon or bitmap of a static at its top-left, or centred with
// SS_CENTERIMAGE.
void PaintImage(HWND h, uintptr_t dc, const RECT& rc, bool icon) {
  StaticState* d = StateOf<StaticState>(h);
  if (!d || !d->image) return;
  // Icons are placed by the system icon size; for a bitmap both values are replaced by its own
  // dimensions.
  int w = GetSystemMetrics(SM_CXICON), ht = GetSystemMetrics(SM_CYICON);
  BITMAP bm{};
  if (!icon) {
    if (!GetObject(d->image, sizeof bm, &bm)) return;
    w = bm.bmWidth;
    ht = bm.bmHeight;
  }
  int x = rc.left, y = rc.top;
  if (StyleOf(h) & SS_CENTERIMAGE) {
    // In a width of 100, a 32-pixel image starts at 34. An image larger than the control gets a
    // start before its edge and is cut on both sides.
    x = (rc.left + rc.right - w) / 2;
    y = (rc.top + rc.bottom - ht) / 2;
  }
  if (icon) {
    DrawIconEx(dc, x, y, d->image, 0, 0);
    return;
  }
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, d->image);
  // A zero result means the bitmap could not be selected, so there is nothing to copy or restore.
  if (old) {
    BitBlt(dc, x, y, w, ht, mem, 0, 0, SRCCOPY);
    // The old bitmap goes back in before the context is deleted, so the control's image is not
    // left selected.
    SelectObject(mem, old);
  }
  DeleteDC(mem);
}

void PaintStatic(HWND h, uintptr_t dc, const RECT& rc) {
  uint32_t st = StyleOf(h);
  // The type is a number inside the mask, so it is compared as a whole; the other style bits are
  // independent flags.
  uint32_t type = st & SS_TYPEMASK;
  switch (type) {
    case SS_BLACKRECT:
      internal::FillColor(dc, rc, 0x000000);
      return;
    case SS_GRAYRECT:
      internal::FillColor(dc, rc, 0x808080);
      return;
    case SS_WHITERECT:
      internal::FillColor(dc, rc, 0xFFFFFF);
      return;
    case SS_BLACKFRAME:
      internal::DrawFrameRect(dc, rc, 0x000000);
      return;
    case SS_ETCHEDFRAME:
      internal::DrawEdge3D(dc, rc, true);
      return;
    case SS_ICON:
    case SS_BITMAP:
      PaintImage(h, dc, rc, type == SS_ICON);
      return;
    case SS_OWNERDRAW:
      return;
    default:
      break;
  }
  uint32_t flags = DT_WORDBREAK;
  if (type == SS_CENTER) flags |= DT_CENTER;
  if (type == SS_RIGHT) flags |= DT_RIGHT;
  // Assigned, not added: this type drops the word break set above.
  if (type == SS_LEFTNOWORDWRAP) flags = DT_SINGLELINE;
  if (st & SS_NOPREFIX) flags |= DT_NOPREFIX;
  // DT_VCENTER takes effect only together with DT_SINGLELINE, so wrapping has to go.
  if (st & SS_CENTERIMAGE) flags = (flags & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER;
  uint32_t color = IsWindowEnabled(h) ? GetSysColor(COLOR_WINDOWTEXT) : GetSysColor(COLOR_GRAYTEXT);
  Text(dc, rc, GetWindowText(h), flags, color);
}

LRESULT StaticProc(HWND h, uint32_t msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_NCCREATE:
      MakeState<StaticState>(h);
      return DefWindowProc(h, msg, w, l);
    case WM_NCDESTROY:
      FreeState<StaticState>(h);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    case WM_PAINT:
      // An owner-drawn static leaves the painting to its parent, between BeginPaint and EndPaint
      // of this window.
      if ((StyleOf(h) & SS_TYPEMASK) == SS_OWNERDRAW) {
        PAINTSTRUCT ps;
        uintptr_t dc = BeginPaint(h, &ps);
        // Lives on this stack frame: the parent may use the pointer only while it handles
        // WM_DRAWITEM.
        struct {
          uint32_t ctlType, ctlId, itemId, itemAction, itemState;
          HWND hwndItem;
          uintptr_t hdc;
          RECT rcItem;
          uintptr_t itemData;
        } dis{1 /* ODT_STATIC */, static_cast<uint32_t>(GetDlgCtrlID(h)), 0, 1, 0, h, dc, {}, 0};
        GetClientRect(h, &dis.rcItem);
        SendMessage(GetParent(h), WM_DRAWITEM, dis.ctlId, reinterpret_cast<LPARAM>(&dis));
        EndPaint(h, &ps);
        return 0;
      }
      PaintWith(h, PaintStatic);
      return 0;
    case STM_SETICON:
    case STM_SETIMAGE: {
      StaticState* d = StateOf<StaticState>(h);
      if (!d) return 0;
      uintptr_t old = d->image;
      // The two messages carry the handle in different parameters: STM_SETICON in wParam,
      // STM_SETIMAGE in lParam.
      d->image = msg == STM_SETICON ? w : static_cast<uintptr_t>(l);
      InvalidateRect(h, nullptr, true);
      // The previous handle goes back to the sender, which can then release it.
      return static_cast<LRESULT>(old);
    }
    case STM_GETICON:
    case STM_GETIMAGE: {
      StaticState* d = StateOf<StaticState>(h);
      return d ? static_cast<LRESULT>(d->image) : 0;
    }
    case WM_LBUTTONUP:
      if (StyleOf(h) & SS_NOTIFY) Notify(h, STN_CLICKED);
      return 0;
    case WM_NCHITTEST:
      // Without SS_NOTIFY the answer is HTTRANSPARENT (-1), so the mouse passes through to the
      // window below; with it the static counts as client area and can be clicked.
      return (StyleOf(h) & SS_NOTIFY) ? 1 : -1;
    default:
      return DefWindowProc(h, msg, w, l);
  }
}

// ---- Button ----
struct ButtonState {
  // One of the BST_ check values 0 to 2. It is kept apart from pushed and focused, and
  // ButtonGetState joins the three.
  uint32_t check = BST_UNCHECKED;
  bool pushed = false;
  bool focused = false;
};

uint32_t ButtonType(HWND h) { return StyleOf(h) & BS_TYPEMASK; }

// The common end of a mouse click, the space bar and BM_CLICK. Only the automatic types change
// their own check here; for the others the parent decides after BN_CLICKED.
void ButtonClicked(HWND h) {
  ButtonState* d = StateOf<ButtonState>(h);
  if (!d) return;
  switch (ButtonType(h)) {
    case BS_AUTOCHECKBOX:
      // A box in the indeterminate state becomes checked.
      d->check = d->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
      break;
    case BS_AUTO3STATE:
      // Cycles 0, 1, 2 and back to 0: unchecked, checked, indeterminate.
      d->check = (d->check + 1) % 3;
      break;
    case BS_AUTORADIOBUTTON: {
      d->check = BST_CHECKED;
      // Uncheck the other automatic radio buttons of the group.
      HWND p = GetParent(h);
      std::vector<HWND> sibs = EnumChildWindows(p);
      auto me = std::find(sibs.begin(), sibs.end(), h);
      if (me == sibs.end()) break;
      // The group starts at the nearest window with WS_GROUP at or before h, or else at the first
      // sibling. With siblings A (group), B, C and D (group), a click on C starts at A, clears A
      // and B and stops at D.
      auto first = me;
      while (first != sibs.begin() && !(StyleOf(*first) & WS_GROUP)) --first;
      for (auto it = first; it != sibs.end(); ++it) {
        // The first window usually carries WS_GROUP itself, so only a later one ends the group.
        if (it != first && (StyleOf(*it) & WS_GROUP)) break;
        // BM_SETCHECK only changes the mark and sends no BN_CLICKED, so the parent hears of the
        // one button that was clicked.
        if (*it != h && (StyleOf(*it) & BS_TYPEMASK) == BS_AUTORADIOBUTTON) SendMessage(*it, BM_SETCHECK, BST_UNCHECKED, 0);
      }
      break;
    }
    default:
      break;
  }
  InvalidateRect(h, nullptr, true);
  // Comes last, so a parent that asks for the check state in its handler gets the new one.
  Notify(h, BN_CLICKED);
}

void PaintButton(HWND h, uintptr_t dc, const RECT& rc) {
  ButtonState* d = StateOf<ButtonState>(h);
  if (!d) return;
  uint32_t type = ButtonType(h);
  bool enabled = IsWindowEnabled(h);
  uint32_t textColor = enabled ? GetSysColor(COLOR_BTNTEXT) : GetSysColor(COLOR_GRAYTEXT);
  std::string text = GetWindowText(h);
  if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) {
    internal::FillColor(dc, rc, GetSysColor(COLOR_BTNFACE));
    RECT r = rc;
    if (type == BS_DEFPUSHBUTTON) {
      internal::DrawFrameRect(dc, r, 0x000000);
      // The black frame of the default button takes one pixel on each side; the edge, text and
      // focus rectangle move inward with it.
      r = RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    }
    internal::DrawEdge3D(dc, r, d->pushed);
    RECT tr{r.left + 2, r.top + 2, r.right - 2, r.bottom - 2};
    // Moves the text one pixel right and down, so that it appears to go in with the button.
    if (d->pushed) tr = RECT{tr.left + 1, tr.top + 1, tr.right + 1, tr.bottom + 1};
    Text(dc, tr, text, DT_CENTER | DT_VCENTER | DT_SINGLELINE, textColor);
    if (d->focused) internal::DrawFocusRect(dc, RECT{r.left + 3, r.top + 3, r.right - 3, r.bottom - 3});
    return;
  }
  if (type == BS_GROUPBOX) {
    // The frame starts 6 pixels down so that the caption, 14 pixels high from the top, lies across
    // its upper line.
    internal::DrawEdge3D(dc, RECT{rc.left, rc.top + 6, rc.right, rc.bottom}, true);
    Text(dc, RECT{rc.left + 8, rc.top, rc.right - 8, rc.top + 14}, text, DT_SINGLELINE,
                         textColor);
    return;
  }
  if (type == BS_OWNERDRAW) return;
  // Check boxes and radio buttons: a 13-pixel box, then the text.
  int mid = (rc.top + rc.bottom) / 2;
  // With mid at 10 the box runs from 4 to 17, which is 13 pixels high and matches its width.
  RECT box{rc.left, mid - 6, rc.left + 13, mid + 7};
  internal::FillColor(dc, box, enabled ? 0xFFFFFF : GetSysColor(COLOR_BTNFACE));
  internal::DrawEdge3D(dc, box, true);
  if (d->check == BST_CHECKED) {
    bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
    // Inside the 13-pixel box this leaves a mark of 5 pixels for a radio button and 7 for a check
    // box.
    RECT mark = radio ? RECT{box.left + 4, box.top + 4, box.right - 4, box.bottom - 4}
                      : RECT{box.left + 3, box.top + 3, box.right - 3, box.bottom - 3};
    internal::FillColor(dc, mark, textColor);
  } else if (d->check == BST_INDETERMINATE) {
    internal::FillColor(dc, RECT{box.left + 3, box.top + 3, box.right - 3, box.bottom - 3}, 0x808080);
  }
  RECT tr{box.right + 4, rc.top, rc.right, rc.bottom};
  Text(dc, tr, text, DT_SINGLELINE | DT_VCENTER, textColor);
  if (d->focused) internal::DrawFocusRect(dc, RECT{tr.left - 1, rc.top, rc.right, rc.bottom});
}

// Tells the dialog how to treat the button: which one is the default, which can become it and
// which belong to radio navigation. A group box answers as a static because it takes no input.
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
  // The check value and the two flags use separate bits, so they can be joined without loss.
  return d->check | (d->pushed ? BST_PUSHED : 0) | (d->focused ? BST_FOCUS : 0);
}

LRESULT ButtonSetStyle(HWND h, WPARAM w, LPARAM l) {
  // The low 16 bits belong to the control and are replaced as a whole; the WS_ bits above them are
  // kept.
  uint32_t st = (StyleOf(h) & ~0xFFFFu) | (static_cast<uint32_t>(w) & 0xFFFF);
  SetWindowLongPtr(h, GWL_STYLE, st);
  if (l) InvalidateRect(h, nullptr, true);
  return 0;
}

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
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      if (ButtonState* d = StateOf<ButtonState>(h)) {
        d->focused = msg == WM_SETFOCUS;
        // Losing the focus cancels a press, so a later release of the key or mouse button no
        // longer clicks.
        if (!d->focused) d->pushed = false;
      }
      InvalidateRect(h, nullptr, true);
      return 0;
    case WM_LBUTTONDOWN:
      if (ButtonState* d = StateOf<ButtonState>(h)) {
        d->pushed = true;
        SetFocus(h);
        // With the mouse captured, the release arrives here even when the pointer has left the
        // button.
        SetCapture(h);
        InvalidateRect(h, nullptr, true);
      }
      return 0;
    case WM_LBUTTONUP:
      // A release counts only after a press that began on this button and has not been cancelled.
      if (ButtonState* d = StateOf<ButtonState>(h); d && d->pushed) {
        d->pushed = false;
        // Done before the click is reported, so the parent's handler, which may open another
        // window, does not run with the mouse still captured.
        ReleaseCapture();
        RECT rc;
        GetClientRect(h, &rc);
        // The coordinates are signed 16-bit values, and under capture they can be negative: 0xFFFB
        // is -5. Without the cast such a point would seem far to the right.
        int x = static_cast<int16_t>(l & 0xFFFF), y = static_cast<int16_t>((l >> 16) & 0xFFFF);
        // Dragging off the button before the release gives up the click.
        if (x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom) ButtonClicked(h);
      }
      return 0;
    case WM_KEYDOWN:
      if (w == VK_SPACE) {
        // The space bar only arms the button; the click comes at WM_KEYUP, so a repeating key does
        // not click many times.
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
      // A disabled button ignores the request, as it would a user's click.
      if (IsWindowEnabled(h)) ButtonClicked(h);
      return 0;
    case BM_GETCHECK: {
      ButtonState* d = StateOf<ButtonState>(h);
      return d ? d->check : 0;
    }
    case BM_SETCHECK:
      if (ButtonState* d = StateOf<ButtonState>(h)) {
        // Values above 2 are no check state and count as unchecked.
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

// ---- Edit ----
struct EditState {
  // The end is also the caret. EM_SETSEL may put the start after the end, so readers take the
  // smaller and the larger of the two.
  size_t selStart = 0, selEnd = 0;  // byte offsets
  // Counts characters, not bytes, and holds for inserted text; EditSetText does not apply it.
  size_t limit = 30000;
  bool modified = false;
  bool focused = false;
  // Code point painted in place of each character; 0 shows the text itself.
  uint32_t passwordChar = 0;
};

std::string& EditText(HWND h, std::string* buf) {
  internal::StoredText(h, buf);
  return *buf;
}

// The one path for typing, deleting and EM_REPLACESEL: it replaces the selection with ins, and an
// empty ins deletes. With notify false the parent hears nothing, not even of text cut at the
// limit.
void EditReplace(HWND h, EditState* d, const std::string& ins, bool notify) {
  std::string s;
  EditText(h, &s);
  // Orders the two ends and clamps them to the text, so the substr calls below cannot start past
  // its end.
  size_t a = std::min(std::min(d->selStart, d->selEnd), s.size()), b = std::min(std::max(d->selStart, d->selEnd), s.size());
  std::string add = ins;
  // The selected characters make room because they go away: with limit 5 and "abcd" of which one
  // is selected, 3 stay and 2 may come in. The comparison first keeps the unsigned subtraction
  // from wrapping when the text is already over the limit.
  size_t room = d->limit > CountChars(s) - CountChars(s.substr(a, b - a)) ? d->limit - (CountChars(s) - CountChars(s.substr(a, b - a))) : 0;
  if (CountChars(add) > room) {
    // Cuts on a character boundary, so no half of a UTF-8 sequence gets stored.
    add = add.substr(0, ByteOfChar(add, room));
    if (notify) Notify(h, EN_MAXTEXT);
  }
  if (add.empty() && a == b) return;  // nothing changed: no change notice
  s = s.substr(0, a) + add + s.substr(b);
  // The caret goes behind the inserted text and nothing stays selected.
  d->selStart = d->selEnd = a + add.size();
  internal::StoreText(h, s);
  d->modified = true;
  InvalidateRect(h, nullptr, true);
  if (notify) {
    // Both notices follow the store, so a parent that reads the text in its handler gets the new
    // one.
    Notify(h, EN_UPDATE);
    Notify(h, EN_CHANGE);
  }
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
    // One mark per character, not per byte, so "é" shows one and not two.
    for (size_t i = 0, n = CountChars(s); i < n; ++i) shown += dot;
    s = shown;
  }
  // Multi-line text wraps from the top; a single line is centred in the height.
  uint32_t flags = DT_NOPREFIX | ((st & ES_MULTILINE) ? DT_WORDBREAK : (DT_SINGLELINE | DT_VCENTER));
  if ((st & 3) == ES_CENTER) flags |= DT_CENTER;
  if ((st & 3) == ES_RIGHT) flags |= DT_RIGHT;
  RECT tr{rc.left + 1, rc.top + 1, rc.right - 1, rc.bottom - 1};
  Text(dc, tr, s, flags, enabled ? GetSysColor(COLOR_WINDOWTEXT) : GetSysColor(COLOR_GRAYTEXT));
}

// Takes the style from the creation data in the message, so password and multi-line edits start
// with the right settings.
EditState* EditCreate(HWND h, const CREATESTRUCT* cs) {
  EditState* d = MakeState<EditState>(h);
  uint32_t st = cs->style;
  if (st & ES_PASSWORD) d->passwordChar = '*';
  if (st & ES_MULTILINE) d->limit = 0x7FFFFFFE;
  return d;
}

// Multi-line edits want every key except those that leave them.
LRESULT EditDlgCode(HWND h, const Msg* m) {
  LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
  if (StyleOf(h) & ES_MULTILINE) {
    code |= DLGC_WANTALLKEYS;
    // The message is null when the dialog asks in general; only for a given key press is the
    // exception made.
    if (m && m->message == WM_KEYDOWN) {
      // Return leaves the control unless ES_WANTRETURN is set; Escape and Tab leave it in either
      // case, so the dialog can act on them.
      if ((m->wParam == VK_RETURN && !(StyleOf(h) & ES_WANTRETURN)) || m->wParam == VK_ESCAPE ||
          m->wParam == VK_TAB) {
        code &= ~DLGC_WANTALLKEYS;
      }
    }
  }
  return code;
}

// Replacing the whole text puts the caret at the start and clears the modified mark, since the
// change is not the user's. A null text counts as empty, and the parent still gets EN_CHANGE.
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
    // Beeps for keys that would have changed the text; other control characters are ignored
    // silently.
    if (ch >= 0x20 || ch == VK_BACK) MessageBeep(0);
    return;
  }
  if (ch == VK_BACK) {
    if (d->selStart == d->selEnd) {
      std::string s;
      EditText(h, &s);
      // With nothing selected, the character before the caret is selected first and then deleted
      // like any selection. At the start of the text both ends stay equal, and EditReplace returns
      // without a notice.
      d->selStart = PrevChar(s, std::min(d->selEnd, s.size()));
    }
    EditReplace(h, d, "", true);
    return;
  }
  if (ch == '\r' && (st & ES_MULTILINE)) {
    // A line break is stored as two characters, and both count against the limit.
    EditReplace(h, d, "\r\n", true);
    return;
  }
  // Drops the remaining control characters, among them Return in a single-line edit.
  if (ch < 0x20 || ch == 0x7F) return;
  if ((st & ES_NUMBER) && (ch < '0' || ch > '9')) {
    MessageBeep(0);
    return;
  }
  // Only ASCII letters change case; other characters go in as typed.
  if ((st & ES_UPPERCASE) && ch < 0x80) ch = static_cast<uint32_t>(std::toupper(static_cast<int>(ch)));
  if ((st & ES_LOWERCASE) && ch < 0x80) ch = static_cast<uint32_t>(std::tolower(static_cast<int>(ch)));
  EditReplace(h, d, Utf8(ch), true);
}

// Caret movement and Delete; other keys go to the default procedure.
LRESULT EditKeyDown(HWND h, EditState* d, WPARAM w, LPARAM l) {
  std::string s;
  EditText(h, &s);
  // A reference: each assignment to caret below moves selEnd itself.
  size_t& caret = d->selEnd;
  // The clamp keeps the stepping below inside the text, even if the stored offset lies beyond its
  // end.
  caret = std::min(caret, s.size());
  switch (w) {
    case VK_LEFT:
      // Setting both ends collapses the selection. The step starts from the caret, not from the
      // near edge of the selection.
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
      // The mirror of Backspace: with nothing selected it takes in the character after the caret,
      // and at the end of the text nothing happens.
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
  if (a == -1) {
    // Keeps the caret where it was and only drops the selection.
    d->selStart = d->selEnd = std::min(d->selEnd, s.size());
  } else {
    size_t chars = CountChars(s);
    size_t sa = a < 0 ? chars : std::min<size_t>(static_cast<size_t>(a), chars);
    size_t sb = b < 0 ? chars : std::min<size_t>(static_cast<size_t>(b), chars);
    // The message counts characters while the state holds bytes: in "é!" the range 1 to 2 becomes
    // bytes 2 to 3.
    d->selStart = ByteOfChar(s, sa);
    d->selEnd = ByteOfChar(s, sb);
  }
  InvalidateRect(h, nullptr, false);
}

// Answers in characters with the smaller end first, whichever way the selection was made. The
// pointers, which may be null, receive the full values; the packed result holds 16 bits for each
// and stops at 65535.
LRESULT EditGetSel(HWND h, const EditState* d, uint32_t* start, uint32_t* end) {
  std::string s;
  EditText(h, &s);
  uint32_t a = static_cast<uint32_t>(CountChars(s.substr(0, std::min(std::min(d->selStart, d->selEnd), s.size()))));
  uint32_t b = static_cast<uint32_t>(CountChars(s.substr(0, std::min(std::max(d->selStart, d->selEnd), s.size()))));
  if (start) *start = a;
  if (end) *end = b;
  return static_cast<LRESULT>(MakeLong(static_cast<uint16_t>(std::min<uint32_t>(a, 0xFFFF)),
                                       static_cast<uint16_t>(std::min<uint32_t>(b, 0xFFFF))));
}

void EditSetPasswordChar(HWND h, EditState* d, WPARAM ch) {
  d->passwordChar = static_cast<uint32_t>(ch);
  uint32_t st = StyleOf(h);
  // The style bit follows the character, so code that looks at ES_PASSWORD sees what is really
  // shown.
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
  // Counts the line breaks in the text and not the lines made by wrapping; an empty text has one
  // line.
  return 1 + std::count(s.begin(), s.end(), '\n');
}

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
      Notify(h, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      if (d) d->focused = false;
      Notify(h, EN_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN:
      SetFocus(h);
      return 0;
    case WM_CHAR:
      if (d) EditChar(h, d, static_cast<uint32_t>(w));
      return 0;
    case WM_KEYDOWN:
      return d ? EditKeyDown(h, d, w, l) : 0;
    case EM_SETSEL:
      // The start is cast to a signed type so that -1 reaches EditSetSel as -1.
      if (d) EditSetSel(h, d, static_cast<intptr_t>(w), l);
      return 0;
    case EM_GETSEL:
      return d ? EditGetSel(h, d, reinterpret_cast<uint32_t*>(w), reinterpret_cast<uint32_t*>(l)) : 0;
    case EM_REPLACESEL:
      // The program's own replacement sends no notices, unlike the user's typing.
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
      if (d) d->limit = w ? static_cast<size_t>(w) : ((StyleOf(h) & ES_MULTILINE) ? 0x7FFFFFFE : 0x7FFFFFFE);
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

// ---- List box (also the list of a combo box) ----
struct Item {
  std::string text;
  uintptr_t data = 0;
  // Used by lists with multiple selection; the others keep their one selected item in
  // ListState::cur.
  bool selected = false;
};

struct ListState {
  std::vector<Item> items;
  // Index of the selected item, or -1 for none. In a list with multiple selection it is the item
  // that the arrows move and the space bar toggles.
  intptr_t cur = -1;
  // Index of the item in the first painted row. PaintList and ListBoxClick both count from it, so
  // a row on the screen and a click on it mean the same item.
  intptr_t top = 0;
};

// Looks for an exact text or a prefix, both without regard to case, and returns -1 when nothing
// matches.
intptr_t FindItem(const std::vector<Item>& items, intptr_t after, const std::string& text, bool exact) {
  intptr_t n = static_cast<intptr_t>(items.size());
  if (n == 0) return -1;
  // The search begins behind after and wraps around: with 4 items and after at 1 it tries 2, 3, 0
  // and then 1 itself. An index outside the list starts at the top.
  intptr_t start = after < 0 || after >= n ? 0 : after + 1;
  for (intptr_t k = 0; k < n; ++k) {
    intptr_t i = (start + k) % n;
    const std::string& t = items[static_cast<size_t>(i)].text;
    if (exact ? ICompare(t, text) == 0 : IEqualPrefix(t, text)) return i;
  }
  return -1;
}

intptr_t InsertItem(std::vector<Item>& items, intptr_t at, const std::string& text, bool sorted) {
  if (sorted) {
    // upper_bound puts an item behind those with an equal text, so equals stay in the order they
    // were added. It needs the list to be sorted already, and the position asked for is ignored.
    auto it = std::upper_bound(items.begin(), items.end(), text,
                               [](const std::string& t, const Item& i) { return ICompare(t, i.text) < 0; });
    at = it - items.begin();
  } else if (at < 0 || at > static_cast<intptr_t>(items.size())) {
    // -1 means the end of the list; any other position outside it is refused.
    if (at != -1) return -1;
    at = static_cast<intptr_t>(items.size());
  }
  items.insert(items.begin() + at, Item{text, 0, false});
  return at;
}

// Grows with the screen resolution in whole pixels: 16 at 96 DPI, and at 144 DPI 1872 / 96 gives
// 19, plus 3 is 22.
int ItemHeight() { return 13 * GetDpi() / 96 + 3; }

void PaintList(HWND h, uintptr_t dc, const RECT& rc) {
  ListState* d = StateOf<ListState>(h);
  if (!d) return;
  bool enabled = IsWindowEnabled(h);
  internal::FillColor(dc, rc, enabled ? GetSysColor(COLOR_WINDOW) : GetSysColor(COLOR_BTNFACE));
  bool multi = (StyleOf(h) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0;
  int ih = ItemHeight();
  for (intptr_t i = d->top; i < static_cast<intptr_t>(d->items.size()); ++i) {
    int y = rc.top + static_cast<int>(i - d->top) * ih;
    // A row that begins inside the client area is still painted when it is cut off below.
    if (y >= rc.bottom) break;
    RECT r{rc.left, y, rc.right, y + ih};
    const Item& it = d->items[static_cast<size_t>(i)];
    // With multiple selection each item has its own mark; otherwise only the current index counts.
    bool sel = multi ? it.selected : i == d->cur;
    if (sel) internal::FillColor(dc, r, GetSysColor(COLOR_HIGHLIGHT));
    Text(dc, RECT{r.left + 2, r.top, r.right - 2, r.bottom}, it.text,
                         DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX,
                         sel ? GetSysColor(COLOR_HIGHLIGHTTEXT) : GetSysColor(COLOR_WINDOWTEXT));
  }
}

// Messages list boxes and combo boxes share (LB_* numbers; combo boxes map theirs).
LRESULT ListMessage(HWND h, ListState* d, bool sorted, bool multi, uint32_t msg, WPARAM w, LPARAM l) {
  // Taken before anything changes, so it is the old count: LB_DELETESTRING returns n - 1 as the
  // number left.
  intptr_t n = static_cast<intptr_t>(d->items.size());
  intptr_t i = static_cast<intptr_t>(w);
  auto valid = [&](intptr_t k) { return k >= 0 && k < n; };
  switch (msg) {
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
      const char* s = reinterpret_cast<const char*>(l);
      // Only LB_ADDSTRING sorts; LB_INSERTSTRING keeps the position it was given even in a sorted
      // list.
      intptr_t at = InsertItem(d->items, msg == LB_ADDSTRING ? -1 : i, s ? s : "", msg == LB_ADDSTRING && sorted);
      // Keeps the same item current: with cur at 2, an insertion at 1 makes it 3. A cur of -1
      // stays, as it is below any valid position.
      if (at >= 0 && d->cur >= at) ++d->cur;
      InvalidateRect(h, nullptr, true);
      return at;
    }
    case LB_DELETESTRING:
      if (!valid(i)) return LB_ERR;
      d->items.erase(d->items.begin() + i);
      if (d->cur == i) {
        // Deleting the current item leaves none selected; deleting one before it moves the index
        // down so that it still names the same item.
        d->cur = -1;
      } else if (d->cur > i) {
        --d->cur;
      }
      InvalidateRect(h, nullptr, true);
      return n - 1;
    case LB_RESETCONTENT:
      d->items.clear();
      d->cur = -1;
      d->top = 0;
      InvalidateRect(h, nullptr, true);
      return 0;
    case LB_GETCOUNT:
      return n;
    case LB_SETCURSEL:
      if (multi) return LB_ERR;
      // An index outside the list clears the selection. The value -1 is the proper way to ask for
      // that.
      d->cur = valid(i) ? i : -1;
      InvalidateRect(h, nullptr, true);
      return valid(i) || i == -1 ? d->cur : LB_ERR;
    case LB_GETCURSEL:
      return d->cur;
    case LB_GETTEXT: {
      intptr_t k = i;
      if (!valid(k) || !l) return LB_ERR;
      const std::string& t = d->items[static_cast<size_t>(k)].text;
      // Copies the text and its final zero byte: the caller's buffer must hold LB_GETTEXTLEN plus
      // one bytes, since its size is not passed.
      std::memcpy(reinterpret_cast<char*>(l), t.c_str(), t.size() + 1);
      return static_cast<LRESULT>(t.size());
    }
    case LB_GETTEXTLEN:
      return valid(i) ? static_cast<LRESULT>(d->items[static_cast<size_t>(i)].text.size()) : LB_ERR;
    case LB_GETITEMDATA:
      return valid(i) ? static_cast<LRESULT>(d->items[static_cast<size_t>(i)].data) : LB_ERR;
    case LB_SETITEMDATA:
      if (!valid(i)) return LB_ERR;
      d->items[static_cast<size_t>(i)].data = static_cast<uintptr_t>(l);
      return 0;
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT: {
      const char* s = reinterpret_cast<const char*>(l);
      return FindItem(d->items, i, s ? s : "", msg == LB_FINDSTRINGEXACT);
    }
    case LB_SELECTSTRING: {
      const char* s = reinterpret_cast<const char*>(l);
      intptr_t k = FindItem(d->items, i, s ? s : "", false);
      if (k < 0) return LB_ERR;
      if (multi) {
        d->items[static_cast<size_t>(k)].selected = true;
      } else {
        d->cur = k;
      }
      InvalidateRect(h, nullptr, true);
      return k;
    }
    case LB_SETSEL: {
      if (!multi) return LB_ERR;
      // Here wParam says whether to select and lParam which item, with -1 for all of them.
      if (l == -1) {
        for (Item& it : d->items) it.selected = w != 0;
      } else if (valid(l)) {
        d->items[static_cast<size_t>(l)].selected = w != 0;
        // The item also becomes the current one, so the arrows go on from there.
        d->cur = l;
      } else {
        return LB_ERR;
      }
      InvalidateRect(h, nullptr, true);
      return 0;
    }
    case LB_GETSEL:
      if (!valid(i)) return LB_ERR;
      return multi ? d->items[static_cast<size_t>(i)].selected : i == d->cur;
    case LB_GETSELCOUNT:
      if (!multi) return LB_ERR;
      return std::count_if(d->items.begin(), d->items.end(), [](const Item& it) { return it.selected; });
    case LB_GETSELITEMS: {
      if (!multi) return LB_ERR;
      auto* out = reinterpret_cast<int*>(l);
      intptr_t k = 0;
      // For this message wParam is the room in the caller's array and not an index; the loop stops
      // when that is full.
      for (intptr_t j = 0; j < n && k < i; ++j) {
        if (d->items[static_cast<size_t>(j)].selected) {
          // Without an array the selected items are only counted, still up to wParam.
          if (out) out[k] = static_cast<int>(j);
          ++k;
        }
      }
      return k;
    }
    default:
      return LB_ERR;
  }
}

// What a user's click, key or pick does. An index outside the list is ignored without a notice, so
// callers can pass a step past the end or a click below the last row.
void ListUserSelect(HWND h, ListState* d, intptr_t k, bool multi, bool notify) {
  if (k < 0 || k >= static_cast<intptr_t>(d->items.size())) return;
  if (multi) {
    // In a multiple list a pick toggles the item and leaves the others as they are.
    d->items[static_cast<size_t>(k)].selected = !d->items[static_cast<size_t>(k)].selected;
  }
  d->cur = k;
  InvalidateRect(h, nullptr, true);
  if (notify) Notify(h, LBN_SELCHANGE);
}

// A click picks the item under the pointer.
LRESULT ListBoxClick(HWND h, ListState* d, LPARAM l, uint32_t st, bool multi) {
  SetFocus(h);
  // The focus is taken even when the list allows no selection.
  if (!d || (st & LBS_NOSEL)) return 0;
  int y = static_cast<int16_t>((l >> 16) & 0xFFFF);
  // With top at 5 and rows 16 pixels high, a click at y = 40 picks item 7.
  ListUserSelect(h, d, d->top + y / ItemHeight(), multi, (st & LBS_NOTIFY) != 0);
  return 0;
}

LRESULT ListBoxProc(HWND h, uint32_t msg, WPARAM w, LPARAM l) {
  ListState* d = StateOf<ListState>(h);
  uint32_t st = StyleOf(h);
  bool multi = (st & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0;
  switch (msg) {
    case WM_NCCREATE:
      MakeState<ListState>(h);
      return DefWindowProc(h, msg, w, l);
    case WM_NCDESTROY:
      FreeState<ListState>(h);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_PAINT:
      PaintWith(h, PaintList);
      return 0;
    case WM_LBUTTONDOWN:
      return ListBoxClick(h, d, l, st, multi);
    case WM_KEYDOWN:
      if (!d || (st & LBS_NOSEL)) return 0;
      if (w == VK_DOWN || w == VK_UP) {
        intptr_t k = d->cur < 0 ? 0 : d->cur + (w == VK_DOWN ? 1 : -1);
        // Arrows select at once in a single list; with multiple selection they only move the
        // current item, which the space bar then toggles.
        if (!multi) ListUserSelect(h, d, k, false, (st & LBS_NOTIFY) != 0);
        else if (k >= 0 && k < static_cast<intptr_t>(d->items.size())) d->cur = k;
      } else if (w == VK_SPACE && multi) {
        ListUserSelect(h, d, d->cur, true, (st & LBS_NOTIFY) != 0);
      }
      return 0;
    case kPickItem:
      if (d && !(st & LBS_NOSEL)) ListUserSelect(h, d, static_cast<intptr_t>(w), multi, (st & LBS_NOTIFY) != 0);
      return 0;
    default:
      if (msg >= LB_ADDSTRING && msg <= 0x01B0 && d) {
        // LBS_NOSEL refuses selection by message as well as by mouse and keys.
        if (st & LBS_NOSEL && (msg == LB_SETCURSEL || msg == LB_SETSEL)) return LB_ERR;
        return ListMessage(h, d, (st & LBS_SORT) != 0, multi, msg, w, l);
      }
      return DefWindowProc(h, msg, w, l);
  }
}

// ---- Combo box ----
struct ComboState {
  // The same list state that a list box has, so ListMessage can serve both controls.
  ListState list;
  bool dropped = false;
  bool focused = false;
  size_t limit = 0x7FFFFFFE;
};

uint32_t ComboType(HWND h) { return StyleOf(h) & 3; }

// Called after each change of the selected item, so that the field shows what list.cur names; -1
// shows an empty field.
void ComboShowSelection(HWND h, ComboState* d) {
  std::string text = d->list.cur >= 0 ? d->list.items[static_cast<size_t>(d->list.cur)].text : std::string();
  internal::StoreText(h, text);
  InvalidateRect(h, nullptr, true);
}

void PaintCombo(HWND h, uintptr_t dc, const RECT& rc) {
  ComboState* d = StateOf<ComboState>(h);
  if (!d) return;
  // The row height plus 6 must match ComboFitField, which sizes the window for it: 22 pixels at 96
  // DPI.
  int ih = ItemHeight() + 6;
  RECT field{rc.left, rc.top, rc.right, std::min(rc.bottom, rc.top + ih)};
  bool enabled = IsWindowEnabled(h);
  internal::FillColor(dc, field, enabled ? GetSysColor(COLOR_WINDOW) : GetSysColor(COLOR_BTNFACE));
  internal::DrawEdge3D(dc, field, true);
  RECT arrow{field.right - 18, field.top + 2, field.right - 2, field.bottom - 2};
  internal::FillColor(dc, arrow, GetSysColor(COLOR_BTNFACE));
  internal::DrawEdge3D(dc, arrow, false);
  Text(dc, arrow, "\xE2\x96\xBE", DT_CENTER | DT_VCENTER | DT_SINGLELINE, 0);
  RECT tr{field.left + 4, field.top + 2, arrow.left - 2, field.bottom - 2};
  std::string s;
  internal::StoredText(h, &s);
  bool hl = d->focused && ComboType(h) == CBS_DROPDOWNLIST;
  if (hl) internal::FillColor(dc, tr, GetSysColor(COLOR_HIGHLIGHT));
  Text(dc, tr, s, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX,
                       hl ? GetSysColor(COLOR_HIGHLIGHTTEXT)
                          : enabled ? GetSysColor(COLOR_WINDOWTEXT) : GetSysColor(COLOR_GRAYTEXT));
}

void ComboUserSelect(HWND h, ComboState* d, intptr_t k) {
  // Stops an arrow key at either end of the list and sends no CBN_SELCHANGE there.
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
    // The window's height less the client's is the frame, added so that the field itself gets its
    // full height. The width stays, and the flags keep the position and order.
    SetWindowPos(h, 0, 0, 0, wr.right - wr.left, ItemHeight() + 6 + ((wr.bottom - wr.top) - r.bottom),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

LRESULT ComboDlgCode(HWND h, const ComboState* d) {
  LRESULT code = DLGC_WANTARROWS | DLGC_WANTCHARS;
  // Only the kinds with an editable field take part in the dialog's selecting of text.
  if (ComboType(h) != CBS_DROPDOWNLIST) code |= DLGC_HASSETSEL;
  if (d && d->dropped) code |= DLGC_WANTMESSAGE;
  return code;
}

// Sends the closing notice without a test, so callers check dropped first; otherwise the parent
// would hear of a closing that never took place.
void ComboCloseUp(HWND h, ComboState* d) {
  d->dropped = false;
  Notify(h, CBN_CLOSEUP);
}

// Losing the focus closes the list.
void ComboFocus(HWND h, ComboState* d, bool gained) {
  if (d) {
    d->focused = gained;
    // Here CBN_CLOSEUP goes out before CBN_KILLFOCUS, so the parent sees the list closed before
    // the focus is lost.
    if (!d->focused && d->dropped) ComboCloseUp(h, d);
  }
  Notify(h, gained ? CBN_SETFOCUS : CBN_KILLFOCUS);
  InvalidateRect(h, nullptr, true);
}

void ComboKeyDown(HWND h, ComboState* d, WPARAM w) {
  if (w == VK_DOWN || w == VK_UP) {
    intptr_t k = d->list.cur < 0 ? 0 : d->list.cur + (w == VK_DOWN ? 1 : -1);
    ComboUserSelect(h, d, k);
  } else if ((w == VK_RETURN || w == VK_ESCAPE) && d->dropped) {
    ComboCloseUp(h, d);
    // Only Return confirms, and the notice comes after CBN_CLOSEUP, the same order as in
    // ComboPick.
    if (w == VK_RETURN) Notify(h, CBN_SELENDOK);
  } else if (w == VK_F4) {
    // Goes through the window procedure, so the key and the mouse share ComboShowDropDown and its
    // notices.
    SendMessage(h, CB_SHOWDROPDOWN, !d->dropped, 0);
  }
}

void ComboChar(HWND h, ComboState* d, uint32_t ch) {
  if (ComboType(h) == CBS_DROPDOWNLIST) {
    // Typing selects the next item that starts with the letter.
    if (ch < 0x20) return;
    // With "Ada", "Bob" and "Ann" and the first one current, typing "a" selects "Ann", and typing
    // it again wraps to "Ada".
    intptr_t k = FindItem(d->list.items, d->list.cur, Utf8(ch), false);
    if (k >= 0) ComboUserSelect(h, d, k);
    return;
  }
  std::string s;
  internal::StoredText(h, &s);
  if (ch == VK_BACK) {
    s.resize(PrevChar(s, s.size()));
  } else if (ch >= 0x20 && CountChars(s) < d->limit) {
    s += Utf8(ch);
  } else {
    return;
  }
  internal::StoreText(h, s);
  d->list.cur = -1;
  InvalidateRect(h, nullptr, true);
  Notify(h, CBN_EDITCHANGE);
}

// A drop-down list takes only the text of one of its items.
LRESULT ComboSetText(HWND h, ComboState* d, const char* s) {
  std::string t = s ? s : "";
  if (ComboType(h) == CBS_DROPDOWNLIST) {
    // The whole text must match, apart from letter case; ComboShowSelection then stores the item's
    // own spelling.
    intptr_t k = FindItem(d->list.items, -1, t, true);
    if (k < 0) return CB_ERR;
    d->list.cur = k;
    ComboShowSelection(h, d);
    return 1;
  }
  internal::StoreText(h, t);
  d->list.cur = FindItem(d->list.items, -1, t, true);
  InvalidateRect(h, nullptr, true);
  return 1;
}

LRESULT ComboSetCurSel(HWND h, ComboState* d, intptr_t k) {
  if (k < -1 || k >= static_cast<intptr_t>(d->list.items.size())) {
    // After a bad index the field is empty and nothing is selected; the former choice does not
    // survive.
    d->list.cur = -1;
    ComboShowSelection(h, d);
    return CB_ERR;
  }
  d->list.cur = k;
  ComboShowSelection(h, d);
  return d->list.cur;
}

LRESULT ComboSelectString(HWND h, ComboState* d, intptr_t after, const char* s) {
  intptr_t k = FindItem(d->list.items, after, s ? s : "", false);
  // The selection and the field are untouched when nothing matches.
  if (k < 0) return CB_ERR;
  d->list.cur = k;
  ComboShowSelection(h, d);
  return k;
}

void ComboShowDropDown(HWND h, ComboState* d, WPARAM w) {
  if ((w != 0) != d->dropped) {
    // The parent gets this while dropped is still false, in time to fill the list; on closing the
    // flag changes first and the notice follows.
    if (w) Notify(h, CBN_DROPDOWN);
    d->dropped = w != 0;
    if (!w) Notify(h, CBN_CLOSEUP);
    InvalidateRect(h, nullptr, true);
  }
}

// A user's pick from the list: selected, the list closed, the pick confirmed.
void ComboPick(HWND h, ComboState* d, intptr_t k) {
  // The parent hears CBN_SELCHANGE, then CBN_CLOSEUP if the list was open, then CBN_SELENDOK.
  ComboUserSelect(h, d, k);
  if (d->dropped) ComboCloseUp(h, d);
  Notify(h, CBN_SELENDOK);
}

// CB_* messages that match an LB_* one go to the list; false for others.
bool ComboListMessage(HWND h, ComboState* d, uint32_t msg, WPARAM w, LPARAM l, LRESULT* result) {
  static const struct {
    uint32_t cb, lb;
  } kMap[] = {{CB_ADDSTRING, LB_ADDSTRING},     {CB_INSERTSTRING, LB_INSERTSTRING},
              {CB_DELETESTRING, LB_DELETESTRING}, {CB_RESETCONTENT, LB_RESETCONTENT},
              {CB_GETCOUNT, LB_GETCOUNT},       {CB_GETCURSEL, LB_GETCURSEL},
              {CB_GETLBTEXT, LB_GETTEXT},       {CB_GETLBTEXTLEN, LB_GETTEXTLEN},
              {CB_FINDSTRING, LB_FINDSTRING},   {CB_FINDSTRINGEXACT, LB_FINDSTRINGEXACT},
              {CB_GETITEMDATA, LB_GETITEMDATA}, {CB_SETITEMDATA, LB_SETITEMDATA}};
  for (const auto& m : kMap) {
    if (m.cb != msg) continue;
    // A message from the table that comes before the state exists is still answered here, with an
    // error, and does not reach the default procedure.
    if (!d) {
      *result = CB_ERR;
      return true;
    }
    *result = ListMessage(h, &d->list, (StyleOf(h) & CBS_SORT) != 0, false, m.lb, w, l);
    if (msg == CB_DELETESTRING || msg == CB_RESETCONTENT) {
      // ListMessage knows nothing of the field, so a drop-down list whose item has gone is brought
      // up to date here.
      if (d->list.cur < 0 && ComboType(h) == CBS_DROPDOWNLIST) ComboShowSelection(h, d);
    }
    return true;
  }
  return false;
}

LRESULT ComboProc(HWND h, uint32_t msg, WPARAM w, LPARAM l) {
  ComboState* d = StateOf<ComboState>(h);
  switch (msg) {
    case WM_NCCREATE:
      MakeState<ComboState>(h);
      // The default procedure runs before the text is emptied, so that a caption it stores does
      // not appear as the field's first text.
      DefWindowProc(h, msg, w, l);
      internal::StoreText(h, "");
      return 1;
    case WM_CREATE:
      // Runs at WM_CREATE, when the window has the size it was given, from which the frame's
      // height is worked out.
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
      SetFocus(h);
      // A press toggles the list. Without a state the value sent is 0, and CB_SHOWDROPDOWN then
      // does nothing.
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
      // A limit of 0 means practically no limit. Text already in the field is not cut.
      if (d) d->limit = w ? static_cast<size_t>(w) : 0x7FFFFFFE;
      return 1;
    case kPickItem:
      if (d && IsWindowEnabled(h)) ComboPick(h, d, static_cast<intptr_t>(w));
      return 0;
    default: {
      LRESULT r;
      // Tried last, after the messages that need more than the list has to offer.
      if (ComboListMessage(h, d, msg, w, l, &r)) return r;
      return DefWindowProc(h, msg, w, l);
    }
  }
}

}  // namespace

namespace internal {
void RegisterTooltipClass();  // tooltip.cpp
void RegisterAnimateClass();  // animate.cpp

// Called once through EnsureSystemClasses, before windows or lookups need these classes, and
// without the class lock held.
void RegisterControlClasses() {
  constexpr uint32_t kStyle = CS_GLOBALCLASS | CS_DBLCLKS;
  // The background is a system colour index plus one, the Windows convention that keeps 0 free to
  // mean no background brush.
  RegisterControlClass("Static", StaticProc, COLOR_BTNFACE + 1, kStyle);
  RegisterControlClass("Button", ButtonProc, COLOR_BTNFACE + 1, kStyle);
  RegisterControlClass("Edit", EditProc, COLOR_WINDOW + 1, kStyle);
  RegisterControlClass("ListBox", ListBoxProc, COLOR_WINDOW + 1, kStyle);
  RegisterControlClass("ComboBox", ComboProc, COLOR_WINDOW + 1, kStyle);
  RegisterListViewClass();
  RegisterTooltipClass();
  RegisterAnimateClass();
}
}  // namespace internal

}  // namespace plat
