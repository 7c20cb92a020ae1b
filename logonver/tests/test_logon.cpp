// The logon dialog's paths and the user data kept on the opened passport.
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <clocale>
#include <fstream>
#include <sstream>
#include <string>
#include "ErrorCodes.h"
#include "LogonStandins.h"
#include "LogonTest.h"
#include "PersistentProperties.h"
#include "RemoteManager.h"
#include "UserLogon.h"
#include "plat/account.h"
#include "plat/directory.h"
#include "plat/module.h"
#include "plat/named.h"
#include "plat/process.h"
#include "plat/uidlg.h"
#include "plat/uitest.h"
#include "uiprobe.h"

namespace lvtest {
namespace {

// A set event: every box and error display given it ends at once.
constexpr const char kQuiet[] = "LogonverQuiet";
constexpr const char kTitle[] = "Fenmark Passport";

struct Credentials {
  BaseString user;
  BaseString domain;
  BaseString password;
  BaseString old;
};

class LogonDialog : public LogonFixture {
 protected:
  void SetUp() override {
    LogonFixture::SetUp();
    mQuiet = plat::NamedEvent::Create(kQuiet, plat::EventReset::kManual, plat::EventState::kSignalled);
    ASSERT_TRUE(mQuiet);
    PersistentProperties bag;
    bag.Open(BaseString(logonver::kLogonBag), false);
    bag.Delete(BaseString("FirstEnroll"));
  }
  void TearDown() override {
    plat::uitest::ClearScripts();
    LogonFixture::TearDown();
  }
  void Start() {
    ASSERT_TRUE(Initialize(&RecordCallback, false, nullptr));
    ASSERT_TRUE(SetState(1, BaseString("%s")));
    ASSERT_TRUE(Wait([] { return logonver::TakeManager() != nullptr; }));
  }
  static FacePtr<FakePassport> Open(const MemoryProperties& userBag) {
    FacePtr<FakePassport> p = ModuleObject<FakePassport>::CreateObject();
    p->AddData("Kestrune4.1", userBag);
    std::lock_guard<std::mutex> g(Service().lock);
    Service().openPassport = FacePtr<Passport>(p);
    return p;
  }
  // Changes the service's information bag and has the library fetch it
  // again, as a status change of the passport set does.
  static void SetInfo(const char* name, uint32_t value) {
    FacePtr<FakeNotification> n = WaitingNotification();
    ASSERT_TRUE(n);
    {
      std::lock_guard<std::mutex> g(Service().lock);
      Service().info.SetNumber(BaseString(name), value);
    }
    n->Fire(4);
    ASSERT_TRUE(
        Wait([&] { return logonver::TakePassportSetInfo().GetNumber(BaseString(name), 99) == value; }));
  }
  static bool Logon(Credentials& c, bool keepOpen, const char* event = kQuiet, bool enrollFirst = false,
                    bool noEnrollOffer = false) {
    return LogonUserDlg(c.user, c.domain, c.password, c.old, nullptr, BaseString(event), enrollFirst,
                        keepOpen, false, noEnrollOffer);
  }
  // Answers the user logon dialog with a password.
  static void AnswerPassword(const char* password) {
    const std::string typed = password;
    plat::uitest::WhenShown("Logon", [typed](plat::HWND dialog) {
      plat::SetFocus(plat::GetDlgItem(dialog, logonver::kIdPasswordField));
      plat::uitest::Type(typed);
      plat::uitest::Click(plat::GetDlgItem(dialog, plat::IDOK));
    });
  }
  static MemoryProperties Stored(const FacePtr<FakePassport>& p) { return p->objects.front()->Bag(); }
  static std::string Str(const MemoryProperties& bag, const char* name) {
    return bag.GetString(BaseString(name), BaseString("")).c_str();
  }

  std::unique_ptr<plat::NamedEvent> mQuiet;
};

TEST_F(LogonDialog, BeforeTheServiceAnsweredItFailsAndNothingIsHandedBack) {
  Service().up = false;
  ASSERT_TRUE(Initialize(&RecordCallback, false, nullptr));
  Credentials c;
  EXPECT_FALSE(Logon(c, true));
  EXPECT_TRUE(c.user.IsEmpty());
  EXPECT_TRUE(c.password.IsEmpty());
}

TEST_F(LogonDialog, WithoutPassportItOffersNothingOrAnEnrolmentThatAsksTheWindowsPassword) {
  Start();
  Service().passportIdents.clear();
  Credentials c;
  EXPECT_FALSE(Logon(c, false, kQuiet, false, true));  // the information box only
  EXPECT_EQ(nullptr, plat::NamedMutex::Open(logonver::kGlobalMutexName));

  // "Enroll" in the question: the wizard runs at logon, then the Windows
  // password is asked for the enrolled passport's user.
  FacePtr<FakePassport> enrolled = ModuleObject<FakePassport>::CreateObject();
  enrolled->AddData("Kestrune4.1", UserBag(0, "alice", "", ""));
  FakeEnrollProcess::Next() = FacePtr<Passport>(enrolled);
  const int runs = FakeEnrollProcess::Runs();
  plat::uitest::WhenShown(kTitle, [](plat::HWND box) {
    const plat::HWND enroll = plat::uitest::ChildByText(box, "Enroll");
    ASSERT_NE(0u, enroll);
    plat::uitest::Click(enroll);
  });
  AnswerPassword("secret");
  ASSERT_TRUE(Logon(c, false, ""));
  EXPECT_EQ(runs + 1, FakeEnrollProcess::Runs());
  EXPECT_STREQ("alice", c.user.c_str());
  EXPECT_STREQ("secret", c.password.c_str());
  EXPECT_STREQ(plat::ComputerName().c_str(), c.domain.c_str());  // an empty domain is the computer's
  PersistentProperties bag;
  bag.Open(BaseString(logonver::kLogonBag), false);
  EXPECT_EQ(0u, bag.GetNumber(BaseString("FirstEnroll"), 1));
}

// The caption window "Opening user's passport" is destroyed with the opening
// on every way out, although the service gives its reference back only with
// an answer after the logon let go of the getter.
TEST_F(LogonDialog, TheOpeningsCaptionWindowClosesWhateverTheOutcome) {
  Start();
  // The library's own window, made once it reached the service.
  ASSERT_TRUE(Wait([] { return Service().captionsMade.exchange(0) == 1; }));
  const int live = Service().captionsLive.load();
  FacePtr<FakePassport> passport = ModuleObject<FakePassport>::CreateObject();
  passport->AddData("Kestrune4.1", UserBag(1, "bob", "", "pw"));
  struct Case {
    const char* what;
    Error error;
  };
  for (const Case& c :
       {Case{"cancelled", Error(ERROR_CANCELLED, BaseString(""))},
        Case{"match failed", Error(ERROR_GENERAL, BaseString("Match failed."))}, Case{"opened", Error()}}) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard<std::mutex> g(Service().lock);
      Service().openError = c.error;
      Service().openPassport = FacePtr<Passport>(passport);
    }
    Credentials got;
    EXPECT_EQ(!c.error.HasLayers(), Logon(got, false));
    EXPECT_EQ(1, Service().captionsMade.exchange(0)) << "the opening used no caption window";
    EXPECT_EQ(live, Service().captionsLive.load()) << "the window outlived the opening";
    EXPECT_FALSE(Service().captionShown);
  }
}

TEST_F(LogonDialog, TheEnrolmentQuestionShowsTheQuestionIcon) {
  Start();
  Service().passportIdents.clear();
  int pixels = -1;
  plat::uitest::WhenShown(kTitle, [&pixels](plat::HWND box) {
    pixels = uiprobe::IconPixels(box);
    plat::uitest::Click(plat::uitest::ChildByText(box, "Cancel"));
  });
  Credentials c;
  EXPECT_FALSE(Logon(c, false, ""));
  EXPECT_GT(pixels, 100) << "the stock question icon";
}

TEST_F(LogonDialog, EnrollUserRunsTheWizardAtLogonAndRecordsTheFirstEnrolment) {
  Start();
  PersistentProperties bag;
  bag.Open(BaseString(logonver::kLogonBag), false);
  // Cancelled: false, nothing written (the cancel shows no message).
  EXPECT_FALSE(EnrollUser(BaseString("")));
  EXPECT_EQ(Properties::TYPE_NONE, bag.GetType(BaseString("FirstEnroll")));
  FacePtr<FakePassport> enrolled = ModuleObject<FakePassport>::CreateObject();
  FakeEnrollProcess::Next() = FacePtr<Passport>(enrolled);
  EXPECT_TRUE(EnrollUser(BaseString(kQuiet)));
  EXPECT_EQ(0u, bag.GetNumber(BaseString("FirstEnroll"), 1));
}

// An account that may not write the machine's settings: its enrolment is
// stored, so it is reported as done; the first-enrolment record waits for
// the next enrolment of an administrator, who may write it.
TEST_F(LogonDialog, AnOrdinaryAccountsEnrolmentIsDoneThoughItMayNotRecordTheFirstEnrolment) {
  Start();
  PersistentProperties bag;
  bag.Open(BaseString(logonver::kLogonBag), false);
  for (const int administrator : {0, 1}) {
    SCOPED_TRACE(administrator);
    plat::SetAdministratorForTest(administrator);
    FakeEnrollProcess::Next() = FacePtr<Passport>(ModuleObject<FakePassport>::CreateObject());
    EXPECT_TRUE(EnrollUser(BaseString(kQuiet)));
    if (administrator == 0) {
      EXPECT_EQ(Properties::TYPE_NONE, bag.GetType(BaseString("FirstEnroll")));
    } else {
      EXPECT_EQ(0u, bag.GetNumber(BaseString("FirstEnroll"), 1));
    }
  }
}

TEST_F(LogonDialog, ValidCredentialsAreHandedBackWithTheOldPassword) {
  Start();
  Open(UserBag(1, "alice", "CORP", "pw1", "pw0"));
  Credentials c;
  ASSERT_TRUE(Logon(c, true));
  EXPECT_STREQ("alice", c.user.c_str());
  EXPECT_STREQ("CORP", c.domain.c_str());
  EXPECT_STREQ("pw1", c.password.c_str());
  EXPECT_STREQ("pw0", c.old.c_str());
  EXPECT_TRUE(Service().lastOpenHadEnrollButton);
  // Without a passport list check the caption dialog opens directly.
  SetInfo("PASSLIST", 0);
  Service().passportIdents.clear();
  EXPECT_TRUE(Logon(c, false));
}

TEST_F(LogonDialog, WithoutAWindowsPasswordTheBagsPasswordIsUsedElseTheUserIsAsked) {
  Start();
  Open(UserBag(0, "bob", "", ""));
  {
    std::lock_guard<std::mutex> g(Service().lock);
    Service().info.SetString(BaseString("PASSWORD"), BaseString("from-bag"));
  }
  Credentials c;
  // The set event would cancel a password dialog: success means none came.
  ASSERT_TRUE(Logon(c, false));
  EXPECT_STREQ("from-bag", c.password.c_str());

  {
    std::lock_guard<std::mutex> g(Service().lock);
    Service().info.Delete(BaseString("PASSWORD"));
  }
  Credentials asked;
  asked.user = BaseString("bob");
  AnswerPassword("typed");
  ASSERT_TRUE(Logon(asked, false, ""));
  EXPECT_STREQ("bob", asked.user.c_str());
  EXPECT_STREQ("typed", asked.password.c_str());
  // Cancelled by its event: the logon fails quietly.
  Credentials cancelled;
  EXPECT_FALSE(Logon(cancelled, false));
}

TEST_F(LogonDialog, AnUnclearUserDataObjectFailsTheLogonAndAnUnclearAdminObjectIsIgnored) {
  Start();
  FacePtr<FakePassport> p = Open(UserBag(1, "alice", "", "pw"));
  MemoryProperties admin;
  admin.SetNumber(BaseString("PWDROT"), 1);
  p->AddData("Kv4.5Admin", admin);
  p->AddData("Kv4.5Admin", admin);
  Credentials c;
  ASSERT_TRUE(Logon(c, true));
  EXPECT_EQ(0u, GetPasswordRotation());  // two admin objects: no admin data
  p->AddData("Kestrune4.1", UserBag(1, "mallory", "", "x"));
  Credentials failed;
  EXPECT_FALSE(Logon(failed, true));
  EXPECT_TRUE(failed.user.IsEmpty());
  p->objects.clear();
  EXPECT_FALSE(Logon(failed, true));
}

TEST_F(LogonDialog, TheCacheNoticeIsShownOnceForARowOfCachedOpens) {
  Start();
  Open(UserBag(1, "alice", "", "pw"));
  SetInfo("CACHED", 1);
  int notices = 0;
  auto expectNotice = [&notices] {
    plat::uitest::WhenShown(kTitle, [&notices](plat::HWND box) {
      ++notices;
      plat::uitest::Click(plat::uitest::ChildByText(box, "OK"));
    });
  };
  Credentials c;
  expectNotice();
  ASSERT_TRUE(Logon(c, false, ""));
  ASSERT_TRUE(Logon(c, false, ""));
  EXPECT_EQ(1, notices);
  SetInfo("CACHED", 0);
  ASSERT_TRUE(Logon(c, false, ""));
  SetInfo("CACHED", 1);
  expectNotice();
  ASSERT_TRUE(Logon(c, false, ""));
  EXPECT_EQ(2, notices);
}

TEST_F(LogonDialog, UidModeOpensTheWelcomeUsersPassportAndRemembersTheUser) {
  Start();
  ASSERT_TRUE(SetState(1, BaseString("%s")));
  const plat::HWND welcome = logonver::GetBackWindow().GetWelcomeHandle();
  ASSERT_NE(0u, welcome);
  plat::SetDlgItemText(welcome, logonver::kIdUserBox, "  carol\t");
  {
    std::lock_guard<std::mutex> g(Service().lock);
    Service().defaultPassport.ident = BaseString("PASSTYPE=ServerPassport;REMOTE=1");
  }
  SetInfo("UID", 1);
  PersistentProperties bag;
  bag.Open(BaseString(logonver::kLogonBag), false);
  bag.SetString(BaseString("LastUser"), BaseString("a;Carol;b;c;d;e;f"));
  Open(UserBag(1, "carol", "CORP", "pw"));
  Credentials c;
  ASSERT_TRUE(Logon(c, false));
  EXPECT_NE(std::string::npos, Service().lastOpenIdent.find("PASSPORT=carol")) << Service().lastOpenIdent;
  // Newest first, the old spelling gone, at most the first five old places.
  EXPECT_STREQ("carol;a;b;c;d", bag.GetString(BaseString("LastUser"), BaseString("")).c_str());
}

class UserData : public LogonDialog {
 protected:
  void SetUp() override {
    LogonDialog::SetUp();
    Start();
    mPassport = Open(UserBag(1, "alice", "CORP", "pw1", "pw0"));
    Credentials c;
    ASSERT_TRUE(Logon(c, true));
  }
  FacePtr<FakePassport> mPassport;
};

TEST_F(UserData, SetUserDataStoresOnlyChangesAndARetryAfterAFailedStoreStores) {
  EXPECT_TRUE(SetUserData(BaseString("ALICE"), BaseString("corp"), BaseString("pw1"), BaseString(kQuiet)));
  EXPECT_EQ(0, mPassport->updates.load());  // names compare without case

  mPassport->failUpdate = true;
  EXPECT_FALSE(SetUserData(BaseString("alice"), BaseString("CORP"), BaseString("pw2"), BaseString(kQuiet)));
  mPassport->failUpdate = false;
  // The failed store left the working copy as it was: the retry stores.
  EXPECT_TRUE(SetUserData(BaseString("alice"), BaseString("CORP"), BaseString("pw2"), BaseString(kQuiet)));
  EXPECT_EQ(1, mPassport->updates.load());
  MemoryProperties stored = Stored(mPassport);
  EXPECT_EQ("pw2", Str(stored, "P1"));
  EXPECT_EQ("pw1", Str(stored, "P2"));
  EXPECT_EQ(1u, stored.GetNumber(BaseString("VALID"), 0));
  // The same password in another case is another password.
  EXPECT_TRUE(SetUserData(BaseString("alice"), BaseString("CORP"), BaseString("PW2"), BaseString(kQuiet)));
  EXPECT_EQ(2, mPassport->updates.load());
}

// Under a Turkish locale the C library folds 'I' to a dotless i; names still
// fold letter for letter, so "ALICE" is the stored "alice" and the previous
// password stays. The locale is only looked for: without it (generated by
// scripts/install-deps) the test says so and skips.
TEST_F(UserData, ANameInCapitalsIsTheSameUserUnderATurkishLocale) {
  const locale_t turkish = ::newlocale(LC_ALL_MASK, "tr_TR.UTF-8", static_cast<locale_t>(nullptr));
  if (!turkish) GTEST_SKIP() << "the locale tr_TR.UTF-8 is not installed (scripts/install-deps makes it)";
  const locale_t before = ::uselocale(turkish);
  // The C library's folding differs here, or the test would prove nothing.
  const bool folds = std::tolower('I') == 'i';
  const bool stored =
      SetUserData(BaseString("ALICE"), BaseString("corp"), BaseString("pw1"), BaseString(kQuiet));
  ::uselocale(before);
  ::freelocale(turkish);
  EXPECT_FALSE(folds) << "tr_TR.UTF-8 folds 'I' as the C locale does";
  EXPECT_TRUE(stored);
  EXPECT_EQ(0, mPassport->updates.load()) << "the record was written again";
  EXPECT_EQ("pw0", Str(Stored(mPassport), "P2"));
}

TEST_F(UserData, AFailedPasswordChangeLosesNoPasswordAndTwoChangesKeepThePreviousOne) {
  mPassport->objects.front()->failSet = true;
  EXPECT_FALSE(UserPasswordChange(BaseString("new1"), BaseString(kQuiet)));
  mPassport->objects.front()->failSet = false;
  EXPECT_TRUE(UserPasswordChange(BaseString("new1"), BaseString(kQuiet)));
  MemoryProperties stored = Stored(mPassport);
  EXPECT_EQ("new1", Str(stored, "P1"));
  EXPECT_EQ("pw1", Str(stored, "P2"));  // not "new1": the failed try changed nothing
  EXPECT_TRUE(UserPasswordChange(BaseString("new2"), BaseString(kQuiet)));
  stored = Stored(mPassport);
  EXPECT_EQ("new2", Str(stored, "P1"));
  EXPECT_EQ("new1", Str(stored, "P2"));
}

TEST_F(UserData, CleanMarksTheDataInvalidAndCloseUserEndsTheOpenUser) {
  EXPECT_TRUE(CleanUserData(BaseString(kQuiet)));
  EXPECT_EQ(0u, Stored(mPassport).GetNumber(BaseString("VALID"), 1));
  CloseUser();
  EXPECT_FALSE(SetUserData(BaseString("alice"), BaseString("CORP"), BaseString("x"), BaseString(kQuiet)));
  EXPECT_FALSE(CleanUserData(BaseString(kQuiet)));
  EXPECT_FALSE(UserPasswordChange(BaseString("x"), BaseString(kQuiet)));
  EXPECT_EQ("pw1", Str(Stored(mPassport), "P1"));
}

// The records of one caller the single logon store lists in the account's
// list: how many it holds when one is under name (else 0), and that one's
// flag.
size_t StoredRecords(uid_t uid, const std::string& caller, const char* name, bool* flag) {
  std::istringstream lines(fmtest::ReadFile(plat::DataRoot() + "/unilogon/records." + std::to_string(uid)));
  size_t records = 0;
  bool found = false;
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t'), tab2 = line.rfind('\t');
    if (tab == std::string::npos || tab2 == tab || line.substr(0, tab) != caller) continue;
    ++records;
    if (line.substr(tab + 1, tab2 - tab - 1) != name) continue;
    found = true;
    if (flag) *flag = line.substr(tab2 + 1) == "1";
  }
  return found ? records : 0;
}

TEST_F(UserData, StoreUnilogonKeepsThePassportWithItsFlagAndForgetsItOnceClosed) {
  GetClassMgr()->Register(BaseString(fmtest::BinPath("logonstandins.so").c_str()));
  GetClassMgr()->Register(BaseString(fmtest::BinPath("cryptkit.so").c_str()));
  const plat::Account me = plat::CurrentAccount();
  const std::string caller = me.domain + "\\" + me.user;
  bool flag = false;
  EXPECT_TRUE(StoreUnilogon(::getuid(), 2));
  EXPECT_EQ(1u, StoredRecords(::getuid(), caller, "Logon", &flag));
  EXPECT_FALSE(flag);  // only 1 counts
  EXPECT_TRUE(StoreUnilogon(::getuid(), 1));
  EXPECT_EQ(1u, StoredRecords(::getuid(), caller, "Logon", &flag));
  EXPECT_TRUE(flag);
  CloseUser();
  EXPECT_TRUE(StoreUnilogon(::getuid(), 1));
  EXPECT_EQ(0u, StoredRecords(::getuid(), caller, "Logon", nullptr));

  const std::string a = GeneratePassword().c_str();
  const std::string b = GeneratePassword().c_str();
  EXPECT_EQ(14u, a.size());
  EXPECT_NE(a, b);
  for (char ch : a) EXPECT_TRUE(std::isgraph(static_cast<unsigned char>(ch))) << a;
}

// The single logon store, made in this process: what a name may be, how
// many an account keeps, and its list, where a name's '%' is encoded and
// which goes with the account's last name.
TEST(Unilogon, NamesAreCheckedAndAnAccountKeepsAtMostThirtyTwo) {
  GetClassMgr()->Register(BaseString(fmtest::BinPath("logonstandins.so").c_str()));
  FacePtr<Unilogon> store(BaseString("CID_Unilogon"), BaseString(""));
  const std::string list = plat::DataRoot() + "/unilogon/records." + std::to_string(::getuid());
  struct Case {
    std::string name;
    uint32_t code;  // 0: kept
  } const cases[] = {
      {"", ERROR_UNILOGON_NAME},
      {std::string(257, 'n'), ERROR_UNILOGON_NAME},
      {"a\x7F", ERROR_UNILOGON_NAME},
      {"line\rbreak", ERROR_UNILOGON_NAME},
      {"tab\there", ERROR_UNILOGON_NAME},
      {std::string(256, 'n'), 0},
      {"50%\\x", 0},
  };
  for (const Case& c : cases) {
    uint32_t code = 0;
    try {
      store->Store(BaseString(c.name.c_str()), {}, true);
    } catch (const Error& e) {
      code = e.GetCode();
    }
    EXPECT_EQ(c.code, code) << c.name.substr(0, 20);
  }
  EXPECT_NE(std::string::npos, fmtest::ReadFile(list).find("\t50%25\\x\t1\n")) << fmtest::ReadFile(list);
  for (int i = 2; i < 32; ++i) store->Store(BaseString(("name" + std::to_string(i)).c_str()), {}, false);
  uint32_t code = 0;
  try {
    store->Store(BaseString("one more"), {}, false);
  } catch (const Error& e) {
    code = e.GetCode();
  }
  EXPECT_EQ(ERROR_UNILOGON_FULL, code);
  store->Store(BaseString("name2"), {}, true);  // a name it keeps may change
  const std::string text = fmtest::ReadFile(list);
  EXPECT_EQ(32, std::count(text.begin(), text.end(), '\n'));
  store->Forget(BaseString(std::string(256, 'n').c_str()));
  store->Forget(BaseString("50%\\x"));
  for (int i = 2; i < 32; ++i) store->Forget(BaseString(("name" + std::to_string(i)).c_str()));
  EXPECT_NE(0, ::access(list.c_str(), F_OK)) << "the list of an account that keeps nothing";
}

// On a disk full to the last byte the single logon store refuses a name it
// cannot list, saying why and naming the list (it answered "stored" with
// the list unwritten), and holds what it held. The temporary lists of
// writers killed half-way go when the store starts.
TEST(Unilogon, AFullDiskFailsTheStoreAndTheStartRemovesHalfWrittenLists) {
  const std::string dir = plat::DataRoot() + "/unilogon";
  fmtest::SmallDisk disk(dir, size_t{64} << 10);
  if (!disk.Active()) GTEST_SKIP() << disk.Why();
  const std::string list = dir + "/records." + std::to_string(::getuid());
  const std::vector<std::string> halves = {dir + "/.records.0.Ab12Cd", dir + "/.records.1000.xY9z8W"};
  for (const std::string& f : halves) std::ofstream(f) << "caller\thalf";
  GetClassMgr()->Register(BaseString(fmtest::BinPath("logonstandins.so").c_str()));
  FacePtr<Unilogon> store(BaseString("CID_Unilogon"), BaseString(""));
  store->Store(BaseString("alice"), {}, true);
  for (const std::string& f : halves) EXPECT_NE(0, ::access(f.c_str(), F_OK)) << f;
  disk.Fill();
  std::string text;
  try {
    store->Store(BaseString(std::string(200, 'b').c_str()), {}, false);
  } catch (const Error& e) {
    EXPECT_EQ(ERROR_UNILOGON_STORE, e.GetCode());
    text = e.Format().c_str();
  }
  EXPECT_NE(std::string::npos, text.find("There is not enough space on the disk.")) << text;
  EXPECT_NE(std::string::npos, text.find(list)) << text;
  disk.Free();
  // The refused name was not kept: the next change lists alice alone.
  store->Store(BaseString("alice"), {}, false);
  const std::string listed = fmtest::ReadFile(list);
  EXPECT_EQ(1, std::count(listed.begin(), listed.end(), '\n')) << listed;
  EXPECT_NE(std::string::npos, listed.find("\talice\t0\n")) << listed;
}

// The single logon store in a service of its own, this test as root, and
// the logon front end in another process, root too, as the logon user
// interface is: it keeps the passport for the account that logged on. The
// store files it under that account, not under the front end's.
TEST(Unilogon, TheServiceKeepsThePassportForTheUserTheFrontEndActsFor) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act for a second account";
  constexpr uid_t kUser = 65534;
  for (const char* lib : {"remote.so", "logonstandins.so"})
    GetClassMgr()->Register(BaseString(fmtest::BinPath(lib).c_str()));
  FacePtr<RemoteManager> manager(BaseString("CID_RemoteManager"), BaseString(""));
  manager->Listen(BaseString("kvserver"));

  ASSERT_EQ(0, fmtest::Run({fmtest::BinPath("unilogon_frontend"), std::to_string(kUser)}));
  plat::Account user;
  ASSERT_TRUE(plat::AccountOfUid(kUser, &user));
  const plat::Account me = plat::CurrentAccount();
  bool flag = false;
  EXPECT_EQ(1u, StoredRecords(kUser, user.domain + "\\" + user.user, "Logon", &flag));
  EXPECT_TRUE(flag);
  EXPECT_EQ(0u, StoredRecords(::getuid(), me.domain + "\\" + me.user, "Logon", nullptr));
  manager->Stop(false);
}

}  // namespace
}  // namespace lvtest
