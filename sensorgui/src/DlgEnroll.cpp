/*
 * Runs a modal window as a state machine on a one-shot timer: OnStep kills the step timer and acts
 * on mState, and the steps pick the next state and arm the timer again through Next. Hints from
 * the servant's Capture pass through mRuns, which decides when a swipe counts and when the finger
 * is off again. MERGING is the exception: it waits for the merge clip's stop notification, after
 * which CONSOLIDATING polls for the result. Paint, run from WM_ERASEBKGND, turns mState, mLastHint
 * and mResult into text and pictures, so a state change shows only after a repaint.
 */
#include "DlgEnroll.h"

#include "ClassManager.h"
#include "Module.h"
#include "Trace.h"
#include "plat/uictl.h"

TRACE_MODULE("sensorgui");

namespace sensorgui {
namespace {

constexpr int kTemplate = 101;
constexpr uint32_t kBmpBackground = 112;
constexpr uint32_t kStrBackgroundLayout = 521;
// Entry n is drawn while n swipes are done: 161 at 0, 163 at 1, 165 at 2. This array and mProgress
// hold three entries each, so kSwipesNeeded must not grow past 3 without them.
constexpr uint32_t kBmpProgress[3] = {161, 163, 165};
constexpr int kSwipesNeeded = EnrollRuns::kSwipesNeeded;
// The finger clip's window and the merge control's place holder.
constexpr int kClipWidth = 86;
constexpr int kClipHeight = 110;
constexpr int kMergeSize = 10;
constexpr int kTitleHeight = 40;
constexpr int kHintHeight = 50;
constexpr int kHintMargin = 10;
constexpr int kBottomMargin = 7;
constexpr uint32_t kZoom = 100;
// A failed consolidation's result stays up this long; the finger clip
// starts again this often.
constexpr uint32_t kShowFailure = 3000;
constexpr uint32_t kReplayEvery = 10000;

constexpr char kTitle[] = "Swipe your finger three times to enroll.";
constexpr char kInstruction[] =
    "To use the fingerprint reader, place your fingertip on the small circle above the reader, then apply "
    "light pressure and swipe your finger across the reader in one smooth motion.";
constexpr char kAlreadyEnrolled[] = "This finger is already enrolled.";
constexpr char kConsolidationFailed[] = "Consolidation failed.";
constexpr char kConsolidationSuccess[] = "Consolidation success.";
constexpr uint32_t kAlreadyEnrolledResult = 3;

// One font for every enrolment dialog of the process, made at the first.

plat::RECT At(plat::POINT p, int w, int h) { return plat::RECT{p.x, p.y, p.x + w, p.y + h}; }

}  // namespace

// Loads what needs no window, because OnInitDialog takes its sizes and positions from these
// bitmaps and resources.
DlgEnrollQxVerImpl::DlgEnrollQxVerImpl() : dlg::Dialog(kTemplate, SensorResModule()) {
  mRes.Load(mhResource);
  mBackground.Load(kBmpBackground, mhResource, StretchInfo::GetDefault());
  Bitmap::RepeatInfo info;
  // A layout string that does not parse leaves mRepeat at its default. IsValid is asked after
  // Scale because the scaled numbers are the ones DrawRepeat gets.
  if (info.Parse(dlg::LoadString(mhResource, kStrBackgroundLayout).c_str())) {
    info.Scale(StretchInfo::GetDefault());
    // A layout with a zero divisor would divide by zero: the plain one stays.
    if (info.IsValid()) mRepeat = info;
  }
  for (int i = 0; i < kSwipesNeeded; ++i)
    mProgress[i].Load(kBmpProgress[i], mhResource, StretchInfo::GetNotChanging());
  mFingerClip = SensorResPath("EnrFOn.avi");
  mMergeClip = SensorResPath("EnrMerge.avi");
  SharedFont<DlgEnrollQxVerImpl>(mhResource);
}

DlgEnrollQxVerImpl::~DlgEnrollQxVerImpl() = default;

// The steps cannot work without a servant: if none is set, the first OnStep throws and the dialog
// ends with -2.
void DlgEnrollQxVerImpl::SetServant(const FacePtr<BaseFace>& servant) {
  mpServant = ServantOf<ZerEd::EnrollServant>(servant);
}

void DlgEnrollQxVerImpl::SetProperties(const Properties& values) { mRuns.Configure(values); }

void DlgEnrollQxVerImpl::DoModal() {
  TRACE_SCOPE(3, "DlgEnrollQxVerImpl::RunModal");
  FacePtr<ClientCaptionDialogGetter> getter(BaseString("CID_CaptionDialog"), IdHost::GetBinding());
  // Without a caption window the dialog still runs, owned by nobody.
  FacePtr<ClientCaptionDialog> caption = getter->Get();
  const plat::HWND owner = caption ? caption->GetParent(true) : 0;
  // The result tells how the dialog closed: 1 after a successful enrolment, kCancelId after
  // Cancel, -2 after an Error in a step.
  const int result = dlg::Dialog::DoModal(owner, 0);
  TRACE_ASSERT(result == 1 &&
               "DialogImpl<DlgEnrollQxVerImpl>::DoModal( pCaptionDlgGetter->Get()->GetParent() ) == 1");
}

plat::HWND DlgEnrollQxVerImpl::MakeStatic(const plat::RECT& rect, const BaseString& text, uint32_t align) {
  return dlg::CreateChild(mhWnd, "STATIC", rect, text, plat::WS_CHILD | plat::WS_VISIBLE | align, 0, -1);
}

void DlgEnrollQxVerImpl::OnInitDialog() {
  // Read once, so the background, the pictures and the fonts keep one look for the dialog's life;
  // WM_CTLCOLORSTATIC asks again at each message.
  mSkinned = !dlg::IsHighContrast();
  plat::MCIWndRegisterClass();
  // No file is given here, as Start opens the clip. MCIWNDF_NOERRORDLG keeps a clip that fails
  // from raising a message box of its own.
  mhFinger = plat::MCIWndCreate(
      mhWnd, Module::GetInstance(),
      plat::WS_CHILD | plat::MCIWNDF_NOPLAYBAR | plat::MCIWNDF_NOMENU | plat::MCIWNDF_NOERRORDLG, nullptr);
  if (mhFinger) {
    const auto style = plat::GetWindowLongPtr(mhFinger, plat::GWL_STYLE);
    plat::SetWindowLongPtr(mhFinger, plat::GWL_STYLE, style & ~static_cast<intptr_t>(plat::WS_BORDER));
  }
  const plat::POINT clip = mRes.Point(kPtFingerClip);
  plat::SetWindowPos(mhFinger, 0, clip.x, clip.y, kClipWidth, kClipHeight,
                     plat::SWP_NOZORDER | plat::SWP_NOACTIVATE);
  plat::MCIWndSetZoom(mhFinger, kZoom);

  mhMerge = plat::GetDlgItem(mhWnd, kMergeControl);
  const plat::POINT merge = mRes.Point(kPtMergeClip);
  plat::SetWindowPos(mhMerge, 0, merge.x, merge.y, kMergeSize, kMergeSize,
                     plat::SWP_NOZORDER | plat::SWP_NOACTIVATE);

  const int width = mBackground.GetSize().cx;
  const plat::POINT title = mRes.Point(kPtTitle);
  const int progressWidth = mProgress[0].GetSize().cx;
  // Centres the title over the progress picture by mirroring its left edge. With the progress at x
  // 100, 80 wide, and the title at x 20, the right edge is 200 + 80 - 20 = 260: both edges lie 120
  // from the centre at 140.
  const int titleRight = 2 * mRes.Point(kPtProgress).x + progressWidth - title.x;
  mhTitle = MakeStatic(plat::RECT{title.x, title.y, titleRight, title.y + kTitleHeight}, BaseString(kTitle),
                       plat::SS_CENTER);
  const plat::POINT size = mRes.Point(kPtInstructionSize);
  mhInstruction =
      MakeStatic(At(mRes.Point(kPtInstruction), size.x, size.y), BaseString(kInstruction), plat::SS_LEFT);
  const plat::POINT hint = mRes.Point(kPtHint);
  mhHint = MakeStatic(plat::RECT{hint.x, hint.y, width - kHintMargin, hint.y + kHintHeight},
                      GetQualityMessage(kHintNoFinger), plat::SS_CENTER);
  // Under high contrast, or when the shared font has no handle, the texts take the dialog's own
  // font instead.
  const plat::HFONT shared = SharedFont<DlgEnrollQxVerImpl>(mhResource).GetHandle();
  const plat::LRESULT font = mSkinned && shared ? static_cast<plat::LRESULT>(shared)
                                                : plat::SendMessage(mhWnd, plat::WM_GETFONT, 0, 0);
  for (plat::HWND h : {mhTitle, mhInstruction, mhHint})
    plat::SendMessage(h, plat::WM_SETFONT, static_cast<plat::WPARAM>(font), 0);

  const plat::SIZE button = ButtonSize();
  const plat::POINT cancel = mRes.Point(kPtCancel);
  // The resource's x is an offset from the background's right edge to the button's. With a width
  // of 400, x -10 and a button 75 wide, left is 315 and the button ends at 390.
  const int left = width + cancel.x - button.cx;
  mhCancel = dlg::CreateChild(mhWnd, "BUTTON", At(plat::POINT{left, cancel.y}, button.cx, button.cy),
                              mRes.CancelText(), plat::WS_CHILD | plat::WS_TABSTOP | plat::BS_PUSHBUTTON, 0,
                              kCancelId);
  plat::ShowWindow(mhCancel, plat::SW_SHOW);

  // The client area is the background's width and ends below Cancel; the
  // window is centred in the work area.
  const int clientHeight = cancel.y + button.cy + kBottomMargin;
  plat::RECT wr{};
  plat::RECT cr{};
  plat::GetWindowRect(mhWnd, &wr);
  plat::GetClientRect(mhWnd, &cr);
  // A client rectangle starts at 0, so window width minus cr.right is the frame's share. A window
  // 406 wide with a client of 400 has 6 of frame, and a background of 500 then needs a window of
  // 506.
  const int ww = width + (wr.right - wr.left - cr.right);
  const int wh = clientHeight + (wr.bottom - wr.top - cr.bottom);
  plat::RECT area{};
  if (!plat::SystemParametersInfo(plat::SPI_GETWORKAREA, 0, &area, 0))
    area = plat::RECT{0, 0, plat::GetSystemMetrics(plat::SM_CXSCREEN),
                      plat::GetSystemMetrics(plat::SM_CYSCREEN)};
  plat::SetWindowPos(mhWnd, 0, (area.left + area.right - ww) / 2, (area.top + area.bottom - wh) / 2, ww, wh,
                     plat::SWP_NOZORDER | plat::SWP_NOACTIVATE);

  // Comes after the children are made: Start uses mhFinger and mhMerge, and the repaint it asks
  // for leads to Paint, which writes to mhHint.
  Start();
  mNotifications.Register(mhWnd);
}

void DlgEnrollQxVerImpl::Start() {
  mRuns.Restart();
  mState = CAPTURING;
  mResult = 0;
  mLastHint = kHintNoFinger;
  // The merge clip is opened ahead of its use and kept hidden; StepWaitLift shows and plays it
  // after the last swipe.
  plat::SendMessage(mhMerge, plat::ACM_OPEN, 0, reinterpret_cast<plat::LPARAM>(mMergeClip.c_str()));
  plat::ShowWindow(mhMerge, plat::SW_HIDE);
  Repaint();
  plat::MCIWndOpen(mhFinger, mFingerClip.c_str());
  plat::MCIWndSetRepeat(mhFinger, true);
  plat::MCIWndSetZoom(mhFinger, kZoom);
  // Placed again after the open, because an MCIWnd without MCIWNDF_NOAUTOSIZEWINDOW takes on the
  // size of the image it loads.
  const plat::POINT clip = mRes.Point(kPtFingerClip);
  plat::SetWindowPos(mhFinger, 0, clip.x, clip.y, kClipWidth, kClipHeight,
                     plat::SWP_NOZORDER | plat::SWP_NOACTIVATE);
  mShowPicture = false;
  PlayFinger();
  plat::SetTimer(mhWnd, kReplayTimer, kReplayEvery, nullptr);
  Next(kStepSoon);
}

// Setting a timer whose id is already running replaces it, so at most one step is pending and the
// last call decides the delay.
void DlgEnrollQxVerImpl::Next(uint32_t ms) { plat::SetTimer(mhWnd, kStepTimer, ms, nullptr); }

void DlgEnrollQxVerImpl::PlayFinger() {
  plat::ShowWindow(mhFinger, plat::SW_SHOW);
  plat::MCIWndPlay(mhFinger);
}

void DlgEnrollQxVerImpl::CloseFinger() {
  if (mhFinger) plat::MCIWndClose(mhFinger);
}

void DlgEnrollQxVerImpl::OnStep() {
  // A window timer repeats until it is killed. Killing it first means a state that does not call
  // Next gets no further step, which is how MERGING stays idle.
  plat::KillTimer(mhWnd, kStepTimer);
  TRACE(4, "OnTimer: state %i, current %i", int(mState), int(mRuns.Swipes()));
  try {
    // A dialog run without its servant ends with an error, not a crash.
    if (!mpServant) throw Error(ERROR_GENERAL, BaseString("The sensor dialog has no servant."));
    switch (mState) {
      case CAPTURING:
        StepCapturing();
        InvalidatePictures();
        return;
      case WAIT_LIFT:
        StepWaitLift();
        InvalidatePictures();
        return;
      case CONSOLIDATING:
        StepConsolidating();
        return;
      case SUCCEEDED:
        CloseFinger();
        EndDialog(1);
        return;
      case FAILED:
        // Reached when the failure has been shown for kShowFailure. The swipes start again from
        // none, and the replay timer that the last good swipe stopped is armed anew.
        Next(kStepSoon);
        mRuns.Restart();
        mState = CAPTURING;
        plat::ShowWindow(mhMerge, plat::SW_HIDE);
        PlayFinger();
        plat::SetTimer(mhWnd, kReplayTimer, kReplayEvery, nullptr);
        Repaint();
        return;
      case SHOWING_HINT:
        // Makes no capture and no repaint, so the hint's picture stays until the next step has a
        // fresh image to judge.
        mState = CAPTURING;
        Next(kStepSoon);
        return;
      default:
        TRACE_FORCED_ASSERT();
        return;
    }
  } catch (const Error& e) {
    // An Error ends here instead of unwinding through the window procedure. The steps call the
    // servant before they call Next, so after a throw no step timer is armed.
    TRACE(2, "DlgEnrollQxVerImpl::OnTimer: %s(%08x)", e.GetText().c_str(), e.GetCode());
    CloseFinger();
    SetError(e);
    EndDialog(-2);
  }
}

void DlgEnrollQxVerImpl::StepCapturing() {
  mLastHint = mpServant->Capture(&mCaptureOut1, &mCaptureOut2);
  // mRuns is told every hint, bad ones too, as it tracks runs of good images and not single ones.
  const bool offer = mRuns.GoodRunEnds(mLastHint);
  if (mLastHint == kHintGood) {
    // Without this the replay timer could bring the finger clip back while a swipe is being read.
    plat::KillTimer(mhWnd, kReplayTimer);
    if (!offer) {
      Next(kStepSoon);
      return;
    }
    // A refused swipe leaves the state at CAPTURING, so the same swipe is tried again; an accepted
    // one must first see the finger lifted.
    if (mpServant->Accept()) mState = WAIT_LIFT;
    Next(kStepShowResult);
    return;
  }
  if (mLastHint == kHintNoFinger) {
    mShowPicture = false;
    plat::ShowWindow(mhFinger, plat::SW_SHOW);
    Next(kStepPoll);
    return;
  }
  // What is left are the bad images. The clip makes room for the hint's picture, and the replay
  // period is started afresh so that the clip returns a full kReplayEvery after this hint.
  plat::MCIWndStop(mhFinger);
  plat::ShowWindow(mhFinger, plat::SW_HIDE);
  plat::KillTimer(mhWnd, kReplayTimer);
  mShowPicture = true;
  mState = SHOWING_HINT;
  Next(kStepShowResult);
  plat::SetTimer(mhWnd, kReplayTimer, kReplayEvery, nullptr);
}

void DlgEnrollQxVerImpl::StepWaitLift() {
  mLastHint = mpServant->Capture(&mCaptureOut1, &mCaptureOut2);
  if (!mRuns.Lifted(mLastHint)) {
    // No finger seen, yet mRuns does not call it lifted: look again at the polling pace. A finger
    // still on the reader is checked at the kStepSoon pace.
    Next(mLastHint == kHintNoFinger ? kStepPoll : kStepSoon);
    return;
  }
  if (!mRuns.AllSwipes()) {
    mShowPicture = false;
    PlayFinger();
    plat::SetTimer(mhWnd, kReplayTimer, kReplayEvery, nullptr);
    mState = CAPTURING;
    Next(kStepPoll);
    return;
  }
  mpServant->Enroll();
  // Must be set before the play starts, since OnMergeStopped ignores a stop in any other state. No
  // Next follows: the clip's end drives the dialog from here.
  mState = MERGING;
  mShowPicture = true;
  plat::ShowWindow(mhFinger, plat::SW_HIDE);
  plat::KillTimer(mhWnd, kReplayTimer);
  // The clip plays once, from frame 0 to 0xFFFF, which stands for the last frame.
  plat::ShowWindow(mhMerge, plat::SW_SHOW);
  // The merge clip's end moves on to the consolidation; a clip that cannot
  // play must not leave the dialog waiting for an end that never comes.
  if (!plat::SendMessage(mhMerge, plat::ACM_PLAY, 1, plat::MakeLong(0, 0xFFFF))) {
    TRACE(2, "DlgEnrollQxVerImpl: the merge clip does not play");
    OnMergeStopped();
  }
}

void DlgEnrollQxVerImpl::StepConsolidating() {
  mResult = mpServant->GetEnrollResult();
  // The servant is still working; the state stays and the question is asked again.
  if (mResult == kNoResult) {
    Next(kStepResultPoll);
    return;
  }
  if (mResult == 0) {
    mState = SUCCEEDED;
    Next(kStepShowResult);
  } else {
    mState = FAILED;
    // The merge clip's last frame shows a merged finger; it would cover the
    // failure's picture, drawn at the same place.
    plat::ShowWindow(mhMerge, plat::SW_HIDE);
    Next(kShowFailure);
  }
  Repaint();
}

void DlgEnrollQxVerImpl::OnReplay() {
  // Has to run before mShowPicture is cleared: with the flag off, the hint picture's area would be
  // left out and the old picture kept.
  InvalidatePictures();
  mShowPicture = false;
  PlayFinger();
}

void DlgEnrollQxVerImpl::OnMergeStopped() {
  // Only the play the third swipe started counts; a stop at any other time
  // must not poll for a result that belongs to no consolidation.
  if (mState != MERGING) return;
  mState = CONSOLIDATING;
  Repaint();
  Next(kStepSoon);
}

void DlgEnrollQxVerImpl::OnCancel() {
  plat::KillTimer(mhWnd, kReplayTimer);
  CloseFinger();
  EndDialog(kCancelId);
}

void DlgEnrollQxVerImpl::OnDestroy() {
  // Both timers go with the window, whichever way the dialog ended.
  plat::KillTimer(mhWnd, kStepTimer);
  plat::KillTimer(mhWnd, kReplayTimer);
  mNotifications.Unregister();
}

// Redraws only the areas that change between steps. The erase flag is essential, as all drawing is
// done in WM_ERASEBKGND, and UpdateWindow makes it happen before the call returns.
void DlgEnrollQxVerImpl::InvalidatePictures() {
  if (mShowPicture) {
    const plat::RECT r = At(mRes.Point(kPtPicture), mRes.PictureSize().cx, mRes.PictureSize().cy);
    plat::InvalidateRect(mhWnd, &r, true);
  }
  // The first progress bitmap's size stands for all of them.
  const plat::SIZE p = mProgress[0].GetSize();
  const plat::RECT r = At(mRes.Point(kPtProgress), p.cx, p.cy);
  plat::InvalidateRect(mhWnd, &r, true);
  plat::UpdateWindow(mhWnd);
}

void DlgEnrollQxVerImpl::Repaint() {
  plat::RedrawWindow(mhWnd, nullptr, nullptr, plat::RDW_INVALIDATE | plat::RDW_ERASE | plat::RDW_UPDATENOW);
}

// Draws into an offscreen surface, background first, then the pictures. It also sets the hint
// text, so the text follows mState. WAIT_LIFT, MERGING and CONSOLIDATING fall to the default: they
// keep the text that is there and draw no picture.
void DlgEnrollQxVerImpl::Paint(plat::HDC target) {
  OffscreenPaint paint(mhWnd, target);
  const plat::HDC dc = paint.Dc();
  if (mSkinned) {
    mBackground.DrawRepeat(dc, plat::POINT{0, 0}, paint.Size(), mRepeat, true);
  } else {
    FillSystemFace(dc, paint.Size());
  }
  uint32_t picture = 0;
  switch (mState) {
    case CAPTURING:
      SetTextIfChanged(mhHint, GetQualityMessage(mLastHint));
      break;
    case SHOWING_HINT:
      SetTextIfChanged(mhHint, GetQualityMessage(mLastHint));
      if (mLastHint != kHintNoFinger) picture = HintPicture(mLastHint);
      break;
    case SUCCEEDED:
      SetTextIfChanged(mhHint, BaseString(kConsolidationSuccess));
      break;
    case FAILED:
      SetTextIfChanged(
          mhHint, BaseString(mResult == kAlreadyEnrolledResult ? kAlreadyEnrolled : kConsolidationFailed));
      picture = EnrollResultPicture(mResult);
      break;
    default:
      break;
  }
  if (const Bitmap* b = picture ? mRes.Picture(picture) : nullptr)
    DrawPicture(dc, *b, mRes.Point(kPtPicture), mSkinned);
  // Once all swipes are done the count is past the last index, so no progress picture is drawn.
  const int32_t swipes = mRuns.Swipes();
  if (swipes >= 0 && swipes < kSwipesNeeded)
    DrawPicture(dc, mProgress[swipes], mRes.Point(kPtProgress), mSkinned);
}

bool DlgEnrollQxVerImpl::ProcessMessage(uint32_t message, plat::WPARAM wParam, plat::LPARAM,
                                        plat::LRESULT& result) {
  switch (message) {
    case plat::WM_INITDIALOG:
      OnInitDialog();
      result = 1;
      return true;
    case plat::WM_TIMER:
      if (wParam == kStepTimer) OnStep();
      if (wParam == kReplayTimer) OnReplay();
      result = 0;
      return true;
    case plat::WM_ERASEBKGND:
      Paint(static_cast<plat::HDC>(wParam));
      result = 1;
      return true;
    case plat::WM_CTLCOLORSTATIC:
      // Returning false leaves the system's own colours in place for high contrast.
      if (dlg::IsHighContrast()) return false;
      result = mColours.Colour(static_cast<plat::HDC>(wParam));
      return true;
    case plat::WM_COMMAND:
      // A high word of 0 is a button click; the merge control reports through the same message
      // with ACN_STOP.
      if (plat::LoWord(wParam) == kCancelId && plat::HiWord(wParam) == 0) {
        OnCancel();
      } else if (plat::LoWord(wParam) == kMergeControl && plat::HiWord(wParam) == plat::ACN_STOP) {
        OnMergeStopped();
      }
      result = 0;
      return true;
    case plat::WM_DESTROY:
      OnDestroy();
      return false;
    default:
      return false;
  }
}

}  // namespace sensorgui
