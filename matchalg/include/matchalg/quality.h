#pragma once
// Image quality assessment over 16 sample regions, with operator feedback.
#include <cstddef>
#include <cstdint>

#include "matchalg/params.h"

namespace ma {

struct QualityRegion {
  int32_t direction;  // 0..7, or 8 when no block has a direction
  float consistency;
  int32_t components;
  int32_t junctions;
  float ridgeFraction;
  int32_t mean;
  int32_t light, dark, smeared;
};

// Room of each feedback text, terminator included.
constexpr int kQualityTextSize = 250;
// Verdicts without an assessment.
constexpr int32_t kVerdictTooSmall = -99, kVerdictNoMemory = -98;

struct QualityResult {
  float quality;
  int32_t badRegions;
  char errors[kQualityTextSize];
  char advice[kQualityTextSize];
  int32_t verdict;  // 0 rejected, 1 acceptable, 2 position warning; -99 too small, -98 out of memory
  int32_t code;     // index into the feedback table
};

// Problem bits.
enum : uint32_t {
  kQTooLight = 0x0001,
  kQTooDark = 0x0002,
  kQFarLeft = 0x0040,
  kQFarRight = 0x0080,
  kQHighUp = 0x0100,
  kQLow = 0x0200,
  kQTooSmall = 0x0400,
  kQStrange = 0x0800,
  kQDry = 0x1000,
  kQNoFinger = 0x2000,
  kQPoor = 0x4000,
};

// Feedback text k (0..33): 0..16 image errors, 17..33 advice.
const char* FeedbackText(int k);

// Analyses one region of side r at (left, top) of a row-major image.
void AnalyseRegion(const uint8_t* img, int width, int left, int top, int r, int step, const Params& p,
                   uint8_t* regionOut, QualityRegion& out);

// The assessment: img is width x height, row-major; outImage (optional, same
// size) receives each region's binarised picture. The result lives in a
// process-wide record that the next assessment overwrites. problems and level
// (optional) receive the bit set and the level (0 when the verdict is 0).
// p is updated in place (corner mean, thresholds, scales).
const QualityResult& AssessQuality(const uint8_t* img, uint8_t* outImage, int height, int width, Params& p,
                                   uint32_t* problems = nullptr, int* level = nullptr);

// Entry point with the image checks: kErrBadImage for a null buffer, a size
// other than width * height or a side beyond kMaxImageSide (sides below 64
// are graded "too small" by the assessment). 0 otherwise.
int AssessImageQuality(const uint8_t* pixels, size_t size, int width, int height, QualityResult& out,
                       uint32_t* problems = nullptr, int* level = nullptr);

}  // namespace ma
