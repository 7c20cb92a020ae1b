#pragma once
// One input through every reader of library templates: the first byte picks
// the entry count (byte - 8, so negative counts are reached too), the rest is
// the template. The reader, the size rule, packing, byte-order conversion,
// the mark drawing and the matcher (either side) must never read outside the
// template; what the reader returns must match what it says it read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "matchalg/library.h"
#include "matchalg/matcher.h"
#include "matchalg/template.h"

namespace templatefuzz {

// A plausible 30-entry packed template to match fuzzed templates against.
inline const std::vector<uint8_t>& Reference() {
  static const std::vector<uint8_t> ref = [] {
    std::vector<ma::TemplateEntry> e;
    for (int i = 0; i < 30; ++i) {
      ma::TemplateEntry m;
      m.x = int16_t(20 + (i * 37) % 300);
      m.y = int16_t(20 + (i * 53) % 300);
      m.kind = uint8_t(1 + i % 2);
      m.direction = float((i * 0.7) - 3.0);
      m.code = ma::DirectionCode(m.direction);
      e.push_back(m);
    }
    uint8_t h[ma::kHeaderSize];
    const uint8_t zero[20] = {};
    ma::TemplateHeader(zero, sizeof zero, h);
    ma::StartMatcher();
    return ma::WriteTemplate(h, 1, e);
  }();
  return ref;
}

// match off skips the matcher, the costly part, for runs that sweep the
// readers with many inputs.
inline void RunOne(const uint8_t* data, size_t size, bool match = true) {
  if (size < 1 || size > (1u << 16)) return;
  const int count = int(data[0]) - 8;
  // A private copy of exactly the template's bytes, so that a sanitizer sees
  // any read past its end.
  const std::vector<uint8_t> tmpl(data + 1, data + size);
  const uint8_t* t = tmpl.data();
  const size_t len = tmpl.size();

  ma::TemplateView view;
  const int n = ma::ReadTemplate(t, len, count, view);
  if (n < -1 || n > ma::kMaxTemplateEntries || (n >= 0 && view.entries.size() != size_t(n))) __builtin_trap();

  ma::TemplateSize(t, len, count);
  std::vector<uint8_t> packed;
  ma::MakePackedTemplate(t, len, count, packed);

  std::vector<uint8_t> swapped(tmpl);
  ma::ConvertByteOrder(swapped.data(), swapped.size(), count);
  if (len >= size_t(ma::kHeaderSize) && std::memcmp(t, "APR9", 4) == 0) {
    // With a header the entry form is fixed, so converting twice restores it.
    ma::ConvertByteOrder(swapped.data(), swapped.size(), count);
    if (swapped != tmpl) __builtin_trap();
  }

  static std::vector<uint8_t> image(size_t(96) * 80);
  ma::DrawMinutiaMarks(image.data(), 96, 80, t, len, count, 0);

  std::vector<uint8_t> reduced(tmpl);
  ma::ReduceTemplate(reduced.data(), reduced.size(), count);

  if (!match) return;
  const std::vector<uint8_t>& ref = Reference();
  ma::Verify(ref.data(), ref.size(), ref[11], t, len, count);
  ma::Verify(t, len, count, ref.data(), ref.size(), ref[11]);
  ma::LoadReference(t, len, count);
  ma::MatchAgainstReference(ref.data(), ref.size(), ref[11]);
}

}  // namespace templatefuzz
