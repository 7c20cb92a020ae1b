// The token-servers wizard (information page, servers page, Edit Domain
// dialog) and the server configuration wizard. The rules they share with no
// window are in WizardRules.
#include "ServerWizards.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "ConfigManager.h"
#include "EnumDomains.h"
#include "Error.h"
#include "Module.h"
#include "PersistentProperties.h"
#include "Trace.h"
#include "ValueBag.h"
#include "WizardRules.h"
#include "dlgkit/DlgFaces.h"
#include "hostclient/TokenFaces.h"
#include "hyper/HyperTextCtrl.h"
#include "plat/ascii.h"
#include "plat/msgbox.h"
#include "plat/ui.h"
#include "plat/uictl.h"
#include "plat/uicursor.h"
#include "plat/uishell.h"
#include "wizframe/PageHeading.h"

// Builds the pages of two wizards: one edits the servers of each domain and stores them through
// the configuration manager, the other stores the account of the local token server and then asks
// that server for its modules. A wizard creates its pages in Init, OnEnter sets the starting
// position, and Continue passes the next page to DoPage until none is left in that direction. A
// page fills its controls in Initialize and saves in OnNext. The servers page keeps its data in
// the list view itself and changes one row at a time through a DomainRecord that the modal dialog
// edits. After a save the locator is told of the change, because it holds the servers in memory.
TRACE_MODULE("TokenClientT");

namespace hostclient {

namespace {

// Controls of the pages and of the Edit Domain dialog.
constexpr int kIdcTitle = 29113;
constexpr int kIdcAdminNote = 29003;
constexpr int kIdcHyperText = 1031;
// A list view on the servers page but a list box in the Edit Domain dialog, so the page sends it
// LVM messages and the dialog LB messages.
constexpr int kIdcList = 1013;
constexpr int kIdcAdd = 1000;
constexpr int kIdcRemove = 1001;
constexpr int kIdcEdit = 1016;
constexpr int kIdcTest = 1023;
constexpr int kIdcDomainCombo = 1018;
constexpr int kIdcDomainEdit = 1019;
constexpr int kIdcCustom = 1014;
// The dialog uses numbers again that the servers page has for its Edit, Add and Remove buttons
// (1016, 1000, 1001). An id has a meaning only together with the window it is looked up in.
constexpr int kIdcServerEdit = 1016;
constexpr int kIdcServerAdd = 1000;
constexpr int kIdcServerBack = 1001;
constexpr int kIdcUser = 1020;
constexpr int kIdcPassword = 1021;
constexpr int kIdcConv = 1029;

constexpr int kInfoPageId = 29105;
constexpr int kServersPageId = 29101;
constexpr int kEditDomainId = 29102;
constexpr int kAdminsPageId = 29104;

constexpr uint32_t kIconNone = 0;
constexpr uint32_t kIconError = 16;
constexpr uint32_t kIconExclamation = 48;
constexpr uint32_t kIconInformation = 64;
constexpr uint32_t kDefaultPort = 3509;   // of the local token server
constexpr uint32_t kDefaultTimeout = 30;  // seconds
// The longest text taken from a control or a list cell, without the terminator.
constexpr size_t kTextLimit = 260;

constexpr const char* kServersCaption = "Servers";
constexpr const char* kConfigCaption = "Server configuration";
// Both the text shown for an empty list and the mark by which IsPlaceholder knows that row, so a
// change of wording changes both.
constexpr const char* kPlaceholder = "This computer domain (default)";
constexpr const char* kInfoLink = "https://www.fenmark.com/biometric-servers";

// WM_COMMAND carries the notification code in the high word of wParam and the control's id in the
// low word: 0x000003E8 gives Hi 0, which is BN_CLICKED, and Lo 1000, which is kIdcAdd on the
// servers page.
uint32_t Hi(plat::WPARAM w) { return static_cast<uint32_t>((w >> 16) & 0xFFFF); }
int Lo(plat::WPARAM w) { return static_cast<int>(w & 0xFFFF); }

// Paths are built from the folder of this library's own file, so they do not depend on the current
// directory of the process: a library in /opt/x turns tokensrv.cfg into /opt/x/tokensrv.cfg.
std::string ModuleDirectoryPath(const char* name) {
  const std::filesystem::path self(plat::ModuleFileName(Module::GetInstance()));
  return (self.parent_path() / name).string();
}

// An Error from the dialog class is traced and gives -1, so that failing to show a message does
// not end the operation that wanted to show it.
int MessageBox(plat::HWND owner, const std::string& text, const char* caption, uint32_t flags) {
  try {
    FacePtr<Gui::CommonDialogs> dialogs(BaseString("CID_Gui::CommonDialogs"), BaseString(""));
    return dialogs->MessageBox(static_cast<uint32_t>(owner), BaseString(text.c_str()), BaseString(caption),
                               flags, BaseString(""), 0);
  } catch (const Error& e) {
    TRACE(1, "Cannot show a message: %s", e.Format().c_str());
    return -1;
  }
}

// Called from catch blocks, so an Error raised while showing must not leave it: in Test it would
// skip the lines that restore the focus and the cursor.
void ShowError(plat::HWND owner, const Error& error) {
  try {
    FacePtr<Gui::CommonDialogs> dialogs(BaseString("CID_Gui::CommonDialogs"), BaseString(""));
    dialogs->ShowError(error, static_cast<uint32_t>(owner), BaseString(""), false, BaseString(""), 0,
                       BaseString(""));
  } catch (const Error& e) {
    TRACE(1, "Cannot show an error: %s", e.Format().c_str());
  }
}

void TraceLayers(const char* what, const Error& e) { TRACE(1, "%s: %s", what, e.Format().c_str()); }

// Text beyond kTextLimit is dropped here, before any check, so the text that is checked is also
// the text that is stored.
std::string ItemText(plat::HWND dialog, int id) {
  std::string text = plat::GetWindowText(plat::GetDlgItem(dialog, id));
  if (text.size() > kTextLimit) text.resize(kTextLimit);
  return text;
}

// A user who is not an administrator sees the page but cannot change it.
bool MakeReadOnlyUnlessAdministrator(plat::HWND page, WizardProcessImpl* process) {
  // The process carries the answer as a property; when it is absent the default 0 makes the page
  // read-only.
  if (process->GetProperties().GetNumber(BaseString("Administrator"), 0) != 0) return false;
  // GW_CHILD gives the first direct child and GW_HWNDNEXT its siblings, so the loop disables the
  // labels and the note as well.
  for (plat::HWND c = plat::GetWindow(page, plat::GW_CHILD); c; c = plat::GetWindow(c, plat::GW_HWNDNEXT))
    plat::EnableWindow(c, false);
  // Has to follow the loop, which has just disabled the note along with the rest.
  const plat::HWND note = plat::GetDlgItem(page, kIdcAdminNote);
  plat::ShowWindow(note, plat::SW_SHOW);
  plat::EnableWindow(note, true);
  return true;
}

// The report of a server's modules, the same in both wizards; true when at
// least one module works.
bool ShowModules(plat::HWND owner, const std::vector<ModuleStatus>& modules) {
  // ModulesReport sets this while it builds the text, so it has to run before the icon is chosen.
  bool working = false;
  const std::string text = ModulesReport(modules, working);
  if (modules.empty())
    MessageBox(owner, "No server administration can be located.", kConfigCaption, kIconNone);
  else
    MessageBox(owner, text, kConfigCaption, working ? kIconInformation : kIconError);
  return working;
}

// The locator works from the lists it has loaded, so it needs this call after the stored ones
// change. Errors pass on: OnNext of the servers page only traces them.
void RefreshLocator() {
  FacePtr<ConfigurationRefresh> locator(BaseString(kLocatorClass), IdHost::GetBinding());
  locator->Changed(BaseString(kConfigKey));
}

// ---- list view helpers ----

int RowCount(plat::HWND list) {
  return static_cast<int>(plat::SendMessage(list, plat::LVM_GETITEMCOUNT, 0, 0));
}

// The size given to the control includes the terminator, so 261 bytes hold up to 260 characters of
// text. The buffer starts zeroed, so a cell for which nothing is copied reads as an empty string.
std::string Cell(plat::HWND list, int row, int column) {
  char buffer[kTextLimit + 1] = {};
  plat::LVITEM item;
  item.iSubItem = column;
  item.pszText = buffer;
  item.cchTextMax = sizeof buffer;
  plat::SendMessage(list, plat::LVM_GETITEMTEXT, static_cast<plat::WPARAM>(row),
                    reinterpret_cast<plat::LPARAM>(&item));
  return buffer;
}

// The search begins at -1, before the first row, and the result is -1 when no row is selected;
// callers therefore test for a negative row.
int SelectedRow(plat::HWND list) {
  return static_cast<int>(
      plat::SendMessage(list, plat::LVM_GETNEXTITEM, static_cast<plat::WPARAM>(-1), plat::LVNI_SELECTED));
}

// Compares the text of the first column, the domain, and gives -1 when no row has it.
int FindRow(plat::HWND list, const std::string& domain) {
  plat::LVFINDINFO find;
  find.flags = plat::LVFI_STRING;
  find.psz = domain.c_str();
  return static_cast<int>(plat::SendMessage(list, plat::LVM_FINDITEM, static_cast<plat::WPARAM>(-1),
                                            reinterpret_cast<plat::LPARAM>(&find)));
}

void SetCell(plat::HWND list, int row, int column, const std::string& text) {
  plat::LVITEM item;
  item.iSubItem = column;
  // The structure serves reading and writing and so has a non-const pointer; setting a text only
  // reads through it.
  item.pszText = const_cast<char*>(text.c_str());
  plat::SendMessage(list, plat::LVM_SETITEMTEXT, static_cast<plat::WPARAM>(row),
                    reinterpret_cast<plat::LPARAM>(&item));
}

void AddRow(plat::HWND list, const std::string& domain, const std::string& servers) {
  plat::LVITEM item;
  item.mask = plat::LVIF_TEXT;
  // The row count is the index just past the last row, so the new row is appended.
  item.iItem = RowCount(list);
  item.pszText = const_cast<char*>(domain.c_str());
  const auto row = static_cast<int>(
      plat::SendMessage(list, plat::LVM_INSERTITEM, 0, reinterpret_cast<plat::LPARAM>(&item)));
  // Inserting fills only the first column. The servers go to the row the control reported, and a
  // negative result means there is no row to fill.
  if (row >= 0) SetCell(list, row, 1, servers);
}

bool IsPlaceholder(const std::string& domain) { return plat::AsciiEqualNoCase(domain, kPlaceholder); }

// ---- Edit Domain ----

struct DomainRecord {
  // Empty for a new record; the dialog then preselects the first domain of its list.
  std::string domain;
  // Names joined by semicolons, as in "a;b". Empty means that the domain has no servers of its
  // own, and the dialog opens with the custom box unchecked.
  std::string servers;
  // Set when an existing row is edited: the domain controls are disabled so that the result still
  // belongs to that row.
  bool fixed = false;
};

// Edits a private copy of the caller's record and hands it back only after OK, so Cancel leaves
// the caller's record as it was. The list box holds the servers while the dialog is open; OnOk
// joins them again.
class EditDomainDialog : public dlg::Dialog {
 public:
  using Faces = FaceList<DialogFace>;
  EditDomainDialog() : dlg::Dialog(kEditDomainId, Module::GetInstance()) {}
  // True when the user ended it with OK; the record then holds the result.
  bool Run(plat::HWND owner, DomainRecord& record) {
    // The copy must be in place before RunModal, because WM_INITDIALOG arrives inside that call
    // and Initialise reads it.
    mRecord = record;
    if (RunModal(owner, 0) != plat::IDOK) return false;
    record = mRecord;
    return true;
  }

 protected:
  bool ProcessMessage(uint32_t message, plat::WPARAM wParam, plat::LPARAM, plat::LRESULT& result) override {
    if (message == plat::WM_INITDIALOG) {
      Initialise();
      // For WM_INITDIALOG a nonzero result lets the system set the focus to the first suitable
      // control.
      result = 1;
      return true;
    }
    if (message != plat::WM_COMMAND) return false;
    const int id = Lo(wParam);
    const uint32_t code = Hi(wParam);
    if (id == plat::IDOK) {
      OnOk();
    } else if (id == plat::IDCANCEL) {
      EndDialog(plat::IDCANCEL);
    } else if (id == kIdcCustom && code == plat::BN_CLICKED) {
      EnableServers();
    } else if (id == kIdcServerAdd && code == plat::BN_CLICKED) {
      AddServer();
    } else if ((id == kIdcServerBack && code == plat::BN_CLICKED) ||
               (id == kIdcList && code == plat::LBN_DBLCLK)) {
      // Reached by the button and by a double click in the list. The code is compared along with
      // the id because a control can send other notifications under the same id.
      TakeServerBack();
    } else {
      return false;
    }
    result = 0;
    return true;
  }

 private:
  plat::HWND Item(int id) const { return plat::GetDlgItem(mhWnd, id); }
  bool Custom() const {
    return plat::SendMessage(Item(kIdcCustom), plat::BM_GETCHECK, 0, 0) == plat::BST_CHECKED;
  }

  void Initialise() {
    CentreOverOwner();
    const plat::HWND servers = Item(kIdcList);
    size_t at = 0;
    // Splits at semicolons and skips empty parts. For "a;;b" the first pass adds "a" and moves to
    // 2, the second finds an empty part and moves to 3, the third finds no semicolon, takes the
    // end of the text, adds "b" and stops at 5.
    while (at < mRecord.servers.size()) {
      const size_t end = std::min(mRecord.servers.find(';', at), mRecord.servers.size());
      if (end > at) {
        const std::string s = mRecord.servers.substr(at, end - at);
        plat::SendMessage(servers, plat::LB_ADDSTRING, 0, reinterpret_cast<plat::LPARAM>(s.c_str()));
      }
      at = end + 1;
    }
    // Must be set before the closing call of EnableServers, which reads the box to decide whether
    // the server controls are usable.
    plat::SendMessage(Item(kIdcCustom), plat::BM_SETCHECK,
                      mRecord.servers.empty() ? plat::BST_UNCHECKED : plat::BST_CHECKED, 0);
    const plat::HWND combo = Item(kIdcDomainCombo);
    for (const BaseString& d : EnumerateDomains())
      plat::SendMessage(combo, plat::CB_ADDSTRING, 0, reinterpret_cast<plat::LPARAM>(d.c_str()));
    if (!mRecord.domain.empty()) {
      // A domain that was stored earlier need not be among the enumerated ones. It is then added,
      // and the index returned by the insertion is the one selected.
      auto found = static_cast<intptr_t>(
          plat::SendMessage(combo, plat::CB_FINDSTRINGEXACT, static_cast<plat::WPARAM>(-1),
                            reinterpret_cast<plat::LPARAM>(mRecord.domain.c_str())));
      if (found == plat::CB_ERR)
        found = static_cast<intptr_t>(plat::SendMessage(
            combo, plat::CB_ADDSTRING, 0, reinterpret_cast<plat::LPARAM>(mRecord.domain.c_str())));
      plat::SendMessage(combo, plat::CB_SETCURSEL, static_cast<plat::WPARAM>(found), 0);
    } else {
      plat::SendMessage(combo, plat::CB_SETCURSEL, 0, 0);
    }
    plat::EnableWindow(combo, !mRecord.fixed);
    plat::EnableWindow(Item(kIdcDomainEdit), !mRecord.fixed);
    EnableServers();
  }

  // Half the difference of the sizes is added to the owner's corner: an owner from 100 to 500 and
  // a dialog 200 wide give a left edge of 100 + (400 - 200) / 2 = 200. A dialog larger than its
  // owner gets a negative offset and overlaps it equally on both sides. Without an owner the
  // position stays.
  void CentreOverOwner() {
    const plat::HWND owner = plat::GetWindow(mhWnd, plat::GW_OWNER);
    if (!owner) return;
    plat::RECT o{}, r{};
    plat::GetWindowRect(owner, &o);
    plat::GetWindowRect(mhWnd, &r);
    const int32_t w = r.right - r.left;
    const int32_t h = r.bottom - r.top;
    // The two zero sizes and the zero window before them are ignored because of the NOSIZE and
    // NOZORDER flags.
    plat::SetWindowPos(mhWnd, 0, o.left + (o.right - o.left - w) / 2, o.top + (o.bottom - o.top - h) / 2, 0,
                       0, plat::SWP_NOSIZE | plat::SWP_NOZORDER);
  }

  // Only disables the controls: the entries stay in the list box while the custom box is off and
  // are there again when it is checked once more.
  void EnableServers() {
    const bool on = Custom();
    for (int id : {kIdcList, kIdcServerEdit, kIdcServerAdd, kIdcServerBack}) plat::EnableWindow(Item(id), on);
  }

  // A name already in the list is not added twice, but the field is cleared and focused in either
  // case, ready for the next name.
  void AddServer() {
    const plat::HWND edit = Item(kIdcServerEdit);
    const std::string text = plat::GetWindowText(edit);
    const plat::HWND list = Item(kIdcList);
    if (!text.empty() && plat::SendMessage(list, plat::LB_FINDSTRINGEXACT, static_cast<plat::WPARAM>(-1),
                                           reinterpret_cast<plat::LPARAM>(text.c_str())) == plat::LB_ERR)
      plat::SendMessage(list, plat::LB_ADDSTRING, 0, reinterpret_cast<plat::LPARAM>(text.c_str()));
    plat::SetWindowText(edit, "");
    plat::SetFocus(edit);
  }

  void TakeServerBack() {
    const plat::HWND list = Item(kIdcList);
    const auto index = static_cast<intptr_t>(plat::SendMessage(list, plat::LB_GETCURSEL, 0, 0));
    if (index == plat::LB_ERR) return;
    const plat::HWND edit = Item(kIdcServerEdit);
    // The text has to be read before the entry is deleted; afterwards the index would mean the
    // following entry or none.
    plat::SetWindowText(edit, ListText(list, index).c_str());
    plat::SendMessage(list, plat::LB_DELETESTRING, static_cast<plat::WPARAM>(index), 0);
    // Selects the whole text, so that typing replaces it while a small correction is still
    // possible.
    plat::SendMessage(edit, plat::EM_SETSEL, 0, static_cast<plat::LPARAM>(-1));
    plat::SetFocus(edit);
  }

  static std::string ListText(plat::HWND list, intptr_t index) {
    const auto length = static_cast<intptr_t>(
        plat::SendMessage(list, plat::LB_GETTEXTLEN, static_cast<plat::WPARAM>(index), 0));
    // Covers both an empty entry and LB_ERR, which is negative and must not reach the conversion
    // to size_t.
    if (length <= 0) return std::string();
    // The reported length leaves out the terminator that LB_GETTEXT writes, so the buffer has one
    // byte more, which is cut off again afterwards.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    plat::SendMessage(list, plat::LB_GETTEXT, static_cast<plat::WPARAM>(index),
                      reinterpret_cast<plat::LPARAM>(text.data()));
    text.resize(static_cast<size_t>(length));
    return text;
  }

  void Refuse(const char* text) { MessageBox(mhWnd, text, kServersCaption, kIconExclamation); }

  // Each refusal returns before mRecord is touched and before EndDialog, so the dialog stays open
  // with the user's input in it.
  void OnOk() {
    std::string domain;
    // A null result means that the name was accepted and that domain has been filled in; otherwise
    // the result is the message to show.
    if (const char* refusal = CheckDomainName(ItemText(mhWnd, kIdcDomainCombo), domain)) {
      Refuse(refusal);
      return;
    }
    std::string servers;
    // With the box off, servers stays empty even if the list box still has entries.
    if (Custom()) {
      const plat::HWND list = Item(kIdcList);
      const auto count = static_cast<intptr_t>(plat::SendMessage(list, plat::LB_GETCOUNT, 0, 0));
      // The semicolon goes before each entry except the first, so "a" and "b" become "a;b", the
      // form that Initialise splits.
      for (intptr_t i = 0; i < count; ++i) servers += (i ? ";" : "") + ListText(list, i);
      if (servers.empty()) {
        Refuse("At least one server must be entered.");
        return;
      }
    }
    mRecord.domain = domain;
    mRecord.servers = servers;
    EndDialog(plat::IDOK);
  }

  DomainRecord mRecord;
};

bool EditDomain(plat::HWND owner, DomainRecord& record) {
  auto dialog = ModuleObject<EditDomainDialog>::CreateObject();
  return dialog->Run(owner, record);
}

}  // namespace

// ---- information page ----

class InfoPage : public WizardPageImpl {
 public:
  using Faces = WizardPageImpl::Faces;
  InfoPage() : WizardPageImpl(kInfoPageId, Module::GetInstance()) {}
  uint32_t GetDialogId() override { return kInfoPageId; }
  void Initialize() override {
    mTitle.Apply(mhWnd, kIdcTitle);
    const plat::HWND text = plat::GetDlgItem(mhWnd, kIdcHyperText);
    // The 1 after the first # is the link number that OnPageMessage compares with wParam; the two
    // have to stay in step.
    const std::string markup =
        std::string(
            "Customers interested in using fingerprint authentication for Windows domain logon in a "
            "roaming environment will need to utilize a biometric server. See #1") +
        kInfoLink +
        "# for more information on biometric servers and for a list of software vendors who offer biometric "
        "server support for the Fenmark  Fingerprint Software.";
    plat::SetWindowText(text, markup.c_str());
    mText.Attach(text, nullptr, "");
  }

 protected:
  bool OnPageMessage(uint32_t message, plat::WPARAM wParam, plat::LPARAM, plat::LRESULT& result) override {
    if (message != HyperTextCtrl::kLinkClicked) return false;
    if (wParam == 1) plat::ShellExecute(mhWnd, "open", kInfoLink, nullptr, nullptr, plat::SW_SHOWNORMAL);
    result = 0;
    return true;
  }

 private:
  BoldHeading mTitle;
  HyperTextCtrl mText;
};

// ---- servers page ----

class ServersPage : public WizardPageImpl {
 public:
  using Faces = WizardPageImpl::Faces;
  ServersPage() : WizardPageImpl(kServersPageId, Module::GetInstance()) {}
  uint32_t GetDialogId() override { return kServersPageId; }

  void Initialize() override {
    mTitle.Apply(mhWnd, kIdcTitle);
    // Kept in a member because UpdateButtons would otherwise enable the buttons again at the end
    // of this method.
    mReadOnly = MakeReadOnlyUnlessAdministrator(mhWnd, GetProcess());
    const plat::HWND list = List();
    InsertColumn(0, "Domain");
    InsertColumn(1, "Servers");
    FacePtr<Config::Manager> config(BaseString("CID_Config::Manager"), BaseString(""));
    std::vector<Config::NodeInfo> children;
    config->GetChildren(BaseString(kServersPath), children, 0);
    for (const Config::NodeInfo& child : children) {
      const std::string path = child.path.c_str();
      // Each child node is one domain, named by the last part of its path: "x/y/corp" gives
      // "corp". Without a slash rfind returns npos, and adding 1 wraps to 0, which keeps the whole
      // path.
      AddRow(list, path.substr(path.rfind('/') + 1),
             child.data.GetString(BaseString("Servers"), BaseString("")).c_str());
    }
    if (children.empty()) AddRow(list, kPlaceholder, "");
    // Sized once the rows are in: the placeholder's text is the widest then.
    Autosize();
    plat::SendMessage(list, plat::LVM_SETEXTENDEDLISTVIEWSTYLE, plat::LVS_EX_FULLROWSELECT,
                      plat::LVS_EX_FULLROWSELECT);
    UpdateButtons();
  }

  // Also called by Test, so that the test runs against the stored list. Without a change it writes
  // nothing. Errors from opening the configuration or writing to it pass to the caller, and Test
  // shows them.
  bool OnNext() override {
    if (!mModified) return true;
    MemoryProperties reboot;
    reboot.SetNumber(BaseString("Reboot"), 1);
    GetProcess()->SetProperties(reboot);
    FacePtr<Config::Manager> config(BaseString("CID_Config::Manager"), BaseString(""));
    FacePtr<BaseFace> css;
    try {
      css = CreateInstance(BaseString(""), BaseString("CID_CSSInterface"), BaseString("IID_CSSInterface"));
    } catch (const Error& e) {
      TraceLayers("Cannot create CSS interface", e);
    }
    // The list view is the only place that holds the edited rows, so they are read back from it.
    // The placeholder stands for an empty list and is left out; if it is the only row, an empty
    // set is written.
    std::vector<DomainRow> rows;
    const plat::HWND list = List();
    for (int i = 0; i < RowCount(list); ++i) {
      const std::string domain = Cell(list, i, 0);
      if (!IsPlaceholder(domain)) rows.push_back({domain, Cell(list, i, 1)});
    }
    WriteServersConfig(*config, rows);
    // The list is already stored at this point, so a locator that cannot be reached is traced and
    // does not hold the user on the page.
    try {
      RefreshLocator();
    } catch (const Error& e) {
      TraceLayers("Locator refresh failed", e);
    }
    return true;
  }

 protected:
  bool OnPageMessage(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam,
                     plat::LRESULT& result) override {
    if (message == plat::WM_COMMAND && Hi(wParam) == plat::BN_CLICKED) {
      switch (Lo(wParam)) {
        case kIdcAdd:
          Add();
          break;
        case kIdcRemove:
          Remove();
          break;
        case kIdcEdit:
          Edit();
          break;
        case kIdcTest:
          Test();
          break;
        default:
          return false;
      }
      result = 0;
      return true;
    }
    if (message == plat::WM_NOTIFY && lParam) {
      const auto* header = reinterpret_cast<const plat::NMHDR*>(lParam);
      // Notifications of other controls are left to the caller; the casts below hold only for
      // those of the list view.
      if (header->idFrom != static_cast<uintptr_t>(kIdcList)) return false;
      if (header->code == plat::LVN_ITEMCHANGED) UpdateButtons();
      if (header->code == plat::NM_DBLCLK) {
        const auto* activate = reinterpret_cast<const plat::NMITEMACTIVATE*>(lParam);
        // A double click below the last row carries the index -1 and opens nothing.
        if (activate->iItem >= 0) {
          // Edit works on the selected row, so the clicked one has to be selected first.
          Select(activate->iItem);
          Edit();
        }
      }
      result = 0;
      return true;
    }
    return false;
  }

 private:
  plat::HWND List() const { return plat::GetDlgItem(mhWnd, kIdcList); }

  void InsertColumn(int index, const char* title) {
    plat::LVCOLUMN column;
    column.mask = plat::LVCF_FMT | plat::LVCF_TEXT | plat::LVCF_SUBITEM;
    column.fmt = plat::LVCFMT_LEFT;
    column.pszText = const_cast<char*>(title);
    column.iSubItem = index;
    plat::SendMessage(List(), plat::LVM_INSERTCOLUMN, static_cast<plat::WPARAM>(index),
                      reinterpret_cast<plat::LPARAM>(&column));
  }

  void Select(int row) {
    plat::LVITEM item;
    // The mask names the bits to change; state bits outside it are left alone.
    item.stateMask = plat::LVIS_SELECTED | plat::LVIS_FOCUSED;
    item.state = item.stateMask;
    plat::SendMessage(List(), plat::LVM_SETITEMSTATE, static_cast<plat::WPARAM>(row),
                      reinterpret_cast<plat::LPARAM>(&item));
  }

  bool OnlyPlaceholder() const { return RowCount(List()) == 1 && IsPlaceholder(Cell(List(), 0, 0)); }

  void RemovePlaceholder() {
    const plat::HWND list = List();
    // Runs from the end, because deleting a row moves the later ones up and a forward loop would
    // step over one.
    for (int i = RowCount(list) - 1; i >= 0; --i)
      if (IsPlaceholder(Cell(list, i, 0)))
        plat::SendMessage(list, plat::LVM_DELETEITEM, static_cast<plat::WPARAM>(i), 0);
  }

  // This width fits the wider of a column's contents and its heading, so it is set again whenever
  // rows change.
  void Autosize() {
    for (plat::WPARAM c : {0, 1})
      plat::SendMessage(List(), plat::LVM_SETCOLUMNWIDTH, c,
                        static_cast<plat::LPARAM>(plat::LVSCW_AUTOSIZE_USEHEADER));
  }

  // Remove and Edit need a selected real row. Test is also allowed on the placeholder, where it
  // tries the default domain. The list itself is disabled while it shows only the placeholder, so
  // that row cannot be picked by hand.
  void UpdateButtons() {
    if (mReadOnly) return;  // everything stays disabled
    const bool selected = SelectedRow(List()) >= 0;
    const bool placeholder = OnlyPlaceholder();
    plat::EnableWindow(plat::GetDlgItem(mhWnd, kIdcRemove), selected && !placeholder);
    plat::EnableWindow(plat::GetDlgItem(mhWnd, kIdcEdit), selected && !placeholder);
    plat::EnableWindow(plat::GetDlgItem(mhWnd, kIdcTest), selected || placeholder);
    plat::EnableWindow(List(), !placeholder);
  }

  void Add() {
    DomainRecord record;
    // The record lives outside the loop, so after the message about a duplicate the dialog opens
    // again with the domain and servers just entered. Cancel ends the loop without adding a row.
    while (EditDomain(mhWnd, record)) {
      mModified = true;
      const plat::HWND list = List();
      if (FindRow(list, record.domain) < 0) {
        RemovePlaceholder();
        AddRow(list, record.domain, record.servers);
        // Needed after the placeholder has gone, as the list was disabled until then.
        UpdateButtons();
        Autosize();
        return;
      }
      MessageBox(mhWnd, "Item already present. Please select different domain or use Edit button.",
                 kServersCaption, kIconExclamation);
    }
  }

  void Edit() {
    const plat::HWND list = List();
    const int row = SelectedRow(list);
    if (row < 0 || IsPlaceholder(Cell(list, row, 0))) return;
    DomainRecord record{Cell(list, row, 0), Cell(list, row, 1), true};
    if (!EditDomain(mhWnd, record)) return;
    mModified = true;
    // The row is looked up again by the domain that came back from the dialog; if none has it, the
    // user is told and no other row is changed.
    const int found = FindRow(list, record.domain);
    if (found < 0) {
      MessageBox(mhWnd, "Record is not present in the list.", kServersCaption, kIconError);
      return;
    }
    SetCell(list, found, 1, record.servers);
    RemovePlaceholder();
    Autosize();
  }

  void Remove() {
    const plat::HWND list = List();
    const int row = SelectedRow(list);
    if (row < 0) return;
    plat::SendMessage(list, plat::LVM_DELETEITEM, static_cast<plat::WPARAM>(row), 0);
    mModified = true;
    // The list is not left empty: removing the last domain brings the placeholder back, and
    // UpdateButtons then disables the list.
    if (RowCount(list) == 0) AddRow(list, kPlaceholder, "");
    Autosize();
    UpdateButtons();
    plat::SetFocus(list);
  }

  void Test() {
    const plat::HCURSOR previous = plat::SetCursor(plat::LoadCursor(nullptr, plat::IDC_WAIT));
    const plat::HWND list = List();
    try {
      // The server is reached through the locator, which works from the stored configuration, so
      // pending edits are saved before the test.
      OnNext();
      const int row = SelectedRow(list);
      std::string database;
      // Three cases: real rows with none selected ask for a selection, a selected domain is tested
      // by its name, and the placeholder leaves database empty.
      if (row < 0 && !IsPlaceholder(Cell(list, 0, 0))) {
        MessageBox(mhWnd, "Domain must be selected to perform connection test.", kServersCaption,
                   kIconExclamation);
      } else {
        if (row >= 0 && !IsPlaceholder(Cell(list, row, 0))) database = Cell(list, row, 0);
        FacePtr<TokenServerLocator> locator(BaseString(kLocatorClass), IdHost::GetBinding());
        // OnNext refreshes the locator only after a change and merely traces a failure. Here the
        // refresh always takes place, and its error reaches the handler below and is shown.
        FacePtr<ConfigurationRefresh>(locator)->Changed(BaseString(kConfigKey));
        FacePtr<PassportServer::AdministrationFactory> factory(
            locator->GetServerObject(BaseString(kAdministrationFactoryClass), BaseString(database.c_str())));
        ShowModules(mhWnd, factory->GetModulesStatus());
      }
    } catch (const Error& e) {
      ShowError(mhWnd, e);
    }
    // Stands after the handler so that focus and cursor are restored after a failed test too.
    plat::SetFocus(list);
    plat::SetCursor(previous);
  }

  BoldHeading mTitle;
  bool mReadOnly = false;
  // Set by an accepted dialog or a removed row. Nothing clears it, so later calls of OnNext on
  // this page write the list again.
  bool mModified = false;
};

// ---- server configuration page ----

class AdminsPage : public WizardPageImpl {
 public:
  using Faces = WizardPageImpl::Faces;
  AdminsPage() : WizardPageImpl(kAdminsPageId, Module::GetInstance()) {}
  uint32_t GetDialogId() override { return kAdminsPageId; }

  void Initialize() override {
    mReadOnly = MakeReadOnlyUnlessAdministrator(mhWnd, GetProcess());
    mTitle.Apply(mhWnd, kIdcTitle);
    const plat::HWND combo = plat::GetDlgItem(mhWnd, kIdcDomainCombo);
    for (const BaseString& d : EnumerateDomains())
      plat::SendMessage(combo, plat::CB_ADDSTRING, 0, reinterpret_cast<plat::LPARAM>(d.c_str()));
    plat::SendMessage(combo, plat::CB_SETCURSEL, 0, 0);
    // A file, section or value that cannot be read is only traced; the page then opens without the
    // stored account and can still be filled in.
    try {
      FacePtr<ValueBagFactory> factory(BaseString("CID_FileValueBagFactory"), BaseString(""));
      FacePtr<ValueBag> section = factory->Open(BaseString(ModuleDirectoryPath("tokensrv.cfg").c_str()))
                                      ->GetSection(BaseString("Ldap"));
      const BaseString account = section->GetValue(BaseString("User")).GetString();
      const BaseString password = section->GetValue(BaseString("Password")).GetString();
      std::string domain, user;
      SplitAccount(account.c_str(), domain, user);
      plat::SetWindowText(plat::GetDlgItem(mhWnd, kIdcUser), user.c_str());
      plat::SetWindowText(plat::GetDlgItem(mhWnd, kIdcPassword), password.c_str());
      // Comes after the selection of the first entry, so that the stored domain replaces it in the
      // combo's text.
      plat::SetWindowText(combo, domain.c_str());
    } catch (const Error& e) {
      TraceLayers("Cannot read data from valuebag", e);
    }
    // An absent value counts as 1 and checks the box; a stored value other than 1 leaves it
    // unchecked.
    PersistentProperties bag;
    bag.Open(BaseString("Orvane"), false);
    plat::SendMessage(plat::GetDlgItem(mhWnd, kIdcConv), plat::BM_SETCHECK,
                      bag.GetNumber(BaseString("Conv"), 1) == 1 ? plat::BST_CHECKED : plat::BST_UNCHECKED, 0);
  }

  bool OnNext() override {
    // Without administrator rights the page neither writes nor contacts the server, and the wizard
    // can go on.
    if (mReadOnly) return true;
    const std::string user = ItemText(mhWnd, kIdcUser);
    const std::string domain = ItemText(mhWnd, kIdcDomainCombo);
    std::string password = ItemText(mhWnd, kIdcPassword);
    const std::string account = MakeAccount(domain, user);
    // Both texts are written into tokensrv.cfg, where a quote or a line break could end a value
    // early, so they are refused before the file is touched.
    if (!IsSafeConfigText(account) || !IsSafeConfigText(password)) {
      MessageBox(mhWnd, "The user name and the password cannot contain double quotes or line breaks.",
                 kConfigCaption, kIconExclamation);
      Wipe(password);
      return false;
    }
    Error failure;
    const RewriteResult rewrite = RewriteServerConfig(
        ModuleDirectoryPath("tokensrv.cfg"), ModuleDirectoryPath("tokensrv.bak"), account, password, failure);
    // Directly after the last use and ahead of the result check, so that success and failure both
    // pass through it.
    Wipe(password);
    if (rewrite == RewriteResult::kFailed) {
      ShowError(mhWnd, failure);
      return false;
    }
    // Reached only once the file has been rewritten, so a failed rewrite leaves the stored "Conv"
    // as it was.
    PersistentProperties bag;
    bag.Open(BaseString("Orvane"), false);
    const bool conv =
        plat::SendMessage(plat::GetDlgItem(mhWnd, kIdcConv), plat::BM_GETCHECK, 0, 0) == plat::BST_CHECKED;
    bag.SetNumber(BaseString("Conv"), conv ? 1 : 0);
    try {
      BaseString binding;
      binding.Format("ssl://localhost:%u[timeout=%u]", bag.GetNumber(BaseString("Port"), kDefaultPort),
                     bag.GetNumber(BaseString("Timeout"), kDefaultTimeout));
      FacePtr<PassportServer::AdministrationFactory> factory(BaseString(kAdministrationFactoryClass),
                                                             binding);
      // The settings are already stored here; false only reports that no module works, and a
      // further attempt writes them again.
      return ShowModules(mhWnd, factory->GetModulesStatus());
    } catch (const Error& e) {
      ShowError(mhWnd, e);
      return false;
    }
  }

 private:
  BoldHeading mTitle;
  bool mReadOnly = false;
};

// ---- processes ----

ServersWizard::ServersWizard() = default;
ServersWizard::~ServersWizard() = default;

void ServersWizard::Init() {
  auto info = ModuleObject<InfoPage>::CreateObject();
  auto servers = ModuleObject<ServersPage>::CreateObject();
  // The array takes its own references as WizardPage faces, so the pages live on after the two
  // local pointers are gone.
  mPages[0] = FacePtr<WizardPage>(static_cast<WizardPage*>(info.Get()));
  mPages[1] = FacePtr<WizardPage>(static_cast<WizardPage*>(servers.Get()));
  SetSteps({BaseString("Servers")}, 0);
}

// Starts one step outside the two pages, so that the first step of Continue lands on page 0 going
// forward (-1 + 1) and on page 1 going back (2 - 1).
void ServersWizard::OnEnter(int direction) { mPos = direction == kWizardForward ? -1 : 2; }

bool ServersWizard::Continue(int direction) {
  const int next = mPos + direction;
  // Past either end the position is left unchanged and false tells the caller that there is no
  // further page.
  if (next < 0 || next > 1) return false;
  mPos = next;
  DoPage(mPages[mPos].Get(), direction);
  return true;
}

BaseString ServersWizard::GetHelpFile() { return BaseString(ModuleDirectoryPath("hostclient.hlp").c_str()); }

AdminsWizard::AdminsWizard() = default;
AdminsWizard::~AdminsWizard() = default;

void AdminsWizard::Init() {
  auto page = ModuleObject<AdminsPage>::CreateObject();
  mPage = FacePtr<WizardPage>(static_cast<WizardPage*>(page.Get()));
  SetSteps({BaseString("Settings")}, 0);
}

// Cleared at each entry, whatever the direction, so that the single page is shown again when the
// user comes back to this wizard.
void AdminsWizard::OnEnter(int) { mShown = false; }

bool AdminsWizard::Continue(int direction) {
  if (mShown) return false;
  // Set before the page is shown, so the next call, forward or back, returns false and leaves the
  // wizard.
  mShown = true;
  DoPage(mPage.Get(), direction);
  return true;
}

BaseString AdminsWizard::GetHelpFile() { return BaseString(ModuleDirectoryPath("hostclient.hlp").c_str()); }

}  // namespace hostclient
