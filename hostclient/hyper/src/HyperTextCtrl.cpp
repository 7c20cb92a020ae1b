/*
 * Turns a static control into wrapped text with clickable links inside it. SetText has Parse cut
 * the marked-up string into chunks, plain or carrying a link number, and discards the old layout;
 * the next paint, hit test or height query builds a new one. Layout measures the chunks, finds
 * where they may break and fills mLines with runs that refer to mChunks and mInfo by index, so the
 * three have to change together. Handle answers the window's messages, reports link clicks to the
 * parent and hands on what it does not settle itself.
 */
#include "hyper/HyperTextCtrl.h"

#include <algorithm>

#include "Subclass.h"
#include "Trace.h"
#include "gui/Bitmap.h"
#include "plat/script.h"
#include "plat/text.h"
#include "plat/uidlg.h"

TRACE_MODULE("HyperText");

namespace {

constexpr const char* kProp = "hyper.text";
constexpr int kMaxItems = 1024;
// Both non-zero values allow a line to break before the character; white space is also dropped
// when it would open a wrapped line. Zero means no break.
constexpr uint8_t kWhite = 2;
constexpr uint8_t kSoftBreak = 1;
constexpr uint32_t kRunFormat = plat::DT_WORDBREAK | plat::DT_NOPREFIX;

// Makes a font from its description; one that cannot be made becomes a copy
// of the control's, so that no text goes undrawn.
void MakeFont(Font& font, const std::string& spec, plat::HFONT controlFont, plat::COLORREF fallback) {
  if (!spec.empty()) {
    if (font.Create(spec.c_str()) && font.GetHandle()) return;
    TRACE(1, "font '%s' cannot be made, the control's font stands in", spec.c_str());
  }
  // A failed Create leaves no font behind, so the copy can take its place.
  font.CreateCopy(controlFont, fallback);
}

}  // namespace

HyperTextCtrl::HyperTextCtrl()
    : mpSubclass(std::make_unique<hyper::detail::Subclass>()),
      mpNormalFont(std::make_unique<Font>()),
      mpLinkFont(std::make_unique<Font>()) {}

// Detaches first, while the fonts and chunks still exist, so that no window message reaches an
// object already being taken apart.
HyperTextCtrl::~HyperTextCtrl() { Detach(); }

plat::HWND HyperTextCtrl::GetWindow() const { return mpSubclass->Window(); }

void HyperTextCtrl::Detach() { mpSubclass->Remove(); }

// The first line of fonts describes the normal font and the second the link font; further lines
// are ignored. Without a newline one description serves both, and null or empty leaves both to the
// control's own font. Fails while this object is still attached to a window.
bool HyperTextCtrl::Attach(plat::HWND control, BitmapBackground* background, const char* fonts) {
  if (!mpSubclass->Install(control, kProp, this, &HyperTextCtrl::Proc)) {
    TRACE(1, "cannot subclass window %08x, error %u", control, plat::GetLastError());
    return false;
  }
  mpBackground = background;
  mArrow = plat::LoadCursor(nullptr, plat::IDC_ARROW);
  mHand = plat::LoadCursor(nullptr, plat::IDC_HAND);
  const auto style = static_cast<uint32_t>(plat::GetWindowLongPtr(control, plat::GWL_STYLE));
  plat::SetWindowLongPtr(control, plat::GWL_STYLE, static_cast<intptr_t>(style | plat::SS_OWNERDRAW));

  const auto controlFont = static_cast<plat::HFONT>(plat::SendMessage(control, plat::WM_GETFONT, 0, 0));
  const plat::COLORREF text = plat::GetSysColor(plat::COLOR_BTNTEXT);
  std::string normal, link;
  if (fonts && *fonts) {
    const std::string all(fonts);
    const size_t cut = all.find('\n');
    normal = all.substr(0, cut);
    // When there is no second newline, the length wraps to a huge number and substr cuts it at the
    // end of the string.
    link = cut == std::string::npos ? normal : all.substr(cut + 1, all.find('\n', cut + 1) - cut - 1);
  }
  // New Font objects, so that attaching again after a Detach starts without the fonts of the
  // previous control.
  mpNormalFont = std::make_unique<Font>();
  mpLinkFont = std::make_unique<Font>();
  MakeFont(*mpNormalFont, normal, controlFont, text);
  MakeFont(*mpLinkFont, link, controlFont, 0xFF0000);
  // A static from a template already holds its text.
  SetText(plat::GetWindowText(control).c_str());
  return true;
}

// A '#' followed by one character opens a link whose number is that character minus '0'; the next
// single '#' closes it. "a #1b# c" gives "a " with 0, "b" with 1 and " c" with 0. "##" stands for
// a literal '#', a lone '#' at the end is dropped, and an empty stretch makes no chunk.
std::vector<HyperTextCtrl::Chunk> HyperTextCtrl::Parse(const char* text) {
  std::vector<Chunk> chunks;
  std::string current;
  int link = 0;
  bool inside = false, pending = false;
  const auto close = [&] {
    if (!current.empty()) chunks.push_back(Chunk{current, link});
    current.clear();
  };
  for (const char* p = text ? text : ""; *p;) {
    // At least one byte, so that the loop moves on whatever the character length comes back as.
    const size_t bytes = std::max<size_t>(1, plat::MbCharBytes(p));
    const uint32_t code = plat::mbsnextc(p);
    const auto keep = [&] {
      // Control characters other than the line feed are dropped here, so "\r\n" leaves a single
      // line break.
      if (code >= ' ' || code == '\n') current.append(p, bytes);
    };
    if (!pending) {
      if (code == '#') {
        pending = true;
      } else {
        keep();
      }
    } else if (code == '#') {
      current += '#';
      pending = false;
    } else {
      pending = false;
      close();
      if (!inside) {
        link = static_cast<int>(code) - '0';
        inside = true;
      } else {
        link = 0;
        inside = false;
        // The character after a closing '#' is ordinary text, unlike the one after an opening '#',
        // which was used up as the number.
        keep();
      }
    }
    p += bytes;
  }
  close();
  return chunks;
}

// Null counts as empty text. The runs in mLines index into the old chunks, so they are cleared
// here and not left until the next layout.
void HyperTextCtrl::SetText(const char* text) {
  mText = text ? text : "";
  mChunks = Parse(mText.c_str());
  mLaidOut = false;
  mLines.clear();
  mInfo.clear();
  mTotalHeight = 0;
}

// The extents are running totals from the start of the chunk, and a character's width is the
// growth over the one before: totals of 7, 13 and 20 give widths 7, 6 and 7. If measuring fails,
// the totals stay zero and the characters get no width.
void HyperTextCtrl::Measure(plat::HDC dc, size_t chunk, ChunkInfo& info) const {
  const std::string& text = mChunks[chunk].text;
  const plat::HGDIOBJ old = plat::SelectObject(dc, FontOf(chunk).GetHandle());
  std::vector<int> extents(text.size() + 1, 0);
  plat::SIZE size{0, 0};
  if (!plat::GetTextExtentExPoint(dc, text.c_str(), static_cast<int>(text.size()), 0, nullptr, extents.data(),
                                  &size)) {
    const uint32_t err = plat::GetLastError();
    TRACE(1, "GetTextExtentExPoint(rDC=%08x, '%s', %d) failed, err=%d (0x%08x)", static_cast<uint32_t>(dc),
          text.c_str(), static_cast<int>(text.size()), err, err);
  }
  if (old) plat::SelectObject(dc, old);
  int32_t before = 0;
  for (size_t at = 0; at < text.size();) {
    CharInfo c;
    c.offset = at;
    c.bytes = std::min(text.size() - at, std::max<size_t>(1, plat::MbCharBytes(text.c_str() + at)));
    // For a multi-byte character the total at its last byte is the one that covers it whole.
    const int32_t end = extents[at + c.bytes - 1];
    // A total that falls back gives width zero, and the highest total so far stays the base for
    // the next character.
    c.width = std::max(0, end - before);
    before = std::max(before, end);
    info.chars.push_back(c);
    at += c.bytes;
  }
  info.height = size.cy;
}

// Converts character by character to UTF-16 and notes where each one starts, because Uniscribe
// reports per UTF-16 unit while ChunkInfo counts characters. A character that takes two units is
// judged by its first.
void HyperTextCtrl::FindBreaks(const std::string& text, ChunkInfo& info) {
  // The wide text, and where each character starts in it.
  std::u16string wide;
  std::vector<size_t> starts;
  for (const CharInfo& c : info.chars) {
    starts.push_back(wide.size());
    std::u16string one;
    if (plat::ToWide(plat::CP_ACP, text.substr(c.offset, c.bytes), one) && !one.empty()) {
      wide += one;
    } else {
      wide.push_back(u'?');  // still one character, so the positions stay in step
    }
  }
  // One slot more than the limit passed on: ScriptItemize adds a closing item whose position is
  // the end of the text, which the loop below reads as items[k + 1].
  std::vector<plat::SCRIPT_ITEM> items(kMaxItems + 1);
  int count = 0;
  if (wide.empty() || plat::ScriptItemize(wide.data(), static_cast<int>(wide.size()), kMaxItems, nullptr,
                                          nullptr, items.data(), &count) != plat::S_OK) {
    // Without an analysis, which includes text of too many items, a break is allowed before every
    // character, so long text still wraps.
    for (CharInfo& c : info.chars) c.breakValue = kSoftBreak;
    return;
  }
  std::vector<plat::SCRIPT_LOGATTR> attrs(wide.size());
  for (int k = 0; k < count; ++k) {
    const int from = items[k].iCharPos, to = items[k + 1].iCharPos;
    if (plat::ScriptBreak(wide.data() + from, to - from, &items[k].a, attrs.data() + from) != plat::S_OK) {
      for (int u = from; u < to; ++u) attrs[u].fSoftBreak = 1;
    }
  }
  for (size_t i = 0; i < info.chars.size(); ++i) {
    const plat::SCRIPT_LOGATTR& a = attrs[starts[i]];
    info.chars[i].breakValue = a.fWhiteSpace ? kWhite : a.fSoftBreak ? kSoftBreak : 0;
  }
}

bool HyperTextCtrl::IsLineFeed(size_t chunk, size_t ch) const {
  return mChunks[chunk].text[mInfo[chunk].chars[ch].offset] == '\n';
}

std::string HyperTextCtrl::RunText(const TextRun& run) const {
  // SetText empties mInfo, so a run kept from an earlier layout yields an empty string here until
  // the next layout.
  if (run.count == 0 || run.chunk >= mInfo.size()) return "";
  const std::vector<CharInfo>& chars = mInfo[run.chunk].chars;
  const size_t from = chars[run.first].offset;
  const CharInfo& last = chars[run.first + run.count - 1];
  return mChunks[run.chunk].text.substr(from, last.offset + last.bytes - from);
}

// Places characters one after another and remembers the last break opportunity. With characters 10
// wide and a width of 45, "ab cd" overflows at 'd' (40 + 10); the line is cut back to "ab ", and
// 'c' and 'd' are placed again on the next one. A second pass then sets the vertical positions,
// once the line heights are known.
void HyperTextCtrl::Layout(plat::HDC dc) {
  mInfo.assign(mChunks.size(), ChunkInfo{});
  for (size_t c = 0; c < mChunks.size(); ++c) {
    Measure(dc, c, mInfo[c]);
    FindBreaks(mChunks[c].text, mInfo[c]);
  }
  mLines.clear();
  mTotalHeight = 0;
  if (mChunks.empty()) return;
  plat::RECT client{0, 0, 0, 0};
  plat::GetClientRect(GetWindow(), &client);
  const int32_t width = client.right - client.left;

  // The last break opportunity on the current line: the character, its run within the line, and
  // the width used before it.
  struct Saved {
    size_t chunk = 0, ch = 0, run = 0;
    int32_t offset = 0;
  } saved;
  int32_t offset = 0;
  bool wrapped = false;
  const auto trace = [this](const char* why, const TextRun& r) {
    TRACE(4, "%s: added TextRun('%s', pos=(%d,%d,%d,%d))", why, RunText(r).c_str(), r.rect.left, r.rect.top,
          r.rect.right, r.rect.bottom);
  };
  const auto newRun = [&](size_t c, size_t ch) {
    TextRun r;
    r.chunk = c;
    r.first = ch;
    r.rect = plat::RECT{offset, 0, offset, mInfo[c].height};
    mLines.back().push_back(std::move(r));
  };

  mLines.emplace_back();
  size_t c = 0;
  while (c < mChunks.size()) {
    newRun(c, 0);
    for (size_t i = 0; i < mInfo[c].chars.size(); ++i) {
      const CharInfo& ch = mInfo[c].chars[i];
      // Noted before the width test, so a character that overflows and may itself be broken before
      // becomes the place of the break.
      if (ch.breakValue > 0) saved = Saved{c, i, mLines.back().size() - 1, offset};
      const bool lineFeed = IsLineFeed(c, i);
      // Reaching the width exactly also wraps: at width 100, a character 7 wide no longer fits at
      // offset 93.
      if (offset + ch.width >= width || lineFeed) {
        // A zero offset means there is no break opportunity past the line's start; the line is
        // then cut right before the current character, even inside a word.
        if (!lineFeed && saved.offset > 0) {
          // Back to the last break opportunity: what follows it goes to the
          // next line.
          Line& line = mLines.back();
          // Runs after the break are discarded, even those of later chunks, and the run that holds
          // it is shortened to the characters before it.
          line.resize(saved.run + 1);
          TextRun& r = line.back();
          r.count = saved.ch > r.first ? saved.ch - r.first : 0;
          r.widths.resize(r.count);
          r.rect.right = r.rect.left;
          for (int32_t w : r.widths) r.rect.right += w;
          // Moves both loops back to the break, possibly into an earlier chunk, so the characters
          // after it are laid out again.
          c = saved.chunk;
          i = saved.ch;
          wrapped = true;
        }
        for (const TextRun& r : mLines.back()) trace("end-of-line", r);
        mLines.emplace_back();
        offset = 0;
        newRun(c, i);
        saved = Saved{c, i, 0, 0};
      }
      TextRun& run = mLines.back().back();
      // Looked up again, because c and i may have moved back since ch was taken. The character is
      // placed without a second width test, so a line too narrow for it cannot hold up the loop.
      const CharInfo& cur = mInfo[c].chars[i];
      if (IsLineFeed(c, i) || (wrapped && cur.breakValue == kWhite)) {
        // The run is still empty here: a line feed has just opened a new line, and wrapped is
        // cleared as soon as a character is added.
        run.first = i + 1;  // nothing added to this run yet
      } else {
        run.widths.push_back(cur.width);
        ++run.count;
        run.rect.right += cur.width;
        offset += cur.width;
        wrapped = false;
      }
    }
    trace("end-of-chunk", mLines.back().back());
    ++c;
  }

  int32_t y = 0;
  for (Line& line : mLines) {
    int32_t height = 0;
    // A blank line holds an empty run with the height of its chunk, so it still takes up space.
    for (const TextRun& r : line) height = std::max(height, r.rect.bottom - r.rect.top);
    for (TextRun& r : line) {
      const int32_t own = r.rect.bottom - r.rect.top;
      // Runs of different height share a bottom edge: beside one of 20, a run of 16 starts 4
      // lower.
      r.rect.bottom = y + height;
      r.rect.top = r.rect.bottom - own;
    }
    y += height;
  }
  mTotalHeight = y;
}

void HyperTextCtrl::EnsureLayout(plat::HDC dc) {
  if (mLaidOut) return;
  Layout(dc);
  mLaidOut = true;
}

// Lays out with a borrowed device context when no paint has done so yet. With no window or no
// context the lines stay as they are, and the next call tries again.
const std::vector<HyperTextCtrl::Line>& HyperTextCtrl::GetLines() {
  if (!mLaidOut && GetWindow()) {
    const auto dc = static_cast<plat::HDC>(plat::GetDC(GetWindow()));
    if (dc) {
      EnsureLayout(dc);
      plat::ReleaseDC(GetWindow(), dc);
    }
  }
  return mLines;
}

int32_t HyperTextCtrl::GetTotalHeight() {
  GetLines();
  return mTotalHeight;
}

// Returns the link number at a client point, or 0 for plain text and empty space. May trigger a
// layout.
int HyperTextCtrl::HitTest(plat::POINT point) {
  for (const Line& line : GetLines()) {
    for (const TextRun& r : line) {
      if (hyper::detail::Contains(r.rect, point)) return mChunks[r.chunk].link;
    }
  }
  return 0;
}

void HyperTextCtrl::Paint(plat::HDC dc) {
  EnsureLayout(dc);
  for (const Line& line : mLines) {
    for (const TextRun& r : line) {
      if (!r.count) continue;
      // The fonts keep their own colours on the skin; high contrast draws
      // with the scheme's, as the other link control does.
      const plat::COLORREF colour = mChunks[r.chunk].link != 0 ? hyper::detail::LinkColour(Font::kSpecColour)
                                                               : hyper::detail::TextColour(Font::kSpecColour);
      FontOf(r.chunk).Draw(dc, r.rect, RunText(r).c_str(), kRunFormat, colour);
    }
  }
}

plat::LRESULT HyperTextCtrl::Proc(plat::HWND hwnd, uint32_t message, plat::WPARAM wParam,
                                  plat::LPARAM lParam) {
  auto* self = reinterpret_cast<HyperTextCtrl*>(plat::GetProp(hwnd, kProp));
  if (!self) return hyper::detail::Subclass::Orphan(kProp, hwnd, message, wParam, lParam);
  return self->Handle(message, wParam, lParam);
}

plat::LRESULT HyperTextCtrl::Handle(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  const plat::HWND hwnd = GetWindow();
  plat::LRESULT result = 0;
  switch (message) {
    case plat::WM_SETTEXT:
      // The message also goes on to the static below, which keeps its own copy of the text.
      SetText(reinterpret_cast<const char*>(lParam));
      plat::InvalidateRect(hwnd, nullptr, true);
      break;
    case plat::WM_SIZE:
      // The lines follow the control's width.
      mLaidOut = false;
      break;
    case plat::WM_PAINT: {
      plat::PAINTSTRUCT ps;
      const auto dc = static_cast<plat::HDC>(plat::BeginPaint(hwnd, &ps));
      if (dc) Paint(dc);
      plat::EndPaint(hwnd, &ps);
      return 0;
    }
    case plat::WM_ERASEBKGND:
      if (mpBackground && mpBackground->ProcessWindowMessage(hwnd, message, wParam, lParam, result, 0)) {
        return result;
      }
      hyper::detail::FillWithParentBrush(hwnd, static_cast<plat::HDC>(wParam));
      return 1;
    case plat::WM_SETCURSOR:
      // WM_SETCURSOR carries no coordinates, so the pointer's position is asked for.
      plat::SetCursor(HitTest(hyper::detail::PointerIn(hwnd)) != 0 ? mHand : mArrow);
      return 1;
    case plat::WM_NCHITTEST:
      // A static without SS_NOTIFY answers that it is transparent to the mouse, and clicks would
      // go to the parent instead.
      return plat::HTCLIENT;
    case plat::WM_LBUTTONDOWN:
      if (const int link = HitTest(hyper::detail::PointOf(lParam))) {
        // The parent handles the click before this returns; afterwards no member is used, so it
        // may close the window from its handler.
        plat::SendMessage(plat::GetParent(hwnd), kLinkClicked, static_cast<plat::WPARAM>(link), 0);
      }
      return 0;
    case plat::WM_NCDESTROY:
      return mpSubclass->Finish(message, wParam, lParam);
    default:
      if (mpBackground && mpBackground->ProcessWindowMessage(hwnd, message, wParam, lParam, result, 0)) {
        return result;
      }
      break;
  }
  return mpSubclass->CallPrevious(message, wParam, lParam);
}
