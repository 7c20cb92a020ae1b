// The list view in report mode: columns with a header, rows of cells, item
// data, selection and focus states, sorting, and the WM_NOTIFY notices of
// changes, clicks and keys. Columns wider than the view together get a
// horizontal scroll bar along its bottom, scrolled by its arrows, track and
// thumb, the Left and Right keys and LVM_SCROLL. Its state lives behind the
// window's first extra word and goes at WM_NCDESTROY.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "control.h"
#include "internal.h"
#include "plat/ascii.h"
#include "plat/uictl.h"
#include "plat/uidlg.h"

namespace plat {

namespace {

using internal::FreeState;
using internal::MakeState;

// LVM_SETITEMCOUNT reserves room for at most this many rows ahead.
constexpr size_t kMaxReservedRows = 100000;
using internal::StateOf;
using internal::StyleOf;

// These sizes are fixed pixels, not scaled by DPI. Painting, hit testing and scrolling all derive
// positions from kHeaderHeight and kRowHeight, so they must go on sharing them.
constexpr int kHeaderHeight = 20;
constexpr int kRowHeight = 17;
constexpr int kCellPad = 6;
constexpr int kImageGap = 2;
constexpr int kBarHeight = 16;   // the horizontal scroll bar, and the width of its arrows
constexpr int kMinThumb = 8;     // the shortest thumb, to stay a target
constexpr int kScrollLine = 20;  // what an arrow or a Left or Right key scrolls

struct Column {
  std::string text;
  int width = 0;
  int fmt = LVCFMT_LEFT;
};
// A row holds at least one cell, since sorting and searching read cells[0] without a check. It may
// hold fewer cells than there are columns; those left out read as empty text.
struct Row {
  std::vector<std::string> cells;  // cells[0] is the item's own text
  LPARAM data = 0;
  uint32_t state = 0;
  int image = -1;  // in the small image list; -1 none
};
// All state of one view. Each notice runs the parent's code at once, and that code may change rows
// or destroy the window, so functions fetch this pointer again with StateOf after sending one.
// References and indexes into rows are just as short-lived.
struct ListViewState {
  std::vector<Column> cols;
  std::vector<Row> rows;
  uint32_t exStyle = 0;
  int top = 0;           // first row shown
  int left = 0;          // pixels scrolled to the right (clamped where used)
  int dragX = -1;        // where a drag of the thumb started; -1 none
  int dragLeft = 0;      // the scroll at that start
  // Nothing here destroys the list; LVM_SETIMAGELIST hands the previous handle back to its sender.
  HIMAGELIST small = 0;  // images of the first column
};

// The horizontal scroll bar: shown while the columns are wider than the
// view, with its arrows, its thumb and the scroll clamped to its range.
struct HBar {
  // While this is false every other field stays zero, so maxLeft = 0 clamps any scroll to none.
  bool shown = false;
  RECT bar{}, less{}, more{}, thumb{};
  int left = 0;     // the scroll in force
  int maxLeft = 0;  // the farthest the view scrolls
  int travel = 0;   // the thumb's room to move
};

// Works the bar out anew from the client area and the column widths, so a resize or a width change
// needs no bookkeeping. With a view 200 wide and columns of 400 in total, maxLeft is 200, the
// arrows take 16 each, the track is 168 and the thumb 84, which leaves a travel of 84. A scroll of
// 100 then puts the thumb at 16 + 84 * 100 / 200 = 58.
HBar BarOf(HWND h, const ListViewState* d) {
  RECT rc;
  GetClientRect(h, &rc);
  int content = 0;
  for (const Column& c : d->cols) content += c.width;
  HBar b;
  // Past this test content exceeds a positive width, so content and maxLeft are at least 1 and the
  // divisions below cannot divide by zero.
  if (content <= rc.right || rc.right <= 0) return b;
  b.shown = true;
  b.maxLeft = content - rc.right;
  b.left = std::clamp(d->left, 0, b.maxLeft);
  // In a very narrow view the arrows share the width instead of overlapping: 20 pixels give two
  // arrows of 10 and no track.
  const int top = std::max(0, rc.bottom - kBarHeight), arrow = std::min(kBarHeight, rc.right / 2);
  b.bar = RECT{0, top, rc.right, rc.bottom};
  b.less = RECT{0, top, arrow, rc.bottom};
  b.more = RECT{rc.right - arrow, top, rc.right, rc.bottom};
  const int track = b.more.left - b.less.right;
  // The thumb covers the same share of the track as the view does of the columns, but at least
  // kMinThumb, unless the track itself is shorter.
  const int thumb = std::min(track, std::max(kMinThumb, track * rc.right / content));
  b.travel = track - thumb;
  const int at = b.less.right + b.travel * b.left / b.maxLeft;
  b.thumb = RECT{at, top, at + thumb, rc.bottom};
  return b;
}

// Where the rows end: above the scroll bar when it shows.
int RowsBottom(HWND h, const ListViewState* d) {
  RECT rc;
  GetClientRect(h, &rc);
  const HBar b = BarOf(h, d);
  return b.shown ? b.bar.top : rc.bottom;
}

void ScrollTo(HWND h, ListViewState* d, int left) {
  const HBar b = BarOf(h, d);
  left = std::clamp(left, 0, b.maxLeft);
  // Compared with the scroll in force rather than the stored one, so nothing is repainted when the
  // view would look the same.
  if (left == b.left) return;
  d->left = left;
  InvalidateRect(h, nullptr, true);
}

// Starts from the clamped scroll, not from d->left, which may be too large after the view grew.
// With 300 stored and a maximum of 200, a step of -20 gives 180 at once.
void ScrollBy(HWND h, ListViewState* d, int dx) { ScrollTo(h, d, BarOf(h, d).left + dx); }

// Room the first column gives an image before its text: the image and a
// gap on each side (0 without images).
int ImageRoom(const ListViewState* d) {
  int cx = 0, cy = 0;
  if (!d->small || !ImageListGetIconSize(d->small, &cx, &cy)) return 0;
  return kImageGap + cx + kImageGap;
}

int HeaderHeight(HWND h) { return (StyleOf(h) & LVS_NOCOLUMNHEADER) ? 0 : kHeaderHeight; }

// Takes the wide signed type so that an index from a WPARAM can be tested before it is narrowed to
// int.
bool ValidRow(const ListViewState* d, intptr_t i) {
  return i >= 0 && i < static_cast<intptr_t>(d->rows.size());
}

// nm must point to a structure that begins with an NMHDR, which is filled in here. SendMessage
// returns only after the parent has handled the notice, and its answer is passed on. Without a
// parent the answer is 0, which ChangeState takes as consent.
LRESULT Notify(HWND h, void* nm, uint32_t code) {
  auto* hdr = static_cast<NMHDR*>(nm);
  hdr->hwndFrom = h;
  hdr->idFrom = static_cast<uintptr_t>(GetDlgCtrlID(h));
  hdr->code = code;
  HWND p = GetParent(h);
  return p ? SendMessage(p, WM_NOTIFY, hdr->idFrom, reinterpret_cast<LPARAM>(nm)) : 0;
}

// Leaves the header empty for Notify to fill, and iSubItem at 0 for callers that need another
// column to set.
NMLISTVIEW ItemNotice(int item, uint32_t newState, uint32_t oldState, uint32_t changed, LPARAM data) {
  NMLISTVIEW nm{};
  nm.iItem = item;
  nm.uNewState = newState;
  nm.uOldState = oldState;
  nm.uChanged = changed;
  nm.lParam = data;
  return nm;
}

// Changes the state bits of one row with LVN_ITEMCHANGING (the parent may
// refuse) and LVN_ITEMCHANGED. The window's data may change under the
// notices, so it is looked up again after each.
bool ChangeState(HWND h, int i, uint32_t state, uint32_t mask) {
  ListViewState* d = StateOf<ListViewState>(h);
  if (!d || !ValidRow(d, i)) return false;
  uint32_t old = d->rows[static_cast<size_t>(i)].state;
  // Only bits in mask change: a focused row given LVIS_SELECTED in both state and mask ends up
  // focused and selected.
  uint32_t now = (old & ~mask) | (state & mask);
  // Nothing to change counts as success and sends no notices.
  if (now == old) return true;
  NMLISTVIEW nm = ItemNotice(i, now, old, LVIF_STATE, d->rows[static_cast<size_t>(i)].data);
  if (Notify(h, &nm, LVN_ITEMCHANGING)) return false;
  d = StateOf<ListViewState>(h);
  if (!d || !ValidRow(d, i)) return false;
  d->rows[static_cast<size_t>(i)].state = now;
  InvalidateRect(h, nullptr, true);
  // Built again because the parent may have changed the row's data while it answered
  // LVN_ITEMCHANGING.
  nm = ItemNotice(i, now, old, LVIF_STATE, d->rows[static_cast<size_t>(i)].data);
  Notify(h, &nm, LVN_ITEMCHANGED);
  return true;
}

// Sets state on row i (-1: every row); a single-selection view keeps one
// selected row and every view one focused row.
bool SetState(HWND h, int i, uint32_t state, uint32_t mask) {
  ListViewState* d = StateOf<ListViewState>(h);
  if (!d) return false;
  // Only focus and selection are kept per row; other bits asked for are dropped.
  mask &= LVIS_FOCUSED | LVIS_SELECTED;
  if (i == -1) {
    bool ok = true;
    // The state and the row count are read again on each pass, as the notices sent by ChangeState
    // may delete rows or end the window.
    for (int k = 0; StateOf<ListViewState>(h) && k < static_cast<int>(StateOf<ListViewState>(h)->rows.size());
         ++k) {
      // ChangeState stands before && ok so that it still runs for the remaining rows after one has
      // refused.
      ok = ChangeState(h, k, state, mask) && ok;
    }
    return ok;
  }
  if (!ValidRow(d, i)) return false;
  bool single = (StyleOf(h) & LVS_SINGLESEL) != 0;
  for (int k = 0; StateOf<ListViewState>(h) && k < static_cast<int>(StateOf<ListViewState>(h)->rows.size());
       ++k) {
    if (k == i) continue;
    uint32_t clear = 0;
    // Other rows lose a bit only when row i is being given it. Clearing focus or selection on row
    // i leaves the others alone.
    if ((mask & LVIS_FOCUSED) && (state & LVIS_FOCUSED)) clear |= LVIS_FOCUSED;
    if (single && (mask & LVIS_SELECTED) && (state & LVIS_SELECTED)) clear |= LVIS_SELECTED;
    if (clear && (StateOf<ListViewState>(h)->rows[static_cast<size_t>(k)].state & clear))
      ChangeState(h, k, 0, clear);
  }
  // Row i comes last, after the others have given up the state. ChangeState checks the index
  // again, since the notices may have removed the row.
  return ChangeState(h, i, state, mask);
}

int Compare(const std::string& a, const std::string& b) { return plat::AsciiCompareNoCase(a, b); }

// row must be valid, but col may be anything: a column the row has no cell for reads as empty.
std::string CellText(const ListViewState* d, int row, int col) {
  const Row& r = d->rows[static_cast<size_t>(row)];
  return col >= 0 && static_cast<size_t>(col) < r.cells.size() ? r.cells[static_cast<size_t>(col)]
                                                               : std::string();
}

// Copies text into a caller's buffer of cch bytes (terminated); the length copied.
int CopyOut(const std::string& s, char* buf, int cch) {
  if (!buf || cch <= 0) return 0;
  // One byte is kept for the terminator: "Hello" into a buffer of 4 becomes "Hel" and returns 3.
  size_t n = std::min(s.size(), static_cast<size_t>(cch - 1));
  std::memcpy(buf, s.data(), n);
  buf[n] = '\0';
  return static_cast<int>(n);
}

int TextWidth(HWND h, const std::string& s) {
  uintptr_t dc = GetDC(h);
  // Without a device context the width is estimated at 6 pixels a byte.
  if (!dc) return static_cast<int>(s.size()) * 6;
  uintptr_t font = static_cast<uintptr_t>(SendMessage(h, WM_GETFONT, 0, 0));
  // The same choice of font as in LvPaint, so that the measured width fits what is drawn.
  SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
  SIZE sz{0, 0};
  GetTextExtentPoint32(dc, s.c_str(), static_cast<int>(s.size()), &sz);
  ReleaseDC(h, dc);
  return sz.cx;
}

int InsertRow(HWND h, ListViewState* d, const LVITEM& it) {
  Row r;
  // One cell per column, and one even without columns, to hold the item's own text.
  r.cells.assign(std::max<size_t>(1, d->cols.size()), std::string());
  if ((it.mask & LVIF_TEXT) && it.pszText) r.cells[0] = it.pszText;
  if (it.mask & LVIF_PARAM) r.data = it.lParam;
  if (it.mask & LVIF_IMAGE) r.image = it.iImage;
  uint32_t st = StyleOf(h);
  // A negative index inserts at the front, one past the end appends.
  int at = std::clamp(it.iItem, 0, static_cast<int>(d->rows.size()));
  // A sorted view ignores the index asked for and places the row by its first cell. The scan stops
  // at the first row that must come after it, so equal texts stay in order of insertion.
  if (st & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) {
    bool desc = (st & LVS_SORTDESCENDING) != 0;
    at = 0;
    while (at < static_cast<int>(d->rows.size())) {
      int c = Compare(d->rows[static_cast<size_t>(at)].cells[0], r.cells[0]);
      if (desc ? c < 0 : c > 0) break;
      ++at;
    }
  }
  d->rows.insert(d->rows.begin() + at, std::move(r));
  InvalidateRect(h, nullptr, true);
  NMLISTVIEW nm = ItemNotice(at, 0, 0, 0, d->rows[static_cast<size_t>(at)].data);
  Notify(h, &nm, LVN_INSERTITEM);
  // The state is applied after the row is in place, so it goes through the same notices and focus
  // and selection rules as any later change. SetState fetches the view's data itself, because
  // LVN_INSERTITEM may have changed it.
  if ((it.mask & LVIF_STATE) && it.stateMask) SetState(h, at, it.state, it.stateMask);
  return at;
}

int RowAt(HWND h, const ListViewState* d, int y) {
  int hh = HeaderHeight(h);
  if (y < hh) return -1;
  // With a header of 20, top = 3 and y = 60, (60 - 20) / 17 = 2 gives row 5.
  int i = d->top + (y - hh) / kRowHeight;
  return ValidRow(d, i) ? i : -1;
}

// x counts from the start of the first column, not from the view's edge, so callers add the scroll
// first. A point beyond the last column gives -1.
int ColumnAt(const ListViewState* d, int x) {
  int left = 0;
  for (size_t c = 0; c < d->cols.size(); ++c) {
    if (x >= left && x < left + d->cols[c].width) return static_cast<int>(c);
    left += d->cols[c].width;
  }
  return -1;
}

// The scroll bar over the bottom of the view: raised arrows and thumb on
// the face colour; a disabled view's bar has grey arrows and no thumb.
void PaintBar(uintptr_t dc, const HBar& b, bool enabled) {
  internal::FillColor(dc, b.bar, GetSysColor(COLOR_BTNFACE));
  SetTextColor(dc, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  const std::pair<RECT, const char*> arrows[] = {{b.less, "\xE2\x97\x82"}, {b.more, "\xE2\x96\xB8"}};
  for (const auto& [r, glyph] : arrows) {
    internal::DrawEdge3D(dc, r, false);
    RECT tr = r;
    DrawText(dc, glyph, -1, &tr, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
  if (enabled) internal::DrawEdge3D(dc, b.thumb, false);
}

void Paint(HWND h, uintptr_t dc, const RECT& rc) {
  ListViewState* d = StateOf<ListViewState>(h);
  if (!d) return;
  bool enabled = IsWindowEnabled(h);
  bool focused = GetFocus() == h;
  bool fullRow = (d->exStyle & LVS_EX_FULLROWSELECT) != 0;
  internal::FillColor(dc, rc, GetSysColor(COLOR_WINDOW));
  const HBar bar = BarOf(h, d);
  // Headers, cells and focus rectangle are all laid out from here, so they scroll together.
  const int origin = -bar.left;  // where the first column starts
  int hh = HeaderHeight(h);
  if (hh) {
    int left = origin;
    for (const Column& c : d->cols) {
      RECT cell{left, 0, left + c.width, hh};
      internal::FillColor(dc, cell, GetSysColor(COLOR_BTNFACE));
      internal::DrawEdge3D(dc, cell, false);
      RECT tr{cell.left + kCellPad, 0, cell.right - kCellPad, hh};
      SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
      uint32_t align = c.fmt == LVCFMT_RIGHT ? DT_RIGHT : c.fmt == LVCFMT_CENTER ? DT_CENTER : 0;
      DrawText(dc, c.text.c_str(), -1, &tr,
               DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS | align);
      left += c.width;
    }
    // Carries the header's look on to the right edge when the columns end before it.
    if (left < rc.right) {
      RECT rest{left, 0, rc.right, hh};
      internal::FillColor(dc, rest, GetSysColor(COLOR_BTNFACE));
      internal::DrawEdge3D(dc, rest, false);
    }
  }
  const int imageRoom = ImageRoom(d);
  int imageCy = 0;
  if (imageRoom) ImageListGetIconSize(d->small, nullptr, &imageCy);
  const int rowsBottom = bar.shown ? bar.bar.top : rc.bottom;
  // The last row may reach below rowsBottom. That is harmless because the scroll bar is painted
  // after the rows and covers the overlap.
  for (int i = d->top, y = hh; i < static_cast<int>(d->rows.size()) && y < rowsBottom; ++i, y += kRowHeight) {
    const Row& r = d->rows[static_cast<size_t>(i)];
    // The selection shows only while the view has the focus, unless LVS_SHOWSELALWAYS is set.
    bool sel = (r.state & LVIS_SELECTED) && (focused || (StyleOf(h) & LVS_SHOWSELALWAYS));
    int left = origin;
    // A view without columns is drawn as if it had one, as wide as the view.
    for (size_t c = 0; c < std::max<size_t>(1, d->cols.size()); ++c) {
      int width = c < d->cols.size() ? d->cols[c].width : rc.right;
      RECT cell{left, y, left + width, y + kRowHeight};
      bool hilite = sel && (fullRow || c == 0);
      if (hilite) internal::FillColor(dc, cell, GetSysColor(COLOR_HIGHLIGHT));
      RECT tr{cell.left + kCellPad, y, cell.right - kCellPad, y + kRowHeight};
      if (c == 0 && imageRoom) {
        if (r.image >= 0) {
          ImageListDraw(d->small, r.image, dc, cell.left + kImageGap, y + (kRowHeight - imageCy) / 2,
                        ILD_TRANSPARENT);
        }
        // Text moves over for rows without an image too, so the first column stays aligned. With
        // images 16 wide the room is 2 + 16 + 2 = 20 and the text starts 22 pixels in.
        tr.left = cell.left + imageRoom + kImageGap;
      }
      SetTextColor(dc, !enabled ? GetSysColor(COLOR_GRAYTEXT)
                       : hilite ? GetSysColor(COLOR_HIGHLIGHTTEXT)
                                : GetSysColor(COLOR_WINDOWTEXT));
      int fmt = c < d->cols.size() ? d->cols[c].fmt : LVCFMT_LEFT;
      uint32_t align = fmt == LVCFMT_RIGHT ? DT_RIGHT : fmt == LVCFMT_CENTER ? DT_CENTER : 0;
      std::string text = c < r.cells.size() ? r.cells[c] : std::string();
      DrawText(dc, text.c_str(), -1, &tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS | align);
      left += width;
    }
    if (focused && (r.state & LVIS_FOCUSED)) {
      // After the cell loop, left is the right edge of the last column, so a full-row focus
      // rectangle spans all columns; otherwise it frames the first one.
      int right = fullRow ? left : (d->cols.empty() ? rc.right : origin + d->cols[0].width);
      internal::DrawFocusRect(dc, RECT{origin, y, right, y + kRowHeight});
    }
  }
  if (bar.shown) PaintBar(dc, bar, enabled);
}

// How many whole rows the view shows (at least one).
int VisibleRows(HWND h, const ListViewState* d) {
  // Example: a view 120 high with a 20 pixel header shows 100 / 17 = 5 whole rows, and 4 once the
  // scroll bar takes 16. The minimum of one keeps EnsureVisible working in a tiny view, where it
  // then puts the wanted row on top.
  return std::max(1, (RowsBottom(h, d) - HeaderHeight(h)) / kRowHeight);
}

void EnsureVisible(HWND h, ListViewState* d, int i) {
  int visible = VisibleRows(h, d);
  // Scrolls no farther than needed: a row above the view becomes the first, one below it the last
  // whole row. With 5 visible rows and top = 2, row 10 gives top = 10 - 5 + 1 = 6, showing 6 to
  // 10.
  if (i < d->top)
    d->top = i;
  else if (i >= d->top + visible)
    d->top = i - visible + 1;
  d->top = std::max(0, d->top);
  InvalidateRect(h, nullptr, true);
}

// A click on the scroll bar: an arrow scrolls a step, the track a view's
// width, and the thumb starts a drag that follows the pointer.
LRESULT BarClick(HWND h, ListViewState* d, const HBar& b, int x) {
  const int page = b.bar.right - b.bar.left;
  // The arrows are tested before the thumb, so what is left between them is track or thumb.
  if (x < b.less.right)
    ScrollBy(h, d, -kScrollLine);
  else if (x >= b.more.left)
    ScrollBy(h, d, kScrollLine);
  else if (x < b.thumb.left)
    ScrollBy(h, d, -page);
  else if (x >= b.thumb.right)
    ScrollBy(h, d, page);
  else {
    // Remembers both the pointer and the scroll at the start, from which DragThumb works out each
    // later position. The capture keeps mouse messages coming when the pointer leaves the view.
    d->dragX = x;
    d->dragLeft = b.left;
    SetCapture(h);
  }
  return 0;
}

LRESULT Click(HWND h, LPARAM l, bool dbl) {
  // Both words are sign-extended, since client coordinates may be negative.
  int x = static_cast<int16_t>(l & 0xFFFF), y = static_cast<int16_t>((l >> 16) & 0xFFFF);
  ListViewState* d = StateOf<ListViewState>(h);
  // The scroll bar leaves the focus and the selection as they are.
  if (d && IsWindowEnabled(h)) {
    const HBar bar = BarOf(h, d);
    if (bar.shown && y >= bar.bar.top) return BarClick(h, d, bar, x);
  }
  SetFocus(h);
  // Moving the focus sends messages whose handlers may change the view, so the state is fetched
  // again.
  d = StateOf<ListViewState>(h);
  if (!d || !IsWindowEnabled(h)) return 0;
  const int scrolledX = x + BarOf(h, d).left;  // in the columns' own coordinates
  if (y < HeaderHeight(h)) {
    int c = ColumnAt(d, scrolledX);
    // Only the first press of a double click reports the header, so a program that sorts on
    // LVN_COLUMNCLICK does not sort twice.
    if (c >= 0 && !(StyleOf(h) & LVS_NOSORTHEADER) && !dbl) {
      NMLISTVIEW nm = ItemNotice(-1, 0, 0, 0, 0);
      nm.iSubItem = c;
      Notify(h, &nm, LVN_COLUMNCLICK);
    }
    return 0;
  }
  int i = RowAt(h, d, y);
  // The second press of a double click leaves the states alone, as the first one has already set
  // them.
  if (!dbl) {
    if (i >= 0) {
      // A plain click selects the row alone and gives it the focus.
      for (int k = 0;
           StateOf<ListViewState>(h) && k < static_cast<int>(StateOf<ListViewState>(h)->rows.size()); ++k) {
        if (k != i) ChangeState(h, k, 0, LVIS_SELECTED);
      }
      SetState(h, i, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    } else {
      // A click below the rows clears the selection but not the focused row.
      SetState(h, -1, 0, LVIS_SELECTED);
    }
  }
  d = StateOf<ListViewState>(h);
  if (!d) return 0;
  NMITEMACTIVATE nm{};
  nm.iItem = i;
  // A click to the right of all columns is reported as sub-item 0.
  nm.iSubItem = std::max(0, ColumnAt(d, scrolledX));
  nm.ptAction = POINT{x, y};
  nm.lParam = i >= 0 ? d->rows[static_cast<size_t>(i)].data : 0;
  // Sent after the selection has changed, so the parent finds the new one when it asks.
  Notify(h, &nm, dbl ? NM_DBLCLK : NM_CLICK);
  return 0;
}

// The search begins after start, so -1 begins at row 0, and start must not be lower than that. A
// row has to meet every flag given; without flags the next row is returned.
int NextItem(const ListViewState* d, int start, uint32_t flags) {
  for (int i = start + 1; i < static_cast<int>(d->rows.size()); ++i) {
    uint32_t st = d->rows[static_cast<size_t>(i)].state;
    if ((flags & LVNI_SELECTED) && !(st & LVIS_SELECTED)) continue;
    if ((flags & LVNI_FOCUSED) && !(st & LVIS_FOCUSED)) continue;
    return i;
  }
  return -1;
}

LRESULT LvPaint(HWND h) {
  PAINTSTRUCT ps;
  uintptr_t dc = BeginPaint(h, &ps);
  if (dc) {
    RECT rc;
    GetClientRect(h, &rc);
    uintptr_t font = static_cast<uintptr_t>(SendMessage(h, WM_GETFONT, 0, 0));
    SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
    // Keeps text from painting its own background over the highlight or the header colour.
    SetBkMode(dc, TRANSPARENT);
    Paint(h, dc, rc);
  }
  // Also called when BeginPaint gave no device context, to keep the two calls paired.
  EndPaint(h, &ps);
  return 0;
}

// Up, Down, Home and End move the selection and the focus; Left and Right
// scroll the columns.
LRESULT LvKeyDown(HWND h, ListViewState* d, WPARAM w) {
  if (!d) return 0;
  NMLVKEYDOWN kd{};
  kd.wVKey = static_cast<uint16_t>(w);
  // The parent hears of every key, including those the view does nothing with, before the view
  // acts on it.
  Notify(h, &kd, LVN_KEYDOWN);
  d = StateOf<ListViewState>(h);
  // Handled before the test for rows, because the columns of an empty view can scroll too.
  if (d && (w == VK_LEFT || w == VK_RIGHT)) {
    ScrollBy(h, d, w == VK_LEFT ? -kScrollLine : kScrollLine);
    return 0;
  }
  if (!d || d->rows.empty()) return 0;
  // Movement starts from the focused row, not the selected one. With none focused cur is -1, and
  // both Down and Up arrive at row 0.
  int cur = NextItem(d, -1, LVNI_FOCUSED);
  int n = static_cast<int>(d->rows.size());
  int next = cur;
  if (w == VK_DOWN)
    next = std::min(n - 1, cur + 1);
  else if (w == VK_UP)
    next = std::max(0, cur - 1);
  else if (w == VK_HOME)
    next = 0;
  else if (w == VK_END)
    next = n - 1;
  else
    return 0;
  if (next < 0) next = 0;
  for (int k = 0; StateOf<ListViewState>(h) && k < static_cast<int>(StateOf<ListViewState>(h)->rows.size());
       ++k) {
    if (k != next) ChangeState(h, k, 0, LVIS_SELECTED);
  }
  SetState(h, next, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  // Fetched once more, as the notices for the state changes may have ended the window.
  if ((d = StateOf<ListViewState>(h))) EnsureVisible(h, d, next);
  return 0;
}

LRESULT LvSetExStyle(HWND h, ListViewState* d, WPARAM w, LPARAM l) {
  uint32_t old = d->exStyle;
  // A zero mask means all bits, so l replaces the whole style. Otherwise only the bits in w
  // change. The old style is returned.
  uint32_t mask = w ? static_cast<uint32_t>(w) : 0xFFFFFFFFu;
  d->exStyle = (old & ~mask) | (static_cast<uint32_t>(l) & mask);
  InvalidateRect(h, nullptr, true);
  return old;
}

LRESULT LvInsertColumn(HWND h, ListViewState* d, WPARAM w, LPARAM l) {
  auto* c = reinterpret_cast<const LVCOLUMN*>(l);
  if (!c) return -1;
  Column col;
  if ((c->mask & LVCF_TEXT) && c->pszText) col.text = c->pszText;
  if (c->mask & LVCF_WIDTH) col.width = std::max(0, c->cx);
  // A position past the end appends.
  size_t at = std::min<size_t>(w, d->cols.size());
  // The first column is always left-aligned, as Windows draws it.
  if ((c->mask & LVCF_FMT) && at != 0) col.fmt = c->fmt & 3;
  d->cols.insert(d->cols.begin() + static_cast<std::ptrdiff_t>(at), col);
  for (Row& r : d->rows) {
    // Each row gets an empty cell at the same place, so later texts move along with their columns:
    // {a, b} with a column inserted at 1 becomes {a, "", b}. The first column added to a view that
    // already has rows takes over their one cell.
    if (at > 0 && at <= r.cells.size())
      r.cells.insert(r.cells.begin() + static_cast<std::ptrdiff_t>(at), std::string());
    else if (r.cells.size() < d->cols.size())
      r.cells.resize(d->cols.size());
  }
  InvalidateRect(h, nullptr, true);
  return static_cast<LRESULT>(at);
}

LRESULT LvDeleteColumn(HWND h, ListViewState* d, WPARAM w) {
  if (w >= d->cols.size()) return 0;
  d->cols.erase(d->cols.begin() + static_cast<std::ptrdiff_t>(w));
  for (Row& r : d->rows) {
    // The last cell stays when the last column goes, which keeps the item's own text and the rule
    // that a row has at least one cell.
    if (w < r.cells.size() && r.cells.size() > 1)
      r.cells.erase(r.cells.begin() + static_cast<std::ptrdiff_t>(w));
  }
  InvalidateRect(h, nullptr, true);
  return 1;
}

// LVM_GETCOLUMN and LVM_SETCOLUMN.
LRESULT LvColumn(HWND h, ListViewState* d, uint32_t msg, WPARAM w, LPARAM l) {
  auto* c = reinterpret_cast<LVCOLUMN*>(l);
  if (!c || w >= d->cols.size()) return 0;
  Column& col = d->cols[w];
  if (msg == LVM_GETCOLUMN) {
    // The caller supplies the buffer in pszText and its size in cchTextMax; longer text is cut to
    // fit.
    if (c->mask & LVCF_TEXT) CopyOut(col.text, c->pszText, c->cchTextMax);
    if (c->mask & LVCF_WIDTH) c->cx = col.width;
    if (c->mask & LVCF_FMT) c->fmt = col.fmt;
  } else {
    if ((c->mask & LVCF_TEXT) && c->pszText) col.text = c->pszText;
    if (c->mask & LVCF_WIDTH) col.width = std::max(0, c->cx);
    // The first column keeps its left alignment here too. The mask of 3 leaves only the alignment
    // bits of the format.
    if ((c->mask & LVCF_FMT) && w != 0) col.fmt = c->fmt & 3;
    InvalidateRect(h, nullptr, true);
  }
  return 1;
}

LRESULT LvSetColumnWidth(HWND h, ListViewState* d, WPARAM w, LPARAM l) {
  if (w >= d->cols.size()) return 0;
  // The width is the low word read as signed, because the two automatic sizes are negative values.
  int cx = static_cast<int>(static_cast<int16_t>(l & 0xFFFF));
  if (cx == LVSCW_AUTOSIZE || cx == LVSCW_AUTOSIZE_USEHEADER) {
    // The texts are copied before measuring, as TextWidth sends a message to the window. The state
    // is then fetched again and the column checked once more.
    std::vector<std::string> texts;
    for (size_t i = 0; i < d->rows.size(); ++i)
      texts.push_back(CellText(d, static_cast<int>(i), static_cast<int>(w)));
    if (cx == LVSCW_AUTOSIZE_USEHEADER) texts.push_back(d->cols[w].text);
    int widest = 0;
    for (const std::string& s : texts) widest = std::max(widest, TextWidth(h, s));
    if (!(d = StateOf<ListViewState>(h)) || w >= d->cols.size()) return 0;
    bool header = cx == LVSCW_AUTOSIZE_USEHEADER;
    cx = widest + 2 * kCellPad;
    // Swaps the normal left padding for the offset Paint uses beside an image. With images 16 wide
    // this adds 20 + 2 - 6 = 16, so the text has 22 pixels before it and 6 after.
    if (w == 0 && ImageRoom(d)) cx += ImageRoom(d) + kImageGap - kCellPad;
    // The last column sized with its header also fills the rest of the view.
    if (header && w + 1 == d->cols.size()) {
      RECT rc;
      GetClientRect(h, &rc);
      int used = 0;
      for (size_t c = 0; c + 1 < d->cols.size(); ++c) used += d->cols[c].width;
      // In a view 300 wide whose other columns take 180, the last one becomes at least 120.
      cx = std::max(cx, rc.right - used);
    }
  }
  d->cols[w].width = std::max(0, cx);
  InvalidateRect(h, nullptr, true);
  return 1;
}

LRESULT LvDeleteItem(HWND h, ListViewState* d, WPARAM w) {
  intptr_t i = static_cast<intptr_t>(w);
  if (!ValidRow(d, i)) return 0;
  NMLISTVIEW nm = ItemNotice(static_cast<int>(i), 0, 0, 0, d->rows[static_cast<size_t>(i)].data);
  // Sent while the row still exists, so the parent can read it and release what its data refers
  // to.
  Notify(h, &nm, LVN_DELETEITEM);
  if (!(d = StateOf<ListViewState>(h)) || !ValidRow(d, i)) return 0;
  d->rows.erase(d->rows.begin() + i);
  // Keeps top on a row that exists: deleting one of 10 rows with top = 9 moves it to 8, and an
  // empty view goes back to 0.
  d->top = std::min(d->top, std::max(0, static_cast<int>(d->rows.size()) - 1));
  InvalidateRect(h, nullptr, true);
  return 1;
}

LRESULT LvDeleteAllItems(HWND h, ListViewState* d) {
  NMLISTVIEW nm = ItemNotice(-1, 0, 0, 0, 0);
  // A TRUE answer asks for no LVN_DELETEITEM per row.
  bool quiet = Notify(h, &nm, LVN_DELETEALLITEMS) != 0;
  // Takes the first row each time, so every LVN_DELETEITEM carries index 0. Rows the parent
  // deletes or adds in answer are accounted for, because the state is read again on each pass.
  while ((d = StateOf<ListViewState>(h)) && !d->rows.empty()) {
    if (!quiet) {
      NMLISTVIEW one = ItemNotice(0, 0, 0, 0, d->rows.front().data);
      Notify(h, &one, LVN_DELETEITEM);
      if (!(d = StateOf<ListViewState>(h)) || d->rows.empty()) break;
    }
    d->rows.erase(d->rows.begin());
  }
  // d is null here when a notice ended the window.
  if (d) d->top = 0;
  InvalidateRect(h, nullptr, true);
  return 1;
}

// LVM_SETITEM and LVM_SETITEMTEXT.
LRESULT LvSetItem(HWND h, ListViewState* d, uint32_t msg, WPARAM w, LPARAM l) {
  auto* it = reinterpret_cast<const LVITEM*>(l);
  // LVM_SETITEMTEXT passes the row in w, LVM_SETITEM inside the structure. Without a structure the
  // row becomes -1, and the check below refuses it.
  int i = msg == LVM_SETITEMTEXT ? static_cast<int>(w) : (it ? it->iItem : -1);
  if (!it || !ValidRow(d, i) || it->iSubItem < 0 ||
      (!d->cols.empty() && it->iSubItem >= static_cast<int>(d->cols.size())) ||
      (d->cols.empty() && it->iSubItem > 0)) {
    return 0;
  }
  Row& r = d->rows[static_cast<size_t>(i)];
  // LVM_SETITEMTEXT sets the text whatever the mask says. A null text empties the cell, and a row
  // with too few cells grows to reach the column.
  if ((msg == LVM_SETITEMTEXT || (it->mask & LVIF_TEXT))) {
    if (r.cells.size() <= static_cast<size_t>(it->iSubItem))
      r.cells.resize(static_cast<size_t>(it->iSubItem) + 1);
    r.cells[static_cast<size_t>(it->iSubItem)] = it->pszText ? it->pszText : "";
  }
  // Data, image and state belong to the whole row, so they are taken only with sub-item 0.
  if (msg == LVM_SETITEM && (it->mask & LVIF_PARAM) && it->iSubItem == 0) r.data = it->lParam;
  if (msg == LVM_SETITEM && (it->mask & LVIF_IMAGE) && it->iSubItem == 0) r.image = it->iImage;
  InvalidateRect(h, nullptr, true);
  // Must stay last: the notices from SetState may move or remove rows, after which r would no
  // longer be valid.
  if (msg == LVM_SETITEM && (it->mask & LVIF_STATE) && it->iSubItem == 0)
    SetState(h, i, it->state, it->stateMask);
  return 1;
}

LRESULT LvGetItem(const ListViewState* d, LPARAM l) {
  auto* it = reinterpret_cast<LVITEM*>(l);
  if (!it || !ValidRow(d, it->iItem)) return 0;
  const Row& r = d->rows[static_cast<size_t>(it->iItem)];
  if (it->mask & LVIF_TEXT) CopyOut(CellText(d, it->iItem, it->iSubItem), it->pszText, it->cchTextMax);
  if (it->mask & LVIF_PARAM) it->lParam = r.data;
  // Only the bits named in stateMask are reported, so a caller that leaves it zero gets none.
  if (it->mask & LVIF_STATE) it->state = r.state & it->stateMask;
  if (it->mask & LVIF_IMAGE) it->iImage = r.image;
  return 1;
}

LRESULT LvFindItem(const ListViewState* d, WPARAM w, LPARAM l) {
  auto* fi = reinterpret_cast<const LVFINDINFO*>(l);
  if (!fi) return -1;
  int n = static_cast<int>(d->rows.size());
  int start = static_cast<int>(static_cast<intptr_t>(w));
  // A start outside the rows searches from the first one.
  if (start < -1 || start >= n) start = -1;
  for (int k = 1; k <= n; ++k) {
    int i = start + k;
    if (i >= n) {
      // With 5 rows and start = 3, wrapping tries 4, 0, 1, 2, 3; without LVFI_WRAP only row 4 is
      // tried.
      if (!(fi->flags & LVFI_WRAP)) break;
      i -= n;
    }
    const Row& r = d->rows[static_cast<size_t>(i)];
    // A search by data takes precedence: the text is not looked at when LVFI_PARAM is set.
    if (fi->flags & LVFI_PARAM) {
      if (r.data == fi->lParam) return i;
    } else if ((fi->flags & (LVFI_STRING | LVFI_PARTIAL)) && fi->psz) {
      std::string want = fi->psz;
      // A partial match cuts the row's text to the length of the wanted one before comparing, so a
      // shorter text cannot match.
      std::string have = (fi->flags & LVFI_PARTIAL) ? r.cells[0].substr(0, want.size()) : r.cells[0];
      if (Compare(have, want) == 0) return i;
    }
  }
  return -1;
}

LRESULT LvSortItems(HWND h, ListViewState* d, WPARAM w, LPARAM l) {
  auto cmp = reinterpret_cast<PFNLVCOMPARE>(l);
  if (!cmp) return 0;
  LPARAM arg = static_cast<LPARAM>(w);
  // The callback may not touch the view meanwhile; sort a copy.
  std::vector<Row> rows = d->rows;
  // The callback sees only the data values and w, and must order them consistently. Whole rows
  // move, so selection, focus and image stay with their item, and rows that compare equal keep
  // their order.
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const Row& a, const Row& b) { return cmp(a.data, b.data, arg) < 0; });
  if (!(d = StateOf<ListViewState>(h))) return 0;
  d->rows = std::move(rows);
  InvalidateRect(h, nullptr, true);
  return 1;
}

// The thumb follows the pointer while dragged, in proportion to its travel;
// false when no drag is under way.
bool DragThumb(HWND h, ListViewState* d, uint32_t msg, LPARAM l) {
  // false lets ListViewProc pass the message on to DefWindowProc.
  if (!d || d->dragX < 0) return false;
  // Losing the capture ends the drag as well, in case the button is released where the view does
  // not hear of it.
  if (msg == WM_LBUTTONUP || GetCapture() != h) {
    d->dragX = -1;
    if (GetCapture() == h) ReleaseCapture();
    return true;
  }
  const HBar b = BarOf(h, d);
  // Signed, because a captured pointer may lie to the left of the view.
  const int x = static_cast<int16_t>(l & 0xFFFF);
  // Measured from the start of the drag, so rounding does not add up from move to move. With
  // maxLeft = 200, travel = 84 and a start at 100, a move of 21 pixels scrolls to 100 + 21 * 200 /
  // 84 = 150. No travel means the thumb fills the track and cannot move.
  if (b.travel > 0) ScrollTo(h, d, d->dragLeft + (x - d->dragX) * b.maxLeft / b.travel);
  return true;
}

// LVM_SCROLL: dx pixels sideways, dy pixels down in whole rows.
LRESULT LvScroll(HWND h, ListViewState* d, WPARAM w, LPARAM l) {
  ScrollBy(h, d, static_cast<int>(static_cast<intptr_t>(w)));
  if (l != 0 && !d->rows.empty()) {
    // The last top that still fills the view: 20 rows with 5 visible give 15.
    const int last = std::max(0, static_cast<int>(d->rows.size()) - VisibleRows(h, d));
    // The division drops part rows: 40 pixels move 2 rows, 10 pixels none.
    d->top = std::clamp(d->top + static_cast<int>(l) / kRowHeight, 0, last);
    InvalidateRect(h, nullptr, true);
  }
  return 1;
}

// Window messages are dealt with first and may arrive while d is null, so their handlers check or
// fetch the state themselves. The LVM_* handlers below are reached only with a state present and
// use d without testing it at first.
LRESULT ListViewProc(HWND h, uint32_t msg, WPARAM w, LPARAM l) {
  ListViewState* d = StateOf<ListViewState>(h);
  switch (msg) {
    case WM_NCCREATE:
      MakeState<ListViewState>(h);
      return DefWindowProc(h, msg, w, l);
    case WM_NCDESTROY:
      FreeState<ListViewState>(h);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_PAINT:
      return LvPaint(h);
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // The highlight and the focus rectangle depend on the focus, so the rows must be drawn
      // again.
      InvalidateRect(h, nullptr, true);
      return DefWindowProc(h, msg, w, l);
    case WM_LBUTTONDOWN:
      return Click(h, l, false);
    case WM_LBUTTONDBLCLK:
      return Click(h, l, true);
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
      return DragThumb(h, d, msg, l) ? 0 : DefWindowProc(h, msg, w, l);
    case WM_KEYDOWN:
      return LvKeyDown(h, d, w);
    default:
      break;
  }
  if (!d || msg < LVM_FIRST || msg > LVM_FIRST + 0xFF) return DefWindowProc(h, msg, w, l);
  switch (msg) {
    case LVM_SETIMAGELIST: {
      if (w != LVSIL_SMALL) return 0;  // report rows draw only the small images
      HIMAGELIST previous = d->small;
      d->small = static_cast<HIMAGELIST>(l);
      InvalidateRect(h, nullptr, true);
      return static_cast<LRESULT>(previous);
    }
    case LVM_GETITEMCOUNT:
      return static_cast<LRESULT>(d->rows.size());
    case LVM_SETITEMCOUNT:
      // Only sets memory aside: no rows are added and LVM_GETITEMCOUNT stays the same.
      d->rows.reserve(std::min<size_t>(w, kMaxReservedRows));
      return 1;
    case LVM_SETEXTENDEDLISTVIEWSTYLE:
      return LvSetExStyle(h, d, w, l);
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
      return d->exStyle;
    case LVM_INSERTCOLUMN:
      return LvInsertColumn(h, d, w, l);
    case LVM_DELETECOLUMN:
      return LvDeleteColumn(h, d, w);
    case LVM_GETCOLUMN:
    case LVM_SETCOLUMN:
      return LvColumn(h, d, msg, w, l);
    case LVM_GETCOLUMNWIDTH:
      return w < d->cols.size() ? d->cols[w].width : 0;
    case LVM_SETCOLUMNWIDTH:
      return LvSetColumnWidth(h, d, w, l);
    case LVM_INSERTITEM: {
      auto* it = reinterpret_cast<const LVITEM*>(l);
      // A new item is always a whole row, so a sub-item is refused.
      if (!it || it->iSubItem != 0) return -1;
      return InsertRow(h, d, *it);
    }
    case LVM_DELETEITEM:
      return LvDeleteItem(h, d, w);
    case LVM_DELETEALLITEMS:
      return LvDeleteAllItems(h, d);
    case LVM_SETITEM:
    case LVM_SETITEMTEXT:
      return LvSetItem(h, d, msg, w, l);
    case LVM_GETITEM:
      return LvGetItem(d, l);
    case LVM_GETITEMTEXT: {
      auto* it = reinterpret_cast<LVITEM*>(l);
      if (!it || !ValidRow(d, static_cast<intptr_t>(w))) return 0;
      return CopyOut(CellText(d, static_cast<int>(w), it->iSubItem), it->pszText, it->cchTextMax);
    }
    case LVM_SETITEMSTATE: {
      auto* it = reinterpret_cast<const LVITEM*>(l);
      if (!it) return 0;
      // w = -1 survives the casts and reaches SetState as "every row".
      return SetState(h, static_cast<int>(static_cast<intptr_t>(w)), it->state, it->stateMask) ? 1 : 0;
    }
    case LVM_GETITEMSTATE:
      return ValidRow(d, static_cast<intptr_t>(w)) ? d->rows[w].state & static_cast<uint32_t>(l) : 0;
    case LVM_GETSELECTEDCOUNT:
      return std::count_if(d->rows.begin(), d->rows.end(),
                           [](const Row& r) { return (r.state & LVIS_SELECTED) != 0; });
    case LVM_GETNEXTITEM: {
      int start = static_cast<int>(static_cast<intptr_t>(w));
      // NextItem looks at start + 1 first, so anything lower than -1 would make a negative index.
      if (start < -1) start = -1;
      return NextItem(d, start, static_cast<uint32_t>(l));
    }
    case LVM_FINDITEM:
      return LvFindItem(d, w, l);
    case LVM_SORTITEMS:
      return LvSortItems(h, d, w, l);
    case LVM_SCROLL:
      return LvScroll(h, d, w, l);
    case LVM_ENSUREVISIBLE:
      if (!ValidRow(d, static_cast<intptr_t>(w))) return 0;
      EnsureVisible(h, d, static_cast<int>(w));
      return 1;
    default:
      return DefWindowProc(h, msg, w, l);
  }
}

}  // namespace

namespace internal {
void RegisterListViewClass() {
  // CS_DBLCLKS is needed for WM_LBUTTONDBLCLK to arrive; without it a double click would come as
  // two plain presses and NM_DBLCLK would not be sent.
  RegisterControlClass(WC_LISTVIEW, ListViewProc, COLOR_WINDOW + 1, CS_GLOBALCLASS | CS_DBLCLKS);
}
}  // namespace internal

}  // namespace plat
