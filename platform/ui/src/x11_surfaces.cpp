// The X11 back end's top-level surfaces: their X windows, the images the
// window system draws into, and the copies and shapes sent to X.
#include <unistd.h>

#include "x11.h"

namespace plat::internal {

namespace {

// MoveSurface drops the oldest entry once the list is this long, so the seventeenth place pushes
// out the first.
constexpr size_t kMaxAsked = 16;  // places given to X that a window remembers

}  // namespace

// Hints and thread id are read before mLock is taken, so these calls into the window system run
// without the lock. The methods whose names end in L expect the caller to hold it.
void X11Backend::CreateSurface(HWND top, const RECT& r) {
  Hints h = ReadHints(top);
  uint32_t tid = GetWindowThreadProcessId(top, nullptr);
  std::lock_guard<std::mutex> g(mLock);
  Win& w = mWins[top];
  w.id = xcb_generate_id(mC);
  w.rc = r;
  w.tid = tid;
  w.parent = mScreen->root;
  // X reads the values in ascending order of the mask bits, so the array must keep this order.
  // With no background pixmap the server doesn't paint over exposed parts before the copy arrives,
  // and north-west gravity keeps the old pixels at the top left on a resize.
  uint32_t mask = XCB_CW_BACK_PIXMAP | XCB_CW_BIT_GRAVITY | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK;
  uint32_t values[] = {XCB_BACK_PIXMAP_NONE, XCB_GRAVITY_NORTH_WEST, h.overrideRedirect ? 1u : 0u,
                       XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_KEY_PRESS |
                           XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
                           XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                           XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_VISIBILITY_CHANGE};
  xcb_create_window(mC, XCB_COPY_FROM_PARENT, w.id, mScreen->root, static_cast<int16_t>(r.left),
                    static_cast<int16_t>(r.top), Width(r), Height(r), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    mScreen->root_visual, mask, values);
  // The way back from X id to window; DestroySurface must remove both entries.
  mByX[w.id] = top;
  PublishNativeWindow(top, w.id);
  w.overrideRedirect = h.overrideRedirect;
  if (mCursor) xcb_change_window_attributes(mC, w.id, XCB_CW_CURSOR, &mCursor);
  xcb_atom_t protocols[] = {mWmDelete};
  xcb_icccm_set_wm_protocols(mC, w.id, mWmProtocols, 1, protocols);
  // WM_CLASS is two zero-terminated strings in a row, instance and then class. sizeof counts both
  // terminators, 16 bytes here, where strlen would stop after the first string.
  static const char kClass[] = "fenmark\0Fenmark";
  xcb_icccm_set_wm_class(mC, w.id, sizeof kClass, kClass);
  xcb_ewmh_set_wm_pid(&mEwmh, w.id, static_cast<uint32_t>(getpid()));
  xcb_change_property(mC, XCB_PROP_MODE_REPLACE, w.id, Atom("WM_CLIENT_LEADER"), XCB_ATOM_WINDOW, 32, 1,
                      &mLeader);
  xcb_icccm_wm_hints_t wmh{};
  xcb_icccm_wm_hints_set_input(&wmh, 1);
  xcb_icccm_wm_hints_set_normal(&wmh);
  xcb_icccm_set_wm_hints(mC, w.id, &wmh);
  // Needs w.rc set already, because the size hints are made from it.
  ApplyHintsL(top, w, h);
  xcb_flush(mC);
}

void X11Backend::DestroySurface(HWND hwnd) {
  std::lock_guard<std::mutex> g(mLock);
  auto it = mWins.find(hwnd);
  if (it == mWins.end()) return;
  Win& w = it->second;
  // The cairo surface on the X window goes before the window it draws to. Destroying the image
  // only drops this reference, so a holder of a Snapshot keeps its pixels.
  if (w.xs) cairo_surface_destroy(w.xs);
  if (w.image) cairo_surface_destroy(w.image);
  PublishNativeWindow(hwnd, 0);
  xcb_destroy_window(mC, w.id);
  xcb_flush(mC);
  // w refers into mWins, so its id is used before the entry is erased.
  mByX.erase(w.id);
  mWins.erase(it);
}

void X11Backend::ShowSurface(HWND top, bool visible) {
  Hints h = visible ? ReadHints(top) : Hints{};
  std::lock_guard<std::mutex> g(mLock);
  Win* w = FindL(top);
  if (!w) return;
  // Set before CopyL below, which does nothing for a window that isn't shown.
  w->shown = visible;
  if (visible) {
    // Properties go out before the map request, because a window manager reads them when it starts
    // to manage the window. The same holds for the override-redirect flag, which decides whether
    // the map request reaches it at all.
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

void X11Backend::MoveSurface(HWND top, const RECT& r) {
  // The window system taking over what the display did: the X window is
  // there already, and telling X again would start a loop.
  if (top == ApplyingConfigure()) return;
  std::lock_guard<std::mutex> g(mLock);
  Win* w = FindL(top);
  if (!w) return;
  // SetSizeHintsL below takes place and size from w.rc, so this comes first.
  w->rc = r;
  w->configurePending = false;  // the program's own place wins over an older one of the display
  if (w->asked.size() >= kMaxAsked) w->asked.erase(w->asked.begin());
  w->asked.push_back(r);
  // Negative places survive the cast: -5 becomes 0xFFFFFFFB, and X takes the low 16 bits as a
  // signed number, again -5.
  uint32_t v[] = {static_cast<uint32_t>(r.left), static_cast<uint32_t>(r.top), Width(r), Height(r)};
  xcb_configure_window(
      mC, w->id,
      XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, v);
  SetSizeHintsL(*w);
  xcb_flush(mC);
}

// Hands out a DC that draws into the window's image, not to X; Present or ShowSurface copies it
// later. The visible part is marked dirty now, before anything is drawn. With topRect.left 100,
// visible from 110 to 150 and origin.x 108, the clip covers image columns 10 to 50 and the DC's x
// 0 falls on column 8.
HDC X11Backend::SurfaceDC(HWND top, const RECT& topRect, const RECT& visible, POINT origin) {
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
  // The clip is in image coordinates, so it's set before the translation. An inverted rectangle
  // gives size 0, and nothing can be drawn.
  cairo_rectangle(cr, visible.left - topRect.left, visible.top - topRect.top,
                  std::max(0, visible.right - visible.left), std::max(0, visible.bottom - visible.top));
  cairo_clip(cr);
  cairo_translate(cr, origin.x - topRect.left, origin.y - topRect.top);
  HDC dc = CreateCairoDC(cr);  // the DC holds its own reference to the context
  cairo_destroy(cr);
  return dc;
}

void X11Backend::Present(HWND top) {
  std::lock_guard<std::mutex> g(mLock);
  if (Win* w = FindL(top)) {
    CopyL(*w);
    xcb_flush(mC);
  }
}

// Returns a new reference that the caller must destroy. It's the live image, not a copy: later
// drawing shows in it until ImageL replaces the image for a new size.
cairo_surface_t* X11Backend::Snapshot(HWND top, const RECT& topRect) {
  std::lock_guard<std::mutex> g(mLock);
  Win* w = FindL(top);
  return w ? cairo_surface_reference(ImageL(*w, topRect)) : nullptr;
}

bool X11Backend::FrameShown(HWND top) {
  {
    // The lock ends with this block, so other threads don't wait for the round trip to the server.
    std::lock_guard<std::mutex> g(mLock);
    Win* w = FindL(top);
    if (!w || !w->mapped || !w->exposed || w->exposePending || !w->image || !Empty(w->dirty)) return false;
  }
  // A round trip: the server has handled everything sent before it.
  free(xcb_get_input_focus_reply(mC, xcb_get_input_focus(mC), nullptr));
  return true;
}

// Returns the image at the asked size, at least 1 x 1, and still owned by the window. A new size
// means a new image with the old pixels at its top left; growing from 300 to 400 wide leaves 100
// black columns on the right.
cairo_surface_t* X11Backend::ImageL(Win& w, const RECT& r) {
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
      // Cairo doesn't notice when an X window is resized and has to be told.
      cairo_xcb_surface_set_size(w.xs, wd, ht);
    } else {
      w.xs = cairo_xcb_surface_create(mC, w.id, mVisual, wd, ht);
    }
  }
  return w.image;
}

void X11Backend::CopyL(Win& w) {
  // Leaving here keeps w.dirty, so what is drawn while the window is hidden waits for a later
  // copy.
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
  // Hands cairo's pending drawing to the connection, ahead of the shape request; the caller still
  // has to flush the connection.
  cairo_surface_flush(w.xs);
  // w.shaped counts too: a window that has lost its colour key needs one more call to get its full
  // rectangle back.
  if (mHaveShape && (w.keyed || w.shaped)) ShapeL(w);
}

// Cuts the pixels of the key colour out of the window. Each row becomes runs of other pixels, and
// equal neighbouring rows merge into one band. With rows 0 to 2 holding run 0-10 and rows 3 and 4
// holding 0-4 and 6-10, row 3 gives the first rectangle height 3, and the pass at y = 5 gives the
// other two height 2.
void X11Backend::ShapeL(Win& w) {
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
  // One pass beyond the last row, with no runs, closes a band that reaches the bottom.
  for (int y = 0; y <= w.imageH; ++y) {
    runs.clear();
    if (y < w.imageH) {
      auto row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
      for (int x = 0; x < w.imageW;) {
        // The top byte of an RGB24 pixel is unused and must not take part in the comparison.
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
  // The banded order is a promise to the server: rectangles sorted by y, then x, with one top and
  // height per band, as the loop builds them. No rectangles at all leaves an empty shape, so a
  // window wholly in the key colour shows nothing.
  xcb_shape_rectangles(mC, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_YX_BANDED, w.id, 0, 0,
                       static_cast<uint32_t>(rects.size()), rects.data());
  w.shaped = true;
}

}  // namespace plat::internal
