// The off-screen back end: every top-level window owns an image surface the
// size of its window rectangle; painting draws into it through a Cairo
// context translated to the painted window's client origin and clipped to
// what of it is visible. The screen is composed from the visible top-level
// surfaces in z-order.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <map>
#include <mutex>
#include <string>

#include "internal.h"
#include "plat/uitest.h"

namespace plat {

namespace {

// The map entry owns the image. w and h record the size it was made at, which is how SurfaceOf
// notices that the window was resized.
struct Surface {
  cairo_surface_t* surface = nullptr;
  int w = 0, h = 0;
};

struct FontDesc {
  std::string face;
  int points;
  int weight;
  bool italic;
};

// Allocated by BackendBeginPaint, passed around as a uintptr_t and freed by BackendEndPaint. font
// is what the window answered to WM_GETFONT, used when DrawTextIn is given font 0.
struct Dc {
  cairo_t* cr = nullptr;
  HWND hwnd = 0;
  uintptr_t font = 0;
};

// Guards both maps below. It is not recursive, so a function holding it must not call SurfaceOf,
// MakeLayout, DialogFont or BackendWindowGone, which take it themselves.
std::mutex gLock;
// Allocated once and never deleted, so the map stays usable while static objects are being
// destroyed at exit.
std::map<HWND, Surface>& Surfaces() {
  static auto* m = new std::map<HWND, Surface>;
  return *m;
}
std::map<uintptr_t, FontDesc>& Fonts() {
  static auto* m = new std::map<uintptr_t, FontDesc>;
  return *m;
}

// Cairo surface of a top-level window, made or resized to its rectangle.
cairo_surface_t* SurfaceOf(HWND top) {
  RECT wr;
  if (!GetWindowRect(top, &wr)) return nullptr;
  // An empty or inverted rectangle still yields a 1x1 image.
  int w = std::max(1, wr.right - wr.left), h = std::max(1, wr.bottom - wr.top);
  std::lock_guard<std::mutex> g(gLock);
  Surface& s = Surfaces()[top];
  // On a size change the old pixels are copied to the top left of the new image; any added area
  // starts black, as Cairo clears new images. The returned pointer is borrowed: a later resize or
  // BackendWindowGone drops the map's reference. A context made earlier keeps the old image alive
  // but goes on drawing into that one, not the new one.
  if (!s.surface || s.w != w || s.h != h) {
    cairo_surface_t* ns = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    if (s.surface) {
      cairo_t* cr = cairo_create(ns);
      cairo_set_source_surface(cr, s.surface, 0, 0);
      cairo_paint(cr);
      cairo_destroy(cr);
      cairo_surface_destroy(s.surface);
    }
    s = Surface{ns, w, h};
  }
  return s.surface;
}

// Red sits in the low byte and blue in the third: 0x0000FF is pure red, 0xFF0000 pure blue.
void SetColor(cairo_t* cr, uint32_t c) {
  cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
}

// Faces the resources name, mapped onto installed fonts.
std::string MapFace(const std::string& face) {
  static const std::pair<const char*, const char*> kMap[] = {
      {"MS Shell Dlg", "DejaVu Sans"}, {"MS Shell Dlg 2", "DejaVu Sans"}, {"MS Sans Serif", "DejaVu Sans"},
      {"Tahoma", "DejaVu Sans"},       {"Arial", "DejaVu Sans"},          {"Verdana", "DejaVu Sans"},
      {"Courier New", "DejaVu Sans Mono"}, {"Times New Roman", "DejaVu Serif"}};
  // The match ignores case. A name not in the table goes to Pango unchanged, and an empty one
  // becomes DejaVu Sans.
  for (const auto& [from, to] : kMap) {
    if (strcasecmp(face.c_str(), from) == 0) return to;
  }
  return face.empty() ? "DejaVu Sans" : face;
}

// A handle not in the table, 0 included, gives the 8 point regular default. The caller owns the
// layout and must release it with g_object_unref.
PangoLayout* MakeLayout(cairo_t* cr, uintptr_t font) {
  FontDesc fd{"MS Shell Dlg", 8, 400, false};
  {
    // The description is copied out so the lock is released before any Pango work starts.
    std::lock_guard<std::mutex> g(gLock);
    auto it = Fonts().find(font);
    if (it != Fonts().end()) fd = it->second;
  }
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(desc, MapFace(fd.face).c_str());
  // Points at the configured DPI, as pixels (Cairo units are pixels).
  double px = fd.points * GetDpi() / 72.0;
  // At 96 DPI, 8 points are 8 * 96 / 72 = 10.67 pixels; the 0.85 factor brings that to 9.07, then
  // scaled to Pango units.
  pango_font_description_set_absolute_size(desc, px * 0.85 * PANGO_SCALE);
  pango_font_description_set_weight(desc, static_cast<PangoWeight>(std::clamp(fd.weight, 100, 1000)));
  if (fd.italic) pango_font_description_set_style(desc, PANGO_STYLE_ITALIC);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  // Fixed rendering options: the same pixels on every machine.
  cairo_font_options_t* fo = cairo_font_options_create();
  cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_ON);
  pango_cairo_context_set_font_options(pango_layout_get_context(layout), fo);
  // The options were set on the context after the layout was made, so the layout has to be told to
  // drop what it derived from the old ones.
  pango_layout_context_changed(layout);
  cairo_font_options_destroy(fo);
  return layout;
}

// "&File" -> "File" with the F underlined; "&&" -> "&".
std::string Markup(const std::string& text, bool prefix) {
  // The result is parsed as Pango markup, so literal text must be escaped even when prefix is
  // false; a bare & or < would make the parse fail.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A lone & at the very end has no letter to mark and falls through to be shown literally.
    if (prefix && c == '&' && i + 1 < text.size()) {
      ++i;
      if (text[i] == '&') {
        out += "&amp;";
        continue;
      }
      out += "<u>";
      // Take in the UTF-8 continuation bytes too, so a letter such as C3 A9 is underlined whole; a
      // tag between its bytes would break the encoding.
      size_t j = i + 1;
      while (j < text.size() && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) ++j;
      char* esc = g_markup_escape_text(text.data() + i, static_cast<gssize>(j - i));
      out += esc;
      g_free(esc);
      out += "</u>";
      // The loop's own ++i then resumes at j, the first byte after the underlined letter.
      i = j - 1;
      continue;
    }
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      // Carriage returns match no branch below and are dropped, so "\r\n" leaves just the newline.
      out += "&gt;";
    } else if (c != '\r') {
      out += c;
    }
  }
  return out;
}

}  // namespace

namespace internal {

// Equal descriptions share one handle. Entries are never removed, so size() + 1 is always unused:
// the first font gets 0x7F000001, the second 0x7F000002. Faces compare case-sensitively here, so
// "Tahoma" and "tahoma" get separate handles that draw alike.
uintptr_t DialogFont(const std::string& face, int points, int weight, bool italic) {
  std::lock_guard<std::mutex> g(gLock);
  for (const auto& [h, fd] : Fonts()) {
    if (fd.face == face && fd.points == points && fd.weight == weight && fd.italic == italic) return h;
  }
  uintptr_t h = 0x7F000000u + Fonts().size() + 1;
  Fonts()[h] = FontDesc{face, points, weight, italic};
  return h;
}

// Returns 0 when there is no window or no surface; the drawing functions take a 0 handle as a
// no-op. Each nonzero handle must go to BackendEndPaint once.
uintptr_t BackendBeginPaint(HWND hwnd, const RECT& clip) {
  if (!hwnd) return 0;
  HWND top = TopLevelOf(hwnd);
  cairo_surface_t* s = SurfaceOf(top);
  if (!s) return 0;
  RECT wr, vis;
  GetWindowRect(top, &wr);
  // A window with nothing visible still gets a context, with an empty clip, so its paint code runs
  // normally and leaves no pixels.
  if (!VisibleClientOnScreen(hwnd, &vis)) vis = RECT{0, 0, 0, 0};
  POINT o{0, 0};
  ClientToScreen(hwnd, &o);
  auto* dc = new Dc;
  dc->cr = cairo_create(s);
  dc->hwnd = hwnd;
  dc->font = static_cast<uintptr_t>(SendMessage(hwnd, WM_GETFONT, 0, 0));
  // Order matters: vis is in screen coordinates, so it is clipped relative to the window's corner
  // before the translation, while clip is in client coordinates and comes after it. Cairo
  // intersects the two clips. With the window at (100, 50) and the client origin at (103, 72), the
  // translation is (3, 22).
  cairo_rectangle(dc->cr, vis.left - wr.left, vis.top - wr.top, vis.right - vis.left, vis.bottom - vis.top);
  cairo_clip(dc->cr);
  cairo_translate(dc->cr, o.x - wr.left, o.y - wr.top);
  cairo_rectangle(dc->cr, clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top);
  cairo_clip(dc->cr);
  return reinterpret_cast<uintptr_t>(dc);
}

// Destroying the context drops only its own reference to the surface; the map keeps the pixels for
// later paints and for composing.
void BackendEndPaint(HWND, uintptr_t hdc) {
  auto* dc = reinterpret_cast<Dc*>(hdc);
  if (!dc) return;
  cairo_destroy(dc->cr);
  delete dc;
}

void BackendEraseBackground(HWND hwnd, uintptr_t hdc) {
  auto* dc = reinterpret_cast<Dc*>(hdc);
  if (!dc) return;
  // The value is read as a system colour index plus one, so 0 can mean none. Zero or anything
  // above 64 falls back to the button face. The paint covers just the context's current clip.
  uintptr_t br = ClassBackground(hwnd);
  if (!br || br > 64) br = COLOR_BTNFACE + 1;
  SetColor(dc->cr, GetSysColor(static_cast<int>(br) - 1));
  cairo_paint(dc->cr);
}

// Draws through its own context rather than a Dc, because a Dc is clipped to the client area and
// the frame lies outside it.
void BackendDrawFrame(HWND hwnd) {
  uint32_t style = static_cast<uint32_t>(GetWindowLongPtr(hwnd, GWL_STYLE));
  uint32_t ex = static_cast<uint32_t>(GetWindowLongPtr(hwnd, GWL_EXSTYLE));
  bool child = style & WS_CHILD;
  Frame f = FrameOf(style, ex, !child);
  if (f.left == 0 && f.top == 0) return;
  HWND top = TopLevelOf(hwnd);
  cairo_surface_t* s = SurfaceOf(top);
  if (!s) return;
  RECT wr, me;
  GetWindowRect(top, &wr);
  GetWindowRect(hwnd, &me);
  cairo_t* cr = cairo_create(s);
  // A child's frame lies within its parent's client area, so the parent's visible part is the
  // clip; the child's own client area would cut the frame away.
  if (child) {
    RECT vis;
    HWND parent = GetParent(hwnd);
    if (!VisibleClientOnScreen(parent, &vis)) {
      cairo_destroy(cr);
      return;
    }
    cairo_rectangle(cr, vis.left - wr.left, vis.top - wr.top, vis.right - vis.left, vis.bottom - vis.top);
    cairo_clip(cr);
  }
  double x = me.left - wr.left, y = me.top - wr.top, w = me.right - me.left, h = me.bottom - me.top;
  cairo_set_line_width(cr, 1);
  if (child) {
    // Sunken client edge or a plain border.
    SetColor(cr, (ex & WS_EX_CLIENTEDGE) ? 0x808080 : 0x000000);
    // A one-pixel line centred on a half coordinate fills exactly one pixel row or column. With x
    // = 0 and w = 10 the sides run at 0.5 and 9.5, covering pixels 0 and 9.
    cairo_rectangle(cr, x + 0.5, y + 0.5, w - 1, h - 1);
    cairo_stroke(cr);
    if (ex & WS_EX_CLIENTEDGE) {
      SetColor(cr, 0xFFFFFF);
      cairo_move_to(cr, x + w - 0.5, y);
      cairo_line_to(cr, x + w - 0.5, y + h - 0.5);
      cairo_line_to(cr, x, y + h - 0.5);
      cairo_stroke(cr);
    }
  } else {
    // This fills the whole window rectangle, client area included, so the client and children must
    // be painted after the frame.
    SetColor(cr, GetSysColor(COLOR_BTNFACE));
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
    SetColor(cr, 0x404040);
    cairo_rectangle(cr, x + 0.5, y + 0.5, w - 1, h - 1);
    cairo_stroke(cr);
    // WS_CAPTION combines two style bits, so the full mask is compared; a window with just one of
    // them has no title bar.
    if ((style & WS_CAPTION) == WS_CAPTION) {
      SetColor(cr, GetSysColor(COLOR_ACTIVECAPTION));
      // The top border is taken to be as thick as the left one. With f.left = 3 and f.top = 22,
      // capH is 19, the bar is 18 pixels high and the close box 14 square.
      double capH = f.top - f.left;
      cairo_rectangle(cr, x + f.left, y + f.left, w - f.left - f.right, capH - 1);
      cairo_fill(cr);
      PangoLayout* layout = MakeLayout(cr, DialogFont("MS Shell Dlg", 8, 700, false));
      // Set as plain text, so an & in a title is shown as it is.
      pango_layout_set_text(layout, GetWindowText(hwnd).c_str(), -1);
      int tw, th;
      pango_layout_get_pixel_size(layout, &tw, &th);
      SetColor(cr, GetSysColor(COLOR_CAPTIONTEXT));
      cairo_move_to(cr, x + f.left + 4, y + f.left + (capH - 1 - th) / 2);
      pango_cairo_show_layout(cr, layout);
      g_object_unref(layout);
      if (style & WS_SYSMENU) {
        // Close box.
        double bs = capH - 5, bx = x + w - f.right - bs - 2, by = y + f.left + 2;
        SetColor(cr, GetSysColor(COLOR_BTNFACE));
        cairo_rectangle(cr, bx, by, bs, bs);
        cairo_fill(cr);
        SetColor(cr, 0x000000);
        cairo_set_line_width(cr, 1.5);
        cairo_move_to(cr, bx + 4, by + 4);
        cairo_line_to(cr, bx + bs - 4, by + bs - 4);
        cairo_move_to(cr, bx + bs - 4, by + 4);
        cairo_line_to(cr, bx + 4, by + bs - 4);
        cairo_stroke(cr);
      }
    }
  }
  cairo_destroy(cr);
}

void BackendWindowGone(HWND hwnd) {
  std::lock_guard<std::mutex> g(gLock);
  auto it = Surfaces().find(hwnd);
  // Surfaces are keyed by top-level window, so for a child window there is nothing to free.
  if (it == Surfaces().end()) return;
  cairo_surface_destroy(it->second.surface);
  Surfaces().erase(it);
}

// Whole-number edges need no half-pixel shift in a fill; the right and bottom edges are exclusive.
void DrawFill(uintptr_t hdc, const RECT& r, uint32_t color) {
  auto* dc = reinterpret_cast<Dc*>(hdc);
  if (!dc) return;
  SetColor(dc->cr, color);
  cairo_rectangle(dc->cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
  cairo_fill(dc->cr);
}

void DrawFrameRect(uintptr_t hdc, const RECT& r, uint32_t color) {
  auto* dc = reinterpret_cast<Dc*>(hdc);
  if (!dc) return;
  SetColor(dc->cr, color);
  cairo_set_line_width(dc->cr, 1);
  cairo_rectangle(dc->cr, r.left + 0.5, r.top + 0.5, r.right - r.left - 1, r.bottom - r.top - 1);
  cairo_stroke(dc->cr);
}

void DrawEdge3D(uintptr_t hdc, const RECT& r, bool sunken) {
  auto* dc = reinterpret_cast<Dc*>(hdc);
  if (!dc) return;
  cairo_t* cr = dc->cr;
  cairo_set_line_width(cr, 1);
  double l = r.left + 0.5, t = r.top + 0.5, rr = r.right - 0.5, b = r.bottom - 0.5;
  // Top and left are drawn first, then bottom and right, with light and dark swapped between
  // sunken and raised.
  SetColor(cr, sunken ? 0x808080 : 0xFFFFFF);
  cairo_move_to(cr, l, b);
  cairo_line_to(cr, l, t);
  cairo_line_to(cr, rr, t);
  cairo_stroke(cr);
  SetColor(cr, sunken ? 0xFFFFFF : 0x404040);
  cairo_move_to(cr, rr, t);
  cairo_line_to(cr, rr, b);
  cairo_line_to(cr, l, b);
  cairo_stroke(cr);
}

void DrawFocusRect(uintptr_t hdc, const RECT& r) {
  auto* dc = reinterpret_cast<Dc*>(hdc);
  if (!dc) return;
  static const double dash[] = {1.0};
  // Saved and restored so the dash pattern does not carry over into later strokes on the same
  // context.
  cairo_save(dc->cr);
  cairo_set_dash(dc->cr, dash, 1, 0);
  cairo_set_line_width(dc->cr, 1);
  SetColor(dc->cr, 0x000000);
  cairo_rectangle(dc->cr, r.left + 0.5, r.top + 0.5, r.right - r.left - 1, r.bottom - r.top - 1);
  cairo_stroke(dc->cr);
  cairo_restore(dc->cr);
}

// By effect, flag 0x800 turns off & handling, 0x10 wraps unless 0x20 is set, 1 centres, 2 aligns
// right and 4 centres vertically.
void DrawTextIn(uintptr_t hdc, uintptr_t font, const RECT& r, const std::string& text, uint32_t flags, uint32_t color) {
  auto* dc = reinterpret_cast<Dc*>(hdc);
  if (!dc || text.empty()) return;
  cairo_t* cr = dc->cr;
  PangoLayout* layout = MakeLayout(cr, font ? font : dc->font);
  std::string markup = Markup(text, !(flags & 0x800));
  pango_layout_set_markup(layout, markup.c_str(), -1);
  int width = r.right - r.left;
  bool single = flags & 0x20;
  if (!single && (flags & 0x10)) {
    pango_layout_set_width(layout, width * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  } else {
    pango_layout_set_width(layout, -1);
  }
  PangoAlignment align = (flags & 1) ? PANGO_ALIGN_CENTER : (flags & 2) ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT;
  pango_layout_set_alignment(layout, align);
  int tw, th;
  pango_layout_get_pixel_size(layout, &tw, &th);
  double x = r.left, y = r.top;
  // With a wrap width Pango aligns the lines inside it. Without one it aligns lines only against
  // each other, so the block is placed here: for r from 10 to 110 and text 40 wide, x is 40
  // centred or 70 right-aligned.
  if (pango_layout_get_width(layout) < 0) {
    if (flags & 1) x = r.left + (width - tw) / 2.0;
    if (flags & 2) x = r.right - tw;
  }
  if (flags & 4) y = r.top + ((r.bottom - r.top) - th) / 2.0;
  // A clip can only shrink until it is restored, so without the save this rectangle would limit
  // all later drawing on the Dc.
  cairo_save(cr);
  cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
  cairo_clip(cr);
  SetColor(cr, color);
  cairo_move_to(cr, static_cast<int>(x), static_cast<int>(y));
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
}

}  // namespace internal

namespace uitest {

namespace {
void PaintAll(HWND top) {
  // Everything of the window afresh: frame, client, every descendant.
  RedrawWindow(top, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
  UpdateWindow(top);
  std::function<void(HWND)> frames = [&](HWND h) {
    for (HWND c : EnumChildWindows(h)) {
      // Skipping a hidden child skips its descendants as well.
      if (!IsWindowVisible(c)) continue;
      SendMessage(c, WM_NCPAINT, 1, 0);
      frames(c);
    }
  };
  frames(top);
}
}  // namespace

bool RenderPng(HWND hwnd, const std::string& path) {
  HWND top = internal::TopLevelOf(hwnd);
  if (!top) return false;
  PaintAll(top);
  cairo_surface_t* s = SurfaceOf(top);
  if (!s) return false;
  cairo_surface_flush(s);
  if (hwnd == top) return cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  RECT wr, me;
  GetWindowRect(top, &wr);
  GetWindowRect(hwnd, &me);
  cairo_surface_t* part = cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max(1, me.right - me.left),
                                                     std::max(1, me.bottom - me.top));
  cairo_t* cr = cairo_create(part);
  // The offset moves the child's corner to the origin: with the window at (100, 50) and the child
  // at (130, 90), the source is placed at (-30, -40). The cut comes from the shared image, so
  // whatever was drawn over the child appears too.
  cairo_set_source_surface(cr, s, wr.left - me.left, wr.top - me.top);
  cairo_paint(cr);
  cairo_destroy(cr);
  bool ok = cairo_surface_write_to_png(part, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(part);
  return ok;
}

bool ScreenPng(const std::string& path) {
  int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  cairo_surface_t* screen = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(screen);
  cairo_set_source_rgb(cr, 0.0, 0.5, 0.5);
  cairo_paint(cr);
  std::vector<HWND> tops = EnumTopLevelWindows();
  // Walked backwards so that the first window in the list is painted last and ends up on top.
  for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
    if (!IsWindowVisible(*it)) continue;
    // Only the calling thread's windows are repainted; those of other threads are composed from
    // what their surface last held.
    if (GetWindowThreadProcessId(*it, nullptr) == GetCurrentThreadId()) PaintAll(*it);
    cairo_surface_t* s = SurfaceOf(*it);
    RECT wr;
    GetWindowRect(*it, &wr);
    cairo_set_source_surface(cr, s, wr.left, wr.top);
    cairo_paint(cr);
  }
  cairo_destroy(cr);
  bool ok = cairo_surface_write_to_png(screen, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(screen);
  return ok;
}

}  // namespace uitest

}  // namespace plat
