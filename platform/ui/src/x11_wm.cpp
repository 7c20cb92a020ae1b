// What the X11 back end tells the window manager: names, owners, types,
// states, size hints, opacity, activation and moves the user drags.
#include <cctype>

#include "x11.h"

namespace plat::internal {

namespace {

constexpr uint32_t kDsModalFrame = 0x80;           // a dialog template's modal frame
constexpr uint32_t kAlphaToOpacity = 0x01010101u;  // 8-bit alpha to _NET_WM_WINDOW_OPACITY's 32 bits

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

void X11Backend::UpdateSurface(HWND top) {
  Hints h = ReadHints(top);
  std::lock_guard<std::mutex> g(mLock);
  if (Win* w = FindL(top)) {
    ApplyHintsL(top, *w, h);
    xcb_flush(mC);
  }
}

void X11Backend::ActivateSurface(HWND top) {
  std::lock_guard<std::mutex> g(mLock);
  Win* w = FindL(top);
  if (!w || !w->shown) return;
  uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(mC, w->id, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  // Through the window manager where there is one, and directly where there
  // is none (then the request to the root has no effect).
  xcb_ewmh_request_change_active_window(&mEwmh, mScreenNo, w->id, XCB_EWMH_CLIENT_SOURCE_TYPE_NORMAL,
                                        XCB_CURRENT_TIME, XCB_NONE);
  if (w->mapped && !w->overrideRedirect)
    xcb_set_input_focus(mC, XCB_INPUT_FOCUS_PARENT, w->id, XCB_CURRENT_TIME);
  xcb_flush(mC);
}

void X11Backend::BeginMoveDrag(HWND top, POINT at, LRESULT hit) {
  std::lock_guard<std::mutex> g(mLock);
  Win* w = FindL(top);
  if (!w || !w->mapped || w->overrideRedirect) return;
  // The button went up before the press was dealt with: a click, no drag.
  if (mDrag.top != top || mDrag.wanted) return;
  xcb_ewmh_moveresize_direction_t dir = XCB_EWMH_WM_MOVERESIZE_MOVE;
  switch (hit) {
    case HTTOPLEFT:
      dir = XCB_EWMH_WM_MOVERESIZE_SIZE_TOPLEFT;
      break;
    case HTTOP:
      dir = XCB_EWMH_WM_MOVERESIZE_SIZE_TOP;
      break;
    case HTTOPRIGHT:
      dir = XCB_EWMH_WM_MOVERESIZE_SIZE_TOPRIGHT;
      break;
    case HTRIGHT:
      dir = XCB_EWMH_WM_MOVERESIZE_SIZE_RIGHT;
      break;
    case HTBOTTOMRIGHT:
      dir = XCB_EWMH_WM_MOVERESIZE_SIZE_BOTTOMRIGHT;
      break;
    case HTBOTTOM:
      dir = XCB_EWMH_WM_MOVERESIZE_SIZE_BOTTOM;
      break;
    case HTBOTTOMLEFT:
      dir = XCB_EWMH_WM_MOVERESIZE_SIZE_BOTTOMLEFT;
      break;
    case HTLEFT:
      dir = XCB_EWMH_WM_MOVERESIZE_SIZE_LEFT;
      break;
    default:
      break;
  }
  mDrag.wanted = true;
  mDrag.at = at;
  mDrag.direction = dir;
  // The pointer may have moved before the press reached the window system.
  if (mDrag.moved) StartMoveDragL();
}

void X11Backend::FirstButton(HWND top, bool down) {
  std::lock_guard<std::mutex> g(mLock);
  if (!down && mDrag.started) {
    // The release reached this client, so the window manager had not taken
    // the pointer yet: it would wait for a release that never comes.
    if (Win* w = FindL(mDrag.top)) {
      xcb_ewmh_request_wm_moveresize(&mEwmh, mScreenNo, w->id, 0, 0, XCB_EWMH_WM_MOVERESIZE_CANCEL,
                                     XCB_BUTTON_INDEX_1, XCB_EWMH_CLIENT_SOURCE_TYPE_NORMAL);
      xcb_flush(mC);
    }
  }
  mDrag = FrameDrag{};
  if (down) mDrag.top = top;
}

void X11Backend::PointerMoved(HWND top, bool firstButtonDown) {
  std::lock_guard<std::mutex> g(mLock);
  if (!firstButtonDown || mDrag.top != top || mDrag.started) return;
  mDrag.moved = true;
  if (mDrag.wanted) StartMoveDragL();
}

void X11Backend::StartMoveDragL() {
  Win* w = FindL(mDrag.top);
  if (!w || !w->mapped) return;
  mDrag.started = true;
  // The press gave this client the pointer; the window manager takes it
  // over for the drag.
  xcb_ungrab_pointer(mC, XCB_CURRENT_TIME);
  xcb_ewmh_request_wm_moveresize(&mEwmh, mScreenNo, w->id, static_cast<uint32_t>(mDrag.at.x),
                                 static_cast<uint32_t>(mDrag.at.y), mDrag.direction, XCB_BUTTON_INDEX_1,
                                 XCB_EWMH_CLIENT_SOURCE_TYPE_NORMAL);
  xcb_flush(mC);
}

X11Backend::Hints X11Backend::ReadHints(HWND top) {
  Hints h;
  StoredText(top, &h.title);  // no message: any thread may change a hint
  h.owner = GetWindow(top, GW_OWNER);
  h.style = static_cast<uint32_t>(GetWindowLongPtr(top, GWL_STYLE));
  h.exStyle = static_cast<uint32_t>(GetWindowLongPtr(top, GWL_EXSTYLE));
  h.tooltip = Lower(GetClassName(top)) == "tooltips_class32";
  // Tooltips and captionless tool pop-ups are not the window manager's.
  h.overrideRedirect =
      h.tooltip || ((h.style & WS_POPUP) && !(h.style & WS_CAPTION) && (h.exStyle & WS_EX_TOOLWINDOW));
  uint32_t key = 0, flags = 0;
  uint8_t alpha = 255;
  if ((h.exStyle & WS_EX_LAYERED) && LayeredAttributes(top, &key, &alpha, &flags)) {
    h.keyed = (flags & LWA_COLORKEY) != 0;
    h.key = key;
    h.alphaSet = (flags & LWA_ALPHA) != 0;
    h.alpha = alpha;
  }
  return h;
}

void X11Backend::SetSizeHintsL(Win& w) {
  int wd = Width(w.rc), ht = Height(w.rc);
  xcb_size_hints_t sh{};
  xcb_icccm_size_hints_set_position(&sh, 1, w.rc.left, w.rc.top);
  // The place is the X window's own, not its frame's.
  xcb_icccm_size_hints_set_win_gravity(&sh, XCB_GRAVITY_STATIC);
  xcb_icccm_size_hints_set_size(&sh, 1, wd, ht);
  if (w.sizeFixed) {
    xcb_icccm_size_hints_set_min_size(&sh, wd, ht);
    xcb_icccm_size_hints_set_max_size(&sh, wd, ht);
  }
  xcb_icccm_set_wm_normal_hints(mC, w.id, &sh);
}

void X11Backend::ApplyHintsL(HWND, Win& w, const Hints& h) {
  xcb_icccm_set_wm_name(mC, w.id, XCB_ATOM_STRING, 8, static_cast<uint32_t>(h.title.size()), h.title.data());
  xcb_ewmh_set_wm_name(&mEwmh, w.id, static_cast<uint32_t>(h.title.size()), h.title.data());
  // The owner, when it is a window of ours or another process's X window.
  xcb_window_t owner = XCB_NONE;
  if (h.owner) {
    ForeignWindow f;
    if (Win* o = FindL(h.owner)) {
      owner = o->id;
    } else if (FindForeign(h.owner, &f)) {
      owner = f.native;  // 0 when that process is off screen
    }
  }
  if (owner) {
    xcb_icccm_set_wm_transient_for(mC, w.id, owner);
  } else {
    xcb_delete_property(mC, w.id, XCB_ATOM_WM_TRANSIENT_FOR);
  }
  xcb_atom_t type = mEwmh._NET_WM_WINDOW_TYPE_NORMAL;
  if (h.tooltip) {
    type = mEwmh._NET_WM_WINDOW_TYPE_TOOLTIP;
  } else if (owner || (h.style & kDsModalFrame)) {
    type = mEwmh._NET_WM_WINDOW_TYPE_DIALOG;
  }
  xcb_ewmh_set_wm_window_type(&mEwmh, w.id, 1, &type);
  bool above = (h.exStyle & WS_EX_TOPMOST) != 0;
  bool modal = owner && ((h.style & kDsModalFrame) || (h.exStyle & WS_EX_DLGMODALFRAME));
  if (w.mapped) {
    // A managed window's state is the window manager's to change.
    xcb_ewmh_request_change_wm_state(&mEwmh, mScreenNo, w.id,
                                     above ? XCB_EWMH_WM_STATE_ADD : XCB_EWMH_WM_STATE_REMOVE,
                                     mEwmh._NET_WM_STATE_ABOVE, XCB_NONE, XCB_EWMH_CLIENT_SOURCE_TYPE_NORMAL);
  } else {
    std::vector<xcb_atom_t> state;
    if (above) state.push_back(mEwmh._NET_WM_STATE_ABOVE);
    if (modal) state.push_back(mEwmh._NET_WM_STATE_MODAL);
    if (h.exStyle & WS_EX_TOOLWINDOW) state.push_back(mEwmh._NET_WM_STATE_SKIP_TASKBAR);
    xcb_ewmh_set_wm_state(&mEwmh, w.id, static_cast<uint32_t>(state.size()), state.data());
  }
  // The window system draws every frame and title bar itself and answers
  // clicks on them (see docs/architecture.md): the window manager adds
  // none, so there is one title bar and the window's place is its frame's.
  uint32_t motif[5] = {2 /* decorations */, 0, 0, 0, 0};
  xcb_change_property(mC, XCB_PROP_MODE_REPLACE, w.id, mMotifHints, mMotifHints, 32, 5, motif);
  w.sizeFixed = (h.style & WS_THICKFRAME) ? 0 : 1;
  SetSizeHintsL(w);
  if (h.alphaSet) {
    uint32_t o = static_cast<uint32_t>(h.alpha) * kAlphaToOpacity;
    xcb_change_property(mC, XCB_PROP_MODE_REPLACE, w.id, mOpacity, XCB_ATOM_CARDINAL, 32, 1, &o);
  } else {
    xcb_delete_property(mC, w.id, mOpacity);
  }
  if (h.keyed != w.keyed || h.key != w.key) {
    w.keyed = h.keyed;
    w.key = h.key;
    if (w.image) w.dirty = RECT{0, 0, w.imageW, w.imageH};  // the shape is remade with the next copy
  }
}

}  // namespace plat::internal
