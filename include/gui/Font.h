#pragma once
// A font made from a one-line description, drawn with optional shadow
// layers (the same text at small offsets in other colours, main text last).
//
// Description: "face;points;colour;weight;style;charset", colour in hex
// (0x00BBGGRR), style bit 0 italic, 1 underline, 2 strike-out; then
// optionally ":" shadows "dx,dy,colour" separated by ";", then optionally
// ":" the main offset "dx,dy". Example: "Arial;12;ffffff;700;1;0:1,1,0:0,-1".
#include <cstdint>
#include <vector>

#include "CoreApi.h"
#include "plat/gfx.h"

class CORELIB_API Font {
 public:
  struct Layer {
    int32_t dx;
    int32_t dy;
    plat::COLORREF colour;
  };
  // Draw colour that keeps the description's colour.
  static constexpr plat::COLORREF kSpecColour = 0xFFFFFFFF;

  Font() = default;
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // Builds the font and its layers; the font must not exist yet. An empty
  // description gives true and no font; one without a face gives false.
  bool Create(const char* spec);
  // A copy of an existing font (the system font when it cannot be read),
  // drawn in colour without shadows. The font must not exist yet.
  bool CreateCopy(plat::HFONT font, plat::COLORREF colour);

  // DrawText of every layer into rect moved by the layer's offset.
  void Draw(plat::HDC hdc, const plat::RECT& rect, const char* text, uint32_t format,
            plat::COLORREF colour = kSpecColour) const;
  // TextOut of every layer at rect's top-left corner moved by the offset.
  void DrawAt(plat::HDC hdc, const plat::RECT& rect, const char* text,
              plat::COLORREF colour = kSpecColour) const;

  // The text's extent widened by the layers' offsets; (0, 0) without a font.
  plat::SIZE GetSize(plat::HDC hdc, const char* text) const;
  // The rectangle DrawText computes (DT_CALCRECT) widened by the layers;
  // rect itself without a font.
  plat::RECT GetSize(plat::HDC hdc, const plat::RECT& rect, const char* text, uint32_t format) const;

  plat::HFONT GetHandle() const { return mFont; }
  const std::vector<Layer>& GetLayers() const { return mLayers; }

 private:
  void DrawInternal(plat::HDC hdc, const plat::RECT& rect, const char* text, uint32_t format,
                    plat::COLORREF colour, bool useDrawText) const;

  plat::HFONT mFont = 0;
  std::vector<Layer> mLayers;
};
