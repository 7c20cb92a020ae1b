// Synthetic fingerprints (synth.h): the finger, its impressions and their
// rendering, all deterministic from the seeds.
#include "synth.h"

#include <algorithm>
#include <cmath>

namespace fpgen {

Finger MakeFinger(uint64_t seed, int width, int height, double period) {
  Rng r(seed);
  Finger f;
  f.width = width;
  f.height = height;
  f.period = period;
  f.pattern = static_cast<int>(r.Next() % 3);
  f.core = {width * r.Range(0.42, 0.58), height * r.Range(0.35, 0.5)};
  f.tilt = r.Range(-0.25, 0.25);
  f.aspect = r.Range(1.1, 1.9);
  f.twist = static_cast<double>(static_cast<int>(r.Next() % 4) - 2);  // -2..1 ridges per turn
  f.archHeight = r.Range(2.0, 4.5);
  f.archWidth = r.Range(4.5, 8.0);
  f.footX = r.Range(0.36, 0.42);
  f.footY = r.Range(0.43, 0.48);
  for (int i = 0; i < 3; ++i) {
    const double wavelength = r.Range(160, 320), dir = r.Range(0, 3.141592653589793);
    const double k = 6.283185307179586 / wavelength;
    f.waves.push_back(
        {k * std::cos(dir), k * std::sin(dir), r.Range(0, 6.283185307179586), period * r.Range(0.3, 0.7)});
  }
  // Minutiae are phase spirals of alternating sense, so that their far
  // fields cancel and the flow away from them stays the pattern's. Real prints
  // carry about one minutia per 20 square periods of contact area; they are
  // spread over the whole contact ellipse (and a little beyond it, where a
  // shifted impression may reach) until that density is met.
  const double ax = width * 0.44, ay = height * 0.50;
  const double area = 3.14159265358979 * ax * ay / (period * period);
  const int wanted = static_cast<int>(area / (20.0 * r.Range(0.85, 1.15)));
  const double gap = 2.6 * period;
  for (int attempt = 0; attempt < 40 * wanted && static_cast<int>(f.spirals.size()) < wanted; ++attempt) {
    const double rho = std::sqrt(r.Uniform()), phi = r.Range(0, 6.283185307179586);
    Point a{width / 2.0 + ax * rho * std::cos(phi), height / 2.0 + ay * rho * std::sin(phi)};
    bool ok = std::hypot(a.x - f.core.x, a.y - f.core.y) > 3 * period;
    for (size_t k = 0; ok && k < f.spirals.size(); ++k)
      ok = std::hypot(a.x - f.spirals[k].x, a.y - f.spirals[k].y) > gap;
    if (!ok) continue;
    f.spirals.push_back(a);
    f.signs.push_back(f.spirals.size() % 2 ? 1 : -1);
  }
  return f;
}

double Phase(const Finger& f, double x, double y) {
  const double c = std::cos(f.tilt), s = std::sin(f.tilt);
  const double u = c * (x - f.core.x) + s * (y - f.core.y);
  const double v = -s * (x - f.core.x) + c * (y - f.core.y);
  double psi;
  switch (f.pattern) {
    case 0:  // arch: ridges bulge upwards over the core
      psi = v - f.archHeight * f.period * std::exp(-(u * u) / (2.0 * std::pow(f.archWidth * f.period, 2)));
      break;
    case 1: {  // loop-like: rings above the core flowing into arches below
      const double ring = std::sqrt(u * u + f.aspect * v * v);
      const double arch = v - 2.0 * f.period * std::exp(-(u * u) / (2.0 * std::pow(7.0 * f.period, 2)));
      const double t = 1.0 / (1.0 + std::exp(-v / (2.0 * f.period)));
      psi = (1 - t) * ring + t * (arch + 6.0 * f.period);
      break;
    }
    default:  // whorl
      // Whole turns only: the phase stays continuous around the core.
      psi = std::sqrt(u * u + f.aspect * v * v) + f.twist * f.period * std::atan2(v, u) / 6.283185307179586;
      break;
  }
  for (const Finger::Wave& w : f.waves) psi += w.amplitude * std::sin(w.kx * x + w.ky * y + w.offset);
  double ph = 6.283185307179586 * psi / f.period;
  for (size_t i = 0; i < f.spirals.size(); ++i)
    ph += f.signs[i] * std::atan2(y - f.spirals[i].y, x - f.spirals[i].x);
  return ph;
}

Impression MakeImpression(uint64_t seed, int index) {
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

Point ToImage(const Finger& f, const Impression& im, Point p) {
  const double cx = f.width / 2.0, cy = f.height / 2.0;
  const double c = std::cos(im.angle), s = std::sin(im.angle);
  return {cx + c * (p.x - cx) - s * (p.y - cy) + im.dx, cy + s * (p.x - cx) + c * (p.y - cy) + im.dy};
}

Point ToFinger(const Finger& f, const Impression& im, Point q) {
  const double cx = f.width / 2.0, cy = f.height / 2.0;
  const double c = std::cos(im.angle), s = std::sin(im.angle);
  const double x = q.x - im.dx - cx, y = q.y - im.dy - cy;
  Point p{cx + c * x + s * y, cy - s * x + c * y};
  // Elastic warp: a smooth displacement that grows towards the edges.
  p.x += im.warp * std::sin(p.y / 37.0) * std::fabs(p.x - cx) / cx;
  p.y += im.warp * std::sin(p.x / 41.0) * std::fabs(p.y - cy) / cy;
  return p;
}

double FootprintRadius2(const Finger& f, const Impression& im, Point q) {
  const double ax = f.width * f.footX * im.footprint, ay = f.height * f.footY * im.footprint;
  const double x = (q.x - f.width / 2.0 - im.footShift.x) / ax,
               y = (q.y - f.height / 2.0 - im.footShift.y) / ay;
  return x * x + y * y;
}

bool InFootprint(const Finger& f, const Impression& im, Point q) { return FootprintRadius2(f, im, q) < 1.0; }

std::vector<uint8_t> Render(const Finger& f, const Impression& im, uint64_t noiseSeed) {
  std::vector<uint8_t> img(static_cast<size_t>(f.width) * f.height);
  Rng r(noiseSeed);
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) {
      const Point q{static_cast<double>(x), static_cast<double>(y)};
      double g = 225.0;
      const double e = FootprintRadius2(f, im, q);
      if (e < 1.0) {
        const Point p = ToFinger(f, im, q);
        const double ridge = std::cos(Phase(f, p.x, p.y)) + im.pressure;  // > 0 on ridges
        const double depth = std::tanh(2.5 * ridge);
        const double edge = std::min(1.0, (1.0 - e) * 6.0);  // contact fades at the rim
        g = 225.0 - edge * (95.0 + 85.0 * depth);
      }
      g += im.noise * r.Normal();
      img[static_cast<size_t>(y) * f.width + x] =
          static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, g))));
    }
  return img;
}

std::vector<Point> TruthMinutiae(const Finger& f, const Impression& im, double margin) {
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
