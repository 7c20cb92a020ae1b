// The process's budget: figures derived from its open-file limit and its
// memory figure.
#include "ProcessBudget.h"

#include <sys/resource.h>
#include <algorithm>
#include <atomic>
#include "RemoteManager.h"
#include "plat/regkey.h"

namespace corelib {

namespace {

// Gathers the process's limits into one ProcessBudget from the open-file limit, a registry setting
// and two process-wide flags. The flags start false and are only ever raised here, so
// GetProcessBudget shows them in calls made after that. It works out its figures anew on each
// call, except the message budget, which is fixed at first use.
std::atomic<bool> gPeersProve{false};
std::atomic<bool> gServesLocal{false};

uint64_t MessageBudget() {
  // Read once: frames under way keep the figure they were counted by.
  static const uint64_t bytes = [] {
    plat::RegKey key;
    uint32_t mib = 0;
    // A missing key, an unreadable value and a stored 0 all lead to the default.
    if (key.Open(plat::HKEY_LOCAL_MACHINE, kRemoteBoundsKey, plat::KEY_READ) != 0 ||
        key.ReadDword("MessageBudget", &mib) != 0 || mib == 0)
      mib = kDefaultMessageBudgetMiB;
    constexpr uint64_t kMiB = uint64_t{1} << 20;
    // The product is 64-bit: 4096 MiB is 2^32 bytes, which 32 bits could not hold.
    return mib * kMiB;
  }();
  return bytes;
}

}  // namespace

uint32_t OpenFileLimit() {
  rlimit limit{};
  // A failed query is treated like no limit.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT32_MAX;
  // Clamped before narrowing, as a limit of 2^32 would otherwise become 0.
  return uint32_t(std::min<rlim_t>(limit.rlim_cur, UINT32_MAX));
}

ProcessBudget GetProcessBudget(uint32_t configuredConnections) {
  ProcessBudget b{};
  static_cast<DescriptorBudget&>(b) =
      DescriptorsAt(OpenFileLimit(), configuredConnections, gServesLocal.load());
  b.messages = MessageBudget();
  // Keeps one peer's share from exceeding a small configured total.
  b.messagesPerPeer = std::min(b.messages, kMessageBudgetPerPeer);
  b.peersProve = gPeersProve.load();
  b.unprovedMessage = kUnprovedMessageBytes;
  b.unprovedObjects = kUnprovedObjects;
  return b;
}

void PeersProveAccounts() { gPeersProve = true; }

void ServesLocalPeers() { gServesLocal = true; }

}  // namespace corelib
