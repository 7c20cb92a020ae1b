// The error display: the error's summary, its layers in a list that a
// Details button shows and hides, an optional extra button, and the skin's
// banner on top.
#include <cstdio>
#include <memory>
#include "CaptionWindow.h"
#include "CommonDialogs.h"
#include "Module.h"
#include "Trace.h"
#include "gui/Bitmap.h"
#include "plat/gfx.h"
#include "plat/named.h"
#include "plat/uictl.h"

TRACE_MODULE("showerr");

namespace dlg {

namespace {
constexpr int kErrorTemplate = 101;
// kExtra serves both as the button's id and as the dialog's result, so it must stay different from
// 1, the result of every other way to close.
constexpr int kList = 1000, kDetails = 1001, kSummary = 1002, kIcon = 1004, kExtra = 1005;
constexpr uintptr_t kTimer = 1;
// The banner's bitmap and how it repeats, in the resource module.
constexpr uint32_t kBannerBitmapId = 23504;
constexpr uint32_t kBannerRepeatId = 23500;
// Under high contrast the banner keeps its height in the system's colour,
// with the mark alone where the banner's picture has it.
constexpr plat::POINT kBannerMarkAt{3, 0};
// Codes up to here are the system's own and print in decimal.
constexpr uint32_t kLastDecimalCode = 0x6000;
constexpr int kCodeColumnWidth = 60;  // the error-code column of the list, in pixels

// Shows one error modally. Initialisation places the window, adds the banner, fills the list and
// folds it away; after that, commands and a timer drive it until EndDialog. The interrupt event is
// borrowed and must outlive the dialog.
class ErrorDialog : public Dialog {
 public:
  ErrorDialog(const Error& error, plat::Waitable* event, uint32_t ms, const BaseString& extra,
              const BaseString& ok)
      : Dialog(kErrorTemplate, Module::GetInstance()),
        mErr(error),
        mpEvent(event),
        mTimeoutMs(ms),
        mExtra(extra),
        mOk(ok) {}
  intptr_t Run(plat::HWND owner) { return RunModal(owner, 0); }
  // Lives on its caller's stack: no counting.
  uint32_t AddRef() override { return 1; }
  bool Release() override { return false; }
  BaseFace* QueryInterface(const char*) override { return nullptr; }

 protected:
  bool ProcessMessage(uint32_t message, plat::WPARAM wParam, plat::LPARAM, plat::LRESULT& result) override {
    switch (message) {
      case plat::WM_INITDIALOG:
        OnInitDialog();
        result = 0;
        return true;
      case plat::WM_COMMAND: {
        if (plat::HiWord(wParam) != 0) return false;
        const int id = plat::LoWord(wParam);
        // OK, Enter, Escape and closing all end with 1, since ShowError only asks whether the
        // extra button was chosen.
        if (id == 1 || id == 2)
          EndDialog(1);
        else if (id == kExtra)
          EndDialog(kExtra);
        else if (id == kDetails)
          ToggleDetails();
        else
          return false;
        result = 0;
        return true;
      }
      case plat::WM_TIMER:
        TRACE(3, "-> ErrorDialog::OnTimer(-,%08x,-,-)", unsigned(wParam));
        if (wParam == kTimer) {
          plat::Waitable* objects[1] = {mpEvent};
          // The zero timeout makes this a mere poll. A real wait would block the thread that has
          // to keep handling the dialog's messages.
          if (mpEvent && plat::WaitForMultipleObjects(objects, 1, false, 0) == plat::WAIT_OBJECT_0) {
            TRACE(2, "ShowError detected interrupt event, terminating");
            // An interrupt ends the dialog like OK, so ShowError returns false for it.
            EndDialog(1);
          }
        } else {
          TRACE_FORCED_ASSERT();
        }
        TRACE(3, "<- ErrorDialog::OnTimer(-,-,-,-)");
        result = 0;
        return true;
      case plat::WM_ERASEBKGND: {
        auto dc = static_cast<plat::HDC>(wParam);
        plat::RECT cr{};
        plat::GetClientRect(mhWnd, &cr);
        plat::HBRUSH b = plat::CreateSolidBrush(plat::GetSysColor(plat::COLOR_BTNFACE));
        plat::FillRect(dc, &cr, b);
        plat::DeleteObject(b);
        // The banner is repeated across the client width at its own height. Under high contrast
        // the plain fill stays, and the mark is drawn only if it was loaded.
        if (mBannerLoaded && !IsHighContrast()) {
          mBanner.DrawRepeat(dc, plat::POINT{0, 0}, plat::SIZE{cr.right, mBanner.GetSize().cy}, mRepeat,
                             true);
        } else if (mBannerLoaded && mMark.GetHandle()) {
          mMark.DrawTransparent(dc, kBannerMarkAt);
        }
        // A non-zero answer says the background is done; otherwise the default erase would paint
        // over the banner.
        result = 1;
        return true;
      }
      case plat::WM_DESTROY: {
        TRACE(3, "-> ErrorDialog::OnDestroy()");
        const bool killed = plat::KillTimer(mhWnd, kTimer);
        TRACE_ASSERT(killed && "KillTimer(1)");
        TRACE(3, "<- ErrorDialog::OnDestroy()");
        // The message is only observed here, so default handling still takes place.
        return false;
      }
      default:
        return false;
    }
  }

 private:
  void OnInitDialog() {
    const plat::HWND owner = plat::GetParent(mhWnd);
    const auto ownerStyle = owner ? plat::GetWindowLongPtr(owner, plat::GWL_STYLE) : 0;
    // A minimised window still carries WS_VISIBLE, so both bits are tested: only visible and not
    // minimised counts as shown.
    const bool shown = (ownerStyle & (plat::WS_VISIBLE | plat::WS_MINIMIZE)) == plat::WS_VISIBLE;
    // Behind an owner that is absent, hidden, minimised, transparent or the desktop, the dialog
    // could go unnoticed. It then becomes a topmost window with a position of its own.
    if (!owner || owner == plat::GetDesktopWindow() || !shown ||
        (plat::GetWindowLongPtr(owner, plat::GWL_EXSTYLE) & plat::WS_EX_TRANSPARENT)) {
      plat::SetWindowLongPtr(mhWnd, plat::GWL_STYLE,
                             plat::GetWindowLongPtr(mhWnd, plat::GWL_STYLE) | plat::DS_SYSMODAL |
                                 plat::DS_MODALFRAME | plat::DS_SETFOREGROUND);
      plat::RECT work = plat::GetWorkArea();
      // An empty work area falls back to the full screen size.
      if (work.right <= work.left)
        work = plat::RECT{0, 0, plat::GetSystemMetrics(plat::SM_CXSCREEN),
                          plat::GetSystemMetrics(plat::SM_CYSCREEN)};
      plat::RECT dr{};
      plat::GetWindowRect(mhWnd, &dr);
      plat::SetWindowPos(mhWnd, plat::HWND_TOPMOST, (work.right - work.left - (dr.right - dr.left)) / 2,
                         (work.bottom - work.top - (dr.bottom - dr.top)) / 3, 0, 0, plat::SWP_NOSIZE);
    }
    plat::SetForegroundWindow(mhWnd);
    plat::BringWindowToTop(mhWnd);
    plat::HINSTANCE res = nullptr;
    try {
      // A failure here costs only the banner. It is traced and not passed on, because the error to
      // be shown matters more than its decoration.
      res = GetResourceModule();
    } catch (const Error& e) {
      TRACE(1, "%s: %s(%08x)", "unable to get resource handle", e.GetText().c_str(), e.GetCode());
    }
    plat::SendDlgItemMessage(mhWnd, kIcon, plat::STM_SETICON, plat::LoadIcon(nullptr, plat::IDI_HAND), 0);
    plat::RECT wr{};
    plat::GetWindowRect(mhWnd, &wr);
    // The unfolded height, taken before anything is folded away; ToggleDetails returns to it
    // whenever the list is shown.
    mFullHeight = wr.bottom - wr.top;
    if (res && mBanner.Load(kBannerBitmapId, res, StretchInfo::GetDefault(), false)) {
      mBannerLoaded = true;
      mMark.Load(kMarkBitmapId, res);
      Bitmap::RepeatInfo info;
      if (info.Parse(LoadString(res, kBannerRepeatId).c_str())) {
        info.Scale(StretchInfo::GetDefault());
        // The repeat data replaces the default only if it is still valid after scaling.
        if (info.IsValid()) mRepeat = info;
      }
      const int h = mBanner.GetSize().cy;
      // All controls move down by the banner's height and the full height grows with them: a
      // window of 300 with a banner of 60 unfolds to 360.
      for (int id : {kSummary, kExtra, 1, kDetails, kIcon, kList})
        MoveChildBy(plat::GetDlgItem(mhWnd, id), 0, h);
      mFullHeight += h;
    }
    if (mExtra.IsEmpty()) {
      plat::ShowWindow(plat::GetDlgItem(mhWnd, kExtra), plat::SW_HIDE);
      plat::SetFocus(plat::GetDlgItem(mhWnd, 1));
    } else {
      plat::SetDlgItemText(mhWnd, kExtra, mExtra.c_str());
      // Makes Enter press the extra button, which also receives the focus below.
      plat::SendMessage(mhWnd, plat::DM_SETDEFID, kExtra, 0);
      plat::SetFocus(plat::GetDlgItem(mhWnd, kExtra));
    }
    if (!mOk.IsEmpty()) plat::SetDlgItemText(mhWnd, 1, mOk.c_str());
    std::string summary;
    for (char c : std::string(mErr.Format().c_str())) {
      // Window text ends its lines with CR LF, so each line feed gets a carriage return in front.
      if (c == '\n') summary += '\r';
      summary += c;
    }
    plat::SetDlgItemText(mhWnd, kSummary, summary);
    FillList();
    // The flag starts as shown so that the toggle lands on hidden, and height, list state and
    // button text are all set in one place.
    mDetailsHidden = false;
    ToggleDetails();
    plat::ShowWindow(mhWnd, plat::SW_RESTORE);
    // Four times a second the timer looks at the interrupt event. It also runs when there is none,
    // so the KillTimer in WM_DESTROY has a timer to stop in either case.
    const uintptr_t t = plat::SetTimer(mhWnd, kTimer, 250, nullptr);
    TRACE_ASSERT(t == 1 && "SetTimer(1, 250) == 1");
  }

  void FillList() {
    const plat::HWND list = plat::GetDlgItem(mhWnd, kList);
    BaseString code = LoadString(Module::GetInstance(), 3), desc = LoadString(Module::GetInstance(), 4);
    plat::LVCOLUMN col;
    col.mask = plat::LVCF_FMT | plat::LVCF_TEXT | plat::LVCF_WIDTH;
    col.fmt = plat::LVCFMT_RIGHT;
    col.cx = kCodeColumnWidth;
    // The list structures take a non-const char pointer, so the texts are held in std::string
    // copies that live until the messages have been sent.
    std::string c0 = code.c_str(), c1 = desc.c_str();
    col.pszText = c0.data();
    plat::SendMessage(list, plat::LVM_INSERTCOLUMN, 0, reinterpret_cast<plat::LPARAM>(&col));
    col.fmt = plat::LVCFMT_LEFT;
    col.pszText = c1.data();
    plat::SendMessage(list, plat::LVM_INSERTCOLUMN, 1, reinterpret_cast<plat::LPARAM>(&col));
    const uint32_t n = mErr.GetLayerCount();
    for (uint32_t i = 0; i < n; ++i) {
      std::string codeText;
      // A run of layers with equal codes shows the code only on its last row: codes 5, 5, 7 give
      // an empty cell, then 5, then 7.
      if (!(i + 1 < n && mErr.GetCode(i + 1) == mErr.GetCode(i)))
        codeText = FormatErrorCode(mErr.GetCode(i)).c_str();
      std::string text = mErr.GetText(i).c_str();
      plat::LVITEM item;
      item.mask = plat::LVIF_TEXT;
      item.iItem = static_cast<int>(i);
      item.pszText = codeText.data();
      plat::SendMessage(list, plat::LVM_INSERTITEM, 0, reinterpret_cast<plat::LPARAM>(&item));
      // An insert creates the row with its first column; the text column has to be set afterwards
      // as subitem 1 of the same row.
      item.iSubItem = 1;
      item.pszText = text.data();
      plat::SendMessage(list, plat::LVM_SETITEMTEXT, i, reinterpret_cast<plat::LPARAM>(&item));
    }
    // The widths are fitted after the rows are in, since they depend on the contents as well as
    // the headers.
    plat::SendMessage(list, plat::LVM_SETCOLUMNWIDTH, 0, plat::LVSCW_AUTOSIZE_USEHEADER);
    plat::SendMessage(list, plat::LVM_SETCOLUMNWIDTH, 1, plat::LVSCW_AUTOSIZE_USEHEADER);
  }

  void ToggleDetails() {
    mDetailsHidden = !mDetailsHidden;
    const plat::HWND list = plat::GetDlgItem(mhWnd, kList);
    plat::RECT wr{}, lr{};
    plat::GetWindowRect(mhWnd, &wr);
    plat::GetWindowRect(list, &lr);
    // Folding cuts the window off at the list's top edge: with the window at 100 and the list at
    // 300, the height becomes 200. The list itself does not move, so unfolding only needs the full
    // height again.
    const int height = mDetailsHidden ? lr.top - wr.top : mFullHeight;
    const bool ok =
        plat::SetWindowPos(mhWnd, 0, 0, 0, wr.right - wr.left, height, plat::SWP_NOMOVE | plat::SWP_NOZORDER);
    TRACE_ASSERT(ok &&
                 "SetWindowPos(0, 0, 0, wndRect.right - wndRect.left, requiredHeight, 0x0002 | 0x0004)");
    // Disabled while folded, so that Tab cannot lead into a list nobody sees.
    plat::EnableWindow(list, !mDetailsHidden);
    plat::SetDlgItemText(mhWnd, kDetails, LoadString(Module::GetInstance(), mDetailsHidden ? 2 : 1).c_str());
  }

  Error mErr;
  plat::Waitable* mpEvent;
  uint32_t mTimeoutMs;  // carried, no effect
  BaseString mExtra, mOk;
  bool mDetailsHidden = false;
  int mFullHeight = 0;
  Bitmap mBanner;
  Bitmap mMark;
  bool mBannerLoaded = false;
  Bitmap::RepeatInfo mRepeat;
};

}  // namespace

BaseString FormatErrorCode(uint32_t code) {
  char buf[16];
  const auto s = static_cast<int32_t>(code);
  // Small codes and small negative ones print in decimal, the rest in hex with four or eight
  // digits. 24576 (0x6000) stays decimal, 0x6001 prints as 0x6001, 0xFFFFFFFE as -2, and
  // 0x80004005 in full.
  if (code <= kLastDecimalCode || (s >= -65535 && s <= 0))
    std::snprintf(buf, sizeof buf, "%d", s);
  else if (code > 0xFFFF)
    std::snprintf(buf, sizeof buf, "0x%08x", code);
  else
    std::snprintf(buf, sizeof buf, "0x%04x", code);
  return BaseString(buf);
}

// Returns true only when the extra button closed the dialog. False covers OK, Cancel, an interrupt
// and the cases where nothing is displayed.
bool ShowError(const Error& error, uint32_t owner, const BaseString& extraButton, bool showCancelled,
               const BaseString& event, uint32_t seconds, const BaseString& okText) {
  TRACE(2, "-> ShowError(?,0x%08x,%s,%s,%s)", owner, event.c_str(), extraButton.c_str(),
        showCancelled ? "true" : "false");
  if (!error.HasLayers()) TRACE(1, "ShowError() was given empty error to show");
  // Unless showCancelled is set, an empty error and one with ERROR_CANCELLED in it are dropped
  // silently, as nothing went wrong from the user's point of view.
  if (!showCancelled && (!error.HasLayers() || error.HasCode(ERROR_CANCELLED))) {
    TRACE(2, "<- ShowError(), not displaying anything");
    return false;
  }
  // Declared before the dialog, so it is destroyed after it; the dialog holds only the raw
  // pointer.
  std::unique_ptr<plat::NamedEvent> ev;
  if (!event.IsEmpty()) {
    ev = plat::NamedEvent::Open(event.c_str());
    // An event that was named but cannot be opened ends the call before any dialog appears.
    if (!ev) {
      TRACE(0, "<- ShowError(), unable to open interrupt event '%s', error %d", event.c_str(),
            int(plat::GetLastError()));
      return false;
    }
  }
  // A handle that is no window (its frame closed meanwhile) would keep the
  // dialog from opening and lose the error: shown without an owner instead.
  if (owner && !plat::IsWindow(owner)) owner = 0;
  ErrorDialog dlg(error, ev.get(), seconds * 1000u, extraButton, okText);
  TRACE(3, "    before dlg.DoModal()");
  const intptr_t r = dlg.Run(owner);
  TRACE(3, "    after dlg.DoModal()");
  TRACE_ASSERT(r >= 0 && "dlgResult >= 0");
  TRACE(2, "<- ShowError() returning %s", r == kExtra ? "true" : "false");
  return r == kExtra;
}

}  // namespace dlg
