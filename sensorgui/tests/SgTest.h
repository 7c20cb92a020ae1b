#pragma once
// Shared pieces of the sensor dialog tests: registration of the resource
// manager (and of the common dialogs for the caption window), servants
// scripted by queues that log each call with the window system's time, and
// a driver that moves the virtual clock to each timer while a dialog runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "CountedObject.h"
#include "fmtest.h"
#include "plat/ui.h"
#include "plat/uitest.h"
#include "plat/uitesthooks.h"
#include "plat/wait.h"
#include "sensordev/SensorDevFaces.h"

inline void SgRegister() {
  static const bool done = [] {
    for (const char* lib : {"resmanager.so", "dlgkit.so"})
      GetClassMgr()->Register(BaseString(fmtest::BinPath(lib).c_str()));
    return true;
  }();
  (void)done;
}

// The front of a scripted queue, or what comes once it ran out.
template <class T>
T Pop(std::deque<T>& queue, T fallback) {
  if (queue.empty()) return fallback;
  const T front = queue.front();
  queue.pop_front();
  return front;
}

// One servant call: what, what it answered, and when.
struct Call {
  std::string op;
  uint32_t at;
};

// Capture answers from a queue (then "no finger"); every call is logged,
// and hook runs after each with the call's name.
class ScriptedCapture {
 public:
  std::deque<uint32_t> hints;
  std::vector<Call> calls;
  std::function<void(const std::string&)> hook;
  const Error* failCapture = nullptr;  // thrown by every Capture while set

  uint32_t NextHint() {
    if (failCapture) throw *failCapture;
    const uint32_t h = Pop<uint32_t>(hints, 1);
    Log("C" + std::to_string(h));
    return h;
  }
  void Log(const std::string& op) {
    calls.push_back(Call{op, plat::UiClockNow()});
    if (hook) hook(op);
  }
  // The calls' names joined by blanks.
  std::string Sequence() const {
    std::string s;
    for (const Call& c : calls) s += (s.empty() ? "" : " ") + c.op;
    return s;
  }
  // Time of the n-th call named op (0-based), or UINT32_MAX.
  uint32_t TimeOf(const std::string& op, size_t n = 0) const {
    for (const Call& c : calls) {
      if (c.op == op && n-- == 0) return c.at;
    }
    return UINT32_MAX;
  }
};

class FakeEnrollServant : public ZerEd::EnrollServant, public ScriptedCapture {
 public:
  using Faces = FaceList<ZerEd::EnrollServant>;
  std::deque<bool> accepts;      // then true
  std::deque<uint32_t> results;  // then 0
  uint32_t Capture(uint32_t*, uint32_t*) override { return NextHint(); }
  bool Accept() override {
    const bool a = Pop(accepts, true);
    Log(a ? "A" : "A-");
    return a;
  }
  void Enroll() override { Log("E"); }
  uint32_t GetEnrollResult() override {
    const uint32_t r = Pop<uint32_t>(results, 0);
    Log("R" + std::to_string(r));
    return r;
  }
};

class FakeMatchServant : public ZerEd::MatchServant, public ScriptedCapture {
 public:
  using Faces = FaceList<ZerEd::MatchServant>;
  std::deque<uint32_t> results;  // then 0
  uint32_t Capture(uint32_t*, uint32_t*) override { return NextHint(); }
  void Match() override { Log("M"); }
  uint32_t GetMatchResult() override {
    const uint32_t r = Pop<uint32_t>(results, 0);
    Log("R" + std::to_string(r));
    return r;
  }
};

// While a modal loop runs: moves the virtual clock to the next timer each
// time the loop is idle. A dialog still up after limit virtual
// milliseconds is cancelled, so a broken state machine fails the test
// instead of hanging it.
inline void DriveClock(std::function<plat::HWND()> dialog, uint32_t limit = 120000) {
  plat::SetVirtualClock(true);
  const uint32_t start = plat::UiClockNow();
  plat::uitest::OnIdle([dialog, start, limit] {
    const plat::HWND w = dialog();
    if (plat::UiClockNow() - start > limit && w) {
      ADD_FAILURE() << "the dialog did not end";
      plat::PostMessage(w, plat::WM_COMMAND, 2, 0);
      return true;
    }
    const uint32_t due = plat::NextTimerDue();
    plat::AdvanceVirtualClock(due == plat::INFINITE ? 10 : std::max<uint32_t>(due, 1));
    return false;
  });
}

// How a dialog colours and sets its hint (its last static): whether it
// answers the static's colour question (its white brush), and whether the
// static has the dialog's own font.
struct Look {
  bool ownBrush = false;
  bool dialogFont = false;
};
inline Look LookOf(plat::HWND dialog) {
  const auto statics = plat::uitest::Children(dialog, "Static");
  if (statics.empty()) return Look{};
  const plat::HWND text = statics.back();
  const plat::HDC dc = plat::GetDC(text);
  const plat::LRESULT brush = plat::SendMessage(dialog, plat::WM_CTLCOLORSTATIC, dc, text);
  plat::ReleaseDC(text, dc);
  return Look{brush != 0, plat::SendMessage(text, plat::WM_GETFONT, 0, 0) ==
                              plat::SendMessage(dialog, plat::WM_GETFONT, 0, 0)};
}
inline uint32_t CodeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return e.GetCode();
  }
  return 0;
}

// A dialog object with its scripted servant, fresh for each test; Run
// shows it modally on the virtual clock.
template <class DialogT, class ServantT, class ServantFace>
class SensorDialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SgRegister(); }
  void SetUp() override {
    plat::SetHighContrast(false);
    mServant = ModuleObject<ServantT>::CreateObject();
    mDialog = ModuleObject<DialogT>::CreateObject();
    mDialog->SetServant(FacePtr<BaseFace>(static_cast<ServantFace*>(mServant.Get())));
  }
  void TearDown() override {
    plat::uitest::ClearScripts();
    plat::SetVirtualClock(false);
  }
  virtual int Run() = 0;
  plat::HWND Window() const { return mDialog->GetWindow(); }
  std::string HintText() const {
    const auto statics = plat::uitest::Children(Window(), "Static");
    return statics.empty() ? "" : plat::uitest::Text(statics.back());
  }
  // Skinned, the hint is written on the dialog's white brush in the shared
  // font; under high contrast both are left to the system.
  void ExpectTheSystemsLookUnderHighContrast() {
    for (bool high : {false, true}) {
      SetUp();
      plat::SetHighContrast(high);
      Look look;
      mServant->hook = [&](const std::string&) {
        if (mServant->calls.size() != 1) return;
        look = LookOf(Window());
        plat::PostMessage(Window(), plat::WM_COMMAND, 2, 0);
      };
      EXPECT_EQ(ERROR_CANCELLED, CodeOf([&] { Run(); }));
      EXPECT_EQ(!high, look.ownBrush) << "high contrast " << high;
      EXPECT_EQ(high, look.dialogFont) << "high contrast " << high;
      TearDown();
    }
    plat::SetHighContrast(false);
  }

  FacePtr<ModuleObject<ServantT>> mServant;
  FacePtr<ModuleObject<DialogT>> mDialog;
};
