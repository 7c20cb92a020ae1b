// The screened matcher against the straightforward one: every result block
// and every return value must be identical, over extracted synthetic prints
// and over minutia sets built to sit near the gates' edges. Each comparison
// runs once per instruction-set route of the screened matcher the processor
// can take, so a route the processor would not pick by itself is still
// checked; routes it cannot run are skipped. The checks over extracted
// prints extract them once and run every route over them in one test:
// extraction does not depend on the route, and repeating it per route was
// most of their time under the sanitizers.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "derive.h"
#include "fmtest.h"
#include "matchalg/image.h"
#include "matchalg/library.h"
#include "matchalg/matcher.h"
#include "matchalg/params.h"
#include "matchalg/template.h"
#include "synth.h"

namespace {

struct Outcome {
  int score;
  ma::MatchResult block;
};

struct Route {
  ma::MatcherIsa isa;
  const char* name;
};
void PrintTo(const Route& r, std::ostream* os) { *os << r.name; }

const Route kRoutes[] = {{ma::MatcherIsa::Avx512, "Avx512"},
                         {ma::MatcherIsa::Avx2, "Avx2"},
                         {ma::MatcherIsa::Sse2, "Sse2"},
                         {ma::MatcherIsa::Scalar, "Scalar"}};

// A test of one route, from the matcher's starting state.
class MatchSpeed : public ::testing::TestWithParam<Route> {
 protected:
  void SetUp() override {
    ma::StartMatcher();
    mSaved = ma::GetParams().maximumScore;
    if (!ma::ForceMatcherIsa(GetParam().isa))
      GTEST_SKIP() << "this processor cannot run the " << GetParam().name << " route";
  }
  void TearDown() override {
    EXPECT_TRUE(ma::ForceMatcherIsa(ma::MatcherIsa::Best));
    ma::UsePlainMatching(false);
    ma::GetParams().maximumScore = mSaved;
    ma::SetSecurityLevel(3);
  }

  int mSaved = 0;
};

// Runs body once on each route the processor can run, set up and put back
// between routes as the fixture does between tests. The routes it cannot
// run are reported skipped by the per-route test of minutia sets.
template <typename Body>
void OnEveryRoute(const Body& body) {
  for (const Route& route : kRoutes) {
    ma::StartMatcher();
    const int saved = ma::GetParams().maximumScore;
    if (!ma::ForceMatcherIsa(route.isa)) continue;
    SCOPED_TRACE(std::string("route ") + route.name);
    body();
    EXPECT_TRUE(ma::ForceMatcherIsa(ma::MatcherIsa::Best));
    ma::UsePlainMatching(false);
    ma::GetParams().maximumScore = saved;
    ma::SetSecurityLevel(3);
  }
}

Outcome Match(const ma::PreparedTemplate& probe, bool plain) {
  ma::UsePlainMatching(plain);
  Outcome o;
  o.score = ma::MatchAgainstReference(probe);
  std::memcpy(&o.block, &ma::Result(), sizeof o.block);
  ma::UsePlainMatching(false);
  return o;
}

// Every ordered pair at every level (and with the enrolment's pair
// limit): both routes on the same loaded reference, one after the other.
struct Setting {
  int level, maximumScore;  // 0: the level's own
};
void ExpectSame(const std::vector<ma::PreparedTemplate>& set, const std::vector<Setting>& settings,
                const std::string& what, int& passes) {
  for (const auto& [level, maximumScore] : settings) {
    ma::SetSecurityLevel(level);
    if (maximumScore) ma::GetParams().maximumScore = maximumScore;
    for (size_t i = 0; i < set.size(); ++i) {
      ma::LoadReference(set[i]);
      for (size_t j = 0; j < set.size(); ++j) {
        const Outcome plain = Match(set[j], true);
        const Outcome fast = Match(set[j], false);
        ASSERT_EQ(plain.score, fast.score) << what << " level " << level << " pair " << i << "," << j;
        ASSERT_TRUE(fmtest::SameBytes(&plain.block, &fast.block, sizeof plain.block))
            << what << " level " << level << " max " << maximumScore << " pair " << i << "," << j;
        passes += plain.score > 0;
      }
    }
  }
}

ma::PreparedTemplate Prepare(const ma::TemplateView& v) {
  ma::PreparedTemplate p;
  ma::PrepareTemplate(v, p);
  return p;
}

// Library templates extracted from images, with their prepared form.
struct Extracted {
  std::vector<std::vector<uint8_t>> raw;
  std::vector<int> counts;
  std::vector<ma::PreparedTemplate> prepared;

  void Add(std::vector<uint8_t> px, int width, int height) {
    std::vector<uint8_t> t;
    int count = 0;
    ASSERT_GE(ma::ProcessImage(px.data(), px.size(), width, height, t, count, nullptr, 0, true), 0);
    ma::TemplateView v;
    ASSERT_GT(ma::ReadTemplate(t.data(), t.size(), count, v), 0);
    prepared.push_back(Prepare(v));
    raw.push_back(std::move(t));
    counts.push_back(count);
  }
};

// Four synthetic fingers, three impressions each.
void ExtractSynthetic(Extracted& out) {
  for (int f = 1; f <= 4; ++f) {
    const fpgen::Finger finger = fpgen::MakeFinger(uint64_t(f), 300, 340, 7.0);
    for (int i = 0; i < 3; ++i)
      out.Add(fpgen::Render(finger, fpgen::MakeImpression(uint64_t(f), i), uint64_t(f) * 100 + uint64_t(i)),
              300, 340);
  }
}

TEST(EveryRoute, ExtractedPrintsGiveIdenticalResults) {
  Extracted prints;
  ASSERT_NO_FATAL_FAILURE(ExtractSynthetic(prints));
  const std::vector<ma::PreparedTemplate>& set = prints.prepared;
  OnEveryRoute([&] {
    int passes = 0;
    ExpectSame(set, {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {2, 256}, {4, 256}}, "prints", passes);
    // Genuine pairs pass at least on the lenient levels, so the candidate,
    // second-order and correlation steps were all exercised.
    EXPECT_GT(passes, int(set.size()) * 10);
  });
}

// Minutia sets and transformed, jittered, thinned copies of them: rotations
// up to and beyond the rotation tolerances, shifts near the translation
// limit, crowded and sparse sets (fewer neighbours than the usual fifteen).
TEST_P(MatchSpeed, TransformedMinutiaSetsGiveIdenticalResults) {
  std::mt19937 rng(20261212);
  auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  std::vector<ma::PreparedTemplate> set;
  const int sizes[] = {4, 9, 18, 30, 45, 70};
  for (int base = 0; base < 6; ++base) {
    const int n = sizes[base];
    const double spread = base == 4 ? 90 : 250;  // one crowded set
    std::vector<ma::TemplateEntry> entries;
    for (int k = 0; k < n; ++k) {
      ma::TemplateEntry e;
      e.x = int16_t(30 + uni(0, spread));
      e.y = int16_t(30 + uni(0, spread));
      e.kind = uint8_t(1 + (k % 3 == 0));
      e.direction = float(uni(-3.14159, 3.14159));
      e.code = ma::DirectionCode(e.direction);
      entries.push_back(e);
    }
    ma::TemplateView v;
    v.hasHeader = true;
    v.entries = entries;
    set.push_back(Prepare(v));
    // Rotation, share dropped, position and direction jitter. Heavy
    // thinning with little jitter gives few but cheap neighbour matches,
    // the cases closest to the candidate thresholds.
    const struct {
      double rot, drop, jitter;
    } variants[] = {{0.3, 0.15, 2}, {0.79, 0.5, 0.4}, {1.2, 0.6, 0.2}, {0.05, 0.7, 0}};
    for (const auto& [rot, drop, jitter] : variants) {
      ma::TemplateView c = v;
      c.entries.clear();
      const double dx = uni(-190, 190) * (rot > 1 ? 1 : 0.3), dy = uni(-40, 40);
      for (const ma::TemplateEntry& e : entries) {
        if (uni(0, 1) < drop) continue;
        ma::TemplateEntry m = e;
        const double x = e.x - 150, y = e.y - 150;
        m.x = int16_t(std::lround(150 + x * std::cos(rot) - y * std::sin(rot) + dx + uni(-jitter, jitter)));
        m.y = int16_t(std::lround(150 + x * std::sin(rot) + y * std::cos(rot) + dy + uni(-jitter, jitter)));
        m.direction = float(ma::WrapAngle(e.direction + rot + uni(-0.02, 0.02) * jitter));
        m.code = ma::DirectionCode(m.direction);
        c.entries.push_back(m);
      }
      for (int k = 0; k < n / 8; ++k) {
        ma::TemplateEntry e;
        e.x = int16_t(uni(10, 300));
        e.y = int16_t(uni(10, 300));
        e.kind = 1;
        e.direction = float(uni(-3.14, 3.14));
        e.code = ma::DirectionCode(e.direction);
        c.entries.push_back(e);
      }
      set.push_back(Prepare(c));
    }
  }
  int passes = 0;
  ExpectSame(set, {{1, 0}, {3, 0}, {5, 0}, {4, 256}}, "sets", passes);
  EXPECT_GT(passes, 0);
}

// Golden digests: the template bytes, and the score and whole result block
// of every ordered pair at every level (prepared templates, and stored bytes
// through Verify), as recorded before the matcher was split into its
// concepts. Every route must reproduce them; a change meant to alter
// results records new digests in the same commit and says why.
uint64_t Fnv(const void* data, size_t size, uint64_t h) {
  const auto* b = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) h = (h ^ b[i]) * 1099511628211ull;
  return h;
}

uint64_t Digest(const Extracted& prints) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < prints.raw.size(); ++i) {
    h = Fnv(prints.raw[i].data(), prints.raw[i].size(), h);
    h = Fnv(&prints.counts[i], sizeof prints.counts[i], h);
  }
  const std::vector<ma::PreparedTemplate>& set = prints.prepared;
  for (int level = 1; level <= 5; ++level) {
    ma::SetSecurityLevel(level);
    for (size_t i = 0; i < set.size(); ++i) {
      ma::LoadReference(set[i]);
      for (size_t j = 0; j < set.size(); ++j) {
        const int score = ma::MatchAgainstReference(set[j]);
        h = Fnv(&score, sizeof score, h);
        h = Fnv(&ma::Result(), sizeof(ma::MatchResult), h);
      }
      const size_t j = (i + 1) % set.size();
      const int score = ma::Verify(prints.raw[i].data(), prints.raw[i].size(), prints.counts[i],
                                   prints.raw[j].data(), prints.raw[j].size(), prints.counts[j]);
      h = Fnv(&score, sizeof score, h);
      h = Fnv(&ma::Result(), sizeof(ma::MatchResult), h);
    }
  }
  return h;
}

TEST(EveryRoute, SyntheticPrintsGiveTheGoldenDigest) {
  Extracted prints;
  ASSERT_NO_FATAL_FAILURE(ExtractSynthetic(prints));
  OnEveryRoute([&] { EXPECT_EQ(Digest(prints), 16186338582078652192ull); });
}

// The .pgm images of a shared set in name order (file names
// <finger>_<impression>); empty with *why set when the set is missing.
std::vector<std::string> SetImages(const char* name, std::string* why) {
  const std::string dir = fmtest::FingerprintSet(name, why);
  std::vector<std::string> files;
  if (dir.empty()) return files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".pgm") == 0) files.push_back(dir + "/" + n);
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) *why = std::string("the set ") + name + " holds no images";
  return files;
}

// The first sixteen images (by name) of each shared set.
TEST(EveryRoute, RealPrintsGiveTheGoldenDigest) {
  Extracted prints;
  for (const char* name : {"fvc2002-db1b", "swipe-16x8"}) {
    std::string why;
    std::vector<std::string> files = SetImages(name, &why);
    if (files.empty()) GTEST_SKIP() << "needs the real fingerprint images: " << why;
    if (files.size() < 16) GTEST_SKIP() << "the set " << name << " holds fewer than sixteen images";
    files.resize(16);
    for (const std::string& f : files) {
      ma::GreyImage img;
      ASSERT_TRUE(ma::ReadPgm(f, img)) << f;
      ASSERT_NO_FATAL_FAILURE(prints.Add(img.pixels, img.width, img.height)) << f;
    }
  }
  OnEveryRoute([&] { EXPECT_EQ(Digest(prints), 4159074740854900199ull); });
}

// Golden digests of the paths the digests above leave out, recorded before
// the matcher's speed work: the reduction's bytes, every prepared field,
// verification from stored bytes over genuine and impostor pairs at every
// level with the result lines of every form, and one-to-many over prepared
// copies (turned, shifted, jittered, thinned) with the level changing from
// one reference to the next and the enrolment's pair limit.
struct Source {
  std::vector<uint8_t> bytes;  // packed library template
  int count = 0;
  int finger = 0;
};

Source FromImage(std::vector<uint8_t> px, int w, int h, int finger) {
  Source s;
  s.finger = finger;
  ma::ProcessImage(px.data(), px.size(), w, h, s.bytes, s.count, nullptr, 0, true);
  return s;
}

ma::PreparedTemplate Prepare(const Source& s) {
  ma::TemplateView v;
  ma::ReadTemplate(s.bytes.data(), s.bytes.size(), s.count, v);
  return Prepare(v);
}

template <typename T>
void Add(uint64_t& h, T v) {
  h = Fnv(&v, sizeof v, h);
}

// The fields a prepared minutia stands for (not its layout or padding).
void AddPrepared(uint64_t& h, const ma::PreparedTemplate& p) {
  h = Fnv(p.header, sizeof p.header, h);
  Add(h, p.anyAttribute);
  Add(h, uint32_t(p.minutiae.size()));
  for (const ma::MatchMinutia& m : p.minutiae) {
    Add(h, m.x), Add(h, m.y), Add(h, m.kind), Add(h, m.attribute), Add(h, m.code), Add(h, m.direction);
    Add(h, m.ncount), Add(h, m.state), Add(h, m.sectorRun), Add(h, m.nscore), Add(h, m.weight);
    for (int k = 0; k < m.ncount; ++k)
      Add(h, m.nb[k].rel), Add(h, m.nb[k].adiff), Add(h, m.nb[k].dist), Add(h, m.nb[k].index);
  }
}

void AddOutcome(uint64_t& h, int score) {
  const ma::MatchResult& r = ma::Result();
  Add(h, score);
  Add(h, r.count);
  for (int k = 0; k < std::clamp(r.count, 0, ma::kMaxPairs); ++k) {
    const ma::PairRecord& q = r.pairs[k];
    Add(h, q.rx), Add(h, q.ry), Add(h, q.px), Add(h, q.py), Add(h, q.cost), Add(h, q.angle);
  }
  Add(h, r.score), Add(h, r.meanCost), Add(h, r.rotation), Add(h, r.xoff), Add(h, r.yoff);
  Add(h, r.angleCorr), Add(h, r.distCorr), Add(h, r.pass), Add(h, r.matches), Add(h, r.altRotation);
  Add(h, r.deviation);
}

// Copies of the sources turned about their centroid, shifted, jittered and
// thinned, as the one-to-many benchmark makes them.
std::vector<Source> Derive(const std::vector<Source>& src, size_t total) {
  std::mt19937 rng(20261212);
  std::vector<Source> out;
  for (size_t k = 0; out.size() < total && k < total * 4; ++k) {
    const Source& s = src[k % src.size()];
    ma::TemplateView v;
    if (ma::ReadTemplate(s.bytes.data(), s.bytes.size(), -1, v) <= 0) continue;
    std::vector<ma::TemplateEntry> entries = ma::testing::DistortedEntries(v, rng);
    if (entries.size() < 5) continue;
    out.push_back(Source{ma::WriteTemplate(v.header, 1, entries), int(entries.size()), s.finger});
  }
  return out;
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

uint64_t StoredAndManyDigest(const std::vector<Source>& sources,
                             const std::vector<std::pair<int, int>>& pairs,
                             const std::vector<Source>& derived, size_t refStep) {
  ma::LoadDefaults();
  ma::StartMatcher();
  uint64_t h = 0xCBF29CE484222325ull;
  for (const Source& s : sources) {
    Add(h, s.count);
    h = Fnv(s.bytes.data(), s.bytes.size(), h);
    std::vector<uint8_t> reduced = s.bytes;
    Add(h, ma::ReduceTemplate(reduced.data(), reduced.size(), s.count));
    h = Fnv(reduced.data(), reduced.size(), h);
  }
  std::vector<ma::PreparedTemplate> prepared, many;
  for (const Source& s : sources) prepared.push_back(Prepare(s));
  for (const ma::PreparedTemplate& p : prepared) AddPrepared(h, p);
  for (const Source& s : derived) many.push_back(Prepare(s));
  for (const ma::PreparedTemplate& p : many) AddPrepared(h, p);
  for (int level = 1; level <= 5; ++level) {
    ma::SetSecurityLevel(level);
    if (level == 3) ::testing::internal::CaptureStdout();
    for (size_t k = size_t(level - 1); k < pairs.size(); k += 5) {
      const Source& a = sources[size_t(pairs[k].first)];
      const Source& b = sources[size_t(pairs[k].second)];
      if (level == 3) ma::GetParams().p112 = int(k / 5 % 4);
      AddOutcome(
          h, ma::Verify(a.bytes.data(), a.bytes.size(), a.count, b.bytes.data(), b.bytes.size(), b.count));
    }
    if (level == 3) {
      ma::GetParams().p112 = 0;
      const std::string lines = ::testing::internal::GetCapturedStdout();
      Add(h, uint64_t(lines.size()));
      h = Fnv(lines.data(), lines.size(), h);
    }
  }
  for (size_t r = 0; r < prepared.size(); r += refStep) {
    ma::SetSecurityLevel(1 + int(r / refStep % 5));
    if (r + refStep >= prepared.size()) ma::GetParams().maximumScore = 256;
    ma::LoadReference(prepared[r]);
    for (const ma::PreparedTemplate& p : many) AddOutcome(h, ma::MatchAgainstReference(p));
  }
  ma::LoadDefaults();
  ma::StartMatcher();
  return h;
}

TEST(EveryRoute, SyntheticPrintsThroughStoredBytesAndOneToManyGiveTheGoldenDigest) {
  std::vector<Source> sources;
  for (int f = 1; f <= 6; ++f) {
    const fpgen::Finger finger = fpgen::MakeFinger(uint64_t(f), 300, 340, 7.0);
    for (int i = 0; i < 4; ++i)
      sources.push_back(FromImage(
          fpgen::Render(finger, fpgen::MakeImpression(uint64_t(f), i), uint64_t(f) * 100 + uint64_t(i)), 300,
          340, f));
  }
  const std::vector<std::pair<int, int>> pairs = Pairs(sources, true);
  const std::vector<Source> derived = Derive(sources, 240);
  OnEveryRoute([&] { EXPECT_EQ(StoredAndManyDigest(sources, pairs, derived, 3), 0xa2ca11b284d68d5cull); });
}

// Every image of both shared sets.
TEST(EveryRoute, RealPrintsThroughStoredBytesAndOneToManyGiveTheGoldenDigest) {
  std::vector<Source> sources;
  int fingerBase = 0;
  for (const char* name : {"fvc2002-db1b", "swipe-16x8"}) {
    std::string why;
    const std::vector<std::string> files = SetImages(name, &why);
    if (files.empty()) GTEST_SKIP() << "needs the real fingerprint images: " << why;
    int top = 0;
    for (const std::string& f : files) {
      ma::GreyImage img;
      ASSERT_TRUE(ma::ReadPgm(f, img)) << f;
      const int finger = fingerBase + std::atoi(f.substr(f.rfind('/') + 1).c_str());
      top = std::max(top, finger);
      sources.push_back(FromImage(img.pixels, img.width, img.height, finger));
    }
    fingerBase = top;
  }
  const std::vector<std::pair<int, int>> pairs = Pairs(sources, false);
  const std::vector<Source> derived = Derive(sources, 400);
  OnEveryRoute([&] { EXPECT_EQ(StoredAndManyDigest(sources, pairs, derived, 8), 0xa6440481ba50e437ull); });
}

// The stored-bytes route prepares both sides itself.
TEST(EveryRoute, VerifyFromBytesGivesIdenticalResults) {
  std::vector<std::vector<uint8_t>> raw;
  std::vector<int> counts;
  for (int f = 1; f <= 3; ++f) {
    const fpgen::Finger finger = fpgen::MakeFinger(uint64_t(f) + 10, 300, 340, 7.0);
    for (int i = 0; i < 2; ++i) {
      std::vector<uint8_t> px =
          fpgen::Render(finger, fpgen::MakeImpression(uint64_t(f) + 10, i), uint64_t(f) + uint64_t(i));
      std::vector<uint8_t> t;
      int count = 0;
      ASSERT_GE(ma::ProcessImage(px.data(), px.size(), 300, 340, t, count, nullptr, 0, true), 0);
      raw.push_back(t);
      counts.push_back(count);
    }
  }
  OnEveryRoute([&] {
    ma::SetSecurityLevel(2);
    for (size_t i = 0; i < raw.size(); ++i)
      for (size_t j = 0; j < raw.size(); ++j) {
        Outcome o[2];
        for (int plain = 0; plain < 2; ++plain) {
          ma::UsePlainMatching(plain == 1);
          o[plain].score =
              ma::Verify(raw[i].data(), raw[i].size(), counts[i], raw[j].data(), raw[j].size(), counts[j]);
          std::memcpy(&o[plain].block, &ma::Result(), sizeof o[plain].block);
        }
        ma::UsePlainMatching(false);
        EXPECT_EQ(o[0].score, o[1].score) << i << "," << j;
        EXPECT_TRUE(fmtest::SameBytes(&o[0].block, &o[1].block, sizeof o[0].block)) << i << "," << j;
      }
  });
}

// Preparation takes its shortcuts (approximate arc tangent settled only away
// from rounding and wrap edges, tables, reused first-pass geometry) unless
// plain matching is on. Every prepared field must come out the same: over
// extracted prints and over dense, sparse, coincident and half-turn sets,
// both for matching and for the reduction's first pass, and on every route
// a context can take.
bool SamePrepared(const ma::MatchMinutia& a, const ma::MatchMinutia& b) {
  if (a.x != b.x || a.y != b.y || a.kind != b.kind || a.attribute != b.attribute || a.code != b.code ||
      !fmtest::SameBytes(&a.direction, &b.direction, 4) || a.ncount != b.ncount || a.state != b.state ||
      a.sectorRun != b.sectorRun || !fmtest::SameBytes(&a.nscore, &b.nscore, 4) ||
      !fmtest::SameBytes(&a.weight, &b.weight, 4))
    return false;
  for (int k = 0; k < ma::kMaxNeighRoom; ++k)
    if (a.nb[k].rel != b.nb[k].rel || a.nb[k].adiff != b.nb[k].adiff || a.nb[k].dist != b.nb[k].dist ||
        a.nb[k].index != b.nb[k].index)
      return false;
  return !std::memcmp(a.cell, b.cell, sizeof a.cell);
}

// A context prepares with its own route: each must give what plain
// matching does.
void ExpectSameOnEveryRoute(const std::vector<ma::TemplateEntry>& entries, const std::string& what) {
  ma::TemplateView v;
  v.entries = entries;
  ma::MatcherContext plain;
  plain.UsePlainMatching(true);
  ma::PreparedTemplate want;
  plain.PrepareTemplate(v, want);
  for (const Route& route : kRoutes) {
    ma::MatcherContext c;
    if (!c.ForceIsa(route.isa)) continue;
    ma::PreparedTemplate got;
    c.PrepareTemplate(v, got);
    ASSERT_EQ(want.minutiae.size(), got.minutiae.size());
    for (size_t i = 0; i < got.minutiae.size(); ++i)
      ASSERT_TRUE(SamePrepared(want.minutiae[i], got.minutiae[i]))
          << what << " minutia " << i << " route " << route.name;
  }
}

void ExpectSamePreparation(const std::vector<ma::TemplateEntry>& entries, const std::string& what) {
  ExpectSameOnEveryRoute(entries, what);
  const ma::PrepSettings settings[] = {{15, 145, 260}, {17, 145, 100}, {15, 60, 200}};
  for (const ma::PrepSettings& s : settings)
    for (const bool firstPassOnly : {false, true}) {
      std::vector<ma::MatchMinutia> sets[2];
      for (int plain = 0; plain < 2; ++plain) {
        ma::UsePlainMatching(plain == 1);
        ma::UnpackEntries(entries, sets[plain]);
        ma::PrepareSet(sets[plain], s, firstPassOnly);
      }
      ma::UsePlainMatching(false);
      ASSERT_EQ(sets[0].size(), sets[1].size());
      for (size_t i = 0; i < sets[0].size(); ++i)
        ASSERT_TRUE(SamePrepared(sets[0][i], sets[1][i]))
            << what << " minutia " << i << " mode " << s.mode << " radius " << s.maxRadius
            << " first pass only " << firstPassOnly;
    }
}

TEST(Preparation, ShortcutsGiveIdenticalMinutiae) {
  ma::StartMatcher();
  for (int f = 1; f <= 3; ++f) {
    const fpgen::Finger finger = fpgen::MakeFinger(uint64_t(f) + 20, 300, 340, 7.0);
    std::vector<uint8_t> px = fpgen::Render(finger, fpgen::MakeImpression(uint64_t(f) + 20, 0), uint64_t(f));
    std::vector<uint8_t> t;
    int count = 0;
    ASSERT_GE(ma::ProcessImage(px.data(), px.size(), 300, 340, t, count, nullptr, 0, true), 0);
    ma::TemplateView v;
    ASSERT_GT(ma::ReadTemplate(t.data(), t.size(), count, v), 0);
    ExpectSamePreparation(v.entries, "print " + std::to_string(f));
  }
  std::mt19937 rng(7);
  auto uni = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
  // Spread: crowded (many first-pass neighbours, the 127 cap), normal, and
  // sparse (nearly every minutia takes the wider second pass).
  const struct { int n, spread; } shapes[] = {{200, 120}, {160, 60}, {40, 300}, {25, 500}, {256, 480}};
  for (const auto& [n, spread] : shapes)
    for (int rep = 0; rep < 4; ++rep) {
      std::vector<ma::TemplateEntry> entries;
      for (int k = 0; k < n; ++k) {
        ma::TemplateEntry e;
        e.x = int16_t(10 + uni(0, spread));
        e.y = int16_t(10 + uni(0, spread));
        e.kind = uint8_t(uni(1, 2));
        e.code = int16_t(uni(-255, 255));
        e.direction = float(ma::CodeAngle(e.code));
        entries.push_back(e);
      }
      // Coincident minutiae, opposite directions (a half turn apart) and
      // neighbours straight along an axis.
      entries[1].x = entries[0].x;
      entries[1].y = entries[0].y;
      entries[2] = entries[0];
      entries[2].code = int16_t(entries[0].code > 0 ? entries[0].code - 256 : entries[0].code + 256);
      entries[2].direction = float(ma::CodeAngle(entries[2].code));
      entries[2].x = int16_t(entries[0].x + 7);
      entries[3] = entries[0];
      entries[3].y = int16_t(entries[0].y - 30);
      ExpectSamePreparation(entries, "set of " + std::to_string(n) + " over " + std::to_string(spread));
    }
  // A lattice of one direction: neighbours at mirrored places score the
  // same, and which of two equal scores is kept follows the positions.
  for (const int step : {9, 23}) {
    std::vector<ma::TemplateEntry> entries;
    for (int k = 0; k < 64; ++k) {
      ma::TemplateEntry e;
      e.x = int16_t(40 + step * (k % 8));
      e.y = int16_t(40 + step * (k / 8));
      e.kind = 1;
      e.code = 64;
      e.direction = float(ma::CodeAngle(e.code));
      entries.push_back(e);
    }
    ExpectSamePreparation(entries, "lattice of step " + std::to_string(step));
  }
  // Clusters at the ends of the position range: differences across the
  // whole range, the widest that still fit sixteen bits (corners at
  // +-16383), and beyond them (a corner at the 16-bit ends).
  for (const int corner : {16383, 32767}) {
    std::vector<ma::TemplateEntry> entries;
    for (int k = 0; k < 48; ++k) {
      const int sx = k % 2 ? 1 : -1, sy = k % 4 < 2 ? 1 : -1;
      ma::TemplateEntry e;
      e.x = int16_t(std::clamp(sx * (corner - uni(0, 120)), -32768, 32767));
      e.y = int16_t(std::clamp(sy * (corner - uni(0, 120)), -32768, 32767));
      e.kind = uint8_t(uni(1, 2));
      e.code = int16_t(uni(-255, 255));
      e.direction = float(ma::CodeAngle(e.code));
      entries.push_back(e);
    }
    ExpectSamePreparation(entries, "corners at " + std::to_string(corner));
  }
}

// Equal distances are common; their order must be the library sort's.
TEST(Preparation, NeighbourSortKeepsTheLibraryOrderOfTies) {
  std::mt19937 rng(11);
  for (int n = 2; n <= ma::kMaxNeighRoom; ++n)
    for (int rep = 0; rep < 200; ++rep) {
      std::vector<ma::Neighbour> a(size_t(n), ma::Neighbour{});
      for (int k = 0; k < n; ++k)
        a[size_t(k)] =
            ma::Neighbour{int16_t(k), int16_t(-k), int16_t(rng() % (rep % 3 == 0 ? 4 : 40)), uint8_t(k)};
      std::vector<ma::Neighbour> b = a;
      ma::Sort(a.data(), a.size(), sizeof(ma::Neighbour), [](const void* x, const void* y) {
        return static_cast<const ma::Neighbour*>(x)->dist - static_cast<const ma::Neighbour*>(y)->dist;
      });
      ma::SortNeighbours(b.data(), b.size());
      for (int k = 0; k < n; ++k)
        ASSERT_EQ(a[size_t(k)].index, b[size_t(k)].index) << "n " << n << " rep " << rep;
    }
}

// The approximation the preparation trusts away from the edges must keep
// its stated bound over every offset two minutiae can have.
TEST(Preparation, ArcTangentApproximationStaysWithinItsBound) {
  double worst = 0;
  for (int dx = -511; dx <= 511; ++dx)
    for (int dy = -511; dy <= 511; ++dy)
      if (dx || dy)
        worst = std::max(worst, std::fabs(ma::ApproxAtan2(dy, dx) - std::atan2(double(dy), double(dx))));
  EXPECT_LT(worst, ma::kApproxAtan2Error / 10);
}

INSTANTIATE_TEST_SUITE_P(Routes, MatchSpeed, ::testing::ValuesIn(kRoutes),
                         [](const ::testing::TestParamInfo<Route>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
