/*
 * Judges a fingerprint image from sixteen sample regions and puts the result into a verdict, a
 * quality figure, a feedback code and two texts. AssessImageQuality checks the input and calls
 * AssessQuality, which derives light and dark limits from a corner block, has AnalyseRegion
 * measure each region, then classifies the regions and settles conflicts between the findings. The
 * order of those steps matters, since later findings clear or override earlier ones. The limits
 * and scales are written into the Params passed in, and the result is built in one shared object.
 */
#include "matchalg/quality.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "matchalg/enhance.h"
#include "matchalg/image.h"

namespace ma {

namespace {

// Entries 0 to 16 are error texts and 17 to 33 the matching advice, so both halves must keep the
// same order: 8, "too high up.", pairs with 25, "Position lower on platen."
const char* const kFeedback[34] = {"excellent.",
                                   "good.",
                                   "OK.",
                                   "Poor.",
                                   "non-existent.",
                                   "too light.",
                                   "too dry.",
                                   "too dark/wet.",
                                   "too high up.",
                                   "too low.",
                                   "too far left.",
                                   "too far right.",
                                   "too small.",
                                   "strange/indeterminate.",
                                   "(maybe) rotated.",
                                   "(maybe) rolled left.",
                                   "(maybe) rolled right.",
                                   "It's excellent.",
                                   "It's good.",
                                   "It's OK.",
                                   "Please wipe subject's finger. ",
                                   "There doesn't seem to be a finger present. ",
                                   "Press harder. ",
                                   "Moisten finger. ",
                                   "Use less pressure on finger. ",
                                   "Position lower on platen. ",
                                   "Position higher up on platen. ",
                                   "Center further right on platen. ",
                                   "Center further left on platen. ",
                                   "Press whole finger down on platen. ",
                                   "Was that a finger? ",
                                   "Check if finger rotated. ",
                                   "Check if finger flush with platen. ",
                                   "Check if finger flush with platen. "};

// AssessQuality clears and refills this on each call and returns a reference to it, so a result
// that must outlive the next call has to be copied, as AssessImageQuality does.
QualityResult gsResult;

// Feedback codes: the index of the error text; the operator's advice for
// each is kAdviceOffset further on.
enum Feedback : int {
  // Quality levels 0 to 3 index the same table, so level 3 and kFbPoor name the same entry.
  kFbPoor = 3,
  kFbNoFinger = 4,
  kFbTooLight = 5,
  kFbDry = 6,
  kFbTooDark = 7,
  kFbHighUp = 8,
  kFbLow = 9,
  kFbFarLeft = 10,
  kFbFarRight = 11,
  kFbTooSmall = 12,
  kFbStrange = 13,
};
constexpr int kAdviceOffset = 17;

// The sample regions, and the corner block whose mean sets the light and
// dark limits.
constexpr int kSamples = 16;
constexpr int kCornerRows = 7, kCornerColumns = 10;
// The assessment needs images of at least this side (pixels).
constexpr int kMinSide = 64;
// The quality reported without an assessment.
constexpr float kNoQuality = -0.495f;
// Ridge fractions: a region with a clear direction is ill below
// kClearRidgeLow; a fragmented one is dry below kDryRidge, or below the
// low limit with some direction.
constexpr float kClearRidgeLow = 0.15f, kDryDirection = 0.1f, kDryRidge = 0.05f;
// Junctions beyond which a single solid component is smeared.
constexpr int kSmearJunctions = 12;
// Negative qualities are scaled down to this share.
constexpr double kNegativeScale = 0.025;
constexpr double kConsistencyFloor = 0.000001;

// Cuts text that is too long to fit and always ends it with a zero byte. The array reference keeps
// sizeof dst the full buffer size.
void CopyText(char (&dst)[kQualityTextSize], const std::string& s) {
  const size_t n = std::min(s.size(), sizeof dst - 1);
  std::memcpy(dst, s.data(), n);
  dst[n] = 0;
}

}  // namespace

// An index outside the table gives an empty string, not a null pointer.
const char* FeedbackText(int k) { return (k >= 0 && k < int(std::size(kFeedback))) ? kFeedback[k] : ""; }

// Measures one r by r window of img, which must lie wholly inside the image; region needs room for
// r * r bytes and is left holding the enhanced window, which the caller may copy out. The light,
// dark and smeared marks are only cleared here, as they depend on limits the caller applies.
void AnalyseRegion(const uint8_t* img, int width, int left, int top, int r, int step, const Params& p,
                   uint8_t* region, QualityRegion& out) {
  // The buffer is reused from region to region, and with a step above 1 the copy below skips
  // pixels; clearing keeps the previous region out of them.
  std::memset(region, 0, static_cast<size_t>(r) * r);
  for (int y = top; y < top + r; y += step)
    for (int x = left; x < left + r; x += step)
      region[static_cast<size_t>(y - top) * r + (x - left)] = img[static_cast<size_t>(y) * width + x];
  DirMap map;
  EnhanceRegion(region, r, map, p);

  // Connected ridge components, one row buffer of labels.
  std::vector<int> lab(static_cast<size_t>(r), 0);
  // Label 0 means no ridge, so real labels start at 1.
  int comps = 0, joins = 0, ridge = 0, next = 1;
  for (int y = 3; y < r; y += step) {
    for (int x = 0; x <= r - 6; x += step) {
      // A zero pixel counts as ridge after enhancement; any other value breaks the run and clears
      // the label for the next row.
      if (region[static_cast<size_t>(y) * r + x] != 0) {
        lab[x] = 0;
        continue;
      }
      ++ridge;
      // lab[x - step] already belongs to this row, while lab[x] still holds the row above, so one
      // buffer serves both neighbours.
      const int leftLab = x - step >= 0 ? lab[x - step] : 0;
      const int up = lab[x];
      if (!leftLab && !up) {
        lab[x] = next++;
        ++comps;
      } else if (leftLab && up && leftLab != up) {
        // Two components meet here. Entries from x on still describe the row above, so those with
        // the upper label take the left one. Two strokes labelled 1 and 2 that are bridged lower
        // down go from two components to one, with one junction.
        for (int xx = x; xx <= r - 6; xx += step)
          if (lab[xx] == up) lab[xx] = leftLab;
        lab[x] = leftLab;
        ++joins;
        --comps;
      } else {
        lab[x] = leftLab ? leftLab : up;
      }
    }
  }
  out.components = comps;
  out.junctions = joins;
  // The divisor is the number of positions visited at step 1: with r = 40 that is 37 * 35 = 1295,
  // so 259 ridge pixels give 0.2.
  out.ridgeFraction = static_cast<float>(static_cast<double>(ridge) / ((r - 3) * (r - 5)));

  int hist[8] = {0};
  int examined = 0;
  for (int by = 0; by < map.rows - 1; ++by)
    for (int bx = 0; bx < map.cols - 1; ++bx) {
      // Blocks without a direction below 8 still count as examined, so they lower the consistency.
      ++examined;
      const int d = map.At(by, bx);
      if (d < 8) ++hist[d];
    }
  int best = 0;
  for (int k = 1; k < 8; ++k)
    if (hist[k] > hist[best]) best = k;
  // Direction 8 stands for none found; AssessQuality treats such a region as missing.
  if (hist[best] == 0) {
    out.direction = 8;
    out.consistency = 0.0f;
  } else {
    out.direction = best;
    // The factor 2 caps this near 0.5: if 30 of 50 blocks share the direction, the result is about
    // 0.3.
    out.consistency = static_cast<float>(hist[best] / (2.0 * examined + kConsistencyFloor));
  }
  long long sum = 0;
  int n = 0;
  // The mean comes from the original image, not the enhanced copy, and leaves out a border of five
  // pixels.
  for (int y = top + 5; y <= top + r - 6; ++y)
    for (int x = left + 5; x <= left + r - 6; ++x) {
      sum += img[static_cast<size_t>(y) * width + x];
      ++n;
    }
  out.mean = n ? static_cast<int32_t>(sum / n) : 0;
  out.light = out.dark = out.smeared = 0;
}

// problems, levelOut and outImage may be null. outImage is indexed like img and receives only the
// sampled windows; where windows overlap, the later one stays.
const QualityResult& AssessQuality(const uint8_t* img, uint8_t* outImage, int height, int width, Params& p,
                                   uint32_t* problems, int* levelOut) {
  QualityResult& res = gsResult;
  std::memset(&res, 0, sizeof res);
  if (problems) *problems = 0;
  if (levelOut) *levelOut = 0;
  if (width < kMinSide || height < kMinSide) {
    res.verdict = kVerdictTooSmall;
    res.quality = kNoQuality;
    return res;
  }
  // Region side and step come from the record; keep them workable.
  const int R = std::clamp(p.region, 16, std::min(width, height));
  const int step = std::max(1, p.samplelen);
  std::vector<uint8_t> region;
  try {
    region.resize(static_cast<size_t>(R) * R);
  } catch (const std::bad_alloc&) {
    res.verdict = kVerdictNoMemory;
    res.quality = kNoQuality;
    return res;
  }
  // Averages 70 pixels, starting at row 1 and column 1. The side check above guarantees that they
  // exist.
  int corner = 0;
  for (int y = 1; y <= kCornerRows; ++y)
    for (int x = 1; x <= kCornerColumns; ++x) corner += img[static_cast<size_t>(y) * width + x];
  corner /= kCornerRows * kCornerColumns;
  const QualityConstants& qc = p.qc;
  p.cornerMean = corner;
  p.lightblur = std::max(corner - qc.lightOffset, qc.lightFloor);
  // The floor is applied last, so it wins over the ceiling if the two ever conflict.
  p.darkblur = std::max(std::min(corner - qc.darkOffset, qc.darkCeiling), qc.darkFloor);
  p.scaleX = static_cast<float>(width) / static_cast<float>(p.refWidth > 0 ? p.refWidth : kSampleFrame);
  p.scaleY = static_cast<float>(height) / static_cast<float>(p.refHeight > 0 ? p.refHeight : kSampleFrame);
  int sumX = 0, sumY = 0;
  for (const auto& pt : p.samplePoints) {
    sumX += pt[0];
    sumY += pt[1];
  }
  // Taking off the mean of the points centres the pattern on the image. At scale 1, with width
  // 300, R = 40 and mean 150, a point at 170 gives mx = 130 and left = 40 + 150 - 40 = 150, so the
  // window's middle is at 170, 20 right of the centre.
  const int mx = sumX / 16 - R / 2, my = sumY / 16 - R / 2;

  QualityRegion q[16];
  for (int i = 0; i < 16; ++i) {
    int left = static_cast<int>(static_cast<float>(p.samplePoints[i][0] - mx) * p.scaleX) + width / 2 - R;
    int top = static_cast<int>(static_cast<float>(p.samplePoints[i][1] - my) * p.scaleY) + height / 2 - R;
    // Keeps the whole window inside the image, as AnalyseRegion requires; R never exceeds the
    // shorter side.
    left = std::clamp(left, 0, width - R);
    top = std::clamp(top, 0, height - R);
    AnalyseRegion(img, width, left, top, R, step, p, region.data(), q[i]);
    if (outImage)
      for (int y = 0; y < R; ++y)
        std::memcpy(outImage + static_cast<size_t>(top + y) * width + left,
                    region.data() + static_cast<size_t>(y) * R, static_cast<size_t>(R));
  }

  // Per-region classification.
  double meanCons = 0;
  // Needed before the second loop below, whose smear test compares this mean with qc.ratioLimit.
  for (const QualityRegion& r : q) meanCons += r.consistency;
  meanCons /= double(kSamples);
  bool ill[16];
  int lighter = 0, darker = 0, dryN = 0, smearedN = 0, badN = 0, lightN = 0, darkN = 0;
  for (int i = 0; i < 16; ++i) {
    QualityRegion& r = q[i];
    // Directions 0 and 4 are judged the other way round: a strong lean towards them does not count
    // as a clear direction, while in other directions a strong lean is required.
    const bool axis = r.direction == 0 || r.direction == 4;
    const bool dirOk =
        (!axis && r.consistency >= qc.consistencyLimit) || (axis && r.consistency <= qc.consistencyLimit);
    ill[i] = dirOk ? r.ridgeFraction < kClearRidgeLow
                   : (r.ridgeFraction < qc.ridgeLow || r.ridgeFraction > qc.ridgeHigh);
    // Brightness alone marks nothing: a region must also have an unsuitable ridge fraction to be
    // light or dark.
    r.light = ill[i] && r.mean > p.lightblur;
    r.dark = ill[i] && r.mean < p.darkblur;
    lightN += r.light;
    darkN += r.dark;
  }
  bool dryR[16];
  for (int i = 0; i < 16; ++i) {
    QualityRegion& r = q[i];
    if (r.mean > corner) ++lighter;
    if (r.mean < corner) ++darker;
    dryR[i] =
        r.components > p.fragThresh && !r.dark &&
        ((r.ridgeFraction < qc.ridgeLow && r.consistency > kDryDirection) || r.ridgeFraction < kDryRidge);
    if (dryR[i]) ++dryN;
    const bool s1 = r.components <= 1 && r.ridgeFraction > qc.ridgeHigh && r.junctions > kSmearJunctions &&
                    r.consistency < qc.ratioLimit && meanCons < qc.ratioLimit;
    const bool s2 = r.junctions == 0 && r.components >= 6 &&
                    (r.ridgeFraction < qc.ridgeLow || r.ridgeFraction > qc.ridgeHigh);
    const bool s3 = r.components >= p.fragThresh && r.ridgeFraction >= qc.ridgeLow;
    const bool s4 =
        r.components >= p.fragThresh + 5 &&
        (r.ridgeFraction < 0.245f || (r.ridgeFraction < 0.33f && r.junctions >= 13 && r.direction == 0));
    // A light or dark region is called smeared only if it has at least 15 components.
    if ((s1 || s2 || s3 || s4) && !((r.light || r.dark) && r.components < 15)) {
      r.smeared = 1;
      ++smearedN;
    }
    // Each region adds at most one to badN, however many of the tests it fails.
    if (dryR[i] || r.smeared || ill[i]) ++badN;
  }
  auto missing = [&](int i) {
    return q[i].light || (q[i].smeared && q[i].ridgeFraction < qc.fragRidge) || q[i].direction == 8;
  };
  auto countMissing = [&](std::initializer_list<int> idx) {
    int n = 0;
    for (int i : idx) n += missing(i) ? 1 : 0;
    return n;
  };
  // The numbers index p.samplePoints, so these groups depend on the order of that table. A region
  // may serve two sides, as 12 does for right and bottom.
  const int rOut = countMissing({13, 9, 5, 2}), rIn = countMissing({12, 8, 4});
  const int lOut = countMissing({14, 10, 6, 1}), lIn = countMissing({15, 11, 7});
  const int bOut = countMissing({12, 13, 14, 15}), bIn = countMissing({8, 9, 10, 11});
  const int tOut = countMissing({2, 1, 0}), tIn = countMissing({7, 4, 3});
  const bool rightBad = rIn >= 2 || rOut > 1, leftBad = lIn >= 2 || lOut > 1;
  const bool bottomBad = bIn >= 3 || bOut > 2, topBad = tIn >= 2 || tOut > 2;
  // Outer regions weigh double. With rIn = 2 and rOut = 1 the right side scores 4/7; with all its
  // regions missing it scores 11/7, so scores can pass 1.
  const double rightScore = (rIn + 2.0 * rOut) / 7.0, leftScore = (lIn + 2.0 * lOut) / 7.0;
  const double bottomScore = (bIn + 2.0 * bOut) / 8.0, topScore = (tIn + 2.0 * tOut) / 6.0;

  bool narrow = false, shortF = false, farLeft = false, farRight = false, highUp = false, low = false;
  // Regions missing on one side mean the finger is shifted to the other; missing on both, they
  // mean it is narrow. The same holds for height below.
  if (rightBad && leftBad)
    narrow = true;
  else {
    farLeft = rightBad;
    farRight = leftBad;
  }
  if (bottomBad && topBad)
    shortF = true;
  else {
    highUp = bottomBad;
    low = topBad;
  }
  bool tooLight = lightN / double(kSamples) > qc.lightShare;
  bool tooDark = darkN / double(kSamples) > qc.darkShare;
  bool strange = false, dry = false, noFinger = false;
  if ((tooLight && tooDark) || smearedN >= p.smearedRegionCount)
    strange = true;
  else
    tooLight = false;

  bool skipToSix = false;
  if (dryN >= p.dryRegionCount &&
      (badN > qc.badLimitLow || (badN < qc.badLimitLow && !farLeft && !farRight && !highUp && !low))) {
    // With 11 regions darker than the corner and 5 lighter, 11 > 10 marks the image too dark; 10
    // against 6 does not.
    if (darker > lighter + 5)
      tooDark = true;
    else
      tooLight = false;
    // Strange survives beside dry only if smeared regions nearly match the dry ones: for dryN = 5,
    // four are enough and three are not.
    if (!(smearedN >= dryN - 1)) strange = false;
    dry = true;
    if (!narrow && !shortF) {
      // Dryness can explain missing regions, so the position findings are dropped and the test for
      // an absent finger is skipped.
      farLeft = farRight = highUp = low = false;
      skipToSix = true;
    } else {
      tooDark = false;
    }
  }
  if (!skipToSix) {
    if ((narrow && shortF) || (narrow && !shortF && badN > qc.badLimitHigh) ||
        (shortF && !narrow && badN > qc.badLimitHigh)) {
      // An absent finger replaces the other findings; those not cleared here are cleared just
      // below.
      noFinger = true;
      narrow = shortF = farLeft = farRight = highUp = low = tooDark = false;
    }
  }
  if (tooLight && (highUp || low || farLeft || farRight || shortF || narrow || noFinger || dry))
    tooLight = false;
  if (noFinger || narrow || shortF) strange = false;
  if (noFinger)
    tooDark = tooLight = dry = false;
  else if (narrow || shortF)
    dry = false;

  // Verdict 2 means that only the position is off, and 0 that something worse was found. Narrow or
  // short alone is not tested here, so such an image can still get 1.
  int verdict;
  if ((narrow && shortF) || tooLight || tooDark || dry || noFinger || strange)
    verdict = 0;
  else if (highUp || farLeft || farRight || low)
    verdict = 2;
  else
    verdict = 1;

  double quality =
      meanCons - static_cast<float>(dryN) * qc.dryPenalty - static_cast<float>(smearedN) * qc.smearedPenalty;
  if (verdict == 1) quality -= static_cast<float>(badN) * qc.badRegionPenalty;
  res.badRegions = badN;
  // The level uses the quality before negative values are scaled down, so it cannot be worked out
  // again from res.quality.
  const int level = quality >= qc.levelLimit[0]   ? 0
                    : quality >= qc.levelLimit[1] ? 1
                    : quality >= qc.levelLimit[2] ? 2
                                                  : 3;
  // Starts as the level; later findings overwrite it, so the last one wins. An image both too dark
  // and dry gets both bits and texts, but the code kFbDry.
  int code = level;
  uint32_t bits = 0;
  std::string errors = "Image Errors: ", advice = "Operator: ";
  bool anyError = false;
  auto add = [&](int k, uint32_t bit) {
    if (anyError) errors += ' ';
    errors += kFeedback[k];
    advice += kFeedback[k + kAdviceOffset];
    bits |= bit;
    anyError = true;
  };
  if (shortF && narrow) {
    add(kFbTooSmall, kQTooSmall);
    code = kFbTooSmall;
  }
  double H = 0;
  if (farLeft && !narrow) {
    add(kFbFarLeft, kQFarLeft);
    if (rightScore > 0) code = kFbFarLeft;
    // H keeps the sideways score so that the code names the worse shift: far left at 4/7 gives way
    // to too low at 4/6.
    H = rightScore;
  } else if (farRight && !narrow) {
    add(kFbFarRight, kQFarRight);
    if (leftScore > 0) code = kFbFarRight;
    H = leftScore;
  }
  if (low && !shortF) {
    add(kFbLow, kQLow);
    if (H < topScore) code = kFbLow;
  } else if (highUp && !shortF) {
    add(kFbHighUp, kQHighUp);
    if (H < bottomScore) code = kFbHighUp;
  }
  if (!strange) {
    if (tooLight) {
      add(kFbTooLight, kQTooLight);
      code = kFbTooLight;
    } else if (tooDark) {
      add(kFbTooDark, kQTooDark);
      code = kFbTooDark;
    }
  } else if (!shortF && !narrow) {
    add(kFbStrange, kQStrange);
    code = kFbStrange;
  }
  if (dry) {
    add(kFbDry, kQDry);
    code = kFbDry;
  }
  if (noFinger) {
    add(kFbNoFinger, kQNoFinger);
    code = kFbNoFinger;
  }
  if (verdict == 1) {
    // Reached only when no finding was added above, so the level text stands alone. Levels 0 to 2
    // set no problem bit.
    add(level, level == 3 ? static_cast<uint32_t>(kQPoor) : 0u);
    if (level == 3) {
      code = kFbPoor;
      // A poor level turns an otherwise clear verdict into 0, which also makes levelOut 0 below.
      verdict = 0;
    }
  }
  // For example, -4 becomes -0.1, while -50 becomes -1.25 and is then clamped to -1.
  if (quality < 0) quality *= kNegativeScale;
  quality = std::clamp(quality, -1.0, 1.0);
  res.quality = static_cast<float>(quality);
  res.verdict = verdict;
  res.code = code;
  CopyText(res.errors, errors);
  CopyText(res.advice, advice);
  if (problems) *problems = bits;
  // A level of 0 is excellent only when the verdict is not 0, so callers must read the two
  // together.
  if (levelOut) *levelOut = verdict != 0 ? level : 0;
  return res;
}

int AssessImageQuality(const uint8_t* pixels, size_t size, int width, int height, QualityResult& out,
                       uint32_t* problems, int* level) {
  // If the check fails, its code is returned and out, problems and level stay untouched.
  const int check = CheckImage(pixels, size, width, height, 1);
  if (check != 0) return check;
  // Copies the shared result into the caller's object. The 0 returned next says only that the
  // assessment ran; a lack of memory for the region buffer shows in out.verdict.
  out = AssessQuality(pixels, nullptr, height, width, GetParams(), problems, level);
  return 0;
}

}  // namespace ma
