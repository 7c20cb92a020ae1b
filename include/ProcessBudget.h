#pragma once
// What all peers of one process together may hold, in one place, as a
// database server holds its connections with a reserve for its
// administrator: the network connections it accepts (from its open-file
// limit), the bytes of the messages under way (from a memory figure a
// service can set), and the small share of a peer that has proved no
// account yet. The shares per peer (ReceiveBudget.h, the caps on
// connections, the objects a connection holds) are slices of these.
#include <cstdint>
#include "CoreApi.h"

namespace corelib {

// Descriptors kept for the process's own calls, files and waits: accepted
// connections never take them.
constexpr uint32_t kDescriptorSpare = 128;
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

struct ProcessBudget {
  uint32_t openFiles;          // the open-file limit now
  uint32_t connections;        // accepted network connections in all
  uint32_t connectionReserve;  // of them, kept for addresses holding none
  uint64_t messages;           // bytes of messages under way, in all
  uint64_t messagesPerPeer;    // of them, one peer's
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

}  // namespace corelib
