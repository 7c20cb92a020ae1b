#include "CopyCheck.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Trace.h"
#include "matchalg/matcher.h"
#include "matchalg/stored.h"

TRACE_MODULE("TokenServer");

namespace tokensrv {

namespace {

constexpr int kCopySecurityLevel = 3;

// A matcher context works out its tables and grows its buffers at its first
// comparison, some 0.2 ms, more than a comparison itself: contexts are kept
// for later checks, one for each check running at once, up to a few (about
// 120 KB each); a burst beyond that frees what it made.
constexpr size_t kKeptMatchers = 8;

class PooledMatcher {
 public:
  PooledMatcher() {
    {
      std::lock_guard<std::mutex> g(gLock);
      if (!gFree.empty()) {
        mContext = std::move(gFree.back());
        gFree.pop_back();
        return;
      }
    }
    mContext = std::make_unique<ma::MatcherContext>();
  }
  ~PooledMatcher() {
    std::lock_guard<std::mutex> g(gLock);
    if (gFree.size() < kKeptMatchers) gFree.push_back(std::move(mContext));
  }
  PooledMatcher(const PooledMatcher&) = delete;
  PooledMatcher& operator=(const PooledMatcher&) = delete;
  ma::MatcherContext& operator*() const { return *mContext; }

 private:
  static inline std::mutex gLock;
  static inline std::vector<std::unique_ptr<ma::MatcherContext>> gFree;
  std::unique_ptr<ma::MatcherContext> mContext;
};

void StartOnce() {
  static std::once_flag started;
  std::call_once(started, [] {
    ma::StartMatcher();
    ma::SetSecurityLevel(kCopySecurityLevel);
  });
}

// The parsed probe against reference, on matcher.
CopyComparison Compare(ma::MatcherContext& matcher, const Binary& reference, const Binary& p, int pn) {
  CopyComparison out;
  Binary r;
  const int rn = ma::ParseStoredTemplate(reference, r);
  if (rn == 0 || pn == 0) return out;
  out.passed = matcher.Verify(r.GetData(), r.GetSize(), rn, p.GetData(), p.GetSize(), pn) > 0;
  const ma::MatchResult& res = matcher.Result();
  out.compared = true;
  out.meanCost = res.meanCost;
  return out;
}

}  // namespace

CopyComparison CompareForCopy(const Binary& reference, const Binary& probe) {
  StartOnce();
  Binary p;
  const int pn = ma::ParseStoredTemplate(probe, p);
  const PooledMatcher pooled;
  return Compare(*pooled, reference, p, pn);
}

bool IsStoredCopy(const FacePtr<ZerEd::TemplateSet>& set, const Binary& probe) {
  StartOnce();
  Binary p;
  const int pn = ma::ParseStoredTemplate(probe, p);
  const PooledMatcher pooled;
  for (uint32_t id = set->GetFirstId(); id != 0; id = set->GetNextId()) {
    const Binary reference = set->GetTemplateData(id);
    if (reference == probe) return true;
    const CopyComparison c = Compare(*pooled, reference, p, pn);
    // A template the matcher cannot read matched nothing either.
    if (!c.compared) TRACE(2, "Verify: stored template %u not compared", id);
    if (c.passed && c.meanCost < kCopyMeanCost) return true;
  }
  return false;
}

}  // namespace tokensrv
