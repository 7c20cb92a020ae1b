/*
 * Runs a wizard as one modal dialog that shows pages as child windows and keeps a stack of
 * processes, the innermost on top. Run loads the skin and computes the layout before the window
 * exists; WM_INITDIALOG then builds the controls and starts the root process. Next and Back ask
 * the top process to continue and pop those that have nothing more to show, while ShowPage swaps
 * the page and refits the frame. Errors caught during navigation go to Fail, which stores them and
 * ends the dialog.
 */
#include "WizardDialog.h"
#include <algorithm>
#include <cstdio>
#include "Module.h"
#include "Trace.h"
#include "plat/gfx.h"
#include "plat/uishell.h"

TRACE_MODULE("wizard");

namespace wiz {

namespace {

constexpr int kFrameTemplate = 113;
constexpr plat::COLORREF kInitialBackground = 0xC0C0C0;
constexpr size_t kMaxCaption = 511;
// Buttons in dialog-independent pixels, before the screen's stretch.
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
// Styles a page loses and gains when it becomes the frame's child.
constexpr uint32_t kPageStylesRemoved =
    plat::WS_POPUP | plat::WS_BORDER | plat::WS_DLGFRAME | plat::WS_SYSMENU | plat::WS_THICKFRAME;
constexpr uint32_t kPageStylesAdded = plat::WS_CHILD | plat::DS_CONTROL;
constexpr uint32_t kButtonStyle = plat::WS_CHILD | plat::WS_VISIBLE | plat::WS_CLIPSIBLINGS |
                                  plat::WS_CLIPCHILDREN | plat::WS_TABSTOP | plat::BS_PUSHBUTTON;

// Skin strings and bitmaps of the frame.
enum SkinId : uint32_t {
  kSkinBackground = 27001,
  kSkinButtonRow = 27005,
  kSkinStepFontCurrent = 27006,
  kSkinStepFontOther = 27007,
  kSkinStepMargins = 27008,
  kSkinStepText = 27009,
  kSkinTextBack = 27010,
  kSkinTextNext = 27011,
  kSkinTextHelp = 27012,
  kSkinTextCancel = 27013,
  kSkinTextFinish = 27014,
  kSkinBandLayout = 27017,  // + band index
  kSkinWidthGrid = 27021,
  kSkinHeightGrid = 27022,
  kSkinBandBitmap = 27024,  // + band index
  kSkinStepCurrent = 27028,
  kSkinStepOther = 27029,
  kSkinMark = 25008,  // the mark alone, on black: the banner's under high contrast
};
// Where the mark sits on the banner's picture.
constexpr plat::POINT kBannerMarkAt{13, 8};

// The colour is read at each call, so a changed system colour shows at the next painting. The
// brush belongs to this function and has to be deleted here, or each painting would leak one.
void FillSysColour(plat::HDC dc, const plat::RECT& r, int index) {
  const plat::HBRUSH brush = plat::CreateSolidBrush(plat::GetSysColor(index));
  plat::FillRect(dc, &r, brush);
  plat::DeleteObject(brush);
}

// The mask keeps high bits of low out of the upper half: low 5 and high 2 give 0x20005.
plat::LPARAM MakeLong(uint32_t low, uint32_t high) {
  return static_cast<plat::LPARAM>((high << 16) | (low & 0xFFFF));
}

const StretchInfo& Stretch() { return StretchInfo::GetDefault(); }

// The messages are posted, not sent, so the windows handle them later from the message loop and
// not inside this call.
void PostToDescendants(plat::HWND parent, uint32_t message) {
  for (plat::HWND child : plat::EnumChildWindows(parent)) {
    plat::PostMessage(child, message, 0, 0);
    PostToDescendants(child, message);
  }
}

// The process stack holds WizardProcessFrame pointers, while Step is called through the WizardStep
// face, so the object has to be queried for it.
FacePtr<WizardStep> StepFaceOf(WizardProcessFrame* process) {
  FacePtr<WizardStep> step;
  step.QueryFace(FacePtr<WizardProcessFrame>(process));
  return step;
}

}  // namespace

// ---- steps view ----

StepsView::~StepsView() { Destroy(); }

// Stops at the first item that cannot be read, leaving the earlier ones in place. The item size
// comes from the current step's bitmap and is used for the other steps as well, so both are drawn
// at the same size.
bool StepsView::Load(plat::HINSTANCE module) {
  if (!mCurrentBmp.Load(kSkinStepCurrent, module, Stretch(), false)) return false;
  if (!mOtherBmp.Load(kSkinStepOther, module, Stretch(), false)) return false;
  mItemSize = mCurrentBmp.GetSize();
  if (!mCurrentFont.Create(dlg::LoadString(module, kSkinStepFontCurrent).c_str())) return false;
  if (!mOtherFont.Create(dlg::LoadString(module, kSkinStepFontOther).c_str())) return false;
  int top = 0, spacing = 0, bottom = 0;
  if (std::sscanf(dlg::LoadString(module, kSkinStepMargins).c_str(), "%d,%d,%d", &top, &spacing, &bottom) !=
      3)
    return false;
  mTopMargin = Stretch().ScaleY(top);
  mSpacing = Stretch().ScaleY(spacing);
  mBottomMargin = Stretch().ScaleY(bottom);
  // The skin string must hold three numbers to be accepted, although only the first two are used.
  int x = 0, y = 0, unused = 0;
  if (std::sscanf(dlg::LoadString(module, kSkinStepText).c_str(), "%d,%d,%d", &x, &y, &unused) != 3)
    return false;
  mTextPoint = plat::POINT{Stretch().ScaleX(x), Stretch().ScaleY(y)};
  return true;
}

// Needs the item size from Load and has to run before Create, which takes its rectangle from here.
// The view is one item wide and ends where the page area begins: with inner.left 150 and items 140
// wide it spans 10 to 150.
void StepsView::Layout(const plat::RECT& inner) {
  mRect = plat::RECT{inner.left - mItemSize.cx, inner.top, inner.left, inner.bottom};
  mFit = StepsThatFit(mRect.bottom - mRect.top, mTopMargin, mSpacing, mBottomMargin, mItemSize.cy);
  mFirstVisible = 0;
}

plat::HWND StepsView::Create(plat::HWND parent) {
  mhWnd = dlg::CreateChild(parent, "STATIC", mRect, BaseString(""),
                           plat::WS_CHILD | plat::WS_VISIBLE | plat::WS_CLIPSIBLINGS | plat::WS_CLIPCHILDREN,
                           0, 0);
  if (!mhWnd) return 0;
  // The object pointer is stored before the window procedure is replaced, so Proc finds it from
  // its first message on. The old procedure is kept because Proc passes on to it what it does not
  // handle itself.
  plat::SetWindowLongPtr(mhWnd, plat::GWLP_USERDATA, reinterpret_cast<intptr_t>(this));
  mpStaticProc = reinterpret_cast<plat::WNDPROC>(
      plat::SetWindowLongPtr(mhWnd, plat::GWLP_WNDPROC, reinterpret_cast<intptr_t>(&StepsView::Proc)));
  return mhWnd;
}

void StepsView::Destroy() {
  // The window may already be gone, since a parent destroys its children with itself. Clearing the
  // pointer first sends the messages that arrive during destruction to the default procedure and
  // not to this object.
  if (mhWnd && plat::IsWindow(mhWnd)) {
    plat::SetWindowLongPtr(mhWnd, plat::GWLP_USERDATA, 0);
    plat::DestroyWindow(mhWnd);
  }
  mhWnd = 0;
}

void StepsView::SetSteps(const std::vector<BaseString>& titles, int current) {
  mTitles = titles;
  const int count = static_cast<int>(mTitles.size());
  // A negative index keeps the previous step. The result is then held within the list: index 5
  // with three titles becomes 2, and an empty list gives -1, no current step.
  if (current >= 0) mCurrent = current;
  if (mCurrent >= count) mCurrent = count - 1;
  mFirstVisible = 0;
  Repaint();
}

void StepsView::SetCurrent(uint32_t index) {
  const auto count = static_cast<uint32_t>(mTitles.size());
  // The comparison is unsigned, so an index past the end, however large, selects the last step;
  // with no titles the result is -1.
  mCurrent = index < count ? static_cast<int>(index) : static_cast<int>(count) - 1;
  mFirstVisible = StepsFirstVisible(mCurrent, mFirstVisible, mFit);
  Repaint();
}

void StepsView::Repaint() {
  mFirstVisible = StepsFirstVisible(mCurrent, mFirstVisible, mFit);
  // Before Create the new state is only stored, and the first painting picks it up. Afterwards
  // UpdateWindow paints at once instead of waiting for the message queue to run empty.
  if (!mhWnd) return;
  plat::InvalidateRect(mhWnd, nullptr, true);
  plat::UpdateWindow(mhWnd);
}

plat::LRESULT StepsView::Proc(plat::HWND hwnd, uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  auto* self = reinterpret_cast<StepsView*>(plat::GetWindowLongPtr(hwnd, plat::GWLP_USERDATA));
  if (!self) return plat::DefWindowProc(hwnd, message, wParam, lParam);
  // Claims the background as erased without painting it. Paint draws only the items over what is
  // there, except under high contrast, where it fills the whole area itself.
  if (message == plat::WM_ERASEBKGND) return 1;
  if (message == plat::WM_PAINT) {
    self->Paint();
    return 0;
  }
  return plat::CallWindowProc(self->mpStaticProc, hwnd, message, wParam, lParam);
}

void StepsView::Paint() {
  plat::PAINTSTRUCT ps{};
  auto dc = static_cast<plat::HDC>(plat::BeginPaint(mhWnd, &ps));
  mFirstVisible = StepsFirstVisible(mCurrent, mFirstVisible, mFit);
  if (dc) {
    plat::SetBkMode(dc, plat::TRANSPARENT);
    // Under high contrast the skin's items give way to the system's colours:
    // the current step highlighted, the others as plain text.
    const bool highContrast = plat::IsHighContrast();
    if (highContrast) {
      plat::RECT all{};
      plat::GetClientRect(mhWnd, &all);
      FillSysColour(dc, all, plat::COLOR_BTNFACE);
    }
    int y = mTopMargin;
    // The loop runs to the last title without stopping at mFit; rows below the window are clipped.
    // With top margin 10, items of 20 and spacing 5, the rows start at 10, 35, 60 and so on.
    for (int i = mFirstVisible; i < static_cast<int>(mTitles.size()); ++i) {
      const bool current = i == mCurrent;
      // Titles other than the current one start one pixel further left.
      const int textX = current ? mTextPoint.x : mTextPoint.x - 1;
      const plat::RECT at{textX, y + mTextPoint.y, 0, 0};
      const Font& font = current ? mCurrentFont : mOtherFont;
      if (highContrast) {
        if (current)
          FillSysColour(dc, plat::RECT{0, y, mItemSize.cx, y + mItemSize.cy}, plat::COLOR_HIGHLIGHT);
        font.DrawAt(dc, at, mTitles[i].c_str(),
                    plat::GetSysColor(current ? plat::COLOR_HIGHLIGHTTEXT : plat::COLOR_BTNTEXT));
      } else {
        (current ? mCurrentBmp : mOtherBmp).Draw(dc, plat::POINT{0, y}, mItemSize);
        font.DrawAt(dc, at, mTitles[i].c_str());
      }
      y += mSpacing + mItemSize.cy;
    }
  }
  plat::EndPaint(mhWnd, &ps);
}

// ---- frame ----

WizardDialogImpl::WizardDialogImpl()
    : dlg::Dialog(kFrameTemplate, Module::GetInstance()),
      mBGColor(kInitialBackground),
      mInterruptMessage(plat::RegisterWindowMessage(kWizardInterruptMessage)) {}

WizardDialogImpl::~WizardDialogImpl() { mStepsView.Destroy(); }

// Reads each skin item on its own, so one that fails keeps its default and does not stop the rest.
// It has to run before mLayout.Initial, which works from the band sizes set here.
void WizardDialogImpl::LoadSkin() {
  mhSkin = dlg::GetResourceModule();
  const plat::HINSTANCE m = mhSkin;
  uint32_t colour = 0;
  // The text is one hexadecimal number used directly as a COLORREF, whose lowest byte is red: "ff"
  // would be pure red, not blue.
  const bool colourRead = std::sscanf(dlg::LoadString(m, kSkinBackground).c_str(), "%x", &colour) == 1;
  TRACE_ASSERT(colourRead);
  if (colourRead) mBGColor = colour;

  ButtonMetrics b;
  // The numbers go into a local copy that is taken over only when all eight were read, so a string
  // that breaks off halfway cannot leave a mix of skin values and defaults.
  const bool rowRead = std::sscanf(dlg::LoadString(m, kSkinButtonRow).c_str(), "%d,%d;%d,%d,%d,%d;%d,%d",
                                   &b.minOnSides, &b.minBetween, &b.sideSpace, &b.space01, &b.space12,
                                   &b.space23, &b.vertiBefore, &b.vertiAfter) == 8;
  TRACE_ASSERT(rowRead);
  if (rowRead) {
    const StretchInfo& s = Stretch();
    for (int* v : {&b.minOnSides, &b.minBetween, &b.sideSpace, &b.space01, &b.space12, &b.space23})
      *v = s.ScaleX(*v);
    b.vertiBefore = s.ScaleY(b.vertiBefore);
    b.vertiAfter = s.ScaleY(b.vertiAfter);
    mLayout.metrics = b;
  }

  mTextBack = dlg::LoadString(m, kSkinTextBack);
  mTextNext = dlg::LoadString(m, kSkinTextNext);
  mTextHelp = dlg::LoadString(m, kSkinTextHelp);
  mTextCancel = dlg::LoadString(m, kSkinTextCancel);
  mTextFinish = dlg::LoadString(m, kSkinTextFinish);

  for (int i = 0; i < kBandCount; ++i) {
    // A band the skin lacks counts as 0 x 0 and is not drawn.
    mLayout.bands[i].bitmap =
        mBands[i].Load(kSkinBandBitmap + i, m, Stretch(), false) ? mBands[i].GetSize() : plat::SIZE{0, 0};
    Bitmap::RepeatInfo info;
    bool stretchRead = info.Parse(dlg::LoadString(m, kSkinBandLayout + i).c_str());
    if (stretchRead) {
      info.Scale(Stretch());
      // Validity is checked after scaling because the scaled numbers are the ones used for
      // drawing.
      stretchRead = info.IsValid();
    }
    TRACE_ASSERT(stretchRead);
    if (stretchRead) mStretch[i] = info;
  }
  // A grid that does not parse, or would divide by zero, keeps the plain one.
  const bool widthGrid = ParseGrid(dlg::LoadString(m, kSkinWidthGrid).c_str(), Stretch(), true,
                                   mLayout.rightDiv, mLayout.rightMod);
  TRACE_ASSERT(widthGrid);
  const bool heightGrid = ParseGrid(dlg::LoadString(m, kSkinHeightGrid).c_str(), Stretch(), false,
                                    mLayout.bottomDiv, mLayout.bottomMod);
  TRACE_ASSERT(heightGrid);
  // The result is not checked here; PaintBackground tests the handle before it draws the mark.
  mMark.Load(kSkinMark, m, Stretch(), false);
  const bool stepsLoaded = mStepsView.Load(m);
  TRACE_ASSERT(stepsLoaded);
}

int WizardDialogImpl::Run(plat::HWND parent, WizardProcessFrame* process) {
  TRACE_ASSERT(process != 0);
  if (!process) throw Error(ERROR_GENERAL, BaseString("The wizard has no process."));
  // The root and the layout have to be in place before DoModal, because WM_INITDIALOG arrives
  // inside that call and uses both. The value returned is the code given to EndDialog:
  // kWizardFinished, IDCANCEL, or -2 after an error.
  mpRoot = process;
  LoadSkin();
  mLayout.Initial();
  mStepsView.Layout(mLayout.inner);
  return DoModal(parent, 0);
}

void WizardDialogImpl::SetUp() {
  // This mark lets a wizard opened over this one recognise its owner in PlaceFrame.
  plat::SetWindowLongPtr(mhWnd, plat::GWLP_USERDATA, kFrameMark);
  TRACE_ASSERT(plat::GetWindowLongPtr(mhWnd, plat::GWLP_HINSTANCE) ==
               reinterpret_cast<intptr_t>(Module::GetInstance()));
  mStepsView.Create(mhWnd);
  // The buttons start with an empty rectangle and get their place from LayoutButtons. That call
  // also changes the client height, so SizeToClient comes after it, and PlaceFrame comes last
  // because centring needs the final window size.
  const plat::RECT none{0, 0, 0, 0};
  mhBack = dlg::CreateChild(mhWnd, "BUTTON", none, mTextBack, kButtonStyle, 0, kIdcBtnBack);
  mhNext = dlg::CreateChild(mhWnd, "BUTTON", none, mTextNext, kButtonStyle, 0, kIdcBtnNext);
  mhHelp = dlg::CreateChild(mhWnd, "BUTTON", none, mTextHelp, kButtonStyle, 0, kIdcBtnHelp);
  mhCancel = dlg::CreateChild(mhWnd, "BUTTON", none, mTextCancel, kButtonStyle, 0, plat::IDCANCEL);
  LayoutButtons();
  SizeToClient();
  PlaceFrame();
}

void WizardDialogImpl::PlaceFrame() {
  const auto owner = static_cast<plat::HWND>(plat::GetWindowLongPtr(mhWnd, plat::GWLP_HWNDPARENT));
  // User data alone could match by chance in another module's window, so the instance handle has
  // to match too.
  if (owner && plat::GetWindowLongPtr(owner, plat::GWLP_USERDATA) == kFrameMark &&
      plat::GetWindowLongPtr(owner, plat::GWLP_HINSTANCE) ==
          reinterpret_cast<intptr_t>(Module::GetInstance())) {
    TRACE(3, "    parent is also wizard, taking his place ...");
    // From here the first WM_PAINT hides the owner and EndDialog shows it again.
    mOverParent = true;
    plat::RECT r{};
    plat::GetWindowRect(owner, &r);
    plat::SetWindowPos(mhWnd, 0, r.left, r.top, 0, 0, plat::SWP_NOSIZE | plat::SWP_NOZORDER);
    return;
  }
  const plat::RECT work = plat::GetWorkArea();
  plat::RECT around = work;
  if (owner && plat::IsWindowVisible(owner) && !plat::IsIconic(owner)) plat::GetWindowRect(owner, &around);
  plat::RECT r{};
  plat::GetWindowRect(mhWnd, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  int x = around.left + ((around.right - around.left) - w) / 2;
  int y = around.top + ((around.bottom - around.top) - h) / 2;
  // Moves the centred frame back into the work area. With a work area of 0 to 1920, an owner at
  // 1800 that is 400 wide and a frame of 500, x is 1750 and becomes 1420. A frame wider than the
  // work area keeps its left edge visible, because the outer max wins.
  x = std::max(work.left, std::min(x, work.right - w));
  y = std::max(work.top, std::min(y, work.bottom - h));
  plat::SetWindowPos(mhWnd, 0, x, y, 0, 0, plat::SWP_NOSIZE | plat::SWP_NOZORDER);
}

void WizardDialogImpl::LayoutButtons() {
  const int bw = Stretch().ScaleX(kButtonWidth), bh = Stretch().ScaleY(kButtonHeight);
  const ButtonRow row = mLayout.LayoutButtons(bw, bh);
  const plat::HWND buttons[] = {mhBack, mhNext, mhHelp, mhCancel};
  for (int i = 0; i < 4; ++i)
    if (buttons[i]) plat::MoveWindow(buttons[i], row.x[i], row.y, bw, bh, true);
}

void WizardDialogImpl::SizeToClient() {
  plat::RECT wr{}, cr{};
  plat::GetWindowRect(mhWnd, &wr);
  plat::GetClientRect(mhWnd, &cr);
  // The difference between window and client size is what borders and caption take. A window 406
  // wide with a client width of 400 needs 506 for a client width of 500.
  plat::SetWindowPos(mhWnd, 0, 0, 0, mLayout.client.cx + (wr.right - wr.left - cr.right),
                     mLayout.client.cy + (wr.bottom - wr.top - cr.bottom),
                     plat::SWP_NOMOVE | plat::SWP_NOZORDER);
}

void WizardDialogImpl::Fail(const Error& error) {
  TRACE(0, "%s: %s(%08x)", "    !!! exception caught", error.Format().c_str(), error.GetCode());
  // The error is stored before the dialog ends, so it is already in place when DoModal returns.
  SetError(error);
  EndDialog(-2);
}

void WizardDialogImpl::Start() {
  // While this counter is above zero, UpdateButtons lets errors pass, so they reach the handler
  // below and the wizard is ended in one place.
  ++mNavigating;
  try {
    SetError(Error());
    StartProcess(mpRoot, kWizardForward);
    plat::HWND focus = 0;
    if (mpCurrentDialog && mpCurrentDialog->GetWindow())
      focus = plat::GetNextDlgTabItem(mpCurrentDialog->GetWindow(), 0, false);
    // Focus goes to the page's first tab stop, or to Next when the page has none.
    if (!focus) focus = mhNext;
    plat::SetFocus(focus);
    TRACE(3, "    Current focus: %08x", focus);
  } catch (const Error& e) {
    Fail(e);
  }
  --mNavigating;
}

void WizardDialogImpl::StartProcess(WizardProcessFrame* process, int direction) {
  TRACE_ASSERT(process != 0);
  if (!process) throw Error(ERROR_GENERAL, BaseString("No wizard process to start."));
  // The cast is unchecked: a process that does not derive from WizardProcessImpl must not get
  // here.
  auto* impl = static_cast<WizardProcessImpl*>(process);
  if (!impl->IsInitialised()) {
    process->Init();
    impl->SetInitialised();
  }
  // The process is pushed before it is entered because Continue can already show a page, and
  // ShowPage and the button update work on the stack.
  mProcessStack.push_back(process);
  process->OnEnter(direction);
  if (!process->Continue(direction)) {
    TRACE(0, "    !!! THROWING EXCEPTION : There is no page in the current wizard");
    throw Error(ERROR_WIZARD_NO_PAGE, BaseString("There is no page in current wizard."), true);
  }
}

void WizardDialogImpl::ShowPage(BaseFace* page, int direction) {
  FacePtr<BaseFace> pageFace(page);
  FacePtr<DialogFace> dialogPage;
  dialogPage.QueryFace(pageFace);
  FacePtr<WizardPageBaseFace> baseFace;
  baseFace.QueryFace(pageFace);
  TRACE_ASSERT(dialogPage != 0);
  TRACE_ASSERT(baseFace != 0);
  TRACE_ASSERT(!mProcessStack.empty());
  if (!dialogPage || !baseFace) throw Error(ERROR_GENERAL, BaseString("No page to show."));
  auto* pageImpl = static_cast<WizardPageBaseImpl*>(baseFace.Get());

  // The flags are cleared before OnEnter, so buttons hidden for the previous page come back while
  // those the new page hides on entry stay hidden.
  mHideBack = mHideNext = mHideHelp = mHideCancel = false;
  bool autoAdvance = false;
  // A page that is already current is not entered again and gets no Step.
  if (pageImpl == mpCurrentPage) return;

  // The window is created at the first showing only. Pages left behind are hidden, not destroyed,
  // so going back finds their controls as they were.
  if (!dialogPage->GetWindow() && !dialogPage->Create(mhWnd, 0)) {
    TRACE(0, "    !!! THROWING EXCEPTION : failed to create wizard page");
    dlg::ThrowLastError();
  }
  const plat::HWND pageWnd = dialogPage->GetWindow();
  if (!pageWnd) {
    TRACE(0, "    !!! THROWING EXCEPTION : failed to create wizard page");
    dlg::ThrowLastError();
  }
  if (!pageImpl->IsInitialised()) {
    pageImpl->Initialize();
    pageImpl->SetInitialised();
  }
  // The page is entered while the old one is still current and visible, so an error thrown here
  // leaves mpCurrentPage and mpCurrentDialog unchanged. The caption is read afterwards and so
  // includes a title set on entry.
  pageImpl->OnEnter(direction, autoAdvance);
  if (mpCurrentPage) mpCurrentPage->Step(direction);

  std::string caption = plat::GetWindowText(pageWnd);
  if (caption.size() > kMaxCaption) caption.resize(kMaxCaption);
  const bool captionSet = plat::SetWindowText(mhWnd, caption);
  TRACE_ASSERT(captionSet);

  // The page becomes a control of the frame, fitted into the page area.
  const auto style = static_cast<uint32_t>(plat::GetWindowLongPtr(pageWnd, plat::GWL_STYLE));
  const uint32_t childStyle = (style & ~kPageStylesRemoved) | kPageStylesAdded;
  if (childStyle != style) plat::SetWindowLongPtr(pageWnd, plat::GWL_STYLE, childStyle);
  const auto exStyle = static_cast<uint32_t>(plat::GetWindowLongPtr(pageWnd, plat::GWL_EXSTYLE));
  plat::SetWindowLongPtr(pageWnd, plat::GWL_EXSTYLE,
                         (exStyle & ~plat::WS_EX_DLGMODALFRAME) | plat::WS_EX_CONTROLPARENT);
  if (plat::GetParent(pageWnd) != mhWnd || !plat::IsChild(mhWnd, pageWnd)) plat::SetParent(pageWnd, mhWnd);
  // Changed style bits affect the window's border only after SWP_FRAMECHANGED; position, size and
  // order stay as they are.
  plat::SetWindowPos(pageWnd, 0, 0, 0, 0, 0,
                     plat::SWP_NOMOVE | plat::SWP_NOSIZE | plat::SWP_NOZORDER | plat::SWP_FRAMECHANGED);
  plat::RECT pageClient{};
  plat::GetClientRect(pageWnd, &pageClient);
  // A resized page area moves the button row and sets a new client height, so the buttons are
  // placed first and the window is then sized to the result.
  if (mLayout.AdjustToPage(pageClient.right, pageClient.bottom)) {
    LayoutButtons();
    SizeToClient();
    plat::InvalidateRect(mhWnd, nullptr, true);
  }
  const plat::RECT& in = mLayout.inner;
  const bool moved = plat::MoveWindow(pageWnd, in.left, in.top, in.right - in.left, in.bottom - in.top, true);
  TRACE_ASSERT(moved);
  // The new page is shown before the old one is hidden, so the page area is not left empty in
  // between.
  plat::ShowWindow(pageWnd, plat::SW_SHOW);

  if (mpCurrentDialog) {
    TRACE_ASSERT(mpCurrentDialog->GetWindow() != 0);
    plat::ShowWindow(mpCurrentDialog->GetWindow(), plat::SW_HIDE);
  }
  mpCurrentPage = pageImpl;
  mpCurrentDialog = dialogPage.Get();

  if (autoAdvance) {
    for (plat::HWND b : {mhHelp, mhCancel, mhBack, mhNext}) {
      plat::EnableWindow(b, false);
      plat::ShowWindow(b, plat::SW_HIDE);
    }
    bool handled = false;
    const int result = pageImpl->OnAutoAdvance(direction, handled);
    if (!handled) {
      const int id = result == kWizardForward ? kIdcBtnNext : kIdcBtnBack;
      // The command is posted, so the navigation that led here finishes first. Calling OnNext
      // directly would nest one navigation inside another before the first had dealt with its
      // process stack.
      if (!plat::PostMessage(mhWnd, plat::WM_COMMAND, static_cast<plat::WPARAM>(id), 0)) {
        TRACE(0, id == kIdcBtnNext ? "    !!! THROWING EXCEPTION : failed to post WM_COMMAND, IDC_BTN_NEXT"
                                   : "    !!! THROWING EXCEPTION : failed to post WM_COMMAND, IDC_BTN_BACK");
        dlg::ThrowLastError();
      }
    }
  }
  UpdateButtonsNow();
}

void WizardDialogImpl::SetSteps(const std::vector<BaseString>& titles, int current) {
  // Only the outermost process controls the steps list; calls made while a nested process is on
  // the stack are ignored.
  if (mProcessStack.size() > 1) return;
  mStepsView.SetSteps(titles, current);
}

void WizardDialogImpl::SetCurrentStep(uint32_t index) {
  if (mProcessStack.size() > 1) return;
  mStepsView.SetCurrent(index);
}

void WizardDialogImpl::ShowButton(plat::HWND button, bool show, bool& hideFlag) {
  plat::EnableWindow(button, show);
  plat::ShowWindow(button, show ? plat::SW_SHOW : plat::SW_HIDE);
  // The flag is written on every call, those from UpdateButtonsNow included. A Back button hidden
  // at the beginning therefore stays hidden until ShowBack(true) or the next page clears the flag.
  hideFlag = !show;
}

void WizardDialogImpl::ShowCancel(bool show) {
  TRACE_ASSERT(mhCancel != 0);
  ShowButton(mhCancel, show, mHideCancel);
}
void WizardDialogImpl::ShowHelp(bool show) {
  TRACE_ASSERT(mhHelp != 0);
  ShowButton(mhHelp, show, mHideHelp);
}
void WizardDialogImpl::ShowBack(bool show) {
  TRACE_ASSERT(mhBack != 0);
  ShowButton(mhBack, show, mHideBack);
}
void WizardDialogImpl::ShowNext(bool show) {
  TRACE_ASSERT(mhNext != 0);
  ShowButton(mhNext, show, mHideNext);
}

void WizardDialogImpl::UpdateButtons() {
  // During navigation the error is left to the handler in Start, OnNext or OnBack.
  if (mNavigating) {
    UpdateButtonsNow();
    return;
  }
  // A page's own call: a process's error ends the wizard with it instead of
  // reaching the window system.
  try {
    UpdateButtonsNow();
  } catch (const Error& e) {
    Fail(e);
  }
}

void WizardDialogImpl::UpdateButtonsNow() {
  // The wizard is at its beginning or end only if every process on the stack says so. A nested
  // process on its first page inside a root that is past its own still gives begin = false, so
  // Back is shown.
  bool begin = true, end = true;
  for (auto it = mProcessStack.rbegin(); it != mProcessStack.rend(); ++it)
    if (!(*it)->IsOnBegining()) {
      begin = false;
      break;
    }
  ShowBack(!(begin || mHideBack));
  for (auto it = mProcessStack.rbegin(); it != mProcessStack.rend(); ++it)
    if (!(*it)->IsOnEnd()) {
      end = false;
      break;
    }
  ShowNext(!mHideNext);
  plat::SetWindowText(mhNext, (end ? mTextFinish : mTextNext).c_str());
  if (mHideHelp)
    ShowHelp(false);
  else
    ShowHelp(!mProcessStack.empty() && !mProcessStack.back()->GetHelpFile().IsEmpty());
  ShowCancel(!mHideCancel);
}

void WizardDialogImpl::SetText(const BaseString& text) {
  dlg::Dialog::SetText(text);
  if (mhWnd) plat::SetWindowText(mhWnd, text.c_str());
}

void WizardDialogImpl::OnNext() {
  ++mNavigating;
  try {
    if (mpCurrentPage && mpCurrentPage->OnNext()) {
      TRACE_ASSERT(!mProcessStack.empty());
      // A process with no further page gets its Step, is popped, and the one below is asked to
      // continue. With a root and one nested process, the end of the nested one moves the root on;
      // when the root has nothing left either, the stack is empty and the wizard is finished.
      while (!mProcessStack.empty()) {
        WizardProcessFrame* top = mProcessStack.back();
        if (top->Continue(kWizardForward)) break;
        StepFaceOf(top)->Step(kWizardForward);
        mProcessStack.pop_back();
      }
      if (mProcessStack.empty()) EndDialog(kWizardFinished);
    }
  } catch (const Error& e) {
    Fail(e);
  }
  --mNavigating;
}

void WizardDialogImpl::OnBack() {
  ++mNavigating;
  try {
    if (mpCurrentPage && mpCurrentPage->OnBack()) {
      TRACE_ASSERT(!mProcessStack.empty());
      while (!mProcessStack.empty()) {
        WizardProcessFrame* top = mProcessStack.back();
        // Unlike in OnNext, the last process is not popped: if the root cannot go back either, the
        // wizard stays on its current page.
        if (top->Continue(kWizardBackward) || mProcessStack.size() == 1) break;
        StepFaceOf(top)->Step(kWizardBackward);
        mProcessStack.pop_back();
      }
    }
  } catch (const Error& e) {
    Fail(e);
  }
  --mNavigating;
}

void WizardDialogImpl::OnCancel() {
  TRACE_ASSERT(mpCurrentPage != 0);
  TRACE_ASSERT(!mProcessStack.empty());
  // The page's or a process's error ends the wizard with it instead of
  // reaching the window system.
  try {
    // The page is asked first, then the processes from the innermost outwards. Each can refuse and
    // keep the wizard open, so the dialog ends only once all have agreed.
    if (mpCurrentPage && !mpCurrentPage->QueryCancel()) return;
    while (!mProcessStack.empty()) {
      if (!mProcessStack.back()->OnCancel()) return;
      mProcessStack.pop_back();
    }
    EndDialog(plat::IDCANCEL);
  } catch (const Error& e) {
    Fail(e);
  }
}

void WizardDialogImpl::OnHelp() {
  try {
    // A page that returns true has dealt with the request itself. Otherwise the help file comes
    // from the page's own process, with a topic number derived from the page's dialog id.
    if (!mpCurrentPage || mpCurrentPage->OnHelp()) return;
    const uint32_t context = kWizardHelpContextBase + mpCurrentPage->GetDialogId();
    WizardProcessImpl* process = mpCurrentPage->GetProcessOrNull();
    TRACE_ASSERT(process != 0);
    if (!process) return;
    const BaseString file = process->GetHelpFile();
    if (!file.IsEmpty()) plat::WinHelp(mhWnd, file.c_str(), plat::HELP_CONTEXT, context);
  } catch (const Error& e) {
    Fail(e);
  }
}

uint32_t WizardDialogImpl::GetDefId() const {
  const plat::HWND focus = plat::GetFocus();
  if (focus && plat::IsChild(mhWnd, focus) &&
      (plat::SendMessage(focus, plat::WM_GETDLGCODE, 0, 0) & plat::DLGC_BUTTON)) {
    // The button code alone is not enough, since check boxes and radio buttons can report it too.
    // The types are values within a mask and not single bits, so they are compared after masking.
    // Enter thus presses a focused push button and otherwise Next.
    const auto type =
        static_cast<uint32_t>(plat::GetWindowLongPtr(focus, plat::GWL_STYLE)) & plat::BS_TYPEMASK;
    if (type == plat::BS_PUSHBUTTON || type == plat::BS_DEFPUSHBUTTON || type == plat::BS_OWNERDRAW)
      return static_cast<uint32_t>(plat::GetDlgCtrlID(focus));
  }
  return kIdcBtnNext;
}

void WizardDialogImpl::EndDialog(int code) {
  // The owner reappears where this frame stands now, in its own size, so the wizard seems to stay
  // in place even if the user moved it. This comes before the dialog ends, while its rectangle can
  // still be read.
  if (mOverParent && mParentHidden) {
    const auto owner = static_cast<plat::HWND>(plat::GetWindowLongPtr(mhWnd, plat::GWLP_HWNDPARENT));
    TRACE_ASSERT(owner != 0);
    plat::RECT r{}, rParent{};
    if (owner && plat::GetWindowRect(mhWnd, &r) && plat::GetWindowRect(owner, &rParent)) {
      plat::MoveWindow(owner, r.left, r.top, rParent.right - rParent.left, rParent.bottom - rParent.top,
                       false);
      plat::ShowWindow(owner, plat::SW_SHOW);
    }
    mParentHidden = false;
  }
  dlg::Dialog::EndDialog(code);
}

void WizardDialogImpl::PaintBackground(plat::HDC dc) {
  const plat::RECT all{0, 0, mLayout.client.cx, mLayout.client.cy};
  if (plat::IsHighContrast()) {
    // Every surface takes the system's colour: the skin's bands (banner,
    // steps column, the strips beside and under the page) are not drawn;
    // the banner keeps the skin's mark alone.
    FillSysColour(dc, all, plat::COLOR_BTNFACE);
    const Band& top = mLayout.bands[kBandTop];
    if (mMark.GetHandle() && top.bitmap.cx > 0 && top.bitmap.cy > 0)
      mMark.DrawTransparent(dc,
                            plat::POINT{top.position.x + kBannerMarkAt.x, top.position.y + kBannerMarkAt.y});
    return;
  }
  const plat::HBRUSH brush = plat::CreateSolidBrush(mBGColor);
  plat::FillRect(dc, &all, brush);
  for (int i = 0; i < kBandCount; ++i) {
    const Band& b = mLayout.bands[i];
    // The test uses the bitmap's size because AdjustToPage gives even a missing band a drawn size
    // along the page area.
    if (b.bitmap.cx <= 0 || b.bitmap.cy <= 0) continue;
    mBands[i].DrawRepeat(dc, b.position, b.drawn, mStretch[i], false);
  }
  if (const plat::HPALETTE palette = mBands[kBandLeft].GetPalette()) {
    plat::SelectPalette(dc, palette, false);
    plat::RealizePalette(dc);
  }
  plat::DeleteObject(brush);
}

bool WizardDialogImpl::ProcessMessage(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam,
                                      plat::LRESULT& result) {
  // The number is assigned at run time and so cannot be a case label. Zero means registration
  // failed and must not match a message numbered 0.
  if (mInterruptMessage != 0 && message == mInterruptMessage) {
    EndDialog(plat::IDCANCEL);
    result = 0;
    return true;
  }
  switch (message) {
    case plat::WM_INITDIALOG:
      SetUp();
      Start();
      // Returning 0 tells the dialog manager to leave the focus where Start put it.
      result = 0;
      return true;
    case plat::WM_ERASEBKGND:
      PaintBackground(static_cast<plat::HDC>(wParam));
      result = 1;
      return true;
    case plat::WM_PAINT:
      // The owner stays visible until this frame paints for the first time, so no gap shows
      // between the two. The flag makes this happen once and tells EndDialog to undo it.
      if (mOverParent && !mParentHidden) {
        const auto owner = static_cast<plat::HWND>(plat::GetWindowLongPtr(mhWnd, plat::GWLP_HWNDPARENT));
        TRACE_ASSERT(owner != 0);
        if (owner) plat::ShowWindow(owner, plat::SW_HIDE);
        mParentHidden = true;
      }
      return false;  // the default painting goes on
    case plat::WM_SYSCOLORCHANGE:
      // The system sends this message to top-level windows only, so the controls and pages learn
      // of new colours through this call.
      PostToDescendants(mhWnd, plat::WM_SYSCOLORCHANGE);
      return false;
    case plat::DM_GETDEFID:
      result = MakeLong(GetDefId(), plat::DC_HASDEFID);
      return true;
    case plat::WM_HELP:
      OnHelp();
      result = 0;
      return true;
    case kWizardPageCancelMessage:
      // Ends the wizard without asking the page or the processes, unlike the Cancel button, which
      // goes through OnCancel.
      EndDialog(plat::IDCANCEL);
      result = 0;
      return true;
    case plat::WM_COMMAND:
      // Only the low word, the control's id, is used, so the commands posted by ShowPage arrive
      // just as clicks do.
      switch (static_cast<int>(wParam & 0xFFFF)) {
        case kIdcBtnNext:
          OnNext();
          return true;
        case kIdcBtnBack:
          OnBack();
          return true;
        case kIdcBtnHelp:
          OnHelp();
          return true;
        case plat::IDCANCEL:
          OnCancel();
          return true;
        default:
          break;
      }
      break;
    default:
      break;
  }
  return PaletteMessageMap::ProcessWindowMessage(mhWnd, message, wParam, lParam, result, 0);
}

}  // namespace wiz
