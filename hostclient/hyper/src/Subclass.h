#pragma once
// What both link controls share: binding an object to the static it takes
// over, the background a static gets from its parent, and the colours their
// text is drawn in.
#include <cstdint>

#include "plat/gfx.h"
#include "plat/ui.h"

namespace hyper::detail {

// Puts proc in front of a control's own procedure and finds the object
// again through a window property. Remove (or the control's end) gives the
// control back as it was.
class Subclass {
 public:
  Subclass() = default;
  ~Subclass() { Remove(); }
  Subclass(const Subclass&) = delete;
  Subclass& operator=(const Subclass&) = delete;

  // False (nothing changed) for a window that is none or already taken.
  bool Install(plat::HWND hwnd, const char* prop, void* self, plat::WNDPROC proc);
  void Remove();
  plat::HWND Window() const { return mhWnd; }
  // For a window whose object has gone while another procedure put in
  // front of ours still calls it: the control's own procedure answers.
  static plat::LRESULT Orphan(const char* prop, plat::HWND hwnd, uint32_t message, plat::WPARAM wParam,
                              plat::LPARAM lParam);
  plat::LRESULT CallPrevious(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) const;
  // The control's last message (WM_NCDESTROY): give it back, then pass the
  // message on to its own procedure.
  plat::LRESULT Finish(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);

 private:
  plat::HWND mhWnd = 0;
  plat::WNDPROC mPrevProc = nullptr;
  plat::WNDPROC mProc = nullptr;
  const char* mpProp = nullptr;
};

// Fills the client area with the brush the parent gives for
// WM_CTLCOLORSTATIC; false (nothing drawn) when it gives none.
bool FillWithParentBrush(plat::HWND hwnd, plat::HDC dc);

// The colour a link is drawn in: its own (own) on the skin; in high
// contrast the scheme's link colour, for every link, visited or not: the
// browser's blue and purple are for a light page and fade on the scheme's
// black.
plat::COLORREF LinkColour(plat::COLORREF own);
// The colour of the text around links: its own on the skin, the scheme's
// text colour in high contrast.
plat::COLORREF TextColour(plat::COLORREF own);

// Where the pointer is, in the control's client coordinates.
plat::POINT PointerIn(plat::HWND hwnd);

inline bool Contains(const plat::RECT& r, plat::POINT p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// The point of a mouse message (signed client coordinates).
inline plat::POINT PointOf(plat::LPARAM lParam) {
  return plat::POINT{static_cast<int16_t>(lParam & 0xFFFF), static_cast<int16_t>((lParam >> 16) & 0xFFFF)};
}

}  // namespace hyper::detail
