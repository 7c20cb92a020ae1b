#pragma once
// Length-prefixed NTLM tokens over a stream socket, for the tests that carry
// an exchange between two processes: u32 little-endian length, then the
// bytes. A length above the NTLM limit is refused before anything is read.
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "plat/ntlm.h"

namespace ntlmtest {

inline bool WriteAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size) {
    const ssize_t n = ::write(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

inline bool ReadAll(int fd, void* data, size_t size) {
  auto* p = static_cast<uint8_t*>(data);
  while (size) {
    const ssize_t n = ::read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

inline bool SendToken(int fd, const std::vector<uint8_t>& token) {
  const uint32_t n = uint32_t(token.size());
  const uint8_t len[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
  return WriteAll(fd, len, sizeof len) && WriteAll(fd, token.data(), token.size());
}

inline bool ReceiveToken(int fd, std::vector<uint8_t>* token) {
  uint8_t len[4];
  if (!ReadAll(fd, len, sizeof len)) return false;
  const uint32_t n =
      uint32_t(len[0]) | uint32_t(len[1]) << 8 | uint32_t(len[2]) << 16 | uint32_t(len[3]) << 24;
  if (n > plat::kNtlmMaxToken) return false;
  token->resize(n);
  return ReadAll(fd, token->data(), n);
}

}  // namespace ntlmtest
