#pragma once
// The frames the remote manager exchanges over a stream socket.
//
//   u32 magic "KVRF", u32 body length, body:
//   u8 type, u32 call id, u64 conversation, u32 depth, u32 object id,
//   u32 method, string interface, bytes data, u32 face count,
//   faces: {string interface, u8 kind, u32 object id},
//   a call only, optionally: u32 the account the caller acts for
//
// The account is sent over the local transport alone, and only when the
// calling thread acts for an account other than its process's; the
// receiver decides whether the sender may do so.
// Strings and byte blocks are a u32 length and the bytes. All numbers are
// little-endian. Every length and count is checked against what is left of
// the body before anything is made from it.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include "BaseString.h"
#include "Binary.h"

namespace remote {

constexpr uint32_t kFrameMagic = 0x4652564B;  // "KVRF"
constexpr uint32_t kMaxBody = 80u << 20;
// Class and interface names a peer sends: the longest the product registers
// is about 50 characters (with "CID_Proxy_"), the token server's bound 256.
// A longer one is refused before it is looked up, formatted or logged.
constexpr uint32_t kMaxName = 256;
constexpr uint32_t kMaxFaces = 4096;

enum FrameType : uint8_t {
  kCall = 1,
  kReply = 2,
  kErrorReply = 3,
  kRelease = 4,  // method = number of references given back
};

enum FaceKind : uint8_t {
  kNullFace = 0,
  kSenderObject = 1,    // an object living in the sender's process
  kReceiverObject = 2,  // an object of the receiver's, passed back to it
};

struct WireFace {
  BaseString iid;
  uint8_t kind = kNullFace;
  uint32_t id = 0;
};

struct Frame {
  uint8_t type = 0;
  uint32_t callId = 0;
  uint64_t conv = 0;
  uint32_t depth = 0;
  uint32_t objId = 0;
  uint32_t method = 0;
  BaseString iid;
  Binary data;
  std::vector<WireFace> faces;
  bool hasActingFor = false;  // calls only
  uint32_t actingFor = 0;
};

inline bool IsReply(const Frame& f) { return f.type == kReply || f.type == kErrorReply; }

// The reply to call: the same call id, conversation and depth.
inline Frame ReplyTo(const Frame& call) {
  Frame r;
  r.type = kReply;
  r.callId = call.callId;
  r.conv = call.conv;
  r.depth = call.depth;
  return r;
}

// Writes v's low bytes at p, little-endian; returns the position after them.
inline uint8_t* Put(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) *p++ = uint8_t(v >> (8 * i));
  return p;
}
inline uint8_t* PutBytes(uint8_t* p, const void* from, uint32_t n) {
  p = Put(p, n, 4);
  if (n) std::memcpy(p, from, n);
  return p + n;
}

// Bytes of a name on the wire: its bytes, not its characters, which differ
// for a name outside ASCII.
inline uint32_t NameBytes(const BaseString& s) { return uint32_t(s.GetEnd() - s.GetBegin()); }

// Size of the whole frame, header included.
inline size_t EncodedSize(const Frame& f) {
  size_t n = 8 + 1 + 4 + 8 + 4 + 4 + 4 + 4 + NameBytes(f.iid) + 4 + f.data.GetSize() + 4;
  for (const WireFace& w : f.faces) n += 4 + NameBytes(w.iid) + 1 + 4;
  if (f.type == kCall && f.hasActingFor) n += 4;
  return n;
}

// Writes the whole frame, header included, to out (EncodedSize bytes).
inline void EncodeTo(const Frame& f, uint8_t* out) {
  uint8_t* p = Put(out, kFrameMagic, 4);
  p = Put(p, EncodedSize(f) - 8, 4);
  p = Put(p, f.type, 1);
  p = Put(p, f.callId, 4);
  p = Put(p, f.conv, 8);
  p = Put(p, f.depth, 4);
  p = Put(p, f.objId, 4);
  p = Put(p, f.method, 4);
  p = PutBytes(p, f.iid.c_str(), NameBytes(f.iid));
  p = PutBytes(p, f.data.GetData(), f.data.GetSize());
  p = Put(p, f.faces.size(), 4);
  for (const WireFace& w : f.faces) {
    p = PutBytes(p, w.iid.c_str(), NameBytes(w.iid));
    p = Put(p, w.kind, 1);
    p = Put(p, w.id, 4);
  }
  if (f.type == kCall && f.hasActingFor) Put(p, f.actingFor, 4);
}

inline std::string Encode(const Frame& f) {
  std::string out(EncodedSize(f), '\0');
  EncodeTo(f, reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

// The same bytes as the message a protocol connection carries: written once,
// straight into the buffer that is sent. Empty when the frame is too large
// for a message.
inline Binary EncodeMessage(const Frame& f) {
  const size_t n = EncodedSize(f);
  if (n > UINT32_MAX) return Binary();
  Binary out;
  EncodeTo(f, out.PrepareWriting(uint32_t(n), false, false));
  return out;
}

// Reads the 8-byte header; false when it is not one of ours or too long.
inline bool DecodeHeader(const uint8_t* h, uint32_t& bodyLength) {
  uint32_t magic = 0;
  bodyLength = 0;
  for (int i = 0; i < 4; ++i) magic |= uint32_t(h[i]) << (8 * i);
  for (int i = 0; i < 4; ++i) bodyLength |= uint32_t(h[4 + i]) << (8 * i);
  return magic == kFrameMagic && bodyLength <= kMaxBody;
}

class BodyReader {
 public:
  BodyReader(const uint8_t* p, size_t n) : mpNext(p), mLeft(n) {}
  bool Get(uint64_t& v, int bytes) {
    if (mLeft < size_t(bytes)) return false;
    v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t(mpNext[i]) << (8 * i);
    mpNext += bytes;
    mLeft -= bytes;
    return true;
  }
  bool Get32(uint32_t& v) {
    uint64_t x;
    if (!Get(x, 4)) return false;
    v = uint32_t(x);
    return true;
  }
  // A name: no longer than kMaxName, no NUL inside.
  bool GetName(BaseString& s) {
    uint32_t n;
    if (!Get32(n) || n > kMaxName || n > mLeft) return false;
    if (std::memchr(mpNext, 0, n)) return false;
    s = BaseString(reinterpret_cast<const char*>(mpNext), reinterpret_cast<const char*>(mpNext) + n);
    mpNext += n;
    mLeft -= n;
    return true;
  }
  // n bytes, no more than Left().
  void Skip(size_t n) {
    mpNext += n;
    mLeft -= n;
  }
  size_t Left() const { return mLeft; }

 private:
  const uint8_t* mpNext;
  size_t mLeft;
};

// Parses a body, all but its data block, whose place it gives; false for
// anything malformed (unknown type or face kind, a length or count past the
// end, bytes left over other than a call's account).
inline bool ParseBody(const uint8_t* p, size_t n, Frame& f, size_t& dataAt, uint32_t& dataLength) {
  BodyReader r(p, n);
  uint64_t v;
  if (!r.Get(v, 1)) return false;
  f.type = uint8_t(v);
  if (f.type < kCall || f.type > kRelease) return false;
  if (!r.Get32(f.callId) || !r.Get(f.conv, 8) || !r.Get32(f.depth) || !r.Get32(f.objId) || !r.Get32(f.method))
    return false;
  if (!r.GetName(f.iid) || !r.Get32(dataLength) || dataLength > r.Left()) return false;
  dataAt = n - r.Left();
  r.Skip(dataLength);
  uint32_t count;
  if (!r.Get32(count) || count > kMaxFaces || count > r.Left() / 9) return false;
  f.faces.resize(count);
  for (WireFace& w : f.faces) {
    if (!r.GetName(w.iid) || !r.Get(v, 1) || !r.Get32(w.id)) return false;
    if (v > kReceiverObject) return false;
    w.kind = uint8_t(v);
    if (w.kind != kNullFace && w.iid.IsEmpty()) return false;
  }
  f.hasActingFor = f.type == kCall && r.Left() == 4;
  if (f.hasActingFor && !r.Get32(f.actingFor)) return false;
  return r.Left() == 0;
}

inline bool DecodeBody(const uint8_t* p, size_t n, Frame& f) {
  size_t at = 0;
  uint32_t length = 0;
  if (!ParseBody(p, n, f, at, length)) return false;
  f.data = length ? Binary(p + at, length) : Binary();
  return true;
}

// The body at offset of buffer, whose block becomes the frame's data: the
// data bytes move to its start, so a large frame is never copied.
inline bool DecodeBodyInPlace(Binary& buffer, size_t offset, Frame& f) {
  if (offset > buffer.GetSize()) return false;
  size_t at = 0;
  uint32_t length = 0;
  if (!ParseBody(buffer.GetData() + offset, buffer.GetSize() - offset, f, at, length)) return false;
  if (!length) {
    buffer = Binary();
    f.data = Binary();
    return true;
  }
  uint8_t* p = buffer.GetWritable();
  std::memmove(p, p + offset + at, length);
  buffer.SetSize(length);
  f.data = std::move(buffer);
  return true;
}

// A whole frame in one message, header included, as a protocol connection
// carries it; false unless the header's length is exactly what follows it.
inline bool DecodeMessage(const uint8_t* p, size_t n, Frame& f) {
  uint32_t length = 0;
  return n >= 8 && DecodeHeader(p, length) && length == n - 8 && DecodeBody(p + 8, length, f);
}

// The same, taking the message's block for the frame's data.
inline bool DecodeMessageInPlace(Binary& message, Frame& f) {
  uint32_t length = 0;
  const size_t n = message.GetSize();
  return n >= 8 && DecodeHeader(message.GetData(), length) && length == n - 8 &&
         DecodeBodyInPlace(message, 8, f);
}

}  // namespace remote
