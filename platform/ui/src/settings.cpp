// System settings: screen size, work area, metrics, DPI, high contrast, the
// screen saver, double-click time, system colours and recorded beeps. Read
// at each use, never cached by callers, so tests may switch them any time.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "backend.h"
#include "plat/uidlg.h"
#include "wndtable.h"

namespace plat {

using namespace internal;

namespace {
constexpr int kMinDpi = 48, kMaxDpi = 480;  // half to five times the usual 96
constexpr uint32_t ERROR_INVALID_SPI_VALUE = 1439;
constexpr uint32_t kMaxDoubleClickMs = 5000;

// The work area: the one a test set, else the display's (read at the time of
// use), else the screen's.
RECT WorkAreaL() {
  RECT shown;
  if (!S().workSet && TheBackend().WorkArea(&shown)) return shown;
  return S().work;
}
}  // namespace

// ---- System settings ----
int GetSystemMetrics(int index) {
  std::lock_guard<std::mutex> g(S().lock);
  switch (index) {
    case SM_CXSCREEN:
      return TheBackend().ScreenSize().cx;
    case SM_CYSCREEN:
      return TheBackend().ScreenSize().cy;
    case SM_CYCAPTION:
      return kCaptionHeight;
    case SM_CXBORDER:
    case SM_CYBORDER:
      return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
      return 3;
    case SM_CXICON:
    case SM_CYICON:
      return 32 * S().dpi / USER_DEFAULT_SCREEN_DPI;
    case SM_CXSMICON:
    case SM_CYSMICON:
      return 16 * S().dpi / USER_DEFAULT_SCREEN_DPI;
    default:
      return 0;
  }
}

void SetScreenSize(int32_t width, int32_t height) {
  std::lock_guard<std::mutex> g(S().lock);
  SIZE screen{std::max(1, width), std::max(1, height)};
  if (!TheBackend().SetScreenSize(screen)) return;  // the display decides
  if (!S().workSet) S().work = RECT{0, 0, screen.cx, screen.cy};
}

void SetWorkArea(const RECT& rect) {
  std::lock_guard<std::mutex> g(S().lock);
  S().work = rect;
  S().workSet = true;
}

RECT GetWorkArea() {
  std::lock_guard<std::mutex> g(S().lock);
  return WorkAreaL();
}

bool IsHighContrast() {
  std::lock_guard<std::mutex> g(S().lock);
  return S().highContrast;
}
void SetHighContrast(bool on) {
  {
    std::lock_guard<std::mutex> g(S().lock);
    if (S().highContrast == on) return;
    S().highContrast = on;
  }
  // The system colours changed with it: top-level windows hear of it (and
  // pass it on to their children as they see fit).
  for (HWND h : EnumTopLevelWindows()) PostMessage(h, WM_SYSCOLORCHANGE, 0, 0);
}
int GetDpi() {
  std::lock_guard<std::mutex> g(S().lock);
  return S().dpi;
}
void SetDpi(int dpi) {
  dpi = std::clamp(dpi, kMinDpi, kMaxDpi);
  {
    std::lock_guard<std::mutex> g(S().lock);
    S().dpi = dpi;
  }
  // One DPI for window geometry and for what the screen DC reports.
  SetScreenDpi(dpi);
}

namespace {
// The one font of this desktop's messages and icon titles: the dialog face
// at 8 points, at the DPI of the time of the query.
LOGFONT DesktopFontL() {
  constexpr int kDesktopPoints = 8, kPointsPerInch = 72;
  LOGFONT lf{};
  lf.lfHeight = -MulDiv(kDesktopPoints, S().dpi, kPointsPerInch);
  lf.lfWeight = FW_NORMAL;
  lf.lfCharSet = DEFAULT_CHARSET;
  std::strcpy(lf.lfFaceName, "MS Shell Dlg");
  return lf;
}
}  // namespace

bool SystemParametersInfo(uint32_t action, uint32_t, void* pv, uint32_t) {
  if (!pv) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::lock_guard<std::mutex> g(S().lock);
  switch (action) {
    case SPI_GETWORKAREA:
      *static_cast<RECT*>(pv) = WorkAreaL();
      return true;
    case SPI_GETHIGHCONTRAST: {
      auto* hc = static_cast<HIGHCONTRAST*>(pv);
      if (hc->cbSize < sizeof(HIGHCONTRAST)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
      }
      hc->dwFlags = S().highContrast ? HCF_HIGHCONTRASTON : 0;
      hc->lpszDefaultScheme = nullptr;
      return true;
    }
    case SPI_GETNONCLIENTMETRICS: {
      auto* ncm = static_cast<NONCLIENTMETRICS*>(pv);
      if (ncm->cbSize < sizeof(NONCLIENTMETRICS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
      }
      ncm->lfMessageFont = DesktopFontL();
      return true;
    }
    case SPI_GETICONTITLELOGFONT:
      *static_cast<LOGFONT*>(pv) = DesktopFontL();
      return true;
    case SPI_GETSCREENSAVEACTIVE:
      *static_cast<int*>(pv) = S().saverActive ? 1 : 0;
      return true;
    case SPI_GETSCREENSAVERRUNNING:
      *static_cast<int*>(pv) = S().saverRunning ? 1 : 0;
      return true;
    case SPI_GETSCREENSAVETIMEOUT:
      *static_cast<int*>(pv) = static_cast<int>(S().saverTimeout);
      return true;
    default:
      SetLastError(ERROR_INVALID_SPI_VALUE);
      return false;
  }
}

void SetScreenSaver(bool active, bool running, uint32_t timeoutSeconds) {
  std::lock_guard<std::mutex> g(S().lock);
  S().saverActive = active;
  S().saverRunning = running;
  S().saverTimeout = timeoutSeconds;
}

uint32_t GetDoubleClickTime() {
  std::lock_guard<std::mutex> g(S().lock);
  return S().doubleClickMs;
}

bool SetDoubleClickTime(uint32_t ms) {
  std::lock_guard<std::mutex> g(S().lock);
  // Windows' rule: 0 restores the default; at most 5 s.
  S().doubleClickMs = ms == 0 ? kDefaultDoubleClickMs : std::min(ms, kMaxDoubleClickMs);
  return true;
}

uint32_t GetSysColor(int index) {
  bool hc = IsHighContrast();
  switch (index) {
    case COLOR_WINDOW:
      return hc ? 0x000000 : 0xFFFFFF;
    case COLOR_WINDOWTEXT:
    case COLOR_BTNTEXT:
    case kColorWindowFrame:
      return hc ? 0xFFFFFF : 0x000000;
    case COLOR_BTNFACE:
      return hc ? 0x000000 : kClassicFace;
    case COLOR_BTNSHADOW:
      return kShadowGrey;
    case COLOR_BTNHIGHLIGHT:
      return 0xFFFFFF;
    case COLOR_HIGHLIGHT:
      return kClassicHighlight;
    case COLOR_HIGHLIGHTTEXT:
      return 0xFFFFFF;
    case COLOR_GRAYTEXT:
      return kShadowGrey;
    case COLOR_ACTIVECAPTION:
      return kClassicHighlight;
    case COLOR_CAPTIONTEXT:
      return 0xFFFFFF;
    case COLOR_HOTLIGHT:
      return hc ? kHighContrastYellow : kLinkBlue;
    default:
      return 0;
  }
}

void MessageBeep(uint32_t type) {
  std::lock_guard<std::mutex> g(S().lock);
  S().beeps.push_back(type);
}

std::vector<uint32_t> RecordedBeeps() {
  std::lock_guard<std::mutex> g(S().lock);
  return S().beeps;
}

}  // namespace plat
