// settings.so: stand-ins for the suite's settings components outside this
// system: the CSS interface with answers read from the registry, and the
// logon-settings and screen-saver wizards, one page each, which write the
// registry values the wizards and the logon components read.
#include <string>

#include "CountedObject.h"
#include "CssFaces.h"
#include "Module.h"
#include "PersistentProperties.h"
#include "PluginExports.h"
#include "Trace.h"
#include "plat/ui.h"
#include "plat/uidlg.h"
#include "wizframe/WizardImpl.h"

// Answers two yes-or-no questions from registry numbers and runs two single-page wizards that
// store the user's choices. Each page fills its controls in Initialize and writes them back in
// OnNext, so a page left in another way stores nothing. OnePageProcess drives either page through
// Init, OnEnter and Continue, and the logon page passes its restart request back through the
// process's properties. The class table at the end ties the classes to the names callers create
// them by.
TRACE_MODULE("settings");

namespace {

constexpr int kLogonPageId = 29201;
constexpr int kScreenSaverPageId = 29202;
constexpr int kIdcWelcome = 1000;
constexpr int kIdcFus = 1001;
constexpr int kIdcGina = 1002;
// Equals kIdcWelcome without a clash: control ids are looked up through the window of one page,
// and the two boxes sit on different pages.
constexpr int kIdcProtect = 1000;
constexpr uint32_t kIdleSeconds = 300;

// The stand-ins' own answers and choices.
const char kSettingsBag[] = "Fenmark\\Settings";
const char kGatemarkBag[] = "Kestrune\\Gatemark\\1.0";
const char kWinlogonBag[] = "Microsoft\\Windows NT\\CurrentVersion\\Winlogon";

BaseString S(const char* text) { return BaseString(text); }

// A missing value reads as 0. Every caller compares with 1, so an absent value and any other
// number both mean "off". The bag is opened on each call, so a value changed elsewhere shows at
// the next question.
uint32_t ReadNumber(const char* bag, const char* name) {
  PersistentProperties p;
  p.Open(S(bag), false);
  return p.GetNumber(S(name), 0);
}

// Writes a number when it differs from the stored one; true when it did.
bool WriteNumber(const char* bag, const char* name, uint32_t value) {
  PersistentProperties p;
  p.Open(S(bag), false);
  // The type is asked first because a missing value would read as the default 0. With LogonType
  // absent and the box clear, a comparison of numbers alone would find 0 == 0 and store nothing;
  // this way 0 is written and counts as a change.
  if (p.GetType(S(name)) == Properties::TYPE_NUMBER && p.GetNumber(S(name), 0) == value) return false;
  p.SetNumber(S(name), value);
  return true;
}

bool Checked(plat::HWND page, int id) { return plat::IsDlgButtonChecked(page, id) == plat::BST_CHECKED; }
void Check(plat::HWND page, int id, bool on) {
  plat::SendMessage(plat::GetDlgItem(page, id), plat::BM_SETCHECK,
                    on ? plat::BST_CHECKED : plat::BST_UNCHECKED, 0);
}

class CssInterfaceImpl : public CSSInterface {
 public:
  using Faces = FaceList<CSSInterface>;
  bool IsSealcoreEnabled() override { return ReadNumber(kSettingsBag, "SealcoreEnabled") == 1; }
  bool IsLogonProtectionActive() override { return ReadNumber(kSettingsBag, "LogonProtection") == 1; }
};

// Welcome screen ("LogonType"), fast user switching ("FUS") and the
// replacement logon module ("GinaDll"; empty removes it). Anything changed
// asks for a restart ("Reboot" = 1).
class LogonSettingsPage : public WizardPageImpl {
 public:
  using Faces = WizardPageImpl::Faces;
  // OnePageProcess takes the name of its only step from here, so a page class used with that
  // template needs this member.
  static constexpr const char* kStep = "Logon settings";
  LogonSettingsPage() : WizardPageImpl(kLogonPageId, Module::GetInstance()) {}
  uint32_t GetDialogId() override { return kLogonPageId; }

  void Initialize() override {
    Check(mhWnd, kIdcWelcome, ReadNumber(kWinlogonBag, "LogonType") == 1);
    Check(mhWnd, kIdcFus, ReadNumber(kGatemarkBag, "FUS") == 1);
    PersistentProperties winlogon;
    winlogon.Open(S(kWinlogonBag), false);
    // A GinaDll that is missing or not a string shows as an empty edit.
    mGina = winlogon.GetType(S("GinaDll")) == Properties::TYPE_STRING
                ? std::string(winlogon.GetString(S("GinaDll")).c_str())
                : std::string();
    plat::SetWindowText(plat::GetDlgItem(mhWnd, kIdcGina), mGina.c_str());
  }

  bool OnNext() override {
    bool changed = WriteNumber(kWinlogonBag, "LogonType", Checked(mhWnd, kIdcWelcome) ? 1 : 0);
    // WriteNumber stands left of the || so that it runs even when LogonType has changed already;
    // with the operands swapped, FUS would then not be written.
    changed = WriteNumber(kGatemarkBag, "FUS", Checked(mhWnd, kIdcFus) ? 1 : 0) || changed;
    const std::string gina = plat::GetWindowText(plat::GetDlgItem(mhWnd, kIdcGina));
    // Compared with the text shown at the start, not with the registry: an edit the user left
    // alone writes nothing.
    if (gina != mGina) {
      PersistentProperties winlogon;
      winlogon.Open(S(kWinlogonBag), false);
      if (gina.empty())
        winlogon.Delete(S("GinaDll"));
      else
        winlogon.SetString(S("GinaDll"), S(gina.c_str()));
      changed = true;
    }
    if (changed) {
      // Fetched, extended and set back, so that properties the process holds already are not lost
      // to a set with Reboot alone.
      MemoryProperties properties = GetProcess()->GetProperties();
      properties.SetNumber(S("Reboot"), 1);
      GetProcess()->SetProperties(properties);
    }
    return true;
  }

 private:
  std::string mGina;
};

class ScreenSaverPage : public WizardPageImpl {
 public:
  using Faces = WizardPageImpl::Faces;
  static constexpr const char* kStep = "Screen saver";
  ScreenSaverPage() : WizardPageImpl(kScreenSaverPageId, Module::GetInstance()) {}
  uint32_t GetDialogId() override { return kScreenSaverPageId; }
  void Initialize() override {
    Check(mhWnd, kIdcProtect, ReadNumber(kSettingsBag, "ProtectedScreenSaver") == 1);
  }
  bool OnNext() override {
    // Whether the value changed does not matter here: this choice asks for no restart.
    WriteNumber(kSettingsBag, "ProtectedScreenSaver", Checked(mhWnd, kIdcProtect) ? 1 : 0);
    return true;
  }
};

// A wizard of one page.
template <class Page>
class OnePageProcess : public WizardProcessImpl {
 public:
  using Faces = WizardProcessImpl::Faces;
  // Must run before Continue, which hands mPage to DoPage.
  void Init() override {
    mPage = ModuleObject<Page>::CreateObject();
    SetSteps({S(Page::kStep)}, 0);
  }
  void OnEnter(int) override { mEntered = true; }
  // Shows the page once for each OnEnter. The flag is cleared after DoPage, so a further call
  // without a new entry returns false, whichever the direction.
  bool Continue(int direction) override {
    if (!mEntered) return false;
    DoPage(mPage.Get(), direction);
    mEntered = false;
    return true;
  }
  // The only step is the first and the last at once, so both questions are answered with true.
  bool IsOnBegining() override { return true; }
  bool IsOnEnd() override { return true; }

 private:
  FacePtr<ModuleObject<Page>> mPage;
  bool mEntered = false;
};

const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<CssInterfaceImpl>("CID_CSSInterface"),
    MakeClassTableEntry<OnePageProcess<LogonSettingsPage>>("CID_WizLogonSettingsProcess"),
    MakeClassTableEntry<OnePageProcess<ScreenSaverPage>>("CID_WizSSSettingsProcess"),
};

}  // namespace

DEFINE_PLUGIN_EXPORTS(kClasses, kIdleSeconds)
