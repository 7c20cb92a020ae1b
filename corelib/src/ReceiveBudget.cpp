// The process's budget for frames being received: what each frame holds of
// it and claims in all, the counts in all and per peer, and the waits of the
// pieces that do not fit yet.
#include "ReceiveBudget.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace corelib {

namespace {

// How often a waiting frame asks whether it should give up.
constexpr auto kGiveUpPoll = std::chrono::milliseconds(20);

struct Frame {
  PeerKey peer;
  uint64_t held = 0;
  uint64_t claim = 0;
};

struct Budget {
  Budget() : Budget(GetProcessBudget()) {}
  explicit Budget(const ProcessBudget& process) : total(process.messages), perPeer(process.messagesPerPeer) {}
  // The process's figures (ProcessBudget.h).
  const uint64_t total;
  const uint64_t perPeer;
  std::mutex lock;
  std::condition_variable freed;
  uint64_t used = 0;
  std::map<PeerKey, uint64_t> byPeer;
  std::map<uint64_t, Frame> frames;
  std::atomic<uint64_t> returns{0};
};

Budget& TheBudget() {
  // Never destroyed: connections may give their shares back while the
  // process exits.
  static auto* budget = new Budget;
  return *budget;
}

// True when every frame holding a part could be finished in some order:
// one whose rest fits what is free, in all and of its peer's share, can
// finish and give its part back. Frames only ever wait for a state in which
// this holds, so the frames holding parts never all wait for each other.
bool Finishable(const Budget& b) {
  if (b.used > b.total) return false;
  uint64_t free = b.total - b.used;
  std::map<PeerKey, uint64_t> peerFree;
  for (const auto& [peer, bytes] : b.byPeer) {
    if (bytes > b.perPeer) return false;
    peerFree[peer] = b.perPeer - bytes;
  }
  std::vector<const Frame*> left;
  for (const auto& [id, f] : b.frames) left.push_back(&f);
  // Smallest rest first: with one limit that order is the best there is; the
  // passes again cover a frame its peer's share held back.
  std::sort(left.begin(), left.end(),
            [](const Frame* x, const Frame* y) { return x->claim - x->held < y->claim - y->held; });
  bool progress = true;
  while (!left.empty() && progress) {
    progress = false;
    for (auto it = left.begin(); it != left.end();) {
      const Frame& f = **it;
      const uint64_t rest = f.claim - f.held;
      uint64_t& mine = peerFree[f.peer];
      if (rest <= free && rest <= mine) {
        free += f.held;
        mine += f.held;
        it = left.erase(it);
        progress = true;
      } else {
        ++it;
      }
    }
  }
  return left.empty();
}

}  // namespace

uint64_t NewReceiveFrame() noexcept {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

bool TakeReceiveBudget(uint64_t frame, const PeerKey& peer, uint64_t bytes, uint64_t claim,
                       const std::function<bool()>& giveUp) {
  Budget& b = TheBudget();
  if (claim > b.perPeer) return false;
  if (bytes == 0) return true;
  std::unique_lock<std::mutex> g(b.lock);
  for (;;) {
    Frame& f = b.frames[frame];
    const bool fresh = f.held == 0;
    if (fresh) f.peer = peer;
    if (f.peer != peer) return false;  // a frame comes from one peer
    {
      // Tried, and kept only where every frame holding a part stays finishable.
      f.held += bytes;
      f.claim = std::max({f.claim, claim, f.held});
      uint64_t& mine = b.byPeer[peer];
      mine += bytes;
      b.used += bytes;
      if (Finishable(b)) return true;
      f.held -= bytes;
      mine -= bytes;
      b.used -= bytes;
      if (mine == 0) b.byPeer.erase(peer);
    }
    if (fresh) b.frames.erase(frame);
    g.unlock();
    const bool quit = giveUp && giveUp();
    g.lock();
    if (quit) return false;
    b.freed.wait_for(g, kGiveUpPoll);
  }
}

void GiveReceiveBudget(uint64_t frame) noexcept {
  Budget& b = TheBudget();
  {
    std::lock_guard<std::mutex> g(b.lock);
    auto it = b.frames.find(frame);
    if (it == b.frames.end()) return;
    const Frame& f = it->second;
    auto peer = b.byPeer.find(f.peer);
    if (peer != b.byPeer.end()) {
      peer->second -= std::min(f.held, peer->second);
      if (peer->second == 0) b.byPeer.erase(peer);
    }
    b.used -= std::min(f.held, b.used);
    b.frames.erase(it);
    b.returns.fetch_add(1, std::memory_order_relaxed);
  }
  b.freed.notify_all();
}

uint64_t ReceiveBudgetInUse() noexcept {
  Budget& b = TheBudget();
  std::lock_guard<std::mutex> g(b.lock);
  return b.used;
}

uint64_t ReceiveBudgetReturns() noexcept { return TheBudget().returns.load(std::memory_order_relaxed); }

}  // namespace corelib
