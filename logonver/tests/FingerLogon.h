#pragma once
// A logon by finger as the logon front end sees it, all in one process: the
// passport manager with its local passports, the simulated sensor as the
// configured device, on the offscreen display.
// A made-up finger is enrolled into a local passport that carries the
// account's credentials; another impression of it at the sensor wakes the
// library's insertion thread (callback 5), and LogonUserDlg hands back the
// credentials. Shared by the end-to-end test and the logon benchmark.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ClassManager.h"
#include "ConfigManager.h"
#include "Error.h"
#include "PassportManager.h"
#include "ScriptedDialogs.h"
#include "ServiceBinding.h"
#include "SimSensor.h"
#include "fmpaths.h"
#include "fmwait.h"
#include "logonver/LogonApi.h"
#include "passvault/ObjectFaces.h"
#include "plat/named.h"
#include "plat/ui.h"
#include "plat/uidisplay.h"
#include "plat/uitest.h"
#include "wizframe/ParamMap.h"

extern "C" {
bool Initialize(logonver::LogonCallback callback, bool dialUp, logonver::WindowHandle* backWindow);
void Deinitialize();
bool SetState(uint32_t state, const BaseString& applicationText);
bool LogonUserDlg(BaseString& user, BaseString& domain, BaseString& password, BaseString& oldPassword,
                  bool* dialUp, const BaseString& interruptEvent, bool enrollFirst, bool keepOpen,
                  bool useCurrent, bool noEnrollOffer);
}

namespace fingerlogon {

struct Credentials {
  BaseString user;
  BaseString domain;
  BaseString password;
  BaseString old;
};

// The callbacks the library made, for a waiter.
class Callbacks {
 public:
  static Callbacks& Get() {
    static Callbacks c;
    return c;
  }
  static void Record(uint32_t sas) {
    Callbacks& c = Get();
    {
      std::lock_guard<std::mutex> g(c.mLock);
      if (sas == logonver::kSasTokenInserted) ++c.mInserted;
    }
    c.mChanged.notify_all();
  }
  uint32_t Inserted() {
    std::lock_guard<std::mutex> g(mLock);
    return mInserted;
  }
  // True when the count of insertions passed seen before the limit.
  bool WaitInserted(uint32_t seen, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> g(mLock);
    return mChanged.wait_for(g, limit, [&] { return mInserted > seen; });
  }

 private:
  std::mutex mLock;
  std::condition_variable mChanged;
  uint32_t mInserted = 0;
};

// Once per process: the plug-ins and the device configuration; the library
// makes its passport manager and dialogs here too.
inline void RegisterSuite() {
  static const bool done = [] {
    plat::UseOffscreenDisplay();
    for (const char* lib : {"resmanager.so", "dlgkit.so", "config.so", "cryptkit.so", "matchalg.so",
                            "sensor.so", "sensordev.so", "sensorgui.so", "passvault.so", "passport.so"})
      GetClassMgr()->Register(BaseString(fmpaths::Find(lib).c_str()));
    FacePtr<Config::Manager> config(BaseString("CID_Config::Manager"), BaseString(""));
    Config::NodeInfo device;
    device.name = BaseString("Quillex");
    device.description = BaseString("Simulated reader");
    device.data.SetString(BaseString("ClassId"), BaseString("CID_ZerEd::DeviceQxVerImpl"));
    config->SetNode(BaseString("/Device/Biometrics/Vorlane/Quillex"), device);
    Config::NodeInfo driver;
    driver.data.SetString(BaseString("ClassId"), BaseString("CID_ZerEd::TemplateSetVerImpl"));
    config->SetNode(BaseString("/Driver/Biometrics/Algorithm/Tesmarin"), driver);
    // The scripted dialogs drive the device as the person would, without
    // waiting for clicks; the sensor, matcher and passport work is real.
    lvtest::SetServiceBinding(BaseString(""));
    return true;
  }();
  (void)done;
}

// Writes the account's credentials into the passport as the library keeps
// them; without a password, as a passport whose password was not saved. The
// user data object is private: the owner's finger (impression 4) logs on
// first.
inline void StoreAccount(sensorsim::Spool& spool, uint64_t finger, const FacePtr<Passport>& p,
                         const Credentials& account) {
  spool.PutFinger(sensorsim::MadeUpFinger(finger, 4), 1, false);
  p->Logon(nullptr, false);
  MemoryProperties record;
  record.SetNumber(BaseString("0x00000000"), 0);
  record.SetNumber(BaseString("0x00000001"), 1);
  record.SetNumber(BaseString("0x00000002"), 1);
  record.SetString(BaseString("0x00000010"), BaseString("Kestrune4.1"));
  MemoryProperties data;
  data.SetNumber(BaseString("VALID"), account.password.IsEmpty() ? 0 : 1);
  data.SetString(BaseString("0x11"), account.user);
  data.SetString(BaseString("0x12"), account.domain);
  if (!account.password.IsEmpty()) data.SetString(BaseString("P1"), account.password);
  FacePtr<PassportObject>(p->CreateObject(&record))
      ->SetBinary(BaseString("0x00000011"), data.Export(), false);
  p->Update();
  spool.Clear();
}

// Enrols three impressions of finger into a new local passport named after
// the account (or name), carrying its credentials as the library stores them.
inline void EnrolLocal(sensorsim::Spool& spool, uint64_t finger, const Credentials& account,
                       const BaseString& name = BaseString()) {
  spool.Clear();
  const scripted::DialogsInScope dialogs(true, true);
  for (uint32_t i = 1; i <= 3; ++i) spool.PutFinger(sensorsim::MadeUpFinger(finger, i), 1, false);
  FacePtr<PassportManager> manager(BaseString("CID_PassportManager"), BaseString(""));
  ParamMap ident;
  ident.Set("PASSTYPE", BaseString("LocalPassport"));
  const BaseString passport = name.IsEmpty() ? account.user : name;
  ident.Set("PASSPORT", passport);
  FacePtr<Passport> p = manager->CreatePassport(nullptr, ident.Format());
  p->Init(0, 0, passport, 0, 1, passport);
  p->Enroll(nullptr);
  StoreAccount(spool, finger, p, account);
}

// Puts the image on the sensor as a finger that stays, and waits for the
// library's insertion callback. False when none came.
inline bool InsertFinger(sensorsim::Spool& spool, const sensorsim::Image& image) {
  const uint32_t seen = Callbacks::Get().Inserted();
  spool.PutFinger(image, 0, false);
  return Callbacks::Get().WaitInserted(seen, std::chrono::seconds(30));
}

// LogonUserDlg as the front end calls it on callback 5, with the passport's
// own credentials only (no enrolment offer). False (with why) when refused.
inline bool CallLogonUserDlg(Credentials& out, const BaseString& interruptEvent, std::string& why) {
  out = Credentials();
  if (LogonUserDlg(out.user, out.domain, out.password, out.old, nullptr, interruptEvent, false, false, false,
                   true))
    return true;
  why = "LogonUserDlg refused";
  return false;
}

using Clock = std::chrono::steady_clock;

// When each part of one logon ended, as the front end and the caller's
// message loops see it.
struct RoadTimes {
  Clock::time_point image;        // the impression lies on the sensor
  Clock::time_point callback;     // the library's insertion callback came
  Clock::time_point dialog;       // the verification dialog is up: the passport is found
  Clock::time_point matched;      // it shows the match's result
  Clock::time_point dialogEnd;    // its last message: the end of its hold
  Clock::time_point credentials;  // LogonUserDlg handed them back
  int steps = 0;                  // the dialog's step timers until it showed the result
};

// Follows the verification dialog, which runs in the caller's thread: at the
// idle points of its modal loop (the moment a step's change is drawn) and at
// every message the thread takes (the last one ends the dialog). Times only
// the first dialog of a logon.
class VerificationWatch {
 public:
  explicit VerificationWatch(RoadTimes& times) {
    Current() = &times;
    Dialog() = 0;
    plat::uitest::OnIdle([] {
      Look();
      return false;
    });
    mHook = plat::SetWindowsHookEx(plat::WH_GETMESSAGE, &OnMessage, 0, 0);
  }
  ~VerificationWatch() {
    plat::UnhookWindowsHookEx(mHook);
    plat::uitest::ClearScripts();
    RoadTimes& t = *Current();
    if (t.matched != Clock::time_point() && t.dialogEnd == Clock::time_point()) t.dialogEnd = LastSeen();
    Current() = nullptr;
  }
  VerificationWatch(const VerificationWatch&) = delete;
  VerificationWatch& operator=(const VerificationWatch&) = delete;

 private:
  static RoadTimes*& Current() {
    static RoadTimes* times = nullptr;
    return times;
  }
  static Clock::time_point& LastSeen() {
    static Clock::time_point seen;
    return seen;
  }
  static plat::HWND& Dialog() {
    static plat::HWND dialog = 0;
    return dialog;
  }
  // The dialog whose child shows text (0: none).
  static plat::HWND Showing(const char* text) {
    plat::HWND child = 0;
    plat::uitest::FindTopLevelIf(
        [&](plat::HWND top) { return (child = plat::uitest::ChildByText(top, text)) != 0; });
    return child ? plat::GetParent(child) : 0;
  }
  static void Look() {
    RoadTimes* t = Current();
    if (!t || t->dialogEnd != Clock::time_point()) return;
    const Clock::time_point now = Clock::now();
    const bool matched = Showing("Finger matched.") != 0;
    if (t->dialog == Clock::time_point()) {
      Dialog() = matched ? Showing("Finger matched.") : Showing("Swipe finger over the fingerprint reader.");
      if (Dialog()) t->dialog = now;
    }
    if (matched && t->matched == Clock::time_point()) t->matched = now;
    if (!matched && t->matched != Clock::time_point()) t->dialogEnd = LastSeen();
    if (matched) LastSeen() = now;
  }
  static plat::LRESULT OnMessage(int code, plat::WPARAM wParam, plat::LPARAM lParam) {
    Look();
    RoadTimes* t = Current();
    const auto* msg = reinterpret_cast<const plat::Msg*>(lParam);
    // Each step timer taken off the queue before the result is one step.
    if (t && msg && wParam == plat::PM_REMOVE && msg->message == plat::WM_TIMER && Dialog() &&
        msg->hwnd == Dialog() && t->matched == Clock::time_point())
      ++t->steps;
    return plat::CallNextHookEx(0, code, wParam, lParam);
  }
  plat::HHOOK mHook = 0;
};

// Runs logon (given the name of the logon's interrupt event) while a watcher
// sets that event once the sensor has served every grab queued at it: a
// refused finger makes the dialog wait for another for ever. usedUp says
// whether the watcher ended the logon.
template <typename Logon>
bool UntilGrabsUsedUp(const sensorsim::Spool& spool, bool& usedUp, Logon logon) {
  const std::string name = "fm-fingerlogon-used-up-" + std::to_string(::getpid());
  std::unique_ptr<plat::NamedEvent> interrupt = plat::NamedEvent::Create(name, plat::EventReset::kManual);
  interrupt->Reset();  // left set by an earlier logon of this process
  std::atomic<bool> ended{false};
  std::atomic<bool> setByWatcher{false};
  std::thread watcher([&, dir = spool.Dir()] {
    sensorsim::Spool sensor(dir);
    fmtest::PollUntil([&] { return ended.load() || sensor.GetStatus().queue.empty(); },
                      std::chrono::minutes(2));
    if (ended.load()) return;
    setByWatcher = true;
    interrupt->Set();
  });
  const bool ok = logon(BaseString(name.c_str()));
  ended = true;
  watcher.join();
  usedUp = setByWatcher.load();
  return ok;
}

// From the impression at the sensor to the credentials LogonUserDlg hands
// back, as the front end answers callback 5. The impression must be one the
// quality check takes: the verification dialog waits for a usable finger for
// as long as the logon lasts. False (with why) when no callback came or the
// library refused. times, when given, gets when each part ended.
inline bool LogonByFinger(sensorsim::Spool& spool, const sensorsim::Image& image, Credentials& out,
                          std::string& why, RoadTimes* times = nullptr) {
  RoadTimes local;
  RoadTimes& t = times ? *times : local;
  t = RoadTimes();
  t.image = Clock::now();
  const bool inserted = InsertFinger(spool, image);
  t.callback = Clock::now();
  if (!inserted) {
    why = "no insertion callback";
    return false;
  }
  // The watch that made the insertion took its grab; the finger still lies
  // there for the verification.
  spool.Clear();
  spool.PutFinger(image, 3, false);
  // A refused match makes the dialog grab again, and the same image again is
  // a residual print: once the three grabs are used up the dialog would wait
  // for a finger for ever. The logon's interrupt event ends it then.
  bool usedUp = false;
  const bool ok = UntilGrabsUsedUp(spool, usedUp, [&](const BaseString& interrupt) {
    bool done = false;
    {
      std::optional<VerificationWatch> watch;
      if (times) watch.emplace(t);
      done = CallLogonUserDlg(out, interrupt, why);
    }
    // Before the watcher's end: its polling is no part of the logon's time.
    t.credentials = Clock::now();
    return done;
  });
  if (!ok && usedUp) why = "the finger was refused three times: " + why;
  return ok;
}

}  // namespace fingerlogon
