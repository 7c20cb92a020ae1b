/*
 * Gives a page's heading static a copy of its own font at weight 1000 and resizes the control to
 * its text as measured in that font. The object owns the copy, so it has to outlive the control's
 * use of it.
 */
#include "wizframe/PageHeading.h"

#include <string>

#include "plat/gfx.h"

namespace {
constexpr int32_t kBoldest = 1000;
}  // namespace

BoldHeading::~BoldHeading() {
  if (mhFont) plat::DeleteObject(mhFont);
}

void BoldHeading::Apply(plat::HWND page, int id) {
  const plat::HWND heading = plat::GetDlgItem(page, id);
  if (!heading || mhFont) return;
  plat::LOGFONT lf{};
  const auto font = static_cast<plat::HFONT>(plat::SendMessage(heading, plat::WM_GETFONT, 0, 0));
  if (!plat::GetObject(font, sizeof lf, &lf)) return;
  lf.lfWeight = kBoldest;
  mhFont = plat::CreateFontIndirect(&lf);
  if (!mhFont) return;
  plat::SendMessage(heading, plat::WM_SETFONT, static_cast<plat::WPARAM>(mhFont), 0);
  const std::string text = plat::GetWindowText(heading);
  const uintptr_t dcHandle = plat::GetDC(heading);
  const auto dc = static_cast<plat::HDC>(dcHandle);
  if (!dc) return;
  // Text is measured with the font selected into the DC, so the bold one goes in first; the old
  // one returns before the DC is released.
  const plat::HGDIOBJ old = plat::SelectObject(dc, mhFont);
  plat::SIZE size{};
  plat::GetTextExtentPoint32(dc, text.c_str(), static_cast<int>(text.size()), &size);
  plat::SelectObject(dc, old);
  plat::ReleaseDC(heading, dcHandle);
  // A text measured 120 by 16 makes the control 122 by 16; its position stays.
  plat::SetWindowPos(heading, 0, 0, 0, size.cx + 2, size.cy, plat::SWP_NOMOVE | plat::SWP_NOZORDER);
}
