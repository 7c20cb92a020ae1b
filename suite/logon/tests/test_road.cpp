// The logon road across processes: the logon front end fmlogon with the
// logon library, the passport manager in a service of its own, the simulated
// sensor, and PAM through pam_wrapper in the front end's process. A person
// with no passport asks to log on, takes the enrolment offer, enrols a
// made-up finger in the enrolment wizard and is logged on; another
// impression of that finger at the sensor logs on again with credentials PAM
// accepts; someone else's finger is refused until the logon's time-out ends
// the verification. Pictures of the windows on the way land in
// LOGON_SHOT_DIR when that names a folder (a path without spaces).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "PersistentProperties.h"
#include "PpSetup.h"
#include "SimSensor.h"
#include "fmtest.h"
#include "pam_fixture.h"
#include "plat/account.h"
#include "plat/named.h"
#include "plat/process.h"
#include "wizframe/WizardFaces.h"

using namespace std::chrono_literals;

namespace {

constexpr uint64_t kFinger = 31;
constexpr uint64_t kOtherFinger = 57;
constexpr char kPassword[] = "Secret-1";
constexpr char kTimeout[] = "fm-road-timeout";  // the logon's time-out, which ends the library's dialogs
constexpr char kLogonBag[] = "Kestrune\\Gatemark\\1.0";
// The windows as the front end's commands name them.
constexpr char kWelcome[] = "1012";        // the Welcome dialog's user box
constexpr char kOffer[] = "Enroll";        // the offer's button, and the match dialog's extra one
constexpr char kIdentityUser[] = "29118";  // the wizard's identity page
constexpr char kIdentityPassword[] = "29120";
constexpr char kEnrolment[] = "Fingerprint Enrollment";
constexpr char kMatched[] = "Finger matched.";  // the verification's hint
constexpr char kRefused[] = "Match failed.";
constexpr auto kStep = 60s;  // a bound for one step on a slow, loaded machine

std::string Me() {
  plat::Account a;
  return plat::AccountOfUid(plat::CallerUid(), &a) ? a.user : std::string("nobody");
}

// The front end as its own process: commands into its input, outcomes read
// line by line from its output.
class FrontEnd {
 public:
  ~FrontEnd() { Stop(); }
  bool Start(const std::vector<std::string>& env) {
    const std::string input = fmtest::MakeTempDir("road") + "/in";
    if (::mkfifo(input.c_str(), 0600) != 0) return false;
    std::string command = "exec env";
    for (const std::string& e : env) command += " '" + e + "'";
    command += " '" + fmtest::BinPath("fmlogon") + "' --interrupt-event " + kTimeout + " < '" + input + "'";
    mPid = fmtest::SpawnWithOutput({"/bin/sh", "-c", command}, &mOut);
    if (mPid <= 0) return false;
    // Opens once the shell has the reading end; a shell that failed leaves
    // no reader, and the limit ends the wait.
    fmtest::WaitUntil([&] { return (mIn = ::open(input.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; },
                      kStep);
    if (mIn < 0) return false;
    ::fcntl(mIn, F_SETFL, 0);
    return true;
  }
  void Send(const std::string& line) {
    const std::string text = line + "\n";
    if (mIn < 0 || ::write(mIn, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      ADD_FAILURE() << "the front end takes no more commands: " << line;
  }
  // The next line that begins with prefix (earlier ones are passed over), or
  // "" when the output ends or the limit passes.
  std::string WaitFor(const std::string& prefix, std::chrono::milliseconds limit = kStep) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (size_t eol; (eol = mPending.find('\n')) != std::string::npos;) {
        const std::string line = mPending.substr(0, eol);
        mPending.erase(0, eol + 1);
        if (line.compare(0, prefix.size(), prefix) == 0) return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{mOut, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char buffer[512];
      const ssize_t n = ::read(mOut, buffer, sizeof buffer);
      if (n <= 0) return "";
      mOutput.append(buffer, static_cast<size_t>(n));
      mPending.append(buffer, static_cast<size_t>(n));
    }
  }
  const std::string& Output() const { return mOutput; }
  // Asks it to end; its exit status (-1 when it had to be killed).
  int Stop() {
    if (mPid <= 0) return -1;
    if (mIn >= 0) {
      Send("quit");
      ::close(mIn);
      mIn = -1;
    }
    int status = -1;
    if (WaitFor("stopped").empty())
      ::kill(mPid, SIGKILL);
    else
      status = 0;
    const int exit = fmtest::Wait(mPid);
    ::close(mOut);
    mPid = -1;
    return status == 0 ? exit : -1;
  }

 private:
  int mPid = -1;
  int mIn = -1;
  int mOut = -1;
  std::string mPending;
  std::string mOutput;
};

// The passport manager's service, with its real caption window and common
// dialogs: the dialogs of the road come back to the front end.
class Service {
 public:
  bool Start() {
    ::unlink((plat::DataRoot() + "/service.ready").c_str());
    mPid = fmtest::Spawn({fmtest::BinPath("passport_service"), "--caption"});
    return mPid > 0 &&
           fmtest::WaitUntil([] { return !fmtest::ReadFile(plat::DataRoot() + "/service.ready").empty(); },
                             kStep) &&
           fmtest::ReadFile(plat::DataRoot() + "/service.ready") == "ready\n";
  }
  ~Service() {
    if (mPid <= 0) return;
    ::kill(mPid, SIGKILL);
    fmtest::Wait(mPid);
  }

 private:
  int mPid = -1;
};

// Asks the front end for a picture of a window when LOGON_SHOT_DIR is set.
void Picture(FrontEnd& front, const char* window, const char* name) {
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

// The front end's logon after a finger at the sensor: the insertion wakes it
// (callback 5), and the finger stays for the verification's one grab. A
// match ends the logon; a refused finger leaves the dialog waiting for
// another, until the logon's time-out ends it. The outcome line.
std::string LogonByFinger(FrontEnd& front, sensorsim::Spool& spool, plat::NamedEvent& timeout,
                          uint64_t finger, uint32_t impression, bool matches, const char* picture) {
  const sensorsim::Image image = sensorsim::MadeUpFinger(finger, impression);
  front.Send("state 1");  // the Welcome screen: the next finger is an insertion
  EXPECT_NE("", front.WaitFor("state 1"));
  spool.PutFinger(image, 0, false);
  if (front.WaitFor("callback 5").empty()) return "no insertion callback";
  // The watch that saw the insertion took its grab.
  spool.Clear();
  spool.PutFinger(image, 1, false);
  const std::string window = matches ? kMatched : kRefused;
  front.Send("show " + window);
  if (front.WaitFor("shown " + window).empty()) return "no \"" + window + "\"";
  Picture(front, window.c_str(), picture);
  if (!matches) timeout.Set();
  return front.WaitFor("logon ");
}

TEST(LogonRoad, EnrolAtTheLogonScreenThenTheFingerLogsOnAndAnotherIsRefused) {
  std::string why;
  if (!pamtest::Available(&why)) GTEST_SKIP() << why;
  ::signal(SIGPIPE, SIG_IGN);  // a front end that died must fail the test, not end it
  const std::string me = Me();
  std::vector<std::string> env =
      pamtest::WrapperEnv(pamtest::MakeServices(me + ":" + kPassword + ":fm-test\n"));
  env.push_back("FENMARK_PAM_SERVICE=fm-test");
  env.push_back("FM_UI_BACKEND=offscreen");
  // The class registry is the data root's: what this process registers, the
  // service and the front end find.
  PpRegister(false, false);
  for (const char* lib : {"wizframe.so", "passwiz.so", "sensorgui.so", "logonstandins.so"})
    GetClassMgr()->Register(BaseString(fmpaths::Find(lib).c_str()));
  sensorsim::Spool spool;
  spool.Clear();
  Service service;
  ASSERT_TRUE(service.Start());
  const std::unique_ptr<plat::NamedEvent> timeout =
      plat::NamedEvent::Create(kTimeout, plat::EventReset::kManual);
  ASSERT_TRUE(timeout);
  FrontEnd front;
  ASSERT_TRUE(front.Start(env));
  ASSERT_NE("", front.WaitFor("ready")) << front.Output();
  // The library watches for tokens once the passport manager's service
  // answered it.
  ASSERT_TRUE(fmtest::WaitUntil(
      [&] {
        front.Send("info");
        return front.WaitFor("info ").find("inNotification=1") != std::string::npos;
      },
      kStep))
      << front.Output();
  // The Welcome screen again, now with the passport set's message instead
  // of the text shown while the services were starting.
  front.Send("state 1");
  ASSERT_NE("", front.WaitFor("state 1")) << front.Output();
  front.Send(std::string("show ") + kWelcome);
  ASSERT_NE("", front.WaitFor("shown")) << front.Output();
  Picture(front, kWelcome, "welcome.png");

  // No passport yet: the logon offers the enrolment; the wizard takes the
  // account and its password, the enrolment dialog three swipes.
  front.Send("sas");
  front.Send(std::string("show ") + kOffer);
  ASSERT_NE("", front.WaitFor("shown")) << front.Output();
  Picture(front, kOffer, "enrol-offer.png");
  front.Send(std::string("press ") + kOffer);
  front.Send(std::string("set ") + kIdentityUser + " " + me);
  front.Send(std::string("set ") + kIdentityPassword + " " + kPassword);
  front.Send(std::string("show ") + kIdentityUser);
  ASSERT_NE("", front.WaitFor(std::string("shown ") + kIdentityUser)) << front.Output();
  Picture(front, kIdentityUser, "enrol-identity.png");
  front.Send("press " + std::to_string(kIdcBtnNext));
  front.Send(std::string("show ") + kEnrolment);
  ASSERT_NE("", front.WaitFor(std::string("shown ") + kEnrolment)) << front.Output();
  Picture(front, kEnrolment, "enrol-finger.png");
  for (uint32_t i = 1; i <= 3; ++i) Swipe(spool, i);
  EXPECT_EQ("logon accepted " + me, front.WaitFor("logon ")) << front.Output();
  PersistentProperties bag;
  bag.Open(BaseString(kLogonBag), false);
  EXPECT_EQ(0u, bag.GetNumber(BaseString("FirstEnroll"), 1));

  // Another impression of the same finger; then someone else's.
  EXPECT_EQ("logon accepted " + me, LogonByFinger(front, spool, *timeout, kFinger, 5, true, "match.png"))
      << front.Output();
  EXPECT_EQ("logon failed", LogonByFinger(front, spool, *timeout, kOtherFinger, 5, false, "refused.png"))
      << front.Output();
  EXPECT_EQ(0, front.Stop()) << front.Output();
}

}  // namespace
