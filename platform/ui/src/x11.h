#pragma once
// The X11 back end, shared between its source files; not installed. Every
// top-level window is an X window; child windows and controls stay inside
// the window system and paint into their top-level window's image surface,
// which Cairo's XCB surface copies to the X window when painting ends (so
// the pixels are those of the off-screen back end).
//
// One event thread waits for the display's events and turns them into window
// calls: input into posted messages, close requests into SC_CLOSE, focus into
// activation. Exposed parts are copied again from the image by the window's
// own thread when it next looks for messages (the event thread posts WM_NULL
// to wake it), so an image is only ever read by the thread that draws it.
// Keyboard layouts come from xkbcommon-x11; hints follow ICCCM and EWMH.
//
// The connection (backend_x11.cpp), surfaces and their pixels
// (x11_surfaces.cpp), what the window manager is told (x11_wm.cpp), pointer
// and cursor (x11_pointer.cpp), keyboard (x11_keyboard.cpp), events
// (x11_events.cpp).
#include <cairo-xcb.h>
#include <cairo.h>
#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_icccm.h>
// xkb.h names a field `explicit`.
#define explicit explicit_  // NOLINT(readability-identifier-naming): a keyword, not a name
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "backend.h"
#include "internal.h"
#include "plat/uidlg.h"

namespace plat::internal {

inline constexpr int kMaxExtent = 32767;  // X's window sizes are 15-bit

// The virtual key of an X key symbol (0 when it has none).
uint32_t VirtualKey(xkb_keysym_t s);
// The first code point of UTF-8 text (0 for none).
uint32_t FirstCodePoint(const char* s);

class X11Backend;

// The display's keyboard layouts as the layout queries see them.
class X11Layouts : public KeyboardLayoutSource {
 public:
  explicit X11Layouts(X11Backend* b) : mB(b) {}
  std::vector<KeyboardLayout> Layouts() override;
  size_t Current() override;

 private:
  X11Backend* mB;
};

class X11Backend : public Backend {
 public:
  // Only a back end that did not open is destroyed; an open one lives until
  // exit (windows may be touched during exit).
  ~X11Backend() override {
    if (mC) xcb_disconnect(mC);
  }

  bool Open(std::string* why);

  // ---- Top-level surfaces ----
  void CreateSurface(HWND top, const RECT& r) override;
  void DestroySurface(HWND hwnd) override;
  void ShowSurface(HWND top, bool visible) override;
  void MoveSurface(HWND top, const RECT& r) override;

  // ---- Drawing ----
  HDC SurfaceDC(HWND top, const RECT& topRect, const RECT& visible, POINT origin) override;
  void Present(HWND top) override;
  cairo_surface_t* Snapshot(HWND top, const RECT& topRect) override;

  // ---- Screen ----
  SIZE ScreenSize() override { return SIZE{mScreen->width_in_pixels, mScreen->height_in_pixels}; }
  bool SetScreenSize(SIZE) override { return false; }

  // ---- Pointer ----
  bool PointerPos(POINT* screen) override;
  void SetPointerPos(POINT p) override;

  // ---- Input ----
  void PumpInput() override;
  uint64_t NowMs() override { return MonotonicMs(); }

  // ---- A real display ----
  void UpdateSurface(HWND top) override;
  void ActivateSurface(HWND top) override;
  void BeginMoveDrag(HWND top, POINT at, LRESULT hit) override;
  bool WorkArea(RECT* area) override;
  uint32_t NativeId(HWND top) override;
  bool FrameShown(HWND top) override;
  std::shared_ptr<KeyboardLayoutSource> DisplayLayouts() override { return mLayouts; }

  // The shape goes to every window of ours, as the pointer's shape is the
  // process's over all its windows.
  void ShowCursorShape(const CursorShape* shape) override;

  // The layouts as last read from the display.
  void ReadLayouts(std::vector<KeyboardLayout>* all, size_t* current);

 private:
  struct Win {
    xcb_window_t id = 0;
    RECT rc{};
    uint32_t tid = 0;
    cairo_surface_t* image = nullptr;  // what the window system drew
    cairo_surface_t* xs = nullptr;     // Cairo's surface on the X window
    int imageW = 0, imageH = 0;
    RECT dirty{};  // drawn and not yet copied (image coordinates)
    RECT exposedRect{};
    bool shown = false, mapped = false, exposed = false, exposePending = false;
    bool overrideRedirect = false;
    bool shaped = false;
    xcb_window_t parent = 0;        // the root, or a reparenting window manager's frame
    bool configurePending = false;  // rc is the display's, not yet the window system's
    std::vector<RECT> asked;        // places given to X and not yet reported back
    uint32_t key = 0;
    bool keyed = false;
    int sizeW = -1, sizeH = -1, sizeFixed = -1;
  };

  // What the window system says of a top-level window, read before the back
  // end's lock is taken.
  struct Hints {
    std::string title;
    HWND owner = 0;
    uint32_t style = 0, exStyle = 0;
    bool tooltip = false;
    bool overrideRedirect = false;
    bool keyed = false;
    uint32_t key = 0;
    uint8_t alpha = 255;
    bool alphaSet = false;
  };

  static X11Backend*& Self() {
    static X11Backend* self = nullptr;
    return self;
  }

  // The window whose place the calling thread is taking from the display.
  static HWND& ApplyingConfigure() {
    thread_local HWND applying = 0;
    return applying;
  }

  static uint16_t Width(const RECT& r) {
    return static_cast<uint16_t>(std::clamp(r.right - r.left, 1, kMaxExtent));
  }
  static uint16_t Height(const RECT& r) {
    return static_cast<uint16_t>(std::clamp(r.bottom - r.top, 1, kMaxExtent));
  }
  static bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
  static RECT Union(const RECT& a, const RECT& b) {
    if (Empty(a)) return b;
    if (Empty(b)) return a;
    return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
  }

  xcb_atom_t Atom(const char* name);
  Win* FindL(HWND h) {
    auto it = mWins.find(h);
    return it == mWins.end() ? nullptr : &it->second;
  }

  // The first button held on a window of ours, and the window manager's
  // move or size that a press on its frame asked for. The window manager
  // takes over only once the pointer moves with the button still down: asked
  // at the press, a release that comes first (a quick click) would leave it
  // moving the window with the button up until the next click.
  struct FrameDrag {
    HWND top = 0;          // the window pressed on; 0 while the button is up
    bool moved = false;    // the pointer moved since the press
    bool wanted = false;   // the window system asked for the drag (BeginMoveDrag)
    bool started = false;  // the window manager was asked to take over
    POINT at{};            // the press, screen coordinates
    xcb_ewmh_moveresize_direction_t direction = XCB_EWMH_WM_MOVERESIZE_MOVE;
  };

  // The first button went down or up on top (event thread).
  void FirstButton(HWND top, bool down);
  // The pointer moved over top or, while the button is held, away from it
  // (event thread).
  void PointerMoved(HWND top, bool firstButtonDown);
  // Hands the drag to the window manager.
  void StartMoveDragL();

  Hints ReadHints(HWND top);
  void SetSizeHintsL(Win& w);
  void ApplyHintsL(HWND, Win& w, const Hints& h);

  // The image of a window, made or resized to its rectangle.
  cairo_surface_t* ImageL(Win& w, const RECT& r);

  // Copies what was drawn and not yet shown to the X window.
  void CopyL(Win& w);

  // The window's shape: every pixel but those of the colour key, as banded
  // rectangles (rows with the same runs share one band).
  void ShapeL(Win& w);

  // ---- Cursor ----
  // A depth-1 pixmap of bits(x, y).
  xcb_pixmap_t Bitmap(int w, int h, const std::function<bool(int, int)>& bit);
  xcb_cursor_t MakeCursor(const CursorShape* shape);

  // ---- Keyboard ----
  void SetupKeyboard();

  // Reads the keymap, the key state and the layout names (event thread, or
  // Open before it starts).
  void LoadKeymap();

  // The short layout names ("us,de") that setxkbmap leaves on the root.
  std::vector<std::string> RulesLayouts();
  void RebuildLayoutsL(const std::vector<std::string>& codes);
  void ReadWorkArea();

  // ---- Events ----
  HWND HwndOfL(xcb_window_t x) {
    auto it = mByX.find(x);
    return it == mByX.end() ? 0 : it->second;
  }

  HWND HwndOf(xcb_window_t x);
  void StopEvents();
  static uint32_t KeyFlags(uint16_t state);
  void EventLoop();

  // One event; true to end the loop.
  bool Handle(xcb_generic_event_t* ev);

  // The X window's place as the display has it. A window manager's own
  // (synthetic) notice is in root coordinates; a real one is relative to the
  // parent, which is a frame once a reparenting window manager took it.
  void HandleConfigure(const xcb_configure_notify_event_t* e, bool synthetic);
  void HandleXkb(xcb_generic_event_t* ev);
  xcb_connection_t* mC = nullptr;
  int mScreenNo = 0;
  xcb_screen_t* mScreen = nullptr;
  xcb_visualtype_t* mVisual = nullptr;
  xcb_ewmh_connection_t mEwmh{};
  xcb_atom_t mWmProtocols = 0, mWmDelete = 0, mMotifHints = 0, mRulesNames = 0, mOpacity = 0, mWake = 0;
  bool mHaveShape = false;
  xcb_window_t mLeader = 0;
  std::thread mEvents;
  std::atomic<bool> mStopping{false};

  std::mutex mLock;
  std::map<HWND, Win> mWins;
  std::unordered_map<xcb_window_t, HWND> mByX;
  FrameDrag mDrag;
  bool mPointerKnown = false;
  POINT mPointer{};
  bool mHaveWorkArea = false;
  RECT mWorkArea{};
  xcb_cursor_t mCursor = 0;  // the shape SetCursor last gave, 0 for the server's

  uint8_t mXkbEvent = 0;
  int32_t mKbdDevice = -1;
  xkb_context* mXkbCtx = nullptr;
  xkb_keymap* mXkbKeymap = nullptr;
  xkb_state* mXkbState = nullptr;
  std::vector<KeyboardLayout> mLayoutsList;
  size_t mLayoutCurrent = 0;
  std::shared_ptr<X11Layouts> mLayouts;
};

}  // namespace plat::internal
