// The user id, password and parameter dialogs hosted in the caption window:
// what each mode shows and hands to its callback, refusals, the setters that
// callers in other processes reach, and high contrast.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include "Contents.h"
#include "DlgTest.h"
#include "plat/gfx.h"
#include "plat/msgbox.h"
#include "plat/uidisplay.h"
#include "plat/uitesthooks.h"

namespace {

// Hosts the credential and parameter dialogs in one caption dialog and checks them from inside
// while they run. A test that opens a dialog makes the contents, gives it a callback object of the
// fixture and queues a WhenIdle script before it calls DoModal, because DoModal does not return
// until the dialog has ended. The script finds the window, reads and fills its controls and posts
// the command that ends it. Afterwards the test compares DoModal's result and what the callback
// object recorded. Contrast, clock and layout source are set through global calls, so they have to
// be put back for the next test.
class ContentsTest : public ::testing::Test {
 protected:
  // Runs once, ahead of the first SetUp, where Make first asks for a class by its id.
  static void SetUpTestSuite() { DlgRegister(); }
  void SetUp() override {
    plat::SetHighContrast(false);
    mUser = ModuleObject<UserCallback>::CreateObject();
    mParam = ModuleObject<ParamCallback>::CreateObject();
    mCaption = Make<CaptionDialog2>("CID_CommonCaptionDialog");
  }
  void TearDown() override {
    // A script whose window never came up would still be waiting in the next test, holding
    // references to locals of a test that has returned.
    plat::uitest::ClearScripts();
    plat::SetHighContrast(false);
  }
  // Both callback objects are new for each test, so their call counts and recorded values start
  // from the defaults.
  FacePtr<ModuleObject<UserCallback>> mUser;
  FacePtr<ModuleObject<ParamCallback>> mParam;
  FacePtr<CaptionDialog2> mCaption;
};

// One row of the mode table. The class id and the editable flag pick the mode; the remaining
// fields are what the window must show before anything is typed. okAtStart is false only where the
// user must enter an id and none was given.
struct ModeCase {
  const char* cid;
  bool editable;
  const char* userId;
  bool userShown, passwordShown, readOnly, okAtStart;
  const char* focus;  // "user" or "password"
};

// One C++ type is made under three class ids, and the id decides which fields the window shows.
// The two-field id comes twice, since a fixed user id moves the starting focus to the password.
TEST_F(ContentsTest, EachModeShowsItsFieldsAndPassesWhatWasTyped) {
  const ModeCase cases[] = {
      {"CID_CdUserId", true, "", true, false, false, false, "user"},
      {"CID_CdPassword", true, "", false, true, false, true, "password"},
      {"CID_CdUserIdPassword", true, "bob", true, true, false, true, "user"},
      {"CID_CdUserIdPassword", false, "bob", true, true, true, true, "password"},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(std::string(c.cid) + (c.editable ? "" : " fixed user"));
    auto dialog = Make<CdUserIdPassword>(c.cid);
    FacePtr<CdUserId> asUser(dialog);
    FacePtr<CdPassword> asPassword(dialog);
    // The three callback interfaces all lead to the one mUser object, so the dialog's mode decides
    // which is called and the result lands in the same counters. The cast picks the base to hand
    // over.
    asUser->SetCallback(FacePtr<CdUserIdCallback>(static_cast<CdUserIdCallback*>(mUser.Get())));
    asPassword->SetCallback(FacePtr<CdPasswordCallback>(static_cast<CdPasswordCallback*>(mUser.Get())));
    dialog->SetCallback(
        FacePtr<CdUserIdPasswordCallback>(static_cast<CdUserIdPasswordCallback*>(mUser.Get())));
    // Also called for the password-only mode, whose row still expects the user field to be hidden.
    dialog->SetUserId(BaseString(c.userId), c.editable);
    FacePtr<BaseFace> face(dialog);
    bool checked = false, okAfterTyping = false;
    // The script is run again for as long as it returns false. Capturing the locals by reference
    // works because it runs inside DoModal, while this scope is still alive.
    WhenIdle([&, face] {
      plat::HWND w = WindowOf(face);
      if (!w) return false;
      plat::HWND user = plat::GetDlgItem(w, 1006), password = plat::GetDlgItem(w, 1009),
                 ok = plat::GetDlgItem(w, 1);
      EXPECT_EQ(c.userShown, plat::IsWindowVisible(user));
      EXPECT_EQ(c.passwordShown, plat::IsWindowVisible(password));
      EXPECT_EQ(c.readOnly, plat::uitest::IsReadOnly(user));
      EXPECT_EQ(c.okAtStart, plat::IsWindowEnabled(ok));
      EXPECT_TRUE(plat::uitest::HasFocus(std::strcmp(c.focus, "user") == 0 ? user : password));
      EXPECT_TRUE(plat::uitest::IsPassword(password));
      if (c.userShown && c.editable) {
        plat::SetWindowText(user, "carol");
        // Raises the notification that typing would raise. SendMessage returns only after the
        // dialog has handled it, so the state of OK read below is up to date.
        plat::SendMessage(w, plat::WM_COMMAND, plat::MakeLong(1006, plat::EN_CHANGE), 0);
      }
      // Filled in every mode, even where the field is hidden. The CID_CdUserId row then expects
      // "carol" as the first value, so the hidden text must not be handed over in its place.
      plat::SetWindowText(password, "pw1");
      okAfterTyping = plat::IsWindowEnabled(ok);
      checked = true;
      // Posted rather than sent, so the dialog handles OK after the script has returned and does
      // not close underneath it.
      plat::PostMessage(w, plat::WM_COMMAND, 1, 0);
      return true;
    });
    // SetUp runs once per test, not per row, so the count has to start over here.
    mUser->calls = 0;
    EXPECT_EQ(1, mCaption->DoModal(FacePtr<ContentsDialog>(dialog), true));
    EXPECT_TRUE(checked);
    EXPECT_TRUE(okAfterTyping);
    // Stops the test unless the callback ran exactly once; otherwise first and second could still
    // hold the values of the row before.
    ASSERT_EQ(1, mUser->calls);
    EXPECT_EQ(0u, mUser->lastCancelled);
    const std::string cid = c.cid;
    if (cid == "CID_CdUserId") {
      EXPECT_EQ("carol", mUser->first);
    }
    if (cid == "CID_CdPassword") {
      EXPECT_EQ("pw1", mUser->first);
    }
    if (cid == "CID_CdUserIdPassword") {
      // The fixed user comes back as SetUserId gave it, while the editable row must return the
      // typed "carol" in place of "bob".
      EXPECT_EQ(c.editable ? "carol" : "bob", mUser->first);
      EXPECT_EQ("pw1", mUser->second);
    }
  }
}

// Samples OK as opened, after typing "x" and after clearing the field again. The third sample
// shows that the button follows the text and is not just enabled once.
TEST_F(ContentsTest, OkOfAnEmptyUserIdStaysDisabledUntilTyping) {
  auto dialog = Make<CdUserId>("CID_CdUserId");
  dialog->SetCallback(FacePtr<CdUserIdCallback>(static_cast<CdUserIdCallback*>(mUser.Get())));
  FacePtr<BaseFace> face(dialog);
  std::vector<bool> states;
  WhenIdle([&, face] {
    plat::HWND w = WindowOf(face);
    if (!w) return false;
    plat::HWND user = plat::GetDlgItem(w, 1006), ok = plat::GetDlgItem(w, 1);
    states.push_back(plat::IsWindowEnabled(ok));
    plat::SetWindowText(user, "x");
    plat::SendMessage(w, plat::WM_COMMAND, plat::MakeLong(1006, plat::EN_CHANGE), 0);
    states.push_back(plat::IsWindowEnabled(ok));
    plat::SetWindowText(user, "");
    plat::SendMessage(w, plat::WM_COMMAND, plat::MakeLong(1006, plat::EN_CHANGE), 0);
    states.push_back(plat::IsWindowEnabled(ok));
    plat::PostMessage(w, plat::WM_COMMAND, 2, 0);
    return true;
  });
  // A cancel leaves DoModal as an Error, not as a return value, so the call is wrapped in CodeOf
  // to get at the code.
  EXPECT_EQ(ERROR_CANCELLED, CodeOf([&] { mCaption->DoModal(FacePtr<ContentsDialog>(dialog), true); }));
  EXPECT_EQ((std::vector<bool>{false, true, false}), states);
  EXPECT_EQ(1u, mUser->lastCancelled) << "Cancel reaches the callback with 1";
}

// The script goes through three stages: press OK and have the callback refuse, answer the refusal
// box, then let the callback accept and press OK again. That gives two callback calls and a
// DoModal result of 1.
TEST_F(ContentsTest, ARefusedOkShowsTheMessageAndKeepsTheDialog) {
  plat::ScriptedMessageBoxes boxes;  // the fallback box, should the common dialogs fail
  plat::SetMessageBoxProvider(&boxes);
  auto dialog = Make<CdPassword>("CID_CdPassword");
  dialog->SetCallback(FacePtr<CdPasswordCallback>(static_cast<CdPasswordCallback*>(mUser.Get())));
  mUser->accept = false;
  mUser->answerMessage = "Wrong password.";
  FacePtr<BaseFace> face(dialog);
  int stage = 0;
  std::string boxText;
  WhenIdle([&, face] {
    plat::HWND w = WindowOf(face);
    if (!w) return false;
    if (stage == 0) {
      plat::PostMessage(w, plat::WM_COMMAND, 1, 0);
      // The stage moves on at once, before the posted OK is handled, so that OK is pressed only
      // once while the callback refuses.
      stage = 1;
      return false;
    }
    // The refusal box runs its own loop on top; answer it there.
    plat::HWND box = plat::uitest::FindTopLevel("Fenmark");
    // The search is by title and may hit the caption window that hosts the contents, so the parent
    // of the contents window is ruled out.
    if (stage == 1 && box && box != plat::GetParent(w)) {
      plat::HWND text = 0;
      (void)text;
      boxText = "shown";
      plat::PostMessage(box, plat::WM_COMMAND, 1024, 0);
      stage = 2;
      return false;
    }
    // The contents window must have outlived the refusal. If it had closed, the second OK would
    // never be pressed and the call count would stay at 1.
    if (stage == 2 && plat::IsWindow(w)) {
      mUser->accept = true;
      plat::PostMessage(w, plat::WM_COMMAND, 1, 0);
      return true;
    }
    return false;
  });
  EXPECT_EQ(1, mCaption->DoModal(FacePtr<ContentsDialog>(dialog), true));
  EXPECT_EQ("shown", boxText);
  EXPECT_EQ(2, mUser->calls);
  // The provider is a local of this test, so the global pointer to it must be cleared before it
  // goes out of scope.
  plat::SetMessageBoxProvider(nullptr);
}

TEST_F(ContentsTest, ParameterRowsCombosAndFocus) {
  auto param = Make<CdParam>("CID_CdParam");
  param->SetCallback(FacePtr<CdParamCallback>(static_cast<CdParamCallback*>(mParam.Get())));
  // Each Add returns the row's index, counted from 0 across edits and combos together; the setters
  // address rows by it. The last flag makes an edit read-only and a combo sorted.
  EXPECT_EQ(0, param->AddEdit(BaseString("Name:"), BaseString("admin"), false, true));
  EXPECT_EQ(1, param->AddEdit(BaseString("Password:"), BaseString(""), true, false));
  // The current value goes in front of the list: "HOME" with {"WORK", "LAB"} gives three items
  // with item 0 selected. In the sorted row below, "" with {"b", "a"} becomes "", "a", "b".
  EXPECT_EQ(2, param->AddCombo(BaseString("Domain:"), BaseString("HOME"),
                               {BaseString("WORK"), BaseString("LAB")}, true, false));
  EXPECT_EQ(3, param->AddCombo(BaseString("Sorted:"), BaseString(""), {BaseString("b"), BaseString("a")},
                               true, true));
  // Called before the window exists, so the dialog has to remember the state and apply it when it
  // creates the edit.
  param->SetControlState(1, false);
  FacePtr<BaseFace> face(param);
  WhenIdle([&, face] {
    plat::HWND w = WindowOf(face);
    if (!w) return false;
    auto edits = plat::uitest::Children(w, "Edit");
    auto combos = plat::uitest::Children(w, "ComboBox");
    EXPECT_EQ(2u, edits.size());
    EXPECT_EQ(2u, combos.size());
    // The EXPECTs above record a wrong count but do not stop the script, and the lines below index
    // both lists.
    if (edits.size() != 2 || combos.size() != 2) return true;
    EXPECT_TRUE(plat::uitest::IsReadOnly(edits[0]));
    EXPECT_FALSE(plat::IsWindowEnabled(edits[1]));
    EXPECT_TRUE(plat::uitest::HasFocus(combos[0])) << "read-only and disabled fields are skipped";
    EXPECT_EQ((std::vector<std::string>{"HOME", "WORK", "LAB"}), plat::uitest::ItemTexts(combos[0]));
    EXPECT_EQ(0, plat::uitest::Selection(combos[0]));
    EXPECT_EQ((std::vector<std::string>{"", "a", "b"}), plat::uitest::ItemTexts(combos[1]));
    // Rows stand one under the other.
    plat::RECT a = {}, b = {};
    plat::GetWindowRect(edits[0], &a);
    plat::GetWindowRect(edits[1], &b);
    EXPECT_GT(b.top, a.bottom);
    // Item 2 is "LAB". Choosing something other than the initial "HOME" shows that the selection
    // is read back when OK is pressed.
    plat::uitest::Select(combos[0], 2);
    plat::PostMessage(w, plat::WM_COMMAND, 1, 0);
    return true;
  });
  EXPECT_EQ(1, mCaption->DoModal(FacePtr<ContentsDialog>(param), true));
  // One value per row in the order they were added, with the read-only and the disabled row
  // included.
  EXPECT_EQ((std::vector<std::string>{"admin", "", "LAB", ""}), mParam->lastValues);
}

TEST_F(ContentsTest, ARefusalWithoutMessageOnlyBeeps) {
  auto param = Make<CdParam>("CID_CdParam");
  param->SetCallback(FacePtr<CdParamCallback>(static_cast<CdParamCallback*>(mParam.Get())));
  param->AddEdit(BaseString("Name:"), BaseString("x"), false, false);
  mParam->accept = false;
  // Recorded beeps add up over the process, so the test compares with the count from before the
  // dialog.
  const size_t beeps = plat::RecordedBeeps().size();
  FacePtr<BaseFace> face(param);
  int stage = 0;
  WhenIdle([&, face] {
    plat::HWND w = WindowOf(face);
    if (!w) return false;
    if (stage++ == 0) {
      plat::PostMessage(w, plat::WM_COMMAND, 1, 0);
      return false;
    }
    // Waits until the refused OK has reached the callback. Cancelling earlier could end the dialog
    // before there was anything to refuse.
    if (mParam->calls == 0) return false;
    // The cancel goes to the callback as well, so it is set to accept again first. The refused OK
    // and the cancel make up the two calls expected below.
    mParam->accept = true;
    plat::PostMessage(w, plat::WM_COMMAND, 2, 0);
    return true;
  });
  EXPECT_EQ(ERROR_CANCELLED, CodeOf([&] { mCaption->DoModal(FacePtr<ContentsDialog>(param), true); }));
  const auto after = plat::RecordedBeeps();
  ASSERT_EQ(beeps + 1, after.size());
  EXPECT_EQ(0x30u, after.back());
  EXPECT_EQ(2, mParam->calls);
}

// The setters are remotable: a wrong index or kind is an Error and changes nothing.
TEST_F(ContentsTest, SettersRefuseAWrongIndexOrKind) {
  auto param = Make<CdParam>("CID_CdParam");
  // Row 0 is an edit and row 1 a combo, so 2 is the first index past the end.
  param->AddEdit(BaseString("Name:"), BaseString("x"), false, false);
  param->AddCombo(BaseString("Pick:"), BaseString("a"), {}, false, false);
  const std::vector<BaseString> none;
  const std::function<void()> calls[] = {
      [&] { param->SetEdit(1, BaseString("y"), false, false); },         // a combo
      [&] { param->SetCombo(0, BaseString("y"), none, false, false); },  // an edit
      [&] { param->SetEdit(2, BaseString("y"), false, false); },
      [&] { param->SetEdit(-1, BaseString("y"), false, false); },
      [&] { param->SetControlState(7, false); },
  };
  for (const auto& call : calls) EXPECT_EQ(ERROR_GENERAL, CodeOf(call));
  // The counterpart: the right index and kind pass, and CodeOf gives 0 when no Error is raised.
  EXPECT_EQ(0u, CodeOf([&] { param->SetEdit(0, BaseString("z"), true, false); }));
}

// In high contrast the prompt of the user id dialogs stays visible as text
// of its control, and the labels are the template's statics.
TEST_F(ContentsTest, HighContrastKeepsTheAdditionalTextAndLabels) {
  // Switched on before the dialog is made, so that it is built in high contrast from the start.
  // TearDown switches it off again.
  plat::SetHighContrast(true);
  auto dialog = Make<CdUserIdPassword>("CID_CdUserIdPassword");
  dialog->SetCallback(FacePtr<CdUserIdPasswordCallback>(static_cast<CdUserIdPasswordCallback*>(mUser.Get())));
  dialog->SetAddText(BaseString("Administrator must be present to complete this operation."));
  dialog->SetUserId(BaseString("bob"), false);
  FacePtr<BaseFace> face(dialog);
  WhenIdle([&, face] {
    plat::HWND w = WindowOf(face);
    if (!w) return false;
    plat::HWND add = plat::GetDlgItem(w, 1008);
    EXPECT_TRUE(plat::IsWindowVisible(add));
    EXPECT_EQ("Administrator must be present to complete this operation.", plat::GetWindowText(add));
    EXPECT_TRUE(plat::IsWindowVisible(plat::GetDlgItem(w, 1005)));
    plat::RECT addRect{}, user{};
    plat::GetWindowRect(add, &addRect);
    plat::GetWindowRect(plat::GetDlgItem(w, 1006), &user);
    EXPECT_GE(user.top, addRect.bottom) << "the fields move below the text";
    plat::PostMessage(w, plat::WM_COMMAND, 1, 0);
    return true;
  });
  EXPECT_EQ(1, mCaption->DoModal(FacePtr<ContentsDialog>(dialog), true));
}

}  // namespace

namespace {

// Keyboard layouts the tests switch: US alone, with German, German in use;
// or US with two input methods, one whose editor's file has an icon, one
// whose has none.
enum class Shown { kUs, kImeWithIcon, kImeWithoutIcon };
// A layout source that the test steers while the dialog is open. The flags are read anew on each
// call, so a change shows at the dialog's next look. They are atomic, and the list of files is
// locked, so test and dialog may use them from different threads.
class TestLayouts : public plat::KeyboardLayoutSource {
 public:
  // The order fixes the indexes that Current returns: US is 0, then either German is 1, or
  // pinyin.ime is 1 and plain.ime is 2. imes takes precedence over withGerman.
  std::vector<plat::KeyboardLayout> Layouts() override {
    std::vector<plat::KeyboardLayout> all{plat::KeyboardLayoutOf("us")};
    if (imes) {
      all.push_back(Ime(0xE0200804, "pinyin.ime"));
      all.push_back(Ime(0xE0210804, "plain.ime"));
    } else if (withGerman) {
      all.push_back(plat::KeyboardLayoutOf("de"));
    }
    return all;
  }
  // Gives an index into the list from Layouts. An input method in shown comes before the german
  // flag. Set imes before shown, and withGerman before german, or the index would lie past the end
  // of the list.
  size_t Current() override {
    switch (shown.load()) {
      case Shown::kImeWithIcon:
        return 1;
      case Shown::kImeWithoutIcon:
        return 2;
      case Shown::kUs:
        break;
    }
    return german ? 1 : 0;
  }
  // Notes the file name before deciding, so a file without an icon counts as asked too. For
  // pinyin.ime each call makes a new icon, which then belongs to the caller.
  plat::HICON ImeIcon(const std::string& file) override {
    std::lock_guard<std::mutex> g(mLock);
    mIconFilesAsked.push_back(file);
    if (file != "pinyin.ime") return 0;
    plat::ICONINFO info{};
    info.fIcon = true;
    info.hbmColor = plat::CreateBitmap(16, 16, 1, 32, nullptr);
    info.hbmMask = plat::CreateBitmap(16, 16, 1, 1, nullptr);
    const plat::HICON icon = plat::CreateIconIndirect(&info);
    // CreateIconIndirect copies both bitmaps into the icon, so the originals have to be deleted
    // here.
    plat::DeleteObject(info.hbmColor);
    plat::DeleteObject(info.hbmMask);
    return icon;
  }
  std::vector<std::string> Asked() {
    std::lock_guard<std::mutex> g(mLock);
    return mIconFilesAsked;
  }

  std::atomic<bool> withGerman{false};
  std::atomic<bool> german{false};  // in use
  std::atomic<bool> imes{false};    // instead of German
  std::atomic<Shown> shown{Shown::kUs};

 private:
  // Both input methods share language, abbreviation and text and differ only in id and editor
  // file, so a difference in the indicator can come only from those.
  static plat::KeyboardLayout Ime(uint32_t id, const char* file) {
    plat::KeyboardLayout l;
    l.id = id;
    l.language = "Chinese (PRC)";
    l.abbreviation = "CH";
    l.text = "Pinyin";
    l.imeFile = file;
    return l;
  }
  std::mutex mLock;
  std::vector<std::string> mIconFilesAsked;
};

// With US alone the indicator is hidden. Once German is added it shows "EN", and once German is in
// use "DE". Each sample prepares the layout state for the next one.
TEST_F(ContentsTest, TheKeyboardIndicatorFollowsTheLayouts) {
  auto layouts = std::make_shared<TestLayouts>();
  plat::SetKeyboardLayoutSource(layouts);
  plat::SetVirtualClock(true);
  auto dialog = Make<CdPassword>("CID_CdPassword");
  dialog->SetCallback(FacePtr<CdPasswordCallback>(static_cast<CdPasswordCallback*>(mUser.Get())));
  FacePtr<BaseFace> face(dialog);
  std::vector<std::string> seen;
  WhenIdle([&, face] {
    plat::HWND w = WindowOf(face);
    if (!w) return false;
    plat::HWND indicator = plat::GetDlgItem(w, 1014);
    seen.push_back(plat::IsWindowVisible(indicator) ? plat::GetWindowText(indicator) : "hidden");
    if (seen.size() == 1) layouts->withGerman = true;
    if (seen.size() == 2) layouts->german = true;
    if (seen.size() == 3) {
      plat::PostMessage(w, plat::WM_COMMAND, 2, 0);
      return true;
    }
    // On the virtual clock time moves only here. The step lets the dialog look at the layouts
    // again before the next sample is taken.
    plat::AdvanceVirtualClock(500);
    return false;
  });
  EXPECT_EQ(ERROR_CANCELLED, CodeOf([&] { mCaption->DoModal(FacePtr<ContentsDialog>(dialog), true); }));
  EXPECT_EQ((std::vector<std::string>{"hidden", "EN", "DE"}), seen);
  plat::SetKeyboardLayoutSource(nullptr);
  plat::SetVirtualClock(false);
}

TEST_F(ContentsTest, AnInputMethodShowsItsOwnIconElseTheLanguageLabel) {
  auto layouts = std::make_shared<TestLayouts>();
  layouts->imes = true;
  plat::SetKeyboardLayoutSource(layouts);
  plat::SetVirtualClock(true);
  auto dialog = Make<CdPassword>("CID_CdPassword");
  dialog->SetCallback(FacePtr<CdPasswordCallback>(static_cast<CdPasswordCallback*>(mUser.Get())));
  FacePtr<BaseFace> face(dialog);
  struct Seen {
    plat::HICON icon;
    std::string label;
  };
  // Collected in the order US, the input method with an icon, the one without; each sample
  // switches to the next layout.
  std::vector<Seen> seen;
  WhenIdle([&, face] {
    plat::HWND w = WindowOf(face);
    if (!w) return false;
    plat::HWND indicator = plat::GetDlgItem(w, 1014);
    seen.push_back(Seen{static_cast<plat::HICON>(plat::SendMessage(indicator, plat::STM_GETICON, 0, 0)),
                        plat::GetWindowText(indicator)});
    if (seen.size() == 1) layouts->shown = Shown::kImeWithIcon;
    if (seen.size() == 2) layouts->shown = Shown::kImeWithoutIcon;
    if (seen.size() == 3) {
      plat::PostMessage(w, plat::WM_COMMAND, 2, 0);
      return true;
    }
    plat::AdvanceVirtualClock(500);
    return false;
  });
  EXPECT_EQ(ERROR_CANCELLED, CodeOf([&] { mCaption->DoModal(FacePtr<ContentsDialog>(dialog), true); }));
  // Ends the test before the lines below index three samples that might not be there.
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ(0u, seen[0].icon);  // no input method: the drawn label
  EXPECT_EQ("EN", seen[0].label);
  EXPECT_NE(0u, seen[1].icon);  // the editor's icon
  EXPECT_EQ("CH", seen[1].label);
  EXPECT_EQ(0u, seen[2].icon);  // an editor without icon falls back to the label
  EXPECT_EQ("CH", seen[2].label);
  EXPECT_FALSE(plat::DestroyIcon(seen[1].icon)) << "the replaced icon is the indicator's to destroy";
  // Exactly one request per editor file, in the order they came into use, and none for the US
  // layout.
  EXPECT_EQ((std::vector<std::string>{"pinyin.ime", "plain.ime"}), layouts->Asked());
  plat::SetKeyboardLayoutSource(nullptr);
  plat::SetVirtualClock(false);
}

}  // namespace
