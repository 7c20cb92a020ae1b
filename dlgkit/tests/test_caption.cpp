// The caption window with a hosted contents dialog in one process, without
// transport: how DoModal ends, errors out of the contents, nesting of the
// service-side wrappers, the UI switch, and the canceler forwarder.
#include <memory>
#include "DlgTest.h"
#include "Properties.h"
#include "plat/named.h"
#include "plat/uitesthooks.h"

namespace {

// Each test gets a callback object of its own. High contrast, idle scripts and the virtual clock
// are global, so they are reset around each test, even one that failed halfway.
class CaptionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { DlgRegister(); }
  void SetUp() override {
    plat::SetHighContrast(false);
    mCallback = ModuleObject<ParamCallback>::CreateObject();
  }
  void TearDown() override {
    plat::uitest::ClearScripts();
    plat::SetVirtualClock(false);
  }
  // A parameter dialog with two fields, answered by mCallback.
  FacePtr<CdParam> MakeParam() {
    auto param = Make<CdParam>("CID_CdParam");
    param->SetCallback(FacePtr<CdParamCallback>(static_cast<CdParamCallback*>(mCallback.Get())));
    // AddEdit answers with the index of the field, and the callback receives the values in that
    // same order.
    EXPECT_EQ(0, param->AddEdit(BaseString("Name:"), BaseString("alice"), false, false));
    EXPECT_EQ(1, param->AddEdit(BaseString("Password:"), BaseString(""), true, false));
    return param;
  }
  // Presses a button of the hosted dialog once it is up.
  void PressWhenUp(const FacePtr<CdParam>& param, int id) {
    // The script keeps its own reference to the dialog, as it runs later, inside DoModal.
    FacePtr<BaseFace> face(param);
    WhenIdle([face, id] {
      plat::HWND w = WindowOf(face);
      // Answering false keeps the script registered, so it is tried again at the next idle point.
      if (!w) return false;
      // Posted, not sent: the modal loop handles the press after the script has returned. The
      // tests use id 1 for OK and 2 for Cancel.
      plat::PostMessage(w, plat::WM_COMMAND, static_cast<plat::WPARAM>(id), 0);
      return true;
    });
  }
  FacePtr<ModuleObject<ParamCallback>> mCallback;
};

// The password is typed after the dialog is up, so "secret" shows that the values are read from
// the controls at the press, while "alice" comes through unchanged from AddEdit.
TEST_F(CaptionTest, OkEndsDoModalWithOneAndPassesTheFieldValues) {
  auto caption = Make<CaptionDialog2>("CID_CommonCaptionDialog");
  auto param = MakeParam();
  FacePtr<BaseFace> face(param);
  WhenIdle([face] {
    plat::HWND w = WindowOf(face);
    if (!w) return false;
    auto edits = plat::uitest::Children(w, "Edit");
    if (edits.size() != 2) return false;
    plat::SetWindowText(edits[1], "secret");
    plat::uitest::Click(plat::GetDlgItem(w, 1));
    return true;
  });
  EXPECT_EQ(1, caption->DoModal(FacePtr<ContentsDialog>(param), true));
  EXPECT_EQ(1, mCallback->calls);
  EXPECT_EQ(0u, mCallback->lastCancelled);
  EXPECT_EQ((std::vector<std::string>{"alice", "secret"}), mCallback->lastValues);
}

// Every way of cancelling ends DoModal with the cancel error, whatever
// the hosted dialog was doing.
TEST_F(CaptionTest, CancelTimeoutEventAndCancelerEachEndWithTheCancelCode) {
  struct Case {
    const char* name;
    std::function<void(CaptionDialog2&, const FacePtr<CdParam>&)> arrange;
  };
  // Event and canceler are declared outside the cases because the arrange functions return before
  // DoModal starts, and both have to live until it ends.
  std::unique_ptr<plat::NamedEvent> event;
  FacePtr<ModuleObject<TestCanceler>> canceler;
  const std::vector<Case> cases = {
      {"Cancel button", [&](CaptionDialog2&, const FacePtr<CdParam>& p) { PressWhenUp(p, 2); }},
      {"Escape key",
       [&](CaptionDialog2&, const FacePtr<CdParam>& p) {
         FacePtr<BaseFace> face(p);
         WhenIdle([face] {
           if (!WindowOf(face)) return false;
           plat::uitest::Key(plat::VK_ESCAPE);
           return true;
         });
       }},
      {"close box",
       [&](CaptionDialog2&, const FacePtr<CdParam>& p) {
         FacePtr<BaseFace> face(p);
         // Remembers between runs of the script that the box was clicked. It is a shared object
         // because the lambda can't change its own captured copies.
         auto clicked = std::make_shared<bool>(false);
         WhenIdle([face, clicked] {
           const plat::HWND w = WindowOf(face);
           if (!w) return false;
           if (!*clicked) {
             // The close box belongs to the caption frame, the parent of the hosted dialog.
             plat::uitest::Close(plat::GetParent(w));
             *clicked = true;
             return false;
           }
           // Still up at the next rest: the close box cancelled nothing, and
           // the loop ends with 0 instead of waiting for good.
           plat::PostMessage(plat::GetParent(w), plat::WM_CLOSE, 0, 0);
           return true;
         });
       }},
      {"inactivity time-out",
       [&](CaptionDialog2& c, const FacePtr<CdParam>&) {
         // The two steps straddle the limit: 4000 ms falls short of 5000, and 4000 + 1500 = 5500
         // goes past it. The virtual clock spares the test the real wait.
         MemoryProperties config;
         config.SetNumber(BaseString(kCcdTimeout), 5000);
         c.SetConfig(config);
         plat::SetVirtualClock(true);
         WhenIdle([] {
           plat::AdvanceVirtualClock(4000);  // not yet
           return true;
         });
         WhenIdle([] {
           plat::AdvanceVirtualClock(1500);
           return true;
         });
       }},
      {"named event",
       [&](CaptionDialog2& c, const FacePtr<CdParam>& p) {
         // A manual-reset event stays set, so the caption sees it however late it looks. It is
         // created before its name is handed over, since a missing event is a case of its own
         // below.
         event = plat::NamedEvent::Create("dlgkit-test-interrupt", plat::EventReset::kManual);
         c.SetInterruptEvent(BaseString("dlgkit-test-interrupt"));
         FacePtr<BaseFace> face(p);
         plat::NamedEvent* e = event.get();
         WhenIdle([face, e] {
           if (!WindowOf(face)) return false;
           e->Set();
           return true;
         });
       }},
      {"missing named event",
       [&](CaptionDialog2& c, const FacePtr<CdParam>&) {
         // No script is needed here: the name can't be opened, and that alone has to end DoModal.
         c.SetInterruptEvent(BaseString("dlgkit-test-no-such-event"));
       }},
      {"canceler polled",
       [&](CaptionDialog2& c, const FacePtr<CdParam>&) {
         canceler = ModuleObject<TestCanceler>::CreateObject();
         c.SetCanceler(FacePtr<CaptionCanceler>(static_cast<CaptionCanceler*>(canceler.Get())));
         plat::SetVirtualClock(true);
         TestCanceler* t = canceler.Get();
         WhenIdle([t] {
           t->cancel = true;
           // Moves the virtual clock on so that a poll falls due after the flag is set, without
           // waiting in real time.
           plat::AdvanceVirtualClock(600);
           return true;
         });
       }},
      {"failing canceler",
       [&](CaptionDialog2& c, const FacePtr<CdParam>&) {
         canceler = ModuleObject<TestCanceler>::CreateObject();
         // IsCanceled now throws 0xE7990001, yet the loop below expects ERROR_CANCELLED: a
         // canceler that can't answer counts as a cancel, and its own error doesn't come out.
         canceler->fail = true;
         c.SetCanceler(FacePtr<CaptionCanceler>(static_cast<CaptionCanceler*>(canceler.Get())));
       }},
  };
  // Each case gets a new caption and dialog, so nothing set by one arrange function reaches the
  // next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto caption = Make<CaptionDialog2>("CID_CommonCaptionDialog");
    auto param = MakeParam();
    c.arrange(*caption, param);
    // Passing false would keep the dialog hosted after a normal end, so the missing window below
    // is due to the cancel.
    EXPECT_EQ(ERROR_CANCELLED, CodeOf([&] { caption->DoModal(FacePtr<ContentsDialog>(param), false); }));
    EXPECT_EQ(0u, WindowOf(FacePtr<BaseFace>(param))) << "a cancelled dialog is not kept";
    // A script that had no chance to run would otherwise act on the next case's dialog.
    plat::uitest::ClearScripts();
    plat::SetVirtualClock(false);
    event.reset();
  }
}

// Each gap of 4000 ms is below the limit of 5000. Counted from the start of DoModal, the time
// would be up at the second step, at 8000 ms, and DoModal would end with the cancel code instead
// of 1.
TEST_F(CaptionTest, TheTimeoutCountsFromTheLastInput) {
  auto caption = Make<CaptionDialog2>("CID_CommonCaptionDialog");
  auto param = MakeParam();
  MemoryProperties config;
  config.SetNumber(BaseString(kCcdTimeout), 5000);
  caption->SetConfig(config);
  plat::SetVirtualClock(true);
  FacePtr<BaseFace> face(param);
  int step = 0;
  WhenIdle([face, &step] {
    plat::HWND w = WindowOf(face);
    if (!w) return false;
    if (step < 3) {
      // A key every 4 s keeps the dialog: 12 s in all.
      plat::AdvanceVirtualClock(4000);
      plat::PostMessage(w, plat::WM_KEYDOWN, plat::VK_SHIFT, 0);
      ++step;
      return false;
    }
    plat::PostMessage(w, plat::WM_COMMAND, 1, 0);
    return true;
  });
  EXPECT_EQ(1, caption->DoModal(FacePtr<ContentsDialog>(param), true));
  // Shows that the dialog outlived all three steps and was ended by the OK press.
  EXPECT_EQ(3, step);
}

// The callback throws while the OK press is being handled inside the modal loop, and DoModal has
// to hand the error to its caller. Layers count from the outside: index 0 is the one added last,
// and index 2 is the original error with code 5.
TEST_F(CaptionTest, AnErrorOfTheContentsComesOutWithAllItsLayers) {
  Error error(5, BaseString("inner"));
  error.AddLayer(0xE72B000A, BaseString("middle"));
  error.AddLayer(0xE72B000B, BaseString("outer"));
  mCallback->throwError = &error;
  auto caption = Make<CaptionDialog2>("CID_CommonCaptionDialog");
  auto param = MakeParam();
  PressWhenUp(param, 1);
  try {
    caption->DoModal(FacePtr<ContentsDialog>(param), false);
    FAIL() << "no error";
  } catch (const Error& e) {
    ASSERT_EQ(3u, e.GetLayerCount());
    EXPECT_EQ(0xE72B000Bu, e.GetCode(0));
    EXPECT_EQ(0xE72B000Au, e.GetCode(1));
    EXPECT_EQ(5u, e.GetCode(2));
    EXPECT_STREQ("inner", e.GetText(2).c_str());
  }
  // The dialog is taken down after an error even though DoModal was told to keep it.
  EXPECT_EQ(0u, WindowOf(FacePtr<BaseFace>(param)));
}

// The switch also works on a caption that is already shown. DoModal then ends with the same code
// as a user's cancel, before it makes the contents window or asks the callback, so callers need no
// separate handling.
TEST_F(CaptionTest, DisallowedUiShowsNothingAndRefuses) {
  auto caption = Make<CaptionDialog2>("CID_CommonCaptionDialog");
  EXPECT_FALSE(caption->Show(true));  // creates and shows
  plat::HWND window = caption->GetParent(false) ? 0 : plat::uitest::FindTopLevel("", "");
  (void)window;
  MemoryProperties config;
  config.SetNumber(BaseString(kCcdDisallowUi), 1);
  caption->SetConfig(config);
  EXPECT_FALSE(caption->Show(true)) << "refused while UI is off";
  auto param = MakeParam();
  EXPECT_EQ(ERROR_CANCELLED, CodeOf([&] { caption->DoModal(FacePtr<ContentsDialog>(param), true); }));
  EXPECT_EQ(0u, WindowOf(FacePtr<BaseFace>(param))) << "no window was made for the contents";
  EXPECT_EQ(0, mCallback->calls);
}

// The idle script runs inside the outer modal loop, so its call really is nested. It is refused
// with ERROR_GENERAL, and the OK press that follows shows that the outer call goes on undisturbed.
TEST_F(CaptionTest, ASecondDoModalInsideTheFirstIsRefused) {
  auto caption = Make<CaptionDialog2>("CID_CommonCaptionDialog");
  auto param = MakeParam();
  uint32_t inner = 0;
  FacePtr<CaptionDialog2> c = caption;
  FacePtr<BaseFace> face(param);
  WhenIdle([&inner, c, face] {
    if (!WindowOf(face)) return false;
    inner = CodeOf([&] { c->DoModal(FacePtr<ContentsDialog>(), false); });
    plat::PostMessage(WindowOf(face), plat::WM_COMMAND, 1, 0);
    return true;
  });
  EXPECT_EQ(1, caption->DoModal(FacePtr<ContentsDialog>(param), true));
  EXPECT_EQ(ERROR_GENERAL, inner);
}

// The service-side wrappers of one thread: one window, one level each.
TEST_F(CaptionTest, NestedWrappersShareOneWindowAndRestoreTheOuterText) {
  // CID_CaptionDialog is the wrapper and creates the common caption window only when needed; the
  // tests with CID_CommonCaptionDialog use that window directly.
  auto outer = Make<CaptionDialog2>("CID_CaptionDialog");
  MemoryProperties config;
  config.SetString(BaseString(kCcdWindowTitle), BaseString("Outer title"));
  config.SetString(BaseString(kCcdText), BaseString("Outer text"));
  outer->SetConfig(config);
  EXPECT_FALSE(outer->Show(false)) << "hiding a window that does not exist creates nothing";
  EXPECT_TRUE(plat::uitest::FindTopLevel("Outer title") == 0);
  outer->Show(true);
  const plat::HWND window = plat::uitest::FindTopLevel("Outer title");
  ASSERT_NE(0u, window);
  EXPECT_EQ("Outer text", plat::GetDlgItemText(window, 1012));
  {
    // The block is the lifetime of the inner level. No call restores the outer text; releasing the
    // inner wrapper and its getter at the closing brace does.
    auto inner = Make<CaptionDialog2>("CID_CaptionDialog");
    MemoryProperties text;
    text.SetString(BaseString(kCcdText), BaseString("Inner text"));
    inner->SetConfig(text);
    EXPECT_EQ("Inner text", plat::GetDlgItemText(window, 1012));
    EXPECT_EQ("Outer title", plat::GetWindowText(window)) << "the inner level copies the outer settings";
    FacePtr<ClientCaptionDialogGetter> getter(inner);
    FacePtr<ClientCaptionDialog> a = getter->Get();
    FacePtr<ClientCaptionDialogGetter> outerGetter(outer);
    // Only the newest wrapper may be used; both name the same window.
    auto param = MakeParam();
    PressWhenUp(param, 1);
    EXPECT_EQ(1, inner->DoModal(FacePtr<ContentsDialog>(param), true));
    EXPECT_EQ(window, plat::uitest::FindTopLevel("Outer title"));
  }
  EXPECT_EQ("Outer text", plat::GetDlgItemText(window, 1012));
  EXPECT_EQ("Outer title", plat::GetWindowText(window));
  // The getter for outer ended with the block, so this gives up the last reference.
  outer.Release();
  EXPECT_FALSE(plat::IsWindow(window)) << "the last wrapper takes the window with it";
}

// Only the outer level has a canceler, and its flag is set before the inner DoModal starts, so no
// script is needed. The count of polls shows that it was this canceler that was asked.
TEST_F(CaptionTest, AnOuterCancelerCancelsTheInnerDoModal) {
  auto outer = Make<CaptionDialog2>("CID_CaptionDialog");
  auto canceler = ModuleObject<TestCanceler>::CreateObject();
  outer->SetCanceler(FacePtr<CaptionCanceler>(static_cast<CaptionCanceler*>(canceler.Get())));
  auto inner = Make<CaptionDialog2>("CID_CaptionDialog");
  auto param = MakeParam();
  canceler->cancel = true;
  EXPECT_EQ(ERROR_CANCELLED, CodeOf([&] { inner->DoModal(FacePtr<ContentsDialog>(param), true); }));
  EXPECT_GE(canceler->asked.load(), 1);
}

// The window may outlive the service-side dialog (another holder kept it):
// its forwarder then answers "cancelled" and never reaches the freed dialog.
TEST_F(CaptionTest, AForwarderOutlivingItsDialogAnswersCancelled) {
  auto wrapper = Make<CaptionDialog2>("CID_CaptionDialog");
  auto canceler = ModuleObject<TestCanceler>::CreateObject();
  wrapper->SetCanceler(FacePtr<CaptionCanceler>(static_cast<CaptionCanceler*>(canceler.Get())));
  // The getter hands out the window side of the wrapper. Holding that in client keeps the window
  // alive when the wrapper goes.
  FacePtr<ClientCaptionDialogGetter> getter(wrapper);
  FacePtr<ClientCaptionDialog> client = getter->Get();
  getter.Release();
  wrapper.Release();  // the service side is gone; the window stays
  // Reaches the same window object through its dialog face, now without a service side behind it.
  FacePtr<CaptionDialog2> window(client);
  auto param = MakeParam();
  // The canceler's flag was never set, so the cancel code can't come from it; the forwarder has to
  // answer by itself.
  EXPECT_EQ(ERROR_CANCELLED, CodeOf([&] { window->DoModal(FacePtr<ContentsDialog>(param), true); }));
  EXPECT_EQ(0, canceler->asked.load()) << "the released level's canceler is not asked";
}

// SetConfig replaces the whole configuration and doesn't merge: the second call carries only the
// text, so the title set by the first is gone. GetConfig then gives back what is in force.
TEST_F(CaptionTest, ConfigurationKeysAndTheWaitHint) {
  auto caption = Make<CaptionDialog2>("CID_CommonCaptionDialog");
  MemoryProperties config;
  config.SetString(BaseString(kCcdWindowTitle), BaseString("Title"));
  caption->SetConfig(config);
  caption->Show(true);
  const plat::HWND w = plat::uitest::FindTopLevel("Title");
  ASSERT_NE(0u, w);
  EXPECT_EQ("Please wait...", plat::GetDlgItemText(w, 1013));
  EXPECT_TRUE(plat::uitest::IsTopmost(w)) << "a caption without parent is topmost";
  MemoryProperties onlyText;
  onlyText.SetString(BaseString(kCcdText), BaseString("Text"));
  caption->SetConfig(onlyText);
  EXPECT_EQ("", plat::GetWindowText(w)) << "an absent key clears its value";
  MemoryProperties back;
  caption->GetConfig(back);
  EXPECT_STREQ("Text", back.GetString(BaseString(kCcdText), BaseString("")).c_str());
}

}  // namespace

namespace {

// The caption is centred across its parent, with a third of the spare height above it. A frame of
// 400 by 300 would stand at 100 + 200 / 2 = 200 and 80 + 150 / 3 = 130. The real size is read from
// the window, so the test doesn't depend on the layout of the frame.
TEST_F(CaptionTest, PlacedAtAThirdOverItsParentOrTopmostWithoutOne) {
  plat::HWND parent = plat::CreateWindowEx(0, "Static", "parent", plat::WS_POPUP | plat::WS_VISIBLE, 100, 80,
                                           600, 450, 0, 0, nullptr, nullptr);
  ASSERT_NE(0u, parent);
  auto caption = Make<CaptionDialog2>("CID_CommonCaptionDialog");
  MemoryProperties config;
  config.SetString(BaseString(kCcdWindowTitle), BaseString("Placed"));
  caption->SetConfig(config);
  caption->SetParent(parent);
  EXPECT_EQ(parent, caption->GetParent(true));
  caption->Show(true);
  const plat::HWND w = plat::uitest::FindTopLevel("Placed");
  ASSERT_NE(0u, w);
  plat::RECT r{};
  plat::GetWindowRect(w, &r);
  const int width = r.right - r.left, height = r.bottom - r.top;
  EXPECT_EQ(100 + (600 - width) / 2, r.left);
  EXPECT_EQ(80 + (450 - height) / 3, r.top);
  EXPECT_FALSE(plat::uitest::IsTopmost(w)) << "a caption over its parent is not topmost";
  // The caption goes first, so that its window isn't still standing over a parent that is
  // destroyed.
  caption.Release();
  plat::DestroyWindow(parent);
}

}  // namespace

namespace {

TEST_F(CaptionTest, ReturnPressesTheDefaultButtonAndHighContrastKeepsTheTextControls) {
  // Set before the caption is created, so the frame is built under high contrast from the start.
  plat::SetHighContrast(true);
  auto caption = Make<CaptionDialog2>("CID_CommonCaptionDialog");
  MemoryProperties config;
  config.SetString(BaseString(kCcdWindowTitle), BaseString("Contrast"));
  config.SetString(BaseString(kCcdText), BaseString("Text"));
  caption->SetConfig(config);
  auto param = MakeParam();
  // Read inside the script, while the frame is up; after DoModal with auto-hide it would be too
  // late to look.
  bool textShown = false;
  FacePtr<BaseFace> face(param);
  WhenIdle([&, face] {
    plat::HWND w = WindowOf(face);
    if (!w) return false;
    plat::HWND frame = plat::uitest::FindTopLevel("Contrast");
    textShown = plat::IsWindowVisible(plat::GetDlgItem(frame, 1012));
    // Pressed as a key and not posted as a command like elsewhere, so that the step from Return to
    // the default button is tested too.
    plat::uitest::Key(plat::VK_RETURN);
    return true;
  });
  EXPECT_EQ(1, caption->DoModal(FacePtr<ContentsDialog>(param), true));
  EXPECT_TRUE(textShown);
  EXPECT_EQ(0u, mCallback->lastCancelled) << "Return pressed OK, the default button";
  plat::SetHighContrast(false);
}

}  // namespace

namespace {

// With false as its second argument DoModal leaves the dialog hosted after a normal end. A second
// call with the same dialog reuses its window, and a call with no contents returns 0 at once and
// removes it.
TEST_F(CaptionTest, WithoutAutoHideTheDialogStaysHostedUntilDoModalWithNone) {
  auto caption = Make<CaptionDialog2>("CID_CommonCaptionDialog");
  auto param = MakeParam();
  FacePtr<BaseFace> face(param);
  PressWhenUp(param, 1);
  EXPECT_EQ(1, caption->DoModal(FacePtr<ContentsDialog>(param), false));
  const plat::HWND first = WindowOf(face);
  ASSERT_NE(0u, first) << "kept after a normal end";
  // The window still exists from the first round, so the script can press OK at the first idle
  // point.
  PressWhenUp(param, 1);
  EXPECT_EQ(1, caption->DoModal(FacePtr<ContentsDialog>(param), false));
  EXPECT_EQ(first, WindowOf(face)) << "the same dialog is not made again";
  EXPECT_EQ(0, caption->DoModal(FacePtr<ContentsDialog>(), false));
  EXPECT_EQ(0u, WindowOf(face));
}

}  // namespace
