#pragma once
// What the two tab controllers and the delete wizard share: the logon
// configuration, help, message boxes and error display through the common
// dialogs, the wait cursor, the passport manager and the host's answers.
#include <cstdint>
#include "BaseString.h"
#include "Error.h"
#include "FacePtr.h"
#include "PassportManager.h"
#include "Properties.h"
#include "Trace.h"
#include "passwiz/TabFaces.h"
#include "plat/ui.h"
#include "wizframe/WizardFaces.h"

namespace passwiz {

constexpr uint32_t kMbIconWarning = 0x30;
constexpr uint32_t kMbYesNoQuestion = 0x24;
constexpr uint32_t kMbYesNoWarning = 0x34;
constexpr uint32_t kMbIconInformation = 0x40;
constexpr int kIdYesButton = 6;

inline BaseString Text(const char* text) { return BaseString(text); }
bool SameNoCase(const BaseString& a, const BaseString& b);

// "LogonType" of the Winlogon bag is 1.
bool IsWelcomeLogon();
// The security suite says so, or the logon library replaces the system's,
// or fast user switching runs on the Welcome screen.
bool IsLogonProtectionActive();

// This library, for its templates and its directory.
plat::HINSTANCE PasswizModule();
// A relative name completed to this library's directory (its last
// component only); drive-letter and UNC names stay as they are.
BaseString CompletePath(const BaseString& name);
void OpenHelp(plat::HWND owner, uint32_t context);

// The common dialogs' message box with the caption "Passport Settings";
// -1 when it could not be shown.
int TabMessage(plat::HWND owner, const char* text, uint32_t flags);
// The common error display; a cancel is not shown.
void TabShowError(const Error& error, plat::HWND owner);
// "what" and then one line per layer.
void TraceLayers(const char* what, const Error& error);

// The standard wait cursor until Restore or the end of the scope.
class WaitCursor {
 public:
  WaitCursor();
  ~WaitCursor() { Restore(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
  void Restore();

 private:
  uintptr_t mPrevious = 0;
  bool mRestored = false;
};

FacePtr<PassportManager> CreatePassportManager();
// "REMOTE" = "1" in an identification string.
bool IsRemoteIdent(const BaseString& ident);
// "User %s", or "User %s %s" with the domain when it is not the computer's.
BaseString UserPassportName(const BaseString& account, const BaseString& domain);
BaseString ComputerNameText();

bool IsRegistered(const char* cid);
// The host's CheckAdministrator; false without a host.
bool AskAdministrator(const FacePtr<TabControllerHost>& host);
// After Run: a wizard's "Reboot" = 1 goes to the host.
void PassReboot(WizardProcess& wizard, const FacePtr<TabControllerHost>& host);

// What the passport and configuration tabs do alike: their window, their
// host, their two help controls, their page text and the rest of the
// controller face that neither uses. Traces go to the tab's own module.
class TabControllerBase : public TabController2 {
 public:
  void Activate(uint32_t parent) override;
  bool OnIdle(uint32_t) override;
  void GetRtfResourceID(uint32_t& id, BaseString& module) override;
  bool Deactivate() override;
  void SetHostFace(FacePtr<BaseFace>& host) override;

 protected:
  // name: the class as the traces call it; controls 1 and 2 open the help
  // topics helpFirst and helpSecond.
  TabControllerBase(const char* name, zdbg::TraceModule& trace, uint32_t rtfId, uint32_t helpFirst,
                    uint32_t helpSecond)
      : mName(name), mTrace(trace), mRtfId(rtfId), mHelpFirst(helpFirst), mHelpSecond(helpSecond) {}

  // Traces the start of OnActivateControl and opens the help for controls 1
  // and 2; true when the control was one of them.
  bool StartActivateControl(uint32_t control, const ControlActivation& record);
  static void Fill(ControlStatus& entry, bool enabled, const char* text);

  const char* mName;
  zdbg::TraceModule& mTrace;
  plat::HWND mhWnd = 0;
  FacePtr<TabControllerHost> mHost;

 private:
  uint32_t mRtfId;
  uint32_t mHelpFirst;
  uint32_t mHelpSecond;
};

}  // namespace passwiz
