/*
 * Merges minutia templates into one. MultiEnroll rates the pairings of inputs 0, 1 and 2 with
 * MultiEnrollScore, hands the best acceptable pair to Consolidate, and failing that rewrites a
 * single input. Both steps run Verify and then read the matcher's shared Result(), so no other
 * match may come between. The parameters are shared too, and SettingsGuard confines the enrolment
 * values to one step. Consolidate keeps the frame of its first input and moves the second into it.
 */
#include "matchalg/enroll.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "matchalg/matcher.h"

namespace ma {

namespace {

// Saves the settings multi-enrolment changes (level preset and the pairing
// stop) and puts them back when the step ends.
class SettingsGuard {
 public:
  SettingsGuard() {
    StartMatcher();
    const Params& p = GetParams();
    mLevel = p.securityLevel;
    mMaximumScore = p.maximumScore;
  }
  // The pairing stop is written last, so a value the preset may set there does not stay.
  ~SettingsGuard() {
    ApplySecurityLevel(mLevel);
    GetParams().maximumScore = mMaximumScore;
  }
  SettingsGuard(const SettingsGuard&) = delete;
  SettingsGuard& operator=(const SettingsGuard&) = delete;

 private:
  int mLevel;
  int mMaximumScore;
};

// Merging: minutiae of the other input this close (pixels, squared) are
// compared; closer ones turned beyond kFacingTurn radians cancel out.
constexpr long kNearMinutia2 = 250, kCloseMinutia2 = 100;
constexpr double kFacingTurn = 0.6;
// A pair is chosen only when its inputs hold at most this many minutiae
// per matched pair; kNoRatio stands for no pair.
constexpr float kMaxPairRatio = 2.8f, kNoRatio = 1000.0f;

int Count(const uint8_t* t, size_t len) {
  TemplateView v;
  const int n = ReadTemplate(t, len, -1, v);
  return n < 0 ? 0 : n;
}

}  // namespace

// The result ranks pairs: a third of the total shift is added, so of two equal matches the more
// displaced one wins. With 20 matched and a shift of (-30, 15) it returns 20 + 45 / 3 = 35, while
// matchScore stays 20 for the ratio in MultiEnroll.
int MultiEnrollScore(const uint8_t* a, size_t aLen, int aCount, const uint8_t* b, size_t bLen, int bCount,
                     int& matchScore) {
  matchScore = 0;
  if (aCount == 0 || bCount == 0) return 0;
  SettingsGuard guard;
  SetSecurityLevel(kEnrollLevel);
  GetParams().maximumScore = 256;
  MatchResult& r = Result();
  r.xoff = r.yoff = 0;
  r.count = 0;
  matchScore = Verify(a, aLen, aCount, b, bLen, bCount);
  if (matchScore < 7) return kErrWeakPair;
  return matchScore + (std::abs(r.xoff) + std::abs(r.yoff)) / 3;
}

// A score from 1 to 6 returns kErrWeakPair yet still fills out; a score below 1 or an unreadable
// input leaves it empty.
int Consolidate(const uint8_t* a, size_t aLen, int aCount, const uint8_t* b, size_t bLen, int bCount,
                std::vector<uint8_t>& out, int& outCount, bool packed) {
  out.clear();
  outCount = 0;
  const int limit = packed ? 251 : 255;
  SettingsGuard guard;
  SetSecurityLevel(kEnrollLevel);
  GetParams().maximumScore = limit;
  MatchResult& res = Result();
  res.xoff = res.yoff = 0;
  res.count = 0;
  const int score = Verify(a, aLen, aCount, b, bLen, bCount);
  // Copied now because these fields are reused at the end for the merged template's shift and
  // largest coordinates.
  const int xoff = res.xoff, yoff = res.yoff;
  const int np = res.count;
  const double r = (double(res.rotation) + AlternativeRotation(res.pairs, np)) / 2;
  if (score < 1) return score;

  TemplateView va, vb;
  if (ReadTemplate(a, aLen, aCount, va) < 0 || ReadTemplate(b, bLen, bCount, vb) < 0) return 0;
  bool aAttr = false, bAttr = false;
  for (const TemplateEntry& e : va.entries) aAttr |= e.attribute != 0;
  for (const TemplateEntry& e : vb.entries) bAttr |= e.attribute != 0;

  uint8_t header[kHeaderSize];
  std::memcpy(header, va.header, kHeaderSize);
  if (header[4] >= 128) header[4] = 7;  // never claim 49-byte entries

  auto isRefPoint = [&](const TemplateEntry& e) {
    for (int k = 0; k < np; ++k)
      if (res.pairs[k].rx == e.x && res.pairs[k].ry == e.y) return true;
    return false;
  };
  auto isProbePoint = [&](const TemplateEntry& e) {
    for (int k = 0; k < np; ++k)
      if (res.pairs[k].px == e.x && res.pairs[k].py == e.y) return true;
    return false;
  };

  // Every step stops at the limit: the entry count must fit header byte 11.
  std::vector<TemplateEntry> o;
  std::vector<bool> paired(va.entries.size(), false);
  for (size_t i = 0; i < va.entries.size(); ++i) {
    if (!isRefPoint(va.entries[i])) continue;
    paired[i] = true;
    if (int(o.size()) >= limit) continue;
    TemplateEntry e = va.entries[i];
    e.attribute = 0;
    o.push_back(e);
  }
  // Entries below nPaired are the matched ones; the later passes start here and so cannot relabel
  // or remove them.
  const size_t nPaired = o.size();
  for (size_t i = 0; i < va.entries.size() && int(o.size()) < limit; ++i) {
    if (paired[i]) continue;
    TemplateEntry e = va.entries[i];
    // Attributes tell the sources apart: without any in the inputs, unpaired entries of a get 1
    // and those of b get 2. If just one input already has some, the other's entries get 3.
    if (!aAttr) e.attribute = bAttr ? 3 : 1;
    o.push_back(e);
  }
  long sx = 0, sy = 0;
  for (int k = 0; k < np; ++k) {
    sx += res.pairs[k].px;
    sy += res.pairs[k].py;
  }
  const double cx = np > 0 ? std::round(double(sx) / np) : 0, cy = np > 0 ? std::round(double(sy) / np) : 0;
  const double cr = std::cos(r), sr = std::sin(r);
  const int rc = int(std::lround(r * kAngleToCode));
  for (const TemplateEntry& src : vb.entries) {
    if (int(o.size()) >= limit) break;
    if (isProbePoint(src)) continue;
    TemplateEntry e = src;
    const double x = src.x, y = src.y;
    // Rotates about the rounded centre of the probe pairs, then takes off the shift: with r = 0
    // and xoff = 10, x = 100 becomes 90.
    e.x = int16_t(std::trunc(cr * (x - cx) + sr * (y - cy) + cx - xoff));
    e.y = int16_t(std::trunc(cr * (y - cy) - sr * (x - cx) + cy - yoff));
    e.direction = float(WrapAngle(r + src.direction));
    int code = src.code + rc;
    // A full turn is 512 codes: 250 + 20 = 270 wraps to -242.
    if (code > 256) code -= 512;
    if (code < -256) code += 512;
    e.code = int16_t(code);
    e.attribute = bAttr ? 0 : (aAttr ? 3 : 2);
    o.push_back(e);
  }
  if (np > 0) {
    int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
    for (int k = 0; k < np; ++k) {
      x0 = std::min<int>(x0, res.pairs[k].rx);
      y0 = std::min<int>(y0, res.pairs[k].ry);
      x1 = std::max<int>(x1, res.pairs[k].rx);
      y1 = std::max<int>(y1, res.pairs[k].ry);
    }
    // Unpaired entries outside the pairs' box, shrunk by 10 a side, get attribute 0 and so are not
    // compared with one another below. Pairs spanning x 40 to 200 leave 50 to 190; a span under 20
    // leaves nothing inside.
    x0 += 10;
    y0 += 10;
    x1 -= 10;
    y1 -= 10;
    for (size_t i = nPaired; i < o.size(); ++i)
      if (o[i].x < x0 || o[i].x > x1 || o[i].y < y0 || o[i].y > y1) o[i].attribute = 0;
  }
  std::vector<bool> removed(o.size(), false);
  for (size_t i = nPaired; i < o.size(); ++i) {
    if (removed[i]) continue;
    size_t pos = 0;
    for (size_t j = i + 1; j < o.size() && !removed[i]; ++j) {
      if (removed[j]) continue;
      // Unless two near entries cancel out, the parity of the scan position decides: an even one
      // drops i and ends its scan, an odd one drops j. Entries already removed do not count, so
      // the outcome depends on the order of o.
      const size_t scanPos = pos++;
      if (o[j].attribute == o[i].attribute) continue;
      const long dx = o[i].x - o[j].x, dy = o[i].y - o[j].y;
      const long d2 = dx * dx + dy * dy;
      if (d2 > kNearMinutia2) continue;
      if (d2 <= kCloseMinutia2 &&
          std::fabs(WrapAngle(double(o[i].direction) - o[j].direction)) > kFacingTurn) {
        removed[i] = removed[j] = true;
      } else if (scanPos % 2 == 0) {
        removed[i] = true;
      } else {
        removed[j] = true;
      }
    }
  }
  std::vector<TemplateEntry> kept;
  for (size_t i = 0; i < o.size(); ++i)
    if (!removed[i]) kept.push_back(o[i]);
  int shiftX = 0, shiftY = 0, maxX = 0, maxY = 0;
  if (!kept.empty()) {
    int mx = INT_MAX, my = INT_MAX;
    for (const TemplateEntry& e : kept) {
      mx = std::min<int>(mx, e.x);
      my = std::min<int>(my, e.y);
    }
    // Moves the smallest coordinate to 1: mx = -4 gives a shift of 5. From 2 upwards nothing
    // moves.
    if (mx < 2) shiftX = 1 - mx;
    if (my < 2) shiftY = 1 - my;
    for (TemplateEntry& e : kept) {
      e.x = int16_t(e.x + shiftX);
      e.y = int16_t(e.y + shiftY);
      maxX = std::max<int>(maxX, e.x);
      maxY = std::max<int>(maxY, e.y);
    }
  }
  header[7] = uint8_t((va.header[7] + vb.header[7]) / 2);
  header[16] = 8;
  out = WriteTemplate(header, packed ? 1 : 0, kept);
  outCount = int(kept.size());
  res.xoff = shiftX;
  res.yoff = shiftY;
  res.pass = maxX;
  res.count = maxY;
  return score < 7 ? kErrWeakPair : score;
}

int MultiEnroll(const EnrollInput inputs[kMaxEnrollInputs], std::vector<uint8_t>& out, int& outCount,
                void (*log)(const char*, int, int, int, double)) {
  out.clear();
  outCount = 0;
  int counts[kMaxEnrollInputs];
  int nonEmpty = 0;
  for (int i = 0; i < kMaxEnrollInputs; ++i) {
    counts[i] = inputs[i].data && inputs[i].len ? Count(inputs[i].data, inputs[i].len) : 0;
    if (inputs[i].data && inputs[i].len) ++nonEmpty;
  }
  if (log) log("input templates", nonEmpty, 0, 0, 0);
  int bestScore = -1, bestI = 100, bestJ = 100;
  float bestRatio = kNoRatio;
  StartMatcher();
  static const int kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (const auto& pr : kPairs) {
    const int i = pr[0], j = pr[1];
    int m = 0;
    const int s = MultiEnrollScore(inputs[i].data, inputs[i].len, counts[i], inputs[j].data, inputs[j].len,
                                   counts[j], m);
    if (log) log("score", s, m, 0, 0);
    if (s <= 0) continue;
    // Minutiae per matched pair: 40 and 40 with 20 matched give 2.0 and qualify, 40 and 44 with 14
    // give 3.0 and do not.
    const float ratio = float(counts[i] + counts[j]) / float(2 * m);
    if (log) log("ratio", i, j, 0, ratio);
    if (ratio <= kMaxPairRatio && s > bestScore) {
      bestScore = s;
      bestI = i;
      bestJ = j;
    }
    // Fallback until a pair qualifies: remembers the larger input of the pair with the lowest
    // ratio. On equal counts the earlier input is taken.
    if (bestScore < 0 && ratio < bestRatio) {
      bestRatio = ratio;
      bestI = bestJ = counts[j] > counts[i] ? j : i;
    }
  }
  if (bestScore > 0) {
    const int r = Consolidate(inputs[bestI].data, inputs[bestI].len, counts[bestI], inputs[bestJ].data,
                              inputs[bestJ].len, counts[bestJ], out, outCount, true);
    if (log) log("consolidate", bestI, bestJ, r, 0);
    if (r < 0 || out.empty()) {
      out.clear();
      outCount = 0;
      return 1;
    }
    return 0;
  }
  // No pair left a usable ratio, so there is nothing to fall back on; a single readable input ends
  // here as well.
  if (bestRatio >= kNoRatio || bestI >= kMaxEnrollInputs) return 1;
  if (log) log("used template", bestI, 0, 0, 0);
  TemplateView v;
  if (ReadTemplate(inputs[bestI].data, inputs[bestI].len, -1, v) < 0) return 1;
  out = WriteTemplate(v.header, 1, v.entries);
  outCount = int(v.entries.size());
  return 0;
}

}  // namespace ma
