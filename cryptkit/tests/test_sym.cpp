// DES and Blowfish keys: known answers, padding, operators, factory forms and
// errors; and the random generator's failure path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "ckt.h"
#include "fmtest.h"

using namespace ck;
using ckt::Bytes;
using ckt::Hex;
using ckt::Layers;
using ckt::ToHex;
using Codes = std::vector<uint32_t>;

namespace {

// Both helpers import raw key bytes given as hex: form 201 takes the 8 bytes of a DES key, parity
// bits included, and form 210 the 7 bytes of a Blowfish key.
SymKeyPtr Des(const std::string& hex) { return SymmetricKeyFactory().Import(201, Hex(hex)); }
SymKeyPtr Bf(const std::string& hex) { return SymmetricKeyFactory().Import(210, Hex(hex)); }

// Feeds the data to an operator in pieces and joins what Update and Final return. The piece size
// must not be 0, or the loop would never advance. The operator is finished afterwards, so each run
// needs a new one; empty data goes straight to Final.
Binary RunOp(const CipherOpPtr& op, const Binary& data, size_t piece) {
  Binary out;
  for (size_t pos = 0; pos < data.GetSize(); pos += piece) {
    // The last piece is cut to what is left: 13 bytes in pieces of 5 go in as 5, 5 and 3.
    size_t n = std::min(piece, size_t(data.GetSize()) - pos);
    Binary part = op->Update(Binary(data.GetBegin() + pos, uint32_t(n)));
    out.Append(part.GetBegin(), part.GetSize());
  }
  Binary last = op->Final();
  out.Append(last.GetBegin(), last.GetSize());
  return out;
}

TEST(CryptSym, KnownAnswers) {
  // FIPS 46 worked example; Blowfish variable-key set (7-byte key).
  SymKeyPtr des = Des("133457799bbcdff1");
  Binary c = des->Encrypt(Hex("0123456789abcdef"), MECH_DES_ECB, Binary());
  ASSERT_EQ(c.GetSize(), 16u);
  EXPECT_EQ(ToHex(Binary(c.GetBegin(), 8)), "85e813540f0ab405");
  // The padding block is a full block of 08 bytes, encrypted.
  EXPECT_EQ(Binary(c.GetBegin() + 8, 8),
            Binary(des->Encrypt(Hex("0808080808080808"), MECH_DES_ECB, Binary()).GetBegin(), 8));

  SymKeyPtr bf = Bf("f0e1d2c3b4a596");
  Binary b = bf->Encrypt(Hex("fedcba9876543210"), MECH_BF_ECB, Binary());
  EXPECT_EQ(ToHex(Binary(b.GetBegin(), 8)), "8bb77032f960629d");
  // CBC with a zero vector begins like ECB; the next block chains.
  Binary zero = Hex("0000000000000000");
  // The first eight bytes equal the ECB input above, so the first cipher blocks can be compared.
  // The second eight show the chaining.
  Binary two = Hex("fedcba98765432100011223344556677");
  Binary cbc = bf->Encrypt(two, MECH_BF_CBC, zero);
  ASSERT_EQ(cbc.GetSize(), 24u);
  EXPECT_EQ(Binary(cbc.GetBegin(), 8), Binary(b.GetBegin(), 8));
  uint8_t x[8];
  // In CBC each plain block is XORed with the cipher block before it and then encrypted. The test
  // does this by hand and encrypts the result in ECB; only the first 8 bytes of that count, as the
  // rest is padding.
  for (int i = 0; i < 8; ++i) x[i] = two.GetBegin()[8 + i] ^ cbc.GetBegin()[i];
  EXPECT_EQ(Binary(cbc.GetBegin() + 8, 8),
            Binary(bf->Encrypt(Binary(x, 8), MECH_BF_ECB, Binary()).GetBegin(), 8));
  EXPECT_EQ(bf->Decrypt(cbc, MECH_BF_CBC, zero), two);
}

TEST(CryptSym, DesCbcMatchesOpensslTool) {
  if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl tool";
  std::string dir = fmtest::MakeTempDir("des");
  // 32 bytes are exactly four blocks, so both sides must add a full padding block and the equal
  // outputs are 40 bytes long.
  std::string plain = "Now is the time for all good men";
  // The temporary stream closes at the end of the statement, so the tool sees the complete file.
  std::ofstream(dir + "/p", std::ios::binary) << plain;
  // OpenSSL keeps single DES in its legacy provider. Naming a provider stops the default one from
  // loading by itself, so both are named.
  std::string cmd =
      "openssl enc -des-cbc -provider legacy -provider default -K 0123456789abcdef "
      "-iv fedcba9876543210 -in " +
      dir + "/p -out " + dir + "/c 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string ref = fmtest::ReadFile(dir + "/c");
  Binary mine = Des("0123456789abcdef")->Encrypt(Bytes(plain), MECH_DES_CBC, Hex("fedcba9876543210"));
  EXPECT_EQ(mine, Binary(ref.data(), uint32_t(ref.size())));
}

TEST(CryptSym, PaddingAndOneShotEdges) {
  SymKeyPtr des = Des("0123456789abcdef");
  Binary one = des->Encrypt(Bytes("x"), MECH_DES_ECB, Binary());
  EXPECT_EQ(one.GetSize(), 8u);
  EXPECT_EQ(des->Decrypt(one, MECH_DES_ECB, Binary()), Bytes("x"));
  EXPECT_EQ(des->Encrypt(Binary(), MECH_DES_ECB, Binary()).GetSize(), 8u);  // padding alone

  // CBC needs a vector of exactly one block; 7 bytes are refused here and an empty one just below.
  // ECB takes an empty vector.
  EXPECT_EQ(Layers([&] { des->Encrypt(Bytes("x"), MECH_DES_CBC, Hex("00000000000000")); }),
            (Codes{ERROR_CRYPTO_BAD_IV, ERROR_CRYPTO_ENCRYPTION}));
  EXPECT_EQ(Layers([&] { des->Decrypt(one, MECH_DES_CBC, Binary()); }),
            (Codes{ERROR_CRYPTO_BAD_IV, ERROR_CRYPTO_DECRYPTION}));
  // The mechanism exists but belongs to the other cipher, and a DES key accepts only its own.
  EXPECT_EQ(Layers([&] { des->Encrypt(Bytes("x"), MECH_BF_ECB, Binary()); }),
            (Codes{ERROR_CRYPTO_MECH_UNSUPPORTED, ERROR_CRYPTO_ENCRYPTION}));
  // Seven bytes are not a whole block. The cause is the final decryption step, the same one that
  // reports broken padding.
  EXPECT_EQ(Layers([&] { des->Decrypt(Binary(one.GetBegin(), 7), MECH_DES_ECB, Binary()); }),
            (Codes{ERROR_CRYPTO_LIB_DEC_FINAL, ERROR_CRYPTO_DECRYPTION}));
  // A wrong key breaks the padding (almost always; fixed keys make it certain).
  Binary c = des->Encrypt(Bytes("sixteen bytes!!!"), MECH_DES_ECB, Binary());
  EXPECT_EQ(Layers([&] { Des("fedcba9876543210")->Decrypt(c, MECH_DES_ECB, Binary()); }),
            (Codes{ERROR_CRYPTO_LIB_DEC_FINAL, ERROR_CRYPTO_DECRYPTION}));
}

TEST(CryptSym, OperatorsMatchOneShot) {
  Binary iv = Hex("1122334455667788");
  Binary data = Bytes("a message of some forty-one bytes length");
  struct Case {
    SymKeyPtr key;
    uint32_t mech;
  } cases[] = {{Des("0123456789abcdef"), MECH_DES_ECB},
               {Des("0123456789abcdef"), MECH_DES_CBC},
               {Bf("00112233445566"), MECH_BF_ECB},
               {Bf("00112233445566"), MECH_BF_CBC}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mech);
    Binary whole = c.key->Encrypt(data, c.mech, iv);
    // Pieces of 1 and 5 cross block boundaries, 8 matches them, and 100 passes everything in one
    // call. Each run must give the one-shot result.
    for (size_t piece : {1, 5, 8, 100}) {
      EXPECT_EQ(RunOp(c.key->EncryptInit(c.mech, iv), data, piece), whole);
      EXPECT_EQ(RunOp(c.key->DecryptInit(c.mech, iv), whole, piece), data);
    }
  }
  SymKeyPtr des = Des("0123456789abcdef");
  auto enc = des->EncryptInit(MECH_DES_ECB, Binary());
  // Encryption returns full blocks at once, so 16 bytes go in and 16 come out. The padding block
  // follows in Final, and an empty Update in between changes nothing.
  EXPECT_EQ(enc->Update(Binary(std::string(16, 'a').data(), 16)).GetSize(), 16u);
  EXPECT_TRUE(enc->Update(Binary()).IsEmpty());
  EXPECT_EQ(enc->Final().GetSize(), 8u);
  // A successful Final closes the operator just as a failed one does.
  EXPECT_EQ(Layers([&] { enc->Final(); }), (Codes{ERROR_CRYPTO_OP_NOT_INIT, ERROR_CRYPTO_ENC_FINAL}));
  EXPECT_EQ(Layers([&] { enc->Update(Bytes("a")); }),
            (Codes{ERROR_CRYPTO_OP_NOT_INIT, ERROR_CRYPTO_ENC_STEP}));
  auto five = des->EncryptInit(MECH_DES_ECB, Binary());
  // Less than a block stays buffered and nothing comes out. Final adds three padding bytes to the
  // five and returns one block.
  EXPECT_TRUE(five->Update(Bytes("12345")).IsEmpty());
  EXPECT_EQ(five->Final().GetSize(), 8u);

  auto dec = des->DecryptInit(MECH_DES_ECB, Binary());
  // Nine bytes are one block and a stray byte. Update accepts them, and only Final can tell that
  // the input is incomplete.
  dec->Update(Bytes("123456789"));
  EXPECT_EQ(Layers([&] { dec->Final(); }), (Codes{ERROR_CRYPTO_LIB_DEC_FINAL, ERROR_CRYPTO_DEC_FINAL}));
  EXPECT_EQ(Layers([&] { dec->Final(); }), (Codes{ERROR_CRYPTO_OP_NOT_INIT, ERROR_CRYPTO_DEC_FINAL}));
  // The vector is checked when the operator is made, not at the first Update. Its length here is
  // 5.
  EXPECT_EQ(Layers([&] { des->EncryptInit(MECH_DES_CBC, Bytes("short")); }),
            (Codes{ERROR_CRYPTO_BAD_IV, ERROR_CRYPTO_ENC_INIT}));
  EXPECT_EQ(Layers([&] { des->DecryptInit(0x999, Binary()); }),
            (Codes{ERROR_CRYPTO_MECH_UNSUPPORTED, ERROR_CRYPTO_DEC_INIT}));
}

TEST(CryptSym, FactoryFormsAndErrors) {
  SymmetricKeyFactory f;
  SymKeyPtr bf = f.GenerateKey(MECH_BF_GEN, 56);
  SymKeyPtr des = f.GenerateKey(MECH_DES_GEN, 56);
  uint32_t fmt = DEFAULT_FORMAT;
  Binary bfData = f.Export(fmt, bf);
  EXPECT_EQ(fmt, 210u);
  EXPECT_EQ(bfData.GetSize(), 7u);
  // The first export left 210, the Blowfish form, in fmt, so the default has to be asked for
  // again.
  fmt = DEFAULT_FORMAT;
  Binary desData = f.Export(fmt, des);
  EXPECT_EQ(fmt, 201u);
  ASSERT_EQ(desData.GetSize(), 8u);
  // A DES key byte holds seven key bits and a parity bit that makes the count of ones odd. This is
  // why 56 bits export as 8 bytes here but as 7 for Blowfish.
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(__builtin_popcount(desData.GetBegin()[i]) % 2, 1);

  KeyInfo info = des->GetKeyInfo();
  EXPECT_EQ(info.bits, 56u);
  EXPECT_STREQ(info.text.c_str(), "56 bits");
  ASSERT_EQ(info.mechanisms.size(), 2u);
  // The position is checked: the CBC mechanism comes second of the two.
  EXPECT_EQ(info.mechanisms[1].code, MECH_DES_CBC);
  EXPECT_EQ(bf->GetDefaultMech(), MECH_BF_ECB);

  // Bags: Blowfish writes type 1; type 210 is read as well.
  MemoryProperties bag = f.ExportAttr(bf);
  EXPECT_EQ(bag.GetNumber("_ATTR_KEY_EXPORT_TYPE"), 1u);
  // Export accepts format 0 and gives the same raw bytes as the default form. Import refuses 0, as
  // the table below shows.
  EXPECT_EQ(f.ImportAttr(bag)->Export(0), bfData);
  bag.SetNumber("_ATTR_KEY_EXPORT_TYPE", 210);
  EXPECT_EQ(f.ImportAttr(bag)->Export(0), bfData);
  MemoryProperties desBag = f.ExportAttr(des);
  EXPECT_EQ(desBag.GetNumber("_ATTR_KEY_EXPORT_TYPE"), 201u);
  EXPECT_EQ(f.ImportAttr(desBag)->Export(0), desData);
  EXPECT_EQ(f.Import(1, bfData)->Export(0), bfData);

  Binary iv = Hex("0102030405060708");
  Binary c = bf->Encrypt(Bytes("payload"), MECH_BF_CBC, iv);
  EXPECT_EQ(f.Import(210, bfData)->Decrypt(c, MECH_BF_CBC, iv), Bytes("payload"));

  // Derivation is deterministic; DES keys get odd parity.
  SymKeyPtr d1 = f.DeriveKey(MECH_DES_GEN, Bytes("pw"), 56);
  fmt = 201;
  Binary dd = f.Export(fmt, d1);
  EXPECT_EQ(dd, f.DeriveKey(MECH_DES_GEN, Bytes("pw"), 56)->Export(201));
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(__builtin_popcount(dd.GetBegin()[i]) % 2, 1);
  // A derived Blowfish key is the plain result of DeriveStep for 56 / 8 = 7 bytes, with no parity
  // adjustment.
  EXPECT_EQ(f.DeriveKey(MECH_BF_GEN, Bytes("pw"), 56)->Export(210), DeriveStep(Bytes("pw"), DeriveSalt(), 7));

  // This bag names a known type but holds 4 of the 8 key bytes. The next one has an unknown type
  // and no key data, and both must fail as a bad format.
  MemoryProperties shortDes;
  shortDes.SetNumber("_ATTR_KEY_EXPORT_TYPE", 201);
  shortDes.SetBinary("ATTR_SYMMETRIC_KEY_DATA", Hex("01020304"));
  MemoryProperties odd;
  odd.SetNumber("_ATTR_KEY_EXPORT_TYPE", 7);
  // The functions capture the test's locals by reference, so the table must not outlive them. Two
  // imports swap the exported keys on purpose: bfData is a DES key one byte short and desData a
  // Blowfish key one byte long.
  struct Case {
    const char* name;
    std::function<void()> fn;
    Codes codes;
  } cases[] = {
      {"generate with an operation mechanism",
       [&] { f.GenerateKey(MECH_DES_ECB, 56); },
       {ERROR_CRYPTO_MECH_UNSUPPORTED, ERROR_CRYPTO_SYM_GENERATE}},
      {"generate 64 bits",
       [&] { f.GenerateKey(MECH_DES_GEN, 64); },
       {ERROR_CRYPTO_UNSUPPORTED_KEY_LENGTH, ERROR_CRYPTO_SYM_GENERATE}},
      {"derive 64-bit Blowfish",
       [&] { f.DeriveKey(MECH_BF_GEN, Bytes("pw"), 64); },
       {ERROR_CRYPTO_UNSUPPORTED_KEY_LENGTH, ERROR_CRYPTO_SYM_DERIVE}},
      {"derive 4 GB of Blowfish key",
       [&] { f.DeriveKey(MECH_BF_GEN, Bytes("pw"), 0xFFFFFFFF); },
       {ERROR_CRYPTO_UNSUPPORTED_KEY_LENGTH, ERROR_CRYPTO_SYM_DERIVE}},
      {"import format 0",
       [&] { f.Import(0, desData); },
       {ERROR_CRYPTO_BAD_KEY_FORMAT, ERROR_CRYPTO_SYM_IMPORT}},
      {"import 7-byte DES",
       [&] { f.Import(201, bfData); },
       {ERROR_CRYPTO_BAD_KEY_FORMAT, ERROR_CRYPTO_SYM_IMPORT}},
      {"import 8-byte Blowfish",
       [&] { f.Import(210, desData); },
       {ERROR_CRYPTO_UNSUPPORTED_KEY_LENGTH, ERROR_CRYPTO_SYM_IMPORT}},
      {"import empty Blowfish",
       [&] { f.Import(210, Binary()); },
       {ERROR_CRYPTO_UNSUPPORTED_KEY_LENGTH, ERROR_CRYPTO_SYM_IMPORT}},
      {"bag of short DES",
       [&] { f.ImportAttr(shortDes); },
       {ERROR_CRYPTO_BAD_KEY_FORMAT, ERROR_CRYPTO_SYM_IMPORT_ATTR}},
      {"bag of unknown type",
       [&] { f.ImportAttr(odd); },
       {ERROR_CRYPTO_BAD_KEY_FORMAT, ERROR_CRYPTO_SYM_IMPORT_ATTR}},
      {"export of no key",
       [&] { f.Export(fmt, nullptr); },
       {ERROR_CRYPTO_KEY_UNINITIALIZED, ERROR_CRYPTO_SYM_EXPORT}},
  };
  for (const Case& c : cases) EXPECT_EQ(Layers(c.fn), c.codes) << c.name;
  Error marked = ckt::Caught([&] { f.Import(210, desData); });
  EXPECT_EQ(marked.GetMarkedIndex(), 1);  // the length layer below the factory's
}

// Counts the calls to both fake sources; the test resets it before each one.
int gCalls = 0;
// The result is nonzero, so a plain truth test would take it for success although the buffer was
// never written.
int FailingSource(unsigned char*, int) {
  ++gCalls;
  return -1;  // no generator method: must not count as filled
}
int ZeroSource(unsigned char*, int) {
  ++gCalls;
  return 0;
}

TEST(CryptRand, GenerateAndFailingGenerator) {
  RandImpl r;
  // Asking for no bytes is allowed and gives an empty result rather than an error.
  EXPECT_TRUE(r.Generate(0).IsEmpty());
  Binary a = r.Generate(32), b = r.Generate(32);
  EXPECT_EQ(a.GetSize(), 32u);
  EXPECT_NE(a, b);
  r.Seed(Bytes("more seed"));
  r.Seed(Binary());
  EXPECT_GT(InitRand(), 0);

  for (RandBytesFn fn : {FailingSource, ZeroSource}) {
    // Reset for each source, so that the count of 2 below covers a single Generate and not the key
    // generation that follows it.
    gCalls = 0;
    // The source is replaced for every user of the generator, as the failing key generation shows,
    // so it must be put back before the loop moves on. The checks in between are expectations,
    // which do not leave the test early.
    SetRandBytesSource(fn);
    EXPECT_EQ(Layers([&] { r.Generate(16); }), (Codes{ERROR_CRYPTO_RAND_NOT_SEEDED}));
    EXPECT_EQ(gCalls, 2);  // one retry after InitRand
    // Keys are not made from a failed generator either.
    EXPECT_EQ(Layers([] { SymmetricKeyFactory().GenerateKey(MECH_BF_GEN, 56); }),
              (Codes{ERROR_CRYPTO_RAND_NOT_SEEDED, ERROR_CRYPTO_SYM_GENERATE}));
    SetRandBytesSource(nullptr);
  }
  // Shows that setting a null source brought the working generator back.
  EXPECT_EQ(r.Generate(4).GetSize(), 4u);
}

}  // namespace
