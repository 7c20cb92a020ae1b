// The off-screen back end: every top-level window owns an image surface the
// size of its window rectangle, made when it is first drawn and kept across
// resizes (the old pixels are carried over). Nothing is shown anywhere; the
// test driver reads the surfaces back. The pointer is where the test driver
// last put it, there is no device input, and the clock is the process's
// monotonic clock.
#include <cairo.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "backend.h"

namespace plat::internal {

namespace {

class OffscreenBackend : public Backend {
 public:
  void CreateSurface(HWND, const RECT&) override {}  // made on first drawing

  void DestroySurface(HWND hwnd) override {
    std::lock_guard<std::mutex> g(mLock);
    auto it = mSurfaces.find(hwnd);
    if (it == mSurfaces.end()) return;
    cairo_surface_destroy(it->second.surface);
    mSurfaces.erase(it);
  }

  void ShowSurface(HWND, bool) override {}
  void MoveSurface(HWND, const RECT&) override {}  // resized on the next drawing

  HDC SurfaceDC(HWND top, const RECT& topRect, const RECT& visible, POINT origin) override {
    cairo_t* cr;
    {
      std::lock_guard<std::mutex> g(mLock);
      cr = cairo_create(SurfaceL(top, topRect));
    }
    cairo_rectangle(cr, visible.left - topRect.left, visible.top - topRect.top,
                    std::max(0, visible.right - visible.left), std::max(0, visible.bottom - visible.top));
    cairo_clip(cr);
    cairo_translate(cr, origin.x - topRect.left, origin.y - topRect.top);
    HDC dc = CreateCairoDC(cr);  // the DC holds its own reference to the context
    cairo_destroy(cr);
    return dc;
  }

  void Present(HWND) override {}

  cairo_surface_t* Snapshot(HWND top, const RECT& topRect) override {
    std::lock_guard<std::mutex> g(mLock);
    return cairo_surface_reference(SurfaceL(top, topRect));
  }

  SIZE ScreenSize() override {
    std::lock_guard<std::mutex> g(mLock);
    return mScreen;
  }
  bool SetScreenSize(SIZE size) override {
    std::lock_guard<std::mutex> g(mLock);
    mScreen = size;
    return true;
  }

  bool PointerPos(POINT* screen) override {
    std::lock_guard<std::mutex> g(mLock);
    if (mPointerKnown) *screen = mPointer;
    return mPointerKnown;
  }
  void SetPointerPos(POINT screen) override {
    std::lock_guard<std::mutex> g(mLock);
    mPointerKnown = true;
    mPointer = screen;
  }

  void PumpInput() override {}

  uint64_t NowMs() override { return MonotonicMs(); }

 private:
  struct Surface {
    cairo_surface_t* surface = nullptr;
    int w = 0, h = 0;
  };

  // The surface of a top-level window, made or resized to its rectangle.
  cairo_surface_t* SurfaceL(HWND top, const RECT& wr) {
    int w = std::max(1, wr.right - wr.left), h = std::max(1, wr.bottom - wr.top);
    Surface& s = mSurfaces[top];
    if (!s.surface || s.w != w || s.h != h) {
      cairo_surface_t* ns = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
      if (s.surface) {
        cairo_t* cr = cairo_create(ns);
        cairo_set_source_surface(cr, s.surface, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(s.surface);
      }
      s = Surface{ns, w, h};
    }
    return s.surface;
  }

  std::mutex mLock;
  std::map<HWND, Surface> mSurfaces;
  SIZE mScreen{kDefaultScreenWidth, kDefaultScreenHeight};
  bool mPointerKnown = false;
  POINT mPointer{};
};

}  // namespace

std::unique_ptr<Backend> MakeOffscreenBackend() { return std::make_unique<OffscreenBackend>(); }

}  // namespace plat::internal
