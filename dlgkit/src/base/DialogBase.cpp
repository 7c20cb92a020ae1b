/*
 * Wraps native dialogs in C++ objects. Creating a dialog stores the object in a per-thread
 * variable, loads the template and creates the window; the first message reaching DialogProc binds
 * the two, and later messages find the object through DWLP_USER. ProcessMessage gets a message
 * first, and DialogProc turns its answer into the form the platform expects. Failures to create
 * come out as thrown errors. BackgroundDialog adds a bitmap behind the controls, and the free
 * helpers measure, move and create child windows.
 */
#include "dlgkit/DialogBase.h"
#include "FacePtr.h"
#include "Module.h"
#include "ResourceManager.h"
#include "Trace.h"
#include "plat/error.h"

namespace dlg {

namespace {

// The first of the WM_CTLCOLOR* messages, which the platform headers lack.
constexpr uint32_t kWmCtlColorMsgBox = 0x0132;
// The dialog whose window the calling thread is creating: its first message
// binds the window to it. Per thread, so simultaneous creations on several
// threads each take their own.
thread_local Dialog* tPending = nullptr;
}  // namespace

void ThrowLastError() {
  // Must be read before another platform call can overwrite it. If no code is set, the
  // invalid-handle error stands in, so the exception does not carry the code for success.
  const uint32_t code = plat::GetLastError();
  throw MakeSystemError(code ? code : plat::ERROR_INVALID_WINDOW_HANDLE, BaseString(""), false);
}

bool IsHighContrast() { return plat::IsHighContrast(); }

BaseString LoadString(plat::HINSTANCE module, uint32_t id) {
  std::string s;
  if (!plat::FindString(module, id, &s)) return BaseString("");
  return BaseString(s.c_str());
}

BaseString TakeWindowText(plat::HWND hwnd) {
  std::string text = plat::GetWindowText(hwnd);
  BaseString result(text.c_str());
  // The volatile writes keep the compiler from dropping them as stores to a buffer about to be
  // freed, so the window's text does not linger in this local copy.
  volatile char* p = text.data();
  for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  return result;
}

plat::HINSTANCE GetResourceModule() {
  FacePtr<ResourceManager> rm(CreateInstance(BaseString(""), BaseString("CID_ResourceManager"),
                                             BaseString(ResourceManager::FaceId())));
  return rm->GetModule(BaseString("ResKv.dll"), BaseString(""));
}

plat::RECT ChildRect(plat::HWND child) {
  plat::RECT r{};
  plat::GetWindowRect(child, &r);
  plat::HWND parent = plat::GetParent(child);
  plat::POINT pts[2] = {{r.left, r.top}, {r.right, r.bottom}};
  // Only real child windows are converted to the parent's coordinates. For a popup GetParent can
  // return the owner, so without the style test its screen position would be shifted.
  if (parent && (plat::GetWindowLongPtr(child, plat::GWL_STYLE) & plat::WS_CHILD))
    plat::MapWindowPoints(0, parent, pts, 2);
  return plat::RECT{pts[0].x, pts[0].y, pts[1].x, pts[1].y};
}

void MoveChildBy(plat::HWND child, int dx, int dy) {
  if (!child) return;
  const plat::RECT r = ChildRect(child);
  plat::SetWindowPos(child, 0, r.left + dx, r.top + dy, 0, 0,
                     plat::SWP_NOSIZE | plat::SWP_NOZORDER | plat::SWP_NOACTIVATE);
}

void GrowBy(plat::HWND hwnd, int dy) {
  plat::RECT r{};
  plat::GetWindowRect(hwnd, &r);
  plat::SetWindowPos(hwnd, 0, 0, 0, r.right - r.left, r.bottom - r.top + dy,
                     plat::SWP_NOMOVE | plat::SWP_NOZORDER | plat::SWP_NOACTIVATE);
}

plat::HWND CreateChild(plat::HWND parent, const char* cls, const plat::RECT& rect, const BaseString& text,
                       uint32_t style, uint32_t exStyle, int id) {
  plat::HWND h = plat::CreateWindowEx(exStyle, cls, text.c_str(), style, rect.left, rect.top,
                                      rect.right - rect.left, rect.bottom - rect.top, parent,
                                      static_cast<uintptr_t>(id), Module::GetInstance(), nullptr);
  if (h && parent) {
    const plat::LRESULT font = plat::SendMessage(parent, plat::WM_GETFONT, 0, 0);
    plat::SendMessage(h, plat::WM_SETFONT, static_cast<plat::WPARAM>(font), 1);
  }
  return h;
}

// ---- Dialog ----

Dialog::~Dialog() {
  if (tPending == this) tPending = nullptr;
  if (mhWnd && plat::IsWindow(mhWnd)) {
    // The window must not reach a dead object.
    plat::SetWindowLongPtr(mhWnd, plat::DWLP_USER, 0);
    plat::DestroyWindow(mhWnd);
  }
}

plat::DlgTemplate Dialog::LoadTemplate(plat::HINSTANCE module, int id) {
  plat::DlgTemplate t;
  if (!plat::LoadDialogTemplate(module, id, &t)) ThrowLastError();
  return t;
}

// Clears the error of the last run, which DoModal would otherwise throw again on a result of -2,
// and names this object as owner of the thread's next dialog window.
void Dialog::Prepare() {
  mError.Clear();
  tPending = this;
}

intptr_t Dialog::RunModal(plat::HWND parent, uint32_t param) {
  Prepare();
  plat::DlgTemplate t;
  try {
    t = GetTemplate();
  } catch (...) {
    tPending = nullptr;
    throw;
  }
  const intptr_t r = plat::DialogBoxIndirectParam(Module::GetInstance(), t, parent, GetDialogProc(),
                                                  static_cast<plat::LPARAM>(param));
  // Still set here only if creation failed before the first message; left in place, it would bind
  // this object to the next dialog window the thread creates by another way.
  tPending = nullptr;
  return r;
}

// Results are coded: -2 throws the error stored in mError, 2 counts as cancelled, 0 and -1 mean
// the platform could not run the dialog, and other values are returned, so 1 comes back as 1.
int Dialog::DoModal(plat::HWND parent, uint32_t param) {
  const intptr_t r = RunModal(parent, param);
  if (r == -2) throw Error(mError);
  if (r == 2) throw Error(ERROR_CANCELLED, BaseString(""));
  if (r == 0 || r == -1) ThrowLastError();
  return static_cast<int>(r);
}

plat::HWND Dialog::Create(plat::HWND parent, uint32_t param) {
  Prepare();
  plat::DlgTemplate t;
  try {
    t = GetTemplate();
  } catch (...) {
    tPending = nullptr;
    throw;
  }
  plat::HWND h = plat::CreateDialogIndirectParam(Module::GetInstance(), t, parent, GetDialogProc(),
                                                 static_cast<plat::LPARAM>(param));
  tPending = nullptr;
  if (!h) ThrowLastError();
  return h;
}

void Dialog::EndDialog(int result) {
  // DoModal reads 0 as a failed start, so it cannot serve as a result.
  TRACE_ASSERT(result != 0);
  plat::EndDialog(mhWnd, result);
}

void Dialog::Destroy() {
  if (mhWnd) plat::DestroyWindow(mhWnd);
}

intptr_t Dialog::DialogProc(plat::HWND hwnd, uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  auto* self = reinterpret_cast<Dialog*>(plat::GetWindowLongPtr(hwnd, plat::DWLP_USER));
  if (!self) {
    if (!tPending) return 0;
    self = tPending;
    // Cleared before the message is handled, because the handler may create another dialog, which
    // needs the variable for itself.
    tPending = nullptr;
    self->mhWnd = hwnd;
    plat::SetWindowLongPtr(hwnd, plat::DWLP_USER, reinterpret_cast<intptr_t>(self));
  }
  plat::Msg msg{hwnd, message, wParam, lParam, 0};
  // Handling a message can send another to the same window, so the outer message is put back
  // afterwards.
  const plat::Msg* saved = self->mpCurrentMsg;
  self->mpCurrentMsg = &msg;
  plat::LRESULT result = 0;
  const bool handled = self->ProcessMessage(message, wParam, lParam, result);
  self->mpCurrentMsg = saved;
  if (handled) {
    // For these messages the platform takes the result straight from the return value. For others
    // it reads DWLP_MSGRESULT, and the 1 returned only says that the message was handled.
    switch (message) {
      case plat::WM_INITDIALOG:
      case plat::WM_COMPAREITEM:
      case plat::WM_VKEYTOITEM:
      case plat::WM_CHARTOITEM:
      case plat::WM_QUERYDRAGICON:
        return result;
      default:
        if (message >= kWmCtlColorMsgBox && message <= plat::WM_CTLCOLORSTATIC) return result;
        plat::SetWindowLongPtr(hwnd, plat::DWLP_MSGRESULT, result);
        return 1;
    }
  }
  if (message == plat::WM_NCDESTROY) {
    self->mhWnd = 0;
    plat::SetWindowLongPtr(hwnd, plat::DWLP_USER, 0);
    self->OnFinalMessage(hwnd);
  }
  return 0;
}

// ---- backgrounds ----

bool BackgroundDialog::LoadBackground(uint32_t bitmapId, uint32_t layoutId, plat::HINSTANCE module,
                                      bool fitWidth, bool fitHeight) {
  mBackgroundLoaded = mBackground.Load(bitmapId, module, StretchInfo::GetDefault(), false);
  if (mBackgroundLoaded && layoutId != 0) {
    // A layout that does not parse, or whose divisors or phases are out of
    // range, keeps the plain layout: a divisor of 0 would divide by zero.
    Bitmap::RepeatInfo info;
    if (info.Parse(LoadString(module, layoutId).c_str())) {
      info.Scale(StretchInfo::GetDefault());
      if (info.IsValid()) mRepeat = info;
    }
  }
  FitToBackground(fitWidth, fitHeight);
  return mBackgroundLoaded;
}

bool BackgroundDialog::FitToBackground(bool fitWidth, bool fitHeight) {
  if (!mBackgroundLoaded) return false;
  if (!mhWnd || (!fitWidth && !fitHeight) || IsHighContrast()) return true;
  plat::RECT wr{}, cr{};
  plat::GetWindowRect(mhWnd, &wr);
  plat::GetClientRect(mhWnd, &cr);
  const plat::SIZE bmp = mBackground.GetSize();
  const int cw = fitWidth ? bmp.cx : cr.right;
  const int ch = fitHeight ? bmp.cy : cr.bottom;
  // SetWindowPos takes the outer size, so the frame is added. With a window 206 wide, a client
  // area of 200 and a bitmap of 300, the new width is 300 + 6 = 306.
  plat::SetWindowPos(mhWnd, 0, 0, 0, cw + (wr.right - wr.left - cr.right),
                     ch + (wr.bottom - wr.top - cr.bottom),
                     plat::SWP_NOMOVE | plat::SWP_NOZORDER | plat::SWP_NOACTIVATE);
  return true;
}

bool BackgroundDialog::ProcessMessage(uint32_t message, plat::WPARAM wParam, plat::LPARAM,
                                      plat::LRESULT& result) {
  if (message != plat::WM_ERASEBKGND || !mBackgroundLoaded || IsHighContrast()) return false;
  auto dc = static_cast<plat::HDC>(wParam);
  plat::RECT cr{};
  plat::GetClientRect(mhWnd, &cr);
  if (mRepeat.mXSize != 0 || mRepeat.mYSize != 0)
    mBackground.DrawRepeat(dc, plat::POINT{0, 0}, plat::SIZE{cr.right, cr.bottom}, mRepeat, true);
  else
    mBackground.Draw(dc, plat::POINT{0, 0}, plat::SIZE{0, 0}, plat::POINT{0, 0});
  result = 1;
  return true;
}

void ContentsDialogImpl::EndDialog(int result) {
  TRACE_ASSERT(result != 0);
  // The result travels to the parent window as the wParam of WM_CLOSE. It is posted, not sent, so
  // the current handler can finish first.
  plat::PostMessage(plat::GetParent(mhWnd), plat::WM_CLOSE, static_cast<plat::WPARAM>(result), 0);
}

}  // namespace dlg
