// Cursors: a table of the program's monochrome cursors beside the system
// ones, the process's current cursor (handed to the back end to show), the
// pointer's position, and the default answer to WM_SETCURSOR.
#include "plat/uicursor.h"

#include <map>
#include <mutex>

#include "backend.h"
#include "wndtable.h"

namespace plat {

using namespace internal;

namespace {

// A system cursor's handle is its id, so handles for custom cursors count up from a base of their
// own to keep the two apart.
constexpr uintptr_t kFirstCustom = 0x100000;
constexpr int kMaxCursorSide = 256;

bool IsSystemCursor(uintptr_t id) {
  return id == IDC_ARROW || id == IDC_IBEAM || id == IDC_WAIT || id == IDC_HAND;
}

// The lock guards the other fields. It is released before the back end or a window is called.
struct Cursors {
  std::mutex lock;
  std::map<HCURSOR, CursorShape> custom;
  HCURSOR next = kFirstCustom;
  HCURSOR current = IDC_ARROW;
};
Cursors& C() {
  static auto* c = new Cursors;  // used during exit too
  return *c;
}

// The shape of a cursor (lock held); false for an unknown one.
bool ShapeL(HCURSOR cursor, CursorShape* out) {
  if (IsSystemCursor(cursor)) {
    // A system shape carries its id, size and hot spot; its mask planes are not filled in.
    out->systemId = cursor;
    out->width = out->height = 32;
    out->hotSpot = cursor == IDC_HAND ? POINT{5, 0} : cursor == IDC_ARROW ? POINT{0, 0} : POINT{16, 16};
    return true;
  }
  auto it = C().custom.find(cursor);
  if (it == C().custom.end()) return false;
  *out = it->second;
  return true;
}

}  // namespace

// The id itself serves as the handle. A nonzero module fails, whatever the id.
HCURSOR LoadCursor(HINSTANCE module, uintptr_t id) {
  if (module || !IsSystemCursor(id)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  return id;
}

HCURSOR CreateCursor(HINSTANCE, int xHotSpot, int yHotSpot, int width, int height, const void* andPlane,
                     const void* xorPlane) {
  // The hot spot must lie inside the shape: a width of 32 allows x from 0 to 31.
  if (width < 1 || height < 1 || width > kMaxCursorSide || height > kMaxCursorSide || xHotSpot < 0 ||
      yHotSpot < 0 || xHotSpot >= width || yHotSpot >= height || !andPlane || !xorPlane) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A width of 17 gives (17 + 15) / 16 * 2 = 4 bytes a row, so 32 rows take 128 bytes.
  size_t stride = (static_cast<size_t>(width) + 15) / 16 * 2;  // rows padded to 16 bits
  size_t bytes = stride * static_cast<size_t>(height);
  CursorShape shape;
  shape.width = width;
  shape.height = height;
  shape.hotSpot = POINT{xHotSpot, yHotSpot};
  const auto* a = static_cast<const uint8_t*>(andPlane);
  const auto* x = static_cast<const uint8_t*>(xorPlane);
  // Each plane must hold that many bytes. They are copied, so the caller may free its buffers
  // afterwards.
  shape.andPlane.assign(a, a + bytes);
  shape.xorPlane.assign(x, x + bytes);
  std::lock_guard<std::mutex> g(C().lock);
  // The counter only goes up, so a destroyed cursor's handle isn't handed out again.
  HCURSOR h = C().next++;
  C().custom[h] = std::move(shape);
  return h;
}

bool DestroyCursor(HCURSOR cursor) {
  if (IsSystemCursor(cursor)) return true;
  std::lock_guard<std::mutex> g(C().lock);
  if (!C().custom.count(cursor)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // The current cursor can't be destroyed; another, or 0, must be set first.
  if (C().current == cursor) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  C().custom.erase(cursor);
  return true;
}

// Cursor 0 is valid and passes a null shape to the back end. A result of 0 can mean failure or
// that the previous cursor was 0; only failure sets the last error here.
HCURSOR SetCursor(HCURSOR cursor) {
  CursorShape shape;
  HCURSOR previous;
  {
    std::lock_guard<std::mutex> g(C().lock);
    if (cursor && !ShapeL(cursor, &shape)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    previous = C().current;
    // Setting the same cursor again, as mouse moves tend to do, costs no call to the back end.
    if (previous == cursor) return previous;
    C().current = cursor;
  }
  TheBackend().ShowCursorShape(cursor ? &shape : nullptr);
  return previous;
}

HCURSOR GetCursor() {
  std::lock_guard<std::mutex> g(C().lock);
  return C().current;
}

bool GetCursorHotSpot(HCURSOR cursor, SIZE* size, POINT* hotSpot) {
  CursorShape shape;
  {
    std::lock_guard<std::mutex> g(C().lock);
    if (!ShapeL(cursor, &shape)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
  }
  if (size) *size = SIZE{shape.width, shape.height};
  if (hotSpot) *hotSpot = shape.hotSpot;
  return true;
}

bool GetCursorPos(POINT* point) {
  if (!point) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // With no position from the back end the answer is (0, 0), still reported as success.
  if (!TheBackend().PointerPos(point)) *point = POINT{0, 0};
  return true;
}

bool SetCursorPos(int32_t x, int32_t y) {
  TheBackend().SetPointerPos(POINT{x, y});
  return true;
}

namespace internal {

LRESULT DefSetCursor(HWND h, WPARAM wParam, LPARAM lParam) {
  // A parent answering TRUE decides the cursor for its children.
  if (GetWindowLongPtr(h, GWL_STYLE) & WS_CHILD) {
    HWND parent = GetParent(h);
    if (parent && SendMessage(parent, WM_SETCURSOR, wParam, lParam)) return 1;
  }
  // The low word of lParam is the hit-test code. Outside the client area, or for a class with no
  // cursor, the current cursor stays.
  if ((lParam & 0xFFFF) == HTCLIENT) {
    if (HCURSOR c = GetClassLongPtr(h, GCLP_HCURSOR)) SetCursor(c);
  }
  return 0;
}

void MouseMovedOver(ThreadUi* t, const Msg& m) {
  if (!m.hwnd || m.message < WM_MOUSEMOVE || m.message >= WM_MOUSEWHEEL) return;
  {
    std::lock_guard<std::mutex> g(S().lock);
    // While this thread has the mouse captured, moves don't ask for a cursor.
    if (t->capture) return;
  }
  // Packs the mouse message above the hit-test code: WM_MOUSEMOVE (0x0200) with HTCLIENT (1) makes
  // 0x02000001.
  SendMessage(m.hwnd, WM_SETCURSOR, m.hwnd, static_cast<LPARAM>((m.message << 16) | HTCLIENT));
}

}  // namespace internal

}  // namespace plat
