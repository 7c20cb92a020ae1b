// The tooltip: tools (a rectangle of a window, or a whole window with
// TTF_IDISHWND) with their texts; mouse messages relayed by the owner
// (TTM_RELAYEVENT) or caught by subclassing the tool's window
// (TTF_SUBCLASS). When the pointer rests on a tool for the initial delay,
// the tooltip window itself shows as a topmost popup with the tool's text;
// leaving the tool, a button press, TTM_POP or the auto-pop delay hide it.
// All delays run on the window system's clock, so tests drive them with the
// virtual one.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend.h"
#include "control.h"
#include "internal.h"
#include "plat/uictl.h"
#include "plat/uidlg.h"

namespace plat {

namespace internal {
void RegisterTooltipClass();
}  // namespace internal

namespace {

constexpr int kBelowAnchor = 20;  // a tip's top below the point it was asked at

using internal::FreeState;
using internal::MakeState;
using internal::StateOf;
using internal::StyleOf;

constexpr uintptr_t kShowTimer = 1;
constexpr uintptr_t kPopTimer = 2;
constexpr uintptr_t kLeaveTimer = 3;
constexpr uint32_t kLeavePollMs = 100;
constexpr uint32_t kDefaultInitialMs = 500;  // the double-click time
constexpr int kPad = 3;
constexpr COLORREF kInfoBack = RGB(255, 255, 225);
constexpr COLORREF kInfoText = RGB(0, 0, 0);
constexpr const char* kSubclassProp = "plat.tooltip.subclass";

struct Tool {
  uint32_t flags = 0;
  HWND hwnd = 0;
  uintptr_t id = 0;
  RECT rect{};
  std::string text;
  bool callback = false;  // text asked for with TTN_GETDISPINFO
  LPARAM data = 0;
  HWND subclassed = 0;  // the window this tool subclassed, if any
};

struct TipState {
  std::vector<Tool> tools;
  bool active = true;
  int hot = -1;             // tool under the pointer
  int shown = -1;           // tool whose text is up
  bool suppressed = false;  // a button was pressed on the hot tool
  uint32_t initialMs = kDefaultInitialMs;
  uint32_t autopopMs = kDefaultInitialMs * 10;
  uint32_t reshowMs = kDefaultInitialMs / 5;
  int maxWidth = -1;
  POINT anchor{};  // screen point the tip shows below
};

// The window whose client coordinates a tool's mouse messages come in.
HWND ToolWindow(const Tool& t) { return (t.flags & TTF_IDISHWND) ? static_cast<HWND>(t.id) : t.hwnd; }

int FindTool(const TipState* d, HWND hwnd, uintptr_t id) {
  for (size_t i = 0; i < d->tools.size(); ++i) {
    if (d->tools[i].hwnd == hwnd && d->tools[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

bool Inside(const RECT& r, POINT p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// The tool under a point given in the client coordinates of window w.
int HitTool(const TipState* d, HWND w, POINT p) {
  for (size_t i = 0; i < d->tools.size(); ++i) {
    const Tool& t = d->tools[i];
    if (ToolWindow(t) != w) continue;
    if (t.flags & TTF_IDISHWND) {
      RECT rc;
      if (GetClientRect(w, &rc) && Inside(rc, p)) return static_cast<int>(i);
    } else if (Inside(t.rect, p)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Text of a TOOLINFO: a string, or a string resource id of hinst.
std::string TextOf(const char* text, HINSTANCE hinst) {
  uintptr_t p = reinterpret_cast<uintptr_t>(text);
  if (p == 0 || text == LPSTR_TEXTCALLBACK) return std::string();
  if (p <= 0xFFFF) return LoadString(hinst, static_cast<uint32_t>(p));
  return std::string(text);
}

void SetToolText(Tool* t, const TOOLINFO* ti) {
  t->callback = ti->lpszText == LPSTR_TEXTCALLBACK;
  t->text = TextOf(ti->lpszText, ti->hinst);
}

// The text to show: asked of the tool's window for a callback tool.
std::string ShownText(HWND h, const Tool& t) {
  if (!t.callback) return t.text;
  NMTTDISPINFO di{};
  di.hdr.hwndFrom = h;
  di.hdr.idFrom = t.id;
  di.hdr.code = TTN_GETDISPINFO;
  di.uFlags = t.flags;
  di.lParam = t.data;
  SendMessage(t.hwnd, WM_NOTIFY, t.id, reinterpret_cast<LPARAM>(&di));
  if (di.lpszText == di.szText) return std::string(di.szText, strnlen(di.szText, sizeof di.szText));
  return TextOf(di.lpszText, di.hinst);
}

LRESULT SubclassProc(HWND h, uint32_t msg, WPARAM w, LPARAM l);

// A window subclassed for tooltips: the procedure it had, and the tooltips
// that want its mouse messages.
struct Subclass {
  WNDPROC prev = nullptr;
  std::vector<HWND> tips;
};

void Subscribe(HWND target, HWND tip) {
  if (!IsWindow(target)) return;
  auto* s = reinterpret_cast<Subclass*>(GetProp(target, kSubclassProp));
  if (!s) {
    s = new Subclass;
    s->prev = reinterpret_cast<WNDPROC>(GetWindowLongPtr(target, GWLP_WNDPROC));
    if (!s->prev || !SetProp(target, kSubclassProp, reinterpret_cast<intptr_t>(s))) {
      delete s;
      return;
    }
    SetWindowLongPtr(target, GWLP_WNDPROC, reinterpret_cast<intptr_t>(&SubclassProc));
  }
  s->tips.push_back(tip);
}

void Unsubscribe(HWND target, HWND tip) {
  if (!IsWindow(target)) return;
  auto* s = reinterpret_cast<Subclass*>(GetProp(target, kSubclassProp));
  if (!s) return;
  auto it = std::find(s->tips.begin(), s->tips.end(), tip);
  if (it != s->tips.end()) s->tips.erase(it);
  // Only while nobody subclassed on top of us can the chain be undone;
  // otherwise the record stays and goes with the window.
  if (s->tips.empty() &&
      GetWindowLongPtr(target, GWLP_WNDPROC) == reinterpret_cast<intptr_t>(&SubclassProc)) {
    SetWindowLongPtr(target, GWLP_WNDPROC, reinterpret_cast<intptr_t>(s->prev));
    RemoveProp(target, kSubclassProp);
    delete s;
  }
}

bool IsMouseMessage(uint32_t msg) { return msg >= WM_MOUSEMOVE && msg <= WM_MOUSEWHEEL; }

LRESULT SubclassProc(HWND h, uint32_t msg, WPARAM w, LPARAM l) {
  auto* s = reinterpret_cast<Subclass*>(GetProp(h, kSubclassProp));
  if (!s) return DefWindowProc(h, msg, w, l);
  WNDPROC prev = s->prev;
  if (IsMouseMessage(msg)) {
    Msg m{h, msg, w, l, UiClockNow()};
    std::vector<HWND> tips = s->tips;  // a tooltip may drop its tool meanwhile
    for (HWND tip : tips) SendMessage(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
  } else if (msg == WM_NCDESTROY) {
    RemoveProp(h, kSubclassProp);
    if (GetWindowLongPtr(h, GWLP_WNDPROC) == reinterpret_cast<intptr_t>(&SubclassProc)) {
      SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<intptr_t>(prev));
    }
    delete s;
  }
  return CallWindowProc(prev, h, msg, w, l);
}

void Hide(HWND h, TipState* d) {
  KillTimer(h, kPopTimer);
  if (d->shown >= 0) {
    d->shown = -1;
    ShowWindow(h, SW_HIDE);
  }
}

// Leaves the hot tool: nothing pending, nothing shown.
void Cool(HWND h, TipState* d) {
  d->hot = -1;
  d->suppressed = false;
  KillTimer(h, kShowTimer);
  KillTimer(h, kLeaveTimer);
  Hide(h, d);
}

HFONT TipFont(HWND h) {
  auto f = static_cast<HFONT>(SendMessage(h, WM_GETFONT, 0, 0));
  return f ? f : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

// The text is shown as prepared by Show, so '&' is never a mnemonic here.
uint32_t TextFormat(const TipState* d) {
  return DT_LEFT | DT_TOP | DT_NOPREFIX | (d->maxWidth >= 0 ? DT_WORDBREAK : DT_SINGLELINE);
}

void Show(HWND h, TipState* d, int tool) {
  const Tool t = d->tools[static_cast<size_t>(tool)];  // the answer may change the tools
  std::string text = ShownText(h, t);
  d = StateOf<TipState>(h);
  if (!d || text.empty() || tool >= static_cast<int>(d->tools.size())) return;  // nothing to say
  if (!(GetWindowLongPtr(h, GWL_STYLE) & TTS_NOPREFIX)) {
    // Without TTS_NOPREFIX, a single '&' goes and "&&" becomes '&'.
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '&' && i + 1 < text.size())
        ++i;
      else if (text[i] == '&')
        continue;
      plain.push_back(text[i]);
    }
    text = plain;
  }
  SetWindowText(h, text);
  SIZE sz{0, 0};
  HDC dc = GetDC(h);
  if (dc) {
    HGDIOBJ old = SelectObject(dc, TipFont(h));
    RECT r{0, 0, d->maxWidth >= 0 ? std::max(d->maxWidth, 1) : 0, 0};
    DrawText(dc, text.c_str(), -1, &r, TextFormat(d) | DT_CALCRECT);
    sz = SIZE{r.right - r.left, r.bottom - r.top};
    SelectObject(dc, old);
    ReleaseDC(h, dc);
  }
  int w = sz.cx + 2 * kPad + 2, hgt = sz.cy + 2 * kPad;
  int x = d->anchor.x, y = d->anchor.y + kBelowAnchor;
  if (t.flags & TTF_CENTERTIP) {
    // Centred below the tool.
    RECT tr = t.rect;
    HWND tw = ToolWindow(t);
    if (t.flags & TTF_IDISHWND) GetClientRect(tw, &tr);
    POINT a{tr.left, tr.top}, b{tr.right, tr.bottom};
    ClientToScreen(tw, &a);
    ClientToScreen(tw, &b);
    x = (a.x + b.x - w) / 2;
    y = b.y + 2;
  }
  int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  x = std::max(0, std::min(x, sw - w));
  if (y + hgt > sh) y = std::max(0, d->anchor.y - hgt - 2);
  d->shown = tool;
  SetWindowPos(h, HWND_TOPMOST, x, y, w, hgt, SWP_SHOWWINDOW | SWP_NOACTIVATE);
  InvalidateRect(h, nullptr, true);
  SetTimer(h, kPopTimer, std::max<uint32_t>(d->autopopMs, 1), nullptr);
}

// One mouse message of a tool window (client coordinates of w).
void OnMouse(HWND h, TipState* d, HWND w, uint32_t msg, LPARAM l) {
  POINT p{static_cast<int16_t>(l & 0xFFFF), static_cast<int16_t>((l >> 16) & 0xFFFF)};
  POINT screen = p;
  ClientToScreen(w, &screen);
  if (msg != WM_MOUSEMOVE && msg != WM_MOUSEWHEEL) {
    // A press or release hides the tip until the pointer leaves the tool.
    KillTimer(h, kShowTimer);
    Hide(h, d);
    d->hot = HitTool(d, w, p);
    d->suppressed = d->hot >= 0;
    if (d->hot >= 0) SetTimer(h, kLeaveTimer, kLeavePollMs, nullptr);
    return;
  }
  int hit = HitTool(d, w, p);
  if (hit < 0) {
    Cool(h, d);
    return;
  }
  bool wasShown = d->shown >= 0;
  if (hit != d->hot) {
    Hide(h, d);
    d->suppressed = false;
  }
  d->hot = hit;
  d->anchor = screen;
  SetTimer(h, kLeaveTimer, kLeavePollMs, nullptr);
  if (d->shown == hit || d->suppressed) return;
  if (!d->active) return;
  if (!(GetWindowLongPtr(h, GWL_STYLE) & TTS_ALWAYSTIP)) {
    // Tips show only for tools of the active application's windows.
    if (GetActiveWindow() == 0) return;
  }
  // The pointer must rest: every move restarts the wait.
  SetTimer(h, kShowTimer, std::max<uint32_t>(wasShown ? d->reshowMs : d->initialMs, 1), nullptr);
}

// Whether the pointer is still over the hot tool.
bool StillOverHot(const TipState* d) {
  if (d->hot < 0) return false;
  const Tool& t = d->tools[static_cast<size_t>(d->hot)];
  HWND w = ToolWindow(t);
  if (!IsWindow(w) || !IsWindowVisible(w)) return false;
  POINT c;
  // A tool's window receives no mouse message once the pointer has left it,
  // so the tooltip asks the back end where the pointer is to notice the leave.
  if (!internal::TheBackend().PointerPos(&c)) return true;  // nobody tracks it: trust the relayed moves
  if (WindowFromPoint(c) != w) return false;
  ScreenToClient(w, &c);
  return HitTool(d, w, c) == d->hot;
}

void SetDelay(TipState* d, WPARAM which, LPARAM l) {
  int v = static_cast<int16_t>(l & 0xFFFF);
  bool reset = v < 0;
  uint32_t ms = reset ? kDefaultInitialMs : static_cast<uint32_t>(v);
  switch (which) {
    case TTDT_AUTOMATIC:
      d->initialMs = ms;
      d->autopopMs = ms * 10;
      d->reshowMs = ms / 5;
      break;
    case TTDT_INITIAL:
      d->initialMs = ms;
      break;
    case TTDT_AUTOPOP:
      d->autopopMs = reset ? kDefaultInitialMs * 10 : ms;
      break;
    case TTDT_RESHOW:
      d->reshowMs = reset ? kDefaultInitialMs / 5 : ms;
      break;
    default:
      break;
  }
}

void DropTool(HWND h, TipState* d, int i) {
  Tool& t = d->tools[static_cast<size_t>(i)];
  if (t.subclassed) Unsubscribe(t.subclassed, h);
  if (d->shown == i || d->hot == i) Cool(h, d);
  d->tools.erase(d->tools.begin() + i);
  if (d->hot > i) --d->hot;
  if (d->shown > i) --d->shown;
}

void Paint(HWND h, TipState* d) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  if (dc) {
    RECT rc;
    GetClientRect(h, &rc);
    internal::FillColor(dc, rc, kInfoBack);
    internal::DrawFrameRect(dc, rc, RGB(0, 0, 0));
    HGDIOBJ old = SelectObject(dc, TipFont(h));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, kInfoText);
    RECT tr{rc.left + kPad + 1, rc.top + kPad, rc.right - kPad - 1, rc.bottom - kPad};
    std::string text = GetWindowText(h);
    DrawText(dc, text.c_str(), -1, &tr, TextFormat(d));
    SelectObject(dc, old);
  }
  EndPaint(h, &ps);
}

LRESULT TipAddTool(HWND h, TipState* d, TOOLINFO* ti) {
  if (!ti || ti->cbSize < offsetof(TOOLINFO, lParam)) return 0;
  if (FindTool(d, ti->hwnd, ti->uId) >= 0) return 0;
  Tool t;
  t.flags = ti->uFlags;
  t.hwnd = ti->hwnd;
  t.id = ti->uId;
  t.rect = ti->rect;
  SetToolText(&t, ti);
  t.data = ti->cbSize >= sizeof(TOOLINFO) ? ti->lParam : 0;
  if (t.flags & TTF_SUBCLASS) {
    HWND target = ToolWindow(t);
    if (IsWindow(target)) {
      Subscribe(target, h);
      t.subclassed = target;
    }
  }
  d->tools.push_back(std::move(t));
  return 1;
}

LRESULT TipUpdateText(HWND h, TipState* d, TOOLINFO* ti) {
  if (!ti) return 0;
  int i = FindTool(d, ti->hwnd, ti->uId);
  if (i < 0) return 0;
  SetToolText(&d->tools[static_cast<size_t>(i)], ti);
  if (d->shown == i) {
    // The tip that is up takes the new text at once (or goes when empty).
    Hide(h, d);
    Show(h, d, i);
    d = StateOf<TipState>(h);
    if (d && d->shown < 0) d->suppressed = false;
  }
  return 0;
}

LRESULT TipGetText(TipState* d, WPARAM w, TOOLINFO* ti) {
  // wParam: the buffer's size in characters (0: the historic 80).
  if (!ti || !ti->lpszText) return 0;
  int i = FindTool(d, ti->hwnd, ti->uId);
  size_t cap = w ? static_cast<size_t>(w) : kTipTextSize;
  if (i < 0) {
    ti->lpszText[0] = '\0';
    return 0;
  }
  const std::string& s = d->tools[static_cast<size_t>(i)].text;
  size_t n = std::min(s.size(), cap - 1);
  std::memcpy(ti->lpszText, s.data(), n);
  ti->lpszText[n] = '\0';
  return static_cast<LRESULT>(n);
}

void TipTimer(HWND h, TipState* d, uintptr_t timer) {
  if (timer == kShowTimer) {
    KillTimer(h, kShowTimer);
    if (d->hot >= 0 && d->active && !d->suppressed && StillOverHot(d))
      Show(h, d, d->hot);
    else if (!StillOverHot(d))
      Cool(h, d);
  } else if (timer == kPopTimer) {
    // Shown long enough: stays down until the pointer leaves the tool.
    KillTimer(h, kPopTimer);
    Hide(h, d);
    d->suppressed = d->hot >= 0;
  } else if (timer == kLeaveTimer) {
    if (!StillOverHot(d)) Cool(h, d);
  }
}

// Tooltips are always popups, whatever the caller asked for.
void TipCreate(HWND h) {
  MakeState<TipState>(h);
  uint32_t style = static_cast<uint32_t>(GetWindowLongPtr(h, GWL_STYLE));
  SetWindowLongPtr(h, GWL_STYLE,
                   static_cast<intptr_t>((style & ~(WS_CHILD | WS_CAPTION | WS_VISIBLE)) | WS_POPUP));
  SetWindowLongPtr(h, GWL_EXSTYLE, GetWindowLongPtr(h, GWL_EXSTYLE) | WS_EX_TOPMOST | WS_EX_TOOLWINDOW);
}

void TipDestroy(HWND h, TipState* d) {
  for (Tool& t : d->tools) {
    if (t.subclassed) Unsubscribe(t.subclassed, h);
  }
  FreeState<TipState>(h);
}

LRESULT TipProc(HWND h, uint32_t msg, WPARAM w, LPARAM l) {
  TipState* d = StateOf<TipState>(h);
  switch (msg) {
    case WM_NCCREATE:
      TipCreate(h);
      return DefWindowProc(h, msg, w, l);
    case WM_NCDESTROY:
      if (d) TipDestroy(h, d);
      return DefWindowProc(h, msg, w, l);
    case WM_PAINT:
      if (d) {
        Paint(h, d);
        return 0;
      }
      return DefWindowProc(h, msg, w, l);
    case WM_ERASEBKGND:
      return 1;
    case WM_NCHITTEST:
      return -1;  // HTTRANSPARENT: clicks go to what lies below
    case WM_TIMER:
      if (d) TipTimer(h, d, w);
      return 0;
    default:
      break;
  }
  if (!d) return DefWindowProc(h, msg, w, l);
  auto* ti = reinterpret_cast<TOOLINFO*>(l);
  switch (msg) {
    case TTM_ACTIVATE:
      d->active = w != 0;
      if (!d->active) {
        KillTimer(h, kShowTimer);
        Hide(h, d);
      }
      return 0;
    case TTM_SETDELAYTIME:
      SetDelay(d, w, l);
      return 0;
    case TTM_ADDTOOL:
      return TipAddTool(h, d, ti);
    case TTM_DELTOOL: {
      if (!ti) return 0;
      int i = FindTool(d, ti->hwnd, ti->uId);
      if (i >= 0) DropTool(h, d, i);
      return 0;
    }
    case TTM_NEWTOOLRECT: {
      if (!ti) return 0;
      int i = FindTool(d, ti->hwnd, ti->uId);
      if (i >= 0) d->tools[static_cast<size_t>(i)].rect = ti->rect;
      return 0;
    }
    case TTM_UPDATETIPTEXT:
      return TipUpdateText(h, d, ti);
    case TTM_GETTEXT:
      return TipGetText(d, w, ti);
    case TTM_GETTOOLCOUNT:
      return static_cast<LRESULT>(d->tools.size());
    case TTM_RELAYEVENT: {
      auto* m = reinterpret_cast<const Msg*>(l);
      if (m && IsMouseMessage(m->message) && IsWindow(m->hwnd)) OnMouse(h, d, m->hwnd, m->message, m->lParam);
      return 0;
    }
    case TTM_SETMAXTIPWIDTH: {
      int old = d->maxWidth;
      d->maxWidth = static_cast<int>(l) < 0 ? -1 : static_cast<int>(l);
      return old;
    }
    case TTM_POP:
      KillTimer(h, kShowTimer);
      if (d->shown >= 0) {
        Hide(h, d);
        d->suppressed = d->hot >= 0;
      }
      return 0;
    default:
      return DefWindowProc(h, msg, w, l);
  }
}

}  // namespace

namespace internal {

void RegisterTooltipClass() { RegisterControlClass(TOOLTIPS_CLASS, &TipProc, 0, CS_GLOBALCLASS); }

}  // namespace internal

}  // namespace plat
