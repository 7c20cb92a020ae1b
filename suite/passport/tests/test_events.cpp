// The token events in the manager's process: the insertion notification's
// results 1 to 4 and Cancel, events that arrive between two waits, and a
// passport's removal notification.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "Archive.h"
#include "ClassManager.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "PassportManager.h"
#include "fmtest.h"
#include "plat/account.h"
#include "plat/process.h"

using namespace std::chrono_literals;

namespace {

BaseString S(const char* s) { return BaseString(s); }

// Gives 0 when f returns normally, so a caller expecting a refusal compares with a code other than
// 0. An exception that is not an Error passes through and fails the test.
template <class F>
uint32_t CodeOf(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.GetCode();
  }
  return 0;
}

// What one wait gave: its return value and the parameter string as the wait left it, copied out
// because the string itself lives on the waiting thread.
struct Result {
  uint32_t code;
  std::string params;
};

// A wait on its own thread; params goes in as "FORCE=1".
std::future<Result> Wait(const FacePtr<PassportNotification>& n) {
  // The lambda holds its own pointer to the notification, so it lasts as long as the wait. A
  // future from std::async also blocks in its destructor until the thread ends, so every wait
  // started here must be ended by an event or a Cancel.
  return std::async(std::launch::async, [n] {
    BaseString params = S("FORCE=1");
    const uint32_t code = n->WaitForEvent(params);
    return Result{code, params.c_str()};
  });
}

class EventsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("FENMARK_ADMIN", "1", 1);
    for (const char* lib : {"passport.so", "cryptkit.so"})
      GetClassMgr()->Register(BaseString(fmtest::BinPath(lib).c_str()));
  }
  // GoogleTest constructs the fixture before it calls SetUp, so mManager already exists when the
  // directory of earlier tests' passports is removed.
  void SetUp() override { std::filesystem::remove_all(plat::DataRoot() + "/passport"); }
  FacePtr<PassportManager> mManager{S("CID_PassportManager"), S("")};
  // Another face of the same manager object; it is initialised from mManager and so must be
  // declared after it.
  FacePtr<PassportManagerEvents> mEvents{mManager};
};

TEST_F(EventsTest, TheInsertionNotificationAnswersEachEvent) {
  FacePtr<PassportNotification> n = mManager->CreateNotification();
  // With nothing posted yet, a wait of 0 comes back with no event instead of blocking.
  EXPECT_EQ(kPassportEventNone, n->InternalWaitForEvent(0));

  struct Case {
    uint32_t code;
    const char* text;
    const char* params;  // the parameter string afterwards
  };
  // Codes 1 and 2 leave the "FORCE=1" that went in; 3 and 4 replace it with the posted text. All
  // four cases use the one notification, so it must be ready for another wait after each answer.
  for (const Case& c :
       {Case{1, "", "FORCE=1"}, Case{2, "", "FORCE=1"},
        Case{3, "PASSTYPE=LocalPassport;PASSPORT=User alice", "PASSTYPE=LocalPassport;PASSPORT=User alice"},
        Case{4, "Insert your card", "Insert your card"}}) {
    std::future<Result> waiting = Wait(n);
    // The thread may not have reached WaitForEvent yet. That does no harm: an event posted before
    // the wait is kept for the notification.
    EXPECT_EQ(std::future_status::timeout, waiting.wait_for(0ms)) << "the wait blocks until an event";
    mEvents->PostEvent(c.code, S(c.text));
    ASSERT_EQ(std::future_status::ready, waiting.wait_for(60s)) << c.code;
    const Result r = waiting.get();
    EXPECT_EQ(c.code, r.code);
    EXPECT_EQ(c.params, r.params) << c.code;
  }
  // The status message is the type's "INMESSAGE" from then on.
  EXPECT_STREQ("Insert your card", mManager->GetPassportTypeInfo(S("")).GetString(S("INMESSAGE")).c_str());
  // 5 lies just past the four codes accepted above; any error will do here.
  EXPECT_NE(0u, CodeOf([&] { mEvents->PostEvent(5, S("")); }));
}

// Posing as the token hardware is an administrator's: a call served for
// another account is refused.
TEST_F(EventsTest, OnlyAnAdministratorPostsEvents) {
  // The effective user id plus one differs from the test's own account whoever runs it: 1 for
  // root, 1001 for 1000.
  plat::CallAs other(::geteuid() + 1);
  EXPECT_EQ(ERROR_PASSPORT_MODE, CodeOf([&] { mEvents->PostEvent(2, S("")); }));
  EXPECT_EQ(ERROR_PASSPORT_MODE, CodeOf([&] { mEvents->RemoveToken(S("PASSPORT=User alice")); }));
}

TEST_F(EventsTest, CancelEndsAWaitWithItsCodeAndMessage) {
  FacePtr<PassportNotification> n = mManager->CreateNotification();
  std::future<Result> waiting = Wait(n);
  n->Cancel(0, Binary());
  ASSERT_EQ(std::future_status::ready, waiting.wait_for(60s));
  EXPECT_EQ(0u, waiting.get().code);

  Binary message;
  {
    // The inner block ends the archive's life before message is handed to Cancel.
    WriteArchive archive(message);
    archive << S("Logon ended");
  }
  // The Cancel above ended one wait only; the same notification waits again and takes a new code,
  // this time with a text.
  waiting = Wait(n);
  n->Cancel(2, message);
  ASSERT_EQ(std::future_status::ready, waiting.wait_for(60s));
  const Result r = waiting.get();
  EXPECT_EQ(2u, r.code);
  EXPECT_EQ("Logon ended", r.params);
}

// A logon thread that cancels before its helper thread is waiting, or a
// token inserted while the page refreshes, must not be lost; every
// notification hears every event.
TEST_F(EventsTest, EventsBetweenWaitsAreKeptForEachNotification) {
  FacePtr<PassportNotification> first = mManager->CreateNotification();
  FacePtr<PassportManager> other(S("CID_PassportManager"), S(""));
  // Made by a second manager object, yet it must hear what is posted through the first one's
  // mEvents.
  FacePtr<PassportNotification> second = other->CreateNotification();
  // Two entries are now pending for first, this Cancel and then the insertion, and its waits must
  // answer them in that order: 0, then 3. The Cancel belongs to first alone, so second answers 3
  // straight away.
  first->Cancel(0, Binary());
  mEvents->PostEvent(3, S("PASSPORT=User bob"));
  std::future<Result> a = Wait(first);
  ASSERT_EQ(std::future_status::ready, a.wait_for(60s));
  EXPECT_EQ(0u, a.get().code);
  a = Wait(first);
  ASSERT_EQ(std::future_status::ready, a.wait_for(60s));
  EXPECT_EQ(3u, a.get().code);
  std::future<Result> b = Wait(second);
  ASSERT_EQ(std::future_status::ready, b.wait_for(60s));
  const Result r = b.get();
  EXPECT_EQ(3u, r.code);
  EXPECT_EQ("PASSPORT=User bob", r.params);
}

TEST_F(EventsTest, APassportsNotificationReportsItsRemoval) {
  // Neither passport is enrolled or stored; a created one is enough to make a removal
  // notification.
  FacePtr<Passport> alice =
      mManager->CreatePassport(nullptr, S("PASSTYPE=LocalPassport;PASSPORT=User alice"));
  FacePtr<Passport> bob = mManager->CreatePassport(nullptr, S("PASSTYPE=LocalPassport;PASSPORT=User bob"));
  FacePtr<PassportNotification> aliceGone(alice->CreateNotification());
  FacePtr<PassportNotification> bobGone(bob->CreateNotification());
  std::future<Result> waitingBob = Wait(bobGone);
  std::future<Result> waitingAlice = Wait(aliceGone);
  // The ident differs in case from the one alice was created with, and must still match hers and
  // not bob's.
  mEvents->RemoveToken(S("PASSTYPE=LocalPassport;PASSPORT=USER ALICE"));
  ASSERT_EQ(std::future_status::ready, waitingAlice.wait_for(60s));
  EXPECT_EQ(kPassportEventRemoved, waitingAlice.get().code);
  EXPECT_EQ(std::future_status::timeout, waitingBob.wait_for(0ms)) << "another passport's stays";
  // Besides checking Cancel on a removal notification, this lets bob's thread finish; otherwise
  // the destructor of waitingBob would block.
  bobGone->Cancel(0, Binary());
  ASSERT_EQ(std::future_status::ready, waitingBob.wait_for(60s));
  EXPECT_EQ(0u, waitingBob.get().code);
}

}  // namespace
