#pragma once
// A bare TLS client of the token server's port, for callers that do not
// follow the protocol: it completes the handshake and then writes what the
// test gives it, and reads the server's messages.
#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "fmtest.h"

namespace tstest {

// A client's version message: archive header, version 0x401, process id.
inline const std::vector<uint8_t> kVersion = {0x00, 0x13, 0x48, 0x5B, 0x01, 0x04, 0, 0, 0x39, 0x30, 0, 0};

// A frame: its length as four little-endian bytes, then the bytes.
inline std::vector<uint8_t> Frame(uint32_t claimed, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out = {uint8_t(claimed), uint8_t(claimed >> 8), uint8_t(claimed >> 16),
                              uint8_t(claimed >> 24)};
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

class RawTls {
 public:
  // From 127.0.0.<from> (spreads callers over addresses, as many machines).
  // A bound, when given, ends the connect and the handshake, and each read
  // and write after them, that wait that long: a server out of descriptors
  // leaves connections waiting unanswered.
  RawTls(uint16_t port, uint32_t from, std::chrono::milliseconds bound = {}) {
    mCtx = SSL_CTX_new(TLS_client_method());
    if (bound.count() > 0) {
      mFd = fmtest::ConnectFromLoopback(0x7F000000u | from, port, true);
      if (mFd >= 0 && !fmtest::FinishConnect(mFd, bound)) {
        ::close(mFd);
        mFd = -1;
      }
      const timeval t{time_t(bound.count() / 1000), suseconds_t(bound.count() % 1000 * 1000)};
      if (mFd >= 0) {
        ::setsockopt(mFd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        ::setsockopt(mFd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
      }
    } else {
      mFd = fmtest::ConnectFromLoopback(0x7F000000u | from, port);
    }
    if (!mCtx || mFd < 0) return;
    // No waiting for acknowledgements between small writes.
    int one = 1;
    ::setsockopt(mFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    SSL_CTX_set_verify(mCtx, SSL_VERIFY_NONE, nullptr);
    mSsl = SSL_new(mCtx);
    SSL_set_fd(mSsl, mFd);
    mUp = SSL_connect(mSsl) == 1;
  }
  ~RawTls() {
    if (mSsl) SSL_free(mSsl);
    if (mFd >= 0) ::close(mFd);
    if (mCtx) SSL_CTX_free(mCtx);
  }
  RawTls(const RawTls&) = delete;
  RawTls& operator=(const RawTls&) = delete;

  bool Up() const { return mUp; }
  bool Write(const void* bytes, size_t n) { return mUp && SSL_write(mSsl, bytes, int(n)) == int(n); }
  bool Write(const std::vector<uint8_t>& bytes) { return Write(bytes.data(), bytes.size()); }
  bool Write(const std::string& bytes) { return Write(bytes.data(), bytes.size()); }
  // The server's next message (its byte count, then its bytes, at most
  // kMaxRead); false when the connection ended or the bound passed first.
  bool Read(std::string& message) {
    uint8_t count[4];
    if (!mUp || !ReadExactly(count, sizeof count)) return false;
    const uint32_t n =
        uint32_t(count[0]) | uint32_t(count[1]) << 8 | uint32_t(count[2]) << 16 | uint32_t(count[3]) << 24;
    if (n > kMaxRead) return false;
    message.assign(n, '\0');
    return ReadExactly(message.data(), n);
  }
  // The protocol's opening: this client's version message, then the
  // server's, which the server sends back in the same form.
  bool Greet() {
    std::string version;
    return Write(Frame(uint32_t(kVersion.size()), kVersion)) && Read(version) &&
           version.size() == kVersion.size();
  }
  // True when the server ends the connection within the limit.
  bool ClosedByServer(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    uint8_t buffer[256];
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{mFd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int n = SSL_read(mSsl, buffer, sizeof buffer);
      if (n <= 0) return true;
    }
    return false;
  }

 private:
  static constexpr uint32_t kMaxRead = 1u << 20;
  bool ReadExactly(void* p, size_t n) {
    auto* b = static_cast<uint8_t*>(p);
    while (n) {
      const int got = SSL_read(mSsl, b, int(n));
      if (got <= 0) return false;
      b += got;
      n -= size_t(got);
    }
    return true;
  }

  SSL_CTX* mCtx = nullptr;
  SSL* mSsl = nullptr;
  int mFd = -1;
  bool mUp = false;
};

}  // namespace tstest
