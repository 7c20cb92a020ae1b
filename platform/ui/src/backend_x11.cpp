// The X11 back end's connection: the display, its screen and atoms, the
// client leader, the work area and the event thread's start (x11.h).
#include <cstdlib>
#include <cstring>

#include "x11.h"

namespace plat::internal {

// Each early return sets *why, so why must not be null; MakeX11Backend then destroys the
// half-opened object.
bool X11Backend::Open(std::string* why) {
  int screenNo = 0;
  mC = xcb_connect(nullptr, &screenNo);
  // xcb_connect reports failure through the connection's error state, not by a null pointer.
  if (!mC || xcb_connection_has_error(mC)) {
    *why = "cannot connect to the display named by DISPLAY";
    return false;
  }
  mScreenNo = screenNo;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(mC));
  // Steps to the root numbered screenNo. With one root and screenNo 1, a single step leaves rem at
  // 0 and the check below fails.
  for (int i = 0; i < screenNo && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    *why = "the display has no such screen";
    return false;
  }
  mScreen = it.data;
  // The screen names its root visual only by id; the full record has to be searched for among the
  // visuals of each depth.
  for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(mScreen); d.rem && !mVisual;
       xcb_depth_next(&d)) {
    for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
      if (v.data->visual_id == mScreen->root_visual) {
        mVisual = v.data;
        break;
      }
    }
  }
  if (!mVisual || mScreen->root_depth != 24) {
    *why = "the display's screen is not a 24-bit true-colour screen";
    return false;
  }
  xcb_intern_atom_cookie_t* ec = xcb_ewmh_init_atoms(mC, &mEwmh);
  if (!xcb_ewmh_init_atoms_replies(&mEwmh, ec, nullptr)) {
    *why = "the display does not answer";
    return false;
  }
  mWmProtocols = Atom("WM_PROTOCOLS");
  mWmDelete = Atom("WM_DELETE_WINDOW");
  mMotifHints = Atom("_MOTIF_WM_HINTS");
  mRulesNames = Atom("_XKB_RULES_NAMES");
  mOpacity = Atom("_NET_WM_WINDOW_OPACITY");
  mWake = Atom("_FENMARK_WAKE");
  const xcb_query_extension_reply_t* shape = xcb_get_extension_data(mC, &xcb_shape_id);
  mHaveShape = shape && shape->present;

  // A hidden window: the client leader of our windows and the target of
  // the message that ends the event thread.
  mLeader = xcb_generate_id(mC);
  // An input-only window must have depth 0, which is the value of XCB_COPY_FROM_PARENT, and border
  // width 0.
  xcb_create_window(mC, XCB_COPY_FROM_PARENT, mLeader, mScreen->root, -1, -1, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  uint32_t rootMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // Selected before ReadWorkArea asks for the property, so a change made after that first reading
  // still raises an event.
  xcb_change_window_attributes(mC, mScreen->root, XCB_CW_EVENT_MASK, &rootMask);
  SetupKeyboard();
  ReadWorkArea();
  xcb_flush(mC);
  mLayouts = std::make_shared<X11Layouts>(this);
  // Started only once the atoms, leader, keyboard and work area are set up, since the loop runs
  // alongside the other threads from here on.
  mEvents = std::thread([this] { EventLoop(); });
  Self() = this;
  // Choose releases the back end for good, so no destructor ends the thread; the exit handler
  // does.
  std::atexit([] {
    if (Self()) Self()->StopEvents();
  });
  return true;
}

bool X11Backend::WorkArea(RECT* area) {
  std::lock_guard<std::mutex> g(mLock);
  if (!mHaveWorkArea) return false;
  *area = mWorkArea;
  return true;
}

// The root's id needs no lock; the window entry is read only while mLock is held.
uint32_t X11Backend::NativeId(HWND top) {
  if (!top) return mScreen->root;
  std::lock_guard<std::mutex> g(mLock);
  Win* w = FindL(top);
  return w ? w->id : 0;
}

xcb_atom_t X11Backend::Atom(const char* name) {
  // The 0 makes the server create a missing atom. Each call waits for its reply; a failed one
  // gives XCB_ATOM_NONE.
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
      mC, xcb_intern_atom(mC, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  free(r);
  return a;
}

void X11Backend::ReadWorkArea() {
  xcb_ewmh_get_workarea_reply_t wa{};
  // The round trip to the server is finished before mLock is taken, so other threads don't wait on
  // it.
  bool ok = xcb_ewmh_get_workarea_reply(&mEwmh, xcb_ewmh_get_workarea(&mEwmh, mScreenNo), &wa, nullptr);
  std::lock_guard<std::mutex> g(mLock);
  mHaveWorkArea = ok && wa.workarea_len > 0 && wa.workarea[0].width > 0;
  if (mHaveWorkArea) {
    const xcb_ewmh_geometry_t& a = wa.workarea[0];
    // Origin and size become edges, from the first entry only: y 27 with height 1053 gives bottom
    // 1080.
    mWorkArea = RECT{static_cast<int32_t>(a.x), static_cast<int32_t>(a.y),
                     static_cast<int32_t>(a.x + a.width), static_cast<int32_t>(a.y + a.height)};
  }
  // Frees the memory wa.workarea points into, so it comes after the copy.
  if (ok) xcb_ewmh_get_workarea_reply_wipe(&wa);
}

std::unique_ptr<Backend> MakeX11Backend(std::string* why) {
  auto b = std::make_unique<X11Backend>();
  if (!b->Open(why)) return nullptr;
  return b;
}

}  // namespace plat::internal
