/*
 * Reads, writes and converts minutia templates: a header that starts with APR9, then entries
 * either in a long form with a float direction (form 0) or packed in one 32-bit word (form 1).
 * TemplateHeader is the usual first step and supplies a default header when the buffer has none,
 * its form guessed from the first entry. Layout turns the header into an entry offset and a count
 * the buffer can hold; CountTemplateEntries and ReadTemplate both rely on it. The writers emit a
 * header with a zero byte-order mark in byte 6. Nothing is shared between calls.
 */
#include "matchalg/template.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "matchalg/matcher.h"

namespace ma {

namespace {

// Low byte first whatever the processor's own order: bytes 0x2C, 0x01 give 300.
int16_t Load16(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }
void Store16(uint8_t* p, int v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// The length is tested first, so a buffer shorter than four bytes is not read.
bool IsMagic(const uint8_t* t, size_t len) {
  return len >= 4 && t[0] == 'A' && t[1] == 'P' && t[2] == 'R' && t[3] == '9';
}

// The default header describes a 256 x 360 image.
constexpr uint8_t kDefaultRows = 90, kDefaultColumns = 64;

// Stands in for the header a bare entry list lacks. Rows and columns count units of four pixels:
// 90 * 4 = 360 and 64 * 4 = 256.
void DefaultHeader(uint8_t* h, int format) {
  std::memset(h, 0, kHeaderSize);
  h[0] = 'A';
  h[1] = 'P';
  h[2] = 'R';
  h[3] = '9';
  h[4] = 3;
  h[5] = uint8_t(format);
  h[10] = 255;
  h[kHeaderMark12] = 1;
  h[kHeaderRows] = kDefaultRows;
  h[kHeaderColumns] = kDefaultColumns;
  h[kHeaderVariant] = '2';
}

void Swap2(uint8_t* p) { std::swap(p[0], p[1]); }
void Swap4(uint8_t* p) {
  std::swap(p[0], p[3]);
  std::swap(p[1], p[2]);
}

}  // namespace

int16_t DirectionCode(double angle) {
  // Stored templates come from outside: a direction that is not a number
  // (damaged float bytes) must not reach the integer conversion.
  if (std::isnan(angle)) return 0;
  double c = angle * kAngleToCode;
  // Rounds halves away from zero, so opposite angles get opposite codes: 2.5 gives 3 and -2.5
  // gives -3.
  c = c < 0 ? -std::floor(-c + 0.5) : std::floor(c + 0.5);
  // Keeps the code within nine signed bits, as PackEntry needs, and brings infinities into range
  // before the conversion.
  if (c > 255) c = 255;
  if (c < -255) c = -255;
  return static_cast<int16_t>(c);
}

// Takes the code as stored and does not check it against the direction; p must hold kEntry0Size
// bytes.
TemplateEntry ReadEntry0(const uint8_t* p) {
  TemplateEntry e;
  e.x = Load16(p);
  e.y = Load16(p + 2);
  e.kind = p[4];
  e.attribute = p[5];
  e.code = Load16(p + 6);
  // The float is moved as raw bits, so any pattern, not-a-number included, arrives unchanged.
  uint32_t bits = LoadU32(p + 8);
  std::memcpy(&e.direction, &bits, 4);
  std::memcpy(e.tail, p + kEntryTailOffset, kEntryTailSize);
  return e;
}

void WriteEntry0(uint8_t* p, const TemplateEntry& e) {
  Store16(p, e.x);
  Store16(p + 2, e.y);
  p[4] = e.kind;
  p[5] = e.attribute;
  Store16(p + 6, e.code);
  uint32_t bits;
  std::memcpy(&bits, &e.direction, 4);
  StoreU32(p + 8, bits);
  std::memcpy(p + kEntryTailOffset, e.tail, kEntryTailSize);
}

// Lossy: the tail is dropped, the stored code is ignored in favour of one computed from the
// direction, and the coordinates and kind are clamped so that no field spills into the next. An x
// of 600 is stored as 511.
uint32_t PackEntry(const TemplateEntry& e) {
  const uint32_t x = uint32_t(std::clamp<int>(e.x, 0, 511));
  const uint32_t y = uint32_t(std::clamp<int>(e.y, 0, 511));
  const uint32_t k = uint32_t(std::clamp<int>(e.kind, 0, 3));
  // A negative code is kept as nine-bit two's complement: -3 becomes 509.
  const uint32_t c = uint32_t(DirectionCode(e.direction)) & kPackNineBits;
  return x | y << kPackYShift | k << kPackKindShift | c << kPackCodeShift |
         uint32_t(e.attribute & 3) << kPackAttributeShift;
}

TemplateEntry UnpackEntry(uint32_t w) {
  TemplateEntry e;
  e.x = int16_t(w & kPackNineBits);
  e.y = int16_t((w >> kPackYShift) & kPackNineBits);
  e.kind = uint8_t((w >> kPackKindShift) & 3);
  int c = int((w >> kPackCodeShift) & kPackNineBits);
  // Extends the sign of the nine-bit code: 509 has bit 0x100 set and becomes -3.
  if (c & 0x100) c -= 512;
  e.code = int16_t(c);
  // Rebuilt from the code, so the direction comes back rounded to a code step.
  e.direction = float(CodeAngle(c));
  e.attribute = uint8_t((w >> kPackAttributeShift) & 3);
  return e;
}

// The result is itself the form number: 0 if the first entry makes sense in the long form,
// otherwise 1, also when the buffer is too short to tell. A direction that is not a number fails
// both comparisons and so gives 1.
int PlausibleFormat(const uint8_t* t, size_t len) {
  size_t off = IsMagic(t, len) ? kHeaderSize : 0;
  if (!t || len < off + kEntry0Size) return 1;
  const TemplateEntry e = ReadEntry0(t + off);
  const bool ok = e.x >= 0 && e.x <= 512 && e.y >= 0 && e.y <= 512 && e.direction >= -4.0f &&
                  e.direction <= 4.0f && e.kind <= 3;
  return ok ? 0 : 1;
}

// Returns 1 for a header of the template's own, 0 when the default was used and -1 for a null
// template. A header cut short also gives 0 here; Layout turns such a template away before
// calling. headerOut may be null.
int TemplateHeader(const uint8_t* t, size_t len, uint8_t* headerOut) {
  if (!t) return -1;
  if (IsMagic(t, len) && len >= static_cast<size_t>(kHeaderSize)) {
    if (headerOut) std::memcpy(headerOut, t, kHeaderSize);
    return 1;
  }
  if (headerOut) DefaultHeader(headerOut, PlausibleFormat(t, len));
  return 0;
}

// The bytes that count entries would take, not checked against len. A form not listed below adds
// nothing to the header size.
int TemplateSize(const uint8_t* t, size_t len, int count) {
  uint8_t h[kHeaderSize];
  const int has = TemplateHeader(t, len, h);
  if (has < 0) return 0;
  const int hs = has ? kHeaderSize : 0;
  int size = hs;
  if (count != 0) {
    // The header's own count wins when it is larger than the caller's.
    const int n = std::max(count, int(h[11]));
    if (h[4] >= 128 || h[5] == 5)
      size = hs + kEntry5Size * n;
    else if (h[5] == 1)
      size = hs + 4 * n;
    else if (h[5] == 0)
      size = hs + kEntry0Size * n;
  }
  // Rounds up to a multiple of four: 45 becomes 48.
  return (size + 3) & ~3;
}

// Swaps the entries in place, stopping at the last one that fits whole in len. The default header
// is only a local copy, so a bare entry list gets no mark changed.
void ConvertByteOrder(uint8_t* t, size_t len, int count) {
  uint8_t h[kHeaderSize];
  const int has = TemplateHeader(t, len, h);
  if (has < 0 || count <= 0) return;
  // Values other than 0 and 1 stay as they are, so converting twice restores the mark.
  auto toggle = [](uint8_t& b) {
    if (b == 0)
      b = 1;
    else if (b == 1)
      b = 0;
  };
  const int format = h[5];
  if (format == 0) {
    const size_t off = has ? kHeaderSize : 0;
    for (int i = 0; i < count && off + size_t(i + 1) * kEntry0Size <= len; ++i) {
      uint8_t* e = t + off + size_t(i) * kEntry0Size;
      // Only x, y, the code and the direction span several bytes; kind, attribute and tail stay
      // put.
      Swap2(e);
      Swap2(e + 2);
      Swap2(e + 6);
      Swap4(e + 8);
    }
    if (has) toggle(t[6]);
  } else if (format == 1 || format == 4) {
    // Form 4 carries a second header directly after the first; its entries follow both, and both
    // marks are toggled.
    size_t off = kHeaderSize;
    if (format == 4) {
      if (len < 2 * size_t(kHeaderSize)) return;
      off = 2 * size_t(kHeaderSize);
    }
    if (!has) off = 0;
    for (int i = 0; i < count && off + size_t(i + 1) * 4 <= len; ++i) Swap4(t + off + size_t(i) * 4);
    if (has) {
      toggle(t[6]);
      if (format == 4) toggle(t[kHeaderSize + 6]);
    }
  }
}

namespace {

// Header, entry form, offset of the first entry and the number of entries
// ReadTemplate would read; -1 when the template is unusable. Fills
// out.header, out.hasHeader and out.format, leaves out.entries alone.
int Layout(const uint8_t* t, size_t len, int count, TemplateView& out, size_t& off) {
  // Set before the early returns, so a failed call leaves these fields defined.
  out.hasHeader = false;
  out.format = 0;
  off = 0;
  if (!t) return -1;
  // A header cut short is no template at all.
  if (IsMagic(t, len) && len < size_t(kHeaderSize)) return -1;
  const int has = TemplateHeader(t, len, out.header);
  out.hasHeader = has == 1;
  off = has ? kHeaderSize : 0;
  const uint8_t* h = out.header;
  if (has) {
    // Only the entry forms the matcher knows are read; the 49-byte forms
    // would claim far more bytes than any producer writes.
    if (h[4] >= 128) return -1;
    int format = h[5];
    if (format == 4) {
      if (len < 2 * size_t(kHeaderSize) || !IsMagic(t + kHeaderSize, len - kHeaderSize)) return -1;
      // h points into out.header, so from here the form, the entry count and the byte-order mark
      // are those of the inner header. A form 4 inside a form 4 is refused by the check below.
      std::memcpy(out.header, t + kHeaderSize, kHeaderSize);
      if (h[4] >= 128) return -1;
      format = h[5];
      off = 2 * size_t(kHeaderSize);
    }
    if (format != 0 && format != 1) return -1;
    out.format = format;
    // The caller can lower the header's count but not raise it; a negative count asks for the
    // header's.
    if (count < 0 || count > h[kHeaderCount]) count = h[kHeaderCount];
  } else {
    // Without a header there is no stored count, so a negative one means no entries.
    out.format = h[5];
    if (count < 0) count = 0;
  }
  count = std::min(count, kMaxTemplateEntries);
  const size_t esize = out.format == 0 ? kEntry0Size : kEntry1Size;
  // Whole entries only: with four-byte entries, 10 bytes past the header hold 2, whatever count
  // was claimed.
  const size_t fits = len > off ? (len - off) / esize : 0;
  return static_cast<int>(std::min<size_t>(size_t(count), fits));
}

}  // namespace

// Shares Layout with ReadTemplate, so both give the same number, or -1 for an unusable template,
// but no entry is decoded here.
int CountTemplateEntries(const uint8_t* t, size_t len, int count) {
  TemplateView v;
  size_t off = 0;
  return Layout(t, len, count, v, off);
}

// Clears out.entries first, so a failure with -1 leaves no entries of an earlier template behind.
int ReadTemplate(const uint8_t* t, size_t len, int count, TemplateView& out) {
  out.entries.clear();
  size_t off = 0;
  count = Layout(t, len, count, out, off);
  if (count < 0) return -1;
  const uint8_t* h = out.header;
  const size_t esize = out.format == 0 ? kEntry0Size : kEntry1Size;
  // A foreign byte order is converted on a private copy: the caller's
  // buffer may be shared.
  const bool swap = h[6] != 0;
  out.entries.resize(size_t(count));
  for (int i = 0; i < count; ++i) {
    // Sized for the long form; a packed entry fills just its first esize bytes.
    uint8_t e[kEntry0Size];
    std::memcpy(e, t + off + size_t(i) * esize, esize);
    if (out.format == 0) {
      if (swap) {
        Swap2(e);
        Swap2(e + 2);
        Swap2(e + 6);
        Swap4(e + 8);
      }
      out.entries[size_t(i)] = ReadEntry0(e);
    } else {
      if (swap) Swap4(e);
      out.entries[size_t(i)] = UnpackEntry(LoadU32(e));
    }
  }
  // The entries are now decoded, so the header must no longer claim a foreign order. The mark has
  // to be read into swap before this.
  out.header[6] = 0;
  return count;
}

// The header argument must hold kHeaderSize bytes; its form, order mark and count are overwritten.
// Any format but 0 writes packed entries.
std::vector<uint8_t> WriteTemplate(const uint8_t* header, int format,
                                   const std::vector<TemplateEntry>& entries) {
  const size_t esize = format == 0 ? kEntry0Size : kEntry1Size;
  std::vector<uint8_t> out(kHeaderSize + esize * entries.size());
  std::memcpy(out.data(), header, kHeaderSize);
  out[5] = uint8_t(format == 0 ? 0 : 1);
  out[6] = 0;
  // The count is a single byte, so callers must pass at most 255 entries.
  out[kHeaderCount] = uint8_t(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (format == 0)
      WriteEntry0(out.data() + kHeaderSize + i * esize, entries[i]);
    else
      StoreU32(out.data() + kHeaderSize + i * esize, PackEntry(entries[i]));
  }
  return out;
}

int MakePackedTemplate(const uint8_t* src, size_t len, int count, std::vector<uint8_t>& dst) {
  uint8_t h[kHeaderSize];
  const int has = TemplateHeader(src, len, h);
  if (has < 0) return -1;
  // A template with a header in another form is not repacked: count comes back as given and dst is
  // left untouched.
  if (has && h[5] != 0) return count;
  const size_t off = has ? kHeaderSize : 0;
  if (count < 0) count = 0;
  // Never read beyond the source: a short source packs what it holds.
  const size_t fits = len > off ? (len - off) / kEntry0Size : 0;
  // The count comes from the caller rather than the header, cut to what the source holds and to
  // what the one-byte field can store.
  count = static_cast<int>(std::min<size_t>({size_t(count), fits, size_t(255)}));
  dst.assign(kHeaderSize + 4 * size_t(count), 0);
  std::memcpy(dst.data(), h, kHeaderSize);
  dst[kHeaderCount] = uint8_t(count);
  dst[5] = 1;
  const bool swap = h[6] != 0;
  for (int i = 0; i < count; ++i) {
    uint8_t e[kEntry0Size];
    std::memcpy(e, src + off + size_t(i) * kEntry0Size, kEntry0Size);
    if (swap) {
      Swap2(e);
      Swap2(e + 2);
      Swap2(e + 6);
      Swap4(e + 8);
    }
    StoreU32(dst.data() + kHeaderSize + 4 * size_t(i), PackEntry(ReadEntry0(e)));
  }
  // The copied header may carry the source's foreign mark, but the entries were swapped before
  // packing.
  dst[6] = 0;
  return count;
}

// Writes one header and the entries chosen from m, leaving their number in count. Returns 1, even
// when no entry was taken.
int BuildTemplate(const Minutia* m, int n, std::vector<uint8_t>& out, int& count, int format, int limit,
                  int consolidation, int height, int width) {
  const bool packed = format != 0;
  const size_t esize = packed ? kEntry1Size : kEntry0Size;
  // The capacity is kept a little under the limit: a limit of 100 gives 99 long entries or 95
  // packed ones. A limit out of range means the form's maximum.
  int lim;
  if (!packed)
    lim = (limit >= 1 && limit <= 255) ? limit - 1 : 255;
  else
    lim = (limit >= 1 && limit <= kMaxPackedEntries) ? limit - 5 : kMaxPackedEntries;
  // A packed limit below 5 goes negative, for example 3 - 5 = -2, and then yields a template with
  // no entries.
  if (lim < 0) lim = 0;
  std::vector<TemplateEntry> entries;
  auto entryOf = [](const Minutia& mi) {
    TemplateEntry e;
    e.x = mi.x;
    e.y = mi.y;
    e.kind = uint8_t(mi.kind);
    e.code = DirectionCode(mi.angle);
    e.direction = mi.angle;
    return e;
  };
  int i = 0;
  // Minutiae whose kind is not positive are passed over and take no room.
  for (; i < n && int(entries.size()) < lim; ++i)
    if (m[i].kind > 0) entries.push_back(entryOf(m[i]));
  // Top-up: with more minutiae than room, later ones may replace crowded
  // entries among the newest ones.
  bool reducedAll = false;
  for (int pass = 0; pass < 4 && i < n && int(entries.size()) >= lim && lim > 0; ++pass) {
    std::vector<TemplateEntry> fresh;
    for (; i < n && int(entries.size() + fresh.size()) < lim + 15; ++i)
      if (m[i].kind > 0) fresh.push_back(entryOf(m[i]));
    if (fresh.empty()) break;
    entries.insert(entries.end(), fresh.begin(), fresh.end());
    // The tail is the newest 15 entries: with 100 old and 15 fresh ones it is indices 100 to 114,
    // and with fewer fresh ones it reaches back into the old.
    const size_t tailStart = entries.size() > 15 ? entries.size() - 15 : 0;
    std::vector<TemplateEntry> tail(entries.begin() + long(tailStart), entries.end());
    const int kept = ReduceEntries(tail);
    entries.resize(tailStart);
    // ReduceEntries works in place and returns how many it kept; those are taken from the front of
    // tail.
    entries.insert(entries.end(), tail.begin(), tail.begin() + kept);
    if (int(entries.size()) > lim) entries.resize(size_t(lim));
    if (int(entries.size()) == lim && !reducedAll) {
      reducedAll = true;
      const int all = ReduceEntries(entries);
      entries.resize(size_t(std::max(0, all - 7)));
    }
    if (int(entries.size()) >= lim) break;
  }
  out.assign(kHeaderSize + esize * entries.size(), 0);
  out[0] = 'A';
  out[1] = 'P';
  out[2] = 'R';
  out[3] = '9';
  out[4] = 7;
  // Form 4 is written as plain form 1, since only one header is put out.
  out[5] = uint8_t(format == 4 ? 1 : format);
  out[6] = 0;
  out[7] = uint8_t(consolidation);
  out[10] = 255;
  out[kHeaderCount] = uint8_t(entries.size());
  out[kHeaderMark12] = 1;
  // Rounded up to units of four pixels: a height of 362 gives 91. Sizes up to 1020 fit the byte.
  out[kHeaderRows] = uint8_t((height + 3) / 4);
  out[kHeaderColumns] = uint8_t((width + 3) / 4);
  out[kHeaderVariant] = '3';
  for (size_t k = 0; k < entries.size(); ++k) {
    if (packed)
      StoreU32(out.data() + kHeaderSize + 4 * k, PackEntry(entries[k]));
    else
      WriteEntry0(out.data() + kHeaderSize + kEntry0Size * k, entries[k]);
  }
  count = int(entries.size());
  return 1;
}

}  // namespace ma
