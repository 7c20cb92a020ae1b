#include "KnownServers.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <pwd.h>
#include <unistd.h>
#include <memory>
#include <mutex>

#include "Error.h"
#include "Trace.h"
#include "plat/error.h"
#include "plat/regkey.h"

TRACE_MODULE("SslSock");

namespace tlsproto {

namespace {

// The weakest server key the client accepts: that of its security level
// (RSA of 2048 bits, or its equal). The handshake does not check it when
// the certificate is not verified against anchors.
constexpr int kMinServerKeyBits = 112;
constexpr const char* kNewCredentials =
    "The server's key is too weak to trust. Give the server a new certificate and key: RSA of 2048 bits or "
    "more, signed with SHA-256.";

// One check at a time in this process: two connections to a new server
// must not both record their certificate.
std::mutex gStoreLock;

std::string AccountName() {
  char buffer[1024];
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
    return found->pw_name;
  return "uid " + std::to_string(geteuid());
}

// The suggestion says what to do: it shows with the error whatever layers
// callers add on top.
Error Untrusted(const std::string& text, const std::string& suggestion) {
  Error e(ERROR_SSL_SERVER_UNTRUSTED, BaseString(text.c_str()));
  e.SetSuggestion(BaseString(suggestion.c_str()));
  return e;
}

Error StoreError(long code, const std::string& hostPort) {
  Error e = MakeSystemError(static_cast<uint32_t>(code), BaseString(), true);
  e.AddLayer(ERROR_SSL_SERVER_UNTRUSTED,
             BaseString(("The certificate of the server " + hostPort +
                         " cannot be checked against the one this account recorded.")
                            .c_str()));
  return e;
}

// The recorded digest of hostPort; empty when there is none.
std::string Recorded(const std::string& hostPort) {
  plat::RegKey key;
  long rc = key.Open(plat::HKEY_CURRENT_USER, kKnownServersKey, plat::KEY_READ);
  if (rc == plat::ERROR_FILE_NOT_FOUND) return std::string();
  if (rc != 0) throw StoreError(rc, hostPort);
  std::string digest;
  rc = key.ReadString(hostPort.c_str(), &digest);
  if (rc == plat::ERROR_FILE_NOT_FOUND) return std::string();
  // Anything but a digest stands for a certificate nobody presents.
  if (rc == plat::kRegWrongType) return "(not a certificate digest)";
  if (rc != 0) throw StoreError(rc, hostPort);
  return digest.empty() ? "(empty)" : digest;
}

void Record(const std::string& hostPort, const std::string& digest) {
  plat::RegKey key;
  long rc = key.Create(plat::HKEY_CURRENT_USER, kKnownServersKey, plat::KEY_ALL_ACCESS);
  if (rc == 0) rc = key.WriteString(hostPort.c_str(), digest);
  if (rc != 0) throw StoreError(rc, hostPort);
}

// "AB:CD:...", as `openssl x509 -fingerprint -sha256` writes it.
std::string CertificateDigest(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (X509_digest(cert, EVP_sha256(), md, &size) != 1) throw MakeSslError();
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned int i = 0; i < size; ++i) {
    if (i) text += ':';
    text += kDigits[md[i] >> 4];
    text += kDigits[md[i] & 15];
  }
  return text;
}

}  // namespace

std::string ForgetCommand(const std::string& hostPort) {
  return std::string("reg delete \"HKCU\\") + kKnownServersKey + "\" /v " + hostPort + " /f";
}

void RefuseWeakServerKey(SSL* ssl, const std::string& hostPort) {
  X509* cert = SSL_get1_peer_certificate(ssl);
  if (!cert) return;
  std::unique_ptr<X509, decltype(&X509_free)> held(cert, X509_free);
  EVP_PKEY* key = X509_get0_pubkey(cert);
  const int bits = key ? EVP_PKEY_get_security_bits(key) : 0;
  if (bits < kMinServerKeyBits)
    throw Untrusted("The key of the server " + hostPort + " is too weak: " + std::to_string(bits) +
                        " bits of security, at least " + std::to_string(kMinServerKeyBits) + " are needed.",
                    kNewCredentials);
}

void CheckPinnedServer(SslSocket& ssl, const std::string& hostPort) {
  ClearSslErrors();
  X509* cert = SSL_get1_peer_certificate(ssl.Get());
  if (!cert) throw MakeSslError();
  std::unique_ptr<X509, decltype(&X509_free)> held(cert, X509_free);
  RefuseWeakServerKey(ssl.Get(), hostPort);
  const std::string presented = CertificateDigest(cert);

  std::lock_guard<std::mutex> guard(gStoreLock);
  std::string recorded = Recorded(hostPort);
  if (recorded.empty()) {
    Record(hostPort, presented);
    // Another process of this account may have recorded another
    // certificate meanwhile: the one stored is the one that counts.
    recorded = Recorded(hostPort);
    TRACE(1, "First contact with %s: its certificate SHA-256 %s is recorded", hostPort.c_str(),
          presented.c_str());
  }
  if (recorded == presented) return;
  const std::string account = AccountName();
  throw Untrusted(
      "The certificate of the server " + hostPort + " is not the one the account '" + account +
          "' accepted at its first contact (recorded SHA-256 " + recorded + ", presented SHA-256 " +
          presented + "): the server may be an impostor. Nothing was sent to it.",
      "The server " + hostPort + " presented another certificate than the one '" + account +
          "' accepted before. If it was given a new certificate on purpose (its SHA-256 digest is "
          "then " +
          presented + "), forget the recorded one by running, as '" + account +
          "': " + ForgetCommand(hostPort) + " (the next connection records the new certificate).");
}

}  // namespace tlsproto
