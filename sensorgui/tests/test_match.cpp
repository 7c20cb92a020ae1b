// The verification dialog inside the caption window, driven by a scripted
// servant on the virtual clock: match, fail and wait for the lift, hints,
// the extra buttons, servant errors, and the device-change event at close.
#include <cstring>
#include <memory>

#include "DlgMatch.h"
#include "SgTest.h"
#include "SimSensor.h"
#include "plat/named.h"
#include "plat/uitesthooks.h"

namespace {

using sensorgui::DlgMatchQxVerImpl;

// Runs the real verification dialog modally in a caption window against a fake servant, which
// answers from queued hints and results and records its calls. A test fills the queues, sets a
// hook, calls Run and then compares the recorded calls (C1 is a capture that answered 1, M a
// Match, R0 a result of 0) and their times on the virtual clock. The hook runs inside the servant
// call, once that call is recorded, so it can act on the open dialog. The derived fixture adds
// device notices and the named event they lead to.
class MatchTest : public SensorDialogTest<DlgMatchQxVerImpl, FakeMatchServant, ZerEd::MatchServant> {
 protected:
  int Run() override {
    FacePtr<CaptionDialog2> caption(BaseString("CID_CommonCaptionDialog"), BaseString(""));
    auto* dialog = mDialog.Get();
    // The driver gets a function that asks for the window, not a handle, because the window comes
    // up only within DoModal below.
    DriveClock([dialog] { return dialog->GetWindow(); });
    return caption->DoModal(FacePtr<ContentsDialog>(static_cast<ContentsDialog*>(mDialog.Get())), true);
  }
  // Reads the hint once the current step's painting is done.
  void ReadHintAtIdle(std::string* out) {
    // Reading right in the hook would be too early: the dialog shows the answer after the servant
    // call has returned. True ends the idle callback after one read. The string must live until
    // then, as the tests' locals do.
    plat::uitest::OnIdle([this, out] {
      *out = HintText();
      return true;
    });
  }
};

TEST_F(MatchTest, AMatchEndsTheDialogWithOne) {
  mServant->hints = {1, 0};
  // 101 makes the dialog ask again, 0 is the match. From the first capture to the end the run
  // takes 100 + 10 + 200 + 1000 = 1310 ms.
  mServant->results = {101, 0};
  std::string text;
  mServant->hook = [&](const std::string& op) {
    if (op == "R0") ReadHintAtIdle(&text);
  };
  EXPECT_EQ(1, Run());
  EXPECT_EQ("C1 C0 M R101 R0", mServant->Sequence());
  EXPECT_EQ("Finger matched.", text);
  EXPECT_EQ(100u, mServant->TimeOf("C0") - mServant->TimeOf("C1"));
  EXPECT_EQ(10u, mServant->TimeOf("R101") - mServant->TimeOf("C0"));
  EXPECT_EQ(200u, mServant->TimeOf("R0") - mServant->TimeOf("R101"));
  EXPECT_EQ(1000u, plat::UiClockNow() - mServant->TimeOf("R0")) << "the result shows for a second";
}

TEST_F(MatchTest, AFailedMatchWaitsForTheFingerToLift) {
  // A finger stays after a failed match: no new match until a capture said
  // "no finger".
  mServant->hints = {0, 0, 0, 1, 0};
  mServant->results = {5, 0};
  std::string text;
  mServant->hook = [&](const std::string& op) {
    if (op == "R5") ReadHintAtIdle(&text);
  };
  EXPECT_EQ(1, Run());
  // Only the first and the last of the five captures lead to an M. The two C0 after R5 are the
  // finger still lying there, and C1 is the lift that lets the next C0 match.
  EXPECT_EQ("C0 M R5 C0 C0 C1 C0 M R0", mServant->Sequence());
  EXPECT_EQ("Match failed.", text);
  EXPECT_EQ(2000u, mServant->TimeOf("C0", 1) - mServant->TimeOf("R5")) << "the result, then the wait";
}

TEST_F(MatchTest, ABadImageShowsItsHintForASecondAndCapturingGoesOn) {
  mServant->hints = {8, 1};
  std::string text;
  mServant->hook = [&](const std::string& op) {
    if (op == "C8") ReadHintAtIdle(&text);
    // 2 is the id of Cancel. The message is posted, not sent, so the step that called the servant
    // finishes before the dialog handles it.
    if (op == "C1") plat::PostMessage(Window(), plat::WM_COMMAND, 2, 0);
  };
  EXPECT_EQ(ERROR_CANCELLED, CodeOf([&] { Run(); }));
  EXPECT_EQ("Move left.", text);
  EXPECT_EQ(1000u, mServant->TimeOf("C1") - mServant->TimeOf("C8"));
}

TEST_F(MatchTest, ExtraButtonsEndTheDialogWithTheirIds) {
  mDialog->SetButtons({BaseString("Password"), BaseString("Token"), BaseString("Later")});
  std::vector<std::string> texts;
  std::vector<int> ids;
  mServant->hook = [&](const std::string&) {
    // Keeps a further servant call from gathering the buttons a second time.
    if (!ids.empty()) return;
    for (plat::HWND b : plat::uitest::Children(Window(), "Button")) {
      texts.push_back(plat::uitest::Text(b));
      ids.push_back(plat::GetDlgCtrlID(b));
    }
    // Ids count up from 20 in the order given to SetButtons, so 21 is "Token", and DoModal returns
    // the id of the button clicked.
    plat::uitest::Click(plat::GetDlgItem(Window(), 21));
  };
  EXPECT_EQ(21, Run());
  EXPECT_EQ((std::vector<std::string>{"Password", "Token", "Later", "Cancel"}), texts);
  EXPECT_EQ((std::vector<int>{20, 21, 22, 2}), ids);
}

// The caption window's close box is the dialog's Cancel, as its button is:
// the dialog ends cancelled and asks the servant nothing more.
TEST_F(MatchTest, TheCloseBoxCancelsAsTheCancelButtonDoes) {
  // Both functions look the window up when called, as there is none yet while the table is built.
  // The close box belongs to the caption window, the parent of the dialog's own window.
  const std::vector<std::pair<const char*, std::function<void()>>> ways = {
      {"Cancel button", [this] { plat::uitest::Click(plat::GetDlgItem(Window(), sensorgui::kCancelId)); }},
      {"close box", [this] { plat::uitest::Close(plat::GetParent(Window())); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.first);
    // gtest calls SetUp before the loop and TearDown after it as well, so both must bear being
    // repeated. Each way needs an empty call list, or the size check in the hook would miss the
    // first capture.
    SetUp();
    const std::function<void()>& cancel = way.second;
    mServant->hook = [&](const std::string&) {
      // The cancel comes while the dialog is still inside its first capture, so that step must not
      // go on to plan another.
      if (mServant->calls.size() == 1) cancel();
    };
    EXPECT_EQ(ERROR_CANCELLED, CodeOf([&] { Run(); }));
    EXPECT_EQ("C1", mServant->Sequence()) << "no step after the cancel";
    TearDown();
  }
}

TEST_F(MatchTest, AServantErrorComesOutOfTheCaptionWindow) {
  const Error gone(ERROR_SENSOR_NOT_CONNECTED, BaseString("The sensor is not connected."));
  mServant->hints = {1};
  // The fake keeps only a pointer, so the error object has to outlive Run.
  mServant->hook = [&](const std::string&) { mServant->failCapture = &gone; };
  EXPECT_EQ(ERROR_SENSOR_NOT_CONNECTED, CodeOf([&] { Run(); }));
}

TEST_F(MatchTest, HighContrastLeavesColoursAndFontsToTheSystem) { ExpectTheSystemsLookUnderHighContrast(); }

// Holds the other end of the named event that the dialog sets at its close if it noted a sensor
// change. Notices go straight to the dialog's window, so no real device is needed.
class DeviceWatchTest : public MatchTest {
 protected:
  void SetUp() override {
    MatchTest::SetUp();
    mEvent = plat::NamedEvent::Create(sensorgui::kChangeDeviceEvent, plat::EventReset::kAuto);
    ASSERT_TRUE(mEvent);
    // The event is found by name and could still be set from an earlier dialog's close.
    mEvent->Reset();
  }
  // The event resets itself when acquired, so a call that returns true also clears it and the next
  // returns false until it is set again.
  bool EventSet() { return mEvent->TryAcquire(); }
  // Hands the dialog a device-interface notice as the window system would.
  void SendInterface(uint32_t event, const std::string& path) {
    // The struct already has room for the name's first character, so adding the path's length
    // leaves space for the terminating zero. SendMessage returns after the notice is handled, so a
    // local buffer lives long enough.
    std::vector<char> buffer(sizeof(plat::DEV_BROADCAST_DEVICEINTERFACE) + path.size(), 0);
    auto* d = reinterpret_cast<plat::DEV_BROADCAST_DEVICEINTERFACE*>(buffer.data());
    d->dbcc_size = static_cast<uint32_t>(buffer.size());
    d->dbcc_devicetype = plat::DBT_DEVTYP_DEVICEINTERFACE;
    std::memcpy(d->dbcc_name, path.c_str(), path.size() + 1);
    plat::SendMessage(Window(), plat::WM_DEVICECHANGE, event, reinterpret_cast<plat::LPARAM>(d));
  }
  // This notice carries just a node number, no path: the dialog has to look up the device behind
  // it, so tests report the node first.
  void SendNode(uint32_t event, plat::DEVINST node) {
    plat::DEV_BROADCAST_DEVNODE d{sizeof d, plat::DBT_DEVTYP_DEVNODE, 0, node};
    plat::SendMessage(Window(), plat::WM_DEVICECHANGE, event, reinterpret_cast<plat::LPARAM>(&d));
  }
  // Runs the dialog, hands it what notices does, then cancels; whether the
  // dialog had noted a change before it closed.
  bool RunWith(const std::function<void()>& notices) {
    bool changed = false;
    // Starts as true so that a hook that never ran fails the check below.
    bool setWhileOpen = true;
    mServant->hook = [&](const std::string&) {
      if (mServant->calls.size() != 1) return;
      notices();
      changed = mDialog->DeviceChanged();
      setWhileOpen = EventSet();
      plat::PostMessage(Window(), plat::WM_COMMAND, 2, 0);
    };
    EXPECT_EQ(ERROR_CANCELLED, CodeOf([&] { Run(); }));
    EXPECT_FALSE(setWhileOpen) << "the event waits for the dialog's close";
    return changed;
  }
  std::unique_ptr<plat::NamedEvent> mEvent;
};

TEST_F(DeviceWatchTest, TheSensorsInterfaceInAnyCaseSetsTheEventOnceAtClose) {
  // An arrival and a removal, in lower and upper case and with both product ids, leave a single
  // signal.
  EXPECT_TRUE(RunWith([&] {
    SendInterface(plat::DBT_DEVICEARRIVAL, "\\\\?\\usb#vid_1f5e&pid_0a12#fmsim0001");
    SendInterface(plat::DBT_DEVICEREMOVECOMPLETE, "\\\\?\\USB#VID_1F5E&PID_0A11#FMSIM0001");
  }));
  EXPECT_TRUE(EventSet());
  EXPECT_FALSE(EventSet()) << "set once";
}

TEST_F(DeviceWatchTest, NoticesThatAreNotTheSensorsLeaveTheEventAlone) {
  plat::DEVINST broken = 0;
  plat::DEVINST other = 0;
  // The 10 is the node's problem number. It alone keeps this sensor from counting: the working
  // node in the next test has 0 there and is noted.
  ASSERT_TRUE(
      plat::ReportDeviceNodeChange(plat::DBT_DEVICEARRIVAL, "USB\\VID_1F5E&PID_0A11\\BROKEN", 10, &broken));
  ASSERT_TRUE(plat::ReportDeviceNodeChange(plat::DBT_DEVICEARRIVAL, "USB\\VID_046D&PID_C52B\\1", 0, &other));
  EXPECT_FALSE(RunWith([&] {
    SendInterface(plat::DBT_DEVICEARRIVAL, "\\\\?\\USB#VID_046D&PID_C52B#1");
    SendInterface(0x8001, "\\\\?\\USB#VID_1F5E&PID_0A11#FMSIM0001");  // a query, not a change
    SendNode(plat::DBT_DEVICEARRIVAL, broken);                        // the sensor with a problem
    SendNode(plat::DBT_DEVICEARRIVAL, other);
    SendNode(plat::DBT_DEVICEREMOVECOMPLETE, 0x7777);  // no such node
  }));
  EXPECT_FALSE(EventSet());
  // Takes both nodes out again, so that they do not stay behind for later tests.
  plat::ReportDeviceNodeChange(plat::DBT_DEVICEREMOVECOMPLETE, "USB\\VID_1F5E&PID_0A11\\BROKEN");
  plat::ReportDeviceNodeChange(plat::DBT_DEVICEREMOVECOMPLETE, "USB\\VID_046D&PID_C52B\\1");
}

TEST_F(DeviceWatchTest, AWorkingSensorNodeAndARealPlugReachTheDialog) {
  plat::DEVINST node = 0;
  ASSERT_TRUE(plat::ReportDeviceNodeChange(plat::DBT_DEVICEARRIVAL, "USB\\VID_1F5E&PID_0A12\\SN2", 0, &node));
  EXPECT_TRUE(RunWith([&] { SendNode(plat::DBT_DEVICEARRIVAL, node); }));
  EXPECT_TRUE(EventSet());
  plat::ReportDeviceNodeChange(plat::DBT_DEVICEREMOVECOMPLETE, "USB\\VID_1F5E&PID_0A12\\SN2");

  // A notice through the session's channel, as the simulated sensor sends
  // it when pulled out, reaches the registered dialog on its own.
  plat::SetVirtualClock(false);
  // The first run left its calls here. Without clearing them the size would not be 1 at the first
  // capture and the removal would not be reported.
  mServant->calls.clear();
  bool changed = false;
  mServant->hook = [&](const std::string&) {
    if (mServant->calls.size() == 1) {
      const plat::GUID imaging = {
          0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};
      plat::ReportDeviceInterfaceChange(plat::DBT_DEVICEREMOVECOMPLETE, imaging, sensorsim::InterfacePath());
    }
    // The notice may arrive some captures after it was sent, so each servant call looks again; the
    // flag makes the cancel go out once.
    if (mDialog->DeviceChanged() && !changed) {
      changed = true;
      plat::PostMessage(Window(), plat::WM_COMMAND, 2, 0);
    }
  };
  // Enough "no finger" answers to keep the dialog polling until the notice arrives: at 100 ms each
  // they would last 10000 s.
  mServant->hints.assign(100000, 1);
  // Opened directly, as Run would install the virtual clock's driver again.
  FacePtr<CaptionDialog2> caption(BaseString("CID_CommonCaptionDialog"), BaseString(""));
  EXPECT_EQ(ERROR_CANCELLED, CodeOf([&] {
              caption->DoModal(FacePtr<ContentsDialog>(static_cast<ContentsDialog*>(mDialog.Get())), true);
            }));
  EXPECT_TRUE(changed);
  EXPECT_TRUE(EventSet());
}

}  // namespace
