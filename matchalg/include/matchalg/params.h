#pragma once
// The process-wide parameter record of the algorithm library. Values are
// addressed by number; configuration readers translate keys into numbers.
// Not thread-safe: the library's single caller serialises every call.
#include <cstdint>
#include <cstdio>
#include <string>

namespace ma {

// The defaults are the values each field names.
// NOLINTBEGIN(readability-magic-numbers)
struct QualityConstants {
  int32_t lightOffset = 30, darkOffset = 120, lightFloor = 170, darkFloor = 35, darkCeiling = 60;
  int32_t unused = 0;
  float dryPenalty = 0.045f, smearedPenalty = 0.045f, badRegionPenalty = 0.015f;
  float ratioLimit = 0.3f;
  float levelLimit[3] = {0.5f, 0.3f, 0.175f};
  float ridgeLow = 0.2f, ridgeHigh = 0.72f;
  float fragRidge = 0.5f;
  float consistencyLimit = 0.2f;
  int32_t badLimitLow = 11, badLimitHigh = 12;
  float lightShare = 0.3f, darkShare = 0.3f;
};
// NOLINTEND(readability-magic-numbers)

// The frame (pixels, square) the default sample points are placed in.
constexpr int32_t kSampleFrame = 300;

struct Params {
  float scaleY;                 // 0
  float scaleX;                 // 1
  int32_t samplePoints[16][2];  // 2
  int32_t refWidth;             // 3
  int32_t cornerMean;           // 5
  int32_t unnamed5b;
  int32_t refHeight;            // 4
  int32_t sensorType;           // 7
  int32_t kylen, kywing;        // 8, 9
  int32_t samplelen;            // 10
  int32_t region;               // 11
  int32_t blur, varblur;        // 12, 13
  int32_t lightblur, darkblur;  // 14, 15
  QualityConstants qc;
  float p37, p38;                                                    // 37, 38
  int32_t offsets[2];                                                // 39, 40
  int32_t fragThresh;                                                // 41
  int32_t dryRegionCount;                                            // (unnumbered) 6
  int32_t smearedRegionCount;                                        // (unnumbered) 7
  int32_t widths[4];                                                 // 44
  double boundAdjust;                                                // 45
  int32_t contourLength;                                             // 46
  int16_t boundFlag;                                                 // 47
  int16_t dirnFlag;                                                  // 48
  int32_t borderTop;                                                 // 49
  int32_t borderBottom;                                              // 51
  int32_t borderLeft;                                                // 52
  int32_t borderRight;                                               // 53
  int32_t bgNoiseThresh;                                             // 50
  int32_t p54, minGreySpread, histTail, maxIsotropy;                 // 54..57
  int32_t reestimateNeigh, keepAmbiguousNeigh, fillNeigh;            // 58..60
  int32_t p61[8];                                                    // 61
  int32_t p62, minContour, minContourKind1, p65, p66, p67;           // 62..67
  int32_t p68, p69, boundaryAhead, pairUnits, closeUnits, p73, p74;  // 68..74
  // Matcher, 75..117.
  int32_t maxTranslation, maxNeigh, maxRadius;  // 75..77
  float neighMatchPercent, angTol, neighAngTol, relAngTol, diffAngTol, distTol, curvTolSame, curvTolDiff,
      fscorePass, matchRecScore, matchRecScore2, matchFloatScore, angAgreement,
      maxFailedNeighRatio;                                                       // 78..91
  int32_t passMatches, passMinu, passNeighs;                                     // 92..94
  float passCorr, passDistCorr;                                                  // 95, 96
  int32_t failMatches, failMinu, failNeighs;                                     // 97..99
  float failCorr, failDistCorr, extremePassCorr, extremePassDistCorr;            // 100..103
  int32_t unconditionalPassMinu, maximumScore;                                   // 104, 105
  float totalFraction, avgFscorePass, avgFscoreFail, maxSigAngle, fscoreOffset;  // 106..110
  int32_t javaOutput, p112, p113, p114, securityLevel, p116, resultOutput;       // 111..117
  int32_t D[6];                                                                  // derived D1..D6
  int16_t p118[4];                                                               // 118
};

// Parameter numbers (SetParam), named after the fields they set.
enum ParamNo : int {
  kParamScaleY = 0,
  kParamScaleX = 1,
  kParamSamplePoints = 2,
  kParamRefWidth = 3,
  kParamRefHeight = 4,
  kParamCornerMean = 5,
  kParamSensorType = 7,
  kParamKylen = 8,
  kParamKywing = 9,
  kParamSamplelen = 10,
  kParamRegion = 11,
  kParamBlur = 12,
  kParamVarblur = 13,
  kParamLightblur = 14,
  kParamDarkblur = 15,
  kParamP37 = 37,
  kParamP38 = 38,
  kParamOffset0 = 39,
  kParamOffset1 = 40,
  kParamFragThresh = 41,
  kParamWidths = 44,
  kParamBoundAdjust = 45,
  kParamContourLength = 46,
  kParamBoundFlag = 47,
  kParamDirnFlag = 48,
  kParamBorderTop = 49,
  kParamBgNoiseThresh = 50,
  kParamBorderBottom = 51,
  kParamBorderLeft = 52,
  kParamBorderRight = 53,
  kParamP54 = 54,
  kParamMinGreySpread = 55,
  kParamHistTail = 56,
  kParamMaxIsotropy = 57,
  kParamReestimateNeigh = 58,
  kParamKeepAmbiguousNeigh = 59,
  kParamFillNeigh = 60,
  kParamP61 = 61,
  kParamP62 = 62,
  kParamMinContour = 63,
  kParamMinContourKind1 = 64,
  kParamP65 = 65,
  kParamP66 = 66,
  kParamP67 = 67,
  kParamP68 = 68,
  kParamP69 = 69,
  kParamBoundaryAhead = 70,
  kParamPairUnits = 71,
  kParamCloseUnits = 72,
  kParamP73 = 73,
  kParamP74 = 74,
  kParamMaxTranslation = 75,
  kParamMaxNeigh = 76,
  kParamMaxRadius = 77,
  kParamNeighMatchPercent = 78,
  kParamAngTol = 79,
  kParamNeighAngTol = 80,
  kParamRelAngTol = 81,
  kParamDiffAngTol = 82,
  kParamDistTol = 83,
  kParamCurvTolSame = 84,
  kParamCurvTolDiff = 85,
  kParamFscorePass = 86,
  kParamMatchRecScore = 87,
  kParamMatchRecScore2 = 88,
  kParamMatchFloatScore = 89,
  kParamAngAgreement = 90,
  kParamMaxFailedNeighRatio = 91,
  kParamPassMatches = 92,
  kParamPassMinu = 93,
  kParamPassNeighs = 94,
  kParamPassCorr = 95,
  kParamPassDistCorr = 96,
  kParamFailMatches = 97,
  kParamFailMinu = 98,
  kParamFailNeighs = 99,
  kParamFailCorr = 100,
  kParamFailDistCorr = 101,
  kParamExtremePassCorr = 102,
  kParamExtremePassDistCorr = 103,
  kParamUnconditionalPassMinu = 104,
  kParamMaximumScore = 105,
  kParamTotalFraction = 106,
  kParamAvgFscorePass = 107,
  kParamAvgFscoreFail = 108,
  kParamMaxSigAngle = 109,
  kParamFscoreOffset = 110,
  kParamJavaOutput = 111,
  kParamP112 = 112,
  kParamP113 = 113,
  kParamP114 = 114,
  kParamSecurityLevel = 115,
  kParamP116 = 116,
  kParamResultOutput = 117,
  kParamP118 = 118,
};

// The record; loads the defaults on first use.
Params& GetParams();
// Writes every default and sets the initialised flag.
void LoadDefaults();
// Copies the value for parameter number no from value; unknown numbers are
// ignored. Returns 0.
int SetParam(int no, const void* value);
// Applies the matcher preset of level (1..5; others are treated as 3) and
// computes the derived values.
void ApplySecurityLevel(int level);
// "Given" marks of maxTranslation and angTol (2 = configured: presets keep it).
uint8_t& MaxTranslationGiven();
uint8_t& AngTolGiven();

// Reads the image-quality configuration (null path: defaults only).
// 0, -1 when the file cannot be opened, -2 at the first rejected line.
int ReadQualityConfig(const char* path);
// Reads the matcher configuration (null path: nothing changes). Every
// rejected line is reported ("Bad line is <...>") and reading goes on.
// 0, or -1 when the file cannot be opened. maxNeigh is kept within the 15
// neighbours a matcher minutia has room for.
int ReadMatcherConfig(const char* path);
// What the matcher configuration's output keys left behind: the javaOutput
// text (kept, not used) and the resultOutput file (opened "w+" and kept
// open; null when never given or not opened).
const std::string& MatcherJavaOutput();
std::FILE* MatcherResultFile();
// Reads the enhancement configuration (null path: nothing changes).
// 0, or -1 when the file cannot be opened.
int ReadEnhanceConfig(const char* path);

}  // namespace ma
