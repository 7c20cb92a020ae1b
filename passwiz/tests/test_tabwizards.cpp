// The delete passport and default passport type wizards in the real frame,
// against the test's passport manager and common dialogs: what each user
// may delete, the refresh when a token is inserted, the single-passport
// form, a deletion that is made permanent and one that fails alone; the
// type list, its filter, the Welcome screen without the suite's logon
// library, and when the default is written. PNGs land in PW_SHOT_DIR.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "ErrorCodes.h"
#include "PersistentProperties.h"
#include "TabFakes.h"
#include "fmtest.h"
#include "plat/account.h"
#include "plat/registry.h"
#include "plat/testhooks.h"
#include "plat/ui.h"
#include "plat/uidlg.h"
#include "plat/uitest.h"

namespace {

namespace ut = plat::uitest;
using tabfake::Lines;
using tabfake::S;
using tabfake::TheWorld;

// Runs the delete and default type wizards through their own modal loops and compares what they
// did with what was expected. A test fills the fake World, queues steps with Script and calls Run,
// which blocks until the wizard ends. The steps run at idle points inside that call, note what
// they see and press the frame's buttons. Afterwards the test compares the notes, the fake
// manager's log and the messages the fake dialogs collected. World is shared by the fixture, the
// fakes and the steps, so it must be filled before Run.
constexpr int kList = 29102;
constexpr int kIntro = 29136;
constexpr int kSingle = 29137;
constexpr int kServerBox = 29142;
constexpr int kLocalBox = 29143;
constexpr int kTypes = 29133;
constexpr int kDescription = 29134;

// SetUp deletes both bags. The first holds "PassportTypes", the second "LogonType", and a value
// left by an earlier test would change the type page.
const char kPassportBag[] = "Orvane\\Passport";
const char kWinlogon[] = "Microsoft\\Windows NT\\CurrentVersion\\Winlogon";

// Falls back to the uid as digits when the account lookup fails, so the passport names built from
// it are never blank.
std::string Me() {
  plat::Account a;
  return plat::AccountOfUid(plat::CallerUid(), &a) ? a.user : std::to_string(plat::CallerUid());
}

void Shot(plat::HWND w, const char* name) {
  const char* dir = std::getenv("PW_SHOT_DIR");
  if (dir && *dir) {
    EXPECT_TRUE(ut::RenderPng(w, std::string(dir) + "/" + name));
  }
}

// The visible page holding control id, and its frame.
plat::HWND Page(int id) {
  // The frame is known by owning both a Cancel and a Next button. Next need only exist, not show,
  // so the frame is still found when the page has hidden it, as the "mask 7" case needs.
  const plat::HWND frame = ut::FindTopLevelIf([&](plat::HWND h) {
    return plat::IsWindowVisible(h) && ut::Item(h, plat::IDCANCEL) != 0 && ut::Item(h, kIdcBtnNext) != 0;
  });
  if (!frame) return 0;
  // The child page must be visible but the control need not be. A hit on kSingle therefore doesn't
  // mean the single-passport form is showing; callers ask Visible for that.
  for (plat::HWND child : ut::Children(frame))
    if (plat::IsWindowVisible(child) && plat::GetDlgItem(child, id)) return child;
  return 0;
}
plat::HWND FrameOf(plat::HWND page) { return page ? plat::GetAncestor(page, plat::GA_ROOT) : 0; }
// Posts the command instead of sending it, so the step returns before the wizard acts on it and a
// message box doesn't open inside the idle callback. It also bypasses the button itself, so a
// hidden button would not stop it; tests that care ask FrameShows. With no page it returns false,
// which makes a step try again.
bool Press(plat::HWND page, int id) {
  const plat::WPARAM w = static_cast<plat::WPARAM>(id) | (static_cast<plat::WPARAM>(plat::BN_CLICKED) << 16);
  return page && plat::PostMessage(FrameOf(page), plat::WM_COMMAND, w, 0);
}
bool Visible(plat::HWND page, int id) { return plat::IsWindowVisible(plat::GetDlgItem(page, id)); }
bool FrameShows(plat::HWND page, int id) {
  return plat::IsWindowVisible(plat::GetDlgItem(FrameOf(page), id));
}
Lines Items(plat::HWND page, int id) { return ut::ItemTexts(plat::GetDlgItem(page, id)); }

// Runs at most one step per idle call. A step that returns false is asked again at the next one,
// so steps must be harmless to repeat until they succeed. The list and the position are held by
// shared pointers because the callback outlives this call.
void Script(std::vector<std::function<bool()>> steps) {
  auto shared = std::make_shared<std::vector<std::function<bool()>>>(std::move(steps));
  auto at = std::make_shared<size_t>(0);
  ut::OnIdle([shared, at] {
    // Guards the index when the list is empty or the callback is asked again after its last step.
    if (*at >= shared->size()) return true;
    if ((*shared)[*at]()) ++*at;
    return *at >= shared->size();
  });
}

class TabWizards : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* lib : {"resmanager.so", "dlgkit.so", "wizframe.so", "passwiz.so"})
      GetClassMgr()->Register(BaseString(fmtest::BinPath(lib).c_str()));
  }
  void SetUp() override {
    // Each test starts with the process counted as an administrator. This is separate from the
    // "Administrator" property Run can set: the former decides whether the owner must prove
    // himself, the latter is what the list tests pass.
    plat::SetAdministratorForTest(1);
    for (const char* bag : {kPassportBag, kWinlogon}) {
      PersistentProperties p;
      p.Open(S(bag), false);
      p.DeleteBag();
    }
    // The reset comes first, since it would wipe the manager and dialogs set on the next lines.
    TheWorld() = tabfake::World();
    TheWorld().manager = ModuleObject<tabfake::Manager>::CreateObject();
    TheWorld().dialogs = ModuleObject<tabfake::Dialogs>::CreateObject();
    mServed = std::make_unique<tabfake::Served>(Lines{"CID_PassportManager", "CID_Gui::CommonDialogs"});
  }
  void TearDown() override {
    ut::ClearScripts();
    // The wizard is let go before the served classes and the World, so the fakes still exist while
    // it shuts down.
    mWizard.Release();
    mServed.reset();
    TheWorld() = tabfake::World();
  }
  // The error code the wizard ended with (0: finished).
  uint32_t Run(const char* cid, int administrator) {
    // Kept in the fixture after Run returns, so a test can still read the wizard's properties or
    // choose when to release it.
    mWizard = FacePtr<WizardProcess>(S(cid), S(""));
    // -1 leaves the property out altogether, which is a different input from an explicit 0.
    if (administrator >= 0) {
      MemoryProperties bag;
      bag.SetNumber(S("Administrator"), static_cast<uint32_t>(administrator));
      mWizard->SetProperties(bag);
    }
    uint32_t code = 0;
    try {
      mWizard->Run(0);
    } catch (const Error& e) {
      code = e.GetCode();
    }
    // The steps hold references to the test's local variables, so none may stay queued once the
    // test goes on.
    ut::ClearScripts();
    return code;
  }
  static tabfake::Manager& M() { return *TheWorld().manager; }
  // Take empties the collected messages, so each call returns just those shown since the last one.
  // A step can poll it until something arrives.
  static Lines Messages() { return TheWorld().dialogs->Take(); }
  // Returns 0 when no mask is stored, which the tests use as the sign that nothing was written.
  static uint32_t StoredMask() {
    PersistentProperties p;
    p.Open(S(kPassportBag), false);
    return p.GetNumber(S("PassportTypes"), 0);
  }
  // The last text of each entry is its key. The default is matched against it, and it is what the
  // manager logs when a new default is set.
  void TwoTypes(const char* defaultKey) {
    M().types = {{S("PASSTYPE=LocalPassport"), S("Local passport"), S("Passports on this computer"),
                  S("LocalPassport")},
                 {S("PASSTYPE=ServerPassport;REMOTE=1"), S("Server passport"),
                  S("Passports on the token server"), S("ServerPassport/q")}};
    M().defaultKey = defaultKey;
  }

  FacePtr<WizardProcess> mWizard;
  std::unique_ptr<tabfake::Served> mServed;
};

TEST_F(TabWizards, AnAdministratorChoosesAmongAllPassportsAndEachFailsAlone) {
  M().info.SetNumber(S("REMOVABLE"), 0);
  M().Add("PASSPORT=User a", 2, "WS\\a", 2);
  // With no name of its own this passport is listed by its key, as "User b". It comes before
  // "WS\a" although it was added later.
  M().Add("PASSPORT=User b", 2, "", -1);      // no "DELETE_OPTIONS": not deleted
  M().Add("PASSPORT=Blank", 0, "nobody", 1);  // "STATE" 0: not listed
  Lines seen;
  Script({
      [&] {
        const plat::HWND page = Page(kList);
        if (!page || Visible(page, kSingle)) return false;
        seen.push_back("listed: " + Items(page, kList)[0] + ", " + Items(page, kList)[1]);
        Shot(FrameOf(page), "delete-select.png");
        return Press(page, kIdcBtnNext);  // nothing selected
      },
      [&] {
        const Lines shown = Messages();
        if (shown.empty()) return false;
        seen.insert(seen.end(), shown.begin(), shown.end());
        const plat::HWND page = Page(kList);
        // Index -1 selects every entry of a multiple-selection list box.
        plat::SendMessage(plat::GetDlgItem(page, kList), plat::LB_SETSEL, 1, -1);
        return Press(page, kIdcBtnNext);
      },
      [&] {
        const plat::HWND page = Page(kSingle);
        // Waits until the page shows its introduction and both names, so that Next isn't pressed
        // on a half-built page.
        if (!page || Page(kList) == 0 || !Visible(page, kIntro) || Items(page, kList).size() != 2)
          return false;
        seen.push_back(std::string("delete page, back ") +
                       (FrameShows(page, kIdcBtnBack) ? "shown" : "hidden"));
        Shot(FrameOf(page), "delete-many.png");
        return Press(page, kIdcBtnNext);
      },
  });
  EXPECT_EQ(0u, Run("CID_WizDeletePassportProcess", 1));
  // The message about the empty selection was already taken by the second step, so what remains is
  // the one error for User b. Run still returns 0: a passport that fails doesn't end the wizard.
  const Lines shown = Messages();
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ("listed: User b, WS\\a", seen[0]);
  EXPECT_EQ("Passport Settings|20|You must select passport to be able to continue.|[OK]", seen[1]);
  EXPECT_EQ("delete page, back hidden", seen[2]);
  EXPECT_EQ((Lines{"Logon SO", "Delete", "Update"}), M().At("PASSPORT=User a").log);
  EXPECT_TRUE(M().At("PASSPORT=User b").log.empty());
  ASSERT_EQ(1u, shown.size());
  // rfind with position 0 only tests whether the text starts with "error|".
  EXPECT_EQ(0u, shown[0].rfind("error|", 0)) << shown[0];
}

// No "Administrator" property is given, so the selection page is skipped and the other user's
// passport stays untouched.
TEST_F(TabWizards, AUserWithOnePassportGoesStraightToTheSinglePassportForm) {
  M().info.SetNumber(S("REMOVABLE"), 0);
  const std::string own = "PASSPORT=User " + Me() + ";PASSTYPE=LocalPassport";
  M().Add(own, 2, Me().c_str(), 1);
  M().Add("PASSPORT=User zed", 2, "zed", 1);
  Lines seen;
  Script({[&] {
    const plat::HWND page = Page(kSingle);
    if (!page || !Visible(page, kSingle)) return false;
    seen.push_back(ut::Text(plat::GetDlgItem(page, kIntro)) + " " +
                   ut::Text(plat::GetDlgItem(page, kSingle)) +
                   (Visible(page, kList) ? ", list shown" : ", list hidden"));
    Shot(FrameOf(page), "delete-single.png");
    return Press(page, kIdcBtnNext);
  }});
  EXPECT_EQ(0u, Run("CID_WizDeletePassportProcess", -1));
  EXPECT_EQ((Lines{"This passport will be deleted now: " + Me() + ", list hidden"}), seen);
  EXPECT_EQ((Lines{"Logon", "Delete", "Update"}), M().At(own).log);
  EXPECT_TRUE(M().At("PASSPORT=User zed").log.empty());
  EXPECT_TRUE(Messages().empty());
}

// A user who is no administrator proves himself the owner with his finger
// whatever the passport's delete options (the service deletes another
// account's enrolled passport only so); a refused finger deletes nothing.
// An administrator is not asked.
TEST_F(TabWizards, AUserProvesHimselfTheOwner) {
  struct Case {
    const char* what;
    int administrator;  // the process's answer
    int options;
    const char* failOn;
    Lines log;
    size_t errors;
  };
  // Options 3 give a plain "Logon" here, while the token test, run as administrator, gets "Logon
  // SO" for the same value. In the refused case the log ends at "Logon", so neither "Delete" nor
  // "Update" was reached.
  const Case cases[] = {
      {"no delete options", 0, 0, "", {"Logon", "Delete", "Update"}, 0},
      {"the officer's options", 0, 3, "", {"Logon", "Delete", "Update"}, 0},
      {"the finger refused", 0, 0, "Logon", {"Logon"}, 1},
      {"an administrator", 1, 0, "", {"Delete", "Update"}, 0},
  };
  const std::string own = "PASSPORT=User " + Me() + ";PASSTYPE=LocalPassport";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new manager for each case, otherwise the log and passport of the case before would still
    // be there.
    TheWorld().manager = ModuleObject<tabfake::Manager>::CreateObject();
    M().info.SetNumber(S("REMOVABLE"), 0);
    M().Add(own, 2, Me().c_str(), c.options).failOn = c.failOn;
    plat::SetAdministratorForTest(c.administrator);
    Script({[&] {
      const plat::HWND page = Page(kSingle);
      return page && Visible(page, kSingle) && Press(page, kIdcBtnNext);
    }});
    // Even the refused finger ends with 0: the failure is shown as a message and counted below,
    // not thrown out of Run.
    EXPECT_EQ(0u, Run("CID_WizDeletePassportProcess", -1));
    EXPECT_EQ(c.log, M().At(own).log);
    EXPECT_EQ(c.errors, Messages().size());
  }
}

TEST_F(TabWizards, AUserMayNotDeleteSomebodyElsesPassport) {
  M().info.SetNumber(S("REMOVABLE"), 0);
  M().Add("PASSPORT=Card 7", 2, "WS\\zed", 1);
  M().tokenIn = "PASSPORT=Card 7";  // what the default passport opens
  // No steps are queued because the wizard must end before any page needs an answer.
  EXPECT_EQ(ERROR_CANCELLED, Run("CID_WizDeletePassportProcess", 0));
  EXPECT_EQ((Lines{"error|Only logged on user can delete his passport."}), Messages());
  // The own passport was asked for first, then the default one.
  const Lines log = M().Log();
  ASSERT_EQ(2u, log.size());
  EXPECT_EQ("Open PASSPORT=User " + Me() + ";PASSTYPE=LocalPassport", log[0]);
  EXPECT_EQ("Open ", log[1]);
  EXPECT_TRUE(M().At("PASSPORT=Card 7").log.empty());
}

TEST_F(TabWizards, AnInsertedTokenRefreshesTheAdministratorsList) {
  M().info.SetNumber(S("REMOVABLE"), 1);
  M().info.SetNumber(S("INNOTIFICATION"), 1);
  M().Add("PASSPORT=Card 9", 2, "WS\\carol", 3);
  Lines seen;
  Script({
      [&] {
        const plat::HWND page = Page(kList);
        // Posting waits until the wizard is listening for tokens, so the notice can't come too
        // early.
        if (!page || !TheWorld().manager->notification->Waiting()) return false;
        seen.push_back("before: " + std::to_string(Items(page, kList).size()) + " listed");
        // Set before the notice goes out, because the refresh looks at the token now inserted.
        // Until then Card 9 isn't listed although the manager knows it.
        M().tokenIn = "PASSPORT=Card 9";
        TheWorld().manager->notification->Post("PASSPORT=Card 9");
        return true;
      },
      [&] {
        const plat::HWND page = Page(kList);
        // The refresh comes later than the post, so this step repeats until the list has an entry.
        if (Items(page, kList).empty()) return false;
        seen.push_back("after: " + Items(page, kList)[0]);
        plat::SendMessage(plat::GetDlgItem(page, kList), plat::LB_SETSEL, 1, 0);
        return Press(page, kIdcBtnNext);
      },
      [&] {
        const plat::HWND page = Page(kSingle);
        return page && Visible(page, kSingle) && Press(page, kIdcBtnNext);
      },
  });
  EXPECT_EQ(0u, Run("CID_WizDeletePassportProcess", 1));
  EXPECT_EQ((Lines{"before: 0 listed", "after: WS\\carol"}), seen);
  // Options 3: the page logs on as the security officer.
  EXPECT_EQ((Lines{"Logon SO", "Delete", "Update"}), M().At("PASSPORT=Card 9").log);
  // Releasing the wizard stops the thread without waiting for it.
  mWizard.Release();
  // The thread may end after Release has returned, hence polling with a limit instead of a direct
  // check.
  EXPECT_TRUE(fmtest::WaitUntil([] { return TheWorld().manager->notification->Cancelled(); },
                                std::chrono::seconds(30)));
}

TEST_F(TabWizards, TheCurrentDefaultTypeIsPreselectedAndOnlyAChangeIsWritten) {
  struct Case {
    const char* name;
    const char* defaultKey;
    int choose;               // index to choose, -1: leave
    // 6 is Yes and 7 is No, as in Windows message boxes.
    std::deque<int> answers;  // to the server question
    std::string written;      // "mask default" or "-"
  };
  const Case cases[] = {
      {"default kept", "LocalPassport", -1, {}, "-"},
      {"server default kept", "ServerPassport/q", -1, {}, "-"},
      // The first listed type can be made the default when it is not.
      {"first type chosen", "ServerPassport/q", 0, {}, "3 LocalPassport"},
      {"server chosen, yes", "LocalPassport", 1, {6}, "3 ServerPassport/q"},
  };
  for (const Case& c : cases) {
    // The fixture's own SetUp and TearDown also run around the whole test, so both must bear being
    // called twice in a row.
    SetUp();
    TwoTypes(c.defaultKey);
    TheWorld().dialogs->answers = c.answers;
    Lines seen;
    Script({[&] {
      const plat::HWND page = Page(kTypes);
      if (!page) return false;
      const plat::HWND list = plat::GetDlgItem(page, kTypes);
      // SetUp removed the stored mask, so this also shows that a missing mask offers both types.
      seen.push_back(std::string(Visible(page, kServerBox) &&
                                         ut::IsChecked(plat::GetDlgItem(page, kServerBox)) &&
                                         ut::IsChecked(plat::GetDlgItem(page, kLocalBox))
                                     ? "both boxes"
                                     : "boxes?") +
                     ", selected " + ut::Text(list) + ": " + ut::Text(plat::GetDlgItem(page, kDescription)));
      if (c.choose == 0 && std::string(c.defaultKey) != "LocalPassport")
        Shot(FrameOf(page), "default-type.png");
      if (c.choose >= 0) ut::Select(list, c.choose);
      return Press(page, kIdcBtnNext);
    }});
    EXPECT_EQ(0u, Run("CID_WizDefaultPassportProcess", -1)) << c.name;
    const bool server = std::string(c.defaultKey) != "LocalPassport";
    EXPECT_EQ((Lines{server ? "both boxes, selected Server passport: Passports on the token server"
                            : "both boxes, selected Local passport: Passports on this computer"}),
              seen)
        << c.name;
    const Lines log = M().Log();
    // Joins the stored mask and the key from the last log entry: mask 3 and "SetDefault
    // LocalPassport" give "3 LocalPassport". An empty log gives "-".
    const std::string written = log.empty() ? "-"
                                            : std::to_string(StoredMask()) + " " +
                                                  log.back().substr(std::string("SetDefault ").size());
    EXPECT_EQ(c.written, written) << c.name;
    // "Reboot" is set only in the cases where a new default was written.
    EXPECT_EQ(c.written == "-" ? 0u : 1u, mWizard->GetProperties().GetNumber(S("Reboot"), 0)) << c.name;
    // The question comes when the server type is newly chosen; keeping it as the default asks
    // nothing.
    EXPECT_EQ(c.answers.empty() ? 0u : 1u, Messages().size()) << c.name;
    TearDown();
  }
}

TEST_F(TabWizards, AServerTypeRefusedAtTheQuestionKeepsThePageAndWritesNothing) {
  TwoTypes("LocalPassport");
  TheWorld().dialogs->answers = {7};
  Lines seen;
  Script({
      [&] {
        const plat::HWND page = Page(kTypes);
        return page && ut::Select(plat::GetDlgItem(page, kTypes), 1) && Press(page, kIdcBtnNext);
      },
      [&] {
        const Lines shown = Messages();
        if (shown.empty()) return false;
        // Cuts the message at the first bar after the caption, leaving "Passport Settings|36"
        // without the question's text.
        seen.push_back(shown[0].substr(0, shown[0].find('|', std::string("Passport Settings|").size())));
        // The last box cannot be cleared.
        const plat::HWND page = Page(kTypes);
        // Clearing the server box leaves one type listed. Clearing the local box next would leave
        // none, so it is refused with a message and stays on.
        ut::Click(plat::GetDlgItem(page, kServerBox));
        ut::Click(plat::GetDlgItem(page, kLocalBox));
        return true;
      },
      [&] {
        const Lines shown = Messages();
        if (shown.empty()) return false;
        seen.insert(seen.end(), shown.begin(), shown.end());
        const plat::HWND page = Page(kTypes);
        seen.push_back(std::string("local box ") +
                       (ut::IsChecked(plat::GetDlgItem(page, kLocalBox)) ? "on" : "off") + ", listed " +
                       std::to_string(Items(page, kTypes).size()));
        return Press(page, plat::IDCANCEL);
      },
  });
  EXPECT_EQ(ERROR_CANCELLED, Run("CID_WizDefaultPassportProcess", -1));
  EXPECT_EQ(
      (Lines{"Passport Settings|36", "Passport Settings|48|At least one passport type must be selected.",
             "local box on, listed 1"}),
      seen);
  // The cleared server box isn't stored either, since the wizard was cancelled.
  EXPECT_EQ(0u, StoredMask());
  EXPECT_TRUE(M().Log().empty());
}

TEST_F(TabWizards, WelcomeWithoutTheLogonLibraryAndAMaskOutOfRangeShowWhatTheyMay) {
  struct Case {
    const char* name;
    bool welcome;
    uint32_t stored;
    std::string expected;
  };
  // In the first case the Welcome setting wins over the stored 2: only the local type is offered
  // and the boxes are hidden. In the second, 7 turns both boxes on but lists no type, so there is
  // nothing to go on with and Next is hidden.
  const Case cases[] = {
      {"welcome", true, 2, "boxes hidden, server off, local on, [Local passport], next shown"},
      {"mask 7", false, 7, "boxes shown, server on, local on, [], next hidden"},
  };
  for (const Case& c : cases) {
    SetUp();
    TwoTypes("LocalPassport");
    {
      // Both values must be in place before Run, as the page is built from them.
      PersistentProperties p;
      p.Open(S(kPassportBag), false);
      p.SetNumber(S("PassportTypes"), c.stored);
      PersistentProperties w;
      w.Open(S(kWinlogon), false);
      w.SetNumber(S("LogonType"), c.welcome ? 1 : 0);
    }
    std::string got;
    Script({[&] {
      const plat::HWND page = Page(kTypes);
      if (!page) return false;
      auto on = [&](int id) { return ut::IsChecked(plat::GetDlgItem(page, id)) ? "on" : "off"; };
      got = std::string(Visible(page, kServerBox) ? "boxes shown" : "boxes hidden") + ", server " +
            on(kServerBox) + ", local " + on(kLocalBox) + ", [";
      for (const std::string& item : Items(page, kTypes)) got += item;
      got += std::string("], next ") + (FrameShows(page, kIdcBtnNext) ? "shown" : "hidden");
      if (c.welcome) Shot(FrameOf(page), "default-type-welcome.png");
      return Press(page, plat::IDCANCEL);
    }});
    EXPECT_EQ(ERROR_CANCELLED, Run("CID_WizDefaultPassportProcess", -1)) << c.name;
    EXPECT_EQ(c.expected, got) << c.name;
    TearDown();
  }
}

}  // namespace
