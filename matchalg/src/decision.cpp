// The ordered decision cascade after pairing: 1 passes, a negative value
// names the rule that rejected the comparison. The thresholds are the
// cascade's own; the configurable ones come from the parameter record.
#include <cmath>

#include "matchalg/matcher.h"

namespace ma {

namespace {

// Cost corrections when either side (or both) carries minutia attributes.
constexpr double kOneSideAttributeCredit = 0.005;
// Comes on top of the one-side credit: with attributes on one side the cost drops by 0.005, with
// attributes on both by 0.005 + 0.01 = 0.015.
constexpr double kBothSidesAttributeCredit = 0.01;
// Image confidence assumed when a side does not state one (header byte 0).
constexpr int kUnknownConfidence = 75;

// Few pairs: the rotation rules below apply under this many.
constexpr int kFewPairs = 10;

// Signs restored: a cheap, steady, well-weighted comparison keeps its
// correlations whatever the outlier checks made of their signs.
constexpr double kRestoreCostBelow = 0.345;
constexpr double kRestoreDeviationBelow = 0.12;
constexpr double kRestoreCheapCost = 0.32;
constexpr int kRestoreManyPairs = 10;
constexpr double kRestoreWeightAbove = 1.4;
constexpr double kRestoreNeighboursFrom = 7.5;

// Near-unconditional pass: two pairs short of it, with strong correlations.
constexpr int kNearUnconditionalShortfall = 2;
constexpr double kNearUnconditionalAngleCorr = 0.9;
constexpr double kNearUnconditionalDistCorr = 0.85;

// Too many accepted comparisons for the pairs they left.
constexpr int kSurplusAccepted = 10;
// Accepted comparisons per pair. At 6 pairs the limit is 10.2, so 11 accepted are already too
// many, where kSurplusAccepted alone would allow 16.
constexpr double kSurplusRatio = 1.7;
constexpr double kSurplusDeviationAbove = 0.06;
constexpr double kSurplusCostAbove = 0.32;

// The two rotation estimates disagree (rule -17 and its tighter kin).
constexpr double kRotationCostAbove = 0.26;
constexpr double kRotationFewNeighbours = 9;
constexpr double kRotationFewNeighboursCost = 0.34;
constexpr double kRotationVeryFewNeighbours = 8.3;
// A factor on p.angAgreement, not an angle; the rotation shares near the pair minimum work the
// same way.
constexpr double kRotationTightShare = 0.74;
constexpr double kRotationTightDeviation = 0.12;
constexpr int kRotationVeryFewPairs = 6;
constexpr double kRotationVeryFewDeviation = 0.05;
constexpr double kRotationVeryFewCost = 0.32;

// Early pass: cheap and well correlated.
constexpr double kEarlyPassCostBelow = 0.19;
constexpr double kEarlyPassCorr = 0.7;

// Near the pair minimum (at most failMinu + 2 pairs).
constexpr int kNearMinimumMargin = 2;
constexpr double kNearMinimumRotationShare = 1.11;
constexpr double kNearMinimumLooseRotationShare = 0.78;
constexpr double kNearMinimumLooseCost = 0.335;
constexpr int kNearMinimumFewPairs = 4;
constexpr double kNearMinimumFewRotationShare = 0.7;
constexpr double kNearMinimumFewCost = 0.34;
constexpr int kNearMinimumFewMeanConfidence = 89;
constexpr double kNearMinimumDeviationFrom = 0.17;
constexpr double kNearMinimumCorr = 0.875;
constexpr int kNearMinimumLowConfidence = 86;
constexpr int kNearMinimumMeanConfidence = 91;
constexpr double kNearMinimumOneCorrCost = 0.37;
constexpr double kNearMinimumConfidentCost = 0.38;
constexpr int kNearMinimumConfidentLow = 79;
constexpr int kNearMinimumConfidentMean = 87;
constexpr double kNearMinimumEdgeCost = 0.345;
constexpr double kNearMinimumEdgeMeanCorr = 0.92;
// An absolute rotation gap, unlike the shares above, so it does not move with p.angAgreement.
constexpr double kNearMinimumEdgeRotation = 0.275;

// Above the pair minimum (or at level 5).
constexpr int kStrictestLevel = 5;
constexpr double kLowWeight = 1.6;
constexpr double kLowMatchedShare = 0.04;
constexpr double kVeryLowWeight = 1.3;
constexpr double kFewNeighbours = 6.5;
constexpr double kWeakCorr = 0.7;
constexpr int kAvgPassFewPairs = 6;
constexpr double kAvgPassDeviation = 0.13;
constexpr int kAvgPassManyPairs = 12;
constexpr double kAvgPassSmallRotation = 0.2;
constexpr double kAvgPassCorr = 0.94;
constexpr double kSigAngleCost = 0.375;

// Exactly failMinu + 2 pairs.
constexpr double kPlus2CostAbove = 0.37;
constexpr double kPlus2MatchedShare = 0.04;
constexpr double kPlus2PassNeighbours = 6;
constexpr double kPlus2PassMatchedShare = 0.025;
constexpr double kPlus2PassWeight = 1.25;
constexpr double kPlus2PassCost = 0.344;
constexpr double kPlus2DoubtShare = 0.08;
constexpr double kPlus2DoubtCorr = 0.9;
// Compared with the uncorrected mean cost, while kPlus2DoubtCost is compared with the corrected
// one. The two limits are therefore not on the same scale.
constexpr double kPlus2DoubtMeanCost = 0.25;
constexpr double kPlus2DoubtCost = 0.28;
constexpr double kPlus2DoubtShareLow = 0.05;
constexpr double kPlus2DoubtCostLow = 0.285;
constexpr double kPlus2DoubtNeighbours = 6;
constexpr double kPlus2DoubtCorrLow = 0.85;
constexpr double kPlus2RescueAngleCorr = 0.8;
constexpr double kPlus2RescueNeighbours = 7.4;
constexpr double kPlus2RescueCost = 0.342;
constexpr double kPlus2RescueShare = 0.023;
constexpr double kPlus2RescueWeight = 1.5;
constexpr double kPlus2RescueDeviation = 0.05;

// Exactly failMinu + 1 pairs.
constexpr double kPlus1CostAbove = 0.37;
constexpr double kPlus1MatchedShare = 0.03;
constexpr double kPlus1PassNeighbours = 6;
constexpr double kPlus1PassMatchedShare = 0.04;
constexpr double kPlus1PassCost = 0.32;
constexpr double kPlus1PassWeight = 1.25;
constexpr double kPlus1DoubtRotation = 0.14;
constexpr double kPlus1DoubtDeviation = 0.07;
constexpr double kPlus1DoubtCorr = 0.9;
constexpr double kPlus1DoubtCost = 0.315;
constexpr double kPlus1RescueRotation = 0.075;
constexpr double kPlus1RescueDeviation = 0.05;
constexpr double kPlus1RescueCorr = 0.93;
constexpr double kPlus1RescueNeighbours = 7;
constexpr double kPlus1RescueCost = 0.345;
constexpr double kPlus1RescueShare = 0.023;
constexpr double kPlus1RescueWeight = 1.5;
// The loose set widens the gap and deviation limits of the rescue above and asks for correlations
// of 0.97 instead of 0.93 in return.
constexpr double kPlus1LooseRotation = 0.095;
constexpr double kPlus1LooseDeviation = 0.06;
constexpr double kPlus1LooseCorr = 0.97;
constexpr int kPlus1ConfidentLow = 49;
constexpr int kPlus1ConfidentMean = 64;
constexpr double kPlus1KeepCorr = 0.85;
constexpr double kPlus1WideRotation = 0.15;
constexpr double kPlus1WideDeviation = 0.075;
constexpr double kPlus1WideCost = 0.3;

// Exactly failMinu pairs (rule -13).
constexpr double kAtMinimumMeanCost = 0.31;
constexpr double kAtMinimumRotation = 0.15;
constexpr double kAtMinimumCorr = 0.95;
constexpr double kAtMinimumNeighbours = 8;
constexpr double kAtMinimumSmallRotation = 0.05;
constexpr double kAtMinimumSmallMeanCost = 0.25;

// Fewer accepted comparisons than passMatches.
constexpr double kFewAcceptedNeighbours = 8.3;
constexpr int kFewAcceptedPairs = 6;
constexpr double kFewAcceptedCost = 0.34;
constexpr double kFewAcceptedCorr = 0.9;

// Enough accepted comparisons.
constexpr double kManyAcceptedCost = 0.26;

// Exactly failMinu pairs below level 5 (rule -3 and its kin).
constexpr double kMinimumWeight = 0.625;
constexpr double kMinimumNeighbours = 5;
constexpr double kMinimumDeviation = 0.085;
constexpr double kMinimumPassCost = 0.24;
constexpr double kMinimumPassDistCorr = 0.91;
constexpr double kMinimumPassNeighbours = 6;
constexpr double kMinimumPassShare = 0.03;
constexpr double kMinimumDoubtCost = 0.28;
constexpr double kMinimumDoubtCorr = 0.95;
constexpr double kMinimumDoubtNeighbours = 6.5;
constexpr double kMinimumDoubtShare = 0.033;
constexpr double kMinimumRescueNeighbours = 7.25;
constexpr double kMinimumRescueDeviation = 0.04;
constexpr double kMinimumRescueShare = 0.06;
constexpr double kMinimumLateCost = 0.32;
constexpr double kMinimumLateWeight = 1.3;
constexpr double kMinimumLateRotation = 0.06;
constexpr double kMinimumLateCostLow = 0.31;
constexpr double kMinimumLateShare = 0.07;
constexpr double kMinimumLateRotationWide = 0.22;
constexpr double kMinimumLateCorr = 0.95;

}  // namespace

// Runs the rules from top to bottom, and the first one that applies returns. The order therefore
// settles both the outcome and which reject code is reported, and moving a pass above a reject
// changes results. A comparison that no rule catches passes at the end. The inputs stay untouched;
// only the local copies of the correlations and the cost are adjusted.
int Decide(const DecisionInput& in, const Params& p) {
  const int accepted = in.accepted, pairs = in.pairs, neighbours = in.neighbours, level = in.level;
  double angleCorr = in.angleCorr, distCorr = in.distCorr;
  const double meanCost = in.meanCost, meanNeighbours = in.meanNeighbours, share = in.matchedShare,
               weight = in.meanWeight, deviation = in.deviation;
  // Two costs are used from here on: the corrected one, and the raw meanCost, which the
  // avgFscoreFail and avgFscorePass limits and the level 5 minimum rules read. Swapping one for
  // the other shifts those limits by the offset and the credits.
  double cost = meanCost - p.fscoreOffset;
  if (in.refAttributes || in.probeAttributes) cost -= kOneSideAttributeCredit;
  if (in.refAttributes && in.probeAttributes) cost -= kBothSidesAttributeCredit;
  // A magnitude, so it does not matter which of the two estimates is the larger.
  const double rotationGap = std::fabs(WrapAngle(in.rotation - in.altRotation));
  const int refConf = in.refConfidence, probeConf = in.probeConfidence;
  int lowConf = refConf < probeConf ? refConf : probeConf;
  // The mean rounds halves up: 80 and 91 give 86.
  int meanConf = (refConf + probeConf + 1) / 2;
  // One unknown side discards the other side's value too: 0 and 95 give 75 for both figures. At 75
  // a single good correlation is enough near the minimum and the confident-image reject there
  // cannot fire, yet the comparison still counts as confident in the failMinu + 1 rules.
  if (refConf == 0 || probeConf == 0) lowConf = meanConf = kUnknownConfidence;
  const int failMinu = p.failMinu;
  const double agree = p.angAgreement;

  // Must run before any rule reads the correlations, because those limits compare signed values: a
  // restored -0.92 meets a 0.9 limit, an unrestored one fails it. Costs up to 0.32 need only the
  // common conditions; from there to 0.345 the pair count, weight and neighbours must be high as
  // well.
  if (cost < kRestoreCostBelow && deviation < kRestoreDeviationBelow && pairs > failMinu + 1 && weight >= 1 &&
      (cost <= kRestoreCheapCost || (pairs >= kRestoreManyPairs && weight > kRestoreWeightAbove &&
                                     meanNeighbours >= kRestoreNeighboursFrom))) {
    angleCorr = std::fabs(angleCorr);
    distCorr = std::fabs(distCorr);
  }
  // Comes ahead of all rejects, so with this many pairs neither the rotation limits nor the cost
  // can turn the comparison down.
  if (pairs >= p.unconditionalPassMinu) return kDecisionPass;
  if (pairs >= p.unconditionalPassMinu - kNearUnconditionalShortfall &&
      angleCorr > kNearUnconditionalAngleCorr && distCorr > kNearUnconditionalDistCorr)
    return kDecisionPass;
  // Tested before failMinu so that zero or one pair gets its own code, and is rejected even if
  // failMinu is set to 1 or lower.
  if (pairs <= 1) return kRejectNoPairs;
  // From here on pairs is at least failMinu, which the later branches on failMinu, failMinu + 1
  // and failMinu + 2 rely on.
  if (pairs < failMinu) return kRejectTooFewPairs;
  // With 8 pairs, 18 accepted comparisons are still allowed and 19 are not.
  if (accepted > pairs + kSurplusAccepted) return kRejectSurplusAccepted;
  if (pairs < kFewPairs && kSurplusRatio * pairs < accepted && deviation > kSurplusDeviationAbove &&
      cost > kSurplusCostAbove)
    return kRejectSurplusAccepted;
  // One estimate out of tolerance is enough, even if the other is near zero.
  if (std::fabs(in.rotation) > p.angTol || std::fabs(in.altRotation) > p.angTol) return kRejectBasic;
  // For a gap above the full tolerance there are three ways to fail: under 9 neighbours with a
  // cost over 0.34, under 8.3 neighbours at a cost over 0.26, or level 5 at a cost over 0.26.
  if (rotationGap > agree && pairs < kFewPairs && cost > kRotationCostAbove &&
      ((meanNeighbours < kRotationFewNeighbours && cost > kRotationFewNeighboursCost) ||
       meanNeighbours < kRotationVeryFewNeighbours || level == kStrictestLevel))
    return kRejectRotationsDisagree;
  // Starts at 74% of the tolerance, but needs a large deviation; the cost plays no part.
  if (rotationGap > kRotationTightShare * agree && pairs < kFewPairs && deviation > kRotationTightDeviation)
    return kRejectRotationsUnsteady;
  // With 6 pairs or fewer a deviation over 0.05 is enough, provided the cost is also over 0.32.
  if (rotationGap > kRotationTightShare * agree && pairs <= kRotationVeryFewPairs &&
      deviation > kRotationVeryFewDeviation && cost > kRotationVeryFewCost)
    return kRejectRotationsFewPairs;
  // Skips everything below, including the rules for the pair minimum, so even exactly failMinu
  // pairs can pass here. The rotation and surplus rules have already been applied.
  if (cost < kEarlyPassCostBelow && angleCorr > kEarlyPassCorr && distCorr > kEarlyPassCorr)
    return kDecisionPass;
  if (pairs <= failMinu + kNearMinimumMargin) {
    // Returns the same code as the earlier rotation rule but ignores the cost, which is why its
    // limit is wider, at 1.11 times the tolerance.
    if (rotationGap > kNearMinimumRotationShare * agree) return kRejectRotationsDisagree;
    if ((rotationGap > kNearMinimumLooseRotationShare * agree && cost > kNearMinimumLooseCost) ||
        (pairs <= kNearMinimumFewPairs && rotationGap > kNearMinimumFewRotationShare * agree &&
         cost > kNearMinimumFewCost && meanConf > kNearMinimumFewMeanConfidence))
      return kRejectNearMinimumRotation;
    if (deviation >= kNearMinimumDeviationFrom) return kRejectNearMinimumDeviation;
    const bool both = angleCorr >= kNearMinimumCorr && distCorr >= kNearMinimumCorr;
    // Both correlations must reach 0.875, unless the images are less certain, when one is enough.
    // Confidences of 85 and 99 need one, since the lower is under 86; 90 and 91 need both, since
    // the lower is 90 and the mean 91.
    if (!(both || ((angleCorr >= kNearMinimumCorr || distCorr >= kNearMinimumCorr) &&
                   (lowConf < kNearMinimumLowConfidence || meanConf < kNearMinimumMeanConfidence))))
      return kRejectNearMinimumCorrelation;
    // Takes back the one-correlation allowance once the cost is over 0.37.
    if (cost > kNearMinimumOneCorrCost && !both) return kRejectNearMinimumCost;
    // Applies even with both correlations good: on confident images a cost over 0.38 is not
    // excused.
    if (cost > kNearMinimumConfidentCost && lowConf > kNearMinimumConfidentLow &&
        meanConf > kNearMinimumConfidentMean)
      return kRejectNearMinimumConfident;
    // All the conditions must hold together. Correlations of 0.9 and 0.93 average 0.915, just
    // under the limit, but reject only with a high cost and a gap over 0.275.
    if (pairs <= failMinu + 1 && cost > kNearMinimumEdgeCost &&
        (angleCorr + distCorr) / 2 < kNearMinimumEdgeMeanCorr && rotationGap > kNearMinimumEdgeRotation)
      return kRejectNearMinimumEdge;
  }
  // At exactly failMinu pairs only level 5 enters this block; the other levels go to the separate
  // block after it. The two conditions must stay complementary, or such a comparison would meet
  // both sets of rules or neither.
  if (pairs > failMinu || level == kStrictestLevel) {
    // At level 5 the cost and the pair count decide alone; other levels also need one sign of
    // weakness, such as a weight under 1.3 or a correlation under 0.7.
    if (pairs < p.passMatches && meanCost > p.avgFscoreFail &&
        ((weight < kLowWeight && share < kLowMatchedShare) || weight < kVeryLowWeight ||
         meanNeighbours < kFewNeighbours || angleCorr < kWeakCorr || distCorr < kWeakCorr ||
         level == kStrictestLevel))
      return kRejectCostFail;
    // Over avgFscorePass a comparison survives only with more than 6 pairs and both correlations
    // at 0.94 or better, and then only if the deviation clause does not catch it either.
    if (meanCost > p.avgFscorePass && (pairs <= kAvgPassFewPairs ||
                                       (deviation > kAvgPassDeviation && pairs < kAvgPassManyPairs &&
                                        rotationGap < kAvgPassSmallRotation) ||
                                       angleCorr < kAvgPassCorr || distCorr < kAvgPassCorr))
      return kRejectCost;
    // Shares its code with the rule above, so the return value does not tell the two apart.
    if (deviation > p.maxSigAngle && pairs < p.passMatches && cost > kSigAngleCost) return kRejectCost;
    if (meanNeighbours < p.totalFraction &&
        (angleCorr < p.extremePassCorr || distCorr < p.extremePassDistCorr))
      return kRejectTotalFraction;
    // Leaving this branch without a return means a pass, because the failMinu block further down
    // does not apply to this pair count. The same holds for failMinu + 1.
    if (pairs == failMinu + 2) {
      if (cost > kPlus2CostAbove && share < kPlus2MatchedShare) return kRejectPlus2LowShare;
      if (angleCorr >= p.extremePassCorr && distCorr >= p.extremePassDistCorr &&
          meanNeighbours > kPlus2PassNeighbours && share > kPlus2PassMatchedShare &&
          weight > kPlus2PassWeight && cost < kPlus2PassCost)
        return kDecisionPass;
      // Two lists of doubts, and the rescue-or-reject step is reached only when both have an
      // entry. A share of 0.06, cost 0.27, 7 neighbours and correlations of 0.88 trip the first
      // list by share but nothing in the second, so the comparison passes.
      if ((share <= kPlus2DoubtShare ||
           ((angleCorr <= kPlus2DoubtCorr || distCorr <= kPlus2DoubtCorr) &&
            meanCost >= kPlus2DoubtMeanCost) ||
           cost >= kPlus2DoubtCost) &&
          (share <= kPlus2DoubtShareLow || cost >= kPlus2DoubtCostLow ||
           meanNeighbours <= kPlus2DoubtNeighbours || angleCorr <= kPlus2DoubtCorrLow ||
           distCorr <= kPlus2DoubtCorrLow)) {
        // Accepts an angle correlation down to 0.8, offset by a deviation under 0.05 and a weight
        // over 1.5.
        if (angleCorr >= kPlus2RescueAngleCorr && distCorr >= p.extremePassDistCorr &&
            meanNeighbours >= kPlus2RescueNeighbours && cost < kPlus2RescueCost &&
            share > kPlus2RescueShare && weight > kPlus2RescueWeight && deviation < kPlus2RescueDeviation)
          return kDecisionPass;
        return kRejectPlus2;
      }
    } else if (pairs == failMinu + 1) {
      if (cost > kPlus1CostAbove && share < kPlus1MatchedShare) return kRejectPlus1LowShare;
      if (angleCorr >= p.extremePassCorr && distCorr >= p.extremePassDistCorr &&
          meanNeighbours >= kPlus1PassNeighbours && share > kPlus1PassMatchedShare && cost < kPlus1PassCost &&
          weight > kPlus1PassWeight)
        return kDecisionPass;
      // A single doubt is enough to enter; with none the comparison passes. Inside, two rescues
      // are tried before the final test.
      if (rotationGap >= kPlus1DoubtRotation || deviation >= kPlus1DoubtDeviation ||
          distCorr <= kPlus1DoubtCorr || angleCorr <= kPlus1DoubtCorr || cost > kPlus1DoubtCost) {
        if (rotationGap < kPlus1RescueRotation && deviation < kPlus1RescueDeviation &&
            angleCorr >= kPlus1RescueCorr && distCorr >= kPlus1RescueCorr &&
            meanNeighbours >= kPlus1RescueNeighbours && cost < kPlus1RescueCost &&
            share > kPlus1RescueShare && weight > kPlus1RescueWeight)
          return kDecisionPass;
        if (rotationGap < kPlus1LooseRotation && deviation < kPlus1LooseDeviation &&
            angleCorr >= kPlus1LooseCorr && distCorr >= kPlus1LooseCorr &&
            meanNeighbours >= kPlus1RescueNeighbours && cost < kPlus1RescueCost &&
            share > kPlus1RescueShare && weight > kPlus1RescueWeight)
          return kDecisionPass;
        const bool confident = lowConf > kPlus1ConfidentLow && meanConf > kPlus1ConfidentMean;
        // Rejects unless one of two keep routes is completely met. The narrow one needs a gap
        // under 0.075 and a cost under 0.345, the wide one allows a gap up to 0.15 but needs a
        // cost under 0.3. Confident images fail both. The angle correlation counts by magnitude,
        // the distance correlation by sign.
        if ((rotationGap >= kPlus1RescueRotation || deviation >= kPlus1RescueDeviation ||
             std::fabs(angleCorr) < kPlus1KeepCorr || distCorr < kPlus1RescueCorr ||
             cost >= kPlus1RescueCost || confident) &&
            (rotationGap >= kPlus1WideRotation || deviation >= kPlus1WideDeviation ||
             std::fabs(angleCorr) < kPlus1RescueCorr || distCorr < kPlus1RescueCorr ||
             cost >= kPlus1WideCost || confident))
          return kRejectPlus1;
      }
    } else if (pairs == failMinu) {
      // Reached at level 5 only. A correlation of exactly 0.95 is already a reject.
      if (meanCost >= kAtMinimumMeanCost || rotationGap >= kAtMinimumRotation ||
          angleCorr <= kAtMinimumCorr || distCorr <= kAtMinimumCorr)
        return kRejectAtMinimum;
      // More than 8 neighbours settle it; otherwise either the rotation gap must be under 0.05 or
      // the raw cost under 0.25.
      if (meanNeighbours > kAtMinimumNeighbours) return kDecisionPass;
      if (rotationGap >= kAtMinimumSmallRotation && meanCost >= kAtMinimumSmallMeanCost)
        return kRejectAtMinimum;
    } else if (accepted < p.passMatches) {
      if (meanNeighbours >= kFewAcceptedNeighbours && pairs > kFewAcceptedPairs && cost < kFewAcceptedCost &&
          (angleCorr >= kFewAcceptedCorr || distCorr >= kFewAcceptedCorr))
        return kDecisionPass;
      // An angle correlation between failCorr and passCorr is still acceptable when the distance
      // correlation reaches passDistCorr.
      if (angleCorr < p.passCorr || distCorr <= p.failDistCorr) {
        if (angleCorr <= p.failCorr) return kRejectCorrelation;
        if (distCorr < p.passDistCorr) return kRejectCorrelation;
      }
      // Reads the neighbours count, not meanNeighbours. Either enough pairs or enough neighbours
      // avoids the reject.
      if (pairs < p.passMinu && neighbours < p.passNeighs) return kRejectFewNeighbours;
    } else {
      if (angleCorr > p.failCorr && distCorr > p.failDistCorr) return kDecisionPass;
      // At least one correlation is at or below its fail limit here, so the comparison needs an
      // angle correlation above passCorr and a cost of at most 0.26 to go on.
      if (angleCorr <= p.passCorr || cost > kManyAcceptedCost) return kRejectBasic;
    }
  }
  if (pairs == failMinu && level != kStrictestLevel) {
    if (weight < kMinimumWeight || meanNeighbours < kMinimumNeighbours || deviation > kMinimumDeviation)
      return kRejectMinimumWeak;
    if (distCorr < p.failDistCorr) return kRejectMinimumWeak;
    if (cost < kMinimumPassCost && distCorr > kMinimumPassDistCorr &&
        meanNeighbours > kMinimumPassNeighbours && share > kMinimumPassShare)
      return kDecisionPass;
    // A cost from 0.28 or a distance correlation up to 0.95 is in both lists and so is a doubt by
    // itself. A low angle correlation counts only together with few neighbours or a small share.
    if ((cost >= kMinimumDoubtCost || distCorr <= kMinimumDoubtCorr || angleCorr <= kMinimumDoubtCorr) &&
        (cost >= kMinimumDoubtCost || meanNeighbours < kMinimumDoubtNeighbours ||
         share <= kMinimumDoubtShare || distCorr <= kMinimumDoubtCorr)) {
      // Doubtful comparisons need this rescue to survive; failing it rejects them in the else
      // branch.
      if (meanNeighbours >= kMinimumRescueNeighbours &&
          (deviation < kMinimumRescueDeviation || share > kMinimumRescueShare) &&
          distCorr >= kMinimumDoubtCorr) {
        // A rescued comparison is checked once more, and both groups must hold to reject it. Cost
        // 0.315, weight 1.2 and gap 0.07 do: the first through weight and gap, the second through
        // the cost. A cost from 0.32 satisfies both alone.
        if ((cost >= kMinimumLateCost ||
             (weight <= kMinimumLateWeight && rotationGap >= kMinimumLateRotation)) &&
            (cost >= kMinimumLateCostLow || share <= kMinimumLateShare ||
             rotationGap >= kMinimumLateRotationWide || angleCorr <= kMinimumLateCorr))
          return kRejectMinimumLate;
      } else {
        return kRejectMinimumDoubt;
      }
    }
  }
  return kDecisionPass;
}

}  // namespace ma
