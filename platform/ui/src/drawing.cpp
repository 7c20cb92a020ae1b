// The window system's drawing over the back end: painting draws into the
// surface of the window's top-level window through a DC of the drawing layer
// whose origin is the painted window's client (or window) origin and whose
// clip is what of it is visible. Also the non-client frame, class
// backgrounds, the shapes the controls share and the dialog fonts.
#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

#include "backend.h"
#include "internal.h"

namespace plat {

namespace {

constexpr double kCloseMarkWidth = 1.5;  // the cross of a caption's close box
constexpr double kPi = 3.14159265358979323846;

void SourceColor(cairo_t* cr, COLORREF c) {
  constexpr double kFull = 255.0;
  cairo_set_source_rgb(cr, (c & 0xFF) / kFull, ((c >> 8) & 0xFF) / kFull, ((c >> 16) & 0xFF) / kFull);
}

// A solid-colour brush for a system colour or COLORREF, freed by the caller.
struct Brush {
  explicit Brush(COLORREF c) : h(CreateSolidBrush(c)) {}
  ~Brush() { DeleteObject(h); }
  Brush(const Brush&) = delete;
  Brush& operator=(const Brush&) = delete;
  HBRUSH h;
};

}  // namespace

namespace internal {

namespace {

// A drawing-layer DC on the surface of hwnd's top-level window, clipped to
// visible (screen coordinates) and with its origin at the screen point
// origin.
HDC SurfaceDC(HWND hwnd, const RECT& visible, POINT origin) {
  HWND top = TopLevelOf(hwnd);
  RECT wr;
  if (!GetWindowRect(top, &wr)) return 0;
  HDC dc = TheBackend().SurfaceDC(top, wr, visible, origin);
  // On a colour-keyed window an edge blended with the key colour is neither
  // key nor drawing, and shows as a fringe of the key: draw without
  // anti-aliasing there, text included.
  uint32_t key = 0, flags = 0;
  uint8_t alpha = 0;
  if (dc && (GetWindowLongPtr(top, GWL_EXSTYLE) & WS_EX_LAYERED) &&
      LayeredAttributes(top, &key, &alpha, &flags) && (flags & LWA_COLORKEY)) {
    if (cairo_t* cr = GetDCCairo(dc)) cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  }
  return dc;
}

}  // namespace

HFONT DialogFont(const std::string& face, int points, int weight, bool italic) {
  if (face.empty() || points <= 0) return GetStockObject(DEFAULT_GUI_FONT);
  // Dialogs share their fonts for the life of the process, as the system's
  // own dialog fonts are shared; one per description and DPI.
  struct Key {
    std::string face;
    int points, weight, dpi;
    bool italic;
    bool operator<(const Key& o) const {
      return std::tie(face, points, weight, dpi, italic) <
             std::tie(o.face, o.points, o.weight, o.dpi, o.italic);
    }
  };
  static std::mutex lock;
  static auto* fonts = new std::map<Key, HFONT>;
  int dpi = GetDpi();
  Key key{face, points, weight, dpi, italic};
  std::lock_guard<std::mutex> g(lock);
  auto it = fonts->find(key);
  if (it != fonts->end()) return it->second;
  LOGFONT lf{};
  lf.lfHeight = -MulDiv(points, dpi, kPointsPerInch);
  lf.lfWeight = weight;
  lf.lfItalic = italic ? 1 : 0;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfQuality = ANTIALIASED_QUALITY;
  std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", face.c_str());
  HFONT f = CreateFontIndirect(&lf);
  if (f) (*fonts)[key] = f;
  return f;
}

uintptr_t PaintDC(HWND hwnd, const RECT& clip) {
  if (!hwnd) return GetScreenDC();
  RECT vis;
  if (!VisibleClientOnScreen(hwnd, &vis)) vis = RECT{0, 0, 0, 0};
  POINT o{0, 0};
  if (!ClientToScreen(hwnd, &o)) return 0;
  RECT c{o.x + clip.left, o.y + clip.top, o.x + clip.right, o.y + clip.bottom};
  RECT r{std::max(vis.left, c.left), std::max(vis.top, c.top), std::min(vis.right, c.right),
         std::min(vis.bottom, c.bottom)};
  return SurfaceDC(hwnd, r, o);
}

uintptr_t WholeWindowDC(HWND hwnd) {
  RECT me;
  if (!GetWindowRect(hwnd, &me)) return 0;
  RECT vis = me;
  if (GetWindowLongPtr(hwnd, GWL_STYLE) & WS_CHILD) {
    RECT pv;
    if (!VisibleClientOnScreen(GetParent(hwnd), &pv)) pv = RECT{0, 0, 0, 0};
    vis = RECT{std::max(me.left, pv.left), std::max(me.top, pv.top), std::min(me.right, pv.right),
               std::min(me.bottom, pv.bottom)};
  }
  return SurfaceDC(hwnd, vis, POINT{me.left, me.top});
}

void EndPaintDC(HWND hwnd, uintptr_t hdc) {
  if (hdc) DeleteDC(hdc);
  if (HWND top = TopLevelOf(hwnd)) TheBackend().Present(top);
}

void EraseBackground(HWND hwnd, uintptr_t hdc) {
  RECT rc;
  if (!GetClientRect(hwnd, &rc)) return;
  uintptr_t br = ClassBackground(hwnd);
  // A class brush of the drawing layer, else a system colour (COLOR_* + 1).
  if (br > 64 && FillRect(hdc, &rc, br)) return;
  if (!br || br > 64) br = COLOR_BTNFACE + 1;
  FillColor(hdc, rc, GetSysColor(static_cast<int>(br) - 1));
}

void DrawNonClient(HWND hwnd) {
  uint32_t style = static_cast<uint32_t>(GetWindowLongPtr(hwnd, GWL_STYLE));
  uint32_t ex = static_cast<uint32_t>(GetWindowLongPtr(hwnd, GWL_EXSTYLE));
  bool child = style & WS_CHILD;
  Frame f = FrameOf(style, ex, !child);
  if (f.left == 0 && f.top == 0) return;
  HDC dc = WholeWindowDC(hwnd);
  if (!dc) return;
  RECT me;
  GetWindowRect(hwnd, &me);
  RECT r{0, 0, me.right - me.left, me.bottom - me.top};
  if (child) {
    // Sunken client edge or a plain border.
    if (ex & WS_EX_CLIENTEDGE) {
      DrawEdge3D(dc, r, true);
    } else {
      DrawFrameRect(dc, r, GetSysColor(kColorWindowFrame));
    }
    DeleteDC(dc);
    return;
  }
  FillColor(dc, r, GetSysColor(COLOR_BTNFACE));
  DrawFrameRect(dc, r, IsHighContrast() ? GetSysColor(kColorWindowFrame) : kDarkShadowGrey);
  if ((style & WS_CAPTION) == WS_CAPTION) {
    int capH = f.top - f.left;
    RECT cap{f.left, f.left, r.right - f.right, f.left + capH - 1};
    FillColor(dc, cap, GetSysColor(COLOR_ACTIVECAPTION));
    SelectObject(dc, DialogFont("MS Shell Dlg", 8, FW_BOLD, false));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_CAPTIONTEXT));
    std::string title = GetWindowText(hwnd);
    RECT tr{cap.left + 4, cap.top, cap.right - capH, cap.bottom};
    DrawText(dc, title.c_str(), -1, &tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    if (style & WS_SYSMENU) {
      // Close box: a face-coloured square with a cross in the button text
      // colour, so that it shows in high contrast too.
      RECT box = CloseBoxOf(r.right, f);
      FillColor(dc, box, GetSysColor(COLOR_BTNFACE));
      if (IsHighContrast()) DrawFrameRect(dc, box, GetSysColor(kColorWindowFrame));
      const double bx = box.left, by = box.top, bs = box.right - box.left;
      StrokeLines(
          dc, {{bx + 4, by + 4}, {bx + bs - 4, by + bs - 4}, {bx + bs - 4, by + 4}, {bx + 4, by + bs - 4}},
          false, kCloseMarkWidth, GetSysColor(COLOR_BTNTEXT));
    }
  }
  DeleteDC(dc);
}

void FillColor(uintptr_t hdc, const RECT& r, COLORREF color) {
  Brush b(color);
  FillRect(hdc, &r, b.h);
}

void DrawFrameRect(uintptr_t hdc, const RECT& r, COLORREF color) {
  if (r.right - r.left < 1 || r.bottom - r.top < 1) return;
  Brush b(color);
  RECT sides[] = {{r.left, r.top, r.right, r.top + 1},
                  {r.left, r.bottom - 1, r.right, r.bottom},
                  {r.left, r.top, r.left + 1, r.bottom},
                  {r.right - 1, r.top, r.right, r.bottom}};
  for (const RECT& s : sides) FillRect(hdc, &s, b.h);
}

void DrawEdge3D(uintptr_t hdc, const RECT& r, bool sunken) {
  if (r.right - r.left < 1 || r.bottom - r.top < 1) return;
  // Grey and white shades vanish against black: high contrast draws the
  // outline alone, in the frame colour.
  if (IsHighContrast()) {
    DrawFrameRect(hdc, r, GetSysColor(kColorWindowFrame));
    return;
  }
  // Light on the top and left, dark on the bottom and right (swapped when sunken).
  Brush light(sunken ? kShadowGrey : 0xFFFFFF), dark(sunken ? 0xFFFFFF : kDarkShadowGrey);
  RECT top{r.left, r.top, r.right, r.top + 1}, left{r.left, r.top, r.left + 1, r.bottom};
  RECT bottom{r.left, r.bottom - 1, r.right, r.bottom}, right{r.right - 1, r.top, r.right, r.bottom};
  FillRect(hdc, &top, light.h);
  FillRect(hdc, &left, light.h);
  FillRect(hdc, &bottom, dark.h);
  FillRect(hdc, &right, dark.h);
}

void DrawFocusRect(uintptr_t hdc, const RECT& r) {
  // Every other pixel of the outline (no dotted pens in the drawing layer),
  // in the text colour so that it shows on either scheme's face.
  const COLORREF c = GetSysColor(COLOR_BTNTEXT);
  for (int x = r.left; x < r.right; x += 2) {
    SetPixel(hdc, x, r.top, c);
    SetPixel(hdc, x, r.bottom - 1, c);
  }
  for (int y = r.top; y < r.bottom; y += 2) {
    SetPixel(hdc, r.left, y, c);
    SetPixel(hdc, r.right - 1, y, c);
  }
}

RECT CloseBoxOf(int windowWidth, const Frame& f) {
  const int capH = f.top - f.left;
  const int bs = capH - 5, bx = windowWidth - f.right - bs - 2, by = f.left + 2;
  return RECT{bx, by, bx + bs, by + bs};
}

void StrokeLines(uintptr_t hdc, std::initializer_list<std::pair<double, double>> points, bool joined,
                 double width, COLORREF color) {
  // Lines are not a drawing-layer operation: they go through the DC's context.
  cairo_t* cr = GetDCCairo(hdc);
  if (!cr) return;
  cairo_save(cr);
  SourceColor(cr, color);
  cairo_set_line_width(cr, width);
  bool move = true;
  for (auto [x, y] : points) {
    if (move) {
      cairo_move_to(cr, x, y);
    } else {
      cairo_line_to(cr, x, y);
    }
    move = !joined && !move;
  }
  cairo_stroke(cr);
  cairo_restore(cr);
}

void FillCircle(uintptr_t hdc, double cx, double cy, double radius, COLORREF color) {
  cairo_t* cr = GetDCCairo(hdc);
  if (!cr) return;
  cairo_save(cr);
  SourceColor(cr, color);
  cairo_arc(cr, cx, cy, radius, 0, 2 * kPi);
  cairo_fill(cr);
  cairo_restore(cr);
}

}  // namespace internal

bool DrawFocusRect(uintptr_t hdc, const RECT* rect) {
  if (!rect) return false;
  internal::DrawFocusRect(hdc, *rect);
  return true;
}

}  // namespace plat
