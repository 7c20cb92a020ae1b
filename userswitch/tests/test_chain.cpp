// From a token event to a new session, across the processes it takes: the
// passport manager's service reports a finger, the finger thread hands it to
// the window, the finger logon identifies the passport's owner through the
// reader and logs him on through the interactive-logon stand-in, which makes
// his session the console's active one.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ErrorCodes.h"
#include "PassportManager.h"
#include "PpDriver.h"
#include "PpService.h"
#include "PpSetup.h"
#include "SimSensor.h"
#include "Threads.h"
#include "UsTest.h"
#include "passvault/ObjectFaces.h"
#include "plat/module.h"
#include "plat/process.h"
#include "plat/regkey.h"
#include "userswitch/SessionEvents.h"

extern "C" {
void StartupEvent(void*);
void LogonEvent(void*);
void ShutdownEvent(void*);
}

using namespace std::chrono_literals;

namespace {

using ustest::S;

constexpr uint32_t kWelcomeSession = 3;
constexpr uint32_t kAliceSession = 5;
constexpr char kIdent[] = "PASSTYPE=LocalPassport;PASSPORT=alice";

std::string Layers(const Error& e) {
  std::string out;
  for (uint32_t i = 0; i < e.GetLayerCount(); ++i) {
    char code[16];
    std::snprintf(code, sizeof code, "%08X ", unsigned(e.GetCode(i)));
    out += std::string(i ? " / " : "") + code + e.GetText(i).c_str();
  }
  return out;
}

class Chain : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("FENMARK_ADMIN", "1", 1);
    // This process and the service it starts stand in the Welcome session.
    setenv("FENMARK_TRUST_SESSION_ENV", "1", 1);
    setenv("FENMARK_SESSION", std::to_string(kWelcomeSession).c_str(), 1);
    setenv("FENMARK_SEAT0", (plat::DataRoot() + "/seat0").c_str(), 1);
    PpRegister(false);
    GetClassMgr()->Register(BaseString(fmtest::BinPath("userswitch.so").c_str()));
  }
  void SetUp() override {
    std::ofstream(plat::DataRoot() + "/seat0") << "ACTIVE=" << kWelcomeSession << "\n";
    ::mkdir((plat::DataRoot() + "/printlogon").c_str(), 0755);
    ::unlink((plat::DataRoot() + "/printlogon/calls").c_str());
    std::ofstream(plat::DataRoot() + "/printlogon/accounts") << "alice secret " << kAliceSession << "\n";
    ::chmod((plat::DataRoot() + "/printlogon/accounts").c_str(), 0600);  // it holds passwords
    // The service finds the logon class among the default libraries.
    plat::RegKey libs;
    ASSERT_EQ(0, libs.Create(plat::HKEY_LOCAL_MACHINE, "Software\\Orvane\\LibPaths", plat::KEY_ALL_ACCESS));
    ASSERT_EQ(0, libs.WriteString("userswitch", fmtest::BinPath("userswitch.so")));
    plat::RegKey dirs;
    ASSERT_EQ(0,
              dirs.Create(plat::HKEY_LOCAL_MACHINE, "Software\\Kestrune\\InstallDir", plat::KEY_ALL_ACCESS));
    ASSERT_EQ(0, dirs.WriteString("bin", fmtest::BinDir()));
    ustest::Write({});
    mSpool.Clear();
    ASSERT_TRUE(mService.Start());
  }
  void TearDown() override {
    ShutdownEvent(nullptr);
    mService.Stop();
  }
  static FacePtr<PassportManager> Manager() {
    return FacePtr<PassportManager>(S("CID_PassportManager"), S("kvserver"));
  }
  // Alice's passport: her finger, enrolled in the service, and the record
  // with her Windows logon.
  void EnrolAlice() {
    for (uint32_t i = 1; i <= 3; ++i) mSpool.PutFinger(sensorsim::MadeUpFinger(31, i), 1, false);
    mStep = "enrol";
    FacePtr<PassportDriver>(S("CID_Test::PassportDriver"), S("kvserver"))->Enrol(S("alice"));
    mStep = "open";
    BaseString ident = S(kIdent);
    FacePtr<Passport> p = Manager()->OpenPassport(nullptr, ident, 0);
    mSpool.PutFinger(sensorsim::MadeUpFinger(31, 4), 1, false);
    mStep = "logon";
    p->Logon(nullptr, false);
    mStep = "record";
    MemoryProperties attributes;
    attributes.SetNumber(S("0x00000000"), 0);
    attributes.SetNumber(S("0x00000001"), 1);
    attributes.SetNumber(S("0x00000002"), 1);
    attributes.SetString(S("0x00000010"), S("Kestrune4.1"));
    FacePtr<PassportObject> record(p->CreateObject(&attributes));
    MemoryProperties bag;
    bag.SetNumber(S("VALID"), 1);
    bag.SetString(S("0x11"), S("alice"));
    bag.SetString(S("0x12"), S("WORKGROUP"));
    bag.SetString(S("P1"), S("secret"));
    record->SetBinary(S("0x00000011"), bag.Export(), false);
    p->Update();
  }

  // Alice enrolled; then the Welcome screen's threads, until the finger
  // thread has its first notification and shows the type's status message.
  void StartWithAlice() {
    try {
      EnrolAlice();
    } catch (const Error& e) {
      FAIL() << mStep << ": " << Layers(e);
    }
    fmtest::Tell(
        "alice enrolled made-up finger 31 (impressions 1 to 3) into her passport, with her password");
    StartupEvent(nullptr);
    ASSERT_TRUE(fmtest::WaitUntil(
        [] { return std::string(userswitch::GetThreadState().windowText.c_str()) != "Please wait..."; }, 60s))
        << "the finger thread's first round";
  }
  // The stand-in records the logon once it has switched the session.
  static bool AliceLoggedOn() {
    const std::string logon = "logon alice session " + std::to_string(kAliceSession);
    return fmtest::WaitUntil([&] { return Calls().find(logon) != std::string::npos; }, 60s);
  }
  static std::string Calls() { return fmtest::ReadFile(plat::DataRoot() + "/printlogon/calls"); }

  const char* mStep = "";
  PpService mService;
  sensorsim::Spool mSpool;
};

TEST_F(Chain, ATokenEventLogsTheOwnerOnAndHisSessionBecomesActive) {
  ASSERT_NO_FATAL_FAILURE(StartWithAlice());
  ASSERT_EQ(kWelcomeSession, plat::WTSGetActiveConsoleSessionId());

  // Alice puts her finger on the reader and leaves it there until it is
  // read; the reader's watch may report it before the event does.
  mSpool.PutFinger(sensorsim::MadeUpFinger(31, 5), 0, false);
  FacePtr<PassportManagerEvents> events(Manager());
  events->PostEvent(kPassportEventInserted, S(""));
  ASSERT_TRUE(AliceLoggedOn()) << Calls();
  EXPECT_EQ(kAliceSession, plat::WTSGetActiveConsoleSessionId());
  if (plat::WTSGetActiveConsoleSessionId() == kAliceSession)
    fmtest::Tell("impression 5 of finger 31 at the Welcome screen (session " +
                 std::to_string(kWelcomeSession) + ") was alice's: her session " +
                 std::to_string(kAliceSession) + " became the active one");
  // As the host does once her session runs.
  LogonEvent(nullptr);
  mSpool.Lift();

  // The record says the stored password logged on, with the domain emptied.
  mSpool.PutFinger(sensorsim::MadeUpFinger(31, 8), 0, false);
  ASSERT_TRUE(fmtest::WaitUntil(
      [] {
        BaseString ident = S(kIdent);
        try {
          FacePtr<Passport> p = Manager()->OpenPassport(nullptr, ident, 0);
          p->Logon(nullptr, false);
          MemoryProperties find;
          find.SetNumber(S("0x00000000"), 0);
          find.SetString(S("0x00000010"), S("Kestrune4.1"));
          MemoryProperties bag;
          bag.Import(FacePtr<PassportObject>(p->FindObjects(&find).at(0))->GetBinary(S("0x00000011")));
          return bag.GetNumber(S("VALID"), 0) == 1 && bag.GetString(S("0x12"), S("?")).IsEmpty();
        } catch (const Error&) {
          return false;
        }
      },
      60s));
  mSpool.Lift();
}

// The service dies and a new one starts under the Welcome screen: the
// finger thread connects to the new one, and a finger on the reader still
// reaches it and logs its owner on.
TEST_F(Chain, AfterTheServiceRestartsAFingerStillReachesTheFingerThread) {
  ASSERT_NO_FATAL_FAILURE(StartWithAlice());

  mService.Stop();  // killed, as a crash would end it
  ASSERT_TRUE(mService.Start());
  // Her finger stays on the reader until the new notification reports it.
  mSpool.PutFinger(sensorsim::MadeUpFinger(31, 5), 0, false);
  EXPECT_TRUE(AliceLoggedOn()) << Calls();
  EXPECT_EQ(kAliceSession, plat::WTSGetActiveConsoleSessionId());
  if (plat::WTSGetActiveConsoleSessionId() == kAliceSession)
    fmtest::Tell(
        "after the service was killed and started again, impression 5 of finger 31 still switched to "
        "alice's session " +
        std::to_string(kAliceSession));
  mSpool.Lift();
}

}  // namespace
