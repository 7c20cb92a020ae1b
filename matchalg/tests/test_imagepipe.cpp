/*
 * Drives the image side of the matcher from grey pixels to minutiae and quality verdicts, first
 * stage by stage and then whole. Enhance rewrites an image in place as ridges and fills a DirMap
 * with block directions; Extract works from both and lists minutiae; ExtractMinutiae covers the
 * whole run and leaves its input alone; AssessImageQuality judges an image separately. Parameters
 * are shared by the whole process, so the tests call LoadDefaults before using them. Inputs are
 * drawn patterns with known answers, synthetic prints with known minutiae, and real images where
 * the shared sets are present.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fmtest.h"
#include "matchalg/enhance.h"
#include "matchalg/extract.h"
#include "matchalg/image.h"
#include "matchalg/pipeline.h"
#include "matchalg/quality.h"
#include "synth.h"

namespace {

std::vector<uint8_t> Uniform(int w, int h, uint8_t v) {
  return std::vector<uint8_t>(static_cast<size_t>(w) * h, v);
}

// Vertical dark/light stripes of the given period.
std::vector<uint8_t> Stripes(int w, int h, int period) {
  // Grey values run from 28 to 228, with the brightest column at each multiple of the period.
  // Every row is the same, which the stripe test relies on when it compares two rows.
  std::vector<uint8_t> img(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(128 + 100 * std::cos(2 * M_PI * x / period));
  return img;
}

// Returns a fresh output whatever the result code was, so a caller that passes no rc has to judge
// by the contents.
std::unique_ptr<ma::ExtractionOutput> RunPipeline(const std::vector<uint8_t>& img, int w, int h,
                                                  int* rc = nullptr) {
  auto out = std::make_unique<ma::ExtractionOutput>();
  const int r = ma::ExtractMinutiae(img.data(), img.size(), w, h, *out);
  if (rc) *rc = r;
  return out;
}

// Discarded minutiae stay in the array with kind 0 and are still included in count, so count alone
// overstates what was found.
int Kept(const ma::ExtractionOutput& o) {
  int n = 0;
  for (int i = 0; i < o.count; ++i) n += o.minutiae[i].kind != 0;
  return n;
}

TEST(Enhancement, UniformImageIsAllBackground) {
  ma::LoadDefaults();
  for (uint8_t v : {0, 128, 255}) {
    int rc;
    auto out = RunPipeline(Uniform(100, 90, v), 100, 90, &rc);
    // An image without ridges is not an error: the result is still 1, with an all-background map
    // and a zeroed work image.
    EXPECT_EQ(rc, 1);
    for (uint8_t d : out->map.dir) EXPECT_EQ(d, ma::kDirBackground);
    EXPECT_EQ(Kept(*out), 0);
    for (uint8_t p : out->work) ASSERT_EQ(p, 0);
  }
}

TEST(Enhancement, VerticalStripesGiveCodeZero) {
  ma::LoadDefaults();
  const int w = 140, h = 140;
  auto img = Stripes(w, h, 7);
  std::vector<uint8_t> work = img;
  ma::DirMap map;
  const int value = ma::Enhance(work.data(), w, h, map, ma::GetParams());
  EXPECT_EQ(value, 100);
  int directed = 0;
  // The last row and column of the map are background and are left out. For 140 x 140 pixels the
  // map is 11 x 11, which leaves 100 blocks to look at.
  for (int r = 0; r < map.rows - 1; ++r)
    for (int c = 0; c < map.cols - 1; ++c)
      if (map.At(r, c) != ma::kDirBackground) {
        EXPECT_EQ(map.At(r, c), 0) << r << "," << c;
        ++directed;
      }
  // Without this floor the loop would also pass on a map that is all background.
  EXPECT_GT(directed, 40);
  // The filter keeps the dark stripes as vertical ridges of 255.
  int ridge = 0;
  // Counts ridge pixels among 100 columns of row 70. The two bounds rule out a row that is almost
  // all ridge or almost all valley.
  for (int x = 20; x < 120; ++x) ridge += work[static_cast<size_t>(70) * w + x] == 255;
  EXPECT_GT(ridge, 20);
  EXPECT_LT(ridge, 80);
  for (int x = 20; x < 120; ++x)
    EXPECT_EQ(work[static_cast<size_t>(60) * w + x], work[static_cast<size_t>(80) * w + x]) << x;
}

TEST(Enhancement, EnergiesAndConsolidationValue) {
  double est = -1;
  // Three equal energies favour no direction, so the function returns false and gives no estimate.
  const int64_t equal[3] = {5, 5, 5};
  EXPECT_FALSE(ma::EstimateFromEnergies(equal, est));
  struct Case {
    int64_t e[3];
    double est;
  } cases[] = {
      {{9, 1, 1}, 0.0},    // middle equals smallest: the largest index
      {{9, 9, 1}, 0.5},    // middle equals largest: smallest + 1.5, wrapped
      {{10, 6, 2}, 2.5},   // hi 0, mid 1 = hi + 1: 0 + 0.5, or else 0 - 0.5 -> 2.5
      {{10, 2, 6}, 0.25},  // mid 2: hi - d with d = 0.25 -> -0.25 wraps to 2.75? no: mid 2 != hi+1
  };
  // mid = (hi + 1) mod 3 adds d, otherwise subtracts it.
  cases[2].est = 0 + (6.0 - 2) * 0.5 / 8;
  // This and the line above replace the table's figures for the last two cases. The step is half
  // of (middle - smallest) / (largest - smallest), here 0.5 * 4 / 8 = 0.25. With the middle energy
  // at index 1 the estimate is 0 + 0.25; at index 2 it is 0 - 0.25, which wraps by 3 to 2.75.
  cases[3].est = 3.0 - (6.0 - 2) * 0.5 / 8;
  for (const Case& c : cases) {
    ASSERT_TRUE(ma::EstimateFromEnergies(c.e, est));
    EXPECT_DOUBLE_EQ(est, c.est) << c.e[0] << " " << c.e[1] << " " << c.e[2];
  }
  // 40 directed and 10 ambiguous blocks give 100 * (20 - 10) / 30 = 33.
  ma::LoadDefaults();
  ma::DirMap map;
  map.Reset(14 * 10, 14 * 10);  // 11 x 11, last row and column background
  int placed = 0;
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c) {
      // Rows 0 to 3 become directed and row 4 ambiguous; the other rows keep what Reset gave them.
      if (placed < 40)
        map.At(r, c) = 2;
      else if (placed < 50)
        map.At(r, c) = ma::kDirAmbiguous;
      ++placed;
    }
  // The quotient 33.3 is cut to a whole number. Consolidate also changes the map: no ambiguous
  // block may remain afterwards.
  EXPECT_EQ(ma::Consolidate(map, ma::GetParams()), 33);
  for (uint8_t d : map.dir) EXPECT_NE(d, ma::kDirAmbiguous);
}

TEST(Enhancement, BorderParameterClearsColumns) {
  ma::LoadDefaults();
  // A border of 30 pixels holds two whole blocks of 14, so the pixel check below covers columns 0
  // to 27.
  int border = 30;
  ma::SetParam(52, &border);
  auto img = Stripes(140, 140, 7);
  ma::DirMap map;
  ma::Enhance(img.data(), 140, 140, map, ma::GetParams());
  for (int r = 0; r < map.rows; ++r) EXPECT_EQ(map.At(r, 0), ma::kDirBackground);
  for (int y = 0; y < 140; ++y)
    for (int x = 0; x < 28; ++x) ASSERT_EQ(img[static_cast<size_t>(y) * 140 + x], 0);
  // Puts the shared border value back. A failed ASSERT above returns before this line, so later
  // tests must not count on it and load the defaults themselves.
  ma::LoadDefaults();
}

TEST(Extraction, ShortOutlineIsMarkedAndGivesNoMinutia) {
  ma::LoadDefaults();
  const int w = 80, h = 80;
  std::vector<uint8_t> img(static_cast<size_t>(w) * h, 0);
  // An 8 x 8 island: its outline has fewer than 36 points.
  for (int y = 21; y < 29; ++y)
    for (int x = 30; x < 38; ++x) img[static_cast<size_t>(y) * w + x] = 255;
  ma::DirMap map;
  map.Reset(w, h);
  // Every block gets a direction, so the island cannot be dropped for lying on background; only
  // its outline length decides. That outline has 4 * 8 - 4 = 28 points.
  std::fill(map.dir.begin(), map.dir.end(), 0);
  ma::Minutia m[ma::kMaxMinutiae];
  // Starting at -1 shows that Extract sets the count even when it finds nothing.
  int count = -1;
  EXPECT_EQ(ma::Extract(img.data(), w, h, map, m, count, 4.0, 0, ma::GetParams()), 0);
  EXPECT_EQ(count, 0);
  // Extract writes into the image: outline pixels it has followed become 1, as at this corner of
  // the island.
  EXPECT_EQ(img[static_cast<size_t>(21) * w + 30], 1);
  EXPECT_EQ(img[static_cast<size_t>(24) * w + 33], 255);  // interior untouched
}

TEST(Extraction, RidgeEndingInsideStripes) {
  ma::LoadDefaults();
  const int w = 160, h = 160;
  // Horizontal ridges 3 px wide every 7 px; the middle one ends at x = 80.
  std::vector<uint8_t> img(static_cast<size_t>(w) * h, 0);
  for (int y = 10; y < 150; ++y)
    for (int x = 10; x < 150; ++x) {
      const bool ridge = (y % 7) < 3;
      // y / 7 == 11 selects rows 77 to 83, of which 77 to 79 are ridge. That ridge stops after x =
      // 79, hence the search around (80, 78) below.
      const bool cut = (y / 7 == 11) && x >= 80;
      if (ridge && !cut) img[static_cast<size_t>(y) * w + x] = 255;
    }
  ma::DirMap map;
  map.Reset(w, h);
  // Code 4 stands for horizontal ridges here, as 0 does for vertical ones in the stripe test.
  // Minutiae use another numbering: the ending on this ridge is expected to have code 2.
  for (int r = 0; r < map.rows - 1; ++r)
    for (int c = 0; c < map.cols - 1; ++c) map.At(r, c) = 4;
  ma::Minutia m[ma::kMaxMinutiae];
  int count = 0;
  ma::Extract(img.data(), w, h, map, m, count, 4.0, 0, ma::GetParams());
  int near = 0;
  for (int i = 0; i < count; ++i)
    if (m[i].kind != 0 && std::abs(m[i].x - 80) <= 4 && std::abs(m[i].y - 78) <= 4) {
      ++near;
      EXPECT_EQ(m[i].directionCode, 2) << "points along the ended ridge";
    }
  // The outer ridge ends near x = 10 and x = 149 lie outside the search window, so exactly one
  // minutia may remain.
  EXPECT_EQ(near, 1);
}

TEST(Extraction, RefusesBadImagesAndLeavesInputAlone) {
  ma::LoadDefaults();
  auto out = std::make_unique<ma::ExtractionOutput>();
  std::vector<uint8_t> buf(size_t(200) * 200, 7);
  // Sides of 63 and 4097 come with a fitting size, so only the side is wrong; 9999 and 10001 miss
  // 100 x 100 by one byte either way. The null case has correct figures and only lacks the
  // pointer.
  struct Case {
    int w, h;
    size_t size;
    bool null;
  } bad[] = {{0, 100, 0, false},      {63, 100, 6300, false},
             {100, 63, 6300, false},  {4097, 64, size_t(4097) * 64, false},
             {100, 100, 9999, false}, {100, 100, 10001, false},
             {100, 100, 10000, true}, {-5, 100, 0, false}};
  for (const Case& c : bad) {
    std::vector<uint8_t> img(c.size, 9);
    EXPECT_EQ(ma::ExtractMinutiae(c.null ? nullptr : img.data(), c.size, c.w, c.h, *out), ma::kErrBadImage)
        << c.w << "x" << c.h << " size " << c.size;
  }
  ma::QualityResult q;
  // 10 x 11 needs 110 bytes, not 100. The quality check refuses a size mismatch with an error
  // code, but a fitting image with a short side gets a verdict instead, as the 63 x 64 case
  // further down shows.
  EXPECT_EQ(ma::AssessImageQuality(buf.data(), 100, 10, 11, q), ma::kErrBadImage);
  EXPECT_EQ(ma::AssessImageQuality(nullptr, 0, 64, 64, q), ma::kErrBadImage);

  const fpgen::Finger f = fpgen::MakeFinger(5, 300, 340, 7.0);
  const std::vector<uint8_t> img = fpgen::Render(f, fpgen::MakeImpression(5, 0), 1);
  const std::vector<uint8_t> copy = img;
  EXPECT_GE(ma::ExtractMinutiae(img.data(), img.size(), 300, 340, *out), 1);
  EXPECT_EQ(img, copy);
}

// Pixel buffers of every size near the limits, with random and adversarial
// content, must never crash (checked under the sanitizers).
TEST(Extraction, RandomAndAdversarialImages) {
  ma::LoadDefaults();
  // One generator feeds all sizes and both random patterns in turn, so a change to the lists below
  // changes the later noise images too.
  fpgen::Rng rng(42);
  const int sides[] = {64, 65, 77, 98, 127, 200};
  auto out = std::make_unique<ma::ExtractionOutput>();
  for (int w : sides)
    for (int h : {64, 91, 143}) {
      std::vector<uint8_t> img(static_cast<size_t>(w) * h);
      for (int kind = 0; kind < 4; ++kind) {
        for (size_t i = 0; i < img.size(); ++i) {
          const int x = static_cast<int>(i % w), y = static_cast<int>(i / w);
          switch (kind) {
            case 0:
              img[i] = static_cast<uint8_t>(rng.Next());
              break;  // noise
            case 1:
              img[i] = ((x / 2 + y / 2) & 1) ? 255 : 0;
              break;  // checkerboard
            case 2:
              img[i] = ((x * x + y * y) / 40) & 1 ? 30 : 220;
              break;  // rings
            default:
              img[i] = (rng.Next() % 97 == 0) ? 0 : 255;
              break;  // sparse dots
          }
        }
        const int rc = ma::ExtractMinutiae(img.data(), img.size(), w, h, *out);
        // Even pure noise must give a normal result. The refusal codes are for images of the wrong
        // shape or size, not for poor content.
        EXPECT_GE(rc, 1);
        EXPECT_LE(out->count, ma::kMaxMinutiae);
        ma::QualityResult q;
        EXPECT_EQ(ma::AssessImageQuality(img.data(), img.size(), w, h, q), 0);
      }
    }
  // The largest allowed side.
  std::vector<uint8_t> wide(static_cast<size_t>(ma::kMaxImageSide) * 64);
  for (uint8_t& p : wide) p = static_cast<uint8_t>(rng.Next());
  EXPECT_GE(ma::ExtractMinutiae(wide.data(), wide.size(), ma::kMaxImageSide, 64, *out), 1);
}

// On synthetic prints the minutiae found sit where the generator put them,
// and the same image always gives the same result.
TEST(Extraction, SyntheticPrintsFindInsertedMinutiae) {
  ma::LoadDefaults();
  int truthTotal = 0, truthFound = 0;
  for (uint64_t finger = 1; finger <= 6; ++finger) {
    const fpgen::Finger f = fpgen::MakeFinger(finger, 300, 340, 7.0);
    for (int imp = 0; imp < 2; ++imp) {
      const fpgen::Impression im = fpgen::MakeImpression(finger, imp);
      const std::vector<uint8_t> img = fpgen::Render(f, im, finger * 10 + imp);
      auto a = RunPipeline(img, 300, 340);
      auto b = RunPipeline(img, 300, 340);
      // The counts must agree before the memcmp, which takes its length from a's count.
      ASSERT_EQ(a->count, b->count);
      EXPECT_EQ(std::memcmp(a->minutiae, b->minutiae, sizeof(ma::Minutia) * a->count), 0);
      EXPECT_EQ(a->score, b->score);
      for (const fpgen::Point& t : fpgen::TruthMinutiae(f, im, 40)) {
        ++truthTotal;
        // The break counts each true minutia at most once, when a kept one lies within 8 pixels.
        // Surplus detections and wrong directions do not lower the figure.
        for (int i = 0; i < a->count; ++i)
          if (a->minutiae[i].kind != 0 && std::hypot(a->minutiae[i].x - t.x, a->minutiae[i].y - t.y) <= 8) {
            ++truthFound;
            break;
          }
      }
    }
  }
  // Keeps the percentage meaningful and also rules out a division by zero below.
  ASSERT_GT(truthTotal, 20);
  EXPECT_GE(truthFound * 100 / truthTotal, 60) << truthFound << " of " << truthTotal;
}

TEST(Quality, BlankAndSmallImages) {
  ma::LoadDefaults();
  ma::QualityResult q;
  uint32_t bits = 0;
  int level = -1;
  auto blank = Uniform(300, 300, 230);
  ASSERT_EQ(ma::AssessImageQuality(blank.data(), blank.size(), 300, 300, q, &bits, &level), 0);
  EXPECT_EQ(q.verdict, 0);
  EXPECT_STREQ(q.errors, "Image Errors: non-existent.");
  EXPECT_STREQ(q.advice, "Operator: There doesn't seem to be a finger present. ");
  EXPECT_EQ(q.code, 4);
  EXPECT_EQ(bits, ma::kQNoFinger);
  EXPECT_EQ(level, 0);
  // A blank image scores just at or below zero, between -0.05 and 0, well apart from the -0.495 of
  // an image that is too small.
  EXPECT_LE(q.quality, 0.0f);
  EXPECT_GT(q.quality, -0.05f);

  auto small = Uniform(64, 64, 200);
  ASSERT_EQ(ma::AssessImageQuality(small.data(), small.size(), 64, 64, q), 0);
  EXPECT_NE(q.verdict, -99);
  // One pixel under the 64 minimum: the call still returns 0, and the refusal is visible only in
  // the verdict of -99.
  auto narrow = Uniform(63, 64, 200);
  ASSERT_EQ(ma::AssessImageQuality(narrow.data(), narrow.size(), 63, 64, q), 0);
  EXPECT_EQ(q.verdict, -99);
  EXPECT_FLOAT_EQ(q.quality, -0.495f);
}

TEST(Quality, SyntheticPrintIsAcceptable) {
  ma::LoadDefaults();
  const fpgen::Finger f = fpgen::MakeFinger(2, 300, 340, 7.0);
  fpgen::Impression im;
  im.footprint = 1.3;  // contact over the whole frame
  const auto img = fpgen::Render(f, im, 3);
  ma::QualityResult q;
  uint32_t bits = 0;
  ASSERT_EQ(ma::AssessImageQuality(img.data(), img.size(), 300, 340, q, &bits), 0);
  EXPECT_GE(q.verdict, 1) << q.errors;
  // rfind with start position 0 can match only at the beginning, so a result of 0 means the text
  // starts with this prefix.
  EXPECT_EQ(std::string(q.errors).rfind("Image Errors: ", 0), 0u);

  // The same print with its right third blank: the right-side regions are missing.
  auto cut = img;
  // Paints columns 190 to 299 in the grey of the blank-image test. What is left of the print lies
  // to the left, so the error says left while the advice says to move right.
  for (int y = 0; y < 340; ++y)
    for (int x = 190; x < 300; ++x) cut[static_cast<size_t>(y) * 300 + x] = 230;
  ASSERT_EQ(ma::AssessImageQuality(cut.data(), cut.size(), 300, 340, q, &bits), 0);
  EXPECT_EQ(q.verdict, 2) << q.errors;
  EXPECT_NE(std::string(q.errors).find("too far left."), std::string::npos) << q.errors;
  EXPECT_NE(std::string(q.advice).find("Center further right on platen. "), std::string::npos);
  EXPECT_TRUE(bits & ma::kQFarLeft);
}

// The real images of both shared sets; *why says what is missing.
std::vector<std::string> RealImages(std::string* why) {
  std::vector<std::string> out;
  for (const char* set : {"fvc2002-db1b", "swipe-16x8"}) {
    std::string missing;
    const std::string dir = fmtest::FingerprintSet(set, &missing);
    // One missing set gives up the whole list, even if the other was already read, so the test
    // runs on both sets or is skipped. *why is filled only when the list comes back empty.
    if (dir.empty()) {
      *why = missing;
      return {};
    }
    DIR* d = opendir(dir.c_str());
    if (!d) continue;
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() > 4 && n.substr(n.size() - 4) == ".pgm") out.push_back(dir + "/" + n);
    }
    closedir(d);
  }
  if (out.empty()) *why = "the shared fingerprint sets hold no .pgm images";
  // readdir promises no order; sorting makes every run visit the files in the same sequence.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(RealImages, PipelineRunsDeterministically) {
  std::string why;
  const auto files = RealImages(&why);
  if (files.empty()) GTEST_SKIP() << "needs the real fingerprint images: " << why;
  ma::LoadDefaults();
  // Both outputs are reused for all files, so ExtractMinutiae has to overwrite what the previous
  // image left in them.
  auto a = std::make_unique<ma::ExtractionOutput>();
  auto b = std::make_unique<ma::ExtractionOutput>();
  int withMinutiae = 0;
  for (const std::string& path : files) {
    ma::GreyImage img;
    ASSERT_TRUE(ma::ReadPgm(path, img)) << path;
    const int ra = ma::ExtractMinutiae(img.pixels.data(), img.pixels.size(), img.width, img.height, *a);
    const int rb = ma::ExtractMinutiae(img.pixels.data(), img.pixels.size(), img.width, img.height, *b);
    ASSERT_GE(ra, 1) << path;
    ASSERT_EQ(ra, rb);
    ASSERT_EQ(a->count, b->count) << path;
    ASSERT_EQ(std::memcmp(a->minutiae, b->minutiae, sizeof(ma::Minutia) * a->count), 0) << path;
    withMinutiae += Kept(*a) >= 8;
    ma::QualityResult q;
    ASSERT_EQ(ma::AssessImageQuality(img.pixels.data(), img.pixels.size(), img.width, img.height, q), 0);
  }
  // More than nine in ten images must keep at least 8 minutiae: with 100 files, 91 are needed.
  // Multiplying both sides avoids the rounding of an integer division.
  EXPECT_GT(withMinutiae * 10, static_cast<int>(files.size()) * 9);
}

}  // namespace
