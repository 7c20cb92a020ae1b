#pragma once
// Working a program's windows from outside its code, as a person or a script
// would: finding windows and controls, a person's clicks and picks (posted
// through the message queue, so loops, dialog navigation and hooks see
// them), delivering the queue, work at the idle point of modal loops, and
// pictures of windows. The logon front end answers the logon library's
// windows with it; the picture tools take their pictures with it.
#include <functional>
#include <string>
#include <vector>
#include "plat/api.h"
#include "plat/ui.h"

namespace plat::uiauto {

// ---- Finding ----
// Visible or not, top of the z-order first; empty strings match anything.
PLAT_API HWND FindTopLevel(const std::string& title, const std::string& className = "");
PLAT_API HWND FindTopLevelIf(const std::function<bool(HWND)>& predicate);
// A control by id below a window (nested control dialogs included).
PLAT_API HWND Item(HWND parent, int id);
// Descendants of a class (case-insensitive; empty = all), in creation order.
PLAT_API std::vector<HWND> Children(HWND parent, const std::string& className = "");
PLAT_API HWND ChildByText(HWND parent, const std::string& text);

// ---- A person's answers (posted; Pump or a modal loop delivers them) ----
// Button down and up at the control's centre.
PLAT_API bool Click(HWND control);
// The pointer moves to a point of hwnd's client area, the button goes down
// and up there.
PLAT_API bool ClickAt(HWND hwnd, int x, int y);
// A user's pick of a combo or list box item (the notifications follow).
PLAT_API bool Select(HWND control, int index);
PLAT_API bool SelectText(HWND control, const std::string& text);
// The close box: WM_SYSCOMMAND SC_CLOSE.
PLAT_API bool Close(HWND window);

// ---- Running ----
// Delivers what the caller's thread has queued (sent, posted, paint, due
// timers) until nothing is left.
PLAT_API void Pump();
// Runs work at the idle point of the caller's modal loops until it answers
// true (then it is dropped). Work runs in the order added.
PLAT_API void OnIdle(std::function<bool()> work);
// Drops the work still waiting for an idle point.
PLAT_API void ClearScripts();

// ---- Pictures ----
// One window with its children; the whole screen composed in z-order.
PLAT_API bool RenderPng(HWND hwnd, const std::string& path);
PLAT_API bool ScreenPng(const std::string& path);

}  // namespace plat::uiauto
