// The parts under the exports: the composed Welcome text, the thread map,
// the event box, the branding loader and the window centring.
#include <gtest/gtest.h>
#include <string>
#include "BackWindow.h"
#include "Branding.h"
#include "Threads.h"
#include "fmtest.h"
#include "plat/error.h"
#include "plat/regkey.h"
#include "plat/testhooks.h"
#include "plat/uidisplay.h"

namespace {

using logonver::ComposeApplicationText;

TEST(ComposeText, OnlyTheFirstPercentSTakesTheStatusAndEverythingElseIsLiteral) {
  struct Case {
    const char* format;
    const char* expected;
  };
  const Case cases[] = {
      {"Welcome", "Welcome"},
      {"%s", "status"},
      {"", ""},
      {"Press %s now", "Press status now"},
      {"%s and %s", "status and %s"},
      {"100%% sure: %s", "100% sure: status"},
      {"%n%d%x %s", "%n%d%x status"},  // never read or written as conversions
      {"%%s", "%s"},
      {"trailing %", "trailing %"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(c.expected, ComposeApplicationText(BaseString(c.format), BaseString("status")).c_str())
        << c.format;
  // A status text holding conversions is copied as it is.
  EXPECT_STREQ("[%s%n]", ComposeApplicationText(BaseString("[%s]"), BaseString("%s%n")).c_str());
}

TEST(ThreadMap, FindsTheLoopOfEachThreadAndForgetsRemovedOnes) {
  logonver::ThreadMap map;
  logonver::MessageLoop a;
  logonver::MessageLoop b;
  logonver::MessageLoop c;
  EXPECT_TRUE(map.Add(1, &a));
  EXPECT_TRUE(map.Add(2, &b));
  EXPECT_TRUE(map.Add(3, &c));
  EXPECT_TRUE(map.Remove(2));
  EXPECT_FALSE(map.Remove(2));
  EXPECT_EQ(&a, map.Find(1));
  EXPECT_EQ(nullptr, map.Find(2));
  EXPECT_EQ(&c, map.Find(3));  // later entries moved down with their loops
}

TEST(LogonEventBox, KeepsOneCodeAndALaterPostWins) {
  logonver::LogonEventBox box;
  EXPECT_EQ(0u, box.Take());
  box.Post(logonver::LogonEventBox::INSERTED);
  box.Post(logonver::LogonEventBox::REOPEN);
  EXPECT_TRUE(box.GetEvent().Wait(0));
  EXPECT_EQ(logonver::LogonEventBox::REOPEN, box.Take());
  EXPECT_EQ(0u, box.Take());
  EXPECT_FALSE(box.GetEvent().Wait(0));  // the event resets itself
}

class BrandingLoader : public ::testing::Test {
 protected:
  static constexpr const char* kKey = "Software\\LogonverTest\\InstallDir";
  void SetUp() override {
    plat::SetAdministratorForTest(1);
    (void)plat::RegKey::DeleteTree(plat::HKEY_LOCAL_MACHINE, "Software\\LogonverTest");
    ASSERT_EQ(0, mKey.Create(plat::HKEY_LOCAL_MACHINE, kKey, plat::KEY_ALL_ACCESS));
  }
  plat::RegKey mKey;
};

TEST_F(BrandingLoader, RefusesBadNamesAndSearchesTheStringValuesInOrder) {
  plat::HMODULE module = nullptr;
  EXPECT_EQ(plat::ERROR_INVALID_PARAMETER, logonver::LoadBrandingLibrary(nullptr, &module, kKey, true));
  EXPECT_EQ(plat::ERROR_BAD_PATHNAME, logonver::LoadBrandingLibrary("", &module, kKey, true));
  EXPECT_EQ(plat::ERROR_BAD_PATHNAME,
            logonver::LoadBrandingLibrary(std::string(261, 'a').c_str(), &module, kKey, true));
  EXPECT_EQ(plat::ERROR_FILE_NOT_FOUND, logonver::LoadBrandingLibrary("ResKv.so", &module, kKey, true));

  const std::string resources = fmtest::BinDir() + "/resources";
  // A missing folder first, then the real one without a trailing slash.
  ASSERT_EQ(0, mKey.WriteString("a", "/nonexistent"));
  ASSERT_EQ(0, mKey.WriteString("b", resources));
  module = nullptr;
  EXPECT_EQ(0u, logonver::LoadBrandingLibrary("ResKv.so", &module, kKey, true));
  EXPECT_NE(nullptr, module);
  // With the trailing slash the same file is found.
  ASSERT_EQ(0, mKey.WriteString("b", resources + "/"));
  EXPECT_EQ(0u, logonver::LoadBrandingLibrary("ResKv.so", &module, kKey, true));
  // A value that is no string ends the search before the real folder.
  ASSERT_EQ(0, mKey.DeleteValue("b"));
  ASSERT_EQ(0, mKey.WriteDword("n", 1));
  ASSERT_EQ(0, mKey.WriteString("c", resources));
  EXPECT_EQ(plat::ERROR_FILE_NOT_FOUND, logonver::LoadBrandingLibrary("ResKv.so", &module, kKey, true));
  // An absolute path is loaded directly.
  EXPECT_EQ(0u, logonver::LoadBrandingLibrary((resources + "/ResKv.so").c_str(), &module, "Software\\Missing",
                                              true));
}

TEST_F(BrandingLoader, AFolderTooLongForAPathIsSkippedNotCut) {
  const std::string resources = fmtest::BinDir() + "/resources";
  // The candidate is longer than a path may be: it is not tried at all.
  std::string longDir = resources + "/" + std::string(300, 'x');
  ASSERT_EQ(0, mKey.WriteString("a", longDir));
  plat::HMODULE module = nullptr;
  EXPECT_EQ(plat::ERROR_FILE_NOT_FOUND, logonver::LoadBrandingLibrary("ResKv.so", &module, kKey, true));
  ASSERT_EQ(0, mKey.WriteString("b", resources));
  EXPECT_EQ(0u, logonver::LoadBrandingLibrary("ResKv.so", &module, kKey, true));
}

TEST(CenterWindow, PutsTheWindowAtAThirdOfTheFreeHeight) {
  plat::UseOffscreenDisplay();
  plat::SetScreenSize(1024, 768);
  plat::WNDCLASS wc;
  wc.lpfnWndProc = &plat::DefWindowProc;
  wc.lpszClassName = "LogonverCentre";
  plat::RegisterClass(wc);
  const plat::HWND w =
      plat::CreateWindowEx(0, "LogonverCentre", "", plat::WS_POPUP, 0, 0, 300, 150, 0, 0, nullptr, nullptr);
  ASSERT_NE(0u, w);
  EXPECT_TRUE(logonver::CenterWindow(w, 3));
  plat::RECT r{};
  plat::GetWindowRect(w, &r);
  EXPECT_EQ(362, r.left);
  EXPECT_EQ(206, r.top);
  plat::DestroyWindow(w);
}

}  // namespace
