#pragma once
// A paragraph with numbered links inside a static control. The text's
// markup: "#" and a digit n opens link n, the next "#" closes it, "##" is a
// "#". The control lays the text out itself, wrapping at the line-break
// opportunities of the text, draws normal text and links with fonts of
// their own, and tells its parent which link was clicked.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/Font.h"
#include "plat/gfx.h"
#include "plat/ui.h"
#include "plat/uicursor.h"

class BitmapBackground;
namespace hyper::detail {
class Subclass;
}

class HyperTextCtrl {
 public:
  // Sent to the parent when link n (wParam; lParam 0) is clicked.
  static constexpr uint32_t kLinkClicked = plat::WM_USER + 0x1234;

  // A piece of the text with one link number (0: normal text).
  struct Chunk {
    std::string text;
    int link = 0;
  };
  // A piece of one chunk on one line: its characters [first, first + count)
  // (characters, not bytes), their widths, and where it stands.
  struct TextRun {
    size_t chunk = 0;
    size_t first = 0;
    size_t count = 0;
    std::vector<int32_t> widths;
    plat::RECT rect{0, 0, 0, 0};
  };
  using Line = std::vector<TextRun>;

  HyperTextCtrl();
  ~HyperTextCtrl();
  HyperTextCtrl(const HyperTextCtrl&) = delete;
  HyperTextCtrl& operator=(const HyperTextCtrl&) = delete;

  // Takes over the static control. background (may be null) paints the
  // background and gets every message the control leaves. fonts: empty for
  // copies of the control's font (button text colour, links blue), else one
  // Font description for both or two separated by "\n" (normal, link).
  // High contrast draws both in the scheme's colours instead.
  bool Attach(plat::HWND control, BitmapBackground* background, const char* fonts);
  void Detach();
  plat::HWND GetWindow() const;

  // The markup cut into chunks; control characters other than line feeds
  // are dropped, a lone "#" at the end too, an unclosed link runs to the end.
  static std::vector<Chunk> Parse(const char* text);

  const std::vector<Chunk>& GetChunks() const { return mChunks; }
  // The layout for the control's width, made when needed.
  const std::vector<Line>& GetLines();
  int32_t GetTotalHeight();
  // The link number of the first run holding the point; 0 for none.
  int HitTest(plat::POINT point);
  std::string RunText(const TextRun& run) const;
  const Font& GetNormalFont() const { return *mpNormalFont; }
  const Font& GetLinkFont() const { return *mpLinkFont; }

 private:
  struct CharInfo {
    size_t offset = 0;  // in the chunk's text
    size_t bytes = 0;
    int32_t width = 0;
    uint8_t breakValue = 0;  // 2 white space, 1 a line may break before it, 0 neither
  };
  struct ChunkInfo {
    std::vector<CharInfo> chars;
    int32_t height = 0;
  };

  static plat::LRESULT Proc(plat::HWND hwnd, uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
  plat::LRESULT Handle(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
  void SetText(const char* text);
  void EnsureLayout(plat::HDC dc);
  void Measure(plat::HDC dc, size_t chunk, ChunkInfo& info) const;
  static void FindBreaks(const std::string& text, ChunkInfo& info);
  void Layout(plat::HDC dc);
  void Paint(plat::HDC dc);
  const Font& FontOf(size_t chunk) const { return mChunks[chunk].link ? *mpLinkFont : *mpNormalFont; }
  bool IsLineFeed(size_t chunk, size_t ch) const;

  std::unique_ptr<hyper::detail::Subclass> mpSubclass;
  BitmapBackground* mpBackground = nullptr;
  // Made anew by each Attach.
  std::unique_ptr<Font> mpNormalFont;
  std::unique_ptr<Font> mpLinkFont;
  plat::HCURSOR mArrow = 0;
  plat::HCURSOR mHand = 0;
  std::string mText;
  std::vector<Chunk> mChunks;
  std::vector<ChunkInfo> mInfo;
  std::vector<Line> mLines;
  bool mLaidOut = false;
  int32_t mTotalHeight = 0;
};
