#pragma once
// Bitmaps of resource modules scaled to the screen's resolution and drawn
// plainly, with a transparent colour, or stretched by repeating chosen
// middle parts (skinned backgrounds); window message helpers that realise a
// bitmap's palette and paint a background bitmap.
#include <cstdint>

#include "CoreApi.h"
#include "plat/gfx.h"

// Scale factors: a length x becomes MulDiv(x, mul, div) per axis. All four
// numbers are positive.
class CORELIB_API StretchInfo {
 public:
  StretchInfo() = default;
  StretchInfo(int32_t mulX, int32_t divX, int32_t mulY, int32_t divY)
      : mMulX(mulX), mDivX(divX), mMulY(mulY), mDivY(divY) {}

  // The screen's dots per inch over 96, fixed at the first call.
  static const StretchInfo& GetDefault();
  static const StretchInfo& GetNotChanging();

  // Scales each axis whose multiplier differs from its divisor; true when
  // anything changed.
  bool Apply(plat::POINT& point) const;
  bool Apply(plat::SIZE& size) const;
  int32_t ScaleX(int32_t x) const { return mMulX == mDivX ? x : plat::MulDiv(x, mMulX, mDivX); }
  int32_t ScaleY(int32_t y) const { return mMulY == mDivY ? y : plat::MulDiv(y, mMulY, mDivY); }
  bool IsValid() const { return mMulX > 0 && mDivX > 0 && mMulY > 0 && mDivY > 0; }

  int32_t mMulX = 1, mDivX = 1, mMulY = 1, mDivY = 1;
};

class CORELIB_API Bitmap {
 public:
  enum TransparencyType { TRANS_FIRSTPIXEL = 0, TRANS_COLOR = 1 };

  // Per axis: the repeatable part [offset, offset + size) and the rule where
  // the repeated run ends: (end + unit) mod div == mod.
  struct CORELIB_API RepeatInfo {
    int32_t mXOffset = 0, mXSize = 0, mXDiv = 1, mXMod = 0;
    int32_t mYOffset = 0, mYSize = 0, mYDiv = 1, mYMod = 0;

    // "%i,%i,%i,%i;%i,%i,%i,%i"; false (and unchanged) unless all eight
    // numbers are read and valid.
    bool Parse(const char* text);
    // Offsets, sizes and periods scaled; phases kept (cut below the period).
    void Scale(const StretchInfo& stretch);
    bool IsValid() const {
      return mXDiv > 0 && mXMod >= 0 && mXMod < mXDiv && mYDiv > 0 && mYMod >= 0 && mYMod < mYDiv;
    }
  };

  Bitmap() = default;
  ~Bitmap();
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;

  // Loads bitmap resourceId of module (null: the program) and scales it by
  // stretch, with the own resampler unless systemStretchOnly. False when the
  // resource is missing or unreadable.
  bool Load(uint32_t resourceId, plat::HINSTANCE module,
            const StretchInfo& stretch = StretchInfo::GetDefault(), bool systemStretchOnly = false);
  // Replaces the image by one of the new size, area-averaged; false for
  // images of 8 or fewer bits per pixel and for an empty target.
  bool StretchBitmap(int32_t newWidth, int32_t newHeight);

  // size pixels from srcPoint to destPoint; size (0, 0): the rest of the
  // bitmap from srcPoint.
  void Draw(plat::HDC destDC, plat::POINT destPoint, plat::SIZE size = {0, 0},
            plat::POINT srcPoint = {0, 0}) const;
  // As Draw, leaving the destination where the bitmap has the transparent
  // colour (its pixel (0, 0) for TRANS_FIRSTPIXEL, colour for TRANS_COLOR).
  void DrawTransparent(plat::HDC destDC, plat::POINT destPoint, TransparencyType type = TRANS_FIRSTPIXEL,
                       plat::COLORREF colour = 0, plat::SIZE size = {0, 0},
                       plat::POINT srcPoint = {0, 0}) const;
  // Fills size (a negative component: the bitmap's own extent) with the
  // bitmap, repeating the parts repeatInfo names.
  void DrawRepeat(plat::HDC destDC, plat::POINT destPoint, plat::SIZE size, const RepeatInfo& repeatInfo,
                  bool usePalette = true) const;

  bool GetSize(plat::SIZE* size) const;
  plat::SIZE GetSize() const;
  plat::HBITMAP GetHandle() const { return mBitmap; }
  plat::HPALETTE GetPalette() const { return mPalette; }
  // The resource image's size before stretching.
  int32_t GetResourceWidth() const { return mWidth; }
  int32_t GetResourceHeight() const { return mHeight; }

 private:
  void Unload();

  plat::HPALETTE mPalette = 0;
  plat::HBITMAP mBitmap = 0;
  int32_t mWidth = 0;
  int32_t mHeight = 0;
  int mResourceBits = 0;
};

// The message-map parts need the window system; they are inline, so that
// only programs that link it carry them.
#if __has_include("plat/ui.h")
#include "plat/ui.h"

// Realises the window's palette on palette displays (a message map part).
class PaletteMessageMap {
 public:
  virtual ~PaletteMessageMap() = default;
  virtual bool ProcessWindowMessage(plat::HWND hwnd, uint32_t message, plat::WPARAM wParam,
                                    plat::LPARAM lParam, plat::LRESULT& result, uint32_t mapId) {
    (void)lParam;
    (void)mapId;
    if (message != plat::WM_QUERYNEWPALETTE && message != plat::WM_PALETTECHANGED) return false;
    if (message == plat::WM_PALETTECHANGED && static_cast<plat::HWND>(wParam) == hwnd) {
      result = 0;  // our own change: nothing to do
      return false;
    }
    plat::HPALETTE palette = GetPalette();
    if (!palette) return false;
    plat::HDC dc = static_cast<plat::HDC>(plat::GetDC(hwnd));
    if (dc) {
      plat::HPALETTE old = plat::SelectPalette(dc, palette, false);
      plat::RealizePalette(dc);
      plat::InvalidateRect(hwnd, nullptr, true);
      if (old) plat::SelectPalette(dc, old, false);
      plat::ReleaseDC(hwnd, dc);
    }
    result = 1;
    return true;
  }
  // Null: nothing to realise.
  virtual plat::HPALETTE GetPalette() = 0;
};

// Paints a background bitmap on WM_ERASEBKGND (and realises its palette).
class BitmapBackground : public PaletteMessageMap {
 public:
  bool ProcessWindowMessage(plat::HWND hwnd, uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam,
                            plat::LRESULT& result, uint32_t mapId) override {
    if (PaletteMessageMap::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId)) return true;
    if (message != plat::WM_ERASEBKGND) return false;
    Bitmap* bitmap = GetBackgroundBitmap();
    if (!bitmap) return false;
    plat::POINT destPoint{0, 0}, srcPoint{0, 0};
    plat::SIZE size{0, 0};
    GetBackgroundPlacement(destPoint, size, srcPoint);
    bitmap->Draw(static_cast<plat::HDC>(wParam), destPoint, size, srcPoint);
    result = 1;
    return true;
  }
  // Null: no background.
  virtual Bitmap* GetBackgroundBitmap() = 0;
  // The arguments of the Draw call.
  virtual void GetBackgroundPlacement(plat::POINT& destPoint, plat::SIZE& size, plat::POINT& srcPoint) = 0;
};
#endif
