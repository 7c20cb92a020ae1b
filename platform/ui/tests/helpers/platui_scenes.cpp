// Renders a fixed set of scenes of the window system to PNG files, with a
// text dump of each scene's window tree beside them, so that two builds can
// be compared after a change that must not alter what is drawn or how the
// windows are laid out.
//   platui_scenes <outdir> [file.rc ...]
// Every dialog of the given resource files is rendered fresh and again with
// its first edit typed into; then every control kind in several states, in
// normal colours, high contrast and at 120 DPI; a message box; a pop-up
// menu and a list view with images; the screen.
// <outdir>/digests.txt lists each file with a digest of its pixels (PNG) or
// bytes (window trees), independent of how the PNG data was compressed.
#include <cairo.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "plat/gfx.h"
#include "plat/msgbox.h"
#include "plat/uictl.h"
#include "plat/uidlg.h"
#include "plat/uimenu.h"
#include "plat/uitest.h"
#include "plat/uitesthooks.h"

using namespace plat;
namespace ut = plat::uitest;

namespace {

// Set once in main before the first scene; the scenes build their output paths from it, and
// WriteDigests reads the same folder back.
std::string gOut;
// A failed step adds one and the run goes on, so one broken scene doesn't hide the others; main
// turns a count above zero into exit code 1.
int gFailures = 0;

// Writes one line per window and then its children, two spaces deeper per level. Focus, visible
// and enabled states are in the line, so a change that leaves the pixels alone still shows in a
// comparison.
void Dump(std::ostream& os, HWND h, int depth) {
  RECT r{}, c{};
  GetWindowRect(h, &r);
  GetClientRect(h, &c);
  // Only the style is in hex. Without std::dec the stream would stay in hex, and the ids and
  // rectangles of the following windows would change with it.
  os << std::string(size_t{2} * depth, ' ') << GetClassName(h) << " id=" << GetDlgCtrlID(h)
     << " rect=" << r.left << ',' << r.top << ',' << r.right << ',' << r.bottom << " client=" << c.right
     << 'x' << c.bottom << " style=" << std::hex << static_cast<uint32_t>(GetWindowLongPtr(h, GWL_STYLE))
     << std::dec << " visible=" << IsWindowVisible(h) << " enabled=" << IsWindowEnabled(h)
     << " focus=" << (GetFocus() == h) << " text=\"" << ut::Text(h) << "\"\n";
  for (HWND ch : EnumChildWindows(h)) Dump(os, ch, depth + 1);
}

// Produces the pair <name>.png and <name>.txt. When rendering fails the failure is counted, but
// the tree is still written. Names must differ between scenes, or a later one overwrites an
// earlier one.
void Shot(HWND h, const std::string& name) {
  ut::Pump();
  if (!ut::RenderPng(h, gOut + "/" + name + ".png")) {
    std::fprintf(stderr, "platui_scenes: cannot render %s\n", name.c_str());
    ++gFailures;
  }
  std::ofstream tree(gOut + "/" + name + ".txt");
  Dump(tree, h, 0);
}

// Returning 1 for WM_INITDIALOG leaves the first focus to the dialog code; 0 for the rest asks for
// the default handling.
intptr_t DialogProc(HWND, uint32_t message, WPARAM, LPARAM) { return message == WM_INITDIALOG ? 1 : 0; }

LRESULT HostProc(HWND h, uint32_t m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); }

// Registers one resource file's text and renders each dialog whose number it finds there. The ids
// come from the text itself, so a new dialog is covered without a change here.
void Dialogs(const std::string& rcPath, const void* anchor) {
  std::ifstream in(rcPath);
  std::stringstream text;
  text << in.rdbuf();
  std::string rc = text.str();
  RegisterModuleResources(anchor, rc.data(), rc.size());
  // With multiline, ^ matches at each line start, and group 2 is the number: "DIALOGEX 101" gives
  // 101. A dialog with a name instead of a number isn't found. The iterators point into rc and
  // dialog, so both must outlive the loop.
  std::regex dialog(R"(^\s*DIALOG(EX)?\s+(\d+))", std::regex::multiline);
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the
  // name. Dialog 101 of "ui/a.rc" becomes "a.rc-101".
  std::string base = rcPath.substr(rcPath.find_last_of('/') + 1);
  for (auto it = std::sregex_iterator(rc.begin(), rc.end(), dialog); it != std::sregex_iterator(); ++it) {
    int id = std::stoi((*it)[2]);
    HWND dlg = CreateDialogParam(nullptr, id, 0, DialogProc, 0);
    if (!dlg) {
      std::fprintf(stderr, "platui_scenes: dialog %d of %s: error %u\n", id, rcPath.c_str(), GetLastError());
      ++gFailures;
      continue;
    }
    ShowWindow(dlg, SW_SHOW);
    std::string name = base + "-" + std::to_string(id);
    Shot(dlg, name);
    // Typed into, with the focus moved on by Tab.
    if (std::vector<HWND> edits = ut::Children(dlg, "edit"); !edits.empty()) {
      // Type and Key take no window, so the edit must have the focus first. The text has letters
      // outside ASCII on purpose of the scene: they take more than one byte in UTF-8.
      SetFocus(edits.front());
      ut::Type("Grüße 42");
      ut::Key(VK_TAB);
    }
    // Made for a dialog without edits as well, so each dialog that opens has both pairs of files.
    Shot(dlg, name + "-typed");
    DestroyWindow(dlg);
    ut::Pump();
  }
}

// Makes a visible child of the host and counts a failure if that doesn't work. The state of a
// control beyond its styles is set by the caller through messages.
HWND Child(HWND host, const char* cls, uint32_t style, int x, int y, int w, int h, int id,
           const char* text = "", uint32_t exStyle = 0) {
  HWND c = CreateWindowEx(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, host, id, nullptr,
                          nullptr);
  if (!c) {
    std::fprintf(stderr, "platui_scenes: cannot make a %s: error %u\n", cls, GetLastError());
    ++gFailures;
  }
  // No dialog template gives these controls a font, so each gets the GUI font here.
  SendMessage(c, WM_SETFONT, GetStockObject(DEFAULT_GUI_FONT), 0);
  return c;
}

// The text pointer travels in the LPARAM; SendMessage returns only after the message is handled,
// so a temporary string is enough.
void Add(HWND h, uint32_t msg, const char* s) { SendMessage(h, msg, 0, reinterpret_cast<LPARAM>(s)); }

// Builds a host with the controls at fixed places, shoots it, then a tooltip over it and the whole
// screen. main calls it under three settings; making and destroying the host each time means no
// control carries state from one setting to the next. The name keeps the files apart.
void Controls(const std::string& name) {
  HWND host = CreateWindowEx(0, "ScenesHost", "Every control", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 640,
                             420, 0, 0, nullptr, nullptr);
  // Statics.
  Child(host, "static", SS_LEFT, 8, 8, 120, 16, 1, "&Left text");
  Child(host, "static", SS_CENTER, 8, 26, 120, 16, 2, "Centred");
  Child(host, "static", SS_RIGHT | SS_SUNKEN, 8, 44, 120, 16, 3, "Right, sunken");
  Child(host, "static", SS_ETCHEDFRAME, 8, 64, 120, 20, 4);
  Child(host, "static", SS_BLACKRECT, 8, 88, 20, 10, 5);
  Child(host, "static", SS_GRAYRECT, 32, 88, 20, 10, 6);
  Child(host, "static", SS_WHITERECT, 56, 88, 20, 10, 7);
  Child(host, "static", SS_LEFT | WS_DISABLED, 8, 102, 120, 16, 8, "Disabled static");
  // Buttons.
  Child(host, "button", BS_PUSHBUTTON, 140, 8, 80, 24, 10, "&Push");
  Child(host, "button", BS_DEFPUSHBUTTON, 226, 8, 80, 24, 11, "Default");
  Child(host, "button", BS_PUSHBUTTON | WS_DISABLED, 312, 8, 80, 24, 12, "Disabled");
  HWND check = Child(host, "button", BS_AUTOCHECKBOX, 140, 36, 120, 18, 13, "&Checked");
  SendMessage(check, BM_SETCHECK, BST_CHECKED, 0);
  HWND tri = Child(host, "button", BS_AUTO3STATE, 266, 36, 120, 18, 14, "Indeterminate");
  SendMessage(tri, BM_SETCHECK, BST_INDETERMINATE, 0);
  Child(host, "button", BS_GROUPBOX, 140, 58, 250, 60, 15, "Group");
  // WS_GROUP starts the radio group; the second button has no such style and so belongs to it.
  HWND radio = Child(host, "button", BS_AUTORADIOBUTTON | WS_GROUP, 150, 76, 100, 18, 16, "Radio one");
  Child(host, "button", BS_AUTORADIOBUTTON, 150, 94, 100, 18, 17, "Radio two");
  SendMessage(radio, BM_SETCHECK, BST_CHECKED, 0);
  HWND pushed = Child(host, "button", BS_PUSHBUTTON, 260, 80, 120, 24, 18, "Pressed");
  // Shows the button held down without any mouse input.
  SendMessage(pushed, BM_SETSTATE, 1, 0);
  // Edits.
  HWND edit = Child(host, "edit", ES_AUTOHSCROLL, 8, 126, 180, 20, 20, "Selected part", WS_EX_CLIENTEDGE);
  Child(host, "edit", ES_PASSWORD, 8, 150, 180, 20, 21, "secret", WS_EX_CLIENTEDGE);
  Child(host, "edit", ES_READONLY, 8, 174, 180, 20, 22, "Read-only", WS_EX_CLIENTEDGE);
  Child(host, "edit", WS_DISABLED, 8, 198, 180, 20, 23, "Disabled", WS_EX_CLIENTEDGE);
  Child(host, "edit", ES_MULTILINE | ES_WANTRETURN, 8, 222, 180, 60, 24, "Line one\r\nLine two\r\nLine three",
        WS_EX_CLIENTEDGE);
  Child(host, "edit", ES_RIGHT | ES_NUMBER, 8, 286, 180, 20, 25, "12345", WS_EX_CLIENTEDGE);
  // Combos and list boxes.
  HWND combo = Child(host, "combobox", CBS_DROPDOWNLIST | CBS_SORT, 200, 126, 160, 120, 30);
  for (const char* s : {"Right index", "Left thumb", "Right thumb"}) Add(combo, CB_ADDSTRING, s);
  // The index counts sorted entries: the list reads Left thumb, Right index, Right thumb, so 1
  // picks "Right index" although it was added first.
  SendMessage(combo, CB_SETCURSEL, 1, 0);
  HWND drop = Child(host, "combobox", CBS_DROPDOWN, 200, 152, 160, 120, 31, "typed");
  Add(drop, CB_ADDSTRING, "one");
  HWND list = Child(host, "listbox", LBS_NOTIFY, 200, 178, 160, 80, 32, "", WS_EX_CLIENTEDGE);
  for (const char* s : {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf"})
    Add(list, LB_ADDSTRING, s);
  // Indices start at 0, so this is "charlie".
  SendMessage(list, LB_SETCURSEL, 2, 0);
  HWND multi = Child(host, "listbox", LBS_MULTIPLESEL, 200, 262, 160, 60, 33, "", WS_EX_CLIENTEDGE);
  for (const char* s : {"one", "two", "three"}) Add(multi, LB_ADDSTRING, s);
  // LB_SETSEL has the on/off flag in the WPARAM and the index in the LPARAM: "one" and "three" end
  // up selected, "two" doesn't.
  SendMessage(multi, LB_SETSEL, 1, 0);
  SendMessage(multi, LB_SETSEL, 1, 2);
  // List view.
  HWND lv =
      Child(host, WC_LISTVIEW, LVS_REPORT | LVS_SHOWSELALWAYS, 372, 126, 250, 160, 40, "", WS_EX_CLIENTEDGE);
  // A WPARAM of 0 means no mask, so both styles given are applied.
  SendMessage(lv, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
  const char* heads[] = {"Finger", "Quality", "When"};
  for (int c = 0; c < 3; ++c) {
    LVCOLUMN col;
    // The mask names the fields that count; one set without its flag would be ignored.
    col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
    col.fmt = c == 1 ? LVCFMT_RIGHT : LVCFMT_LEFT;
    col.cx = c == 0 ? 100 : 70;
    col.pszText = const_cast<char*>(heads[c]);
    SendMessage(lv, LVM_INSERTCOLUMN, c, reinterpret_cast<LPARAM>(&col));
  }
  const char* rows[][3] = {
      {"Right index", "87", "today"}, {"Left thumb", "54", "yesterday"}, {"Right ring", "9", "-"}};
  for (int r = 0; r < 3; ++r) {
    LVITEM item;
    item.mask = LVIF_TEXT;
    item.iItem = r;
    item.pszText = const_cast<char*>(rows[r][0]);
    // Inserting a row sets its first column only. The others follow by LVM_SETITEMTEXT with the
    // row in the WPARAM: row 1 is inserted as "Left thumb", then gets "54" and "yesterday".
    SendMessage(lv, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item));
    for (int c = 1; c < 3; ++c) {
      item.iSubItem = c;
      item.pszText = const_cast<char*>(rows[r][c]);
      SendMessage(lv, LVM_SETITEMTEXT, r, reinterpret_cast<LPARAM>(&item));
    }
  }
  LVITEM sel;
  // Only bits named in stateMask change. Row 1 stays visibly selected while the focus is in the
  // edit, thanks to LVS_SHOWSELALWAYS.
  sel.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  sel.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessage(lv, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&sel));
  // An animation control with no clip: its background only.
  Child(host, ANIMATE_CLASS, ACS_CENTER, 372, 290, 60, 40, 50);
  // The focus in the edit with part of its text selected.
  SetFocus(edit);
  // Characters 0 to 8 are "Selected"; " part" stays unselected, so both looks are in one picture.
  SendMessage(edit, EM_SETSEL, 0, 8);
  Shot(host, name);
  // A tooltip over the push button after the pointer rests there.
  HWND tip = CreateWindowEx(0, TOOLTIPS_CLASS, "", WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, host, 0, nullptr, nullptr);
  SendMessage(tip, TTM_ACTIVATE, 1, 0);
  TOOLINFO ti;
  // The tooltip watches the host's mouse messages itself, so nothing here has to relay them.
  ti.uFlags = TTF_SUBCLASS;
  ti.hwnd = host;
  ti.uId = 1;
  // The push button's area in the host's client coordinates: 140 + 80 = 220 and 8 + 24 = 32. The
  // tool is this area of the host, not the button window, so moving the button means changing this
  // and the pointer position below.
  ti.rect = RECT{140, 8, 220, 32};
  ti.lpszText = const_cast<char*>("Presses the button");
  SendMessage(tip, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&ti));
  ut::MoveMouse(host, 150, 20);
  ut::Pump();
  // Steps the virtual clock that main switched on past the tooltip's delay, with no real waiting.
  ut::Advance(1000);
  Shot(tip, name + "-tooltip");
  // Taken while the tooltip is still up, so it shows how the windows overlap. No window tree goes
  // with it.
  if (!ut::ScreenPng(gOut + "/" + name + "-screen.png")) ++gFailures;
  DestroyWindow(tip);
  DestroyWindow(host);
  ut::Pump();
}

void MessageBoxScene() {
  SetMessageBoxProvider(WindowMessageBoxProvider());
  // MessageBox returns only when the box is closed, so the callback that shoots and closes it must
  // be set up first.
  ut::WhenShown("Scenes", [](HWND box) {
    Shot(box, "messagebox");
    // Posted rather than sent, so the box closes after this callback has returned.
    PostMessage(box, WM_COMMAND, IDNO, 0);
  });
  MessageBox("Replace the enrolled finger?\nThe old template is removed.", "Scenes",
             MB_YESNO | MB_ICONQUESTION);
  SetMessageBoxProvider(nullptr);
}

// A pop-up menu with a checked, a greyed and a highlighted item, and a list
// view whose rows carry masked 16 x 16 images.
void MenuAndImagesScene() {
  HWND host = CreateWindowEx(0, "ScenesHost", "Menu and images", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10,
                             320, 200, 0, 0, nullptr, nullptr);
  HMENU menu = CreatePopupMenu();
  AppendMenu(menu, MF_STRING | MF_CHECKED, 1, "Right &index");
  AppendMenu(menu, MF_STRING | MF_GRAYED, 2, "Left thumb");
  AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenu(menu, MF_STRING, 3, "Right &ring");
  // TrackPopupMenu below runs its own loop until the menu closes, so the steps are queued
  // beforehand. The callback returns false while there is no menu window yet and true once it has
  // done its part.
  ut::OnIdle([] {
    HWND m = ut::FindTopLevel("", MENU_CLASS);
    if (!m) return false;
    RECT r;
    GetClientRect(m, &r);
    ut::MoveMouse(m, r.right / 2, r.bottom - 12);  // over the last item
    // A second idle callback, so that the mouse move is dealt with and the item highlighted before
    // the shot. Escape then ends the menu and lets TrackPopupMenu return.
    ut::OnIdle([m] {
      Shot(m, "menu");
      ut::Key(VK_ESCAPE);
      return true;
    });
    return true;
  });
  TrackPopupMenu(menu, TPM_RETURNCMD, 40, 40, 0, host, nullptr);
  DestroyMenu(menu);

  HDC screen = GetDC(0);
  HDC mem = CreateCompatibleDC(screen);
  // Made from the screen DC: a new memory DC holds a monochrome bitmap, and one compatible with it
  // would lose the colours.
  HBITMAP strip = CreateCompatibleBitmap(screen, 48, 16);
  ReleaseDC(0, screen);
  HGDIOBJ old = SelectObject(mem, strip);
  RECT all{0, 0, 48, 16};
  // White is the colour ImageListAddMasked turns transparent below, so the fill and the mask
  // colour must stay the same.
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  FillRect(mem, &all, white);
  DeleteObject(white);
  const COLORREF colours[3] = {RGB(200, 0, 0), RGB(0, 150, 0), RGB(0, 0, 200)};
  for (int i = 0; i < 3; ++i) {
    // A 10 x 10 square with a margin of 3 in each 16-pixel cell; the second one spans x 19 to 29.
    RECT dot{i * 16 + 3, 3, i * 16 + 13, 13};
    HBRUSH b = CreateSolidBrush(colours[i]);
    FillRect(mem, &dot, b);
    DeleteObject(b);
  }
  // A bitmap must be out of its DC before the image list reads it and before it is deleted.
  SelectObject(mem, old);
  DeleteDC(mem);
  HIMAGELIST images = ImageListCreate(16, 16, ILC_COLOR24 | ILC_MASK, 3, 0);
  // The 48-pixel strip is cut by the list's width of 16 into three images, numbered 0 to 2.
  ImageListAddMasked(images, strip, RGB(255, 255, 255));
  DeleteObject(strip);
  HWND lv = CreateWindowEx(WS_EX_CLIENTEDGE, WC_LISTVIEW, "",
                           WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SHOWSELALWAYS, 8, 8, 290, 140, host, 1,
                           nullptr, nullptr);
  SendMessage(lv, WM_SETFONT, GetStockObject(DEFAULT_GUI_FONT), 0);
  SendMessage(lv, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT);
  SendMessage(lv, LVM_SETIMAGELIST, LVSIL_SMALL, static_cast<LPARAM>(images));
  LVCOLUMN col;
  col.mask = LVCF_TEXT | LVCF_WIDTH;
  col.cx = 150;
  col.pszText = const_cast<char*>("Finger");
  SendMessage(lv, LVM_INSERTCOLUMN, 0, reinterpret_cast<LPARAM>(&col));
  const char* names[] = {"Right index", "Left thumb", "Right ring"};
  for (int r = 0; r < 3; ++r) {
    LVITEM item;
    item.mask = LVIF_TEXT | LVIF_IMAGE;
    item.iItem = r;
    // Row and image numbers match: red, green, blue from the top.
    item.iImage = r;
    item.pszText = const_cast<char*>(names[r]);
    SendMessage(lv, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item));
  }
  LVITEM sel;
  sel.stateMask = sel.state = LVIS_SELECTED;
  SendMessage(lv, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&sel));
  Shot(host, "listview-images");
  DestroyWindow(host);
  ImageListDestroy(images);
  ut::Pump();
}

// FNV-1a, 64 bits.
uint64_t Digest(const uint8_t* p, size_t n, uint64_t h = 14695981039346656037ull) {
  // The XOR comes before the multiplication, which is what makes it FNV-1a; the product wraps at
  // 64 bits. Passing an earlier result as h continues it, so digesting two pieces in turn equals
  // digesting them joined.
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// A PNG is decoded and its pixels digested; other files are digested byte by byte. Returns false,
// with *out untouched, for a picture cairo can't load.
bool FileDigest(const std::string& path, uint64_t* out) {
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    bool ok = cairo_surface_status(s) == CAIRO_STATUS_SUCCESS;
    if (ok) {
      cairo_surface_flush(s);
      int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
      int stride = cairo_image_surface_get_stride(s);
      const uint8_t* data = cairo_image_surface_get_data(s);
      // The size goes in first, so that a 2 x 8 and a 4 x 4 picture of one colour differ.
      uint32_t size[2] = {static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
      uint64_t d = Digest(reinterpret_cast<const uint8_t*>(size), sizeof size);
      for (int y = 0; y < h; ++y) {
        // Rows are stride bytes apart, which can be more than the width needs; the padding is left
        // out of the digest.
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < w; ++x) {
          uint32_t px = row[x] & 0xFFFFFF;  // the unused alpha byte of RGB24 is not the picture
          d = Digest(reinterpret_cast<const uint8_t*>(&px), sizeof px, d);
        }
      }
      *out = d;
    }
    // Needed after a failure too: cairo then returns a surface in an error state, not null.
    cairo_surface_destroy(s);
    return ok;
  }
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  *out = Digest(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  // A file that couldn't be opened has its fail bit set without end of file, and gives false. An
  // empty file is valid and gets Digest's start value.
  return static_cast<bool>(in) || in.eof();
}

// Lists what the folder holds, not only what this run wrote, and stops at the first file that
// can't be read. digests.txt is skipped, since it's the file being written.
bool WriteDigests() {
  std::vector<std::string> names;
  if (DIR* dir = opendir(gOut.c_str())) {
    while (dirent* e = readdir(dir)) {
      std::string n = e->d_name;
      if (n != "." && n != ".." && n != "digests.txt") names.push_back(n);
    }
    closedir(dir);
  }
  // readdir has no fixed order; sorted names let two lists be compared line by line.
  std::sort(names.begin(), names.end());
  std::ofstream out(gOut + "/digests.txt");
  for (const std::string& n : names) {
    uint64_t d = 0;
    if (!FileDigest(gOut + "/" + n, &d)) {
      std::fprintf(stderr, "platui_scenes: cannot read %s\n", n.c_str());
      return false;
    }
    // 16 digits for 64 bits and the terminator; leading zeros keep the width equal.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(d));
    out << n << ' ' << hex << '\n';
  }
  return static_cast<bool>(out);
}

}  // namespace

// The try covers the whole body, so an exception from a scene ends in a message and exit code 1.
// Asking for help gives 0, a missing folder argument 2.
int main(int argc, char** argv) try {
  if (argc < 2 || std::string(argv[1]) == "--help") {
    std::printf(
        "usage: platui_scenes <outdir> [file.rc ...]\n"
        "Renders dialogs and controls to <outdir>/*.png with a window tree in *.txt.\n");
    return argc < 2 ? 2 : 0;
  }
  gOut = argv[1];
  // The result is ignored because the folder may exist already; a missing parent shows up later as
  // files that can't be written.
  mkdir(gOut.c_str(), 0755);
  // On before the first window is made, so the scenes run on time that Controls can step with
  // Advance.
  SetVirtualClock(true);
  WNDCLASS wc;
  // Controls and MenuAndImagesScene create their hosts by this name, so it's registered before
  // either runs.
  wc.lpszClassName = "ScenesHost";
  wc.lpfnWndProc = HostProc;
  RegisterClass(wc);
  // Only the address matters: it is what the resource texts are registered under.
  static const int anchor = 0;
  for (int i = 2; i < argc; ++i) Dialogs(argv[i], &anchor);
  Controls("controls");
  // High contrast and DPI are global, so each is put back after its scene; otherwise the scenes
  // after it would change as well.
  SetHighContrast(true);
  Controls("controls-highcontrast");
  SetHighContrast(false);
  SetDpi(120);
  Controls("controls-dpi120");
  SetDpi(96);
  MessageBoxScene();
  MenuAndImagesScene();
  // Last, when the scenes have written their files.
  if (!WriteDigests()) ++gFailures;
  if (gFailures) std::fprintf(stderr, "platui_scenes: %d scene(s) failed\n", gFailures);
  return gFailures ? 1 : 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "platui_scenes: %s\n", e.what());
  return 1;
}

// Fontconfig keeps its pattern caches until exit on purpose.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
