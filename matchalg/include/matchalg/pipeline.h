#pragma once
// Image to minutiae: enhancement and extraction on a private copy of the
// caller's pixels, with the parameter record of the process.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "matchalg/enhance.h"
#include "matchalg/extract.h"

namespace ma {

struct ExtractionOutput {
  int score = 0;            // the enhancement's consolidation value
  int boundaryDeleted = 0;  // minutiae removed by the boundary check
  int count = 0;            // entries written to minutiae (deleted ones have kind 0)
  Minutia minutiae[kMaxMinutiae];
  DirMap map;                 // consolidated block directions
  std::vector<uint8_t> work;  // the ridge image after tracing (0, 1, 2, 255)
};

// Checks the image (kMinExtractSide..kMaxImageSide, size == width * height),
// enhances and extracts. Returns the consolidation value (>= 1) or
// kErrBadImage / kErrNoMemory. pixels are only read.
int ExtractMinutiae(const uint8_t* pixels, size_t size, int width, int height, ExtractionOutput& out);

}  // namespace ma
