#pragma once
// Common controls: list view in report mode ("SysListView32"), tooltip
// ("tooltips_class32") and animation ("SysAnimate32"), with Windows' numeric
// values of their messages, styles and notifications. Notifications come to
// the parent as WM_NOTIFY (lParam = the NMHDR-headed structure) or, for the
// animation control, as WM_COMMAND.
#include <cstdint>
#include "plat/gfx.h"
#include "plat/ui.h"

namespace plat {

// The common controls are classes of the window system itself, there from
// the start: this checks that the families asked for (ICC_*) are among them.
// ICC_TAB_CLASSES covers tooltips, as on Windows. False with 87 for a null
// record or a wrong dwSize, 1411 when a family asked for is not provided.
constexpr uint32_t ICC_LISTVIEW_CLASSES = 0x01;
constexpr uint32_t ICC_TAB_CLASSES = 0x08;
constexpr uint32_t ICC_ANIMATE_CLASS = 0x80;
struct INITCOMMONCONTROLSEX {
  uint32_t dwSize = sizeof(INITCOMMONCONTROLSEX);
  uint32_t dwICC = 0;
};
PLAT_API bool InitCommonControlsEx(const INITCOMMONCONTROLSEX* icc);

constexpr uint32_t WM_NOTIFY = 0x004E;
struct NMHDR {
  HWND hwndFrom;
  uintptr_t idFrom;
  uint32_t code;
};
constexpr uint32_t NM_CLICK = 0u - 2u;
constexpr uint32_t NM_DBLCLK = 0u - 3u;
constexpr uint32_t NM_RCLICK = 0u - 5u;

// ---- List view ----
constexpr const char* WC_LISTVIEW = "SysListView32";
constexpr uint32_t LVS_ICON = 0x0000;
constexpr uint32_t LVS_REPORT = 0x0001;
constexpr uint32_t LVS_SINGLESEL = 0x0004;
constexpr uint32_t LVS_SHOWSELALWAYS = 0x0008;
constexpr uint32_t LVS_SORTASCENDING = 0x0010;
constexpr uint32_t LVS_SORTDESCENDING = 0x0020;
constexpr uint32_t LVS_NOCOLUMNHEADER = 0x4000;
constexpr uint32_t LVS_NOSORTHEADER = 0x8000;
constexpr uint32_t LVS_EX_GRIDLINES = 0x0001;
constexpr uint32_t LVS_EX_FULLROWSELECT = 0x0020;

constexpr uint32_t LVM_FIRST = 0x1000;
constexpr uint32_t LVM_SETIMAGELIST = LVM_FIRST + 3;
constexpr uint32_t LVM_GETITEMCOUNT = LVM_FIRST + 4;
constexpr uint32_t LVM_GETITEM = LVM_FIRST + 5;
constexpr uint32_t LVM_SETITEM = LVM_FIRST + 6;
constexpr uint32_t LVM_INSERTITEM = LVM_FIRST + 7;
constexpr uint32_t LVM_DELETEITEM = LVM_FIRST + 8;
constexpr uint32_t LVM_DELETEALLITEMS = LVM_FIRST + 9;
constexpr uint32_t LVM_GETNEXTITEM = LVM_FIRST + 12;
constexpr uint32_t LVM_FINDITEM = LVM_FIRST + 13;
constexpr uint32_t LVM_ENSUREVISIBLE = LVM_FIRST + 19;
constexpr uint32_t LVM_SCROLL = LVM_FIRST + 20;
constexpr uint32_t LVM_GETCOLUMN = LVM_FIRST + 25;
constexpr uint32_t LVM_SETCOLUMN = LVM_FIRST + 26;
constexpr uint32_t LVM_INSERTCOLUMN = LVM_FIRST + 27;
constexpr uint32_t LVM_DELETECOLUMN = LVM_FIRST + 28;
constexpr uint32_t LVM_GETCOLUMNWIDTH = LVM_FIRST + 29;
constexpr uint32_t LVM_SETCOLUMNWIDTH = LVM_FIRST + 30;
constexpr uint32_t LVM_SETITEMSTATE = LVM_FIRST + 43;
constexpr uint32_t LVM_GETITEMSTATE = LVM_FIRST + 44;
constexpr uint32_t LVM_GETITEMTEXT = LVM_FIRST + 45;
constexpr uint32_t LVM_SETITEMTEXT = LVM_FIRST + 46;
constexpr uint32_t LVM_SETITEMCOUNT = LVM_FIRST + 47;
constexpr uint32_t LVM_SORTITEMS = LVM_FIRST + 48;
constexpr uint32_t LVM_GETSELECTEDCOUNT = LVM_FIRST + 50;
constexpr uint32_t LVM_SETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 54;
constexpr uint32_t LVM_GETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 55;

struct LVCOLUMN {
  uint32_t mask = 0;
  int fmt = 0;
  int cx = 0;
  char* pszText = nullptr;
  int cchTextMax = 0;
  int iSubItem = 0;
  int iImage = 0;
  int iOrder = 0;
};
constexpr uint32_t LVCF_FMT = 0x1;
constexpr uint32_t LVCF_WIDTH = 0x2;
constexpr uint32_t LVCF_TEXT = 0x4;
constexpr uint32_t LVCF_SUBITEM = 0x8;
constexpr int LVCFMT_LEFT = 0;
constexpr int LVCFMT_RIGHT = 1;
constexpr int LVCFMT_CENTER = 2;
constexpr int LVSCW_AUTOSIZE = -1;
constexpr int LVSCW_AUTOSIZE_USEHEADER = -2;

struct LVITEM {
  uint32_t mask = 0;
  int iItem = 0;
  int iSubItem = 0;
  uint32_t state = 0;
  uint32_t stateMask = 0;
  char* pszText = nullptr;
  int cchTextMax = 0;
  int iImage = 0;
  LPARAM lParam = 0;
  int iIndent = 0;
};
constexpr uint32_t LVIF_TEXT = 0x1;
constexpr uint32_t LVIF_IMAGE = 0x2;
constexpr uint32_t LVIF_PARAM = 0x4;
constexpr uint32_t LVIF_STATE = 0x8;
constexpr uint32_t LVIS_FOCUSED = 0x1;
constexpr uint32_t LVIS_SELECTED = 0x2;
constexpr uint32_t LVNI_ALL = 0x0;
constexpr uint32_t LVNI_FOCUSED = 0x1;
constexpr uint32_t LVNI_SELECTED = 0x2;

struct LVFINDINFO {
  uint32_t flags = 0;
  const char* psz = nullptr;
  LPARAM lParam = 0;
  POINT pt{};
  uint32_t vkDirection = 0;
};
constexpr uint32_t LVFI_PARAM = 0x1;
constexpr uint32_t LVFI_STRING = 0x2;
constexpr uint32_t LVFI_PARTIAL = 0x8;
constexpr uint32_t LVFI_WRAP = 0x20;
// LVM_SORTITEMS: compare(lParam of item 1, lParam of item 2, wParam).
using PFNLVCOMPARE = int (*)(LPARAM, LPARAM, LPARAM);

struct NMLISTVIEW {
  NMHDR hdr;
  int iItem;
  int iSubItem;
  uint32_t uNewState;
  uint32_t uOldState;
  uint32_t uChanged;
  POINT ptAction;
  LPARAM lParam;
};
// NM_CLICK / NM_DBLCLK of a list view.
struct NMITEMACTIVATE {
  NMHDR hdr;
  int iItem;
  int iSubItem;
  uint32_t uNewState;
  uint32_t uOldState;
  uint32_t uChanged;
  POINT ptAction;
  LPARAM lParam;
  uint32_t uKeyFlags;
};
constexpr uint32_t LVN_FIRST = 0u - 100u;
constexpr uint32_t LVN_ITEMCHANGING = LVN_FIRST - 0;
constexpr uint32_t LVN_ITEMCHANGED = LVN_FIRST - 1;
constexpr uint32_t LVN_INSERTITEM = LVN_FIRST - 2;
constexpr uint32_t LVN_DELETEITEM = LVN_FIRST - 3;
constexpr uint32_t LVN_DELETEALLITEMS = LVN_FIRST - 4;
constexpr uint32_t LVN_COLUMNCLICK = LVN_FIRST - 8;
constexpr uint32_t LVN_KEYDOWN = LVN_FIRST - 55;
struct NMLVKEYDOWN {
  NMHDR hdr;
  uint16_t wVKey;
  uint32_t flags;
};

// ---- Tooltip ----
constexpr const char* TOOLTIPS_CLASS = "tooltips_class32";
constexpr uint32_t TTS_ALWAYSTIP = 0x01;
constexpr uint32_t TTS_NOPREFIX = 0x02;
constexpr uint32_t TTF_IDISHWND = 0x0001;
constexpr uint32_t TTF_CENTERTIP = 0x0002;
constexpr uint32_t TTF_SUBCLASS = 0x0010;
constexpr uint32_t TTF_TRACK = 0x0020;
constexpr uint32_t TTF_ABSOLUTE = 0x0080;
constexpr uint32_t TTF_TRANSPARENT = 0x0100;
struct TOOLINFO {
  uint32_t cbSize = sizeof(TOOLINFO);
  uint32_t uFlags = 0;
  HWND hwnd = 0;      // window holding the tool
  uintptr_t uId = 0;  // tool id, or the tool's window with TTF_IDISHWND
  RECT rect{};        // tool area in hwnd's client coordinates
  HINSTANCE hinst = nullptr;
  char* lpszText = nullptr;
  LPARAM lParam = 0;
};
// As a tool's text: ask the tool's window with TTN_GETDISPINFO when shown.
inline char* const LPSTR_TEXTCALLBACK = reinterpret_cast<char*>(static_cast<intptr_t>(-1));
constexpr uint32_t TTN_FIRST = 0u - 520u;
constexpr uint32_t TTN_GETDISPINFO = TTN_FIRST - 0;
constexpr size_t kTipTextSize = 80;  // szText, and the buffer a tool's text is assumed to have
struct NMTTDISPINFO {
  NMHDR hdr;       // idFrom: the tool's id
  char* lpszText;  // answer: a string, a string id of hinst, or szText
  char szText[kTipTextSize];
  HINSTANCE hinst;
  uint32_t uFlags;
  LPARAM lParam;  // the tool's data
};
// TTM_GETTEXT: wParam is the size of lpszText's buffer (0: 80 characters).
constexpr uint32_t TTM_ACTIVATE = WM_USER + 1;
constexpr uint32_t TTM_SETDELAYTIME = WM_USER + 3;
constexpr uint32_t TTM_ADDTOOL = WM_USER + 4;
constexpr uint32_t TTM_DELTOOL = WM_USER + 5;
constexpr uint32_t TTM_NEWTOOLRECT = WM_USER + 6;
constexpr uint32_t TTM_RELAYEVENT = WM_USER + 7;
constexpr uint32_t TTM_GETTEXT = WM_USER + 11;
constexpr uint32_t TTM_UPDATETIPTEXT = WM_USER + 12;
constexpr uint32_t TTM_GETTOOLCOUNT = WM_USER + 13;
constexpr uint32_t TTM_SETMAXTIPWIDTH = WM_USER + 24;
constexpr uint32_t TTM_POP = WM_USER + 28;
constexpr uint32_t TTDT_AUTOMATIC = 0;
constexpr uint32_t TTDT_RESHOW = 1;
constexpr uint32_t TTDT_AUTOPOP = 2;
constexpr uint32_t TTDT_INITIAL = 3;

// ---- Animation ----
constexpr const char* ANIMATE_CLASS = "SysAnimate32";
constexpr uint32_t ACS_CENTER = 0x1;
constexpr uint32_t ACS_TRANSPARENT = 0x2;
constexpr uint32_t ACS_AUTOPLAY = 0x4;
constexpr uint32_t ACS_TIMER = 0x8;
// ACM_OPEN: lParam a clip id of module wParam (null: the control's
// instance), a file path (a resource image holding one clip and its
// bitmaps) or 0 to close. ACM_PLAY: wParam plays (-1 endless), lParam
// MakeLong(first, last) with last 0xFFFF for the clip's end.
constexpr uint32_t ACM_OPEN = WM_USER + 100;
constexpr uint32_t ACM_PLAY = WM_USER + 101;
constexpr uint32_t ACM_STOP = WM_USER + 102;
constexpr uint32_t ACM_ISPLAYING = WM_USER + 104;
// Answers the frame shown, -1 while no clip is open (not in Win32).
constexpr uint32_t ACM_GETFRAME = 0x03E8;
constexpr uint16_t ACN_START = 1;
constexpr uint16_t ACN_STOP = 2;

// ---- Video window ----
// A child window playing a clip file (the animation control's format) on
// the window system's clock. It has no play bar, menu or error dialog: a
// clip that cannot be opened leaves it empty and is told only through the
// result. Results are 0 on success, else an MCIERR_ code.
constexpr const char* MCIWND_WINDOW_CLASS = "MCIWndClass";
constexpr uint32_t MCIWNDF_NOAUTOSIZEWINDOW = 0x0001;  // opening or zooming keeps the window's size
constexpr uint32_t MCIWNDF_NOPLAYBAR = 0x0002;
constexpr uint32_t MCIWNDF_NOMENU = 0x0008;
constexpr uint32_t MCIWNDF_NOERRORDLG = 0x4000;
constexpr uint32_t MCI_CLOSE = 0x0804;
constexpr uint32_t MCI_PLAY = 0x0806;  // from where it stands
constexpr uint32_t MCI_SEEK = 0x0807;  // lParam the frame
constexpr uint32_t MCI_STOP = 0x0808;  // holds the frame
constexpr uint32_t MCIWNDM_GETPOSITION = WM_USER + 102;
constexpr uint32_t MCIWNDM_GETLENGTH = WM_USER + 104;
constexpr uint32_t MCIWNDM_GETMODE = WM_USER + 106;
constexpr uint32_t MCIWNDM_SETZOOM = WM_USER + 108;  // lParam percent
constexpr uint32_t MCIWNDM_GETZOOM = WM_USER + 109;
constexpr uint32_t MCIWNDM_SETREPEAT = WM_USER + 146;  // lParam on or off
constexpr uint32_t MCIWNDM_GETREPEAT = WM_USER + 147;
constexpr uint32_t MCIWNDM_OPEN = WM_USER + 153;  // lParam the path
constexpr uint32_t MCI_MODE_NOT_READY = 524;      // nothing open
constexpr uint32_t MCI_MODE_STOP = 525;
constexpr uint32_t MCI_MODE_PLAY = 526;
constexpr uint32_t MCIERR_OUT_OF_MEMORY = 264;
constexpr uint32_t MCIERR_UNSUPPORTED_FUNCTION = 274;
constexpr uint32_t MCIERR_FILE_NOT_FOUND = 275;
constexpr uint32_t MCIERR_OUTOFRANGE = 282;
constexpr uint32_t MCIERR_INVALID_FILE = 304;
PLAT_API bool MCIWndRegisterClass();
// style: window styles and MCIWNDF_ flags; file: opened at once, or null.
PLAT_API HWND MCIWndCreate(HWND parent, HINSTANCE instance, uint32_t style, const char* file);
inline LRESULT MCIWndOpen(HWND h, const char* file) {
  return SendMessage(h, MCIWNDM_OPEN, 0, reinterpret_cast<LPARAM>(file));
}
inline LRESULT MCIWndPlay(HWND h) { return SendMessage(h, MCI_PLAY, 0, 0); }
inline LRESULT MCIWndStop(HWND h) { return SendMessage(h, MCI_STOP, 0, 0); }
inline LRESULT MCIWndSeek(HWND h, long frame) {
  return SendMessage(h, MCI_SEEK, 0, static_cast<LPARAM>(frame));
}
inline LRESULT MCIWndClose(HWND h) { return SendMessage(h, MCI_CLOSE, 0, 0); }
inline LRESULT MCIWndSetRepeat(HWND h, bool on) { return SendMessage(h, MCIWNDM_SETREPEAT, 0, on ? 1 : 0); }
inline LRESULT MCIWndSetZoom(HWND h, uint32_t percent) { return SendMessage(h, MCIWNDM_SETZOOM, 0, percent); }
inline long MCIWndGetPosition(HWND h) { return static_cast<long>(SendMessage(h, MCIWNDM_GETPOSITION, 0, 0)); }
inline long MCIWndGetLength(HWND h) { return static_cast<long>(SendMessage(h, MCIWNDM_GETLENGTH, 0, 0)); }
inline uint32_t MCIWndGetMode(HWND h) { return static_cast<uint32_t>(SendMessage(h, MCIWNDM_GETMODE, 0, 0)); }

// ---- Image lists ----
// Images of one size in a row; with ILC_MASK each image keeps which pixels
// are transparent. Handles are the process's.
using HIMAGELIST = uintptr_t;
constexpr uint32_t ILC_MASK = 0x0001;
constexpr uint32_t ILC_COLOR = 0x0000;
constexpr uint32_t ILC_COLOR24 = 0x0018;
constexpr uint32_t ILC_COLOR32 = 0x0020;
constexpr uint32_t ILD_NORMAL = 0x0000;
constexpr uint32_t ILD_TRANSPARENT = 0x0001;
// LVM_SETIMAGELIST wParam; report rows draw the small list's images.
constexpr int LVSIL_NORMAL = 0;
constexpr int LVSIL_SMALL = 1;
// 0 with last error 87 for a size outside 1..256.
PLAT_API HIMAGELIST ImageListCreate(int cx, int cy, uint32_t flags, int initial, int grow);
PLAT_API bool ImageListDestroy(HIMAGELIST list);
// Adds the bitmap cut into images of the list's width (a narrower rest is
// dropped); pixels of maskColor become transparent in a masked list.
// Returns the index of the first image added, -1 on failure.
PLAT_API int ImageListAddMasked(HIMAGELIST list, HBITMAP bitmap, COLORREF maskColor);
PLAT_API int ImageListGetImageCount(HIMAGELIST list);
PLAT_API bool ImageListGetIconSize(HIMAGELIST list, int* cx, int* cy);
// ILD_NORMAL and ILD_TRANSPARENT both leave masked pixels alone (the list
// has no background colour).
PLAT_API bool ImageListDraw(HIMAGELIST list, int index, HDC hdc, int x, int y, uint32_t style);

}  // namespace plat
