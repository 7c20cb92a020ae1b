/*
 * Checks raw 8-bit grey images and moves them to and from binary PGM (P5) files. ReadPgm loads the
 * whole file into a string and hands it to ParsePgm, which reads the three header numbers through
 * one shared cursor and fills the output only once the checks have passed, so a refused file
 * leaves the caller's image as it was. WritePgm goes through a temporary file, so the target name
 * is replaced only after a complete write.
 */
#include "matchalg/image.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace ma {

int CheckImage(const uint8_t* pixels, size_t size, int width, int height, int minSide) {
  if (!pixels || width < minSide || height < minSide || width > kMaxImageSide || height > kMaxImageSide ||
      minSide < 1)
    return kErrBadImage;
  if (size != static_cast<size_t>(width) * static_cast<size_t>(height)) return kErrBadImage;
  return 0;
}

namespace {

// Larger header numbers (sizes, maximum value) are refused.
constexpr long kMaxHeaderNumber = 1000000;

// Skips whitespace and '#' comments; reads one unsigned decimal number.
bool ReadHeaderNumber(const std::string& d, size_t& i, long& v) {
  for (;;) {
    while (i < d.size() && std::isspace(static_cast<unsigned char>(d[i]))) ++i;
    if (i < d.size() && d[i] == '#') {
      while (i < d.size() && d[i] != '\n') ++i;
      continue;
    }
    break;
  }
  if (i >= d.size() || !std::isdigit(static_cast<unsigned char>(d[i]))) return false;
  v = 0;
  while (i < d.size() && std::isdigit(static_cast<unsigned char>(d[i]))) {
    v = v * 10 + (d[i] - '0');
    // Tested after each digit, so v never exceeds 10000009 and cannot overflow even a 32-bit long.
    if (v > kMaxHeaderNumber) return false;
    ++i;
  }
  return true;
}

}  // namespace

bool ParsePgm(const std::string& d, GreyImage& out) {
  if (d.size() < 2 || d[0] != 'P' || d[1] != '5') return false;
  size_t i = 2;
  long w, h, maxval;
  if (!ReadHeaderNumber(d, i, w) || !ReadHeaderNumber(d, i, h) || !ReadHeaderNumber(d, i, maxval))
    return false;
  if (w < 1 || h < 1 || w > kMaxImageSide || h > kMaxImageSide || maxval != 255) return false;
  if (i >= d.size() || !std::isspace(static_cast<unsigned char>(d[i]))) return false;
  // Exactly one whitespace byte ends the header; skipping more would swallow pixels whose value
  // happens to be 10 or 32.
  ++i;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  // Bytes after the last pixel are ignored.
  if (d.size() - i < n) return false;
  out.width = static_cast<int>(w);
  out.height = static_cast<int>(h);
  out.pixels.assign(d.begin() + static_cast<std::ptrdiff_t>(i),
                    d.begin() + static_cast<std::ptrdiff_t>(i + n));
  return true;
}

bool ReadPgm(const std::string& path, GreyImage& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  return ParsePgm(ss.str(), out);
}

bool WritePgm(const std::string& path, const GreyImage& img) {
  if (img.width < 1 || img.height < 1 ||
      img.pixels.size() != static_cast<size_t>(img.width) * static_cast<size_t>(img.height))
    return false;
  std::string tmp = path + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P5\n%d %d\n255\n", img.width, img.height);
  bool ok = std::fwrite(img.pixels.data(), 1, img.pixels.size(), f) == img.pixels.size();
  // Closing flushes buffered bytes, so a full disk may show only here. fclose stands first so that
  // it runs even after a short write.
  ok = (std::fclose(f) == 0) && ok;
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace ma
