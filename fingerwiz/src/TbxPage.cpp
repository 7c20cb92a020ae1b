/*
 * Runs the wizard page on which a user adds, removes and switches on power-on fingerprint
 * templates, and the one-page wizard process that hosts it. The process needs its servant before
 * Init and hands it to the page, whose Initialize insists on it too. OnEnter then calls Update(0)
 * and fills the controls; Add, Remove and OnCheck pass changes to the servant and refresh the
 * page; leaving goes through Update(1) in OnNext or Update(-1) in QueryCancel. The list rows refer
 * to mStore by index, so ListFill rebuilds both together. Two small dialogs ask for a new
 * template's details or show explanations.
 */
#include "TbxPage.h"

#include "EditWizard.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "ClassManager.h"
#include "Error.h"
#include "PersistentProperties.h"
#include "Trace.h"
#include "dlgkit/DialogBase.h"
#include "dlgkit/DlgFaces.h"
#include "gui/Bitmap.h"
#include "hyper/HyperLinkCtrl.h"
#include "plat/atom.h"
#include "plat/module.h"
#include "plat/uidlg.h"
#include "plat/uimenu.h"

TRACE_MODULE("PgTbx");

namespace fingerwiz {
namespace {

constexpr int kDialogTbx = 27116;
constexpr int kDialogPassportHelpId = 27115;
constexpr int kDialogEnroll = 27171;
constexpr int kDialogFingerTypes = 27172;
constexpr int kDialogLearnMore = 27173;
constexpr int kTitle = 27121;
constexpr int kCheck = 27122;
constexpr int kLink = 1004;
constexpr int kStatus = 1002;
constexpr int kNote = 1003;
constexpr int kListTitle = 27117;
constexpr int kEmptySlots = 1000;
constexpr int kList = 27118;
constexpr int kAdd = 27119;
constexpr int kRemove = 27120;
constexpr int kDescription = 27123;
constexpr int kLearnMoreStatic = 1005;
constexpr int kEnrollDescription = 27175;
constexpr int kEnrollFinger = 27176;
// The finger types' icons (the user's own, another user's), shown by
// controls of the same ids.
constexpr std::array<uint32_t, 2> kFingerTypeIcons = {107, 106};
// String ids and dialog or control ids are separate sets that overlap: 27116 is both the page's
// dialog and the wizard title's string.
constexpr uint32_t kStrWizardTitle = 27116;
constexpr uint32_t kStrColumnDescription = 27117;
constexpr uint32_t kStrColumnFinger = 27118;
constexpr uint32_t kStrAddDialog = 27150;
constexpr uint32_t kStrAddMenu = 27151;
constexpr uint32_t kStrCaption = 27152;
constexpr uint32_t kStrCheckBox = 27153;
constexpr uint32_t kStrHelpText = 27154;
constexpr uint32_t kStrInitialItem = 27115;
// Finger names are consecutive strings: 27160 for an unknown finger, then 27161 for finger 1, so
// 27160 plus the finger number gives the id. Initialize and EnrollDialog both count on this.
constexpr uint32_t kStrUnknownFinger = 27160;
constexpr uint32_t kStrFirstFinger = 27161;
constexpr uint32_t kBmpFirstImage = 101;
constexpr uint32_t kMbWarning = 48;
constexpr uint32_t kMbInformation = 64;
// Present in this process while the logon library runs in it.
constexpr char kLogonAtom[] = "Kv4_LOGON";
// This is a zero-based position in the finger box, so 3 preselects finger 4.
constexpr int kDefaultInitialItem = 3;
constexpr uint32_t kDescriptionLimit = 20;
// Flags are compared with this by equality, not by masking: an entry with just one of the two bits
// does not count as matching.
constexpr uint32_t kMatching = TBX_USERID_MATCHING | TBX_FPRINT_MATCHING;
constexpr plat::COLORREF kWhite = 0xFFFFFF;
constexpr int kImageSize = 16;
// The heaviest weight a LOGFONT accepts.
constexpr int kBoldWeight = 1000;

const char kTurnedOffWarning[] =
    "The templates were stored for Power-on security, but the Power-on security feature is turned off.\n"
    "You have to turn it on to use the stored templates for Power-on Security.";
const char kLearnMoreText[] =
    "Check this box if you currently use a power-on and/or hard drive password and want to replace them with "
    "your fingerprint.\r\n\r\nImportatnt: If you check this box, but you have not set these passwords, an "
    "unauthorized user will be able to bypass the fingerprint reader and start your computer.\r\n\r\nTo "
    "learn "
    "more about passwords, press Velmont button or launch Velmont. In Velmont, click \"Protect & Recover,\" "
    "\"Secure your Computer,\" and then \"Set Passwords.\"\r\n\r\nNote: If your computer does not have an "
    "Velmont button or the Velmont application installed, refer to the documentation for your computer.";

// Looks the module up by the address of its own code, because the dialogs, strings and bitmaps lie
// in the plug-in and not in the program that loaded it. The static keeps the result after the
// first call.
plat::HINSTANCE OwnModule() {
  static const plat::HINSTANCE module = plat::ModuleOfAddress(reinterpret_cast<const void*>(&OwnModule));
  return module;
}

BaseString Text(uint32_t id) { return dlg::LoadString(OwnModule(), id); }

// Called from catch blocks, so a failure to create or show the error dialog is traced here and not
// thrown on to the page's caller.
void ShowError(const Error& error, plat::HWND owner) {
  try {
    FacePtr<Gui::CommonDialogs> dialogs(BaseString("CID_Gui::CommonDialogs"), BaseString(""));
    dialogs->ShowError(error, owner, BaseString(""), false, BaseString(""), 0, BaseString(""));
  } catch (const Error& e) {
    TRACE(1, "ShowError failed: %s(%08x)", e.GetText().c_str(), e.GetCode());
  }
}

// Secure mode: "OEM" of HKLM Software\Orvane\Passport is the number 0.
bool IsSecureMode() {
  PersistentProperties bag;
  bag.Open(BaseString("Orvane\\Passport"), false);
  const BaseString name("OEM");
  // The type is tested first, so a missing value or one stored as text means not secure; a number
  // other than 0 means the same.
  return bag.GetType(name) == Properties::TYPE_NUMBER && bag.GetNumber(name, 1) == 0;
}

// The work area, or the screen when there is none.
plat::RECT WorkArea() {
  plat::RECT work = plat::GetWorkArea();
  if (work.right <= work.left || work.bottom <= work.top)
    work = plat::RECT{0, 0, plat::GetSystemMetrics(plat::SM_CXSCREEN),
                      plat::GetSystemMetrics(plat::SM_CYSCREEN)};
  return work;
}

// Moves a dialog so that it is centred across area, with its top at
// 1/divisor of the height left free; kept inside the work area.
void PlaceIn(plat::HWND dialog, const plat::RECT& area, int divisor) {
  const plat::RECT work = WorkArea();
  plat::RECT r{};
  plat::GetWindowRect(dialog, &r);
  const int w = r.right - r.left;
  const int h = r.bottom - r.top;
  // The left limit is applied last, so a dialog wider than the work area starts at its left edge
  // and overflows on the right.
  const int x = std::max(work.left, std::min(area.left + (area.right - area.left - w) / 2, work.right - w));
  // For an area from 0 to 1000 and a dialog 400 high, divisor 3 puts the top at 200 and divisor 2
  // centres it at 300. As with x, the upper limit wins when the dialog is too tall.
  const int y =
      std::max(work.top, std::min(area.top + (area.bottom - area.top - h) / divisor, work.bottom - h));
  // The two zeros for the size are ignored because of SWP_NOSIZE.
  plat::SetWindowPos(dialog, 0, x, y, 0, 0, plat::SWP_NOSIZE | plat::SWP_NOZORDER | plat::SWP_NOACTIVATE);
}

// An icon of a bitmap of this deliverable, its white parts transparent, as
// the list draws the same pictures; 0 when the bitmap is missing.
plat::HICON LoadIconPicture(uint32_t id) {
  Bitmap colour;
  if (!colour.Load(id, OwnModule(), StretchInfo::GetNotChanging())) return 0;
  const plat::SIZE size = colour.GetSize();
  // One bit per pixel: the blit below from the colour bitmap into this one does the conversion
  // that yields the mask.
  const plat::HBITMAP mask = plat::CreateBitmap(size.cx, size.cy, 1, 1, nullptr);
  const uintptr_t screen = plat::GetDC(0);
  const plat::HDC from = plat::CreateCompatibleDC(static_cast<plat::HDC>(screen));
  const plat::HDC to = plat::CreateCompatibleDC(static_cast<plat::HDC>(screen));
  plat::ReleaseDC(0, screen);
  const plat::HGDIOBJ oldFrom = plat::SelectObject(from, colour.GetHandle());
  const plat::HGDIOBJ oldTo = plat::SelectObject(to, mask);
  // Pixels of the source's background colour become white: transparent.
  plat::SetBkColor(from, kWhite);
  plat::BitBlt(to, 0, 0, size.cx, size.cy, from, 0, 0, plat::SRCCOPY);
  // Both bitmaps have to be out of the device contexts before the contexts are deleted and the
  // bitmaps are used to build the icon.
  plat::SelectObject(from, oldFrom);
  plat::SelectObject(to, oldTo);
  plat::DeleteDC(from);
  plat::DeleteDC(to);
  // CreateIconIndirect copies both bitmaps, which is why the mask can be deleted right after. The
  // icon belongs to the caller, who must release it with DestroyIcon.
  plat::ICONINFO info{true, 0, 0, mask, colour.GetHandle()};
  const plat::HICON icon = plat::CreateIconIndirect(&info);
  plat::DeleteObject(mask);
  return icon;
}

// Strips spaces and tabs at both ends, keeping those inside. Text of blanks alone gives an empty
// string, which EnrollDialog treats as no description.
std::string Trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Dialog 27171: a description and a finger for a new power-on template.
class EnrollDialog : public dlg::Dialog {
 public:
  using Faces = FaceList<DialogFace>;
  EnrollDialog() : dlg::Dialog(kDialogEnroll, OwnModule()) {}
  std::string description;
  uint32_t finger = 0;

 protected:
  bool ProcessMessage(uint32_t message, plat::WPARAM wParam, plat::LPARAM, plat::LRESULT& result) override {
    if (message == plat::WM_INITDIALOG) {
      // Limits what the user can type to 20 characters.
      plat::SendDlgItemMessage(mhWnd, kEnrollDescription, plat::EM_LIMITTEXT, kDescriptionLimit, 0);
      for (uint32_t i = 0; i < kLastFinger; ++i)
        plat::SendDlgItemMessage(mhWnd, kEnrollFinger, plat::CB_ADDSTRING, 0,
                                 reinterpret_cast<plat::LPARAM>(Text(kStrFirstFinger + i).c_str()));
      int item = kDefaultInitialItem;
      // %i also takes hexadecimal and octal, so "0x2" gives 2 and "010" gives 8. Text that does
      // not start with a number falls back to item 3.
      if (std::sscanf(Text(kStrInitialItem).c_str(), "%i", &item) != 1) item = kDefaultInitialItem;
      plat::SendDlgItemMessage(mhWnd, kEnrollFinger, plat::CB_SETCURSEL, static_cast<plat::WPARAM>(item), 0);
      // The description is still empty at this point; the EN_CHANGE branch enables OK once it
      // holds something other than blanks.
      plat::EnableWindow(plat::GetDlgItem(mhWnd, plat::IDOK), false);
      PlaceIn(mhWnd, WorkArea(), 3);
      result = 1;
      return true;
    }
    if (message != plat::WM_COMMAND) return false;
    const int id = plat::LoWord(wParam);
    if (id == kEnrollDescription && plat::HiWord(wParam) == plat::EN_CHANGE) {
      const bool any =
          !Trimmed(dlg::TakeWindowText(plat::GetDlgItem(mhWnd, kEnrollDescription)).c_str()).empty();
      plat::EnableWindow(plat::GetDlgItem(mhWnd, plat::IDOK), any);
    } else if (id == plat::IDOK) {
      description = Trimmed(dlg::TakeWindowText(plat::GetDlgItem(mhWnd, kEnrollDescription)).c_str());
      const plat::LRESULT sel = plat::SendDlgItemMessage(mhWnd, kEnrollFinger, plat::CB_GETCURSEL, 0, 0);
      // CB_GETCURSEL returns -1 when nothing is selected; the clamp turns that into item 0 and so
      // finger 1. Item 3 gives finger 4.
      finger = static_cast<uint32_t>(std::max<plat::LRESULT>(sel, 0)) + 1;
      // An IDOK that arrives with a blank description leaves the dialog open, whatever the state
      // of the button.
      if (description.empty()) return true;
      EndDialog(plat::IDOK);
    } else if (id == plat::IDCANCEL) {
      EndDialog(plat::IDCANCEL);
    }
    // The remaining commands are reported as handled too, with nothing done.
    result = 0;
    return true;
  }
};

// Dialogs 27172 (the list's two icons explained) and 27173 (text): OK.
class InfoDialog : public dlg::Dialog {
 public:
  using Faces = FaceList<DialogFace>;
  explicit InfoDialog(int id) : dlg::Dialog(id, OwnModule()) {}
  // STM_SETICON does not hand the icons over to the controls, so the dialog destroys them itself.
  // Entries stay 0 for a missing bitmap or for the text dialog, and are skipped.
  ~InfoDialog() override {
    for (plat::HICON icon : mIcons)
      if (icon) plat::DestroyIcon(icon);
  }
  // A copy would destroy the same icons a second time.
  InfoDialog(const InfoDialog&) = delete;
  InfoDialog& operator=(const InfoDialog&) = delete;

 protected:
  bool ProcessMessage(uint32_t message, plat::WPARAM wParam, plat::LPARAM, plat::LRESULT& result) override {
    if (message == plat::WM_INITDIALOG) {
      if (mTemplateId == kDialogLearnMore) {
        plat::SetWindowText(plat::GetDlgItem(mhWnd, kLearnMoreStatic), kLearnMoreText);
        const plat::HWND owner = plat::GetWindow(mhWnd, plat::GW_OWNER);
        // The text dialog is centred over its owner; without an owner it falls back to the work
        // area.
        plat::RECT area = WorkArea();
        if (owner) plat::GetWindowRect(owner, &area);
        PlaceIn(mhWnd, area, 2);
      } else {
        for (size_t i = 0; i < mIcons.size(); ++i) {
          mIcons[i] = LoadIconPicture(kFingerTypeIcons[i]);
          plat::SendDlgItemMessage(mhWnd, static_cast<int>(kFingerTypeIcons[i]), plat::STM_SETICON, mIcons[i],
                                   0);
        }
      }
      result = 1;
      return true;
    }
    // White paper for the explanation, except in high contrast, whose own
    // colours the dialog then keeps.
    if (mTemplateId == kDialogLearnMore && !plat::IsHighContrast() &&
        (message == plat::WM_CTLCOLORDLG || message == plat::WM_CTLCOLORSTATIC)) {
      // A stock brush belongs to the system, so nobody has to delete it.
      result = static_cast<plat::LRESULT>(plat::GetStockObject(plat::WHITE_BRUSH));
      return true;
    }
    if (message == plat::WM_COMMAND &&
        (plat::LoWord(wParam) == plat::IDOK || plat::LoWord(wParam) == plat::IDCANCEL)) {
      // OK and Cancel end with the same result, since there is nothing to decide here.
      EndDialog(1);
      result = 0;
      return true;
    }
    return false;
  }

 private:
  std::array<plat::HICON, kFingerTypeIcons.size()> mIcons{};
};

}  // namespace

PageTbx::PageTbx() : WizardPageImpl(kDialogTbx, OwnModule()) {}

PageTbx::~PageTbx() {
  // Initialize creates the link control with new and the page owns it; deleting needs the concrete
  // type. If Initialize did not get that far, a null pointer here is harmless.
  delete static_cast<CommandLinkCtrl*>(mpLink);
  if (mhImages) plat::ImageListDestroy(mhImages);
  if (mhBold) plat::DeleteObject(mhBold);
}

// The constructor builds the page from kDialogTbx; this answer changes to the other id once
// Initialize has found passport templates.
uint32_t PageTbx::GetDialogId() { return mPassportMode ? kDialogPassportHelpId : kDialogTbx; }

// Slot 0 holds the name for an unknown finger, and numbers outside the valid range end up there.
// Initialize must have filled the names first.
BaseString PageTbx::FingerName(uint32_t finger) const {
  return finger >= kFirstFinger && finger <= kLastFinger ? mFingerNames[finger] : mFingerNames[0];
}

void PageTbx::MakeBold(int id) {
  const plat::HWND h = plat::GetDlgItem(mhWnd, id);
  // The bold font is derived from the dialog's own font on the first call and shared by the later
  // ones; the destructor deletes it. If the dialog's font can't be read, the control keeps its
  // normal look.
  if (!mhBold) {
    plat::LOGFONT lf{};
    const auto font = static_cast<plat::HGDIOBJ>(plat::SendMessage(mhWnd, plat::WM_GETFONT, 0, 0));
    if (!font || plat::GetObject(font, sizeof lf, &lf) == 0) return;
    lf.lfWeight = kBoldWeight;
    mhBold = plat::CreateFontIndirect(&lf);
  }
  plat::SendMessage(h, plat::WM_SETFONT, static_cast<plat::WPARAM>(mhBold), 0);
  SizeToText(id);
}

// A bold static sized to its text (plus 2), so that nothing beside it is
// covered; again whenever its text changes.
void PageTbx::SizeToText(int id) {
  const plat::HWND h = plat::GetDlgItem(mhWnd, id);
  if (!mhBold) return;
  const std::string text = dlg::TakeWindowText(h).c_str();
  const uintptr_t dcHandle = plat::GetDC(h);
  const auto dc = static_cast<plat::HDC>(dcHandle);
  if (!dc) return;
  // The text must be measured in the font it is drawn with, as the device context does not start
  // out with the control's font. The old font goes back before the context is released.
  const plat::HGDIOBJ old = plat::SelectObject(dc, mhBold);
  plat::SIZE size{};
  plat::GetTextExtentPoint32(dc, text.c_str(), static_cast<int>(text.size()), &size);
  plat::SelectObject(dc, old);
  plat::ReleaseDC(h, dcHandle);
  const plat::RECT r = dlg::ChildRect(h);
  // Left, top and height stay; just the width follows the text, so a text 80 wide gives a control
  // 82 wide.
  plat::MoveWindow(h, r.left, r.top, size.cx + 2, r.bottom - r.top, true);
}

// SetServant has to come before this. The order inside matters as well: the caption of the Add
// button and the visibility of the description button depend on mPassportMode, read from the
// servant near the end.
void PageTbx::Initialize() {
  if (!mServant) {
    TRACE_FORCED_ASSERT();
    throw Error(ERROR_GENERAL, BaseString(""));
  }
  auto* link = new CommandLinkCtrl();
  mpLink = link;
  link->Attach(plat::GetDlgItem(mhWnd, kLink));
  plat::SetWindowText(plat::GetDlgItem(mhWnd, kCheck), Text(kStrCheckBox).c_str());
  for (int id : {kTitle, kListTitle, kStatus}) MakeBold(id);
  const plat::HWND list = plat::GetDlgItem(mhWnd, kList);
  for (uint32_t column : {kStrColumnDescription, kStrColumnFinger}) {
    // LVCOLUMN wants a writable pointer, hence the copy; it has to live until the message returns,
    // by which time the list has its own copy.
    std::string text = Text(column).c_str();
    plat::LVCOLUMN c;
    c.mask = plat::LVCF_TEXT | plat::LVCF_WIDTH | plat::LVCF_SUBITEM;
    c.pszText = text.data();
    c.cx = 100;  // NOLINT(readability-magic-numbers): sized to the contents later
    c.iSubItem = static_cast<int>(column - kStrColumnDescription);
    plat::SendMessage(list, plat::LVM_INSERTCOLUMN, static_cast<plat::WPARAM>(c.iSubItem),
                      reinterpret_cast<plat::LPARAM>(&c));
  }
  // ILC_MASK is needed for ImageListAddMasked, which turns the white parts transparent.
  mhImages = plat::ImageListCreate(kImageSize, kImageSize, plat::ILC_COLOR24 | plat::ILC_MASK, 3, 0);
  // Images 0, 1, 2: bitmaps 102, 103, 101.
  for (uint32_t id : {kBmpFirstImage + 1, kBmpFirstImage + 2, kBmpFirstImage}) {
    Bitmap b;
    if (b.Load(id, OwnModule(), StretchInfo::GetNotChanging()))
      plat::ImageListAddMasked(mhImages, b.GetHandle(), kWhite);
  }
  plat::SendMessage(list, plat::LVM_SETIMAGELIST, plat::LVSIL_SMALL, static_cast<plat::LPARAM>(mhImages));
  plat::SendMessage(list, plat::LVM_SETEXTENDEDLISTVIEWSTYLE, plat::LVS_EX_FULLROWSELECT,
                    plat::LVS_EX_FULLROWSELECT);
  // Cleared first, because FingerName uses the finger number as the index and leftovers would
  // shift it.
  mFingerNames.clear();
  for (uint32_t i = 0; i <= kLastFinger; ++i) mFingerNames.push_back(Text(kStrUnknownFinger + i));
  // Decided once here and relied on later: it chooses the enumeration in ListFill, menu or dialog
  // in Add, and one of the two conditions for the status view in OnEnter.
  mPassportMode = mServant->HasPassportTemplates();
  plat::SetWindowText(plat::GetDlgItem(mhWnd, kAdd),
                      Text(mPassportMode ? kStrAddMenu : kStrAddDialog).c_str());
  plat::ShowWindow(plat::GetDlgItem(mhWnd, kDescription), mPassportMode ? plat::SW_SHOW : plat::SW_HIDE);
}

void PageTbx::OnEnter(int, bool& autoAdvance) {
  autoAdvance = false;
  // The warning in OnNext thus concerns changes made since the page was last entered.
  mChanged = false;
  mSecure = IsSecureMode();
  // With passport templates in secure mode, the check box and its link give way to a read-only
  // status text and note.
  const bool statusView = mPassportMode && mSecure;
  for (int id : {kCheck, kLink}) {
    plat::ShowWindow(plat::GetDlgItem(mhWnd, id), statusView ? plat::SW_HIDE : plat::SW_SHOW);
    plat::EnableWindow(plat::GetDlgItem(mhWnd, id), !statusView);
  }
  for (int id : {kStatus, kNote})
    plat::ShowWindow(plat::GetDlgItem(mhWnd, id), statusView ? plat::SW_SHOW : plat::SW_HIDE);
  try {
    // Comes before GetState and ListFill, so both read the servant after this call; if it throws,
    // the catch below disables the controls.
    mServant->Update(0);
    const bool on = mServant->GetState() != 0;
    plat::SendDlgItemMessage(mhWnd, kCheck, plat::BM_SETCHECK, on ? plat::BST_CHECKED : 0, 0);
    if (statusView) {
      plat::SetWindowText(plat::GetDlgItem(mhWnd, kStatus), on ? "ENABLED" : "DISABLED");
      // MakeBold sized the control to its earlier text, and the new word may be wider.
      SizeToText(kStatus);
    }
    ListFill();
    UpdateControls(false);
    plat::LVITEM focus;
    // The mask limits the change to the focus bit, so the first row gets the keyboard focus
    // without being selected and Remove stays disabled.
    focus.stateMask = plat::LVIS_FOCUSED;
    focus.state = plat::LVIS_FOCUSED;
    plat::SendDlgItemMessage(mhWnd, kList, plat::LVM_SETITEMSTATE, 0, reinterpret_cast<plat::LPARAM>(&focus));
  } catch (const Error& e) {
    ShowError(e, mhWnd);
    for (int id : {kCheck, kLink, kList, kAdd, kRemove})
      plat::EnableWindow(plat::GetDlgItem(mhWnd, id), false);
    // Without the servant's data the page can't be used, but Next is offered so that the user is
    // not stuck on it.
    GetDialog()->ShowNext(true);
  }
}

void PageTbx::ListFill() {
  TRACE_SCOPE(3, "PageTbx::ListFill");
  const plat::HWND list = plat::GetDlgItem(mhWnd, kList);
  plat::SendMessage(list, plat::LVM_DELETEALLITEMS, 0, 0);
  if (mPassportMode) {
    mServant->EnumPassportTemplates(mStore, mPassport);
  } else {
    mServant->EnumTemplates(mStore);
  }
  // strcmp orders by bytes, so "Zoe" comes before "adam". Equal descriptions are ordered by
  // finger, and full ties keep the servant's order.
  std::stable_sort(mStore.begin(), mStore.end(), [](const TbxTemplateInfo& a, const TbxTemplateInfo& b) {
    const int c = std::strcmp(a.userId.c_str(), b.userId.c_str());
    return c != 0 ? c < 0 : a.finger < b.finger;
  });
  uint32_t capacity = 0;
  uint32_t used = 0;
  mServant->GetSlotCounts(capacity, used);
  // The values are unsigned: with capacity 5 and used 6, a plain subtraction would wrap to a huge
  // number of empty slots, so the result is 0 instead.
  mEmptySlots = capacity > used ? capacity - used : 0;
  int row = 0;
  for (size_t i = 0; i < mStore.size(); ++i) {
    const TbxTemplateInfo& t = mStore[i];
    // Skipped entries get no row but stay in mStore, so a row number is not an index into it, and
    // the emptiness tests elsewhere count hidden entries too.
    if (mPassportMode && mSecure && t.flags != kMatching) continue;
    // Image 1 marks a template matching in both user id and fingerprint, image 0 the rest.
    const int image = t.flags == kMatching ? 1 : 0;
    TRACE(3, "PageTbx::ListFill, insert %s, image %i, flags %i", t.userId.c_str(), image,
          static_cast<int>(t.flags));
    std::string text = t.userId.c_str();
    plat::LVITEM item;
    item.mask = plat::LVIF_TEXT | plat::LVIF_IMAGE | plat::LVIF_PARAM;
    item.iItem = row;
    item.pszText = text.data();
    item.iImage = image;
    // Links the row to its entry for Remove. If entry 0 is skipped above, row 0 carries 1 here.
    item.lParam = static_cast<plat::LPARAM>(i);
    // The list reports where it really put the row; the finger text below must go to that row.
    const auto at = static_cast<int>(
        plat::SendMessage(list, plat::LVM_INSERTITEM, 0, reinterpret_cast<plat::LPARAM>(&item)));
    std::string finger = FingerName(t.finger).c_str();
    plat::LVITEM sub;
    sub.iSubItem = 1;
    sub.pszText = finger.data();
    plat::SendMessage(list, plat::LVM_SETITEMTEXT, static_cast<plat::WPARAM>(at),
                      reinterpret_cast<plat::LPARAM>(&sub));
    ++row;
  }
  for (int column = 0; column < 2; ++column)
    plat::SendMessage(list, plat::LVM_SETCOLUMNWIDTH, static_cast<plat::WPARAM>(column),
                      plat::LVSCW_AUTOSIZE_USEHEADER);
  // The list has no scroll bar: a long description (an owner's name appended)
  // gives up width and ends in an ellipsis rather than push every row's finger
  // out of sight.
  plat::RECT area{};
  plat::GetClientRect(list, &area);
  const auto description = static_cast<int>(plat::SendMessage(list, plat::LVM_GETCOLUMNWIDTH, 0, 0));
  const auto finger = static_cast<int>(plat::SendMessage(list, plat::LVM_GETCOLUMNWIDTH, 1, 0));
  // With a client width of 200, a description column of 170 and a finger column of 60, the total
  // of 230 is too wide and the description shrinks to 140.
  if (description + finger > area.right)
    plat::SendMessage(list, plat::LVM_SETCOLUMNWIDTH, 0,
                      static_cast<plat::LPARAM>(std::max(0, area.right - finger)));
}

void PageTbx::UpdateControls(bool moveFocus) {
  // A free slot is required, and in passport mode also a passport template not yet fully matching,
  // since those fill Add's menu and it would otherwise be empty.
  bool canAdd = mEmptySlots > 0;
  if (mPassportMode)
    canAdd = canAdd && std::any_of(mPassport.begin(), mPassport.end(),
                                   [](const TbxTemplateInfo& p) { return p.flags != kMatching; });
  plat::EnableWindow(plat::GetDlgItem(mhWnd, kAdd), canAdd);
  const bool selected = plat::SendDlgItemMessage(mhWnd, kList, plat::LVM_GETSELECTEDCOUNT, 0, 0) > 0;
  plat::EnableWindow(plat::GetDlgItem(mhWnd, kRemove), selected);
  const bool checked = plat::SendDlgItemMessage(mhWnd, kCheck, plat::BM_GETCHECK, 0, 0) == plat::BST_CHECKED;
  // Power-on security switched on with no stored template is the one state that withholds Next;
  // OnNext tests the same condition.
  GetDialog()->ShowNext(!(checked && mStore.empty()));
  if (moveFocus) {
    const plat::HWND focus = plat::GetFocus();
    // Disabling a button, such as Remove after its rows are gone, can leave the keyboard focus on
    // a dead control. The list takes over then.
    if (!focus || !plat::IsWindowEnabled(focus)) plat::SetFocus(plat::GetDlgItem(mhWnd, kList));
  }
  char text[64];
  std::snprintf(text, sizeof text, "Empty slots: %i", static_cast<int>(mEmptySlots));
  plat::SetWindowText(plat::GetDlgItem(mhWnd, kEmptySlots), text);
}

// Both ways end in a servant call followed by a full refill. If that call throws, mChanged and the
// list stay as they were.
void PageTbx::Add() {
  try {
    if (mPassportMode) {
      // The menu item ids are the template codes, so the chosen id can go straight to the servant.
      const plat::HMENU menu = plat::CreatePopupMenu();
      for (const TbxTemplateInfo& p : mPassport)
        if (p.flags != kMatching)
          plat::AppendMenu(menu, plat::MF_STRING, p.code, FingerName(p.finger).c_str());
      const plat::HWND button = plat::GetDlgItem(mhWnd, kAdd);
      plat::RECT r{};
      plat::GetWindowRect(button, &r);
      // TPM_RETURNCMD delivers the choice as the return value instead of a WM_COMMAND, which
      // OnPageMessage could confuse with a control's id.
      const intptr_t code = plat::TrackPopupMenu(menu, plat::TPM_RETURNCMD | plat::TPM_LEFTALIGN, r.right,
                                                 r.top, 0, mhWnd, nullptr);
      plat::DestroyMenu(menu);
      // 0 means that the menu was closed without a choice; nothing has changed, so no refresh is
      // needed.
      if (code <= 0) return;
      mServant->AddPassportTemplate(static_cast<uint32_t>(code));
    } else {
      auto dialog = ModuleObject<EnrollDialog>::CreateObject();
      dialog->DoModal(mhWnd, 0);  // Cancel arrives as the cancel error
      mServant->AddTemplate(BaseString(dialog->description.c_str()), dialog->finger);
    }
    mChanged = true;
    ListFill();
    UpdateControls(true);
  } catch (const Error& e) {
    ShowError(e, mhWnd);
  }
}

void PageTbx::Remove() {
  try {
    const plat::HWND list = plat::GetDlgItem(mhWnd, kList);
    std::set<uint32_t> codes;
    // Starting at -1 includes the first row in the search; the message returns -1 after the last
    // selected row, which ends the loop.
    for (auto i = static_cast<int>(plat::SendMessage(list, plat::LVM_GETNEXTITEM,
                                                     static_cast<plat::WPARAM>(-1), plat::LVNI_SELECTED));
         i >= 0; i = static_cast<int>(plat::SendMessage(list, plat::LVM_GETNEXTITEM,
                                                        static_cast<plat::WPARAM>(i), plat::LVNI_SELECTED))) {
      plat::LVITEM item;
      item.mask = plat::LVIF_PARAM;
      item.iItem = i;
      plat::SendMessage(list, plat::LVM_GETITEM, 0, reinterpret_cast<plat::LPARAM>(&item));
      // The index is checked against mStore before use. The set merges equal codes.
      if (item.lParam >= 0 && static_cast<size_t>(item.lParam) < mStore.size())
        codes.insert(mStore[static_cast<size_t>(item.lParam)].code);
    }
    mServant->MarkTemplates(codes);
    mChanged = true;
    // The refill replaces mStore, so the codes have to be collected before this point.
    ListFill();
    UpdateControls(true);
  } catch (const Error& e) {
    ShowError(e, mhWnd);
  }
}

void PageTbx::OnCheck() {
  try {
    mServant->SetState(
        plat::SendDlgItemMessage(mhWnd, kCheck, plat::BM_GETCHECK, 0, 0) == plat::BST_CHECKED ? 1 : 0);
    mChanged = true;
    // The state of the check box decides whether Next is available, but the templates are
    // unchanged, so the list is not filled again.
    UpdateControls(false);
  } catch (const Error& e) {
    ShowError(e, mhWnd);
  }
}

void PageTbx::ShowInfoDialog(int id) {
  auto dialog = ModuleObject<InfoDialog>::CreateObject(id);
  try {
    dialog->DoModal(id == kDialogFingerTypes ? plat::GetActiveWindow() : mhWnd, 0);
  } catch (const Error& e) {
    // Closing an explanation by cancelling is no error to report.
    if (e.GetCode() != ERROR_CANCELLED) ShowError(e, mhWnd);
  }
}

bool PageTbx::OnNext() {
  const bool checked = plat::SendDlgItemMessage(mhWnd, kCheck, plat::BM_GETCHECK, 0, 0) == plat::BST_CHECKED;
  // Returns before Update(1) is sent, so the servant is not told to finish in this state.
  if (checked && mStore.empty()) return false;
  try {
    mServant->Update(1);
  } catch (const Error& e) {
    ShowError(e, mhWnd);  // the wizard still moves on
  }
  // Warns just when the page was changed during this visit and leaves templates stored with the
  // feature off. Going through an unchanged page stays silent.
  if (!checked && mChanged && !mStore.empty()) {
    try {
      FacePtr<Gui::CommonDialogs> dialogs(BaseString("CID_Gui::CommonDialogs"), BaseString(""));
      dialogs->MessageBox(mhWnd, BaseString(kTurnedOffWarning), Text(kStrCaption), kMbWarning, BaseString(""),
                          0);
    } catch (const Error& e) {
      TRACE(1, "MessageBox failed: %s(%08x)", e.GetText().c_str(), e.GetCode());
    }
  }
  return true;
}

// While the fingerprint logon runs there is no help viewer to open: the page
// explains itself in a message instead.
bool PageTbx::OnHelp() {
  // The process's own atom: one a crashed front end left in the session
  // would block Help everywhere.
  if (plat::FindAtom(kLogonAtom) == 0) return false;
  // Returns true even if the message can't be shown, so the request for help counts as handled
  // while the atom exists.
  try {
    FacePtr<Gui::CommonDialogs> dialogs(BaseString("CID_Gui::CommonDialogs"), BaseString(""));
    dialogs->MessageBox(mhWnd, Text(kStrHelpText), Text(kStrCaption), kMbInformation, BaseString(""), 0);
  } catch (const Error& e) {
    TRACE(1, "MessageBox failed: %s(%08x)", e.GetText().c_str(), e.GetCode());
  }
  return true;
}

// Tells the servant with Update(-1) that the user is leaving by Cancel. A failure is traced
// without a message, and cancelling goes ahead regardless.
bool PageTbx::QueryCancel() {
  try {
    mServant->Update(-1);
  } catch (const Error& e) {
    TRACE(1, "Update(-1) failed: %s(%08x)", e.GetText().c_str(), e.GetCode());
  }
  return true;
}

bool PageTbx::OnPageMessage(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam,
                            plat::LRESULT& result) {
  if (message == plat::WM_NOTIFY) {
    const auto* hdr = reinterpret_cast<const plat::NMHDR*>(lParam);
    // Selection changes arrive as LVN_ITEMCHANGED and decide whether Remove is enabled. Other
    // notifications are taken as handled without action.
    if (hdr && hdr->idFrom == static_cast<uintptr_t>(kList) && hdr->code == plat::LVN_ITEMCHANGED)
      UpdateControls(true);
    result = 0;
    return true;
  }
  if (message != plat::WM_COMMAND || plat::HiWord(wParam) != plat::BN_CLICKED) return false;
  switch (plat::LoWord(wParam)) {
    case kAdd:
      Add();
      break;
    case kRemove:
      Remove();
      break;
    case kCheck:
      OnCheck();
      break;
    case kDescription:
      ShowInfoDialog(kDialogFingerTypes);
      break;
    case kLink:
      ShowInfoDialog(kDialogLearnMore);
      break;
    default:
      // Clicks on controls not listed here are left to the caller.
      return false;
  }
  result = 0;
  return true;
}

namespace {}  // namespace

// The help file beside this deliverable.
BaseString TbxHelpFile() {
  // The path starts from the plug-in's own file, not from the program or the current directory, so
  // the help file is found wherever the plug-in is installed.
  const std::filesystem::path dir = std::filesystem::path(plat::ModuleFileName(OwnModule())).parent_path();
  return BaseString((dir / "BioTbx.hlp").string().c_str());
}

namespace {

class TbxUpdateWizardImpl : public WizardProcessImpl, public ZerEd::TbxUpdateWizard {
 public:
  using Faces = FaceList<WizardProcessFrame, WizardStep, ZerEd::TbxUpdateWizard>;
  void SetServant(const FacePtr<ZerEd::TbxUpdateServant>& servant) override { mServant = servant; }
  void Init() override {
    if (!mServant) {
      TRACE_FORCED_ASSERT();
      throw Error(ERROR_GENERAL, BaseString(""));
    }
    mPage = ModuleObject<PageTbx>::CreateObject();
    // The page needs the servant before its Initialize runs, which throws without one.
    mPage->SetServant(mServant);
    SetSteps({Text(kStrWizardTitle)}, 0);
  }
  // -1 stands for no page shown yet, so the next Continue brings up the page again after a
  // re-entry.
  void OnEnter(int) override { mCurrentPage = -1; }
  // The first call shows the page and returns true; the next one finds mCurrentPage at 0, moves it
  // to 1 or -1 by direction and returns false because there is no further page.
  bool Continue(int direction) override {
    if (mCurrentPage < 0) {
      mCurrentPage = 0;
      SetCurrentStep(0);
      DoPage(mPage.Get(), direction);
      return true;
    }
    mCurrentPage += direction == kWizardForward ? 1 : -1;
    return false;
  }
  // With a single page, being on it is both the beginning and the end.
  bool IsOnBegining() override { return mCurrentPage == 0; }
  bool IsOnEnd() override { return mCurrentPage == 0; }
  BaseString GetHelpFile() override { return TbxHelpFile(); }

 private:
  FacePtr<ZerEd::TbxUpdateServant> mServant;
  FacePtr<ModuleObject<PageTbx>> mPage;
  int mCurrentPage = -1;
};

}  // namespace

ClassTableEntry TbxWizardClassEntry() {
  return MakeClassTableEntry<TbxUpdateWizardImpl>("CID_Bio::TbxUpdateWizardImpl");
}

}  // namespace fingerwiz
