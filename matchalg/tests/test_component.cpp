// The algorithm component as its users get it: through the class manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Archive.h"
#include "ClassManager.h"
#include "Error.h"
#include "FacePtr.h"
#include "fmtest.h"
#include "matchalg/MatchAlgFaces.h"
#include "matchalg/library.h"
#include "matchalg/stored.h"
#include "synth.h"

namespace {

constexpr const char* kCid = "CID_MatchAlg::LibMatchAlgImpl";

// The render seed is finger * 10 + impression, so finger 5 with impression 1 draws with 51.
// Repeating a call gives the same picture, and impressions below 10 never share a seed with
// another finger.
MatchAlgImage Print(uint64_t finger, int impression) {
  const fpgen::Finger f = fpgen::MakeFinger(finger, 300, 340, 7.0);
  const std::vector<uint8_t> px =
      fpgen::Render(f, fpgen::MakeImpression(finger, impression), finger * 10 + uint64_t(impression));
  MatchAlgImage img;
  img.pixels = Binary(px.data(), uint32_t(px.size()));
  img.width = 300;
  img.height = 340;
  return img;
}

// Writes the stored form by hand: version, count, then the library's template bytes, in the order
// the readers below take them. Nothing is checked, so a test can pair good bytes with a wrong
// version or count.
Binary Stored(uint32_t version, uint32_t count, const Binary& lib) {
  Binary out;
  WriteArchive w(out);
  w << version << count;
  w.WriteBinary(lib);
  return out;
}

// Runs f and turns its outcome into a string to compare. A normal return gives "no error", so a
// missing exception shows up as a text mismatch; exceptions of other types pass through to the
// test framework.
template <class F>
std::string ErrorText(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    EXPECT_EQ(e.GetCode(), ERROR_MATCHALG);
    return e.GetText().c_str();
  }
  return "no error";
}

// Registers the shared library once for the whole suite and fetches both faces anew for each test.
// The cookie from Register is what Unregister needs at the end.
class Component : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gsCookie = GetClassMgr()->Register(BaseString(fmtest::BinPath("matchalg.so").c_str()));
  }
  static void TearDownTestSuite() { GetClassMgr()->Unregister(gsCookie); }
  void SetUp() override {
    FacePtr<BaseFace> face =
        GetClassMgr()->CreateInstance(BaseString(kCid), BaseString("IID_MatchAlg::LibMatchAlg"));
    ASSERT_TRUE(face.Get() != nullptr);
    // Detach gives up the reference that face holds and Adopt takes it over, so the count stays
    // balanced. The static_cast relies on the interface name requested above being that of
    // LibMatchAlg.
    mAlg = FacePtr<LibMatchAlg>::Adopt(static_cast<LibMatchAlg*>(face.Detach()));
    mAnti = FacePtr<AntilatentMatch>::Adopt(
        static_cast<AntilatentMatch*>(mAlg->QueryInterface("IID_MatchAlg::AntilatentMatch")));
    // A fatal failure in SetUp keeps the test body from running, so the tests use mAlg and mAnti
    // without null checks.
    ASSERT_TRUE(mAnti.Get() != nullptr);
  }
  static inline uint32_t gsCookie = 0;
  FacePtr<LibMatchAlg> mAlg;
  FacePtr<AntilatentMatch> mAnti;
};

TEST_F(Component, OneObjectPerProcessWithBothFaces) {
  EXPECT_TRUE(GetClassMgr()->IsClassRegistered(BaseString(kCid)));
  FacePtr<BaseFace> second = GetClassMgr()->CreateInstance(BaseString(kCid), BaseString("IID_BaseFace"));
  // Both pointers are cast to BaseFace before comparing, because faces of one object can sit at
  // different addresses.
  EXPECT_EQ(static_cast<BaseFace*>(second.Get()), static_cast<BaseFace*>(mAlg.Get()));
  EXPECT_EQ(mAlg->QueryInterface("IID_Unknown"), nullptr);
  BaseFace* back = mAnti->QueryInterface("IID_MatchAlg::LibMatchAlg");
  EXPECT_EQ(back, static_cast<BaseFace*>(mAlg.Get()));
  // QueryInterface hands back a raw pointer with its own reference. No FacePtr adopts this one, so
  // it is released by hand.
  back->Release();
}

TEST_F(Component, QualityOfMissingOrMalformedImages) {
  struct Case {
    // Covers no image, no pixels, too few pixels (100 instead of 102000), and zero width. In the
    // last case the 10000 bytes do fit 5000 x 2, so the sides themselves are refused.
    uint32_t bytes, width, height;
  } cases[] = {{0, 0, 0}, {0, 300, 340}, {100, 300, 340}, {300 * 340, 0, 340}, {5000 * 2, 5000, 2}};
  for (const Case& c : cases) {
    MatchAlgImage img;
    std::vector<uint8_t> px(c.bytes, 200);
    if (c.bytes) img.pixels = Binary(px.data(), c.bytes);
    img.width = c.width;
    img.height = c.height;
    // Starting at 7 proves that the call writes both outputs even when it refuses the image.
    int32_t score = 7, quality = 7;
    EXPECT_EQ(mAlg->GetQuality(img, score, quality), 1) << c.bytes;
    EXPECT_EQ(score, 0);
    EXPECT_EQ(quality, -4);
  }
  MatchAlgImage good = Print(3, 0);
  int32_t score = 0, quality = 0;
  const int32_t hint = mAlg->GetQuality(good, score, quality);
  EXPECT_GE(hint, 0);
  EXPECT_LE(hint, 11);
}

TEST_F(Component, TemplatesFromImages) {
  MatchAlgImage img = Print(4, 0);
  const Binary kept = img.pixels;
  // GetTemplate rewrites img.pixels, leaving only 0 and 128. This second Binary is built from the
  // raw bytes, so comparing it with kept shows whether the rewrite reached a copy taken earlier.
  const Binary original(kept.GetData(), kept.GetSize());
  int32_t result = -1;
  const Binary t = mAlg->GetTemplate(img, result);
  EXPECT_GE(result, 1);
  EXPECT_FALSE(t.IsEmpty());
  for (uint32_t i = 0; i < img.pixels.GetSize(); ++i) {
    const uint8_t v = img.pixels[i];
    ASSERT_TRUE(v == 0 || v == 128) << i;
  }
  EXPECT_TRUE(kept == original) << "another copy of the pixels is not changed";

  MatchAlgImage bad;
  std::vector<uint8_t> px(1000, 100);
  bad.pixels = Binary(px.data(), 1000);
  bad.width = 300;
  bad.height = 340;
  // The -102 appears only in the message; the exception's own code is ERROR_MATCHALG, which
  // ErrorText checks.
  EXPECT_EQ(ErrorText([&] { mAlg->GetTemplate(bad); }), "Cannot process image. (error code = -102)");
}

TEST_F(Component, MatchAndAntilatentRules) {
  MatchAlgImage a0 = Print(5, 0), a1 = Print(5, 1), b0 = Print(6, 0);
  const Binary t0 = mAlg->GetTemplate(a0), t1 = mAlg->GetTemplate(a1), other = mAlg->GetTemplate(b0);
  EXPECT_EQ(mAlg->Match(t0, {}, 3), -1);
  // The result is the position in the candidate list, counted from 0: t0 at 1 is reported, not t1
  // at 2. With no match it is -1.
  EXPECT_EQ(mAlg->Match(t0, {other, t0, t1}, 3), 1);
  EXPECT_EQ(mAlg->Match(t0, {other}, 3), -1);
  // Levels such as -5 and 100 are accepted as well, and identical templates still match.
  for (int level : {-5, 0, 7, 100}) EXPECT_EQ(mAlg->Match(t0, {other, t0}, level), 1) << level;

  // Templates that do not read as version 1 with minutiae.
  ReadArchive r(t0);
  uint32_t version = 0, count = 0;
  Binary lib;
  // Takes t0 apart in the order Stored writes it, so that its library bytes can be wrapped again
  // under a changed header.
  r >> version >> count;
  r.ReadBinary(lib);
  const Binary v2 = Stored(2, count, lib);
  const Binary noMinutiae = Stored(1, 0, lib);
  const uint8_t junk[7] = {'A', 'P', 'R', '9', 200, 5, 0};
  // Version 1 and count 200 pass as a header, so the refusal has to come from the seven bytes
  // behind it.
  const Binary crafted = Stored(1, 200, Binary(junk, sizeof junk));
  // A bad template throws as the probe of Match or the second argument of AntilatentVerify, but as
  // a candidate it is only passed over. It keeps its place in the list, so t0 behind it is still
  // number 1.
  for (const Binary* bad : {&v2, &noMinutiae, &crafted}) {
    EXPECT_EQ(ErrorText([&] { mAlg->Match(*bad, {t0}, 3); }), "Invalid template version.");
    MatchAlgAlignment al;
    EXPECT_EQ(ErrorText([&] { mAnti->AntilatentVerify(t0, *bad, al, 3); }), "Invalid template version.");
    EXPECT_EQ(mAlg->Match(t0, {*bad, t0}, 3), 1) << "unreadable candidates are skipped";
  }

  // Nonzero starting values show that a match overwrites the alignment, while the failed
  // comparison below leaves it as it was.
  MatchAlgAlignment al{11, 12, 1.5f};
  EXPECT_TRUE(mAnti->AntilatentVerify(t0, t0, al, 3));
  EXPECT_EQ(al.xOffset, 0);
  EXPECT_EQ(al.yOffset, 0);
  EXPECT_FLOAT_EQ(al.rotation, 0.0f);
  MatchAlgAlignment untouched{11, 12, 1.5f};
  EXPECT_FALSE(mAnti->AntilatentVerify(t0, other, untouched, 3));
  EXPECT_EQ(untouched.xOffset, 11);
  EXPECT_FLOAT_EQ(untouched.rotation, 1.5f);
}

// The one reading of the stored form that the component and the token
// server share: anything but version 1 with countable entries is 0, and a
// damaged archive is 0 too, not an exception.
TEST(StoredTemplate, OnlyVersionOneWithEntriesReads) {
  MatchAlgImage img = Print(3, 0);
  std::vector<uint8_t> t;
  int count = 0;
  ASSERT_GE(ma::ProcessImage(img.pixels.GetWritable(), img.pixels.GetSize(), int(img.width), int(img.height),
                             t, count, nullptr, 0, false),
            0);
  ASSERT_GT(count, 0);
  const Binary lib(t.data(), uint32_t(t.size()));
  const Binary good = Stored(1, uint32_t(count), lib);
  const uint8_t junk[7] = {'A', 'P', 'R', '9', 200, 5, 0};
  // entries is the expected return value: the count for a readable template, 0 otherwise. The
  // six-byte cut ends inside the count, which follows a four-byte version.
  struct Case {
    const char* what;
    Binary stored;
    int entries;
  } cases[] = {
      {"version 1", good, count},
      {"version 2", Stored(2, uint32_t(count), lib), 0},
      {"no entries", Stored(1, 0, lib), 0},
      {"entries that do not count", Stored(1, 200, Binary(junk, sizeof junk)), 0},
      {"cut inside the template", Binary(good.GetData(), good.GetSize() / 2), 0},
      {"cut inside the count", Binary(good.GetData(), 6), 0},
      {"empty", Binary(), 0},
  };
  for (const Case& c : cases) {
    Binary out;
    EXPECT_EQ(ma::ParseStoredTemplate(c.stored, out), c.entries) << c.what;
    if (c.entries > 0) {
      EXPECT_EQ(out, lib) << c.what;
    }
  }
}

TEST_F(Component, MultiEnroll) {
  MatchAlgImage i0 = Print(1, 0), i1 = Print(1, 1), i2 = Print(1, 2);
  const Binary t0 = mAlg->GetTemplate(i0), t1 = mAlg->GetTemplate(i1), t2 = mAlg->GetTemplate(i2);
  Binary result;
  // Three empty templates give 1 and leave result empty; success is 0.
  EXPECT_EQ(mAlg->MultiEnroll(Binary(), Binary(), Binary(), result), 1);
  EXPECT_TRUE(result.IsEmpty());
  ASSERT_EQ(mAlg->MultiEnroll(t0, t1, t2, result), 0);
  EXPECT_EQ(mAlg->Match(result, {t0}, 3), 0);
  // Matching afterwards does not depend on the enrolment having happened.
  MatchAlgAlignment al;
  EXPECT_TRUE(mAnti->AntilatentVerify(t0, t0, al, 3));
}

}  // namespace
