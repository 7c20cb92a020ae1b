/*
 * Reads logon settings, shows messages and errors, and carries the shared half of the tab
 * controllers. Message boxes and error displays go through the common dialogs class; when that
 * fails, TabMessage returns a code and TabShowError falls back to standard error and a platform
 * box, so a broken installation can still report itself. A failure to create the passport manager
 * is not caught here and reaches the caller. The controller base keeps the window from Activate
 * and the host from SetHostFace, and later help calls and wizard results depend on these two.
 */
#include "TabCommon.h"

#include <cstdio>
#include <string>

#include "ClassManager.h"
#include "CssFaces.h"
#include "ErrorCodes.h"
#include "PersistentProperties.h"
#include "Trace.h"
#include "dlgkit/DlgFaces.h"
#include "plat/ascii.h"
#include "plat/directory.h"
#include "plat/libfolder.h"
#include "plat/module.h"
#include "plat/msgbox.h"
#include "plat/uicursor.h"
#include "plat/uishell.h"
#include "wizframe/ParamMap.h"

TRACE_MODULE("passwiz");

namespace passwiz {
namespace {

const char kCaption[] = "Passport Settings";
const char kWinlogon[] = "Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
const char kGatemark[] = "Kestrune\\Gatemark\\1.0";
constexpr uint32_t kWelcome = 1;

// Opens the bag on each call and keeps nothing between calls; missing is the default handed to
// GetNumber.
uint32_t BagNumber(const char* bag, const char* name, uint32_t missing) {
  PersistentProperties p;
  p.Open(Text(bag), false);
  return p.GetNumber(Text(name), missing);
}

}  // namespace

// Finds the module through the address of this very function, which gives the library holding the
// code and not the program that loaded it. The static keeps the answer after the first call.
plat::HINSTANCE PasswizModule() {
  static const plat::HINSTANCE module = plat::ModuleOfAddress(reinterpret_cast<const void*>(&PasswizModule));
  return module;
}

bool SameNoCase(const BaseString& a, const BaseString& b) {
  return plat::AsciiEqualNoCase(a.c_str(), b.c_str());
}

// The default 0 differs from kWelcome, so a bag without "LogonType" does not count as the Welcome
// screen.
bool IsWelcomeLogon() { return BagNumber(kWinlogon, "LogonType", 0) == kWelcome; }

// Asks three sources in turn and stops at the first yes. With no suite interface and another
// "GinaDll", the answer is yes if "FUS" is 1 and "LogonType" is 1; "FUS" = 1 with "LogonType" = 0
// gives false.
bool IsLogonProtectionActive() {
  try {
    FacePtr<CSSInterface> css(Text("CID_CSSInterface"), Text(""));
    if (css->IsLogonProtectionActive()) return true;
  } catch (const Error& e) {
    // A suite interface that cannot be had is no answer in itself: the failure is traced and the
    // settings below decide.
    TraceLayers("Cannot get CSS interface", e);
  }
  PersistentProperties winlogon;
  winlogon.Open(Text(kWinlogon), false);
  if (SameNoCase(winlogon.GetString(Text("GinaDll"), Text("")), Text("gatelogon.dll"))) return true;
  return BagNumber(kGatemark, "FUS", 0) == 1 && IsWelcomeLogon();
}

// With the library at "/opt/suite/passwiz.so", "help\brevane.hlp" becomes
// "/opt/suite/brevane.hlp", while "C:\x.hlp" comes back unchanged.
BaseString CompletePath(const BaseString& name) {
  const std::string text = name.c_str();
  // The size test comes first because text[1] is read for the drive colon.
  if (text.size() > 1 && (text[1] == ':' || text.compare(0, 2, "\\\\") == 0)) return name;
  const std::string self = plat::ModuleFileName(PasswizModule());
  if (self.empty()) return name;
  // A forward slash is tried as separator if the name holds no backslash.
  size_t cut = text.rfind('\\');
  if (cut == std::string::npos) cut = text.rfind('/');
  const std::string last = cut == std::string::npos ? text : text.substr(cut + 1);
  // If the module path has no slash, rfind gives npos, npos + 1 wraps to 0 and the prefix is
  // empty, leaving just the last component.
  return BaseString((self.substr(0, self.rfind('/') + 1) + last).c_str());
}

void OpenHelp(plat::HWND owner, uint32_t context) {
  plat::WinHelp(owner, CompletePath(Text("brevane.hlp")).c_str(), plat::HELP_CONTEXT, context);
}

// The -1 of a failed display equals no button id, so a caller comparing with kIdYesButton takes it
// as not agreed.
int TabMessage(plat::HWND owner, const char* text, uint32_t flags) {
  try {
    FacePtr<Gui::CommonDialogs> dialogs(Text("CID_Gui::CommonDialogs"), Text(""));
    return dialogs->MessageBox(static_cast<uint32_t>(owner), Text(text), Text(kCaption), flags, Text(""), 0);
  } catch (const Error& e) {
    TraceLayers("MessageBox failed", e);
    return -1;
  }
}

namespace {

// Looks through all the layers, so a code counts even when other layers surround it.
bool HasCode(const Error& error, uint32_t code) {
  for (uint32_t i = 0; i < error.GetLayerCount(); ++i)
    if (error.GetCode(i) == code) return true;
  return false;
}

// The error in words a person can act on, in one line: each layer, and for
// a class that is not registered, where it would have been found.
std::string Plain(const Error& error) {
  std::string text;
  // Runs from the highest layer index down to 0; testing before the decrement keeps the unsigned
  // index from wrapping, even with no layers. Layers 0 "Low" and 1 "High" give "High Low".
  for (uint32_t i = error.GetLayerCount(); i-- > 0;) {
    std::string layer = error.GetText(i).c_str();
    while (!layer.empty() && (layer.back() == '\n' || layer.back() == '\r')) layer.pop_back();
    if (!layer.empty()) text += (text.empty() ? "" : " ") + layer;
  }
  if (HasCode(error, ERROR_CLASS_NOT_REGISTERED))
    text +=
        " Register the library that holds the class with the class manager: install it into the suite's "
        "library folder " +
        plat::LibraryFolder("passwiz.so") + ", or name it to fmccenter with --plugin LIB.";
  return text;
}

}  // namespace

// Both creating the dialogs and ShowError itself are inside the try, so an Error from either leads
// to the fallback.
void TabShowError(const Error& error, plat::HWND owner) {
  try {
    FacePtr<Gui::CommonDialogs> dialogs(Text("CID_Gui::CommonDialogs"), Text(""));
    dialogs->ShowError(error, static_cast<uint32_t>(owner), Text(""), false, Text(""), 0, Text(""));
  } catch (const Error& e) {
    TraceLayers("ShowError failed", e);
    // Without the common dialogs the error still reaches the person: on
    // standard error, and in the platform's own box, each with what is
    // missing for the suite's error display too.
    const std::string text = Plain(error) + " (The error display is missing as well: " + Plain(e) + ")";
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    plat::MessageBox(text, kCaption, plat::MB_OK | plat::MB_ICONERROR);
  }
}

void TraceLayers(const char* what, const Error& error) {
  TRACE(1, "%s", what);
  for (uint32_t i = 0; i < error.GetLayerCount(); ++i)
    TRACE(1, "[%02u] : %s(%08x)", i, error.GetText(i).c_str(), error.GetCode(i));
}

WaitCursor::WaitCursor() { mPrevious = plat::SetCursor(plat::LoadCursor(nullptr, plat::IDC_WAIT)); }

// Acts once. The destructor calls it again after an explicit Restore, and without the flag that
// second call would overwrite a cursor set in the meantime.
void WaitCursor::Restore() {
  if (mRestored) return;
  mRestored = true;
  plat::SetCursor(mPrevious);
}

FacePtr<PassportManager> CreatePassportManager() {
  return FacePtr<PassportManager>(Text("CID_PassportManager"), IdHost::GetBinding());
}

bool IsRemoteIdent(const BaseString& ident) {
  ParamMap map;
  map.Parse(ident);
  return map.Get("REMOTE").Compare(Text("1")) == 0;
}

BaseString ComputerNameText() { return BaseString(plat::ComputerName().c_str()); }

// On computer "PC7", account "ann" with domain "pc7" gives "User ann"; with domain "CORP" it gives
// "User CORP ann".
BaseString UserPassportName(const BaseString& account, const BaseString& domain) {
  BaseString name;
  if (SameNoCase(domain, ComputerNameText()))
    name.Format("User %s", account.c_str());
  else
    name.Format("User %s %s", domain.c_str(), account.c_str());
  return name;
}

bool IsRegistered(const char* cid) { return GetClassMgr()->IsClassRegistered(Text(cid)); }

bool AskAdministrator(const FacePtr<TabControllerHost>& host) {
  return host && host->CheckAdministrator(1, 1);
}

// A bag without "Reboot" reads as 0 and asks for nothing; without a host the wish is dropped.
void PassReboot(WizardProcess& wizard, const FacePtr<TabControllerHost>& host) {
  if (wizard.GetProperties().GetNumber(Text("Reboot"), 0) == 1 && host) host->RequestReboot(0);
}

// The tab's own trace module, so that its traces keep their module's level.
#define TAB_TRACE(...) ::zdbg::TraceWrite(mTrace, 3, false, __FILE__, __LINE__, __VA_ARGS__)

void TabControllerBase::Activate(uint32_t parent) {
  TAB_TRACE("->%s::Activate()", mName);
  mhWnd = static_cast<plat::HWND>(parent);
}

bool TabControllerBase::OnIdle(uint32_t) {
  TAB_TRACE("->%s::OnIdle()", mName);
  return false;
}

void TabControllerBase::GetRtfResourceID(uint32_t& id, BaseString& module) {
  TAB_TRACE("->%s::GetRtfResourceID() %d", mName, int(mRtfId));
  id = mRtfId;
  module = Text("ResKvApp.dll");
}

bool TabControllerBase::Deactivate() {
  TAB_TRACE("->%s::Deactivate()", mName);
  return true;
}

void TabControllerBase::SetHostFace(FacePtr<BaseFace>& host) { mHost = FacePtr<TabControllerHost>(host); }

// Returning false leaves the control to the derived tab. The help window gets mhWnd as owner,
// which is 0 until Activate has run.
bool TabControllerBase::StartActivateControl(uint32_t control, const ControlActivation& record) {
  TAB_TRACE("->%s::OnActivateControl(control=%d,data=%d)", mName, int(control), int(record.data));
  if (control == 1) {
    OpenHelp(mhWnd, mHelpFirst);
    return true;
  }
  if (control == 2) {
    OpenHelp(mhWnd, mHelpSecond);
    return true;
  }
  return false;
}

void TabControllerBase::Fill(ControlStatus& entry, bool enabled, const char* text) {
  entry.flags = kControlFlags;
  entry.enabled = enabled ? 1 : 0;
  entry.text = Text(text);
}

#undef TAB_TRACE

}  // namespace passwiz
