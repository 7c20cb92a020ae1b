#pragma once
// Whether a finger sent for a proof is a stored template sent back, as it
// is or altered: moved, turned or with minutiae dropped. A real impression
// is never the same picture twice, so its minutiae pair with a stored
// template's only at a clear cost; a copy pairs at next to none, wherever
// it was moved. Compared by the server's own linked-in copy of the matcher.
#include "Binary.h"
#include "FacePtr.h"
#include "sensordev/SensorDevFaces.h"

namespace tokensrv {

// A probe whose pairs with a stored template cost less than this on average
// is a copy of it. Two real impressions of one finger cost 0.10 and more on
// the shared image sets; a copy moved, turned or thinned costs below 0.01.
constexpr float kCopyMeanCost = 0.03f;

// What the matcher made of a probe against a stored template (both in the
// stored form).
struct CopyComparison {
  bool compared = false;  // both could be read
  bool passed = false;    // the matcher took them for one finger
  float meanCost = 0;     // the mean cost of the pairs
};
CopyComparison CompareForCopy(const Binary& reference, const Binary& probe);

// Whether the probe equals, or is a copy of, a template of the set.
bool IsStoredCopy(const FacePtr<ZerEd::TemplateSet>& set, const Binary& probe);

}  // namespace tokensrv
