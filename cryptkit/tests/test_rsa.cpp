// RSA keys: generation, one-shot and operator sign/verify, encryption, every
// key format and bag with their bytes, malformed input, and the openssl tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ckt.h"
#include "fmtest.h"
#include "plat/ascii.h"

using namespace ck;
using ckt::Bytes;
using ckt::Layers;
using ckt::ToHex;
using Codes = std::vector<uint32_t>;

namespace {

struct Pair {
  AsymKeyPtr pub, priv;
};

// One generated pair for the whole program keeps the tests fast.
const Pair& GeneratedPair() {
  // The first caller pays for the generation and later tests share the same two handles, so no
  // test may change them. The modulus differs in each run; tests therefore check sizes and
  // relations, not fixed key bytes.
  static Pair p = [] {
    Pair r;
    AsymmetricKeyFactory().GenerateKey(MECH_RSA_GEN, 512, r.pub, r.priv);
    return r;
  }();
  return p;
}

// MECH_RSA signs the given bytes as they are, and the others sign a digest of them. The six
// entries match the number of mechanisms the key reports in its KeyInfo.
const uint32_t kSigMechs[] = {MECH_RSA,      MECH_MD2_RSA, MECH_MD5_RSA,
                              MECH_SHA1_RSA, MECH_SHA_RSA, MECH_MD4_RSA};

// The stream is a temporary, destroyed at the end of its statement. The file is thus flushed and
// closed before the path reaches a command that reads it.
std::string WriteTemp(const std::string& dir, const std::string& name, const Binary& b) {
  std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.GetBegin()), b.GetSize());
  return path;
}

Binary ReadTemp(const std::string& path) {
  std::string s = fmtest::ReadFile(path);
  return Binary(s.data(), uint32_t(s.size()));
}

// Returns the raw status of std::system, where 0 means success. The stderr redirect is appended
// last, so a command may end with its own redirect of stdout and only that output lands in the
// file.
int Sh(const std::string& cmd) { return std::system((cmd + " 2>/dev/null").c_str()); }

TEST(CryptRsa, GeneratedPairInfoAndDefaults) {
  const Pair& p = GeneratedPair();
  for (const AsymKeyPtr& k : {p.pub, p.priv}) {
    KeyInfo info = k->GetKeyInfo();
    EXPECT_EQ(info.bits, 512u);
    EXPECT_STREQ(info.text.c_str(), "512 bits");
    ASSERT_EQ(info.mechanisms.size(), 6u);
    EXPECT_EQ(k->GetDefaultMech(), MECH_RSA);
    EXPECT_EQ(k->GetKeyLength(), 512u);
  }
  EXPECT_EQ(p.pub->GetDefaultExportFormat(), 111u);
  EXPECT_EQ(p.priv->GetDefaultExportFormat(), 112u);

  // Export replaces the default marker with the format it chose, so the caller learns what the
  // bytes are.
  uint32_t fmt = DEFAULT_FORMAT;
  Binary der = AsymmetricKeyFactory().Export(fmt, p.priv);
  EXPECT_EQ(fmt, 112u);
  EXPECT_EQ(der, p.priv->Export(112));

  AsymKeyPtr a, b;
  // Lengths above 512 are stopped by the factory's own length check, even the largest 32-bit
  // value. 256 passes that check and fails later in the generator, hence the different cause
  // below.
  EXPECT_EQ(Layers([&] { AsymmetricKeyFactory().GenerateKey(MECH_RSA_GEN, 1024, a, b); }),
            (Codes{ERROR_CRYPTO_UNSUPPORTED_KEY_LENGTH, ERROR_CRYPTO_ASYM_GENERATE}));
  EXPECT_FALSE(a);
  EXPECT_EQ(Layers([&] { AsymmetricKeyFactory().GenerateKey(MECH_RSA_GEN, 0xFFFFFFFF, a, b); }),
            (Codes{ERROR_CRYPTO_UNSUPPORTED_KEY_LENGTH, ERROR_CRYPTO_ASYM_GENERATE}));
  EXPECT_EQ(Layers([&] { AsymmetricKeyFactory().GenerateKey(MECH_RSA_GEN, 256, a, b); }),
            (Codes{ERROR_CRYPTO_RSA_GENERATE, ERROR_CRYPTO_ASYM_GENERATE}));
  // MECH_RSA names an operation, not a way to generate keys, so it is refused although the length
  // is fine.
  EXPECT_EQ(Layers([&] { AsymmetricKeyFactory().GenerateKey(MECH_RSA, 512, a, b); }),
            (Codes{ERROR_CRYPTO_MECH_UNSUPPORTED, ERROR_CRYPTO_ASYM_GENERATE}));
}

TEST(CryptRsa, SignVerifyEveryMechanismOneShotEqualsOperator) {
  const Pair& p = GeneratedPair();
  Binary data = Bytes("abc");
  for (uint32_t mech : kSigMechs) {
    SCOPED_TRACE(mech);
    Binary sig = p.priv->Sign(data, mech);
    // A signature is as long as the modulus, 512 / 8 = 64 bytes, whichever digest is used.
    EXPECT_EQ(sig.GetSize(), 64u);
    EXPECT_TRUE(p.pub->Verify(data, sig, mech));
    // The private key carries the public parts too, so it can check its own signatures.
    EXPECT_TRUE(p.priv->Verify(data, sig, mech));
    EXPECT_FALSE(p.pub->Verify(Bytes("abd"), sig, mech));

    auto op = p.priv->SignInit(mech);
    // The message is split as "ab" and "c" to show that the operator gathers its input across
    // calls and ends with the one-shot result for "abc".
    op->Update(Bytes("ab"));
    op->Update(Bytes("c"));
    EXPECT_EQ(op->Final(), sig);  // PKCS#1 type 1 is deterministic
    auto vop = p.pub->VerifyInit(mech);
    vop->Update(data);
    EXPECT_TRUE(vop->Final(sig));
  }
  // The bare digest is what is signed: no DigestInfo around it.
  Binary md5 = Digest::Of(MECH_MD5, data.GetBegin(), data.GetSize());
  EXPECT_EQ(p.priv->Sign(data, MECH_MD5_RSA), p.priv->Sign(md5, MECH_RSA));
  // Another digest's mechanism does not match.
  EXPECT_FALSE(p.pub->Verify(data, p.priv->Sign(data, MECH_MD5_RSA), MECH_SHA1_RSA));
  EXPECT_EQ(Layers([&] { p.priv->Sign(data, 0x7); }),
            (Codes{ERROR_CRYPTO_MECH_UNSUPPORTED, ERROR_CRYPTO_SIGNING}));
  // The mechanism is valid here but the key has no private part, so the cause is the key and not
  // the mechanism.
  EXPECT_EQ(Layers([&] { p.pub->Sign(data, MECH_MD5_RSA); }),
            (Codes{ERROR_CRYPTO_BAD_KEY_FORMAT, ERROR_CRYPTO_SIGNING}));
  EXPECT_EQ(Layers([&] { p.priv->SignInit(0x220); }),
            (Codes{ERROR_CRYPTO_MECH_UNSUPPORTED, ERROR_CRYPTO_SIGNING}));
}

TEST(CryptRsa, OperatorErrors) {
  const Pair& p = GeneratedPair();
  auto op = p.priv->SignInit(MECH_RSA);
  // PKCS#1 padding takes at least 11 bytes of the 64-byte block, leaving 53 for data. 54 is the
  // first size that cannot fit; Update accepts it, and the error appears only in Final.
  op->Update(Binary(std::string(54, 'x').data(), 54));
  EXPECT_EQ(Layers([&] { op->Final(); }),
            (Codes{ERROR_CRYPTO_RSA_ENCRYPT, ERROR_CRYPTO_SIGNING, ERROR_CRYPTO_SIGN_FINAL}));
  // A failed Final still ends the operator, so Update and a second Final both report that it is
  // not initialised.
  EXPECT_EQ(Layers([&] { op->Update(Bytes("a")); }),
            (Codes{ERROR_CRYPTO_OP_NOT_INIT, ERROR_CRYPTO_SIGN_UPDATE}));
  EXPECT_EQ(Layers([&] { op->Final(); }), (Codes{ERROR_CRYPTO_OP_NOT_INIT, ERROR_CRYPTO_SIGN_FINAL}));

  auto vop = p.pub->VerifyInit(MECH_MD5_RSA);
  vop->Update(Bytes("abc"));
  // 65 bytes is one more than the modulus, so the RSA step itself fails and Final throws instead
  // of returning false.
  EXPECT_EQ(Layers([&] { vop->Final(Binary(std::string(65, '\x01').data(), 65)); }),
            (Codes{ERROR_CRYPTO_RSA_ENCRYPT, ERROR_CRYPTO_VERIFICATION, ERROR_CRYPTO_VERIFY_FINAL}));
  EXPECT_EQ(Layers([&] { vop->Update(Bytes("a")); }),
            (Codes{ERROR_CRYPTO_OP_NOT_INIT, ERROR_CRYPTO_VERIFY_UPDATE}));
  // A wrong signature of the right length is an answer, not an error.
  auto v2 = p.pub->VerifyInit(MECH_MD5_RSA);
  v2->Update(Bytes("abc"));
  EXPECT_FALSE(v2->Final(p.priv->Sign(Bytes("abd"), MECH_MD5_RSA)));
}

TEST(CryptRsa, EncryptDecryptBothDirections) {
  const Pair& p = GeneratedPair();
  Binary data = Bytes("fifty-three bytes at most for a 512-bit modulus");
  // The private key encrypts and the public key recovers, the reverse of the usual direction. The
  // text is 47 bytes, below the limit of 53.
  EXPECT_EQ(p.pub->Decrypt(p.priv->Encrypt(data, 0), 0), data);
  Binary c = p.pub->Encrypt(data, 0);
  EXPECT_NE(c, p.pub->Encrypt(data, 0));  // type 2 padding is random
  EXPECT_EQ(p.priv->Decrypt(c, 0), data);
  Binary big(std::string(54, 'y').data(), 54);
  EXPECT_EQ(Layers([&] { p.pub->Encrypt(big, 0); }),
            (Codes{ERROR_CRYPTO_RSA_ENCRYPT, ERROR_CRYPTO_ENCRYPTION}));
  Binary bad = c;
  // One changed bit alters the whole decrypted number, so the block no longer starts with valid
  // padding and is refused instead of returned as wrong data.
  bad.GetWritable()[10] ^= 1;
  EXPECT_EQ(Layers([&] { p.priv->Decrypt(bad, 0); }),
            (Codes{ERROR_CRYPTO_RSA_DECRYPT, ERROR_CRYPTO_DECRYPTION}));
}

TEST(CryptRsa, FormatsAndBagsRoundTrip) {
  const Pair& p = GeneratedPair();
  AsymmetricKeyFactory f;
  Binary data = Bytes("round trip");
  // Signed with the original key, this is the reference for the copies: public ones must verify it
  // and private ones must reproduce it byte for byte.
  Binary sig = p.priv->Sign(data, MECH_SHA1_RSA);
  for (uint32_t fmt : {111u, 113u}) {
    AsymKeyPtr k = f.Import(fmt, p.pub->Export(fmt));
    EXPECT_TRUE(k->Verify(data, sig, MECH_SHA1_RSA)) << fmt;
    // Comparing in form 111, whichever form was imported, shows that both carry the same key.
    EXPECT_EQ(k->Export(111), p.pub->Export(111));
  }
  for (uint32_t fmt : {112u, 114u}) {
    AsymKeyPtr k = f.Import(fmt, p.priv->Export(fmt));
    EXPECT_EQ(k->Sign(data, MECH_SHA1_RSA), sig) << fmt;
    EXPECT_EQ(k->Export(112), p.priv->Export(112)) << fmt;  // d is back after 114
    // The 114 form through a bag and back.
    AsymKeyPtr viaBag = f.ImportAttr(f.ExportAttr(k));
    EXPECT_EQ(viaBag->Export(114), p.priv->Export(114));
    EXPECT_EQ(viaBag->GetKind(), KIND_PRIVATE);
  }
  AsymKeyPtr pubBag = f.ImportAttr(f.ExportAttr(p.pub));
  EXPECT_EQ(pubBag->GetKind(), KIND_PUBLIC);
  EXPECT_EQ(pubBag->Export(113), p.pub->Export(113));
  // A private bag without modulus or private exponent still makes the key.
  MemoryProperties bag = f.ExportAttr(p.priv);
  bag.Delete("ATTR_MODULUS");
  bag.Delete("ATTR_PRIVATE_EXPONENT");
  // The modulus is the product of the two primes, and the private exponent follows from them and
  // the public exponent. Both can be worked out again, and the DER must come out identical.
  EXPECT_EQ(f.ImportAttr(bag)->Export(112), p.priv->Export(112));
  // A public key asked for its private bag kind gets the public one refused.
  EXPECT_EQ(Layers([&] { p.pub->ExportAttr(KIND_PRIVATE); }), (Codes{ERROR_CRYPTO_RSA_EXPORT}));
}

TEST(CryptRsa, BinaryFormBytes) {
  const Pair& p = GeneratedPair();
  Binary pub = p.pub->Export(113);
  // 12 header bytes, a 2-byte length, 64 modulus bytes, another 2-byte length and the 3-byte
  // exponent 65537 make 83.
  ASSERT_EQ(pub.GetSize(), 83u);
  EXPECT_EQ(ToHex(Binary(pub.GetBegin(), 14)),
            "00000100400000400500000040"
            "00");
  // The exponent starts after 14 + 64 = 78 bytes: length 3 with the low byte first, then 01 00 01.
  EXPECT_EQ(ToHex(Binary(pub.GetBegin() + 78, 5)), "0300010001");
  Binary n;
  {
    MemoryProperties bag = p.pub->ExportAttr(KIND_PUBLIC);
    n = bag.GetBinary("ATTR_MODULUS");
    EXPECT_EQ(bag.GetNumber("_ATTR_KEY_TYPE"), 1u);
    EXPECT_EQ(bag.GetNumber("_ATTR_KEY_EXPORT_TYPE"), 101u);
  }
  EXPECT_EQ(Binary(pub.GetBegin() + 14, 64), n);

  Binary priv = p.priv->Export(114);
  EXPECT_EQ(ToHex(Binary(priv.GetBegin(), 12)),
            "00000100"
            "40000080"
            "fa000000");
  MemoryProperties bag = p.priv->ExportAttr(KIND_PRIVATE);
  // Starts with the fixed part: 12 header bytes and six 2-byte lengths. The value sizes are added
  // in the loop; with five 32-byte numbers and a 3-byte exponent the total would be 187.
  uint32_t expect = 24;
  std::string body;
  // The names stand in the order in which form 114 stores the values. Neither the modulus nor the
  // private exponent is among them, so an import has to derive both.
  for (const char* name : {"ATTR_PRIME_1", "ATTR_PRIME_2", "ATTR_EXPONENT_1", "ATTR_EXPONENT_2",
                           "ATTR_COEFFICIENT", "ATTR_PUBLIC_EXPONENT"}) {
    Binary v = bag.GetBinary(name);
    expect += v.GetSize();
    // Lengths are written low byte first: 32 becomes 20 00.
    uint8_t len[2] = {uint8_t(v.GetSize()), uint8_t(v.GetSize() >> 8)};
    body += ToHex(Binary(len, 2)) + ToHex(v);
  }
  EXPECT_EQ(priv.GetSize(), expect);
  EXPECT_EQ(ToHex(Binary(priv.GetBegin() + 12, priv.GetSize() - 12)), body);
}

TEST(CryptRsa, MalformedKeysAreRefused) {
  const Pair& p = GeneratedPair();
  AsymmetricKeyFactory f;
  Binary pub = p.pub->Export(113), priv = p.priv->Export(114);
  // The binary forms and an unknown format share this pair of codes. Damaged DER fails in the RSA
  // import instead, so those cases carry their own codes.
  const Codes bad{ERROR_CRYPTO_BAD_KEY_FORMAT, ERROR_CRYPTO_ASYM_IMPORT};
  struct Case {
    const char* name;
    uint32_t fmt;
    Binary data;
    Codes codes;
  };
  Binary v2 = pub;
  // The third byte is 01 in a good header of either form, as BinaryFormBytes shows, so 2 is a
  // version the reader must refuse.
  v2.GetWritable()[2] = 2;
  Binary v2p = priv;
  v2p.GetWritable()[2] = 2;
  Binary longLen = pub;
  // Only the low byte of the length changes, so 64 becomes 255 in a form of 83 bytes.
  longLen.GetWritable()[12] = 0xFF;  // modulus length runs past the end
  Binary badPrime = priv;
  // Offset 20 is the seventh byte of the first prime, after 12 header bytes, 2 length bytes and
  // six bytes of its value. All lengths stay right, so only a check of the numbers against each
  // other can catch it.
  badPrime.GetWritable()[20] ^= 0x10;  // p no longer fits q, the CRT numbers and e
  std::vector<Case> cases = {
      {"empty public", 113, Binary(), bad},
      {"version public", 113, v2, bad},
      {"version private", 114, v2p, bad},
      {"public cut by one", 113, Binary(pub.GetBegin(), pub.GetSize() - 1), bad},
      {"public header only", 113, Binary(pub.GetBegin(), 12), bad},
      {"public length past end", 113, longLen, bad},
      {"private cut by one", 114, Binary(priv.GetBegin(), priv.GetSize() - 1), bad},
      {"private cut to five", 114, Binary(priv.GetBegin(), 5), bad},
      {"private parts do not fit", 114, badPrime, bad},
      {"DER public truncated",
       111,
       Binary(p.pub->Export(111).GetBegin(), 20),
       {ERROR_CRYPTO_RSA_IMPORT, ERROR_CRYPTO_ASYM_IMPORT}},
      {"DER private garbage",
       112,
       Bytes("\x30\x03\x02\x01\x00"),
       {ERROR_CRYPTO_RSA_IMPORT, ERROR_CRYPTO_ASYM_IMPORT}},
      {"DER public given as private",
       112,
       p.pub->Export(111),
       {ERROR_CRYPTO_RSA_IMPORT, ERROR_CRYPTO_ASYM_IMPORT}},
      {"unknown format", 115, pub, bad},
  };
  for (const Case& c : cases) EXPECT_EQ(Layers([&] { f.Import(c.fmt, c.data); }), c.codes) << c.name;
  // One byte too many is accepted (after the assertion).
  Binary longer = pub;
  // Appends a single zero byte. The key exports without it, so the extra byte is ignored and not
  // kept.
  longer.Append(reinterpret_cast<const uint8_t*>("\0"), 1);
  EXPECT_EQ(f.Import(113, longer)->Export(113), pub);

  MemoryProperties nullBag = MakeNullKey(KIND_PUBLIC)->ExportAttr(KIND_PUBLIC);
  EXPECT_EQ(Layers([&] { f.ImportAttr(nullBag); }),
            (Codes{ERROR_CRYPTO_BAD_KEY_FORMAT, ERROR_CRYPTO_ASYM_IMPORT_ATTR}));
  MemoryProperties none;
  Codes missing = Layers([&] { f.ImportAttr(none); });
  // The cause for an empty bag is left open: the test asks only that there is one below the
  // factory's own layer.
  ASSERT_GE(missing.size(), 2u);
  EXPECT_EQ(missing.back(), ERROR_CRYPTO_ASYM_IMPORT_ATTR);
  MemoryProperties partial = p.priv->ExportAttr(KIND_PRIVATE);
  // Unlike the modulus and the private exponent, which an import can do without, the second prime
  // is required.
  partial.Delete("ATTR_PRIME_2");
  EXPECT_EQ(Layers([&] { f.ImportAttr(partial); }).back(), ERROR_CRYPTO_ASYM_IMPORT_ATTR);
}

TEST(CryptRsa, NullPair) {
  AsymKeyPtr pub, priv;
  AsymmetricKeyFactory f;
  f.GenerateKey(MECH_NULL_PAIR, 0, pub, priv);
  Binary data = Bytes("0123456789");
  Binary sig = priv->Sign(data, 0);
  // The null signature is the data length in four bytes, low byte first: 10 gives 0a000000. The
  // one-byte "x" therefore does not verify against it.
  EXPECT_EQ(ToHex(sig), "0a000000");
  EXPECT_TRUE(pub->Verify(data, sig, 0));
  EXPECT_FALSE(pub->Verify(Bytes("x"), sig, 0));
  EXPECT_EQ(pub->Encrypt(data, 0), data);
  EXPECT_TRUE(pub->Export(111).IsEmpty());
  EXPECT_EQ(pub->GetDefaultMech(), MECH_NULL_PAIR);
  uint32_t fmt = DEFAULT_FORMAT;
  f.Export(fmt, priv);
  // The null pair has default formats of its own, 192 for the private key and 191 for the public
  // one; the latter imports from empty data.
  EXPECT_EQ(fmt, 192u);
  EXPECT_EQ(f.Import(191, Binary())->GetDefaultExportFormat(), 191u);
  // The null key raises a single layer, without the signing layer that an RSA key adds around the
  // same cause.
  EXPECT_EQ(Layers([&] { priv->SignInit(MECH_MD5_RSA); }), (Codes{ERROR_CRYPTO_MECH_UNSUPPORTED}));
}

// The openssl tool reads what cryptkit writes, and the reverse; exponent 3
// keys (one-byte e) go through the library's own binary form as well.
TEST(CryptRsa, OpensslToolInterop) {
  if (Sh("openssl version >/dev/null") != 0) GTEST_SKIP() << "no openssl tool";
  std::string dir = fmtest::MakeTempDir("rsa");
  const Pair& p = GeneratedPair();
  std::string pubDer = WriteTemp(dir, "pub.der", p.pub->Export(111));
  std::string privDer = WriteTemp(dir, "priv.der", p.priv->Export(112));
  ASSERT_EQ(
      Sh("openssl rsa -RSAPublicKey_in -inform DER -in " + pubDer + " -noout -modulus > " + dir + "/m1"), 0);
  ASSERT_EQ(Sh("openssl rsa -inform DER -in " + privDer + " -noout -modulus > " + dir + "/m2"), 0);
  // The tool must find the same modulus in the public and the private file, which ties the two
  // exports together.
  EXPECT_EQ(fmtest::ReadFile(dir + "/m1"), fmtest::ReadFile(dir + "/m2"));
  std::string modulus = fmtest::ReadFile(dir + "/m1");
  MemoryProperties bag = p.pub->ExportAttr(KIND_PUBLIC);
  std::string hex = ToHex(bag.GetBinary("ATTR_MODULUS"));
  hex = plat::AsciiUpper(hex);
  // The tool prints the modulus in upper-case hex with a label, so the test converts its own hex
  // and searches for it instead of comparing whole lines.
  EXPECT_NE(modulus.find(hex), std::string::npos);

  // cryptkit signs, openssl recovers the bare digest.
  Binary data = Bytes("interop");
  WriteTemp(dir, "sig1", p.priv->Sign(data, MECH_SHA1_RSA));
  ASSERT_EQ(Sh("openssl pkeyutl -verifyrecover -pubin -keyform DER -inkey " + pubDer + " -in " + dir +
               "/sig1 -out " + dir + "/rec1"),
            0)
      << "openssl 3 reads PKCS#1 DER public keys through pkeyutl";
  // No digest is named to the tool, so it returns what was inside the padding: the 20 SHA-1 bytes
  // with nothing around them.
  EXPECT_EQ(ReadTemp(dir + "/rec1"), Digest::Of(MECH_SHA1, data.GetBegin(), data.GetSize()));

  // openssl makes an e = 3 key and signs a bare MD5 digest; cryptkit verifies.
  ASSERT_EQ(Sh("openssl genrsa -3 -traditional -out " + dir + "/k3.pem 512"), 0);
  // Import takes DER, so the PEM key is converted first, keeping the traditional layout that form
  // 112 expects.
  ASSERT_EQ(Sh("openssl rsa -in " + dir + "/k3.pem -traditional -outform DER -out " + dir + "/k3.der"), 0);
  WriteTemp(dir, "md5", Digest::Of(MECH_MD5, data.GetBegin(), data.GetSize()));
  ASSERT_EQ(Sh("openssl pkeyutl -sign -inkey " + dir + "/k3.pem -in " + dir + "/md5 -out " + dir + "/sig2"),
            0);
  AsymmetricKeyFactory f;
  AsymKeyPtr k3 = f.Import(112, ReadTemp(dir + "/k3.der"));
  Binary sig2 = ReadTemp(dir + "/sig2");
  EXPECT_TRUE(k3->Verify(data, sig2, MECH_MD5_RSA));
  // Holds because both sides pad a bare digest in the same deterministic way.
  EXPECT_EQ(k3->Sign(data, MECH_MD5_RSA), sig2);
  // The one-byte exponent comes back from the library's own forms.
  Binary pub113 = k3->Export(113);
  // Two bytes fewer than the 83 of the generated key, because the exponent takes 1 byte instead of
  // 3: 12 + 2 + 64 + 2 + 1.
  EXPECT_EQ(pub113.GetSize(), 81u);
  AsymKeyPtr back = f.Import(113, pub113);
  EXPECT_TRUE(back->Verify(data, sig2, MECH_MD5_RSA));
  AsymKeyPtr back114 = f.Import(114, k3->Export(114));
  // Form 114 has no private exponent, so this also checks that it is derived correctly when the
  // public exponent is 3.
  EXPECT_EQ(back114->Sign(data, MECH_MD5_RSA), sig2);
  EXPECT_EQ(back114->Export(112), k3->Export(112));
}

}  // namespace
