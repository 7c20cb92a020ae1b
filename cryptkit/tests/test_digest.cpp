// Digests (known answers, state machine), mechanism tables, key derivation.
#include <gtest/gtest.h>

#include "ckt.h"

using namespace ck;
using ckt::Bytes;
using ckt::Layers;
using ckt::ToHex;

namespace {

// Tests digests, mechanism tables and key derivation against fixed values. This helper hashes a
// string in a single Init, Update and Final, and serves as the reference when the same data is
// later fed in pieces. The error tests compare complete layer lists, oldest first, so they fix the
// specific cause and the general code added on top. The derivation test rebuilds the algorithm
// from single digests and compares the outcome.
Binary HashOf(uint32_t mech, const std::string& s) {
  HashImpl h;
  h.Init(mech);
  h.Update(Bytes(s));
  return h.Final();
}

TEST(CryptDigest, PublishedVectors) {
  const std::string alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Eight rounds make 80 characters, exactly five 16-byte MD2 blocks, so the padding has to add a
  // full block of its own.
  std::string digits;
  for (int i = 0; i < 8; ++i) digits += "1234567890";
  // These 56 bytes are 448 bits. With the padding byte and the 8-byte length they need 65 bytes,
  // one more than a SHA block holds, so the padding spills into a second block.
  const std::string sha448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  struct Case {
    uint32_t mech;
    std::string input;
    const char* hex;
  } cases[] = {
      // RFC 1319
      {MECH_MD2, "", "8350e5a3e24c153df2275c9f80692773"},
      {MECH_MD2, "a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
      {MECH_MD2, "abc", "da853b0d3f88d99b30283a69e6ded6bb"},
      {MECH_MD2, "message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
      {MECH_MD2, "abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
      {MECH_MD2, alnum, "da33def2a42df13975352846c30338cd"},
      {MECH_MD2, digits, "d5976f79d83d3a0dc9806c3c66f3efd8"},
      // RFC 1320
      {MECH_MD4, "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {MECH_MD4, "abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {MECH_MD4, "message digest", "d9130a8164549fe818874806e1c7014b"},
      // RFC 1321
      {MECH_MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {MECH_MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {MECH_MD5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      // FIPS 180 and 180-1
      {MECH_SHA, "abc", "0164b8a914cd2a5e74c4f7ff082c4d97f1edf880"},
      {MECH_SHA, sha448, "d2516ee1acfa5baf33dfc1c471e438449ef134c8"},
      {MECH_SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {MECH_SHA1, sha448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ToHex(HashOf(c.mech, c.input)), c.hex) << std::hex << c.mech << " '" << c.input << "'";
}

TEST(CryptDigest, MillionAsInUnevenPiecesForOwnDigests) {
  // Pieces of 1..97 bytes cross every block boundary of the own digests.
  std::string a(1000000, 'a');
  // All three must give the same result in pieces as in one call. SHA and SHA1 are also held to
  // fixed answers below; MD2 is checked only against its own one-call result.
  for (uint32_t mech : {MECH_SHA, MECH_MD2, MECH_SHA1}) {
    HashImpl h;
    h.Init(mech);
    size_t pos = 0, step = 1;
    while (pos < a.size()) {
      // Cuts the last piece to what is left, so exactly a million bytes are fed.
      size_t n = std::min(step, a.size() - pos);
      h.Update(Binary(a.data() + pos, uint32_t(n)));
      pos += n;
      // Runs through 1, 2 and so on to 97 and back to 1, because 97 % 97 + 1 is 1. The changing
      // sizes make pieces start and end at shifting offsets within a block.
      step = step % 97 + 1;
    }
    Binary pieces = h.Final();
    EXPECT_EQ(pieces, HashOf(mech, a)) << std::hex << mech;
    if (mech == MECH_SHA) {
      EXPECT_EQ(ToHex(pieces), "3232affa48628a26653b5aaa44541fd90d690603");
    }
    if (mech == MECH_SHA1) {
      EXPECT_EQ(ToHex(pieces), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    }
  }
}

TEST(CryptDigest, StateMachineAndErrors) {
  HashImpl h;
  EXPECT_EQ(h.GetDefaultMech(), MECH_MD5);
  std::vector<uint32_t> codes;
  for (const MechInfo& m : h.GetMechList()) codes.push_back(m.code);
  // Compares the order as well as the contents, so reordering the table of digests fails here.
  EXPECT_EQ(codes, (std::vector<uint32_t>{0x200, 0x84000002, 0x210, 0x84000001, 0x220}));

  EXPECT_EQ(Layers([&] { h.Update(Bytes("x")); }),
            (std::vector<uint32_t>{ERROR_CRYPTO_DIGEST_NOT_INIT, ERROR_CRYPTO_DIGEST_UPDATE}));
  EXPECT_EQ(Layers([&] { h.Final(); }),
            (std::vector<uint32_t>{ERROR_CRYPTO_DIGEST_NOT_INIT, ERROR_CRYPTO_DIGEST_FINAL}));

  // A signature mechanism is refused and the digest in progress goes on.
  h.Init(MECH_SHA1);
  h.Update(Bytes("a"));
  // The mechanism has to be checked before any state is reset. If it were not, the "a" fed above
  // would be lost and the final value would not be the digest of "abc".
  EXPECT_EQ(Layers([&] { h.Init(MECH_MD5_RSA); }),
            (std::vector<uint32_t>{ERROR_CRYPTO_MECH_UNSUPPORTED, ERROR_CRYPTO_DIGEST_INIT}));
  h.Update(Bytes("bc"));
  EXPECT_EQ(ToHex(h.Final()), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // Final closes the digest, so a second call is refused just as one before the first Init is.
  EXPECT_EQ(Layers([&] { h.Final(); }),
            (std::vector<uint32_t>{ERROR_CRYPTO_DIGEST_NOT_INIT, ERROR_CRYPTO_DIGEST_FINAL}));

  // A second Init discards what was fed before it.
  h.Init(MECH_MD2);
  h.Update(Bytes("junk"));
  h.Init(MECH_MD2);
  h.Update(Bytes("abc"));
  EXPECT_EQ(ToHex(h.Final()), "da853b0d3f88d99b30283a69e6ded6bb");
  // Init, Final without Update: the digest of nothing.
  h.Init(MECH_MD5);
  EXPECT_EQ(ToHex(h.Final()), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(CryptMech, ListsAndMaps) {
  auto all = GetMechList(LIST_ALL);
  ASSERT_EQ(all.size(), 16u);
  const uint32_t order[] = {0x0,        0x1,   0x5,        0x86000001, 0x6,        0x120,
                            0x121,      0x122, 0x81000000, 0x81000001, 0x81000002, 0x200,
                            0x84000002, 0x210, 0x84000001, 0x220};
  // The position in the list is part of what is pinned, not just membership, so a new mechanism
  // means changing both this table and the count of 16 above.
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(all[i].code, order[i]);

  KeyMechInfo bf = GetMechCipherInfo(0x81000001);
  EXPECT_STREQ(bf.mechanism.name.c_str(), "Blowfish ECB");
  // The expected category is the code without its top bit and its low 24 bits: 0x81000001 gives
  // 0x01000000, and 0x86000002 below gives 0x06000000.
  EXPECT_EQ(bf.mechanism.category, 0x01000000u);
  EXPECT_EQ(bf.mechanism.flags, 0x300u);
  EXPECT_EQ(bf.minBits, 56u);
  EXPECT_EQ(bf.maxBits, 56u);
  EXPECT_EQ(bf.third, 0u);
  // With equal minimum and maximum there is one size to offer. The assertion stops the test before
  // the element is indexed.
  ASSERT_EQ(bf.sizes.size(), 1u);
  EXPECT_EQ(bf.sizes[0].bits, 56u);
  EXPECT_STREQ(bf.sizes[0].text.c_str(), "56 bits");

  KeyMechInfo rsa = GetMechCipherInfo(0x0);
  EXPECT_EQ(rsa.minBits, 512u);
  EXPECT_EQ(rsa.third, 512u);
  EXPECT_STREQ(rsa.sizes.at(0).text.c_str(), "512 bits");
  // Not in the list of all, but in the key map.
  EXPECT_EQ(GetMechCipherInfo(0x4).mechanism.code, 0x4u);
  EXPECT_EQ(GetMechCipherInfo(0x86000002).mechanism.category, 0x06000000u);

  HashMechInfo sha1 = GetMechHashInfo(0x220);
  EXPECT_STREQ(sha1.mechanism.name.c_str(), "Hash SHA1");
  EXPECT_EQ(sha1.digestBits, 160u);
  EXPECT_STREQ(GetMechHashInfo(0x84000001).mechanism.name.c_str(), "Hash SHA");

  // Each lookup serves only its own kind: 0x210 and 0x1 are both in the list of all, yet the
  // cipher lookup refuses the digest and the digest lookup refuses the other.
  const std::vector<uint32_t> twoLayers{ERROR_CRYPTO_MECH_UNSUPPORTED, ERROR_CRYPTO_MECH_INFO};
  EXPECT_EQ(Layers([] { GetMechCipherInfo(0x210); }), twoLayers);
  EXPECT_EQ(Layers([] { GetMechHashInfo(0x92000001); }), twoLayers);
  EXPECT_EQ(Layers([] { GetMechHashInfo(0x1); }), twoLayers);

  // Calling the table builder again changes nothing.
  InitMechList();
  // A count still at 16 shows that the second build did not append the entries again.
  EXPECT_EQ(GetMechList(LIST_ALL).size(), 16u);
  EXPECT_EQ(GetMechList(LIST_RSA_OPS).size(), 6u);
  EXPECT_EQ(SeedFromSystemState(), 11);  // 3 + the 8 process and thread times
}

TEST(CryptDerive, DeterministicPrefixStableAndSensitive) {
  Binary salt = DeriveSalt();
  // Pins the built-in salt. Changing it would change the key derived from each password, and data
  // encrypted under the old keys could no longer be read.
  EXPECT_EQ(ToHex(salt), "5be07c3a91d24f68a0c3e71b29f4d856");
  Binary a = DeriveStep(Bytes("secret"), salt, 8);
  ASSERT_EQ(a.GetSize(), 8u);
  EXPECT_EQ(a, DeriveStep(Bytes("secret"), salt, 8));
  Binary seven = DeriveStep(Bytes("secret"), salt, 7);
  // The output grows one byte at a time, so a shorter request is a prefix of a longer one: the 7
  // bytes equal the first 7 of the 8.
  EXPECT_EQ(seven, Binary(a.GetBegin(), 7));
  EXPECT_NE(DeriveStep(Bytes("secreu"), salt, 8), a);
  EXPECT_TRUE(DeriveStep(Bytes("secret"), salt, 0).IsEmpty());
  // The length is signed, and a negative one must give an empty result just as zero does.
  EXPECT_TRUE(DeriveStep(Bytes("secret"), salt, -3).IsEmpty());

  // The construction, step by step, for the empty password.
  Binary d = Digest::Of(MECH_MD5, salt.GetBegin(), salt.GetSize());
  // After the first digest over the salt come 1000 more, each over the previous digest. They
  // produce no output and only make each password guess cost more.
  for (int i = 0; i < 1000; ++i) d = Digest::Of(MECH_MD5, d.GetBegin(), d.GetSize());
  std::string expect;
  for (int i = 0; i < 3; ++i) {
    d = Digest::Of(MECH_MD5, d.GetBegin(), d.GetSize());
    // One more digest is made for each output byte and its byte at index 11 is taken, so these
    // three bytes need 1 + 1000 + 3 = 1004 digests in all.
    expect += ToHex(Binary(d.GetBegin() + 11, 1));
  }
  EXPECT_EQ(ToHex(DeriveStep(Binary(), salt, 3)), expect);
}

}  // namespace
