/*
 * Links a wizard process, the frame it runs in and the pages it shows. Run creates the frame and
 * holds it for the length of the modal run; meanwhile DoPage gives each page its process and frame
 * and has the frame show it. Skinned pages handle their messages through ProcessMessage, which
 * asks the page first and the skin second, and turns an Error into a message to the user followed
 * by a cancel of the wizard.
 */
#include "wizframe/WizardImpl.h"
#include "ClassManager.h"
#include "Trace.h"
#include "dlgkit/DlgFaces.h"
#include "plat/gfx.h"

TRACE_MODULE("wizard");

namespace {

// Background of pages when the skin gives none.
constexpr plat::COLORREF kDefaultPageBackground = 0xDBCAC8;
constexpr uint32_t kSkinBackgroundId = 27001;

}  // namespace

// ---- processes ----

void WizardProcessImpl::Run(uint32_t parent) {
  TRACE(2, "-> WizardProcess::Run(%08x)", parent);
  // A new frame for every run; it goes on every way out, so no frame of an
  // ended run stays behind.
  struct Release {
    FacePtr<WizardDialog>& frame;
    // Runs on a thrown cancel or wizard error as well as on a normal return, so mpWizardDlg is
    // empty again between runs.
    ~Release() { frame.Release(); }
  } release{mpWizardDlg};
  FacePtr<BaseFace> created =
      CreateInstance(BaseString(""), BaseString("CID_WizardDialog"), BaseString(WizardDialog::FaceId()));
  // Has to be set before the frame runs, since DoPage and the step calls reach the frame through
  // this member.
  mpWizardDlg.QueryFace(created);
  (void)mpWizardDlg->Run(static_cast<plat::HWND>(parent), this);
  TRACE(2, "<- WizardProcess::Run(-) : OK");
}

MemoryProperties WizardProcessImpl::GetProperties() {
  TRACE(2, "WizardProcessImpl::GetProperties()");
  return mProperties;
}

void WizardProcessImpl::SetProperties(const Properties& properties) {
  TRACE(2, "WizardProcessImpl::SetProperties()");
  // A MemoryProperties is copied whole. Any other kind of bag is merged into a fresh one, so in
  // both cases entries of the previous bag do not survive.
  if (const auto* memory = dynamic_cast<const MemoryProperties*>(&properties)) {
    mProperties = *memory;
    return;
  }
  MemoryProperties copy;
  copy.Merge(properties, {}, true);
  mProperties = copy;
}

void WizardProcessImpl::DoPage(WizardPage* page, int direction) {
  TRACE(2, "-> WizardProcessImpl::DoPage(?,%i)", direction);
  TRACE_ASSERT(mpWizardDlg != 0);
  // DoPage cannot go on without a frame and throws, whereas SetSteps and SetCurrentStep just skip
  // their work.
  if (!mpWizardDlg) throw Error(ERROR_GENERAL, BaseString("The wizard is not running."));
  FacePtr<WizardDialogForPage> forPage;
  forPage.QueryFace(mpWizardDlg);
  FacePtr<WizardPageBaseFace> base;
  base.QueryFace(FacePtr<WizardPage>(page));
  // This downcast is unchecked: a page that answers to WizardPageBaseFace must really be a
  // WizardPageBaseImpl.
  auto* impl = static_cast<WizardPageBaseImpl*>(base.Get());
  // Process and frame are set before ShowPage, so that page code run while it is being shown can
  // already call GetProcess and GetDialog.
  impl->SetProcess(this);
  impl->SetDialog(forPage);
  mpWizardDlg->ShowPage(page, direction);
  TRACE(2, "<- WizardProcessImpl::DoPage(?,%i)", direction);
}

void WizardProcessImpl::SetSteps(const std::vector<BaseString>& titles, int current) {
  TRACE_ASSERT(mpWizardDlg != 0);
  if (mpWizardDlg) mpWizardDlg->SetSteps(titles, current);
}

void WizardProcessImpl::SetCurrentStep(uint32_t index) {
  TRACE_ASSERT(mpWizardDlg != 0);
  if (mpWizardDlg) mpWizardDlg->SetCurrentStep(index);
}

// ---- pages ----

void WizardPageBaseImpl::SetProcess(WizardProcessImpl* process) {
  TRACE_ASSERT(process != 0);
  mpWizProcess = process;
}

WizardProcessImpl* WizardPageBaseImpl::GetProcess() const {
  TRACE_ASSERT(mpWizProcess != 0);
  return mpWizProcess;
}

FacePtr<WizardDialogForPage> WizardPageBaseImpl::GetDialog() const {
  TRACE_ASSERT(mpWizDialog != 0);
  return mpWizDialog;
}

void WizardPageBaseImpl::SetDialog(const FacePtr<WizardDialogForPage>& dialog) {
  TRACE_ASSERT(dialog != 0);
  mpWizDialog = dialog;
}

// ---- skinned page ----

SkinnedPage::SkinnedPage(int templateId, plat::HINSTANCE module)
    : dlg::Dialog(templateId, module),
      mBackground(kDefaultPageBackground),
      mHighContrast(dlg::IsHighContrast()) {
  uint32_t colour = 0;
  try {
    const BaseString text = dlg::LoadString(dlg::GetResourceModule(), kSkinBackgroundId);
    // The skin's text is read as a hexadecimal number and used as the colour value unchanged: "ff"
    // gives 0xFF. Text that is not hexadecimal leaves the default in place.
    if (std::sscanf(text.c_str(), "%x", &colour) == 1) mBackground = colour;
  } catch (const Error&) {
    // No skin module: the built-in colour.
  }
  // Created after the colour is settled, and kept for the page's life because SkinMessage hands
  // this same brush out for each colour request.
  mhBrush = plat::CreateSolidBrush(mBackground);
}

SkinnedPage::~SkinnedPage() {
  if (mhBrush) plat::DeleteObject(mhBrush);
}

bool SkinnedPage::OnPageMessage(uint32_t, plat::WPARAM, plat::LPARAM, plat::LRESULT&) { return false; }

bool SkinnedPage::SkinMessage(uint32_t message, plat::WPARAM wParam, plat::LRESULT& result) {
  switch (message) {
    case plat::WM_SYSCOLORCHANGE:
      mHighContrast = dlg::IsHighContrast();
      plat::InvalidateRect(mhWnd, nullptr, true);
      // False lets the normal handling of the message go on after the repaint is requested.
      return false;
    case plat::WM_CTLCOLORBTN:
    case plat::WM_CTLCOLORDLG:
    case plat::WM_CTLCOLORSTATIC: {
      // In high contrast the skin stays out, and the system's own colours apply.
      if (mHighContrast) return false;
      auto dc = static_cast<plat::HDC>(wParam);
      plat::SetBkColor(dc, mBackground);
      // Buttons and statics draw their text without a background box, so the brush shows through
      // behind it; the dialog itself needs no text mode.
      if (message != plat::WM_CTLCOLORDLG) {
        const int previous = plat::SetBkMode(dc, plat::TRANSPARENT);
        TRACE_ASSERT(previous != 0);
      }
      result = static_cast<plat::LRESULT>(mhBrush);
      return true;
    }
    case kWizardPageCancelMessage: {
      // The frame ends itself, so that a parent frame it covers comes back.
      const plat::HWND frame = plat::GetParent(mhWnd);
      // Does not return until the frame has handled the message.
      if (frame) plat::SendMessage(frame, kWizardPageCancelMessage, 0, 0);
      result = 0;
      return true;
    }
    default:
      return false;
  }
}

bool SkinnedPage::ProcessMessage(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam,
                                 plat::LRESULT& result) {
  try {
    // A page that returns true here has set the result itself, and the skin does not see the
    // message.
    if (OnPageMessage(message, wParam, lParam, result)) return true;
    return SkinMessage(message, wParam, result);
  } catch (const Error& e) {
    TRACE(0, "    !!! exception caught: %s(%08x)", e.Format().c_str(), e.GetCode());
    try {
      FacePtr<Gui::CommonDialogs> dialogs(BaseString("CID_Gui::CommonDialogs"), BaseString(""));
      dialogs->ShowError(e, 0, BaseString(""), false, BaseString(""), 0, BaseString(""));
    } catch (const Error&) {
      // The display itself failed: the wizard still ends below.
    }
    // Posted, not sent, so the failed message is finished before the cancel arrives at SkinMessage
    // and goes on to the frame.
    if (mhWnd) plat::PostMessage(mhWnd, kWizardPageCancelMessage, 0, 0);
    return false;
  }
}
