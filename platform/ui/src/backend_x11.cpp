// The X11 back end: every top-level window is an X window; child windows and
// controls stay inside the window system and paint into their top-level
// window's image surface, which Cairo's XCB surface copies to the X window
// when painting ends (so the pixels are those of the off-screen back end).
//
// One event thread waits for the display's events and turns them into window
// calls: input into posted messages, close requests into SC_CLOSE, focus into
// activation. Exposed parts are copied again from the image by the window's
// own thread when it next looks for messages (the event thread posts WM_NULL
// to wake it), so an image is only ever read by the thread that draws it.
// Keyboard layouts come from xkbcommon-x11; hints follow ICCCM and EWMH.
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
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "backend.h"
#include "internal.h"
#include "plat/uidlg.h"

namespace plat::internal {

namespace {

constexpr uint32_t kDsModalFrame = 0x80;           // a dialog template's modal frame
constexpr int kMaxExtent = 32767;                  // X's window sizes are 15-bit
constexpr uint32_t kAlphaToOpacity = 0x01010101u;  // 8-bit alpha to _NET_WM_WINDOW_OPACITY's 32 bits
constexpr int kWheelDelta = 120;                   // one notch of the wheel
constexpr uint32_t kVkProcessKey = 0xE5;           // a key that only types
constexpr size_t kMaxAsked = 16;                   // places given to X that a window remembers

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The virtual key of an X key symbol (0 when it has none).
// NOLINTBEGIN(readability-magic-numbers): a table of Windows' key codes
uint32_t VirtualKey(xkb_keysym_t s) {
  if (s >= XKB_KEY_a && s <= XKB_KEY_z) return s - XKB_KEY_a + 'A';
  if (s >= XKB_KEY_A && s <= XKB_KEY_Z) return s - XKB_KEY_A + 'A';
  if (s >= XKB_KEY_0 && s <= XKB_KEY_9) return s - XKB_KEY_0 + '0';
  if (s >= XKB_KEY_F1 && s <= XKB_KEY_F12) return VK_F1 + (s - XKB_KEY_F1);
  switch (s) {
    case XKB_KEY_Return:
    case XKB_KEY_KP_Enter:
      return VK_RETURN;
    case XKB_KEY_Escape:
      return VK_ESCAPE;
    case XKB_KEY_Tab:
    case XKB_KEY_ISO_Left_Tab:
      return VK_TAB;
    case XKB_KEY_BackSpace:
      return VK_BACK;
    case XKB_KEY_space:
      return VK_SPACE;
    case XKB_KEY_Delete:
      return VK_DELETE;
    case XKB_KEY_Home:
      return VK_HOME;
    case XKB_KEY_End:
      return VK_END;
    case XKB_KEY_Left:
      return VK_LEFT;
    case XKB_KEY_Right:
      return VK_RIGHT;
    case XKB_KEY_Up:
      return VK_UP;
    case XKB_KEY_Down:
      return VK_DOWN;
    case XKB_KEY_Prior:
      return 0x21;
    case XKB_KEY_Next:
      return 0x22;
    case XKB_KEY_Insert:
      return 0x2D;
    case XKB_KEY_Shift_L:
    case XKB_KEY_Shift_R:
      return VK_SHIFT;
    case XKB_KEY_Control_L:
    case XKB_KEY_Control_R:
      return VK_CONTROL;
    case XKB_KEY_Alt_L:
    case XKB_KEY_Alt_R:
      return VK_MENU;
    case XKB_KEY_semicolon:
      return 0xBA;
    case XKB_KEY_equal:
    case XKB_KEY_plus:
      return 0xBB;
    case XKB_KEY_comma:
      return 0xBC;
    case XKB_KEY_minus:
      return 0xBD;
    case XKB_KEY_period:
      return 0xBE;
    case XKB_KEY_slash:
      return 0xBF;
    case XKB_KEY_grave:
      return 0xC0;
    case XKB_KEY_bracketleft:
      return 0xDB;
    case XKB_KEY_backslash:
      return 0xDC;
    case XKB_KEY_bracketright:
      return 0xDD;
    case XKB_KEY_apostrophe:
      return 0xDE;
    default:
      return 0;
  }
}
// NOLINTEND(readability-magic-numbers)

// The first code point of UTF-8 text (0 for none).
// NOLINTBEGIN(readability-magic-numbers): UTF-8's own bit patterns
uint32_t FirstCodePoint(const char* s) {
  auto u = reinterpret_cast<const unsigned char*>(s);
  if (!u[0]) return 0;
  if (u[0] < 0x80) return u[0];
  int n = u[0] >= 0xF0 ? 3 : u[0] >= 0xE0 ? 2 : 1;
  uint32_t cp = u[0] & (0x3F >> n);
  for (int i = 1; i <= n; ++i) {
    if ((u[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (u[i] & 0x3F);
  }
  return cp;
}
// NOLINTEND(readability-magic-numbers)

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

  bool Open(std::string* why) {
    int screenNo = 0;
    mC = xcb_connect(nullptr, &screenNo);
    if (!mC || xcb_connection_has_error(mC)) {
      *why = "cannot connect to the display named by DISPLAY";
      return false;
    }
    mScreenNo = screenNo;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(mC));
    for (int i = 0; i < screenNo && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
      *why = "the display has no such screen";
      return false;
    }
    mScreen = it.data;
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
    xcb_create_window(mC, XCB_COPY_FROM_PARENT, mLeader, mScreen->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    uint32_t rootMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(mC, mScreen->root, XCB_CW_EVENT_MASK, &rootMask);
    SetupKeyboard();
    ReadWorkArea();
    xcb_flush(mC);
    mLayouts = std::make_shared<X11Layouts>(this);
    mEvents = std::thread([this] { EventLoop(); });
    Self() = this;
    std::atexit([] {
      if (Self()) Self()->StopEvents();
    });
    return true;
  }

  // ---- Top-level surfaces ----
  void CreateSurface(HWND top, const RECT& r) override {
    Hints h = ReadHints(top);
    uint32_t tid = GetWindowThreadProcessId(top, nullptr);
    std::lock_guard<std::mutex> g(mLock);
    Win& w = mWins[top];
    w.id = xcb_generate_id(mC);
    w.rc = r;
    w.tid = tid;
    w.parent = mScreen->root;
    uint32_t mask = XCB_CW_BACK_PIXMAP | XCB_CW_BIT_GRAVITY | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK;
    uint32_t values[] = {
        XCB_BACK_PIXMAP_NONE, XCB_GRAVITY_NORTH_WEST, h.overrideRedirect ? 1u : 0u,
        XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_KEY_PRESS |
            XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
            XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_VISIBILITY_CHANGE};
    xcb_create_window(mC, XCB_COPY_FROM_PARENT, w.id, mScreen->root, static_cast<int16_t>(r.left),
                      static_cast<int16_t>(r.top), Width(r), Height(r), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      mScreen->root_visual, mask, values);
    mByX[w.id] = top;
    PublishNativeWindow(top, w.id);
    w.overrideRedirect = h.overrideRedirect;
    if (mCursor) xcb_change_window_attributes(mC, w.id, XCB_CW_CURSOR, &mCursor);
    xcb_atom_t protocols[] = {mWmDelete};
    xcb_icccm_set_wm_protocols(mC, w.id, mWmProtocols, 1, protocols);
    static const char kClass[] = "fenmark\0Fenmark";
    xcb_icccm_set_wm_class(mC, w.id, sizeof kClass, kClass);
    xcb_ewmh_set_wm_pid(&mEwmh, w.id, static_cast<uint32_t>(getpid()));
    xcb_change_property(mC, XCB_PROP_MODE_REPLACE, w.id, Atom("WM_CLIENT_LEADER"), XCB_ATOM_WINDOW, 32, 1,
                        &mLeader);
    xcb_icccm_wm_hints_t wmh{};
    xcb_icccm_wm_hints_set_input(&wmh, 1);
    xcb_icccm_wm_hints_set_normal(&wmh);
    xcb_icccm_set_wm_hints(mC, w.id, &wmh);
    ApplyHintsL(top, w, h);
    xcb_flush(mC);
  }

  void DestroySurface(HWND hwnd) override {
    std::lock_guard<std::mutex> g(mLock);
    auto it = mWins.find(hwnd);
    if (it == mWins.end()) return;
    Win& w = it->second;
    if (w.xs) cairo_surface_destroy(w.xs);
    if (w.image) cairo_surface_destroy(w.image);
    PublishNativeWindow(hwnd, 0);
    xcb_destroy_window(mC, w.id);
    xcb_flush(mC);
    mByX.erase(w.id);
    mWins.erase(it);
  }

  void ShowSurface(HWND top, bool visible) override {
    Hints h = visible ? ReadHints(top) : Hints{};
    std::lock_guard<std::mutex> g(mLock);
    Win* w = FindL(top);
    if (!w) return;
    w->shown = visible;
    if (visible) {
      ApplyHintsL(top, *w, h);
      if (w->overrideRedirect != h.overrideRedirect) {
        uint32_t v = h.overrideRedirect ? 1u : 0u;
        xcb_change_window_attributes(mC, w->id, XCB_CW_OVERRIDE_REDIRECT, &v);
        w->overrideRedirect = h.overrideRedirect;
      }
      xcb_map_window(mC, w->id);
      // What is drawn already goes out now; the rest follows the expose.
      if (w->image) w->dirty = RECT{0, 0, w->imageW, w->imageH};
      CopyL(*w);
    } else {
      xcb_unmap_window(mC, w->id);
      w->mapped = w->exposed = false;
      // A reparenting window manager needs the synthetic unmap to withdraw it.
      xcb_unmap_notify_event_t ev{};
      ev.response_type = XCB_UNMAP_NOTIFY;
      ev.event = mScreen->root;
      ev.window = w->id;
      xcb_send_event(mC, 0, mScreen->root,
                     XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                     reinterpret_cast<const char*>(&ev));
    }
    xcb_flush(mC);
  }

  void MoveSurface(HWND top, const RECT& r) override {
    // The window system taking over what the display did: the X window is
    // there already, and telling X again would start a loop.
    if (top == ApplyingConfigure()) return;
    std::lock_guard<std::mutex> g(mLock);
    Win* w = FindL(top);
    if (!w) return;
    w->rc = r;
    w->configurePending = false;  // the program's own place wins over an older one of the display
    if (w->asked.size() >= kMaxAsked) w->asked.erase(w->asked.begin());
    w->asked.push_back(r);
    uint32_t v[] = {static_cast<uint32_t>(r.left), static_cast<uint32_t>(r.top), Width(r), Height(r)};
    xcb_configure_window(
        mC, w->id,
        XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, v);
    SetSizeHintsL(*w);
    xcb_flush(mC);
  }

  // ---- Drawing ----
  HDC SurfaceDC(HWND top, const RECT& topRect, const RECT& visible, POINT origin) override {
    cairo_t* cr;
    {
      std::lock_guard<std::mutex> g(mLock);
      Win* w = FindL(top);
      if (!w) return 0;
      cr = cairo_create(ImageL(*w, topRect));
      RECT d{visible.left - topRect.left, visible.top - topRect.top, visible.right - topRect.left,
             visible.bottom - topRect.top};
      if (d.right > d.left && d.bottom > d.top) w->dirty = Union(w->dirty, d);
    }
    cairo_rectangle(cr, visible.left - topRect.left, visible.top - topRect.top,
                    std::max(0, visible.right - visible.left), std::max(0, visible.bottom - visible.top));
    cairo_clip(cr);
    cairo_translate(cr, origin.x - topRect.left, origin.y - topRect.top);
    HDC dc = CreateCairoDC(cr);  // the DC holds its own reference to the context
    cairo_destroy(cr);
    return dc;
  }

  void Present(HWND top) override {
    std::lock_guard<std::mutex> g(mLock);
    if (Win* w = FindL(top)) {
      CopyL(*w);
      xcb_flush(mC);
    }
  }

  cairo_surface_t* Snapshot(HWND top, const RECT& topRect) override {
    std::lock_guard<std::mutex> g(mLock);
    Win* w = FindL(top);
    return w ? cairo_surface_reference(ImageL(*w, topRect)) : nullptr;
  }

  // ---- Screen ----
  SIZE ScreenSize() override { return SIZE{mScreen->width_in_pixels, mScreen->height_in_pixels}; }
  bool SetScreenSize(SIZE) override { return false; }

  // ---- Pointer ----
  bool PointerPos(POINT* screen) override {
    std::lock_guard<std::mutex> g(mLock);
    if (mPointerKnown) *screen = mPointer;
    return mPointerKnown;
  }

  void SetPointerPos(POINT p) override {
    std::lock_guard<std::mutex> g(mLock);
    mPointerKnown = true;
    mPointer = p;
    for (auto& [h, w] : mWins) {
      if (w.shown && p.x >= w.rc.left && p.x < w.rc.right && p.y >= w.rc.top && p.y < w.rc.bottom) {
        xcb_warp_pointer(mC, XCB_NONE, w.id, 0, 0, 0, 0, static_cast<int16_t>(p.x - w.rc.left),
                         static_cast<int16_t>(p.y - w.rc.top));
        xcb_flush(mC);
        return;
      }
    }
    xcb_warp_pointer(mC, XCB_NONE, mScreen->root, 0, 0, 0, 0, static_cast<int16_t>(p.x),
                     static_cast<int16_t>(p.y));
    xcb_flush(mC);
  }

  // ---- Input ----
  void PumpInput() override {
    uint32_t me = GetCurrentThreadId();
    std::vector<std::pair<HWND, RECT>> moved;
    {
      std::lock_guard<std::mutex> g(mLock);
      bool any = false;
      for (auto& [h, w] : mWins) {
        if (w.tid != me) continue;
        if (w.configurePending) {
          w.configurePending = false;
          moved.emplace_back(h, w.rc);
        }
        if (!w.exposePending) continue;
        w.exposePending = false;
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
      if (!GetWindowRect(h, &now)) continue;
      bool sized = now.right - now.left != r.right - r.left || now.bottom - now.top != r.bottom - r.top;
      ApplyingConfigure() = h;
      SetWindowPos(h, 0, r.left, r.top, r.right - r.left, r.bottom - r.top,
                   SWP_NOZORDER | SWP_NOACTIVATE | (sized ? 0 : SWP_NOREDRAW));
      ApplyingConfigure() = 0;
    }
  }

  uint64_t NowMs() override { return MonotonicMs(); }

  // ---- A real display ----
  void UpdateSurface(HWND top) override {
    Hints h = ReadHints(top);
    std::lock_guard<std::mutex> g(mLock);
    if (Win* w = FindL(top)) {
      ApplyHintsL(top, *w, h);
      xcb_flush(mC);
    }
  }

  void ActivateSurface(HWND top) override {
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

  void BeginMoveDrag(HWND top, POINT at, LRESULT hit) override {
    std::lock_guard<std::mutex> g(mLock);
    Win* w = FindL(top);
    if (!w || !w->mapped || w->overrideRedirect) return;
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
    // The press gave this client the pointer; the window manager takes it
    // over for the drag.
    xcb_ungrab_pointer(mC, XCB_CURRENT_TIME);
    xcb_ewmh_request_wm_moveresize(&mEwmh, mScreenNo, w->id, static_cast<uint32_t>(at.x),
                                   static_cast<uint32_t>(at.y), dir, XCB_BUTTON_INDEX_1,
                                   XCB_EWMH_CLIENT_SOURCE_TYPE_NORMAL);
    xcb_flush(mC);
  }

  bool WorkArea(RECT* area) override {
    std::lock_guard<std::mutex> g(mLock);
    if (!mHaveWorkArea) return false;
    *area = mWorkArea;
    return true;
  }

  uint32_t NativeId(HWND top) override {
    if (!top) return mScreen->root;
    std::lock_guard<std::mutex> g(mLock);
    Win* w = FindL(top);
    return w ? w->id : 0;
  }

  bool FrameShown(HWND top) override {
    {
      std::lock_guard<std::mutex> g(mLock);
      Win* w = FindL(top);
      if (!w || !w->mapped || !w->exposed || w->exposePending || !w->image || !Empty(w->dirty)) return false;
    }
    // A round trip: the server has handled everything sent before it.
    free(xcb_get_input_focus_reply(mC, xcb_get_input_focus(mC), nullptr));
    return true;
  }

  std::shared_ptr<KeyboardLayoutSource> DisplayLayouts() override { return mLayouts; }

  // The shape goes to every window of ours, as the pointer's shape is the
  // process's over all its windows.
  void ShowCursorShape(const CursorShape* shape) override {
    xcb_cursor_t made = MakeCursor(shape);
    std::lock_guard<std::mutex> g(mLock);
    for (auto& [h, w] : mWins) xcb_change_window_attributes(mC, w.id, XCB_CW_CURSOR, &made);
    if (mCursor) xcb_free_cursor(mC, mCursor);
    mCursor = made;
    xcb_flush(mC);
  }

  // The layouts as last read from the display.
  void ReadLayouts(std::vector<KeyboardLayout>* all, size_t* current) {
    std::lock_guard<std::mutex> g(mLock);
    *all = mLayoutsList;
    *current = mLayoutCurrent;
  }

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

  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        mC, xcb_intern_atom(mC, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(r);
    return a;
  }

  Win* FindL(HWND h) {
    auto it = mWins.find(h);
    return it == mWins.end() ? nullptr : &it->second;
  }

  Hints ReadHints(HWND top) {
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

  void SetSizeHintsL(Win& w) {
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

  void ApplyHintsL(HWND, Win& w, const Hints& h) {
    xcb_icccm_set_wm_name(mC, w.id, XCB_ATOM_STRING, 8, static_cast<uint32_t>(h.title.size()),
                          h.title.data());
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
      xcb_ewmh_request_change_wm_state(
          &mEwmh, mScreenNo, w.id, above ? XCB_EWMH_WM_STATE_ADD : XCB_EWMH_WM_STATE_REMOVE,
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

  // The image of a window, made or resized to its rectangle.
  cairo_surface_t* ImageL(Win& w, const RECT& r) {
    int wd = std::max(1, r.right - r.left), ht = std::max(1, r.bottom - r.top);
    if (!w.image || w.imageW != wd || w.imageH != ht) {
      cairo_surface_t* ns = cairo_image_surface_create(CAIRO_FORMAT_RGB24, wd, ht);
      if (w.image) {
        cairo_t* cr = cairo_create(ns);
        cairo_set_source_surface(cr, w.image, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(w.image);
      }
      w.image = ns;
      w.imageW = wd;
      w.imageH = ht;
      if (w.xs) {
        cairo_xcb_surface_set_size(w.xs, wd, ht);
      } else {
        w.xs = cairo_xcb_surface_create(mC, w.id, mVisual, wd, ht);
      }
    }
    return w.image;
  }

  // Copies what was drawn and not yet shown to the X window.
  void CopyL(Win& w) {
    if (!w.shown || !w.image || !w.xs || Empty(w.dirty)) return;
    RECT d = w.dirty;
    w.dirty = RECT{};
    cairo_surface_flush(w.image);
    cairo_t* cr = cairo_create(w.xs);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, w.image, 0, 0);
    cairo_rectangle(cr, d.left, d.top, d.right - d.left, d.bottom - d.top);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(w.xs);
    if (mHaveShape && (w.keyed || w.shaped)) ShapeL(w);
  }

  // The window's shape: every pixel but those of the colour key, as banded
  // rectangles (rows with the same runs share one band).
  void ShapeL(Win& w) {
    if (!w.keyed) {
      xcb_shape_mask(mC, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, w.id, 0, 0, XCB_NONE);
      w.shaped = false;
      return;
    }
    const uint8_t* data = cairo_image_surface_get_data(w.image);
    int stride = cairo_image_surface_get_stride(w.image);
    uint32_t key = KeyPixel(w.key);
    std::vector<xcb_rectangle_t> rects;
    std::vector<std::pair<int, int>> prev, runs;
    size_t bandStart = 0;
    int bandTop = 0;
    for (int y = 0; y <= w.imageH; ++y) {
      runs.clear();
      if (y < w.imageH) {
        auto row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
        for (int x = 0; x < w.imageW;) {
          if ((row[x] & 0xFFFFFF) == key) {
            ++x;
            continue;
          }
          int s = x;
          while (x < w.imageW && (row[x] & 0xFFFFFF) != key) ++x;
          runs.emplace_back(s, x);
        }
      }
      if (y > 0 && runs == prev) continue;
      // The band of the previous rows ends here.
      for (size_t i = bandStart; i < rects.size(); ++i) rects[i].height = static_cast<uint16_t>(y - bandTop);
      bandStart = rects.size();
      bandTop = y;
      if (y < w.imageH) {
        for (auto [s, e] : runs)
          rects.push_back(xcb_rectangle_t{static_cast<int16_t>(s), static_cast<int16_t>(y),
                                          static_cast<uint16_t>(e - s), 1});
      }
      prev = runs;
    }
    xcb_shape_rectangles(mC, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_YX_BANDED, w.id, 0, 0,
                         static_cast<uint32_t>(rects.size()), rects.data());
    w.shaped = true;
  }

  // ---- Cursor ----
  // A depth-1 pixmap of bits(x, y).
  xcb_pixmap_t Bitmap(int w, int h, const std::function<bool(int, int)>& bit) {
    const xcb_setup_t* setup = xcb_get_setup(mC);
    int stride = (w + 31) / 32 * 4;
    std::vector<uint8_t> data(static_cast<size_t>(stride) * h);
    bool lsb = setup->bitmap_format_bit_order == XCB_IMAGE_ORDER_LSB_FIRST;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if (bit(x, y))
          data[static_cast<size_t>(y) * stride + x / 8] |= lsb ? (1 << (x % 8)) : (0x80 >> (x % 8));
      }
    }
    xcb_pixmap_t p = xcb_generate_id(mC);
    xcb_create_pixmap(mC, 1, p, mScreen->root, static_cast<uint16_t>(w), static_cast<uint16_t>(h));
    xcb_gcontext_t gc = xcb_generate_id(mC);
    // A bitmap's 1 bits take the foreground: 1 (a GC's default is 0).
    uint32_t colours[] = {1, 0};
    xcb_create_gc(mC, gc, p, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND, colours);
    xcb_put_image(mC, XCB_IMAGE_FORMAT_XY_BITMAP, p, gc, static_cast<uint16_t>(w), static_cast<uint16_t>(h),
                  0, 0, 0, 1, static_cast<uint32_t>(data.size()), data.data());
    xcb_free_gc(mC, gc);
    return p;
  }

  xcb_cursor_t MakeCursor(const CursorShape* shape) {
    xcb_cursor_t cur = xcb_generate_id(mC);
    if (shape && shape->systemId) {
      // The system cursors as the X cursor font draws them.
      // NOLINTBEGIN(readability-magic-numbers): cursor ids and font glyphs
      uint16_t glyph = 68;  // left_ptr
      switch (shape->systemId) {
        case 32513:  // IDC_IBEAM
          glyph = 152;
          break;
        case 32514:  // IDC_WAIT
        case 32650:  // IDC_APPSTARTING
          glyph = 150;
          break;
        case 32515:  // IDC_CROSS
          glyph = 34;
          break;
        case 32649:  // IDC_HAND
          glyph = 60;
          break;
        case 32646:  // IDC_SIZEALL
          glyph = 52;
          break;
        default:
          break;
      }
      // NOLINTEND(readability-magic-numbers)
      xcb_font_t font = xcb_generate_id(mC);
      xcb_open_font(mC, font, 6, "cursor");
      xcb_create_glyph_cursor(mC, cur, font, font, glyph, static_cast<uint16_t>(glyph + 1), 0, 0, 0, 0xFFFF,
                              0xFFFF, 0xFFFF);
      xcb_close_font(mC, font);
      return cur;
    }
    // Windows' planes, rows padded to 16 bits, high bit first: AND 1 keeps
    // the screen, XOR gives white (or inverts where AND is 1, shown white).
    int w = shape ? std::max(1, shape->width) : 1, h = shape ? std::max(1, shape->height) : 1;
    int row = (w + 15) / 16 * 2;
    auto planeBit = [&](const std::vector<uint8_t>& plane, int x, int y) {
      size_t i = static_cast<size_t>(y) * row + x / 8;
      return i < plane.size() && (plane[i] & (0x80 >> (x % 8))) != 0;
    };
    // No shape: an empty cursor (nothing shown).
    auto shown = [&](int x, int y) {
      return shape && (!planeBit(shape->andPlane, x, y) || planeBit(shape->xorPlane, x, y));
    };
    auto black = [&](int x, int y) { return shape && !planeBit(shape->xorPlane, x, y); };
    xcb_pixmap_t source = Bitmap(w, h, black), mask = Bitmap(w, h, shown);
    uint16_t hx = shape ? static_cast<uint16_t>(std::clamp(shape->hotSpot.x, 0, w - 1)) : 0;
    uint16_t hy = shape ? static_cast<uint16_t>(std::clamp(shape->hotSpot.y, 0, h - 1)) : 0;
    xcb_create_cursor(mC, cur, source, mask, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, hx, hy);
    xcb_free_pixmap(mC, source);
    xcb_free_pixmap(mC, mask);
    return cur;
  }

  // ---- Keyboard ----
  void SetupKeyboard() {
    uint16_t major = 0, minor = 0;
    if (!xkb_x11_setup_xkb_extension(mC, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, &major, &minor, &mXkbEvent,
                                     nullptr)) {
      return;  // no keyboard extension: keys without characters, one US layout
    }
    mKbdDevice = xkb_x11_get_core_keyboard_device_id(mC);
    mXkbCtx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (mKbdDevice < 0 || !mXkbCtx) return;
    constexpr uint16_t kEvents = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                                 XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
    constexpr uint16_t kMapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                   XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                                   XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
                                   XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    constexpr uint16_t kStateParts = XCB_XKB_STATE_PART_MODIFIER_BASE | XCB_XKB_STATE_PART_MODIFIER_LATCH |
                                     XCB_XKB_STATE_PART_MODIFIER_LOCK | XCB_XKB_STATE_PART_GROUP_BASE |
                                     XCB_XKB_STATE_PART_GROUP_LATCH | XCB_XKB_STATE_PART_GROUP_LOCK;
    xcb_xkb_select_events_details_t details{};
    details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.affectState = kStateParts;
    details.stateDetails = kStateParts;
    xcb_xkb_select_events_aux(mC, static_cast<xcb_xkb_device_spec_t>(mKbdDevice), kEvents, 0, 0, kMapParts,
                              kMapParts, &details);
    LoadKeymap();
  }

  // Reads the keymap, the key state and the layout names (event thread, or
  // Open before it starts).
  void LoadKeymap() {
    if (!mXkbCtx || mKbdDevice < 0) return;
    xkb_keymap* km = xkb_x11_keymap_new_from_device(mXkbCtx, mC, mKbdDevice, XKB_KEYMAP_COMPILE_NO_FLAGS);
    xkb_state* st = km ? xkb_x11_state_new_from_device(km, mC, mKbdDevice) : nullptr;
    std::vector<std::string> codes = RulesLayouts();
    std::lock_guard<std::mutex> g(mLock);
    if (st) {
      if (mXkbState) xkb_state_unref(mXkbState);
      if (mXkbKeymap) xkb_keymap_unref(mXkbKeymap);
      mXkbKeymap = km;
      mXkbState = st;
    } else if (km) {
      xkb_keymap_unref(km);
    }
    RebuildLayoutsL(codes);
  }

  // The short layout names ("us,de") that setxkbmap leaves on the root.
  std::vector<std::string> RulesLayouts() {
    std::vector<std::string> out;
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        mC, xcb_get_property(mC, 0, mScreen->root, mRulesNames, XCB_ATOM_STRING, 0, 1024), nullptr);
    if (!r) return out;
    auto p = static_cast<const char*>(xcb_get_property_value(r));
    int n = xcb_get_property_value_length(r);
    // rules, model, layout, variant, options: NUL-separated.
    std::vector<std::string> fields(1);
    for (int i = 0; i < n; ++i) {
      if (p[i]) {
        fields.back().push_back(p[i]);
      } else {
        fields.emplace_back();
      }
    }
    free(r);
    if (fields.size() < 3) return out;
    std::string all = fields[2];
    for (size_t s = 0; s <= all.size();) {
      size_t e = all.find(',', s);
      if (e == std::string::npos) e = all.size();
      out.push_back(all.substr(s, e - s));
      s = e + 1;
    }
    return out;
  }

  void RebuildLayoutsL(const std::vector<std::string>& codes) {
    mLayoutsList.clear();
    xkb_layout_index_t n = mXkbKeymap ? xkb_keymap_num_layouts(mXkbKeymap) : 0;
    for (xkb_layout_index_t i = 0; i < n; ++i) {
      const char* desc = xkb_keymap_layout_get_name(mXkbKeymap, i);
      // The short name where the root names one for this group; the keymap's
      // own description otherwise.
      if (codes.size() == n && !codes[i].empty()) {
        mLayoutsList.push_back(KeyboardLayoutOf(codes[i]));
      } else {
        KeyboardLayout l = KeyboardLayoutOf(desc ? desc : "");
        mLayoutsList.push_back(l);
      }
    }
    mLayoutCurrent = mXkbState ? xkb_state_serialize_layout(mXkbState, XKB_STATE_LAYOUT_EFFECTIVE) : 0;
    if (mLayoutCurrent >= mLayoutsList.size()) mLayoutCurrent = 0;
  }

  void ReadWorkArea() {
    xcb_ewmh_get_workarea_reply_t wa{};
    bool ok = xcb_ewmh_get_workarea_reply(&mEwmh, xcb_ewmh_get_workarea(&mEwmh, mScreenNo), &wa, nullptr);
    std::lock_guard<std::mutex> g(mLock);
    mHaveWorkArea = ok && wa.workarea_len > 0 && wa.workarea[0].width > 0;
    if (mHaveWorkArea) {
      const xcb_ewmh_geometry_t& a = wa.workarea[0];
      mWorkArea = RECT{static_cast<int32_t>(a.x), static_cast<int32_t>(a.y),
                       static_cast<int32_t>(a.x + a.width), static_cast<int32_t>(a.y + a.height)};
    }
    if (ok) xcb_ewmh_get_workarea_reply_wipe(&wa);
  }

  // ---- Events ----
  HWND HwndOfL(xcb_window_t x) {
    auto it = mByX.find(x);
    return it == mByX.end() ? 0 : it->second;
  }

  HWND HwndOf(xcb_window_t x) {
    std::lock_guard<std::mutex> g(mLock);
    return HwndOfL(x);
  }

  void StopEvents() {
    if (!mEvents.joinable()) return;
    mStopping = true;
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.window = mLeader;
    ev.type = mWake;
    ev.format = 32;
    xcb_send_event(mC, 0, mLeader, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    xcb_flush(mC);
    mEvents.join();
  }

  static uint32_t KeyFlags(uint16_t state) {
    uint32_t f = 0;
    if (state & XCB_BUTTON_MASK_1) f |= 0x1;  // MK_LBUTTON
    if (state & XCB_BUTTON_MASK_3) f |= 0x2;  // MK_RBUTTON
    if (state & XCB_MOD_MASK_SHIFT) f |= 0x4;
    if (state & XCB_MOD_MASK_CONTROL) f |= 0x8;
    if (state & XCB_BUTTON_MASK_2) f |= 0x10;
    return f;
  }

  void EventLoop() {
    while (xcb_generic_event_t* ev = xcb_wait_for_event(mC)) {
      bool stop = false;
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

  // One event; true to end the loop.
  bool Handle(xcb_generic_event_t* ev) {
    uint8_t type = ev->response_type & 0x7F;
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
        if (Win* w = FindL(HwndOfL(e->window))) w->mapped = w->exposed = false;
        break;
      }
      case XCB_REPARENT_NOTIFY: {
        auto e = reinterpret_cast<xcb_reparent_notify_event_t*>(ev);
        std::lock_guard<std::mutex> g(mLock);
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
            PostPointerInput(h, down ? WM_LBUTTONDOWN : WM_LBUTTONUP, down ? (flags | 0x1) : (flags & ~0x1u),
                             p, 0);
            break;
          case 3:
            PostPointerInput(h, down ? WM_RBUTTONDOWN : WM_RBUTTONUP, down ? (flags | 0x2) : (flags & ~0x2u),
                             p, 0);
            break;
          case 4:
          case 5:
            if (down)
              PostPointerInput(h, WM_MOUSEWHEEL, flags, p, e->detail == 4 ? kWheelDelta : -kWheelDelta);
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
            mPointer = POINT{w->rc.left + e->event_x, w->rc.top + e->event_y};
          }
        }
        if (h) PostPointerInput(h, WM_MOUSEMOVE, KeyFlags(e->state), POINT{e->event_x, e->event_y}, 0);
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
            if (type == XCB_KEY_PRESS) {
              char utf8[8] = {};
              xkb_state_key_get_utf8(mXkbState, e->detail, utf8, sizeof utf8);
              ch = FirstCodePoint(utf8);
            }
          }
        }
        if (!vk && ch) vk = kVkProcessKey;
        if (!vk) break;
        bool alt = (e->state & XCB_MOD_MASK_1) != 0;
        uint32_t msg =
            type == XCB_KEY_PRESS ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
        PostKeyInput(h, msg, vk, e->detail >= 8 ? e->detail - 8u : 0u, ch);
        break;
      }
      case XCB_FOCUS_IN:
      case XCB_FOCUS_OUT: {
        auto e = reinterpret_cast<xcb_focus_in_event_t*>(ev);
        if (e->detail == XCB_NOTIFY_DETAIL_POINTER || e->mode == XCB_NOTIFY_MODE_GRAB ||
            e->mode == XCB_NOTIFY_MODE_UNGRAB)
          break;
        if (HWND h = HwndOf(e->event)) DisplayFocus(h, type == XCB_FOCUS_IN);
        break;
      }
      case XCB_CLIENT_MESSAGE: {
        auto e = reinterpret_cast<xcb_client_message_event_t*>(ev);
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

  // The X window's place as the display has it. A window manager's own
  // (synthetic) notice is in root coordinates; a real one is relative to the
  // parent, which is a frame once a reparenting window manager took it.
  void HandleConfigure(const xcb_configure_notify_event_t* e, bool synthetic) {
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
      Win* w = FindL(h);
      if (!w) return;
      // A size the window system cannot give X (none, or past 15 bits) stays
      // the window system's while X keeps what it was given.
      // The report of a place the program gave before its latest one: the
      // latest follows, and going back meanwhile would only bounce.
      auto asked = std::find_if(w->asked.begin(), w->asked.end(), [&](const RECT& a) {
        return a.left == at.x && a.top == at.y && Width(a) == e->width && Height(a) == e->height;
      });
      if (asked == w->asked.end()) {
        w->asked.clear();  // the display's own place: what was asked before is past
      } else {
        bool newer = asked + 1 != w->asked.end();
        w->asked.erase(w->asked.begin(), asked + 1);
        if (newer) return;
      }
      int wd = Width(w->rc) == e->width ? w->rc.right - w->rc.left : e->width;
      int ht = Height(w->rc) == e->height ? w->rc.bottom - w->rc.top : e->height;
      RECT r{at.x, at.y, at.x + wd, at.y + ht};
      if (r.left == w->rc.left && r.top == w->rc.top && r.right == w->rc.right && r.bottom == w->rc.bottom)
        return;  // where the window system put it
      w->rc = r;
      w->configurePending = true;
    }
    PostMessage(h, WM_NULL, 0, 0);  // wakes the window's thread to take it over
  }

  void HandleXkb(xcb_generic_event_t* ev) {
    struct Any {
      uint8_t response_type;  // NOLINT(readability-identifier-naming): the X event layout
      uint8_t xkbType;
      uint16_t sequence;
      xcb_timestamp_t time;
      uint8_t deviceID;
    };
    auto any = reinterpret_cast<Any*>(ev);
    if (any->deviceID != mKbdDevice) return;
    switch (any->xkbType) {
      case XCB_XKB_NEW_KEYBOARD_NOTIFY: {
        auto e = reinterpret_cast<xcb_xkb_new_keyboard_notify_event_t*>(ev);
        if (e->changed & XCB_XKB_NKN_DETAIL_KEYCODES) LoadKeymap();
        break;
      }
      case XCB_XKB_MAP_NOTIFY:
        LoadKeymap();
        break;
      case XCB_XKB_STATE_NOTIFY: {
        auto e = reinterpret_cast<xcb_xkb_state_notify_event_t*>(ev);
        std::lock_guard<std::mutex> g(mLock);
        if (!mXkbState) break;
        xkb_state_update_mask(mXkbState, e->baseMods, e->latchedMods, e->lockedMods,
                              static_cast<xkb_layout_index_t>(e->baseGroup),
                              static_cast<xkb_layout_index_t>(e->latchedGroup),
                              static_cast<xkb_layout_index_t>(e->lockedGroup));
        mLayoutCurrent = xkb_state_serialize_layout(mXkbState, XKB_STATE_LAYOUT_EFFECTIVE);
        if (mLayoutCurrent >= mLayoutsList.size()) mLayoutCurrent = 0;
        break;
      }
      default:
        break;
    }
  }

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

std::vector<KeyboardLayout> X11Layouts::Layouts() {
  std::vector<KeyboardLayout> all;
  size_t cur;
  mB->ReadLayouts(&all, &cur);
  return all;
}

size_t X11Layouts::Current() {
  std::vector<KeyboardLayout> all;
  size_t cur;
  mB->ReadLayouts(&all, &cur);
  return cur;
}

}  // namespace

std::unique_ptr<Backend> MakeX11Backend(std::string* why) {
  auto b = std::make_unique<X11Backend>();
  if (!b->Open(why)) return nullptr;
  return b;
}

}  // namespace plat::internal
