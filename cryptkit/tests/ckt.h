#pragma once
// Helpers of the cryptkit tests: hex, byte strings and layered error checks.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CryptCore.h"

namespace ckt {

inline Binary Hex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return Binary(bytes.data(), uint32_t(bytes.size()));
}

inline std::string ToHex(const Binary& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint32_t i = 0; i < b.GetSize(); ++i) {
    s.push_back(d[b.GetBegin()[i] >> 4]);
    s.push_back(d[b.GetBegin()[i] & 15]);
  }
  return s;
}

inline Binary Bytes(const std::string& s) { return Binary(s.data(), uint32_t(s.size())); }

// The layer codes of the error thrown by fn, oldest first; empty when none.
inline std::vector<uint32_t> Layers(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    std::vector<uint32_t> codes;
    for (uint32_t i = e.GetLayerCount(); i-- > 0;) codes.push_back(e.GetCode(i));
    return codes;
  }
  return {};
}

inline Error Caught(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return e;
  }
  return Error();
}

}  // namespace ckt
