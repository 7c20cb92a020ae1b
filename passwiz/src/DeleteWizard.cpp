// The delete passport wizard ("CID_WizDeletePassportProcess"): the select
// page lists the passports the user may delete (an administrator every
// one, and each token as it is inserted), the delete page removes them.
#include <mutex>
#include <string>
#include <vector>

#include "Accounts.h"
#include "Archive.h"
#include "Caption.h"
#include "ClassManager.h"
#include "CountedObject.h"
#include "ErrorCodes.h"
#include "PassportTab.h"
#include "TabCommon.h"
#include "Thread.h"
#include "Trace.h"
#include "dlgkit/DialogBase.h"
#include "dlgkit/DlgFaces.h"
#include "plat/caller.h"
#include "plat/gfx.h"
#include "plat/uidlg.h"
#include "wizframe/PageHeading.h"
#include "wizframe/ParamMap.h"
#include "wizframe/WizardImpl.h"

TRACE_MODULE("DeleteWiz");

namespace passwiz {
namespace {

constexpr int kSelectDialog = 29101;
constexpr int kDeleteDialog = 29103;
constexpr int kTitle = 29113;
constexpr int kList = 29102;
constexpr int kIntro = 29136;
constexpr int kSingle = 29137;
constexpr int kFingerprints = 29124;
// Sent by the insertion thread to the select page's window, which answers it with Refresh.
constexpr uint32_t kRefresh = plat::WM_USER + 1;
constexpr uint32_t kNotOwner = 1000;
constexpr uint32_t kBoxFlags = 0x14;
constexpr uint32_t kRetryMs = 1000;
// Values of "DELETE_OPTIONS" that OnNext of the delete page tells apart: 1 asks for a logon, 2 and
// 3 for one with the second argument true.
constexpr uint32_t kLogonOptions = 1;
constexpr uint32_t kOfficerLast = 3;

const char kDataToDelete[] = "DataToDelete";

// An ident is a list of parameters; its PASSPORT entry holds the name under which the passport is
// listed when no owner's name can be read.
BaseString PassportOf(const BaseString& ident) {
  ParamMap map;
  map.Parse(ident);
  return map.Get("PASSPORT");
}

plat::HWND FrameWindow(const WizardPageBaseImpl& page) { return page.GetDialog()->GetWindow(); }

// The caption window through which the passport manager asks for the
// owner's finger or password, owned by the wizard's frame; held while
// passports are opened.
PassportCaption PrepareOpeningCaption(plat::HWND frame) {
  // The last argument keeps a title that the window already has.
  return PassportCaption(frame, "Opening user's passport", true);
}

// Listens for inserted tokens; the page refreshes its list on each.
class TokenInsertionThread : public Runnable {
 public:
  // To be called before CreateThread, since Run reads these members without the lock.
  void Setup(plat::HWND page, const FacePtr<PassportNotification>& notification,
             const FacePtr<PassportManager>& manager) {
    mhPage = page;
    mNotification = notification;
    mManager = manager;
  }
  // Never waits for the thread: a pending wait is woken, the rest is the
  // thread's own end.
  void Stop() {
    TRACE_SCOPE(3, "Insertion thread stop");
    // Comes before the wake-up: a thread woken first could find itself not interrupted and go back
    // to waiting.
    Interrupt();
    // A pointer of its own keeps the notification alive when the thread drops its one meanwhile,
    // and lets Cancel run outside the lock.
    FacePtr<PassportNotification> notification;
    {
      // The thread drops its notification as it ends, maybe right now.
      std::lock_guard<std::mutex> hold(mLock);
      notification = mNotification;
    }
    // Empty when the thread has already reached its end, so there is nothing to wake.
    if (!notification) return;
    try {
      notification->Cancel(0, Binary());
    } catch (const Error& e) {
      TraceLayers("Cannot wake the insertion thread", e);
    }
  }

 protected:
  void Run() override {
    TRACE_SCOPE(3, "Insertion thread wait");
    while (!IsInterrupted()) {
      try {
        BaseString ident;
        // Other events, a cancelled wait among them, lead back to the loop's condition, where an
        // interruption is noticed.
        if (mNotification->WaitForEvent(ident) != kPassportEventInserted) continue;
        TRACE(3, "Card inseted %s", ident.c_str());
        // Kept open until the thread ends, so that the token's passport is already open when the
        // page refreshes.
        mOpened.push_back(mManager->OpenPassport(nullptr, ident, 0));
        // SendMessage returns only after the page has handled the message. Refresh runs in the
        // window's own thread, so mIdents of the page is never touched from this one.
        plat::SendMessage(mhPage, kRefresh, 0, 0);
      } catch (const Error& e) {
        TraceLayers("Insert notification caused exception", e);
        // Keeps a wait that fails at once from turning into a busy loop; the interruption is
        // looked at again after the pause.
        Thread::Sleep(kRetryMs);
      }
    }
    // The passports are let go before the manager that opened them.
    mOpened.clear();
    mManager.Release();
    // Stop may be copying the pointer at this moment.
    std::lock_guard<std::mutex> hold(mLock);
    mNotification.Release();
  }

 private:
  plat::HWND mhPage = 0;
  // Guards mNotification between Stop and the end of Run; the other members belong to the thread
  // once it runs.
  std::mutex mLock;
  FacePtr<PassportNotification> mNotification;
  FacePtr<PassportManager> mManager;
  std::vector<FacePtr<Passport>> mOpened;
};

// Fills its list at WM_INITDIALOG and again on each kRefresh, and on Next packs the chosen idents
// and names into the process's properties, where the delete page picks them up. Each list entry
// carries an index into mIdents as item data, because passports without a name are kept in mIdents
// but not listed. An administrator sees what Accessible finds and, with removable tokens, gets the
// insertion thread; other users get what OpenOwn returns.
class SelectPassportPage : public WizardPageImpl {
 public:
  using Faces = WizardPageImpl::Faces;
  SelectPassportPage() : WizardPageImpl(kSelectDialog, PasswizModule()) {}
  ~SelectPassportPage() override {
    if (mThread) mThread->Stop();
  }
  uint32_t GetDialogId() override { return kSelectDialog; }

  // mAutoAdvance is set by OnInitDialog when the user's one passport is already selected, so the
  // page need not wait for him.
  void OnEnter(int, bool& autoAdvance) override { autoAdvance = mAutoAdvance; }
  // Coming back with Back moves on again while the one passport is chosen.
  int OnAutoAdvance(int, bool& handled) override {
    handled = !mAutoAdvance;
    return kWizardForward;
  }

  bool OnNext() override {
    const plat::HWND list = plat::GetDlgItem(mhWnd, kList);
    // The list has to allow multiple selection: for a single-selection list box LB_GETSELCOUNT
    // gives -1, which is treated here like an empty choice.
    const auto count = plat::SendMessage(list, plat::LB_GETSELCOUNT, 0, 0);
    if (count <= 0) {
      FacePtr<Gui::CommonDialogs> dialogs(Text("CID_Gui::CommonDialogs"), Text(""));
      dialogs->MessageBoxEx(static_cast<uint32_t>(mhWnd), Text("Passport Settings"),
                            Text("You must select passport to be able to continue."),
                            static_cast<uint32_t>(plat::LoadIcon(nullptr, plat::IDI_HAND)), {Text("OK")},
                            kBoxFlags, Text(""), 0);
      return false;
    }
    std::vector<int> selected(static_cast<size_t>(count));
    plat::SendMessage(list, plat::LB_GETSELITEMS, static_cast<plat::WPARAM>(count),
                      reinterpret_cast<plat::LPARAM>(selected.data()));
    std::vector<BaseString> idents;
    std::vector<BaseString> names;
    for (int item : selected) {
      // Position and index can differ: of three passports whose second has no name, positions 0
      // and 1 carry 0 and 2. A failed call gives -1, which as size_t lies beyond the end and is
      // skipped.
      const auto d = static_cast<size_t>(plat::SendMessage(list, plat::LB_GETITEMDATA, item, 0));
      TRACE(3, "Getting from %s (%d)", d < mIdents.size() ? mIdents[d].c_str() : "", int(d));
      if (d >= mIdents.size()) continue;
      // Both lists grow together, so that equal positions belong to one passport; the delete page
      // refuses lists of different length.
      idents.push_back(mIdents[d]);
      names.push_back(ItemText(list, item));
    }
    try {
      Binary data;
      {
        // The block ends the archive's life before the data is used. Idents come first, then
        // names, the order in which the delete page reads them.
        WriteArchive out(data);
        Write(out, idents);
        Write(out, names);
      }
      // Starts from the present properties, so that "Administrator", which the delete page still
      // needs, is handed back along with the new entry.
      MemoryProperties properties = GetProcess()->GetProperties();
      properties.SetBinary(Text(kDataToDelete), data);
      GetProcess()->SetProperties(properties);
    } catch (const Error& e) {
      TabShowError(e, FrameWindow(*this));
      return false;
    }
    return true;
  }

 protected:
  bool OnPageMessage(uint32_t message, plat::WPARAM, plat::LPARAM, plat::LRESULT& result) override {
    if (message == plat::WM_INITDIALOG) {
      OnInitDialog();
      result = 1;
      return true;
    }
    if (message == kRefresh) {
      Refresh();
      result = 1;
      return true;
    }
    return false;
  }

 private:
  // A 32-bit count followed by the strings; Read of the delete page expects just this layout.
  static void Write(WriteArchive& out, const std::vector<BaseString>& list) {
    out << static_cast<uint32_t>(list.size());
    for (const BaseString& s : list) out << s;
  }
  static BaseString ItemText(plat::HWND list, int item) {
    const auto length = plat::SendMessage(list, plat::LB_GETTEXTLEN, item, 0);
    // LB_GETTEXTLEN leaves out the final zero: "ann" gives 3 and needs 4 bytes. A failed call
    // gives -1 and a buffer of one zero, hence an empty text.
    std::string text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
    plat::SendMessage(list, plat::LB_GETTEXT, item, reinterpret_cast<plat::LPARAM>(text.data()));
    return BaseString(text.c_str());
  }

  void OnInitDialog() {
    mHeading.Apply(mhWnd, kTitle);
    mManager = CreatePassportManager();
    // Whoever runs the wizard has to set this to 1; when it is missing the user is offered his own
    // passport alone.
    mAdministrator = GetProcess()->GetProperties().GetNumber(Text("Administrator"), 0) == 1;
    // Held to the end of the method, since OpenOwn, Accessible and ProcessPassports all open
    // passports and may bring up prompts.
    const PassportCaption caption = PrepareOpeningCaption(FrameWindow(*this));
    mIdents.clear();
    std::vector<BaseString> found;
    if (!mAdministrator) {
      found.push_back(OpenOwn());
    } else {
      const MemoryProperties info = mManager->GetPassportTypeInfo(Text(""));
      found = Accessible(info);
      // A missing REMOVABLE counts as 1, a missing INNOTIFICATION as 0: without a clear yes to
      // notifications no thread is started. The test of mThread keeps a second one from being
      // made.
      if (info.GetNumber(Text("REMOVABLE"), 1) == 1 && !mThread &&
          info.GetNumber(Text("INNOTIFICATION"), 0) == 1) {
        mThread = ModuleObject<TokenInsertionThread>::CreateObject();
        // Setup first, as the thread uses the window, notification and manager as soon as it runs.
        mThread->Setup(mhWnd, mManager->CreateNotification(), mManager);
        mThread->CreateThread(true, true);
      }
    }
    ProcessPassports(found);
    const plat::HWND list = plat::GetDlgItem(mhWnd, kList);
    // The count is taken after ProcessPassports, which leaves out a passport without a name; then
    // nothing is selected and the page waits. In LB_SETSEL the 1 means select and the 0 is the
    // position.
    if (!mAdministrator && plat::SendMessage(list, plat::LB_GETCOUNT, 0, 0) == 1) {
      plat::SendMessage(list, plat::LB_SETSEL, 1, 0);
      mAutoAdvance = true;
    }
    plat::SetFocus(list);
  }

  // With removable tokens the passport of the token present, else every
  // passport of the default type.
  std::vector<BaseString> Accessible(const MemoryProperties& info) {
    if (info.GetNumber(Text("REMOVABLE"), 1) != 1) return mManager->EnumPassports();
    // No token, no passports: the list stays empty until an insertion brings a kRefresh.
    if (info.GetNumber(Text("TOKENIN"), 0) != 1) return {};
    // Goes in empty and is filled in by OpenPassport with the ident of the token's passport.
    BaseString ident;
    (void)mManager->OpenPassport(nullptr, ident, 0);
    return {ident};
  }

  // A user who is not an administrator may delete only his own passport.
  BaseString OpenOwn() {
    // Finds the user's passport, opens it and compares its owner with the account. The ident is
    // returned as OpenPassport left it; errors and a foreign owner are thrown, so the caller gets
    // no ident to list.
    BaseString domain;
    const BaseString account = GetCurrentAccount(domain);
    const BaseString computer = ComputerNameText();
    BaseString ident;
    const MemoryProperties info = mManager->GetPassportTypeInfo(Text(""));
    // Only for passports that are not on tokens, outside secure mode, is the passport named: the
    // default passport's ident with its PASSPORT entry replaced by the user's. Otherwise the ident
    // stays empty and the choice is the manager's.
    if (info.GetNumber(Text("REMOVABLE"), 1) == 0 && !IsSecureMode()) {
      ParamMap map;
      map.Parse(mManager->GetDefaultPassport().ident);
      map.Set("PASSPORT", UserPassportName(account, domain));
      ident = map.Format();
    }
    FacePtr<Passport> passport;
    try {
      passport = mManager->OpenPassport(nullptr, ident, 0);
    } catch (const Error& e) {
      TraceLayers("OninitDialog Error", e);
      // A named passport that is not cached gets a second try with an empty ident. With an empty
      // ident the same call would just be repeated, so the error goes on to the caller, as do
      // errors with other codes.
      if (!e.HasCode(ERROR_PASSPORT_NOT_CACHED) || ident.IsEmpty()) throw;
      ident = Text("");
      passport = mManager->OpenPassport(nullptr, ident, 0);
    }
    BaseString user;
    // The owner is named "ann" for an account of this computer and "CORP\ann" for one of the
    // domain CORP.
    if (SameNoCase(domain, computer))
      user = account;
    else
      user.Format("%s\\%s", domain.c_str(), account.c_str());
    const BaseString owner = passport->GetInfo().GetString(Text("FNAME"), Text(""));
    TRACE(2, "Passport owner %s, Current user %s", owner.c_str(), user.c_str());
    // A passport without an owner's name passes, as it belongs to nobody else.
    if (!owner.IsEmpty() && !SameNoCase(owner, user))
      throw Error(kNotOwner, Text("Only logged on user can delete his passport."));
    return ident;
  }

  // Rebuilds the list from nothing after an insertion, so a selection made before is lost. If the
  // passports cannot be found the error is shown and the list ends up empty, in step with mIdents.
  void Refresh() {
    const PassportCaption caption = PrepareOpeningCaption(FrameWindow(*this));
    mIdents.clear();
    std::vector<BaseString> found;
    try {
      found = Accessible(mManager->GetPassportTypeInfo(Text("")));
    } catch (const Error& e) {
      TabShowError(e, FrameWindow(*this));
    }
    ProcessPassports(found);
  }

  // Appends to mIdents, which both callers clear first, then refills the list from it. Clearing is
  // what keeps a passport from being listed twice after a refresh.
  void ProcessPassports(const std::vector<BaseString>& found) {
    TRACE_SCOPE(3, "ProcessPassports");
    for (const BaseString& ident : found) {
      TRACE(3, "Passport 1 (%s)", PassportOf(ident).c_str());
      TRACE(3, "Insert");
      mIdents.push_back(ident);
    }
    const plat::HWND list = plat::GetDlgItem(mhWnd, kList);
    plat::SendMessage(list, plat::LB_RESETCONTENT, 0, 0);
    for (size_t i = 0; i < mIdents.size(); ++i) {
      const BaseString passportName = PassportOf(mIdents[i]);
      BaseString name = passportName;
      try {
        // A copy, since OpenPassport may write to the ident it is given.
        BaseString ident = mIdents[i];
        const MemoryProperties info = mManager->OpenPassport(nullptr, ident, 0)->GetInfo();
        // STATE 0 gives an empty name, and the passport is left out below. With another STATE the
        // owner's name is shown, or the passport's own name when FNAME is empty. If reading fails,
        // name still holds the passport's name, so such a passport can be chosen too.
        name = info.GetNumber(Text("STATE"), 0) == 0 ? Text("") : info.GetString(Text("FNAME"), Text(""));
        if (info.GetNumber(Text("STATE"), 0) != 0 && name.IsEmpty()) name = passportName;
      } catch (const Error& e) {
        TraceLayers("Cannot read the passport", e);
      }
      if (name.IsEmpty()) continue;
      TRACE(3, "Adding To List %s (%d)", name.c_str(), int(i));
      const auto at =
          plat::SendMessage(list, plat::LB_ADDSTRING, 0, reinterpret_cast<plat::LPARAM>(name.c_str()));
      // The index into mIdents, by which OnNext finds the ident again.
      plat::SendMessage(list, plat::LB_SETITEMDATA, static_cast<plat::WPARAM>(at),
                        static_cast<plat::LPARAM>(i));
    }
  }

  BoldHeading mHeading;
  bool mAutoAdvance = false;
  bool mAdministrator = false;
  FacePtr<PassportManager> mManager;
  // Set once the token listener has been created; the destructor stops it.
  FacePtr<ModuleObject<TokenInsertionThread>> mThread;
  std::vector<BaseString> mIdents;
};

// Reads back what the select page packed, shows it, and deletes it on Next. mIdents and mNames run
// in parallel, and OnNext works from mIdents rather than from the list box, so emptying them is
// what prevents a deletion. The manager is created at WM_INITDIALOG and has to be there before
// OnNext.
class DeletePassportPage : public WizardPageImpl {
 public:
  using Faces = WizardPageImpl::Faces;
  DeletePassportPage() : WizardPageImpl(kDeleteDialog, PasswizModule()) {}
  uint32_t GetDialogId() override { return kDeleteDialog; }

  void OnEnter(int, bool& autoAdvance) override {
    autoAdvance = false;
    GetDialog()->ShowBack(false);
    try {
      const Binary data = GetProcess()->GetProperties().GetBinary(Text(kDataToDelete));
      mIdents.clear();
      mNames.clear();
      // Read in the order written: idents, then names.
      ReadArchive in(data);
      Read(in, mIdents);
      Read(in, mNames);
      // Names of another count would be shown for the wrong passports. The error is caught below,
      // where both lists are emptied.
      if (mNames.size() != mIdents.size())
        throw Error(ERROR_GENERAL, Text("The passports to delete are damaged."));
      const plat::HWND list = plat::GetDlgItem(mhWnd, kList);
      // A single passport is shown by name in the title's font instead of in a list; mNames[0]
      // exists because the lengths were found equal.
      if (mIdents.size() == 1) {
        plat::ShowWindow(list, plat::SW_HIDE);
        plat::SetDlgItemText(mhWnd, kIntro, "This passport will be deleted now:");
        plat::SetDlgItemText(mhWnd, kFingerprints,
                             "All fingerprints that this user has enrolled will be deleted.");
        const plat::HWND single = plat::GetDlgItem(mhWnd, kSingle);
        plat::SetWindowText(single, mNames[0].c_str());
        plat::SendMessage(single, plat::WM_SETFONT,
                          plat::SendMessage(plat::GetDlgItem(mhWnd, kTitle), plat::WM_GETFONT, 0, 0), 1);
        plat::ShowWindow(single, plat::SW_SHOW);
      } else {
        plat::SendMessage(list, plat::LB_RESETCONTENT, 0, 0);
        for (size_t i = 0; i < mIdents.size(); ++i) {
          if (PassportOf(mIdents[i]).IsEmpty()) continue;
          const auto at = plat::SendMessage(list, plat::LB_ADDSTRING, 0,
                                            reinterpret_cast<plat::LPARAM>(mNames[i].c_str()));
          plat::SendMessage(list, plat::LB_SETITEMDATA, static_cast<plat::WPARAM>(at),
                            static_cast<plat::LPARAM>(i));
        }
      }
    } catch (const Error& e) {
      TabShowError(e, FrameWindow(*this));
      mFailed = true;
      // Nothing that was not shown is deleted.
      mIdents.clear();
      mNames.clear();
    }
    if (mFailed) plat::EnableWindow(plat::GetDlgItem(mhWnd, kList), false);
  }

  // Every passport on its own: one that fails is shown and the next one
  // goes on. The wizard ends whatever happened.
  bool OnNext() override {
    for (const BaseString& listed : mIdents) {
      try {
        // One caption for each passport, let go at the end of its pass, also when an error cuts
        // the pass short.
        const PassportCaption caption = PrepareOpeningCaption(FrameWindow(*this));
        // OpenPassport may write to the ident; mIdents stays as it was shown.
        BaseString ident = listed;
        MemoryProperties none;
        FacePtr<Passport> passport = mManager->OpenPassport(&none, ident, 0);
        const uint32_t options = passport->GetInfo().GetNumber(Text("DELETE_OPTIONS"));
        if (!Administrator()) {
          // Whatever the options say, the service deletes an enrolled
          // passport for any other account only with its owner's proof.
          passport->Logon(nullptr, false);
        } else {
          // For an administrator the options decide: 1 leads to Logon with false, 2 and 3 to Logon
          // with true, and 0 or anything above 3 to no logon here.
          if (options == kLogonOptions) passport->Logon(nullptr, false);
          if (options > kLogonOptions && options <= kOfficerLast) passport->Logon(nullptr, true);
        }
        // Comes after the logon, whose failure throws and so skips the deletion of this passport.
        passport->Delete();
        // Delete only marks the passport; Update makes the removal stick.
        passport->Update();
      } catch (const Error& e) {
        TabShowError(e, FrameWindow(*this));
      }
    }
    return true;
  }

 protected:
  bool OnPageMessage(uint32_t message, plat::WPARAM, plat::LPARAM, plat::LRESULT& result) override {
    if (message != plat::WM_INITDIALOG) return false;
    mHeading.Apply(mhWnd, kTitle);
    // After Apply, so that the line about fingerprints gets the font the title has by then.
    plat::SendMessage(plat::GetDlgItem(mhWnd, kFingerprints), plat::WM_SETFONT,
                      plat::SendMessage(plat::GetDlgItem(mhWnd, kTitle), plat::WM_GETFONT, 0, 0), 1);
    mManager = CreatePassportManager();
    result = 1;
    return true;
  }

 private:
  // Told so by the tab, or the account this process acts for is one.
  bool Administrator() const {
    return GetProcess()->GetProperties().GetNumber(Text("Administrator"), 0) == 1 || plat::IsAdministrator();
  }

  // The counterpart of Write in the select page: a count, then that many strings, added to the end
  // of the list. OnEnter therefore clears both lists first.
  static void Read(ReadArchive& in, std::vector<BaseString>& list) {
    uint32_t count = 0;
    in >> count;
    for (uint32_t i = 0; i < count; ++i) {
      BaseString s;
      in >> s;
      list.push_back(s);
    }
  }

  BoldHeading mHeading;
  bool mFailed = false;
  FacePtr<PassportManager> mManager;
  std::vector<BaseString> mIdents;
  std::vector<BaseString> mNames;
};

// Leads from the select page to the delete page. The pages do not know each other: the choice
// travels in the process's properties under kDataToDelete. mCurrent is 0 on the select page and 1
// on the delete page, and Continue moves it according to the direction.
class WizDeletePassportProcess : public WizardProcessImpl {
 public:
  using Faces = WizardProcessImpl::Faces;
  void Init() override {
    mSelect = ModuleObject<SelectPassportPage>::CreateObject();
    mDelete = ModuleObject<DeletePassportPage>::CreateObject();
    SetSteps({Text("Select Passport"), Text("Delete Passport")}, 0);
  }
  void OnEnter(int) override { mEntering = true; }
  bool Continue(int direction) override {
    if (mEntering) {
      // The first call after OnEnter shows the select page whatever the direction, and later calls
      // move between the pages.
      mEntering = false;
      DoPage(mSelect.Get(), kWizardForward);
      SetCurrentStep(0);
      return true;
    }
    const bool forward = direction == kWizardForward;
    // False means that no page is left that way. Forward from 0 shows the delete page; forward
    // again finds mCurrent at 1 and ends, as does back from 0.
    if ((forward && mCurrent == 1) || (!forward && mCurrent == 0)) return false;
    mCurrent = forward ? 1 : 0;
    SetCurrentStep(static_cast<uint32_t>(mCurrent));
    if (forward)
      DoPage(mDelete.Get(), kWizardForward);
    else
      DoPage(mSelect.Get(), kWizardForward);
    return true;
  }
  bool IsOnBegining() override { return mCurrent == 0; }
  bool IsOnEnd() override { return mCurrent == 1; }
  BaseString GetHelpFile() override { return CompletePath(Text("Brevane.hlp")); }

 private:
  FacePtr<ModuleObject<SelectPassportPage>> mSelect;
  FacePtr<ModuleObject<DeletePassportPage>> mDelete;
  bool mEntering = false;
  int mCurrent = 0;
};

}  // namespace

ClassTableEntry DeleteWizardClassEntry() {
  return MakeClassTableEntry<WizDeletePassportProcess>("CID_WizDeletePassportProcess");
}

}  // namespace passwiz
