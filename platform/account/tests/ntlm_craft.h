#pragma once
// AUTHENTICATE messages the tests build themselves, byte by byte, from a
// server's CHALLENGE: an NTLMv2 answer made with the test's own MD4 and
// HMAC-MD5, so that a message may carry names laid out as no real client
// would (a NUL after a name, flags other than the negotiated ones, a long
// field) and still prove the password to the mechanism. Nothing here reads
// a message the way the code under test does.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ntlmtest {

using Bytes = std::vector<uint8_t>;

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The padded 64-byte blocks of MD4 and MD5: 0x80, zeros, the bit length.
inline Bytes Padded(const Bytes& in) {
  Bytes m = in;
  m.push_back(0x80);
  while (m.size() % 64 != 56) m.push_back(0);
  const uint64_t bits = uint64_t(in.size()) * 8;
  for (int i = 0; i < 8; ++i) m.push_back(uint8_t(bits >> (8 * i)));
  return m;
}

inline uint32_t Word(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline Bytes Digest(const uint32_t (&v)[4]) {
  Bytes out;
  for (uint32_t w : v)
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
  return out;
}

inline Bytes Md4(const Bytes& in) {
  uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  const Bytes m = Padded(in);
  static const int kOrder[3][16] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                    {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15},
                                    {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15}};
  static const int kShift[3][4] = {{3, 7, 11, 19}, {3, 5, 9, 13}, {3, 9, 11, 15}};
  static const uint32_t kAdd[3] = {0, 0x5A827999, 0x6ED9EBA1};
  for (size_t at = 0; at < m.size(); at += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = Word(&m[at + 4 * size_t(i)]);
    uint32_t v[4] = {h[0], h[1], h[2], h[3]};
    for (int round = 0; round < 3; ++round)
      for (int j = 0; j < 16; ++j) {
        // The word changed turns a, d, c, b; the others follow it.
        const int t = (4 - j % 4) % 4;
        const uint32_t b = v[(t + 1) % 4], c = v[(t + 2) % 4], d = v[(t + 3) % 4];
        const uint32_t f = round == 0   ? (b & c) | (~b & d)
                           : round == 1 ? (b & c) | (b & d) | (c & d)
                                        : b ^ c ^ d;
        v[t] = Rotl(v[t] + f + x[kOrder[round][j]] + kAdd[round], kShift[round][j % 4]);
      }
    for (int i = 0; i < 4; ++i) h[i] += v[i];
  }
  return Digest(h);
}

inline Bytes Md5(const Bytes& in) {
  uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  static const int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
  uint32_t k[64];
  for (int i = 0; i < 64; ++i) k[i] = uint32_t(std::fabs(std::sin(double(i + 1))) * 4294967296.0);
  const Bytes m = Padded(in);
  for (size_t at = 0; at < m.size(); at += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = Word(&m[at + 4 * size_t(i)]);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; ++i) {
      uint32_t f = 0;
      int g = 0;
      if (i < 16) {
        f = (b & c) | (~b & d);
        g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
      }
      f += a + k[i] + x[g];
      a = d;
      d = c;
      c = b;
      b += Rotl(f, kShift[i / 16][i % 4]);
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
  }
  return Digest(h);
}

inline Bytes HmacMd5(Bytes key, const Bytes& data) {
  if (key.size() > 64) key = Md5(key);
  key.resize(64, 0);
  Bytes inner(64), outer(64);
  for (size_t i = 0; i < 64; ++i) {
    inner[i] = key[i] ^ 0x36;
    outer[i] = key[i] ^ 0x5c;
  }
  inner.insert(inner.end(), data.begin(), data.end());
  const Bytes first = Md5(inner);
  outer.insert(outer.end(), first.begin(), first.end());
  return Md5(outer);
}

// ASCII text as UTF-16LE, upper-cased where asked.
inline Bytes Utf16(const std::string& text, bool upper = false) {
  Bytes out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(upper && ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
    out.push_back(c);
    out.push_back(0);
  }
  return out;
}

constexpr uint32_t kNegotiateUnicode = 0x1;
constexpr uint32_t kNegotiateKeyExchange = 0x40000000;

// A NEGOTIATE message as clients send it: Unicode, NTLM, extended session
// security, 128- and 56-bit keys, a key exchange, a version; no names.
inline Bytes Negotiate() {
  constexpr uint32_t kFlags = 0xE2088205;
  Bytes m = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 1, 0, 0, 0};
  for (int i = 0; i < 4; ++i) m.push_back(uint8_t(kFlags >> (8 * i)));
  m.resize(32, 0);  // the domain's and workstation's empty fields
  const Bytes version = {6, 1, 0xB1, 0x1D, 0, 0, 0, 15};
  m.insert(m.end(), version.begin(), version.end());
  return m;
}

// What the CHALLENGE gives the answer: its flags, the server's challenge,
// its target information.
struct Challenge {
  uint32_t flags = 0;
  Bytes serverChallenge;
  Bytes targetInfo;
};

inline bool ReadChallenge(const Bytes& m, Challenge* c) {
  if (m.size() < 48 || std::memcmp(m.data(), "NTLMSSP", 8) != 0 || Word(&m[8]) != 2) return false;
  c->flags = Word(&m[20]);
  c->serverChallenge.assign(m.begin() + 24, m.begin() + 32);
  const size_t length = size_t(m[40]) | size_t(m[41]) << 8;
  const size_t offset = Word(&m[44]);
  if (offset > m.size() || length > m.size() - offset) return false;
  c->targetInfo.assign(m.begin() + long(offset), m.begin() + long(offset + length));
  return true;
}

// One AUTHENTICATE message. The proof is made for the account the
// mechanism is meant to read (provedUser in provedDomain, with password);
// the name fields carry userField and domainField as they are, and the
// message's flags are the challenge's with flagsOff cleared.
struct Crafted {
  std::string provedUser;
  std::string provedDomain;
  std::string password;
  Bytes userField;
  Bytes domainField;
  uint32_t flagsOff = 0;
};

inline Bytes Authenticate(const Challenge& challenge, const Crafted& c) {
  const Bytes ntHash = Md4(Utf16(c.password));
  Bytes identity = Utf16(c.provedUser, true);
  const Bytes domain = Utf16(c.provedDomain);
  identity.insert(identity.end(), domain.begin(), domain.end());
  const Bytes key = HmacMd5(ntHash, identity);
  // The answer's blob: its type, the time (the server's own where it gave
  // one, else a fixed moment), the client's challenge, the target
  // information.
  Bytes stamp(8, 0);
  for (size_t at = 0; at + 4 <= challenge.targetInfo.size();) {
    const uint16_t id = uint16_t(challenge.targetInfo[at] | challenge.targetInfo[at + 1] << 8);
    const uint16_t len = uint16_t(challenge.targetInfo[at + 2] | challenge.targetInfo[at + 3] << 8);
    if (id == 0 || at + 4 + len > challenge.targetInfo.size()) break;
    if (id == 7 && len == 8)
      stamp.assign(challenge.targetInfo.begin() + long(at + 4), challenge.targetInfo.begin() + long(at + 12));
    at += 4 + size_t(len);
  }
  const Bytes clientChallenge = {1, 2, 3, 4, 5, 6, 7, 8};
  Bytes blob = {1, 1, 0, 0, 0, 0, 0, 0};
  blob.insert(blob.end(), stamp.begin(), stamp.end());
  blob.insert(blob.end(), clientChallenge.begin(), clientChallenge.end());
  blob.insert(blob.end(), 4, 0);
  blob.insert(blob.end(), challenge.targetInfo.begin(), challenge.targetInfo.end());
  blob.insert(blob.end(), 4, 0);
  Bytes proofInput = challenge.serverChallenge;
  proofInput.insert(proofInput.end(), blob.begin(), blob.end());
  Bytes nt = HmacMd5(key, proofInput);
  nt.insert(nt.end(), blob.begin(), blob.end());
  Bytes lmInput = challenge.serverChallenge;
  lmInput.insert(lmInput.end(), clientChallenge.begin(), clientChallenge.end());
  Bytes lm = HmacMd5(key, lmInput);
  lm.insert(lm.end(), clientChallenge.begin(), clientChallenge.end());
  // No MIC is claimed: any session key will do.
  const Bytes sessionKey = (challenge.flags & kNegotiateKeyExchange) ? Bytes(16, 0x5A) : Bytes();

  // Header (64), version (8), MIC (16), then the fields.
  Bytes m(88, 0);
  std::memcpy(m.data(), "NTLMSSP", 8);
  m[8] = 3;
  const auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) m[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  const auto field = [&](size_t at, const Bytes& bytes) {
    m[at] = m[at + 2] = uint8_t(bytes.size());
    m[at + 1] = m[at + 3] = uint8_t(bytes.size() >> 8);
    put32(at + 4, uint32_t(m.size()));
    m.insert(m.end(), bytes.begin(), bytes.end());
  };
  field(12, lm);
  field(20, nt);
  field(28, c.domainField);
  field(36, c.userField);
  field(44, Bytes());
  field(52, sessionKey);
  put32(60, challenge.flags & ~c.flagsOff);
  m[64] = 6;
  m[65] = 1;
  m[66] = 0xB1;
  m[67] = 0x1D;
  m[71] = 15;
  return m;
}

// The forms of a claim on an account a test tries: a plain one, laid out as
// a client would, and those that name it only as the mechanism reads them.
struct Form {
  const char* what;
  bool plain;
  // The fields for user in domain.
  Bytes (*user)(const std::string& user);
  Bytes (*domain)(const std::string& domain);
  uint32_t flagsOff;
};

inline Bytes WithNul(const std::string& text) {
  Bytes b = Utf16(text);
  b.insert(b.end(), {0, 0});
  const Bytes tail = Utf16("x");
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

inline Bytes Long(const std::string& text) {
  Bytes b = Utf16(text);
  b.insert(b.end(), {0, 0});
  const Bytes tail = Utf16(std::string(300, 'x'));
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

inline Bytes Plain(const std::string& text) { return Utf16(text); }

inline const std::vector<Form>& Forms() {
  static const std::vector<Form> forms = {
      {"plain", true, Plain, Plain, 0},
      {"a NUL after the user name", false, WithNul, Plain, 0},
      {"the Unicode flag cleared", false, Plain, Plain, kNegotiateUnicode},
      {"a long user name", false, Long, Plain, 0},
      {"a NUL in the domain", false, Plain, WithNul, 0},
  };
  return forms;
}

}  // namespace ntlmtest
