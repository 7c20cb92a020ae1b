// Pop-up menus: the items of each menu, and TrackPopupMenu, which shows
// them in a top-most window of class "#32768" holding the capture, and runs
// a modal loop that hands it the thread's keys until an item is picked or
// the menu is dismissed.
#include "plat/uimenu.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"
#include "plat/uidlg.h"

namespace plat {

namespace {

constexpr int kItemHeight = 20;
constexpr int kSeparatorHeight = 9;
constexpr int kBorder = 3;
constexpr int kTextLeft = 20;  // room for a check mark
constexpr int kTextRight = 20;
constexpr uint32_t ERROR_INVALID_MENU_HANDLE = 1401;

// The flag helpers decide how a row behaves. A separator counts as not enabled whatever other
// flags it has, so the highlight, the keys and Choose all pass over it.
struct Item {
  uint32_t flags = 0;
  uintptr_t id = 0;
  std::string text;
  bool Separator() const { return (flags & MF_SEPARATOR) != 0; }
  bool Enabled() const { return !Separator() && !(flags & (MF_GRAYED | MF_DISABLED)); }
};

// The lock guards both the map and the counter. Handles start at 1, so 0 never names a menu, and
// they count upwards, so a destroyed menu's number is not handed straight to the next one.
struct Menus {
  std::mutex lock;
  std::map<HMENU, std::vector<Item>> menus;
  HMENU next = 1;
};
Menus& M() {
  static auto* m = new Menus;  // used during exit too
  return *m;
}

// What a shown menu holds while its loop runs (the window's user data).
struct Track {
  HMENU menu = 0;
  // A copy made under the table's lock. Appending to the menu or destroying it while it is shown
  // leaves the rows on screen unchanged.
  std::vector<Item> items;
  // Runs parallel to items, separators included: rects[i] is the row of items[i].
  std::vector<RECT> rects;  // client coordinates
  // Index of the highlighted row, or -1 for none. SetHot lets it rest on an enabled item only.
  int hot = -1;
  // Ends the loop in TrackPopupMenu. A dismissal sets this alone and leaves chosen at 0; a pick
  // sets both.
  bool done = false;
  uintptr_t chosen = 0;
};

// Null before TrackPopupMenu stores the pointer and after it clears it. MenuProc then leaves the
// message to DefWindowProc.
Track* TrackOf(HWND h) { return reinterpret_cast<Track*>(GetWindowLongPtr(h, GWLP_USERDATA)); }

// Right and bottom edges are exclusive, so touching rows never both claim a point: with a first
// row from 3 to 23, y = 22 is in it and y = 23 is in the next.
int ItemAt(const Track* t, int x, int y) {
  for (size_t i = 0; i < t->rects.size(); ++i) {
    const RECT& r = t->rects[i];
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return static_cast<int>(i);
  }
  return -1;
}

void SetHot(HWND h, Track* t, int hot) {
  if (hot >= 0 && !t->items[static_cast<size_t>(hot)].Enabled()) hot = -1;
  if (hot == t->hot) return;
  t->hot = hot;
  InvalidateRect(h, nullptr, true);
}

// The next enabled item from the hot one in direction step, wrapping.
int NextEnabled(const Track* t, int step) {
  // Tries n rows, so the hot row itself comes last and -1 means nothing is enabled. Adding n keeps
  // the remainder from going negative: with 4 rows, up from row 0 gives (0 - 1 + 4) % 4 = 3, and
  // down from row 3 gives 0. With no hot row, down begins at the first row and up at the last.
  int n = static_cast<int>(t->items.size());
  int i = t->hot;
  for (int k = 0; k < n; ++k) {
    i = i < 0 ? (step > 0 ? 0 : n - 1) : (i + step + n) % n;
    if (t->items[static_cast<size_t>(i)].Enabled()) return i;
  }
  return -1;
}

// A border, a separator or a grayed row is ignored and the menu stays open. An item whose id is 0
// closes the menu with the same result as a dismissal, so a pick can be told apart only by a
// nonzero id.
void Choose(Track* t, int i) {
  if (i < 0 || !t->items[static_cast<size_t>(i)].Enabled()) return;
  t->chosen = t->items[static_cast<size_t>(i)].id;
  t->done = true;
}

void Paint(HWND h, Track* t) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  RECT rc;
  GetClientRect(h, &rc);
  // The whole client area has to be filled here, because MenuProc answers WM_ERASEBKGND without
  // drawing.
  internal::FillColor(dc, rc, GetSysColor(COLOR_BTNFACE));
  internal::DrawEdge3D(dc, rc, false);
  HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  for (size_t i = 0; i < t->items.size(); ++i) {
    const Item& it = t->items[i];
    const RECT& r = t->rects[i];
    if (it.Separator()) {
      // A dark line with a light one below it looks like a groove. For a separator from 23 to 32,
      // y is 55 / 2 - 1 = 26, so the lines lie at 26 and 27.
      int y = (r.top + r.bottom) / 2 - 1;
      internal::FillColor(dc, RECT{r.left + 1, y, r.right - 1, y + 1}, GetSysColor(COLOR_BTNSHADOW));
      internal::FillColor(dc, RECT{r.left + 1, y + 1, r.right - 1, y + 2}, GetSysColor(COLOR_BTNHIGHLIGHT));
      continue;
    }
    bool hot = static_cast<int>(i) == t->hot;
    if (hot) internal::FillColor(dc, r, GetSysColor(COLOR_HIGHLIGHT));
    COLORREF text = !it.Enabled() ? GetSysColor(COLOR_GRAYTEXT)
                    : hot         ? GetSysColor(COLOR_HIGHLIGHTTEXT)
                                  : GetSysColor(COLOR_BTNTEXT);
    SetTextColor(dc, text);
    if (it.flags & MF_CHECKED) {
      // A tick 7 pixels wide, 3 thick: down two steps, then up four.
      static const int kTick[7] = {2, 3, 4, 3, 2, 1, 0};
      // Centres the tick in the left margin: (20 - 7) / 2 = 6 pixels in. For a row from 3 to 23,
      // y0 is 10, the first column covers 12 to 14 and the lowest one, the third, 14 to 16.
      int x0 = r.left + (kTextLeft - 7) / 2, y0 = (r.top + r.bottom) / 2 - 3;
      for (int i = 0; i < 7; ++i) {
        internal::FillColor(dc, RECT{x0 + i, y0 + kTick[i], x0 + i + 1, y0 + kTick[i] + 3}, text);
      }
    }
    RECT tr{r.left + kTextLeft, r.top, r.right - kTextRight, r.bottom};
    DrawText(dc, it.text.c_str(), -1, &tr, DT_SINGLELINE | DT_VCENTER);
  }
  SelectObject(dc, oldFont);
  EndPaint(h, &ps);
}

LRESULT MenuProc(HWND h, uint32_t msg, WPARAM w, LPARAM l) {
  Track* t = TrackOf(h);
  if (!t) return DefWindowProc(h, msg, w, l);
  // The halves are sign-extended because the capture also delivers points left of or above the
  // window: 0xFFFB has to read as -5, not 65531, for the inside test to work.
  int x = static_cast<int16_t>(l & 0xFFFF), y = static_cast<int16_t>((l >> 16) & 0xFFFF);
  RECT rc;
  GetClientRect(h, &rc);
  bool inside = x >= 0 && y >= 0 && x < rc.right && y < rc.bottom;
  switch (msg) {
    case WM_PAINT:
      Paint(h, t);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_MOUSEMOVE:
      SetHot(h, t, inside ? ItemAt(t, x, y) : -1);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
      if (!inside) t->done = true;  // a click elsewhere dismisses
      return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
      // The release picks, not the press, so the button can go down on one row and up on another.
      // A release outside does nothing.
      if (inside) Choose(t, ItemAt(t, x, y));
      return 0;
    case WM_KEYDOWN:
      if (w == VK_ESCAPE) {
        t->done = true;
      } else if (w == VK_DOWN || w == VK_UP) {
        SetHot(h, t, NextEnabled(t, w == VK_DOWN ? 1 : -1));
      } else if (w == VK_RETURN || w == VK_SPACE) {
        Choose(t, t->hot);
      }
      return 0;
    case WM_CHAR:
      // A mnemonic picks its item.
      for (size_t i = 0; i < t->items.size(); ++i) {
        // The letter after the first '&' is compared without regard to case, so "&Open" answers to
        // both o and O. The first item that matches ends the search.
        const std::string& s = t->items[i].text;
        size_t amp = s.find('&');
        if (amp != std::string::npos && amp + 1 < s.size() &&
            std::tolower(static_cast<unsigned char>(s[amp + 1])) ==
                std::tolower(static_cast<int>(w & 0xFF))) {
          Choose(t, static_cast<int>(i));
          break;
        }
      }
      return 0;
    case WM_CANCELMODE:
      t->done = true;
      return 0;
    case MN_GETHMENU:
      return static_cast<LRESULT>(t->menu);
    default:
      return DefWindowProc(h, msg, w, l);
  }
}

// The class can be registered from any thread that shows a menu; call_once lets the first one do
// it while the others wait.
void RegisterMenuClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASS wc;
    wc.lpszClassName = MENU_CLASS;
    wc.lpfnWndProc = MenuProc;
    wc.style = CS_GLOBALCLASS;
    RegisterClass(wc);
  });
}

// Lays the items out; returns the client size.
SIZE Layout(Track* t) {
  // No menu window exists yet, so the text is measured on the screen's context, with the same font
  // Paint selects.
  HDC dc = GetDC(0);
  HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  int widest = 0;
  for (const Item& it : t->items) {
    if (it.Separator()) continue;
    RECT r{0, 0, 0, 0};
    DrawText(dc, it.text.c_str(), -1, &r, DT_SINGLELINE | DT_CALCRECT);
    widest = std::max(widest, static_cast<int>(r.right));
  }
  SelectObject(dc, oldFont);
  ReleaseDC(0, dc);
  int width = kTextLeft + widest + kTextRight;
  int y = kBorder;
  for (const Item& it : t->items) {
    int height = it.Separator() ? kSeparatorHeight : kItemHeight;
    // Rows are appended, so a Track may be laid out once only. An item, a separator and an item
    // give rows 3 to 23, 23 to 32 and 32 to 52, and a height of 55; a widest text of 60 gives a
    // width of 20 + 60 + 20 + 6 = 106.
    t->rects.push_back(RECT{kBorder, y, kBorder + width, y + height});
    y += height;
  }
  return SIZE{width + 2 * kBorder, y + kBorder};
}

}  // namespace

bool GetMenuItemRect(HWND hwnd, HMENU menu, uint32_t item, RECT* rect) {
  auto shows = [menu](HWND h) {
    // The class name is checked before the user data is read, since in a window of another class
    // that value is not a Track.
    const Track* t = IsWindow(h) && GetClassName(h) == MENU_CLASS ? TrackOf(h) : nullptr;
    return t && t->menu == menu ? t : nullptr;
  };
  const Track* t = shows(hwnd);
  // Without a window, the top-level windows are searched for one that is showing this menu. A menu
  // not on screen has no rectangles, and the call fails.
  if (!hwnd) {
    for (HWND h : EnumTopLevelWindows()) {
      if ((t = shows(h)) != nullptr) {
        hwnd = h;
        break;
      }
    }
  }
  if (!t || !rect || item >= t->rects.size()) return false;
  *rect = t->rects[item];
  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  rect->left += origin.x;
  rect->right += origin.x;
  rect->top += origin.y;
  rect->bottom += origin.y;
  return true;
}

int GetMenuString(HMENU menu, uint32_t item, char* text, int maxCount, uint32_t flags) {
  std::string caption;
  {
    std::lock_guard<std::mutex> g(M().lock);
    auto it = M().menus.find(menu);
    if (it == M().menus.end()) {
      SetLastError(ERROR_INVALID_MENU_HANDLE);
      return 0;
    }
    const std::vector<Item>& items = it->second;
    const Item* found = nullptr;
    if (flags & MF_BYPOSITION) {
      if (item < items.size()) found = &items[item];
    } else {
      for (const Item& i : items) {
        // Separators are skipped because they may carry the same id as a real item; among equal
        // ids the first wins.
        if (i.id == item && !i.Separator()) {
          found = &i;
          break;
        }
      }
    }
    if (!found) return 0;
    caption = found->text;
  }
  // With no buffer the full length is returned, so a caller can size one. Otherwise one place is
  // kept for the terminator: "Options" with maxCount 5 gives "Opti" and 4.
  if (!text || maxCount <= 0) return static_cast<int>(caption.size());
  const size_t n = std::min(caption.size(), static_cast<size_t>(maxCount - 1));
  caption.copy(text, n);
  text[n] = '\0';
  return static_cast<int>(n);
}

HMENU CreatePopupMenu() {
  std::lock_guard<std::mutex> g(M().lock);
  HMENU h = M().next++;
  // Indexing inserts an empty list, which is what makes the handle valid for AppendMenu.
  M().menus[h];
  return h;
}

bool AppendMenu(HMENU menu, uint32_t flags, uintptr_t id, const char* text) {
  std::lock_guard<std::mutex> g(M().lock);
  auto it = M().menus.find(menu);
  if (it == M().menus.end()) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return false;
  }
  Item item;
  item.flags = flags;
  item.id = id;
  if (!(flags & MF_SEPARATOR) && text) item.text = text;
  it->second.push_back(std::move(item));
  return true;
}

bool DestroyMenu(HMENU menu) {
  std::lock_guard<std::mutex> g(M().lock);
  if (M().menus.erase(menu) == 0) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return false;
  }
  return true;
}

int GetMenuItemCount(HMENU menu) {
  std::lock_guard<std::mutex> g(M().lock);
  auto it = M().menus.find(menu);
  if (it == M().menus.end()) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return -1;
  }
  return static_cast<int>(it->second.size());
}

intptr_t TrackPopupMenu(HMENU menu, uint32_t flags, int32_t x, int32_t y, int, HWND owner, const RECT*) {
  if (owner && !IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  auto track = std::make_unique<Track>();
  track->menu = menu;
  {
    std::lock_guard<std::mutex> g(M().lock);
    auto it = M().menus.find(menu);
    // An empty menu is refused with the same error as an unknown handle.
    if (it == M().menus.end() || it->second.empty()) {
      SetLastError(ERROR_INVALID_MENU_HANDLE);
      return 0;
    }
    track->items = it->second;
  }
  SIZE size = Layout(track.get());
  if (flags & TPM_RIGHTALIGN) {
    x -= size.cx;
  } else if (flags & TPM_CENTERALIGN) {
    x -= size.cx / 2;
  }
  if (flags & TPM_BOTTOMALIGN) {
    y -= size.cy;
  } else if (flags & TPM_VCENTERALIGN) {
    y -= size.cy / 2;
  }
  SIZE screen{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  // The upper limit is applied first and 0 last, so a menu larger than the screen keeps its top
  // left corner visible. On a screen 1024 wide, a menu 106 wide asked for at 1000 moves to 918.
  x = std::max(0, std::min(x, screen.cx - size.cx));
  y = std::max(0, std::min(y, screen.cy - size.cy));

  RegisterMenuClass();
  HWND h = CreateWindowEx(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, MENU_CLASS, "", WS_POPUP, x, y, size.cx, size.cy,
                          owner, 0, nullptr, nullptr);
  if (!h) return 0;
  SetWindowLongPtr(h, GWLP_USERDATA, reinterpret_cast<intptr_t>(track.get()));
  // The menu takes neither activation nor the focus: its loop hands it the
  // keys meant for the focus window.
  ShowWindow(h, SW_SHOWNA);
  SetCapture(h);
  bool quit = false;
  WPARAM quitCode = 0;
  while (!track->done && IsWindow(h)) {
    Msg m;
    if (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {
        quit = true;
        // The quit message has been taken off the queue, so its code is kept and posted again
        // after the cleanup; otherwise the caller's own loop would never end.
        quitCode = m.wParam;
        break;
      }
      // Keys are the menu's; a click on another window dismisses it.
      if (m.message >= WM_KEYDOWN && m.message <= WM_SYSCHAR) m.hwnd = h;
      if (m.hwnd != h && (m.message == WM_LBUTTONDOWN || m.message == WM_RBUTTONDOWN)) break;
      TranslateMessage(&m);
      DispatchMessage(&m);
      continue;
    }
    ModalLoopIdle(owner);
    // The idle call may have finished the menu or brought in messages, so both are checked again
    // before the thread blocks.
    if (!track->done && !PeekMessage(nullptr, 0, 0, 0, PM_NOREMOVE)) WaitMessage();
  }
  uintptr_t chosen = track->chosen;
  if (GetCapture() == h) ReleaseCapture();
  if (IsWindow(h)) {
    // Cleared before the window goes, so that messages sent during its destruction find no Track.
    SetWindowLongPtr(h, GWLP_USERDATA, 0);
    DestroyWindow(h);
  }
  if (quit) PostQuitMessage(static_cast<int>(quitCode));
  if (flags & TPM_RETURNCMD) return static_cast<intptr_t>(chosen);
  // Posted rather than sent, so the owner handles the command after this call has returned and the
  // menu window is gone.
  if (chosen && owner) PostMessage(owner, WM_COMMAND, chosen, 0);
  return chosen != 0;
}

}  // namespace plat
