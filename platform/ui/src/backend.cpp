// The choice of the back end, made once at the process's first use of it,
// and what the back ends share: the clock, layered-window attributes and the
// keyboard-layout queries.
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>

#include "backend.h"
#include "plat/msgbox.h"

namespace plat {

namespace internal {

namespace {

// Consulted only while Choose runs; setting it after the choice leaves the chosen back end as it
// is.
std::atomic<bool> gOffscreenAsked{false};
// Null until the choice is made, so UseOffscreenDisplay can look at the outcome without forcing a
// choice as TheBackend would.
std::atomic<Backend*> gChosen{nullptr};

Backend* Choose() {
  const char* asked = std::getenv("FM_UI_BACKEND");
  std::string kind = asked ? asked : "";
  // An "offscreen" request from either source beats DISPLAY. "x11" enters even with DISPLAY unset,
  // so that the reason gets logged; with neither set, the process goes off screen silently. Other
  // values count as unset.
  if (kind != "offscreen" && !gOffscreenAsked.load() && (kind == "x11" || std::getenv("DISPLAY"))) {
    const char* display = std::getenv("DISPLAY");
    // Without a display named there is nothing to connect to.
    if (!display || !*display) {
      OutputDebugString((std::string("window system: no X display (") +
                         (display ? "DISPLAY is empty" : "DISPLAY is not set") +
                         "), windows stay off screen\n")
                            .c_str());
      return MakeOffscreenBackend().release();
    }
    std::string why;
    // A failed connection falls through to the off-screen back end, so the process still gets one.
    if (auto x = MakeX11Backend(&why)) return x.release();
    OutputDebugString(("window system: no X display (DISPLAY=\"" + std::string(display) +
                       "\"), windows stay off screen: " + why + "\n")
                          .c_str());
  }
  return MakeOffscreenBackend().release();
}

std::mutex gLayeredLock;
struct Layered {
  uint32_t key;
  uint8_t alpha;
  uint32_t flags;
};
// Callers hold gLayeredLock for as long as they use the map or an iterator into it.
std::map<HWND, Layered>& LayeredMap() {
  static auto* m = new std::map<HWND, Layered>;  // used until exit
  return *m;
}

}  // namespace

Backend& TheBackend() {
  // Immortal: windows may be touched during exit.
  static Backend* backend = [] {
    Backend* b = Choose();
    gChosen.store(b);
    return b;
  }();
  return *backend;
}

// Counts from its own first call, which fixes start: that call gives 1000, one 250 ms later 1250.
uint64_t MonotonicMs() {
  static const auto start = std::chrono::steady_clock::now();
  return static_cast<uint64_t>(
             std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                 .count()) +
         1000;
}

void SurfaceChanged(HWND hwnd) {
  if (!hwnd || (GetWindowLongPtr(hwnd, GWL_STYLE) & WS_CHILD)) return;
  TheBackend().UpdateSurface(hwnd);
}

// Each out pointer may be null; on false none of them is written.
bool LayeredAttributes(HWND hwnd, uint32_t* key, uint8_t* alpha, uint32_t* flags) {
  std::lock_guard<std::mutex> g(gLayeredLock);
  auto it = LayeredMap().find(hwnd);
  if (it == LayeredMap().end()) return false;
  if (key) *key = it->second.key;
  if (alpha) *alpha = it->second.alpha;
  if (flags) *flags = it->second.flags;
  return true;
}

void ForgetLayered(HWND hwnd) {
  std::lock_guard<std::mutex> g(gLayeredLock);
  LayeredMap().erase(hwnd);
}

}  // namespace internal

using namespace internal;

// The request is stored before the choice is looked at. With no choice made yet the answer is
// true; afterwards it is true only if the chosen back end has no root window.
bool UseOffscreenDisplay() {
  gOffscreenAsked.store(true);
  Backend* chosen = gChosen.load();
  return !chosen || chosen->NativeId(0) == 0;
}

bool OnRealDisplay() {
  // Only a real display has a root window; NativeId(0) answers it.
  return TheBackend().NativeId(0) != 0;
}

// Null is caught here because NativeId(0) would answer with the root window's id.
uint32_t NativeWindowId(HWND top) { return top ? TheBackend().NativeId(top) : 0; }

bool FrameOnDisplay(HWND top) { return IsWindowVisible(top) && TheBackend().FrameShown(top); }

bool SetLayeredWindowAttributes(HWND hwnd, uint32_t key, uint8_t alpha, uint32_t flags) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (!(GetWindowLongPtr(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  {
    std::lock_guard<std::mutex> g(gLayeredLock);
    // Replaces the whole entry, whichever flags are given. The masks keep the three colour bytes
    // and the two known flags: key 0xFF112233 is stored as 0x112233.
    LayeredMap()[hwnd] = Layered{key & 0xFFFFFF, alpha, flags & (LWA_COLORKEY | LWA_ALPHA)};
  }
  // Called after the lock's scope has closed: the mutex is not recursive, so a back end reading
  // LayeredAttributes from UpdateSurface would otherwise block on it.
  SurfaceChanged(hwnd);
  RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
  return true;
}

bool GetLayeredWindowAttributes(HWND hwnd, uint32_t* key, uint8_t* alpha, uint32_t* flags) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (!LayeredAttributes(hwnd, key, alpha, flags)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

}  // namespace plat
