// The default passport type wizard ("CID_WizDefaultPassportProcess"): one
// page that lists the passport manager's types, filtered by server and
// local check boxes, and makes the chosen one the default.
#include <string>
#include <vector>

#include "CountedObject.h"
#include "PassportTab.h"
#include "PersistentProperties.h"
#include "TabCommon.h"
#include "Trace.h"
#include "plat/uidlg.h"
#include "wizframe/PageHeading.h"
#include "wizframe/WizardImpl.h"

TRACE_MODULE("DefaultTypeWiz");

namespace passwiz {
namespace {

constexpr int kDialog = 29110;
constexpr int kTitle = 29113;
constexpr int kServer = 29142;
constexpr int kLocal = 29143;
constexpr int kTypes = 29133;
constexpr int kDescription = 29134;
// Bits of the filter, kept in the registry as one number: local 1 and server 2 together make 3.
constexpr uint32_t kMaskLocal = 1;
constexpr uint32_t kMaskServer = 2;
constexpr uint32_t kMaskBoth = 3;
constexpr size_t kTextMax = 260;

const char kPassportBag[] = "Orvane\\Passport";
const char kPassportTypes[] = "PassportTypes";

// The Welcome screen without a logon library of the suite: server
// passports cannot be used there.
bool IsWelcomeWithoutGina() {
  PersistentProperties winlogon;
  winlogon.Open(Text("Microsoft\\Windows NT\\CurrentVersion\\Winlogon"), false);
  // Missing values read as 0 and as empty text. LogonType 1 without a GinaDll gives true; a
  // missing LogonType gives false, whatever GinaDll says.
  return winlogon.GetNumber(Text("LogonType"), 0) == 1 &&
         winlogon.GetString(Text("GinaDll"), Text("")).IsEmpty();
}

// The page's types live in mTypes, and each entry of the combo box carries its index there as item
// data. FillTypeList rebuilds both together, so an index is good only until the next fill. The
// manager is created at WM_INITDIALOG, which therefore has to come before OnEnter. OnNext compares
// the choice with the default and the filter that OnEnter remembered.
class PassportTypePage : public WizardPageImpl {
 public:
  using Faces = WizardPageImpl::Faces;
  PassportTypePage() : WizardPageImpl(kDialog, PasswizModule()) {}
  uint32_t GetDialogId() override { return kDialog; }

  void OnEnter(int, bool& autoAdvance) override {
    autoAdvance = false;
    try {
      PersistentProperties bag;
      bag.Open(Text(kPassportBag), false);
      // Without a stored filter both kinds are shown.
      mInitialMask = bag.GetNumber(Text(kPassportTypes), kMaskBoth);
      // Replaces the stored filter for the comparison in OnNext as well: with 3 stored, the boxes
      // give 1 here, equal to mInitialMask, and an untouched page stores nothing.
      if (IsWelcomeWithoutGina()) mInitialMask = kMaskLocal;
      // Has to be known before the fill, which preselects the entry with this key.
      mDefaultKey = mManager->GetDefaultPassport().key;
      FillTypeList(mInitialMask);
    } catch (const Error& e) {
      TabShowError(e, mhWnd);
    }
  }

  bool OnNext() override {
    const uint32_t mask = MaskOfBoxes();
    const plat::HWND list = plat::GetDlgItem(mhWnd, kTypes);
    const auto sel = plat::SendMessage(list, plat::CB_GETCURSEL, 0, 0);
    // CB_GETCURSEL gives -1 when nothing is chosen; the wizard then goes on without storing.
    if (sel < 0) return true;
    const auto index =
        static_cast<size_t>(plat::SendMessage(list, plat::CB_GETITEMDATA, static_cast<plat::WPARAM>(sel), 0));
    // Also catches a failed CB_GETITEMDATA, whose -1 becomes the largest size_t.
    if (index >= mTypes.size()) return true;
    const PassportDescription& type = mTypes[index];
    // The current default left as it was with the same filter: nothing to
    // store, no restart.
    if (type.key.Compare(mDefaultKey) == 0 && mask == mInitialMask) return true;
    try {
      // Asked before the first write, so that a No leaves both the filter and the default as they
      // were.
      if (IsRemoteIdent(type.ident) &&
          TabMessage(
              mhWnd,
              "To use the ServerPassport a Tolvane server must be installed and configured by the network "
              "administrator. Please check if the server was properly configured using the Tolvane servers "
              "wizard.\r\n\r\nAre you sure you want to use the ServerPassport?",
              kMbYesNoQuestion) != kIdYesButton)
        return false;
      PersistentProperties bag;
      bag.Open(Text(kPassportBag), false);
      bag.SetNumber(Text(kPassportTypes), mask);
      mManager->SetDefaultPassport(type);
      // The page restarts nothing itself; it leaves the wish in the process's properties for
      // whoever ran the wizard.
      MemoryProperties reboot;
      reboot.SetNumber(Text("Reboot"), 1);
      GetProcess()->SetProperties(reboot);
    } catch (const Error& e) {
      TabShowError(e, mhWnd);
      return false;
    }
    return true;
  }

 protected:
  bool OnPageMessage(uint32_t message, plat::WPARAM wParam, plat::LPARAM, plat::LRESULT& result) override {
    if (message == plat::WM_INITDIALOG) {
      mHeading.Apply(mhWnd, kTitle);
      mManager = CreatePassportManager();
      // A 1 in answer to WM_INITDIALOG lets Windows set the first focus.
      result = 1;
      return true;
    }
    if (message != plat::WM_COMMAND) return false;
    // WM_COMMAND carries the control's id in the low word and its notification code in the high
    // one.
    const int id = plat::LoWord(wParam);
    const int code = plat::HiWord(wParam);
    if ((id == kServer || id == kLocal) && code == plat::BN_CLICKED) {
      OnBoxClicked(id);
    } else if (id == kTypes && code == plat::CBN_SELCHANGE) {
      ShowDescription();
    } else {
      return false;
    }
    result = 0;
    return true;
  }

 private:
  // Server checked and local clear gives 2; both clear gives 0, which OnBoxClicked does not let
  // stand.
  uint32_t MaskOfBoxes() const {
    return (plat::IsDlgButtonChecked(mhWnd, kServer) == plat::BST_CHECKED ? kMaskServer : 0) |
           (plat::IsDlgButtonChecked(mhWnd, kLocal) == plat::BST_CHECKED ? kMaskLocal : 0);
  }

  void OnBoxClicked(int id) {
    uint32_t mask = MaskOfBoxes();
    if (mask == 0) {
      TabMessage(mhWnd, "At least one passport type must be selected.", kMbIconWarning);
      // The box just cleared was the last one, so it is checked again. CheckDlgButton sends no
      // BN_CLICKED, hence no second call, and the list still fits the boxes as it was not
      // refilled.
      plat::CheckDlgButton(mhWnd, id, plat::BST_CHECKED);
      return;
    }
    const plat::HWND list = plat::GetDlgItem(mhWnd, kTypes);
    // Taken before the refill, which empties the box, so that the user's choice can be found again
    // by its text.
    std::string remembered = plat::GetWindowText(list);
    if (remembered.size() > kTextMax) remembered.resize(kTextMax);
    if (IsWelcomeWithoutGina()) mask = kMaskLocal;
    try {
      FillTypeList(mask);
    } catch (const Error& e) {
      TabShowError(e, mhWnd);
      return;
    }
    // From -1 the search covers the whole list and matches the beginning of an entry. If the new
    // filter dropped the remembered type, the result is negative and the choice made by
    // FillTypeList stays.
    const auto at = plat::SendMessage(list, plat::CB_FINDSTRING, static_cast<plat::WPARAM>(-1),
                                      reinterpret_cast<plat::LPARAM>(remembered.c_str()));
    if (at >= 0) {
      plat::SendMessage(list, plat::CB_SETCURSEL, static_cast<plat::WPARAM>(at), 0);
      // CB_SETCURSEL sends no CBN_SELCHANGE, so the description has to be updated by hand.
      ShowDescription();
    }
  }

  void ShowDescription() {
    const plat::HWND list = plat::GetDlgItem(mhWnd, kTypes);
    const auto sel = plat::SendMessage(list, plat::CB_GETCURSEL, 0, 0);
    if (sel < 0) return;
    const auto index =
        static_cast<size_t>(plat::SendMessage(list, plat::CB_GETITEMDATA, static_cast<plat::WPARAM>(sel), 0));
    if (index < mTypes.size()) plat::SetDlgItemText(mhWnd, kDescription, mTypes[index].text2.c_str());
  }

  // Enumerates the types afresh, fills the combo box with those the mask lets through, then sets
  // the check boxes to the mask. It can throw while enumerating, before the box has been touched.
  void FillTypeList(uint32_t mask) {
    mTypes = mManager->EnumPassportTypes();
    const plat::HWND list = plat::GetDlgItem(mhWnd, kTypes);
    plat::SendMessage(list, plat::CB_RESETCONTENT, 0, 0);
    const bool welcome = IsWelcomeWithoutGina();
    bool hasServer = false;
    bool hasLocal = false;
    // The first entry is chosen when the default type is not among those shown.
    int preselect = 0;
    for (size_t i = 0; i < mTypes.size(); ++i) {
      const bool server = IsRemoteIdent(mTypes[i].ident);
      // Skipped before the flags are set, so that on such a machine server types do not count and
      // the boxes are hidden.
      if (server && welcome) continue;
      (server ? hasServer : hasLocal) = true;
      // The flags above count types before the filter. With mask 1, one server and one local type,
      // only the local one is listed, yet both boxes stay visible and the server type can be
      // brought back.
      const bool shown =
          server ? (mask == kMaskServer || mask == kMaskBoth) : (mask == kMaskLocal || mask == kMaskBoth);
      if (!shown) continue;
      const auto at = plat::SendMessage(list, plat::CB_ADDSTRING, 0,
                                        reinterpret_cast<plat::LPARAM>(mTypes[i].text1.c_str()));
      // Types left out by the filter make positions and indexes differ, so the index into mTypes
      // travels with the entry.
      plat::SendMessage(list, plat::CB_SETITEMDATA, static_cast<plat::WPARAM>(at),
                        static_cast<plat::LPARAM>(i));
      if (mTypes[i].key.Compare(mDefaultKey) == 0) preselect = static_cast<int>(at);
    }
    const int show = hasServer && hasLocal ? plat::SW_SHOW : plat::SW_HIDE;
    plat::ShowWindow(plat::GetDlgItem(mhWnd, kServer), show);
    plat::ShowWindow(plat::GetDlgItem(mhWnd, kLocal), show);
    // Set even while the boxes are hidden, because MaskOfBoxes reads them in OnNext either way.
    plat::CheckDlgButton(mhWnd, kServer, (mask & kMaskServer) != 0 ? plat::BST_CHECKED : plat::BST_UNCHECKED);
    plat::CheckDlgButton(mhWnd, kLocal, (mask & kMaskLocal) != 0 ? plat::BST_CHECKED : plat::BST_UNCHECKED);
    if (plat::SendMessage(list, plat::CB_GETCOUNT, 0, 0) > 0) {
      // The current default is where the list starts, so that it can be
      // kept and any other type chosen.
      plat::SendMessage(list, plat::CB_SETCURSEL, static_cast<plat::WPARAM>(preselect), 0);
      ShowDescription();
    } else {
      // Without an entry there is nothing to make the default, so Next is taken away.
      GetDialog()->ShowNext(false);
    }
  }

  BoldHeading mHeading;
  uint32_t mInitialMask = kMaskBoth;
  BaseString mDefaultKey;
  FacePtr<PassportManager> mManager;
  std::vector<PassportDescription> mTypes;
};

// Runs the single page. OnEnter arms mEntering, the first Continue shows the page and disarms it,
// and the next Continue returns false as there is no further page in either direction.
class WizDefaultPassportProcess : public WizardProcessImpl {
 public:
  using Faces = WizardProcessImpl::Faces;
  void Init() override {
    mPage = ModuleObject<PassportTypePage>::CreateObject();
    SetSteps({Text("Default Type")}, 0);
  }
  void OnEnter(int) override { mEntering = true; }
  bool Continue(int) override {
    if (!mEntering) return false;
    DoPage(mPage.Get(), kWizardForward);
    SetCurrentStep(0);
    mEntering = false;
    return true;
  }
  // The one page is both the first and the last.
  bool IsOnBegining() override { return true; }
  bool IsOnEnd() override { return true; }
  BaseString GetHelpFile() override { return CompletePath(Text("Brevane.hlp")); }

 private:
  FacePtr<ModuleObject<PassportTypePage>> mPage;
  bool mEntering = false;
};

}  // namespace

ClassTableEntry DefaultTypeWizardClassEntry() {
  return MakeClassTableEntry<WizDefaultPassportProcess>("CID_WizDefaultPassportProcess");
}

}  // namespace passwiz
