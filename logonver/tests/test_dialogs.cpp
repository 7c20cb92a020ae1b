// The user logon dialog and the pictures of the library's windows.
#include <cstdlib>
#include <string>
#include "Branding.h"
#include "ConfigManager.h"
#include "ErrorCodes.h"
#include "LogonTest.h"
#include "PersistentProperties.h"
#include "UserLogon.h"
#include "plat/named.h"
#include "plat/process.h"
#include "plat/testhooks.h"
#include "plat/uidisplay.h"
#include "plat/uidlg.h"
#include "plat/uitest.h"
#include "plat/uitesthooks.h"

namespace lvtest {
namespace {

// Pictures go where LOGONVER_PNG_DIR says, else into the test's data root.
std::string PicturePath(const char* name) {
  const char* dir = std::getenv("LOGONVER_PNG_DIR");
  return std::string(dir && *dir ? dir : fmtest::DataRoot().c_str()) + "/" + name;
}

plat::HWND FindLogonDialog() { return plat::uitest::FindTopLevel("Logon"); }

class UserLogonDialog : public LogonFixture {};

TEST_F(UserLogonDialog, OkHandsBackTheFieldsAndCancelLeavesThemAlone) {
  BaseString user("alice");
  BaseString domain("");
  BaseString password("old");
  plat::uitest::WhenShown("Logon", [](plat::HWND dialog) {
    EXPECT_EQ("alice", plat::uitest::Text(plat::GetDlgItem(dialog, logonver::kIdUserField)));
    EXPECT_FALSE(plat::IsWindowEnabled(plat::GetDlgItem(dialog, logonver::kIdUserField)));
    EXPECT_TRUE(plat::uitest::IsPassword(plat::GetDlgItem(dialog, logonver::kIdPasswordField)));
    plat::SetFocus(plat::GetDlgItem(dialog, logonver::kIdPasswordField));
    plat::uitest::Type(std::string(300, 'p'));
    plat::uitest::Click(plat::GetDlgItem(dialog, plat::IDOK));
  });
  logonver::UserLogon(0, nullptr, user, domain, password, BaseString(""));
  EXPECT_STREQ("alice", user.c_str());
  EXPECT_EQ(std::string(logonver::kMaxPath - 1, 'p'), password.c_str());  // cut to 259

  plat::uitest::WhenShown(
      "Logon", [](plat::HWND dialog) { plat::uitest::Click(plat::GetDlgItem(dialog, plat::IDCANCEL)); });
  BaseString before = password;
  try {
    logonver::UserLogon(0, nullptr, user, domain, password, BaseString("NoSuchLogonEvent"));
    ADD_FAILURE() << "no cancel error";
  } catch (const Error& e) {
    EXPECT_EQ(ERROR_CANCELLED, e.GetCode());
    EXPECT_STREQ("Operation cancelled by user.", e.GetText().c_str());
  }
  EXPECT_STREQ(before.c_str(), password.c_str());
}

TEST_F(UserLogonDialog, TheOutsideEventCancelsWithin300Ms) {
  auto event = plat::NamedEvent::Create("LogonverTestTimeout", plat::EventReset::kManual);
  ASSERT_TRUE(event);
  plat::SetVirtualClock(true);
  uint32_t setAt = 0;
  plat::uitest::OnIdle([&] {
    const plat::HWND dialog = FindLogonDialog();
    if (!dialog) return false;
    plat::uitest::RenderPng(dialog, PicturePath("userlogon.png"));
    event->Set();
    setAt = plat::UiClockNow();
    // One poll period is all the dialog may take to notice.
    plat::uitest::Advance(logonver::kCancelPollMs);
    return true;
  });
  BaseString user("bob");
  BaseString domain("");
  BaseString password("");
  uint32_t code = 0;
  try {
    logonver::UserLogon(0, nullptr, user, domain, password, BaseString("LogonverTestTimeout"));
  } catch (const Error& e) {
    code = e.GetCode();
  }
  const uint32_t endedAt = plat::UiClockNow();
  plat::uitest::ClearScripts();
  plat::SetVirtualClock(false);
  EXPECT_EQ(ERROR_CANCELLED, code);
  ASSERT_NE(0u, setAt);
  EXPECT_LE(endedAt - setAt, logonver::kCancelPollMs);
}

// What the dialog left in its keyboard frame when it went: its own WM_DESTROY
// runs before the frame's, so by then the frame is a plain static again.
plat::WNDPROC gDialogProc = nullptr;
std::string gFrameLeft;
plat::LRESULT FrameWatchProc(plat::HWND h, uint32_t message, plat::WPARAM w, plat::LPARAM l) {
  const plat::LRESULT r = plat::CallWindowProc(gDialogProc, h, message, w, l);
  if (message == plat::WM_DESTROY) {
    const plat::HWND frame = plat::GetDlgItem(h, logonver::kIdKeyboardFrame);
    const bool own = plat::GetWindowLongPtr(frame, plat::GWLP_WNDPROC) ==
                     static_cast<intptr_t>(plat::GetClassLongPtr(frame, plat::GCLP_WNDPROC));
    gFrameLeft = std::string(own ? "own procedure" : "still subclassed") +
                 (plat::GetWindowLongPtr(frame, plat::GWLP_USERDATA) == 0 ? "" : ", data left");
  }
  return r;
}

TEST_F(UserLogonDialog, TheKeyboardFrameShowsTheLanguageFromNt5AndLetsGoOnClose) {
  plat::SetKeyboardLayoutSource(
      std::make_shared<plat::FixedKeyboardLayouts>(std::vector<std::string>{"us", "de"}));
  const struct {
    plat::OsVersion os;
    const char* shown;
  } cases[] = {
      {{plat::VER_PLATFORM_WIN32_NT, 5, 0}, "EN"},
      {{plat::VER_PLATFORM_WIN32_NT, 4, 0}, "hidden"},
      {{plat::VER_PLATFORM_WIN32_WINDOWS, 4, 10}, "hidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.os.major);
    plat::SetOsVersionForTest(&c.os);
    std::string shown;
    gFrameLeft = "not destroyed";
    plat::uitest::WhenShown("Logon", [&](plat::HWND dialog) {
      const plat::HWND frame = plat::GetDlgItem(dialog, logonver::kIdKeyboardFrame);
      shown = plat::IsWindowVisible(frame) ? plat::uitest::Text(frame) : "hidden";
      if (c.os.major == 5) plat::uitest::RenderPng(dialog, PicturePath("userlogon-keyboard.png"));
      gDialogProc = reinterpret_cast<plat::WNDPROC>(
          plat::SetWindowLongPtr(dialog, plat::GWLP_WNDPROC, reinterpret_cast<intptr_t>(&FrameWatchProc)));
      plat::uitest::Click(plat::GetDlgItem(dialog, plat::IDCANCEL));
    });
    BaseString user("carol"), domain(""), password("");
    uint32_t code = 0;
    try {
      logonver::UserLogon(0, nullptr, user, domain, password, BaseString(""));
    } catch (const Error& e) {
      code = e.GetCode();
    }
    EXPECT_EQ(ERROR_CANCELLED, code);
    EXPECT_EQ(c.shown, shown);
    EXPECT_EQ("own procedure", gFrameLeft);
  }
  plat::SetOsVersionForTest(nullptr);
  plat::SetKeyboardLayoutSource(nullptr);
}

class Pictures : public LogonFixture {};

// A server passport with two token servers and two last users: the Welcome
// dialog shows its user and domain fields.
void ConfigureServerPassport() {
  FacePtr<Config::Manager> config(BaseString("CID_Config::Manager"), BaseString(""));
  Config::NodeInfo passport;
  passport.data.SetString(BaseString("DSN"), BaseString("PASSTYPE=ServerPassportV2;REMOTE=1"));
  config->SetNode(BaseString("/Passport/Default"), passport);
  for (const char* domain : {"/Servers/TokenServers/CORP", "/Servers/TokenServers/LAB"})
    config->SetNode(BaseString(domain), Config::NodeInfo());
  PersistentProperties logonBag;
  logonBag.Open(BaseString(logonver::kLogonBag), false);
  logonBag.SetString(BaseString("LastUser"), BaseString("alice;;bob"));
  PersistentProperties serverBag;
  serverBag.Open(BaseString("Orvane\\Passport\\2.0\\ServerPassport"), false);
  serverBag.SetString(BaseString("Database"), BaseString("lab"));
}

// How many pixels of a window's client rectangle r have the colour c
// (equal) or not (!equal).
int CountPixels(plat::HWND window, const plat::RECT& r, plat::COLORREF c, bool equal) {
  const auto dc = static_cast<plat::HDC>(plat::GetDC(window));
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) n += (plat::GetPixel(dc, x, y) == c) == equal ? 1 : 0;
  plat::ReleaseDC(window, dc);
  return n;
}

TEST_F(Pictures, TheWelcomeDialogShowsTheBrandingAndTheStatus) {
  ASSERT_TRUE(Initialize(&RecordCallback, true, nullptr));
  ASSERT_TRUE(SetState(1, BaseString("%s")));
  ASSERT_TRUE(Wait([] { return Shown() == kMessage; })) << Shown();
  const plat::HWND welcome = logonver::GetBackWindow().GetWelcomeHandle();
  ASSERT_NE(0u, welcome);
  EXPECT_EQ("Welcome", plat::GetWindowText(welcome));
  // No server passport configured: no user or domain fields, OK disabled.
  EXPECT_FALSE(plat::IsWindowVisible(plat::GetDlgItem(welcome, logonver::kIdUserBox)));
  EXPECT_FALSE(plat::IsWindowEnabled(plat::GetDlgItem(welcome, plat::IDOK)));
  EXPECT_TRUE(plat::uitest::RenderPng(welcome, PicturePath("welcome.png")));
}

TEST_F(Pictures, AServerPassportShowsUserAndDomainAndEnterStartsALogon) {
  ConfigureServerPassport();
  ASSERT_TRUE(Initialize(&RecordCallback, false, nullptr));
  ASSERT_TRUE(SetState(1, BaseString("%s")));
  ASSERT_TRUE(Wait([] { return Shown() == kMessage; })) << Shown();
  const plat::HWND welcome = logonver::GetBackWindow().GetWelcomeHandle();
  ASSERT_NE(0u, welcome);
  const plat::HWND users = plat::GetDlgItem(welcome, logonver::kIdUserBox);
  const plat::HWND domains = plat::GetDlgItem(welcome, logonver::kIdDomainBox);
  EXPECT_TRUE(plat::IsWindowVisible(users));
  EXPECT_EQ((std::vector<std::string>{"alice", "bob"}), plat::uitest::ItemTexts(users));
  EXPECT_EQ(0, plat::uitest::Selection(users));
  EXPECT_TRUE(plat::IsWindowVisible(domains));
  EXPECT_EQ("LAB", plat::uitest::ItemTexts(domains).at(plat::uitest::Selection(domains)));
  EXPECT_FALSE(plat::IsWindowVisible(plat::GetDlgItem(welcome, logonver::kIdDialUp)));  // no dial-up allowed
  EXPECT_TRUE(plat::uitest::RenderPng(welcome, PicturePath("welcome-server.png")));
  // Enter presses the invisible OK: the same callback as an insertion.
  plat::PostMessage(welcome, plat::WM_COMMAND, plat::IDOK, 0);
  ASSERT_TRUE(Wait([] { return !Calls().Get().empty(); }));
  EXPECT_EQ(std::vector<uint32_t>{logonver::kSasTokenInserted}, Calls().Get());
}

// In high contrast the skin's picture and font colour give way: the banner
// beside the mark and the body are the dialog colour alone, and the status
// text and the labels are drawn in the system's text colour.
TEST_F(Pictures, InHighContrastTheWelcomeTakesTheSystemsColours) {
  ConfigureServerPassport();
  plat::SetHighContrast(true);
  ASSERT_TRUE(Initialize(&RecordCallback, false, nullptr));
  ASSERT_TRUE(SetState(1, BaseString("%s")));
  ASSERT_TRUE(Wait([] { return Shown() == kMessage; })) << Shown();
  const plat::HWND welcome = logonver::GetBackWindow().GetWelcomeHandle();
  ASSERT_NE(0u, welcome);
  // Painted afresh, children too, before the pixels are read.
  plat::RedrawWindow(welcome, nullptr, 0,
                     plat::RDW_INVALIDATE | plat::RDW_ERASE | plat::RDW_ALLCHILDREN | plat::RDW_UPDATENOW);
  plat::RECT client{};
  plat::GetClientRect(welcome, &client);
  const plat::COLORREF face = plat::GetSysColor(plat::COLOR_BTNFACE);
  const plat::COLORREF text = plat::GetSysColor(plat::COLOR_BTNTEXT);
  // The skin's rectangle of the status text, the banner right of the mark
  // and the body below the fields (no dial-up box here).
  constexpr plat::RECT kStatus{24, 64, 496, 112};
  constexpr plat::RECT kBannerRight{64, 0, 520, 56};
  constexpr int kBelowFields = 150;
  EXPECT_EQ(0, CountPixels(welcome, kBannerRight, face, false));
  EXPECT_EQ(0, CountPixels(welcome, plat::RECT{0, kBelowFields, client.right, client.bottom}, face, false));
  // The dialog's thread paints in its own time, and a paint of the dialog
  // from another thread's update may land over a label just painted: each
  // look asks for the window's paint again and waits for it.
  const auto shows = [&](plat::HWND window, const plat::RECT& r) {
    return Wait([&] {
      plat::InvalidateRect(window, nullptr, true);
      plat::uitest::Pump();
      return CountPixels(window, r, text, true) > 0;
    });
  };
  EXPECT_TRUE(shows(welcome, kStatus));
  const plat::HWND label = plat::GetDlgItem(welcome, logonver::kIdUserLabel);
  plat::RECT labelRect{};
  plat::GetClientRect(label, &labelRect);
  EXPECT_TRUE(shows(label, labelRect));
  plat::SetHighContrast(false);
}

}  // namespace
}  // namespace lvtest
