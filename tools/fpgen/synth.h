#pragma once
// Synthetic fingerprints for tests and demos (not product code).
//
// A made-up finger is a smooth ridge phase field (arch, loop-like or whorl
// pattern around a core) with extra ridge endings and bifurcations inserted as
// phase spirals at known points. An impression renders the finger through a
// rigid motion, a mild elastic warp, a pressure level, noise and a contact
// footprint. Everything is deterministic from the seeds.
#include <cmath>
#include <cstdint>
#include <vector>

namespace fpgen {

struct Rng {
  uint64_t s;
  // The seed is scrambled before use: stepping the state by a multiple of
  // the increment would make seed k + n replay seed k's stream n draws late,
  // and so give made-up fingers that share most of their minutiae.
  explicit Rng(uint64_t seed) : s(Mix(seed + 0x632BE59BD9B4E019ULL)) {}
  static uint64_t Mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  uint64_t Next() { return Mix(s += 0x9E3779B97F4A7C15ULL); }
  double Uniform() { return (Next() >> 11) * (1.0 / 9007199254740992.0); }
  double Range(double a, double b) { return a + (b - a) * Uniform(); }
  double Normal() {
    const double u1 = Uniform() + 1e-300, u2 = Uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }
};

struct Point {
  double x, y;
};

struct Finger {
  int width = 0, height = 0;  // frame of the finger's own coordinates
  double period = 7.0;        // ridge period in pixels
  int pattern = 0;            // 0 arch, 1 loop-like, 2 whorl
  Point core{0, 0};
  double tilt = 0;
  std::vector<Point> spirals;  // minutia positions (finger frame)
  std::vector<int> signs;      // +1 / -1 spiral sense
  // Smooth bends of the ridge flow, one set per finger, so that fingers of
  // the same pattern differ away from their minutiae too: each adds
  // amplitude x sin(kx x + ky y + offset) pixels to the ridge distance.
  struct Wave {
    double kx, ky, offset, amplitude;
  };
  std::vector<Wave> waves;
  double aspect = 1.4;                       // ellipticity of loop and whorl rings
  double twist = 0;                          // whorl: ridges turned around the core per turn
  double archHeight = 3.0, archWidth = 6.0;  // arch bulge, in periods
  double footX = 0.40, footY = 0.46;         // contact half-axes, shares of the frame
};

struct Impression {
  double angle = 0, dx = 0, dy = 0;  // rigid motion (radians, pixels)
  double warp = 0;                   // elastic displacement amplitude (pixels)
  double pressure = 0;               // -0.4 dry/light .. +0.4 wet/dark
  double noise = 8;                  // grey-level noise sigma
  double footprint = 1.0;            // contact ellipse scale (partial when < 1)
  Point footShift{0, 0};
};

// Frame and ridge period of a typical 500 dpi optical capture.
constexpr int kTypicalWidth = 388;
constexpr int kTypicalHeight = 374;
constexpr double kTypicalPeriod = 9.0;

// A made-up finger: pattern, core, ridge flow and minutiae from the seed.
Finger MakeFinger(uint64_t seed, int width, int height, double period);

// Ridge phase (radians) at a point of the finger frame.
double Phase(const Finger& f, double x, double y);

// Impression <index> of a finger (0: the finger as it is, no motion or warp).
Impression MakeImpression(uint64_t seed, int index);

// Finger frame -> image for the impression (rigid motion about the centre).
Point ToImage(const Finger& f, const Impression& im, Point p);

// Image -> finger frame for the impression, elastic warp included.
Point ToFinger(const Finger& f, const Impression& im, Point q);

// Squared elliptic radius of an image point in the contact footprint (< 1 inside).
double FootprintRadius2(const Finger& f, const Impression& im, Point q);

bool InFootprint(const Finger& f, const Impression& im, Point q);

// Renders an impression: dark ridges on a light background, 8-bit, row-major.
std::vector<uint8_t> Render(const Finger& f, const Impression& im, uint64_t noiseSeed);

// Image positions of the finger's minutiae that lie inside the footprint and
// at least margin pixels inside the image.
std::vector<Point> TruthMinutiae(const Finger& f, const Impression& im, double margin);

}  // namespace fpgen
