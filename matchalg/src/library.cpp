/*
 * Turns raw images into quality codes and minutia templates, and draws a template's minutiae onto
 * an image. ProcessImage extracts the minutiae, may put them through an acceptance check, builds
 * the template and then overwrites the caller's pixels with the extractor's work image reduced to
 * 0 and 128. The optional mark image receives the inverse of that, with the minutiae drawn in on
 * request.
 */
#include "matchalg/library.h"

#include <cmath>
#include <memory>

#include "matchalg/image.h"
#include "matchalg/matcher.h"
#include "matchalg/params.h"
#include "matchalg/pipeline.h"
#include "matchalg/quality.h"
#include "matchalg/template.h"

namespace ma {

// The quality code counts qualities in 1/200.
constexpr float kQualityCodeScale = 200.0f;
// A minutia mark's direction tick: its length and step (pixels).
constexpr double kTickLength = 13, kTickStep = 0.25;

int QualityCode(const uint8_t* pixels, size_t size, int width, int height, int* valid, float* quality,
                std::string* errorText, std::string* operatorText) {
  QualityResult r{};
  const int check = AssessImageQuality(pixels, size, width, height, r);
  if (check != 0) return check;
  if (errorText) *errorText = r.errors;
  if (operatorText) *operatorText = r.advice;
  if (quality) *quality = r.quality;
  if (valid) *valid = r.verdict;
  // The outputs are filled before this return, so a refused image still reports its texts, quality
  // and verdict.
  if (r.verdict != 1) return -r.code;
  const float q = r.quality < 0 ? 0.0f : r.quality;
  // The cast drops the fraction: a quality of 0.333 gives 66.
  return static_cast<int>(q * kQualityCodeScale);
}

int ProcessImage(uint8_t* pixels, size_t size, int width, int height, std::vector<uint8_t>& tmpl, int& count,
                 uint8_t* mark, int flags, bool packed) {
  tmpl.clear();
  count = 0;
  auto out = std::make_unique<ExtractionOutput>();
  int r = ExtractMinutiae(pixels, size, width, height, *out);
  if (r < 0) return r;
  bool keep = true;
  if (flags & 2) {
    if (AcceptanceCheck(width, height, r, out->map, out->minutiae, out->count) == 0) {
      r = 0;
      // With flag 4 a rejected image keeps its minutiae in the template although the result is 0;
      // without it the template is built from none.
      keep = (flags & 4) != 0;
    }
  }
  BuildTemplate(out->minutiae, keep ? out->count : 0, tmpl, count, packed ? 1 : 0, 0, out->score, height,
                width);
  std::vector<uint8_t>& work = out->work;
  for (uint8_t& v : work) v = v ? 128 : 0;
  if (mark) {
    if ((flags & 1) && count > 0)
      DrawMinutiaMarks(work.data(), width, height, tmpl.data(), tmpl.size(), count, 0);
    // Inverting turns background 0 into 255, 128 into 127 and drawn marks from 255 into 0.
    for (size_t i = 0; i < size; ++i) mark[i] = static_cast<uint8_t>(~work[i]);
    // The marks were drawn into work itself; this brings their 255 down to 128 before the copy.
    for (uint8_t& v : work) v = v ? 128 : 0;
  }
  std::copy(work.begin(), work.end(), pixels);
  return r;
}

int StartMatcher(const char* path) {
  StartMatcher();
  return ReadMatcherConfig(path);
}

int DrawMinutiaMarks(uint8_t* img, int width, int height, const uint8_t* t, size_t len, int count,
                     int valueFlag) {
  TemplateView v;
  if (!img || ReadTemplate(t, len, count, v) < 0) return 0;
  const uint8_t value = valueFlag == 0 ? 255 : 0;
  auto put = [&](int x, int y) {
    if (x >= 0 && y >= 0 && x < width && y < height) img[size_t(y) * size_t(width) + size_t(x)] = value;
  };
  for (const TemplateEntry& e : v.entries) {
    const int x = e.x, y = e.y;
    // The 11-pixel square must fit inside the image, so x runs from 5 to width - 6. Only the tick
    // can cross the border, where put clips it.
    if (!(e.kind > 0 && 4 < y && y + 5 < height && 4 < x && x + 5 < width)) continue;
    for (int k = -5; k <= 5; ++k) {
      put(x + k, y - 5);
      put(x + k, y + 5);
      put(x - 5, y + k);
      put(x + 5, y + k);
    }
    if (e.kind == 2)
      for (int k = -4; k <= 4; ++k) {
        put(x + k, y - 4);
        put(x + k, y + 4);
        put(x - 4, y + k);
        put(x + 4, y + k);
      }
    const double a = CodeAngle(e.code);
    for (double h = 0; h < kTickLength; h += kTickStep)
      put(int(x + h * std::cos(a)), int(y + h * std::sin(a)));
  }
  return 0;
}

}  // namespace ma
