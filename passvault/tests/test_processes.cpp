// End to end across three processes. This process is the user's: the
// parameter dialog, the enrolment wizard and the sensor's dialogs show here.
// The service (pv_service) holds the passport store and the simulated
// sensor; the token server (fmtokensrv) keeps passports over TLS. An
// administrator creates alice's passport; alice identifies, types her
// password, enrols a made-up finger with the sensor at her first logon, and
// the passport is saved and cached. With the token server stopped she logs
// on again from the local copy with another impression of that finger.
// PNGs of the caption window at each step land in FW_SHOT_DIR when set.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "ConfigManager.h"
#include "CountedObject.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "LocalCache.h"
#include "PassportSet.h"
#include "PvHost.h"
#include "ResourceManager.h"
#include "ServerPassport.h"
#include "SimSensor.h"
#include "TsServer.h"
#include "fmtest.h"
#include "plat/process.h"
#include "plat/testhooks.h"
#include "plat/ui.h"
#include "plat/uidlg.h"
#include "plat/uitest.h"
#include "plat/uitesthooks.h"
#include "wizframe/ParamMap.h"
#include "wizframe/WizardFaces.h"

using namespace std::chrono_literals;

namespace {

namespace ut = plat::uitest;

BaseString S(const char* s) { return BaseString(s); }

constexpr const char kDevice[] = "/Device/Biometrics/Vorlane/Quillex";
constexpr uint64_t kFinger = 31;
constexpr int kFingerList = 27116;
constexpr int kCaptionText = 1012;

// The title the skin gives caption windows.
std::string SkinTitle() {
  FacePtr<ResourceManager> resources(S("CID_ResourceManager"), S(""));
  return plat::LoadString(static_cast<plat::HINSTANCE>(resources->GetModule(S("ResKv.dll"), S(""))), 23504);
}

// The caption window: the top-level window with the caption's text line.
plat::HWND CaptionWindow() {
  return ut::FindTopLevelIf(
      [](plat::HWND h) { return plat::IsWindowVisible(h) && plat::GetDlgItem(h, kCaptionText) != 0; });
}

class ThreeProcesses : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* lib : {"resmanager.so", "dlgkit.so", "wizframe.so", "fingerwiz.so", "sensorgui.so",
                            "cryptkit.so", "passvault.so", "pvhost.so"})
      GetClassMgr()->Register(BaseString(fmtest::BinPath(lib).c_str()));
  }
  void SetUp() override {
    ASSERT_TRUE(mServer.HasCredentials()) << "no credentials: is the openssl tool there?";
    // The service writes the protected local copy as the service account.
    ::setenv("FENMARK_ADMIN", "1", 1);
    plat::SetAdministratorForTest(1);
    ASSERT_TRUE(mServer.Start());
    ASSERT_TRUE(mServer.PointClients());
    FacePtr<Config::Manager> config(S("CID_Config::Manager"), S(""));
    Config::NodeInfo device;
    device.name = S("Quillex");
    device.data.SetString(S("ClassId"), S("CID_ZerEd::DeviceQxVerImpl"));
    config->SetNode(S(kDevice), device);
    FacePtr<ZerEd::TemplateSet> set(S("CID_ZerEd::TemplateSetVerImpl"), S(""));
    mAccess = FacePtr<Config::SelfRegister>(set)->Register(config).back();

    StartService();
    mSpool.Clear();
    plat::SetVirtualClock(true);
  }
  void TearDown() override {
    ut::ClearScripts();
    plat::SetVirtualClock(false);
    StopService();
    plat::SetAdministratorForTest(-1);
  }

  void StartService() {
    ::unlink((plat::DataRoot() + "/service.ready").c_str());
    mService = fmtest::Spawn({fmtest::BinPath("pv_service"), "resmanager.so", "dlgkit.so", "sensordev.so",
                              "wizframe.so", "fingerwiz.so", "config.so", "matchalg.so", "sensor.so",
                              "cryptkit.so", "hostclient.so", "tlsproto.so", "passvault.so", "pvhost.so"});
    ASSERT_GT(mService, 0);
    ASSERT_TRUE(fmtest::WaitUntil(
        [] { return !fmtest::ReadFile(plat::DataRoot() + "/service.ready").empty(); }, 60s));
    ASSERT_EQ("ready\n", fmtest::ReadFile(plat::DataRoot() + "/service.ready"));
  }
  void StopService() {
    if (mService <= 0) return;
    ::kill(mService, SIGKILL);
    fmtest::Wait(mService);
    mService = -1;
  }
  BaseString Ident() const {
    ParamMap map;
    map.Set("PASSTYPE", S("ServerPassport/x|y"));
    map.Set("REMOTE", S("1"));
    map.Set("BIODEV", S(kDevice));
    map.Set("BIOACCESS", mAccess);
    map.Set("PASSPORT", S("alice"));
    map.Set("DATABASE", S(tstest::kDomain));
    return map.Format();
  }
  // The administrator's part, done with the store in this process: alice's
  // passport, active, her fingers to be enrolled at her first logon.
  void CreateAlice() {
    FacePtr<PassportSetFace> set(ModuleObject<passvault::ServerPassportSet>::CreateObject());
    BaseString ident = Ident();
    FacePtr<Passport> p = set->NewPassport(0, ident);
    p->Init(0, 0, S("Alice Example"), 0, 0, S("alice"));
    p->AdminEnroll(nullptr);
    dynamic_cast<passvault::ServerPassport*>(p.operator->())
        ->SetVerification(passvault::kVerifyPassword, tstest::PasswordRequest("alice", "Secret-1"));
    p->Update();
  }
  void Swipe(uint32_t impression) {
    mSpool.PutFinger(sensorsim::MadeUpFinger(kFinger, impression), 2, false);
    mSpool.Lift();
  }
  // The dialogs' steps run on the virtual clock, moved on whenever this
  // process is idle; what the service does runs in real time.
  static void Tick() {
    const uint32_t due = plat::NextTimerDue();
    plat::AdvanceVirtualClock(due == plat::INFINITE ? 10 : std::max<uint32_t>(due, 1));
  }
  // A picture of the caption window when FW_SHOT_DIR names a folder.
  static void Shot(plat::HWND caption, const char* name) {
    const char* dir = std::getenv("FW_SHOT_DIR");
    if (dir && *dir && caption) {
      EXPECT_TRUE(ut::RenderPng(caption, std::string(dir) + "/" + name));
    }
  }

  tstest::Server mServer;
  BaseString mAccess;
  int mService = -1;
  sensorsim::Spool mSpool;
};

TEST_F(ThreeProcesses, EnrolAtFirstLogonSaveCacheThenLogOnOffline) {
  CreateAlice();
  FacePtr<PvHost> host(S("CID_PvTest::PassportHost"), S("kvserver"));
  ASSERT_TRUE(host);
  BaseString ident = Ident();
  FacePtr<Passport> passport = host->Identify(ident);
  ASSERT_TRUE(passport);
  FacePtr<Proxy> proxy;
  proxy.QueryFaceOrNull(passport);
  EXPECT_TRUE(proxy) << "the passport lives in the service";
  EXPECT_EQ(0u, passport->GetInfo().GetNumber(S("CACHED")));

  // First logon: her password, then the wizard with three swipes of the
  // finger.
  int step = 0;
  std::string enrolment;
  std::string title;
  const auto script = [&] {
    const plat::HWND caption = CaptionWindow();
    if (step == 0 && caption) {
      const std::vector<plat::HWND> edits = ut::Children(caption, "Edit");
      if (edits.size() < 2) return;
      title = plat::GetWindowText(caption);
      Shot(caption, "1-password.png");
      plat::SetWindowText(edits[1], "Secret-1");
      plat::PostMessage(plat::GetParent(edits[1]), plat::WM_COMMAND, plat::IDOK, 0);
      ++step;
      return;
    }
    const plat::HWND frame = ut::FindTopLevelIf([](plat::HWND h) {
      return plat::IsWindowVisible(h) && ut::Item(h, kIdcBtnNext) != 0 && ut::Item(h, plat::IDCANCEL) != 0;
    });
    if (step == 1 && frame && ut::Item(frame, kFingerList)) {
      const plat::HWND page = plat::GetParent(ut::Item(frame, kFingerList));
      Shot(frame, "2-wizard.png");  // the wizard hides the caption window meanwhile
      // The left index finger's tip (as the wizard's own test finds it).
      plat::RECT c{};
      plat::GetClientRect(page, &c);
      const int x = c.right / 2 - 180 + 10 + 97, y = c.bottom / 2 - 125 + 20 + 11;
      ut::MoveMouse(page, x, y);
      ut::ClickAt(page, x, y);
      ++step;
      return;
    }
    if (step == 2) {
      const plat::HWND w = ut::FindTopLevel("Fingerprint Enrollment");
      if (w && enrolment.empty()) {
        // Three swipes the device takes as good ones.
        for (uint32_t i = 1; i <= 3; ++i) Swipe(i);
        enrolment = plat::GetWindowText(w);
        Shot(w, "3-enrolment.png");
      }
      if (w || enrolment.empty() || !frame) return;
      // Nothing wakes this loop again unless the script acts now.
      ++step;
    }
    // Next, and Finish on whatever page follows the hands.
    if (step >= 3 && frame) {
      const plat::HWND next = ut::Item(frame, kIdcBtnNext);
      if (plat::IsWindowEnabled(next)) {
        ut::Click(next);
        ++step;
      }
    }
  };
  ut::OnIdle([&] {
    script();
    Tick();
    return false;
  });
  try {
    passport->Logon(nullptr, false);
  } catch (const Error& e) {
    ADD_FAILURE() << e.Format().c_str();
  }
  ut::ClearScripts();
  // The store's caption window carries the skin's title.
  EXPECT_FALSE(SkinTitle().empty());
  EXPECT_EQ(SkinTitle(), title);
  EXPECT_EQ("Fingerprint Enrollment", enrolment);
  MemoryProperties info = passport->GetInfo();
  EXPECT_EQ(1u, info.GetNumber(S("MODE")));
  EXPECT_STREQ("0;2", info.GetString(S("ENROLL_TYPE")).c_str()) << "the enrolment is done";
  EXPECT_EQ(0u, info.GetNumber(S("CACHED")));
  passport->Logoff();
  passport.Release();

  // Saved on the server and cached here.
  MemoryProperties cached;
  ASSERT_TRUE(passvault::cache::Read(S(tstest::kDomain), S("alice"), cached));
  EXPECT_STREQ("", cached.GetString(S("TR"), S("?")).c_str());
  EXPECT_NE(Properties::TYPE_NONE, cached.GetType(S("BI")));

  // Off-line, as after a restart of the computer: the token server is gone,
  // the service starts afresh; another impression of the finger opens the
  // passport from the local copy.
  host.Release();
  StopService();
  mServer.Kill();
  ASSERT_NO_FATAL_FAILURE(StartService());
  host = FacePtr<PvHost>(S("CID_PvTest::PassportHost"), S("kvserver"));
  ASSERT_TRUE(host);
  ident = Ident();
  passport = host->Identify(ident);
  ASSERT_TRUE(passport);
  EXPECT_EQ(1u, passport->GetInfo().GetNumber(S("CACHED")));
  bool swiped = false;
  ut::OnIdle([&] {
    const plat::HWND caption = CaptionWindow();
    if (caption && !swiped) {
      Shot(caption, "4-offline-match.png");
      Swipe(4);
      swiped = true;
    }
    Tick();
    return false;
  });
  try {
    passport->Logon(nullptr, false);
  } catch (const Error& e) {
    ADD_FAILURE() << e.Format().c_str();
  }
  ut::ClearScripts();
  info = passport->GetInfo();
  EXPECT_EQ(1u, info.GetNumber(S("MODE")));
  EXPECT_EQ(1u, info.GetNumber(S("CACHED")));
  passport->Logoff();
}

}  // namespace
