// Cursors: system and program cursors, the process's current cursor, and
// WM_SETCURSOR choosing it as the pointer moves (class cursors, a parent
// deciding for its children, a window that sets its own, the capture).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "plat/uicursor.h"
#include "plat/uitest.h"

using namespace plat;

namespace {

HCURSOR gOwn = 0;  // what the "own cursor" window shows over itself
bool gParentDecides = false;
int gSetCursorSeen = 0;

LRESULT ParentProc(HWND h, uint32_t m, WPARAM w, LPARAM l) {
  if (m == WM_SETCURSOR && gParentDecides) return 1;
  return DefWindowProc(h, m, w, l);
}

// The link pattern: WM_MOUSEMOVE sets the cursor, WM_SETCURSOR keeps it.
LRESULT OwnCursorProc(HWND h, uint32_t m, WPARAM w, LPARAM l) {
  if (m == WM_SETCURSOR) {
    ++gSetCursorSeen;
    EXPECT_EQ(w, h);
    EXPECT_EQ(l & 0xFFFF, HTCLIENT);
    return 1;
  }
  if (m == WM_MOUSEMOVE) SetCursor(gOwn);
  return DefWindowProc(h, m, w, l);
}

void Register(const char* name, WNDPROC proc, HCURSOR cursor) {
  WNDCLASS wc;
  wc.lpszClassName = name;
  wc.lpfnWndProc = proc;
  wc.hCursor = cursor;
  RegisterClass(wc);
}

// One plane of a 32 x 32 cursor: 32 rows of 4 bytes.
std::vector<uint8_t> Plane(uint8_t fill) { return std::vector<uint8_t>(size_t{32} * 4, fill); }

TEST(Cursors, SystemAndProgramCursors) {
  HCURSOR hand = LoadCursor(nullptr, IDC_HAND);
  ASSERT_NE(hand, 0u);
  EXPECT_EQ(LoadCursor(nullptr, IDC_HAND), hand);
  EXPECT_NE(LoadCursor(nullptr, IDC_WAIT), hand);
  SetLastError(0);
  EXPECT_EQ(LoadCursor(nullptr, 12345), 0u);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);

  // The link's own pointing hand: 32 x 32, hot spot at the fingertip.
  auto andPlane = Plane(0xFF), xorPlane = Plane(0);
  HCURSOR own = CreateCursor(nullptr, 5, 0, 32, 32, andPlane.data(), xorPlane.data());
  ASSERT_NE(own, 0u);
  SIZE size{};
  POINT hot{};
  ASSERT_TRUE(GetCursorHotSpot(own, &size, &hot));
  EXPECT_EQ(size.cx, 32);
  EXPECT_EQ(size.cy, 32);
  EXPECT_EQ(hot.x, 5);
  EXPECT_EQ(hot.y, 0);
  struct Bad {
    int x, y, w, h;
  } bad[] = {{0, 0, 0, 32}, {0, 0, 32, 300}, {32, 0, 32, 32}, {0, -1, 32, 32}};
  for (const Bad& b : bad) {
    SetLastError(0);
    EXPECT_EQ(CreateCursor(nullptr, b.x, b.y, b.w, b.h, andPlane.data(), xorPlane.data()), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }

  // The wait cursor held across some work, then the previous one back.
  HCURSOR before = SetCursor(own);
  HCURSOR previous = SetCursor(LoadCursor(nullptr, IDC_WAIT));
  EXPECT_EQ(previous, own);
  EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_WAIT));
  SetCursor(previous);
  EXPECT_EQ(GetCursor(), own);
  // The cursor shown cannot go; others can, once.
  SetLastError(0);
  EXPECT_FALSE(DestroyCursor(own));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  SetCursor(before);
  EXPECT_TRUE(DestroyCursor(own));
  EXPECT_FALSE(DestroyCursor(own));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(SetCursor(own), 0u);
  EXPECT_TRUE(DestroyCursor(hand));  // system cursors stay
  EXPECT_EQ(LoadCursor(nullptr, IDC_HAND), hand);
}

TEST(Cursors, SetCursorMessagePicksTheCursorAsThePointerMoves) {
  const HCURSOR hand = LoadCursor(nullptr, IDC_HAND);
  const HCURSOR arrow = LoadCursor(nullptr, IDC_ARROW);
  auto andPlane = Plane(0xFF), xorPlane = Plane(0);
  gOwn = CreateCursor(nullptr, 5, 0, 32, 32, andPlane.data(), xorPlane.data());
  Register("CursorParent", ParentProc, 0);
  Register("HandClass", DefWindowProc, hand);
  Register("OwnCursor", OwnCursorProc, 0);
  HWND top =
      CreateWindowEx(0, "CursorParent", "", WS_POPUP | WS_VISIBLE, 0, 0, 300, 100, 0, 0, nullptr, nullptr);
  HWND handChild =
      CreateWindowEx(0, "HandClass", "", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100, top, 1, nullptr, nullptr);
  HWND ownChild =
      CreateWindowEx(0, "OwnCursor", "", WS_CHILD | WS_VISIBLE, 100, 0, 100, 100, top, 2, nullptr, nullptr);
  ASSERT_TRUE(top && handChild && ownChild);
  SetCursor(arrow);

  uitest::MoveMouse(handChild, 10, 10);
  uitest::Pump();
  EXPECT_EQ(GetCursor(), hand);  // the class cursor
  uitest::MoveMouse(ownChild, 10, 10);
  uitest::Pump();
  EXPECT_EQ(GetCursor(), gOwn);  // set on the move, kept by its WM_SETCURSOR
  EXPECT_EQ(gSetCursorSeen, 1);

  // A parent answering TRUE decides for its children.
  SetCursor(arrow);
  gParentDecides = true;
  uitest::MoveMouse(handChild, 20, 20);
  uitest::Pump();
  EXPECT_EQ(GetCursor(), arrow);
  gParentDecides = false;

  // While a window holds the capture nobody is asked.
  SetCapture(ownChild);
  uitest::MoveMouse(ownChild, 30, 30);
  uitest::Pump();
  EXPECT_EQ(gSetCursorSeen, 1);
  ReleaseCapture();

  POINT p{};
  ASSERT_TRUE(GetCursorPos(&p));
  POINT want{30, 30};
  ClientToScreen(ownChild, &want);
  EXPECT_EQ(p.x, want.x);
  EXPECT_EQ(p.y, want.y);
  SetCursor(arrow);
  DestroyWindow(top);
  DestroyCursor(gOwn);
}

}  // namespace
