// The static control: text, frames, filled rectangles, an icon or a bitmap.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "plat/uidlg.h"
#include "stdctl.h"

namespace plat::internal {

namespace {

// Draws and runs the static control. StaticProc makes the state at WM_NCCREATE and frees it at
// WM_NCDESTROY; in between it holds the image handle that STM_SETICON and STM_SETIMAGE swap in.
// WM_PAINT goes to the parent as WM_DRAWITEM for SS_OWNERDRAW, else through PaintWith to
// PaintStatic, which picks a shape, an image or text by the style's type bits.
struct StaticState {
  uintptr_t image = 0;
};

// The icon or bitmap of a static at its top-left, or centred with
// SS_CENTERIMAGE.
void PaintImage(HWND h, uintptr_t dc, const RECT& rc, bool icon) {
  StaticState* d = StateOf<StaticState>(h);
  if (!d || !d->image) return;
  int w = GetSystemMetrics(SM_CXICON), ht = GetSystemMetrics(SM_CYICON);
  BITMAP bm{};
  if (!icon) {
    if (!GetObject(d->image, sizeof bm, &bm)) return;
    w = bm.bmWidth;
    ht = bm.bmHeight;
  }
  int x = rc.left, y = rc.top;
  if (StyleOf(h) & SS_CENTERIMAGE) {
    // A 32 wide icon in a 100 wide control starts at (0 + 100 - 32) / 2 = 34. An image larger than
    // the control gets a negative offset, so both sides are cut alike.
    x = (rc.left + rc.right - w) / 2;
    y = (rc.top + rc.bottom - ht) / 2;
  }
  if (icon) {
    DrawIconEx(dc, x, y, d->image, 0, 0);
    return;
  }
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, d->image);
  // The blit needs the bitmap selected. The former object goes back before DeleteDC, so the
  // caller's bitmap is not left selected in a deleted DC.
  if (old) {
    BitBlt(dc, x, y, w, ht, mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
  }
  DeleteDC(mem);
}

void PaintStatic(HWND h, uintptr_t dc, const RECT& rc) {
  uint32_t st = StyleOf(h);
  uint32_t type = st & SS_TYPEMASK;
  switch (type) {
    case SS_BLACKRECT:
      internal::FillColor(dc, rc, 0x000000);
      return;
    case SS_GRAYRECT:
      internal::FillColor(dc, rc, 0x808080);
      return;
    case SS_WHITERECT:
      internal::FillColor(dc, rc, 0xFFFFFF);
      return;
    case SS_BLACKFRAME:
      internal::DrawFrameRect(dc, rc, 0x000000);
      return;
    case SS_ETCHEDFRAME:
      internal::DrawEdge3D(dc, rc, true);
      return;
    case SS_ICON:
    case SS_BITMAP:
      PaintImage(h, dc, rc, type == SS_ICON);
      return;
    case SS_OWNERDRAW:
      return;
    default:
      break;
  }
  uint32_t flags = DT_WORDBREAK;
  if (type == SS_CENTER) flags |= DT_CENTER;
  if (type == SS_RIGHT) flags |= DT_RIGHT;
  // Assigned, not or-ed: this type must lose DT_WORDBREAK.
  if (type == SS_LEFTNOWORDWRAP) flags = DT_SINGLELINE;
  if (st & SS_NOPREFIX) flags |= DT_NOPREFIX;
  // DT_VCENTER works on a single line only, so centring gives up word wrap.
  if (st & SS_CENTERIMAGE) flags = (flags & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER;
  uint32_t color = IsWindowEnabled(h) ? GetSysColor(COLOR_WINDOWTEXT) : GetSysColor(COLOR_GRAYTEXT);
  COLORREF asked;
  // A disabled control doesn't ask, so it stays grey. ParentColors fills asked only when it
  // returns a brush, so asked is read only then.
  if (IsWindowEnabled(h) && ParentColors(h, dc, WM_CTLCOLORSTATIC, &asked)) color = asked;
  Text(dc, rc, GetWindowText(h), flags, color);
}

}  // namespace

LRESULT StaticProc(HWND h, uint32_t msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_NCCREATE:
      MakeState<StaticState>(h);
      return DefWindowProc(h, msg, w, l);
    case WM_NCDESTROY:
      FreeState<StaticState>(h);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    case WM_ERASEBKGND:
      if (EraseFromParent(h, w, WM_CTLCOLORSTATIC)) return 1;
      return DefWindowProc(h, msg, w, l);
    case WM_PAINT:
      if ((StyleOf(h) & SS_TYPEMASK) == SS_OWNERDRAW) {
        PAINTSTRUCT ps;
        uintptr_t dc = BeginPaint(h, &ps);
        struct {
          uint32_t ctlType, ctlId, itemId, itemAction, itemState;
          HWND hwndItem;
          uintptr_t hdc;
          RECT rcItem;
          uintptr_t itemData;
        } dis{1 /* ODT_STATIC */, static_cast<uint32_t>(GetDlgCtrlID(h)), 0, 1, 0, h, dc, {}, 0};
        GetClientRect(h, &dis.rcItem);
        // Sent, not posted: dis lives on this stack frame and the DC is valid only until EndPaint.
        SendMessage(GetParent(h), WM_DRAWITEM, dis.ctlId, reinterpret_cast<LPARAM>(&dis));
        EndPaint(h, &ps);
        return 0;
      }
      PaintWith(h, PaintStatic);
      return 0;
    case STM_SETICON:
    case STM_SETIMAGE: {
      StaticState* d = StateOf<StaticState>(h);
      if (!d) return 0;
      uintptr_t old = d->image;
      // STM_SETICON carries the handle in wParam, STM_SETIMAGE in lParam. The old handle is
      // returned, not deleted, so the sender can free it.
      d->image = msg == STM_SETICON ? w : static_cast<uintptr_t>(l);
      InvalidateRect(h, nullptr, true);
      return static_cast<LRESULT>(old);
    }
    case STM_GETICON:
    case STM_GETIMAGE: {
      StaticState* d = StateOf<StaticState>(h);
      return d ? static_cast<LRESULT>(d->image) : 0;
    }
    case WM_LBUTTONUP:
      if (StyleOf(h) & SS_NOTIFY) Notify(h, STN_CLICKED);
      return 0;
    case WM_NCHITTEST:
      // 1 is HTCLIENT and -1 HTTRANSPARENT: without SS_NOTIFY the mouse passes through to the
      // window beneath.
      return (StyleOf(h) & SS_NOTIFY) ? 1 : -1;
    default:
      return DefWindowProc(h, msg, w, l);
  }
}

}  // namespace plat::internal
