#pragma once
// Shared between the window system's source files; not installed.
#include <functional>
#include <string>
#include "plat/ui.h"

namespace plat::internal {

// Non-client sizes of a window with these styles.
struct Frame {
  int left, top, right, bottom;
};
Frame FrameOf(uint32_t style, uint32_t exStyle, bool topLevel);

// Top-level window of a window (itself when it is one); 0 when invalid.
HWND TopLevelOf(HWND hwnd);
// Screen rectangle of the window's client area clipped by its ancestors'
// client areas; false when invalid or empty.
bool VisibleClientOnScreen(HWND hwnd, RECT* rect);
// The text a window keeps (controls use it as their buffer).
std::string& WindowTextRef(HWND hwnd);  // only on the owning thread
bool StoredText(HWND hwnd, std::string* text);
void StoreText(HWND hwnd, const std::string& text);
uintptr_t WindowFont(HWND hwnd);
void SetWindowFontValue(HWND hwnd, uintptr_t font);
// Background brush of the class (COLOR_* + 1 or a brush), 0 for none.
uintptr_t ClassBackground(HWND hwnd);

// Drawing hooks supplied by the back end (render.cpp).
uintptr_t BackendBeginPaint(HWND hwnd, const RECT& clientClip);
void BackendEndPaint(HWND hwnd, uintptr_t hdc);
void BackendDrawFrame(HWND hwnd);
void BackendWindowGone(HWND hwnd);
void BackendEraseBackground(HWND hwnd, uintptr_t hdc);

// Drawing helpers over the back end's DCs (colours are COLORREF 0x00BBGGRR;
// text flags are DrawText's DT_*).
void DrawFill(uintptr_t hdc, const RECT& r, uint32_t color);
void DrawEdge3D(uintptr_t hdc, const RECT& r, bool sunken);
void DrawFrameRect(uintptr_t hdc, const RECT& r, uint32_t color);
void DrawTextIn(uintptr_t hdc, uintptr_t font, const RECT& r, const std::string& text, uint32_t dtFlags, uint32_t color);
void DrawFocusRect(uintptr_t hdc, const RECT& r);
// A font of the back end for a dialog font description (0 when none).
uintptr_t DialogFont(const std::string& face, int points, int weight, bool italic);

// System classes (controls.cpp, dialog.cpp).
void RegisterControlClasses();
void RegisterDialogClass();

// Run at every modal loop's idle point (the test driver's scripts).
void RunIdleScripts();

// One message through the window's procedure, with anything escaping it
// caught and traced.
LRESULT CallProcSafe(WNDPROC proc, HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam);

}  // namespace plat::internal
