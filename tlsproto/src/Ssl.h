#pragma once
// The glue between the protocol and OpenSSL: contexts of both sides, the
// server's credential files, I/O objects over the sockets and an SSL socket
// that reads and writes whole buffers.
#include <openssl/ssl.h>
#include <functional>
#include <memory>
#include <string>
#include "Binary.h"
#include "Error.h"
#include "Socket.h"

namespace tlsproto {

using SslContext = std::shared_ptr<SSL_CTX>;

class SslLibrary {
 public:
  // Error texts and algorithms; safe to call any number of times.
  static void Prepare();
  // OpenSSL 3 keeps its per-thread state itself: only the error queue of the
  // thread is started clean.
  static void RegisterThread();
};

// Empties the library's error queue and the socket and last errors.
void ClearSslErrors();
// The Error for the SSL failure just seen: the library's queued errors, else
// the socket or system error, else "Unknown OpenSSL library error.".
Error MakeSslError();

// Directory the credential files are read from; empty = this module's own.
void SetCredentialDirectory(const std::string& directory);
std::string GetCredentialDirectory();
// Reads a credential file of at most 8192 bytes.
Binary ReadCryptoFile(const char* name);

// The security level of the client, and of the server where its key allows
// it: RSA keys of 2048 bits or their equal, no SHA-1 signatures.
constexpr int kSecurityLevel = 2;

// The client's context. Without anchors the handshake does not judge the
// server's certificate: the caller compares it with the pinned one
// (CheckPinnedServer). With anchors, the absolute name of a file of
// certificates (PEM, or one DER), the handshake requires a chain to one of
// them for hostName (a name or an IP address; empty: any).
SslContext CreateClientContext(const std::string& anchors = std::string(),
                               const std::string& hostName = std::string());
// Loads "SrvCert.der" and "SrvPriv.der" and makes the server context, at the
// client's security level or, for credentials made before it, the highest
// level they pass.
SslContext CreateServerContext();

// A stream of whole buffers, which the protocol's framing reads and writes:
// an SSL connection, or memory where the framing is tried alone.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Exactly count bytes, else an Error.
  virtual void Read(void* buffer, uint32_t count) = 0;
  virtual void Write(const void* data, uint32_t count) = 0;
};

// One SSL connection over a socket. Not for two threads at once.
class SslSocket : public ByteStream {
 public:
  explicit SslSocket(SSL* ssl) : mpSsl(ssl) {}
  ~SslSocket() override;
  SslSocket(const SslSocket&) = delete;
  SslSocket& operator=(const SslSocket&) = delete;
  // Exactly count bytes; a peer that closed gives system error 1226.
  void Read(void* buffer, uint32_t count) override;
  void Write(const void* data, uint32_t count) override;
  // Close notification, then TCP shutdown.
  void Shutdown();
  SSL* Get() const { return mpSsl; }

 private:
  SSL* mpSsl;
};

// A failed handshake shows its connection to onFailure (when given) before
// it goes: it may throw an error that says more than the library's.
std::shared_ptr<SslSocket> SslConnect(const SslContext& context, const std::shared_ptr<BlockSocket>& socket,
                                      const std::function<void(SSL*)>& onFailure = nullptr);
// helloRead (when given) is called once the client's whole hello came.
std::shared_ptr<SslSocket> SslAccept(const SslContext& context, const std::shared_ptr<NonblockSocket>& socket,
                                     const std::function<void()>& helloRead = nullptr);

}  // namespace tlsproto
