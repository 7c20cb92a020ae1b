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
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL) {}
  uint64_t Next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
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
  std::vector<Point> spirals;   // minutia positions (finger frame)
  std::vector<int> signs;       // +1 / -1 spiral sense
};

struct Impression {
  double angle = 0, dx = 0, dy = 0;  // rigid motion (radians, pixels)
  double warp = 0;                   // elastic displacement amplitude (pixels)
  double pressure = 0;               // -0.4 dry/light .. +0.4 wet/dark
  double noise = 8;                  // grey-level noise sigma
  double footprint = 1.0;            // contact ellipse scale (partial when < 1)
  Point footShift{0, 0};
};

inline Finger MakeFinger(uint64_t seed, int width, int height, double period) {
  Rng r(seed);
  Finger f;
  f.width = width;
  f.height = height;
  f.period = period;
  f.pattern = static_cast<int>(r.Next() % 3);
  f.core = {width * r.Range(0.42, 0.58), height * r.Range(0.35, 0.5)};
  f.tilt = r.Range(-0.25, 0.25);
  // Minutiae in pairs of opposite sense a few periods apart: each pair adds a
  // short ridge piece, so the pattern far away is unchanged.
  const int pairs = 6 + static_cast<int>(r.Next() % 6);
  for (int i = 0; i < pairs; ++i) {
    Point a{width * r.Range(0.22, 0.78), height * r.Range(0.22, 0.78)};
    const double d = period * r.Range(3.0, 5.0), th = r.Range(0, 6.283185307179586);
    Point b{a.x + d * std::cos(th), a.y + d * std::sin(th)};
    bool ok = std::hypot(a.x - f.core.x, a.y - f.core.y) > 4 * period &&
              std::hypot(b.x - f.core.x, b.y - f.core.y) > 4 * period;
    for (const Point& q : f.spirals)
      ok = ok && std::hypot(a.x - q.x, a.y - q.y) > 4 * period && std::hypot(b.x - q.x, b.y - q.y) > 4 * period;
    if (!ok) continue;
    f.spirals.push_back(a);
    f.signs.push_back(1);
    f.spirals.push_back(b);
    f.signs.push_back(-1);
  }
  return f;
}

// Ridge phase (radians) at a point of the finger frame.
inline double Phase(const Finger& f, double x, double y) {
  const double c = std::cos(f.tilt), s = std::sin(f.tilt);
  const double u = c * (x - f.core.x) + s * (y - f.core.y);
  const double v = -s * (x - f.core.x) + c * (y - f.core.y);
  double psi;
  switch (f.pattern) {
    case 0:  // arch: ridges bulge upwards over the core
      psi = v - 3.0 * f.period * std::exp(-(u * u) / (2.0 * std::pow(6.0 * f.period, 2)));
      break;
    case 1: {  // loop-like: rings above the core flowing into arches below
      const double ring = std::sqrt(u * u + 1.4 * v * v);
      const double arch = v - 2.0 * f.period * std::exp(-(u * u) / (2.0 * std::pow(7.0 * f.period, 2)));
      const double t = 1.0 / (1.0 + std::exp(-v / (2.0 * f.period)));
      psi = (1 - t) * ring + t * (arch + 6.0 * f.period);
      break;
    }
    default:  // whorl
      psi = std::sqrt(u * u + 1.6 * v * v);
      break;
  }
  double ph = 6.283185307179586 * psi / f.period;
  for (size_t i = 0; i < f.spirals.size(); ++i)
    ph += f.signs[i] * std::atan2(y - f.spirals[i].y, x - f.spirals[i].x);
  return ph;
}

inline Impression MakeImpression(uint64_t seed, int index) {
  Impression im;
  if (index == 0) return im;
  Rng r(seed * 131 + static_cast<uint64_t>(index) * 7919);
  im.angle = r.Range(-0.17, 0.17);
  im.dx = r.Range(-14, 14);
  im.dy = r.Range(-14, 14);
  im.warp = r.Range(0.5, 2.5);
  im.pressure = r.Range(-0.25, 0.25);
  im.noise = r.Range(5, 14);
  im.footprint = r.Range(0.8, 1.05);
  im.footShift = {r.Range(-10, 10), r.Range(-10, 10)};
  return im;
}

// Finger frame -> image for the impression (rigid motion about the centre).
inline Point ToImage(const Finger& f, const Impression& im, Point p) {
  const double cx = f.width / 2.0, cy = f.height / 2.0;
  const double c = std::cos(im.angle), s = std::sin(im.angle);
  return {cx + c * (p.x - cx) - s * (p.y - cy) + im.dx, cy + s * (p.x - cx) + c * (p.y - cy) + im.dy};
}

inline Point ToFinger(const Finger& f, const Impression& im, Point q) {
  const double cx = f.width / 2.0, cy = f.height / 2.0;
  const double c = std::cos(im.angle), s = std::sin(im.angle);
  const double x = q.x - im.dx - cx, y = q.y - im.dy - cy;
  Point p{cx + c * x + s * y, cy - s * x + c * y};
  // Elastic warp: a smooth displacement that grows towards the edges.
  p.x += im.warp * std::sin(p.y / 37.0) * std::fabs(p.x - cx) / cx;
  p.y += im.warp * std::sin(p.x / 41.0) * std::fabs(p.y - cy) / cy;
  return p;
}

inline bool InFootprint(const Finger& f, const Impression& im, Point q) {
  const double ax = f.width * 0.40 * im.footprint, ay = f.height * 0.46 * im.footprint;
  const double x = (q.x - f.width / 2.0 - im.footShift.x) / ax, y = (q.y - f.height / 2.0 - im.footShift.y) / ay;
  return x * x + y * y < 1.0;
}

// Renders an impression: dark ridges on a light background, 8-bit, row-major.
inline std::vector<uint8_t> Render(const Finger& f, const Impression& im, uint64_t noiseSeed) {
  std::vector<uint8_t> img(static_cast<size_t>(f.width) * f.height);
  Rng r(noiseSeed);
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) {
      const Point q{static_cast<double>(x), static_cast<double>(y)};
      double g = 225.0;
      const double ax = f.width * 0.40 * im.footprint, ay = f.height * 0.46 * im.footprint;
      const double ex = (q.x - f.width / 2.0 - im.footShift.x) / ax, ey = (q.y - f.height / 2.0 - im.footShift.y) / ay;
      const double e = ex * ex + ey * ey;
      if (e < 1.0) {
        const Point p = ToFinger(f, im, q);
        const double ridge = std::cos(Phase(f, p.x, p.y)) + im.pressure;  // > 0 on ridges
        const double depth = std::tanh(2.5 * ridge);
        const double edge = std::min(1.0, (1.0 - e) * 6.0);  // contact fades at the rim
        g = 225.0 - edge * (95.0 + 85.0 * depth);
      }
      g += im.noise * r.Normal();
      img[static_cast<size_t>(y) * f.width + x] = static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, g))));
    }
  return img;
}

// Image positions of the finger's minutiae that lie inside the footprint and
// at least margin pixels inside the image.
inline std::vector<Point> TruthMinutiae(const Finger& f, const Impression& im, double margin) {
  std::vector<Point> out;
  for (const Point& p : f.spirals) {
    const Point q = ToImage(f, im, p);
    if (q.x < margin || q.y < margin || q.x > f.width - margin || q.y > f.height - margin) continue;
    if (!InFootprint(f, im, q)) continue;
    out.push_back(q);
  }
  return out;
}

}  // namespace fpgen
