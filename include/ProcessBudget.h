#pragma once
// What all peers of one process together may hold, in one place, as a
// database server holds its connections with a reserve for its
// administrator. The open-file limit is divided once: descriptors kept for
// the process's own calls and files, the serving threads' waits, the local
// connections of a process that serves them, and the network connections
// it accepts, so that all of them together fit the limit. The bytes of the
// messages under way come from a memory figure a service can set. The
// shares per peer (ReceiveBudget.h, the caps on connections, the objects a
// connection holds) are slices of these.
#include <algorithm>
#include <cstdint>
#include "CoreApi.h"

namespace corelib {

// Descriptors kept for the process's own calls, files and plug-ins: no
// peer's share takes them.
constexpr uint32_t kDescriptorSpare = 128;
// Each serving thread holds descriptors for its waits: its queue's event,
// its interrupt event and the event of its end. The threads together take
// at most a quarter of the open-file limit for them; of the threads, a
// quarter is kept from unproved peers: together they never hold it. (The
// remote manager divides them further: a quarter an account or address,
// an eighth kept for administrators.)
constexpr uint32_t kDescriptorsPerThread = 3;
constexpr uint32_t kThreadDescriptorShare = 4;  // 1/4 of the limit
constexpr uint32_t kReservedThreadShare = 4;    // 1/4 of the threads
constexpr uint32_t kMinServingThreads = 4;
// (and so the conversations served at once in the whole process)
constexpr uint32_t kMaxServingThreads = 1024;
// A process serving its local socket ("kvserver") holds at most a quarter
// of the limit in those connections (each a descriptor and a reader
// thread); one user's processes at most kMaxLocalConnectionsPerUser of them.
constexpr uint32_t kLocalConnectionShare = 4;  // 1/4 of the limit
constexpr uint32_t kMaxLocalConnections = 1024;
constexpr uint32_t kMaxLocalConnectionsPerUser = 128;
// Accepted network connections at most, whatever the open-file limit.
constexpr uint32_t kMaxNetworkConnections = 1024;
// The last places of kMaxNetworkConnections go only to addresses with no
// connection open (as large a part of a smaller total).
constexpr uint32_t kNewAddressReserve = 64;
// Bytes of messages under way in all, unless a service sets its own figure
// (HKLM kRemoteBoundsKey, DWORD "MessageBudget", in MiB, read once).
constexpr uint32_t kDefaultMessageBudgetMiB = 256;
// A peer's share of them: one message of the largest size a connection
// accepts fits.
constexpr uint64_t kMessageBudgetPerPeer = uint64_t{80} << 20;
// Before a network peer of a process whose peers prove accounts has proved
// one: its largest message (the version message, class creation, an NTLM
// or password proof, a finger's template all fit with room to spare) and
// the objects it may hold on one connection (the two factories, the token
// server's 16 unproved passports of one address, the administration).
constexpr uint32_t kUnprovedMessageBytes = 64u << 10;
// After the proof the remote manager's own bound holds (4,096 objects).
constexpr uint32_t kUnprovedObjects = 32;

// The open-file limit's division among the process's own needs and its
// peers' shares.
struct DescriptorBudget {
  uint32_t openFiles;          // the open-file limit
  uint32_t threads;            // serving threads: live conversations and idle workers
  uint32_t unprovedThreads;    // of them, the most unproved peers hold together
  uint32_t localConnections;   // local connections, where the process serves them
  uint32_t connections;        // accepted network connections in all: what is left
  uint32_t connectionReserve;  // of them, kept for addresses holding none
};

// The division at an open-file limit of openFiles; configuredConnections
// lowers the network connections (a test's, 0: none); servesLocal: the
// process serves its local socket, whose connections then come first.
constexpr DescriptorBudget DescriptorsAt(uint32_t openFiles, uint32_t configuredConnections = 0,
                                         bool servesLocal = false) {
  DescriptorBudget b{};
  b.openFiles = openFiles;
  const uint64_t limit = openFiles;
  b.threads = uint32_t(std::clamp<uint64_t>(limit / kThreadDescriptorShare / kDescriptorsPerThread,
                                            kMinServingThreads, kMaxServingThreads));
  b.unprovedThreads = b.threads - std::max<uint32_t>(1, b.threads / kReservedThreadShare);
  b.localConnections = uint32_t(std::clamp<uint64_t>(limit / kLocalConnectionShare, 1, kMaxLocalConnections));
  const uint64_t taken = uint64_t{kDescriptorSpare} + uint64_t{b.threads} * kDescriptorsPerThread +
                         (servesLocal ? b.localConnections : 0);
  const uint32_t most = configuredConnections ? configuredConnections : kMaxNetworkConnections;
  b.connections = uint32_t(std::clamp<uint64_t>(limit > taken ? limit - taken : 1, 1, most));
  b.connectionReserve = uint32_t(uint64_t{kNewAddressReserve} * b.connections / kMaxNetworkConnections);
  return b;
}

struct ProcessBudget : DescriptorBudget {
  uint64_t messages;         // bytes of messages under way, in all
  uint64_t messagesPerPeer;  // of them, one peer's
  // Whether the process's network peers prove accounts: until one has,
  // unprovedMessage and unprovedObjects bound it.
  bool peersProve;
  uint32_t unprovedMessage;
  uint32_t unprovedObjects;
};

// The open-file limit now (UINT32_MAX where there is none): every share of
// descriptors is a slice of it.
CORELIB_API uint32_t OpenFileLimit();
// The budget now (the open-file limit is read each time: it may change).
// configuredConnections lowers the connections (a test's, 0: none).
CORELIB_API ProcessBudget GetProcessBudget(uint32_t configuredConnections = 0);
// Called once by a server whose network peers prove accounts (the token
// server) before it listens.
CORELIB_API void PeersProveAccounts();
// Called by a process as it begins to serve its local socket: its local
// connections' share then comes out of the network connections'.
CORELIB_API void ServesLocalPeers();

}  // namespace corelib
