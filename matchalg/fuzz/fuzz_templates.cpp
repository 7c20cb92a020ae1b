// libFuzzer target: arbitrary bytes as library templates through the
// readers, the size rule, packing and the matcher (both sides).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "matchalg/matcher.h"
#include "matchalg/template.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int count = int(data[0]) - 8;
  const uint8_t* t = data + 1;
  const size_t len = size - 1;
  std::vector<uint8_t> copy(t, t + len), packed;
  ma::TemplateSize(t, len, count);
  ma::MakePackedTemplate(t, len, count, packed);
  ma::ConvertByteOrder(copy.data(), copy.size(), count);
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
    return ma::WriteTemplate(h, 1, e);
  }();
  ma::Verify(ref.data(), ref.size(), ref[11], t, len, count);
  ma::Verify(t, len, count, ref.data(), ref.size(), ref[11]);
  std::vector<uint8_t> r(t, t + len);
  ma::ReduceTemplate(r.data(), r.size(), count);
  return 0;
}
