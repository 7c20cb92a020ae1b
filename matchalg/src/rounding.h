#pragma once
// Rounding as the algorithm's stored results were made: truncation of
// x + 0.5. Not lround: the two differ where x + 0.5 rounds up in floating
// point and for negative x, and templates must stay as they are.
namespace ma {

template <class T = int>
T RoundHalfUp(double x) {
  return static_cast<T>(x + 0.5);  // NOLINT(bugprone-incorrect-roundings): the definition itself
}

}  // namespace ma
