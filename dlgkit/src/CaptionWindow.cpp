/*
 * Runs one hosted dialog at a time inside a framed window with a heading, and turns the way its
 * message loop ended into a return value or a thrown Error. DoModal makes the dialog a child of
 * the frame, lays both out, shows them, and then blocks in an InterruptibleMessageLoop whose first
 * filter handles the dialog's keys. The settings in mConfig supply the texts, the time-out and the
 * ban on UI; they can be set before a window exists, because window creation reads them.
 * mpContentsDlg is the state the methods share: while it is set, the layout makes room for the
 * dialog and the wait hint is blank. mHeaderHeight, measured when the window is created, is where
 * the dialog's area starts.
 */
#include "CaptionWindow.h"
#include <cstdio>
#include <cstring>
#include "Module.h"
#include "Trace.h"
#include "plat/error.h"

TRACE_MODULE("ccaption");

namespace dlg {

namespace {

// The caption's resources in the resource module: its background bitmap and
// how it repeats, the fonts and the places of the text and the hint.
constexpr uint32_t kCaptionRepeatId = 25000;
constexpr uint32_t kCaptionTextFontId = 25001;
constexpr uint32_t kCaptionBitmapId = 25002;
// The same number as the bitmap is no clash: this one names a string, the other a bitmap, and the
// two kinds of resource are numbered apart.
constexpr uint32_t kCaptionTextPosId = 25002;
constexpr uint32_t kCaptionHintFontId = 25003;
constexpr uint32_t kCaptionHintPosId = 25004;
// Where the mark sits on the background: the same place in high contrast.
constexpr plat::POINT kLogoAt{11, 8};

const char* Bool(bool b) { return b ? "true" : "false"; }

// Enter and Escape of the hosted dialog, which the caption window's loop
// sees before the dialog's own keyboard handling would.
class ContentsKeyFilter : public InterruptibleMessageLoop::MessageFilter {
 public:
  explicit ContentsKeyFilter(plat::HWND contents) : mhContents(contents) {}
  // Returning true tells the loop that the message is used up, so it is neither translated nor
  // dispatched. Enter and Escape act on key down; their key up is swallowed too, so that no
  // control sees half a keystroke.
  bool PreTranslateMessage(plat::Msg* msg) override {
    const bool key = msg->message == plat::WM_KEYDOWN || msg->message == plat::WM_KEYUP;
    if (key && (msg->wParam == plat::VK_ESCAPE || msg->wParam == plat::VK_RETURN)) {
      if (msg->message == plat::WM_KEYUP) return true;
      plat::HWND focus = plat::GetFocus();
      if (focus && (plat::SendMessage(focus, plat::WM_GETDLGCODE, 0, reinterpret_cast<plat::LPARAM>(msg)) &
                    plat::DLGC_WANTMESSAGE))
        return true;
      // Both keys end as a posted WM_COMMAND, which the dialog handles on a later turn of the
      // loop, after this filter has returned. The 2 is the id of Cancel.
      if (msg->wParam == plat::VK_RETURN)
        PressDefaultButton(focus);
      else
        plat::PostMessage(mhContents, plat::WM_COMMAND, 2, 0);
      return true;
    }
    return plat::IsDialogMessage(mhContents, msg);
  }

 private:
  // A focused button wins over the dialog's default button. Otherwise DM_GETDEFID answers with
  // DC_HASDEFID in the high word and the id in the low word, so a low word of 1 presses button 1.
  // With no id, or with a disabled or absent control, nothing is pressed, though the caller still
  // swallows the key.
  void PressDefaultButton(plat::HWND focus) {
    int id = 0;
    if (focus && (plat::SendMessage(focus, plat::WM_GETDLGCODE, 0, 0) & plat::DLGC_BUTTON)) {
      id = plat::GetDlgCtrlID(focus);
    } else {
      const plat::LRESULT r = plat::SendMessage(mhContents, plat::DM_GETDEFID, 0, 0);
      if (plat::HiWord(static_cast<uintptr_t>(r)) == plat::DC_HASDEFID)
        id = plat::LoWord(static_cast<uintptr_t>(r));
    }
    if (id == 0) return;
    plat::HWND control = plat::GetDlgItem(mhContents, id);
    if (control && plat::IsWindowEnabled(control))
      plat::PostMessage(mhContents, plat::WM_COMMAND, static_cast<plat::WPARAM>(id), 0);
  }
  plat::HWND mhContents;
};

struct KeyDefault {
  const char* name;
  bool number;
};
// The order is fixed: SetConfig keeps its change flags by position and tests 0 for the title, 1
// for the text, 2 for the hint and 4 for the UI ban. A new key belongs at the end, with the flag
// array and the loop bound there raised to match.
constexpr KeyDefault kKeys[] = {{kCcdWindowTitle, false},
                                {kCcdText, false},
                                {kCcdWaitHint, false},
                                {kCcdTimeout, true},
                                {kCcdDisallowUi, true}};

// Two faces of one object may be different pointers, so both are compared through their base face,
// which identifies the object. Two nulls count as the same; a null and an object do not.
bool SameObject(BaseFace* a, BaseFace* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  FacePtr<BaseFace> ba = FacePtr<BaseFace>::Adopt(a->QueryInterface("IID_BaseFace"));
  FacePtr<BaseFace> bb = FacePtr<BaseFace>::Adopt(b->QueryInterface("IID_BaseFace"));
  return ba && ba.Get() == bb.Get();
}

}  // namespace

CommonCaptionDialog::CommonCaptionDialog() : BackgroundDialog(kCaptionTemplate, GetResourceModule()) {}

// The window goes first: destroying it also destroys the hosted dialog's child window, and that
// dialog's object must still be alive to receive its last messages.
CommonCaptionDialog::~CommonCaptionDialog() {
  if (mhWnd) {
    const bool ok = plat::DestroyWindow(mhWnd);
    TRACE_ASSERT(ok && "DestroyWindow()");
  }
  mpContentsDlg.Release();
}

// Reads "x,y;align" with align in hexadecimal and optional. "12,20;6" gives the point 12,20,
// adjusted by the default StretchInfo, and align 6; "12,20" gives align 0; "12" alone matches too
// few fields and leaves the default Position.
CommonCaptionDialog::Position CommonCaptionDialog::ReadPosition(const BaseString& text) {
  Position p;
  int x = 0, y = 0;
  unsigned align = 0;
  if (std::sscanf(text.c_str(), "%d,%d;%x", &x, &y, &align) >= 2) {
    plat::POINT pt{x, y};
    StretchInfo::GetDefault().Apply(pt);
    p.x = pt.x;
    p.y = pt.y;
    p.align = align;
  }
  return p;
}

// A parent set beforehand always wins, and without create nothing is searched. Otherwise the
// window's present parent is used, or else the climb from the thread's active window stops at the
// first one that is no child, visible and not minimized. If none qualifies, the last window
// reached is returned, or 0 when the thread has no active window.
uint32_t CommonCaptionDialog::GetParent(bool create) {
  if (mhParent != 0 || !create) return mhParent;
  if (mhWnd) {
    const plat::HWND p = plat::GetParent(mhWnd);
    if (p) return p;
  }
  plat::HWND h = plat::GetActiveWindow();
  plat::HWND last = 0;
  while (h) {
    last = h;
    const auto style = static_cast<uint32_t>(plat::GetWindowLongPtr(h, plat::GWL_STYLE));
    if (!(style & plat::WS_CHILD) && plat::IsWindowVisible(h) && !plat::IsIconic(h)) return h;
    h = plat::GetParent(h);
  }
  return last;
}

void CommonCaptionDialog::EnsureWindow() {
  if (!mhWnd) Create(GetParent(true), 0);
}

// Returns whether the window was visible before, as ShowWindow does. The UI ban blocks showing
// only; hiding must still work, because SetConfig hides the window when the ban is switched on.
bool CommonCaptionDialog::Show(bool show) {
  TRACE(2, "-> CommonCaptionDialog::Show(show=%s)", Bool(show));
  if (mConfig.GetNumber(BaseString(kCcdDisallowUi), 0) != 0 && show) {
    TRACE(2, "<- CommonCaptionDialog::Show(), ignoring request to show caption dlg, UI is disabled");
    return false;
  }
  EnsureWindow();
  bool was;
  if (show) {
    if (mpContentsDlg && mpContentsDlg->GetWindow())
      plat::ShowWindow(mpContentsDlg->GetWindow(), plat::SW_SHOW);
    // Must come before the frame is shown: PlaceWindow centres a hidden window but keeps the
    // corner of a visible one.
    LayoutWindow();
    was = plat::ShowWindow(mhWnd, plat::SW_SHOW);
    Refresh();
  } else {
    was = plat::ShowWindow(mhWnd, plat::SW_HIDE);
  }
  TRACE(2, "<- CommonCaptionDialog::Show(), returning %s", Bool(was));
  return was;
}

// Paints at once for a caller that may not pump messages soon. Only paint and erase messages are
// taken, for any window of the thread, so keystrokes and clicks stay queued. WM_PAINT keeps coming
// until the window's update region is validated, so a paint handler that skipped BeginPaint would
// keep this loop spinning.
void CommonCaptionDialog::Refresh() {
  if (!mhWnd) return;
  plat::Msg msg;
  for (;;) {
    if (plat::PeekMessage(&msg, 0, plat::WM_PAINT, plat::WM_PAINT, plat::PM_REMOVE)) {
      plat::DispatchMessage(&msg);
      continue;
    }
    if (plat::PeekMessage(&msg, 0, plat::WM_ERASEBKGND, plat::WM_ERASEBKGND, plat::PM_REMOVE)) {
      plat::DispatchMessage(&msg);
      continue;
    }
    break;
  }
}

// Whatever the caller's object held is dropped first, so none of its old keys survive.
void CommonCaptionDialog::GetConfig(Properties& out) {
  out.Clear();
  out.Merge(mConfig, {}, true);
}

// The new configuration replaces the old one for the five known keys: a key that is absent counts
// as 0 or "". Passing only a title therefore also clears the text, the hint, the time-out and the
// UI ban. Other keys are ignored. A new time-out takes effect at the next DoModal, which reads it
// when it builds its loop.
void CommonCaptionDialog::SetConfig(const Properties& config) {
  bool changed[5] = {};
  for (int i = 0; i < 5; ++i) {
    const BaseString key(kKeys[i].name);
    if (kKeys[i].number) {
      const uint32_t now = config.GetNumber(key, 0);
      if (now != mConfig.GetNumber(key, 0)) {
        mConfig.SetNumber(key, now);
        changed[i] = true;
      }
    } else {
      const BaseString now = config.GetString(key, BaseString(""));
      if (std::strcmp(now.c_str(), mConfig.GetString(key, BaseString("")).c_str()) != 0) {
        mConfig.SetString(key, now);
        changed[i] = true;
      }
    }
  }
  if (changed[4] && mConfig.GetNumber(BaseString(kCcdDisallowUi), 0) != 0) Show(false);
  // Without a window the values simply wait in mConfig until OnInitDialog or UpdateWaitHint reads
  // them.
  if (!mhWnd) return;
  if (changed[0])
    plat::SetWindowText(mhWnd, mConfig.GetString(BaseString(kCcdWindowTitle), BaseString("")).c_str());
  if (changed[1]) {
    plat::SetDlgItemText(mhWnd, kCaptionTextId,
                         mConfig.GetString(BaseString(kCcdText), BaseString("")).c_str());
    // Outside high contrast the static is hidden and OnPaint draws its text, so changing the
    // static alone would repaint nothing.
    plat::InvalidateRect(mhWnd, nullptr, true);
    Refresh();
  }
  if (changed[2]) {
    UpdateWaitHint(true);
    Refresh();
  }
}

void CommonCaptionDialog::OnInitDialog() {
  if (LoadBackground(kCaptionBitmapId, kCaptionRepeatId, mhResource, true, true)) {
    // The hidden statics still hold the texts: OnPaint reads them back from there and draws them
    // in the skin's fonts.
    if (!IsHighContrast()) {
      plat::ShowWindow(plat::GetDlgItem(mhWnd, kCaptionTextId), plat::SW_HIDE);
      plat::ShowWindow(plat::GetDlgItem(mhWnd, kCaptionHintId), plat::SW_HIDE);
    }
    plat::SetDlgItemText(mhWnd, kCaptionTextId,
                         mConfig.GetString(BaseString(kCcdText), BaseString("")).c_str());
    plat::SetWindowText(mhWnd, mConfig.GetString(BaseString(kCcdWindowTitle), BaseString("")).c_str());
    if (!mTextFont.GetHandle()) mTextFont.Create(LoadString(mhResource, kCaptionTextFontId).c_str());
    if (!mHintFont.GetHandle()) mHintFont.Create(LoadString(mhResource, kCaptionHintFontId).c_str());
    mTextPos = ReadPosition(LoadString(mhResource, kCaptionTextPosId));
    mHintPos = ReadPosition(LoadString(mhResource, kCaptionHintPosId));
    if (IsHighContrast()) {
      // The statics show the text: the heading keeps the skin's face and
      // weight, and the mark is drawn on its own.
      if (mTextFont.GetHandle())
        plat::SendMessage(plat::GetDlgItem(mhWnd, kCaptionTextId), plat::WM_SETFONT,
                          static_cast<plat::WPARAM>(mTextFont.GetHandle()), 0);
      if (!mLogo.GetHandle()) mLogo.Load(kMarkBitmapId, mhResource);
    }
  }
  const plat::HWND parent = plat::GetParent(mhWnd);
  // With no real parent to stay in front of, the window is made topmost so that ordinary windows
  // do not cover it.
  if (!parent || parent == plat::GetDesktopWindow()) {
    const auto style = plat::GetWindowLongPtr(mhWnd, plat::GWL_STYLE);
    plat::SetWindowLongPtr(mhWnd, plat::GWL_STYLE, style | plat::DS_SYSMODAL | plat::DS_SETFOREGROUND);
    plat::SetWindowPos(mhWnd, plat::HWND_TOPMOST, 0, 0, 0, 0,
                       plat::SWP_NOMOVE | plat::SWP_NOSIZE | plat::SWP_NOACTIVATE);
  }
  plat::SetForegroundWindow(mhWnd);
  plat::BringWindowToTop(mhWnd);
  plat::RECT cr{};
  plat::GetClientRect(mhWnd, &cr);
  // Taken after the background may have resized the window and before any dialog is placed in it,
  // so this is the height of the header alone.
  mHeaderHeight = cr.bottom;
  UpdateWaitHint(false);
}

// BeginPaint and EndPaint run on every path, even when nothing is drawn, because they validate the
// window and let Refresh finish.
void CommonCaptionDialog::OnPaint() {
  plat::PAINTSTRUCT ps{};
  auto dc = static_cast<plat::HDC>(plat::BeginPaint(mhWnd, &ps));
  if (dc && !IsHighContrast()) {
    const BaseString text(plat::GetDlgItemText(mhWnd, kCaptionTextId).c_str());
    const BaseString hint(plat::GetDlgItemText(mhWnd, kCaptionHintId).c_str());
    // The skin's alignment flags say which point of the text its position names.
    const uint32_t oldAlign = plat::SetTextAlign(dc, mTextPos.align);
    mTextFont.DrawAt(dc, plat::RECT{mTextPos.x, mTextPos.y, 0, 0}, text.c_str());
    plat::SetTextAlign(dc, mHintPos.align);
    mHintFont.DrawAt(dc, plat::RECT{mHintPos.x, mHintPos.y, 0, 0}, hint.c_str());
    plat::SetTextAlign(dc, oldAlign);
  } else if (dc && mLogo.GetHandle()) {
    mLogo.DrawTransparent(dc, kLogoAt);
  }
  plat::EndPaint(mhWnd, &ps);
}

// The hint is for the time when no dialog is hosted; an empty configured hint falls back to the
// module's own string. The text is compared first, since LayoutWindow calls this each time and an
// unchanged hint should not cause a repaint.
void CommonCaptionDialog::UpdateWaitHint(bool invalidate) {
  if (!mhWnd) return;
  BaseString hint("");
  if (!mpContentsDlg) {
    hint = mConfig.GetString(BaseString(kCcdWaitHint), BaseString(""));
    if (hint.IsEmpty()) hint = LoadString(Module::GetInstance(), kStrPleaseWait);
  }
  if (plat::GetDlgItemText(mhWnd, kCaptionHintId) != hint.c_str()) {
    plat::SetDlgItemText(mhWnd, kCaptionHintId, hint.c_str());
    if (invalidate) plat::InvalidateRect(mhWnd, nullptr, true);
  }
}

// Adds the frame's borders to the client size wanted. With a header of 60, a hosted client area of
// 400x200 and a frame of 306x89 around a client area of 300x60, the borders are 6 and 29, and the
// window becomes 406x289. Without a hosted dialog the width stays and the height returns to the
// header's.
void CommonCaptionDialog::LayoutWindow() {
  if (!mhWnd) return;
  plat::RECT hosted{};
  const plat::HWND contents = mpContentsDlg ? mpContentsDlg->GetWindow() : 0;
  if (contents) plat::GetClientRect(contents, &hosted);
  plat::RECT wr{}, cr{};
  plat::GetWindowRect(mhWnd, &wr);
  plat::GetClientRect(mhWnd, &cr);
  const int cw = hosted.right != 0 ? hosted.right : cr.right;
  const int ch = mHeaderHeight + hosted.bottom;
  const plat::SIZE size{cw + (wr.right - wr.left - cr.right), ch + (wr.bottom - wr.top - cr.bottom)};
  const plat::RECT place = PlaceWindow(size);
  if (contents)
    plat::SetWindowPos(contents, 0, 0, mHeaderHeight, 0, 0,
                       plat::SWP_NOSIZE | plat::SWP_NOZORDER | plat::SWP_NOACTIVATE);
  UpdateWaitHint(true);
  plat::SetWindowPos(mhWnd, 0, place.left, place.top, place.right - place.left, place.bottom - place.top,
                     plat::SWP_NOZORDER | plat::SWP_NOACTIVATE);
}

// A visible window keeps its top left corner, so it does not jump when its contents change. A
// hidden one is centred across its parent, or the work area, with a third of the spare height
// above it: 400x300 in an area of 1200x900 goes to 400,200.
plat::RECT CommonCaptionDialog::PlaceWindow(plat::SIZE size) {
  plat::RECT work = plat::GetWorkArea();
  if (work.right <= work.left || work.bottom <= work.top)
    work = plat::RECT{0, 0, plat::GetSystemMetrics(plat::SM_CXSCREEN),
                      plat::GetSystemMetrics(plat::SM_CYSCREEN)};
  int left, top;
  if (plat::IsWindowVisible(mhWnd)) {
    plat::RECT wr{};
    plat::GetWindowRect(mhWnd, &wr);
    left = wr.left;
    top = wr.top;
  } else {
    plat::RECT area = work;
    const plat::HWND parent = GetParent(true);
    if (parent && plat::IsWindowVisible(parent) && !plat::IsIconic(parent))
      plat::GetWindowRect(parent, &area);
    left = area.left + (area.right - area.left - size.cx) / 2;
    top = area.top + (area.bottom - area.top - size.cy) / 3;
  }
  const int ww = work.right - work.left, wh = work.bottom - work.top;
  // Pushes the window back inside the work area where it fits: with the bottom at 900, a height of
  // 300 and a top of 700, the top becomes 600. One that is too large and runs past the bottom or
  // right edge starts at the top or left edge instead, which keeps its caption in reach.
  if (top < work.top && size.cy <= wh) top = work.top;
  if (left < work.left && size.cx <= ww) left = work.left;
  if (top + size.cy > work.bottom) top = size.cy > wh ? work.top : work.bottom - size.cy;
  if (left + size.cx > work.right) left = size.cx > ww ? work.left : work.right - size.cx;
  return plat::RECT{left, top, left + size.cx, top + size.cy};
}

void CommonCaptionDialog::DropContents() {
  if (!mpContentsDlg) return;
  mpContentsDlg->Destroy();
  // Released before the layout, which tests this pointer to shrink the frame to its header and
  // bring back the wait hint.
  mpContentsDlg.Release();
  LayoutWindow();
}

// Returns the value the hosted dialog ended with, or throws: the dialog's own error if it set one,
// ERROR_CANCELLED for a result of 2. That result also stands for the interrupt event, the time-out
// and the canceler. autoHide drops the hosted dialog at the end; the frame itself is not hidden
// here.
int CommonCaptionDialog::DoModal(const FacePtr<ContentsDialog>& contents, bool autoHide) {
  TRACE(2, "-> CommonCaptionDialog::DoModal(rpContentsDlg=%08x, autoHide=%s)",
        unsigned(reinterpret_cast<uintptr_t>(contents.Get())), Bool(autoHide));
  // The loop dispatches messages, so a second call can arrive on this thread while the first is
  // still running.
  if (mInModal) {
    TRACE_FORCED_ASSERT();
    throw Error(ERROR_GENERAL,
                BaseString("The operation was canceled because another operation has active user interface."),
                true);
  }
  // Clears the flag on each way out, the throws below included; left set, it would make later
  // calls fail.
  struct Flag {
    bool& b;
    explicit Flag(bool& f) : b(f) { b = true; }
    ~Flag() { b = false; }
  } inModal(mInModal);
  if (mConfig.GetNumber(BaseString(kCcdDisallowUi), 0) != 0) {
    TRACE(1, "^ CommonCaptionDialog::DoModal() : UI not allowed, simulating CANCEL");
    throw Error(ERROR_CANCELLED, BaseString(""));
  }
  FacePtr<DialogFace> dialog;
  if (contents) dialog.QueryFace(contents);
  // A dialog kept from an earlier run without autoHide is reused with its window and input if the
  // same object comes again; a different one is destroyed first. Null contents thus just remove
  // the old dialog and return 0.
  if (mpContentsDlg && !SameObject(mpContentsDlg.Get(), dialog.Get())) DropContents();
  mpContentsDlg = dialog;
  if (!mpContentsDlg) return 0;
  EnsureWindow();
  plat::HWND cw = mpContentsDlg->GetWindow();
  if (!cw) {
    cw = mpContentsDlg->Create(mhWnd, 0);
  } else {
    TRACE_ASSERT(plat::GetParent(cw) == mhWnd);
  }
  const auto style = static_cast<uint32_t>(plat::GetWindowLongPtr(cw, plat::GWL_STYLE));
  // As a child with DS_CONTROL the dialog moves with the frame and its controls take part in
  // keyboard navigation, whatever style its template gave it.
  plat::SetWindowLongPtr(
      cw, plat::GWL_STYLE,
      (style & ~(plat::WS_POPUP | plat::WS_CHILD | plat::DS_CONTROL)) | plat::WS_CHILD | plat::DS_CONTROL);
  // The window system keeps owner and parent apart: the new child needs its parent.
  if (plat::GetParent(cw) != mhWnd) plat::SetParent(cw, mhWnd);
  // A reused dialog may still carry the error of its last run, which would be thrown again below.
  mpContentsDlg->SetError(Error());
  LayoutWindow();
  Show(true);
  // GetText supplies the name of the interrupt event; when it is empty, no event is opened. A
  // time-out of 0 means none. The canceler is already asked here, so Run may return 2 without
  // handling a message.
  InterruptibleMessageLoop loop(GetText(), mConfig.GetNumber(BaseString(kCcdTimeout), 0), mpCanceler);
  FacePtr<ModalContentsDialog> modal;
  modal.QueryFaceOrNull(mpContentsDlg);
  if (modal) modal->Start(&loop);
  // The loop asks its filters newest first, so this one sees a message before any that the dialog
  // added in Start.
  ContentsKeyFilter filter(cw);
  loop.AddMessageFilter(&filter);
  const plat::HWND owner = plat::GetParent(mhWnd);
  // An owner that was already disabled is left so, and is not enabled afterwards by mistake.
  const bool disableOwner = owner && plat::IsWindowEnabled(owner);
  if (disableOwner) plat::EnableWindow(owner, false);
  const int result = loop.Run();
  if (disableOwner) plat::EnableWindow(owner, true);
  // Copied before the dialog is dropped, since releasing it may destroy the object that holds the
  // error.
  const Error error = mpContentsDlg ? mpContentsDlg->GetError() : Error();
  // A cancelled or failed dialog goes even without autoHide; only one that succeeded stays for the
  // next call.
  if (autoHide || result == 2 || error.HasLayers()) DropContents();
  Refresh();
  if (error.HasLayers()) {
    TRACE(1, "%s: %s(%08x)", "^ CommonCaptionDialog::DoModal()", error.GetText().c_str(), error.GetCode());
    throw error;
  }
  if (result == 2) throw Error(ERROR_CANCELLED, BaseString(""));
  TRACE(2, "<- CommonCaptionDialog::DoModal(), returning %d", result);
  return result;
}

void CommonCaptionDialog::Cancel() {
  TRACE(2, "<> CommonCaptionDialog::Cancel()");
  // Posted, not sent: the loop ends on a WM_CLOSE it takes from the queue and returns its first
  // parameter, here 2, whereas a sent one would go to ProcessMessage and be passed on as the
  // dialog's Cancel.
  if (mhWnd) plat::PostMessage(mhWnd, plat::WM_CLOSE, 2, 0);
}

bool CommonCaptionDialog::ProcessMessage(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam,
                                         plat::LRESULT& result) {
  switch (message) {
    case plat::WM_INITDIALOG:
      OnInitDialog();
      result = 0;
      return true;
    case plat::WM_PAINT:
      OnPaint();
      result = 0;
      return true;
    case plat::WM_CLOSE: {
      // The close box (SC_CLOSE sends WM_CLOSE; the loop's own, posted, never
      // comes here) is the hosted dialog's Cancel, as Escape is: its own end
      // then ends the loop. Left alone, the window would cancel itself, and
      // the caption window has no Cancel of its own.
      const plat::HWND contents = mInModal && mpContentsDlg ? mpContentsDlg->GetWindow() : 0;
      // Outside a run the default handling applies, even if a dialog from an earlier run is still
      // hosted.
      if (!contents) return false;
      plat::PostMessage(contents, plat::WM_COMMAND, plat::IDCANCEL, 0);
      result = 0;
      return true;
    }
    default:
      return BackgroundDialog::ProcessMessage(message, wParam, lParam, result);
  }
}

}  // namespace dlg
