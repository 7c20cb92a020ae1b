// The enrolment wizard in a user process against the passport manager of a
// service through "kvserver": a new local passport enrolled with the
// simulated sensor gets the user data record, two key pairs with their
// labels and the key container, all read back through the service after a
// restart, where another impression of the finger logs its owner on; a
// failed enrolment leaves no passport behind. A PNG of the identity page
// lands in PW_SHOT_DIR when that is set. Secure mode without a
// saved password keeps the system's password service out of it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "PassportManager.h"
#include "ScriptedDialogs.h"
#include "SimSensor.h"
#include "Windows.h"
#include "fmtest.h"
#include "passvault/ObjectFaces.h"
#include "passwiz/EnrollFaces.h"
#include "passwiz/UserRecord.h"
#include "plat/account.h"
#include "plat/process.h"
#include "plat/regkey.h"
#include "plat/ui.h"
#include "plat/uidlg.h"
#include "plat/uitest.h"
#include "wizframe/WizardFaces.h"

using namespace std::chrono_literals;

namespace {

namespace ut = plat::uitest;

BaseString S(const char* s) { return BaseString(s); }

// Every layer of an error, for failure messages.
std::string Layers(const Error& e) {
  std::string out;
  for (uint32_t i = 0; i < e.GetLayerCount(); ++i) {
    char code[16];
    std::snprintf(code, sizeof code, "%08X ", e.GetCode(i));
    out += std::string(i ? "\n" : "") + code + e.GetText(i).c_str();
  }
  return out;
}

constexpr int kSave = 29130;

using wiztest::kErrorSummary;

class ServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("FENMARK_ADMIN", "1", 1);
    for (const char* lib : {"remote.so", "resmanager.so", "dlgkit.so", "sensordev.so", "sensordev_testlib.so",
                            "passport.so", "passvault.so", "wizframe.so", "passwiz.so"})
      GetClassMgr()->Register(BaseString(fmtest::BinPath(lib).c_str()));
    // The sensor's dialogs answer from the simulated sensor; the caption
    // window and the common dialogs stay the real ones.
    scripted::RegisterDialogs(false, false);
  }
  void SetUp() override {
    StartService();
    mSpool.Clear();
    plat::RegKey key;
    ASSERT_EQ(0, key.Create(plat::HKEY_LOCAL_MACHINE, "Software\\Orvane\\Passport", plat::KEY_ALL_ACCESS));
    ASSERT_EQ(0, key.WriteDword("OEM", 0));
  }
  void TearDown() override {
    ut::ClearScripts();
    StopService();
  }
  // caption: the service's real caption window (the wizard asks for it);
  // else its scripted dialogs answer from the simulated sensor.
  void StartService(bool caption = true) {
    ::unlink((plat::DataRoot() + "/service.ready").c_str());
    mService = caption ? fmtest::Spawn({fmtest::BinPath("passport_service"), "--caption"})
                       : fmtest::Spawn({fmtest::BinPath("passport_service")});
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
  static std::string Me() {
    plat::Account a;
    return plat::AccountOfUid(plat::CallerUid(), &a) ? a.user : std::string("nobody");
  }
  // Runs the wizard for a new passport: the save box cleared, Next; an
  // error shown on the way is kept in shown and closed.
  Error RunWizard(std::vector<std::string>& shown) {
    ut::OnIdle([&] {
      if (const plat::HWND error = wiztest::ErrorShown()) {
        shown.push_back(ut::Text(ut::Item(error, kErrorSummary)));
        ut::Click(ut::Item(error, 1));
        return false;
      }
      const plat::HWND frame = wiztest::Frame();
      if (!frame || mPressed == frame) return false;
      if (ut::IsChecked(ut::Item(frame, kSave))) {
        ut::Click(ut::Item(frame, kSave));
        return false;
      }
      EXPECT_TRUE(wiztest::Shot(frame, "enrol-identity.png"));
      mPressed = frame;
      ut::Click(ut::Item(frame, kIdcBtnNext));
      return false;
    });
    FacePtr<WizardProcess> wizard(S("CID_EnrollPassportProcess"), S(""));
    Error result;
    try {
      wizard->Run(0);
    } catch (const Error& e) {
      result = e;
    }
    ut::ClearScripts();
    mPressed = 0;
    return result;
  }
  void PutForEnrolment(uint64_t finger) {
    for (uint32_t i = 1; i <= 3; ++i) mSpool.PutFinger(sensorsim::MadeUpFinger(finger, i), 1, false);
  }
  static FacePtr<PassportManager> Manager() {
    return FacePtr<PassportManager>(S("CID_PassportManager"), S("kvserver"));
  }

  int mService = -1;
  plat::HWND mPressed = 0;
  sensorsim::Spool mSpool;
};

std::string Label(const FacePtr<BaseFace>& object) {
  try {
    return FacePtr<PassportObject>(object)->GetString(passwiz::AttributeName(passwiz::kCkaLabel)).c_str();
  } catch (const Error&) {
    return "";
  }
}

TEST_F(ServiceTest, ANewLocalPassportWithRecordAndKeys) {
  PutForEnrolment(31);
  std::vector<std::string> shown;
  const Error e = RunWizard(shown);
  ASSERT_FALSE(e.HasLayers()) << Layers(e) << (shown.empty() ? "" : "\nshown: " + shown[0]);
  EXPECT_TRUE(shown.empty()) << shown[0];

  // Through a restarted service the reader picks the passport: another
  // impression of the same finger opens it with its owner logged on, and
  // the passport's own logon takes a third one. Outside a wizard no caption
  // window of this process is at hand, so the reader's dialogs are the
  // service's scripted ones, as for the logon screens' tests.
  StopService();
  StartService(false);
  const std::string me = Me();
  BaseString ident;
  mSpool.PutFinger(sensorsim::MadeUpFinger(31, 5), 1, false);
  FacePtr<Passport> p = Manager()->OpenPassport(nullptr, ident, 0);
  EXPECT_NE(std::string::npos, std::string(ident.c_str()).find("PASSPORT=User " + me)) << ident.c_str();
  EXPECT_STREQ(me.c_str(), p->GetInfo().GetString(S("FNAME"), S("")).c_str());
  p->Logoff();
  mSpool.PutFinger(sensorsim::MadeUpFinger(31, 6), 1, false);
  p->Logon(nullptr, false);

  const MemoryProperties pattern = passwiz::RecordTemplate(true, true);
  const std::vector<FacePtr<BaseFace>> records = p->FindObjects(&pattern);
  ASSERT_EQ(1u, records.size());
  const MemoryProperties record = passwiz::ReadRecord(records[0]);
  EXPECT_STREQ(me.c_str(), record.GetString(S("0x11"), S("?")).c_str());
  EXPECT_STREQ("", record.GetString(S("0x12"), S("?")).c_str());
  EXPECT_EQ(0u, record.GetNumber(S("VALID"), 9));
  EXPECT_STREQ("", record.GetString(S("P1"), S("?")).c_str());

  std::vector<std::string> labels;
  for (const char* label : {"Kestrune Sign Key", "Kestrune Encryption Key"}) {
    MemoryProperties find;
    find.SetString(passwiz::AttributeName(passwiz::kCkaLabel), S(label));
    for (const FacePtr<BaseFace>& o : p->FindObjects(&find)) labels.push_back(Label(o));
  }
  EXPECT_EQ((std::vector<std::string>{"Kestrune Sign Key", "Kestrune Sign Key", "Kestrune Encryption Key",
                                      "Kestrune Encryption Key"}),
            labels);
  MemoryProperties keys;
  keys.SetNumber(passwiz::AttributeName(passwiz::kCkaClass), passwiz::kCkoData);
  keys.SetString(passwiz::AttributeName(passwiz::kCkaApplication), S(passwiz::kKeysApplication));
  const std::vector<FacePtr<BaseFace>> containers = p->FindObjects(&keys);
  ASSERT_EQ(1u, containers.size());
  const std::vector<Binary> ids = passwiz::ReadKeyIds(
      FacePtr<PassportObject>(containers[0])->GetBinary(passwiz::AttributeName(passwiz::kCkaValue)));
  ASSERT_EQ(2u, ids.size());
  MemoryProperties signPair;
  signPair.SetBinary(passwiz::AttributeName(passwiz::kCkaId), ids[0]);
  const std::vector<FacePtr<BaseFace>> sign = p->FindObjects(&signPair);
  ASSERT_EQ(2u, sign.size());
  EXPECT_EQ("Kestrune Sign Key", Label(sign[0]));
}

TEST_F(ServiceTest, AFailedEnrolmentLeavesNoPassport) {
  // The enrolment dialog gets no finger: the passport's enrolment fails
  // inside the fill page, which deletes the new passport.
  std::vector<std::string> shown;
  const Error e = RunWizard(shown);
  EXPECT_EQ(ERROR_CANCELLED, e.GetCode()) << Layers(e);
  BaseString ident = BaseString(("PASSPORT=User " + Me()).c_str());
  try {
    Manager()->OpenPassport(nullptr, ident, 0);
    ADD_FAILURE() << "the passport is still there";
  } catch (const Error& error) {
    EXPECT_EQ(ERROR_PASSPORT_NOT_CACHED, error.GetCode()) << error.Format().c_str();
  }
  EXPECT_TRUE(Manager()->EnumPassports().empty());
}

}  // namespace
