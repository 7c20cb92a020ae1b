/*
 * Holds the one process-wide Params set and the ways to change it. GetParams fills the set from
 * the defaults table on first use; SetParam then overwrites one field by number, and
 * ApplySecurityLevel overwrites a group of matcher fields and derives fixed-point costs from them.
 * Three readers pass a key table to ReadConfigFile, whose handlers turn each key into SetParam
 * calls. Order matters: a preset replaces values set before it, except a translation or direction
 * limit marked as given. The Java output path and the open result file live beside the set, which
 * holds only flags for them.
 */
#include "matchalg/params.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "matchalg/options.h"

namespace ma {

namespace {

// Shared by every caller: GetParams hands out a reference to this object, so a change made through
// it is seen by all later reads.
Params gsParams;
int32_t gsInitialised = 0;
// The value 2 means given by the user: OnMatcherValue stores it and ApplySecurityLevel tests for
// exactly 2. With any other value the preset writes its own limit.
uint8_t gsMaxTranslationGiven = 0;
uint8_t gsAngTolGiven = 0;
// Key-given marks of the quality reader; kept for fidelity, read by nobody.
int gsBlurGiven = 0, gsVarblurGiven = 0, gsFragGiven = 0;

// Written together with refWidth and refHeight, both in LoadDefaults and in ReadQualityConfig;
// keep points and frame in step when changing either.
constexpr int32_t kSamplePoints[16][2] = {
    {135, 40},  {75, 55},   {195, 55}, {135, 90},  {155, 130}, {205, 120}, {65, 120}, {115, 130},
    {165, 185}, {210, 185}, {60, 185}, {105, 185}, {155, 235}, {205, 235}, {65, 235}, {115, 235}};

// Longest configuration line read, in characters (the matcher's one less).
constexpr int kLineChars = 179, kMatcherLineChars = 178;

// Copies raw bytes and converts nothing: v must point to a value of the field's own type. An int
// handed in for a float field would have its bits taken as a float.
template <typename T>
void Put(T& field, const void* v) {
  std::memcpy(&field, v, sizeof(T));
}

}  // namespace

// Resets every field, but not the two given marks: a limit marked 2 earlier still keeps the preset
// from writing that field.
void LoadDefaults() {
  Params& p = gsParams;
  // Clears whatever the table below does not name, so nothing survives from an earlier
  // configuration.
  p = Params{};
  // The defaults table: each value is named by the field it sets.
  // NOLINTBEGIN(readability-magic-numbers)
  p.scaleY = 0.85f;
  p.scaleX = 0.85f;
  std::memcpy(p.samplePoints, kSamplePoints, sizeof kSamplePoints);
  p.refWidth = 300;
  p.cornerMean = 128;
  p.unnamed5b = 0;
  p.refHeight = 300;
  p.sensorType = 0;
  p.kylen = 3;
  p.kywing = 1;
  p.samplelen = 1;
  p.region = 32;
  p.blur = 5;
  p.varblur = 10;
  p.lightblur = -1;
  p.darkblur = 108;
  p.qc = QualityConstants{};
  p.p37 = -1.0f;
  p.p38 = -1.0f;
  p.offsets[0] = p.offsets[1] = 0;
  p.fragThresh = 9;
  p.dryRegionCount = 6;
  p.smearedRegionCount = 7;
  const int32_t widths[4] = {3, 5, 1, 3};
  std::memcpy(p.widths, widths, sizeof widths);
  p.boundAdjust = 4.0;
  p.contourLength = 1;
  p.boundFlag = 0;
  p.dirnFlag = 0;
  p.borderTop = p.borderBottom = p.borderLeft = p.borderRight = 0;
  p.bgNoiseThresh = 30;
  p.p54 = 4;
  p.minGreySpread = 15;
  p.histTail = 2;
  p.maxIsotropy = 90;
  p.reestimateNeigh = 6;
  p.keepAmbiguousNeigh = 4;
  p.fillNeigh = 5;
  const int32_t p61[8] = {830, 969, 914, 984, 841, 975, 914, 969};
  std::memcpy(p.p61, p61, sizeof p61);
  p.p62 = 18;
  p.minContour = 36;
  p.minContourKind1 = 48;
  p.p65 = 17;
  p.p66 = 34;
  p.p67 = 45;
  p.p68 = 3;
  p.p69 = 5;
  p.boundaryAhead = 4;
  p.pairUnits = 2;
  p.closeUnits = 1;
  p.p73 = 7;
  p.p74 = 8;
  p.maxTranslation = 200;
  p.maxNeigh = 15;
  p.maxRadius = 145;
  p.neighMatchPercent = 0.41f;
  // The angle tolerances here are in radians and distTol is a plain fraction. ApplySecurityLevel
  // sets them afresh and converts them to the matcher's integer scales, so these fields change
  // unit once a preset has run.
  p.angTol = 0.8f;
  p.neighAngTol = 0.24f;
  p.relAngTol = 0.32f;
  p.diffAngTol = 0.24f;
  p.distTol = 0.24f;
  p.curvTolSame = 23.3f;
  p.curvTolDiff = 25.6f;
  p.fscorePass = 0.65f;
  p.matchRecScore = 0.26f;
  p.matchRecScore2 = 0.16f;
  p.matchFloatScore = 0.41f;
  p.angAgreement = 0.28f;
  p.maxFailedNeighRatio = 0.24f;
  p.passMatches = 13;
  p.passMinu = 3;
  p.passNeighs = 18;
  p.passCorr = 0.88f;
  p.passDistCorr = 0.85f;
  p.failMatches = 3;
  p.failMinu = 4;
  p.failNeighs = 13;
  p.failCorr = 0.8f;
  p.failDistCorr = 0.787f;
  p.extremePassCorr = 0.84f;
  p.extremePassDistCorr = 0.84f;
  p.unconditionalPassMinu = 20;
  p.maximumScore = 20;
  p.totalFraction = 3.9f;
  p.avgFscorePass = 0.37f;
  p.avgFscoreFail = 0.365f;
  p.maxSigAngle = 0.225f;
  p.fscoreOffset = 0.0f;
  p.javaOutput = 0;
  // Zero makes Pairing's result line silent; OnOutputStyle sets the other styles.
  p.p112 = 0;
  p.p113 = 260;
  p.p114 = 0;
  p.securityLevel = 3;
  p.p116 = 1;
  p.resultOutput = 0;
  // Stays zero until ApplySecurityLevel works the costs out; loading the defaults alone does not
  // run the preset.
  for (int32_t& d : p.D) d = 0;
  const int16_t p118[4] = {0, 0, 192, 270};
  std::memcpy(p.p118, p118, sizeof p118);
  // NOLINTEND(readability-magic-numbers)
  gsInitialised = 1;
}

// Loads the defaults on the first call, so no caller needs a set-up step. The reference stays
// valid for the life of the process.
Params& GetParams() {
  if (!gsInitialised) LoadDefaults();
  return gsParams;
}

// Returned by reference so that code outside can both read and set the marks.
uint8_t& MaxTranslationGiven() { return gsMaxTranslationGiven; }
uint8_t& AngTolGiven() { return gsAngTolGiven; }

// Stores the value at v in the field numbered no. No range is checked here; limits such as the 15
// neighbours are applied by the key handlers, so a direct caller has to keep them itself. An
// unknown number changes nothing, and the result is 0 either way.
int SetParam(int no, const void* v) {
  // Going through GetParams loads the defaults before the write. Otherwise the first later
  // GetParams would load them over the value just set.
  Params& p = GetParams();
  switch (no) {
    case kParamScaleY:
      Put(p.scaleY, v);
      break;
    case kParamScaleX:
      Put(p.scaleX, v);
      break;
    case kParamSamplePoints:
      // Arrays are replaced whole: v must supply all the elements, as OnWidth does by copying the
      // current ones first.
      std::memcpy(p.samplePoints, v, sizeof p.samplePoints);
      break;
    case kParamRefWidth:
      Put(p.refWidth, v);
      break;
    case kParamRefHeight:
      Put(p.refHeight, v);
      break;
    case kParamCornerMean:
      Put(p.cornerMean, v);
      break;
    case kParamSensorType:
      Put(p.sensorType, v);
      break;
    case kParamKylen:
      Put(p.kylen, v);
      break;
    case kParamKywing:
      Put(p.kywing, v);
      break;
    case kParamSamplelen:
      Put(p.samplelen, v);
      break;
    case kParamRegion:
      Put(p.region, v);
      break;
    case kParamBlur:
      Put(p.blur, v);
      break;
    case kParamVarblur:
      Put(p.varblur, v);
      break;
    case kParamLightblur:
      Put(p.lightblur, v);
      break;
    case kParamDarkblur:
      Put(p.darkblur, v);
      break;
    case kParamP37:
      Put(p.p37, v);
      break;
    case kParamP38:
      Put(p.p38, v);
      break;
    case kParamOffset0:
      Put(p.offsets[0], v);
      break;
    case kParamOffset1:
      Put(p.offsets[1], v);
      break;
    case kParamFragThresh:
      Put(p.fragThresh, v);
      break;
    case kParamWidths:
      std::memcpy(p.widths, v, sizeof p.widths);
      break;
    case kParamBoundAdjust:
      Put(p.boundAdjust, v);
      break;
    case kParamContourLength:
      Put(p.contourLength, v);
      break;
    case kParamBoundFlag:
      Put(p.boundFlag, v);
      break;
    case kParamDirnFlag:
      Put(p.dirnFlag, v);
      break;
    case kParamBorderTop:
      Put(p.borderTop, v);
      break;
    case kParamBgNoiseThresh:
      Put(p.bgNoiseThresh, v);
      break;
    case kParamBorderBottom:
      Put(p.borderBottom, v);
      break;
    case kParamBorderLeft:
      Put(p.borderLeft, v);
      break;
    case kParamBorderRight:
      Put(p.borderRight, v);
      break;
    case kParamP54:
      Put(p.p54, v);
      break;
    case kParamMinGreySpread:
      Put(p.minGreySpread, v);
      break;
    case kParamHistTail:
      Put(p.histTail, v);
      break;
    case kParamMaxIsotropy:
      Put(p.maxIsotropy, v);
      break;
    case kParamReestimateNeigh:
      Put(p.reestimateNeigh, v);
      break;
    case kParamKeepAmbiguousNeigh:
      Put(p.keepAmbiguousNeigh, v);
      break;
    case kParamFillNeigh:
      Put(p.fillNeigh, v);
      break;
    case kParamP61:
      std::memcpy(p.p61, v, sizeof p.p61);
      break;
    case kParamP62:
      Put(p.p62, v);
      break;
    case kParamMinContour:
      Put(p.minContour, v);
      break;
    case kParamMinContourKind1:
      Put(p.minContourKind1, v);
      break;
    case kParamP65:
      Put(p.p65, v);
      break;
    case kParamP66:
      Put(p.p66, v);
      break;
    case kParamP67:
      Put(p.p67, v);
      break;
    case kParamP68:
      Put(p.p68, v);
      break;
    case kParamP69:
      Put(p.p69, v);
      break;
    case kParamBoundaryAhead:
      Put(p.boundaryAhead, v);
      break;
    case kParamPairUnits:
      Put(p.pairUnits, v);
      break;
    case kParamCloseUnits:
      Put(p.closeUnits, v);
      break;
    case kParamP73:
      Put(p.p73, v);
      break;
    case kParamP74:
      Put(p.p74, v);
      break;
    case kParamP118:
      std::memcpy(p.p118, v, sizeof p.p118);
      break;
    default:
      // Reaches the matcher fields by offset instead of by name: the number three past
      // kParamMaxTranslation writes bytes 12 to 15 from maxTranslation. The static_assert at the
      // end of the file guards the layout this rests on.
      if (no >= kParamMaxTranslation && no <= kParamResultOutput) {
        // The matcher's numbers are consecutive 32-bit fields starting at maxTranslation.
        auto* base = reinterpret_cast<unsigned char*>(&p.maxTranslation);
        std::memcpy(base + sizeof(int32_t) * size_t(no - kParamMaxTranslation), v, sizeof(int32_t));
      }
      break;
  }
  gsInitialised = 1;
  return 0;
}

// Sets the matcher fields that depend on the level, restores the ones all levels share, then
// converts tolerances and derives the costs in D. Since the tolerances are first set back to
// radians, running it again does not scale them twice. Fields it does not name, such as maxNeigh
// or passMatches, keep their values.
void ApplySecurityLevel(int level) {
  Params& p = GetParams();
  // An unknown level gets the middle preset and is stored as 3, whereas OnSecurityLevel skips the
  // preset for such a level and stores the number as given.
  if (level < 1 || level > 5) level = 3;
  const int i = level - 1;
  // One column per level, 1 to 5. The third column repeats the values in LoadDefaults, so a
  // changed default for level 3 has to be changed in both places.
  static constexpr int32_t kMaxTrans[5] = {245, 225, 200, 175, 175};
  static constexpr float kNeighMatch[5] = {0.41f, 0.41f, 0.41f, 0.41f, 0.47f};
  // Radians. Pairing drops a pair whose directions differ by this much or more, so level 1, at
  // about half a turn, lets nearly every direction through, while level 5 stops at 0.7.
  static constexpr float kAngTol[5] = {3.1415f, 1.571f, 0.8f, 0.7f, 0.7f};
  static constexpr float kMatchRec[5] = {0.2f, 0.2f, 0.26f, 0.26f, 0.32f};
  static constexpr float kAngAgree[5] = {0.55f, 0.45f, 0.28f, 0.24f, 0.14f};
  static constexpr int32_t kFailMinu[5] = {3, 3, 4, 4, 4};
  static constexpr float kExtremeCorr[5] = {0.84f, 0.84f, 0.84f, 0.86f, 0.86f};
  static constexpr float kExtremeDist[5] = {0.84f, 0.84f, 0.84f, 0.87f, 0.87f};
  static constexpr int32_t kUncond[5] = {18, 18, 20, 20, 22};
  static constexpr float kAvgPass[5] = {0.39f, 0.39f, 0.37f, 0.37f, 0.325f};
  static constexpr float kAvgFail[5] = {0.3875f, 0.3875f, 0.365f, 0.365f, 0.355f};
  static constexpr float kOffset[5] = {0.025f, 0.0125f, 0.0f, -0.01f, -0.025f};
  p.securityLevel = level;
  // A limit the user gave wins whether its key came before or after the level. The other fields
  // set here have no such mark: a failMinu of 6 set before level 3 ends as 4.
  if (gsMaxTranslationGiven != 2) p.maxTranslation = kMaxTrans[i];
  p.neighMatchPercent = kNeighMatch[i];
  if (gsAngTolGiven != 2) p.angTol = kAngTol[i];
  // The values every level shares, named by their fields.
  // NOLINTBEGIN(readability-magic-numbers)
  p.neighAngTol = 0.24f;
  p.relAngTol = 0.32f;
  p.diffAngTol = 0.24f;
  p.distTol = 0.24f;
  p.fscorePass = 0.65f;
  p.matchRecScore = kMatchRec[i];
  p.angAgreement = kAngAgree[i];
  p.passCorr = 0.88f;
  p.passDistCorr = 0.85f;
  p.failMinu = kFailMinu[i];
  p.failCorr = 0.8f;
  p.failDistCorr = 0.787f;
  p.extremePassCorr = kExtremeCorr[i];
  p.extremePassDistCorr = kExtremeDist[i];
  p.unconditionalPassMinu = kUncond[i];
  p.avgFscorePass = kAvgPass[i];
  p.avgFscoreFail = kAvgFail[i];
  p.maxSigAngle = 0.225f;
  p.fscoreOffset = kOffset[i];
  // NOLINTEND(readability-magic-numbers)

  // Derived values: tolerances in angle units of pi/256, distances in
  // 1/1024 pixel, costs in 2^-18 units. Each rounds by truncating x + 0.5
  // (all positive), which is what the stored values are.
  constexpr float kDistanceUnits = 1024.0f, kCostUnits = 262144.0f;
  constexpr double kAngleCost = 39321.6;  // 0.15 in cost units
  constexpr int32_t kKindMismatchCost = 3277;
  // NOLINTBEGIN(bugprone-incorrect-roundings)
  const float K = 81.48733f;
  p.D[5] = 512;
  // K is 256 / pi, angle units per radian: 0.24 becomes about 19.56. The fraction is kept for now
  // because the costs below divide by it.
  p.diffAngTol = p.diffAngTol * K;
  p.neighAngTol = p.neighAngTol * K;
  // Not cut to a whole number: 0.24 becomes 245.76. Pairing uses its cell counts only while
  // distTol equals kCellDistTol exactly, so a change here must be weighed against that constant.
  p.distTol = p.distTol * kDistanceUnits;
  // Half a unit is added but the fraction stays, since the field is a float: 0.65 becomes about
  // 170394.1.
  p.fscorePass = p.fscorePass * kCostUnits + 0.5f;
  const float R = p.relAngTol * K;
  // Cost per angle unit, such that cost times tolerance comes to about 0.15. For 0.32 radians R is
  // about 26.08, which gives 1508. The same sum for 0.24 gives 2011 in D[1] and D[2].
  p.D[0] = static_cast<int32_t>(kAngleCost / R + 0.5);
  p.D[1] = static_cast<int32_t>(kAngleCost / p.diffAngTol + 0.5);
  p.D[2] = static_cast<int32_t>(kAngleCost / p.neighAngTol + 0.5);
  p.D[3] = kKindMismatchCost;
  p.D[4] = static_cast<int32_t>(0.0 / p.curvTolDiff + 0.5);
  // The tolerances are rounded only after the costs are taken from them: 26.08 becomes 26 and
  // 19.56 becomes 20. Rounding first would turn the 2011 above into 1966.
  p.relAngTol = static_cast<float>(static_cast<int32_t>(R + 0.5f));
  p.diffAngTol = static_cast<float>(static_cast<int32_t>(p.diffAngTol + 0.5f));
  p.neighAngTol = static_cast<float>(static_cast<int32_t>(p.neighAngTol + 0.5f));
  // NOLINTEND(bugprone-incorrect-roundings)
}

// ---- configuration readers ----

namespace {

// A handler gets one pointer per conversion in its key's format, so a[0] is an int only for a key
// with %d.
int Int0(void* const* a) { return *static_cast<int*>(a[0]); }

// Makes a handler that hands one int to SetParam under the number given. The numbers are written
// out here, so they must follow any renumbering of the kParam constants.
#define MA_INT_KEY(fn, no)       \
  void fn(void* const* a, int) { \
    int v = Int0(a);             \
    SetParam(no, &v);            \
  }
MA_INT_KEY(OnSensorType, 7)
MA_INT_KEY(OnKylen, 8)
MA_INT_KEY(OnKywing, 9)
MA_INT_KEY(OnSamplelen, 10)
MA_INT_KEY(OnRegion, 11)
MA_INT_KEY(OnLightblur, 14)
MA_INT_KEY(OnDarkblur, 15)
MA_INT_KEY(OnContourLength, 46)
MA_INT_KEY(OnBorderTop, 49)
MA_INT_KEY(OnBorderBottom, 51)
MA_INT_KEY(OnBorderLeft, 52)
MA_INT_KEY(OnBorderRight, 53)
MA_INT_KEY(OnBgNoise, 50)
#undef MA_INT_KEY

void OnBlur(void* const* a, int) {
  int v = Int0(a);
  SetParam(kParamBlur, &v);
  gsBlurGiven = 1;
}
void OnVarblur(void* const* a, int) {
  int v = Int0(a);
  SetParam(kParamVarblur, &v);
  gsVarblurGiven = 1;
}
void OnFragThresh(void* const* a, int) {
  int v = Int0(a);
  SetParam(kParamFragThresh, &v);
  gsFragGiven = 1;
}
// The only key here with two conversions: each value goes to its own parameter number.
void OnOffsets(void* const* a, int) {
  int v0 = *static_cast<int*>(a[0]);
  int v1 = *static_cast<int*>(a[1]);
  SetParam(kParamOffset0, &v0);
  SetParam(kParamOffset1, &v1);
}

// Index follows the order in kEnhanceKeys: up minimum, up maximum, down minimum, down maximum.
// SetParam replaces all four widths, so the current ones are read first: with the defaults 3, 5,
// 1, 3, the line upMaxWidth:6 stores 3, 6, 1, 3.
template <int Index>
void OnWidth(void* const* a, int) {
  int32_t w[4];
  std::memcpy(w, GetParams().widths, sizeof w);
  w[Index] = Int0(a);
  SetParam(kParamWidths, w);
}
void OnBoundAdjust(void* const* a, int) {
  // The parser delivers %f as a float, but SetParam copies the bytes of a double field, so the
  // value has to be widened first.
  double v = *static_cast<float*>(a[0]);
  SetParam(kParamBoundAdjust, &v);
}
void OnBoundFlag(void* const* a, int) {
  // Narrowed before the call because SetParam copies bytes and the field is shorter than the int
  // that was read.
  int16_t v = static_cast<int16_t>(Int0(a));
  SetParam(kParamBoundFlag, &v);
}
void OnDirnFlag(void* const* a, int) {
  int16_t v = static_cast<int16_t>(Int0(a));
  SetParam(kParamDirnFlag, &v);
}

// The conversion in each format decides what type the handler finds behind its pointers; change
// the two together.
const OptSpec kQualityKeys[] = {
    {"sensorType:%d", OnSensorType}, {"kylen:%d", OnKylen},           {"kywing:%d", OnKywing},
    {"samplelen:%d", OnSamplelen},   {"region:%d", OnRegion},         {"blur:%d", OnBlur},
    {"varblur:%d", OnVarblur},       {"lightblur:%d", OnLightblur},   {"darkblur:%d", OnDarkblur},
    {"offsets:%d %d", OnOffsets},    {"fragThresh:%d", OnFragThresh},
};

const OptSpec kEnhanceKeys[] = {
    {"upMinWidth:%d", OnWidth<0>},     {"upMaxWidth:%d", OnWidth<1>},
    {"downMinWidth:%d", OnWidth<2>},   {"downMaxWidth:%d", OnWidth<3>},
    {"boundAdjust:%f", OnBoundAdjust}, {"contourLength:%d", OnContourLength},
    {"boundFlag:%d", OnBoundFlag},     {"dirnFlag:%d", OnDirnFlag},
    {"border_top:%d", OnBorderTop},    {"border_bottom:%d", OnBorderBottom},
    {"border_left:%d", OnBorderLeft},  {"border_right:%d", OnBorderRight},
    {"bgNoiseThresh:%d", OnBgNoise},
};

// ---- matcher keys ----

// Marks a key as given only where a preset reads the mark.
template <int No>
void OnMatcherValue(void* const* a, int) {
  // Passes the parsed value on untouched, int or float, as both fill one 32-bit field. The key's
  // %d or %f must therefore match the type of the field.
  SetParam(No, a[0]);
  if (No == kParamMaxTranslation) gsMaxTranslationGiven = 2;
  if (No == kParamAngTol) gsAngTolGiven = 2;
}

// A matcher minutia has room for 15 neighbours: more cannot be kept.
void OnMaxNeigh(void* const* a, int) {
  // A line with 20 stores 15 and one with -3 stores 0. Pairing clamps again, since a direct
  // SetParam call does not pass through here.
  const int v = std::clamp(Int0(a), 0, 15);
  SetParam(kParamMaxNeigh, &v);
}

// Above 75 pairs the matcher's bookkeeping has no room: stored as 75.
template <int No>
void OnCappedAt75(void* const* a, int) {
  // Only the upper side is limited: 90 becomes 75, and smaller values pass as they are. Pairing
  // goes on until maximumScore + 5 reference minutiae are matched, so 75 lets it reach 80.
  const int v = std::min(Int0(a), 75);
  SetParam(No, &v);
}

// Kept outside Params because the matcher parameters are 32-bit fields; the set itself records
// only that a path was given.
std::string gsJavaOutput;
// Owned here: OnResultOutput closes it when another resultOutput key arrives. Users of
// MatcherResultFile must not close it, nor hold the pointer across a new configuration.
std::FILE* gsResultFile = nullptr;

void OnJavaOutput(void* const* a, int) {
  gsJavaOutput = static_cast<const char*>(a[0]);
  const int given = 1;
  SetParam(kParamJavaOutput, &given);
}

void OnResultOutput(void* const* a, int) {
  const char* path = static_cast<const char*>(a[0]);
  // Closed before the new file is opened, so naming the same path twice does not leave two handles
  // on it. Mode w+ empties an existing file.
  if (gsResultFile) std::fclose(gsResultFile);
  gsResultFile = std::fopen(path, "w+");
  if (!gsResultFile) std::fprintf(stderr, "result output file <%s> not opened\n", path);
  // After a failed open the pointer is null and the flag 0, so an earlier file's flag does not
  // outlive it.
  const int open = gsResultFile ? 1 : 0;
  SetParam(kParamResultOutput, &open);
}

// The position is the value stored in p112, on which Pairing's WriteResultLine switches: 0 prints
// nothing, 1 the long labelled line, 2 score and pass, 3 those two with the match count, mean cost
// and correlations. Keep the order in step with that switch.
constexpr const char* kOutputStyles[] = {"none", "vanilla", "trw", "trwplus"};

void OnOutputStyle(void* const* a, int) {
  const char* name = static_cast<const char*>(a[0]);
  for (int i = 0; i < 4; ++i)
    if (std::strcmp(name, kOutputStyles[i]) == 0) {
      SetParam(kParamP112, &i);
      return;
    }
  // No index for an unknown name: the previous style stays.
  std::fprintf(stderr, "<%s> is not a valid output style. Try one of:\n", name);
  for (const char* s : kOutputStyles) std::fprintf(stderr, "\t<%s>\n", s);
}

// The preset runs only for a level it knows; the level is stored either way.
void OnSecurityLevel(void* const* a, int) {
  const int level = Int0(a);
  if (level >= 1 && level <= 5) ApplySecurityLevel(level);
  SetParam(kParamSecurityLevel, &level);
}

const OptSpec kMatcherKeys[] = {
    {"maxNeigh:%d", OnMaxNeigh},
    {"maxRadius:%d", OnMatcherValue<kParamMaxRadius>},
    {"maxTranslation:%d", OnMatcherValue<kParamMaxTranslation>},
    {"neighMatchPercent:%f", OnMatcherValue<kParamNeighMatchPercent>},
    {"angTol:%f", OnMatcherValue<kParamAngTol>},
    {"neighAngTol:%f", OnMatcherValue<kParamNeighAngTol>},
    {"relAngTol:%f", OnMatcherValue<kParamRelAngTol>},
    {"diffAngTol:%f", OnMatcherValue<kParamDiffAngTol>},
    {"distTol:%f", OnMatcherValue<kParamDistTol>},
    {"fscorePass:%f", OnMatcherValue<kParamFscorePass>},
    {"avgFscorePass:%f", OnMatcherValue<kParamAvgFscorePass>},
    {"avgFscoreFail:%f", OnMatcherValue<kParamAvgFscoreFail>},
    {"maxSigAngle:%f", OnMatcherValue<kParamMaxSigAngle>},
    {"curvTolSame:%f", OnMatcherValue<kParamCurvTolSame>},
    {"curvTolDiff:%f", OnMatcherValue<kParamCurvTolDiff>},
    {"matchRecScore:%f", OnMatcherValue<kParamMatchRecScore>},
    {"matchRecScore2:%f", OnMatcherValue<kParamMatchRecScore2>},
    {"matchFloatScore:%f", OnMatcherValue<kParamMatchFloatScore>},
    {"angAgreement:%f", OnMatcherValue<kParamAngAgreement>},
    {"passMatches:%d", OnMatcherValue<kParamPassMatches>},
    {"passMinu:%d", OnMatcherValue<kParamPassMinu>},
    {"passNeighs:%d", OnMatcherValue<kParamPassNeighs>},
    {"passCorr:%f", OnMatcherValue<kParamPassCorr>},
    {"passDistCorr:%f", OnMatcherValue<kParamPassDistCorr>},
    {"extremePassCorr:%f", OnMatcherValue<kParamExtremePassCorr>},
    {"extremePassDistCorr:%f", OnMatcherValue<kParamExtremePassDistCorr>},
    {"unconditionalPassMinu:%d", OnCappedAt75<kParamUnconditionalPassMinu>},
    {"maximumScore:%d", OnCappedAt75<kParamMaximumScore>},
    {"failMatches:%d", OnMatcherValue<kParamFailMatches>},
    {"failMinu:%d", OnMatcherValue<kParamFailMinu>},
    {"failNeighs:%d", OnMatcherValue<kParamFailNeighs>},
    {"failCorr:%f", OnMatcherValue<kParamFailCorr>},
    {"failDistCorr:%f", OnMatcherValue<kParamFailDistCorr>},
    {"totalFraction:%f", OnMatcherValue<kParamTotalFraction>},
    {"maxFailedNeighRatio:%f", OnMatcherValue<kParamMaxFailedNeighRatio>},
    {"fscoreOffset:%f", OnMatcherValue<kParamFscoreOffset>},
    {"javaOutput:%s", OnJavaOutput},
    {"resultOutput:%s", OnResultOutput},
    {"outputStyle:%s", OnOutputStyle},
    {"securityLevel:%d", OnSecurityLevel},
};

// The matcher reports the line as read, without the parser's leading "X ".
bool ReportBadMatcherLine(const std::string& line, int) {
  std::fprintf(stderr, "Bad line is <%s>\n", line.c_str() + 2);
  return true;
}

bool StopAtBadLine(const std::string&, int) { return false; }
bool WarnBadLine(const std::string& line, int) {
  std::fprintf(stderr, "WARNING: Configuration file has bad line at <%s>\n", line.c_str());
  return true;
}

}  // namespace

// Returns 0 on success, -1 for a file that is not found, and any other nonzero result of
// ReadConfigFile unchanged. A null path reads no file but still applies the sensor rule below.
int ReadQualityConfig(const char* path) {
  GetParams();
  if (path) {
    int r = ReadConfigFile(path, kQualityKeys, static_cast<int>(std::size(kQualityKeys)), kLineChars,
                           StopAtBadLine);
    if (r == -1) {
      std::fprintf(stderr, "config file <%s> not found\n", path);
      return -1;
    }
    if (r != 0) return r;
  }
  Params& p = GetParams();
  // Sensor type 0 always works with the built-in points and frame, whatever was set before. Other
  // types keep theirs. The check comes after the file because the file may set sensorType.
  if (p.sensorType == 0) {
    std::memcpy(p.samplePoints, kSamplePoints, sizeof kSamplePoints);
    p.refWidth = kSampleFrame;
    p.refHeight = kSampleFrame;
  }
  return 0;
}

// Only a file that is not found counts as failure. Bad lines are printed to stderr and the call
// still returns 0. A null path leaves the loaded settings as they are.
int ReadMatcherConfig(const char* path) {
  GetParams();
  if (!path) return 0;
  if (ReadConfigFile(path, kMatcherKeys, static_cast<int>(std::size(kMatcherKeys)), kMatcherLineChars,
                     ReportBadMatcherLine) == -1) {
    std::fprintf(stderr, "config file <%s> not found\n", path);
    return -1;
  }
  return 0;
}

const std::string& MatcherJavaOutput() { return gsJavaOutput; }
// Null until a resultOutput key has opened a file, and again after one that failed to open.
std::FILE* MatcherResultFile() { return gsResultFile; }

// Like the matcher's reader, fails only when the file does not open; the parameters then keep
// their current values, which are the defaults only if nothing changed them earlier.
int ReadEnhanceConfig(const char* path) {
  if (!path) return 0;
  int r =
      ReadConfigFile(path, kEnhanceKeys, static_cast<int>(std::size(kEnhanceKeys)), kLineChars, WarnBadLine);
  if (r == -1) {
    std::fprintf(stderr, "Configuration file <%s> failed to open. Using defaults.\n", path);
    return -1;
  }
  return 0;
}

}  // namespace ma

#include <cstddef>
// Checks the distance between the first and last field, so a field added, removed or resized in
// between stops the build. Two fields that swap places keep the distance and pass unnoticed, so
// their order must be compared with the kParam numbers by hand.
static_assert(offsetof(ma::Params, resultOutput) - offsetof(ma::Params, maxTranslation) ==
                  sizeof(int32_t) * (ma::kParamResultOutput - ma::kParamMaxTranslation),
              "matcher parameters 75..117 must be consecutive 32-bit fields");
