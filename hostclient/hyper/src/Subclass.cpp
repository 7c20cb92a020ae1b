#include "Subclass.h"

#include "plat/uicursor.h"

namespace hyper::detail {

bool Subclass::Install(plat::HWND hwnd, const char* prop, void* self, plat::WNDPROC proc) {
  if (mhWnd || !plat::IsWindow(hwnd) || plat::GetProp(hwnd, prop)) return false;
  plat::SetProp(hwnd, prop, reinterpret_cast<intptr_t>(self));
  plat::SetLastError(0);
  auto prev = reinterpret_cast<plat::WNDPROC>(
      plat::SetWindowLongPtr(hwnd, plat::GWLP_WNDPROC, reinterpret_cast<intptr_t>(proc)));
  if (!prev) {
    plat::RemoveProp(hwnd, prop);
    return false;
  }
  mhWnd = hwnd;
  mPrevProc = prev;
  mProc = proc;
  mpProp = prop;
  return true;
}

void Subclass::Remove() {
  if (!mhWnd) return;
  if (plat::IsWindow(mhWnd)) {
    plat::RemoveProp(mhWnd, mpProp);
    // Only when nobody subclassed it after us: theirs would be lost.
    if (plat::GetWindowLongPtr(mhWnd, plat::GWLP_WNDPROC) == reinterpret_cast<intptr_t>(mProc)) {
      plat::SetWindowLongPtr(mhWnd, plat::GWLP_WNDPROC, reinterpret_cast<intptr_t>(mPrevProc));
    }
  }
  mhWnd = 0;
}

plat::LRESULT Subclass::CallPrevious(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) const {
  if (!mPrevProc) return plat::DefWindowProc(mhWnd, message, wParam, lParam);
  return plat::CallWindowProc(mPrevProc, mhWnd, message, wParam, lParam);
}

plat::LRESULT Subclass::Finish(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  const plat::HWND hwnd = mhWnd;
  const plat::WNDPROC prev = mPrevProc;
  Remove();
  if (!prev) return plat::DefWindowProc(hwnd, message, wParam, lParam);
  return plat::CallWindowProc(prev, hwnd, message, wParam, lParam);
}

bool FillWithParentBrush(plat::HWND hwnd, plat::HDC dc) {
  const auto brush = static_cast<plat::HBRUSH>(
      plat::SendMessage(plat::GetParent(hwnd), plat::WM_CTLCOLORSTATIC, dc, static_cast<plat::LPARAM>(hwnd)));
  if (!brush) return false;
  plat::RECT rc;
  plat::GetClientRect(hwnd, &rc);
  plat::FillRect(dc, &rc, brush);
  return true;
}

plat::POINT PointerIn(plat::HWND hwnd) {
  plat::POINT p{0, 0};
  plat::GetCursorPos(&p);
  plat::ScreenToClient(hwnd, &p);
  return p;
}

}  // namespace hyper::detail
