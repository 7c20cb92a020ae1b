// A finger logon across the library, the passport manager with its local
// passports and the simulated sensor, with the real verification dialog. The
// credentials handed back go to a PAM service of the test's own
// (pam_wrapper, in a copy of this program), as the front end hands them on.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FingerLogon.h"
#include "UserLogon.h"
#include "fmtest.h"
#include "pam_fixture.h"
#include "plat/account.h"
#include "plat/named.h"
#include "plat/uitest.h"

namespace {

constexpr uint64_t kFinger = 31;
constexpr uint64_t kOtherFinger = 57;
constexpr uint64_t kUnsavedFinger = 73;  // a passport without the Windows password
constexpr char kPassword[] = "Secret-1";

std::string Me() {
  plat::Account a;
  return plat::AccountOfUid(plat::CallerUid(), &a) ? a.user : std::string("nobody");
}

// One logon of the image at the sensor. The finger serves one grab, then the
// sensor stays empty for two: those are only grabbed after a failed match
// (the dialog waits for the lift, then for a finger again), and then the
// logon's interrupt event ends the dialog. A match ends it before.
bool LogonOnce(sensorsim::Spool& spool, const sensorsim::Image& image, fingerlogon::Credentials& got,
               std::string& why) {
  if (!fingerlogon::InsertFinger(spool, image)) {
    why = "no insertion callback";
    return false;
  }
  spool.Clear();
  spool.PutFinger(image, 1, false);
  spool.PushEmpty(2);
  bool usedUp = false;
  return fingerlogon::UntilGrabsUsedUp(spool, usedUp, [&](const BaseString& interrupt) {
    return fingerlogon::CallLogonUserDlg(got, interrupt, why);
  });
}

FMTEST_CHILD_TEST(FingerLogonChild, Scenarios) {
  plat::SetPamService("fm-test");
  sensorsim::Spool spool;
  fingerlogon::RegisterSuite();
  fingerlogon::Credentials account;
  account.user = BaseString(Me().c_str());
  account.password = BaseString(kPassword);
  fingerlogon::EnrolLocal(spool, kFinger, account);
  ASSERT_TRUE(Initialize(&fingerlogon::Callbacks::Record, false, nullptr));
  // Impressions the quality check takes. A real finger never gives the same
  // image twice: one image again would be refused as a residual print.
  struct Case {
    const char* what;
    uint64_t finger;
    uint32_t impression;
    bool accepted;
  };
  const Case cases[] = {{"another impression of the enrolled finger", kFinger, 5, true},
                        {"a finger of someone else", kOtherFinger, 5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetState(1, BaseString("%s"));  // the Welcome screen: the next finger is an insertion
    fingerlogon::Credentials got;
    std::string why;
    const bool ok = LogonOnce(spool, sensorsim::MadeUpFinger(c.finger, c.impression), got, why);
    EXPECT_EQ(c.accepted, ok) << why;
    if (c.accepted) {
      EXPECT_STREQ(account.user.c_str(), got.user.c_str());
      EXPECT_EQ(plat::PasswordCheck::kOk, plat::CheckPassword(got.user.c_str(), got.password.c_str()).check);
    } else {
      EXPECT_STREQ("", got.password.c_str());
    }
  }

  // A passport whose Windows password was not saved: the finger logon asks
  // for it with the passport's user name, and hands on what was typed.
  fingerlogon::Credentials unsaved;
  unsaved.user = account.user;
  fingerlogon::EnrolLocal(spool, kUnsavedFinger, unsaved, BaseString("unsaved"));
  std::string asked;
  plat::uitest::WhenShown("Logon", [&asked](plat::HWND dialog) {
    asked = plat::uitest::Text(plat::GetDlgItem(dialog, logonver::kIdUserField));
    plat::SetFocus(plat::GetDlgItem(dialog, logonver::kIdPasswordField));
    plat::uitest::Type(kPassword);
    plat::uitest::Click(plat::GetDlgItem(dialog, plat::IDOK));
  });
  SetState(1, BaseString("%s"));
  fingerlogon::Credentials got;
  std::string why;
  EXPECT_TRUE(LogonOnce(spool, sensorsim::MadeUpFinger(kUnsavedFinger, 5), got, why)) << why;
  plat::uitest::ClearScripts();
  EXPECT_EQ(std::string(account.user.c_str()), asked);
  EXPECT_STREQ(account.user.c_str(), got.user.c_str());
  EXPECT_STREQ(kPassword, got.password.c_str());
  EXPECT_EQ(plat::PasswordCheck::kOk, plat::CheckPassword(got.user.c_str(), got.password.c_str()).check);
  Deinitialize();
  plat::SetPamService("");
}

TEST(FingerLogon, TheEnrolledFingerGivesCredentialsPamAcceptsAndAnotherFingerIsRefused) {
  std::string why;
  if (!pamtest::Available(&why)) GTEST_SKIP() << why;
  const std::string dir = pamtest::MakeServices(Me() + ":" + kPassword + ":fm-test\n");
  std::vector<std::string> env = pamtest::WrapperEnv(dir);
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer refuses PAM loaded with deep binding, as the
  // address sanitizer does.
  env.push_back("PAM_WRAPPER_DISABLE_DEEPBIND=1");
  env.push_back("UID_WRAPPER_DISABLE_DEEPBIND=1");
#endif
  EXPECT_EQ(0, fmtest::RunChildTest("FingerLogonChild.Scenarios", env));
}

}  // namespace
