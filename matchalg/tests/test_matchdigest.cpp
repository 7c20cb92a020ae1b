// Golden digests of the matcher's outputs: template bytes from extraction
// and reduction, prepared minutiae, every score, result block and result
// line of many comparisons (genuine and impostor pairs; verification from
// template bytes and one-to-many over prepared templates; every security
// level). Each instruction-set route the processor can run (and the plain
// route, on the synthetic prints) must give the recorded digest, so a change that alters any byte of
// any result fails here even when all routes still agree with each other.
//
// The digests were recorded before the matcher's speed work; a deliberate
// change of results must record them anew (the failure message prints the
// digest each route gave).
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fmtest.h"
#include "matchalg/image.h"
#include "matchalg/library.h"
#include "matchalg/matcher.h"
#include "matchalg/params.h"
#include "matchalg/template.h"
#include "synth.h"

namespace {

// FNV-1a over the values' bytes; floats by their bit patterns.
struct Digest {
  uint64_t h = 0xCBF29CE484222325ull;
  void Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t k = 0; k < n; ++k) h = (h ^ b[k]) * 0x100000001B3ull;
  }
  template <typename T>
  void Add(T v) {
    Bytes(&v, sizeof v);
  }
};

struct Source {
  std::vector<uint8_t> bytes;  // packed library template
  int count = 0;
  int finger = 0;
};

// The fields a prepared minutia stands for (not its layout or padding).
void AddPrepared(Digest& d, const ma::PreparedTemplate& p) {
  d.Bytes(p.header, sizeof p.header);
  d.Add(p.anyAttribute);
  d.Add(uint32_t(p.minutiae.size()));
  for (const ma::MatchMinutia& m : p.minutiae) {
    d.Add(m.x), d.Add(m.y), d.Add(m.kind), d.Add(m.attribute), d.Add(m.code), d.Add(m.direction);
    d.Add(m.ncount), d.Add(m.state), d.Add(m.sectorRun), d.Add(m.nscore), d.Add(m.weight);
    for (int k = 0; k < m.ncount; ++k)
      d.Add(m.nb[k].rel), d.Add(m.nb[k].adiff), d.Add(m.nb[k].dist), d.Add(m.nb[k].index);
  }
}

void AddOutcome(Digest& d, int score) {
  const ma::MatchResult& r = ma::Result();
  d.Add(score);
  d.Add(r.count);
  for (int k = 0; k < std::clamp(r.count, 0, ma::kMaxPairs); ++k) {
    const ma::PairRecord& q = r.pairs[k];
    d.Add(q.rx), d.Add(q.ry), d.Add(q.px), d.Add(q.py), d.Add(q.cost), d.Add(q.angle);
  }
  d.Add(r.score), d.Add(r.meanCost), d.Add(r.rotation), d.Add(r.xoff), d.Add(r.yoff);
  d.Add(r.angleCorr), d.Add(r.distCorr), d.Add(r.pass), d.Add(r.matches), d.Add(r.altRotation);
  d.Add(r.deviation);
}

ma::PreparedTemplate Prepare(const std::vector<uint8_t>& bytes, int count) {
  ma::TemplateView v;
  ma::ReadTemplate(bytes.data(), bytes.size(), count, v);
  ma::PreparedTemplate p;
  ma::PrepareTemplate(v, p);
  return p;
}

// Copies of the sources turned about their centroid, shifted, jittered and
// thinned, as the one-to-many benchmark makes them.
std::vector<Source> Derive(const std::vector<Source>& src, size_t total) {
  std::mt19937 rng(20261212);
  auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  std::vector<Source> out;
  for (size_t k = 0; out.size() < total && k < total * 4; ++k) {
    const Source& s = src[k % src.size()];
    ma::TemplateView v;
    if (ma::ReadTemplate(s.bytes.data(), s.bytes.size(), -1, v) <= 0) continue;
    double cx = 0, cy = 0;
    for (const ma::TemplateEntry& e : v.entries) cx += e.x, cy += e.y;
    cx /= double(v.entries.size());
    cy /= double(v.entries.size());
    const double rot = uni(-0.35, 0.35), dx = uni(-40, 40), dy = uni(-40, 40);
    std::vector<ma::TemplateEntry> entries;
    for (const ma::TemplateEntry& e : v.entries) {
      if (uni(0, 1) < 0.1) continue;
      ma::TemplateEntry m = e;
      const double x = e.x - cx, y = e.y - cy;
      m.x = int16_t(
          std::clamp(std::lround(cx + x * std::cos(rot) - y * std::sin(rot) + dx + uni(-2, 2)), 0L, 511L));
      m.y = int16_t(
          std::clamp(std::lround(cy + x * std::sin(rot) + y * std::cos(rot) + dy + uni(-2, 2)), 0L, 511L));
      m.direction = float(ma::WrapAngle(e.direction + rot + uni(-0.05, 0.05)));
      m.code = ma::DirectionCode(m.direction);
      entries.push_back(m);
    }
    if (entries.size() < 5) continue;
    out.push_back(Source{ma::WriteTemplate(v.header, 1, entries), int(entries.size()), s.finger});
  }
  return out;
}

struct Route {
  ma::MatcherIsa isa;
  bool plain;
  const char* name;
};
constexpr Route kRoutes[] = {{ma::MatcherIsa::Best, true, "plain"},
                             {ma::MatcherIsa::Avx512, false, "Avx512"},
                             {ma::MatcherIsa::Avx2, false, "Avx2"},
                             {ma::MatcherIsa::Sse2, false, "Sse2"},
                             {ma::MatcherIsa::Scalar, false, "Scalar"}};

class MatchDigest : public ::testing::Test {
 protected:
  void SetUp() override {
    ma::LoadDefaults();
    ma::StartMatcher();
  }
  void TearDown() override {
    ma::ForceMatcherIsa(ma::MatcherIsa::Best);
    ma::UsePlainMatching(false);
    ma::GetParams().p112 = 0;
    ma::SetSecurityLevel(3);
  }

  // The digest of one route over sources (pairs: genuine and impostor,
  // both directions where listed) and derived (one-to-many).
  static uint64_t RouteDigest(const std::vector<Source>& sources,
                              const std::vector<std::pair<int, int>>& pairs,
                              const std::vector<Source>& derived, size_t refStep) {
    Digest d;
    for (const Source& s : sources) {
      d.Add(s.count);
      d.Bytes(s.bytes.data(), s.bytes.size());
      // The reduction's own pass over the stored entries.
      std::vector<uint8_t> reduced = s.bytes;
      d.Add(ma::ReduceTemplate(reduced.data(), reduced.size(), s.count));
      d.Bytes(reduced.data(), reduced.size());
    }
    std::vector<ma::PreparedTemplate> prepared;
    for (const Source& s : sources) prepared.push_back(Prepare(s.bytes, s.count));
    for (const ma::PreparedTemplate& p : prepared) AddPrepared(d, p);
    std::vector<ma::PreparedTemplate> many;
    for (const Source& s : derived) many.push_back(Prepare(s.bytes, s.count));
    for (const ma::PreparedTemplate& p : many) AddPrepared(d, p);

    // Verification from bytes, each pair at one level; the result lines of
    // every form from the level-3 pairs.
    for (int level = 1; level <= 5; ++level) {
      ma::SetSecurityLevel(level);
      if (level == 3) ::testing::internal::CaptureStdout();
      for (size_t k = size_t(level - 1); k < pairs.size(); k += 5) {
        const Source& a = sources[size_t(pairs[k].first)];
        const Source& b = sources[size_t(pairs[k].second)];
        if (level == 3) ma::GetParams().p112 = int(k / 5 % 4);
        AddOutcome(
            d, ma::Verify(a.bytes.data(), a.bytes.size(), a.count, b.bytes.data(), b.bytes.size(), b.count));
      }
      if (level == 3) {
        ma::GetParams().p112 = 0;
        const std::string lines = ::testing::internal::GetCapturedStdout();
        d.Add(uint64_t(lines.size()));
        d.Bytes(lines.data(), lines.size());
      }
    }
    // One-to-many: prepared references against every derived template,
    // the level changing from one reference to the next; the last runs
    // with the enrolment's pair limit.
    const int maximumScore = ma::GetParams().maximumScore;
    for (size_t r = 0; r < prepared.size(); r += refStep) {
      ma::SetSecurityLevel(1 + int(r / refStep % 5));
      if (r + refStep >= prepared.size()) ma::GetParams().maximumScore = 256;
      ma::LoadReference(prepared[r]);
      for (const ma::PreparedTemplate& p : many) AddOutcome(d, ma::MatchAgainstReference(p));
    }
    ma::GetParams().maximumScore = maximumScore;
    ma::SetSecurityLevel(3);
    return d.h;
  }

  static void ExpectDigest(const std::vector<Source>& sources, const std::vector<std::pair<int, int>>& pairs,
                           const std::vector<Source>& derived, size_t refStep, bool withPlain,
                           uint64_t golden) {
    for (const Route& route : kRoutes) {
      if (route.plain && !withPlain) continue;
      if (!ma::ForceMatcherIsa(route.isa)) {
        std::printf("[ skipped  ] the %s route: this processor cannot run it\n", route.name);
        continue;
      }
      ma::UsePlainMatching(route.plain);
      const uint64_t got = RouteDigest(sources, pairs, derived, refStep);
      ma::UsePlainMatching(false);
      EXPECT_EQ(got, golden) << "route " << route.name << " gave 0x" << std::hex << got;
    }
  }
};

Source FromImage(std::vector<uint8_t> px, int w, int h, int finger) {
  Source s;
  s.finger = finger;
  ma::ProcessImage(px.data(), px.size(), w, h, s.bytes, s.count, nullptr, 0, true);
  return s;
}

// Genuine pairs (every unordered pair of one finger's impressions, in
// both directions when both) and as many impostor pairs drawn at random.
std::vector<std::pair<int, int>> Pairs(const std::vector<Source>& s, bool both) {
  std::vector<std::pair<int, int>> out;
  for (size_t i = 0; i < s.size(); ++i)
    for (size_t j = i + 1; j < s.size(); ++j)
      if (s[i].finger == s[j].finger) {
        out.emplace_back(int(i), int(j));
        if (both) out.emplace_back(int(j), int(i));
      }
  std::mt19937 rng(15);
  const size_t genuine = out.size();
  while (out.size() < 2 * genuine) {
    const int i = int(rng() % s.size()), j = int(rng() % s.size());
    if (s[size_t(i)].finger != s[size_t(j)].finger) out.emplace_back(i, j);
  }
  return out;
}

TEST_F(MatchDigest, SyntheticPrints) {
  std::vector<Source> sources;
  for (int f = 1; f <= 6; ++f) {
    const fpgen::Finger finger = fpgen::MakeFinger(uint64_t(f), 300, 340, 7.0);
    for (int i = 0; i < 4; ++i)
      sources.push_back(FromImage(
          fpgen::Render(finger, fpgen::MakeImpression(uint64_t(f), i), uint64_t(f * 100 + i)), 300, 340, f));
  }
  ExpectDigest(sources, Pairs(sources, true), Derive(sources, 240), 3, true, 0xa2ca11b284d68d5cull);
}

// The real images of both shared sets (file names <finger>_<impression>).
// The plain route, slow on this many comparisons, is left to the synthetic
// prints: the routes here must give the digest it gave when recorded.
TEST_F(MatchDigest, RealPrints) {
  std::vector<Source> sources;
  int fingerBase = 0;
  for (const char* set : {"fvc2002-db1b", "swipe-16x8"}) {
    std::string why;
    const std::string dir = fmtest::FingerprintSet(set, &why);
    if (dir.empty()) GTEST_SKIP() << "needs the real fingerprint images: " << why;
    std::vector<std::string> names;
    if (DIR* dd = opendir(dir.c_str())) {
      while (dirent* e = readdir(dd)) {
        const std::string n = e->d_name;
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".pgm") == 0) names.push_back(n);
      }
      closedir(dd);
    }
    std::sort(names.begin(), names.end());
    int top = 0;
    for (const std::string& n : names) {
      ma::GreyImage img;
      ASSERT_TRUE(ma::ReadPgm(dir + "/" + n, img)) << n;
      const int finger = fingerBase + std::atoi(n.c_str());
      top = std::max(top, finger);
      sources.push_back(FromImage(img.pixels, img.width, img.height, finger));
    }
    fingerBase = top;
  }
  if (sources.empty()) GTEST_SKIP() << "the shared fingerprint sets hold no .pgm images";
  ExpectDigest(sources, Pairs(sources, false), Derive(sources, 400), 8, false, 0xa6440481ba50e437ull);
}

}  // namespace
