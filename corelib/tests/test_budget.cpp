// The process's receive budget: shares per peer and in all, a frame that
// waits until a share comes back, and one that gives up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ReceiveBudget.h"
#include "fmtest.h"

namespace {

using namespace std::chrono_literals;
using corelib::kReceiveBudgetPerPeer;
using corelib::kReceiveBudgetTotal;
using corelib::ReceiveShare;

constexpr uint64_t kMiB = uint64_t{1} << 20;

corelib::PeerKey Peer(uint32_t n) { return corelib::NetworkPeer(0x7F000000u | n); }

// Takes bytes for peer on a thread of its own; done tells when it has them.
struct Waiting {
  Waiting(corelib::PeerKey peer, uint64_t bytes, std::atomic<bool>* giveUp = nullptr)
      : thread([this, peer, bytes, giveUp] {
          got = share.Take(peer, bytes, [giveUp] { return giveUp && giveUp->load(); });
          done = true;
        }) {}
  ~Waiting() { thread.join(); }
  ReceiveShare share;
  std::atomic<bool> done{false};
  bool got = false;
  std::thread thread;
};

TEST(ReceiveBudget, APeerOverItsShareOrTheTotalWaitsUntilBytesComeBack) {
  ASSERT_EQ(0u, corelib::ReceiveBudgetInUse());
  // One peer: its share, then one byte more waits for it.
  ReceiveShare first;
  ASSERT_TRUE(first.Take(Peer(1), kReceiveBudgetPerPeer - kMiB, {}));
  {
    Waiting second(Peer(1), 2 * kMiB);
    // Other peers are not held up by it.
    ReceiveShare other;
    EXPECT_TRUE(other.Take(Peer(2), kReceiveBudgetPerPeer, {}));
    EXPECT_FALSE(second.done.load());
    first.Reset();
    EXPECT_TRUE(fmtest::WaitUntil([&] { return second.done.load(); }, 30s));
    EXPECT_TRUE(second.got);
  }

  // All peers: the total spent, a new peer waits too.
  std::vector<ReceiveShare> held(kReceiveBudgetTotal / (64 * kMiB));
  for (size_t i = 0; i < held.size(); ++i) ASSERT_TRUE(held[i].Take(Peer(10 + uint32_t(i)), 64 * kMiB, {}));
  {
    Waiting fresh(Peer(99), kMiB);
    held.back().Reset();
    EXPECT_TRUE(fmtest::WaitUntil([&] { return fresh.done.load(); }, 30s));
    EXPECT_TRUE(fresh.got);
  }
  held.clear();
  EXPECT_EQ(0u, corelib::ReceiveBudgetInUse());
}

TEST(ReceiveBudget, AWaitEndsWhenItGivesUpAndMoreThanAShareIsRefused) {
  ReceiveShare all;
  ASSERT_TRUE(all.Take(Peer(1), kReceiveBudgetPerPeer, {}));
  std::atomic<bool> giveUp{false};
  {
    Waiting waiting(Peer(1), kMiB, &giveUp);
    giveUp = true;
    EXPECT_TRUE(fmtest::WaitUntil([&] { return waiting.done.load(); }, 30s));
    EXPECT_FALSE(waiting.got);
    EXPECT_EQ(0u, waiting.share.Bytes());
  }
  all.Reset();
  // A frame larger than a peer's share can never be had: refused at once.
  ReceiveShare huge;
  EXPECT_FALSE(huge.Take(Peer(2), kReceiveBudgetPerPeer + 1, {}));
  EXPECT_EQ(0u, corelib::ReceiveBudgetInUse());
}

}  // namespace
