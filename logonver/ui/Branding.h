#pragma once
// The branding of the logon windows: the skin module "ResKv.dll", its band
// bitmap across the top of a window, the painted background, the palette
// messages and the centring of a window.
#include <cstdint>
#include <string>
#include "BaseString.h"
#include "plat/gfx.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "plat/ui.h"

namespace logonver {

// Longest path a candidate may have, terminator included in the count.
constexpr size_t kMaxPath = 260;

BaseString GetBranding(const BaseString& moduleName);
// Loads name directly when it is an absolute path, else from the string
// values of key (in their order, up to the first value that is no string).
// Answers 0 or a Windows error: 87 no name, 161 bad name, 2 not found.
uint32_t LoadBrandingLibrary(const char* name, plat::HMODULE* out, const char* key, bool machineWide);
bool GetMyBrandingDll(plat::HMODULE* out);
void AttachBrandingBitmap(plat::HWND hwnd);
void PaintBrandingBackground(plat::HWND hwnd, plat::HDC dc);
plat::LRESULT BrandingWindowProc(plat::HWND hwnd, uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
bool CenterWindow(plat::HWND hwnd, int divisor);
// The title of the logon dialogs and boxes: string 24004 of the application
// skin "ResKvApp.dll"; empty when the skin is missing.
BaseString DialogTitle();
// The band's height, 0 without a band (tests and layout).
int BrandingBandHeight();

}  // namespace logonver
