// The server's copy check against real impressions: over every genuine pair
// of the shared real image sets (each impression as the stored template,
// each other impression of the finger as the probe), none is taken for a
// copy of the stored template.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "CopyCheck.h"
#include "Error.h"
#include "FacePtr.h"
#include "fmtest.h"
#include "matchalg/MatchAlgFaces.h"
#include "matchalg/image.h"

namespace {

struct Impression {
  std::string name;  // <finger>_<impression>
  std::string finger;
  Binary stored;  // the template as a client sends and a passport keeps it
};

// The templates of a set's images as the client's component makes them;
// an image it cannot read enrols no template, as at a sensor.
std::vector<Impression> ReadSet(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".pgm") == 0) names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  FacePtr<LibMatchAlg> alg(BaseString("CID_MatchAlg::LibMatchAlgImpl"), BaseString(""));
  std::vector<Impression> out;
  for (const std::string& n : names) {
    ma::GreyImage grey;
    if (!ma::ReadPgm(dir + "/" + n, grey)) continue;
    MatchAlgImage image;
    image.pixels = Binary(grey.pixels.data(), uint32_t(grey.pixels.size()));
    image.width = uint32_t(grey.width);
    image.height = uint32_t(grey.height);
    try {
      out.push_back({n.substr(0, n.size() - 4), n.substr(0, n.find('_')), alg->GetTemplate(image)});
    } catch (const Error&) {
    }
  }
  return out;
}

TEST(CopyCheck, NoGenuinePairOfTheRealSetsIsACopy) {
  GetClassMgr()->Register(BaseString(fmtest::BinPath("matchalg.so").c_str()));
  int pairs = 0;
  int matched = 0;
  float lowest = std::numeric_limits<float>::max();
  std::string lowestPair;
  std::string why;
  for (const char* set : {"fvc2002-db1b", "swipe-16x8"}) {
    const std::string dir = fmtest::FingerprintSet(set, &why);
    if (dir.empty()) GTEST_SKIP() << why;
    const std::vector<Impression> impressions = ReadSet(dir);
    ASSERT_FALSE(impressions.empty()) << dir;
    for (const Impression& stored : impressions)
      for (const Impression& probe : impressions) {
        if (&stored == &probe || stored.finger != probe.finger) continue;
        ++pairs;
        const tokensrv::CopyComparison c = tokensrv::CompareForCopy(stored.stored, probe.stored);
        if (!c.passed) continue;
        ++matched;
        if (c.meanCost < lowest) {
          lowest = c.meanCost;
          lowestPair = std::string(set) + " " + stored.name + " / " + probe.name;
        }
        EXPECT_GE(c.meanCost, tokensrv::kCopyMeanCost) << set << ": " << stored.name << " / " << probe.name;
      }
  }
  std::printf("%d genuine pairs, %d matched; the lowest cost of a match %.4f (%s)\n", pairs, matched,
              double(lowest), lowestPair.c_str());
  EXPECT_GT(matched, 0);
}

}  // namespace
