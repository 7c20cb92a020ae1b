#pragma once
// The drawing layer: device contexts over Cairo surfaces, bitmaps and
// 24-bit DIB sections, raster operations, fonts through Pango, text output,
// brushes, icons and palettes (accepted as no-ops: the screen is true
// colour), with Windows' numeric values for every constant.
//
// Handles (HDC, HBITMAP, HFONT, ...) are numbers from one table of the
// process, never reused; a stale, foreign or wrong-kind handle is refused
// (false/0 with last error ERROR_INVALID_HANDLE), never dereferenced.
// Deleting an object that is still selected into a DC is allowed: the handle
// dies at once and the DC keeps the object until it selects another.
//
// Text is UTF-8 (the process's ANSI code page).
//
// For the window system: CreateCairoDC wraps the Cairo context of a paint
// (its translation and clip are kept) and CreateSurfaceDC a whole surface;
// both are freed with DeleteDC, which leaves the context or surface to its
// owner. GetScreenDC is what GetDC(NULL) gives.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plat/api.h"
#include "plat/error.h"

typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo cairo_t;

#include "plat/wintypes.h"

namespace plat {

using HDC = uintptr_t;
using HGDIOBJ = uintptr_t;
using HBITMAP = uintptr_t;
using HFONT = uintptr_t;
using HBRUSH = uintptr_t;
using HPALETTE = uintptr_t;
using HICON = uintptr_t;
using COLORREF = uint32_t;

constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;
constexpr int GDI_ERROR = -1;

// ---- Device capabilities ----
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int RASTERCAPS = 38;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr int RC_BITBLT = 0x0001;
constexpr int RC_PALETTE = 0x0100;
constexpr int RC_DI_BITMAP = 0x0080;
constexpr int RC_STRETCHBLT = 0x0800;
constexpr int RC_STRETCHDIB = 0x2000;

// ---- Raster operations ----
constexpr uint32_t SRCCOPY = 0x00CC0020;
constexpr uint32_t SRCPAINT = 0x00EE0086;
constexpr uint32_t SRCAND = 0x008800C6;
constexpr uint32_t SRCINVERT = 0x00660046;
constexpr uint32_t NOTSRCCOPY = 0x00330008;
constexpr uint32_t BLACKNESS = 0x00000042;
constexpr uint32_t WHITENESS = 0x00FF0062;

// ---- Objects ----
constexpr uint32_t OBJ_PEN = 1;
constexpr uint32_t OBJ_BRUSH = 2;
constexpr uint32_t OBJ_DC = 3;
constexpr uint32_t OBJ_PAL = 5;
constexpr uint32_t OBJ_FONT = 6;
constexpr uint32_t OBJ_BITMAP = 7;
constexpr uint32_t OBJ_MEMDC = 10;

constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = NULL_BRUSH;
constexpr int SYSTEM_FONT = 13;
constexpr int DEFAULT_PALETTE = 15;
constexpr int DEFAULT_GUI_FONT = 17;

// ---- Fonts ----
constexpr int LF_FACESIZE = 32;
constexpr int FW_NORMAL = 400;
constexpr int FW_BOLD = 700;
constexpr uint8_t ANSI_CHARSET = 0;
constexpr uint8_t DEFAULT_CHARSET = 1;
constexpr uint8_t OUT_DEFAULT_PRECIS = 0;
constexpr uint8_t OUT_TT_ONLY_PRECIS = 7;
constexpr uint8_t CLIP_DEFAULT_PRECIS = 0;
constexpr uint8_t DEFAULT_QUALITY = 0;
constexpr uint8_t ANTIALIASED_QUALITY = 4;

struct LOGFONT {
  int32_t lfHeight;  // < 0: character (em) height in pixels; > 0: cell height; 0: default
  int32_t lfWidth;
  int32_t lfEscapement;
  int32_t lfOrientation;
  int32_t lfWeight;
  uint8_t lfItalic;
  uint8_t lfUnderline;
  uint8_t lfStrikeOut;
  uint8_t lfCharSet;
  uint8_t lfOutPrecision;
  uint8_t lfClipPrecision;
  uint8_t lfQuality;
  uint8_t lfPitchAndFamily;
  char lfFaceName[LF_FACESIZE];  // read up to LF_FACESIZE bytes even without a terminator
};

// ---- Bitmaps ----
constexpr uint32_t BI_RGB = 0;
constexpr uint32_t DIB_RGB_COLORS = 0;

struct BITMAP {
  int32_t bmType;
  int32_t bmWidth;
  int32_t bmHeight;
  int32_t bmWidthBytes;
  uint16_t bmPlanes;
  uint16_t bmBitsPixel;
  void* bmBits;  // the bits of a DIB section, else null
};
struct BITMAPINFOHEADER {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;  // > 0 bottom-up, < 0 top-down
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
struct RGBQUAD {
  uint8_t rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
// For 1, 4 and 8 bits per pixel a table of 2^bits colours follows the header.
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};
// Bytes of one row of a DIB: rows are padded to 32 bits.
constexpr int32_t DibStride(int32_t width, int32_t bitCount) { return ((width * bitCount + 31) / 32) * 4; }

// ---- Palettes (no-ops on this true-colour device) ----
struct PALETTEENTRY {
  uint8_t peRed, peGreen, peBlue, peFlags;
};
constexpr uint16_t kPaletteVersion = 0x300;  // the only LOGPALETTE version there is
struct LOGPALETTE {
  uint16_t palVersion;
  uint16_t palNumEntries;
  PALETTEENTRY palPalEntry[1];
};

// ---- Text ----
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

constexpr uint32_t DT_TOP = 0x00000000;
constexpr uint32_t DT_LEFT = 0x00000000;
constexpr uint32_t DT_CENTER = 0x00000001;
constexpr uint32_t DT_RIGHT = 0x00000002;
constexpr uint32_t DT_VCENTER = 0x00000004;
constexpr uint32_t DT_BOTTOM = 0x00000008;
constexpr uint32_t DT_WORDBREAK = 0x00000010;
constexpr uint32_t DT_SINGLELINE = 0x00000020;
constexpr uint32_t DT_EXPANDTABS = 0x00000040;
constexpr uint32_t DT_NOCLIP = 0x00000100;
constexpr uint32_t DT_CALCRECT = 0x00000400;
constexpr uint32_t DT_NOPREFIX = 0x00000800;
constexpr uint32_t DT_EDITCONTROL = 0x00002000;
constexpr uint32_t DT_PATH_ELLIPSIS = 0x00004000;
constexpr uint32_t DT_END_ELLIPSIS = 0x00008000;
constexpr uint32_t DT_WORD_ELLIPSIS = 0x00040000;
constexpr uint32_t DT_HIDEPREFIX = 0x00100000;

// ---- Icons ----
constexpr uintptr_t IDI_APPLICATION = 32512;
constexpr uintptr_t IDI_HAND = 32513;
constexpr uintptr_t IDI_ERROR = IDI_HAND;
constexpr uintptr_t IDI_QUESTION = 32514;
constexpr uintptr_t IDI_EXCLAMATION = 32515;
constexpr uintptr_t IDI_WARNING = IDI_EXCLAMATION;
constexpr uintptr_t IDI_ASTERISK = 32516;
constexpr uintptr_t IDI_INFORMATION = IDI_ASTERISK;

struct ICONINFO {
  bool fIcon;
  uint32_t xHotspot;
  uint32_t yHotspot;
  HBITMAP hbmMask;  // monochrome: 1 = transparent
  HBITMAP hbmColor;
};

// ---- Arithmetic ----
// a * b / c rounded half away from zero, in 64 bits; -1 when c is 0 or the
// result does not fit 32 bits.
PLAT_API int32_t MulDiv(int32_t a, int32_t b, int32_t c);

// ---- Screen settings ----
// Dots per inch the screen DC reports (LOGPIXELSX/Y); 96 unless set.
constexpr int USER_DEFAULT_SCREEN_DPI = 96;
constexpr int kPointsPerInch = 72;  // font sizes in points become pixels at the screen's dpi
// The screen's size until a display says otherwise.
constexpr int kDefaultScreenWidth = 1024, kDefaultScreenHeight = 768;
PLAT_API void SetScreenDpi(int dpi);
PLAT_API int GetScreenDpi();

// ---- Device contexts ----
// A DC of the screen (GetDC(NULL)): answers capabilities; drawing goes to a
// 1 x 1 scratch surface. Free with DeleteDC.
PLAT_API HDC GetScreenDC();
// A memory DC holding a 1 x 1 monochrome bitmap until one is selected.
// hdc may be 0 or any DC.
PLAT_API HDC CreateCompatibleDC(HDC hdc);
// A DC drawing onto the whole of surface (an image surface, RGB24 or ARGB32).
PLAT_API HDC CreateSurfaceDC(cairo_surface_t* surface);
// A DC drawing through cr, keeping its translation (whole pixels) and clip.
// cr must outlive the DC.
PLAT_API HDC CreateCairoDC(cairo_t* cr);
// The DC's Cairo context (owned by the DC), null for a bad handle.
PLAT_API cairo_t* GetDCCairo(HDC hdc);
PLAT_API bool DeleteDC(HDC hdc);
PLAT_API int GetDeviceCaps(HDC hdc, int index);

// Returns the previous object of that kind (0 with last error 6 on a bad
// DC or object; a bitmap only goes into a memory DC, and into one DC at a time).
PLAT_API HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
PLAT_API HGDIOBJ GetCurrentObject(HDC hdc, uint32_t type);
// Stock objects are never deleted (true). DCs are freed with DeleteDC.
PLAT_API bool DeleteObject(HGDIOBJ object);
// object -> LOGFONT (font), BITMAP (bitmap) or COLORREF (brush colour, 4
// bytes). out null: the bytes needed. 0 on failure.
PLAT_API int GetObject(HGDIOBJ object, int size, void* out);
PLAT_API uint32_t GetObjectType(HGDIOBJ object);
PLAT_API HGDIOBJ GetStockObject(int index);

// ---- Colours and modes ----
PLAT_API int SetBkMode(HDC hdc, int mode);  // previous, 0 on failure
PLAT_API int GetBkMode(HDC hdc);
PLAT_API COLORREF SetTextColor(HDC hdc, COLORREF color);  // previous, CLR_INVALID on failure
PLAT_API COLORREF GetTextColor(HDC hdc);
PLAT_API COLORREF SetBkColor(HDC hdc, COLORREF color);
PLAT_API COLORREF GetBkColor(HDC hdc);
// Where TextOut puts its point on the text: TA_LEFT/TA_RIGHT/TA_CENTER
// across, TA_TOP/TA_BOTTOM/TA_BASELINE down. TA_UPDATECP is not kept.
// Previous flags, GDI_ERROR on a bad DC.
constexpr uint32_t TA_LEFT = 0, TA_RIGHT = 2, TA_CENTER = 6, TA_TOP = 0, TA_BOTTOM = 8, TA_BASELINE = 24;
PLAT_API uint32_t SetTextAlign(HDC hdc, uint32_t align);
PLAT_API uint32_t GetTextAlign(HDC hdc);

// ---- Bitmaps ----
// Colour (24-bit) unless the DC is a memory DC holding a monochrome bitmap.
PLAT_API HBITMAP CreateCompatibleBitmap(HDC hdc, int32_t width, int32_t height);
// bitsPixel 1 (monochrome; rows of bits padded to 16 bits, 1 = white) or 24/32
// (rows of BGR(x) padded to 16 bits). bits may be null (black).
PLAT_API HBITMAP CreateBitmap(int32_t width, int32_t height, uint32_t planes, uint32_t bitsPixel,
                              const void* bits);
// A 24- or 32-bit BI_RGB section; *bits (when asked) points at its pixels in
// DIB layout (bottom-up for a positive height), valid until DeleteObject.
// Writes through the pointer are seen by the next drawing call.
PLAT_API HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, uint32_t usage, void** bits, void* section,
                                  uint32_t offset);
// Scan lines [start, start + lines) of the DIB described by info (1, 4, 8,
// 24, 32 bits, BI_RGB) into the bitmap; lines set, 0 on failure.
PLAT_API int SetDIBits(HDC hdc, HBITMAP bitmap, uint32_t start, uint32_t lines, const void* bits,
                       const BITMAPINFO* info, uint32_t usage);
// bits null: fills info's header (biBitCount 0 in: the bitmap's own format).
// Else writes the scan lines as 24 or 32 bits per pixel; lines copied.
PLAT_API int GetDIBits(HDC hdc, HBITMAP bitmap, uint32_t start, uint32_t lines, void* bits, BITMAPINFO* info,
                       uint32_t usage);
// Source rectangle of the DIB (bottom-left origin as Windows has it) to the
// destination rectangle; SRCCOPY only. Lines drawn (the source height), 0 on failure.
PLAT_API int StretchDIBits(HDC hdc, int32_t xDest, int32_t yDest, int32_t destWidth, int32_t destHeight,
                           int32_t xSrc, int32_t ySrc, int32_t srcWidth, int32_t srcHeight, const void* bits,
                           const BITMAPINFO* info, uint32_t usage, uint32_t rop);
// Rectangles are clipped to both bitmaps and to the destination's clip.
// Colour to monochrome: source pixels of the source DC's background colour
// become white, others black. Monochrome to colour: black becomes the
// destination's text colour, white its background colour.
PLAT_API bool BitBlt(HDC dest, int32_t x, int32_t y, int32_t width, int32_t height, HDC src, int32_t xSrc,
                     int32_t ySrc, uint32_t rop);
// SRCCOPY of the tile (xSrc, ySrc, tileWidth, tileHeight) of src, repeated
// from the destination rectangle's top left corner across the whole of it:
// each copy's pixels as BitBlt draws them. The tile must lie inside the source
// image (else ERROR_INVALID_PARAMETER).
PLAT_API bool TileBlt(HDC dest, int32_t x, int32_t y, int32_t width, int32_t height, HDC src, int32_t xSrc,
                      int32_t ySrc, int32_t tileWidth, int32_t tileHeight);
PLAT_API COLORREF GetPixel(HDC hdc, int32_t x, int32_t y);
PLAT_API COLORREF SetPixel(HDC hdc, int32_t x, int32_t y, COLORREF color);
// A picture's surround in rect takes color: the pixels of the colour of
// rect's top-left corner that its edges reach through pixels of that colour,
// so the pale field around a drawing goes and the same colour inside the
// drawing stays. Only pixels inside the DC's clip are read or written
// (nothing changes when the corner lies outside it). False on a bad DC.
PLAT_API bool FillSurround(HDC hdc, const RECT* rect, COLORREF color);
// The bitmap's pixels as a Cairo image surface (RGB24, top-down), owned by
// the bitmap; null for a bad handle. Call cairo_surface_mark_dirty after
// drawing into it directly.
PLAT_API cairo_surface_t* GetBitmapSurface(HBITMAP bitmap);

// ---- Brushes ----
PLAT_API HBRUSH CreateSolidBrush(COLORREF color);
PLAT_API bool FillRect(HDC hdc, const RECT* rect, HBRUSH brush);

// ---- Fonts and text ----
PLAT_API HFONT CreateFontIndirect(const LOGFONT* font);
// The installed family a face name is drawn with ("MS Sans Serif", "Tahoma",
// "Arial", ... map onto installed sans, serif and mono families).
PLAT_API std::string MapFaceName(const std::string& face);
// count -1: up to the terminator. Returns the text height (0 on failure).
// DT_CALCRECT sets rect's right and bottom to the text's extent and draws
// nothing. '&' marks a mnemonic (underlined) unless DT_NOPREFIX.
PLAT_API int DrawText(HDC hdc, const char* text, int count, RECT* rect, uint32_t format);
PLAT_API bool TextOut(HDC hdc, int32_t x, int32_t y, const char* text, int count);
PLAT_API bool GetTextExtentPoint32(HDC hdc, const char* text, int count, SIZE* size);
// Extents of each prefix of the text on one line: dx[i] (when given) is the
// width from the start to the end of the character holding byte i (every
// byte of a multi-byte character gets that character's end). *fit (when
// given) counts the bytes whose extent is at most maxExtent (ignored when
// fit is null); size gets the whole text's.
PLAT_API bool GetTextExtentExPoint(HDC hdc, const char* text, int count, int maxExtent, int* fit, int* dx,
                                   SIZE* size);

// ---- Palettes ----
PLAT_API HPALETTE CreatePalette(const LOGPALETTE* palette);
PLAT_API HPALETTE SelectPalette(HDC hdc, HPALETTE palette, bool forceBackground);
// Entries realised: always 0 here. GDI_ERROR on a bad DC.
PLAT_API uint32_t RealizePalette(HDC hdc);

// ---- Icons ----
// module null: a stock icon (IDI_*); 0 with last error 1814 otherwise.
PLAT_API HICON LoadIcon(HINSTANCE module, uintptr_t id);
// An icon from a colour bitmap and a monochrome mask (1 = transparent).
PLAT_API HICON CreateIconIndirect(const ICONINFO* info);
PLAT_API bool DestroyIcon(HICON icon);
PLAT_API bool DrawIcon(HDC hdc, int32_t x, int32_t y, HICON icon);
// width/height 0: the icon's own size.
PLAT_API bool DrawIconEx(HDC hdc, int32_t x, int32_t y, HICON icon, int32_t width, int32_t height);

// ---- Bitmap resources ----
// Registers a bitmap of a module (null = the program): a BMP file, a packed
// DIB (header, colour table, bits) or a PNG file; the data is copied and
// checked. False with 87 when it is none of those.
PLAT_API bool RegisterBitmapResource(HINSTANCE module, uint32_t id, const void* data, size_t size);
PLAT_API void UnregisterBitmapResources(HINSTANCE module);
// The packed DIB of a registered bitmap; false with 1814 when missing.
PLAT_API bool FindBitmapResource(HINSTANCE module, uint32_t id, std::vector<uint8_t>* packedDib);

// ---- Pictures ----
PLAT_API bool WriteSurfacePng(cairo_surface_t* surface, const std::string& path);
PLAT_API bool WriteBitmapPng(HBITMAP bitmap, const std::string& path);
// The surface the DC draws on (a memory DC: its bitmap).
PLAT_API bool WriteDCPng(HDC hdc, const std::string& path);

}  // namespace plat
