// Checks of bitmap files and packed DIBs before anything is read from them.
#include "bitmapfile.h"

#include <cstring>

namespace plat::internal {

namespace {

// Validates BMP files, packed DIBs and PNG files held in memory, without decoding a pixel.
// CheckDib bounds the header, the colour table and the pixel rows in that order, so that each
// later offset rests on one already checked. CheckPng walks the chunks from the signature to IEND,
// testing each length before the CRC and the CRC before the content. Both leave through Refuse at
// the first failure. The byte readers test no bounds, so the caller must first prove that the
// bytes exist.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The top byte is widened before the shift because an int shifted by 24 could reach the sign bit.
uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }
uint32_t U32Be(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

// Returns false so that a check can refuse and name its reason in one statement; callers pass
// string literals, so *why stays valid.
bool Refuse(const char** why, const char* text) {
  if (why) *why = text;
  return false;
}

constexpr size_t kFileHeader = 14;
constexpr size_t kInfoHeader = 40;
constexpr size_t kMaxInfoHeader = 4096;
// Field offsets in the info header.
constexpr size_t kBiWidth = 4, kBiHeight = 8, kBiPlanes = 12, kBiBitCount = 14, kBiCompression = 16,
                 kBiClrUsed = 32;
constexpr uint32_t kCrc32Polynomial = 0xEDB88320u;  // reflected, as PNG's CRC uses it
// A PNG chunk: length, type, data, CRC; the length fits 31 bits.
constexpr size_t kChunkOverhead = 12;
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFFu;
// IHDR: width, height, depth, colour type, compression, filter, interlace.
constexpr uint32_t kIhdrLength = 13;
constexpr size_t kIhdrCompression = 10, kIhdrFilter = 11, kIhdrInterlace = 12;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

uint32_t Crc32(const uint8_t* p, size_t n) {
  static const auto table = [] {
    struct T {
      uint32_t v[256];
    } t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // Works from the low bit up, to match the reflected polynomial.
      for (int k = 0; k < 8; ++k) c = c & 1 ? kCrc32Polynomial ^ (c >> 1) : c >> 1;
      t.v[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) c = table.v[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

}  // namespace

bool CheckDib(const uint8_t* data, size_t size, DibParts* parts, const char** why) {
  if (!data) return Refuse(why, "no data");
  // No acceptable packed DIB starts with these letters: read as a header size they give at least
  // 0x4D42 (19778), above kMaxInfoHeader.
  const bool file = size >= 2 && data[0] == 'B' && data[1] == 'M';
  DibParts p;
  p.header = file ? kFileHeader : 0;
  if (size < p.header + kInfoHeader) return Refuse(why, "header truncated");
  const uint8_t* h = data + p.header;
  p.headerSize = U32(h);
  // Smaller headers are the old core format, which is not supported.
  if (p.headerSize < kInfoHeader || p.headerSize > kMaxInfoHeader)
    return Refuse(why, "unsupported header size");
  // The subtraction cannot wrap, since size was found to cover p.header plus 40 bytes.
  if (p.headerSize > size - p.header) return Refuse(why, "header truncated");
  p.width = static_cast<int32_t>(U32(h + kBiWidth));
  p.height = static_cast<int32_t>(U32(h + kBiHeight));
  const uint16_t planes = U16(h + kBiPlanes);
  p.bitCount = U16(h + kBiBitCount);
  const uint32_t compression = U32(h + kBiCompression);
  const uint32_t colorsUsed = U32(h + kBiClrUsed);
  // Bounding the height from below also makes the negation of it further down free of overflow.
  if (p.width <= 0 || p.width > kMaxBitmapSide || p.height == 0 || p.height < -kMaxBitmapSide ||
      p.height > kMaxBitmapSide) {
    return Refuse(why, "bad image size");
  }
  const int32_t rows = p.height < 0 ? -p.height : p.height;
  if (int64_t{p.width} * rows > kMaxBitmapPixels) return Refuse(why, "image too large");
  if (planes != 1) return Refuse(why, "plane count not 1");
  if (compression != 0) return Refuse(why, "compressed images are not supported");
  switch (p.bitCount) {
    case 1:
    case 4:
    case 8:
    case 24:
    case 32:
      break;
    default:
      return Refuse(why, "unsupported bit count");
  }
  if (p.bitCount <= 8) {
    p.fullEntries = size_t{1} << p.bitCount;
    if (colorsUsed > p.fullEntries) return Refuse(why, "colour count beyond the bit count");
    // A count of 0 stands for the full table, so 4 bits per pixel then means 16 entries.
    p.tableEntries = colorsUsed ? colorsUsed : p.fullEntries;
  } else {
    p.tableEntries = colorsUsed;  // an optional table for palette devices
  }
  p.table = p.header + p.headerSize;
  // Both terms are far below SIZE_MAX: no overflow.
  const size_t tableEnd = p.table + p.tableEntries * 4;
  if (tableEnd > size) return Refuse(why, "colour table beyond the end of the data");
  // Rows round up to 32 bits: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 units, so 16
  // bytes.
  p.bitsSize =
      static_cast<size_t>(((int64_t{p.width} * p.bitCount + 31) / 32) * 4) * static_cast<size_t>(rows);
  if (file) {
    const uint32_t offset = U32(data + 10);
    // A gap between table and rows is accepted, an overlap is not.
    if (offset < tableEnd || offset > size) return Refuse(why, "pixel data offset out of range");
    p.bits = offset;
  } else {
    p.bits = tableEnd;
  }
  if (p.bitsSize > size - p.bits) return Refuse(why, "pixel data truncated");
  // Written only after every check has passed, so a failed call leaves the caller's parts
  // untouched.
  if (parts) *parts = p;
  return true;
}

bool IsPng(const uint8_t* data, size_t size) {
  return data && size >= sizeof kPngSignature && std::memcmp(data, kPngSignature, sizeof kPngSignature) == 0;
}

bool CheckPng(const uint8_t* data, size_t size, const char** why) {
  if (!IsPng(data, size)) return Refuse(why, "no PNG signature");
  size_t at = sizeof kPngSignature;
  bool first = true, sawData = false;
  while (true) {
    // at never exceeds size, so the subtraction cannot wrap.
    if (size - at < kChunkOverhead) return Refuse(why, "chunk truncated");
    const uint32_t length = U32Be(data + at);
    const uint8_t* type = data + at + 4;
    // Compares with what is left instead of adding to at, so a huge length cannot overflow the
    // sum.
    if (length > kMaxChunkLength || length > size - at - kChunkOverhead)
      return Refuse(why, "chunk truncated");
    const uint8_t* body = type + 4;
    // The CRC covers the type and the data but not the length field.
    if (Crc32(type, 4 + size_t{length}) != U32Be(body + length)) return Refuse(why, "chunk CRC mismatch");
    if (first) {
      if (std::memcmp(type, "IHDR", 4) != 0 || length != kIhdrLength)
        return Refuse(why, "IHDR chunk missing");
      const uint32_t w = U32Be(body), h = U32Be(body + 4);
      if (w == 0 || h == 0 || w > static_cast<uint32_t>(kMaxBitmapSide) ||
          h > static_cast<uint32_t>(kMaxBitmapSide))
        return Refuse(why, "bad image size");
      if (int64_t{w} * h > kMaxBitmapPixels) return Refuse(why, "image too large");
      const uint8_t depth = body[8], colour = body[9];
      bool depthOk = false;
      switch (colour) {
        case 0:
          depthOk = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
          break;
        case 3:
          depthOk = depth == 1 || depth == 2 || depth == 4 || depth == 8;
          break;
        case 2:
        case 4:
        case 6:
          depthOk = depth == 8 || depth == 16;
          break;
        default:
          break;
      }
      if (!depthOk) return Refuse(why, "unsupported bit depth or colour type");
      if (body[kIhdrCompression] != 0 || body[kIhdrFilter] != 0 || body[kIhdrInterlace] > 1)
        return Refuse(why, "unsupported compression, filter or interlace");
      first = false;
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      sawData = true;
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      // Any bytes after IEND are ignored.
      if (!sawData) return Refuse(why, "no image data");
      return true;
    }
    // Each round advances by at least 12 bytes within size, so the loop ends.
    at += kChunkOverhead + size_t{length};
  }
}

}  // namespace plat::internal
