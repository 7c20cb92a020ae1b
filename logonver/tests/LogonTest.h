/*
 * Gives each test a known starting state for the logon library. Before a test body runs, the
 * fixture registers the plug-ins once per process, empties the recorded callbacks and refills the
 * shared fake service under its lock; the body then calls Initialize itself, usually with
 * RecordCallback. What the library reports gathers in one process-wide list, which tests poll
 * through Wait. Deinitialize ends each test, so the next one starts the library anew.
 */
#pragma once
// The logon library's exports as the tests call them (linked in), and the
// fixture that runs the library against the fake service of this process.
#include <gtest/gtest.h>
#include <chrono>
#include <list>
#include <mutex>
#include <string>
#include <vector>
#include "BackWindow.h"
#include "ClassManager.h"
#include "FakeService.h"
#include "ServiceBinding.h"
#include "State.h"
#include "Threads.h"
#include "fmtest.h"
#include "logonver/LogonApi.h"
#include "plat/registry.h"
#include "plat/testhooks.h"
#include "plat/uidisplay.h"

extern "C" {
bool Initialize(logonver::LogonCallback callback, bool dialUp, logonver::WindowHandle* backWindow);
void Deinitialize();
bool SetState(uint32_t state, const BaseString& applicationText);
bool IsRasSelected();
void CloseUser();
bool SetPassport(const BaseString& key, const BaseString& interruptEvent);
std::list<logonver::PassportListEntry> GetPassportList(const BaseString& interruptEvent);
logonver::PassportSetInfo GetPassportSetInfo();
bool LogonUserDlg(BaseString& user, BaseString& domain, BaseString& password, BaseString& oldPassword,
                  bool* dialUp, const BaseString& interruptEvent, bool enrollFirst, bool keepOpen,
                  bool useCurrent, bool noEnrollOffer);
bool EnrollUser(const BaseString& interruptEvent);
bool SetUserData(const BaseString& user, const BaseString& domain, const BaseString& password,
                 const BaseString& interruptEvent);
bool CleanUserData(const BaseString& interruptEvent);
bool UserPasswordChange(const BaseString& newPassword, const BaseString& interruptEvent);
BaseString GeneratePassword();
uint32_t GetPasswordRotation();
bool StoreUnilogon(uintptr_t userToken, uint32_t flag);
}

namespace lvtest {

constexpr auto kLimit = std::chrono::seconds(30);
constexpr const char kMessage[] = "Put your finger on the sensor";

struct Callbacks {
  std::mutex lock;
  std::vector<uint32_t> seen;
  // Hands out a copy made under the lock, so a test can compare it while further callbacks are
  // still being added. The mutex is not recursive: don't call this with lock already held.
  std::vector<uint32_t> Get() {
    std::lock_guard<std::mutex> g(lock);
    return seen;
  }
};

inline Callbacks& Calls() {
  static Callbacks c;
  return c;
}

inline void RecordCallback(uint32_t sas) {
  std::lock_guard<std::mutex> g(Calls().lock);
  Calls().seen.push_back(sas);
}

// The static's initializer runs once however many tests call this, so plug-ins and the fake
// service are registered a single time per process.
inline void RegisterSuite() {
  static const bool done = [] {
    plat::UseOffscreenDisplay();
    for (const char* lib : {"resmanager.so", "dlgkit.so", "config.so"})
      GetClassMgr()->Register(BaseString(fmtest::BinPath(lib).c_str()));
    RegisterFakeService();
    lvtest::SetServiceBinding(BaseString(""));
    return true;
  }();
  (void)done;
}

class LogonFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterSuite();
    plat::SetAdministratorForTest(1);
    {
      // The inner block drops this lock before the service's lock is taken, so the two are never
      // held together here.
      std::lock_guard<std::mutex> g(Calls().lock);
      Calls().seen.clear();
    }
    ServiceState& s = Service();
    std::lock_guard<std::mutex> g(s.lock);
    s.up = true;
    s.info.Clear();
    s.info.SetNumber(BaseString("INNOTIFICATION"), 1);
    // With the application text "%s", tests expect the window to show exactly this message.
    s.info.SetString(BaseString("INMESSAGE"), BaseString(kMessage));
    s.notifications.clear();
    s.passports.clear();
    s.defaultPassport = {};
    s.openPassport.Release();
    s.openError = Error();
    s.captionsLetGo.clear();
    s.newestCaption = nullptr;
    s.captionShown = false;
    s.captionsMade = 0;
    s.lastOpenIdent.clear();
    s.passportIdents = {BaseString("PASSPORT=User alice")};
    FakeEnrollProcess::Next().Release();
  }
  // Runs after a failed ASSERT in the test body too, so a broken test does not leave the library
  // initialized for the next.
  void TearDown() override { Deinitialize(); }

  static std::string Shown() { return logonver::GetBackWindow().GetComposedText().c_str(); }
  static bool Wait(const std::function<bool()>& done) { return fmtest::WaitUntil(done, kLimit); }
  // The insertion thread waits in the newest notification.
  static FacePtr<FakeNotification> WaitingNotification() {
    FacePtr<FakeNotification> n;
    // The result of the wait is ignored: after 30 seconds n is whatever the last look found,
    // perhaps empty or not yet waited on, so callers check it.
    Wait([&] {
      n = Service().LastNotification();
      return n && n->waiting == 1;
    });
    return n;
  }
};

}  // namespace lvtest
