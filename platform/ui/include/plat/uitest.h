#pragma once
// The test driver: finds windows and controls, synthesises input through the
// message queue (so loops, dialog navigation and hooks see it), reads state,
// runs scripts at a modal loop's idle point, moves the virtual clock and
// renders windows to PNG.
#include <functional>
#include <string>
#include <vector>
#include "plat/api.h"
#include "plat/ui.h"

namespace plat::uitest {

// ---- Finding ----
// Visible or not, top of the z-order first; empty strings match anything.
PLAT_API HWND FindTopLevel(const std::string& title, const std::string& className = "");
PLAT_API HWND FindTopLevelIf(const std::function<bool(HWND)>& predicate);
// A control by id below a window (nested control dialogs included).
PLAT_API HWND Item(HWND parent, int id);
// Descendants of a class (case-insensitive; empty = all), in creation order.
PLAT_API std::vector<HWND> Children(HWND parent, const std::string& className = "");
PLAT_API HWND ChildByText(HWND parent, const std::string& text);

// ---- Input (posted; Pump or a modal loop delivers them) ----
// Button down and up at the control's centre.
PLAT_API bool Click(HWND control);
PLAT_API bool ClickAt(HWND hwnd, int x, int y);
// The pointer moves to a point of hwnd's client area: WM_MOUSEMOVE to hwnd,
// and the pointer's place as tooltips see it when they check for a leave.
PLAT_API bool MoveMouse(HWND hwnd, int x, int y);
// WM_KEYDOWN (+ WM_KEYUP) to the focus window of the caller's thread.
PLAT_API bool Key(uint32_t vk, bool shift = false);
// WM_CHAR per character (UTF-8 text) to the focus window.
PLAT_API bool Type(const std::string& text);
// A user's pick of a combo or list box item (the notifications follow).
PLAT_API bool Select(HWND control, int index);
PLAT_API bool SelectText(HWND control, const std::string& text);
// The close box: WM_SYSCOMMAND SC_CLOSE.
PLAT_API bool Close(HWND window);

// ---- Running ----
// Delivers what the caller's thread has queued (sent, posted, paint, due
// timers) until nothing is left.
PLAT_API void Pump();
// Runs script at the idle point of the caller's modal loops until it answers
// true (then it is dropped). Scripts run in the order added.
PLAT_API void OnIdle(std::function<bool()> script);
// When a visible top-level window with this title exists, runs action once.
PLAT_API void WhenShown(const std::string& title, std::function<void(HWND)> action);
PLAT_API void ClearScripts();
// Moves the virtual clock (switched on by the first call) in steps to each
// timer that falls due, delivering between steps.
PLAT_API void Advance(uint32_t ms);

// ---- State ----
PLAT_API std::string Text(HWND hwnd);
PLAT_API bool HasFocus(HWND hwnd);
PLAT_API bool IsChecked(HWND hwnd);
PLAT_API bool IsReadOnly(HWND hwnd);
PLAT_API bool IsPassword(HWND hwnd);
PLAT_API bool IsTopmost(HWND hwnd);
PLAT_API int Selection(HWND control);  // combo or list box current index
PLAT_API std::vector<std::string> ItemTexts(HWND control);
// List view: rows, the text of one cell ("" outside), the selected rows.
PLAT_API int ListRowCount(HWND listView);
PLAT_API std::string ListCell(HWND listView, int row, int column);
PLAT_API std::vector<int> ListSelectedRows(HWND listView);
// The text a tooltip shows now ("" while hidden); tooltip 0: whichever
// tooltip is up.
PLAT_API std::string TooltipText(HWND tooltip = 0);
// Animation control: whether a play runs, and the frame shown (-1 for a
// window that is no animation control or has no clip open).
PLAT_API bool AnimationPlaying(HWND animation);
PLAT_API int AnimationFrame(HWND animation);

// Pop-up menu (a window of class MENU_CLASS while TrackPopupMenu runs): the
// captions of its items (separators ""), and a user's pick of one (pointer
// moved there, button down and up).
PLAT_API std::vector<std::string> MenuTexts(HWND menuWindow);
PLAT_API bool ChooseMenuItem(HWND menuWindow, int index);

// ---- Pictures ----
// One window with its children; the whole screen composed in z-order.
PLAT_API bool RenderPng(HWND hwnd, const std::string& path);
PLAT_API bool ScreenPng(const std::string& path);

}  // namespace plat::uitest
