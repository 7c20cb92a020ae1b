// The logon road across processes: the logon front end fmlogon with the
// logon library, the passport manager in a service of its own, the simulated
// sensor, and PAM through pam_wrapper in the front end's process. A person
// with no passport asks to log on, takes the enrolment offer, enrols a
// made-up finger in the enrolment wizard and is logged on; another
// impression of that finger at the sensor logs on again with credentials PAM
// accepts; someone else's finger is refused until the logon's time-out ends
// the verification; a service killed and started again under the Welcome
// screen does not end the watch for fingers. Pictures of the windows on the
// way land in LOGON_SHOT_DIR when that names a folder (a path without
// spaces).
// The same road with a server passport on a token server (fmtokensrv over
// TLS) as the default type: the person asks for the enrolment, enrols a
// finger through the fingerprint wizard, and logs on by the name typed in
// the Welcome dialog and the finger.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FrontEnd.h"
#include "PassportManager.h"
#include "PersistentProperties.h"
#include "PpService.h"
#include "PpSetup.h"
#include "SimSensor.h"
#include "TsServer.h"
#include "directory_fixture.h"
#include "fmtest.h"
#include "pam_fixture.h"
#include "plat/account.h"
#include "plat/named.h"
#include "plat/process.h"
#include "plat/regkey.h"
#include "plat/testhooks.h"
#include "wizframe/ParamMap.h"
#include "wizframe/WizardFaces.h"

using namespace std::chrono_literals;

namespace {

constexpr uint64_t kFinger = 31;
constexpr uint64_t kOtherFinger = 57;
constexpr char kPassword[] = "Secret-1";
constexpr char kTimeout[] = "fm-road-timeout";  // the logon's time-out, which ends the library's dialogs
constexpr char kLogonBag[] = "Kestrune\\Gatemark\\1.0";
// The windows as the front end's commands name them.
constexpr char kWelcome[] = "1012";            // the Welcome dialog's user box
constexpr char kOffer[] = "Enroll";            // the offer's button, and the match dialog's extra one
constexpr char kIdentityUser[] = "User name";  // the wizard's identity page, by its labels
constexpr char kIdentityPassword[] = "Password";
constexpr char kEnrolment[] = "Fingerprint Enrollment";
constexpr char kDomainList[] = "29128";  // the identity page's domain, for a server passport
constexpr char kFingerList[] = "27116";  // the fingerprint wizard
constexpr char kFingerEnroll[] = "27117";
constexpr char kFingerEnrolled[] = "Delete";  // the finger's button once it is enrolled
constexpr char kFinish[] = "Finish";
constexpr int kFingerItem = 3;                  // the right index finger
constexpr char kMatched[] = "Finger matched.";  // the verification's hint
constexpr char kRefused[] = "Match failed.";
constexpr auto kStep = 60s;         // a bound for one step on a slow, loaded machine
constexpr uid_t kOrdinary = 65534;  // an ordinary account against root's service
constexpr uid_t kOtherAccount = 1;  // another ordinary account

std::string Me() {
  plat::Account a;
  return plat::AccountOfUid(plat::CallerUid(), &a) ? a.user : std::string("nobody");
}

// Asks the front end for a picture of a window when LOGON_SHOT_DIR is set.
void Picture(FrontEnd& front, const char* window, const std::string& name) {
  const char* dir = std::getenv("LOGON_SHOT_DIR");
  if (!dir || !*dir) return;
  front.Send(std::string("picture ") + dir + "/" + name + " " + window);
  EXPECT_NE("", front.WaitFor(std::string("pictured ") + window)) << name;
}

// A swipe as the enrolment dialog wants it: the finger lies for two grabs,
// then it is lifted.
void Swipe(sensorsim::Spool& spool, uint32_t impression) {
  spool.PutFinger(sensorsim::MadeUpFinger(kFinger, impression), 2, false);
  spool.Lift();
}

// The road's processes and the person at the logon screen. A test starts
// the service, then the front end; the front end is stopped first.
class LogonRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!pamtest::Available(&why)) GTEST_SKIP() << why;
    ::signal(SIGPIPE, SIG_IGN);  // a front end that died must fail the test, not end it
    // The class registry is the data root's: what this process registers,
    // the service and the front end find.
    PpRegister(false, false);
    for (const char* lib : {"wizframe.so", "passwiz.so", "sensorgui.so", "logonstandins.so"})
      GetClassMgr()->Register(BaseString(fmpaths::Find(lib).c_str()));
    mSpool.Clear();
  }
  void TearDown() override {
    mFront.Stop();
    if (!mTokenServer) return;
    mTokenServer.reset();
    EXPECT_TRUE(dirtest::Apply(dirtest::Setup{}));
    plat::SetAdministratorForTest(-1);
  }

  // The token server with this account as a user of its domain, and this
  // machine's clients pointed at it.
  void StartTokenServer() {
    mTokenServer = std::make_unique<tstest::Server>();
    ASSERT_TRUE(mTokenServer->HasCredentials()) << "no credentials: is the openssl tool there?";
    std::ofstream(std::getenv("NTLM_USER_FILE"), std::ios::app)
        << tstest::kDomain << ":" << mMe << ":" << kPassword << "\n";
    dirtest::Setup directory;
    directory.domain = tstest::kDomain;
    directory.domains = {{tstest::kDomain, {"DC1"}, {}, {mMe}}};
    ASSERT_TRUE(dirtest::Apply(directory));
    plat::RegKey key;
    ASSERT_EQ(0, key.Create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane", plat::KEY_ALL_ACCESS));
    ASSERT_EQ(0, key.WriteDword("Conv", 1));
    ASSERT_TRUE(mTokenServer->Start());
    ASSERT_TRUE(mTokenServer->PointClients());
  }

  void StartService(bool server) {
    // Its real caption window and common dialogs: the dialogs of the road
    // come back to the front end.
    std::vector<std::string> args{"--caption"};
    if (server) args.push_back("--server");
    ASSERT_TRUE(mService.Start(args));
    mTimeout = plat::NamedEvent::Create(kTimeout, plat::EventReset::kManual);
    ASSERT_TRUE(mTimeout);
  }

  // The front end, up to the Welcome screen with the passport set's message
  // (pictured as prefix + "welcome.png"). With a domain, PAM knows the
  // account by its domain name as well, as the passport names it.
  void StartFrontEnd(const std::string& prefix, const char* domain = nullptr, uid_t as = 0,
                     const std::string& password = kPassword) {
    std::string accounts = mMe + ":" + password + ":fm-test\n";
    if (domain) accounts += std::string(domain) + "\\" + accounts;
    const std::string pam = pamtest::MakeServices(accounts);
    std::vector<std::string> env = pamtest::WrapperEnv(pam);
    if (as != 0) {
      // PAM's files are the account's, as its own would be.
      ASSERT_EQ(0, fmtest::Run({"/bin/chown", "-R", std::to_string(as) + ":" + std::to_string(as), pam}));
      mFront.RunAs(as);
    }
    env.push_back("FENMARK_PAM_SERVICE=fm-test");
    env.push_back("FM_UI_BACKEND=offscreen");
    // Another account cannot open the test's time-out event, which is the
    // test's own account's.
    ASSERT_TRUE(mFront.Start(env, as != 0 ? "" : kTimeout));
    ASSERT_NE("", mFront.WaitFor("ready")) << mFront.Output();
    // The library watches for tokens once the passport manager's service
    // answered it.
    ASSERT_TRUE(fmtest::WaitUntil([&] { return Watching(); }, kStep)) << mFront.Output();
    // The Welcome screen again, now with the passport set's message instead
    // of the text shown while the services were starting.
    mFront.Send("state 1");
    ASSERT_NE("", mFront.WaitFor("state 1")) << mFront.Output();
    mFront.Send(std::string("show ") + kWelcome);
    ASSERT_NE("", mFront.WaitFor("shown")) << mFront.Output();
    Picture(mFront, kWelcome, prefix + "welcome.png");
  }

  // No passport yet: the logon offers the enrolment; the wizard takes the
  // account and its password, the enrolment dialog three swipes, and the
  // person is logged on.
  void EnrolAtTheLogonScreen(const std::string& prefix) {
    mFront.Send("sas");
    mFront.Send(std::string("show ") + kOffer);
    ASSERT_NE("", mFront.WaitFor("shown")) << mFront.Output();
    Picture(mFront, kOffer, prefix + "enrol-offer.png");
    mFront.Send(std::string("press ") + kOffer);
    ASSERT_NO_FATAL_FAILURE(Identify(prefix + "enrol-identity.png"));
    mFront.Send(std::string("show ") + kEnrolment);
    ASSERT_NE("", mFront.WaitFor(std::string("shown ") + kEnrolment)) << mFront.Output();
    Picture(mFront, kEnrolment, prefix + "enrol-finger.png");
    for (uint32_t i = 1; i <= 3; ++i) Swipe(mSpool, i);
    ASSERT_EQ("logon accepted " + mMe, mFront.WaitFor("logon ")) << mFront.Output();
    fmtest::Tell(mMe + " took the enrolment offer at the logon screen, enrolled made-up finger " +
                 std::to_string(kFinger) + " (three swipes, impressions 1 to 3) into a new local passport" +
                 " and was logged on");
  }

  // The server type as the default, set by root before the library asks
  // for the passport set.
  void MakeServerTypeTheDefault() {
    FacePtr<PassportManager> manager(BaseString("CID_PassportManager"), BaseString("kvserver"));
    for (const PassportDescription& t : manager->EnumPassportTypes()) {
      if (std::string(t.ident.c_str()).find("REMOTE=1") == std::string::npos) continue;
      manager->SetDefaultPassport(t);
      return;
    }
    FAIL() << "the service offers no server type";
  }

  // No enrolment offer for a server passport: the person asks for it. The
  // identity page takes the domain account; the fingerprint wizard a
  // finger with three swipes, then Finish with power-on security left off.
  void EnrolServerPassport(const std::string& prefix) {
    mFront.Send("enroll");
    ASSERT_NO_FATAL_FAILURE(Identify(prefix + "enrol-identity.png", tstest::kDomain));
    mFront.Send(std::string("select ") + kFingerList + " " + std::to_string(kFingerItem));
    ASSERT_NE("", mFront.WaitFor(std::string("selected ") + kFingerList)) << mFront.Output();
    Picture(mFront, kFingerList, prefix + "enrol-fingers.png");
    mFront.Send(std::string("press ") + kFingerEnroll);
    mFront.Send(std::string("show ") + kEnrolment);
    ASSERT_NE("", mFront.WaitFor(std::string("shown ") + kEnrolment)) << mFront.Output();
    Picture(mFront, kEnrolment, prefix + "enrol-finger.png");
    for (uint32_t i = 1; i <= 3; ++i) Swipe(mSpool, i);
    mFront.Send(std::string("show ") + kFingerEnrolled);
    mFront.Send("press " + std::to_string(kIdcBtnNext));
    mFront.Send(std::string("show ") + kFinish);
    ASSERT_NE("", mFront.WaitFor(std::string("shown ") + kFinish)) << mFront.Output();
    Picture(mFront, kFinish, prefix + "enrol-poweron.png");
    mFront.Send(std::string("press ") + kFinish);
    const std::string enrolled = mFront.WaitFor("enrol");
    if (enrolled != "enrolled") {
      // What the screen shows instead, for the failure's message.
      mFront.Send("windows");
      (void)mFront.WaitFor("windows end", 5s);
    }
    ASSERT_EQ("enrolled", enrolled) << mFront.Output();
    fmtest::Tell(mMe + " of the domain " + tstest::kDomain +
                 " asked for an enrolment and enrolled made-up finger " + std::to_string(kFinger) +
                 " as the right index finger into a server passport on the token server");
  }

  // Whether the front end's library reaches a passport manager that watches
  // for tokens.
  bool Watching() {
    mFront.Send("info");
    return mFront.WaitFor("info ").find("inNotification=1") != std::string::npos;
  }

  // The identity page of the enrolment wizard: the account and its
  // password (and, for a server passport, its domain), then Next.
  void Identify(const std::string& picture, const char* domain = nullptr) {
    mFront.Send(std::string("set \"") + kIdentityUser + "\" " + mMe);
    mFront.Send(std::string("set ") + kIdentityPassword + " " + kPassword);
    if (domain) {
      // The list holds this computer alone until it is opened or a pick
      // changes it: the first pick fills it, the second takes the domain.
      for (const std::string& item : {std::string("0"), std::string(domain)}) {
        mFront.Send(std::string("select ") + kDomainList + " " + item);
        ASSERT_NE("", mFront.WaitFor(std::string("selected ") + kDomainList)) << mFront.Output();
      }
    }
    mFront.Send(std::string("show ") + kIdentityUser);
    ASSERT_NE("", mFront.WaitFor(std::string("shown ") + kIdentityUser)) << mFront.Output();
    Picture(mFront, kIdentityUser, picture);
    mFront.Send("press " + std::to_string(kIdcBtnNext));
  }

  // A logon with a finger at the sensor, from the Welcome screen (for a
  // server passport with the name in the Welcome dialog first). The logon
  // begins with the finger itself, an insertion (callback 5). The finger
  // lies on the sensor until the verification has decided, as a real one
  // would: every poll of the reader sees it, whichever comes first. A match
  // ends the logon; a refused finger is lifted and leaves the dialog waiting
  // for another, until the logon's time-out ends it. The outcome line.
  std::string LogonByFinger(bool byName, uint64_t finger, uint32_t impression, bool matches,
                            const std::string& picture) {
    mFront.Send("state 1");  // the Welcome screen: the next finger is an insertion
    EXPECT_NE("", mFront.WaitFor("state 1")) << mFront.Output();
    if (byName) {
      mFront.Send(std::string("set ") + kWelcome + " " + mMe);
      if (mFront.WaitFor(std::string("set ") + kWelcome).empty()) return "no name in the Welcome dialog";
    }
    mSpool.PutFinger(sensorsim::MadeUpFinger(finger, impression), 0, false);
    if (mFront.WaitFor("callback 5").empty()) return "no insertion callback";
    const std::string window = matches ? kMatched : kRefused;
    mFront.Send("show " + window);
    if (mFront.WaitFor("shown " + window).empty()) {
      mFront.Send("windows");  // what the screen shows instead, for the failure's message
      (void)mFront.WaitFor("windows end", 5s);
      return "no \"" + window + "\"";
    }
    Picture(mFront, window.c_str(), picture);
    if (!matches) {
      mSpool.Clear();
      mTimeout->Set();
    }
    std::string outcome = mFront.WaitFor("logon ");
    mSpool.Clear();
    const std::string impressionText =
        "impression " + std::to_string(impression) + " of made-up finger " + std::to_string(finger);
    if (matches && outcome == "logon accepted " + mMe)
      fmtest::Tell(impressionText + " was accepted: the front end said \"" + outcome +
                   "\" (PAM took the password)");
    if (!matches && outcome == "logon failed")
      fmtest::Tell(impressionText + " was refused: the verification said \"" + kRefused +
                   "\" until the logon's time-out ended it (\"logon failed\")");
    return outcome;
  }

  std::string mMe = Me();
  sensorsim::Spool mSpool;
  std::unique_ptr<tstest::Server> mTokenServer;
  PpService mService;
  std::unique_ptr<plat::NamedEvent> mTimeout;
  FrontEnd mFront;
};

TEST_F(LogonRoad, EnrolAtTheLogonScreenThenTheFingerLogsOnAndAnotherIsRefused) {
  ASSERT_NO_FATAL_FAILURE(StartService(false));
  ASSERT_NO_FATAL_FAILURE(StartFrontEnd(""));

  ASSERT_NO_FATAL_FAILURE(EnrolAtTheLogonScreen(""));
  PersistentProperties bag;
  bag.Open(BaseString(kLogonBag), false);
  EXPECT_EQ(0u, bag.GetNumber(BaseString("FirstEnroll"), 1));

  // Another impression of the same finger; then someone else's.
  EXPECT_EQ("logon accepted " + mMe, LogonByFinger(false, kFinger, 5, true, "match.png")) << mFront.Output();
  EXPECT_EQ("logon failed", LogonByFinger(false, kOtherFinger, 5, false, "refused.png")) << mFront.Output();
  EXPECT_EQ(0, mFront.Stop()) << mFront.Output();
}

// The passport manager's service dies and a new one starts while the
// Welcome screen waits: the library connects to the new service, and the
// next finger logs on.
TEST_F(LogonRoad, AfterTheServiceRestartsUnderTheWelcomeScreenTheFingerLogsOn) {
  ASSERT_NO_FATAL_FAILURE(StartService(false));
  ASSERT_NO_FATAL_FAILURE(StartFrontEnd("restart-"));
  ASSERT_NO_FATAL_FAILURE(EnrolAtTheLogonScreen("restart-"));
  mFront.Send("state 1");
  ASSERT_NE("", mFront.WaitFor("state 1")) << mFront.Output();

  mService.Stop();  // killed, as a crash would end it
  ASSERT_NO_FATAL_FAILURE(StartService(false));
  ASSERT_TRUE(fmtest::WaitUntil([&] { return Watching(); }, kStep)) << mFront.Output();
  fmtest::Tell("the passport manager's service was killed and started again under the Welcome screen");
  EXPECT_EQ("logon accepted " + mMe, LogonByFinger(false, kFinger, 5, true, "restart-match.png"))
      << mFront.Output();
  EXPECT_EQ(0, mFront.Stop()) << mFront.Output();
}

TEST_F(LogonRoad, AServerPassportEnrolledAtTheLogonScreenLogsOnByNameAndFinger) {
  ASSERT_NO_FATAL_FAILURE(StartTokenServer());
  ASSERT_NO_FATAL_FAILURE(StartService(true));
  ASSERT_NO_FATAL_FAILURE(MakeServerTypeTheDefault());
  ASSERT_NO_FATAL_FAILURE(StartFrontEnd("server-", tstest::kDomain));

  ASSERT_NO_FATAL_FAILURE(EnrolServerPassport("server-"));

  EXPECT_EQ("logon accepted " + mMe, LogonByFinger(true, kFinger, 5, true, "server-match.png"))
      << mFront.Output();
  EXPECT_EQ("logon failed", LogonByFinger(true, kOtherFinger, 5, false, "server-refused.png"))
      << mFront.Output();
  EXPECT_EQ(0, mFront.Stop()) << mFront.Output();
}

// An ordinary account (uid 65534) at its own logon front end against
// root's service: the server passport it enrols on the token server, proved
// there by its password in the domain, logs it on with its finger, though
// its own domain is the computer's name. Another account is refused it.
// The account then manages it as the managing wizard does (its finger, a
// new password in its user record) and is logged on with it again, and
// deletes it as the passport tab does, by its own logon to the token server.
TEST_F(LogonRoad, AnOrdinaryAccountsServerPassportServesItAgainstRootsService) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the front end as another account (setpriv)";
  plat::Account nobody;
  ASSERT_TRUE(plat::AccountOfUid(kOrdinary, &nobody));
  mMe = nobody.user;
  // The account reaches the service's socket and the session's named
  // objects below the data root, as on a machine.
  ASSERT_EQ(0, ::chmod(plat::DataRoot().c_str(), 0755));
  ASSERT_NO_FATAL_FAILURE(StartTokenServer());
  // The machine's first enrolment is behind it (an administrator's setting
  // the account may not write).
  PersistentProperties logon;
  logon.Open(BaseString(kLogonBag), false);
  logon.SetNumber(BaseString("FirstEnroll"), 0);
  ASSERT_NO_FATAL_FAILURE(StartService(true));
  ASSERT_NO_FATAL_FAILURE(MakeServerTypeTheDefault());
  ASSERT_NO_FATAL_FAILURE(StartFrontEnd("ordinary-", tstest::kDomain, kOrdinary));

  ASSERT_NO_FATAL_FAILURE(EnrolServerPassport("ordinary-"));
  EXPECT_EQ("logon accepted " + mMe, LogonByFinger(true, kFinger, 5, true, "ordinary-match.png"))
      << mFront.Output();
  EXPECT_EQ(0, mFront.Stop()) << mFront.Output();

  // The service recorded the account as the passport's owner, in a key the
  // account can neither read nor write.
  const std::string owners =
      std::string("HKLM\\SOFTWARE\\Orvane\\Passport\\2.0\\ServerOwners\\") + tstest::kDomain;
  const std::string reg = "'" + fmtest::BinPath("reg") + "' ";
  const std::string said = fmtest::MakeTempDir("owners") + "/said";
  EXPECT_EQ(
      0, fmtest::Run({"/bin/sh", "-c", "FENMARK_ADMIN=1 " + reg + "query '" + owners + "' >'" + said + "'"}));
  EXPECT_NE(std::string::npos, fmtest::ReadFile(said).find(mMe + "    REG_DWORD    0xfffe"))
      << fmtest::ReadFile(said);
  const std::string asOrdinary =
      "exec /usr/bin/env -u FENMARK_ADMIN /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups " + reg;
  for (const std::string& tried :
       {"query '" + owners + "'", "add '" + owners + "' /v root /t REG_DWORD /d 65534 /f"}) {
    EXPECT_NE(0, fmtest::Run({"/bin/sh", "-c", asOrdinary + tried + " >'" + said + "' 2>&1"})) << tried;
    EXPECT_NE(std::string::npos, fmtest::ReadFile(said).find("Access is denied")) << fmtest::ReadFile(said);
  }

  // Another account asks the service for it by its name: refused before the
  // token server or the reader is asked.
  FacePtr<PassportManager> manager(BaseString("CID_PassportManager"), BaseString("kvserver"));
  ParamMap ident;
  ident.Parse(manager->GetDefaultPassport().ident);
  ident.Set("PASSPORT", BaseString(mMe.c_str()));
  ident.Set("DATABASE", BaseString(tstest::kDomain));
  const std::string err = fmtest::MakeTempDir("other") + "/err";
  const auto asAccount = [&](uid_t uid, const char* action, const std::string& more = "",
                             const std::string& env = "") {
    const std::string command =
        "exec /usr/bin/timeout " + std::to_string(kStep.count()) +
        " /usr/bin/env -u FENMARK_ADMIN FM_UI_BACKEND=offscreen " + env +
        " /usr/bin/setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(uid) +
        " --clear-groups '" + fmtest::BinPath("passport_other") + "' " + action +
        (std::string(action) == "delete-server" ? std::string()
                                                : " '" + std::string(ident.Format().c_str()) + "'") +
        more + " >'" + err + "' 2>&1";
    return fmtest::Run({"/bin/sh", "-c", command});
  };
  EXPECT_EQ(3, asAccount(kOtherAccount, "identify"));
  EXPECT_NE(std::string::npos, fmtest::ReadFile(err).find("Only the owner of passport '" + mMe + "'"))
      << fmtest::ReadFile(err);
  // Its owner opens it by its name, as the wizard that manages it does.
  EXPECT_EQ(0, asAccount(kOrdinary, "open")) << fmtest::ReadFile(err);
  EXPECT_NE(std::string::npos, fmtest::ReadFile(err).find("PASSPORT=" + mMe)) << fmtest::ReadFile(err);

  // It manages it as the wizard does: its finger on the sensor proves it,
  // the passport named after the token server's database is taken as its
  // own, and the new password in its user record is stored on the server.
  // Another account is refused before a finger is asked for. The managing
  // logon and the logon that reads the change back each take an impression.
  EXPECT_EQ(3, asAccount(kOtherAccount, "manage", " Changed-2"));
  EXPECT_NE(std::string::npos, fmtest::ReadFile(err).find("Only the owner of passport '" + mMe + "'"))
      << fmtest::ReadFile(err);
  mSpool.PutFinger(sensorsim::MadeUpFinger(kFinger, 6), 1, false);
  mSpool.PutFinger(sensorsim::MadeUpFinger(kFinger, 7), 1, false);
  EXPECT_EQ(0, asAccount(kOrdinary, "manage", " Changed-2")) << fmtest::ReadFile(err);
  mSpool.Clear();
  EXPECT_NE(std::string::npos, fmtest::ReadFile(err).find("password changed")) << fmtest::ReadFile(err);
  // The managed passport serves it still, now with the new password.
  ASSERT_NO_FATAL_FAILURE(StartFrontEnd("ordinary-managed-", tstest::kDomain, kOrdinary, "Changed-2"));
  EXPECT_EQ("logon accepted " + mMe, LogonByFinger(true, kFinger, 8, true, "ordinary-managed-match.png"))
      << mFront.Output();
  EXPECT_EQ(0, mFront.Stop()) << mFront.Output();

  // It deletes it as the passport tab does, on the token server by its own
  // logon there (NTLM, with the account's own credentials): the server
  // holds it no more.
  const std::string credentials = fmtest::MakeTempDir("own-ntlm") + "/users";
  std::ofstream(credentials) << tstest::kDomain << ":" << mMe << ":" << kPassword << "\n";
  ASSERT_EQ(0, ::chown(credentials.c_str(), kOrdinary, kOrdinary));
  ASSERT_EQ(0, ::chmod(credentials.c_str(), 0600));
  ASSERT_EQ(0, ::chmod(credentials.substr(0, credentials.rfind('/')).c_str(), 0755));
  EXPECT_EQ(0, asAccount(kOrdinary, "delete-server", "", "NTLM_USER_FILE=" + credentials + " USER=" + mMe))
      << fmtest::ReadFile(err);
  EXPECT_FALSE(mTokenServer->Admin()->HasPassport(BaseString(mMe.c_str())));
  // The service, which the deletion passed by, forgets the account's
  // record of it once the name is opened again and nothing is there.
  EXPECT_EQ(0, asAccount(kOrdinary, "open")) << fmtest::ReadFile(err);
  EXPECT_EQ(0, fmtest::Run({"/bin/sh", "-c",
                            "FENMARK_ADMIN=1 " + reg + "query '" + owners + "' >'" + said + "' 2>&1"}));
  EXPECT_EQ(std::string::npos, fmtest::ReadFile(said).find("REG_DWORD")) << fmtest::ReadFile(said);
}

}  // namespace
