// The configuration tab of the control centre ("CID_ConfigTabCtl"): logon
// settings, screen saver, default passport type, security mode, token
// servers and administrator password, each offered only when the class
// behind it is registered.
#include <string>

#include "Accounts.h"
#include "CountedObject.h"
#include "CssFaces.h"
#include "ErrorCodes.h"
#include "PassportTab.h"
#include "TabCommon.h"
#include "Trace.h"
#include "plat/process.h"

TRACE_MODULE("ConfigTab");

namespace passwiz {
namespace {

constexpr uint32_t kHelpFirst = 0x1060;
constexpr uint32_t kHelpSecond = 0x1061;
constexpr uint32_t kRtfId = 31003;
// The control ids run from 3 to 8 without a gap; OnActivateControl checks only the two ends, so a
// new id has to extend the range and get its own case in Work.
constexpr uint32_t kLogon = 3;
constexpr uint32_t kScreenSaver = 4;
constexpr uint32_t kPassportType = 5;
constexpr uint32_t kSecurityMode = 6;
constexpr uint32_t kTokenServers = 7;
constexpr uint32_t kAdminPassword = 8;

const char kLogonClass[] = "CID_WizLogonSettingsProcess";
const char kScreenSaverClass[] = "CID_WizSSSettingsProcess";
const char kDefaultTypeClass[] = "CID_WizDefaultPassportProcess";
const char kSwitchClass[] = "CID_WizSecuritySwitchProcess";
const char kAdminClass[] = "CID_WizSecurityAdminProcess";
const char kServersClass[] = "CID_TokenServerServers";

// More than one passport type to choose from.
bool HasTypes() {
  try {
    // One type gives false, two give true. An error counts as no choice, so that the control is
    // off instead of the whole tab failing.
    return CreatePassportManager()->EnumPassportTypes().size() > 1;
  } catch (const Error& e) {
    TraceLayers("Cannot get passport types", e);
    return false;
  }
}

bool Is9x(uint32_t platformId) { return platformId == plat::VER_PLATFORM_WIN32_WINDOWS; }

FacePtr<WizardProcess> NewWizard(const char* cid) { return FacePtr<WizardProcess>(Text(cid), Text("")); }

class ConfigTabCtl : public TabControllerBase {
 public:
  using Faces = FaceList<TabController2>;

  // Nothing to offer: no tab at all.
  ConfigTabCtl()
      : TabControllerBase("ConfigTabCtl", gTraceModule, kRtfId, kHelpFirst, kHelpSecond),
        mPlatformId(plat::GetOsVersion().platformId) {
    // Thrown from the constructor, so that no half-built tab object is left. The four tests are
    // the ones by which GetControlsStatus enables passport type, security mode, administrator
    // password and servers.
    if (!HasTypes() && !IsRegistered(kSwitchClass) && !AdminPasswordUsable() && !IsRegistered(kServersClass))
      throw Error(ERROR_CANCELLED, Text(""));
  }

  // The registrations and the mode are looked up anew on each call, so a control can come or go
  // after a wizard has run. The constructor's answer is not kept.
  void GetControlsStatus(ControlStatusMap& status) override {
    TRACE(3, "->ConfigTabCtl::GetControlsStatus()");
    status[0].enabled = 1;
    const bool logon = IsRegistered(kLogonClass);
    Fill(status[kLogon], logon, "Logon settings\nSettings of Gatemark");
    Fill(status[kScreenSaver], logon, "Protected screen saver\nSettings for secure screen saver");
    Fill(status[kPassportType], HasTypes(), "Passport type\nSet default passport type");
    Fill(status[kSecurityMode], IsRegistered(kSwitchClass), "Security mode\nToggle simple/secure mode");
    Fill(status[kTokenServers], IsRegistered(kServersClass),
         "Tolvane servers\nFenmark fingerprint software servers");
    Fill(status[kAdminPassword], AdminPasswordUsable(),
         "Administrator password\nSets administrator's password");
  }

  // The base class has the first go and true from it ends the matter. Work then runs the wizard;
  // an error is shown here and does not reach the host. statusChanged may be null and is only ever
  // set to true, so a value the host put there stays when nothing changed.
  void OnActivateControl(uint32_t control, const ControlActivation& record, bool* statusChanged) override {
    if (StartActivateControl(control, record)) return;
    if (control < kLogon || control > kAdminPassword) return;
    WaitCursor wait;
    bool changed = false;
    try {
      changed = Work(control);
    } catch (const Error& e) {
      TabShowError(e, mhWnd);
    }
    if (changed && statusChanged) *statusChanged = true;
  }

 private:
  // The administrator password matters only on Windows 9x in secure mode.
  bool AdminPasswordUsable() const {
    return IsRegistered(kAdminClass) && Is9x(mPlatformId) && IsSecureMode();
  }

  // On Windows 9x outside secure mode everybody administers; else the host
  // decides.
  uint32_t AdministratorValue(uint32_t platformId) const {
    if (Is9x(platformId) && !IsSecureMode()) return 1;
    return AskAdministrator(mHost) ? 1 : 0;
  }

  // The bag goes in before Run, so that the wizard starts with it. PassReboot comes after Run,
  // when the wizard may have left a wish for a restart.
  void RunWith(WizardProcess& wizard, const MemoryProperties& bag) {
    wizard.SetProperties(bag);
    wizard.Run(static_cast<uint32_t>(mhWnd));
    PassReboot(wizard, mHost);
  }

  // True when the tab's status may have changed.
  bool Work(uint32_t control) {
    MemoryProperties bag;
    switch (control) {
      case kLogon: {
        // This check only informs: the logon wizard opens after the message too, and a missing CSS
        // interface is traced and passed over.
        try {
          FacePtr<CSSInterface> css(Text("CID_CSSInterface"), Text(""));
          if (css->IsSealcoreEnabled())
            TabMessage(
                mhWnd,
                "The Fenmark Sealcore has been enabled on this computer. To change log-on settings, please "
                "go to the Control Panel and launch the Fenmark Sealcore icon.",
                kMbIconInformation);
        } catch (const Error& e) {
          TraceLayers("Cannot get CSS interface", e);
        }
        FacePtr<WizardProcess> wizard = NewWizard(kLogonClass);
        bag.SetNumber(Text("Administrator"), AdministratorValue(plat::GetOsVersion().platformId));
        RunWith(*wizard, bag);
        return false;
      }
      case kScreenSaver:
        // No properties are handed over and no restart is passed on, unlike in the cases that go
        // through RunWith.
        NewWizard(kScreenSaverClass)->Run(static_cast<uint32_t>(mhWnd));
        return false;
      case kPassportType: {
        FacePtr<WizardProcess> wizard = NewWizard(kDefaultTypeClass);
        // In secure mode the host has to confirm an administrator; outside it the wizard opens for
        // everybody.
        if (IsSecureMode() && !AskAdministrator(mHost)) {
          TabMessage(mhWnd, "Only administrator can change passport type.", kMbIconWarning);
          return false;
        }
        wizard->Run(static_cast<uint32_t>(mhWnd));
        // The type may have changed even when the host is not told to restart.
        PassReboot(*wizard, mHost);
        // True even if the user changed nothing, as the tab cannot tell; the host is then told
        // that the status may differ.
        return true;
      }
      case kSecurityMode: {
        FacePtr<WizardProcess> wizard = NewWizard(kSwitchClass);
        bag.SetNumber(Text("Administrator"), AdministratorValue(mPlatformId));
        bag.SetNumber(Text("System"), mPlatformId);
        RunWith(*wizard, bag);
        // The mode decides whether the administrator password is offered, so the status may have
        // changed with it.
        return true;
      }
      case kTokenServers: {
        bag.SetNumber(Text("Administrator"), AdministratorValue(plat::GetOsVersion().platformId));
        FacePtr<WizardProcess> wizard = NewWizard(kServersClass);
        RunWith(*wizard, bag);
        return false;
      }
      // Reached for kAdminPassword alone: OnActivateControl lets through 3 to 8, and the other
      // five have cases above.
      default:
        NewWizard(kAdminClass)->Run(static_cast<uint32_t>(mhWnd));
        return false;
    }
  }

  // Read once in the constructor's initializer list, before its body calls AdminPasswordUsable,
  // which needs it.
  uint32_t mPlatformId;
};

}  // namespace

ClassTableEntry ConfigTabClassEntry() { return MakeClassTableEntry<ConfigTabCtl>("CID_ConfigTabCtl"); }

}  // namespace passwiz
