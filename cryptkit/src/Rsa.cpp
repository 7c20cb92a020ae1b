// RSA keys, the null key pair, the asymmetric key factory, the binary and
// attribute-bag key forms, and the sign and verify operators.
#include <cstring>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include "CryptCore.h"
#include "Trace.h"

// Wraps OpenSSL RSA keys of exactly 512 bits, plus a pass-through null key, behind the AsymKey
// interface. The factory picks the key class from a mechanism, format or attribute bag, and RSA
// material of either kind ends in RsaKey::Adopt, which refuses any other modulus length. Streaming
// signatures go through DigestingOp: Init, any number of Updates, then one Final, which hands the
// digest or the buffered data to the key's Sign or Verify. Failures travel as Error objects, and
// the outer levels catch them, add their own code as a layer and throw again.
TRACE_MODULE("AsymRsa");

namespace ck {

namespace {

constexpr uint32_t kFormVersion = 0x00010000;
const char* const kKeyType = "_ATTR_KEY_TYPE";
const char* const kExportType = "_ATTR_KEY_EXPORT_TYPE";

// BN_clear_free wipes the number before releasing it, which matters because the same Bn type holds
// primes and private exponents as well as public values.
struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct RsaFree {
  void operator()(RSA* r) const { RSA_free(r); }
};
using RsaPtr = std::unique_ptr<RSA, RsaFree>;
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};

// Gives the big-endian bytes without leading zeros, so 65537 becomes 01 00 01. A null pointer and
// the number zero both give an empty Binary, so the two can't be told apart in the output.
Binary BnBytes(const BIGNUM* b) {
  Binary out;
  if (!b) return out;
  int n = BN_num_bytes(b);
  if (n > 0) {
    out.SetSize(uint32_t(n), false);
    BN_bn2bin(b, out.GetWritable());
  }
  return out;
}

// Inverse of BnBytes. An empty Binary reads as zero rather than failing, so range checks are left
// to the code that uses the number: BuildPrivate for p, q and e, and Adopt for the public
// exponent.
Bn BnFrom(const Binary& data) {
  BIGNUM* b = BN_bin2bn(data.GetBegin() ? data.GetBegin() : reinterpret_cast<const uint8_t*>(""),
                        int(data.GetSize()), nullptr);
  if (!b) Throw(ERROR_CRYPTO_BAD_KEY_FORMAT);
  return Bn(b);
}

// True only when both primes and all three CRT values are present. The private exponent d is not
// looked at, because the binary form doesn't carry it and the bag form may leave it out. The
// pointers are borrowed from r and must not be freed.
bool HasPrivate(const RSA* r) {
  const BIGNUM *p, *q, *dp, *dq, *qi;
  RSA_get0_factors(r, &p, &q);
  RSA_get0_crt_params(r, &dp, &dq, &qi);
  return p && q && dp && dq && qi;
}

// d = e^-1 mod (p-1)(q-1), as OpenSSL's own generator makes it, so that a key
// read back without d exports the same bytes it had; null when none exists.
Bn ComputeD(const BIGNUM* p, const BIGNUM* q, const BIGNUM* e) {
  // Worked example: p = 11 and q = 5 give phi = 10 * 4 = 40, and with e = 3 the result is d = 27,
  // since 3 * 27 = 81 = 2 * 40 + 1. With e = 5 there is no inverse, because 5 divides 40, and the
  // caller gets null.
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  Bn p1(BN_dup(p)), q1(BN_dup(q)), phi(BN_new()), d(BN_new());
  if (!ctx || !p1 || !q1 || !phi || !d) return nullptr;
  if (!BN_sub_word(p1.get(), 1) || !BN_sub_word(q1.get(), 1)) return nullptr;
  if (!BN_mul(phi.get(), p1.get(), q1.get(), ctx.get()) || BN_is_zero(phi.get())) return nullptr;
  BN_set_flags(d.get(), BN_FLG_CONSTTIME);
  if (!BN_mod_inverse(d.get(), e, phi.get(), ctx.get())) {
    // A missing inverse is an expected outcome here, so OpenSSL's error queue is emptied to keep a
    // stale entry from showing up in a later, unrelated call.
    ERR_clear_error();
    return nullptr;
  }
  return d;
}

// Builds a private key from its parts; computes n and d when absent. Throws
// ERROR_CRYPTO_BAD_KEY_FORMAT when the parts do not form a key.
RsaPtr BuildPrivate(Bn p, Bn q, Bn dp, Bn dq, Bn qi, Bn e, Bn n, Bn d) {
  // Zero, one and negative values are refused before any arithmetic. This also keeps phi in
  // ComputeD above zero, and it catches empty input fields, which BnFrom turned into zero.
  if (BN_cmp(p.get(), BN_value_one()) <= 0 || BN_cmp(q.get(), BN_value_one()) <= 0 ||
      BN_cmp(e.get(), BN_value_one()) <= 0)
    Throw(ERROR_CRYPTO_BAD_KEY_FORMAT);
  // A null n or d means "not supplied". Both must be computed before the release() calls below,
  // which leave p, q and e empty.
  if (!n) {
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    n.reset(BN_new());
    if (!ctx || !n || !BN_mul(n.get(), p.get(), q.get(), ctx.get())) Throw(ERROR_CRYPTO_BAD_KEY_FORMAT);
  }
  if (!d) {
    d = ComputeD(p.get(), q.get(), e.get());
    if (!d) Throw(ERROR_CRYPTO_BAD_KEY_FORMAT);
  }
  RsaPtr r(RSA_new());
  if (!r) Throw(ERROR_CRYPTO_BAD_KEY_FORMAT);
  // The RSA_set0 calls take ownership of the numbers, so each one is released from its Bn; keeping
  // it there as well would free it twice.
  RSA_set0_key(r.get(), n.release(), e.release(), d.release());
  RSA_set0_factors(r.get(), p.release(), q.release());
  RSA_set0_crt_params(r.get(), dp.release(), dq.release(), qi.release());
  // Parts that do not belong together would sign wrongly: refuse them here.
  if (RSA_check_key(r.get()) != 1) {
    ERR_clear_error();
    Throw(ERROR_CRYPTO_BAD_KEY_FORMAT);
  }
  return r;
}

// Writes little-endian and moves the caller's pointer on by four, so consecutive calls lay fields
// end to end. 0x00010000 comes out as 00 00 01 00.
void PutU32(uint8_t*& p, uint32_t v) {
  for (int i = 0; i < 4; ++i) *p++ = uint8_t(v >> (8 * i));
}
// The length prefix is two bytes, low byte first: 300 is written as 2C 01. Only 16 bits are
// stored, so the size must already be at most 0xFFFF, which WriteForm checks before it allocates.
void PutNumber(uint8_t*& p, const Binary& b) {
  *p++ = uint8_t(b.GetSize());
  *p++ = uint8_t(b.GetSize() >> 8);
  if (b.GetSize()) std::memcpy(p, b.GetBegin(), b.GetSize());
  p += b.GetSize();
}

// Lays out a 12-byte header of three 32-bit words, then each number with its 2-byte length. For a
// 64-byte modulus and e = 65537 the public form takes 12 + (2 + 64) + (2 + 3) = 83 bytes. The
// second header word combines the modulus size with the flag, for example 0x40000000 | 64 =
// 0x40000040. The order of the numbers is the format: ReadForm returns them by position, with no
// names.
Binary WriteForm(uint32_t flag, uint32_t third, uint32_t modulusBytes, const std::vector<Binary>& numbers) {
  uint32_t total = 12;
  for (const Binary& b : numbers) {
    if (b.GetSize() > 0xFFFF) Throw(ERROR_CRYPTO_RSA_EXPORT);
    total += 2 + b.GetSize();
  }
  Binary out;
  out.SetSize(total, false);
  out.Set(0);
  uint8_t* p = out.GetWritable();
  PutU32(p, kFormVersion);
  PutU32(p, modulusBytes | flag);
  PutU32(p, third);
  for (const Binary& b : numbers) PutNumber(p, b);
  TRACE_ASSERT(p == out.GetEnd());
  return out;
}

// Reads `count` length-prefixed numbers after the 12-byte header. Each needs
// its 2-byte prefix and its bytes inside the input; the last may end exactly
// at the end (so short numbers such as e = 3 are read back).
std::vector<Binary> ReadForm(const Binary& in, int count, const char* name) {
  const uint8_t* p = in.GetBegin();
  const uint8_t* end = in.GetEnd();
  // The size test comes first so that the four version bytes are never read from a shorter or
  // empty input. Of the three header words only this one is compared; the other two are stepped
  // over.
  if (in.GetSize() < 4 || (p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24) != kFormVersion) {
    TRACE(2, "%s error, bad format version", name);
    Throw(ERROR_CRYPTO_BAD_KEY_FORMAT);
  }
  std::vector<Binary> out;
  if (in.GetSize() < 12) {
    TRACE(2, "BinaryToRSAPublicKey error, input block too short");
    Throw(ERROR_CRYPTO_BAD_KEY_FORMAT);
  }
  p += 12;
  for (int i = 0; i < count; ++i) {
    // Compares the bytes left rather than computing p + 2 or p + len, which could point beyond the
    // buffer when the input is cut short.
    if (end - p < 2) {
      TRACE(2, "BinaryToRSAPublicKey error, input block too short");
      Throw(ERROR_CRYPTO_BAD_KEY_FORMAT);
    }
    size_t len = size_t(p[0]) | size_t(p[1]) << 8;
    p += 2;
    if (size_t(end - p) < len) {
      TRACE(2, "BinaryToRSAPublicKey error, input block too short");
      Throw(ERROR_CRYPTO_BAD_KEY_FORMAT);
    }
    out.emplace_back(p, uint32_t(len));
    p += len;
  }
  TRACE_ASSERT(p == end);
  return out;
}

// Expects the modulus first and the public exponent second, the order RSAPublicKeyToBinary writes.
// Length and exponent are checked later, when RsaKey::Adopt takes the key.
RsaPtr BinaryToRSAPublicKey(const Binary& in) {
  TRACE(2, "-> BinaryToRSAPublicKey");
  std::vector<Binary> v = ReadForm(in, 2, "BinaryToRSAPublicKey");
  Bn n = BnFrom(v[0]), e = BnFrom(v[1]);
  RsaPtr r(RSA_new());
  if (!r) Throw(ERROR_CRYPTO_BAD_KEY_FORMAT);
  RSA_set0_key(r.get(), n.release(), e.release(), nullptr);
  TRACE(2, "<- BinaryToRSAPublicKey");
  return r;
}

RsaPtr BinaryToRSAPrivateKey(const Binary& in) {
  TRACE(2, "-> BinaryToRSAPrivateKey");
  std::vector<Binary> v = ReadForm(in, 6, "BinaryToRSAPrivateKey");
  // The order is p, q, dp, dq, qi, e, matching RSAPrivateKeyToBinary. The form has neither n nor
  // d, so both are passed as null and BuildPrivate derives them.
  RsaPtr r = BuildPrivate(BnFrom(v[0]), BnFrom(v[1]), BnFrom(v[2]), BnFrom(v[3]), BnFrom(v[4]), BnFrom(v[5]),
                          nullptr, nullptr);
  TRACE(2, "<- BinaryToRSAPrivateKey");
  return r;
}

uint32_t ModulusBytes(const RSA* r) { return uint32_t(RSA_size(r)); }

Binary RSAPublicKeyToBinary(const RSA* r) {
  TRACE(2, "-> RSAPublicKeyToBinary");
  const BIGNUM *n, *e;
  RSA_get0_key(r, &n, &e, nullptr);
  Binary out = WriteForm(0x40000000, 5, ModulusBytes(r), {BnBytes(n), BnBytes(e)});
  TRACE(2, "<- RSAPublicKeyToBinary");
  return out;
}

Binary RSAPrivateKeyToBinary(const RSA* r) {
  TRACE(2, "-> RSAPrivateKeyToBinary");
  if (!HasPrivate(r)) Throw(ERROR_CRYPTO_RSA_EXPORT);
  const BIGNUM *n, *e, *p, *q, *dp, *dq, *qi;
  RSA_get0_key(r, &n, &e, nullptr);
  RSA_get0_factors(r, &p, &q);
  RSA_get0_crt_params(r, &dp, &dq, &qi);
  // With five 32-byte numbers and e = 65537 this gives 12 + 5 * 34 + 5 = 187 bytes. Changing the
  // order here means changing BinaryToRSAPrivateKey as well.
  Binary out = WriteForm(0x80000000, 250, ModulusBytes(r),
                         {BnBytes(p), BnBytes(q), BnBytes(dp), BnBytes(dq), BnBytes(qi), BnBytes(e)});
  TRACE(2, "<- RSAPrivateKeyToBinary");
  return out;
}

MemoryProperties RSAPublicKeyToMemoryProperties(const RSA* r) {
  TRACE(2, "-> RSAPublicKeyToMemoryProperties");
  const BIGNUM *n, *e;
  RSA_get0_key(r, &n, &e, nullptr);
  MemoryProperties bag;
  // ImportAttr selects the reader by this number: 1 leads to the public one, and any other value,
  // such as the 2 written for private keys, to the private one.
  bag.SetNumber(kKeyType, 1);
  bag.SetNumber(kExportType, 101);
  bag.SetBinary("ATTR_MODULUS", BnBytes(n));
  bag.SetBinary("ATTR_PUBLIC_EXPONENT", BnBytes(e));
  TRACE(2, "<- RSAPublicKeyToMemoryProperties");
  return bag;
}

MemoryProperties RSAPrivateKeyToMemoryProperties(const RSA* r) {
  TRACE(2, "-> RSAPrivateKeyToMemoryProperties");
  if (!HasPrivate(r)) Throw(ERROR_CRYPTO_RSA_EXPORT);
  const BIGNUM *n, *e, *d, *p, *q, *dp, *dq, *qi;
  RSA_get0_key(r, &n, &e, &d);
  RSA_get0_factors(r, &p, &q);
  RSA_get0_crt_params(r, &dp, &dq, &qi);
  MemoryProperties bag;
  bag.SetNumber(kKeyType, 2);
  bag.SetNumber(kExportType, 101);
  bag.SetBinary("ATTR_PRIME_1", BnBytes(p));
  bag.SetBinary("ATTR_PRIME_2", BnBytes(q));
  if (d) bag.SetBinary("ATTR_PRIVATE_EXPONENT", BnBytes(d));
  bag.SetBinary("ATTR_EXPONENT_1", BnBytes(dp));
  bag.SetBinary("ATTR_EXPONENT_2", BnBytes(dq));
  bag.SetBinary("ATTR_COEFFICIENT", BnBytes(qi));
  bag.SetBinary("ATTR_PUBLIC_EXPONENT", BnBytes(e));
  bag.SetBinary("ATTR_MODULUS", BnBytes(n));
  TRACE(2, "<- RSAPrivateKeyToMemoryProperties");
  return bag;
}

RsaPtr MemoryPropertiesToRSAPublicKey(const Properties& bag) {
  TRACE(2, "-> MemoryPropertiesToRSAPublicKey");
  Bn n = BnFrom(bag.GetBinary("ATTR_MODULUS"));
  Bn e = BnFrom(bag.GetBinary("ATTR_PUBLIC_EXPONENT"));
  RsaPtr r(RSA_new());
  if (!r) Throw(ERROR_CRYPTO_RSA_IMPORT);
  RSA_set0_key(r.get(), n.release(), e.release(), nullptr);
  TRACE(2, "<- MemoryPropertiesToRSAPublicKey");
  return r;
}

RsaPtr MemoryPropertiesToRSAPrivateKey(const Properties& bag) {
  TRACE(2, "-> MemoryPropertiesToRSAPrivateKey");
  Bn p = BnFrom(bag.GetBinary("ATTR_PRIME_1"));
  Bn q = BnFrom(bag.GetBinary("ATTR_PRIME_2"));
  // A bag written from a key without d has none: d is computed then.
  Bn d;
  if (bag.GetType("ATTR_PRIVATE_EXPONENT") != Properties::TYPE_NONE)
    d = BnFrom(bag.GetBinary("ATTR_PRIVATE_EXPONENT"));
  Bn dp = BnFrom(bag.GetBinary("ATTR_EXPONENT_1"));
  Bn dq = BnFrom(bag.GetBinary("ATTR_EXPONENT_2"));
  Bn qi = BnFrom(bag.GetBinary("ATTR_COEFFICIENT"));
  Bn e = BnFrom(bag.GetBinary("ATTR_PUBLIC_EXPONENT"));
  Bn n;
  // The modulus may be missing too; a null n makes BuildPrivate compute p * q. When it is present,
  // RSA_check_key verifies that it matches the primes.
  if (bag.GetType("ATTR_MODULUS") != Properties::TYPE_NONE) n = BnFrom(bag.GetBinary("ATTR_MODULUS"));
  RsaPtr r = BuildPrivate(std::move(p), std::move(q), std::move(dp), std::move(dq), std::move(qi),
                          std::move(e), std::move(n), std::move(d));
  TRACE(2, "<- MemoryPropertiesToRSAPrivateKey");
  return r;
}

// Takes the error by value, so the layer goes onto a copy that the handler then throws. Layers
// pile up on the way out: when the RSA step fails under SignOp::Final, the error gets
// ERROR_CRYPTO_RSA_ENCRYPT, then ERROR_CRYPTO_SIGNING, then ERROR_CRYPTO_SIGN_FINAL.
Error Wrapped(Error e, uint32_t code) {
  AddLayer(e, code);
  return e;
}

// Maps a signature mechanism to the digest to run first. NO_DIGEST means the input is signed as it
// stands, while 0 means the mechanism is unsupported, so callers must test for 0 before comparing
// with NO_DIGEST.
uint32_t SigDigest(uint32_t mech) {
  switch (mech) {
    case MECH_MD2_RSA:
      return MECH_MD2;
    case MECH_MD5_RSA:
      return MECH_MD5;
    case MECH_SHA1_RSA:
      return MECH_SHA1;
    case MECH_SHA_RSA:
      return MECH_SHA;
    case MECH_MD4_RSA:
      return MECH_MD4;
    case MECH_RSA:
      return NO_DIGEST;
    default:
      return 0;
  }
}

// ---- RSA key ----------------------------------------------------------------
class RsaKey final : public AsymKey {
 public:
  KeyInfo GetKeyInfo() const override {
    KeyInfo k;
    k.mechanisms = GetMechList(LIST_RSA_OPS);
    k.bits = mBits;
    k.text = mText;
    return k;
  }
  uint32_t GetDefaultMech() const override { return MECH_RSA; }
  uint32_t GetKind() const override { return mKind; }

  // Measures the modulus itself rather than returning mBits, so Adopt can call it before mBits is
  // set. A key that was never imported has no modulus and throws here, which also protects the
  // operations that start with CheckAtMost512.
  uint32_t GetKeyLength() const override {
    TRACE_SCOPE(3, "AsymmetricKeyRsaImpl::GetKeyLength");
    const BIGNUM* n = nullptr;
    if (mRsa) RSA_get0_key(mRsa.get(), &n, nullptr, nullptr);
    if (!n || BN_num_bits(n) <= 0) {
      Error e = MakeError(ERROR_CRYPTO_KEY_UNINITIALIZED);
      AddLayer(e, ERROR_CRYPTO_KEY_LENGTH);
      throw e;
    }
    return uint32_t(BN_num_bits(n));
  }

  void CheckAtMost512() const {
    if (GetKeyLength() > 512) Throw(ERROR_CRYPTO_UNSUPPORTED_KEY_LENGTH, true);
  }

  // The kind is tested first, so HasPrivate is not called with the null mRsa of an empty key.
  void RequirePrivate() const {
    if (mKind != KIND_PRIVATE || !HasPrivate(mRsa.get())) Throw(ERROR_CRYPTO_BAD_KEY_FORMAT);
  }

  // Runs the raw PKCS#1 v1.5 operation that fits the key's kind: a public key encrypts or recovers
  // signed data, a private key signs or decrypts. The padding takes at least 11 bytes, so a
  // 64-byte modulus leaves room for at most 53 bytes of input when encrypting or signing. Callers
  // must have checked that mRsa is set, as CheckAtMost512 does.
  Binary RsaOp(const Binary& data, bool encrypt, uint32_t failCode) {
    uint8_t out[512];
    int n = -1;
    // The buffer's 512 counts bytes, not bits. A 512-bit key needs only 64 of them, but OpenSSL
    // writes up to RSA_size bytes without knowing the buffer's size, so this test must stay ahead
    // of the calls.
    if (size_t(RSA_size(mRsa.get())) > sizeof out) Throw(ERROR_CRYPTO_UNSUPPORTED_KEY_LENGTH, true);
    // Gives OpenSSL a valid pointer when the data is empty and has none of its own; the length is
    // zero then, so nothing is read from it.
    const uint8_t* in = data.GetBegin() ? data.GetBegin() : out;
    int len = int(data.GetSize());
    if (mKind == KIND_PUBLIC) {
      n = encrypt ? RSA_public_encrypt(len, in, out, mRsa.get(), RSA_PKCS1_PADDING)
                  : RSA_public_decrypt(len, in, out, mRsa.get(), RSA_PKCS1_PADDING);
    } else if (mKind == KIND_PRIVATE) {
      RequirePrivate();
      n = encrypt ? RSA_private_encrypt(len, in, out, mRsa.get(), RSA_PKCS1_PADDING)
                  : RSA_private_decrypt(len, in, out, mRsa.get(), RSA_PKCS1_PADDING);
    } else {
      Throw(ERROR_CRYPTO_BAD_KEY_FORMAT);
    }
    // Only a negative result is a failure. Zero is valid and means that the recovered message is
    // empty.
    if (n < 0) {
      ClearLibraryErrors();
      OPENSSL_cleanse(out, sizeof out);
      Throw(failCode);
    }
    Binary result(out, uint32_t(n));
    // After a decryption the stack buffer holds plaintext, so it is wiped on this path as well as
    // on the failing one.
    OPENSSL_cleanse(out, sizeof out);
    return result;
  }

  Binary Encrypt(const Binary& data, uint32_t) override {
    TRACE_SCOPE(3, "AsymmetricKeyRsaImpl::Encrypt");
    try {
      CheckAtMost512();
      return RsaOp(data, true, ERROR_CRYPTO_RSA_ENCRYPT);
    } catch (Error& e) {
      throw Wrapped(e, ERROR_CRYPTO_ENCRYPTION);
    }
  }

  Binary Decrypt(const Binary& data, uint32_t) override {
    TRACE_SCOPE(3, "AsymmetricKeyRsaImpl::Decrypt");
    try {
      CheckAtMost512();
      return RsaOp(data, false, ERROR_CRYPTO_RSA_DECRYPT);
    } catch (Error& e) {
      throw Wrapped(e, ERROR_CRYPTO_DECRYPTION);
    }
  }

  Binary Sign(const Binary& data, uint32_t mech) override {
    TRACE_SCOPE(3, "AsymmetricKeyRsaImpl::Sign");
    try {
      CheckAtMost512();
      uint32_t dm = SigDigest(mech);
      if (!dm) Throw(ERROR_CRYPTO_MECH_UNSUPPORTED);
      RequirePrivate();
      if (dm == NO_DIGEST) return RsaOp(data, true, ERROR_CRYPTO_RSA_ENCRYPT);
      // The digest is padded as bare bytes, without the DigestInfo prefix that RSA_sign would add.
      // Verify compares against the same bare digest, so the two must change together.
      return RsaOp(Digest::Of(dm, data.GetBegin(), data.GetSize()), true, ERROR_CRYPTO_RSA_ENCRYPT);
    } catch (Error& e) {
      throw Wrapped(e, ERROR_CRYPTO_SIGNING);
    }
  }

  // Recovers the signed bytes with the public operation and compares them with the data or its
  // digest. A signature whose padding can't be removed throws, while one that recovers other bytes
  // returns false, so callers have to handle both.
  bool Verify(const Binary& data, const Binary& sig, uint32_t mech) override {
    TRACE_SCOPE(3, "AsymmetricKeyRsaImpl::Verify");
    try {
      CheckAtMost512();
      uint32_t dm = SigDigest(mech);
      if (!dm) Throw(ERROR_CRYPTO_MECH_UNSUPPORTED);
      uint8_t out[512];
      if (size_t(RSA_size(mRsa.get())) > sizeof out) Throw(ERROR_CRYPTO_UNSUPPORTED_KEY_LENGTH, true);
      // Calls OpenSSL directly instead of RsaOp, which would choose the private operation for a
      // private key. Such a key also holds n and e, so it can verify too.
      int n = RSA_public_decrypt(int(sig.GetSize()), sig.GetBegin() ? sig.GetBegin() : out, out, mRsa.get(),
                                 RSA_PKCS1_PADDING);
      if (n < 0) {
        ClearLibraryErrors();
        Throw(ERROR_CRYPTO_RSA_ENCRYPT);
      }
      Binary recovered(out, uint32_t(n));
      if (dm == NO_DIGEST) return recovered == data;
      return recovered == Digest::Of(dm, data.GetBegin(), data.GetSize());
    } catch (Error& e) {
      throw Wrapped(e, ERROR_CRYPTO_VERIFICATION);
    }
  }

  std::shared_ptr<SignOp> SignInit(uint32_t mech) override {
    try {
      uint32_t dm = SigDigest(mech);
      if (!dm) Throw(ERROR_CRYPTO_MECH_UNSUPPORTED);
      auto op = std::make_shared<SignOp>();
      // The operator does the hashing itself and is given MECH_RSA for the final step. Sign then
      // maps that to NO_DIGEST, so the digest is not hashed a second time. shared_from_this gives
      // the operator shared ownership of the key, which requires the key to be held by a
      // shared_ptr, as MakeRsaKey arranges.
      op->Init(dm, MECH_RSA, shared_from_this());
      return op;
    } catch (Error& e) {
      throw Wrapped(e, ERROR_CRYPTO_SIGNING);
    }
  }

  std::shared_ptr<VerifyOp> VerifyInit(uint32_t mech) override {
    try {
      uint32_t dm = SigDigest(mech);
      if (!dm) Throw(ERROR_CRYPTO_MECH_UNSUPPORTED);
      auto op = std::make_shared<VerifyOp>();
      op->Init(dm, MECH_RSA, shared_from_this());
      return op;
    } catch (Error& e) {
      throw Wrapped(e, ERROR_CRYPTO_VERIFICATION);
    }
  }

  uint32_t GetDefaultExportFormat() const override {
    TRACE_SCOPE(3, "AsymmetricKeyRsaImpl::GetDefaultExportFormat");
    if (mKind == KIND_PUBLIC) return FMT_RSA_PUB_DER;
    if (mKind == KIND_PRIVATE) return FMT_RSA_PRIV_DER;
    TRACE(2, "Invalid key type");
    Error e = MakeError(ERROR_CRYPTO_BAD_KEY_FORMAT);
    AddLayer(e, ERROR_CRYPTO_DEFAULT_FORMAT);
    throw e;
  }

  Binary Export(uint32_t format) override {
    TRACE_SCOPE(3, "AsymmetricKeyRsaImpl::Export");
    if (!mRsa) Throw(ERROR_CRYPTO_KEY_UNINITIALIZED);
    Binary out;
    switch (format) {
      case FMT_RSA_PUB_DER:
      case FMT_RSA_PRIV_DER: {
        if (format == FMT_RSA_PRIV_DER && !HasPrivate(mRsa.get())) Throw(ERROR_CRYPTO_RSA_EXPORT);
        // A null der makes OpenSSL allocate the buffer, which this code must then free. Since the
        // same path serves private keys, it is freed with OPENSSL_clear_free, which wipes it
        // first.
        unsigned char* der = nullptr;
        int n = format == FMT_RSA_PUB_DER ? i2d_RSAPublicKey(mRsa.get(), &der)
                                          : i2d_RSAPrivateKey(mRsa.get(), &der);
        if (n <= 0 || !der) {
          ClearLibraryErrors();
          Throw(ERROR_CRYPTO_RSA_EXPORT);
        }
        out = Binary(der, uint32_t(n));
        OPENSSL_clear_free(der, size_t(n));
        break;
      }
      case FMT_RSA_PUB_BIN:
        // A private key can also be exported in the public forms, because it holds n and e. The
        // reverse is refused: the private forms need everything HasPrivate looks for.
        out = RSAPublicKeyToBinary(mRsa.get());
        break;
      case FMT_RSA_PRIV_BIN:
        out = RSAPrivateKeyToBinary(mRsa.get());
        break;
      default:
        TRACE(2, "AsymKeyDataRsa::Export error, bad key format requested");
        Throw(ERROR_CRYPTO_BAD_KEY_FORMAT);
    }
    if (out.IsEmpty()) Throw(ERROR_CRYPTO_RSA_EXPORT);
    return out;
  }

  MemoryProperties ExportAttr(uint32_t kind) override {
    TRACE_SCOPE(3, "AsymmetricKeyRsaImpl::ExportAttr");
    if (!mRsa) Throw(ERROR_CRYPTO_KEY_UNINITIALIZED);
    if (kind == KIND_PUBLIC) return RSAPublicKeyToMemoryProperties(mRsa.get());
    return RSAPrivateKeyToMemoryProperties(mRsa.get());
  }

  void Import(uint32_t format, const Binary& data) override {
    TRACE_SCOPE(3, "AsymmetricKeyRsaImpl::Import");
    RsaPtr r;
    uint32_t kind = KIND_PUBLIC;
    // The d2i functions move the pointer they are given past the parsed data, so they get this
    // local copy.
    const unsigned char* p = data.GetBegin();
    long len = long(data.GetSize());
    switch (format) {
      case FMT_RSA_PUB_DER:
        if (p) r.reset(d2i_RSAPublicKey(nullptr, &p, len));
        break;
      case FMT_RSA_PRIV_DER:
        kind = KIND_PRIVATE;
        if (p) r.reset(d2i_RSAPrivateKey(nullptr, &p, len));
        // A private key that parses but lacks parts or fails the consistency check is dropped, and
        // the test below reports it as an import error, just like unreadable DER.
        if (r && (!HasPrivate(r.get()) || RSA_check_key(r.get()) != 1)) r.reset();
        break;
      case FMT_RSA_PUB_BIN:
        r = BinaryToRSAPublicKey(data);
        break;
      case FMT_RSA_PRIV_BIN:
        kind = KIND_PRIVATE;
        r = BinaryToRSAPrivateKey(data);
        break;
      default:
        TRACE(2, "AsymmetricKeyRsaImpl::Import error, bad key format requested");
        Throw(ERROR_CRYPTO_BAD_KEY_FORMAT);
    }
    if (!r) {
      ClearLibraryErrors();
      Throw(ERROR_CRYPTO_RSA_IMPORT);
    }
    Adopt(std::move(r), kind);
  }

  void ImportAttr(const Properties& bag) override {
    TRACE_SCOPE(3, "AsymmetricKeyRsaImpl::ImportAttr");
    uint32_t type = bag.GetNumber(kKeyType);
    RsaPtr r = type == 1 ? MemoryPropertiesToRSAPublicKey(bag) : MemoryPropertiesToRSAPrivateKey(bag);
    if (!r) Throw(ERROR_CRYPTO_RSA_IMPORT);
    Adopt(std::move(r), type == 1 ? KIND_PUBLIC : KIND_PRIVATE);
  }

 private:
  // Common last step of Import and ImportAttr. mRsa has to be stored before the length test,
  // because GetKeyLength reads it, and mBits and mText are filled in only once all checks have
  // passed.
  void Adopt(RsaPtr r, uint32_t kind) {
    mRsa = std::move(r);
    mKind = kind;
    mBits = 0;
    mText = BaseString();
    const BIGNUM *n, *e;
    RSA_get0_key(mRsa.get(), &n, &e, nullptr);
    if (!n || !e || BN_is_zero(e)) Throw(ERROR_CRYPTO_RSA_IMPORT);
    // Demands exactly 512 bits, so 511 and 1024 are both refused, while CheckAtMost512 only sets
    // an upper limit.
    if (GetKeyLength() != 512) Throw(ERROR_CRYPTO_UNSUPPORTED_KEY_LENGTH, true);
    mBits = 512;
    mText = "512 bits";
  }

  // Stays KIND_EMPTY until a key is adopted. RsaOp and GetDefaultExportFormat throw for that
  // state.
  uint32_t mKind = KIND_EMPTY;
  uint32_t mBits = 0;
  BaseString mText;
  RsaPtr mRsa;
};

// ---- null key ---------------------------------------------------------------
class NullKey final : public AsymKey {
 public:
  explicit NullKey(uint32_t kind) : mKind(kind) {}
  KeyInfo GetKeyInfo() const override {
    KeyInfo k;
    k.mechanisms = GetMechList(LIST_RSA_OPS);
    k.bits = 512;
    k.text = "512 bits";
    return k;
  }
  uint32_t GetDefaultMech() const override { return MECH_NULL_PAIR; }
  uint32_t GetKind() const override { return mKind; }
  Binary Encrypt(const Binary& data, uint32_t) override { return data; }
  Binary Decrypt(const Binary& data, uint32_t) override { return data; }
  // The signature is only the data's length as four little-endian bytes: any 300-byte input gives
  // 2C 01 00 00. Verify recomputes it, so it accepts any data of the same length, and neither
  // method looks at the mechanism.
  Binary Sign(const Binary& data, uint32_t) override {
    uint32_t n = data.GetSize();
    uint8_t b[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    return Binary(b, 4);
  }
  bool Verify(const Binary& data, const Binary& sig, uint32_t mech) override {
    return sig == Sign(data, mech);
  }
  std::shared_ptr<SignOp> SignInit(uint32_t) override { Throw(ERROR_CRYPTO_MECH_UNSUPPORTED); }
  std::shared_ptr<VerifyOp> VerifyInit(uint32_t) override { Throw(ERROR_CRYPTO_MECH_UNSUPPORTED); }
  uint32_t GetDefaultExportFormat() const override {
    if (mKind == KIND_PUBLIC) return FMT_NULL_PUB;
    if (mKind == KIND_PRIVATE) return FMT_NULL_PRIV;
    Error e = MakeError(ERROR_CRYPTO_BAD_KEY_FORMAT);
    AddLayer(e, ERROR_CRYPTO_DEFAULT_FORMAT);
    throw e;
  }
  uint32_t GetKeyLength() const override { return 512; }
  // A null key has no material to write. Its kind is carried by the format code instead, from
  // which the factory's Import rebuilds it, and so the data passed to Import is ignored.
  Binary Export(uint32_t) override { return Binary(); }
  MemoryProperties ExportAttr(uint32_t kind) override {
    MemoryProperties bag;
    bag.SetNumber(kKeyType, kind);
    bag.SetNumber(kExportType, 190);
    return bag;
  }
  void Import(uint32_t, const Binary&) override {}
  void ImportAttr(const Properties&) override {}

 private:
  uint32_t mKind;
};

}  // namespace

AsymKeyPtr MakeRsaKey() { return std::make_shared<RsaKey>(); }
AsymKeyPtr MakeNullKey(uint32_t kind) { return std::make_shared<NullKey>(kind); }

// ---- factory ----------------------------------------------------------------
void AsymmetricKeyFactory::GenerateKey(uint32_t mech, uint32_t bits, AsymKeyPtr& pub, AsymKeyPtr& priv) {
  try {
    if (mech == MECH_RSA_GEN) {
      // A longer key would be made only to be refused by the length check:
      // refuse it the same way without spending the time.
      if (bits > 512) Throw(ERROR_CRYPTO_UNSUPPORTED_KEY_LENGTH, true);
      SeedFromSystemState();
      // Only a request for 512 bits can succeed. Longer ones were refused above, and a shorter
      // key, if OpenSSL makes one at all, is turned away by Adopt during the imports below.
      RsaPtr r(RSA_new());
      Bn e(BN_new());
      if (!r || !e || !BN_set_word(e.get(), 65537) ||
          RSA_generate_key_ex(r.get(), int(bits), e.get(), nullptr) != 1) {
        ClearLibraryErrors();
        Throw(ERROR_CRYPTO_RSA_GENERATE);
      }
      unsigned char* der = nullptr;
      int n = i2d_RSAPublicKey(r.get(), &der);
      if (n <= 0) Throw(ERROR_CRYPTO_RSA_GENERATE);
      Binary pubDer(der, uint32_t(n));
      OPENSSL_free(der);
      // Must be null again before the next call: given a non-null pointer, i2d_RSAPrivateKey
      // writes to that address instead of allocating, and this one has just been freed.
      der = nullptr;
      n = i2d_RSAPrivateKey(r.get(), &der);
      if (n <= 0) Throw(ERROR_CRYPTO_RSA_GENERATE);
      Binary privDer(der, uint32_t(n));
      OPENSSL_clear_free(der, size_t(n));
      AsymKeyPtr p = MakeRsaKey();
      // Passing both halves through DER gives two independent keys, with only n and e in the
      // public one, and puts them through the same checks as any imported key.
      p->Import(FMT_RSA_PUB_DER, pubDer);
      AsymKeyPtr s = MakeRsaKey();
      s->Import(FMT_RSA_PRIV_DER, privDer);
      // The outputs are set only after both imports have succeeded, so a failure leaves the
      // caller's pointers as they were.
      pub = p;
      priv = s;
    } else if (mech == MECH_NULL_PAIR) {
      pub = MakeNullKey(KIND_PUBLIC);
      priv = MakeNullKey(KIND_PRIVATE);
    } else {
      Throw(ERROR_CRYPTO_MECH_UNSUPPORTED);
    }
  } catch (Error& e) {
    throw Wrapped(e, ERROR_CRYPTO_ASYM_GENERATE);
  }
}

// format is both input and output: DEFAULT_FORMAT is replaced by the format actually chosen, so
// the caller knows what to pass to Import later. The replacement happens before the export, so it
// stays even if that throws.
Binary AsymmetricKeyFactory::Export(uint32_t& format, const AsymKeyPtr& key) {
  try {
    if (!key) Throw(ERROR_CRYPTO_KEY_UNINITIALIZED);
    uint32_t f = format;
    if (f == DEFAULT_FORMAT) {
      f = key->GetDefaultExportFormat();
      format = f;
    }
    return key->Export(f);
  } catch (Error& e) {
    throw Wrapped(e, ERROR_CRYPTO_ASYM_EXPORT);
  }
}

MemoryProperties AsymmetricKeyFactory::ExportAttr(const AsymKeyPtr& key) {
  try {
    if (!key) Throw(ERROR_CRYPTO_KEY_UNINITIALIZED);
    return key->ExportAttr(key->GetKind());
  } catch (Error& e) {
    throw Wrapped(e, ERROR_CRYPTO_ASYM_EXPORT_ATTR);
  }
}

AsymKeyPtr AsymmetricKeyFactory::Import(uint32_t format, const Binary& data) {
  try {
    AsymKeyPtr key;
    // Relies on the RSA format codes lying between these two constants; a new RSA format needs a
    // code in this range and a case in RsaKey::Import and Export. A code in the range without a
    // case is refused by RsaKey::Import.
    if (format >= FMT_RSA_PUB_DER && format <= FMT_RSA_PRIV_BIN)
      key = MakeRsaKey();
    else if (format == FMT_NULL_PUB || format == FMT_NULL_PRIV)
      key = MakeNullKey(format == FMT_NULL_PUB ? KIND_PUBLIC : KIND_PRIVATE);
    else
      Throw(ERROR_CRYPTO_BAD_KEY_FORMAT);
    key->Import(format, data);
    return key;
  } catch (Error& e) {
    throw Wrapped(e, ERROR_CRYPTO_ASYM_IMPORT);
  }
}

AsymKeyPtr AsymmetricKeyFactory::ImportAttr(const Properties& bag) {
  try {
    // Accepts only the number that the RSA bag writers store. The bag of a null key carries 190
    // and is refused here.
    if (bag.GetNumber(kExportType) != 101) Throw(ERROR_CRYPTO_BAD_KEY_FORMAT);
    AsymKeyPtr key = MakeRsaKey();
    key->ImportAttr(bag);
    return key;
  } catch (Error& e) {
    throw Wrapped(e, ERROR_CRYPTO_ASYM_IMPORT_ATTR);
  }
}

// ---- sign and verify operators ----------------------------------------------
void DigestingOp::InitOp(uint32_t digestMech, uint32_t sigMech, AsymKeyPtr key, uint32_t errorCode) {
  try {
    if (digestMech != NO_DIGEST) {
      auto h = std::make_unique<HashImpl>();
      h->Init(digestMech);
      mpDigest = std::move(h);
    } else {
      mpDigest.reset();
    }
  } catch (Error& e) {
    ClearLibraryErrors();
    throw Wrapped(e, errorCode);
  }
  mSigMech = sigMech;
  mKey = std::move(key);
  mBuffer = Binary();
  mInit = true;
}

void DigestingOp::UpdateOp(const Binary& data, uint32_t errorCode) {
  try {
    if (!mInit) Throw(ERROR_CRYPTO_OP_NOT_INIT);
    if (mpDigest)
      mpDigest->Update(data);
    else
      mBuffer.Append(data.GetBegin(), data.GetSize());
  } catch (Error& e) {
    ClearLibraryErrors();
    throw Wrapped(e, errorCode);
  }
}

// Ends the run and returns the digest or the collected bytes. mInit is cleared before the digest
// is finished, so even if that throws, another Update or Final fails with ERROR_CRYPTO_OP_NOT_INIT
// until Init is called again.
Binary DigestingOp::TakeInput() {
  if (!mInit) Throw(ERROR_CRYPTO_OP_NOT_INIT);
  mInit = false;
  return mpDigest ? mpDigest->Final() : mBuffer;
}

void SignOp::Init(uint32_t digestMech, uint32_t sigMech, AsymKeyPtr key) {
  InitOp(digestMech, sigMech, std::move(key), ERROR_CRYPTO_SIGN_INIT);
}

void SignOp::Update(const Binary& data) { UpdateOp(data, ERROR_CRYPTO_SIGN_UPDATE); }

Binary SignOp::Final() {
  try {
    // For operators made by RsaKey::SignInit, this is where a key without private parts is
    // refused; Init and Update don't test for them.
    return mKey->Sign(TakeInput(), mSigMech);
  } catch (Error& e) {
    ClearLibraryErrors();
    throw Wrapped(e, ERROR_CRYPTO_SIGN_FINAL);
  }
}

void VerifyOp::Init(uint32_t digestMech, uint32_t sigMech, AsymKeyPtr key) {
  InitOp(digestMech, sigMech, std::move(key), ERROR_CRYPTO_VERIFY_INIT);
}

void VerifyOp::Update(const Binary& data) { UpdateOp(data, ERROR_CRYPTO_VERIFY_UPDATE); }

bool VerifyOp::Final(const Binary& signature) {
  try {
    // Taken in a statement of its own, so an operator that was never initialized throws before
    // mKey is used.
    const Binary input = TakeInput();
    return mKey->Verify(input, signature, mSigMech);
  } catch (Error& e) {
    ClearLibraryErrors();
    throw Wrapped(e, ERROR_CRYPTO_VERIFY_FINAL);
  }
}

}  // namespace ck
