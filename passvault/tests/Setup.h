/*
 * Prepares the process for store tests and clears the state that would otherwise pass from one
 * test to the next. The plug-ins and the fakes are registered once per suite, while SetUp runs
 * before each test body and empties the World returned by W(), the registry tree and the dialog
 * plug-in's counters. A test therefore fills W() or calls Enrolled from its own body. Dialogs()
 * reaches the plug-in through plain C functions, so a test can script a dialog first and read the
 * counts afterwards.
 */
#pragma once
// A fresh store for each test: the class manager knows the crypto library,
// the configuration manager and the fakes; the configuration names a fake
// device; the fake world starts clean.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "ConfigManager.h"
#include "Fakes.h"
#include "SessionCache.h"
#include "fmtest.h"
#include "plat/registry.h"
#include "plat/regkey.h"
#include "plat/testhooks.h"

namespace pvtest {

constexpr const char kDsn[] =
    "PASSTYPE=ServerPassport/x|y; REMOTE=1; BIODEV=/Device/Biometrics/Fake; BIOACCESS=/Driver/Biometrics/Alg";

// The controls of the dialog plug-in.
struct DialogControls {
  void (*script)(const char* const*, int, bool) = nullptr;
  void (*reset)() = nullptr;
  void (*counts)(int*, int*, int*) = nullptr;
  void (*captionText)(const char*, char*, size_t) = nullptr;

  // The plug-in writes through all three pointers without a null check, so each reader passes
  // three variables and keeps one.
  int Shown() {
    int d = 0, m = 0, f = 0;
    counts(&d, &m, &f);
    return d;
  }
  int Messages() {
    int d = 0, m = 0, f = 0;
    counts(&d, &m, &f);
    return m;
  }
  int Fields() {
    int d = 0, m = 0, f = 0;
    counts(&d, &m, &f);
    return f;
  }
  // Replaces the previous script, which then serves each later dialog until the next Type or
  // reset. With cancel set, DoModal returns 2 before the callback sees the values.
  void Type(std::vector<const char*> values, bool cancel = false) {
    script(values.data(), static_cast<int>(values.size()), cancel);
  }
  std::string CaptionText(const char* set = nullptr) {
    char buffer[256];
    captionText(set, buffer, sizeof buffer);
    return buffer;
  }
};

inline DialogControls& Dialogs() {
  static DialogControls controls = [] {
    DialogControls c;
    // The handle is never closed, because the function pointers below stay in use for the rest of
    // the process.
    void* lib = ::dlopen(fmtest::BinPath("pvdialogs.so").c_str(), RTLD_NOW);
    c.script = reinterpret_cast<decltype(c.script)>(::dlsym(lib, "PvDialogsScript"));
    c.reset = reinterpret_cast<decltype(c.reset)>(::dlsym(lib, "PvDialogsReset"));
    c.counts = reinterpret_cast<decltype(c.counts)>(::dlsym(lib, "PvDialogsCounts"));
    c.captionText = reinterpret_cast<decltype(c.captionText)>(::dlsym(lib, "PvDialogsCaptionText"));
    return c;
  }();
  return controls;
}

class StoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* lib : {"cryptkit.so", "config.so", "pvdialogs.so"})
      GetClassMgr()->Register(BaseString(fmtest::BinPath(lib).c_str()));
    GetClassMgr()->Register(FacePtr<ClassFactory>(ModuleObject<Fakes>::CreateObject()));
  }
  void SetUp() override {
    plat::SetAdministratorForTest(1);
    (void)plat::RegKey::DeleteTree(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane");
    World& w = W();
    w.serverDown = false;
    w.openError = w.loadError = 0;
    w.openNull = w.ntlmOnInit = false;
    w.bags.clear();
    w.versions.clear();
    w.opens = w.loads = w.stores = w.verifies = w.matches = 0;
    w.captured.clear();
    w.fingerPresent = false;
    w.lastWaitFlags = 0;
    Dialogs().reset();
    FacePtr<Config::Manager> config(S("CID_Config::Manager"), S(""));
    Config::NodeInfo device;
    device.data.SetString(S("ClassId"), S("CID_PvTest::Device"));
    // This path is the BIODEV entry of kDsn, so the two must change together.
    config->SetNode(S("/Device/Biometrics/Fake"), device);
    w.wizardTemplate = "good";
    w.wizardCancel = false;
    w.wizardRuns = 0;
    w.wizardParent = 0;
    w.wizardUser.clear();
    w.wizardProps.Clear();
  }
  void TearDown() override {
    plat::SetAdministratorForTest(-1);
    // The clock is static, so an advance made by ExpireSessions would otherwise carry over into
    // the next test.
    passvault::ObjectCache::ResetClockForTest();
  }

  // Moves the sessions' clock past the idle limit and lets cache close them,
  // as a minute without a call would.
  static void ExpireSessions(passvault::ObjectCache& cache) {
    passvault::ObjectCache::AdvanceClockForTest(std::chrono::minutes(2));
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
    // The server's version entry repeats the VR number in the bag, here 7; change both together.
    W().bags[user] = bag;
    W().versions[user] = 7;
  }
};

}  // namespace pvtest
