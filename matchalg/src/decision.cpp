// The ordered decision cascade after pairing: 1 passes, a negative value
// names the rule that rejected the comparison.
#include <cmath>

#include "matchalg/matcher.h"

namespace ma {

int Decide(const DecisionInput& in, const Params& p) {
  const int a = in.a, b = in.b, c = in.c, level = in.level;
  double I = in.I, J = in.J;
  const double A = in.A, F = in.F, Z = in.Z, G = in.G, E = in.E, L = in.L, M = in.M;
  double D = A - p.fscoreOffset;
  if (in.r1 || in.r2) D -= 0.005;
  if (in.r1 && in.r2) D -= 0.01;
  const double R = std::fabs(WrapAngle(L - M));
  int u = in.S1 < in.S2 ? in.S1 : in.S2;
  int v = (in.S1 + in.S2 + 1) / 2;
  if (in.S1 == 0 || in.S2 == 0) u = v = 75;
  const int failMinu = p.failMinu;
  const double ag = p.angAgreement;

  if (D < 0.345 && E < 0.12 && b > failMinu + 1 && G >= 1 &&
      (D <= 0.32 || (b >= 10 && G > 1.4 && F >= 7.5))) {
    I = std::fabs(I);
    J = std::fabs(J);
  }
  if (b >= p.unconditionalPassMinu) return 1;
  if (b >= p.unconditionalPassMinu - 2 && I > 0.9 && J > 0.85) return 1;
  if (b <= 1) return -2;
  if (b < failMinu) return -222;
  if (a > b + 10) return -666;
  if (b < 10 && 1.7 * b < a && E > 0.06 && D > 0.32) return -666;
  if (std::fabs(L) > p.angTol || std::fabs(M) > p.angTol) return -1;
  if (R > ag && b < 10 && D > 0.26 && ((F < 9 && D > 0.34) || F < 8.3 || level == 5)) return -17;
  if (R > 0.74 * ag && b < 10 && E > 0.12) return -27;
  if (R > 0.74 * ag && b <= 6 && E > 0.05 && D > 0.32) return -37;
  if (D < 0.19 && I > 0.7 && J > 0.7) return 1;
  if (b <= failMinu + 2) {
    if (R > 1.11 * ag) return -17;
    if ((R > 0.78 * ag && D > 0.335) || (b <= 4 && R > 0.7 * ag && D > 0.34 && v > 89)) return -16;
    if (E >= 0.17) return -10;
    const bool both = I >= 0.875 && J >= 0.875;
    if (!(both || ((I >= 0.875 || J >= 0.875) && (u < 86 || v < 91)))) return -11;
    if (D > 0.37 && !both) return -12;
    if (D > 0.38 && u > 79 && v > 87) return -15;
    if (b <= failMinu + 1 && D > 0.345 && (I + J) / 2 < 0.92 && R > 0.275) return -19;
  }
  if (b > failMinu || level == 5) {
    if (b < p.passMatches && A > p.avgFscoreFail &&
        ((G < 1.6 && Z < 0.04) || G < 1.3 || F < 6.5 || I < 0.7 || J < 0.7 || level == 5))
      return -9;
    if (A > p.avgFscorePass && (b <= 6 || (E > 0.13 && b < 12 && R < 0.2) || I < 0.94 || J < 0.94)) return -8;
    if (E > p.maxSigAngle && b < p.passMatches && D > 0.375) return -8;
    if (F < p.totalFraction && (I < p.extremePassCorr || J < p.extremePassDistCorr)) return -7;
    if (b == failMinu + 2) {
      if (D > 0.37 && Z < 0.04) return -26;
      if (I >= p.extremePassCorr && J >= p.extremePassDistCorr && F > 6 && Z > 0.025 && G > 1.25 && D < 0.344)
        return 1;
      if ((Z <= 0.08 || ((I <= 0.9 || J <= 0.9) && A >= 0.25) || D >= 0.28) &&
          (Z <= 0.05 || D >= 0.285 || F <= 6 || I <= 0.85 || J <= 0.85)) {
        if (I >= 0.8 && J >= p.extremePassDistCorr && F >= 7.4 && D < 0.342 && Z > 0.023 && G > 1.5 &&
            E < 0.05)
          return 1;
        return -36;
      }
    } else if (b == failMinu + 1) {
      if (D > 0.37 && Z < 0.03) return -46;
      if (I >= p.extremePassCorr && J >= p.extremePassDistCorr && F >= 6 && Z > 0.04 && D < 0.32 && G > 1.25)
        return 1;
      if (R >= 0.14 || E >= 0.07 || J <= 0.9 || I <= 0.9 || D > 0.315) {
        if (R < 0.075 && E < 0.05 && I >= 0.93 && J >= 0.93 && F >= 7 && D < 0.345 && Z > 0.023 && G > 1.5)
          return 1;
        if (R < 0.095 && E < 0.06 && I >= 0.97 && J >= 0.97 && F >= 7 && D < 0.345 && Z > 0.023 && G > 1.5)
          return 1;
        const bool uv = u > 49 && v > 64;
        if ((R >= 0.075 || E >= 0.05 || std::fabs(I) < 0.85 || J < 0.93 || D >= 0.345 || uv) &&
            (R >= 0.15 || E >= 0.075 || std::fabs(I) < 0.93 || J < 0.93 || D >= 0.3 || uv))
          return -56;
      }
    } else if (b == failMinu) {
      if (A >= 0.31 || R >= 0.15 || I <= 0.95 || J <= 0.95) return -13;
      if (F > 8) return 1;
      if (R >= 0.05 && A >= 0.25) return -13;
    } else if (a < p.passMatches) {
      if (F >= 8.3 && b > 6 && D < 0.34 && (I >= 0.9 || J >= 0.9)) return 1;
      if (I < p.passCorr || J <= p.failDistCorr) {
        if (I <= p.failCorr) return -5;
        if (J < p.passDistCorr) return -5;
      }
      if (b < p.passMinu && c < p.passNeighs) return -34;
    } else {
      if (I > p.failCorr && J > p.failDistCorr) return 1;
      if (I <= p.passCorr || D > 0.26) return -1;
    }
  }
  if (b == failMinu && level != 5) {
    if (G < 0.625 || F < 5 || E > 0.085) return -3;
    if (J < p.failDistCorr) return -3;
    if (D < 0.24 && J > 0.91 && F > 6 && Z > 0.03) return 1;
    if ((D >= 0.28 || J <= 0.95 || I <= 0.95) && (D >= 0.28 || F < 6.5 || Z <= 0.033 || J <= 0.95)) {
      if (F >= 7.25 && (E < 0.04 || Z > 0.06) && J >= 0.95) {
        if ((D >= 0.32 || (G <= 1.3 && R >= 0.06)) && (D >= 0.31 || Z <= 0.07 || R >= 0.22 || I <= 0.95))
          return -333;
      } else {
        return -33;
      }
    }
  }
  return 1;
}

}  // namespace ma
