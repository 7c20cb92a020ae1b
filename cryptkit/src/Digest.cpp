// Message digests: MD2 and SHA-0 written here (OpenSSL 3 has neither), MD4,
// MD5 and SHA-1 through OpenSSL's digest layer; the digest component; the
// password-based derivation.
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "CryptCore.h"
#include "Trace.h"

// Computes message digests and derives bytes from a password. Digest chooses by mechanism between
// the MD2 and SHA-0 contexts kept in its State and an OpenSSL context, and the same choice is made
// again in Init, Update and Final. Init therefore has to come first, since the other two go by the
// mechanism it stored. HashImpl wraps one Digest, enforces that order with mInit and adds a layer
// to the errors it throws. DeriveStep stands apart and runs its own chain of MD5 calls.
TRACE_MODULE("Hash");

namespace ck {

// ---- MD2 (RFC 1319) ---------------------------------------------------------
namespace {
const uint8_t kMd2S[256] = {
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

// The state is three runs of 16 bytes: the running hash, the block, and the two XORed. Each of the
// 18 passes over all 48 bytes carries t from byte to byte, so every byte depends on the one before
// it, and t goes on into the next pass.
void Md2Block(Md2Ctx& c, const uint8_t* block) {
  for (int i = 0; i < 16; ++i) {
    c.state[16 + i] = block[i];
    c.state[32 + i] = uint8_t(c.state[16 + i] ^ c.state[i]);
  }
  uint8_t t = 0;
  for (int j = 0; j < 18; ++j) {
    for (int k = 0; k < 48; ++k) t = c.state[k] ^= kMd2S[t];
    t = uint8_t(t + j);
  }
  // The checksum chains across blocks by starting from the last byte the previous block left, so
  // the blocks must arrive in order.
  uint8_t l = c.checksum[15];
  for (int i = 0; i < 16; ++i) l = c.checksum[i] ^= kMd2S[block[i] ^ l];
}
}  // namespace

void Md2Init(Md2Ctx& c) { std::memset(&c, 0, sizeof c); }

void Md2Update(Md2Ctx& c, const uint8_t* data, size_t size) {
  while (size) {
    size_t n = std::min<size_t>(16 - c.used, size);
    std::memcpy(c.buffer + c.used, data, n);
    c.used += uint32_t(n);
    data += n;
    size -= n;
    if (c.used == 16) {
      Md2Block(c, c.buffer);
      c.used = 0;
    }
  }
}

void Md2Final(Md2Ctx& c, uint8_t out[16]) {
  // Md2Update empties a full buffer at once, so used is 0 to 15 here and there are 1 to 16 bytes
  // of padding, each holding the count. After 3 bytes of data come 13 bytes of value 13; after a
  // full block, 16 of value 16.
  uint8_t pad = uint8_t(16 - c.used);
  uint8_t padding[16];
  std::memset(padding, pad, sizeof padding);
  Md2Update(c, padding, pad);
  uint8_t sum[16];
  // The checksum itself is the last block. It is copied out first because Md2Block rewrites
  // c.checksum while reading its input.
  std::memcpy(sum, c.checksum, 16);
  Md2Block(c, sum);
  std::memcpy(out, c.state, 16);
  OPENSSL_cleanse(&c, sizeof c);
}

// ---- SHA-0 (FIPS 180): SHA-1 without the rotation in the schedule ----------
namespace {
inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void Sha0Block(Sha0Ctx& c, const uint8_t* p) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i)
    w[i] =
        uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
  for (int i = 16; i < 80; ++i) w[i] = w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16];
  uint32_t a = c.h[0], b = c.h[1], cc = c.h[2], d = c.h[3], e = c.h[4];
  // Four rounds of twenty steps, each without a branch in its loop.
  auto step = [&](uint32_t f, uint32_t k, uint32_t wi) {
    // The new value is computed before the shifting, which overwrites e and the rest. The caller
    // evaluates f from the old b, cc and d before the step begins.
    uint32_t t = Rol(a, 5) + f + e + k + wi;
    e = d;
    d = cc;
    cc = Rol(b, 30);
    b = a;
    a = t;
  };
  for (int i = 0; i < 20; ++i) step((b & cc) | (~b & d), 0x5A827999, w[i]);
  for (int i = 20; i < 40; ++i) step(b ^ cc ^ d, 0x6ED9EBA1, w[i]);
  for (int i = 40; i < 60; ++i) step((b & cc) | (b & d) | (cc & d), 0x8F1BBCDC, w[i]);
  for (int i = 60; i < 80; ++i) step(b ^ cc ^ d, 0xCA62C1D6, w[i]);
  c.h[0] += a;
  c.h[1] += b;
  c.h[2] += cc;
  c.h[3] += d;
  c.h[4] += e;
}
}  // namespace

void Sha0Init(Sha0Ctx& c) {
  std::memset(&c, 0, sizeof c);
  c.h[0] = 0x67452301;
  c.h[1] = 0xEFCDAB89;
  c.h[2] = 0x98BADCFE;
  c.h[3] = 0x10325476;
  c.h[4] = 0xC3D2E1F0;
}

void Sha0Update(Sha0Ctx& c, const uint8_t* data, size_t size) {
  c.length += uint64_t(size);
  // Tops up a partial block first, then hashes whole blocks straight from the input and keeps the
  // tail. With 60 bytes held and 100 arriving, 4 complete the block, 64 are hashed directly and 32
  // stay in the buffer.
  if (c.used) {
    size_t n = std::min<size_t>(64 - c.used, size);
    std::memcpy(c.buffer + c.used, data, n);
    c.used += uint32_t(n);
    data += n;
    size -= n;
    if (c.used < 64) return;
    Sha0Block(c, c.buffer);
    c.used = 0;
  }
  while (size >= 64) {
    Sha0Block(c, data);
    data += 64;
    size -= 64;
  }
  std::memcpy(c.buffer, data, size);
  c.used = uint32_t(size);
}

void Sha0Final(Sha0Ctx& c, uint8_t out[20]) {
  // Taken before the padding, which passes through Sha0Update and so adds to c.length.
  uint64_t bits = c.length * 8;
  uint8_t pad[72] = {0x80};
  // Pads to 56 bytes modulo 64, leaving room for the 8-byte length. With 3 bytes held it adds 53;
  // with 60 held it adds 60, spilling into another block. The largest case is 64, within pad.
  size_t padLen = (c.used < 56) ? 56 - c.used : 120 - c.used;
  Sha0Update(c, pad, padLen);
  uint8_t len[8];
  for (int i = 0; i < 8; ++i) len[i] = uint8_t(bits >> (56 - 8 * i));
  Sha0Update(c, len, 8);
  for (int i = 0; i < 5; ++i) {
    out[4 * i] = uint8_t(c.h[i] >> 24);
    out[4 * i + 1] = uint8_t(c.h[i] >> 16);
    out[4 * i + 2] = uint8_t(c.h[i] >> 8);
    out[4 * i + 3] = uint8_t(c.h[i]);
  }
  OPENSSL_cleanse(&c, sizeof c);
}

// ---- Digest -----------------------------------------------------------------
struct Digest::State {
  uint32_t mech = 0;
  EVP_MD_CTX* ctx = nullptr;
  Md2Ctx md2;
  Sha0Ctx sha0;
  ~State() {
    EVP_MD_CTX_free(ctx);
    OPENSSL_cleanse(&md2, sizeof md2);
    OPENSSL_cleanse(&sha0, sizeof sha0);
  }
};

Digest::Digest() : mp(new State) {}
Digest::~Digest() = default;

bool Digest::IsDigestMech(uint32_t mech) {
  return mech == MECH_MD2 || mech == MECH_MD4 || mech == MECH_MD5 || mech == MECH_SHA || mech == MECH_SHA1;
}

// MECH_SHA is SHA-0 and MECH_SHA1 is SHA-1, both 20 bytes. Every other value gives 16, even one
// that is no digest, so test it with IsDigestMech first.
uint32_t Digest::Size(uint32_t mech) { return (mech == MECH_SHA || mech == MECH_SHA1) ? 20 : 16; }

void Digest::Init(uint32_t mech) {
  const EVP_MD* md = nullptr;
  switch (mech) {
    case MECH_MD2:
      Md2Init(mp->md2);
      break;
    case MECH_SHA:
      Sha0Init(mp->sha0);
      break;
    case MECH_MD4:
      EnsureProviders();
      md = EVP_md4();
      break;
    case MECH_MD5:
      md = EVP_md5();
      break;
    case MECH_SHA1:
      md = EVP_sha1();
      break;
    default:
      Throw(ERROR_CRYPTO_MECH_UNSUPPORTED);
  }
  // A null md means MD2 or SHA-0, which need no OpenSSL context. The context is created on first
  // use and reused by later Init calls.
  if (md) {
    EnsureProviders();
    if (!mp->ctx) mp->ctx = EVP_MD_CTX_new();
    if (!mp->ctx || EVP_DigestInit_ex(mp->ctx, md, nullptr) != 1) {
      ClearLibraryErrors();
      Throw(ERROR_CRYPTO_MECH_UNSUPPORTED);
    }
  }
  // Stored last, so after a failed Init the State still names the earlier mechanism although its
  // OpenSSL context may have been disturbed.
  mp->mech = mech;
}

void Digest::Update(const uint8_t* data, size_t size) {
  if (!size) return;
  switch (mp->mech) {
    case MECH_MD2:
      Md2Update(mp->md2, data, size);
      break;
    case MECH_SHA:
      Sha0Update(mp->sha0, data, size);
      break;
    default:
      EVP_DigestUpdate(mp->ctx, data, size);
  }
}

Binary Digest::Final() {
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  switch (mp->mech) {
    case MECH_MD2:
      Md2Final(mp->md2, out);
      n = 16;
      break;
    case MECH_SHA:
      Sha0Final(mp->sha0, out);
      n = 20;
      break;
    default:
      EVP_DigestFinal_ex(mp->ctx, out, &n);
  }
  return Binary(out, n);
}

Binary Digest::Of(uint32_t mech, const uint8_t* data, size_t size) {
  Digest d;
  d.Init(mech);
  d.Update(data, size);
  return d.Final();
}

// ---- the digest component ---------------------------------------------------
void HashImpl::Init(uint32_t mech) {
  if (!Digest::IsDigestMech(mech)) {
    // A digest in progress stays in progress.
    Error e = MakeError(ERROR_CRYPTO_MECH_UNSUPPORTED);
    AddLayer(e, ERROR_CRYPTO_DIGEST_INIT);
    throw e;
  }
  try {
    mDigest.Init(mech);
  } catch (Error& e) {
    // The failed attempt may have reset the running digest, so it cannot be continued, and callers
    // must call Init again.
    mInit = false;
    AddLayer(e, ERROR_CRYPTO_DIGEST_INIT);
    throw;
  }
  mInit = true;
}

void HashImpl::Update(const Binary& data) {
  if (!mInit) {
    Error e = MakeError(ERROR_CRYPTO_DIGEST_NOT_INIT);
    AddLayer(e, ERROR_CRYPTO_DIGEST_UPDATE);
    throw e;
  }
  mDigest.Update(data.GetBegin(), data.GetSize());
}

Binary HashImpl::Final() {
  if (!mInit) {
    Error e = MakeError(ERROR_CRYPTO_DIGEST_NOT_INIT);
    AddLayer(e, ERROR_CRYPTO_DIGEST_FINAL);
    throw e;
  }
  // Cleared before the digest is finished, so a second Final or a late Update reports
  // ERROR_CRYPTO_DIGEST_NOT_INIT even if this one throws.
  mInit = false;
  return mDigest.Final();
}

// ---- derivation -------------------------------------------------------------
Binary DeriveSalt() {
  // Every byte feeds into what is derived with this salt, so changing one means earlier results
  // can no longer be reproduced.
  static const uint8_t kSalt[16] = {0x5b, 0xe0, 0x7c, 0x3a, 0x91, 0xd2, 0x4f, 0x68,
                                    0xa0, 0xc3, 0xe7, 0x1b, 0x29, 0xf4, 0xd8, 0x56};
  return Binary(kSalt, sizeof kSalt);
}

// Hashes salt then password, runs 1000 rounds over password then previous digest, and finally
// produces one byte per further digest. For a count of 8 that makes 1 + 1000 + 8 MD5 runs. The
// order of the inputs and the round count are part of the result. A count of zero or less gives an
// empty result.
Binary DeriveStep(const Binary& password, const Binary& salt, int32_t count) {
  TRACE_SCOPE(3, "DeriveStep");
  uint8_t d[16];
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  auto md5 = [&](const uint8_t* a, size_t an, const uint8_t* b, size_t bn) {
    unsigned int n = 0;
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    if (an) EVP_DigestUpdate(ctx, a, an);
    if (bn) EVP_DigestUpdate(ctx, b, bn);
    EVP_DigestFinal_ex(ctx, d, &n);
  };
  uint8_t prev[16];
  md5(salt.GetBegin(), salt.GetSize(), password.GetBegin(), password.GetSize());
  for (int i = 0; i < 1000; ++i) {
    std::memcpy(prev, d, 16);
    md5(password.GetBegin(), password.GetSize(), prev, 16);
  }
  Binary out;
  if (count > 0) {
    out.SetSize(uint32_t(count), false);
    uint8_t* p = out.GetWritable();
    for (int32_t i = 0; i < count; ++i) {
      std::memcpy(prev, d, 16);
      md5(prev, 16, nullptr, 0);
      // Each output byte comes from its own digest in the chain, so a shorter result is the
      // beginning of a longer one for the same password and salt.
      p[i] = d[11];
    }
  }
  OPENSSL_cleanse(d, sizeof d);
  OPENSSL_cleanse(prev, sizeof prev);
  EVP_MD_CTX_free(ctx);
  return out;
}

}  // namespace ck
