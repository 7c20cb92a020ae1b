// The list view in report mode: cells, sorting, search, item data, selection
// with its notices (a parent can refuse a change), clicks, column widths and
// the scroll bar of columns wider than the view.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "plat/thread.h"
#include "plat/uictl.h"
#include "plat/uidlg.h"
#include "plat/uitest.h"

using namespace plat;
namespace ut = plat::uitest;

namespace {

struct Notice {
  uint32_t code;
  int item;
  uint32_t newState, oldState;
  int subItem = 0;
};
std::vector<Notice> gNotices;
bool gRefuseChanges = false;

LRESULT HostProc(HWND h, uint32_t m, WPARAM w, LPARAM l) {
  if (m == WM_NOTIFY) {
    auto* hdr = reinterpret_cast<const NMHDR*>(l);
    Notice n{hdr->code, -1, 0, 0};
    if (hdr->code == NM_CLICK || hdr->code == NM_DBLCLK) {
      n.item = reinterpret_cast<const NMITEMACTIVATE*>(l)->iItem;
      n.subItem = reinterpret_cast<const NMITEMACTIVATE*>(l)->iSubItem;
    } else if (hdr->code != LVN_KEYDOWN) {
      auto* nm = reinterpret_cast<const NMLISTVIEW*>(l);
      n.item = nm->iItem;
      n.newState = nm->uNewState;
      n.oldState = nm->uOldState;
      n.subItem = nm->iSubItem;
    }
    gNotices.push_back(n);
    return hdr->code == LVN_ITEMCHANGING && gRefuseChanges;
  }
  return DefWindowProc(h, m, w, l);
}

struct ListViewTest : ::testing::Test {
  HWND host = 0, lv = 0;
  void SetUp() override {
    WNDCLASS wc;
    wc.lpszClassName = "LvHost";
    wc.lpfnWndProc = HostProc;
    RegisterClass(wc);
    gNotices.clear();
    gRefuseChanges = false;
    host = CreateWindowEx(0, "LvHost", "host", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, 0, 0, nullptr, nullptr);
    lv = CreateWindowEx(0, WC_LISTVIEW, "", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SINGLESEL, 10, 10, 330,
                        120, host, 1000, nullptr, nullptr);
    ASSERT_NE(lv, 0u);
  }
  void TearDown() override {
    DestroyWindow(host);
    ut::Pump();
  }
  void AddColumn(int at, const char* text, int fmt, int cx) {
    LVCOLUMN c;
    c.mask = LVCF_TEXT | LVCF_FMT | LVCF_WIDTH;
    c.pszText = const_cast<char*>(text);
    c.fmt = fmt;
    c.cx = cx;
    ASSERT_EQ(SendMessage(lv, LVM_INSERTCOLUMN, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&c)), at);
  }
  int AddRow(int at, const char* a, const char* b, LPARAM data) {
    LVITEM it;
    it.mask = LVIF_TEXT | LVIF_PARAM;
    it.iItem = at;
    it.pszText = const_cast<char*>(a);
    it.lParam = data;
    int i = static_cast<int>(SendMessage(lv, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&it)));
    LVITEM sub;
    sub.iSubItem = 1;
    sub.pszText = const_cast<char*>(b);
    EXPECT_EQ(SendMessage(lv, LVM_SETITEMTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&sub)), 1);
    return i;
  }
  int RowY(int row) { return 20 + row * 17 + 8; }
  std::vector<uint32_t> Codes() {
    std::vector<uint32_t> v;
    for (const Notice& n : gNotices) v.push_back(n.code);
    return v;
  }
};

TEST_F(ListViewTest, CellsSearchDataAndSorting) {
  AddColumn(0, "Code", LVCFMT_RIGHT, 60);
  AddColumn(1, "Description", LVCFMT_LEFT, 200);
  SendMessage(lv, LVM_SETITEMCOUNT, 3, 0);
  EXPECT_EQ(AddRow(0, "0x57", "Wrong parameter", 87), 0);
  EXPECT_EQ(AddRow(1, "0x5", "Access denied", 5), 1);
  EXPECT_EQ(AddRow(1, "0x2", "Not found", 2), 1) << "inserted before the second row";
  EXPECT_EQ(ut::ListRowCount(lv), 3);
  EXPECT_EQ(ut::ListCell(lv, 0, 0), "0x57");
  EXPECT_EQ(ut::ListCell(lv, 1, 1), "Not found");
  EXPECT_EQ(ut::ListCell(lv, 2, 1), "Access denied");
  // Outside the table: empty, and refused writes change nothing.
  EXPECT_EQ(ut::ListCell(lv, 3, 0), "");
  EXPECT_EQ(ut::ListCell(lv, 0, 5), "");
  LVITEM bad;
  bad.iSubItem = 2;
  bad.pszText = const_cast<char*>("x");
  EXPECT_EQ(SendMessage(lv, LVM_SETITEMTEXT, 0, reinterpret_cast<LPARAM>(&bad)), 0);
  EXPECT_EQ(SendMessage(lv, LVM_SETITEMTEXT, 7, reinterpret_cast<LPARAM>(&bad)), 0);
  // The first column stays left-aligned whatever was asked.
  LVCOLUMN c;
  c.mask = LVCF_FMT;
  SendMessage(lv, LVM_GETCOLUMN, 0, reinterpret_cast<LPARAM>(&c));
  EXPECT_EQ(c.fmt, LVCFMT_LEFT);

  // A short buffer gets a terminated prefix.
  char small[4];
  LVITEM get;
  get.iSubItem = 1;
  get.pszText = small;
  get.cchTextMax = sizeof small;
  EXPECT_EQ(SendMessage(lv, LVM_GETITEMTEXT, 2, reinterpret_cast<LPARAM>(&get)), 3);
  EXPECT_STREQ(small, "Acc");

  struct Find {
    uint32_t flags;
    const char* text;
    LPARAM data;
    int start;
    int want;
  } finds[] = {
      {LVFI_STRING, "0X5", 0, -1, 2},  // whole text, any case
      {LVFI_STRING, "0x", 0, -1, -1},  // no partial match without LVFI_PARTIAL
      {LVFI_PARTIAL | LVFI_STRING, "0x", 0, 0, 1},
      {LVFI_STRING, "0x57", 0, 0, -1},  // starts after the given row
      {LVFI_STRING | LVFI_WRAP, "0x57", 0, 0, 0},
      {LVFI_PARAM, nullptr, 87, -1, 0},
      {LVFI_PARAM, nullptr, 99, -1, -1},
  };
  for (const Find& f : finds) {
    LVFINDINFO fi;
    fi.flags = f.flags;
    fi.psz = f.text;
    fi.lParam = f.data;
    EXPECT_EQ(SendMessage(lv, LVM_FINDITEM, static_cast<WPARAM>(f.start), reinterpret_cast<LPARAM>(&fi)),
              f.want)
        << (f.text ? f.text : "param") << " from " << f.start;
  }

  // Sorting by the caller's order of item data, descending.
  SendMessage(lv, LVM_SORTITEMS, 0, reinterpret_cast<LPARAM>(+[](LPARAM a, LPARAM b, LPARAM) {
                return a > b ? -1 : a < b ? 1 : 0;
              }));
  EXPECT_EQ(ut::ListCell(lv, 0, 1), "Wrong parameter");
  EXPECT_EQ(ut::ListCell(lv, 1, 1), "Access denied");
  EXPECT_EQ(ut::ListCell(lv, 2, 1), "Not found");

  // A sorted view places rows by their text.
  HWND sorted = CreateWindowEx(0, WC_LISTVIEW, "", WS_CHILD | LVS_REPORT | LVS_SORTDESCENDING, 0, 0, 100, 100,
                               host, 1001, nullptr, nullptr);
  for (const char* t : {"beta", "Alpha", "gamma", "alpha"}) {
    LVITEM it;
    it.mask = LVIF_TEXT;
    it.iItem = 0;
    it.pszText = const_cast<char*>(t);
    SendMessage(sorted, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&it));
  }
  std::vector<std::string> order;
  for (int i = 0; i < ut::ListRowCount(sorted); ++i) order.push_back(ut::ListCell(sorted, i, 0));
  EXPECT_EQ(order, (std::vector<std::string>{"gamma", "beta", "Alpha", "alpha"}));
}

TEST_F(ListViewTest, SelectionByClickKeysAndMessagesWithNotices) {
  AddColumn(0, "Code", LVCFMT_LEFT, 60);
  AddColumn(1, "Description", LVCFMT_LEFT, 200);
  for (int i = 0; i < 4; ++i) AddRow(i, ("r" + std::to_string(i)).c_str(), "d", i);
  gNotices.clear();

  ut::ClickAt(lv, 100, RowY(2));  // on a sub-item: still the row
  ut::Pump();
  EXPECT_EQ(ut::ListSelectedRows(lv), std::vector<int>{2});
  EXPECT_TRUE(ut::HasFocus(lv));
  EXPECT_EQ(SendMessage(lv, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), 2);
  EXPECT_EQ(Codes(), (std::vector<uint32_t>{LVN_ITEMCHANGING, LVN_ITEMCHANGED, NM_CLICK}));
  EXPECT_EQ(gNotices[1].item, 2);
  EXPECT_EQ(gNotices[1].newState, LVIS_SELECTED | LVIS_FOCUSED);
  EXPECT_EQ(gNotices[1].oldState, 0u);

  // Single selection: picking another row takes it from the first.
  gNotices.clear();
  ut::Key(VK_DOWN);
  ut::Pump();
  EXPECT_EQ(ut::ListSelectedRows(lv), std::vector<int>{3});
  bool sawDeselect = false;
  for (const Notice& n : gNotices) {
    sawDeselect |= n.code == LVN_ITEMCHANGED && n.item == 2 && !(n.newState & LVIS_SELECTED);
  }
  EXPECT_TRUE(sawDeselect);
  LVITEM st;
  st.state = LVIS_SELECTED;
  st.stateMask = LVIS_SELECTED;
  SendMessage(lv, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&st));
  EXPECT_EQ(ut::ListSelectedRows(lv), std::vector<int>{0});
  EXPECT_EQ(SendMessage(lv, LVM_GETSELECTEDCOUNT, 0, 0), 1);

  // The parent refuses: nothing changes, no LVN_ITEMCHANGED.
  gNotices.clear();
  gRefuseChanges = true;
  ut::ClickAt(lv, 10, RowY(1));
  ut::Pump();
  EXPECT_EQ(ut::ListSelectedRows(lv), std::vector<int>{0});
  for (const Notice& n : gNotices) EXPECT_NE(n.code, LVN_ITEMCHANGED);
  gRefuseChanges = false;

  // Double click, a click below the rows (clears), and a disabled view.
  gNotices.clear();
  PostMessage(lv, WM_LBUTTONDBLCLK, 0, (RowY(1) << 16) | 10);
  ut::Pump();
  ASSERT_FALSE(gNotices.empty());
  EXPECT_EQ(gNotices.back().code, NM_DBLCLK);
  EXPECT_EQ(gNotices.back().item, 1);
  ut::ClickAt(lv, 10, 110);
  ut::Pump();
  EXPECT_TRUE(ut::ListSelectedRows(lv).empty());
  EnableWindow(lv, false);
  ut::ClickAt(lv, 10, RowY(1));
  ut::Pump();
  EXPECT_TRUE(ut::ListSelectedRows(lv).empty());
}

TEST_F(ListViewTest, AutosizeFitsContentAndHeader) {
  AddColumn(0, "A", LVCFMT_LEFT, 10);
  AddColumn(1, "A rather long column header", LVCFMT_LEFT, 10);
  AddRow(0, "a much longer cell text than the header", "x", 0);
  SendMessage(lv, LVM_SETCOLUMNWIDTH, 0, LVSCW_AUTOSIZE);
  int content = static_cast<int>(SendMessage(lv, LVM_GETCOLUMNWIDTH, 0, 0));
  SendMessage(lv, LVM_SETCOLUMNWIDTH, 1, LVSCW_AUTOSIZE);
  int narrow = static_cast<int>(SendMessage(lv, LVM_GETCOLUMNWIDTH, 1, 0));
  SendMessage(lv, LVM_SETCOLUMNWIDTH, 1, LVSCW_AUTOSIZE_USEHEADER);
  int withHeader = static_cast<int>(SendMessage(lv, LVM_GETCOLUMNWIDTH, 1, 0));
  EXPECT_GT(content, 150);
  EXPECT_LT(narrow, 40);
  EXPECT_GT(withHeader, narrow + 80);
  // The deleted rows and a destroyed view answer harmlessly.
  EXPECT_EQ(SendMessage(lv, LVM_DELETEALLITEMS, 0, 0), 1);
  EXPECT_EQ(ut::ListRowCount(lv), 0);
  DestroyWindow(lv);
  EXPECT_EQ(ut::ListRowCount(lv), 0);
  EXPECT_EQ(ut::ListCell(lv, 0, 0), "");
}

// Columns wider than the view get a scroll bar along its bottom: the arrows,
// the track, the thumb, the Left and Right keys and LVM_SCROLL bring every
// column into view, within the columns' range, and clicks land on the
// columns as scrolled. Without it the end of a long cell was cut at the
// view's edge, out of reach.
TEST_F(ListViewTest, ColumnsWiderThanTheViewScrollIntoView) {
  SetWindowLongPtr(lv, GWL_STYLE, GetWindowLongPtr(lv, GWL_STYLE) | LVS_SHOWSELALWAYS);
  AddColumn(0, "Code", LVCFMT_LEFT, 60);
  AddColumn(1, "Description", LVCFMT_LEFT, 200);
  AddRow(0, "", "d", 0);
  AddRow(1, "", "d", 1);
  LVITEM sel;
  sel.state = sel.stateMask = LVIS_SELECTED;
  SendMessage(lv, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&sel));
  const COLORREF hilite = GetSysColor(COLOR_HIGHLIGHT), window = GetSysColor(COLOR_WINDOW);
  const uint16_t barY = 120 - 8;
  const int rightArrowX = 330 - 8, leftArrowX = 8;
  auto repaint = [&] {
    RedrawWindow(host, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    ut::Pump();
  };
  auto pixel = [&](int x, int y) {
    HDC dc = GetDC(lv);
    COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(lv, dc);
    return c;
  };
  // Columns that fit: no bar, and the keys have nothing to scroll.
  repaint();
  EXPECT_EQ(pixel(165, barY), window);
  SetFocus(lv);
  ut::Key(VK_RIGHT);
  repaint();
  EXPECT_EQ(pixel(59, RowY(0)), hilite) << "the first column in place";

  // The first column 300 wide: 500 in all, 170 more than the view. The
  // scroll as shown is where the selected first row's highlight ends.
  LVCOLUMN wide;
  wide.mask = LVCF_WIDTH;
  wide.cx = 300;
  SendMessage(lv, LVM_SETCOLUMN, 0, reinterpret_cast<LPARAM>(&wide));
  auto scrolled = [&] {
    repaint();
    int x = 0;
    while (x < 330 && pixel(x, RowY(0)) == hilite) ++x;
    return 300 - x;
  };
  EXPECT_EQ(scrolled(), 0);
  EXPECT_EQ(pixel(165, barY), GetSysColor(COLOR_BTNFACE)) << "the bar shows";
  auto at = [&](int x) { return static_cast<LPARAM>(MakeLong(static_cast<uint16_t>(x), barY)); };
  auto drag = [&](int from, int to) {
    PostMessage(lv, WM_LBUTTONDOWN, 1, at(from));
    PostMessage(lv, WM_MOUSEMOVE, 1, at(to));
    PostMessage(lv, WM_LBUTTONUP, 0, at(to));
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    int want;
  } steps[] = {
      {"Right", [] { ut::Key(VK_RIGHT); }, 20},
      {"Left", [] { ut::Key(VK_LEFT); }, 0},
      {"Left at the start", [] { ut::Key(VK_LEFT); }, 0},
      {"right arrow", [&] { ut::ClickAt(lv, rightArrowX, barY); }, 20},
      {"track right of the thumb", [&] { ut::ClickAt(lv, 300, barY); }, 170},
      {"right arrow at the end", [&] { ut::ClickAt(lv, rightArrowX, barY); }, 170},
      {"left arrow", [&] { ut::ClickAt(lv, leftArrowX, barY); }, 150},
      {"track left of the thumb", [&] { ut::ClickAt(lv, 20, barY); }, 0},
      {"LVM_SCROLL past the end", [&] { SendMessage(lv, LVM_SCROLL, 1000, 0); }, 170},
      {"LVM_SCROLL back", [&] { SendMessage(lv, LVM_SCROLL, static_cast<WPARAM>(-50), 0); }, 120},
      // The thumb (196 of a 298 track, 102 of travel for 170) at 16 + 72.
      {"thumb dragged to the start", [&] { drag(150, 0); }, 0},
      {"thumb dragged 51 right", [&] { drag(100, 151); }, 85},
      {"a move after the drag", [&] { PostMessage(lv, WM_MOUSEMOVE, 1, at(300)); }, 85},
  };
  for (const Step& s : steps) {
    s.act();
    ut::Pump();
    EXPECT_EQ(scrolled(), s.want) << s.what;
  }
  EXPECT_NE(GetCapture(), lv) << "the drag let the pointer go";
  EXPECT_EQ(ut::ListSelectedRows(lv), std::vector<int>{0}) << "the bar leaves the selection";

  // Clicks land on the columns as scrolled: x 250 is the second column now.
  gNotices.clear();
  ut::ClickAt(lv, 250, RowY(1));
  ut::ClickAt(lv, 250, 10);
  ut::Pump();
  ASSERT_GE(gNotices.size(), 2u);
  EXPECT_EQ(gNotices[gNotices.size() - 2].code, NM_CLICK);
  EXPECT_EQ(gNotices[gNotices.size() - 2].item, 1);
  EXPECT_EQ(gNotices[gNotices.size() - 2].subItem, 1);
  EXPECT_EQ(gNotices.back().code, LVN_COLUMNCLICK);
  EXPECT_EQ(gNotices.back().subItem, 1);

  // A long cell sized to its text: cut at the edge before scrolling, whole
  // after, its last letter ending a cell's padding short of the edge.
  const std::string text(60, 'W');
  LVITEM cell;
  cell.iSubItem = 1;
  cell.pszText = const_cast<char*>(text.c_str());
  SendMessage(lv, LVM_SETITEMTEXT, 1, reinterpret_cast<LPARAM>(&cell));
  SendMessage(lv, LVM_SETCOLUMNWIDTH, 1, LVSCW_AUTOSIZE);
  auto lastInk = [&] {
    repaint();
    int last = -1;
    for (int x = 0; x < 330; ++x)
      for (int y = RowY(1) - 6; y <= RowY(1) + 6; ++y)
        if (pixel(x, y) != window && pixel(x, y) != hilite) last = x;
    return last;
  };
  SendMessage(lv, LVM_SCROLL, static_cast<WPARAM>(-10000), 0);
  EXPECT_GE(lastInk(), 326) << "runs to the edge";
  SendMessage(lv, LVM_SCROLL, 10000, 0);
  EXPECT_GE(lastInk(), 330 - 6 - 4);
  EXPECT_LT(lastInk(), 330 - 6) << "the whole text in view";

  // Narrowed again: the bar goes and the view is back at its start.
  wide.cx = 60;
  SendMessage(lv, LVM_SETCOLUMN, 0, reinterpret_cast<LPARAM>(&wide));
  SendMessage(lv, LVM_SETCOLUMNWIDTH, 1, 200);
  repaint();
  EXPECT_EQ(pixel(165, barY), window);
  EXPECT_EQ(pixel(57, RowY(1)), hilite) << "the clicked row's first column from the start";
  EXPECT_EQ(pixel(62, RowY(1)), window);
}

// Three 16 x 16 images side by side: a square of red, green and blue on
// white (the mask colour).
HBITMAP ThreeImages() {
  HDC screen = GetDC(0);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, 48, 16);
  ReleaseDC(0, screen);
  HGDIOBJ old = SelectObject(mem, bmp);
  RECT all{0, 0, 48, 16};
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  FillRect(mem, &all, white);
  const COLORREF colours[3] = {RGB(255, 0, 0), RGB(0, 160, 0), RGB(0, 0, 255)};
  for (int i = 0; i < 3; ++i) {
    RECT sq{i * 16 + 2, 2, i * 16 + 14, 14};
    HBRUSH b = CreateSolidBrush(colours[i]);
    FillRect(mem, &sq, b);
    DeleteObject(b);
  }
  DeleteObject(white);
  SelectObject(mem, old);
  DeleteDC(mem);
  return bmp;
}

TEST_F(ListViewTest, SmallImagesDrawnMaskedBeforeTheFirstColumnText) {
  SetWindowLongPtr(lv, GWL_STYLE, GetWindowLongPtr(lv, GWL_STYLE) | LVS_SHOWSELALWAYS);
  SendMessage(lv, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  HIMAGELIST images = ImageListCreate(16, 16, ILC_COLOR24 | ILC_MASK, 3, 0);
  ASSERT_NE(images, 0u);
  HBITMAP bmp = ThreeImages();
  ASSERT_EQ(ImageListAddMasked(images, bmp, RGB(255, 255, 255)), 0);
  ASSERT_EQ(ImageListAddMasked(images, bmp, RGB(255, 255, 255)), 3) << "indices go on";
  EXPECT_EQ(ImageListGetImageCount(images), 6);
  EXPECT_EQ(SendMessage(lv, LVM_SETIMAGELIST, LVSIL_SMALL, static_cast<LPARAM>(images)), 0);
  AddColumn(0, "Finger", LVCFMT_LEFT, 150);
  AddColumn(1, "Code", LVCFMT_LEFT, 100);
  const char* names[] = {"Right index", "Left thumb", "Right ring", "No picture"};
  const int pictures[] = {0, 1, 2, -1};
  for (int i = 0; i < 4; ++i) {
    AddRow(i, names[i], "x", i);
    LVITEM it;
    it.mask = LVIF_IMAGE;
    it.iItem = i;
    it.iImage = pictures[i];
    SendMessage(lv, LVM_SETITEM, 0, reinterpret_cast<LPARAM>(&it));
  }
  LVITEM got;
  got.mask = LVIF_IMAGE;
  got.iItem = 2;
  ASSERT_EQ(SendMessage(lv, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&got)), 1);
  EXPECT_EQ(got.iImage, 2);
  LVITEM sel;
  sel.state = sel.stateMask = LVIS_SELECTED;
  SendMessage(lv, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&sel));
  RedrawWindow(host, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  ut::Pump();

  HDC dc = GetDC(lv);
  const COLORREF hilite = GetSysColor(COLOR_HIGHLIGHT);
  const COLORREF window = GetSysColor(COLOR_WINDOW);
  // The centre of each picture, and its white corner showing the row below.
  EXPECT_EQ(GetPixel(dc, 2 + 8, RowY(0)), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 2 + 8, RowY(1)), RGB(0, 160, 0));
  EXPECT_EQ(GetPixel(dc, 2 + 8, RowY(2)), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(dc, 2 + 8, RowY(3)), window) << "no picture";
  EXPECT_EQ(GetPixel(dc, 2, RowY(1) - 7), hilite) << "masked white shows the selection";
  EXPECT_EQ(GetPixel(dc, 2, RowY(0) - 7), window);
  // The text starts after the picture.
  int firstInk = -1;
  for (int x = 0; x < 150 && firstInk < 0; ++x) {
    for (int y = RowY(3) - 8; y < RowY(3) + 8; ++y) {
      if (GetPixel(dc, x, y) != window) {
        firstInk = x;
        break;
      }
    }
  }
  EXPECT_GE(firstInk, 2 + 16 + 2);
  ReleaseDC(lv, dc);
  if (const char* keep = getenv("FM_KEEP_PNG")) ut::RenderPng(host, keep);

  // An image list replaced answers the previous one; bad lists are refused.
  EXPECT_EQ(SendMessage(lv, LVM_SETIMAGELIST, LVSIL_SMALL, 0), static_cast<LRESULT>(images));
  EXPECT_EQ(ImageListCreate(0, 16, ILC_MASK, 1, 0), 0u);
  EXPECT_TRUE(ImageListDestroy(images));
  EXPECT_FALSE(ImageListDestroy(images));
  EXPECT_EQ(ImageListAddMasked(images, bmp, 0), -1);
  DeleteObject(bmp);
}

}  // namespace
