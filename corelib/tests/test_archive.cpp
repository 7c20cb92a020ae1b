// Archives and the records written through them: headers, numbers, strings,
// binaries, errors and values; malformed input of every reader.
#include <gtest/gtest.h>

#include <string>

#include "Archive.h"
#include "Error.h"
#include "Value.h"

namespace {

// Checks archive bytes in both directions, first for plain numbers, strings and binaries, then for
// Error and Value, which are stored through the same archives. Writers are compared with literal
// bytes, and readers get either a writer's output or hand-made damaged data. Bytes and Str convert
// between std::string and Binary, and Catch turns an expected throw into an Error the test can
// inspect.
Binary Bytes(const std::string& s) { return Binary(s.data(), uint32_t(s.size())); }
std::string Str(const Binary& b) {
  return std::string(reinterpret_cast<const char*>(b.GetBegin()), b.GetSize());
}
// The explicit length is needed because the first byte is zero, which would end a plain C string
// at once. The golden strings below pass their lengths for the same reason.
const std::string kHeader("\x00\x13\x48\x5B", 4);

// Returns a copy of the Error that f throws; exceptions of other types pass through to gtest. If
// nothing is thrown, the test is marked failed but goes on with an Error that has no layers.
template <class F>
Error Catch(F&& f) {
  try {
    f();
  } catch (Error& e) {
    return e;
  }
  ADD_FAILURE() << "no Error thrown";
  return Error();
}

TEST(Archive, WriterGoldenBytes) {
  Binary out;
  {
    // The inner scope destroys the writer before the size is checked, so neither an empty write
    // nor the destructor may emit a header.
    WriteArchive w(out);
    w.WriteData(nullptr, 0);
  }
  EXPECT_EQ(out.GetSize(), 0u);  // nothing written: no header either
  WriteArchive w(out);
  w << uint8_t(1);
  EXPECT_EQ(Str(out), kHeader + "\x01");
  w << uint32_t(0x11223344) << true << uint16_t(0xABCD) << uint64_t(0x0102030405060708ULL);
  w << BaseString("hi") << Binary() << Bytes("xyz");
  // Numbers are stored low byte first, so 0x11223344 becomes 44 33 22 11. A string has its length,
  // another 4-byte field, then its text; the length 3 for "hi" counts the closing zero but not
  // that field. A binary has just a length and its bytes, so an empty one is four zeros. In all,
  // 16 bytes of numbers, 11 of string, 4 and 7 of binaries make 38.
  EXPECT_EQ(Str(out), kHeader + std::string("\x01\x44\x33\x22\x11\x01\xCD\xAB"
                                            "\x08\x07\x06\x05\x04\x03\x02\x01"
                                            "\x03\0\0\0\xE9\xFD\0\0hi\0"
                                            "\0\0\0\0"
                                            "\x03\0\0\0xyz",
                                            38));
}

TEST(Archive, RoundTripOfMixedRecords) {
  Binary out;
  WriteArchive w(out);
  // Lengths run from 0 to 36, so each 37th binary is empty. The fill byte wraps at 256: entry 256
  // holds 34 zero bytes, which come back only if the reader trusts the length and not a
  // terminator.
  for (uint32_t i = 0; i < 2000; ++i)
    w << i << BaseString("entry") << Bytes(std::string(i % 37, char(i))) << bool(i & 1);
  ReadArchive r(out);
  for (uint32_t i = 0; i < 2000; ++i) {
    uint32_t n = 0;
    BaseString s;
    Binary b;
    bool f = false;
    r >> n >> s >> b >> f;
    ASSERT_EQ(n, i);
    ASSERT_STREQ(s.c_str(), "entry");
    ASSERT_EQ(Str(b), std::string(i % 37, char(i)));
    ASSERT_EQ(f, bool(i & 1));
  }
  EXPECT_TRUE(r.IsEof());
}

TEST(Archive, ByteOrderFlagOnlyForNumbers) {
  Binary big = Bytes(std::string("\x10\x13\x48\x5B\x11\x22\x33\x44\x11\x22\x33\x44", 12));
  ReadArchive r(big);
  uint32_t v = 0;
  // The header's first byte is 0x10 here instead of 0. ReadDataEx honours it and yields
  // 0x11223344, while ReadData copies the next four identical bytes as they lie, which a
  // little-endian machine reads as 0x44332211.
  r.ReadDataEx(&v, 4);
  EXPECT_EQ(v, 0x11223344u);
  r.ReadData(&v, 4);
  EXPECT_EQ(v, 0x44332211u);

  Binary one = Bytes(kHeader + "\x01");
  ReadArchive r1(one);
  uint8_t b = 0;
  r1 >> b;
  EXPECT_EQ(b, 1);
  EXPECT_TRUE(r1.IsEof());
}

TEST(Archive, MalformedInput) {
  struct Case {
    const char* name;
    std::string data;
    uint32_t code;
  } cases[] = {
      {"empty binary", "", ERROR_ARCHIVE_INVALID},
      {"shorter than a header", std::string("\x00\x13\x48", 3), ERROR_ARCHIVE_INVALID},
      {"wrong magic", std::string("\x00\x13\x48\x5C\x01\0\0\0", 8), ERROR_ARCHIVE_INVALID},
      {"format 1", std::string("\x01\x13\x48\x5B\x01\0\0\0", 8), ERROR_ARCHIVE_INVALID},
      {"too few bytes", kHeader + std::string("\x01\x02", 2), ERROR_ARCHIVE_END_OF_DATA},
  };
  for (const auto& c : cases) {
    Binary data = Bytes(c.data);
    ReadArchive r(data);
    // Starts as all ones so that the zeros expected after the failed read can't be left over from
    // the initial value.
    uint32_t v = 0xFFFFFFFF;
    Error e = Catch([&] { r >> v; });
    EXPECT_EQ(e.GetCode(), c.code) << c.name;
    EXPECT_EQ(e.GetLayerCount(), 1u) << c.name;
    EXPECT_EQ(v, 0u) << c.name;  // a failed fixed-size read leaves zeros
    // A bad header is reported again by later calls, even by IsEof, which reads no data. With a
    // good header the position stays at 4: the header is consumed, but the two bytes that are too
    // few for a uint32_t are not.
    if (c.code == ERROR_ARCHIVE_INVALID) {
      EXPECT_EQ(Catch([&] { r.IsEof(); }).GetCode(), ERROR_ARCHIVE_INVALID) << c.name;
    } else {
      EXPECT_EQ(r.GetPosition(), 4u) << c.name;  // not advanced
    }
  }
  EXPECT_STREQ(Catch([] {
                 Binary none;
                 ReadArchive r(none);
                 r.IsEof();
               })
                   .GetText()
                   .c_str(),
               "The data are not valid archive data.");
}

TEST(Archive, LengthsPastTheEnd) {
  // A binary length beyond the data: end of data, target unchanged.
  Binary data = Bytes(kHeader + std::string("\x40\x42\x0F\x00", 4) + "tenbytes!!");
  // The prefix 40 42 0F 00 is 0x000F4240, a length of 1,000,000, with only ten bytes behind it.
  ReadArchive r(data);
  Binary target = Bytes("keep");
  Error e = Catch([&] { r >> target; });
  EXPECT_EQ(e.GetCode(), ERROR_ARCHIVE_END_OF_DATA);
  EXPECT_STREQ(e.GetText().c_str(), "End of data reached during archive operation.");
  EXPECT_EQ(Str(target), "keep");
  // The position is back in front of the length, so the four prefix bytes already looked at don't
  // count as read.
  EXPECT_EQ(r.GetPosition(), 4u);
  // A string whose length runs past the end is malformed, not end of data.
  Binary str = Bytes(kHeader + std::string("\x09\0\0\0\xE9\xFD\0\0abc\0", 12));
  // The string claims 9 bytes of text, but only the 4 of "abc" and its zero follow. Unlike the
  // binary above, the target doesn't keep its old content; it ends up empty.
  ReadArchive rs(str);
  BaseString s("old");
  EXPECT_EQ(Catch([&] { rs >> s; }).GetCode(), ERROR_ARCHIVE_INVALID);
  EXPECT_TRUE(s.IsEmpty());
}

// ---- Error ----

TEST(Error, FormatRules) {
  // An error without layers and a cancelled one both format to nothing, the latter even with a
  // suggestion. A layer without text shows its code as hex digits.
  EXPECT_TRUE(Error().Format().IsEmpty());
  Error cancelled(ERROR_CANCELLED, "");
  cancelled.SetSuggestion("S");
  EXPECT_TRUE(cancelled.Format().IsEmpty());
  EXPECT_STREQ(Error(0xE7300005, "").Format().c_str(), "e7300005");
  Error marked(1, "B", true);
  EXPECT_STREQ(marked.Format().c_str(), "B");
  // Layers print from the newest down to the marked one. Here the mark stays on the older "B", so
  // both appear; below, the newest layer carries the mark and "old" is left out.
  marked.AddLayer(2, "A");
  marked.SetSuggestion("S");
  EXPECT_STREQ(marked.Format().c_str(), "A\nB\n\nSuggestion: S");
  Error newestMarked(1, "old");
  newestMarked.AddLayer(2, "new", true);
  EXPECT_STREQ(newestMarked.Format().c_str(), "new");
}

TEST(Error, LayersAndSharing) {
  Error e(ERROR_ARCHIVE_END_OF_DATA, "inner");
  Error copy(e);
  // ERROR_SAME_CODE makes the new layer take over the code of the layer beneath it. Index 0 is the
  // newest layer, so after "outer" is added the original one has moved to index 2. Indexes past
  // the last layer give code 0 or an empty text instead of failing.
  copy.AddLayer(ERROR_SAME_CODE, "x");
  EXPECT_EQ(copy.GetCode(0), ERROR_ARCHIVE_END_OF_DATA);
  EXPECT_STREQ(copy.GetText(0).c_str(), "x");
  EXPECT_EQ(e.GetLayerCount(), 1u);  // the first keeps its layers
  copy.AddLayer(0xE7990001, "outer");
  EXPECT_TRUE(copy.HasCode(ERROR_ARCHIVE_END_OF_DATA));
  EXPECT_EQ(copy.GetCode(2), ERROR_ARCHIVE_END_OF_DATA);
  EXPECT_EQ(copy.GetCode(3), 0u);
  EXPECT_TRUE(copy.GetText(7).IsEmpty());
  // One call builds two layers with the same code; the older one, at index 1, has a text of its
  // own and carries the mark.
  Error sys = MakeSystemError(5, "Cannot open.", true);
  ASSERT_EQ(sys.GetLayerCount(), 2u);
  EXPECT_EQ(sys.GetCode(0), 5u);
  EXPECT_EQ(sys.GetCode(1), 5u);
  EXPECT_FALSE(sys.GetText(1).IsEmpty());
  EXPECT_EQ(sys.GetMarkedIndex(), 1);
}

TEST(Error, ExportGoldenBytesAndRoundTrip) {
  EXPECT_EQ(Error().Export().GetSize(), 0u);
  Error e(0x11, "a", true);
  e.AddLayer(0x22, "");
  e.SetSuggestion("s");
  Binary out = e.Export();
  // Layers are stored oldest first, the reverse of the index order in memory. The mark is
  // therefore written as 0, for the layer 0x11, yet reads back as index 1. After the header come a
  // byte 1, the version 2, a zero field, the suggestion, the mark, the layer count and the layers.
  // An empty text takes only its four length bytes, so layer 0x22 needs 8 bytes and layer 0x11
  // needs 14.
  EXPECT_EQ(Str(out), kHeader + std::string("\x01"
                                            "\x02\0\0\0"
                                            "\0\0\0\0"
                                            "\x02\0\0\0\xE9\xFD\0\0s\0"
                                            "\0\0\0\0"
                                            "\x02\0\0\0"
                                            "\x11\0\0\0\x02\0\0\0\xE9\xFD\0\0a\0"
                                            "\x22\0\0\0\0\0\0\0",
                                            49));
  Error back = Error::Import(out);
  ASSERT_EQ(back.GetLayerCount(), 2u);
  EXPECT_EQ(back.GetCode(0), 0x22u);
  EXPECT_EQ(back.GetCode(1), 0x11u);
  EXPECT_STREQ(back.GetText(1).c_str(), "a");
  EXPECT_EQ(back.GetMarkedIndex(), 1);
  EXPECT_STREQ(back.GetSuggestion().c_str(), "s");
  EXPECT_FALSE(Error::Import(Binary()).HasLayers());
}

// Checks the layer that Import puts on top of a reader's error: it repeats the inner code, carries
// the mark and adds a suggestion. A failing ASSERT_GE leaves only this helper, so the calling test
// continues.
void ExpectDeserializeFailure(const Error& e, uint32_t innerCode) {
  ASSERT_GE(e.GetLayerCount(), 2u);
  EXPECT_EQ(e.GetCode(e.GetLayerCount() - 1), innerCode);
  EXPECT_EQ(e.GetCode(0), innerCode);
  EXPECT_STREQ(e.GetText(0).c_str(), "Failed to deserialize error description from external data.");
  EXPECT_EQ(e.GetMarkedIndex(), 0);
  EXPECT_STREQ(e.GetSuggestion().c_str(),
               "Make sure that you are not mixing incompatible versions of this software.");
}

TEST(Error, ImportOfMalformedData) {
  Error two(0x11, "first");
  two.AddLayer(0x22, "second");
  std::string good = Str(two.Export());
  // Version 3.
  std::string v3 = good;
  // Offset 5 is the low byte of the version, behind the 4-byte header and one further byte.
  v3[5] = 3;
  Error e = Catch([&] { Error::Import(Bytes(v3)); });
  ExpectDeserializeFailure(e, ERROR_INCOMPATIBLE_VERSION);
  EXPECT_EQ(e.GetLayerCount(), 2u);
  EXPECT_STREQ(e.GetText(1).c_str(), "Incompatible version (0x3) of external data was detected.");
  // Every truncation fails with an archive error under the marked layer.
  for (size_t n = 1; n < good.size(); ++n) {
    Error t = Catch([&] { Error::Import(Bytes(good.substr(0, n))); });
    uint32_t inner = t.GetCode(t.GetLayerCount() - 1);
    EXPECT_TRUE(inner == ERROR_ARCHIVE_END_OF_DATA || inner == ERROR_ARCHIVE_INVALID) << n;
    ExpectDeserializeFailure(t, inner);
  }
  // A layer count of a million with a few bytes left fails before allocating.
  std::string huge = kHeader + std::string(
                                   "\x01\x02\0\0\0\0\0\0\0\0\0\0\0\xFF\xFF\xFF\xFF"
                                   "\x40\x42\x0F\x00"
                                   "0123456789",
                                   31);
  ExpectDeserializeFailure(Catch([&] { Error::Import(Bytes(huge)); }), ERROR_ARCHIVE_END_OF_DATA);
  // A mark that names no layer read is dropped.
  std::string badMark = good;
  // The mark begins at offset 17: 4 bytes of header, 1, 4 and 4 bytes of leading fields, then 4
  // for the empty suggestion. With 9 as its low byte it can't be 0 or 1, the only positions two
  // layers have.
  badMark[17] = 9;
  Error m = Error::Import(Bytes(badMark));
  EXPECT_EQ(m.GetLayerCount(), 2u);
  EXPECT_EQ(m.GetMarkedIndex(), -1);
}

// ---- Value ----

TEST(Value, ArchiveGoldenBytesAndRoundTrip) {
  struct Case {
    Value value;
    std::string bytes;
  } cases[] = {
      {Value(), std::string(4, '\0')},
      {Value(5u), std::string("\x01\0\0\0\x05\0\0\0", 8)},
      {Value(BaseString("a")), std::string("\x02\0\0\0\x02\0\0\0\xE9\xFD\0\0a\0", 14)},
      {Value(Bytes("xy")), std::string("\x03\0\0\0\x02\0\0\0xy", 10)},
      {Value(UtcTime(0x123456789ULL)), std::string("\x04\0\0\0\x89\x67\x45\x23\x01\0\0\0", 12)},
  };
  for (const auto& c : cases) {
    Binary out;
    WriteArchive w(out);
    w << c.value;
    EXPECT_EQ(Str(out), kHeader + c.bytes) << c.value.GetType();
    ReadArchive r(out);
    // Begins as a number so that reading has to replace both type and content, even for the empty
    // value.
    Value back(7u);
    r >> back;
    EXPECT_EQ(back.GetType(), c.value.GetType());
    EXPECT_TRUE(r.IsEof());
  }
  Binary t;
  WriteArchive w(t);
  // Bits are set in both 32-bit halves, so a time that was cut to one half or joined wrongly would
  // not compare equal.
  w << Value(UtcTime(0xFFFFFFFF00000001ULL));
  ReadArchive r(t);
  Value v;
  r >> v;
  EXPECT_EQ(v.GetTime().GetTicks(), 0xFFFFFFFF00000001ULL);
}

TEST(Value, TypeErrors) {
  Binary data = Bytes(kHeader + std::string("\x07\0\0\0", 4));
  // The stored type is 7, while the round trip above uses 0 to 4. The reader must refuse it before
  // touching the target, which keeps its string.
  ReadArchive r(data);
  Value target(BaseString("keep"));
  Error e = Catch([&] { r >> target; });
  EXPECT_EQ(e.GetCode(), ERROR_VALUE_TYPE);
  EXPECT_STREQ(e.GetText().c_str(), "The type of the value is not supported.");
  EXPECT_STREQ(target.GetString().c_str(), "keep");
  // Getters don't convert: asking a number for its string, or an empty value for its time, throws
  // and names the type that was required.
  Error g = Catch([] { Value(5u).GetString(); });
  EXPECT_EQ(g.GetCode(), ERROR_VALUE_TYPE);
  EXPECT_STREQ(g.GetText().c_str(), "The type of the value is not the required type 'STRING'.");
  EXPECT_EQ(Catch([] { Value().GetTime(); })
                .GetText()
                .Compare("The type of the value is not the required type 'TIME'."),
            0);
}

}  // namespace
