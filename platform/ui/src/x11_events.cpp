// The X11 back end's event thread: X events turned into the window
// system's input, exposures and places, and their pick-up by the windows'
// own threads.
#include <cstdlib>

#include "x11.h"

namespace plat::internal {

namespace {

constexpr int kWheelDelta = 120;          // one notch of the wheel
constexpr uint32_t kVkProcessKey = 0xE5;  // a key that only types

}  // namespace

// What the event thread left in mWins is taken here under the lock, then applied with the lock
// free: mLock is not recursive, and SetWindowPos can lead back into this back end.
void X11Backend::PumpInput() {
  uint32_t me = GetCurrentThreadId();
  std::vector<std::pair<HWND, RECT>> moved;
  {
    std::lock_guard<std::mutex> g(mLock);
    bool any = false;
    for (auto& [h, w] : mWins) {
      // Another thread's window keeps its flags until that thread pumps.
      if (w.tid != me) continue;
      if (w.configurePending) {
        // Several configure events before one pump become a single move, since rc holds just the
        // latest place.
        w.configurePending = false;
        moved.emplace_back(h, w.rc);
      }
      if (!w.exposePending) continue;
      w.exposePending = false;
      // With no image yet there is nothing to copy, so the exposed part is dropped.
      if (w.image) w.dirty = Union(w.dirty, w.exposedRect);
      w.exposedRect = RECT{};
      CopyL(w);
      any = true;
    }
    if (any) xcb_flush(mC);
  }
  // Moves and sizes the window manager or the user made, told as the
  // window system tells its own (WM_MOVE, WM_SIZE).
  for (const auto& [h, r] : moved) {
    RECT now;
    // The window may have been destroyed since the lock was released.
    if (!GetWindowRect(h, &now)) continue;
    // From (0,0,300,200) to (50,40,350,240) both extents stay 300 by 200, a pure move that needs
    // no redraw; to (0,0,400,200) the width changes and the window must paint again.
    bool sized = now.right - now.left != r.right - r.left || now.bottom - now.top != r.bottom - r.top;
    // Set around the call so that back-end code running inside it on this thread can tell that the
    // place came from the display.
    ApplyingConfigure() = h;
    SetWindowPos(h, 0, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | (sized ? 0 : SWP_NOREDRAW));
    ApplyingConfigure() = 0;
  }
}

HWND X11Backend::HwndOf(xcb_window_t x) {
  std::lock_guard<std::mutex> g(mLock);
  return HwndOfL(x);
}

// The event thread sleeps in xcb_wait_for_event, where a flag alone would not wake it, so a
// message to our own leader window does. It must not run on the event thread, which would then
// join itself. A second call finds nothing joinable and returns.
void X11Backend::StopEvents() {
  if (!mEvents.joinable()) return;
  // Set before the message goes out: Handle returns this flag when the message arrives, and a
  // false there would keep the loop running and the join waiting.
  mStopping = true;
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.window = mLeader;
  ev.type = mWake;
  ev.format = 32;
  // With an empty event mask X delivers to the client that created the window.
  xcb_send_event(mC, 0, mLeader, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
  xcb_flush(mC);
  mEvents.join();
}

// X gives the state as it was before the event, so a button's own bit is missing from its press
// and present in its release; Handle corrects that. A left press with Shift gives 0x4 here and is
// posted as 0x5; its release gives 0x5 and is posted as 0x4.
uint32_t X11Backend::KeyFlags(uint16_t state) {
  uint32_t f = 0;
  if (state & XCB_BUTTON_MASK_1) f |= 0x1;  // MK_LBUTTON
  // X numbers the middle button 2 and the right one 3, hence the crossed order.
  if (state & XCB_BUTTON_MASK_3) f |= 0x2;  // MK_RBUTTON
  if (state & XCB_MOD_MASK_SHIFT) f |= 0x4;
  if (state & XCB_MOD_MASK_CONTROL) f |= 0x8;
  if (state & XCB_BUTTON_MASK_2) f |= 0x10;
  return f;
}

void X11Backend::EventLoop() {
  while (xcb_generic_event_t* ev = xcb_wait_for_event(mC)) {
    bool stop = false;
    // An exception leaving the thread's function would end the process; caught here, it costs one
    // event, which is still freed below.
    try {
      stop = Handle(ev);
    } catch (...) {
      OutputDebugString("window system: an X event could not be handled");
    }
    free(ev);
    if (stop) return;
  }
  // The connection broke (the server went): nothing more comes.
}

bool X11Backend::Handle(xcb_generic_event_t* ev) {
  // The top bit marks an event sent by a client rather than made by the server. Both kinds share a
  // case; the configure case looks at the bit again.
  uint8_t type = ev->response_type & 0x7F;
  // The server assigns this code at run time, so it cannot be a case label. The test for 0 keeps X
  // errors, which have type 0, away from HandleXkb when there is no keyboard extension.
  if (mXkbEvent && type == mXkbEvent) {
    HandleXkb(ev);
    return false;
  }
  switch (type) {
    case XCB_EXPOSE: {
      auto e = reinterpret_cast<xcb_expose_event_t*>(ev);
      HWND h = 0;
      {
        std::lock_guard<std::mutex> g(mLock);
        h = HwndOfL(e->window);
        if (Win* w = FindL(h)) {
          w->exposed = true;
          w->exposePending = true;
          // Exposes add up to one bounding rectangle until PumpInput takes it: 20x20 at (10,10)
          // and 10x20 at (50,10) give (10,10,60,30).
          w->exposedRect = Union(w->exposedRect, RECT{e->x, e->y, e->x + e->width, e->y + e->height});
        }
      }
      if (h) PostMessage(h, WM_NULL, 0, 0);  // wakes the window's thread to copy it
      break;
    }
    case XCB_VISIBILITY_NOTIFY: {
      // A window wholly covered gets no expose: nothing of it is to be shown.
      auto e = reinterpret_cast<xcb_visibility_notify_event_t*>(ev);
      std::lock_guard<std::mutex> g(mLock);
      if (Win* w = FindL(HwndOfL(e->window)); w && e->state == XCB_VISIBILITY_FULLY_OBSCURED)
        w->exposed = true;
      break;
    }
    case XCB_MAP_NOTIFY: {
      auto e = reinterpret_cast<xcb_map_notify_event_t*>(ev);
      std::lock_guard<std::mutex> g(mLock);
      if (Win* w = FindL(HwndOfL(e->window))) w->mapped = true;
      break;
    }
    case XCB_UNMAP_NOTIFY: {
      auto e = reinterpret_cast<xcb_unmap_notify_event_t*>(ev);
      std::lock_guard<std::mutex> g(mLock);
      // Once unmapped, a window has to be exposed anew after its next mapping.
      if (Win* w = FindL(HwndOfL(e->window))) w->mapped = w->exposed = false;
      break;
    }
    case XCB_REPARENT_NOTIFY: {
      auto e = reinterpret_cast<xcb_reparent_notify_event_t*>(ev);
      std::lock_guard<std::mutex> g(mLock);
      // HandleConfigure needs the parent to know what a real notice's coordinates are relative to.
      if (Win* w = FindL(HwndOfL(e->window))) w->parent = e->parent;
      break;
    }
    case XCB_CONFIGURE_NOTIFY:
      HandleConfigure(reinterpret_cast<xcb_configure_notify_event_t*>(ev), (ev->response_type & 0x80) != 0);
      break;
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE: {
      auto e = reinterpret_cast<xcb_button_press_event_t*>(ev);
      HWND h = HwndOf(e->event);
      if (!h) break;
      bool down = type == XCB_BUTTON_PRESS;
      POINT p{e->event_x, e->event_y};
      uint32_t flags = KeyFlags(e->state);
      switch (e->detail) {
        case 1:
          // Recorded before the message is posted, because the window's thread may answer the
          // press with BeginMoveDrag at once.
          FirstButton(h, down);
          PostPointerInput(h, down ? WM_LBUTTONDOWN : WM_LBUTTONUP, down ? (flags | 0x1) : (flags & ~0x1u), p,
                           0);
          break;
        case 3:
          PostPointerInput(h, down ? WM_RBUTTONDOWN : WM_RBUTTONUP, down ? (flags | 0x2) : (flags & ~0x2u), p,
                           0);
          break;
        case 4:
        case 5:
          // X reports a wheel notch as a press and a release of button 4 or 5; counting both would
          // scroll twice.
          if (down) PostPointerInput(h, WM_MOUSEWHEEL, flags, p, e->detail == 4 ? kWheelDelta : -kWheelDelta);
          break;
        default:
          break;
      }
      break;
    }
    case XCB_MOTION_NOTIFY: {
      auto e = reinterpret_cast<xcb_motion_notify_event_t*>(ev);
      HWND h = 0;
      {
        std::lock_guard<std::mutex> g(mLock);
        h = HwndOfL(e->event);
        if (Win* w = FindL(h)) {
          mPointerKnown = true;
          // Event coordinates are relative to the window: (20,30) in a window at (100,50) is
          // (120,80) on the screen, which PointerPos then reports.
          mPointer = POINT{w->rc.left + e->event_x, w->rc.top + e->event_y};
        }
      }
      if (!h) break;
      PointerMoved(h, (e->state & XCB_BUTTON_MASK_1) != 0);
      PostPointerInput(h, WM_MOUSEMOVE, KeyFlags(e->state), POINT{e->event_x, e->event_y}, 0);
      break;
    }
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE: {
      auto e = reinterpret_cast<xcb_key_press_event_t*>(ev);
      HWND h = HwndOf(e->event);
      if (!h) break;
      uint32_t vk = 0, ch = 0;
      {
        std::lock_guard<std::mutex> g(mLock);
        if (mXkbState) {
          xkb_keysym_t sym = xkb_state_key_get_one_sym(mXkbState, e->detail);
          vk = VirtualKey(sym);
          // Only a press carries a character; a release is posted with ch 0.
          if (type == XCB_KEY_PRESS) {
            char utf8[8] = {};
            xkb_state_key_get_utf8(mXkbState, e->detail, utf8, sizeof utf8);
            ch = FirstCodePoint(utf8);
          }
        }
      }
      // A letter such as é has no virtual key but does have a character (0xE9), so its press goes
      // out under this code with the character beside it.
      if (!vk && ch) vk = kVkProcessKey;
      if (!vk) break;
      bool alt = (e->state & XCB_MOD_MASK_1) != 0;
      uint32_t msg =
          type == XCB_KEY_PRESS ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
      // X keycodes start at 8, so keycode 38 becomes scan code 30; a lower one gives 0 instead of
      // wrapping round.
      PostKeyInput(h, msg, vk, e->detail >= 8 ? e->detail - 8u : 0u, ch);
      break;
    }
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT: {
      auto e = reinterpret_cast<xcb_focus_in_event_t*>(ev);
      // These notices come from the pointer's position or from a passing keyboard grab, not from
      // the user changing windows, and would make activation flicker.
      if (e->detail == XCB_NOTIFY_DETAIL_POINTER || e->mode == XCB_NOTIFY_MODE_GRAB ||
          e->mode == XCB_NOTIFY_MODE_UNGRAB)
        break;
      if (HWND h = HwndOf(e->event)) DisplayFocus(h, type == XCB_FOCUS_IN);
      break;
    }
    case XCB_CLIENT_MESSAGE: {
      auto e = reinterpret_cast<xcb_client_message_event_t*>(ev);
      // mStopping decides, so a wake message that did not come from StopEvents leaves the loop
      // running.
      if (e->window == mLeader && e->type == mWake) return mStopping;
      if (e->type == mWmProtocols && e->format == 32 && e->data.data32[0] == mWmDelete) {
        // The window manager's close box: the program's own close path.
        if (HWND h = HwndOf(e->window)) PostMessage(h, WM_SYSCOMMAND, SC_CLOSE, 0);
      }
      break;
    }
    case XCB_PROPERTY_NOTIFY: {
      auto e = reinterpret_cast<xcb_property_notify_event_t*>(ev);
      if (e->window != mScreen->root) break;
      if (e->atom == mRulesNames) LoadKeymap();
      if (e->atom == mEwmh._NET_WORKAREA) ReadWorkArea();
      break;
    }
    default:
      break;
  }
  return false;
}

void X11Backend::HandleConfigure(const xcb_configure_notify_event_t* e, bool synthetic) {
  // A notice received through another window's selection is not about the window it was reported
  // to.
  if (e->event != e->window) return;
  POINT at{e->x, e->y};
  bool framed = false;
  {
    std::lock_guard<std::mutex> g(mLock);
    Win* w = FindL(HwndOfL(e->window));
    if (!w) return;
    framed = !synthetic && w->parent != mScreen->root;
  }
  if (framed) {
    // This waits for the server's reply, so it runs without the lock, which other threads need for
    // drawing. The window's own (0,0) in root coordinates is its place inside the frame.
    xcb_translate_coordinates_reply_t* t = xcb_translate_coordinates_reply(
        mC, xcb_translate_coordinates(mC, e->window, mScreen->root, 0, 0), nullptr);
    if (!t) return;  // gone meanwhile
    at = POINT{t->dst_x, t->dst_y};
    free(t);
  }
  HWND h = 0;
  {
    std::lock_guard<std::mutex> g(mLock);
    h = HwndOfL(e->window);
    // Looked up again, since the window may have been destroyed while the lock was free.
    Win* w = FindL(h);
    if (!w) return;
    // A size the window system cannot give X (none, or past 15 bits) stays
    // the window system's while X keeps what it was given.
    // The report of a place the program gave before its latest one: the
    // latest follows, and going back meanwhile would only bounce.
    auto asked = std::find_if(w->asked.begin(), w->asked.end(), [&](const RECT& a) {
      // Sizes are compared as X can hold them: an asked width of 40000 matches a report of 32767.
      return a.left == at.x && a.top == at.y && Width(a) == e->width && Height(a) == e->height;
    });
    if (asked == w->asked.end()) {
      w->asked.clear();  // the display's own place: what was asked before is past
    } else {
      // With A, B and C asked, a report of B drops A and B and returns, as C is still to come; the
      // report of C empties the list and goes on.
      bool newer = asked + 1 != w->asked.end();
      w->asked.erase(w->asked.begin(), asked + 1);
      if (newer) return;
    }
    // Where the clamped size agrees with the report, the unclamped one is kept: a width of 0 that
    // X holds as 1 stays 0.
    int wd = Width(w->rc) == e->width ? w->rc.right - w->rc.left : e->width;
    int ht = Height(w->rc) == e->height ? w->rc.bottom - w->rc.top : e->height;
    RECT r{at.x, at.y, at.x + wd, at.y + ht};
    if (r.left == w->rc.left && r.top == w->rc.top && r.right == w->rc.right && r.bottom == w->rc.bottom)
      return;  // where the window system put it
    // The new place counts at once for pointer positions; the window system learns it when
    // PumpInput runs on the window's thread.
    w->rc = r;
    w->configurePending = true;
  }
  PostMessage(h, WM_NULL, 0, 0);  // wakes the window's thread to take it over
}

}  // namespace plat::internal
