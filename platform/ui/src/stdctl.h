#pragma once
// What the standard controls (static, button, edit, list box, combo box)
// share: notifications, UTF-8 positions, case-blind comparison, painting
// with the control's font, and the list that list and combo boxes keep. Not
// installed.
#include <cstdint>
#include <string>
#include <vector>

#include "control.h"
#include "internal.h"
#include "plat/uidlg.h"

namespace plat::internal {

// Posted by the test driver: a user's pick of a list item (wParam = index).
constexpr uint32_t kPickItem = 0x03E0;

// WM_COMMAND with code to the parent of a child control.
void Notify(HWND h, uint16_t code);
uintptr_t FontOf(HWND h);

// UTF-8 helpers: positions are byte offsets kept on character boundaries.
size_t PrevChar(const std::string& s, size_t i);
size_t NextChar(const std::string& s, size_t i);
size_t CountChars(const std::string& s);
std::string Utf8(uint32_t cp);
// Byte offset of character index n (clamped to the end).
size_t ByteOfChar(const std::string& s, size_t n);

bool IEqualPrefix(const std::string& item, const std::string& prefix);
int ICompare(const std::string& a, const std::string& b);

// Paints with the control's font and text over the background.
void PaintWith(HWND h, void (*paint)(HWND, uintptr_t, const RECT&));
void Text(uintptr_t dc, RECT r, const std::string& text, uint32_t flags, COLORREF color);

// The parent's colours for a control (msg one of WM_CTLCOLOR*, sent with
// dc): the brush it answered, 0 when it leaves the control its own look.
// With a brush, *text gets the text colour the parent set on dc.
HBRUSH ParentColors(HWND h, uintptr_t dc, uint32_t msg, COLORREF* text);
// WM_ERASEBKGND of a control whose parent gives the background: filled with
// the parent's brush (NULL_BRUSH: left as the parent drew it). False when
// the parent answered none.
bool EraseFromParent(HWND h, uintptr_t dc, uint32_t msg);

// ---- The list of list boxes and combo boxes (listbox.cpp) ----
struct ListItem {
  std::string text;
  uintptr_t data = 0;
  bool selected = false;
};

struct ListState {
  std::vector<ListItem> items;
  intptr_t cur = -1;
  intptr_t top = 0;
};

// The next item after index after (wrapping) whose text starts with text, or
// equals it when exact; case-blind. -1 when none.
intptr_t FindItem(const std::vector<ListItem>& items, intptr_t after, const std::string& text, bool exact);
intptr_t InsertItem(std::vector<ListItem>& items, intptr_t at, const std::string& text, bool sorted);
int ItemHeight();
// Messages list boxes and combo boxes share (LB_* numbers; combo boxes map theirs).
LRESULT ListMessage(HWND h, ListState* d, bool sorted, bool multi, uint32_t msg, WPARAM w, LPARAM l);
void ListUserSelect(HWND h, ListState* d, intptr_t k, bool multi, bool notify);

// ---- Window procedures ----
LRESULT StaticProc(HWND h, uint32_t msg, WPARAM w, LPARAM l);
LRESULT ButtonProc(HWND h, uint32_t msg, WPARAM w, LPARAM l);
LRESULT EditProc(HWND h, uint32_t msg, WPARAM w, LPARAM l);
LRESULT ListBoxProc(HWND h, uint32_t msg, WPARAM w, LPARAM l);
LRESULT ComboProc(HWND h, uint32_t msg, WPARAM w, LPARAM l);

}  // namespace plat::internal
