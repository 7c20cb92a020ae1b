// The dialog manager: dialogs from templates, the default dialog procedure,
// modal loops, keyboard navigation.
#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "internal.h"
#include "plat/ascii.h"
#include "plat/error.h"
#include "plat/uidlg.h"

namespace plat {

namespace {

// What the manager knows of one dialog, kept by handle. Having an entry is what makes a window a
// dialog to IsDialog; it is added by CreateDialogIndirectParam and erased on WM_NCDESTROY.
struct DlgState {
  // 0 means none was set; DM_GETDEFID then searches the children.
  int defId = 0;
  // Set by EndDialog and polled by the modal loop.
  bool ended = false;
  intptr_t result = 0;
  // The control that gets the focus back when the dialog itself receives WM_SETFOCUS.
  HWND lastFocus = 0;
  uintptr_t font = 0;
};

std::mutex gDlgLock;
std::map<HWND, DlgState>& Dlgs() {
  static auto* m = new std::map<HWND, DlgState>;
  return *m;
}

// Runs f on the dialog's state, or on null if h has none, with gDlgLock held. The mutex isn't
// recursive, so f must not send messages or call anything that could come back here.
template <typename F>
auto WithDlg(HWND h, F f) {
  std::lock_guard<std::mutex> g(gDlgLock);
  auto it = Dlgs().find(h);
  return f(it == Dlgs().end() ? nullptr : &it->second);
}

bool IsDialog(HWND h) {
  return WithDlg(h, [](DlgState* d) { return d != nullptr; });
}

uint32_t Style(HWND h) { return static_cast<uint32_t>(GetWindowLongPtr(h, GWL_STYLE)); }
uint32_t ExStyle(HWND h) { return static_cast<uint32_t>(GetWindowLongPtr(h, GWL_EXSTYLE)); }

bool IsPushButton(HWND h) {
  // The control is asked first, because the low style bits name a button type only on a button.
  if (!(SendMessage(h, WM_GETDLGCODE, 0, 0) & DLGC_BUTTON)) return false;
  uint32_t t = Style(h) & BS_TYPEMASK;
  return t == BS_PUSHBUTTON || t == BS_DEFPUSHBUTTON || t == BS_OWNERDRAW;
}

// Controls in tab order, entering nested control parents (DS_CONTROL dialogs
// and WS_EX_CONTROLPARENT windows).
void FlattenControls(HWND parent, std::vector<HWND>* out) {
  for (HWND c : EnumChildWindows(parent)) {
    uint32_t st = Style(c);
    if ((ExStyle(c) & WS_EX_CONTROLPARENT) || (IsDialog(c) && (st & DS_CONTROL))) {
      // A hidden or disabled container is left out with everything inside it. The container itself
      // is never listed, only its contents.
      if ((st & WS_VISIBLE) && !(st & WS_DISABLED)) FlattenControls(c, out);
    } else {
      out->push_back(c);
    }
  }
}

bool Tabbable(HWND h) {
  uint32_t st = Style(h);
  // The control's own state: the dialog may not be shown yet.
  return (st & WS_TABSTOP) && (st & WS_VISIBLE) && !(st & WS_DISABLED);
}

void SetDlgFocus(HWND dlg, HWND ctl) {
  if (!ctl) return;
  SetFocus(ctl);
  // Controls that support selection, such as edit fields, get their whole text selected, so typing
  // replaces it.
  if (SendMessage(ctl, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessage(ctl, EM_SETSEL, 0, -1);
  WithDlg(dlg, [ctl](DlgState* d) {
    if (d) d->lastFocus = ctl;
    return 0;
  });
}

// A horizontal unit is a quarter of the base width; the 2 rounds to nearest. With a base of 6, 50
// units give (300 + 2) / 4 = 75 pixels.
int ToPixelsX(int dlu) { return (dlu * DialogBaseUnits().cx + 2) / 4; }
// A vertical unit is an eighth of the base height: with a base of 13, 14 units give (182 + 4) / 8
// = 23 pixels.
int ToPixelsY(int dlu) { return (dlu * DialogBaseUnits().cy + 4) / 8; }

// Finds the letter after the first single ampersand, in lower case, or 0 if there is none. A
// doubled ampersand is a literal one and is stepped over: "Save && &Exit" gives 'e'.
char MnemonicOf(const std::string& text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '&') {
      if (text[i + 1] == '&') {
        ++i;
        continue;
      }
      return plat::AsciiToLower(text[i + 1]);
    }
  }
  return 0;
}

void ClickControl(HWND dlg, HWND ctl) {
  if (SendMessage(ctl, WM_GETDLGCODE, 0, 0) & DLGC_BUTTON) {
    SendMessage(ctl, BM_CLICK, 0, 0);
  } else {
    // A control that isn't a button can't be clicked itself, so the dialog is sent the click
    // notice in its name.
    SendMessage(dlg, WM_COMMAND, MakeLong(static_cast<uint16_t>(GetDlgCtrlID(ctl)), BN_CLICKED), ctl);
  }
}

}  // namespace

SIZE DialogBaseUnits() {
  int dpi = GetDpi();
  // 6 x 13 pixels at 96 dpi, scaled and rounded: 144 dpi gives 9 x 20, the height being 19.5
  // rounded up.
  return SIZE{(6 * dpi + 48) / 96, (13 * dpi + 48) / 96};
}

bool MapDialogRect(HWND dialog, RECT* r) {
  if (!IsWindow(dialog) || !r) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  // The edges are converted one by one, so rectangles that share an edge in dialog units still
  // share it in pixels.
  r->left = ToPixelsX(r->left);
  r->right = ToPixelsX(r->right);
  r->top = ToPixelsY(r->top);
  r->bottom = ToPixelsY(r->bottom);
  return true;
}

namespace internal {
LRESULT DialogClassProc(HWND h, uint32_t msg, WPARAM w, LPARAM l) { return DefDlgProc(h, msg, w, l); }

void RegisterDialogClass() {
  WNDCLASS wc;
  wc.lpszClassName = "#32770";
  wc.lpfnWndProc = DialogClassProc;
  // Room for the DWLP_ values that DefDlgProc keeps in the window's extra bytes; a dialog template
  // naming another class needs that class to reserve it too.
  wc.cbWndExtra = DLGWINDOWEXTRA;
  wc.hbrBackground = COLOR_BTNFACE + 1;
  wc.style = CS_GLOBALCLASS;
  RegisterClass(wc);
}
}  // namespace internal

// Offers each message to the dialog's own procedure first and handles it here only if that returns
// 0. Before the procedure is stored, or if it is null, everything is handled here.
LRESULT DefDlgProc(HWND h, uint32_t msg, WPARAM w, LPARAM l) {
  auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtr(h, DWLP_DLGPROC));
  // Cleared beforehand, so a procedure that returns nonzero without setting a result yields 0 and
  // not a leftover from an earlier message.
  SetWindowLongPtr(h, DWLP_MSGRESULT, 0);
  if (proc) {
    intptr_t r = internal::CallProcSafe(proc, h, msg, w, l);
    if (r) {
      // For the listed messages the procedure's return value is the answer itself, such as a
      // brush. For the rest nonzero only means "handled", and the answer is read from
      // DWLP_MSGRESULT.
      switch (msg) {
        case WM_INITDIALOG:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSTATIC:
        case WM_COMPAREITEM:
        case 0x002E:  // WM_VKEYTOITEM
        case 0x002F:  // WM_CHARTOITEM
        case 0x0037:  // WM_QUERYDRAGICON
          return r;
        default:
          return GetWindowLongPtr(h, DWLP_MSGRESULT);
      }
    }
    // The 0 goes back to CreateDialogIndirectParam, which then leaves the focus where the
    // procedure put it.
    if (msg == WM_INITDIALOG) return 0;
  }
  switch (msg) {
    case WM_ERASEBKGND: {
      // The dialog's procedure may give its background (WM_CTLCOLORDLG).
      auto brush = static_cast<HBRUSH>(SendMessage(h, WM_CTLCOLORDLG, w, static_cast<LPARAM>(h)));
      if (!brush) return DefWindowProc(h, msg, w, l);
      RECT rc;
      GetClientRect(h, &rc);
      // A null brush object means paint nothing, yet the background still counts as erased.
      if (brush != GetStockObject(NULL_BRUSH)) FillRect(w, &rc, brush);
      return 1;
    }
    case WM_CLOSE:
      // The close box means Cancel.
      PostMessage(h, WM_COMMAND, MakeLong(IDCANCEL, BN_CLICKED), GetDlgItem(h, IDCANCEL));
      return 0;
    case DM_GETDEFID: {
      // An id set with DM_SETDEFID wins; otherwise the first direct child that reports itself as
      // the default button is used. The id goes in the low word, with DC_HASDEFID above it to mark
      // it as found.
      int id = WithDlg(h, [](DlgState* d) { return d ? d->defId : 0; });
      if (!id) {
        for (HWND c : EnumChildWindows(h)) {
          if ((SendMessage(c, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON)) {
            id = GetDlgCtrlID(c);
            break;
          }
        }
      }
      return id ? static_cast<LRESULT>(MakeLong(static_cast<uint16_t>(id), DC_HASDEFID)) : 0;
    }
    case DM_SETDEFID: {
      // The old default is found before the new id is stored, so that its button can lose the
      // default look. Each button is restyled only if it reports the opposite state, which leaves
      // other kinds of control alone.
      int old = LoWord(DefDlgProc(h, DM_GETDEFID, 0, 0));
      int id = static_cast<int>(w);
      if (old && old != id) {
        HWND oc = GetDlgItem(h, old);
        if (oc && (SendMessage(oc, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON))
          SendMessage(oc, BM_SETSTYLE, BS_PUSHBUTTON, 1);
      }
      HWND nc = GetDlgItem(h, id);
      if (nc && (SendMessage(nc, WM_GETDLGCODE, 0, 0) & DLGC_UNDEFPUSHBUTTON))
        SendMessage(nc, BM_SETSTYLE, BS_DEFPUSHBUTTON, 1);
      WithDlg(h, [id](DlgState* d) {
        if (d) d->defId = id;
        return 0;
      });
      return 1;
    }
    case WM_NEXTDLGCTL: {
      // With a nonzero lParam, wParam is the window to focus; otherwise wParam says whether to
      // step backwards from the current focus.
      HWND target = l ? static_cast<HWND>(w) : GetNextDlgTabItem(h, GetFocus(), w != 0);
      SetDlgFocus(h, target);
      return 0;
    }
    case WM_SETFOCUS: {
      HWND last = WithDlg(h, [](DlgState* d) { return d ? d->lastFocus : 0; });
      // The remembered control may have been destroyed or disabled meanwhile; the first tab stop
      // then takes its place.
      if (last && IsWindow(last) && IsWindowEnabled(last)) {
        SetFocus(last);
      } else if (HWND first = GetNextDlgTabItem(h, 0, false)) {
        SetDlgFocus(h, first);
      }
      return 0;
    }
    case WM_SETFONT:
      WithDlg(h, [w](DlgState* d) {
        if (d) d->font = w;
        return 0;
      });
      return DefWindowProc(h, msg, w, l);
    case WM_GETFONT:
      return static_cast<LRESULT>(WithDlg(h, [](DlgState* d) { return d ? d->font : 0; }));
    case WM_NCDESTROY: {
      std::lock_guard<std::mutex> g(gDlgLock);
      // From here on the handle is no dialog any more, which a modal loop still running for it
      // takes as its end.
      Dlgs().erase(h);
      return 0;
    }
    default:
      return DefWindowProc(h, msg, w, l);
  }
}

// Walks the flattened controls in a ring from the given one and returns the first that can take a
// tab, or 0.
HWND GetNextDlgTabItem(HWND dialog, HWND control, bool previous) {
  if (!IsWindow(dialog)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::vector<HWND> all;
  FlattenControls(dialog, &all);
  if (all.empty()) return 0;
  auto it = std::find(all.begin(), all.end(), control);
  size_t n = all.size();
  // An unknown control starts the walk one step outside the list. With 4 controls, forward starts
  // at 3 and first tries (3 + 1) % 4 = 0; backward starts at 0 and first tries (0 + 4 - 1) % 4 =
  // 3.
  size_t start = it == all.end() ? (previous ? 0 : n - 1) : static_cast<size_t>(it - all.begin());
  // k runs up to n, so the starting control is tried last and is returned if it is the only tab
  // stop.
  for (size_t k = 1; k <= n; ++k) {
    size_t i = previous ? (start + n - k) % n : (start + k) % n;
    if (Tabbable(all[i])) return all[i];
  }
  return control && Tabbable(control) ? control : 0;
}

HWND CreateDialogIndirectParam(HINSTANCE instance, const DlgTemplate& t, HWND owner, DLGPROC proc,
                               LPARAM initParam) {
  if (owner && !IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  RECT r{0, 0, ToPixelsX(t.cx), ToPixelsY(t.cy)};
  // Created hidden whatever the template says, and shown at the end, once the controls exist and
  // WM_INITDIALOG has run.
  uint32_t style = t.style & ~WS_VISIBLE;
  uint32_t ex = t.exStyle;
  if (style & DS_MODALFRAME) ex |= WS_EX_DLGMODALFRAME;
  if (style & DS_CONTROL) ex |= WS_EX_CONTROLPARENT;
  // The template gives the client size; this widens it by the frame and caption, which may make
  // left and top negative, hence the differences below.
  AdjustWindowRectEx(&r, style, false, ex);
  int w = r.right - r.left, hgt = r.bottom - r.top;
  int x = ToPixelsX(t.x), y = ToPixelsY(t.y);
  if ((style & DS_CENTER) && !(style & WS_CHILD)) {
    // Centres over the owner's top-level window, or in the work area without one. A 400 wide
    // dialog over an area from 0 to 1000 gets x = 300.
    RECT area = GetWorkArea();
    RECT orc;
    if (owner && GetWindowRect(GetAncestor(owner, GA_ROOT), &orc)) area = orc;
    x = area.left + ((area.right - area.left) - w) / 2;
    y = area.top + ((area.bottom - area.top) - hgt) / 2;
  } else if (!(style & WS_CHILD) && owner && !(style & DS_ABSALIGN)) {
    // Template coordinates are relative to the owner's client area.
    POINT p{x, y};
    ClientToScreen(owner, &p);
    x = p.x;
    y = p.y;
  }
  std::string cls = t.windowClass.empty() ? "#32770" : t.windowClass;
  // Mark it a dialog before WM_CREATE runs so that DefDlgProc knows it.
  HWND h = CreateWindowEx(ex, cls, t.title, style, x, y, w, hgt, owner, 0, instance, nullptr);
  if (!h) return 0;
  {
    std::lock_guard<std::mutex> g(gDlgLock);
    Dlgs()[h] = DlgState{};
  }
  // Stored once the window exists, so the dialog procedure isn't called for WM_NCCREATE or
  // WM_CREATE.
  SetWindowLongPtr(h, DWLP_DLGPROC, reinterpret_cast<intptr_t>(proc));
  uintptr_t font = internal::DialogFont(t.faceName, t.pointSize, t.weight, t.italic);
  SendMessage(h, WM_SETFONT, font, 0);
  for (const DlgItemTemplate& it : t.items) {
    int cx = ToPixelsX(it.x), cy = ToPixelsY(it.y);
    int cw = ToPixelsX(it.cx), ch = ToPixelsY(it.cy);
    HWND c = CreateWindowEx(it.exStyle, it.windowClass, it.title, it.style | WS_CHILD, cx, cy, cw, ch, h,
                            it.id, instance, nullptr);
    if (!c) {
      // Without DS_NOFAILCREATE one failed control undoes the whole dialog. The error is saved
      // around DestroyWindow, which could overwrite it.
      if (!(t.style & DS_NOFAILCREATE)) {
        uint32_t err = GetLastError();
        DestroyWindow(h);
        SetLastError(err);
        return 0;
      }
      continue;
    }
    SendMessage(c, WM_SETFONT, font, 0);
  }
  HWND first = GetNextDlgTabItem(h, 0, false);
  LRESULT setFocus = SendMessage(h, WM_INITDIALOG, first, initParam);
  // The procedure may destroy the dialog while handling WM_INITDIALOG.
  if (!IsWindow(h)) return 0;
  if (setFocus) {
    // Searched again, because the procedure may have shown, hidden, enabled or disabled controls.
    first = GetNextDlgTabItem(h, 0, false);
    if (first) SetDlgFocus(h, first);
  } else if (HWND f = GetFocus(); f && IsChild(h, f)) {
    // The procedure chose the focus itself; it is remembered as if SetDlgFocus had set it.
    WithDlg(h, [f](DlgState* d) {
      if (d) d->lastFocus = f;
      return 0;
    });
  }
  if (t.style & WS_VISIBLE) ShowWindow(h, SW_SHOWNORMAL);
  return h;
}

void ModalLoopIdle(HWND owner) {
  if (owner && IsWindow(owner)) SendMessage(owner, WM_ENTERIDLE, 0, 0);
  internal::RunIdleScripts();
}

intptr_t DialogBoxIndirectParam(HINSTANCE instance, const DlgTemplate& t, HWND owner, DLGPROC proc,
                                LPARAM initParam) {
  if (owner && !IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // The owner's top-level window is the one disabled, since the owner passed in may be a child.
  HWND root = owner ? GetAncestor(owner, GA_ROOT) : 0;
  bool disabledOwner = false;
  // Only a window that this call disabled is enabled again, so a dialog opened from within another
  // modal one leaves the outer owner as it found it.
  if (root && IsWindowEnabled(root)) {
    EnableWindow(root, false);
    disabledOwner = true;
  }
  DlgTemplate shown = t;
  // Showing is left to this function, because the procedure may already end the dialog in
  // WM_INITDIALOG and it should then not appear.
  shown.style &= ~WS_VISIBLE;
  HWND h = CreateDialogIndirectParam(instance, shown, root, proc, initParam);
  if (!h) {
    uint32_t err = GetLastError();
    if (disabledOwner) EnableWindow(root, true);
    SetLastError(err);
    return -1;
  }
  bool ended = WithDlg(h, [](DlgState* d) { return !d || d->ended; });
  if (!ended) {
    ShowWindow(h, SW_SHOWNORMAL);
    if (t.style & DS_SETFOREGROUND) SetForegroundWindow(h);
  }
  bool quit = false;
  WPARAM quitCode = 0;
  for (;;) {
    // A missing entry counts as ended too: the dialog was destroyed without EndDialog.
    if (WithDlg(h, [](DlgState* d) { return !d || d->ended; })) break;
    Msg m;
    // Takes messages for all of the thread's windows, not just the dialog's, so the others go on
    // painting and running timers.
    if (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {
        quit = true;
        quitCode = m.wParam;
        break;
      }
      if (!IsDialogMessage(h, &m)) {
        TranslateMessage(&m);
        DispatchMessage(&m);
      }
      continue;
    }
    ModalLoopIdle(root);
    // The idle work may have ended the dialog, so this is checked again before waiting; the wait
    // itself is entered only with an empty queue.
    if (WithDlg(h, [](DlgState* d) { return !d || d->ended; })) break;
    if (!PeekMessage(nullptr, 0, 0, 0, PM_NOREMOVE)) WaitMessage();
  }
  // Read before DestroyWindow, which erases the entry on WM_NCDESTROY. If the dialog is already
  // gone the result is 0.
  intptr_t result = WithDlg(h, [](DlgState* d) { return d ? d->result : 0; });
  // The owner comes back before the dialog goes, so activation returns to it.
  if (disabledOwner && IsWindow(root)) EnableWindow(root, true);
  if (IsWindow(h)) DestroyWindow(h);
  // The loop took WM_QUIT out of the queue, so it is posted again for the loop outside to see.
  if (quit) PostQuitMessage(static_cast<int>(quitCode));
  return result;
}

HWND CreateDialogParam(HINSTANCE module, int id, HWND owner, DLGPROC proc, LPARAM initParam) {
  DlgTemplate t;
  if (!LoadDialogTemplate(module, id, &t)) return 0;
  return CreateDialogIndirectParam(module, t, owner, proc, initParam);
}

intptr_t DialogBoxParam(HINSTANCE module, int id, HWND owner, DLGPROC proc, LPARAM initParam) {
  DlgTemplate t;
  // A template that can't be loaded gives -1, as a failed creation does, since 0 can be a dialog's
  // own result.
  if (!LoadDialogTemplate(module, id, &t)) return -1;
  return DialogBoxIndirectParam(module, t, owner, proc, initParam);
}

// Only marks and hides the dialog; the modal loop destroys it afterwards. A modeless dialog ended
// this way stays in existence, hidden.
bool EndDialog(HWND dialog, intptr_t result) {
  bool ok = WithDlg(dialog, [result](DlgState* d) {
    if (!d) return false;
    d->ended = true;
    d->result = result;
    return true;
  });
  if (!ok) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  ShowWindow(dialog, SW_HIDE);
  PostMessage(dialog, WM_NULL, 0, 0);  // wakes the loop
  return true;
}

// Returns true when the message has been dealt with, dispatching included, so the caller must then
// not dispatch it again.
bool IsDialogMessage(HWND dialog, Msg* m) {
  if (!m || !IsWindow(dialog)) return false;
  if (m->hwnd != dialog && !IsChild(dialog, m->hwnd)) return false;
  HWND focus = GetFocus();
  // A focus outside this dialog counts as none.
  if (focus && focus != dialog && !IsChild(dialog, focus)) focus = 0;
  // The message is passed along, so a control can claim this particular key with DLGC_WANTMESSAGE.
  auto code = [&](HWND h) {
    return h ? static_cast<uint32_t>(SendMessage(h, WM_GETDLGCODE, m->wParam, reinterpret_cast<LPARAM>(m)))
             : 0u;
  };
  // The key press does the work, and the matching WM_CHAR is swallowed, so no tab or line end
  // reaches the control. Both forms compare alike because Tab, Enter and Escape have the same
  // value as key and as character.
  bool keyMsg = m->message == WM_KEYDOWN || m->message == WM_CHAR;
  if (keyMsg) {
    uint32_t vk = static_cast<uint32_t>(m->wParam);
    uint32_t c = code(focus);
    if (vk == VK_TAB && !(c & (DLGC_WANTTAB | DLGC_WANTMESSAGE))) {
      if (m->message == WM_KEYDOWN) {
        bool back = GetKeyState(VK_SHIFT) < 0;
        HWND next = GetNextDlgTabItem(dialog, focus, back);
        if (next) SetDlgFocus(dialog, next);
      }
      return true;
    }
    if (vk == VK_RETURN && !(c & DLGC_WANTMESSAGE)) {
      if (m->message == WM_KEYDOWN) {
        int id;
        HWND ctl;
        // A focused push button takes Enter ahead of the default one. Otherwise the id comes from
        // DM_GETDEFID, or is IDOK if there is none.
        if (focus && (c & DLGC_BUTTON) && IsPushButton(focus)) {
          ctl = focus;
          id = GetDlgCtrlID(focus);
        } else {
          LRESULT d = SendMessage(dialog, DM_GETDEFID, 0, 0);
          id = HiWord(static_cast<uintptr_t>(d)) == DC_HASDEFID ? LoWord(static_cast<uintptr_t>(d)) : IDOK;
          ctl = GetDlgItem(dialog, id);
        }
        // A disabled button only beeps. If no control has the id, the command is still sent, with
        // 0 as its handle.
        if (ctl && !IsWindowEnabled(ctl)) {
          MessageBeep(0);
        } else {
          SendMessage(dialog, WM_COMMAND, MakeLong(static_cast<uint16_t>(id), BN_CLICKED), ctl);
        }
      }
      return true;
    }
    if (vk == VK_ESCAPE && !(c & DLGC_WANTMESSAGE)) {
      if (m->message == WM_KEYDOWN) {
        SendMessage(dialog, WM_COMMAND, MakeLong(IDCANCEL, BN_CLICKED), GetDlgItem(dialog, IDCANCEL));
      }
      return true;
    }
  }
  // Mnemonics: Alt+letter always, a plain letter when the focus takes no characters.
  if (m->message == WM_SYSCHAR ||
      (m->message == WM_CHAR && !(code(focus) & (DLGC_WANTCHARS | DLGC_WANTMESSAGE)))) {
    char key = plat::AsciiToLower(static_cast<char>(m->wParam & 0xFF));
    std::vector<HWND> all;
    FlattenControls(dialog, &all);
    for (size_t i = 0; i < all.size(); ++i) {
      HWND c = all[i];
      // Text without a mnemonic yields 0, so a key of 0 must be ruled out or it would match every
      // such control.
      if (!IsWindowVisible(c) || MnemonicOf(GetWindowText(c)) != key || key == 0) continue;
      if (SendMessage(c, WM_GETDLGCODE, 0, 0) & DLGC_STATIC) {
        // A label's mnemonic moves to the next control that takes the focus.
        for (size_t j = i + 1; j < all.size(); ++j) {
          if (Tabbable(all[j])) {
            SetDlgFocus(dialog, all[j]);
            break;
          }
        }
      } else if (IsWindowEnabled(c)) {
        SetDlgFocus(dialog, c);
        ClickControl(dialog, c);
      }
      // The first match ends the search, even if it was disabled or a label with no tab stop after
      // it.
      return true;
    }
    if (m->message == WM_SYSCHAR) return true;
  }
  TranslateMessage(m);
  DispatchMessage(m);
  return true;
}

bool SetDlgItemText(HWND dialog, int id, const std::string& text) {
  HWND c = GetDlgItem(dialog, id);
  return c && SetWindowText(c, text);
}

std::string GetDlgItemText(HWND dialog, int id) {
  HWND c = GetDlgItem(dialog, id);
  return c ? GetWindowText(c) : std::string();
}

bool SetDlgItemInt(HWND dialog, int id, uint32_t value, bool isSigned) {
  // The same bits read either way: 0xFFFFFFFF is written as "-1" when signed and as "4294967295"
  // when not.
  return SetDlgItemText(dialog, id,
                        isSigned ? std::to_string(static_cast<int32_t>(value)) : std::to_string(value));
}

uint32_t GetDlgItemInt(HWND dialog, int id, bool* translated, bool isSigned) {
  std::string s = GetDlgItemText(dialog, id);
  // Stays false on every early return, so the caller can tell a failure from a real 0.
  if (translated) *translated = false;
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool neg = false;
  if (isSigned && i < s.size() && s[i] == '-') neg = true, ++i;
  if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return 0;
  uint64_t v = 0;
  // Stops at the first character that isn't a digit and ignores the rest: "12px" gives 12.
  for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
    v = v * 10 + static_cast<uint64_t>(s[i] - '0');
    // Checked after each digit, so v stays far below the 64-bit limit however long the text is.
    if (v > (isSigned ? 0x80000000ull : 0xFFFFFFFFull)) return 0;
  }
  // 2147483648 is accepted only with a minus sign.
  if (isSigned && !neg && v > 0x7FFFFFFF) return 0;
  if (translated) *translated = true;
  // A negative value comes back as its 32-bit pattern: "-5" gives 0xFFFFFFFB.
  return neg ? static_cast<uint32_t>(-static_cast<int64_t>(v)) : static_cast<uint32_t>(v);
}

LRESULT SendDlgItemMessage(HWND dialog, int id, uint32_t message, WPARAM wParam, LPARAM lParam) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SendMessage(c, message, wParam, lParam) : 0;
}

bool CheckDlgButton(HWND dialog, int id, uint32_t check) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) return false;
  SendMessage(c, BM_SETCHECK, check, 0);
  return true;
}

uint32_t IsDlgButtonChecked(HWND dialog, int id) {
  // A missing control gives 0, the same as an unchecked button.
  return static_cast<uint32_t>(SendDlgItemMessage(dialog, id, BM_GETCHECK, 0, 0));
}

bool CheckRadioButton(HWND dialog, int first, int last, int check) {
  // Both ends are included and ids without a control are skipped. A check id outside the range
  // leaves the whole group unchecked.
  for (int id = first; id <= last; ++id) {
    if (HWND c = GetDlgItem(dialog, id))
      SendMessage(c, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  return true;
}

}  // namespace plat
