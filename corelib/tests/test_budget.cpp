// The process's receive budget: shares per peer and in all, a frame that
// waits until a share comes back, and one that gives up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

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

// Frames that grow as their bytes come, more of them than their peer's share
// holds whole: each piece waits until every frame holding a part can still
// finish, so they all do, instead of each holding a part and waiting for the
// others for ever.
TEST(ReceiveBudget, FramesGrowingTogetherPastTheirPeersShareAllFinish) {
  constexpr uint64_t kClaim = 30 * kMiB;
  constexpr int kFrames = 5;  // 150 MiB claimed against an 80 MiB share
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::atomic<int> finished{0};
  std::atomic<uint64_t> most{0};
  std::vector<std::thread> frames;
  for (int i = 0; i < kFrames; ++i) {
    frames.emplace_back([&] {
      ReceiveShare share;
      for (uint64_t got = 0; got < kClaim; got += kMiB) {
        if (!share.Grow(Peer(7), kMiB, kClaim, [&] { return std::chrono::steady_clock::now() > deadline; }))
          return;
        uint64_t seen = most.load();
        const uint64_t now = corelib::ReceiveBudgetInUse();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
      }
      ++finished;
    });
  }
  for (std::thread& t : frames) t.join();
  EXPECT_EQ(kFrames, finished.load());
  EXPECT_LE(most.load(), kReceiveBudgetPerPeer);
  EXPECT_EQ(0u, corelib::ReceiveBudgetInUse());
}

}  // namespace
