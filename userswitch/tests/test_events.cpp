// The session-event handlers: when fast user switching counts as active, the
// start-up check that turns it off, the busy flag and the threads' switches
// over a session's life, and the server daemon's global logon mutex.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "Error.h"
#include "FusState.h"
#include "UsTest.h"
#include "plat/atom.h"
#include "plat/named.h"
#include "userswitch/SessionEvents.h"

namespace {

using namespace std::chrono_literals;
using ustest::S;
using ustest::Settings;

constexpr const char kMutex[] = "Global\\Kv4_LOGON_GLOBAL";
constexpr const char kLogonAtom[] = "Kv4_LOGON";

bool MutexExists() { return plat::NamedMutex::Open(kMutex) != nullptr; }

// Made for this account only: other accounts may see it exists, never hold
// or set it.
bool OwnerOnly(const std::string& base) {
  struct stat st;
  const std::string ref =
      plat::NamedObjectDirectory() + "/global.private." + std::to_string(geteuid()) + "/" + base + ".ref";
  return stat(ref.c_str(), &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 0777) == 0600;
}

TEST(FusActive, NeedsWelcomeScreenNoLogonModuleValueAndTheSuitesChoice) {
  struct Case {
    Settings s;
    bool active;
  } cases[] = {
      {{1, nullptr, 1, 1}, true},
      {{1, nullptr, 0, 1}, true},  // multiple sessions are the start-up check's matter
      {{1, "", 1, 1}, false},      // an empty value still names a logon module
      {{1, "gatelogon.dll", 1, 1}, false},
      {{0, nullptr, 1, 1}, false},
      {{-1, nullptr, 1, 1}, false},
      {{1, nullptr, 1, 0}, false},
      {{1, nullptr, 1, -1}, false},
      {{1, nullptr, 1, 2}, false},
  };
  for (const Case& c : cases) {
    ustest::Write(c.s);
    EXPECT_EQ(c.active, userswitch::IsFusActive())
        << c.s.logonType << " '" << (c.s.gina ? c.s.gina : "(none)") << "' " << c.s.fus;
  }
}

TEST(StartupEvent, TurnsFusOffOnceWhenTheSystemCannotSwitchUsers) {
  ustest::Dialogs& dialogs = ustest::Dialogs::Get();
  dialogs.take();
  struct Case {
    Settings s;
    bool told;
    uint32_t fusAfter;
  } cases[] = {
      {{1, nullptr, 1, 1}, false, 1},        {{1, "", 1, 1}, false, 1},  // empty counts as absent here
      {{1, nullptr, 0, 1}, true, 0},         {{0, nullptr, 1, 1}, true, 0},
      {{1, "gatelogon.dll", 1, 1}, true, 0}, {{0, nullptr, 0, 0}, false, 0},  // not chosen: nothing to say
  };
  for (const Case& c : cases) {
    ustest::Write(c.s);
    const bool told = userswitch::CheckStartupConsistency(
        [](const BaseString& text, const BaseString& caption, uint32_t flags) {
          EXPECT_STREQ(userswitch::kFusMessage, text.c_str());
          EXPECT_STREQ("Gatemark", caption.c_str());
          EXPECT_EQ(0x51000u, flags);
        });
    EXPECT_EQ(c.told, told) << c.s.logonType << " " << c.s.multipleSessions;
    EXPECT_EQ(c.fusAfter, ustest::Fus());
  }

  // Through the handler: the message goes through the common dialogs once,
  // and the next start finds fast user switching off and stays quiet.
  ustest::Write({1, nullptr, 0, 1});
  StartupEvent(nullptr);
  std::vector<std::string> shown = dialogs.take();
  ASSERT_EQ(1u, shown.size());
  EXPECT_EQ(std::string("Gatemark|331776|") + userswitch::kFusMessage, shown[0]);
  EXPECT_FALSE(userswitch::SessionState().started);
  StartupEvent(nullptr);
  EXPECT_TRUE(dialogs.take().empty());
  EXPECT_FALSE(userswitch::SessionState().started);
}

TEST(SessionEvents, BusyFlagAndFingerThreadFollowTheSession) {
  // Off: a logon changes nothing.
  ustest::Write({1, "", 1, 1});
  LogonEvent(nullptr);
  EXPECT_EQ(0, userswitch::SessionState().busy);

  ustest::Write({});
  StartupEvent(nullptr);
  UserSwitchState s = userswitch::SessionState();
  EXPECT_TRUE(s.started && s.enabled);
  EXPECT_EQ(0, s.busy);
  // While the window is up its atom is the process's own, where the power-on
  // page's Help looks, as the logon library keeps it.
  EXPECT_TRUE(fmtest::WaitUntil([] { return plat::FindAtom(kLogonAtom) != 0; }, 20s));
  EXPECT_EQ(0, plat::GlobalFindAtom(kLogonAtom)) << "not the session's";
  struct Step {
    void (*handler)(void*);
    const char* name;
    int32_t busy;
    bool enabled;
  } steps[] = {
      {LogonEvent, "logon", 1, false},     {LockEvent, "lock", 0, true},
      {UnlockEvent, "unlock", 1, false},   {LogoffEvent, "logoff", 0, true},
      {ShellStartEvent, "shell", 0, true}, {ShutdownEvent, "shutdown", 1, false},
  };
  for (const Step& step : steps) {
    step.handler(nullptr);
    s = userswitch::SessionState();
    EXPECT_EQ(step.busy, s.busy) << step.name;
    EXPECT_EQ(step.enabled, s.enabled) << step.name;
  }
  EXPECT_TRUE(userswitch::SessionState().shutDown);
  EXPECT_EQ(0, plat::FindAtom(kLogonAtom)) << "gone with the window";
}

TEST(SessionEvents, LogonClosesTheProcesssGlobalLogonMutex) {
  ustest::Write({});
  ASSERT_TRUE(userswitch::CreateGlobalLogonMutex());
  EXPECT_TRUE(MutexExists());
  LogonEvent(nullptr);
  EXPECT_FALSE(userswitch::SessionState().holdsMutex);
  EXPECT_FALSE(MutexExists());
}

// The service creates the daemon; the device module's test for a logon in
// progress is whether the mutex can be opened.
TEST(FUSDaemon, KeepsTheGlobalLogonMutexOnlyWhileSwitchingIsActive) {
  GetClassMgr()->Register(BaseString(fmtest::BinPath("userswitch.so").c_str()));
  ustest::Write({1, nullptr, 1, 0});
  {
    FacePtr<BaseFace> daemon(S("CID_FUSDaemon"), S(""));
    EXPECT_FALSE(MutexExists());
  }
  ustest::Write({});
  {
    FacePtr<BaseFace> daemon(S("CID_FUSDaemon"), S(""));
    EXPECT_TRUE(MutexExists());
    EXPECT_TRUE(OwnerOnly("Kv4_LOGON_GLOBAL"));
  }
  EXPECT_FALSE(MutexExists());
  // Exact class ids only.
  EXPECT_THROW(FacePtr<BaseFace>(S("cid_fusdaemon"), S("")), Error);
}

// The loaded library keeps the event that ends the fingerprint logon's
// dialogs, for the suite's own account only.
TEST(FUSDaemon, TheLoadedLibraryKeepsTheDialogsCancelEvent) {
  GetClassMgr()->Register(BaseString(fmtest::BinPath("userswitch.so").c_str()));
  ustest::Write({1, nullptr, 1, 0});
  FacePtr<BaseFace> daemon(S("CID_FUSDaemon"), S(""));  // loads the library
  std::unique_ptr<plat::NamedEvent> event = plat::NamedEvent::Open(userswitch::kGuiCancelEventName);
  ASSERT_TRUE(event);
  EXPECT_TRUE(OwnerOnly("FUCGUICANCEL"));
  EXPECT_FALSE(event->TryAcquire());  // made not set
}

// The unload leaves the event set: a dialog still open looks at it only now
// and then, and a set-and-reset between two looks would go unseen.
TEST(FUSDaemon, TheUnloadLeavesTheCancelEventSetForADialogStillOpen) {
  ASSERT_TRUE(userswitch::CreateGuiCancelEvent());
  std::unique_ptr<plat::NamedEvent> dialog = plat::NamedEvent::Open(userswitch::kGuiCancelEventName);
  ASSERT_TRUE(dialog);
  EXPECT_FALSE(dialog->TryAcquire());
  userswitch::CloseGuiCancelEvent();
  EXPECT_TRUE(dialog->TryAcquire());
  dialog->Reset();  // as the next attempt does
}

std::string RunDriver(const std::vector<std::string>& args, int* status) {
  std::vector<std::string> argv{fmtest::BinPath("fmsessions")};
  argv.insert(argv.end(), args.begin(), args.end());
  int fd = -1;
  const int pid = fmtest::SpawnWithOutput(argv, &fd);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  ::close(fd);
  *status = fmtest::Wait(pid);
  return out;
}

TEST(SessionEventsDriver, PlaysTheHostOverTheLibrary) {
  ustest::Write({});
  int status = -1;
  EXPECT_EQ("busy=1 started=1 enabled=0 shutdown=0 mutex=0\n", RunDriver({"startup", "logon"}, &status));
  EXPECT_EQ(0, status);
  EXPECT_EQ("busy=0 started=1 enabled=1 shutdown=0 mutex=0\n",
            RunDriver({"startup", "logon", "lock"}, &status));
  EXPECT_EQ("", RunDriver({"startup", "reboot"}, &status));
  EXPECT_NE(0, status);
}

}  // namespace
