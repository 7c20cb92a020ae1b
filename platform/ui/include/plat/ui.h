#pragma once
// The window system: windows, classes, window procedures, messages, timers,
// hooks, painting and window management, with Windows' numeric values for
// every message, style and flag. A window belongs to the thread that created
// it; its procedure runs only there (messages sent from other threads wait
// until that thread takes them). Handles are 32-bit numbers; a stale or
// foreign handle is refused (ERROR_INVALID_WINDOW_HANDLE), never trusted.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include "plat/api.h"
#include "plat/error.h"
#include "plat/thread.h"
#include "plat/wait.h"
#include "plat/wintypes.h"

namespace plat {

using HWND = uint32_t;
using HHOOK = uint32_t;
using LRESULT = intptr_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using WNDPROC = LRESULT (*)(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam);
using TIMERPROC = void (*)(HWND hwnd, uint32_t message, uintptr_t id, uint32_t time);
using HOOKPROC = LRESULT (*)(int code, WPARAM wParam, LPARAM lParam);

// ---- Messages ----
constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_CREATE = 0x0001;
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_MOVE = 0x0003;
constexpr uint32_t WM_SIZE = 0x0005;
constexpr uint32_t WM_ACTIVATE = 0x0006;
constexpr uint32_t WM_SETFOCUS = 0x0007;
constexpr uint32_t WM_KILLFOCUS = 0x0008;
constexpr uint32_t WM_ENABLE = 0x000A;
constexpr uint32_t WM_SETTEXT = 0x000C;
constexpr uint32_t WM_GETTEXT = 0x000D;
constexpr uint32_t WM_GETTEXTLENGTH = 0x000E;
constexpr uint32_t WM_PAINT = 0x000F;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_ERASEBKGND = 0x0014;
constexpr uint32_t WM_SYSCOLORCHANGE = 0x0015;
constexpr uint32_t WM_SHOWWINDOW = 0x0018;
constexpr uint32_t WM_SETCURSOR = 0x0020;
constexpr uint32_t WM_GETMINMAXINFO = 0x0024;
constexpr uint32_t WM_NEXTDLGCTL = 0x0028;
constexpr uint32_t WM_DRAWITEM = 0x002B;
constexpr uint32_t WM_VKEYTOITEM = 0x002E;
constexpr uint32_t WM_CHARTOITEM = 0x002F;
constexpr uint32_t WM_QUERYDRAGICON = 0x0037;
constexpr uint32_t WM_COMPAREITEM = 0x0039;
constexpr uint32_t WM_SETFONT = 0x0030;
constexpr uint32_t WM_GETFONT = 0x0031;
constexpr uint32_t WM_WINDOWPOSCHANGED = 0x0047;
constexpr uint32_t WM_HELP = 0x0053;
constexpr uint32_t WM_NCCREATE = 0x0081;
constexpr uint32_t WM_NCDESTROY = 0x0082;
constexpr uint32_t WM_NCHITTEST = 0x0084;
constexpr uint32_t WM_NCPAINT = 0x0085;
constexpr uint32_t WM_GETDLGCODE = 0x0087;
constexpr uint32_t WM_NCMOUSEMOVE = 0x00A0;
constexpr uint32_t WM_KEYDOWN = 0x0100;
constexpr uint32_t WM_KEYUP = 0x0101;
constexpr uint32_t WM_CHAR = 0x0102;
constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
constexpr uint32_t WM_SYSKEYUP = 0x0105;
constexpr uint32_t WM_SYSCHAR = 0x0106;
constexpr uint32_t WM_INITDIALOG = 0x0110;
constexpr uint32_t WM_COMMAND = 0x0111;
constexpr uint32_t WM_SYSCOMMAND = 0x0112;
constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_CTLCOLOREDIT = 0x0133;
constexpr uint32_t WM_CTLCOLORLISTBOX = 0x0134;
constexpr uint32_t WM_CTLCOLORBTN = 0x0135;
constexpr uint32_t WM_CTLCOLORDLG = 0x0136;
constexpr uint32_t WM_CTLCOLORSTATIC = 0x0138;
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr uint32_t WM_RBUTTONUP = 0x0205;
constexpr uint32_t WM_RBUTTONDBLCLK = 0x0206;
constexpr uint32_t WM_MOUSEWHEEL = 0x020A;
constexpr uint32_t WM_PRINTCLIENT = 0x0318;
constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t WM_APP = 0x8000;

constexpr uint32_t SC_CLOSE = 0xF060;

// Virtual keys.
constexpr uint32_t VK_BACK = 0x08;
constexpr uint32_t VK_TAB = 0x09;
constexpr uint32_t VK_RETURN = 0x0D;
constexpr uint32_t VK_SHIFT = 0x10;
constexpr uint32_t VK_CONTROL = 0x11;
constexpr uint32_t VK_MENU = 0x12;
constexpr uint32_t VK_ESCAPE = 0x1B;
constexpr uint32_t VK_SPACE = 0x20;
constexpr uint32_t VK_END = 0x23;
constexpr uint32_t VK_HOME = 0x24;
constexpr uint32_t VK_LEFT = 0x25;
constexpr uint32_t VK_UP = 0x26;
constexpr uint32_t VK_RIGHT = 0x27;
constexpr uint32_t VK_DOWN = 0x28;
constexpr uint32_t VK_DELETE = 0x2E;
constexpr uint32_t VK_F1 = 0x70;
constexpr uint32_t VK_F4 = 0x73;

// ---- Styles ----
constexpr uint32_t WS_OVERLAPPED = 0x00000000;
constexpr uint32_t WS_POPUP = 0x80000000;
constexpr uint32_t WS_CHILD = 0x40000000;
constexpr uint32_t WS_MINIMIZE = 0x20000000;
constexpr uint32_t WS_VISIBLE = 0x10000000;
constexpr uint32_t WS_DISABLED = 0x08000000;
constexpr uint32_t WS_CLIPSIBLINGS = 0x04000000;
constexpr uint32_t WS_CLIPCHILDREN = 0x02000000;
constexpr uint32_t WS_MAXIMIZE = 0x01000000;
constexpr uint32_t WS_CAPTION = 0x00C00000;
constexpr uint32_t WS_BORDER = 0x00800000;
constexpr uint32_t WS_DLGFRAME = 0x00400000;
constexpr uint32_t WS_VSCROLL = 0x00200000;
constexpr uint32_t WS_HSCROLL = 0x00100000;
constexpr uint32_t WS_SYSMENU = 0x00080000;
constexpr uint32_t WS_THICKFRAME = 0x00040000;
constexpr uint32_t WS_GROUP = 0x00020000;
constexpr uint32_t WS_TABSTOP = 0x00010000;
constexpr uint32_t WS_MINIMIZEBOX = 0x00020000;
constexpr uint32_t WS_MAXIMIZEBOX = 0x00010000;
constexpr uint32_t WS_OVERLAPPEDWINDOW = 0x00CF0000;

constexpr uint32_t WS_EX_DLGMODALFRAME = 0x00000001;
constexpr uint32_t WS_EX_NOPARENTNOTIFY = 0x00000004;
constexpr uint32_t WS_EX_TOPMOST = 0x00000008;
constexpr uint32_t WS_EX_TRANSPARENT = 0x00000020;
constexpr uint32_t WS_EX_TOOLWINDOW = 0x00000080;
constexpr uint32_t WS_EX_WINDOWEDGE = 0x00000100;
constexpr uint32_t WS_EX_CLIENTEDGE = 0x00000200;
constexpr uint32_t WS_EX_CONTEXTHELP = 0x00000400;
constexpr uint32_t WS_EX_CONTROLPARENT = 0x00010000;
constexpr uint32_t WS_EX_STATICEDGE = 0x00020000;
constexpr uint32_t WS_EX_APPWINDOW = 0x00040000;
constexpr uint32_t WS_EX_LAYERED = 0x00080000;

constexpr int32_t CW_USEDEFAULT = static_cast<int32_t>(0x80000000);

// ---- Window data ----
constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_HINSTANCE = -6;
constexpr int GWLP_HWNDPARENT = -8;
constexpr int GWLP_ID = -12;
constexpr int GWL_STYLE = -16;
// GetClassLongPtr indexes.
constexpr int GCLP_HBRBACKGROUND = -10;
constexpr int GCLP_WNDPROC = -24;
constexpr int GCL_STYLE = -26;
constexpr int GCW_ATOM = -32;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWLP_USERDATA = -21;
constexpr int DWLP_MSGRESULT = 0;
constexpr int DWLP_DLGPROC = 8;
constexpr int DWLP_USER = 16;
constexpr int DLGWINDOWEXTRA = 30;

// ---- Classes ----
constexpr uint32_t CS_VREDRAW = 0x0001;
constexpr uint32_t CS_HREDRAW = 0x0002;
constexpr uint32_t CS_DBLCLKS = 0x0008;
constexpr uint32_t CS_GLOBALCLASS = 0x4000;

struct WNDCLASS {
  uint32_t style = 0;
  WNDPROC lpfnWndProc = nullptr;
  int cbClsExtra = 0;
  int cbWndExtra = 0;
  HINSTANCE hInstance = nullptr;
  uintptr_t hIcon = 0;
  uintptr_t hCursor = 0;
  uintptr_t hbrBackground = 0;  // COLOR_* + 1 or a brush of the drawing layer
  std::string lpszClassName;
};

// Registers a class of the calling process: 0 with last error 1410 when the
// name exists, 87 without name or procedure; else a non-zero atom.
PLAT_API uint16_t RegisterClass(const WNDCLASS& wc);
PLAT_API bool UnregisterClass(const std::string& name, HINSTANCE instance);
// The class of a name (system classes too); false with 1411.
PLAT_API bool GetClassInfo(HINSTANCE instance, const std::string& name, WNDCLASS* out);
PLAT_API std::string GetClassName(HWND hwnd);

// ---- Creation and destruction ----
struct CREATESTRUCT {
  void* lpCreateParams;
  HINSTANCE hInstance;
  uintptr_t hMenu;
  HWND hwndParent;
  int32_t cy, cx, y, x;
  uint32_t style;
  const char* lpszName;
  const char* lpszClass;
  uint32_t dwExStyle;
};

// parent is the parent of a WS_CHILD window (menuOrId is then its id) and the
// owner of any other. 0 with last error on failure: 1407 unknown class, 1400
// bad parent, 1406 a child without parent, or the WM_NCCREATE/WM_CREATE refusal.
PLAT_API HWND CreateWindowEx(uint32_t exStyle, const std::string& className, const std::string& windowName,
                             uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height, HWND parent,
                             uintptr_t menuOrId, HINSTANCE instance, void* param);
// Destroys a window of the calling thread with its children and owned
// windows: WM_DESTROY parent first, WM_NCDESTROY last. False with 1400 or
// 1408 (window of another thread).
PLAT_API bool DestroyWindow(HWND hwnd);
PLAT_API bool IsWindow(HWND hwnd);

// ---- Window procedures ----
PLAT_API LRESULT DefWindowProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam);
PLAT_API LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam);

PLAT_API intptr_t GetWindowLongPtr(HWND hwnd, int index);
// Returns the previous value (0 with the last error set on failure; the last
// error is cleared first, so a previous 0 is told apart by GetLastError).
PLAT_API intptr_t SetWindowLongPtr(HWND hwnd, int index, intptr_t value);
PLAT_API uintptr_t GetClassLongPtr(HWND hwnd, int index);
// Named properties of a window (SetProp/GetProp/RemoveProp).
PLAT_API bool SetProp(HWND hwnd, const std::string& name, intptr_t value);
PLAT_API intptr_t GetProp(HWND hwnd, const std::string& name);
PLAT_API intptr_t RemoveProp(HWND hwnd, const std::string& name);

// ---- Messages ----
PLAT_API LRESULT SendMessage(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam);
// Like SendMessage with a limit: false (last error 1460) when the window's
// thread did not answer in time. flags are accepted and ignored.
PLAT_API bool SendMessageTimeout(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam, uint32_t flags,
                                 uint32_t timeoutMs, LRESULT* result);
// Posts to the window's thread; hwnd 0 posts a thread message to the caller.
// False with last error 1400 for a bad window, 1816 when the queue is full.
PLAT_API bool PostMessage(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam);
PLAT_API void PostQuitMessage(int exitCode);
// HWND_BROADCAST sends or posts to every top-level window of the process.
constexpr HWND HWND_BROADCAST = 0xFFFF;
// hwnd filter: 0 = any window and thread messages; HWND_THREAD_ONLY (-1) =
// thread messages only; else that window and its descendants.
constexpr HWND HWND_THREAD_ONLY = 0xFFFFFFFF;
// Serves messages sent from other threads, then takes posted messages, then
// WM_PAINT of an invalid window, then WM_TIMER of a due timer. WM_PAINT stays
// until the window is validated.
PLAT_API bool PeekMessage(Msg* msg, HWND hwnd, uint32_t filterMin, uint32_t filterMax, uint32_t removeFlags);
// 1 for a message, 0 for WM_QUIT, -1 (last error 1400) for a bad window filter.
PLAT_API int GetMessage(Msg* msg, HWND hwnd, uint32_t filterMin, uint32_t filterMax);
PLAT_API bool TranslateMessage(const Msg* msg);
PLAT_API LRESULT DispatchMessage(const Msg* msg);
// True while the calling thread serves a message another thread sent.
PLAT_API bool InSendMessage();
// Waits for objects, input (wakeMask) or the time-out; serves sent messages
// while waiting. Results as MsgWaitForMultipleObjects; the time-out counts on
// the real clock.
PLAT_API uint32_t MsgWaitForMultipleObjectsEx(Waitable* const* objects, size_t count, uint32_t timeoutMs,
                                              uint32_t wakeMask, uint32_t flags);
PLAT_API bool WaitMessage();
// Message numbers 0xC000..0xFFFF derived from the name, so that processes agree.
PLAT_API uint32_t RegisterWindowMessage(const std::string& name);

// ---- Timers ----
// Returns the timer id (id itself for a window timer; a new id when hwnd is 0)
// or 0 with the last error. Times count on the window system's clock.
constexpr uint32_t USER_TIMER_MINIMUM = 0x0000000A;
constexpr uint32_t USER_TIMER_MAXIMUM = 0x7FFFFFFF;
PLAT_API uintptr_t SetTimer(HWND hwnd, uintptr_t id, uint32_t elapseMs, TIMERPROC proc);
PLAT_API bool KillTimer(HWND hwnd, uintptr_t id);
// Milliseconds of the window system's clock.
PLAT_API uint32_t UiClockNow();
// Time until the calling thread's next timer is due (INFINITE when none).
PLAT_API uint32_t NextTimerDue();

// ---- Hooks ----
constexpr int WH_GETMESSAGE = 3;
constexpr int HC_ACTION = 0;
// WH_GETMESSAGE only: proc(HC_ACTION, PM_REMOVE or PM_NOREMOVE, Msg*) for every
// message the thread takes from its queue; newest hook first, chained by
// CallNextHookEx. threadId 0 = the calling thread.
PLAT_API HHOOK SetWindowsHookEx(int idHook, HOOKPROC proc, HINSTANCE module, uint32_t threadId);
PLAT_API bool UnhookWindowsHookEx(HHOOK hook);
PLAT_API LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);

// ---- Painting ----
struct PAINTSTRUCT {
  uintptr_t hdc;
  bool fErase;
  RECT rcPaint;
};
constexpr uint32_t RDW_INVALIDATE = 0x0001;
constexpr uint32_t RDW_ERASE = 0x0004;
constexpr uint32_t RDW_VALIDATE = 0x0008;
constexpr uint32_t RDW_ALLCHILDREN = 0x0080;
constexpr uint32_t RDW_UPDATENOW = 0x0100;
constexpr uint32_t RDW_ERASENOW = 0x0200;
constexpr uint32_t RDW_FRAME = 0x0400;
// rect null = whole client area. The invalid region is kept as its bounding box.
PLAT_API bool InvalidateRect(HWND hwnd, const RECT* rect, bool erase);
PLAT_API bool ValidateRect(HWND hwnd, const RECT* rect);
PLAT_API bool GetUpdateRect(HWND hwnd, RECT* rect, bool erase);
PLAT_API bool UpdateWindow(HWND hwnd);
PLAT_API bool RedrawWindow(HWND hwnd, const RECT* rect, void* region, uint32_t flags);
// DCs are the drawing layer's (plat/gfx.h HDC). BeginPaint's and GetDC's
// draw on the client area (origin at its top-left, clipped to what of it is
// visible; BeginPaint's also to the invalid rectangle), GetWindowDC's on the
// whole window including its frame. They start with the drawing layer's
// default objects. EndPaint and ReleaseDC free them. GetDC(0) is the screen
// DC (GetScreenDC).
PLAT_API uintptr_t BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
PLAT_API bool EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
PLAT_API uintptr_t GetDC(HWND hwnd);
PLAT_API uintptr_t GetWindowDC(HWND hwnd);
PLAT_API int ReleaseDC(HWND hwnd, uintptr_t hdc);
// The dotted outline a focused control draws (every other pixel black).
PLAT_API bool DrawFocusRect(uintptr_t hdc, const RECT* rect);

// ---- Window management ----
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;
constexpr int SW_SHOWDEFAULT = 10;

constexpr HWND HWND_TOP = 0;
constexpr HWND HWND_BOTTOM = 1;
constexpr HWND HWND_TOPMOST = 0xFFFFFFFF;
constexpr HWND HWND_NOTOPMOST = 0xFFFFFFFE;
constexpr uint32_t SWP_NOSIZE = 0x0001;
constexpr uint32_t SWP_NOMOVE = 0x0002;
constexpr uint32_t SWP_NOZORDER = 0x0004;
constexpr uint32_t SWP_NOREDRAW = 0x0008;
constexpr uint32_t SWP_NOACTIVATE = 0x0010;
constexpr uint32_t SWP_FRAMECHANGED = 0x0020;
constexpr uint32_t SWP_SHOWWINDOW = 0x0040;
constexpr uint32_t SWP_HIDEWINDOW = 0x0080;

// Previous visibility.
PLAT_API bool ShowWindow(HWND hwnd, int cmd);
PLAT_API bool IsWindowVisible(HWND hwnd);
PLAT_API bool IsIconic(HWND hwnd);
// Previous disabled state (true = it was disabled).
PLAT_API bool EnableWindow(HWND hwnd, bool enable);
PLAT_API bool IsWindowEnabled(HWND hwnd);
PLAT_API bool SetWindowText(HWND hwnd, const std::string& text);
PLAT_API std::string GetWindowText(HWND hwnd);
PLAT_API int GetWindowTextLength(HWND hwnd);
// Screen coordinates.
PLAT_API bool GetWindowRect(HWND hwnd, RECT* rect);
// (0, 0, client width, client height).
PLAT_API bool GetClientRect(HWND hwnd, RECT* rect);
PLAT_API bool ScreenToClient(HWND hwnd, POINT* pt);
PLAT_API bool ClientToScreen(HWND hwnd, POINT* pt);
PLAT_API int MapWindowPoints(HWND from, HWND to, POINT* points, uint32_t count);
// Coordinates: relative to the parent's client area for children, screen for others.
PLAT_API bool MoveWindow(HWND hwnd, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint);
PLAT_API bool SetWindowPos(HWND hwnd, HWND insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy,
                           uint32_t flags);
// The window rectangle that gives a wanted client rectangle for the styles.
PLAT_API bool AdjustWindowRectEx(RECT* rect, uint32_t style, bool menu, uint32_t exStyle);

constexpr uint32_t GW_HWNDFIRST = 0;
constexpr uint32_t GW_HWNDLAST = 1;
constexpr uint32_t GW_HWNDNEXT = 2;
constexpr uint32_t GW_HWNDPREV = 3;
constexpr uint32_t GW_OWNER = 4;
constexpr uint32_t GW_CHILD = 5;
constexpr uint32_t GA_PARENT = 1;
constexpr uint32_t GA_ROOT = 2;
constexpr uint32_t GA_ROOTOWNER = 3;
// Parent of a child, owner of a top-level window (Windows' GetParent).
PLAT_API HWND GetParent(HWND hwnd);
// Previous parent; 0 means the desktop (the window becomes top-level).
PLAT_API HWND SetParent(HWND child, HWND newParent);
PLAT_API HWND GetAncestor(HWND hwnd, uint32_t flags);
PLAT_API HWND GetWindow(HWND hwnd, uint32_t cmd);
PLAT_API bool IsChild(HWND parent, HWND hwnd);
PLAT_API HWND GetDesktopWindow();
PLAT_API HWND GetDlgItem(HWND dialog, int id);
PLAT_API int GetDlgCtrlID(HWND hwnd);
// Top-level windows of the process, top of the z-order first.
PLAT_API std::vector<HWND> EnumTopLevelWindows();
PLAT_API std::vector<HWND> EnumThreadWindows(uint32_t threadId);
// Direct children, top of the z-order (creation order) first.
PLAT_API std::vector<HWND> EnumChildWindows(HWND parent);
PLAT_API uint32_t GetWindowThreadProcessId(HWND hwnd, uint32_t* processId);
PLAT_API HWND FindWindow(const std::string* className, const std::string* title);

// Focus and activation are per thread: GetFocus answers for the caller's
// windows. SetFocus returns the previous focus (0 on failure).
PLAT_API HWND SetFocus(HWND hwnd);
PLAT_API HWND GetFocus();
PLAT_API HWND SetActiveWindow(HWND hwnd);
PLAT_API HWND GetActiveWindow();
PLAT_API bool SetForegroundWindow(HWND hwnd);
PLAT_API HWND GetForegroundWindow();
PLAT_API bool BringWindowToTop(HWND hwnd);
PLAT_API HWND SetCapture(HWND hwnd);
PLAT_API bool ReleaseCapture();
PLAT_API HWND GetCapture();
// Key state as the thread's input saw it (WM_KEYDOWN/WM_KEYUP taken from
// the queue): negative while down.
PLAT_API int16_t GetKeyState(int vk);
// Deepest enabled visible child of a top-level window (or the window) at a
// screen point; 0 when none.
PLAT_API HWND WindowFromPoint(POINT pt);

// ---- Layered windows ----
constexpr uint32_t LWA_COLORKEY = 0x1;
constexpr uint32_t LWA_ALPHA = 0x2;
// Pixels of colour key (COLORREF, LWA_COLORKEY) are holes in the window on the display;
// alpha (LWA_ALPHA) is its opacity. False with 87 for a window without
// WS_EX_LAYERED, 1400 for a bad handle.
PLAT_API bool SetLayeredWindowAttributes(HWND hwnd, uint32_t key, uint8_t alpha, uint32_t flags);
PLAT_API bool GetLayeredWindowAttributes(HWND hwnd, uint32_t* key, uint8_t* alpha, uint32_t* flags);

// ---- System settings (settable by tests) ----
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CYCAPTION = 4;
constexpr int SM_CXBORDER = 5;
constexpr int SM_CYBORDER = 6;
constexpr int SM_CXDLGFRAME = 7;
constexpr int SM_CYDLGFRAME = 8;
constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;
constexpr int SM_CXSMICON = 49;
constexpr int SM_CYSMICON = 50;
PLAT_API int GetSystemMetrics(int index);
constexpr uint32_t SPI_GETWORKAREA = 0x0030;
constexpr uint32_t SPI_GETSCREENSAVETIMEOUT = 0x000E;
constexpr uint32_t SPI_GETSCREENSAVEACTIVE = 0x0010;
constexpr uint32_t SPI_GETHIGHCONTRAST = 0x0042;
constexpr uint32_t SPI_GETSCREENSAVERRUNNING = 0x0072;
constexpr uint32_t HCF_HIGHCONTRASTON = 0x00000001;
struct HIGHCONTRAST {
  uint32_t cbSize = sizeof(HIGHCONTRAST);
  uint32_t dwFlags = 0;
  char* lpszDefaultScheme = nullptr;
};
// The queries above: pvParam a RECT (work area), HIGHCONTRAST (cbSize
// checked), int (screen saver active or running: 0 or 1) or int (time-out
// in seconds); SPI_GETNONCLIENTMETRICS of plat/uidlg.h a NONCLIENTMETRICS.
// False with last error 87 for a null or short pvParam, 1439 for another
// action.
PLAT_API bool SystemParametersInfo(uint32_t action, uint32_t uiParam, void* pvParam, uint32_t winIni);
// The screen saver as the session has it: whether one is set up, whether
// one runs now, and its time-out.
PLAT_API void SetScreenSaver(bool active, bool running, uint32_t timeoutSeconds);
// Longest pause between the clicks of a double click (500 ms unless set).
PLAT_API uint32_t GetDoubleClickTime();
PLAT_API bool SetDoubleClickTime(uint32_t ms);
PLAT_API void SetScreenSize(int32_t width, int32_t height);
PLAT_API void SetWorkArea(const RECT& rect);
PLAT_API RECT GetWorkArea();
PLAT_API bool IsHighContrast();
// A change posts WM_SYSCOLORCHANGE to the process's top-level windows.
PLAT_API void SetHighContrast(bool on);
PLAT_API int GetDpi();
// Also the drawing layer's screen DPI (SetScreenDpi).
PLAT_API void SetDpi(int dpi);
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;
constexpr int COLOR_GRAYTEXT = 17;
constexpr int COLOR_BTNTEXT = 18;
constexpr int COLOR_BTNSHADOW = 16;
constexpr int COLOR_BTNHIGHLIGHT = 20;
constexpr int COLOR_ACTIVECAPTION = 2;
constexpr int COLOR_CAPTIONTEXT = 9;
// Links: a blue in the normal scheme, the high-contrast scheme's yellow there.
constexpr int COLOR_HOTLIGHT = 26;
// COLORREF 0x00BBGGRR.
PLAT_API uint32_t GetSysColor(int index);
PLAT_API void MessageBeep(uint32_t type);
// Beeps so far (tests read them).
PLAT_API std::vector<uint32_t> RecordedBeeps();

}  // namespace plat
