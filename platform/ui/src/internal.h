#pragma once
// Shared between the window system's source files; not installed.
#include <functional>
#include <string>
#include "plat/gfx.h"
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

// Drawing hooks supplied by the back end (render.cpp). DCs are the drawing
// layer's (plat/gfx.h).
uintptr_t BackendBeginPaint(HWND hwnd, const RECT& clientClip);  // hwnd 0: the screen DC
uintptr_t BackendWindowDC(HWND hwnd);
void BackendEndPaint(HWND hwnd, uintptr_t hdc);
void BackendDrawFrame(HWND hwnd);
void BackendWindowGone(HWND hwnd);
void BackendEraseBackground(HWND hwnd, uintptr_t hdc);

// Shapes the drawing layer has no call for, built on its FillRect and
// SetPixel (colours are COLORREF 0x00BBGGRR).
void FillColor(uintptr_t hdc, const RECT& r, COLORREF color);
void DrawEdge3D(uintptr_t hdc, const RECT& r, bool sunken);
void DrawFrameRect(uintptr_t hdc, const RECT& r, COLORREF color);
void DrawFocusRect(uintptr_t hdc, const RECT& r);
// The shared drawing-layer font of a dialog font description; the default
// GUI font when the description is empty.
HFONT DialogFont(const std::string& face, int points, int weight, bool italic);

// System classes (controls.cpp, dialog.cpp).
void RegisterControlClasses();
void RegisterDialogClass();

// Run at every modal loop's idle point (the test driver's scripts).
void RunIdleScripts();

// One message through the window's procedure, with anything escaping it
// caught and traced.
LRESULT CallProcSafe(WNDPROC proc, HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam);

}  // namespace plat::internal
