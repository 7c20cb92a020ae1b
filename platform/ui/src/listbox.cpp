// The list box control, and the list a combo box keeps (the LB_* messages
// both share).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "plat/uidlg.h"
#include "stdctl.h"

namespace plat::internal {

// Keeps the rows of a list and answers the LB_* messages that work on them, with painting and
// input on top. ListBoxProc makes the ListState at WM_NCCREATE, frees it at WM_NCDESTROY and looks
// it up for every message. LB_* messages go to ListMessage, which changes rows without telling the
// parent, while picks by the user go through ListUserSelect, which can send LBN_SELCHANGE. In a
// single-selection list cur alone is the selection; in a multiple one each item carries its own
// selected flag and cur is the row the keys act on.
intptr_t FindItem(const std::vector<ListItem>& items, intptr_t after, const std::string& text, bool exact) {
  intptr_t n = static_cast<intptr_t>(items.size());
  if (n == 0) return -1;
  // The search starts behind "after" and wraps, so that item itself is tried last: with 5 items
  // and after = 3 the order is 4, 0, 1, 2, 3. An index outside the list starts at 0.
  intptr_t start = after < 0 || after >= n ? 0 : after + 1;
  for (intptr_t k = 0; k < n; ++k) {
    intptr_t i = (start + k) % n;
    const std::string& t = items[static_cast<size_t>(i)].text;
    if (exact ? ICompare(t, text) == 0 : IEqualPrefix(t, text)) return i;
  }
  return -1;
}

intptr_t InsertItem(std::vector<ListItem>& items, intptr_t at, const std::string& text, bool sorted) {
  if (sorted) {
    // The binary search relies on the rows already being in ICompare order. upper_bound puts a new
    // text behind those equal to it, so equal texts keep the order they were added in.
    auto it = std::upper_bound(items.begin(), items.end(), text, [](const std::string& t, const ListItem& i) {
      return ICompare(t, i.text) < 0;
    });
    at = it - items.begin();
  } else if (at < 0 || at > static_cast<intptr_t>(items.size())) {
    // Only -1 means append; another index out of range inserts nothing and returns -1.
    if (at != -1) return -1;
    at = static_cast<intptr_t>(items.size());
  }
  items.insert(items.begin() + at, ListItem{text, 0, false});
  return at;
}

// 16 pixels at 96 DPI and 22 at 144 (13 * 144 / 96 = 19, plus 3). Painting and hit testing both
// use it, so they agree on where a row lies.
int ItemHeight() { return 13 * GetDpi() / 96 + 3; }

// Messages list boxes and combo boxes share (LB_* numbers; combo boxes map theirs).
LRESULT ListMessage(HWND h, ListState* d, bool sorted, bool multi, uint32_t msg, WPARAM w, LPARAM l) {
  // Counted before the message changes anything, which is why LB_DELETESTRING answers n - 1 as the
  // new count.
  intptr_t n = static_cast<intptr_t>(d->items.size());
  intptr_t i = static_cast<intptr_t>(w);
  auto valid = [&](intptr_t k) { return k >= 0 && k < n; };
  switch (msg) {
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
      const char* s = reinterpret_cast<const char*>(l);
      intptr_t at =
          InsertItem(d->items, msg == LB_ADDSTRING ? -1 : i, s ? s : "", msg == LB_ADDSTRING && sorted);
      // Keeps cur on the same item: with cur = 2, an insertion at 2 pushes that item to 3 and cur
      // follows.
      if (at >= 0 && d->cur >= at) ++d->cur;
      InvalidateRect(h, nullptr, true);
      return at;
    }
    case LB_DELETESTRING:
      if (!valid(i)) return LB_ERR;
      d->items.erase(d->items.begin() + i);
      // Deleting the current row leaves none current; deleting one above it moves cur up so that
      // it stays on its item.
      if (d->cur == i) {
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
      // An index out of range clears the selection. No LBN_SELCHANGE goes out, as the program made
      // this change itself.
      d->cur = valid(i) ? i : -1;
      InvalidateRect(h, nullptr, true);
      return valid(i) || i == -1 ? d->cur : LB_ERR;
    case LB_GETCURSEL:
      return d->cur;
    case LB_GETTEXT: {
      intptr_t k = i;
      if (!valid(k) || !l) return LB_ERR;
      const std::string& t = d->items[static_cast<size_t>(k)].text;
      // Copies the terminator too, so the caller's buffer must hold one byte more than
      // LB_GETTEXTLEN reports.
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
      // Here w is the on or off value and l the row, with -1 standing for every row. Setting all
      // rows leaves cur where it was.
      if (l == -1) {
        for (ListItem& it : d->items) it.selected = w != 0;
      } else if (valid(l)) {
        d->items[static_cast<size_t>(l)].selected = w != 0;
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
      return std::count_if(d->items.begin(), d->items.end(), [](const ListItem& it) { return it.selected; });
    case LB_GETSELITEMS: {
      if (!multi) return LB_ERR;
      auto* out = reinterpret_cast<int*>(l);
      intptr_t k = 0;
      // w is the room in the caller's array, so the scan stops once that many selected rows are
      // found.
      for (intptr_t j = 0; j < n && k < i; ++j) {
        if (d->items[static_cast<size_t>(j)].selected) {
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

void ListUserSelect(HWND h, ListState* d, intptr_t k, bool multi, bool notify) {
  // Callers may pass an index just outside the list, from a click below the last row or an arrow
  // key at either end; it is ignored without a notice.
  if (k < 0 || k >= static_cast<intptr_t>(d->items.size())) return;
  if (multi) {
    d->items[static_cast<size_t>(k)].selected = !d->items[static_cast<size_t>(k)].selected;
  }
  d->cur = k;
  InvalidateRect(h, nullptr, true);
  // The notice goes last because the parent may do anything in answer to it, even destroy the
  // window; d is not touched afterwards.
  if (notify) Notify(h, LBN_SELCHANGE);
}

namespace {

void PaintList(HWND h, uintptr_t dc, const RECT& rc) {
  ListState* d = StateOf<ListState>(h);
  if (!d) return;
  bool enabled = IsWindowEnabled(h);
  internal::FillColor(dc, rc, enabled ? GetSysColor(COLOR_WINDOW) : GetSysColor(COLOR_BTNFACE));
  bool multi = (StyleOf(h) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0;
  int ih = ItemHeight();
  for (intptr_t i = d->top; i < static_cast<intptr_t>(d->items.size()); ++i) {
    int y = rc.top + static_cast<int>(i - d->top) * ih;
    // A row that starts above the bottom edge is still drawn, even if only part of it fits.
    if (y >= rc.bottom) break;
    RECT r{rc.left, y, rc.right, y + ih};
    const ListItem& it = d->items[static_cast<size_t>(i)];
    bool sel = multi ? it.selected : i == d->cur;
    if (sel) internal::FillColor(dc, r, GetSysColor(COLOR_HIGHLIGHT));
    Text(dc, RECT{r.left + 2, r.top, r.right - 2, r.bottom}, it.text,
         DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX,
         sel ? GetSysColor(COLOR_HIGHLIGHTTEXT) : GetSysColor(COLOR_WINDOWTEXT));
  }
}

// A click picks the item under the pointer.
LRESULT ListBoxClick(HWND h, ListState* d, LPARAM l, uint32_t st, bool multi) {
  SetFocus(h);
  if (!d || (st & LBS_NOSEL)) return 0;
  // The high word of l is y, sign-extended from 16 bits.
  int y = static_cast<int16_t>((l >> 16) & 0xFFFF);
  ListUserSelect(h, d, d->top + y / ItemHeight(), multi, (st & LBS_NOTIFY) != 0);
  return 0;
}

}  // namespace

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
    case WM_LBUTTONDBLCLK:
      // The second press acts as a press, then the parent hears of the double click.
      ListBoxClick(h, d, l, st, multi);
      // The press may already have sent LBN_SELCHANGE, and the parent may have destroyed the
      // window in answer, hence the IsWindow test.
      if (IsWindow(h) && (st & LBS_NOTIFY)) Notify(h, LBN_DBLCLK);
      return 0;
    case WM_KEYDOWN:
      if (!d || (st & LBS_NOSEL)) return 0;
      if (w == VK_DOWN || w == VK_UP) {
        // With no current row either arrow picks row 0. In a multiple-selection list the arrows
        // move only cur, which PaintList does not draw there, so no repaint is needed; the space
        // bar then toggles that row.
        intptr_t k = d->cur < 0 ? 0 : d->cur + (w == VK_DOWN ? 1 : -1);
        if (!multi)
          ListUserSelect(h, d, k, false, (st & LBS_NOTIFY) != 0);
        else if (k >= 0 && k < static_cast<intptr_t>(d->items.size()))
          d->cur = k;
      } else if (w == VK_SPACE && multi) {
        ListUserSelect(h, d, d->cur, true, (st & LBS_NOTIFY) != 0);
      }
      return 0;
    case kPickItem:
      // Acts like a pick by the user, with the notice, unlike LB_SETCURSEL.
      if (d && !(st & LBS_NOSEL))
        ListUserSelect(h, d, static_cast<intptr_t>(w), multi, (st & LBS_NOTIFY) != 0);
      return 0;
    default:
      if (msg >= LB_ADDSTRING && msg <= 0x01B0 && d) {
        if (st & LBS_NOSEL && (msg == LB_SETCURSEL || msg == LB_SETSEL)) return LB_ERR;
        return ListMessage(h, d, (st & LBS_SORT) != 0, multi, msg, w, l);
      }
      return DefWindowProc(h, msg, w, l);
  }
}

}  // namespace plat::internal
