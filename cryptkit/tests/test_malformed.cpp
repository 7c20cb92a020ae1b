// Bounded fuzzing in every test run: mutations of valid DER and key forms go
// through every reader of outside data (the body of the libFuzzer target).
#include <gtest/gtest.h>

#include <random>

#include "../fuzz/readers_body.h"
#include "ckt.h"

using namespace ck;
using ckt::Hex;

namespace {

// Collects valid inputs for the mutation loop: the two public and two private forms of one fresh
// 512-bit key, a nested DER sample and eight raw bytes. The key is new in each run, so the seeds
// differ between runs although the mutation generator starts from a constant.
std::vector<Binary> Seeds() {
  std::vector<Binary> seeds;
  AsymKeyPtr pub, priv;
  AsymmetricKeyFactory f;
  f.GenerateKey(MECH_RSA_GEN, 512, pub, priv);
  for (uint32_t fmt : {111u, 113u}) seeds.push_back(pub->Export(fmt));
  for (uint32_t fmt : {112u, 114u}) seeds.push_back(priv->Export(fmt));
  Asn1Writer inner;
  inner.WriteOid(0, false, 6, "1.2.840.113549.1.1.1");
  inner.WriteString(0, false, 12, 12, "name");
  inner.WriteString(0x80, false, 0, 30, "bmp");
  inner.WriteString(0, false, 19, 19, "Printable");
  inner.WriteObject(0, false, 4, Hex("00112233"));
  Asn1Writer outer;
  outer.WriteObject(0, true, 16, inner.GetEncoded());
  outer.WriteObject(0xA0, true, 3, inner.GetEncoded());
  seeds.push_back(outer.GetEncoded());
  seeds.push_back(Hex("0123456789abcdef"));
  return seeds;
}

TEST(CryptMalformed, MutatedInputsFailCleanly) {
  std::mt19937 rng(20261212);
  std::vector<Binary> seeds = Seeds();
  // Unmutated seeds go first, so a failure here cannot come from an edit.
  for (const Binary& s : seeds) cryptfuzz::RunOne(s.GetBegin(), s.GetSize());
  for (int i = 0; i < 4000; ++i) {
    const Binary& seed = seeds[rng() % seeds.size()];
    std::vector<uint8_t> b(seed.GetBegin(), seed.GetEnd());
    int edits = 1 + int(rng() % 4);
    // Truncating at 0 or erasing the last byte can empty the buffer. The check then ends the
    // edits, since rng() % b.size() would divide by zero, and RunOne still gets the empty input.
    for (int e = 0; e < edits && !b.empty(); ++e) {
      size_t at = rng() % b.size();
      switch (rng() % 6) {
        case 0:
          b[at] ^= uint8_t(1u << (rng() % 8));
          break;
        case 1:
          b.resize(at);
          break;  // truncate
        case 2:
          b[at] = uint8_t(0x80 | (rng() % 8));
          break;  // long-form length
        case 3:
          b[at] = 0xFF;
          break;
        case 4:
          b.insert(b.begin() + long(at), uint8_t(rng()));
          break;
        case 5:
          b.erase(b.begin() + long(at));
          break;
      }
    }
    cryptfuzz::RunOne(b.data(), b.size());
  }
}

}  // namespace
