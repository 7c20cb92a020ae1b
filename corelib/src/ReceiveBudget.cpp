// The process's budget for frames being received: a count in all and per
// peer, and the waits of the frames that do not fit yet.
#include "ReceiveBudget.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace corelib {

namespace {

// How often a waiting frame asks whether it should give up.
constexpr auto kGiveUpPoll = std::chrono::milliseconds(20);

struct Budget {
  std::mutex lock;
  std::condition_variable freed;
  uint64_t used = 0;
  std::map<PeerKey, uint64_t> byPeer;
};

Budget& TheBudget() {
  // Never destroyed: connections may give their shares back while the
  // process exits.
  static auto* budget = new Budget;
  return *budget;
}

}  // namespace

bool TakeReceiveBudget(const PeerKey& peer, uint64_t bytes, const std::function<bool()>& giveUp) {
  static_assert(kReceiveBudgetPerPeer <= kReceiveBudgetTotal);
  if (bytes > kReceiveBudgetPerPeer) return false;
  Budget& b = TheBudget();
  std::unique_lock<std::mutex> g(b.lock);
  for (;;) {
    uint64_t& mine = b.byPeer[peer];
    if (b.used + bytes <= kReceiveBudgetTotal && mine + bytes <= kReceiveBudgetPerPeer) {
      mine += bytes;
      b.used += bytes;
      return true;
    }
    if (mine == 0) b.byPeer.erase(peer);
    g.unlock();
    const bool quit = giveUp && giveUp();
    g.lock();
    if (quit) return false;
    b.freed.wait_for(g, kGiveUpPoll);
  }
}

void GiveReceiveBudget(const PeerKey& peer, uint64_t bytes) noexcept {
  Budget& b = TheBudget();
  {
    std::lock_guard<std::mutex> g(b.lock);
    auto it = b.byPeer.find(peer);
    if (it == b.byPeer.end()) return;
    const uint64_t back = std::min(bytes, it->second);
    it->second -= back;
    b.used -= std::min(back, b.used);
    if (it->second == 0) b.byPeer.erase(it);
  }
  b.freed.notify_all();
}

uint64_t ReceiveBudgetInUse() noexcept {
  Budget& b = TheBudget();
  std::lock_guard<std::mutex> g(b.lock);
  return b.used;
}

}  // namespace corelib
