// The process's budget: the open-file limit's division among its own needs
// and its peers' shares; the receive budget's shares per peer and in all, a
// frame that waits until a share comes back, and one that gives up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ProcessBudget.h"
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

// Whatever the limit, and whether the process also serves its local socket,
// what its own needs, its serving threads' waits, its local and its network
// connections may hold together fits the open-file limit: a process that
// serves both is never promised more descriptors than it has (at 1,024 the
// network's 896 and the threads' 255 once did not fit).
TEST(ProcessBudget, TheSharesOfDescriptorsFitTheOpenFileLimit) {
  struct Case {
    uint32_t openFiles;
    bool servesLocal;
    uint32_t connections;  // 0: not checked
  } cases[] = {
      {1024, false, 641},  {1024, true, 385}, {4096, false, 1024}, {4096, true, 1024},
      {65536, true, 1024}, {400, true, 0},    {512, false, 0},     {UINT32_MAX, true, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.openFiles << (c.servesLocal ? " serving locally" : ""));
    const corelib::DescriptorBudget b = corelib::DescriptorsAt(c.openFiles, 0, c.servesLocal);
    const uint64_t held = uint64_t{corelib::kDescriptorSpare} +
                          uint64_t{b.threads} * corelib::kDescriptorsPerThread +
                          (c.servesLocal ? b.localConnections : 0) + b.connections;
    EXPECT_LE(held, c.openFiles);
    EXPECT_GE(b.connections, 1u);
    EXPECT_LT(b.unprovedThreads, b.threads) << "threads kept for proved and local callers";
    EXPECT_LT(b.connectionReserve, b.connections);
    if (c.connections != 0) {
      EXPECT_EQ(c.connections, b.connections);
    }
  }
  // A test's configured total lowers the connections only.
  EXPECT_EQ(64u, corelib::DescriptorsAt(1024, 64).connections);
  EXPECT_EQ(corelib::DescriptorsAt(1024).threads, corelib::DescriptorsAt(1024, 64).threads);
}

}  // namespace
