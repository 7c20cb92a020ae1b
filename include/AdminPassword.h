#pragma once
// Where the suite keeps its administrator password, below
// HKEY_LOCAL_MACHINE: the value kValue in a protected key that only
// administrators read (the security settings keep a slow salted derivation
// there). The earlier releases kept a salted MD5 digest of it in kEarlierKey,
// which every account reads; the service moves such a value into the
// protected key as it is when it starts, and the next check of the password
// rewrites it in the derived form.
#include <string.h>

#include <cstdint>
#include <vector>

namespace adminpw {

inline constexpr char kProtectedKey[] = "SOFTWARE\\Kestrune\\Gatemark\\1.0\\Protected";
inline constexpr char kEarlierKey[] = "SOFTWARE\\Kestrune\\Gatemark\\1.0";
inline constexpr char kValue[] = "Administrator";

// Bytes that hold the password or its digest, wiped when they go.
class Secret {
 public:
  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { Wipe(); }
  std::vector<uint8_t>& Bytes() { return mBytes; }
  const std::vector<uint8_t>& Bytes() const { return mBytes; }
  void Wipe() {
    if (!mBytes.empty()) explicit_bzero(mBytes.data(), mBytes.size());
    mBytes.clear();
  }

 private:
  std::vector<uint8_t> mBytes;
};

}  // namespace adminpw
