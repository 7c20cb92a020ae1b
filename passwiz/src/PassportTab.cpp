// The passport tab of the control centre ("CID_AdminTabCtl"): which of its
// controls can be used, and the wizards and server-user work behind them.
#include "PassportTab.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Accounts.h"
#include "ClassManager.h"
#include "CountedObject.h"
#include "ErrorCodes.h"
#include "PersistentProperties.h"
#include "ServerUser.h"
#include "TabCommon.h"
#include "Trace.h"
#include "fingerwiz/FingerWizFaces.h"
#include "hostclient/TokenFaces.h"
#include "passwiz/EnrollFaces.h"
#include "plat/caller.h"
#include "wizframe/ParamMap.h"

TRACE_MODULE("PassportTab");

namespace passwiz {
namespace {

constexpr uint32_t kHelpFirst = 0x1012;
constexpr uint32_t kHelpSecond = 0x1011;
constexpr uint32_t kRtfId = 31002;
// The four control numbers must stay contiguous: OnActivateControl tests them as the range
// kControlNew to kControlPowerOn.
constexpr uint32_t kControlNew = 3;
constexpr uint32_t kControlEdit = 4;
constexpr uint32_t kControlDelete = 5;
constexpr uint32_t kControlPowerOn = 6;
// Where OfferLogonSettings keeps its "FirstEnroll" flag.
const char kGatemark[] = "Kestrune\\Gatemark\\1.0";

// Where the passports are kept, as far as the tab's controls care.
struct Configuration {
  bool secure = false;
  bool server = false;
  // The defaults describe a scan that did not run. For a local, non-secure setup they leave New,
  // Edit and Delete all enabled, since notScanned overrides ownFound.
  bool ownFound = true;
  bool notScanned = true;
  bool otherFound = false;
  bool localAccount = false;
  bool ownOnServer = false;  // a local account's own passport on the token server
};

bool ServerOf(PassportManager& manager) {
  const MemoryProperties info = manager.GetPassportTypeInfo(Text(""));
  return IsRemoteIdent(info.GetString(Text("DSN"), Text("")));
}

// Whether the token server that serves the default type holds a passport
// of account; false when it cannot be asked.
bool HasServerPassport(PassportManager& manager, const BaseString& account) {
  // A failed query counts as no passport, which leaves Edit and Delete disabled for a local
  // account on a server.
  try {
    FacePtr<PassportServer::Administration> administration = OpenServerAdministration(manager);
    return administration && administration->HasPassport(account);
  } catch (const Error& e) {
    TraceLayers("Cannot ask the server for the passport", e);
    return false;
  }
}

class PassportTabCtl : public TabControllerBase {
 public:
  using Faces = FaceList<TabController2>;

  PassportTabCtl() : TabControllerBase("PassportTabCtl", gTraceModule, kRtfId, kHelpFirst, kHelpSecond) {
    // Power-on support is optional. If the factory cannot be made, the pointer stays null,
    // Activate makes no servant and the power-on control is disabled, while the rest of the tab
    // works.
    try {
      mServantFactory = FacePtr<ZerEd::TbxUpdateServantFactory>(Text("CID_Bio::TbxUpdateServantFactoryImpl"),
                                                                IdHost::GetBinding());
    } catch (const Error& e) {
      TraceLayers("No power-on servant factory", e);
    }
  }

  void Activate(uint32_t parent) override {
    TabControllerBase::Activate(parent);
    // Released first, so that a failing Create leaves no servant from an earlier activation
    // behind.
    mServant.Release();
    if (!mServantFactory) return;
    TRACE(3, "Geting TBXservant");
    try {
      mServant = mServantFactory->Create(Text(""));
    } catch (const Error& e) {
      TraceLayers("No power-on servant", e);
    }
  }

  void GetControlsStatus(ControlStatusMap& status) override {
    TRACE(3, "->PassportTabCtl::GetControlsStatus()");
    const Configuration c = ReadConfiguration();
    status[0].enabled = 1;
    // On a server a domain account may always edit, a local account only if it has its own
    // passport there. Otherwise a scan that found no own and no other passport disables editing:
    // all four terms are false.
    const bool editable = c.server ? !c.localAccount || c.ownOnServer
                                   : (c.ownFound || c.secure || c.otherFound || c.notScanned);
    // New is off on a server, and off locally once a scan has found the user's own passport
    // outside secure mode. Example: a scan finding only someone else's passport gives ownFound
    // false and otherFound true, so New and Edit are both on.
    Fill(status[kControlNew], !(c.server || (!c.secure && c.ownFound && !c.notScanned)),
         "Create new passport and enroll fingerprints\nRegister user identity");
    Fill(status[kControlEdit], editable,
         c.server ? "Manage passport and fingerprints\nCreate or change user identity"
                  : "Edit passport and fingerprints\nChange user identity");
    Fill(status[kControlDelete], editable, "Delete passport and fingerprints\nDelete user identity");
    Fill(status[kControlPowerOn], static_cast<bool>(mServant),
         "Power-on security\nSet the BIOS Power-on security");
  }

  // Runs the action behind a control and shows its errors here. An action that throws leaves
  // changed false, so *statusChanged is not touched; it is only ever set to true, and the pointer
  // may be null.
  void OnActivateControl(uint32_t control, const ControlActivation& record, bool* statusChanged) override {
    if (StartActivateControl(control, record)) return;
    if (control < kControlNew || control > kControlPowerOn) return;
    bool changed = false;
    try {
      if (control == kControlNew) changed = NewPassport();
      if (control == kControlEdit) changed = EditPassport();
      if (control == kControlDelete) changed = DeletePassport();
      if (control == kControlPowerOn) PowerOn();
    } catch (const Error& e) {
      TabShowError(e, control == kControlPowerOn ? 0 : mhWnd);
    }
    if (changed && statusChanged) *statusChanged = true;
  }

 private:
  // Reads the state afresh for each GetControlsStatus call. An Error ends the reading but is only
  // traced, and the fields not yet set keep their defaults.
  static Configuration ReadConfiguration() {
    Configuration c;
    c.secure = IsSecureMode();
    try {
      FacePtr<PassportManager> manager = CreatePassportManager();
      (void)manager->EnumPassportTypes();
      const MemoryProperties info = manager->GetPassportTypeInfo(Text(""));
      c.server = IsRemoteIdent(info.GetString(Text("DSN"), Text("")));
      // A missing "REMOVABLE" counts as 1, so passports are listed only when the type plainly says
      // it is not removable. Secure mode skips the scan too.
      if (!c.server && info.GetNumber(Text("REMOVABLE"), 1) == 0 && !c.secure) {
        TRACE(2, "Findout if passport is enrolled for this user");
        c.notScanned = false;
        BaseString domain;
        const BaseString account = GetCurrentAccount(domain);
        const BaseString own = UserPassportName(account, domain);
        c.ownFound = false;
        for (const BaseString& ident : manager->EnumPassports()) {
          ParamMap map;
          map.Parse(ident);
          const BaseString name = map.Get("PASSPORT");
          if (SameNoCase(name, own)) {
            // Names starting with "User " that are not the current user's own set neither flag;
            // any other name sets otherFound.
            c.ownFound = true;
          } else if (std::strncmp(name.c_str(), "User ", std::strlen("User ")) != 0) {
            c.otherFound = true;
            // Both flags are now set, so further passports cannot change the result.
            if (c.ownFound) break;
          }
        }
      }
      if (c.server) {
        BaseString domain;
        const BaseString account = GetCurrentAccount(domain);
        // Local means an empty domain or the computer's own name, compared without case.
        c.localAccount = domain.IsEmpty() || SameNoCase(domain, ComputerNameText());
        // A local account that enrolled its own server passport manages and
        // deletes it as it would a local one.
        if (c.localAccount) c.ownOnServer = HasServerPassport(*manager, account);
      }
    } catch (const Error& e) {
      TraceLayers("Cannot get passports", e);
    }
    return c;
  }

  // In secure mode an administrator is required and the wizard is told so through "Administrator";
  // a refusal returns false before the wizard runs. Outside secure mode the bag stays empty.
  bool NewPassport() {
    WaitCursor wait;
    FacePtr<WizardProcess> wizard(Text("CID_EnrollPassportProcess"), Text(""));
    MemoryProperties bag;
    if (IsSecureMode()) {
      if (!AskAdministrator(mHost)) {
        TabMessage(mhWnd, "Only administrator can create new passport.", kMbIconWarning);
        return false;
      }
      bag.SetNumber(Text("Administrator"), 1);
    }
    wizard->SetProperties(bag);
    RunEnrolment(*wizard);
    // Reached only when the enrolment returned normally or with the ended code that RunEnrolment
    // absorbs; other errors skip the offer.
    if (IsRegistered("CID_WizLogonSettingsProcess")) OfferLogonSettings();
    return true;
  }

  // ERROR_PASSPORT_ENROLMENT_ENDED counts as a normal end of the wizard; every other error goes on
  // to the caller.
  void RunEnrolment(WizardProcess& wizard) {
    try {
      wizard.Run(static_cast<uint32_t>(mhWnd));
    } catch (const Error& e) {
      if (!e.HasCode(ERROR_PASSPORT_ENROLMENT_ENDED)) throw;
    }
  }

  // After the first enrolment an administrator may set up the logon
  // protection at once.
  void OfferLogonSettings() {
    PersistentProperties gatemark;
    gatemark.Open(Text(kGatemark), false);
    // A value never stored reads as 1 and so counts as the first enrolment.
    const uint32_t firstEnroll = gatemark.GetNumber(Text("FirstEnroll"), 1);
    const bool active = IsLogonProtectionActive();
    // The administrator question comes up only while the flag is 1. If it is refused, the flag
    // stays 1 and the next new passport leads here again.
    if (firstEnroll != 1 || !AskAdministrator(mHost)) return;
    try {
      // Cleared before the user is asked, so answering No is final for this offer. If the flag
      // cannot be stored, the offer is dropped, as it would otherwise return after each new
      // passport.
      gatemark.SetNumber(Text("FirstEnroll"), 0);
    } catch (const Error& e) {
      TraceLayers("Cannot store the new value of FirstEnroll", e);
      return;
    }
    // Protection that is already active needs no question, but the flag has been cleared all the
    // same.
    if (active) return;
    if (TabMessage(mhWnd,
                   "Fingerprint logon protection is currently not activated.\r\n\r\nDo you want to configure "
                   "fingerprint logon protection now?",
                   kMbYesNoQuestion) != kIdYesButton) {
      TabMessage(mhWnd, "You can enable the fingerprint logon protection later in Logon Settings wizard.",
                 kMbIconInformation);
      return;
    }
    // The passport is already enrolled by now, so a failure here is only traced and NewPassport
    // still returns true.
    try {
      WaitCursor wait;
      FacePtr<WizardProcess> logon(Text("CID_WizLogonSettingsProcess"), Text(""));
      MemoryProperties bag;
      bag.SetNumber(Text("Administrator"), 1);
      logon->SetProperties(bag);
      logon->Run(static_cast<uint32_t>(mhWnd));
      PassReboot(*logon, mHost);
    } catch (const Error& e) {
      TraceLayers("Logon settings error", e);
    }
  }

  // Runs the enrolment wizard in edit mode for the current user. If the server has no passport for
  // that user, VerifyUserExistence may create the server user first, and the wizard then runs as
  // for a new passport.
  bool EditPassport() {
    BaseString domain;
    const BaseString account = GetCurrentAccount(domain);
    WaitCursor wait;
    FacePtr<WizardProcess> wizard(Text("CID_EnrollPassportProcess"), Text(""));
    FacePtr<EnrollProcessAccess> access(wizard);
    access->SetEditExisting(true);
    bool serverUserCreated = false;
    FacePtr<PassportManager> manager = CreatePassportManager();
    const bool server = ServerOf(*manager);
    MemoryProperties bag;
    // The wizard is tied to the current account unless an administrator edits in secure mode
    // without a server; the bag is then empty. AskAdministrator is called in that last case only,
    // because the earlier terms short-circuit it.
    if (server || !IsSecureMode() || !AskAdministrator(mHost)) {
      bag.SetString(Text("User"), account);
      bag.SetString(Text("Domain"), SameNoCase(domain, ComputerNameText()) ? Text("") : domain);
      if (server) {
        bag.SetNumber(Text("Server"), 1);
        if (!VerifyUserExistence(*manager, account, domain)) {
          serverUserCreated = true;
          // Replaces the true set above: the user was just created, so there is no existing
          // passport to edit.
          access->SetEditExisting(false);
        }
      }
    }
    wizard->SetProperties(bag);
    try {
      RunEnrolment(*wizard);
    } catch (const Error&) {
      // The server user made for this wizard goes with it.
      if (serverUserCreated) DeleteServerUser(*CreatePassportManager(), account, domain, false);
      throw;
    }
    return true;
  }

  bool DeletePassport() {
    WaitCursor wait;
    FacePtr<PassportManager> manager = CreatePassportManager();
    // On a server the passport is deleted directly, without the wizard.
    if (ServerOf(*manager)) {
      BaseString domain;
      const BaseString account = GetCurrentAccount(domain);
      DeleteServerUser(*manager, account, domain, true);
      return false;
    }
    FacePtr<WizardProcess> wizard(Text("CID_WizDeletePassportProcess"), Text(""));
    if (IsSecureMode()) {
      MemoryProperties bag;
      // Unlike for a new passport, a refusal does not stop the deletion; the wizard runs with
      // "Administrator" 0.
      bag.SetNumber(Text("Administrator"), AskAdministrator(mHost) ? 1 : 0);
      wizard->SetProperties(bag);
    }
    wizard->Run(static_cast<uint32_t>(mhWnd));
    return true;
  }

  void PowerOn() {
    // Without a servant there is nothing to hand to the wizard, so the call does nothing.
    if (!mServant) return;
    if (IsSecureMode() && !AskAdministrator(mHost)) {
      TabMessage(mhWnd, "Only administrator can manage Power-on security settings.", kMbIconWarning);
      return;
    }
    FacePtr<WizardProcess> wizard(Text("CID_Bio::TbxUpdateWizardImpl"), Text(""));
    // The servant has to be set before Run, which starts the wizard that uses it.
    FacePtr<ZerEd::TbxUpdateWizard>(wizard)->SetServant(mServant);
    wizard->Run(static_cast<uint32_t>(mhWnd));
  }

  // Whether the edit may go on with the user the server has; false when a
  // server user was just made for it. The user's No ends the edit as
  // cancelled; other failures only leave the check undone.
  bool VerifyUserExistence(PassportManager& manager, const BaseString& account, const BaseString& domain) {
    TRACE_SCOPE(2, "VerifyUserExistence %s, %s", account.c_str(), domain.c_str());
    try {
      FacePtr<PassportServer::Administration> administration = OpenServerAdministration(manager);
      // With no administration face or no logon the check cannot be made, and true keeps the
      // wizard in edit mode.
      if (!administration || !LogonByName(*administration, account, domain)) return true;
      if (administration->HasPassport(account)) {
        TRACE(2, "Passport is present");
        return true;
      }
      if (TabMessage(
              mhWnd,
              "There is no passport for the current user on the server.\r\n\r\nDo you want to create a "
              "new passport?",
              kMbYesNoWarning) != kIdYesButton)
        throw Error(ERROR_CANCELLED, Text(""));
      administration->CreateUser(account, Binary(), account);
      return false;
    } catch (const Error& e) {
      TraceLayers("Cannot verify user on server", e);
      // Lets the No thrown above out of this catch; it then leaves EditPassport before the wizard
      // has started.
      if (e.HasCode(ERROR_CANCELLED)) throw;
      return true;
    }
  }

  // Checks that the passport exists, asks, logs on and only then deletes. With interactive false
  // the question and the notices are left out, but an Error is still shown. Errors do not reach
  // the caller.
  void DeleteServerUser(PassportManager& manager, const BaseString& account, const BaseString& domain,
                        bool interactive) {
    TRACE_SCOPE(2, "DeleteServerUser %s, %s", account.c_str(), domain.c_str());
    try {
      FacePtr<PassportServer::Administration> administration = OpenServerAdministration(manager);
      if (!administration) return;
      if (!administration->HasPassport(account)) {
        if (interactive) TabMessage(mhWnd, "Passport was not found on the server.", kMbIconInformation);
        return;
      }
      if (interactive &&
          TabMessage(mhWnd,
                     "Do you really want to delete the passport of the current user on the central server?",
                     kMbYesNoWarning) != kIdYesButton)
        return;
      // Logging on comes after the confirmation, so a user who says No is not logged on to the
      // server.
      if (!LogonByName(*administration, account, domain)) {
        if (interactive)
          TabMessage(mhWnd, "The remote server does not allow deleting passports by users.",
                     kMbIconInformation);
        return;
      }
      administration->DeletePassport(account);
    } catch (const Error& e) {
      TraceLayers("Cannot delete user on server", e);
      TabShowError(e, mhWnd);
    }
  }

  // Made once in the constructor; null when the class could not be created.
  FacePtr<ZerEd::TbxUpdateServantFactory> mServantFactory;
  // Renewed at each Activate; whether it is set decides if the power-on control is enabled.
  FacePtr<ZerEd::TbxUpdateServant> mServant;
};

}  // namespace

ClassTableEntry PassportTabClassEntry() { return MakeClassTableEntry<PassportTabCtl>("CID_AdminTabCtl"); }

}  // namespace passwiz
