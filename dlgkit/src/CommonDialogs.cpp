/*
 * Builds, lays out and runs a message box whose buttons carry caller-given captions, and holds the
 * counted entry object for the library's faces. MessageBoxFlags turns Windows-style flags into
 * captions and options, MessageBoxEx makes the box, and Run shows it modally and reduces the
 * dialog's end code to a button index or a negative code. While the box is open, one timer polls
 * the interrupt event and the idle limit, and a message hook reports input through a thread-local
 * pointer. Layout must come before the first erase and the initial focus, since both use what it
 * stores.
 */
#include "CommonDialogs.h"
#include <algorithm>
#include <cstdio>
#include <memory>
#include "Module.h"
#include "Trace.h"
#include "dlgkit/MessageLoop.h"
#include "plat/gfx.h"
#include "plat/msgbox.h"
#include "plat/named.h"
#include "plat/uictl.h"
#include "plat/uicursor.h"
#include "plat/uidlg.h"

TRACE_MODULE("msgbox");

namespace dlg {

namespace {

// The low 16 bits are switches. The high 16 bits hold the zero-based index of the default button,
// read as mOptions >> 16, so a new switch must stay below 0x10000.
constexpr uint32_t kOptDisableThread = 0x1, kOptDisableProcess = 0x2, kOptForeground = 0x4, kOptTopmost = 0x8,
                   kOptAppWindow = 0x10, kOptToolWindow = 0x20, kOptNoCancel = 0x100, kOptNoCaption = 0x200,
                   kOptHelp = 0x1000;
// Button i gets command id 1024 + i, well clear of the ids 2 and IDHELP that ProcessMessage
// handles apart.
constexpr int kFirstButton = 1024;
constexpr uintptr_t kTimer = 1;
constexpr uint32_t kPollMs = 500;  // how often the box looks at its event and its time-out
// Parts of a message box's flags.
constexpr uint32_t kMbIconMask = 0xF0, kMbModeMask = 0x3000;

// The box's layout, in pixels: it is at least 70% of the work area wide and
// never narrower than kBoxMinWidth; the icon stands at the top left, the
// text beside or below it, the buttons in a centred row at the bottom.
constexpr int kBoxMinWidth = 600;
constexpr int kEdge = 20, kTopEdge = 16;  // left and right margins; above icon and text
constexpr int kIconSize = 32;
constexpr int kTextGap = 24;                        // between the icon and the text beside it
constexpr int kBesideEdges = 2 * kEdge + kTextGap;  // around a text beside the icon
constexpr int kMinClientWidth = 200, kMinClientHeight = 20;
constexpr int kButtonMinWidth = 75, kButtonMinHeight = 20, kButtonPadX = 30, kButtonPadY = 9;
constexpr int kButtonEdge = 36;   // left and right of the button row
constexpr int kButtonGap = 20;    // between the text or icon and the buttons
constexpr int kButtonEdgeY = 12;  // below the buttons, and above them when they stand alone

// The box of the calling thread whose idle time the message hook watches:
// the thread's own slot, as the thread data a hook procedure would look the
// box up in, but typed and never seen by other threads. A nested box takes
// it over while open and hands it back to the box below when it closes, so
// that box's input keeps counting.
thread_local MsgBoxImpl* tIdleBox = nullptr;

plat::LRESULT IdleHook(int code, plat::WPARAM wParam, plat::LPARAM lParam) {
  // lParam points to a message just for HC_ACTION, and the slot is null on a thread without a
  // timed box. Whatever the outcome, the call goes on to the next hook so that other hooks still
  // see the message.
  if (code == plat::HC_ACTION && tIdleBox) {
    const auto* msg = reinterpret_cast<const plat::Msg*>(lParam);
    if ((msg->message >= plat::WM_KEYDOWN && msg->message <= InterruptibleMessageLoop::kWmKeyLast) ||
        (msg->message >= plat::WM_MOUSEMOVE && msg->message <= plat::WM_MOUSEWHEEL))
      tIdleBox->NoteInput();
  }
  return plat::CallNextHookEx(0, code, wParam, lParam);
}

// One per process, made on first use from the system's message font and kept
// for the life of the library.
plat::HFONT MessageFont() {
  // The static initialiser runs once even if several threads ask at the same time. The font is
  // shared, so callers must not delete it and must select the old object back before they release
  // their DC.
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
  // The test is <= so that a line break at the very end still counts a last, empty line: for
  // "A\r\n" start becomes 3, equal to the size, and one more blank is measured. An empty text
  // likewise gets the height of one line.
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
    // A "\r\n" pair is skipped as one break; a lone '\r' or '\n' is a break of its own.
    start = end + ((s[end] == '\r' && end + 1 < s.size() && s[end + 1] == '\n') ? 2 : 1);
  }
  // The per-line sums hold only while no line has to wrap. Otherwise they are thrown away and the
  // whole text is measured again with word breaks inside wrapWidth.
  if (wrapWidth > 0 && size.cx > wrapWidth) {
    plat::RECT r{0, 0, wrapWidth, 0};
    plat::DrawText(dc, s.c_str(), -1, &r, flags | plat::DT_WORDBREAK);
    size = plat::SIZE{r.right, r.bottom};
  }
  plat::SelectObject(dc, old);
  plat::ReleaseDC(0, dc);
  return size;
}

// Unlike MeasureText this leaves out DT_NOPREFIX, so the '&' in "&Yes" is taken as the mnemonic
// mark and adds no width.
plat::SIZE MeasureCaption(const BaseString& text) {
  auto dc = static_cast<plat::HDC>(plat::GetDC(0));
  plat::HGDIOBJ old = plat::SelectObject(dc, MessageFont());
  plat::RECT r{0, 0, 0, 0};
  plat::DrawText(dc, text.c_str(), -1, &r, plat::DT_CALCRECT | plat::DT_SINGLELINE);
  plat::SelectObject(dc, old);
  plat::ReleaseDC(0, dc);
  return plat::SIZE{r.right, r.bottom};
}

constexpr uint32_t kHelpInfoSize = 28;  // the record sent with WM_HELP
struct HelpInfo {
  uint32_t cbSize = kHelpInfoSize;
  int32_t iContextType = 1;  // HELPINFO_WINDOW
  int32_t iCtrlId = 9;
  uint32_t hItemHandle = 0;
  uint32_t dwContextId = 0;
  plat::POINT mousePos{};
};
// Five 4-byte fields and an 8-byte point make 28. The receiver of WM_HELP reads this layout from
// memory, so a field that changes size must stop the build.
static_assert(sizeof(HelpInfo) == kHelpInfoSize);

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

// The 100 by 100 size is a placeholder that Layout replaces. Leaving out WS_SYSMENU takes away the
// close box, in step with the refusal of command 2 in ProcessMessage.
plat::DlgTemplate MsgBoxImpl::GetTemplate() {
  plat::DlgTemplate t;
  t.style = plat::WS_POPUP | plat::WS_VISIBLE | plat::DS_MODALFRAME | plat::DS_NOIDLEMSG;
  if (!(mOptions & kOptNoCancel)) t.style |= plat::WS_SYSMENU;
  if (!(mOptions & kOptNoCaption)) t.style |= plat::WS_CAPTION;
  if (mOptions & kOptTopmost) t.exStyle |= plat::WS_EX_TOPMOST;
  if (mOptions & kOptAppWindow) t.exStyle |= plat::WS_EX_APPWINDOW;
  if (mOptions & kOptToolWindow) t.exStyle |= plat::WS_EX_TOOLWINDOW;
  // A box without an owner has no window it is kept above, so it is made topmost whatever the
  // options say.
  if (!mhOwner) t.exStyle |= plat::WS_EX_TOPMOST;
  t.cx = 100;
  t.cy = 100;
  return t;
}

// Returns the zero-based index of the pressed button, -2 for cancel or -3 for the interrupt event.
// A time-out ends the dialog with -4, which comes out as -1, the same as a box that could not be
// shown.
int MsgBoxImpl::Run(const BaseString& eventName) {
  std::unique_ptr<plat::NamedEvent> event;
  if (!eventName.IsEmpty()) {
    event = plat::NamedEvent::Open(eventName.c_str());
    if (!event) {
      TRACE(0, "cannot open interrupt event '%s', error %u", eventName.c_str(), plat::GetLastError());
      // Not shown: the caller must not take this for the first button.
      return -1;
    }
    // mpEvent only borrows the event, which the local unique_ptr owns. It is reset after the modal
    // run so that it doesn't outlast the event.
    mpEvent = event.get();
  }
  // A missing or dead owner is dropped before the box is made. The Help button goes with it,
  // because its WM_HELP would have no receiver.
  if (!plat::IsWindow(mhOwner)) {
    mhOwner = 0;
    mOptions &= ~kOptHelp;
  }
  // Windows are disabled before the box exists, so the box is not among them. Only those found
  // enabled are remembered, so a window that was already disabled stays that way afterwards.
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
  // An Error becomes -1 here instead of leaving the function, so that the windows disabled above
  // are still enabled again below.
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
  // The dialog ended with index + 1, which keeps the first button apart from a zero result; the 1
  // is taken off again here.
  return static_cast<int>(r - 1);
}

// The 32-bit millisecond clock may wrap. With last input at 5000 and 10 seconds, the deadline is
// 15000, and a clock below 5000 has wrapped past it. With last input at 4294960000 the deadline
// itself wraps to 2704, so the time is up only when the clock has wrapped too and lies between
// 2704 and the last input.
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
  // W limits how wide the text may run before it wraps; it is not the final width. A work area
  // 1920 wide gives 1344, one 800 wide gives 560 and so 600. The client width cw starts at
  // kMinClientWidth and grows with the contents.
  int W = std::max(int((work.right - work.left) * 7 / 10), kBoxMinWidth);
  int iw = 0, ih = 0;
  plat::HWND iconWnd = 0;
  if (mIcon) {
    iconWnd =
        CreateChild(mhWnd, "STATIC", plat::RECT{kEdge, kTopEdge, kEdge + kIconSize, kTopEdge + kIconSize},
                    BaseString(""), plat::WS_CHILD | plat::WS_VISIBLE | plat::SS_ICON, 0, 0);
    plat::SendMessage(iconWnd, plat::STM_SETICON, mIcon, 0);
    // The size is read back after the icon is set, because an SS_ICON control resizes itself to
    // its icon.
    const plat::RECT r = ChildRect(iconWnd);
    iw = r.right - r.left;
    ih = r.bottom - r.top;
    W = std::max(W, iw + 2 * kEdge);
  }
  // The text goes beside the icon if at least 100 pixels remain for it. With W at 600 and a
  // 32-pixel icon, 600 - 32 - 64 leaves 504.
  const bool beside = mIcon && W - iw - kBesideEdges > 99;
  std::vector<BaseString> captions = mCaptions;
  if (mOptions & kOptHelp) captions.emplace_back("Help");
  const int def = static_cast<int>(mOptions >> 16);
  int bw = kButtonMinWidth, bh = kButtonMinHeight;
  for (const BaseString& c : captions) {
    const plat::SIZE s = MeasureCaption(c);
    bw = std::max(bw, int(s.cx) + kButtonPadX);
    bh = std::max(bh, int(s.cy) + kButtonPadY);
  }
  const int n = static_cast<int>(captions.size());
  // Buttons share one width and stand 10 apart if the row fits. Seven of 90 need 690 plus 72 for
  // the edges; at W = 600 the gap goes, the row shrinks to 630 and W grows to 702. This must
  // precede MeasureText, as a larger W also lets the text run wider.
  int gap = 10;
  int R = n * (bw + 10) - 10;
  if (W < R + 2 * kButtonEdge) {
    gap = 0;
    R = n * bw;
    W = std::max(W, R + 2 * kButtonEdge);
  }
  const plat::SIZE text = MeasureText(mText, beside ? W - iw - kBesideEdges : W - 2 * kEdge);
  int cw = kMinClientWidth, ch = kMinClientHeight, bottom = 0;
  if (mIcon) {
    bottom = ih + kTopEdge;
    cw = std::max(cw, iw + 2 * kEdge);
    ch = std::max(ch, bottom + kTopEdge);
  }
  if (beside) {
    // A text shorter than the icon is centred against it: 16 high beside 32 starts at 16 + 8 = 24.
    // A taller one starts level with the icon.
    const int y = ih > text.cy ? kTopEdge + (ih - text.cy) / 2 : kTopEdge;
    mTextRect = plat::RECT{iw + kEdge + kTextGap, y, iw + kEdge + kTextGap + text.cx, y + text.cy};
  } else {
    mTextRect = plat::RECT{kEdge, bottom + kTopEdge, kEdge + text.cx, bottom + kTopEdge + text.cy};
  }
  bottom = std::max<int>(bottom, mTextRect.bottom);
  cw = std::max<int>(cw, mTextRect.right + kEdge);
  ch = std::max<int>(ch, mTextRect.bottom + kTopEdge);
  if (n > 0) {
    const int y = bottom + (bottom == 0 ? kButtonEdgeY : kButtonGap);
    int x;
    // Three buttons of 75 make a row of 245. A client area of 200 is too narrow, so it is widened
    // to 317 and the row starts at 36; a wide enough area centres the row instead.
    if (cw < R + 2 * kButtonEdge) {
      x = kButtonEdge;
      cw = R + 2 * kButtonEdge;
    } else {
      x = (cw - R) / 2;
    }
    cw = std::max(cw, x + R + kButtonEdge);
    ch = std::max(ch, y + bh + kButtonEdgeY);
    for (int i = 0; i < n; ++i) {
      // Help is the last caption, so mButtons keeps the same indexes as mCaptions for the others.
      // It has its own id and is never made the default button.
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
  // The box is centred on the part of the owner that lies in the work area. An owner that is
  // hidden, minimised or has the 0x20 extended style bit is passed over for the whole work area.
  if (ownerShown) {
    plat::RECT o{};
    plat::GetWindowRect(mhOwner, &o);
    area = plat::RECT{std::max(o.left, work.left), std::max(o.top, work.top), std::min(o.right, work.right),
                      std::min(o.bottom, work.bottom)};
  }
  int x = (area.left + area.right - w) / 2;
  // A third of the free height goes above the box: in an area from 0 to 1080, a box 180 high
  // stands at 300, with 600 below it.
  int y = (2 * area.top + area.bottom - h) / 3;
  // Right and bottom are corrected before left and top, so a box larger than the work area keeps
  // its top left corner in view.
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
  // The idle time counts from now, not from the construction of the box. The outer box must be
  // saved before the slot is taken, since WM_DESTROY puts it back from there.
  if (mSeconds) {
    mLastInput = plat::UiClockNow();
    mpOuterIdleBox = tIdleBox;
    tIdleBox = this;
    mHook = plat::SetWindowsHookEx(plat::WH_GETMESSAGE, &IdleHook, nullptr, 0);
  }
  if (mpEvent || mSeconds) plat::SetTimer(mhWnd, kTimer, kPollMs, nullptr);
  plat::ShowWindow(mhWnd, plat::SW_RESTORE);
  if (mOptions & kOptForeground) plat::SetForegroundWindow(mhWnd);
}

bool MsgBoxImpl::ProcessMessage(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam,
                                plat::LRESULT& result) {
  switch (message) {
    case plat::WM_INITDIALOG: {
      OnInitDialog();
      const size_t def = mOptions >> 16;
      // The default index is checked against mCaptions, which lacks Help, so focus can't start
      // there. A result of 0 tells the dialog manager that the focus is already set; 1 lets it
      // pick a control itself.
      if (def < mCaptions.size() && def < mButtons.size()) {
        plat::SetFocus(mButtons[def]);
        plat::SendMessage(mhWnd, plat::DM_SETDEFID, kFirstButton + def, 0);
        result = 0;
      } else {
        result = 1;
      }
      return true;
    }
    // The text is painted as part of the background, so erasing the window also redraws it. The
    // drawing flags must match those of MeasureText, or lines could break differently from the
    // space reserved in mTextRect.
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
      // Command 2 is what the dialog manager sends for Esc and the close box. With kOptNoCancel it
      // is swallowed and the box stays open. A button captioned "Cancel" doesn't come this way, as
      // it has an id from kFirstButton up.
      if (id == 2) {
        if (!(mOptions & kOptNoCancel)) EndDialog(-2);
      } else if (id == plat::IDHELP) {
        // Help leaves the box open. The owner is tested again because it may have gone since Run
        // checked it, and the record can live on the stack because SendMessage returns only after
        // the owner has handled it.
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
      // The timer is stopped first and set again only if the box stays open, so no tick arrives
      // while one is being handled. The event is tested with a zero wait before the idle limit, so
      // it wins if both are due.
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
        plat::SetTimer(mhWnd, kTimer, kPollMs, nullptr);
      }
      result = 0;
      return true;
    case plat::WM_DESTROY:
      plat::KillTimer(mhWnd, kTimer);
      if (mHook) {
        plat::UnhookWindowsHookEx(mHook);
        mHook = 0;
        // The slot is handed back only if this box still holds it, so a box that has taken it over
        // since is not cut off. The false below leaves WM_DESTROY to further handling.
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
  // The box lives on this stack for the whole modal run, so the call returns only once it has
  // closed or failed to open.
  MsgBoxImpl box(owner, caption, text, icon, captions, options, seconds);
  return box.Run(event);
}

// Text comes before caption here, the reverse of MessageBoxEx. The result is a Windows button id,
// or -1 on failure or time-out.
int MessageBoxFlags(uint32_t owner, const BaseString& text, const BaseString& caption, uint32_t flags,
                    const BaseString& event, uint32_t seconds) {
  struct Row {
    std::vector<const char*> captions;
    std::vector<int> ids;
    uint32_t options;
  };
  // Indexed by the low four bits of the flags. Captions and ids run in parallel, so an entry added
  // to one list needs its partner in the other. Values above 5 get the row without buttons.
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
  switch (flags & kMbIconMask) {
    case plat::MB_ICONERROR:
      icon = static_cast<uint32_t>(plat::LoadIcon(nullptr, plat::IDI_HAND));
      break;
    case plat::MB_ICONQUESTION:
      icon = static_cast<uint32_t>(plat::LoadIcon(nullptr, plat::IDI_QUESTION));
      break;
    case plat::MB_ICONWARNING:
      icon = static_cast<uint32_t>(plat::LoadIcon(nullptr, plat::IDI_EXCLAMATION));
      break;
    case plat::MB_ICONINFORMATION:
      icon = static_cast<uint32_t>(plat::LoadIcon(nullptr, plat::IDI_ASTERISK));
      break;
    default:
      break;
  }
  const uint32_t def = (flags & 0xF00) >> 8;
  // Flags 0x124 choose Yes and No with the question icon and def = 1, so options become 0x10100:
  // no cancel, and "&No" as the default. A def of 0 needs no bits, as index 0 is the first button.
  if (def >= 1 && def <= 3) options |= def << 16;
  if ((flags & kMbModeMask) == plat::MB_SYSTEMMODAL) options |= kOptTopmost;
  // Task-modal disables the thread's windows only when the caller names no owner.
  if ((flags & kMbModeMask) == plat::MB_TASKMODAL && !owner) options |= kOptDisableThread;
  if (flags & 0x4000) options |= kOptHelp;
  if (flags & 0x10000) options |= kOptForeground;
  if (flags & 0x40000) options |= kOptTopmost;
  const int r = MessageBoxEx(owner, caption, text, icon, captions, options, event, seconds);
  if (r == -1) return -1;
  // The index is looked up in the row: 1 in the Yes, No, Cancel row gives 7. Cancel (-2) and the
  // interrupt event (-3) both fall through to 2.
  if (r >= 0 && static_cast<size_t>(r) < row.ids.size()) return row.ids[r];
  return 2;
}

// ---- the entry object ----

CommonDialogsEntry& CommonDialogsEntry::Instance() {
  static CommonDialogsEntry entry;  // lives as long as the library
  return entry;
}

// The entry has no count of its own: references hold the module lock, and the number returned is
// the lock count of the whole module.
uint32_t CommonDialogsEntry::AddRef() {
  Module::Lock();
  return static_cast<uint32_t>(Module::GetLockCount());
}

bool CommonDialogsEntry::Release() {
  // The entry is a static object, so letting go of a reference only unlocks the module and
  // destroys nothing.
  Module::Unlock();
  return false;
}

BaseFace* CommonDialogsEntry::QueryInterface(const char* iid) {
  if (!iid) return nullptr;
  // The hash rules out most other names cheaply; the string compare is still needed because two
  // names can share a hash. A match adds a reference that the caller must give back with Release,
  // while a null or unknown name gives nullptr and adds none.
  const uint32_t h = GetSimpleStringHash(iid);
  if ((h == BaseFace::FaceHash() && std::strcmp(iid, BaseFace::FaceId()) == 0) ||
      (h == Gui::CommonDialogs::FaceHash() && std::strcmp(iid, Gui::CommonDialogs::FaceId()) == 0)) {
    AddRef();
    return this;
  }
  return nullptr;
}

}  // namespace dlg
