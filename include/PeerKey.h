#pragma once
// Who a connection or a frame counts for in the caps on connections and in
// the receive budget: a kind and a value, so that an IPv4 address, an IPv6
// network, a local account and a caller's name never share a count.
#include <compare>
#include <cstdint>

namespace corelib {

struct PeerKey {
  enum Kind : uint32_t { kNone = 0, kIpv4 = 1, kLocal = 2, kIpv6 = 3, kName = 4 };
  uint32_t kind = kNone;
  uint64_t value = 0;
  auto operator<=>(const PeerKey&) const = default;
};

// An IPv4 address (network order).
inline PeerKey NetworkPeer(uint32_t address) { return {PeerKey::kIpv4, address}; }
// An IPv6 network by its first 64 bits (in the order they are sent): one
// host is given a whole /64 and may pick any address of it.
inline PeerKey Ipv6NetworkPeer(uint64_t prefix) { return {PeerKey::kIpv6, prefix}; }
inline PeerKey LocalPeer(uint32_t uid) { return {PeerKey::kLocal, uid}; }
// A caller known by name (a hash of it).
inline PeerKey NamedPeer(uint64_t hash) { return {PeerKey::kName, hash}; }

}  // namespace corelib
