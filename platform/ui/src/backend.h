#pragma once
// The back end under the window system: where top-level windows are shown
// and their pixels go, the screen, the pointer, device input and the clock.
// Not installed.
//
// Only top-level windows are surfaces of the back end; child windows and
// controls live inside the window system and paint into their top-level
// window's surface. The window logic calls the back end, never the other
// way round except through the public window calls (PostMessage and the
// like), so a back end may be added without touching that logic.
//
// Calls come from any thread and never with the window table's lock held
// when they may call back into the window system; a back end guards its
// own state with its own lock and calls no window function under it.
#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plat/gfx.h"
#include "plat/ui.h"
#include "plat/uidisplay.h"

namespace plat::internal {

// The pointer's shape: a system cursor (systemId one of the IDC_* numbers)
// or, with systemId 0, a monochrome one (Windows' AND and XOR planes, rows
// padded to 16 bits).
struct CursorShape {
  uintptr_t systemId = 0;
  int width = 0, height = 0;
  POINT hotSpot{};
  std::vector<uint8_t> andPlane, xorPlane;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // ---- Top-level surfaces ----
  // A top-level window was made (screen rectangle of the whole window).
  virtual void CreateSurface(HWND top, const RECT& screenRect) = 0;
  // A window went; back ends ignore those that are no surface of theirs.
  virtual void DestroySurface(HWND hwnd) = 0;
  // A top-level window was shown or hidden, moved or sized.
  virtual void ShowSurface(HWND top, bool visible) = 0;
  virtual void MoveSurface(HWND top, const RECT& screenRect) = 0;

  // ---- Drawing ----
  // A drawing-layer DC on the surface of top (screen rectangle topRect),
  // clipped to visible and with its origin at origin (both in screen
  // coordinates); 0 when there is no surface. The caller deletes the DC.
  virtual HDC SurfaceDC(HWND top, const RECT& topRect, const RECT& visible, POINT origin) = 0;
  // Painting of a window of top ended: what was drawn may be shown.
  virtual void Present(HWND top) = 0;
  // The pixels of top as they are (a new reference, RGB24, the size of the
  // window), or null when it has no surface.
  virtual cairo_surface_t* Snapshot(HWND top, const RECT& topRect) = 0;

  // ---- Screen ----
  virtual SIZE ScreenSize() = 0;
  // Sets the screen size where the back end decides it (off-screen); false
  // where the display does.
  virtual bool SetScreenSize(SIZE size) = 0;

  // ---- Pointer ----
  // Where the pointer is on the screen; false while nobody knows.
  virtual bool PointerPos(POINT* screen) = 0;
  // Moves the pointer (the test driver's moves; a real pointer is warped).
  virtual void SetPointerPos(POINT screen) = 0;

  // ---- Input ----
  // Deals with what the display reported for the calling thread's windows
  // that only their own thread may do (the X11 back end shows exposed parts
  // again from the window's image; its input reaches the queues as posted
  // messages from its event thread, see PostPointerInput). Called wherever a
  // thread looks for messages.
  virtual void PumpInput() = 0;

  // ---- Clock ----
  // Milliseconds of a monotonic clock; 1000 or more.
  virtual uint64_t NowMs() = 0;

  // ---- Cursor ----
  // The pointer's shape changed (SetCursor); null: no cursor shown.
  virtual void ShowCursorShape(const CursorShape* shape) { (void)shape; }

  // ---- A real display (no-ops where there is none) ----
  // The title, owner, styles, topmost band or colour key of a top-level
  // window changed.
  virtual void UpdateSurface(HWND /*top*/) {}
  // The window system made top the foreground window.
  virtual void ActivateSurface(HWND /*top*/) {}
  // The user pressed the first button on the caption (HTCAPTION) or a
  // sizing border (HTLEFT to HTBOTTOMRIGHT) at screen point at: the
  // display's window manager moves or sizes the window as the pointer goes
  // with the button held; a click that moves nothing leaves it where it is.
  virtual void BeginMoveDrag(HWND /*top*/, POINT /*at*/, LRESULT /*hit*/) {}
  // The work area the display reports; false when it reports none.
  virtual bool WorkArea(RECT* /*area*/) { return false; }
  // The display's id of a top-level window (0 when none) and whether its
  // latest frame is on the display.
  virtual uint32_t NativeId(HWND /*top*/) { return 0; }
  virtual bool FrameShown(HWND /*top*/) { return true; }
  // The display's keyboard layouts; null when it has none.
  virtual std::shared_ptr<KeyboardLayoutSource> DisplayLayouts() { return nullptr; }
};

// The back end of the process, chosen at its first use and kept for good
// (windows may be touched during exit).
Backend& TheBackend();

// The back ends there are. MakeX11Backend answers null (*why says why) when
// the display cannot be reached.
std::unique_ptr<Backend> MakeOffscreenBackend();
std::unique_ptr<Backend> MakeX11Backend(std::string* why);

// Milliseconds of the process's monotonic clock, 1000 or more.
uint64_t MonotonicMs();
// Tells the back end that a top-level window's hints changed (see
// Backend::UpdateSurface); ignores child windows.
void SurfaceChanged(HWND hwnd);
// The colour key and alpha of a layered window (SetLayeredWindowAttributes);
// false when none was set.
bool LayeredAttributes(HWND hwnd, uint32_t* key, uint8_t* alpha, uint32_t* flags);
void ForgetLayered(HWND hwnd);
// A colour key (COLORREF 0x00BBGGRR) as the RGB24 pixel (0x00RRGGBB) it keys.
constexpr uint32_t KeyPixel(uint32_t colorref) {
  return ((colorref & 0xFF) << 16) | (colorref & 0xFF00) | ((colorref >> 16) & 0xFF);
}

// Input from a display, turned into posted messages (displayinput.cpp).
// Called from the display's event thread, never with a back end's lock held.
// Pointer message at a point of top's window rectangle (window coordinates):
// to the capture window of top's thread, else the deepest enabled visible
// window there; dropped when top is disabled.
// A press or release of the first button on top's frame (outside its
// client area, with no capture) becomes WM_NCLBUTTONDOWN or WM_NCLBUTTONUP
// with the hit code and the screen point.
void PostPointerInput(HWND top, uint32_t message, uint32_t keyFlags, POINT inTop, int wheelDelta);
// Key message to the focus window of top's thread (top when the focus is
// elsewhere); ch is the character the key types (0 for none).
void PostKeyInput(HWND top, uint32_t message, uint32_t vk, uint32_t scan, uint32_t ch);
// The display gave top the input focus or took it away.
void DisplayFocus(HWND top, bool in);
// Characters typed by a key travel in the upper half of its WM_KEYDOWN's
// lParam (unused by Windows' key flags), so TranslateMessage makes the
// character the display's layout gave, not one guessed from the key code.
constexpr int kTypedCharShift = 32;
constexpr uint64_t kTypedCharFlag = 0x80000000ull;

}  // namespace plat::internal
