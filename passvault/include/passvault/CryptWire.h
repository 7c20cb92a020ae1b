#pragma once
// The wire forms of the crypto library's mechanism records, which passports
// and their keys hand out. In the records' own (global) namespace, so that
// the remote method tables find them. Every count is refused before
// allocation when the bytes left cannot hold it.
#include <cstdint>
#include <vector>
#include "CryptFaces.h"
#include "RemoteMethods.h"

inline void Write(remote::W& w, const MechInfo& m) {
  w.WriteU32(m.code);
  w.WriteU32(m.category);
  w.WriteString(m.name);
  w.WriteU32(m.flags);
}
inline void Read(remote::R& r, MechInfo& m) {
  m.code = r.ReadU32();
  m.category = r.ReadU32();
  m.name = r.ReadString();
  m.flags = r.ReadU32();
}

inline void Write(remote::W& w, const std::vector<MechInfo>& list) {
  w.WriteU32(static_cast<uint32_t>(list.size()));
  for (const MechInfo& m : list) Write(w, m);
}
inline void Read(remote::R& r, std::vector<MechInfo>& list) {
  const uint32_t count = r.ReadU32();
  r.TestCount(count);
  list.clear();
  for (uint32_t i = 0; i < count; ++i) Read(r, list.emplace_back());
}

inline void Write(remote::W& w, const KeyMechInfo& k) {
  Write(w, k.mechanism);
  w.WriteU32(k.minBits);
  w.WriteU32(k.maxBits);
  w.WriteU32(k.third);
  w.WriteU32(static_cast<uint32_t>(k.sizes.size()));
  for (const KeySizeInfo& s : k.sizes) {
    w.WriteU32(s.bits);
    w.WriteString(s.text);
  }
}
inline void Read(remote::R& r, KeyMechInfo& k) {
  Read(r, k.mechanism);
  k.minBits = r.ReadU32();
  k.maxBits = r.ReadU32();
  k.third = r.ReadU32();
  const uint32_t count = r.ReadU32();
  r.TestCount(count);
  k.sizes.clear();
  for (uint32_t i = 0; i < count; ++i) {
    KeySizeInfo& s = k.sizes.emplace_back();
    s.bits = r.ReadU32();
    s.text = r.ReadString();
  }
}

inline void Write(remote::W& w, const HashMechInfo& h) {
  Write(w, h.mechanism);
  w.WriteU32(h.digestBits);
}
inline void Read(remote::R& r, HashMechInfo& h) {
  Read(r, h.mechanism);
  h.digestBits = r.ReadU32();
}

inline void Write(remote::W& w, const KeyInfo& info) {
  Write(w, info.mechanisms);
  w.WriteU32(info.bits);
  w.WriteString(info.text);
}
// A mechanism's smallest form is three numbers and an empty name.
inline void Read(remote::R& r, KeyInfo& info) {
  constexpr uint32_t kMechBytes = 4 + 4 + 4 + 4;
  const uint32_t count = r.ReadU32();
  const uint64_t need = uint64_t(count) * kMechBytes;
  r.GetArchive().ReadDataTest(need > UINT32_MAX ? UINT32_MAX : uint32_t(need), nullptr);
  info.mechanisms.resize(count);
  for (MechInfo& m : info.mechanisms) Read(r, m);
  info.bits = r.ReadU32();
  info.text = r.ReadString();
}
