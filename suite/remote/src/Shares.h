#pragma once
// The shares of the serving threads (the conversations served at once) that
// one caller may hold, as a database server keeps connections for its
// administrator: a caller that proved no account (by its address, an IPv6
// one by its /64), a proved account (whatever its addresses and
// connections), and the process in all, with a reserve only an
// administrator reaches. The rule alone, with no state: the remote manager
// counts, this says whether one more may begin.
#include <algorithm>
#include <cstdint>

namespace remote {

// Live conversations (worker threads) of one connection.
constexpr uint32_t kMaxConversationsPerConnection = 32;
// Of one account or address at most, whatever the process's threads.
constexpr uint32_t kMaxConversationsPerPeer = 128;
// A network peer that proved no account yet (a connection of it, its
// address) gets a few: before its proof a client needs one or two.
constexpr uint32_t kMaxConversationsPerUnprovedConnection = 4;
constexpr uint32_t kMaxConversationsPerUnprovedPeer = 8;
// One account's share of the process's threads, and one address's: a
// quarter, so that one caller from any number of connections leaves the
// others theirs.
constexpr uint32_t kAccountShareOf = 4;
// Kept for administrators alone (root or the process's own account on this
// machine, a proved administrator of a network server): an eighth.
constexpr uint32_t kAdministratorReserveOf = 8;
// A call of a network peer that proved no account ends its connection when
// it is still under way after this long: no call before a proof takes
// longer (a refused proof waits 10 s at most behind others).
constexpr uint32_t kUnprovedCallMs = 30000;

// Where the caller of a new conversation stands.
enum class Standing {
  kUnproved,  // a network peer that proved no account yet
  kAccount,   // a proved network account, or another local account
  kReserved,  // an administrator, or a peer this process connected to
};

// What is under way as a new conversation would begin.
struct ConversationLoad {
  uint32_t connection = 0;         // conversations of its connection
  uint32_t address = 0;            // of its address (a local account's: its account's)
  uint32_t account = 0;            // of its proved or local account
  uint32_t unprovedOfAddress = 0;  // unproved ones of its address
  uint32_t unprovedAddresses = 0;  // addresses holding unproved ones, its own counted
  uint32_t unproved = 0;           // unproved ones in all
  uint32_t all = 0;                // in the process
};

// The bound a new conversation would pass, and whose it is (empty: none).
struct ConversationRefusal {
  uint32_t bound = 0;
  const char* whose = nullptr;
  explicit operator bool() const { return whose != nullptr; }
};

// The threads only an administrator may take, of the process's threads.
constexpr uint32_t AdministratorReserve(uint32_t threads) {
  return std::min(threads, std::max<uint32_t>(1, threads / kAdministratorReserveOf));
}
// One account's (and one address's) share of the process's threads.
constexpr uint32_t AccountShare(uint32_t threads) {
  return std::clamp<uint32_t>(threads / kAccountShareOf, 1, kMaxConversationsPerPeer);
}
// One address's share of the unproved conversations, while addresses (its
// own counted) hold some: divided among them and one more, so that an
// address that comes now finds a conversation free however many spin in a
// loop, as long as fewer addresses than threads do; those that held more
// while there were fewer take no more until they are within it.
constexpr uint32_t UnprovedAddressShare(uint32_t unprovedThreads, uint32_t addresses) {
  return std::clamp<uint32_t>(unprovedThreads / (addresses + 1), 1, kMaxConversationsPerUnprovedPeer);
}
// Whether a new conversation of a caller standing so may begin.
ConversationRefusal RefuseConversation(Standing standing, const ConversationLoad& load, uint32_t threads,
                                       uint32_t unprovedThreads);

}  // namespace remote
