// The two security wizards driven in the real wizard frame: the mode switch
// on Windows NT and on Windows 9x (with the new-password page), back to
// convenient mode, the fast-user-switching block with and without the
// logon-settings wizard, the read-only page of a user who is not an
// administrator, and the password page's checks. The common dialogs are a
// recorder (secfakedialogs.so); the logon-settings wizard is the suite's
// stand-in. Pages are rendered to PNG in $SEC_SHOTS when that is set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "PersistentProperties.h"
#include "SecuritySettings.h"
#include "WizDriver.h"
#include "fmtest.h"
#include "plat/ui.h"
#include "plat/uidlg.h"
#include "plat/uitest.h"
#include "wizframe/WizardFaces.h"

namespace {

namespace ut = plat::uitest;
using Lines = std::vector<std::string>;

// These ids are unique only within one page: 1001 is the convenient choice on the mode page and
// the fast-user-switching box on the logon page. A control must therefore be looked up through its
// own page's handle.
constexpr int kSecure = 1000;
constexpr int kConvenient = 1001;
constexpr int kCurrent = 1002;
constexpr int kNew = 1003;
constexpr int kConfirm = 1004;
constexpr int kCurrentLabel = 1005;
constexpr int kText = 29002;
constexpr int kNote = 29003;
constexpr int kLogonFus = 1001;

const char kGatemark[] = "Kestrune\\Gatemark\\1.0";
const char kPassport[] = "Orvane\\Passport";
// Where the password is kept, readable by administrators only.
const char kProtected[] = "Kestrune\\Gatemark\\1.0\\Protected";
// Compared whole with the recorded message, so each space at a literal's end counts. It is a
// std::string so that the test can join the caption and the button labels to it.
const std::string kFusBlocks =
    "It is not possible to switch to secure mode when Fast User Switching is turned on. Please turn off Fast "
    "User Switching in Logon Settings wizard.";

BaseString S(const char* text) { return BaseString(text); }

// Reading takes the recorded messages away, so a second call returns just what was shown since the
// first. The tests count on this when they expect 0 messages after an earlier look.
Lines Messages() { return hctest::Export<Lines (*)()>("secfakedialogs.so", "SecFakeDialogsTake")(); }
// Sets which button the recorder presses in a box with its own buttons, counted from 0: for
// "[OK]|[Logon Settings...]" 0 is OK and 1 starts the logon-settings wizard.
void Answer(int button) {
  hctest::Export<void (*)(int)>("secfakedialogs.so", "SecFakeDialogsAnswer")(button);
}

// Both security pages carry the title "Security Mode", so the title alone cannot tell them apart.
// The control id does: kSecure is looked for on the mode page, kConfirm on the password page.
plat::HWND ModePage() { return hctest::PageWith("Security Mode", kSecure); }
plat::HWND PasswordPage() { return hctest::PageWith("Security Mode", kConfirm); }
plat::HWND LogonPage() { return hctest::PageWith("Logon Settings", kLogonFus); }
// Next and Cancel belong to the frame, not to the page, so a page handle has to be turned into its
// root window first. A page that was not found (0) stays 0.
plat::HWND FrameOf(plat::HWND page) { return page ? plat::GetAncestor(page, plat::GA_ROOT) : 0; }
using hctest::Press;
using hctest::Script;
bool Next(plat::HWND page) { return Press(FrameOf(page), kIdcBtnNext); }
// The caption tells whether the wizard would end here: "&Finish" on the last page, "&Next >" when
// another one follows.
std::string NextText(plat::HWND page) { return ut::Text(plat::GetDlgItem(FrameOf(page), kIdcBtnNext)); }
bool Checked(plat::HWND page, int id) { return ut::IsChecked(plat::GetDlgItem(page, id)); }
void Type(plat::HWND page, int id, const std::string& text) { hctest::SetText(page, id, text); }

// Fills the password page's edits that are given and presses Next.
bool Enter(plat::HWND page, const char* current, const char* fresh, const char* confirmation) {
  // A null argument leaves the edit as it is, while "" would empty it. A retry can so change one
  // field and keep what was typed before.
  if (current) Type(page, kCurrent, current);
  if (fresh) Type(page, kNew, fresh);
  if (confirmation) Type(page, kConfirm, confirmation);
  return Next(page);
}

// The messages shown since the last look, added to seen; false while none.
bool TookMessages(Lines& seen) {
  const Lines shown = Messages();
  seen.insert(seen.end(), shown.begin(), shown.end());
  return !shown.empty();
}

// An unset or an empty SEC_SHOTS turns rendering off. A failed rendering is an EXPECT, so it marks
// the test as failed but lets the script go on to close the wizard.
void Shot(plat::HWND page, const char* name) {
  const char* dir = std::getenv("SEC_SHOTS");
  if (dir && *dir) {
    EXPECT_TRUE(ut::RenderPng(FrameOf(page), std::string(dir) + "/" + name)) << name;
  }
}

// Each test queues its user actions with Script, then calls Run, which drives the wizard while
// those steps act on its pages. Afterwards the test reads the stored bags through Mode and Stored,
// which open them anew and so see what was really written. Steps return false until their page or
// message is there, so they must change nothing before that point.
class SecurityWizard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Registered once for the suite, before Run creates a wizard by its class id. The dialog
    // recorder is in the list so that the wizards find it in place of the common dialogs.
    for (const char* lib :
         {"resmanager.so", "wizframe.so", "cryptkit.so", "security.so", "settings.so", "secfakedialogs.so"})
      GetClassMgr()->Register(BaseString(fmtest::BinPath(lib).c_str()));
  }
  void SetUp() override {
    // kProtected is not listed: it lies below kGatemark, so starting without a stored password
    // counts on DeleteBag taking the nested bag too.
    for (const char* bag : {kGatemark, kPassport, "Microsoft\\Windows NT\\CurrentVersion\\Winlogon"}) {
      PersistentProperties p;
      p.Open(S(bag), false);
      p.DeleteBag();
    }
    // Drops messages left by an earlier test or loop pass and puts the answer back to the first
    // button. Without this a leftover line would be taken for one of the next run.
    Messages();
    Answer(0);
  }
  // Steps that were never reached hold references to the test's locals, so they must not outlive
  // the test.
  void TearDown() override { ut::ClearScripts(); }

  // The wizard with these numbers in its properties; the error code it
  // ended with (0: finished).
  uint32_t Run(const char* cid, std::vector<std::pair<const char*, uint32_t>> numbers) {
    // Kept in the fixture and not in a local, so a test can still question the wizard after it has
    // ended, as the first test does for the help file.
    mWizard = FacePtr<WizardProcess>(S(cid), S(""));
    MemoryProperties bag;
    // A number that is not listed is missing from the bag, which is not the same as 0.
    // "Administrator" 0 makes the mode page read-only, while without the property the page can
    // still be used.
    for (const auto& [name, value] : numbers) bag.SetNumber(S(name), value);
    mWizard->SetProperties(bag);
    return hctest::RunWizard(mWizard);
  }
  static void SetNumber(const char* bag, const char* name, uint32_t value) {
    PersistentProperties p;
    p.Open(S(bag), false);
    p.SetNumber(S(name), value);
  }
  // "OEM" as stored, "-" when missing.
  static std::string Mode() {
    PersistentProperties p;
    p.Open(S(kPassport), false);
    // The type is asked first because 0 is a meaningful value: "0" is secure mode, "1" convenient
    // mode, and "-" shows that the wizard wrote nothing.
    return p.GetType(S("OEM")) == Properties::TYPE_NONE ? "-" : std::to_string(p.GetNumber(S("OEM")));
  }
  // "Administrator" in the bag, empty when missing.
  static Binary Stored(const char* bag) {
    PersistentProperties p;
    p.Open(S(bag), false);
    return p.GetBinary(S("Administrator"), Binary());
  }
  FacePtr<WizardProcess> mWizard;
};

// Without "System" in the properties the mode page is the only one, so its button already reads
// "&Finish" and no password is asked for. With nothing stored beforehand the page opens on
// convenient mode.
TEST_F(SecurityWizard, OnNtSecureModeIsWrittenOnFinishWithoutAPassword) {
  Lines seen;
  Script({
      [&] {
        const plat::HWND page = ModePage();
        if (!page) return false;
        Shot(page, "security-mode.png");
        seen.push_back(std::string("secure ") + (Checked(page, kSecure) ? "on" : "off") + ", convenient " +
                       (Checked(page, kConvenient) ? "on" : "off") + ", " + NextText(page));
        // The effect of the click is looked at in a step of its own, which waits until the choice
        // has really moved.
        return ut::Click(plat::GetDlgItem(page, kSecure));
      },
      [&] {
        const plat::HWND page = ModePage();
        if (!Checked(page, kSecure)) return false;
        seen.push_back(std::string("chosen secure, convenient ") +
                       (Checked(page, kConvenient) ? "on" : "off") + ", " + NextText(page));
        return Next(page);
      },
  });
  EXPECT_EQ(0u, Run("CID_WizSecuritySwitchProcess", {{"Administrator", 1}}));
  EXPECT_EQ((Lines{"secure off, convenient on, &Finish", "chosen secure, convenient off, &Finish"}), seen);
  EXPECT_EQ("0", Mode());
  // Secure mode alone must not leave a password behind; an empty Binary means that the value is
  // missing.
  EXPECT_EQ(0u, Stored(kProtected).GetSize());
  EXPECT_TRUE(Messages().empty());
  const std::string help = mWizard->GetHelpFile().c_str();
  EXPECT_EQ(fmtest::BinPath("security.hlp"), help);
}

// "System" 1 puts the password page after the mode page, so the same choice now shows "&Next >".
// The run also covers a failed confirmation: the page must stay open, and the second try must
// finish the wizard.
TEST_F(SecurityWizard, On9xSecureModeAsksOnlyForTheNewPasswordAndStoresIt) {
  Lines seen;
  Script({
      [&] {
        const plat::HWND page = ModePage();
        return page && ut::Click(plat::GetDlgItem(page, kSecure));
      },
      [&] {
        const plat::HWND page = ModePage();
        if (!Checked(page, kSecure)) return false;
        seen.push_back("mode page: " + NextText(page));
        return Next(page);
      },
      [&] {
        const plat::HWND page = PasswordPage();
        if (!page) return false;
        seen.push_back(std::string("current ") +
                       (plat::IsWindowVisible(plat::GetDlgItem(page, kCurrent)) ? "shown" : "hidden") +
                       ", label " +
                       (plat::IsWindowVisible(plat::GetDlgItem(page, kCurrentLabel)) ? "shown" : "hidden") +
                       ", focus on new " + (ut::HasFocus(plat::GetDlgItem(page, kNew)) ? "yes" : "no") +
                       ", " + NextText(page));
        seen.push_back(ut::Text(plat::GetDlgItem(page, kText)));
        Shot(page, "security-newpassword.png");
        // The two entries differ only in the case of the last letter, so the message comes only if
        // the comparison heeds case.
        return Enter(page, nullptr, "n3w", "n3W");
      },
      [&] {
        if (!TookMessages(seen)) return false;
        const plat::HWND page = PasswordPage();
        seen.push_back(std::string("still on the page: ") + (page ? "yes" : "no"));
        // The new password is still in its edit, so typing the confirmation again is enough to
        // make both "n3w".
        return Enter(page, nullptr, nullptr, "n3w");
      },
  });
  EXPECT_EQ(0u, Run("CID_WizSecuritySwitchProcess", {{"Administrator", 1}, {"System", 1}}));
  EXPECT_EQ(
      (Lines{"mode page: &Next >", "current hidden, label hidden, focus on new yes, &Finish",
             "Administrator's password must be entered here. This password will be required to for some "
             "administration tasks which are allowed only to administrator.",
             "Security settings|48|New password and password confirmation must be the same.",
             "still on the page: yes"}),
      seen);
  EXPECT_EQ("0", Mode());
  // Checked through the module's own function and not by its bytes, so the test does not depend on
  // how the password is stored.
  EXPECT_TRUE(security::CheckAdminPassword(S("n3w")));
}

// The stored 0 makes the wizard open on secure mode, which the first step requires before it
// clicks. Even with "System" 1, choosing convenient mode ends the wizard from the mode page: the
// script has no step for a password page.
TEST_F(SecurityWizard, BackToConvenientKeepsTheStoredPassword) {
  SetNumber(kPassport, "OEM", 0);
  security::StoreAdminPassword(S("old"));
  Script({
      [&] {
        const plat::HWND page = ModePage();
        return page && Checked(page, kSecure) && ut::Click(plat::GetDlgItem(page, kConvenient));
      },
      [&] {
        const plat::HWND page = ModePage();
        return Checked(page, kConvenient) && Next(page);
      },
  });
  EXPECT_EQ(0u, Run("CID_WizSecuritySwitchProcess", {{"Administrator", 1}, {"System", 1}}));
  EXPECT_EQ("1", Mode());
  EXPECT_TRUE(security::CheckAdminPassword(S("old")));
}

// Secure mode while fast user switching is on: refused with a message; an
// administrator may turn it off in the logon-settings wizard from there.
TEST_F(SecurityWizard, FastUserSwitchingBlocksSecureModeUnlessTurnedOffFromTheMessage) {
  struct Case {
    const char* name;
    bool administrator;  // else the property is missing
    int button;          // of the box with own buttons
    int inLogon;         // in the logon-settings wizard: 0 Next, 1 FUS off and Next, 2 FUS off and Cancel
    std::string message;
    const char* mode;  // "OEM" after Finish
  };
  const std::string offered = "Security settings|" + kFusBlocks + "|[OK]|[Logon Settings...]";
  // The message depends on the administrator property: with it the box offers the logon-settings
  // wizard, without it a plain message is shown. "OEM" becomes "0" only where switching was turned
  // off and that wizard finished; in the other rows it stays missing.
  const Case cases[] = {
      {"OK pressed", true, 0, 0, offered, "-"},
      {"wizard run, FUS left on", true, 1, 0, offered, "-"},
      {"wizard run, FUS turned off", true, 1, 1, offered, "0"},
      // Cancelling that wizard is no failure of this one.
      {"wizard cancelled", true, 1, 2, offered, "-"},
      {"no administrator answer", false, 0, 0, "Security settings|48|" + kFusBlocks, "-"},
  };
  for (const Case& c : cases) {
    // The fixture prepares and cleans up once per test, not once per row, so each pass does both
    // by hand. Otherwise a mode stored by the third row would carry over into the fourth.
    SetUp();
    SetNumber(kGatemark, "FUS", 1);
    Answer(c.button);
    Lines seen;
    bool logonShown = false;
    std::vector<std::function<bool()>> steps{[&] {
      const plat::HWND page = ModePage();
      return page && ut::Click(plat::GetDlgItem(page, kSecure));
    }};
    // Added only when the button opens that wizard. In the other rows the logon page never comes,
    // and a step waiting for it would hold up the ones behind it.
    if (c.button == 1)
      steps.push_back([&] {
        const plat::HWND logon = LogonPage();
        if (!logon) return false;
        logonShown = true;
        if (c.inLogon != 0) {
          Shot(logon, "logon-settings.png");
          // The box starts checked because "FUS" was set to 1 above, so one click turns it off.
          ut::Click(plat::GetDlgItem(logon, kLogonFus));
        }
        // In the cancelled row the box has been cleared as well, which shows that the change
        // counts only when that wizard is finished.
        return c.inLogon == 2 ? Press(FrameOf(logon), plat::IDCANCEL) : Next(logon);
      });
    steps.push_back([&] {
      const plat::HWND page = ModePage();
      // The mode page exists while the logon wizard is open over it, so its presence alone is not
      // enough. Waiting for the logon page to go makes sure that its outcome has reached the
      // choice.
      if (!page || LogonPage()) return false;
      seen = Messages();
      // While switching is still on, the refused choice must have fallen back to convenient.
      // Finishing then writes nothing, hence "-" and not "1".
      seen.push_back(Checked(page, kSecure) ? "secure" : "convenient");
      return Next(page);
    });
    Script(std::move(steps));
    std::vector<std::pair<const char*, uint32_t>> numbers;
    if (c.administrator) numbers.emplace_back("Administrator", 1);
    EXPECT_EQ(0u, Run("CID_WizSecuritySwitchProcess", numbers)) << c.name;
    EXPECT_EQ((Lines{c.message, c.mode[0] == '0' ? "secure" : "convenient"}), seen) << c.name;
    // Guards both ways: the logon wizard must appear when its button was pressed and must not
    // appear otherwise.
    EXPECT_EQ(c.button == 1, logonShown) << c.name;
    EXPECT_EQ(c.mode, Mode()) << c.name;
    // The steps refer to this pass's locals, so they go before those do.
    ut::ClearScripts();
  }
}

// The property is present and 0 here. The choices and the text are disabled but stay visible, and
// only the note remains enabled; Cancel must end the wizard with ERROR_CANCELLED and leave the
// mode unwritten.
TEST_F(SecurityWizard, WithoutAdministratorTheModePageIsReadOnly) {
  Lines seen;
  Script({[&] {
    const plat::HWND page = ModePage();
    if (!page) return false;
    for (int id : {kSecure, kConvenient, kText, kNote})
      seen.push_back(std::to_string(id) +
                     (plat::IsWindowEnabled(plat::GetDlgItem(page, id)) ? " on" : " off") +
                     (plat::IsWindowVisible(plat::GetDlgItem(page, id)) ? " shown" : " hidden"));
    Shot(page, "security-readonly.png");
    return Press(FrameOf(page), plat::IDCANCEL);
  }});
  EXPECT_EQ(ERROR_CANCELLED, Run("CID_WizSecuritySwitchProcess", {{"Administrator", 0}}));
  EXPECT_EQ((Lines{"1000 off shown", "1001 off shown", "29002 off shown", "29003 on shown"}), seen);
  EXPECT_EQ("-", Mode());
}

// The current password is checked against the stored form, or against a
// value of the earlier form (MD5 of "old"), which then makes way for the
// protected one.
TEST_F(SecurityWizard, AdministratorPasswordChangeChecksTheCurrentOne) {
  const char md5Old[] = "\x47\xb8\xc2\x52\x28\x5a\xca\x9a\x2d\x98\x3a\x9f\x4b\x50\x5f\x3a";
  for (const bool earlier : {false, true}) {
    SetUp();
    if (earlier) {
      PersistentProperties p;
      p.Open(S(kGatemark), false);
      // The length is given because the array also holds the literal's terminator, a 17th byte
      // that is not part of the value.
      p.SetBinary(S("Administrator"), Binary(md5Old, 16));
    } else {
      security::StoreAdminPassword(S("old"));
    }
    Lines seen;
    Script({
        [&] {
          const plat::HWND page = PasswordPage();
          if (!page) return false;
          seen.push_back(std::string("current ") +
                         (plat::IsWindowVisible(plat::GetDlgItem(page, kCurrent)) ? "shown" : "hidden") +
                         ", focus " + (ut::HasFocus(plat::GetDlgItem(page, kCurrent)) ? "yes" : "no"));
          if (!earlier) Shot(page, "security-password.png");
          // The new password and its confirmation stay in their edits through both refusals, so
          // the later steps type only the current one.
          return Enter(page, "wrong", "fresh", "fresh");
        },
        [&] {
          if (!TookMessages(seen)) return false;
          // A failed check must not remove the earlier value: it is still "kept" here and goes
          // only once the change succeeds, as the checks after the run show.
          seen.push_back(std::string("earlier value ") + (Stored(kGatemark).GetSize() ? "kept" : "gone"));
          // Longer than the edit's buffer: refused without a message.
          return Enter(PasswordPage(), std::string(260, 'x').c_str(), nullptr, nullptr);
        },
        [&] {
          const plat::HWND page = PasswordPage();
          // No message tells of this refusal, so the step goes by the focus being on the
          // current-password edit.
          if (!ut::HasFocus(plat::GetDlgItem(page, kCurrent))) return false;
          seen.push_back("long entry refused, " + std::to_string(Messages().size()) + " messages");
          return Enter(page, "old", nullptr, nullptr);
        },
    });
    EXPECT_EQ(0u, Run("CID_WizSecurityAdminProcess", {{"Administrator", 1}})) << earlier;
    EXPECT_EQ((Lines{"current shown, focus yes", "Security settings|48|Administrator password is not valid.",
                     std::string("earlier value ") + (earlier ? "kept" : "gone"),
                     "long entry refused, 0 messages"}),
              seen)
        << earlier;
    EXPECT_TRUE(security::CheckAdminPassword(S("fresh"))) << earlier;
    EXPECT_FALSE(security::CheckAdminPassword(S("old"))) << earlier;
    // Both passes must end alike: nothing in the open bag and a value of the same size in the
    // protected one, whichever form the run started from.
    EXPECT_EQ(0u, Stored(kGatemark).GetSize()) << earlier;
    EXPECT_EQ(52u, Stored(kProtected).GetSize()) << earlier;
    ut::ClearScripts();
  }
}

// With nothing stored there is no password to compare with, so the entry ends in an error box and
// not in the "not valid" message. The page must survive that box, since the next step cancels from
// it.
TEST_F(SecurityWizard, WithoutAStoredPasswordTheErrorIsShownAndCancelChangesNothing) {
  Lines seen;
  Script({
      [&] {
        const plat::HWND page = PasswordPage();
        if (!page) return false;
        return Enter(page, "any", "fresh", "fresh");
      },
      [&] {
        if (!TookMessages(seen)) return false;
        const plat::HWND page = PasswordPage();
        return page && Press(FrameOf(page), plat::IDCANCEL);
      },
  });
  EXPECT_EQ(ERROR_CANCELLED, Run("CID_WizSecurityAdminProcess", {{"Administrator", 1}}));
  // An ASSERT, because the next line reads seen[0] and must not run on an empty list.
  ASSERT_EQ(1u, seen.size());
  // rfind with position 0 matches only at the start, so this is a prefix test; the error's details
  // after the last bar are left open.
  EXPECT_EQ(0u, seen[0].rfind("error|Cannot set administrator password.|", 0)) << seen[0];
  EXPECT_EQ(0u, Stored(kProtected).GetSize());
}

}  // namespace
