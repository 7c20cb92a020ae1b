// The dialog watch of a verification called inside the logon process: the
// logon process's dialog function (the host's stand-in) runs the invisible
// dialog; its secure-attention sequence ends the real caption window as
// cancelled, and the next verification is not cancelled by what is left.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "ClassManager.h"
#include "UvmFakes.h"
#include "UvmHost.h"
#include "fmtest.h"
#include "plat/msgbox.h"
#include "plat/named.h"
#include "plat/regkey.h"
#include "plat/uitest.h"
#include "plat/wait.h"
#include "uvmbridge/UvmFaces.h"
#include "uvmhost/WlxDialogs.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 30s;

// One verification on a thread of its own, as the logon process calls it
// while its secure-attention sequence arrives elsewhere.
class VerifyRun {
 public:
  VerifyRun(VerifyDataInGINAFn verify, uvm::GinaPtrs* ptrs)
      : mThread([this, verify, ptrs] {
          result = verify(0, u"alice", ptrs, &verified);
          mDone = true;
        }) {}
  ~VerifyRun() {
    if (mThread.joinable()) Finish();
  }
  // Waits for the end; a run that hangs (also one a failed check left
  // behind) is freed by the secure-attention sequence once its watch dialog
  // is up, before the failure is reported.
  bool Finish() {
    const bool ended = fmtest::WaitUntil([this] { return mDone.load(); }, kDeadline);
    if (!ended) {
      fmtest::WaitUntil([] { return uvmhost::RunningDialogs() > 0; }, kDeadline);
      uvmhost::SecureAttention();
    }
    mThread.join();
    return ended;
  }
  bool Done() const { return mDone; }

  uint32_t result = 99;
  int32_t verified = 7;

 private:
  std::atomic<bool> mDone{false};
  std::thread mThread;
};

class UvmWatch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    GetClassMgr()->Register(BaseString(fmtest::BinPath("resmanager.so").c_str()));
    GetClassMgr()->Register(BaseString(fmtest::BinPath("dlgkit.so").c_str()));
    const std::string fakes = fmtest::BinPath("uvmwatchfakes.so");
    GetClassMgr()->Register(BaseString(fakes.c_str()));
    void* fakeLib = dlopen(fakes.c_str(), RTLD_NOW);
    ASSERT_NE(nullptr, fakeLib) << dlerror();
    gState = reinterpret_cast<uvmtest::WatchStateFn>(dlsym(fakeLib, "UvmWatchFakeState"))();
    void* lib = dlopen(fmtest::BinPath("uvmbridge.so").c_str(), RTLD_NOW);
    ASSERT_NE(nullptr, lib) << dlerror();
    gVerify = reinterpret_cast<VerifyDataInGINAFn>(dlsym(lib, "VerifyDataInGINA"));
    gRegister = reinterpret_cast<VerifyDataInGINAFn>(dlsym(lib, "RegisterUserData"));
    ASSERT_TRUE(gVerify && gRegister);
  }
  void SetUp() override {
    gState->showCaption = true;
    gState->openError = 0;
    gState->onCall = nullptr;
    gState->captionThread = 0;
    gState->opens = 0;
    // Other parts of the logon process keep the event open, so that its
    // state outlives one call.
    mInterrupt = plat::NamedEvent::Create("KVCSSINTERRUPT", plat::EventReset::kManual);
    ASSERT_TRUE(mInterrupt);
    mInterrupt->Reset();
  }
  // The hooks may point at a test's locals.
  void TearDown() override { gState->onCall = nullptr; }
  bool Interrupted() { return plat::WaitForSingleObject(*mInterrupt, 0) == plat::WAIT_OBJECT_0; }

  // The contents of the caption window once it is up and the watch dialog
  // runs; 0 when that did not happen (or the run ended first).
  static plat::HWND WhenCaptionAndWatchAreUp(const VerifyRun& run) {
    plat::HWND contents = 0;
    fmtest::WaitUntil(
        [&] {
          if (run.Done()) return true;
          if (uvmhost::RunningDialogs() != 1) return false;
          for (plat::HWND top : plat::EnumThreadWindows(gState->captionThread)) {
            const plat::HWND ok = plat::uitest::Item(top, 1);
            if (plat::IsWindowVisible(top) && ok) contents = plat::GetParent(ok);
          }
          return contents != 0;
        },
        kDeadline);
    return run.Done() ? 0 : contents;
  }

  static uvmtest::WatchFakeState* gState;
  static VerifyDataInGINAFn gVerify;
  static VerifyDataInGINAFn gRegister;  // the same arguments
  std::unique_ptr<plat::NamedEvent> mInterrupt;
};
uvmtest::WatchFakeState* UvmWatch::gState = nullptr;
VerifyDataInGINAFn UvmWatch::gVerify = nullptr;
VerifyDataInGINAFn UvmWatch::gRegister = nullptr;

TEST_F(UvmWatch, SecureAttentionCancelsTheCaptionWindowAndTheNextVerificationStillRuns) {
  uvm::GinaPtrs ptrs = uvmhost::MakeGinaPtrs();
  {
    VerifyRun run(gVerify, &ptrs);
    ASSERT_NE(0U, WhenCaptionAndWatchAreUp(run)) << "caption window or watch dialog never came up";
    EXPECT_EQ(1U, uvmhost::SecureAttention());
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(uvm::kVerifyCancelled, run.result);
    EXPECT_EQ(0, run.verified);
    EXPECT_TRUE(Interrupted());  // what other dialogs of the logon process end on
    EXPECT_EQ(0U, uvmhost::RunningDialogs());
  }
  // The event still signalled from the secure attention must not end the
  // next call's caption window at once: it ends only when OK is pressed.
  VerifyRun run(gVerify, &ptrs);
  const plat::HWND contents = WhenCaptionAndWatchAreUp(run);
  EXPECT_FALSE(Interrupted());
  if (contents) plat::PostMessage(contents, plat::WM_COMMAND, plat::IDOK, 0);
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(uvm::kVerifyRan, run.result);
  EXPECT_EQ(1, run.verified);
  // A normal end leaves nothing signalled and no dialog running.
  EXPECT_FALSE(Interrupted());
  EXPECT_EQ(0U, uvmhost::RunningDialogs());
  EXPECT_EQ(2, gState->opens.load());
}

// The error display of a verification waits on the same event.
TEST_F(UvmWatch, SecureAttentionEndsTheErrorDisplay) {
  gState->openError = 0xE7290100;
  uvm::GinaPtrs ptrs = uvmhost::MakeGinaPtrs();
  VerifyRun run(gVerify, &ptrs);
  const bool shown = fmtest::WaitUntil(
      [&] {
        if (run.Done() || uvmhost::RunningDialogs() != 1) return run.Done();
        for (plat::HWND top : plat::EnumThreadWindows(gState->captionThread))
          if (plat::IsWindowVisible(top)) return true;
        return false;
      },
      kDeadline);
  ASSERT_TRUE(shown && !run.Done()) << "the error display never came up";
  EXPECT_EQ(1U, uvmhost::SecureAttention());
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(uvm::kVerifyFailedShown, run.result);
  EXPECT_EQ(0, run.verified);
}

// Registration runs the watch too: the dialog is up during its work and gone
// when it returns.
TEST_F(UvmWatch, RegistrationRunsTheWatchWhileItWorks) {
  std::atomic<bool> watched{false};
  gState->onCall = [&watched] {
    watched = fmtest::WaitUntil([] { return uvmhost::RunningDialogs() == 1; }, kDeadline);
  };
  uvm::GinaPtrs ptrs = uvmhost::MakeGinaPtrs();
  int32_t registered = 7;
  // The fake manager's creation is cancelled: nothing is shown.
  EXPECT_EQ(0xE7210002U, gRegister(0, u"alice", &ptrs, &registered));
  EXPECT_EQ(0, registered);
  EXPECT_TRUE(watched);
  EXPECT_EQ(0U, uvmhost::RunningDialogs());
  EXPECT_FALSE(Interrupted());
}

// The logon process shows the watch dialog late: after the export's work.
std::unique_ptr<plat::Event> gGate;
int LateDialogBoxParam(void* hWlx, void* hInst, const char* templateName, uint32_t owner, void* dlgProc,
                       intptr_t param) {
  const auto limit = static_cast<uint32_t>(std::chrono::milliseconds(kDeadline).count());
  if (plat::WaitForSingleObject(*gGate, limit) != plat::WAIT_OBJECT_0) return -1;
  return uvmhost::WlxDialogBoxParam(hWlx, hInst, templateName, owner, dlgProc, param);
}

TEST_F(UvmWatch, AnExportDoneBeforeTheWatchDialogIsUpWaitsForItThenEndsIt) {
  gGate = std::make_unique<plat::Event>(plat::EventReset::kManual);
  gState->showCaption = false;
  gState->onCall = [] { gGate->Set(); };
  uvm::GinaPtrs ptrs = uvmhost::MakeGinaPtrs();
  ptrs.WlxDialogBoxParam = &LateDialogBoxParam;
  VerifyRun run(gVerify, &ptrs);
  ASSERT_TRUE(run.Finish()) << "the export did not end the watch dialog";
  EXPECT_EQ(uvm::kVerifyRan, run.result);
  EXPECT_EQ(1, run.verified);
  EXPECT_EQ(0U, uvmhost::RunningDialogs());
  EXPECT_FALSE(Interrupted());
}

// A watch dialog the logon process refuses to show holds nothing up.
TEST_F(UvmWatch, AWatchDialogThatCannotBeShownDoesNotHoldTheExport) {
  gState->showCaption = false;
  char foreign = 0;
  uvm::GinaPtrs ptrs = uvmhost::MakeGinaPtrs();
  ptrs.mhWlxHandle = &foreign;  // not the provider's: it answers -1
  VerifyRun run(gVerify, &ptrs);
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(uvm::kVerifyRan, run.result);
  EXPECT_EQ(1, run.verified);
  EXPECT_FALSE(Interrupted());
}

// The host stand-in as the logon process's own module: it finds the plug-in
// by its registration and calls the export with the process's dialog
// function; the user's secure-attention sequence cancels the verification.
TEST(UvmHostInLogon, SecureAttentionCancelsTheHostsVerification) {
  plat::RegKey paths;  // where the host's class manager finds the classes
  ASSERT_EQ(0, paths.Create(plat::HKEY_LOCAL_MACHINE, "Software\\Orvane\\LibPaths", plat::KEY_ALL_ACCESS));
  const char* libs[] = {"resmanager.so", "dlgkit.so", "uvmwatchfakes.so"};
  for (const char* lib : libs) ASSERT_EQ(0, paths.WriteString(lib, fmtest::BinPath(lib)));
  ASSERT_EQ(0, uvmtest::Host({"register", fmtest::BinPath("uvmbridge.so")}));
  std::string out;
  EXPECT_EQ(0, uvmtest::Host({"logon-verify", "alice", "0", "--sas"}, &out));
  EXPECT_EQ("VerifyDataInGINA rc 2 result 0\n", out);
}

}  // namespace
