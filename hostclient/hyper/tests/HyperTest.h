/*
 * Provides a parent window whose answers and received messages a test can check. Page registers
 * itself in Current before it creates its window, and the static Proc reaches it there to hand out
 * the font and brush and to fill received. There is one such slot, so one Page can be in use at a
 * time. Static adds child controls, At packs coordinates for mouse messages, and CountColour looks
 * at what a control draws.
 */
#pragma once
// The page both link controls sit on in the tests: a visible top-level
// window that gives its statics a font and a background brush and records
// the commands and link clicks it gets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fmtest.h"
#include "plat/gfx.h"
#include "plat/ui.h"
#include "plat/uitest.h"

namespace hypertest {

constexpr plat::COLORREF kPageColour = 0xF0F0F0;

struct Received {
  uint32_t message;
  plat::WPARAM wParam;
  plat::LPARAM lParam;
};

struct Page {
  plat::HWND hwnd = 0;
  plat::HFONT font = 0;
  plat::HBRUSH brush = 0;
  std::vector<Received> received;  // WM_COMMAND and the link clicks

  // Returns a reference to the slot, so the constructor and destructor can assign to it.
  static Page*& Current() {
    static Page* page = nullptr;
    return page;
  }

  static plat::LRESULT Proc(plat::HWND h, uint32_t m, plat::WPARAM w, plat::LPARAM l) {
    Page* p = Current();
    if (p) {
      if (m == plat::WM_GETFONT) return static_cast<plat::LRESULT>(p->font);
      if (m == plat::WM_CTLCOLORSTATIC) return static_cast<plat::LRESULT>(p->brush);
      if (m == plat::WM_COMMAND || m == plat::WM_USER + 0x1234) {
        p->received.push_back({m, w, l});
        // Recorded messages stop here and do not reach DefWindowProc.
        return 0;
      }
    }
    return plat::DefWindowProc(h, m, w, l);
  }

  Page() {
    // Comes first because CreateWindowEx already sends messages to Proc.
    Current() = this;
    plat::WNDCLASS wc;
    wc.lpszClassName = "HyperTestPage";
    wc.lpfnWndProc = &Page::Proc;
    plat::RegisterClass(wc);
    plat::LOGFONT lf{};
    // A negative height asks for the character height, here 13 pixels, instead of the cell height.
    lf.lfHeight = -13;
    std::strcpy(lf.lfFaceName, "Arial");
    font = plat::CreateFontIndirect(&lf);
    brush = plat::CreateSolidBrush(kPageColour);
    hwnd = plat::CreateWindowEx(0, "HyperTestPage", "page", plat::WS_POPUP | plat::WS_VISIBLE, 50, 50, 420,
                                260, 0, 0, nullptr, nullptr);
  }
  ~Page() {
    // The window goes before the font and brush that Proc hands out, and Current is cleared last.
    // A test may have destroyed the window itself.
    if (plat::IsWindow(hwnd)) plat::DestroyWindow(hwnd);
    plat::uitest::Pump();
    plat::DeleteObject(font);
    plat::DeleteObject(brush);
    Current() = nullptr;
  }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  plat::HWND Static(const char* text, uint32_t style, int x, int y, int w, int h, int id = 100) const {
    const plat::HWND s = plat::CreateWindowEx(0, "static", text, plat::WS_CHILD | plat::WS_VISIBLE | style, x,
                                              y, w, h, hwnd, static_cast<uintptr_t>(id), nullptr, nullptr);
    // A static created directly, not from a dialog template, is given no font, so it is sent here.
    plat::SendMessage(s, plat::WM_SETFONT, static_cast<plat::WPARAM>(font), 0);
    return s;
  }
};

inline plat::LPARAM At(int x, int y) {
  // The 16-bit casts keep a negative x out of the upper half: At(-2, 5) gives 0x0005FFFE.
  return static_cast<plat::LPARAM>((static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) |
                                   static_cast<uint16_t>(x));
}

// Pixels of exactly this colour in a picture of the control's client area.
inline int CountColour(plat::HWND control, plat::COLORREF colour) {
  plat::RECT rc;
  plat::GetClientRect(control, &rc);
  const plat::HDC screen = plat::GetScreenDC();
  const plat::HDC dc = plat::CreateCompatibleDC(screen);
  const plat::HBITMAP bmp = plat::CreateCompatibleBitmap(screen, rc.right, rc.bottom);
  const plat::HGDIOBJ old = plat::SelectObject(dc, bmp);
  const plat::HBRUSH white = plat::CreateSolidBrush(0xFFFFFF);
  // A new bitmap has no defined content; filled with white, it adds nothing to a count of black or
  // of a link colour.
  plat::FillRect(dc, &rc, white);
  plat::DeleteObject(white);
  // Has the control draw into the bitmap, so the count does not depend on what covers the window
  // on screen.
  plat::SendMessage(control, plat::WM_PRINTCLIENT, static_cast<plat::WPARAM>(dc), 0);
  int n = 0;
  for (int y = 0; y < rc.bottom; ++y)
    for (int x = 0; x < rc.right; ++x) n += plat::GetPixel(dc, x, y) == colour;
  // A bitmap cannot be deleted while it is selected into a device context.
  plat::SelectObject(dc, old);
  plat::DeleteObject(bmp);
  plat::DeleteDC(dc);
  plat::DeleteDC(screen);
  return n;
}

}  // namespace hypertest
