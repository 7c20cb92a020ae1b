/*
 * Finds minutiae by following ridge outlines in a thresholded image. TraceOutline stores an
 * outline's points, SearchOutline slides a window along them for places where the outline turns
 * back on itself, and CreateMinutia records those. CleanUp then sorts by y and strikes out false
 * pairs and small structures, and BoundaryCheck strikes out minutiae near the edge of the print.
 * The image is altered on the way: outline pixels become 2, which BoundaryCheck looks for. Struck
 * minutiae stay in the array with kind 0, and AcceptanceCheck rates the rest, relying on the y
 * order.
 */
#include "matchalg/extract.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "rounding.h"

namespace ma {

namespace {

// Steps for direction codes, clockwise from 0 = up, with y growing downwards: 2 is right, 4 down,
// 6 left, and odd codes are diagonal.
constexpr int kVx[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr int kVy[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
constexpr int kArm = 18;           // points per arm of the turn-back window
constexpr int kLastIndex = 17963;  // point indices stop here
constexpr int kRunThreshold = 30;

// The caller owns img and out, and out needs room for kMaxMinutiae entries. Reads outside the
// image give background and writes there are dropped, so tracing and probes need no bounds checks.
struct Ctx {
  uint8_t* img;
  int w, h;
  const Params* p;
  Minutia* out;
  int count;
  std::vector<ContourPoint> pts;

  int Pix(int x, int y) const {
    if (x < 0 || y < 0 || x >= w || y >= h) return 0;
    return img[static_cast<size_t>(y) * w + x];
  }
  void Set(int x, int y, uint8_t v) {
    if (x >= 0 && y >= 0 && x < w && y < h) img[static_cast<size_t>(y) * w + x] = v;
  }
};

// Degrees, and the largest bend between a contour's arms that still makes
// a minutia of each kind.
constexpr double kHalfTurnDegrees = 180.0;
constexpr int kHalfTurn = 180;
constexpr int kKind2MaxBend = 60, kKind1MaxBend = 45;
// Direction codes (eight per turn) from an angle: four per half turn,
// offset by six and a half (the half rounds).
constexpr double kCodesPerHalfTurn = 4.0, kCodeOffset = 6.5;
// Step costs of the probes: straight, diagonal and knight's moves.
constexpr int kKnightCost = 17;
// Facing kind-1 pairs: within this many degrees of opposite, among at
// most this many candidates.
constexpr int kPairAngleWindow = 45, kPairCandidates = 21;
// The acceptance check: foreground share (percent), minutia counts and
// consolidation that settle it at once, weights of central and outer
// minutiae, the count the score is scaled to, and the passing score.
constexpr int kMinForegroundPercent = 20, kManyMinutiae = 86, kHighConsolidation = 54;
constexpr int kCentralWeight = 20, kOuterWeight = 10, kScoredMinutiae = 85, kAcceptScore = 30;

// Brings a difference of two codes into -3 to 4: from 7 to 1 is -6, which becomes 2.
int WrapTurn(int d) {
  if (d < -3) d += 8;
  if (d > 4) d -= 8;
  return d;
}

void CreateMinutia(Ctx& c, int k, int len) {
  if (c.count >= kMaxMinutiae) return;
  const ContourPoint* pts = c.pts.data();
  int turn = 0;
  // The outline runs with background on its left, so a positive sum is a right turn round a ridge
  // end (kind 1) and a negative one a turn into a notch (kind 2).
  for (int t = k - 5; t <= k + 3; ++t) turn += WrapTurn(pts[t + 1].dir - pts[t].dir);
  const int deg1 = static_cast<int>(LineFitAngle(pts + k - kArm, kArm) * kHalfTurnDegrees / M_PI);
  int deg2 = static_cast<int>(LineFitAngle(pts + k, kArm) * kHalfTurnDegrees / M_PI);
  // Reverses the second arm so that parallel arms compare as equal: 170 and 10 become 170 and
  // -170, whose difference of 340 folds to a bend of 20.
  deg2 = deg2 <= 0 ? deg2 + kHalfTurn : deg2 - kHalfTurn;
  int diff = std::abs(deg1 - deg2);
  if (diff > kHalfTurn) diff = 2 * kHalfTurn - diff;
  int16_t kind;
  if (turn <= 0) {
    if (diff >= kKind2MaxBend) return;
    kind = 2;
  } else {
    if (len <= c.p->minContourKind1 || diff >= kKind1MaxBend) return;
    kind = 1;
  }
  const int start = k < kArm ? 0 : k - kArm;
  const double angle = LineFitAngle(pts + start, 2 * kArm);
  Minutia& m = c.out[c.count++];
  m.x = pts[k].x;
  m.y = pts[k].y;
  // The angle runs from the tip back along the arms, while the code points ahead of the tip: angle
  // 0 gives int(8 + 6.5) % 8 = 6, left.
  m.directionCode =
      static_cast<int16_t>(static_cast<int>((angle + 2 * M_PI) * kCodesPerHalfTurn / M_PI + kCodeOffset) % 8);
  m.weight = 0;
  m.kind = kind;
  m.angle = static_cast<float>(angle);
}

// Turn-back search over points [0, searchLen + 18) of the current outline.
void SearchOutline(Ctx& c, int searchLen, int len) {
  const ContourPoint* pts = c.pts.data();
  // Counts the directions of the 18 points before k, and of the 18 after it turned by half a turn,
  // so both arms of a turn-back fall into the same bins, 36 at most.
  int hist[8] = {0};
  for (int j = 0; j < kArm; ++j) ++hist[pts[j].dir & 7];
  for (int j = kArm + 1; j <= 2 * kArm; ++j) ++hist[(pts[j].dir + 4) & 7];
  bool inRun = false, runFromStart = false, held = false;
  int best = 0, first = 0, last = 0, heldK = 0, heldE = 0;
  for (int k = kArm; k < searchLen; ++k) {
    if (c.count >= kMaxMinutiae) return;
    if (k > kArm) {
      --hist[pts[k - kArm - 1].dir & 7];
      ++hist[pts[k - 1].dir & 7];
      --hist[(pts[k].dir + 4) & 7];
      ++hist[(pts[k + kArm].dir + 4) & 7];
    }
    int E = 0;
    // Three neighbouring codes are added, 7 and 0 being neighbours, so arms that waver by one code
    // still count.
    for (int b = 0; b < 8; ++b) E = std::max(E, hist[(b + 7) & 7] + hist[b] + hist[(b + 1) & 7]);
    if (E > kRunThreshold) {
      if (!inRun) {
        inRun = true;
        runFromStart = (k == kArm);
        best = E;
        first = last = k;
      } else if (E > best) {
        best = E;
        first = last = k;
      } else if (E == best) {
        last = k;
      }
    } else if (inRun) {
      inRun = false;
      const int cand = (first + last) / 2;
      // A run under way at the first position may be the tail of one that comes up again at the
      // end of a closed outline, so it is held back rather than recorded twice.
      if (runFromStart) {
        held = true;
        heldK = cand;
        heldE = best;
      } else {
        CreateMinutia(c, cand, len);
      }
    }
  }
  if (c.count >= kMaxMinutiae) return;
  if (inRun) {
    const int cand = (first + last) / 2;
    // Both parts of one turn can be pending here; a single minutia is made, at the part that
    // scored higher.
    CreateMinutia(c, held && heldE > best ? heldK : cand, len);
  } else if (held) {
    CreateMinutia(c, heldK, len);
  }
}

void TraceOutline(Ctx& c, int sx, int sy) {
  std::vector<ContourPoint>& pts = c.pts;
  int n = 1;
  pts[0] = {static_cast<int16_t>(sx), 2, static_cast<int16_t>(sy)};
  int x = sx, y = sy, dir = 2;
  c.Set(x, y, 2);
  // A closed outline visits each pixel from at most 8 sides; the bound only
  // guards against an outline that never returns to its start.
  const long long maxSteps = 8LL * c.w * c.h + 16;
  for (long long step = 0; step < maxSteps; ++step) {
    int next = -1;
    for (int i = 0; i < 8; ++i) {
      // Looks round clockwise from just past the pixel it came from: for dir 2 the first code is
      // 7. The neighbour before the chosen one must be background, which keeps the walk on the
      // edge.
      const int code = (dir + 5 + i) & 7;
      const int prev = (code + 7) & 7;
      if (c.Pix(x + kVx[code], y + kVy[code]) != 0 && c.Pix(x + kVx[prev], y + kVy[prev]) == 0) {
        next = code;
        break;
      }
    }
    if (next < 0) break;
    x += kVx[next];
    y += kVy[next];
    dir = next;
    c.Set(x, y, 2);
    const int idx = std::min(n, kLastIndex);
    pts[idx] = {static_cast<int16_t>(x), static_cast<int8_t>(dir), static_cast<int16_t>(y)};
    ++n;
    if (x == sx && y == sy) break;
  }
  const bool overflow = n > kLastIndex + 1;
  const int len = std::min(n, kLastIndex + 1);
  // The start's code was a placeholder; on a closed outline the last point supplies the step that
  // led back to it.
  pts[0].dir = pts[len - 1].dir;
  if (len <= c.p->minContour) {
    // Value 1 keeps a short outline from starting another trace and from counting as an outline in
    // SearchSide.
    for (int i = 0; i < len; ++i) c.Set(pts[i].x, pts[i].y, 1);
    return;
  }
  if (overflow) {
    // A cut outline does not close, so the search ends 18 points early to keep its window inside
    // the stored points.
    SearchOutline(c, len - kArm, len);
    return;
  }
  // The last point repeats point 0, so points 1 to 36 are appended to let the window slide across
  // the join.
  for (int i = 1; i <= 2 * kArm && len + i - 1 < kContourPoints; ++i) pts[len + i - 1] = pts[i];
  SearchOutline(c, len + kArm, len);
}

// Index range [p, q] of the minutiae whose y lies within a of minutia i.
void YWindow(const Minutia* m, int count, int i, int a, int& p, int& q) {
  // Needs m sorted by y. Each walk stops on the first minutia beyond a, so either end may lie just
  // outside. A lone minutia gives an empty range, p = 1 and q = 0.
  if (i == 0) {
    p = 1;
  } else {
    p = i - 1;
    while (p > 0 && m[i].y - m[p].y <= a) --p;
  }
  if (i >= count - 1) {
    q = count - 1;
  } else {
    q = i + 1;
    while (q < count - 1 && m[q].y - m[i].y <= a) ++q;
  }
}

struct ProbeEnd {
  int x, y, cost;
};

// Walks from (x, y) by (dx, dy) while the next pixel is not background.
bool Walk(const Ctx& c, int x, int y, int cost, int dx, int dy, int stepCost, int budget, ProbeEnd& end) {
  for (;;) {
    const int nx = x + dx, ny = y + dy;
    if (c.Pix(nx, ny) == 0) break;
    x = nx;
    y = ny;
    cost += stepCost;
    if (cost > budget) return false;
  }
  end = {x, y, cost};
  return true;
}

// Three probes follow the code and its neighbours, two go between them by knight's moves: codes 0
// and 1 together step (1, -2). False as soon as one probe exceeds the budget.
bool FiveProbes(const Ctx& c, int x, int y, int cost, int code, int budget, ProbeEnd ends[5]) {
  const int cp = (code + 1) & 7, cm = (code + 7) & 7;
  const int straight = (code & 1) ? 14 : 10;
  const int plus = (cp & 1) ? 14 : 10;
  const int minus = (cm & 1) ? 14 : 10;
  return Walk(c, x, y, cost, kVx[code], kVy[code], straight, budget, ends[0]) &&
         Walk(c, x, y, cost, kVx[cp], kVy[cp], plus, budget, ends[1]) &&
         Walk(c, x, y, cost, kVx[cm], kVy[cm], minus, budget, ends[2]) &&
         Walk(c, x, y, cost, kVx[code] + kVx[cp], kVy[code] + kVy[cp], kKnightCost, budget, ends[3]) &&
         Walk(c, x, y, cost, kVx[code] + kVx[cm], kVy[code] + kVy[cm], kKnightCost, budget, ends[4]);
}

bool LineCrossesBackground(const Ctx& c, const Minutia& a, const Minutia& b) {
  const int dx = b.x - a.x, dy = b.y - a.y;
  const int n = std::max(std::abs(dx), std::abs(dy));
  for (int s = 1; s < n; ++s) {
    const int x = a.x + static_cast<int>(std::lround(static_cast<double>(s) * dx / n));
    const int y = a.y + static_cast<int>(std::lround(static_cast<double>(s) * dy / n));
    if (c.Pix(x, y) == 0) return true;
  }
  return false;
}

int DirectionTest(const Minutia& A, const Minutia& B) {
  // Codes 7 and 0 are one step apart. The result is 1 when the codes differ by two or more and B
  // lies on the side A points to.
  int d = std::abs(A.directionCode - B.directionCode) & 7;
  if (d > 4) d = 8 - d;
  if (d <= 1) return 0;
  bool ahead = false;
  switch (A.directionCode & 7) {
    case 0:
      ahead = B.y <= A.y;
      break;
    case 1:
      ahead = B.x >= A.x && B.y <= A.y;
      break;
    case 2:
      ahead = B.x >= A.x;
      break;
    case 3:
      ahead = B.x >= A.x && B.y >= A.y;
      break;
    case 4:
      ahead = B.y >= A.y;
      break;
    case 5:
      ahead = B.x <= A.x && B.y >= A.y;
      break;
    case 6:
      ahead = B.x <= A.x;
      break;
    case 7:
      ahead = B.x <= A.x && B.y <= A.y;
      break;
  }
  return ahead ? 1 : 0;
}

void CleanUp(Ctx& c) {
  Minutia* m = c.out;
  const int n = c.count;
  std::stable_sort(m, m + n,
                   [](const Minutia& a, const Minutia& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
  const int U = c.p->p68 + c.p->p69;
  const int pairDist = U * c.p->pairUnits;
  const int closeDist = U * c.p->closeUnits;

  // Facing ridge endings.
  for (int i = 0; i < n; ++i) {
    if (m[i].kind != 1) continue;
    int p, q;
    YWindow(m, n, i, pairDist, p, q);
    int best = -1, bestD = 0, found = 0;
    for (int j = p; j <= q; ++j) {
      if (j == i || m[j].kind != 1) continue;
      const int dx = std::abs(m[j].x - m[i].x), dy = std::abs(m[j].y - m[i].y);
      if (dx > pairDist || dy > pairDist) continue;
      // Opposite directions give t near 0. The difference is not wrapped, so a pair is recognised
      // from the member with the larger angle: 170 and -5 give -5, the reverse gives -355.
      const int t = static_cast<int>((static_cast<double>(m[i].angle) - m[j].angle) * 180.0 / M_PI - 180.0);
      if (!(t > -kPairAngleWindow && t < kPairAngleWindow)) continue;
      if (best < 0 || dx + dy < bestD) {
        best = j;
        bestD = dx + dy;
      }
      if (++found >= kPairCandidates) break;
    }
    if (best >= 0 && std::abs(m[best].x - m[i].x) < closeDist && std::abs(m[best].y - m[i].y) < closeDist) {
      // Negative kinds fail the tests of the later passes, so a struck minutia cannot strike out
      // another; they become 0 at the end.
      m[i].kind = -1;
      m[best].kind = -1;
    }
  }

  // Small structures around bifurcations.
  const int budget = 10 * U;
  for (int i = 0; i < n; ++i) {
    if (m[i].kind != 2) continue;
    ProbeEnd ends[5];
    if (!FiveProbes(c, m[i].x, m[i].y, 0, m[i].directionCode & 7, budget, ends)) continue;
    int far = 0;
    for (int e = 1; e < 5; ++e)
      if (ends[e].cost > ends[far].cost) far = e;
    // Goes on from the end of the longest probe with its cost carried over; if this round also
    // stays within the budget, the foreground there ends close by.
    ProbeEnd again[5];
    if (FiveProbes(c, ends[far].x, ends[far].y, ends[far].cost, m[i].directionCode & 7, budget, again))
      m[i].kind = -2;
  }

  // Close bifurcations.
  for (int i = 0; i < n; ++i) {
    if (m[i].kind != 2) continue;
    int p, q;
    YWindow(m, n, i, pairDist, p, q);
    for (int j = p; j <= q; ++j) {
      if (j == i || m[j].kind != 2) continue;
      const int dx = std::abs(m[j].x - m[i].x), dy = std::abs(m[j].y - m[i].y);
      bool mark = false;
      if (dx <= closeDist && dy <= closeDist) {
        mark = !LineCrossesBackground(c, m[i], m[j]);
      } else if (dx <= pairDist && dy <= pairDist) {
        mark = !LineCrossesBackground(c, m[i], m[j]) && DirectionTest(m[i], m[j]) == 0;
      }
      if (mark) {
        m[i].kind = -2;
        m[j].kind = -2;
        break;
      }
    }
  }
  for (int i = 0; i < n; ++i)
    if (m[i].kind < 0) m[i].kind = 0;
}

// The outline test comes before the mark, so marks do not overwrite outlines. On diagonals the
// pixel to the right is tested too, since an outline crossing the other way could slip between two
// steps.
bool SearchSide(Ctx& c, int sx, int sy, int dx, int dy, int from, int D, bool pairWithRight, bool mark) {
  for (int s = from; s <= D; ++s) {
    const int x = sx + s * dx, y = sy + s * dy;
    if (x < 0 || y < 0 || x >= c.w || y >= c.h) return false;
    if (c.Pix(x, y) == 2) return true;
    if (mark) c.Set(x, y, 255);
    if (pairWithRight) {
      if (c.Pix(x + 1, y) == 2) return true;
      if (mark) c.Set(x + 1, y, 255);
    }
  }
  return false;
}

// Looks U pixels ahead of the tip and up to D to both sides; a minutia stays if both searches meet
// an outline and the map block boundaryAhead pixels ahead is foreground. Returns how many were
// struck out here.
int BoundaryCheck(Ctx& c, const DirMap& map, double factor, int flag) {
  const int U = c.p->p68 + c.p->p69;
  const int D = RoundHalfUp(U * factor);
  const bool mark = flag == 1;
  int deleted = 0;
  for (int i = 0; i < c.count; ++i) {
    Minutia& m = c.out[i];
    if (m.kind == 0) continue;
    const int code = m.directionCode & 7;
    const int sx = m.x + U * kVx[code], sy = m.y + U * kVy[code];
    bool left, right;
    if ((code & 1) == 0) {
      const int px = (code == 0 || code == 4) ? 1 : 0, py = 1 - px;
      left = SearchSide(c, sx, sy, -px, -py, 0, D, false, mark);
      right = SearchSide(c, sx, sy, px, py, 1, D, false, mark);
    } else {
      // Perpendicular of a diagonal code; the first side goes towards smaller x.
      const int py = (code == 1 || code == 5) ? 1 : -1;
      left = SearchSide(c, sx, sy, -1, -py, 1, D, true, mark);
      right = SearchSide(c, sx, sy, 1, py, 1, D, true, mark);
    }
    bool keep = false;
    if (left && right) {
      const int ax = m.x + c.p->boundaryAhead * kVx[code], ay = m.y + c.p->boundaryAhead * kVy[code];
      keep = ax > 0 && ax < c.w && ay > 0 && ay < c.h && ay / kBlock < map.rows && ax / kBlock < map.cols &&
             map.At(ay / kBlock, ax / kBlock) != kDirBackground;
    }
    if (!keep) {
      m.kind = 0;
      ++deleted;
    }
  }
  return deleted;
}

}  // namespace

// Fits a line by least squares of the perpendicular distances. Points (0,0), (1,1), (2,2) give a =
// b = c = 2, h = 0 and m = -2 / (0 - 2) = 1.
double LineFitAngle(const ContourPoint* pts, int n) {
  if (n <= 0) return 0.0;
  double sx = 0, sy = 0;
  for (int i = 0; i < n; ++i) {
    sx += pts[i].x;
    sy += pts[i].y;
  }
  const int mx = RoundHalfUp(sx / n), my = RoundHalfUp(sy / n);
  double a = 0, b = 0, c = 0;
  for (int i = 0; i < n; ++i) {
    const double dx = pts[i].x - mx, dy = pts[i].y - my;
    a += dy * dy;
    b += dx * dy;
    c += dx * dx;
  }
  const double disc = std::max(0.0, (a + c) * (a + c) - 4.0 * (a * c - b * b));
  const double h = ((a + c) - std::sqrt(disc)) / 2.0;
  // When h and c agree in whole numbers, as for a vertical line, a large slope stands in for a
  // division by zero.
  const double m = (static_cast<long long>(h) == static_cast<long long>(c)) ? 1000000.0 : -b / (h - c);
  const double r = my - m * mx;
  const ContourPoint& M = pts[n / 2];
  const ContourPoint& Z = pts[n - 1];
  // A fitted slope has no sense of direction, so both signs come from where the line's end lies
  // relative to the middle point.
  if (std::fabs(m) > 1.0) {
    const auto u = RoundHalfUp<long long>((Z.y - r) / m);
    return std::atan2(std::fabs(m) * (Z.y < M.y ? -1.0 : 1.0), std::llabs(u) < M.x ? -1.0 : 1.0);
  }
  const auto u = RoundHalfUp<long long>(r + m * Z.x);
  return std::atan2(std::fabs(m) * (std::llabs(u) < M.y ? -1.0 : 1.0), Z.x < M.x ? -1.0 : 1.0);
}

int Extract(uint8_t* img, int w, int h, const DirMap& map, Minutia* minutiae, int& count, double boundFactor,
            int boundFlag, const Params& p) {
  Ctx c{img, w, h, &p, minutiae, 0, std::vector<ContourPoint>(kContourPoints)};
  // Starts are sought on every fourth row, so an outline that crosses none of them is not traced.
  // A traced edge no longer holds 255 and does not start again.
  for (int y = 1; y < h - 1 && c.count < kMaxMinutiae; y += 4) {
    for (int x = 1; x <= w - 2 && c.count < kMaxMinutiae; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      if (img[i] == 255 && img[i - 1] == 0) TraceOutline(c, x, y);
    }
  }
  // CleanUp must come first: with boundFlag 1, BoundaryCheck paints 255 over background, which the
  // probes would take for ridge.
  CleanUp(c);
  count = c.count;
  return BoundaryCheck(c, map, boundFactor, boundFlag);
}

int AcceptanceCheck(int width, int height, int consolidation, const DirMap& map, Minutia* m, int count) {
  int remaining = 0;
  for (int i = 0; i < count; ++i)
    if (m[i].kind != 0) ++remaining;
  if (remaining <= 7 || consolidation <= 24) return 0;
  int fg = 0;
  for (uint8_t d : map.dir)
    if (d != kDirBackground) ++fg;
  const int F = map.dir.empty() ? 0 : static_cast<int>(100LL * fg / static_cast<long long>(map.dir.size()));
  if (F < kMinForegroundPercent) return 0;
  if (remaining < kManyMinutiae || consolidation > kHighConsolidation) return 1;
  long long central = 0, outer = 0, adjusted = 0;
  for (int i = 0; i < count; ++i) {
    if (m[i].kind == 0) continue;
    const bool isCentral =
        width / 3 < m[i].x && m[i].x < 2 * width / 3 && height / 3 < m[i].y && m[i].y < 2 * height / 3;
    int wgt = isCentral ? kCentralWeight : kOuterWeight;
    (isCentral ? central : outer) += wgt;
    int p, q;
    YWindow(m, count, i, 16, p, q);
    int near = 0;
    for (int j = p; j <= q; ++j)
      if (j != i && m[j].kind == m[i].kind && std::abs(m[j].x - m[i].x) < 16) ++near;
    // Indexed by near neighbours of the same kind: alone, a central minutia rises from 20 to 30;
    // one neighbour brings it to 0, three or more to -20.
    static constexpr int kAdjCentral[4] = {10, -20, -30, -40};
    static constexpr int kAdjOuter[4] = {5, -10, -15, -20};
    const int idx = near < 3 ? near : 3;
    wgt += isCentral ? kAdjCentral[idx] : kAdjOuter[idx];
    m[i].weight = static_cast<int16_t>(wgt);
    adjusted += wgt;
  }
  long long score = central + outer == 0 ? 0 : adjusted * 100 / (central + outer);
  // Above 85 minutiae the score shrinks with the count: 40 becomes 34 at 100 minutiae and passes,
  // but 28 at 120 and fails.
  if (remaining > kScoredMinutiae) score = score * kScoredMinutiae / remaining;
  score = std::clamp(score, 0LL, 100LL);
  return score >= kAcceptScore ? 1 : 0;
}

}  // namespace ma
