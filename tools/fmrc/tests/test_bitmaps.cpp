// Bitmap files: the resource compiler refuses every malformed one with one
// line naming the file and writes nothing, and the drawing layer's resource
// registry refuses the same data at run time.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fmtest.h"
#include "plat/gfx.h"

using namespace plat;

namespace {

using Bytes = std::vector<uint8_t>;

// The memcpy lets a value land on unaligned offsets such as 10, 18 or 22. It writes the machine's
// own byte order, which is the BMP order on a little-endian host. Nothing checks the range, so at
// + 4 must not pass the end of b.
void Put32(Bytes* b, size_t at, uint32_t v) { std::memcpy(b->data() + at, &v, 4); }
void Put16(Bytes* b, size_t at, uint16_t v) { std::memcpy(b->data() + at, &v, 2); }

// A w x h BMP file of bits per pixel (8 or 24) with a table of `entries`
// colours (biClrUsed) for 8 bits.
Bytes Bmp(int32_t w, int32_t h, uint16_t bits, uint32_t entries = 2) {
  // With 8 bits and 2 entries the table takes 8 bytes, so the pixels start at 14 + 40 + 8 = 62;
  // with 24 bits entries is ignored and they start at 54.
  const uint32_t table = bits <= 8 ? entries * 4 : 0;
  const uint32_t offset = 14 + 40 + table;
  // A negative height marks a top-down bitmap, so the size is computed from its absolute value
  // while the header below keeps the sign.
  const uint32_t image = static_cast<uint32_t>(DibStride(w, bits)) * static_cast<uint32_t>(std::abs(h));
  Bytes b(offset + image, 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(&b, 2, static_cast<uint32_t>(b.size()));
  Put32(&b, 10, offset);
  BITMAPINFOHEADER hd{40, w, h, 1, bits, BI_RGB, image, 0, 0, bits <= 8 ? entries : 0, 0};
  std::memcpy(b.data() + 14, &hd, sizeof hd);
  for (uint32_t i = 0; i < table; ++i) b[54 + i] = static_cast<uint8_t>(0x40 + i);
  // The modulo keeps each 8-bit pixel below the number of colours in the table: with 2 entries the
  // bytes run 0, 1, 0, 1.
  for (uint32_t i = 0; i < image; ++i) b[offset + i] = static_cast<uint8_t>(i % (bits <= 8 ? entries : 256));
  return b;
}

// Header fields of a BMP file by offset.
constexpr size_t kOffBits = 10, kWidth = 18, kHeight = 22, kPlanes = 26, kBitCount = 28, kCompression = 30,
                 kClrUsed = 46, kHeaderSize = 14;

// Takes b by value, so the change hits a copy and one good file can serve as the base of many
// cases.
Bytes With(Bytes b, const std::function<void(Bytes*)>& change) {
  change(&b);
  return b;
}

// ASSERT_NE leaves the function it stands in, which is why this one returns void; the caller still
// runs on after a failed open.
void WriteBytes(const std::string& path, const Bytes& b) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

bool Exists(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

struct Compiled {
  int status;
  std::string err;
  bool wrote;
};

// Compiles an .rc naming file.bmp (holding b) into out.cpp.
Compiled Compile(const std::string& dir, const std::string& name, const Bytes& b) {
  WriteBytes(dir + "/" + name, b);
  FILE* rc = std::fopen((dir + "/in.rc").c_str(), "w");
  std::fprintf(rc, "BITMAP 7 \"%s\"\n", name.c_str());
  std::fclose(rc);
  const std::string out = dir + "/out.cpp";
  // All cases of a test share one folder, so an out.cpp left by an earlier case would otherwise be
  // counted as written by this one.
  std::remove(out.c_str());
  // The single quotes hold paths with spaces together. The shell empties err on each run, so it
  // holds the messages of this case alone.
  const std::string cmd =
      "'" + fmtest::BinPath("fmrc") + "' '" + dir + "/in.rc' '" + out + "' 2>'" + dir + "/err'";
  Compiled c;
  c.status = fmtest::Run({"/bin/sh", "-c", cmd});
  c.err = fmtest::ReadFile(dir + "/err");
  // A leftover temporary file counts as output too, so a refusal has to leave neither name behind.
  c.wrote = Exists(out) || Exists(out + ".tmp");
  return c;
}

// Makes the PNG with the drawing layer's own writer and returns the bytes of the file, which the
// bad cases then cut or patch.
Bytes Png(int32_t w, int32_t h) {
  std::string path = fmtest::MakeTempDir("png") + "/p.png";
  HBITMAP b = CreateBitmap(w, h, 1, 24, nullptr);
  EXPECT_NE(b, 0u);
  EXPECT_TRUE(WriteBitmapPng(b, path));
  DeleteObject(b);
  std::string s = fmtest::ReadFile(path);
  return Bytes(s.begin(), s.end());
}

HINSTANCE const kModule = reinterpret_cast<HINSTANCE>(0x7171);

TEST(BitmapFiles, GoodFilesPassBothTheCompilerAndTheRegistry) {
  const std::string dir = fmtest::MakeTempDir("good");
  const struct {
    const char* what;
    Bytes data;
  } cases[] = {
      {"8 bits, short table", Bmp(3, 2, 8)},
      {"8 bits, full table", Bmp(3, 2, 8, 256)},
      {"24 bits", Bmp(5, 3, 24)},
      {"24 bits, top-down", Bmp(5, -3, 24)},
      {"gap before the bits", With(Bmp(2, 1, 24),
                                   [](Bytes* b) {
                                     // The four extra bytes go in right behind the two headers (14
                                     // + 40 = 54), where the pixels of a 24-bit file begin. The
                                     // offset field has to move to 58 with them, or the filler
                                     // would be read as pixels.
                                     b->insert(b->begin() + 54, 4, 0xEE);
                                     Put32(b, kOffBits, 58);
                                   })},
      {"PNG", Png(4, 3)},
  };
  for (const auto& c : cases) {
    const Compiled r = Compile(dir, "good.bmp", c.data);
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_TRUE(r.wrote) << c.what;
    // Every case registers under the same module and number 1, so the registry must also accept a
    // number it already holds.
    EXPECT_TRUE(RegisterBitmapResource(kModule, 1, c.data.data(), c.data.size())) << c.what;
  }
  // Runs while cases is still alive, so no registration is left pointing at a test's data once the
  // test has ended.
  UnregisterBitmapResources(kModule);
}

TEST(BitmapFiles, MalformedFilesAreRefusedByTheCompilerAndTheRegistry) {
  const std::string dir = fmtest::MakeTempDir("bad");
  const Bytes good = Bmp(4, 3, 8);
  const Bytes good24 = Bmp(4, 3, 24);
  const Bytes png = Png(4, 3);
  // Patches one field of an otherwise good file, so that a refusal can be put down to that field.
  auto field32 = [](const Bytes& from, size_t at, uint32_t v) {
    return With(from, [=](Bytes* b) { Put32(b, at, v); });
  };
  auto field16 = [](const Bytes& from, size_t at, uint16_t v) {
    return With(from, [=](Bytes* b) { Put16(b, at, v); });
  };
  // Some cases depend on the layout. In good the colour table fills bytes 54 to 61, so pixel
  // offset 58 lies inside it. A biClrUsed of 0 means all 256 colours, a table of 1024 bytes that
  // the file is too short for. The last 12 bytes of a PNG are its IEND chunk, and size() - 20
  // falls in the data of the chunk before, whose checksum then fails. Byte 16 is where the IHDR
  // width starts.
  const struct {
    const char* what;
    Bytes data;
  } cases[] = {
      {"pixel data cut by one byte", Bytes(good.begin(), good.end() - 1)},
      {"24-bit pixel data cut", Bytes(good24.begin(), good24.end() - 5)},
      {"file header only", Bytes(good.begin(), good.begin() + 14)},
      {"info header cut", Bytes(good.begin(), good.begin() + 40)},
      {"width 0", field32(good, kWidth, 0)},
      {"negative width", field32(good, kWidth, static_cast<uint32_t>(-4))},
      {"height 0", field32(good, kHeight, 0)},
      {"height larger than the data", field32(good, kHeight, 3000)},
      {"width beyond any bitmap", field32(good24, kWidth, 40000)},
      {"more pixels than any bitmap", field32(field32(good, kWidth, 30000), kHeight, 30000)},
      {"16 bits per pixel", field16(good24, kBitCount, 16)},
      {"0 bits per pixel", field16(good, kBitCount, 0)},
      {"2 planes", field16(good, kPlanes, 2)},
      {"run-length compressed", field32(good, kCompression, 1)},
      {"full colour table beyond the file", field32(good, kClrUsed, 0)},
      {"more colours than the bit count allows", field32(good, kClrUsed, 300)},
      {"24-bit colour table beyond the file", field32(good24, kClrUsed, 1000)},
      {"pixel offset beyond the file", field32(good, kOffBits, 0xFFFFFF00u)},
      {"pixel offset inside the colour table", field32(good, kOffBits, 58)},
      {"pixel offset inside the file header", field32(good, kOffBits, 4)},
      {"old core header", field32(good, kHeaderSize, 12)},
      {"header size beyond the file", field32(good, kHeaderSize, 0xFFFFFFFFu)},
      {"neither PNG nor BMP", Bytes(80, 'x')},
      {"PNG cut in half", Bytes(png.begin(), png.begin() + png.size() / 2)},
      {"PNG without its end", Bytes(png.begin(), png.end() - 12)},
      {"PNG with a damaged byte", With(png, [](Bytes* b) { (*b)[b->size() - 20] ^= 0x55; })},
      {"PNG of width 0", With(png, [](Bytes* b) { Put32(b, 16, 0); })},
  };
  for (const auto& c : cases) {
    const Compiled r = Compile(dir, "bad picture.bmp", c.data);
    EXPECT_NE(r.status, 0) << c.what;
    EXPECT_FALSE(r.wrote) << c.what;
    // The .rc gives the bare name, yet the message must show it with the folder; the space in the
    // name also checks that the path survives whole.
    EXPECT_NE(r.err.find(dir + "/bad picture.bmp"), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
    EXPECT_FALSE(RegisterBitmapResource(kModule, 2, c.data.data(), c.data.size())) << c.what;
  }
  UnregisterBitmapResources(kModule);
}

}  // namespace
