// Fonts and text through Pango: font objects, face names mapped to the
// fonts there are, DrawText, TextOut and extents.
#include <cairo.h>
#include <pango/pangocairo.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "gfxobj.h"
#include "plat/ascii.h"

namespace plat {

using namespace internal;

// ---- Fonts and text ----

namespace {

// Applied to positive heights: an lfHeight of 20 gives a character height of 17.2 pixels.
constexpr double kCharPerCellHeight = 0.86;  // of a font's cell, its character height
constexpr double kDefaultFontPx = 13;
constexpr double kMaxFontPx = 2000.0;

// A face name may fill its field without a terminator; strnlen keeps the read inside LF_FACESIZE
// bytes.
std::string BoundedFace(const char* face) { return std::string(face, strnlen(face, LF_FACESIZE)); }

// Turns the LOGFONT in f->lf into the Pango description that MakeLayout uses later. f->lf must be
// complete before the call, and f->desc takes over the new description without looking at an
// earlier one, so this is for a fresh FontObj.
void BuildFontDesc(FontObj* f) {
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, MapFaceName(BoundedFace(f->lf.lfFaceName)).c_str());
  double px;
  // A negative height is already a character height: -12 means 12 pixels. The value becomes a
  // double before its sign is turned, so even INT32_MIN does not overflow.
  if (f->lf.lfHeight < 0) {
    px = -static_cast<double>(f->lf.lfHeight);
  } else if (f->lf.lfHeight > 0) {
    px = f->lf.lfHeight * kCharPerCellHeight;  // cell height to character height
  } else {
    px = kDefaultFontPx;
  }
  px = std::clamp(px, 1.0, kMaxFontPx);
  // An absolute size is in device units, so Pango does not scale it by a resolution as it would a
  // point size. 12 pixels are passed as 12 * PANGO_SCALE.
  pango_font_description_set_absolute_size(d, px * PANGO_SCALE);
  // Weight 0 means the caller has no preference and gives a normal face; other values are held to
  // 100..1000, so 50 becomes 100.
  int weight = f->lf.lfWeight == 0 ? FW_NORMAL : std::clamp(f->lf.lfWeight, 100, 1000);
  pango_font_description_set_weight(d, static_cast<PangoWeight>(weight));
  if (f->lf.lfItalic) pango_font_description_set_style(d, PANGO_STYLE_ITALIC);
  f->desc = d;
}

}  // namespace

namespace internal {

// Builds a font object from a caller's LOGFONT. The face name is cleared and copied again, at most
// LF_FACESIZE - 1 bytes, so nothing after its terminator is kept. BuildFontDesc comes last because
// it reads the finished copy.
std::shared_ptr<FontObj> NewFont(const LOGFONT& lf) {
  auto f = std::make_shared<FontObj>();
  f->lf = lf;
  size_t n = strnlen(lf.lfFaceName, LF_FACESIZE);
  if (n == LF_FACESIZE) n = LF_FACESIZE - 1;  // the stored copy is always terminated
  std::memset(f->lf.lfFaceName, 0, LF_FACESIZE);
  std::memcpy(f->lf.lfFaceName, lf.lfFaceName, n);
  BuildFontDesc(f.get());
  return f;
}

}  // namespace internal

namespace {

// Text valid for Pango: bytes that are not UTF-8 become '?'.
std::string SafeUtf8(const std::string& s) {
  std::string out = s;
  const char* end = nullptr;
  size_t pos = 0;
  while (!g_utf8_validate(out.c_str() + pos, static_cast<gssize>(out.size() - pos), &end)) {
    pos = static_cast<size_t>(end - out.c_str());
    out[pos] = '?';
  }
  return out;
}

// Builds the layout that drawing and measuring share, so both see the same font, options and text.
// The caller owns the result and must release it with g_object_unref. dc->font must hold a
// FontObj, as the cast does not check.
PangoLayout* MakeLayout(DcObj* dc, const std::string& text) {
  PangoLayout* layout = pango_cairo_create_layout(dc->cr);
  // Fixed rendering options: the same pixels on every machine. Text is
  // smoothed unless the DC's context draws without anti-aliasing (a
  // colour-keyed window's, where a blended edge would show the key).
  cairo_font_options_t* fo = cairo_font_options_create();
  const bool aliased = cairo_get_antialias(dc->cr) == CAIRO_ANTIALIAS_NONE;
  cairo_font_options_set_antialias(fo, aliased ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_ON);
  pango_cairo_context_set_font_options(pango_layout_get_context(layout), fo);
  cairo_font_options_destroy(fo);
  auto* f = static_cast<FontObj*>(dc->font.get());
  pango_layout_set_font_description(layout, f->desc);
  std::string safe = SafeUtf8(text);
  pango_layout_set_text(layout, safe.c_str(), static_cast<int>(safe.size()));
  if (f->lf.lfUnderline || f->lf.lfStrikeOut) {
    PangoAttrList* attrs = pango_attr_list_new();
    if (f->lf.lfUnderline) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (f->lf.lfStrikeOut) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  // The font options were changed on the context after the layout was created from it; this makes
  // the layout drop anything it worked out with the old ones.
  pango_layout_context_changed(layout);
  return layout;
}

// Counts are bytes of UTF-8, not characters. A negative count reads up to the terminator;
// otherwise at most count bytes are taken, fewer if a terminator comes first.
std::string TextArg(const char* text, int count) {
  if (count < 0) return std::string(text);
  return std::string(text, strnlen(text, static_cast<size_t>(count)));
}

}  // namespace

HFONT CreateFontIndirect(const LOGFONT* font) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  if (!font) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return AddObject(NewFont(*font));
}

// The whole name must match, apart from ASCII case: "tahoma" finds "Tahoma", while a name not in
// the table goes to Pango unchanged. An empty name gives the default sans family.
std::string MapFaceName(const std::string& face) {
  static const std::pair<const char*, const char*> kMap[] = {
      {"MS Shell Dlg", "DejaVu Sans"},     {"MS Shell Dlg 2", "DejaVu Sans"},
      {"MS Sans Serif", "DejaVu Sans"},    {"Microsoft Sans Serif", "DejaVu Sans"},
      {"Tahoma", "DejaVu Sans"},           {"Arial", "DejaVu Sans"},
      {"Verdana", "DejaVu Sans"},          {"Segoe UI", "DejaVu Sans"},
      {"System", "DejaVu Sans"},           {"Helvetica", "DejaVu Sans"},
      {"Arial Black", "DejaVu Sans"},      {"Courier New", "DejaVu Sans Mono"},
      {"Courier", "DejaVu Sans Mono"},     {"Lucida Console", "DejaVu Sans Mono"},
      {"Fixedsys", "DejaVu Sans Mono"},    {"Terminal", "DejaVu Sans Mono"},
      {"Times New Roman", "DejaVu Serif"}, {"Times", "DejaVu Serif"},
      {"Georgia", "DejaVu Serif"}};
  for (const auto& [from, to] : kMap) {
    if (plat::AsciiEqualNoCase(face, from)) return to;
  }
  return face.empty() ? "DejaVu Sans" : face;
}

// Works in stages: strip the mnemonic marks, lay the text out, measure it, then either write the
// size into rect (DT_CALCRECT) or draw. Returns the text's height in pixels, or 0 on failure.
int DrawText(HDC hdc, const char* text, int count, RECT* rect, uint32_t format) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* dc = FindDc(hdc);
  if (!dc) return 0;
  if (!text || !rect) return Fail(ERROR_INVALID_PARAMETER);
  std::string raw = TextArg(text, count);
  // Mnemonic prefixes: "&x" underlines x, "&&" is one '&'.
  std::string s;
  int underline = -1;
  if (format & DT_NOPREFIX) {
    s = raw;
  } else {
    for (size_t i = 0; i < raw.size(); ++i) {
      // The character after '&' is copied without its mark, so "&File" gives "File" with underline
      // 0 and "A&&B" gives "A&B" with none. Only the first mnemonic is underlined, and a '&' at
      // the very end is dropped.
      if (raw[i] == '&' && i + 1 < raw.size()) {
        ++i;
        if (raw[i] != '&' && underline < 0 && !(format & DT_HIDEPREFIX))
          underline = static_cast<int>(s.size());
      } else if (raw[i] == '&') {
        continue;
      }
      s += raw[i];
    }
  }
  bool single = format & DT_SINGLELINE;
  PangoLayout* layout = MakeLayout(dc, s);
  if (underline >= 0) {
    PangoAttrList* attrs = pango_layout_get_attributes(layout);
    // The layout owns the list it returns, so a copy is extended. The copy keeps the underline or
    // strikeout that MakeLayout set for the font.
    attrs = attrs ? pango_attr_list_copy(attrs) : pango_attr_list_new();
    PangoAttribute* a = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
    a->start_index = static_cast<guint>(underline);
    // Attribute ranges are in bytes, so the end is the start of the next character: a two-byte
    // letter at 3 gives 3..5. The layout's own text is used because it is known to be valid UTF-8.
    a->end_index = static_cast<guint>(g_utf8_next_char(pango_layout_get_text(layout) + underline) -
                                      pango_layout_get_text(layout));
    pango_attr_list_insert(attrs, a);
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  // Widths in 64 bits: any rectangle a caller passes is measured without overflow.
  const int64_t W = int64_t{rect->right} - rect->left, H = int64_t{rect->bottom} - rect->top;
  // At most 2^20 pixels, which times PANGO_SCALE (1024) is 2^30 and still fits an int. At least 1,
  // because Pango takes a negative width as no width at all.
  const int layoutWidth = static_cast<int>(std::clamp<int64_t>(W, 1, 1 << 20));
  if (single) pango_layout_set_single_paragraph_mode(layout, TRUE);
  PangoAlignment align = (format & DT_CENTER)  ? PANGO_ALIGN_CENTER
                         : (format & DT_RIGHT) ? PANGO_ALIGN_RIGHT
                                               : PANGO_ALIGN_LEFT;
  pango_layout_set_alignment(layout, align);
  bool widthSet = false;
  // Word breaking wins over an ellipsis. When only measuring, the ellipsis is left out, so the
  // caller learns the size of the full text.
  if ((format & DT_WORDBREAK) && !single) {
    pango_layout_set_width(layout, layoutWidth * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    widthSet = true;
  } else if ((format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS | DT_PATH_ELLIPSIS)) && !(format & DT_CALCRECT)) {
    pango_layout_set_width(layout, layoutWidth * PANGO_SCALE);
    pango_layout_set_ellipsize(layout,
                               (format & DT_PATH_ELLIPSIS) ? PANGO_ELLIPSIZE_MIDDLE : PANGO_ELLIPSIZE_END);
    widthSet = true;
  }
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  int32_t tw = logical.width, th = logical.height;
  if (format & DT_CALCRECT) {
    if (widthSet) {
      // The widest line, measured without the alignment's offset.
      int32_t widest = 0;
      for (int i = 0, n = pango_layout_get_line_count(layout); i < n; ++i) {
        PangoRectangle lr;
        pango_layout_line_get_pixel_extents(pango_layout_get_line_readonly(layout, i), nullptr, &lr);
        widest = std::max(widest, lr.width);
      }
      tw = widest;
    }
    rect->right = Clamp32(int64_t{rect->left} + tw);
    rect->bottom = Clamp32(int64_t{rect->top} + th);
    g_object_unref(layout);
    return th;
  }
  double x = rect->left, y = rect->top;
  // With a layout width Pango aligns the lines itself; without one the text is placed here. A
  // width of 200 and text of 31 centre at (200 - 31) / 2 = 84.
  if (!widthSet) {
    if (format & DT_CENTER)
      x = rect->left + static_cast<double>(int64_t{(W - tw) / 2});  // whole pixels
    else if (format & DT_RIGHT)
      x = static_cast<double>(rect->right) - tw;
  }
  if (single) {
    if (format & DT_VCENTER)
      y = rect->top + static_cast<double>(int64_t{(H - th) / 2});  // whole pixels
    else if (format & DT_BOTTOM)
      y = static_cast<double>(rect->bottom) - th;
  }
  // Measuring has returned by now, so each Begin in this function meets its End below.
  Begin(dc);
  cairo_t* cr = dc->cr;
  cairo_save(cr);
  if (!(format & DT_NOCLIP)) {
    cairo_rectangle(cr, rect->left, rect->top, static_cast<double>(W), static_cast<double>(H));
    cairo_clip(cr);
  }
  // logical.x is the offset of the text's box from the layout's origin. Without a layout width it
  // is taken out, so the box itself starts at x; with one it holds the alignment's shift and must
  // stay.
  double ox = widthSet ? x : x - logical.x;
  if (dc->bkMode == OPAQUE) {
    SetSource(cr, dc->bk);
    cairo_rectangle(cr, ox + logical.x, y, tw, th);
    cairo_fill(cr);
  }
  SetSource(cr, dc->text);
  cairo_move_to(cr, ox, y - logical.y);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
  End(dc);
  return th;
}

// The point is moved from the place the DC's alignment names to the top left corner of the text.
// '&' is ordinary text here, and line breaks do not start new lines.
bool TextOut(HDC hdc, int32_t x, int32_t y, const char* text, int count) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* dc = FindDc(hdc);
  if (!dc) return false;
  if (!text) return Fail(ERROR_INVALID_PARAMETER);
  PangoLayout* layout = MakeLayout(dc, TextArg(text, count));
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  int tw, th;
  pango_layout_get_pixel_size(layout, &tw, &th);
  // TA_CENTER contains the bit of TA_RIGHT, so it needs the full comparison and has to be tested
  // first; TA_BASELINE and TA_BOTTOM below are related the same way.
  if ((dc->textAlign & TA_CENTER) == TA_CENTER)
    x -= tw / 2;
  else if (dc->textAlign & TA_RIGHT)
    x -= tw;
  if ((dc->textAlign & TA_BASELINE) == TA_BASELINE)
    y -= pango_layout_get_baseline(layout) / PANGO_SCALE;
  else if (dc->textAlign & TA_BOTTOM)
    y -= th;
  Begin(dc);
  cairo_t* cr = dc->cr;
  cairo_save(cr);
  if (dc->bkMode == OPAQUE) {
    SetSource(cr, dc->bk);
    cairo_rectangle(cr, x, y, tw, th);
    cairo_fill(cr);
  }
  SetSource(cr, dc->text);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
  End(dc);
  return true;
}

bool GetTextExtentPoint32(HDC hdc, const char* text, int count, SIZE* size) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* dc = FindDc(hdc);
  if (!dc) return false;
  if (!text || !size) return Fail(ERROR_INVALID_PARAMETER);
  PangoLayout* layout = MakeLayout(dc, TextArg(text, count));
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  int w, h;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  size->cx = w;
  size->cy = h;
  return true;
}

// Fills dx with one entry per byte of text, so dx needs room for that many. All bytes of a
// character get its right edge: with edges 7 and 14 for a one-byte and a two-byte letter, dx is 7,
// 14, 14, and a maxExtent of 10 gives a fit of 1. A fit therefore does not split a character.
bool GetTextExtentExPoint(HDC hdc, const char* text, int count, int maxExtent, int* fit, int* dx,
                          SIZE* size) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  DcObj* dc = FindDc(hdc);
  if (!dc) return false;
  if (!text || !size) return Fail(ERROR_INVALID_PARAMETER);
  const std::string s = TextArg(text, count);
  // Bad bytes become one '?' each, so byte positions stay those of text.
  PangoLayout* layout = MakeLayout(dc, s);
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  int w, h;
  pango_layout_get_pixel_size(layout, &w, &h);
  const std::string safe = SafeUtf8(s);
  int fitted = 0;
  for (size_t i = 0; i < safe.size();) {
    size_t next = static_cast<size_t>(g_utf8_next_char(safe.c_str() + i) - safe.c_str());
    next = std::min(next, safe.size());
    // The last character has no successor to ask for a position, so its edge is the text's whole
    // width.
    int end = w;
    if (next < safe.size()) {
      PangoRectangle pos;
      pango_layout_index_to_pos(layout, static_cast<int>(next), &pos);
      end = PANGO_PIXELS(pos.x);
    }
    for (size_t b = i; b < next; ++b) {
      if (dx) dx[b] = end;
      // The comparison with b ends the count at the first byte that does not fit; later bytes
      // cannot be added after a gap.
      if (end <= maxExtent && fitted == static_cast<int>(b)) ++fitted;
    }
    i = next;
  }
  g_object_unref(layout);
  if (fit) *fit = fitted;
  size->cx = w;
  size->cy = h;
  return true;
}

}  // namespace plat
