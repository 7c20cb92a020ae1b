// The wizard frame driven through scripted processes and pages: the exact
// call sequences of Next, Back, auto-advance and Finish over a pushed
// sub-process, Cancel refused and agreed, help, the steps view, a frame over
// its parent frame, and the ways a wizard ends.
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <memory>
#include "ClassManager.h"
#include "WizTest.h"
#include "WizardDialog.h"
#include "fmtest.h"
#include "linkedcore.h"
#include "plat/uishell.h"
#include "plat/uitest.h"

namespace {

using wiztest::Page;
using wiztest::Process;
using Log = std::vector<std::string>;

// Run is modal and returns when the wizard has ended, so whatever a user would do has to be handed
// to Script beforehand and happens at idle points inside Run. Script steps find the frame through
// the process that runs in it, post commands to its window and copy what they see into locals of
// the test, which are checked after Run. The scripted pages and processes write the calls they get
// into one shared log, so its order shows how the frame interleaves them. The fixture owns the
// pages and processes and hands out raw pointers.
constexpr uint32_t kPageError = 0xE7990601;  // an error of the tests' own pages

// The initializer of the function's static runs once per program, so the fixture and the
// FrameObject test can both call this without registering a library twice.
void Register() {
  static const bool done = [] {
    for (const char* lib : {"resmanager.so", "dlgkit.so"})
      GetClassMgr()->Register(BaseString(fmtest::BinPath(lib).c_str()));
    // The frames are the core's this program links.
    fmtest::ServeLinkedCore();
    return true;
  }();
  (void)done;
}

// Runs the steps in order, one per idle point of the modal loops, so that
// what a step posted is delivered before the next one looks: a step answers
// false until it could do its part.
void Script(std::vector<std::function<bool()>> steps) {
  auto shared = std::make_shared<std::vector<std::function<bool()>>>(std::move(steps));
  auto next = std::make_shared<size_t>(0);
  // The position moves on only when a step answers true; a step that answers false is tried again
  // at the next idle point. The callback itself answers true once the last step is done. It
  // outlives this call, so list and position are held by shared pointers.
  plat::uitest::OnIdle([shared, next] {
    if ((*shared)[*next]()) ++*next;
    return *next == shared->size();
  });
}

// Answers 0 while the process is not running, since it has a frame only within Run. GetWindow
// belongs to the face meant for pages, so the frame is asked for that face first.
plat::HWND FrameWindow(Process& p) {
  if (!p.Frame()) return 0;
  FacePtr<WizardDialogForPage> forPage(p.Frame());
  return forPage->GetWindow();
}

// The frame's object, the linked core's: its steps view and geometry are
// read directly.
const wiz::WizardDialogImpl* FrameOf(Process& p) {
  FacePtr<WizardDialogImplFace> impl;
  if (p.Frame()) impl.QueryFaceOrNull(p.Frame());
  EXPECT_TRUE(impl) << "not a frame of the linked core";
  return static_cast<const wiz::WizardDialogImpl*>(impl.Get());
}

// A scripted page has its name as its template title, and the frame's caption follows the page, so
// the caption tells which page is up. A hidden frame does not count, which matters when a second
// frame covers the first.
bool Showing(Process& p, const std::string& caption) {
  const plat::HWND frame = FrameWindow(p);
  return frame && plat::IsWindowVisible(frame) && plat::GetWindowText(frame) == caption;
}

plat::HWND Button(Process& p, int id) { return plat::GetDlgItem(FrameWindow(p), id); }

// The command goes through the message queue, so the frame handles it after the step has returned
// and not nested inside it. The result only says that the message was queued.
bool Post(Process& p, int command) {
  return plat::PostMessage(FrameWindow(p), plat::WM_COMMAND, static_cast<plat::WPARAM>(command), 0);
}

// Turns both ways out of Run into one number: 0 for a normal return, otherwise the code of the
// Error thrown. Other exceptions pass through and fail the test.
uint32_t RunCode(Process& p) {
  try {
    p.Run(0);
  } catch (const Error& e) {
    return e.GetCode();
  }
  return 0;
}

class FrameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Register(); }
  // A test that ended early may leave steps behind that refer to its locals; they must not run in
  // the next test's modal loop.
  void TearDown() override { plat::uitest::ClearScripts(); }

  // The id is what the page later answers from GetDialogId, and so it decides the page's help
  // context. The fixture keeps the reference; the caller's pointer is valid until the test is
  // over.
  Page* NewPage(const char* name, uint32_t id = 0) {
    auto page = ModuleObject<Page>::CreateObject(name, mLog, id);
    mPages.emplace_back(page);
    return page.Get();
  }
  Process* NewProcess(const char* name) {
    auto process = ModuleObject<Process>::CreateObject(name, mLog);
    mProcesses.emplace_back(process);
    return process.Get();
  }

  // Pages and processes keep a reference to this log. It is declared before the vectors that own
  // them, so it is destroyed after them.
  Log mLog;

 private:
  std::vector<FacePtr<ModuleObject<Page>>> mPages;
  std::vector<FacePtr<ModuleObject<Process>>> mProcesses;
};

// Entering S backwards puts its position at 2, one past its two pages, so Continue(-1) lands on
// S2. When S has no page left in the direction asked, its Continue answers false, S gets Step, and
// R continues in the same direction. A page left behind gets its Step only after the new page's
// OnEnter. Init and Initialize appear on the first visit only.
TEST_F(FrameTest, ARootAndAPushedSubProcessWalkWithTheExactSequence) {
  Process& r = *NewProcess("R");
  Process& s = *NewProcess("S");
  r.helpFile = "wiz.hlp";
  r.AddPage(NewPage("R1"));
  r.AddSub(&s);
  r.AddPage(NewPage("R2"));
  Page* s1 = NewPage("S1");
  s1->autoForward = true;  // steps on by itself going forward
  s.AddPage(s1);
  s.AddPage(NewPage("S2"));
  // Marks put the user's commands into the same log, so the expected list shows which calls each
  // command caused.
  auto mark = [&](const char* m) { mLog.push_back(std::string("--") + m); };
  std::string nextOnS2, nextOnR2, nextOnR1;
  // Each flag starts with the opposite of the value expected below, so a step that never ran makes
  // the test fail.
  bool backHiddenOnR1 = false, helpOnR1 = false, helpOnS2 = true, editFocused = false;
  Script({
      [&] {
        if (!Showing(r, "R1")) return false;
        backHiddenOnR1 = !plat::IsWindowVisible(Button(r, kIdcBtnBack));
        helpOnR1 = plat::IsWindowVisible(Button(r, kIdcBtnHelp));
        nextOnR1 = plat::GetWindowText(Button(r, kIdcBtnNext));
        editFocused = plat::GetDlgCtrlID(plat::GetFocus()) == wiztest::kEditId;
        mark("next");
        return Post(r, kIdcBtnNext);
      },
      [&] {
        // One Next leads from R1 to S2, because S1 steps on by itself when entered forwards. On
        // the way back S1 does stop, and the script waits for it there.
        if (!Showing(r, "S2")) return false;
        helpOnS2 = plat::IsWindowVisible(Button(r, kIdcBtnHelp));
        nextOnS2 = plat::GetWindowText(Button(r, kIdcBtnNext));
        mark("next");
        return Post(r, kIdcBtnNext);
      },
      [&] {
        if (!Showing(r, "R2")) return false;
        nextOnR2 = plat::GetWindowText(Button(r, kIdcBtnNext));
        mark("back");
        return Post(r, kIdcBtnBack);
      },
      [&] { return Showing(r, "S2") && (mark("back"), Post(r, kIdcBtnBack)); },
      [&] { return Showing(r, "S1") && (mark("back"), Post(r, kIdcBtnBack)); },
      [&] { return Showing(r, "R1") && (mark("back"), Post(r, kIdcBtnBack)); },
      [&] { return Showing(r, "R1") && (mark("next"), Post(r, kIdcBtnNext)); },
      [&] { return Showing(r, "S2") && (mark("next"), Post(r, kIdcBtnNext)); },
      [&] { return Showing(r, "R2") && (mark("finish"), Post(r, kIdcBtnNext)); },
  });
  // Back on R1 is also tried: R would move from position 0 to -1, so its Continue answers false, R
  // gets no Step and R1 stays up. Next on R2 fails the same way at the other end, but there R does
  // get its Step and the wizard finishes.
  EXPECT_EQ(0u, RunCode(r)) << "Finish on the last page of the root returns normally";

  // clang-format off
  const Log expected = {
      "R.Init", "R.OnEnter(1)", "R.Continue(1)", "R1.Initialize", "R1.OnEnter(1)",
      "--next", "R1.OnNext", "R.Continue(1)",
        "S.Init", "S.OnEnter(1)", "S.Continue(1)", "S1.Initialize", "S1.OnEnter(1)", "R1.Step(1)",
        "S1.OnAutoAdvance(1)",
        "S1.OnNext", "S.Continue(1)", "S2.Initialize", "S2.OnEnter(1)", "S1.Step(1)",
      "--next", "S2.OnNext", "S.Continue(1)", "S.Step(1)", "R.Continue(1)", "R2.Initialize", "R2.OnEnter(1)",
        "S2.Step(1)",
      "--back", "R2.OnBack", "R.Continue(-1)", "S.OnEnter(-1)", "S.Continue(-1)", "S2.OnEnter(-1)",
        "R2.Step(-1)",
      "--back", "S2.OnBack", "S.Continue(-1)", "S1.OnEnter(-1)", "S2.Step(-1)",
      "--back", "S1.OnBack", "S.Continue(-1)", "S.Step(-1)", "R.Continue(-1)", "R1.OnEnter(-1)", "S1.Step(-1)",
      "--back", "R1.OnBack", "R.Continue(-1)",
      "--next", "R1.OnNext", "R.Continue(1)", "S.OnEnter(1)", "S.Continue(1)", "S1.OnEnter(1)", "R1.Step(1)",
        "S1.OnAutoAdvance(1)", "S1.OnNext", "S.Continue(1)", "S2.OnEnter(1)", "S1.Step(1)",
      "--next", "S2.OnNext", "S.Continue(1)", "S.Step(1)", "R.Continue(1)", "R2.OnEnter(1)", "S2.Step(1)",
      "--finish", "R2.OnNext", "R.Continue(1)", "R.Step(1)",
  };
  // clang-format on
  EXPECT_EQ(expected, mLog);
  EXPECT_TRUE(backHiddenOnR1) << "every process is on its first page";
  EXPECT_TRUE(helpOnR1) << "the root has a help file";
  EXPECT_FALSE(helpOnS2) << "the sub-process on top has none";
  EXPECT_TRUE(editFocused) << "the page's first tab stop has the focus";
  EXPECT_EQ("&Next >", nextOnR1);
  // S2 is the last entry of S, but R stands at entry 1 of 0 to 2. The button reads Finish only
  // when every process on the stack is at its end, as on R2.
  EXPECT_EQ("&Next >", nextOnS2) << "the sub-process ends, the root does not";
  EXPECT_EQ("&Finish", nextOnR2);
  EXPECT_TRUE(s1->buttonsHiddenInAutoAdvance);
}

// Cancel asks the page first and then the processes from the top of the stack down, stopping at
// the first refusal. A process that agreed before the refusal is already off the stack, though its
// page still shows.
TEST_F(FrameTest, CancelRefusedByAPageAskesNoProcessAndRefusedByAProcessKeepsTheRest) {
  Process& r = *NewProcess("R");
  Process& s = *NewProcess("S");
  r.AddPage(NewPage("R1"));
  r.AddSub(&s);
  Page* s1 = NewPage("S1");
  s.AddPage(s1);
  Log afterPageRefused, afterRootRefused;
  bool openAfterRootRefused = false;
  Script({
      [&] { return Showing(r, "R1") && Post(r, kIdcBtnNext); },
      [&] {
        if (!Showing(r, "S1")) return false;
        // Drops the calls of the walk to S1, so that the log holds only what the Cancel causes.
        mLog.clear();
        s1->allowCancel = false;
        return Post(r, plat::IDCANCEL);
      },
      [&] {
        // No wait is needed here: the Cancel posted by the step before has been handled by this
        // idle point, and the log holds its calls.
        afterPageRefused = mLog;
        mLog.clear();
        s1->allowCancel = true;
        r.allowCancel = false;
        return Post(r, plat::IDCANCEL);
      },
      [&] {
        afterRootRefused = mLog;
        openAfterRootRefused = Showing(r, "S1");
        mLog.clear();
        r.allowCancel = true;
        return Post(r, plat::IDCANCEL);
      },
  });
  EXPECT_EQ(ERROR_CANCELLED, RunCode(r));
  EXPECT_EQ(Log{"S1.QueryCancel"}, afterPageRefused) << "no process is asked";
  EXPECT_EQ((Log{"S1.QueryCancel", "S.OnCancel", "R.OnCancel"}), afterRootRefused);
  EXPECT_TRUE(openAfterRootRefused);
  // The third Cancel no longer reaches S, which agreed to the second one, but S1 is still the
  // current page and is asked again.
  EXPECT_EQ((Log{"S1.QueryCancel", "R.OnCancel"}), mLog) << "the sub-process that agreed was popped";
}

TEST_F(FrameTest, HelpGoesToTheProcessesFileWithThePagesContextAndIsHiddenWithoutOne) {
  Process& r = *NewProcess("R");
  Process& s = *NewProcess("S");
  r.helpFile = "wiz.hlp";
  Page* r1 = NewPage("R1", 4711);
  r.AddPage(r1);
  r.AddSub(&s);
  s.AddPage(NewPage("S1", 4712));
  plat::ClearHelpRequests();
  std::vector<plat::HelpRequest> onRoot;
  bool helpShownOnRoot = false, helpShownOnSub = true, nextHiddenByPage = false;
  std::string caption;
  Script({
      [&] {
        if (!Showing(r, "R1")) return false;
        helpShownOnRoot = plat::IsWindowVisible(Button(r, kIdcBtnHelp));
        // Help is requested twice, by the button and by the help message, and both must lead to
        // the same file and context. That is why two records are expected.
        Post(r, kIdcBtnHelp);
        return plat::PostMessage(FrameWindow(r), plat::WM_HELP, 0, 0);
      },
      [&] {
        onRoot = plat::RecordedHelpRequests();
        plat::ClearHelpRequests();
        // A page's own button changes outlive its UpdateButtons calls.
        r1->GetDialog()->ShowNext(false);
        // UpdateButtons works out the buttons anew from the processes, but a button the page has
        // hidden stays hidden.
        r1->GetDialog()->UpdateButtons();
        nextHiddenByPage = !plat::IsWindowVisible(Button(r, kIdcBtnNext));
        r1->GetDialog()->SetText(BaseString("Renamed"));
        caption = plat::GetWindowText(FrameWindow(r));
        // The command is posted to the frame and not clicked, so it moves on although the Next
        // button is hidden. The caption is no longer R1 by now, so the next step waits for S1.
        return Post(r, kIdcBtnNext);
      },
      [&] {
        if (!Showing(r, "S1")) return false;
        helpShownOnSub = plat::IsWindowVisible(Button(r, kIdcBtnHelp));
        // Sent although the Help button is hidden, to show that the message alone does not open
        // help either. The records were cleared before, so the list must still be empty at the
        // end.
        plat::PostMessage(FrameWindow(r), plat::WM_HELP, 0, 0);
        return Post(r, kIdcBtnNext);
      },
  });
  EXPECT_EQ(0u, RunCode(r));
  EXPECT_TRUE(helpShownOnRoot);
  ASSERT_EQ(2u, onRoot.size());
  for (const plat::HelpRequest& h : onRoot) {
    EXPECT_EQ("wiz.hlp", h.file);
    EXPECT_EQ(plat::HELP_CONTEXT, h.command);
    // The context is the page's dialog id plus 0x20000, here 131072 + 4711 = 135783.
    EXPECT_EQ(0x20000u + 4711u, h.data);
  }
  EXPECT_TRUE(nextHiddenByPage);
  EXPECT_EQ("Renamed", caption);
  EXPECT_FALSE(helpShownOnSub);
  EXPECT_TRUE(plat::RecordedHelpRequests().empty()) << "the sub-process has no help file";
}

// R asks for step 99 of 10, which is cut to index 9. S asks for step 0 while it is stacked on R,
// and that must leave the view as it is.
TEST_F(FrameTest, TheStepsViewScrollsToTheCurrentStepAndASubProcessCannotMoveIt) {
  Process& r = *NewProcess("R");
  Process& s = *NewProcess("S");
  for (int i = 0; i < 10; ++i) r.steps.emplace_back(("Step " + std::to_string(i)).c_str());
  r.currentStep = 99;  // beyond the list: the last step
  s.currentStep = 0;
  r.AddPage(NewPage("R1"));
  r.AddSub(&s);
  s.AddPage(NewPage("S1"));
  int fit = 0, firstOnRoot = -1, currentOnRoot = -1, currentOnSub = -1;
  Script({
      [&] {
        if (!Showing(r, "R1")) return false;
        const wiz::StepsView& v = FrameOf(r)->GetStepsView();
        fit = v.GetFit();
        firstOnRoot = v.GetFirstVisible();
        currentOnRoot = v.GetCurrent();
        return Post(r, kIdcBtnNext);
      },
      [&] {
        if (!Showing(r, "S1")) return false;
        currentOnSub = FrameOf(r)->GetStepsView().GetCurrent();
        return Post(r, plat::IDCANCEL);
      },
  });
  EXPECT_EQ(ERROR_CANCELLED, RunCode(r));
  // The scroll check means something only if some but not all of the ten steps fit, so the test
  // stops here otherwise.
  ASSERT_GT(fit, 0);
  ASSERT_LT(fit, 10);
  EXPECT_EQ(9, currentOnRoot);
  // If 4 steps fit, the first visible one is 10 - 4 = 6, and steps 6 to 9 are in view.
  EXPECT_EQ(10 - fit, firstOnRoot) << "the last steps are in view";
  EXPECT_EQ(9, currentOnSub) << "SetCurrentStep of a stacked sub-process does nothing";
}

TEST_F(FrameTest, TheFrameFitsThePageAndPlacesItInThePageArea) {
  Process& r = *NewProcess("R");
  r.AddPage(NewPage("R1"));
  plat::RECT pageInFrame{}, inner{};
  plat::SIZE client{0, 0}, layoutClient{0, 0};
  // The divisor starts at 1, so the remainder taken at the end is defined even if the step never
  // ran.
  plat::POINT grid{0, 1};  // mod, div
  Script({[&] {
    if (!Showing(r, "R1")) return false;
    const plat::HWND frame = FrameWindow(r);
    // The focus is in the page's edit box, so the parent of the focused window is the page.
    const plat::HWND page = plat::GetParent(plat::GetFocus());
    pageInFrame = dlg::ChildRect(page);
    const wiz::FrameLayout& layout = FrameOf(r)->GetLayout();
    inner = layout.inner;
    layoutClient = layout.client;
    grid = plat::POINT{layout.rightMod, layout.rightDiv};
    plat::RECT cr{};
    plat::GetClientRect(frame, &cr);
    client = plat::SIZE{cr.right, cr.bottom};
    return Post(r, kIdcBtnNext);
  }});
  EXPECT_EQ(0u, RunCode(r));
  EXPECT_EQ(inner.left, pageInFrame.left);
  EXPECT_EQ(inner.top, pageInFrame.top);
  EXPECT_EQ(inner.right, pageInFrame.right);
  EXPECT_EQ(inner.bottom, pageInFrame.bottom);
  EXPECT_EQ(layoutClient.cx, client.cx);
  EXPECT_EQ(layoutClient.cy, client.cy);
  // The right edge is held to a grid given by the layout: with a divisor of 8 and a remainder of
  // 2, an edge at 402 would fit, as 402 % 8 = 2.
  EXPECT_EQ(grid.x, inner.right % grid.y) << "(left band + page width) mod div = mod";
}

// The inner Run is called from a message handler of the outer page, so two modal loops are nested.
// The one script goes on in whichever loop is idle, which lets its steps act on both frames.
TEST_F(FrameTest, AFrameStartedFromAFrameCoversItsParentAndRestoresItWhereItEnded) {
  Process& outer = *NewProcess("O");
  Process& inner = *NewProcess("I");
  Page* o1 = NewPage("O1");
  outer.AddPage(o1);
  Page* i1 = NewPage("I1");
  inner.AddPage(i1);
  uint32_t innerCode = 0;
  // The inner wizard's error has to be caught here. If it left the handler, the outer frame would
  // take it as a failure of its own page and cancel the outer wizard too.
  o1->onCommand = [&] {
    try {
      inner.Run(FrameWindow(outer));
    } catch (const Error& e) {
      innerCode = e.GetCode();
    }
  };
  plat::RECT outerAtStart{}, innerAtStart{}, outerAtEnd{};
  bool outerHidden = false, outerBack = false;
  const int dx = 30, dy = 20;
  Script({
      [&] {
        if (!Showing(outer, "O1")) return false;
        plat::GetWindowRect(FrameWindow(outer), &outerAtStart);
        // Goes to the page's window, not the frame's, because the page's own message handler runs
        // onCommand.
        return plat::PostMessage(o1->GetWindow(), plat::WM_COMMAND, wiztest::kThrowCommand, 0);
      },
      [&] {
        // Waits until the inner page is up and the outer frame is gone, so the rectangle read next
        // is the inner frame's place before the script moves it.
        if (!Showing(inner, "I1") || plat::IsWindowVisible(FrameWindow(outer))) return false;
        outerHidden = true;
        plat::GetWindowRect(FrameWindow(inner), &innerAtStart);
        plat::SetWindowPos(FrameWindow(inner), 0, innerAtStart.left + dx, innerAtStart.top + dy, 0, 0,
                           plat::SWP_NOSIZE | plat::SWP_NOZORDER);
        // The page's private message ends the wizard through its frame.
        return plat::PostMessage(i1->GetWindow(), kWizardPageCancelMessage, 0, 0);
      },
      [&] {
        // Still 0 while the inner Run is going on. Its cancel sets a code other than 0, which
        // tells that the inner frame has ended and the outer one can be looked at.
        if (innerCode == 0) return false;
        outerBack = plat::IsWindowVisible(FrameWindow(outer));
        plat::GetWindowRect(FrameWindow(outer), &outerAtEnd);
        return Post(outer, kIdcBtnNext);
      },
  });
  EXPECT_EQ(0u, RunCode(outer));
  EXPECT_EQ(outerAtStart.left, innerAtStart.left);
  EXPECT_EQ(outerAtStart.top, innerAtStart.top);
  EXPECT_TRUE(outerHidden);
  EXPECT_EQ(ERROR_CANCELLED, innerCode);
  EXPECT_TRUE(outerBack) << "the parent wizard came back";
  // If the outer frame began at 100, the inner one opens at 100, is moved to 130, and the outer
  // one comes back at 130. Only the position is taken over; the width stays the outer frame's own.
  EXPECT_EQ(innerAtStart.left + dx, outerAtEnd.left) << "where the inner frame ended";
  EXPECT_EQ(innerAtStart.top + dy, outerAtEnd.top);
  EXPECT_EQ(outerAtStart.right - outerAtStart.left, outerAtEnd.right - outerAtEnd.left) << "its own size";
}

// The owner here is a plain window without the frame's mark, so it must be neither hidden nor
// moved, unlike a parent frame.
TEST_F(FrameTest, AFrameOverAnOrdinaryOwnerIsCentredAndLeavesTheOwnerAlone) {
  Process& r = *NewProcess("R");
  r.AddPage(NewPage("R1"));
  const plat::HWND owner = plat::CreateWindowEx(0, "STATIC", "Owner", plat::WS_POPUP | plat::WS_VISIBLE, 100,
                                                100, 800, 600, 0, 0, nullptr, nullptr);
  ASSERT_NE(0u, owner);
  plat::RECT frame{};
  bool ownerVisible = false;
  Script({[&] {
    if (!Showing(r, "R1")) return false;
    plat::GetWindowRect(FrameWindow(r), &frame);
    ownerVisible = plat::IsWindowVisible(owner);
    return Post(r, kIdcBtnNext);
  }});
  // Run is called directly because an owner has to be passed; an Error thrown here would fail the
  // test.
  r.Run(owner);
  EXPECT_TRUE(ownerVisible);
  EXPECT_TRUE(plat::IsWindowVisible(owner));
  plat::RECT ownerAfter{};
  plat::GetWindowRect(owner, &ownerAfter);
  EXPECT_EQ(100, ownerAfter.left) << "the owner is not moved";
  EXPECT_EQ(100, ownerAfter.top);
  // Centred on the owner with its first size; the first page then grew it
  // to the right and down.
  EXPECT_GT(frame.left, 100);
  EXPECT_GT(frame.top, 100);
  // The owner spans 100 to 900 across and 100 to 700 down, so its centre is at 500, 400. A centred
  // frame has its top left corner above and to the left of that point.
  EXPECT_LT(frame.left, 500);
  EXPECT_LT(frame.top, 400);
  plat::DestroyWindow(owner);
}

// An error from a page's message handler is shown in a box, and the wizard then ends as cancelled,
// so Run reports ERROR_CANCELLED and not the page's own code. Errors from OnCancel or OnHelp reach
// the caller with their code instead.
TEST_F(FrameTest, APageThatThrowsShowsTheErrorAndCancelsTheWizard) {
  Process& r = *NewProcess("R");
  Page* r1 = NewPage("R1");
  r.AddPage(r1);
  r1->onCommand = [] { throw Error(kPageError, BaseString("The page failed.")); };
  std::string shownText;
  Script({
      [&] {
        return Showing(r, "R1") &&
               plat::PostMessage(r1->GetWindow(), plat::WM_COMMAND, wiztest::kThrowCommand, 0);
      },
      [&] {
        const plat::HWND box = plat::uitest::FindTopLevel("Fenmark fingerprint software");
        // The box appears only after the posted command has been handled, and it runs its own
        // modal loop, in which this step is tried again until the box is visible.
        if (!box || !plat::IsWindowVisible(box)) return false;
        shownText = plat::GetDlgItemText(box, 1002);
        return plat::PostMessage(box, plat::WM_COMMAND, plat::IDOK, 0);
      },
  });
  EXPECT_EQ(ERROR_CANCELLED, RunCode(r));
  EXPECT_NE(std::string::npos, shownText.find("The page failed.")) << shownText;
}

TEST_F(FrameTest, HowAWizardEnds) {
  // Registering the same name gives the same message number, so the frame recognises the message
  // posted here.
  const uint32_t interrupt = plat::RegisterWindowMessage(kWizardInterruptMessage);
  struct Case {
    const char* what;
    std::function<bool(Process&)> action;  // at the first page; null: none
    uint32_t cancelError;                  // of the process's OnCancel
    uint32_t helpError;                    // of the page's OnHelp
    uint32_t code;
  };
  // clang-format off
  const Case cases[] = {
      {"interrupt message", [&](Process& p) { return plat::PostMessage(FrameWindow(p), interrupt, 0, 0); },
       0, 0, ERROR_CANCELLED},
      {"close box", [](Process& p) { return plat::uitest::Close(FrameWindow(p)); }, 0, 0, ERROR_CANCELLED},
      {"a process's error on Cancel", [](Process& p) { return Post(p, plat::IDCANCEL); }, kPageError, 0,
       kPageError},
      {"a page's error on Help", [](Process& p) { return Post(p, kIdcBtnHelp); }, 0, kPageError, kPageError},
      {"no page at all", nullptr, 0, 0, ERROR_WIZARD_NO_PAGE},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Each case gets a process and page of its own, so no position or error setting is carried
    // over from the case before.
    Process& r = *NewProcess("R");
    r.cancelError = c.cancelError;
    // Without a page the first Continue answers false at once. The wizard ends before any page
    // could show, so there is nothing for a script to do.
    if (c.action) {
      Page* r1 = NewPage("R1");
      r1->helpError = c.helpError;
      r.AddPage(r1);
      auto action = c.action;
      Script({[&r, action] { return Showing(r, "R1") && action(r); }});
    }
    EXPECT_EQ(c.code, RunCode(r)) << c.what;
    EXPECT_FALSE(r.Frame()) << c.what << ": the frame is released";
    // TearDown runs only after the last case, so scripts are cleared here between runs.
    plat::uitest::ClearScripts();
  }
}

// The same process runs twice. OnEnter sets its position back to the start in each run, while Init
// and the page's Initialize happen in the first run only.
TEST_F(FrameTest, EveryRunHasItsOwnFrameAndInitRunsOnce) {
  Process& r = *NewProcess("R");
  r.AddPage(NewPage("R1"));
  for (int run = 0; run < 2; ++run) {
    Script({[&] { return Showing(r, "R1") && Post(r, kIdcBtnNext); }});
    EXPECT_EQ(0u, RunCode(r));
  }
  EXPECT_EQ(1, std::count(mLog.begin(), mLog.end(), "R.Init"));
  EXPECT_EQ(1, std::count(mLog.begin(), mLog.end(), "R1.Initialize"));
  EXPECT_EQ(2, std::count(mLog.begin(), mLog.end(), "R.OnEnter(1)"));
}

TEST(FrameObject, AnswersItsTwoFacesButNotItsDialog) {
  Register();
  FacePtr<BaseFace> a =
      CreateInstance(BaseString(""), BaseString("CID_WizardDialog"), BaseString("IID_WizardDialog"));
  FacePtr<BaseFace> b =
      CreateInstance(BaseString(""), BaseString("CID_WizardDialog"), BaseString("IID_WizardDialog"));
  EXPECT_NE(a.Get(), b.Get()) << "two independent frames";
  // The class derives from the dialog, but its face list does not name that face, so the query
  // answers null. Adopt takes over the reference that QueryInterface returns.
  EXPECT_EQ(nullptr, FacePtr<BaseFace>::Adopt(a->QueryInterface("IID_Dialog")).Get());
  FacePtr<BaseFace> forPage = FacePtr<BaseFace>::Adopt(a->QueryInterface("IID_WizardDialogForPage"));
  ASSERT_NE(nullptr, forPage.Get());
  EXPECT_NE(a.Get(), forPage.Get());
  // Whichever face is asked, IID_BaseFace has to give the same pointer. That is how two faces are
  // known to belong to one object, even though their own addresses differ.
  FacePtr<BaseFace> primary = FacePtr<BaseFace>::Adopt(forPage->QueryInterface("IID_BaseFace"));
  EXPECT_EQ(a.Get(), primary.Get());
  FacePtr<BaseFace> impl = FacePtr<BaseFace>::Adopt(a->QueryInterface("IID_WizardDialogImpl"));
  EXPECT_EQ(a.Get(), impl.Get());
}

TEST_F(FrameTest, EnterMeansNextAndAHighContrastSwitchReachesThePage) {
  Process& r = *NewProcess("R");
  Page* r1 = NewPage("R1");
  r.AddPage(r1);
  r.AddPage(NewPage("R2"));
  // High contrast is a setting outside the test's objects, so it is remembered here and put back
  // after the run.
  const bool before = plat::IsHighContrast();
  bool pageHighContrast = true, pageFollowed = false;
  Script({
      [&] {
        if (!Showing(r, "R1")) return false;
        pageHighContrast = r1->IsHighContrastOn();
        plat::SetHighContrast(true);
        return true;
      },
      [&] {
        // The page learns of the switch by a message, so this step repeats until the page reports
        // it. Only then is the setting turned off again and Enter pressed.
        if (!r1->IsHighContrastOn()) return false;
        pageFollowed = true;
        plat::SetHighContrast(false);
        return plat::uitest::Key(plat::VK_RETURN);  // the focus is in the page's edit box
      },
      [&] { return Showing(r, "R2") && Post(r, kIdcBtnNext); },
  });
  EXPECT_EQ(0u, RunCode(r));
  plat::SetHighContrast(before);
  EXPECT_FALSE(pageHighContrast);
  EXPECT_TRUE(pageFollowed);
  // One OnNext comes from Enter on R1 and one from the posted Next on R2, which finishes the
  // wizard.
  EXPECT_EQ(2, std::count(mLog.begin(), mLog.end(), std::string("R1.OnNext")) +
                   std::count(mLog.begin(), mLog.end(), std::string("R2.OnNext")));
}

}  // namespace
