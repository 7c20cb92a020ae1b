#pragma once
// A fresh store for each test: the class manager knows the crypto library,
// the configuration manager and the fakes; the configuration names a fake
// device; the fake world starts clean.
#include <gtest/gtest.h>

#include "ClassManager.h"
#include "ConfigManager.h"
#include "Fakes.h"
#include "SessionCache.h"
#include "fmtest.h"
#include "plat/registry.h"
#include "plat/regkey.h"

namespace pvtest {

constexpr const char kDsn[] =
    "PASSTYPE=ServerPassport/x|y; REMOTE=1; BIODEV=/Device/Biometrics/Fake; BIOACCESS=/Driver/Biometrics/Alg";

class StoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* lib : {"cryptkit.so", "config.so"})
      GetClassMgr()->Register(BaseString(fmtest::BinPath(lib).c_str()));
    GetClassMgr()->Register(FacePtr<ClassFactory>(ModuleObject<Fakes>::CreateObject()));
  }
  void SetUp() override {
    plat::SetAdministratorForTest(1);
    (void)plat::RegKey::DeleteTree(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane");
    World& w = W();
    w.serverDown = false;
    w.openError = w.loadError = 0;
    w.openNull = w.ntlmOnInit = w.cancelDialog = false;
    w.bags.clear();
    w.versions.clear();
    w.opens = w.loads = w.stores = w.verifies = w.matches = w.dialogs = w.messages = 0;
    w.captured.clear();
    w.typed.clear();
    w.dialogLabels.clear();
    FakeCaption::ResetConfig();
    FacePtr<Config::Manager> config(S("CID_Config::Manager"), S(""));
    Config::NodeInfo device;
    device.data.SetString(S("ClassId"), S("CID_PvTest::Device"));
    config->SetNode(S("/Device/Biometrics/Fake"), device);
  }
  void TearDown() override {
    plat::SetAdministratorForTest(-1);
    passvault::ObjectCache::SetClockForTest(nullptr);
  }

  // Moves the sessions' clock past the idle limit and lets cache close them,
  // as a minute without a call would.
  static void ExpireSessions(passvault::ObjectCache& cache) {
    static std::chrono::minutes offset{0};
    offset += std::chrono::minutes(2);
    const auto shift = offset;
    passvault::ObjectCache::SetClockForTest([shift] { return passvault::ObjectCache::Clock::now() + shift; });
    cache.ExpireIdle();
  }

  // An enrolled user on the server: state Active, one finger "good".
  static void Enrolled(const char* user) {
    MemoryProperties bag;
    bag.SetNumber(S("ST"), 2);
    bag.SetString(S("FN"), S("Full Name"));
    bag.SetNumber(S("VR"), 7);
    Binary bio;
    WriteArchive a(bio);
    a << uint32_t{1} << S("/Driver/Biometrics/Alg") << SetExport({{5, "good"}});
    bag.SetBinary(S("BI"), bio);
    W().bags[user] = bag;
    W().versions[user] = 7;
  }
};

}  // namespace pvtest
