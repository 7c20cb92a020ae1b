// The device component in one process: the simulated sensor, the real
// algorithm and configuration manager, scripted dialogs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "Device.h"
#include "PowerOnStore.h"
#include "ReaderLease.h"
#include "ScriptedDialogs.h"
#include "SimSensor.h"
#include "Tools.h"
#include "fmtest.h"
#include "plat/caller.h"
#include "plat/named.h"

using namespace std::chrono_literals;
using scripted::Callback;
using scripted::TheScript;

namespace {

class DeviceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* lib : {"sensordev.so", "config.so", "matchalg.so", "sensor.so"})
      gsCookies.push_back(GetClassMgr()->Register(BaseString(fmtest::BinPath(lib).c_str())));
    gsCookies.push_back(scripted::RegisterDialogs());
  }
  static void TearDownTestSuite() {
    for (uint32_t c : gsCookies) GetClassMgr()->Unregister(c);
    gsCookies.clear();
  }
  void SetUp() override {
    mSpool.Clear();
    scripted::Script& s = TheScript();
    s.captureLimit = 10;
    s.acceptsBeforeClose = 3;
    s.pressButton = -1;
    s.boxAnswer = IDYES;
    s.inDialog = nullptr;
    s.boxes.clear();
    s.buttonsSet = false;
    mDevice = FacePtr<ZerEd::Device>(BaseString("CID_ZerEd::DeviceQxVerImpl"), BaseString(""));
    mSet = FacePtr<ZerEd::TemplateSet>(BaseString("CID_ZerEd::TemplateSetVerImpl"), BaseString(""));
  }
  void Put(uint64_t finger, uint32_t impression, uint32_t count = 1) {
    mSpool.PutFinger(sensorsim::MadeUpFinger(finger, impression), count, false);
  }
  uint32_t EnrollFinger(uint64_t finger, bool thread) {
    for (uint32_t i = 1; i <= 3; ++i) Put(finger, i);
    auto cb = ModuleObject<Callback>::CreateObject(mSet, true, thread);
    return mDevice->Enroll(FacePtr<ZerEd::TemplateOperation>(cb), {});
  }
  uint32_t Verify(bool thread, const std::vector<BaseString>& buttons = {}) {
    auto cb = ModuleObject<Callback>::CreateObject(mSet, false, thread);
    return mDevice->Match(FacePtr<ZerEd::TemplateOperation>(cb), buttons);
  }
  static inline std::vector<uint32_t> gsCookies;
  sensorsim::Spool mSpool;
  FacePtr<ZerEd::Device> mDevice;
  FacePtr<ZerEd::TemplateSet> mSet;
};

constexpr uint32_t kFailed = 2u - 19u;  // the scripted dialog's failure end code, mapped

// The whole road, with the callback in the servant's thread and on a worker.
TEST_F(DeviceTest, EnrolVerifyAnotherFingerAndLatentPrint) {
  for (bool thread : {false, true}) {
    SCOPED_TRACE(thread ? "worker thread" : "servant thread");
    const uint64_t finger = thread ? 31 : 1;  // made-up fingers whose impressions 1 to 4 are usable
    mSet = FacePtr<ZerEd::TemplateSet>(BaseString("CID_ZerEd::TemplateSetVerImpl"), BaseString(""));
    EXPECT_EQ(0u, EnrollFinger(finger, thread));
    EXPECT_EQ(0u, TheScript().enrollResult.load());
    EXPECT_EQ(1u, mSet->GetCount());
    EXPECT_EQ(1u, TheScript().countGood);
    EXPECT_EQ(1u, TheScript().countEmpty);

    Put(finger, 4);
    EXPECT_EQ(0u, Verify(thread));
    EXPECT_EQ(0u, TheScript().matchResult.load());

    Put(43, 1);
    EXPECT_EQ(kFailed, Verify(thread));
    EXPECT_EQ(Callback::kNotMatched, TheScript().matchResult.load());

    // The verified print presented again, pixel for pixel: a residual print.
    Put(finger, 4);
    EXPECT_EQ(kFailed, Verify(thread));
    EXPECT_EQ(kMatchLatent, TheScript().matchResult.load());
  }
}

// A dialog closed after two accepted images leaves nothing for the next
// enrolment, which may be another finger.
TEST_F(DeviceTest, AnAbandonedEnrolmentDoesNotLeakIntoTheNext) {
  TheScript().acceptsBeforeClose = 2;
  Put(11, 1);
  Put(11, 2);
  auto cb = ModuleObject<Callback>::CreateObject(mSet, true, false);
  EXPECT_EQ(0u, mDevice->Enroll(FacePtr<ZerEd::TemplateOperation>(cb), {}));
  EXPECT_EQ(0, cb->calls.load());
  TheScript().acceptsBeforeClose = 3;
  EXPECT_EQ(0u, EnrollFinger(43, false));
  EXPECT_EQ(0u, TheScript().enrollResult.load());
  Put(43, 4);
  EXPECT_EQ(0u, Verify(false));
}

TEST_F(DeviceTest, ServantRulesAndCaptureHints) {
  FacePtr<ZerEd::EnrollServant> servant(mDevice);
  uint32_t score = 0;
  uint32_t quality = 0;
  // Errors the user can mend become hints; a discharge asks to retry.
  struct Case {
    int32_t code;
    int32_t answer;
    uint32_t hint;  // 0xFFFF: the error passes on
  };
  const Case cases[] = {
      {-901, 0, 11}, {-902, 0, 12}, {-903, 0, 13}, {-1078, IDRETRY, 9}, {-1078, IDCANCEL, 0xFFFF}};
  for (const Case& c : cases) {
    mSpool.PushError(c.code, 1, sensorsim::ErrorTarget::kGrab);
    TheScript().boxAnswer = c.answer;
    TheScript().boxes.clear();
    uint32_t got = 0xFFFF;
    try {
      got = servant->Capture(&score, &quality);
    } catch (const Error& e) {
      EXPECT_EQ(static_cast<uint32_t>(c.code), e.GetCode(e.GetLayerCount() - 1));
    }
    EXPECT_EQ(c.hint, got) << c.code;
    if (c.code == -1078) {
      ASSERT_EQ(1u, TheScript().boxes.size());
      EXPECT_EQ("Biometric device", TheScript().boxes[0].caption);
      EXPECT_EQ(0x41035u | 0x200000u, TheScript().boxes[0].style);
    }
  }
  EXPECT_EQ(ERROR_ENROLL_TOO_FEW, [&] {
    try {
      servant->Enroll();
    } catch (const Error& e) {
      return e.GetCode();
    }
    return 0u;
  }());
  Put(31, 1, 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(0u, servant->Capture(&score, &quality));
    EXPECT_TRUE(servant->Accept());
  }
  EXPECT_EQ(ERROR_ENROLL_TOO_MANY, [&] {
    try {
      servant->Accept();
    } catch (const Error& e) {
      return e.GetCode();
    }
    return 0u;
  }());
}

TEST_F(DeviceTest, EndCodesAndButtons) {
  struct Case {
    int32_t endCode;
    uint32_t result;
  };
  // 19 must not pass for "verified".
  for (const Case& c : {Case{1, 0}, Case{21, 2}, Case{2, 0xFFFFFFEF}, Case{19, 0xFFFFFFFF}, Case{20, 1}})
    EXPECT_EQ(c.result, sensordev::MapMatchEndCode(c.endCode)) << c.endCode;

  TheScript().pressButton = 1;
  EXPECT_EQ(2u, Verify(false, {BaseString("Password"), BaseString("Card")}));
  EXPECT_TRUE(TheScript().buttonsSet);
  EXPECT_EQ((std::vector<std::string>{"Password", "Card"}), TheScript().buttons);
  TheScript().buttonsSet = false;
  EXPECT_EQ(2u, Verify(false, {}));
  EXPECT_FALSE(TheScript().buttonsSet);
}

// Power-on logon in progress: the sensor's power-on template is matched
// without any dialog, once.
TEST_F(DeviceTest, PowerOnTemplateIsMatchedWithoutADialog) {
  ASSERT_EQ(0u, EnrollFinger(1, false));
  std::unique_ptr<plat::NamedMutex> logon = plat::NamedMutex::Create("Global\\Kv4_LOGON_GLOBAL");
  ASSERT_TRUE(logon);
  EXPECT_TRUE(sensordev::UseTbxLogon());
  sensorsim::PowerOnStore store;
  sensorsim::PowerOnData d = store.Read();
  d.matched = mSet->GetTemplateData(mSet->GetFirstId());
  store.Write(d);

  const int dialogs = TheScript().matchDialogs.load();
  EXPECT_EQ(0u, Verify(true));
  EXPECT_EQ(dialogs, TheScript().matchDialogs.load());
  // Used up: the next verification asks for the finger.
  Put(1, 5);
  EXPECT_EQ(0u, Verify(false));
  EXPECT_EQ(dialogs + 1, TheScript().matchDialogs.load());
  logon.reset();
  EXPECT_FALSE(sensordev::UseTbxLogon());
}

TEST_F(DeviceTest, DeleteTemplatesAsksAndKeepsItsModes) {
  auto bytes = [](uint8_t t) {
    const uint8_t b[4] = {t, 1, 2, 3};
    return Binary(b, 4);
  };
  for (uint8_t f : {1, 2}) {
    TemplateRecord r;
    r.number = kTemplateType;
    r.properties.SetNumber(BaseString("FingerIndex"), f);
    r.data = bytes(f);
    mSet->Add(r);
  }
  auto entry = [&](uint32_t finger, uint8_t tag) {
    TbxEntry e;
    e.userId = BaseString("alice");
    e.finger = finger;
    e.data = bytes(tag);
    return e;
  };
  const char* someText =
      "The Power-on security storage contains corresponding fingerprint templates.\r\nDo you want to delete "
      "them?";
  const char* allText =
      "The Power-on security storage contains only corresponding fingerprint templates. \r\nDo you want to "
      "delete "
      "them (Power-on security will be disabled)?";
  struct Case {
    const char* what;
    std::vector<TbxEntry> entries;
    int32_t answer;
    const char* prompt;  // null: no prompt
    size_t left;
    uint32_t enabled;
  };
  const std::vector<Case> cases = {
      {"one of two corresponds", {entry(1, 1), entry(5, 9)}, IDYES, someText, 1, 1},
      {"all correspond", {entry(1, 1), entry(2, 2)}, IDYES, allText, 0, 0},
      {"the user says no", {entry(1, 1), entry(2, 2)}, 7, allText, 2, 1},
      {"same finger, other bytes", {entry(1, 2)}, IDYES, nullptr, 1, 1},
      {"empty store", {}, IDYES, nullptr, 0, 1},
  };
  sensorsim::PowerOnStore store;
  FacePtr<ZerEd::DeviceTbx> tbx(mDevice);
  for (const Case& c : cases) {
    sensorsim::PowerOnData d = store.Read();
    d.entries = c.entries;
    d.enabled = 1;
    store.Write(d);
    TheScript().boxes.clear();
    TheScript().boxAnswer = c.answer;
    tbx->DeleteTemplates(BaseString("alice"), mSet);
    if (c.prompt) {
      ASSERT_EQ(1u, TheScript().boxes.size()) << c.what;
      EXPECT_EQ(c.prompt, TheScript().boxes[0].text) << c.what;
      EXPECT_EQ("Deleting passport...", TheScript().boxes[0].caption);
      EXPECT_EQ(0x1034u, TheScript().boxes[0].style);
      EXPECT_EQ(0x1234u, TheScript().boxes[0].owner);
    } else {
      EXPECT_TRUE(TheScript().boxes.empty()) << c.what;
    }
    const sensorsim::PowerOnData after = store.Read();
    EXPECT_EQ(c.left, after.entries.size()) << c.what;
    EXPECT_EQ(c.enabled, after.enabled) << c.what;
  }
}

}  // namespace

namespace {

// The worker matches the template of the image the dialog had when it asked
// for the match, even when the dialog captures another finger meanwhile;
// that template, not the later one, becomes the latent print.
TEST_F(DeviceTest, AWorkerKeepsTheTemplateItWasStartedWith) {
  ASSERT_EQ(0u, EnrollFinger(1, false));
  auto cb = ModuleObject<Callback>::CreateObject(mSet, false, true);
  FacePtr<ZerEd::MatchServant> servant(mDevice);
  cb->during = [&] {
    if (cb->calls.load() != 1) return;
    Put(43, 1);
    uint32_t score = 0;
    uint32_t quality = 0;
    servant->Capture(&score, &quality);
  };
  Put(1, 4);
  EXPECT_EQ(0u, mDevice->Match(FacePtr<ZerEd::TemplateOperation>(cb), {}));
  cb->during = nullptr;
  Put(1, 4);
  EXPECT_EQ(kFailed, Verify(false));
  EXPECT_EQ(kMatchLatent, TheScript().matchResult.load());
}

// The reader serves one account's operation at a time: while this
// account's verification waits in its dialog, another account's enrolment
// (its own finger queued behind this account's) is refused at once and
// takes no finger; this account's own second operation is let in. Once the
// verification ended, the other account has the reader.
TEST_F(DeviceTest, TheReaderServesOneAccountsOperationAtATime) {
  ASSERT_EQ(0u, EnrollFinger(31, false));
  const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;
  auto otherEnrols = [&](Error* refusal) {
    std::thread t([&] {
      const plat::CallAs as(other);
      FacePtr<ZerEd::Device> device(BaseString("CID_ZerEd::DeviceQxVerImpl"), BaseString(""));
      FacePtr<ZerEd::TemplateSet> set(BaseString("CID_ZerEd::TemplateSetVerImpl"), BaseString(""));
      auto cb = ModuleObject<Callback>::CreateObject(set, true, false);
      try {
        device->Enroll(FacePtr<ZerEd::TemplateOperation>(cb), {});
      } catch (const Error& e) {
        *refusal = e;
      }
    });
    t.join();
  };
  std::atomic<bool> once{false};
  Error refusal;
  bool ownLetIn = false;
  TheScript().inDialog = [&] {
    if (once.exchange(true)) return;
    for (uint32_t i = 1; i <= 3; ++i) Put(43, i);
    otherEnrols(&refusal);
    std::thread([&] {
      try {
        const sensordev::ReaderLease own;
        ownLetIn = true;
      } catch (const Error&) {
      }
    }).join();
  };
  mSpool.Clear();
  Put(31, 4);
  EXPECT_EQ(0u, Verify(false)) << "this account's verification got its own finger";
  TheScript().inDialog = nullptr;
  EXPECT_EQ(ERROR_SENSOR_IN_USE, refusal.GetCode()) << refusal.Format().c_str();
  EXPECT_NE(std::string::npos, std::string(refusal.Format().c_str())
                                   .find("The fingerprint reader is in use for another account's operation. "
                                         "Try again when it has ended."))
      << refusal.Format().c_str();
  EXPECT_TRUE(ownLetIn);

  Error after;
  mSpool.Clear();
  for (uint32_t i = 1; i <= 3; ++i) Put(43, i);
  otherEnrols(&after);
  EXPECT_FALSE(after.HasLayers()) << after.Format().c_str();
  EXPECT_EQ(0u, TheScript().enrollResult.load());
}

// Two ordinary accounts, where no seat tells them apart: the first reopens
// its verification as soon as it ends, and keeps each prompt open until
// the second has tried once meanwhile; the second tries whenever the first
// opened a prompt or was refused. Both are served (a fresh impression of
// the enrolled finger comes with each prompt).
TEST_F(DeviceTest, TwoAccountsReopeningTheirPromptsTakeTurns) {
  ASSERT_EQ(0u, EnrollFinger(31, false));
  const std::string seat = fmtest::MakeTempDir("seat") + "/none";
  ASSERT_EQ(0, ::setenv("FENMARK_SEAT0", seat.c_str(), 1));
  constexpr uid_t kFirst = 65534;
  constexpr uid_t kSecond = 65533;
  std::atomic<uint32_t> impression{10};
  std::atomic<bool> stop{false};
  std::atomic<int> firstsMoves{0};  // prompts opened and refusals of the first
  std::atomic<int> secondsTries{0};
  TheScript().inDialog = [&] {
    Put(31, impression++);
    if (plat::CallerUid() != kFirst) return;
    const int tries = secondsTries;
    ++firstsMoves;
    fmtest::WaitUntil([&] { return stop || secondsTries > tries; }, 30s);
  };
  auto verify = [&](FacePtr<ZerEd::Device>& device) {
    try {
      auto cb = ModuleObject<Callback>::CreateObject(mSet, false, false);
      return device->Match(FacePtr<ZerEd::TemplateOperation>(cb), {}) == 0;
    } catch (const Error& e) {
      if (e.GetCode() != ERROR_SENSOR_IN_USE) ADD_FAILURE() << e.Format().c_str();
      return false;
    }
  };
  std::atomic<int> first{0};
  std::atomic<int> second{0};
  std::thread a([&] {
    const plat::CallAs as(kFirst);
    FacePtr<ZerEd::Device> device(BaseString("CID_ZerEd::DeviceQxVerImpl"), BaseString(""));
    while (!stop) {
      if (verify(device))
        ++first;
      else
        ++firstsMoves;
    }
  });
  std::thread b([&] {
    const plat::CallAs as(kSecond);
    FacePtr<ZerEd::Device> device(BaseString("CID_ZerEd::DeviceQxVerImpl"), BaseString(""));
    int seen = 0;
    while (!stop) {
      if (!fmtest::WaitUntil([&] { return stop || firstsMoves > seen; }, 30s)) break;
      seen = firstsMoves;
      if (stop) break;
      ++secondsTries;
      if (verify(device)) ++second;
    }
  });
  EXPECT_TRUE(fmtest::WaitUntil([&] { return first >= 3 && second >= 3; }, 30s))
      << "verified: " << first << " and " << second;
  stop = true;
  a.join();
  b.join();
  ::unsetenv("FENMARK_SEAT0");
  TheScript().inDialog = nullptr;
}

// Sets an environment variable for a scope (no other thread runs meanwhile).
class EnvSet {
 public:
  EnvSet(const char* name, const std::string& value) : mName(name) {
    if (const char* v = std::getenv(name)) mOld = v;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvSet() {
    if (mOld)
      ::setenv(mName, mOld->c_str(), 1);
    else
      ::unsetenv(mName);
  }
  EnvSet(const EnvSet&) = delete;
  EnvSet& operator=(const EnvSet&) = delete;

 private:
  const char* mName;
  std::optional<std::string> mOld;
};

// Who has the reader and for how long, tried with leases taken in this
// process for ordinary accounts (acted for through CallAs) and for this
// process's administrator.
class ReaderRule : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!plat::IsAdministrator()) GTEST_SKIP() << "the rule's administrator is this process's account";
  }
  static std::unique_ptr<sensordev::ReaderLease> Take(std::optional<uid_t> as) {
    std::optional<plat::CallAs> acting;
    if (as) acting.emplace(*as);
    return std::make_unique<sensordev::ReaderLease>();
  }
  // The error of a Take, or of a Use of the lease given.
  static Error Refusal(const std::function<void()>& run) {
    try {
      run();
    } catch (const Error& e) {
      return e;
    }
    return Error();
  }
  static std::string Said(const Error& e) { return e.Format().c_str(); }
  const uid_t mOrdinary = ::geteuid() == 65534 ? 65533 : 65534;
  const uid_t mThird = 65532;
};

// Where no seat tells the accounts apart, one account's operations hold
// the reader; an administrator's operation takes it from an ordinary
// account's, which learns so at its next call and captures nothing more.
TEST_F(ReaderRule, AnAdministratorTakesTheReaderFromAnOrdinaryAccount) {
  EnvSet noSeat("FENMARK_SEAT0", fmtest::MakeTempDir("seat") + "/none");
  auto held = Take(mOrdinary);
  auto shared = Take(mOrdinary);  // the same account's second operation
  Error e = Refusal([&] { Take(mThird); });
  EXPECT_EQ(ERROR_SENSOR_IN_USE, e.GetCode()) << Said(e);
  EXPECT_NE(std::string::npos,
            Said(e).find("The fingerprint reader is in use for another account's operation. "
                         "Try again when it has ended."))
      << Said(e);
  auto admin = Take(std::nullopt);
  for (auto* lease : {held.get(), shared.get()}) {
    e = Refusal([&] { lease->Use(); });
    EXPECT_EQ(ERROR_SENSOR_TAKEN, e.GetCode()) << Said(e);
    EXPECT_NE(std::string::npos, Said(e).find("The reader was taken by an administrator's operation."))
        << Said(e);
  }
  e = Refusal([&] { Take(mOrdinary); });
  EXPECT_EQ(ERROR_SENSOR_IN_USE, e.GetCode()) << Said(e);
  EXPECT_NO_THROW(admin->Use());
  admin.reset();
  // Given back: first to the account refused first, then to the other.
  EXPECT_EQ(ERROR_SENSOR_IN_USE, Refusal([&] { Take(mOrdinary); }).GetCode());
  EXPECT_NO_THROW(Take(mThird)->Use());
  EXPECT_NO_THROW(Take(mOrdinary)->Use());
}

// Where no seat tells, accounts take turns: when a hold ends, an account
// refused meanwhile goes first and the former holder is refused until it
// has had the reader, and so on both ways. An administrator waits for no
// ordinary account. A refusal older than the hold's bound keeps no place.
TEST_F(ReaderRule, AccountsRefusedWhileTheReaderWasHeldGoFirst) {
  EnvSet noSeat("FENMARK_SEAT0", fmtest::MakeTempDir("seat") + "/none");
  EnvSet bounds("FENMARK_READER_BOUNDS", "2000,1000");
  auto held = Take(mOrdinary);
  EXPECT_EQ(ERROR_SENSOR_IN_USE, Refusal([&] { Take(mThird); }).GetCode());
  held.reset();
  const Error e = Refusal([&] { Take(mOrdinary); });
  EXPECT_EQ(ERROR_SENSOR_IN_USE, e.GetCode()) << Said(e);
  held = Take(mThird);
  EXPECT_EQ(ERROR_SENSOR_IN_USE, Refusal([&] { Take(mOrdinary); }).GetCode());
  held.reset();
  EXPECT_EQ(ERROR_SENSOR_IN_USE, Refusal([&] { Take(mThird); }).GetCode()) << "the other account's turn";
  EXPECT_NO_THROW(Take(std::nullopt)) << "an administrator waits for no ordinary account";
  EXPECT_NO_THROW(Take(mOrdinary));
  EXPECT_EQ(ERROR_SENSOR_IN_USE, Refusal([&] { Take(mOrdinary); }).GetCode());
  EXPECT_TRUE(fmtest::WaitUntil([&] { return !Refusal([&] { Take(mOrdinary); }).HasLayers(); }, 20s))
      << "a refusal past the hold's bound";
}

// Every hold is bounded: without a finger for the hold's bound the
// operation ends with a time-out and the reader is free at once; a holder
// that does not answer for the answer bound is given up by the next taker.
// A holder that sees fingers keeps the reader past the hold's bound.
TEST_F(ReaderRule, AHoldIsBounded) {
  EnvSet noSeat("FENMARK_SEAT0", fmtest::MakeTempDir("seat") + "/none");
  EnvSet bounds("FENMARK_READER_BOUNDS", "1000,300");
  {
    auto held = Take(mOrdinary);
    const auto end = std::chrono::steady_clock::now() + 2500ms;
    while (std::chrono::steady_clock::now() < end) held->Use().FingerSeen();
    EXPECT_NO_THROW(held->Use()) << "fingers came";
    Error e;
    EXPECT_TRUE(fmtest::WaitUntil(
        [&] {
          e = Refusal([&] { held->Use(); });
          return e.HasLayers();
        },
        10s));
    EXPECT_EQ(ERROR_SENSOR_TIMEOUT, e.GetCode()) << Said(e);
    EXPECT_NE(std::string::npos,
              Said(e).find("No finger came to the fingerprint reader within 1 seconds: the operation ended "
                           "and the reader is free."))
        << Said(e);
    EXPECT_NO_THROW(Take(mThird)) << "free at once";
  }
  {
    auto silent = Take(mOrdinary);
    std::unique_ptr<sensordev::ReaderLease> next;
    EXPECT_TRUE(fmtest::WaitUntil([&] { return !Refusal([&] { next = Take(mThird); }).HasLayers(); }, 10s));
    const Error e = Refusal([&] { silent->Use(); });
    EXPECT_EQ(ERROR_SENSOR_TAKEN, e.GetCode()) << Said(e);
    EXPECT_NE(std::string::npos,
              Said(e).find("The reader was taken by another operation while this one did not answer."))
        << Said(e);
  }
}

// Where a seat tells who is at the reader, the reader serves the console's
// session and the logon screen (an administrator outside any session);
// another session's operation is refused at once, an administrator's too.
// Within the console's session the rule without a seat holds. When the
// console goes to another session, its operation takes the reader and the
// former holder ends.
TEST_F(ReaderRule, TheSeatServesThePersonAtTheConsole) {
  const std::string seat = fmtest::MakeTempDir("seat") + "/seat0";
  auto console = [&](int session) { std::ofstream(seat) << "ACTIVE=" << session << "\n"; };
  EnvSet seatFile("FENMARK_SEAT0", seat);
  EnvSet trust("FENMARK_TRUST_SESSION_ENV", "1");
  console(5);
  {
    EnvSet session("FENMARK_SESSION", "7");
    for (std::optional<uid_t> who : {std::optional<uid_t>(mOrdinary), std::optional<uid_t>()}) {
      const Error e = Refusal([&] { Take(who); });
      EXPECT_EQ(ERROR_SENSOR_NOT_CONSOLE, e.GetCode()) << Said(e);
      EXPECT_NE(
          std::string::npos,
          Said(e).find("The fingerprint reader serves the person at this computer's console (session 5); "
                       "an operation of session 7 cannot use it."))
          << Said(e);
    }
  }
  {
    EnvSet session("FENMARK_SESSION", "0");
    EXPECT_NO_THROW(Take(std::nullopt)) << "the logon screen";
  }
  EnvSet session("FENMARK_SESSION", "5");
  auto held = Take(mOrdinary);
  EXPECT_EQ(ERROR_SENSOR_IN_USE, Refusal([&] { Take(mThird); }).GetCode());
  console(8);
  EnvSet moved("FENMARK_SESSION", "8");
  auto next = Take(mThird);
  const Error e = Refusal([&] { held->Use(); });
  EXPECT_EQ(ERROR_SENSOR_TAKEN, e.GetCode()) << Said(e);
  EXPECT_NE(std::string::npos,
            Said(e).find("The reader was taken by the operation of the person at the console."))
      << Said(e);
  EXPECT_NO_THROW(next->Use());
}

}  // namespace

namespace {

// Real images where the shared sets are present: three impressions enrol a
// finger, the other impressions of it should verify, first impressions of
// other fingers should not. The rates are printed, not asserted.
TEST_F(DeviceTest, RealImageRates) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Under the thread sanitizer the matching of two real sets alone runs past
  // the timeout; the device's threads are the other tests' too.
  GTEST_SKIP() << "rates are measured in the optimised build";
#endif
  // A set that is missing is said in the skip at the end, after the others
  // were measured.
  std::string missing;
  for (const char* name : {"fvc2002-db1b", "swipe-16x8"}) {
    std::string why;
    const std::string dir = fmtest::FingerprintSet(name, &why);
    if (dir.empty()) {
      missing += std::string(missing.empty() ? "" : "; ") + name + ": " + why;
      continue;
    }
    auto image = [&](int finger, int impression) -> std::optional<sensorsim::Image> {
      const std::string path = dir + "/" + std::to_string(finger) + "_" + std::to_string(impression) + ".pgm";
      if (fmtest::ReadFile(path).empty()) return std::nullopt;
      return sensorsim::ReadPgmFile(path);
    };
    std::vector<int> fingers;
    for (int f = 1; f < 1000 && fingers.size() < 10; ++f)
      if (image(f, 1)) fingers.push_back(f);
    int enrolled = 0, genuine = 0, accepted = 0, impostor = 0, falseAccepted = 0;
    TheScript().captureLimit = 1;
    for (int f : fingers) {
      mSpool.Clear();
      mSet = FacePtr<ZerEd::TemplateSet>(BaseString("CID_ZerEd::TemplateSetVerImpl"), BaseString(""));
      for (int i = 1; i <= 8; ++i)
        if (auto im = image(f, i)) mSpool.PutFinger(*im, 1, false);
      TheScript().captureLimit = 8;
      auto cb = ModuleObject<Callback>::CreateObject(mSet, true, false);
      mDevice->Enroll(FacePtr<ZerEd::TemplateOperation>(cb), {});
      TheScript().captureLimit = 1;
      // What the enrolment left unused is verified.
      const sensorsim::Status left = mSpool.GetStatus();
      mSpool.Clear();
      if (mSet->GetCount() != 1) continue;
      ++enrolled;
      for (int i = 8 - int(left.queue.size()) + 1; i <= 8; ++i) {
        auto im = image(f, i);
        if (!im) continue;
        mSpool.PutFinger(*im, 1, false);
        ++genuine;
        if (Verify(true) == 0) ++accepted;
      }
      for (int other : fingers) {
        if (other == f) continue;
        mSpool.PutFinger(*image(other, 1), 1, false);
        ++impostor;
        if (Verify(true) == 0) ++falseAccepted;
      }
    }
    TheScript().captureLimit = 10;
    std::printf("%s: enrolled %d of %zu fingers; genuine %d of %d accepted; impostor %d of %d accepted\n",
                name, enrolled, fingers.size(), accepted, genuine, falseAccepted, impostor);
    // Loose bounds: the rates belong to the algorithm; a device that accepts
    // anyone, or nobody, is what these catch.
    EXPECT_GT(enrolled, 0) << name;
    EXPECT_GT(accepted, 0) << name;
    EXPECT_EQ(0, falseAccepted) << name;
  }
  if (!missing.empty()) GTEST_SKIP() << missing;
}

}  // namespace

namespace {

// The device's entry, and which node decides whether power-on logon is used.
TEST_F(DeviceTest, EntryAndPowerOnLogonSwitch) {
  FacePtr<Config::Manager> manager(BaseString("CID_Config::Manager"), BaseString(""));
  const std::vector<BaseString> paths = FacePtr<Config::SelfRegister>(mDevice)->Register(manager);
  ASSERT_EQ(2u, paths.size());
  EXPECT_STREQ("", paths[0].c_str());
  EXPECT_STREQ("/Device/Biometrics/Vorlane/Quillex", paths[1].c_str());
  Config::NodeInfo node = manager->GetNode(paths[1], 0);
  EXPECT_EQ(2u, node.data.EnumProperties().size());
  EXPECT_STREQ("CID_ZerEd::DeviceQxVerImpl", node.data.GetString(BaseString("ClassId")).c_str());
  EXPECT_STREQ("CID_DevQx::DevQxLock", node.data.GetString(BaseString("DeviceLock")).c_str());
  EXPECT_STREQ("Fingerprint reader", node.name.c_str());
  EXPECT_STREQ("", mDevice->GetName().c_str());

  std::unique_ptr<plat::NamedMutex> logon = plat::NamedMutex::Create("Global\\Kv4_LOGON_GLOBAL");
  ASSERT_TRUE(logon);
  Config::NodeInfo driver;
  driver.data.SetNumber(BaseString("CID_VrlQx::Device.Tbx_Logon"), 1);
  manager->SetNode(BaseString("/Driver/Biometrics/Vorlane"), driver);
  struct Case {
    int device;  // -1: no value in the device node
    uint32_t driverValue;
    bool expected;
  };
  for (const Case& c : {Case{0, 1, false}, Case{1, 0, true}, Case{-1, 1, true}, Case{-1, 0, false}}) {
    Config::NodeInfo d = manager->GetNode(paths[1], 0);
    if (c.device < 0) {
      d.data.Delete(BaseString("UseTbxLogon"));
    } else {
      d.data.SetNumber(BaseString("UseTbxLogon"), uint32_t(c.device));
    }
    manager->SetNode(paths[1], d);
    driver.data.SetNumber(BaseString("CID_VrlQx::Device.Tbx_Logon"), c.driverValue);
    manager->SetNode(BaseString("/Driver/Biometrics/Vorlane"), driver);
    EXPECT_EQ(c.expected, sensordev::UseTbxLogon()) << c.device << " " << c.driverValue;
  }
  logon.reset();
  EXPECT_FALSE(sensordev::UseTbxLogon());
  manager->DeleteNode(BaseString("/Device/Biometrics/Vorlane"));
  manager->DeleteNode(BaseString("/Driver/Biometrics/Vorlane"));
}

}  // namespace
