#pragma once
// Enhancement: block directions, segmentation, direction consolidation and
// the oriented 7 x 7 filter that turns a grey image (dark ridges) into a
// two-level ridge image (255 ridges, 0 elsewhere).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "matchalg/params.h"

namespace ma {

constexpr int kBlock = 14;
constexpr uint8_t kDirBackground = 8;
constexpr uint8_t kDirAmbiguous = 9;

// Block maps: (width / 14 + 1) x (height / 14 + 1); the last row and column
// are always background.
struct DirMap {
  int cols = 0;
  int rows = 0;
  std::vector<uint8_t> dir;
  std::vector<int32_t> mass;
  void Reset(int width, int height);
  uint8_t& At(int r, int c) { return dir[static_cast<size_t>(r) * cols + c]; }
  uint8_t At(int r, int c) const { return dir[static_cast<size_t>(r) * cols + c]; }
};

// Kernel k (0..7) as 49 coefficients, row-major, rows y-3..y+3.
const int* DirectionalKernel(int k);
int KernelThreshold(int k);

// Direction estimate from three energies in units of 60 degrees; returns
// false when undefined (all equal).
bool EstimateFromEnergies(const int64_t E[3], double& estimate);

// Block directions and masses of an image (row-major, stride width).
void EstimateDirections(const uint8_t* img, int width, int height, DirMap& map, const Params& p);
// Background scans with threshold parameter 50.
void Segment(DirMap& map, const Params& p);
// Smooths the direction map; returns the consolidation value (>= 1).
int Consolidate(DirMap& map, const Params& p);
// Oriented filter in place: 255 where the kernel response exceeds its
// threshold, 0 elsewhere and in the 5-pixel frame.
void DirectionalFilter(uint8_t* img, int width, int height, const DirMap& map);

// The whole enhancement in place; returns the consolidation value. With
// parameter 48 set the image receives the drawn direction map instead.
int Enhance(uint8_t* img, int width, int height, DirMap& map, const Params& p);

// The quality assessment's variant on one square region (side r): 5 x 5
// mean, directions and segmentation on the smoothed region, ambiguous blocks
// dropped, filter on the inverted copy. region becomes 0 on ridges and 255
// elsewhere; map receives the block directions.
void EnhanceRegion(uint8_t* region, int r, DirMap& map, const Params& p);

}  // namespace ma
