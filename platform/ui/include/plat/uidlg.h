#pragma once
// Dialogs from templates in dialog units, the dialog manager, the standard
// controls' messages and styles, and resources (dialog templates and string
// tables compiled into the module that owns them).
#include <cstdint>
#include <string>
#include <vector>
#include "plat/api.h"
#include "plat/gfx.h"
#include "plat/msgbox.h"
#include "plat/ui.h"

namespace plat {

using DLGPROC = intptr_t (*)(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam);

// ---- Dialog styles and messages ----
constexpr uint32_t DS_ABSALIGN = 0x01;
constexpr uint32_t DS_SYSMODAL = 0x02;
constexpr uint32_t DS_3DLOOK = 0x04;
constexpr uint32_t DS_FIXEDSYS = 0x08;
constexpr uint32_t DS_NOFAILCREATE = 0x10;
constexpr uint32_t DS_LOCALEDIT = 0x20;
constexpr uint32_t DS_SETFONT = 0x40;
constexpr uint32_t DS_MODALFRAME = 0x80;
constexpr uint32_t DS_NOIDLEMSG = 0x100;
constexpr uint32_t DS_SETFOREGROUND = 0x200;
constexpr uint32_t DS_CONTROL = 0x400;
constexpr uint32_t DS_CENTER = 0x800;
constexpr uint32_t DS_CENTERMOUSE = 0x1000;
constexpr uint32_t DS_CONTEXTHELP = 0x2000;
constexpr uint32_t DS_SHELLFONT = DS_SETFONT | DS_FIXEDSYS;

constexpr uint32_t DM_GETDEFID = WM_USER + 0;
constexpr uint32_t DM_SETDEFID = WM_USER + 1;
constexpr uint32_t DM_REPOSITION = WM_USER + 2;
constexpr uint16_t DC_HASDEFID = 0x534B;

constexpr uint32_t WM_ENTERIDLE = 0x0121;

// ---- The message font (a settings query of plat/ui.h) ----
constexpr uint32_t SPI_GETNONCLIENTMETRICS = 0x0029;
// The icon-title font (a LOGFONT): the same face and size as the message font.
constexpr uint32_t SPI_GETICONTITLELOGFONT = 0x001F;
// The part of the non-client metrics this desktop has: the font of message
// boxes (the dialog face at 8 points, at the DPI of the time of the query).
// SystemParametersInfo checks cbSize.
struct NONCLIENTMETRICS {
  uint32_t cbSize = sizeof(NONCLIENTMETRICS);
  LOGFONT lfMessageFont{};
};

constexpr uint32_t DLGC_WANTARROWS = 0x0001;
constexpr uint32_t DLGC_WANTTAB = 0x0002;
constexpr uint32_t DLGC_WANTALLKEYS = 0x0004;
constexpr uint32_t DLGC_WANTMESSAGE = 0x0004;
constexpr uint32_t DLGC_HASSETSEL = 0x0008;
constexpr uint32_t DLGC_DEFPUSHBUTTON = 0x0010;
constexpr uint32_t DLGC_UNDEFPUSHBUTTON = 0x0020;
constexpr uint32_t DLGC_RADIOBUTTON = 0x0040;
constexpr uint32_t DLGC_WANTCHARS = 0x0080;
constexpr uint32_t DLGC_STATIC = 0x0100;
constexpr uint32_t DLGC_BUTTON = 0x2000;

constexpr int IDHELP = 9;

// ---- Templates ----
struct DlgItemTemplate {
  uint32_t style = 0;
  uint32_t exStyle = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  uint32_t id = 0;
  std::string windowClass;  // "button", "edit", "static", "combobox", "listbox" or a registered class
  std::string title;
};

struct DlgTemplate {
  uint32_t style = 0;
  uint32_t exStyle = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  std::string windowClass;               // empty: the dialog class
  std::string title;
  uint16_t pointSize = 8;
  uint16_t weight = FW_NORMAL;
  bool italic = false;
  std::string faceName = "MS Shell Dlg";
  std::vector<DlgItemTemplate> items;
};

// Pixels of one horizontal/vertical dialog-unit base (dialog units are a
// quarter/eighth of these): fixed for the dialog font so that layouts are
// the same on every machine, scaled by the DPI.
PLAT_API SIZE DialogBaseUnits();
PLAT_API bool MapDialogRect(HWND dialog, RECT* rect);

// Modeless: the dialog window (0 with the last error). Sends WM_INITDIALOG
// with initParam once the controls exist; a TRUE answer puts the focus on the
// first tab stop.
PLAT_API HWND CreateDialogIndirectParam(HINSTANCE instance, const DlgTemplate& dlg, HWND owner, DLGPROC proc,
                                        LPARAM initParam);
// Modal: runs the dialog's own loop with the owner disabled until EndDialog;
// the result given to EndDialog. 0 with last error 1400 when owner is not a
// window, -1 for other failures. A WM_QUIT ends the loop and is posted again.
PLAT_API intptr_t DialogBoxIndirectParam(HINSTANCE instance, const DlgTemplate& dlg, HWND owner, DLGPROC proc,
                                         LPARAM initParam);
// Templates from the module's resources by id.
PLAT_API HWND CreateDialogParam(HINSTANCE module, int id, HWND owner, DLGPROC proc, LPARAM initParam);
PLAT_API intptr_t DialogBoxParam(HINSTANCE module, int id, HWND owner, DLGPROC proc, LPARAM initParam);
// Ends only the dialog's own modal loop (hides the dialog at once).
PLAT_API bool EndDialog(HWND dialog, intptr_t result);
PLAT_API LRESULT DefDlgProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam);
// Keyboard navigation of a dialog (Tab, Enter, Escape, mnemonics); true when
// the message was for the dialog (it was then handled or dispatched).
PLAT_API bool IsDialogMessage(HWND dialog, Msg* msg);
PLAT_API HWND GetNextDlgTabItem(HWND dialog, HWND control, bool previous);
PLAT_API bool SetDlgItemText(HWND dialog, int id, const std::string& text);
PLAT_API std::string GetDlgItemText(HWND dialog, int id);
PLAT_API bool SetDlgItemInt(HWND dialog, int id, uint32_t value, bool isSigned);
PLAT_API uint32_t GetDlgItemInt(HWND dialog, int id, bool* translated, bool isSigned);
PLAT_API LRESULT SendDlgItemMessage(HWND dialog, int id, uint32_t message, WPARAM wParam, LPARAM lParam);
PLAT_API bool CheckDlgButton(HWND dialog, int id, uint32_t check);
PLAT_API uint32_t IsDlgButtonChecked(HWND dialog, int id);
PLAT_API bool CheckRadioButton(HWND dialog, int first, int last, int check);
// Idle point of a modal loop: sends WM_ENTERIDLE to the owner and runs the
// scripts tests registered. Loops of the deliverables call it as the dialog
// manager's does.
PLAT_API void ModalLoopIdle(HWND owner);

// ---- Buttons ----
constexpr uint32_t BS_PUSHBUTTON = 0x0;
constexpr uint32_t BS_DEFPUSHBUTTON = 0x1;
constexpr uint32_t BS_CHECKBOX = 0x2;
constexpr uint32_t BS_AUTOCHECKBOX = 0x3;
constexpr uint32_t BS_RADIOBUTTON = 0x4;
constexpr uint32_t BS_3STATE = 0x5;
constexpr uint32_t BS_AUTO3STATE = 0x6;
constexpr uint32_t BS_GROUPBOX = 0x7;
constexpr uint32_t BS_AUTORADIOBUTTON = 0x9;
constexpr uint32_t BS_OWNERDRAW = 0xB;
constexpr uint32_t BS_TYPEMASK = 0xF;
constexpr uint32_t BS_MULTILINE = 0x2000;
constexpr uint32_t BS_NOTIFY = 0x4000;
constexpr uint32_t BM_GETCHECK = 0x00F0;
constexpr uint32_t BM_SETCHECK = 0x00F1;
constexpr uint32_t BM_GETSTATE = 0x00F2;
constexpr uint32_t BM_SETSTATE = 0x00F3;
constexpr uint32_t BM_SETSTYLE = 0x00F4;
constexpr uint32_t BM_CLICK = 0x00F5;
constexpr uint32_t BST_UNCHECKED = 0;
constexpr uint32_t BST_CHECKED = 1;
constexpr uint32_t BST_INDETERMINATE = 2;
constexpr uint32_t BST_PUSHED = 4;
constexpr uint32_t BST_FOCUS = 8;
constexpr uint16_t BN_CLICKED = 0;

// ---- Statics ----
constexpr uint32_t SS_LEFT = 0x0;
constexpr uint32_t SS_CENTER = 0x1;
constexpr uint32_t SS_RIGHT = 0x2;
constexpr uint32_t SS_ICON = 0x3;
constexpr uint32_t SS_BLACKRECT = 0x4;
constexpr uint32_t SS_GRAYRECT = 0x5;
constexpr uint32_t SS_WHITERECT = 0x6;
constexpr uint32_t SS_BLACKFRAME = 0x7;
constexpr uint32_t SS_LEFTNOWORDWRAP = 0xC;
constexpr uint32_t SS_OWNERDRAW = 0xD;
constexpr uint32_t SS_BITMAP = 0xE;
constexpr uint32_t SS_ETCHEDFRAME = 0x12;
constexpr uint32_t SS_TYPEMASK = 0x1F;
constexpr uint32_t SS_NOPREFIX = 0x80;
constexpr uint32_t SS_NOTIFY = 0x100;
constexpr uint32_t SS_CENTERIMAGE = 0x200;
constexpr uint32_t SS_SUNKEN = 0x1000;
constexpr uint32_t STM_SETICON = 0x0170;
constexpr uint32_t STM_GETICON = 0x0171;
constexpr uint32_t STM_SETIMAGE = 0x0172;
constexpr uint32_t STM_GETIMAGE = 0x0173;
constexpr uint16_t STN_CLICKED = 0;

// ---- Edits ----
constexpr uint32_t ES_LEFT = 0x0;
constexpr uint32_t ES_CENTER = 0x1;
constexpr uint32_t ES_RIGHT = 0x2;
constexpr uint32_t ES_MULTILINE = 0x4;
constexpr uint32_t ES_UPPERCASE = 0x8;
constexpr uint32_t ES_LOWERCASE = 0x10;
constexpr uint32_t ES_PASSWORD = 0x20;
constexpr uint32_t ES_AUTOVSCROLL = 0x40;
constexpr uint32_t ES_AUTOHSCROLL = 0x80;
constexpr uint32_t ES_NOHIDESEL = 0x100;
constexpr uint32_t ES_READONLY = 0x800;
constexpr uint32_t ES_WANTRETURN = 0x1000;
constexpr uint32_t ES_NUMBER = 0x2000;
constexpr uint32_t EM_GETSEL = 0x00B0;
constexpr uint32_t EM_SETSEL = 0x00B1;
constexpr uint32_t EM_SCROLLCARET = 0x00B7;
constexpr uint32_t EM_GETMODIFY = 0x00B8;
constexpr uint32_t EM_SETMODIFY = 0x00B9;
constexpr uint32_t EM_GETLINECOUNT = 0x00BA;
constexpr uint32_t EM_REPLACESEL = 0x00C2;
constexpr uint32_t EM_LIMITTEXT = 0x00C5;
constexpr uint32_t EM_SETLIMITTEXT = EM_LIMITTEXT;
constexpr uint32_t EM_SETPASSWORDCHAR = 0x00CC;
constexpr uint32_t EM_GETPASSWORDCHAR = 0x00D2;
constexpr uint32_t EM_SETREADONLY = 0x00CF;
constexpr uint32_t EM_GETLIMITTEXT = 0x00D5;
constexpr uint16_t EN_SETFOCUS = 0x0100;
constexpr uint16_t EN_KILLFOCUS = 0x0200;
constexpr uint16_t EN_CHANGE = 0x0300;
constexpr uint16_t EN_UPDATE = 0x0400;
constexpr uint16_t EN_MAXTEXT = 0x0501;

// ---- List boxes ----
constexpr uint32_t LBS_NOTIFY = 0x1;
constexpr uint32_t LBS_SORT = 0x2;
constexpr uint32_t LBS_MULTIPLESEL = 0x8;
constexpr uint32_t LBS_HASSTRINGS = 0x40;
constexpr uint32_t LBS_EXTENDEDSEL = 0x800;
constexpr uint32_t LBS_NOSEL = 0x4000;
constexpr uint32_t LB_ADDSTRING = 0x0180;
constexpr uint32_t LB_INSERTSTRING = 0x0181;
constexpr uint32_t LB_DELETESTRING = 0x0182;
constexpr uint32_t LB_RESETCONTENT = 0x0184;
constexpr uint32_t LB_SETSEL = 0x0185;
constexpr uint32_t LB_SETCURSEL = 0x0186;
constexpr uint32_t LB_GETSEL = 0x0187;
constexpr uint32_t LB_GETCURSEL = 0x0188;
constexpr uint32_t LB_GETTEXT = 0x0189;
constexpr uint32_t LB_GETTEXTLEN = 0x018A;
constexpr uint32_t LB_GETCOUNT = 0x018B;
constexpr uint32_t LB_SELECTSTRING = 0x018C;
constexpr uint32_t LB_GETSELCOUNT = 0x0190;
constexpr uint32_t LB_GETSELITEMS = 0x0191;
constexpr uint32_t LB_GETITEMDATA = 0x0199;
constexpr uint32_t LB_SETITEMDATA = 0x019A;
constexpr uint32_t LB_FINDSTRING = 0x018F;
constexpr uint32_t LB_FINDSTRINGEXACT = 0x01A2;
constexpr uint16_t LBN_SELCHANGE = 1;
constexpr uint16_t LBN_DBLCLK = 2;
constexpr intptr_t LB_ERR = -1;

// ---- Combo boxes ----
constexpr uint32_t CBS_SIMPLE = 0x1;
constexpr uint32_t CBS_DROPDOWN = 0x2;
constexpr uint32_t CBS_DROPDOWNLIST = 0x3;
constexpr uint32_t CBS_AUTOHSCROLL = 0x40;
constexpr uint32_t CBS_SORT = 0x100;
constexpr uint32_t CBS_HASSTRINGS = 0x200;
constexpr uint32_t CB_GETEDITSEL = 0x0140;
constexpr uint32_t CB_LIMITTEXT = 0x0141;
constexpr uint32_t CB_SETEDITSEL = 0x0142;
constexpr uint32_t CB_ADDSTRING = 0x0143;
constexpr uint32_t CB_DELETESTRING = 0x0144;
constexpr uint32_t CB_GETCOUNT = 0x0146;
constexpr uint32_t CB_GETCURSEL = 0x0147;
constexpr uint32_t CB_GETLBTEXT = 0x0148;
constexpr uint32_t CB_GETLBTEXTLEN = 0x0149;
constexpr uint32_t CB_INSERTSTRING = 0x014A;
constexpr uint32_t CB_RESETCONTENT = 0x014B;
constexpr uint32_t CB_FINDSTRING = 0x014C;
constexpr uint32_t CB_SELECTSTRING = 0x014D;
constexpr uint32_t CB_SETCURSEL = 0x014E;
constexpr uint32_t CB_SHOWDROPDOWN = 0x014F;
constexpr uint32_t CB_GETITEMDATA = 0x0150;
constexpr uint32_t CB_SETITEMDATA = 0x0151;
constexpr uint32_t CB_GETDROPPEDSTATE = 0x0157;
constexpr uint32_t CB_FINDSTRINGEXACT = 0x0158;
constexpr uint16_t CBN_SELCHANGE = 1;
constexpr uint16_t CBN_DBLCLK = 2;
constexpr uint16_t CBN_SETFOCUS = 3;
constexpr uint16_t CBN_KILLFOCUS = 4;
constexpr uint16_t CBN_EDITCHANGE = 5;
constexpr uint16_t CBN_DROPDOWN = 7;
constexpr uint16_t CBN_CLOSEUP = 8;
constexpr uint16_t CBN_SELENDOK = 9;
constexpr intptr_t CB_ERR = -1;

constexpr uint32_t MakeLong(uint16_t lo, uint16_t hi) {
  return static_cast<uint32_t>(lo) | (static_cast<uint32_t>(hi) << 16);
}
constexpr uint16_t LoWord(uintptr_t v) { return static_cast<uint16_t>(v & 0xFFFF); }
constexpr uint16_t HiWord(uintptr_t v) { return static_cast<uint16_t>((v >> 16) & 0xFFFF); }

// ---- Resources ----
// Compiled resources (fm_resources) live in the platform's resource table
// (plat/resource.h); dialog templates are parsed from the resource text kept
// there. RegisterModuleResources adds resource text of a module directly
// (anchor is an address inside that module).
PLAT_API void RegisterModuleResources(const void* anchor, const char* text, size_t size);
PLAT_API void UnregisterModuleResources(const void* anchor);
// Parses resource text; false with a message naming the line on error.
PLAT_API bool ParseResourceText(const std::string& text, std::string* error);
// The module's dialog template (module null = the program); false with last
// error 1814 when it has none of that id.
PLAT_API bool LoadDialogTemplate(HINSTANCE module, int id, DlgTemplate* out);
// A string of the module's string table (module null = the program), as
// UTF-8; empty and last error 1814 when missing.
PLAT_API std::string LoadString(HINSTANCE module, uint32_t id);
PLAT_API bool FindString(HINSTANCE module, uint32_t id, std::string* out);

}  // namespace plat

namespace plat {
class MessageBoxProvider;
// Message boxes as modal dialogs of the window system, owned by the caller's
// active window (pass to SetMessageBoxProvider).
PLAT_API MessageBoxProvider* WindowMessageBoxProvider();
}  // namespace plat
