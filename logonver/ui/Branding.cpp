/*
 * Finds the skin module, draws its bitmap as a band across the top of a window, and positions
 * windows on the screen. The module path comes from the resource manager, goes through the library
 * search, and the loaded handle is cached for the process. Attaching to a window loads the bitmap
 * and its repeat layout once, then makes room for the band in that window. Painting, palette
 * handling and the band height only read this shared state, so they act as if there were no band
 * until an attach has loaded the bitmap.
 */
#include "Branding.h"
#include <atomic>
#include <cstring>
#include "Error.h"
#include "FacePtr.h"
#include "ResourceManager.h"
#include "Trace.h"
#include "gui/Bitmap.h"
#include "plat/error.h"
#include "plat/gfx.h"
#include "plat/regkey.h"
#include "plat/uidlg.h"

TRACE_MODULE("branding");

namespace logonver {
namespace {

constexpr uint32_t kBandBitmapId = 23504;
constexpr uint32_t kBandRepeatId = 23500;
constexpr const char kSkinModule[] = "ResKv.dll";
constexpr const char kAppSkinModule[] = "ResKvApp.dll";
constexpr uint32_t kTitleString = 24004;
constexpr const char kInstallDirKey[] = "Software\\Kestrune\\InstallDir";

std::atomic<plat::HMODULE> gBrandingModule{nullptr};
// Filled once on the first GUI thread that attaches the band.
Bitmap gBrandingBitmap;
// Meaningful only while gBrandingBitmap has a handle; readers test the handle first.
plat::SIZE gBrandingBitmapInfo{0, 0};
Bitmap::RepeatInfo gBrandingRepeat;

// Both callers use this inside their try blocks, so an Error thrown on the way ends as an empty
// string for their own callers.
FacePtr<ResourceManager> Resources() {
  return FacePtr<ResourceManager>(CreateInstance(BaseString(""), BaseString("CID_ResourceManager"),
                                                 BaseString(ResourceManager::FaceId())));
}

void TraceLayers(const char* title, const Error& e) {
  TRACE(0, "%s", title);
  for (uint32_t i = 0; i < e.GetLayerCount(); ++i)
    TRACE(0, "[%02u] : %s(%08x)", i, e.GetText(i).c_str(), e.GetCode(i));
}

// The test for an empty name keeps name[1] from being read past the terminator. "C:skin.dll"
// counts as direct although it has no slash.
bool IsDirectPath(const char* name) {
  // An absolute path names the file itself, as a drive path does.
  return name[0] == '/' || (name[0] != 0 && name[1] == ':');
}

plat::HMODULE LoadModuleFile(const std::string& path) { return plat::LoadLibrary(path.c_str()); }

}  // namespace

// On failure the empty result reaches LoadBrandingLibrary, which refuses it with
// ERROR_BAD_PATHNAME.
BaseString GetBranding(const BaseString& moduleName) {
  try {
    return Resources()->GetPath(moduleName, BaseString(""));
  } catch (const Error& e) {
    TraceLayers("GetBranding", e);
    return BaseString("");
  }
}

BaseString DialogTitle() {
  try {
    return BaseString(
        plat::LoadString(Resources()->GetModule(BaseString(kAppSkinModule), BaseString("")), kTitleString)
            .c_str());
  } catch (const Error& e) {
    TraceLayers("Title", e);
    return BaseString("");
  }
}

// Go by the return code, not by *out: a refused name or a key that does not open leaves *out
// untouched, while a failed load sets it to null.
uint32_t LoadBrandingLibrary(const char* name, plat::HMODULE* out, const char* key, bool machineWide) {
  if (name == nullptr) return plat::ERROR_INVALID_PARAMETER;
  const size_t nameLength = std::strlen(name);
  if (nameLength == 0 || nameLength > kMaxPath) return plat::ERROR_BAD_PATHNAME;
  if (IsDirectPath(name)) {
    *out = LoadModuleFile(name);
    return *out ? 0 : plat::GetLastError();
  }
  plat::RegKey installDirs;
  const long rc =
      installDirs.Open(machineWide ? plat::HKEY_LOCAL_MACHINE : plat::HKEY_CURRENT_USER, key, plat::KEY_READ);
  if (rc != 0) return static_cast<uint32_t>(rc);
  for (uint32_t index = 0;; ++index) {
    plat::RegValue value;
    // Running out of values also ends the loop here; a folder without the file only moves on to
    // the next index.
    if (installDirs.ValueAt(index, &value, true) != 0 || value.type != plat::REG_SZ) break;
    std::string dir(reinterpret_cast<const char*>(value.data.data()), value.data.size());
    // The stored data may include its terminator, which would otherwise sit in the middle of the
    // joined path: the five bytes of "/opt" plus NUL become four characters.
    dir.resize(std::strlen(dir.c_str()));
    if (!dir.empty() && dir.back() != '/') dir += '/';
    // With "ResKv.dll", a folder of 249 characters plus the slash gives 259 and is tried; one of
    // 250 gives 260 and is skipped.
    const std::string path = dir + name;
    // A candidate longer than a path may be is skipped, never cut short:
    // a cut path would name another file.
    if (path.size() >= kMaxPath) {
      TRACE(1, "Installation path too long, skipped: %s", path.c_str());
      continue;
    }
    *out = LoadModuleFile(path);
    if (*out) return 0;
  }
  return plat::ERROR_FILE_NOT_FOUND;
}

// Only success is cached, so after a failure the next call searches again.
bool GetMyBrandingDll(plat::HMODULE* out) {
  TRACE(2, "-> GetMyBrandingDll(-)");
  if (gBrandingModule.load() == nullptr) {
    const BaseString path = GetBranding(BaseString(kSkinModule));
    plat::HMODULE module = nullptr;
    const uint32_t rc = LoadBrandingLibrary(path.c_str(), &module, kInstallDirKey, true);
    if (rc != 0) {
      TRACE(1, "<- GetMyBrandingDll()[%s] Err=%u", path.c_str(), rc);
      return false;
    }
    plat::HMODULE previous = gBrandingModule.exchange(module);
    if (previous && previous != module) plat::FreeLibrary(previous);
  }
  *out = gBrandingModule.load();
  TRACE(2, "<- GetMyBrandingDll(%p)", static_cast<void*>(*out));
  return true;
}

int BrandingBandHeight() { return gBrandingBitmap.GetHandle() ? gBrandingBitmapInfo.cy : 0; }

// Call this once per window, since each call adds the band's height again. With a band of 60, a
// 300 by 200 window becomes 300 by 260 and a child at y 10 moves to y 70.
void AttachBrandingBitmap(plat::HWND hwnd) {
  plat::HMODULE skin = nullptr;
  if (!gBrandingBitmap.GetHandle() && GetMyBrandingDll(&skin)) {
    if (gBrandingBitmap.Load(kBandBitmapId, skin, StretchInfo::GetDefault(), false)) {
      gBrandingBitmapInfo = gBrandingBitmap.GetSize();
      const std::string layout = plat::LoadString(skin, kBandRepeatId);
      Bitmap::RepeatInfo repeat;
      // If the layout does not parse, the bitmap is kept and gBrandingRepeat stays at its default.
      if (repeat.Parse(layout.c_str())) {
        repeat.Scale(StretchInfo::GetDefault());
        gBrandingRepeat = repeat;
      }
    }
  }
  if (!gBrandingBitmap.GetHandle()) return;
  const int band = gBrandingBitmapInfo.cy;
  plat::RECT r{};
  plat::GetWindowRect(hwnd, &r);
  plat::SetWindowPos(hwnd, 0, 0, 0, r.right - r.left, r.bottom - r.top + band,
                     plat::SWP_NOZORDER | plat::SWP_NOMOVE);
  // Only direct children are moved, as deeper ones travel with their parents. SWP_NOZORDER below
  // keeps the sibling order this walk follows.
  for (plat::HWND child = plat::GetWindow(hwnd, plat::GW_CHILD); child;
       child = plat::GetWindow(child, plat::GW_HWNDNEXT)) {
    plat::RECT c{};
    plat::GetWindowRect(child, &c);
    plat::POINT pts[2] = {{c.left, c.top}, {c.right, c.bottom}};
    // GetWindowRect answers in screen coordinates, but a child is positioned in its parent's
    // client coordinates.
    plat::MapWindowPoints(0, hwnd, pts, 2);
    plat::SetWindowPos(child, 0, pts[0].x, pts[0].y + band, 0, 0,
                       plat::SWP_NOZORDER | plat::SWP_NOSIZE | plat::SWP_NOREDRAW | plat::SWP_NOACTIVATE);
  }
}

void PaintBrandingBackground(plat::HWND hwnd, plat::HDC dc) {
  plat::RECT client{};
  plat::GetClientRect(hwnd, &client);
  plat::HBRUSH face = plat::CreateSolidBrush(plat::GetSysColor(plat::COLOR_BTNFACE));
  plat::FillRect(dc, &client, face);
  plat::DeleteObject(face);
  // Drawn after the fill, which would otherwise cover the band.
  if (gBrandingBitmap.GetHandle())
    gBrandingBitmap.DrawRepeat(dc, {0, 0}, {client.right - client.left, -1}, gBrandingRepeat, true);
}

plat::LRESULT BrandingWindowProc(plat::HWND hwnd, uint32_t message, plat::WPARAM wParam,
                                 plat::LPARAM lParam) {
  if (message == plat::WM_ERASEBKGND) {
    PaintBrandingBackground(hwnd, reinterpret_cast<plat::HDC>(wParam));
    // Nonzero tells the system that the background is already erased, so it does not erase it
    // again.
    return 1;
  }
  // WM_PALETTECHANGED also reaches the window that caused it; answering its own message would
  // realise the palette over and over.
  if (message == plat::WM_QUERYNEWPALETTE ||
      (message == plat::WM_PALETTECHANGED && static_cast<plat::HWND>(wParam) != hwnd)) {
    const plat::HPALETTE palette = gBrandingBitmap.GetPalette();
    if (!palette) return 0;
    plat::HDC dc = static_cast<plat::HDC>(plat::GetDC(hwnd));
    if (!dc) return 0;
    const plat::HPALETTE old = plat::SelectPalette(dc, palette, false);
    const uint32_t realised = plat::RealizePalette(dc);
    plat::InvalidateRect(hwnd, nullptr, true);
    // The old palette goes back before the DC is released, so that the DC does not keep the
    // bitmap's palette selected.
    if (old) plat::SelectPalette(dc, old, true);
    plat::ReleaseDC(hwnd, dc);
    return static_cast<plat::LRESULT>(realised);
  }
  return plat::DefWindowProc(hwnd, message, wParam, lParam);
}

// A divisor of 2 centres vertically and a larger one places the window higher; zero or less counts
// as 2. On a 1024 by 768 screen, a 300 by 150 window with divisor 3 goes to left 724 / 2 = 362 and
// top 618 / 3 = 206.
bool CenterWindow(plat::HWND hwnd, int divisor) {
  plat::RECT r{};
  plat::GetWindowRect(hwnd, &r);
  int areaWidth = 0;
  int areaHeight = 0;
  // A child is placed relative to its parent, so the parent's size is the area; other windows use
  // the whole screen.
  if (plat::GetWindowLongPtr(hwnd, plat::GWL_STYLE) & plat::WS_CHILD) {
    plat::HWND parent = plat::GetParent(hwnd);
    plat::RECT p{};
    plat::GetWindowRect(parent ? parent : plat::GetDesktopWindow(), &p);
    areaWidth = p.right - p.left;
    areaHeight = p.bottom - p.top;
  } else {
    areaWidth = plat::GetSystemMetrics(plat::SM_CXSCREEN);
    areaHeight = plat::GetSystemMetrics(plat::SM_CYSCREEN);
  }
  const int left = (areaWidth - (r.right - r.left)) / 2;
  const int top = (areaHeight - (r.bottom - r.top)) / (divisor > 0 ? divisor : 2);
  plat::SetForegroundWindow(hwnd);
  plat::BringWindowToTop(hwnd);
  plat::SetActiveWindow(hwnd);
  // The answer reflects only this move; the results of the activation calls above are ignored.
  return plat::SetWindowPos(hwnd, plat::HWND_TOP, left, top, 0, 0, plat::SWP_NOSIZE);
}

}  // namespace logonver
