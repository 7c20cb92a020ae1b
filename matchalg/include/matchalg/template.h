#pragma once
// Library templates: a 20-byte "APR9" header and minutia entries (20-byte
// form 0 or packed 32-bit form 1). Templates arrive from stored passports,
// the network and the registry, so every reader here takes the buffer length
// and checks it before touching an entry.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "matchalg/extract.h"

namespace ma {

constexpr int kHeaderSize = 20;
// Header bytes.
constexpr int kHeaderVersion = 4;  // 128 and above: a layout of 49-byte entries
constexpr int kHeaderFormat = 5;   // entry format
constexpr int kHeaderByteOrder = 6;
// The extraction's consolidation value, which the matcher reads as the
// image's confidence.
constexpr int kHeaderConsolidation = 7;
constexpr int kHeaderCount = 11;  // entry count, low byte
constexpr int kHeaderMark12 = 12;
constexpr int kHeaderRows = 13;     // (image height + 3) / 4
constexpr int kHeaderColumns = 14;  // (image width + 3) / 4
constexpr int kHeaderVariant = 15;
// The entries' optional tail (format 0).
constexpr int kEntryTailOffset = 12;
constexpr int kEntryTailSize = 8;
// Entries of the 49-byte layout (header version 128 and above, format 5).
constexpr int kEntry5Size = 49;
// Packed entries hold at most this many; the builder keeps room for the
// clean-up's last entries below it.
constexpr int kMaxPackedEntries = 251;
// A packed entry: x (bits 0-8), y (9-17), kind (18-19), direction code
// (20-28, two's complement) and attribute (29-30).
constexpr int kPackYShift = 9, kPackKindShift = 18, kPackCodeShift = 20, kPackAttributeShift = 29;
constexpr uint32_t kPackNineBits = 0x1FF;
constexpr int kEntry0Size = 20;
constexpr int kEntry1Size = 4;
constexpr int kMaxTemplateEntries = 256;
constexpr double kCodeToAngle = 0.0122718463030851;  // pi / 256
constexpr double kAngleToCode = 81.4873308630504;    // 256 / pi

// One minutia entry in its 20-byte form.
struct TemplateEntry {
  int16_t x = 0;
  int16_t y = 0;
  uint8_t kind = 0;
  uint8_t attribute = 0;
  int16_t code = 0;     // direction in pi/256 units
  float direction = 0;  // radians
  uint8_t tail[8] = {};
};

// Direction code of an angle: half away from zero, clamped to -255..255.
int16_t DirectionCode(double angle);
inline double CodeAngle(int code) { return code * kCodeToAngle; }

TemplateEntry ReadEntry0(const uint8_t* p);
void WriteEntry0(uint8_t* p, const TemplateEntry& e);
uint32_t PackEntry(const TemplateEntry& e);
TemplateEntry UnpackEntry(uint32_t word);
inline uint32_t LoadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void StoreU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// 1 with a header, 0 without, -1 for a null pointer. headerOut (20 bytes,
// optional) receives the header or the default header.
int TemplateHeader(const uint8_t* t, size_t len, uint8_t* headerOut);
// 0 when the first entry reads as a plausible 20-byte entry, else 1.
int PlausibleFormat(const uint8_t* t, size_t len);
// The size rule: bytes the template claims for count entries, rounded up to 4.
int TemplateSize(const uint8_t* t, size_t len, int count);
// Swaps the byte order of count entries in place (reversible).
void ConvertByteOrder(uint8_t* t, size_t len, int count);

// A template checked and decoded. format is 0 or 1 (of the entries used).
struct TemplateView {
  uint8_t header[kHeaderSize] = {};
  bool hasHeader = false;
  int format = 0;
  std::vector<TemplateEntry> entries;
};

// Reads a library template of len bytes. count < 0 means as many as the
// header says. Returns the number of entries read (0..256), or -1 when the
// template is unusable (null, unknown format, 49-byte entries, a format-4
// template without a valid second header). Entries are clamped to what the
// buffer holds; the byte order is converted on a private copy, never in t.
int ReadTemplate(const uint8_t* t, size_t len, int count, TemplateView& out);
// The number ReadTemplate returns for the same arguments, without decoding
// the entries.
int CountTemplateEntries(const uint8_t* t, size_t len, int count);

// Writes a template with the given header and entries in format 0 or 1;
// sets bytes 5 and 11.
std::vector<uint8_t> WriteTemplate(const uint8_t* header, int format,
                                   const std::vector<TemplateEntry>& entries);

// Packs count 20-byte entries into dst (format 1). Returns count; writes
// nothing when the source has a header of another format or is malformed
// (then -1). dst must hold TemplateSize-of-the-packed-result bytes:
// 20 + 4 * count.
int MakePackedTemplate(const uint8_t* src, size_t len, int count, std::vector<uint8_t>& dst);

// The template builder: header and entries from extraction minutiae.
// format 0 writes 20-byte entries, any other format packed ones; limit as
// the caller asks (0 for the largest). Returns 1; count receives the number
// of entries written.
int BuildTemplate(const Minutia* minutiae, int n, std::vector<uint8_t>& out, int& count, int format,
                  int limit, int consolidation, int height, int width);

}  // namespace ma
