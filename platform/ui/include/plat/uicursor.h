#pragma once
// Cursors: the system's (arrow, I-beam, wait, hand), monochrome ones of the
// program, the process's current cursor (SetCursor), and the pointer's
// position. When the pointer moves over a window without a capture, the
// window gets WM_SETCURSOR first (wParam the window, lParam hit code and
// mouse message); DefWindowProc asks the parent, then shows the class
// cursor (WNDCLASS::hCursor) when the class has one.
#include <cstdint>

#include "plat/ui.h"

namespace plat {

using HCURSOR = uintptr_t;
constexpr uintptr_t IDC_ARROW = 32512;
constexpr uintptr_t IDC_IBEAM = 32513;
constexpr uintptr_t IDC_WAIT = 32514;
constexpr uintptr_t IDC_HAND = 32649;
constexpr int GCLP_HCURSOR = -12;
// WM_NCHITTEST answers (also WM_SETCURSOR's): what part of a window a
// screen point is on.
constexpr LRESULT HTNOWHERE = 0;
constexpr LRESULT HTCLIENT = 1;
constexpr LRESULT HTCAPTION = 2;
constexpr LRESULT HTLEFT = 10;  // the sizing borders and corners, HTLEFT to HTBOTTOMRIGHT
constexpr LRESULT HTRIGHT = 11;
constexpr LRESULT HTTOP = 12;
constexpr LRESULT HTTOPLEFT = 13;
constexpr LRESULT HTTOPRIGHT = 14;
constexpr LRESULT HTBOTTOM = 15;
constexpr LRESULT HTBOTTOMLEFT = 16;
constexpr LRESULT HTBOTTOMRIGHT = 17;
constexpr LRESULT HTBORDER = 18;
constexpr LRESULT HTCLOSE = 20;
// The first button on a window's frame: wParam the HT* code, lParam the
// screen point.
constexpr uint32_t WM_NCLBUTTONDOWN = 0x00A1;
constexpr uint32_t WM_NCLBUTTONUP = 0x00A2;

// module null: a system cursor (the same handle every time); 0 with last
// error 1814 for another id or a module (programs have no cursor resources).
PLAT_API HCURSOR LoadCursor(HINSTANCE module, uintptr_t id);
// A monochrome cursor: for each pixel AND 0 / XOR 0 black, 0/1 white, 1/0
// transparent, 1/1 inverted; rows of bits padded to 16 bits, first row at
// the top. 0 with last error 87 for a size outside 1..256 or a hot spot
// outside the cursor.
PLAT_API HCURSOR CreateCursor(HINSTANCE module, int xHotSpot, int yHotSpot, int width, int height,
                              const void* andPlane, const void* xorPlane);
// System cursors stay. False with last error 6 for an unknown cursor, 5 for
// the one now shown.
PLAT_API bool DestroyCursor(HCURSOR cursor);
// The process's cursor; returns the previous one. 0 hides it.
PLAT_API HCURSOR SetCursor(HCURSOR cursor);
PLAT_API HCURSOR GetCursor();
// Size and hot spot of a cursor; false with last error 6 for an unknown one.
PLAT_API bool GetCursorHotSpot(HCURSOR cursor, SIZE* size, POINT* hotSpot);
// Where the pointer is on the screen (0, 0 while nobody knows).
PLAT_API bool GetCursorPos(POINT* point);
PLAT_API bool SetCursorPos(int32_t x, int32_t y);

}  // namespace plat
