#include "Ssl.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <mutex>

#include "Module.h"
#include "Trace.h"
#include "plat/error.h"
#include "plat/module.h"

TRACE_MODULE("SslSock");

namespace tlsproto {

namespace {

constexpr uint32_t kMaxCryptoFile = 8192;
// A file of trust anchors holds a few certificates, a system bundle a few
// hundred.
constexpr uint32_t kMaxAnchorFile = 1024u * 1024u;

std::mutex gDirLock;
std::string gCredentialDir;

// ---- I/O objects over the sockets ----

struct BioRecord {
  std::shared_ptr<SocketBase> socket;
};

bool IsRetryCode(uint32_t code) {
  return code == WSAEINTR || code == WSAEWOULDBLOCK || code == WSAEINPROGRESS || code == WSAEALREADY;
}

int BioRead(BIO* bio, char* buffer, int size) {
  if (!buffer) return 0;
  BIO_clear_retry_flags(bio);
  auto* record = static_cast<BioRecord*>(BIO_get_data(bio));
  if (!record || !record->socket || size < 0) return -1;
  int n = record->socket->Receive(buffer, static_cast<size_t>(size));
  if (n < 0 && IsRetryCode(WSAGetLastError())) BIO_set_retry_read(bio);
  return n;
}

int BioWrite(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  auto* record = static_cast<BioRecord*>(BIO_get_data(bio));
  if (!record || !record->socket || size < 0) return -1;
  int n = record->socket->Send(data, static_cast<size_t>(size));
  if (n < 0 && IsRetryCode(WSAGetLastError())) BIO_set_retry_write(bio);
  return n;
}

long BioCtrl(BIO* bio, int cmd, long num, void* ptr) {
  auto* record = static_cast<BioRecord*>(BIO_get_data(bio));
  switch (cmd) {
    case BIO_CTRL_GET_CLOSE:
      return BIO_get_shutdown(bio);
    case BIO_CTRL_SET_CLOSE:
      BIO_set_shutdown(bio, static_cast<int>(num));
      return 1;
    case BIO_CTRL_FLUSH:
    case BIO_CTRL_DUP:
      return 1;
    case BIO_C_SET_FD:
      if (!record || !record->socket || !ptr) return 0;
      record->socket->ReplaceFd(*static_cast<int*>(ptr));
      BIO_set_shutdown(bio, static_cast<int>(num));
      BIO_set_init(bio, 1);
      return 1;
    case BIO_C_GET_FD: {
      if (!BIO_get_init(bio) || !record || !record->socket) return -1;
      int fd = record->socket->Fd();
      if (ptr) *static_cast<int*>(ptr) = fd;
      return fd;
    }
    default:
      return 0;
  }
}

int BioCreate(BIO* bio) {
  BIO_set_init(bio, 0);
  BIO_set_data(bio, nullptr);
  BIO_clear_flags(bio, ~0);
  return 1;
}

int BioDestroy(BIO* bio) {
  if (!bio) return 0;
  auto* record = static_cast<BioRecord*>(BIO_get_data(bio));
  if (record && BIO_get_shutdown(bio) && BIO_get_init(bio) && record->socket) record->socket->ShutdownBoth();
  BIO_set_init(bio, 0);
  BIO_clear_flags(bio, ~0);
  BIO_set_data(bio, nullptr);
  delete record;
  return 1;
}

BIO_METHOD* MakeMethod(const char* name) {
  BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, name);
  if (!m) return nullptr;
  BIO_meth_set_read(m, BioRead);
  BIO_meth_set_write(m, BioWrite);
  BIO_meth_set_ctrl(m, BioCtrl);
  BIO_meth_set_create(m, BioCreate);
  BIO_meth_set_destroy(m, BioDestroy);
  return m;
}

BIO_METHOD* Method(bool block) {
  // Made once; lives as long as the process (I/O objects may outlive any
  // object of this library only inside it).
  static BIO_METHOD* const blockMethod = MakeMethod("BlockSocket");
  static BIO_METHOD* const nonblockMethod = MakeMethod("NonblockSocket");
  return block ? blockMethod : nonblockMethod;
}

BIO* NewBio(bool block, std::shared_ptr<SocketBase> socket) {
  BIO_METHOD* method = Method(block);
  if (!method) return nullptr;
  BIO* bio = BIO_new(method);
  if (!bio) return nullptr;
  BIO_set_data(bio, new BioRecord{std::move(socket)});
  BIO_set_shutdown(bio, 0);
  BIO_set_init(bio, 1);
  return bio;
}

// The server's handshake has read the client's whole hello: it answers now.
void OnHandshakeStep(const SSL* ssl, int where, int /*ret*/) {
  if (!(where & SSL_CB_ACCEPT_LOOP) || SSL_get_state(ssl) != TLS_ST_SW_SRVR_HELLO) return;
  const auto* helloRead = static_cast<const std::function<void()>*>(SSL_get_app_data(ssl));
  if (helloRead && *helloRead) (*helloRead)();
}

std::shared_ptr<SslSocket> Handshake(const SslContext& context, std::shared_ptr<SocketBase> socket,
                                     bool client, const std::function<void(SSL*)>& onFailure = nullptr,
                                     const std::function<void()>* helloRead = nullptr) {
  ClearSslErrors();
  BIO* bio = NewBio(client, std::move(socket));
  if (!bio) throw MakeSslError();
  SSL* ssl = SSL_new(context.get());
  if (!ssl) {
    Error e = MakeSslError();
    BIO_free(bio);
    throw e;
  }
  SSL_set_bio(ssl, bio, bio);
  if (helloRead) {
    SSL_set_app_data(ssl, const_cast<std::function<void()>*>(helloRead));
    SSL_set_info_callback(ssl, OnHandshakeStep);
  }
  const int done = client ? SSL_connect(ssl) : SSL_accept(ssl);
  // helloRead is the caller's only while this lasts.
  SSL_set_info_callback(ssl, nullptr);
  SSL_set_app_data(ssl, nullptr);
  if (done <= 0) {
    Error e = MakeSslError();
    // The library's own text ("certificate verify failed") does not say why.
    const long verdict = SSL_get_verify_result(ssl);
    if (client && (SSL_get_verify_mode(ssl) & SSL_VERIFY_PEER) && verdict != X509_V_OK) {
      e.AddLayer(ERROR_SSL_SERVER_UNTRUSTED,
                 FormatMessageString("The server's certificate is not trusted: %1!s!.",
                                     X509_verify_cert_error_string(verdict)));
      // Shown whatever layers callers add on top.
      e.SetSuggestion(
          "The server's certificate is not trusted. The server needs a certificate issued by one of the "
          "trust anchors of its binding, for the name or address the client uses, with a key of 2048 bits "
          "or more (RSA).");
    }
    if (onFailure) {
      try {
        onFailure(ssl);
      } catch (...) {
        SSL_free(ssl);
        throw;
      }
    }
    SSL_free(ssl);
    throw e;
  }
  return std::make_shared<SslSocket>(ssl);
}

std::string CompletePath(const char* name) {
  if (name[0] == '/') return name;
  return GetCredentialDirectory() + name;
}

Error CredentialLayer(Error e, const char* format, const char* name) {
  e.AddLayer(ERROR_SSL_LIBRARY, FormatMessageString(format, name));
  return e;
}

// A key that cannot make a TLS 1.3 signature: DSA, or RSA too small for
// RSA-PSS with SHA-256 (2 * 32 + 2 bytes).
bool KeyNeedsTls12(EVP_PKEY* key) {
  constexpr int kPssBits = (2 * 32 + 2) * 8;
  if (EVP_PKEY_is_a(key, "RSA")) return EVP_PKEY_get_bits(key) < kPssBits;
  return EVP_PKEY_is_a(key, "DSA");
}

// The TLS 1.2 suites of both ends: forward-secret and authenticated
// encryption, by an RSA or DSA key (ECDSA too). A DSA key serves only with
// an ephemeral Diffie-Hellman exchange of TLS 1.2 ("DHE-DSS-AES256-GCM-
// SHA384"), which the library's default list leaves out and cannot take
// back in. TLS 1.3 suites are set apart and stay the library's.
constexpr const char* kCipherList = "ECDHE+AESGCM:ECDHE+CHACHA20:DHE+AESGCM:DHE+CHACHA20:!aNULL:!PSK";

void SetCommonOptions(SSL_CTX* ctx) {
  ClearSslErrors();
  if (SSL_CTX_set_cipher_list(ctx, kCipherList) != 1) throw MakeSslError();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // A peer's TCP close reads as a plain end of stream, reported as 1226.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_TICKET);
  // Clients prove themselves inside the protocol (password or NTLM), never
  // by a certificate.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
}

// The whole of a regular file of at most limit bytes. A guarded file must
// also be one that only its owner, root or this account, can change: the
// certificates it holds decide whom the client trusts.
Binary ReadBoundedFile(const std::string& path, uint32_t limit, bool guarded) {
  // Non-blocking: a FIFO in the file's place must not hold the open.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw MakeSystemError(plat::SetLastErrorFromErrno(errno), BaseString(), true);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    uint32_t code = plat::SetLastErrorFromErrno(errno);
    close(fd);
    throw MakeSystemError(code, BaseString(), true);
  }
  if (!S_ISREG(st.st_mode) || st.st_size < 0 || static_cast<uint64_t>(st.st_size) > limit) {
    close(fd);
    throw Error(ERROR_SSL_LIBRARY, "Failed to get the cryptographic data from the file.");
  }
  if (guarded && ((st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
    close(fd);
    throw Error(ERROR_SSL_LIBRARY, "The file can be changed by other accounts.");
  }
  Binary data;
  uint32_t size = static_cast<uint32_t>(st.st_size);
  uint8_t* p = size ? data.PrepareWriting(size, false, false) : nullptr;
  uint32_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      uint32_t code = plat::SetLastErrorFromErrno(errno);
      close(fd);
      throw MakeSystemError(code, BaseString(), true);
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  close(fd);
  if (done != size) throw Error(ERROR_SSL_LIBRARY, "Failed to get the cryptographic data from the file.");
  if (size) data.SetSize(size);
  return data;
}

// Every certificate of data (PEM, or one DER certificate) into the store;
// answers how many.
int AddCertificates(X509_STORE* store, const Binary& data) {
  const int size = static_cast<int>(data.GetSize());
  int count = 0;
  BIO* bio = size ? BIO_new_mem_buf(data.GetBegin(), size) : nullptr;
  if (bio) {
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      const int added = X509_STORE_add_cert(store, cert);
      X509_free(cert);
      if (added != 1) {
        BIO_free(bio);
        throw MakeSslError();
      }
      ++count;
    }
    BIO_free(bio);
  }
  // The end of the PEM text reads as an error.
  ERR_clear_error();
  if (count || !size) return count;
  const unsigned char* p = data.GetBegin();
  X509* cert = d2i_X509(nullptr, &p, size);
  ERR_clear_error();
  if (!cert) return 0;
  const bool whole = p == data.GetBegin() + size;
  const int added = whole ? X509_STORE_add_cert(store, cert) : 0;
  X509_free(cert);
  if (whole && added != 1) throw MakeSslError();
  return whole ? 1 : 0;
}

void UseTrustAnchors(SSL_CTX* ctx, const std::string& file, const std::string& hostName) {
  try {
    if (AddCertificates(SSL_CTX_get_cert_store(ctx), ReadBoundedFile(file, kMaxAnchorFile, true)) == 0)
      throw Error(ERROR_SSL_LIBRARY, "The file holds no certificate.");
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
    ClearSslErrors();
    // An address names the server by its IP address, anything else by its
    // DNS name.
    if (!hostName.empty() && X509_VERIFY_PARAM_set1_ip_asc(param, hostName.c_str()) != 1) {
      ERR_clear_error();
      if (X509_VERIFY_PARAM_set1_host(param, hostName.c_str(), hostName.size()) != 1) throw MakeSslError();
    }
  } catch (const Error& e) {
    throw CredentialLayer(e, "Cannot use the trust anchors of file '%1!s!'.", file.c_str());
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
}

// The certificate at the client's level when it passes it. Credentials made
// before that level was raised still load, at the highest level they pass,
// so that a server keeps serving; clients then refuse its key, and say so.
void UseCertificate(SSL_CTX* ctx, X509* cert) {
  for (int level = kSecurityLevel;; --level) {
    SSL_CTX_set_security_level(ctx, level);
    ClearSslErrors();
    if (SSL_CTX_use_certificate(ctx, cert) > 0) {
      if (level < kSecurityLevel)
        TRACE(1,
              "The server's certificate passes only security level %d: clients refuse it. Give the server "
              "a new certificate and key (RSA of 2048 bits or more, signed with SHA-256).",
              level);
      return;
    }
    const int reason = ERR_GET_REASON(ERR_peek_last_error());
    const bool tooWeak = reason == SSL_R_EE_KEY_TOO_SMALL || reason == SSL_R_CA_KEY_TOO_SMALL ||
                         reason == SSL_R_CA_MD_TOO_WEAK;
    if (!tooWeak || level == 0) throw MakeSslError();
  }
}

}  // namespace

void SslLibrary::Prepare() {
  static std::once_flag once;
  std::call_once(once, [] {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  });
}

void SslLibrary::RegisterThread() { ERR_clear_error(); }

void ClearSslErrors() {
  plat::SetLastError(0);
  WSASetLastError(0);
  ERR_clear_error();
}

Error MakeSslError() {
  Error e;
  const char* file = nullptr;
  int line = 0;
  const char* data = nullptr;
  int flags = 0;
  unsigned long code;
  while ((code = ERR_get_error_all(&file, &line, nullptr, &data, &flags)) != 0) {
    char text[512] = {};
    ERR_error_string_n(code, text, sizeof text);
    const char* f = file ? file : "";
    BaseString layer;
    if (!text[0])
      layer = FormatMessageString("Unknown SSL error. File: '%1!s!'. Line: %2!i!.", f, line);
    else if ((flags & ERR_TXT_STRING) && data && data[0])
      layer = FormatMessageString("SSL error: %1!s!:%2!s!. File: '%3!s!'. Line: %4!i!.", text, data, f, line);
    else
      layer = FormatMessageString("SSL error: %1!s!. File: '%2!s!'. Line: %3!i!.", text, f, line);
    e.AddLayer(static_cast<uint32_t>(code), layer);
  }
  if (!e.HasLayers()) {
    uint32_t sys = WSAGetLastError();
    if (sys == WSASYSCALLFAILURE) sys = plat::GetLastError();
    if (sys) e = MakeSystemError(sys, BaseString(), true);
  }
  if (!e.HasLayers()) e = Error(ERROR_SSL_LIBRARY, "Unknown OpenSSL library error.");
  return e;
}

void SetCredentialDirectory(const std::string& directory) {
  std::lock_guard<std::mutex> g(gDirLock);
  gCredentialDir = directory;
  if (!gCredentialDir.empty() && gCredentialDir.back() != '/') gCredentialDir += '/';
}

std::string GetCredentialDirectory() {
  {
    std::lock_guard<std::mutex> g(gDirLock);
    if (!gCredentialDir.empty()) return gCredentialDir;
  }
  std::string path = plat::ModuleFileName(Module::GetInstance());
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

Binary ReadCryptoFile(const char* name) { return ReadBoundedFile(CompletePath(name), kMaxCryptoFile, false); }

SslContext CreateClientContext(const std::string& anchors, const std::string& hostName) {
  ClearSslErrors();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) throw MakeSslError();
  SslContext context(ctx, SSL_CTX_free);
  SetCommonOptions(ctx);
  SSL_CTX_set_security_level(ctx, kSecurityLevel);
  if (!anchors.empty()) UseTrustAnchors(ctx, anchors, hostName);
  return context;
}

SslContext CreateServerContext() {
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
  try {
    Binary der = ReadCryptoFile("SrvCert.der");
    const unsigned char* p = der.GetBegin();
    ClearSslErrors();
    cert = p ? d2i_X509(nullptr, &p, static_cast<long>(der.GetSize())) : nullptr;
    if (!cert) throw Error();
  } catch (const Error& e) {
    throw CredentialLayer(e, "Failed to get the certificate from file '%1!s!'.", "SrvCert.der");
  }
  // Whoever reads the key may pose as this server: as ssh does, a key that
  // another account may read is refused. The text names the file already.
  const std::string exposure = plat::SecretFileExposure(CompletePath("SrvPriv.der"));
  if (!exposure.empty()) {
    X509_free(cert);
    throw Error(plat::ERROR_ACCESS_DENIED, BaseString(exposure.c_str()));
  }
  try {
    Binary der = ReadCryptoFile("SrvPriv.der");
    const unsigned char* p = der.GetBegin();
    ClearSslErrors();
    key = p ? d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.GetSize())) : nullptr;
    if (!key) throw Error();
  } catch (const Error& e) {
    X509_free(cert);
    ERR_clear_error();
    throw CredentialLayer(e, "Failed to get the private key from file '%1!s!'.", "SrvPriv.der");
  }
  SSL_CTX* ctx = nullptr;
  try {
    ClearSslErrors();
    ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) throw MakeSslError();
    SetCommonOptions(ctx);
    SSL_CTX_set_num_tickets(ctx, 0);
    if (KeyNeedsTls12(key)) SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    // Parameters of the size the key's strength asks for, for the DHE
    // suites a DSA key needs.
    SSL_CTX_set_dh_auto(ctx, 1);
    UseCertificate(ctx, cert);
    if (SSL_CTX_use_PrivateKey(ctx, key) <= 0) {
      // OpenSSL already compares the key with the certificate here.
      if (ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH ||
          ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_TYPE_MISMATCH) {
        ERR_clear_error();
        throw Error(ERROR_SSL_LIBRARY, "Private key does not match the certificate public key.");
      }
      throw MakeSslError();
    }
    if (SSL_CTX_check_private_key(ctx) != 1) {
      ERR_clear_error();
      throw Error(ERROR_SSL_LIBRARY, "Private key does not match the certificate public key.");
    }
  } catch (...) {
    if (ctx) SSL_CTX_free(ctx);
    X509_free(cert);
    EVP_PKEY_free(key);
    throw;
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  return SslContext(ctx, SSL_CTX_free);
}

SslSocket::~SslSocket() {
  if (mpSsl) SSL_free(mpSsl);
}

void SslSocket::Read(void* buffer, uint32_t count) {
  TRACE_SCOPE(3, "SslSocket::Read( 0x%lX, %u )", reinterpret_cast<unsigned long>(buffer), count);
  ClearSslErrors();
  auto* p = static_cast<uint8_t*>(buffer);
  while (count) {
    int chunk = count > 0x40000000u ? 0x40000000 : static_cast<int>(count);
    int n = SSL_read(mpSsl, p, chunk);
    if (n > 0) {
      TRACE(3, "Read %i bytes", n);
      p += n;
      count -= static_cast<uint32_t>(n);
      continue;
    }
    int reason = SSL_get_error(mpSsl, n);
    if (reason == SSL_ERROR_ZERO_RETURN ||
        (reason == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && WSAGetLastError() == 0))
      throw MakeSystemError(plat::ERROR_CONNECTION_CLOSED_GRACEFULLY, BaseString(), true);
    throw MakeSslError();
  }
}

void SslSocket::Write(const void* data, uint32_t count) {
  ClearSslErrors();
  auto* p = static_cast<const uint8_t*>(data);
  while (count) {
    const int chunk = count > 0x40000000u ? 0x40000000 : static_cast<int>(count);
    int n = SSL_write(mpSsl, p, chunk);
    if (n <= 0) throw MakeSslError();
    if (n != chunk) throw MakeSystemError(plat::ERROR_WRITE_FAULT, BaseString(), true);
    p += n;
    count -= static_cast<uint32_t>(n);
  }
}

void SslSocket::Shutdown() {
  if (!mpSsl) return;
  ClearSslErrors();
  SSL_shutdown(mpSsl);
  int fd = -1;
  BIO* rbio = SSL_get_rbio(mpSsl);
  if (rbio) BIO_get_fd(rbio, &fd);
  if (fd != -1) shutdown(fd, SHUT_RDWR);
  ERR_clear_error();
}

std::shared_ptr<SslSocket> SslConnect(const SslContext& context, const std::shared_ptr<BlockSocket>& socket,
                                      const std::function<void(SSL*)>& onFailure) {
  return Handshake(context, socket, true, onFailure);
}

std::shared_ptr<SslSocket> SslAccept(const SslContext& context, const std::shared_ptr<NonblockSocket>& socket,
                                     const std::function<void()>& helloRead) {
  return Handshake(context, socket, false, nullptr, &helloRead);
}

}  // namespace tlsproto
