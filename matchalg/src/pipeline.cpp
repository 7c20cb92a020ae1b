/*
 * Checks an image, runs Enhance on a working buffer and passes that buffer and the map on to
 * Extract, unless p.dirnFlag ends the work after the score.
 */
#include "matchalg/pipeline.h"

#include <new>

#include "matchalg/image.h"
#include "matchalg/params.h"

namespace ma {

int ExtractMinutiae(const uint8_t* pixels, size_t size, int width, int height, ExtractionOutput& out) {
  // Cleared before the check, so a rejected image leaves no figures from an earlier call.
  out.score = 0;
  out.boundaryDeleted = 0;
  out.count = 0;
  const int check = CheckImage(pixels, size, width, height, kMinExtractSide);
  if (check != 0) return check;
  const Params& p = GetParams();
  try {
    // The caller's pixels may be shared: all work happens on a private copy.
    out.work.assign(pixels, pixels + size);
    const int score = Enhance(out.work.data(), width, height, out.map, p);
    out.score = score;
    if (p.dirnFlag) return score;
    out.boundaryDeleted = Extract(out.work.data(), width, height, out.map, out.minutiae, out.count,
                                  p.boundAdjust, p.boundFlag, p);
    return score;
  } catch (const std::bad_alloc&) {
    return kErrNoMemory;
  }
}

}  // namespace ma
