/*
 * Links an object to a window through two window properties: one holds the object, the other the
 * procedure it replaced. Install sets both, and Remove takes them back when our procedure is still
 * the outermost. If another one sits on top, the second property stays on the window, and Orphan
 * uses it to pass messages on after the object has gone. The free functions at the end supply the
 * background, colours and pointer position for drawing and hit tests.
 */
#include "Subclass.h"

#include <string>

#include "plat/uicursor.h"

namespace hyper::detail {

namespace {
// Beside the object's property: the procedure the object found.
std::string PreviousProp(const char* prop) { return std::string(prop) + ".previous"; }
}  // namespace

bool Subclass::Install(plat::HWND hwnd, const char* prop, void* self, plat::WNDPROC proc) {
  // A window that still carries an orphaned procedure of ours is not taken
  // again: the chain would run through us twice.
  if (mhWnd || !plat::IsWindow(hwnd) || plat::GetProp(hwnd, prop) ||
      plat::GetProp(hwnd, PreviousProp(prop))) {
    return false;
  }
  // Set before the procedure is switched, since the procedure finds its object through this
  // property. A failed switch takes it away again.
  plat::SetProp(hwnd, prop, reinterpret_cast<intptr_t>(self));
  // Clears an error left by an earlier call, so that it is not taken for one from the switch.
  plat::SetLastError(0);
  auto prev = reinterpret_cast<plat::WNDPROC>(
      plat::SetWindowLongPtr(hwnd, plat::GWLP_WNDPROC, reinterpret_cast<intptr_t>(proc)));
  if (!prev) {
    plat::RemoveProp(hwnd, prop);
    return false;
  }
  // Kept on the window as well as in the object, because Orphan has to find it when the object no
  // longer exists.
  plat::SetProp(hwnd, PreviousProp(prop), reinterpret_cast<intptr_t>(prev));
  mhWnd = hwnd;
  mPrevProc = prev;
  mProc = proc;
  mpProp = prop;
  return true;
}

// May be called repeatedly: the first call clears mhWnd and later ones return at once.
void Subclass::Remove() {
  if (!mhWnd) return;
  if (plat::IsWindow(mhWnd)) {
    plat::RemoveProp(mhWnd, mpProp);
    // Only when nobody subclassed it after us: theirs would be lost. Else
    // our procedure stays in the chain and passes everything on (Orphan).
    if (plat::GetWindowLongPtr(mhWnd, plat::GWLP_WNDPROC) == reinterpret_cast<intptr_t>(mProc)) {
      plat::SetWindowLongPtr(mhWnd, plat::GWLP_WNDPROC, reinterpret_cast<intptr_t>(mPrevProc));
      plat::RemoveProp(mhWnd, PreviousProp(mpProp));
    }
  }
  mhWnd = 0;
}

plat::LRESULT Subclass::Orphan(const char* prop, plat::HWND hwnd, uint32_t message, plat::WPARAM wParam,
                               plat::LPARAM lParam) {
  const auto prev = reinterpret_cast<plat::WNDPROC>(plat::GetProp(hwnd, PreviousProp(prop)));
  // prev was read above, so the last message still reaches the control's own procedure after the
  // property is gone.
  if (message == plat::WM_NCDESTROY) plat::RemoveProp(hwnd, PreviousProp(prop));
  if (!prev) return plat::DefWindowProc(hwnd, message, wParam, lParam);
  return plat::CallWindowProc(prev, hwnd, message, wParam, lParam);
}

plat::LRESULT Subclass::CallPrevious(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) const {
  if (!mPrevProc) return plat::DefWindowProc(mhWnd, message, wParam, lParam);
  return plat::CallWindowProc(mPrevProc, mhWnd, message, wParam, lParam);
}

plat::LRESULT Subclass::Finish(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  // Both are copied first, because Remove clears mhWnd and the message still has to be forwarded
  // with the handle.
  const plat::HWND hwnd = mhWnd;
  const plat::WNDPROC prev = mPrevProc;
  Remove();
  if (!prev) return plat::DefWindowProc(hwnd, message, wParam, lParam);
  return plat::CallWindowProc(prev, hwnd, message, wParam, lParam);
}

bool FillWithParentBrush(plat::HWND hwnd, plat::HDC dc) {
  // Asks in the way a static does when it paints: the device context in wParam, the control in
  // lParam. The brush remains the parent's and is not deleted here.
  const auto brush = static_cast<plat::HBRUSH>(
      plat::SendMessage(plat::GetParent(hwnd), plat::WM_CTLCOLORSTATIC, dc, static_cast<plat::LPARAM>(hwnd)));
  if (!brush) return false;
  plat::RECT rc;
  plat::GetClientRect(hwnd, &rc);
  plat::FillRect(dc, &rc, brush);
  return true;
}

plat::COLORREF LinkColour(plat::COLORREF own) {
  return plat::IsHighContrast() ? plat::GetSysColor(plat::COLOR_HOTLIGHT) : own;
}

plat::COLORREF TextColour(plat::COLORREF own) {
  return plat::IsHighContrast() ? plat::GetSysColor(plat::COLOR_BTNTEXT) : own;
}

plat::POINT PointerIn(plat::HWND hwnd) {
  plat::POINT p{0, 0};
  plat::GetCursorPos(&p);
  plat::ScreenToClient(hwnd, &p);
  return p;
}

}  // namespace hyper::detail
