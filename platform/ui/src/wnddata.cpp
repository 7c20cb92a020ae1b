// What a window holds: its procedure and the default one, its words,
// properties and text.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "backend.h"
#include "wndtable.h"

namespace plat {

using namespace internal;

namespace {
constexpr WPARAM kSysCommandMask = 0xFFF0;  // the low four bits of SC_* are the system's own
}  // namespace

// ---- Procedures ----
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  // A null procedure, or one that throws, gives 0 here, because CallProcSafe catches the exception
  // and logs it.
  return internal::CallProcSafe(proc, hwnd, message, wParam, lParam);
}

// Call it without S().lock held: the helpers and the messages sent from here take that lock
// themselves, and std::mutex is not recursive.
LRESULT DefWindowProc(HWND h, uint32_t message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE:
      return 1;
    case WM_SETTEXT: {
      const char* s = reinterpret_cast<const char*>(lParam);
      // A null lParam clears the text. StoreText ignores a window that is gone, yet the answer is
      // still 1.
      internal::StoreText(h, s ? s : "");
      InvalidateRect(h, nullptr, true);
      return 1;
    }
    case WM_GETTEXT: {
      std::string s;
      // wParam is the buffer size with the terminator counted; a size of 0 must leave here, as
      // wParam - 1 would wrap to a huge count.
      if (!internal::StoredText(h, &s) || wParam == 0 || !lParam) return 0;
      // With "hello" stored and wParam 4, n is 3: "hel" is copied, the zero goes to index 3 and 3
      // is returned.
      size_t n = std::min<size_t>(s.size(), wParam - 1);
      std::memcpy(reinterpret_cast<char*>(lParam), s.data(), n);
      reinterpret_cast<char*>(lParam)[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      std::string s;
      // For a window that is gone, s stays empty and the length is 0.
      internal::StoredText(h, &s);
      return static_cast<LRESULT>(s.size());
    }
    case WM_CLOSE:
      DestroyWindow(h);
      return 0;
    case WM_SYSCOMMAND:
      // 0xF061 masks to 0xF060, SC_CLOSE. It is sent as WM_CLOSE rather than destroyed here, so
      // the window's own procedure can still refuse.
      if ((wParam & kSysCommandMask) == SC_CLOSE) SendMessage(h, WM_CLOSE, 0, 0);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(h, &ps);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_NCPAINT:
      internal::DrawNonClient(h);
      return 0;
    case WM_ERASEBKGND:
      internal::EraseBackground(h, wParam);
      return 1;
    case WM_SETFONT:
      internal::SetWindowFontValue(h, wParam);
      if (lParam) InvalidateRect(h, nullptr, true);
      return 0;
    case WM_GETFONT:
      return static_cast<LRESULT>(internal::WindowFont(h));
    case WM_HELP: {
      HWND p = GetParent(h);
      // Climbs one level per call: a parent that leaves WM_HELP to this procedure passes it on in
      // turn. The WS_CHILD test ends the climb at a top-level window, whose GetParent may name an
      // owner.
      if (p && (GetWindowLongPtr(h, GWL_STYLE) & WS_CHILD)) return SendMessage(p, WM_HELP, wParam, lParam);
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam == VK_F1) {
        // Windows' help key: the focus window asks, parents pass it up.
        SendMessage(h, WM_HELP, 0, 0);
      }
      return 0;
    case WM_SETCURSOR:
      return internal::DefSetCursor(h, wParam, lParam);
    case WM_NCHITTEST:
      // The two halves are signed 16-bit screen coordinates: 0xFFF6 is -10, a point left of or
      // above the origin.
      return internal::NonClientHit(
          h, POINT{static_cast<int16_t>(lParam & 0xFFFF), static_cast<int16_t>((lParam >> 16) & 0xFFFF)});
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONUP:
      internal::NonClientButton(
          h, message == WM_NCLBUTTONDOWN, static_cast<LRESULT>(wParam),
          POINT{static_cast<int16_t>(lParam & 0xFFFF), static_cast<int16_t>((lParam >> 16) & 0xFFFF)});
      return 0;
    default:  // WM_CTLCOLOR* included: no brush, the control's own colours
      return 0;
  }
}

// Named fields have negative indexes; from 0 up, index is a byte offset into the window's extra
// bytes. The last error is not cleared here, so a caller that must tell a stored 0 from a failure
// clears it first.
intptr_t GetWindowLongPtr(HWND h, int index) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = CheckL(h);
  if (!w) return 0;
  switch (index) {
    case GWLP_WNDPROC:
      return reinterpret_cast<intptr_t>(w->proc);
    case GWLP_HINSTANCE:
      return reinterpret_cast<intptr_t>(w->instance);
    case GWLP_HWNDPARENT:
      return IsChildStyle(w) ? w->parent : w->owner;
    case GWLP_ID:
      return static_cast<intptr_t>(w->id);
    case GWL_STYLE:
      return static_cast<intptr_t>(w->style);
    case GWL_EXSTYLE:
      return static_cast<intptr_t>(w->exStyle);
    case GWLP_USERDATA:
      return w->userData;
    default:
      break;
  }
  // With 8-byte values and 16 extra bytes, offsets 0 to 8 pass and 9 fails. The sign is tested
  // first because -8 cast to size_t plus 8 wraps to 0 and would pass the size test.
  if (index < 0 || static_cast<size_t>(index) + sizeof(intptr_t) > w->extra.size()) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  intptr_t v;
  // Copied bytewise, since the offset need not be aligned.
  std::memcpy(&v, w->extra.data() + index, sizeof v);
  return v;
}

intptr_t SetWindowLongPtr(HWND h, int index, intptr_t value) {
  // Cleared so that a returned 0 with no error means the old value was 0.
  SetLastError(0);
  bool restyled = false;
  intptr_t old = 0;
  {
    std::lock_guard<std::mutex> g(S().lock);
    Wnd* w = CheckL(h);
    if (!w) return 0;
    switch (index) {
      case GWLP_WNDPROC:
        if (!value) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return 0;
        }
        old = reinterpret_cast<intptr_t>(w->proc);
        w->proc = reinterpret_cast<WNDPROC>(value);
        return old;
      case GWLP_HINSTANCE:
        old = reinterpret_cast<intptr_t>(w->instance);
        w->instance = reinterpret_cast<HINSTANCE>(value);
        return old;
      case GWLP_HWNDPARENT:
        if (IsChildStyle(w)) {
          old = w->parent;
        } else {
          old = w->owner;
          // An owner is a top-level window, so a child given here is replaced by the top-level
          // window above it.
          Wnd* o = value ? FindL(static_cast<HWND>(value)) : nullptr;
          while (o && IsChildStyle(o)) o = FindL(o->parent);
          internal::ForeignWindow fw;
          // Not in this process's table, so the handle may be another process's; for a child
          // there, the root it was published with becomes the owner.
          if (!o && value && internal::FindForeign(static_cast<HWND>(value), &fw)) {
            w->owner = (fw.flags & internal::kSharedChild) && fw.root ? fw.root : static_cast<HWND>(value);
          } else {
            // A window never owns itself: passing one of its own children climbs back to w and
            // leaves no owner.
            w->owner = o && o != w ? o->h : 0;
          }
        }
        restyled = !IsChildStyle(w);  // a new owner is a hint of the display's
        break;
      case GWLP_ID:
        old = static_cast<intptr_t>(w->id);
        w->id = static_cast<uintptr_t>(value);
        return old;
      case GWL_STYLE:
        old = static_cast<intptr_t>(w->style);
        w->style = static_cast<uint32_t>(value);
        restyled = true;
        break;
      case GWL_EXSTYLE:
        old = static_cast<intptr_t>(w->exStyle);
        w->exStyle = static_cast<uint32_t>(value);
        restyled = true;
        break;
      case GWLP_USERDATA:
        old = w->userData;
        w->userData = value;
        return old;
      default:
        if (index < 0 || static_cast<size_t>(index) + sizeof(intptr_t) > w->extra.size()) {
          SetLastError(ERROR_INVALID_INDEX);
          return 0;
        }
        std::memcpy(&old, w->extra.data() + index, sizeof old);
        std::memcpy(w->extra.data() + index, &value, sizeof value);
        return old;
    }
  }
  // The cases that return early change nothing PublishL shares. The lock was released in between,
  // so the window is looked up again and may be gone; SurfaceChanged runs with the lock free.
  if (restyled) {
    {
      std::lock_guard<std::mutex> g(S().lock);
      if (const Wnd* w = FindL(h)) PublishL(w);
    }
    internal::SurfaceChanged(h);
  }
  return old;
}

// Names are folded to lower case for ASCII letters, so "Icon" and "icon" are one property and the
// later value replaces the earlier.
bool SetProp(HWND h, const std::string& name, intptr_t value) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = CheckL(h);
  if (!w) return false;
  w->props[Lower(name)] = value;
  return true;
}

// A missing property and a stored 0 look the same. FindL is used, so a bad handle sets no error,
// unlike in SetProp.
intptr_t GetProp(HWND h, const std::string& name) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = FindL(h);
  if (!w) return 0;
  auto it = w->props.find(Lower(name));
  return it == w->props.end() ? 0 : it->second;
}

// Only the stored integer is dropped; whatever it refers to remains the caller's to release.
intptr_t RemoveProp(HWND h, const std::string& name) {
  std::lock_guard<std::mutex> g(S().lock);
  Wnd* w = FindL(h);
  if (!w) return 0;
  auto it = w->props.find(Lower(name));
  if (it == w->props.end()) return 0;
  intptr_t v = it->second;
  w->props.erase(it);
  return v;
}

bool SetWindowText(HWND h, const std::string& text) {
  if (!IsWindow(h)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  // Sent as a message so that a procedure with its own WM_SETTEXT handling sees it; the result is
  // that procedure's answer.
  bool ok = SendMessage(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str())) != 0;
  internal::SurfaceChanged(h);  // the title on the display
  return ok;
}

std::string GetWindowText(HWND h) {
  LRESULT n = SendMessage(h, WM_GETTEXTLENGTH, 0, 0);
  if (n <= 0) return std::string();
  // One byte more than the length, for the terminator WM_GETTEXT writes.
  std::string buf(static_cast<size_t>(n) + 1, '\0');
  LRESULT got = SendMessage(h, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()));
  // The procedure may answer anything, and the text may change between the two sends: with n 5, an
  // answer of 9 is cut to 5 and -1 becomes 0. This also drops the terminator.
  buf.resize(static_cast<size_t>(std::clamp<LRESULT>(got, 0, n)));
  return buf;
}

// Asks the window's procedure, so a control that keeps its own text can answer for it; the default
// counts bytes.
int GetWindowTextLength(HWND h) { return static_cast<int>(SendMessage(h, WM_GETTEXTLENGTH, 0, 0)); }

}  // namespace plat
