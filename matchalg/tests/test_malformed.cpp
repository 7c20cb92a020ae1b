// Bounded fuzzing in every test run: mutations of valid library templates go
// through every template reader and the matcher (the body of the libFuzzer
// target), so the sanitizer builds catch any read outside a template.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "../fuzz/templates_body.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<ma::TemplateEntry> Entries(std::mt19937& rng, int n) {
  std::vector<ma::TemplateEntry> e;
  for (int i = 0; i < n; ++i) {
    ma::TemplateEntry m;
    m.x = int16_t(10 + rng() % 380);
    m.y = int16_t(10 + rng() % 380);
    m.kind = uint8_t(1 + rng() % 2);
    m.attribute = uint8_t(rng() % 3);
    m.direction = float(int(rng() % 628) - 314) / 100.0f;
    m.code = ma::DirectionCode(m.direction);
    e.push_back(m);
  }
  return e;
}

// Fuzz input: count byte (count + 8), then the template.
Bytes Input(int count, const Bytes& t) {
  Bytes b{uint8_t(count + 8)};
  b.insert(b.end(), t.begin(), t.end());
  return b;
}

std::vector<Bytes> Seeds() {
  std::mt19937 rng(7);
  uint8_t h[ma::kHeaderSize];
  const uint8_t zero[ma::kHeaderSize] = {};
  ma::TemplateHeader(zero, sizeof zero, h);
  std::vector<Bytes> seeds;
  for (int format : {0, 1}) {
    for (int n : {1, 12, 40}) {
      const Bytes t = ma::WriteTemplate(h, format, Entries(rng, n));
      seeds.push_back(Input(n, t));
      seeds.push_back(Input(-1, t));                                           // as the header says
      seeds.push_back(Input(n, Bytes(t.begin() + ma::kHeaderSize, t.end())));  // headerless
      Bytes swapped = t;
      ma::ConvertByteOrder(swapped.data(), swapped.size(), n);
      seeds.push_back(Input(n, swapped));
      // Format 4: a second header in front of the packed entries.
      if (format == 1) {
        Bytes f4(t.begin(), t.begin() + ma::kHeaderSize);
        f4[5] = 4;
        f4.insert(f4.end(), t.begin(), t.end());
        seeds.push_back(Input(n, f4));
      }
    }
  }
  return seeds;
}

void Mutate(Bytes& b, std::mt19937& rng) {
  const int edits = 1 + int(rng() % 4);
  for (int e = 0; e < edits && b.size() > 1; ++e) {
    const size_t at = 1 + rng() % (b.size() - 1);
    switch (rng() % 7) {
      case 0:
        b[at] ^= uint8_t(1u << (rng() % 8));
        break;
      case 1:
        b.resize(at);
        break;  // truncate
      case 2:
        b[at] = uint8_t(rng());
        break;
      case 3:
        b[0] = uint8_t(rng());
        break;   // another count
      case 4: {  // header fields a reader must not trust: version, form, order, count
        static const size_t kField[] = {4, 5, 6, 11};
        static const uint8_t kValue[] = {0, 1, 2, 4, 5, 127, 128, 255};
        const size_t f = 1 + kField[rng() % 4];
        if (f < b.size()) b[f] = kValue[rng() % 8];
        break;
      }
      case 5:
        b.erase(b.begin() + long(at), b.begin() + long(std::min(b.size(), at + 1 + rng() % 8)));
        break;
      case 6:
        b.insert(b.begin() + long(at), 4, uint8_t(rng()));
        break;
    }
  }
}

TEST(TemplateMalformed, SeedsAreReadable) {
  // Mutations only reach deep when the seeds themselves read in full.
  for (const Bytes& s : Seeds()) {
    ma::TemplateView v;
    const int n = ma::ReadTemplate(s.data() + 1, s.size() - 1, int(s[0]) - 8, v);
    EXPECT_GT(n, 0);
  }
}

TEST(TemplateMalformed, MutatedTemplatesFailCleanly) {
  std::mt19937 rng(20261212);
  const std::vector<Bytes> seeds = Seeds();
  for (const Bytes& s : seeds) templatefuzz::RunOne(s.data(), s.size());
  // The largest template a header can announce, with counts around it; the
  // matcher is slow on it, so it sees only the whole one.
  uint8_t h[ma::kHeaderSize];
  const uint8_t zero[ma::kHeaderSize] = {};
  ma::TemplateHeader(zero, sizeof zero, h);
  const Bytes full = ma::WriteTemplate(h, 1, Entries(rng, 255));
  for (int count : {-8, -1, 0, 200, 247}) {
    Bytes b = Input(count, full);
    templatefuzz::RunOne(b.data(), b.size(), count == -1);
    b.resize(b.size() - 1 - rng() % 40);
    templatefuzz::RunOne(b.data(), b.size(), false);
  }
  // Every input through the readers; every eighth also through the matcher,
  // which dominates the time.
  for (int i = 0; i < 3000; ++i) {
    Bytes b;
    if (i % 10 == 0) {  // noise, half of it behind the magic
      b.resize(1 + rng() % 120);
      for (uint8_t& c : b) c = uint8_t(rng());
      if (i % 20 == 0 && b.size() >= 5) std::memcpy(b.data() + 1, "APR9", 4);
    } else {
      b = seeds[rng() % seeds.size()];
      Mutate(b, rng);
    }
    templatefuzz::RunOne(b.data(), b.size(), i % 8 == 0);
  }
}

}  // namespace
