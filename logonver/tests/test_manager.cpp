// The library against the suite's own passport manager in this process:
// the status message it publishes (an instruction before any event), and its
// token events as callbacks.
#include <gtest/gtest.h>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>
#include "BackWindow.h"
#include "ClassManager.h"
#include "PassportManager.h"
#include "ServiceBinding.h"
#include "State.h"
#include "Threads.h"
#include "fmtest.h"
#include "logonver/LogonApi.h"
#include "plat/ui.h"
#include "plat/uidisplay.h"

extern "C" {
bool Initialize(logonver::LogonCallback callback, bool dialUp, logonver::WindowHandle* backWindow);
void Deinitialize();
bool SetState(uint32_t state, const BaseString& applicationText);
}

namespace {

constexpr auto kLimit = std::chrono::seconds(30);

std::mutex gLock;
std::vector<uint32_t> gCalls;

void Record(uint32_t sas) {
  std::lock_guard<std::mutex> g(gLock);
  gCalls.push_back(sas);
}

std::vector<uint32_t> Calls() {
  std::lock_guard<std::mutex> g(gLock);
  return gCalls;
}

std::string Shown() { return logonver::GetBackWindow().GetComposedText().c_str(); }

class RealManager : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("FENMARK_ADMIN", "1", 1);
    plat::UseOffscreenDisplay();
    for (const char* lib : {"passport.so", "cryptkit.so", "resmanager.so", "dlgkit.so", "config.so"})
      GetClassMgr()->Register(BaseString(fmtest::BinPath(lib).c_str()));
    lvtest::SetServiceBinding(BaseString(""));
  }
  void TearDown() override { Deinitialize(); }
};

// First here: the manager's status message outlives a test in this process.
TEST_F(RealManager, BeforeAnyTokenEventTheWelcomeDialogSaysToPlaceAFinger) {
  ASSERT_TRUE(Initialize(&Record, false, nullptr));
  ASSERT_TRUE(SetState(1, BaseString("%s")));
  EXPECT_TRUE(
      fmtest::WaitUntil([] { return Shown() == "Place your finger on the sensor to log on."; }, kLimit))
      << Shown();
  EXPECT_TRUE(plat::IsWindowVisible(logonver::GetBackWindow().GetWelcomeHandle()));
}

TEST_F(RealManager, ItsMessageIsShownAndOneInsertionGivesOneCallback5) {
  FacePtr<PassportManagerEvents> events(BaseString("CID_PassportManager"), BaseString(""));
  ASSERT_TRUE(Initialize(&Record, false, nullptr));
  ASSERT_TRUE(SetState(1, BaseString("%s")));
  ASSERT_TRUE(fmtest::WaitUntil([] { return logonver::TakeManager() != nullptr; }, kLimit));
  // The manager is known before the library's thread has opened its
  // notification, and an event goes only to notifications that exist: post
  // again until the message arrives.
  EXPECT_TRUE(fmtest::WaitUntil(
      [&] {
        if (Shown() == "Insert your card") return true;
        events->PostEvent(kPassportEventMessage, BaseString("Insert your card"));
        return false;
      },
      kLimit))
      << Shown();

  events->PostEvent(kPassportEventInserted, BaseString("PASSTYPE=LocalPassport;PASSPORT=User alice"));
  ASSERT_TRUE(fmtest::WaitUntil([] { return !Calls().empty(); }, kLimit));
  // The inserted token's ident waits for the logon dialog.
  EXPECT_STREQ("PASSTYPE=LocalPassport;PASSPORT=User alice",
               logonver::State().inThread->TakeParameters().c_str());
  // Welcome shown again: a later insertion gives the next callback.
  ASSERT_TRUE(SetState(1, BaseString("%s")));
  events->PostEvent(kPassportEventInserted, BaseString("PASSTYPE=LocalPassport;PASSPORT=User bob"));
  ASSERT_TRUE(fmtest::WaitUntil([] { return Calls().size() == 2; }, kLimit));
  EXPECT_EQ((std::vector<uint32_t>{logonver::kSasTokenInserted, logonver::kSasTokenInserted}), Calls());
}

}  // namespace
