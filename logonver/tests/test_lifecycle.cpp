// The library's life as the logon front end drives it: start and stop, the
// logon states, the insertion and removal callbacks, a service that comes up
// late, and shutdown that never hangs.
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <thread>
#include "LogonTest.h"
#include "PersistentProperties.h"
#include "plat/atom.h"
#include "plat/named.h"
#include "plat/ui.h"

namespace lvtest {
namespace {

using logonver::State;

// The device module's test for a logon in progress.
bool MutexExists() { return plat::NamedMutex::Open(logonver::kGlobalMutexName) != nullptr; }

// Made for this account only: other accounts may see it exists, never hold it.
bool MutexOwnerOnly() {
  struct stat st;
  const std::string ref =
      plat::NamedObjectDirectory() + "/global.private." + std::to_string(geteuid()) + "/Kv4_LOGON_GLOBAL.ref";
  return stat(ref.c_str(), &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 0777) == 0600;
}

class Lifecycle : public LogonFixture {};

TEST_F(Lifecycle, InitializeHandsOutTheBackgroundWindowAndDeinitializeTakesEverythingBack) {
  logonver::WindowHandle first = 0;
  ASSERT_TRUE(Initialize(&RecordCallback, true, &first));
  ASSERT_NE(0u, first);
  EXPECT_EQ(logonver::kBackWindowClass, plat::GetClassName(first));
  EXPECT_FALSE(plat::IsWindowVisible(first));
  EXPECT_TRUE(MutexExists());
  EXPECT_TRUE(MutexOwnerOnly());
  EXPECT_NE(0, plat::FindAtom(logonver::kLogonAtom));
  EXPECT_EQ(0, plat::GlobalFindAtom(logonver::kLogonAtom)) << "the process's own atom, not the session's";
  // A second call only replaces the callback; a null out pointer is fine.
  EXPECT_TRUE(Initialize(&RecordCallback, false, nullptr));
  logonver::WindowHandle again = 0;
  EXPECT_TRUE(Initialize(&RecordCallback, false, &again));
  EXPECT_EQ(first, again);
  EXPECT_TRUE(logonver::GetBackWindow().GetDialUp());  // the first call's flag stays

  Deinitialize();
  EXPECT_FALSE(MutexExists());
  EXPECT_EQ(0, plat::FindAtom(logonver::kLogonAtom));
  EXPECT_FALSE(plat::IsWindow(first));
  EXPECT_FALSE(IsRasSelected());

  // A new start after a stop starts new threads and a new window.
  logonver::WindowHandle second = 0;
  ASSERT_TRUE(Initialize(&RecordCallback, false, &second));
  EXPECT_NE(0u, second);
  EXPECT_TRUE(plat::IsWindow(second));
}

TEST_F(Lifecycle, ALateServiceShowsWaitingForSystemServicesThenItsMessage) {
  Service().up = false;
  ASSERT_TRUE(Initialize(&RecordCallback, false, nullptr));
  ASSERT_TRUE(SetState(1, BaseString("%s")));
  EXPECT_NE(0u, logonver::GetBackWindow().GetWelcomeHandle());
  EXPECT_TRUE(Wait([] { return Shown() == logonver::kWaitingServicesText; })) << Shown();
  Service().up = true;
  EXPECT_TRUE(Wait([] { return Shown() == kMessage; })) << Shown();
  EXPECT_TRUE(Calls().Get().empty());
}

TEST_F(Lifecycle, OneInsertionGivesExactlyOneCallback5AndTheNextNeedsTheThreadEnabledAgain) {
  ASSERT_TRUE(Initialize(&RecordCallback, false, nullptr));
  ASSERT_TRUE(SetState(1, BaseString("%s")));
  FacePtr<FakeNotification> n = WaitingNotification();
  ASSERT_TRUE(n);
  EXPECT_NE(std::string::npos, n->lastParams.find("FORCE=1")) << n->lastParams;
  // The Welcome screen shown again while the thread waits (the front end
  // does so after an enrolment) does not make it wait twice.
  ASSERT_TRUE(SetState(1, BaseString("%s")));
  n->Fire(3);
  ASSERT_TRUE(Wait([] { return !Calls().Get().empty(); }));
  // A second insertion stays in the notification: the thread is quiet.
  n->Fire(3);
  EXPECT_EQ(0, n->waiting.load());
  EXPECT_EQ(std::vector<uint32_t>{logonver::kSasTokenInserted}, Calls().Get());
  // Welcome shown again (state 1) enables the thread, which then reports it.
  ASSERT_TRUE(SetState(1, BaseString("%s")));
  ASSERT_TRUE(Wait([] { return Calls().Get().size() == 2; }));
  EXPECT_EQ((std::vector<uint32_t>{logonver::kSasTokenInserted, logonver::kSasTokenInserted}), Calls().Get());
}

TEST_F(Lifecycle, AMessageChangeRefreshesTheTextAndADefaultTokenChangeRenewsTheNotification) {
  ASSERT_TRUE(Initialize(&RecordCallback, false, nullptr));
  ASSERT_TRUE(SetState(1, BaseString("Status: %s")));
  FacePtr<FakeNotification> first = WaitingNotification();
  ASSERT_TRUE(first);
  EXPECT_TRUE(Wait([] { return Shown() == std::string("Status: ") + kMessage; })) << Shown();
  {
    std::lock_guard<std::mutex> g(Service().lock);
    Service().info.SetString(BaseString("INMESSAGE"), BaseString("Token inserted"));
  }
  first->Fire(4);
  EXPECT_TRUE(Wait([] { return Shown() == "Status: Token inserted"; })) << Shown();
  // Code 4 enables the thread again: it waits in the same notification.
  EXPECT_TRUE(Wait([&] { return first->waiting == 1; }));
  first->Fire(2);
  EXPECT_TRUE(Wait([&] {
    FacePtr<FakeNotification> last = Service().LastNotification();
    return last && last != first;
  }));
  EXPECT_GE(first->cancels.load(), 1);
  EXPECT_TRUE(Calls().Get().empty());
}

TEST_F(Lifecycle, ARemovalGivesCallback6UnlessTokenRemoveIs0) {
  ASSERT_TRUE(Initialize(&RecordCallback, false, nullptr));
  PersistentProperties bag;
  bag.Open(BaseString(logonver::kLogonBag), false);
  bag.SetNumber(BaseString("TokenRemove"), 0);
  FacePtr<FakeNotification> removal = ModuleObject<FakeNotification>::CreateObject();
  State().outThread->SetObject(FacePtr<PassportNotification>(removal));
  State().outThread->Enable(true);
  ASSERT_TRUE(Wait([&] { return removal->waiting == 1; }));
  removal->Fire(2);
  // Once the thread waits again, the first removal has been decided.
  State().outThread->Enable(true);
  ASSERT_TRUE(Wait([&] { return removal->finished == 1 && removal->waiting == 1; }));
  bag.SetNumber(BaseString("TokenRemove"), 1);
  removal->Fire(2);
  ASSERT_TRUE(Wait([] { return !Calls().Get().empty(); }));
  EXPECT_EQ(std::vector<uint32_t>{logonver::kSasTokenRemoved}, Calls().Get());
  bag.Delete(BaseString("TokenRemove"));
}

TEST_F(Lifecycle, TheStatesSwitchTheWindowAndTheMutexAsTabled) {
  Service().up = false;
  ASSERT_TRUE(Initialize(&RecordCallback, true, nullptr));
  // 1 before the service shows the Welcome dialog with the dial-up box.
  ASSERT_TRUE(SetState(1, BaseString("%s")));
  EXPECT_EQ(1u, State().state.load());
  const plat::HWND welcome = logonver::GetBackWindow().GetWelcomeHandle();
  ASSERT_NE(0u, welcome);
  EXPECT_TRUE(plat::IsWindowVisible(welcome));
  EXPECT_TRUE(plat::IsWindowVisible(plat::GetDlgItem(welcome, logonver::kIdDialUp)));
  // 5 hides the Welcome dialog.
  ASSERT_TRUE(SetState(5, BaseString("%s")));
  EXPECT_FALSE(plat::IsWindowVisible(welcome));
  // 4 shows it again without the dial-up box.
  ASSERT_TRUE(SetState(4, BaseString("%s")));
  EXPECT_TRUE(plat::IsWindowVisible(welcome));
  EXPECT_FALSE(plat::IsWindowVisible(plat::GetDlgItem(welcome, logonver::kIdDialUp)));
  // 2 closes the logon mutex; CloseUser after it finds none to close.
  EXPECT_TRUE(MutexExists());
  ASSERT_TRUE(SetState(2, BaseString("%s")));
  EXPECT_FALSE(MutexExists());
  EXPECT_FALSE(plat::IsWindowVisible(welcome));
  CloseUser();
  EXPECT_FALSE(MutexExists());
  // A state outside 1 to 5 changes only the text and the state number.
  ASSERT_TRUE(SetState(6, BaseString("Six: %s")));
  EXPECT_EQ(6u, State().state.load());
  EXPECT_EQ(std::string("Six: ") + logonver::GetBackWindow().GetText().c_str(), Shown());
  EXPECT_FALSE(plat::IsWindowVisible(welcome));
  EXPECT_FALSE(IsRasSelected());
}

TEST_F(Lifecycle, DeinitializeNeverHangs) {
  // While the manager thread retries a missing service, and while the
  // insertion thread waits in its notification.
  for (bool up : {false, true}) {
    Service().up = up;
    ASSERT_TRUE(Initialize(&RecordCallback, false, nullptr));
    ASSERT_TRUE(SetState(1, BaseString("%s")));
    if (up)
      ASSERT_TRUE(WaitingNotification());
    else
      ASSERT_TRUE(Wait([] { return Shown() == logonver::kWaitingServicesText; }));
    std::atomic<bool> done{false};
    std::thread stopper([&] {
      Deinitialize();
      done = true;
    });
    EXPECT_TRUE(Wait([&] { return done.load(); })) << "service up: " << up;
    stopper.join();
    EXPECT_FALSE(MutexExists());
  }
}

TEST_F(Lifecycle, ThePassportListPutsTheDefaultFirstAndLeavesOutItsKey) {
  EXPECT_TRUE(GetPassportList(BaseString("")).empty());  // not connected
  EXPECT_FALSE(GetPassportSetInfo().inNotification);
  {
    std::lock_guard<std::mutex> g(Service().lock);
    Service().passports = {{BaseString("a"), BaseString("Local"), BaseString("l"), BaseString("K1")},
                           {BaseString("b"), BaseString("Server"), BaseString("s"), BaseString("K2")},
                           {BaseString("c"), BaseString("Copy"), BaseString("c"), BaseString("K2")}};
    Service().defaultPassport = {BaseString("REMOTE=1"), BaseString("Server"), BaseString("s"),
                                 BaseString("K2")};
    Service().info.SetNumber(BaseString("TOKENIN"), 1);
  }
  ASSERT_TRUE(Initialize(&RecordCallback, false, nullptr));
  ASSERT_TRUE(Wait([] { return logonver::TakeManager() != nullptr; }));
  const std::list<logonver::PassportListEntry> list = GetPassportList(BaseString(""));
  std::vector<std::string> keys;
  for (const auto& e : list) keys.emplace_back(e.key.c_str());
  EXPECT_EQ((std::vector<std::string>{"K2", "K1"}), keys);
  EXPECT_STREQ("Server", list.front().text1.c_str());
  const logonver::PassportSetInfo info = GetPassportSetInfo();
  EXPECT_TRUE(info.inNotification);
  EXPECT_FALSE(info.reserved);
  EXPECT_TRUE(info.tokenIn);
  EXPECT_STREQ("REMOTE=1", info.ident.c_str());
  EXPECT_FALSE(SetPassport(BaseString("K1"), BaseString("")));  // false also when it worked
  EXPECT_STREQ("K1", GetPassportList(BaseString("")).front().key.c_str());
}

}  // namespace
}  // namespace lvtest
