#pragma once
// Checks of bitmap data that arrives from files: a BMP file, a packed DIB
// (header, colour table, bits) or a PNG file. Shared by the drawing layer's
// resource registry and the resource compiler, so that a bitmap the compiler
// accepts is one the program can load. No dependencies beyond the standard
// library.
#include <cstddef>
#include <cstdint>

namespace plat::internal {

// The largest bitmap the drawing layer makes.
constexpr int32_t kMaxBitmapSide = 32767;
constexpr int64_t kMaxBitmapPixels = int64_t{1} << 26;

// Where the parts of a checked BMP file or packed DIB lie in its data.
struct DibParts {
  size_t header = 0;        // the BITMAPINFOHEADER (biSize bytes)
  uint32_t headerSize = 0;  // biSize
  int32_t width = 0;
  int32_t height = 0;  // as stored: negative for top-down rows
  uint16_t bitCount = 0;
  size_t table = 0;         // the colour table
  size_t tableEntries = 0;  // entries stored there (a short table of 8 or fewer bits per pixel included)
  size_t fullEntries = 0;   // 2^bitCount for 8 or fewer bits per pixel, else 0
  size_t bits = 0;          // the pixel rows
  size_t bitsSize = 0;      // bytes the rows take (rows padded to 32 bits)
};

// Checks data that begins with "BM" as a BMP file, anything else as a packed
// DIB: an uncompressed image of 1, 4, 8, 24 or 32 bits per pixel whose
// header, colour table and pixel rows all lie inside size bytes. On failure
// *why (when asked) names what is wrong.
bool CheckDib(const uint8_t* data, size_t size, DibParts* parts, const char** why);

// Checks the structure of a PNG file: its signature, every chunk inside the
// data with a good CRC, a valid IHDR first (size within the limits above),
// image data, and IEND last. The image data itself is not decoded.
bool CheckPng(const uint8_t* data, size_t size, const char** why);

// True when data begins with the PNG signature.
bool IsPng(const uint8_t* data, size_t size);

}  // namespace plat::internal
