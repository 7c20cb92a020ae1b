// Bounded fuzzing in every test run: mutations of valid records go through
// every reader of external records (the body of the libFuzzer target), so the
// sanitizer builds catch any read past the data.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "../fuzz/records_body.h"

using namespace recordfuzz;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const Binary& b) {
  const uint8_t* p = static_cast<const uint8_t*>(b.GetBegin());
  return Bytes(p, p + b.GetSize());
}

MemoryProperties SampleBag() {
  MemoryProperties bag;
  bag.SetNumber("Count", 7);
  bag.SetString("Name", "finger");
  bag.SetString("Empty", "");
  bag.SetBinary("Blob", Binary("\x01\x02\x03\x04\x05", 5));
  return bag;
}

Error SampleError() {
  Error e(ERROR_ARCHIVE_END_OF_DATA, "End of data", false);
  e.AddLayer(ERROR_PROPERTY_DATA, "Bad record", true);
  e.AddLayer(ERROR_SAME_CODE, "Reading the passport");
  e.SetSuggestion("Enrol again");
  return e;
}

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  seeds.push_back(ToBytes(SampleError().Export()));
  seeds.push_back(ToBytes(Error(1, "x").Export()));
  seeds.push_back(ToBytes(SampleBag().Export()));
  // Every field kind of the data-driven reader, each behind its kind byte.
  Binary mixed;
  {
    WriteArchive w(mixed);
    w << uint8_t(FIELD_U16) << uint16_t(0x1234);
    w << uint8_t(FIELD_U32) << uint32_t(0xDEADBEEF);
    w << uint8_t(FIELD_U64) << uint64_t(0x0102030405060708ull);
    w << uint8_t(FIELD_STRING) << BaseString("text");
    w << uint8_t(FIELD_STRING) << BaseString();
    w << uint8_t(FIELD_BINARY) << Binary("abcdef", 6);
    w << uint8_t(FIELD_VALUE) << Value(uint32_t(5));
    w << uint8_t(FIELD_VALUE) << Value(BaseString("v"));
    w << uint8_t(FIELD_VALUE) << Value(Binary("\xff\x00", 2));
    w << uint8_t(FIELD_VALUE) << Value(UtcTime());
    w << uint8_t(FIELD_ERROR) << SampleError();
    w << uint8_t(FIELD_RAW) << uint32_t(3) << uint8_t(1) << uint8_t(2) << uint8_t(3);
    w << uint8_t(FIELD_BAG) << static_cast<const Properties&>(SampleBag());
  }
  seeds.push_back(ToBytes(mixed));
  return seeds;
}

// Lengths and counts a careless reader would trust.
constexpr uint32_t kCraftedWords[] = {0xFFFFFFFF, 0xFFFFFFFE, 0x80000000, 0x7FFFFFFF,
                                      0x00010000, 0x100,      9,          0};

void Mutate(Bytes& b, std::mt19937& rng) {
  const int edits = 1 + int(rng() % 4);
  for (int e = 0; e < edits && !b.empty(); ++e) {
    const size_t at = rng() % b.size();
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
        b.insert(b.begin() + long(at), uint8_t(rng()));
        break;
      case 4:
        b.erase(b.begin() + long(at));
        break;
      case 5: {  // a count or length word replaced by a crafted one
        const uint32_t w = kCraftedWords[rng() % std::size(kCraftedWords)];
        for (size_t i = 0; i < 4 && at + i < b.size(); ++i) b[at + i] = uint8_t(w >> (8 * i));
        break;
      }
      case 6: {  // a record cut short by a length one too large
        if (at + 4 > b.size()) break;
        uint32_t w;
        std::memcpy(&w, &b[at], 4);
        ++w;
        std::memcpy(&b[at], &w, 4);
        break;
      }
    }
  }
}

TEST(RecordMalformed, SeedsReadBack) {
  // The seeds must be valid records, or the mutations start from noise.
  const Bytes e = ToBytes(SampleError().Export());
  const Error back = Error::Import(Binary(e.data(), uint32_t(e.size())));
  EXPECT_EQ(back.GetLayerCount(), 3u);
  EXPECT_STREQ(back.GetSuggestion().c_str(), "Enrol again");
  const Bytes p = ToBytes(SampleBag().Export());
  MemoryProperties bag;
  bag.Import(Binary(p.data(), uint32_t(p.size())));
  EXPECT_TRUE(bag.IsSubsetOf(SampleBag(), true));
  EXPECT_TRUE(SampleBag().IsSubsetOf(bag, true));
}

TEST(RecordMalformed, MutatedRecordsFailCleanly) {
  std::mt19937 rng(20261212);
  const std::vector<Bytes> seeds = Seeds();
  for (const Bytes& s : seeds) RunOne(s.data(), s.size());
  for (int i = 0; i < 4000; ++i) {
    Bytes b;
    if (i % 10 == 0) {  // plain noise, sometimes behind a valid header
      b.resize(rng() % 64);
      for (uint8_t& c : b) c = uint8_t(rng());
      if (i % 20 == 0 && b.size() >= 4) std::memcpy(b.data(), seeds[0].data(), 4);
    } else {
      b = seeds[rng() % seeds.size()];
      Mutate(b, rng);
    }
    RunOne(b.data(), b.size());
  }
}

}  // namespace
