// Double clicks: a second press of the same button on the same window of a
// class that asks for them (CS_DBLCLKS), within the double-click time and a
// few pixels of the first, is taken as WM_LBUTTONDBLCLK / WM_RBUTTONDBLCLK.
// A third press starts over.
#include <cstdlib>

#include "wndtable.h"

namespace plat::internal {

namespace {

constexpr int kSlack = 2;         // pixels either way (a 4 x 4 double-click box)
constexpr int kClassStyle = -26;  // GCL_STYLE

int16_t X(LPARAM l) { return static_cast<int16_t>(l & 0xFFFF); }
int16_t Y(LPARAM l) { return static_cast<int16_t>((l >> 16) & 0xFFFF); }

}  // namespace

void DoubleClicks(ThreadUi* t, Msg* m, bool remove) {
  if (m->message != WM_LBUTTONDOWN && m->message != WM_RBUTTONDOWN) return;
  bool dbl = m->hwnd && m->hwnd == t->lastDown && m->message == t->lastDownMessage &&
             m->time - t->lastDownTime <= GetDoubleClickTime() &&
             std::abs(X(m->lParam) - X(t->lastDownPos)) <= kSlack &&
             std::abs(Y(m->lParam) - Y(t->lastDownPos)) <= kSlack &&
             (GetClassLongPtr(m->hwnd, kClassStyle) & CS_DBLCLKS);
  if (remove) {
    t->lastDown = dbl ? 0 : m->hwnd;
    t->lastDownMessage = m->message;
    t->lastDownTime = m->time;
    t->lastDownPos = m->lParam;
  }
  if (dbl) m->message = m->message == WM_LBUTTONDOWN ? WM_LBUTTONDBLCLK : WM_RBUTTONDBLCLK;
}

}  // namespace plat::internal
