/*
 * Checks the template format, small utilities, matcher, decision rules and multi-enrolment against
 * synthetic minutiae. Most matcher data takes one path: random points, perhaps rotated and
 * shifted, are packed into template bytes with a 20-byte header and handed to the matcher, whose
 * score is returned while its details are read from one shared result. Parameters, security level
 * and loaded reference are shared state too, so the matcher tests reload the defaults and set
 * level 3 before each run. The generators use fixed seeds, so a failing case can be run again.
 */
#include <gtest/gtest.h>

#include <limits>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "matchalg/enroll.h"
#include "matchalg/matcher.h"
#include "matchalg/params.h"
#include "matchalg/template.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A minutia before packing: position in pixels, direction in radians and kind 1 or 2. Coordinates
// are doubles so they can be rotated, but the generators round them to whole pixels.
struct Pt {
  double x, y, dir;
  int kind;
};

// Well-spread random minutiae (at least minGap apart) in a w x h area.
std::vector<Pt> RandomMinutiae(uint32_t seed, int n, int w, int h, int x0 = 20, int y0 = 20,
                               double minGap = 22) {
  // The same seed gives the same points, and different seeds stand for different fingers.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> ux(x0, x0 + w), uy(y0, y0 + h), ua(-kPi, kPi);
  std::vector<Pt> out;
  // The cap on tries ends the loop when the area is too crowded for n points at this gap, so the
  // result can hold fewer than n. Tests that need an exact number must leave enough room.
  for (int tries = 0; int(out.size()) < n && tries < 100000; ++tries) {
    // The braces fix the order of the random draws (x, y, direction, kind); as plain function
    // arguments they could be drawn in another order and change every fixture.
    Pt p{std::round(ux(rng)), std::round(uy(rng)), ua(rng), int(rng() % 2) + 1};
    bool ok = true;
    for (const Pt& q : out)
      if (std::hypot(p.x - q.x, p.y - q.y) < minGap) ok = false;
    if (ok) out.push_back(p);
  }
  return out;
}

// Rotates about (cx, cy), then shifts. Entry i of the result still belongs to entry i of the
// input, but rounding moves each coordinate by up to half a pixel, so a rotated copy is near the
// original's geometry and not exact.
std::vector<Pt> Transform(const std::vector<Pt>& in, double angle, double dx, double dy, double cx = 220,
                          double cy = 220) {
  std::vector<Pt> out;
  const double c = std::cos(angle), s = std::sin(angle);
  for (const Pt& p : in) {
    const double x = cx + c * (p.x - cx) - s * (p.y - cy) + dx;
    const double y = cy + s * (p.x - cx) + c * (p.y - cy) + dy;
    // The direction turns with the position; without the wrap the sum could leave the range of
    // plus or minus pi.
    out.push_back({std::round(x), std::round(y), ma::WrapAngle(p.dir + angle), p.kind});
  }
  return out;
}

// Builds a format 1 template: the 20-byte header plus 4 bytes for each point, so 30 points give
// 140 bytes. Coordinates must fit 0 to 511 to survive packing unchanged.
std::vector<uint8_t> Packed(const std::vector<Pt>& pts, int attribute = 0) {
  std::vector<ma::TemplateEntry> e;
  for (const Pt& p : pts) {
    ma::TemplateEntry t;
    t.x = int16_t(p.x);
    t.y = int16_t(p.y);
    t.kind = uint8_t(p.kind);
    t.direction = float(p.dir);
    t.code = ma::DirectionCode(p.dir);
    t.attribute = uint8_t(attribute);
    e.push_back(t);
  }
  uint8_t h[ma::kHeaderSize];
  ma::TemplateHeader(nullptr, 0, h);
  uint8_t d[4] = {0, 0, 0, 0};
  ma::TemplateHeader(d, 0, h);
  h[7] = 60;
  return ma::WriteTemplate(h, 1, e);
}

// The entry count is header byte 11, so it cannot exceed 255. A buffer shorter than a header
// counts as empty.
int N(const std::vector<uint8_t>& t) { return t.size() >= 20 ? t[11] : 0; }

// Returns the score only; pass code, rotation and offsets of the same comparison are read
// afterwards from ma::Result().
int VerifyT(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  return ma::Verify(a.data(), a.size(), N(a), b.data(), b.size(), N(b));
}

// Parameters and level outlive a test, so they are set afresh here; a test may change the level
// without restoring it for the next test in this fixture.
class Matcher : public ::testing::Test {
 protected:
  void SetUp() override {
    ma::LoadDefaults();
    ma::StartMatcher();
    ma::SetSecurityLevel(3);
  }
};

// ---- template format ----

TEST(TemplateFormat, HeaderAndSizeRule) {
  // The return value tells three cases apart: 1 for a header found by its magic, 0 for one made up
  // because the magic is absent, and -1 for a null pointer.
  uint8_t t[200] = {};
  const uint8_t magic[] = {'A', 'P', 'R', '9'}, other[] = {'A', 'X', 'R', '9'};
  std::memcpy(t, magic, sizeof magic);
  uint8_t h[20];
  EXPECT_EQ(ma::TemplateHeader(t, sizeof t, h), 1);
  EXPECT_EQ(ma::TemplateHeader(nullptr, 0, h), -1);
  std::memcpy(t, other, sizeof other);
  EXPECT_EQ(ma::TemplateHeader(t, sizeof t, h), 0);
  EXPECT_EQ(h[4], 3);
  // Bytes 13 and 14 hold image dimensions divided by 4, so these defaults mean 360 and 256.
  EXPECT_EQ(h[13], 90);
  EXPECT_EQ(h[14], 64);
  EXPECT_EQ(h[15], '2');
  // The letters 'A' and 'X' read as a little-endian 16-bit x give 0x5841 = 22593, far beyond an
  // image coordinate, so the headerless data is taken as packed entries. The zeros below do pass
  // as a 20-byte entry, giving format 0.
  EXPECT_EQ(h[5], 1) << "\"AX\" as x is no plausible 20-byte entry";
  uint8_t zeros[20] = {};
  EXPECT_EQ(ma::TemplateHeader(zeros, sizeof zeros, h), 0);
  EXPECT_EQ(h[5], 0);

  struct Case {
    int format, byte4, byte11, count, size;
  } cases[] = {
      {1, 7, 0, 0, 20},  {1, 7, 3, 3, 32},    {0, 7, 3, 3, 80}, {1, 7, 40, 10, 180},
      {5, 7, 0, 2, 120}, {1, 128, 0, 2, 120}, {3, 7, 0, 5, 20}, {1, 7, 0, 3, 32},
  };
  // Format 1 takes 4 bytes an entry and format 0 takes 20. A nonzero byte 11 wins over the count
  // argument: 40 against 10 gives 20 + 4 * 40 = 180. When it is zero the argument counts, so 3
  // gives 32. Format 3 is unknown and yields the bare header. The size follows from the header
  // alone, so it may exceed the 64 bytes passed in.
  for (const Case& c : cases) {
    uint8_t x[64] = {'A', 'P', 'R', '9'};
    x[4] = uint8_t(c.byte4);
    x[5] = uint8_t(c.format);
    x[11] = uint8_t(c.byte11);
    EXPECT_EQ(ma::TemplateSize(x, sizeof x, c.count), c.size) << c.format << " " << c.count;
  }
  std::vector<uint8_t> headerless(60, 0);
  // Without a header nothing is added for one: three 20-byte entries make 60.
  EXPECT_EQ(ma::TemplateSize(headerless.data(), headerless.size(), 3), 60);
}

TEST(TemplateFormat, DirectionCodesAndPacking) {
  // One code step is pi / 256, so pi itself would be 256 and is held at 255. The range is
  // symmetric, which keeps -256 out as well.
  EXPECT_EQ(ma::DirectionCode(kPi), 255);
  EXPECT_EQ(ma::DirectionCode(-kPi), -255);
  EXPECT_EQ(ma::DirectionCode(0.5 * kPi / 256), 1) << "half away from zero";
  EXPECT_EQ(ma::DirectionCode(-0.5 * kPi / 256), -1);
  // Damaged float bytes of a stored template: no undefined conversion.
  EXPECT_EQ(ma::DirectionCode(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(ma::DirectionCode(std::numeric_limits<double>::infinity()), 255);
  EXPECT_EQ(ma::DirectionCode(-std::numeric_limits<double>::infinity()), -255);
  ma::TemplateEntry e;
  e.x = 600;
  e.y = -3;
  e.kind = 7;
  e.direction = float(kPi);
  e.attribute = 6;
  // Out-of-range fields must be brought into their own bits and not spill into a neighbouring
  // field of the word.
  const ma::TemplateEntry u = ma::UnpackEntry(ma::PackEntry(e));
  EXPECT_EQ(u.x, 511);
  EXPECT_EQ(u.y, 0);
  EXPECT_EQ(u.kind, 3);
  EXPECT_EQ(u.code, 255);
  // Only the code is stored, so the direction comes back as a multiple of pi / 256: pi returns as
  // 255 * pi / 256, about 3.129.
  EXPECT_FLOAT_EQ(u.direction, float(255 * kPi / 256));
  EXPECT_EQ(u.attribute, 2);
  EXPECT_EQ(ma::PackEntry(e) >> 31, 0u);
  e.direction = -1.0f;
  EXPECT_EQ(ma::UnpackEntry(ma::PackEntry(e)).code, ma::DirectionCode(-1.0));
}

TEST(TemplateFormat, ByteOrderTwiceRestoresEveryFormat) {
  std::mt19937 rng(3);
  for (int format : {0, 1, 4, 5}) {
    // Room for two headers and six 20-byte entries, the largest layout tried here, so the same
    // buffer serves every format.
    std::vector<uint8_t> t(40 + 20 * 6);
    for (uint8_t& b : t) b = uint8_t(rng());
    std::memcpy(t.data(), "APR9", 4);
    t[4] = 7;
    t[5] = uint8_t(format);
    t[6] = 0;
    // Format 4 expects a second header straight after the first, so that one needs its magic as
    // well.
    std::memcpy(t.data() + 20, "APR9", 4);
    t[26] = 1;
    const std::vector<uint8_t> before = t;
    ma::ConvertByteOrder(t.data(), t.size(), 6);
    // Byte 6 is the byte-order flag and flips with each conversion. For format 5 only the round
    // trip is checked, not that the first call changed something.
    if (format != 5) {
      EXPECT_NE(t, before) << format;
      EXPECT_EQ(t[6], 1) << format;
    }
    ma::ConvertByteOrder(t.data(), t.size(), 6);
    EXPECT_EQ(t, before) << format;
  }
}

TEST(TemplateFormat, ReaderRefusesOrClampsCraftedData) {
  const std::vector<uint8_t> good = Packed(RandomMinutiae(1, 30, 300, 300));
  ma::TemplateView v;
  EXPECT_EQ(ma::ReadTemplate(good.data(), good.size(), N(good), v), 30);
  // Short buffer: only whole entries that are present are read.
  EXPECT_EQ(ma::ReadTemplate(good.data(), 20 + 4 * 7 + 3, -1, v), 7);
  // A count beyond the header's count is limited to the header.
  EXPECT_EQ(ma::ReadTemplate(good.data(), good.size(), 200, v), 30);
  // Headerless blob claiming many entries.
  const uint8_t blob[6] = {1, 2, 3, 4, 5, 6};
  // Six bytes hold one whole packed entry, whatever count is claimed.
  EXPECT_EQ(ma::ReadTemplate(blob, sizeof blob, 256, v), 1);
  // 49-byte entries and unknown formats are refused.
  for (auto mutate :
       {+[](std::vector<uint8_t>& t) { t[4] = 200; }, +[](std::vector<uint8_t>& t) { t[5] = 5; },
        +[](std::vector<uint8_t>& t) { t[5] = 9; }, +[](std::vector<uint8_t>& t) { t[5] = 4; }}) {
    // Each change starts from a fresh copy. Format 4 is refused here because packed entries, and
    // no second header, follow at byte 20. A refused template gives -1 from the reader but plain 0
    // from Verify.
    std::vector<uint8_t> t = good;
    mutate(t);
    EXPECT_EQ(ma::ReadTemplate(t.data(), t.size(), N(t), v), -1);
    EXPECT_EQ(VerifyT(t, good), 0);
  }
  // A foreign byte order is read correctly and the caller's bytes stay.
  std::vector<uint8_t> swapped = good;
  ma::ConvertByteOrder(swapped.data(), swapped.size(), 30);
  const std::vector<uint8_t> copy = swapped;
  ma::TemplateView w;
  ASSERT_EQ(ma::ReadTemplate(swapped.data(), swapped.size(), N(swapped), w), 30);
  // The reader must reorder a copy of its own, since callers may hold the template in shared or
  // constant memory.
  EXPECT_EQ(swapped, copy);
  ma::ReadTemplate(good.data(), good.size(), N(good), v);
  for (size_t i = 0; i < 30; ++i) {
    EXPECT_EQ(w.entries[i].x, v.entries[i].x);
    EXPECT_EQ(w.entries[i].code, v.entries[i].code);
  }
}

// Counting without decoding must agree with the reader on every layout,
// refused ones included.
TEST(TemplateFormat, CountAgreesWithTheReader) {
  const std::vector<uint8_t> good = Packed(RandomMinutiae(1, 30, 300, 300));
  // A first header saying a second one follows, then the template.
  std::vector<uint8_t> doubleHeader(20 + good.size());
  // The second header and the entries come first at offset 20; the first header is then a copy of
  // it with the format changed to 4.
  std::copy(good.begin(), good.end(), doubleHeader.begin() + 20);
  std::copy(good.begin(), good.begin() + 20, doubleHeader.begin());
  doubleHeader[5] = 4;
  std::vector<uint8_t> swapped = good;
  ma::ConvertByteOrder(swapped.data(), swapped.size(), 30);
  std::vector<uint8_t> wide = good, unknown = good, badSecond = doubleHeader;
  wide[4] = 200;
  unknown[5] = 9;
  // Byte 21 is the second letter of the inner magic, so only the inner header is broken.
  badSecond[21] = 'X';
  const std::vector<uint8_t> headerless = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const std::vector<uint8_t> cutHeader = {'A', 'P', 'R', '9', 3, 1};
  // The length is kept apart from the vector so that a case can present a cut buffer, such as 19
  // bytes (one short of a header) or 30 (inside the second header). A null vector stands for a
  // null pointer.
  struct Case {
    const std::vector<uint8_t>* bytes;
    size_t len;
    int count;
  };
  const Case cases[] = {
      {&good, good.size(), 30},
      {&good, good.size(), -1},
      {&good, good.size(), 200},
      {&good, 20 + 4 * 7 + 3, -1},
      {&good, 19, -1},
      {&doubleHeader, doubleHeader.size(), -1},
      {&doubleHeader, 30, -1},
      {&badSecond, badSecond.size(), -1},
      {&swapped, swapped.size(), 30},
      {&wide, wide.size(), 30},
      {&unknown, unknown.size(), 30},
      {&headerless, headerless.size(), 256},
      {&headerless, headerless.size(), -1},
      {&cutHeader, cutHeader.size(), 5},
      {nullptr, 0, 3},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    const uint8_t* data = cases[k].bytes ? cases[k].bytes->data() : nullptr;
    ma::TemplateView v;
    // The reader supplies the expected value, so this holds the two functions together but does
    // not fix the numbers themselves. A change to one function's limits must be made in the other.
    EXPECT_EQ(ma::CountTemplateEntries(data, cases[k].len, cases[k].count),
              ma::ReadTemplate(data, cases[k].len, cases[k].count, v))
        << "case " << k;
  }
}

TEST(TemplateFormat, MakePackedTemplate) {
  ma::Minutia m[4] = {};
  for (int i = 0; i < 4; ++i)
    m[i] = ma::Minutia{int16_t(40 + 30 * i), int16_t(50 + i), 0, 0, int16_t(i == 2 ? 0 : 1), float(0.3 * i)};
  std::vector<uint8_t> t0, packed, untouched = {9, 9};
  int count = 0;
  ma::BuildTemplate(m, 4, t0, count, 0, 0, 42, 301, 200);
  ASSERT_EQ(count, 3) << "deleted minutiae give no entries";
  EXPECT_EQ(t0[7], 42);
  // Image sizes are stored divided by 4 and rounded up: 301 gives 76 and 200 gives 50.
  EXPECT_EQ(t0[13], 76);
  EXPECT_EQ(t0[14], 50);
  EXPECT_EQ(t0[15], 0x33);
  EXPECT_EQ(ma::MakePackedTemplate(t0.data(), t0.size(), count, packed), 3);
  ASSERT_EQ(packed.size(), 32u);
  EXPECT_EQ(packed[5], 1);
  EXPECT_EQ(packed[11], 3);
  // Offset 28 is the third packed entry (20 + 2 * 4), which must be the fourth minutia, x = 40 + 3
  // * 30 = 130, as the deleted one leaves no gap.
  EXPECT_EQ(ma::UnpackEntry(ma::LoadU32(packed.data() + 28)).x, 130);
  // Already packed: nothing written.
  EXPECT_EQ(ma::MakePackedTemplate(packed.data(), packed.size(), 3, untouched), 3);
  EXPECT_EQ(untouched, (std::vector<uint8_t>{9, 9}));
  // A claimed count beyond the source packs only what is there.
  EXPECT_EQ(ma::MakePackedTemplate(t0.data(), t0.size(), 200, packed), 3);
}

TEST(TemplateFormat, BuilderLimits) {
  std::vector<ma::Minutia> m(256);
  // A 16 x 16 grid at 25-pixel spacing.
  for (int i = 0; i < 256; ++i)
    m[size_t(i)] = ma::Minutia{int16_t(10 + (i % 16) * 25), int16_t(10 + (i / 16) * 25), 0, 0, 1, 0.1f};
  std::vector<uint8_t> t;
  int count = 0;
  ma::BuildTemplate(m.data(), 25, t, count, 1, 30, 0, 100, 100);
  EXPECT_EQ(count, 25);
  ma::BuildTemplate(m.data(), 30, t, count, 1, 30, 0, 100, 100);
  // With the limiting arguments 1 and 30, 25 minutiae pass unchanged but 30 must be thinned to 25
  // or fewer. With both at zero, 40 are kept.
  EXPECT_LE(count, 25);
  ma::BuildTemplate(m.data(), 40, t, count, 0, 0, 0, 100, 100);
  EXPECT_EQ(count, 40);
  ma::BuildTemplate(m.data(), 256, t, count, 0, 0, 0, 500, 500);
  // 256 would not fit the one-byte count in the header, so at least one minutia has to go.
  EXPECT_LE(count, 255);
  EXPECT_EQ(t[11], count);
  EXPECT_EQ(t.size(), size_t(20 + 20 * count));
}

// ---- utilities ----

TEST(Utilities, WrapAndSectors) {
  EXPECT_DOUBLE_EQ(ma::WrapAngle(3.5), 3.5 - 2 * kPi);
  EXPECT_DOUBLE_EQ(ma::WrapAngle(-3.2), -3.2 + 2 * kPi);
  EXPECT_DOUBLE_EQ(ma::WrapAngle(1.0), 1.0);
  struct Case {
    std::vector<int> codes;
    int run;
  } cases[] = {
      {{}, 0},          {{0, 64, 128, 192, -1, -64, -128, -192}, 8}, {{0, 64, 128, 192}, 4},
      {{-1, 0, 64}, 3},  // wraps from sector 7 into 0
      {{0, 128}, 1},
  };
  for (const Case& c : cases) {
    int hist[8] = {};
    // Eight sectors of 64 codes each. Codes from 0 up fill sectors 0 to 3; negative ones count
    // down from 7, so -63 is in sector 7 and -255 in sector 4.
    for (int d : c.codes) ma::SectorAdd(hist, d);
    EXPECT_EQ(ma::LongestSectorRun(hist), c.run);
  }
  int hist[8] = {};
  ma::SectorAdd(hist, -63);
  EXPECT_EQ(hist[7], 1);
  ma::SectorAdd(hist, -255);
  EXPECT_EQ(hist[4], 1);
}

TEST(Utilities, SortOrdersEverySizeAndElementWidth) {
  std::mt19937 rng(11);
  for (int n : {0, 1, 2, 6, 7, 8, 40, 41, 100, 1000}) {
    std::vector<int32_t> v(static_cast<size_t>(n));
    // Values below 50 give many duplicates in the longer arrays and keep the comparator's
    // subtraction from overflowing.
    for (int32_t& x : v) x = int32_t(rng() % 50);
    std::vector<int32_t> ref = v;
    std::sort(ref.begin(), ref.end());
    ma::Sort(v.data(), v.size(), sizeof(int32_t), [](const void* a, const void* b) {
      return *static_cast<const int32_t*>(a) - *static_cast<const int32_t*>(b);
    });
    EXPECT_EQ(v, ref) << n;
    // Three-byte elements take the byte-wise swaps.
    std::vector<uint8_t> bytes(static_cast<size_t>(n) * 3);
    for (uint8_t& b : bytes) b = uint8_t(rng());
    ma::Sort(bytes.data(), size_t(n), 3, [](const void* a, const void* b) { return std::memcmp(a, b, 3); });
    // Only the order is checked for three-byte elements; the integer half above also proves that
    // no element is lost or doubled.
    for (int i = 1; i < n; ++i)
      EXPECT_LE(std::memcmp(&bytes[size_t(i - 1) * 3], &bytes[size_t(i) * 3], 3), 0);
  }
}

TEST(Utilities, ReduceKeepsSpreadMinutiae) {
  std::vector<Pt> spread;
  for (int i = 0; i < 5; ++i) spread.push_back({30.0 + 70 * i, 40, 0.2, 1});
  std::vector<uint8_t> t = Packed(spread);
  EXPECT_EQ(ma::ReduceTemplate(t.data(), t.size(), 5), 5);
  // A close facing pair of endings is dropped.
  spread[4].dir = kPi - 0.05;
  spread.push_back({30 + 70 * 4 + 8, 40, 0.05, 1});
  std::vector<uint8_t> u = Packed(spread);
  EXPECT_EQ(ma::ReduceTemplate(u.data(), u.size(), 6), 4);
}

// ---- matcher ----

TEST_F(Matcher, SelfMatchPassesAtRotationZero) {
  const std::vector<uint8_t> t = Packed(RandomMinutiae(7, 45, 400, 400));
  const int s = VerifyT(t, t);
  const ma::MatchResult& r = ma::Result();
  EXPECT_GE(s, 20);
  EXPECT_EQ(r.pass, 1);
  // Pairing ends soon after maximumScore is reached, so a self-match need not pair all of its
  // minutiae.
  EXPECT_LE(r.matches, ma::GetParams().maximumScore + 5) << "pairing stops early";
  EXPECT_FLOAT_EQ(r.rotation, 0.0f);
  EXPECT_EQ(r.xoff, 0);
  EXPECT_EQ(r.yoff, 0);
  // A second run must not be affected by what the first left in the shared matcher state.
  EXPECT_EQ(VerifyT(t, t), s) << "repeatable";
  // Reference loaded once serves several probes alike.
  ma::LoadReference(t.data(), t.size(), N(t));
  EXPECT_EQ(ma::MatchAgainstReference(t.data(), t.size(), N(t)), s);
  EXPECT_EQ(ma::MatchAgainstReference(t.data(), t.size(), N(t)), s);
}

TEST_F(Matcher, TransformedCopiesPassAtEveryLevel) {
  const std::vector<Pt> base = RandomMinutiae(21, 40, 360, 360);
  struct Case {
    double angle, dx, dy;
  } cases[] = {{0, 0, 0}, {0.15, 10, -20}, {-0.3, -30, 15}, {0.5, 40, 40}, {0, 100, -90}};
  for (int level = 1; level <= 5; ++level)
    for (const Case& c : cases) {
      ma::SetSecurityLevel(level);
      const std::vector<uint8_t> a = Packed(base);
      // The extra 60 keeps most points in the packed range of 0 to 511, but not all: in the last
      // case x = 380 would move to 540. The match has to survive such edge losses.
      const std::vector<uint8_t> b = Packed(Transform(base, c.angle, c.dx + 60, c.dy + 60));
      EXPECT_GT(VerifyT(a, b), 0) << "level " << level << " angle " << c.angle << " pass "
                                  << ma::Result().pass;
      // The reported rotation brings the probe back onto the reference, hence the opposite sign.
      EXPECT_NEAR(ma::Result().rotation, -c.angle, 0.05);
    }
}

TEST_F(Matcher, ShiftBeyondMaxTranslationFindsNoPairs) {
  const std::vector<Pt> base = RandomMinutiae(5, 20, 120, 120);
  const std::vector<uint8_t> a = Packed(base);
  // Read from the parameters, so the test follows a changed limit. The shift is 5 pixels beyond
  // it, which rules out every true pair.
  const int shift = ma::GetParams().maxTranslation + 5;
  std::vector<Pt> moved = base;
  for (Pt& p : moved) p.x += shift;
  EXPECT_EQ(VerifyT(a, Packed(moved)), 0);
  EXPECT_EQ(ma::Result().count, 0);
  // The same code Decide gives for a single pair: too few to judge.
  EXPECT_EQ(ma::Result().pass, -2);
}

TEST_F(Matcher, DifferentFingersFail) {
  for (uint32_t seed = 100; seed < 110; ++seed) {
    const std::vector<uint8_t> a = Packed(RandomMinutiae(seed, 40, 380, 380));
    const std::vector<uint8_t> b = Packed(RandomMinutiae(seed + 1000, 40, 380, 380));
    EXPECT_EQ(VerifyT(a, b), 0) << seed;
  }
}

TEST_F(Matcher, EmptySidesKeepThePreviousResult) {
  const std::vector<uint8_t> t = Packed(RandomMinutiae(7, 30, 300, 300));
  const int s = VerifyT(t, t);
  ASSERT_GT(s, 0);
  const std::vector<uint8_t> empty = Packed({});
  EXPECT_EQ(VerifyT(t, empty), 0);
  // The shared result still describes the earlier self-match, so after a 0 the return value must
  // be used and not ma::Result().
  EXPECT_EQ(ma::Result().count, s);
  EXPECT_EQ(ma::LoadReference(t.data(), t.size(), 0), -1);
  // The failed load also drops the reference loaded before; matching on gives 0 and not a score
  // against the old one.
  EXPECT_EQ(ma::MatchAgainstReference(t.data(), t.size(), N(t)), 0);
  EXPECT_EQ(ma::LoadReference(nullptr, 0, 5), -1);
}

TEST_F(Matcher, CraftedTemplatesNeverReadOutOfBounds) {
  // Bounded mutation run over the readers and the matcher (ASan builds
  // catch any stray read); the libFuzzer target explores further.
  const std::vector<uint8_t> good = Packed(RandomMinutiae(9, 40, 380, 380));
  std::mt19937 rng(99);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> t = good;
    // The new length runs from 0 to 39 bytes past the original, so empty, cut and zero-extended
    // buffers all occur.
    t.resize(rng() % (good.size() + 40));
    for (int k = 0; k < 6 && !t.empty(); ++k) t[rng() % t.size()] = uint8_t(rng());
    // Random edits often break the magic; putting it back in every third round keeps the header
    // paths exercised.
    if (round % 3 == 0 && t.size() >= 4) std::memcpy(t.data(), "APR9", 4);
    // Claimed counts run from -20 to 279, covering negative ones and ones too large for the header
    // byte.
    const int count = int(rng() % 300) - 20;
    std::vector<uint8_t> out;
    ma::MakePackedTemplate(t.data(), t.size(), count, out);
    ma::TemplateSize(t.data(), t.size(), count);
    // Byte-order conversion and reduction write in place, so they get a copy and Verify still sees
    // the mutated bytes.
    std::vector<uint8_t> copy = t;
    ma::ConvertByteOrder(copy.data(), copy.size(), count);
    ma::Verify(good.data(), good.size(), N(good), t.data(), t.size(), count);
    ma::Verify(t.data(), t.size(), count, good.data(), good.size(), N(good));
    ma::ReduceTemplate(copy.data(), copy.size(), count);
  }
  // Four headerless bytes that read as one packed word are written back as
  // one packed word.
  uint8_t word[4] = {0, 0, 0, '1'};
  EXPECT_EQ(ma::ReduceTemplate(word, sizeof word, 8), 1);
  SUCCEED();
}

// ---- decision rules ----

TEST(Decision, RuleOrder) {
  ma::LoadDefaults();
  ma::ApplySecurityLevel(3);
  const ma::Params& p = ma::GetParams();
  // A middling comparison at level 3. Each step below changes only the fields its rule looks at,
  // so the returned code shows which rule decided first.
  auto base = [&] {
    ma::DecisionInput in{};
    in.accepted = 12;
    in.pairs = 12;
    in.neighbours = 100;
    in.angleCorr = in.distCorr = 0.97;
    in.meanCost = 0.2;
    in.meanNeighbours = 8.5;
    in.matchedShare = 0.3;
    in.meanWeight = 2;
    in.deviation = 0.02;
    in.refConfidence = in.probeConfidence = 60;
    in.level = 3;
    return in;
  };
  ma::DecisionInput in = base();
  in.pairs = p.unconditionalPassMinu;
  // These correlations and this rotation would count against a match; with enough pairs the pass
  // must come before they are looked at.
  in.angleCorr = in.distCorr = -0.9;
  in.rotation = 3.0;
  EXPECT_EQ(ma::Decide(in, p), 1) << "unconditional pass";
  in = base();
  in.pairs = 1;
  EXPECT_EQ(ma::Decide(in, p), -2);
  in.pairs = p.failMinu - 1;
  EXPECT_EQ(ma::Decide(in, p), -222);
  in = base();
  // Eleven more accepted than paired.
  in.accepted = in.pairs + 11;
  EXPECT_EQ(ma::Decide(in, p), -666);
  in = base();
  in.rotation = in.altRotation = p.angTol;
  EXPECT_NE(ma::Decide(in, p), -1) << "exactly angTol passes rule 8";
  in.rotation = in.altRotation = p.angTol + 0.001f;
  EXPECT_EQ(ma::Decide(in, p), -1);
  in = base();
  in.meanCost = 0.1;
  EXPECT_EQ(ma::Decide(in, p), 1) << "low cost and good correlations";
  // b = failMinu: judged by rule 15 below level 5, by 14.7 at level 5.
  in = base();
  in.pairs = p.failMinu;
  in.meanCost = 0.3;
  in.angleCorr = in.distCorr = 0.99;
  in.meanWeight = 0.5;
  in.meanNeighbours = 9;
  EXPECT_EQ(ma::Decide(in, p), -3);
  ma::ApplySecurityLevel(5);
  in.level = 5;
  // The level can change failMinu, so it is read again after the switch.
  in.pairs = ma::GetParams().failMinu;
  in.meanCost = 0.36;
  EXPECT_EQ(ma::Decide(in, ma::GetParams()), -9) << "rule 14.1 at level 5";
  in.meanCost = 0.2;
  EXPECT_EQ(ma::Decide(in, ma::GetParams()), 1) << "rule 14.7.2";
  // The level is global and this test has no fixture to reset it.
  ma::ApplySecurityLevel(3);
}

// ---- multi-enrolment ----

TEST_F(Matcher, ConsolidationWithItselfKeepsEveryMinutiaOnce) {
  // The area starts at 0, so points may lie on the border, while the merged entries below must
  // have coordinates of at least 1.
  const std::vector<Pt> pts = RandomMinutiae(31, 35, 380, 380, 0, 0);
  const std::vector<uint8_t> t = Packed(pts);
  std::vector<uint8_t> out;
  int count = 0;
  const int s = ma::Consolidate(t.data(), t.size(), N(t), t.data(), t.size(), N(t), out, count, true);
  EXPECT_GE(s, 7);
  ma::TemplateView v;
  ASSERT_EQ(ma::ReadTemplate(out.data(), out.size(), N(out), v), count);
  EXPECT_EQ(out[16], 8);
  EXPECT_EQ(out[11], count);
  EXPECT_GE(count, 30);
  // Merging a template with itself must join each pair into one entry; more than 35 would mean
  // duplicates.
  EXPECT_LE(count, 35);
  for (const ma::TemplateEntry& e : v.entries) {
    EXPECT_GE(e.x, 1);
    EXPECT_GE(e.y, 1);
  }
}

TEST_F(Matcher, ConsolidationRespectsTheEntryLimitAndRestoresSettings) {
  const std::vector<Pt> a = RandomMinutiae(41, 250, 500, 500, 5, 5, 12);
  // The 6-pixel shift is half the minimum gap, so each shifted point stays closest to its own
  // original.
  std::vector<Pt> b = Transform(a, 0.0, 6, 0);
  for (const Pt& p : RandomMinutiae(42, 200, 500, 500, 5, 5, 12)) b.push_back(p);
  // The header's count byte ends at 255. If the first set reached its 250 points, only five of the
  // unrelated ones are left.
  b.resize(std::min<size_t>(b.size(), 255));
  // Level 2 differs from the fixture's 3, so settings put back to a default, and not to the
  // caller's values, would show below.
  ma::SetSecurityLevel(2);
  const int maximumScore = ma::GetParams().maximumScore;
  std::vector<uint8_t> out;
  int count = 0;
  const std::vector<uint8_t> ta = Packed(a), tb = Packed(b);
  ma::Consolidate(ta.data(), ta.size(), N(ta), tb.data(), tb.size(), N(tb), out, count, true);
  EXPECT_LE(count, 251);
  // The output may be empty when the pair is not consolidated.
  if (!out.empty()) {
    EXPECT_EQ(out[11], count);
  }
  int m = 0;
  ma::MultiEnrollScore(ta.data(), ta.size(), N(ta), tb.data(), tb.size(), N(tb), m);
  EXPECT_EQ(ma::GetParams().maximumScore, maximumScore);
  EXPECT_EQ(ma::GetParams().securityLevel, 2);
}

TEST_F(Matcher, MultiEnrollChoosesTheAgreeingPair) {
  const std::vector<Pt> finger = RandomMinutiae(51, 40, 380, 380);
  const std::vector<uint8_t> a = Packed(finger);
  const std::vector<uint8_t> b = Packed(Transform(finger, 0.1, 12, -8));
  const std::vector<uint8_t> other = Packed(RandomMinutiae(52, 40, 380, 380));
  std::vector<uint8_t> out;
  int count = 0;
  // The unrelated finger comes first, so taking the first inputs without comparing them would fail
  // the check against a.
  ma::EnrollInput in[3] = {{other.data(), other.size()}, {a.data(), a.size()}, {b.data(), b.size()}};
  ASSERT_EQ(ma::MultiEnroll(in, out, count), 0);
  EXPECT_EQ(out[16], 8) << "a consolidated template";
  EXPECT_GT(VerifyT(out, a), 0);

  ma::EnrollInput none[3] = {};
  EXPECT_EQ(ma::MultiEnroll(none, out, count), 1);
  EXPECT_TRUE(out.empty());

  ma::EnrollInput strangers[3] = {{other.data(), other.size()}, {a.data(), a.size()}, {}};
  EXPECT_EQ(ma::MultiEnroll(strangers, out, count), 1) << "no pair scores";
  int match = 0;
  EXPECT_EQ(ma::MultiEnrollScore(a.data(), a.size(), 0, b.data(), b.size(), N(b), match), 0);
  // Strangers give an error code here, while an empty side gives 0; callers must tell the two
  // apart.
  EXPECT_EQ(ma::MultiEnrollScore(a.data(), a.size(), N(a), other.data(), other.size(), N(other), match),
            ma::kErrWeakPair);
}

TEST_F(Matcher, MultiEnrollFallsBackToTheLargerInputOfAWeakPair) {
  // 12 shared minutiae and many unshared: the pair scores, but its
  // minutiae ratio is above 2.8, so the larger input is kept as it is.
  const std::vector<Pt> shared = RandomMinutiae(61, 14, 200, 200, 150, 150);
  std::vector<Pt> a = shared, b = shared;
  // The unshared points lie in separate strips, y from 10 to 130 for a and from 380 to 500 for b,
  // away from the shared block at 150 to 350.
  for (const Pt& p : RandomMinutiae(62, 40, 480, 120, 10, 10)) a.push_back(p);
  for (const Pt& p : RandomMinutiae(63, 45, 480, 120, 10, 380)) b.push_back(p);
  const std::vector<uint8_t> ta = Packed(a), tb = Packed(b);
  int m = 0;
  const int s = ma::MultiEnrollScore(ta.data(), ta.size(), N(ta), tb.data(), tb.size(), N(tb), m);
  // With 54 and 59 points and 14 matches the ratio is 113 / 28, about 4.0; it stays above 2.8 up
  // to 20 matches. The skip covers a matcher change that alters the pairing.
  if (s <= 0 || float(a.size() + b.size()) / float(2 * m) <= 2.8f)
    GTEST_SKIP() << "fixture did not give a weak pair";
  std::vector<uint8_t> out;
  int count = 0;
  ma::EnrollInput in[3] = {{ta.data(), ta.size()}, {tb.data(), tb.size()}, {}};
  ASSERT_EQ(ma::MultiEnroll(in, out, count), 0);
  EXPECT_EQ(count, int(b.size()));
  // Zero in byte 16, where a consolidated template has 8, shows that the input was kept unmerged.
  EXPECT_EQ(out[16], 0);
}

}  // namespace
