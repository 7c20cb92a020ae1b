#pragma once
// The test driver: the product's own ways of working windows (plat/uiauto.h)
// and what only tests do besides: keys, typing, pointer moves and menu picks
// synthesised through the message queue (so loops, dialog navigation and
// hooks see them), scripts that wait for a window, the virtual clock moved
// timer by timer, and state read back from controls.
// Test-only (library platui_testhooks): no product links it.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include "plat/ui.h"
#include "plat/uiauto.h"
#include "plat/uitesthooks.h"

namespace plat::uitest {

// ---- Finding, a person's answers, running, pictures: the product's ----
using uiauto::ChildByText;
using uiauto::Children;
using uiauto::ClearScripts;
using uiauto::Click;
using uiauto::ClickAt;
using uiauto::Close;
using uiauto::FindTopLevel;
using uiauto::FindTopLevelIf;
using uiauto::Item;
using uiauto::OnIdle;
using uiauto::Pump;
using uiauto::RenderPng;
using uiauto::ScreenPng;
using uiauto::Select;
using uiauto::SelectText;

// ---- Input (posted; Pump or a modal loop delivers them) ----
// The pointer moves to a point of hwnd's client area: WM_MOUSEMOVE to hwnd,
// and the pointer's place as tooltips see it when they check for a leave.
bool MoveMouse(HWND hwnd, int x, int y);
// WM_KEYDOWN (+ WM_KEYUP) to the focus window of the caller's thread.
bool Key(uint32_t vk, bool shift = false);
// WM_CHAR per character (UTF-8 text) to the focus window.
bool Type(const std::string& text);

// ---- Running ----
// When a visible top-level window with this title exists, runs action once.
void WhenShown(const std::string& title, std::function<void(HWND)> action);
// Moves the virtual clock (switched on by the first call) in steps to each
// timer that falls due, delivering between steps.
void Advance(uint32_t ms);

// ---- State ----
std::string Text(HWND hwnd);
bool HasFocus(HWND hwnd);
bool IsChecked(HWND hwnd);
bool IsReadOnly(HWND hwnd);
bool IsPassword(HWND hwnd);
bool IsTopmost(HWND hwnd);
int Selection(HWND control);  // combo or list box current index
std::vector<std::string> ItemTexts(HWND control);
// List view: rows, the text of one cell ("" outside), the selected rows.
int ListRowCount(HWND listView);
std::string ListCell(HWND listView, int row, int column);
std::vector<int> ListSelectedRows(HWND listView);
// The text a tooltip shows now ("" while hidden); tooltip 0: whichever
// tooltip is up.
std::string TooltipText(HWND tooltip = 0);
// Animation control: whether a play runs, and the frame shown (-1 for a
// window that is no animation control or has no clip open).
bool AnimationPlaying(HWND animation);
int AnimationFrame(HWND animation);

// Pop-up menu (a window of class MENU_CLASS while TrackPopupMenu runs): the
// captions of its items (separators ""), and a user's pick of one (pointer
// moved there, button down and up).
std::vector<std::string> MenuTexts(HWND menuWindow);
bool ChooseMenuItem(HWND menuWindow, int index);

}  // namespace plat::uitest
