// The fingerprint window: set-up, painting and the events of the finger
// thread.
#include "MainDlg.h"

#include <vector>

#include "BioThread.h"
#include "ClassManager.h"
#include "FusState.h"
#include "Module.h"
#include "Trace.h"
#include "gui/Bitmap.h"
#include "plat/gfx.h"
#include "plat/module.h"
#include "plat/uidlg.h"

// Shows the status text and an icon in a colour-keyed dialog and turns finger events into logon
// attempts. WM_INITDIALOG stores the object's pointer in the window, and DialogProc uses it to
// route later messages. Text is changed under mLock and becomes visible when Redraw makes the
// window erase its background, since that is where it is drawn. RunLogon and InterruptDialogs
// share the cancel event and mInterrupted under the same lock, so an interrupt either stops an
// attempt before it starts or signals the event its dialogs look at.
TRACE_MODULE("userswitch");

namespace userswitch {
namespace {

constexpr int32_t kTextLeft = 70;
constexpr int32_t kTextTop = 20;
// The erase flag is essential, because the text is drawn while the background is erased; a repaint
// without it would leave the old text standing.
constexpr uint32_t kRedrawFlags = plat::RDW_UPDATENOW | plat::RDW_ERASE | plat::RDW_INVALIDATE;

// The library's own folder joins the class manager's paths, so that the
// classes it creates are found beside it. Code linked into a program (the
// tests) has no such folder of its own.
void ModulePathRegister() {
  TRACE_SCOPE(3, "ModulePathRegister()");
  const std::string file = plat::ModuleFileName(Module::GetInstance());
  const size_t slash = file.rfind('/');
  // For "/opt/x/userswitch.so" the last slash is at 6 and "/opt/x" is registered.
  if (slash == std::string::npos || !file.ends_with(".so")) return;
  try {
    GetClassMgr()->Register(BaseString(file.substr(0, slash).c_str()));
  } catch (const Error& e) {
    TraceLayers("Cannot register the library's folder", e);
  }
}

// Icon 102: the bitmap resource with an opaque mask; its blue parts are the
// window's colour key and so are holes like the background.
plat::HICON LoadFingerIcon(plat::HINSTANCE module) {
  Bitmap colour;
  if (!colour.Load(kFingerIconId, module, StretchInfo::GetNotChanging())) return 0;
  const plat::SIZE size = colour.GetSize();
  // A row of a one-bit bitmap is padded to 16 bits: a width of 33 gives (33 + 15) / 16 * 2 = 6
  // bytes. Zero bits in the mask mean opaque.
  const std::vector<uint8_t> opaque(static_cast<size_t>((size.cx + 15) / 16 * 2 * size.cy), 0);
  const plat::HBITMAP mask = plat::CreateBitmap(size.cx, size.cy, 1, 1, opaque.data());
  plat::ICONINFO info{true, 0, 0, mask, colour.GetHandle()};
  const plat::HICON icon = plat::CreateIconIndirect(&info);
  // CreateIconIndirect copies both bitmaps, so the icon outlives the mask and the local colour
  // bitmap.
  plat::DeleteObject(mask);
  return icon;
}

}  // namespace

// An empty function is replaced by PrintLogonUser, so RunLogon can call mLogon without a check.
CMainDlg::CMainDlg(LogonFn logon) : mLogon(logon ? std::move(logon) : LogonFn(&PrintLogonUser)) {}

CMainDlg::~CMainDlg() {
  InterruptDialogs();
  if (mhBrush) plat::DeleteObject(mhBrush);
  if (mhIcon) plat::DestroyIcon(mhIcon);
}

void CMainDlg::InterruptDialogs() {
  std::lock_guard<std::mutex> hold(mLock);
  mInterrupted = true;
  // The event exists only once an attempt has been made; before that the flag alone keeps RunLogon
  // from starting.
  if (mpCancelEvent) mpCancelEvent->Set();
}

void CMainDlg::ResumeDialogs() {
  std::lock_guard<std::mutex> hold(mLock);
  mInterrupted = false;
  mpCancelEvent.reset();
}

bool CMainDlg::Create(plat::HINSTANCE module) {
  mhModule = module;
  // The object travels as the creation parameter and comes back in WM_INITDIALOG, so mhWnd is
  // already set when this call returns.
  const plat::HWND hwnd =
      plat::CreateDialogParam(module, kMainDialogId, 0, &DialogProc, reinterpret_cast<plat::LPARAM>(this));
  if (!hwnd) {
    TRACE(1, "cannot create dialog");
    return false;
  }
  return true;
}

void CMainDlg::Destroy() {
  // Taking the handle out atomically makes a second call find 0 and do nothing.
  const plat::HWND hwnd = mhWnd.exchange(0);
  if (hwnd) plat::DestroyWindow(hwnd);
}

void CMainDlg::SetText(const BaseString& text) {
  std::lock_guard<std::mutex> hold(mLock);
  mText = text;
}

BaseString CMainDlg::GetText() const {
  std::lock_guard<std::mutex> hold(mLock);
  return mText;
}

void CMainDlg::Redraw() {
  if (const plat::HWND hwnd = GetHandle()) plat::RedrawWindow(hwnd, nullptr, nullptr, kRedrawFlags);
}

void CMainDlg::ShowThreadText() {
  if (BioThread* thread = mpBioThread.load()) SetText(thread->GetText());
}

intptr_t CMainDlg::OnEvent(int kind) {
  TRACE(3, "CMainDlg::OnEvent %d", kind);
  int running = 0;
  // If the query fails, the screen saver counts as not running and the event is handled.
  if (plat::SystemParametersInfo(plat::SPI_GETSCREENSAVERRUNNING, 0, &running, 0) && running == 1) return 1;
  if (kind != kEventFinger) {
    ShowThreadText();
    Redraw();
    if (const plat::HWND hwnd = GetHandle()) plat::InvalidateRect(hwnd, nullptr, true);
  } else if (GetBusy() == 0) {
    RunLogon();
  } else if (BioThread* thread = mpBioThread.load()) {
    // Somebody is logged on, so the finger starts nothing and the thread is merely enabled for the
    // next one.
    thread->Enable(true);
  }
  return 1;
}

void CMainDlg::RunLogon() {
  {
    // The lock covers the set-up alone. Holding it during mLogon would block SetText and GetText,
    // and InterruptDialogs could not end the attempt.
    std::lock_guard<std::mutex> hold(mLock);
    if (mInterrupted) {
      TRACE(2, "Shutting down: no logon");
      return;
    }
    if (!mpCancelEvent)
      mpCancelEvent =
          plat::NamedEvent::Create(kGuiCancelEventName, plat::EventReset::kManual,
                                   plat::EventState::kNotSignalled, plat::NamedAccess::kOwnerOnly);
    // A new attempt: whatever interrupted the last one is over.
    if (mpCancelEvent) mpCancelEvent->Reset();
  }
  // The attempt's dialogs are the only windows of the process the user can
  // use meanwhile.
  const plat::HWND self = GetHandle();
  // Remembers just the windows disabled here, so that one which was already disabled stays so
  // afterwards.
  std::vector<plat::HWND> disabled;
  for (plat::HWND hwnd : plat::EnumTopLevelWindows()) {
    if (hwnd == self || !plat::IsWindowEnabled(hwnd)) continue;
    plat::EnableWindow(hwnd, false);
    disabled.push_back(hwnd);
  }
  // Both callbacks look up the finger thread when they are called, so a thread unlinked during the
  // attempt is skipped.
  LogonWindow window{self, GetSessionId(),
                     [this] {
                       if (BioThread* thread = mpBioThread.load()) thread->Enable(true);
                     },
                     [this] {
                       ShowThreadText();
                       Redraw();
                     }};
  // Nothing may escape from here, or the windows disabled above would stay disabled.
  try {
    mLogon(window);
  } catch (const Error& e) {
    TraceLayers("EXCEPTION CAUGHT", e);
  } catch (...) {
    TRACE(1, "EXCEPTION CAUGHT");
  }
  for (plat::HWND hwnd : disabled) plat::EnableWindow(hwnd, true);
}

bool CMainDlg::PreTranslateMessage(const plat::Msg& msg) {
  // A message posted to a thread has window 0, and DispatchMessage would find no window procedure
  // for it. It counts as handled even when the window is gone.
  if (msg.message != kEventMessage || msg.hwnd != 0) return false;
  if (const plat::HWND hwnd = GetHandle()) plat::PostMessage(hwnd, msg.message, msg.wParam, msg.lParam);
  return true;
}

intptr_t CMainDlg::DialogProc(plat::HWND hwnd, uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  CMainDlg* self = nullptr;
  if (message == plat::WM_INITDIALOG) {
    self = reinterpret_cast<CMainDlg*>(lParam);
    plat::SetWindowLongPtr(hwnd, plat::GWLP_USERDATA, lParam);
    // Must precede OnInitDialog, which gets its window through GetHandle.
    self->mhWnd.store(hwnd);
  } else {
    self = reinterpret_cast<CMainDlg*>(plat::GetWindowLongPtr(hwnd, plat::GWLP_USERDATA));
  }
  // Messages sent before WM_INITDIALOG find no pointer yet; 0 leaves them to the default handling.
  if (!self) return 0;
  switch (message) {
    case plat::WM_INITDIALOG:
      return self->OnInitDialog() ? 1 : 0;
    case kEventMessage:
      return self->OnEvent(static_cast<int>(wParam));
    case plat::WM_ERASEBKGND:
      return self->OnEraseBackground(static_cast<plat::HDC>(wParam)) ? 1 : 0;
    case plat::WM_CTLCOLORSTATIC:
      // The icon's control is keyed out around the icon as well.
      return static_cast<intptr_t>(self->mhBrush);
    case plat::WM_NCDESTROY:
      // From here on, Redraw and OnEvent on other threads find 0 and leave the dead window alone.
      self->mhWnd.store(0);
      return 0;
    default:
      return 0;
  }
}

bool CMainDlg::OnInitDialog() {
  const plat::HWND hwnd = GetHandle();
  if (!mhIcon) mhIcon = LoadFingerIcon(mhModule);
  if (mhIcon) plat::SendDlgItemMessage(hwnd, kFingerIconId, plat::STM_SETICON, mhIcon, 0);
  if (!mFont.GetHandle()) mFont.Create(kWindowFont);

  const auto place = [hwnd] { plat::SetWindowPos(hwnd, plat::HWND_TOPMOST, 0, 0, 0, 0, plat::SWP_NOSIZE); };
  plat::SetWindowLongPtr(hwnd, plat::GWL_EXSTYLE,
                         plat::GetWindowLongPtr(hwnd, plat::GWL_EXSTYLE) | plat::WS_EX_TOPMOST);
  place();
  plat::SetForegroundWindow(hwnd);
  plat::BringWindowToTop(hwnd);
  plat::SetActiveWindow(hwnd);
  // Layered with the background colour as key: only the text and the icon show.
  plat::SetWindowLongPtr(hwnd, plat::GWL_EXSTYLE,
                         plat::GetWindowLongPtr(hwnd, plat::GWL_EXSTYLE) | plat::WS_EX_LAYERED);
  plat::SetLayeredWindowAttributes(hwnd, kColourKey, kWindowAlpha, plat::LWA_COLORKEY);
  place();
  // The brush must have exactly the key's colour, since a background pixel of another colour would
  // show on the screen.
  if (!mhBrush) mhBrush = plat::CreateSolidBrush(kColourKey);

  SetText(BaseString(kPleaseWait));
  ModulePathRegister();
  // With no finger thread linked, as when Start first creates the window, this changes nothing and
  // the wait text stays.
  ShowThreadText();
  return true;
}

bool CMainDlg::OnEraseBackground(plat::HDC dc) {
  plat::RECT client{};
  plat::GetClientRect(GetHandle(), &client);
  plat::FillRect(dc, &client, mhBrush);
  const BaseString text = GetText();
  const plat::RECT at{kTextLeft, kTextTop, client.right, client.bottom};
  // In opaque mode the cells behind the letters would be filled with the context's background
  // colour and could show as a box. The old mode is restored because the context belongs to the
  // caller.
  const int oldMode = plat::SetBkMode(dc, plat::TRANSPARENT);
  mFont.DrawAt(dc, at, text.c_str());
  plat::SetBkMode(dc, oldMode);
  return true;
}

}  // namespace userswitch
