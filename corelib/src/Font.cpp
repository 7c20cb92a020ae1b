// Fonts from one-line descriptions, drawn with shadow layers.
#include "gui/Font.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <string>

#include "BaseString.h"
#include "Trace.h"
#include "plat/ascii.h"

// Builds a font from a one-line description and paints text with it once per layer. Create reads
// the font's own fields first, then the parts after the colons into mLayers, shadows first and the
// main text last. DrawInternal paints in that order, so the main text lands on top, and the two
// GetSize methods widen their result by the layer offsets. CreateCopy starts from an existing font
// and gives it a single layer without shadows.
TRACE_MODULE("font");

namespace {

// Reads numbers the way the scan formats "%d" and "%x" do (leading white
// space, a sign, "0x" for hex), saturating instead of overflowing.
struct Scanner {
  // Past this the value only grows; it has left every range it is clamped to.
  static constexpr int64_t kSaturated = int64_t{1} << 40;
  const char* p;

  bool Lit(char c) {
    if (*p != c) return false;
    ++p;
    return true;
  }
  // Moves p only on success, so a field that cannot be read leaves the scan where it was.
  bool Number(int base, int64_t* out) {
    const char* q = p;
    while (std::isspace(static_cast<unsigned char>(*q))) ++q;
    bool neg = false;
    if (*q == '+' || *q == '-') neg = *q++ == '-';
    // The prefix counts only with a hex digit behind it: "0xg" is read as 0 and the scan stops at
    // the x.
    if (base == 16 && q[0] == '0' && (q[1] == 'x' || q[1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(q[2]))) {
      q += 2;
    }
    int64_t v = 0;
    const char* digits = q;
    for (;; ++q) {
      int d;
      unsigned char c = static_cast<unsigned char>(*q);
      if (std::isdigit(c))
        d = c - '0';
      else if (base == 16 && std::isxdigit(c))
        d = plat::AsciiToLower(c) - 'a' + 10;
      else
        break;
      // Below 2^40 one more step fits in 64 bits; past it, digits are still consumed but no longer
      // change v.
      if (v < kSaturated) v = v * base + d;
    }
    if (q == digits) return false;
    *out = neg ? -v : v;
    p = q;
    return true;
  }
  bool Int(int32_t* out) {
    int64_t v;
    if (!Number(10, &v)) return false;
    *out = static_cast<int32_t>(v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v);
    return true;
  }
  bool Hex(uint32_t* out) {
    int64_t v;
    if (!Number(16, &v)) return false;
    // "1ffffffff" becomes ffffffff instead of losing its top digit.
    if (v > int64_t{UINT32_MAX}) v = UINT32_MAX;
    *out = static_cast<uint32_t>(v);  // a negative value wraps, as the scan does
    return true;
  }
};

}  // namespace

Font::~Font() {
  if (mFont) {
    bool deleted = plat::DeleteObject(mFont);
    TRACE_ASSERT(deleted && "::DeleteObject(mFont)");
    (void)deleted;
  }
}

bool Font::Create(const char* spec) {
  TRACE_ASSERT(mFont == 0);
  if (mFont) return false;
  // An empty description counts as success: no font is made, and the drawing methods then do
  // nothing.
  if (!spec || !*spec) return true;

  // "%[^;];%d;%x;%d;%d;%d": a field that cannot be read ends the scan.
  size_t faceLen = std::strcspn(spec, ";");
  if (faceLen == 0) return false;
  int32_t points = 8, weight = plat::FW_NORMAL, style = 0, charset = plat::DEFAULT_CHARSET;
  uint32_t colour = 0;
  Scanner s{spec + faceLen};
  // The chain stops at the first field it cannot read and the rest keep their defaults: "X;12"
  // sets 12 points and leaves weight, style and charset alone.
  if (s.Lit(';') && s.Int(&points) && s.Lit(';') && s.Hex(&colour) && s.Lit(';') && s.Int(&weight) &&
      s.Lit(';') && s.Int(&style) && s.Lit(';')) {
    s.Int(&charset);
  }

  plat::LOGFONT lf{};
  plat::HDC screen = plat::GetScreenDC();
  // A negative height asks for the character height rather than the cell height. 12 points at 96
  // dots and 72 points per inch give -16.
  lf.lfHeight = -plat::MulDiv(points, plat::GetDeviceCaps(screen, plat::LOGPIXELSY), plat::kPointsPerInch);
  plat::DeleteDC(screen);
  lf.lfWeight = weight;
  // The style is a set of bits: 5 means italic and struck out.
  lf.lfItalic = (style & 1) ? 1 : 0;
  lf.lfUnderline = (style & 2) ? 1 : 0;
  lf.lfStrikeOut = (style & 4) ? 1 : 0;
  lf.lfCharSet = static_cast<uint8_t>(charset);
  lf.lfOutPrecision = plat::OUT_TT_ONLY_PRECIS;
  lf.lfClipPrecision = plat::CLIP_DEFAULT_PRECIS;
  lf.lfQuality = plat::ANTIALIASED_QUALITY;
  lf.lfPitchAndFamily = 0;
  // The face field is as long as the description makes it; the font keeps
  // what fits.
  std::memcpy(lf.lfFaceName, spec, std::min<size_t>(faceLen, plat::LF_FACESIZE - 1));
  mFont = plat::CreateFontIndirect(&lf);
  TRACE_ASSERT(mFont != 0);
  if (!mFont) return false;
  TRACE(3, "created font '%s' %d pt, colour %06x, weight %d, style %d, charset %d", lf.lfFaceName, points,
        colour, weight, style, charset);

  mLayers.clear();
  Layer main{0, 0, colour};
  // "X;12;ff:1,1,808080:0,-1" gives one shadow at (1,1) in 808080, then the main text at (0,-1) in
  // ff. Without a second colon, all the rest describes shadows.
  if (const char* first = std::strchr(spec, ':')) {
    const char* second = std::strchr(first + 1, ':');
    BaseString shadows(std::string(first + 1, second ? second : first + 1 + std::strlen(first + 1)).c_str());
    for (const BaseString& piece : shadows.Split(";")) {
      Layer l{0, 0, 0};
      Scanner ps{piece.c_str()};
      if (ps.Int(&l.dx) && ps.Lit(',') && ps.Int(&l.dy) && ps.Lit(',')) ps.Hex(&l.colour);
      mLayers.push_back(l);
    }
    if (second) {
      Scanner ms{second + 1};
      if (ms.Int(&main.dx) && ms.Lit(',')) ms.Int(&main.dy);
    }
  }
  mLayers.push_back(main);
  return true;
}

bool Font::CreateCopy(plat::HFONT font, plat::COLORREF colour) {
  TRACE_ASSERT(mFont == 0);
  if (mFont) return false;
  plat::LOGFONT lf{};
  // A handle that does not yield a full LOGFONT is replaced by the system font.
  if (plat::GetObject(font, sizeof lf, &lf) != sizeof lf) {
    plat::GetObject(plat::GetStockObject(plat::SYSTEM_FONT), sizeof lf, &lf);
  }
  mFont = plat::CreateFontIndirect(&lf);
  TRACE_ASSERT(mFont != 0);
  mLayers.assign(1, Layer{0, 0, colour});
  return mFont != 0;
}

void Font::DrawInternal(plat::HDC hdc, const plat::RECT& rect, const char* text, uint32_t format,
                        plat::COLORREF colour, bool useDrawText) const {
  if (!mFont || !text) return;
  // Opaque text would fill its background and cover the layers painted before it.
  plat::SetBkMode(hdc, plat::TRANSPARENT);
  plat::HGDIOBJ old = plat::SelectObject(hdc, mFont);
  for (size_t i = 0; i < mLayers.size(); ++i) {
    const Layer& l = mLayers[i];
    bool isMain = i + 1 == mLayers.size();
    // The caller's colour replaces only that of the main text, and kSpecColour keeps the described
    // one there too.
    plat::SetTextColor(hdc, isMain && colour != kSpecColour ? colour : l.colour);
    plat::RECT r{rect.left + l.dx, rect.top + l.dy, rect.right + l.dx, rect.bottom + l.dy};
    if (useDrawText) {
      plat::DrawText(hdc, text, -1, &r, format);
    } else {
      plat::TextOut(hdc, r.left, r.top, text, static_cast<int>(std::strlen(text)));
    }
  }
  // This object owns mFont and deletes it in its destructor, so it must not stay selected in the
  // caller's context.
  if (old) plat::SelectObject(hdc, old);
}

void Font::Draw(plat::HDC hdc, const plat::RECT& rect, const char* text, uint32_t format,
                plat::COLORREF colour) const {
  DrawInternal(hdc, rect, text, format, colour, true);
}

void Font::DrawAt(plat::HDC hdc, const plat::RECT& rect, const char* text, plat::COLORREF colour) const {
  DrawInternal(hdc, rect, text, 0, colour, false);
}

namespace {
struct Spread {
  // Starting from 0 keeps the unshifted position in the spread: offsets -1 and 2 widen the text by
  // 3, a lone offset 2 by 2.
  int32_t minDx = 0, maxDx = 0, minDy = 0, maxDy = 0;
};
Spread SpreadOf(const std::vector<Font::Layer>& layers) {
  Spread s;
  for (const Font::Layer& l : layers) {
    s.minDx = std::min(s.minDx, l.dx);
    s.maxDx = std::max(s.maxDx, l.dx);
    s.minDy = std::min(s.minDy, l.dy);
    s.maxDy = std::max(s.maxDy, l.dy);
  }
  return s;
}
}  // namespace

plat::SIZE Font::GetSize(plat::HDC hdc, const char* text) const {
  plat::SIZE size{0, 0};
  if (!mFont || !text) return size;
  plat::HGDIOBJ old = plat::SelectObject(hdc, mFont);
  plat::GetTextExtentPoint32(hdc, text, static_cast<int>(std::strlen(text)), &size);
  if (old) plat::SelectObject(hdc, old);
  Spread s = SpreadOf(mLayers);
  size.cx += s.maxDx - s.minDx;
  size.cy += s.maxDy - s.minDy;
  return size;
}

plat::RECT Font::GetSize(plat::HDC hdc, const plat::RECT& rect, const char* text, uint32_t format) const {
  plat::RECT r = rect;
  if (!mFont || !text) return r;
  plat::HGDIOBJ old = plat::SelectObject(hdc, mFont);
  // DT_CALCRECT makes DrawText fit r to the text without painting.
  plat::DrawText(hdc, text, -1, &r, format | plat::DT_CALCRECT);
  if (old) plat::SelectObject(hdc, old);
  Spread s = SpreadOf(mLayers);
  // The minimum is at most 0 and the maximum at least 0, so the rectangle can only grow here.
  r.left += s.minDx;
  r.top += s.minDy;
  r.right += s.maxDx;
  r.bottom += s.maxDy;
  return r;
}
