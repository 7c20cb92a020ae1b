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

Params g_params;
int32_t g_initialised = 0;
uint8_t g_maxTranslationGiven = 0;
uint8_t g_angTolGiven = 0;
// Key-given marks of the quality reader; kept for fidelity, read by nobody.
int g_blurGiven = 0, g_varblurGiven = 0, g_fragGiven = 0;

constexpr int32_t kSamplePoints[16][2] = {
    {135, 40},  {75, 55},   {195, 55}, {135, 90},  {155, 130}, {205, 120}, {65, 120}, {115, 130},
    {165, 185}, {210, 185}, {60, 185}, {105, 185}, {155, 235}, {205, 235}, {65, 235}, {115, 235}};

template <typename T>
void Put(T& field, const void* v) {
  std::memcpy(&field, v, sizeof(T));
}

}  // namespace

void LoadDefaults() {
  Params& p = g_params;
  p = Params{};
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
  p.p112 = 0;
  p.p113 = 260;
  p.p114 = 0;
  p.securityLevel = 3;
  p.p116 = 1;
  p.resultOutput = 0;
  for (int32_t& d : p.D) d = 0;
  const int16_t p118[4] = {0, 0, 192, 270};
  std::memcpy(p.p118, p118, sizeof p118);
  g_initialised = 1;
}

Params& GetParams() {
  if (!g_initialised) LoadDefaults();
  return g_params;
}

uint8_t& MaxTranslationGiven() { return g_maxTranslationGiven; }
uint8_t& AngTolGiven() { return g_angTolGiven; }

int SetParam(int no, const void* v) {
  Params& p = GetParams();
  switch (no) {
    case 0:
      Put(p.scaleY, v);
      break;
    case 1:
      Put(p.scaleX, v);
      break;
    case 2:
      std::memcpy(p.samplePoints, v, sizeof p.samplePoints);
      break;
    case 3:
      Put(p.refWidth, v);
      break;
    case 4:
      Put(p.refHeight, v);
      break;
    case 5:
      Put(p.cornerMean, v);
      break;
    case 7:
      Put(p.sensorType, v);
      break;
    case 8:
      Put(p.kylen, v);
      break;
    case 9:
      Put(p.kywing, v);
      break;
    case 10:
      Put(p.samplelen, v);
      break;
    case 11:
      Put(p.region, v);
      break;
    case 12:
      Put(p.blur, v);
      break;
    case 13:
      Put(p.varblur, v);
      break;
    case 14:
      Put(p.lightblur, v);
      break;
    case 15:
      Put(p.darkblur, v);
      break;
    case 37:
      Put(p.p37, v);
      break;
    case 38:
      Put(p.p38, v);
      break;
    case 39:
      Put(p.offsets[0], v);
      break;
    case 40:
      Put(p.offsets[1], v);
      break;
    case 41:
      Put(p.fragThresh, v);
      break;
    case 44:
      std::memcpy(p.widths, v, sizeof p.widths);
      break;
    case 45:
      Put(p.boundAdjust, v);
      break;
    case 46:
      Put(p.contourLength, v);
      break;
    case 47:
      Put(p.boundFlag, v);
      break;
    case 48:
      Put(p.dirnFlag, v);
      break;
    case 49:
      Put(p.borderTop, v);
      break;
    case 50:
      Put(p.bgNoiseThresh, v);
      break;
    case 51:
      Put(p.borderBottom, v);
      break;
    case 52:
      Put(p.borderLeft, v);
      break;
    case 53:
      Put(p.borderRight, v);
      break;
    case 54:
      Put(p.p54, v);
      break;
    case 55:
      Put(p.minGreySpread, v);
      break;
    case 56:
      Put(p.histTail, v);
      break;
    case 57:
      Put(p.maxIsotropy, v);
      break;
    case 58:
      Put(p.reestimateNeigh, v);
      break;
    case 59:
      Put(p.keepAmbiguousNeigh, v);
      break;
    case 60:
      Put(p.fillNeigh, v);
      break;
    case 61:
      std::memcpy(p.p61, v, sizeof p.p61);
      break;
    case 62:
      Put(p.p62, v);
      break;
    case 63:
      Put(p.minContour, v);
      break;
    case 64:
      Put(p.minContourKind1, v);
      break;
    case 65:
      Put(p.p65, v);
      break;
    case 66:
      Put(p.p66, v);
      break;
    case 67:
      Put(p.p67, v);
      break;
    case 68:
      Put(p.p68, v);
      break;
    case 69:
      Put(p.p69, v);
      break;
    case 70:
      Put(p.boundaryAhead, v);
      break;
    case 71:
      Put(p.pairUnits, v);
      break;
    case 72:
      Put(p.closeUnits, v);
      break;
    case 73:
      Put(p.p73, v);
      break;
    case 74:
      Put(p.p74, v);
      break;
    case 118:
      std::memcpy(p.p118, v, sizeof p.p118);
      break;
    default:
      if (no >= 75 && no <= 117) {
        // 75..117 are consecutive 32-bit fields starting at maxTranslation.
        auto* base = reinterpret_cast<unsigned char*>(&p.maxTranslation);
        std::memcpy(base + 4 * (no - 75), v, 4);
      }
      break;
  }
  g_initialised = 1;
  return 0;
}

void ApplySecurityLevel(int level) {
  Params& p = GetParams();
  if (level < 1 || level > 5) level = 3;
  const int i = level - 1;
  static constexpr int32_t kMaxTrans[5] = {245, 225, 200, 175, 175};
  static constexpr float kNeighMatch[5] = {0.41f, 0.41f, 0.41f, 0.41f, 0.47f};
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
  if (g_maxTranslationGiven != 2) p.maxTranslation = kMaxTrans[i];
  p.neighMatchPercent = kNeighMatch[i];
  if (g_angTolGiven != 2) p.angTol = kAngTol[i];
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

  // Derived values: tolerances in angle units of pi/256.
  const float K = 81.48733f;
  p.D[5] = 512;
  p.diffAngTol = p.diffAngTol * K;
  p.neighAngTol = p.neighAngTol * K;
  p.distTol = p.distTol * 1024.0f;
  p.fscorePass = p.fscorePass * 262144.0f + 0.5f;
  const float R = p.relAngTol * K;
  p.D[0] = static_cast<int32_t>(39321.6 / R + 0.5);
  p.D[1] = static_cast<int32_t>(39321.6 / p.diffAngTol + 0.5);
  p.D[2] = static_cast<int32_t>(39321.6 / p.neighAngTol + 0.5);
  p.D[3] = 3277;
  p.D[4] = static_cast<int32_t>(0.0 / p.curvTolDiff + 0.5);
  p.relAngTol = static_cast<float>(static_cast<int32_t>(R + 0.5f));
  p.diffAngTol = static_cast<float>(static_cast<int32_t>(p.diffAngTol + 0.5f));
  p.neighAngTol = static_cast<float>(static_cast<int32_t>(p.neighAngTol + 0.5f));
}

// ---- configuration readers ----

namespace {

int Int0(void* const* a) { return *static_cast<int*>(a[0]); }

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
  SetParam(12, &v);
  g_blurGiven = 1;
}
void OnVarblur(void* const* a, int) {
  int v = Int0(a);
  SetParam(13, &v);
  g_varblurGiven = 1;
}
void OnFragThresh(void* const* a, int) {
  int v = Int0(a);
  SetParam(41, &v);
  g_fragGiven = 1;
}
void OnOffsets(void* const* a, int) {
  int v0 = *static_cast<int*>(a[0]);
  int v1 = *static_cast<int*>(a[1]);
  SetParam(39, &v0);
  SetParam(40, &v1);
}

template <int Index>
void OnWidth(void* const* a, int) {
  int32_t w[4];
  std::memcpy(w, GetParams().widths, sizeof w);
  w[Index] = Int0(a);
  SetParam(44, w);
}
void OnBoundAdjust(void* const* a, int) {
  double v = *static_cast<float*>(a[0]);
  SetParam(45, &v);
}
void OnBoundFlag(void* const* a, int) {
  int16_t v = static_cast<int16_t>(Int0(a));
  SetParam(47, &v);
}
void OnDirnFlag(void* const* a, int) {
  int16_t v = static_cast<int16_t>(Int0(a));
  SetParam(48, &v);
}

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
  SetParam(No, a[0]);
  if (No == 75) g_maxTranslationGiven = 2;
  if (No == 79) g_angTolGiven = 2;
}

// A matcher minutia has room for 15 neighbours: more cannot be kept.
void OnMaxNeigh(void* const* a, int) {
  const int v = std::clamp(Int0(a), 0, 15);
  SetParam(76, &v);
}

// Above 75 pairs the matcher's bookkeeping has no room: stored as 75.
template <int No>
void OnCappedAt75(void* const* a, int) {
  const int v = std::min(Int0(a), 75);
  SetParam(No, &v);
}

std::string g_javaOutput;
std::FILE* g_resultFile = nullptr;

void OnJavaOutput(void* const* a, int) {
  g_javaOutput = static_cast<const char*>(a[0]);
  const int given = 1;
  SetParam(111, &given);
}

void OnResultOutput(void* const* a, int) {
  const char* path = static_cast<const char*>(a[0]);
  if (g_resultFile) std::fclose(g_resultFile);
  g_resultFile = std::fopen(path, "w+");
  if (!g_resultFile) std::fprintf(stderr, "result output file <%s> not opened\n", path);
  const int open = g_resultFile ? 1 : 0;
  SetParam(117, &open);
}

constexpr const char* kOutputStyles[] = {"none", "vanilla", "trw", "trwplus"};

void OnOutputStyle(void* const* a, int) {
  const char* name = static_cast<const char*>(a[0]);
  for (int i = 0; i < 4; ++i)
    if (std::strcmp(name, kOutputStyles[i]) == 0) {
      SetParam(112, &i);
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
  SetParam(115, &level);
}

const OptSpec kMatcherKeys[] = {
    {"maxNeigh:%d", OnMaxNeigh},
    {"maxRadius:%d", OnMatcherValue<77>},
    {"maxTranslation:%d", OnMatcherValue<75>},
    {"neighMatchPercent:%f", OnMatcherValue<78>},
    {"angTol:%f", OnMatcherValue<79>},
    {"neighAngTol:%f", OnMatcherValue<80>},
    {"relAngTol:%f", OnMatcherValue<81>},
    {"diffAngTol:%f", OnMatcherValue<82>},
    {"distTol:%f", OnMatcherValue<83>},
    {"fscorePass:%f", OnMatcherValue<86>},
    {"avgFscorePass:%f", OnMatcherValue<107>},
    {"avgFscoreFail:%f", OnMatcherValue<108>},
    {"maxSigAngle:%f", OnMatcherValue<109>},
    {"curvTolSame:%f", OnMatcherValue<84>},
    {"curvTolDiff:%f", OnMatcherValue<85>},
    {"matchRecScore:%f", OnMatcherValue<87>},
    {"matchRecScore2:%f", OnMatcherValue<88>},
    {"matchFloatScore:%f", OnMatcherValue<89>},
    {"angAgreement:%f", OnMatcherValue<90>},
    {"passMatches:%d", OnMatcherValue<92>},
    {"passMinu:%d", OnMatcherValue<93>},
    {"passNeighs:%d", OnMatcherValue<94>},
    {"passCorr:%f", OnMatcherValue<95>},
    {"passDistCorr:%f", OnMatcherValue<96>},
    {"extremePassCorr:%f", OnMatcherValue<102>},
    {"extremePassDistCorr:%f", OnMatcherValue<103>},
    {"unconditionalPassMinu:%d", OnCappedAt75<104>},
    {"maximumScore:%d", OnCappedAt75<105>},
    {"failMatches:%d", OnMatcherValue<97>},
    {"failMinu:%d", OnMatcherValue<98>},
    {"failNeighs:%d", OnMatcherValue<99>},
    {"failCorr:%f", OnMatcherValue<100>},
    {"failDistCorr:%f", OnMatcherValue<101>},
    {"totalFraction:%f", OnMatcherValue<106>},
    {"maxFailedNeighRatio:%f", OnMatcherValue<91>},
    {"fscoreOffset:%f", OnMatcherValue<110>},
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

int ReadQualityConfig(const char* path) {
  GetParams();
  if (path) {
    int r = ReadConfigFile(path, kQualityKeys, static_cast<int>(std::size(kQualityKeys)), 179, StopAtBadLine);
    if (r == -1) {
      std::fprintf(stderr, "config file <%s> not found\n", path);
      return -1;
    }
    if (r != 0) return r;
  }
  Params& p = GetParams();
  if (p.sensorType == 0) {
    std::memcpy(p.samplePoints, kSamplePoints, sizeof kSamplePoints);
    p.refWidth = 300;
    p.refHeight = 300;
  }
  return 0;
}

int ReadMatcherConfig(const char* path) {
  GetParams();
  if (!path) return 0;
  if (ReadConfigFile(path, kMatcherKeys, static_cast<int>(std::size(kMatcherKeys)), 178,
                     ReportBadMatcherLine) == -1) {
    std::fprintf(stderr, "config file <%s> not found\n", path);
    return -1;
  }
  return 0;
}

const std::string& MatcherJavaOutput() { return g_javaOutput; }
std::FILE* MatcherResultFile() { return g_resultFile; }

int ReadEnhanceConfig(const char* path) {
  if (!path) return 0;
  int r = ReadConfigFile(path, kEnhanceKeys, static_cast<int>(std::size(kEnhanceKeys)), 179, WarnBadLine);
  if (r == -1) {
    std::fprintf(stderr, "Configuration file <%s> failed to open. Using defaults.\n", path);
    return -1;
  }
  return 0;
}

}  // namespace ma

#include <cstddef>
static_assert(offsetof(ma::Params, resultOutput) - offsetof(ma::Params, maxTranslation) == 4 * (117 - 75),
              "matcher parameters 75..117 must be consecutive 32-bit fields");
