/*
 * Runs a static control as a link by subclassing it. Attach installs Proc, which finds the object
 * again through a window property and passes each message to Handle; Init then prepares the font,
 * cursor, texts, tooltip and colours. ComputeHotRect measures the shown text, and the resulting
 * mHotRect is shared by painting, the cursor and click testing, so it has to follow a change of
 * text. Clicks and keys end in the virtual Open, which CommandLinkCtrl replaces with a
 * notification to the parent.
 */
#include "hyper/HyperLinkCtrl.h"

#include <array>
#include <cstring>
#include <new>

#include "Subclass.h"
#include "Trace.h"
#include "plat/ascii.h"
#include "plat/regkey.h"
#include "plat/uictl.h"
#include "plat/uidlg.h"
#include "plat/uishell.h"

TRACE_MODULE("HyperLink");

namespace {

constexpr const char* kProp = "hyper.link";
constexpr const char* kColourKey = "Software\\Microsoft\\Internet Explorer\\Settings";
// The value was read into a buffer of this many bytes, terminator included:
// anything longer is no colour.
constexpr size_t kColourValueBytes = 12;
constexpr intptr_t kShellSuccessAbove = 32;

// The pointing hand: 'X' black outline, 'o' white inside, anything else
// transparent; the fingertip is the hot spot.
constexpr int kCursorSize = 32;
constexpr int kHotSpotX = 5;
// clang-format off
constexpr std::array<const char*, 22> kHand = {
    ".....XX",
    "....XooX",
    "....XooX",
    "....XooX",
    "....XooX",
    "....XooXXX",
    "....XooXooXXX",
    "....XooXooXooXX",
    "....XooXooXooXoX",
    "XX..XooXooXooXooX",
    "XoX.XooooooooXooX",
    "XooXXoooooooooooX",
    ".XooXoooooooooooX",
    "..XoXoooooooooooX",
    "..XooooooooooooX",
    "...XoooooooooooX",
    "...XooooooooooX",
    "....XoooooooooX",
    "....XooooooooX",
    ".....XoooooooX",
    ".....XoooooooX",
    ".....XXXXXXXXX",
};
// clang-format on

plat::HCURSOR MakeHandCursor() {
  // One bit per pixel, so 32 pixels take 4 bytes a row. The pixel at x 10, y 9 is in byte 9 * 4 +
  // 10 / 8 = 37, under the mask 0x80 >> 2 = 0x20, the leftmost pixel being the highest bit.
  constexpr size_t kRowBytes = kCursorSize / 8;
  std::array<uint8_t, kRowBytes * size_t{kCursorSize}> andPlane{}, xorPlane{};
  // AND 1 with XOR 0 leaves the screen as it is, so the whole cursor starts transparent. An 'X'
  // clears the AND bit and gives black; an 'o' also sets the XOR bit and gives white.
  andPlane.fill(0xFF);
  for (size_t y = 0; y < kHand.size(); ++y) {
    const char* row = kHand[y];
    for (size_t x = 0; row[x]; ++x) {
      if (row[x] != 'X' && row[x] != 'o') continue;
      const size_t byte = y * kRowBytes + x / 8;
      const auto bit = static_cast<uint8_t>(0x80U >> (x % 8));
      andPlane[byte] = static_cast<uint8_t>(andPlane[byte] & ~bit);
      if (row[x] == 'o') xorPlane[byte] |= bit;
    }
  }
  return plat::CreateCursor(nullptr, kHotSpotX, 0, kCursorSize, kCursorSize, andPlane.data(),
                            xorPlane.data());
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An unsigned decimal number, blanks around it allowed.
bool ReadNumber(const char*& p, uint32_t* value) {
  while (*p == ' ') ++p;
  if (!IsDigit(*p)) return false;
  uint32_t v = 0;
  for (; IsDigit(*p); ++p) v = v * 10 + static_cast<uint32_t>(*p - '0');
  while (*p == ' ') ++p;
  *value = v;
  return true;
}

// False when the copy cannot be made; the old text then stays.
bool CopyText(std::string& to, const char* text) {
  // Null is stored as empty text, since a std::string cannot be assigned from a null pointer.
  try {
    to = text ? text : "";
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

HyperLinkCtrl::HyperLinkCtrl() : mpSubclass(std::make_unique<hyper::detail::Subclass>()) {}

HyperLinkCtrl::~HyperLinkCtrl() {
  // The control goes back to its own procedure before the font and cursor that painting and mouse
  // handling use are destroyed.
  Detach();
  Release();
}

plat::HWND HyperLinkCtrl::GetWindow() const { return mpSubclass->Window(); }

bool HyperLinkCtrl::Attach(plat::HWND control) {
  if (!mpSubclass->Install(control, kProp, this, &HyperLinkCtrl::Proc)) {
    TRACE(1, "cannot subclass window %08x, error %u", control, plat::GetLastError());
    return false;
  }
  Init();
  return true;
}

void HyperLinkCtrl::Detach() {
  // The tooltip is owned by the control and can already have gone with it, hence the IsWindow
  // test. The font and cursor outlast a Detach; the destructor or the next Init frees them.
  if (mhTooltip && plat::IsWindow(mhTooltip)) plat::DestroyWindow(mhTooltip);
  mhTooltip = 0;
  mpSubclass->Remove();
}

void HyperLinkCtrl::Release() {
  if (mLinkFont) plat::DeleteObject(mLinkFont);
  mLinkFont = 0;
  if (mHandCursor) plat::DestroyCursor(mHandCursor);
  mHandCursor = 0;
}

void HyperLinkCtrl::Init() {
  const plat::HWND hwnd = GetWindow();
  if (plat::AsciiEqualNoCase(plat::GetClassName(hwnd), "static")) {
    auto style = static_cast<uint32_t>(plat::GetWindowLongPtr(hwnd, plat::GWL_STYLE));
    // Without SS_NOTIFY a static is transparent to hit testing, and the mouse messages would go to
    // the parent instead of here.
    if (!(style & plat::SS_NOTIFY)) {
      style |= plat::SS_NOTIFY;
      plat::SetWindowLongPtr(hwnd, plat::GWL_STYLE, static_cast<intptr_t>(style));
    }
    // Icons, frames, rectangles, owner-drawn statics, bitmaps and metafiles
    // show no text of their own.
    const uint32_t type = style & plat::SS_TYPEMASK;
    constexpr uint32_t kIcon = plat::SS_ICON, kLastFrame = 9, kOwnerDraw = plat::SS_OWNERDRAW;
    constexpr uint32_t kLastImage = 15;
    if ((type >= kIcon && type <= kLastFrame) || (type >= kOwnerDraw && type <= kLastImage))
      mTextLink = false;
  }
  // A second Attach comes through here with the font and cursor of the first still held.
  Release();
  mHandCursor = MakeHandCursor();
  if (mTextLink) {
    // The link takes the parent's font, or the stock GUI font when the parent reports none or it
    // cannot be read, and adds only the underline.
    auto font = static_cast<plat::HFONT>(plat::SendMessage(plat::GetParent(hwnd), plat::WM_GETFONT, 0, 0));
    plat::LOGFONT lf{};
    if (!font || plat::GetObject(font, sizeof lf, &lf) != sizeof lf) {
      plat::GetObject(plat::GetStockObject(plat::DEFAULT_GUI_FONT), sizeof lf, &lf);
    }
    lf.lfUnderline = 1;
    mLinkFont = plat::CreateFontIndirect(&lf);
  }
  // Texts set before Attach win over the window's own. The label is settled first because the
  // target defaults to it, and both must be known before the measuring and the tooltip below.
  if (!mHasLabel) {
    mLabel = plat::GetWindowText(hwnd);
    mHasLabel = true;
  }
  if (!mHasTarget) {
    mTarget = mLabel;
    mHasTarget = true;
  }
  ComputeHotRect();

  mhTooltip = plat::CreateWindowEx(0, plat::TOOLTIPS_CLASS, "", plat::WS_POPUP | plat::TTS_ALWAYSTIP,
                                   plat::CW_USEDEFAULT, plat::CW_USEDEFAULT, plat::CW_USEDEFAULT,
                                   plat::CW_USEDEFAULT, hwnd, 0, nullptr, nullptr);
  if (mhTooltip) {
    plat::SendMessage(mhTooltip, plat::TTM_ACTIVATE, 1, 0);
    plat::TOOLINFO ti;
    // With TTF_IDISHWND the tool is the whole control, identified by the pair of parent and
    // control window. SetTarget must fill in the same pair to reach this tool.
    ti.uFlags = plat::TTF_IDISHWND;
    ti.hwnd = plat::GetParent(hwnd);
    ti.uId = hwnd;
    ti.lpszText = mTarget.data();
    plat::SendMessage(mhTooltip, plat::TTM_ADDTOOL, 0, reinterpret_cast<plat::LPARAM>(&ti));
  } else {
    TRACE(1, "no tooltip, error %u", plat::GetLastError());
  }
  if (mTextLink) ReadColours();
}

bool HyperLinkCtrl::ParseColour(const std::string& text, plat::COLORREF* colour) {
  // "255,255,255" has 11 characters and just fits. The limit also keeps ReadNumber from
  // overflowing: two commas and two other digits leave at most 7 digits for one number.
  if (text.size() + 1 > kColourValueBytes) return false;
  std::array<uint32_t, 3> rgb{};
  const char* p = text.c_str();
  for (size_t i = 0; i < rgb.size(); ++i) {
    // ReadNumber has already skipped blanks after the previous number, so "0 , 0,255" passes too.
    // Blue is the high byte of a COLORREF, so this gives 0xFF0000, the same as kLinkColour.
    if (i > 0 && *p++ != ',') return false;
    if (!ReadNumber(p, &rgb[i])) return false;
  }
  // Anything after the third number, as in "1,2,3,4", refuses the whole value; colour is written
  // only after this test.
  if (*p) return false;
  *colour =
      plat::RGB(static_cast<uint8_t>(rgb[0]), static_cast<uint8_t>(rgb[1]), static_cast<uint8_t>(rgb[2]));
  return true;
}

void HyperLinkCtrl::ReadColours() {
  plat::RegKey key;
  // Without the key, or without one of its values, the colours already held stay in force.
  if (key.Open(plat::HKEY_CURRENT_USER, kColourKey, plat::KEY_READ) != 0) return;
  const std::pair<const char*, plat::COLORREF*> values[] = {{"Anchor Color", &mLinkColour},
                                                            {"Anchor Color Visited", &mVisitedColour}};
  for (const auto& [name, colour] : values) {
    std::string text;
    if (key.ReadString(name, &text) == 0 && !ParseColour(text, colour)) {
      TRACE(2, "'%s' is no colour, kept %06x", name, *colour);
    }
  }
}

bool HyperLinkCtrl::SetLabel(const char* label) {
  if (!CopyText(mLabel, label)) return false;
  mHasLabel = true;
  // Before Attach there is no window to measure in; Init does it later.
  if (GetWindow()) ComputeHotRect();
  return true;
}

bool HyperLinkCtrl::SetTarget(const char* target) {
  if (!CopyText(mTarget, target)) return false;
  mHasTarget = true;
  if (!GetWindow()) return true;
  if (!mHasLabel) ComputeHotRect();
  // The tooltip names what a click opens.
  if (mhTooltip) {
    plat::TOOLINFO ti;
    ti.uFlags = plat::TTF_IDISHWND;
    ti.hwnd = plat::GetParent(GetWindow());
    ti.uId = GetWindow();
    ti.lpszText = mTarget.data();
    plat::SendMessage(mhTooltip, plat::TTM_UPDATETIPTEXT, 0, reinterpret_cast<plat::LPARAM>(&ti));
  }
  return true;
}

// Used for both measuring and drawing, so that the text wraps and treats '&' the same way in each.
uint32_t HyperLinkCtrl::AlignFlags() const {
  const auto style = static_cast<uint32_t>(plat::GetWindowLongPtr(GetWindow(), plat::GWL_STYLE));
  uint32_t flags = 0;
  if ((style & plat::SS_TYPEMASK) == plat::SS_CENTER) {
    flags = plat::DT_CENTER;
  } else if ((style & plat::SS_TYPEMASK) == plat::SS_RIGHT) {
    flags = plat::DT_RIGHT;
  }
  // As the static itself would draw it: an '&' of an address stays an '&'.
  if (style & plat::SS_NOPREFIX) flags |= plat::DT_NOPREFIX;
  return flags;
}

void HyperLinkCtrl::ComputeHotRect() {
  const plat::HWND hwnd = GetWindow();
  plat::RECT client{0, 0, 0, 0};
  plat::GetClientRect(hwnd, &client);
  // The whole client area is the hot rectangle for controls without text, and also when no device
  // context can be had.
  mHotRect = client;
  if (!mTextLink) return;
  const uint32_t align = AlignFlags();
  const auto dc = static_cast<plat::HDC>(plat::GetDC(hwnd));
  if (!dc) return;
  // The link font must be selected before measuring, or the rectangle would fit another font's
  // text. The old font goes back before the context is released.
  const plat::HGDIOBJ old = mLinkFont ? plat::SelectObject(dc, mLinkFont) : 0;
  plat::DrawText(dc, ShownText().c_str(), -1, &mHotRect, plat::DT_CALCRECT | plat::DT_WORDBREAK | align);
  if (old) plat::SelectObject(dc, old);
  plat::ReleaseDC(hwnd, dc);
  // DT_CALCRECT gives the text's size but not its aligned place, so the rectangle is moved here.
  // In a client 200 wide, text 80 wide leaves 120 free: centred it spans 60 to 140, right-aligned
  // 120 to 200. A word wider than the control makes free negative, and the text then overhangs.
  const int32_t free = (client.right - client.left) - (mHotRect.right - mHotRect.left);
  int32_t shift = 0;
  if (align & plat::DT_CENTER) {
    shift = free / 2;
  } else if (align & plat::DT_RIGHT) {
    shift = free;
  }
  mHotRect.left += shift;
  mHotRect.right += shift;
}

void HyperLinkCtrl::Paint(plat::HDC dc) {
  plat::SetBkMode(dc, plat::TRANSPARENT);
  plat::SetTextColor(dc, hyper::detail::LinkColour(mVisited ? mVisitedColour : mLinkColour));
  const plat::HGDIOBJ old = mLinkFont ? plat::SelectObject(dc, mLinkFont) : 0;
  // DrawText gets a copy, so painting cannot alter the rectangle that clicks are tested against.
  plat::RECT r = mHotRect;
  plat::DrawText(dc, ShownText().c_str(), -1, &r, AlignFlags() | plat::DT_WORDBREAK);
  if (old) plat::SelectObject(dc, old);
  if (plat::GetFocus() == GetWindow()) plat::DrawFocusRect(dc, &mHotRect);
}

void HyperLinkCtrl::Open() {
  const intptr_t result =
      plat::ShellExecute(GetWindow(), "open", mTarget.c_str(), nullptr, nullptr, plat::SW_SHOWNORMAL);
  // ShellExecute reports errors as values up to 32. The link then keeps its unvisited colour and
  // can be tried again.
  if (result <= kShellSuccessAbove) {
    TRACE(1, "ShellExecute('%s') failed: %d", mTarget.c_str(), static_cast<int>(result));
    return;
  }
  mVisited = true;
  plat::InvalidateRect(GetWindow(), nullptr, true);
}

// Asks the dialog's keyboard handling to leave character messages to the control, as Handle looks
// for its keys in WM_CHAR.
plat::LRESULT HyperLinkCtrl::DialogCode() const { return plat::DLGC_WANTCHARS; }

plat::LRESULT HyperLinkCtrl::Proc(plat::HWND hwnd, uint32_t message, plat::WPARAM wParam,
                                  plat::LPARAM lParam) {
  auto* self = reinterpret_cast<HyperLinkCtrl*>(plat::GetProp(hwnd, kProp));
  // Messages can arrive when the window no longer carries the property; no object may be touched
  // then.
  if (!self) return hyper::detail::Subclass::Orphan(kProp, hwnd, message, wParam, lParam);
  return self->Handle(message, wParam, lParam);
}

plat::LRESULT HyperLinkCtrl::Handle(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  const plat::HWND hwnd = GetWindow();
  // The tool was added without TTF_SUBCLASS, so the tooltip sees the mouse only through these
  // relayed messages.
  if (message >= plat::WM_MOUSEMOVE && message <= plat::WM_MOUSEWHEEL && mhTooltip) {
    plat::Msg msg{hwnd, message, wParam, lParam, 0};
    plat::SendMessage(mhTooltip, plat::TTM_RELAYEVENT, 0, reinterpret_cast<plat::LPARAM>(&msg));
  }
  using hyper::detail::Contains;
  using hyper::detail::PointOf;
  switch (message) {
    case plat::WM_SETFOCUS:
    case plat::WM_KILLFOCUS:
      // Erasing as well as repainting removes the old focus rectangle, which Paint draws only
      // while the control has the focus.
      if (mTextLink) plat::InvalidateRect(hwnd, nullptr, true);
      break;
    case plat::WM_ERASEBKGND:
      if (!mTextLink) break;
      // Paint draws the text with a transparent background, so the parent's brush has to clear
      // what was there before. Returning 1 reports the erasing as done.
      hyper::detail::FillWithParentBrush(hwnd, static_cast<plat::HDC>(wParam));
      return 1;
    case plat::WM_PAINT: {
      if (!mTextLink) break;
      plat::PAINTSTRUCT ps;
      const auto dc = static_cast<plat::HDC>(plat::BeginPaint(hwnd, &ps));
      if (dc) Paint(dc);
      // Called even when there is no context to draw in, to close the BeginPaint.
      plat::EndPaint(hwnd, &ps);
      return 0;
    }
    case plat::WM_PRINTCLIENT:
      if (!mTextLink) break;
      Paint(static_cast<plat::HDC>(wParam));
      return 0;
    case plat::WM_SETCURSOR:
      // Returning 1 keeps default handling from putting the class cursor back over the hand that
      // WM_MOUSEMOVE sets.
      if (!mTarget.empty() && Contains(mHotRect, hyper::detail::PointerIn(hwnd))) return 1;
      break;
    case plat::WM_GETDLGCODE:
      return DialogCode();
    case plat::WM_CHAR:
      if (wParam == plat::VK_RETURN || wParam == plat::VK_SPACE) {
        Open();
        return 0;
      }
      break;
    case plat::WM_MOUSEMOVE:
      if (!mTarget.empty() && Contains(mHotRect, PointOf(lParam))) plat::SetCursor(mHandCursor);
      return 0;
    case plat::WM_LBUTTONDOWN:
      if (Contains(mHotRect, PointOf(lParam))) {
        plat::SetFocus(hwnd);
        // The capture also records that the press began on the link. It brings the release here
        // even when the pointer has left the control.
        plat::SetCapture(hwnd);
      }
      return 0;
    case plat::WM_LBUTTONUP:
      if (plat::GetCapture() == hwnd) {
        // A click needs both press and release inside the hot rectangle; dragging off the link
        // cancels it. The capture is given up before Open, so that whatever Open starts does not
        // run with the mouse held.
        plat::ReleaseCapture();
        if (Contains(mHotRect, PointOf(lParam))) Open();
      }
      return 0;
    case plat::WM_NCDESTROY:
      // This is the last message a window gets, so the tooltip handle is cleared here and the
      // subclass finishes instead of merely calling the previous procedure.
      if (mhTooltip && plat::IsWindow(mhTooltip)) plat::DestroyWindow(mhTooltip);
      mhTooltip = 0;
      return mpSubclass->Finish(message, wParam, lParam);
    default:
      break;
  }
  return mpSubclass->CallPrevious(message, wParam, lParam);
}

// Sends what a clicked button sends: the id in the low word of wParam, BN_CLICKED in the high word
// and the window in lParam. The target is not used and mVisited stays unset, so the link keeps its
// unvisited colour.
void CommandLinkCtrl::Open() {
  const plat::HWND hwnd = GetWindow();
  const auto id = static_cast<uint16_t>(plat::GetDlgCtrlID(hwnd));
  plat::SendMessage(plat::GetParent(hwnd), plat::WM_COMMAND, plat::MakeLong(id, plat::BN_CLICKED),
                    static_cast<plat::LPARAM>(hwnd));
}

plat::LRESULT CommandLinkCtrl::DialogCode() const { return plat::DLGC_BUTTON; }
