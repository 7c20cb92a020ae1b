// Crypto speed: SHA-1 and DES-CBC over 1 MB, RSA-512 signing, and the own
// MD2 and SHA-0 beside reference points (a plain RFC-style MD2 loop, and
// OpenSSL's SHA-1, which does the same work as SHA-0 plus one rotate).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "CryptCore.h"

namespace {

// RefMd2 looks this table up with a byte as the index, so each index must stay within 0 to 255.
const uint8_t kRefS[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,   243,
    192, 199, 115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212, 224, 22,
    103, 66,  111, 24,  138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160, 251, 245, 142,
    187, 47,  238, 122, 169, 104, 121, 145, 21,  178, 7,   63,  148, 194, 16,  137, 11,  34,  95,  33,
    128, 127, 93,  154, 90,  144, 50,  39,  53,  62,  204, 231, 191, 247, 151, 3,   255, 25,  48,  179,
    72,  165, 181, 209, 215, 94,  146, 42,  172, 86,  170, 198, 79,  184, 56,  210, 150, 164, 125, 182,
    118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,  100, 113, 135, 32,  134, 91,  207, 101,
    230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246, 28,  70,  97,  105, 52,  64,  126, 15,
    85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249, 206, 186, 197, 234, 38,  44,  83,  13,  110,
    133, 40,  132, 9,   211, 223, 205, 244, 65,  129, 77,  82,  106, 220, 55,  200, 108, 193, 171, 250,
    36,  225, 123, 8,   12,  189, 177, 74,  120, 136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254,
    59,  0,   29,  57,  242, 239, 183, 14,  102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,
    49,  68,  80,  180, 143, 237, 31,  26,  219, 153, 141, 51,  159, 17,  131, 20};

// Filled on the first call and shared by the benchmarks over 1 MB, so that their figures come from
// the same bytes. The pattern depends on the index alone: byte 0 is 7, byte 1 is 138, and byte 2
// is 269 cut to 13.
const std::vector<uint8_t>& Megabyte() {
  static std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(1 << 20);
    for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(i * 131 + 7);
    return d;
  }();
  return data;
}

// Shared body of the digest benchmarks: each iteration hashes the whole buffer in one call.
// Reporting the bytes gives a throughput that can be set beside the reference loops, which count
// theirs the same way.
void Digest(benchmark::State& state, uint32_t mech) {
  const auto& d = Megabyte();
  for (auto _ : state) benchmark::DoNotOptimize(ck::Digest::Of(mech, d.data(), d.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}
void BM_Sha1_1MB(benchmark::State& s) { Digest(s, ck::MECH_SHA1); }
void BM_Sha0_1MB(benchmark::State& s) { Digest(s, ck::MECH_SHA); }
void BM_Md2_1MB(benchmark::State& s) { Digest(s, ck::MECH_MD2); }

// RFC 1319's reference transform, written as plainly as the RFC does.
void RefMd2(const uint8_t* in, size_t n, uint8_t out[16]) {
  uint8_t state[16] = {}, checksum[16] = {}, x[48];
  // Takes one 16-byte block into state and checksum, which it captures by reference and which
  // therefore carry over from block to block. x is scratch space, refilled on each call with the
  // state, the block and the XOR of the two.
  auto transform = [&](const uint8_t* block) {
    memcpy(x, state, 16);
    memcpy(x + 16, block, 16);
    for (int i = 0; i < 16; i++) x[i + 32] = state[i] ^ block[i];
    unsigned t = 0;
    for (int i = 0; i < 18; i++) {
      // The byte just written becomes the next table index, so each byte depends on all those
      // before it and the loop cannot be reordered.
      for (int j = 0; j < 48; j++) t = x[j] ^= kRefS[t];
      // The mask brings the sum back to a byte before it is an index again: t = 250 in round 17
      // gives 267, hence 11.
      t = (t + i) & 0xff;
    }
    memcpy(state, x, 16);
    // The checksum chain starts from its own last byte, left there by the previous block.
    t = checksum[15];
    for (int i = 0; i < 16; i++) t = checksum[i] ^= kRefS[block[i] ^ t];
  };
  // Whole blocks first, then a padding block that is added even when nothing is left over. For n =
  // 20, full is 16 and rest is 4, so twelve bytes of value 12 follow. For the 1 MB buffer rest is
  // 0 and the last block is sixteen bytes of 16.
  size_t full = n / 16 * 16;
  for (size_t i = 0; i < full; i += 16) transform(in + i);
  uint8_t last[16];
  size_t rest = n - full;
  memcpy(last, in + full, rest);
  memset(last + rest, int(16 - rest), 16 - rest);
  transform(last);
  // The checksum goes in as a final block, through a copy, because transform updates checksum
  // while it reads its input.
  uint8_t sum[16];
  memcpy(sum, checksum, 16);
  transform(sum);
  memcpy(out, state, 16);
}
void BM_Md2Reference_1MB(benchmark::State& state) {
  const auto& d = Megabyte();
  uint8_t out[16];
  for (auto _ : state) {
    RefMd2(d.data(), d.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

// RFC 3174's reference SHA-1 block loop (compression only: the work per
// byte of SHA-0 and SHA-1 is the same but for one rotate).
inline uint32_t RefRol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
// Reads blocks * 64 bytes from p and updates h in place. It adds no padding and no length, so h
// ends as a chaining value and not as a finished digest.
void RefSha1Blocks(const uint8_t* p, size_t blocks, uint32_t h[5]) {
  const uint32_t K[] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
  for (size_t blk = 0; blk < blocks; ++blk, p += 64) {
    uint32_t W[80];
    for (int t = 0; t < 16; t++)
      W[t] = uint32_t(p[t * 4]) << 24 | uint32_t(p[t * 4 + 1]) << 16 | uint32_t(p[t * 4 + 2]) << 8 |
             p[t * 4 + 3];
    // Each word comes from four earlier ones, for t = 16 the words 13, 8, 2 and 0. The rotate by 1
    // is the step that SHA-0 lacks.
    for (int t = 16; t < 80; t++) W[t] = RefRol(W[t - 3] ^ W[t - 8] ^ W[t - 14] ^ W[t - 16], 1);
    uint32_t A = h[0], B = h[1], C = h[2], D = h[3], E = h[4], temp;
    // The four loops of 20 rounds differ only in their mixing function and constant. This one lets
    // B choose, bit by bit, between C and D.
    for (int t = 0; t < 20; t++) {
      temp = RefRol(A, 5) + ((B & C) | ((~B) & D)) + E + W[t] + K[0];
      E = D;
      D = C;
      C = RefRol(B, 30);
      B = A;
      A = temp;
    }
    for (int t = 20; t < 40; t++) {
      temp = RefRol(A, 5) + (B ^ C ^ D) + E + W[t] + K[1];
      E = D;
      D = C;
      C = RefRol(B, 30);
      B = A;
      A = temp;
    }
    for (int t = 40; t < 60; t++) {
      // Majority of B, C and D in each bit.
      temp = RefRol(A, 5) + ((B & C) | (B & D) | (C & D)) + E + W[t] + K[2];
      E = D;
      D = C;
      C = RefRol(B, 30);
      B = A;
      A = temp;
    }
    for (int t = 60; t < 80; t++) {
      temp = RefRol(A, 5) + (B ^ C ^ D) + E + W[t] + K[3];
      E = D;
      D = C;
      C = RefRol(B, 30);
      B = A;
      A = temp;
    }
    // The sums wrap modulo 2^32, as the algorithm requires, and form the start values of the next
    // block.
    h[0] += A;
    h[1] += B;
    h[2] += C;
    h[3] += D;
    h[4] += E;
  }
}
void BM_Sha1Reference_1MB(benchmark::State& state) {
  const auto& d = Megabyte();
  for (auto _ : state) {
    // Reset in each iteration, so that every pass does the same work from SHA-1's standard start
    // values. The buffer is exactly 16,384 blocks, so the division by 64 drops nothing.
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    RefSha1Blocks(d.data(), d.size() / 64, h);
    benchmark::DoNotOptimize(h);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

// The key, the input copy and the IV are made before the loop, so only Encrypt is timed. The IV
// has 8 bytes, the block size of DES.
void BM_DesCbc_1MB(benchmark::State& state) {
  ck::SymKeyPtr key = ck::SymmetricKeyFactory().DeriveKey(ck::MECH_DES_GEN, Binary("pw", 2), 56);
  Binary data(Megabyte().data(), uint32_t(Megabyte().size()));
  Binary iv("12345678", 8);
  for (auto _ : state) benchmark::DoNotOptimize(key->Encrypt(data, ck::MECH_DES_CBC, iv));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.GetSize()));
}

// The key pair is generated once, outside the timed loop. The input is only 23 bytes long, so the
// figure is a time per signature and no throughput is reported.
void BM_Rsa512Sign(benchmark::State& state) {
  ck::AsymKeyPtr pub, priv;
  ck::AsymmetricKeyFactory().GenerateKey(ck::MECH_RSA_GEN, 512, pub, priv);
  Binary data("a short message to sign", 23);
  for (auto _ : state) benchmark::DoNotOptimize(priv->Sign(data, ck::MECH_SHA1_RSA));
}

}  // namespace

// Benchmarks run in the order they are registered, which puts each reference loop next to the
// digests it is compared with.
BENCHMARK(BM_Sha1_1MB);
BENCHMARK(BM_Sha0_1MB);
BENCHMARK(BM_Sha1Reference_1MB);
BENCHMARK(BM_Md2_1MB);
BENCHMARK(BM_Md2Reference_1MB);
BENCHMARK(BM_DesCbc_1MB);
BENCHMARK(BM_Rsa512Sign);
BENCHMARK_MAIN();
