// DER reader and writer: bytes of the encodings, object identifiers (also
// first arcs of two bytes and more), strings, and malformed input.
#include <gtest/gtest.h>

#include "ckt.h"

using namespace ck;
using ckt::Bytes;
using ckt::Hex;
using ckt::Layers;
using ckt::ToHex;
using Codes = std::vector<uint32_t>;

namespace {

// Checks the DER writer against fixed hex strings and feeds the results, along with handmade
// bytes, to the reader. Most cases sit in tables: a row is encoded by a fresh writer through this
// helper, compared, and read back. Malformed rows go through Layers, which turns a thrown error
// into its list of codes, so a test pins the exact code as well as the failure.
Binary Written(const std::function<void(Asn1Writer&)>& fn) {
  Asn1Writer w;
  fn(w);
  return w.GetEncoded();
}

TEST(CryptDer, ObjectsAndLengths) {
  Binary b = Written([](Asn1Writer& w) { w.WriteObject(0, false, 4, Hex("010203")); });
  EXPECT_EQ(ToHex(b), "0403010203");
  Asn1Reader r;
  r.SetData(b);
  uint32_t len = 0;
  Asn1Header h = r.PeekHeader(len);
  EXPECT_EQ(h.cls, 0u);
  EXPECT_FALSE(h.constructed);
  EXPECT_EQ(h.tag, 4u);
  EXPECT_EQ(len, 3u);
  // PeekHeader must leave the position alone, or the ReadOctets that follows would miss the
  // element.
  EXPECT_FALSE(r.IsEnd());
  EXPECT_EQ(ToHex(r.ReadOctets()), "010203");
  EXPECT_TRUE(r.IsEnd());
  // Reading at a clean end gives a code of its own, distinct from the one for damaged bytes.
  EXPECT_EQ(Layers([&] { r.ReadOctets(); }), (Codes{ERROR_ASN1_END}));

  // Each row gives the expected identifier and length bytes. Up to 127 the length takes one byte;
  // 200 becomes 81 c8 and 256 becomes 82 01 00. Tags from 31 up move to base-128 bytes behind a
  // filler of 31: tag 200 is 1 * 128 + 72, hence 81 48 after 9f.
  struct Case {
    uint32_t cls;
    bool constructed;
    uint32_t tag;
    uint32_t size;
    const char* prefix;
  } cases[] = {
      {0x00, false, 4, 200, "0481c8"},   {0x00, false, 4, 127, "047f"}, {0x00, false, 4, 256, "04820100"},
      {0x80, true, 1, 0, "a100"},        {0x40, false, 30, 1, "5e01"},  {0xC0, false, 31, 1, "df1f01"},
      {0x80, false, 200, 2, "9f814802"},
  };
  for (const Case& c : cases) {
    Binary content(std::string(c.size, 'z').data(), c.size);
    Binary enc = Written([&](Asn1Writer& w) { w.WriteObject(c.cls, c.constructed, c.tag, content); });
    std::string hex = ToHex(enc);
    EXPECT_EQ(hex.substr(0, strlen(c.prefix)), c.prefix);
    Asn1Reader rr;
    rr.SetData(enc);
    Asn1Header hh;
    EXPECT_EQ(rr.ReadOctets(&hh), content);
    // The writer takes the class as the top two bits of the identifier byte, while the reader
    // returns it shifted down: 0x80 goes in and 2 comes out.
    EXPECT_EQ(hh.cls, c.cls >> 6);
    EXPECT_EQ(hh.constructed, c.constructed);
    EXPECT_EQ(hh.tag, c.tag);
  }
  // Parts accumulate; GetEncoded keeps them.
  Asn1Writer w;
  w.WriteObject(0, false, 5, Binary());
  EXPECT_EQ(ToHex(w.GetEncoded()), "0500");
  w.WriteObject(0, false, 1, Hex("ff"));
  EXPECT_EQ(ToHex(w.GetEncoded()), "05000101ff");
}

TEST(CryptDer, ObjectIdentifiers) {
  // The first two arcs share one subidentifier, 40 * first + second: 1.2 gives 42, or 2a, and
  // 2.100 gives 180, which needs the two bytes 81 34. The largest 32-bit arc fills five bytes.
  struct Case {
    const char* oid;
    const char* content;
  } cases[] = {
      {"1.2.840", "2a8648"},
      {"2.5.4.3", "550403"},
      {"1.2.840.113549.1.1.1", "2a864886f70d010101"},
      {"0.0", "00"},
      {"2.47", "7f"},
      {"2.48", "8100"},  // first subidentifier of two bytes
      {"2.100.3", "813403"},
      {"1.3.0.4294967295", "2b008fffffff7f"},
  };
  for (const Case& c : cases) {
    Binary enc = Written([&](Asn1Writer& w) { w.WriteOid(0, false, 6, c.oid); });
    // Skips four hex digits, the tag and a one-byte length, which is enough because the contents
    // here are far shorter than 128 bytes.
    EXPECT_EQ(ToHex(enc).substr(4), c.content) << c.oid;
    Asn1Reader r;
    r.SetData(enc);
    EXPECT_STREQ(r.ReadOid().c_str(), c.oid);
  }
  // Octal and hexadecimal arcs as the formatted-input conversion reads them.
  EXPECT_EQ(ToHex(Written([](Asn1Writer& w) { w.WriteOid(0, false, 6, "1.2.0x348"); })), "06032a8648");
  EXPECT_EQ(ToHex(Written([](Asn1Writer& w) { w.WriteOid(0, false, 6, "1.2.01510"); })), "06032a8648");

  // Two kinds of refusal are kept apart. Text that is no valid identifier, including a first arc
  // above 2 or a second arc of 40 under 1, gives ERROR_ASN1_BAD_OID. Well-formed numbers too large
  // for 32 bits give ERROR_ASN1_BAD_ENCODING; 2.4294967295 fails because adding 80 overflows.
  struct Bad {
    const char* oid;
    uint32_t code;
  } bad[] = {
      {"1", ERROR_ASN1_BAD_OID},
      {"1.x", ERROR_ASN1_BAD_OID},
      {"", ERROR_ASN1_BAD_OID},
      {"1..2", ERROR_ASN1_BAD_OID},
      {"1.2.-5", ERROR_ASN1_BAD_OID},
      {"1.2.3abc", ERROR_ASN1_BAD_OID},
      {"3.1", ERROR_ASN1_BAD_OID},
      {"1.40", ERROR_ASN1_BAD_OID},
      {"1.2.4294967296", ERROR_ASN1_BAD_ENCODING},
      {"2.4294967295", ERROR_ASN1_BAD_ENCODING},
  };
  for (const Bad& b : bad) {
    Asn1Writer w;
    EXPECT_EQ(Layers([&] { w.WriteOid(0, false, 6, b.oid); }), (Codes{b.code})) << b.oid;
    // A refused identifier must leave nothing behind, not even a tag, or later writes would follow
    // a broken element.
    EXPECT_TRUE(w.GetEncoded().IsEmpty());
  }

  // The limit for an arc lies between the two long rows: 8f ff ff ff 7f is 2^32 - 1 and is read,
  // while 90 80 80 80 00 is one more and is refused.
  struct ReadCase {
    const char* der;
    const char* oid;  // null: refused with ERROR_ASN1_BAD_ENCODING
  } reads[] = {
      {"0600", nullptr},
      {"060180", nullptr},  // the first arc never ends
      {"06022a86", "1.2"},  // an unfinished last arc is ignored
      {"06062a8fffffff7f", "1.2.4294967295"},
      {"06062a9080808000", nullptr},    // 2^32
      {"06072a818080808000", nullptr},  // six bytes
  };
  for (const ReadCase& c : reads) {
    Asn1Reader r;
    r.SetData(Hex(c.der));
    if (c.oid)
      EXPECT_STREQ(r.ReadOid().c_str(), c.oid) << c.der;
    else
      EXPECT_EQ(Layers([&] { r.ReadOid(); }), (Codes{ERROR_ASN1_BAD_ENCODING})) << c.der;
  }
}

TEST(CryptDer, Strings) {
  struct Case {
    uint32_t type;
    const char* text;
    const char* content;
  } cases[] = {
      {12, "abc", "616263"},
      {30, "abc", "610062006300"},
      {19, "Hello World", "48656c6c6f20576f726c64"},
      {18, "12 34", "3132203334"},
      {22, "a@b", "614062"},
      {23, "991231235959Z", "3939313233313233353935395a"},
      {12, "\xc3\xa9t\xc3\xa9", "c3a974c3a9"},
      {30, "\xc3\xa9", "e900"},
  };
  for (const Case& c : cases) {
    Binary enc = Written([&](Asn1Writer& w) { w.WriteString(0, false, c.type, c.type, c.text); });
    Asn1Reader r;
    r.SetData(enc);
    uint32_t len = 0;
    r.PeekHeader(len);
    // Takes the last len bytes of the encoding, which are the content whatever the header's size.
    // The peek has not moved the reader, so ReadString below still sees the whole element.
    EXPECT_EQ(ToHex(Binary(enc.GetBegin() + enc.GetSize() - len, len)), c.content) << c.text;
    EXPECT_STREQ(r.ReadString(c.type).c_str(), c.text);
  }
  Asn1Writer w;
  EXPECT_EQ(Layers([&] { w.WriteString(0, false, 20, 20, "abc"); }), (Codes{ERROR_ASN1_STRING_TYPE}));
  EXPECT_EQ(Layers([&] { w.WriteString(0, false, 19, 19, "a@b"); }), (Codes{ERROR_ASN1_BAD_CHAR}));
  EXPECT_EQ(Layers([&] { w.WriteString(0, false, 18, 18, "12a"); }), (Codes{ERROR_ASN1_BAD_CHAR}));
  Codes emptyUtf8 = Layers([&] { w.WriteString(0, false, 12, 12, ""); });
  // Stops the test here if the count differs, since the next line indexes the second layer. Only
  // that outer code is pinned.
  ASSERT_EQ(emptyUtf8.size(), 2u);
  EXPECT_EQ(emptyUtf8[1], ERROR_ASN1_TO_UTF8);

  // Only the newest layer is compared, so the conversion beneath may report its own cause freely.
  // In the second row the character 0x40, an at sign, is what a printable string may not hold.
  struct ReadBad {
    const char* der;
    uint32_t type;
    uint32_t last;
  } reads[] = {
      {"1403616263", 20, ERROR_ASN1_STRING_TYPE},
      {"130361406200", 19, ERROR_ASN1_BAD_CHAR},
      {"0c00", 12, ERROR_ASN1_TO_UNICODE},
      {"16028081", 22, ERROR_ASN1_BAD_CHAR},
  };
  for (const ReadBad& c : reads) {
    Asn1Reader r;
    r.SetData(Hex(c.der));
    EXPECT_EQ(Layers([&] { r.ReadString(c.type); }).back(), c.last) << c.der;
  }
  // The position moved past a refused string.
  Asn1Reader r;
  r.SetData(Hex("14016102016f"));
  EXPECT_EQ(Layers([&] { r.ReadString(20); }), (Codes{ERROR_ASN1_STRING_TYPE}));
  // The 1 matches the content length of 02 01 6f, the element after the refused one.
  EXPECT_EQ(r.Skip(), 1u);
  EXPECT_TRUE(r.IsEnd());
}

TEST(CryptDer, NestedAndMalformed) {
  Asn1Writer inner;
  inner.WriteOid(0, false, 6, "2.5.4.3");
  inner.WriteString(0, false, 12, 12, "name");
  Binary seq = Written([&](Asn1Writer& w) { w.WriteObject(0, true, 16, inner.GetEncoded()); });
  Asn1Reader r;
  r.SetData(seq);
  Asn1Header h;
  // ReadNested consumes the whole outer element, so r is at its end while the nested reader starts
  // at the first inner element and moves on its own.
  auto nested = r.ReadNested(&h);
  EXPECT_TRUE(h.constructed);
  EXPECT_EQ(h.tag, 16u);
  EXPECT_TRUE(r.IsEnd());
  EXPECT_STREQ(nested->ReadOid().c_str(), "2.5.4.3");
  EXPECT_STREQ(nested->ReadString(12).c_str(), "name");
  EXPECT_TRUE(nested->IsEnd());

  // A code of 0 marks a row that must be accepted. In 0405010203 the header promises 5 bytes and 3
  // follow; in 04840000000101 four length bytes spell 1 and one byte follows, which is in bounds.
  struct Bad {
    const char* der;
    uint32_t code;
  } bad[] = {
      {"", ERROR_ASN1_END},
      {"040401020304ff", 0},                         // good, followed by a bad element below
      {"0405010203", ERROR_ASN1_BAD_ENCODING},       // content past the end
      {"3080020100 0000", ERROR_ASN1_BAD_ENCODING},  // indefinite, constructed
      {"0480010200", ERROR_ASN1_BAD_ENCODING},       // indefinite, primitive
      {"04", ERROR_ASN1_BAD_ENCODING},               // no length octet
      {"0485ffffffffff", ERROR_ASN1_BAD_ENCODING},   // overlong length
      {"04840000000101", 0},                         // non-minimal but in bounds
      {"1f", ERROR_ASN1_BAD_ENCODING},               // tag never ends
      {"1f8080808080808001", ERROR_ASN1_BAD_ENCODING},
  };
  for (const Bad& c : bad) {
    std::string hex = c.der;
    // Hex takes characters strictly in pairs, so the space used for legibility in one row would
    // shift all the bytes after it.
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    Asn1Reader rr;
    rr.SetData(Hex(hex));
    Codes got = Layers([&] { rr.Skip(); });
    if (c.code)
      EXPECT_EQ(got, (Codes{c.code})) << c.der;
    else
      EXPECT_TRUE(got.empty()) << c.der;
  }
  Asn1Reader tail;
  tail.SetData(Hex("040401020304ff"));
  tail.Skip();
  EXPECT_EQ(Layers([&] { tail.Skip(); }), (Codes{ERROR_ASN1_BAD_ENCODING}));
  uint32_t len = 0;
  // After the failed Skip the peek still reports a bad encoding and not ERROR_ASN1_END, so the
  // failure has not carried the position to the end. The lone ff announces a long tag whose bytes
  // never come.
  EXPECT_EQ(Layers([&] { tail.PeekHeader(len); }), (Codes{ERROR_ASN1_BAD_ENCODING}));
}

}  // namespace
