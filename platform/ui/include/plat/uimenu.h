#pragma once
// Pop-up menus: built item by item and shown at a screen point, where the
// user picks one command (mouse or keys) or dismisses the menu (Escape, a
// click elsewhere). The menu runs its own modal loop on the caller's thread.
#include <cstdint>
#include <string>

#include "plat/ui.h"

namespace plat {

using HMENU = uintptr_t;
// Ends a shown menu (and other modes that hold the mouse).
constexpr uint32_t WM_CANCELMODE = 0x001F;
constexpr uint32_t MF_STRING = 0x0000;
constexpr uint32_t MF_GRAYED = 0x0001;
constexpr uint32_t MF_DISABLED = 0x0002;
constexpr uint32_t MF_CHECKED = 0x0008;
constexpr uint32_t MF_SEPARATOR = 0x0800;
// How GetMenuString names an item: by its command id or its position.
constexpr uint32_t MF_BYCOMMAND = 0x0000;
constexpr uint32_t MF_BYPOSITION = 0x0400;
// Sent to a shown menu's window: answers the menu it shows.
constexpr uint32_t MN_GETHMENU = 0x01E1;

constexpr uint32_t TPM_LEFTALIGN = 0x0000;
constexpr uint32_t TPM_CENTERALIGN = 0x0004;
constexpr uint32_t TPM_RIGHTALIGN = 0x0008;
constexpr uint32_t TPM_TOPALIGN = 0x0000;
constexpr uint32_t TPM_VCENTERALIGN = 0x0010;
constexpr uint32_t TPM_BOTTOMALIGN = 0x0020;
constexpr uint32_t TPM_LEFTBUTTON = 0x0000;
constexpr uint32_t TPM_RIGHTBUTTON = 0x0002;
constexpr uint32_t TPM_NONOTIFY = 0x0080;
constexpr uint32_t TPM_RETURNCMD = 0x0100;

// The class of the window a shown menu lives in.
constexpr const char* MENU_CLASS = "#32768";

PLAT_API HMENU CreatePopupMenu();
// text: the item's caption ('&' marks its mnemonic); ignored for a
// separator. False with last error 1401 for an unknown menu.
PLAT_API bool AppendMenu(HMENU menu, uint32_t flags, uintptr_t id, const char* text);
PLAT_API bool DestroyMenu(HMENU menu);
// -1 with last error 1401 for an unknown menu.
PLAT_API int GetMenuItemCount(HMENU menu);
// Shows the menu with its corner at (x, y) as the alignment flags say (kept
// on the screen) and waits for the user. TPM_RETURNCMD: returns the chosen
// command, 0 when dismissed. Otherwise posts WM_COMMAND (the command) to
// owner and returns non-zero when one was chosen. 0 with last error 1401
// for an unknown or empty menu, 1400 for a bad owner.
// The screen rectangle of a shown menu's item (by position); hwnd is the
// menu's window, or 0 to look for the window that shows menu. False while
// the menu is not shown.
PLAT_API bool GetMenuItemRect(HWND hwnd, HMENU menu, uint32_t item, RECT* rect);
// Copies an item's caption (MF_BYPOSITION or MF_BYCOMMAND) into text, cut to
// maxCount bytes with the terminator; answers its length, or with text null
// the whole caption's length. 0 for a separator or no such item, with last
// error 1401 for an unknown menu.
PLAT_API int GetMenuString(HMENU menu, uint32_t item, char* text, int maxCount, uint32_t flags);
PLAT_API intptr_t TrackPopupMenu(HMENU menu, uint32_t flags, int32_t x, int32_t y, int reserved, HWND owner,
                                 const RECT* ignored);

}  // namespace plat
