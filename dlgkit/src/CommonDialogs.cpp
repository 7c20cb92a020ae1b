#include "CommonDialogs.h"
#include <algorithm>
#include <cstdio>
#include <memory>
#include "Module.h"
#include "Trace.h"
#include "plat/gfx.h"
#include "plat/msgbox.h"
#include "plat/named.h"
#include "plat/uictl.h"
#include "plat/uicursor.h"
#include "plat/uidlg.h"

TRACE_MODULE("msgbox");

namespace dlg {

namespace {

constexpr uint32_t kOptDisableThread = 0x1, kOptDisableProcess = 0x2, kOptForeground = 0x4, kOptTopmost = 0x8,
                   kOptAppWindow = 0x10, kOptToolWindow = 0x20, kOptNoCancel = 0x100, kOptNoCaption = 0x200,
                   kOptHelp = 0x1000;
constexpr int kFirstButton = 1024;
constexpr uintptr_t kTimer = 1;

// The box of the calling thread whose idle time the message hook watches:
// the thread's own slot, as the thread data a hook procedure would look the
// box up in, but typed and never seen by other threads. A nested box takes
// it over while open and hands it back to the box below when it closes, so
// that box's input keeps counting.
thread_local MsgBoxImpl* tIdleBox = nullptr;

plat::LRESULT IdleHook(int code, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (code == plat::HC_ACTION && tIdleBox) {
    const auto* msg = reinterpret_cast<const plat::Msg*>(lParam);
    if ((msg->message >= 0x100 && msg->message <= 0x108) || (msg->message >= 0x200 && msg->message <= 0x20A))
      tIdleBox->NoteInput();
  }
  return plat::CallNextHookEx(0, code, wParam, lParam);
}

// One per process, made on first use from the system's message font and kept
// for the life of the library.
plat::HFONT MessageFont() {
  static const plat::HFONT font = [] {
    plat::NONCLIENTMETRICS ncm;
    const bool ok = plat::SystemParametersInfo(plat::SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0);
    TRACE_ASSERT(ok && "::SystemParametersInfoA( 0x0029, sizeof(ncm), &ncm, 0)");
    const plat::HFONT made = ok ? plat::CreateFontIndirect(&ncm.lfMessageFont) : 0;
    TRACE_ASSERT(made && "CreateFontIndirect()");
    return made ? made : static_cast<plat::HFONT>(plat::GetStockObject(plat::DEFAULT_GUI_FONT));
  }();
  return font;
}

// Lines measured one by one; wrapped as a whole when wider than wrapWidth.
plat::SIZE MeasureText(const BaseString& text, int wrapWidth) {
  auto dc = static_cast<plat::HDC>(plat::GetDC(0));
  plat::HGDIOBJ old = plat::SelectObject(dc, MessageFont());
  const uint32_t flags = plat::DT_CALCRECT | plat::DT_EDITCONTROL | plat::DT_NOPREFIX | plat::DT_EXPANDTABS;
  plat::SIZE size{0, 0};
  const std::string s = text.c_str();
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find_first_of("\r\n", start);
    if (end == std::string::npos) end = s.size();
    const std::string line(s, start, end - start);
    const char* shown = line.empty() ? " " : line.c_str();  // an empty line counts a blank's height
    plat::RECT r{0, 0, 0, 0};
    plat::DrawText(dc, shown, -1, &r, flags);
    size.cx = std::max<int32_t>(size.cx, r.right);
    size.cy += r.bottom;
    if (end >= s.size()) break;
    start = end + ((s[end] == '\r' && end + 1 < s.size() && s[end + 1] == '\n') ? 2 : 1);
  }
  if (wrapWidth > 0 && size.cx > wrapWidth) {
    plat::RECT r{0, 0, wrapWidth, 0};
    plat::DrawText(dc, s.c_str(), -1, &r, flags | plat::DT_WORDBREAK);
    size = plat::SIZE{r.right, r.bottom};
  }
  plat::SelectObject(dc, old);
  plat::ReleaseDC(0, dc);
  return size;
}

plat::SIZE MeasureCaption(const BaseString& text) {
  auto dc = static_cast<plat::HDC>(plat::GetDC(0));
  plat::HGDIOBJ old = plat::SelectObject(dc, MessageFont());
  plat::RECT r{0, 0, 0, 0};
  plat::DrawText(dc, text.c_str(), -1, &r, plat::DT_CALCRECT | plat::DT_SINGLELINE);
  plat::SelectObject(dc, old);
  plat::ReleaseDC(0, dc);
  return plat::SIZE{r.right, r.bottom};
}

struct HelpInfo {  // the 28-byte record sent with WM_HELP
  uint32_t cbSize = 28;
  int32_t iContextType = 1;  // HELPINFO_WINDOW
  int32_t iCtrlId = 9;
  uint32_t hItemHandle = 0;
  uint32_t dwContextId = 0;
  plat::POINT mousePos{};
};
static_assert(sizeof(HelpInfo) == 28);

}  // namespace

// ---- message box ----

MsgBoxImpl::MsgBoxImpl(plat::HWND owner, const BaseString& caption, const BaseString& text, uint32_t icon,
                       const std::list<BaseString>& captions, uint32_t options, uint32_t seconds)
    : Dialog(0, nullptr),
      mhOwner(owner),
      mCaption(caption),
      mText(text),
      mIcon(icon),
      mCaptions(captions.begin(), captions.end()),
      mOptions(options),
      mSeconds(seconds) {
  if (mCaptions.empty()) mOptions &= ~kOptNoCancel;  // a box without buttons can always be cancelled
}

plat::DlgTemplate MsgBoxImpl::GetTemplate() {
  plat::DlgTemplate t;
  t.style = plat::WS_POPUP | plat::WS_VISIBLE | plat::DS_MODALFRAME | plat::DS_NOIDLEMSG;
  if (!(mOptions & kOptNoCancel)) t.style |= plat::WS_SYSMENU;
  if (!(mOptions & kOptNoCaption)) t.style |= plat::WS_CAPTION;
  if (mOptions & kOptTopmost) t.exStyle |= plat::WS_EX_TOPMOST;
  if (mOptions & kOptAppWindow) t.exStyle |= plat::WS_EX_APPWINDOW;
  if (mOptions & kOptToolWindow) t.exStyle |= plat::WS_EX_TOOLWINDOW;
  if (!mhOwner) t.exStyle |= plat::WS_EX_TOPMOST;
  t.cx = 100;
  t.cy = 100;
  return t;
}

int MsgBoxImpl::Run(const BaseString& eventName) {
  std::unique_ptr<plat::NamedEvent> event;
  if (!eventName.IsEmpty()) {
    event = plat::NamedEvent::Open(eventName.c_str());
    if (!event) {
      TRACE(0, "cannot open interrupt event '%s', error %u", eventName.c_str(), plat::GetLastError());
      // Not shown: the caller must not take this for the first button.
      return -1;
    }
    mpEvent = event.get();
  }
  if (!plat::IsWindow(mhOwner)) {
    mhOwner = 0;
    mOptions &= ~kOptHelp;
  }
  std::vector<plat::HWND> disabled;
  if (mOptions & (kOptDisableThread | kOptDisableProcess)) {
    const std::vector<plat::HWND> all = (mOptions & kOptDisableProcess)
                                            ? plat::EnumTopLevelWindows()
                                            : plat::EnumThreadWindows(plat::GetCurrentThreadId());
    for (plat::HWND h : all)
      if (plat::IsWindowEnabled(h)) {
        plat::EnableWindow(h, false);
        disabled.push_back(h);
      }
  }
  intptr_t r;
  try {
    r = RunModal(mhOwner, 0);
  } catch (const Error&) {
    r = -1;
  }
  for (plat::HWND h : disabled) plat::EnableWindow(h, true);
  mpEvent = nullptr;
  if (r >= -3 && r < 0) return static_cast<int>(r);
  if (r <= 0) return -1;
  if (r > static_cast<intptr_t>(mCaptions.size())) return -2;
  return static_cast<int>(r - 1);
}

bool MsgBoxImpl::IdleExpired() const {
  const uint32_t now = plat::UiClockNow();
  const uint32_t deadline = mLastInput + mSeconds * 1000u;
  if (deadline >= mLastInput) return now > deadline || now < mLastInput;
  return now < mLastInput && now > deadline;
}

void MsgBoxImpl::Layout() {
  plat::RECT work = plat::GetWorkArea();
  if (work.right <= work.left)
    work = plat::RECT{0, 0, plat::GetSystemMetrics(plat::SM_CXSCREEN),
                      plat::GetSystemMetrics(plat::SM_CYSCREEN)};
  int W = std::max(int((work.right - work.left) * 7 / 10), 600);
  int iw = 0, ih = 0;
  plat::HWND iconWnd = 0;
  if (mIcon) {
    iconWnd = CreateChild(mhWnd, "STATIC", plat::RECT{20, 16, 20 + 32, 16 + 32}, BaseString(""),
                          plat::WS_CHILD | plat::WS_VISIBLE | plat::SS_ICON, 0, 0);
    plat::SendMessage(iconWnd, plat::STM_SETICON, mIcon, 0);
    const plat::RECT r = ChildRect(iconWnd);
    iw = r.right - r.left;
    ih = r.bottom - r.top;
    W = std::max(W, iw + 40);
  }
  const bool beside = mIcon && W - iw - 64 > 99;
  std::vector<BaseString> captions = mCaptions;
  if (mOptions & kOptHelp) captions.emplace_back("Help");
  const int def = static_cast<int>(mOptions >> 16);
  int bw = 75, bh = 20;
  for (const BaseString& c : captions) {
    const plat::SIZE s = MeasureCaption(c);
    bw = std::max(bw, int(s.cx) + 30);
    bh = std::max(bh, int(s.cy) + 9);
  }
  const int n = static_cast<int>(captions.size());
  int gap = 10;
  int R = n * (bw + 10) - 10;
  if (W < R + 72) {
    gap = 0;
    R = n * bw;
    W = std::max(W, R + 72);
  }
  const plat::SIZE text = MeasureText(mText, beside ? W - iw - 64 : W - 40);
  int cw = 200, ch = 20, bottom = 0;
  if (mIcon) {
    bottom = ih + 16;
    cw = std::max(cw, iw + 40);
    ch = std::max(ch, bottom + 16);
  }
  if (beside) {
    const int y = ih > text.cy ? 16 + (ih - text.cy) / 2 : 16;
    mTextRect = plat::RECT{iw + 44, y, iw + 44 + text.cx, y + text.cy};
  } else {
    mTextRect = plat::RECT{20, bottom + 16, 20 + text.cx, bottom + 16 + text.cy};
  }
  bottom = std::max<int>(bottom, mTextRect.bottom);
  cw = std::max<int>(cw, mTextRect.right + 20);
  ch = std::max<int>(ch, mTextRect.bottom + 16);
  if (n > 0) {
    const int y = bottom + (bottom == 0 ? 12 : 20);
    int x;
    if (cw < R + 72) {
      x = 36;
      cw = R + 72;
    } else {
      x = (cw - R) / 2;
    }
    cw = std::max(cw, x + R + 36);
    ch = std::max(ch, y + bh + 12);
    for (int i = 0; i < n; ++i) {
      const bool help = (mOptions & kOptHelp) && i == n - 1;
      uint32_t style = plat::WS_CHILD | plat::WS_VISIBLE | plat::WS_TABSTOP;
      style |= (!help && i == def) ? plat::BS_DEFPUSHBUTTON : plat::BS_PUSHBUTTON;
      plat::HWND b = CreateChild(mhWnd, "BUTTON", plat::RECT{x, y, x + bw, y + bh}, captions[i], style, 0,
                                 help ? plat::IDHELP : kFirstButton + i);
      mButtons.push_back(b);
      x += bw + gap;
    }
  }
  plat::RECT wr{0, 0, cw, ch};
  plat::AdjustWindowRectEx(&wr, static_cast<uint32_t>(plat::GetWindowLongPtr(mhWnd, plat::GWL_STYLE)), false,
                           static_cast<uint32_t>(plat::GetWindowLongPtr(mhWnd, plat::GWL_EXSTYLE)));
  const int w = wr.right - wr.left, h = wr.bottom - wr.top;
  plat::RECT area = work;
  const bool ownerShown = mhOwner && plat::IsWindowVisible(mhOwner) && !plat::IsIconic(mhOwner) &&
                          !(plat::GetWindowLongPtr(mhOwner, plat::GWL_EXSTYLE) & 0x20);
  if (ownerShown) {
    plat::RECT o{};
    plat::GetWindowRect(mhOwner, &o);
    area = plat::RECT{std::max(o.left, work.left), std::max(o.top, work.top), std::min(o.right, work.right),
                      std::min(o.bottom, work.bottom)};
  }
  int x = (area.left + area.right - w) / 2;
  int y = (2 * area.top + area.bottom - h) / 3;
  if (x + w > work.right) x = work.right - w;
  if (x < work.left) x = work.left;
  if (y + h > work.bottom) y = work.bottom - h;
  if (y < work.top) y = work.top;
  plat::SetWindowPos(mhWnd, 0, x, y, w, h, plat::SWP_NOZORDER | plat::SWP_NOACTIVATE);
}

void MsgBoxImpl::OnInitDialog() {
  plat::SendMessage(mhWnd, plat::WM_SETFONT, reinterpret_cast<plat::WPARAM>(MessageFont()), 0);
  plat::SetWindowText(mhWnd, mCaption.c_str());
  Layout();
  if (mSeconds) {
    mLastInput = plat::UiClockNow();
    mpOuterIdleBox = tIdleBox;
    tIdleBox = this;
    mHook = plat::SetWindowsHookEx(plat::WH_GETMESSAGE, &IdleHook, nullptr, 0);
  }
  if (mpEvent || mSeconds) plat::SetTimer(mhWnd, kTimer, 500, nullptr);
  plat::ShowWindow(mhWnd, plat::SW_RESTORE);
  if (mOptions & kOptForeground) plat::SetForegroundWindow(mhWnd);
}

bool MsgBoxImpl::ProcessMessage(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam,
                                plat::LRESULT& result) {
  switch (message) {
    case plat::WM_INITDIALOG: {
      OnInitDialog();
      const size_t def = mOptions >> 16;
      if (def < mCaptions.size() && def < mButtons.size()) {
        plat::SetFocus(mButtons[def]);
        plat::SendMessage(mhWnd, plat::DM_SETDEFID, kFirstButton + def, 0);
        result = 0;
      } else {
        result = 1;
      }
      return true;
    }
    case plat::WM_ERASEBKGND: {
      auto dc = static_cast<plat::HDC>(wParam);
      plat::RECT cr{};
      plat::GetClientRect(mhWnd, &cr);
      plat::HBRUSH b = plat::CreateSolidBrush(plat::GetSysColor(plat::COLOR_BTNFACE));
      plat::FillRect(dc, &cr, b);
      plat::DeleteObject(b);
      plat::HGDIOBJ old = plat::SelectObject(dc, MessageFont());
      plat::SetBkMode(dc, 1);
      plat::SetTextColor(dc, plat::GetSysColor(plat::COLOR_WINDOWTEXT));
      plat::RECT r = mTextRect;
      plat::DrawText(dc, mText.c_str(), -1, &r,
                     plat::DT_WORDBREAK | plat::DT_EXPANDTABS | plat::DT_NOCLIP | plat::DT_NOPREFIX |
                         plat::DT_EDITCONTROL);
      plat::SelectObject(dc, old);
      result = 1;
      return true;
    }
    case plat::WM_COMMAND: {
      if (plat::HiWord(wParam) != 0) return false;
      const int id = plat::LoWord(wParam);
      if (id == 2) {
        if (!(mOptions & kOptNoCancel)) EndDialog(-2);
      } else if (id == plat::IDHELP) {
        if (plat::IsWindow(mhOwner)) {
          HelpInfo info;
          info.hItemHandle = plat::GetDlgItem(mhWnd, plat::IDHELP);
          // Queued messages carry no pointer position here: the pointer's
          // place now is where the press that led to this command was.
          plat::GetCursorPos(&info.mousePos);
          plat::SendMessage(mhOwner, plat::WM_HELP, 0, reinterpret_cast<plat::LPARAM>(&info));
        }
      } else if (id >= kFirstButton && static_cast<size_t>(id - kFirstButton) < mCaptions.size()) {
        EndDialog(id - kFirstButton + 1);
      }
      result = 0;
      return true;
    }
    case plat::WM_TIMER:
      if (wParam != kTimer) return false;
      plat::KillTimer(mhWnd, kTimer);
      if (mpEvent) {
        plat::Waitable* objects[1] = {mpEvent};
        if (plat::WaitForMultipleObjects(objects, 1, false, 0) == plat::WAIT_OBJECT_0) {
          EndDialog(-3);
          result = 0;
          return true;
        }
      }
      if (mSeconds && IdleExpired()) {
        EndDialog(-4);
      } else {
        plat::SetTimer(mhWnd, kTimer, 500, nullptr);
      }
      result = 0;
      return true;
    case plat::WM_DESTROY:
      plat::KillTimer(mhWnd, kTimer);
      if (mHook) {
        plat::UnhookWindowsHookEx(mHook);
        mHook = 0;
        if (tIdleBox == this) tIdleBox = mpOuterIdleBox;
      }
      return false;
    default:
      (void)lParam;
      return false;
  }
}

int MessageBoxEx(uint32_t owner, const BaseString& caption, const BaseString& text, uint32_t icon,
                 const std::list<BaseString>& captions, uint32_t options, const BaseString& event,
                 uint32_t seconds) {
  MsgBoxImpl box(owner, caption, text, icon, captions, options, seconds);
  return box.Run(event);
}

int MessageBoxFlags(uint32_t owner, const BaseString& text, const BaseString& caption, uint32_t flags,
                    const BaseString& event, uint32_t seconds) {
  struct Row {
    std::vector<const char*> captions;
    std::vector<int> ids;
    uint32_t options;
  };
  static const Row rows[] = {
      {{"OK"}, {1}, 0},
      {{"OK", "Cancel"}, {1, 2}, 0},
      {{"&Abort", "&Retry", "&Ignore"}, {3, 4, 5}, kOptNoCancel},
      {{"&Yes", "&No", "Cancel"}, {6, 7, 2}, 0},
      {{"&Yes", "&No"}, {6, 7}, kOptNoCancel},
      {{"&Retry", "Cancel"}, {4, 2}, 0},
  };
  static const Row none{{}, {}, 0};
  const Row& row = (flags & 0xF) < 6 ? rows[flags & 0xF] : none;
  std::list<BaseString> captions;
  for (const char* c : row.captions) captions.emplace_back(c);
  uint32_t options = row.options;
  uint32_t icon = 0;
  switch (flags & 0xF0) {
    case 0x10:
      icon = static_cast<uint32_t>(plat::LoadIcon(nullptr, plat::IDI_HAND));
      break;
    case 0x20:
      icon = static_cast<uint32_t>(plat::LoadIcon(nullptr, plat::IDI_QUESTION));
      break;
    case 0x30:
      icon = static_cast<uint32_t>(plat::LoadIcon(nullptr, plat::IDI_EXCLAMATION));
      break;
    case 0x40:
      icon = static_cast<uint32_t>(plat::LoadIcon(nullptr, plat::IDI_ASTERISK));
      break;
    default:
      break;
  }
  const uint32_t def = (flags & 0xF00) >> 8;
  if (def >= 1 && def <= 3) options |= def << 16;
  if ((flags & 0x3000) == 0x1000) options |= kOptTopmost;
  if ((flags & 0x3000) == 0x2000 && !owner) options |= kOptDisableThread;
  if (flags & 0x4000) options |= kOptHelp;
  if (flags & 0x10000) options |= kOptForeground;
  if (flags & 0x40000) options |= kOptTopmost;
  const int r = MessageBoxEx(owner, caption, text, icon, captions, options, event, seconds);
  if (r == -1) return -1;
  if (r >= 0 && static_cast<size_t>(r) < row.ids.size()) return row.ids[r];
  return 2;
}

// ---- the entry object ----

CommonDialogsEntry& CommonDialogsEntry::Instance() {
  static CommonDialogsEntry entry;  // lives as long as the library
  return entry;
}

uint32_t CommonDialogsEntry::AddRef() {
  Module::Lock();
  return static_cast<uint32_t>(Module::GetLockCount());
}

bool CommonDialogsEntry::Release() {
  Module::Unlock();
  return false;
}

BaseFace* CommonDialogsEntry::QueryInterface(const char* iid) {
  if (!iid) return nullptr;
  const uint32_t h = GetSimpleStringHash(iid);
  if ((h == BaseFace::FaceHash() && std::strcmp(iid, BaseFace::FaceId()) == 0) ||
      (h == Gui::CommonDialogs::FaceHash() && std::strcmp(iid, Gui::CommonDialogs::FaceId()) == 0)) {
    AddRef();
    return this;
  }
  return nullptr;
}

}  // namespace dlg
