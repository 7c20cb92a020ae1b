/*
 * Shows a contents dialog that works through one servant, one timer step at a time. OnInitDialog
 * only lays out the window; Start arms the first step, and OnStep then captures, asks for a match,
 * polls for its result and shows it. A match ends the dialog with 1, while a failure waits for the
 * finger to be lifted and captures again. Paint derives text and picture from mState, mLastHint
 * and mMatchResult, so steps repaint after changing them. Apart from this, device messages set
 * mDeviceChanged, which OnDestroy passes on through a named event.
 */
#include "DlgMatch.h"

#include <algorithm>

#include "Trace.h"
#include "plat/named.h"

TRACE_MODULE("sensorgui");

namespace sensorgui {
namespace {

constexpr int kTemplate = 102;
constexpr uint32_t kBmpBackground = 111;
constexpr int kHintMargin = 20;
constexpr int kHintHeight = 20;

constexpr char kMatched[] = "Finger matched.";
constexpr char kMatchFailed[] = "Match failed.";

}  // namespace

DlgMatchQxVerImpl::DlgMatchQxVerImpl() : dlg::ContentsDialogImpl(kTemplate, SensorResModule()) {
  mRes.Load(mhResource);
  mBackdrop.Load(kBmpBackground, mhResource, StretchInfo::GetDefault());
  SharedFont<DlgMatchQxVerImpl>(mhResource);
}

DlgMatchQxVerImpl::~DlgMatchQxVerImpl() = default;

void DlgMatchQxVerImpl::SetServant(const FacePtr<BaseFace>& servant) {
  mpServant = ServantOf<ZerEd::MatchServant>(servant);
}

void DlgMatchQxVerImpl::OnInitDialog() {
  TRACE_SCOPE(3, "DlgMatchQxVerImpl::OnInitDialog");
  mSkinned = !dlg::IsHighContrast();
  const plat::SIZE background = mBackdrop.GetSize();
  const plat::SIZE good = mRes.PictureSize();
  plat::SIZE scaled = good;
  StretchInfo::GetDefault().Apply(scaled);
  // Centres the picture across the background and, downwards, within the height a scaled picture
  // would take. With y 40, a picture 100 high and a scaled height of 150, it is drawn at 40 + 25 =
  // 65.
  mPicturePoint =
      plat::POINT{(background.cx - good.cx) / 2, mRes.Point(kPtMatchPicture).y + (scaled.cy - good.cy) / 2};

  const plat::SIZE button = ButtonSize();
  std::vector<plat::SIZE> sizes;
  // The buttons are made unplaced and without WS_VISIBLE; they are shown once the row is laid out,
  // so they do not flash in the corner.
  const plat::RECT none{0, 0, button.cx, button.cy};
  for (size_t i = 0; i < mCaptions.size(); ++i) {
    // The id carries the caption's index: the first caption gets 20, the third 22. OnCommand
    // checks against the same range.
    mExtraButtons.push_back(dlg::CreateChild(mhWnd, "BUTTON", none, mCaptions[i],
                                             plat::WS_CHILD | plat::WS_TABSTOP | plat::BS_PUSHBUTTON, 0,
                                             kFirstExtraId + static_cast<int>(i)));
    sizes.push_back(button);
  }
  mhCancel = dlg::CreateChild(mhWnd, "BUTTON", none, mRes.CancelText(),
                              plat::WS_CHILD | plat::WS_TABSTOP | plat::BS_PUSHBUTTON, 0, kCancelId);
  sizes.push_back(button);
  const std::vector<plat::RECT> row = LayoutButtonRow(sizes, background.cx, mRes.Point(kPtButtonRow).y);
  for (size_t i = 0; i < row.size(); ++i) {
    // The row follows the order of sizes, with Cancel pushed last, so the index after the extra
    // buttons is Cancel's.
    const plat::HWND h = i < mExtraButtons.size() ? mExtraButtons[i] : mhCancel;
    const plat::RECT& r = row[i];
    plat::SetWindowPos(h, 0, r.left, r.top, r.right - r.left, r.bottom - r.top,
                       plat::SWP_NOZORDER | plat::SWP_NOACTIVATE);
    plat::ShowWindow(h, plat::SW_SHOW);
  }

  const plat::POINT hint = mRes.Point(kPtMatchHint);
  mhHint = dlg::CreateChild(
      mhWnd, "STATIC", plat::RECT{hint.x, hint.y, hint.x + background.cx - kHintMargin, hint.y + kHintHeight},
      GetQualityMessage(kHintNoFinger), plat::WS_CHILD | plat::WS_VISIBLE | plat::SS_CENTER, 0, -1);
  const plat::HFONT shared = SharedFont<DlgMatchQxVerImpl>(mhResource).GetHandle();
  if (mSkinned && shared) plat::SendMessage(mhHint, plat::WM_SETFONT, static_cast<plat::WPARAM>(shared), 0);

  // Only the size is set; SWP_NOMOVE leaves the position alone.
  plat::SetWindowPos(mhWnd, 0, 0, 0, background.cx, background.cy,
                     plat::SWP_NOMOVE | plat::SWP_NOZORDER | plat::SWP_NOACTIVATE);
  mNotifications.Register(mhWnd);
}

void DlgMatchQxVerImpl::Start(InterruptibleMessageLoop*) {
  InvalidatePicture();
  // The first step is armed here and not in OnInitDialog, so no capture is made before the caption
  // window calls Start.
  Next(kStepSoon);
}

void DlgMatchQxVerImpl::EndDialog(int result) {
  // No step may reach the servant once the dialog's end is on its way.
  if (mhWnd) plat::KillTimer(mhWnd, kStepTimer);
  dlg::ContentsDialogImpl::EndDialog(result);
}

void DlgMatchQxVerImpl::Next(uint32_t ms) { plat::SetTimer(mhWnd, kStepTimer, ms, nullptr); }

void DlgMatchQxVerImpl::InvalidatePicture() {
  const plat::SIZE s = mRes.PictureSize();
  const plat::RECT r{mPicturePoint.x, mPicturePoint.y, mPicturePoint.x + s.cx, mPicturePoint.y + s.cy};
  // The erase flag is needed because Paint runs from WM_ERASEBKGND; UpdateWindow then draws at
  // once.
  plat::InvalidateRect(mhWnd, &r, true);
  plat::UpdateWindow(mhWnd);
}

void DlgMatchQxVerImpl::OnStep() {
  TRACE_SCOPE(4, "DlgMatchQxVerImpl::OnTimer, ID: %i", int(kStepTimer));
  // Window timers repeat, so each step stops its own and arms the next with Next; ending states
  // simply do not.
  plat::KillTimer(mhWnd, kStepTimer);
  try {
    // A dialog run without its servant ends with an error, not a crash.
    if (!mpServant) throw Error(ERROR_GENERAL, BaseString("The sensor dialog has no servant."));
    switch (mState) {
      case CAPTURING:
        mLastHint = mpServant->Capture(&mCaptureOut1, &mCaptureOut2);
        // Painted before Match is called, so the good image's hint is on screen while the servant
        // is busy; the second call below shows the matching state.
        InvalidatePicture();
        if (mLastHint == kHintGood) {
          mpServant->Match();
          mState = MATCHING;
          InvalidatePicture();
          Next(kStepSoon);
        } else {
          // A bad image's hint stays up for kStepShowResult before the next capture replaces it;
          // with no finger there is nothing to read, and polling goes on.
          Next(mLastHint == kHintNoFinger ? kStepPoll : kStepShowResult);
        }
        return;
      case WAIT_LIFT:
        mLastHint = mpServant->Capture(&mCaptureOut1, &mCaptureOut2);
        // Entered only after a failed match: capturing resumes once the finger is off, so a
        // resting finger is not matched over and over.
        if (mLastHint == kHintNoFinger) mState = CAPTURING;
        InvalidatePicture();
        Next(kStepPoll);
        return;
      case MATCHING:
        mMatchResult = mpServant->GetMatchResult();
        if (mMatchResult == kNoResult) {
          Next(kStepResultPoll);
          return;
        }
        // Result 0 is a match; anything else but kNoResult is a failure.
        mState = mMatchResult == 0 ? MATCHED : FAILED;
        InvalidatePicture();
        Next(kStepShowResult);
        return;
      case MATCHED:
        EndDialog(1);
        return;
      case FAILED:
        // Nothing is repainted here, so the failure stays visible for a second kStepShowResult,
        // until the WAIT_LIFT step redraws.
        Next(kStepShowResult);
        mState = WAIT_LIFT;
        return;
      default:
        TRACE_FORCED_ASSERT();
        return;
    }
  } catch (const Error& e) {
    TRACE(2, "DlgMatchQxVerImpl::OnTimer: %s(%08x)", e.GetText().c_str(), e.GetCode());
    // The error is stored before the dialog ends, and EndDialog kills any step timer.
    SetError(e);
    EndDialog(-2);
  }
}

void DlgMatchQxVerImpl::Paint(plat::HDC target) {
  TRACE_SCOPE(4, "DlgMatchQxVerImpl::OnEraseBackground");
  OffscreenPaint paint(mhWnd, target);
  const plat::HDC dc = paint.Dc();
  if (mSkinned) {
    mBackdrop.Draw(dc, plat::POINT{0, 0});
  } else {
    FillSystemFace(dc, paint.Size());
  }
  BaseString text;
  uint32_t picture = 0;
  switch (mState) {
    case CAPTURING:
      text = GetQualityMessage(mLastHint);
      picture = HintPicture(mLastHint);
      break;
    case MATCHED:
    case FAILED:
      text = BaseString(mMatchResult == 0 ? kMatched : kMatchFailed);
      picture = MatchResultPicture(mMatchResult);
      break;
    default:
      text = BaseString("");
      // WAIT_LIFT and MATCHING have no hint or result of their own to show, so the picture is
      // chosen by state.
      picture = MatchStatePicture(mState);
      break;
  }
  SetTextIfChanged(mhHint, text);
  // A null bitmap means no picture, and the background alone is shown.
  if (const Bitmap* b = mRes.Picture(picture)) DrawPicture(dc, *b, mPicturePoint, mSkinned);
}

void DlgMatchQxVerImpl::OnCommand(int id) {
  if (id == kCancelId) {
    TRACE_SCOPE(3, "DlgMatchQxVerImpl::OnCancel");
    EndDialog(kCancelId);
    return;
  }
  TRACE(3, "DlgMatchQxVerImpl::OnClick ID=%i", id);
  // With two captions the ids 20 and 21 end the dialog, each with its own id as the result; 22 is
  // ignored.
  if (id >= kFirstExtraId && id < kFirstExtraId + static_cast<int>(mCaptions.size())) EndDialog(id);
}

plat::LRESULT DlgMatchQxVerImpl::OnDeviceChange(plat::WPARAM event, plat::LPARAM data) {
  TRACE_SCOPE(3, "DlgMatchQxVerImpl::OnDeviceChange, WPARAM %i", int(event));
  // Other events may carry no device header in data, so they are left before it is read.
  if (event != plat::DBT_DEVICEARRIVAL && event != plat::DBT_DEVICEREMOVECOMPLETE) return 0;
  const auto* header = reinterpret_cast<const plat::DEV_BROADCAST_HDR*>(data);
  if (!header) return 0;
  TRACE(3, "Device type %i", int(header->dbch_devicetype));
  TRACE(3, "WM_DEVICECHANGE: %s", event == plat::DBT_DEVICEARRIVAL ? "INSERT" : "REMOVE");
  // The header's type decides which larger structure data really is, so it is tested before each
  // cast.
  if (header->dbch_devicetype == plat::DBT_DEVTYP_DEVICEINTERFACE) {
    const auto* d = reinterpret_cast<const plat::DEV_BROADCAST_DEVICEINTERFACE*>(data);
    TRACE(3, "Device name %s", d->dbcc_name);
    if (IsSensorInterfacePath(d->dbcc_name)) {
      mDeviceChanged = true;
    } else {
      TRACE(3, "Not our device");
    }
  } else if (header->dbch_devicetype == plat::DBT_DEVTYP_DEVNODE) {
    const auto* d = reinterpret_cast<const plat::DEV_BROADCAST_DEVNODE*>(data);
    TRACE(3, "Device devnode 0x%x", unsigned(d->dbcd_devnode));
    // Zeroed and one longer than the longest id: if the lookup fails the id stays empty, and the
    // terminator below holds for an id of full length.
    char id[plat::kMaxDeviceId + 1] = {};
    plat::CM_Get_Device_IDA(d->dbcd_devnode, id, sizeof id, 0);
    id[plat::kMaxDeviceId] = 0;
    TRACE(3, "Device ID: %s", id);
    if (IsSensorDeviceId(id)) {
      uint32_t status = 0;
      uint32_t problem = 0;
      const plat::CONFIGRET r = plat::CM_Get_DevNode_Status(&status, &problem, d->dbcd_devnode, 0);
      TRACE(3, "CM_Get_DevNode_Status: %i (0x%x), 0x%x, 0x%x", int(r), unsigned(r), status, problem);
      // A node that no longer exists, or one that reports a problem code, does not count as a
      // change.
      if (r != plat::CR_NO_SUCH_DEVNODE && problem == 0) mDeviceChanged = true;
    } else {
      TRACE(3, "Not our device");
    }
  }
  return 0;
}

void DlgMatchQxVerImpl::OnDestroy() {
  TRACE_SCOPE(3, "DlgMatchQxVerImpl::OnDestroy");
  plat::KillTimer(mhWnd, kStepTimer);
  mNotifications.Unregister();
  // The event is touched only when a sensor came or went, and the flag is cleared first so that
  // one change is signalled once.
  if (!mDeviceChanged) return;
  mDeviceChanged = false;
  std::unique_ptr<plat::NamedEvent> event = plat::NamedEvent::Open(kChangeDeviceEvent);
  if (!event) {
    // An event that cannot be opened is only traced; closing the dialog goes on.
    TRACE(3, "DlgMatchQxVerImpl::OnDestroy: Open event error %i", int(plat::GetLastError()));
    return;
  }
  event->Set();
}

bool DlgMatchQxVerImpl::ProcessMessage(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam,
                                       plat::LRESULT& result) {
  switch (message) {
    case plat::WM_INITDIALOG:
      OnInitDialog();
      result = 1;
      return true;
    case plat::WM_TIMER:
      // Only the step timer is handled here; other ids are reported as unhandled.
      if (wParam != kStepTimer) return false;
      OnStep();
      result = 0;
      return true;
    case plat::WM_ERASEBKGND:
      Paint(static_cast<plat::HDC>(wParam));
      result = 1;
      return true;
    case plat::WM_CTLCOLORSTATIC: {
      if (dlg::IsHighContrast()) return false;
      TRACE_SCOPE(4, "DlgMatchQxVerImpl::OnCtlColorStatic");
      result = mColours.Colour(static_cast<plat::HDC>(wParam));
      return true;
    }
    case plat::WM_COMMAND:
      // A non-zero high word is a control notification other than a click, which must not end the
      // dialog.
      if (plat::HiWord(wParam) != 0) return false;
      OnCommand(plat::LoWord(wParam));
      result = 0;
      return true;
    case plat::WM_DEVICECHANGE:
      result = OnDeviceChange(wParam, lParam);
      return true;
    case plat::WM_DESTROY:
      // False lets the default handling of the destruction run as well.
      OnDestroy();
      return false;
    default:
      return dlg::ContentsDialogImpl::ProcessMessage(message, wParam, lParam, result);
  }
}

}  // namespace sensorgui
