#pragma once
// Shared between the window system's source files; not installed.
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include "plat/gfx.h"
#include "plat/ui.h"
#include "plat/uicursor.h"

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

// Drawing into the back end's surfaces (drawing.cpp). DCs are the drawing
// layer's (plat/gfx.h).
uintptr_t PaintDC(HWND hwnd, const RECT& clientClip);  // hwnd 0: the screen DC
uintptr_t WholeWindowDC(HWND hwnd);
void EndPaintDC(HWND hwnd, uintptr_t hdc);
void DrawNonClient(HWND hwnd);
void EraseBackground(HWND hwnd, uintptr_t hdc);

// Shapes the drawing layer has no call for, built on its FillRect and
// SetPixel (colours are COLORREF 0x00BBGGRR).
void FillColor(uintptr_t hdc, const RECT& r, COLORREF color);
void DrawEdge3D(uintptr_t hdc, const RECT& r, bool sunken);
void DrawFrameRect(uintptr_t hdc, const RECT& r, COLORREF color);
void DrawFocusRect(uintptr_t hdc, const RECT& r);
// Antialiased glyphs through the DC's Cairo context: a polyline (joined) or
// separate segments (point pairs), and a filled circle.
void StrokeLines(uintptr_t hdc, std::initializer_list<std::pair<double, double>> points, bool joined,
                 double width, COLORREF color);
void FillCircle(uintptr_t hdc, double cx, double cy, double radius, COLORREF color);
// The close box of a captioned top-level window, window coordinates.
RECT CloseBoxOf(int windowWidth, const Frame& f);
// The window's default WM_NCHITTEST: which part of it a screen point is on
// (displayinput.cpp).
LRESULT NonClientHit(HWND h, POINT screen);
// The default WM_NCLBUTTONDOWN/UP: a press on the caption or a sizing
// border starts the display's move or size; a release on the close box it
// was pressed on sends SC_CLOSE.
void NonClientButton(HWND h, bool down, LRESULT hit, POINT screen);
// The shared drawing-layer font of a dialog font description; the default
// GUI font when the description is empty.
HFONT DialogFont(const std::string& face, int points, int weight, bool italic);

// System classes (stdctl.cpp, listview.cpp, dialog.cpp).
void RegisterControlClasses();
// GetSysColor's COLOR_WINDOWFRAME: borders of fields and lists, default
// buttons (white in high contrast).
constexpr int kColorWindowFrame = 6;
// The classic grey scheme's colours (COLORREF: 0x00BBGGRR).
constexpr COLORREF kShadowGrey = 0x808080;
constexpr COLORREF kDarkShadowGrey = 0x404040;
constexpr COLORREF kClassicFace = 0xC8D0D4;
constexpr COLORREF kClassicHighlight = 0x6A240A;    // a dark blue
constexpr COLORREF kLinkBlue = 0xCC6600;            // links on a light page
constexpr COLORREF kHighContrastYellow = 0x00FFFF;  // links in high contrast
constexpr int kCaptionHeight = 19;
// Atoms from here up name strings: registered classes and messages.
constexpr uint32_t kFirstStringAtom = 0xC000;
// The text limit of edits and combo boxes that set none.
constexpr size_t kNoTextLimit = 0x7FFFFFFE;

void RegisterDialogClass();
void RegisterListViewClass();

// The session's shared table of window handles (handles.cpp). Off when its
// shared memory could not be made; handles are then the process's own.
constexpr uint32_t kSharedVisible = 0x1;
constexpr uint32_t kSharedDisabled = 0x2;
constexpr uint32_t kSharedMinimized = 0x4;
constexpr uint32_t kSharedChild = 0x8;
constexpr uint32_t kSharedTopmost = 0x10;
constexpr uint32_t kSharedPublished = 0x80000000u;
// A handle's 16-bit generation runs 1..kMaxGeneration, so no handle is 0
// and none is all ones.
constexpr uint32_t kMaxGeneration = 0xFFFE;
struct ForeignWindow {
  uint32_t pid = 0, tid = 0;
  uint32_t flags = 0;
  RECT rect{};          // screen rectangle of a top-level window
  HWND root = 0;        // top-level ancestor of a child
  uint32_t native = 0;  // the display's id of a top-level window (0: none or off screen)
};
bool HandleTableOn();
// A new handle owned by the calling process (0 when the table is full or off).
HWND AllocSharedHandle(uint32_t tid);
void PublishWindow(HWND hwnd, const RECT* screenRect, uint32_t flags, HWND root);
// Tells the session the display's id of an own top-level window (0: gone).
void PublishNativeWindow(HWND hwnd, uint32_t native);
void ReleaseSharedHandle(HWND hwnd);
// A live window of another process; false for own, stale and dead ones.
bool FindForeign(HWND hwnd, ForeignWindow* out);
// Asks the owner of a foreign window to enable or disable it.
bool RequestEnable(HWND hwnd, bool enable, bool* wasDisabled);
uint32_t RemoteEpoch();
bool TakeEnableRequest(HWND hwnd, bool* enable);

// Run at every modal loop's idle point (the work uiauto::OnIdle adds).
void RunIdleScripts();

// One message through the window's procedure, with anything escaping it
// caught and traced.
LRESULT CallProcSafe(WNDPROC proc, HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam);

}  // namespace plat::internal
