#pragma once
// Who a connection or a frame counts for in the caps on connections and in
// the receive budget: a kind and a value, so that an IPv4 address, an IPv6
// network, a local account and a caller's name never share a count.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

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
// An IPv6 address (16 bytes): an IPv4-mapped one as its IPv4 address (a
// peer of a dual-stack listener), any other by its /64.
inline PeerKey Ipv6AddressPeer(const uint8_t* bytes) {
  constexpr size_t kMappedIpv4At = 12;  // ::ffff:a.b.c.d
  in6_addr a6;
  std::memcpy(&a6, bytes, sizeof a6);
  if (IN6_IS_ADDR_V4MAPPED(&a6)) {
    uint32_t v4;
    std::memcpy(&v4, bytes + kMappedIpv4At, sizeof v4);
    return NetworkPeer(v4);
  }
  uint64_t prefix;
  std::memcpy(&prefix, bytes, sizeof prefix);
  return Ipv6NetworkPeer(prefix);
}
// An address written as text ("192.0.2.7", "2001:db8::7",
// "::ffff:192.0.2.7") as Ipv6AddressPeer counts it; false for text that is
// no address.
inline bool AddressTextPeer(const std::string& text, PeerKey& key) {
  uint8_t bytes[sizeof(in6_addr)];
  uint32_t v4;
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    key = NetworkPeer(v4);
    return true;
  }
  if (inet_pton(AF_INET6, text.c_str(), bytes) != 1) return false;
  key = Ipv6AddressPeer(bytes);
  return true;
}
// An address key as text: "192.0.2.7", "2001:db8:1:2::/64"; empty for
// other kinds.
inline std::string AddressKeyText(const PeerKey& key) {
  char text[INET6_ADDRSTRLEN] = {};
  if (key.kind == PeerKey::kIpv4) {
    const auto v4 = static_cast<uint32_t>(key.value);
    inet_ntop(AF_INET, &v4, text, sizeof text);
    return text;
  }
  if (key.kind != PeerKey::kIpv6) return std::string();
  uint8_t bytes[sizeof(in6_addr)] = {};
  std::memcpy(bytes, &key.value, sizeof key.value);
  inet_ntop(AF_INET6, bytes, text, sizeof text);
  return std::string(text) + "/64";
}
inline PeerKey LocalPeer(uint32_t uid) { return {PeerKey::kLocal, uid}; }
// A caller known by name (a hash of it).
inline PeerKey NamedPeer(uint64_t hash) { return {PeerKey::kName, hash}; }

}  // namespace corelib
