// Matcher contexts: each holds its own reference, result block, route and
// work room, so contexts on separate threads match at once and give what
// the same comparisons give one after the other.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "fmtest.h"
#include "matchalg/library.h"
#include "matchalg/matcher.h"
#include "matchalg/template.h"
#include "synth.h"

namespace {

struct Print {
  std::vector<uint8_t> raw;
  int count = 0;
  ma::PreparedTemplate prepared;
};

// Three synthetic fingers, two impressions each: genuine and impostor pairs.
std::vector<Print> Prints() {
  std::vector<Print> out;
  for (int f = 1; f <= 3; ++f) {
    const fpgen::Finger finger = fpgen::MakeFinger(uint64_t(f) + 40, 300, 340, 7.0);
    for (int i = 0; i < 2; ++i) {
      std::vector<uint8_t> px =
          fpgen::Render(finger, fpgen::MakeImpression(uint64_t(f) + 40, i), uint64_t(f) * 10 + uint64_t(i));
      Print p;
      EXPECT_GE(ma::ProcessImage(px.data(), px.size(), 300, 340, p.raw, p.count, nullptr, 0, true), 0);
      ma::TemplateView v;
      EXPECT_GT(ma::ReadTemplate(p.raw.data(), p.raw.size(), p.count, v), 0);
      ma::PrepareTemplate(v, p.prepared);
      out.push_back(std::move(p));
    }
  }
  return out;
}

struct Outcome {
  int score = 0;
  ma::MatchResult block;
};

// One worker's comparisons in one context: every ordered pair, from
// prepared templates and from stored bytes (which the context decodes and
// prepares in its own room).
std::vector<Outcome> Compare(ma::MatcherContext& ctx, const std::vector<Print>& prints, bool fromBytes) {
  std::vector<Outcome> out;
  for (const Print& r : prints)
    for (const Print& p : prints) {
      Outcome o;
      if (fromBytes) {
        o.score = ctx.Verify(r.raw.data(), r.raw.size(), r.count, p.raw.data(), p.raw.size(), p.count);
      } else {
        ctx.LoadReference(r.prepared);
        o.score = ctx.MatchAgainstReference(p.prepared);
      }
      std::memcpy(&o.block, &ctx.Result(), sizeof o.block);
      out.push_back(o);
    }
  return out;
}

void ExpectSame(const std::vector<Outcome>& a, const std::vector<Outcome>& b, const char* what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (size_t k = 0; k < a.size(); ++k) {
    EXPECT_EQ(a[k].score, b[k].score) << what << " comparison " << k;
    EXPECT_TRUE(fmtest::SameBytes(&a[k].block, &b[k].block, sizeof a[k].block))
        << what << " comparison " << k;
  }
}

TEST(MatcherContext, ThreadsWithTheirOwnContextsMatchAsSerialRuns) {
  ma::StartMatcher();
  ma::SetSecurityLevel(2);
  const std::vector<Print> prints = Prints();
  ASSERT_FALSE(HasFailure());
  // The default context's last result must survive the other contexts.
  ma::LoadReference(prints[0].prepared);
  const int defaultScore = ma::MatchAgainstReference(prints[1].prepared);
  ma::MatchResult defaultBlock;
  std::memcpy(&defaultBlock, &ma::Result(), sizeof defaultBlock);

  // Workers differ in entry point and route: prepared templates on the
  // best route, stored bytes on the plain route.
  auto configure = [](ma::MatcherContext& ctx, int worker) { ctx.UsePlainMatching(worker == 1); };
  std::vector<Outcome> serial[2];
  for (int w = 0; w < 2; ++w) {
    ma::MatcherContext ctx;
    configure(ctx, w);
    serial[w] = Compare(ctx, prints, w == 1);
  }
  int passes = 0;
  for (const Outcome& o : serial[0]) passes += o.score > 0;
  EXPECT_GT(passes, 0) << "no genuine pair passed: the comparison steps were not all exercised";

  std::vector<Outcome> parallel[2];
  ma::MatcherContext contexts[2];
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w)
    threads.emplace_back([&, w] {
      configure(contexts[w], w);
      parallel[w] = Compare(contexts[w], prints, w == 1);
    });
  for (std::thread& t : threads) t.join();
  ExpectSame(serial[0], parallel[0], "prepared, best route");
  ExpectSame(serial[1], parallel[1], "bytes, plain route");
  // The routes agree with each other too (both ran every ordered pair).
  ExpectSame(serial[0], serial[1], "best route against plain route");

  EXPECT_FALSE(ma::DefaultMatcherContext().PlainMatching());
  EXPECT_TRUE(fmtest::SameBytes(&defaultBlock, &ma::Result(), sizeof defaultBlock));
  EXPECT_EQ(defaultScore, ma::MatchAgainstReference(prints[1].prepared));
  ma::SetSecurityLevel(3);
}

// A context's reference stays loaded while another context loads and
// matches others; each context's route is its own.
TEST(MatcherContext, ContextsKeepTheirOwnReferenceAndRoute) {
  ma::StartMatcher();
  const std::vector<Print> prints = Prints();
  ASSERT_FALSE(HasFailure());
  ma::MatcherContext a, b;
  a.LoadReference(prints[0].prepared);
  const int first = a.MatchAgainstReference(prints[1].prepared);
  ma::MatchResult block;
  std::memcpy(&block, &a.Result(), sizeof block);
  EXPECT_TRUE(b.ForceIsa(ma::MatcherIsa::Scalar));
  b.LoadReference(prints[4].prepared);
  b.MatchAgainstReference(prints[5].prepared);
  EXPECT_TRUE(fmtest::SameBytes(&block, &a.Result(), sizeof block)) << "b's comparison changed a's result";
  EXPECT_EQ(first, a.MatchAgainstReference(prints[1].prepared));
  EXPECT_TRUE(fmtest::SameBytes(&block, &a.Result(), sizeof block));
  // An empty reference from bytes clears only this context's reference.
  EXPECT_EQ(-1, b.LoadReference(nullptr, 0, 0));
  EXPECT_EQ(0, b.MatchAgainstReference(prints[1].prepared));
  EXPECT_EQ(first, a.MatchAgainstReference(prints[1].prepared));
}

}  // namespace
