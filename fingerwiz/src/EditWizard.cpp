/*
 * Runs the finger editing wizard: a page with two hands on which fingers are enrolled and deleted,
 * followed by an optional power-on page. The process receives its servants first, builds the pages
 * in Init and then moves between them in Continue. On the hands page the list, the button and the
 * mouse all lead to one selected finger, and a click ends in Toggle, which calls the servant and
 * reads the enrolled fingers back. Painting draws from that cached list and the selection, so both
 * must be current before the window is invalidated.
 */
#include "EditWizard.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "ClassManager.h"
#include "CountedObject.h"
#include "Error.h"
#include "HandsGeometry.h"
#include "TbxPage.h"
#include "Trace.h"
#include "dlgkit/CaptionEnd.h"
#include "dlgkit/DialogBase.h"
#include "dlgkit/DlgFaces.h"
#include "fingerwiz/FingerWizFaces.h"
#include "gui/Bitmap.h"
#include "plat/gfx.h"
#include "plat/module.h"
#include "plat/uidlg.h"
#include "wizframe/WizardImpl.h"

TRACE_MODULE("PgHands");

namespace fingerwiz {
namespace {

constexpr int kDialogHands = 27115;
constexpr int kFingerList = 27116;
constexpr int kEnrollButton = 27117;
constexpr uint32_t kStrTitle = 27100;
constexpr uint32_t kStrFirstFinger = 27101;
constexpr uint32_t kStrNoneEnrolled = 27111;
constexpr uint32_t kStrEnroll = 27112;
constexpr uint32_t kStrDelete = 27113;
constexpr uint32_t kStrWillDelete = 27114;
constexpr uint32_t kStrInitialItem = 27115;
constexpr uint32_t kStrFirstRect = 27120;
constexpr uint32_t kStrFirstCentre = 27130;
constexpr uint32_t kStrLeftOrigin = 27140;
constexpr uint32_t kStrRightOrigin = 27141;
constexpr uint32_t kStrMarkOffset = 27142;
constexpr uint32_t kSkinCaption = 23503;
constexpr uint32_t kBmpLeftHand = 104;
constexpr uint32_t kBmpRightHand = 105;
constexpr uint32_t kBmpMark = 108;
constexpr uint32_t kBmpCursor = 109;
constexpr int kDefaultInitialItem = 3;
constexpr uint32_t kMbError = 16;
constexpr uint32_t kMbYesNoQuestion = 36;
constexpr int kIdYes = 6;
constexpr int kCursorBelowCentre = 30;

// Looks the module up by an address inside it, so that strings and pictures come from this library
// and not from the program that loaded it. The static keeps the result after the first call.
plat::HINSTANCE OwnModule() {
  static const plat::HINSTANCE module = plat::ModuleOfAddress(reinterpret_cast<const void*>(&OwnModule));
  return module;
}

BaseString Text(uint32_t id) { return dlg::LoadString(OwnModule(), id); }

// The common dialogs' message box; -1 when it could not be shown.
int MessageBoxOf(plat::HWND owner, const BaseString& text, const BaseString& caption, uint32_t flags) {
  // Failure gives -1, which differs from every button id, so a question that could not be shown
  // does not count as Yes.
  try {
    FacePtr<Gui::CommonDialogs> dialogs(BaseString("CID_Gui::CommonDialogs"), BaseString(""));
    return dialogs->MessageBox(owner, text, caption, flags, BaseString(""), 0);
  } catch (const Error& e) {
    TRACE(1, "MessageBox failed: %s(%08x)", e.GetText().c_str(), e.GetCode());
    return -1;
  }
}

// Called from catch blocks, so an Error raised while showing the first one is traced and goes no
// further.
void ShowError(const Error& error, plat::HWND owner) {
  try {
    FacePtr<Gui::CommonDialogs> dialogs(BaseString("CID_Gui::CommonDialogs"), BaseString(""));
    dialogs->ShowError(error, owner, BaseString(""), false, BaseString(""), 0, BaseString(""));
  } catch (const Error& e) {
    TRACE(1, "ShowError failed: %s(%08x)", e.GetText().c_str(), e.GetCode());
  }
}

[[noreturn]] void ThrowNoServant() {
  TRACE_FORCED_ASSERT();
  throw Error(ERROR_NO_FINGER_SERVANT,
              BaseString("Finger edit servant was not set prior to displaying the wizard."));
}

// Fingers are numbered 1 to 10 here and 0 means none, while list items and the geometry arrays
// count from 0. mEnrolled is a copy of the servant's list and has to be read again after each
// change.
class PageHands : public WizardPageImpl {
 public:
  PageHands() : WizardPageImpl(kDialogHands, OwnModule()) {
    // String ids run in step with the fingers: finger 6 has index 5, so its rectangle is string
    // 27125 and its centre string 27135.
    for (uint32_t i = 0; i < 10; ++i) {
      ParseBox(Text(kStrFirstRect + i).c_str(), mGeometry.rects[i]);
      ParsePoint(Text(kStrFirstCentre + i).c_str(), mGeometry.centres[i]);
    }
    ParseOffset(Text(kStrMarkOffset).c_str(), mGeometry.markOffset);
    mhSkin = dlg::GetResourceModule();
    TRACE_ASSERT(mhSkin != nullptr);
  }

  void SetServant(const FacePtr<ZerEd::TemplateSetEditServant>& servant) { mServant = servant; }

  void Initialize() override {
    if (!mServant) ThrowNoServant();
    // The list has to be there before OnSelChange, which chooses between the Enroll and Delete
    // captions by it.
    mServant->GetFingers(mEnrolled);
    OnSelChange();
  }
  void OnEnter(int, bool& autoAdvance) override {
    autoAdvance = false;
    // Back is hidden on entry; OnBack and OnNext switch it on again.
    GetDialog()->ShowBack(false);
  }
  bool OnBack() override {
    GetDialog()->ShowBack(true);
    return true;
  }
  bool OnNext() override {
    GetDialog()->ShowBack(true);
    // The wizard goes on only with at least one enrolled finger; otherwise the user gets a message
    // and stays on the page.
    if (!mEnrolled.empty()) return true;
    MessageBoxOf(mhWnd, Text(kStrNoneEnrolled), dlg::LoadString(mhSkin, kSkinCaption), kMbError);
    return false;
  }
  uint32_t GetDialogId() override { return kDialogHands; }

 protected:
  bool OnPageMessage(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam,
                     plat::LRESULT& result) override {
    switch (message) {
      case plat::WM_INITDIALOG:
        OnInitDialog();
        result = 0;  // the focus is set
        return true;
      case plat::WM_COMMAND:
        // The low word is the control and the high word its notification. Both are tested because
        // a combo box sends other notifications under the same id.
        if (plat::LoWord(wParam) == kFingerList && plat::HiWord(wParam) == plat::CBN_SELCHANGE) OnSelChange();
        if (plat::LoWord(wParam) == kEnrollButton && plat::HiWord(wParam) == plat::BN_CLICKED) {
          const uint32_t finger = SelectedFinger();
          if (finger) Toggle(finger);
        }
        result = 0;
        return true;
      case plat::WM_MOUSEMOVE:
        OnMouseMove(PointOf(lParam));
        result = 0;
        return true;
      case plat::WM_LBUTTONDOWN:
        if (const uint32_t finger = mGeometry.HitTest(PointOf(lParam))) Toggle(finger);
        result = 0;
        return true;
      case plat::WM_PAINT:
        OnPaint();
        result = 0;
        return true;
      default:
        return false;
    }
  }

 private:
  // Coordinates are signed 16-bit values, and the cast keeps those left of or above the client
  // area negative: 0xFFFF becomes -1 and not 65535.
  static Pt PointOf(plat::LPARAM lParam) {
    return Pt{static_cast<int16_t>(plat::LoWord(static_cast<uintptr_t>(lParam))),
              static_cast<int16_t>(plat::HiWord(static_cast<uintptr_t>(lParam)))};
  }
  bool IsEnrolled(uint32_t finger) const {
    return std::find(mEnrolled.begin(), mEnrolled.end(), finger) != mEnrolled.end();
  }
  // Item 0 is finger 1 and item 9 is finger 10. Without a selection the list answers with a
  // negative value, which becomes 0.
  uint32_t SelectedFinger() const {
    const plat::LRESULT item = plat::SendDlgItemMessage(mhWnd, kFingerList, plat::CB_GETCURSEL, 0, 0);
    return item < 0 || item >= 10 ? 0 : static_cast<uint32_t>(item) + 1;
  }

  void OnInitDialog() {
    // Pictures at their own size: the hot spots are in picture pixels.
    const StretchInfo& same = StretchInfo::GetNotChanging();
    const bool loaded =
        mLeft.Load(kBmpLeftHand, OwnModule(), same) && mRight.Load(kBmpRightHand, OwnModule(), same) &&
        mMark.Load(kBmpMark, OwnModule(), same) && mCursor.Load(kBmpCursor, OwnModule(), same);
    TRACE_ASSERT(loaded);
    // Added in finger order, since SelectedFinger derives the finger from the position in the
    // list.
    for (uint32_t i = 0; i < 10; ++i)
      plat::SendDlgItemMessage(mhWnd, kFingerList, plat::CB_ADDSTRING, 0,
                               reinterpret_cast<plat::LPARAM>(Text(kStrFirstFinger + i).c_str()));
    // The starting item can be set in the string table. Text that is no number falls back to item
    // 3, which is finger 4.
    int item = kDefaultInitialItem;
    if (std::sscanf(Text(kStrInitialItem).c_str(), "%d", &item) != 1) item = kDefaultInitialItem;
    plat::SendDlgItemMessage(mhWnd, kFingerList, plat::CB_SETCURSEL, static_cast<plat::WPARAM>(item), 0);
    plat::RECT client{};
    plat::GetClientRect(mhWnd, &client);
    // Hand origins are stored as offsets from the middle of the page. In a client area of 400 by
    // 300 the centre is (200, 150), so an offset of (-150, -100) puts the hand at (50, 50).
    const Pt centre{(client.right - client.left) / 2, (client.bottom - client.top) / 2};
    Pt left;
    Pt right;
    ParsePoint(Text(kStrLeftOrigin).c_str(), left);
    ParsePoint(Text(kStrRightOrigin).c_str(), right);
    mGeometry.leftOrigin = Pt{centre.x + left.x, centre.y + left.y};
    mGeometry.rightOrigin = Pt{centre.x + right.x, centre.y + right.y};
    plat::SetFocus(plat::GetDlgItem(mhWnd, kFingerList));
  }

  void InvalidateFinger(uint32_t finger) {
    const Box a = mGeometry.FingerArea(finger);
    const plat::RECT r{a.left, a.top, a.right, a.bottom};
    plat::InvalidateRect(mhWnd, &r, true);
  }

  // Brings the button and the picture in line with the list. It does its work even when the finger
  // is unchanged, because Toggle relies on it to renew the caption after an enrolment or deletion.
  void OnSelChange() {
    const uint32_t finger = SelectedFinger();
    if (!finger) return;
    plat::SetWindowText(plat::GetDlgItem(mhWnd, kEnrollButton),
                        Text(IsEnrolled(finger) ? kStrDelete : kStrEnroll).c_str());
    // The old finger's area is invalidated while mCurrent still names it; otherwise its cursor
    // would stay on the screen.
    if (mCurrent && mCurrent != finger) InvalidateFinger(mCurrent);
    mCurrent = finger;
    InvalidateFinger(finger);
    plat::UpdateWindow(mhWnd);
  }

  void OnMouseMove(Pt point) {
    TRACE(4, "PageHands::OnMouseMove (%i, %i)", point.x, point.y);
    const uint32_t finger = mGeometry.HitTest(point);
    // Moving within the same hot spot ends here, which spares a repaint for each mouse message.
    // Leaving the hot spots keeps the last selection.
    if (!finger || finger == mCurrent) return;
    TRACE(4, "Hot spot hit %i", static_cast<int>(finger));
    plat::SendDlgItemMessage(mhWnd, kFingerList, plat::CB_SETCURSEL, finger - 1, 0);
    // Setting the selection from code sends no CBN_SELCHANGE, so the update has to be called
    // directly.
    OnSelChange();
  }

  // Enrols a finger that is not in the list, or deletes one that is after a Yes. Both the button
  // and a click on the picture come here.
  void Toggle(uint32_t finger) {
    TRACE_ASSERT(finger >= kFirstFinger && finger <= kLastFinger);
    if (IsEnrolled(finger)) {
      if (MessageBoxOf(mhWnd, Text(kStrWillDelete), Text(kStrTitle), kMbYesNoQuestion) == kIdYes) {
        Delete(finger);
        OnSelChange();
      }
    } else {
      Enroll(finger);
      OnSelChange();
    }
    // OnSelChange invalidates single finger areas only, so the picture of the whole hand is
    // redrawn here to show the new marks. Fingers 1 to 5 take the left picture's size, 6 to 10 the
    // right one's.
    const Pt o = mGeometry.OriginOf(finger);
    const plat::SIZE s = (finger <= kLastLeftFinger ? mLeft : mRight).GetSize();
    const plat::RECT r{o.x, o.y, o.x + s.cx, o.y + s.cy};
    plat::InvalidateRect(mhWnd, &r, true);
    plat::UpdateWindow(mhWnd);
  }

  // Runs one enrolment under a caption dialog. Errors are shown here and not passed on, so Toggle
  // continues with its repaint in either case.
  void Enroll(uint32_t finger) {
    const plat::HWND button = plat::GetDlgItem(mhWnd, kEnrollButton);
    const plat::HWND frame = GetDialog()->GetWindow();
    // Disabled for the whole call, so that the button cannot start a second enrolment while the
    // first one runs.
    plat::EnableWindow(button, false);
    try {
      // These objects live inside the try block. When the enrolment throws, unwinding destroys
      // them before the handler runs, so the caption's end comes before any error message.
      FacePtr<ClientCaptionDialogGetter> getter(BaseString("CID_CaptionDialog"), IdHost::GetBinding());
      FacePtr<ClientCaptionDialog> caption = getter->Get();
      // Gone with the enrolment, before this thread's loop goes on.
      const CaptionEnd end(getter, caption, [this] {
        std::vector<uint32_t> fingers;
        mServant->GetFingers(fingers);
      });
      caption->SetParent(frame);
      mServant->Enroll(finger);
      // The list is read back instead of adding the finger to it, because an enrolment can end
      // without a stored template, for instance when the print was already enrolled.
      mServant->GetFingers(mEnrolled);
    } catch (const Error& e) {
      // A cancelled enrolment may have stored its template already.
      if (e.GetCode() == ERROR_CANCELLED) {
        try {
          // Harmless for the servant when nothing was stored, as it skips a finger it does not
          // find. The list is read again afterwards so that no mark remains for the removed
          // template.
          mServant->Delete(finger);
          mServant->GetFingers(mEnrolled);
        } catch (const Error& again) {
          ShowError(again, frame);
        }
      }
      ShowError(e, frame);
    }
    // Reached after an Error too, since the handlers above do not rethrow it.
    plat::EnableWindow(button, true);
  }

  // When the servant fails to delete, the list is not read again and the finger keeps its mark.
  void Delete(uint32_t finger) {
    try {
      mServant->Delete(finger);
      mServant->GetFingers(mEnrolled);
    } catch (const Error& e) {
      ShowError(e, GetDialog()->GetWindow());
    }
  }

  // Composes one hand in memory and copies it to the window in a single step, which avoids
  // flicker. The order matters: background, then the cursor, then the hand over it, and the marks
  // on top. first is 1 for the left hand and 6 for the right.
  void PaintHand(plat::HDC target, const Bitmap& hand, uint32_t first, Pt origin) {
    const plat::SIZE s = hand.GetSize();
    const int w = s.cx + 2 * kHandInPicture.x;
    const int h = s.cy + 2 * kHandInPicture.x;
    const plat::HDC mem = plat::CreateCompatibleDC(target);
    const plat::HBITMAP picture = plat::CreateCompatibleBitmap(target, w, h);
    const plat::HGDIOBJ old = plat::SelectObject(mem, picture);
    const plat::HBRUSH brush =
        plat::CreateSolidBrush(IsHighContrastOn() ? plat::GetSysColor(plat::COLOR_BTNFACE) : GetBackground());
    const plat::RECT all{0, 0, w, h};
    plat::FillRect(mem, &all, brush);
    plat::DeleteObject(brush);
    // Gives the top left corner that centres a bitmap on a point: with a centre at 50, a shift of
    // 10 and a width of 20, x is 50 + 10 - 10 = 50.
    auto at = [](Pt c, const Bitmap& b, Pt plus) {
      const plat::SIZE bs = b.GetSize();
      return plat::POINT{c.x + plus.x - bs.cx / 2, c.y + plus.y - bs.cy / 2};
    };
    // Also keeps 0, no selection, away from the array below, as first is at least 1. For the right
    // hand the test admits 6 to 10.
    if (mCurrent >= first && mCurrent < first + 5)
      mCursor.DrawTransparent(
          mem, at(mGeometry.centres[mCurrent - 1], mCursor, Pt{kHandInPicture.x, kCursorBelowCentre}));
    hand.DrawTransparent(mem, plat::POINT{kHandInPicture.x, kHandInPicture.y});
    for (uint32_t f : mEnrolled) {
      if (f < first || f >= first + 5) continue;
      const Pt plus{mGeometry.markOffset.x + kHandInPicture.x, mGeometry.markOffset.y + kHandInPicture.y};
      mMark.DrawTransparent(mem, at(mGeometry.centres[f - 1], mMark, plus));
    }
    plat::BitBlt(target, origin.x, origin.y, w, h, mem, 0, 0, plat::SRCCOPY);
    // The old bitmap goes back first, because GDI does not delete a bitmap that is still selected
    // into a device context.
    plat::SelectObject(mem, old);
    plat::DeleteObject(picture);
    plat::DeleteDC(mem);
  }

  void OnPaint() {
    std::lock_guard<std::mutex> hold(mPaintLock);
    plat::PAINTSTRUCT ps{};
    const plat::HDC dc = static_cast<plat::HDC>(plat::BeginPaint(mhWnd, &ps));
    if (dc) {
      PaintHand(dc, mLeft, 1, mGeometry.leftOrigin);
      PaintHand(dc, mRight, 6, mGeometry.rightOrigin);
    }
    // Called even when BeginPaint gave no context, to keep the two calls paired.
    plat::EndPaint(mhWnd, &ps);
  }

  FacePtr<ZerEd::TemplateSetEditServant> mServant;
  std::vector<uint32_t> mEnrolled;
  uint32_t mCurrent = 0;
  HandsGeometry mGeometry;
  plat::HINSTANCE mhSkin = nullptr;
  Bitmap mLeft;
  Bitmap mRight;
  Bitmap mMark;
  Bitmap mCursor;
  std::mutex mPaintLock;
};

class TemplateSetEditWizardImpl : public WizardProcessImpl,
                                  public ZerEd::TemplateSetEditProc,
                                  public ZerEd::TbxUpdateWizard {
 public:
  using Faces = FaceList<WizardProcessFrame, WizardStep, ZerEd::TemplateSetEditProc, ZerEd::TbxUpdateWizard>;

  void SetServant(const FacePtr<ZerEd::TemplateSetEditServant>& servant) override { mServant = servant; }
  void SetServant(const FacePtr<ZerEd::TbxUpdateServant>& servant) override { mTbxServant = servant; }

  // Needs the edit servant to be set beforehand. The power-on page is created only if its servant
  // is there and SkipTbx is 0 or missing; whether mTbx is filled then decides how many pages there
  // are.
  void Init() override {
    TRACE_SCOPE(3, "TemplateSetEditWizardImpl::Init()");
    if (!mServant) ThrowNoServant();
    mHands = ModuleObject<PageHands>::CreateObject();
    mHands->SetServant(mServant);
    if (mProperties.GetNumber(BaseString("SkipTbx"), 0) == 0 && mTbxServant) {
      mTbx = ModuleObject<PageTbx>::CreateObject();
      mTbx->SetServant(mTbxServant);
      const BaseString name = mProperties.GetString(BaseString("FriendlyName"), BaseString(""));
      TRACE(3, "TemplateSetEditWizardImpl::Init - FriendlyName = %s", name.c_str());
      if (name.GetLength() != 0) {
        try {
          FacePtr<Bio::TbxUpdateServantFriendlyName>(mTbxServant)->SetFriendlyName(name);
        } catch (const Error&) {
          // the page still works, with the name the servant had
        }
      }
    }
    SetSteps({Text(kStrTitle)}, 0);
  }
  void OnEnter(int) override {
    TRACE(3, "TemplateSetEditWizardImpl::OnEnter()");
    // Stands for "no page yet": the next Continue opens the hands page whatever its direction.
    mCurrentPage = -1;
  }
  // Moves one page and returns false on leaving the range at either end. With the power-on page,
  // going forward gives 0, then 1, then 2, which is beyond LastPage and ends the process; going
  // back from 0 gives -1.
  bool Continue(int direction) override {
    if (mCurrentPage < 0) {
      mCurrentPage = 0;
    } else {
      mCurrentPage += direction == kWizardForward ? 1 : -1;
      if (mCurrentPage < 0 || mCurrentPage > LastPage()) return false;
    }
    // Both pages belong to the single step that Init announced, so the step stays 0.
    SetCurrentStep(0);
    if (mCurrentPage == 0) {
      DoPage(mHands.Get(), direction);
    } else {
      // Reached only with page 1, which the range check admits only when mTbx is filled.
      DoPage(mTbx.Get(), direction);
    }
    return true;
  }
  bool IsOnBegining() override { return mCurrentPage == 0; }
  bool IsOnEnd() override { return mCurrentPage == LastPage(); }
  // Help exists for the power-on page only.
  BaseString GetHelpFile() override { return mCurrentPage == 1 ? TbxHelpFile() : BaseString(""); }

 private:
  int LastPage() const { return mTbx ? 1 : 0; }

  FacePtr<ZerEd::TemplateSetEditServant> mServant;
  FacePtr<ZerEd::TbxUpdateServant> mTbxServant;
  FacePtr<ModuleObject<PageHands>> mHands;
  FacePtr<ModuleObject<PageTbx>> mTbx;  // empty without the power-on page
  int mCurrentPage = -1;
};

}  // namespace

// Registers the wizard under the class name by which the edit factory creates its process; the two
// strings have to agree.
ClassTableEntry EditWizardClassEntry() {
  return MakeClassTableEntry<TemplateSetEditWizardImpl>("CID_ZerEd::TemplateSetEditProcImpl");
}

}  // namespace fingerwiz
