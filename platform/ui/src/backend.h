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
#include <vector>

#include "plat/gfx.h"
#include "plat/ui.h"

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
  // Turns what the display reported for the calling thread's windows into
  // window calls: input into posted messages (to WindowFromPoint's window, or
  // the focus window for keys), exposed parts into InvalidateRect of the
  // top-level window. Called wherever a thread looks for messages.
  virtual void PumpInput() = 0;

  // ---- Clock ----
  // Milliseconds of a monotonic clock; 1000 or more.
  virtual uint64_t NowMs() = 0;

  // ---- Cursor ----
  // The pointer's shape changed (SetCursor); null: no cursor shown.
  virtual void ShowCursorShape(const CursorShape* shape) { (void)shape; }
};

// The back end of the process, chosen at its first use and kept for good
// (windows may be touched during exit).
Backend& TheBackend();

// The back ends there are.
std::unique_ptr<Backend> MakeOffscreenBackend();

}  // namespace plat::internal
