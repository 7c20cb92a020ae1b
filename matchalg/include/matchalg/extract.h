#pragma once
// Minutiae extraction from the enhanced ridge image (255 ridges, 0 elsewhere):
// outline tracing, turn-back detection, clean-up and boundary check.
#include <cstdint>

#include "matchalg/enhance.h"
#include "matchalg/params.h"

namespace ma {

constexpr int kMaxMinutiae = 256;
constexpr int kContourPoints = 18000;

struct Minutia {
  int16_t x;
  int16_t y;
  int16_t directionCode;  // 0..7, chain-code terms
  int16_t weight;         // work field of the acceptance check
  int16_t kind;           // 1 ending-like, 2 bifurcation-like, 0 deleted
  float angle;            // radians
};

struct ContourPoint {
  int16_t x;
  int8_t dir;
  int16_t y;
};

// Angle of the principal line through n points (n <= 60), as the
// extraction measures arms and minutiae.
double LineFitAngle(const ContourPoint* pts, int n);

// Traces, detects and cleans up. minutiae must hold kMaxMinutiae entries;
// count receives how many were written (deleted ones have kind 0). The image
// is changed (outline marks 2 and 1; 255 trail marks with boundFlag 1).
// Returns the number of minutiae deleted by the boundary check.
int Extract(uint8_t* img, int width, int height, const DirMap& map, Minutia* minutiae, int& count,
            double boundFactor, int boundFlag, const Params& p);

// Plausibility check of an extraction: 1 accept, 0 reject. minutiae must be
// sorted by y, then x (as Extract leaves them).
int AcceptanceCheck(int width, int height, int consolidation, const DirMap& map, Minutia* minutiae,
                    int count);

}  // namespace ma
