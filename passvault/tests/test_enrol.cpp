// Enrolment of server passports with the scripted wizard of Fakes.h: a new
// passport enrolled, saved and logged on by finger; an administrator's
// passport enrolled by its user at his first logon; re-enrolment and
// unblocking under each unblock option and session.
#include <gtest/gtest.h>

#include "PassportData.h"
#include "PassportSet.h"
#include "ServerPassport.h"
#include "Setup.h"
#include "wizframe/ParamMap.h"

namespace pvtest {
namespace {

class EnrolTest : public StoreTest {
 protected:
  // A passport without templates yet enrols into an empty set of the class
  // its driver node names.
  void SetUp() override {
    StoreTest::SetUp();
    Config::NodeInfo driver;
    driver.data.SetString(S("ClassId"), S("CID_PvTest::TemplateSet"));
    FacePtr<Config::Manager>(S("CID_Config::Manager"), S(""))->SetNode(S("/Driver/Biometrics/Alg"), driver);
  }
  BaseString Ident(const char* user) {
    ParamMap map;
    map.Parse(S(kDsn));
    map.Set("PASSPORT", S(user));
    return map.Format();
  }
  FacePtr<Passport> Identify(const char* user) {
    BaseString ident = Ident(user);
    return mSet->IdentifyPassport(0, ident);
  }
  // A new passport of user, initialized with unblock options.
  FacePtr<Passport> Created(const char* user, uint32_t unblock = 0) {
    BaseString ident = Ident(user);
    FacePtr<Passport> p = mSet->NewPassport(0, ident);
    p->Init(0, 0, S("Full Name"), 0, unblock, S(user));
    return p;
  }
  static uint32_t Count(const FacePtr<Passport>& p) {
    return dynamic_cast<passvault::ServerPassport*>(p.operator->())
        ->GetPassportData()
        ->GetTemplateSet()
        ->GetCount();
  }
  // Every layer's text of what f throws, newest first, and its code.
  template <class F>
  static std::pair<uint32_t, std::string> Failure(F&& f) {
    std::string text;
    const uint32_t code = CodeOf(std::forward<F>(f), &text);
    return {code, text};
  }
  FacePtr<PassportSetFace> mSet{ModuleObject<passvault::ServerPassportSet>::CreateObject()};
};

TEST_F(EnrolTest, EnrolThenUpdateThenFingerLogonAndLogoff) {
  FacePtr<Passport> p = Created("nia", 2);
  MemoryProperties params;
  params.SetNumber(S("HWND"), 0x77);
  params.SetNumber(S("SkipTbx"), 1);
  p->Enroll(&params);
  EXPECT_EQ("Enrolling new passport", Dialogs().CaptionText());
  EXPECT_EQ(1, W().wizardRuns);
  EXPECT_EQ(0x77u, W().wizardParent) << "the wizard is owned by the caller's window";
  EXPECT_EQ("nia", W().wizardUser);
  EXPECT_STREQ("Full Name", W().wizardProps.GetString(S("FriendlyName")).c_str());
  EXPECT_EQ(1u, W().wizardProps.GetNumber(S("SkipTbx")));
  MemoryProperties info = p->GetInfo();
  EXPECT_EQ(2u, info.GetNumber(S("STATE")));
  EXPECT_EQ(1u, info.GetNumber(S("MODE")));
  EXPECT_STREQ("2", info.GetString(S("ACTIVE_VERIFICATION")).c_str());
  EXPECT_EQ(0, W().stores.load()) << "enrolment saves nothing by itself";

  // The save proves the new user by the enrolled finger.
  p->Update();
  EXPECT_EQ(1, W().stores.load());
  EXPECT_EQ(3u, W().lastStoreLevel);
  EXPECT_EQ(2u, W().lastStored.GetNumber(S("ST")));
  EXPECT_NE(Properties::TYPE_NONE, W().lastStored.GetType(S("BI")));

  // Unblock options 3 with both sessions of the enrolment: no dialog.
  p->UnblockAndEnroll(nullptr, true);
  EXPECT_EQ(0, Dialogs().Shown());
  EXPECT_EQ(1, W().wizardRuns);
  const auto again = Failure([&] { p->Enroll(nullptr); });
  EXPECT_EQ(ERROR_PASSPORT_STATE, again.first);
  EXPECT_EQ("Cannot enroll user.\nOperation not allowed in this mode.\n", again.second);

  FacePtr<Passport> q = Identify("nia");
  W().captured = {"other", "good"};
  q->Logon(nullptr, false);
  EXPECT_EQ(1u, q->GetInfo().GetNumber(S("MODE")));
  EXPECT_EQ(0u, q->GetInfo().GetNumber(S("CACHED")));
  q->Logoff();
  EXPECT_EQ(0u, q->GetInfo().GetNumber(S("MODE")));
}

TEST_F(EnrolTest, CancelledWizardChangesNothing) {
  FacePtr<Passport> p = Created("ola");
  W().wizardCancel = true;
  Error e;
  try {
    p->Enroll(nullptr);
  } catch (const Error& thrown) {
    e = thrown;
  }
  ASSERT_EQ(2u, e.GetLayerCount());
  EXPECT_EQ(ERROR_CANCELLED, e.GetCode(1));
  EXPECT_STREQ("Cannot enroll user.", e.GetText(0).c_str());
  MemoryProperties info = p->GetInfo();
  EXPECT_EQ(1u, info.GetNumber(S("STATE")));
  EXPECT_STREQ("0", info.GetString(S("ACTIVE_VERIFICATION")).c_str());
  EXPECT_EQ(ERROR_PASSPORT_NOT_PROVED, CodeOf([&] { Count(p); })) << "no template set was stored";
  W().wizardCancel = false;
  p->Enroll(nullptr);
  EXPECT_EQ(1u, Count(p));
}

TEST_F(EnrolTest, AdminEnrolThenTheUserEnrolsAtHisFirstLogon) {
  FacePtr<Passport> admin = Created("pia");
  admin->AdminEnroll(nullptr);
  MemoryProperties info = admin->GetInfo();
  EXPECT_EQ(2u, info.GetNumber(S("STATE")));
  EXPECT_STREQ("0", info.GetString(S("ENROLL_TYPE")).c_str());
  EXPECT_STREQ("0", info.GetString(S("ACTIVE_VERIFICATION")).c_str());
  EXPECT_EQ(0, W().wizardRuns);
  admin->Update();  // proves the administrator's account to the server
  EXPECT_STREQ("1", W().lastStored.GetString(S("TR")).c_str());

  // A wrong password ends the first logon before the wizard.
  FacePtr<Passport> p = Identify("pia");
  Dialogs().Type({"pia", "wrong", "CORP"});
  EXPECT_EQ(ERROR_PASSPORT_NOT_PROVED, CodeOf([&] { p->Logon(nullptr, false); }));
  EXPECT_EQ(0, W().wizardRuns);

  Dialogs().Type({"pia", "secret", "CORP"});
  p->Logon(nullptr, false);
  EXPECT_EQ(1, W().wizardRuns);
  info = p->GetInfo();
  EXPECT_EQ(1u, info.GetNumber(S("MODE")));
  EXPECT_STREQ("0;2", info.GetString(S("ENROLL_TYPE")).c_str());
  EXPECT_STREQ("secret", info.GetString(S("PASSWORD")).c_str());
  EXPECT_STREQ("", W().lastStored.GetString(S("TR")).c_str());
  EXPECT_NE(Properties::TYPE_NONE, W().lastStored.GetType(S("BI")));
  p->Logoff();
  EXPECT_EQ(Properties::TYPE_NONE, p->GetInfo().GetType(S("PASSWORD")));

  // From now on the finger: no dialog, no wizard.
  const int shown = Dialogs().Shown();
  FacePtr<Passport> next = Identify("pia");
  W().captured = {"good"};
  next->Logon(nullptr, false);
  EXPECT_EQ(shown, Dialogs().Shown());
  EXPECT_EQ(1, W().wizardRuns);
  EXPECT_EQ(1u, next->GetInfo().GetNumber(S("MODE")));
}

// Who may re-enrol or unblock, by the passport's unblock options and the
// session of the passport object.
TEST_F(EnrolTest, UnblockOptionsDecideWhoMayReEnrol) {
  enum Session { kNone, kUser, kOfficer };
  struct Case {
    uint32_t options;
    Session session;
    const char* typed;  // the administrator's password, when his dialog is expected
    uint32_t code;
    const char* text;
  };
  const Case cases[] = {
      {0, kNone, nullptr, 0, ""},
      {1, kNone, nullptr, ERROR_PASSPORT_MODE, "Operation not allowed in this mode."},
      {1, kUser, nullptr, 0, ""},
      {2, kUser, nullptr, ERROR_PASSPORT_MODE, "Operation not allowed in this mode."},
      {2, kOfficer, nullptr, 0, ""},
      {3, kOfficer, nullptr, ERROR_PASSPORT_MODE, "Operation not allowed in this mode."},
      {3, kUser, "wrong", ERROR_PASSPORT_NOT_PROVED, "Wrong password."},
      {3, kUser, "secret", 0, ""},
      {5, kUser, nullptr, ERROR_PASSPORT_MODE, "Operation not allowed in this mode."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "options " << c.options << " session " << c.session);
    Enrolled("quin");
    W().bags["quin"].SetNumber(S("UN"), c.options);
    W().wizardRuns = 0;
    Dialogs().reset();
    FacePtr<Passport> p = Identify("quin");
    W().captured = {"good"};
    if (c.session == kUser) p->Logon(nullptr, false);
    if (c.session == kOfficer) {
      MemoryProperties ntlm;
      ntlm.SetNumber(S("NTLM"), 1);
      p->Logon(&ntlm, true);
    }
    if (c.typed) Dialogs().Type({"admin", c.typed, "CORP"});
    W().wizardTemplate = "second";
    const auto failure = Failure([&] { p->UnblockAndEnroll(nullptr, false); });
    EXPECT_EQ(c.code, failure.first) << failure.second;
    if (c.code) {
      EXPECT_EQ(std::string("Cannot enroll user.\n") + c.text + "\n", failure.second);
      EXPECT_EQ(0, W().wizardRuns);
    } else {
      EXPECT_EQ(1, W().wizardRuns);
      EXPECT_EQ(2u, Count(p)) << "the wizard edits the stored set";
    }
    EXPECT_EQ(c.typed ? 1 : 0, Dialogs().Shown());
  }
}

TEST_F(EnrolTest, UnblockOnlyAndTheAdministratorWithoutAServer) {
  Enrolled("rex");
  W().bags["rex"].SetNumber(S("ST"), 3);
  W().bags["rex"].SetNumber(S("UN"), 0);
  FacePtr<Passport> p = Identify("rex");
  EXPECT_EQ(3u, p->GetInfo().GetNumber(S("STATE")));
  EXPECT_EQ(ERROR_PASSPORT_STATE, CodeOf([&] { p->Logon(nullptr, false); }));
  p->UnblockAndEnroll(nullptr, true);
  EXPECT_EQ(2u, p->GetInfo().GetNumber(S("STATE")));
  EXPECT_EQ(0, W().wizardRuns);

  // The administrator's presence needs a token server to vouch for him.
  Enrolled("sam");
  W().bags["sam"].SetNumber(S("UN"), 3);
  FacePtr<Passport> q = Identify("sam");
  W().captured = {"good"};
  q->Logon(nullptr, false);
  W().serverDown = true;
  Dialogs().Type({"admin", "secret", "CORP"});
  const auto failure = Failure([&] { q->UnblockAndEnroll(nullptr, false); });
  EXPECT_EQ(ERROR_PASSPORT_NOT_PROVED, failure.first);
  EXPECT_EQ("Cannot enroll user.\nNo connection to server.\n", failure.second);
  EXPECT_EQ(0, W().wizardRuns);
}

}  // namespace
}  // namespace pvtest
