// System settings as programs query them (SystemParametersInfo and the
// like): what a test sets is what the next query answers, and bad queries
// are refused without writing through their pointers.
#include <gtest/gtest.h>

#include "plat/ui.h"
#include "plat/uidlg.h"
#include "plat/uitest.h"

using namespace plat;

namespace {

// Each test changes a setting through a setter, reads it back through SystemParametersInfo,
// GetSysColor or GetSystemMetrics, and checks that the answer follows the change. Refusals are
// tested with marker values in the caller's record, which must survive the failed call. The
// settings belong to the whole process, not to a window, so the DPI and high contrast are switched
// back once checked. The last error is cleared before each refused call, so a code left by an
// earlier one cannot pass the check.
TEST(Settings, TheMessageAndIconTitleFontsFollowTheDpiAndShortRecordsAreRefused) {
  NONCLIENTMETRICS ncm;
  ASSERT_TRUE(SystemParametersInfo(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0));
  EXPECT_STREQ("MS Shell Dlg", ncm.lfMessageFont.lfFaceName);
  EXPECT_EQ(-11, ncm.lfMessageFont.lfHeight);  // 8 points at 96 dpi
  SetDpi(192);
  ASSERT_TRUE(SystemParametersInfo(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0));
  // 8 * 192 / 72 is 21.33, rounded to 21; at 96 DPI 10.67 rounds to 11.
  EXPECT_EQ(-21, ncm.lfMessageFont.lfHeight);
  LOGFONT iconTitle{};
  ASSERT_TRUE(SystemParametersInfo(SPI_GETICONTITLELOGFONT, sizeof iconTitle, &iconTitle, 0));
  EXPECT_EQ(-21, iconTitle.lfHeight) << "the icon-title font follows the DPI too";
  EXPECT_STREQ("MS Shell Dlg", iconTitle.lfFaceName);
  SetDpi(96);
  NONCLIENTMETRICS shortRecord;
  // The record claims room for its size field alone, so the font lies beyond what the call may
  // write. The 7 set below is a marker that shows any write.
  shortRecord.cbSize = sizeof(uint32_t);
  shortRecord.lfMessageFont.lfHeight = 7;
  SetLastError(0);
  EXPECT_FALSE(SystemParametersInfo(SPI_GETNONCLIENTMETRICS, 0, &shortRecord, 0));
  EXPECT_EQ(87u, GetLastError());
  EXPECT_EQ(7, shortRecord.lfMessageFont.lfHeight) << "nothing written";
}

TEST(Settings, QueriesAnswerWhatWasSetAtTheTimeOfUse) {
  SetWorkArea(RECT{0, 0, 1024, 740});
  SetHighContrast(true);
  SetScreenSaver(true, true, 300);
  RECT work{};
  ASSERT_TRUE(SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(work.bottom, 740);
  HIGHCONTRAST hc;
  ASSERT_TRUE(SystemParametersInfo(SPI_GETHIGHCONTRAST, sizeof hc, &hc, 0));
  EXPECT_EQ(hc.dwFlags & HCF_HIGHCONTRASTON, HCF_HIGHCONTRASTON);
  // The window background turns black under high contrast; it is white again once that is switched
  // off below.
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), 0x000000u) << "colours follow high contrast";
  int running = 0, active = 0, timeout = 0;
  ASSERT_TRUE(SystemParametersInfo(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
  ASSERT_TRUE(SystemParametersInfo(SPI_GETSCREENSAVEACTIVE, 0, &active, 0));
  ASSERT_TRUE(SystemParametersInfo(SPI_GETSCREENSAVETIMEOUT, 0, &timeout, 0));
  EXPECT_EQ(running, 1);
  EXPECT_EQ(active, 1);
  EXPECT_EQ(timeout, 300);

  // Switched back: the next query sees it (nothing cached).
  SetHighContrast(false);
  // Only the second argument changes, and with it the running answer; the saver stays enabled with
  // the same timeout.
  SetScreenSaver(true, false, 300);
  ASSERT_TRUE(SystemParametersInfo(SPI_GETHIGHCONTRAST, sizeof hc, &hc, 0));
  EXPECT_EQ(hc.dwFlags & HCF_HIGHCONTRASTON, 0u);
  ASSERT_TRUE(SystemParametersInfo(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
  EXPECT_EQ(running, 0);
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), 0xFFFFFFu);

  EXPECT_EQ(GetDoubleClickTime(), 500u);
  SetDoubleClickTime(250);
  EXPECT_EQ(GetDoubleClickTime(), 250u);
  SetDoubleClickTime(0);
  EXPECT_EQ(GetDoubleClickTime(), 500u) << "0 restores the default";
  SetDpi(120);
  // Small icons are 16 pixels at 96 DPI, and 16 * 120 / 96 is 20.
  EXPECT_EQ(GetSystemMetrics(SM_CXSMICON), 20);
  SetDpi(96);
}

// Not reset between checks, so the expected 1 and 2 below are running totals.
int gColourChanges = 0;
// Serves both the top-level window and its child, so a message that reached the child would raise
// the count too.
LRESULT CountColourChanges(HWND h, uint32_t m, WPARAM w, LPARAM l) {
  if (m == WM_SYSCOLORCHANGE) ++gColourChanges;
  return DefWindowProc(h, m, w, l);
}

TEST(Settings, TopLevelWindowsHearOfAHighContrastSwitch) {
  WNDCLASS wc;
  wc.lpszClassName = "ColourListener";
  wc.lpfnWndProc = CountColourChanges;
  RegisterClass(wc);
  HWND top = CreateWindowEx(0, "ColourListener", "", WS_POPUP, 0, 0, 10, 10, 0, 0, nullptr, nullptr);
  HWND child = CreateWindowEx(0, "ColourListener", "", WS_CHILD, 0, 0, 5, 5, top, 1, nullptr, nullptr);
  ASSERT_TRUE(top && child);
  SetHighContrast(true);
  SetHighContrast(true);  // no change, no message
  // The count is read only after pumping, so messages still waiting in the queue are included.
  uitest::Pump();
  EXPECT_EQ(gColourChanges, 1) << "the top-level window only";
  SetHighContrast(false);
  uitest::Pump();
  EXPECT_EQ(gColourChanges, 2);
  DestroyWindow(top);
}

TEST(Settings, BadQueriesAreRefused) {
  HIGHCONTRAST small;
  small.cbSize = 4;
  small.dwFlags = 77;
  // Each row is wrong in one way. An unknown action has an error code of its own, 1439, apart from
  // the one for bad parameters.
  struct Case {
    const char* what;
    uint32_t action;
    void* pv;
    uint32_t error;
  } cases[] = {
      {"no buffer", SPI_GETWORKAREA, nullptr, ERROR_INVALID_PARAMETER},
      {"short structure", SPI_GETHIGHCONTRAST, &small, ERROR_INVALID_PARAMETER},
      {"unknown action", 0x7777, &small, 1439},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(SystemParametersInfo(c.action, 0, c.pv, 0)) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  // 77 was put there before the calls, and two of the rows pass this record.
  EXPECT_EQ(small.dwFlags, 77u) << "nothing written";
}

}  // namespace
