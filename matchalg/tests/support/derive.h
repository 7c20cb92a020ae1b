#pragma once
// Derived impressions for the matcher's tests and benchmarks: a template's
// minutiae turned about their centroid by up to 0.35 rad, shifted by up to
// 40 pixels, each moved by up to 2 pixels and turned by up to 0.05 rad, and
// about one in ten dropped. The draws from `rng` come in a fixed order, so one
// seed gives the same copies in every program that uses it.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "matchalg/matcher.h"
#include "matchalg/template.h"

namespace ma::testing {

inline std::vector<TemplateEntry> DistortedEntries(const TemplateView& v, std::mt19937& rng) {
  auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  double cx = 0, cy = 0;
  for (const TemplateEntry& e : v.entries) {
    cx += e.x;
    cy += e.y;
  }
  cx /= double(v.entries.size());
  cy /= double(v.entries.size());
  const double rot = uni(-0.35, 0.35), dx = uni(-40, 40), dy = uni(-40, 40);
  std::vector<TemplateEntry> entries;
  for (const TemplateEntry& e : v.entries) {
    if (uni(0, 1) < 0.1) continue;
    TemplateEntry m = e;
    const double x = e.x - cx, y = e.y - cy;
    m.x = int16_t(
        std::clamp(std::lround(cx + x * std::cos(rot) - y * std::sin(rot) + dx + uni(-2, 2)), 0L, 511L));
    m.y = int16_t(
        std::clamp(std::lround(cy + x * std::sin(rot) + y * std::cos(rot) + dy + uni(-2, 2)), 0L, 511L));
    m.direction = float(WrapAngle(e.direction + rot + uni(-0.05, 0.05)));
    m.code = DirectionCode(m.direction);
    entries.push_back(m);
  }
  return entries;
}

}  // namespace ma::testing
