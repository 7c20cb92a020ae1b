#pragma once
// Grey-scale images as the library takes them, and 8-bit binary PGM files.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ma {

// Error codes of the library's image entry points (results are negative).
constexpr int kErrBadImage = -102;  // size outside the limits or buffer not width x height
constexpr int kErrNoMemory = -1;

// Limits of the images the library accepts. The extraction needs at least
// a few 14-pixel blocks; the quality assessment grades anything from 1 x 1
// (below 64 it answers "image too small" as its verdict).
constexpr int kMaxImageSide = 4096;
constexpr int kMinExtractSide = 64;

// 0 when pixels is non-null, minSide <= width, height <= kMaxImageSide and
// size == width * height; kErrBadImage otherwise.
int CheckImage(const uint8_t* pixels, size_t size, int width, int height, int minSide);

struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // row-major, width * height
};

// Reads a binary 8-bit PGM (P5, maxval 255, comments allowed). False on any
// malformed or truncated file.
bool ReadPgm(const std::string& path, GreyImage& out);
bool ParsePgm(const std::string& data, GreyImage& out);
bool WritePgm(const std::string& path, const GreyImage& img);

}  // namespace ma
